// Filter-operator tests of strings and integers, the security test, and splitting a written
// filter.
#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

constexpr int kNot = TPOP_MOD_NOT, kCase = TPOP_MOD_CASE;

class FilterOpTest : public SessionTest {};

TEST_F(FilterOpTest, StringTests) {
  struct Case {
    int code;
    const char* value;
    const char* bound;
    int value_length, bound_length;
    int outcome;
  };
  const Case cases[] = {
      {TPOP_EQ, "Report", "report", -1, -1, 1},
      {TPOP_EQ | kCase, "Report", "report", -1, -1, 0},
      {TPOP_EQ | kCase | kNot, "Report", "report", -1, -1, 1},
      {TPOP_EQ, "Report", "Reports", -1, -1, 0},
      {TPOP_EQ, "Reporting", "report", 6, -1, 1},  // the lengths given decide
      {TPOP_EQ, "Report", "reportXYZ", -1, 6, 1},
      {TPOP_EQ, nullptr, "", -1, -1, 1},  // a null string is empty
      {TPOP_EQ, nullptr, nullptr, -1, -1, 1},
      {TPOP_STARTS, "ab", "abc", -1, -1, 0},  // a bound longer than the value
      {TPOP_STARTS, "Annual report", "ANN", -1, -1, 1},
      {TPOP_STARTS | kCase, "Annual report", "ANN", -1, -1, 0},
      {TPOP_STARTS, "Annual report", "", -1, -1, 1},
      {TPOP_STARTS, nullptr, "", -1, -1, 1},
      {TPOP_ENDS, "Annual report", "REPORT", -1, -1, 1},
      {TPOP_ENDS | kCase, "Annual report", "REPORT", -1, -1, 0},
      {TPOP_ENDS, "Annual report", "Annual", -1, -1, 0},
      {TPOP_ENDS, "port", "report", -1, -1, 0},
      {TPOP_ENDS, "Annual report", "", -1, -1, 1},
      {TPOP_GT, "abc", "ab", -1, -1, 1},  // equal prefix: the longer is greater
      {TPOP_LT, "ab", "abc", -1, -1, 1},
      {TPOP_GT, "ab", "ab", -1, -1, 0},
      {TPOP_GE, "ab", "AB", -1, -1, 1},
      {TPOP_LE, "ab", "AB", -1, -1, 1},
      {TPOP_GT, "b", "abc", -1, -1, 1},  // the first bytes decide before the lengths
      {TPOP_LT, "ABC", "abd", -1, -1, 1},
      {TPOP_LT | kNot, "ABC", "abd", -1, -1, 0},
      {TPOP_GT, "abc", "", -1, -1, 1},
      {TPOP_LT, nullptr, "a", -1, -1, 1},
      {TPOP_SUBSTRING, "hello world", "WORLD", -1, -1, 1},
      {TPOP_SUBSTRING | kCase, "hello world", "WORLD", -1, -1, 0},
      {TPOP_SUBSTRING | kCase, "hello world", "o w", -1, -1, 1},
      {TPOP_SUBSTRING | kNot, "hello world", "xyz", -1, -1, 1},
      {TPOP_CONTAINS, "in New York City", "new york", -1, -1, 1},
      {TPOP_CONTAINS | kCase, "in New York City", "new york", -1, -1, 0},
      {TPOP_CONTAINS, "in New York City", "york new", -1, -1, 0},
      {TPOP_CONTAINS, "in New York City", "ew yor", -1, -1, 0},  // whole words only
      {TPOP_CONTAINS, "", "york", -1, -1, 0},                    // an empty value contains nothing
      {TPOP_CONTAINS | kNot, "", "york", -1, -1, 1},
      {TPOP_MATCHES, "report.txt", "*.TXT", -1, -1, 1},
      {TPOP_MATCHES | kCase, "report.txt", "*.TXT", -1, -1, 0},
      {TPOP_MATCHES, "report.txt", "r?port*", -1, -1, 1},
      {TPOP_MATCHES, "report.txt", "r*XYZ", -1, 2, 1},  // the pattern's length is kept
      {TPOP_MATCHES | kNot, "report.txt", "*.doc", -1, -1, 1},
      // Operators without a string test give 0, whatever Not says.
      {TPOP_SEC, "a", "a", -1, -1, 0},
      {TPOP_SEC | kNot, "a", "a", -1, -1, 0},
      {TPOP_THROUGH | kNot, "a", "b", -1, -1, 0},
      {TPOP_WORD | kNot, "a", "b", -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << (c.value ? c.value : "(null)") << " / "
                                    << (c.bound ? c.bound : "(null)"));
    EXPECT_EQ(TpOp_strtest(gsv, c.code, c.value, c.bound, c.value_length, c.bound_length),
              c.outcome);
  }
}

