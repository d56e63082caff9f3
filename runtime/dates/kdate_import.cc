// Reading dates written by people.
//
// A text is a relative word ("today+2"), or is scanned by the import lexer into numbers, month
// words, "Z" marks, times, zone names and offsets and "AM"/"PM". A single number is read by its
// length; anything else is matched against the patterns of the session's date-input rule, and
// the longest pattern that matches the tokens from the start fills the fields. Every field is
// checked: a month, day or time out of range makes the text no date, never a neighbouring one.
#include <cstring>
#include <initializer_list>

#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/scan.h>
#include "runtime/dates/kdate_lexers.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int kMaxTokens = 63;
// Characters of a text that are scanned; a date is far shorter, and the bound keeps every token
// below the lexer's token size.
constexpr int kMaxScan = 4096;
constexpr int64_t kNumberCap = 999999999999999999;  // values of longer digit runs stop here
constexpr int kMaxDigits = 14;                      // the longest single-number form

enum Kind : uint8_t { kNumber, kMonth, kZ };

struct Token {
  Kind kind;
  int length;     // digits of a number
  int64_t value;  // a number, or the month 1-12
  char digits[kMaxDigits + 1];
};

// What the scan found besides the stored tokens.
struct Scan {
  Token tokens[kMaxTokens];
  int count = 0;
  KdateTm fields{};
  bool hour_set = false;
  int meridian = 0;  // 1 before noon, 2 after noon
  bool bad = false;  // a field that no date has (an offset of 25 hours, a minute of 75)
};

// ---- The single number, read by its length. ----

struct Rule {
  int year, month, day;  // positions in six digits
};
constexpr Rule kPositions[] = {
    {0, 2, 4},  // DEF
    {4, 0, 2},  // MDY
    {4, 2, 0},  // DMY
    {0, 2, 4},  // YMD
    {0, 4, 2},  // YDM
    {4, 0, 2},  // USA
    {4, 2, 0},  // EUR
};

int Digits(const char* d, int at, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (d[at + i] - '0');
  return v;
}

int TwoDigitYear(int64_t yy) {
  return static_cast<int>(yy < 36 ? yy + 2000 : yy < 100 ? yy + 1900 : yy);
}

// A valid date: every field in range, the day within its month, the day of the year within its
// year (day 366 of a leap year included).
bool Valid(const KdateTm& f) {
  if (f.second < 0 || f.second > 59 || f.minute < 0 || f.minute > 59 || f.hour < 0 || f.hour > 23)
    return false;
  if (f.year < 1000 || f.year > 2999 || f.month < 0 || f.month > 11) return false;
  if (f.mday > kdate::MonthLength(f.year, f.month)) return false;
  if (f.mday == 0 && (f.yday < 0 || f.yday > (kdate::IsLeap(f.year) ? 366 : 365))) return false;
  return f.mday >= 0;
}

// Fills the date fields of f from the number; false when its length has no form or the result
// is no valid date.
bool ReadNumber(const Token& t, int rule, KdateTm* f) {
  const char* d = t.digits;
  const Rule& r = kPositions[rule];
  f->mday = 0;
  f->yday = 0;
  f->month = 0;
  switch (t.length) {
    case 2:
      f->year = TwoDigitYear(t.value);
      break;
    case 4:
      f->year = static_cast<int>(t.value);
      break;
    case 5:
      f->year = TwoDigitYear(Digits(d, 0, 2));
      f->yday = Digits(d, 2, 3);
      if (f->yday == 0) return false;
      break;
    case 7:
      f->year = Digits(d, 0, 4);
      f->yday = Digits(d, 4, 3);
      if (f->yday == 0) return false;
      break;
    case 6:
      f->year = TwoDigitYear(Digits(d, r.year, 2));
      f->month = Digits(d, r.month, 2) - 1;
      f->mday = Digits(d, r.day, 2);
      if (f->mday == 0) return false;
      break;
    case 8: {
      // The two digits after the year's position belong to it; positions behind it move by 2.
      auto shift = [&](int at) { return at > r.year ? at + 2 : at; };
      f->year = Digits(d, r.year, 4);
      f->month = Digits(d, shift(r.month), 2) - 1;
      f->mday = Digits(d, shift(r.day), 2);
      if (f->mday == 0) return false;
      break;
    }
    case 10:
    case 12:
    case 14:
      f->year = Digits(d, 0, 4);
      f->month = Digits(d, 4, 2) - 1;
      f->mday = Digits(d, 6, 2);
      f->hour = Digits(d, 8, 2);
      if (t.length >= 12) f->minute = Digits(d, 10, 2);
      if (t.length >= 14) f->second = Digits(d, 12, 2);
      if (f->mday == 0) return false;
      break;
    default:
      return false;
  }
  return Valid(*f);
}

