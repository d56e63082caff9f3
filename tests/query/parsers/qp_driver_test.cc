// The query-parser registry, driver parsers over the test driver library, and the Prefix
// parser. The session and core records are made by hand (only their state word is read), so the
// parsers made here belong to the core, whose built-in parsers are made first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/frame/frame_lib.h"
#include "query/qparse/qparse_lib.h"
#include "support/query_session.h"

namespace zyn_test {
namespace {

class QParserTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    core.gsv = gsv;
    session.core = &core;
    session.user_data = 0x5eed;
    ASSERT_EQ(zynQParsersInit(&core), 0);
  }
  void TearDown() override {
    for (ZynQParser* p : parsers_) Free(p);
    parsers_.clear();
    zynQParsersFree(&core);
    QueryTest::TearDown();
  }
  // A parser the tests made goes into the core's parser array, which frees it with the core's.
  void Free(ZynQParser* p) { EXPECT_EQ(zynObjArrayAppend(gsv, nullptr, &core.parser_array, p), 0); }
  ZynQParser* Keep(ZynQParser* p) {
    if (p != nullptr) parsers_.push_back(p);
    return p;
  }

  std::string Registry(const std::string& body) {
    const std::string folder = Dir("locale");
    File("locale/zyn20.qp", "$control: 1\nqparsers:\n{\n" + body + "}\n$$\n");
    return folder;
  }
  QParserRegList* Read(const std::string& folder, int expect = 0) {
    QParserRegList* list = nullptr;
    EXPECT_EQ(QParserRegRead(gsv, nullptr, &list, folder.c_str()), expect);
    return list;
  }

  // A driver parser of spec with configuration config.
  ZynQParser* Driver(const char* spec, const char* config = nullptr) {
    char name[] = "test";
    char description[] = "a test parser";
    QParserRegEntry entry{nullptr, name, description, const_cast<char*>(spec),
                          const_cast<char*>(config)};
    ZynQParser* p = nullptr;
    EXPECT_EQ(QParserDrvDescNew(&session, &p, &entry, nullptr), 0);
    return Keep(p);
  }
  // A parse through the parser's method record: the result's text, or its topic's tree, or
  // "<fail:status>".
  std::string Run(ZynQParser* p, const char* text, QParserParseResult** kept = nullptr) {
    QParserParseRequest request{p, &hooks, ctx, text};
    QParserParseResult* result = nullptr;
    const int status = p->methods->parse(p->methods, &request, &result);
    if (status != 0) return "<fail:" + std::to_string(status) + ">";
    std::string out = result->text != nullptr ? std::string("text:") + result->text : "";
    if (result->topic != 0) out += (out.empty() ? "" : " ") + Topic(result->topic);
    if (kept != nullptr)
      *kept = result;
    else
      EXPECT_EQ(p->methods->parse_free(p->methods, result), 0);
    return out;
  }

  ZynCore core{};
  ZynSession session{};
  std::vector<ZynQParser*> parsers_;
};

TEST_F(QParserTest, RegistryEntriesAndTheFreeTextDefault) {
  const std::string folder = Registry(
      "  qparser: alpha\n  {\n    description: \"first one\"\n    dda: zyntestqp\n"
      "    config: \"a=1 b=2\"\n  }\n"
      "  qparser: foo\n  {\n    dda: zyntestqp\n  }\n"
      "  qparser: nodriver\n  {\n    description: lost\n  }\n"
      "  qparser: FOO\n  {\n    dda: nonew\n  }\n"
      "  freetext: Foo\n");
  recorder.Clear();
  QParserRegList* list = Read(folder);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(recorder.Has(QP_E_NO_DDA));
  std::vector<std::string> names;
  for (QParserRegEntry* e = list->first; e != nullptr; e = e->next) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "foo", "FOO"}));
  EXPECT_STREQ(list->first->description, "first one");
  EXPECT_STREQ(list->first->config, "a=1 b=2");
  EXPECT_EQ(list->first->next->description, nullptr);
  // The last entry whose name matches ignoring case is the default.
  ASSERT_NE(list->freetext, nullptr);
  EXPECT_STREQ(list->freetext->name, "FOO");
  EXPECT_STREQ(list->freetext->driver, "nonew");
  EXPECT_EQ(QParserRegFree(gsv, list), 0);
}

TEST_F(QParserTest, RegistryWithoutFileOrWithAnUnknownDefault) {
  QParserRegList* list = Read(dir / "nowhere");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first, nullptr);
  QParserRegFree(gsv, list);
  list = Read(Registry("  qparser: one\n  {\n    dda: zyntestqp\n  }\n  freetext: two\n"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->freetext, nullptr);
  EXPECT_TRUE(recorder.Has(QP_E_NO_FREETEXT));
  QParserRegFree(gsv, list);
  // A file that is no registry fails.
  File("bad/zyn20.qp", "$control: 1\nqparsers:\n{\n  qparser: x\n  {\n    nokey: 1\n  }\n}\n$$\n");
  EXPECT_EQ(Read(dir / "bad", -2), nullptr);
  File("worse/zyn20.qp", "not configuration text");
  EXPECT_EQ(Read(dir / "worse", -2), nullptr);
}

