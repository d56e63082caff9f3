// The tree result list against a plain model: random partitions of documents with random field
// values (many ties), one to three sort keys rising and falling (integers, texts, a 32-bit score
// kept in the query field, the document key), limits from 1 up, updates between partitions and
// removals by key and by range. After each update the listing, positions, lookups, key copies
// and counters match a stable sort of every document added, in arrival order, cut at the limit.
// Then the edge cases: what an update shows and when, limits 0 and 1, a failing read.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/retrieval/rsl/rsl_test_util.h"

namespace {

using zyn_test::RslSessionTest;

// One sort key of a case: the field (empty: the score), falling or rising, text or integer.
struct Key {
  const char* name;
  bool falling;
  bool text;
  bool document_key;
};

class LrslTest : public RslSessionTest {
 protected:
  Rsl* Make(const std::vector<Key>& keys, int32_t limit, const char* query = "",
            uint8_t type = 16) {
    spec_.assign(keys.size() + 1, SortSpecEntry{});
    for (size_t i = 0; i < keys.size(); ++i) {
      spec_[i].name = keys[i].name;
      spec_[i].flags = (keys[i].falling ? 1u : 0u) | (keys[i].document_key ? 0x100u : 0u);
    }
    Rsl* list = nullptr;
    EXPECT_EQ(RslChoose(gsv, &list, owner, query, "", spec_.data(), 0, limit, type, type), 0);
    if (list != nullptr) {
      EXPECT_EQ(list->kind->kind, uint32_t{RSL_KIND_TREE});
    }
    return list;
  }
  std::vector<uint32_t> Listing(Rsl* list) {
    std::vector<uint32_t> out;
    for (uint32_t p = 0; p < list->listed; ++p) {
      uint32_t key = 0;
      EXPECT_EQ(list->kind->read_entry(gsv, list, static_cast<int32_t>(p), &key), 0);
      out.push_back(key);
    }
    return out;
  }
  // The listing read every way a caller reads it agrees with the model.
  void Check(Rsl* list, const std::vector<uint32_t>& model) {
    ASSERT_EQ(list->listed, model.size());
    ASSERT_EQ(list->kind->child_count(gsv, list, DLST_ENTRY_ROOT),
              static_cast<int32_t>(model.size()));
    for (uint32_t p = 0; p < model.size(); ++p) {
      uint32_t key = 0;
      ASSERT_EQ(list->kind->read_entry(gsv, list, static_cast<int32_t>(p), &key), 0) << p;
      ASSERT_EQ(key, model[p]) << "position " << p;
      uint32_t node = 0;
      ASSERT_EQ(list->kind->node_find(gsv, list, key, &node), 0);
      ASSERT_EQ(node, p | DLST_CHILD);
      ASSERT_EQ(list->kind->ordinal(gsv, list, node), static_cast<int32_t>(p + 1));
    }
    uint32_t key = 0;
    EXPECT_EQ(list->kind->read_entry(gsv, list, static_cast<int32_t>(model.size()), &key), -2);
    EXPECT_EQ(list->kind->read_entry(gsv, list, -1, &key), -2);
    for (int32_t asked : {-1, 0, 3}) {
      uint32_t* keys = nullptr;
      int32_t n = asked;
      ASSERT_EQ(list->kind->get_keys(gsv, list, &keys, &n), 0);
      const size_t want = asked == 3 ? std::min<size_t>(3, model.size()) : model.size();
      ASSERT_EQ(n, static_cast<int32_t>(want)) << asked;
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(keys[i], model[static_cast<size_t>(i)]);
      if (keys != nullptr) HEAP_free_huge(gsv, nullptr, keys);
    }
  }
  int Delete(Rsl* list, const std::vector<uint32_t>& keys) {
    DocPrepWork* work = nullptr;
    EXPECT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work), 0);
    work->mask = DOC_PREP_VALUE;
    work->value = DOC_PREP_VALUE;
    for (uint32_t k : keys) EXPECT_EQ(DocPrepWorkAdd(work, 0, 0, k, nullptr), 0);
    const int r = list->kind->delete_docs(gsv, list, work);
    DocPrepWorkFree(work);
    return r;
  }

  std::vector<SortSpecEntry> spec_;
};

