// Looking at heaps: the consistency check, the size and the dump.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/memory/heap_internal.h"

namespace zyn_heap {
namespace {

// Shared by all segments and huge blocks of one check. For ordinary blocks the bytes include the
// 8-byte header; a huge block counts with its descriptor's size.
struct Totals {
  uint32_t used_bytes = 0;
  uint32_t used_blocks = 0;
  uint32_t free_bytes = 0;
  uint32_t free_blocks = 0;
};

// Walks one segment's data block by block, and its free list alongside: both are in address
// order, so every free block met must be the free list's next entry, and each range must know
// its first free block and bound its sizes. False on any violation.
bool CheckSegment(Gsv* gsv, HEAP* heap, const Segment* seg, bool hooks, Totals* t) {
  // The header must hold before the walk relies on it: size sets where the walk ends, and
  // range_shift keeps RangeOf inside the kRanges entries. With 8184 bytes of data the shift is 10,
  // so the last byte falls in range 8183 >> 10 = 7.
  if (seg->check != kSegmentCheck || seg->data != reinterpret_cast<const char*>(seg + 1) ||
      seg->size < kMinBlock || seg->size > kMaxSegmentData || seg->size % 8 != 0 ||
      seg->range_shift != RangeShiftFor(seg->size))
    return false;
  uint16_t first_free[kRanges];  // the first free block met in each range
  for (uint16_t& at : first_free) at = kNoBlock;
  const char* end = seg->data + seg->size;
  const char* expect = seg->free;  // next entry of the free list
  bool prev_free = false;
  uint32_t largest = 0;
  for (const char* p = seg->data; p < end;) {
    // Tested before the header is loaded, so that the read stays inside the segment's data.
    if (end - p < static_cast<ptrdiff_t>(kMinBlock)) return false;
    const BlockHeader b = LoadHeader(p);
    const uint32_t size = BlockSize(b);
    // A size of 0 would keep p from advancing, and one beyond the remaining bytes would carry it
    // past end.
    if (size < kMinBlock || size % 8 != 0 || size > static_cast<uint32_t>(end - p)) return false;
    const bool in_use = (b.size & kInUse) != 0;
    if (in_use) {
      // A block in use must not be on the free list.
      if (p == expect) return false;
      if ((b.size & kTagged) && (b.tag & kTagPatternMask) != kTagPattern) return false;
      t->used_bytes += size;
      t->used_blocks += 1;
    } else {
      // Two free blocks in a row break the rule that free neighbours are merged. A free block that
      // is not expect is missing from the list, or the list is out of order.
      if (prev_free || p != expect) return false;
      expect = LoadLink(p);
      largest = std::max(largest, size);
      const int r = RangeOf(seg, p);
      if (first_free[r] == kNoBlock) first_free[r] = static_cast<uint16_t>(p - seg->data);
      if (size > seg->range_bound[r]) return false;
      t->free_bytes += size;
      t->free_blocks += 1;
    }
    // The hook sees free blocks too. It gets the user area's address, but the size of the whole
    // block with its header.
    if (hooks) gsv->heap_pkg->block_hook(gsv, heap, p + kHeaderSize, size, b.tag & 0xFF);
    prev_free = !in_use;
    p += size;
  }
  // A range in which no free block starts must hold kNoBlock, the value first_free began with.
  for (int r = 0; r < kRanges; ++r)
    if (seg->range_head[r] != first_free[r]) return false;
  // A link left over here points to something the walk never met as a free block. The segment's
  // largest is an upper bound, so it may exceed what was found but not fall below it.
  return expect == nullptr && largest <= seg->largest;
}

}  // namespace

int CheckHeap(Gsv* gsv, HEAP* heap, int level) {
  HeapPkg* pkg = gsv->heap_pkg;
  if (pkg != nullptr) ++pkg->checks;
  const bool hooks = pkg != nullptr && (gsv->debug & UTL_DEBUG_HEAP_COLOR) && level != 0;
  // Only the low 12 bits count: 809 is 0x329, so a check word of 0x1329 passes as well. Null is
  // refused before the heap is read.
  bool sound = heap != nullptr && (heap->check & 0xFFF) == kHeapCheck;
  Totals t;
  if (sound) {
    if (hooks) pkg->check_hook(gsv, heap, level);
    for (const HugeDesc* d = heap->huge; d != nullptr && sound; d = d->next) {
      if (d->block == nullptr || d->check != kHugeCheck) {
        sound = false;
        break;
      }
      t.used_bytes += d->size;
      t.used_blocks += 1;
    }
    uint64_t segments = 0;
    for (const Segment* seg = heap->first; seg != nullptr && sound; seg = seg->next) {
      sound = CheckSegment(gsv, heap, seg, hooks, &t);
      ++segments;
    }
    // Runs only after every segment has passed, with the number of segments the walk counted.
    if (sound) sound = IndexIsSound(heap, segments);
  }
  if (!sound) {
    Failed(gsv, "HEAP_check");
    return -2;
  }
  // Level 0 checks silently, and a negative level runs the hooks without reporting totals.
  if (level > 0) {
    char text[MSG_TEXT_SIZE];
    MSG_sprintf(gsv, text, HEAP_E_TOTALS, static_cast<int>(t.used_bytes),
                static_cast<int>(t.used_blocks), static_cast<int>(t.free_bytes),
                static_cast<int>(t.free_blocks));
    MSG_message(gsv, MCLASS_INFO, MSG_E_TEXT, text);
  }
  if (hooks && level >= 2) pkg->done_hook(gsv, heap);
  return 0;
}

}  // namespace zyn_heap

