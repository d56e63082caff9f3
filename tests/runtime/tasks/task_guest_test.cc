// Guest tasks bound and unbound by application threads, sessions one after another, start-up and
// tear-down with threads, and the task calls of a session without threads.
//
// Application threads stand in for API calls: each takes an "API lock" around its call, as the
// public API takes its semaphore before binding and gives it back after unbinding.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/event_log.h"
#include "support/session.h"

namespace {

using Log = zyn_test::EventLog;

struct Work {
  Log* log;
  std::string name;
  int kind = -100;  // a wait to make (-100: none)
};

int DoWork(Gsv* gsv, uintptr_t argument, Thread*) {
  Work* w = reinterpret_cast<Work*>(argument);
  if (w->kind != -100) {
    int r = TaskWaitCond(gsv, w->kind, 0, 0, nullptr);
    w->log->Add(w->name + ":" + std::to_string(r));
    return 0;
  }
  w->log->Add(w->name);
  return 0;
}

// The threads of this process, from /proc.
int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// A joined thread can stay listed for a moment while the kernel finishes its exit, so the count
// is looked at until it is back (a thread that is left behind never goes: generous deadline).
bool ThreadCountDropsTo(int expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ThreadCount() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

UtlInitBlock ThreadedInit(zyn_test::Recorder* recorder) {
  UtlInitBlock init = zyn_test::TestInitBlock(recorder);
  init.session_flags = 1;
  return init;
}

class GuestTest : public zyn_test::SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }
  std::mutex api;  // stands in for the public API's semaphore
  Log log;
};

TEST_F(GuestTest, ApplicationThreadsAreBoundAsGuestsAndReuseThem) {
  Task* root = TaskSelf(gsv);
  Task* first = nullptr;
  for (int call = 0; call < 3; ++call) {
    std::thread app([&] {
      std::lock_guard<std::mutex> guard(api);
      EXPECT_EQ(TaskSelf(gsv), nullptr);
      ASSERT_EQ(TaskBind(gsv), 0);
      Task* guest = TaskSelf(gsv);
      ASSERT_NE(guest, nullptr);
      EXPECT_NE(guest, root);
      EXPECT_EQ(guest->parent, nullptr);
      EXPECT_STREQ(guest->name, "<Guest>");
      EXPECT_EQ(guest->flags & (TASK_GUEST_BOUND | TASK_ACTIVE), TASK_GUEST_BOUND | TASK_ACTIVE);
      EXPECT_EQ(gsv->task_env, guest->env);
      EXPECT_EQ(TaskBind(gsv), 0);  // binding again keeps the task
      EXPECT_EQ(TaskSelf(gsv), guest);
      if (first == nullptr) first = guest;
      EXPECT_EQ(guest, first);  // an unbound guest is taken again
      // The guest's work runs as a child task, on a thread of its own.
      Work w{&log, "child " + std::to_string(call)};
      Task* child = nullptr;
      ASSERT_EQ(
          TaskCreate(gsv, &child, TASK_SELF, 0, DoWork, reinterpret_cast<uintptr_t>(&w), 3, "work"),
          0);
      EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILD, reinterpret_cast<uintptr_t>(child), 0, nullptr),
                0);
      log.Add("guest " + std::to_string(call));
      EXPECT_EQ(TaskUnbind(gsv), 0);
      EXPECT_EQ(TaskSelf(gsv), nullptr);
      EXPECT_EQ(ThreadSelf(), nullptr);
    });
    app.join();
  }
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"child 0", "guest 0", "child 1", "guest 1",
                                                 "child 2", "guest 2"}));
  EXPECT_EQ(TaskSelf(gsv), root);  // the test's own thread is still the root
}

TEST_F(GuestTest, GuestsBoundAtOnceAreDistinct) {
  // A binds and, still bound, lets B make a whole call; then A ends its call.
  Task* a_task = nullptr;
  std::promise<void> a_bound, b_done;
  std::thread a([&] {
    {
      std::lock_guard<std::mutex> guard(api);
      ASSERT_EQ(TaskBind(gsv), 0);
      a_task = TaskSelf(gsv);
    }
    a_bound.set_value();
    b_done.get_future().wait();
    std::lock_guard<std::mutex> guard(api);
    EXPECT_EQ(TaskSelf(gsv), a_task);
    EXPECT_EQ(TaskUnbind(gsv), 0);
  });
  std::thread b([&] {
    a_bound.get_future().wait();
    {
      std::lock_guard<std::mutex> guard(api);
      EXPECT_EQ(TaskBind(gsv), 0);
      EXPECT_NE(TaskSelf(gsv), nullptr);
      EXPECT_NE(TaskSelf(gsv), a_task);
      EXPECT_EQ(TaskUnbind(gsv), 0);
    }
    b_done.set_value();
  });
  b.join();
  a.join();
}

