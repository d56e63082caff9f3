// The leaf tree against a plain model (a stable sort of the keys by their values, cut at the
// limit): random keys with ties, limits 0 and 1 and larger ones, removals by key and by range,
// trims and copies; and the capacity, split and threshold cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <zyn/zyn.h>
#include "support/session.h"

namespace {

using Keys = std::vector<uint32_t>;

class LtreeTest : public zyn_test::SessionTest {
 protected:
  void TearDown() override {
    for (LtreeCtx* t : trees_) LtreeFree(gsv, t);
    zyn_test::SessionTest::TearDown();
  }
  // Values are integers of the map; a key without one cannot be read.
  static int Read(Gsv*, LtreeCtx* tree, uint32_t key, DlstValue* values) {
    const auto* map = reinterpret_cast<const std::map<uint32_t, int32_t>*>(tree->user);
    auto it = map->find(key);
    if (it == map->end()) return -2;
    values[0] = DlstValue{};
    values[0].type = 0x12;  // a signed integer
    memcpy(values[0].data, &it->second, 4);
    return 0;
  }
  LtreeCtx* Tree(int32_t limit, uint16_t flags = 0) {
    LtreeKeyDesc key{const_cast<char*>("F"), flags, 0};
    LtreeDesc d{};
    d.limit = limit;
    d.key_count = 1;
    d.keys = &key;
    d.read = Read;
    d.user = reinterpret_cast<uintptr_t>(&values);
    LtreeCtx* t = nullptr;
    EXPECT_EQ(LtreeNew(gsv, &d, &t), 0);
    if (t != nullptr) trees_.push_back(t);
    return t;
  }
  Keys All(LtreeCtx* t) {
    Keys k(static_cast<size_t>(LtreeSize(gsv, t)) + 1);
    const int32_t n = LtreeGetKeys(gsv, t, k.data(), static_cast<int32_t>(k.size()));
    k.resize(static_cast<size_t>(std::max(n, 0)));
    return k;
  }
  // The model: keys in arrival order, stably sorted by value (falling when asked).
  Keys Model(const Keys& arrived, bool falling = false) {
    Keys k = arrived;
    std::stable_sort(k.begin(), k.end(), [&](uint32_t a, uint32_t b) {
      return falling ? values[a] > values[b] : values[a] < values[b];
    });
    return k;
  }
  // Every position and key agree with the order.
  void CheckPositions(LtreeCtx* t, const Keys& order) {
    ASSERT_EQ(LtreeSize(gsv, t), static_cast<int32_t>(order.size()));
    for (size_t i = 0; i < order.size(); ++i) {
      uint32_t k = 0;
      ASSERT_EQ(LtreeAt(gsv, t, static_cast<int32_t>(i), &k), 0);
      EXPECT_EQ(k, order[i]) << i;
      int32_t p = -1;
      ASSERT_EQ(LtreeFind(gsv, t, order[i], &p), 0);
      EXPECT_EQ(p, static_cast<int32_t>(i));
    }
    uint32_t k = 0;
    EXPECT_EQ(LtreeAt(gsv, t, static_cast<int32_t>(order.size()), &k), -2);
    EXPECT_EQ(LtreeAt(gsv, t, -1, &k), -2);
  }

  std::map<uint32_t, int32_t> values;

 private:
  std::vector<LtreeCtx*> trees_;
};

// Inserts with ties, a trim at the limit: the stable sort cut at the limit, whatever was
// turned away on the way.
TEST_F(LtreeTest, InsertsAndTrimAgreeWithAStableSortCutAtTheLimit) {
  std::mt19937 rng(5);
  for (int32_t limit : {0, 1, 2, 7, 100, 500, 3000, 100000}) {
    for (bool falling : {false, true}) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << " falling " << falling);
      values.clear();
      LtreeCtx* t = Tree(limit, falling ? LTREE_KEY_FALLING : 0);
      ASSERT_NE(t, nullptr);
      const uint32_t n = 1 + rng() % 6000;
      const int32_t spread = 1 + static_cast<int32_t>(rng() % 300);
      Keys arrived;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t key = 1000 + i * 3;
        values[key] = static_cast<int32_t>(rng() % static_cast<uint32_t>(spread)) - spread / 2;
        const int r = LtreeInsert(gsv, t, key);
        ASSERT_TRUE(r == 0 || r == 1) << r;
        arrived.push_back(key);
      }
      Keys want = Model(arrived, falling);
      if (want.size() > static_cast<size_t>(limit)) want.resize(static_cast<size_t>(limit));
      ASSERT_EQ(LtreeTrim(gsv, t, 0, limit - 1), 0);
      EXPECT_EQ(All(t), want);
      CheckPositions(t, want);
      // The copy lists the same and changes apart from it.
      LtreeCtx* copy = nullptr;
      ASSERT_EQ(LtreeSnapshot(gsv, &copy, t), 0);
      EXPECT_EQ(LtreeFirstChanged(gsv, copy), -1);
      EXPECT_EQ(All(copy), want);
      if (!want.empty()) {
        EXPECT_EQ(LtreeRemoveKey(gsv, t, want[0]), 0);
        EXPECT_EQ(All(copy), want);
      }
      LtreeFree(gsv, copy);
    }
  }
}

