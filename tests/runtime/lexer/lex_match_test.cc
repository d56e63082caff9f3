// Matching: waiting characters, the end of the input, values of the source, long tokens, copies,
// the lexer's states and their codes, and the work a text costs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/lex_run.h"
#include "support/session.h"

namespace {

using zyn_test::CompileLexer;
using zyn_test::RunLexer;
using zyn_test::StringSource;

// Yields the bytes of a text from an offset on, then -1.
struct TailSource {
  // Borrowed, not copied: the string must outlive the source and keep its contents while matching
  // runs.
  const std::string* text;
  size_t pos;
  static int Next(Gsv*, uintptr_t argument) {
    auto* s = reinterpret_cast<TailSource*>(argument);
    // The cast keeps bytes from 128 to 255 positive; as a signed char they would reach the lexer
    // as negative source values. At the end pos stays put, so further calls give -1 again.
    return s->pos < s->text->size() ? static_cast<unsigned char>((*s->text)[s->pos++]) : -1;
  }
};

// Yields the values of a script, then -1.
struct Script {
  // Handed over unchanged, so a script can hold what no text can: values above 255 and negative
  // ones.
  std::vector<int> values;
  size_t pos = 0;
  static int Next(Gsv*, uintptr_t argument) {
    auto* s = reinterpret_cast<Script*>(argument);
    return s->pos < s->values.size() ? s->values[s->pos++] : -1;
  }
};

class LexMatchTest : public zyn_test::SessionTest {
 protected:
  // Makes one match and returns its raw result, a token id, a source value or an error code. A
  // null text pointer becomes "(null)", since building a std::string from null is undefined, and a
  // comparison then fails readably.
  int Match(LEX* lexer, StringSource& source, std::string* text = nullptr) {
    char* t = nullptr;
    int r = LEX_match(gsv, lexer, &t, StringSource::Next, source.Arg());
    if (text != nullptr) *text = t != nullptr ? t : "(null)";
    return r;
  }
};

TEST_F(LexMatchTest, CharactersReadBeyondAMatchWaitForTheNext) {
  LEX* lexer = CompileLexer(gsv, {{"if", 1}, {"[a-z]+", 2}});
  ASSERT_NE(lexer, nullptr);
  // "if " takes id 1 although [a-z]+ matches the same two characters; in "ifx " the longer match
  // wins with id 2; "i " starts like "if" but ends as id 2.
  struct Case {
    const char* text;
    int token;
    const char* match;
  } cases[] = {{"if ", 1, "if"}, {"ifx ", 2, "ifx"}, {"i ", 2, "i"}};
  for (const Case& c : cases) {
    LEX_reset(gsv, lexer);
    StringSource source{c.text};
    std::string text;
    EXPECT_EQ(Match(lexer, source, &text), c.token) << c.text;
    EXPECT_EQ(text, c.match);
    EXPECT_EQ(LEX_lookahead(gsv, lexer), 1) << c.text;  // the blank
    // The blank had to be read to learn that the word was over, so the source is already at its
    // end while the lexer holds that one character.
    EXPECT_EQ(source.pos, strlen(c.text));
  }
  // Nothing matches the blank: reported with the character, and the blank still waits.
  recorder.Clear();
  // This source has nothing to give, so whatever the next calls report must come from the
  // character the lexer kept.
  StringSource empty{""};
  EXPECT_EQ(Match(lexer, empty), LEX_E_NOMATCH);
  ASSERT_TRUE(recorder.Has(LEX_E_NOMATCH));
  EXPECT_EQ(recorder.Find(LEX_E_NOMATCH)->cls, MCLASS_ERROR);
  EXPECT_EQ(LEX_lookahead(gsv, lexer), 1);
  // The failed match consumed nothing, so the same error comes again; a caller looping until -1
  // would not get past this blank without a reset.
  EXPECT_EQ(Match(lexer, empty), LEX_E_NOMATCH);
  // A reset forgets it.
  EXPECT_EQ(LEX_reset(gsv, lexer), 0);
  EXPECT_EQ(LEX_lookahead(gsv, lexer), 0);
  EXPECT_EQ(Match(lexer, empty), -1);
  LEX_destroy(gsv, lexer);
}

TEST_F(LexMatchTest, EndOfInputComesBackEveryTimeAndResetStartsAgain) {
  LEX* lexer = CompileLexer(gsv, {{"[a-z]+", 1}, {" ", 2}});
  ASSERT_NE(lexer, nullptr);
  StringSource source{"ab c"};
  EXPECT_EQ(RunLexer(gsv, lexer, source), "1<ab> 2< > 1<c>");
  // Starts as "x" so that the empty string checked below must have been written by the match.
  std::string text = "x";
  EXPECT_EQ(Match(lexer, source, &text), -1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(LEX_reset(gsv, lexer), 0);
  EXPECT_EQ(RunLexer(gsv, lexer, "de"), "1<de>");
  LEX_destroy(gsv, lexer);
}

TEST_F(LexMatchTest, ValuesOfTheSource) {
  LEX* lexer = CompileLexer(gsv, {{"[a-z]+", 1}, {"[a-z]+X", 2}});
  ASSERT_NE(lexer, nullptr);
  struct Case {
    std::vector<int> values;
    std::vector<int> results;  // -1 ends
  } cases[] = {
      // A value above 255 ends the match and comes back by itself next.
      {{'a', 'b', 300, 'c'}, {1, 300, 1, -1}},
      {{300, 'a'}, {300, 1, -1}},
      // A negative value inside a match comes back at once; what was read is matched again.
      {{'a', 'b', -5, 'c'}, {-5, 1, -1}},
      {{'a', 'b', -5, 'X'}, {-5, 2, -1}},
      {{-7}, {-7, -1}},
  };
  // In the third script, -5 interrupts after "ab"; the next call goes on with "ab" and 'c' and
  // gives id 1. In the fourth, the 'X' after -5 completes "abX", which gives id 2.
  for (const Case& c : cases) {
    LEX_reset(gsv, lexer);
    Script script{c.values};
    std::vector<int> results;
    // The bound ends the loop even if -1 never comes; the longest expected result has four
    // entries.
    for (int i = 0; i < 10; ++i) {
      char* text = nullptr;
      int r = LEX_match(gsv, lexer, &text, Script::Next, reinterpret_cast<uintptr_t>(&script));
      results.push_back(r);
      if (r == -1) break;
    }
    EXPECT_EQ(results, c.results) << c.values.size();
  }
  // The loop above compares only ids. This repeat checks the text too: "ab", read before the -5,
  // joins the 'c' read after it.
  LEX_reset(gsv, lexer);
  Script script{{'a', 'b', -5, 'c'}};
  char* text = nullptr;
  EXPECT_EQ(LEX_match(gsv, lexer, &text, Script::Next, reinterpret_cast<uintptr_t>(&script)), -5);
  EXPECT_EQ(LEX_match(gsv, lexer, &text, Script::Next, reinterpret_cast<uintptr_t>(&script)), 1);
  EXPECT_STREQ(text, "abc");
  LEX_destroy(gsv, lexer);
}

TEST_F(LexMatchTest, LongTokensAreCutWithAWarning) {
  LEX* lexer = CompileLexer(gsv, {{"a+", 1}, {"b", 2}});
  ASSERT_NE(lexer, nullptr);
  // The run of 10000 comes out as 8191 and then 1809 characters, both with id 1, so the cut loses
  // nothing and the b still follows.
  StringSource source{std::string(10000, 'a') + "b"};
  std::string text;
  recorder.Clear();
  EXPECT_EQ(Match(lexer, source, &text), 1);
  EXPECT_EQ(text, std::string(8191, 'a'));
  const zyn_test::Message* warning = recorder.Find(LEX_W_LONG);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->cls, MCLASS_WARNING);
  EXPECT_EQ(Match(lexer, source, &text), 1);
  EXPECT_EQ(text, std::string(1809, 'a'));
  EXPECT_EQ(Match(lexer, source, &text), 2);
  EXPECT_EQ(Match(lexer, source, &text), -1);
  LEX_destroy(gsv, lexer);

  // Reading far ahead without accepting cuts no token: no warning.
  lexer = CompileLexer(gsv, {{"a+b", 1}, {"a", 2}});
  ASSERT_NE(lexer, nullptr);
  recorder.Clear();
  // 9000 is more than the 8191 characters at which the test above saw a token cut, so the
  // read-ahead alone passes that length.
  StringSource run{std::string(9000, 'a')};
  for (int i = 0; i < 9000; ++i) ASSERT_EQ(Match(lexer, run, &text), 2) << i;
  EXPECT_EQ(Match(lexer, run), -1);
  EXPECT_FALSE(recorder.Has(LEX_W_LONG));
  LEX_destroy(gsv, lexer);
}

TEST_F(LexMatchTest, EachCharacterIsReadOnceAndLongLookaheadStaysCheap) {
  // Every match of "a" reads on through the run of a's looking for the b.
  LEX* lexer = CompileLexer(gsv, {{"a*b", 1}, {"a", 2}, {"c", 3}});
  ASSERT_NE(lexer, nullptr);
  const int n = 300000;
  std::string text(n, 'a');
  // The c's stand at 40000, 80000 and so on up to 280000, splitting the text into runs of about
  // 40000. Scanning the rest of a run again for every a would take some 800 million steps per run.
  for (int i = 40000; i < n; i += 40000) text[i] = 'c';
  StringSource source{text};
  int tokens = 0;
  for (;;) {
    int r = Match(lexer, source);
    if (r == -1) break;
    // Each token is one character long, so the token count is also the index of the character
    // being matched.
    ASSERT_EQ(r, text[tokens] == 'c' ? 3 : 2) << tokens;
    ++tokens;
  }
  EXPECT_EQ(tokens, n);
  // One call for each character, with a small allowance for asking at the end of the input.
  EXPECT_LE(source.calls, n + 3);
  LEX_destroy(gsv, lexer);
}

// A lexer that learns from earlier matches gives the same tokens as matching every token on its
// own from a fresh start.
TEST_F(LexMatchTest, MatchesAgreeWithMatchingEachTokenAfresh) {
  // The definitions overlap on purpose: several can be under way at once and fail only after a
  // long read, while [abcd] makes sure that every character matches something.
  LEX* lexer =
      CompileLexer(gsv, {{"a*b", 1}, {"a", 2}, {"(ab|c)*cd", 3}, {"[abcd]", 4}, {"b(a|c)*bb", 5}});
  ASSERT_NE(lexer, nullptr);
  LEX* fresh = nullptr;
  // Copied before any matching, so the copy starts with no characters waiting.
  ASSERT_EQ(LEX_copy(gsv, &fresh, lexer), 0);
  // A fixed seed gives the same texts on each run, so a failing round and offset can be
  // reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    std::string text;
    while (text.size() < 20000) {
      int kind = static_cast<int>(random() % 6);
      // Kinds 0 and 1 append a run of up to 399 a's or c's, which forces long lookahead; the other
      // four append one random letter.
      if (kind < 2)
        text.append(random() % 400, "ac"[kind]);
      else
        text += "abcd"[random() % 4];
    }
    StringSource source{text};
    LEX_reset(gsv, lexer);
    size_t at = 0;
    while (at < text.size()) {
      std::string got, want;
      int r = Match(lexer, source, &got);
      // The reset drops what the previous match read ahead; without it those characters would come
      // before the tail that starts at this token.
      LEX_reset(gsv, fresh);
      TailSource rest{&text, at};
      char* t = nullptr;
      int w = LEX_match(gsv, fresh, &t, TailSource::Next, reinterpret_cast<uintptr_t>(&rest));
      want = t;
      ASSERT_EQ(r, w) << "round " << round << " at " << at;
      ASSERT_EQ(got, want) << "round " << round << " at " << at;
      // An empty token would leave the offset where it is and the loop would never end.
      ASSERT_FALSE(got.empty());
      at += got.size();
    }
    EXPECT_EQ(Match(lexer, source), -1);
  }
  LEX_destroy(gsv, fresh);
  LEX_destroy(gsv, lexer);
}

