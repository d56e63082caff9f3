// The simple grammar: how query text groups into parse nodes.
#include <gtest/gtest.h>

#include <string>

#include "support/query_session.h"

using namespace std::string_literals;

namespace zyn_test {
namespace {

// Query texts go through Parse, or ParseExplicit for the explicit language, and the node tree that
// comes back as text is compared with a written one. Tables of cases fix how operators bind, which
// empty items vanish and which texts fail. The last test finds the parser's stack limits by trying
// longer and longer texts. Failures show as "<fail>" and as messages in the fixture's recorder,
// which keeps them until Clear, so a check for a message has to start from a cleared recorder.
class GrammarTest : public QueryTest {};

// In a tree, "!" after an operator marks a node still open to more operands, and none marks a
// closed one: "(a <Or> b) <Or> c" keeps Or(a, b) as a single operand. "~" is a negated node,
// "+many" a modifier, "x[50]" a weight and "x{3}" a bracket argument. A comparison puts its
// operator in angle brackets between field and value, so "<>=>1990" is ">=" without a field.
struct Case {
  const char* text;
  const char* tree;
};

// The row "a <And> b <Not> c <And> d" shows that operands may leave text order: b and ~c are
// grouped first, a is then appended behind them, and d comes last. Plain <Near> takes the finished
// phrase as its left operand, while <Order><Near> groups b with c before the phrase is made.
TEST_F(GrammarTest, Groupings) {
  const Case cases[] = {
      {"a b c", "_Phrs!(a, b, c)"},
      {"a, b, c", "_Comb!(a, b, c)"},
      {"a <And> b <Not> c <And> d", "And!(b, ~c, a, d)"},
      {"a <Or> b <Or> c", "Or!(a, b, c)"},
      {"(a <Or> b) <Or> c", "Or!(Or(a, b), c)"},
      {"<And>(a, b, c)", "And(a, b, c)"},
      {"x <In> (body, title <When> lang = en)",
       "In(_Comb(When!(body), When!(title, lang<=>en)), x)"},
      {"a <Phrase> b <Order><Near> c", "Phrase!(a, Near+Order!(b, c))"},
      {"a <Phrase> b <Near> c", "Near!(Phrase!(a, b), c)"},
      {"<Many> a <Not> b", "And!(a, ~b)+many"},
      {"<Many> a <Phrase> b", "Phrase!(a+many, b)"},
      {"<Freq> a <And> b", "And!(a, b)+freq"},
      {"a <And> b <In> z", "And!(a, In(When!(z), b))"},
      {"title = annual report", "title<=>annual report"},
      {"1990 <Through> 1995", "And!(<>=>1990, <<=>1995)"},
      {"a <Near/5> b", "Near/5!(a, b)"},
      {"[50] x", "x[50]"},
      {"x [3]", "x{3}"},
  };
  // EXPECT, not ASSERT, lets the rows after a failing one still run, and the query text names the
  // row.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, Settings()), c.tree) << c.text;
}

// Covers empty list items, which are dropped, a double <Not>, which cancels, and binding strength:
// <In> binds tighter than <And>, and within a <When> condition <And> binds tighter than <Or>.
TEST_F(GrammarTest, MoreGroupings) {
  const Case cases[] = {
      {"a, , b,", "_Comb!(a, b)"},
      {", a", "a"},
      {"<Complement> x", "Complement(x)"},
      {"<Complement>(x, y)", "Complement(_Comb!(x, y))"},
      {"<Like> \"some text\"", "<fail>"},  // a split text is no quoted leaf
      {"<Stem> run", "Stem:run"},
      {"<Stem>(run)", "Stem:run"},
      {"<Field>(title = a b)", "title<=>a b"},
      {"= 5", "<=>5"},
      {"a <In> body <And> b", "And!(In(When!(body), a), b)"},
      {"a <Many><In> (b, c)", "In(_Comb(When!(b), When!(c)), a)+many"},
      {"a <In> (b <When> (x = 1 <Or> y = 2 <And> z = 3))",
       "In(When!(b, Or(x<=>1, And!(y<=>2, z<=>3))), a)"},
      {"a <In> (b <When> (x = 1))", "In(When!(b, x<=>1), a)"},
      {"<TopicRef> \"p q\"", "Phrase+TopicRef!(Word:p, Word:q)"},
      {"<Not><Not> a", "a"},
      {"[50] a", "a[50]"},
      {"<Near/3>(a, b)", "Near/3(a, b)"},
      {"<Order><Near/3>(a, b)", "Near+Order/3(a, b)"},
      {"a <Order><Paragraph> b", "Paragraph+Order!(a, b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, Settings()), c.tree) << c.text;
}

TEST_F(GrammarTest, SyntaxErrorsReportTheOffset) {
  for (const char* text : {"<Complement> x y", "(a", "a)", "<And>", "title = ", "a <In>"}) {
    // Cleared for each text, or the error of the previous one would satisfy the check.
    recorder.Clear();
    EXPECT_EQ(Parse(text, Settings()), "<fail>") << text;
    EXPECT_TRUE(recorder.Has(PQ_E_SYNTAX)) << text;
  }
  recorder.Clear();
  // The offset is the lexer's position: just past the token that could not be shifted.
  Parse("<Complement> x y", Settings());
  const Message* m = recorder.Find(PQ_E_SYNTAX);
  ASSERT_NE(m, nullptr);
  // "<Complement>" fills bytes 0 to 11, x is byte 13 and y byte 15; y is the operand too many, so
  // the position just past it is 16.
  EXPECT_NE(m->text.find("byte 16"), std::string::npos) << m->text;
}

// The deepest nesting and the longest right-recursive list that fit the stack parse; one more
// fails with a syntax error, never overflowing.
TEST_F(GrammarTest, StackLimitInBothLanguages) {
  auto nested = [](int n) { return std::string(n, '(') + "a" + std::string(n, ')'); };
  int deepest = 0;
  for (int n = 1; n < 400; ++n) {
    if (Parse(nested(n), Settings()) == "<fail>") break;
    // The loop leaves at the first failure, so this ends as the last depth that parsed.
    deepest = n;
  }
  EXPECT_GT(deepest, 50);
  EXPECT_LT(deepest, PQ_STACK_MAX);
  // The failing parse that ended the loop has already recorded a syntax error; without this the
  // check below would pass on that old message.
  recorder.Clear();
  EXPECT_EQ(Parse(nested(deepest + 1), Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_SYNTAX));

  // Zone lists are right-recursive: the longest that fits keeps its order.
  auto zones = [](int n) {
    // zones(3) gives "x <In> (z0, z1, z2)". The search starts at 2, the shortest text with a
    // comma.
    std::string t = "x <In> (z0";
    for (int i = 1; i < n; ++i) t += ", z" + std::to_string(i);
    return t + ")";
  };
  int longest = 0;
  for (int n = 2; n < 400; ++n) {
    if (Parse(zones(n), Settings()) == "<fail>") break;
    longest = n;
  }
  EXPECT_GT(longest, 40);
  EXPECT_LT(longest, PQ_STACK_MAX);
  const std::string tree = Parse(zones(longest), Settings());
  EXPECT_EQ(tree.find("In(_Comb(When!(z0), When!(z1), When!(z2)"), 0u) << tree;
  EXPECT_EQ(Parse(zones(longest + 1), Settings()), "<fail>");

  // An explicit list of words: two entries an item.
  auto list = [](int n) {
    // list(2) gives Or("w0", "w1"), with each word in quotes.
    std::string t = "Or(";
    for (int i = 0; i < n; ++i) t += (i ? ", \"w" : "\"w") + std::to_string(i) + "\"";
    return t + ")";
  };
  int items = 0;
  for (int n = 1; n < 400; ++n) {
    if (ParseExplicit(list(n), Settings()) == "<fail>") break;
    items = n;
  }
  EXPECT_GT(items, 40);
  // With two stack entries an item, the list must end before half the stack size.
  EXPECT_LT(items, PQ_STACK_MAX / 2);
  const std::string explicit_tree = ParseExplicit(list(items), Settings());
  std::string expected = "Or(";
  // Built from the item count found above, so a lost, doubled or reordered item anywhere in the
  // list shows.
  for (int i = 0; i < items; ++i) expected += (i ? ", Word:w" : "Word:w") + std::to_string(i);
  EXPECT_EQ(explicit_tree, expected + ")");
  recorder.Clear();
  EXPECT_EQ(ParseExplicit(list(items + 1), Settings()), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_SYNTAX));
  // A long comma list of the simple language is left-recursive: any length parses, in order.
  std::string many = "w0";
  for (int i = 1; i < 1000; ++i) many += ", w" + std::to_string(i);
  const std::string flat = Parse(many, Settings());
  EXPECT_EQ(flat.substr(0, 20), "_Comb!(w0, w1, w2, w");
  // The literal has 11 characters; dropping its first leaves "998, w999)", exactly the 10 taken
  // from the end of the tree.
  EXPECT_EQ(flat.substr(flat.size() - 10), "w998, w999)"s.substr(1));
}

}  // namespace
}  // namespace zyn_test
