// Evaluation programs: the factory and dispatch by evaluation type, the evaluation of a node
// over a partition, and the reading and writing of stored evaluations.
#include <string.h>

#include <algorithm>

#include <zyn/assist.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>

#include "retrieval/retrieval_lib.h"

namespace {

// A flag equal to this value marks a result without matches; EvStoredRead then clears the output
// without reading the entry.
constexpr int32_t kFlagEmpty = 65535;
// Set when the entry holds one byte per document, clear when it holds one bit. The low 15 bits
// count the leading zero bytes left out, so 0x8005 is a byte vector whose stored part starts at
// document 5.
constexpr int32_t kFlagBytes = 0x8000;
constexpr int32_t kSkipMax = 0x7fff;

// The operator's modifier bits are masked off first, so variants of one operator share an
// evaluator.
int TypeOf(Gsv* gsv, uint32_t op) {
  return TpOp_evtype(gsv, static_cast<int>(op & TPOP_OP_MASK));
}

// Reports the operator and returns -2, so that callers can return the result directly.
int NoEvaluator(Gsv* gsv, uint32_t op) {
  MSG_message(gsv, MCLASS_ERROR, EV_E_NO_EVALUATOR,
              TpOp_name_withoparg(gsv, static_cast<int>(op), 0));
  return -2;
}

// An attribute that cannot be read counts as 0. For the IID this means the node has no stored
// evaluation, since EvStoredRead and EvPartResultWrite both turn away ids below 1.
int32_t ReadAttr(Gsv* gsv, TopicId node, int attribute) {
  int32_t value = 0;
  if (TpcAttrIntGet(gsv, node, attribute, &value) != 0) return 0;
  return value;
}

}  // namespace

// The row is copied into the session's package, so the caller may pass a local one, as EvFldStart
// does. Types run from 1 to 4.
int EvProgTypeSet(Gsv* gsv, int type, const EvProgType* row) {
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr || type < 1 || type > 4 || row == nullptr) return -2;
  pkg->types[type] = *row;
  return 0;
}

// Returns a pointer into the package's own table. A row may still lack a function, which is why
// callers test both the row and the function pointer.
const EvProgType* EvProgTypeGet(Gsv* gsv, int type) {
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr || type < 1 || type > 4) return nullptr;
  return &pkg->types[type];
}

// The size in bytes: 100 documents at width 16 take 200. Width 1 uses the partition's own bit-set
// size instead of this division, which would round down.
uint32_t EvOutputSize(const RetPart* state, uint8_t width) {
  if (state == nullptr) return 0;
  if (width == 1) return state->bitset_size;
  return static_cast<uint32_t>(state->doc_count) * width / 8;
}

void EvOutputClear(const RetPart* state, void* output, uint8_t width) {
  uint32_t n = EvOutputSize(state, width);
  if (output != nullptr && n != 0) memset(output, 0, n);
}

extern "C" {

// On failure *out stays null and the program is freed here. A result of 0 or more from the
// evaluator's create function is passed on together with the program.
ZYN_API int EvProgNew(Gsv* gsv, EvProg** out, TopicId node, uintptr_t context) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* program = static_cast<EvProg*>(HEAP_alloc(gsv, nullptr, sizeof(EvProg), HEAP_NO_COLOR));
  if (program == nullptr) return EvNoMemory(gsv);
  *program = EvProg{};
  program->node = node;
  // The operator must be set before anything can fail, because EvProgFree picks the destroy
  // function by it.
  program->op = static_cast<uint32_t>(ReadAttr(gsv, node, TPC_ATTR_OP));
  const EvProgType* row = EvProgTypeGet(gsv, TypeOf(gsv, program->op));
  int rc = row == nullptr || row->create == nullptr ? NoEvaluator(gsv, program->op)
                                                    : row->create(gsv, program, node, context);
  if (rc < 0) {
    // This runs destroy after a failed create too, so a destroy function must cope with a program
    // that was never filled; EvFldProgFree does so by returning on null data.
    EvProgFree(gsv, program);
    return rc;
  }
  program->iid = ReadAttr(gsv, node, TPC_ATTR_IID);
  program->stamp = ReadAttr(gsv, node, TPC_ATTR_STAMP);
  *out = program;
  return rc;
}

