// Ordinary heap blocks: first-fit allocation over the segments' address-ordered free lists,
// freeing with immediate merging, reallocation, string copies and freeing by colour.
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

uint32_t BlockSizeFor(uint32_t size) {
  return ((size + 7) & ~7u) + kHeaderSize;
}

// ---- A segment's free list by ranges ----

// The free block at p (size bytes) is now on the list: its range learns of it.
void RangeAdd(Segment* seg, const char* p, uint32_t size) {
  const int r = RangeOf(seg, p);
  const auto at = static_cast<uint16_t>(p - seg->data);
  if (seg->range_head[r] == kNoBlock || at < seg->range_head[r]) seg->range_head[r] = at;
  if (size > seg->range_bound[r]) seg->range_bound[r] = static_cast<uint16_t>(size);
}

// The free block at p, followed on the list by next, leaves the list.
void RangeRemove(Segment* seg, const char* p, const char* next) {
  const int r = RangeOf(seg, p);
  if (seg->range_head[r] != static_cast<uint16_t>(p - seg->data)) return;
  seg->range_head[r] = next != nullptr && RangeOf(seg, next) == r
                           ? static_cast<uint16_t>(next - seg->data)
                           : kNoBlock;
}

// The last free block below p (inside seg's data), or null: the walk starts at the first free
// block of p's range, or of the nearest range below that has one.
char* FreeBefore(const Segment* seg, const char* p) {
  const auto at = static_cast<uint16_t>(p - seg->data);
  uint16_t start = kNoBlock;
  const int r = RangeOf(seg, p);
  if (seg->range_head[r] < at) {
    start = seg->range_head[r];
  } else {
    for (int q = r - 1; q >= 0 && start == kNoBlock; --q) start = seg->range_head[q];
  }
  if (start == kNoBlock) return nullptr;
  char* prev = seg->data + start;
  for (char* next; (next = LoadLink(prev)) != nullptr && next < p;) prev = next;
  return prev;
}

// A size no free block of seg exceeds: the largest bound of a range that has free blocks.
uint32_t RangesLargest(const Segment* seg) {
  uint32_t largest = 0;
  for (int r = 0; r < kRanges; ++r)
    if (seg->range_head[r] != kNoBlock) largest = std::max<uint32_t>(largest, seg->range_bound[r]);
  return largest;
}

// Takes the first free block of seg of at least size bytes (see TakeFree), or null; then sets
// *largest to a size no free block of seg exceeds.
char* TakeFromSegment(Segment* seg, uint32_t size, uint32_t* taken, uint32_t* largest) {
  *largest = 0;
  for (int r = 0; r < kRanges; ++r) {
    if (seg->range_head[r] == kNoBlock) continue;
    if (seg->range_bound[r] < size) {
      *largest = std::max<uint32_t>(*largest, seg->range_bound[r]);
      continue;
    }
    char* prev = nullptr;  // the free block before cur, once the walk has passed one
    uint32_t exact = 0;
    for (char* cur = seg->data + seg->range_head[r]; cur != nullptr && RangeOf(seg, cur) == r;) {
      const uint32_t have = BlockSize(LoadHeader(cur));
      char* next = LoadLink(cur);
      if (have >= size) {
        if (prev == nullptr) prev = FreeBefore(seg, cur);
        RangeRemove(seg, cur, next);
        char* replacement = next;
        if (have - size >= kMinBlock) {
          char* rest = cur + size;
          StoreHeader(rest, FreeHeader(have - size));
          StoreLink(rest, next);
          RangeAdd(seg, rest, have - size);
          replacement = rest;
        } else {
          size = have;
        }
        if (prev != nullptr) {
          StoreLink(prev, replacement);
        } else {
          seg->free = replacement;
        }
        *taken = size;
        // The rest of the range is walked too, so that its bound, and the segment's, stay
        // exact enough that the next request of this size does not search here in vain.
        for (char* p = replacement; p != nullptr && RangeOf(seg, p) == r; p = LoadLink(p))
          exact = std::max(exact, BlockSize(LoadHeader(p)));
        seg->range_bound[r] = static_cast<uint16_t>(exact);
        *largest = RangesLargest(seg);
        return cur;
      }
      exact = std::max(exact, have);
      prev = cur;
      cur = next;
    }
    seg->range_bound[r] = static_cast<uint16_t>(exact);
    *largest = std::max(*largest, exact);
  }
  return nullptr;
}

