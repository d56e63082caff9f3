// Packed directory files through the container layer, on real files, with the container plain and
// served through the block cache: the on-disk bytes are checked against the layouts (header
// magic, entries, direct and indirect block slots, version 3), and the whole-file operations.
#include <zyn/kdir.h>

#include <errno.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <zyn/kct.h>
#include "support/faulty_syscalls.h"
#include "support/kct_file_test.h"
#include "support/kill_child.h"

namespace {

using zyn_test::KctFileTest;
using zyn_test::ScratchDir;
using zyn_test::SessionTest;

// The bytes are read as unsigned, so that values from 0x80 up are not sign-extended, and the top
// byte is widened before its shift, which would otherwise reach the sign bit of an int.
uint32_t Le32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Offsets of the version-1 layout.
size_t Entry12(int i) {
  // Four magic bytes and 60 zeros come first. An entry takes 60 bytes: name (4), size (4), four
  // more, and 24 two-byte slots. Sixteen entries end at 64 + 960 = 1024, so the header fills
  // exactly one block.
  return 64 + 60 * static_cast<size_t>(i);
}
// Slots 0 to 14 name data blocks directly, 15 to 22 name indirect blocks of 512 numbers each, and
// 23 names the double indirect block. A slot of 0 means that there is no block.
size_t Slot(int i, int k) {
  return Entry12(i) + 12 + 2 * static_cast<size_t>(k);
}
// Version 3 has 44 bytes before the entries and 20 bytes for each: name, size, byte offset and 8
// zeros. 49 entries end at 44 + 980 = 1024.
size_t Entry3(int i) {
  return 44 + 20 * static_cast<size_t>(i);
}

// Writes the low byte first, the order in which Le16 reads it; used with Set32 to damage file
// images.
void Set16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Moving to the next block changes a byte by 3 * 1024 + 1 = 3073, which is 5 modulo 26. A block
// read from its neighbour's place therefore differs in all its bytes. The seed tells the entries
// apart.
std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 3 + seed * 5 + i / 1024) % 26);
  return s;
}

// Each test runs with the container plain and cached. An entry is opened on top of an open
// container, whose handle it gets as an option, so tests close the entries first and the container
// last.
class KdirTest : public KctFileTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool Cached() const { return GetParam(); }
  // Mode 2 is for files still to be made, 1 for changing an existing file, and 0 for reading.
  uint32_t OpenContainer(const std::string& path, int mode = 2) {
    uint32_t h = 0;
    int kind = KCT_DEV_KDEV | (Cached() ? KCT_KIND_CACHED : 0);
    EXPECT_EQ(KCT_open(gsv, kind, &h, path.c_str(), mode, 0, nullptr), 0);
    return h;
  }
  // Returns the code of the open, so that failures can be tested; Entry() below is for opens that
  // must succeed. Whether the entry is cached is independent of the container. The pair of zeros
  // ends the option list.
  int OpenEntry(uint32_t c, const char* name, int mode, uint32_t* h, bool cached_entry = false) {
    const KctOption options[] = {{KCT_OPT_KDIR, c}, {0, 0}};
    int kind = KCT_KIND_KDIR | (cached_entry ? KCT_KIND_CACHED : 0);
    return KCT_open(gsv, kind, h, name, mode, 0, options);
  }
  uint32_t Entry(uint32_t c, const char* name, int mode = 1, bool cached_entry = false) {
    uint32_t h = 0;
    EXPECT_EQ(OpenEntry(c, name, mode, &h, cached_entry), 0) << name;
    return h;
  }
};

TEST_P(KdirTest, NewEntryMakesTheHeaderAndAllocatesBlocks) {
  std::string path = dir / "packed";
  uint32_t c = OpenContainer(path);
  uint32_t e = Entry(c, "$$f");
  EXPECT_TRUE(e & KCT_HANDLE_KDIR);
  // Bits 16 to 23 of an entry's handle hold its position in the header.
  EXPECT_EQ((e >> 16) & 0xFF, 0u);
  EXPECT_EQ(KCT_getsize(gsv, e), 0);
  const std::string data = Pattern(3000, 1);
  Write(e, 0, data);
  EXPECT_EQ(KCT_getsize(gsv, e), 3000);
  EXPECT_SAME(Read(e, 0, 4000), data);
  EXPECT_EQ(KCT_close(gsv, e, 0), 0);
  // The sync flag makes sure that a cached container has reached the disk before the raw bytes are
  // read.
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);

  std::string disk = ScratchDir::Read(path);
  // The header block and three data blocks, as 3000 bytes need 2 * 1024 + 952.
  ASSERT_EQ(disk.size(), 4u * 1024);
  EXPECT_EQ(disk.substr(0, 4), "tWbc");
  EXPECT_EQ(disk.substr(4, 60), std::string(60, '\0'));
  EXPECT_EQ(disk.substr(Entry12(0), 4), std::string("$$f\0", 4));
  EXPECT_EQ(Le32(disk, Entry12(0) + 4), 3000u);
  EXPECT_EQ(Le32(disk, Entry12(0) + 8), 0u);
  // Blocks are handed out in order from 1, since block 0 is the header; that is also why 0 can
  // stand for "no block".
  EXPECT_EQ(Le16(disk, Slot(0, 0)), 1);
  EXPECT_EQ(Le16(disk, Slot(0, 1)), 2);
  EXPECT_EQ(Le16(disk, Slot(0, 2)), 3);
  EXPECT_EQ(Le16(disk, Slot(0, 3)), 0);
  // A name that starts with a zero byte ends the list of entries.
  EXPECT_EQ(disk[Entry12(1)], '\0');
  EXPECT_EQ(disk.substr(1024, 3000), data);
}