// Fills a program the caller owns. Unlike EvProgNew it neither clears the program first, nor reads
// the IID and stamp, nor frees anything on failure.
ZYN_API int EvProgCreateAt(Gsv* gsv, EvProg* program, TopicId node, uintptr_t out_value) {
  if (program == nullptr) return -2;
  program->node = node;
  program->op = static_cast<uint32_t>(ReadAttr(gsv, node, TPC_ATTR_OP));
  const EvProgType* row = EvProgTypeGet(gsv, TypeOf(gsv, program->op));
  if (row == nullptr || row->create == nullptr) return NoEvaluator(gsv, program->op);
  return row->create(gsv, program, node, out_value);
}

// Frees the program block itself as well as the evaluator's data, so it suits programs from
// EvProgNew. The operator must not have changed since creation, or another type's destroy function
// would get the data.
ZYN_API void EvProgFree(Gsv* gsv, EvProg* program) {
  if (program == nullptr) return;
  const EvProgType* row = EvProgTypeGet(gsv, TypeOf(gsv, program->op));
  if (row != nullptr && row->destroy != nullptr) row->destroy(gsv, program);
  HEAP_free(gsv, nullptr, program);
}

// Brings the node's stamp in line with the thesaurus state, so that evaluations stored under the
// former stamp no longer match in EvStoredRead.
ZYN_API int EvProgThdStamp(Gsv* gsv, TopicId node, int kind, int use) {
  int32_t current = 0;
  if (TpcAttrIntGet(gsv, node, TPC_ATTR_STAMP, &current) != 0) return -2;
  // 16384 stands for "no thesaurus": the word was not expanded, or its database keeps no stamp.
  int32_t value = 16384;
  const int32_t stamp = use != 0 ? AssistThdStampRead(gsv, kind) : -1;
  if (stamp != -1) {
    // Keeps 14 bits above the lowest five: stamp 74565 gives 2330, and stamps 64 to 95 all give 2.
    // The result is at most 16383 and 0 is raised to 1, so it cannot be mistaken for the 16384
    // above.
    value = (stamp >> 5) & 0x3fff;
    if (value == 0) value = 1;
  }
  // The sign is carried over from the current stamp, because it selects the set in
  // EvPartResultWrite: negative stamps go to set_b, others to set_a.
  if (static_cast<int16_t>(current) < 0) value = -value;
  // An unchanged stamp returns before the topic is touched, so no needless change is recorded.
  if (value == current) return 0;
  TopicSetDriver* set = TpcSetOfId(gsv, node);
  if (set == nullptr || TpcTopicTouch(gsv, set, node, 2, nullptr) != 0) return -2;
  return TpcAttrIntSet(gsv, node, TPC_ATTR_STAMP, value) == 0 ? 0 : -2;
}

// Tries the stored evaluation first, then the evaluator of the program's type. Nothing is stored
// here: writing is up to the evaluator, as EvFldPartEval does when the request asks for it.
ZYN_API int EvPartEval(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (program == nullptr || request == nullptr || request->state == nullptr) return -2;
  RetPart* state = request->state;
  if (state->acc != nullptr && state->acc->pret != nullptr && !state->acc->pret->topics_changed) {
    // A run: the node's stored evaluation serves when it fits, unless the topic directory was
    // reloaded since the search began (its stamps may no longer say what the node is).
    int r = EvStoredRead(gsv, program, request);
    // EvStoredRead may fail with the output untouched or partly read, so it is cleared here. A
    // result of 1 means no usable entry and falls through to the evaluator.
    if (r < 0) {
      EvOutputClear(state, request->output, request->width);
      return r;
    }
    if (r == 0) {
      RetCollector* c = state->collector;
      if (c != nullptr && c->collecting) {
        // The collector takes the first two loaded results; a third switches collecting off.
        if (c->loads >= 2) {
          c->collecting = 0;
        } else {
          RetCollectorAdd(gsv, c, request->output, request->width, state->doc_count);
          ++c->loads;
        }
      }
      return 0;
    }
  }
  const EvProgType* row = EvProgTypeGet(gsv, TypeOf(gsv, program->op));
  if (row == nullptr || row->evaluate == nullptr) {
    EvOutputClear(state, request->output, request->width);
    return NoEvaluator(gsv, program->op);
  }
  return static_cast<int16_t>(row->evaluate(gsv, program, request));
}

