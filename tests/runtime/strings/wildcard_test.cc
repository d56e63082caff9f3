// Wildcard patterns: tables of matches, validity and prefixes, a cross-check against a plain
// backtracking matcher, and patterns that would take exponential time without a bound.
#include <zyn/wildcard.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

class WildcardTest : public SessionTest {};

// An unclosed set or group such as "[ab" or "{a,b" is expected to give 0, the same result as a
// plain mismatch, so this table cannot tell the two apart. ValidityTable covers malformed
// patterns.
TEST_F(WildcardTest, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    int ignore_case;
    int expected;
  } cases[] = {
      {"a*c", "abc", 0, 1},
      {"a*c", "ac", 0, 1},
      {"a*c", "abxc", 0, 1},
      {"a*c", "abcd", 0, 0},
      {"a?c", "ac", 0, 0},
      {"a!c", "abc", 0, 1},
      {"[a-c]x", "Bx", 1, 1},
      {"[a-c]x", "Bx", 0, 0},
      {"[^a-c]x", "dx", 0, 1},
      {"[^a-c]x", "ax", 0, 0},
      {"{foo,bar}baz", "barbaz", 0, 1},
      {"{a,ab}c", "abc", 0, 1},
      {"{a,ab}c", "ac", 0, 1},
      {"{a,ab}c", "abbc", 0, 0},
      {"{,x}y", "y", 0, 0},
      {"a\\*b", "a*b", 0, 1},
      {"a\\*b", "axb", 0, 0},
      {"*.txt", "notes.txt", 0, 1},
      {"***", "", 0, 1},
      {"*a", "", 0, 0},
      {"", "", 0, 1},
      {"", "a", 0, 0},
      {"ABC", "abc", 1, 1},
      {"ABC", "abc", 0, 0},
      {"[-a]b", "-b", 0, 1},
      {"[\\]]", "]", 0, 1},
      {"[ab", "a", 0, 0},
      {"[a-]", "a", 0, 0},
      {"{a,b", "a", 0, 0},
      {"x{a,b}*{c,d}", "xbzzd", 0, 1},
      {"{a\\,b,c}", "a,b", 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(STR_wildcard_match(gsv, c.pattern, c.text, 256, c.ignore_case), c.expected)
        << c.pattern << " / " << c.text;
  EXPECT_EQ(STR_wildcard_match(gsv, nullptr, "anything", 256, 0), 1);
  // A null text fails even against "*", while the empty text matches "***" in the table: null and
  // empty are different inputs here.
  EXPECT_EQ(STR_wildcard_match(gsv, "*", nullptr, 256, 0), 0);
  EXPECT_EQ(STR_wildcard_match(gsv, "abc", "abcdef", 3, 0), 1);  // only 3 characters count
}

// Three results are possible: 1 for a valid pattern without wildcards, 0 for a valid one with
// them, -2 for a malformed one. A nonzero comma makes a bare comma malformed, so "a,b" goes from 1
// to -2, while "{a,b}" gives 0.
TEST_F(WildcardTest, ValidityTable) {
  struct Case {
    const char* pattern;
    int dash, comma, expected;
  } cases[] = {
      {"foo", 0, 0, 1},   {"fo*o", 0, 0, 0},  {"[ab", 0, 0, -2},  {"a,b", 0, 1, -2},
      {"a,b", 0, 0, 1},   {"{a,b}", 0, 1, 0}, {"a-b", 1, 0, -2},  {"[a-b]", 1, 0, 0},
      {"a]", 0, 0, -2},   {"a}", 0, 0, -2},   {"[a{]", 0, 0, -2}, {"{a[b}", 0, 0, -2},
      {"ab\\", 0, 0, -2}, {"a\\*", 0, 0, 0},  {"a\\b", 0, 0, 1},  {"{a{b}}", 0, 0, -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(STR_wildcard_test(gsv, c.pattern, c.dash, c.comma), c.expected) << c.pattern;
  EXPECT_EQ(STR_wildcard_test(gsv, nullptr, 0, 0), -2);
}

// The result is 1 only where a single unescaped star ends the pattern: "abc*" gives 1, "a**" gives
// 0. The prefix is written either way, with escapes removed, so "ab\*c?" yields "ab*c".
TEST_F(WildcardTest, PrefixTable) {
  struct Case {
    const char* pattern;
    const char* prefix;
    int expected;
  } cases[] = {
      {"abc*", "abc", 1}, {"abc*d", "abc", 0}, {"ab\\*c?", "ab*c", 0},
      {"abc", "abc", 0},  {"*", "", 1},        {"a**", "a", 0},
  };
  for (const Case& c : cases) {
    char out[64] = "";
    EXPECT_EQ(STR_wildcard_prefix(gsv, c.pattern, out), c.expected) << c.pattern;
    EXPECT_STREQ(out, c.prefix) << c.pattern;
  }
  char out[16] = "x:";
  EXPECT_EQ(STR_wildcard_prefix(gsv, "ab?", out), 0);
  EXPECT_STREQ(out, "x:ab");  // appended
  EXPECT_EQ(STR_wildcard_prefix(gsv, nullptr, out), -2);
}

// The plain exponential matcher for `*`, `?` and literals, as a reference.
bool Reference(const char* p, const char* t) {
  if (*p == '\0') return *t == '\0';
  if (*p == '*') {
    // Tries each suffix of t, the empty one last. The terminator is checked after the recursion,
    // so a final star can take the whole text and s never passes the end.
    for (const char* s = t;; ++s) {
      if (Reference(p + 1, s)) return true;
      if (*s == '\0') return false;
    }
  }
  // Must come before the comparison: `?` would otherwise accept the terminator and t + 1 would
  // leave the string.
  if (*t == '\0') return false;
  return (*p == '?' || *p == *t) && Reference(p + 1, t + 1);
}

TEST_F(WildcardTest, SameAnswersAsPlainBacktracking) {
  // The fixed seed gives the same 4000 pairs on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const char alphabet[] = "ab*?";
  for (int i = 0; i < 4000; ++i) {
    std::string p, t;
    for (int k = rng() % 8; k > 0; --k) p += alphabet[rng() % 4];
    // Only the first two letters are used, so texts never contain `*` or `?`.
    for (int k = rng() % 10; k > 0; --k) t += alphabet[rng() % 2];
    EXPECT_EQ(STR_wildcard_match(gsv, p.c_str(), t.c_str(), 256, 0) == 1,
              Reference(p.c_str(), t.c_str()))
        << p << " / " << t;
  }
}

TEST_F(WildcardTest, ManyStarsAgainstLongTextsStayBounded) {
  // Without a bound these take time exponential in the stars; the test would not finish.
  const std::string text(20000, 'a');
  EXPECT_EQ(STR_wildcard_match(gsv, "*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str(), -1, 0), 0);
  EXPECT_EQ(STR_wildcard_match(gsv, "*a*a*a*a*a*a*a*a*a*a*a*a*a", text.c_str(), -1, 0), 1);
  EXPECT_EQ(STR_wildcard_match(gsv, "*{a,aa}*{a,aa}*{a,aa}*{a,aa}*b", text.c_str(), -1, 0), 0);
  std::string groups;
  // Each group takes one to three letters, so 20 groups can span all 60 counted characters, in
  // 3^20 (about 3.5 billion) combinations. None leaves a "b" to match.
  for (int i = 0; i < 20; ++i) groups += "{a,aa,aaa}";
  groups += "b";
  EXPECT_EQ(STR_wildcard_match(gsv, groups.c_str(), text.c_str(), 60, 0), 0);
}

}  // namespace