TEST_P(KdirTest, WriteFarIntoAnEntryUsesAnIndirectBlock) {
  std::string path = dir / "packed";
  uint32_t c = OpenContainer(path);
  uint32_t e = Entry(c, "$$v");
  Write(e, 20480, "far");  // entry block 20: the first indirect block, position 5
  EXPECT_EQ(KCT_getsize(gsv, e), 20483);
  // The part never written is a hole: it reads as zeros although no block stands behind it, as the
  // empty direct slots show below.
  EXPECT_SAME(Read(e, 0, 20480), std::string(20480, '\0'));
  EXPECT_SAME(Read(e, 20480, 10), "far");
  EXPECT_EQ(KCT_close(gsv, e, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);

  std::string disk = ScratchDir::Read(path);
  for (int k = 0; k < 15; ++k) EXPECT_EQ(Le16(disk, Slot(0, k)), 0) << k;
  // Slot 15 covers the entry blocks 15 to 526, so block 20 is number 20 - 15 = 5 in the indirect
  // block.
  uint16_t ind = Le16(disk, Slot(0, 15));
  ASSERT_GT(ind, 0);
  ASSERT_GE(disk.size(), (ind + 1) * 1024u);
  uint16_t data = Le16(disk, ind * 1024u + 2 * 5);
  ASSERT_GT(data, 0);
  EXPECT_NE(data, ind);
  // A new indirect block has to be cleared: leftover bytes in it would be taken for block numbers
  // and lead to foreign data.
  for (int k = 0; k < 512; ++k) {
    if (k == 5) continue;
    EXPECT_EQ(Le16(disk, ind * 1024u + 2 * k), 0) << k;
  }
  EXPECT_EQ(disk.substr(data * 1024u, 3), "far");
}

TEST_P(KdirTest, LargeEntriesUseDoubleIndirectBlocks) {
  std::string path = dir / "packed";
  uint32_t c = OpenContainer(path);
  uint32_t e = Entry(c, "big");
  // 15 direct slots and 8 indirect blocks of 512 numbers cover the entry blocks 0 to 4110, so
  // block 4111 is the first to need slot 23.
  const int32_t at = 4111 * 1024 + 100;  // the first entry block behind the single indirects
  Write(e, at, "deep");
  Write(e, 5000, "near");
  // Starts two bytes early, inside the same new block, whose unwritten part must be zero. Only 6
  // of the 8 bytes asked for exist, as the entry ends behind "deep".
  EXPECT_SAME(Read(e, at - 2, 8), std::string(2, '\0') + "deep");
  EXPECT_SAME(Read(e, 5000, 4), "near");
  EXPECT_EQ(KCT_close(gsv, e, 0), 0);
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);
  std::string disk = ScratchDir::Read(path);
  // The way down is slot 23, the double indirect block, an indirect block, the data. The number is
  // the first one at both levels because 4111 is the first entry block reached this way.
  uint16_t dbl = Le16(disk, Slot(0, 23));
  ASSERT_GT(dbl, 0);
  uint16_t ind = Le16(disk, dbl * 1024u);
  ASSERT_GT(ind, 0);
  uint16_t block = Le16(disk, ind * 1024u);
  ASSERT_GT(block, 0);
  EXPECT_EQ(disk.substr(block * 1024u + 100, 4), "deep");
}

TEST_P(KdirTest, SixteenEntriesAtMostAndNamesCutToThree) {
  uint32_t c = OpenContainer(dir / "packed");
  for (int i = 0; i < 16; ++i) {
    // "e0" to "e15" have at most three characters, so they stay distinct when names are cut.
    std::string name = "e" + std::to_string(i);
    uint32_t e = Entry(c, name.c_str());
    EXPECT_EQ(static_cast<int>((e >> 16) & 0xFF), i);
    EXPECT_EQ(KCT_close(gsv, e, 0), 0);
  }
  recorder.Clear();
  uint32_t e = 0;
  // The header has no room for a seventeenth entry. The open fails without a message and gives a
  // zero handle.
  EXPECT_EQ(OpenEntry(c, "new", 1, &e), -2);
  EXPECT_EQ(e, 0u);
  EXPECT_TRUE(recorder.messages.empty());
  // A missing entry opened for reading is reported; quietly it is not.
  EXPECT_EQ(OpenEntry(c, "xyz", 0, &e), -2);
  EXPECT_TRUE(recorder.Has(KDIR_E_MISSING));
  recorder.Clear();
  EXPECT_EQ(OpenEntry(c, "xyz", KCT_MODE_QUIET, &e), -2);
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);

  uint32_t c2 = OpenContainer(dir / "names");
  // Only "abc" is stored, so the open of "abc" below finds this same entry and the list holds one
  // name, not two.
  uint32_t long_name = Entry(c2, "abcdef");
  Write(long_name, 0, "x");
  EXPECT_EQ(KCT_close(gsv, long_name, 0), 0);
  uint32_t same = Entry(c2, "abc", 0);
  EXPECT_SAME(Read(same, 0, 1), "x");
  EXPECT_EQ(KCT_close(gsv, same, 0), 0);
  KDirInfo* info = nullptr;
  ASSERT_EQ(KDirGetInfo(gsv, c2, &info), 0);
  ASSERT_EQ(info->count, 1);
  EXPECT_STREQ(info->names[0], "abc");
  EXPECT_EQ(KDirGetInfoFree(gsv, info), 0);
  EXPECT_EQ(KDirGetInfoFree(gsv, nullptr), 0);
  EXPECT_EQ(KCT_close(gsv, c2, KCT_SYNC_WRITE), 0);
}

