// The builder: topic trees of query texts under explicit settings.
#include <gtest/gtest.h>

#include "support/query_session.h"

namespace zyn_test {
namespace {

class BuildTest : public QueryTest {};

TEST_F(BuildTest, IssueExamples) {
  QParserSettings s = Settings();
  EXPECT_EQ(Build("a <And> b <Not> c <And> d", s), "And(b, ~c, a, d)");
  EXPECT_EQ(Build("x <In> (body, title <When> lang = en)", s), "In[body; title when lang=en](x)");
  QParserSettings hy = Settings();
  hy.autohyphen = 1;
  EXPECT_EQ(Build("e-mail", hy), "Wildcard e[-]mail");
  QParserSettings ap = Settings();
  ap.autophrase = 1;
  EXPECT_EQ(Build("R&D", ap), "Any(R&D, Phrase(R, D), Phrase(R, &, D))");
  EXPECT_EQ(BuildExplicit("(Or \"a\"/many, 60 'b')", s), "Or(a+Many, Stem b[60])");
  EXPECT_EQ(BuildExplicit("Phrase(\"a\", \"b\", \"c\")", s), "Phrase(a, b, c)");
  EXPECT_EQ(BuildExplicit("title;[lang = \"en\"]:\"word\"", s), "In[title when lang=en](word)");
}

}  // namespace
}  // namespace zyn_test
