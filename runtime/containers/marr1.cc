// MARR1 paged arrays and the MEMDX sorted index kept in them.

#include <zyn/marr1.h>

#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/mem.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"

// Stores fixed-size elements in equal pages behind a table of page pointers, and builds an index
// of 32-bit record numbers, ordered by a caller's compare function, on top. Resize is where an
// array gains or loses pages; it keeps count, npages and the table in step and makes added
// elements read as zero. Insert and remove shift the tail with MARR1_move and adjust the size
// around it. The MEMDX functions need 4-byte elements: a binary search finds a key's place, and
// reindexing inserts or removes the record number there.
struct MARR1 {
  uint32_t element_size;
  uint32_t per_page;  // MARR1_PAGE_BYTES / element_size
  uint32_t npages;
  uint32_t count;
  uint8_t** pages;  // huge block of npages page pointers
};

namespace {

constexpr uint32_t kMarrColour = 32768;
constexpr uint32_t kMemLabel = 3;

// Does no range check, so the index must lie within the pages held. Elements do not straddle
// pages: the remainder of a page too short for a whole element is left unused.
uint8_t* At(const MARR1* a, uint32_t index) {
  uint8_t* page = a->pages[index / a->per_page];
  return page != nullptr ? page + (index % a->per_page) * a->element_size : nullptr;
}

// Makes the page table hold pages for count elements (pages added zero-filled, or freed).
bool Resize(Gsv* gsv, MARR1* a, uint32_t count) {
  // Rounds up to whole pages. The sum is done in 64 bits because a count near the 32-bit limit
  // would wrap: with 256 elements a page, 257 needs 2 pages.
  const uint32_t need = static_cast<uint32_t>((uint64_t{count} + a->per_page - 1) / a->per_page);
  // Keeps the byte size of the table within the 32-bit size computed for the allocation below.
  if (uint64_t{need} * sizeof(uint8_t*) > 0xFFFFFFF0u) return false;
  if (need > a->npages) {
    // The larger table is built on the side, and the array is changed only once each new page is
    // there, so a failed growth leaves it as it was.
    auto** table = static_cast<uint8_t**>(
        HEAP_alloc_huge(gsv, nullptr, need * static_cast<uint32_t>(sizeof(uint8_t*)), kMarrColour));
    if (table == nullptr) return false;
    if (a->npages > 0) std::memcpy(table, a->pages, a->npages * sizeof(uint8_t*));
    for (uint32_t p = a->npages; p < need; ++p) {
      table[p] = static_cast<uint8_t*>(MEM_alloc(gsv, MARR1_PAGE_BYTES, MEM_ZERO | kMemLabel));
      if (table[p] == nullptr) {
        // Only the pages added in this call are freed; those before npages still belong to the
        // array.
        for (uint32_t q = a->npages; q < p; ++q) MEM_free(gsv, table[q], MARR1_PAGE_BYTES);
        HEAP_free_huge(gsv, nullptr, table);
        return false;
      }
    }
    if (a->pages != nullptr) HEAP_free_huge(gsv, nullptr, a->pages);
    a->pages = table;
    a->npages = need;
  } else {
    // Also taken when the page count stays the same. The table block is kept at its old size, and
    // npages alone says how many entries count.
    for (uint32_t p = need; p < a->npages; ++p) {
      MEM_free(gsv, a->pages[p], MARR1_PAGE_BYTES);
      a->pages[p] = nullptr;
    }
    a->npages = need;
    // Clear the dropped tail of the last page, so that growing again reads zeros.
    for (uint32_t i = count; i < a->count && i < need * a->per_page; ++i) {
      uint8_t* e = At(a, i);
      if (e != nullptr) std::memset(e, 0, a->element_size);
    }
  }
  a->count = count;
  return true;
}

void FreePages(Gsv* gsv, MARR1* a) {
  for (uint32_t p = 0; p < a->npages; ++p)
    if (a->pages[p] != nullptr) MEM_free(gsv, a->pages[p], MARR1_PAGE_BYTES);
  if (a->pages != nullptr) HEAP_free_huge(gsv, nullptr, a->pages);
  // The fields are reset so that Resize can build the array up again, as MARR1_copy does.
  a->pages = nullptr;
  a->npages = 0;
  a->count = 0;
}

}  // namespace

