// The date state, the clock and calendar fields.
//
// Both date types are converted through one moment: minutes since 0001-01-01 00:00 GMT in the
// Gregorian calendar, plus seconds. A KDATE is that moment less the minutes before 1904, times
// 60, plus the seconds; an XDATE is the minutes themselves. Within the KDATE years (1904-2037)
// the Gregorian rule and the every-fourth-year rule agree, so one calendar serves both.
//
// Fields are checked before they are built into a date: a month, day, hour, minute or second
// out of range is refused rather than carried into the next unit.
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kfloat.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/dates/kdate_internal.h"
#include "runtime/gsv.h"

namespace kdate {

namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int64_t kMinutesPerDay = 1440;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

KdatePkg* State(Gsv* gsv) {
  return gsv != nullptr ? gsv->date : nullptr;
}

int32_t Offset(Gsv* gsv) {
  KdatePkg* state = State(gsv);
  return state != nullptr ? state->gmtoff : 0;
}

bool IsLeap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int MonthLength(int64_t year, int month) {
  return month == 1 && IsLeap(year) ? 29 : kMonthDays[month];
}

int64_t DaysFromCivil(int64_t year, int month, int mday) {
  // The leap day of a year counts from March on; 0001-01-01 is day 0.
  const int64_t y = month < 2 ? year - 1 : year;
  return year * 365 + y / 4 - y / 100 + y / 400 + kDaysBefore[month] + mday - 1 - 365;
}

void CivilFromDays(int64_t days, KdateTm* f) {
  int64_t wday = (days + 1) % 7;  // 0001-01-01 was a Monday
  if (wday < 0) wday += 7;
  f->wday = static_cast<int32_t>(wday);
  const int64_t cycles = FloorDiv(days, 146097);
  int64_t n = days - cycles * 146097;  // 0 to 146096
  int64_t centuries = n / 36524;
  if (centuries > 3) centuries = 3;  // the last day of a 400-year cycle
  n -= centuries * 36524;
  const int64_t quads = n / 1461;
  n -= quads * 1461;
  int64_t years = n / 365;
  if (years > 3) years = 3;  // the last day of a leap year
  n -= years * 365;
  const int64_t year = cycles * 400 + centuries * 100 + quads * 4 + years + 1;
  f->year = static_cast<int32_t>(year);
  f->yday = static_cast<int32_t>(n);
  int month = 0;
  while (month < 11 && n >= MonthLength(year, month)) n -= MonthLength(year, month++);
  f->month = month;
  f->mday = static_cast<int32_t>(n + 1);
}

void FieldsOf(int64_t minutes, int second, int32_t offset, KdateTm* f) {
  const int64_t m = minutes + offset;
  const int64_t days = FloorDiv(m, kMinutesPerDay);
  const int64_t rest = m - days * kMinutesPerDay;
  CivilFromDays(days, f);
  f->hour = static_cast<int32_t>(rest / 60);
  f->minute = static_cast<int32_t>(rest % 60);
  f->second = second;
  f->gmtoff = 0;
  f->gmtoff_set = 0;
}

bool MinutesOf(const KdateTm& f, int32_t offset, int lo, int hi, int64_t* minutes) {
  if (f.year < lo || f.year > hi || f.month < 0 || f.month > 11) return false;
  if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59)
    return false;
  if (f.mday < 0 || f.mday > MonthLength(f.year, f.month)) return false;
  int64_t days;
  if (f.mday == 0 && f.yday != 0) {
    if (f.yday < 0 || f.yday > (IsLeap(f.year) ? 366 : 365)) return false;
    days = DaysFromCivil(f.year, 0, 1) + f.yday - 1;
  } else {
    days = DaysFromCivil(f.year, f.month, f.mday == 0 ? 1 : f.mday);
  }
  const int32_t own = f.gmtoff_set != 0 ? f.gmtoff : offset;
  *minutes = (days * 24 + f.hour) * 60 + f.minute - own;
  return true;
}

bool KdateOfMinutes(int64_t minutes, int second, KDATE* date) {
  const int64_t d = (minutes - kXdateEpochDays * kMinutesPerDay) * 60 + second;
  if (d < 0 || d > static_cast<int64_t>(UINT32_MAX)) return false;
  *date = static_cast<KDATE>(d);
  return true;
}

bool XdateOfMinutes(int64_t minutes, XDATE* xdate) {
  if (minutes < 0 || minutes > static_cast<int64_t>(UINT32_MAX)) return false;
  *xdate = static_cast<XDATE>(minutes);
  return true;
}

}  // namespace kdate

using kdate::State;

