// A fixture for search tests: a session of the public API with a collection of six small
// documents indexed through it, and helpers that read a search's ranked result back.
#ifndef ZYN_TESTS_API_SEARCH_FIXTURE_H
#define ZYN_TESTS_API_SEARCH_FIXTURE_H

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"

namespace zyn_test {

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

inline ZynSearchNewArg NewRecord(const char* query = nullptr) {
  ZynSearchNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.query = query;
  return r;
}

class SearchTest : public CollectionTest {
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
    if (b != nullptr) {
      EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
    }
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

}  // namespace zyn_test

#endif
