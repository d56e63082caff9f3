// Searches through the public API over a collection built and indexed through it: the ranked
// result and the moves between ranks and document ids, the record windows, the creation's
// checks and defaults, the sort specification, key-list searches, batch and progress events,
// background searches advanced by ZynService, information blocks and set-info changes.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"

namespace {

using Ids = std::vector<uint32_t>;

// What a search's event callback received.
struct Events {
  std::vector<ZynSearchEvent> events;
  std::vector<Ids> batch_ids;
  int stop_after = 0;  // a non-zero answer after this many events (0: never)
  static int Record(void* argument, const ZynSearchEvent* e) {
    auto* r = static_cast<Events*>(argument);
    r->events.push_back(*e);
    r->batch_ids.emplace_back();
    if (e->ids != nullptr) r->batch_ids.back().assign(e->ids, e->ids + e->batch_count);
    return r->stop_after != 0 && static_cast<int>(r->events.size()) >= r->stop_after ? 1 : 0;
  }
  int Count(uint16_t event) const {
    int n = 0;
    for (const ZynSearchEvent& e : events) n += e.event == event;
    return n;
  }
};

ZynSearchNewArg NewRecord(const char* query = nullptr) {
  ZynSearchNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.query = query;
  return r;
}

class SearchTest : public zyn_test::CollectionTest {
 protected:
  void Configure(ZynSessionNewArg& record) override { record.security_number = 0xFFFFFFFFu; }
  void SetUp() override {
    CollectionTest::SetUp();
    if (HasFatalFailure()) return;
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.service_level = 2;
    ASSERT_EQ(ZynCollectionOpen(session, &coll, &r), 0) << Messages();
    // Six documents: "alpha" in the even ones, "beta" in the odd ones, "gamma" in the first
    // three, and "alpha" once more per document number so that scores differ.
    std::vector<std::string> paths;
    for (int d = 0; d < 6; ++d) {
      std::string text = d % 2 == 0 ? "alpha" : "beta";
      for (int k = 0; k < d; ++k) text += d % 2 == 0 ? " alpha" : " beta";
      if (d < 3) text += " gamma";
      text += " filler words of document " + std::to_string(d);
      paths.push_back(dir.Write("doc" + std::to_string(d) + ".txt", text));
    }
    std::vector<const char*> p;
    for (const std::string& k : paths) p.push_back(k.c_str());
    ZynCollectionSubmitArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.operation = ZYN_SUBMIT_ADD;
    a.count = static_cast<uint32_t>(p.size());
    a.entries = p.data();
    a.bulk_start = -1;
    a.immediate = ZYN_SUBMIT_IMMEDIATE;
    ASSERT_EQ(ZynCollectionSubmit(coll, &a), 0) << Messages();
    for (const std::string& k : paths) {
      uint32_t id = 0;
      ASSERT_EQ(ZynMapKey(gsv, coll, k.c_str(), &id), 0) << Messages();
      ids.push_back(id);
      keys.push_back(k);
    }
  }
  void TearDown() override {
    for (ZynSearch* s : searches_) ZynSearchFree(s);
    searches_.clear();
    CollectionTest::TearDown();
  }
  // A search of the record (freed at the end of the test); null when it fails.
  ZynSearch* New(const ZynSearchNewArg& r, int16_t expect = 0) {
    ZynSearch* s = nullptr;
    EXPECT_EQ(ZynSearchNew(session, &s, &r), expect) << Messages();
    if (s != nullptr) searches_.push_back(s);
    return s;
  }
  void Free(ZynSearch* s) {
    EXPECT_EQ(ZynSearchFree(s), 0);
    searches_.erase(std::remove(searches_.begin(), searches_.end(), s), searches_.end());
  }
  ZynSearchInfo* Info(ZynSearch* s, bool collections = false, bool keys_too = false) {
    ZynSearchInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.collections = collections ? ZYN_YES : 0;
    a.keys = keys_too ? ZYN_YES : 0;
    ZynSearchInfo* block = nullptr;
    EXPECT_EQ(ZynSearchGetInfo(s, &a, &block), 0) << Messages();
    return block;
  }
  uint32_t Listed(ZynSearch* s) {
    ZynSearchInfo* b = Info(s);
    const uint32_t n = b != nullptr ? b->listed : 0;
    if (b != nullptr) EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
    return n;
  }
  // The ids at every listed rank, and their scores; each rank maps back to itself.
  Ids Ranked(ZynSearch* s, std::vector<uint32_t>* scores = nullptr) {
    Ids out;
    const uint32_t n = Listed(s);
    for (uint32_t rank = 0; rank < n; ++rank) {
      uint32_t id = 0, score = 0;
      EXPECT_EQ(ZynSearchNthToDocId(s, static_cast<int32_t>(rank), &id, &score), 0) << rank;
      uint32_t back = 99;
      EXPECT_EQ(ZynSearchDocIdToNth(s, id, &back), 0) << rank;
      EXPECT_EQ(back, rank);
      out.push_back(id);
      if (scores != nullptr) scores->push_back(score);
    }
    return out;
  }
  Ids Of(std::initializer_list<int> documents) const {
    Ids out;
    for (int d : documents) out.push_back(ids[d]);
    return out;
  }
  static Ids Sorted(Ids v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  ZynCollection* coll = nullptr;
  Ids ids;                        // document d's id
  std::vector<std::string> keys;  // document d's key
 private:
  std::vector<ZynSearch*> searches_;
};

// A query lists the documents that hold its words, ranked by falling score, and every rank and
// id lead to each other; positions past the end and ids outside the result are refused.
TEST_F(SearchTest, ListsScoresAndNavigates) {
  struct Case {
    const char* query;
    Ids expected;  // in key order
  };
  const Case cases[] = {
      {"alpha", Of({0, 2, 4})},
      {"beta", Of({1, 3, 5})},
      {"gamma", Of({0, 1, 2})},
      {"nothinghere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ZynSearch* s = New(NewRecord(c.query));
    ASSERT_NE(s, nullptr);
    std::vector<uint32_t> scores;
    const Ids ranked = Ranked(s, &scores);
    EXPECT_EQ(Sorted(ranked), Sorted(c.expected));
    EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend())) << "scores fall with the rank";
    for (uint32_t v : scores) EXPECT_GT(v, 0u);
    uint32_t id = 77;
    EXPECT_NE(ZynSearchNthToDocId(s, static_cast<int32_t>(ranked.size()), &id, nullptr), 0);
    EXPECT_EQ(id, 0u);
    uint32_t n = 0;
    uint32_t outside = 0;
    for (uint32_t candidate : ids)
      if (std::find(c.expected.begin(), c.expected.end(), candidate) == c.expected.end())
        outside = candidate;
    EXPECT_NE(ZynSearchDocIdToNth(s, outside, &n), 0);
    EXPECT_EQ(ZynSearchDocIdToNth(s, ids[0], nullptr), ZYN_E_VALUE);
    Free(s);
  }
  // More occurrences score higher: document 4 ("alpha" five times) leads document 0.
  ZynSearch* s = New(NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  const Ids ranked = Ranked(s);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked.front(), ids[4]);
  EXPECT_EQ(ranked.back(), ids[0]);
}

}  // namespace
