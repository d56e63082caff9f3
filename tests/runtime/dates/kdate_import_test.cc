// Reading dates: single numbers by their length, the patterns of each date-input rule, times,
// zones, relative words, XDATEs and the quick reader.
#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "support/dates.h"
#include "support/locale_session.h"
#include "support/session_state.h"

namespace {

using zyn_test::KdateOf;
using zyn_test::UnixTime;

// Tables pair a text with the date it must give, and the import is checked for both its result and
// the value it stores. Zero can stand for failure because a refused text stores 0, and date 0
// counts as no date elsewhere too. The locale's rule decides the order of day, month and year, and
// reading can itself change that rule, so it is set again before a table case. Expected values are
// GMT moments; the session's offset is zero except where zones and relative words are tested.
constexpr KDATE kFails = 0;

struct Case {
  const char* text;
  KDATE want;  // kFails: the text is no date
};

class KdateImportTest : public zyn_test::LocaleSessionTest {
 protected:
  void SetUp() override {
    LocaleSessionTest::SetUp();
    ASSERT_EQ(KDATE_set_gmtoff(gsv, 0), 0);
  }
  void Rule(const char* name) {
    ASSERT_EQ(LocSetDateFormats(zyn_test::CurrentLocale(gsv), name, nullptr), 0);
  }
  // The date starts at 12345, so a refused text that left the output untouched would be noticed:
  // failure must both return -2 and store 0.
  void Run(const char* rule, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      Rule(rule);  // a text may move the session to MDY; every case starts from the rule
      SCOPED_TRACE(std::string(rule) + ": " + c.text);
      KDATE d = 12345;
      EXPECT_EQ(KDATE_import(gsv, c.text, &d), c.want == kFails ? -2 : 0);
      EXPECT_EQ(d, c.want);
    }
  }
};

TEST_F(KdateImportTest, SingleNumbers) {
  // The number of digits picks the layout: 2 and 4 are years, 5 and 7 a year with the day of the
  // year, 6 and 8 a full date, and 10, 12 and 14 add hour, minute and second. So 98072 is day 72
  // of 1998, 31 + 28 + 13, which is 13 March. Two-digit years turn at 35: 35 is 2035 and 36 is
  // 1936. Lengths 3 and 13 fit no layout.
  Run("DEF", {
                 {"98", KdateOf(1998, 1, 1)},
                 {"35", KdateOf(2035, 1, 1)},
                 {"36", KdateOf(1936, 1, 1)},
                 {"1998", KdateOf(1998, 1, 1)},
                 {"98072", KdateOf(1998, 3, 13)},
                 {"00366", KdateOf(2000, 12, 31)},  // day 366 of a leap year
                 {"2000366", KdateOf(2000, 12, 31)},
                 {"1998072", KdateOf(1998, 3, 13)},
                 {"980313", KdateOf(1998, 3, 13)},
                 {"19980313", KdateOf(1998, 3, 13)},
                 {"1998031315", KdateOf(1998, 3, 13, 15)},
                 {"199803131507", KdateOf(1998, 3, 13, 15, 7)},
                 {"19980313150709", KdateOf(1998, 3, 13, 15, 7, 9)},
                 {"19980313 10:20", KdateOf(1998, 3, 13, 10, 20)},
                 {" 980313\n123", KdateOf(1998, 3, 13)},  // a line feed ends the text
                 {"98365", KdateOf(1998, 12, 31)},
                 {"98366", kFails},
                 {"2001366", kFails},
                 {"98000", kFails},
                 {"123", kFails},
                 {"1234567890123", kFails},
                 {"0999", kFails},
                 {"19980230", kFails},
                 {"1998031325", kFails},
                 {"19980313156000", kFails},
             });
  Run("YMD", {{"030201", KdateOf(2003, 2, 1)}, {"20030201", KdateOf(2003, 2, 1)}});
  // Numbers of six and eight digits both follow the rule, so under MDY the year comes last even
  // when it has four digits.
  Run("MDY", {{"010203", KdateOf(2003, 1, 2)}, {"01022003", KdateOf(2003, 1, 2)}});
  Run("DMY", {{"010203", KdateOf(2003, 2, 1)}, {"01022003", KdateOf(2003, 2, 1)}});
  Run("YDM", {{"030102", KdateOf(2003, 2, 1)}, {"20030102", KdateOf(2003, 2, 1)}});
  Run("USA", {{"010203", KdateOf(2003, 1, 2)}});
  // Rule names are accepted in lower case, and EUR reads day first like DMY.
  Run("eur", {{"010203", KdateOf(2003, 2, 1)}});
}

