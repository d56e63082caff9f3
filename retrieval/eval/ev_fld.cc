// The field filter evaluator: a filter node's program (field name and value), its evaluation
// over a partition (a document field of the session, or a field of the partition's document
// database), and the pruning that decides a filter for a whole partition from the session's
// partition index without reading a document.
#include <string.h>

#include <zyn/assist.h>
#include <zyn/atol.h>
#include <zyn/dfld.h>
#include <zyn/filterop.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>
#include <zyn/wildcard.h>

#include "retrieval/retrieval_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr uint32_t kFilterWork = 0x10000;  // the work buffer of a document-database filter
constexpr int kMergeInto = 5;              // the filter writes the output bits themselves
constexpr uint32_t kValidBytes = 256;      // "_PDD_VALID": one bit per field number
constexpr char kPartName[] = "_PARTNAME";
constexpr char kValid[] = "_PDD_VALID";

EvFldData* Data(const EvProg* program) {
  return program != nullptr ? static_cast<EvFldData*>(program->data) : nullptr;
}

const char* ValueOf(const EvFldData* d) {
  return d->text + d->value_offset;
}

bool Typo(int32_t op) {
  return (op & TPOP_OP_MASK) == TPOP_TYPOEQUAL;
}

// What the record database's tests take as the value: the compiled pattern of "_TypoEqual",
// else the text.
const char* TestValue(const EvFldData* d) {
  return d->pattern != nullptr ? reinterpret_cast<const char*>(d->pattern) : ValueOf(d);
}

// A Shift-Or pattern is compared with texts only: on any other field nothing passes (the tests
// of numbers and dates give 0 for the operator), and the pattern is never read as a text.
bool TextField(Gsv* gsv, KdbHandle* db, int field) {
  return (KDBF_type(gsv, db, field) & KDB_VALUE_MASK) == KDB_TEXT;
}

bool DocumentFieldName(const char* name) {
  return name[0] == '$' || name[0] == '#';
}

// Clears the bits beyond the last document of a bit set (set by an inversion or a fill).
void ClearTail(uint8_t* bits, uint32_t documents) {
  if ((documents & 7) != 0)
    bits[documents >> 3] &= static_cast<uint8_t>((1u << (documents & 7)) - 1);
}

void SetBit(uint8_t* bits, uint32_t d) {
  bits[d >> 3] = static_cast<uint8_t>(bits[d >> 3] | (1u << (d & 7)));
}

// The value of element d of a vector of the width, as the document field's test reads it.
uint32_t Element(const uint8_t* v, uint32_t d, uint8_t width) {
  if (width == 8) return v[d];
  if (width == 16) {
    uint16_t x;
    memcpy(&x, v + 2 * d, 2);
    return x;
  }
  uint32_t x;
  memcpy(&x, v + 4 * d, 4);
  return x;
}

// Whether field number id of the partition index holds a valid value in the record's bits: a
// number beyond the bits the record can keep is never valid.
bool Valid(const uint8_t* bits, int id) {
  if (id < 0 || static_cast<uint32_t>(id) >= 8 * kValidBytes) return false;
  return ((bits[id >> 3] >> (id & 7)) & 1) != 0;
}

