// The word-index pack: a partition's word index rewritten without its deleted documents reads
// like an index built from the remaining documents alone (every codec, a document count that
// crosses 256 and one whose skip count changes), keeps every word under its number, drops a
// level-1 zone that only deleted documents had (the next takes its number), and changes no list
// when nothing is deleted.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Hex;
using zyn_test::Pos;

// A list's bytes for comparison: its size, a hash of them and its first bytes in hexadecimal.
std::string Short(const std::string& bytes) {
  return std::to_string(bytes.size()) + " #" + std::to_string(std::hash<std::string>{}(bytes)) +
         " " + Hex(bytes.substr(0, 24));
}

struct Doc {
  std::vector<std::string> words;
  std::vector<std::string> zones;
};

// The documents of a case: every document has "common" and one of five words; "many" stands in
// the documents below many_below; "gone" only in document 3; zone "title" everywhere, zone "aa"
// only in document 3 (it sorts first), zone "body" in the even documents.
std::vector<Doc> Docs(uint32_t n, uint32_t many_below) {
  std::vector<Doc> docs(n);
  for (uint32_t i = 0; i < n; ++i) {
    docs[i].words = {"common", "w" + std::to_string(i % 5)};
    if (i < many_below) docs[i].words.push_back("many");
    if (i == 3) docs[i].words.push_back("gone");
    docs[i].zones = {"title"};
    if (i == 3) docs[i].zones.push_back("aa");
    if (i % 2 == 0) docs[i].zones.push_back("body");
  }
  return docs;
}

// Adds the documents not in drop, numbered in order.
void Fill(FwWriter& w, const std::vector<Doc>& docs, const std::set<uint32_t>& drop, bool zones) {
  uint16_t out = 0;
  for (uint32_t i = 0; i < docs.size(); ++i) {
    if (drop.count(i) != 0) continue;
    for (size_t k = 0; k < docs[i].words.size(); ++k)
      w.Add(FW_KIND_WORD, docs[i].words[k], out, Pos(1, 1, static_cast<uint32_t>(k + 1)));
    if (zones)
      for (const std::string& z : docs[i].zones) w.AddZone(z, out, 1, 3);
    ++out;
  }
  w.SetDocuments(out);
}

struct PackCase {
  const char* name;
  int level;
  const char* config;
  uint32_t documents;
  uint32_t many_below;
  std::set<uint32_t> deleted;
  bool same_bytes = true;
};

class PackTest : public FwTest, public ::testing::WithParamInterface<PackCase> {
 protected:
  FwIndexShape Shape() const {
    FwIndexShape s;
    s.level = GetParam().level;
    s.config = GetParam().config;
    s.zones = true;
    s.attributes = false;
    return s;
  }
  // Packs <dir>/full.did into a new index "packed"; its handle, or null.
  FwHandle* Pack(const FwIndexShape& shape, const std::vector<uint8_t>& bitmap) {
    KdbHandle* target = NewIndex(shape, "packed");
    if (target == nullptr) return nullptr;
    const std::string source = dir / "full";
    PpckReq q{};
    q.source = source.c_str();
    q.target = target;
    q.stamp_did = 22;
    q.stamp_ddd = 21;
    q.deleted = bitmap.data();
    if (PpckDrvRun(gsv, &q) != 0) return nullptr;
    return Open(target);
  }
};

