// The hand-written word lexer: its tokens on texts, its size limit, the source's values, and the
// routes LEX_match, LEX_reset and LEX_copy take to it.
#include <gtest/gtest.h>

#include <string>

#include "support/lex_run.h"
#include "support/session.h"

namespace {

using zyn_test::RunLexer;
using zyn_test::StringSource;

class LexHwTest : public zyn_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    lexer = LEX_create(gsv);
    ASSERT_NE(lexer, nullptr);
    ASSERT_EQ(LEX_hw_reset(gsv, lexer), 0);
  }
  void TearDown() override {
    LEX_destroy(gsv, lexer);
    SessionTest::TearDown();
  }
  LEX* lexer = nullptr;
};

TEST_F(LexHwTest, Tokens) {
  struct Case {
    std::string text;
    std::string tokens;
  } cases[] = {
      {"word, x", "303<word> 304<,> 306< > 303<x>"},
      {"a.b 1.5", "303<a.b> 306< > 303<1.5>"},
      {"end. Next", "303<end> 302<. > 303<Next>"},
      {"Why?! ok", "303<Why> 302<?! > 303<ok>"},
      {"x..y", "303<x> 302<..> 303<y>"},
      {"a.", "303<a> 302<.>"},
      {"3.14.", "303<3.14> 302<.>"},
      {"(a)", "304<(> 303<a> 304<)>"},
      {"--!?", "304<--> 302<!?>"},
      {"\t \t", "306<\\t \\t>"},
      // Line breaks: one line feed, two or more, and the white space after the last one.
      {"a\nb", "303<a> 305<\\n> 303<b>"},
      {"a\n\n  b", "303<a> 301<\\n\\n> 306<  > 303<b>"},
      {"a  \n b", "303<a> 305<  \\n> 306< > 303<b>"},
      {"a\r\n\r\nb", "303<a> 301<\\x0d\\n\\x0d\\n> 303<b>"},
      {"\n \n\n", "301<\\n \\n\\n>"},
      // A NUL byte is a character like the others: nothing after a word is lost.
      {std::string("ab\0cd", 5), "303<ab> 304<> 303<cd>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    LEX_reset(gsv, lexer);
    EXPECT_EQ(RunLexer(gsv, lexer, c.text), c.tokens) << zyn_test::Visible(c.text);
  }
}

TEST_F(LexHwTest, TokensHoldAtMost250Bytes) {
  struct Case {
    std::string text;
    std::string tokens;
  } cases[] = {
      {std::string(300, 'a'),
       "303<" + std::string(250, 'a') + "> 303<" + std::string(50, 'a') + ">"},
      // A full stop stays inside a word only while both it and the next character fit.
      {std::string(247, 'a') + ".b", "303<" + std::string(247, 'a') + ".b>"},
      {std::string(248, 'a') + ".b", "303<" + std::string(248, 'a') + "> 302<.> 303<b>"},
      {std::string(260, ','),
       "304<" + std::string(250, ',') + "> 304<" + std::string(10, ',') + ">"},
      {std::string(251, ' ') + "x", "306<" + std::string(250, ' ') + "> 306< > 303<x>"},
  };
  for (const Case& c : cases) {
    LEX_reset(gsv, lexer);
    EXPECT_EQ(RunLexer(gsv, lexer, c.text), c.tokens) << c.text.size();
  }
}

TEST_F(LexHwTest, SourceValuesAndTheEnd) {
  StringSource source{"ab"};
  source.after = 300;
  char* text = nullptr;
  EXPECT_EQ(LEX_match(gsv, lexer, &text, StringSource::Next, source.Arg()), 303);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(LEX_match(gsv, lexer, &text, StringSource::Next, source.Arg()), 300);
  EXPECT_STREQ(text, "");
  source.after = -1;
  EXPECT_EQ(LEX_match(gsv, lexer, &text, StringSource::Next, source.Arg()), -1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(LEX_hw_match(gsv, lexer, &text, StringSource::Next, source.Arg()), -1);
}

TEST_F(LexHwTest, ResetCopyAndLookahead) {
  StringSource source{"one two"};
  char* text = nullptr;
  ASSERT_EQ(LEX_match(gsv, lexer, &text, StringSource::Next, source.Arg()), 303);
  EXPECT_EQ(LEX_lookahead(gsv, lexer), 0);
  // A copy is a new hand-written lexer: it does not hold the blank the original read.
  LEX* copy = nullptr;
  ASSERT_EQ(LEX_copy(gsv, &copy, lexer), 0);
  StringSource rest = source;
  EXPECT_EQ(RunLexer(gsv, copy, rest), "303<two>");
  EXPECT_EQ(RunLexer(gsv, lexer, source), "306< > 303<two>");
  LEX_destroy(gsv, copy);
  // Resetting forgets what waits, a deferred white-space token too.
  StringSource breaks{"\n  x"};
  ASSERT_EQ(LEX_match(gsv, lexer, &text, StringSource::Next, breaks.Arg()), 305);
  EXPECT_EQ(LEX_reset(gsv, lexer), 0);
  EXPECT_EQ(RunLexer(gsv, lexer, "y"), "303<y>");
}

TEST_F(LexHwTest, AHandWrittenLexerTakesNoDefinitions) {
  EXPECT_EQ(LEX_token(gsv, lexer, "a", 1), LEX_E_COMPILED);
  EXPECT_EQ(LEX_compile(gsv, lexer), LEX_E_COMPILED);
  // A compiled lexer made hand-written drops its tables.
  LEX* compiled = zyn_test::CompileLexer(gsv, {{"[a-z]+", 1}});
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(LEX_hw_reset(gsv, compiled), 0);
  EXPECT_EQ(RunLexer(gsv, compiled, "ab cd"), "303<ab> 306< > 303<cd>");
  LEX_destroy(gsv, compiled);
}

}  // namespace