// Removals by key and by range among inserts keep counts and positions exact.
TEST_F(LtreeTest, RemovalsAgreeWithTheModel) {
  std::mt19937 rng(9);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    values.clear();
    // Small limits make inner nodes early; what the threshold turned away or the tree dropped
    // beyond its limit is not in the tree, and the rest must stand in the model's order.
    const bool small = round % 2 == 1;
    LtreeCtx* t = Tree(small ? 40 : 1 << 30);
    ASSERT_NE(t, nullptr);
    Keys arrived;
    uint32_t next = 1;
    for (int step = 0; step < 4000; ++step) {
      const uint32_t what = rng() % 10;
      if (small) {
        // Keep only what the tree holds (the rest was turned away or dropped beyond the
        // limit); it stands in the model's order.
        Keys held = All(t);
        std::set<uint32_t> in(held.begin(), held.end());
        arrived.erase(std::remove_if(arrived.begin(), arrived.end(),
                                     [&](uint32_t k) { return in.count(k) == 0; }),
                      arrived.end());
        ASSERT_EQ(held, Model(arrived));
      }
      if (what < 6 || arrived.empty()) {
        const uint32_t key = next++;
        values[key] = static_cast<int32_t>(rng() % 40);
        const int r = LtreeInsert(gsv, t, key);
        ASSERT_EQ(r, small ? r : 0);
        if (r == 0) arrived.push_back(key);

      } else if (what < 9) {
        const size_t i = rng() % arrived.size();
        ASSERT_EQ(LtreeRemoveKey(gsv, t, arrived[i]), 0);
        arrived.erase(arrived.begin() + static_cast<long>(i));
      } else {
        const uint32_t first = rng() % next, length = rng() % 30;
        const auto before = arrived.size();
        arrived.erase(std::remove_if(arrived.begin(), arrived.end(),
                                     [&](uint32_t k) { return k >= first && k < first + length; }),
                      arrived.end());
        EXPECT_EQ(LtreeRemoveRange(gsv, t, first, length),
                  static_cast<int32_t>(before - arrived.size()));
      }
    }
    if (small) {
      Keys held = All(t);
      std::set<uint32_t> in(held.begin(), held.end());
      arrived.erase(std::remove_if(arrived.begin(), arrived.end(),
                                   [&](uint32_t k) { return in.count(k) == 0; }),
                    arrived.end());
    }
    EXPECT_EQ(All(t), Model(arrived));
    CheckPositions(t, Model(arrived));
    // A key not in the tree is not found.
    int32_t p = 0;
    values[999999] = 1;
    EXPECT_EQ(LtreeFind(gsv, t, 999999, &p), -2);
    EXPECT_EQ(LtreeRemoveKey(gsv, t, 999999), -2);
    // Everything removed: an empty tree that takes entries again.
    EXPECT_EQ(LtreeRemoveRange(gsv, t, 0, next), static_cast<int32_t>(arrived.size()));
    EXPECT_EQ(LtreeSize(gsv, t), 0);
    values[5] = -100;  // before any threshold
    values[3] = -101;
    ASSERT_EQ(LtreeInsert(gsv, t, 5), 0);
    ASSERT_EQ(LtreeInsert(gsv, t, 3), 0);
    EXPECT_EQ(All(t), Model({5, 3}));
  }
}

