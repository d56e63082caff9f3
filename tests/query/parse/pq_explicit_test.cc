// The explicit language: its lexer, its grammar and PqParseExplicit.
#include <gtest/gtest.h>

#include <string>

#include "support/query_session.h"

namespace zyn_test {
namespace {

// Checks the explicit language at three depths. ParseExplicit prints the parse tree before any
// topic exists, BuildExplicit carries the same text on to topics and their messages, and the last
// test looks straight into the lexer's tables. Syntax errors therefore show up in the first form,
// while a query that parses but cannot be built fails only in the second.
class ExplicitTest : public QueryTest {};

// The tree here is the parser's form, which names the operator of a plain word too: Word:a, where
// the built topic prints a.
struct Case {
  const char* text;
  const char* tree;
};

TEST_F(ExplicitTest, Trees) {
  // The delimiter picks the leaf operator: double quotes Word, single quotes Stem, % Wildcard, @
  // Soundex. A number in front is a weight, as in 60 'b', while one after a slash is the
  // operator's argument, as in Near/5.
  const Case cases[] = {
      {"(Or \"a\"/many, 60 'b')", "Or(Word+Many:a, Stem:b[60])"},
      {"Near/5(\"a\", \"b\")", "Near/5(Word:a, Word:b)"},
      {"Near/Order/5(\"a\", \"b\")", "Near+Order/5(Word:a, Word:b)"},
      // The argument stays when a modifier follows it.
      {"Near/5/Order(\"a\", \"b\")", "Near+Order/5(Word:a, Word:b)"},
      {"Near/Many(\"a\", \"b\")", "Near(Word:a, Word:b)"},
      {"'run'/many/case", "Stem+Many:run"},
      {"\"Run\"/case", "Word+Case:Run"},
      {"%ru*%", "Wildcard:ru*"},
      {"@smith@", "Soundex:smith"},
      {"\"typo\"/2", "Word:typo/2"},
      {"{my topic{", "Topic:my topic"},
      {"!\"a\"", "~Word:a"},
      {"!40 \"a\"", "~Word:a[40]"},
      {"[title = \"x y\"]", "title<=>x y"},
      {"[date >= 'a']", "date<>=>a"},
      {"[n != \"1\"]", "n<=+Not>1"},
      {"title;[lang = \"en\"]:\"word\"", "In(When!(title, lang<=>en), Word:word)"},
      {"body:\"w\"", "In(When!(body), Word:w)"},
      {"t;And([a = \"1\"], [b = \"2\"]):\"w\"", "In(When!(t, And(a<=>1, b<=>2)), Word:w)"},
      {"t;(Or [a = \"1\"], [b = \"2\"]):\"w\"", "In(When!(t, Or(a<=>1, b<=>2)), Word:w)"},
      {"Phrase(\"a\", \"b\", \"c\")", "Phrase(Word:a, Word:b, Word:c)"},
      {"And(Or(\"a\", \"b\"), \"c\")", "And(Or(Word:a, Word:b), Word:c)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseExplicit(c.text, Settings()), c.tree) << c.text;
}

TEST_F(ExplicitTest, Failures) {
  for (const char* text : {"5", "\"a\" \"b\"", "Or(", "Or()", "x", "[a = b]", "\\x", "#", "\"a\",",
                           "Or(\"a\",)", ":\"a\""}) {
    // Cleared for each text, so a syntax error left by the previous one cannot satisfy the check.
    recorder.Clear();
    EXPECT_EQ(ParseExplicit(text, Settings()), "<fail>") << text;
    EXPECT_TRUE(recorder.Has(PQ_E_SYNTAX)) << text;
  }
  // An unterminated quote warns and runs to the end.
  recorder.Clear();
  // The open quote swallows the closing parenthesis, so the list never ends and the parse fails.
  // The lone "open below has nothing left to close and still gives a word.
  EXPECT_EQ(ParseExplicit("Or(\"a\", \"b)", Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_UNTERMINATED));
  recorder.Clear();
  EXPECT_EQ(ParseExplicit("\"open", Settings()), "Word:open");
  EXPECT_TRUE(recorder.Has(PQ_E_UNTERMINATED));
}

TEST_F(ExplicitTest, ParseExplicitBuildsAndReports) {
  EXPECT_EQ(BuildExplicit("(Or \"a\"/many, 60 'b')", Settings()), "Or(a+Many, Stem b[60])");
  EXPECT_EQ(BuildExplicit("!40 \"a\"", Settings()), "~a[40]");
  recorder.Clear();
  EXPECT_EQ(BuildExplicit("", Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_EMPTY));
  recorder.Clear();
  EXPECT_EQ(BuildExplicit("Or(", Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_PARSE));
  // "==" names no operator: the filter it makes fails in the builder.
  recorder.Clear();
  EXPECT_EQ(BuildExplicit("[a == \"1\"]", Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_BUILD));
}

TEST_F(ExplicitTest, LexerTable) {
  PqxLexer lexer;
  ASSERT_EQ(PqxLexInit(gsv, &lexer), 0);
  EXPECT_EQ(lexer.table_present, 1);
  EXPECT_EQ(lexer.classes['a'], PQX_TOKEN_NAME);
  EXPECT_EQ(lexer.classes['-'], PQX_TOKEN_NAME);
  EXPECT_EQ(lexer.classes['7'], PQX_TOKEN_NUMBER);
  EXPECT_EQ(lexer.classes[' '], PQX_CLASS_SKIP);
  EXPECT_EQ(lexer.classes['%'], PQX_TOKEN_PCTQUOTE);
  EXPECT_EQ(lexer.classes['='], PQX_TOKEN_RELOP);
  EXPECT_EQ(lexer.classes['#'], PQX_TOKEN_ERROR);
  // One bit per character: byte c >> 3, bit c & 7. For '_', code 95, that is byte 11, bit 7.
  EXPECT_TRUE(lexer.word_bits['_' >> 3] & (1u << ('_' & 7)));
  EXPECT_FALSE(lexer.word_bits['/' >> 3] & (1u << ('/' & 7)));
  PqxLexer* made = nullptr;
  ASSERT_EQ(PqxLexNew(gsv, &made), 0);
  // Compares raw bytes, padding included, so both ways of setting up a lexer must fill the whole
  // struct alike.
  EXPECT_EQ(memcmp(made, &lexer, sizeof lexer), 0);
  PqxLexFree(gsv, made);
  PqxLexFree(gsv, nullptr);
}

}  // namespace
}  // namespace zyn_test