// Evaluates the filter into bits (the bit-set size of the state, cleared). 0, 2 or -2.
int EvaluateBits(Gsv* gsv, EvProg* program, EvRequest* request, uint8_t* bits) {
  EvFldData* d = Data(program);
  RetPart* s = request->state;
  const char* name = d->text;
  const char* value = TestValue(d);
  const int32_t op = static_cast<int32_t>(program->op);
  if (DocumentFieldName(name)) {
    Dfld* field = DfldFind(gsv, name, 0);
    if (field != nullptr) {
      EvRequest q = *request;
      q.output = bits;
      q.width = 1;
      return EvFldDfldTest(gsv, &q, field, op, static_cast<uint32_t>(STR_atol(ValueOf(d))));
    }
  }
  int all = 0;
  const char* partition = s->part != nullptr && s->part->root != nullptr ? s->part->root : "";
  const int decided = RetPartPrune(gsv, partition, name, op, value, &all);
  if (decided == 0) {
    if (all) {
      memset(bits, 0xFF, s->bitset_size);
      ClearTail(bits, s->doc_count);
    }
    return 0;
  }
  if (RetPartDbsOpen(gsv, s, RET_LEVEL_DDD) != 0) return -2;
  KdbHandle* db = s->part != nullptr ? s->part->view.documents : nullptr;
  if (db == nullptr) return 0;
  const int field = KDBN_id_quiet(gsv, db, name);
  if (field < 0) return 0;
  if (Typo(op) && !TextField(gsv, db, field)) return 0;
  const bool uncached = KDBF_is_nocache(gsv, db, field) == 1;
  if (request->store < 0 && uncached) return 2;
  void* work = EvBlockAlloc(gsv, kFilterWork, 0);
  if (work == nullptr) return EvNoMemory(gsv);
  int rc = 0;
  if (uncached && KDBF_refresh(gsv, db, field) != 0) rc = -2;
  // A filter that fails (a value the field's type cannot read, a cancelled scan) fails the
  // evaluation: it never reads as a partition without matching documents.
  if (rc == 0 && KDBF_filter(gsv, db, field, 0, s->doc_count, op, value, bits, work,
                             static_cast<int32_t>(kFilterWork), kMergeInto, 0) != 0)
    rc = -2;
  EvBlockFree(gsv, work);
  if (rc != 0) memset(bits, 0, s->bitset_size);
  return rc;
}

}  // namespace

int EvFldStart(Gsv* gsv) {
  EvProgType row{EvFldProgNew, EvFldProgFree, EvFldPartEval};
  return EvProgTypeSet(gsv, TPOP_EV_FILTER, &row);
}

extern "C" {

ZYN_API int EvFldProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t) {
  if (program == nullptr) return -2;
  // Two bytes more than a name may have, so that a longer one shows and is refused: a name cut
  // to the buffer could name another field.
  char name[EV_FLD_NAME_SIZE + 2];
  int32_t op = 0;
  char* value = nullptr;
  if (TPC_filter_dissect(gsv, node, name, sizeof name, &op, &value) != 0) {
    HEAP_free_huge(gsv, nullptr, value);
    MSG_message(gsv, MCLASS_ERROR, EV_E_FILTER, TpcTopicLabel(gsv, node, 1));
    return -2;
  }
  const size_t n = strlen(name);
  if (n >= EV_FLD_NAME_SIZE) {
    HEAP_free_huge(gsv, nullptr, value);
    MSG_message(gsv, MCLASS_ERROR, EV_E_FILTER_NAME_LONG, name, EV_FLD_NAME_SIZE - 1);
    return -2;
  }
  const char* v = value != nullptr ? value : "";
  const size_t nv = strlen(v);
  auto* d = static_cast<EvFldData*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>(sizeof(EvFldData) + n + 1 + nv), HEAP_NO_COLOR));
  if (d == nullptr) {
    HEAP_free_huge(gsv, nullptr, value);
    return EvNoMemory(gsv);
  }
  d->value_offset = static_cast<uint16_t>(n + 1);
  d->pattern = nullptr;
  memcpy(d->text, name, n + 1);
  memcpy(d->text + n + 1, v, nv + 1);
  HEAP_free_huge(gsv, nullptr, value);
  if (Typo(static_cast<int32_t>(program->op))) {
    int32_t errors = 0;
    if (TpcAttrIntGet(gsv, node, TPC_ATTR_OPARG, &errors) != 0 || errors < 0) errors = 0;
    if (ShiftOrPatternCompile(gsv, nullptr, &d->pattern, d->text + d->value_offset, errors,
                              (program->op & TPOP_MOD_CASE) != 0 ? 1 : 0) != 0) {
      d->pattern = nullptr;
      HEAP_free_huge(gsv, nullptr, d);
      MSG_message(gsv, MCLASS_ERROR, EV_E_FILTER, TpcTopicLabel(gsv, node, 1));
      return -2;
    }
  }
  program->data = d;
  program->kind = 2;
  program->field = 1;
  return 0;
}

