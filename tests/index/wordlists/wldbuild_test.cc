// The word-list merge build: words of several sources merged in (kind, text) order with case
// kept apart; each word's list the merge of the sources' lists renumbered by document bases
// (equal to one build of all documents); word counts appended; stem groups told apart by the
// group bit; span word lists with their directories; stamps only after success; and the
// failures: no destination, no sources, a source that does not open, a word longer than the
// read buffer, more documents than 16 bits number.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/wld_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Hex;
using zyn_test::KdbTest;
using zyn_test::Pos;
using zyn_test::WldTest;

TEST_F(WldTest, CaseKeptApartAndListsMerged) {
  const std::string cls = Class("c.did_class", false, true);
  FwWriter a(gsv), b(gsv), both(gsv);
  for (uint16_t d = 0; d < 30; ++d) {
    a.Add(FW_KIND_WORD, "Apple", d, Pos(0, 0, 1));
    both.Add(FW_KIND_WORD, "Apple", d, Pos(0, 0, 1));
    if (d % 3 == 0) {
      a.Add(FW_KIND_WORD, "shared", d, Pos(1, 0, 2));
      both.Add(FW_KIND_WORD, "shared", d, Pos(1, 0, 2));
    }
  }
  for (uint16_t d = 0; d < 25; ++d) {
    b.Add(FW_KIND_WORD, "apple", d, Pos(0, 0, 3));
    both.Add(FW_KIND_WORD, "apple", d + 30, Pos(0, 0, 3));
    if (d % 2 == 0) {
      b.Add(FW_KIND_WORD, "shared", d, Pos(2, 1, 0));
      both.Add(FW_KIND_WORD, "shared", d + 30, Pos(2, 1, 0));
    }
  }
  a.SetDocuments(30);
  b.SetDocuments(25);
  both.SetDocuments(55);
  ASSERT_NE(Source("a", a, cls), nullptr);
  ASSERT_NE(Source("b", b, cls), nullptr);
  FwHandle* whole = Source("whole", both, cls);
  ASSERT_NE(whole, nullptr);
  std::map<std::string, std::string> lists;
  for (const auto& t : both.terms()) lists[t.text] = ListBytes(whole, t.entry);
  CloseAll();
  KdbHandle* dest = Create(dir / "m.did", cls);
  ASSERT_NE(dest, nullptr);
  ASSERT_EQ(Merge(dest, {dir / "a", dir / "b"}), 0) << recorder.messages.size();
  EXPECT_EQ(Words(dest), (std::vector<std::string>{".Apple", ".apple", ".shared"}));
  FwHandle* h = Open(dest);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 55);
  for (int32_t e = 0; e < 3; ++e) {
    const std::string word = Text(dest, "FwText", e).substr(1);
    EXPECT_EQ(Hex(ListBytes(h, e)), Hex(lists[word])) << word;
  }
  // Frequencies summed; word counts appended; the stamps of the request.
  uint32_t documents = 0, instances = 0;
  ASSERT_EQ(FwFreqRead(gsv, h, 2, &documents, &instances), 0);
  EXPECT_EQ(documents, 10u + 13u);
  EXPECT_EQ(Int(dest, "NUMWORDS", 0), 100);
  EXPECT_EQ(Int(dest, "NUMWORDS", 30), 100);
  EXPECT_EQ(Int(dest, "NUMWORDS", 54), 124);
  uint32_t stamp = 0;
  ASSERT_EQ(FwStampRead(gsv, h, nullptr, &stamp, FW_STAMP_DDD), 0);
  EXPECT_EQ(stamp, 31u);
  ASSERT_EQ(FwStampRead(gsv, h, nullptr, &stamp, FW_STAMP_DID), 0);
  EXPECT_EQ(stamp, 32u);
  // The sources are kept (not asked to delete them), the mapping file is gone.
  EXPECT_TRUE(std::filesystem::exists(dir / "a.did"));
  int temps = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    temps += e.path().filename().string()[0] == 't';
  EXPECT_EQ(temps, 0);
}

