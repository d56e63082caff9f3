// Arrx: a segmented array that grows at either end.

#include <zyn/arrx.h>

#include <algorithm>
#include <cstring>

#include <zyn/heap.h>

namespace {

// Keeps 32-bit values in an ordered table of segments, so that growing at one end leaves the
// blocks of other segments where they are. Adding takes two steps: ArrxExtend reserves slots at
// the front or back and counts them at once, then ArrxAdd fills them in ascending order. Front
// segments keep their spare room before the elements, back segments after them. The array holds
// one reservation at a time, and ArrxDelete and ArrxTruncate cancel it.
constexpr uint32_t kArrxColour = 32768;
constexpr uint32_t kSpareBefore = 0x80000000u;  // spare word: the room lies before the elements

struct ArrxSegment {
  uint32_t* data;
  uint32_t used;
  uint32_t spare;  // spare count (31 bits) | kSpareBefore
};

uint32_t SpareOf(const ArrxSegment& s) {
  return s.spare & ~kSpareBefore;
}
bool Before(const ArrxSegment& s) {
  return s.spare & kSpareBefore;
}
// Offset in data of the first element.
uint32_t Base(const ArrxSegment& s) {
  return Before(s) ? SpareOf(s) : 0;
}

}  // namespace

struct Arrx {
  uint32_t count;
  ArrxSegment* segments;  // a huge block: 2729 entries no longer fit one ordinary heap block
  uint32_t nsegments;
  uint32_t pending;  // segment of the pending reservation
  uint32_t next;     // next slot to fill (offset in that segment's data)
  uint32_t end;      // end of the reserved span
};

namespace {

// Segment and offset of element index; false when index is not below the count.
bool Locate(const Arrx* a, uint32_t index, uint32_t* segment, uint32_t* offset) {
  if (a == nullptr || index >= a->count) return false;
  for (uint32_t i = 0; i < a->nsegments; ++i) {
    // With segments of 3 and 5 elements, index 4 fails here, becomes 1 and is found at offset 1 of
    // the second. A segment emptied by deletes has used 0 and is stepped over.
    if (index < a->segments[i].used) {
      *segment = i;
      *offset = index;
      return true;
    }
    index -= a->segments[i].used;
  }
  return false;
}

// An empty span makes ArrxAdd refuse, so the old value of pending is no longer read.
void DropPending(Arrx* a) {
  a->next = a->end = 0;
}

}  // namespace

