// The collection package's interface to the rest of the library (not exported): the collection
// handle (API object type 23), its mode blocks and the records the workers share.
//
// The handle embeds the records the lower packages read of a collection: the index object of the
// word index and the partitions (FwIndexObj) and the gateway binding of the document pipeline
// (KgwBinding). Everything here runs under the API semaphore (or the one thread of a session
// without threads): the core's slot map, its list of collections and the session lists have no
// lock of their own.
#ifndef ZYN_COLLECTION_COLLECTION_LIB_H
#define ZYN_COLLECTION_COLLECTION_LIB_H

#include <stddef.h>

#include <zyn/collection.h>
#include <zyn/fname.h>
#include <zyn/fw.h>
#include <zyn/kgw.h>

#include "api/frame/frame_lib.h"

struct Task;
struct PartDbs;

// A mode block: the settings of one policy mode (the name, and the values of the built-in modes
// and of the policy file).
struct ZynMode {
  ZynMode* next;
  char* name;
  uint32_t housekeeping_age;
  uint16_t goal_docs;
  uint16_t max_docs;
  uint16_t merge_min_docs;
  uint16_t goal_parts;
  uint16_t max_parts;
  uint16_t min_parts;
  uint32_t work_interval;
  uint32_t est_work_length;
  uint16_t max_new_docs;
  uint16_t lock_retry_count;
  uint16_t general_retry_count;
  uint16_t disable_locking;
  uint32_t min_disk_free;
  uint32_t disk_free_interval;
  uint32_t min_log_size;
  uint32_t max_log_size;
  uint32_t max_new_work;
  uint32_t maintenance_interval;
  uint32_t permissions;
  uint8_t verify_on_submit;
  uint32_t housekeeping_interval;
  uint8_t error_on_bad_update;
  uint8_t read_only;
  uint16_t keep_revisions;
  uint8_t defragment_parts;
  uint8_t compress_deleted;
  uint8_t spanning_words;
  uint8_t merge_parts;
  uint8_t merge_fully;
  uint8_t predefined;
  uint32_t typical_doc_size;
  uint32_t doc_throughput;
  uint32_t doc_latency;
  uint32_t memory_budget;
  uint16_t file_handles;
  uint16_t processors;
  uint32_t autostop_bytes;
  uint32_t zone_autostop_bytes;
  uint32_t max_terms_expansion;
  uint8_t ngram_index;
  uint32_t incremental_squeeze;
};

// A part entry of the handle's part list (descriptor order).
struct ZynPddPart {
  ZynPddPart* next;
  uint32_t number;
  uint32_t first_key;
  PartDbs* part;  // the open partition, or null
  uint32_t db_date;
  uint16_t docs;
  uint8_t being_merged;
  uint16_t live;
  uint8_t flags;  // kPartLiveKnown, kPartLiveChanged
  void* deleted;
};
inline constexpr uint8_t kPartLiveKnown = 1;
inline constexpr uint8_t kPartLiveChanged = 2;

// One about field (internal character set, heap copies).
struct ZynAboutField {
  char* name;
  char* external;  // or null
  char* value;     // or null
};

// The about field of the API records (the caller's character set).
typedef ZynCollAboutField ZynAboutFieldRec;

// The assist-file record of a handle: the assists directory and the current revision names.
struct ZynAstFiles {
  char* directory;
  char about_path[IO_NAME_SIZE];  // the current about revision, or the pattern
  uint32_t about_date;
  uint16_t field_count;
  ZynAboutField* fields;
  char wld_path[IO_NAME_SIZE];
  char ngm_path[IO_NAME_SIZE];
};

// The field schema of a collection: the fields of its document table and their aliases.
struct ZynSchemaField {
  char* name;
  char* alias;  // or null
  uint8_t visible;
};
struct ZynSchema {
  uint16_t count;
  ZynCollField* fields;  // count entries handed to GetInfo (names, types, aliases)
  char** names;          // the heap copies the entries point to
};

// The layout paths of a collection (zynIdxLayout), each at most IO_NAME_SIZE bytes.
enum ZynLayoutPath {
  kPathLock,
  kPathPddDir,
  kPathPddCurrent,
  kPathPddTemp,
  kPathTrans,
  kPathDataLog,
  kPathTempLog,
  kPathWork,
  kPathStyleBase,
  kPathPartsName,
  kPathParts,
  kPathTemp,
  kPathLog,
  kPathLogLock,
  kPathMorgue,
  kPathStatus,
  kPathTopicIdx,
  kPathCount
};

// Open states.
inline constexpr int32_t kOpenMap = 3;
inline constexpr int32_t kOpen10 = 5;
inline constexpr int32_t kOpen11 = 6;
inline constexpr int32_t kOpenCurrent = 7;

