// Document databases and the partition topic index: the key field that counts a partition's
// documents, the stamp and description, the bitmap of deleted documents by security value or
// deletion marker, and the topic index filled through the topic package's hook (which topics are
// indexed, what is written per topic, and nothing without the hook).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/part_session.h"

namespace {

using zyn_test::FakeTopics;
using zyn_test::KdbTest;
using zyn_test::PartDoc;
using zyn_test::PartTest;

class DddTest : public PartTest {
 protected:
  KdbHandle* Db(const std::string& name, const std::string& fields) {
    return Create(dir / (name + ".ddd"), Descriptor(name + "_class.ddd", fields));
  }
};

TEST_F(DddTest, KeyFieldCountsDocuments) {
  // DOC stands in a table of its own, so that it can hold more entries than the key field.
  struct Case {
    const char* fields;
    const char* key;
  } cases[] = {
      {"data-table: a\n{\nvarwidth: DOC ha\n}", "DOC"},
      {"data-table: a\n{\nvarwidth: DOC ha\n}\ndata-table: d\n{\nvarwidth: DOCFORMAT hd\n}",
       "DOCFORMAT"},
      {"data-table: a\n{\nvarwidth: DOC ha\n}\ndata-table: d\n{\n"
       "fixwidth: _DOCID 4 UNSIGNED-INTEGER\n}",
       "_DOCID"},
      {"data-table: a\n{\nvarwidth: DOC ha\n}\ndata-table: d\n{\nvarwidth: ZynKgwKey hd\n}\n"
       "data-table: e\n{\nfixwidth: _DOCID 4 UNSIGNED-INTEGER\n}",
       "ZynKgwKey"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    KdbHandle* db = Db("k" + std::to_string(n++), c.fields);
    ASSERT_NE(db, nullptr);
    // The key field gets 3 entries, the others 5.
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(KDBN_write_string(gsv, db, "DOC", i, "d"), 0);
    if (std::string(c.key) != "DOC") {
      for (int32_t i = 0; i < 3; ++i) {
        if (std::string(c.key) == "_DOCID")
          ASSERT_EQ(KDBN_write_integer(gsv, db, c.key, i, i + 1), 0);
        else
          ASSERT_EQ(KDBN_write_string(gsv, db, c.key, i, "x"), 0);
      }
    }
    uint16_t count = 0;
    ASSERT_EQ(DddDocCountGet(gsv, db, &count), 0);
    EXPECT_EQ(count, std::string(c.key) == "DOC" ? 5 : 3);
  }
  KdbHandle* none = Db("none", "data-table: d\n{\nvarwidth: TITLE hd\n}");
  uint16_t count = 9;
  EXPECT_EQ(DddDocCountGet(gsv, none, &count), -2);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(recorder.Has(DDD_E_NO_KEY));
}

TEST_F(DddTest, StampAndDescription) {
  KdbHandle* db = Db("s",
                     "data-table: d\n{\nvarwidth: DOC hd\n}\ndata-table: g\n{\n"
                     "fixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _PARTDESC hg\n}");
  ASSERT_NE(db, nullptr);
  uint32_t stamp = 5;
  EXPECT_EQ(DddStampRead(gsv, db, &stamp), 0);
  EXPECT_EQ(stamp, 0u);  // not written yet
  ASSERT_EQ(DddStampWrite(gsv, db, 0xCAFE), 0);
  ASSERT_EQ(DddStampRead(gsv, db, &stamp), 0);
  EXPECT_EQ(stamp, 0xCAFEu);
  ASSERT_EQ(DddPartDescWrite(gsv, db), 0);
  const std::string desc = Text(db, "_PARTDESC", 0);
  EXPECT_NE(desc.find(" (Zyn 2.0) - "), std::string::npos) << desc;
  EXPECT_LE(desc.size(), 256u);
}

TEST_F(DddTest, DeletedMap) {
  // By security value: 0x80000000 (skipped or deleted) fails the test, others pass.
  KdbHandle* sec = Db("sec",
                      "data-table: d\n{\nvarwidth: DOC hd\n"
                      "fixwidth: _SECURITY 4 UNSIGNED-INTEGER\n}");
  ASSERT_NE(sec, nullptr);
  const uint32_t values[10] = {0, FWI_SKIPPED, 5, 0x100, FWI_SKIPPED, 0, 0, 0, 0, 0x80000001u};
  for (int32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(KDBN_write_string(gsv, sec, "DOC", i, "d"), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, sec, "_SECURITY", i, static_cast<int32_t>(values[i])), 0);
  }
  uint8_t* bits = nullptr;
  ASSERT_EQ(DddDeletedMap(gsv, sec, 0, &bits), 0);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits[0], 0x12);
  EXPECT_EQ(bits[1], 0x02);
  HEAP_free_huge(gsv, nullptr, bits);
  // By deletion marker.
  KdbHandle* del = Db("del", "data-table: d\n{\nvarwidth: DOC hd\nvarwidth: _DELETE hd\n}");
  ASSERT_NE(del, nullptr);
  const char* marks[4] = {"0", "1", "0", "yes"};
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(KDBN_write_string(gsv, del, "DOC", i, "d"), 0);
    ASSERT_EQ(KDBN_write_string(gsv, del, "_DELETE", i, marks[i]), 0);
  }
  ASSERT_EQ(DddDeletedMap(gsv, del, 4, &bits), 0);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits[0], 0x0A);
  HEAP_free_huge(gsv, nullptr, bits);
  // Neither field: no document is deleted.
  KdbHandle* plain = Db("plain", "data-table: d\n{\nvarwidth: DOC hd\n}");
  ASSERT_EQ(KDBN_write_string(gsv, plain, "DOC", 0, "d"), 0);
  bits = reinterpret_cast<uint8_t*>(1);
  ASSERT_EQ(DddDeletedMap(gsv, plain, 0, &bits), 0);
  EXPECT_EQ(bits, nullptr);
}

