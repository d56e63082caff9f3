// The block cache through the container layer's entry points, on real files: write-back only on
// sync, eviction under a small cache, gathered write-back, block lending, the bypasses, and the
// durability rules (a failed write-back is retried by the next sync; a crash loses only what was
// not synchronised).
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zyn/kct.h>
#include "support/faulty_syscalls.h"
#include "support/kct_file_test.h"
#include "support/kill_child.h"

namespace {

using zyn_test::KctFileTest;
using zyn_test::ScratchDir;

constexpr int kCached = KCT_DEV_KDEV | KCT_KIND_CACHED;

// Page writes (1024 bytes or more) are the ones a test fails.
zyn_test::FaultySyscalls::State& Faults() {
  zyn_test::FaultySyscalls::State& s = zyn_test::FaultySyscalls::state();
  s.fail_write_min = 1024;
  return s;
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('A' + (i * 7 + seed * 13 + i / 1024) % 26);
  return s;
}

class KcmTest : public KctFileTest {
 protected:
  uint32_t OpenCached(const std::string& path, int mode = 2) {
    uint32_t h = 0;
    EXPECT_EQ(KCT_open(gsv, kCached, &h, path.c_str(), mode, 0, nullptr), 0) << path;
    EXPECT_TRUE(h & KCT_HANDLE_CACHE);
    return h;
  }
};

class SmallCacheTest : public KcmTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.disk_cache = 32; }  // the smallest cache
};

TEST_F(KcmTest, ChangesReachTheFileOnlyAtSyncWithFlag4) {
  std::string path = dir / "f";
  uint32_t h = OpenCached(path);
  Write(h, 0, "0123456789");
  EXPECT_EQ(KCT_getsize(gsv, h), 10);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(KCT_sync(gsv, h, 1 | 2), 0);  // no write-through: still nothing on disk
  EXPECT_SAME(ScratchDir::Read(path), "");

  Write(h, 0, "0123456789");
  zyn_test::FaultySyscalls faults;
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_SAME(ScratchDir::Read(path), "0123456789");
  EXPECT_EQ(Faults().fsyncs, 1);  // the device is flushed once the pages are written
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KcmTest, CloseWithoutWriteThroughDropsChanges) {
  std::string path = dir.Write("f", "old contents");
  uint32_t h = OpenCached(path, 1);
  Write(h, 0, "new");
  EXPECT_SAME(Read(h, 0, 12), "new contents");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  EXPECT_SAME(ScratchDir::Read(path), "old contents");

  h = OpenCached(path, 1);
  Write(h, 0, "new");
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_SAME(ScratchDir::Read(path), "new contents");
}

TEST_F(KcmTest, ClosingOneOfTwoOpensKeepsTheOthersChanges) {
  std::string path = dir / "f";
  uint32_t a = OpenCached(path);
  uint32_t b = OpenCached(path, 1);
  ASSERT_EQ(a, b);
  EXPECT_EQ(KCT_opencnt(gsv, a), 2);
  Write(a, 0, "kept");
  EXPECT_EQ(KCT_close(gsv, b, 0), 0);
  EXPECT_SAME(Read(a, 0, 4), "kept");
  EXPECT_EQ(KCT_close(gsv, a, KCT_SYNC_WRITE), 0);
  EXPECT_SAME(ScratchDir::Read(path), "kept");
}