// Status values of the handle (the status file).
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusDown = 1;
inline constexpr uint32_t kStatusRepair = 2;

inline constexpr int kSlotCount = 128;

// The collection handle (type 23).
struct ZynCollection {
  ZynObject object;  // parent: the core
  ZynCollection* next_core;
  uintptr_t user_data;
  ZynCore* core;
  ZynSession* session;
  ZynCollection* next_session;
  KdbHandle* pdd;
  ZynPddPart* parts;
  uint32_t next_key;
  uint16_t slot;
  uint16_t use_count;
  uint16_t service_level;
  Task* service_task;
  char* given_path;
  char* name;
  char* paths[kPathCount];
  uint32_t pdd_date;
  uint32_t load_time;
  uint32_t highest_part;
  uint32_t revision;
  uint32_t status_date;
  uint32_t status;
  ZynAstFiles* assists;
  void* reap_scratch;
  uint32_t transaction_time;
  uint32_t last_work;
  uint32_t last_pending_check;
  ZynMode* policy;
  ZynMode* modes;
  KgwBinding binding;  // the gateway session, its "DOCUMENTS" table, the paths and user data
  ZynSchema* schema;
  ZynCollAlias* aliases;
  uint16_t alias_count;
  KdbHandle* style_ddd;
  KdbHandle* style_did;
  KdbHandle* style_pdd;
  FwSchema* fw_schema;
  FwIndexObj index;  // what the word index and the partitions read of the collection
  uint8_t work_pending;
  uint8_t being_created;
  uint8_t immediate;
  ZynCollStatusFn status_callback;
  void* status_arg;
  uint32_t status_mask;
  ZynLockFn lock_callback;
  void* lock_arg;
  uintptr_t fw_values[2];
  int32_t open_state;
  char* short_name;
  uint16_t map_count;
  ZynCollection** map_members;
  uint8_t* map_owned;
  uint8_t forced_read_only;
  uint8_t service_flags;
  uint32_t temp_counter;
  uint32_t live_docs;
  uint32_t last_refresh;
  uint8_t in_recovery;
  uintptr_t gateway_values[2];
};

// Service flags.
inline constexpr uint8_t kServiceIdle = 1;
inline constexpr uint8_t kServiceStop = 2;
inline constexpr uint8_t kServiceEnding = 4;

// The first document key of a slot.
inline uint32_t ZynSlotBase(uint16_t slot) {
  return static_cast<uint32_t>(slot - 1) << 24;
}

struct CdbNode;
struct CSetCharMap;

// The open record as the workers read it (the copy of the caller's, strings imported).
typedef ZynCollectionOpenArg ZynIdxOpenArg;

// ---- The handle and directory (idx.cc). ----

// A new handle linked at the head of the core's and the session's lists, "DEFAULT" its
// policy. 0 or -2 (*out null).
int zynIdxNew(ZynSession* session, ZynCollection** out);
// Opens (with create: creates and opens) the collection of the record's path. 1 already open
// (that handle), 0, 10 no descriptor loaded, 14 stub gateway, 17 read-only without a gateway
// registry; negative: failed, *out null.
int zynIdxOpen(ZynSession* session, ZynCollection** out, const ZynIdxOpenArg* record, int create);
int zynIdxLayout(ZynCollection* handle, const char* name);
// "<name>/style/style.<extension>" into buffer (IO_NAME_SIZE bytes; empty when too long).
char* zynIdxStylePath(ZynCollection* handle, const char* extension, char* buffer);
int zynIdxStyleCreate(ZynCollection* handle, const char* source);
int zynIdxStyleCopy(Gsv* gsv, const char* source, const char* target_base);
int zynIdxDirsCheck(ZynCollection* handle, int create, int* created, int work);
int zynIdxDirEnsure(Gsv* gsv, const char* path, int may_create, int* created);
int zynIdxAboutEnsure(ZynCollection* handle);
int zynIdxServiceSet(ZynCollection* handle, int level);
// 0, or -12 when the handle is not on its core's list.
int zynIdxClose(ZynCollection* handle);
int zynIdxFree(ZynCollection* handle);
int zynIdxPathIsCollection(ZynCore* core, const char* path);
uint32_t zynUtlTempOpen(ZynCollection* handle, char* out, const char* directory,
                        const char* extension);
int zynUtlTempCreate(ZynCollection* handle, char* out, const char* directory,
                     const char* extension);
int zynUtlFileClose(Gsv* gsv, uint32_t* slot);
int zynUtlDiskCheck(ZynCollection* handle);
int zynUtlPermsCheck(ZynCollection* handle);
int zynUtlPartNamesNew(ZynCollection* handle, char*** out, int* count);
void zynUtlNamesFree(Gsv* gsv, char** array, int count);

// ---- Descriptor revisions (pdd.cc). ----

