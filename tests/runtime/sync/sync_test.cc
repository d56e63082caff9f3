// Semaphores, mutexes and condition variables with real threads. Order is asserted through
// recorded sequences and handshakes; waits for another thread are polls without a deadline of
// their own (the test's timeout bounds them).
#include <zyn/sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zyn/allocator.h>
#include <zyn/zyn.h>
#include "support/event_log.h"

namespace {

using Sequence = zyn_test::EventLog;

// The condition runs without a lock held, so it should read atomics or call the library, not plain
// shared variables.
template <typename F>
void WaitUntil(F condition) {
  while (!condition()) std::this_thread::yield();
}

// Locks m as soon as condition, read with m held, is true; returns with m held. Call it inside
// ASSERT_NO_FATAL_FAILURE so a failed lock or unlock ends the test.
template <typename F>
void LockWhen(Mutex* m, F condition) {
  // Unlocking between checks lets other threads change the state that the condition reads. On
  // success the function returns without unlocking, and the caller has to do that.
  while (true) {
    ASSERT_EQ(MutexLock(nullptr, m), 0);
    if (condition()) return;
    ASSERT_EQ(MutexUnlock(nullptr, m), 0);
    std::this_thread::yield();
  }
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs before each test, so when several tests share a process this must also return 0
    // for a package that is already started.
    ASSERT_EQ(SemaPkgInit(nullptr), 0);
    alloc = KOSAllocatorNew("sync test");
    ASSERT_NE(alloc, nullptr);
  }
  void TearDown() override { alloc->destroy(alloc); }
  KAllocator* alloc = nullptr;
};

// One row: the flags and count passed to SemaInit, and the count SemaCount must then report.
struct InitCase {
  int flags;
  int count;
  int expected;
};

// A binary sema clamps its start to 0 or 1, so 5 becomes 1 and -3 becomes 0. Other kinds keep the
// number, negative ones included, and SEMA_COUNTING wins when both flags are set.
TEST_F(SyncTest, InitialCountFollowsKind) {
  const InitCase cases[] = {
      {SEMA_BINARY, 5, 1},     {SEMA_BINARY, 0, 0}, {SEMA_BINARY, -3, 0},
      {SEMA_COUNTING, 5, 5},   {0, 7, 7},           {SEMA_COUNTING | SEMA_BINARY, 5, 5},
      {SEMA_COUNTING, -2, -2},
  };
  for (const InitCase& c : cases) {
    Sema s{};
    ASSERT_EQ(SemaInit(nullptr, &s, c.flags, c.count), 0);
    EXPECT_EQ(SemaCount(nullptr, &s), c.expected) << "flags " << c.flags << " count " << c.count;
    EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
  }
}

TEST_F(SyncTest, BinarySemaphoreStaysAtOne) {
  Sema s{};
  ASSERT_EQ(SemaInit(nullptr, &s, SEMA_BINARY, 0), 0);
  EXPECT_EQ(SemaGive(nullptr, &s), 0);
  EXPECT_EQ(SemaGive(nullptr, &s), 0);
  EXPECT_EQ(SemaCount(nullptr, &s), 1);
  // Raising the count past the limit is not an error: the call returns 0 and the count stays at 1.
  EXPECT_EQ(SemaBumpCount(nullptr, &s, 10), 0);
  EXPECT_EQ(SemaCount(nullptr, &s), 1);
  EXPECT_EQ(SemaTryTake(nullptr, &s), 0);
  // The two gives and the bump left a single unit, which the previous line took. Here -2 means the
  // caller would have to wait.
  EXPECT_EQ(SemaTryTake(nullptr, &s), -2);
  EXPECT_EQ(SemaSetCount(nullptr, &s, 9), 0);
  EXPECT_EQ(SemaCount(nullptr, &s), 1);
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
}

