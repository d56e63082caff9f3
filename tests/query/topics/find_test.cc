// Info items set from text, internal ids given to a whole set, and the finding and making of
// word and filter topics through the value order.
#include <gtest/gtest.h>

#include <string>

#include "support/topic_session.h"

namespace {

using zyn_test::kSystemWrite;
using zyn_test::TopicTest;

// The tests set attributes through items given as text, number the topics of a whole set, and look
// up or make word and filter topics by what they hold. Values go in as text and are read back
// through the attributes, which checks the conversion as well as the storing. Making a word topic
// gives 1 when an existing one was reused and 0 when a new one was made, while a failed look-up or
// a refusal gives -2. Later steps of a test rely on the topics and ids of earlier ones, so their
// order matters.
class TpcFindTest : public TopicTest {};

TEST_F(TpcFindTest, InfoItemsSetFromText) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId t = Make(set, "t", TPOP_AND);
  // One item sets two attributes: the name gives the operator, and the 5 after the slash its
  // argument.
  ASSERT_EQ(TpcInfoSet(gsv, t, TPC_INFO_OPBASE, 0, "<Near/5>"), 0);
  EXPECT_EQ(Int(t, TPC_ATTR_OP), TPOP_NEAR);
  EXPECT_EQ(Int(t, TPC_ATTR_OPARG), 5);
  // The bracket before the digits is passed over, so "[9" reads as 9.
  ASSERT_EQ(TpcInfoSet(gsv, t, TPC_ATTR_OPARG, 0, "[9"), 0);
  EXPECT_EQ(Int(t, TPC_ATTR_OPARG), 9);
  EXPECT_EQ(TpcInfoSet(gsv, t, TPC_ATTR_OP, 0, "NoSuchOperator"), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NO_OPERATOR));
  ASSERT_EQ(TpcInfoSet(gsv, t, TPC_ATTR_NAME, 0, "renamed"), 0);
  EXPECT_EQ(Text(t, TPC_ATTR_NAME), "renamed");
  for (int item : {TPC_INFO_BPLUS, TPC_INFO_PARNAMES, TPC_INFO_CHLNAMES}) {
    // Cleared on each round, so that a refusal recorded for one item cannot satisfy the check of
    // the next.
    recorder.Clear();
    EXPECT_EQ(TpcInfoSet(gsv, t, item, 0, "x"), -2);
    EXPECT_TRUE(recorder.Has(TPC_E_NOT_SETTABLE));
  }
  ASSERT_EQ(TpcInfoSet(gsv, t, TPC_ATTR_AUTHOR, 0, "someone"), 0);
  EXPECT_EQ(Text(t, TPC_ATTR_AUTHOR), "someone");
  ASSERT_EQ(TpcInfoSet(gsv, t, TPC_ATTR_STAMP, 0, "42"), 0);
  EXPECT_EQ(Int(t, TPC_ATTR_STAMP), 42);
  const TopicId w = Word(set, "w");
  ASSERT_EQ(TpcInfoSet(gsv, w, TPC_INFO_WORDBODY, 0, "body"), 0);
  EXPECT_EQ(Text(w, TPC_ATTR_VALUE), "body");
  TopicId f = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &f, nullptr, "a", TPOP_EQ, "1"), 0);
  // Field and test are replaced one at a time within the same stored text: "a 1" becomes "b 1"
  // here and "b 2" with the next call.
  ASSERT_EQ(TpcInfoSet(gsv, f, TPC_INFO_FILTERFIELD, 0, "b"), 0);
  ASSERT_EQ(TpcInfoSet(gsv, f, TPC_INFO_FILTERTEST, 0, "2"), 0);
  EXPECT_EQ(Text(f, TPC_ATTR_VALUE), "b 2");
}