// Words of one stem form one group of STEMDEX; consecutive groups differ in the group bit. A
// destination without STEMDEX gets none.
TEST_F(WldTest, StemGroups) {
  const std::string cls = Class("s.did_class", false, false);
  FwWriter a(gsv), b(gsv);
  a.Add(FW_KIND_WORD, "connected", 0, Pos(0, 0, 0));
  a.Add(FW_KIND_WORD, "apple", 0, Pos(0, 0, 1));
  b.Add(FW_KIND_WORD, "connecting", 0, Pos(0, 0, 0));
  b.Add(FW_KIND_WORD, "connect", 0, Pos(0, 0, 1));
  b.Add(FW_KIND_WORD, "zebra", 0, Pos(0, 0, 2));
  ASSERT_NE(Source("a", a, cls), nullptr);
  ASSERT_NE(Source("b", b, cls), nullptr);
  CloseAll();
  KdbHandle* dest = Create(dir / "m.did", cls);
  ASSERT_EQ(Merge(dest, {dir / "a", dir / "b"}), 0);
  // Destination words: apple 0, connect 1, connected 2, connecting 3, zebra 4.
  const uint32_t bit = 1u << 23;
  std::vector<uint32_t> stems;
  for (int32_t i = 0; i < KDBN_num_entries(gsv, dest, "STEMDEX"); ++i)
    stems.push_back(static_cast<uint32_t>(Int(dest, "STEMDEX", i)));
  ASSERT_EQ(stems.size(), 5u);
  EXPECT_EQ(stems[0] & ~bit, 0u);
  std::vector<uint32_t> group{stems[1] & ~bit, stems[2] & ~bit, stems[3] & ~bit};
  std::sort(group.begin(), group.end());
  EXPECT_EQ(group, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_NE(stems[0] & bit, stems[1] & bit);
  EXPECT_EQ(stems[1] & bit, stems[2] & bit);
  EXPECT_EQ(stems[2] & bit, stems[3] & bit);
  EXPECT_NE(stems[3] & bit, stems[4] & bit);
  EXPECT_EQ(stems[4] & ~bit, 4u);
  EXPECT_EQ(KDBN_num_entries(gsv, dest, "SOUNDEX"), 5);
  // Without STEMDEX in the destination.
  KdbHandle* plain = Create(dir / "p.did", Class("p.did_class", false, false, false));
  ASSERT_EQ(Merge(plain, {dir / "a", dir / "b"}), 0);
  EXPECT_LT(KDBN_id_quiet(gsv, plain, "STEMDEX"), 0);
  EXPECT_EQ(Words(plain).size(), 5u);
}

// A span word list: per word the directory (span index << 24 | word number in that partition)
// of the partitions that hold it, the partitions' numbers in PARTNUM.
TEST_F(WldTest, SpanDirectories) {
  const std::string cls = Class("x.did_class", false, false);
  FwWriter p1(gsv), p2(gsv), p3(gsv);
  p1.Add(FW_KIND_WORD, "alpha", 0, Pos(0, 0, 0));
  p1.Add(FW_KIND_WORD, "common", 0, Pos(0, 0, 1));
  p2.Add(FW_KIND_WORD, "beta", 0, Pos(0, 0, 0));
  p3.Add(FW_KIND_WORD, "aaa", 0, Pos(0, 0, 0));
  p3.Add(FW_KIND_WORD, "common", 0, Pos(0, 0, 1));
  ASSERT_NE(Source("00000011", p1, cls), nullptr);
  ASSERT_NE(Source("00000012", p2, cls), nullptr);
  ASSERT_NE(Source("00000013", p3, cls), nullptr);
  CloseAll();
  KdbHandle* span = Create(dir / "00000005.wld", Class("span_class", true, false));
  ASSERT_EQ(Merge(span, {dir / "00000011", dir / "00000012", dir / "00000013"}), 0);
  EXPECT_EQ(Words(span), (std::vector<std::string>{".aaa", ".alpha", ".beta", ".common"}));
  EXPECT_EQ(Int(span, "PARTNUM", 0), 11);
  EXPECT_EQ(Int(span, "PARTNUM", 2), 13);
  auto dir_of = [&](int32_t e) {
    std::vector<uint32_t> out;
    const int32_t size = KDBN_entry_size(gsv, span, "FwData", e);
    std::string bytes(static_cast<size_t>(size), '\0');
    KDBN_read_entry(gsv, span, "FwData", e, bytes.data(), size);
    for (int32_t i = 0; i + 4 <= size; i += 4) {
      uint32_t v = 0;
      memcpy(&v, bytes.data() + i, 4);
      out.push_back(v);
    }
    return out;
  };
  // "common" is word 1 of partition 1 and word 1 of partition 3 ("aaa" sorts first there).
  EXPECT_EQ(dir_of(3), (std::vector<uint32_t>{1u << 24 | 1, 3u << 24 | 1}));
  EXPECT_EQ(dir_of(0), (std::vector<uint32_t>{3u << 24 | 0}));
  EXPECT_EQ(Int(span, "FwEncode", 3), FW_SPAN_ENCODING);
}

TEST_F(WldTest, Failures) {
  const std::string cls = Class("f.did_class", false, false);
  FwWldBuildReq q{};
  EXPECT_EQ(FwWordListBuild(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(WLD_E_NO_DESTINATION));
  KdbHandle* dest = Create(dir / "d.did", cls);
  ASSERT_NE(dest, nullptr);
  q.database = dest;
  EXPECT_EQ(FwWordListBuild(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(WLD_E_NO_SOURCES));
  EXPECT_EQ(Merge(dest, {dir / "missing"}), -2);
  EXPECT_TRUE(recorder.Has(WLD_E_SOURCE));
  // A word as long as the whole read buffer (8192 bytes here).
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "short", 0, Pos(0, 0, 0));
  FwHandle* s = Source("long", w, cls);
  ASSERT_NE(s, nullptr);
  const std::string huge = "." + std::string(9000, 'q');
  ASSERT_EQ(KDBN_write_string(gsv, s->database, "FwText", 1, huge.c_str()), 0);
  CloseAll();
  dest = Create(dir / "d2.did", cls);
  recorder.Clear();
  EXPECT_EQ(Merge(dest, {dir / "long"}), -2);
  EXPECT_TRUE(recorder.Has(WLD_E_LONG_WORD));
  // Committed without stamps.
  FwHandle* h = Open(dest);
  uint32_t stamp = 1;
  FwStampRead(gsv, h, nullptr, &stamp, FW_STAMP_DID);
  EXPECT_EQ(stamp, 0u);
}

// Document numbers are 16 bits: sources holding more documents than that are refused.
TEST_F(WldTest, MoreDocumentsThan16Bits) {
  const std::string cls = Class("g.did_class", false, false);
  FwWriter a(gsv), b(gsv);
  a.Add(FW_KIND_WORD, "w", 0, Pos(0, 0, 0));
  b.Add(FW_KIND_WORD, "w", 0, Pos(0, 0, 0));
  a.SetDocuments(40000);
  b.SetDocuments(30000);
  ASSERT_NE(Source("a", a, cls), nullptr);
  ASSERT_NE(Source("b", b, cls), nullptr);
  CloseAll();
  KdbHandle* dest = Create(dir / "m.did", cls);
  EXPECT_EQ(Merge(dest, {dir / "a", dir / "b"}), -2);
  EXPECT_TRUE(recorder.Has(WLD_E_DOCUMENTS));
}

}  // namespace
