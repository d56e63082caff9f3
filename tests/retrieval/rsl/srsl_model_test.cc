// The sorted result list against a plain model: random partitions (key bases rising or falling,
// every score type, limits from 1 to 600, rising order and rising ties) with removals and updates
// between them. After each update the listing, the positions, FindEntry, the scores and the
// counters match a model that orders every entered hit by score in the list's order, equal
// scores by partition (falling key base, or rising with rising ties) and then in the order the
// partition gave them, and keeps the first limit of them.
#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "tests/retrieval/rsl/rsl_test_util.h"

namespace {

using zyn_test::RslSessionTest;
using zyn_test::ScoreSpec;

struct Entry {
  uint32_t key;
  int64_t score;   // stored
  int32_t rank;    // partition rank: lower lists first among equal scores
  uint32_t index;  // place in its partition's given order
};

struct Case {
  uint8_t stored;
  uint8_t reported;
};

class SrslModelTest : public RslSessionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SrslModelTest, MatchesThePlainModel) {
  const Case c = GetParam();
  const int64_t max = c.stored == 1 ? 1 : (c.stored == 8 ? 100 : 10000);
  std::mt19937 rng(1234u + c.stored * 7u + c.reported);
  for (int round = 0; round < 24; ++round) {
    const bool rising = (round & 1) != 0;
    const bool ties_rising = (round & 2) != 0;
    const bool bases_rising = (round & 4) != 0;
    const uint32_t limit = round % 3 == 0 ? 1 + rng() % 8 : 1 + rng() % 600;
    ScoreSpec spec(!rising);
    Rsl* list = nullptr;
    // RslChoose refuses 32-bit scores with a query field (the tree kind's case): the sorted
    // kind is made directly, as for the other types.
    const uint16_t flags = (rising ? RSL_RISING : 0) | (ties_rising ? RSL_TIES_RISING : 0);
    ASSERT_EQ(RslNew(gsv, RslKindSorted(), &list, owner, "$Q", "", spec.get(), flags,
                     static_cast<int32_t>(limit), c.stored, c.reported),
              0);
    ASSERT_EQ(list->kind->kind, uint32_t{RSL_KIND_SORTED});
    store.values.clear();

    std::vector<Entry> listed;   // the model's listing after the last update
    std::vector<Entry> pending;  // entered since
    uint32_t hits_model = 0, candidates_model = 0;
    const int partitions = 2 + static_cast<int>(rng() % 6);
    auto order_less = [&](const Entry& a, const Entry& b) {
      if (a.score != b.score) return rising ? a.score < b.score : a.score > b.score;
      if (a.rank != b.rank) return a.rank < b.rank;
      return a.index < b.index;
    };
    auto update_model = [&] {
      listed.insert(listed.end(), pending.begin(), pending.end());
      pending.clear();
      std::stable_sort(listed.begin(), listed.end(), order_less);
      if (listed.size() > limit) listed.resize(limit);
    };
    auto check = [&] {
      ASSERT_EQ(list->listed, listed.size());
      ASSERT_EQ(list->hits, hits_model);
      ASSERT_EQ(list->candidates, candidates_model);
      ASSERT_EQ(list->kind->child_count(gsv, list, DLST_ENTRY_ROOT),
                static_cast<int32_t>(listed.size()));
      for (uint32_t p = 0; p < listed.size(); ++p) {
        uint32_t key = 0;
        ASSERT_EQ(list->kind->read_entry(gsv, list, static_cast<int32_t>(p), &key), 0) << p;
        ASSERT_EQ(key, listed[p].key) << "position " << p << " round " << round;
        uint32_t position = 99;
        ASSERT_EQ(list->kind->find_entry(gsv, list, key, &position), 0);
        ASSERT_EQ(position, p);
        uint32_t score = 0;
        ASSERT_EQ(SrslEntryScore(gsv, list, p | DLST_CHILD, &score), 0);
        const int64_t s = listed[p].score;
        ASSERT_EQ(score, c.reported == c.stored ? s : (s + 50) / 100);
      }
      uint32_t key = 0;
      ASSERT_EQ(list->kind->read_entry(gsv, list, static_cast<int32_t>(listed.size()), &key), -2);
      uint32_t* keys = nullptr;
      int32_t n = 0;
      ASSERT_EQ(list->kind->get_keys(gsv, list, &keys, &n), 0);
      ASSERT_EQ(n, static_cast<int32_t>(listed.size()));
      for (int32_t i = 0; i < n; ++i) ASSERT_EQ(keys[i], listed[i].key);
      HEAP_free_huge(gsv, nullptr, keys);
    };

    for (int part = 0; part < partitions; ++part) {
      const uint32_t number = bases_rising ? 1 + part : 40 - part;
      const uint32_t base = number << 16;
      const int32_t rank =
          ties_rising ? static_cast<int32_t>(number) : -static_cast<int32_t>(number);
      const uint16_t n = static_cast<uint16_t>(1 + rng() % 700);
      std::vector<uint16_t> docs;
      std::set<uint16_t> used;
      while (docs.size() < n) {
        uint16_t d = static_cast<uint16_t>(rng() % 2000);
        if (used.insert(d).second) docs.push_back(d);
      }
      // Scores by document, with a few out of range for 32-bit scores.
      std::vector<uint8_t> v(2000 * 4, 0);
      std::vector<int64_t> score_of(2000, 0);
      for (uint16_t d : docs) {
        int64_t s = max == 1 ? 1 : 1 + static_cast<int64_t>(rng() % 6) * (max / 5);
        if (rng() % 3 == 0) s = 1 + rng() % max;
        if (c.stored == 32 && rng() % 20 == 0) s = rng() % 2 ? -5 : 10001;
        s = std::min<int64_t>(s, c.stored == 32 ? s : max);
        score_of[d] = s;
        switch (c.stored) {
          case 1:
            v[d >> 3] |= static_cast<uint8_t>(1u << (d & 7));
            break;
          case 8:
            v[d] = static_cast<uint8_t>(s);
            break;
          case 16: {
            uint16_t x = static_cast<uint16_t>(s);
            memcpy(&v[2 * d], &x, 2);
            break;
          }
          default: {
            int32_t x = static_cast<int32_t>(s);
            memcpy(&v[4 * d], &x, 4);
            break;
          }
        }
        const int64_t reported = c.reported == c.stored ? s : (s + 50) / 100;
        store.values[{base + d, "$Q"}] = static_cast<uint32_t>(reported);
      }
      // The per-partition sort: by score in the list's order, equal scores by falling document
      // number, or rising with the rising-ties request.
      std::sort(docs.begin(), docs.end(), [&](uint16_t a, uint16_t b) {
        if (score_of[a] != score_of[b])
          return rising ? score_of[a] < score_of[b] : score_of[a] > score_of[b];
        return ties_rising ? a < b : a > b;
      });
      for (uint32_t i = 0; i < n; ++i) {
        const int64_t s = score_of[docs[i]];
        if (s >= 1 && s <= max) pending.push_back({base + docs[i], s, rank, i});
      }
      hits_model += n;
      candidates_model += n;
      ASSERT_EQ(RslAddPartition(gsv, list, docs.data(), base, n, n, v.data()), 0);
      if (part == 0) update_model();  // the first partition is listed at once
      if (part == 0 || rng() % 2 == 0) {
        ASSERT_EQ(RslUpdate(gsv, list), 0);
        update_model();
        ASSERT_NO_FATAL_FAILURE(check());
        // Removals between partitions.
        if (!listed.empty() && rng() % 2 == 0) {
          DocPrepWork* work = nullptr;
          ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work), 0);
          work->mask = DOC_PREP_VALUE;
          work->value = DOC_PREP_VALUE;
          std::set<uint32_t> gone;
          for (int k = 0; k < 3; ++k) {
            uint32_t key = listed[rng() % listed.size()].key;
            if (gone.insert(key).second) {
              ASSERT_EQ(DocPrepWorkAdd(work, 0, 0, key, nullptr), 0);
            }
          }
          ASSERT_EQ(DocPrepWorkAdd(work, 0, 0, 0x7F000001u, nullptr), 0);  // not listed
          ASSERT_EQ(list->kind->delete_docs(gsv, list, work), 0);
          DocPrepWorkFree(work);
          for (uint32_t key : gone)
            EXPECT_EQ(store.values[std::make_pair(key, std::string("$Q"))], 0u);
          std::erase_if(listed, [&](const Entry& e) { return gone.count(e.key) != 0; });
          hits_model -= static_cast<uint32_t>(gone.size());
          candidates_model -= static_cast<uint32_t>(gone.size());
          ASSERT_NO_FATAL_FAILURE(check());
        }
        if (!listed.empty() && rng() % 3 == 0) {
          const uint32_t first = listed[rng() % listed.size()].key & 0xFFFF0000u;
          const uint32_t length = 0x8000u;
          ASSERT_EQ(list->kind->delete_range(gsv, list, first, length), 0);
          const size_t before = listed.size();
          std::erase_if(listed,
                        [&](const Entry& e) { return e.key >= first && e.key < first + length; });
          hits_model -= static_cast<uint32_t>(before - listed.size());
          candidates_model -= static_cast<uint32_t>(before - listed.size());
          ASSERT_NO_FATAL_FAILURE(check());
        }
      }
    }
    ASSERT_EQ(RslUpdate(gsv, list), 0);
    update_model();
    ASSERT_NO_FATAL_FAILURE(check());
    RslFree(gsv, list);
  }
}

INSTANTIATE_TEST_SUITE_P(ScoreTypes, SrslModelTest,
                         ::testing::Values(Case{1, 1}, Case{8, 8}, Case{16, 16}, Case{32, 32},
                                           Case{16, 8}));

}  // namespace