TEST_F(LtreeTest, LeavesDoubleThenSplit) {
  LtreeCtx* t = Tree(500);
  ASSERT_NE(t, nullptr);
  for (uint32_t k = 1; k <= 511; ++k) {
    values[k] = static_cast<int32_t>(k);
    ASSERT_EQ(LtreeInsert(gsv, t, k), 0);
    if (k == 64 || k == 128 || k == 256) {
      EXPECT_EQ(t->root->capacity, static_cast<int32_t>(2 * k));
    }
  }
  EXPECT_TRUE(t->root->flags & LTREE_LEAF);
  EXPECT_EQ(t->root->capacity, 512);
  values[512] = 512;
  ASSERT_EQ(LtreeInsert(gsv, t, 512), 0);
  ASSERT_FALSE(t->root->flags & LTREE_LEAF);
  EXPECT_EQ(t->root->count, 512);
  EXPECT_EQ(t->root->left->capacity, 256);
  EXPECT_EQ(t->root->right->capacity, 768);
  EXPECT_EQ(t->root->left->entries, 128);
  // A large limit: a leaf splits at 8192 entries instead of doubling.
  LtreeCtx* big = Tree(100000);
  for (uint32_t k = 1; k <= 8192; ++k) {
    values[k] = static_cast<int32_t>(k);
    ASSERT_EQ(LtreeInsert(gsv, big, k), 0);
  }
  EXPECT_FALSE(big->root->flags & LTREE_LEAF);
  EXPECT_EQ(big->root->left->capacity, 4096);
  // Equal values: the split point falls to 0 and every entry goes right.
  LtreeCtx* equal = Tree(500);
  for (uint32_t k = 1; k <= 512; ++k) {
    values[10000 + k] = 7;
    ASSERT_EQ(LtreeInsert(gsv, equal, 10000 + k), 0);
  }
  ASSERT_FALSE(equal->root->flags & LTREE_LEAF);
  EXPECT_EQ(equal->root->left->entries, 0);
  EXPECT_EQ(equal->root->right->entries, 512);
}

TEST_F(LtreeTest, ThresholdTurnsAwayWhatSortsAtOrAfterIt) {
  LtreeCtx* t = Tree(100);
  for (uint32_t k = 1; k <= 700; ++k) {
    values[k] = static_cast<int32_t>(k % 350);
    ASSERT_LE(LtreeInsert(gsv, t, k), 1);
  }
  ASSERT_TRUE(t->root->flags & LTREE_THRESHOLD);
  int32_t threshold = 0;
  memcpy(&threshold, t->threshold[0].data, 4);
  values[9000] = threshold;
  EXPECT_EQ(LtreeInsert(gsv, t, 9000), 1);
  values[9001] = -1;
  EXPECT_EQ(LtreeInsert(gsv, t, 9001), 0);
  // A key that cannot be read fails and changes nothing.
  const int32_t size = LtreeSize(gsv, t);
  EXPECT_EQ(LtreeInsert(gsv, t, 424242), -2);
  EXPECT_EQ(LtreeSize(gsv, t), size);
  // Trimming lists the limit; the first changed position is noted.
  ASSERT_EQ(LtreeTrim(gsv, t, 0, 99), 0);
  EXPECT_EQ(LtreeSize(gsv, t), 100);
  EXPECT_GE(LtreeFirstChanged(gsv, t), 0);
  uint32_t first = 0;
  ASSERT_EQ(LtreeAt(gsv, t, 0, &first), 0);
  EXPECT_EQ(first, 9001u);
}

TEST_F(LtreeTest, FinishOfSevenHundredAtALimitOfFiveHundred) {
  LtreeCtx* t = Tree(500);
  Keys arrived;
  for (uint32_t k = 1; k <= 700; ++k) {
    values[k] = static_cast<int32_t>((k * 7919) % 1000);
    if (LtreeInsert(gsv, t, k) == 0) arrived.push_back(k);
  }
  Keys want = Model(arrived);
  want.resize(500);
  ASSERT_EQ(LtreeTrim(gsv, t, 0, 499), 0);
  EXPECT_EQ(All(t), want);
  EXPECT_EQ(LtreeGetKeys(gsv, t, nullptr, 3), -2);
  Keys three(3);
  EXPECT_EQ(LtreeGetKeys(gsv, t, three.data(), 3), 3);
  EXPECT_EQ(three, Keys(want.begin(), want.begin() + 3));
}

}  // namespace
