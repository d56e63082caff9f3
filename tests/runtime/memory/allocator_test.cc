// Allocator objects: the four kinds' operations, the tracking allocator's bookkeeping, and
// allocators that outlive the session they were made in.
#include <zyn/allocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::Recorder;
using zyn_test::SessionTest;
using zyn_test::TestInitBlock;

bool IsZero(const void* block, size_t size) {
  const auto* b = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Exercises the operations every kind shares; the blocks are left to the caller.
void UseAllocator(KAllocator* a, std::vector<void*>* kept) {
  for (size_t size : {1u, 16u, 1000u, 9000u, 40000u}) {
    auto* block = static_cast<char*>(a->allocate(a, size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_TRUE(IsZero(block, size)) << size;
    memset(block, 0x5A, size);
    auto* grown = static_cast<char*>(a->reallocate(a, block, size * 3));
    ASSERT_NE(grown, nullptr) << size;
    EXPECT_EQ(grown[size - 1], 0x5A);
    kept->push_back(grown);
  }
  void* copy = KMemBCopy(a, "abcdef", 7);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(static_cast<char*>(copy), "abcdef");
  kept->push_back(copy);
}

class AllocatorTest : public SessionTest {};

TEST_F(AllocatorTest, OperatingSystemAllocator) {
  KAllocator* a = KOSNZAllocatorNew("os");
  ASSERT_NE(a, nullptr);
  std::vector<void*> kept;
  UseAllocator(a, &kept);
  for (void* block : kept) EXPECT_EQ(a->free(a, block), 0);
  a->destroy(a);
  EXPECT_EQ(KMemBCopy(nullptr, "x", 1), nullptr);
}

TEST_F(AllocatorTest, TrackingAllocatorFreesWhatIsStillOutOnDestroy) {
  KAllocator* a = KOSAllocatorNew("tracking");
  ASSERT_NE(a, nullptr);
  std::vector<void*> kept;
  UseAllocator(a, &kept);
  // Enough blocks to grow the table several times; half are freed, the rest go with destroy
  // (the leak checker sees any block left behind, the address checker any freed twice).
  for (int i = 0; i < 2000; ++i) kept.push_back(a->allocate(a, 24));
  for (size_t i = 0; i < kept.size(); i += 2) EXPECT_EQ(a->free(a, kept[i]), 0);
  for (size_t i = 0; i < kept.size(); i += 2) EXPECT_EQ(a->free(a, kept[i]), -2);
  a->destroy(a);
}

TEST_F(AllocatorTest, TrackingAllocatorFollowsAMovedBlock) {
  KAllocator* a = KOSAllocatorNew("tracking");
  ASSERT_NE(a, nullptr);
  void* block = a->allocate(a, 16);
  void* fence = a->allocate(a, 16);
  void* moved = a->reallocate(a, block, 1 << 20);
  ASSERT_NE(moved, nullptr);
  if (moved != block) {
    EXPECT_EQ(a->free(a, block), -2);  // the old address left the table
  }
  // A block that is not the allocator's is refused and left alone.
  KAllocator* other = KOSNZAllocatorNew("other");
  void* foreign = other->allocate(other, 8);
  EXPECT_EQ(a->free(a, foreign), -2);
  EXPECT_EQ(a->reallocate(a, foreign, 64), nullptr);
  EXPECT_EQ(other->free(other, foreign), 0);
  other->destroy(other);
  // A reallocation to 0 bytes frees the block.
  EXPECT_EQ(a->reallocate(a, fence, 0), nullptr);
  EXPECT_EQ(a->free(a, fence), -2);
  a->destroy(a);  // frees the moved block once
}

TEST_F(AllocatorTest, HeapAllocatorDestroyTakesEveryBlock) {
  KAllocator* a = KHeapAllocatorNew(gsv, "alloc test");
  ASSERT_NE(a, nullptr);
  std::vector<void*> kept;
  UseAllocator(a, &kept);
  EXPECT_EQ(a->free(a, kept[0]), 0);
  a->destroy(a);  // the other blocks go with the heap
}

// Heaps are protected only when threads are on: a session with threads.
class ThreadedAllocatorTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }
};

TEST_F(ThreadedAllocatorTest, HeapAllocatorServesSeveralThreads) {
  KAllocator* a = KHeapAllocatorNew(gsv, "shared");
  ASSERT_NE(a, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([a, t] {
      std::vector<void*> blocks;
      for (int i = 0; i < 300; ++i) {
        auto* b = static_cast<unsigned char*>(a->allocate(a, 8 + (i % 50) * 16));
        ASSERT_NE(b, nullptr);
        b[0] = static_cast<unsigned char>(t);
        blocks.push_back(b);
      }
      for (void* b : blocks) {
        EXPECT_EQ(*static_cast<unsigned char*>(b), t);
        EXPECT_EQ(a->free(a, b), 0);
      }
    });
  for (auto& t : threads) t.join();
  a->destroy(a);
}

TEST_F(AllocatorTest, AllocatorOverAnExistingHeapLeavesTheHeap) {
  EXPECT_EQ(KHeapAllocatorFromHeap(gsv, nullptr), nullptr);
  HEAP* heap = HEAP_create(gsv, 0, 0, "borrowed");
  ASSERT_NE(heap, nullptr);
  KAllocator* a = KHeapAllocatorFromHeap(gsv, heap);
  ASSERT_NE(a, nullptr);
  auto* block = static_cast<char*>(a->allocate(a, 100));
  ASSERT_NE(block, nullptr);
  a->destroy(a);
  strcpy(block, "still here");  // the heap and its blocks outlive the record
  EXPECT_EQ(HEAP_free_huge(gsv, heap, block), 0);
  EXPECT_EQ(HEAP_destroy(gsv, heap), 0);
}

TEST(AllocatorLifetimeTest, OperatingSystemAllocatorsOutliveTheirSession) {
  Recorder recorder;
  UtlInitBlock init = TestInitBlock(&recorder);
  Gsv* first = nullptr;
  ASSERT_EQ(UTL_init(&first, nullptr, nullptr, 0, &init), 0);
  KAllocator* plain = KOSNZAllocatorNew("plain");
  KAllocator* tracking = KOSAllocatorNew("tracking");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(tracking, nullptr);
  void* a = plain->allocate(plain, 64);
  void* b = tracking->allocate(tracking, 64);
  UTL_destroy(first, 1);

  // A second session comes and goes; the allocators keep working throughout.
  Gsv* second = nullptr;
  ASSERT_EQ(UTL_init(&second, nullptr, nullptr, 0, &init), 0);
  a = plain->reallocate(plain, a, 4096);
  b = tracking->reallocate(tracking, b, 4096);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  UTL_destroy(second, 1);
  EXPECT_EQ(plain->free(plain, a), 0);
  void* c = tracking->allocate(tracking, 10);
  ASSERT_NE(c, nullptr);
  plain->destroy(plain);
  tracking->destroy(tracking);  // b and c with it
}

}  // namespace
