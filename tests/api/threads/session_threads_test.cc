// Sessions on threads: each thread with sessions of its own, and threads sharing one session
// behind the API semaphore.
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "support/api_session.h"

namespace zyn_test {
namespace {

// Runs session calls from several threads at once and checks their statuses after the threads are
// joined. Worker threads add to an atomic failure count instead of asserting, and the main thread
// expects zero after the joins. The last test instead uses a message handler to hold one call open
// while another thread calls on a session the handler frees.
constexpr int kThreads = 4;

// Counts each failed call and goes on, so one bad round doesn't hide later ones. The stored
// user_data is not compared with what is read back, since threads sharing a session overwrite each
// other's value.
void Work(ZynSession* s, int rounds, std::atomic<int>& failures) {
  for (int i = 0; i < rounds; ++i) {
    ZynSessionSetInfoArg set{};
    set.size = sizeof set;
    set.version = ZYN_VERSION;
    set.user_data = static_cast<uintptr_t>(i + 1);
    if (ZynSessionSetInfo(s, &set) != 0) ++failures;
    ZynSessionInfoArg ask{};
    ask.size = sizeof ask;
    ask.version = ZYN_VERSION;
    ask.collections = ZYN_YES;
    ZynSessionInfo* block = nullptr;
    if (ZynSessionGetInfo(s, &ask, &block) != 0 || block == nullptr) {
      ++failures;
      // Without a block there is nothing to hand to ZynSessionGetInfoFree, so the round ends here.
      continue;
    }
    if (ZynSessionGetInfoFree(block) != 0) ++failures;
  }
}

TEST(SessionThreads, EachThreadItsOwnSessions) {
  for (uint16_t flags : {uint16_t{0}, uint16_t{ZYN_TASKS}}) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The lambda captures the loop's locals by reference, which holds because the joins come
      // before the iteration ends.
      threads.emplace_back([&] {
        ZynSessionNewArg r = TestSessionRecord();
        r.thread_flags = flags;
        ZynSession* s = nullptr;
        if (ZynSessionNew(&s, &r) != 0) {
          ++failures;
          return;
        }
        ZynSessionSpawnArg spawn = TestSpawnRecord();
        ZynSession* other = nullptr;
        if (ZynSessionSpawn(s, &other, &spawn) != 0) ++failures;
        Work(s, 20, failures);
        // A failed spawn leaves other null; it was already counted, so the free is skipped.
        if (other != nullptr && ZynSessionFree(other) != 0) ++failures;
        if (ZynSessionFree(s) != 0) ++failures;
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << "thread flags " << flags;
  }
}

TEST(SessionThreads, ThreadsShareASessionBehindTheSemaphore) {
  for (uint16_t flags : {uint16_t{ZYN_THREADS | ZYN_API_SEMA}, uint16_t{ZYN_TASKS}}) {
    ZynSessionNewArg r = TestSessionRecord();
    r.thread_flags = flags;
    ZynSession* s = nullptr;
    // Asserted before any thread starts: returning with unjoined threads in the vector would
    // terminate the program.
    ASSERT_EQ(ZynSessionNew(&s, &r), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&] { Work(s, 50, failures); });
    // The session must outlive its users, so it is freed only after 4 threads of 50 rounds each,
    // 200 in all, have finished.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << "thread flags " << flags;
    EXPECT_EQ(ZynSessionFree(s), 0);
  }
}

}  // namespace
}  // namespace zyn_test

namespace zyn_test {
namespace {

// A call that waits at the gate while the call holding it frees the session it names: once in,
// it finds the handle gone (-11) instead of working on freed memory.
struct FreedWhileWaiting {
  ZynSession* victim = nullptr;
  std::atomic<bool> go{false};
  // Starts at 1, a value the test does not expect, so a status that was never stored fails the
  // check.
  std::atomic<int> waiter_status{1};
  bool done = false;
  static int Handler(void* argument, const ZynMessageRecord* record) {
    auto* f = static_cast<FreedWhileWaiting*>(argument);
    if (f->done || record->text == nullptr || strstr(record->text, "cannot be opened") == nullptr)
      return 0;
    // Set before the free, so later messages return at once and the victim is freed only once.
    f->done = true;
    f->go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the waiter reaches the gate
    ZynSessionFree(f->victim);  // from the handler: it goes when this call ends
    return 0;
  }
};

TEST(SessionThreads, AHandleFreedWhileItsCallWaitsAtTheGate) {
  FreedWhileWaiting f;
  ZynSessionNewArg r = TestSessionRecord();
  r.thread_flags = ZYN_THREADS | ZYN_API_SEMA;
  r.msg_handler = FreedWhileWaiting::Handler;
  r.msg_arg = &f;
  ZynSession* s = nullptr;
  ASSERT_EQ(ZynSessionNew(&s, &r), 0);
  ZynSessionSpawnArg spawn = TestSpawnRecord();
  // The victim is filled in before the waiter thread exists, so the waiter reads a settled
  // pointer.
  ASSERT_EQ(ZynSessionSpawn(s, &f.victim, &spawn), 0);
  std::thread waiter([&] {
    while (!f.go) std::this_thread::yield();
    ZynSessionSetInfoArg set{};
    set.size = sizeof set;
    set.version = ZYN_VERSION;
    f.waiter_status = ZynSessionSetInfo(f.victim, &set);
  });
  ZynSessionSetInfoArg failing{};
  failing.size = sizeof failing;
  failing.version = ZYN_VERSION;
  failing.log_file = "/no/such/folder/zyn.log";
  EXPECT_EQ(ZynSessionSetInfo(s, &failing), ZYN_E_FAILED);
  waiter.join();
  EXPECT_EQ(f.waiter_status.load(), ZYN_E_HANDLE);
  // Only s is left to free; the handler already freed the spawned session.
  EXPECT_EQ(ZynSessionFree(s), 0);
}

}  // namespace
}  // namespace zyn_test