extern "C" {

int MARR1_alloc(Gsv* gsv, MARR1** out, uint32_t count, uint32_t element_size) {
  if (out == nullptr) return -2;
  *out = nullptr;
  // The limits also prevent a division by zero when per_page is computed.
  if (element_size < 1 || element_size > MARR1_MAX_ELEMENT) return -2;
  auto* a = static_cast<MARR1*>(HEAP_alloc(gsv, nullptr, sizeof(MARR1), kMarrColour));
  if (a == nullptr) return -2;
  a->element_size = element_size;
  a->per_page = MARR1_PAGE_BYTES / element_size;
  if (!Resize(gsv, a, count)) {
    HEAP_free(gsv, nullptr, a);
    return -2;
  }
  *out = a;
  return 0;
}

int MARR1_realloc(Gsv* gsv, MARR1* array, uint32_t count) {
  if (array == nullptr) return -2;
  return Resize(gsv, array, count) ? 0 : -2;
}

uint32_t MARR1_size(Gsv*, const MARR1* array) {
  return array != nullptr ? array->count : 0;
}

int MARR1_free(Gsv* gsv, MARR1* array) {
  if (array == nullptr) return 0;
  FreePages(gsv, array);
  HEAP_free(gsv, nullptr, array);
  return 0;
}

int MARR1_get(Gsv*, const MARR1* array, uint32_t index, void* element) {
  if (array == nullptr || element == nullptr || index >= array->count) return -2;
  std::memcpy(element, At(array, index), array->element_size);
  // Success returns the element size, not 0 as in MARR1_set.
  return static_cast<int>(array->element_size);
}

int MARR1_set(Gsv*, MARR1* array, uint32_t index, const void* element) {
  if (array == nullptr || element == nullptr || index >= array->count) return -2;
  std::memcpy(At(array, index), element, array->element_size);
  return 0;
}

uint32_t MARR1_get_long(Gsv*, const MARR1* array, uint32_t index) {
  // The result 0 stands for a wrong element size or index as well as for a stored 0; MARR1_size
  // tells them apart beforehand.
  if (array == nullptr || array->element_size != 4 || index >= array->count) return 0;
  uint32_t v;
  // The shift and mask stand for division by per_page and rely on a page holding exactly 256
  // four-byte elements, so they must change along with MARR1_PAGE_BYTES.
  std::memcpy(&v, array->pages[index >> 8] + (index & 255) * 4, 4);
  return v;
}

int MARR1_set_long(Gsv*, MARR1* array, uint32_t index, uint32_t value) {
  if (array == nullptr || array->element_size != 4 || index >= array->count) return -2;
  std::memcpy(array->pages[index >> 8] + (index & 255) * 4, &value, 4);
  return 0;
}

int MARR1_copy(Gsv* gsv, MARR1* destination, const MARR1* source) {
  if (destination == nullptr || source == nullptr) return -2;
  // Without this test, copying an array onto itself would free the pages about to be read.
  if (destination == source) return 0;
  // The old contents go first, so if Resize then fails the destination is left empty, with the
  // element size of the source.
  FreePages(gsv, destination);
  destination->element_size = source->element_size;
  destination->per_page = source->per_page;
  if (!Resize(gsv, destination, source->count)) return -2;
  for (uint32_t p = 0; p < source->npages; ++p)
    if (source->pages[p] != nullptr)
      std::memcpy(destination->pages[p], source->pages[p], MARR1_PAGE_BYTES);
  return 0;
}

int MARR1_move(Gsv* gsv, MARR1* array, int32_t from, int32_t to, int32_t n) {
  if (array == nullptr) return -2;
  if (from == to || n < 1) return 0;
  // The whole source range must exist, and the sum is widened to 64 bits so that it cannot
  // overflow. The target may reach past the end.
  if (array->element_size > MARR1_MAX_MOVE_ELEMENT || from < 0 || to < 0 ||
      int64_t{from} + n > array->count)
    return -2;
  const uint32_t end = static_cast<uint32_t>(to) + static_cast<uint32_t>(n);
  // Only an upward move can pass the end, and it grows the array first; a downward move never
  // shrinks it.
  if (to > from && end > array->count && !Resize(gsv, array, end)) return -2;
  const uint32_t size = array->element_size;
  if (gsv != nullptr && gsv->yield != nullptr) {
    // With the application's yield callback, it is asked after each element, and may stop the
    // move there.
    uint8_t buffer[MARR1_MAX_MOVE_ELEMENT];
    for (int32_t k = 0; k < n; ++k) {
      // Walks from the front when moving down and from the back when moving up, so that
      // overlapping elements are read before they are overwritten.
      const int32_t i = to < from ? k : n - 1 - k;
      std::memcpy(buffer, At(array, static_cast<uint32_t>(from + i)), size);
      std::memcpy(At(array, static_cast<uint32_t>(to + i)), buffer, size);
      // A nonzero answer ends the move with -2, and the elements moved so far stay moved.
      if (UTL_yield(gsv, MARR1_YIELD_KIND) != 0) return -2;
    }
    return 0;
  }
  // Without one, runs that lie within one page at both ends move with one memmove each, in the
  // order that never overwrites elements still to be read: from the front when moving down,
  // from the back when moving up. The result is the same as element by element.
  const uint32_t per = array->per_page;
  uint32_t left = static_cast<uint32_t>(n);
  while (left > 0) {
    uint32_t src, dst, run;
    if (to < from) {
      src = static_cast<uint32_t>(from) + (static_cast<uint32_t>(n) - left);
      dst = static_cast<uint32_t>(to) + (static_cast<uint32_t>(n) - left);
      run = std::min({left, per - src % per, per - dst % per});
    } else {
      const uint32_t src_end = static_cast<uint32_t>(from) + left;
      const uint32_t dst_end = static_cast<uint32_t>(to) + left;
      // Counts back from the last element of both ranges to the start of its page. Moving 300
      // elements from 0 to 1 at 256 a page takes runs of 44 (256 to 257), 1 (255 to 256) and 255
      // (0 to 1).
      run = std::min({left, (src_end - 1) % per + 1, (dst_end - 1) % per + 1});
      src = src_end - run;
      dst = dst_end - run;
    }
    // The two ranges of a run may overlap, which memmove allows and memcpy does not.
    std::memmove(At(array, dst), At(array, src), size_t{run} * size);
    left -= run;
  }
  return 0;
}

int MARR1_insert(Gsv* gsv, MARR1* array, uint32_t index, const void* element) {
  // The bound on count keeps the positions passed to MARR1_move within int32_t.
  if (array == nullptr || element == nullptr || index > array->count ||
      array->element_size > MARR1_MAX_MOVE_ELEMENT || array->count >= 0x7FFFFFFFu)
    return -2;
  const uint32_t old = array->count;
  // An append needs its own Resize, because MARR1_move returns at once for 0 elements and would
  // not grow the array. In the other case the move itself grows it by one.
  if (index == old) {
    if (!Resize(gsv, array, old + 1)) return -2;
  } else if (MARR1_move(gsv, array, static_cast<int32_t>(index), static_cast<int32_t>(index + 1),
                        static_cast<int32_t>(old - index)) != 0) {
    return -2;
  }
  return MARR1_set(gsv, array, index, element);
}

int MARR1_remove(Gsv* gsv, MARR1* array, uint32_t index) {
  if (array == nullptr || index >= array->count || array->element_size > MARR1_MAX_MOVE_ELEMENT)
    return -2;
  // Closes the gap by moving the tail down one place; for the last element there is nothing to
  // move. Resize then drops the leftover copy at the end.
  if (MARR1_move(gsv, array, static_cast<int32_t>(index + 1), static_cast<int32_t>(index),
                 static_cast<int32_t>(array->count - index - 1)) != 0)
    return -2;
  return Resize(gsv, array, array->count - 1) ? 0 : -2;
}

// Returns 0 for an exact match and 1 for none, when position and record describe the last entry
// before the key, or -1 if there is none. The array must already be in the order of compare, which
// is negative when the key comes before the record.
int MEMDX_find(Gsv* gsv, MARR1* array, MemdxCompareFn compare, uintptr_t context, uintptr_t key,
               int32_t* position, int32_t* record) {
  if (array == nullptr || compare == nullptr || array->element_size != 4) return -2;
  // Leaves position and record unwritten, so callers set them to -1 beforehand.
  if (array->count == 0) return 1;
  uint32_t low = 0, high = array->count;
  int32_t before = -1;  // greatest position whose record comes before the key
  while (high > low) {
    const uint32_t mid = (low + high) / 2;
    const auto rec = static_cast<int32_t>(MARR1_get_long(gsv, array, mid));
    const int c = compare(gsv, array, context, key, rec);
    if (c < 0) {
      high = mid;
      continue;
    }
    if (c == 0) {
      if (position != nullptr) *position = static_cast<int32_t>(mid);
      if (record != nullptr) *record = rec;
      return 0;
    }
    before = static_cast<int32_t>(mid);
    // low moves to mid, not past it, so a range of one element would repeat for ever without this
    // stop. With four entries and a key between positions 1 and 2, mid runs 2, 1, 1 and the result
    // is position 1.
    if (mid == low) break;
    low = mid;
  }
  if (position != nullptr) *position = before;
  if (record != nullptr)
    *record = before < 0
                  ? -1
                  : static_cast<int32_t>(MARR1_get_long(gsv, array, static_cast<uint32_t>(before)));
  return 1;
}

// Looks for the record number itself, from the back, without relying on the order. If it occurs
// twice, the higher position is found.
int MEMDX_search(Gsv* gsv, const MARR1* array, int32_t record, int32_t* position) {
  if (array == nullptr || array->element_size != 4) return -2;
  for (uint32_t i = array->count; i > 0; --i) {
    if (static_cast<int32_t>(MARR1_get_long(gsv, array, i - 1)) == record) {
      if (position != nullptr) *position = static_cast<int32_t>(i - 1);
      return 0;
    }
  }
  return 1;
}

int MEMDX_mapindex(Gsv* gsv, MARR1* array, MemdxCompareFn compare, uintptr_t context, int mode,
                   uintptr_t key, int32_t* out) {
  int32_t position, record;
  int rc;
  // Modes 0 and 2 look up a key and give its position or its record, modes 1 and 3 take a record
  // number or a position in key and give the other.
  switch (mode) {
    case 0:
    case 2:
      position = record = -1;
      rc = MEMDX_find(gsv, array, compare, context, key, &position, &record);
      // Without an exact match (rc 1) the entry before the key is still delivered; for an empty
      // array out stays untouched.
      if (out != nullptr && rc >= 0 && array->count > 0) *out = mode == 0 ? position : record;
      return rc;
    case 1:
      rc = MEMDX_search(gsv, array, static_cast<int32_t>(key), &position);
      if (out != nullptr && rc == 0) *out = position;
      return rc;
    case 3:
      if (array == nullptr || array->element_size != 4 || key >= array->count) return -2;
      if (out != nullptr)
        *out = static_cast<int32_t>(MARR1_get_long(gsv, array, static_cast<uint32_t>(key)));
      return 0;
    default:
      return -2;
  }
}

int MEMDX_reindex(Gsv* gsv, MARR1* array, MemdxCompareFn compare, uintptr_t context, int32_t record,
                  uintptr_t key, int operation) {
  if (array == nullptr || array->element_size != 4) return -2;
  const uint32_t value = static_cast<uint32_t>(record);
  auto insert = [&]() {
    int32_t position = -1, found = -1;
    if (MEMDX_find(gsv, array, compare, context, key, &position, &found) < 0) return -2;
    // Goes right after the match or the last smaller entry. Position -1, for an empty array or a
    // key before all entries, becomes index 0.
    return MARR1_insert(gsv, array, static_cast<uint32_t>(position + 1), &value);
  };
  switch (operation) {
    case 1:
      return insert();
    case 0:
    case 2: {
      if (array->count == 0) return -2;
      // A single entry cannot be out of order, so moving it is skipped, without checking that it
      // is the given record.
      if (operation == 2 && array->count < 2) return 0;
      int32_t position;
      // The entry is found by its record number, so removal works even if the key has changed
      // since it was indexed. Operation 2 then inserts it again at the place of the new key.
      if (MEMDX_search(gsv, array, record, &position) != 0) return -2;
      if (MARR1_remove(gsv, array, static_cast<uint32_t>(position)) != 0) return -2;
      return operation == 2 ? insert() : 0;
    }
    default:
      return -2;
  }
}

}  // extern "C"
