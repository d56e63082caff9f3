// ARRSP: a sparse array over a top table, middle tables and pages.

#include <zyn/arrsp.h>

#include <cstring>

#include <zyn/heap.h>
#include <zyn/mem.h>
#include <zyn/msg.h>

// Stores fixed-size elements by 32-bit index and takes memory for pages only where something is
// written. An index splits into three bit fields: the high bits pick a middle table, the next ones
// a page, the low ones an element in that page. ARRSP_alloc fixes the shifts and masks, ARRSP_set
// creates tables and pages on first use, and ARRSP_get takes a null entry at either level as
// unset. Pages stay until ARRSP_free.
struct ARRSP {
  void*** top;     // top table of middle tables of pages
  uint32_t count;  // highest index set + 1
  uint32_t element_size;
  uint32_t per_page;
  uint32_t per_middle;
  uint32_t top_entries;
  uint32_t top_shift;
  uint32_t middle_mask;
  uint32_t middle_shift;
  uint32_t page_mask;
};

namespace {

constexpr uint32_t kArrspColour = 31;
constexpr uint32_t kMemLabel = 3;

uint32_t Log2(uint64_t v) {
  uint32_t n = 0;
  while ((uint64_t{1} << n) < v) ++n;
  return n;
}

// Computed in 64 bits because the directory can reach 2^32 elements, which a 32-bit product would
// turn into 0.
uint64_t Capacity(const ARRSP* a) {
  return uint64_t{a->per_page} * a->per_middle * a->top_entries;
}

uint32_t PageBytes(const ARRSP* a) {
  return a->per_page * a->element_size;
}

// The page of index, or null.
uint8_t* PageOf(const ARRSP* a, uint32_t index) {
  if (index >= Capacity(a)) return nullptr;
  void** middle = a->top[index >> a->top_shift];
  if (middle == nullptr) return nullptr;
  return static_cast<uint8_t*>(middle[(index & a->middle_mask) >> a->middle_shift]);
}

}  // namespace

extern "C" {

int ARRSP_alloc(Gsv* gsv, ARRSP** out, uint32_t most, uint32_t element_size) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (element_size == 0) return -2;
  if (most == 0) most = ARRSP_DEFAULT_MOST;
  // Neither count nor the directory's entries are set below, so an empty array depends on the heap
  // handing out zeroed blocks.
  auto* a = static_cast<ARRSP*>(HEAP_alloc(gsv, nullptr, sizeof(ARRSP), kArrspColour));
  if (a == nullptr) return -2;
  a->element_size = element_size;
  // Elements of 12 bytes get 32 per page: 16 would make only 192 bytes, 32 make 384.
  a->per_page = 8;
  while (uint64_t{a->per_page} * element_size < 256) a->per_page *= 2;
  a->per_middle = 32;
  a->top_entries = 16;
  // Grow the directory until the capacity exceeds most: the top and middle tables are doubled
  // in turn, pages keep their size, so that a page stays near 256 bytes whatever the capacity
  // (most 0 with 4-byte elements: 64 per page, 512 x 512 tables).
  for (int turn = 0; Capacity(a) <= most; turn ^= 1) {
    if (turn == 0)
      a->top_entries *= 2;
    else
      a->per_middle *= 2;
  }
  // PageBytes multiplies in 32 bits; this limit keeps its product exact.
  if (uint64_t{a->per_page} * element_size > 0x7FFFFFFFu) {
    HEAP_free(gsv, nullptr, a);
    return -2;
  }
  // Table sizes are powers of two, so shifts and masks replace division. With most 100000 and
  // 4-byte elements, 32 top entries, 64 pages per middle table and 64 elements per page result;
  // index 70000 is then top entry 17, page 5, element 48.
  a->page_mask = a->per_page - 1;
  a->middle_shift = Log2(a->per_page);
  a->middle_mask = (a->per_middle - 1) << a->middle_shift;
  a->top_shift = a->middle_shift + Log2(a->per_middle);
  a->top = static_cast<void***>(
      HEAP_alloc_huge(gsv, nullptr, a->top_entries * sizeof(void*), kArrspColour));
  if (a->top == nullptr) {
    HEAP_free(gsv, nullptr, a);
    return -2;
  }
  *out = a;
  return 0;
}

int ARRSP_set(Gsv* gsv, ARRSP* array, uint32_t index, const void* element) {
  if (array == nullptr || element == nullptr || index >= Capacity(array)) return -2;
  void**& middle = array->top[index >> array->top_shift];
  if (middle == nullptr) {
    middle = static_cast<void**>(
        HEAP_alloc_huge(gsv, nullptr, array->per_middle * sizeof(void*), kArrspColour));
    if (middle == nullptr) return MSG_message(gsv, MCLASS_ERROR, ARRSP_E_NOMEM);
  }
  void*& page = middle[(index & array->middle_mask) >> array->middle_shift];
  if (page == nullptr) {
    // Zeroed so that the page's other elements read as zeros. If this fails, the new middle table
    // stays linked for a later set or for ARRSP_free.
    page = MEM_alloc(gsv, PageBytes(array), MEM_ZERO | kMemLabel);
    if (page == nullptr) return MSG_message(gsv, MCLASS_ERROR, ARRSP_E_NOMEM);
  }
  std::memcpy(static_cast<uint8_t*>(page) + (index & array->page_mask) * array->element_size,
              element, array->element_size);
  if (index >= array->count) array->count = index + 1;
  return 0;
}

// A result of 0 means that the page exists, not that this element was set: an unset neighbour of a
// set one also gives 0, with zeros in out.
int ARRSP_get(Gsv*, const ARRSP* array, uint32_t index, void* out) {
  if (array == nullptr) return -2;
  const uint8_t* page = PageOf(array, index);
  if (page == nullptr) {
    // Callers that read the element anyway see zeros.
    if (out != nullptr) std::memset(out, 0, array->element_size);
    return -2;
  }
  if (out != nullptr)
    std::memcpy(out, page + (index & array->page_mask) * array->element_size, array->element_size);
  return 0;
}

uint32_t ARRSP_maxelem(Gsv*, const ARRSP* array) {
  return array != nullptr ? array->count : 0;
}

int ARRSP_free(Gsv* gsv, ARRSP* array) {
  if (array == nullptr) return 0;
  for (uint32_t t = 0; t < array->top_entries; ++t) {
    void** middle = array->top[t];
    if (middle == nullptr) continue;
    for (uint32_t m = 0; m < array->per_middle; ++m)
      if (middle[m] != nullptr) MEM_free(gsv, middle[m], PageBytes(array));
    HEAP_free_huge(gsv, nullptr, middle);
  }
  HEAP_free_huge(gsv, nullptr, array->top);
  HEAP_free(gsv, nullptr, array);
  return 0;
}

}  // extern "C"
