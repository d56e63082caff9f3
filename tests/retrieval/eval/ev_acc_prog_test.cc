// The accrue compiler: golden code of small trees (weights, shared terms and nodes, negation,
// LogSum's constant), plan groups, empty programs, polarity, and the limits on terms, size and
// depth.
#include <gtest/gtest.h>

#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using W = std::vector<uint16_t>;

class EvAccProgTest : public EvalTest {
 protected:
  TopicId Node(int32_t op, int32_t argument = 0) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t, nullptr, op & TPOP_OP_MASK), 0);
    if (op & TPOP_MOD_MASK || argument != 0) {
      EXPECT_EQ(TpcTopicOpSet(gsv, t, 3, op, argument, 0), 0);
    }
    return t;
  }
  void Under(TopicId parent, TopicId child, bool negate = false, int weight = 127) {
    TpcWeight w{};
    w.negate = negate ? 1 : 0;
    w.weight = static_cast<uint8_t>(weight);
    ASSERT_EQ(TpcTopicLink(gsv, nullptr, parent, child, -1, &w, 0), 0) << Messages();
  }
  AccProg* Acc(EvProg* p) { return p != nullptr ? static_cast<AccProg*>(p->data) : nullptr; }
  W Code(EvProg* p) {
    AccProg* a = Acc(p);
    if (a == nullptr || a->code == nullptr) return {};
    return W(a->code, a->code + a->length);
  }
  int Fails(TopicId root) {
    EvProg* p = nullptr;
    int rc = EvProgNew(gsv, &p, root, 0);
    EXPECT_EQ(p, nullptr);
    return rc;
  }
};

TEST_F(EvAccProgTest, OrAccrueAndSharedTerms) {
  TopicId a = Word("a"), b = Word("b");
  TopicId o = Node(TPOP_OR);
  Under(o, a);
  Under(o, b);
  EvProg* p = Program(o);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Code(p), (W{30, 0, 32768, 30, 1, 32768, 8, 2, 32768, 1}));
  EXPECT_EQ(p->kind, 1u);
  EXPECT_EQ(Acc(p)->nbits, 2);
  ASSERT_NE(Acc(p)->bit_terms[0], nullptr);
  EXPECT_EQ(Acc(p)->bit_terms[0]->node, a);

  TopicId acc = Node(TPOP_ACCRUE);
  Under(acc, a);
  Under(acc, b);
  EXPECT_EQ(Code(Program(acc)), (W{30, 0, 16384, 30, 1, 16384, 12, 2, 32768, 1}));

  // One word linked twice: one term.
  TopicId twice = Node(TPOP_OR);
  Under(twice, a);
  Under(twice, a);
  EvProg* t = Program(twice);
  EXPECT_EQ(Code(t), (W{30, 0, 32768, 30, 0, 32768, 8, 2, 32768, 1}));
  EXPECT_EQ(Acc(t)->nbits, 1);
  // Weighted links and a 32-bit program (loads into F, write 2).
  TopicId weighted = Node(TPOP_OR);
  Under(weighted, a, false, 50);
  Under(weighted, Word("c", TPOP_WORD | TPOP_MOD_FREQ));
  uintptr_t ctx[4] = {0, 0, 0, EV_CONTEXT_WITH_WIDTH(0, 32)};
  EvProg* wide = nullptr;
  ASSERT_EQ(EvProgNew(gsv, &wide, weighted, reinterpret_cast<uintptr_t>(ctx)), 0);
  EXPECT_EQ(Code(wide), (W{30, 0, 16384, 32, 0, 32768, 8, 2, 32768, 40, 2}));
  EXPECT_EQ(Acc(wide)->n32, 1);
  EvProgFree(gsv, wide);
}

TEST_F(EvAccProgTest, SharedCompositeNegationAndLogSum) {
  TopicId a = Word("a"), b = Word("b");
  TopicId both = Node(TPOP_AND);
  Under(both, a);
  Under(both, b);
  TopicId o = Node(TPOP_OR);
  Under(o, both);
  Under(o, both);
  EvProg* p = Program(o);
  EXPECT_EQ(Code(p), (W{30, 0, 32768, 30, 1, 32768, 6, 2, 32768, 36, 0, 32768, 37, 0, 32768, 8, 2,
                        32768, 1}));
  EXPECT_EQ(Acc(p)->slots16, 1);

  TopicId neg = Node(TPOP_AND);
  Under(neg, a);
  Under(neg, b, true);
  EvProg* n = Program(neg);
  EXPECT_EQ(Code(n), (W{30, 0, 32768, 30, 1, 10000, 3, 32768, 6, 2, 32768, 1}));
  EXPECT_EQ(n->kind, 1u);  // And(a, not b) scores only where a matches

  TopicId ls = Node(TPOP_LOGSUM, 12345);
  Under(ls, a);
  Under(ls, b);
  EXPECT_EQ(Code(Program(ls)), (W{33, 0, 32768, 33, 1, 32768, 25, 2, 32768, 1, 2345, 41, 1}));
}

