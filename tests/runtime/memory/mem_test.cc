// The memory package: the session's allocation functions, live-block counting, zero-filling,
// the alternative function and reallocation failures.
#include <gtest/gtest.h>

#include <cstring>

#include <zyn/zyn.h>
#include "support/session.h"
#include "test_allocator.h"

namespace zyn_test {
namespace {

using MemTest = CountedSessionTest;

// Checks the MEM_ functions from outside: the tests make requests through a session whose memory
// comes from a counting allocator, then look at its counters, at block contents or at recorded
// messages. Live counts are compared with a value taken at the start of the test, because the
// session may hold blocks of its own; only after tear-down is a plain zero expected. The
// allocator's fail switch stays on until a test clears it.
bool AllBytes(const void* p, size_t n, unsigned char value) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}

TEST_F(MemTest, CountsLiveBlocksThroughTheSessionFunctions) {
  const long before = mem().live;
  void* a = MEM_alloc(gsv, 100, 3);
  void* b = MEM_alloc(gsv, 200, 3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mem().live, before + 2);
  MEM_free(gsv, a, 100);
  MEM_free(gsv, nullptr, 0);  // ignored
  EXPECT_EQ(mem().live, before + 1);
  MEM_free(gsv, b, 200);
  EXPECT_EQ(mem().live, before);
}

TEST_F(MemTest, ZeroFillAndAlternativeFunctionFollowTheFlags) {
  auto* p = static_cast<unsigned char*>(MEM_alloc(gsv, 64, MEM_ZERO | 3));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 64, 0));
  // The counter starts from zero for each test, so this shows that a request without MEM_ALT stays
  // with the ordinary function.
  EXPECT_EQ(mem().alt_allocs, 0);

  void* q = MEM_alloc(gsv, 32, MEM_ALT | 3);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(mem().alt_allocs, 1);

  // Grown bytes are zero-filled with MEM_ZERO; the old contents stay.
  memset(p, 0xAB, 64);
  // The new length comes before the old one. Growth from 64 to 4096 bytes adds 4032, and only
  // those may be zeroed.
  p = static_cast<unsigned char*>(MEM_realloc(gsv, p, 4096, 64, MEM_ZERO | 3));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 64, 0xAB));
  EXPECT_TRUE(AllBytes(p + 64, 4096 - 64, 0));
  MEM_free(gsv, p, 4096);
  MEM_free(gsv, q, 32);
}

TEST_F(MemTest, ReallocOfNullAllocatesAndFailureKeepsTheOldBlock) {
  const long before = mem().live;
  auto* p = static_cast<char*>(MEM_realloc(gsv, nullptr, 16, 0, MEM_ZERO | 3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mem().live, before + 1);
  strcpy(p, "kept");

  mem().fail = true;
  EXPECT_EQ(MEM_realloc(gsv, p, 1 << 20, 16, 3), nullptr);
  EXPECT_EQ(MEM_alloc(gsv, 8, 3), nullptr);
  // Cleared before the checks below, since those don't end the test on failure and later requests
  // must work again.
  mem().fail = false;
  EXPECT_STREQ(p, "kept");
  EXPECT_EQ(mem().live, before + 1);
  // Freed with its old length of 16, because the failed growth changed nothing.
  MEM_free(gsv, p, 16);
}

TEST_F(MemTest, ZeroLengthRequestsAreInternalErrorsOfLevelOne) {
  EXPECT_EQ(MEM_alloc(gsv, 0, 3), nullptr);
  const Message* m = recorder.Find(MSG_S_FORMAT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_ERROR);
  EXPECT_NE(m->text.find("0-length MEM_alloc()"), std::string::npos);

  // A reallocation to 0 bytes would free the block under the caller: refused, block kept.
  recorder.Clear();
  auto* p = static_cast<char*>(MEM_alloc(gsv, 8, MEM_ZERO | 3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MEM_realloc(gsv, p, 0, 8, 3), nullptr);
  // The recorder was cleared above, so this message can't be the one from the 0-length allocation.
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
  p[7] = 1;  // still ours
  MEM_free(gsv, p, 8);
}

TEST_F(MemTest, DumpReportsDebugMessage270) {
  MEM_dump(gsv);
  EXPECT_FALSE(recorder.Has(MEM_M_DUMP)) << "class 7 is masked by default";
  MsgClassPushMask(gsv, 255);
  EXPECT_EQ(MEM_dump(gsv), 0);
  const Message* m = recorder.Find(MEM_M_DUMP);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_DEBUG);
  EXPECT_EQ(MEM_debug(gsv, 42), 42);
  EXPECT_EQ(MEM_safety(), 0);
}

TEST_F(MemTest, TearDownReturnsEveryBlock) {
  HEAP* heap = HEAP_create(gsv, 0, 0, "left");
  ASSERT_NE(heap, nullptr);
  ASSERT_NE(HEAP_alloc(gsv, heap, 100, 0), nullptr);
  ASSERT_NE(HEAP_alloc_huge(gsv, heap, 100000, 0), nullptr);
  ASSERT_NE(HEAP_alloc_huge(gsv, nullptr, 50000, 0), nullptr);
  // Without blocks out at this point the final zero would prove nothing.
  EXPECT_GT(mem().live, 0);
  // Heaps still alive at the end go with the session heap.
  UTL_destroy(gsv, 1);
  gsv = nullptr;
  EXPECT_EQ(mem().live, 0);
}

}  // namespace
}  // namespace zyn_test
