// The descriptor pool of "KDEV": descriptors closed and reopened behind the caller's back when
// the limit is small, files shared by name, and the sync operations, on real files.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zyn/kct.h>
#include "support/faulty_syscalls.h"
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::ScratchDir;
using zyn_test::SessionTest;

using zyn_test::FaultySyscalls;

// Descriptors counted and writes shortened to at most 3 bytes a call while it lives.
class Fds : public FaultySyscalls {
 public:
  Fds() { state().write_limit = 3; }
  // A full disk: every write fails with ENOSPC, or writes go through again.
  static void DiskFull(bool full) {
    state().write_errno = ENOSPC;
    state().writes_left = full ? 0 : -1;
  }
};

class KdevTest : public SessionTest {
 protected:
  uint32_t Open(const std::string& name, int mode) {
    uint32_t h = 0;
    EXPECT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &h, (dir / name).c_str(), mode, 0, nullptr), 0) << name;
    return h;
  }
  ScratchDir dir;
};

// A pool of five descriptors.
class KdevSmallPool : public KdevTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.max_files = 5; }
};

TEST_F(KdevSmallPool, ManyFilesInTurnKeepTheirDataAndPositions) {
  Fds fds;
  std::vector<uint32_t> h;
  for (int i = 0; i < 8; ++i) h.push_back(Open("f" + std::to_string(i), 2));
  // Rounds of appends at the current position (offset -1) and reads at -1, file after file:
  // every descriptor is closed and reopened many times behind our back.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 8; ++i) {
      std::string piece = std::to_string(round) + static_cast<char>('a' + i);
      ASSERT_EQ(KCT_write(gsv, h[i], -1, 2, piece.data()), 2);
    }
  }
  for (int i = 0; i < 8; ++i) {
    char buf[2];
    ASSERT_EQ(KCT_seek(gsv, h[i], 0, 0), 0);
    std::string got;
    for (int round = 0; round < 4; ++round) {
      for (int k = 0; k < 8; ++k) {  // the other files take the descriptors in between
        if (k != i) {
          ASSERT_EQ(KCT_read(gsv, h[k], 0, 1, buf + 1), 1);
        }
      }
      ASSERT_EQ(KCT_read(gsv, h[i], -1, 2, buf), 2);
      got.append(buf, 2);
    }
    const char c = static_cast<char>('a' + i);
    EXPECT_EQ(got, std::string("0") + c + "1" + c + "2" + c + "3" + c);
  }
  EXPECT_LE(Fds::state().most, 5);
  for (uint32_t x : h) EXPECT_EQ(KCT_close(gsv, x, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(Fds::state().live, 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(ScratchDir::Read(dir / ("f" + std::to_string(i))).size(), 8u);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(KdevSmallPool, TruncatedOnceAndKeptAcrossReopens) {
  dir.Write("t", "old contents");
  uint32_t t = Open("t", 2);
  EXPECT_EQ(KCT_getsize(gsv, t), 0);
  EXPECT_EQ(KCT_write(gsv, t, 0, 3, "new"), 3);
  std::vector<uint32_t> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(Open("o" + std::to_string(i), 2));
    EXPECT_EQ(KCT_write(gsv, others.back(), 0, 1, "x"), 1);  // forces the eviction of t
  }
  char buf[3];
  EXPECT_EQ(KCT_read(gsv, t, 0, 3, buf), 3);  // reopened: not emptied again
  EXPECT_EQ(std::string(buf, 3), "new");
  for (uint32_t x : others) KCT_close(gsv, x, 0);
  EXPECT_EQ(KCT_close(gsv, t, 0), 0);
  EXPECT_EQ(ScratchDir::Read(dir / "t"), "new");
}

TEST_F(KdevSmallPool, LastCloseOfAnEvictedChangedFileReachesTheDisk) {
  Fds fds;
  uint32_t a = Open("a", 2);
  EXPECT_EQ(KCT_write(gsv, a, 0, 4, "data"), 4);
  std::vector<uint32_t> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(Open("o" + std::to_string(i), 1));
  }
  EXPECT_EQ(KCT_release(gsv, a), 0);  // whatever eviction did: a's descriptor is closed now
  Fds::state().fsyncs = 0;
  EXPECT_EQ(KCT_close(gsv, a, KCT_SYNC_WRITE), 0);
  EXPECT_GE(Fds::state().fsyncs, 1);
  EXPECT_EQ(ScratchDir::Read(dir / "a"), "data");
  for (uint32_t x : others) KCT_close(gsv, x, 0);
}

TEST_F(KdevSmallPool, BorrowingLowersAndGivingBackRestoresTheLimit) {
  EXPECT_EQ(KDEV_borrow_fptr(gsv, 5), -2);  // not below the limit: refused, limit unchanged
  EXPECT_EQ(KDEV_borrow_fptr(gsv, 3), 0);   // limit 2
  EXPECT_EQ(KDEV_borrow_fptr(gsv, 2), -2);  // only 1 could be lent now
  EXPECT_EQ(KDEV_borrow_fptr(gsv, -3), 0);  // limit 5 again
  EXPECT_EQ(KDEV_borrow_fptr(gsv, 4), 0);
  EXPECT_EQ(KDEV_borrow_fptr(gsv, -4), 0);
  EXPECT_EQ(KDEV_reinitialize(gsv, 3), 1);  // fixed at start-up
  recorder.Clear();
  EXPECT_EQ(KDEV_shrink(gsv), -2);  // nothing open: at most 5
  ASSERT_TRUE(recorder.Has(MSG_B_FEW_FILES));
  EXPECT_EQ(recorder.Find(MSG_B_FEW_FILES)->cls, MCLASS_ERROR);
}

TEST_F(KdevTest, SameNameSharesTheSlot) {
  uint32_t a = Open("s", 2);
  uint32_t b = Open("s", 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(KCT_opencnt(gsv, a), 2);
  EXPECT_EQ(KCT_write(gsv, a, 0, 5, "share"), 5);
  EXPECT_EQ(KCT_close(gsv, a, 0), 0);  // first close: still usable
  char buf[5];
  EXPECT_EQ(KCT_read(gsv, b, 0, 5, buf), 5);
  EXPECT_EQ(KCT_opencnt(gsv, b), 1);
  EXPECT_EQ(KCT_close(gsv, b, 0), 0);  // second close frees it
  recorder.Clear();
  EXPECT_EQ(KCT_read(gsv, b, 0, 5, buf), -2);
}

TEST_F(KdevTest, SharedOpenWithWiderAccessGetsAWritableFile) {
  dir.Write("w", "abc");
  uint32_t r = Open("w", 0);  // read-only descriptor
  uint32_t w = Open("w", 1);  // shares the slot: must be able to write now
  ASSERT_EQ(r, w);
  EXPECT_EQ(KCT_write(gsv, w, 3, 3, "def"), 3);
  EXPECT_EQ(KCT_getsize(gsv, r), 6);
  // Another open that truncates empties the shared file for both.
  uint32_t t = Open("w", 2);
  EXPECT_EQ(t, r);
  EXPECT_EQ(KCT_getsize(gsv, r), 0);
  char buf[3];
  EXPECT_EQ(KCT_read(gsv, r, 0, 3, buf), 0);
  // An exclusive creation of an open file is refused clearly.
  uint32_t x = 0;
  EXPECT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &x, (dir / "w").c_str(), 1 | KCT_MODE_EXCL, 0, nullptr),
            -2);
  EXPECT_TRUE(recorder.Has(MSG_S_VERBATIM));
  EXPECT_EQ(KCT_opencnt(gsv, r), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KCT_close(gsv, r, 0), 0);
  EXPECT_EQ(ScratchDir::Read(dir / "w"), "");
}

