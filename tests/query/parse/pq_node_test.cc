// Parse nodes made through the exported node operations, as a caller outside the grammars
// makes them: flattening, lists, weights, bracket arguments, splitting and phrase texts.
#include <gtest/gtest.h>

#include <string>

#include "support/query_session.h"

namespace zyn_test {
namespace {

// Each test builds nodes by hand over one fixed text and checks them as printed trees, fields or
// messages. SetUp gives the state that text first, because leaves hold only an offset and a length
// into it. L and Ref make such references, and the node operations then join, wrap, mark or split
// the leaves. Several operations change a node in place, so the order of calls on one node
// matters.
class NodeTest : public QueryTest {
 protected:
  // The base fixture is set up first, since State and gsv come from it. A failed ASSERT here keeps
  // the test body from running with a null state.
  void SetUp() override {
    QueryTest::SetUp();
    s = State();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(PqParseSetup(gsv, s, nullptr, nullptr, text), 0);
  }
  // A leaf over the i-th word of the text "a b c d e".
  PqNode* L(int i) { return PqLeafNew(gsv, s, TPOP_LEAF, PQ_REF_MAKE(2 * i, 1, 0), 0); }
  // The word must occur in the text, as a null from strstr would give a meaningless offset. The
  // first occurrence counts: Ref("3") finds the lone 3 at offset 15, not the digit within the long
  // number.
  PqWordRef Ref(const char* word) {
    return PQ_REF_MAKE(strstr(text, word) - text, strlen(word), 0);
  }

