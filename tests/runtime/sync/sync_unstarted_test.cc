// The locking objects before any session with threads started the package: every operation
// succeeds at once and does nothing. Nothing in this program starts the package.
#include <gtest/gtest.h>

#include <zyn/allocator.h>
#include <zyn/sync.h>
#include <zyn/zyn.h>

namespace {

TEST(SyncUnstartedTest, EveryOperationIsANoOpSuccess) {
  UtlInitBlock init{};
  init.debug_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  init.skip_prefs = 1;
  Gsv* gsv = nullptr;
  ASSERT_EQ(UTL_init(&gsv, nullptr, nullptr, 0, &init), 0);

  // A session without threads neither starts the package nor lets Init start it.
  EXPECT_EQ(SemaPkgInit(gsv), -2);
  Sema s{};
  EXPECT_EQ(SemaInit(gsv, &s, SEMA_BINARY, 1), 0);
  EXPECT_EQ(s.state, 0);

  // Not initialised, yet every operation succeeds: the package is not started.
  EXPECT_EQ(SemaTake(gsv, &s), 0);
  EXPECT_EQ(SemaTake(gsv, nullptr), 0);
  EXPECT_EQ(SemaTryTake(gsv, &s), 0);
  EXPECT_EQ(SemaGive(gsv, &s), 0);
  EXPECT_EQ(SemaCount(gsv, &s), 0);
  EXPECT_EQ(SemaDestroy(gsv, &s), 0);

  KAllocator* a = KOSAllocatorNew("unstarted");
  ASSERT_NE(a, nullptr);
  Sema* made = reinterpret_cast<Sema*>(1);
  EXPECT_EQ(SemaNew(gsv, a, &made, 0, 0), 0);
  EXPECT_EQ(made, nullptr);
  Mutex* mutex = reinterpret_cast<Mutex*>(1);
  EXPECT_EQ(MutexNew(gsv, a, &mutex, 0), 0);
  EXPECT_EQ(mutex, nullptr);
  Cond* cond = reinterpret_cast<Cond*>(1);
  Mutex* cm = nullptr;
  EXPECT_EQ(CondNew(gsv, a, &cm, &cond, 0), 0);
  EXPECT_EQ(cond, nullptr);
  a->destroy(a);

  Mutex m{};
  EXPECT_EQ(MutexInit(gsv, &m, 0), 0);
  EXPECT_EQ(MutexLock(gsv, &m), 0);
  EXPECT_EQ(MutexUnlock(gsv, &m), 0);
  Cond c{};
  EXPECT_EQ(CondInit(gsv, &m, &c, 0), 0);
  EXPECT_EQ(CondSignal(gsv, &c), 0);
  EXPECT_EQ(CondWait(gsv, &c), 0);
  EXPECT_EQ(CondDestroy(gsv, &c), 0);
  UTL_destroy(gsv, 1);
}

}  // namespace
