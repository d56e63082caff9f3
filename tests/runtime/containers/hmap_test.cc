// Handle map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "support/session.h"

namespace {

class HmapTest : public zyn_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(HmapNew(gsv, &map), 0);
  }
  void TearDown() override {
    // The map was created on the session's gsv, so it goes before the session is torn down.
    HmapFree(map);
    SessionTest::TearDown();
  }
  Hmap* map = nullptr;
};

// A key holds the slot in bits 0 to 7, the page in bits 8 to 23 and the generation in the top
// byte, so one generation step adds 16777216.
constexpr uint32_t kGeneration = 1u << 24;

TEST_F(HmapTest, KeysCarryTheGeneration) {
  uint32_t key = HmapInsert(map, 1, 0x1000);
  EXPECT_EQ(key, 1u);  // page 0, slot 1, generation 0
  EXPECT_EQ(HmapLookupByKey(map, key), 0x1000u);
  EXPECT_EQ(HmapDeleteByKey(map, key), 0);
  EXPECT_EQ(HmapDeleteByKey(map, key), -2);
  // The freed slot is reused at once, but with its generation raised by one, so the two keys
  // differ.
  uint32_t again = HmapInsert(map, 1, 0x2000);
  EXPECT_EQ(again, 1u + kGeneration);
  EXPECT_EQ(HmapLookupByKey(map, key), 0u);  // the stale key finds nothing
  EXPECT_EQ(HmapLookupByKey(map, again), 0x2000u);
}

TEST_F(HmapTest, GenerationWrapsAfter256Deletions) {
  uint32_t key = 0;
  for (int i = 0; i < 256; ++i) {
    key = HmapInsert(map, 0, 0x10);
    ASSERT_EQ(key & 0xFFFFFF, 1u);
    ASSERT_EQ(key >> 24, static_cast<uint32_t>(i));
    ASSERT_EQ(HmapDeleteByKey(map, key), 0);
  }
  // After 256 deletions the eight-bit generation is back at 0 and the first key, 1, is issued
  // again.
  EXPECT_EQ(HmapInsert(map, 0, 0x10), 1u);
}

TEST_F(HmapTest, RefusedInsertsAndLookups) {
  // Value 0 cannot be stored because a lookup returns 0 for not found, and HMAP_ANY_TAG is refused
  // as a tag because HmapLoop takes it to match every tag.
  EXPECT_EQ(HmapInsert(map, 1, 0), 0u);
  EXPECT_EQ(HmapInsert(map, HMAP_ANY_TAG, 0x10), 0u);
  EXPECT_EQ(HmapInsert(nullptr, 1, 0x10), 0u);
  EXPECT_EQ(HmapLookupByKey(map, 0), 0u);
  EXPECT_EQ(HmapLookupByKey(map, 5u << 8), 0u);  // page 5 does not exist
  EXPECT_EQ(HmapDeleteByKey(map, 0), -2);
  EXPECT_EQ(HmapLookupByHandle(map, 0), 0u);
  HmapFree(nullptr);
}

TEST_F(HmapTest, PointerSizedValuesAndLookupByHandle) {
  std::vector<int> objects(600);
  std::vector<uint32_t> keys;
  for (int& o : objects) keys.push_back(HmapInsert(map, 3, reinterpret_cast<uintptr_t>(&o)));
  // The third page begins at key 512.
  EXPECT_EQ(keys[0], 1u);
  // The 256th value gets key 256, page 1 slot 0: page 0 takes only 255 values, as its slot 0 would
  // give key 0, which means failure.
  EXPECT_EQ(keys[255], 256u);
  EXPECT_EQ(keys[511], 512u);
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(HmapLookupByKey(map, keys[i]), reinterpret_cast<uintptr_t>(&objects[i]));
    EXPECT_EQ(HmapLookupByHandle(map, reinterpret_cast<uintptr_t>(&objects[i])), keys[i]);
  }
}

