// A randomized run of allocations, frees and reallocations of every size against a model of
// the live blocks: after every step the heap must check sound, and every block must keep its
// contents until it is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/session.h"
#include "test_allocator.h"

namespace zyn_test {
namespace {

struct Live {
  unsigned char* p;
  uint32_t size;
  unsigned char fill;
  bool huge_call;  // allocated or last resized through the huge calls
};

bool Intact(const Live& b) {
  for (uint32_t i = 0; i < b.size; ++i)
    if (b.p[i] != b.fill) return false;
  return true;
}

class HeapModelTest : public CountedSessionTest, public testing::WithParamInterface<uint16_t> {};

TEST_P(HeapModelTest, RandomOperationsKeepTheHeapSound) {
  gsv->debug |= GetParam();
  const long live_before = mem().live;
  HEAP* heap = HEAP_create(gsv, 1, 1, "model");
  ASSERT_NE(heap, nullptr);
  std::mt19937 rng(20240613);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  // Mostly small blocks, some near the ordinary limit, some huge.
  auto size = [&]() -> uint32_t {
    const uint32_t k = pick(0, 99);
    if (k < 70) return pick(1, 300);
    if (k < 90) return pick(301, 32752);
    return pick(8192, 70000);
  };
  std::vector<Live> blocks;
  const int steps = GetParam() & UTL_DEBUG_HEAP_CHECK ? 600 : 3000;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    const uint32_t op = pick(0, 9);
    if (blocks.empty() || op < 4) {
      Live b{};
      b.size = size();
      b.huge_call = b.size > HEAP_MAX_BLOCK || pick(0, 1) == 1;
      b.fill = static_cast<unsigned char>(pick(1, 255));
      b.p = static_cast<unsigned char*>(b.huge_call ? HEAP_alloc_huge(gsv, heap, b.size, 0)
                                                    : HEAP_alloc(gsv, heap, b.size, 0));
      ASSERT_NE(b.p, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(b.p) % 8, 0u);
      for (uint32_t i = 0; i < b.size; ++i) ASSERT_EQ(b.p[i], 0) << "zero-filled";
      memset(b.p, b.fill, b.size);
      blocks.push_back(b);
    } else if (op < 7) {
      const size_t k = pick(0, static_cast<uint32_t>(blocks.size() - 1));
      ASSERT_TRUE(Intact(blocks[k]));
      const int r = blocks[k].huge_call ? HEAP_free_huge(gsv, heap, blocks[k].p)
                                        : HEAP_free(gsv, heap, blocks[k].p);
      ASSERT_EQ(r, 0);
      blocks.erase(blocks.begin() + static_cast<ptrdiff_t>(k));
    } else {
      Live& b = blocks[pick(0, static_cast<uint32_t>(blocks.size() - 1))];
      ASSERT_TRUE(Intact(b));
      const bool huge = b.huge_call || pick(0, 1) == 1;
      const uint32_t n = huge ? size() : pick(1, 32752);
      auto* q = static_cast<unsigned char*>(huge ? HEAP_realloc_huge(gsv, heap, b.p, n, 0)
                                                 : HEAP_realloc(gsv, heap, b.p, n, 0));
      ASSERT_NE(q, nullptr);
      for (uint32_t i = 0; i < std::min(n, b.size); ++i) ASSERT_EQ(q[i], b.fill);
      b.p = q;
      b.size = n;
      b.huge_call = huge;
      memset(b.p, b.fill, b.size);
    }
    ASSERT_EQ(HEAP_check(gsv, heap, 0), 0);
    ASSERT_FALSE(recorder.Has(MSG_S_FORMAT));
  }
  for (const Live& b : blocks) ASSERT_TRUE(Intact(b));
  for (const Live& b : blocks) ASSERT_EQ(HEAP_free_huge(gsv, heap, b.p), 0);
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
  // Nothing but the descriptor chunk's segment is left.
  EXPECT_LE(HEAP_size(gsv, heap), 32768u);
  EXPECT_EQ(HEAP_destroy(gsv, heap), 0);
  EXPECT_EQ(mem().live, live_before);
}

// A heap of many segments: blocks of one size, allocated one after the other, fill the segments
// in the order they are made. Freed blocks are then taken again first fit, so refills must come
// back in the order the blocks were first allocated, wherever their segments lie in memory.
using HeapSegmentsTest = CountedSessionTest;

TEST_F(HeapSegmentsTest, ManySegmentsRefillFirstFitInAllocationOrder) {
  const long live_before = mem().live;
  HEAP* heap = HEAP_create(gsv, 1, 1, "many");
  ASSERT_NE(heap, nullptr);
  constexpr size_t kBlocks = 20000;
  constexpr uint32_t kSize = 100;
  std::vector<void*> blocks(kBlocks);
  for (void*& b : blocks) {
    b = HEAP_alloc(gsv, heap, kSize, 0);
    ASSERT_NE(b, nullptr);
  }
  ASSERT_EQ(HEAP_check(gsv, heap, 0), 0);

  // Free a random third of them (never every block of a segment, which would give it back).
  std::mt19937 rng(77);
  std::vector<size_t> freed;
  for (size_t i = 0; i < kBlocks; ++i)
    if (i % 3 != 0 && rng() % 2 == 0) freed.push_back(i);
  std::vector<size_t> order = freed;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i : order) ASSERT_EQ(HEAP_free(gsv, heap, blocks[i]), 0) << i;
  ASSERT_EQ(HEAP_check(gsv, heap, 0), 0);
  for (size_t i : order) {
    recorder.Clear();
    ASSERT_EQ(HEAP_free(gsv, heap, blocks[i]), -2) << "freed twice: " << i;
  }
  ASSERT_EQ(HEAP_check(gsv, heap, 0), 0);

  for (size_t i : freed) {
    void* again = HEAP_alloc(gsv, heap, kSize, 0);
    ASSERT_EQ(again, blocks[i]) << i;
  }
  ASSERT_EQ(HEAP_check(gsv, heap, 0), 0);

  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (void* b : blocks) ASSERT_EQ(HEAP_free(gsv, heap, b), 0);
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
  EXPECT_EQ(HEAP_size(gsv, heap), 0u) << "every segment went back";
  EXPECT_EQ(HEAP_destroy(gsv, heap), 0);
  EXPECT_EQ(mem().live, live_before);
}

INSTANTIATE_TEST_SUITE_P(DebugFlags, HeapModelTest,
                         testing::Values(uint16_t{0}, uint16_t{UTL_DEBUG_HEAP_COLOR},
                                         uint16_t{UTL_DEBUG_HEAP_CHECK}));

}  // namespace
}  // namespace zyn_test
