// The word index's small services of the build: frequency pairs (codes exact below 64, nearest
// table step above, read back as the step's middle), the notes test over the notes maps of a
// partition's document database (fields by position, maps read within their size, damaged maps
// rejected), and the renumbering map of deleted documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Pos;

const char kFreqIndex[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: w\n{\nvarwidth: FwText hw\nvarwidth: FwData hw\n"
    "fixwidth: FwEncode 1 UNSIGNED-INTEGER\nfixwidth: FWFREQ 2 UNSIGNED-INTEGER\n}\n"
    "data-table: b\n{\nfixwidth: FwBTree 3 TEXT\n}\n"
    "data-table: g\n{\nvarwidth: Types hg\nvarwidth: Config hg\nvarwidth: Word hg\n"
    "fixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nfixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n"
    "}\n$$\n";

class FreqTest : public FwTest {
 protected:
  FwHandle* Index() {
    KdbHandle* db = Create(dir / "f.did", File("f_class.ddd", kFreqIndex));
    if (db == nullptr) return nullptr;
    if (KDBN_write_string(gsv, db, "Types", 0, "Word") != 0 ||
        KDBN_write_string(gsv, db, "Config", 0, "PSW") != 0 ||
        KDBN_write_string(gsv, db, "Word", 0, "") != 0)
      return nullptr;
    return Open(db);
  }
};

TEST_F(FreqTest, TableAnchors) {
  const std::vector<std::pair<int, uint32_t>> anchors = {
      {0, 0},      {63, 63},     {64, 68},      {65, 73},       {66, 78},        {100, 716},
      {128, 4429}, {150, 18541}, {200, 480188}, {212, 1048576}, {254, 16134684}, {255, 0}};
  for (const auto& [k, v] : anchors) EXPECT_EQ(FwFreqTable[k], v) << k;
  for (int k = 0; k < 254; ++k) EXPECT_LT(FwFreqTable[k], FwFreqTable[k + 1]) << k;
}

// A count is stored as its code and reads back as the code's value: exact below 64, above the
// middle of its step.
TEST_F(FreqTest, CodesRoundTrip) {
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  struct Case {
    uint32_t count;
    uint32_t reads;
  };
  const Case cases[] = {{0, 0},
                        {1, 1},
                        {63, 63},
                        {64, 63},
                        {65, 63},
                        {66, 65},
                        {67, 65},
                        {68, 65},
                        {71, 70},
                        {72, 70},
                        {716, (FwFreqTable[99] + FwFreqTable[100]) / 2},
                        {16134684, (FwFreqTable[253] + FwFreqTable[254]) / 2},
                        {0xFFFFFFFFu, (FwFreqTable[253] + FwFreqTable[254]) / 2}};
  int32_t item = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(FwFreqWrite(gsv, h, item, c.count, 5), 0);
    uint32_t documents = 1, instances = 1;
    ASSERT_EQ(FwFreqRead(gsv, h, item, &documents, &instances), 0);
    EXPECT_EQ(documents, c.reads);
    EXPECT_EQ(instances, 5u);
    ++item;
  }
  // The stored value: code(documents) << 8 | code(instances).
  ASSERT_EQ(FwFreqWrite(gsv, h, 0, 64, 66), 0);
  int32_t raw = 0;
  ASSERT_EQ(KDBN_read_integer(gsv, h->database, "FWFREQ", 0, &raw), 0);
  EXPECT_EQ(raw, 63 << 8 | 64);
}

TEST_F(FreqTest, WithoutFieldFails) {
  FwIndexShape shape;
  KdbHandle* db = NewIndex(shape);
  ASSERT_NE(db, nullptr);
  FwHandle* h = Open(db);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FwFreqWrite(gsv, h, 0, 1, 1), -2);
  uint32_t d = 7, i = 7;
  EXPECT_EQ(FwFreqRead(gsv, h, 0, &d, &i), -2);
  EXPECT_EQ(d, 0u);
  EXPECT_EQ(i, 0u);
}

TEST_F(FreqTest, DeltaMap) {
  const uint8_t deleted[2] = {0x12, 0x01};  // documents 1, 4 and 8
  uint16_t* map = nullptr;
  ASSERT_EQ(FwDeltaMapNew(gsv, &map, deleted, 10), 0);
  const std::vector<uint16_t> want = {0, FW_DELTA_DELETED, 1, 2, FW_DELTA_DELETED, 3, 4,
                                      5, FW_DELTA_DELETED, 6};
  EXPECT_EQ(std::vector<uint16_t>(map, map + 10), want);
  FwDeltaMapFree(gsv, map);
  ASSERT_EQ(FwDeltaMapNew(gsv, &map, nullptr, 3), 0);
  EXPECT_EQ(std::vector<uint16_t>(map, map + 3), (std::vector<uint16_t>{0, 1, 2}));
  FwDeltaMapFree(gsv, map);
}

