// The index of a heap's segments: two treaps whose nodes are the segment headers themselves, so
// the index needs no memory of its own and cannot fail.
//
// - By address: a free finds the segment whose data holds a pointer without reading the pointer
//   or walking the list, in time logarithmic in the number of segments.
// - In list order (the order allocation tries segments in, which is the order they were made:
//   new segments go to the end), keyed by each segment's `order`. Every node keeps the largest
//   `largest` of its subtree, so the first segment that may hold a free block of a given size
//   is found by one descent. The list itself (`first`, `next`) is kept as well: the check, the
//   dump and freeing by colour walk it.
//
// Both trees take their priorities from a hash of the segment's address, so their shape does
// not depend on the order of operations and their height stays logarithmic in expectation.
#include <algorithm>

#include "runtime/memory/heap_internal.h"

namespace zyn_heap {
namespace {

uint64_t Priority(const Segment* seg) {
  uint64_t x = reinterpret_cast<uintptr_t>(seg);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// ---- By address ----

Segment* AddrInsert(Segment* t, Segment* seg) {
  if (t == nullptr) return seg;
  const int side = seg < t ? 0 : 1;
  t->addr_child[side] = AddrInsert(t->addr_child[side], seg);
  if (t->addr_child[side] == seg && Priority(seg) > Priority(t)) {
    t->addr_child[side] = seg->addr_child[1 - side];
    seg->addr_child[1 - side] = t;
    return seg;
  }
  return t;
}

// Joins two trees, every segment of a lying below every segment of b.
Segment* AddrJoin(Segment* a, Segment* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (Priority(a) > Priority(b)) {
    a->addr_child[1] = AddrJoin(a->addr_child[1], b);
    return a;
  }
  b->addr_child[0] = AddrJoin(a, b->addr_child[0]);
  return b;
}

Segment* AddrErase(Segment* t, Segment* seg) {
  if (t == nullptr) return nullptr;
  if (t == seg) return AddrJoin(t->addr_child[0], t->addr_child[1]);
  const int side = seg < t ? 0 : 1;
  t->addr_child[side] = AddrErase(t->addr_child[side], seg);
  return t;
}

// ---- In list order ----

uint16_t Below(const Segment* t) {
  return t != nullptr ? t->below_largest : 0;
}

void Pull(Segment* t) {
  t->below_largest = std::max({t->largest, Below(t->order_child[0]), Below(t->order_child[1])});
}

Segment* OrderInsert(Segment* t, Segment* seg) {
  if (t == nullptr) {
    Pull(seg);
    return seg;
  }
  const int side = seg->order < t->order ? 0 : 1;
  t->order_child[side] = OrderInsert(t->order_child[side], seg);
  if (t->order_child[side] == seg && Priority(seg) > Priority(t)) {
    t->order_child[side] = seg->order_child[1 - side];
    seg->order_child[1 - side] = t;
    Pull(t);
    Pull(seg);
    return seg;
  }
  Pull(t);
  return t;
}

Segment* OrderJoin(Segment* a, Segment* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (Priority(a) > Priority(b)) {
    a->order_child[1] = OrderJoin(a->order_child[1], b);
    Pull(a);
    return a;
  }
  b->order_child[0] = OrderJoin(a, b->order_child[0]);
  Pull(b);
  return b;
}

Segment* OrderErase(Segment* t, Segment* seg) {
  if (t == nullptr) return nullptr;
  if (t == seg) return OrderJoin(t->order_child[0], t->order_child[1]);
  const int side = seg->order < t->order ? 0 : 1;
  t->order_child[side] = OrderErase(t->order_child[side], seg);
  Pull(t);
  return t;
}

// Recomputes the figures on the path from t down to seg, bottom-up.
void OrderUpdate(Segment* t, const Segment* seg) {
  if (t == nullptr) return;
  if (t != seg) OrderUpdate(t->order_child[seg->order < t->order ? 0 : 1], seg);
  Pull(t);
}

// The segment just before seg in list order, or null for the first.
Segment* OrderBefore(Segment* t, const Segment* seg) {
  Segment* before = nullptr;
  while (t != nullptr) {
    if (t->order < seg->order) {
      before = t;
      t = t->order_child[1];
    } else {
      t = t->order_child[0];
    }
  }
  return before;
}

// ---- Checks (each bounded by *budget nodes, so a cycle ends) ----

// The address tree below t: addresses within (low, high), priorities, no overlap of data.
// The number of its segments, or -1.
int64_t AddrCount(const Segment* t, uintptr_t low, uintptr_t high, uint64_t limit,
                  int64_t* budget) {
  if (t == nullptr) return 0;
  const auto at = reinterpret_cast<uintptr_t>(t);
  const uintptr_t end = at + sizeof(Segment) + t->size;
  if (at <= low || end > high || end < at || --*budget < 0 || Priority(t) > limit) return -1;
  const int64_t lower = AddrCount(t->addr_child[0], low, at, Priority(t), budget);
  if (lower < 0) return -1;
  const int64_t higher = AddrCount(t->addr_child[1], end - 1, high, Priority(t), budget);
  if (higher < 0) return -1;
  return lower + higher + 1;
}

// The list-order tree below t, walked in order alongside the list from *expect: the same
// segments in the same order, increasing `order`, priorities and figures right.
bool OrderSound(const Segment* t, uint64_t limit, const Segment** expect, int64_t* budget) {
  if (t == nullptr) return true;
  if (--*budget < 0 || Priority(t) > limit) return false;
  if (!OrderSound(t->order_child[0], Priority(t), expect, budget)) return false;
  if (t != *expect) return false;
  *expect = t->next;
  if (t->next != nullptr && t->next->order <= t->order) return false;
  if (!OrderSound(t->order_child[1], Priority(t), expect, budget)) return false;
  return t->below_largest ==
         std::max({t->largest, Below(t->order_child[0]), Below(t->order_child[1])});
}

}  // namespace

void AddSegment(HEAP* heap, Segment* seg) {
  seg->addr_child[0] = seg->addr_child[1] = nullptr;
  seg->order_child[0] = seg->order_child[1] = nullptr;
  Segment* last = heap->by_order;
  while (last != nullptr && last->order_child[1] != nullptr) last = last->order_child[1];
  seg->order = last != nullptr ? last->order + 1 : 0;
  if (last != nullptr) {
    last->next = seg;
  } else {
    heap->first = seg;
  }
  heap->by_address = AddrInsert(heap->by_address, seg);
  heap->by_order = OrderInsert(heap->by_order, seg);
}

void RemoveSegment(HEAP* heap, Segment* seg) {
  Segment* before = OrderBefore(heap->by_order, seg);
  if (before != nullptr) {
    before->next = seg->next;
  } else {
    heap->first = seg->next;
  }
  heap->by_address = AddrErase(heap->by_address, seg);
  heap->by_order = OrderErase(heap->by_order, seg);
}

Segment* SegmentAt(const HEAP* heap, uintptr_t address) {
  for (Segment* t = heap->by_address; t != nullptr;) {
    const auto begin = reinterpret_cast<uintptr_t>(t->data);
    if (address < begin) {
      t = t->addr_child[0];
    } else if (address - begin >= t->size) {
      t = t->addr_child[1];
    } else {
      return t;
    }
  }
  return nullptr;
}

Segment* FirstSegmentFor(const HEAP* heap, uint32_t size) {
  for (Segment* t = heap->by_order; t != nullptr;) {
    if (Below(t->order_child[0]) >= size) {
      t = t->order_child[0];
    } else if (t->largest >= size) {
      return t;
    } else if (Below(t->order_child[1]) >= size) {
      t = t->order_child[1];
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

void SetLargest(HEAP* heap, Segment* seg, uint32_t largest) {
  if (seg->largest == largest) return;
  if (largest < seg->largest) {
    seg->largest = static_cast<uint16_t>(largest);
    OrderUpdate(heap->by_order, seg);
    return;
  }
  // Raising needs no look at the siblings: each node on the way down takes the larger figure.
  const auto raised = static_cast<uint16_t>(largest);
  seg->largest = raised;
  for (Segment* t = heap->by_order; t != nullptr;) {
    t->below_largest = std::max(t->below_largest, raised);
    if (t == seg) break;
    t = t->order_child[seg->order < t->order ? 0 : 1];
  }
}

bool IndexIsSound(const HEAP* heap, uint64_t segments) {
  const auto n = static_cast<int64_t>(segments);
  int64_t budget = n;
  if (AddrCount(heap->by_address, 0, UINTPTR_MAX, UINT64_MAX, &budget) != n) return false;
  budget = n;
  const Segment* expect = heap->first;
  if (!OrderSound(heap->by_order, UINT64_MAX, &expect, &budget) || expect != nullptr) return false;
  for (const Segment* seg = heap->first; seg != nullptr; seg = seg->next)
    if (SegmentAt(heap, reinterpret_cast<uintptr_t>(seg->data)) != seg) return false;
  return true;
}

}  // namespace zyn_heap
