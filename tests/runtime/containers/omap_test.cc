// Object map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "support/session.h"

namespace {

// Tests a map that hands out small integer indices for values and gives freed indices out again.
// Inserts return the index, or 0 when refused, and finds return the value, or 0 for an index not
// in use. The tests drive growth up to the 16-bit limit, walk and dump a half-emptied map, and
// compare random use with a model that predicts each index. A map left in the fixture member is
// destroyed in TearDown before the session closes.
class OmapTest : public zyn_test::SessionTest {
 protected:
  void TearDown() override {
    if (map != nullptr) OmapDestroy(gsv, map);
    SessionTest::TearDown();
  }
  Omap* map = nullptr;
};

// Multiples of 16 are even, and nonzero for i of 1 or more. The map refuses odd values and 0.
uintptr_t V(int i) {
  return static_cast<uintptr_t>(i) * 16;
}

TEST_F(OmapTest, IndicesFromOneAndReuse) {
  ASSERT_EQ(OmapCreate(gsv, &map, nullptr, 0), 0);
  EXPECT_EQ(OmapInsert(gsv, map, V(1)), 1);
  EXPECT_EQ(OmapInsert(gsv, map, V(2)), 2);
  EXPECT_EQ(OmapInsert(gsv, map, V(3)), 3);
  EXPECT_EQ(OmapDelete(gsv, map, 2), 0);
  EXPECT_EQ(OmapFind(gsv, map, 2), 0u);
  // The freed index 2 is used again before the unused index 4.
  EXPECT_EQ(OmapInsert(gsv, map, V(4)), 2);
  EXPECT_EQ(OmapFind(gsv, map, 2), V(4));
}

TEST_F(OmapTest, GrowsByTheCreationSize) {
  ASSERT_EQ(OmapCreate(gsv, &map, nullptr, 4), 0);
  // Index 0 is never given out, so an array of 4 slots holds just three values.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(OmapInsert(gsv, map, V(i)), i);
  EXPECT_EQ(OmapFind(gsv, map, 4), 0u);  // beyond the array of 4 slots
  EXPECT_EQ(OmapDelete(gsv, map, 4), -2);
  EXPECT_EQ(OmapInsert(gsv, map, V(4)), 4);  // the array grew by 4
  // After one growth there are 8 slots, which gives indices up to 7 without growing again.
  for (int i = 5; i <= 7; ++i) EXPECT_EQ(OmapInsert(gsv, map, V(i)), i);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(OmapFind(gsv, map, i), V(i));
}

TEST_F(OmapTest, RefusedIndicesAndValues) {
  ASSERT_EQ(OmapCreate(gsv, &map, nullptr, 8), 0);
  EXPECT_EQ(OmapFind(gsv, map, 0), 0u);
  EXPECT_EQ(OmapDelete(gsv, map, 0), -2);
  EXPECT_EQ(OmapDelete(gsv, map, 3), -2);  // a free slot
  EXPECT_EQ(OmapDelete(gsv, map, -1), -2);
  recorder.Clear();
  // The result 0 cannot be mistaken for an index, since indices start at 1.
  EXPECT_EQ(OmapInsert(gsv, map, 0x1001), 0);  // odd: would read as a free link
  EXPECT_EQ(OmapInsert(gsv, map, 0), 0);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
  EXPECT_EQ(OmapInsert(gsv, map, V(1)), 1);  // the map is unharmed
}

TEST_F(OmapTest, SixteenBitIndicesLimitTheMap) {
  ASSERT_EQ(OmapCreate(gsv, &map, nullptr, 1000), 0);
  int last = 0;
  // The bound lies above the 16-bit limit, so the loop also ends if no insert is ever refused.
  for (int i = 1; i < 70000; ++i) {
    int index = OmapInsert(gsv, map, V(i));
    if (index == 0) break;
    last = index;
  }
  // 65 growths of 1000 reach 65000 slots; one more would pass 65535.
  EXPECT_EQ(last, 64999);
  EXPECT_TRUE(recorder.Has(HMAP_E_NOMEM));
  EXPECT_LE(static_cast<unsigned>(last), OMAP_MAX_SLOTS);
  // The refused growth must leave the existing slots readable.
  EXPECT_EQ(OmapFind(gsv, map, 64999), V(64999));
  // A step that lands exactly on the limit fills it.
  Omap* exact = nullptr;
  ASSERT_EQ(OmapCreate(gsv, &exact, nullptr, 13107), 0);  // 5 * 13107 = 65535
  int n = 0;
  while (OmapInsert(gsv, exact, V(n + 1)) != 0) ++n;
  // All 65535 slots exist, but slot 0 is not handed out, which leaves 65534 values.
  EXPECT_EQ(n, 65534);
  OmapDestroy(gsv, exact);
  // A first size beyond the limit is refused, and the pointer, which still held the destroyed
  // map's address, is set to null.
  EXPECT_EQ(OmapCreate(gsv, &exact, nullptr, 70000), -2);
  EXPECT_EQ(exact, nullptr);
}

TEST_F(OmapTest, LoopAndDump) {
  HEAP* heap = HEAP_create(gsv, 0, 0, "omap");
  ASSERT_NE(heap, nullptr);
  ASSERT_EQ(OmapCreate(gsv, &map, heap, 0), 0);
  for (int i = 1; i <= 40; ++i) OmapInsert(gsv, map, V(i));
  for (int i = 2; i <= 40; i += 2) OmapDelete(gsv, map, i);
  std::vector<uintptr_t> seen;
  // Starting from 0, the loop skips free slots and returns 0 at the end, which no stored value can
  // equal.
  uint32_t cursor = 0;
  while (uintptr_t v = OmapLoop(gsv, map, &cursor)) seen.push_back(v);
  ASSERT_EQ(seen.size(), 20u);
  // The even indices were deleted, so the remaining ones are 1, 3, 5 and so on: entry k holds V(2k
  // + 1).
  for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], V(static_cast<int>(2 * k + 1)));
  EXPECT_EQ(cursor, OMAP_LOOP_END);
  EXPECT_EQ(OmapLoop(gsv, map, &cursor), 0u);
  EXPECT_EQ(OmapLoop(gsv, nullptr, &cursor), 0u);

  MsgClassPushMask(gsv, 0xFF);
  recorder.Clear();
  // The callback formats one entry at the given place within the room left and returns the result
  // of STR_sprintf; the dump joins the entries into lines.
  EXPECT_EQ(OmapDump(
                gsv, map,
                [](Gsv* g, uintptr_t, char* at, int room, int index, uintptr_t value) {
                  return STR_sprintf(g, at, room, "[%d:%u] ", index, static_cast<unsigned>(value));
                },
                0),
            0);
  ASSERT_GE(recorder.messages.size(), 4u);
  EXPECT_EQ(recorder.messages[0].code, OMAP_E_DUMP);
  // rfind with start 0 matches only at the beginning of the text. Index 1 holds 16 and index 3
  // holds 48.
  EXPECT_EQ(recorder.messages[1].text.rfind("[1:16] [3:48] ", 0), 0u) << recorder.messages[1].text;
  bool free_heading = false;
  for (const auto& m : recorder.messages) free_heading |= m.code == -32052;
  EXPECT_TRUE(free_heading);
  // Freed last, first out: the free list starts at 40.
  EXPECT_EQ(recorder.messages.back().code, MSG_S_VERBATIM);
  // The map lives on the test's own heap, so it goes first, and the cleared member keeps TearDown
  // away from it.
  OmapDestroy(gsv, map);
  map = nullptr;
  HEAP_destroy(gsv, heap);
}