// Returns 0 when the output is filled, 1 when there is no usable entry, and -2 on failure. Each
// return of 1 comes before the output is written.
ZYN_API int EvStoredRead(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (program == nullptr || request == nullptr || request->state == nullptr) return -2;
  if (program->iid < 1) return 1;
  RetPart* state = request->state;
  if (RetPartDbsOpen(gsv, state, RET_LEVEL_SET_A) != 0) return -2;
  RetTinvSet& set = state->set_a;
  if (set.database == nullptr || static_cast<uint32_t>(program->iid) >= set.entries) return 1;
  int32_t stamp = 0, flag = 0;
  if (KDBF_read_integer(gsv, set.database, set.stamp, program->iid, &stamp) != 0) return -2;
  // Stamps are compared as 16-bit values, the width in which EvStoredWrite passes them on.
  if (static_cast<int16_t>(stamp) != static_cast<int16_t>(program->stamp)) return 1;
  if (KDBF_read_integer(gsv, set.database, set.flag, program->iid, &flag) != 0) return -2;
  const uint8_t width = request->width;
  const uint32_t size = EvOutputSize(state, width);
  if (flag == kFlagEmpty) {
    EvOutputClear(state, request->output, width);
    return 0;
  }
  const uint32_t skip = static_cast<uint32_t>(flag) & kSkipMax;
  const int stored = (flag & kFlagBytes) != 0 ? 8 : 1;
  const int32_t n = KDBF_entry_size(gsv, set.database, set.tinv, program->iid);
  if (n < 0) return -2;
  if (n == 0) {
    EvOutputClear(state, request->output, width);
    return 0;
  }
  // The stored bytes must lie inside a result of the stored kind for this partition; an entry
  // that does not fit (damaged, or of another partition) counts as absent.
  const uint32_t stored_size = stored == 8 ? state->doc_count : state->bitset_size;
  // The test of skip comes first so that the unsigned subtraction cannot wrap.
  if (skip > stored_size || static_cast<uint32_t>(n) > stored_size - skip) return 1;
  auto* out = static_cast<uint8_t*>(request->output);
  if (width == stored) {
    // The entry lacks its leading and trailing zero bytes; clearing the output first puts them
    // back.
    memset(out, 0, size);
    return KDBF_read_entry(gsv, set.database, set.tinv, program->iid, out + skip, n) == 0 ? 0 : -2;
  }
  // The block keeps room for the skipped bytes, so that positions in it still correspond to
  // document numbers for the conversion.
  auto* block =
      static_cast<uint8_t*>(EvBlockAlloc(gsv, skip + static_cast<uint32_t>(n) + 8, EV_BLOCK_ZERO));
  if (block == nullptr) return EvNoMemory(gsv);
  int rc =
      KDBF_read_entry(gsv, set.database, set.tinv, program->iid, block + skip, n) == 0 ? 0 : -2;
  if (rc == 0) {
    memset(out, 0, size);
    // The range of documents the entry covers: with bits, skip 3 and 2 stored bytes give documents
    // 24 to 39. The end is then cut to the document count, since the last byte may have spare
    // bits.
    uint32_t first = stored == 8 ? skip : 8 * skip;
    uint32_t end = stored == 8 ? skip + static_cast<uint32_t>(n) : 8 * (skip + n);
    end = std::min<uint32_t>(end, state->doc_count);
    if (first < end) EvVecConvert(gsv, block, out, first, end, stored, width);
  }
  EvBlockFree(gsv, block);
  return rc;
}

// A result of 1 means there was nowhere to store the evaluation; EvFldPartEval treats only
// negative results as failure.
ZYN_API int EvStoredWrite(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (program == nullptr || request == nullptr) return -2;
  return EvPartResultWrite(gsv, program->iid, static_cast<int16_t>(program->stamp), request->output,
                           request->width, request->state);
}

