// Topic references in query parses, expanded against open knowledge bases: which knowledge base a
// reference resolves to, self-reference, reuse of an earlier expansion, a chain deeper than the
// nesting limit, a definition over the length limit, weighted and negated definitions, topics
// of a topic set, and the expansion node's own calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "knowledge/kb_lib.h"
#include "support/kb_api_session.h"

namespace zyn_test {
namespace {

class KbExpand : public KbApiTest {
 protected:
  // The tree of a parse of text over the knowledge bases (none given: the session's), printed.
  std::string Parse(const std::string& text, std::vector<ZynKB*> kbs = {}) {
    TopicId tree = 0;
    const int status = ZynQueryParse(session, ZYN_QPARSER_PLAIN, text.c_str(), 0, nullptr, &tree,
                                     static_cast<uint16_t>(kbs.size()),
                                     kbs.empty() ? nullptr : kbs.data(), nullptr, nullptr, nullptr);
    if (status < 0) return "<fail>";
    if (tree == 0) return "<none>";
    char* printed = TPCbplus_print(gsv, tree, nullptr, 0, 0);
    std::string out = printed != nullptr ? printed : "<unprintable>";
    if (printed != nullptr) HEAP_free_huge(gsv, nullptr, printed);
    TPCbplus_delete(gsv, tree);
    return Plain(out);
  }
  // The printed tree without the word operators and quotes every word carries.
  static std::string Plain(std::string text) {
    for (const std::string& drop : {std::string("<Many><Stem>"), std::string("`")}) {
      for (size_t at = text.find(drop); at != std::string::npos; at = text.find(drop, at))
        text.erase(at, drop.size());
    }
    return text;
  }
};

TEST_F(KbExpand, References) {
  ZynKB* first = nullptr;
  ZynKB* second = nullptr;
  ASSERT_EQ(Open(Skb("first.skb",
                     "pets:cat <Or> dog\n"
                     "self:loop <Or> {self}\n"
                     "inner:{pets} <And> own\n"
                     "onlyfirst:unique\n"
                     "weighted:[.5]heavy\n"
                     "negated:<Not>gone\n"),
                 &first, "first"),
            0);
  ASSERT_EQ(Open(Skb("second.skb",
                     "pets:parrot\n"
                     "lookup:{pets}\n"),
                 &second, "second"),
            0);
  struct Case {
    const char* query;
    const char* printed;
  } cases[] = {
      // The last opened knowledge base that holds the topic.
      {"{pets}", "parrot"},
      {"{first:pets}", "<Or>(cat, dog)"},
      {"{FIRST:pets}", "<Or>(cat, dog)"},
      // Qualified with a knowledge base that does not hold it: not expanded.
      {"{second:onlyfirst} <Or> word", "<Or>((word))"},
      {"{onlyfirst}", "unique"},
      // Inside a topic of a knowledge base, that knowledge base first.
      {"{first:inner}", "<And>(<Or>(cat, dog), own)"},
      {"{second:lookup}", "parrot"},
      // A topic is not expanded inside its own expansion.
      {"{self}", "<Or>((loop))"},
      {"{unknown} <And> word", "<And>((word))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Parse(c.query), c.printed);
  }
}

TEST_F(KbExpand, LimitsLeaveTheReferenceUnexpanded) {
  // A chain of distinct topics deeper than the nesting limit.
  std::string chain;
  for (int i = 0; i < KB_EXPAND_DEPTH_MAX + 5; ++i)
    chain += "c" + std::to_string(i) + ":{c" + std::to_string(i + 1) + "}\n";
  chain += "c" + std::to_string(KB_EXPAND_DEPTH_MAX + 5) + ":bottom\n";
  chain += "short:fits\n";
  ZynKB* kb = nullptr;
  ASSERT_EQ(Open(Skb("chain.skb", chain + "long:" + std::string(KB_DEFINITION_MAX + 1, 'w') +
                                      "\nedge:" + std::string(KB_DEFINITION_MAX, 'e') + "\n"),
                 &kb),
            0);
  recorder.messages.clear();
  EXPECT_EQ(Parse("{c0} <Or> {short}"), "<Or>((fits))");
  EXPECT_EQ(Count(KB_E_EXPAND_DEEP), 1);
  recorder.messages.clear();
  EXPECT_EQ(Parse("{long} <Or> {short}"), "<Or>((fits))");
  EXPECT_EQ(Count(KB_E_DEFINITION_LONG), 1);
  // A definition at the limit is expanded whole.
  const std::string edge = Parse("{edge}");
  EXPECT_NE(edge.find(std::string(200, 'e')), std::string::npos) << edge.substr(0, 60);
}

TEST_F(KbExpand, RepeatedReferencesShareOneResult) {
  ZynKB* kb = nullptr;
  ASSERT_EQ(Open(Skb("twice.skb", "pets:cat <Or> dog\n"), &kb), 0);
  EXPECT_EQ(Parse("{pets} <And> {pets}"), "<And>(<Or>(cat, dog), <Or>(cat, dog))");
  EXPECT_EQ(Parse("{pets} <And> {pets} <And> fish"), "<And>(<Or>(cat, dog), <Or>(cat, dog), fish)");
}

TEST_F(KbExpand, KnowledgeBasesOfTheParse) {
  ZynKB* a = nullptr;
  ZynKB* b = nullptr;
  ASSERT_EQ(Open(Skb("a.skb", "t:from-a\n"), &a, "a"), 0);
  ASSERT_EQ(Open(Skb("b.skb", "t:from-b\n"), &b, "b"), 0);
  EXPECT_EQ(Parse("{t}"), "from-b");
  EXPECT_EQ(Parse("{t}", {a}), "from-a");
  EXPECT_EQ(Parse("{b:t} <Or> word", {a}),
            "<Or>((word))");  // b is not among the parse's knowledge bases
  // The node's own calls: a negative count searches nothing.
  struct Case {
    int count;
    ZynKB* resolved;
  } cases[] = {{-1, nullptr}, {0, b}, {1, a}, {2, b}};
  ZynKB* list[] = {a, b};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    KbExpNode* node = nullptr;
    ASSERT_EQ(KbExpNodeNew(session, &node, c.count, list, 1), 0);
    EXPECT_EQ(KbExpNodeTopKb(node), nullptr);
    char* name = nullptr;
    EXPECT_EQ(KbTopicResolve(gsv, node, "t", &name, nullptr), c.resolved);
    if (name != nullptr) HEAP_free(gsv, nullptr, name);
    EXPECT_EQ(KbExpandPop(gsv, node, nullptr), ZYN_E_FAILED);  // the stack is empty
    char* definition = nullptr;
    EXPECT_EQ(KbExpandText(gsv, node, "t", &definition), c.resolved != nullptr ? 0 : 1);
    if (definition != nullptr) {
      EXPECT_EQ(KbExpNodeTopKb(node), c.resolved);
      EXPECT_EQ(KbExpandPop(gsv, node, definition), 0);
    }
    KbExpNodeFree(gsv, node);
  }
}

TEST_F(KbExpand, TopicsOfATopicSet) {
  ZynKB* kb = TopicSet("set", "pets <Or>\n* \"cat\"\n* \"dog\"\n");
  ASSERT_NE(kb, nullptr);
  const std::string parsed = Parse("{pets}");
  EXPECT_NE(parsed.find("cat"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("dog"), std::string::npos) << parsed;
  // Through the query map's text form the topic is printed as query text.
  char* text = nullptr;
  ASSERT_EQ(KastExpandBuild(gsv, session, 0, nullptr, "{pets} <And> fish", &text), 0);
  ASSERT_NE(text, nullptr);
  const std::string mapped = text;
  HEAP_free(gsv, nullptr, text);
  EXPECT_NE(mapped.find("cat"), std::string::npos) << mapped;
  EXPECT_NE(mapped.find("fish"), std::string::npos) << mapped;
}

// The query map's assist kind: each item's topic references expand over the record's knowledge
// bases (none given: the session's) and the item is printed back as query text.
TEST_F(KbExpand, QueryMapAssistKind) {
  ZynKB* a = nullptr;
  ZynKB* b = nullptr;
  ASSERT_EQ(Open(Skb("a.skb", "pets:cat <Or> dog\n"), &a, "a"), 0);
  ASSERT_EQ(Open(Skb("b.skb", "birds:owl\n"), &b, "b"), 0);
  struct Case {
    const char* text;
    uint16_t weight;
    std::vector<ZynKB*> kbs;
    const char* mapped;
  } cases[] = {
      {"{pets}", ZYN_QITEM_REQUIRED, {}, "<Or>(cat, dog)"},
      {"{a:pets} <And> {birds}", ZYN_QITEM_REQUIRED, {}, "<And>(<Or>(cat, dog), owl)"},
      {"{pets} <Or> fish", ZYN_QITEM_REQUIRED, {b}, "<Or>((fish))"},
      {"{birds}", 40, {b}, "[.40](owl)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZynQueryItem item{c.text, 0, c.weight};
    const ZynQueryItem* items[] = {&item};
    ZynQueryMapArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.kind = ZYN_QMAP_ASSIST;
    r.count = 1;
    r.items = items;
    r.kb_count = static_cast<uint16_t>(c.kbs.size());
    r.kbs = c.kbs.empty() ? nullptr : c.kbs.data();
    ZynQueryMapResult* result = nullptr;
    ASSERT_EQ(ZynQueryMap(session, &r, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Plain(result->text != nullptr ? result->text : "<null>"), c.mapped);
    EXPECT_EQ(ZynQueryMapFree(result), 0);
  }
}

}  // namespace
}  // namespace zyn_test