TEST_F(LrslTest, MatchesAStableSortCutAtTheLimit) {
  const std::vector<std::vector<Key>> key_sets = {
      {{"$A", false, false, false}},
      {{"$A", true, false, false}},
      {{"$A", false, false, false}, {"T", true, true, false}},
      {{"T", false, true, false}, {"$A", true, false, false}},
      {{"", true, false, false}},                             // the 32-bit score
      {{"", false, false, false}, {"", false, false, true}},  // score, then document key
      {{"$A", true, false, false}, {"", true, false, true}},  // document key falling
      {{"T", true, true, false}, {"$A", false, false, false}, {"", true, false, false}},
  };
  const char* const texts[] = {"", "a", "b", "ab", "ba", "abc", "b"};
  std::mt19937 rng(42);
  for (size_t set = 0; set < key_sets.size(); ++set) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE("keys " + std::to_string(set) + " round " + std::to_string(round));
      const std::vector<Key>& keys = key_sets[set];
      const int32_t limits[] = {1, 2, 7, 0, static_cast<int32_t>(1 + rng() % 900), 50};
      const int32_t limit = limits[round];
      const uint32_t effective = limit == 0 ? 500u : static_cast<uint32_t>(limit);
      store.values.clear();
      store.texts.clear();
      Rsl* list = Make(keys, limit, "$Q", 32);
      ASSERT_NE(list, nullptr);
      // The model's comparison: the keys in order, each rising or falling.
      auto value = [&](uint32_t doc, const Key& k) -> int64_t {
        if (k.document_key) return doc;
        const char* name = k.name[0] == '\0' ? "$Q" : k.name;
        return static_cast<int32_t>(store.values[{doc, name}]);
      };
      auto before = [&](uint32_t a, uint32_t b) {
        for (const Key& k : keys) {
          int c = 0;
          if (k.text) {
            const std::string& x = store.texts[{a, k.name}];
            const std::string& y = store.texts[{b, k.name}];
            c = x < y ? -1 : (x > y ? 1 : 0);
          } else {
            const int64_t x = value(a, k), y = value(b, k);
            c = x < y ? -1 : (x > y ? 1 : 0);
          }
          if (c != 0) return k.falling ? c > 0 : c < 0;
        }
        return false;
      };
      std::vector<uint32_t> arrived, model;
      uint32_t hits = 0, candidates = 0;
      auto update_model = [&] {
        model = arrived;
        std::stable_sort(model.begin(), model.end(), before);
        if (model.size() > effective) model.resize(effective);
        arrived = model;  // what was cut is gone for good
      };
      const int partitions = 2 + static_cast<int>(rng() % 5);
      std::vector<uint32_t> numbers;
      for (int i = 0; i < partitions; ++i) numbers.push_back(static_cast<uint32_t>(i + 1));
      std::shuffle(numbers.begin(), numbers.end(), rng);
      bool listed_once = false;
      for (int part = 0; part < partitions; ++part) {
        const uint32_t base = numbers[static_cast<size_t>(part)] << 16;
        const uint16_t n = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : 1 + rng() % 1200);
        std::vector<uint16_t> docs;
        std::set<uint16_t> used;
        while (docs.size() < n) {
          const uint16_t d = static_cast<uint16_t>(rng() % 5000);
          if (used.insert(d).second) docs.push_back(d);
        }
        for (uint16_t d : docs) {
          const uint32_t k = base + d;
          store.values[{k, "$A"}] = static_cast<uint32_t>(static_cast<int32_t>(rng() % 9) - 3);
          store.values[{k, "$Q"}] =
              static_cast<uint32_t>(static_cast<int32_t>(rng() % 7) * 1500 - 2000);
          store.texts[{k, "T"}] = texts[rng() % 7];
        }
        const uint16_t counted = static_cast<uint16_t>(n + rng() % 5);
        ASSERT_EQ(RslAddPartition(gsv, list, docs.data(), base, n, counted, nullptr), 0);
        hits += n;
        candidates += counted;
        for (uint16_t d : docs) arrived.push_back(base + d);
        if (n > 0 && !listed_once) {
          // The first partition with hits is listed at once.
          listed_once = list->partitions == 1;
          if (listed_once) update_model();
        }
        if (rng() % 2 == 0) {
          ASSERT_EQ(RslUpdate(gsv, list), 0);
          update_model();
          listed_once = true;
        }
        ASSERT_EQ(list->hits, hits);
        ASSERT_EQ(list->candidates, candidates);
        if (listed_once) Check(list, model);
      }
      ASSERT_EQ(RslUpdate(gsv, list), 0);
      update_model();
      Check(list, model);
      // Removals: a few listed keys, then a whole partition's range.
      if (!model.empty()) {
        std::vector<uint32_t> gone;
        for (size_t i = 0; i < model.size(); i += 3) gone.push_back(model[i]);
        gone.push_back(0xFFFFFFF0u);  // not listed: nothing happens
        ASSERT_EQ(Delete(list, gone), 0);
        std::vector<uint32_t> kept;
        for (uint32_t k : model)
          if (std::find(gone.begin(), gone.end(), k) == gone.end()) kept.push_back(k);
        model = kept;
        Check(list, model);
        EXPECT_EQ(list->first_changed, -1);
        if (!model.empty()) {
          const uint32_t first = model.back() & 0xFFFF0000u;
          ASSERT_EQ(list->kind->delete_range(gsv, list, first, 0x10000), 0);
          kept.clear();
          for (uint32_t k : model)
            if ((k & 0xFFFF0000u) != first) kept.push_back(k);
          model = kept;
          Check(list, model);
        }
        // Removed documents' score fields are cleared.
        EXPECT_EQ((store.values[{gone[0], "$Q"}]), 0u);
      }
      RslFree(gsv, list);
    }
  }
}