TEST_P(KdirTest, NotAPackedFile) {
  std::string path = dir.Write("plain", std::string(2048, 'z'));
  uint32_t c = OpenContainer(path, 1);
  EXPECT_EQ(KDIR_is_packed(gsv, c), 0);
  uint32_t e = 0;
  recorder.Clear();
  // Opening for writing starts a header only in an empty file. A file with other contents is
  // refused, so that its first block is not overwritten.
  EXPECT_EQ(OpenEntry(c, "$$f", 1, &e), -2);
  EXPECT_TRUE(recorder.Has(KDIR_E_MAGIC));
  KDirInfo* info = nullptr;
  // The listing does not fail on such a file: version 0 with no entries stands for "not packed".
  ASSERT_EQ(KDirGetInfo(gsv, c, &info), 0);
  EXPECT_EQ(info->version, 0);
  EXPECT_EQ(info->count, 0);
  KDirGetInfoFree(gsv, info);
  EXPECT_EQ(KCT_close(gsv, c, 0), 0);
  EXPECT_SAME(ScratchDir::Read(path), std::string(2048, 'z'));
}

TEST_P(KdirTest, CachedEntriesThroughTheCache) {
  std::string path = dir / "packed";
  uint32_t c = OpenContainer(path);
  uint32_t a = Entry(c, "$$f", 1, true);
  uint32_t b = Entry(c, "$$v", 1, true);
  EXPECT_TRUE(a & KCT_HANDLE_CACHE);
  const std::string da = Pattern(40 * 1024, 2), db = Pattern(30 * 1024 + 7, 3);
  // Pieces of 700 bytes cross block edges, and taking turns makes the blocks of the two entries
  // alternate in the file, so a page written to the wrong block would damage the other entry.
  for (size_t at = 0; at < db.size(); at += 700) {
    Write(a, static_cast<int32_t>(at), da.substr(at, 700));
    Write(b, static_cast<int32_t>(at), db.substr(at, 700));
  }
  // The loop ended with the first 30800 bytes of "$$f", and this write starts at 31420. The next
  // one covers 30720 to 31743 and so fills the gap of 620 bytes while overwriting data already
  // there.
  Write(a, static_cast<int32_t>(db.size() + 693), da.substr(db.size() + 693));
  Write(a, 30 * 1024, da.substr(30 * 1024, 1024));
  EXPECT_SAME(Read(a, 0, 40 * 1024), da);
  EXPECT_SAME(Read(b, 0, 40 * 1024), db);
  EXPECT_EQ(KCT_close(gsv, a, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(KCT_close(gsv, b, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);

  uint32_t plain = 0;
  // Opened again without any cache, so the reads below see only what reached the disk.
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &plain, path.c_str(), 0, 0, nullptr), 0);
  uint32_t ra = Entry(plain, "$$f", 0), rb = Entry(plain, "$$v", 0);
  EXPECT_SAME(Read(ra, 0, 40 * 1024), da);
  EXPECT_SAME(Read(rb, 0, 40 * 1024), db);
  // Gathered reads of whole blocks map through the slots.
  std::string g1(1024, '\0'), g2(1024, '\0');
  // Two whole blocks of the entry, numbers 2 and 10, which do not lie next to each other in the
  // file.
  KctTransfer t[2] = {{2048, 1024, g1.data(), nullptr}, {10240, 1024, g2.data(), nullptr}};
  EXPECT_EQ(KCT_multi_read(gsv, ra, t, 2), 0);
  EXPECT_SAME(g1, da.substr(2048, 1024));
  EXPECT_SAME(g2, da.substr(10240, 1024));
  KCT_close(gsv, ra, 0);
  KCT_close(gsv, rb, 0);
  KCT_close(gsv, plain, 0);
}

TEST_P(KdirTest, EntrySyncTruncatesDeletesAndRefreshes) {
  uint32_t c = OpenContainer(dir / "packed");
  uint32_t e = Entry(c, "$$f");
  Write(e, 0, Pattern(5000, 4));
  // Truncating keeps the entry and its handle; the write that follows starts again from size 0.
  EXPECT_EQ(KCT_sync(gsv, e, KCT_SYNC_TRUNCATE), 0);
  EXPECT_EQ(KCT_getsize(gsv, e), 0);
  Write(e, 0, "again");
  EXPECT_SAME(Read(e, 0, 10), "again");
  // A refresh must not lose bytes written through this same handle.
  EXPECT_EQ(KCT_sync(gsv, e, KCT_SYNC_REFRESH), 0);
  EXPECT_SAME(Read(e, 0, 10), "again");
  EXPECT_EQ(KCT_seek(gsv, e, 0, 0), KCT_E_NOOP);
  // Deleting takes the name out of the header, but the handle still has to be closed.
  EXPECT_EQ(KCT_sync(gsv, e, KCT_SYNC_DELETE), 0);
  KCT_close(gsv, e, 0);
  uint32_t gone = 0;
  EXPECT_EQ(OpenEntry(c, "$$f", KCT_MODE_QUIET, &gone), -2);
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);
}

