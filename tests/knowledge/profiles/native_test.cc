// The native profile language: its tokens, the network each construct builds (as a table of
// text and network), its errors with their offsets, the limits it keeps, and that a text which
// does not compile leaves nothing behind.
#include <string>
#include <vector>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

// Feeds short profile texts to the lexer or the compiler and compares what comes out with a table:
// token codes, the printed network, or the newest recorded message. Lex drives the lexer directly,
// while the other tests go through Add, print with Net and give the query back with Remove. The
// set and the recorder are shared by all cases of one test, so a case clears old messages before
// it reads LastMessage. Entry counts at the end of a test show whether a removed or failed text
// left nodes behind.
class NativeTest : public ProfileTest {
 protected:
  struct Token {
    int code;
    std::string text;
    int number;
  };
  // Returns the tokens up to the end of the text. The end token is left out, but an error token is
  // kept as the last element, so "#" yields one token and not an empty list.
  std::vector<Token> Lex(const std::string& text) {
    PrfPrsSetText(set, text.c_str());
    std::vector<Token> out;
    // The bound of 100 makes a lexer that never reports the end fail a comparison instead of
    // hanging the run.
    for (int i = 0; i < 100; ++i) {
      PrfPrsValue v;
      const int code = PrfPrsLex(set, &v);
      if (code == PRF_TOK_END) break;
      // A std::string must not be built from a null pointer, so a token without text gets an empty
      // one. The copy also keeps the text readable after the next call of the lexer.
      out.push_back({code, v.text != nullptr ? v.text : "", v.number});
      if (code == PRF_TOK_ERROR) break;
    }
    return out;
  }
  // The last message's text.
  std::string LastMessage() {
    // Calling back() on an empty vector is undefined; the empty string lets the caller's search
    // fail with a readable report instead.
    return recorder.messages.empty() ? "" : recorder.messages.back().text;
  }
};

TEST_F(NativeTest, Tokens) {
  const struct {
    const char* text;
    std::vector<int> codes;
  } cases[] = {
      {"word _x a-b", {PRF_TOK_WORD, PRF_TOK_WORD, PRF_TOK_WORD}},
      {"{brace{ \"dq\" 'sq' @at@ %pc%",
       {PRF_TOK_BRACE, PRF_TOK_DQ, PRF_TOK_SQ, PRF_TOK_AT, PRF_TOK_PCT}},
      {"12 -3 -", {PRF_TOK_NUMBER, PRF_TOK_NUMBER, PRF_TOK_NUMBER}},
      {"< <= > >= = == != !",
       {PRF_TOK_RELOP, PRF_TOK_RELOP, PRF_TOK_RELOP, PRF_TOK_RELOP, PRF_TOK_RELOP, PRF_TOK_RELOP,
        PRF_TOK_RELOP, PRF_TOK_NOT}},
      {",/:;()[]",
       {PRF_TOK_COMMA, PRF_TOK_SLASH, PRF_TOK_COLON, PRF_TOK_SEMI, PRF_TOK_OPEN, PRF_TOK_CLOSE,
        PRF_TOK_BRACKET, PRF_TOK_UNBRACKET}},
      {" \t\nx\r", {PRF_TOK_WORD, PRF_TOK_ERROR}},  // a carriage return is no separator
      {"\"open", {PRF_TOK_ERROR}},
      {"#", {PRF_TOK_ERROR}},
  };
  for (const auto& c : cases) {
    std::vector<int> codes;
    // Only the codes are compared here, as whole vectors, so a surplus or missing token fails as
    // well as a wrong one.
    for (const Token& t : Lex(c.text)) codes.push_back(t.code);
    EXPECT_EQ(codes, c.codes) << c.text;
  }
  // After C++ unescaping the lexer sees "a\"b" wo\,rd != 42. The escaped quote must not end the
  // first word, and the escaped comma must not split the second.
  auto t = Lex("\"a\\\"b\" wo\\,rd != 42");
  // The size is asserted, not just expected, because the lines below index the vector.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "\"a\"b\"");  // backslashes removed, delimiters kept
  EXPECT_EQ(t[1].text, "wo,rd");
  EXPECT_EQ(t[2].text, "!=");
  EXPECT_EQ(t[3].number, 42);
  // 40 digits: one number of its first 32 characters, then a second one.
  t = Lex(std::string(32, '1') + "22222222");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].number, INT32_MAX);  // past 32 bits: the end of the range, never wrapped
  EXPECT_EQ(t[1].number, 22222222);
  // A minus sign without digits is still a number token, with the value 0.
  t = Lex("-");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].number, 0);
}

