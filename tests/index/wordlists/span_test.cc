// The span word list of a collection: opening the newest revision of "assists" (an n-gram file
// of another revision, or none, leaves no n-gram data; one that cannot be opened fails), at most
// 255 partitions, the partition's place in the span; terms resolved once for every partition
// (a partition without the word gets an empty list without a lookup; a term of more than 1000
// words is left to the partitions); the term cache shared by terms that differ only in case, and
// its eviction when memory runs short.
#include <gtest/gtest.h>

#include <strings.h>

#include <string>
#include <vector>

#include "support/wld_session.h"

namespace {

using zyn_test::FwWriter;
using zyn_test::KdbTest;
using zyn_test::Pos;
using zyn_test::WldTest;

class SpanTest : public WldTest {
 protected:
  void TearDown() override {
    if (span_ != nullptr) FwSpanRelease(gsv, span_);
    span_ = nullptr;
    WldTest::TearDown();
  }
  // Three partitions "parts/0000001n" and the span word list "coll/assists/<revision>.wld".
  void Make(const std::string& revision = "00000005") {
    std::filesystem::create_directories(dir / "parts");
    std::filesystem::create_directories(dir / "coll/assists");
    const std::string cls = Class("parts/p_class", false, true);
    FwWriter p[3] = {FwWriter(gsv), FwWriter(gsv), FwWriter(gsv)};
    p[0].Add(FW_KIND_WORD, "apple", 0, Pos(0, 0, 0));
    p[0].Add(FW_KIND_WORD, "common", 0, Pos(0, 0, 1));
    p[1].Add(FW_KIND_WORD, "apple", 0, Pos(0, 0, 0));
    p[2].Add(FW_KIND_WORD, "common", 0, Pos(0, 0, 0));
    p[2].Add(FW_KIND_WORD, "zeta", 0, Pos(0, 0, 1));
    for (int i = 0; i < 3; ++i) {
      parts_[i] = dir / ("parts/0000001" + std::to_string(i + 1));
      ASSERT_NE(Source("parts/0000001" + std::to_string(i + 1), p[i], cls), nullptr);
    }
    CloseAll();
    KdbHandle* span =
        Create(dir / ("coll/assists/" + revision + ".wld"), Class("span_class", true, true));
    ASSERT_NE(span, nullptr);
    ASSERT_EQ(Merge(span, {parts_[0], parts_[1], parts_[2]}), 0);
    CloseAll();
  }
  SpanWL* Open() {
    span_ = FwSpanOpen(gsv, &owner_, (dir / "coll").c_str());
    return span_;
  }
  FwIndexObj owner_{};
  std::string parts_[3];
  SpanWL* span_ = nullptr;
};

TEST_F(SpanTest, OpensTheNewestRevision) {
  Make("00000004");
  Make("00000005");
  SpanWL* s = Open();
  ASSERT_NE(s, nullptr) << recorder.messages.size();
  EXPECT_EQ(s->count, 3);
  EXPECT_EQ(s->numbers[0], 11);
  EXPECT_EQ(s->numbers[2], 13);
  EXPECT_EQ(s->revision, 5);
  EXPECT_EQ(s->words, 3);
  EXPECT_EQ(s->stamp, 31u);
  EXPECT_EQ(s->refs, 1);
  EXPECT_EQ(FwSpanIsCurrent(gsv, s, (dir / "coll").c_str()), 0);
  EXPECT_EQ(FwSpanIsCurrent(gsv, nullptr, (dir / "coll").c_str()), -2);
  Make("00000006");
  EXPECT_EQ(FwSpanIsCurrent(gsv, s, (dir / "coll").c_str()), -2);
  EXPECT_EQ(FwSpanIsCurrent(gsv, nullptr, (dir / "nothing").c_str()), 0);
  ASSERT_EQ(FwSpanAddRef(gsv, s), 0);
  EXPECT_EQ(FwSpanRelease(gsv, s), 0);
  EXPECT_EQ(s->refs, 1);
}

TEST_F(SpanTest, OpenFailures) {
  EXPECT_EQ(Open(), nullptr);  // no word list
  EXPECT_TRUE(recorder.Has(SPAN_E_OPEN));
  Make();
  // An n-gram file that cannot be opened fails the open.
  File("coll/assists/00000005.ngm", "not a database");
  recorder.Clear();
  EXPECT_EQ(Open(), nullptr);
  EXPECT_TRUE(recorder.Has(SPAN_E_NGRAM));
  std::filesystem::remove(dir / "coll/assists/00000005.ngm");
  EXPECT_NE(Open(), nullptr);
}

TEST_F(SpanTest, AtMost255Partitions) {
  Make();
  KdbHandle* db = KdbTest::Open(dir / "coll/assists/00000005.wld");
  ASSERT_NE(db, nullptr);
  for (int32_t i = 3; i < 300; ++i)
    ASSERT_EQ(KDBN_write_integer(gsv, db, "PARTNUM", i, 100 + i), 0);
  ASSERT_EQ(Close(db), 0);
  SpanWL* s = Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 255);
  EXPECT_EQ(s->numbers[254], 354);
}