// Takes a free block of at least size bytes: the first that fits, in segment order and address
// order. A block larger by 16 bytes or more is split and its front part taken; otherwise it is
// taken whole. Returns the header (null when none fits); *taken gets the block's size.
char* TakeFree(HEAP* heap, uint32_t size, uint32_t* taken) {
  // The segments skipped have no free block that large; a segment whose figure was only an
  // upper bound gets a tighter one when its search fails, and the search goes on after it.
  for (Segment* seg; (seg = FirstSegmentFor(heap, size)) != nullptr;) {
    uint32_t largest = 0;
    char* h = TakeFromSegment(seg, size, taken, &largest);
    SetLargest(heap, seg, largest);
    if (h != nullptr) return h;
  }
  return nullptr;
}

// Frees the spare block into the heap so that an allocation that found no memory gets one more
// chance. Its segment stays even when it empties: its space is what the retry is for. False when
// there is no spare to release.
bool ReleaseSpare(Gsv* gsv, HEAP* heap) {
  Spare& spare = heap->spare;
  if (!spare.enabled || spare.block == nullptr) return false;
  FreeBlock(gsv, heap, spare.block, true, nullptr);
  spare.block = nullptr;
  if (spare.callback != nullptr) {
    spare.callback(gsv, spare.argument);
  } else {
    MSG_message(gsv, MCLASS_WARNING, HEAP_M_SPARE_USED);
  }
  return true;
}

}  // namespace

bool MakeSegment(Gsv* gsv, HEAP* heap, uint64_t total, uint32_t need) {
  uint64_t data = total > sizeof(Segment) ? total - sizeof(Segment) : 0;
  data = std::min<uint64_t>(std::max<uint64_t>(data, need), kMaxSegmentData) & ~uint64_t{7};
  const uint32_t bytes = static_cast<uint32_t>(sizeof(Segment) + data);
  auto* seg = static_cast<Segment*>(MEM_alloc(gsv, bytes, kMemLabel));
  if (seg == nullptr) return false;
  seg->next = nullptr;
  seg->data = reinterpret_cast<char*>(seg + 1);
  seg->free = seg->data;
  seg->size = static_cast<uint16_t>(data);
  seg->check = kSegmentCheck;
  seg->largest = static_cast<uint16_t>(data);
  seg->range_shift = RangeShiftFor(static_cast<uint32_t>(data));
  for (int r = 0; r < kRanges; ++r) {
    seg->range_head[r] = kNoBlock;
    seg->range_bound[r] = 0;
  }
  Poison(seg->data, data);
  StoreHeader(seg->data, FreeHeader(static_cast<uint32_t>(data)));
  StoreLink(seg->data, nullptr);
  RangeAdd(seg, seg->data, static_cast<uint32_t>(data));
  AddSegment(heap, seg);
  return true;
}

void TraceFreed(Gsv* gsv, HEAP* heap, const void* user) {
  if (Tracing(gsv))
    UtlOutputf(gsv, 3, "*heap* %lx freed %lx\n", reinterpret_cast<unsigned long>(heap),
               reinterpret_cast<unsigned long>(user));
}

