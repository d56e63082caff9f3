// Temporary slots: widths, the capacity of TPC_MAX_TOPICS slots, resets, marks that follow the
// operators down a tree (each topic once), and the session's own array.
#include <gtest/gtest.h>

#include "support/topic_session.h"

namespace {

using zyn_test::TopicTest;

class TpcTempTest : public TopicTest {};

TEST_F(TpcTempTest, SlotsKeepTheLowBytesOfTheirWidth) {
  struct Case {
    int width;
    int32_t stored;
    int32_t read;
  } cases[] = {{1, 300, 44}, {1, 255, 255}, {2, -1, 65535}, {2, 70000, 4464}, {4, -7, -7}};
  for (const Case& c : cases) {
    TpcTemp* temp = nullptr;
    ASSERT_EQ(TpcTempNew(gsv, &temp, nullptr, c.width), 0);
    EXPECT_EQ(TpcTempGet(gsv, temp, 5), 0) << "never written";
    // Reading past what was written gives 0 without an error, so callers need not fill the slots
    // first.
    EXPECT_EQ(TpcTempGet(gsv, temp, 400000), 0);
    ASSERT_EQ(TpcTempSet(gsv, temp, 5, c.stored), 0);
    EXPECT_EQ(TpcTempGet(gsv, temp, 5), c.read) << c.width << " " << c.stored;
    ASSERT_EQ(TpcTempReset(gsv, temp), 0);
    EXPECT_EQ(TpcTempGet(gsv, temp, 5), 0);
    TpcTempFree(gsv, temp);
  }
}

TEST_F(TpcTempTest, AnIndexPastTheCapacityIsRefused) {
  TpcTemp* temp = nullptr;
  ASSERT_EQ(TpcTempNew(gsv, &temp, nullptr, 2), 0);
  EXPECT_EQ(TpcTempSet(gsv, temp, TPC_MAX_TOPICS - 1, 9), 0);
  EXPECT_EQ(TpcTempGet(gsv, temp, TPC_MAX_TOPICS - 1), 9);
  // The set call returns the error code itself. The get call has just a value to return, so it
  // gives 0 and records the message.
  EXPECT_EQ(TpcTempSet(gsv, temp, TPC_MAX_TOPICS, 9), TPC_E_TEMP_RANGE);
  recorder.Clear();
  EXPECT_EQ(TpcTempGet(gsv, temp, TPC_MAX_TOPICS), 0);
  EXPECT_TRUE(recorder.Has(TPC_E_TEMP_RANGE));
  TpcTempFree(gsv, temp);
}

TEST_F(TpcTempTest, MarksFollowTheOperatorsOfTheMode) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  // And(Phrase(a, b), Any(c), Or(d)), with d also under the Phrase: each topic is marked once.
  const TopicId root = Make(set, nullptr, TPOP_AND);
  const TopicId phrase = Make(set, nullptr, TPOP_PHRASE);
  const TopicId any = Make(set, nullptr, TPOP_ANY);
  const TopicId orr = Make(set, nullptr, TPOP_OR);
  const TopicId a = Word(set, "a"), b = Word(set, "b"), c = Word(set, "c"), d = Word(set, "d");
  Link(root, phrase);
  Link(root, any);
  Link(root, orr);
  Link(phrase, a);
  Link(phrase, b);
  Link(any, c);
  Link(orr, d);
  Link(phrase, d);
  // Mode 0 goes down through And and Or but stops at Phrase and Any, which are marked themselves.
  // Mode 2 goes below Any as well, adding c, and mode 1 below Phrase too, adding a and b. In modes
  // 0 and 2, d is reached through the Or alone.
  struct Case {
    int mode;
    std::vector<TopicId> marked;
  } cases[] = {{0, {root, phrase, any, orr, d}},
               {2, {root, phrase, any, orr, c, d}},
               {1, {root, phrase, any, orr, a, b, c, d}}};
  for (const Case& k : cases) {
    TpcTemp* temp = nullptr;
    ASSERT_EQ(TpcTempNew(gsv, &temp, set, 1), 0);
    ASSERT_EQ(TpcTempMark(gsv, temp, root, 7, k.mode), 0);
    for (TopicId t : {root, phrase, any, orr, a, b, c, d}) {
      const bool want = std::find(k.marked.begin(), k.marked.end(), t) != k.marked.end();
      EXPECT_EQ(TpcTempGet(gsv, temp, t), want ? 7 : 0) << "mode " << k.mode << " topic " << t;
    }
    TpcTempFree(gsv, temp);
  }
}

TEST_F(TpcTempTest, TheSessionHasTwoByteSlots) {
  ASSERT_EQ(TpcSessionTabNew(gsv, 0), 0);
  // Reads back as 65535, which shows that the slots are two bytes wide and unsigned.
  ASSERT_EQ(TpcSessionTempSet(gsv, 12, -1), 0);
  EXPECT_EQ(TpcSessionTempGet(gsv, 12), 65535);
  TopicSetDriver* set = Scratch();
  const TopicId w = Word(set, "w");
  ASSERT_EQ(TpcSessionTempMark(gsv, w, 3, 0), 0);
  EXPECT_EQ(TpcSessionTempGet(gsv, w), 3);
}

TEST_F(TpcTempTest, MarksStopAtTheNestingLimit) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  TopicId top = Make(set, nullptr, TPOP_OR);
  TopicId at = top;
  // Puts TPC_NEST_LIMIT + 1 topics below top, so the walk from top is one level too deep and the
  // walk from its child just fits.
  for (int i = 0; i < TPC_NEST_LIMIT + 1; ++i) {
    const TopicId next = Make(set, nullptr, TPOP_OR);
    Link(at, next);
    at = next;
  }
  TpcTemp* temp = nullptr;
  ASSERT_EQ(TpcTempNew(gsv, &temp, set, 1), 0);
  EXPECT_EQ(TpcTempMark(gsv, temp, top, 1, 0), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NESTING));
  // The refused walk may have left marks behind; a new array makes sure that the mark checked at
  // the end comes from the second walk.
  TpcTempFree(gsv, temp);
  // One level less is walked whole.
  ASSERT_EQ(TpcTempNew(gsv, &temp, set, 1), 0);
  // The first child link of top, and then the topic that link points to.
  const TopicId second = static_cast<TopicId>(Int(Int(top, TPC_ATTR_CLINK), TPC_ATTR_CNODE));
  EXPECT_EQ(TpcTempMark(gsv, temp, second, 1, 0), 0);
  EXPECT_EQ(TpcTempGet(gsv, temp, at), 1);
  TpcTempFree(gsv, temp);
}

}  // namespace
