// The simple grammar: how query text groups into parse nodes.
#include <gtest/gtest.h>

#include "support/query_session.h"

namespace zyn_test {
namespace {

class GrammarTest : public QueryTest {};

struct Case {
  const char* text;
  const char* tree;
};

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
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, Settings()), c.tree) << c.text;
}

}  // namespace
}  // namespace zyn_test
