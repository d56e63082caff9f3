// Application callbacks: argument lists by kind, the 16-bit result, the public API's semaphore
// given up around the call, and the environment words kept across it.
#include <zyn/callback.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <zyn/task.h>
#include "runtime/gsv.h"
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

std::vector<uintptr_t> g_args;

int Two(uintptr_t a, uintptr_t b) {
  g_args = {a, b};
  return 0x12345;
}
int TwoShort(uintptr_t a, uintptr_t b, int c) {
  g_args = {a, b, static_cast<uintptr_t>(c)};
  return 0x18001;
}
int Three(uintptr_t a, uintptr_t b, uintptr_t c) {
  g_args = {a, b, c};
  return -5;
}
int ThreeShort(uintptr_t a, uintptr_t b, uintptr_t c, int d) {
  g_args = {a, b, c, static_cast<uintptr_t>(d)};
  return 7;
}
int Four(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  g_args = {a, b, c, d};
  return 9;
}

template <typename F>
MakeCallBackFn Fn(F* f) {
  return reinterpret_cast<MakeCallBackFn>(f);
}

struct KindCase {
  int kind;
  MakeCallBackFn fn;
  int result;
  std::vector<uintptr_t> args;
};

class CallbackTest : public SessionTest {};

TEST_F(CallbackTest, KindChoosesTheArgumentList) {
  const uintptr_t big = static_cast<uintptr_t>(0x123456789abcull);  // a pointer-sized word
  const KindCase cases[] = {
      {8, Fn(Two), 0x2345, {big, 2}},    {10, Fn(TwoShort), -32767, {big, 2, 5}},
      {12, Fn(Three), -5, {big, 2, 3}},  {14, Fn(ThreeShort), 7, {big, 2, 3, 5}},
      {16, Fn(Four), 9, {big, 2, 3, 4}},
  };
  for (Gsv* g : {gsv, static_cast<Gsv*>(nullptr)}) {
    for (const KindCase& c : cases) {
      g_args.clear();
      EXPECT_EQ(MakeCallBackX(g, c.kind, c.fn, big, 2, 3, 4, 5, 0x40), c.result) << c.kind;
      EXPECT_EQ(g_args, c.args) << c.kind;
    }
  }
  // The fifth argument is a 16-bit value.
  EXPECT_EQ(MakeCallBackX(gsv, 10, Fn(TwoShort), 1, 2, 3, 4, 0x10005, 0), -32767);
  EXPECT_EQ(g_args[2], 5u);
  // Other kinds call nothing.
  for (int kind : {0, 9, 11, 18, -8}) {
    g_args.clear();
    EXPECT_EQ(MakeCallBackX(gsv, kind, Fn(Two), 1, 2, 3, 4, 5, 0), 0);
    EXPECT_TRUE(g_args.empty()) << kind;
  }
  EXPECT_EQ(MakeCallBackX(gsv, 8, nullptr, 1, 2, 3, 4, 5, 0), 0);
}

// Environment words of a session without threads.
int ScribbleEnvironment(uintptr_t gsv_word, uintptr_t) {
  Gsv* g = reinterpret_cast<Gsv*>(gsv_word);
  for (int i = 0; i < 12; ++i) g->task_env[i] = 0xdead;
  return 0;
}

TEST_F(CallbackTest, EnvironmentWordsSurviveTheCallback) {
  ASSERT_NE(gsv->task_env, nullptr);
  for (int i = 0; i < 12; ++i) gsv->task_env[i] = static_cast<uintptr_t>(i + 1);
  EXPECT_EQ(MakeCallBackX(gsv, 8, Fn(ScribbleEnvironment), reinterpret_cast<uintptr_t>(gsv), 0, 0,
                          0, 0, 0),
            0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(gsv->task_env[i], static_cast<uintptr_t>(i + 1)) << i;
}

// A session whose public API semaphore is in use, held by the caller as an API call holds it.
class CallbackSemaTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1 | 4; }
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(SemaInit(gsv, &api, SEMA_BINARY, 1), 0);
    gsv->api_sema = &api;               // made by the public API
    gsv->session_flags |= 4;            // the public API's semaphore is in use
    ASSERT_EQ(SemaTake(gsv, &api), 0);  // the caller's API call holds it
  }
  void TearDown() override {
    gsv->api_sema = nullptr;
    SemaDestroy(gsv, &api);
    SessionTest::TearDown();
  }
  Sema api{};
};

