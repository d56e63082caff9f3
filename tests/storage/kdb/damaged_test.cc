// Damaged and truncated database files: every offset, size and count read from a file is
// checked before it is used, so a damaged file gives a clear error, never a wild read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

class DamagedTest : public KdbTest {
 protected:
  void SetUp() override {
    KdbTest::SetUp();
    cls = Descriptor("d.ddd",
                     "packed: NO\ndata-table: tab\n{\n"
                     "  fixwidth: N 2 UNSIGNED-INTEGER\n  varwidth: T hep\n}");
    db = dir / "d.db";
    KdbHandle* h = Create(db, cls);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, 1), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "T", 0, "value"), 0);
    ASSERT_EQ(Close(h), 0);
  }
  // Rows of tab: N (2 bytes), T_OF (4), T_SZ (2).
  void Patch(size_t at, const std::string& bytes) {
    std::string s = Bytes(dir / "d.tab");
    s.replace(at, bytes.size(), bytes);
    dir.Write("d.tab", s);
  }
  std::string cls, db;
};

TEST_F(DamagedTest, OffsetsAndSizesOutsideTheHeapAreRefused) {
  const struct {
    const char* what;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"offset beyond the heap", 2, std::string("\xFF\xFF\xFF\x7F", 4)},
      {"offset inside the reserved bytes", 2, std::string("\x04\0\0\0", 4)},
      {"size beyond the heap", 6, std::string("\xFF\xFF", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Patch(c.at, c.bytes);
    KdbHandle* h = Open(db, 0);
    ASSERT_NE(h, nullptr);
    recorder.Clear();
    char buffer[64];
    EXPECT_EQ(KDBN_read_entry(gsv, h, "T", 0, buffer, sizeof buffer), KDB_E_READ);
    EXPECT_TRUE(recorder.Has(MSG_S_VERBATIM));
    EXPECT_EQ(KDBN_entry_size(gsv, h, "T", 0), -2);
    Close(h);
    Patch(2, std::string("\x20\0\0\0\x06\0", 6));
  }
}

TEST_F(DamagedTest, ATruncatedHeapGivesAnErrorNotAShortValue) {
  std::filesystem::resize_file(dir / "d.hep", 34);
  KdbHandle* h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Text(h, "T", 0), "<error>");
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 1);
}

TEST_F(DamagedTest, ATableFileCutInsideARowCountsWholeRows) {
  std::filesystem::resize_file(dir / "d.tab", 11);
  KdbHandle* h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 1);
}

TEST_F(DamagedTest, AMissingAreaFileFailsAReadOnlyOpen) {
  std::filesystem::remove(dir / "d.hep");
  EXPECT_EQ(Open(db, 0), nullptr);
  EXPECT_TRUE(recorder.Has(KDB_E_AREA_OPEN));
}

TEST_F(DamagedTest, AnInstanceOfAMissingClassIsReported) {
  std::filesystem::remove(cls);
  EXPECT_EQ(KDB_gc_byname(gsv), 0);
  EXPECT_EQ(Open(db, 0), nullptr);
  EXPECT_TRUE(recorder.Has(KDB_E_CLASS_MISSING));
}

TEST_F(DamagedTest, APackMissingAnAreaIsRefusedNotRecreated) {
  std::string pcls = Descriptor("p.ddd", "data-table: tab\n{\n  fixwidth: N 2 UNSIGNED-INTEGER\n}");
  std::string pdb = dir / "p.db";
  KdbHandle* h = Create(pdb, pcls);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, 7), 0);
  ASSERT_EQ(Close(h), 0);
  // Blank the name of the "tab" entry (entry 3 of the directory).
  std::string pack = Bytes(pdb);
  ASSERT_EQ(std::string(pack.data() + 64 + 60 * 3), "tab");
  pack[64 + 60 * 3] = 'x';
  dir.Write("p.db", pack);
  EXPECT_EQ(Open(pdb, 0), nullptr);
  EXPECT_TRUE(recorder.Has(KDB_E_AREA_OPEN));
  EXPECT_EQ(Bytes(pdb), pack);
}

TEST_F(DamagedTest, AGarbledPackHeaderIsReported) {
  std::string pcls = Descriptor("p.ddd", "data-table: tab\n{\n  fixwidth: N 2 UNSIGNED-INTEGER\n}");
  std::string pdb = dir / "g.db";
  KdbHandle* h = Create(pdb, pcls);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Close(h), 0);
  std::string pack = Bytes(pdb);
  // The "$$$" entry's first block: its slot 0 in the directory.
  pack[64 + 12] = static_cast<char>(0xF0);
  pack[64 + 13] = static_cast<char>(0xFF);
  dir.Write("g.db", pack);
  EXPECT_EQ(Open(pdb, 0), nullptr);
}

// A damaged size in the directory of a packed file: an entry whose last byte would lie in a hole
// (or outside the file) fails the open, read-only or not, and nothing is written; a sparse entry
// that writes made (its last block is there) opens as it is.
TEST_F(DamagedTest, APackedEntryWhoseSizeRunsPastItsBlocksIsRefused) {
  std::string pcls = Descriptor("p.ddd", "data-table: tab\n{\n  fixwidth: N 9 TEXT\n}");
  std::string pdb = dir / "p.db";
  KdbHandle* h = Create(pdb, pcls);
  ASSERT_NE(h, nullptr);
  for (int32_t r = 0; r < 100; ++r) ASSERT_EQ(KDBN_write_string(gsv, h, "N", r, "abc"), 0);
  ASSERT_EQ(Close(h), 0);
  std::string pack = Bytes(pdb);
  const size_t entry = 64 + 60 * 3;
  ASSERT_EQ(std::string(pack.data() + entry), "tab");
  ASSERT_EQ(zyn_test::Le(pack, entry + 4, 4), 900u);
  for (uint32_t size : {0x03000225u, 1025u, 65519u * 1024u}) {
    SCOPED_TRACE(size);
    std::string damaged = pack;
    for (int i = 0; i < 4; ++i) damaged[entry + 4 + i] = static_cast<char>(size >> (8 * i));
    dir.Write("p.db", damaged);
    for (uint32_t mode : {0u, static_cast<uint32_t>(KDB_MODE_WRITE)}) {
      recorder.Clear();
      EXPECT_EQ(Open(pdb, mode), nullptr);
      EXPECT_TRUE(recorder.Has(KDB_E_AREA_OPEN));
      EXPECT_EQ(Bytes(pdb), damaged);
    }
  }
  dir.Write("p.db", pack);

  std::string scls = Descriptor("s.ddd",
                                "data-table: tab\n{\n  num-records: 1000000\n"
                                "  fixwidth: N 4 SIGNED-INTEGER\n}");
  std::string sdb = dir / "s.db";
  h = Create(sdb, scls);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 7, 1), 0);
  ASSERT_EQ(Close(h), 0);
  EXPECT_LT(Bytes(sdb).size(), 16384u);  // far less than the entry's 4 MB
  h = Open(sdb, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 1000000);
  EXPECT_EQ(Int(h, "N", 7), 1);
  EXPECT_EQ(Int(h, "N", 999999), 0);
}

}  // namespace
