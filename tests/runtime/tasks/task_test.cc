// The task scheduler with real threads, in a session with threads on. The test's thread is the
// root task. Order is asserted through recorded sequences: cooperative tasks run one at a time and
// hand over through their threads' semaphores, so the sequence a test records is the order the
// scheduler chose. Time waits have lower bounds only (and generous upper ones).
#include <zyn/task.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/event_log.h"
#include "support/session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Events recorded by tasks, in the order they happen.
using Log = zyn_test::EventLog;

// What one test task does.
struct Job {
  Log* log = nullptr;
  std::string name;
  int kind = -100;  // a wait to make (-100: none)
  uintptr_t wait_arg = 0;
  int wait_ms = 0;
  int result = 12345;  // the wait's result
  int yields = 0;      // yields between two records
  int destroy_code = 0;
};

Task* Self(Gsv* gsv) {
  return TaskSelf(gsv);
}

int RunJob(Gsv* gsv, uintptr_t argument, Thread*) {
  Job* job = reinterpret_cast<Job*>(argument);
  job->log->Add(job->name);
  for (int i = 0; i < job->yields; ++i) {
    TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);
    job->log->Add(job->name + std::to_string(i + 1));
  }
  if (job->kind != -100) {
    job->result = TaskWaitCond(gsv, job->kind, job->wait_arg, job->wait_ms, nullptr);
    job->log->Add(job->name + ":" + std::to_string(job->result));
  }
  if (job->destroy_code != 0) TaskDestroy(gsv, TASK_SELF, job->destroy_code);
  return 0;
}

Task* Spawn(Gsv* gsv, Job* job, int priority, int flags = 0, Task* parent = TASK_SELF) {
  Task* t = nullptr;
  EXPECT_EQ(TaskCreate(gsv, &t, parent, flags, RunJob, reinterpret_cast<uintptr_t>(job), priority,
                       job->name.c_str()),
            0);
  EXPECT_NE(t, nullptr);
  return t;
}

class TaskTest : public zyn_test::SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }
  // The root waits until every child has ended.
  void WaitAll() { EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0); }
  bool HasChildren() { return Self(gsv)->child != nullptr; }
  Log log;
};

TEST_F(TaskTest, RootIsTheCallingThreadsTask) {
  Task* root = TaskSelf(gsv);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "<Root>");
  EXPECT_EQ(TaskGetInfo(gsv, TASK_ROOT, 3), TaskGetInfo(gsv, TASK_SELF, 3));
  EXPECT_EQ(TaskGetInfo(gsv, TASK_SELF, 7), 0);
  EXPECT_EQ(TaskRunQueueIsEmpty(gsv), -1);
}

TEST_F(TaskTest, HigherPriorityFirstAndFifoWithinAPriority) {
  Job a{&log, "a2"}, b{&log, "b4"}, c{&log, "c3"}, d{&log, "d3"}, e{&log, "e5"};
  Spawn(gsv, &a, 2);
  Spawn(gsv, &b, 4);
  Spawn(gsv, &c, 3);
  Spawn(gsv, &d, 3);
  Spawn(gsv, &e, 5);
  EXPECT_EQ(TaskRunQueueIsEmpty(gsv), 0);
  WaitAll();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"e5", "b4", "c3", "d3", "a2"}));
  EXPECT_EQ(TaskRunQueueIsEmpty(gsv), -1);
}

TEST_F(TaskTest, YieldingTasksOfOnePriorityTakeTurns) {
  Job x{&log, "x"}, y{&log, "y"};
  x.yields = y.yields = 2;
  Spawn(gsv, &x, 3);
  Spawn(gsv, &y, 3);
  WaitAll();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"x", "y", "x1", "y1", "x2", "y2"}));
}

TEST_F(TaskTest, CreationPriorities) {
  // Out-of-range priorities become 3; -1 leaves the base priority unset until first scheduled.
  Job j7{&log, "p7"}, jm{&log, "pm1"};
  Task* t7 = Spawn(gsv, &j7, 7);
  Task* tm = Spawn(gsv, &jm, -1);
  EXPECT_EQ(t7->base_priority, 3);
  EXPECT_EQ(TaskGetInfo(gsv, t7, 3), 3);
  EXPECT_EQ(tm->base_priority, -1);
  EXPECT_EQ(TaskGetInfo(gsv, tm, 3), 3);
  EXPECT_EQ(TaskSchedule(gsv, tm, 4), 0);
  EXPECT_EQ(tm->base_priority, 4);
  EXPECT_EQ(TaskSetInfo(gsv, t7, 3, 9), 0);  // ignored
  EXPECT_EQ(t7->base_priority, 3);
  EXPECT_EQ(TaskSetInfo(gsv, t7, 3, 2), 0);
  EXPECT_EQ(t7->base_priority, 2);
  WaitAll();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"pm1", "p7"}));
}

