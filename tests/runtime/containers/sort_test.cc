// The sorts against std::sort and std::stable_sort, the built-in codes, and the yield marks.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "runtime/gsv.h"  // only to install a yield callback, which no exported call sets yet
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Compares the array sorts with std::sort, and the linked-list and record-number sorts with
// std::stable_sort, because those two are held to keeping equal elements in input order. These
// sizes run from empty and single-element inputs up to 20000. Random inputs have fixed seeds, so a
// failing case can be repeated. The yield test passes its marks to the callback through g_marks,
// and it has to clear that pointer and gsv->yield before its local set goes away.
const uint32_t kSizes[] = {0,  1,  2,  3,  4,  5,   6,   7,    8,    9,    10,
                           15, 16, 17, 31, 64, 100, 257, 1000, 4099, 20000};

// Copies the ints out, so the elements need no alignment. Two comparisons give -1, 0 or 1 where x
// - y could overflow.
int CompareInt(Gsv*, const void* a, const void* b) {
  int x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

// The last argument is the one given to SortQsortArg; non-zero turns the order round. Negating is
// safe from overflow because CompareInt gives only -1, 0 or 1.
int CompareIntArg(Gsv*, const void* a, const void* b, uintptr_t descending) {
  int r = CompareInt(nullptr, a, b);
  return descending ? -r : r;
}

int CompareWord(Gsv*, uint32_t a, uint32_t b) {
  return (a > b) - (a < b);
}

// Gets the array's members themselves, not pointers to them, so each argument is already the
// string.
int CompareStrPtr(Gsv*, void* a, void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

int CompareStrPtrArg(Gsv*, void* a, void* b, uintptr_t) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Values drawn from a small range too, so that many keys repeat.
std::vector<int> RandomInts(uint32_t n, int range, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-range, range);
  std::vector<int> v(n);
  for (auto& x : v) x = d(gen);
  return v;
}

class SortTest : public SessionTest {};

TEST_F(SortTest, ArrayMembersMatchStdSortOnManySizes) {
  for (uint32_t n : kSizes) {
    // Range 3 allows only seven different values, so longer arrays are full of ties; the wide
    // range has few.
    for (int range : {3, 1000000}) {
      std::vector<int> v = RandomInts(n, range, n * 7 + range);
      std::vector<int> want = v;
      std::sort(want.begin(), want.end());

      std::vector<int> a = v;
      SortQsort(gsv, a.data(), n, sizeof(int), CompareInt);
      EXPECT_EQ(a, want) << "SortQsort n=" << n;

      std::vector<int> b = v;
      SortQsortArg(gsv, b.data(), n, sizeof(int), CompareIntArg, 1);
      std::vector<int> want_desc = want;
      // Reversing the ascending result is a valid expectation because equal ints can't be told
      // apart.
      std::reverse(want_desc.begin(), want_desc.end());
      EXPECT_EQ(b, want_desc) << "SortQsortArg n=" << n;

      // Negative ints turn into large unsigned values, -1 into 4294967295, so the expected order
      // has to be sorted again as unsigned.
      std::vector<uint32_t> c(v.begin(), v.end());
      std::vector<uint32_t> cw = c;
      std::sort(cw.begin(), cw.end());
      SortQsort4(gsv, c.data(), n, CompareWord);
      EXPECT_EQ(c, cw) << "SortQsort4 n=" << n;

      std::vector<uint16_t> d(v.begin(), v.end());
      std::vector<uint16_t> dw = d;
      std::sort(dw.begin(), dw.end());
      // A built-in code travels in the comparator argument, cast to the function pointer type; it
      // is a number and not the address of a function.
      SortQsort2(gsv, d.data(), n, reinterpret_cast<SortCompare2Fn>(SORT_UNSIGNED_ASCENDING));
      EXPECT_EQ(d, dw) << "SortQsort2 n=" << n;
    }
  }
}

TEST_F(SortTest, WideElementsAndPresortedInputs) {
  struct Rec {
    int key;
    char pad[13];
  };
  for (uint32_t n : {100u, 5000u}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<Rec> v(n);
      for (uint32_t i = 0; i < n; ++i) {
        int key = shape == 0   ? static_cast<int>(i)                    // ascending
                  : shape == 1 ? static_cast<int>(n - i)                // descending
                  : shape == 2 ? 5                                      // all equal
                               : static_cast<int>((i * 7919u) % 101u);  // saw
        v[i].key = key;
        // The padding is derived from the key, so checking its last byte after the sort shows that
        // the whole element moved along with its key.
        memset(v[i].pad, static_cast<int>(key & 0x7F), sizeof v[i].pad);
      }
      SortQsort(gsv, v.data(), n, sizeof(Rec), CompareInt);
      for (uint32_t i = 1; i < n; ++i) ASSERT_LE(v[i - 1].key, v[i].key) << shape;
      for (const Rec& r : v) ASSERT_EQ(r.pad[12], static_cast<char>(r.key & 0x7F));
    }
  }
}