// ---- Patterns. ----

// An element: d (a number) or m (a month word) for a field, or z (the "Z").
struct Element {
  char kind;
  int field;
};
struct Pattern {
  Element e[5];
  int length;
};

#define P3(a, b, c) \
  { {a, b, c}, 3 }
#define P2(a, b) \
  { {a, b}, 2 }
#define P4(a, b, c, d) \
  { {a, b, c, d}, 4 }
#define P5(a, b, c, d, e) \
  { {a, b, c, d, e}, 5 }
constexpr Element d2{'d', 2}, d3{'d', 3}, d4{'d', 4}, d5{'d', 5}, d6{'d', 6}, d7{'d', 7},
    d8{'d', 8}, m2{'m', 2}, z1{'z', 1};

constexpr Pattern kMdy[] = {
    P3(d2, d3, d5),     P3(d3, d2, d5), P3(d5, d2, d3),         P3(m2, d3, d5),     P3(d3, m2, d5),
    P4(d3, m2, d5, d6), P3(d5, m2, d3), P3(d5, d2, d3),         P2(m2, d5),         P2(d5, m2),
    P2(d2, d5),         P2(d5, d2),     P5(d7, d8, d3, d2, d5), P4(d4, z1, m2, d5),
};
constexpr Pattern kDmy[] = {
    P3(d3, d2, d5), P3(d2, d3, d5), P3(d5, d2, d3),         P3(d3, m2, d5),     P4(d3, m2, d5, d6),
    P3(m2, d3, d5), P3(d5, m2, d3), P3(d5, d2, d3),         P2(m2, d5),         P2(d5, m2),
    P2(d2, d5),     P2(d5, d2),     P5(d7, d8, d3, d2, d5), P4(d4, z1, m2, d5),
};
constexpr Pattern kYmd[] = {
    P3(d5, d2, d3),     P3(d2, d3, d5), P3(d3, d2, d5),         P3(m2, d3, d5),     P3(d3, m2, d5),
    P4(d3, m2, d5, d6), P3(d5, m2, d3), P3(d5, d2, d3),         P2(d5, m2),         P2(m2, d5),
    P2(d5, d2),         P2(d2, d5),     P5(d7, d8, d3, d2, d5), P4(d4, z1, m2, d5),
};
constexpr Pattern kYdm[] = {
    P3(d5, d3, d2), P3(d5, d2, d3),     P3(d2, d3, d5), P3(d3, d2, d5),         P3(m2, d3, d5),
    P3(d3, m2, d5), P4(d3, m2, d5, d6), P3(d5, m2, d3), P3(d5, d2, d3),         P2(d5, m2),
    P2(m2, d5),     P2(d5, d2),         P2(d2, d5),     P5(d7, d8, d3, d2, d5), P4(d4, z1, m2, d5),
};
#undef P2
#undef P3
#undef P4
#undef P5

struct PatternList {
  const Pattern* patterns;
  int count;
};

template <size_t N>
constexpr PatternList List(const Pattern (&p)[N]) {
  return {p, static_cast<int>(N)};
}

PatternList PatternsOf(int rule) {
  switch (rule) {
    case kRuleDmy:
    case kRuleEur:
      return List(kDmy);
    case kRuleYmd:
      return List(kYmd);
    case kRuleYdm:
      return List(kYdm);
    default:
      return List(kMdy);
  }
}

int YearOf(int64_t v) {
  if (v < 100) return TwoDigitYear(v);
  return v >= 1000 && v < 3000 ? static_cast<int>(v) : -1;
}