void MoveBlock(Gsv* gsv, HEAP* heap, char* h, void* fresh, uint32_t new_size) {
  void* user = UserOf(h);
  const uint32_t old_user = BlockSize(LoadHeader(h)) - kHeaderSize;
  Unpoison(user, old_user);  // the rounding slack is copied too
  memcpy(fresh, user, std::min(old_user, new_size));
  FreeBlock(gsv, heap, user, false, nullptr);
  TraceFreed(gsv, heap, user);
  RearmSpare(gsv, heap);
}

void* AllocBlock(Gsv* gsv, HEAP* heap, uint32_t size, uint16_t colour, bool zero) {
  const uint32_t need = BlockSizeFor(size);
  uint32_t taken = 0;
  char* h;
  for (;;) {
    h = TakeFree(heap, need, &taken);
    if (h != nullptr) break;
    const uint32_t extension = heap->extension;
    if (MakeSegment(gsv, heap, std::max<uint32_t>(extension, need + sizeof(Segment)), need)) {
      heap->extension = static_cast<uint16_t>(extension < 16384 ? extension * 2 : kMaxExtension);
      continue;
    }
    if (ReleaseSpare(gsv, heap)) continue;
    if (gsv->debug & UTL_DEBUG_HEAP_CHECK) {
      MSG_message(gsv, MCLASS_INFO, HEAP_E_NO_SEGMENT, static_cast<int>(need));
      CheckHeap(gsv, heap, 1);
    }
    return nullptr;
  }
  StoreHeader(h, BlockHeader{static_cast<uint16_t>((taken / 2) | kTagged | kInUse),
                             static_cast<uint16_t>(kTagPattern | (colour & 0xFF)), 0});
  char* user = h + kHeaderSize;
  const uint32_t area = taken - kHeaderSize;
  if (zero) {
    Unpoison(user, area);
    memset(user, 0, area);
    Poison(user + size, area - size);
  } else {
    Unpoison(user, size);
  }
  if (Tracing(gsv))
    UtlOutputf(gsv, 3, "*heap* %lx alloced %d to %lx\n", reinterpret_cast<unsigned long>(heap),
               static_cast<int>(taken), reinterpret_cast<unsigned long>(user));
  return user;
}

char* FindLiveBlock(HEAP* heap, const void* user, Segment** segment) {
  // Only addresses inside one of the heap's segments are read at all.
  const uintptr_t h = reinterpret_cast<uintptr_t>(user) - kHeaderSize;
  Segment* seg = SegmentAt(heap, h);
  if (seg == nullptr) return nullptr;
  const auto begin = reinterpret_cast<uintptr_t>(seg->data);
  const uintptr_t end = begin + seg->size;
  if ((h - begin) % 8 != 0 || end - h < kMinBlock) return nullptr;
  char* p = reinterpret_cast<char*>(h);
  const BlockHeader b = LoadHeader(p);
  const uint32_t size = BlockSize(b);
  if (!IsLiveHeader(b) || size < kMinBlock || size % 8 != 0 || size > end - h) return nullptr;
  *segment = seg;
  return p;
}

