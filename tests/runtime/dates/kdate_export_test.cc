// Writing dates through "$" patterns: every element, the case of words, GMT, tables, XDATEs and
// the locale's output format.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/dates.h"
#include "support/locale_session.h"
#include "support/session_state.h"

namespace {

using zyn_test::KdateOf;
using zyn_test::XdateOf;

// Dates with known fields are written through patterns, and the text is compared with one worked
// out by hand, together with the export's result: 0 for a complete text, 1 when a name stays
// unresolved, -2 when the buffer is too small or absent. The session's offset is set to zero
// before a test, so the GMT moments from KdateOf appear in the text with the same fields; the
// offset test then sets its own. The last two tests use their own init blocks, because they check
// the date formats taken at start-up.
class KdateExportTest : public zyn_test::LocaleSessionTest {
 protected:
  void SetUp() override {
    LocaleSessionTest::SetUp();
    ASSERT_EQ(KDATE_set_gmtoff(gsv, 0), 0);
  }
  // The buffer is filled with Z, so a missing terminator or a wrong length shows in the
  // comparison. The returned string ends at the first null byte, so size must be at least 1 and
  // the export has to terminate its text even when it runs out of room.
  std::string Out(const char* pattern, KDATE date, int size = 128, int* result = nullptr) {
    std::vector<char> buf(static_cast<size_t>(size), 'Z');
    int r = KDATE_export(gsv, pattern, date, buf.data(), size);
    if (result != nullptr) *result = r;
    return buf.data();
  }
};

TEST_F(KdateExportTest, EveryElement) {
  const KDATE friday = KdateOf(1998, 3, 13, 15, 7, 9);  // day 72 of the year
  const KDATE early = KdateOf(2005, 11, 5, 0, 4, 0);    // a Saturday, midnight hour
  const KDATE noon = KdateOf(2000, 1, 2, 12, 0, 0);     // a Sunday
  // The dates are picked for their edges. Hour 0 is 12 for $hh but 00 for $hh24, while noon is 12
  // in both and already pm. Day 5 separates the padded $dd from $d0, and 5 November 2005 is day
  // 304 + 5 = 309. For day and month words only an all-capitals name changes the case: $mon still
  // gives Nov.
  struct Case {
    const char* pattern;
    KDATE date;
    const char* want;
  } cases[] = {
      {"$Dy $Mon $dd $hh24:$mi:$ss $yyyy", friday, "Fri Mar 13 15:07:09 1998"},
      {"$Day $DAY $day", friday, "Friday FRIDAY Friday"},
      {"$Dy $DY $dy", friday, "Fri FRI Fri"},
      {"$Month $MONTH $month", friday, "March MARCH March"},
      {"$Mon $MON $mon", early, "Nov NOV Nov"},
      {"$dd $d0 $DD", early, "05 5 05"},
      {"$ddd", friday, "072"},
      {"$ddd", early, "309"},
      {"$w $W", friday, "5 5"},
      {"$w", noon, "0"},
      {"$mm $m0 $MM $M0", early, "11 11 11 11"},
      {"$mm $m0", friday, "03 3"},
      {"$q", friday, "1"},
      {"$q", early, "4"},
      {"$yy $yyyy", friday, "98 1998"},
      {"$yy $yyyy", early, "05 2005"},
      {"$hh $hh12 $hh24", friday, "03 03 15"},
      {"$hh $hh12 $hh24", early, "12 12 00"},
      {"$hh $hh24", noon, "12 12"},
      {"$mi $ss", friday, "07 09"},
      {"$am $AM $Am", friday, "pm PM Pm"},
      {"$am", early, "am"},
      {"$am", noon, "pm"},
      {"$ap $AP $Ap", friday, "p.m. P.M. P.m."},
      {"$anno $Anno", friday, "mcmxcviii MCMXCVIII"},
      {"${dd}.${mm}.${yyyy}", friday, "13.03.1998"},
      {"$$dd is $dd", friday, "$dd is 13"},
      // The longest element name at the start of a name counts; the rest of it is not written.
      {"$ddx $qqq $hh24h", friday, "13 1 15"},
      {"no elements", friday, "no elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    int r;
    EXPECT_EQ(Out(c.pattern, c.date, 128, &r), c.want);
    EXPECT_EQ(r, 0);
  }
}

TEST_F(KdateExportTest, UnresolvedEmptyAndFull) {
  int r;
  // An unknown name is copied with its dollar sign and the export goes on, so $yyyy after it is
  // still written; only the result 1 tells the caller.
  EXPECT_EQ(Out("$zzzznotadate $yyyy", KdateOf(1998, 3, 13), 128, &r), "$zzzznotadate 1998");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Out("$yyyy", 0, 128, &r), "");  // no date: empty text
  EXPECT_EQ(r, 0);
  // Six bytes hold five characters and the terminator, so "Fri Mar 13" is cut to "Fri M". The part
  // that fits is kept although the result is -2.
  EXPECT_EQ(Out("$Dy $Mon $dd", KdateOf(1998, 3, 13), 6, &r), "Fri M");
  EXPECT_EQ(r, -2);
  char one[1] = {'Z'};
  EXPECT_EQ(KDATE_export(gsv, "$yyyy", KdateOf(1998, 3, 13), one, 1), -2);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(KDATE_export(gsv, "$yyyy", KdateOf(1998, 3, 13), nullptr, 10), -2);
  // The first date there is, 1904-01-01 00:00:00, is date 0 and has no text.
  EXPECT_EQ(KdateOf(1904, 1, 1), 0u);
}

TEST_F(KdateExportTest, OffsetAndGmt) {
  ASSERT_EQ(KDATE_set_gmtoff(gsv, 60), 0);
  const KDATE d = KdateOf(1998, 12, 31, 23, 30);
  // 23:30 GMT plus 60 minutes is 00:30 on 1 January 1999, so day and year change as well. $GMT
  // writes nothing itself, which leaves two spaces, and switches the elements after it to GMT.
  EXPECT_EQ(Out("$hh24:$mi $dd $yyyy $GMT $hh24:$mi $dd $yyyy", d), "00:30 01 1999  23:30 31 1998");
  ASSERT_EQ(KDATE_set_gmtoff(gsv, -300), 0);
  EXPECT_EQ(Out("$hh24 $am $GMT $hh24 $am", KdateOf(1998, 3, 13, 15)), "10 am  15 pm");
  // A name runs over letters, digits and "-_$": the element at its start is written, so
  // elements that follow one another directly are written in braces.
  EXPECT_EQ(Out("$yyyy-$mm-$dd ${yyyy}-${mm}-${dd}", KdateOf(1998, 3, 13, 15)), "1998 1998-03-13");
}

TEST_F(KdateExportTest, TablesXdatesAndAsctime) {
  char buf[128];
  // The entry with a null name ends the table. $yyyy is not in the table and still comes from the
  // date.
  SyscallVar table[] = {
      {"who", const_cast<char*>("me"), nullptr, nullptr, 0},
      {"dd", const_cast<char*>("DAY"), nullptr, nullptr, 0},  // the table comes first
      {nullptr, nullptr, nullptr, nullptr, 0},
  };
  EXPECT_EQ(KDATE_export_pairs(gsv, "$who $dd $yyyy", KdateOf(1998, 3, 13), buf, sizeof buf, table),
            0);
  EXPECT_STREQ(buf, "me DAY 1998");

  // An XDATE counts minutes from the start of year 1, so seconds are written as 00. Weekdays
  // follow the Gregorian calendar extended backwards: 14 October 1066 is a Sunday here, and day
  // 273 + 14 = 287. One minute past midnight in year 1 is the value 1, next to the 0 that means no
  // date.
  struct Case {
    XDATE x;
    const char* pattern;
    const char* want;
  } cases[] = {
      {XdateOf(1998, 3, 13, 15, 7), "${yyyy}-${mm}-${dd} $hh24:$mi:$ss", "1998-03-13 15:07:00"},
      {XdateOf(1066, 10, 14), "$Day $dd $Month $yyyy ($ddd)", "Sunday 14 October 1066 (287)"},
      {XdateOf(1600, 2, 29), "$dd $mm $yyyy", "29 02 1600"},
      {XdateOf(2999, 12, 31, 23, 59), "$Dy $dd $Mon $yyyy $hh24:$mi", "Tue 31 Dec 2999 23:59"},
      {XdateOf(1, 1, 1, 0, 1), "$Dy $yyyy $mi", "Mon 0001 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(XDATE_export(gsv, c.pattern, c.x, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.want);
  }
  EXPECT_EQ(XDATE_export(gsv, "$yyyy", 0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  const char* now = KDATE_asctime(gsv);
  ASSERT_NE(now, nullptr);
  // "Sun Dec 27 17:02:00 2026": the pattern's shape, letters and digits where they belong.
  const std::string shape = "Aaa Aaa 00 00:00:00 0000";
  // This has to stop the test on a mismatch, because the loop below indexes the text by the length
  // of the shape.
  ASSERT_EQ(strlen(now), shape.size()) << now;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = now[i];
    const char s = shape[i];
    EXPECT_TRUE(s == 'A'   ? isupper(c)
                : s == 'a' ? islower(c)
                : s == '0' ? isdigit(c)
                           : c == s)
        << now;
  }
  // A second call returns the same pointer, so a caller that needs to keep the text must copy it.
  EXPECT_EQ(KDATE_asctime(gsv), now);  // the date state's buffer
}

TEST_F(KdateExportTest, TheLocaleOutputFormat) {
  const KDATE d = KdateOf(1998, 3, 13, 15, 7, 9);
  char buf[128];
  // Without a format: the default pattern.
  EXPECT_STREQ(LocGetDateOutputFormat(gsv), "${dd}-${Mon}-${yyyy} $hh:$mi:$ss $am");
  EXPECT_STREQ(LocGetDateOutputFormat(nullptr), "${dd}-${Mon}-${yyyy} $hh:$mi:$ss $am");
  EXPECT_EQ(Out(nullptr, d), "13-Mar-1998 03:07:09 pm");
  EXPECT_EQ(locDateOutput(gsv, d, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "13-Mar-1998 03:07:09 pm");
  // With one.
  ASSERT_EQ(LocSetDateFormats(zyn_test::CurrentLocale(gsv), nullptr, "$yyyy/$mm/$dd"), 0);
  EXPECT_STREQ(LocGetDateOutputFormat(gsv), "$yyyy/$mm/$dd");
  // A slash cannot be part of a name, so this format needs no braces, unlike the default one with
  // its dashes.
  EXPECT_EQ(Out(nullptr, d), "1998/03/13");
  EXPECT_EQ(locDateOutput(gsv, d, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1998/03/13");
  EXPECT_EQ(LocSetDateFormats(nullptr, nullptr, "$yyyy"), -2);
}

TEST_F(KdateExportTest, TheLexersAreTheSessionsOwn) {
  // Asking again must give the same pointer, and the two directions must not share a lexer.
  LEX* exporting = KDATE_export_lexer(gsv);
  LEX* importing = KDATE_import_lexer(gsv);
  ASSERT_NE(exporting, nullptr);
  ASSERT_NE(importing, nullptr);
  EXPECT_NE(exporting, importing);
  EXPECT_EQ(KDATE_export_lexer(gsv), exporting);
  EXPECT_EQ(KDATE_import_lexer(gsv), importing);
  EXPECT_EQ(KDATE_export_lexer(nullptr), nullptr);
}

// A date export format given at start-up reaches the current locale.
class KdateStartupFormatTest : public zyn_test::SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override {
    init.date_export = "$yyyy.$mm";
    init.date_format = "dmy";
  }
};

TEST_F(KdateStartupFormatTest, FormatsFromTheInitBlock) {
  EXPECT_STREQ(LocGetDateOutputFormat(gsv), "$yyyy.$mm");
  EXPECT_STREQ(LocGetDateInputFormat(gsv), "dmy");
  char buf[32];
  // The offset is not set to zero in this class, but noon on the 13th stays in March 1998 under
  // any zone, so the text does not depend on the machine.
  EXPECT_EQ(locDateOutput(gsv, KdateOf(1998, 3, 13, 12), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1998.03");
  KDATE d = 0;
  ASSERT_EQ(locDateInput(gsv, "01/02/2003", &d), 0);
  KdateTm f;
  ASSERT_EQ(KDATE_kdate_to_tm(gsv, d, &f), 0);
  // Month first would give 2 January; day first gives 1 February, and months count from 0, hence
  // the 1 below. Reading and splitting use the same session offset, so the local day survives.
  EXPECT_EQ(f.mday, 1);  // day first
  EXPECT_EQ(f.month, 1);
}

// An unknown date-input rule at start-up is an error.
TEST(KdateStartupRuleTest, AnUnknownRuleFailsStartUp) {
  zyn_test::Recorder recorder;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  init.date_format = "ymdx";
  Gsv* gsv = nullptr;
  // The failed start leaves the pointer null, so there is no session to destroy.
  EXPECT_EQ(UTL_init(&gsv, nullptr, nullptr, 0, &init), -2);
  EXPECT_EQ(gsv, nullptr);
  EXPECT_TRUE(recorder.Has(-32755));
}

}  // namespace
