// Handles over time: a second handle sees what the first committed after a refresh, a read past
// a file's known end finds what another handle wrote, deleting removes the files, truncating
// empties the tables, and the handle's own flags and diagnostics.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

class HandlesTest : public KdbTest {
 protected:
  void SetUp() override {
    KdbTest::SetUp();
    cls = Descriptor("h.ddd",
                     "packed: NO\ndata-table: t\n{\n  fixwidth: N 4 SIGNED-INTEGER\n"
                     "  varwidth: S hp\n}\n"
                     "data-table: k\n{\n  fixwidth: KEY 2 UNSIGNED-INTEGER\n  {\n"
                     "    indexed: YES\n  }\n  fixwidth: KEY_IX 1 UNSIGNED-INTEGER\n}");
    db = dir / "h.db";
    ASSERT_NE(Create(db, cls), nullptr);
  }
  std::string cls, db;
};

TEST_F(HandlesTest, ASecondHandleSeesCommittedRecordsAfterARefresh) {
  KdbHandle* writer = open_.back();
  KdbHandle* reader = Open(db, 0);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(KDBN_write_integer(gsv, writer, "N", 0, 5), 0);
  ASSERT_EQ(KDBN_write_string(gsv, writer, "S", 0, "five"), 0);
  ASSERT_EQ(KDB_commit(gsv, writer, 0), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, reader, "N"), 0);
  ASSERT_EQ(KDB_refresh(gsv, reader), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, reader, "N"), 1);
  EXPECT_EQ(Int(reader, "N", 0), 5);
  EXPECT_EQ(Text(reader, "S", 0), "five");
  // A value placed beyond the heap's end as the reader knew it is found by the read itself.
  ASSERT_EQ(KDBN_write_string(gsv, writer, "S", 0, "a longer value now"), 0);
  ASSERT_EQ(KDB_commit(gsv, writer, 0), 0);
  ASSERT_EQ(KDB_refresh(gsv, reader), 0);
  EXPECT_EQ(Text(reader, "S", 0), "a longer value now");
}

TEST_F(HandlesTest, DeleteRemovesTheAreaFiles) {
  KdbHandle* h = open_.back();
  open_.pop_back();
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, 1), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "h.t"));
  KdbHandle* sire = KDB_sire(gsv, h);
  EXPECT_EQ(KDB_delete(gsv, h), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "h.t"));
  EXPECT_FALSE(std::filesystem::exists(dir / "h.hp"));
  EXPECT_EQ(KDB_delete(gsv, sire), -2);  // a class handle has no files
}

TEST_F(HandlesTest, TruncatingEmptiesTablesAndHeaps) {
  KdbHandle* h = open_.back();
  for (int r = 0; r < 3; ++r) ASSERT_EQ(KDBN_write_string(gsv, h, "S", r, "x"), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "KEY", 0, 9), 0);
  ASSERT_EQ(KDBF_truncate_table(gsv, h, Id(h, "S")), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "KEY"), 1);
  EXPECT_EQ(std::filesystem::file_size(dir / "h.hp"), 0u);
  ASSERT_EQ(KDB_truncate(gsv, h), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "KEY"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "S", 0, "again"), 0);
  EXPECT_EQ(Text(h, "S", 0), "again");
}

TEST_F(HandlesTest, AnIndexNumbersNoMoreRecordsThanItsEntriesHold) {
  KdbHandle* h = open_.back();
  // A 1-byte index entry keeps its top bit for a cluster mark: 128 records.
  for (int32_t r = 0; r < 128; ++r) ASSERT_EQ(KDBN_write_integer(gsv, h, "KEY", r, r), 0);
  EXPECT_EQ(KDBN_write_integer(gsv, h, "KEY", 128, 128), KDB_E_WRITE);
  EXPECT_TRUE(recorder.Has(MSG_S_VERBATIM));
  EXPECT_EQ(KDBN_num_entries(gsv, h, "KEY"), 128);
}