// The topic index of a partition: the table collects, in the walk's order, the topics with an
// internal id that stand under no other such topic, or under a positional operator.
class SidTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    File("style.sid",
         "$control: 1\ndescriptor:\n{\n"
         "data-table: t\n{\nfixwidth: STAMP 4 UNSIGNED-INTEGER\n"
         "fixwidth: FLAG 2 UNSIGNED-INTEGER\nvarwidth: TINV ht\n}\n"
         "data-table: g\n{\nfixwidth: NUMDOCS 4 UNSIGNED-INTEGER\n"
         "fixwidth: TOPSTAMP_MAJ 4 UNSIGNED-INTEGER\n"
         "fixwidth: TOPSTAMP_MIN 4 UNSIGNED-INTEGER\n"
         "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n");
    // 1 root (iid 1), 2 its child (iid 2), 3 a positional child of 1 (iid 3) with a child 4
    // (iid 4); 5 a root without an internal id whose child 6 has one (iid 5).
    topics_.topics.resize(6);
    topics_.topics[0] = {0, 1, TPOP_OR, 101, {0, 2}};
    topics_.topics[1] = {FakeTopics::Id(0), 2, TPOP_AND, 102, {1}};
    topics_.topics[2] = {FakeTopics::Id(0), 3, TPOP_NEAR, 103, {}};
    topics_.topics[3] = {FakeTopics::Id(2), 4, TPOP_WORD, 104, {9}};
    topics_.topics[4] = {0, 0, TPOP_OR, 105, {}};
    topics_.topics[5] = {FakeTopics::Id(4), 5, TPOP_AND, 106, {3}};
    owner_.style_name = "style";
  }
  FakeTopics topics_;
  FwIndexObj owner_{};
};

