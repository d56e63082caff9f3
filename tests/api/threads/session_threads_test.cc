// Sessions on threads: each thread with sessions of its own, and threads sharing one session
// behind the API semaphore.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "support/api_session.h"

namespace zyn_test {
namespace {

constexpr int kThreads = 4;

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
    ASSERT_EQ(ZynSessionNew(&s, &r), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&] { Work(s, 50, failures); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << "thread flags " << flags;
    EXPECT_EQ(ZynSessionFree(s), 0);
  }
}

}  // namespace
}  // namespace zyn_test
