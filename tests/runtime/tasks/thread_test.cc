// The thread package with real threads: created threads and their start, main and exit
// functions, blocking, ThreadExit, adopted threads, priorities, thread-local keys and slots.
// Threads hand over through their records' semaphores, so recorded orders are deterministic.
#include <zyn/thread.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zyn/zyn.h>
#include "support/event_log.h"
#include "support/session.h"

namespace {

using Log = zyn_test::EventLog;

// A thread's functions record themselves; the exit function tells the test thread it is done.
struct Probe {
  Log log;
  Sema done;
  bool exit_in_main = false;
  Thread* seen_self = nullptr;
};

int Start(Gsv*, uintptr_t argument, Thread*) {
  reinterpret_cast<Probe*>(argument)->log.Add("start");
  return 0;
}

int Main(Gsv* gsv, uintptr_t argument, Thread* record) {
  Probe* r = reinterpret_cast<Probe*>(argument);
  r->seen_self = ThreadSelf();
  EXPECT_EQ(r->seen_self, record);
  r->log.Add("main");
  if (r->exit_in_main) {
    ThreadExit(gsv);
    r->log.Add("after exit");  // never reached
  }
  r->log.Add("main end");
  return 0;
}

int Exit(Gsv* gsv, uintptr_t argument, Thread*) {
  Probe* r = reinterpret_cast<Probe*>(argument);
  r->log.Add("exit");
  SemaGive(gsv, &r->done);
  return 0;
}

class ThreadTest : public zyn_test::SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(SemaInit(gsv, &run.done, SEMA_COUNTING, 0), 0);
  }
  void TearDown() override {
    SemaDestroy(gsv, &run.done);
    SessionTest::TearDown();
  }
  Thread* New(int flags) {
    Thread* t = nullptr;
    uintptr_t a = reinterpret_cast<uintptr_t>(&run);
    EXPECT_EQ(ThreadNew(gsv, &t, nullptr, flags, Main, a, Start, a, Exit, a), 0);
    EXPECT_NE(t, nullptr);
    return t;
  }
  Probe run;
};

TEST_F(ThreadTest, CreatedThreadRunsStartMainAndExit) {
  New(0);
  EXPECT_EQ(SemaTake(gsv, &run.done), 0);
  EXPECT_EQ(run.log.Get(), (std::vector<std::string>{"start", "main", "main end", "exit"}));
  EXPECT_NE(run.seen_self, nullptr);
  EXPECT_NE(run.seen_self, ThreadSelf());
}

TEST_F(ThreadTest, StartBlockedThreadWaitsForUnblock) {
  Thread* t = New(THREAD_START_BLOCKED);
  EXPECT_TRUE(__atomic_load_n(&t->flags, __ATOMIC_ACQUIRE) & THREAD_HAS_SEMA);  // implied
  // The start function runs; the main function only after the release. Nothing else can give
  // the thread's semaphore, so the log cannot show "main" before the release below.
  while (run.log.Get().empty()) std::this_thread::yield();
  EXPECT_EQ(run.log.Get(), (std::vector<std::string>{"start"}));
  run.log.Add("unblock");
  EXPECT_EQ(ThreadUnblock(gsv, t), 0);
  EXPECT_EQ(SemaTake(gsv, &run.done), 0);
  EXPECT_EQ(run.log.Get(),
            (std::vector<std::string>{"start", "unblock", "main", "main end", "exit"}));
}

TEST_F(ThreadTest, ThreadExitLeavesTheMainFunction) {
  run.exit_in_main = true;
  New(0);
  EXPECT_EQ(SemaTake(gsv, &run.done), 0);
  EXPECT_EQ(run.log.Get(), (std::vector<std::string>{"start", "main", "exit"}));
}

TEST_F(ThreadTest, AdoptedThreadGetsARecordAndGivesItBack) {
  std::thread app([&] {
    EXPECT_EQ(ThreadSelf(), nullptr);
    EXPECT_EQ(ThreadAdopt(gsv), 0);
    Thread* self = ThreadSelf();
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->flags & THREAD_ADOPTED);
    EXPECT_TRUE(self->flags & THREAD_HAS_SEMA);
    EXPECT_EQ(ThreadAdopt(gsv), 0);  // a second adoption keeps the record
    EXPECT_EQ(ThreadSelf(), self);
    // Blocking on its own semaphore passes once it was given.
    EXPECT_EQ(ThreadUnblock(gsv, self), 0);
    EXPECT_EQ(ThreadBlock(gsv), 0);
    EXPECT_EQ(ThreadExit(gsv), 0);  // an adopted thread: the record is given back
    EXPECT_EQ(ThreadSelf(), nullptr);
    EXPECT_EQ(ThreadRelease(gsv), -2);
    EXPECT_EQ(ThreadBlock(gsv), -2);
    // The idle record is taken again, with its slots cleared.
    EXPECT_EQ(ThreadAdopt(gsv), 0);
    EXPECT_EQ(ThreadSelf(), self);
    EXPECT_EQ(ThreadRelease(gsv), 0);
  });
  app.join();
}

