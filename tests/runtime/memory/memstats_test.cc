// The memory budget's figures.
#include <zyn/memstats.h>

#include <gtest/gtest.h>

#include <zyn/kdate.h>
#include "support/session.h"
#include "support/session_state.h"

namespace {

using zyn_test::SessionTest;

class MemStatsTest : public SessionTest {};

// Budget plus used kilobytes: the budget itself.
int32_t Budget(Gsv* gsv) {
  return MemStatsAvailKbytes(gsv) + MemStatsUsedKbytes(gsv);
}

TEST_F(MemStatsTest, LimitBoundsTheBudget) {
  // The machine has more than 20 MB available, so a limit decides the base.
  struct Case {
    int32_t limit, budget;
  } cases[] = {{100, 6144}, {8192, 6144}, {20000, 15000}, {8191, 6144}};
  for (const Case& c : cases) {
    ASSERT_EQ(MemStatsInit(gsv, c.limit), 0);
    EXPECT_EQ(Budget(gsv), c.budget) << c.limit;
  }
  // Without a limit the base is the available memory, at least 8192 KB.
  ASSERT_EQ(MemStatsInit(gsv, 0), 0);
  EXPECT_GE(Budget(gsv), 6144);
  ASSERT_EQ(MemStatsInit(gsv, -5), 0);
  EXPECT_GE(Budget(gsv), 6144);
}

TEST_F(MemStatsTest, WithoutAStateEverythingIsZero) {
  EXPECT_EQ(MemStatsAvailKbytes(nullptr), 0);
  EXPECT_EQ(MemStatsUsedKbytes(nullptr), 0);
  EXPECT_EQ(MemStatsAdd(nullptr, 100), 0);
  EXPECT_EQ(MemStatsInit(nullptr, 0), -2);
  EXPECT_EQ(MemStatsCheckMemsize(nullptr), 0);
  EXPECT_EQ(MemStatsTerm(gsv), 0);
}

TEST_F(MemStatsTest, AddCarriesWholeKilobytes) {
  const int32_t used = MemStatsUsedKbytes(gsv);
  ASSERT_EQ(MemStatsAdd(gsv, 2048), 0);
  EXPECT_EQ(MemStatsUsedKbytes(gsv), used + 2);
  ASSERT_EQ(MemStatsAdd(gsv, -2048), 0);
  EXPECT_EQ(MemStatsUsedKbytes(gsv), used);
  // 1024 single bytes make exactly one kilobyte, whatever the remainder was.
  for (int i = 0; i < 1024; ++i) MemStatsAdd(gsv, 1);
  EXPECT_EQ(MemStatsUsedKbytes(gsv), used + 1);
  for (int i = 0; i < 1024; ++i) MemStatsAdd(gsv, -1);
  EXPECT_EQ(MemStatsUsedKbytes(gsv), used);
  // The available figure follows the use and may go negative.
  ASSERT_EQ(MemStatsInit(gsv, 8192), 0);
  const int32_t avail = MemStatsAvailKbytes(gsv);
  ASSERT_EQ(MemStatsAdd(gsv, 7000 * 1024), 0);
  EXPECT_EQ(MemStatsAvailKbytes(gsv), avail - 7000);
  EXPECT_LT(MemStatsAvailKbytes(gsv), 0);
  ASSERT_EQ(MemStatsAdd(gsv, -7000 * 1024), 0);
  EXPECT_EQ(MemStatsAvailKbytes(gsv), avail);
}

TEST_F(MemStatsTest, MemoryPackageFeedsTheUse) {
  const int32_t used = MemStatsUsedKbytes(gsv);
  void* block = MEM_alloc(gsv, 3 * 1024, 3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MemStatsUsedKbytes(gsv), used + 3);
  void* small = MEM_alloc(gsv, 100, 3);
  MEM_free(gsv, small, 100);
  MEM_free(gsv, block, 3 * 1024);
  EXPECT_EQ(MemStatsUsedKbytes(gsv), used);
}

// A session started with a memory limit of 100 KB.
class MemStatsLimitTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.memory_limit_kb = 100; }
};

TEST_F(MemStatsLimitTest, StartUpSetsTheBudgetFromTheLimit) {
  EXPECT_EQ(gsv->mem->limit_kb, 8192);
  // The first check at the end of start-up found more memory than the limit allows.
  EXPECT_EQ(Budget(gsv), 8192);
  // A new start of the budget goes back to three quarters of the limit until the next check.
  ASSERT_EQ(MemStatsInit(gsv, 100), 0);
  EXPECT_EQ(Budget(gsv), 6144);
}

TEST_F(MemStatsTest, CheckNeedsTheDatePackage) {
  ASSERT_EQ(MemStatsInit(gsv, 8192), 0);
  // The budget reaches the date package through the hook it installs.
  auto date_now = gsv->hooks.date_now;
  gsv->hooks.date_now = nullptr;
  EXPECT_EQ(MemStatsCheckMemsize(gsv), 0);
  EXPECT_EQ(Budget(gsv), 6144);  // no date package: no check
  // With it, the check finds more memory than the limit allows: the budget becomes the limit.
  gsv->hooks.date_now = date_now;
  EXPECT_EQ(MemStatsCheckMemsize(gsv), 0);
  EXPECT_EQ(Budget(gsv), 8192);
  // The next look waits more than 2 seconds.
  ASSERT_EQ(MemStatsInit(gsv, 8192), 0);
  gsv->mem->check_time = static_cast<int64_t>(KDATE_now(gsv));
  EXPECT_EQ(MemStatsCheckMemsize(gsv), 0);
  EXPECT_EQ(Budget(gsv), 6144);
  gsv->mem->check_time -= 3;
  EXPECT_EQ(MemStatsCheckMemsize(gsv), 0);
  EXPECT_EQ(Budget(gsv), 8192);
}

}  // namespace
