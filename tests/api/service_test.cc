// The service in its three arrangements: without tasks (ZynService runs the index work), with
// tasks (ZynService runs the ready tasks and tells the application when to call again), and with
// service threads (a task of its own; ZynService refuses).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <zyn/zyn.h>
#include "support/api_session.h"

namespace {

using zyn_test::TestSessionRecord;

// What the application's service callback received.
struct Wakes {
  std::vector<uint32_t> delays;
  std::vector<int> nested;  // ZynService's answer when called from inside the callback
  ZynSession* session = nullptr;
  bool call_nested = false;
  static void Callback(void* argument, const ZynWakeRecord* record) {
    auto* w = static_cast<Wakes*>(argument);
    EXPECT_EQ(record->size, sizeof(ZynWakeRecord));
    EXPECT_EQ(record->version, ZYN_VERSION);
    EXPECT_EQ(record->session, w->session);
    w->delays.push_back(record->delay);
    if (w->call_nested) w->nested.push_back(ZynService(w->session));
  }
};

ZynSession* Start(uint16_t thread_flags, Wakes* wakes, ZynSessionEventFn events = nullptr,
                  void* events_arg = nullptr, uint16_t mask = 0) {
  ZynSessionNewArg r = TestSessionRecord();
  r.thread_flags = thread_flags;
  if (wakes != nullptr) {
    r.service = reinterpret_cast<ZynApiFn>(Wakes::Callback);
    r.service_arg = wakes;
  }
  if (events != nullptr) {
    r.event_callback = events;
    r.event_arg = events_arg;
    r.event_mask = mask;
  }
  ZynSession* s = nullptr;
  EXPECT_EQ(ZynSessionNew(&s, &r), 0);
  if (wakes != nullptr) wakes->session = s;
  return s;
}

TEST(Service, WithoutTasksIdleIndexWorkAsksAgainIn30Seconds) {
  Wakes wakes;
  ZynSession* s = Start(0, &wakes);
  ASSERT_NE(s, nullptr);
  wakes.delays.clear();
  EXPECT_EQ(ZynService(s), 1);
  EXPECT_EQ(wakes.delays, std::vector<uint32_t>{30000});
  // Called again from inside the service callback: nested, nothing done.
  wakes.call_nested = true;
  EXPECT_EQ(ZynService(s), 1);
  EXPECT_EQ(wakes.nested, std::vector<int>{1});
  EXPECT_EQ(ZynService(nullptr), ZYN_E_HANDLE);
  EXPECT_EQ(ZynSessionFree(s), 0);
}

// A task of the scheduler that sleeps for its argument's milliseconds, then ends.
int Sleeper(Gsv* gsv, uintptr_t milliseconds, Thread*) {
  TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, static_cast<int>(milliseconds), nullptr);
  return 0;
}

TEST(Service, WithTasksTheNextDueTaskDecides) {
  struct Case {
    int due;
    int result;
    bool wake;
  } cases[] = {{400, 0, false}, {600, 1, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.due);
    Wakes wakes;
    ZynSession* s = Start(ZYN_TASKS, &wakes);
    ASSERT_NE(s, nullptr);
    Gsv* gsv = ZynSessionGetGsv(s);
    // Let the service's own tasks settle, then a task due in k.due ms.
    for (int i = 0; i < 3; ++i) ZynService(s);
    wakes.delays.clear();
    Task* t = nullptr;
    ASSERT_EQ(
        TaskCreate(gsv, &t, TASK_ROOT, 0, Sleeper, static_cast<uintptr_t>(k.due), 3, "Sleeper"), 0);
    EXPECT_EQ(ZynService(s), 0);  // it was ready: it runs until it sleeps
    EXPECT_EQ(ZynService(s), k.result);
    if (k.wake) {
      ASSERT_EQ(wakes.delays.size(), 1u);
      EXPECT_GT(wakes.delays[0], 500u);
      EXPECT_LE(wakes.delays[0], static_cast<uint32_t>(k.due));
    } else {
      EXPECT_TRUE(wakes.delays.empty());
    }
    // The sleeper ends when the service runs it once it is due.
    for (int i = 0; i < 100 && ZynService(s) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(k.due));
    for (int i = 0; i < 5; ++i) ZynService(s);
    EXPECT_EQ(ZynSessionFree(s), 0);
  }
}

std::atomic<int> g_idle{0};
std::atomic<int> g_busy{0};
int CountEvents(void*, const ZynSessionEvent* event) {
  if (event->event == ZYN_EVENT_SERVICE_IDLE) ++g_idle;
  if (event->event == ZYN_EVENT_SERVICE_BUSY) ++g_busy;
  return 0;
}

TEST(Service, ServiceThreadsRunOnTheirOwn) {
  g_idle = 0;
  g_busy = 0;
  ZynSession* s = Start(ZYN_TASKS | ZYN_SERVICE_THREADS, nullptr, CountEvents, nullptr,
                        ZYN_EVENT_SERVICE_IDLE | ZYN_EVENT_SERVICE_BUSY);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZynService(s), ZYN_E_SERVICE_BUSY);
  // The self task makes a pass of its own and finds nothing to do.
  for (int i = 0; i < 300 && g_idle.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(g_busy.load(), 1);
  EXPECT_GE(g_idle.load(), 1);
  // Stopping does not wait for a sleeping self task.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZynSessionFree(s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
