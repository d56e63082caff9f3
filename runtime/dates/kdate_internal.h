// Library-internal parts of the date package: the date state reached through gsv->date, the
// date words, and the calendar arithmetic that import and export share.
#ifndef ZYN_RUNTIME_DATES_KDATE_INTERNAL_H
#define ZYN_RUNTIME_DATES_KDATE_INTERNAL_H

#include <cstdint>

#include <zyn/kdate.h>

// Date-input rules, by index.
enum KdateRule { kRuleDef, kRuleMdy, kRuleDmy, kRuleYmd, kRuleYdm, kRuleUsa, kRuleEur };

// The date state, one per session-global state, on the session heap.
struct KdatePkg {
  char* words[46];       // the date words (kdate::kWord*): session-heap copies made on first use
  int32_t gmtoff;        // the session's offset, minutes east of GMT
  int32_t rule;          // the date-input rule (KdateRule)
  bool first_words;      // words 0 to 27 were fetched
  char asctime[32];      // KDATE_asctime's text
  int32_t default_word;  // cleared by KDATE_clear_default; nothing reads it
  struct LEX* export_lexer;
  struct LEX* import_lexer;
};

namespace kdate {

// Indexes of the date words (see kdate_words.cc for their message numbers).
inline constexpr int kWordYesterday = 0;  // relative words 0-3
inline constexpr int kWordMonth = 4;      // month names 4-15, January first
inline constexpr int kWordMon = 16;       // month abbreviations 16-27
inline constexpr int kWordDay = 28;       // weekday names 28-34, Sunday first
inline constexpr int kWordDy = 35;        // weekday abbreviations 35-41
inline constexpr int kWordAm = 42;        // before noon, after noon
inline constexpr int kWordAp = 44;        // the second form of both
inline constexpr int kWordCount = 46;
inline constexpr int kFirstWords = 28;  // the words import needs: relative words and months

inline constexpr int64_t kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1904-01-01 (Gregorian), the KDATE epoch in the XDATE count.
inline constexpr int64_t kXdateEpochDays = 695055;

// The date state, or null before KDATE_initialize.
KdatePkg* State(Gsv* gsv);
// The session's offset in minutes east (0 without a date state).
int32_t Offset(Gsv* gsv);

// Gregorian calendar on a day count from 0001-01-01 (day 0).
bool IsLeap(int64_t year);
int MonthLength(int64_t year, int month);  // month 0-11
int64_t DaysFromCivil(int64_t year, int month, int mday);
// Year, month (0-11), day (1-31), day of the year (0-based) and weekday (0 Sunday) of a day.
void CivilFromDays(int64_t days, KdateTm* fields);

// The fields of a moment given as minutes since 0001-01-01 GMT plus seconds, shown in offset.
void FieldsOf(int64_t minutes, int second, int32_t offset, KdateTm* fields);
// The moment of fields as minutes since 0001-01-01 GMT (the fields' own offset, else offset),
// with the years lo..hi; false for fields out of range.
bool MinutesOf(const KdateTm& fields, int32_t offset, int lo, int hi, int64_t* minutes);

// A date word (index above), fetched from the message database on first use; never null.
const char* Word(Gsv* gsv, int index);
// Fetches words 0 to 27 when they are not fetched yet.
void FetchFirstWords(Gsv* gsv);
// Frees the fetched words.
void ClearWords(Gsv* gsv, KdatePkg* state);

// KDATE and XDATE from minutes since 0001-01-01 GMT plus seconds; false outside their range.
bool KdateOfMinutes(int64_t minutes, int second, KDATE* date);
bool XdateOfMinutes(int64_t minutes, XDATE* xdate);

}  // namespace kdate

#endif