// A six-digit number that is no date as year, month and day is read month first, and the
// session keeps reading month first.
TEST_F(KdateImportTest, MonthFirstFallbackStays) {
  Rule("DEF");
  KDATE d = 0;
  ASSERT_EQ(KDATE_import(gsv, "980313", &d), 0);
  EXPECT_EQ(d, KdateOf(1998, 3, 13));
  // Year first, this is year 03, month 13, day 98, which is no date; month first it is 13 March
  // 1998. That success is what moves the session to month first, so the next number is 2 January
  // 2003 and not 3 February 2001.
  ASSERT_EQ(KDATE_import(gsv, "031398", &d), 0);  // day 98 as DEF
  EXPECT_EQ(d, KdateOf(1998, 3, 13));
  ASSERT_EQ(KDATE_import(gsv, "010203", &d), 0);  // now month first
  EXPECT_EQ(d, KdateOf(2003, 1, 2));
  // A number that is no date either way leaves the rule at DEF.
  Rule("DEF");
  EXPECT_EQ(KDATE_import(gsv, "139999", &d), -2);
  ASSERT_EQ(KDATE_import(gsv, "010203", &d), 0);
  EXPECT_EQ(d, KdateOf(2001, 2, 3));
}

TEST_F(KdateImportTest, PatternsOfTheRules) {
  // This list runs under MDY, DMY and YMD, so a text belongs here only if it means the same under
  // all three. Texts whose reading depends on the rule, such as 01/02/2003, go in the separate
  // lists below.
  const std::vector<Case> common = {
      {"13/12/1998", KdateOf(1998, 12, 13)},  // 13 is no month: day first
      {"13 December 1998", KdateOf(1998, 12, 13)},
      {"December 13, 1998", KdateOf(1998, 12, 13)},
      {"dec 13 98", KdateOf(1998, 12, 13)},
      {"13-Dec-1998 03:30:00 PM", KdateOf(1998, 12, 13, 15, 30)},
      {"12:00 AM 1 Jan 2000", KdateOf(2000, 1, 1)},
      {"12:30 pm 1 Jan 2000", KdateOf(2000, 1, 1, 12, 30)},
      {"1998-12-13", KdateOf(1998, 12, 13)},
      {"1998 Dec 13", KdateOf(1998, 12, 13)},
      {"March 1998", KdateOf(1998, 3, 1)},
      {"1998 mar", KdateOf(1998, 3, 1)},
      {"3/1998", KdateOf(1998, 3, 1)},
      {"15 30 13 03 1998", KdateOf(1998, 3, 13, 15, 30)},
      {"13 Mar 1998 1530", KdateOf(1998, 3, 13, 15, 30)},
      {"13 Mar 1998 153045", KdateOf(1998, 3, 13, 15, 30, 45)},
      {"Fri, 13 Mar 1998 15:07:09", KdateOf(1998, 3, 13, 15, 7, 9)},
      {"Sept. 9, 2001", KdateOf(2001, 9, 9)},
      {"au 9 2001", KdateOf(2001, 8, 9)},  // a beginning of a month name
      {"31 April 1998", kFails},
      {"0/5/1998", kFails},
      {"13/13/1998", kFails},
      {"Jan 999", kFails},
      {"1 Jan 1903", kFails},
      {"25:00 1 Jan 1998", kFails},
      {"24:00 1 Jan 1998", kFails},
      {"1 Jan 1998 10:61", kFails},
      {"", kFails},
      {"   ", kFails},
      {"hello", kFails},
      {"12:30", kFails},
      {"AM", kFails},
  };
  Run("MDY", common);
  Run("MDY", {{"12/13/1998", KdateOf(1998, 12, 13)},
              {"01/02/2003", KdateOf(2003, 1, 2)},
              {"5/0/1998", kFails},
              {"1/2", KdateOf(2002, 1, 1)}});  // month and year
  Run("DMY", common);
  // The rule is a preference: 13 cannot be a month, so 12/13/1998 is read month first even under
  // DMY.
  Run("DMY", {{"01/02/2003", KdateOf(2003, 2, 1)}, {"12/13/1998", KdateOf(1998, 12, 13)}});
  Run("YMD", common);
  Run("YMD", {{"2003/02/01", KdateOf(2003, 2, 1)}, {"03/02/01", KdateOf(2003, 2, 1)}});
  // With the day in the middle, 2003/01/02 is 1 February.
  Run("YDM", {{"2003/01/02", KdateOf(2003, 2, 1)}, {"13 December 1998", KdateOf(1998, 12, 13)}});
  // DEF reads a date with separators month first, although it reads an undivided six-digit number
  // year first.
  Run("DEF", {{"12/13/1998", KdateOf(1998, 12, 13)}, {"01/02/2003", KdateOf(2003, 1, 2)}});
}

