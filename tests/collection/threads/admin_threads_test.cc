// The collection write lock between two cores of one process (each with its own session-global
// state) on two threads: the holder's work is done and its lock released before the other core
// gets the lock (open-file-description locks exclude two descriptors of one process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "collection/collection_fixture.h"

namespace zyn_test {
namespace {

class AdminThreadsTest : public CollectionTest {};

TEST_F(AdminThreadsTest, TheWriteLockExcludesAnotherCore) {
  ZynCollection* c = Make();
  ASSERT_NE(c, nullptr);
  const std::string mark = dir / "coll/mark";
  ZynSessionNewArg r = TestSessionRecord();
  ZynSession* other = nullptr;
  ASSERT_EQ(ZynSessionNew(&other, &r), 0);
  ZynCollectionOpenArg o = Record(dir / "coll", false);
  ZynCollection* theirs = nullptr;
  ASSERT_EQ(ZynCollectionOpen(other, &theirs, &o), 0);
  ASSERT_NE(theirs, c);
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(mark);
    std::atomic<int> stage{0};
    std::atomic<bool> marked_before{false};
    std::thread second([&] {
      while (stage.load() == 0) std::this_thread::yield();
      const int rc = zynCollWriteLock(nullptr, theirs);
      marked_before = std::filesystem::exists(mark);
      if (rc == 0) zynCollWriteUnlock(nullptr, theirs);
      stage = rc == 0 ? 2 : 3;
    });
    ASSERT_EQ(zynCollWriteLock(nullptr, c), 0) << Messages();
    stage = 1;
    usleep(200000);
    dir.Write("coll/mark", "held");
    EXPECT_EQ(zynCollWriteUnlock(nullptr, c), 0);
    second.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_TRUE(marked_before.load());
  }
  EXPECT_EQ(ZynCollectionClose(theirs), 0);
  EXPECT_EQ(ZynSessionFree(other), 0);
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

}  // namespace
}  // namespace zyn_test