// "_TypoEqual" takes a compiled Shift-Or pattern as its bound.
TEST_F(FilterOpTest, TypoEqualMatchesACompiledPattern) {
  ShiftOrPattern* pattern = nullptr;
  ASSERT_EQ(ShiftOrPatternCompile(gsv, nullptr, &pattern, "report", 1, 0), 0);
  const char* bound = reinterpret_cast<const char*>(pattern);
  EXPECT_EQ(TpOp_strtest(gsv, TPOP_TYPOEQUAL, "report", bound, -1, -1), 1);
  EXPECT_EQ(TpOp_strtest(gsv, TPOP_TYPOEQUAL, "rep0rt", bound, -1, -1), 1);  // one error
  EXPECT_EQ(TpOp_strtest(gsv, TPOP_TYPOEQUAL, "rxp0rt", bound, -1, -1), 0);
  EXPECT_EQ(TpOp_strtest(gsv, TPOP_TYPOEQUAL | kNot, "rxp0rt", bound, -1, -1), 1);
  EXPECT_EQ(TpOp_strtest(gsv, TPOP_TYPOEQUAL, "reportXX", bound, 6, -1), 1);
  ShiftOrPatternDestroy(pattern);
  // Without a pattern there is nothing to compare with.
  EXPECT_EQ(TpOp_strtest(gsv, TPOP_TYPOEQUAL | kNot, "report", nullptr, -1, -1), 0);
}

TEST_F(FilterOpTest, IntegerTests) {
  struct Case {
    int code;
    int64_t value, bound;
    int signed_outcome, unsigned_outcome;
  };
  const Case cases[] = {
      {TPOP_EQ, 5, 5, 1, 1},
      {TPOP_CONTAINS, 5, 5, 1, 1},
      {TPOP_EQ | kNot, 5, 5, 0, 0},
      {TPOP_EQ, 5, 6, 0, 0},
      {TPOP_GT, -1, 1, 0, 1},  // signed -1 is below 1; unsigned it is the largest value
      {TPOP_LT, -1, 1, 1, 0},
      {TPOP_GE, 7, 7, 1, 1},
      {TPOP_LE, 7, 7, 1, 1},
      {TPOP_LE, 8, 7, 0, 0},
      {TPOP_LE | kNot, 8, 7, 1, 1},
      {TPOP_GT | kCase, 8, 7, 1, 1},  // Case changes nothing for numbers
      // Operators the integer tests do not support give 0, whatever Not says.
      {TPOP_SUBSTRING, 5, 5, 0, 0},
      {TPOP_SUBSTRING | kNot, 5, 5, 0, 0},
      {TPOP_STARTS | kNot, 5, 5, 0, 0},
      {TPOP_THROUGH | kNot, 5, 5, 0, 0},
      {TPOP_WORD | kNot, 5, 5, 0, 0},
      {TPOP_TYPOEQUAL | kNot, 5, 5, 0, 0},
      {TPOP_SEC | kNot, 0, 0, 0, 0},  // _Sec is the unsigned test's alone (see below)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.value << " " << c.bound);
    EXPECT_EQ(
        TpOp_inttest(gsv, c.code, static_cast<int32_t>(c.value), static_cast<int32_t>(c.bound)),
        c.signed_outcome);
    if ((c.code & 0xFF) == TPOP_SEC) continue;
    EXPECT_EQ(
        TpOp_uinttest(gsv, c.code, static_cast<uint32_t>(c.value), static_cast<uint32_t>(c.bound)),
        c.unsigned_outcome);
  }
}

// The security test: levels in the low byte, groups in bits 8 to 23, bit 31 denies.
TEST_F(FilterOpTest, SecurityTest) {
  struct Case {
    uint32_t user, document;
    int outcome;
  };
  const Case cases[] = {
      {5, 3, 1},  // a level the user reaches
      {3, 3, 1},
      {2, 3, 0},
      {0, 0, 1},          // no security
      {0x300, 0x100, 1},  // a shared group
      {0x200, 0x100, 0},
      {0x2FF, 0x105, 0},  // with groups the level does not count
      {0x100, 0x1FF, 1},
      {0xFFFFFFFF, 0x80000000, 0},  // denied, whatever the user
      {0xFFFFFFFF, 0x80000100, 0},
      {0xFF, 0x800000FF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.user << " " << c.document);
    EXPECT_EQ(TpOp_security_okay(gsv, c.user, c.document), c.outcome);
    EXPECT_EQ(TpOp_uinttest(gsv, TPOP_SEC, c.document, c.user), c.outcome);
    EXPECT_EQ(TpOp_uinttest(gsv, TPOP_SEC | kNot, c.document, c.user), 1 - c.outcome);
  }
}