TEST_F(TaskTest, SleepersWakeInOrderAndNotBeforeTheirTime) {
  Job slow{&log, "slow", TASK_WAIT_SLEEP, 0, 400};
  Job fast{&log, "fast", TASK_WAIT_SLEEP, 0, 150};
  Clock::time_point start = Clock::now();
  Spawn(gsv, &slow, 3);
  Spawn(gsv, &fast, 3);
  WaitAll();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"slow", "fast", "fast:0", "slow:0"}));
  EXPECT_GE(elapsed.count(), 399);
  EXPECT_LT(elapsed.count(), 30000);
}

TEST_F(TaskTest, RunQueueProbeReportsTheNextSleeper) {
  Job sleeper{&log, "s", TASK_WAIT_SLEEP, 0, 60000};
  Task* t = Spawn(gsv, &sleeper, 3);
  // Let it start and go to sleep: the root yields once.
  TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);
  int ahead = TaskRunQueueIsEmpty(gsv);
  EXPECT_GT(ahead, 1000);
  EXPECT_LE(ahead, 60000);
  EXPECT_EQ(TaskCancel(gsv, t, 1), 0);
  WaitAll();
  EXPECT_EQ(sleeper.result, -2);
}

TEST_F(TaskTest, WaitForChildWithoutChildrenReturnsAtOnce) {
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILD, 0, 0, nullptr), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_TASK, 0, 0, nullptr), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_TASK, reinterpret_cast<uintptr_t>(Self(gsv)), 0, nullptr),
            0);
  EXPECT_EQ(TaskWaitCond(gsv, 99, 0, 0, nullptr), 0);
}

TEST_F(TaskTest, WaitForOneChildThenAnyChild) {
  Job first{&log, "first"}, second{&log, "second"};
  Task* t1 = Spawn(gsv, &first, 2);
  Spawn(gsv, &second, 3);
  // A task that is not a child gives no wait.
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILD, reinterpret_cast<uintptr_t>(&log), 0, nullptr), 0);
  EXPECT_TRUE(log.Get().empty());
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILD, reinterpret_cast<uintptr_t>(t1), 0, nullptr), 0);
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"second", "first"}));
  EXPECT_FALSE(HasChildren());
}

TEST_F(TaskTest, WaitForAnyChildWakesAtTheFirstEnd) {
  Job quick{&log, "quick"}, later{&log, "later", TASK_WAIT_SLEEP, 0, 200};
  Spawn(gsv, &quick, 4);
  Spawn(gsv, &later, 3);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILD, 0, 0, nullptr), 0);
  log.Add("root");
  WaitAll();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"quick", "later", "root", "later:0"}));
}

TEST_F(TaskTest, WaitForAllChildrenCanAskForTheFirstFailure) {
  Job failing{&log, "fail"}, slow{&log, "slow", TASK_WAIT_SLEEP, 0, 300};
  failing.destroy_code = 9;
  Spawn(gsv, &failing, 5);
  Spawn(gsv, &slow, 4);
  // With an argument, the first child that ends with a non-zero code wakes the parent.
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 1, 0, nullptr), 0);
  log.Add("root");
  EXPECT_EQ(TaskGetInfo(gsv, TASK_SELF, 2), 1);
  EXPECT_TRUE(HasChildren());
  // Without one, only the last child's end.
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"fail", "slow", "root", "slow:0"}));
}

TEST_F(TaskTest, WaitForAnotherTask) {
  Job target{&log, "target", TASK_WAIT_SLEEP, 0, 100};
  Task* t = Spawn(gsv, &target, 2);
  Job waiter{&log, "waiter", TASK_WAIT_TASK, reinterpret_cast<uintptr_t>(t)};
  Spawn(gsv, &waiter, 4);
  WaitAll();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"waiter", "target", "target:0", "waiter:0"}));
}