  // The five single letters stand at offsets 0, 2, 4, 6 and 8, which L relies on when it doubles
  // its index. Text changed or added before them breaks every leaf.
  static constexpr const char* text = "a b c d e 50 x 3 60 12345678901234567890 two words";
  PqParser* s = nullptr;
};

TEST_F(NodeTest, Flattening) {
  // Joining c to an open node of the same operator adds it to that node and returns the same
  // pointer, so ab has three operands from then on.
  PqNode* ab = PqNodeBinary(gsv, s, TPOP_OR, L(0), L(1));
  PqNode* abc = PqNodeBinary(gsv, s, TPOP_OR, ab, L(2));
  EXPECT_EQ(abc, ab);
  EXPECT_EQ(Node(s, abc), "Or!(a, b, c)");
  // A closed node absorbs nothing.
  PqNode* closed = PqNodeBinary(gsv, s, TPOP_OR, PqNodeClose(gsv, s, abc), L(3));
  EXPECT_EQ(Node(s, closed), "Or!(Or(a, b, c), d)");
  // Another operator, or another argument, makes a new node.
  EXPECT_EQ(
      Node(s, PqNodeBinary(gsv, s, TPOP_AND, PqNodeBinary(gsv, s, TPOP_OR, L(0), L(1)), L(2))),
      "And!(Or!(a, b), c)");
  EXPECT_EQ(Node(s, PqNodeBinaryArg(gsv, s, TPOP_NEAR, 3,
                                    PqNodeBinaryArg(gsv, s, TPOP_NEAR, 2, L(0), L(1)), L(2))),
            "Near/3!(Near/2!(a, b), c)");
  // Left onto an absorbing right: appended after its operands (the Part's order).
  PqNode* right = PqNodeBinary(gsv, s, TPOP_AND, L(1), L(2));
  EXPECT_EQ(Node(s, PqNodeBinary(gsv, s, TPOP_AND, L(0), right)), "And!(b, c, a)");
  // A comma list takes the operator that joins it, both ways.
  PqNode* list = PqNodeBinary(gsv, s, TPOP_COMB, L(0), L(1));
  EXPECT_EQ(Node(s, PqNodeBinary(gsv, s, TPOP_AND, list, L(2))), "And!(a, b, c)");
  PqNode* l1 = PqNodeBinary(gsv, s, TPOP_COMB, L(0), L(1));
  PqNode* l2 = PqNodeBinary(gsv, s, TPOP_OR, L(2), L(3));
  // Here the comma list is on the left and its operands stay in front, unlike the single leaf
  // above that went behind b and c.
  EXPECT_EQ(Node(s, PqNodeBinary(gsv, s, TPOP_OR, l1, l2)), "Or!(a, b, c, d)");
}

TEST_F(NodeTest, UnaryWrapAndModifiers) {
  PqNode* list = PqNodeClose(gsv, s, PqNodeBinary(gsv, s, TPOP_COMB, L(0), L(1)));
  // A comma list has no operator of its own and becomes the And itself, even when closed. The Or
  // group below has one, so it is kept whole as the single operand of a new And.
  EXPECT_EQ(Node(s, PqNodeUnary(gsv, s, list, TPOP_AND, 0)), "And(a, b)");
  PqNode* group = PqNodeClose(gsv, s, PqNodeBinary(gsv, s, TPOP_OR, L(0), L(1)));
  EXPECT_EQ(Node(s, PqNodeUnary(gsv, s, group, TPOP_AND, 0)), "And!(Or(a, b))");
  EXPECT_EQ(Node(s, PqNodeUnary(gsv, s, L(2), TPOP_WHEN, 0)), "When!(c)");
  EXPECT_EQ(Node(s, PqNodeWrap(gsv, s, TPOP_NOT, 0, L(0))), "Not!(a)");
  PqNode* n = L(0);
  EXPECT_EQ(Node(s, PqNodeNegate(gsv, s, PqNodeNegate(gsv, s, n))), "a");
  // The third negation of the same node: the first two cancelled out, so one is left.
  EXPECT_EQ(Node(s, PqNodeNegate(gsv, s, n)), "~a");
  PqNode* m = L(1);
  // The results are ignored because the modifiers are set on m itself; they add up and do not
  // replace each other.
  PqNodeCaseSet(gsv, s, m);
  PqNodeManySet(gsv, s, m);
  PqNodeFreqSet(gsv, s, m);
  PqNodeNormSet(gsv, s, m);
  EXPECT_EQ(Node(s, m), "b+case+many+freq+norm");
  PqNode* phrase = PqNodeWrap(gsv, s, TPOP_PHRASE, 0, L(0));
  // The modifier is a bit within op, and only the phrase takes it; the And node below comes back
  // with its op unchanged.
  EXPECT_EQ(PqNodeTopicRefSet(gsv, s, phrase)->op, TPOP_PHRASE | TPOP_MOD_TOPICREF);
  PqNode* accrue = PqNodeWrap(gsv, s, TPOP_AND, 0, L(0));
  EXPECT_EQ(PqNodeTopicRefSet(gsv, s, accrue)->op, TPOP_AND);
}

TEST_F(NodeTest, WeightsAndBracketArguments) {
  PqNode* n = L(0);
  recorder.Clear();
  PqNodeWeightText(gsv, s, n, Ref("50"));
  EXPECT_EQ(n->weight, 50);
  // A second weight is reported and dropped: the first, 50, stays.
  PqNodeWeightText(gsv, s, n, Ref("60"));
  EXPECT_EQ(n->weight, 50);
  EXPECT_TRUE(recorder.Has(PQ_E_WEIGHT_TWICE));
  PqNode* bad = L(1);
  recorder.Clear();
  PqNodeWeightText(gsv, s, bad, Ref("x"));
  EXPECT_EQ(bad->weight, PQ_NO_WEIGHT);
  EXPECT_TRUE(recorder.Has(PQ_E_WEIGHT_TEXT));
  // The numbers next to the valid ones on either side, and the largest a signed byte can hold. A
  // refused number leaves the node without a weight.
  for (int32_t number : {-1, 101, 127}) {
    // A new leaf for each number, so no weight from an earlier round can cause the message.
    PqNode* w = L(2);
    recorder.Clear();
    PqNodeWeightInt(gsv, s, w, number);
    EXPECT_EQ(w->weight, PQ_NO_WEIGHT) << number;
    EXPECT_TRUE(recorder.Has(PQ_E_WEIGHT_TEXT)) << number;
  }
  PqNode* w = L(2);
  // Zero is the low end of the range and must be stored, not refused like -1.
  PqNodeWeightInt(gsv, s, w, 0);
  EXPECT_EQ(w->weight, 0);
  PqNode* a = L(3);
  PqNodeArgText(gsv, s, a, Ref("3"));
  EXPECT_EQ(a->bracket_arg, 3);
  recorder.Clear();
  PqNodeArgText(gsv, s, a, Ref("60"));
  EXPECT_EQ(a->bracket_arg, 3);
  EXPECT_TRUE(recorder.Has(PQ_E_ARG_TWICE));
  recorder.Clear();
  PqNodeArgText(gsv, s, L(4), Ref("x"));
  EXPECT_TRUE(recorder.Has(PQ_E_ARG_TEXT));
  // A bracket text is read to 32 bytes at most.
  PqNode* big = L(4);
  PqNodeArgText(gsv, s, big, Ref("12345678901234567890"));
  // Twenty digits exceed a signed 64-bit integer, so only a nonzero result is asked for, not a
  // certain value.
  EXPECT_NE(big->bracket_arg, 0);
}

TEST_F(NodeTest, AppendSplitAndPhraseText) {
  PqNode* leaf = L(0);
  PqNode* other = L(1);
  recorder.Clear();
  // A leaf has no operand list, so appending to it fails with -2 and leaves a message.
  EXPECT_EQ(PqNodeAppend(gsv, s, leaf, &other, 1), -2);
  EXPECT_TRUE(recorder.Has(-3));  // an internal error
  PqNode* op = PqNodeWrap(gsv, s, TPOP_OR, 0, leaf);
  PqNode* many[300];
  for (PqNode*& m : many) m = L(2);
  EXPECT_EQ(PqNodeAppend(gsv, s, op, many, 300), 0);
  // The wrapped leaf and 300 more. A count kept in one byte would read 45 here.
  EXPECT_EQ(op->count, 301);
  PqNodeFree(gsv, s, op);

  // The operator passed in goes to each leaf, and the phrase around them is added only for two
  // words or more.
  EXPECT_EQ(Node(s, PqQuotedSplit(gsv, s, TPOP_STEM, Ref("two words"))),
            "Phrase!(Stem:two, Stem:words)");
  EXPECT_EQ(Node(s, PqQuotedSplit(gsv, s, TPOP_STEM, Ref("two"))), "Stem:two");
  recorder.Clear();
  // Offset 1 is the blank between a and b: a text without a word gives no node at all.
  EXPECT_EQ(PqQuotedSplit(gsv, s, TPOP_STEM, PQ_REF_MAKE(1, 1, 0)), nullptr);  // " "
  EXPECT_TRUE(recorder.Has(PQ_E_BLANK_QUOTE));

  PqNode* phrase = PqNodeBinary(gsv, s, TPOP_PHRS, L(0), L(1));
  phrase =
      PqNodeBinary(gsv, s, TPOP_PHRS, phrase, PqQuotedSplit(gsv, s, TPOP_WORD, Ref("two words")));
  // The two words come from a node of their own, yet the text is flat, with the separator between
  // all words. A lone leaf is accepted as well, but an Or node is not.
  EXPECT_STREQ(PqPhraseToStr(gsv, s, phrase, ' '), "a b two words");
  EXPECT_STREQ(PqPhraseToStr(gsv, s, phrase, '-'), "a-b-two-words");
  EXPECT_STREQ(PqPhraseToStr(gsv, s, L(3), ' '), "d");
  recorder.Clear();
  EXPECT_EQ(PqPhraseToStr(gsv, s, PqNodeBinary(gsv, s, TPOP_OR, L(0), L(1)), ' '), nullptr);
  EXPECT_TRUE(recorder.Has(-3));
}

// A leaf of 300 bytes is cut to 255 in a phrase's text, on a character boundary.
TEST_F(NodeTest, LongWordsAreCut) {
  const std::string word(300, 'x');
  PqParser* p = State();
  ASSERT_EQ(PqParseSetup(gsv, p, nullptr, nullptr, (word + " y").c_str()), 0);
  // The long word fills bytes 0 to 299 and the blank is byte 300, so y starts at 301.
  PqNode* phrase =
      PqNodeBinary(gsv, p, TPOP_PHRS, PqLeafNew(gsv, p, TPOP_LEAF, PQ_REF_MAKE(0, 300, 0), 0),
                   PqLeafNew(gsv, p, TPOP_LEAF, PQ_REF_MAKE(301, 1, 0), 0));
  // The limit holds for each word, not for the whole phrase: y still follows the cut word.
  EXPECT_EQ(std::string(PqPhraseToStr(gsv, p, phrase, ' ')), std::string(255, 'x') + " y");
}

// A null state or operand must give a null result, not a crash. The rest covers the allocation
// helpers, whose blocks are released through PqFree with the same state.
TEST_F(NodeTest, NullArgumentsAreRefused) {
  EXPECT_EQ(PqNodeNew(gsv, nullptr, PQ_NODE_LEAF), nullptr);
  EXPECT_EQ(PqNodeBinary(gsv, s, TPOP_OR, nullptr, L(0)), nullptr);
  EXPECT_EQ(PqNodeUnary(gsv, s, nullptr, TPOP_OR, 0), nullptr);
  EXPECT_EQ(PqNodeClose(gsv, s, nullptr), nullptr);
  EXPECT_EQ(PqAlloc(gsv, nullptr, 8), nullptr);
  EXPECT_EQ(PqNoMemory(gsv, s), -2);
  void* block = PqAlloc(gsv, s, 40000);  // larger than an ordinary heap block
  ASSERT_NE(block, nullptr);
  // The result replaces the old pointer, because shrinking from 40000 to 100 bytes may move the
  // block.
  block = PqRealloc(gsv, s, block, 100);
  ASSERT_NE(block, nullptr);
  PqFree(gsv, s, block);
  char* copy = PqStrDup(gsv, s, "text");
  EXPECT_STREQ(copy, "text");
  PqFree(gsv, s, copy);
  PqDestroy(gsv, nullptr);
}

}  // namespace
}  // namespace zyn_test
