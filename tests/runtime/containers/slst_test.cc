// Sorted key lists: lookups (the empty list included), runs, deletes over coverage, copies and
// reloads from a key-value table.

#include <zyn/slst.h>

#include <gtest/gtest.h>

#include <cstring>

#include <zyn/heap.h>
#include <zyn/tdim.h>
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Builds small sorted key lists and checks them through result codes and the values handed back.
// Most tests start in Make, which writes the values into a table and then has SlstReLoad build the
// list from a key array and that table. The fixture owns list, other and table; TearDown frees
// them before the session that gsv belongs to, and passes null for those a test never made. Key
// arrays are huge heap blocks that pass to the list, so no test frees one itself.
class SlstTest : public SessionTest {
 protected:
  void TearDown() override {
    SlstFree(gsv, list);
    SlstFree(gsv, other);
    TdimDestroy(gsv, table);
    SessionTest::TearDown();
  }
  // A huge block holding keys, handed to the list.
  uint32_t* Keys(std::initializer_list<uint32_t> keys) {
    auto* block = static_cast<uint32_t*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(keys.size() * 4), HEAP_NO_COLOR));
    std::copy(keys.begin(), keys.end(), block);
    return block;
  }
  // Makes list of width with keys and values, through a table that holds the values.
  void Make(int width, std::initializer_list<uint32_t> keys,
            std::initializer_list<uint32_t> values) {
    ASSERT_EQ(SlstNew(gsv, width, &list), 0);
    ASSERT_EQ(TdimCreate(gsv, &table, width == 0 ? 0 : width), 0);
    auto v = values.begin();
    // v moves once per key with no end check, so values needs at least as many entries as keys.
    for (uint32_t k : keys) ASSERT_EQ(TdimWrite1(gsv, table, k, *v++), 0);
    ASSERT_EQ(SlstReLoad(gsv, list, table, Keys(keys), static_cast<uint32_t>(keys.size())), 0);
  }
  Slst* list = nullptr;
  Slst* other = nullptr;
  Tdim* table = nullptr;
};