TEST_P(KdirTest, TruncateAllKeepsNamesAndTheFirstBytesOfTheHeaderEntry) {
  std::string path = dir / "packed";
  uint32_t c = OpenContainer(path);
  // "$$f" is made first, so "$$$" does not sit in block 1.
  uint32_t f = Entry(c, "$$f");
  Write(f, 0, Pattern(5000, 5));
  // Cached, and left open across the truncation, to check that its old pages and size are not used
  // afterwards.
  uint32_t d = Entry(c, "$$$", 1, true);
  const std::string head = Pattern(2000, 7);
  Write(d, 0, head);
  uint32_t v = Entry(c, "$$v");
  Write(v, 20480, Pattern(3000, 6));
  EXPECT_EQ(KCT_close(gsv, f, 0), 0);
  EXPECT_EQ(KCT_close(gsv, v, 0), 0);

  EXPECT_EQ(KDIR_truncate_all(gsv, c), 0);
  EXPECT_EQ(KDIR_is_packed(gsv, c), 1);
  KDirInfo* info = nullptr;
  ASSERT_EQ(KDirGetInfo(gsv, c, &info), 0);
  EXPECT_EQ(info->version, 1);
  ASSERT_EQ(info->count, 3);
  EXPECT_STREQ(info->names[0], "$$f");
  EXPECT_STREQ(info->names[1], "$$$");
  EXPECT_STREQ(info->names[2], "$$v");
  EXPECT_EQ(info->sizes[0], 0u);
  // The header entry keeps its first 256 bytes and moves to block 1, hence the offset 1024. The
  // other entries keep name and position with size 0.
  EXPECT_EQ(info->sizes[1], 256u);
  EXPECT_EQ(info->offsets[1], 1024u);
  EXPECT_EQ(info->sizes[2], 0u);
  KDirGetInfoFree(gsv, info);
  // The still-open cached "$$$" sees the kept bytes.
  EXPECT_SAME(Read(d, 0, 2000), head.substr(0, 256));
  EXPECT_EQ(KCT_close(gsv, d, 0), 0);
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);
  std::string disk = ScratchDir::Read(path);
  // One header block and one data block are left of the whole file.
  ASSERT_EQ(disk.size(), 2048u);
  EXPECT_EQ(disk.substr(0, 4), "tWbc");
  EXPECT_EQ(disk.substr(1024, 256), head.substr(0, 256));
  // The kept block is cleared behind its 256 bytes (1024 - 256 = 768), so no old contents remain
  // in it.
  EXPECT_SAME(disk.substr(1280), std::string(768, '\0'));
}

// Whichever write fails, the file on disk always starts with a valid header.
TEST_P(KdirTest, TruncateAllNeverLeavesTheFileWithoutAHeader) {
  // Each round lets one more write through before they fail, so the truncation is cut off at a
  // different step every time.
  for (int allowed = 0; allowed < 8; ++allowed) {
    std::string path = dir / ("packed" + std::to_string(allowed));
    uint32_t c = OpenContainer(path);
    uint32_t f = Entry(c, "$$f");
    Write(f, 0, Pattern(5000, 5));
    uint32_t d = Entry(c, "$$$");
    Write(d, 0, Pattern(700, 8));
    KCT_close(gsv, f, 0);
    KCT_close(gsv, d, 0);
    // Everything is on disk before the faults begin, so the writes counted below are those of the
    // truncation.
    ASSERT_EQ(KCT_sync(gsv, c, KCT_SYNC_WRITE), 0);
    {
      zyn_test::FaultySyscalls faults;
      zyn_test::FaultySyscalls::state().writes_left = allowed;
      // Shortening the file fails as well. The call therefore has to report an error even in the
      // rounds where enough writes are allowed.
      faults.swap().table().ftruncate = [](int, off_t) {
        errno = EIO;
        return -1;
      };
      faults.swap().Install();
      EXPECT_LT(KDIR_truncate_all(gsv, c), 0) << allowed;
    }
    std::string disk = ScratchDir::Read(path);
    ASSERT_GE(disk.size(), 1024u) << allowed;
    EXPECT_EQ(disk.substr(0, 4), "tWbc") << allowed;
    // Every entry the header names still lies inside the file.
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 15; ++k)
        EXPECT_LT(Le16(disk, Slot(i, k)) * 1024u, disk.size()) << allowed;
    KCT_close(gsv, c, 0);
  }
}

TEST_P(KdirTest, TruncateAllWantsVersion1) {
  uint32_t dst = OpenContainer(dir / "v3");
  // Without a source (0) the result is a version-3 file with no entries.
  ASSERT_EQ(KDIR_optimize_layout(gsv, dst, 0), 0);
  recorder.Clear();
  EXPECT_EQ(KDIR_truncate_all(gsv, dst), -2);
  EXPECT_TRUE(recorder.Has(KDIR_E_NOT_V1));
  KCT_close(gsv, dst, 0);
}