TEST_F(LexMatchTest, ACopyGoesOnWhereTheOriginalStood) {
  LEX* lexer = CompileLexer(gsv, {{"[a-z]+", 1}, {"[a-z]+!", 2}, {" ", 3}});
  ASSERT_NE(lexer, nullptr);
  StringSource source{"abc def!"};
  ASSERT_EQ(Match(lexer, source), 1);
  LEX* copy = nullptr;
  ASSERT_EQ(LEX_copy(gsv, &copy, lexer), 0);
  EXPECT_EQ(LEX_lookahead(gsv, copy), 1);
  // Copies the read position as well. The blank is already behind it, so the "3< >" below can come
  // only from the character the copy took over.
  StringSource copy_source = source;
  LEX_destroy(gsv, lexer);  // the copy holds its own tables
  EXPECT_EQ(RunLexer(gsv, copy, copy_source), "3< > 2<def!>");
  LEX_destroy(gsv, copy);
}

TEST_F(LexMatchTest, CallsRefusedInTheWrongState) {
  LEX* empty = LEX_create(gsv);
  LEX* compiled = CompileLexer(gsv, {{"a", 1}});
  ASSERT_NE(compiled, nullptr);
  StringSource source{"a"};
  char* text = nullptr;
  LEX* out = nullptr;
  struct Case {
    const char* call;
    int result;
    int code;  // reported
  } cases[] = {
      {"match empty", LEX_match(gsv, empty, &text, StringSource::Next, source.Arg()),
       LEX_E_NOT_COMPILED},
      {"reset empty", LEX_reset(gsv, empty), LEX_E_NOT_COMPILED},
      {"copy empty", LEX_copy(gsv, &out, empty), LEX_E_NOT_COMPILED},
      {"compile empty", LEX_compile(gsv, empty), LEX_E_NO_TOKENS},
      {"token compiled", LEX_token(gsv, compiled, "b", 2), LEX_E_COMPILED},
      {"define compiled", LEX_define(gsv, compiled, "b", "B"), LEX_E_COMPILED},
      {"compile compiled", LEX_compile(gsv, compiled), LEX_E_COMPILED},
      {"token null", LEX_token(gsv, empty, nullptr, 1), LEX_E_BAD_LEXER},
      {"define null", LEX_define(gsv, empty, "x", nullptr), LEX_E_BAD_LEXER},
      {"match null", LEX_match(gsv, nullptr, &text, StringSource::Next, 0), LEX_E_BAD_LEXER},
      {"match no source", LEX_match(gsv, compiled, &text, nullptr, 0), LEX_E_BAD_LEXER},
      {"reset null", LEX_reset(gsv, nullptr), LEX_E_BAD_LEXER},
      {"destroy null", LEX_destroy(gsv, nullptr), LEX_E_BAD_LEXER},
      {"copy null", LEX_copy(gsv, nullptr, compiled), LEX_E_BAD_LEXER},
  };
  for (const Case& c : cases) {
    // LEX_copy returns -2 for any of these refusals and only reports the code; the other calls
    // return the code itself. The four-letter prefix does not catch the "compile" cases.
    int expected = strncmp(c.call, "copy", 4) == 0 ? -2 : c.code;
    EXPECT_EQ(c.result, expected) << c.call;
    EXPECT_TRUE(recorder.Has(c.code)) << c.call;
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LEX_lookahead(gsv, nullptr), 0);
  // The refused calls left the compiled lexer as it was: it still matches, and "b" was not added.
  EXPECT_EQ(RunLexer(gsv, compiled, "aa"), "1<a> 1<a>");
  LEX_destroy(gsv, compiled);
  LEX_destroy(gsv, empty);
}