TEST_F(HmapTest, LoopByTag) {
  std::vector<uint32_t> odd;
  for (uint16_t i = 1; i <= 300; ++i) {
    uint32_t k = HmapInsert(map, i % 2, i * 16);
    if (i % 2) odd.push_back(k);
  }
  std::vector<uint32_t> seen;
  // The cursor must start at 0 and be passed back unchanged; it ends at HMAP_LOOP_END, 32768 *
  // 256, one past the last slot.
  uint32_t cursor = 0;
  while (uint32_t k = HmapLoop(map, 1, &cursor)) seen.push_back(k);
  EXPECT_EQ(seen, odd);
  EXPECT_EQ(cursor, HMAP_LOOP_END);
  EXPECT_EQ(HMAP_LOOP_END, 8388608u);
  cursor = 0;
  int all = 0;
  while (HmapLoop(map, HMAP_ANY_TAG, &cursor) != 0) ++all;
  EXPECT_EQ(all, 300);
}

TEST_F(HmapTest, DumpReportsFigures) {
  MsgClassPushMask(gsv, 0xFF);
  HmapInsert(map, 2, 0xABC);
  recorder.Clear();
  EXPECT_EQ(HmapDump(map, 1), 0);
  ASSERT_FALSE(recorder.messages.empty());
  // Page 0 has 255 usable slots and one is taken, which leaves 254 free.
  EXPECT_EQ(recorder.messages[0].text, "Hmap: NP=1 MP=16 F1=254 F2=254");
  ASSERT_EQ(recorder.messages.size(), 1u + 64u);  // four slots to a line
  EXPECT_EQ(recorder.messages[1].text.rfind(
                "  0   3 {Fr   0   0}   2/00000ABC {Fr   0   3} {Fr   0   4} ", 0),
            0u)
      << recorder.messages[1].text;
}

// The page limit that follows from the 16-bit page field: at most 32768 pages of 256 slots.
TEST_F(HmapTest, FullMapRefusesFurtherValues) {
  const uint32_t capacity = HMAP_MAX_PAGES * HMAP_PAGE_SLOTS - 1;  // slot 0 of page 0 unused
  for (uint32_t i = 0; i < capacity; ++i) ASSERT_NE(HmapInsert(map, 0, 8), 0u) << i;
  recorder.Clear();
  EXPECT_EQ(HmapInsert(map, 0, 8), 0u);
  EXPECT_TRUE(recorder.Has(HMAP_E_NOMEM));
  // Freeing one slot makes room again.
  uint32_t last = (HMAP_MAX_PAGES - 1) << 8 | 255;
  // Page 32767, slot 255 is key 8388607. Each slot was filled once, so its generation is still 0
  // and this key is valid.
  EXPECT_EQ(HmapDeleteByKey(map, last), 0);
  EXPECT_EQ(HmapInsert(map, 0, 8), last + kGeneration);
}

TEST_F(HmapTest, RandomizedAgainstModel) {
  std::map<uint32_t, uintptr_t> model;
  std::vector<uint32_t> stale;
  std::mt19937 rng(7);
  for (int step = 0; step < 30000; ++step) {
    int op = rng() % 3;
    if (op < 2 || model.empty()) {
      // The random number is made odd before the multiplication, so the value cannot be 0, which
      // an insert would refuse.
      uintptr_t value = (rng() | 1) * 8;
      uint32_t key = HmapInsert(map, static_cast<uint16_t>(rng() % 4), value);
      ASSERT_NE(key, 0u);
      ASSERT_EQ(model.count(key), 0u);
      model[key] = value;
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_EQ(HmapDeleteByKey(map, it->first), 0);
      stale.push_back(it->first);
      model.erase(it);
    }
  }
  for (auto& [key, value] : model) ASSERT_EQ(HmapLookupByKey(map, key), value);
  for (uint32_t key : stale) {
    // A generation can wrap, so an old key may have been issued again; only keys not live now must
    // find nothing.
    if (!model.count(key)) {
      ASSERT_EQ(HmapLookupByKey(map, key), 0u);
    }
  }
  uint32_t cursor = 0;
  size_t n = 0;
  while (uint32_t k = HmapLoop(map, HMAP_ANY_TAG, &cursor)) {
    ASSERT_EQ(model.count(k), 1u);
    ++n;
  }
  EXPECT_EQ(n, model.size());
}

}  // namespace
