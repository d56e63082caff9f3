// Dates: the 1904 epoch, calendar fields, the clock, the zone offset and intervals.
#include <zyn/kdate.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <zyn/kos.h>
#include "support/dates.h"
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// The C library's reckoning of a GMT moment, shifted to the 1904 epoch.
int64_t Reference(int year, int month, int mday, int hour = 0, int minute = 0, int second = 0) {
  return zyn_test::KdateOf(year, month, mday, hour, minute, second);
}

KdateTm Fields(int year, int month, int mday, int hour = 0, int minute = 0, int second = 0) {
  KdateTm f{};
  f.year = year;
  f.month = month - 1;
  f.mday = mday;
  f.hour = hour;
  f.minute = minute;
  f.second = second;
  return f;
}

class KdateTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(KDATE_set_gmtoff(gsv, 0), 0);
  }

  KDATE Build(const KdateTm& f, int* result = nullptr) {
    KDATE d = 12345;
    int r = KDATE_tm_to_kdate(gsv, &f, &d);
    if (result != nullptr) *result = r;
    return d;
  }
};

TEST_F(KdateTest, EpochAgainstUnixTime) {
  EXPECT_EQ(Reference(1970, 1, 1), 2082844800);
  struct Case {
    int y, mo, d, h, mi, s;
  } cases[] = {
      {1904, 1, 1, 0, 0, 0},      {1904, 1, 1, 0, 0, 1},      {1904, 2, 29, 12, 0, 0},
      {1904, 3, 1, 0, 0, 0},      {1904, 12, 31, 23, 59, 59}, {1905, 1, 1, 0, 0, 0},
      {1970, 1, 1, 0, 0, 0},      {1998, 3, 13, 15, 30, 0},   {1999, 12, 31, 23, 59, 59},
      {2000, 2, 29, 6, 7, 8},     {2000, 12, 31, 0, 0, 0},    {2024, 7, 14, 1, 2, 3},
      {2037, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
    int r;
    const KDATE d = Build(Fields(c.y, c.mo, c.d, c.h, c.mi, c.s), &r);
    ASSERT_EQ(r, 0);
    const int64_t want = Reference(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(d, want);
    // Back to fields, with the weekday and the day of the year the C library gives.
    time_t unix_time = static_cast<time_t>(want - KDATE_UNIX_EPOCH);
    struct tm g;
    gmtime_r(&unix_time, &g);
    KdateTm f;
    ASSERT_EQ(KDATE_kdate_to_tm(gsv, d, &f), 0);
    EXPECT_EQ(f.year, c.y);
    EXPECT_EQ(f.month, c.mo - 1);
    EXPECT_EQ(f.mday, c.d);
    EXPECT_EQ(f.hour, c.h);
    EXPECT_EQ(f.minute, c.mi);
    EXPECT_EQ(f.second, c.s);
    EXPECT_EQ(f.wday, g.tm_wday);
    EXPECT_EQ(f.yday, g.tm_yday);
    EXPECT_EQ(f.gmtoff_set, 0);
  }
  KdateTm f;
  ASSERT_EQ(KDATE_kdate_to_tm(gsv, 0, &f), 0);
  EXPECT_EQ(f.wday, 5);  // 1904-01-01 was a Friday
  EXPECT_EQ(KDATE_kdate_to_tm(gsv, 0, nullptr), -2);
  ASSERT_EQ(KDATE_kdate_to_tm(gsv, UINT32_MAX, &f), 0);  // the last date there is
  EXPECT_EQ(f.year, 2040);
  EXPECT_EQ(f.month, 1);
  EXPECT_EQ(f.mday, 6);
}

// Fields out of range are refused, never carried into the next unit; leap days and day 366 of a
// leap year are dates.
TEST_F(KdateTest, FieldsOutOfRange) {
  struct Case {
    const char* what;
    KdateTm f;
    int64_t want;  // -1: refused
  } cases[] = {
      {"31 April", Fields(1998, 4, 31), -1},
      {"30 April", Fields(1998, 4, 30), Reference(1998, 4, 30)},
      {"29 Feb 2000", Fields(2000, 2, 29), Reference(2000, 2, 29)},
      {"29 Feb 1904", Fields(1904, 2, 29), Reference(1904, 2, 29)},
      {"29 Feb 2001", Fields(2001, 2, 29), -1},
      {"30 Feb 2000", Fields(2000, 2, 30), -1},
      {"day 32", Fields(1998, 1, 32), -1},
      {"day -1", Fields(1998, 1, -1), -1},
      {"day 0 is the first", Fields(1998, 5, 0), Reference(1998, 5, 1)},
      {"month 13", Fields(1998, 13, 1), -1},
      {"month 0", Fields(1998, 0, 1), -1},
      {"hour 24", Fields(1998, 1, 1, 24), -1},
      {"minute 60", Fields(1998, 1, 1, 0, 60), -1},
      {"second 60", Fields(1998, 1, 1, 0, 0, 60), -1},
      {"hour -1", Fields(1998, 1, 1, -1), -1},
      {"1903", Fields(1903, 12, 31), -1},
      {"2038", Fields(2038, 1, 1), -1},
      {"2037", Fields(2037, 1, 1), Reference(2037, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int r;
    const KDATE d = Build(c.f, &r);
    if (c.want < 0) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(d, 0u);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(d, c.want);
    }
  }
  // Days of the year (1-based, with the day of the month 0).
  struct Yday {
    int year, yday;
    int64_t want;
  } ydays[] = {
      {1998, 1, Reference(1998, 1, 1)},
      {1998, 60, Reference(1998, 3, 1)},
      {2000, 60, Reference(2000, 2, 29)},
      {1998, 365, Reference(1998, 12, 31)},
      {2000, 366, Reference(2000, 12, 31)},
      {1904, 366, Reference(1904, 12, 31)},
      {1998, 366, -1},
      {2000, 367, -1},
      {1998, -1, -1},
  };
  for (const Yday& c : ydays) {
    SCOPED_TRACE(std::to_string(c.year) + " day " + std::to_string(c.yday));
    KdateTm f = Fields(c.year, 7, 0);  // the month does not count
    f.yday = c.yday;
    int r;
    const KDATE d = Build(f, &r);
    EXPECT_EQ(r, c.want < 0 ? -2 : 0);
    EXPECT_EQ(d, c.want < 0 ? 0 : c.want);
  }
  // A moment before the epoch or beyond the last date is refused too.
  KdateTm early = Fields(1904, 1, 1);
  early.gmtoff = 60;
  early.gmtoff_set = 1;
  EXPECT_EQ(Build(early), 0u);
  EXPECT_EQ(KDATE_tm_to_kdate(gsv, nullptr, nullptr), -2);
}

TEST_F(KdateTest, GmtOffset) {
  const KDATE noon = static_cast<KDATE>(Reference(1998, 1, 1, 12));
  ASSERT_EQ(KDATE_set_gmtoff(gsv, -300), 0);  // five hours west
  KdateTm f;
  ASSERT_EQ(KDATE_kdate_to_tm(gsv, noon, &f), 0);
  EXPECT_EQ(f.hour, 7);
  EXPECT_EQ(f.mday, 1);
  EXPECT_EQ(Build(Fields(1998, 1, 1, 7)), noon);
  // The fields' own offset wins over the session's.
  KdateTm own = Fields(1998, 1, 1, 13, 30);
  own.gmtoff = 90;
  own.gmtoff_set = 1;
  EXPECT_EQ(Build(own), noon);
  // East of GMT the day can change.
  ASSERT_EQ(KDATE_set_gmtoff(gsv, 13 * 60), 0);
  ASSERT_EQ(KDATE_kdate_to_tm(gsv, noon, &f), 0);
  EXPECT_EQ(f.mday, 2);
  EXPECT_EQ(f.hour, 1);
  // Local midnight marks a date without a time of day.
  const KDATE midnight = static_cast<KDATE>(Reference(1998, 1, 1, 11));  // 00:00 at +13:00
  EXPECT_EQ(KDATE_is_imprecise(gsv, midnight), 1);
  EXPECT_EQ(KDATE_is_imprecise(gsv, midnight + 1), 0);
  EXPECT_EQ(KDATE_is_imprecise(gsv, noon), 0);
}

// A clock fixed through the OS layer: a zone one hour east with daylight saving in force.
time_t g_now = 0;
int FixedClock(clockid_t clock, struct timespec* now) {
  if (clock != CLOCK_REALTIME) return clock_gettime(clock, now);
  now->tv_sec = g_now;
  now->tv_nsec = 0;
  return 0;
}
struct tm* SummerTime(const time_t* seconds, struct tm* fields) {
  time_t local = *seconds + 7200;
  gmtime_r(&local, fields);
  fields->tm_isdst = 1;
  fields->tm_gmtoff = 7200;
  return fields;
}
long CentralEurope() {
  return -3600;
}

// The current date is GMT whatever the local clock shows; the session's offset is the standard
// zone's, without daylight saving.
TEST_F(KdateTest, NowIsGmtDuringDaylightSaving) {
  g_now = static_cast<time_t>(Reference(2024, 7, 14, 10) - KDATE_UNIX_EPOCH);
  {
    zyn_test::SyscallSwap swap;
    swap.table().clock_gettime = FixedClock;
    swap.table().localtime_r = SummerTime;
    swap.table().zone_west = CentralEurope;
    swap.Install();
    ASSERT_EQ(KDATE_initialize(gsv), 0);
    EXPECT_EQ(KDATE_now(gsv), Reference(2024, 7, 14, 10));
    EXPECT_EQ(KDATE_raw(gsv), static_cast<uint32_t>(g_now));
    EXPECT_EQ(KDATE_from_system(gsv, g_now), Reference(2024, 7, 14, 10));
    KdateTm f;
    ASSERT_EQ(KDATE_kdate_to_tm(gsv, KDATE_now(gsv), &f), 0);
    EXPECT_EQ(f.hour, 11);  // standard time, one hour east
  }
  ASSERT_EQ(KDATE_initialize(gsv), 0);
}

// The same in a process whose zone setting has daylight saving rules.
void InZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
  zyn_test::Recorder recorder;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  Gsv* gsv = nullptr;
  if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0) _exit(2);
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  const int64_t summer = Reference(2024, 7, 14, 10) - KDATE_UNIX_EPOCH;
  const int64_t winter = Reference(2024, 1, 14, 10) - KDATE_UNIX_EPOCH;
  check(KDATE_from_system(gsv, summer) == summer + KDATE_UNIX_EPOCH, "summer date is GMT");
  check(KDATE_from_system(gsv, winter) == winter + KDATE_UNIX_EPOCH, "winter date is GMT");
  const int64_t now = time(nullptr) + static_cast<int64_t>(KDATE_UNIX_EPOCH);
  const int64_t got = KDATE_now(gsv);
  check(got >= now - 2 && got <= now + 2, "now is GMT");
  KdateTm f;
  KDATE_kdate_to_tm(gsv, static_cast<KDATE>(summer + KDATE_UNIX_EPOCH), &f);
  check(f.hour == 11, "fields in standard time");
  UTL_destroy(gsv, 1);
  _exit(failures == 0 ? 0 : 1);
}

TEST(KdateZoneTest, NowIsGmtInAZoneWithDaylightSaving) {
  EXPECT_EXIT(InZone("CET-1CEST,M3.5.0,M10.5.0/3"), testing::ExitedWithCode(0), "");
}

TEST_F(KdateTest, ClockAndSystemTimes) {
  const int64_t now = time(nullptr);
  const int64_t got = KDATE_now(gsv);
  EXPECT_GE(got, now + KDATE_UNIX_EPOCH - 2);
  EXPECT_LE(got, now + KDATE_UNIX_EPOCH + 2);
  EXPECT_LE(static_cast<int64_t>(KDATE_raw(gsv)) - now, 2);
  EXPECT_EQ(KDATE_from_system(gsv, 0), KDATE_UNIX_EPOCH);
  EXPECT_EQ(KDATE_from_system(gsv, 1234567890), 1234567890u + KDATE_UNIX_EPOCH);
  EXPECT_EQ(KDATE_from_system(gsv, -2082844800 - 86400 * 2), 0u);  // before 1904
  EXPECT_EQ(KDATE_from_system(gsv, Reference(2038, 6, 1) - KDATE_UNIX_EPOCH), 0u);
  const uint32_t t0 = KDATE_milli(gsv);
  usleep(20000);
  const uint32_t elapsed = KDATE_milli(gsv) - t0;
  EXPECT_GE(elapsed, 15u);
  EXPECT_LT(elapsed, 10000u);
  // A failing conversion gives no date.
  zyn_test::SyscallSwap swap;
  swap.table().localtime_r = [](const time_t*, struct tm*) -> struct tm* {
    return nullptr;
  };
  swap.Install();
  EXPECT_EQ(KDATE_from_system(gsv, 0), 0u);
}

TEST_F(KdateTest, Elapsed) {
  uint32_t mark = 0;
  EXPECT_EQ(KDATE_elapsed(gsv, &mark, 10), 0);  // first call: the mark is set
  const uint32_t now = mark;
  EXPECT_NE(now, 0u);
  EXPECT_EQ(KDATE_elapsed(gsv, &mark, 100), 0);  // not yet
  EXPECT_EQ(mark, now);
  mark -= 100;
  EXPECT_EQ(KDATE_elapsed(gsv, &mark, 50), 1);
  EXPECT_GE(mark, now);
  EXPECT_EQ(KDATE_elapsed(gsv, nullptr, 1), 0);
}

TEST_F(KdateTest, IntervalSeconds) {
  ASSERT_EQ(KDATE_set_gmtoff(gsv, 60), 0);
  // Local fields at +01:00; 2000-01-15 was a Saturday.
  auto at = [&](int y, int mo, int d, int h, int mi, int s) {
    return static_cast<KDATE>(Reference(y, mo, d, h, mi, s) - 3600);
  };
  struct Case {
    KDATE date;
    int unit, hhmm;
    int32_t want;
  } cases[] = {
      {at(2000, 1, 15, 10, 20, 30), KDATE_HOURLY, 45, 24 * 60 + 30},
      {at(2000, 1, 15, 10, 50, 0), KDATE_HOURLY, 945, 3600 - 5 * 60},  // only the minutes count
      {at(2000, 1, 15, 10, 45, 0), KDATE_HOURLY, 45, 0},
      {at(2000, 1, 15, 10, 0, 0), KDATE_DAILY, 1130, 5400},
      {at(2000, 1, 15, 10, 0, 0), KDATE_DAILY, 900, 23 * 3600},
      {at(2000, 1, 15, 10, 0, 0), 1, 900, 2 * 86400 - 3600},  // Monday
      {at(2000, 1, 15, 10, 0, 0), 6, 1100, 3600},             // Saturday, later today
      {at(2000, 1, 15, 10, 0, 0), 6, 900, 7 * 86400 - 3600},  // Saturday, passed
      {at(2000, 1, 15, 10, 0, 0), KDATE_MONTHLY, 900, 16 * 86400 - 3600},
      {at(2000, 1, 31, 8, 0, 0), KDATE_MONTHLY, 900, 3600},
      // Passed on the last day: the next month's last day (February of 2000 has 29).
      {at(2000, 1, 31, 10, 0, 0), KDATE_MONTHLY, 900, 29 * 86400 - 3600},
      {at(1999, 12, 31, 10, 0, 0), KDATE_MONTHLY, 900, 31 * 86400 - 3600},
      {at(2000, 1, 15, 10, 0, 0), 10, 900, 0},
      {at(2000, 1, 15, 10, 0, 0), -1, 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("unit " + std::to_string(c.unit) + " at " + std::to_string(c.hhmm));
    EXPECT_EQ(KDATE_interval_seconds(gsv, c.date, c.unit, c.hhmm), c.want);
  }
}

TEST_F(KdateTest, IntervalPretty) {
  struct Case {
    int32_t seconds;
    int size;
    const char* want;
  } cases[] = {
      {86400 + 3600 + 60 + 1, 64, "1 days 1 hours 1 minutes 1 seconds"},
      {0, 64, ""},
      {3600, 64, "1 hours "},
      {2 * 86400 + 5, 64, "2 days 5 seconds"},
      {59, 64, "59 seconds"},
      {86400 + 3600 + 60 + 1, 12, "1 days 1 ho"},
  };
  for (const Case& c : cases) {
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(KDATE_interval_pretty(gsv, c.seconds, buf, c.size), buf);
    EXPECT_STREQ(buf, c.want);
  }
  EXPECT_EQ(KDATE_clear_default(gsv), 0);
}

}  // namespace
