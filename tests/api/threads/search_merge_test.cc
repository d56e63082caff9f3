// A merge that replaces parts under a running search: the search starts the collection again,
// so that every live document is listed once and none is lost or listed under a stale key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <zyn/optimize.h>
#include "collection/trn_fixture.h"
#include "support/api_submit.h"

namespace zyn_test {
namespace {

using Ids = std::vector<uint32_t>;
using Strings = std::vector<std::string>;

class SearchMergeTest : public TrnTest {
 protected:
  void Configure(ZynSessionNewArg& record) override {
    record.security_number = 0xFFFFFFFFu;
    record.thread_flags = ZYN_TASKS;
  }
  void SetUp() override {
    TrnTest::SetUp();
    std::filesystem::create_directories(dir / "docs");
  }
  void TearDown() override {
    for (ZynSearch* s : searches_) EXPECT_EQ(ZynSearchFree(s), 0);
    TrnTest::TearDown();
  }
  void Submit(uint32_t operation, const Strings& keys) {
    ASSERT_EQ(SubmitKeys(c, operation, keys, true), 0) << Messages();
  }
  // parts parts of size documents each, all holding the word "common".
  Strings Fill(int parts, int size) {
    Strings all;
    for (int p = 0; p < parts; ++p) {
      Strings keys;
      for (int i = 0; i < size; ++i)
        keys.push_back(dir.Write("docs/d" + std::to_string(p) + "_" + std::to_string(i) + ".txt",
                                 "common word" + std::to_string(p) + " text" + std::to_string(i)));
      Submit(ZYN_SUBMIT_ADD, keys);
      all.insert(all.end(), keys.begin(), keys.end());
    }
    return all;
  }
  uint32_t Listed(ZynSearch* s) {
    ZynSearchInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    ZynSearchInfo* b = nullptr;
    if (ZynSearchGetInfo(s, &a, &b) != 0 || b == nullptr) return 0;
    const uint32_t n = b->listed;
    ZynSearchGetInfoFree(b);
    return n;
  }
  // The ids at every listed rank, sorted; a rank that does not resolve gives 0.
  Ids Ranked(ZynSearch* s) {
    Ids out;
    const uint32_t n = Listed(s);
    for (uint32_t rank = 0; rank < n; ++rank) {
      uint32_t id = 0, score = 0;
      if (ZynSearchNthToDocId(s, static_cast<int32_t>(rank), &id, &score) != 0) id = 0;
      out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The current ids of the keys not in gone, sorted.
  Ids IdsOf(const Strings& keys, const Strings& gone) {
    Ids out;
    for (const std::string& k : keys) {
      if (std::find(gone.begin(), gone.end(), k) != gone.end()) continue;
      uint32_t id = 0;
      EXPECT_EQ(ZynMapKey(gsv, c, k.c_str(), &id), 0) << k;
      out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs the service until the search lists what is wanted (at most about ten seconds).
  void ServeUntil(ZynSearch* s, const Ids& want) {
    for (int i = 0; i < 1000 && Ranked(s) != want; ++i) {
      ASSERT_GE(ZynService(session), 0) << Messages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ZynSearch* Search(bool live) {
    ZynSearchNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.query = "common";
    r.background = ZYN_YES;
    r.live = live ? ZYN_YES : 0;
    ZynSearch* s = nullptr;
    EXPECT_EQ(ZynSearchNew(session, &s, &r), 0) << Messages();
    if (s != nullptr) searches_.push_back(s);
    return s;
  }
  void MergeAll() {
    ZynMode* m = c->policy;
    m->max_docs = 1000;
    m->goal_docs = 1000;
    m->goal_parts = 2;
    m->min_parts = 2;
    m->max_parts = 16;
    m->merge_min_docs = 0;
    m->merge_parts = 1;
    for (int passes = 0; passes < 10 && zynMultWorkPass(c) == 1; ++passes) {
    }
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();
    int parts = 0;
    for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) ++parts;
    ASSERT_EQ(parts, 1) << Messages();
  }

 private:
  std::vector<ZynSearch*> searches_;
};

// A live search that listed every part and waits, while the parts (two of them with a deleted
// document) are merged into one that holds fewer documents under their keys: afterwards it lists
// each live document once, under its new id, as a search made after the merge does.
TEST_F(SearchMergeTest, LiveSearchStartsAgainAfterAMerge) {
  const Strings keys = Fill(4, 3);
  const Strings gone = {keys[4], keys[9]};
  Submit(ZYN_SUBMIT_DELETE, gone);
  ZynSearch* s = Search(true);
  ASSERT_NE(s, nullptr);
  const Ids before = IdsOf(keys, gone);
  ServeUntil(s, before);
  ASSERT_EQ(Ranked(s), before) << Messages();
  MergeAll();
  if (HasFatalFailure()) return;
  const Ids after = IdsOf(keys, gone);
  ASSERT_NE(after, before) << "the merged part numbers its documents anew";
  ServeUntil(s, after);
  EXPECT_EQ(Ranked(s), after) << Messages();
  ZynSearch* fresh = Search(false);
  ASSERT_NE(fresh, nullptr);
  ServeUntil(fresh, after);
  EXPECT_EQ(Ranked(fresh), after);
}

}  // namespace
}  // namespace zyn_test