// 0 loaded or unchanged, 1 DOWN, 2 REPAIR, 3 failed.
int zynPddLoad(ZynCollection* handle);
void zynPddReload(ZynCore* core);
void zynPddPartsClose(ZynCollection* handle);
int zynPddOpen(ZynCollection* handle);
void zynPddClose(ZynCollection* handle);
int zynPddRead(ZynCollection* handle, ZynPddPart** out);
int zynPddMerge(ZynCollection* handle, ZynPddPart* fresh, int refresh);
int zynPddPartsReplace(ZynCollection* handle, uint32_t merged, const uint32_t* replaced, int count);
int zynPddPartsAppend(ZynCollection* handle, const char* const* names, const uint16_t* live,
                      int count);
int zynPddWrite(ZynCollection* handle, const char* path);
int zynPddScan(ZynCollection* handle);
// The revision names of a pdd folder (out: IO_NAME_SIZE bytes; Last leaves it when none).
int zynPddRevLastName(Gsv* gsv, const char* directory, char* out);
int zynPddRevNextName(Gsv* gsv, const char* directory, char* out);
int zynPddRevNoneName(Gsv* gsv, const char* path);
// "<parts>/%8.8ld" into buffer, or a heap copy without one (null after a report).
char* zynPddPartPathFormat(ZynCollection* handle, uint32_t number, char* buffer);
uint32_t zynPddPartNumberNext(ZynCollection* handle);
ZynPddPart* zynPddPartNew(Gsv* gsv, uint32_t number, uint32_t first_key, uint16_t docs,
                          uint16_t live);
void zynPddPartsFree(ZynCollection* handle, ZynPddPart* list);
int zynPddPartOpen(ZynCollection* handle, ZynPddPart* entry);
void zynPddPartClose(ZynCollection* handle, ZynPddPart* entry);
void zynPddPartRefresh(ZynCollection* handle, ZynPddPart* entry);
uint32_t zynPddPartNumber(const char* path);
void zynPddDump(ZynCollection* handle);
// Drops every part (closing it); with close the descriptor database too.
void zynRvyPartsDrop(ZynCollection* handle, int close);

// ---- About records and assist files (about.cc). ----

int zynAbtRevLastName(Gsv* gsv, const char* directory, char* out);
int zynAbtRevNextName(Gsv* gsv, const char* directory, char* out);
int zynAbtRevNoneName(Gsv* gsv, const char* path);
int zynAbtOpen(ZynCollection* handle);
int zynAboutRead(ZynCollection* handle);
int zynAboutWrite(ZynCollection* handle, const char* path);
int zynAbtInstall(ZynCollection* handle, const char* source);
int zynAbtWrite(ZynCollection* handle, int count, const ZynAboutField* fields);
struct OstrStream;
int zynAboutMerge(ZynCollection* handle, OstrStream* stream, int count, const ZynAboutField* fields,
                  int internal);
int zynAboutPurgeDateSet(ZynCollection* handle, uint32_t time);
int zynAboutSqueezeDateSet(ZynCollection* handle, uint32_t time);
int zynAboutFieldSet(ZynCollection* handle, const ZynAboutField* field);
int zynAboutFieldsExport(Gsv* gsv, CSetCharMap* map, ZynCollection* handle, uint16_t* count,
                         ZynCollAboutField** out);
int zynAboutFieldsImport(ZynCore* core, CSetCharMap* map, int count,
                         const ZynCollAboutField* fields, ZynAboutField** out);
void zynAboutFieldsFree(Gsv* gsv, uint16_t* count, ZynAboutField* fields);
void zynAboutExportFree(Gsv* gsv, uint16_t* count, ZynCollAboutField* fields);
void zynAboutFieldsClear(ZynCollection* handle);
int zynAstFilesNew(ZynCollection* handle);
void zynAstFilesClose(ZynCollection* handle);
void zynAstFilesFree(ZynCollection* handle);
int zynAstWordListOpen(ZynCollection* handle);
int zynAstWldRevLastName(Gsv* gsv, const char* directory, char* out);
int zynAstWldRevNextName(Gsv* gsv, const char* directory, char* out);
int zynAstWldRevNoneName(Gsv* gsv, const char* path);
int zynAstNgmRevLastName(Gsv* gsv, const char* directory, char* out);
int zynAstNgmRevNextName(Gsv* gsv, const char* directory, char* out);
int zynAstNgmRevNoneName(Gsv* gsv, const char* path);

// ---- Field schema and aliases (schema.cc). ----

int kidxSchemaBuild(ZynCollection* handle);
void kidxSchemaFree(ZynCollection* handle);
int kidxSchemaFieldVisible(Gsv* gsv, KdbHandle* db, int field, const char* name);
int kidxAliListImport(ZynSession* session, int count, const ZynCollAlias* const* records,
                      ZynCollAlias*** out);
