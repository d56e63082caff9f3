// Policy modes: the eight built-in modes of every collection handle, the policy file
// style/style.plc that adds modes, the derived values and limits of a mode, and the rewriting of
// a policy file that marks a collection read-only.
//
// The policy file comes with a collection, so it is read as untrusted configuration text (no
// commands, no includes outside its folder). Its integers are range-checked before they go into
// narrower fields: a value beyond a field's range is clamped to it with warning COLL_E_ADJUSTED,
// never wrapped (goaldocs 70000 becomes 65520, not 4464).
#include <climits>
#include <cstring>
#include <string>

#include <zyn/cdb.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include <zyn/ostr.h>
#include <zyn/paths.h>
#include "collection/collection_lib.h"

using zyn_coll::SameName;

namespace {

// This value means "never" in the 32-bit interval and age fields. Apply::U32 produces it from -1,
// and Limits tests for it so that it is not treated as a real number of seconds.
constexpr uint32_t kNever = 0xFFFFFFFFu;

// ---- The built-in modes. ----

void Generic(ZynMode* m) {
  // Every other built-in mode starts as a copy of this one, directly or through FASTSEARCH, so a
  // change to a number here reaches each mode that does not set the field itself.
  m->goal_docs = 60000;
  m->max_docs = 65520;
  m->goal_parts = 4;
  m->max_parts = 16;
  m->min_parts = 2;
  m->work_interval = 30;
  m->est_work_length = 300;
  m->max_new_docs = 65520;
  m->lock_retry_count = 100;
  m->general_retry_count = 3;
  m->min_disk_free = 1000;
  m->disk_free_interval = 300;
  m->min_log_size = 500;
  m->max_log_size = 1000;
  m->max_new_work = 500;
  m->maintenance_interval = 28800;
  m->housekeeping_interval = 300;
  m->housekeeping_age = 600;
  m->keep_revisions = 5;
  m->defragment_parts = 1;
  m->merge_parts = 1;
  m->typical_doc_size = 2000;
  m->doc_throughput = 60;
  m->doc_latency = 200;
  m->max_terms_expansion = 16384;
  m->predefined = 1;
}

void Compat10(ZynMode* m) {
  // 16380 is also the ceiling that Limits imposes when the collection's open state is kOpen10.
  // Keep the two in step.
  m->goal_docs = 16380;
  m->max_docs = 16380;
  m->work_interval = 30;
  m->max_new_docs = 4000;
  m->disk_free_interval = 120;
  m->housekeeping_interval = 300;
  m->housekeeping_age = 600;
  m->defragment_parts = 0;
  m->spanning_words = 0;
  m->merge_parts = 1;
  m->ngram_index = 0;
}

void FastSearch(ZynMode* m) {
  m->goal_docs = 65520;
  m->max_docs = 65520;
  m->work_interval = 10;
  m->est_work_length = 2400;
  m->disk_free_interval = 60;
  m->housekeeping_interval = 300;
  m->housekeeping_age = 600;
  m->defragment_parts = 1;
  m->spanning_words = 1;
  m->merge_parts = 1;
  m->merge_fully = 1;
  m->ngram_index = 1;
}

void BulkLoad(ZynMode* m) {
  // Based on FASTSEARCH, so its intervals and merge settings come from there; in effect only the
  // lock retries change, from the inherited 100 to 200.
  m->lock_retry_count = 200;
  m->general_retry_count = 3;
}

void NewsFeedIdx(ZynMode* m) {
  m->goal_docs = 100;
  m->max_docs = 100;
  m->goal_parts = 8;
  m->max_parts = 32;
  m->min_parts = 4;
  m->work_interval = 5;
  m->est_work_length = 300;
  m->max_new_docs = 100;
  // With kNever these three periods are switched off rather than made long, while the work
  // interval stays short at 5.
  m->disk_free_interval = kNever;
  m->maintenance_interval = kNever;
  m->housekeeping_interval = kNever;
  m->defragment_parts = 0;
  m->spanning_words = 0;
  m->merge_parts = 1;
  m->ngram_index = 0;
  m->typical_doc_size = 2000;
  m->doc_throughput = 1000;
  m->doc_latency = 30;
}

void NewsFeedOpt(ZynMode* m) {
  m->merge_min_docs = 100;
  m->goal_parts = 4;
  m->max_parts = 16;
  m->min_parts = 2;
  m->work_interval = 15;
  m->lock_retry_count = 200;
  m->general_retry_count = 3;
  m->disk_free_interval = 120;
  m->maintenance_interval = 3600;
  m->housekeeping_interval = 100;
  m->housekeeping_age = 240;
  m->defragment_parts = 1;
  m->spanning_words = 1;
  m->merge_parts = 1;
  m->ngram_index = 1;
}

void ReadOnly(ZynMode* m) {
  m->read_only = 1;
}

void Default(ZynMode* m) {
  // Clearing the flag lets a policy file define its own mode of this name: zynPlcRead refuses a
  // mode block whose name is already held by a predefined mode.
  m->predefined = 0;
}

// A row of the table that zynModesNew walks: the new mode is copied from base, and fill then
// overwrites only the fields that differ.
struct Builtin {
  const char* name;
  const char* base;  // null: from zero
  void (*fill)(ZynMode*);
};
// In the order they are made; each goes to the head of the list.
const Builtin kBuiltins[] = {
    {"GENERIC", nullptr, Generic},           {"_ZYN10COMPAT", "GENERIC", Compat10},
    {"FASTSEARCH", "GENERIC", FastSearch},   {"BULKLOAD", "FASTSEARCH", BulkLoad},
    {"NEWSFEEDIDX", "GENERIC", NewsFeedIdx}, {"NEWSFEEDOPT", "GENERIC", NewsFeedOpt},
    {"READONLY", "GENERIC", ReadOnly},       {"DEFAULT", "GENERIC", Default},
};

// ---- The policy file's keywords. ----

enum Id {
  // The numbering carries meaning. Multiples of 100 from 100 to 400 are sub-blocks, the ids
  // between them are settings handled by Keyword, and 500 to 507 are handled by Derive.
  // zynPlcModeApply selects by these ranges, so a new id must go into the range of the pass that
  // is to handle it.
  kPolicy = 1,
  kMode = 2,
  kReadOnlyRoot = 3,
  kIndexPolicy = 100,
  kGoalDocs = 101,
  kInstancesFloor = 102,
  kInstancesCeiling = 103,
  kVerifyOnSubmit = 105,
  kErrorOnBadUpdate = 106,
  kKeepRevisions = 107,
  kReadOnly = 108,
  kDisableLocking = 109,
  kEnableLocking = 110,
  kOptimizePolicy = 200,
  kMinParts = 201,
  kMaxParts = 202,
  kGoalParts = 203,
  kMergeParts = 204,
  kDefragment = 205,
  kCompress = 206,
  kSpanning = 207,
  kMaxDocs = 208,
  kMergeMinDocs = 209,
  kMergeFully = 210,
  kNgram = 211,
  kIncrementalSqueeze = 212,
  kWorkPolicy = 300,
  kWorkInterval = 301,
  kEstWorkLength = 302,
  kHousekeepingInterval = 303,
  kMaintenanceInterval = 304,
  kMinDiskFree = 305,
  kDiskFreeInterval = 306,
  kMaxNewDocs = 307,
  kLockRetry = 308,
  kGeneralRetry = 309,
  kMaxNewWork = 310,
  kHousekeepingAge = 312,
  kPermissions = 313,
  kAutostop = 314,
  kMaxTerms = 315,
  kZoneAutostop = 316,
  kLogfilePolicy = 400,
  kMinLogSize = 401,
  kMaxLogSize = 402,
  kInherit = 500,
  kPartitionMaxSize = 501,
  kTypicalSize = 502,
  kThroughput = 503,
  kLatency = 504,
  kMemory = 505,
  kProcessors = 506,
  kFileHandles = 507,
};

// Declares a keyword with one integer argument and no children. Several spellings may share an id,
// as "maxdocs" and "merge_maxdocs" do; the code acts on the id, and the spelling only appears in
// warnings.
#define INT_KW(var, text, id) \
  const CdbKwDesc var = {text, id, 1, 1, CdbArgsInt, nullptr, CDB_KW_REPEAT, 0}
#define BOOL_KW(var, text, id) \
  const CdbKwDesc var = {text, id, 1, 1, CdbArgsBool, nullptr, CDB_KW_REPEAT, 0}

INT_KW(kGoalDocsKw, "goaldocs", kGoalDocs);
INT_KW(kFloorKw, "instances_floor", kInstancesFloor);
INT_KW(kCeilingKw, "instances_ceiling", kInstancesCeiling);
BOOL_KW(kVerifyKw, "verify_on_submit", kVerifyOnSubmit);
BOOL_KW(kBadUpdateKw, "error_on_bad_update", kErrorOnBadUpdate);
INT_KW(kKeepKw, "keep_revisions", kKeepRevisions);
BOOL_KW(kReadOnlyKw, "read_only", kReadOnly);
BOOL_KW(kDisableKw, "disable_locking", kDisableLocking);
BOOL_KW(kEnableKw, "enable_locking", kEnableLocking);
INT_KW(kMergeMinPartsKw, "merge_minparts", kMinParts);
INT_KW(kMinPartsKw, "minparts", kMinParts);
INT_KW(kMergeMaxPartsKw, "merge_maxparts", kMaxParts);
INT_KW(kMaxPartsKw, "maxparts", kMaxParts);
INT_KW(kMergeGoalPartsKw, "merge_goalparts", kGoalParts);
INT_KW(kGoalPartsKw, "goalparts", kGoalParts);
BOOL_KW(kMergePartsKw, "merge_parts", kMergeParts);
BOOL_KW(kMergePartitionsKw, "merge_partitions", kMergeParts);
BOOL_KW(kDefragKw, "defragment_parts", kDefragment);
BOOL_KW(kDefragPartitionsKw, "defragment_partitions", kDefragment);
BOOL_KW(kCompressKw, "compress_deleted_docs", kCompress);
BOOL_KW(kSqueezeKw, "squeeze_deleted_docs", kCompress);
BOOL_KW(kSpanningKw, "spanning_words", kSpanning);
BOOL_KW(kSpanningIndexKw, "spanning_index", kSpanning);
INT_KW(kMergeMaxDocsKw, "merge_maxdocs", kMaxDocs);
INT_KW(kMaxDocsKw, "maxdocs", kMaxDocs);
INT_KW(kMergeMinDocsKw, "merge_mindocs", kMergeMinDocs);
BOOL_KW(kMergeFullyKw, "merge_fully", kMergeFully);
BOOL_KW(kNgramKw, "ngram_index", kNgram);
BOOL_KW(kIncrementalKw, "incremental_squeeze", kIncrementalSqueeze);
INT_KW(kWorkIntervalKw, "work_interval", kWorkInterval);
INT_KW(kEstWorkKw, "est_work_length", kEstWorkLength);
INT_KW(kHkIntervalKw, "housekeeping_interval", kHousekeepingInterval);
INT_KW(kMaintKw, "maintenance_interval", kMaintenanceInterval);
INT_KW(kMinDiskKw, "min_disk_free", kMinDiskFree);
INT_KW(kDiskIntervalKw, "disk_free_interval", kDiskFreeInterval);
INT_KW(kMaxNewDocsKw, "max_new_docs", kMaxNewDocs);
INT_KW(kLockRetryKw, "lock_retry_count", kLockRetry);
INT_KW(kGeneralRetryKw, "general_retry_count", kGeneralRetry);
INT_KW(kMaxNewWorkKw, "max_new_work", kMaxNewWork);
INT_KW(kHkAgeKw, "housekeeping_age", kHousekeepingAge);
INT_KW(kPermissionsKw, "permissions", kPermissions);
INT_KW(kAutostopKw, "max_bytes_before_autostop", kAutostop);
INT_KW(kMaxTermsKw, "max_terms_expansion", kMaxTerms);
INT_KW(kZoneAutostopKw, "max_bytes_before_zone_autostop", kZoneAutostop);
INT_KW(kMinLogKw, "min_log_size", kMinLogSize);
INT_KW(kMaxLogKw, "max_log_size", kMaxLogSize);
const CdbKwDesc kInheritKw = {"inherit", kInherit, 1, 1, CdbArgsString, nullptr, CDB_KW_REPEAT, 0};
INT_KW(kPartMaxKw, "partition_max_size", kPartitionMaxSize);
INT_KW(kTypicalKw, "typical_document_size", kTypicalSize);
INT_KW(kThroughputKw, "document_throughput", kThroughput);
INT_KW(kLatencyKw, "document_latency", kLatency);
INT_KW(kMemoryKw, "memory_available", kMemory);
INT_KW(kProcessorsKw, "processors_available", kProcessors);
INT_KW(kHandlesKw, "file_handles_available", kFileHandles);

// Being listed here only makes a keyword parse inside the block. SubBlockApplies decides whether
// it has an effect, so a new keyword needs an entry in both places, as well as a case in Keyword.
const CdbKwDesc* const kIndexChildren[] = {
    &kGoalDocsKw, &kFloorKw,  &kCeilingKw,  &kVerifyKw,   &kBadUpdateKw, &kKeepKw,    &kReadOnlyKw,
    &kDisableKw,  &kEnableKw, &kMinPartsKw, &kMaxPartsKw, &kGoalPartsKw, &kMaxDocsKw, nullptr};
const CdbKwDesc* const kOptimizeChildren[] = {&kMergeMinPartsKw,
                                              &kMinPartsKw,
                                              &kMergeMaxPartsKw,
                                              &kMaxPartsKw,
                                              &kMergeGoalPartsKw,
                                              &kGoalPartsKw,
                                              &kMergePartsKw,
                                              &kMergePartitionsKw,
                                              &kDefragKw,
                                              &kDefragPartitionsKw,
                                              &kCompressKw,
                                              &kSqueezeKw,
                                              &kSpanningKw,
                                              &kSpanningIndexKw,
                                              &kMergeMaxDocsKw,
                                              &kMaxDocsKw,
                                              &kMergeMinDocsKw,
                                              &kMergeFullyKw,
                                              &kNgramKw,
                                              &kIncrementalKw,
                                              nullptr};
const CdbKwDesc* const kWorkChildren[] = {
    &kWorkIntervalKw, &kEstWorkKw,      &kHkIntervalKw,   &kMaintKw,
    &kMinDiskKw,      &kDiskIntervalKw, &kMaxNewDocsKw,   &kLockRetryKw,
    &kGeneralRetryKw, &kMaxNewWorkKw,   &kHkAgeKw,        &kPermissionsKw,
    &kAutostopKw,     &kMaxTermsKw,     &kZoneAutostopKw, nullptr};
const CdbKwDesc* const kLogChildren[] = {&kMinLogKw, &kMaxLogKw, nullptr};

const CdbKwDesc kIndexPolicyKw = {"index_policy", kIndexPolicy,  0, 0, nullptr,
                                  kIndexChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc kOptimizePolicyKw = {"optimize_policy", kOptimizePolicy, 0, 0, nullptr,
                                     kOptimizeChildren, CDB_KW_REPEAT,   0};
const CdbKwDesc kWorkPolicyKw = {"work_policy", kWorkPolicy,   0, 0, nullptr,
                                 kWorkChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc kLogfilePolicyKw = {"logfile_policy", kLogfilePolicy, 0, 0, nullptr,
                                    kLogChildren,     CDB_KW_REPEAT,  0};

// A mode accepts the settings of all four sub-blocks directly as well, plus inherit and the
// keywords with derived values. A setting given directly wins over the same setting in a
// sub-block.
const CdbKwDesc* const kModeChildren[] = {&kIndexPolicyKw,
                                          &kOptimizePolicyKw,
                                          &kWorkPolicyKw,
                                          &kLogfilePolicyKw,
                                          &kGoalDocsKw,
                                          &kFloorKw,
                                          &kCeilingKw,
                                          &kVerifyKw,
                                          &kBadUpdateKw,
                                          &kKeepKw,
                                          &kReadOnlyKw,
                                          &kDisableKw,
                                          &kEnableKw,
                                          &kMergeMinPartsKw,
                                          &kMinPartsKw,
                                          &kMergeMaxPartsKw,
                                          &kMaxPartsKw,
                                          &kMergeGoalPartsKw,
                                          &kGoalPartsKw,
                                          &kMergePartsKw,
                                          &kMergePartitionsKw,
                                          &kDefragKw,
                                          &kDefragPartitionsKw,
                                          &kCompressKw,
                                          &kSqueezeKw,
                                          &kSpanningKw,
                                          &kSpanningIndexKw,
                                          &kMergeMaxDocsKw,
                                          &kMaxDocsKw,
                                          &kMergeMinDocsKw,
                                          &kMergeFullyKw,
                                          &kNgramKw,
                                          &kIncrementalKw,
                                          &kWorkIntervalKw,
                                          &kEstWorkKw,
                                          &kHkIntervalKw,
                                          &kMaintKw,
                                          &kMinDiskKw,
                                          &kDiskIntervalKw,
                                          &kMaxNewDocsKw,
                                          &kLockRetryKw,
                                          &kGeneralRetryKw,
                                          &kMaxNewWorkKw,
                                          &kHkAgeKw,
                                          &kPermissionsKw,
                                          &kAutostopKw,
                                          &kMaxTermsKw,
                                          &kZoneAutostopKw,
                                          &kMinLogKw,
                                          &kMaxLogKw,
                                          &kInheritKw,
                                          &kPartMaxKw,
                                          &kTypicalKw,
                                          &kThroughputKw,
                                          &kLatencyKw,
                                          &kMemoryKw,
                                          &kProcessorsKw,
                                          &kHandlesKw,
                                          nullptr};
const CdbKwDesc kModeKw = {"mode", kMode, 1, 1, CdbArgsString, kModeChildren, CDB_KW_REPEAT, 0};
// The spelling is the same as the mode's own read_only, but the separate id lets zynPlcRead tell a
// read-only collection from a read-only mode.
const CdbKwDesc kRootReadOnlyKw = {"read_only", kReadOnlyRoot, 1, 1, CdbArgsBool,
                                   nullptr,     CDB_KW_REPEAT, 0};
const CdbKwDesc* const kPolicyChildren[] = {&kModeKw, &kRootReadOnlyKw, nullptr};
const CdbKwDesc kPolicyKw = {"policy", kPolicy, 0, 0, nullptr, kPolicyChildren, 0, 0};
const CdbKwDesc* const kSchema[] = {&kPolicyKw, nullptr};

// ---- Applying a mode block. ----

// What one application of a mode block keeps besides the block.
struct Apply {
  // State shared by Derive, Keyword and Limits during one application. The part counts and the
  // instance ceiling are held here instead of going straight into the mode, because Limits has to
  // know which of them the file gave explicitly and which were inherited. The pointers are
  // borrowed.
  Gsv* gsv;
  ZynMode* m;
  const char* file;
  bool min_given = false, max_given = false, goal_given = false;
  int32_t min = 0, max = 0, goal = 0;
  bool ceiling_given = false;
  int64_t ceiling = 0;

  void Warn(const char* keyword, int64_t value) {
    MSG_message(gsv, MCLASS_WARNING, COLL_E_ADJUSTED, m->name, file, keyword,
                static_cast<int>(value));
  }
  // A value kept within [lo, hi], with a warning when it had to move.
  int64_t Range(const char* keyword, int64_t v, int64_t lo, int64_t hi) {
    // The value is moved before the warning is sent, so the message names the value in force, not
    // the one in the file.
    if (v < lo || v > hi) {
      v = v < lo ? lo : hi;
      Warn(keyword, v);
    }
    return v;
  }
  uint16_t U16(const char* keyword, int64_t v) {
    return static_cast<uint16_t>(Range(keyword, v, 0, 65535));
  }
  // A 32-bit field: -1 stands for "never"; other values lie in 0 .. UINT32_MAX.
  uint32_t U32(const char* keyword, int64_t v) {
    // This test must come before the range check, which would turn -1 into 0. Other negative
    // values do become 0, with a warning.
    if (v == -1) return kNever;
    return static_cast<uint32_t>(Range(keyword, v, 0, UINT32_MAX));
  }
};

// The same accessor yields a string pointer for inherit and mode names, so call this only for
// keywords declared with an integer argument.
int64_t IntOf(Gsv* gsv, CdbNode* n) {
  return static_cast<int64_t>(CDB_get_argval(gsv, n, 1));
}
uint8_t FlagOf(Gsv* gsv, CdbNode* n) {
  return CDB_get_argval(gsv, n, 1) != 0 ? 1 : 0;
}

// One keyword of a block (a sub-block's or the mode's own). Returns false for a keyword that
// needs the mode-level treatment only (inherit and 501 to 507, handled before).
void Keyword(Apply& a, CdbNode* n, bool mode_level) {
  // Applies one setting to the mode. Later calls overwrite earlier ones, so the order of the calls
  // in zynPlcModeApply decides which occurrence wins. Ids without a case are ignored.
  Gsv* g = a.gsv;
  ZynMode* m = a.m;
  const char* kw = n->name != nullptr ? n->name : "";
  switch (n->id) {
    case kGoalDocs:
      m->goal_docs = a.U16(kw, IntOf(g, n));
      break;
    case kInstancesFloor:
    // Both keywords are accepted so that files containing them still parse, but they change
    // nothing.
    case kEnableLocking:
      break;
    case kInstancesCeiling:
      a.ceiling_given = true;
      a.ceiling = IntOf(g, n);
      // A ceiling in a sub-block sets the budget at once, at 16 bytes for each instance but no
      // less than 2 MiB: 200000 gives 3200000, while 100000 gives 1600000 and is raised to
      // 2097152. A ceiling at mode level waits for Limits. In both cases a budget that is already
      // set, by memory_available or by inheritance, stays.
      if (!mode_level && m->memory_budget == 0) {
        const int64_t v = a.ceiling * 16 > 2097152 ? a.ceiling * 16 : 2097152;
        m->memory_budget = static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v);
      }
      break;
    case kVerifyOnSubmit:
      m->verify_on_submit = FlagOf(g, n);
      break;
    case kErrorOnBadUpdate:
      m->error_on_bad_update = FlagOf(g, n);
      break;
    case kKeepRevisions:
      m->keep_revisions = a.U16(kw, IntOf(g, n));
      break;
    case kReadOnly:
      m->read_only = FlagOf(g, n);
      break;
    case kDisableLocking:
      m->disable_locking = FlagOf(g, n);
      break;
    case kMinParts:
      // The three part counts depend on one another, so they are only recorded here and settled in
      // Limits once all of them are known. The signed 16-bit range lets a negative count survive
      // being stored in the unsigned field and read back there.
      a.min_given = true;
      a.min = static_cast<int32_t>(a.Range(kw, IntOf(g, n), -32768, 32767));
      break;
    case kMaxParts:
      a.max_given = true;
      a.max = static_cast<int32_t>(a.Range(kw, IntOf(g, n), -32768, 32767));
      break;
    case kGoalParts:
      a.goal_given = true;
      a.goal = static_cast<int32_t>(a.Range(kw, IntOf(g, n), -32768, 32767));
      break;
    case kMergeParts:
      m->merge_parts = FlagOf(g, n);
      break;
    case kDefragment:
      m->defragment_parts = FlagOf(g, n);
      break;
    case kCompress:
      m->compress_deleted = FlagOf(g, n);
      break;
    case kSpanning:
      m->spanning_words = FlagOf(g, n);
      break;
    case kMaxDocs:
      m->max_docs = a.U16(kw, IntOf(g, n));
      break;
    case kMergeMinDocs:
      m->merge_min_docs = a.U16(kw, IntOf(g, n));
      break;
    case kMergeFully:
      m->merge_fully = FlagOf(g, n);
      break;
    case kNgram:
      m->ngram_index = FlagOf(g, n);
      break;
    case kIncrementalSqueeze:
      m->incremental_squeeze = FlagOf(g, n);
      break;
    case kWorkInterval:
      m->work_interval = a.U32(kw, IntOf(g, n));
      break;
    case kEstWorkLength:
      m->est_work_length = a.U32(kw, IntOf(g, n));
      break;
    case kHousekeepingInterval:
      m->housekeeping_interval = a.U32(kw, IntOf(g, n));
      break;
    case kMaintenanceInterval:
      m->maintenance_interval = a.U32(kw, IntOf(g, n));
      break;
    case kMinDiskFree:
      m->min_disk_free = a.U32(kw, IntOf(g, n));
      break;
    case kDiskFreeInterval:
      m->disk_free_interval = a.U32(kw, IntOf(g, n));
      break;
    case kMaxNewDocs:
      m->max_new_docs = a.U16(kw, IntOf(g, n));
      break;
    case kLockRetry:
      m->lock_retry_count = a.U16(kw, IntOf(g, n));
      break;
    case kGeneralRetry:
      m->general_retry_count = a.U16(kw, IntOf(g, n));
      break;
    case kMaxNewWork:
      m->max_new_work = a.U32(kw, IntOf(g, n));
      break;
    case kHousekeepingAge:
      m->housekeeping_age = a.U32(kw, IntOf(g, n));
      break;
    case kPermissions:
      m->permissions = a.U32(kw, IntOf(g, n));
      break;
    case kAutostop:
      m->autostop_bytes = a.U32(kw, IntOf(g, n));
      break;
    case kMaxTerms:
      m->max_terms_expansion = a.U32(kw, IntOf(g, n));
      break;
    case kZoneAutostop:
      m->zone_autostop_bytes = a.U32(kw, IntOf(g, n));
      break;
    case kMinLogSize:
      m->min_log_size = a.U32(kw, IntOf(g, n));
      break;
    case kMaxLogSize:
      m->max_log_size = a.U32(kw, IntOf(g, n));
      break;
    default:
      break;
  }
}

// The sub-block keywords that take effect there (the others are accepted and ignored).
bool SubBlockApplies(int block, int id) {
  // A keyword refused here still works directly under the mode. For example, maxdocs and
  // merge_fully have no effect inside optimize_policy, and neither does max_terms_expansion inside
  // work_policy.
  switch (block) {
    case kIndexPolicy:
      return id == kGoalDocs || id == kInstancesCeiling || id == kMaxDocs ||
             id == kVerifyOnSubmit || id == kErrorOnBadUpdate || id == kReadOnly ||
             id == kDisableLocking || id == kKeepRevisions || id == kMinParts || id == kMaxParts ||
             id == kGoalParts;
    case kOptimizePolicy:
      return id == kMinParts || id == kMaxParts || id == kGoalParts || id == kMergeParts ||
             id == kDefragment || id == kCompress || id == kIncrementalSqueeze || id == kSpanning ||
             id == kNgram;
    case kWorkPolicy:
      return id != kAutostop && id != kMaxTerms && id != kZoneAutostop;
    case kLogfilePolicy:
      return true;
    default:
      return false;
  }
}

// lg(x): the number of halvings before x drops below 2.
int Lg(uint64_t x) {
  // The result is the base-2 logarithm rounded down: 0 and 1 give 0, 60 gives 5 and 1000 gives 9.
  int n = 0;
  while (x >= 2) {
    x /= 2;
    ++n;
  }
  return n;
}

// Steps 1 to 5: inherit and the keywords with derived values.
void Derive(Apply& a, ZynCollection* handle, CdbNode* mode) {
  // Walks the mode's children in file order, then computes the intervals and part counts that
  // follow from throughput, latency and document size. It must run before Keyword is applied, so
  // that an explicit setting overrides a derived one.
  Gsv* g = a.gsv;
  ZynMode* m = a.m;
  bool typical = false, throughput = false, latency = false;
  for (CdbNode* n = CDB_nextchildkw(g, mode, nullptr, 0); n != nullptr;
       n = CDB_nextchildkw(g, mode, n, 0)) {
    const char* kw = n->name != nullptr ? n->name : "";
    switch (n->id) {
      case kInherit: {
        const char* base = reinterpret_cast<const char*>(CDB_get_argval(g, n, 1));
        ZynMode* from = nullptr;
        // Only modes already in the handle's list can be inherited: the built-in ones and those
        // defined earlier in the file. An unknown name draws a warning and leaves the mode on its
        // current values.
        if (zynModeFind(handle, base, &from, 0) != 0) {
          MSG_message(g, MCLASS_WARNING, COLL_E_INHERIT, base != nullptr ? base : "");
          break;
        }
        // Guards against copying a block onto itself when the caller applies the keywords to a
        // block that is already in the list.
        if (from == m) break;
        // The whole block is replaced, so derived-value keywords written before inherit lose what
        // they stored, and those after it keep it. The link and the name must be restored: a
        // shared name pointer would be freed twice by zynModesFree, and a copied link would
        // corrupt the list. The flag is cleared because the source may be a built-in mode.
        ZynMode keep = *m;
        *m = *from;
        m->next = keep.next;
        m->name = keep.name;
        m->predefined = 0;
        break;
      }
      case kPartitionMaxSize: {
        const int64_t v = a.Range(kw, IntOf(g, n), 0, 65520);
        // One number sets all three document limits. A later maxdocs or goaldocs still overrides
        // its own field, because the settings are applied after this pass: a partition size of
        // 8000 with maxdocs 10000 leaves goal_docs and max_new_docs at 8000.
        m->goal_docs = m->max_docs = m->max_new_docs = static_cast<uint16_t>(v);
        break;
      }
      case kTypicalSize: {
        const int64_t v = IntOf(g, n);
        // Zero keeps the inherited size and does not trigger the computation of part counts below.
        if (v != 0) {
          m->typical_doc_size = static_cast<uint32_t>(a.Range(kw, v, 0, UINT32_MAX));
          typical = true;
        }
        break;
      }
      case kThroughput:
        m->doc_throughput = static_cast<uint32_t>(a.Range(kw, IntOf(g, n), 0, UINT32_MAX));
        throughput = true;
        break;
      case kLatency:
        // The floor of 10 keeps the work interval taken from latency / 3 at 3 or more on the
        // latency side.
        m->doc_latency = static_cast<uint32_t>(a.Range(kw, IntOf(g, n), 10, UINT32_MAX));
        latency = true;
        break;
      case kMemory: {
        int64_t v = IntOf(g, n);
        if (v < 0) v = 0;
        // The unit is inferred from the size of the number: below 1024 it is megabytes, below
        // 1048576 kilobytes, otherwise bytes. So 64 and 65536 both mean 67108864 bytes. The result
        // is kept between 2 MiB and the 32-bit maximum without a warning, so 0 also ends up as 2
        // MiB.
        if (v < 1024)
          v *= 1048576;
        else if (v < 1048576)
          v *= 1024;
        if (v < 2097152) v = 2097152;
        m->memory_budget = static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v);
        break;
      }
      case kProcessors:
        m->processors = a.U16(kw, IntOf(g, n));
        break;
      case kFileHandles:
        m->file_handles = static_cast<uint16_t>(a.Range(kw, IntOf(g, n), 8, 65535));
        break;
      default:
        break;
    }
  }
  if (throughput || latency) {
    // Both numbers are used even if the file gave only one; the other is the inherited value. The
    // minimum of 1 prevents a division by zero.
    const uint64_t t = m->doc_throughput < 1 ? 1 : m->doc_throughput;
    uint64_t l = m->doc_latency;
    // The work interval is the shorter of 3000 / throughput and a third of the latency. Throughput
    // 60 and latency 200 give 50 and 66, so 50 is used.
    const uint64_t w1 = 3000 / t, w2 = l / 3;
    m->work_interval = static_cast<uint32_t>(w1 < w2 ? w1 : w2);
    const uint64_t av = 180000 / t;
    // The age is 180000 / throughput, held to at most 900, or three times the latency when that
    // quotient is smaller. For throughput 60 and latency 200 the quotient is 3000, so the age
    // becomes 900 and the housekeeping interval below 450.
    uint64_t age = av < 3 * l ? 3 * l : (av < 900 ? av : 900);
    // Tests whether more than 200 documents would arrive within that age, reading throughput as
    // documents per hour. If so, a latency above 120 is lowered and the age is cut to at most 120.
    // Throughput 1000 with latency 300 first gives age 900 and 250 documents; the latency then
    // drops to 60, the age to 120 and the interval to 60.
    if ((t * age) / 3600 > 200) {
      if (l > 120) {
        const uint64_t x = 180000 / (3 * t);
        l = x > 40 ? x : 40;
        m->doc_latency = static_cast<uint32_t>(l);
        a.Warn("document_latency", static_cast<int64_t>(l));
      }
      age = 3 * l < 120 ? 3 * l : 120;
    }
    m->housekeeping_age = static_cast<uint32_t>(age);
    m->housekeeping_interval = static_cast<uint32_t>(age / 2);
  }
  if (typical || throughput) {
    // More throughput allows more parts and larger documents allow fewer. With size 2000 and
    // throughput 60, s is 1 and p is 20, giving a maximum of 20 and a goal of 4. With size 65536
    // and throughput 1000, s is 5 and p is 36, so the quotient 7 is raised to the minimum of 8.
    const int s = Lg(m->typical_doc_size / 4096) + 1;
    const int p = 4 * Lg(m->doc_throughput);
    int maxp = p / s > 8 ? p / s : 8;
    // Clearing the lowest bit rounds down to an even count; a goal of 5 becomes 4.
    maxp &= ~1;
    int goalp = maxp / 4 > 4 ? maxp / 4 : 4;
    goalp &= ~1;
    m->max_parts = static_cast<uint16_t>(maxp);
    m->goal_parts = static_cast<uint16_t>(goalp);
  }
}

// Step 8: the limits.
void Limits(Apply& a, int32_t open_state) {
  // Settles the settings that constrain one another. It must run after all keywords, since it
  // works on final values, and the order of its steps matters: the part bounds come before the
  // goal, and max_docs before goal_docs.
  ZynMode* m = a.m;
  // Reached with a budget of 0 only if the ceiling stood at mode level; a ceiling in a sub-block
  // has already set the budget in Keyword.
  if (m->memory_budget == 0 && a.ceiling_given) {
    const int64_t v = a.ceiling * 16 > 2097152 ? a.ceiling * 16 : 2097152;
    m->memory_budget = static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v);
  }
  // Must precede the handling of the part maximum, where a maximum of 0 switches both flags off
  // again.
  if (m->merge_fully) m->merge_parts = 1;
  // The cast through a signed 16-bit type restores negative counts, which the unsigned fields hold
  // as large numbers: 65535 reads as -1.
  int32_t minp = static_cast<int16_t>(m->min_parts), maxp = static_cast<int16_t>(m->max_parts);
  bool max_given = a.max_given;
  int32_t max_value = a.max;
  if (a.min_given) {
    int32_t v = a.min;
    // If the file gives both bounds and they conflict, the maximum stands and the minimum falls to
    // 2, or to the maximum if that is lower. Minimum 10 with maximum 6 becomes 2 and 6.
    if (max_given && v > max_value) {
      v = max_value < 2 ? max_value : 2;
      a.Warn("merge_minparts", v);
    } else if (!max_given && v > maxp) {
      // Here the maximum is only inherited, so the explicit minimum stands and the maximum follows
      // at twice its value: minimum 20 over an inherited 16 gives 40. Setting the local flag sends
      // the new maximum through the block below.
      max_given = true;
      max_value = 2 * v;
      a.Warn("merge_maxparts", max_value);
    }
    minp = v;
  }
  if (max_given) {
    int32_t v = max_value;
    if (v > 64) {
      v = 64;
      a.Warn("merge_maxparts", v);
    }
    // An inherited minimum gives way to a smaller explicit maximum: with 4 inherited, maximum 3
    // lowers the minimum to 2 and maximum 1 lowers it to 1.
    if (!a.min_given && v < minp) {
      minp = v < 2 ? v : 2;
      a.Warn("merge_minparts", minp);
    }
    maxp = v;
    // A maximum of zero parts means no merging, whatever the merge flags were set to before.
    if (maxp == 0) m->merge_fully = m->merge_parts = 0;
  }
  int32_t goalp = static_cast<int16_t>(m->goal_parts);
  // An explicit goal moves the bounds outward to include it, so goal 30 over a maximum of 16
  // raises the maximum to 30. An inherited goal is instead pulled inside the bounds, because the
  // bounds may be what the file chose.
  if (a.goal_given) {
    goalp = a.goal;
    if (goalp > maxp) {
      maxp = goalp;
      a.Warn("merge_maxparts", maxp);
    }
    if (goalp < minp) {
      minp = goalp;
      a.Warn("merge_minparts", minp);
    }
  } else {
    if (goalp > maxp) {
      goalp = maxp;
      a.Warn("merge_goalparts", goalp);
    }
    if (goalp < minp) {
      goalp = minp;
      a.Warn("merge_goalparts", goalp);
    }
  }
  m->min_parts = static_cast<uint16_t>(minp);
  m->max_parts = static_cast<uint16_t>(maxp);
  m->goal_parts = static_cast<uint16_t>(goalp);
  if (m->max_docs > 65520) {
    m->max_docs = 65520;
    a.Warn("maxdocs", 65520);
  }
  // The goal follows a lowered maximum without a warning. This is also the second step for an
  // oversized goaldocs: 70000 is first clamped to 65535 by U16, and then cut to max_docs here.
  if (m->goal_docs > m->max_docs) m->goal_docs = m->max_docs;
  // Converts a byte limit in place. Zero stays zero; below 1024 the number is megabytes, below
  // 131072 kilobytes, otherwise bytes. The result lies between 524288 and hi, so an autostop of 4
  // becomes 4194304 and one of 200 is cut to 16777216. Since a converted value is at least 524288,
  // it counts as bytes when a mode that inherits it passes through here again.
  auto bytes = [&](uint32_t* field, int64_t hi, const char* kw) {
    if (*field == 0) return;
    int64_t v = *field;
    if (v < 1024)
      v *= 1048576;
    else if (v < 131072)
      v *= 1024;
    const int64_t c = v < 524288 ? 524288 : v > hi ? hi : v;
    if (c != v) a.Warn(kw, c);
    *field = static_cast<uint32_t>(c);
  };
  bytes(&m->autostop_bytes, 16777216, "max_bytes_before_autostop");
  bytes(&m->zone_autostop_bytes, 134217728, "max_bytes_before_zone_autostop");
  if (m->max_terms_expansion > 16384) {
    m->max_terms_expansion = 16384;
    a.Warn("max_terms_expansion", 16384);
  }
  if (m->max_new_docs > 65520) m->max_new_docs = 65520;
  if (m->max_new_work > 4000) m->max_new_work = 4000;
  // Zero and kNever are not real periods, so the comparison below is made only if both fields hold
  // something else.
  const bool interval_set = m->work_interval != 0 && m->work_interval != kNever;
  const bool age_set = m->housekeeping_age != 0 && m->housekeeping_age != kNever;
  if (interval_set && age_set &&
      static_cast<uint64_t>(m->housekeeping_age) < 2ull * m->work_interval) {
    // An age shorter than two work intervals is raised to three: interval 400 with age 600 gives
    // 1200. The 64-bit arithmetic avoids wrapping, and the cap lies one below kNever so that a
    // large result cannot turn into "never".
    const uint64_t v = 3ull * m->work_interval;
    m->housekeeping_age = static_cast<uint32_t>(v > 0xFFFFFFFEull ? 0xFFFFFFFEull : v);
    a.Warn("housekeeping_age", static_cast<int64_t>(m->housekeeping_age));
  }
  // Placed last so that no keyword or derived value can bring back larger partitions or these
  // features in a collection opened in this state. The changes are made without a warning.
  if (open_state == kOpen10) {
    if (m->max_docs > 16380) m->max_docs = 16380;
    if (m->goal_docs > 16380) m->goal_docs = 16380;
    m->ngram_index = m->spanning_words = m->defragment_parts = m->compress_deleted = 0;
  }
}

}  // namespace