TEST_F(SpanTest, PartitionsFindTheirPlace) {
  Make();
  SpanWL* s = Open();
  ASSERT_NE(s, nullptr);
  owner_.span = s;
  PartDbs part{};
  part.owner = &owner_;
  std::string path = parts_[2];
  part.path = path.data();
  SpanWL* found = nullptr;
  uint8_t index = 0;
  ASSERT_EQ(FwSpanPartFind(gsv, &part, &found, &index), 0);
  EXPECT_EQ(found, s);
  EXPECT_EQ(index, 3);
  std::string other = dir / "parts/00000099";
  part.path = other.data();
  EXPECT_EQ(FwSpanPartFind(gsv, &part, &found, &index), -2);
  EXPECT_EQ(found, nullptr);
}

// The word numbers of a term per partition, from one lookup in the span; "apple" is word 0 of
// partitions 1 and 2, "common" word 1 of partition 1 and word 0 of partition 3.
TEST_F(SpanTest, TermsResolvedOncePerSpan) {
  Make();
  SpanWL* s = Open();
  ASSERT_NE(s, nullptr);
  FwLookupCursor common{"common", 0, TPOP_WORD | TPOP_MOD_CASE, FW_KIND_WORD};
  struct {
    FwLookupResult head;
    int32_t entries[4];
  } small{};
  small.head.entries = small.entries;
  FwLookupResult* r = nullptr;
  SpanTerm* cached = nullptr;
  ASSERT_EQ(FwSpanTermGet(gsv, s, 3, &common, &small.head, 4, &r, &cached), 0) << Messages();
  ASSERT_EQ(r, &small.head);
  EXPECT_EQ(r->count, 1);
  EXPECT_EQ(r->entries[0], 0);
  ASSERT_EQ(FwSpanTermGet(gsv, s, 1, &common, &small.head, 4, &r, &cached), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->entries[0], 1);
  ASSERT_EQ(FwSpanTermGet(gsv, s, 2, &common, &small.head, 4, &r, &cached), 0);
  EXPECT_EQ(r, nullptr);  // not in partition 2
  EXPECT_EQ(s->cached, 1u);
  // Resolving a list: empty for a partition without the word, its entry for one with it.
  KdbHandle* db = KdbTest::Open(parts_[1] + ".did", 0);
  FwHandle* h = FwTest::Open(db);
  ASSERT_NE(h, nullptr);
  FwList list{};
  list.entry = -1;
  ASSERT_EQ(FwSpanResolve(gsv, h, s, 2, &common, &list), 0);
  EXPECT_EQ(list.flags, FW_LIST_EMPTY | FW_LIST_NO_CACHE);
  EXPECT_EQ(list.doc, FW_DOC_END);
  FwLookupCursor apple{"apple", 0, TPOP_WORD | TPOP_MOD_CASE, FW_KIND_WORD};
  FwList found{};
  found.entry = -1;
  ASSERT_EQ(FwSpanResolve(gsv, h, s, 2, &apple, &found), 0);
  EXPECT_EQ(found.entry, 0);
  EXPECT_TRUE(found.flags & FW_LIST_ARRAY);
  FwListClear(gsv, h, &found);
  // Through the handle: the term's list comes from the span's word number.
  h->span = s;
  h->span_index = 2;
  FwList opened{};
  ASSERT_EQ(FwListOpenTerm(gsv, h, &opened, &apple, 1), 0);
  EXPECT_EQ(WalkEntry(h, opened.entry).size(), 1u);
  FwListClear(gsv, h, &opened);
  FwList absent{};
  ASSERT_EQ(FwListOpenTerm(gsv, h, &absent, &common, 1), 0);
  EXPECT_TRUE(absent.flags & FW_LIST_EMPTY);
  h->span = nullptr;
}

