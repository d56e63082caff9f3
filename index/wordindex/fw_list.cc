// The list frame: list records and their chains, the choice of a codec, and the generic storage
// of a list (its data entry, its encoding byte and its two side entries) that every codec uses.
//
// A list record owns the buffers its flags say it owns; they live on the handle's heap. The
// further chunks of a chain are one block of the session heap behind the head.
#include <algorithm>
#include <cstring>

#include <zyn/doclists.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include "index/wordindex/fw_internal.h"

namespace {

// Tells whether qualify and location may be treated as buffers. Allocating or freeing them where
// this is false would overwrite or misread the layout kept in the same words.
bool SideBuffers(const FwList* list) {
  // Zone and vector lists reuse the side words for their layout.
  return list->kind != FW_KIND_ZONE && !(list->encoding & FW_ENC_VECTOR);
}

// Side values of either sort rule out the vector form. The flag is cleared in the schema itself,
// so other handles that share the schema see the change too.
void ClearVectorFlag(FwHandle* h) {
  if (h->qualify_width != 0 || h->location_width != 0)
    h->schema->codec_flags &= static_cast<uint16_t>(~FW_CODEC_VECTOR);
}

// Reads a side entry (which 0 location, 1 qualify) into its own buffer: 0, 1 when the list was
// found damaged (it is not loaded now), or -2.
int ReadSide(Gsv* gsv, FwHandle* h, FwList* list, int which) {
  const int field = which == 0 ? h->schema->location_field : h->schema->qualify_field;
  const int32_t size = KDBF_entry_size(gsv, h->database, field, list->entry);
  if (size < 0) return -2;
  if (size == 0) return 0;
  // Each instance takes at least three bytes of the data and at most four of a side entry: a
  // larger side entry is damage, never an allocation of what it claims.
  if (static_cast<uint64_t>(size) > 2 * uint64_t{list->size} + 8) {
    fw::ListDamaged(gsv, h, list, "side entry larger than its list");
    return 1;
  }
  auto* buffer = static_cast<uint8_t*>(fw::Alloc(gsv, h->heap, static_cast<uint32_t>(size)));
  if (buffer == nullptr) return -2;
  // The list does not own the buffer yet, so a failed read has to free it here; FwListRelease
  // would not know of it.
  if (KDBF_read_huge(gsv, h->database, field, list->entry, buffer, size) != 0) {
    fw::Free(gsv, h->heap, buffer);
    return -2;
  }
  if (which == 0) {
    list->location = buffer;
    list->location_size = static_cast<uint32_t>(size);
    // The flag is set together with the pointer, since FwListRelease frees a buffer by its flag.
    list->flags |= FW_LIST_LOCATION_OWNED;
  } else {
    list->qualify = buffer;
    list->qualify_size = static_cast<uint32_t>(size);
    list->flags |= FW_LIST_QUALIFY_OWNED;
  }
  return 0;
}

// Does nothing when the handle has no such width or the kind has no such side field. Without list
// data the side entry is written empty, even if a side buffer exists, so that no side values
// remain for a list that was withheld.
int WriteSide(Gsv* gsv, FwHandle* h, FwList* list, int which, bool with_data) {
  const int width = which == 0 ? h->location_width : h->qualify_width;
  if (width == 0 || !FwSchemaHasAux(gsv, h->schema, list->kind, which)) return 0;
  const int field = which == 0 ? h->schema->location_field : h->schema->qualify_field;
  const uint8_t* data = which == 0 ? list->location : list->qualify;
  const uint32_t size = which == 0 ? list->location_size : list->qualify_size;
  if (!with_data || data == nullptr)
    return KDBF_write_entry(gsv, h->database, field, list->entry, nullptr, 0) == 0 ? 0 : -2;
  return KDBF_write_huge(gsv, h->database, field, list->entry, data, static_cast<int32_t>(size)) ==
                 0
             ? 0
             : -2;
}

}  // namespace