TEST_P(KdirTest, OptimizedCopyIsContiguousVersion3) {
  std::string src_path = dir / "src", dst_path = dir / "dst";
  uint32_t src = OpenContainer(src_path);
  const std::string d = Pattern(300, 9), f = Pattern(2500, 10), v = Pattern(40000, 11);
  uint32_t e1 = Entry(src, "$$$"), e2 = Entry(src, "$$f"), e3 = Entry(src, "$$v"),
           e4 = Entry(src, "emp");
  Write(e3, 0, v);  // interleaved, so the source blocks are not in entry order
  Write(e1, 0, d);
  Write(e2, 0, f);
  for (uint32_t h : {e1, e2, e3, e4}) KCT_close(gsv, h, 0);

  uint32_t dst = OpenContainer(dst_path);
  ASSERT_EQ(KDIR_optimize_layout(gsv, dst, src), 0);
  KDirInfo* info = nullptr;
  ASSERT_EQ(KDirGetInfo(gsv, dst, &info), 0);
  EXPECT_EQ(info->version, 3);
  ASSERT_EQ(info->count, 4);
  KDirGetInfoFree(gsv, info);
  uint32_t r = Entry(dst, "$$v", 0);
  // 50000 bytes are asked for, but the entry ends at 40000.
  EXPECT_SAME(Read(r, 0, 50000), v);
  recorder.Clear();
  // 39990 + 20 is 10 bytes past the end. Version-3 entries lie back to back, so growing one would
  // run into the next.
  EXPECT_EQ(KCT_write(gsv, r, 39990, 20, Pattern(20, 1).data()), -2);
  EXPECT_TRUE(recorder.Has(KDIR_E_NO_GROW));
  EXPECT_EQ(KCT_sync(gsv, r, KCT_SYNC_TRUNCATE), -2);
  EXPECT_TRUE(recorder.Has(KDIR_E_TRUNCATE_V3));
  KCT_close(gsv, r, 0);
  // The name exists already; a new file goes behind the data.
  std::string extra_path = dir.Write("extra", Pattern(1500, 12));
  uint32_t extra = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &extra, extra_path.c_str(), 0, 0, nullptr), 0);
  // A name that is taken gives 1 and changes nothing, as the sizes checked below show; 0 means
  // that the file was appended.
  EXPECT_EQ(KDIR_optimize_append(gsv, dst, extra, "$$f"), 1);
  EXPECT_EQ(KDIR_optimize_append(gsv, dst, extra, "xtr"), 0);
  KCT_close(gsv, extra, 0);
  EXPECT_EQ(KCT_close(gsv, dst, KCT_SYNC_WRITE), 0);
  KCT_close(gsv, src, 0);

  std::string disk = ScratchDir::Read(dst_path);
  EXPECT_EQ(disk.substr(0, 4), std::string("\x14Wbe", 4));
  EXPECT_EQ(disk.substr(4, 40), std::string(40, '\0'));
  struct Want {
    const char* name;
    uint32_t size, offset;
    const std::string* data;
  };
  const std::string extra_data = Pattern(1500, 12);
  // Data starts at the next whole block: 1024 + 1 block = 2048 for "$$f", + 3 blocks (2500 bytes)
  // = 5120 for "$$v", + 40 blocks (40000 bytes) = 46080 for the appended file. The empty entry
  // takes no block and has offset 0.
  const Want want[] = {{"$$$", 300, 1024, &d},
                       {"$$f", 2500, 2048, &f},
                       {"$$v", 40000, 5120, &v},
                       {"emp", 0, 0, nullptr},
                       {"xtr", 1500, 46080, &extra_data}};
  for (int i = 0; i < 5; ++i) {
    const Want& w = want[i];
    EXPECT_EQ(disk.substr(Entry3(i), 4), std::string(w.name, 3) + '\0') << i;
    EXPECT_EQ(Le32(disk, Entry3(i) + 4), w.size) << i;
    EXPECT_EQ(Le32(disk, Entry3(i) + 8), w.offset) << i;
    EXPECT_EQ(disk.substr(Entry3(i) + 12, 8), std::string(8, '\0')) << i;
    if (w.data != nullptr) {
      EXPECT_SAME(disk.substr(w.offset, w.size), *w.data) << i;
    }
  }
  EXPECT_EQ(disk[Entry3(5)], '\0');
}

TEST_P(KdirTest, AppendToAFullVersion3File) {
  uint32_t dst = OpenContainer(dir / "dst");
  ASSERT_EQ(KDIR_optimize_layout(gsv, dst, 0), 0);
  std::string path = dir.Write("one", "1");
  uint32_t one = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &one, path.c_str(), 0, 0, nullptr), 0);
  // 49 is all the header can hold: (1024 - 44) / 20.
  for (int i = 0; i < 49; ++i)
    ASSERT_EQ(KDIR_optimize_append(gsv, dst, one, ("n" + std::to_string(i)).c_str()), 0) << i;
  recorder.Clear();
  // A full header has a code of its own and no message, so the caller can tell it from a failure.
  EXPECT_EQ(KDIR_optimize_append(gsv, dst, one, "nxx"), KDIR_E_FULL);
  EXPECT_TRUE(recorder.messages.empty());
  uint32_t e = Entry(dst, "n48", 0);
  EXPECT_SAME(Read(e, 0, 5), "1");
  KCT_close(gsv, e, 0);
  KCT_close(gsv, one, 0);
  KCT_close(gsv, dst, 0);
}

