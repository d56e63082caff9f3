// The container layer through its exported entry points, on both plain-file devices ("KDEV"
// and "UIO"), on real files in a fresh folder per test.
#include <zyn/kct.h>

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <climits>
#include <string>
#include <vector>

#include "support/faulty_syscalls.h"
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::ScratchDir;
using zyn_test::SessionTest;
using zyn_test::SyscallSwap;

using Calls = zyn_test::FaultySyscalls;

// Touch finds the times never changing.
int NoUtime(int, const char*, const struct timespec*, int) {
  // Claims success but leaves the file's times as they were, so a caller that wants a changed time
  // has to look at the file again.
  return 0;
}
// The same for the call that takes a descriptor; both are replaced so that neither route can move
// the time.
int NoFutimens(int, const struct timespec*) {
  return 0;
}

// The session, `gsv` and the message `recorder` come from SessionTest; the fixture adds the folder
// and two helpers that check their own calls.
class KctTest : public SessionTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed open
  // the caller therefore goes on with whatever handle the call left.
  uint32_t Open(int kind, const std::string& path, int mode) {
    uint32_t h = 0;
    EXPECT_EQ(KCT_open(gsv, kind, &h, path.c_str(), mode, 0, nullptr), 0) << path;
    EXPECT_NE(h, 0u);
    return h;
  }
  // `h` must be open: a negative size would become a huge length in the cast. The read starts at
  // offset 0 and also moves the current position, to the end of the file.
  std::string ReadAll(uint32_t h) {
    std::string s(static_cast<size_t>(KCT_getsize(gsv, h)), '\0');
    EXPECT_EQ(KCT_read(gsv, h, 0, static_cast<int32_t>(s.size()), s.data()),
              static_cast<int32_t>(s.size()));
    return s;
  }
  ScratchDir dir;
};

// Both devices that serve plain files.
class KctDevices : public KctTest, public ::testing::WithParamInterface<int> {};

// The name suffix is picked by comparing with the literal 1, so it is right only while
// KCT_DEV_KDEV is 1. gtest needs the two suffixes to differ.
INSTANTIATE_TEST_SUITE_P(Devices, KctDevices, ::testing::Values(KCT_DEV_KDEV, KCT_DEV_UIO),
                         [](const auto& info) { return info.param == 1 ? "KDEV" : "UIO"; });

