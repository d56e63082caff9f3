// Huge blocks: blocks of any size taken straight from the memory package but owned by a heap,
// each described by a descriptor from chunks allocated on the heap itself.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/memory/heap_internal.h"
#include "runtime/session/session_lib.h"

namespace zyn_heap {
namespace {

// A descriptor from the free list, cutting a new chunk when the list is empty; null when the
// chunk cannot be had.
HugeDesc* TakeDescriptor(Gsv* gsv, HEAP* heap) {
  if (heap->free_descs == nullptr) {
    // The chunk is an ordinary zero-filled block of the same heap. With 24-byte descriptors its
    // 8160 bytes hold 340 of them.
    auto* chunk = static_cast<HugeDesc*>(AllocBlock(gsv, heap, kChunkSize, kColourChunk, true));
    if (chunk == nullptr) return nullptr;
    MarkInternal(chunk);
    // Links each descriptor to its successor; the last one is left out and ends the list.
    for (uint32_t i = 0; i + 1 < kDescsPerChunk; ++i) chunk[i].next = &chunk[i + 1];
    chunk[kDescsPerChunk - 1].next = nullptr;
    heap->free_descs = chunk;
  }
  HugeDesc* desc = heap->free_descs;
  // The descriptor is now on neither list, so the caller must link it into heap->huge or give it
  // back with PutDescriptor.
  heap->free_descs = desc->next;
  return desc;
}

// The descriptor must already be off heap->huge, since its next link is overwritten. The cleared
// block and check make CheckHeap fail if it is still met among the blocks in use.
void PutDescriptor(HEAP* heap, HugeDesc* desc) {
  desc->block = nullptr;
  desc->size = 0;
  desc->check = 0;
  desc->next = heap->free_descs;
  heap->free_descs = desc;
}

}  // namespace

// Matches only the exact start address of a huge block. On a match *previous is the predecessor,
// or null for the list head; without one it is left unset.
HugeDesc* FindHuge(HEAP* heap, const void* block, HugeDesc** previous) {
  HugeDesc* prev = nullptr;
  for (HugeDesc* desc = heap->huge; desc != nullptr; prev = desc, desc = desc->next) {
    if (desc->block == block) {
      *previous = prev;
      return desc;
    }
  }
  return nullptr;
}

// previous must still be the direct predecessor, so FindHuge and this call belong under one hold
// of the lock. Unlinking and MEM_free come before PutDescriptor, which wipes the next, block and
// size they need.
void ReleaseHuge(Gsv* gsv, HEAP* heap, HugeDesc* desc, HugeDesc* previous) {
  if (previous != nullptr) {
    previous->next = desc->next;
  } else {
    heap->huge = desc->next;
  }
  MEM_free(gsv, desc->block, desc->size);
  PutDescriptor(heap, desc);
}

}  // namespace zyn_heap

using namespace zyn_heap;