TEST_P(PackTest, ReadsLikeTheRemainingDocuments) {
  const PackCase& c = GetParam();
  const FwIndexShape shape = Shape();
  const bool zones = shape.level == 1;  // level-2 zone lists are words of their own class
  const std::vector<Doc> docs = Docs(c.documents, c.many_below);
  FwWriter full(gsv), kept(gsv);
  Fill(full, docs, {}, zones);
  Fill(kept, docs, c.deleted, zones);
  FwHandle* hf = Build(shape, full, "full");
  FwHandle* hk = Build(shape, kept, "kept");
  ASSERT_NE(hf, nullptr);
  ASSERT_NE(hk, nullptr);
  ASSERT_EQ(KDB_commit(gsv, hf->database, 0), 0);
  std::vector<uint8_t> bitmap(c.documents / 8 + 1, 0);
  for (uint32_t d : c.deleted)
    bitmap[d >> 3] = static_cast<uint8_t>(bitmap[d >> 3] | 1u << (d & 7));
  FwHandle* hp = Pack(shape, bitmap);
  ASSERT_NE(hp, nullptr) << c.name;
  EXPECT_EQ(FwDocCountRead(gsv, hp, nullptr), c.documents - c.deleted.size());
  uint32_t stamp = 0;
  ASSERT_EQ(FwStampRead(gsv, hp, nullptr, &stamp, FW_STAMP_DID), 0);
  EXPECT_EQ(stamp, 22u);
  ASSERT_EQ(FwStampRead(gsv, hp, nullptr, &stamp, FW_STAMP_DDD), 0);
  EXPECT_EQ(stamp, 21u);
  // Words keep their numbers; their lists are those of the remaining documents.
  for (const FwWriter::Term& t : full.terms()) {
    if (t.kind == FW_KIND_ZONE && zones) continue;
    SCOPED_TRACE(t.text);
    const int32_t item = full.Item(t.kind, t.text);
    const int32_t other = kept.Item(t.kind, t.text);
    // A build leaves the skip entries of long vector lists zero, a purge fills them: such lists
    // compare by what they read.
    if (other >= 0 && c.same_bytes) {
      EXPECT_EQ(Short(ListBytes(hp, item, t.kind)), Short(ListBytes(hk, other, t.kind)));
    }
    if (other >= 0)
      EXPECT_TRUE(WalkEntry(hp, item, t.kind) == WalkEntry(hk, other, t.kind));
    else
      EXPECT_TRUE(WalkEntry(hp, item, t.kind).empty());
    char text[64] = {};
    const char* stored = FwDidEntryRead(gsv, hp, t.kind, item, text, sizeof text);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored), t.text);
  }
  // Level-1 zones: only the remaining documents' zones, numbered as a build of them numbers them.
  if (zones) {
    const int zf = hp->schema->zone_field;
    int32_t expected = 0;
    for (const FwWriter::Term& t : kept.terms())
      if (t.kind == FW_KIND_ZONE) {
        SCOPED_TRACE(t.text);
        ++expected;
        EXPECT_EQ(Text(hp->database, "FWZONE", t.entry), t.text);
        EXPECT_EQ(Short(ListBytes(hp, t.entry, FW_KIND_ZONE)),
                  Short(ListBytes(hk, t.entry, FW_KIND_ZONE)));
      }
    EXPECT_EQ(KDBF_num_entries(gsv, hp->database, zf), expected);
  }
  for (const zyn_test::Message& m : recorder.messages)
    EXPECT_NE(m.cls, MCLASS_ERROR) << m.code << " " << m.text;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, PackTest,
    ::testing::Values(PackCase{"positions", 2, "PSW", 20, 20, {3, 7}},
                      PackCase{"counts", 2, "WCT", 20, 20, {0, 3, 19}},
                      PackCase{"level1 zones", 1, "", 20, 20, {3, 4}},
                      PackCase{"vector across 256", 2, "Fast WCT", 300, 300, {3, 10, 11, 12}},
                      PackCase{"vector skip count", 2, "Fast WCT", 12400, 9000,
                               [] {
                                 std::set<uint32_t> s{3};
                                 for (uint32_t d = 100; d < 500; ++d) s.insert(d);
                                 return s;
                               }(),
                               false}),
    [](const ::testing::TestParamInfo<PackCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// Nothing deleted: every list and zone stays byte for byte.
TEST_F(FwTest, PackWithoutDeletionsChangesNoList) {
  for (const char* config : {"PSW", "Fast WCT"}) {
    SCOPED_TRACE(config);
    FwIndexShape shape;
    shape.level = std::string(config) == "PSW" ? 1 : 2;
    shape.config = config;
    shape.attributes = false;
    const std::string tag = shape.level == 1 ? "a" : "b";
    FwWriter w(gsv);
    Fill(w, Docs(40, 40), {}, shape.level == 1);
    FwHandle* h = Build(shape, w, "full" + tag);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDB_commit(gsv, h->database, 0), 0);
    KdbHandle* target = NewIndex(shape, "packed" + tag);
    ASSERT_NE(target, nullptr);
    const std::string source = dir / ("full" + tag);
    std::vector<uint8_t> none(8, 0);
    PpckReq q{};
    q.source = source.c_str();
    q.target = target;
    q.deleted = none.data();
    ASSERT_EQ(PpckDrvRun(gsv, &q), 0);
    FwHandle* hp = Open(target);
    ASSERT_NE(hp, nullptr);
    for (const FwWriter::Term& t : w.terms())
      EXPECT_EQ(Short(ListBytes(hp, t.entry, t.kind)), Short(ListBytes(h, t.entry, t.kind)))
          << t.text;
  }
}

TEST_F(FwTest, PackRefusesAnIncompleteRequest) {
  PpckReq q{};
  EXPECT_EQ(PpckDrvRun(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(PPCK_E_REQUEST));
  std::vector<uint8_t> none(8, 0);
  KdbHandle* target = NewIndex(FwIndexShape{}, "t");
  ASSERT_NE(target, nullptr);
  const std::string missing = dir / "missing";
  q.source = missing.c_str();
  q.target = target;
  q.deleted = none.data();
  EXPECT_EQ(PpckDrvRun(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(PPCK_E_SOURCE));
}

}  // namespace