TEST_F(SortTest, BuiltInCodes) {
  struct Case {
    uintptr_t code;
    std::vector<int32_t> in, want;
  } cases[] = {
      {SORT_SIGNED_ASCENDING, {-1, 5, 0}, {-1, 0, 5}},
      {SORT_UNSIGNED_ASCENDING, {-1, 5, 0}, {0, 5, -1}},  // 4294967295 sorts last
      {SORT_SIGNED_DESCENDING, {-1, 5, 0}, {5, 0, -1}},
      {SORT_UNSIGNED_DESCENDING, {-1, 5, 0}, {-1, 5, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> v = c.in;
    // The signed values are only viewed as 32-bit words; the code alone decides how they compare.
    // The bits of -1 are the highest unsigned value and the lowest of these signed ones.
    SortQsort4(gsv, reinterpret_cast<uint32_t*>(v.data()), 3,
               reinterpret_cast<SortCompare4Fn>(c.code));
    EXPECT_EQ(v, c.want) << c.code;
  }
  uint16_t w[] = {1, 65535, 7};
  SortQsort2(gsv, w, 3, reinterpret_cast<SortCompare2Fn>(SORT_UNSIGNED_DESCENDING));
  EXPECT_EQ(w[0], 65535);
  EXPECT_EQ(w[1], 7);
  EXPECT_EQ(w[2], 1);
  int16_t s[] = {3, -4, 0, -4};
  SortQsort2(gsv, reinterpret_cast<uint16_t*>(s), 4,
             reinterpret_cast<SortCompare2Fn>(SORT_SIGNED_ASCENDING));
  EXPECT_EQ(s[0], -4);
  EXPECT_EQ(s[3], 3);
}

TEST_F(SortTest, PointerMembers) {
  std::vector<std::string> words;
  std::mt19937 gen(3);
  // 700 strings from at most 300 numbers must contain repeats. They sort as text, so "10" comes
  // before "9".
  for (int i = 0; i < 700; ++i) words.push_back(std::to_string(gen() % 300));
  std::vector<void*> p, q;
  // The pointers are taken only once words is full, since growing the vector could move the
  // characters they point to.
  for (auto& w : words) p.push_back(w.data());
  q = p;
  SortQsortPtr(gsv, p.data(), static_cast<uint32_t>(p.size()), CompareStrPtr);
  SortQsortPtrArg(gsv, q.data(), static_cast<uint32_t>(q.size()), CompareStrPtrArg, 0);
  std::vector<std::string> want = words;  // the pointers point into words: sort a copy
  std::sort(want.begin(), want.end());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i], static_cast<const char*>(p[i]));
    EXPECT_EQ(want[i], static_cast<const char*>(q[i]));
  }
}

// A comparator that contradicts itself must not make a sort step outside the array.
int Erratic(Gsv*, const void*, const void*) { return static_cast<int>(rand() % 3) - 1; }

TEST_F(SortTest, InconsistentComparatorStaysInsideTheArray) {
  srand(5);
  for (uint32_t n : {3u, 4u, 7u, 100u, 3000u}) {
    std::vector<int> v = RandomInts(n, 50, n);
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    SortQsort(gsv, v.data(), n, sizeof(int), Erratic);
    // The order left by a random comparator means nothing, so both sides are sorted and only the
    // contents are compared: nothing lost, doubled or overwritten.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, sorted);  // a permutation of the input
  }
}

// order keeps the starting position, which tells nodes with the same letter apart and so makes
// stability visible.
struct Node {
  Node* next;
  void* scratch;
  char letter;
  int order;
};

int CompareLetter(Gsv*, void* a, void* b) {
  return static_cast<Node*>(a)->letter - static_cast<Node*>(b)->letter;
}

// Links the nodes in vector order and returns the first, or null for an empty vector. The links
// point into the vector, so it must not grow while the chain is in use.
Node* Chain(std::vector<Node>& nodes) {
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  if (!nodes.empty()) nodes.back().next = nullptr;
  return nodes.empty() ? nullptr : &nodes[0];
}