extern "C" {

ZYN_API int KDATE_initialize(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  KdatePkg* state = gsv->date;
  if (state == nullptr) {
    state = static_cast<KdatePkg*>(HEAP_alloc(gsv, gsv->heap, sizeof(KdatePkg), HEAP_NO_COLOR));
    if (state == nullptr) return -2;
    gsv->date = state;
  } else {
    kdate::ClearWords(gsv, state);
    LEX* lexers[] = {state->export_lexer, state->import_lexer};
    memset(static_cast<void*>(state), 0, sizeof *state);
    // The lexer copies stay: they depend on nothing that clearing changes.
    state->export_lexer = lexers[0];
    state->import_lexer = lexers[1];
  }
  state->gmtoff = static_cast<int32_t>(-(kos_zone_west() / 60));
  state->rule = kRuleDef;
  // What the packages below reach of dates and portable floats.
  gsv->hooks.date_now = KDATE_now;
  gsv->hooks.float_export = KFLOAT_export;
  gsv->hooks.float_import = KFLOAT_import;
  return 0;
}

ZYN_API int KDATE_set_gmtoff(Gsv* gsv, int32_t minutes) {
  KdatePkg* state = State(gsv);
  if (state == nullptr) return -2;
  state->gmtoff = minutes;
  return 0;
}

ZYN_API uint32_t KDATE_raw(Gsv*) {
  return static_cast<uint32_t>(kos_time());
}

ZYN_API KDATE KDATE_from_system(Gsv*, int64_t seconds1970) {
  struct tm local;
  if (kos_localtime(seconds1970, &local) != 0) return 0;
  // The local fields carry the offset the platform applied to them, daylight saving included,
  // so building them back with that offset is the GMT moment itself: the date is the time
  // shifted to the 1904 epoch. (Building them with the session's standard offset instead would
  // put the date an hour ahead while daylight saving is in force.)
  const int year = local.tm_year + 1900;
  if (year < 1904 || year > 2037) return 0;
  const int64_t d = seconds1970 + static_cast<int64_t>(KDATE_UNIX_EPOCH);
  return d < 0 || d > static_cast<int64_t>(UINT32_MAX) ? 0 : static_cast<KDATE>(d);
}

ZYN_API KDATE KDATE_now(Gsv* gsv) {
  return KDATE_from_system(gsv, kos_time());
}

ZYN_API uint32_t KDATE_milli(Gsv*) {
  return kos_ticks();
}

ZYN_API int KDATE_elapsed(Gsv* gsv, uint32_t* mark, uint32_t interval) {
  if (mark == nullptr) return 0;
  const uint32_t now = KDATE_raw(gsv);
  if (static_cast<uint64_t>(now) < static_cast<uint64_t>(*mark) + interval) return 0;
  const bool was_set = *mark != 0;
  *mark = now;
  return was_set ? 1 : 0;
}

ZYN_API int KDATE_kdate_to_tm(Gsv* gsv, KDATE date, KdateTm* fields) {
  if (fields == nullptr) return -2;
  const int64_t minutes = date / 60 + kdate::kXdateEpochDays * 1440;
  kdate::FieldsOf(minutes, static_cast<int>(date % 60), kdate::Offset(gsv), fields);
  return 0;
}

ZYN_API int KDATE_tm_to_kdate(Gsv* gsv, const KdateTm* fields, KDATE* date) {
  if (date == nullptr) return -2;
  *date = 0;
  int64_t minutes;
  if (fields == nullptr || !kdate::MinutesOf(*fields, kdate::Offset(gsv), 1904, 2037, &minutes))
    return -2;
  return kdate::KdateOfMinutes(minutes, fields->second, date) ? 0 : -2;
}

ZYN_API int KDATE_is_imprecise(Gsv* gsv, KDATE date) {
  KdateTm f;
  KDATE_kdate_to_tm(gsv, date, &f);
  return f.hour == 0 && f.minute == 0 && f.second == 0 ? 1 : 0;
}

ZYN_API int32_t KDATE_interval_seconds(Gsv* gsv, KDATE date, int unit, int hhmm) {
  KdateTm f;
  KDATE_kdate_to_tm(gsv, date, &f);
  const int64_t hh = hhmm / 100;
  const int64_t mm = hhmm % 100;
  // Seconds from the fields to hh:mm of the day `days` after theirs.
  auto until = [&](int64_t days) {
    return ((days * 24 + hh - f.hour) * 60 + mm - f.minute) * 60 - f.second;
  };
  int64_t s;
  if (unit == KDATE_HOURLY) {
    s = (mm - f.minute) * 60 - f.second;
    if (s < 0) s += 3600;
  } else if (unit == KDATE_DAILY) {
    s = until(0);
    if (s < 0) s += 86400;
  } else if (unit >= 0 && unit <= 6) {
    s = until(unit - f.wday);
    if (s < 0) s += 604800;
  } else if (unit == KDATE_MONTHLY) {
    // The month's last day; once that moment has passed, the next month's last day.
    s = until(kdate::MonthLength(f.year, f.month) - f.mday);
    if (s < 0) {
      const int next = (f.month + 1) % 12;
      s += 86400 * static_cast<int64_t>(kdate::MonthLength(f.year + (next == 0), next));
    }
  } else {
    return 0;
  }
  return static_cast<int32_t>(s);
}

ZYN_API char* KDATE_interval_pretty(Gsv* gsv, int32_t seconds, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return buffer;
  buffer[0] = '\0';
  const long parts[4] = {seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60,
                         seconds % 60};
  const char* formats[4] = {"%ld days ", "%ld hours ", "%ld minutes ", "%ld seconds"};
  int len = 0;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] == 0) continue;
    int n = STR_sprintf(gsv, buffer + len, size - len, formats[i], parts[i]);
    if (n < 0) break;
    len += n;
    if (len >= size - 1) break;
  }
  return buffer;
}

ZYN_API int KDATE_rules_init(KduLocale* locale) {
  if (locale == nullptr) return -2;
  Gsv* gsv = locale->session;
  KdatePkg* state = State(gsv);
  const char* name = locale->formats[LOC_FMT_DateInput];
  int rule = kRuleDef;
  if (name != nullptr && name[0] != '\0') {
    static constexpr const char* kNames[] = {"DEF", "MDY", "DMY", "YMD", "YDM", "USA", "EUR"};
    rule = -1;
    for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]) && rule < 0; ++i)
      if (locStricmp(locale, name, kNames[i]) == 0) rule = i;
    if (rule < 0) return MSG_message(gsv, MCLASS_ERROR, KDATE_E_RULE, name), -2;
  }
  if (state == nullptr) return -2;
  state->rule = rule;
  return 0;
}

ZYN_API int KDATE_clear_default(Gsv* gsv) {
  if (KdatePkg* state = State(gsv)) state->default_word = 0;
  return 0;
}

}  // extern "C"