// What an update shows: the first partition at once, later ones at the next update; the limit
// cuts in arrival order among equal values; a partition without hits only counts.
TEST_F(LrslTest, UpdatesLimitsAndTies) {
  struct Case {
    int32_t limit;
    uint32_t listed_after_first;  // the first partition: 5 documents, values 3 1 2 1 3
    uint32_t listed_at_end;       // after the second: 4 documents, values 1 0 3 1
    std::vector<uint32_t> order;  // at the end, rising values
  };
  // Keys: partition 1 documents 0..4, partition 2 documents 0..3.
  const uint32_t a = 1u << 16, b = 2u << 16;
  const Case cases[] = {
      {0, 5, 9, {b + 1, a + 1, a + 3, b + 0, b + 3, a + 2, a + 0, a + 4, b + 2}},
      {1, 1, 1, {b + 1}},
      {2, 2, 2, {b + 1, a + 1}},
      {4, 4, 4, {b + 1, a + 1, a + 3, b + 0}},
      {5, 5, 5, {b + 1, a + 1, a + 3, b + 0, b + 3}},
  };
  const int32_t first_values[] = {3, 1, 2, 1, 3};
  const int32_t second_values[] = {1, 0, 3, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    store.values.clear();
    for (uint16_t d = 0; d < 5; ++d) store.values[{a + d, "$A"}] = first_values[d];
    for (uint16_t d = 0; d < 4; ++d) store.values[{b + d, "$A"}] = second_values[d];
    Rsl* list = Make({{"$A", false, false, false}}, c.limit);
    ASSERT_NE(list, nullptr);
    const uint16_t none[] = {0};
    ASSERT_EQ(RslAddPartition(gsv, list, none, 7u << 16, 0, 40, nullptr), 0);
    EXPECT_EQ(list->listed, 0u);
    EXPECT_EQ(list->candidates, 40u);
    const uint16_t first[] = {0, 1, 2, 3, 4};
    ASSERT_EQ(RslAddPartition(gsv, list, first, a, 5, 5, nullptr), 0);
    EXPECT_EQ(list->listed, 0u) << "not the first partition added";
    ASSERT_EQ(RslUpdate(gsv, list), 0);
    EXPECT_EQ(list->listed, c.listed_after_first);
    const uint16_t second[] = {0, 1, 2, 3};
    ASSERT_EQ(RslAddPartition(gsv, list, second, b, 4, 4, nullptr), 0);
    EXPECT_EQ(list->listed, c.listed_after_first) << "listed at the next update";
    EXPECT_GE(list->first_changed, 0);
    ASSERT_EQ(RslUpdate(gsv, list), 0);
    EXPECT_EQ(list->listed, c.listed_at_end);
    EXPECT_EQ(Listing(list), c.order);
    // An update with nothing new changes nothing.
    ASSERT_EQ(RslUpdate(gsv, list), 0);
    EXPECT_EQ(Listing(list), c.order);
    RslFree(gsv, list);
  }
}

// A failing read fails the partition (the list keeps what it had); marking writes every listed
// document; a list of no keys lists in arrival order.
TEST_F(LrslTest, FailuresMarksAndArrivalOrder) {
  store.values.clear();
  for (uint16_t d = 0; d < 6; ++d) store.values[{(1u << 16) + d, "$A"}] = 6u - d;
  Rsl* list = Make({{"$A", false, false, false}}, 4);
  ASSERT_NE(list, nullptr);
  const uint16_t docs[] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(RslAddPartition(gsv, list, docs, 1u << 16, 6, 6, nullptr), 0);
  const std::vector<uint32_t> want = {0x10005, 0x10004, 0x10003, 0x10002};
  EXPECT_EQ(Listing(list), want);
  store.fail_reads = true;
  EXPECT_EQ(RslAddPartition(gsv, list, docs, 2u << 16, 6, 6, nullptr), -2);
  store.fail_reads = false;
  ASSERT_EQ(RslUpdate(gsv, list), 0);
  EXPECT_EQ(Listing(list), want);
  ASSERT_EQ(list->kind->mark_all(gsv, list, "$M"), 0);
  for (uint32_t k : want) EXPECT_EQ((store.values[{k, "$M"}]), 1u);
  EXPECT_EQ((store.values[{0x10000, "$M"}]), 0u);
  RslFree(gsv, list);

  // By score without a query field: no key is left, documents list as they came.
  Rsl* plain = Make({{"", false, false, false}, {"", true, false, false}}, 3);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(reinterpret_cast<Lrsl*>(plain)->key_count, 0u);
  const uint16_t some[] = {9, 2, 7, 5};
  ASSERT_EQ(RslAddPartition(gsv, plain, some, 3u << 16, 4, 4, nullptr), 0);
  EXPECT_EQ(Listing(plain), (std::vector<uint32_t>{0x30009, 0x30002, 0x30007}));
  RslFree(gsv, plain);
}

}  // namespace
