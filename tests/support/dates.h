// Dates for the date tests, computed by the C library (timegm, proleptic Gregorian) rather than
// by the date package: a GMT moment as Unix time, as a KDATE and as an XDATE.
#ifndef ZYN_TESTS_SUPPORT_DATES_H
#define ZYN_TESTS_SUPPORT_DATES_H

#include <time.h>

#include <cstdint>

#include <zyn/zyn.h>

namespace zyn_test {

inline int64_t UnixTime(int year, int month, int mday, int hour = 0, int minute = 0,
                        int second = 0) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

inline KDATE KdateOf(int year, int month, int mday, int hour = 0, int minute = 0, int second = 0) {
  return static_cast<KDATE>(UnixTime(year, month, mday, hour, minute, second) + KDATE_UNIX_EPOCH);
}

// Minutes since 0001-01-01 00:00 GMT; 719162 days lie between it and 1970-01-01.
inline XDATE XdateOf(int year, int month, int mday, int hour = 0, int minute = 0) {
  return static_cast<XDATE>(UnixTime(year, month, mday, hour, minute) / 60 + 719162LL * 1440);
}

}  // namespace zyn_test

#endif
