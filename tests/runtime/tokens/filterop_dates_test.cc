// Filter tests of dates (whole days at local midnight, exact moments otherwise) and of portable
// floats (by value; the invalid value never passes).
#include <gtest/gtest.h>

#include <cstring>

#include <zyn/zyn.h>
#include "support/dates.h"
#include "support/session.h"

namespace {

using zyn_test::KdateOf;
using zyn_test::SessionTest;
using zyn_test::XdateOf;

constexpr int kNot = TPOP_MOD_NOT;

class FilterOpDateTest : public SessionTest {};

// Outcomes for values just before the bound's day, at its start, at its last unit and at the
// start of the next day.
struct DayCase {
  int code;
  int outcomes[4];
};
const DayCase kDayCases[] = {
    {TPOP_EQ, {0, 1, 1, 0}},          {TPOP_CONTAINS, {0, 1, 1, 0}},
    {TPOP_GT, {0, 0, 0, 1}},          {TPOP_LT, {1, 0, 0, 0}},
    {TPOP_GE, {0, 1, 1, 1}},          {TPOP_LE, {1, 1, 1, 0}},
    {TPOP_EQ | kNot, {1, 0, 0, 1}},   {TPOP_GT | kNot, {1, 1, 1, 0}},
    {TPOP_SUBSTRING, {0, 0, 0, 0}},   {TPOP_SUBSTRING | kNot, {0, 0, 0, 0}},
    {TPOP_WORD | kNot, {0, 0, 0, 0}},
};

// Outcomes for values one unit before an exact bound, at it and one unit after it.
struct MomentCase {
  int code;
  int outcomes[3];
};
const MomentCase kMomentCases[] = {
    {TPOP_EQ, {0, 1, 0}},        {TPOP_CONTAINS, {0, 1, 0}}, {TPOP_GT, {0, 0, 1}},
    {TPOP_LT, {1, 0, 0}},        {TPOP_GE, {0, 1, 1}},       {TPOP_LE, {1, 1, 0}},
    {TPOP_EQ | kNot, {1, 0, 1}},
};

using DateTestFn = int (*)(Gsv*, int, uint32_t, uint32_t);

// Runs the day cases on a bound at local midnight and the moment cases on a bound at noon, for a
// test whose day is day_length units long.
void CheckDayAndMoment(Gsv* gsv, DateTestFn test, uint32_t midnight, uint32_t day_length) {
  const uint32_t day[4] = {midnight - 1, midnight, midnight + day_length - 1,
                           midnight + day_length};
  for (const DayCase& c : kDayCases) {
    SCOPED_TRACE(c.code);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(test(gsv, c.code, day[i], midnight), c.outcomes[i]) << i;
  }
  const uint32_t noon = midnight + day_length / 2;
  const uint32_t moment[3] = {noon - 1, noon, noon + 1};
  for (const MomentCase& c : kMomentCases) {
    SCOPED_TRACE(c.code);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test(gsv, c.code, moment[i], noon), c.outcomes[i]) << i;
  }
}

const int32_t kOffsets[] = {0, 60, -300, 330};

// A bound at local midnight stands for its whole day, in the session's offset; a bound at noon
// only for its own second.
TEST_F(FilterOpDateTest, DatesAcrossADayBoundary) {
  for (int32_t offset : kOffsets) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(KDATE_set_gmtoff(gsv, offset), 0);
    CheckDayAndMoment(gsv, TpOp_datetest, KdateOf(2024, 3, 10) - 60 * offset, 86400);
  }
  // GMT midnight is no local midnight an hour east: compared exactly.
  KDATE_set_gmtoff(gsv, 60);
  const uint32_t gmt = KdateOf(2024, 3, 10);
  EXPECT_EQ(TpOp_datetest(gsv, TPOP_EQ, gmt + 60, gmt), 0);
  KDATE_set_gmtoff(gsv, 0);
  EXPECT_EQ(TpOp_datetest(gsv, TPOP_EQ, gmt + 60, gmt), 1);
}

// The last day of the date range ends after it, not at its start.
TEST_F(FilterOpDateTest, LastDayOfTheRange) {
  KDATE_set_gmtoff(gsv, 0);
  const uint32_t last = KdateOf(2040, 2, 6);  // the day that holds 0xFFFFFFFF
  EXPECT_EQ(TpOp_datetest(gsv, TPOP_EQ, 0xFFFFFFFFu, last), 1);
  EXPECT_EQ(TpOp_datetest(gsv, TPOP_LE, 0xFFFFFFFFu, last), 1);
  EXPECT_EQ(TpOp_datetest(gsv, TPOP_GT, 0xFFFFFFFFu, last), 0);
  EXPECT_EQ(TpOp_datetest(gsv, TPOP_LT, last - 1, last), 1);
}

TEST_F(FilterOpDateTest, ExtendedDatesAcrossADayBoundary) {
  for (int32_t offset : kOffsets) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(KDATE_set_gmtoff(gsv, offset), 0);
    CheckDayAndMoment(gsv, TpOp_xdatetest, XdateOf(1850, 7, 1) - offset, 1440);
  }
}

TEST_F(FilterOpDateTest, FloatsCompareByValue) {
  auto value = [&](const char* text) {
    KFLOAT f;
    EXPECT_EQ(KFLOAT_import(gsv, text, &f), 0) << text;
    return f;
  };
  KFLOAT minus_zero = {{0x80, 0, 0, 0, 0, 0, 0, 0}};
  KFLOAT invalid = {{0x7F, 0xF0, 0, 0, 0, 0, 0, 0}};
  struct Case {
    int code;
    KFLOAT a, b;
    int outcome;
  };
  const Case cases[] = {
      {TPOP_EQ, value("1.5"), value("1.50"), 1},
      {TPOP_CONTAINS, value("2"), value("2.0"), 1},
      {TPOP_EQ, value("1.5"), value("2"), 0},
      {TPOP_EQ | kNot, value("1.5"), value("2"), 1},
      {TPOP_GT, value("2"), value("1.5"), 1},
      {TPOP_GT, value("10"), value("9.5"), 1},  // by value, not by text
      {TPOP_LT, value("-3"), value("1.5"), 1},
      {TPOP_LT, value("-3"), value("-2"), 1},
      {TPOP_GE, value("2"), value("2"), 1},
      {TPOP_LE, value("-3"), value("-3"), 1},
      {TPOP_LE, value("1e10"), value("9e9"), 0},
      {TPOP_EQ, value("0"), minus_zero, 1},  // both zeros are equal
      {TPOP_LT, minus_zero, value("0"), 0},
      {TPOP_SUBSTRING, value("1"), value("1"), 0},
      {TPOP_SUBSTRING | kNot, value("1"), value("1"), 0},
      // The invalid value passes no test, negated or not.
      {TPOP_EQ, invalid, invalid, 0},
      {TPOP_EQ | kNot, invalid, invalid, 0},
      {TPOP_LT, invalid, value("1"), 0},
      {TPOP_GT | kNot, value("1"), invalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(TpOp_floattest(gsv, c.code, &c.a, &c.b), c.outcome);
  }
  KFLOAT one = value("1");
  EXPECT_EQ(TpOp_floattest(gsv, TPOP_EQ | kNot, nullptr, &one), 0);
  EXPECT_EQ(TpOp_floattest(gsv, TPOP_EQ | kNot, &one, nullptr), 0);
}

}  // namespace