TEST_F(SortTest, SortLinkIsStable) {
  std::vector<Node> nodes = {
      {nullptr, nullptr, 'b', 1}, {nullptr, nullptr, 'a', 2}, {nullptr, nullptr, 'b', 3}};
  void* head = Chain(nodes);
  ASSERT_EQ(SortLink(gsv, &head, CompareLetter, 1), 0);
  std::vector<int> got;
  for (Node* n = static_cast<Node*>(head); n; n = n->next) got.push_back(n->order);
  // The only a comes first, then the two b nodes in their input order, 1 before 3.
  EXPECT_EQ(got, (std::vector<int>{2, 1, 3}));

  for (uint32_t n : kSizes) {
    std::mt19937 gen(n);
    std::vector<Node> list(n);
    for (uint32_t i = 0; i < n; ++i)
      list[i] = {nullptr, nullptr, static_cast<char>('a' + gen() % 5), static_cast<int>(i)};
    std::vector<Node> want = list;
    std::stable_sort(want.begin(), want.end(),
                     [](const Node& x, const Node& y) { return x.letter < y.letter; });
    void* h = Chain(list);
    // Odd sizes pass 1 and even sizes 0, so both settings of the last argument are tried.
    ASSERT_EQ(SortLink(gsv, &h, CompareLetter, static_cast<int>(n & 1)), 0);
    size_t k = 0;
    for (Node* p = static_cast<Node*>(h); p; p = p->next, ++k) {
      // Also ends the walk if the sorted chain has too many nodes or loops back on itself.
      ASSERT_LT(k, want.size());
      EXPECT_EQ(p->order, want[k].order) << "n=" << n << " at " << k;
    }
    EXPECT_EQ(k, n);
  }
}

TEST_F(SortTest, YSortGivesStableRecordNumbers) {
  int keys[] = {5, 3, 5, 1};
  uint32_t* order = nullptr;
  ASSERT_EQ(YSort(gsv, keys, 4, sizeof(int), CompareInt, &order), 0);
  ASSERT_NE(order, nullptr);
  // The result lists input positions in sorted order: 1 is at 3, 3 is at 1, and the two fives at 0
  // and 2 keep their order.
  EXPECT_EQ(std::vector<uint32_t>(order, order + 4), (std::vector<uint32_t>{3, 1, 0, 2}));
  YSortFreeRecnos(gsv, order);
  EXPECT_EQ(YSortFreeRecnos(gsv, nullptr), 0);

  for (uint32_t n : kSizes) {
    std::vector<int> v = RandomInts(n, 10, n + 1);
    std::vector<uint32_t> want(n);
    for (uint32_t i = 0; i < n; ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return v[a] < v[b]; });
    uint32_t* got = nullptr;
    ASSERT_EQ(YSort(gsv, v.data(), n, sizeof(int), CompareInt, &got), 0);
    // For n 0 the range is empty, which is valid even if got is still null.
    EXPECT_EQ(std::vector<uint32_t>(got, got + n), want) << n;
    YSortFreeRecnos(gsv, got);
  }
}

// Null means that nothing is recorded, so the callback does no harm outside the one test that sets
// this.
std::multiset<int>* g_marks = nullptr;
int RecordYield(uintptr_t, int kind) {
  if (g_marks) g_marks->insert(kind);
  return 1;  // asks to stop: the sorts ignore it
}

TEST_F(SortTest, YieldingMembersCallTheCallbackAndIgnoreTheAnswer) {
  std::multiset<int> marks;
  g_marks = &marks;
  gsv->yield = RecordYield;  // no exported function installs a yield callback yet
  std::vector<int> v = RandomInts(300, 1000, 9);
  std::vector<uint32_t> w(v.begin(), v.end());
  std::vector<uint32_t> sorted = w;
  std::sort(sorted.begin(), sorted.end());
  SortQsort4(gsv, w.data(), 300, CompareWord);
  EXPECT_EQ(w, sorted);
  EXPECT_GT(marks.count(702), 0u);
  EXPECT_GT(marks.count(704) + marks.count(705), 0u);
  // Without this the marks left by SortQsort4 would hide whether SortQsort calls back.
  marks.clear();
  SortQsort(gsv, v.data(), 300, sizeof(int), CompareInt);  // does not yield
  EXPECT_TRUE(marks.empty());
  std::vector<Node> nodes(20);
  // 7 and 20 share no factor, so the 20 nodes get 20 different letters in mixed order: a, h, o, b
  // and so on.
  for (int i = 0; i < 20; ++i)
    nodes[i] = {nullptr, nullptr, static_cast<char>('a' + (i * 7) % 20), i};
  void* head = Chain(nodes);
  SortLink(gsv, &head, CompareLetter, 0);
  EXPECT_GT(marks.count(709), 0u);
  EXPECT_GT(marks.count(710), 0u);
  gsv->yield = nullptr;
  g_marks = nullptr;
}

}  // namespace