FreeResult FreeBlock(Gsv* gsv, HEAP* heap, void* user, bool keep_segment, char** merged) {
  if (merged != nullptr) *merged = nullptr;
  Segment* seg = nullptr;
  char* h = FindLiveBlock(heap, user, &seg);
  if (h == nullptr) return FreeResult::kInvalid;
  uint32_t size = BlockSize(LoadHeader(h));

  // The free blocks around it. A "block" that overlaps free space is not a live block (its
  // header is stale data), and freeing it would corrupt the list.
  char* prev = FreeBefore(seg, h);
  char* next = prev != nullptr ? LoadLink(prev) : seg->free;
  const uint32_t prev_size = prev ? BlockSize(LoadHeader(prev)) : 0;
  if ((prev != nullptr && prev + prev_size > h) || (next != nullptr && h + size > next))
    return FreeResult::kInvalid;

  const bool fill = (gsv->debug & UTL_DEBUG_HEAP_CHECK) != 0;
  if (fill) {
    Unpoison(h, size);
    memset(h + 2, '?', size - 2);
  }
  if (next != nullptr && h + size == next) {
    size += BlockSize(LoadHeader(next));
    char* after = LoadLink(next);
    RangeRemove(seg, next, after);
    next = after;
  }
  char* block = h;
  if (prev != nullptr && prev + prev_size == h) {
    // h's header is left inside the merged block: it must not look live any more.
    StoreHeader(h, BlockHeader{0, 0, 0});
    block = prev;
    size += prev_size;
  } else if (prev != nullptr) {
    StoreLink(prev, h);
  } else {
    seg->free = h;
  }
  BlockHeader header = FreeHeader(size);
  if (fill && block == h) {
    header.tag = 0x3F3F;
    header.mark = 0x3F3F3F3F;
  }
  StoreHeader(block, header);
  StoreLink(block, next);
  Poison(block, size);
  RangeAdd(seg, block, size);
  if (size > seg->largest) SetLargest(heap, seg, size);

  if (block == seg->data && size == seg->size && !keep_segment) {
    RemoveSegment(heap, seg);
    const uint32_t bytes = static_cast<uint32_t>(sizeof(Segment) + seg->size);
    Unpoison(seg, bytes);
    MEM_free(gsv, seg, bytes);
    return FreeResult::kSegmentReleased;
  }
  if (merged != nullptr) *merged = block;
  return FreeResult::kFreed;
}

void RearmSpare(Gsv* gsv, HEAP* heap) {
  Spare& spare = heap->spare;
  if (!spare.enabled || spare.block != nullptr) return;
  spare.block = AllocBlock(gsv, heap, spare.size, kColourSpare, false);
  if (spare.block != nullptr) MarkInternal(spare.block);
}

}  // namespace zyn_heap

using namespace zyn_heap;

