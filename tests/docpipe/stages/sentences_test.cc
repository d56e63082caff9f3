// The "SentenceBoundaries" stage over token lists (titles, abbreviations, initials, numbers,
// closing quotes, a source failing while the stage reads ahead) and the "LexFtq" lexer object
// over texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/docpipe_session.h"

namespace {

using zyn_test::Bare;
using zyn_test::DocPipeTest;
using zyn_test::TestToken;
using zyn_test::Tok;

// Tokens of a text: words, "." "!" "?" as sentence ends, blanks as white space, other
// characters as punctuation, "|" as a paragraph end.
std::vector<TestToken> Tokens(const std::string& text) {
  // A period stays inside a word just when a letter follows it: "U.S. Army" gives the word "U.S",
  // a sentence end, a blank and "Army", while in "3.5" the period becomes a sentence end.
  std::vector<TestToken> out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(Tok(TOKEN_WORD, word));
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool in_word = isalnum(static_cast<unsigned char>(c)) ||
                   (c == '.' && !word.empty() && i + 1 < text.size() &&
                    isalpha(static_cast<unsigned char>(text[i + 1])));
    if (in_word) {
      word += c;
      continue;
    }
    flush();
    if (c == '.' || c == '!' || c == '?' || c == ';')
      out.push_back(Tok(TOKEN_SENT, std::string(1, c)));
    else if (c == ' ')
      out.push_back(Tok(TOKEN_WHITE, " "));
    else if (c == '|')
      out.push_back(Bare(TOKEN_PARA));
    else
      out.push_back(Tok(TOKEN_PUNCT, std::string(1, c)));
  }
  // A text may end in a word, which no later character would push out.
  flush();
  return out;
}

// Run sends a text through Tokens into a list source, pulls the stage until a nonzero status and
// joins what it hands out into one string, so an inserted boundary shows as "#" at its exact
// place.
class SentencesTest : public DocPipeTest {
 protected:
  // The tokens the stage hands out, "#" for a boundary and "" for the others' separators.
  std::string Run(const std::string& text, int fail_at = -1, int16_t* status = nullptr) {
    Tstr* source = zyn_test::ListSource(gsv, Tokens(text), fail_at);
    Tstr* stage = nullptr;
    EXPECT_EQ(TstrSntNew(gsv, &stage), 0);
    TstrLink(stage, source);
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    EXPECT_EQ(TstrCallInit(stage, &args), 0);
    std::string out;
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(stage, &t)) == 0) {
      if (t->type == TOKEN_SENT_BOUNDARY)
        out += "#";
      else if (t->type == TOKEN_PARA)
        out += "|";
      else if (t->type == TOKEN_WORD)
        out += reinterpret_cast<const char*>(t->payload1);
      else if (t->text != nullptr)
        out += std::string(t->text, static_cast<size_t>(t->length));
      TokenFree(t);
    }
    if (status != nullptr) *status = r;
    TstrCallDest(stage);
    return out;
  }
};

TEST_F(SentencesTest, Boundaries) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The word after the period can decide: "Inc." ends a sentence before "The" but not before
  // "Smith". At the end of the text "Inc." gives no boundary, while "Done!" does. Closing quotes
  // and brackets stay with their sentence, so the boundary comes after them. Tokens passes a
  // semicolon as a sentence end, and the stage still adds no boundary there.
  const Case cases[] = {
      {"Mr. Smith", "Mr. Smith"},
      {"He left. The end", "He left.# The end"},
      {"He works at Acme Inc. The firm", "He works at Acme Inc.# The firm"},
      {"Acme Inc. Smith said", "Acme Inc. Smith said"},
      {"U.S. Army", "U.S. Army"},
      {"U.S. The", "U.S.# The"},
      {"J. Smith", "J. Smith"},
      {"Page 3. Next", "Page 3. Next"},
      {"Stop; go", "Stop; go"},
      {"He said \"go.\" Then", "He said \"go.\"# Then"},
      {"It ended (really.) Then", "It ended (really.)# Then"},
      {"Done!", "Done!#"},
      {"Inc.", "Inc."},
      {"Acme Inc.|The", "Acme Inc.|The"},
      {"Wait? yes", "Wait?# yes"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.text), c.want) << c.text;
}

TEST_F(SentencesTest, EachDocumentStartsAgain) {
  // Two documents through one stage, each started again by its Init.
  Tstr* source = zyn_test::ListSource(gsv, {Tok(TOKEN_WORD, "Mr"), Tok(TOKEN_SENT, ".")});
  Tstr* stage = nullptr;
  ASSERT_EQ(TstrSntNew(gsv, &stage), 0);
  TstrLink(stage, source);
  // The stage isn't destroyed between the rounds, so Init has to work on a stage that has already
  // run to its end.
  for (int doc = 0; doc < 2; ++doc) {
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    ASSERT_EQ(TstrCallInit(stage, &args), 0);
    int boundaries = 0;
    ZynToken* t = nullptr;
    while (TstrCallGet(stage, &t) == 0) {
      if (t->type == TOKEN_SENT_BOUNDARY) ++boundaries;
      TokenFree(t);
    }
    EXPECT_EQ(boundaries, 0);
  }
  TstrCallDest(stage);
}

