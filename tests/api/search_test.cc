// Searches through the public API over a collection built and indexed through it: the ranked
// result and the moves between ranks and document ids, the record windows, the creation's
// checks and defaults, the sort specification, key-list searches, batch and progress events,
// background searches advanced by ZynService, information blocks and set-info changes.
#include <algorithm>
#include <string>
#include <vector>

#include <zyn/docread.h>
#include "api/search_fixture.h"

namespace {

using zyn_test::Events;
using zyn_test::Ids;
using zyn_test::NewRecord;
using zyn_test::SearchTest;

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

// Each record is refused one byte short of its window, one byte past it and with a later
// interface version; its edges are accepted.
TEST_F(SearchTest, RecordWindows) {
  struct Case {
    uint16_t size;
    uint16_t version;
    int16_t expect;
  };
  const uint16_t lo = ZYN_SEARCH_NEW_MIN, hi = sizeof(ZynSearchNewArg);
  const Case news[] = {{static_cast<uint16_t>(lo - 1), ZYN_VERSION, ZYN_E_RECORD},
                       {lo, ZYN_VERSION, 0},
                       {hi, ZYN_VERSION, 0},
                       {static_cast<uint16_t>(hi + 1), ZYN_VERSION, ZYN_E_RECORD},
                       {hi, ZYN_VERSION + 1, ZYN_E_RECORD}};
  for (const Case& c : news) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.version));
    ZynSearchNewArg r = NewRecord("alpha");
    r.size = c.size;
    r.version = c.version;
    ZynSearch* s = New(r, c.expect);
    EXPECT_EQ(s != nullptr, c.expect == 0);
  }
  ZynSearch* s = New(NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  const uint16_t ilo = ZYN_SEARCH_INFO_ARG_MIN, ihi = sizeof(ZynSearchInfoArg);
  const Case infos[] = {{static_cast<uint16_t>(ilo - 1), ZYN_VERSION, ZYN_E_RECORD},
                        {ilo, ZYN_VERSION, 0},
                        {ihi, ZYN_VERSION, 0},
                        {static_cast<uint16_t>(ihi + 1), ZYN_VERSION, ZYN_E_RECORD},
                        {ihi, ZYN_VERSION + 1, ZYN_E_RECORD}};
  for (const Case& c : infos) {
    SCOPED_TRACE("info " + std::to_string(c.size));
    ZynSearchInfoArg a{};
    a.size = c.size;
    a.version = c.version;
    ZynSearchInfo* block = nullptr;
    EXPECT_EQ(ZynSearchGetInfo(s, &a, &block), c.expect);
    EXPECT_EQ(block != nullptr, c.expect == 0);
    if (block != nullptr) {
      EXPECT_EQ(block->size, sizeof(ZynSearchInfo));
      EXPECT_EQ(block->version, ZYN_VERSION);
      EXPECT_EQ(ZynSearchGetInfoFree(block), 0);
      EXPECT_EQ(ZynSearchGetInfoFree(block), ZYN_E_RECORD) << "a block is freed once";
    }
  }
  const uint16_t set = sizeof(ZynSearchSetInfoArg);
  const Case sets[] = {{static_cast<uint16_t>(set - 1), ZYN_VERSION, ZYN_E_RECORD},
                       {20, ZYN_VERSION, ZYN_E_RECORD},
                       {set, ZYN_VERSION, 0},
                       {static_cast<uint16_t>(set + 1), ZYN_VERSION, ZYN_E_RECORD},
                       {set, ZYN_VERSION + 1, ZYN_E_RECORD}};
  for (const Case& c : sets) {
    SCOPED_TRACE("set " + std::to_string(c.size));
    ZynSearchSetInfoArg a{};
    a.size = c.size;
    a.version = c.version;
    EXPECT_EQ(ZynSearchSetInfo(s, &a), c.expect);
  }
  // Out-pointers and handles.
  ZynSearchNewArg r = NewRecord("alpha");
  EXPECT_EQ(ZynSearchNew(session, nullptr, &r), ZYN_E_VALUE);
  ZynSearch* none = reinterpret_cast<ZynSearch*>(0x1000);
  EXPECT_EQ(ZynSearchNew(reinterpret_cast<ZynSession*>(coll), &none, &r), ZYN_E_HANDLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ZynSearchFree(reinterpret_cast<ZynSearch*>(coll)), ZYN_E_HANDLE);
  ZynSearchInfoArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  EXPECT_EQ(ZynSearchGetInfo(s, &a, nullptr), ZYN_E_VALUE);
}