TEST_F(GuestTest, UnbindInsideAnApplicationCallbackKeepsTheGuestBound) {
  Sema sema;
  ASSERT_EQ(SemaInit(gsv, &sema, SEMA_BINARY, 1), 0);
  gsv->api_sema = &sema;  // set by the public API, which does not exist yet
  gsv->session_flags |= 4;
  std::thread app([&] {
    ASSERT_EQ(SemaTake(gsv, &sema), 0);
    ASSERT_EQ(TaskBind(gsv), 0);
    Task* guest = TaskSelf(gsv);
    struct Inside {
      Gsv* gsv;
      Task* guest;
      int unbind = 1;
      Task* self_after = nullptr;
    } in{gsv, guest};
    auto callback = +[](uintptr_t a1, uintptr_t) -> int {
      Inside* i = reinterpret_cast<Inside*>(a1);
      i->unbind = TaskUnbind(i->gsv);
      i->self_after = TaskSelf(i->gsv);
      return 0;
    };
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(callback),
                  reinterpret_cast<uintptr_t>(&in), 0, 0, 0, 0, 0);
    EXPECT_EQ(in.unbind, 0);
    EXPECT_EQ(in.self_after, guest);
    EXPECT_EQ(TaskSelf(gsv), guest);
    EXPECT_TRUE(guest->flags & TASK_ACTIVE);
    EXPECT_EQ(TaskUnbind(gsv), 0);
    EXPECT_EQ(TaskSelf(gsv), nullptr);
    SemaGive(gsv, &sema);
  });
  app.join();
  gsv->session_flags &= static_cast<uint16_t>(~4);
  gsv->api_sema = nullptr;
  SemaDestroy(gsv, &sema);
}

TEST_F(GuestTest, GuestWaitingForIoIsCancelled) {
  std::thread app([&] {
    std::lock_guard<std::mutex> guard(api);
    ASSERT_EQ(TaskBind(gsv), 0);
    Task* guest = TaskSelf(gsv);
    // A preemptive helper cancels the guest once it waits.
    struct Canceller {
      Task* guest;
      Log* log;
    } c{guest, &log};
    auto cancel = [](Gsv* g, uintptr_t argument, Thread*) -> int {
      Canceller* cc = reinterpret_cast<Canceller*>(argument);
      // The guest waits for this task's end only after the helper has cancelled it: the helper
      // sleeps on its own thread until the guest is parked waiting for input/output.
      while (TaskGetInfo(g, cc->guest, 0) != 1) ThreadSleep(g, 1);
      cc->log->Add("cancelling");
      TaskCancel(g, cc->guest, 4);
      return 0;
    };
    Task* helper = nullptr;
    ASSERT_EQ(TaskCreate(gsv, &helper, TASK_SELF, 1, cancel, reinterpret_cast<uintptr_t>(&c), 3,
                         "helper"),
              0);
    int r = TaskWaitCond(gsv, TASK_WAIT_IO, 1, 0, nullptr);  // wait argument 1 marks it waiting
    log.Add("io:" + std::to_string(r));
    EXPECT_EQ(TaskGetInfo(gsv, TASK_SELF, 7), 1);
    // Cancelled, it still waits for its child before the wait reports it.
    EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), -2);
    EXPECT_EQ(TaskUnbind(gsv), 0);
  });
  app.join();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"cancelling", "io:-2"}));
}

TEST(TaskSessions, TwoSessionsOneAfterAnotherLeaveNoThreadBehind) {
  // A sanitizer's runtime may start a thread of its own with the process's first thread: the
  // baseline is taken after one.
  std::thread([] {}).join();
  int before = ThreadCount();
  for (int k = 0; k < 50; ++k) {  // the lowest count seen: threads that are still going away
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    before = std::min(before, ThreadCount());
  }
  for (int session = 0; session < 2; ++session) {
    zyn_test::Recorder recorder;
    UtlInitBlock init = ThreadedInit(&recorder);
    Gsv* gsv = nullptr;
    ASSERT_EQ(UTL_init(&gsv, nullptr, nullptr, 0, &init), 0);
    ASSERT_NE(gsv, nullptr);
    ASSERT_NE(gsv->task, nullptr) << "threads on: the task package runs";
    EXPECT_NE(TaskSelf(gsv), nullptr);
    Log log;
    // Work that has ended, work that still waits at tear-down (cooperative and preemptive), and
    // a guest of an application thread.
    Work done{&log, "done"}, io{&log, "io", TASK_WAIT_IO}, pio{&log, "pio", TASK_WAIT_IO};
    Task* t = nullptr;
    ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, DoWork, reinterpret_cast<uintptr_t>(&done), 3, "d"),
              0);
    ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, DoWork, reinterpret_cast<uintptr_t>(&io), 3, "i"),
              0);
    ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 1, DoWork, reinterpret_cast<uintptr_t>(&pio), 3, "p"),
              0);
    TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, 20, nullptr);
    std::thread app([&] {
      ASSERT_EQ(TaskBind(gsv), 0);
      EXPECT_NE(TaskSelf(gsv), nullptr);
      EXPECT_EQ(TaskUnbind(gsv), 0);
    });
    app.join();
    UTL_destroy(gsv, 1);
    EXPECT_TRUE(ThreadCountDropsTo(before)) << "session " << session;
    std::vector<std::string> e = log.Get();
    EXPECT_NE(std::find(e.begin(), e.end(), "done"), e.end());
    EXPECT_NE(std::find(e.begin(), e.end(), "io:-2"), e.end());  // cancelled by the tear-down
    EXPECT_NE(std::find(e.begin(), e.end(), "pio:-2"), e.end());
  }
}