// Terms that differ only in case share a cached term unless their operator carries Case.
TEST_F(SpanTest, CaseSharing) {
  Make();
  SpanWL* s = Open();
  ASSERT_NE(s, nullptr);
  FwLookupCursor lower{"apple", 0, TPOP_WORD, FW_KIND_WORD};
  FwLookupCursor upper{"APPLE", 0, TPOP_WORD, FW_KIND_WORD};
  FwLookupCursor exact{"APPLE", 0, TPOP_WORD | TPOP_MOD_CASE, FW_KIND_WORD};
  FwLookupResult* r = nullptr;
  SpanTerm* a = nullptr;
  SpanTerm* b = nullptr;
  SpanTerm* c = nullptr;
  FwSpanTermGet(gsv, s, 1, &lower, nullptr, 0, &r, &a);
  FwLookupFree(gsv, r);
  FwSpanTermGet(gsv, s, 1, &upper, nullptr, 0, &r, &b);
  FwLookupFree(gsv, r);
  FwSpanTermGet(gsv, s, 1, &exact, nullptr, 0, &r, &c);
  FwLookupFree(gsv, r);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(c->flags, SPAN_TERM_EMPTY);  // no "APPLE" in the span
  EXPECT_EQ(s->cached, 2u);
}

// More than 1000 words of the span match: the term is flagged too large and each partition
// looks it up itself.
TEST_F(SpanTest, LargeTermsAreLeftToThePartitions) {
  std::filesystem::create_directories(dir / "coll/assists");
  std::filesystem::create_directories(dir / "parts");
  const std::string cls = Class("parts/p_class", false, true);
  FwWriter w(gsv);
  // Vowels after the first letter do not change a soundex code: 1100 words of code B000.
  const char vowels[] = "aeiou";
  int n = 0;
  for (int a = 0; a < 5 && n < 1100; ++a)
    for (int b = 0; b < 5 && n < 1100; ++b)
      for (int c = 0; c < 5 && n < 1100; ++c)
        for (int d = 0; d < 5 && n < 1100; ++d)
          for (int e = 0; e < 5 && n < 1100; ++e, ++n)
            w.Add(FW_KIND_WORD,
                  std::string("b") + vowels[a] + vowels[b] + vowels[c] + vowels[d] + vowels[e], 0,
                  Pos(0, 0, static_cast<uint32_t>(n % 200)));
  ASSERT_NE(Source("parts/00000021", w, cls), nullptr);
  CloseAll();
  KdbHandle* span = Create(dir / "coll/assists/00000001.wld", Class("span_class", true, true));
  ASSERT_EQ(Merge(span, {dir / "parts/00000021"}), 0);
  CloseAll();
  SpanWL* s = Open();
  ASSERT_NE(s, nullptr);
  FwLookupCursor sound{"bo", 0, TPOP_SOUNDEX, FW_KIND_WORD};
  FwLookupResult* r = nullptr;
  SpanTerm* cached = nullptr;
  EXPECT_EQ(FwSpanTermGet(gsv, s, 1, &sound, nullptr, 0, &r, &cached), -2);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->flags, SPAN_TERM_TOO_LARGE);
  FwList list{};
  list.entry = -1;
  KdbHandle* db = KdbTest::Open(dir / "parts/00000021.did", 0);
  FwHandle* h = FwTest::Open(db);
  ASSERT_EQ(FwSpanResolve(gsv, h, s, 1, &sound, &list), 0);
  EXPECT_EQ(list.flags, 0);  // untouched: the partition looks it up
  EXPECT_EQ(list.entry, -1);
}