TEST_F(SyncTest, CountingSemaphoreCountsGivesAndTakes) {
  Sema s{};
  ASSERT_EQ(SemaInit(nullptr, &s, SEMA_COUNTING, 0), 0);
  EXPECT_EQ(SemaTryTake(nullptr, &s), -2);
  EXPECT_EQ(SemaGive(nullptr, &s), 0);
  EXPECT_EQ(SemaTryTake(nullptr, &s), 0);
  EXPECT_EQ(SemaTryTake(nullptr, &s), -2);
  EXPECT_EQ(SemaBumpCount(nullptr, &s, 3), 0);
  EXPECT_EQ(SemaCount(nullptr, &s), 3);
  // A bump may take the count below zero: 3 - 5 = -2.
  EXPECT_EQ(SemaBumpCount(nullptr, &s, -5), 0);
  EXPECT_EQ(SemaCount(nullptr, &s), -2);
  // SemaSetCount replaces the count instead of adding to it. From -2 it becomes 2, which is just
  // enough for the two SemaTake calls below to return without blocking.
  EXPECT_EQ(SemaSetCount(nullptr, &s, 2), 0);
  EXPECT_EQ(SemaTake(nullptr, &s), 0);
  EXPECT_EQ(SemaTake(nullptr, &s), 0);
  EXPECT_EQ(SemaCount(nullptr, &s), 0);
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
}

TEST_F(SyncTest, OperationsOnObjectsNotInitialisedFail) {
  Sema s{};
  Mutex m{};
  Cond c{};
  EXPECT_EQ(SemaTake(nullptr, &s), -2);
  EXPECT_EQ(SemaGive(nullptr, &s), -2);
  EXPECT_EQ(SemaDestroy(nullptr, &s), -2);
  // SemaCount reports 0 for an uninitialised sema, the same as for an empty one, so its result
  // cannot show whether the object is alive.
  EXPECT_EQ(SemaCount(nullptr, &s), 0);
  EXPECT_EQ(SemaInit(nullptr, nullptr, 0, 0), -2);
  EXPECT_EQ(MutexLock(nullptr, &m), -2);
  EXPECT_EQ(MutexUnlock(nullptr, &m), -2);
  EXPECT_EQ(MutexDestroy(nullptr, &m), -2);
  EXPECT_EQ(MutexInit(nullptr, nullptr, 0), -2);
  EXPECT_EQ(CondSignal(nullptr, &c), -2);
  EXPECT_EQ(CondWait(nullptr, &c), -2);
  EXPECT_EQ(CondDestroy(nullptr, &c), -2);
  EXPECT_EQ(CondInit(nullptr, nullptr, &c, 0), -2);
  // A destroyed object is cleared and can be initialised again.
  ASSERT_EQ(SemaInit(nullptr, &s, 0, 1), 0);
  ASSERT_EQ(SemaDestroy(nullptr, &s), 0);
  EXPECT_EQ(SemaDestroy(nullptr, &s), -2);
  ASSERT_EQ(SemaInit(nullptr, &s, 0, 2), 0);
  EXPECT_EQ(SemaCount(nullptr, &s), 2);
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
}

TEST_F(SyncTest, NewObjectsComeFromTheirAllocator) {
  Sema* s = nullptr;
  Mutex* m = nullptr;
  ASSERT_EQ(SemaNew(nullptr, alloc, &s, SEMA_BINARY, 3), 0);
  ASSERT_NE(s, nullptr);
  // SEMA_NEW marks an object made by SemaNew; its SemaDestroy also has to return the memory,
  // unlike for the stack objects in other tests.
  EXPECT_EQ(s->flags & SEMA_NEW, SEMA_NEW);
  EXPECT_EQ(SemaCount(nullptr, s), 1);
  ASSERT_EQ(MutexNew(nullptr, alloc, &m, 0), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MutexLock(nullptr, m), 0);
  EXPECT_EQ(MutexUnlock(nullptr, m), 0);
  // Destroy returns the memory: the tracking allocator refuses a second free of it.
  EXPECT_EQ(SemaDestroy(nullptr, s), 0);
  // Only the pointer's value is used here; the object itself must not be read after its destroy.
  EXPECT_EQ(alloc->free(alloc, s), -2);
  EXPECT_EQ(MutexDestroy(nullptr, m), 0);
  EXPECT_EQ(alloc->free(alloc, m), -2);

  // The odd start value, never dereferenced, shows that a failed SemaNew writes null to the output
  // instead of leaving it alone.
  Sema* none = reinterpret_cast<Sema*>(1);
  EXPECT_EQ(SemaNew(nullptr, alloc, nullptr, 0, 0), -2);
  EXPECT_EQ(SemaNew(nullptr, nullptr, &none, 0, 0), -2);
  EXPECT_EQ(none, nullptr);
  Mutex* no_mutex = reinterpret_cast<Mutex*>(1);
  EXPECT_EQ(MutexNew(nullptr, nullptr, &no_mutex, 0), -2);
  EXPECT_EQ(no_mutex, nullptr);
}