TEST_F(SentencesTest, SourceFailureWhileReadingAhead) {
  // Counted from 0, the tokens are "He", a blank, "left", the period and the blank at 4. The stage
  // pulls that blank to judge the period, so the failure comes in the middle of its reading ahead.
  int16_t status = 0;
  // The pull after the period fails: the failure is passed on.
  Run("He left. The", 4, &status);
  EXPECT_EQ(status, -2);
}

// ---- LexFtq. ----

struct TextReader {
  std::string text;
  size_t at = 0;
};

int ReadText(Gsv*, uintptr_t argument) {
  // Bytes come back as 0 to 255, so 0xFF can't be mistaken for the -1 that ends the text. The
  // position stays at the end, so further calls give -1 again.
  auto* r = reinterpret_cast<TextReader*>(argument);
  if (r->at >= r->text.size()) return -1;
  return static_cast<unsigned char>(r->text[r->at++]);
}

std::string Lex(Gsv* gsv, const std::string& text) {
  LexStd* lexer = nullptr;
  EXPECT_EQ(LexFtqNew(gsv, &lexer), 0);
  TextReader reader{text};
  std::string out;
  for (;;) {
    char* t = nullptr;
    int type = 0;
    EXPECT_EQ(LexFtqNext(lexer, ReadText, reinterpret_cast<uintptr_t>(&reader), &t, &type), 0);
    if (type == -1) break;
    const char* kind = type == TOKEN_WORD ? "W" : type == TOKEN_PUNCT ? "P" : "S";
    out += std::string(kind) + "[" + t + "]";
  }
  EXPECT_EQ(LexFtqFree(lexer), 0);
  return out;
}

// A hyphen, "&", apostrophe or period stays in the word when a letter or digit follows directly,
// as in "e-mail" and "3.5". Before a blank or a second hyphen it ends the word, so the lexer has
// to look at the next character first.
TEST_F(SentencesTest, FreeTextLexer) {
  EXPECT_EQ(Lex(gsv, "e-mail"), "W[e-mail]");
  EXPECT_EQ(Lex(gsv, "e- mail"), "W[e]P[-]S[ ]W[mail]");
  EXPECT_EQ(Lex(gsv, "R&D"), "W[R&D]");
  EXPECT_EQ(Lex(gsv, "a--b"), "W[a]P[--]W[b]");
  EXPECT_EQ(Lex(gsv, "price. ok?"), "W[price]P[.]S[ ]W[ok]P[?]");
  EXPECT_EQ(Lex(gsv, "it's 3.5"), "W[it's]S[ ]W[3.5]");
  EXPECT_EQ(Lex(gsv, ""), "");
  // A token ends at 1024 characters.
  std::string w = Lex(gsv, std::string(1030, 'x'));
  // The cut loses nothing: the remaining 1030 - 1024 = 6 characters form the next word.
  EXPECT_EQ(w, "W[" + std::string(1024, 'x') + "]W[xxxxxx]");
}

TEST_F(SentencesTest, FreeTextLexerSignals) {
  LexStd* lexer = nullptr;
  ASSERT_EQ(LexFtqNew(gsv, &lexer), 0);
  // A segment end inside a word ends the word and comes next as a signal; an error status is
  // returned as the status.
  struct Feed {
    std::vector<int> values;
    size_t at = 0;
  } feed{{'a', 'b', 256, 'c', -9}};
  auto read = [](Gsv*, uintptr_t argument) {
    auto* f = reinterpret_cast<Feed*>(argument);
    return f->at < f->values.size() ? f->values[f->at++] : -1;
  };
  char* text = nullptr;
  int type = 0;
  uintptr_t arg = reinterpret_cast<uintptr_t>(&feed);
  // The lexer learns that "ab" is finished by reading 256, which it has to keep for the next call.
  // The -9 after "c" waits in the same way. 256 lies outside the byte range, so no character can
  // look like it.
  ASSERT_EQ(LexFtqNext(lexer, read, arg, &text, &type), 0);
  EXPECT_STREQ(text, "ab");
  ASSERT_EQ(LexFtqNext(lexer, read, arg, &text, &type), 0);
  EXPECT_EQ(type, 256);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(LexFtqNext(lexer, read, arg, &text, &type), 0);
  EXPECT_STREQ(text, "c");
  EXPECT_EQ(LexFtqNext(lexer, read, arg, &text, &type), -9);
  EXPECT_EQ(LexFtqReset(lexer), 0);
  EXPECT_EQ(LexFtqReset(nullptr), -2);
  LexFtqFree(lexer);
}

}  // namespace