// Each query is removed before the next is added, so no case can pass by finding nodes that an
// earlier one built.
TEST_F(NativeTest, TextToNetwork) {
  // Weights print as percent times 32768 / 100, rounded down, and 100 prints nothing: 50 gives
  // 16384. Accrue operands without a weight get 16384 too. Not-equal becomes an equality test
  // under a negated link.
  const struct {
    const char* text;
    // The number after Phrase counts word places: "a" with an Any of two words gives 1 + 1 = 2,
    // while "a" with an And of two words gives 1 + 2 = 3. The ~ marks a node on the negation list.
    const char* network;
  } cases[] = {
      {"\"word\"", "\"WORD\""},
      {"\"Word\"/Case", "\"Word\"c"},
      {"'running'", "'RUNN'"},
      {"@smith@", "@00053530"},
      {"%wi*%", "%WI*%"},
      {"%Wi*%/Case", "%Wi*%c"},
      {"\"\"", "\"\"\"\""},
      {"\"a\"/Many/Freq", "\"A\"+m+f"},
      {"(And \"a\", \"b\")", "And(\"A\",\"B\")"},
      {"And(\"a\", \"b\")", "And(\"A\",\"B\")"},
      {"(Or \"a\", !\"b\")", "Or~(\"A\",!\"B\")"},
      {"(And !\"a\", !\"b\")", "And~(!\"A\",!\"B\")"},
      {"(Complement \"a\")", "Complement~(\"A\")"},
      {"(Accrue \"a\", \"b\")", "Accrue(16384:\"A\",16384:\"B\")"},
      {"(Accrue 50 \"a\", 100 \"b\")", "Accrue(16384:\"A\",\"B\")"},
      {"(And 50 \"a\", ! 50 \"b\", !\"c\")", "And(16384:\"A\",!16384:\"B\",!\"C\")"},
      {"(Near/5 \"a\", \"b\")", "Near/5(\"A\",\"B\")"},
      {"(Near \"a\", \"b\")", "Near/-1(\"A\",\"B\")"},
      {"(Near \"a\")", "All(\"A\")"},
      {"(Sentence/Order \"a\", \"b\")", "Sentence/o(\"A\",\"B\")"},
      {"(Phrase \"a\", \"b\", \"c\")", "Phrase/3(\"A\",\"B\",\"C\")"},
      {"(Phrase \"a\", (Any \"b\", \"c\"))", "Phrase/2(\"A\",Any(\"B\",\"C\"))"},
      {"(Phrase \"a\", (And \"b\", \"c\"))", "Phrase/3(\"A\",And(\"B\",\"C\"))"},
      {"(Sum \"a\", \"b\")", "Sum(\"A\",\"B\")"},
      {"(LogSum/20 \"a\", \"b\")", "LogSum/20(\"A\",\"B\")"},
      {"[price > \"10\"]", "[PRICE > \"10\"]"},
      {"[title Contains \"big deal\"]", "[TITLE Contains \"big deal\"]"},
      {"[f != 'v']", "![F = \"v\"]"},
      {"[f = \"\"]", "[F = \"\"\"\"]"},
      {"TITLE:\"a\"", "In(65535:z\"TITLE\",65535:\"A\")"},
      {"\"title\":\"a\"", "In(65535:z\"TITLE\",65535:\"A\")"},
      {"\"ti*\":\"a\"", "In(65535:z%TI*%,65535:\"A\")"},
      {"TITLE;[lang = \"en\"]:\"a\"", "In(65535:z\"TITLE\",65535:All(a\"lang en\",\"A\"))"},
      {"TITLE;[lang Starts \"e\"]:\"a\"", "In(65535:z\"TITLE\",65535:All(a%LANG E*%,\"A\"))"},
      {"TITLE;[lang Ends \"n\"]:\"a\"", "In(65535:z\"TITLE\",65535:All(a%LANG *N%,\"A\"))"},
      {"TITLE;[lang Contains \"n\"]:\"a\"", "In(65535:z\"TITLE\",65535:All(a%LANG *N*%,\"A\"))"},
      {"TITLE;(Or [lang = \"en\"], [lang = \"de\"]):\"a\"",
       "In(65535:z\"TITLE\",65535:All(Or(a\"lang en\",a\"lang de\"),\"A\"))"},
      {"(And \"a\", TITLE:(Or \"b\", 'c'))", "And(\"A\",In(65535:z\"TITLE\",65535:Or(\"B\",'C')))"},
  };
  for (const auto& c : cases) {
    PrfQry* q = Add(c.text);
    EXPECT_EQ(Net(q), c.network) << c.text;
    // A text that failed to compile has already been reported by the comparison; skipping the
    // removal lets the remaining cases run.
    if (q != nullptr) Remove(q);
  }
  // Checked once after all cases: whatever any of them left behind is still counted here.
  EXPECT_EQ(NetworkEntries(), 0u);
  EXPECT_EQ(set->queries, 0u);
}