TEST_F(SyncTest, TakeWaitsForGive) {
  Sema s{};
  // SEMA_COUNT_WAITERS is needed for the poll below: without it SemaHasWaiters reports nothing and
  // WaitUntil would not end.
  ASSERT_EQ(SemaInit(nullptr, &s, SEMA_COUNTING | SEMA_COUNT_WAITERS, 0), 0);
  Sequence seq;
  std::thread waiter([&] {
    EXPECT_EQ(SemaTake(nullptr, &s), 0);
    seq.Add("taken");
  });
  WaitUntil([&] { return SemaHasWaiters(nullptr, &s) != 0; });
  // Recorded before the give, because the waiter may add "taken" at any moment after it. The other
  // order would be a race.
  seq.Add("give");
  EXPECT_EQ(SemaGive(nullptr, &s), 0);
  waiter.join();
  EXPECT_EQ(seq.Get(), (std::vector<std::string>{"give", "taken"}));
  // The waiter used up the unit that was given, so nothing is left over.
  EXPECT_EQ(SemaCount(nullptr, &s), 0);
  EXPECT_FALSE(SemaHasWaiters(nullptr, &s));
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
}

TEST_F(SyncTest, WaitersAreReportedOnlyWhenCounted) {
  Sema s{};
  ASSERT_EQ(SemaInit(nullptr, &s, SEMA_COUNT_WAITERS, 0), 0);
  std::thread waiter([&] { EXPECT_EQ(SemaTake(nullptr, &s), 0); });
  WaitUntil([&] { return SemaHasWaiters(nullptr, &s) != 0; });
  // Initialising a live sema again keeps its waiter; without flag bit 0 it is not reported.
  ASSERT_EQ(SemaInit(nullptr, &s, 0, 0), 0);
  EXPECT_FALSE(SemaHasWaiters(nullptr, &s));
  // The waiter from before the second SemaInit must still be woken by this give; otherwise the
  // join below would hang.
  EXPECT_EQ(SemaGive(nullptr, &s), 0);
  waiter.join();
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
}

TEST_F(SyncTest, OneGiveReleasesOneOfSeveralWaiters) {
  Sema s{};
  ASSERT_EQ(SemaInit(nullptr, &s, SEMA_COUNTING, 0), 0);
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(SemaTake(nullptr, &s), 0);
      ++taken;
    });
  // Gives go out one at a time, and each waits for its take before the next. The threads need not
  // be blocked yet: one that arrives late finds the count at 1 and takes it.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(SemaGive(nullptr, &s), 0);
    WaitUntil([&] { return taken.load() == i; });
    EXPECT_EQ(SemaCount(nullptr, &s), 0);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
}

TEST_F(SyncTest, DestroyWakesTheWaiterAndFreesAfterItLeft) {
  // The sema comes from the allocator: the sanitizers see any touch of its memory after the
  // free.
  Sema* s = nullptr;
  ASSERT_EQ(SemaNew(nullptr, alloc, &s, SEMA_COUNT_WAITERS, 0), 0);
  // Starts at 1, which is neither success (0) nor failure (-2), so a result that was never stored
  // is noticed.
  std::atomic<int> result{1};
  std::thread waiter([&] { result = SemaTake(nullptr, s); });
  // The waiter must be inside SemaTake before the destroy. If it called later, it would read
  // memory already returned to the allocator.
  WaitUntil([&] { return SemaHasWaiters(nullptr, s) != 0; });
  EXPECT_EQ(SemaDestroy(nullptr, s), 0);
  waiter.join();
  EXPECT_EQ(result.load(), -2);
  EXPECT_EQ(alloc->free(alloc, s), -2);  // returned already
}

TEST_F(SyncTest, DestroyWithSeveralWaitersEndsEveryWait) {
  // Threads that reach SemaTake only after the destroy find it uninitialised: -2 either way.
  static Sema s;
  ASSERT_EQ(SemaInit(nullptr, &s, SEMA_COUNT_WAITERS, 0), 0);
  std::atomic<int> failed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (SemaTake(nullptr, &s) == -2) ++failed;
    });
  // Guarantees one waiter only. The other threads may call SemaTake after the destroy, which is
  // allowed here because s is not allocator memory and outlives the joins.
  WaitUntil([&] { return SemaHasWaiters(nullptr, &s) != 0; });
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(failed.load(), 3);
}