// A damaged header, slot or indirect block never steers a transfer outside the file: every
// corruption below makes the open or the transfer of "$$a" fail with the range error, leaves
// "$$b" readable, and the optimised copy fails before it writes; the file stays byte for byte as
// it was (so also its size).
TEST_P(KdirTest, DamagedBlockNumbersOffsetsAndSizesFailCleanly) {
  // Version 1: "$$a" has direct blocks, one indirect block (entry block 20) and the double
  // indirect path (entry block 4111); "$$b" follows.
  const std::string a = Pattern(3000, 20), b = Pattern(5000, 21);
  // far lies in entry block 20, behind the first indirect block; deep lies in block 4111, behind
  // the double indirect one. As deep is the end of "$$a", an open that looks up the last block
  // walks the double indirect path.
  const int32_t far = 20480, deep = 4111 * 1024 + 50;
  std::string v1, v3;
  {
    uint32_t c = OpenContainer(dir / "v1");
    uint32_t ea = Entry(c, "$$a");
    // Written first into an empty file, so its 3000 bytes take blocks 1 to 3; the version-2 image
    // below depends on that.
    Write(ea, 0, a);
    Write(ea, far, a.substr(0, 100));
    Write(ea, deep, a.substr(0, 100));
    uint32_t eb = Entry(c, "$$b");
    Write(eb, 0, b);
    KCT_close(gsv, ea, 0);
    KCT_close(gsv, eb, 0);
    ASSERT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);
    v1 = ScratchDir::Read(dir / "v1");
    // Version 3 from a small source holding the same first bytes.
    uint32_t src = OpenContainer(dir / "small");
    uint32_t sa = Entry(src, "$$a"), sb = Entry(src, "$$b");
    Write(sa, 0, a);
    Write(sb, 0, b);
    KCT_close(gsv, sa, 0);
    KCT_close(gsv, sb, 0);
    uint32_t dst = OpenContainer(dir / "v3");
    ASSERT_EQ(KDIR_optimize_layout(gsv, dst, src), 0);
    ASSERT_EQ(KCT_close(gsv, dst, KCT_SYNC_WRITE), 0);
    KCT_close(gsv, src, 0);
    v3 = ScratchDir::Read(dir / "v3");
  }
  const uint16_t ind = Le16(v1, Slot(0, 15)), dbl = Le16(v1, Slot(0, 23));
  // The first number in the double indirect block names the second-level block that leads to the
  // data at deep.
  const uint16_t child = Le16(v1, dbl * 1024u);
  ASSERT_GT(ind, 0);
  ASSERT_GT(dbl, 0);
  ASSERT_GT(child, 0);
  // Blocks are numbered from 0, so this count is also the first number past the end of the file.
  const uint16_t blocks = static_cast<uint16_t>(v1.size() / 1024);
  // Version 2: the same file with "$$a" contiguous over its first three blocks (1 to 3).
  std::string v2 = v1;
  // The fourth magic byte carries the version: 'c' for 1, 'd' for 2, 'e' for 3.
  v2[3] = 'd';
  Set32(v2, Entry12(0) + 4, 3000);
  for (int k = 0; k < 24; ++k) Set16(v2, Slot(0, k), 0);
  // In version 2, 65535 in slot 0 marks a contiguous entry and slot 1 gives its first block. 3000
  // bytes from block 1 take blocks 1 to 3.
  Set16(v2, Slot(0, 0), 65535);
  Set16(v2, Slot(0, 1), 1);
  {
    uint32_t c = OpenContainer(dir.Write("v2", v2), 0);
    uint32_t ea = Entry(c, "$$a", 0);
    EXPECT_SAME(Read(ea, 0, 4000), a);  // the sound version-2 file reads
    KCT_close(gsv, ea, 0);
    KCT_close(gsv, c, 0);
  }

  // One corruption: damage changes a copy of the sound image in base. If opens is false, the open
  // itself must fail, and no transfer is tried.
  struct Case {
    const char* what;
    const std::string* base;
    std::function<void(std::string&)> damage;
    bool opens;  // the damage lies in an indirect block, met only by a transfer
    int32_t at;  // where the transfers go
  };
  // Some values are derived. A size of far - 1024 = 19456 ends in entry block 18, which was never
  // written. Three version-2 blocks from blocks - 2 need a block numbered blocks, one too many.
  // Version-3 data begins at 1024, so a size of s.size() - 1024 + 1 ends one byte past the file.
  const Case cases[] = {
      {"v1 direct slot at the limit", &v1, [](std::string& s) { Set16(s, Slot(0, 0), 65520); },
       false, 0},
      {"v1 direct slot beyond the limit", &v1, [](std::string& s) { Set16(s, Slot(0, 0), 65535); },
       false, 0},
      {"v1 direct slot past the end", &v1, [&](std::string& s) { Set16(s, Slot(0, 1), blocks); },
       false, 1024},
      {"v1 indirect slot beyond the limit", &v1,
       [](std::string& s) { Set16(s, Slot(0, 15), 65535); }, false, far},
      {"v1 indirect slot naming a data block", &v1,
       [&](std::string& s) { Set16(s, Slot(0, 15), Le16(s, Slot(0, 0))); }, false, far},
      {"v1 size reaching 2 GB", &v1, [](std::string& s) { Set32(s, Entry12(0) + 4, 0x7FFFFFFF); },
       false, 0},
      {"v1 size at the block limit", &v1,
       [](std::string& s) { Set32(s, Entry12(0) + 4, 65520u * 1024); }, false, 0},
      {"v1 indirect block listing a far block", &v1,
       [&](std::string& s) { Set16(s, ind * 1024u + 2 * 5, 65535); }, true, far},
      {"v1 indirect block listing itself", &v1,
       [&](std::string& s) { Set16(s, ind * 1024u + 2 * 5, ind); }, true, far},
      // Damage on the way to the entry's last block is met by the open, which looks that
      // block up: a size must end in a block the entry has.
      {"v1 double indirect block listing itself", &v1,
       [&](std::string& s) { Set16(s, dbl * 1024u, dbl); }, false, deep},
      {"v1 second-level block listing the double block", &v1,
       [&](std::string& s) { Set16(s, child * 1024u, dbl); }, false, deep},
      {"v1 size ending in a hole", &v1,
       [&](std::string& s) { Set32(s, Entry12(0) + 4, static_cast<uint32_t>(far) - 1024); }, false,
       0},
      {"v2 contiguous entry starting far out", &v2,
       [](std::string& s) { Set16(s, Slot(0, 1), 65000); }, false, 0},
      {"v2 contiguous entry running past the end", &v2,
       [&](std::string& s) { Set16(s, Slot(0, 1), static_cast<uint16_t>(blocks - 2)); }, false, 0},
      {"v2 contiguous entry starting at block 0", &v2,
       [](std::string& s) { Set16(s, Slot(0, 1), 0); }, false, 0},
      {"v2 contiguous size reaching 2 GB", &v2,
       [](std::string& s) { Set32(s, Entry12(0) + 4, 0x7FFFFFFF); }, false, 0},
      {"v3 offset 2^31", &v3, [](std::string& s) { Set32(s, Entry3(0) + 8, 0x80000000u); }, false,
       0},
      {"v3 offset 0xFFFFFC00", &v3, [](std::string& s) { Set32(s, Entry3(0) + 8, 0xFFFFFC00u); },
       false, 0},
      {"v3 offset below 2^31 beyond the end", &v3,
       [](std::string& s) { Set32(s, Entry3(0) + 8, 0x7FFFFC00u); }, false, 0},
      {"v3 size reaching 2 GB", &v3, [](std::string& s) { Set32(s, Entry3(0) + 4, 0x7FFFFFFF); },
       false, 0},
      {"v3 data one byte past the end", &v3,
       [](std::string& s) { Set32(s, Entry3(0) + 4, static_cast<uint32_t>(s.size()) - 1024 + 1); },
       false, 0},
      {"v3 data over the header", &v3, [](std::string& s) { Set32(s, Entry3(0) + 8, 0); }, false,
       0},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string bytes = *k.base;
    k.damage(bytes);
    const std::string path = dir.Write("damaged" + std::to_string(n), bytes);
    uint32_t c = OpenContainer(path, 1);
    // Both ways of opening must meet the damage: a check made only for writing would leave reads
    // unguarded.
    for (int access : {0, 1}) {
      recorder.Clear();
      uint32_t e = 0;
      int rc = OpenEntry(c, "$$a", access, &e);
      if (!k.opens) {
        EXPECT_EQ(rc, -2) << "access " << access;
        EXPECT_TRUE(recorder.Has(KDIR_E_TRANSFER_LIMIT)) << "access " << access;
        // A failed open gives no handle, so there is nothing to transfer or close.
        continue;
      }
      ASSERT_EQ(rc, 0) << "access " << access;
      EXPECT_EQ(Read(e, k.at, 10), "");
      EXPECT_TRUE(recorder.Has(KDIR_E_TRANSFER_LIMIT));
      // Gathered transfers move whole blocks, so the position is rounded down to a block edge.
      const int32_t block = k.at / 1024 * 1024;
      std::string g1(1024, 'x'), g2(1024, 'y');
      // The first transfer is sound and the second meets the damage; the call as a whole must
      // fail.
      KctTransfer t[2] = {{0, 1024, g1.data(), nullptr}, {block, 1024, g2.data(), nullptr}};
      EXPECT_EQ(KCT_multi_read(gsv, e, t, 2), -2);
      if (access == 1) {
        recorder.Clear();
        EXPECT_LT(KCT_write(gsv, e, k.at, 10, "0123456789"), 0);
        EXPECT_TRUE(recorder.Has(KDIR_E_TRANSFER_LIMIT));
        EXPECT_EQ(KCT_multi_write(gsv, e, t, 2), -2);
      }
      KCT_close(gsv, e, 0);
    }
    // Damage to one entry must not shut out the others: "$$b" still reads its 5000 bytes in full.
    uint32_t eb = Entry(c, "$$b", 0);
    EXPECT_SAME(Read(eb, 0, 6000), b);
    KCT_close(gsv, eb, 0);
    // The optimised copy checks the whole source before it writes a byte.
    recorder.Clear();
    const std::string copy = dir / ("copy" + std::to_string(n++));
    uint32_t dst = OpenContainer(copy);
    EXPECT_EQ(KDIR_optimize_layout(gsv, dst, c), -2);
    EXPECT_TRUE(recorder.Has(KDIR_E_TRANSFER_LIMIT));
    // Nothing was written, not even a header, because the check of the source comes first.
    EXPECT_EQ(KCT_getsize(gsv, dst), 0);
    KCT_close(gsv, dst, KCT_SYNC_WRITE);
    EXPECT_EQ(ScratchDir::Read(copy).size(), 0u);
    // Closed with a sync, so that anything a refused write had left in the cache would reach the
    // file and show in the comparison.
    ASSERT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);
    EXPECT_SAME(ScratchDir::Read(path), bytes);
  }
}