// A weight before the outermost term has no parent to count in, so it is dropped, while a negation
// there is kept: "! 50" prints as a plain "!".
TEST_F(NativeTest, TheRootLinkCarriesFullWeight) {
  PrfQry* q = Add("50 \"a\"");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->node.children->weight, PRF_WEIGHT_ONE);
  EXPECT_EQ(q->node.children->flags & PRF_LINK_ROOT, PRF_LINK_ROOT);
  PrfQry* n = Add("! 50 \"a\"");
  EXPECT_EQ(Net(n), "!\"A\"");
}

TEST_F(NativeTest, ErrorsNameTheirPlace) {
  const struct {
    const char* text;
    // The offset is the number of characters read when the error is raised, the offending token
    // included: in "a" "b" it is 7, past the second word. A bad weight is reported only after its
    // operand, so 200 "a" also gives 7. Each entry is searched as a substring and may leave out
    // the rest of the message.
    const char* message;
  } cases[] = {
      {"(And \"a\" #b c", "parse error at 10 chars: #b c"},
      {"(And \"a\",", "parse error at 9 chars: "},
      {"\"a\" \"b\"", "parse error at 7 chars: \"b\""},
      {"\"a\"\r", "parse error at 4 chars: \r"},
      {"\"open", "parse error at 5 chars: \"open"},
      {"#0123456789012345678901234", "parse error at 1 chars: #012345678901234567"},
      {"{x{", "a text in braces is no term at 3 chars: "},
      {"200 \"a\"", "a weight of 200 or more, or below 0 at 7 chars"},
      {"-1 \"a\"", "a weight of 200 or more, or below 0 at 6 chars"},
      {"(Nope \"a\")", "Nope names no operator"},
      {"(Word \"a\")", "cannot stand over operands"},
      {"(In \"a\")", "cannot stand over operands"},
      {"[f Sum \"1\"]", "cannot stand as a field test"},
      {"TITLE;[lang > \"1\"]:\"a\"", "cannot stand in a zone condition"},
  };
  for (const auto& c : cases) {
    // Without this, a case that records nothing could pass on the message of the case before it.
    recorder.messages.clear();
    int status = 0;
    PrfQry* q = Add(c.text, &status);
    EXPECT_EQ(q, nullptr) << c.text;
    EXPECT_LT(status, 0) << c.text;
    EXPECT_NE(LastMessage().find(c.message), std::string::npos) << c.text << ": " << LastMessage();
  }
  // Several of these texts fail after some operands have been read, so leaves built up to the
  // error must have been taken back.
  EXPECT_EQ(NetworkEntries(), 0u);
  EXPECT_EQ(Used(kPoolQry), 0u);
  recorder.messages.clear();
}

TEST_F(NativeTest, WeightsBelow200AndNearUpTo64Operands) {
  // 199 * 32768 / 100 is 65208, which fits 16 bits; 200 would give 65536, one more than they hold.
  // A weight of 0 is legal and stays visible in the network.
  PrfQry* w = Add("(Or 199 \"a\", 0 \"b\")");
  EXPECT_EQ(Net(w), "Or(65208:\"A\",0:\"B\")");
  auto near = [](int n) {
    std::string t = "(Near";
    // near(2) gives (Near "w0", "w1"). The comma is put before each word but the first, and the
    // numbers make every operand a leaf of its own.
    for (int i = 0; i < n; ++i) t += (i == 0 ? " \"w" : ", \"w") + std::to_string(i) + "\"";
    return t + ")";
  };
  EXPECT_NE(Add(near(64)), nullptr);
  int status = 0;
  EXPECT_EQ(Add(near(65), &status), nullptr);
  EXPECT_NE(LastMessage().find("at most 64"), std::string::npos) << LastMessage();
  recorder.messages.clear();
}