TEST_F(TpcFindTest, ModifierItemsFollowWhatTheOperatorAccepts) {
  TopicSetDriver* set = Scratch();
  const TopicId andt = Make(set, "a", TPOP_AND);
  // A modifier the operator does not accept is dropped without an error: the call gives 0 and the
  // operator stays plain.
  ASSERT_EQ(TpcInfoSet(gsv, andt, TPC_INFO_OPISNOT, 0, "1"), 0);
  EXPECT_EQ(Int(andt, TPC_ATTR_OP), TPOP_AND);  // And takes no Not
  TopicId f = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &f, nullptr, "x", TPOP_EQ, "1"), 0);
  ASSERT_EQ(TpcInfoSet(gsv, f, TPC_INFO_OPISNOT, 0, "1"), 0);
  EXPECT_EQ(Int(f, TPC_ATTR_OP), TPOP_EQ | TPOP_MOD_NOT);
  // "yes" switches a modifier on just as "1" does, and the Not bit set before has to survive.
  ASSERT_EQ(TpcInfoSet(gsv, f, TPC_INFO_OPISCASE, 0, "yes"), 0);
  EXPECT_EQ(Int(f, TPC_ATTR_OP), TPOP_EQ | TPOP_MOD_NOT | TPOP_MOD_CASE);
  // Switching Not off clears only its own bit; Case stays.
  ASSERT_EQ(TpcInfoSet(gsv, f, TPC_INFO_OPISNOT, 0, ""), 0);
  EXPECT_EQ(Int(f, TPC_ATTR_OP), TPOP_EQ | TPOP_MOD_CASE);
  const TopicId phrase = Make(set, nullptr, TPOP_PHRASE);
  ASSERT_EQ(TpcInfoSet(gsv, phrase, TPC_INFO_OPISORDER, 0, "1"), 0);
  ASSERT_EQ(TpcInfoSet(gsv, phrase, TPC_INFO_OPISMANY, 0, "1"), 0);
  EXPECT_EQ(Int(phrase, TPC_ATTR_OP), TPOP_PHRASE | TPOP_MOD_ORDER | TPOP_MOD_MANY);
}

TEST_F(TpcFindTest, TheIndexedItemSwitchesTheRequestFlags) {
  TopicSetDriver* set = Scratch();
  const TopicId w = Word(set, "w");
  ASSERT_EQ(Int(w, TPC_ATTR_IID), 0);
  ASSERT_EQ(TpcInfoSet(gsv, w, TPC_INFO_INDEXED, 0, "0"), 0);
  // Both bits are masked out together because the two requests exclude each other: setting one has
  // to clear the other, here and in the opposite direction below.
  EXPECT_EQ(Int(w, TPC_ATTR_FLAGS) & (TPC_FLAG_INDEXED | TPC_FLAG_NOT_INDEXED),
            TPC_FLAG_NOT_INDEXED);
  ASSERT_EQ(TpcInfoSet(gsv, w, TPC_INFO_INDEXED, 0, "1"), 0);
  EXPECT_EQ(Int(w, TPC_ATTR_FLAGS) & (TPC_FLAG_INDEXED | TPC_FLAG_NOT_INDEXED), TPC_FLAG_INDEXED);
  // And gets an id only on request, while a word gets one by default. With both flags present, as
  // in the third check, the request for no id wins.
  EXPECT_EQ(TpcIidNeeded(gsv, TPOP_AND, 0), 0);
  EXPECT_EQ(TpcIidNeeded(gsv, TPOP_AND, TPC_FLAG_INDEXED), 1);
  EXPECT_EQ(TpcIidNeeded(gsv, TPOP_WORD, TPC_FLAG_NOT_INDEXED | TPC_FLAG_INDEXED), 0);
  EXPECT_EQ(TpcIidNeeded(gsv, TPOP_WORD, 0), 1);
}

