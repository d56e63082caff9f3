// Object arrays: growable arrays of handles held by sessions, searches and the core. Counts are
// 16-bit, so every size is computed in full width and an array never passes ZYN_OBJ_ARRAY_MAX
// (n + 4 slots must still fit the capacity word).
#include <cstring>

#include <zyn/frame.h>
#include <zyn/heap.h>

#include "api/frame/frame_lib.h"

namespace {

// Spare slots added whenever an array gets new storage, so that a few appends need no further
// allocation.
constexpr int kGrowth = 4;

bool OfType(const void* entry, uint32_t type) {
  return FrameLive(entry, FrameKind::kObject) &&
         static_cast<const ZynObjHeader*>(entry)->type == type;
}

// Puts the precise reason into the core's stored error, while the caller gets only ZYN_E_FAILED.
int Refuse(Gsv* gsv, int status) {
  zynErrorSet(gsv, status);
  return ZYN_E_FAILED;
}

}  // namespace

extern "C" {

ZYN_API int zynObjArraySet(Gsv* gsv, HEAP* heap, uint32_t type, ZynObjArray* array, int n,
                           void* const* source) {
  if (array == nullptr || n < 0 || n > ZYN_OBJ_ARRAY_MAX) return Refuse(gsv, ZYN_E_VALUE);
  // All handles are checked before the array is touched, so a bad one leaves the old contents in
  // place. Type 0 skips the check.
  if (type != 0 && source != nullptr) {
    for (int i = 0; i < n; ++i)
      if (!OfType(source[i], type)) return Refuse(gsv, ZYN_E_HANDLE);
  }
  // The old contents are to be replaced, so they are freed, not copied over. Setting 10 entries in
  // an array of capacity 4 allocates 14 slots. If that allocation fails, the array is left empty.
  if (n > array->capacity) {
    zynObjArrayFree(gsv, heap, array);
    const uint32_t slots = static_cast<uint32_t>(n) + kGrowth;
    auto* entries = static_cast<void**>(
        HEAP_alloc_huge(gsv, heap, slots * static_cast<uint32_t>(sizeof(void*)), ZYN_HEAP_TAG));
    if (entries == nullptr) return Refuse(gsv, ZYN_E_MEMORY);
    memset(entries, 0, slots * sizeof(void*));
    array->entries = entries;
    array->capacity = static_cast<uint16_t>(slots);
  }
  // With a null source only the count is set, and the caller fills the slots itself, as
  // zynObjArrayEnsure does.
  if (source != nullptr && n > 0)
    memcpy(array->entries, source, static_cast<size_t>(n) * sizeof(void*));
  array->count = static_cast<uint16_t>(n);
  return 0;
}

// Releases the slots only. The objects they point to and the ZynObjArray record itself are left
// alone.
ZYN_API void zynObjArrayFree(Gsv* gsv, HEAP* heap, ZynObjArray* array) {
  if (array == nullptr) return;
  if (array->entries != nullptr) HEAP_free_huge(gsv, heap, array->entries);
  array->entries = nullptr;
  array->capacity = 0;
  array->count = 0;
}

ZYN_API int zynObjArrayEnsure(Gsv* gsv, HEAP* heap, void* list, size_t link_offset,
                              ZynObjArray* array) {
  if (array == nullptr) return Refuse(gsv, ZYN_E_VALUE);
  // Reads the link at a byte offset, so one function serves lists whose objects keep their link in
  // different places.
  auto next = [link_offset](void* object) {
    void* link;
    memcpy(&link, static_cast<char*>(object) + link_offset, sizeof link);
    return link;
  };
  int n = 0;
  for (void* p = list; p != nullptr; p = next(p)) {
    if (++n > ZYN_OBJ_ARRAY_MAX) return Refuse(gsv, ZYN_E_VALUE);  // also ends a looped list
  }
  // The list is counted first and stored in a second pass, so it must not change in between.
  if (zynObjArraySet(gsv, heap, 0, array, n, nullptr) < 0) return ZYN_E_FAILED;
  int i = 0;
  for (void* p = list; p != nullptr; p = next(p)) array->entries[i++] = p;
  return 0;
}

ZYN_API int zynObjArrayAppend(Gsv* gsv, HEAP* heap, ZynObjArray* array, void* value) {
  // Stopping at the maximum count also keeps the enlarged capacity within 16 bits.
  if (array == nullptr || array->count >= ZYN_OBJ_ARRAY_MAX) return Refuse(gsv, ZYN_E_VALUE);
  if (array->count >= array->capacity) {
    const uint32_t slots = static_cast<uint32_t>(array->capacity) + kGrowth;
    // The result is held apart until it is known to be good, so a failed reallocation leaves the
    // array usable as it was.
    void* grown =
        array->entries == nullptr
            ? HEAP_alloc_huge(gsv, heap, slots * sizeof(void*), ZYN_HEAP_TAG)
            : HEAP_realloc_huge(gsv, heap, array->entries, slots * sizeof(void*), ZYN_HEAP_TAG);
    if (grown == nullptr) return Refuse(gsv, ZYN_E_MEMORY);
    array->entries = static_cast<void**>(grown);
    array->capacity = static_cast<uint16_t>(slots);
  }
  array->entries[array->count++] = value;
  return 0;
}

ZYN_API int zynObjArrayRemove(ZynObjArray* array, void* value) {
  if (array == nullptr) return 1;
  for (int i = 0; i < array->count; ++i) {
    if (array->entries[i] != value) continue;
    // Closes the gap and keeps the order: removing B from A, B, C, D moves two pointers. Only the
    // first match is removed.
    memmove(&array->entries[i], &array->entries[i + 1],
            static_cast<size_t>(array->count - i - 1) * sizeof(void*));
    --array->count;
    return 0;
  }
  return 1;
}

}  // extern "C"