TEST_F(SyncTest, SemaMayBeGivenByAnotherThread) {
  // A whole-life lock: taken here, released on another thread.
  Sema s{};
  ASSERT_EQ(SemaInit(nullptr, &s, SEMA_BINARY, 1), 0);
  ASSERT_EQ(SemaTake(nullptr, &s), 0);
  // A sema has no owner, so any thread may give it. A mutex refuses an unlock from a thread that
  // does not hold it.
  std::thread other([&] { EXPECT_EQ(SemaGive(nullptr, &s), 0); });
  other.join();
  EXPECT_EQ(SemaTryTake(nullptr, &s), 0);
  EXPECT_EQ(SemaDestroy(nullptr, &s), 0);
}

// MutexTryLock from a second thread; the lock is released again when had.
int TryFromOtherThread(Mutex* m) {
  // A plain int is enough, since join orders the thread's write before the read below.
  int r = 1;
  // A second thread is essential: the mutex is recursive, so a try by its owner would succeed and
  // prove nothing.
  std::thread t([&] {
    r = MutexTryLock(nullptr, m);
    if (r == 0) MutexUnlock(nullptr, m);
  });
  t.join();
  return r;
}

TEST_F(SyncTest, RecursiveMutexMustBeUnlockedAsOftenAsLocked) {
  Mutex m{};
  ASSERT_EQ(MutexInit(nullptr, &m, 0), 0);
  EXPECT_EQ(MutexLock(nullptr, &m), 0);
  EXPECT_EQ(MutexLock(nullptr, &m), 0);
  // A successful try counts as a lock too. The depth is now 3, and three unlocks must follow
  // before another thread can get the mutex.
  EXPECT_EQ(MutexTryLock(nullptr, &m), 0);
  EXPECT_EQ(TryFromOtherThread(&m), -2);
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  // Two unlocks leave a depth of 1, so the mutex is still held.
  EXPECT_EQ(TryFromOtherThread(&m), -2);
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  EXPECT_EQ(TryFromOtherThread(&m), 0);
  EXPECT_EQ(MutexUnlock(nullptr, &m), -2);  // not held any more
  EXPECT_EQ(MutexDestroy(nullptr, &m), 0);
}

TEST_F(SyncTest, MutexWaitsForItsOwnerAndRefusesOthersUnlock) {
  Mutex m{};
  ASSERT_EQ(MutexInit(nullptr, &m, 0), 0);
  ASSERT_EQ(MutexLock(nullptr, &m), 0);
  Sequence seq;
  std::atomic<bool> refused{false};
  std::atomic<bool> started{false};
  std::thread other([&] {
    refused = MutexUnlock(nullptr, &m) == -2;
    // Set after refused, so once the main thread sees started it can read a settled answer.
    started = true;
    EXPECT_EQ(MutexLock(nullptr, &m), 0);
    seq.Add("other locked");
    EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  });
  WaitUntil([&] { return started.load(); });
  EXPECT_TRUE(refused.load());
  // Recorded while m is still held. The other thread can add its entry only after the unlock
  // below, even if it has not reached MutexLock yet.
  seq.Add("owner unlocks");
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  other.join();
  EXPECT_EQ(seq.Get(), (std::vector<std::string>{"owner unlocks", "other locked"}));
  EXPECT_EQ(MutexDestroy(nullptr, &m), 0);
}

TEST_F(SyncTest, MutexOfAThreadThatEndedIsHadBySuccess) {
  Mutex m{};
  ASSERT_EQ(MutexInit(nullptr, &m, 0), 0);
  // The thread ends without unlocking, which leaves m held by an owner that no longer exists.
  std::thread owner([&] { EXPECT_EQ(MutexLock(nullptr, &m), 0); });
  owner.join();
  EXPECT_EQ(MutexLock(nullptr, &m), 0);
  // One unlock frees the mutex completely: the lock of the ended thread does not add to the new
  // owner's depth. The try from another thread confirms it.
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  EXPECT_EQ(TryFromOtherThread(&m), 0);
  EXPECT_EQ(MutexDestroy(nullptr, &m), 0);
}