bool Fits(const Element& e, const Token& t) {
  if (e.kind == 'z') return t.kind == kZ;
  if (e.kind == 'm') return t.kind == kMonth;
  if (t.kind != kNumber) return false;
  switch (e.field) {
    case 2:
      return t.value <= 12;
    case 3:
      return t.value <= 31;
    case 4:
      return t.length == 6;
    case 5:
      return YearOf(t.value) >= 0;
    case 6:
      return t.length == 4 || t.length == 6;
    case 7:
      return t.value < 25;
    case 8:
    case 9:
      return t.value < 61;
    default:
      return false;
  }
}

// Fills the fields by the pattern; false when a field given is out of range.
bool Fill(const Pattern& p, const Scan& s, KdateTm* f, bool* hour_set) {
  for (int i = 0; i < p.length; ++i) {
    const Token& t = s.tokens[i];
    const int v = static_cast<int>(t.value);
    switch (p.e[i].field) {
      case 2:
        f->month = v - 1;
        if (v == 0) return false;
        break;
      case 3:
        f->mday = v;
        if (v == 0) return false;
        break;
      case 4:  // ddhhmm, in GMT
        f->mday = Digits(t.digits, 0, 2);
        f->hour = Digits(t.digits, 2, 2);
        f->minute = Digits(t.digits, 4, 2);
        f->gmtoff = 0;
        f->gmtoff_set = 1;
        *hour_set = true;
        if (f->mday == 0) return false;
        break;
      case 5:
        f->year = YearOf(t.value);
        break;
      case 6:  // hhmm or hhmmss, unless a time was given already
        if (*hour_set) break;
        f->hour = Digits(t.digits, 0, 2);
        f->minute = Digits(t.digits, 2, 2);
        if (t.length == 6) f->second = Digits(t.digits, 4, 2);
        *hour_set = true;
        break;
      case 7:
        f->hour = v;
        *hour_set = true;
        break;
      case 8:
        f->minute = v;
        break;
      case 9:
        f->second = v;
        break;
      default:
        break;
    }
  }
  return true;
}

// The longest pattern matching the tokens from the start, the earlier on a tie; one that uses
// every token ends the search.
const Pattern* Choose(int rule, const Scan& s) {
  const PatternList list = PatternsOf(rule);
  const Pattern* best = nullptr;
  for (int k = 0; k < list.count; ++k) {
    const Pattern& p = list.patterns[k];
    if (p.length > s.count) continue;
    bool match = true;
    for (int i = 0; i < p.length && match; ++i) match = Fits(p.e[i], s.tokens[i]);
    if (!match) continue;
    if (best == nullptr || p.length > best->length) best = &p;
    if (p.length == s.count) break;
  }
  return best;
}

// ---- Scanning. ----

struct TextSource {
  KduLocale* locale;
  const unsigned char* p;
  int read;
};

// The text upper-cased; a line feed ends it.
int NextUpper(Gsv*, uintptr_t argument) {
  auto* s = reinterpret_cast<TextSource*>(argument);
  const unsigned char c = *s->p;
  if (c == '\0' || c == '\n' || s->read >= kMaxScan) return -1;
  ++s->p;
  ++s->read;
  return static_cast<int>(locToUpper(s->locale, c) & 0xFF);
}

struct Zone {
  const char* name;
  int offset;
};
constexpr Zone kZones[] = {{"GMT", 0},    {"EDT", -240}, {"EST", -300},
                           {"CDT", -300}, {"CST", -360}, {"MDT", -360},
                           {"MST", -420}, {"PDT", -420}, {"PST", -480}};
