// Allocator objects: over a heap, over the operating-system layer, over the operating-system
// layer with tracking of every block, and the counted, locked task allocator.
#include <zyn/allocator.h>

#include <cstring>
#include <mutex>
#include <new>

#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/sync.h>
#include "runtime/gsv.h"
#include "runtime/memory/mem_lib.h"

namespace {

char* CopyName(KAllocator* a, const char* name) {
  if (name == nullptr) name = "";
  // The copied length includes the terminating zero. A null name is stored as an empty string, so
  // a null result here means that the allocation failed.
  return static_cast<char*>(KMemBCopy(a, name, strlen(name) + 1));
}

// ---- Heap allocator ----

struct HeapAllocator {
  // Must stay the first member: callers hold a pointer to ops, and AsHeap casts that same address
  // back to the whole record.
  KAllocator ops;
  const char* name;  // the heap's name (a copy on the heap itself), or null
  HEAP* heap;
  Gsv* gsv;
  bool owns_heap;
};

HeapAllocator* AsHeap(KAllocator* a) {
  return reinterpret_cast<HeapAllocator*>(a);
}

// Turns 0 into 1, so that a request for no bytes still yields a block of its own. HeapAllocate and
// HeapReallocate refuse sizes above UINT32_MAX before they call this, so the narrowing loses
// nothing there.
uint32_t HugeSize(size_t size) {
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size == 0 ? 1 : size);
}

void* HeapAllocate(KAllocator* a, size_t size) {
  HeapAllocator* h = AsHeap(a);
  if (size > UINT32_MAX) return nullptr;
  return HEAP_alloc_huge(h->gsv, h->heap, HugeSize(size), 0);
}

// A size of 0 shrinks the block to one byte here and does not free it, unlike in the tracking and
// task allocators.
void* HeapReallocate(KAllocator* a, void* block, size_t size) {
  HeapAllocator* h = AsHeap(a);
  if (size > UINT32_MAX) return nullptr;
  if (block == nullptr) return HEAP_alloc_huge(h->gsv, h->heap, HugeSize(size), 0);
  return HEAP_realloc_huge(h->gsv, h->heap, block, HugeSize(size), 0);
}

int HeapFree(KAllocator* a, void* block) {
  if (block == nullptr) return 0;
  HeapAllocator* h = AsHeap(a);
  return HEAP_free_huge(h->gsv, h->heap, block) < 0 ? -2 : 0;
}

void HeapDestroyOwned(KAllocator* a) {
  // The record lives on the heap: destroying the heap takes it and every block along.
  HeapAllocator* h = AsHeap(a);
  // Copied out first, because h itself lies on the heap that the next call destroys.
  Gsv* gsv = h->gsv;
  HEAP_destroy(gsv, h->heap);
}

// Gives back the record alone. The heap belongs to the caller, and blocks still out stay on it.
void HeapDestroyRecord(KAllocator* a) {
  HeapAllocator* h = AsHeap(a);
  HEAP_free(h->gsv, h->heap, h);
}

// ---- Operating-system allocator ----

struct OsAllocator {
  KAllocator ops;
  char* name;
};

// The memory comes zeroed, which KTaskAllocatorNew relies on for the fields it does not set
// itself. Size 0 becomes one byte.
void* OsAllocate(KAllocator*, size_t size) {
  return kos_calloc(1, size == 0 ? 1 : size);
}

// Passes size 0 straight on. The tracking and task allocators handle that case themselves before
// they get here.
void* OsReallocate(KAllocator*, void* block, size_t size) {
  return kos_realloc(block, size);
}

int OsFree(KAllocator*, void* block) {
  kos_free(block);
  return 0;
}

void OsDestroy(KAllocator* a) {
  auto* o = reinterpret_cast<OsAllocator*>(a);
  kos_free(o->name);
  kos_free(o);
}

// ---- Tracking allocator ----
//
// The addresses of the blocks out are kept in an open-addressing table (linear probing, 0 empty,
// 1 a removed entry) whose memory comes from the underlying allocator. The table is kept at most
// half full, so a probe sequence always ends.

constexpr uintptr_t kEmpty = 0;
// Both marks share the slots with real addresses, which works because no allocated block lies at
// address 0 or 1.
constexpr uintptr_t kRemoved = 1;

struct TrackingAllocator {
  KAllocator ops;
  KAllocator* under;
  std::mutex lock;
  uintptr_t* slots;
  size_t capacity;  // a power of two
  size_t used;      // live and removed entries
  size_t live;
};

TrackingAllocator* AsTracking(KAllocator* a) {
  return reinterpret_cast<TrackingAllocator*>(a);
}

