// The free-text mode of the query lexer: words only, operator-like characters ignored, stop
// words of the default list or a named file skipped, and a stop list that cannot be loaded
// failing the parse with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/query_session.h"

namespace zyn_test {
namespace {

class FtLexTest : public QueryTest {
 protected:
  // The words PqFtLex hands out, "!" for a failure.
  std::string Words(const std::string& text, QParserSettings s) {
    s.free_text_lexing = 1;
    PqParser* state = State();
    if (state == nullptr || PqParseSetup(gsv, state, &s, nullptr, text.c_str()) != 0) return "?";
    std::string out;
    for (int guard = 0; guard < 100; ++guard) {
      PqTokenValue v{};
      const int kind = PqFtLex(gsv, state, &v);
      if (kind == PQ_TOKEN_END) break;
      if (kind != PQ_TOKEN_WORD) return out + "!";
      out += (out.empty() ? "" : " ") + Word(state, static_cast<PqWordRef>(v.value));
    }
    return out;
  }
  static QParserSettings Stops(uintptr_t list) {
    QParserSettings s{};
    s.stop_list = list;
    return s;
  }
};

TEST_F(FtLexTest, WordsOnly) {
  const QParserSettings none = Stops(0);
  EXPECT_EQ(Words("what is the price of R&D stock?", none), "what is the price of R D stock");
  EXPECT_EQ(Words("price.", none), "price");
  EXPECT_EQ(Words("\"quoted\" (bracketed) <And> e-mail ...", none), "quoted bracketed And e-mail");
  EXPECT_EQ(Words("it's 3.5% a/b $x", none), "it's 3.5 a/b $x");
  EXPECT_EQ(Words("--- ?? ::", none), "");
  EXPECT_EQ(Words("", none), "");
}

TEST_F(FtLexTest, StopWordsAreSkipped) {
  EXPECT_EQ(Words("what is the price of R&D stock?", Stops(static_cast<uintptr_t>(-2))),
            "price R D stock");
  EXPECT_EQ(Words("The AND of it", Stops(static_cast<uintptr_t>(-2))), "");  // "and" is one too
  // A named list.
  std::string path = dir.Write("mine.stp", "price\nstock\n");
  QParserSettings s = Stops(reinterpret_cast<uintptr_t>(path.c_str()));
  EXPECT_EQ(Words("the price of stock", s), "the of");
  // A word longer than the scratch buffer is no stop word and is handed out whole.
  std::string longword(300, 'p');
  EXPECT_EQ(Words(longword, s), longword);
}

TEST_F(FtLexTest, MissingStopListFailsTheParse) {
  recorder.Clear();
  std::string missing = dir / "absent.stp";
  QParserSettings s = Stops(reinterpret_cast<uintptr_t>(missing.c_str()));
  EXPECT_EQ(Words("alpha beta", s), "!");
  EXPECT_TRUE(recorder.Has(FTQ_E_NO_STOPLIST));
  // Through the grammar: the parse fails, it does not give an empty query.
  s.free_text_lexing = 1;
  PqParser* state = State();
  EXPECT_EQ(PqParse(gsv, state, &s, nullptr, "alpha beta"), -2);
}

TEST_F(FtLexTest, TheGrammarSeesJuxtaposedWords) {
  QParserSettings s = Stops(static_cast<uintptr_t>(-2));
  s.free_text_lexing = 1;
  PqParser* state = State();
  ASSERT_EQ(PqParse(gsv, state, &s, nullptr, "what about (rockets AND \"fuel\")?"), 0);
  ASSERT_NE(state->result, nullptr);
  std::string tree = Node(state, state->result);
  EXPECT_NE(tree.find("rockets"), std::string::npos) << tree;
  EXPECT_NE(tree.find("fuel"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("what"), std::string::npos) << tree;
}

}  // namespace
}  // namespace zyn_test
