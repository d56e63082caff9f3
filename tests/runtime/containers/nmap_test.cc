// Range maps: merging, values by width, deleting whole ranges, the inverse read and NmapNext,
// plus a randomized run against a set model.

#include <zyn/nmap.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <random>
#include <set>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Tests maps that store ranges of 32-bit keys, with or without a value per range, and that may
// join touching ranges. Most tests insert ranges and then look up single keys, comparing the
// length of the range found, the offset inside it and its value. The last one applies random
// inserts and deletes to a map and to a set of keys side by side. TearDown destroys both fixture
// maps before the session closes, so a test need not use either.
class NmapTest : public SessionTest {
 protected:
  // Adds the flag to those already set; assigning it would drop the session's other debug flags.
  void Configure(UtlInitBlock& init) override { init.debug_flags |= UTL_DEBUG_AVL_CHECK; }
  void TearDown() override {
    // Null is accepted here, which tests that create only one map rely on.
    NmapDestroy(gsv, map);
    NmapDestroy(gsv, other);
    SessionTest::TearDown();
  }
  Nmap* map = nullptr;
  Nmap* other = nullptr;
};

TEST_F(NmapTest, MergingMapJoinsTouchingRanges) {
  // The third argument turns merging on and the fourth is the value width in bytes, 0 for a map
  // without values.
  ASSERT_EQ(NmapCreate(gsv, &map, 1, 0), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 1, 10, 0), 0);
  // 1..10 and 11..20 touch and become 1..20. Key 15 therefore reports length 20 and offset 14, and
  // 21 is the first key outside.
  ASSERT_EQ(NmapInsert(gsv, map, 11, 10, 0), 0);
  uint32_t length = 0, offset = 0;
  ASSERT_EQ(NmapFind(gsv, map, 15, &length, &offset, nullptr), 0);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(offset, 14u);
  EXPECT_EQ(NmapFind(gsv, map, 21, &length, &offset, nullptr), -2);
}

TEST_F(NmapTest, ValuesKeepTheirWidth) {
  struct Case {
    int width;
    uintptr_t value;
    uintptr_t want;
  };
  // Only the low bytes that fit the width survive, so 0x12345 is stored as 0x2345 in two bytes.
  // The last row uses the address of the array itself as a pointer-sized value.
  const Case cases[] = {
      {2, 0x12345, 0x2345},
      {4, 0x1234567890ull, 0x34567890},
      {8, reinterpret_cast<uintptr_t>(&cases), reinterpret_cast<uintptr_t>(&cases)},
  };
  for (const Case& c : cases) {
    // Drops the map of the previous round before the member is overwritten; in the first round it
    // is null.
    NmapDestroy(gsv, map);
    ASSERT_EQ(NmapCreate(gsv, &map, 0, c.width), 0);
    ASSERT_EQ(NmapInsert(gsv, map, 100, 5, c.value), 0);
    uintptr_t got = 0;  // wide enough for every width; only the width's bytes are written
    ASSERT_EQ(NmapFind(gsv, map, 102, nullptr, nullptr, &got), 0);
    // Comparing the whole variable relies on little-endian order: the bytes written at its lowest
    // address are its low bytes and the rest stay 0.
    EXPECT_EQ(got, c.want) << "width " << c.width;
  }
}

TEST_F(NmapTest, ValueOfAMergedRangeComesFromItsFirstPiece) {
  ASSERT_EQ(NmapCreate(gsv, &map, 1, 4), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 10, 10, 7), 0);
  // 10..19 and 20..24 join into 10..24. Key 22 came from the second piece but now reports the
  // first piece's 7.
  ASSERT_EQ(NmapInsert(gsv, map, 20, 5, 9), 0);
  uint32_t value = 0, length = 0;
  ASSERT_EQ(NmapFind(gsv, map, 22, &length, nullptr, &value), 0);
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(value, 7u);
  ASSERT_EQ(NmapInsert(gsv, map, 12, 2, 3), 0);  // inside, not at the start: value stays
  ASSERT_EQ(NmapFind(gsv, map, 12, nullptr, nullptr, &value), 0);
  EXPECT_EQ(value, 7u);
  ASSERT_EQ(NmapInsert(gsv, map, 10, 2, 4), 0);  // at the start: value changes
  // Probes a key far from the two just inserted, to show that the new value holds for the whole
  // joined range.
  ASSERT_EQ(NmapFind(gsv, map, 24, nullptr, nullptr, &value), 0);
  EXPECT_EQ(value, 4u);
}

