// The lexer of the simple language: token kinds and values, escapes, quotes, keywords, the
// escape buffer and word references, and the limits of the parser state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/query_session.h"

namespace zyn_test {
namespace {

class LexTest : public QueryTest {
 protected:
  struct Token {
    int kind;
    std::string text;  // a word's text, a keyword's operator, a term's node
    bool operator==(const Token& o) const { return kind == o.kind && text == o.text; }
  };

  std::vector<Token> Lex(const std::string& text, const QParserSettings& s = QParserSettings{}) {
    std::vector<Token> out;
    PqParser* state = State();
    if (state == nullptr || PqParseSetup(gsv, state, &s, nullptr, text.c_str()) != 0) return out;
    for (int guard = 0; guard < 100; ++guard) {
      PqTokenValue v{};
      const int kind = PqLex(gsv, state, &v);
      if (kind == PQ_TOKEN_END) break;
      std::string t;
      if (kind == PQ_TOKEN_WORD || kind == PQ_TOKEN_BRACKET)
        t = Word(state, static_cast<PqWordRef>(v.value));
      else if (kind == PQ_TOKEN_TERM)
        t = Node(state, reinterpret_cast<PqNode*>(v.value));
      else if (kind != PQ_TOKEN_COMMA && kind != PQ_TOKEN_LPAREN && kind != PQ_TOKEN_RPAREN &&
               kind != PQ_TOKEN_ERROR)
        t = OpText(static_cast<int32_t>(v.value)) +
            (v.argument != 0 ? "/" + std::to_string(v.argument) : "");
      out.push_back({kind, t});
      if (kind == PQ_TOKEN_ERROR) break;
    }
    return out;
  }
  static Token W(const char* t) { return {PQ_TOKEN_WORD, t}; }
};

TEST_F(LexTest, RelationalOperatorsAndBangs) {
  EXPECT_EQ(Lex("a!=b"), (std::vector<Token>{W("a"), {PQ_TOKEN_RELOP, "=+Not"}, W("b")}));
  EXPECT_EQ(Lex("a!b"), (std::vector<Token>{W("a!b")}));
  EXPECT_EQ(Lex("x>=1 y<=2 z=3 w>4"), (std::vector<Token>{W("x"),
                                                          {PQ_TOKEN_RELOP, ">="},
                                                          W("1"),
                                                          W("y"),
                                                          {PQ_TOKEN_RELOP, "<="},
                                                          W("2"),
                                                          W("z"),
                                                          {PQ_TOKEN_RELOP, "="},
                                                          W("3"),
                                                          W("w"),
                                                          {PQ_TOKEN_RELOP, ">"},
                                                          W("4")}));
  // A lone "<" is the less-than operator; a word after it without ">" is read again.
  EXPECT_EQ(Lex("price < 5"), (std::vector<Token>{W("price"), {PQ_TOKEN_RELOP, "<"}, W("5")}));
  EXPECT_EQ(Lex("price <5"), (std::vector<Token>{W("price"), {PQ_TOKEN_RELOP, "<"}, W("5")}));
  // "!" before a word is a back reference.
  EXPECT_EQ(Lex("!prev"), (std::vector<Token>{{PQ_TOKEN_TERM, "_BackRef:prev'"}}));
  EXPECT_EQ(Lex("! x")[0].kind, PQ_TOKEN_ERROR);
}

TEST_F(LexTest, AngleKeywords) {
  EXPECT_EQ(Lex("<near/5>"), (std::vector<Token>{{PQ_TOKEN_NEAR, "Near/5"}}));
  EXPECT_EQ(Lex("<And><OR><not><Many><Case><Order>"),
            (std::vector<Token>{{PQ_TOKEN_AND, "And"},
                                {PQ_TOKEN_OR, "Or"},
                                {PQ_TOKEN_NOT, "Not"},
                                {PQ_TOKEN_MANY, "Many"},
                                {PQ_TOKEN_CASE, "Case"},
                                {PQ_TOKEN_ORDER, "Order"}}));
  EXPECT_EQ(Lex("<Stem><Topic><Field><Through><In><When><Like>"),
            (std::vector<Token>{{PQ_TOKEN_WORDOP, "Stem"},
                                {PQ_TOKEN_WORDOP, "Topic"},
                                {PQ_TOKEN_FIELD, "Field"},
                                {PQ_TOKEN_THROUGH, "Through"},
                                {PQ_TOKEN_IN, "In"},
                                {PQ_TOKEN_WHEN, "When"},
                                {PQ_TOKEN_LIKE, "Like"}}));
  EXPECT_EQ(Lex("<Starts>")[0], (Token{PQ_TOKEN_RELOP, "Starts"}));
  recorder.Clear();
  EXPECT_EQ(Lex("<nosuchop>")[0].kind, PQ_TOKEN_ERROR);
  EXPECT_TRUE(recorder.Has(PQ_E_NO_OPERATOR));
  // Names of no keyword kind are refused too.
  recorder.Clear();
  EXPECT_EQ(Lex("<_Leaf>")[0].kind, PQ_TOKEN_ERROR);
  EXPECT_TRUE(recorder.Has(PQ_E_NO_OPERATOR));
  EXPECT_EQ(Parse("a <nosuchop> b", Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_SYNTAX));
}

TEST_F(LexTest, QuotesAndEscapes) {
  QParserSettings whole{};
  whole.autophrase = 1;  // quoted texts stay whole
  EXPECT_EQ(Lex("`a``b`"), (std::vector<Token>{W("a`b")}));
  EXPECT_EQ(Lex("\"say \\\"hi\\\"\"", whole),
            (std::vector<Token>{{PQ_TOKEN_TERM, "Word:say \"hi\"'"}}));
  EXPECT_EQ(Lex("'run' @smith@ {my topic} [50]", whole),
            (std::vector<Token>{{PQ_TOKEN_TERM, "Stem:run'"},
                                {PQ_TOKEN_TERM, "Soundex:smith'"},
                                {PQ_TOKEN_TERM, "Topic:my topic'"},
                                {PQ_TOKEN_BRACKET, "50"}}));
  EXPECT_EQ(Lex("a\\ b c\\,d"), (std::vector<Token>{W("a b"), W("c,d")}));
  EXPECT_EQ(Lex("\\<And\\>"), (std::vector<Token>{W("<And>")}));
  // A token that begins with two backslashes starts its word at the second.
  EXPECT_EQ(Lex("\\\\x"), (std::vector<Token>{W("x")}));
  // Splitting: a quoted text of several words becomes a phrase of leaves.
  EXPECT_EQ(Lex("\"a  b c\""),
            (std::vector<Token>{{PQ_TOKEN_TERM, "Phrase!(Word:a, Word:b, Word:c)"}}));
  EXPECT_EQ(Lex("\"one\""), (std::vector<Token>{{PQ_TOKEN_TERM, "Word:one"}}));
  // Topic names are never split.
  EXPECT_EQ(Lex("{a b}"), (std::vector<Token>{{PQ_TOKEN_TERM, "Topic:a b'"}}));
}

TEST_F(LexTest, UnterminatedAndBlankQuotes) {
  QParserSettings whole{};
  whole.autophrase = 1;
  recorder.Clear();
  EXPECT_EQ(Lex("x \"open to the end", whole),
            (std::vector<Token>{W("x"), {PQ_TOKEN_TERM, "Word:open to the end'"}}));
  const Message* m = recorder.Find(PQ_E_UNTERMINATED);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("\"open to the end"), std::string::npos) << m->text;
  EXPECT_EQ(Parse("x \"open to the end", Settings()),
            "_Phrs!(x, Phrase!(Word:open, Word:to, Word:the, Word:end))");
  // Empty quotes: a fatal error while splitting, an empty leaf when kept whole.
  recorder.Clear();
  EXPECT_EQ(Parse("a \"\"", Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_BLANK_QUOTE));
  EXPECT_FALSE(recorder.Has(PQ_E_SYNTAX));
  EXPECT_EQ(Parse("\"  \"", Settings()), "<fail>");
  EXPECT_EQ(Lex("\"\"", whole), (std::vector<Token>{{PQ_TOKEN_TERM, "Word:'"}}));
}

TEST_F(LexTest, KeywordWords) {
  QParserSettings op{};
  op.autoop = 1;
  QParserSettings bool_only{};
  bool_only.autoboolop = 1;
  EXPECT_EQ(Lex("a and b", bool_only), (std::vector<Token>{W("a"), {PQ_TOKEN_AND, "And"}, W("b")}));
  EXPECT_EQ(Lex("a near b", bool_only), (std::vector<Token>{W("a"), W("near"), W("b")}));
  EXPECT_EQ(Lex("a near/3 b stem c", op),
            (std::vector<Token>{
                W("a"), {PQ_TOKEN_NEAR, "Near/3"}, W("b"), {PQ_TOKEN_WORDOP, "Stem"}, W("c")}));
  // Back quotes keep a word a word; an escape does not hide the keyword.
  EXPECT_EQ(Lex("`and` \\and", op), (std::vector<Token>{W("and"), {PQ_TOKEN_AND, "And"}}));
  EXPECT_EQ(Lex("and or", QParserSettings{}), (std::vector<Token>{W("and"), W("or")}));
}

TEST_F(LexTest, WordReferencesAndIdnToStr) {
  PqParser* s = State();
  ASSERT_EQ(PqParseSetup(gsv, s, nullptr, nullptr, "  hello \\wor\\ld"), 0);
  PqTokenValue v{};
  ASSERT_EQ(PqLex(gsv, s, &v), PQ_TOKEN_WORD);
  const auto first = static_cast<PqWordRef>(v.value);
  EXPECT_EQ(PQ_REF_OFFSET(first), 2u);
  EXPECT_EQ(PQ_REF_LENGTH(first), 5u);
  EXPECT_FALSE(PQ_REF_IN_ESCAPES(first));
  EXPECT_EQ(s->token_column, 2);
  ASSERT_EQ(PqLex(gsv, s, &v), PQ_TOKEN_WORD);
  const auto second = static_cast<PqWordRef>(v.value);
  EXPECT_TRUE(PQ_REF_IN_ESCAPES(second));
  EXPECT_EQ(Word(s, second), "world");
  EXPECT_EQ(PqLex(gsv, s, &v), PQ_TOKEN_END);
  // A buffer keeps room for the NUL; without one the text goes on the state's heap.
  char small[4];
  EXPECT_STREQ(PqIdnToStr(gsv, s, first, small, sizeof small), "hel");
  char* copy = PqIdnToStr(gsv, s, second, nullptr, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "world");
  PqFree(gsv, s, copy);
}

TEST_F(LexTest, EscapeBufferGrowsAndLongTextsAreRefused) {
  // Many escaped words make the escape buffer grow past several steps of 257 bytes; every
  // reference still names its own copy.
  std::string text;
  for (int i = 0; i < 600; ++i) text += "w\\" + std::to_string(i % 10) + " ";
  PqParser* s = State();
  ASSERT_EQ(PqParseSetup(gsv, s, nullptr, nullptr, text.c_str()), 0);
  for (int i = 0; i < 600; ++i) {
    PqTokenValue v{};
    ASSERT_EQ(PqLex(gsv, s, &v), PQ_TOKEN_WORD);
    ASSERT_EQ(Word(s, static_cast<PqWordRef>(v.value)), "w" + std::to_string(i % 10)) << i;
  }
  EXPECT_GT(s->escape_capacity, 257 * 4);
  // A text whose references would wrap is refused, never parsed.
  const std::string longest(PQ_TEXT_MAX, 'a');
  EXPECT_EQ(PqParseSetup(gsv, s, nullptr, nullptr, longest.c_str()), 0);
  recorder.Clear();
  const std::string too_long(PQ_TEXT_MAX + 1, 'a');
  EXPECT_EQ(PqParse(gsv, s, nullptr, nullptr, too_long.c_str()), -2);
  EXPECT_TRUE(recorder.Has(PQ_E_TEXT_LONG));
}

}  // namespace
}  // namespace zyn_test