// Multiplies the address and uses the product from bit 20 up, since the low bits of aligned
// addresses are mostly the same. The mask needs a capacity that is a power of two and not 0, so
// callers deal with an empty table first.
size_t SlotOf(uintptr_t key, size_t capacity) {
  uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 20) & (capacity - 1);
}

// Index of key, or of the empty slot where it would go when absent.
size_t Probe(const TrackingAllocator* t, uintptr_t key, bool* found) {
  size_t i = SlotOf(key, t->capacity);
  size_t first_removed = SIZE_MAX;
  while (true) {
    uintptr_t v = t->slots[i];
    if (v == key) {
      *found = true;
      return i;
    }
    if (v == kEmpty) {
      *found = false;
      return first_removed != SIZE_MAX ? first_removed : i;
    }
    // A removed entry does not end the search, as the key may lie further along. The first one is
    // remembered, so that an absent key reuses it instead of taking a fresh empty slot.
    if (v == kRemoved && first_removed == SIZE_MAX) first_removed = i;
    i = (i + 1) & (t->capacity - 1);
  }
}

// Moves the live entries to a new table and drops the removed marks, so used equals live
// afterwards. The new table is allocated before the old one is touched: on failure the tracker is
// unchanged. Also makes the first table, when there are no old slots.
bool Rehash(TrackingAllocator* t, size_t capacity) {
  auto* slots = static_cast<uintptr_t*>(t->under->allocate(t->under, capacity * sizeof(uintptr_t)));
  if (slots == nullptr) return false;
  memset(slots, 0, capacity * sizeof(uintptr_t));
  uintptr_t* old = t->slots;
  size_t old_capacity = t->capacity;
  t->slots = slots;
  t->capacity = capacity;
  t->used = 0;
  for (size_t i = 0; i < old_capacity; ++i) {
    uintptr_t v = old[i];
    if (v == kEmpty || v == kRemoved) continue;
    bool found;
    t->slots[Probe(t, v, &found)] = v;
    ++t->used;
  }
  if (old != nullptr) t->under->free(t->under, old);
  return true;
}

bool Insert(TrackingAllocator* t, uintptr_t key) {
  if ((t->used + 1) * 2 > t->capacity) {
    // Doubles only if more than a quarter of the slots are live; otherwise the removed marks fill
    // the table and a rebuild at the same size clears them. With 16 slots and 8 used, the ninth
    // gives 18 > 16: 5 live entries (20 > 16) lead to 32 slots, 4 live (16 > 16 fails) keep 16.
    size_t capacity = t->live * 4 > t->capacity ? t->capacity * 2 : t->capacity;
    if (!Rehash(t, capacity < 16 ? 16 : capacity)) return false;
  }
  bool found;
  size_t i = Probe(t, key, &found);
  if (found) return true;
  // A reused removed slot was already counted in used; only a fresh empty one adds to it.
  if (t->slots[i] == kEmpty) ++t->used;
  t->slots[i] = key;
  ++t->live;
  return true;
}

bool Remove(TrackingAllocator* t, uintptr_t key) {
  if (t->capacity == 0) return false;
  bool found;
  size_t i = Probe(t, key, &found);
  if (!found) return false;
  // Marked as removed, not empty: an empty slot would end the probe for keys stored beyond it. For
  // the same reason used is not lowered; the next Rehash reclaims the slot.
  t->slots[i] = kRemoved;
  --t->live;
  return true;
}