TEST_F(KdevTest, ReadBeyondTheRecordedSizeReadsNothing) {
  uint32_t h = Open("f", 2);
  EXPECT_EQ(KCT_write(gsv, h, 0, 3, "abc"), 3);
  char buf[4];
  EXPECT_EQ(KCT_read(gsv, h, 10, 4, buf), 0);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KdevTest, SyncDeleteHonoursOtherOpens) {
  uint32_t a = Open("d", 2);
  EXPECT_EQ(KCT_write(gsv, a, 0, 3, "abc"), 3);
  Open("d", 1);
  EXPECT_EQ(KCT_sync(gsv, a, KCT_SYNC_DELETE), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "d"));  // two opens: it stays
  EXPECT_EQ(KCT_close(gsv, a, 0), 0);
  EXPECT_EQ(KCT_sync(gsv, a, KCT_SYNC_DELETE), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "d"));
  EXPECT_EQ(KCT_getsize(gsv, a), 0);
  EXPECT_EQ(KCT_close(gsv, a, 0), 0);
}

TEST_F(KdevTest, TruncateKeepsTheFile) {
  uint32_t h = Open("t", 2);
  EXPECT_EQ(KCT_write(gsv, h, 0, 5, "12345"), 5);
  struct stat before {
  }, after{};
  ASSERT_EQ(stat((dir / "t").c_str(), &before), 0);
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_TRUNCATE), 0);
  ASSERT_EQ(stat((dir / "t").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, cut in place
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(KCT_getsize(gsv, h), 0);
  EXPECT_EQ(KCT_write(gsv, h, -1, 2, "xy"), 2);  // the position went back to 0
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(ScratchDir::Read(dir / "t"), "xy");
}

TEST_F(KdevTest, RefreshRereadsTheSize) {
  uint32_t h = Open("r", 2);
  EXPECT_EQ(KCT_write(gsv, h, 0, 2, "ab"), 2);
  dir.Write("r", "grown by someone else");
  EXPECT_EQ(KCT_getsize(gsv, h), 2);
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_REFRESH), 0);
  EXPECT_EQ(KCT_getsize(gsv, h), 21);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KdevTest, SetflagsSwitchesTheAccess) {
  dir.Write("s", "abc");
  uint32_t h = Open("s", 0);
  EXPECT_LT(KCT_write(gsv, h, 0, 1, "x"), 0);  // a read-only descriptor
  recorder.Clear();
  EXPECT_EQ(KCT_setflags(gsv, h, 1, 65535, 0), 0);
  EXPECT_EQ(KCT_write(gsv, h, 0, 1, "x"), 1);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  EXPECT_EQ(ScratchDir::Read(dir / "s"), "xbc");
}

