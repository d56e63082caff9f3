// The bytes of database files, checked against their layouts: a small packed database (its pack
// entries, header, "$$f" rows, table rows and heap), the same unpacked (instance descriptor and
// area files with reserved offsets), fixed record counts, large files and swapped nibbles.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;
using zyn_test::Le;

const char kBody[] =
    "data-table: tab\n{\n"
    "  fixwidth: N 2 UNSIGNED-INTEGER\n"
    "  varwidth: T hep\n"
    "}";

class LayoutTest : public KdbTest {
 protected:
  // Two records: N 0x0102 and "hi", N 3 and "abc".
  void Fill(KdbHandle* h) {
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, 0x0102), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "T", 0, "hi"), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 1, 3), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "T", 1, "abc"), 0);
  }
  // Rows of tab: N (2 bytes), T_OF (4), T_SZ (2).
  static std::string Rows() {
    return std::string(
        "\x02\x01"
        "\x20\0\0\0"
        "\x03\0"
        "\x03\0"
        "\x23\0\0\0"
        "\x04\0",
        16);
  }
  static std::string Heap() { return std::string(32, '\0') + std::string("hi\0abc\0", 7); }
};

TEST_F(LayoutTest, PackedDatabase) {
  std::string cls = Descriptor("cls.ddd", kBody);
  std::string db = dir / "p.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h);
  ASSERT_EQ(Close(h), 0);
  // The pack: a version-1 packed directory with the header entry, "$$f" and "$$v", then the
  // table and its heap, in the order they were opened.
  std::string pack = Bytes(db);
  ASSERT_GE(pack.size(), 1024u);
  EXPECT_EQ(pack.substr(0, 4), "tWbc");
  const struct {
    const char* name;
    uint32_t size;
  } entries[] = {{"$$$", 256}, {"$$f", 8 * 7}, {"$$v", 0}, {"tab", 16}, {"hep", 39}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(std::string(pack.data() + 64 + 60 * i), entries[i].name);
    EXPECT_EQ(Le(pack, 64 + 60 * i + 4, 4), entries[i].size);
  }
  EXPECT_EQ(pack[64 + 60 * 5], '\0');
  std::string header = Entry(db, "$$$");
  EXPECT_EQ(header, std::string("3.00\n./cls.ddd") + std::string(256 - 14, '\0'));
  // Every field's state is clear: the heap's values lie one after another.
  EXPECT_EQ(Entry(db, "$$f"), std::string(56, '\0'));
  EXPECT_EQ(Entry(db, "tab"), Rows());
  EXPECT_EQ(Entry(db, "hep"), Heap());
}

TEST_F(LayoutTest, UnpackedDatabaseWithReservedOffsets) {
  std::string cls = Descriptor("cls.ddd",
                               "packed: NO\n"
                               "data-table: tab\n{\n"
                               "  offset: 4\n"
                               "  fixwidth: N 2 UNSIGNED-INTEGER\n"
                               "  varwidth: T hep\n  {\n    offset: 8\n  }\n"
                               "}");
  std::string db = dir / "u.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h);
  ASSERT_EQ(Close(h), 0);
  EXPECT_EQ(Bytes(dir / "u.tab"), std::string(4, '\0') + Rows());
  EXPECT_EQ(Bytes(dir / "u.hep"), std::string(8, '\0') + Heap());
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 2);
  EXPECT_EQ(Text(h, "T", 1), "abc");
}

TEST_F(LayoutTest, FixedRecordCountShapesTheFile) {
  std::string cls = Descriptor("cls.ddd",
                               "packed: NO\n"
                               "data-table: tab\n{\n  num-records: 3\n"
                               "  fixwidth: N 2 UNSIGNED-INTEGER\n}");
  std::string db = dir / "f.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 3);
  EXPECT_EQ(KDBN_write_integer(gsv, h, "N", 2, 9), 0);
  ASSERT_EQ(Close(h), 0);
  EXPECT_EQ(Bytes(dir / "f.tab"), std::string("\0\0\0\0\x09\0", 6));
  // A file shorter than its fixed count refuses to open.
  std::filesystem::resize_file(dir / "f.tab", 4);
  EXPECT_EQ(Open(db, 0), nullptr);
  EXPECT_TRUE(recorder.Has(KDB_E_SHORT_FILE));
  EXPECT_TRUE(recorder.Has(KDB_E_AREA_OPEN));
}

TEST_F(LayoutTest, RowsPastTheTwoGigabyteLimitAreRefused) {
  std::string cls = Descriptor("big.ddd",
                               "packed: NO\ndata-table: tab\n{\n  num-records: 2000000000\n"
                               "  fixwidth: N 2 UNSIGNED-INTEGER\n}");
  EXPECT_EQ(Create(dir / "big.db", cls), nullptr);
  EXPECT_TRUE(recorder.Has(MSG_S_VERBATIM));
  EXPECT_TRUE(recorder.Has(KDB_E_AREA_OPEN));
}

TEST_F(LayoutTest, LargeFilesKeepOnlyTheReservedAreasInThePack) {
  std::string cls = Descriptor("cls.ddd", kBody);
  std::string db = dir / "l.db";
  KdbHandle* h = Create(db, cls, KDB_LARGE_FILES);
  ASSERT_NE(h, nullptr);
  Fill(h);
  ASSERT_EQ(Close(h), 0);
  EXPECT_EQ(Bytes(dir / "l.tab"), Rows());
  EXPECT_EQ(Bytes(dir / "l.hep"), Heap());
  EXPECT_EQ(Entry(db, "$$f"), std::string(56, '\0'));
  EXPECT_EQ(Entry(db, "tab"), "<no entry>");
  h = Open(db, KDB_LARGE_FILES);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Text(h, "T", 0), "hi");
}

TEST_F(LayoutTest, EncryptedBytesHaveTheirNibblesSwapped) {
  std::string cls = Descriptor("cls.ddd",
                               "_encrypt: YES\npacked: NO\n"
                               "data-table: tab\n{\n  fixwidth: N 2 UNSIGNED-INTEGER\n}");
  std::string db = dir / "e.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, 0x1234), 0);
  EXPECT_EQ(Int(h, "N", 0), 0x1234);
  ASSERT_EQ(Close(h), 0);
  EXPECT_EQ(Bytes(dir / "e.tab"), "\x43\x21");
}

}  // namespace