TEST_F(SmallCacheTest, HundredPagesThroughThirtyTwo) {
  std::string path = dir / "f";
  uint32_t h = OpenCached(path);
  const std::string data = Pattern(100 * 1024, 1);
  for (int32_t at = 0; at < 100 * 1024; at += 1024) Write(h, at, data.substr(at, 1024));
  EXPECT_EQ(KCT_getsize(gsv, h), 100 * 1024);
  // Eviction wrote most pages back; the last page of the appended file is still only cached.
  EXPECT_LT(std::filesystem::file_size(path), 100u * 1024);
  for (int32_t at = 0; at < 100 * 1024; at += 4000)
    EXPECT_SAME(Read(h, at, 4000), data.substr(at, 4000)) << at;
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_SAME(ScratchDir::Read(path), data);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(SmallCacheTest, TwoFilesShareTheCache) {
  uint32_t a = OpenCached(dir / "a");
  uint32_t b = OpenCached(dir / "b");
  const std::string da = Pattern(64 * 1024, 2), db = Pattern(64 * 1024, 3);
  for (int32_t at = 0; at < 64 * 1024; at += 512) {
    Write(a, at, da.substr(at, 512));
    Write(b, at, db.substr(at, 512));
  }
  EXPECT_SAME(Read(a, 0, 64 * 1024), da);
  EXPECT_SAME(Read(b, 0, 64 * 1024), db);
  EXPECT_EQ(KCT_close(gsv, a, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(KCT_close(gsv, b, KCT_SYNC_WRITE), 0);
  EXPECT_SAME(ScratchDir::Read(dir / "a"), da);
  EXPECT_SAME(ScratchDir::Read(dir / "b"), db);
}

TEST_F(KcmTest, ChangedPagesGoOutGatheredInOffsetOrder) {
  std::string path = dir / "f";
  uint32_t h = OpenCached(path);
  const std::string data = Pattern(64 * 1024, 4);
  // Written backwards, page by page: the write-back still gathers them into one transfer.
  for (int32_t at = 63 * 1024; at >= 0; at -= 1024) Write(h, at, data.substr(at, 1024));
  zyn_test::FaultySyscalls faults;
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), 0);
  // One gathered write of the 64 pages, after the one-byte extension that sizes the file first.
  EXPECT_LE(Faults().writes, 2);
  EXPECT_EQ(Faults().fsyncs, 1);
  EXPECT_SAME(ScratchDir::Read(path), data);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KcmTest, LentBlockStaysPinnedUntilEveryLenderGaveItBack) {
  std::string path = dir.Write("f", Pattern(3000, 5));
  uint32_t h = OpenCached(path, 1);
  void *b1 = nullptr, *b2 = nullptr;
  uintptr_t t1 = 0, t2 = 0;
  ASSERT_EQ(KCT_block_read(gsv, h, 1024, 0x200, &b1, &t1), 0);
  ASSERT_EQ(KCT_block_read(gsv, h, 1024, 0x100, &b2, &t2), 0);
  EXPECT_EQ(b1, b2);
  memcpy(b1, "LENT", 4);
  // Still lent to the second caller: asking for the release now is an internal error, reported,
  // and the page stays.
  recorder.Clear();
  EXPECT_LT(KCT_block_free(gsv, h, 1024, 4, 0x200 | 1, b1, t1), 0);
  EXPECT_FALSE(recorder.messages.empty());
  EXPECT_EQ(std::string(static_cast<char*>(b2), 4), "LENT");
  EXPECT_EQ(KCT_block_free(gsv, h, 1024, 0, 0x100, b2, t2), 0);
  EXPECT_SAME(Read(h, 1024, 4), "LENT");
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_SAME(ScratchDir::Read(path).substr(1024, 4), "LENT");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(SmallCacheTest, PinnedPageSurvivesEviction) {
  std::string path = dir / "f";
  uint32_t h = OpenCached(path);
  void* b = nullptr;
  uintptr_t t = 0;
  ASSERT_EQ(KCT_block_read(gsv, h, 0, 0x200, &b, &t), 0);
  memset(b, 'P', 1024);
  const std::string data = Pattern(80 * 1024, 6);
  Write(h, 1024, data);  // small writes of 10 KB, far more pages than the cache holds
  for (int32_t at = 1024; at < 81 * 1024; at += 1024) Write(h, at, data.substr(at - 1024, 10));
  EXPECT_EQ(std::string(static_cast<char*>(b), 4), "PPPP");
  EXPECT_EQ(KCT_block_free(gsv, h, 0, 1024, 0x200, b, t), 0);
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  std::string disk = ScratchDir::Read(path);
  ASSERT_EQ(disk.size(), 81u * 1024);
  EXPECT_EQ(disk.substr(0, 1024), std::string(1024, 'P'));
  EXPECT_EQ(disk.substr(1024, 10), data.substr(0, 10));
}

TEST_F(KcmTest, LargeWriteGoesAroundThePagesAndReadsBack) {
  std::string path = dir.Write("f", Pattern(4096, 7));
  uint32_t h = OpenCached(path, 1);
  Write(h, 1500, "cached before");  // a changed page inside the range of the large write
  const std::string data = Pattern(20000, 8);
  zyn_test::FaultySyscalls faults;
  Write(h, 100, data);
  // 924 bytes through the pages, 18 whole blocks straight to the file, 644 bytes through the
  // pages: the direct part is one write after the changed page went out.
  EXPECT_LE(Faults().writes, 3);
  EXPECT_SAME(Read(h, 100, 20000), data);
  EXPECT_EQ(KCT_getsize(gsv, h), 20100);
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  std::string disk = ScratchDir::Read(path);
  EXPECT_SAME(disk.substr(100), data);
  EXPECT_EQ(disk.substr(0, 100), Pattern(4096, 7).substr(0, 100));
}

TEST_F(KcmTest, ReadOnlyLargeReadBypassesThePages) {
  const std::string data = Pattern(9000, 9);
  std::string path = dir.Write("f", data);
  uint32_t h = OpenCached(path, 0);
  zyn_test::FaultySyscalls faults;
  EXPECT_SAME(Read(h, 10, 5000), data.substr(10, 5000));
  EXPECT_EQ(Faults().reads, 1);  // one read of the device, no page loaded
  EXPECT_SAME(Read(h, 10, 5000), data.substr(10, 5000));
  EXPECT_EQ(Faults().reads, 2);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KcmTest, BypassingReadNeverReturnsBytesOlderThanAChangedPage) {
  const std::string data = Pattern(9000, 10);
  std::string path = dir.Write("f", data);
  uint32_t h = OpenCached(path, 1);
  Write(h, 2048, "fresh");
  // The file's flags now say read-only, as a later open by name would find them.
  EXPECT_EQ(KCT_setflags(gsv, h, 65535, KCT_FLAG_READONLY, 1), 0);
  std::string got = Read(h, 0, 8000);
  EXPECT_EQ(got.substr(2048, 5), "fresh");
  EXPECT_EQ(got.substr(0, 2048), data.substr(0, 2048));
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KcmTest, ExtendRecordsTheSizeAndSyncFillsWithZeros) {
  std::string path = dir.Write("f", "0123456789");
  uint32_t h = OpenCached(path, 1);
  EXPECT_EQ(KCT_extend(gsv, h, 100, 0), 110);
  EXPECT_EQ(KCT_getsize(gsv, h), 110);
  EXPECT_EQ(std::filesystem::file_size(path), 10u);
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE | 0x800), 0);  // as the record database commits
  EXPECT_SAME(ScratchDir::Read(path), "0123456789" + std::string(100, '\0'));
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KcmTest, SeekAndCurrentPosition) {
  uint32_t h = OpenCached(dir / "f");
  Write(h, 0, "abcdef");
  EXPECT_EQ(KCT_seek(gsv, h, 2, 0), 2);
  EXPECT_SAME(Read(h, -1, 2), "cd");
  EXPECT_EQ(KCT_seek(gsv, h, -1, 2), 5);
  EXPECT_EQ(KCT_seek(gsv, h, 0, 7), -1);
  EXPECT_EQ(KCT_write(gsv, h, -1, 3, "XYZ"), 3);
  EXPECT_SAME(Read(h, 0, 8), "abcdeXYZ");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KcmTest, TruncatingSyncDropsThePages) {
  std::string path = dir.Write("f", "contents");
  uint32_t h = OpenCached(path, 1);
  Write(h, 0, "changed");
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_TRUNCATE), 0);
  EXPECT_EQ(KCT_getsize(gsv, h), 0);
  EXPECT_SAME(Read(h, 0, 8), "");
  Write(h, 0, "new");
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_SAME(ScratchDir::Read(path), "new");
}