TEST_F(TpcFindTest, InternalIdsNumberEachSharedTopicOnce) {
  TopicSetDriver* set = Scratch();
  const TopicId r1 = Make(set, "r1", TPOP_AND);
  const TopicId r2 = Make(set, "r2", TPOP_AND);
  const TopicId shared = Make(set, nullptr, TPOP_PHRASE);
  const TopicId a = Word(set, "a"), b = Word(set, "b");
  // The phrase hangs under both named roots, so a walk from each root reaches it and its words
  // twice; they must still be numbered once.
  Link(r1, shared);
  Link(r2, shared);
  Link(shared, a);
  Link(shared, b);
  // Reachable only from an unnamed root: no id.
  const TopicId loose = Make(set, nullptr, TPOP_OR);
  const TopicId hidden = Word(set, "hidden");
  Link(loose, hidden);
  ASSERT_EQ(TpcIidAssign(gsv, set, -10, 0), 0);
  std::vector<int32_t> ids = {Int(shared, TPC_ATTR_IID), Int(a, TPC_ATTR_IID),
                              Int(b, TPC_ATTR_IID)};
  // Which of the three topics gets which id is left open, so the ids are sorted before comparing.
  // With -10 given, the first id is 11, and three topics end at 13, the maximum the set then
  // reports.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{11, 12, 13}));
  EXPECT_EQ(Int(r1, TPC_ATTR_IID), 0);  // accrue: needs none
  EXPECT_EQ(Int(hidden, TPC_ATTR_IID), 0);
  intptr_t maxiid = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MAXIID, &maxiid), 0);
  EXPECT_EQ(maxiid, 13);
  EXPECT_EQ(Int(a, TPC_ATTR_STAMP), 1);
  // Names only: every named topic gets one, and no other.
  ASSERT_EQ(TpcIidAssign(gsv, set, 0, 1), 0);
  // The sum below does not say which root got 14 and which 15. The product rules out that one root
  // stayed at 0 while the other got 29.
  EXPECT_EQ(Int(r1, TPC_ATTR_IID) * Int(r2, TPC_ATTR_IID) != 0, true);
  EXPECT_EQ(Int(r1, TPC_ATTR_IID) + Int(r2, TPC_ATTR_IID), 14 + 15);
}

TEST_F(TpcFindTest, WordTopicsAreFoundByValueOperatorArgumentAndName) {
  TopicSetDriver* set = Scratch();
  // The topics made here differ in just one respect each: the operator, the case of the value, or
  // the name. A look-up that ignored one of these would give the wrong id.
  const TopicId word = Word(set, "Cat");
  const TopicId stem = Word(set, "Cat", TPOP_STEM);
  const TopicId lower = Word(set, "cat");
  TopicId named = 0;
  ASSERT_EQ(TpcWordTopicMake(gsv, set, &named, "kitty", "Cat", TPOP_WORD, 0, 0), 0);
  TopicId found = 0;
  ASSERT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "Cat", TPOP_STEM, 0), 0);
  EXPECT_EQ(found, stem);
  // Values have to match in case here, although the value order sorts without regard to it: "Cat"
  // and "cat" are neighbours there but different topics.
  ASSERT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "cat", TPOP_WORD, 0), 0);
  EXPECT_EQ(found, lower);
  ASSERT_EQ(TpcValueTopicFind(gsv, set, &found, "", "Cat", TPOP_WORD, 0), 0);
  EXPECT_EQ(found, word);
  // Two topics share the value "Cat" and the operator Word, so the name alone decides; "KITTY"
  // finding "kitty" shows that names match without regard to case.
  ASSERT_EQ(TpcValueTopicFind(gsv, set, &found, "KITTY", "Cat", TPOP_WORD, 0), 0);
  EXPECT_EQ(found, named);
  EXPECT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "Cat", TPOP_SOUNDEX, 0), -2);
  EXPECT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "dog", TPOP_WORD, 0), -2);
  // A null value is a plain miss, answered with -2 like an unknown word.
  EXPECT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, nullptr, TPOP_WORD, 0), -2);
  TopicId again = 0;
  // The last argument allows reuse: with 1 the existing stem topic comes back, while with 0 a
  // second topic with equal contents is made.
  EXPECT_EQ(TpcWordTopicMake(gsv, set, &again, "", "Cat", TPOP_STEM, 0, 1), 1);
  EXPECT_EQ(again, stem);
  EXPECT_EQ(TpcWordTopicMake(gsv, set, &again, "", "Cat", TPOP_STEM, 0, 0), 0);
  EXPECT_NE(again, stem);
  EXPECT_EQ(Text(again, TPC_ATTR_VALUE), "Cat");
  TopicId typo = 0;
  ASSERT_EQ(TpcWordTopicMake(gsv, set, &typo, TPC_ANY_NAME, "kat", TPOP_TYPO, 2, 1), 0);
  EXPECT_EQ(Int(typo, TPC_ATTR_OPARG), 2);
  // The topic was made with argument 2, so asking for 1 must miss although value and operator
  // agree.
  EXPECT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "kat", TPOP_TYPO, 1), -2);
  // A name may stand only once in a set, so "kitty" is refused even though the value asked for is
  // a different one.
  EXPECT_EQ(TpcWordTopicMake(gsv, set, &again, "kitty", "x", TPOP_WORD, 0, 0), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NAME_TAKEN));
}