TEST_F(TaskTest, WakeCodeOfABrokenWait) {
  Job io{&log, "io", TASK_WAIT_IO};
  Task* t = Spawn(gsv, &io, 3);
  TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);  // it starts and waits
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"io"}));
  EXPECT_EQ(TaskWaitBreak(gsv, t, 42), 0);
  EXPECT_EQ(TaskGetInfo(gsv, t, 1), 42);
  // Breaking does not make it runnable; scheduling does (and keeps the code set).
  EXPECT_EQ(TaskRunQueueIsEmpty(gsv), -1);
  TaskSetInfo(gsv, t, 1, 0x10007);
  EXPECT_EQ(TaskGetInfo(gsv, t, 1), 7);
  EXPECT_EQ(TaskSchedule(gsv, t, 0), 0);
  WaitAll();
  EXPECT_EQ(io.result, 7);  // the wait was over already: its wake code stands
}

// Every kind of wait reports a cancellation with -2.
struct CancelCase {
  const char* name;
  int kind;
  int ms;
  bool needs_child;  // the waiter first makes a child that waits for input/output
  bool needs_other;  // the waiter waits for another task that waits for input/output
  int flags;         // 1: preemptive waiter
};

class TaskCancelTest : public TaskTest, public ::testing::WithParamInterface<CancelCase> {};

struct CancelJob {
  Log* log;
  CancelCase c;
  Task* child = nullptr;
  Task* other = nullptr;
  int result = 12345;
  Job io;
};

int RunCancelJob(Gsv* gsv, uintptr_t argument, Thread*) {
  CancelJob* j = reinterpret_cast<CancelJob*>(argument);
  uintptr_t arg = 0;
  if (j->c.needs_child) {
    TaskCreate(gsv, &j->child, TASK_SELF, 0, RunJob, reinterpret_cast<uintptr_t>(&j->io), 3, "io");
    arg = reinterpret_cast<uintptr_t>(j->child);
    if (j->c.kind == TASK_WAIT_CHILDREN) arg = 0;
  }
  if (j->c.needs_other) arg = reinterpret_cast<uintptr_t>(j->other);
  j->log->Add("waiting");
  j->result = TaskWaitCond(gsv, j->c.kind, arg, j->c.ms, nullptr);
  j->log->Add("woke");
  return 0;
}

TEST_P(TaskCancelTest, WaitReportsCancellation) {
  CancelJob j{&log, GetParam(), nullptr, nullptr, 12345, Job{&log, "io", TASK_WAIT_IO}};
  Task* other = nullptr;
  if (j.c.needs_other) {
    other = Spawn(gsv, &j.io, 4);
    j.other = other;
  }
  Task* t = nullptr;
  ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, j.c.flags, RunCancelJob, reinterpret_cast<uintptr_t>(&j),
                       3, "waiter"),
            0);
  // The root lets them run until they wait: it sleeps until the log shows the waiter waiting.
  while (true) {
    std::vector<std::string> e = log.Get();
    if (std::count(e.begin(), e.end(), "waiting") == 1 &&
        (!j.c.needs_child && !j.c.needs_other ? true : std::count(e.begin(), e.end(), "io") == 1))
      break;
    TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, 10, nullptr);
  }
  EXPECT_EQ(TaskGetInfo(gsv, t, 7), 0);
  EXPECT_EQ(TaskCancel(gsv, t, 3), 0);
  // A cooperative waiter cannot run before the root waits; a preemptive one may already have
  // woken and ended.
  if (j.c.flags == 0) {
    EXPECT_EQ(TaskGetInfo(gsv, t, 7), 1);
  }
  if (j.child != nullptr) TaskCancel(gsv, j.child, 3);
  if (other != nullptr) TaskCancel(gsv, other, 3);
  Clock::time_point cancelled = Clock::now();
  WaitAll();
  EXPECT_EQ(j.result, -2);
  // The wait ends with the cancellation, not when a long sleep would have ended.
  EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(30));
  if (j.c.needs_child || j.c.needs_other) {
    EXPECT_EQ(j.io.result, -2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TaskCancelTest,
    ::testing::Values(CancelCase{"Sleep", TASK_WAIT_SLEEP, 60000, false, false, 0},
                      CancelCase{"Unrunnable", TASK_WAIT_NONE, -1, false, false, 0},
                      CancelCase{"Child", TASK_WAIT_CHILD, 0, true, false, 0},
                      CancelCase{"AllChildren", TASK_WAIT_CHILDREN, 0, true, false, 0},
                      CancelCase{"Io", TASK_WAIT_IO, 0, false, false, 0},
                      CancelCase{"Msg", TASK_WAIT_MSG, 0, false, false, 0},
                      CancelCase{"App", TASK_WAIT_APP, 0, false, false, 0},
                      CancelCase{"OtherTask", TASK_WAIT_TASK, 0, false, true, 0},
                      CancelCase{"PreemptiveIo", TASK_WAIT_IO, 0, false, false, 1},
                      CancelCase{"PreemptiveChild", TASK_WAIT_CHILD, 0, true, false, 1},
                      CancelCase{"PreemptiveSleep", TASK_WAIT_SLEEP, 60000, false, false, 1}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST_F(TaskTest, CancelledTaskSeesTheFlagAtItsNextWaitOnly) {
  Job j{&log, "j"};
  j.yields = 1;
  Task* t = Spawn(gsv, &j, 3);
  EXPECT_EQ(TaskCancel(gsv, t, 5), 0);
  EXPECT_EQ(t->base_priority, 5);
  WaitAll();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"j", "j1"}));
}

