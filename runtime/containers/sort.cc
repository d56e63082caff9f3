// The quicksort family, the list sort and the record-number merge sort.
#include <zyn/sort.h>

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <zyn/heap.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"

namespace {

constexpr int kYieldInsert = 702;
constexpr int kYieldScanUp = 704;
constexpr int kYieldScanDown = 705;
constexpr int kYieldListScan = 709;
constexpr int kYieldListCompare = 710;
constexpr uint32_t kRecnoColour = 33;
constexpr uint32_t kSmall = 4;  // segments below this size are left to the insertion sort

// Yields at a mark when the members yield and the session has a callback.
struct Yielder {
  Gsv* gsv;
  bool on;
  Yielder(Gsv* g, bool yields) : gsv(g), on(yields && g != nullptr && g->yield != nullptr) {}
  void operator()(int mark) const {
    if (on) UTL_yield(gsv, mark);
  }
};

// The algorithm over an element accessor A with Greater(i, j) and Swap(i, j).
template <typename A>
void Partition(A& a, const Yielder& yield, uint32_t lo, uint32_t hi) {
  while (hi - lo >= kSmall) {
    uint32_t n = hi - lo;
    uint32_t mid = lo + n / 2;
    uint32_t last = hi - 1;
    if (n >= 6) {
      // Median of three at mid.
      uint32_t c = a.Greater(lo, mid) ? lo : mid;
      if (a.Greater(c, last)) {
        uint32_t other = c == lo ? mid : lo;
        c = a.Greater(last, other) ? last : other;
      }
      if (c != mid) a.Swap(c, mid);
    }
    uint32_t i = lo, j = last;
    for (;;) {
      while (i < mid && !a.Greater(i, mid)) {
        yield(kYieldScanUp);
        ++i;
      }
      while (j > mid && !a.Greater(mid, j)) {
        yield(kYieldScanDown);
        --j;
      }
      if (j > mid) {
        a.Swap(i, j);
        if (i == mid)
          mid = j;
        else
          --j;
        ++i;
      } else {
        if (i == mid) break;
        a.Swap(i, mid);
        mid = i;
        --j;
      }
    }
    // Recurse into the smaller side, go on with the larger.
    uint32_t left = mid - lo, right = hi - (mid + 1);
    if (left < right) {
      if (left >= kSmall) Partition(a, yield, lo, mid);
      lo = mid + 1;
    } else {
      if (right >= kSmall) Partition(a, yield, mid + 1, hi);
      hi = mid;
    }
  }
}

template <typename A>
void Quicksort(A& a, const Yielder& yield, uint32_t count) {
  if (count < 2) return;
  if (count >= kSmall) Partition(a, yield, 0, count);
  // The smallest of the first four goes to the front as a sentinel for the insertion sort.
  uint32_t first = 0;
  for (uint32_t k = 1; k < count && k < kSmall; ++k)
    if (a.Greater(first, k)) first = k;
  if (first != 0) a.Swap(0, first);
  for (uint32_t i = 2; i < count; ++i) {
    for (uint32_t j = i; j > 0 && a.Greater(j - 1, j); --j) {
      yield(kYieldInsert);
      a.Swap(j - 1, j);
    }
  }
}

struct Bytes {
  Gsv* gsv;
  unsigned char* base;
  uint32_t width;
  SortCompareFn cmp;
  SortCompareArgFn cmp_arg;
  uintptr_t arg;
  unsigned char* At(uint32_t i) const { return base + static_cast<size_t>(i) * width; }
  bool Greater(uint32_t i, uint32_t j) const {
    return (cmp ? cmp(gsv, At(i), At(j)) : cmp_arg(gsv, At(i), At(j), arg)) > 0;
  }
  void Swap(uint32_t i, uint32_t j) const {
    unsigned char* p = At(i);
    unsigned char* q = At(j);
    for (uint32_t k = 0; k < width; ++k) std::swap(p[k], q[k]);
  }
};

// Whole-word elements compared by a caller's comparator or a built-in code.
template <typename T, typename Fn>
struct Words {
  Gsv* gsv;
  T* base;
  Fn cmp;
  bool Greater(uint32_t i, uint32_t j) const { return cmp(gsv, base[i], base[j]) > 0; }
  void Swap(uint32_t i, uint32_t j) const { std::swap(base[i], base[j]); }
};

template <typename T, bool Signed, bool Descending>
struct CodeCompare {
  int operator()(Gsv*, T a, T b) const {
    int r;
    if constexpr (Signed) {
      auto x = static_cast<std::make_signed_t<T>>(a);
      auto y = static_cast<std::make_signed_t<T>>(b);
      r = (x > y) - (x < y);
    } else {
      r = (a > b) - (a < b);
    }
    return Descending ? -r : r;
  }
};

template <typename T, typename Fn>
void SortWords(Gsv* gsv, T* base, uint32_t count, Fn cmp) {
  Words<T, Fn> a{gsv, base, cmp};
  Quicksort(a, Yielder(gsv, true), count);
}

// Sorts 32-bit or 16-bit values with a comparator or a built-in code.
template <typename T, typename F>
void SortCoded(Gsv* gsv, T* base, uint32_t count, F compare) {
  if (base == nullptr || count < 2) return;
  switch (reinterpret_cast<uintptr_t>(compare)) {
    case SORT_UNSIGNED_ASCENDING:
      return SortWords(gsv, base, count, CodeCompare<T, false, false>{});
    case SORT_UNSIGNED_DESCENDING:
      return SortWords(gsv, base, count, CodeCompare<T, false, true>{});
    case SORT_SIGNED_ASCENDING:
      return SortWords(gsv, base, count, CodeCompare<T, true, false>{});
    case SORT_SIGNED_DESCENDING:
      return SortWords(gsv, base, count, CodeCompare<T, true, true>{});
    default:
      if (compare == nullptr) return;
      return SortWords(gsv, base, count, compare);
  }
}

struct Ptrs {
  Gsv* gsv;
  void** base;
  SortComparePtrFn cmp;
  SortComparePtrArgFn cmp_arg;
  uintptr_t arg;
  bool Greater(uint32_t i, uint32_t j) const {
    return (cmp ? cmp(gsv, base[i], base[j]) : cmp_arg(gsv, base[i], base[j], arg)) > 0;
  }
  void Swap(uint32_t i, uint32_t j) const { std::swap(base[i], base[j]); }
};

struct ListNode {
  ListNode* next;
};

}  // namespace