TEST_F(KcmTest, ChangeToTruncatingAccessEmptiesTheCachedFile) {
  std::string path = dir.Write("f", "contents");
  uint32_t h = OpenCached(path, 0);
  EXPECT_EQ(Read(h, 0, 8), "contents");
  EXPECT_EQ(KCT_setflags(gsv, h, 2, 65535, 1), 0);
  EXPECT_EQ(KCT_getsize(gsv, h), 0);
  EXPECT_EQ(Read(h, 0, 8), "");
  Write(h, 0, "new");
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(ScratchDir::Read(path), "new");
}

// A write-back that fails keeps its pages changed; the next sync writes them.
struct FailCase {
  const char* what;
  int pages;
  int fail_writes;
  int fail_fsyncs;
};

class KcmFaultTest : public KcmTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(KcmFaultTest, FailedWriteBackIsRetriedBySync) {
  const FailCase& c = GetParam();
  std::string path = dir / "f";
  uint32_t h = OpenCached(path);
  const std::string data = Pattern(static_cast<size_t>(c.pages) * 1024, 11);
  Write(h, 0, data);
  {
    zyn_test::FaultySyscalls faults;
    Faults().fail_writes = c.fail_writes;
    Faults().fail_fsyncs = c.fail_fsyncs;
    recorder.Clear();
    EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), -2);
    EXPECT_TRUE(recorder.Has(KCM_E_SYNC));
    zyn_test::FaultySyscalls::state() = {};
    EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), 0);
    EXPECT_GE(Faults().writes, 1);  // the pages went out again
    EXPECT_EQ(Faults().fsyncs, 1);
  }
  EXPECT_SAME(ScratchDir::Read(path), data);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, KcmFaultTest,
                         ::testing::Values(FailCase{"OnePage", 1, 1, 0},
                                           FailCase{"GatheredPages", 5, 1, 0},
                                           FailCase{"DeviceFlush", 5, 0, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(KcmTest, CloseWithFailedWriteThroughReportsIt) {
  std::string path = dir / "f";
  uint32_t h = OpenCached(path);
  Write(h, 0, Pattern(2048, 14));
  zyn_test::FaultySyscalls faults;
  Faults().fail_writes = 100;
  recorder.Clear();
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), -2);
  EXPECT_TRUE(recorder.Has(KCM_E_SYNC));
}