TEST_F(TaskTest, DestroyCancelsAndWaitsForChildren) {
  struct Parent {
    Log* log;
    Job child;
  };
  Parent p{&log, Job{&log, "child", TASK_WAIT_IO}};
  auto run = [](Gsv* g, uintptr_t argument, Thread*) -> int {
    Parent* pp = reinterpret_cast<Parent*>(argument);
    Task* c = nullptr;
    TaskCreate(g, &c, TASK_SELF, 0, RunJob, reinterpret_cast<uintptr_t>(&pp->child), 3, "child");
    pp->log->Add("parent");
    TaskWaitCond(g, TASK_WAIT_APP, 0, 0, nullptr);
    pp->log->Add("parent woke");
    return 0;
  };
  Task* t = nullptr;
  ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, run, reinterpret_cast<uintptr_t>(&p), 4, "parent"),
            0);
  while (log.Get().size() < 2) TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, 10, nullptr);
  EXPECT_EQ(TaskDestroy(gsv, t, 6), 0);
  EXPECT_EQ(p.child.result, -2);
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(TaskGetInfo(gsv, TASK_SELF, 2), 1);  // the code counts as a failure of the root's
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"parent", "child", "child:-2"}));
}

TEST_F(TaskTest, PreemptiveTasksRunAlongsideTheRoot) {
  Job p1{&log, "p1", TASK_WAIT_SLEEP, 0, 50};
  Job p2{&log, "p2"};
  Spawn(gsv, &p1, 3, 1);
  Spawn(gsv, &p2, 2, 1);
  WaitAll();
  std::vector<std::string> e = log.Get();
  EXPECT_EQ(e.size(), 3u);
  EXPECT_EQ(p1.result, 0);
}

TEST_F(TaskTest, PreemptionCanBeSwitchedOnAndOff) {
  struct Switch {
    Log* log;
    int on = 1, off = 1;
    bool preemptive_inside = false;
  } s{&log};
  auto run = [](Gsv* g, uintptr_t argument, Thread*) -> int {
    Switch* w = reinterpret_cast<Switch*>(argument);
    w->on = TaskPreempt(g, 1);
    w->preemptive_inside = (TaskSelf(g)->flags & TASK_PREEMPTIVE) != 0;
    w->log->Add("preemptive");
    w->off = TaskPreempt(g, 0);
    w->log->Add("cooperative");
    return 0;
  };
  Task* t = nullptr;
  ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, run, reinterpret_cast<uintptr_t>(&s), 3, "switch"),
            0);
  WaitAll();
  EXPECT_EQ(s.on, 0);
  EXPECT_EQ(s.off, 0);
  EXPECT_TRUE(s.preemptive_inside);
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"preemptive", "cooperative"}));
}

// A task woken between its decision to wait and the wait itself still runs: two tasks hand a
// token back and forth many times, each waiting with a mutex as its lock and each woken by the
// other right after it released that mutex.
struct PingPong {
  Mutex mutex;
  Task* task[2] = {nullptr, nullptr};
  int turn = 0;  // whose turn it is, under mutex
  int rounds = 2000;
  int done[2] = {0, 0};
};