TEST_F(KdateImportTest, ZonesAndOffsets) {
  ASSERT_EQ(KDATE_set_gmtoff(gsv, -300), 0);  // the session's own offset, when the text has none
  // Local time is GMT plus the offset, so reading subtracts it: 10:00 at -300 minutes is 15:00
  // GMT, and 15:07:09 at -0130 is 16:37:09 GMT. A zone in the text replaces the session's offset
  // and is not added to it.
  Run("MDY", {
                 {"1 Jan 1998 10:00", KdateOf(1998, 1, 1, 15)},
                 {"121530Z JAN 98", KdateOf(1998, 1, 12, 15, 30)},  // the six digits are GMT
                 {"1 Jan 1998 10:00 GMT", KdateOf(1998, 1, 1, 10)},
                 {"Fri, 13 Mar 1998 15:07:09 EST", KdateOf(1998, 3, 13, 20, 7, 9)},
                 {"13 Mar 1998 15:07 PDT", KdateOf(1998, 3, 13, 22, 7)},
                 {"13 Mar 1998 15:07:09 +0200", KdateOf(1998, 3, 13, 13, 7, 9)},
                 {"13 Mar 1998 15:07:09 -0130", KdateOf(1998, 3, 13, 16, 37, 9)},
                 {"13 Mar 1998 15:07:09 +2400", kFails},
                 {"13 Mar 1998 15:07:09 +0160", kFails},
             });
}

TEST_F(KdateImportTest, RelativeWords) {
  ASSERT_EQ(KDATE_set_gmtoff(gsv, -300), 0);
  const int64_t now = KDATE_now(gsv);
  int64_t local = now - 300 * 60;
  // Dates count from a midnight, so the remainder of the local time by 86400 is the seconds since
  // local midnight. At 03:00 GMT it is 22:00 local on the day before, and going back 22 hours
  // gives 05:00 GMT, which is midnight at -300 minutes.
  const int64_t midnight = now - (local % 86400 + 86400) % 86400;
  struct Rel {
    const char* text;
    int64_t want;
  } cases[] = {
      {"today", midnight},
      {"TODAY", midnight},
      {"yesterday", midnight - 86400},
      {"tomorrow", midnight + 86400},
      {"tomorrow+2", midnight + 3 * 86400},
      {"today-7", midnight - 7 * 86400},
      {"Today 12:00", midnight},  // what follows the word is not read
  };
  for (const Rel& c : cases) {
    SCOPED_TRACE(c.text);
    KDATE d = 0;
    ASSERT_EQ(KDATE_import(gsv, c.text, &d), 0);
    EXPECT_EQ(d, c.want);
  }
  KDATE d = 0;
  ASSERT_EQ(KDATE_import(gsv, "now", &d), 0);
  EXPECT_LE(d - now, 2);
  // That many days is over eight million million seconds, far more than a 32-bit date holds; the
  // sum must be refused, not wrapped into a valid date.
  EXPECT_EQ(KDATE_import(gsv, "today+99999999", &d), -2);  // beyond the last date
  EXPECT_EQ(d, 0u);
  XDATE x = 0;
  ASSERT_EQ(XDATE_import(gsv, "today", &x), 0);
  // 695055 is the number of days from the start of year 1, where XDATEs begin, to the 1904 epoch,
  // and 1440 turns days into minutes.
  EXPECT_EQ(x, midnight / 60 + 695055LL * 1440);
}