constexpr const char* kMonths3[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The month (1-12) a word names, or 0: a beginning of a month name or abbreviation, or a word
// whose first three letters are an English month abbreviation.
int MonthOf(Gsv* gsv, KduLocale* locale, const char* word) {
  const size_t n = strlen(word);
  for (int i = 0; i < 12; ++i) {
    for (int w : {kdate::kWordMonth + i, kdate::kWordMon + i}) {
      const char* name = kdate::Word(gsv, w);
      if (n <= strlen(name) && locStrnicmp(locale, word, name, static_cast<uint32_t>(n)) == 0)
        return i + 1;
    }
  }
  if (n >= 3)
    for (int i = 0; i < 12; ++i)
      if (strncmp(word, kMonths3[i], 3) == 0) return i + 1;
  return 0;
}

void Store(Scan& s, const Token& t) {
  if (s.count < kMaxTokens) s.tokens[s.count++] = t;
}

// Reads a run of digits, stopping the value at its cap.
int64_t NumberOf(const char* p, const char** end) {
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v < kNumberCap / 10 ? v * 10 + (*p - '0') : kNumberCap;
  if (end != nullptr) *end = p;
  return v;
}

bool ScanText(Gsv* gsv, const char* text, Scan& s) {
  LEX* lexer = KDATE_import_lexer(gsv);
  if (lexer == nullptr || LEX_reset(gsv, lexer) != 0) return false;
  KduLocale* locale = LocSessionLocale(gsv);
  TextSource source{locale, reinterpret_cast<const unsigned char*>(text), 0};
  for (;;) {
    char* t = nullptr;
    const int token = LEX_match(gsv, lexer, &t, NextUpper, reinterpret_cast<uintptr_t>(&source));
    if (token < 0) return token == -1;  // the end of the text
    switch (token) {
      case kdate::kTokNumber: {
        Token n{kNumber, static_cast<int>(strlen(t)), NumberOf(t, nullptr), {}};
        if (n.length <= kMaxDigits) memcpy(n.digits, t, static_cast<size_t>(n.length) + 1);
        Store(s, n);
        break;
      }
      case kdate::kTokWord:
        if (int month = MonthOf(gsv, locale, t)) {
          Store(s, Token{kMonth, 0, month, {}});
        } else {
          for (const Zone& z : kZones) {
            if (strcmp(t, z.name) == 0) {
              s.fields.gmtoff = z.offset;
              s.fields.gmtoff_set = 1;
            }
          }
        }
        break;
      case kdate::kTokTime: {
        const char* p = t;
        const int64_t parts[3] = {NumberOf(p, &p), *p == ':' ? NumberOf(p + 1, &p) : 0,
                                  *p == ':' ? NumberOf(p + 1, &p) : 0};
        if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) s.bad = true;
        s.fields.hour = static_cast<int32_t>(parts[0] > 99 ? 99 : parts[0]);
        s.fields.minute = static_cast<int32_t>(parts[1] > 99 ? 99 : parts[1]);
        s.fields.second = static_cast<int32_t>(parts[2] > 99 ? 99 : parts[2]);
        s.hour_set = true;
        break;
      }
      case kdate::kTokAmPm:
        s.meridian = t[0] == 'A' ? 1 : 2;
        break;
      case kdate::kTokZ:
        Store(s, Token{kZ, 0, 0, {}});
        break;
      case kdate::kTokZone: {
        const int hh = (t[2] - '0') * 10 + (t[3] - '0');
        const int mm = (t[4] - '0') * 10 + (t[5] - '0');
        if (hh > 23 || mm > 59) s.bad = true;
        s.fields.gmtoff = (t[1] == '-' ? -1 : 1) * (hh * 60 + mm);
        s.fields.gmtoff_set = 1;
        break;
      }
      default:
        break;
    }
  }
}

// ---- The whole reading. ----

// The moment a relative word at the start of the text names, in seconds since 1904 (not yet
// checked against the KDATE range); false when the text starts with none.
bool Relative(Gsv* gsv, const char* text, int64_t* date) {
  kdate::FetchFirstWords(gsv);
  KduLocale* locale = LocSessionLocale(gsv);
  static constexpr int kDayOffset[4] = {-1, 0, 0, 1};
  for (int w = 0; w < 4; ++w) {
    const char* word = kdate::Word(gsv, kdate::kWordYesterday + w);
    const size_t n = strlen(word);
    if (n == 0 || locStrnicmp(locale, text, word, static_cast<uint32_t>(n)) != 0) continue;
    int64_t base = KDATE_now(gsv);
    if (w != 2) {  // all but "now" mean the local midnight of the day
      const int64_t local = base + 60 * static_cast<int64_t>(kdate::Offset(gsv));
      int64_t into = local % kdate::kSecondsPerDay;
      if (into < 0) into += kdate::kSecondsPerDay;
      base -= into;
    }
    int64_t days = kDayOffset[w];
    const char* p = text + n;
    if (*p == '+' || *p == '-') {
      const bool back = *p == '-';
      int64_t more = 0;
      for (++p; *p >= '0' && *p <= '9'; ++p)
        if (more < 1000000) more = more * 10 + (*p - '0');
      days += back ? -more : more;
    }
    *date = base + days * kdate::kSecondsPerDay;
    return true;
  }
  return false;
}

