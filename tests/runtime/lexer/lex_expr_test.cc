// Token-definition expressions: one table of definitions, texts and the tokens they give per
// feature of the language, and the definitions that are refused with their codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lex_run.h"
#include "support/session.h"

namespace {

using zyn_test::CompileLexer;
using zyn_test::Definition;
using zyn_test::RunLexer;

struct Case {
  std::vector<Definition> definitions;
  std::string text;
  std::string tokens;
};

class LexExprTest : public zyn_test::SessionTest {
 protected:
  using Macros = std::vector<std::pair<const char*, const char*>>;

  void Check(const std::vector<Case>& cases, const Macros& macros = {}) {
    for (const Case& c : cases) {
      LEX* lexer = CompileLexer(gsv, c.definitions, macros);
      ASSERT_NE(lexer, nullptr) << c.definitions[0].expression;
      EXPECT_EQ(RunLexer(gsv, lexer, c.text), c.tokens)
          << c.definitions[0].expression << " on " << zyn_test::Visible(c.text);
      LEX_destroy(gsv, lexer);
    }
  }

  // The bytes that a one-character match of expression takes, among all 256.
  std::string Members(const char* expression) {
    LEX* lexer = CompileLexer(gsv, {{expression, 1}, {".|\n", 2}});
    EXPECT_NE(lexer, nullptr) << expression;
    std::string members;
    if (lexer == nullptr) return members;
    for (int v = 0; v < 256; ++v) {
      LEX_reset(gsv, lexer);
      zyn_test::StringSource source{std::string(1, static_cast<char>(v))};
      char* text = nullptr;
      if (LEX_match(gsv, lexer, &text, zyn_test::StringSource::Next, source.Arg()) == 1)
        members += static_cast<char>(v);
    }
    LEX_destroy(gsv, lexer);
    return members;
  }

