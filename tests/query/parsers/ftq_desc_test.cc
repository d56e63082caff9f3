// The built-in "FreeText" parser object: its settings, description and method record, parsing
// through the request's build context. The session and core records are made by hand (only
// their state word is read), so the parser belongs to the core.
#include <gtest/gtest.h>

#include <string>

#include "api/frame/frame_lib.h"
#include "query/qparse/qparse_lib.h"
#include "support/query_session.h"

namespace zyn_test {
namespace {

class FtqDescTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    ASSERT_EQ(zynGblEngineStart(gsv, nullptr), 0);
    core.gsv = gsv;
    session.core = &core;
    ASSERT_EQ(zynQParsersInit(&core), 0);
  }
  void TearDown() override {
    // The parser goes into the core's parser array, which frees it with the core's.
    if (parser != nullptr) {
      EXPECT_EQ(zynObjArrayAppend(gsv, nullptr, &core.parser_array, parser), 0);
    }
    zynQParsersFree(&core);
    zynGblEngineStop(gsv);
    QueryTest::TearDown();
  }
  std::string Run(QParserMethods* m, const char* text) {
    QParserParseRequest request{parser, &hooks, ctx, text};
    QParserParseResult* result = nullptr;
    const int status = m->parse(m, &request, &result);
    if (status != 0) return "<fail:" + std::to_string(status) + ">";
    std::string out = Topic(result->topic, TPOP_STEM);
    EXPECT_EQ(m->parse_free(m, result), 0);
    return out;
  }
  ZynCore core{};
  ZynSession session{};
  ZynQParser* parser = nullptr;
};

TEST_F(FtqDescTest, TheFreeTextParser) {
  ASSERT_EQ(FtqDescNew(&session, &parser), 0);
  EXPECT_STREQ(parser->name, "FreeText");
  EXPECT_STREQ(parser->description, "Free-text queries: plain language, weighted by the terms");
  const QParserSettings* s = reinterpret_cast<const QParserSettings*>(parser->settings);
  EXPECT_EQ(s->automatch, 1);
  EXPECT_EQ(s->autocase, 1);
  EXPECT_EQ(s->stop_list, static_cast<uintptr_t>(-2));
  EXPECT_EQ(Run(parser->methods, "the alpha and beta"),
            "Accrue(alpha+Many[70], beta+Many[70], Paragraph+Many(alpha+Many, beta+Many)[70])");
  EXPECT_NE(s->stop_words, 0u) << "the stop words stay with the parser object";
  EXPECT_EQ(Run(parser->methods, "iPhone NOT android"),
            "Product(Word iPhone+Case+Many, Complement(android+Many))");
  // Another instance of the record parses the same way.
  QParserMethods* copy = nullptr;
  ASSERT_EQ(parser->methods->new_instance(parser->methods, &copy, nullptr), 0);
  EXPECT_EQ(copy->configure(copy, "x", "y", parser), 0);
  EXPECT_EQ(Run(copy, "gamma"), "gamma+Many");
  EXPECT_EQ(copy->parse_free(copy, nullptr), -2);
  copy->destroy(copy);
}

}  // namespace
}  // namespace zyn_test