TEST_F(SidTest, TableCollectsTheIndexedTopics) {
  topics_.Install(gsv);
  XidTable* table = nullptr;
  ASSERT_EQ(XidTableBuild(gsv, &table), 0);
  ASSERT_NE(table, nullptr);
  std::vector<uint32_t> got(table->topics, table->topics + table->count);
  // Children first: 2 (under 1, which has an id: out), 4 (under the positional 3: in), 3
  // (under 1, and only its own operator is positional: out), 1, then 6 (its parent has no id:
  // in).
  EXPECT_EQ(got, (std::vector<uint32_t>{FakeTopics::Id(3), FakeTopics::Id(0), FakeTopics::Id(5)}));
  EXPECT_EQ(table->below, 2u);
  EXPECT_EQ(table->set_count, 6u);
  EXPECT_EQ(topics_.calls.size(), 3u);
  EXPECT_EQ(XidTableFree(gsv, &table), 0);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(XidTableFree(gsv, nullptr), 0);
}

TEST_F(SidTest, PartitionTopicIndexIsFilled) {
  topics_.Install(gsv);
  // The template ("../../style.sid") lies two folders above the partition.
  const std::string path = Make("a/b/p2", std::vector<PartDoc>(12, PartDoc{"k", 0, 0, {"w"}}));
  PartDbs* part = OpenPart(path, PART_LEVEL_ALL);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(SidFileOpen(gsv, &owner_, part, (path + ".sid").c_str()), 0) << Messages();
  KdbHandle* db = KdbTest::Open(path + ".sid", 0);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Int(db, "NUMDOCS", 0), 12);
  EXPECT_EQ(Int(db, "TOPSTAMP_MAJ", 0), 11);
  EXPECT_EQ(Int(db, "TOPSTAMP_MIN", 0), 12);
  EXPECT_EQ(Int(db, "_DIDSTAMP", 0), 9);
  // Entry = the topic's internal id: a bit per document or a score byte by the operator's result
  // kind; the leading zero bytes are counted in the flag, not stored.
  for (size_t t : {0u, 3u, 5u}) {
    SCOPED_TRACE(t);
    const FakeTopics::Topic& topic = topics_.topics[t];
    const bool bits = TpOp_evres(gsv, static_cast<int>(topic.op)) == 1;
    std::vector<uint8_t> want(bits ? 2 : 12, 0);
    for (uint16_t d : topic.hits) {
      if (bits)
        want[d >> 3] = static_cast<uint8_t>(want[d >> 3] | 1u << (d & 7));
      else
        want[d] = 90;
    }
    size_t lead = 0;
    while (lead < want.size() && want[lead] == 0) ++lead;
    EXPECT_EQ(Int(db, "STAMP", topic.iid), static_cast<int32_t>(topic.stamp));
    EXPECT_EQ(Int(db, "FLAG", topic.iid), (bits ? 0 : 0x8000) | static_cast<int32_t>(lead));
    const int32_t size = KDBN_entry_size(gsv, db, "TINV", topic.iid);
    ASSERT_EQ(size, static_cast<int32_t>(want.size() - lead));
    std::vector<uint8_t> got(static_cast<size_t>(size));
    if (size > 0) {
      ASSERT_EQ(KDBN_read_entry(gsv, db, "TINV", topic.iid, got.data(), size), 0);
    }
    EXPECT_EQ(got, std::vector<uint8_t>(want.begin() + static_cast<long>(lead), want.end()));
  }
  EXPECT_EQ(Int(db, "STAMP", 2), 0);  // topics 2 and 3 are not indexed
  EXPECT_EQ(Int(db, "STAMP", 3), 0);
  // The topic table is kept for the next partition.
  EXPECT_NE(owner_.topic_table, nullptr);
  XidTableFree(gsv, &owner_.topic_table);
}

TEST_F(SidTest, NothingWithoutTheTopicPackage) {
  const std::string path = Make("q/r/p", {{"k", 0, 0, {"w"}}});
  PartDbs* part = OpenPart(path, PART_LEVEL_ALL);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(SidFileOpen(gsv, &owner_, part, (path + ".sid").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path + ".sid"));
  XidTable* table = reinterpret_cast<XidTable*>(1);
  EXPECT_EQ(XidTableBuild(gsv, &table), -2);
  EXPECT_EQ(table, nullptr);
}

}  // namespace
