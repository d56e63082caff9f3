// The accrue evaluator over a partition of the index build: Or, Accrue and And trees of words
// scored end to end, the plan narrowing the candidates, input sets, widths other than the
// program's, 32-bit programs, and the build's store mode.
#include <gtest/gtest.h>

#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using V = std::vector<int32_t>;

class EvAccEvalTest : public EvalTest {
 protected:
  void SetUp() override {
    EvalTest::SetUp();
    if (HasFatalFailure()) return;
    part = Partition("p",
                     {{"k0", 0, 0, {"alpha", "beta"}},
                      {"k1", 0, 0, {"beta", "beta", "gamma"}},
                      {"k2", 0, 0, {"alpha", "alpha", "alpha"}},
                      {"k3", 0, 0, {"delta"}}},
                     1);
    ASSERT_NE(part, nullptr);
    state = State(part);
    ASSERT_NE(state, nullptr);
  }
  TopicId Node(int32_t op) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t, nullptr, op), 0);
    return t;
  }
  TopicId Tree(int32_t op, std::vector<TopicId> children, bool negate_last = false) {
    TopicId t = Node(op);
    for (size_t i = 0; i < children.size(); ++i) {
      TpcWeight w{};
      w.weight = 127;
      w.negate = negate_last && i + 1 == children.size();
      EXPECT_EQ(TpcTopicLink(gsv, nullptr, t, children[i], -1, &w, 0), 0) << Messages();
    }
    return t;
  }
  PartDbs* part = nullptr;
  RetPart* state = nullptr;
};

TEST_F(EvAccEvalTest, OrAndAccrueOfWords) {
  TopicId alpha = Word("alpha"), beta = Word("beta"), gamma = Word("gamma");
  EXPECT_EQ(Eval(Program(Tree(TPOP_OR, {alpha, beta})), state, 16), (V{10000, 10000, 10000, 0}));
  EXPECT_EQ(Eval(Program(Tree(TPOP_ACCRUE, {alpha, beta})), state, 16), (V{7500, 5000, 5000, 0}));
  EXPECT_EQ(Eval(Program(Tree(TPOP_AND, {alpha, beta})), state, 16), (V{10000, 0, 0, 0}));
  // And(Or(alpha, gamma), beta): two plan groups.
  EvProg* p = Program(Tree(TPOP_AND, {Tree(TPOP_OR, {alpha, gamma}), Tree(TPOP_OR, {beta})}));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<AccProg*>(p->data)->groups, 2);
  EXPECT_EQ(Eval(p, state, 16), (V{10000, 10000, 0, 0}));
  // And(alpha, not beta).
  EXPECT_EQ(Eval(Program(Tree(TPOP_AND, {alpha, beta}, true)), state, 16), (V{0, 0, 10000, 0}));
}

TEST_F(EvAccEvalTest, InputSetsAndOtherWidths) {
  EvProg* p = Program(Tree(TPOP_OR, {Word("alpha"), Word("beta")}));
  EXPECT_EQ(Eval(p, state, 16, {1, 3}), (V{0, 10000, 0, 0}));
  EXPECT_EQ(Eval(p, state, 8), (V{100, 100, 100, 0}));
  EXPECT_EQ(Eval(p, state, 1), (V{1, 1, 1, 0}));
  // The caller's input set is its own: the plan narrows a copy.
  EvProg* q =
      Program(Tree(TPOP_AND, {Tree(TPOP_OR, {Word("alpha")}), Tree(TPOP_OR, {Word("beta")})}));
  std::vector<uint8_t> in(1, 0x0F), out(8, 0);
  EvRequest r{};
  r.state = state;
  r.input = in.data();
  r.output = out.data();
  r.width = 16;
  ASSERT_EQ(EvPartEval(gsv, q, &r), 0);
  EXPECT_EQ(in[0], 0x0F);
  EXPECT_EQ(r.input, in.data());
  EXPECT_EQ(r.restricted, 1);
  EXPECT_EQ(Values(out.data(), 4, 16), (V{10000, 0, 0, 0}));
}

TEST_F(EvAccEvalTest, ThirtyTwoBitPrograms) {
  uintptr_t ctx[4] = {0, 0, 0, EV_CONTEXT_WITH_WIDTH(0, 32)};
  EvProg* p = nullptr;
  // An Or scores in A, where a count saturates at 1.0; Mult (by 1.0) keeps the count in F.
  TopicId counts = Word("alpha", TPOP_WORD | TPOP_MOD_FREQ);
  TopicId root = Tree(TPOP_OR, {counts});
  ASSERT_EQ(EvProgNew(gsv, &p, root, reinterpret_cast<uintptr_t>(ctx)), 0) << Messages();
  EXPECT_EQ(Eval(p, state, 32), (V{10000, 0, 10000, 0}));
  EvProgFree(gsv, p);
  TopicId mult = Tree(TPOP_MULT, {counts});
  ASSERT_EQ(TpcTopicOpSet(gsv, mult, 3, TPOP_MULT, 10000, 0), 0);
  ASSERT_EQ(EvProgNew(gsv, &p, mult, reinterpret_cast<uintptr_t>(ctx)), 0) << Messages();
  EXPECT_EQ(Eval(p, state, 32), (V{10000, 0, 30000, 0}));
  EvProgFree(gsv, p);
}

TEST_F(EvAccEvalTest, StoreModeEvaluatesEveryDocumentAndStores) {
  TopicId root = Tree(TPOP_OR, {Word("beta")});
  EvProg* p = Program(root);
  ASSERT_NE(p, nullptr);
  p->iid = 3;
  p->stamp = 5;
  std::vector<uint8_t> in(1, 0x01), out(8, 0);
  EvRequest r{};
  r.state = state;
  r.input = in.data();  // ignored: the build evaluates every document
  r.output = out.data();
  r.width = 16;
  r.store = -1;
  ASSERT_EQ(EvPartEval(gsv, p, &r), 0) << Messages();
  EXPECT_EQ(Values(out.data(), 4, 16), (V{10000, 10000, 0, 0}));
  EXPECT_EQ(r.restricted, 0);
  int32_t flag = 0;
  ASSERT_EQ(KDBN_read_integer(gsv, part->view.topics[0], "FLAG", 3, &flag), 0);
  EXPECT_EQ(flag, 0x8000);
  // The stored evaluation reads back as the node's result.
  std::vector<uint8_t> again(8, 0xEE);
  EvRequest s{};
  s.state = state;
  s.output = again.data();
  s.width = 16;
  ASSERT_EQ(EvStoredRead(gsv, p, &s), 0);
  EXPECT_EQ(Values(again.data(), 4, 16), (V{10000, 10000, 0, 0}));
}

TEST_F(EvAccEvalTest, AnEmptyTreeClearsTheOutput) {
  EvProg* p = Program(Node(TPOP_OR));
  std::vector<uint8_t> out(8, 0xEE);
  EvRequest r{};
  r.state = state;
  r.output = out.data();
  r.width = 16;
  ASSERT_EQ(EvPartEval(gsv, p, &r), 0);
  EXPECT_EQ(Values(out.data(), 4, 16), (V{0, 0, 0, 0}));
}

}  // namespace