TEST_F(KdateImportTest, XdatesQuickAndTheLocale) {
  Rule("MDY");
  // 719162 is the number of days from the start of year 1 to 1970, which moves Unix minutes to the
  // XDATE count. 1600 is a leap year because 400 divides it, while 1700 is not.
  struct XCase {
    const char* text;
    int64_t want;  // -1: no date
  } xcases[] = {
      {"14 Oct 1066 09:30", UnixTime(1066, 10, 14, 9, 30) / 60 + 719162LL * 1440},
      {"29 Feb 1600", UnixTime(1600, 2, 29) / 60 + 719162LL * 1440},
      {"31 Dec 2999 23:59", UnixTime(2999, 12, 31, 23, 59) / 60 + 719162LL * 1440},
      {"13 Mar 1998", UnixTime(1998, 3, 13) / 60 + 719162LL * 1440},
      {"29 Feb 1700", -1},
      {"Jan 3000", -1},
      {"Jan 999", -1},
      // Patterns match the tokens from the start: when no year fits after "1 Jan", the 1 is the
      // year and January the month.
      {"1 Jan 3000", UnixTime(2001, 1, 1) / 60 + 719162LL * 1440},
  };
  for (const XCase& c : xcases) {
    SCOPED_TRACE(c.text);
    XDATE x = 12345;
    EXPECT_EQ(XDATE_import(gsv, c.text, &x), c.want < 0 ? -2 : 0);
    EXPECT_EQ(x, c.want < 0 ? 0 : c.want);
  }

  // The quick reader takes month, day and year divided by slashes and nothing else: it does not
  // try day first for 13/3/98, and it refuses dashes or a missing year. Two-digit years turn as in
  // the full reader.
  Case quick[] = {
      {"3/13/98", KdateOf(1998, 3, 13)},
      {"3/13/1998", KdateOf(1998, 3, 13)},
      {"3/13/35", KdateOf(2035, 3, 13)},
      {"2/29/2000", KdateOf(2000, 2, 29)},
      {"13/3/98", kFails},
      {"3/0/98", kFails},
      {"2/30/2000", kFails},
      {"3-13-98", kFails},
      {"3/13", kFails},
      {"", kFails},
  };
  for (const Case& c : quick) {
    SCOPED_TRACE(c.text);
    KDATE d = 12345;
    EXPECT_EQ(KDATE_import_quick(gsv, c.text, &d), c.want == kFails ? -2 : 0);
    EXPECT_EQ(d, c.want);
  }

  KDATE d = 12345;
  EXPECT_EQ(KDATE_import(gsv, nullptr, &d), -2);
  EXPECT_EQ(d, 0u);
  EXPECT_EQ(KDATE_import(gsv, "1998", nullptr), -2);
  ASSERT_EQ(locDateInput(gsv, "13 Mar 1998", &d), 0);
  EXPECT_EQ(d, KdateOf(1998, 3, 13));

  // A rule name that is none of the seven is refused and reported.
  recorder.Clear();
  EXPECT_EQ(LocSetDateFormats(zyn_test::CurrentLocale(gsv), "ABC", nullptr), -2);
  // The test has to stop here if the error is missing, because the next line uses the entry that
  // Find returns.
  ASSERT_TRUE(recorder.Has(-32755));
  EXPECT_EQ(recorder.Find(-32755)->cls, 2);
}

// Exported dates read back as the same date.
TEST_F(KdateImportTest, ExportReadsBack) {
  Rule("DMY");
  // The third pattern needs $AM, since $hh alone loses the half of the day. The last one needs
  // braces to keep its names apart and gives fourteen digits, which are read year first even under
  // DMY.
  const char* patterns[] = {"$dd.$mm.$yyyy $hh24:$mi:$ss", "$Dy, $dd $Mon $yyyy $hh24:$mi:$ss",
                            "$Month $d0, $yyyy $hh:$mi:$ss $AM",
                            "${yyyy}${mm}${dd}${hh24}${mi}${ss}"};
  // The first date is one second after the epoch because date 0 is written as empty text. It also
  // checks midnight in twelve-hour form, where 12:00:01 AM must come back as hour 0.
  for (KDATE d : {KdateOf(1904, 1, 1, 0, 0, 1), KdateOf(1998, 3, 13, 15, 7, 9),
                  KdateOf(2000, 2, 29, 0, 0, 0), KdateOf(2037, 12, 31, 23, 59, 59)}) {
    for (const char* p : patterns) {
      char text[128];
      ASSERT_EQ(KDATE_export(gsv, p, d, text, sizeof text), 0);
      SCOPED_TRACE(text);
      KDATE back = 0;
      EXPECT_EQ(KDATE_import(gsv, text, &back), 0);
      EXPECT_EQ(back, d);
    }
  }
}

}  // namespace