TEST_P(KctDevices, OpenWriteReadSeekSyncClose) {
  const std::string f = dir / "data";
  uint32_t h = Open(GetParam(), f, 2);
  // The top byte of a handle is the device number: for device 2 the handle reads 0x02xxxxxx.
  EXPECT_EQ(h >> 24, static_cast<uint32_t>(GetParam()));
  EXPECT_EQ(KCT_write(gsv, h, 0, 11, "hello world"), 11);
  EXPECT_EQ(KCT_getsize(gsv, h), 11);
  char buf[32] = {};
  EXPECT_EQ(KCT_read(gsv, h, 6, 5, buf), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(KCT_read(gsv, h, 100, 5, buf), 0);  // beyond the end: nothing
  // Positions the file for the read at -1 below, which takes bytes 2 to 4 of "hello world": "llo".
  EXPECT_EQ(KCT_seek(gsv, h, 2, 0), 2);
  EXPECT_EQ(KCT_read(gsv, h, -1, 3, buf), 3);
  EXPECT_EQ(std::string(buf, 3), "llo");
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(ScratchDir::Read(f), "hello world");

  // Access 0 reads; access 1 keeps the bytes; access 2 empties the file.
  h = Open(GetParam(), f, 0);
  EXPECT_EQ(ReadAll(h), "hello world");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  h = Open(GetParam(), f, 1);
  // Offset 11 is exactly the old size, so the write appends and the file grows to 12 bytes.
  EXPECT_EQ(KCT_write(gsv, h, 11, 1, "!"), 1);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  EXPECT_EQ(ScratchDir::Read(f), "hello world!");
  h = Open(GetParam(), f, 2);
  EXPECT_EQ(KCT_getsize(gsv, h), 0);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  // Nothing above may have reported a message, not even the read at offset 100: reading past the
  // end is an ordinary result of 0, not an error.
  EXPECT_TRUE(recorder.messages.empty());
}

// Transfers with an explicit offset set the position too. The writes cover bytes 0-2 and then 3-5;
// the read of 2 at offset 0 leaves the position at 2, so the next one takes bytes 2-5.
TEST_P(KctDevices, OffsetMinusOneContinuesWhereTheLastTransferEnded) {
  uint32_t h = Open(GetParam(), dir / "f", 2);
  EXPECT_EQ(KCT_write(gsv, h, 0, 3, "abc"), 3);
  EXPECT_EQ(KCT_write(gsv, h, -1, 3, "def"), 3);
  char buf[8] = {};
  EXPECT_EQ(KCT_read(gsv, h, 0, 2, buf), 2);
  EXPECT_EQ(KCT_read(gsv, h, -1, 4, buf + 2), 4);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_P(KctDevices, TransfersBeyondTwoGigabytesFailAndNeverWrap) {
  const std::string f = dir / "f";
  uint32_t h = Open(GetParam(), f, 2);
  char buf[100] = {};
  EXPECT_EQ(KCT_write(gsv, h, 0, 1, "x"), 1);
  // The end of this transfer would be INT32_MAX + 90, which a signed 32-bit offset cannot hold. It
  // is refused as a whole, not cut down to the bytes that would fit.
  EXPECT_EQ(KCT_write(gsv, h, INT32_MAX - 10, 100, buf), -2);
  EXPECT_EQ(KCT_read(gsv, h, INT32_MAX - 10, 100, buf), -2);
  // At the current position too: seeking near the limit and writing on must not pass it.
  EXPECT_EQ(KCT_seek(gsv, h, INT32_MAX - 10, 0), INT32_MAX - 10);
  // Cleared after the refusals above, so the message looked for below can only come from the write
  // at the current position.
  recorder.Clear();
  EXPECT_LT(KCT_write(gsv, h, -1, 100, buf), 0);
  EXPECT_TRUE(recorder.Has(MSG_S_VERBATIM));
  EXPECT_EQ(KCT_extend(gsv, h, INT32_MAX, 0), 1);  // 1 + 2 GB - 1: refused, size unchanged
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  // The size is taken from the file system, not from KCT_getsize, so a write that had landed at a
  // wrapped or distant offset would show up here.
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1);  // nothing was written anywhere else
}

// The last argument selects how the number is read: with 0 it is added to the size, with 2, 3 and
// 4 it is a size to reach. Every form returns the resulting size, also when nothing had to grow.
TEST_P(KctDevices, ExtendZeroFillsAndNeverShrinks) {
  uint32_t h = Open(GetParam(), dir / "f", 2);
  EXPECT_EQ(KCT_write(gsv, h, 0, 10, "0123456789"), 10);
  EXPECT_EQ(KCT_extend(gsv, h, 5000, 3), 5000);
  std::string all = ReadAll(h);
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(all.substr(0, 10), "0123456789");
  EXPECT_EQ(all.substr(10), std::string(4990, '\0'));
  EXPECT_EQ(KCT_extend(gsv, h, 100, 2), 5000);   // never shorter
  // 5000 + 100 = 5100; taken as a size to reach, the same 100 would have changed nothing, as in
  // the call before.
  EXPECT_EQ(KCT_extend(gsv, h, 100, 0), 5100);   // by 100 bytes
  EXPECT_EQ(KCT_extend(gsv, h, 6000, 4), 6000);  // to at least 6000
  EXPECT_EQ(KCT_getsize(gsv, h), 6000);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_P(KctDevices, GatherAndScatterTransfers) {
  uint32_t h = Open(GetParam(), dir / "f", 2);
  std::vector<std::string> parts = {std::string(20000, 'a'), std::string(20000, 'b'),
                                    std::string(20000, 'c')};
  std::vector<KctTransfer> w;
  int32_t at = 0;
  for (auto& p : parts) {
    // Each entry holds a pointer into `parts`, so those strings must stay unchanged until the
    // write is done. The offsets come out as 0, 20000 and 40000.
    w.push_back({at, static_cast<int32_t>(p.size()), p.data(), nullptr});
    at += static_cast<int32_t>(p.size());
  }
  // Success is 0 here, not a byte count as with KCT_write.
  EXPECT_EQ(KCT_multi_write(gsv, h, w.data(), 3), 0);
  EXPECT_EQ(KCT_getsize(gsv, h), 60000);
  // Out of order, one entry through its second buffer.
  std::string x(100, '\0'), y(100, '\0');
  // Offset 40000 is the first 'c' and goes to `x` through the fourth field; offset 100 lies among
  // the 'a's and goes to `y` through the third.
  KctTransfer r[2] = {{40000, 100, nullptr, x.data()}, {100, 100, y.data(), nullptr}};
  EXPECT_EQ(KCT_multi_read(gsv, h, r, 2), 0);
  EXPECT_EQ(x, std::string(100, 'c'));
  EXPECT_EQ(y, std::string(100, 'a'));
  // A short read (past the end) is an error with its message.
  KctTransfer past = {59990, 100, x.data(), nullptr};
  // Only 10 of the 100 bytes exist (59990 to 59999). KCT_read would return a short count in such a
  // case; the list form has no count to return and fails.
  EXPECT_LT(KCT_multi_read(gsv, h, &past, 1), 0);
  EXPECT_TRUE(recorder.Has(KCT_E_MULTI_READ));
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

// Both lends of block 0 give the same memory, so a change made through one pointer is seen through
// the other. The file gets it only when the last lender gives the block back, which is why it is
// read after each return.
TEST_P(KctDevices, LentBlocksAreSharedAndWrittenBackOnce) {
  uint32_t h = Open(GetParam(), dir / "f", 2);
  EXPECT_EQ(KCT_write(gsv, h, 0, 3, "xyz"), 3);
  void *a = nullptr, *b = nullptr;
  uintptr_t ta = 0, tb = 0;
  ASSERT_EQ(KCT_block_read(gsv, h, 0, 0x200, &a, &ta), 0);
  ASSERT_EQ(KCT_block_read(gsv, h, 0, 0x100, &b, &tb), 0);
  EXPECT_EQ(a, b);
  // The length 4 is passed explicitly because a std::string built from the bare literal would stop
  // at the zero byte.
  EXPECT_EQ(std::string(static_cast<char*>(a), 4), std::string("xyz\0", 4));  // zeros after
  static_cast<char*>(a)[0] = 'X';
  EXPECT_EQ(KCT_block_free(gsv, h, 0, 3, 0x200, a, ta), 0);
  char buf[3];
  EXPECT_EQ(KCT_read(gsv, h, 0, 3, buf), 3);
  EXPECT_EQ(buf[0], 'x');  // not yet written back: one lender is left
  EXPECT_EQ(KCT_block_free(gsv, h, 0, 3, 0x100, b, tb), 0);
  EXPECT_EQ(KCT_read(gsv, h, 0, 3, buf), 3);
  EXPECT_EQ(buf[0], 'X');
  // Giving back a block nobody lent, or discarding one still lent elsewhere, is an internal
  // error (reported, not fatal, in test sessions).
  EXPECT_EQ(KCT_block_free(gsv, h, 1024, 0, 0x100, nullptr, 0), KCT_E_BLOCK_FREE);
  // Lends the block twice again, so that the discard through `a` meets a second lender, `b`.
  ASSERT_EQ(KCT_block_read(gsv, h, 0, 0x100, &a, &ta), 0);
  ASSERT_EQ(KCT_block_read(gsv, h, 0, 0x100, &b, &tb), 0);
  EXPECT_EQ(KCT_block_free(gsv, h, 0, 0, KCT_SYNC_DISCARD, a, ta), KCT_E_BLOCK_FREE);
  EXPECT_EQ(KCT_block_free(gsv, h, 0, 0, 0x100, b, tb), 0);
  EXPECT_EQ(KCT_block_read(gsv, h, 100, 0x100, &a, &ta), -2);  // not a block boundary
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

// The layout is 4 bytes for the long, 8 for the two fours and 6 for the three shorts, 18 in all.
// The bytes are compared in the file itself, since reading back through the same layer could not
// reveal a wrong byte order.
TEST_P(KctDevices, LittleEndianWords) {
  const std::string f = dir / "f";
  uint32_t h = Open(GetParam(), f, 2);
  EXPECT_EQ(KCT_write_long(gsv, h, 0, 0x04030201u), 0);
  const uint32_t fours[2] = {0x11223344u, 0xAABBCCDDu};
  EXPECT_EQ(KCT_write_fours(gsv, h, 4, 2, fours), 0);
  const uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
  EXPECT_EQ(KCT_write_shorts(gsv, h, 12, 3, shorts), 3);
  // The file is read by name while the handle is still open, so the written bytes have to be
  // brought there first.
  EXPECT_EQ(KCT_sync(gsv, h, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(ScratchDir::Read(f), std::string("\x01\x02\x03\x04"
                                             "\x44\x33\x22\x11\xDD\xCC\xBB\xAA"
                                             "\x02\x01\x04\x03\x06\x05",
                                             18));
  uint32_t v = 0, back[2] = {};
  EXPECT_EQ(KCT_read_long(gsv, h, 0, &v), 0);
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_EQ(KCT_read_fours(gsv, h, 4, 2, back), 0);
  EXPECT_EQ(back[1], 0xAABBCCDDu);
  uint16_t s[4] = {};
  // Bytes 12 to 17 hold three shorts, so asking for four returns 3. KCT_read_long below is
  // stricter: with 2 of its 4 bytes present it fails.
  EXPECT_EQ(KCT_read_shorts(gsv, h, 12, 4, s), 3);  // only three whole values exist
  EXPECT_EQ(s[2], 0x0506);
  EXPECT_EQ(KCT_read_shorts(gsv, h, 12, 0, s), 0);
  EXPECT_EQ(KCT_read_long(gsv, h, 16, &v), -2);  // two bytes left
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

// The arguments are destination, source, length. A shift by 300 is no multiple of the 26-letter
// pattern (300 % 26 = 14), so bytes left unmoved would not match by chance.
TEST_P(KctDevices, MoveOverlappingRanges) {
  uint32_t h = Open(GetParam(), dir / "f", 2);
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
  EXPECT_EQ(KCT_write(gsv, h, 0, 1000, data.data()), 1000);
  // Bytes 300 to 699 are both source and destination; copying upwards piece by piece from the
  // front would overwrite source bytes before they were read.
  EXPECT_EQ(KCT_move(gsv, h, 300, 0, 700), 0);  // upwards, overlapping
  EXPECT_EQ(ReadAll(h).substr(300), data.substr(0, 700));
  // Restores the pattern, because the first move changed everything from byte 300 on.
  EXPECT_EQ(KCT_write(gsv, h, 0, 1000, data.data()), 1000);
  EXPECT_EQ(KCT_move(gsv, h, 0, 300, 700), 0);  // downwards, overlapping
  EXPECT_EQ(ReadAll(h).substr(0, 700), data.substr(300));
  EXPECT_EQ(KCT_move(gsv, h, 0, 300, 0), 0);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KctTest, MissingFilesAndBadHandles) {
  // Starts as 7 so that the 0 found after the failed open proves that KCT_open cleared it.
  uint32_t h = 7;
  const std::string missing = dir / "missing";
  EXPECT_EQ(KCT_open(gsv, KCT_DEV_UIO, &h, missing.c_str(), 0, 0, nullptr), -2);
  EXPECT_EQ(h, 0u);
  const zyn_test::Message* m = recorder.Find(KCT_E_OPEN);
  ASSERT_NE(m, nullptr);
  recorder.Clear();
  EXPECT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &h, missing.c_str(), KCT_MODE_QUIET, 0, nullptr), -2);
  EXPECT_TRUE(recorder.messages.empty());
  // A directory is not a file.
  EXPECT_EQ(KCT_open(gsv, KCT_DEV_UIO, &h, dir.path().c_str(), 0, 0, nullptr), -2);
  // Handles nobody handed out, and devices that do not exist yet.
  char buf[4];
  // The first handle names device 1 with an entry never opened, the second a device number 7; both
  // give -2 rather than a crash.
  EXPECT_EQ(KCT_read(gsv, 0x1000123u, 0, 4, buf), -2);
  EXPECT_EQ(KCT_read(gsv, 0x7000001u, 0, 4, buf), -2);
  // A cached handle of a file the cache never registered is an internal error.
  EXPECT_LT(KCT_getsize(gsv, KCT_HANDLE_CACHE | 0x100FFF0u), 0);
  // A packed-directory entry needs its container as option 5.
  EXPECT_EQ(KCT_open(gsv, KCT_KIND_KDIR, &h, "d", 2, 0, nullptr), -2);
  EXPECT_FALSE(std::filesystem::exists(dir / "d"));
}

TEST_F(KctTest, OsFilesLackSetflagsAndOpencnt) {
  uint32_t h = Open(KCT_DEV_UIO, dir / "f", 2);
  recorder.Clear();
  // The refusal is told by the return code alone; the recorder must still be empty further down.
  EXPECT_EQ(KCT_setflags(gsv, h, 65535, 0x10, 1), KCT_E_NOOP);
  EXPECT_EQ(KCT_opencnt(gsv, h), KCT_E_NOOP);
  EXPECT_EQ(KCT_release(gsv, h), 0);
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KctTest, OptionSixPlacesTheOsFile) {
  ScratchDir::Read(dir.Write("f", "0123456789"));
  const std::string f = dir / "f";
  // The list of options ends with the {0, 0} entry. Starting at position 4, the read at -1 below
  // takes bytes 4 to 6, "456".
  const KctOption options[] = {{KCT_OPT_POSITION, 4}, {0, 0}};
  uint32_t h = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_UIO, &h, f.c_str(), 0, 0, options), 0);
  char buf[3];
  EXPECT_EQ(KCT_read(gsv, h, -1, 3, buf), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
}

TEST_F(KctTest, TheExistenceTestKeepsItsHandleForTheNextReadOpen) {
  const std::string f = dir.Write("f", "kept");
  IO_isfile_cache(gsv, 1);
  Calls calls;
  ASSERT_EQ(IO_isfile(gsv, f.c_str()), 1);
  // Taken after the existence test, so its own open is not counted against the one that follows.
  const int after_test = Calls::state().opens;
  uint32_t h = Open(KCT_DEV_UIO, f, 0);
  EXPECT_EQ(Calls::state().opens, after_test);  // the kept handle, no second open
  EXPECT_EQ(ReadAll(h), "kept");
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  // The read open used up the first kept handle, so a second existence test is needed to have one
  // again.
  ASSERT_EQ(IO_isfile(gsv, f.c_str()), 1);
  const int before = Calls::state().opens;
  h = Open(KCT_DEV_UIO, f, 1);  // for writing: a new open, the kept handle is closed
  EXPECT_EQ(Calls::state().opens, before + 1);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  IO_isfile_cache(gsv, 0);
}

TEST_F(KctTest, CopyWholeFilesAndNothingOnFailure) {
  std::string big;
  // Since 7 and 256 share no factor, the bytes run through all 256 values, zeros included; a copy
  // that treated the data as text would be caught.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7);
  const std::string from = dir.Write("from", big);
  const std::string to = dir / "to";
  EXPECT_EQ(KCT_copy(gsv, to.c_str(), from.c_str()), 0);
  EXPECT_EQ(ScratchDir::Read(to), big);
  const std::string empty = dir.Write("empty", "");
  EXPECT_EQ(KCT_copy(gsv, (dir / "to2").c_str(), empty.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "to2"));
  EXPECT_EQ(std::filesystem::file_size(dir / "to2"), 0u);
  EXPECT_LT(KCT_copy(gsv, (dir / "to3").c_str(), (dir / "missing").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "to3"));
  {
    // A read that fails in the middle: the copy fails and leaves no destination.
    Calls calls;
    // The injected fault lasts only as long as `calls`, so the check for the destination comes
    // after the block.
    Calls::state().fail_reads_after = 1;
    // The failed copy of a missing file came earlier; clearing ties KCT_E_COPY to this one.
    recorder.Clear();
    EXPECT_LT(KCT_copy(gsv, (dir / "to4").c_str(), from.c_str()), 0);
    EXPECT_TRUE(recorder.Has(KCT_E_COPY));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "to4"));
}

TEST_F(KctTest, TouchAdvancesTheModificationTime) {
  const std::string f = dir.Write("f", "x");
  // Access and modification time go far into the past, so the comparison in whole seconds holds
  // without any waiting.
  struct utimbuf old = {1000000000, 1000000000};
  ASSERT_EQ(utime(f.c_str(), &old), 0);
  EXPECT_EQ(KCT_touch(gsv, 2, f.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000000000);
  EXPECT_EQ(KCT_touch(gsv, 2, (dir / "missing").c_str()), -2);
  EXPECT_TRUE(recorder.Has(KCT_E_TOUCH));
  const std::string g = dir.Write("g", "y");
  const std::string missing2 = dir / "missing2";
  // The missing name stands between two good ones, and a null pointer ends the list. One failure
  // is enough to make the whole call return -2.
  const char* names[] = {f.c_str(), missing2.c_str(), g.c_str(), nullptr};
  recorder.Clear();
  EXPECT_EQ(KCT_touch_list(gsv, 2, names), -2);
  EXPECT_EQ(recorder.Find(KCT_E_TOUCH)->code, KCT_E_TOUCH);
}

TEST_F(KctTest, TouchGivesUpWhenTimesNeverChange) {
  const std::string f = dir.Write("f", "x");
  SyscallSwap swap;
  swap.table().utimensat = NoUtime;
  swap.table().futimens = NoFutimens;
  // The table is filled in first and then installed, so the touch below meets both replacements.
  swap.Install();
  // Returns (after a bounded number of retries) instead of waiting for ever.
  EXPECT_EQ(KCT_touch(gsv, 2, f.c_str()), 0);
  // The return value is 0 even so, which leaves this message as the only sign that the time did
  // not move.
  EXPECT_TRUE(recorder.Has(MSG_S_VERBATIM));
}

TEST_F(KctTest, AttachByUse) {
  uint32_t h = 0;
  ASSERT_EQ(KCT_attach(gsv, 4, 0, &h, (dir / "a").c_str(), 2, 0, nullptr), 0);
  EXPECT_EQ(h >> 24, 1u);
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  ASSERT_EQ(KCT_attach(gsv, 6, 1, &h, (dir / "b").c_str(), 2, 0, nullptr), 0);
  // Comparing the whole top byte with 2 also rules out any extra mark there, although the fourth
  // argument is 1 this time.
  EXPECT_EQ(h >> 24, 2u);  // OS files are never cached
  EXPECT_EQ(KCT_close(gsv, h, 0), 0);
  // Use 1 without a name: a new temporary file in the temporary folder.
  ASSERT_EQ(IO_set_tmpdir(gsv, dir.path().c_str()), 0);
  ASSERT_EQ(KCT_attach(gsv, 1, 0, &h, nullptr, 0, 0, nullptr), 0);
  // Copied into a string so that the name can still be checked after the handle is closed.
  const std::string temp = KCT_nameguess(gsv, h);
  // rfind with start 0 can match only at the beginning, so this asks whether the name starts with
  // the folder.
  EXPECT_EQ(temp.rfind(dir.path() + "/", 0), 0u) << temp;
  EXPECT_EQ(KCT_write(gsv, h, 0, 1, "t"), 1);
  EXPECT_EQ(KCT_close(gsv, h, KCT_SYNC_DELETE), 0);
  EXPECT_FALSE(std::filesystem::exists(temp));
  // In this session an unknown use comes back as an error code; KctInternalError below makes the
  // same call where it ends the process.
  EXPECT_EQ(KCT_attach(gsv, 9, 0, &h, (dir / "c").c_str(), 2, 0, nullptr), KCT_E_ATTACH);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
}

// Uses no fixture, because it needs a session with other debug flags. That session is started
// inside the EXPECT_EXIT statement, which runs in a child process, so the test process itself
// carries on.
TEST(KctInternalError, AttachWithAnUnknownUseEndsTheProcess) {
  zyn_test::Recorder recorder;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  init.debug_flags = UTL_DEBUG_QUIET;  // internal errors end the process
  // The child reaches _exit(0) only if KCT_attach returns. The predicate rejects just that status
  // and accepts any other end, whether a signal or a nonzero exit code.
  EXPECT_EXIT(
      {
        Gsv* gsv = nullptr;
        UTL_init(&gsv, nullptr, nullptr, 0, &init);
        uint32_t h = 0;
        KCT_attach(gsv, 9, 0, &h, "x", 2, 0, nullptr);
        _exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

}  // namespace