TEST_F(ThreadTest, ExitOutsideAnyRecordFails) {
  std::thread other([&] { EXPECT_EQ(ThreadExit(gsv), -2); });
  other.join();
  EXPECT_EQ(ThreadUnblock(gsv, nullptr), -2);
}

TEST_F(ThreadTest, PrioritiesAreClampedAndRecorded) {
  struct Case {
    int given, recorded;
  };
  // A thread of the package, parked before its main function; it takes the priority at once
  // (or, had it not started yet, when it starts).
  Thread* t = New(THREAD_START_BLOCKED);
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{5, 5}, Case{9, 5}, Case{2, 2}}) {
    EXPECT_EQ(ThreadSetPrio(gsv, t, c.given), 0) << c.given;
    EXPECT_EQ(__atomic_load_n(&t->priority, __ATOMIC_ACQUIRE), c.recorded) << c.given;
  }
  ThreadUnblock(gsv, t);
  EXPECT_EQ(SemaTake(gsv, &run.done), 0);
  std::thread other([&] { EXPECT_EQ(ThreadSetPrio(gsv, nullptr, 3), -2); });  // no record
  other.join();
}

TEST_F(ThreadTest, ThreadLocalKeysRunOutAndComeBack) {
  std::vector<int> keys;
  for (;;) {
    int k = ThreadGetTLSKey(gsv);
    if (k == THREAD_NO_KEY) break;
    ASSERT_GE(k, 0);
    ASSERT_LT(k, THREAD_TLS_KEYS);
    keys.push_back(k);
  }
  // The task package holds one key of its own; every other key was handed out once.
  EXPECT_EQ(keys.size(), static_cast<size_t>(THREAD_TLS_KEYS - 1));
  EXPECT_EQ(ThreadGetTLSKey(gsv), THREAD_NO_KEY);
  EXPECT_EQ(ThreadFreeTLSKey(gsv, keys[5]), 0);
  EXPECT_EQ(ThreadFreeTLSKey(gsv, keys[5]), -2);  // not in use any more
  EXPECT_EQ(ThreadGetTLSKey(gsv), keys[5]);
  EXPECT_EQ(ThreadFreeTLSKey(gsv, THREAD_TLS_KEYS), -2);
  EXPECT_EQ(ThreadFreeTLSKey(gsv, -1), -2);
  for (int k : keys) EXPECT_EQ(ThreadFreeTLSKey(gsv, k), 0);
}

TEST_F(ThreadTest, ThreadLocalSlotsBelongToOneRecord) {
  int key = ThreadGetTLSKey(gsv);
  ASSERT_NE(key, THREAD_NO_KEY);
  EXPECT_EQ(ThreadSetTLS(gsv, nullptr, key, 0x1234), 0);
  EXPECT_EQ(ThreadGetTLS(gsv, nullptr, key), 0x1234u);
  EXPECT_EQ(ThreadGetTLS(gsv, ThreadSelf(), key), 0x1234u);
  EXPECT_EQ(ThreadSetTLS(gsv, nullptr, THREAD_TLS_KEYS, 1), -2);
  EXPECT_EQ(ThreadGetTLS(gsv, nullptr, THREAD_TLS_KEYS), 0u);
  std::thread other([&] {
    EXPECT_EQ(ThreadGetTLS(gsv, nullptr, key), 0u);  // no record
    EXPECT_EQ(ThreadSetTLS(gsv, nullptr, key, 1), -2);
  });
  other.join();
  ThreadSetTLS(gsv, nullptr, key, 0);
  ThreadFreeTLSKey(gsv, key);
}

TEST_F(ThreadTest, SleepAndYield) {
  EXPECT_EQ(ThreadYield(), 0);
  EXPECT_EQ(ThreadSleep(gsv, 1), 0);
}

TEST_F(ThreadTest, ArgumentHolder) {
  ThreadArg* h = nullptr;
  EXPECT_EQ(ThreadArgNew(gsv, nullptr, 1, nullptr, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->gsv, gsv);
  EXPECT_EQ(h->direction, 1);
  EXPECT_EQ(h->import_state, nullptr);
  EXPECT_EQ(h->export_state, nullptr);
  EXPECT_EQ(ThreadArgFree(h), 0);
  EXPECT_EQ(ThreadArgFree(nullptr), 0);
  EXPECT_EQ(ThreadArgNew(gsv, nullptr, 0, nullptr, nullptr), -2);
}

}  // namespace