// The creation's checks and defaults.
TEST_F(SearchTest, CreationChecksAndDefaults) {
  static ZynQueryItem item{"alpha", 0, 100};
  static const ZynQueryItem* items[] = {&item};
  const std::string at_limit(ZYN_SEARCH_TEXT_MAX, 'a');
  const std::string over_limit(ZYN_SEARCH_TEXT_MAX + 1, 'a');
  struct Case {
    const char* name;
    void (*edit)(ZynSearchNewArg&, const std::string&, const std::string&);
    int16_t expect;
  };
  const Case cases[] = {
      {"live without background",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         r.live = ZYN_YES;
         r.background = ZYN_NO;
       },
       ZYN_E_VALUE},
      {"batches without callback",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) { r.batches = ZYN_YES; },
       ZYN_E_MISSING},
      {"text and items",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         r.item_count = 1;
         r.items = items;
       },
       ZYN_E_VALUE},
      {"text and score field",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         r.score_field = "$SOMEFIELD";
       },
       ZYN_E_VALUE},
      {"items alone",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         r.query = nullptr;
         r.item_count = 1;
         r.items = items;
       },
       0},
      {"filter field and filter query",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         r.filter_field = "$SOMEFIELD";
         r.filter_query = "beta";
       },
       ZYN_E_VALUE},
      {"text of 32000 characters",
       [](ZynSearchNewArg& r, const std::string& at, const std::string&) { r.query = at.c_str(); },
       0},
      {"text of 32001 characters",
       [](ZynSearchNewArg& r, const std::string&, const std::string& over) {
         r.query = over.c_str();
       },
       ZYN_E_TOO_LONG},
      {"filter text of 32001 characters",
       [](ZynSearchNewArg& r, const std::string&, const std::string& over) {
         r.filter_query = over.c_str();
       },
       ZYN_E_TOO_LONG},
      {"key kind 2",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         static const char* k[] = {"x"};
         r.query = nullptr;
         r.key_count = 1;
         r.keys = k;
         r.key_kind = 2;
       },
       ZYN_E_VALUE},
      {"no collection",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         r.collection_count = ZYN_SEARCH_NONE;
       },
       0},
      {"a collection handle that is none",
       [](ZynSearchNewArg& r, const std::string&, const std::string&) {
         static ZynCollection* bad[] = {reinterpret_cast<ZynCollection*>(&r)};
         r.collection_count = 1;
         r.collections = bad;
       },
       ZYN_E_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZynSearchNewArg r = NewRecord("alpha");
    c.edit(r, at_limit, over_limit);
    ZynSearch* s = New(r, c.expect);
    EXPECT_EQ(s != nullptr, c.expect == 0);
    if (s != nullptr) Free(s);
  }
  // Defaults: 500 documents, every event, score kind 8; a negative maximum is the largest.
  struct Limits {
    int32_t given;
    uint16_t mask;
    int32_t max;
    uint16_t mask_out;
  };
  for (const Limits& l :
       {Limits{0, 0, 500, ZYN_SEARCH_EVENT_ALL}, Limits{-5, 4, INT32_MAX, 4}, Limits{7, 2, 7, 2}}) {
    ZynSearchNewArg r = NewRecord("alpha");
    r.max_docs = l.given;
    r.event_mask = l.mask;
    ZynSearch* s = New(r);
    ASSERT_NE(s, nullptr);
    ZynSearchInfo* b = Info(s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->max_docs, l.max);
    EXPECT_EQ(b->event_mask, l.mask_out);
    EXPECT_EQ(b->score_kind, 8);
    EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
    Free(s);
  }
  // No collection: nothing listed.
  ZynSearchNewArg r = NewRecord("alpha");
  r.collection_count = ZYN_SEARCH_NONE;
  ZynSearch* s = New(r);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Listed(s), 0u);
  // A record of version 575 keeps its minimum score at 45 and reports byte scores of kind 8.
  r = NewRecord("alpha");
  r.version = 575;
  ZynSearch* old = New(r);
  ASSERT_NE(old, nullptr);
  ZynSearchInfo* b = Info(old);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->score_kind, 8);
  EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
  uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t id = 0;
  ASSERT_EQ(ZynSearchNthToDocId(old, 0, &id, bytes), 0);
  EXPECT_NE(bytes[0], 0xEE);
  EXPECT_EQ(bytes[1], 0xEE) << "a byte score is one byte";
  EXPECT_EQ(id, ids[4]);
}