TEST_F(OmapTest, RandomizedAgainstModel) {
  ASSERT_EQ(OmapCreate(gsv, &map, nullptr, 16), 0);
  std::map<int, uintptr_t> model;
  std::vector<int> freed;  // the free list, last freed at the back
  std::mt19937 rng(3);
  int high = 0;
  for (int step = 0; step < 20000; ++step) {
    if (rng() % 3 != 0 || model.empty()) {
      uintptr_t value = V(static_cast<int>(rng() % 100000 + 1));
      int index = OmapInsert(gsv, map, value);
      // The index freed last comes back first: after deleting 5 and then 9, inserts give 9, then
      // 5, and only then high + 1.
      int expected = !freed.empty() ? freed.back() : high + 1;
      ASSERT_EQ(index, expected);
      if (!freed.empty())
        freed.pop_back();
      else
        high = index;
      model[index] = value;
    } else {
      auto it = model.begin();
      // Map iterators cannot jump, so a random live index is reached by stepping from the first
      // one.
      std::advance(it, rng() % model.size());
      ASSERT_EQ(OmapDelete(gsv, map, it->first), 0);
      freed.push_back(it->first);
      model.erase(it);
    }
  }
  // Runs from the unused index 0 to one past the highest handed out, so both edges and each freed
  // index must read as 0.
  for (int i = 0; i <= high + 1; ++i)
    ASSERT_EQ(OmapFind(gsv, map, i), model.count(i) ? model[i] : 0u) << i;
}

}  // namespace
