// Filter topics and the precedence rewrite: making, splitting and changing filters, and the
// rewrites of zones, accrue operators inside zones and positional operators below weaker ones.
#include <gtest/gtest.h>

#include <string>

#include "support/topic_session.h"

namespace {

using zyn_test::TopicTest;

// Each test builds a small topic graph, calls the filter functions or the rewrite on it, and
// compares the printed query text, attributes and recorded problem codes. Expected texts are put
// together from operator names the library itself gives, so they pin the shape of a tree and not
// the spelling of its operators. "Left alone" and "refused" both come back as an empty text, so
// the tests tell them apart by the status: 0 for the first, -2 for the second.
class TpcFilterTest : public TopicTest {
 protected:
  std::string Name(int op) { return TpOp_name_withoparg(gsv, op, 0); }
  std::string W(const char* v) { return Name(TPOP_WORD) + "`" + v + "`"; }
  // The rewrite of root: its text, or "" when the tree was left alone.
  std::string Rewritten(TopicSetDriver* set, TopicId root, int* status = nullptr) {
    // Starts non-zero so that a call which never writes its result is not taken for a tree left
    // alone: only a written 0 gives the empty text.
    TopicId out = 99;
    const int rc = TpcPrecedenceApply(gsv, set, root, &out, 0);
    if (status != nullptr) *status = rc;
    return out != 0 ? Print(out) : "";
  }
};

TEST_F(TpcFilterTest, FiltersJoinSplitAndChange) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  int32_t length = 0;
  char* joined = TpcFilterTextJoin(gsv, "title", "big cat", &length);
  ASSERT_NE(joined, nullptr);
  EXPECT_STREQ(joined, "title big cat");
  // 5 letters of the field, 1 space and 7 of the value make 13; the ending zero is counted too,
  // hence 14.
  EXPECT_EQ(length, 14);
  // The joined text belongs to the caller and goes back to the heap here, as does the value that
  // the dissecting call gives below.
  HEAP_free_huge(gsv, nullptr, joined);
  TopicId f = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &f, "byfield", "title", TPOP_CONTAINS, "big cat"), 0);
  EXPECT_EQ(Text(f, TPC_ATTR_VALUE), "title big cat");
  EXPECT_EQ(Text(f, TPC_ATTR_NAME), "byfield");
  char field[8];
  int32_t op = 0;
  char* value = nullptr;
  // The filter keeps field and value as one text, so the split has to fall at the first space: the
  // value "big cat" holds a space of its own.
  ASSERT_EQ(TPC_filter_dissect(gsv, f, field, sizeof field, &op, &value), 0);
  EXPECT_STREQ(field, "title");
  EXPECT_EQ(op, TPOP_CONTAINS);
  EXPECT_STREQ(value, "big cat");
  HEAP_free_huge(gsv, nullptr, value);
  char tiny[3];
  // Three bytes hold two letters and the ending zero: a field that does not fit is cut, not
  // refused. The null says that the value is not wanted.
  ASSERT_EQ(TPC_filter_dissect(gsv, f, tiny, sizeof tiny, &op, nullptr), 0);
  EXPECT_STREQ(tiny, "ti");
  // Field changes ignore case; value changes do not.
  const int32_t stamp = Int(f, TPC_ATTR_STAMP);
  // The stamp is the witness here: it stays equal because nothing was stored, and the old spelling
  // "title" remains.
  ASSERT_EQ(TPC_filter_modify(gsv, f, "TITLE", 0, nullptr), 0);
  EXPECT_EQ(Text(f, TPC_ATTR_VALUE), "title big cat");
  EXPECT_EQ(Int(f, TPC_ATTR_STAMP), stamp);
  ASSERT_EQ(TPC_filter_modify(gsv, f, nullptr, 0, "Big cat"), 0);
  EXPECT_EQ(Text(f, TPC_ATTR_VALUE), "title Big cat");
  EXPECT_GT(Int(f, TPC_ATTR_STAMP), stamp);
  // A null value keeps the stored "Big cat" while the field and the operator change around it.
  ASSERT_EQ(TPC_filter_modify(gsv, f, "$sec", TPOP_GT, nullptr), 0);
  EXPECT_EQ(Text(f, TPC_ATTR_VALUE), "$sec Big cat");
  EXPECT_EQ(Int(f, TPC_ATTR_OP), TPOP_GT);
  // A field beginning with "$" leaves the internal id at -1, and the filter on "#n" at the end of
  // this test expects the same.
  EXPECT_EQ(Int(f, TPC_ATTR_IID), -1);
  // And is no operator for a filter, so the change is refused; below, Word is refused on creation
  // and a word topic on dissection, with the same -2.
  EXPECT_EQ(TPC_filter_modify(gsv, f, nullptr, TPOP_AND, nullptr), -2);
  TopicId bad = 0;
  EXPECT_EQ(TPC_filter_create(gsv, set, &bad, nullptr, "f", TPOP_WORD, "v"), -2);
  const TopicId w = Word(set, "w");
  EXPECT_EQ(TPC_filter_dissect(gsv, w, field, sizeof field, &op, &value), -2);
  TopicId hash = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &hash, nullptr, "#n", TPOP_EQ, "1"), 0);
  EXPECT_EQ(Int(hash, TPC_ATTR_IID), -1);
}

