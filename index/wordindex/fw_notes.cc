// The notes test: the qualifier test of mode FW_QUALIFY_NOTES, which keeps an instance when it
// lies in the notes field its term asks for. Each document of the partition's document database
// carries a notes map in _notes_fieldpara:
//   0  u16 number of pairs
//   2  u16 position format: 2 packed positions, else word numbers
//   4  u8  shift, u8 pad
//   6  pairs {u16 start, u16 field number}, ascending starts; pair i covers the values from
//      start << shift up to the next pair's start.
// The map is read within its entry's size; a map shorter than its count says ends there.
#include <algorithm>
#include <cstring>

#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/mem.h>
#include "index/wordindex/fw_internal.h"

struct FwNotes {
  KdbHandle* documents;
  int field;
  int64_t cached;  // the document whose map the buffer holds, -1 for none
  bool valid;
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t size;
};

namespace {

constexpr uint32_t kHeader = 6;

FwNotes* State(Gsv* gsv, FwHandle* h) {
  if (h->notes != nullptr) return h->notes;
  auto* n = static_cast<FwNotes*>(fw::Alloc(gsv, h->heap, sizeof(FwNotes)));
  if (n == nullptr) return nullptr;
  memset(static_cast<void*>(n), 0, sizeof *n);
  n->documents = h->partition != nullptr ? h->partition->documents : nullptr;
  n->field = fw::FieldId(gsv, n->documents, "_notes_fieldpara");
  n->cached = -1;
  h->notes = n;
  return n;
}

// Reads the map of a document into the buffer; false when it is empty or cannot be read.
bool Load(Gsv* gsv, FwHandle* h, FwNotes* n, int32_t doc) {
  n->cached = doc;
  n->valid = false;
  if (n->field < 0 || doc < 0 || doc >= KDBF_num_entries(gsv, n->documents, n->field)) return false;
  const int32_t size = KDBF_entry_size(gsv, n->documents, n->field, doc);
  if (size < static_cast<int32_t>(kHeader)) return false;
  if (static_cast<uint32_t>(size) > n->capacity) {
    void* grown = n->buffer == nullptr
                      ? fw::Alloc(gsv, h->heap, static_cast<uint32_t>(size))
                      : fw::Realloc(gsv, h->heap, n->buffer, static_cast<uint32_t>(size));
    if (grown == nullptr) return false;
    n->buffer = static_cast<uint8_t*>(grown);
    n->capacity = static_cast<uint32_t>(size);
  }
  if (KDBF_read_huge(gsv, n->documents, n->field, doc, n->buffer, size) != 0) return false;
  n->size = static_cast<uint32_t>(size);
  n->valid = true;
  return true;
}

}  // namespace

extern "C" {

ZYN_API int FwNotesTest(Gsv* gsv, FwHandle* handle, const FwQualifyRec* record) {
  if (handle == nullptr || record == nullptr) return 0;
  FwNotes* n = State(gsv, handle);
  if (n == nullptr) return 0;
  const int64_t doc = int64_t{record->document} - handle->first_doc;
  if (doc != n->cached &&
      !Load(gsv, handle, n, doc < 0 || doc > INT32_MAX ? -1 : static_cast<int32_t>(doc)))
    return 0;
  if (!n->valid) return 0;
  const uint8_t* m = n->buffer;
  const uint32_t pairs = std::min<uint32_t>(MEM_shortp(m), (n->size - kHeader) / 4);
  const uint32_t format = MEM_shortp(m + 2);
  const uint32_t shift = m[4];
  if (shift > 31) return 0;  // a damaged map
  const uint32_t value = format == 2 ? uint32_t{record->paragraph} << 16 |
                                           uint32_t{record->sentence} << 8 | record->word
                                     : (record->word_number & 0xFFFFu);
  uint32_t field = 0;
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint64_t start = uint64_t{MEM_shortp(m + kHeader + 4 * i)} << shift;
    if (start > value) break;
    field = MEM_shortp(m + kHeader + 4 * i + 2);
  }
  return field + 1 == record->qualifier ? FW_QUALIFY_ACCEPT : 0;
}

ZYN_API int FwNotesClose(Gsv* gsv, FwHandle* handle) {
  if (handle == nullptr || handle->notes == nullptr) return 0;
  fw::Free(gsv, handle->heap, handle->notes->buffer);
  fw::Free(gsv, handle->heap, handle->notes);
  handle->notes = nullptr;
  return 0;
}

}  // extern "C"