int kidxAliSetInfo(ZynCollection* handle, int count, const ZynCollAlias* const* records,
                   ZynCollAlias*** out);
int kidxAliListExport(ZynCollection* handle, int count, const ZynCollAlias* records,
                      ZynCollAlias** out);
void kidxAliFieldsFree(ZynSession* session, int count, ZynCollAlias** list);
void kidxAliInfoFree(ZynCollection* handle, int count, ZynCollAlias** list);
void kidxAliExportFree(Gsv* gsv, int count, ZynCollAlias* list);
int kidxAliNameCheck(ZynCollection* handle, int count, const ZynCollAlias* const* list);
int kidxAliAliasesSet(ZynCollection* handle, int count, const ZynCollAlias* const* list);
// The aliases of the style document-data database, internal character set (free with
// kidxAliExportFree).
int kidxAliAliasesGet(ZynCollection* handle, uint16_t* count, ZynCollAlias** out);

// ---- Status (status.cc). ----

int kidxStatusWrite(ZynCollection* handle, int kind);
int kidxStatusClear(ZynCollection* handle);
uint32_t kidxStatusRead(ZynCollection* handle);
int kidxStatusReport(ZynCollection* handle);

// ---- Locks, drops and the collection API workers (coll_api.cc). ----

// A closed collection's key range leaves every search and every document field of the
// session; with remove the collection leaves the searches' and sessions' arrays.
void zynObjCollectionDrop(ZynCollection* handle, int remove);
int zynCollectionOpen(Gsv* gsv, ZynSession* session, ZynCollection** out,
                      const ZynCollectionOpenArg* record);
int zynCollectionClose(ZynCollection* handle);
int zynCollectionOptionsApply(ZynCollection* handle, const ZynCollectionSetInfoArg* options);
int zynCollectionGetInfo(ZynCollection* handle, const ZynCollectionGetInfoArg* record,
                         ZynCollectionInfo** out);
void zynCollectionInfoFree(Gsv* gsv, ZynCollectionInfo* block);
int zynCollectionFind(ZynCore* core, const char* path, ZynCollection** out);

// ---- Policy and modes (modes.cc). ----

// The eight built-in modes on the handle's list ("GENERIC" the policy meanwhile). 0 or -2.
int zynModesNew(ZynCollection* handle);
// A new block: a copy of base (or zero), the name, the predefined mark. 0 or -2.
int zynModeNew(ZynCollection* handle, ZynMode* base, const char* name, ZynMode** out);
void zynModeAdd(ZynCollection* handle, ZynMode* block);
// The first block of that name (ASCII case ignored). 0, or -2 (COLL_E_MODE when loud).
int zynModeFind(ZynCollection* handle, const char* name, ZynMode** out, int loud);
void zynModesFree(ZynCollection* handle);
// Reads style/style.plc into the list. 0 or -2.
int zynPlcRead(ZynCollection* handle, const char* path);
// Applies one "mode" block of the policy file to block. 0 or -2.
int zynPlcModeApply(ZynCollection* handle, CdbNode* mode, ZynMode* block, const char* file);
// Writes a policy file marking the collection read-only (from source, or afresh). 0 or -2.
int zynUpgdPolicy(Gsv* gsv, const char* source, const char* target);

namespace zyn_coll {

// Formats into out (size bytes) as snprintf does; false when the text does not fit (the output
// is then empty: a name is refused, never cut).
bool Fmt(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A heap copy (session heap), or null after a report of memory.
char* Copy(Gsv* gsv, const char* text);
void Free(Gsv* gsv, void* block);
// ASCII case-insensitive equality (mode, field and alias names).
bool SameName(const char* a, const char* b);
// Writes data to path all or nothing: a fresh exclusive temporary in dir (null: path's own
// folder), written, flushed and renamed over path. 0, or -2 after a message.
int WriteFileDurable(Gsv* gsv, const char* path, const char* dir, const void* data, size_t length);
// Record 0 of a text field, at most size - 1 bytes, NUL-terminated (empty when the record has
// none). 0 or -2.
int ReadText(Gsv* gsv, KdbHandle* db, const char* field, char* out, int size);
// Reads a whole file of at most limit bytes into a heap block (NUL appended). 0, 1 when the file
// is missing, -2 after a message (too long, unreadable).
int ReadFileBounded(Gsv* gsv, const char* path, size_t limit, char** out, size_t* length);
// Copies a file all or nothing (a temporary of dir, flushed, renamed). 0 or -2.
int CopyFileDurable(Gsv* gsv, const char* to, const char* from, const char* dir);
// The session-global state of a handle.
inline Gsv* GsvOf(ZynCollection* c) {
  return c->core->gsv;
}

}  // namespace zyn_coll

#endif