TEST(TaskSessions, TwoSessionsAtOnceSurviveEachOthersEnd) {
  zyn_test::Recorder r1, r2;
  UtlInitBlock i1 = ThreadedInit(&r1), i2 = ThreadedInit(&r2);
  Gsv* g1 = nullptr;
  Gsv* g2 = nullptr;
  ASSERT_EQ(UTL_init(&g1, nullptr, nullptr, 0, &i1), 0);
  std::thread second([&] {
    ASSERT_EQ(UTL_init(&g2, nullptr, nullptr, 0, &i2), 0);
    EXPECT_EQ(TaskUnbind(g2), 0);  // as an API call ends: the root keeps no thread
  });
  second.join();
  UTL_destroy(g1, 1);
  // The second session's threads, records and keys still work.
  Log log;
  std::thread user([&] {
    ASSERT_EQ(TaskBind(g2), 0);
    Work w{&log, "after"};
    Task* t = nullptr;
    ASSERT_EQ(TaskCreate(g2, &t, TASK_SELF, 0, DoWork, reinterpret_cast<uintptr_t>(&w), 3, "w"), 0);
    EXPECT_EQ(TaskWaitCond(g2, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
    EXPECT_EQ(ThreadSleep(g2, 1), 0);
    EXPECT_EQ(TaskUnbind(g2), 0);
  });
  user.join();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"after"}));
  std::thread last([&] { UTL_destroy(g2, 1); });
  last.join();
}

// Without threads there is no task package: waits only call the yield callback, nothing reads
// as cancelled, and every other call does nothing.
TEST(TaskWithoutThreads, EveryCallBehavesAsWithoutAPackage) {
  zyn_test::Recorder recorder;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  Gsv* gsv = nullptr;
  ASSERT_EQ(UTL_init(&gsv, nullptr, nullptr, 0, &init), 0);
  EXPECT_EQ(gsv->task, nullptr);
  EXPECT_NE(gsv->task_env, nullptr);  // an environment of its own
  static int yields = 0;
  yields = 0;
  EXPECT_EQ(TaskSetYieldCBFnc(gsv, [](Gsv*) -> int { return ++yields; }), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_IO, 0, 0, nullptr), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, 10, nullptr), 0);
  EXPECT_EQ(yields, 2);
  EXPECT_EQ(TaskGetInfo(gsv, TASK_SELF, 7), 0);
  EXPECT_EQ(TaskGetInfo(gsv, TASK_ROOT, 3), 0);
  EXPECT_EQ(TaskGetInfo(nullptr, TASK_SELF, 7), 0);
  EXPECT_EQ(TaskSelf(gsv), nullptr);
  Task* t = reinterpret_cast<Task*>(1);
  EXPECT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, DoWork, 0, 3, "x"), -2);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(TaskSchedule(gsv, TASK_SELF, 3), -2);
  EXPECT_EQ(TaskCancel(gsv, TASK_SELF, 1), -2);
  EXPECT_EQ(TaskDestroy(gsv, TASK_SELF, 1), -2);
  EXPECT_EQ(TaskWaitBreak(gsv, TASK_SELF, 1), -2);
  EXPECT_EQ(TaskPreempt(gsv, 1), -2);
  EXPECT_EQ(TaskSetInfo(gsv, TASK_SELF, 7, 1), -2);
  EXPECT_EQ(TaskRunQueueIsEmpty(gsv), -1);
  EXPECT_EQ(TaskBind(gsv), 0);
  EXPECT_EQ(TaskUnbind(gsv), 0);
  EXPECT_EQ(TaskPkgTerm(gsv), 0);
  UTL_destroy(gsv, 1);
}

TEST(TaskWithoutThreads, AThreadWithoutATaskKnowsNothing) {
  zyn_test::Recorder recorder;
  UtlInitBlock init = ThreadedInit(&recorder);
  Gsv* gsv = nullptr;
  ASSERT_EQ(UTL_init(&gsv, nullptr, nullptr, 0, &init), 0);
  std::thread stranger([&] {
    EXPECT_EQ(TaskSelf(gsv), nullptr);
    EXPECT_EQ(TaskGetInfo(gsv, TASK_SELF, 7), 0);
    EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_IO, 0, 0, nullptr), 0);
    EXPECT_EQ(TaskSchedule(gsv, TASK_SELF, 3), -2);
    EXPECT_EQ(TaskPreempt(gsv, 1), -2);
  });
  stranger.join();
  UTL_destroy(gsv, 1);
}

}  // namespace
