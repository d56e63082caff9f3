// Work lists: documents by key or by name with a value and flags each, an index of the entries
// with a value sorted by value, and the marking of duplicate names. A list lives on the caller's
// heap or on a heap of its own, which goes with it in one step. A failing call leaves the list as
// it was (a fill leaves it empty).
#include <cstring>

#include <zyn/doclists.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/sort.h>
#include "runtime/locale/loc_lib.h"

namespace {

// The first size of an entry array grown by DocPrepWorkAdd, which then doubles it: 256, 512, 1024.
constexpr uint32_t kFirstCapacity = 256;

// Reports the shortage and returns -2, so callers can return its result directly.
int NoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
  return -2;
}

// A null name is copied as an empty string, so a null result always means that memory ran out.
char* CopyName(DocPrepWork* w, uintptr_t key) {
  const char* name = reinterpret_cast<const char*>(key);
  return HEAP_strcpy_big(w->session, w->heap, name != nullptr ? name : "", HEAP_NO_COLOR);
}

// Only entries flagged DOC_PREP_NAME own their key; in others it is the caller's number and must
// not be freed. Clearing the key keeps a second call from freeing it again.
void FreeName(DocPrepWork* w, DocPrepEntry& e) {
  if ((e.flags & DOC_PREP_NAME) && e.key != 0)
    HEAP_free_huge(w->session, w->heap, reinterpret_cast<void*>(e.key));
  e.key = 0;
}

// The index holds pointers into the entry array, so it can't outlive that array. Clearing the
// count and flag with it leaves the list plainly unindexed.
void DropIndex(DocPrepWork* w) {
  if (w->index != nullptr) HEAP_free_huge(w->session, w->heap, w->index);
  w->index = nullptr;
  w->index_count = 0;
  w->flags = static_cast<uint16_t>(w->flags & ~DOC_PREP_INDEXED);
}

// Gives every entry back (names first) and frees the entry array.
void DropEntries(DocPrepWork* w) {
  for (uint32_t i = 0; i < w->count; ++i) FreeName(w, w->entries[i]);
  if (w->entries != nullptr) HEAP_free_huge(w->session, w->heap, w->entries);
  w->entries = nullptr;
  w->count = w->capacity = 0;
}

// The sorted items are pointers to entries, hence the double indirection. Values are compared and
// not subtracted, since a uint32_t difference can wrap: 1 - 3000000000 would come out positive.
int ByValue(Gsv*, const void* a, const void* b) {
  const uint32_t x = (*static_cast<DocPrepEntry* const*>(a))->value;
  const uint32_t y = (*static_cast<DocPrepEntry* const*>(b))->value;
  return x < y ? -1 : x > y ? 1 : 0;
}