using namespace zyn_heap;

namespace {

// Adds segment data, free space included but segment headers not, to the sizes of the huge blocks.
// Descriptor chunks lie inside segments and so are already counted. Callers hold the heap's lock.
uint32_t SizeOf(const HEAP* heap) {
  uint32_t size = 0;
  for (const Segment* seg = heap->first; seg != nullptr; seg = seg->next) size += seg->size;
  for (const HugeDesc* d = heap->huge; d != nullptr; d = d->next) size += d->size;
  return size;
}

int DumpOne(Gsv* gsv, HEAP* heap) {
  HeapLock lock(gsv, heap);
  int segments = 0;
  int huge = 0;
  for (const Segment* seg = heap->first; seg != nullptr; seg = seg->next) ++segments;
  for (const HugeDesc* d = heap->huge; d != nullptr; d = d->next) ++huge;
  const uint32_t size = SizeOf(heap);
  // Arguments of message 256: address, name, size at the last dump, size now, segments, huge
  // blocks.
  char text[MSG_TEXT_SIZE];
  MSG_sprintf(gsv, text, HEAP_M_DUMP, reinterpret_cast<unsigned long>(heap), heap->name,
              static_cast<int>(heap->last_dump_size), static_cast<int>(size), segments, huge);
  // Updated only after the message was formatted with the old value: dumps at 8000 and then 12000
  // bytes show 8000 as the last size the second time.
  heap->last_dump_size = size;
  // With this flag the hooks do the reporting and text is not sent. Level -1 turns the hooks on
  // without the totals; CheckHeap calls done_hook only from level 2, so it is called here.
  if (gsv->debug & UTL_DEBUG_HEAP_COLOR) {
    const int result = CheckHeap(gsv, heap, -1);
    gsv->heap_pkg->done_hook(gsv, heap);
    return result;
  }
  MSG_message(gsv, MCLASS_DEBUG, MSG_E_TEXT, text);
  return CheckHeap(gsv, heap, 1);
}

}  // namespace

extern "C" {

ZYN_API int HEAP_check(Gsv* gsv, HEAP* heap, int level) {
  heap = ResolveHeap(gsv, heap, "HEAP_check");
  if (heap == nullptr) return -2;
  // Locking must follow ResolveHeap, because HeapLock reads the mutex pointer from the heap.
  HeapLock lock(gsv, heap);
  return CheckHeap(gsv, heap, level);
}

ZYN_API uint32_t HEAP_size(Gsv* gsv, HEAP* heap) {
  heap = ResolveHeap(gsv, heap, "HEAP_size");
  if (heap == nullptr) return 0;
  HeapLock lock(gsv, heap);
  return SizeOf(heap);
}

ZYN_API int HEAP_dump(Gsv* gsv, HEAP* heap) {
  if (gsv == nullptr || gsv->heap_pkg == nullptr) return 0;
  // Only validates here. A null heap means all heaps in this function, so it must not be turned
  // into the session heap.
  if (heap != nullptr && ResolveHeap(gsv, heap, "HEAP_dump") == nullptr) return -2;
  HeapPkg* pkg = gsv->heap_pkg;
  int result = 0;
  // Keeps the list of heaps stable during the walk. The package mutex is taken first and each
  // heap's own mutex inside it, in DumpOne.
  MutexLock(gsv, &pkg->mutex);
  if (heap != nullptr) {
    result = DumpOne(gsv, heap);
  } else {
    // A heap that fails does not stop the dump of the others, but the result stays -2.
    for (HEAP* h = gsv->heap; h != nullptr; h = h->next)
      if (DumpOne(gsv, h) < 0) result = -2;
  }
  MutexUnlock(gsv, &pkg->mutex);
  return result;
}

}  // extern "C"