TEST_F(HandlesTest, EntryHelpers) {
  KdbHandle* h = open_.back();
  const int n = Id(h, "N");
  for (int32_t r = 0; r < 4; ++r) ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, r < 2 ? r : -1), 0);
  EXPECT_EQ(KDBF_positive_entries(gsv, h, n), 2);
  EXPECT_EQ(KDBF_entry_is_empty(gsv, h, n, 0), 1);
  EXPECT_EQ(KDBF_entry_is_empty(gsv, h, n, 1), 0);
  EXPECT_EQ(KDBF_entry_is_empty(gsv, h, n, 9), 1);
  EXPECT_EQ(KDBF_entry_is_empty(gsv, h, -1, 0), 1);
  ASSERT_EQ(KDBN_write_string(gsv, h, "S", 1, "value"), 0);
  EXPECT_EQ(KDBF_entry_is_empty(gsv, h, Id(h, "S"), 0), 1);
  EXPECT_EQ(KDBF_entry_is_empty(gsv, h, Id(h, "S"), 1), 0);
  void* block = nullptr;
  int32_t size = 0;
  ASSERT_EQ(KDBF_read_alloc(gsv, h, Id(h, "S"), 1, &block, &size), 0);
  EXPECT_EQ(size, 6);
  EXPECT_STREQ(static_cast<char*>(block), "value");
  KDBF_read_free(gsv, block);
  ASSERT_EQ(KDBF_read_alloch(gsv, h, Id(h, "S"), 0, &block, &size), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0);
  // Blanks and nulls fill a table up to a count.
  ASSERT_EQ(KDBF_blank_to_record(gsv, h, Id(h, "S"), 7), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 7);
  EXPECT_EQ(KDBN_entry_size(gsv, h, "S", 6), 1);
  ASSERT_EQ(KDBF_null_to_record(gsv, h, Id(h, "S"), 9), 0);
  EXPECT_EQ(KDBN_entry_size(gsv, h, "S", 8), 0);
}

TEST_F(HandlesTest, DeferredWritesToAnIndexedFieldLeaveItsIndexStale) {
  // A write keeps the index; with deferred index upkeep it marks the field's index stale in its
  // state instead (record n of "_DDFLAG" in a packed database), so no stale index is trusted.
  std::string packed = Descriptor("p.ddd",
                                  "data-table: k\n{\n  fixwidth: KEY 2 UNSIGNED-INTEGER\n  {\n"
                                  "    indexed: YES\n  }\n}");
  for (uint32_t flags : {0u, uint32_t{KDB_DEFER_INDEX}}) {
    SCOPED_TRACE(flags);
    KdbHandle* h = Create(dir / "p.db", packed, flags);
    ASSERT_NE(h, nullptr);
    const int key = Id(h, "KEY");
    EXPECT_EQ(Int(h, "_DDFLAG", key), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "KEY", 0, 3), 0);
    EXPECT_EQ(Int(h, "KEY", 0), 3);
    EXPECT_EQ(Int(h, "_DDFLAG", key) & 1, flags == 0 ? 0 : 1);
    Close(h);
  }
}

TEST_F(HandlesTest, ClassHandlesAndDiagnostics) {
  KdbHandle* c = nullptr;
  ASSERT_EQ(KDB_open_class(gsv, &c, cls.c_str()), 0);
  EXPECT_EQ(c, KDB_sire(gsv, open_.back()));
  EXPECT_EQ(KDB_commit(gsv, c, 0), 0);
  EXPECT_EQ(KDB_refresh(gsv, c), 0);
  EXPECT_EQ(KDB_destroy(gsv, c), 0);
  MsgClassPushMask(gsv, 0xFFFF);
  EXPECT_EQ(KDB_dump(gsv), 0);
  EXPECT_TRUE(recorder.Has(KDB_M_DUMP_HEAD));
  EXPECT_TRUE(recorder.Has(KDB_M_DUMP_HANDLE));
  EXPECT_EQ(KDB_describe(gsv, "here", open_.back(), "N", "N"), 0);
  EXPECT_TRUE(recorder.Has(KDB_M_DESCRIBE_COUNT));
}

}  // namespace