void* TrackAllocate(KAllocator* a, size_t size) {
  TrackingAllocator* t = AsTracking(a);
  void* block = t->under->allocate(t->under, size);
  if (block == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(t->lock);
  if (!Insert(t, reinterpret_cast<uintptr_t>(block))) {
    // An untracked block could not be given back through TrackFree, which refuses unknown
    // addresses, so it is freed at once.
    t->under->free(t->under, block);
    return nullptr;
  }
  return block;
}

void* TrackReallocate(KAllocator* a, void* block, size_t size) {
  if (block == nullptr) return TrackAllocate(a, size);
  TrackingAllocator* t = AsTracking(a);
  // Held across the underlying call as well. Once that call has released the old address, another
  // thread may be given it, and its Insert has to wait until the old entry is removed here.
  std::lock_guard<std::mutex> guard(t->lock);
  bool found;
  // Probe sets found before the comma's right side reads it; with no table the first test already
  // decides.
  if (t->capacity == 0 || (Probe(t, reinterpret_cast<uintptr_t>(block), &found), !found))
    return nullptr;  // not one of ours: left alone
  if (size == 0) {
    // A reallocation to 0 bytes frees the block.
    Remove(t, reinterpret_cast<uintptr_t>(block));
    t->under->free(t->under, block);
    return nullptr;
  }
  void* moved = t->under->reallocate(t->under, block, size);
  if (moved == nullptr) return nullptr;  // the old block is still out and still tracked
  if (moved != block) {
    Remove(t, reinterpret_cast<uintptr_t>(block));
    if (!Insert(t, reinterpret_cast<uintptr_t>(moved))) {
      t->under->free(t->under, moved);
      return nullptr;
    }
  }
  return moved;
}

int TrackFree(KAllocator* a, void* block) {
  if (block == nullptr) return 0;
  TrackingAllocator* t = AsTracking(a);
  {
    std::lock_guard<std::mutex> guard(t->lock);
    // The entry goes before the block is freed. In the other order another thread could receive
    // the same address and track it, and this Remove would then delete the new entry. An unknown
    // address returns -2 and is not freed.
    if (!Remove(t, reinterpret_cast<uintptr_t>(block))) return -2;
  }
  t->under->free(t->under, block);
  return 0;
}

// Frees the blocks still out, then the table, the record and last the underlying allocator that
// all of them came from. Takes no lock, so no other thread may still be using the allocator.
void TrackDestroy(KAllocator* a) {
  TrackingAllocator* t = AsTracking(a);
  KAllocator* under = t->under;
  for (size_t i = 0; i < t->capacity; ++i) {
    uintptr_t v = t->slots[i];
    if (v != kEmpty && v != kRemoved) under->free(under, reinterpret_cast<void*>(v));
  }
  if (t->slots != nullptr) under->free(under, t->slots);
  t->~TrackingAllocator();
  under->free(under, t);
  under->destroy(under);
}

// ---- Task allocator ----

struct TaskAllocator {
  KAllocator ops;
  char* name;
  Gsv* gsv;       // the state it was made for; not used once made (it may end first)
  int32_t count;  // 1 for the owner plus one per block out
  Mutex* mutex;   // null while the semaphore package is not started (no threads)
  KAllocator* under;
};

TaskAllocator* AsTask(KAllocator* a) {
  return reinterpret_cast<TaskAllocator*>(a);
}

// Reached when the count falls to 0. The mutex, name and record came from the underlying
// allocator, so that one is destroyed last, through a pointer saved before the record is freed.
void TaskRelease(TaskAllocator* t) {
  KAllocator* under = t->under;
  if (t->mutex != nullptr) MutexDestroy(nullptr, t->mutex);
  under->free(under, t->name);
  under->free(under, t);
  under->destroy(under);
}

// Changes the count under the mutex; true when it dropped to the release point.
bool TaskCount(TaskAllocator* t, int delta, int release_below) {
  MutexLock(nullptr, t->mutex);
  t->count += delta;
  // Decided under the mutex but acted on by the caller after unlocking, because the release
  // destroys that mutex.
  bool release = t->count < release_below;
  MutexUnlock(nullptr, t->mutex);
  return release;
}

void* TaskAllocate(KAllocator* a, size_t size) {
  TaskAllocator* t = AsTask(a);
  MutexLock(nullptr, t->mutex);
  void* block = t->under->allocate(t->under, size);
  if (block != nullptr) ++t->count;
  MutexUnlock(nullptr, t->mutex);
  return block;
}

void* TaskReallocate(KAllocator* a, void* block, size_t size) {
  if (block == nullptr) return TaskAllocate(a, size);
  TaskAllocator* t = AsTask(a);
  bool release = false;
  void* moved;
  MutexLock(nullptr, t->mutex);
  if (size == 0) {
    // A reallocation to 0 bytes frees the block: only then is it no longer out.
    t->under->free(t->under, block);
    moved = nullptr;
    release = --t->count < 1;
  } else {
    // A moved block replaces the old one, so the count stays the same either way.
    moved = t->under->reallocate(t->under, block, size);  // on failure the block stays out
  }
  MutexUnlock(nullptr, t->mutex);
  if (release) TaskRelease(t);
  return moved;
}

int TaskFree(KAllocator* a, void* block) {
  if (block == nullptr) return 0;
  TaskAllocator* t = AsTask(a);
  MutexLock(nullptr, t->mutex);
  t->under->free(t->under, block);
  // Reaches 0 only after TaskDestroy has dropped the owner's share. With two blocks out the count
  // is 3; destroy makes it 2, the frees 1 and then 0, and the last free releases everything. The
  // address is not checked, so each block may be given back only once.
  bool release = --t->count < 1;
  MutexUnlock(nullptr, t->mutex);
  if (release) TaskRelease(t);
  return 0;
}

// Gives up the owner's share. If blocks are still out, the allocator lives on until the last is
// freed.
void TaskDestroy(KAllocator* a) {
  TaskAllocator* t = AsTask(a);
  if (TaskCount(t, -1, 1)) TaskRelease(t);
}

}  // namespace

