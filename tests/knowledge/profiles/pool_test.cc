// Page pools: geometry, indexes, the page hash, compaction, and a model test of random work with
// a relocation step that fixes (or refuses to fix) the references a caller holds.
#include <map>
#include <random>
#include <set>
#include <vector>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

class PoolTest : public ProfileTest {
 protected:
  void TearDown() override {
    PrfPoolFree(pool);
    if (heap != nullptr) HEAP_destroy(gsv, heap);
    ProfileTest::TearDown();
  }
  PrfPool* Make(uint32_t size, uint32_t per_page = 0) {
    if (heap == nullptr) heap = HEAP_create(gsv, 0, 0, "PoolTest");
    PrfPool* p = nullptr;
    EXPECT_EQ(PrfPoolNew(set, &p, heap, "test", size, per_page), 0);
    return p;
  }
  HEAP* heap = nullptr;
  PrfPool* pool = nullptr;
};

struct Moves {
  int calls = 0;
  std::vector<std::pair<void*, void*>> moved;  // (new, old)
};

int Record(void* owner, void* new_entry, void* old_entry) {
  auto* m = static_cast<Moves*>(owner);
  ++m->calls;
  m->moved.emplace_back(new_entry, old_entry);
  return 0;
}

TEST_F(PoolTest, GeometryFollowsTheEntrySize) {
  pool = Make(20);
  EXPECT_EQ(pool->per_page, 1638);
  EXPECT_EQ(pool->page_size, 1638u * 20 + pool->page_header);
  PrfPool* given = Make(64, PRF_PER_PAGE_QRY);
  EXPECT_EQ(given->per_page, PRF_PER_PAGE_QRY);
  PrfPoolFree(given);
  PrfPool* none = nullptr;
  EXPECT_EQ(PrfPoolNew(set, &none, heap, "tiny", 3, 0), -2);
  EXPECT_EQ(none, nullptr);
}

TEST_F(PoolTest, PackAfterReleasingTheFirstOfThree) {
  pool = Make(20);
  void* e[3];
  for (void*& p : e) p = PrfPoolAlloc(pool);
  PrfPoolRelease(pool, e[0]);
  Moves moves;
  EXPECT_EQ(PrfPoolPack(pool, &moves, Record), 0);
  EXPECT_EQ(moves.calls, 1);
  ASSERT_EQ(moves.moved.size(), 1u);
  EXPECT_EQ(moves.moved[0].first, e[0]);  // the last entry moved into the first
  EXPECT_EQ(moves.moved[0].second, e[2]);
  EXPECT_EQ(PrfPoolIndexOf(pool, e[0]), 0);
  EXPECT_EQ(PrfPoolIndexOf(pool, e[1]), 1);
  EXPECT_EQ(PrfPoolCount(pool), 2u);
  EXPECT_EQ(pool->holes, 0);
  // The next entry handed out is index 2.
  EXPECT_EQ(PrfPoolIndexOf(pool, PrfPoolAlloc(pool)), 2);
}

TEST_F(PoolTest, IndexesAndAddressesOutsideThePool) {
  pool = Make(24);
  char* first = static_cast<char*>(PrfPoolAlloc(pool));
  EXPECT_EQ(PrfPoolIndexOf(pool, first), 0);
  EXPECT_EQ(PrfPoolIndexOf(pool, first + 1), -1);  // inside an entry, not its start
  EXPECT_EQ(PrfPoolIndexOf(pool, nullptr), -1);
  int local = 0;
  EXPECT_EQ(PrfPoolIndexOf(pool, &local), -1);
  EXPECT_EQ(PrfPoolAt(pool, -1), nullptr);
  EXPECT_EQ(PrfPoolAt(pool, pool->per_page - 1), first + 24 * (pool->per_page - 1));
  EXPECT_EQ(PrfPoolAt(pool, pool->per_page), nullptr);  // pages x per_page and beyond
}

TEST_F(PoolTest, GrowingAnEmptyPoolHandsOutIndexesInOrder) {
  pool = Make(32, 10);
  ASSERT_EQ(PrfPoolGrow(pool, 3), 0);
  EXPECT_EQ(PrfPoolPages(pool), 3u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(PrfPoolIndexOf(pool, PrfPoolAlloc(pool)), i);
  EXPECT_EQ(PrfPoolPages(pool), 3u);
  EXPECT_EQ(PrfPoolIndexOf(pool, PrfPoolAlloc(pool)), 30);
  EXPECT_EQ(PrfPoolPages(pool), 4u);
}

TEST_F(PoolTest, GrowingKeepsEntriesThatWereFree) {
  pool = Make(16, 4);
  void* a = PrfPoolAlloc(pool);
  PrfPoolRelease(pool, a);
  ASSERT_EQ(PrfPoolGrow(pool, 2), 0);
  std::set<int32_t> seen;
  for (int i = 0; i < 8; ++i) seen.insert(PrfPoolIndexOf(pool, PrfPoolAlloc(pool)));
  EXPECT_EQ(seen.size(), 8u);  // index 0 came back too
  EXPECT_EQ(PrfPoolPages(pool), 2u);
}

TEST_F(PoolTest, PageHashAnswersAsTheChainDoes) {
  pool = Make(40, 50);
  std::vector<void*> entries;
  for (int i = 0; i < 50 * 20; ++i) entries.push_back(PrfPoolAlloc(pool));
  EXPECT_EQ(pool->hash, nullptr);  // 20 pages: no hash yet
  for (int i = 0; i < 50 * 5; ++i) entries.push_back(PrfPoolAlloc(pool));
  EXPECT_EQ(PrfPoolPages(pool), 25u);
  ASSERT_NE(pool->hash, nullptr);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(PrfPoolIndexOf(pool, entries[i]), static_cast<int32_t>(i));
    EXPECT_EQ(PrfPoolAt(pool, static_cast<int32_t>(i)), entries[i]);
  }
  EXPECT_EQ(PrfPoolIndexOf(pool, static_cast<char*>(entries[7]) + 3), -1);
}