ZynMode* zynModeNewBlock(Gsv* gsv) {
  // A failure is reported here, so callers only pass the error on and do not send a second
  // message.
  auto* m = static_cast<ZynMode*>(HEAP_alloc(gsv, nullptr, sizeof(ZynMode), HEAP_NO_COLOR));
  if (m == nullptr) MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
  return m;
}

int zynModeNew(ZynCollection* handle, ZynMode* base, const char* name, ZynMode** out) {
  // Makes a block that is not yet in the list; the caller owns it until zynModeAdd. The result is
  // always marked predefined, whatever the base says, so a caller creating a user mode must clear
  // the flag. On failure the output is null and nothing is left allocated.
  Gsv* gsv = zyn_coll::GsvOf(handle);
  *out = nullptr;
  ZynMode* m = zynModeNewBlock(gsv);
  if (m == nullptr) return -2;
  // This also copies the base's link and name pointer, so both are replaced right after; the new
  // block must never own the base's name.
  if (base != nullptr) *m = *base;
  m->next = nullptr;
  m->name = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  if (m->name == nullptr) {
    HEAP_free(gsv, nullptr, m);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  m->predefined = 1;
  *out = m;
  return 0;
}

void zynModeAdd(ZynCollection* handle, ZynMode* block) {
  // The list takes over the block and zynModesFree will release it, so it must not be in a list
  // already. Adding at the head makes the newest mode of a name the one that is found.
  block->next = handle->modes;
  handle->modes = block;
}

int zynModeFind(ZynCollection* handle, const char* name, ZynMode** out, int loud) {
  *out = nullptr;
  // The search runs from newest to oldest and stops at the first match. A null name matches
  // nothing. With loud set to 0 a miss is silent, for callers that treat absence as normal.
  for (ZynMode* m = handle->modes; m != nullptr; m = m->next) {
    if (name != nullptr && SameName(m->name, name)) {
      *out = m;
      return 0;
    }
  }
  if (loud)
    MSG_message(zyn_coll::GsvOf(handle), MCLASS_ERROR, COLL_E_MODE, name != nullptr ? name : "");
  return -2;
}

void zynModesFree(ZynCollection* handle) {
  Gsv* gsv = zyn_coll::GsvOf(handle);
  while (ZynMode* m = handle->modes) {
    // The head is moved on before the block is freed, because the link is stored inside the block.
    handle->modes = m->next;
    zyn_coll::Free(gsv, m->name);
    HEAP_free(gsv, nullptr, m);
  }
  // The policy points at a block of this list and would dangle otherwise.
  handle->policy = nullptr;
}

int zynModesNew(ZynCollection* handle) {
  // The base is looked up in the handle's own list, which is why each row of the table must follow
  // the row it is based on. On failure the modes made so far stay in the list for zynModesFree.
  for (const Builtin& b : kBuiltins) {
    ZynMode* base = nullptr;
    if (b.base != nullptr && zynModeFind(handle, b.base, &base, 1) != 0) return -2;
    ZynMode* m = nullptr;
    if (zynModeNew(handle, base, b.name, &m) != 0) return -2;
    b.fill(m);
    zynModeAdd(handle, m);
    // Only GENERIC has no base, so it becomes the policy in force at the start.
    if (base == nullptr) handle->policy = m;
  }
  return 0;
}

int zynPlcModeApply(ZynCollection* handle, CdbNode* mode, ZynMode* block, const char* file) {
  Gsv* gsv = zyn_coll::GsvOf(handle);
  // One Apply serves all passes: derived values first, then the sub-blocks, then the mode's own
  // settings, then the limits. Each pass overrides the one before it, so reordering them changes
  // which value wins.
  Apply a{gsv, block, file != nullptr ? file : ""};
  Derive(a, handle, mode);
  // The sub-blocks in file order, then the mode's own keywords, which override them.
  for (CdbNode* n = CDB_nextchildkw(gsv, mode, nullptr, 0); n != nullptr;
       n = CDB_nextchildkw(gsv, mode, n, 0)) {
    if (n->id != kIndexPolicy && n->id != kOptimizePolicy && n->id != kWorkPolicy &&
        n->id != kLogfilePolicy)
      continue;
    for (CdbNode* k = CDB_nextchildkw(gsv, n, nullptr, 0); k != nullptr;
         k = CDB_nextchildkw(gsv, n, k, 0)) {
      if (SubBlockApplies(n->id, k->id)) Keyword(a, k, false);
    }
  }
  for (CdbNode* n = CDB_nextchildkw(gsv, mode, nullptr, 0); n != nullptr;
       n = CDB_nextchildkw(gsv, mode, n, 0)) {
    // Selects ids 101 to 499 except the sub-block headings 200, 300 and 400. Ids from 500 on were
    // handled in Derive.
    if (n->id >= kIndexPolicy && n->id < kInherit && n->id % 100 != 0) Keyword(a, n, true);
  }
  Limits(a, handle->open_state);
  return 0;
}

int zynPlcRead(ZynCollection* handle, const char* path) {
  // Adds the file's modes to the list. The built-in modes must already be there, since each new
  // mode starts as a copy of one of them. On an error the modes added before it stay in the list.
  Gsv* gsv = zyn_coll::GsvOf(handle);
  CDB* tree = nullptr;
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &tree, path, COLL_E_PARSE, kSchema, &root, "policy",
                        CDB_READ_UNTRUSTED) < 0)
    return -2;
  // The open state selects the starting values. Any state other than the three named here starts
  // its modes from READONLY, with the read-only flag set.
  const char* base_name = handle->open_state == kOpen10 ? "_ZYN10COMPAT"
                          : handle->open_state == kOpen11 || handle->open_state == kOpenCurrent
                              ? "GENERIC"
                              : "READONLY";
  ZynMode* base = nullptr;
  int rc = root != nullptr ? zynModeFind(handle, base_name, &base, 1) : -2;
  for (CdbNode* n = rc == 0 ? CDB_nextchildkw(gsv, root, nullptr, 0) : nullptr;
       rc == 0 && n != nullptr; n = CDB_nextchildkw(gsv, root, n, 0)) {
    if (n->id == kReadOnlyRoot) {
      // The flag is only ever switched on: a later "no" does not undo an earlier "yes" or a value
      // set before the call.
      handle->forced_read_only |= FlagOf(gsv, n);
      continue;
    }
    if (n->id != kMode) continue;
    const char* name = reinterpret_cast<const char*>(CDB_get_argval(gsv, n, 1));
    if (name == nullptr) name = "";
    ZynMode* old = nullptr;
    // A built-in name is refused with a warning and the rest of the file is still read. DEFAULT is
    // not marked predefined and may be redefined.
    if (zynModeFind(handle, name, &old, 0) == 0 && old->predefined) {
      MSG_message(gsv, MCLASS_WARNING, COLL_E_MODE_PREDEFINED, name);
      continue;
    }
    ZynMode* m = nullptr;
    if (zynModeNew(handle, base, name, &m) != 0) {
      rc = -2;
      break;
    }
    // zynModeNew sets the flag. It has to be cleared so that a later block in the file can define
    // the same name again.
    m->predefined = 0;
    if (zynPlcModeApply(handle, n, m, path) != 0) {
      // The block is not in the list yet, so zynModesFree would not reach it and it must be
      // released here.
      zyn_coll::Free(gsv, m->name);
      HEAP_free(gsv, nullptr, m);
      rc = -2;
      break;
    }
    // A mode named like an earlier user mode hides it (the list is searched from its head);
    // the policy in force keeps pointing at its block.
    zynModeAdd(handle, m);
  }
  // Also reached after an error inside the loop. The modes outlive the tree because their names
  // are copies made by zynModeNew.
  CDB_destroy(gsv, tree);
  return rc;
}

