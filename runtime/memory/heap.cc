// The heap package: its state, the session heap (HEAP0), making, protecting and destroying
// heaps, and the spare reserve.
#include <zyn/heap.h>

#include <algorithm>
#include <cstring>

#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/memory/heap_internal.h"
#include "runtime/session/session_lib.h"

namespace zyn_heap {
namespace {

// Sizes in kilobytes, used for the session heap and wherever HEAP_create is passed 0. The
// extension is only a starting value, since AllocBlock doubles it after adding a segment: 4096,
// 8192, 16384, then kMaxExtension.
constexpr unsigned kDefaultFirstKb = 16;
constexpr unsigned kDefaultExtensionKb = 4;

// The heap-debug hooks do nothing; they are places to hang a debugging tool on.
void NoCheckHook(Gsv*, HEAP*, int) {}
void NoBlockHook(Gsv*, HEAP*, const void*, uint32_t, uint32_t) {}
void NoDoneHook(Gsv*, HEAP*) {}

// Only the low 12 bits of the check word are compared; the higher bits do not affect validity.
bool HeapIsValid(const HEAP* heap) {
  return heap != nullptr && (heap->check & 0xFFF) == kHeapCheck;
}

// Fills a zeroed heap header.
void InitHeap(HEAP* heap, unsigned extension_kb, const char* name) {
  heap->check = kHeapCheck;
  // The product is taken in 64 bits and clipped before it is narrowed. Without the clip, 64 KB
  // would be 65536 and become 0 in the 16-bit field.
  heap->extension =
      static_cast<uint16_t>(std::min<uint64_t>(uint64_t{extension_kb} * 1024, kMaxExtension));
  heap->last_dump_size = 0xFFFFFFFFu;
  if (name != nullptr) {
    // A longer name is cut to leave room for the terminating NUL.
    const size_t n = strnlen(name, sizeof heap->name - 1);
    memcpy(heap->name, name, n);
    heap->name[n] = '\0';
  }
}

// Ends a heap that goes away with its header: its memory and its mutex.
void EndHeap(Gsv* gsv, HEAP* heap) {
  ReleaseHeapMemory(gsv, heap);
  if (heap->mutex != nullptr) {
    MutexDestroy(gsv, heap->mutex);
    heap->mutex = nullptr;
  }
  // HeapIsValid then no longer accepts this header.
  heap->check = 0;
}

// The headers of all other heaps are blocks of the session heap: when the session heap's memory
// goes, so do they, and their segments and huge blocks are returned first so nothing leaks.
void EndOtherHeaps(Gsv* gsv, HEAP* root) {
  HeapPkg* pkg = gsv->heap_pkg;
  if (pkg != nullptr) MutexLock(gsv, &pkg->mutex);
  for (HEAP* heap = root->next; heap != nullptr;) {
    HEAP* next = heap->next;
    EndHeap(gsv, heap);
    heap = next;
  }
  root->next = nullptr;
  if (pkg != nullptr) MutexUnlock(gsv, &pkg->mutex);
}

}  // namespace

// Turns a heap argument into a usable heap: null selects the session heap, and a heap that fails
// validation is reported under the caller's operation name. A null gsv gives null without a
// report, as there is no session to report to.
HEAP* ResolveHeap(Gsv* gsv, HEAP* heap, const char* operation) {
  if (gsv == nullptr) return nullptr;
  if (heap == nullptr) heap = gsv->heap;
  if (HeapIsValid(heap)) return heap;
  Failed(gsv, operation);
  return nullptr;
}

// Masking to 16 bits drops HEAP_NO_ZERO, which is bit 16. Without the colour debug flag, colours 9
// to 63 share one stored colour: 0x1000C becomes 12 and is stored as kColourStored, while 70 stays
// 70. HEAP_free_color therefore refuses 9 to 63 in that mode, because those blocks can no longer
// be told apart.
uint16_t NormaliseColour(const Gsv* gsv, uint32_t colour) {
  const uint32_t c = colour & 0xFFFF;
  if (c == HEAP_NO_COLOR) return kColourStored;
  if (!(gsv->debug & UTL_DEBUG_HEAP_COLOR) && c >= 9 && c <= 63) return kColourStored;
  return static_cast<uint16_t>(c);
}

// Costs nothing unless heap checking is switched on; callers abandon their operation when it
// returns false.
bool SelfCheck(Gsv* gsv, HEAP* heap) {
  if (!(gsv->debug & UTL_DEBUG_HEAP_CHECK)) return true;
  return CheckHeap(gsv, heap, 0) == 0;
}

// HEAP_free_color skips blocks with this mark, so heap headers, the spare and the session heap's
// marker survive the freeing of their colour.
void MarkInternal(void* user) {
  char* h = HeaderOf(user);
  BlockHeader b = LoadHeader(h);
  b.mark = kInternalMark;
  StoreHeader(h, b);
}

void Failed(Gsv* gsv, const char* operation) {
  UTL_internal_error(gsv, -1, "%s Failed", operation);
}

bool Tracing(const Gsv* gsv) {
  return (gsv->trace & 2) != 0;
}

// Leaves the heap empty but still usable: the next allocation finds no segment and makes one. It
// takes no lock itself. Huge blocks must go before the segments, because the list that leads to
// them is stored there.
void ReleaseHeapMemory(Gsv* gsv, HEAP* heap) {
  for (HugeDesc* desc = heap->huge; desc != nullptr; desc = desc->next)
    MEM_free(gsv, desc->block, desc->size);
  // The descriptors live in chunks inside the segments.
  heap->huge = nullptr;
  heap->free_descs = nullptr;
  for (Segment* seg = heap->first; seg != nullptr;) {
    Segment* next = seg->next;
    const uint32_t bytes = static_cast<uint32_t>(sizeof(Segment) + seg->size);
    // Free blocks and slack were poisoned while the segment was in use, so the whole range is
    // opened again before the memory package gets it back.
    Unpoison(seg, bytes);
    MEM_free(gsv, seg, bytes);
    seg = next;
  }
  heap->first = nullptr;
  heap->by_address = nullptr;
  heap->by_order = nullptr;
  heap->spare.block = nullptr;  // it was a block of a segment; an enabled spare re-arms later
}

}  // namespace zyn_heap