ZYN_API int EvPartResultWrite(Gsv* gsv, int32_t id, int16_t stamp, const void* vector,
                              uint8_t width, RetPart* state) {
  if (state == nullptr) return -2;
  if (RetPartDbsOpen(gsv, state, stamp < 0 ? RET_LEVEL_SET_B : RET_LEVEL_SET_A) != 0) return -2;
  RetTinvSet& set = stamp < 0 ? state->set_b : state->set_a;
  if (set.database == nullptr || id < 1) return 1;
  const uint8_t* bytes = static_cast<const uint8_t*>(vector);
  uint8_t* block = nullptr;
  uint32_t length = 0;
  int32_t flag = 0;
  if (width == 1) {
    length = state->bitset_size;
  } else if (width == 8) {
    length = state->doc_count;
    flag = kFlagBytes;
  } else if (width == 16 || width == 32) {
    // Wider values are reduced to one byte per document before storing, so a later read returns
    // the converted values and not the full ones.
    block = static_cast<uint8_t*>(EvBlockAlloc(gsv, state->doc_count + 8u, EV_BLOCK_ZERO));
    if (block == nullptr) return EvNoMemory(gsv);
    EvVecConvert(gsv, vector, block, 0, state->doc_count, width, 8);
    bytes = block;
    length = state->doc_count;
    flag = kFlagBytes;
  }
  if (bytes == nullptr) length = 0;
  while (length > 0 && bytes[length - 1] == 0) --length;
  // Trailing zeros are already cut. The bytes 0 0 0 7 0 9 0 0 give length 6 and skip 3, so 7 0 9
  // is stored with flag 0x8003. An all-zero or null vector ends with length 0 and is stored as
  // empty.
  uint32_t skip = 0;
  while (skip < length && skip < static_cast<uint32_t>(kSkipMax) && bytes[skip] == 0) ++skip;
  int rc = 0;
  // Records are numbered by id, so a gap before the id is filled with null records first; an id
  // equal to the entry count simply appends.
  if (static_cast<uint32_t>(id) > set.entries &&
      KDBF_null_to_record(gsv, set.database, set.tinv, id) != 0) {
    rc = -2;
  }
  if (rc == 0) {
    if (static_cast<uint32_t>(id) >= set.entries) set.entries = static_cast<uint32_t>(id) + 1;
    ++set.writes;
    const uint32_t kept = length - skip;
    // The stamp is written last: if an earlier write fails, the entry does not receive the new
    // stamp that would make EvStoredRead accept it.
    if (KDBF_write_entry(gsv, set.database, set.tinv, id, kept != 0 ? bytes + skip : nullptr,
                         static_cast<int32_t>(kept)) != 0 ||
        KDBF_write_integer(gsv, set.database, set.flag, id,
                           kept != 0 ? flag | static_cast<int32_t>(skip) : kFlagEmpty) != 0 ||
        KDBF_write_integer(gsv, set.database, set.stamp, id, stamp) != 0) {
      rc = -2;
    }
  }
  EvBlockFree(gsv, block);
  return rc;
}

ZYN_API int EvDocLenLoad(Gsv* gsv, RetPart* state) {
  if (state == nullptr) return -2;
  if (RetPartDbsOpen(gsv, state, RET_LEVEL_WORDS) != 0) return -2;
  // The default table also serves as the mark for "not loaded", so a partition that ended with it
  // is tried again on the next call.
  if (state->doc_lengths != nullptr && state->doc_lengths != EV_WEIGHTS_DEFAULT) return 0;
  // Set before the exits below, so each of them leaves a usable pointer. The const_cast only fits
  // the field's type: this table must not be written or freed through the state.
  state->doc_lengths = const_cast<uint16_t*>(EV_WEIGHTS_DEFAULT);
  KdbHandle* db = state->part != nullptr ? state->part->view.words : nullptr;
  if (db == nullptr || state->doc_count == 0) return 0;
  int field = KDBN_id_quiet(gsv, db, "NUMWORDS");
  if (field < 0) return 0;
  const int width = KDBF_physical_width(gsv, db, field);
  if (width < 1 || width > 4) return 0;
  const uint32_t bytes = static_cast<uint32_t>(width) * state->doc_count;
  auto* raw = static_cast<uint8_t*>(EvBlockAlloc(gsv, bytes, 0));
  auto* counts = static_cast<uint16_t*>(EvBlockAlloc(gsv, 2u * state->doc_count, 0));
  if (raw == nullptr || counts == nullptr) {
    EvBlockFree(gsv, raw);
    EvBlockFree(gsv, counts);
    return EvNoMemory(gsv);
  }
  int rc = KDBF_read_column(gsv, db, field, 0, state->doc_count, raw, static_cast<int32_t>(bytes));
  if (rc == 0) {
    // The column's values, little-endian of the field's width; counts above 65535 saturate.
    for (uint32_t i = 0; i < state->doc_count; ++i) {
      uint32_t v = 0;
      // Starts at the highest byte: a 3-byte value stored as 10 27 00 (hex) becomes 0x2710, which
      // is 10000. The width check above keeps the value within 32 bits.
      for (int b = width - 1; b >= 0; --b) v = v << 8 | raw[i * static_cast<uint32_t>(width) + b];
      counts[i] = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
    }
    // The state takes over the block here; on a failed read it is freed instead and the default
    // table stays in place.
    state->doc_lengths = counts;
  } else {
    EvBlockFree(gsv, counts);
  }
  EvBlockFree(gsv, raw);
  return rc == 0 ? 0 : -2;
}

}  // extern "C"