TEST_F(TpcFilterTest, ATreeWithNothingToRewriteIsLeftAlone) {
  TopicSetDriver* set = Scratch();
  const TopicId root = Make(set, nullptr, TPOP_AND);
  const TopicId phrase = Make(set, nullptr, TPOP_PHRASE);
  Link(root, Word(set, "a"));
  Link(root, phrase);
  Link(phrase, Word(set, "b"));
  Link(phrase, Word(set, "c"));
  TopicId f = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &f, nullptr, "t", TPOP_EQ, "x"), 0);
  Link(root, f);
  // Starts at 1, so the 0 expected below must come from the call.
  int status = 1;
  EXPECT_EQ(Rewritten(set, root, &status), "");
  EXPECT_EQ(status, 0);
  TopicId out = 7;
  // Root 0 stands for no topic: this succeeds, and the result is overwritten with 0.
  EXPECT_EQ(TpcPrecedenceApply(gsv, set, 0, &out, 0), 0);
  EXPECT_EQ(out, 0u);
}

TEST_F(TpcFilterTest, AZoneOverAccrueMovesDownToTheWords) {
  TopicSetDriver* set = Scratch();
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneListParse(gsv, "title", &spec), 0);
  TopicId zone = 0;
  ASSERT_EQ(TpcZoneTopicNew(gsv, set, &zone, nullptr, TPOP_IN, spec), 0);
  // The zone topic must not need the spec after this point, as every later step runs with it
  // destroyed.
  TpcZoneSpecDestroy(gsv, spec);
  const TopicId accrue = Make(set, nullptr, TPOP_ACCRUE);
  Link(zone, accrue);
  Link(accrue, Word(set, "a"));
  Link(accrue, Word(set, "b"));
  const std::string before = Print(zone);
  // The rewrite is reported as a notice.
  const int mask = MsgClassPushMask(gsv, MCLASS_MASK_START | MCLASS_BIT(MCLASS_NOTICE));
  const std::string in = Name(TPOP_IN) + "`title`";
  // In(Accrue(a, b)) turns into Accrue(In(a), In(b)): the zone is repeated on each word and Accrue
  // becomes the root.
  EXPECT_EQ(Rewritten(set, zone),
            Name(TPOP_ACCRUE) + "((" + W("a") + ") " + in + ", (" + W("b") + ") " + in + ")");
  EXPECT_EQ(Print(zone), before);  // the given tree is left alone
  EXPECT_TRUE(recorder.Has(TPC_E_REWRITTEN));
  // Puts back the mask that the first push returned, so that notices are not left switched on.
  MsgClassPushMask(gsv, mask);
}

TEST_F(TpcFilterTest, AZoneOverOrStaysAboveAnAnyWithMany) {
  TopicSetDriver* set = Scratch();
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneListParse(gsv, "title", &spec), 0);
  TopicId zone = 0;
  ASSERT_EQ(TpcZoneTopicNew(gsv, set, &zone, nullptr, TPOP_IN, spec), 0);
  TpcZoneSpecDestroy(gsv, spec);
  const TopicId orr = Make(set, nullptr, TPOP_OR);
  Link(zone, orr);
  Link(orr, Word(set, "a"));
  Link(orr, Word(set, "b"));
  // Unlike Accrue, Or is not split over the words: a single zone stays the root, and the Or below
  // it becomes an Any with the Many modifier.
  EXPECT_EQ(Rewritten(set, zone), "(" + Name(TPOP_MANY) + Name(TPOP_ANY) + "(" + W("a") + ", " +
                                      W("b") + ")) " + Name(TPOP_IN) + "`title`");
}