TEST_F(SlstTest, EmptyListFindsNothing) {
  ASSERT_EQ(SlstNew(gsv, 8, &list), 0);
  uint32_t v = 9;
  // A miss gives 1 and still writes the output: the 9 put in v beforehand turns into 0.
  EXPECT_EQ(SlstRead1(list, 0, &v), 1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(SlstWrite1(list, 5, 1), 1);
  uint32_t pos = 0, key, run, value;
  EXPECT_EQ(SlstLoop(list, &pos, &key, &run, &value), -1);
  EXPECT_EQ(pos, SLST_NO_POSITION);
  uint8_t buf[4] = {7, 7, 7, 7};
  // A range read over no keys succeeds and leaves the caller's buffer as it was.
  EXPECT_EQ(SlstRead(list, 0, 4, buf), 0);
  EXPECT_EQ(buf[0], 7);
  uint32_t keys = 9, covered = 9;
  EXPECT_EQ(SlstPoscnt(gsv, list, 0, 10, &keys, &covered), 1);
  EXPECT_EQ(keys, 0u);
  EXPECT_EQ(covered, 0u);
}

TEST_F(SlstTest, LoopGivesRunsOfConsecutiveKeysWithEqualValues) {
  Make(8, {3, 4, 5, 9}, {1, 1, 1, 2});
  struct Case {
    uint32_t position;
    int result;
    uint32_t key, value, run;
  };
  // position is an index into the key array, not a key. Index 1 is key 4, whose run is 2 because 4
  // and 5 are left with value 1. Index 4 is one past the last key, so it ends the loop just as
  // 65535 does.
  const Case cases[] = {
      {0, 0, 3, 1, 3}, {1, 0, 4, 1, 2}, {3, 0, 9, 2, 1}, {4, -1, 0, 0, 0}, {65535, -1, 0, 0, 0}};
  for (const Case& c : cases) {
    uint32_t pos = c.position, key = 0, run = 0, value = 0;
    ASSERT_EQ(SlstLoop(list, &pos, &key, &run, &value), c.result) << c.position;
    if (c.result == 0) {
      EXPECT_EQ(pos, c.position);  // not advanced
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(run, c.run);
    } else {
      EXPECT_EQ(pos, SLST_NO_POSITION);
    }
  }
}

TEST_F(SlstTest, ReadAndWriteByWidth) {
  struct Case {
    int width;
    uint32_t written, want;
  };
  // Values are cut to the width: 0x1FF keeps its low 8 bits, 0x12345 its low 16, and at width 1
  // any non-zero value such as 5 is stored as 1.
  const Case cases[] = {{0, 1, 1},
                        {1, 5, 1},
                        {1, 0, 0},
                        {8, 0x1FF, 0xFF},
                        {16, 0x12345, 0x2345},
                        {32, 0xDEADBEEF, 0xDEADBEEF}};
  for (const Case& c : cases) {
    SlstFree(gsv, list);
    list = nullptr;
    TdimDestroy(gsv, table);
    table = nullptr;
    Make(c.width, {10, 20, 30}, {0, 0, 0});
    ASSERT_EQ(SlstWrite1(list, 20, c.written), 0);
    uint32_t v = 0;
    ASSERT_EQ(SlstRead1(list, 20, &v), 0);
    EXPECT_EQ(v, c.want) << "width " << c.width;
    EXPECT_EQ(SlstRead1(list, 15, &v), 1);
    EXPECT_EQ(SlstWrite1(list, 15, 1), 1);  // not added
    EXPECT_EQ(SlstRead1(list, 15, &v), 1);
  }
  SlstFree(gsv, list);
  // SlstNew accepts width 7; the refusal comes only from the read and the write, as -2, and the
  // read still sets v to 0.
  ASSERT_EQ(SlstNew(gsv, 7, &list), 0);
  uint32_t v = 5;
  EXPECT_EQ(SlstRead1(list, 1, &v), -2);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(SlstWrite1(list, 1, 1), -2);
}

TEST_F(SlstTest, RangeReadWritesOnlyArrayKeys) {
  Make(16, {2, 5, 6}, {200, 500, 600});
  uint16_t buf[6];
  // Slot i belongs to key 1 + i, so key 2 fills slot 1 and keys 5 and 6 fill slots 4 and 5. The
  // pattern shows which slots were left alone.
  for (auto& b : buf) b = 0xAAAA;
  ASSERT_EQ(SlstRead(list, 1, 6, buf), 0);  // keys 1..6
  const uint16_t want[6] = {0xAAAA, 200, 0xAAAA, 0xAAAA, 500, 600};
  EXPECT_EQ(std::memcmp(buf, want, sizeof want), 0);
  SlstFree(gsv, list);
  TdimDestroy(gsv, table);
  Make(1, {0, 3, 9}, {1, 1, 1});
  // Key i is bit i, lowest bit first. Keys 0 and 3 add 0x09 to 0xF0, giving 0xF9, and key 9 is bit
  // 1 of the second byte.
  uint8_t bits[2] = {0xF0, 0};
  ASSERT_EQ(SlstRead(list, 0, 16, bits), 0);
  EXPECT_EQ(bits[0], 0xF9);  // bits of keys not in the array stay as they were
  EXPECT_EQ(bits[1], 0x02);
}

TEST_F(SlstTest, DeleteClearsValuesAndCoverage) {
  Make(8, {3, 4, 5, 9}, {1, 1, 1, 2});
  // Coverage is kept apart from the key array: 20 keys become covered while the array still holds
  // 4.
  ASSERT_EQ(SlstAddRange(gsv, list, 0, 20), 0);
  uint32_t keys = 0, covered = 0;
  EXPECT_EQ(SlstPoscnt(gsv, list, 0, 20, &keys, &covered), 0);
  EXPECT_EQ(keys, 4u);
  EXPECT_EQ(covered, 20u);
  // The deleted keys stay in the array with value 0, so reads of 4 and 9 still give 0 for found.
  // Only their values and coverage go, which is why the later count over 0..9 still finds 4 keys.
  ASSERT_EQ(SlstDelete(gsv, list, 4, 6), 0);  // 4..9
  uint32_t v = 9;
  EXPECT_EQ(SlstRead1(list, 4, &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(SlstRead1(list, 9, &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(SlstRead1(list, 3, &v), 0);
  EXPECT_EQ(v, 1u);
  // Coverage 0..3 and 10..19: the range 0..9 has its covered run at the start.
  EXPECT_EQ(SlstPoscnt(gsv, list, 0, 10, &keys, &covered), 1);
  EXPECT_EQ(keys, 4u);
  EXPECT_EQ(covered, 4u);
  // 5..19 begins uncovered, then is covered to its end.
  EXPECT_EQ(SlstPoscnt(gsv, list, 5, 15, &keys, &covered), 1);
  EXPECT_EQ(covered, 10u);
}

TEST_F(SlstTest, CopyMakesIndependentBlocks) {
  Make(32, {1, 2}, {11, 22});
  ASSERT_EQ(SlstAddRange(gsv, list, 1, 5), 0);
  ASSERT_EQ(SlstNew(gsv, 32, &other), 0);
  ASSERT_EQ(SlstCopy(gsv, other, list), 0);
  // The write comes after the copy, so reading 11 from other shows that the two lists don't share
  // their values.
  ASSERT_EQ(SlstWrite1(list, 1, 99), 0);
  uint32_t v = 0;
  ASSERT_EQ(SlstRead1(other, 1, &v), 0);
  EXPECT_EQ(v, 11u);
  uint32_t keys = 0, covered = 0;
  EXPECT_EQ(SlstPoscnt(gsv, other, 1, 5, &keys, &covered), 0);
  EXPECT_EQ(keys, 2u);
  EXPECT_EQ(covered, 5u);
  Slst* narrow = nullptr;
  ASSERT_EQ(SlstNew(gsv, 8, &narrow), 0);
  EXPECT_EQ(SlstCopy(gsv, narrow, list), -2);
  SlstFree(gsv, narrow);
  // SlstInit empties the list but keeps it usable: key 1 is now a plain miss, and TearDown still
  // frees it.
  EXPECT_EQ(SlstInit(gsv, other), 0);
  EXPECT_EQ(SlstRead1(other, 1, &v), 1);
  EXPECT_EQ(SlstInit(gsv, nullptr), -2);
}

TEST_F(SlstTest, ReloadKeepsOldValuesAndReadsNewOnesFromTheTable) {
  Make(8, {1, 5}, {10, 50});
  // The table keeps 50 for key 5, so reading 55 after the reload shows that the list's own value
  // goes before the table's.
  ASSERT_EQ(SlstWrite1(list, 5, 55), 0);  // only in the list
  ASSERT_EQ(TdimWrite1(gsv, table, 7, 70), 0);
  // Key 1 is missing from the new array and drops out, key 6 is in neither place and gets 0, and
  // key 7 takes 70 from the table.
  ASSERT_EQ(SlstReLoad(gsv, list, table, Keys({5, 6, 7}), 3), 0);
  uint32_t v = 0;
  EXPECT_EQ(SlstRead1(list, 1, &v), 1);
  ASSERT_EQ(SlstRead1(list, 5, &v), 0);
  EXPECT_EQ(v, 55u);
  ASSERT_EQ(SlstRead1(list, 6, &v), 0);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(SlstRead1(list, 7, &v), 0);
  EXPECT_EQ(v, 70u);
  EXPECT_EQ(SlstReLoad(gsv, list, table, nullptr, 0), 0);
  EXPECT_EQ(SlstRead1(list, 5, &v), 1);
  auto* many = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, 65536 * 4, HEAP_NO_COLOR));
  for (uint32_t i = 0; i < 65536; ++i) many[i] = i;
  EXPECT_EQ(SlstReLoad(gsv, list, table, many, 65536), -2);  // the block is freed
  many = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, 65535 * 4, HEAP_NO_COLOR));
  // Only even keys are stored, so 3 is a miss. The last key is 131068: the limit is on the number
  // of keys, not on their size.
  for (uint32_t i = 0; i < 65535; ++i) many[i] = 2 * i;
  ASSERT_EQ(SlstReLoad(gsv, list, table, many, SLST_MAX_KEYS), 0);
  ASSERT_EQ(SlstRead1(list, 2 * 65534, &v), 0);
  EXPECT_EQ(SlstRead1(list, 3, &v), 1);
}

}  // namespace