ZYN_API void EvFldProgFree(Gsv* gsv, EvProg* program) {
  if (program == nullptr || program->data == nullptr) return;
  auto* d = static_cast<EvFldData*>(program->data);
  if (d->pattern != nullptr) ShiftOrPatternDestroy(d->pattern);
  HEAP_free_huge(gsv, nullptr, program->data);
  program->data = nullptr;
}

ZYN_API int EvFldPartEval(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (request == nullptr || request->state == nullptr || request->output == nullptr) return -2;
  RetPart* s = request->state;
  EvOutputClear(s, request->output, request->width);
  if (Data(program) == nullptr) return -2;
  const uint8_t width = request->width;
  uint8_t* bits = static_cast<uint8_t*>(request->output);
  if (width != 1) {
    bits = static_cast<uint8_t*>(EvBlockAlloc(gsv, s->bitset_size + 8u, EV_BLOCK_ZERO));
    if (bits == nullptr) return EvNoMemory(gsv);
  }
  request->restricted = 0;
  int rc = EvaluateBits(gsv, program, request, bits);
  if (width != 1) {
    if (rc == 0) EvVecConvert(gsv, bits, request->output, 0, s->doc_count, 1, width);
    EvBlockFree(gsv, bits);
  }
  if (rc != 0) return rc;
  if (request->store != 0 && EvStoredWrite(gsv, program, request) < 0) return -2;
  return 0;
}