extern "C" {

ZYN_API void* HEAP_alloc(Gsv* gsv, HEAP* heap, uint32_t size, uint32_t colour) {
  heap = ResolveHeap(gsv, heap, "HEAP_alloc");
  if (heap == nullptr) return nullptr;
  if ((size & 0xFFFF) == 0) {
    UTL_internal_error(gsv, 1, "0-length HEAP_alloc()");
    return nullptr;
  }
  if (size > HEAP_MAX_BLOCK) {
    UTL_internal_error(gsv, 1, "HEAP_alloc(%d > %d)", static_cast<int>(size),
                       static_cast<int>(HEAP_MAX_BLOCK));
    return nullptr;
  }
  HeapLock lock(gsv, heap);
  if (!SelfCheck(gsv, heap)) return nullptr;
  return AllocBlock(gsv, heap, size, NormaliseColour(gsv, colour), (colour & HEAP_NO_ZERO) == 0);
}

ZYN_API int HEAP_free(Gsv* gsv, HEAP* heap, void* block) {
  if (block == nullptr) return 0;
  heap = ResolveHeap(gsv, heap, "HEAP_free");
  if (heap == nullptr) return -2;
  {
    HeapLock lock(gsv, heap);
    if (!SelfCheck(gsv, heap)) return -2;
    if (FreeBlock(gsv, heap, block, false, nullptr) != FreeResult::kInvalid) {
      RearmSpare(gsv, heap);
      TraceFreed(gsv, heap, block);
      return 0;
    }
  }
  Failed(gsv, "HEAP_free");
  return -2;
}

ZYN_API void* HEAP_realloc(Gsv* gsv, HEAP* heap, void* block, uint32_t new_size, uint32_t colour) {
  if (block == nullptr) return HEAP_alloc(gsv, heap, new_size, colour);
  heap = ResolveHeap(gsv, heap, "HEAP_realloc");
  if (heap == nullptr) return nullptr;
  {
    HeapLock lock(gsv, heap);
    Segment* seg = nullptr;
    char* h = FindLiveBlock(heap, block, &seg);
    if (h != nullptr && (LoadHeader(h).tag & 0xFF) == (NormaliseColour(gsv, colour) & 0xFF)) {
      void* fresh = HEAP_alloc(gsv, heap, new_size, colour);
      if (fresh != nullptr) MoveBlock(gsv, heap, h, fresh, new_size);
      return fresh;
    }
  }
  Failed(gsv, "HEAP_realloc");
  return nullptr;
}

ZYN_API char* HEAP_strcpy(Gsv* gsv, HEAP* heap, const char* text, uint32_t colour) {
  if (text == nullptr) return nullptr;
  // Every internal string is NUL-terminated bytes, whatever its character set.
  const size_t n = strlen(text) + 1;
  if (n > HEAP_MAX_BLOCK) {
    UTL_internal_error(gsv, 1, "HEAP_alloc(%d > %d)",
                       static_cast<int>(std::min<size_t>(n, INT32_MAX)),
                       static_cast<int>(HEAP_MAX_BLOCK));
    return nullptr;
  }
  auto* copy =
      static_cast<char*>(HEAP_alloc(gsv, heap, static_cast<uint32_t>(n), colour | HEAP_NO_ZERO));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

ZYN_API char* HEAP_strcpy_big(Gsv* gsv, HEAP* heap, const char* text, uint32_t colour) {
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text) + 1;
  if (n > UINT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(
      HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(n), colour | HEAP_NO_ZERO));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

ZYN_API int HEAP_free_color(Gsv* gsv, HEAP* heap, uint32_t colour) {
  heap = ResolveHeap(gsv, heap, "HEAP_free_color");
  if (heap == nullptr) return -2;
  const uint32_t c = colour & ~HEAP_NO_ZERO;
  if (!(gsv->debug & UTL_DEBUG_HEAP_COLOR) && c >= 9 && c <= 63) {
    UTL_internal_error(gsv, 1, "Can't free color %d in HEAP %s", static_cast<int>(c), heap->name);
    return -2;
  }
  bool broken = false;
  {
    HeapLock lock(gsv, heap);
    HugeDesc* prev = nullptr;
    for (HugeDesc* desc = heap->huge; desc != nullptr;) {
      HugeDesc* next = desc->next;
      if (desc->colour == c) {
        ReleaseHuge(gsv, heap, desc, prev);
      } else {
        prev = desc;
      }
      desc = next;
    }
    // Ordinary blocks keep 8 bits of their colour; a colour above 255 has none of them (so
    // 32768, stored as 2, finds nothing).
    for (Segment* seg = heap->first; seg != nullptr && c <= 0xFF && !broken;) {
      Segment* next_seg = seg->next;
      char* end = seg->data + seg->size;
      for (char* p = seg->data; p < end;) {
        const BlockHeader b = LoadHeader(p);
        const uint32_t size = BlockSize(b);
        if (size < kMinBlock || size > static_cast<uint32_t>(end - p)) {
          broken = true;
          break;
        }
        if (IsLiveHeader(b) && b.mark != kInternalMark && (b.tag & 0xFF) == c) {
          char* merged = nullptr;
          const FreeResult r = FreeBlock(gsv, heap, UserOf(p), false, &merged);
          if (r == FreeResult::kSegmentReleased) break;
          if (r == FreeResult::kInvalid) {
            broken = true;
            break;
          }
          p = merged;  // the walk goes on after the free block that now holds it
          continue;
        }
        p += size;
      }
      seg = next_seg;
    }
    if (!broken) {
      RearmSpare(gsv, heap);
      if (Tracing(gsv))
        UtlOutputf(gsv, 3, "*heap* %lx freed color %d\n", reinterpret_cast<unsigned long>(heap),
                   static_cast<int>(c));
    }
  }
  if (broken) {
    Failed(gsv, "HEAP_free_color");
    return -2;
  }
  return 0;
}

}  // extern "C"