TEST_F(NmapTest, RangesWithValuesAreDeletedOnlyWhole) {
  ASSERT_EQ(NmapCreate(gsv, &map, 0, 4), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 1, 20, 7), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 30, 5, 8), 0);
  // 5..9 would leave two remnants of 1..20, and a map with values refuses that.
  EXPECT_EQ(NmapDelete(gsv, map, 5, 5), -2);
  EXPECT_EQ(NmapDelete(gsv, map, 1, 32), -2);  // cuts 30-34: nothing may change
  // 1..20 was covered whole by the refused request and must still be there, so the map has to
  // check the full span before it deletes anything.
  EXPECT_EQ(NmapFind(gsv, map, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(NmapDelete(gsv, map, 1, 20), 0);
  EXPECT_EQ(NmapFind(gsv, map, 1, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(NmapFind(gsv, map, 30, nullptr, nullptr, nullptr), 0);
  // A value-less map cuts freely.
  ASSERT_EQ(NmapCreate(gsv, &other, 1, 0), 0);
  ASSERT_EQ(NmapInsert(gsv, other, 1, 20, 0), 0);
  // Splits 1..20 into 1..4 and 10..20; the lookups below probe the hole and the first key after
  // it.
  EXPECT_EQ(NmapDelete(gsv, other, 5, 5), 0);
  EXPECT_EQ(NmapFind(gsv, other, 7, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(NmapFind(gsv, other, 10, nullptr, nullptr, nullptr), 0);
}

TEST_F(NmapTest, ReadInv) {
  ASSERT_EQ(NmapCreate(gsv, &map, 1, 0), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 10, 10, 0), 0);  // 10..19
  struct Case {
    uint32_t start, length;
    int result;
    uint32_t want_start, want_length;
  };
  // Start and length are rewritten to describe the uncovered part: 10..29 with 10..19 stored
  // becomes 20..29. Result 1 means nothing was covered and both stay as given. A fully covered
  // request ends with length 0 and the start just past it, so 12..15 gives 16.
  const Case cases[] = {
      {5, 15, 0, 5, 5},     // uncovered 5..9 then covered to the end
      {10, 20, 0, 20, 10},  // covered run 10..19, then the rest
      {30, 10, 1, 30, 10},  // nothing covered
      {12, 4, 0, 16, 0},    // a run reaching past the range ends with it
      {10, 10, 0, 20, 0},
  };
  for (const Case& c : cases) {
    // The call changes both variables, so it works on copies and the row keeps its input for the
    // failure text.
    uint32_t s = c.start, l = c.length;
    EXPECT_EQ(NmapReadInv(gsv, map, &s, &l), c.result) << c.start << "+" << c.length;
    EXPECT_EQ(s, c.want_start) << c.start << "+" << c.length;
    EXPECT_EQ(l, c.want_length) << c.start << "+" << c.length;
  }
  // The uncovered keys would be 5..9 and 20..24, and one start and length cannot describe two
  // pieces.
  uint32_t s = 5, l = 20;  // 5..24: the covered part does not reach the end
  EXPECT_EQ(NmapReadInv(gsv, map, &s, &l), -2);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
}

TEST_F(NmapTest, ReadInvFollowsTouchingRangesOfANonMergingMap) {
  ASSERT_EQ(NmapCreate(gsv, &map, 0, 0), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 10, 5, 0), 0);
  // Without merging, 10..14 and 15..19 stay separate ranges, yet the read has to treat them as one
  // covered run.
  ASSERT_EQ(NmapInsert(gsv, map, 15, 5, 0), 0);
  uint32_t s = 10, l = 20;
  ASSERT_EQ(NmapReadInv(gsv, map, &s, &l), 0);
  EXPECT_EQ(s, 20u);
  EXPECT_EQ(l, 10u);
}

TEST_F(NmapTest, Next) {
  ASSERT_EQ(NmapCreate(gsv, &map, 0, 4), 0);
  ASSERT_EQ(NmapCreate(gsv, &other, 0, 2), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 1, 4, 11), 0);     // first map: 1..4 -> 11
  ASSERT_EQ(NmapInsert(gsv, other, 50, 5, 22), 0);  // second map: 50..54 -> 22
  uint32_t value = 0;
  // The two numbers belong to the two maps in order: 10 is for the first and 20 for the second.
  // The second map is tried first, searching upward.
  ASSERT_EQ(NmapNext(gsv, map, other, 10, 20, &value), 0);
  EXPECT_EQ(value, 22u);  // second map, next above 21, written in the first map's width
  // The search upward finds nothing past 50..54, so the call falls back to the first map and
  // searches downward, reaching 1..4.
  ASSERT_EQ(NmapNext(gsv, map, other, 10, 60, &value), 0);
  EXPECT_EQ(value, 11u);  // none above 61: first map below 9
  EXPECT_EQ(NmapNext(gsv, map, other, 0, 60, &value), -2);
  EXPECT_EQ(NmapNext(gsv, map, other, 1, 60, &value), -2);  // nothing below 0
}

TEST_F(NmapTest, CreateAndCopy) {
  ASSERT_EQ(NmapCreate(gsv, &map, 1, 0), 0);
  ASSERT_EQ(NmapInsert(gsv, map, 3, 3, 0), 0);
  ASSERT_EQ(NmapCreate(gsv, &other, 1, 0), 0);
  ASSERT_EQ(NmapCopy(gsv, other, map), 0);
  // Key 5 is the last of the copied 3..5, so the length came across with the start.
  EXPECT_EQ(NmapFind(gsv, other, 5, nullptr, nullptr, nullptr), 0);
  Nmap* wide = nullptr;
  ASSERT_EQ(NmapCreate(gsv, &wide, 1, 4), 0);
  EXPECT_EQ(NmapCopy(gsv, wide, map), -2);  // widths differ
  NmapDestroy(gsv, wide);
  EXPECT_EQ(NmapDump(gsv, map), 0);
  // A junk start value shows that a refused width also clears the output pointer.
  Nmap* bad = reinterpret_cast<Nmap*>(1);
  EXPECT_EQ(NmapCreate(gsv, &bad, 0, 3), -2);
  EXPECT_EQ(bad, nullptr);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
}

TEST(NmapDeathTest, BadWidthIsAProgrammingError) {
  zyn_test::Recorder recorder;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  init.debug_flags &= ~UTL_DEBUG_NO_EXIT;
  // The failing call and its session live in the child process only. The predicate accepts a
  // normal exit with a nonzero status, not a signal.
  EXPECT_EXIT(
      {
        Gsv* gsv = nullptr;
        UTL_init(&gsv, nullptr, nullptr, 0, &init);
        Nmap* map = nullptr;
        NmapCreate(gsv, &map, 0, 5);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
}

TEST_F(NmapTest, RandomizedAgainstSetModel) {
  ASSERT_EQ(NmapCreate(gsv, &map, 1, 0), 0);
  // Holds each covered key on its own, so overlapping inserts and partial deletes need no range
  // logic in the model.
  std::set<uint32_t> model;
  std::mt19937 rng(77);
  for (int step = 0; step < 2000; ++step) {
    const uint32_t start = rng() % 400, length = 1 + rng() % 20;
    if (rng() % 2) {
      ASSERT_EQ(NmapInsert(gsv, map, start, length, 0), 0);
      for (uint32_t i = 0; i < length; ++i) model.insert(start + i);
    } else {
      // Deleting keys that are not stored still returns 0 here, so random ranges need no check
      // against the model first.
      ASSERT_EQ(NmapDelete(gsv, map, start, length), 0);
      for (uint32_t i = 0; i < length; ++i) model.erase(start + i);
    }
    // The highest key an insert can reach is 399 + 19 = 418, so probes up to 419 also test just
    // outside.
    const uint32_t probe = rng() % 420;
    uint32_t len = 0, off = 0;
    const bool stored = NmapFind(gsv, map, probe, &len, &off, nullptr) == 0;
    ASSERT_EQ(stored, model.count(probe) == 1) << probe;
    if (stored) {
      // The range is the maximal run of model keys around probe (the map merges).
      uint32_t lo = probe, hi = probe;
      while (lo > 0 && model.count(lo - 1)) --lo;
      while (model.count(hi + 1)) ++hi;
      // With keys 5..9 stored and a probe of 7, the offset is 2 and the length 5.
      ASSERT_EQ(off, probe - lo);
      ASSERT_EQ(len, hi - lo + 1);
    }
  }
}

}  // namespace