// A search within another: of this session only, and a live search.
TEST_F(SearchTest, WithinAnotherSearch) {
  ZynSearch* alpha = New(NewRecord("alpha"));
  ASSERT_NE(alpha, nullptr);
  ZynSearchNewArg r = NewRecord("gamma");
  r.within = alpha;
  ZynSearch* s = New(r);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Sorted(Ranked(s)), Of({0, 2}));
  // With a filter field as well: exclusive.
  r.filter_field = "$SOMEFIELD";
  New(r, ZYN_E_VALUE);
  // A search of another session.
  ZynSessionSpawnArg spawn = zyn_test::TestSpawnRecord();
  ZynSession* other = nullptr;
  ASSERT_EQ(ZynSessionSpawn(session, &other, &spawn), 0) << Messages();
  ZynSearch* foreign = nullptr;
  ZynSearchNewArg fr = NewRecord("alpha");
  ASSERT_EQ(ZynSearchNew(other, &foreign, &fr), 0) << Messages();
  r = NewRecord("gamma");
  r.within = foreign;
  New(r, ZYN_E_VALUE);
  EXPECT_EQ(ZynSessionFree(other), 0) << "the session frees its searches";
  EXPECT_EQ(ZynSearchFree(foreign), ZYN_E_HANDLE);
  r.within = reinterpret_cast<ZynSearch*>(coll);
  New(r, ZYN_E_RECORD);
}

// Sort specifications: pairs of field and order, at most 16 words.
TEST_F(SearchTest, SortSpecifications) {
  struct Case {
    const char* sort;
    bool readable;
  };
  const Case cases[] = {
      {"SCORE desc", true},
      {"score DESC", true},
      {"SCORE desc _ZYNDOCID asc", true},
      {"SCORE", false},
      {"SCORE desc name", false},
      {"SCORE down", false},
      {"a asc b asc c asc d asc e asc f asc g asc h asc", true},         // 16 words
      {"a asc b asc c asc d asc e asc f asc g asc h asc i asc", false},  // 18 words
      {"a asc b asc c asc d asc e asc f asc g asc h asc i", false},      // 17 words
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort);
    ZynSearchNewArg r = NewRecord("alpha");
    r.sort = c.sort;
    ZynSearch* s = nullptr;
    // A readable specification is never refused as such (a sort by fields may still fail in the
    // retrieval while its result list is not built).
    const int16_t status = ZynSearchNew(session, &s, &r);
    EXPECT_EQ(status == ZYN_E_SORT, !c.readable) << status;
    EXPECT_EQ(s != nullptr, status >= 0);
    if (s != nullptr) {
      EXPECT_EQ(ZynSearchFree(s), 0);
    }
  }
  // By score, descending, is the order without a specification.
  ZynSearchNewArg r = NewRecord("alpha");
  r.sort = "SCORE desc";
  ZynSearch* s = New(r);
  ASSERT_NE(s, nullptr);
  ZynSearch* plain = New(NewRecord("alpha"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Ranked(s), Ranked(plain));
}

