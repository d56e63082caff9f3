// The word index's helpers (fw_internal.h) and the session's default index object.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "index/index_lib.h"
#include "index/wordindex/fw_internal.h"
#include "runtime/gsv.h"

namespace zyn_index {

namespace {

// Registered by Pkg to run at the session's teardown. gsv->index is cleared last, so AreaTeardown
// can still reach the object, and a second call finds null and does nothing.
int IndexPkgDestroy(Gsv* gsv, uintptr_t) {
  IndexPkg* pkg = gsv->index;
  if (pkg == nullptr) return 0;
  AreaTeardown(gsv);
  XidTableFree(gsv, &pkg->topic_table);
  HEAP_free(gsv, nullptr, pkg);
  gsv->index = nullptr;
  return 0;
}

}  // namespace

// Makes the session's index object on first use. It is published in gsv->index only after its
// destroy routine is registered; if that fails the object is freed, so a published object has a
// teardown that will release it.
IndexPkg* Pkg(Gsv* gsv) {
  if (gsv->index != nullptr) return gsv->index;
  auto* pkg = static_cast<IndexPkg*>(HEAP_alloc(gsv, nullptr, sizeof(IndexPkg), HEAP_NO_COLOR));
  if (pkg == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
    return nullptr;
  }
  if (UTL_push_destroy(gsv, IndexPkgDestroy, 0) != 0) {
    HEAP_free(gsv, nullptr, pkg);
    return nullptr;
  }
  gsv->index = pkg;
  return pkg;
}

}  // namespace zyn_index

namespace fw {

// Folds the two ways a field can be missing, no database and an unknown name, into kNoField, so
// callers need a single test. The lookup is the quiet one because an absent field is normal for
// optional columns.
int FieldId(Gsv* gsv, KdbHandle* database, const char* name) {
  if (database == nullptr) return kNoField;
  const int id = KDBN_id_quiet(gsv, database, name);
  return id < 0 ? kNoField : id;
}

// Returns "" where there is no name, so the result can go straight into a message's string
// argument.
const char* DbName(Gsv* gsv, KdbHandle* database) {
  const char* name = database != nullptr ? KDB_descriptor(gsv, database) : nullptr;
  return name != nullptr ? name : "";
}

const char* DbName(Gsv* gsv, const FwHandle* handle) {
  return DbName(gsv, handle != nullptr ? handle->database : nullptr);
}

// Takes the size in 64 bits so that a caller's product arrives unwrapped and can be refused before
// it is narrowed to 32 bits. A size of 0 counts as a failure too: it gives null and the message,
// so callers with possibly empty data must test for that first.
void* Alloc(Gsv* gsv, HEAP* heap, uint64_t size, int code) {
  void* p = nullptr;
  if (size > 0 && size < 0x7FFFFFF0u)
    p = HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(size), HEAP_NO_COLOR);
  if (p == nullptr) MSG_message(gsv, MCLASS_ERROR, code);
  return p;
}

void Free(Gsv* gsv, HEAP* heap, void* block) {
  if (block != nullptr) HEAP_free_huge(gsv, heap, block);
}

// Has the same size limits as Alloc. A size outside them is refused before the heap is called, so
// the old block is untouched and still belongs to the caller.
void* Realloc(Gsv* gsv, HEAP* heap, void* block, uint64_t size, int code) {
  void* p = nullptr;
  if (size > 0 && size < 0x7FFFFFF0u)
    p = HEAP_realloc_huge(gsv, heap, block, static_cast<uint32_t>(size), HEAP_NO_COLOR);
  if (p == nullptr) MSG_message(gsv, MCLASS_ERROR, code);
  return p;
}

