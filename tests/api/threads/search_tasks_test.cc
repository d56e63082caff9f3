// Background searches of a session with tasks: the retrieval runs as a task that ZynService
// drives; a search stopped through ZynSearchSetInfo or freed while its task is between passes
// leaves nothing behind.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/search_fixture.h"
#include "support/api_submit.h"

namespace {

using zyn_test::Events;
using zyn_test::NewRecord;

class SearchTaskTest : public zyn_test::SearchTest {
 protected:
  void Configure(ZynSessionNewArg& record) override {
    SearchTest::Configure(record);
    record.thread_flags = ZYN_TASKS;
  }
  // Calls ZynService until the search reports its end (a bounded number of times).
  bool RunUntilFinished(const Events& log) {
    for (int i = 0; i < 200 && log.Count(ZYN_SEARCH_EVENT_FINISHED) == 0; ++i)
      if (ZynService(session) < 0) return false;
    return log.Count(ZYN_SEARCH_EVENT_FINISHED) > 0;
  }
};

TEST_F(SearchTaskTest, BackgroundTaskListsItsDocuments) {
  Events log;
  ZynSearchNewArg r = NewRecord("alpha");
  r.background = ZYN_YES;
  r.callback = Events::Record;
  r.callback_arg = &log;
  ZynSearch* s = New(r);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(RunUntilFinished(log)) << Messages();
  EXPECT_EQ(log.Count(ZYN_SEARCH_EVENT_FINISHED), 1);
  EXPECT_EQ(Sorted(Ranked(s)), Of({0, 2, 4}));
  ZynSearchInfo* b = Info(s);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->progress, 1000);
  EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
}

// Stops: a stop request before the task ran, a free before it ran, a callback that asks to stop.
TEST_F(SearchTaskTest, StopsAndFrees) {
  struct Case {
    const char* name;
    int how;  // 0 stop through set-info, 1 free, 2 the callback answers non-zero
  };
  for (const Case& c : {Case{"set-info stop", 0}, Case{"free", 1}, Case{"callback stop", 2}}) {
    SCOPED_TRACE(c.name);
    Events log;
    log.stop_after = c.how == 2 ? 1 : 0;
    ZynSearchNewArg r = NewRecord("alpha");
    r.background = ZYN_YES;
    r.callback = Events::Record;
    r.callback_arg = &log;
    ZynSearch* s = nullptr;
    ASSERT_EQ(ZynSearchNew(session, &s, &r), 0) << Messages();
    if (c.how == 0) {
      ZynSearchSetInfoArg a{};
      a.size = sizeof a;
      a.version = ZYN_VERSION;
      a.stop = ZYN_YES;
      EXPECT_EQ(ZynSearchSetInfo(s, &a), 0);
    }
    if (c.how == 1) {
      EXPECT_EQ(ZynSearchFree(s), 0);
      s = nullptr;
    }
    for (int i = 0; i < 50; ++i) ASSERT_GE(ZynService(session), 0);
    if (c.how == 1) {
      EXPECT_TRUE(log.events.empty()) << "a freed search hears nothing";
    } else {
      EXPECT_LE(log.Count(ZYN_SEARCH_EVENT_FINISHED), 1);
      EXPECT_EQ(ZynSearchFree(s), 0);
    }
  }
}

// Searches left open go with the session.
TEST_F(SearchTaskTest, SessionFreesItsRunningSearches) {
  ZynSearchNewArg r = NewRecord("alpha");
  r.background = ZYN_YES;
  ZynSearch* s = nullptr;
  ASSERT_EQ(ZynSearchNew(session, &s, &r), 0) << Messages();
  ASSERT_EQ(ZynSearchNew(session, &s, &r), 0) << Messages();
  EXPECT_GE(ZynService(session), 0);
}

}  // namespace

// A live search lists what it finds and then waits; a document added to the collection while it
// waits is found once its partition is opened.
TEST_F(SearchTaskTest, LiveSearchFindsADocumentAddedWhileItWaits) {
  Events log;
  ZynSearchNewArg r = NewRecord("alpha");
  r.background = ZYN_YES;
  r.live = ZYN_YES;
  r.callback = Events::Record;
  r.callback_arg = &log;
  ZynSearch* s = New(r);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 200 && Listed(s) < 3; ++i) ASSERT_GE(ZynService(session), 0);
  ASSERT_EQ(Sorted(Ranked(s)), Of({0, 2, 4})) << Messages();
  const std::string path = dir.Write("late.txt", "alpha alpha late words");
  ASSERT_EQ(zyn_test::SubmitKeys(coll, ZYN_SUBMIT_ADD, {path}, true), 0) << Messages();
  uint32_t late = 0;
  ASSERT_EQ(ZynMapKey(gsv, coll, path.c_str(), &late), 0) << Messages();
  // The immediate work opened the new part in this process; the search runs again (waits at
  // most ten seconds).
  for (int i = 0; i < 1000 && Listed(s) < 4; ++i) {
    ASSERT_GE(ZynService(session), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  zyn_test::Ids want = Of({0, 2, 4});
  want.push_back(late);
  EXPECT_EQ(Sorted(Ranked(s)), Sorted(want)) << Messages();
  Free(s);
}