// The information block: counts, flags (offset 56 reads 10 for a search with a document list),
// progress 1000 once finished, and the collections when asked.
TEST_F(SearchTest, InformationBlock) {
  ZynSearchNewArg r = NewRecord("alpha");
  r.user_data = 1234;
  ZynSearch* s = New(r);
  ASSERT_NE(s, nullptr);
  ZynSearchInfo* b = Info(s, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->session, session);
  EXPECT_EQ(b->search, s);
  EXPECT_EQ(b->user_data, 1234u);
  EXPECT_EQ(b->listed, 3u);
  EXPECT_EQ(b->hits, 3u);
  EXPECT_EQ(b->progress, 1000);
  EXPECT_EQ(b->live, static_cast<uint32_t>(ZYN_NO));
  EXPECT_EQ(b->merge, static_cast<uint32_t>(ZYN_YES));
  EXPECT_EQ(b->no_list, static_cast<uint32_t>(ZYN_NO));
  ASSERT_EQ(b->collection_count, 1);
  EXPECT_EQ(b->collections[0], coll);
  EXPECT_NE(b->query_field, nullptr);
  const size_t at56 = offsetof(ZynSearchInfo, no_list);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(b) + at56), 10u);
  EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
  // Without an out-pointer the callback receives the block and frees it.
  struct Got {
    static int Take(void* argument, ZynSearchInfo** block) {
      *static_cast<uint32_t*>(argument) = (*block)->listed;
      return ZynSearchGetInfoFree(*block);
    }
  };
  uint32_t listed = 0;
  ZynSearchInfoArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.callback = Got::Take;
  a.callback_arg = &listed;
  EXPECT_EQ(ZynSearchGetInfo(s, &a, nullptr), 0);
  EXPECT_EQ(listed, 3u);
}

// Set-info: the maximum only comes down, the merge mode needs a document list, a stop is taken.
TEST_F(SearchTest, SetInfoChanges) {
  ZynSearch* s = New(NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  struct Case {
    int32_t max;
    int16_t expect;
    int32_t after;
  };
  const Case cases[] = {
      {0, 0, 500}, {100, 0, 100}, {600, ZYN_E_VALUE, 100}, {-1, ZYN_E_VALUE, 100}, {2, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    ZynSearchSetInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.max_docs = c.max;
    EXPECT_EQ(ZynSearchSetInfo(s, &a), c.expect);
    ZynSearchInfo* b = Info(s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->max_docs, c.after);
    EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
  }
  ZynSearchNewArg r = NewRecord("alpha");
  r.max_docs = -1;
  ZynSearch* big = New(r);
  ASSERT_NE(big, nullptr);
  ZynSearchSetInfoArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.max_docs = -1;
  EXPECT_EQ(ZynSearchSetInfo(big, &a), 0) << "-1 is accepted at the largest maximum";
  // User data, event mask, merge mode, stop.
  a = ZynSearchSetInfoArg{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.user_data = 99;
  a.event_mask = 2;
  a.merge = ZYN_NO;
  a.stop = ZYN_YES;
  EXPECT_EQ(ZynSearchSetInfo(s, &a), 0);
  ZynSearchInfo* b = Info(s);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->user_data, 99u);
  EXPECT_EQ(b->event_mask, 2);
  EXPECT_EQ(b->merge, static_cast<uint32_t>(ZYN_NO));
  EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
  EXPECT_EQ(ZynSearchMerge(s), 0);
}

// Navigation scores by kind when the search has no score field of its own (a key list lists
// documents without scores).
TEST_F(SearchTest, KeyListSearches) {
  struct Case {
    std::vector<int> documents;  // the keys given, by document; -1: a key that does not exist
    bool key_list;
    int16_t expect;
    Ids listed;   // in rank order for a key list
    int warning;  // the warning expected, 0 none
  };
  const Case cases[] = {
      {{3, 1, 4}, true, 0, Of({3, 1, 4}), 0},
      {{5, -1, 0}, true, 0, Of({5, 0}), API_E_KEYS_SOME},
      {{-1, -1}, true, ZYN_E_FAILED, {}, API_E_KEYS_NONE},
      {{0, 1, 2, 3}, false, 0, Of({0, 2}), 0},  // "alpha" among the keys
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.documents.size()) + (c.key_list ? " list" : " query"));
    recorder.messages.clear();
    std::vector<std::string> given;
    for (int d : c.documents) given.push_back(d < 0 ? dir / "missing.txt" : keys[d]);
    std::vector<const char*> p;
    for (const std::string& k : given) p.push_back(k.c_str());
    ZynSearchNewArg r = NewRecord(c.key_list ? nullptr : "alpha");
    r.key_count = static_cast<uint16_t>(p.size());
    r.keys = p.data();
    r.key_kind = ZYN_SEARCH_KEYS_TEXT;
    r.key_list = c.key_list ? ZYN_YES : 0;
    ZynSearch* s = New(r, c.expect);
    EXPECT_EQ(recorder.Count("document keys of the search") > 0, c.warning != 0) << Messages();
    if (s == nullptr) continue;
    const Ids ranked = Ranked(s);
    EXPECT_EQ(c.key_list ? ranked : Sorted(ranked), c.listed);
    ZynSearchInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.keys = ZYN_YES;
    ZynSearchInfo* b = nullptr;
    ASSERT_EQ(ZynSearchGetInfo(s, &a, &b), 0) << Messages();
    EXPECT_EQ(b->key_list, c.key_list ? ZYN_YES : 0);
    EXPECT_EQ(b->key_kind, static_cast<uint32_t>(ZYN_SEARCH_KEYS_TEXT));
    std::vector<std::string> found;
    for (int d : c.documents)
      if (d >= 0) found.push_back(keys[d]);
    ASSERT_EQ(b->key_count, found.size());
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], b->keys[i]);
    EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
    Free(s);
  }
  // A key list with a sort, or in the background: refused.
  const char* one[] = {keys[0].c_str()};
  ZynSearchNewArg r = NewRecord(nullptr);
  r.key_count = 1;
  r.keys = one;
  r.key_kind = ZYN_SEARCH_KEYS_TEXT;
  r.key_list = ZYN_YES;
  r.sort = "SCORE desc";
  New(r, ZYN_E_VALUE);
  r.sort = nullptr;
  r.background = ZYN_YES;
  New(r, ZYN_E_VALUE);
  r.background = 0;
  r.filter_field = "$SOMEFIELD";
  New(r, ZYN_E_VALUE);
}