TEST_F(LexMatchTest, TooManyStatesFailToCompileAndKeepTheDefinitions) {
  // [ab]*a followed by k more of [ab] needs 2^(k+1) states in each of the two automata.
  auto definition = [](int k) {
    std::string d = "[ab]*a";
    for (int i = 0; i < k; ++i) d += "[ab]";
    return d;
  };
  LEX* small = CompileLexer(gsv, {{definition(8).c_str(), 1}, {"[ab]", 2}});
  ASSERT_NE(small, nullptr);
  // The only a has exactly eight characters after it, as definition(8) demands, so the whole text
  // is one token.
  EXPECT_EQ(RunLexer(gsv, small, "bbbbbbbbbbabbbbbbbb"), "1<bbbbbbbbbbabbbbbbbb>");
  LEX_destroy(gsv, small);

  LEX* lexer = LEX_create(gsv);
  ASSERT_EQ(LEX_token(gsv, lexer, definition(16).c_str(), 1), 0);
  recorder.Clear();
  EXPECT_EQ(LEX_compile(gsv, lexer), LEX_E_LIMIT);
  EXPECT_TRUE(recorder.Has(LEX_E_LIMIT));
  // Still uncompiled, with its definition: more may be added, and compiling fails the same way.
  EXPECT_EQ(LEX_token(gsv, lexer, "c", 3), 0);
  EXPECT_EQ(LEX_compile(gsv, lexer), LEX_E_LIMIT);
  LEX_destroy(gsv, lexer);
}

}  // namespace