extern "C" {

int ArrxCreate(Gsv* gsv, Arrx** out) {
  if (out == nullptr) return -2;
  *out = static_cast<Arrx*>(HEAP_alloc(gsv, nullptr, sizeof(Arrx), kArrxColour));
  return *out != nullptr ? 0 : -2;
}

uint32_t ArrxSize(Gsv*, const Arrx* array) {
  return array != nullptr ? array->count : 0;
}

int ArrxFree(Gsv* gsv, Arrx* array) {
  if (array == nullptr) return 0;
  for (uint32_t i = 0; i < array->nsegments; ++i)
    if (array->segments[i].data != nullptr) HEAP_free_huge(gsv, nullptr, array->segments[i].data);
  if (array->segments != nullptr) HEAP_free_huge(gsv, nullptr, array->segments);
  HEAP_free(gsv, nullptr, array);
  return 0;
}

// An index out of range gives 0, just like a stored 0; compare with ArrxSize to tell them apart.
uint32_t ArrxRead(Gsv*, const Arrx* array, uint32_t index) {
  uint32_t s, off;
  if (!Locate(array, index, &s, &off)) return 0;
  const ArrxSegment& seg = array->segments[s];
  return seg.data[Base(seg) + off];
}

int ArrxWrite(Gsv*, Arrx* array, uint32_t index, uint32_t value) {
  uint32_t s, off;
  if (!Locate(array, index, &s, &off)) return -2;
  ArrxSegment& seg = array->segments[s];
  seg.data[Base(seg) + off] = value;
  return 0;
}

// Replaces an earlier reservation: its unfilled slots stay counted but can then be set only
// through ArrxWrite. With n 0 the earlier one stands.
int ArrxExtend(Gsv* gsv, Arrx* array, uint32_t n, int front) {
  if (array == nullptr) return -2;
  if (n == 0) return 0;
  Arrx* a = array;
  // The count is 32-bit and a segment's block is sized in bytes by a 32-bit figure.
  if (uint64_t{a->count} + n > 0xFFFFFFFFu || uint64_t{n} * 8 > 0xFFFFFFF0u) return -2;
  const bool want_before = front != 0;
  uint32_t si = 0;
  bool need_new = a->nsegments == 0;
  if (!need_new) {
    si = want_before ? 0 : a->nsegments - 1;
    const ArrxSegment& c = a->segments[si];
    // A segment grows in one direction only, so a lone front segment cannot serve the back. An n
    // above the segment limit gets a segment of its own.
    need_new = Before(c) != want_before || uint64_t{c.used} + n > ARRX_SEGMENT_ELEMENTS;
  }
  if (need_new) {
    if (a->nsegments >= ARRX_MAX_SEGMENTS) return -2;
    auto* table = static_cast<ArrxSegment*>(
        HEAP_alloc_huge(gsv, nullptr, (a->nsegments + 1) * sizeof(ArrxSegment), kArrxColour));
    if (table == nullptr) return -2;
    const uint32_t at = want_before ? 0 : a->nsegments;
    if (a->nsegments > 0) {
      std::memcpy(table + (want_before ? 1 : 0), a->segments, a->nsegments * sizeof(ArrxSegment));
      HEAP_free_huge(gsv, nullptr, a->segments);
    }
    table[at] = ArrxSegment{nullptr, 0, want_before ? kSpareBefore : 0};
    a->segments = table;
    a->nsegments++;
    // The entries have moved up by one. Success overwrites pending below, but if the block
    // allocation fails the earlier reservation lives on and must still name its segment.
    if (want_before && a->end > a->next) a->pending++;
    si = at;
  }
  ArrxSegment& seg = a->segments[si];
  const uint32_t used = seg.used;
  uint32_t spare = SpareOf(seg);
  if (spare < n) {
    const uint32_t total = used + n;
    // Doubles the block up to the segment limit, so that a run of small extensions does not copy
    // the elements each time.
    const uint32_t extra =
        total < ARRX_SEGMENT_ELEMENTS ? std::min(total, ARRX_SEGMENT_ELEMENTS - total) : 0;
    auto* data =
        static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, (total + extra) * 4u, kArrxColour));
    if (data == nullptr) return -2;
    if (used > 0) {
      const uint32_t* old = seg.data + Base(seg);
      // In a front segment the old elements go to the high end, leaving extra + n free slots
      // before them.
      std::memcpy(want_before ? data + extra + n : data, old, used * 4u);
    }
    if (seg.data != nullptr) HEAP_free_huge(gsv, nullptr, seg.data);
    seg.data = data;
    spare = extra + n;  // the n slots are taken below
  }
  spare -= n;
  seg.used = used + n;
  seg.spare = spare | (want_before ? kSpareBefore : 0);
  a->pending = si;
  // A first front extension by 3, well under the limit, gets 6 slots: spare ends at 3 and the span
  // is 3 to 6. Another by 2 needs no new block and takes 1 to 3.
  a->next = want_before ? spare : used;
  a->end = a->next + n;
  a->count += n;
  return 0;
}

int ArrxAdd(Gsv*, Arrx* array, uint32_t value) {
  if (array == nullptr || array->next >= array->end) return -2;
  array->segments[array->pending].data[array->next++] = value;
  return 0;
}

int ArrxDelete(Gsv*, Arrx* array, uint32_t index) {
  uint32_t s, off;
  if (!Locate(array, index, &s, &off)) return -2;
  ArrxSegment& seg = array->segments[s];
  uint32_t* first = seg.data + Base(seg);
  if (Before(seg)) {
    // Closes the gap from the front, moving the elements before it up by one; the larger spare
    // count below shifts Base to match.
    std::memmove(first + 1, first, off * 4u);
    first[0] = 0;
  } else {
    std::memmove(first + off, first + off + 1, (seg.used - off - 1) * 4u);
    first[seg.used - 1] = 0;
  }
  seg.spare = (SpareOf(seg) + 1) | (seg.spare & kSpareBefore);
  seg.used--;
  array->count--;
  DropPending(array);
  return 0;
}

int ArrxTruncate(Gsv* gsv, Arrx* array, uint32_t count) {
  if (array == nullptr || count > array->count) return -2;
  DropPending(array);
  if (count == array->count) return 0;
  uint32_t s = 0, off = 0;
  // Cannot fail, as count is below the array's count here: it is the index of the first element to
  // go.
  Locate(array, count, &s, &off);
  uint32_t keep = s + 1;
  ArrxSegment& seg = array->segments[s];
  // For segments of 3 and 5 elements, a count of 3 lands at offset 0 and drops the whole second
  // segment; a count of 4 keeps one element of it.
  if (off == 0) {
    keep = s;
  } else {
    const uint32_t removed = seg.used - off;
    std::memset(seg.data + Base(seg) + off, 0, removed * 4u);
    // Slots cut from a front segment lie after its elements, where its spare room cannot include
    // them.
    if (!Before(seg)) seg.spare += removed;
    seg.used = off;
  }
  for (uint32_t i = keep; i < array->nsegments; ++i) {
    if (array->segments[i].data != nullptr) HEAP_free_huge(gsv, nullptr, array->segments[i].data);
    array->segments[i] = ArrxSegment{nullptr, 0, 0};
  }
  array->nsegments = keep;
  array->count = count;
  return 0;
}

}  // extern "C"