TEST_F(TpcFindTest, FilterTopicsAreFoundByFieldValueOperatorAndName) {
  TopicSetDriver* set = Db(dir / "f.std", kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  TopicId f1 = 0, f2 = 0, f3 = 0;
  ASSERT_EQ(TpcFilterTopicMake(gsv, set, &f1, TPC_ANY_NAME, "title", TPOP_EQ, "x", 0), 0);
  ASSERT_EQ(TpcFilterTopicMake(gsv, set, &f2, TPC_ANY_NAME, "title", TPOP_GT, "x", 0), 0);
  ASSERT_EQ(TpcFilterTopicMake(gsv, set, &f3, "named", "Title", TPOP_EQ, "x", 0), 0);
  TopicId found = 0;
  // The first two filters have the same field and value, so only the operator can pick the second.
  ASSERT_EQ(TpcFilterTopicFind(gsv, set, &found, TPC_ANY_NAME, "title", TPOP_GT, "x"), 0);
  EXPECT_EQ(found, f2);
  ASSERT_EQ(TpcFilterTopicFind(gsv, set, &found, "named", "Title", TPOP_EQ, "x"), 0);
  EXPECT_EQ(found, f3);
  EXPECT_EQ(TpcFilterTopicFind(gsv, set, &found, TPC_ANY_NAME, "title", TPOP_LT, "x"), -2);
  // A topic id as the last argument has that topic changed in place: f1 comes back and now holds
  // "body y" with the new operator.
  ASSERT_EQ(TpcFilterTopicMake(gsv, set, &found, TPC_ANY_NAME, "body", TPOP_LT, "y", f1), 0);
  EXPECT_EQ(found, f1);
  EXPECT_EQ(Text(f1, TPC_ATTR_VALUE), "body y");
  EXPECT_EQ(Int(f1, TPC_ATTR_OP), TPOP_LT);
  TopicId p = 0;
  // The part before the separator is looked up as a whole name: "named" is found, while "nam" in
  // the next check is no match for it.
  ASSERT_EQ(TpcTopicFindPrefix(gsv, set, &p, "named.rest of it", "."), 0);
  EXPECT_EQ(p, f3);
  EXPECT_EQ(TpcTopicFindPrefix(gsv, set, &p, "nam.rest", "."), -2);
  // With 300 letters and no separator there is nothing to find, and the call must simply miss.
  EXPECT_EQ(TpcTopicFindPrefix(gsv, set, &p, std::string(300, 'n').c_str(), "."), -2);
}

TEST_F(TpcFindTest, ReusingWordsAmongManyEqualValuesStaysFast) {
  // Many topics with the same value ignoring case: each look-up visits only those.
  TopicSetDriver* set = Scratch();
  for (int i = 0; i < 2000; ++i) Word(set, ("w" + std::to_string(i)).c_str());
  // Half of the 50 are "Same" and half "same", all of them stems. The look-up of "same" as a Word
  // below therefore has to pass over every equal value before it can fail.
  for (int i = 0; i < 50; ++i) Word(set, i % 2 ? "Same" : "same", TPOP_STEM);
  TopicId found = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(TpcWordTopicMake(gsv, set, &found, TPC_ANY_NAME, "w1999", TPOP_WORD, 0, 1), 1);
    EXPECT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "same", TPOP_WORD, 0), -2);
  }
  // Any of the 25 topics spelled "Same" would do, so the text is compared and not an id.
  ASSERT_EQ(TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "Same", TPOP_STEM, 0), 0);
  EXPECT_EQ(Text(found, TPC_ATTR_VALUE), "Same");
}

}  // namespace