TEST_F(SyncTest, CondSharesAnInitialisedMutexUnlessRefused) {
  Mutex m{};
  Cond c{};
  ASSERT_EQ(MutexInit(nullptr, &m, 0), 0);
  // Refused because m is already initialised. The failed call leaves c usable for the CondInit
  // that follows.
  EXPECT_EQ(CondInit(nullptr, &m, &c, COND_REFUSE_SHARED), -2);
  ASSERT_EQ(CondInit(nullptr, &m, &c, 0), 0);
  EXPECT_EQ(c.flags & COND_OWNS_MUTEX, 0);
  EXPECT_EQ(CondDestroy(nullptr, &c), 0);
  EXPECT_EQ(MutexLock(nullptr, &m), 0);  // still alive
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  // Clears m, so the next CondInit finds it uninitialised and takes the owning path.
  EXPECT_EQ(MutexDestroy(nullptr, &m), 0);

  // An uninitialised mutex is initialised and owned, and ends with the condition.
  ASSERT_EQ(CondInit(nullptr, &m, &c, 0), 0);
  EXPECT_EQ(c.flags & COND_OWNS_MUTEX, COND_OWNS_MUTEX);
  EXPECT_EQ(MutexLock(nullptr, &m), 0);
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  EXPECT_EQ(CondDestroy(nullptr, &c), 0);
  // The condition owned m and ended it in CondDestroy, so m now fails like a mutex that was never
  // initialised.
  EXPECT_EQ(MutexLock(nullptr, &m), -2);
}

TEST_F(SyncTest, CondNewMakesOrAdoptsItsMutex) {
  Mutex* m = nullptr;
  Cond* c = nullptr;
  // A null m asks CondNew to allocate the mutex as well. The condition then owns it, and a single
  // CondDestroy returns both blocks.
  ASSERT_EQ(CondNew(nullptr, alloc, &m, &c, 0), 0);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags & (COND_OWNS_MUTEX | COND_NEW), COND_OWNS_MUTEX | COND_NEW);
  EXPECT_EQ(CondDestroy(nullptr, c), 0);
  EXPECT_EQ(alloc->free(alloc, c), -2);  // both returned
  EXPECT_EQ(alloc->free(alloc, m), -2);

  Mutex shared{};
  ASSERT_EQ(MutexInit(nullptr, &shared, 0), 0);
  // A non-null pointer to an initialised mutex makes CondNew adopt it. COND_OWNS_MUTEX stays
  // clear, and shared must be destroyed separately.
  Mutex* p = &shared;
  ASSERT_EQ(CondNew(nullptr, alloc, &p, &c, 0), 0);
  EXPECT_EQ(c->flags & COND_OWNS_MUTEX, 0);
  EXPECT_EQ(CondDestroy(nullptr, c), 0);
  EXPECT_EQ(MutexDestroy(nullptr, &shared), 0);
  // Without a place for the mutex pointer the call fails, and it also resets c, which still held
  // the address of the destroyed condition.
  EXPECT_EQ(CondNew(nullptr, alloc, nullptr, &c, 0), -2);
  EXPECT_EQ(c, nullptr);
}

TEST_F(SyncTest, SignalWakesEveryThreadWaitingThen) {
  Mutex m{};
  Cond c{};
  ASSERT_EQ(CondInit(nullptr, &m, &c, 0), 0);
  int inside = 0;  // guarded by m
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(MutexLock(nullptr, &m), 0);
      ++inside;
      // Waiting gives m up, which lets the next waiter in to raise the count and lets LockWhen see
      // 3.
      EXPECT_EQ(CondWait(nullptr, &c), 0);  // returns with m held again
      ++woke;
      EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
    });
  // A waiter holds m from its count until CondWait registered it, so once the count is 3 under
  // m, all three wait.
  ASSERT_NO_FATAL_FAILURE(LockWhen(&m, [&] { return inside == 3; }));
  EXPECT_EQ(woke.load(), 0);
  // Sent once for three waiters. Each needs m again before CondWait returns, so they leave one by
  // one after the unlock below. A signal that woke only one would leave the joins hanging.
  EXPECT_EQ(CondSignal(nullptr, &c), 0);
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_EQ(CondDestroy(nullptr, &c), 0);
}

