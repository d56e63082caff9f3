// Huge blocks: served beside the segments, resized in place of their kind, freed by either free
// call, and counted in the heap's size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/session.h"
#include "test_allocator.h"

namespace zyn_test {
namespace {

// Drives the huge-block calls against one heap that SetUp makes anew for each test and TearDown
// destroys. The tests judge the heap from outside: by the pointers it returns, by HEAP_size, which
// moves with the bytes of huge blocks, and by the messages the recorder holds. The base SetUp runs
// first because creating the heap needs gsv, and the heap is destroyed before the base TearDown
// for the same reason.
class HugeTest : public CountedSessionTest {
 protected:
  void SetUp() override {
    CountedSessionTest::SetUp();
    heap = HEAP_create(gsv, 0, 0, "huge");
    ASSERT_NE(heap, nullptr);
  }
  void TearDown() override {
    if (gsv != nullptr) {
      EXPECT_EQ(HEAP_destroy(gsv, heap), 0);
    }
    CountedSessionTest::TearDown();
  }
  std::string InternalError() const {
    const Message* m = recorder.Find(MSG_S_FORMAT);
    return m ? m->text : "";
  }
  HEAP* heap = nullptr;
};

TEST_F(HugeTest, AHugeBlockShrunkTo100BytesStaysHuge) {
  const uint32_t base = HEAP_size(gsv, heap);
  auto* p = At(HEAP_alloc_huge(gsv, heap, 100000, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 100000, 0));
  // A huge block counts with exactly the length asked for, with no header or rounding added.
  EXPECT_EQ(HEAP_size(gsv, heap), base + 100000);
  for (int i = 0; i < 100; ++i) p[i] = static_cast<char>('a' + i % 26);

  // A resize keeps the kind of a huge block whatever the new length. 100 is far below the 8192
  // bytes where huge blocks begin, yet the size falls to base + 100 and only HEAP_free_huge takes
  // the block back.
  auto* q = At(HEAP_realloc_huge(gsv, heap, p, 100, 0));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(q[i], 'a' + i % 26);
  EXPECT_EQ(HEAP_size(gsv, heap), base + 100) << "still a huge block of 100 bytes";
  EXPECT_EQ(HEAP_free(gsv, heap, q), -2) << "not an ordinary block";
  EXPECT_NE(InternalError().find("HEAP_free Failed"), std::string::npos);
  EXPECT_EQ(HEAP_free_huge(gsv, heap, q), 0);
  EXPECT_EQ(HEAP_size(gsv, heap), base);
}

TEST_F(HugeTest, GrowthIsZeroFilledAndOrdinaryBlocksMoveToHugeOnes) {
  auto* p = At(HEAP_alloc_huge(gsv, heap, 10000, 0));
  memset(p, 'h', 10000);
  p = At(HEAP_realloc_huge(gsv, heap, p, 30000, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 10000, 'h'));
  EXPECT_TRUE(AllBytes(p + 10000, 20000, 0));

  // Below 8192 bytes the huge calls serve ordinary blocks; growing one makes it huge.
  const uint32_t base = HEAP_size(gsv, heap);
  auto* small = At(HEAP_alloc_huge(gsv, heap, 5000, 7));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(HEAP_size(gsv, heap), base) << "fits the first segment";
  memset(small, 's', 5000);
  auto* grown = At(HEAP_realloc_huge(gsv, heap, small, 20000, 7));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(AllBytes(grown, 5000, 's'));
  EXPECT_TRUE(AllBytes(grown + 5000, 15000, 0));
  // The segment the small block came from is still counted, so the total rises by exactly the
  // 20000 huge bytes.
  EXPECT_EQ(HEAP_size(gsv, heap), base + 20000);

  EXPECT_EQ(HEAP_free_huge(gsv, heap, grown), 0);
  EXPECT_EQ(HEAP_free_huge(gsv, heap, p), 0);
  // A null block turns the resize into an allocation. The result is left for HEAP_destroy in
  // TearDown.
  EXPECT_NE(HEAP_realloc_huge(gsv, heap, nullptr, 9000, 0), nullptr);
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
}

TEST_F(HugeTest, WrongColoursAndUnknownBlocksAreRefused) {
  void* huge = HEAP_alloc_huge(gsv, heap, 9000, 5);
  void* small = HEAP_alloc_huge(gsv, heap, 100, 5);
  struct {
    const char* what;
    void* block;
    uint32_t colour;
  } const cases[] = {{"huge, wrong colour", huge, 6}, {"ordinary, wrong colour", small, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the message found belongs to this call.
    recorder.Clear();
    EXPECT_EQ(HEAP_realloc_huge(gsv, heap, c.block, 20000, c.colour), nullptr);
    EXPECT_NE(InternalError().find("HEAP_realloc_huge Failed"), std::string::npos);
  }
  char local[32];
  recorder.Clear();
  EXPECT_EQ(HEAP_free_huge(gsv, heap, local + 8), -2);
  EXPECT_NE(InternalError().find("HEAP_free_huge Failed"), std::string::npos);
  EXPECT_EQ(HEAP_free_huge(gsv, heap, nullptr), 0);
  EXPECT_EQ(HEAP_free_huge(gsv, heap, huge), 0);
  EXPECT_EQ(HEAP_free_huge(gsv, heap, small), 0);
}

TEST_F(HugeTest, DescriptorsAreReusedAcrossChunks) {
  // More huge blocks than one chunk of descriptors holds, twice over.
  for (int round = 0; round < 2; ++round) {
    std::vector<void*> blocks;
    for (int i = 0; i < 800; ++i) {
      // The lengths run from 8192 to 8991, so each block is huge and needs a descriptor. The
      // second round starts after all 800 were freed.
      void* p = HEAP_alloc_huge(gsv, heap, 8192 + i, 0);
      ASSERT_NE(p, nullptr);
      blocks.push_back(p);
    }
    EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
    for (void* p : blocks) EXPECT_EQ(HEAP_free_huge(gsv, heap, p), 0);
  }
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
}

TEST_F(HugeTest, OutOfMemoryGivesNullAndKeepsTheBlock) {
  auto* p = At(HEAP_alloc_huge(gsv, heap, 10000, 0));
  ASSERT_NE(p, nullptr);
  strcpy(p, "kept");
  // Set before memory runs out, so that the failure is reported as HEAP_E_NO_HUGE.
  gsv->debug |= UTL_DEBUG_HEAP_CHECK;
  mem().fail = true;
  EXPECT_EQ(HEAP_alloc_huge(gsv, heap, 50000, 0), nullptr);
  // A failed resize leaves the old block with the caller, which is why p is still read and freed
  // below.
  EXPECT_EQ(HEAP_realloc_huge(gsv, heap, p, 50000, 0), nullptr);
  mem().fail = false;
  const Message* m = recorder.Find(HEAP_E_NO_HUGE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_INFO);
  EXPECT_STREQ(p, "kept");
  EXPECT_EQ(HEAP_free_huge(gsv, heap, p), 0);
}

}  // namespace
}  // namespace zyn_test