TEST_F(FilterOpTest, DissectSplitsAWrittenFilter) {
  struct Case {
    const char* text;
    int name_size;
    int result;
    const char* name;
    int code;
    const char* value;
  };
  const Case cases[] = {
      {"title Substring 'annual report'  ", 64, 0, "title", TPOP_SUBSTRING, "annual report"},
      {"  title \t =   x", 64, 0, "title", TPOP_EQ, "x"},
      {"title = a b  c \t", 64, 0, "title", TPOP_EQ, "a b  c"},
      {"title != \"a b\"", 64, 0, "title", TPOP_EQ | kNot, "a b"},
      {"date <= 2024", 64, 0, "date", TPOP_LE, "2024"},
      {"date < 2024", 64, 0, "date", TPOP_LT, "2024"},
      {"date >= 2024", 64, 0, "date", TPOP_GE, "2024"},
      {"t <Not><Case>Substring x", 64, 0, "t", TPOP_SUBSTRING | kNot | kCase, "x"},
      {"t Matches `a*`", 64, 0, "t", TPOP_MATCHES, "a*"},
      {"t = ''", 64, 0, "t", TPOP_EQ, "''"},  // two characters keep their quotes
      {"t = 'x", 64, 0, "t", TPOP_EQ, "'x"},
      {"t = 'x\"", 64, 0, "t", TPOP_EQ, "'x\""},
      {"t = 'a'b'", 64, 0, "t", TPOP_EQ, "a'b"},
      {"title = x", 6, 0, "title", TPOP_EQ, "x"},     // a name that just fits
      {"title7 = x", 6, -2, "", 0, nullptr},          // a name too long is refused, not cut
      {"title Word x", 64, -2, "title", 0, nullptr},  // not a filter operator
      {"title Filter x", 64, -2, "title", 0, nullptr},
      {"title bogus x", 64, -2, "title", 0, nullptr},
      {"title = ", 64, -2, "title", 0, nullptr},  // no value
      {"title =", 64, -2, "title", 0, nullptr},
      {"title", 64, -2, "title", 0, nullptr},
      {"", 64, -2, "", 0, nullptr},
      {" \t ", 64, -2, "", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    char name[64];
    int code = -1;
    char* value = &text[0];
    EXPECT_EQ(TpOp_filter_dissect(gsv, text.data(), name, c.name_size, &code, &value), c.result);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(code, c.code);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr);
      continue;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.value);
    EXPECT_GE(value, text.data());  // the value lies in the text itself
    EXPECT_LT(value, text.data() + text.size());
  }
}

// An operator word longer than 62 bytes is refused, never cut into one that names an operator.
TEST_F(FilterOpTest, DissectRefusesOverlongOperatorWords) {
  std::string word = "<Not>" + std::string(56, '/') + "=";  // 62 bytes: read whole
  std::string text = "t " + word + " x";
  char name[16];
  int code = 0;
  char* value = nullptr;
  EXPECT_EQ(TpOp_filter_dissect(gsv, text.data(), name, sizeof name, &code, &value), 0);
  EXPECT_EQ(code, TPOP_EQ | kNot);

  std::string longer = "t " + std::string("<Not>") + std::string(57, '/') + "= x";  // 63 bytes
  EXPECT_EQ(TpOp_filter_dissect(gsv, longer.data(), name, sizeof name, &code, &value), -2);
  // Cut to 62 bytes this would read as "="; whole it names two operators.
  std::string cut = "t =" + std::string(61, '/') + "Word x";
  EXPECT_EQ(TpOp_filter_dissect(gsv, cut.data(), name, sizeof name, &code, &value), -2);
  EXPECT_EQ(TpOp_filter_dissect(gsv, nullptr, name, sizeof name, &code, &value), -2);
  EXPECT_EQ(TpOp_filter_dissect(gsv, text.data(), name, 0, &code, &value), -2);
}

}  // namespace