using namespace zyn_heap;

extern "C" {

ZYN_API int HEAP_pkg_create(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->heap_pkg != nullptr) return 0;
  auto* pkg = static_cast<HeapPkg*>(MEM_alloc(gsv, sizeof(HeapPkg), MEM_ZERO | kMemLabel));
  if (pkg == nullptr) return -2;
  if (MutexInit(gsv, &pkg->mutex, 0) < 0) {
    MEM_free(gsv, pkg, sizeof(HeapPkg));
    return -2;
  }
  pkg->check_hook = NoCheckHook;
  pkg->block_hook = NoBlockHook;
  pkg->done_hook = NoDoneHook;
  // Published only once the mutex and hooks are ready, so a failure above leaves the session
  // without a package and the call can be repeated.
  gsv->heap_pkg = pkg;
  return 0;
}

ZYN_API int HEAP_pkg_destroy(Gsv* gsv) {
  if (gsv == nullptr || gsv->heap_pkg == nullptr) return 0;
  // The session heap goes first, because ending the other heaps takes the package mutex destroyed
  // below.
  if (gsv->heap != nullptr) HEAP0_destroy(gsv);
  HeapPkg* pkg = gsv->heap_pkg;
  MutexDestroy(gsv, &pkg->mutex);
  gsv->heap_pkg = nullptr;
  MEM_free(gsv, pkg, sizeof(HeapPkg));
  return 0;
}

ZYN_API int HEAP0_create(Gsv* gsv) {
  if (gsv == nullptr || gsv->heap_pkg == nullptr) return -2;
  if (gsv->heap != nullptr) return 0;
  auto* root = static_cast<HEAP*>(MEM_alloc(gsv, sizeof(HEAP), MEM_ZERO | kMemLabel));
  if (root == nullptr) return -2;
  InitHeap(root, kDefaultExtensionKb, "HEAP0");
  if (!MakeSegment(gsv, root, kDefaultFirstKb * 1024, 0)) {
    MEM_free(gsv, root, sizeof(HEAP));
    return -2;
  }
  // Set before the steps that can still fail, because HEAP0_destroy does nothing while this
  // pointer is null and could not undo them.
  gsv->heap = root;
  gsv->heap_pkg->root = root;
  // The marker block is never freed.
  char* marker = HEAP_strcpy(gsv, root, "OSTREL", kColourInternal);
  if (marker != nullptr) MarkInternal(marker);
  if (marker == nullptr || HEAP_set_spare(gsv, root, kSpareDefault, nullptr, 0) < 0) {
    HEAP0_destroy(gsv);
    return -2;
  }
  return 0;
}