// Batch searches report their documents through events, the last one the end.
TEST_F(SearchTest, BatchEvents) {
  for (int32_t kind : {0, 16, -1}) {
    SCOPED_TRACE(kind);
    Events log;
    ZynSearchNewArg r = NewRecord("alpha");
    r.batches = ZYN_YES;
    r.callback = Events::Record;
    r.callback_arg = &log;
    r.score_kind = kind;
    ZynSearch* s = New(r);
    ASSERT_NE(s, nullptr);
    Ids seen;
    for (size_t i = 0; i < log.events.size(); ++i) {
      const ZynSearchEvent& e = log.events[i];
      EXPECT_EQ(e.size, sizeof(ZynSearchEvent));
      EXPECT_EQ(e.version, ZYN_VERSION);
      EXPECT_EQ(e.search, s);
      EXPECT_EQ(e.session, session);
      seen.insert(seen.end(), log.batch_ids[i].begin(), log.batch_ids[i].end());
    }
    EXPECT_EQ(Sorted(seen), Of({0, 2, 4}));
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back().event, ZYN_SEARCH_EVENT_FINISHED);
    EXPECT_EQ(log.events.back().progress, 1000u);
    EXPECT_EQ(log.Count(ZYN_SEARCH_EVENT_FINISHED), 1);
    // No document list: navigation is refused, offset 56 reads 11.
    uint32_t id = 0;
    EXPECT_EQ(ZynSearchNthToDocId(s, 0, &id, nullptr), ZYN_E_HANDLE);
    uint32_t n = 0;
    EXPECT_EQ(ZynSearchDocIdToNth(s, ids[0], &n), ZYN_E_HANDLE);
    ZynSearchInfo* b = Info(s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->no_list, static_cast<uint32_t>(ZYN_YES));
    EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
    ZynSearchSetInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.merge = ZYN_YES;
    EXPECT_EQ(ZynSearchSetInfo(s, &a), ZYN_E_VALUE);
    Free(s);
  }
}