extern "C" {

ZYN_API void* HEAP_alloc_huge(Gsv* gsv, HEAP* heap, uint32_t size, uint32_t colour) {
  // Smaller requests become ordinary blocks, which is why the free and realloc functions below
  // accept both kinds.
  if (size < HEAP_HUGE_THRESHOLD) return HEAP_alloc(gsv, heap, size, colour);
  heap = ResolveHeap(gsv, heap, "HEAP_alloc_huge");
  if (heap == nullptr) return nullptr;
  HeapLock lock(gsv, heap);
  if (!SelfCheck(gsv, heap)) return nullptr;
  const uint16_t stored = NormaliseColour(gsv, colour);
  // Taken before the memory itself, so that a block is never obtained without a descriptor to
  // record it. If MEM_alloc then fails, the descriptor goes back for reuse.
  HugeDesc* desc = TakeDescriptor(gsv, heap);
  void* block = nullptr;
  if (desc != nullptr) {
    const uint32_t flags = kMemLabel | ((colour & HEAP_NO_ZERO) ? 0 : MEM_ZERO);
    block = MEM_alloc(gsv, size, flags);
    if (block == nullptr) PutDescriptor(heap, desc);
  }
  if (block == nullptr) {
    const bool checks = (gsv->debug & UTL_DEBUG_HEAP_CHECK) != 0;
    if (checks) MSG_message(gsv, MCLASS_INFO, HEAP_E_NO_HUGE, static_cast<int>(size));
    // Reached when either the descriptor or the block could not be had. The heap is checked in
    // both cases, but totals are reported only with the debug flag.
    CheckHeap(gsv, heap, checks ? 1 : 0);
    return nullptr;
  }
  desc->block = block;
  desc->size = size;
  desc->colour = stored;
  desc->check = kHugeCheck;
  desc->next = heap->huge;
  heap->huge = desc;
  if (Tracing(gsv))
    UtlOutputf(gsv, 3, "*heap* %lx alloced %d to %lx\n", reinterpret_cast<unsigned long>(heap),
               static_cast<int>(size), reinterpret_cast<unsigned long>(block));
  return block;
}

ZYN_API int HEAP_free_huge(Gsv* gsv, HEAP* heap, void* block) {
  if (block == nullptr) return 0;
  heap = ResolveHeap(gsv, heap, "HEAP_free_huge");
  if (heap == nullptr) return -2;
  {
    HeapLock lock(gsv, heap);
    HugeDesc* prev = nullptr;
    bool freed = false;
    if (HugeDesc* desc = FindHuge(heap, block, &prev)) {
      ReleaseHuge(gsv, heap, desc, prev);
      freed = true;
    } else {
      // Not a huge block, so it is tried as an ordinary one. kInvalid means that nothing was
      // changed.
      freed = FreeBlock(gsv, heap, block, false, nullptr) != FreeResult::kInvalid;
    }
    if (freed) {
      // The memory just freed may be what a missing spare block was waiting for.
      RearmSpare(gsv, heap);
      TraceFreed(gsv, heap, block);
      return 0;
    }
  }
  // The inner scope has ended, so the heap's mutex is released before the error is raised.
  Failed(gsv, "HEAP_free_huge");
  return -2;
}

ZYN_API void* HEAP_realloc_huge(Gsv* gsv, HEAP* heap, void* block, uint32_t new_size,
                                uint32_t colour) {
  if (block == nullptr) return HEAP_alloc_huge(gsv, heap, new_size, colour);
  heap = ResolveHeap(gsv, heap, "HEAP_realloc_huge");
  if (heap == nullptr) return nullptr;
  {
    HeapLock lock(gsv, heap);
    const uint16_t stored = NormaliseColour(gsv, colour);
    HugeDesc* prev = nullptr;
    if (HugeDesc* desc = FindHuge(heap, block, &prev)) {
      // A huge block stays huge, whatever its new size.
      if (desc->colour == stored) {
        const uint32_t flags = kMemLabel | ((colour & HEAP_NO_ZERO) ? 0 : MEM_ZERO);
        // On failure the descriptor keeps its old block and size, and null is returned without
        // raising the error below.
        void* moved = MEM_realloc(gsv, block, new_size, desc->size, flags);
        if (moved != nullptr) {
          desc->block = moved;
          desc->size = new_size;
        }
        return moved;
      }
    } else {
      Segment* seg = nullptr;
      char* h = FindLiveBlock(heap, block, &seg);
      // An ordinary header stores just the low byte of the colour, so only that is compared:
      // 0x0105 matches a block of colour 5. Huge blocks compare all 16 bits.
      if (h != nullptr && (LoadHeader(h).tag & 0xFF) == (stored & 0xFF)) {
        void* fresh = HEAP_alloc_huge(gsv, heap, new_size, colour);
        // The old block is copied and freed only once the new one exists, so a failed allocation
        // does not move it.
        if (fresh != nullptr) MoveBlock(gsv, heap, h, fresh, new_size);
        return fresh;
      }
    }
  }
  // Reached when block is not a live block of this heap or when its colour differs from the one
  // given.
  Failed(gsv, "HEAP_realloc_huge");
  return nullptr;
}

}  // extern "C"
