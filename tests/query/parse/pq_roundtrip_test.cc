// Round trips: a tree parsed from either language, printed as query text and parsed again with
// the simple language, is the same tree.
#include <gtest/gtest.h>

#include <string>

#include "support/query_session.h"

namespace zyn_test {
namespace {

// Check builds a topic from the text, prints it, builds a second topic from the print and compares
// the two trees, then prints again to see that the text no longer changes. Both tests only supply
// texts; the flag chooses the language of the first build, while the printed text is read with the
// simple one in both cases.
class RoundTripTest : public QueryTest {
 protected:
  void Check(const std::string& text, bool explicit_language) {
    SCOPED_TRACE(text);
    const QParserSettings s = Settings();
    TopicId first = 0;
    const std::string tree = explicit_language ? BuildExplicit(text, s, TPOP_WORD, &first)
                                               : Build(text, s, TPOP_WORD, &first);
    // Stops here on a failed build, as there would be no topic to print.
    ASSERT_NE(tree, "<fail>");
    const std::string printed = Print(first);
    ASSERT_FALSE(printed.empty());
    TopicId second = 0;
    const std::string again = Build(printed, s, TPOP_WORD, &second);
    EXPECT_EQ(again, tree) << "printed: " << printed;
    // Two different topics prove that the second build made its own and the tree was not compared
    // with itself.
    EXPECT_NE(first, second);
    // And once more: the second print is the first.
    EXPECT_EQ(Print(second), printed);
  }
};

TEST_F(RoundTripTest, SimpleLanguage) {
  for (const char* text : {
           "a <And> b <Not> c <And> d",
           "<Or>(x, [40] y, <Not> z)",
           "<Near/3>(a, b) <And> title = annual report",
           "x <In> (body, title <When> lang = en)",
           "x <In> (t <When> (a = 1 <Or> b = 2), u, v)",
           "<Many><Stem> run <Or> <Case> Word",
           "<Order><Near/5>(a, b, c)",
           "\"big red\" <Phrase> car",
           "<Accrue>([30] a, b)",
           "<Sum>(a, <Product>(b, c))",
           "<Field>(date > 2000) <Or> year >= 1990",
           "`we``ird` <Or> `back\\\\slash`",
       })
    Check(text, false);
}

// These texts use modifiers and weights in the explicit notation, such as "a"/many or 60 'b',
// which the print has to turn into forms the simple language reads.
TEST_F(RoundTripTest, ExplicitLanguage) {
  for (const char* text : {
           "(Or \"a\"/many, 60 'b')",
           "Phrase(\"a\", \"b\", \"c\")",
           "title;[lang = \"en\"]:\"word\"",
           "And(Or(\"a\", \"b\"), !\"c\")",
           "Near/Order/5(%ru*%, @smith@)",
           "Or(\"x\"/many/case, [t >= \"2\"], 10 \"y\")",
       })
    Check(text, true);
}

}  // namespace
}  // namespace zyn_test