// An optimised copy that fails after it began writing leaves no half-written destination.
TEST_P(KdirTest, FailedOptimizedCopyIsTakenOut) {
  uint32_t src = OpenContainer(dir / "src");
  uint32_t e = Entry(src, "$$f");
  // Large enough that the copy needs more than one write, so that it can fail halfway.
  Write(e, 0, Pattern(40000, 22));
  KCT_close(gsv, e, 0);
  uint32_t dst = OpenContainer(dir / "dst");
  {
    zyn_test::FaultySyscalls faults;
    zyn_test::FaultySyscalls::state().writes_left = 1;  // the first chunk lands, the second fails
    EXPECT_LT(KDIR_optimize_layout(gsv, dst, src), 0);
  }
  // What the first write put there is cut off again, so no later open can take the destination for
  // a packed file.
  EXPECT_EQ(KCT_getsize(gsv, dst), 0);
  KCT_close(gsv, dst, 0);
  KCT_close(gsv, src, 0);
  EXPECT_EQ(ScratchDir::Read(dir / "dst").size(), 0u);
}

// Runs each KdirTest case twice and names the runs by the kind of container.
INSTANTIATE_TEST_SUITE_P(Container, KdirTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cached" : "Plain"; });

// Eviction under the smallest cache writes the entries' pages back through the packed file.
class KdirSmallCacheTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.disk_cache = 32; }
  ScratchDir dir;
};

