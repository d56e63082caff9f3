// Query trees into the network and back: a tree compiles to a network, its native export parses
// to the same network, and the two queries share every node.
#include <string.h>

#include <string>
#include <vector>

#include <zyn/tpc.h>
#include <zyn/tpop.h>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

class ExportTest : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(TdrvTdbOpen(gsv, &base_, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0), 0);
    ASSERT_EQ(
        TdrvEditNew(gsv, &edit_, base_, TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL64 | TPC_ACCESS_CREATE),
        0);
  }
  void TearDown() override {
    if (edit_ != nullptr) TdrvEditFree(gsv, edit_);
    if (base_ != nullptr) TdrvTdbClose(gsv, base_);
    ProfileTest::TearDown();
  }

  TopicId Topic(int32_t op, const char* value = nullptr, int32_t argument = 0) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, edit_, &t, nullptr, op), 0);
    if (argument != 0) {
      EXPECT_EQ(TpcTopicOpSet(gsv, t, 2, op, argument, 0), 0);
    }
    if (value != nullptr) {
      EXPECT_EQ(TpcTopicValueSet(gsv, t, value), 0);
    }
    return t;
  }
  TopicId Tree(int32_t op, std::vector<TopicId> children, int32_t argument = 0,
               std::vector<int> weights = {}, std::vector<int> negated = {}) {
    TopicId t = Topic(op, nullptr, argument);
    for (size_t i = 0; i < children.size(); ++i) {
      TpcWeight w{};
      w.weight = static_cast<uint8_t>(i < weights.size() ? weights[i] : 127);
      w.negate = i < negated.size() ? negated[i] : 0;
      TopicId link = 0;
      EXPECT_EQ(TpcTopicLink(gsv, &link, t, children[i], -1, &w, 0), 0);
    }
    return t;
  }

  // Compiles a tree into a query; its export parsed again must give the same network.
  void RoundTrip(TopicId tree, const std::string& want) {
    PrfQry* q = static_cast<PrfQry*>(PrfPoolAlloc(set->pools[kPoolQry]));
    ASSERT_NE(q, nullptr);
    q->node.kind = PRF_KIND_QUERY;
    PrfLink* root = PrfLinkNew(set);
    ASSERT_NE(root, nullptr);
    root->weight = PRF_WEIGHT_ONE;
    root->flags |= PRF_LINK_ROOT;
    PrfNodeSetChildren(&q->node, root);
    ASSERT_EQ(PrfTopicCompile(set, root, tree), 0);
    const std::string compiled = Net(q);
    if (!want.empty()) {
      EXPECT_EQ(compiled, want);
    }
    char text[4096];
    ASSERT_EQ(PrfPrsExport(set, text, sizeof text, tree), 0) << compiled;
    PrfQry* again = Add(text);
    EXPECT_EQ(Net(again), compiled) << text;
    // The same network: the second query reaches the first one's top node.
    EXPECT_EQ(Top(again), Top(q)) << text;
    if (again != nullptr) Remove(again);
    PrfLinkFree(set, root);
    PrfPoolRelease(set->pools[kPoolQry], q);
    EXPECT_EQ(NetworkEntries(), 0u) << text;
  }

  TopicSetDriver* base_ = nullptr;
  TopicSetDriver* edit_ = nullptr;
};

TEST_F(ExportTest, TreesAndTheirNativeTextMakeOneNetwork) {
  RoundTrip(Topic(TPOP_WORD, "alpha"), "\"ALPHA\"");
  RoundTrip(Topic(TPOP_STEM, "running"), "");
  RoundTrip(Topic(TPOP_WILDCARD, "wi*"), "%WI*%");
  RoundTrip(Tree(TPOP_AND, {Topic(TPOP_WORD, "a"), Topic(TPOP_WORD, "b")}), "And(\"A\",\"B\")");
  RoundTrip(Tree(TPOP_OR, {Topic(TPOP_WORD, "a"), Topic(TPOP_WORD, "b")}, 0, {}, {0, 1}),
            "Or~(\"A\",!\"B\")");
  RoundTrip(Tree(TPOP_ACCRUE, {Topic(TPOP_WORD, "a"), Topic(TPOP_WORD, "b")}, 0, {50, 100}), "");
  RoundTrip(Tree(TPOP_NEAR, {Topic(TPOP_WORD, "a"), Topic(TPOP_WORD, "b")}, 5),
            "Near/5(\"A\",\"B\")");
  RoundTrip(Tree(TPOP_PHRASE, {Topic(TPOP_WORD, "a"),
                               Tree(TPOP_ANY, {Topic(TPOP_WORD, "b"), Topic(TPOP_WORD, "c")})}),
            "Phrase/2(\"A\",Any(\"B\",\"C\"))");
  RoundTrip(Tree(TPOP_AND, {Tree(TPOP_OR, {Topic(TPOP_WORD, "x"), Topic(TPOP_STEM, "y")}),
                            Tree(TPOP_SENTENCE, {Topic(TPOP_WORD, "p"), Topic(TPOP_WORD, "q")})}),
            "");
}

TEST_F(ExportTest, ExpansionsThatFailAreStemsAndBadTreesAreRefused) {
  // Without a thesaurus the word's expansion is the word itself as a Stem: it compiles, and
  // exports, as that Stem.
  const TopicId thesaurus = Topic(TPOP_THESAURUS, "run");
  char text[256];
  ASSERT_EQ(PrfPrsExport(set, text, sizeof text, thesaurus), 0);
  EXPECT_EQ(std::string(text), "'run'");
  // Compiled, it is the same plain Stem, and its exported text parses to the same leaf.
  PrfQry* q = static_cast<PrfQry*>(PrfPoolAlloc(set->pools[kPoolQry]));
  ASSERT_NE(q, nullptr);
  q->node.kind = PRF_KIND_QUERY;
  PrfLink* root = PrfLinkNew(set);
  ASSERT_NE(root, nullptr);
  root->weight = PRF_WEIGHT_ONE;
  PrfNodeSetChildren(&q->node, root);
  ASSERT_EQ(PrfTopicCompile(set, root, thesaurus), 0);
  EXPECT_EQ(Net(q), "'RUN'");
  PrfQry* again = Add(text);
  EXPECT_EQ(Net(again), "'RUN'");
  EXPECT_EQ(Top(again), Top(q));
  Remove(again);
  PrfLinkFree(set, root);
  PrfPoolRelease(set->pools[kPoolQry], q);
  EXPECT_EQ(NetworkEntries(), 0u);
  recorder.messages.clear();

  const TopicId tree = Tree(TPOP_AND, {Topic(TPOP_WORD, "alpha"), Topic(TPOP_WORD, "beta")});
  ASSERT_EQ(PrfPrsExport(set, text, sizeof text, tree), 0);
  const int n = static_cast<int>(strlen(text));
  // Too small a buffer: -2, whatever part was written stays terminated.
  EXPECT_EQ(PrfPrsExport(set, text, n + 4, tree), -2);
  EXPECT_LT(strlen(text), static_cast<size_t>(n + 4));
  EXPECT_EQ(PrfPrsExport(set, text, n + 6, tree), 0);
  // A combination without children has no native form.
  EXPECT_EQ(PrfPrsExport(set, text, sizeof text, Topic(TPOP_OR)), PRF_E_EMPTY);
  // A null tree is an empty text.
  EXPECT_EQ(PrfPrsExport(set, text, sizeof text, 0), 0);
  EXPECT_EQ(text[0], '\0');
  recorder.messages.clear();
}

}  // namespace
}  // namespace zyn_test