extern "C" {

ZYN_API void SortQsort(Gsv* gsv, void* base, uint32_t count, uint32_t width,
                       SortCompareFn compare) {
  if (base == nullptr || compare == nullptr || width == 0) return;
  Bytes a{gsv, static_cast<unsigned char*>(base), width, compare, nullptr, 0};
  Quicksort(a, Yielder(gsv, false), count);
}

ZYN_API void SortQsortArg(Gsv* gsv, void* base, uint32_t count, uint32_t width,
                          SortCompareArgFn compare, uintptr_t argument) {
  if (base == nullptr || compare == nullptr || width == 0) return;
  Bytes a{gsv, static_cast<unsigned char*>(base), width, nullptr, compare, argument};
  Quicksort(a, Yielder(gsv, false), count);
}

ZYN_API void SortQsort4(Gsv* gsv, uint32_t* base, uint32_t count, SortCompare4Fn compare) {
  SortCoded(gsv, base, count, compare);
}

ZYN_API void SortQsort2(Gsv* gsv, uint16_t* base, uint32_t count, SortCompare2Fn compare) {
  SortCoded(gsv, base, count, compare);
}

ZYN_API void SortQsortPtr(Gsv* gsv, void** base, uint32_t count, SortComparePtrFn compare) {
  if (base == nullptr || compare == nullptr) return;
  Ptrs a{gsv, base, compare, nullptr, 0};
  Quicksort(a, Yielder(gsv, true), count);
}

ZYN_API void SortQsortPtrArg(Gsv* gsv, void** base, uint32_t count, SortComparePtrArgFn compare,
                             uintptr_t argument) {
  if (base == nullptr || compare == nullptr) return;
  Ptrs a{gsv, base, nullptr, compare, argument};
  Quicksort(a, Yielder(gsv, true), count);
}

ZYN_API int SortLink(Gsv* gsv, void** head, SortLinkCompareFn compare, int) {
  if (head == nullptr || compare == nullptr) return -2;
  Yielder yield(gsv, true);
  // Selection sort from the back: each scan finds the greatest remaining node (the last of equal
  // ones) and pushes it on the front of the result, which keeps equal nodes in order. The scan
  // records its chain of candidates (as links: the address of the pointer to each); every node
  // before a candidate is not greater than it, so the next scan starts at the candidate before
  // the one removed instead of at the head.
  ListNode** first = reinterpret_cast<ListNode**>(head);
  ListNode* result = nullptr;
  std::vector<ListNode**> chain;
  bool keep_chain = true;
  try {
    chain.reserve(64);
  } catch (...) {
    keep_chain = false;
  }
  // Pushes a link on the chain; without memory for it the chain is given up for good.
  auto remember = [&](ListNode** link) {
    if (!keep_chain) return;
    try {
      chain.push_back(link);
    } catch (...) {
      keep_chain = false;
      chain.clear();
    }
  };
  while (*first != nullptr) {
    yield(kYieldListScan);
    ListNode** start = first;
    if (keep_chain && !chain.empty()) {
      start = chain.back();
      chain.pop_back();
    }
    ListNode** best = start;
    remember(best);
    for (ListNode** link = &(*start)->next; *link != nullptr; link = &(*link)->next) {
      yield(kYieldListCompare);
      if (compare(gsv, *best, *link) < 1) {
        best = link;
        remember(best);
      }
    }
    if (keep_chain) chain.pop_back();  // best itself is removed now
    ListNode* node = *best;
    *best = node->next;
    node->next = result;
    result = node;
  }
  *first = result;
  return 0;
}

ZYN_API int YSort(Gsv* gsv, const void* records, uint32_t count, uint32_t record_size,
                  SortCompareFn compare, uint32_t** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || compare == nullptr || (records == nullptr && count > 0)) return -2;
  uint32_t bytes = (count > 0 ? count : 1) * static_cast<uint32_t>(sizeof(uint32_t));
  if (count > UINT32_MAX / sizeof(uint32_t)) return -2;
  auto* result = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, bytes, kRecnoColour));
  auto* scratch = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, bytes, kRecnoColour));
  if (result == nullptr || scratch == nullptr) {
    if (result != nullptr) HEAP_free_huge(gsv, nullptr, result);
    if (scratch != nullptr) HEAP_free_huge(gsv, nullptr, scratch);
    return -2;
  }
  const auto* base = static_cast<const unsigned char*>(records);
  auto rec = [&](uint32_t n) { return base + static_cast<size_t>(n) * record_size; };
  for (uint32_t i = 0; i < count; ++i) result[i] = i;
  uint32_t* from = result;
  uint32_t* to = scratch;
  for (uint64_t width = 1; width < count; width *= 2) {
    for (uint64_t lo = 0; lo < count; lo += 2 * width) {
      uint64_t mid = lo + width < count ? lo + width : count;
      uint64_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      uint64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        to[k++] = compare(gsv, rec(from[i]), rec(from[j])) < 1 ? from[i++] : from[j++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != result) memcpy(result, from, static_cast<size_t>(count) * sizeof(uint32_t));
  HEAP_free_huge(gsv, nullptr, scratch);
  *out = result;
  return 0;
}

ZYN_API int YSortFreeRecnos(Gsv* gsv, uint32_t* list) {
  if (list == nullptr) return 0;
  return HEAP_free_huge(gsv, nullptr, list);
}

}  // extern "C"