extern "C" {

// Returns the position codec or null. Null comes after a message that names the codec the schema
// or kind would need, so callers just pass on the failure.
ZYN_API const FwCodec* FwCodecSelect(Gsv* gsv, FwHandle* handle, FwList* list) {
  const FwSchema* s = handle->schema;
  const char* missing = nullptr;
  if (s->directory) {
    missing = "the word-list directory codec";
  } else if (list->kind == FW_KIND_ZONE) {
    missing = "the zone codec";
  } else {
    // The flag has to be cleared before it is tested: a schema with side values would otherwise be
    // taken for a vector index and refused.
    ClearVectorFlag(handle);
    if (s->codec_flags & FW_CODEC_VECTOR)
      missing = "the vector codec";
    else if (s->codec_flags & FW_CODEC_COUNTS)
      missing = "the word-count codec";
    else
      return &fw::kPositionCodec;
  }
  MSG_message(gsv, MCLASS_ERROR, FW_E_UNAVAILABLE, fw::DbName(gsv, handle), missing);
  return nullptr;
}

// Prepares one record per entry of the lookup result and reads nothing from the database;
// FwListRead loads the data later. Failures return message codes here, not -2, so callers should
// test for nonzero.
ZYN_API int FwListOpen(Gsv* gsv, FwHandle* handle, FwList* list, const FwLookupResult* result,
                       uint32_t qualifier, int report) {
  if (result == nullptr || result->count < 1) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_EMPTY_RESULT);
    return FW_E_EMPTY_RESULT;
  }
  // A term that expands to more entries than the limit is withheld whether or not report is set;
  // report decides only whether a message goes out.
  if (static_cast<uint32_t>(result->count) > handle->max_terms) {
    if (report)
      MSG_message(gsv, MCLASS_ERROR, FW_E_TOO_MANY, result->count,
                  static_cast<int>(handle->max_terms));
    return FW_E_WITHHELD;
  }
  ClearVectorFlag(handle);
  const FwSchema* s = handle->schema;
  uint8_t encoding = 10;
  if (s->directory)
    encoding = 24;
  else if (result->kind == FW_KIND_ZONE)
    encoding = 17;
  else if (s->codec_flags & FW_CODEC_COUNTS)
    encoding = 9;
  // The vector bit is added only to encodings that carry the words bit. FwListRead later keeps an
  // encoding with this bit and does not replace it with the stored one.
  if ((encoding & FW_ENC_WORDS) && (s->codec_flags & FW_CODEC_VECTOR)) encoding |= FW_ENC_VECTOR;
  *list = FwList{};
  list->entry = result->entries[0];
  list->kind = result->kind;
  list->encoding = encoding;
  list->qualifier = qualifier;
  // The list starts on no document: FW_DOC_END and ordinal -1 mark a record that no scan has
  // positioned yet.
  list->doc = FW_DOC_END;
  list->ordinal = -1;
  if (result->count > 1) {
    const uint32_t more = static_cast<uint32_t>(result->count - 1);
    // Three entries give the head entries[0] and one block of two records for entries[1] and
    // entries[2]. The block comes from the session heap (null), and FwListClear must free it there
    // as a whole. Being zero-filled, it leaves the last record's next null.
    auto* chain = static_cast<FwList*>(fw::Alloc(gsv, nullptr, sizeof(FwList) * uint64_t{more}));
    if (chain == nullptr) return FW_E_NO_MEMORY;
    FwList* prev = list;
    for (uint32_t i = 0; i < more; ++i) {
      FwList& c = chain[i];
      c.entry = result->entries[i + 1];
      c.kind = list->kind;
      c.encoding = encoding;
      c.qualifier = qualifier;
      c.doc = FW_DOC_END;
      c.ordinal = -1;
      prev->next = &c;
      prev = &c;
    }
  }
  return 0;
}

// Frees what the flags say the record owns and drops borrowed pointers without freeing them.
// Sizes, entry and encoding stay, and a second call finds nothing left to free.
ZYN_API int FwListRelease(Gsv* gsv, FwHandle* handle, FwList* list) {
  if (list->flags & FW_LIST_DATA_OWNED) fw::Free(gsv, handle->heap, list->data);
  list->data = nullptr;
  list->flags &= static_cast<uint8_t>(~FW_LIST_DATA_OWNED);
  // Zone and vector lists skip this part, so their layout words survive the release.
  if (SideBuffers(list)) {
    if (list->flags & FW_LIST_QUALIFY_OWNED) fw::Free(gsv, handle->heap, list->qualify);
    if (list->flags & FW_LIST_LOCATION_OWNED) fw::Free(gsv, handle->heap, list->location);
    list->qualify = list->location = nullptr;
    list->flags &= static_cast<uint8_t>(~(FW_LIST_QUALIFY_OWNED | FW_LIST_LOCATION_OWNED));
  }
  return 0;
}

// Call it on the head of a chain only: the further records are freed as one block that starts at
// the head's next. The head itself belongs to the caller and is reset, not freed.
ZYN_API int FwListClear(Gsv* gsv, FwHandle* handle, FwList* list) {
  FwList* chain = list->next;
  // The buffers of the chained records must go before the block that holds the records, or the
  // pointers to them would be lost.
  for (FwList* c = list; c != nullptr; c = c->next) FwListRelease(gsv, handle, c);
  fw::Free(gsv, nullptr, chain);
  const int32_t kind = list->kind;
  const uint32_t qualifier = list->qualifier;
  *list = FwList{};
  list->kind = kind;
  list->qualifier = qualifier;
  // With entry -1 the cleared record cannot be read or written by accident: FwListRead returns at
  // once and FwListWrite fails.
  list->entry = -1;
  list->doc = FW_DOC_END;
  list->ordinal = -1;
  return 0;
}