// Starts at the highest byte and shifts down, so the result doesn't depend on the machine's byte
// order or on alignment: the bytes 34 12 with width 2 give 0x1234. A width of 0 gives 0.
uint32_t LoadLe(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The inverse of LoadLe. Bytes of the value beyond width are dropped, so the caller must know that
// it fits: 0x1234 with width 4 is stored as 34 12 00 00, and with width 1 as 34.
void StoreLe(uint8_t* p, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Reads the ordinal-th fixed-width value of a side column, and gives 0 for a missing column, a bad
// width or an ordinal past the end, so 0 also means "no value". With width 2, ordinal 3 starts at
// byte 6 and needs a size of at least 8. The offset is computed in 64 bits so that a large ordinal
// can't wrap round the check.
uint32_t SideValue(const uint8_t* buffer, uint32_t size, int width, int32_t ordinal) {
  if (buffer == nullptr || width <= 0 || width > 4 || ordinal < 0) return 0;
  const uint64_t at = uint64_t{static_cast<uint32_t>(ordinal)} * static_cast<uint32_t>(width);
  if (at + static_cast<uint32_t>(width) > size) return 0;
  return LoadLe(buffer + at, width);
}

// Pads the field with three-byte zero records up to count. Records already there are left alone,
// and a field that is long enough gets no write.
int ExtendIndex(Gsv* gsv, KdbHandle* database, int field, int32_t count) {
  static const uint8_t kZero[3] = {0, 0, 0};
  const int32_t n = KDBF_num_entries(gsv, database, field);
  if (n < 0) return -2;
  for (int32_t r = n; r < count; ++r)
    if (KDBF_write_entry(gsv, database, field, r, kZero, 3) != 0) return -2;
  return 0;
}

FwIndexObj* DefaultOwner(Gsv* gsv) {
  IndexPkg* pkg = zyn_index::Pkg(gsv);
  return pkg != nullptr ? &pkg->defaults : nullptr;
}

// Puts a list whose data proved bad into a state that readers treat as finished: no bytes, no side
// values, positioned at FW_DOC_END and flagged as not loaded. It returns -2 so a codec can report
// and fail in one statement.
int ListDamaged(Gsv* gsv, FwHandle* handle, FwList* list, const char* why) {
  MSG_message(gsv, MCLASS_ERROR, FW_E_LIST_DAMAGED, DbName(gsv, handle), list->entry, why);
  FwListRelease(gsv, handle, list);
  list->size = 0;
  list->qualify_size = list->location_size = 0;
  list->flags |= FW_LIST_NOT_LOADED;
  list->doc = FW_DOC_END;
  list->value = 0xFFFFFFFFu;
  return -2;
}

bool QualifierActive(const FwHandle* handle, const FwList* list) {
  // A list merged by load has passed the test already (codec_state bit 0).
  return list->qualifier != 0 && handle->qualifier_mode != FW_QUALIFY_NONE &&
         (list->codec_state & 1) == 0;
}

// Builds the record that FwQualifierTest expects for the list's current instance. The side value
// is taken at list->ordinal, so the list must already stand on that instance. With positions,
// value is split into 16, 8 and 8 bits: 0x00050302 is paragraph 5, sentence 3, word 2. Otherwise
// it is passed whole as the word number.
bool Qualifies(Gsv* gsv, FwHandle* handle, const FwList* list, uint32_t value, uint16_t doc,
               bool positions) {
  FwQualifyRec r{};
  r.size = sizeof r;
  r.version = kApiVersion;
  r.owner = handle->owner;
  r.owner_value = handle->owner != nullptr ? handle->owner->owner_value : 0;
  r.qualifier = list->qualifier;
  r.qualify = SideValue(list->qualify, list->qualify_size, handle->qualify_width, list->ordinal);
  r.document = handle->first_doc + doc;
  if (positions) {
    r.paragraph = static_cast<uint16_t>(value >> 16);
    r.sentence = static_cast<uint16_t>((value >> 8) & 0xFF);
    r.word = static_cast<uint16_t>(value & 0xFF);
  } else {
    r.word_number = value;
  }
  return FwQualifierTest(gsv, handle, &r) != 0;
}

void GatherWithheld(FwHandle* handle, EvWordGather* g) {
  // Exactly the partition's documents, whatever the width: a partial last byte of a bit vector
  // gets only the bits of documents that exist.
  const uint32_t n = handle->doc_count;
  // For 13 documents this fills one whole byte and then ORs 0x1F into the second, which covers
  // documents 8 to 12.
  auto set_bits = [n](uint8_t* bits) {
    memset(bits, 0xFF, n >> 3);
    if (n & 7) bits[n >> 3] |= static_cast<uint8_t>((1u << (n & 7)) - 1);
  };
  if (g->vector != nullptr) {
    auto* v = static_cast<uint8_t*>(g->vector);
    switch (g->width) {
      case 1:
        set_bits(v);
        break;
      case 8:
        memset(v, EV_BYTE_MAX, n);
        break;
      case 16:
        for (uint32_t i = 0; i < n; ++i) StoreLe(v + 2 * i, EV_SCORE_MAX, 2);
        break;
      case 32:
        for (uint32_t i = 0; i < n; ++i) StoreLe(v + 4 * i, EV_SCORE_MAX, 4);
        break;
      default:
        break;
    }
  }
  // Once every_doc is set the list of seen documents no longer counts, so its length goes back to
  // 0. With the bitmap filled as well, a later GatherScore finds each document already marked and
  // adds none to the list.
  if (!g->seen.every_doc) {
    if (g->seen.bitmap != nullptr) set_bits(g->seen.bitmap);
    g->seen.every_doc = 1;
    g->seen.count = 0;
  }
  g->hits = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{g->hits} + n, 65535));
}