TEST_F(QParserTest, DriverTextAndTopicResults) {
  ZynQParser* p = Driver("zyntestqp", "a=1 b=two");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "test");
  EXPECT_STREQ(p->description, "a test parser");
  EXPECT_EQ(Run(p, "rewrite:x <And> y"), "text:x <And> y");
  EXPECT_EQ(Run(p, "topic:word"), "word");
  // Both: the text only.
  EXPECT_EQ(Run(p, "both:word"), "text:word");
  EXPECT_EQ(Run(p, "fail"), "<fail:-7>");
  auto* d = reinterpret_cast<QParserDrvMethods*>(p->methods);
  EXPECT_EQ(d->state, 1);
  EXPECT_NE(d->handle, 0u);
  // A new instance of the record parses through a connection of its own.
  QParserMethods* copy = nullptr;
  ASSERT_EQ(p->methods->new_instance(p->methods, &copy, nullptr), 0);
  QParserParseRequest request{p, nullptr, ctx, "rewrite:again"};
  QParserParseResult* result = nullptr;
  ASSERT_EQ(copy->parse(copy, &request, &result), 0);
  EXPECT_STREQ(result->text, "again");
  EXPECT_EQ(copy->parse_free(copy, result), 0);
  EXPECT_EQ(copy->parse_free(copy, nullptr), -2);
  copy->destroy(copy);
}

TEST_F(QParserTest, ConfigurationPairs) {
  ZynQParser* p = Driver("zyntestqp", "a=1 noequals =x y= b=two \"q=r s\" c=3");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Run(p, "pairs"), "text:a=1;b=two;q=r;c=3;charset=850");
  // Configure joins the registry text and the extra text, and reconnects a connected driver.
  ASSERT_EQ(p->methods->configure(p->methods, "renamed", "extra=9", p), 0);
  auto* d = reinterpret_cast<QParserDrvMethods*>(p->methods);
  EXPECT_STREQ(d->name, "renamed");
  EXPECT_STREQ(d->config, "a=1 noequals =x y= b=two \"q=r s\" c=3 extra=9");
  EXPECT_EQ(Run(p, "pairs"), "text:a=1;b=two;q=r;c=3;extra=9;charset=850");
  ZynQParser* bare = Driver("zyntestqp");
  ASSERT_EQ(bare->methods->configure(bare->methods, nullptr, nullptr, bare), 0);
  EXPECT_EQ(reinterpret_cast<QParserDrvMethods*>(bare->methods)->config, nullptr);
  ASSERT_EQ(bare->methods->configure(bare->methods, nullptr, "only=1", bare), 0);
  EXPECT_EQ(Run(bare, "pairs"), "text:only=1;charset=850");
}

TEST_F(QParserTest, DriversWithoutEntries) {
  // Without "QParserNew" the driver has no handle.
  ZynQParser* none = Driver("DLL:zyntestqp:nonew");
  EXPECT_EQ(Run(none, "handle"), "text:handle:0");
  // Without "QParserParseFree" it cannot be used; the failure stays.
  ZynQParser* missing = Driver("DLL:zyntestqp:noparse");
  recorder.Clear();
  EXPECT_EQ(Run(missing, "rewrite:x"), "<fail:-2>");
  EXPECT_TRUE(recorder.Has(QP_E_DRIVER_ENTRY));
  EXPECT_TRUE(recorder.Has(QP_E_DRIVER));
  recorder.Clear();
  EXPECT_EQ(Run(missing, "rewrite:x"), "<fail:-2>");
  EXPECT_FALSE(recorder.Has(QP_E_DRIVER_ENTRY));
  EXPECT_TRUE(recorder.Has(QP_E_DRIVER));
  // A driver that is not there, and one whose "QParserNew" fails.
  for (const char* spec : {"nosuchqp", "../zyntestqp", "/tmp/zyntestqp"}) {
    recorder.Clear();
    EXPECT_EQ(Run(Driver(spec), "rewrite:x"), "<fail:-2>") << spec;
    EXPECT_TRUE(recorder.Has(QP_E_DRIVER)) << spec;
  }
  ZynQParser* refusing = Driver("zyntestqp", "fail=1");
  EXPECT_EQ(Run(refusing, "rewrite:x"), "<fail:-5>");
  EXPECT_EQ(reinterpret_cast<QParserDrvMethods*>(refusing->methods)->state, -1);
  EXPECT_EQ(Run(refusing, "rewrite:x"), "<fail:-2>");
  // Freeing a result of a record that is not connected fails.
  QParserParseResult dummy{};
  EXPECT_EQ(refusing->methods->parse_free(refusing->methods, &dummy), -2);
}

TEST_F(QParserTest, PrefixParser) {
  ZynQParser* p = nullptr;
  ASSERT_EQ(QexpPrefixDescNew(&session, &p), 0);
  Keep(p);
  EXPECT_STREQ(p->name, "Prefix");
  EXPECT_STREQ(p->description, "Explicit prefix query language");
  EXPECT_EQ(Run(p, "Or(\"a\", 'b')"), "Or(a, Stem b)");
  // A weighted or negated root comes back as the only child of an And topic.
  EXPECT_EQ(Run(p, "40 \"a\""), "And(a[40])");
  EXPECT_EQ(Run(p, "!\"a\""), "And(~a)");
  EXPECT_EQ(Run(p, "Or("), "<fail:-30642>");
  QParserMethods* copy = nullptr;
  ASSERT_EQ(p->methods->new_instance(p->methods, &copy, nullptr), 0);
  EXPECT_EQ(copy->configure(copy, "x", "y", p), 0);
  QParserParseRequest request{p, nullptr, ctx, "\"w\""};
  QParserParseResult* result = nullptr;
  ASSERT_EQ(copy->parse(copy, &request, &result), 0);
  EXPECT_EQ(Topic(result->topic), "w");
  EXPECT_EQ(copy->parse_free(copy, result), 0);
  EXPECT_EQ(copy->parse_free(copy, nullptr), -2);
  copy->destroy(copy);
}

}  // namespace
}  // namespace zyn_test