// The caller sets the sizes first; a buffer is made only where the size is nonzero and the pointer
// null. If a later allocation fails, the earlier ones stay marked as owned and FwListRelease frees
// them.
ZYN_API int FwListAlloc(Gsv* gsv, FwHandle* handle, FwList* list) {
  if (list->data == nullptr && list->size != 0) {
    list->data = static_cast<uint8_t*>(fw::Alloc(gsv, handle->heap, list->size));
    if (list->data == nullptr) return FW_E_NO_MEMORY;
    list->flags |= FW_LIST_DATA_OWNED;
    list->cursor = 0;
  }
  if (!SideBuffers(list)) return 0;
  if (list->qualify == nullptr && list->qualify_size != 0) {
    list->qualify = static_cast<uint8_t*>(fw::Alloc(gsv, handle->heap, list->qualify_size));
    if (list->qualify == nullptr) return FW_E_NO_MEMORY;
    list->flags |= FW_LIST_QUALIFY_OWNED;
  }
  if (list->location == nullptr && list->location_size != 0) {
    list->location = static_cast<uint8_t*>(fw::Alloc(gsv, handle->heap, list->location_size));
    if (list->location == nullptr) return FW_E_NO_MEMORY;
    list->flags |= FW_LIST_LOCATION_OWNED;
  }
  return 0;
}

// Stores each record's own sizes and reports the largest of each sort, not the sum: data sizes of
// 100, 40 and 70 bytes give 100.
ZYN_API int FwListEntrySizes(Gsv* gsv, FwHandle* handle, FwList* chain, uint32_t* data,
                             uint32_t* qualify, uint32_t* location) {
  *data = *qualify = *location = 0;
  const FwSchema* s = handle->schema;
  for (FwList* c = chain; c != nullptr; c = c->next) {
    // A record without an entry is passed over, and whatever sizes it held before stay in it.
    if (c->entry < 0) continue;
    const int field = FwSchemaDataField(gsv, s, c->kind);
    // A kind without a data field counts as size 0, whereas a negative entry size ends the walk
    // with -2.
    const int32_t size = field >= 0 ? KDBF_entry_size(gsv, handle->database, field, c->entry) : 0;
    if (size < 0) return -2;
    c->size = static_cast<uint32_t>(size);
    *data = std::max(*data, c->size);
    for (int which = 0; which < 2; ++which) {
      if (!FwSchemaHasAux(gsv, s, c->kind, which)) continue;
      const int side = which == 0 ? s->location_field : s->qualify_field;
      const int32_t n = KDBF_entry_size(gsv, handle->database, side, c->entry);
      if (n < 0) return -2;
      if (which == 0) {
        c->location_size = static_cast<uint32_t>(n);
        *location = std::max(*location, c->location_size);
      } else {
        c->qualify_size = static_cast<uint32_t>(n);
        *qualify = std::max(*qualify, c->qualify_size);
      }
    }
  }
  return 0;
}