// By name in the locale's order, then by place, so that of equal names the latest sorts last.
int ByName(Gsv* gsv, const void* a, const void* b) {
  const DocPrepEntry* x = *static_cast<DocPrepEntry* const*>(a);
  const DocPrepEntry* y = *static_cast<DocPrepEntry* const*>(b);
  const char* p = x->key != 0 ? reinterpret_cast<const char*>(x->key) : "";
  const char* q = y->key != 0 ? reinterpret_cast<const char*>(y->key) : "";
  const int c = locStrcmp(LocSessionLocale(gsv), p, q);
  if (c != 0) return c;
  // All entries lie in one array, so comparing addresses compares places. The tie-break makes the
  // order of equal names definite whether or not the sort is stable.
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

extern "C" {

ZYN_API int DocPrepWorkNew(Gsv* gsv, HEAP* heap, uintptr_t context, DocPrepProgressFn progress,
                           DocPrepWork** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  bool own = false;
  if (heap == nullptr) {
    heap = HEAP_create(gsv, 0, 0, "DocPrepWork");
    if (heap == nullptr) return -2;
    own = true;
  }
  auto* w = static_cast<DocPrepWork*>(HEAP_alloc(gsv, heap, sizeof(DocPrepWork), HEAP_NO_COLOR));
  if (w == nullptr) {
    // Only a heap made here is destroyed; the caller's heap is left alone.
    if (own) HEAP_destroy(gsv, heap);
    return NoMemory(gsv);
  }
  // All zero is a valid empty list: no entries, no capacity and no index, so the first add
  // allocates the array.
  memset(static_cast<void*>(w), 0, sizeof *w);
  w->session = gsv;
  w->heap = heap;
  w->context = context;
  w->progress = progress;
  w->first_percent = 1;
  w->last_percent = 99;
  // DocPrepWorkFree goes by this flag to choose between destroying the heap and freeing piece by
  // piece.
  if (own) w->flags = DOC_PREP_OWN_HEAP;
  *out = w;
  return 0;
}

ZYN_API void DocPrepWorkFree(DocPrepWork* w) {
  if (w == nullptr) return;
  // The session is read first because w itself lies on the heap and is gone once that is
  // destroyed.
  Gsv* gsv = w->session;
  if (w->flags & DOC_PREP_OWN_HEAP) {
    HEAP_destroy(gsv, w->heap);
    return;
  }
  // On the caller's heap each piece is given back singly, with w last because the two drops still
  // read it.
  DropEntries(w);
  DropIndex(w);
  HEAP_free(gsv, w->heap, w);
}

// Replaces the whole contents with n entries of value 0 that share the same flags. The old entries
// and index go first, so their pointers become invalid even when the fill then fails.
ZYN_API int DocPrepWorkFill(DocPrepWork* w, int16_t flags, uint32_t n, const uintptr_t* array) {
  if (w == nullptr || (n > 0 && array == nullptr)) return -2;
  Gsv* gsv = w->session;
  DropIndex(w);
  DropEntries(w);
  if (n == 0) return 0;
  // Keeps the byte size within 31 bits, so the cast to uint32_t below can't cut it short.
  if (n > 0x7FFFFFFFu / sizeof(DocPrepEntry)) return NoMemory(gsv);
  auto* entries = static_cast<DocPrepEntry*>(HEAP_alloc_huge(
      gsv, w->heap, static_cast<uint32_t>(n * sizeof(DocPrepEntry)), HEAP_NO_COLOR));
  if (entries == nullptr) return NoMemory(gsv);
  memset(static_cast<void*>(entries), 0, n * sizeof(DocPrepEntry));
  w->entries = entries;
  w->capacity = n;
  // The sign bit of flags says what array holds: negative means pointers to names, which are
  // copied, and otherwise keys stored as they are.
  const bool names = flags < 0;
  for (uint32_t i = 0; i < n; ++i) {
    DocPrepEntry& e = entries[i];
    e.flags = static_cast<uint16_t>(flags);
    if (!names) {
      e.key = array[i];
    } else {
      char* copy = CopyName(w, array[i]);
      if (copy == nullptr) {
        w->count = i;  // the names copied so far go with the entries
        DropEntries(w);
        return NoMemory(gsv);
      }
      e.key = reinterpret_cast<uintptr_t>(copy);
      e.flags |= DOC_PREP_NAME;
    }
    // The count rises with each finished entry, so it covers exactly those that DropEntries may
    // have to free.
    w->count = i + 1;
  }
  w->flags = static_cast<uint16_t>(w->flags & ~DOC_PREP_ALL_VALUES);
  return 0;
}

ZYN_API int DocPrepWorkAdd(DocPrepWork* w, uint16_t flags, uintptr_t key, uint32_t value,
                           DocPrepEntry** out) {
  if (out != nullptr) *out = nullptr;
  if (w == nullptr) return -2;
  Gsv* gsv = w->session;
  if (w->count == w->capacity) {
    // Doubled in 64 bits so that the size test below sees the true number and not a wrapped one.
    const uint64_t n = w->capacity == 0 ? kFirstCapacity : uint64_t{w->capacity} * 2;
    if (n * sizeof(DocPrepEntry) > 0x7FFFFFF0u) return NoMemory(gsv);
    const auto bytes = static_cast<uint32_t>(n * sizeof(DocPrepEntry));
    auto* grown = static_cast<DocPrepEntry*>(
        w->entries == nullptr ? HEAP_alloc_huge(gsv, w->heap, bytes, HEAP_NO_COLOR)
                              : HEAP_realloc_huge(gsv, w->heap, w->entries, bytes, HEAP_NO_COLOR));
    if (grown == nullptr) return NoMemory(gsv);
    w->entries = grown;
    w->capacity = static_cast<uint32_t>(n);
  }
  uintptr_t stored = key;
  if (flags & DOC_PREP_NAME) {
    // The list keeps its own copy, so the caller's string may go after the call.
    char* copy = CopyName(w, key);
    if (copy == nullptr) return NoMemory(gsv);
    stored = reinterpret_cast<uintptr_t>(copy);
  }
  DocPrepEntry& e = w->entries[w->count];
  e.key = stored;
  e.value = value;
  e.flags = flags;
  // A value of 0 stands for "no value": such an entry isn't given the value flag here, and the
  // list can no longer claim that all its entries have one.
  if (value != 0)
    e.flags |= DOC_PREP_VALUE;
  else
    w->flags = static_cast<uint16_t>(w->flags & ~DOC_PREP_ALL_VALUES);
  // The index doesn't contain the new entry, so it is dropped; call DocPrepWorkIndex again after
  // the last add.
  DropIndex(w);
  ++w->count;
  // The pointer is good until the array next grows or is refilled, so callers shouldn't keep it
  // across further adds.
  if (out != nullptr) *out = &e;
  return 0;
}

// Counts the entries flagged with a value, then collects pointers to them and sorts those; the
// entries stay in place. Values 30, none and 10 give an index of two: the third entry, then the
// first.
ZYN_API int DocPrepWorkIndex(DocPrepWork* w) {
  if (w == nullptr) return -2;
  Gsv* gsv = w->session;
  DropIndex(w);
  uint32_t n = 0;
  for (uint32_t i = 0; i < w->count; ++i)
    if (w->entries[i].flags & DOC_PREP_VALUE) ++n;
  if (n > 0) {
    auto* index = static_cast<DocPrepEntry**>(HEAP_alloc_huge(
        gsv, w->heap, static_cast<uint32_t>(n * sizeof(DocPrepEntry*)), HEAP_NO_COLOR));
    if (index == nullptr) return -2;
    uint32_t k = 0;
    for (uint32_t i = 0; i < w->count; ++i)
      if (w->entries[i].flags & DOC_PREP_VALUE) index[k++] = &w->entries[i];
    SortQsort(gsv, index, n, sizeof(DocPrepEntry*), ByValue);
    w->index = index;
  }
  // With no valued entries the index is null and its count 0, yet the list counts as indexed, so
  // readers must go by index_count.
  w->index_count = n;
  w->flags |= DOC_PREP_INDEXED;
  return 0;
}

// Marks all but the latest of each group of equal names; nothing is removed or moved. Names "a",
// "b", "a" sort as places 0, 2, 1, and the entry at place 0 is marked. Keys are read as string
// pointers whatever the flags say, so the list must hold names.
ZYN_API int DocPrepWorkDedup(DocPrepWork* w) {
  if (w == nullptr) return -2;
  if (w->count < 2) return 0;
  Gsv* gsv = w->session;
  auto* order = static_cast<DocPrepEntry**>(HEAP_alloc_huge(
      gsv, w->heap, static_cast<uint32_t>(w->count * sizeof(DocPrepEntry*)), HEAP_NO_COLOR));
  if (order == nullptr) return NoMemory(gsv);
  for (uint32_t i = 0; i < w->count; ++i) order[i] = &w->entries[i];
  SortQsort(gsv, order, w->count, sizeof(DocPrepEntry*), ByName);
  KduLocale* locale = LocSessionLocale(gsv);
  for (uint32_t i = 0; i + 1 < w->count; ++i) {
    const char* a = order[i]->key != 0 ? reinterpret_cast<const char*>(order[i]->key) : "";
    const char* b = order[i + 1]->key != 0 ? reinterpret_cast<const char*>(order[i + 1]->key) : "";
    // Sorting puts equal names side by side, so comparing neighbours is enough. The earlier of the
    // two is marked, which spares the last of a group. Marks are only added, so those from an
    // earlier call remain.
    if (locStrcmp(locale, a, b) == 0) order[i]->flags |= DOC_PREP_DUPLICATE;
  }
  HEAP_free_huge(gsv, w->heap, order);
  return 0;
}

}  // extern "C"