// Tries the API semaphore from another thread; gives it back when it got it.
int TryFromOtherThread(uintptr_t gsv_word, uintptr_t sema_word) {
  Gsv* g = reinterpret_cast<Gsv*>(gsv_word);
  Sema* s = reinterpret_cast<Sema*>(sema_word);
  int r = 1;
  std::thread t([&] {
    r = SemaTryTake(g, s);
    if (r == 0) SemaGive(g, s);
  });
  t.join();
  return r;
}

TEST_F(CallbackSemaTest, SemaphoreIsGivenUpUnlessKept) {
  const uintptr_t g = reinterpret_cast<uintptr_t>(gsv);
  const uintptr_t s = reinterpret_cast<uintptr_t>(&api);
  EXPECT_EQ(MakeCallBackX(gsv, 8, Fn(TryFromOtherThread), g, s, 0, 0, 0, 0), 0);
  EXPECT_EQ(TryFromOtherThread(g, s), -2);  // taken back before MakeCallBackX returned
  EXPECT_EQ(MakeCallBackX(gsv, 8, Fn(TryFromOtherThread), g, s, 0, 0, 0, CALLBACK_KEEP_API_SEMA),
            -2);
  EXPECT_EQ(SemaCount(gsv, &api), 0);
  EXPECT_EQ(SemaGive(gsv, &api), 0);
}

TEST_F(CallbackSemaTest, MissingSemaphoreMeansAPlainCall) {
  gsv->api_sema = nullptr;
  g_args.clear();
  EXPECT_EQ(MakeCallBackX(gsv, 8, Fn(Two), 1, 2, 0, 0, 0, 0), 0x2345);
  EXPECT_EQ(g_args, (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(SemaCount(gsv, &api), 0);  // untouched: still held
  EXPECT_EQ(SemaGive(gsv, &api), 0);
}

struct TaskSeen {
  Gsv* gsv;
  uint16_t flags;
  int unbind;
};

// Runs inside the callback of a bound task: notes its flags, scribbles on its environment and
// tries to unbind it, as an API call made from the callback would at its end.
int InsideTaskCallback(uintptr_t seen_word, uintptr_t) {
  auto* seen = reinterpret_cast<TaskSeen*>(seen_word);
  Task* task = TaskSelf(seen->gsv);
  seen->flags = task->flags;
  for (auto& word : task->env) word = 0xdead;
  seen->unbind = TaskUnbind(seen->gsv);
  return 0;
}

TEST_F(CallbackSemaTest, BoundTaskKeepsItsBindingAndEnvironment) {
  ASSERT_EQ(TaskBind(gsv), 0);
  Task* task = TaskSelf(gsv);
  ASSERT_NE(task, nullptr);
  for (int i = 0; i < 12; ++i) task->env[i] = static_cast<uintptr_t>(i + 1);
  TaskSeen seen{gsv, 0, 1};
  EXPECT_EQ(MakeCallBackX(gsv, 8, Fn(InsideTaskCallback), reinterpret_cast<uintptr_t>(&seen), 0, 0,
                          0, 0, 0),
            0);
  // Inside: marked as in a callback and not active, so the unbind kept the binding.
  EXPECT_EQ(seen.flags & (TASK_IN_CALLBACK | TASK_ACTIVE), TASK_IN_CALLBACK);
  EXPECT_EQ(seen.unbind, 0);
  // After: the same task, active again, out of the callback, with its words back.
  EXPECT_EQ(TaskSelf(gsv), task);
  EXPECT_EQ(task->flags & (TASK_IN_CALLBACK | TASK_ACTIVE), TASK_ACTIVE);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(task->env[i], static_cast<uintptr_t>(i + 1)) << i;
  if ((task->flags & TASK_PREEMPTIVE) == 0) {
    EXPECT_EQ(gsv->task_env, task->env);
  }
  EXPECT_EQ(TaskUnbind(gsv), 0);
  EXPECT_EQ(SemaGive(gsv, &api), 0);
}

}  // namespace
