// Sorted map.
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <map>
#include <random>

#include "support/session.h"

namespace {

// Checks a map that holds pointers to the caller's records and orders them by the int32_t key at
// the offset given to SmapCreate. Finds and loops hand back the stored pointers, so the tests
// compare addresses and not contents. The fixture makes a new map for each test, and the last test
// repeats every operation on a std::map to compare results.
struct Item {
  char tag;
  int32_t key;
};

class SmapTest : public zyn_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(SmapCreate(gsv, &map, offsetof(Item, key)), 0);
  }
  void TearDown() override {
    SmapDestroy(gsv, map);
    SessionTest::TearDown();
  }
  Smap* map = nullptr;
};

TEST_F(SmapTest, FindGivesTheRecordOrTheNextSmaller) {
  Item a{'a', 10}, b{'b', 20}, c{'c', 30};
  ASSERT_EQ(SmapInsert(gsv, map, &b), 0);
  ASSERT_EQ(SmapInsert(gsv, map, &c), 0);
  ASSERT_EQ(SmapInsert(gsv, map, &a), 0);
  struct Case {
    int32_t key;
    int result;
    void* record;
  } cases[] = {{20, 0, &b}, {25, 1, &b}, {5, 1, SMAP_NOT_FOUND}, {10, 0, &a}, {30, 0, &c},
               {31, 1, &c}, {11, 1, &a}};
  // Result 1 means no exact match, and out is then the record with the next smaller key: 25 gives
  // b with key 20. Nothing lies below 5, so it gives SMAP_NOT_FOUND.
  for (const Case& k : cases) {
    void* out = nullptr;
    EXPECT_EQ(SmapFind(gsv, map, k.key, &out), k.result) << k.key;
    EXPECT_EQ(out, k.record) << k.key;
  }
  Item dup{'d', 20};
  recorder.Clear();
  EXPECT_EQ(SmapInsert(gsv, map, &dup), SMAP_E_DUPLICATE);
  EXPECT_TRUE(recorder.Has(SMAP_E_DUPLICATE));
  EXPECT_EQ(SmapSize(gsv, map), 3u);
}

TEST_F(SmapTest, EmptyMapAndDeletes) {
  void* out = nullptr;
  EXPECT_EQ(SmapFind(gsv, map, 1, &out), 1);
  EXPECT_EQ(out, SMAP_NOT_FOUND);
  Item a{'a', 1};
  recorder.Clear();
  // The last argument decides whether a missing key is reported as an error; the result is -2
  // either way.
  EXPECT_EQ(SmapDelete(gsv, map, &a, 0), -2);
  EXPECT_FALSE(recorder.Has(SMAP_E_NOT_FOUND));
  EXPECT_EQ(SmapDelete(gsv, map, &a, 1), -2);
  EXPECT_TRUE(recorder.Has(SMAP_E_NOT_FOUND));
  SmapInsert(gsv, map, &a);
  Item other{'o', 1};  // a different record with the same key removes the stored one
  EXPECT_EQ(SmapDelete(gsv, map, &other, 1), 0);
  EXPECT_EQ(SmapSize(gsv, map), 0u);
}

TEST_F(SmapTest, KeysCompareByTheirDifference) {
  // Keys within 2^31 of one another across the signed wrap: 0x7FFFFFF0 < 0x80000010.
  Item hi{'h', INT32_MAX - 15}, wrap{'w', INT32_MIN + 16};
  // The two keys are 32 apart across the wrap, so hi comes first although wrap is the smaller
  // signed number.
  SmapInsert(gsv, map, &wrap);
  SmapInsert(gsv, map, &hi);
  uint32_t cursor = 0;
  EXPECT_EQ(SmapLoop(gsv, map, &cursor), &hi);
  EXPECT_EQ(SmapLoop(gsv, map, &cursor), &wrap);
  EXPECT_EQ(SmapLoop(gsv, map, &cursor), nullptr);
}

TEST_F(SmapTest, RandomizedAgainstModel) {
  // A deque keeps earlier items at their addresses when it grows at the end; both the map and the
  // model point to them.
  std::deque<Item> items;
  std::map<int32_t, Item*> model;
  std::mt19937 rng(5);
  for (int step = 0; step < 20000; ++step) {
    int32_t key = static_cast<int32_t>(rng() % 2000) - 1000;
    switch (rng() % 3) {
      case 0: {
        items.push_back(Item{'x', key});
        int r = SmapInsert(gsv, map, &items.back());
        ASSERT_EQ(r, model.count(key) ? -32058 : 0);
        // emplace leaves an existing entry alone, just as the map keeps its first record when it
        // refuses a duplicate.
        model.emplace(key, &items.back());
        break;
      }
      case 1: {
        Item probe{'p', key};
        ASSERT_EQ(SmapDelete(gsv, map, &probe, 0), model.erase(key) ? 0 : -2);
        break;
      }
      default: {
        void* out = nullptr;
        int r = SmapFind(gsv, map, key, &out);
        // This is the first key above the one asked for, so for an absent key the entry before it
        // is the next smaller. At begin there is none.
        auto it = model.upper_bound(key);
        if (model.count(key)) {
          ASSERT_EQ(r, 0);
          ASSERT_EQ(out, model[key]);
        } else {
          ASSERT_EQ(r, 1);
          ASSERT_EQ(out, it == model.begin() ? SMAP_NOT_FOUND : std::prev(it)->second);
        }
      }
    }
    ASSERT_EQ(SmapSize(gsv, map), model.size());
  }
  uint32_t cursor = 0;
  for (auto& [key, item] : model) ASSERT_EQ(SmapLoop(gsv, map, &cursor), item);
  EXPECT_EQ(SmapLoop(gsv, map, &cursor), nullptr);
}

}  // namespace