// Records one scored document. With width 1 there is no score, just a bit: document 13 sets bit 5
// of byte 1. Wider vectors go through EvScoreStore, with the maximum mode taking precedence over
// the ratio mode and the instance count capped at 65535.
void GatherScore(FwHandle* handle, EvWordGather* g, uint16_t doc, uint32_t count) {
  (void)handle;
  if (g->width == 1) {
    if (g->vector != nullptr) static_cast<uint8_t*>(g->vector)[doc >> 3] |= 1u << (doc & 7);
  } else {
    uint16_t mode = EV_MODE_TERM;
    if (g->flags & EV_GATHER_MAX)
      mode = EV_MODE_MAX;
    else if ((g->flags & EV_GATHER_RATIO) && g->weights != nullptr)
      mode = EV_MODE_RATIO;
    // A record without a weight table scores with the default weight (a null table would make
    // the document number the weight).
    const uint16_t* weights = g->weights != nullptr ? g->weights : EV_WEIGHTS_DEFAULT;
    EvScoreStore(g->vector, static_cast<uint16_t>(std::min<uint32_t>(count, 65535)), weights, doc,
                 mode, g->width);
  }
  // The bitmap keeps a document from being listed twice when several terms score it. Without a
  // bitmap nothing is listed. The hits counter below isn't tied to this: it rises on each call,
  // also for a document already seen, and stops at 65535.
  if (g->seen.bitmap != nullptr && !(g->seen.bitmap[doc >> 3] & (1u << (doc & 7)))) {
    g->seen.bitmap[doc >> 3] |= static_cast<uint8_t>(1u << (doc & 7));
    if (g->seen.list != nullptr && g->seen.count < 65535) g->seen.list[g->seen.count++] = doc;
  }
  if (g->hits < 65535) ++g->hits;
}

// Derives the length from the stored entry's size instead of reading the text. A schema of level 2
// has one more byte to take off, so a size of 6 gives 4 there and 5 elsewhere. The clamp turns the
// -1 of a one-byte entry at level 2 into 0.
uint16_t TextLength(Gsv* gsv, FwHandle* handle, int kind, int32_t entry) {
  int index = kNoField;
  const int field = FwSchemaListFields(gsv, handle->schema, kind, &index);
  if (field < 0) return 0;
  const int32_t size = KDBF_entry_size(gsv, handle->database, field, entry);
  if (size <= 0) return 0;
  int32_t n = size - 1;  // the NUL
  if (handle->schema->level == 2) --n;
  return static_cast<uint16_t>(std::clamp<int32_t>(n, 0, 65535));
}

}  // namespace fw