// A child writes and synchronises, then keeps changing the file until it is killed: the file
// holds exactly the synchronised state.
TEST_F(KcmTest, CrashMidWriteLeavesTheLastSyncedState) {
  std::string path = dir / "f";
  const std::string synced = Pattern(16 * 1024, 12);
  ASSERT_NO_FATAL_FAILURE(zyn_test::KillWhenReady([&](int ready) {
    uint32_t h = 0;
    if (KCT_open(gsv, kCached, &h, path.c_str(), 2, 0, nullptr) != 0) _exit(2);
    if (KCT_write(gsv, h, 0, static_cast<int32_t>(synced.size()), synced.data()) !=
        static_cast<int32_t>(synced.size()))
      _exit(3);
    if (KCT_sync(gsv, h, KCT_SYNC_WRITE) != 0) _exit(4);
    const std::string later = Pattern(20 * 1024, 13);
    for (int round = 0;; ++round) {
      for (int32_t at = 0; at + 100 <= 20 * 1024; at += 100)
        KCT_write(gsv, h, at, 100, later.data() + at);
      if (round == 0 && write(ready, "x", 1) != 1) _exit(5);
    }
  }));
  EXPECT_SAME(ScratchDir::Read(path), synced);
  uint32_t h = OpenCached(path, 1);
  EXPECT_SAME(Read(h, 0, 20 * 1024), synced);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KcmTest, PageWritingTaskInterfaceDoesNothing) {
  EXPECT_EQ(TASK_push(gsv, 0), 0);
  EXPECT_EQ(TASK_cancel(gsv, 0), 0);
  EXPECT_EQ(KCM_dump(gsv), 0);
}

}  // namespace

namespace {

// Without debug bit 0 an internal error of the cache ends the process with its line.
class KcmInternalErrorTest : public zyn_test::SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.debug_flags = UTL_DEBUG_QUIET; }
};

TEST_F(KcmInternalErrorTest, UnregisteredCachedHandleEndsTheProcess) {
  // The line "Internal error: error -32631" goes to the output slot; the status is the level's.
  EXPECT_EXIT(
      KCT_getsize(gsv, KCT_HANDLE_CACHE | 0x100FFF0u),
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
}

}  // namespace