TEST_F(TpcFilterTest, APhraseOverASentenceBecomesAnOrderedSentence) {
  TopicSetDriver* set = Scratch();
  const TopicId phrase = Make(set, nullptr, TPOP_PHRASE);
  const TopicId sentence = Make(set, nullptr, TPOP_SENTENCE);
  Link(phrase, sentence);
  Link(phrase, Word(set, "x"));
  Link(sentence, Word(set, "a"));
  Link(sentence, Word(set, "b"));
  const std::string s = Name(TPOP_SENTENCE);
  // The outer phrase takes over the operator of its sentence child, and the Order modifier keeps x
  // after the sentence. The inner sentence gets no Order, since it never asked for one.
  EXPECT_EQ(Rewritten(set, phrase),
            Name(TPOP_ORDER) + s + "(" + s + "(" + W("a") + ", " + W("b") + "), " + W("x") + ")");
}

TEST_F(TpcFilterTest, FiltersAndNegationsInsidePositionsAreRefused) {
  TopicSetDriver* set = Scratch();
  const TopicId near = Make(set, nullptr, TPOP_NEAR);
  TopicId f = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &f, nullptr, "t", TPOP_EQ, "x"), 0);
  Link(near, Word(set, "a"));
  Link(near, f);
  int status = 0;
  EXPECT_EQ(Rewritten(set, near, &status), "");
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(TPC_E_FILTER_POSITION));
  const TopicId phrase = Make(set, nullptr, TPOP_PHRASE);
  const TpcWeight negated{1, 127, 0};
  Link(phrase, Word(set, "b"));
  // Position -1 appends, so the negated word is the second child and the check has to look past
  // the first.
  Link(phrase, Word(set, "c"), -1, &negated);
  EXPECT_EQ(Rewritten(set, phrase, &status), "");
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NEGATED_POSITION));
}

TEST_F(TpcFilterTest, AWeightedChildOfARootZoneKeepsItsWeightOnANewAnd) {
  TopicSetDriver* set = Scratch();
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneListParse(gsv, "body", &spec), 0);
  TopicId zone = 0;
  ASSERT_EQ(TpcZoneTopicNew(gsv, set, &zone, nullptr, TPOP_IN, spec), 0);
  TpcZoneSpecDestroy(gsv, spec);
  const TpcWeight w{0, 40, 0};
  Link(zone, Word(set, "a"), -1, &w);
  // The weight sat on the link from the zone to its child. A root has no link above it that could
  // take the weight over, so an And with one child is added, and its link carries the 40 as 0.40.
  EXPECT_EQ(Rewritten(set, zone),
            Name(TPOP_AND) + "(([0.40]((" + W("a") + ") " + Name(TPOP_IN) + "`body`)))");
}

TEST_F(TpcFilterTest, TheRewriteStopsAtTheNestingLimit) {
  TopicSetDriver* set = Flat();
  ASSERT_NE(set, nullptr);
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneListParse(gsv, "z", &spec), 0);
  TopicId zone = 0;
  ASSERT_EQ(TpcZoneTopicNew(gsv, set, &zone, nullptr, TPOP_IN, spec), 0);
  TpcZoneSpecDestroy(gsv, spec);
  TopicId at = Make(set, nullptr, TPOP_ACCRUE);
  Link(zone, at);
  // One Accrue already hangs under the zone, so the word ends up below TPC_NEST_LIMIT + 2 of them,
  // past the limit however the root is counted.
  for (int i = 0; i < TPC_NEST_LIMIT + 1; ++i) {
    const TopicId next = Make(set, nullptr, TPOP_ACCRUE);
    Link(at, next);
    at = next;
  }
  Link(at, Word(set, "deep"));
  int status = 0;
  // Nesting past the limit has to end as a reported problem with no result, not as a partly
  // rewritten tree.
  EXPECT_EQ(Rewritten(set, zone, &status), "");
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NESTING));
}

}  // namespace