// The notes test: each document's map places positions into fields; a term's qualifier value is
// its field number plus one.
class NotesTest : public FwTest {
 protected:
  void SetUp() override {
    FwTest::SetUp();
    const std::string cls = Descriptor(
        "notes_ddd.ddd", "data-table: d\n{\nvarwidth: DOC hd\nvarwidth: _notes_fieldpara hd\n}");
    ddd_ = Create(dir / "n.ddd", cls);
    ASSERT_NE(ddd_, nullptr);
    FwIndexShape shape;
    shape.qualify_width = 0;
    FwWriter w(gsv);
    for (uint16_t d = 0; d < 3; ++d)
      for (uint32_t s = 0; s < 3; ++s) w.Add(FW_KIND_WORD, "q", d, Pos(1, s, s));
    w.SetDocuments(3);
    KdbHandle* db = NewIndex(shape, "n");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(w.Write(Open(db)), 0);
    owner_.qualifier_mode = FW_QUALIFY_NOTES;
    part_ = FwPartView{db, &owner_, 500, 1, 0, 3, ddd_};
    h_ = Open(db, &part_, &owner_);
    ASSERT_NE(h_, nullptr);
  }
  void Map(int32_t doc, const std::vector<uint16_t>& words, uint16_t count_override = 0) {
    std::string bytes;
    auto u16 = [&](uint16_t v) {
      bytes.push_back(static_cast<char>(v));
      bytes.push_back(static_cast<char>(v >> 8));
    };
    const size_t header = 2;
    u16(count_override != 0 ? count_override : static_cast<uint16_t>((words.size() - header) / 2));
    u16(words[0]);                                 // format
    bytes.push_back(static_cast<char>(words[1]));  // shift
    bytes.push_back(0);
    for (size_t i = header; i < words.size(); ++i) u16(words[i]);
    ASSERT_EQ(KDBN_write_entry(gsv, ddd_, "_notes_fieldpara", doc, bytes.data(),
                               static_cast<int32_t>(bytes.size())),
              0);
  }
  // The positions of "q" in a document that the notes test keeps for the qualifier value.
  std::vector<uint32_t> Kept(uint16_t doc, uint32_t qualifier) {
    FwLookupCursor c{"q", qualifier, TPOP_WORD, FW_KIND_WORD};
    FwLookupResult* r = nullptr;
    EXPECT_EQ(FwLookup(gsv, &r, nullptr, h_, &c), 0);
    FwInst* chain = nullptr;
    EXPECT_EQ(FwDocWordRead(gsv, h_, r, qualifier, doc, nullptr, &chain, 1), 0);
    std::vector<uint32_t> out;
    for (FwInst* i = chain; i != nullptr;) {
      out.push_back(i->value);
      FwInst* next = i->next;
      HEAP_free(gsv, nullptr, i);
      i = next;
    }
    FwLookupFree(gsv, r);
    return out;
  }
  KdbHandle* ddd_ = nullptr;
  FwIndexObj owner_{};
  FwPartView part_{};
  FwHandle* h_ = nullptr;
};

TEST_F(NotesTest, FieldsByPosition) {
  // Format 2, shift 8: pair starts are paragraph << 8 | sentence.
  Map(0, {2, 8, 0, 0, 0x0101, 1, 0x0102, 2});
  Map(1, {2, 8, 0x0101, 4});
  Map(2, {2, 8});
  EXPECT_EQ(Kept(0, 1), (std::vector<uint32_t>{Pos(1, 0, 0)}));
  EXPECT_EQ(Kept(0, 2), (std::vector<uint32_t>{Pos(1, 1, 1)}));
  EXPECT_EQ(Kept(0, 3), (std::vector<uint32_t>{Pos(1, 2, 2)}));
  EXPECT_EQ(Kept(0, 4), (std::vector<uint32_t>{}));
  // Before the first pair's start: field 0.
  EXPECT_EQ(Kept(1, 1), (std::vector<uint32_t>{Pos(1, 0, 0)}));
  EXPECT_EQ(Kept(1, 5), (std::vector<uint32_t>{Pos(1, 1, 1), Pos(1, 2, 2)}));
  // A map without pairs: everything is field 0.
  EXPECT_EQ(Kept(2, 1).size(), 3u);
}

TEST_F(NotesTest, DamagedMapsReject) {
  // A count larger than the entry holds reads the pairs there are; a shift past 31 rejects; a
  // missing or short map rejects.
  Map(0, {2, 8, 0, 0, 0x0101, 1}, 500);
  Map(1, {2, 40, 0, 0});
  ASSERT_EQ(KDBN_write_entry(gsv, ddd_, "_notes_fieldpara", 2, "\x01", 1), 0);
  EXPECT_EQ(Kept(0, 2), (std::vector<uint32_t>{Pos(1, 1, 1), Pos(1, 2, 2)}));
  EXPECT_EQ(Kept(1, 1), (std::vector<uint32_t>{}));
  EXPECT_EQ(Kept(2, 1), (std::vector<uint32_t>{}));
  FwQualifyRec far{};
  far.document = 500 + 3000;
  far.qualifier = 1;
  EXPECT_EQ(FwNotesTest(gsv, h_, &far), 0);
  EXPECT_EQ(FwNotesClose(gsv, h_), 0);
  EXPECT_EQ(FwNotesClose(gsv, h_), 0);
}

}  // namespace