TEST_F(EvAccProgTest, PlanGroupsAndEmptyPrograms) {
  TopicId a = Word("a"), b = Word("b"), c = Word("c"), d = Word("d");
  TopicId o1 = Node(TPOP_OR), o2 = Node(TPOP_ACCRUE), sum = Node(TPOP_SUM);
  Under(o1, a);
  Under(o1, b);
  Under(o2, c);
  Under(o2, d);
  Under(sum, c);
  Under(sum, d);
  TopicId both = Node(TPOP_AND);
  Under(both, o1);
  Under(both, o2);
  Under(both, Word("e"), true);  // a negated branch makes no group
  AccProg* p = Acc(Program(both));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->groups, 2);
  ASSERT_EQ(p->plan_count, 4);
  EXPECT_EQ(p->plan[0], 0x8000u | 0u);  // group 0, bit term 0 (a)
  EXPECT_EQ(p->plan[1], 0x8000u | 1u);
  EXPECT_EQ(p->plan[2], 1u << 16 | 0x8000u | 2u);
  EXPECT_EQ(p->plan[3], 1u << 16 | 0x8000u | 3u);

  TopicId mixed = Node(TPOP_AND);
  Under(mixed, o1);
  Under(mixed, sum);
  p = Acc(Program(mixed));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->groups, 1);
  EXPECT_EQ(p->plan_count, 2);

  // A root that is not an And has no plan; an Or without children no code.
  EXPECT_EQ(Acc(Program(o1))->groups, 0);
  EvProg* empty = Program(Node(TPOP_OR));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Acc(empty)->code, nullptr);
  EXPECT_EQ(Acc(empty)->length, 0u);
}

TEST_F(EvAccProgTest, Polarity) {
  TopicId a = Word("a"), b = Word("b");
  TopicId o = Node(TPOP_OR);
  Under(o, a);
  Under(o, b);
  TopicId comp = Node(TPOP_COMPLEMENT);
  Under(comp, a);
  TopicId nots = Node(TPOP_OR);
  Under(nots, a, true);
  TopicId empty_and = Node(TPOP_AND);
  TopicId prod = Node(TPOP_PRODUCT);
  Under(prod, o);
  Under(prod, comp);
  EXPECT_EQ(EvAccPolarity(gsv, a, 0), 0);
  EXPECT_EQ(EvAccPolarity(gsv, a, 1), 1);
  EXPECT_EQ(EvAccPolarity(gsv, o, 0), 0);
  EXPECT_NE(EvAccPolarity(gsv, comp, 0), 0);
  EXPECT_NE(EvAccPolarity(gsv, nots, 0), 0);
  EXPECT_EQ(EvAccPolarity(gsv, empty_and, 0), 1);
  EXPECT_EQ(EvAccPolarity(gsv, prod, 0), 0);  // a product is 0 where the Or is
  EXPECT_EQ(Program(comp)->kind, 2u);
  EXPECT_EQ(Program(o)->kind, 1u);
}

TEST_F(EvAccProgTest, LimitsOnTermsSizeAndDepth) {
  // 4097 bit terms: a term index takes 12 bits.
  TopicId many = Node(TPOP_OR);
  for (int i = 0; i < 4097; ++i) Under(many, Word(("w" + std::to_string(i)).c_str()));
  recorder.Clear();
  EXPECT_EQ(Fails(many), -2);
  EXPECT_TRUE(recorder.Has(EV_E_PROGRAM_SIZE));
  // 3000 bit terms and 3000 16-bit terms: 18000 words of code.
  TopicId big = Node(TPOP_OR);
  for (int i = 0; i < 3000; ++i) {
    Under(big, Word(("x" + std::to_string(i)).c_str()));
    Under(big, Word(("y" + std::to_string(i)).c_str(), TPOP_WORD | TPOP_MOD_MANY));
  }
  recorder.Clear();
  EXPECT_EQ(Fails(big), -2);
  EXPECT_TRUE(recorder.Has(EV_E_PROGRAM_SIZE));
  // 1100 operands of one Or need a stack of 1100 values.
  TopicId wide = Node(TPOP_OR);
  for (int i = 0; i < 1100; ++i) Under(wide, Word(("z" + std::to_string(i)).c_str()));
  recorder.Clear();
  EXPECT_EQ(Fails(wide), -2);
  EXPECT_TRUE(recorder.Has(EV_E_PROGRAM_DEPTH));
  // A chain of 1100 nested Ors is refused before the walk goes that deep.
  TopicId top = Node(TPOP_OR), at = top;
  bool linked = true;
  for (int i = 0; i < 1100 && linked; ++i) {
    TopicId next = Node(i % 2 ? TPOP_OR : TPOP_AND);
    linked = TpcTopicLink(gsv, nullptr, at, next, -1, nullptr, 0) == 0;
    at = next;
  }
  if (linked) {
    Under(at, Word("leaf"));
    recorder.Clear();
    EXPECT_EQ(Fails(top), -2);
    EXPECT_TRUE(recorder.Has(EV_E_PROGRAM_DEPTH));
    EXPECT_EQ(EvAccPolarity(gsv, top, 0), 2);
  }
}

TEST_F(EvAccProgTest, TermsOfTypesWithoutAnEvaluatorFailTheProgram) {
  // "_Sql" has no evaluation type, so no evaluator.
  TopicId ph = 0;
  ASSERT_EQ(TpcTopicCreate(gsv, set, &ph, "ph", TPOP_SQL), 0);
  TopicId o = Node(TPOP_OR);
  Under(o, ph);
  Under(o, Word("c"));
  recorder.Clear();
  EXPECT_EQ(Fails(o), -2);
  EXPECT_TRUE(recorder.Has(EV_E_NO_EVALUATOR));
}

}  // namespace