  // The code a single definition is refused with, or 0.
  int Refusal(const char* expression, const Macros& macros = {}) {
    LEX* lexer = LEX_create(gsv);
    for (const auto& m : macros) EXPECT_EQ(LEX_define(gsv, lexer, m.second, m.first), 0);
    recorder.Clear();
    int r = LEX_token(gsv, lexer, expression, 1);
    if (r != 0) {
      EXPECT_TRUE(recorder.Has(r)) << expression;
      // The lexer is as it was: it has no definitions to compile.
      EXPECT_EQ(LEX_compile(gsv, lexer), LEX_E_NO_TOKENS) << expression;
    }
    LEX_destroy(gsv, lexer);
    return r;
  }
};

const Definition kAny = {".|\n", 9};

TEST_F(LexExprTest, LiteralsConcatenationAndAlternation) {
  Check({
      {{{"abc", 1}, kAny}, "abcab", "1<abc> 9<a> 9<b>"},
      {{{"cat|dog", 1}, kAny}, "dogcat!", "1<dog> 1<cat> 9<!>"},
      {{{"a|b|c", 1}, kAny}, "cbad", "1<c> 1<b> 1<a> 9<d>"},
      {{{"a(bc)d", 1}, kAny}, "abcd", "1<abcd>"},
      {{{"(a|b)(c|d)", 1}, kAny}, "bdac", "1<bd> 1<ac>"},
      // "|" and ")" where an atom begins, and postfix operators there, are plain bytes.
      {{{"a||b", 1}, kAny}, "|ba", "1<|b> 1<a>"},
      {{{"*x", 1}, kAny}, "*xx", "1<*x> 9<x>"},
      {{{"a|+", 1}, kAny}, "+a", "1<+> 1<a>"},
  });
}

TEST_F(LexExprTest, Repetition) {
  Check({
      {{{"a(bc)*d", 1}, kAny}, "adabcbcd", "1<ad> 1<abcbcd>"},
      {{{"ab+", 1}, kAny}, "aabbb", "9<a> 1<abbb>"},
      {{{"colou?r", 1}, kAny}, "colorcolour", "1<color> 1<colour>"},
      // Postfix operators stack: (ab)+* is ((ab)+)*.
      {{{"x(ab)+*y", 1}, kAny}, "xyxababy", "1<xy> 1<xababy>"},
      {{{"a+?b", 1}, kAny}, "baab", "1<b> 1<aab>"},
      {{{"(a|bc)+", 1}, kAny}, "abcabx", "1<abca> 9<b> 9<x>"},
  });
}

TEST_F(LexExprTest, LongestMatchAndFirstDefinitionWin) {
  Check({
      {{{"if", 1}, {"[a-z]+", 2}, {" ", 3}}, "if ifx ", "1<if> 3< > 2<ifx> 3< >"},
      {{{"[a-z]+", 2}, {"if", 1}, {" ", 3}}, "if ", "2<if> 3< >"},
      {{{"<", 1}, {"<=", 2}, {"<<=", 3}}, "<<<=<=", "1<<> 3<<<=> 2<<=>"},
  });
}

TEST_F(LexExprTest, DotClassesAndEscapes) {
  Check({
      {{{".", 1}, {"\n", 2}}, "a\nb", "1<a> 2<\\n> 1<b>"},
      {{{"[a-c]+", 1}, {"[^a-c]", 2}}, "abxc\n", "1<ab> 2<x> 1<c> 2<\\n>"},
      {{{"[\\]\\-x]+", 1}, kAny}, "]-xy", "1<]-x> 9<y>"},
      {{{"[a-c-e]+", 1}, kAny}, "adef", "1<ade> 9<f>"},
      {{{"\\n", 1}, {"\\t", 2}, {"\\e", 3}, {"\\.", 4}, {"\\x41", 5}, {"\\101B", 6}},
       "\n\t\x1b.AAB",
       "1<\\n> 2<\\t> 3<\\x1b> 4<.> 5<A> 6<AB>"},
      // An escaped line end stands for nothing.
      {{{"a\\\nb", 1}, kAny}, "ab", "1<ab>"},
      {{{"[a\\\n]", 1}, kAny}, "a\n", "1<a> 9<\\n>"},
  });
}

TEST_F(LexExprTest, ClassMembers) {
  std::string lower_and_zero = Members("[a-z0]");
  EXPECT_EQ(lower_and_zero.size(), 27u);
  EXPECT_EQ(lower_and_zero, "0abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(Members("[^a-z0]").size(), 229u);
  // "-" before "]" ends a range at 31: [-] is 0 to 31 and not "-" itself.
  std::string dash = Members("[-]");
  EXPECT_EQ(dash.size(), 32u);
  EXPECT_EQ(dash.find('-'), std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(dash.back()), 31u);
  EXPECT_EQ(Members("[a-]"), "a");   // a range from a down to 31 adds nothing
  EXPECT_EQ(Members("[z-a]"), "z");  // z is an item; the range adds nothing
  EXPECT_EQ(Members(".").size(), 255u);
  EXPECT_EQ(Members("[^\\n]").size(), 255u);
  EXPECT_EQ(Members("[\\x00-\\x02]"), std::string("\0\1\2", 3));
}

TEST_F(LexExprTest, QuotedText) {
  Check({
      {{{"\"a*b\"", 1}, kAny}, "a*bab", "1<a*b> 9<a> 9<b>"},
      {{{"\"[.]\"", 1}, kAny}, "[.]", "1<[.]>"},
      {{{"\"\\n\"", 1}, kAny}, "\\n", "1<\\n>"},
      {{{"\"\"x", 1}, kAny}, "xx", "1<x> 1<x>"},  // an empty pair is skipped
      {{{"(\"a|b\")+", 1}, kAny}, "a|ba|bb", "1<a|ba|b> 9<b>"},
  });
}

TEST_F(LexExprTest, MacrosAreSplicedAsText) {
  Check(
      {
          // D is x|y: {D}z means x or yz.
          {{{"{D}z", 1}, kAny}, "xzyzy", "1<x> 9<z> 1<yz> 9<y>"},
          {{{"({D})z", 1}, kAny}, "xzyz", "1<xz> 1<yz>"},
          {{{"{W}", 1}, kAny}, "abc1", "1<abc> 9<1>"},  // a macro of macros
          {{{"{NEW}", 1}, kAny}, "ab", "9<a> 1<b>"},    // the newest of a name wins
          {{{"a{EMPTY}b", 1}, kAny}, "ab", "1<ab>"},
      },
      {{"D", "x|y"}, {"L", "[a-z]"}, {"W", "{L}+"}, {"NEW", "a"}, {"NEW", "b"}, {"EMPTY", ""}});
}

TEST_F(LexExprTest, LineAnchors) {
  Check({
      // "^" holds at the start of the input and after a token that ends with a line feed.
      {{{"^#", 1}, {"#", 2}, {"\n", 3}}, "##\n#", "1<#> 2<#> 3<\\n> 1<#>"},
      {{{"^a|^b", 1}, {"[ab]", 2}}, "ab", "1<a> 2<b>"},
      {{{"(^a|^b)c", 1}, kAny}, "acbc", "1<ac> 9<b> 9<c>"},
      {{{"^x*y", 1}, {"[xy]", 2}}, "xxyxy", "1<xxy> 2<x> 2<y>"},
      // "$": the line feed is matched but stays for the next token; the end of the input counts
      // as a line end.
      {{{"abc$", 1}, kAny}, "abc\nabc", "1<abc> 9<\\n> 1<abc>"},
      {{{"abc$", 1}, kAny}, "abcd", "9<a> 9<b> 9<c> 9<d>"},
      {{{"a+$", 1}, {"a", 2}, {"\n", 3}}, "aa\naab", "1<aa> 3<\\n> 2<a> 2<a> !-32685"},
      {{{"^a$", 1}, {"a", 2}, {"\n", 3}}, "a\naa\na", "1<a> 3<\\n> 2<a> 2<a> 3<\\n> 1<a>"},
  });
}

TEST_F(LexExprTest, RefusedDefinitions) {
  struct Refused {
    const char* expression;
    int code;
  } cases[] = {
      {"", LEX_E_END},           {"a|", LEX_E_END},          {"a\\", LEX_E_END},
      {"x\"\"", LEX_E_END},      {"{D", LEX_E_END},          {"[a\\", LEX_E_END},
      {"$a", LEX_E_DOLLAR},      {"a|$", LEX_E_DOLLAR},      {"a$$", LEX_E_DOLLAR},
      {"a$b", LEX_E_DOLLAR},     {"(a$)", LEX_E_DOLLAR},     {"a^", LEX_E_CARET},
      {"^^", LEX_E_CARET},       {"a(^b)", LEX_E_CARET},     {"x|(a^)", LEX_E_CARET},
      {"[]", LEX_E_EMPTY_CLASS}, {"[^]", LEX_E_EMPTY_CLASS}, {"[abc", LEX_E_CLASS_END},
      {"[a-", LEX_E_CLASS_END},  {"\"abc", LEX_E_QUOTE_END}, {"(abc", LEX_E_GROUP_END},
      {"(a$", LEX_E_GROUP_END},  {"abc)d", LEX_E_GROUP_END}, {"{NOPE}", LEX_E_NO_MACRO},
      {"\\xZZ", STR_E_ESCAPE},   {"\\x4", STR_E_ESCAPE},     {"\\400", STR_E_ESCAPE},
  };
  for (const Refused& c : cases) EXPECT_EQ(Refusal(c.expression), c.code) << c.expression;
}

TEST_F(LexExprTest, MacroNestingIsBounded) {
  // M0 refers to M1, ..., M9 to M10: eleven macro texts open at once for {M0}.
  Macros chain;
  std::vector<std::string> names, texts;
  for (int i = 0; i <= 10; ++i) {
    names.push_back("M" + std::to_string(i));
    texts.push_back(i < 10 ? "{M" + std::to_string(i + 1) + "}" : "x");
  }
  for (int i = 0; i <= 10; ++i) chain.push_back({names[i].c_str(), texts[i].c_str()});
  EXPECT_EQ(Refusal("{M0}", chain), LEX_E_MACRO_DEPTH);
  EXPECT_EQ(Refusal("{M1}", chain), 0);                           // ten open: still fine
  EXPECT_EQ(Refusal("{R}", {{"R", "a{R}"}}), LEX_E_MACRO_DEPTH);  // a macro that refers to itself
}

TEST_F(LexExprTest, GroupNestingIsBounded) {
  std::string deep(200, '(');
  deep += "a" + std::string(200, ')');
  EXPECT_EQ(Refusal(deep.c_str()), 0);
  std::string deeper = "(" + deep + ")";
  EXPECT_EQ(Refusal(deeper.c_str()), LEX_E_LIMIT);
  std::string endless(100000, '(');
  EXPECT_EQ(Refusal(endless.c_str()), LEX_E_LIMIT);
}

TEST_F(LexExprTest, AFailedDefinitionLeavesTheOthers) {
  LEX* lexer = LEX_create(gsv);
  ASSERT_EQ(LEX_token(gsv, lexer, "a", 1), 0);
  EXPECT_EQ(LEX_token(gsv, lexer, "(b|", 2), LEX_E_END);
  ASSERT_EQ(LEX_token(gsv, lexer, "b", 3), 0);
  ASSERT_EQ(LEX_compile(gsv, lexer), 0);
  EXPECT_EQ(RunLexer(gsv, lexer, "ab"), "1<a> 3<b>");
  LEX_destroy(gsv, lexer);
}

TEST_F(LexExprTest, TokenIdsAndDefinitionCountStayInRange) {
  LEX* lexer = LEX_create(gsv);
  EXPECT_EQ(LEX_token(gsv, lexer, "a", LEX_NO_TOKEN), LEX_E_LIMIT);
  ASSERT_EQ(LEX_token(gsv, lexer, "a", 0), 0);
  for (int i = 1; i < LEX_MAX_DEFINITIONS; ++i) ASSERT_EQ(LEX_token(gsv, lexer, "b", 7), 0) << i;
  EXPECT_EQ(LEX_token(gsv, lexer, "c", 8), LEX_E_LIMIT);
  EXPECT_TRUE(recorder.Has(LEX_E_LIMIT));
  ASSERT_EQ(LEX_compile(gsv, lexer), 0);
  EXPECT_EQ(RunLexer(gsv, lexer, "ab"), "0<a> 7<b>");
  LEX_destroy(gsv, lexer);
}

}  // namespace