TEST_F(SyncTest, SignalWithoutWaiterIsLost) {
  Mutex m{};
  Cond c{};
  ASSERT_EQ(CondInit(nullptr, &m, &c, 0), 0);
  EXPECT_EQ(CondSignal(nullptr, &c), 0);  // nobody waits: lost
  bool inside = false;                    // guarded by m
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(MutexLock(nullptr, &m), 0);
    inside = true;
    EXPECT_EQ(CondWait(nullptr, &c), 0);
    woke = true;
    EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  });
  ASSERT_NO_FATAL_FAILURE(LockWhen(&m, [&] { return inside; }));
  // m has to be free during the pause: a waiter wrongly woken by the old signal needs it to return
  // from CondWait, and holding it would hide the error.
  EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  // The earlier signal must not end this wait. A wrong implementation could only slip through
  // here (never fail a right one).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke.load());
  ASSERT_EQ(MutexLock(nullptr, &m), 0);
  EXPECT_EQ(CondSignal(nullptr, &c), 0);
  ASSERT_EQ(MutexUnlock(nullptr, &m), 0);
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(CondDestroy(nullptr, &c), 0);
}

TEST_F(SyncTest, CondDestroyEndsTheWaitWithTheSharedMutexHeld) {
  Mutex m{};
  Cond c{};
  // Initialising m before CondInit makes it shared, so it survives CondDestroy and the waiter can
  // lock it again.
  ASSERT_EQ(MutexInit(nullptr, &m, 0), 0);
  ASSERT_EQ(CondInit(nullptr, &m, &c, 0), 0);
  bool inside = false;  // guarded by m
  std::atomic<int> result{1};
  std::atomic<int> relock{1};
  std::thread waiter([&] {
    EXPECT_EQ(MutexLock(nullptr, &m), 0);
    inside = true;
    // Even a wait that ends with -2 returns with the shared mutex held, so the waiter still owes
    // an unlock.
    result = CondWait(nullptr, &c);
    relock = TryFromOtherThread(&m);  // held by this thread again
    EXPECT_EQ(MutexUnlock(nullptr, &m), 0);
  });
  ASSERT_NO_FATAL_FAILURE(LockWhen(&m, [&] { return inside; }));
  // The waiter needs m to leave CondWait, so it must be free before the destroy ends the wait.
  ASSERT_EQ(MutexUnlock(nullptr, &m), 0);
  EXPECT_EQ(CondDestroy(nullptr, &c), 0);
  waiter.join();
  EXPECT_EQ(result.load(), -2);
  EXPECT_EQ(relock.load(), -2);
  EXPECT_EQ(MutexDestroy(nullptr, &m), 0);
}

TEST_F(SyncTest, CondDestroyEndsTheWaitAndItsOwnedMutex) {
  Mutex m{};
  Cond c{};
  ASSERT_EQ(CondInit(nullptr, &m, &c, 0), 0);  // owns m
  bool inside = false;                         // guarded by m
  std::atomic<int> result{1};
  // Unlike in the shared case, this thread does not unlock after the wait, because its mutex no
  // longer exists.
  std::thread waiter([&] {
    EXPECT_EQ(MutexLock(nullptr, &m), 0);
    inside = true;
    result = CondWait(nullptr, &c);  // the mutex ends with the condition: not locked again
  });
  ASSERT_NO_FATAL_FAILURE(LockWhen(&m, [&] { return inside; }));
  ASSERT_EQ(MutexUnlock(nullptr, &m), 0);
  EXPECT_EQ(CondDestroy(nullptr, &c), 0);
  waiter.join();
  EXPECT_EQ(result.load(), -2);
  EXPECT_EQ(MutexLock(nullptr, &m), -2);
}

TEST_F(SyncTest, ThreadedSessionUsesTheStartedPackage) {
  UtlInitBlock init{};
  init.session_flags = 1;
  init.debug_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  init.skip_prefs = 1;
  Gsv* gsv = nullptr;
  // SetUp has already started the package, so creating this session must cope with that. Any
  // result that is not negative counts as success.
  ASSERT_GE(UTL_init(&gsv, nullptr, nullptr, 0, &init), 0);
  ASSERT_NE(gsv, nullptr);
  Mutex m{};
  ASSERT_EQ(MutexInit(gsv, &m, 0), 0);
  EXPECT_EQ(MutexLock(gsv, &m), 0);
  // The helper passes a null session, yet it must find the mutex locked through gsv: the lock
  // belongs to the thread, not to the session.
  EXPECT_EQ(TryFromOtherThread(&m), -2);
  EXPECT_EQ(MutexUnlock(gsv, &m), 0);
  EXPECT_EQ(MutexDestroy(gsv, &m), 0);
  UTL_destroy(gsv, 1);
}

}  // namespace