// A search with a progress callback hears of its end once; an event mask without the bit
// silences it.
TEST_F(SearchTest, FinishedEvents) {
  for (uint16_t mask : {uint16_t{0}, uint16_t{ZYN_SEARCH_EVENT_PROGRESS}}) {
    Events log;
    ZynSearchNewArg r = NewRecord("alpha");
    r.callback = Events::Record;
    r.callback_arg = &log;
    r.event_mask = mask;
    ZynSearch* s = New(r);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(log.Count(ZYN_SEARCH_EVENT_FINISHED), mask == 0 ? 1 : 0);
    if (mask == 0) {
      EXPECT_EQ(log.events.back().listed, 3u);
      EXPECT_EQ(log.events.back().progress, 1000u);
    }
    EXPECT_EQ(ZynSearchMerge(s), 0);
    EXPECT_EQ(log.Count(ZYN_SEARCH_EVENT_MERGED), mask == 0 ? 1 : 0);
  }
}

// A collection that closes takes its documents out of the open searches.
TEST_F(SearchTest, ClosedCollectionLeavesSearches) {
  ZynSearch* s = New(NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Listed(s), 3u);
  ASSERT_EQ(ZynCollectionClose(coll), 0) << Messages();
  coll = nullptr;
  EXPECT_EQ(Listed(s), 0u);
  uint32_t id = 0;
  EXPECT_NE(ZynSearchNthToDocId(s, 0, &id, nullptr), 0);
  ZynSearchInfo* b = Info(s, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->collection_count, 0);
  EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
}

// Background searches without tasks wait for ZynService; a search freed before it ran goes
// cleanly; a stop request ends it.
TEST_F(SearchTest, BackgroundAdvancedByTheService) {
  ZynSearchNewArg r = NewRecord("alpha");
  r.background = ZYN_YES;
  ZynSearch* first = New(r);
  ZynSearch* second = New(r);
  ZynSearch* dropped = New(r);
  ASSERT_TRUE(first != nullptr && second != nullptr && dropped != nullptr);
  EXPECT_EQ(Listed(first), 0u);
  ZynSearchInfo* b = Info(first);
  ASSERT_NE(b, nullptr);
  EXPECT_LT(b->progress, 1000) << "a running search shows at most 990";
  EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
  Free(dropped);
  for (int i = 0; i < 10 && (Listed(first) == 0 || Listed(second) == 0); ++i)
    EXPECT_GE(ZynService(session), 0);
  EXPECT_EQ(Sorted(Ranked(first)), Of({0, 2, 4}));
  EXPECT_EQ(Sorted(Ranked(second)), Of({0, 2, 4}));
  b = Info(first);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->progress, 1000);
  EXPECT_EQ(ZynSearchGetInfoFree(b), 0);
}

// The session's security level: a session with a security number lists no document its level
// refuses, through queries and key lists. The unrestricted session lifts document 0 above level
// 3; a session spawned at level 3 no longer lists it, one at level 9 does.
TEST_F(SearchTest, SecurityLevelsHideRefusedDocuments) {
  ZynDocWriteArg w{};
  w.size = sizeof w;
  w.version = ZYN_VERSION;
  w.id = ids[0];
  w.field = "_SECURITY";
  w.kind = ZYN_DOCVAL_INTEGER;
  w.value = 7;
  ASSERT_EQ(ZynDocWrite(session, &w), 0) << Messages();
  struct Case {
    uint32_t level;
    Ids query;
    Ids keyed;
  } cases[] = {{3, Of({2, 4}), Of({1})}, {9, Of({0, 2, 4}), Of({0, 1})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ZynSessionSpawnArg sr = zyn_test::TestSpawnRecord();
    sr.security_number = c.level;
    ZynSession* low = nullptr;
    ASSERT_EQ(ZynSessionSpawn(session, &low, &sr), 0) << Messages();
    ZynSearchNewArg q = NewRecord("alpha");
    ZynSearch* s = nullptr;
    ASSERT_EQ(ZynSearchNew(low, &s, &q), 0) << Messages();
    EXPECT_EQ(Sorted(Ranked(s)), c.query);
    EXPECT_EQ(ZynSearchFree(s), 0);
    const char* both[] = {keys[0].c_str(), keys[1].c_str()};
    ZynSearchNewArg r = NewRecord(nullptr);
    r.key_count = 2;
    r.keys = both;
    r.key_kind = ZYN_SEARCH_KEYS_TEXT;
    r.key_list = ZYN_YES;
    ZynSearch* k = nullptr;
    ASSERT_EQ(ZynSearchNew(low, &k, &r), 0) << Messages();
    // Each asked key the level lets through, and never a refused document.
    EXPECT_EQ(Sorted(Ranked(k)), c.keyed);
    EXPECT_EQ(ZynSearchFree(k), 0);
    EXPECT_EQ(ZynSessionFree(low), 0);
  }
}

// Deleted documents leave the open searches.
TEST_F(SearchTest, DeletedDocumentsLeaveSearches) {
  ZynSearch* s = New(NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Listed(s), 3u);
  std::vector<const char*> p = {keys[4].c_str()};
  ZynCollectionSubmitArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.operation = ZYN_SUBMIT_DELETE;
  a.count = 1;
  a.entries = p.data();
  a.bulk_start = -1;
  a.immediate = ZYN_SUBMIT_IMMEDIATE;
  ASSERT_EQ(ZynCollectionSubmit(coll, &a), 0) << Messages();
  EXPECT_EQ(Sorted(Ranked(s)), Of({0, 2}));
  // A search made after the delete work does not list the document either (the session has
  // no security field: the deleted mark itself keeps it out).
  for (int i = 0; i < 50; ++i) ASSERT_GE(ZynService(session), 0);
  ZynSearch* after = New(NewRecord("alpha"));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Sorted(Ranked(after)), Of({0, 2}));
}