ZYN_API int HEAP0_destroy(Gsv* gsv) {
  if (gsv == nullptr || gsv->heap == nullptr) return 0;
  HEAP* root = gsv->heap;
  EndOtherHeaps(gsv, root);
  EndHeap(gsv, root);
  gsv->heap = nullptr;
  if (gsv->heap_pkg != nullptr) gsv->heap_pkg->root = nullptr;
  MEM_free(gsv, root, sizeof(HEAP));
  return 0;
}

ZYN_API int HEAP0_check(Gsv* gsv, int level) {
  return HEAP_check(gsv, gsv ? gsv->heap : nullptr, level);
}

ZYN_API int HEAP0_has_spare(Gsv* gsv) {
  // With a null gsv, or before the session heap exists, ResolveHeap finds no heap and the answer
  // is 0.
  return HEAP_has_spare(gsv, gsv ? gsv->heap : nullptr);
}

ZYN_API HEAP* HEAP_create(Gsv* gsv, unsigned first_kb, unsigned extension_kb, const char* name) {
  if (gsv == nullptr || gsv->heap_pkg == nullptr) return nullptr;
  HEAP* root = ResolveHeap(gsv, nullptr, "HEAP_create");
  if (root == nullptr) return nullptr;
  // The header must arrive zero-filled, as InitHeap sets only some fields; hence no HEAP_NO_ZERO
  // here.
  auto* heap = static_cast<HEAP*>(HEAP_alloc(gsv, root, sizeof(HEAP), kColourInternal));
  if (heap == nullptr) return nullptr;
  MarkInternal(heap);
  InitHeap(heap, extension_kb ? extension_kb : kDefaultExtensionKb, name);
  // Widened first so that a large request does not wrap: 5000000 KB is over 4 GB. MakeSegment then
  // cuts the size to the largest segment.
  const uint64_t first = uint64_t{first_kb ? first_kb : kDefaultFirstKb} * 1024;
  // The heap is not on the list yet, so giving back its header is all the undoing needed.
  if (!MakeSegment(gsv, heap, first, 0)) {
    heap->check = 0;
    HEAP_free(gsv, root, heap);
    return nullptr;
  }
  HeapPkg* pkg = gsv->heap_pkg;
  MutexLock(gsv, &pkg->mutex);
  heap->next = root->next;  // newest first, after the session heap
  root->next = heap;
  MutexUnlock(gsv, &pkg->mutex);
  if (Tracing(gsv))
    UtlOutputf(gsv, 3, "*heap* %lx created\n", reinterpret_cast<unsigned long>(heap));
  return heap;
}

ZYN_API HEAP* HEAP_create_spare(Gsv* gsv, unsigned first_kb, unsigned extension_kb,
                                const char* name, unsigned spare_size, HeapSpareFn callback,
                                uintptr_t argument) {
  HEAP* heap = HEAP_create(gsv, first_kb, extension_kb, name);
  if (heap == nullptr) return nullptr;
  if (HEAP_set_spare(gsv, heap, spare_size, callback, argument) < 0) {
    // The heap is already listed by now, so it needs the full destroy, which also unlinks it.
    HEAP_destroy(gsv, heap);
    return nullptr;
  }
  return heap;
}

