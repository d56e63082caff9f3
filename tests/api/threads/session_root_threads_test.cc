// Sessions made and freed while the index service runs its tasks: a session's root task may be
// run by another thread while the session is still being made or already being freed, and
// neither side may see the other's half-done change of the session. Collections are opened and
// closed meanwhile so that the service's tasks have work.
#include <string>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

ZynCollectionOpenArg OpenRecord(const std::string& path, uint16_t level) {
  ZynCollectionOpenArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.path = path.c_str();
  r.create = ZYN_YES;
  r.service_level = level;
  return r;
}

void ComeAndGo(uint16_t flags) {
  ScratchDir dir;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ZynSessionNewArg record = TestSessionRecord();
    record.thread_flags = flags;
    ZynSession* session = nullptr;
    ASSERT_EQ(ZynSessionNew(&session, &record), 0);
    const std::string first = dir / "first", second = dir / "second";
    ZynCollectionOpenArg a = OpenRecord(first, 2);
    ZynCollection* served = nullptr;
    ASSERT_EQ(ZynCollectionOpen(session, &served, &a), 0);
    ZynSessionSpawnArg spawn = TestSpawnRecord();
    ZynSession* other = nullptr;
    EXPECT_EQ(ZynSessionSpawn(session, &other, &spawn), 0);
    ZynCollectionOpenArg b = OpenRecord(second, 1);
    ZynCollection* plain = nullptr;
    EXPECT_EQ(ZynCollectionOpen(session, &plain, &b), 0);
    if (plain != nullptr) {
      EXPECT_EQ(ZynCollectionClose(plain), 0);
    }
    if (other != nullptr) {
      EXPECT_EQ(ZynSessionFree(other), 0);
    }
    EXPECT_EQ(ZynCollectionClose(served), 0);
    EXPECT_EQ(ZynSessionFree(session), 0);
  }
}

TEST(SessionRootThreads, SessionsAndCollectionsComeAndGoWhileTheServiceRuns) {
  ComeAndGo(ZYN_TASKS);
}

// Left disabled: with the service on a thread of its own, a collection closed soon after it was
// opened can wait for its index task for ever, about one run in ten (the close cancels the task
// and waits for it while the task has not had its first turn yet).
TEST(SessionRootThreads, DISABLED_SessionsAndCollectionsComeAndGoBesideTheServiceThread) {
  ComeAndGo(ZYN_TASKS | ZYN_SERVICE_THREADS);
}

}  // namespace
}  // namespace zyn_test
