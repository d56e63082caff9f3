// Arrx: reservations at either end, reads and writes by index, deletes, truncation and the
// segment limit.

#include <zyn/arrx.h>

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// An Arrx grows in two steps: ArrxExtend reserves slots at the back, or at the front when its last
// argument is 1, and ArrxAdd then fills them one by one. Reserved slots count in the size at once
// and read as 0 until they are filled. Each test gets a new array, and All() reads it back by
// index.
class ArrxTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(ArrxCreate(gsv, &array), 0);
  }
  void TearDown() override {
    ArrxFree(gsv, array);
    SessionTest::TearDown();
  }
  std::vector<uint32_t> All() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < ArrxSize(gsv, array); ++i) out.push_back(ArrxRead(gsv, array, i));
    return out;
  }
  Arrx* array = nullptr;
};

TEST_F(ArrxTest, ReservedSlotsFillInOrder) {
  ASSERT_EQ(ArrxExtend(gsv, array, 3, 0), 0);
  EXPECT_EQ(ArrxSize(gsv, array), 3u);  // they count at once
  for (uint32_t v = 0; v < 3; ++v) ASSERT_EQ(ArrxAdd(gsv, array, v), 0);
  // The three reserved slots are used up, and ArrxAdd does not reserve more by itself.
  EXPECT_EQ(ArrxAdd(gsv, array, 9), -2);
  EXPECT_EQ(All(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(ArrxTest, FrontReservationComesBeforeTheOldElements) {
  ASSERT_EQ(ArrxExtend(gsv, array, 2, 0), 0);
  ASSERT_EQ(ArrxAdd(gsv, array, 5), 0);
  ASSERT_EQ(ArrxAdd(gsv, array, 6), 0);
  // A front reservation is also filled from its low end upwards, so adding 3 and then 4 gives 3, 4
  // and not 4, 3.
  ASSERT_EQ(ArrxExtend(gsv, array, 2, 1), 0);
  ASSERT_EQ(ArrxAdd(gsv, array, 3), 0);
  ASSERT_EQ(ArrxAdd(gsv, array, 4), 0);
  EXPECT_EQ(All(), (std::vector<uint32_t>{3, 4, 5, 6}));
  ASSERT_EQ(ArrxExtend(gsv, array, 1, 1), 0);
  ASSERT_EQ(ArrxAdd(gsv, array, 2), 0);
  ASSERT_EQ(ArrxExtend(gsv, array, 1, 0), 0);
  ASSERT_EQ(ArrxAdd(gsv, array, 7), 0);
  EXPECT_EQ(All(), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7}));
}

TEST_F(ArrxTest, ReadWriteAndBounds) {
  // A read has no way to report a bad index and gives 0, while writing and deleting return -2.
  EXPECT_EQ(ArrxRead(gsv, array, 0), 0u);
  EXPECT_EQ(ArrxWrite(gsv, array, 0, 1), -2);
  EXPECT_EQ(ArrxDelete(gsv, array, 0), -2);
  ASSERT_EQ(ArrxExtend(gsv, array, 4, 0), 0);
  EXPECT_EQ(ArrxRead(gsv, array, 3), 0u);  // reserved, not yet filled
  ASSERT_EQ(ArrxWrite(gsv, array, 3, 33), 0);
  EXPECT_EQ(ArrxRead(gsv, array, 3), 33u);
  EXPECT_EQ(ArrxRead(gsv, array, 4), 0u);
  EXPECT_EQ(ArrxWrite(gsv, array, 4, 1), -2);
  // Truncation can keep all 4 elements but cannot lengthen the array.
  EXPECT_EQ(ArrxTruncate(gsv, array, 5), -2);
  // 4 + 0xFFFFFFFF would come out as 3 in 32 bits.
  EXPECT_EQ(ArrxExtend(gsv, array, 0xFFFFFFFFu, 0), -2);  // the count would wrap
  // 0x40000000 elements of 4 bytes are exactly 2^32 bytes, which would come out as 0.
  EXPECT_EQ(ArrxExtend(gsv, array, 0x40000000u, 1), -2);  // the block size would wrap
  // None of the refused calls changed the size.
  EXPECT_EQ(ArrxSize(gsv, array), 4u);
}

// Random appends at both ends, deletes, writes and truncations against a deque.
TEST_F(ArrxTest, RandomizedAgainstDeque) {
  std::deque<uint32_t> model;
  std::mt19937 rng(3);
  for (int step = 0; step < 3000; ++step) {
    // Six in ten steps grow the array, two delete and one writes. The last branch takes the rest,
    // including deletes and writes drawn while the model is empty.
    const int op = rng() % 10;
    if (op < 6) {
      // Mostly 1 to 40 elements, but one time in ten up to 1500, so that large blocks are mixed
      // with small ones.
      const uint32_t n = 1 + (rng() % 10 == 0 ? rng() % 1500 : rng() % 40);
      const bool front = rng() % 3 == 0;
      ASSERT_EQ(ArrxExtend(gsv, array, n, front), 0);
      std::vector<uint32_t> added;
      for (uint32_t i = 0; i < n; ++i) {
        added.push_back(rng());
        // Every reservation is filled within its step, as a slot left open would count in the size
        // without being in the model.
        ASSERT_EQ(ArrxAdd(gsv, array, added.back()), 0);
      }
      if (front)
        model.insert(model.begin(), added.begin(), added.end());
      else
        model.insert(model.end(), added.begin(), added.end());
    } else if (op < 8 && !model.empty()) {
      const uint32_t i = rng() % model.size();
      ASSERT_EQ(ArrxDelete(gsv, array, i), 0);
      model.erase(model.begin() + i);
    } else if (op == 8 && !model.empty()) {
      const uint32_t i = rng() % model.size();
      ASSERT_EQ(ArrxWrite(gsv, array, i, step), 0);
      model[i] = step;
    } else if (rng() % 8 == 0) {
      // The + 1 lets keep equal the present size, a truncation that removes nothing.
      const uint32_t keep = model.empty() ? 0 : rng() % (model.size() + 1);
      ASSERT_EQ(ArrxTruncate(gsv, array, keep), 0);
      model.resize(keep);
    }
    ASSERT_EQ(ArrxSize(gsv, array), model.size());
    // Reading everything back costs time in proportion to the size, so only the size is compared
    // at every step.
    if (step % 100 == 0) {
      ASSERT_EQ(All(), std::vector<uint32_t>(model.begin(), model.end())) << step;
    }
  }
  ASSERT_EQ(All(), std::vector<uint32_t>(model.begin(), model.end()));
}

// The segment table holds ARRX_MAX_SEGMENTS entries whatever the pointer size.
TEST_F(ArrxTest, SegmentLimitIsAConstant) {
  for (uint32_t i = 0; i < ARRX_MAX_SEGMENTS; ++i)
    ASSERT_EQ(ArrxExtend(gsv, array, ARRX_SEGMENT_ELEMENTS, 0), 0) << i;
  // The table is full, so even one more element is refused, at either end.
  EXPECT_EQ(ArrxExtend(gsv, array, 1, 0), -2);
  EXPECT_EQ(ArrxExtend(gsv, array, 1, 1), -2);
  EXPECT_EQ(ArrxSize(gsv, array), ARRX_MAX_SEGMENTS * ARRX_SEGMENT_ELEMENTS);
  // Keeping one element more than a segment holds frees table entries, and the array can be
  // extended again.
  ASSERT_EQ(ArrxTruncate(gsv, array, ARRX_SEGMENT_ELEMENTS + 1), 0);
  EXPECT_EQ(ArrxSize(gsv, array), ARRX_SEGMENT_ELEMENTS + 1);
  EXPECT_EQ(ArrxExtend(gsv, array, 1, 0), 0);
  ASSERT_EQ(ArrxTruncate(gsv, array, 0), 0);
  EXPECT_EQ(ArrxSize(gsv, array), 0u);
}

}  // namespace