TEST_F(NativeTest, TextsTooLongAreRefusedNeverCut) {
  const std::string w255(255, 'w');
  // The pairs stand close to each limit: 255 characters for a word or zone name, 254 for a
  // wildcard pattern, 63 for a field name. A zone condition is measured as name, space and value
  // joined: 240 + 1 + 13 = 254 passes, 240 + 1 + 15 = 256 is refused.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"\"" + w255 + "\"", true},
      {"\"" + w255 + "w\"", false},
      {"%" + std::string(254, 'p') + "%", true},
      {"%" + std::string(255, 'p') + "%", false},
      {"[" + std::string(63, 'F') + " = \"v\"]", true},
      {"[" + std::string(64, 'F') + " = \"v\"]", false},
      {w255 + ":\"a\"", true},
      {w255 + "z:\"a\"", false},
      {"Z;[" + std::string(240, 'a') + " = \"" + std::string(13, 'v') + "\"]:\"a\"", true},
      {"Z;[" + std::string(240, 'a') + " = \"" + std::string(15, 'v') + "\"]:\"a\"", false},
  };
  for (const auto& c : cases) {
    recorder.messages.clear();
    int status = 0;
    PrfQry* q = Add(c.text, &status);
    EXPECT_EQ(q != nullptr, c.ok) << c.text.size() << " " << LastMessage();
    if (!c.ok) {
      // A refusal must come from the length check; any other error would mean that the case tests
      // something else.
      EXPECT_NE(LastMessage().find("longer than"), std::string::npos) << LastMessage();
    } else if (q != nullptr) {
      Remove(q);
    }
  }
  EXPECT_EQ(NetworkEntries(), 0u);
  recorder.messages.clear();
}

TEST_F(NativeTest, DeepNestingStopsAtTheStackLimit) {
  // Nesting that fits the parser's stacks compiles; deeper nesting stops with the overflow.
  auto nested = [](int depth) {
    // nested(2) gives (And (And "x")). Each level leaves one operator open until the closing
    // parentheses, which is what fills the parser's stacks.
    std::string t;
    for (int i = 0; i < depth; ++i) t += "(And ";
    t += "\"x\"";
    for (int i = 0; i < depth; ++i) t += ")";
    return t;
  };
  PrfQry* q = Add(nested(1500));
  ASSERT_NE(q, nullptr);
  int status = 0;
  // The shallow query is still held here, so the zero count at the end also shows that the
  // overflowing text left nothing behind.
  EXPECT_EQ(Add(nested(6000), &status), nullptr);
  EXPECT_NE(LastMessage().find("parser stack overflow"), std::string::npos) << LastMessage();
  recorder.messages.clear();
  // Freeing a network of that depth needs no stack of its depth.
  Remove(q);
  EXPECT_EQ(NetworkEntries(), 0u);
}

TEST_F(NativeTest, AFailedTextLeavesTheSharedNetworkAlone) {
  PrfQry* keep = Add("(And \"a\", \"b\")");
  const std::string before = Net(keep);
  const uint32_t entries = NetworkEntries();
  int status = 0;
  // Each bad text first repeats the kept And or its leaves and then fails. Undoing it must drop
  // just the links it added, and not nodes that the kept query still uses.
  for (const char* bad : {"(And \"a\", \"b\", (Or \"a\", \"c\") #", "(Or (And \"a\", \"b\"), {x{",
                          "TITLE;[lang > \"1\"]:(And \"a\", \"b\")", "(And \"a\", \"b\") \"c\""}) {
    EXPECT_EQ(Add(bad, &status), nullptr) << bad;
    EXPECT_EQ(NetworkEntries(), entries) << bad;
    // An equal entry count could hide one node swapped for another, so the printed network is
    // compared too.
    EXPECT_EQ(Net(keep), before) << bad;
  }
  recorder.messages.clear();
  Remove(keep);
  EXPECT_EQ(NetworkEntries(), 0u);
}

}  // namespace
}  // namespace zyn_test