TEST_F(KdevTest, ShortWritesCompleteAndAFullDiskIsReported) {
  uint32_t h = Open("f", 2);
  Fds fds;
  const std::string text = "written three bytes at a time";
  EXPECT_EQ(KCT_write(gsv, h, 0, static_cast<int32_t>(text.size()), text.data()),
            static_cast<int32_t>(text.size()));
  Fds::DiskFull(true);
  recorder.Clear();
  EXPECT_LT(KCT_write(gsv, h, -1, 4, "more"), 0);
  EXPECT_TRUE(recorder.Has(KCT_E_WRITE));
  Fds::DiskFull(false);
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(ScratchDir::Read(dir / "f"), text);
}

TEST_F(KdevTest, TooManyOpenFilesShrinksThePoolAndRetries) {
  std::vector<uint32_t> h;
  for (int i = 0; i < 8; ++i) {
    h.push_back(Open("f" + std::to_string(i), 2));
    ASSERT_EQ(KCT_write(gsv, h.back(), 0, 1, "x"), 1);
  }
  FaultySyscalls faults;  // opens refused as "too many open files"
  FaultySyscalls::state().refuse_opens = 1;
  uint32_t extra = Open("extra", 2);  // refused once: the pool closes one of its own and retries
  EXPECT_EQ(FaultySyscalls::state().refuse_opens, 0);
  EXPECT_EQ(KCT_write(gsv, extra, 0, 2, "ok"), 2);
  char c;
  for (uint32_t x : h) EXPECT_EQ(KCT_read(gsv, x, 0, 1, &c), 1);  // all still usable
  EXPECT_EQ(KCT_close(gsv, extra, 0), 0);
  for (uint32_t x : h) EXPECT_EQ(KCT_close(gsv, x, 0), 0);
  // With five or fewer open there is nothing to give back: the open fails clearly.
  FaultySyscalls::state().refuse_opens = 5;
  uint32_t none = 0;
  EXPECT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &none, (dir / "none").c_str(), 2, 0, nullptr), -2);
  EXPECT_TRUE(recorder.Has(MSG_B_FEW_FILES));
  EXPECT_TRUE(recorder.Has(KCT_E_OPEN));
}

TEST_F(KdevTest, NameguessNamesPlainFiles) {
  uint32_t h = Open("n", 2);
  EXPECT_EQ(std::string(KCT_nameguess(gsv, h)), dir / "n");
  EXPECT_EQ(std::string(KCT_nameguess(gsv, 0x2000007u)), "0x2000007");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

}  // namespace