TEST_F(PoolTest, PackingAPoolWithNothingInUseFreesItsPages) {
  pool = Make(20);
  std::vector<void*> entries;
  for (int i = 0; i < 4000; ++i) entries.push_back(PrfPoolAlloc(pool));
  EXPECT_EQ(PrfPoolPages(pool), 3u);
  for (void* e : entries) PrfPoolRelease(pool, e);
  Moves moves;
  EXPECT_EQ(PrfPoolPack(pool, &moves, Record), 0);
  EXPECT_EQ(PrfPoolPages(pool), 0u);
  EXPECT_EQ(moves.calls, 0);
  EXPECT_EQ(PrfPoolIndexOf(pool, PrfPoolAlloc(pool)), 0);
}

// The model: entries carry an id; the caller holds a pointer per id and lets the relocation
// step fix it. Some steps refuse (every refuse_every-th call): those entries stay where they
// were, and the pointers held for them stay right.
struct Model {
  std::map<uint64_t, void*> held;  // id -> entry
  int calls = 0;
  int refuse_every = 0;
  int refused = 0;
};

uint64_t IdOf(const void* entry) {
  uint64_t id;
  memcpy(&id, static_cast<const char*>(entry) + 8, sizeof id);
  return id;
}

int ModelRelocate(void* owner, void* new_entry, void* old_entry) {
  auto* m = static_cast<Model*>(owner);
  ++m->calls;
  if (m->refuse_every > 0 && m->calls % m->refuse_every == 0) {
    ++m->refused;
    return -2;
  }
  const uint64_t id = IdOf(new_entry);
  auto it = m->held.find(id);
  if (it == m->held.end() || it->second != old_entry) return -2;
  it->second = new_entry;
  return 0;
}

void RunModel(PoolTest* t, PrfPool* pool, int refuse_every, uint32_t seed) {
  Model m;
  m.refuse_every = refuse_every;
  std::mt19937 rng(seed);
  uint64_t next_id = 1;
  for (int step = 0; step < 6000; ++step) {
    const unsigned r = rng() % 100;
    if (r < 55 || m.held.empty()) {
      void* e = PrfPoolAlloc(pool);
      ASSERT_NE(e, nullptr);
      // A new entry is zero-filled.
      for (uint32_t k = 0; k < pool->entry_size; ++k) ASSERT_EQ(static_cast<char*>(e)[k], 0);
      const uint64_t id = next_id++;
      memcpy(static_cast<char*>(e) + 8, &id, sizeof id);
      m.held[id] = e;
    } else if (r < 97) {
      auto it = m.held.begin();
      std::advance(it, static_cast<long>(rng() % m.held.size()));
      PrfPoolRelease(pool, it->second);
      m.held.erase(it);
    } else {
      const int refused_before = m.refused;
      ASSERT_EQ(PrfPoolPack(pool, &m, ModelRelocate), 0);
      if (m.refused == refused_before) {
        // Dense after a pack where every move went through.
        std::set<int32_t> indexes;
        for (auto& [id, e] : m.held) indexes.insert(PrfPoolIndexOf(pool, e));
        ASSERT_EQ(indexes.size(), m.held.size());
        if (!indexes.empty()) {
          EXPECT_EQ(*indexes.begin(), 0);
          EXPECT_EQ(*indexes.rbegin(), static_cast<int32_t>(m.held.size()) - 1);
        }
        EXPECT_LE(uint64_t{PrfPoolPages(pool)} * pool->per_page, m.held.size() + pool->per_page);
      }
    }
    ASSERT_EQ(PrfPoolCount(pool), m.held.size());
    if (step % 500 == 0 || r >= 97)
      for (auto& [id, e] : m.held) {
        ASSERT_EQ(IdOf(e), id);
        const int32_t index = PrfPoolIndexOf(pool, e);
        ASSERT_GE(index, 0);
        ASSERT_EQ(PrfPoolAt(pool, index), e);
      }
  }
  (void)t;
}

TEST_F(PoolTest, ModelOfRandomWorkAndPacks) {
  pool = Make(24, 16);  // small pages: many pages, the page hash, pages freed by packs
  RunModel(this, pool, 0, 46);
}

TEST_F(PoolTest, ModelWithRelocationsThatFail) {
  pool = Make(24, 16);
  RunModel(this, pool, 3, 4646);
}

}  // namespace
}  // namespace zyn_test