ZYN_API int HEAP_destroy(Gsv* gsv, HEAP* heap) {
  if (heap == nullptr || gsv == nullptr) return 0;
  if (!HeapIsValid(heap)) {
    Failed(gsv, "HEAP_destroy");
    return -2;
  }
  if (heap == gsv->heap) {
    // The session heap stays, empty; every other heap lived in it and is gone with it.
    EndOtherHeaps(gsv, heap);
    HeapLock lock(gsv, heap);
    ReleaseHeapMemory(gsv, heap);
    return 0;
  }
  HeapPkg* pkg = gsv->heap_pkg;
  HEAP* root = gsv->heap;
  bool listed = false;
  if (pkg != nullptr && root != nullptr) {
    MutexLock(gsv, &pkg->mutex);
    // Walking the links rather than the heaps lets the first entry be removed like any other.
    for (HEAP** link = &root->next; *link != nullptr; link = &(*link)->next) {
      if (*link == heap) {
        *link = heap->next;
        listed = true;
        break;
      }
    }
    MutexUnlock(gsv, &pkg->mutex);
  }
  if (!listed) {  // not a heap of this session: its header is not ours to free
    Failed(gsv, "HEAP_destroy");
    return -2;
  }
  {
    // The block ends the lock before EndHeap destroys the mutex it holds. EndHeap's own release
    // then finds nothing left to free.
    HeapLock lock(gsv, heap);
    ReleaseHeapMemory(gsv, heap);
  }
  EndHeap(gsv, heap);
  if (Tracing(gsv))
    UtlOutputf(gsv, 3, "*heap* %lx destroyed\n", reinterpret_cast<unsigned long>(heap));
  HEAP_free(gsv, root, heap);
  return 0;
}

ZYN_API int HEAP_protect(Gsv* gsv, HEAP* heap, int on) {
  heap = ResolveHeap(gsv, heap, "HEAP_protect");
  if (heap == nullptr) return -2;
  if (on) {
    // Protection is not counted: a repeated call changes nothing, and a single call with on = 0
    // removes it.
    if (heap->mutex != nullptr) return 0;
    if (MutexInit(gsv, &heap->own_mutex, 0) < 0) return -2;
    heap->mutex = &heap->own_mutex;
    return 0;
  }
  Mutex* mutex = heap->mutex;
  if (mutex == nullptr) return 0;
  // Cleared before the mutex is destroyed, so the heap counts as unprotected even when destroying
  // it fails and -2 is returned.
  heap->mutex = nullptr;
  return MutexDestroy(gsv, mutex) < 0 ? -2 : 0;
}

ZYN_API int HEAP_set_spare(Gsv* gsv, HEAP* heap, unsigned size, HeapSpareFn callback,
                           uintptr_t argument) {
  heap = ResolveHeap(gsv, heap, "HEAP_set_spare");
  if (heap == nullptr) return -2;
  HeapLock lock(gsv, heap);
  Spare& spare = heap->spare;
  // While disabled, the spare also cannot be released by the HEAP_alloc below if that runs out of
  // memory. A failure from here on leaves the heap without a spare, the old one being already
  // freed.
  spare.enabled = false;  // so that freeing the old block does not re-arm it
  if (spare.block != nullptr) {
    FreeBlock(gsv, heap, spare.block, false, nullptr);
    spare.block = nullptr;
  }
  const unsigned n = size ? size : kSpareDefault;
  if (n > HEAP_MAX_BLOCK) {
    UTL_internal_error(gsv, 1, "HEAP_alloc(%d > %d)", static_cast<int>(std::min(n, 0x7FFFFFFFu)),
                       static_cast<int>(HEAP_MAX_BLOCK));
    return -2;
  }
  spare.size = static_cast<uint16_t>(n);
  // Locks the heap a second time under the lock held here, which works because the heap mutex is
  // recursive.
  void* block = HEAP_alloc(gsv, heap, n, kColourSpare | HEAP_NO_ZERO);
  if (block == nullptr) return -2;
  MarkInternal(block);
  spare.block = block;
  spare.callback = callback;
  spare.argument = argument;
  spare.enabled = true;
  return 0;
}

ZYN_API int HEAP_has_spare(Gsv* gsv, HEAP* heap) {
  heap = ResolveHeap(gsv, heap, "HEAP_has_spare");
  if (heap == nullptr) return 0;
  // An enabled spare with no block was used up by an allocation or lost with the heap's memory;
  // RearmSpare tries to replace it after a later free.
  return heap->spare.enabled && heap->spare.block != nullptr ? 1 : 0;
}

}  // extern "C"