TEST_F(KdirSmallCacheTest, EvictedEntryPagesLandInTheirBlocks) {
  std::string path = dir / "packed";
  uint32_t c = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV | KCT_KIND_CACHED, &c, path.c_str(), 2, 0, nullptr), 0);
  const KctOption options[] = {{KCT_OPT_KDIR, c}, {0, 0}};
  uint32_t a = 0, b = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_KIND_KDIR | KCT_KIND_CACHED, &a, "$$f", 1, 0, options), 0);
  ASSERT_EQ(KCT_open(gsv, KCT_KIND_KDIR | KCT_KIND_CACHED, &b, "$$v", 1, 0, options), 0);
  const std::string da = Pattern(60 * 1024, 13), db = Pattern(60 * 1024, 14);
  // Half-block pieces, taking turns between the entries: each block is changed twice with the
  // other entry's data in between, so a page may be evicted half filled and must come back whole
  // for the second half.
  for (int32_t at = 0; at < 60 * 1024; at += 512) {
    ASSERT_EQ(KCT_write(gsv, a, at, 512, da.data() + at), 512);
    ASSERT_EQ(KCT_write(gsv, b, at, 512, db.data() + at), 512);
  }
  std::string got(60 * 1024, '\0');
  // Read while the entries are still open, so the data comes partly from the cache and partly from
  // pages already evicted to the file.
  ASSERT_EQ(KCT_read(gsv, a, 0, 60 * 1024, got.data()), 60 * 1024);
  EXPECT_SAME(got, da);
  ASSERT_EQ(KCT_read(gsv, b, 0, 60 * 1024, got.data()), 60 * 1024);
  EXPECT_SAME(got, db);
  EXPECT_EQ(KCT_close(gsv, a, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(KCT_close(gsv, b, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(KCT_close(gsv, c, KCT_SYNC_WRITE), 0);

  uint32_t plain = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &plain, path.c_str(), 0, 0, nullptr), 0);
  // The option carries the container's handle, so the plain container needs a list of its own.
  const KctOption plain_options[] = {{KCT_OPT_KDIR, plain}, {0, 0}};
  ASSERT_EQ(KCT_open(gsv, KCT_KIND_KDIR, &a, "$$f", 0, 0, plain_options), 0);
  ASSERT_EQ(KCT_open(gsv, KCT_KIND_KDIR, &b, "$$v", 0, 0, plain_options), 0);
  ASSERT_EQ(KCT_read(gsv, a, 0, 60 * 1024, got.data()), 60 * 1024);
  EXPECT_SAME(got, da);
  ASSERT_EQ(KCT_read(gsv, b, 0, 60 * 1024, got.data()), 60 * 1024);
  EXPECT_SAME(got, db);
  KCT_close(gsv, a, 0);
  KCT_close(gsv, b, 0);
  KCT_close(gsv, plain, 0);
}

// A child synchronises a cached entry of a cached packed file, then keeps changing it until it is
// killed: reopened, the entry holds exactly the synchronised bytes. (The later changes fit the
// cache; pages that eviction must write before a sync reach their blocks in place.)
class KdirCrashTest : public SessionTest {
 protected:
  ScratchDir dir;
};

TEST_F(KdirCrashTest, CrashMidWriteLeavesTheLastSyncedEntry) {
  std::string path = dir / "packed";
  const std::string synced = Pattern(50 * 1024, 15);
  // The lambda runs in a child process that is killed once it has written to ready. It leaves by
  // _exit, which skips the exit handlers inherited from the parent, and each step has its own
  // code, so a failing one can be told.
  ASSERT_NO_FATAL_FAILURE(zyn_test::KillWhenReady([&](int ready) {
    uint32_t c = 0, e = 0;
    if (KCT_open(gsv, KCT_DEV_KDEV | KCT_KIND_CACHED, &c, path.c_str(), 2, 0, nullptr) != 0)
      _exit(2);
    const KctOption options[] = {{KCT_OPT_KDIR, c}, {0, 0}};
    if (KCT_open(gsv, KCT_KIND_KDIR | KCT_KIND_CACHED, &e, "$$f", 1, 0, options) != 0) _exit(3);
    for (int32_t at = 0; at < 50 * 1024; at += 512)
      if (KCT_write(gsv, e, at, 512, synced.data() + at) != 512) _exit(4);
    // The point the file must come back to: these 50 KB are on disk, and nothing after this line
    // is synchronised.
    if (KCT_sync(gsv, e, KCT_SYNC_WRITE) != 0) _exit(5);
    const std::string later = Pattern(8 * 1024, 16);
    for (int round = 0;; ++round) {
      // Overwrites the start of the entry in pieces of 100 bytes, 81 of them, up to byte 8099. The
      // size does not change, so only the contents could betray a lost sync.
      for (int32_t at = 0; at + 100 <= 8 * 1024; at += 100)
        KCT_write(gsv, e, at, 100, later.data() + at);
      // Sent after the first full round, so there are unsynchronised changes when the kill comes.
      // The loop has no other end.
      if (round == 0 && write(ready, "x", 1) != 1) _exit(6);
    }
  }));

  // The parent opens the file without a cache and so sees just what the child left on disk.
  uint32_t plain = 0, e = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &plain, path.c_str(), 0, 0, nullptr), 0);
  const KctOption options[] = {{KCT_OPT_KDIR, plain}, {0, 0}};
  ASSERT_EQ(KCT_open(gsv, KCT_KIND_KDIR, &e, "$$f", 0, 0, options), 0);
  EXPECT_EQ(KCT_getsize(gsv, e), 50 * 1024);
  std::string got(50 * 1024, '\0');
  EXPECT_EQ(KCT_read(gsv, e, 0, 50 * 1024, got.data()), 50 * 1024);
  EXPECT_SAME(got, synced);
  KCT_close(gsv, e, 0);
  KCT_close(gsv, plain, 0);
}

}  // namespace