// A return of 0 does not mean that data is there: an empty, oversized or damaged list also returns
// 0 but is left not loaded. Callers have to look at FW_LIST_NOT_LOADED or at the data pointer.
ZYN_API int FwListRead(Gsv* gsv, FwHandle* handle, FwList* list, int want_qualify,
                       int want_location, uint32_t extra) {
  // A list already loaded, or once found empty or too large, is not read again, so repeated calls
  // cost nothing.
  if ((list->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) || list->data != nullptr ||
      list->entry < 0)
    return 0;
  const FwSchema* s = handle->schema;
  KdbHandle* db = handle->database;
  const int field = FwSchemaDataField(gsv, s, list->kind);
  if (field < 0) return -2;
  const uint32_t limit =
      list->kind == FW_KIND_ZONE ? handle->max_zone_bytes : handle->max_list_bytes;
  const int32_t size = KDBF_entry_size(gsv, db, field, list->entry);
  if (size < 0) return -2;
  // The stored encoding byte replaces the guess FwListOpen made from the schema, because it tells
  // how this very entry was written.
  if (!(list->encoding & FW_ENC_VECTOR) && s->encode_field >= 0) {
    int32_t encoding = 0;
    if (KDBF_read_integer(gsv, db, s->encode_field, list->entry, &encoding) != 0) return -2;
    list->encoding = static_cast<uint8_t>(encoding);
  }
  list->qualify_size = list->location_size = 0;
  // A limit of 0 means no limit. The size is checked before the allocation, so a withheld list
  // costs no memory.
  if (size == 0 || (limit != 0 && static_cast<uint32_t>(size) > limit)) {
    list->flags |= FW_LIST_NOT_LOADED;
    list->size = 0;
    return 0;
  }
  // The extra bytes lie behind the data as zeros and are not counted in size. The sum is made in
  // 64 bits so that it cannot wrap.
  list->data = static_cast<uint8_t*>(
      fw::Alloc(gsv, handle->heap, uint64_t{static_cast<uint32_t>(size)} + extra));
  if (list->data == nullptr) return -2;
  list->flags |= FW_LIST_DATA_OWNED;
  list->size = static_cast<uint32_t>(size);
  list->cursor = 0;
  if (KDBF_read_huge(gsv, db, field, list->entry, list->data, size) != 0) {
    FwListRelease(gsv, handle, list);
    list->size = 0;
    return -2;
  }
  int rc = 0;
  if (want_qualify && FwSchemaHasAux(gsv, s, list->kind, 1)) rc = ReadSide(gsv, handle, list, 1);
  // The location values are read only if the qualifier step succeeded and left the data in place;
  // after damage there is no list for them to belong to.
  if (rc == 0 && list->data != nullptr && want_location && FwSchemaHasAux(gsv, s, list->kind, 0))
    rc = ReadSide(gsv, handle, list, 0);
  // The damage was already reported and the buffers released, so the caller goes on with a list
  // that is not loaded.
  if (rc == 1) return 0;
  if (rc != 0) {
    FwListRelease(gsv, handle, list);
    list->size = list->qualify_size = list->location_size = 0;
    return -2;
  }
  return 0;
}

// Writes the encoding, the data, the side values and last the text, and stops at the first
// failure. Nothing is rolled back, so after -2 the entry may be partly written.
ZYN_API int FwListWrite(Gsv* gsv, FwHandle* handle, FwList* list, const char* text) {
  const FwSchema* s = handle->schema;
  KdbHandle* db = handle->database;
  if (list->entry < 0) return -2;
  if (s->encode_field >= 0 &&
      KDBF_write_integer(gsv, db, s->encode_field, list->entry, list->encoding) != 0)
    return -2;
  const int field = FwSchemaDataField(gsv, s, list->kind);
  if (field < 0) return -2;
  // A list without data, such as one too large to keep, still gets its entry, written empty.
  const bool with_data = list->data != nullptr;
  if (with_data) {
    if (KDBF_write_huge(gsv, db, field, list->entry, list->data,
                        static_cast<int32_t>(list->size)) != 0)
      return -2;
  } else if (KDBF_write_entry(gsv, db, field, list->entry, nullptr, 0) != 0) {
    return -2;
  }
  if (WriteSide(gsv, handle, list, 1, with_data) != 0 ||
      WriteSide(gsv, handle, list, 0, with_data) != 0)
    return -2;
  // A null text leaves the stored text as it is, which suits rewriting the data of an existing
  // entry.
  if (text == nullptr) return 0;
  int index = fw::kNoField;
  const int text_field = FwSchemaListFields(gsv, s, list->kind, &index);
  if (text_field < 0) return -2;
  // Level 2 puts the kind's mark character before the text: "cat" is written as the mark, three
  // letters and the NUL, 5 bytes. Packed entries and other levels store the text alone.
  if (s->level == 2 && list->kind != FW_KIND_PACKED) {
    char marked[258];
    marked[0] = static_cast<char>(WordKindToMark(list->kind));
    STR_0ncpy(gsv, marked + 1, text, 256);
    return KDBF_write_entry(gsv, db, text_field, list->entry, marked,
                            static_cast<int32_t>(strlen(marked) + 1)) == 0
               ? 0
               : -2;
  }
  return KDBF_write_string(gsv, db, text_field, list->entry, text) == 0 ? 0 : -2;
}

// A null list and kinds not named in the switch get the word kind's text. The buffer is returned
// so that the call can stand inside a message's arguments.
ZYN_API char* FwListKindText(Gsv* gsv, const FwList* list, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return buffer;
  int code = FW_E_KIND_WORD;
  switch (list != nullptr ? list->kind : FW_KIND_WORD) {
    case FW_KIND_ZONE:
      code = FW_E_KIND_ZONE;
      break;
    case FW_KIND_ATTR:
      code = FW_E_KIND_ATTR;
      break;
    case FW_KIND_NUMBER:
      code = FW_E_KIND_NUMBER;
      break;
    default:
      break;
  }
  char text[MSG_TEXT_SIZE];
  MSG_text_buf(gsv, code, text);
  STR_0ncpy(gsv, buffer, text, size);
  return buffer;
}

}  // extern "C"
