// Shift-Or patterns: compile failures, matches with errors, types and case.
#include <gtest/gtest.h>

#include <string>

#include <zyn/wildcard.h>
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Compiles wildcard patterns, matches texts against them and checks the number that comes back.
// Each compiled pattern belongs to the test and is given back with ShiftOrPatternDestroy. The two
// helpers hold what the tests share: one checks that compiling succeeded, the other splits the
// 64-bit match result and checks its upper half, so the tables only list the lower half.
class ShiftOrTest : public SessionTest {
 protected:
  // The check is not fatal: after a failed compile the test goes on with whatever r holds, null
  // unless the call stored something.
  ShiftOrPattern* Compile(const char* pattern, int errors, int case_sensitive) {
    ShiftOrPattern* r = nullptr;
    EXPECT_EQ(ShiftOrPatternCompile(gsv, nullptr, &r, pattern, errors, case_sensitive), 0)
        << pattern;
    return r;
  }
  // The upper 32 bits of the result repeat the text length. The lower 32 are 1 for an exact match,
  // 2 for a match that needed errors and 0 for none.
  int Low(ShiftOrPattern* r, const std::string& text) {
    uint64_t v = ShiftOrPatternMatch(r, text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(v >> 32, text.size());
    return static_cast<int32_t>(v & 0xFFFFFFFFu);
  }
};

TEST_F(ShiftOrTest, CompileRefusals) {
  // The last pattern has 32 positions, one more than the longest that compiles below.
  const char* bad[] = {"",     "*",      "**", "ab}", "a{b",  "a]",
                       "[-a]", "[a--b]", "[]", "[ab", "ab\\", "0123456789012345678901234567890x"};
  for (const char* p : bad) {
    // A marker that is not null and is never dereferenced, so a stored null would be noticed as
    // well.
    ShiftOrPattern* r = reinterpret_cast<ShiftOrPattern*>(8);
    EXPECT_EQ(ShiftOrPatternCompile(gsv, nullptr, &r, p, 0, 1), -2) << p;
    EXPECT_EQ(r, reinterpret_cast<ShiftOrPattern*>(8)) << p;  // untouched
  }
  // A refusal is told by the return code alone; no message is recorded.
  EXPECT_TRUE(recorder.messages.empty());
  ShiftOrPattern* r = Compile("0123456789012345678901234567890", 0, 1);  // 31 positions
  EXPECT_EQ(ShiftOrPatternDestroy(r), 0);
}

TEST_F(ShiftOrTest, MatchesWithErrors) {
  // One error is allowed. "colour" has one letter too many and "colr" one too few, while "clr"
  // lacks two and "colorful" has three extra.
  ShiftOrPattern* r = Compile("color", 1, 1);
  struct Case {
    const char* text;
    int low;
  } cases[] = {{"color", 1}, {"colour", 2}, {"colr", 2}, {"clr", 0}, {"colorful", 0}};
  for (const Case& c : cases) EXPECT_EQ(Low(r, c.text), c.low) << c.text;
  ShiftOrPatternDestroy(r);

  r = Compile("color", 0, 1);
  EXPECT_EQ(Low(r, "color"), 1);
  EXPECT_EQ(Low(r, "colour"), 0);
  ShiftOrPatternDestroy(r);
}

TEST_F(ShiftOrTest, WildPositionsStarsAndClasses) {
  // Without a star the pattern is tied to that end of the text, so "ab*" does not match "xab". A
  // question mark stands for exactly one character, so "a?c" does not match "ac".
  struct Case {
    const char* pattern;
    const char* text;
    int low;
  } cases[] = {
      {"ab*", "abcdef", 1}, {"ab*", "xab", 0}, {"*ab", "xxab", 1},  {"*ab*", "xaby", 1},
      {"a?c", "abc", 1},    {"a?c", "ac", 0},  {"[a-c]z", "bz", 1}, {"[^a-c]z", "bz", 0},
      {"[^a-c]z", "dz", 1}, {"a\\*", "a*", 1}, {"a*c", "abbbc", 1},
  };
  for (const Case& c : cases) {
    ShiftOrPattern* r = Compile(c.pattern, 0, 1);
    EXPECT_EQ(Low(r, c.text), c.low) << c.pattern << " / " << c.text;
    ShiftOrPatternDestroy(r);
  }
}

TEST_F(ShiftOrTest, CaseAndTypes) {
  ShiftOrPattern* r = Compile("AbC", 0, 0);
  EXPECT_EQ(ShiftOrPatternIsCase(r), 0);
  EXPECT_EQ(Low(r, "abc"), 1);
  EXPECT_EQ(Low(r, "ABC"), 1);
  ShiftOrPatternDestroy(r);
  r = Compile("AbC", 0, 1);
  EXPECT_EQ(ShiftOrPatternIsCase(r), 1);
  EXPECT_EQ(Low(r, "abc"), 0);
  ShiftOrPatternDestroy(r);

  // Type 2 has a star at both ends, 1 only in front, 3 only behind. Everything else is 4,
  // including plain text and any pattern with a question mark, an inner star or a class.
  struct Case {
    const char* pattern;
    int type;
  } cases[] = {{"*ab*", 2}, {"*ab", 1}, {"ab*", 3},  {"ab", 4},
               {"a?b*", 4}, {"a*b", 4}, {"*[ab]", 4}};
  for (const Case& c : cases) {
    ShiftOrPattern* t = Compile(c.pattern, 0, 1);
    EXPECT_EQ(ShiftOrPatternType(t), c.type) << c.pattern;
    ShiftOrPatternDestroy(t);
  }
  EXPECT_EQ(ShiftOrPatternType(nullptr), 0);
}

TEST_F(ShiftOrTest, LengthBounds) {
  // Three positions and one error admit lengths from 2 to 4.
  ShiftOrPattern* r = Compile("abc", 1, 1);
  EXPECT_EQ(Low(r, "a"), 0);      // below m - errors
  EXPECT_EQ(Low(r, "abcde"), 0);  // above m + errors
  ShiftOrPatternDestroy(r);
  r = Compile("ab*", 0, 1);
  // The replacement swaps two characters for two, so the text stays exactly 255 long, the longest
  // that still matches.
  EXPECT_EQ(Low(r, std::string(255, 'a').replace(0, 2, "ab")), 1);
  EXPECT_EQ(Low(r, std::string(300, 'a').replace(0, 2, "ab")), 0);  // longer than 255
  ShiftOrPatternDestroy(r);
}

}  // namespace