KAllocator* KTaskAllocatorNew(Gsv* gsv, const char* name) {
  KAllocator* under = KOSNZAllocatorNew("_TaskAllocator");
  if (under == nullptr) return nullptr;
  auto* t = static_cast<TaskAllocator*>(under->allocate(under, sizeof(TaskAllocator)));
  if (t == nullptr) {
    under->destroy(under);
    return nullptr;
  }
  t->ops = KAllocator{TaskAllocate, TaskReallocate, TaskFree, TaskDestroy};
  t->gsv = gsv;
  t->count = 1;
  t->under = under;
  // The name and the record are taken from the underlying allocator directly, so they do not add
  // to the count.
  t->name = CopyName(under, name);
  if (t->name == nullptr || MutexNew(gsv, under, &t->mutex, 0) != 0) {
    under->free(under, t->name);
    under->free(under, t);
    under->destroy(under);
    return nullptr;
  }
  return &t->ops;
}

extern "C" {

// A count of 0 still yields a one-byte block. With null bytes nothing is copied and the block
// keeps what the allocator put there. The caller frees the result through the same allocator.
ZYN_API void* KMemBCopy(KAllocator* allocator, const void* bytes, size_t count) {
  if (allocator == nullptr) return nullptr;
  void* block = allocator->allocate(allocator, count == 0 ? 1 : count);
  if (block != nullptr && count > 0 && bytes != nullptr) memcpy(block, bytes, count);
  return block;
}

ZYN_API KAllocator* KHeapAllocatorNew(Gsv* gsv, const char* name) {
  HEAP* heap = HEAP_create(gsv, 0, 0, name);
  if (heap == nullptr) return nullptr;
  if (HEAP_protect(gsv, heap, 1) < 0) {
    HEAP_destroy(gsv, heap);
    return nullptr;
  }
  // The record is placed on its own heap, so destroying the heap is enough to clean up, here and
  // in HeapDestroyOwned.
  auto* h = static_cast<HeapAllocator*>(HEAP_alloc(gsv, heap, sizeof(HeapAllocator), 3));
  if (h == nullptr) {
    HEAP_destroy(gsv, heap);
    return nullptr;
  }
  h->ops = KAllocator{HeapAllocate, HeapReallocate, HeapFree, HeapDestroyOwned};
  h->name = name ? HEAP_strcpy(gsv, heap, name, 3) : nullptr;
  h->heap = heap;
  h->gsv = gsv;
  h->owns_heap = true;
  return &h->ops;
}

// Wraps a heap that the caller keeps. The heap must outlive the allocator, whose record lies on
// it.
ZYN_API KAllocator* KHeapAllocatorFromHeap(Gsv* gsv, HEAP* heap) {
  if (heap == nullptr) return nullptr;
  auto* h = static_cast<HeapAllocator*>(HEAP_alloc(gsv, heap, sizeof(HeapAllocator), 3));
  if (h == nullptr) return nullptr;
  h->ops = KAllocator{HeapAllocate, HeapReallocate, HeapFree, HeapDestroyRecord};
  h->name = nullptr;
  h->heap = heap;
  h->gsv = gsv;
  h->owns_heap = false;
  return &h->ops;
}

ZYN_API KAllocator* KOSNZAllocatorNew(const char* name) {
  auto* o = static_cast<OsAllocator*>(kos_calloc(1, sizeof(OsAllocator)));
  if (o == nullptr) return nullptr;
  o->ops = KAllocator{OsAllocate, OsReallocate, OsFree, OsDestroy};
  // Allocates through the new record's own functions, so ops has to be filled in first.
  o->name = CopyName(&o->ops, name);
  if (o->name == nullptr) {
    kos_free(o);
    return nullptr;
  }
  return &o->ops;
}

ZYN_API KAllocator* KOSAllocatorNew(const char* name) {
  KAllocator* under = KOSNZAllocatorNew(name);
  if (under == nullptr) return nullptr;
  void* place = under->allocate(under, sizeof(TrackingAllocator));
  if (place == nullptr) {
    under->destroy(under);
    return nullptr;
  }
  // Constructed in place because of the std::mutex member, hence the explicit destructor calls
  // before the memory is freed. The empty braces zero slots and capacity, which Rehash reads as
  // having no old table.
  auto* t = new (place) TrackingAllocator{};
  t->ops = KAllocator{TrackAllocate, TrackReallocate, TrackFree, TrackDestroy};
  t->under = under;
  if (!Rehash(t, 16)) {
    t->~TrackingAllocator();
    under->free(under, t);
    under->destroy(under);
    return nullptr;
  }
  return &t->ops;
}

}  // extern "C"