namespace {

// Whether line contains word, ignoring case; with code_only the line's comment (from "#") is
// left out.
bool Contains(const std::string& line, const char* word, bool code_only = true) {
  // Without a "#" the search yields npos and the whole line is kept. Only the line is lowered, so
  // word must be given in lower case. It matches anywhere in the line, even inside a longer word.
  std::string s = code_only ? line.substr(0, line.find('#')) : line;
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s.find(word) != std::string::npos;
}

}  // namespace

int zynUpgdPolicy(Gsv* gsv, const char* source, const char* target) {
  // Writes to target a policy whose root says read_only = yes, which zynPlcRead turns into the
  // handle's forced read-only flag. The source is rewritten line by line; if it is null, cannot be
  // read or has no policy line, a minimal policy is written instead. The result is that of the
  // final write.
  char date[64] = "";
  const KDATE now = KDATE_now(gsv);
  STR_sprintf(gsv, date, sizeof date, "%u", static_cast<unsigned>(now));
  const char* program = IO_get_progname(gsv);
  if (program == nullptr || program[0] == '\0') program = "zyn";
  std::string out;
  bool have_policy = false;
  if (source != nullptr) {
    char* text = nullptr;
    size_t n = 0;
    // A policy file is small; 1 MiB bounds what is read of one that comes with data.
    if (zyn_coll::ReadFileBounded(gsv, source, size_t{1} << 20, &text, &n) == 0) {
      std::string body(text, n);
      HEAP_free_huge(gsv, nullptr, text);
      char head[IO_NAME_SIZE + 128];
      zyn_coll::Fmt(head, sizeof head, "# %s - upgraded by %s - %s\n", source, program, date);
      std::string result = head;
      int state = 0;  // 0 before "policy", 1 after it until "mode", 2 copying
      size_t at = 0;
      // The last line may lack a newline; it is still processed and gets one in the output. A
      // newline at the end of the file does not produce an extra empty line.
      while (at < body.size()) {
        size_t end = body.find('\n', at);
        std::string line = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? body.size() : end + 1;
        if (state == 0) {
          if (Contains(line, "policy")) {
            // The setting is inserted directly after the policy line, so it stands at the root,
            // ahead of the modes.
            result += line + "\n  /read_only = yes\n";
            state = 1;
            have_policy = true;
          } else if (!Contains(line, "upgraded by", false)) {
            // The header of an earlier rewrite is a comment: it is matched with its comment.
            result += line + "\n";
          }
        } else if (state == 1) {
          // Between the policy line and the first mode, old read_only lines are dropped, so
          // "/read_only = no" there cannot stand beside the inserted one. From the first mode on,
          // lines are copied unchanged, because a read_only there belongs to a mode.
          if (Contains(line, "mode")) {
            state = 2;
            result += line + "\n";
          } else if (!Contains(line, "read_only")) {
            result += line + "\n";
          }
        } else {
          result += line + "\n";
        }
      }
      // Without a policy line nothing was inserted, so the copied text is discarded and the
      // minimal file below is used.
      if (have_policy) out = result;
    }
  }
  if (!have_policy) {
    char head[256];
    zyn_coll::Fmt(head, sizeof head, "# style.plc - created by %s - %s\n", program, date);
    out = std::string(head) + "$control: 1\npolicy:\n  /read_only = yes\n";
  }
  return zyn_coll::WriteFileDurable(gsv, target, nullptr, out.data(), out.size());
}