// Reads the text into fields; false when it is no date.
bool ReadFields(Gsv* gsv, const char* text, KdateTm* fields) {
  KdatePkg* state = kdate::State(gsv);
  if (state == nullptr) return false;
  Scan s;
  if (!ScanText(gsv, text, s) || s.bad) return false;
  KdateTm f = s.fields;
  if (s.count == 1 && s.tokens[0].kind == kNumber) {
    bool ok = ReadNumber(s.tokens[0], state->rule, &f);
    if (!ok && state->rule == kRuleDef) {
      // A number that is no date as year, month and day may be month, day and year; when it is,
      // the session reads month first from now on.
      state->rule = kRuleMdy;
      f = s.fields;
      ok = ReadNumber(s.tokens[0], kRuleMdy, &f);
      if (!ok) state->rule = kRuleDef;
    }
    if (!ok) return false;
  } else {
    const Pattern* p = Choose(state->rule, s);
    if (p == nullptr) return false;
    bool hour_set = s.hour_set;
    if (!Fill(*p, s, &f, &hour_set)) return false;
  }
  if (s.meridian != 0 && f.hour <= 12) {
    if (f.hour == 12) f.hour = 0;
    if (s.meridian == 2) f.hour += 12;
  }
  *fields = f;
  return true;
}

}  // namespace

extern "C" {

ZYN_API int KDATE_import(Gsv* gsv, const char* text, KDATE* date) {
  if (date == nullptr) return -2;
  *date = 0;
  if (text == nullptr || text[0] == '\0' || kdate::State(gsv) == nullptr) return -2;
  int64_t relative;
  if (Relative(gsv, text, &relative)) {
    if (relative <= 0 || relative > static_cast<int64_t>(UINT32_MAX)) return -2;
    *date = static_cast<KDATE>(relative);
    return 0;
  }
  KdateTm f;
  int64_t minutes;
  if (!ReadFields(gsv, text, &f) || !kdate::MinutesOf(f, kdate::Offset(gsv), 1904, 2037, &minutes))
    return -2;
  return kdate::KdateOfMinutes(minutes, f.second, date) ? 0 : -2;
}

ZYN_API int XDATE_import(Gsv* gsv, const char* text, XDATE* xdate) {
  if (xdate == nullptr) return -2;
  *xdate = 0;
  if (text == nullptr || text[0] == '\0' || kdate::State(gsv) == nullptr) return -2;
  int64_t relative;
  int64_t minutes;
  if (Relative(gsv, text, &relative)) {
    minutes =
        (relative >= 0 ? relative / 60 : -((-relative + 59) / 60)) + kdate::kXdateEpochDays * 1440;
  } else {
    KdateTm f;
    if (!ReadFields(gsv, text, &f) ||
        !kdate::MinutesOf(f, kdate::Offset(gsv), 1000, 2999, &minutes))
      return -2;
  }
  return kdate::XdateOfMinutes(minutes, xdate) ? 0 : -2;
}

ZYN_API int KDATE_import_quick(Gsv* gsv, const char* text, KDATE* date) {
  if (date == nullptr) return -2;
  *date = 0;
  int32_t month = 0, day = 0, year = 0;
  if (text == nullptr || STR_sscanf(gsv, text, "%d/%d/%d", &month, &day, &year) != 3) return -2;
  if (year < 0 || day < 1) return -2;
  KdateTm f{};
  f.year = TwoDigitYear(year);
  f.month = month - 1;
  f.mday = day;
  return KDATE_tm_to_kdate(gsv, &f, date);
}

}  // extern "C"