int Player(Gsv* gsv, uintptr_t argument, Thread*) {
  PingPong* pp = reinterpret_cast<PingPong*>(argument & ~uintptr_t{1});
  int me = static_cast<int>(argument & 1);
  for (int i = 0; i < pp->rounds; ++i) {
    MutexLock(gsv, &pp->mutex);
    while (pp->turn != me) TaskWaitCond(gsv, TASK_WAIT_APP, 0, 0, &pp->mutex);
    pp->turn = 1 - me;
    pp->done[me]++;
    // The other one is alive while it has rounds to play: it still needs the mutex.
    if (pp->done[1 - me] < pp->rounds) TaskSchedule(gsv, pp->task[1 - me], 0);
    MutexUnlock(gsv, &pp->mutex);
  }
  return 0;
}

class TaskWakeupTest : public TaskTest, public ::testing::WithParamInterface<int> {};

TEST_P(TaskWakeupTest, NoWakeUpIsLost) {
  PingPong pp;
  ASSERT_EQ(MutexInit(gsv, &pp.mutex, 0), 0);
  int flags = GetParam();  // bit 0: player 0 preemptive, bit 1: player 1 preemptive
  // The root holds the mutex while both are made, so neither plays before both exist.
  MutexLock(gsv, &pp.mutex);
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(TaskCreate(gsv, &pp.task[k], TASK_SELF, (flags >> k) & 1, Player,
                         reinterpret_cast<uintptr_t>(&pp) | static_cast<uintptr_t>(k), 3,
                         k ? "pong" : "ping"),
              0);
  }
  MutexUnlock(gsv, &pp.mutex);
  WaitAll();
  EXPECT_EQ(pp.done[0], pp.rounds);
  EXPECT_EQ(pp.done[1], pp.rounds);
  MutexDestroy(gsv, &pp.mutex);
}

INSTANTIATE_TEST_SUITE_P(Mixes, TaskWakeupTest, ::testing::Values(0, 1, 3));

TEST_F(TaskTest, YieldCallbackRunsBeforeACooperativeTaskGivesUp) {
  static int calls = 0;
  calls = 0;
  TaskSetYieldCBFnc(gsv, [](Gsv*) -> int { return ++calls; });
  TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);
  EXPECT_EQ(calls, 1);
  TaskSetYieldCBFnc(gsv, nullptr);
}

TEST_F(TaskTest, InformationOfTasks) {
  Task* root = Self(gsv);
  EXPECT_EQ(TaskSetInfo(gsv, TASK_SELF, 0, 77), 0);
  EXPECT_EQ(TaskGetInfo(gsv, TASK_SELF, 0), 77);
  EXPECT_EQ(TaskSetInfo(gsv, TASK_SELF, 4, 0x1234), 0);
  EXPECT_EQ(TaskGetInfo(gsv, TASK_ROOT, 4), 0x1234);
  EXPECT_EQ(TaskSetInfo(gsv, root, 2, 0x10003), 0);
  EXPECT_EQ(TaskGetInfo(gsv, root, 2), 3);
  EXPECT_EQ(TaskSetInfo(gsv, root, 1, 0xffff), 0);
  EXPECT_EQ(TaskGetInfo(gsv, root, 1), -1);  // sign-extended
  EXPECT_EQ(TaskSetInfo(gsv, root, 7, 1), 0);
  EXPECT_EQ(TaskGetInfo(gsv, root, 7), 1);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr), -2);
  EXPECT_EQ(TaskSetInfo(gsv, root, 7, 0), 0);
  EXPECT_EQ(TaskGetInfo(gsv, root, 7), 0);
  TaskDescribeFn describe = [](Gsv*, Task*) -> const char* { return "described"; };
  EXPECT_EQ(TaskSetInfo(gsv, root, 8, reinterpret_cast<uintptr_t>(describe)), 0);
  EXPECT_EQ(TaskGetInfo(gsv, root, 8), reinterpret_cast<intptr_t>(describe));
  EXPECT_EQ(TaskGetInfo(gsv, root, 5), 0);
  EXPECT_EQ(TaskSetInfo(gsv, root, 5, 1), 0);
  TaskSetInfo(gsv, root, 1, 0);
  TaskSetInfo(gsv, root, 2, 0);
}

}  // namespace