ZYN_API int EvFldDfldTest(Gsv* gsv, EvRequest* request, Dfld* field, int32_t op, uint32_t value) {
  if (request == nullptr || request->state == nullptr || request->output == nullptr ||
      field == nullptr)
    return -2;
  RetPart* s = request->state;
  auto* bits = static_cast<uint8_t*>(request->output);
  EvRequest q{};
  q.state = s;
  q.width = field->width;
  if (field->width == 1) {
    const bool zero = TpOp_uinttest(gsv, op, 0, value) == 1;
    const bool one = TpOp_uinttest(gsv, op, 1, value) == 1;
    memset(bits, 0, s->bitset_size);
    if (!zero && !one) return 0;
    if (zero && one) {
      memset(bits, 0xFF, s->bitset_size);
      ClearTail(bits, s->doc_count);
      return 0;
    }
    q.output = bits;
    if (DfldSrvEval(gsv, field->name, &q) != 0) {
      memset(bits, 0, s->bitset_size);
      return -2;
    }
    if (zero) {
      for (uint32_t i = 0; i < s->bitset_size; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
      ClearTail(bits, s->doc_count);
    }
    return 0;
  }
  if (field->width != 8 && field->width != 16 && field->width != 32) return -2;
  const uint32_t size = uint32_t{s->doc_count} * field->width / 8u;
  auto* vector = static_cast<uint8_t*>(EvBlockAlloc(gsv, size + 8u, EV_BLOCK_ZERO));
  if (vector == nullptr) return EvNoMemory(gsv);
  q.output = vector;
  int rc = DfldSrvEval(gsv, field->name, &q);
  memset(bits, 0, s->bitset_size);
  if (rc == 0) {
    for (uint32_t d = 0; d < s->doc_count; ++d) {
      const uint32_t v = Element(vector, d, field->width);
      const int pass = field->width == 32 ? TpOp_inttest(gsv, op, static_cast<int32_t>(v),
                                                         static_cast<int32_t>(value))
                                          : TpOp_uinttest(gsv, op, v, value);
      if (pass == 1) SetBit(bits, d);
    }
  }
  EvBlockFree(gsv, vector);
  return rc == 0 ? 0 : -2;
}

ZYN_API int RetPartPrune(Gsv* gsv, const char* partition, const char* field, int32_t op,
                         const char* value, int* all) {
  if (all == nullptr) return -2;
  *all = 0;
  if (field == nullptr) return 1;
  if (partition == nullptr) partition = "";
  if (value == nullptr) value = "";
  if (locStricmp(LocSessionLocale(gsv), field, kPartName) == 0) {
    *all = TpOp_strtest(gsv, op, partition, value, -1, -1) == 1 ? 1 : 0;
    return 0;
  }
  KdbHandle* db = nullptr;
  int key = -1;
  if (AssistDbOpen(gsv, 0, &db, &key) != 0 || db == nullptr || key < 0) return 1;
  const size_t n = strlen(field);
  if (n == 0 || n >= EV_FLD_NAME_SIZE) return 1;
  int single = KDBN_id_quiet(gsv, db, field);
  int minimum = -1, maximum = -1;
  if (single < 0) {
    char bound[EV_FLD_NAME_SIZE + 4];
    memcpy(bound, field, n);
    memcpy(bound + n, "_MI", 4);
    minimum = KDBN_id_quiet(gsv, db, bound);
    memcpy(bound + n, "_MX", 4);
    maximum = KDBN_id_quiet(gsv, db, bound);
    if (minimum < 0 || maximum < 0) return 1;
  }
  // A partition the index does not list is not worth a message: it is evaluated as it is.
  const int mask = MsgClassPushMask(gsv, 2);
  int32_t position = -1, record = -1;
  const int found =
      KDB_find_ez(gsv, db, key, reinterpret_cast<uintptr_t>(partition), &position, &record);
  MsgClassPushMask(gsv, mask);
  if (found != 0 || record < 0) return 1;
  const int valid_field = KDBN_id_quiet(gsv, db, kValid);
  if (valid_field < 0) return -2;
  uint8_t valid[kValidBytes] = {};
  const int32_t size = KDBF_entry_size(gsv, db, valid_field, record);
  if (size < 0) return -2;
  const int32_t take = size < static_cast<int32_t>(kValidBytes) ? size : kValidBytes;
  if (take > 0 && KDBF_read_entry(gsv, db, valid_field, record, valid, take) != 0) return -2;
  unsigned char float_value[8] = {};
  uintptr_t converted = reinterpret_cast<uintptr_t>(float_value);
  KdbField* entry = nullptr;
  if ((op & TPOP_OP_MASK) == TPOP_TYPOEQUAL && !TextField(gsv, db, single >= 0 ? single : minimum))
    return 1;
  if (single >= 0) {
    if (!Valid(valid, single)) return 1;
    if (KDBu_filter_pre(gsv, db, single, op, value, &entry, &converted) != 0) return -2;
    unsigned char stored[257] = {};
    const int32_t length = KDBF_entry_size(gsv, db, single, record);
    if (length < 0) return -2;
    const int32_t read = length < 256 ? length : 256;
    if (read > 0 && KDBF_read_entry(gsv, db, single, record, stored, read) != 0) return -2;
    *all = KDBu_filter_test(gsv, KDBF_type(gsv, db, single), KDBF_physical_width(gsv, db, single),
                            op, stored, converted) == 1
               ? 1
               : 0;
    return 0;
  }
  if (!Valid(valid, minimum) || !Valid(valid, maximum)) return 1;
  if (KDBu_filter_pre(gsv, db, minimum, op, value, &entry, &converted) != 0) return -2;
  const int rc =
      KDBu_IDX_minmax_filter(gsv, db, entry, minimum, maximum, record, op, converted, all);
  if (rc != 0) *all = 0;
  return rc < 0 ? -2 : rc;
}

}  // extern "C"