// Memory short: the byte limit falls (not below 100000) and the terms not used since the
// threshold go, until the cached terms fit again.
TEST_F(SpanTest, EvictionWhenMemoryRunsShort) {
  Make();
  SpanWL* s = Open();
  ASSERT_NE(s, nullptr);
  MemStatsInit(gsv, MEMSTATS_MIN_KB);
  MemStatsAdd(gsv, 64 * 1024 * 1024);  // far past the budget
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) texts.push_back("absent-term-" + std::to_string(i));
  for (const std::string& t : texts) {
    FwLookupCursor c{t.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
    FwLookupResult* r = nullptr;
    SpanTerm* cached = nullptr;
    FwSpanTermGet(gsv, s, 1, &c, nullptr, 0, &r, &cached);
  }
  MemStatsAdd(gsv, -64 * 1024 * 1024);
  EXPECT_EQ(s->limit, 100000u);
  EXPECT_LE(s->used, s->limit);
  EXPECT_LT(s->cached, 4000u);
  EXPECT_GT(s->cached, 0u);
  // The newest term stays.
  FwLookupCursor last{texts.back().c_str(), 0, TPOP_WORD, FW_KIND_WORD};
  const uint32_t before = s->cached;
  FwLookupResult* r = nullptr;
  SpanTerm* cached = nullptr;
  FwSpanTermGet(gsv, s, 1, &last, nullptr, 0, &r, &cached);
  EXPECT_EQ(s->cached, before);
}

}  // namespace

namespace {

// The n-gram file of a span word list the merge build made: built over its words, with the word
// list's revision, and opened with the span.
TEST_F(SpanTest, NgramFileOfAMergedSpan) {
  Make();
  KdbHandle* span = KdbTest::Open(dir / "coll/assists/00000005.wld", 0);
  ASSERT_NE(span, nullptr);
  FwHandle* h = FwTest::Open(span);
  ASSERT_NE(h, nullptr);
  KdbHandle* ngm =
      Create(dir / "coll/assists/00000005.ngm", File("n_class.ngm", zyn_test::NgmDescriptor()));
  ASSERT_NE(ngm, nullptr);
  NgmBuildReq req{h, 31, 5, ngm};
  ASSERT_EQ(NgmDrvRun(gsv, &req), 0) << Messages();
  // "apple", "common" and "zeta" give trigrams; "ppl" among them.
  const int32_t n = KDBN_num_entries(gsv, ngm, "NGRAMTEXT");
  EXPECT_GT(n, 0);
  bool found = false;
  for (int32_t i = 0; i < n && !found; ++i) {
    char b[4] = {};
    ASSERT_EQ(KDBN_read_entry(gsv, ngm, "NGRAMTEXT", i, b, 3), 0);
    found = strncasecmp(b, "ppl", 3) == 0;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(Int(ngm, "_WLDREV", 0), 5);
  CloseHandle(h);
  ASSERT_EQ(Close(ngm), 0);
  ASSERT_EQ(Close(span), 0);
  EXPECT_NE(Open(), nullptr) << Messages();
}

}  // namespace