// The API vector holds the search family's calls.
TEST_F(SearchTest, ApiVectorSlots) {
  const ZynApiFn* v = nullptr;
  ASSERT_EQ(zynApiVectorGet(&v), 0);
  EXPECT_EQ(v[ZYN_SLOT_SEARCH_NEW], reinterpret_cast<ZynApiFn>(ZynSearchNew));
  EXPECT_EQ(v[ZYN_SLOT_SEARCH_FREE], reinterpret_cast<ZynApiFn>(ZynSearchFree));
  EXPECT_EQ(v[ZYN_SLOT_SEARCH_NTH_TO_DOC_ID], reinterpret_cast<ZynApiFn>(ZynSearchNthToDocId));
  EXPECT_EQ(v[ZYN_SLOT_SEARCH_DOC_ID_TO_NTH], reinterpret_cast<ZynApiFn>(ZynSearchDocIdToNth));
  // The other families of a search's road: the service, submission, document reads.
  EXPECT_EQ(v[ZYN_SLOT_SERVICE], reinterpret_cast<ZynApiFn>(ZynService));
  EXPECT_EQ(v[ZYN_SLOT_COLLECTION_SUBMIT], reinterpret_cast<ZynApiFn>(ZynCollectionSubmit));
  EXPECT_EQ(v[ZYN_SLOT_DOC_READ], reinterpret_cast<ZynApiFn>(ZynDocRead));
  EXPECT_EQ(v[ZYN_SLOT_DOC_DELETE], reinterpret_cast<ZynApiFn>(ZynDocDelete));
  EXPECT_EQ(v[ZYN_SLOT_DOC_WRITE], reinterpret_cast<ZynApiFn>(ZynDocWrite));
  EXPECT_EQ(v[ZYN_API_VECTOR_SLOTS], nullptr);
}

// A search freed from its own event callback goes once the call that ran the callback ends.
TEST_F(SearchTest, FreedFromItsOwnCallback) {
  struct Freer {
    int16_t status = 99;
    int calls = 0;
    static int Free(void* argument, const ZynSearchEvent* e) {
      auto* f = static_cast<Freer*>(argument);
      if (f->calls++ == 0) f->status = ZynSearchFree(e->search);
      return 0;
    }
  } freer;
  for (int background : {0, 1}) {
    SCOPED_TRACE(background);
    freer = Freer{};
    ZynSearchNewArg r = NewRecord("alpha");
    r.callback = Freer::Free;
    r.callback_arg = &freer;
    r.background = background ? ZYN_YES : 0;
    ZynSearch* s = nullptr;
    ASSERT_EQ(ZynSearchNew(session, &s, &r), 0) << Messages();
    for (int i = 0; background && i < 10 && freer.calls == 0; ++i) ZynService(session);
    EXPECT_EQ(freer.status, 0);
    EXPECT_EQ(ZynSearchFree(s), ZYN_E_HANDLE) << "gone once the call ended";
  }
}

}  // namespace
