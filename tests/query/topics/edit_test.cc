// Edited sets and topic editing: copy-on-write over a base, frozen base items, the name order
// built on the first change, link positions, weights, cascade deletes, stamps in system and user
// sets, renames, and the checks that keep a tree sound (cycles, terminal parents, precedence).
#include <gtest/gtest.h>

#include <vector>

#include "support/topic_session.h"

namespace {

using zyn_test::kSystemWrite;
using zyn_test::TopicTest;

// Access for the edited set laid over a user set, where stamps run downwards.
constexpr uint32_t kUserEdit = TPC_ACCESS_USER | TPC_ACCESS_LEVEL128 | TPC_ACCESS_CREATE;

class TpcEditTest : public TopicTest {};

// The link is given weight 40 and threshold 9, but only the 40 reads back. Setting a threshold
// later reports success and still leaves 0, so callers cannot tell from the return value. A set
// opened directly does keep one, as WeightsOfLinks shows.
TEST_F(TpcEditTest, AnEditedSetKeepsNoThreshold) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "g", TPOP_AND);
  const TpcWeight w{0, 40, 9};
  const TopicId l = Link(g, Word(set, "x"), -1, &w);
  EXPECT_EQ(Int(l, TPC_ATTR_THRESH), 0);
  EXPECT_EQ(Int(l, TPC_ATTR_WEIGHT), 40);
  ASSERT_EQ(TpcAttrIntSet(gsv, l, TPC_ATTR_THRESH, 5), 0);
  EXPECT_EQ(Int(l, TPC_ATTR_THRESH), 0);
}

TEST_F(TpcEditTest, ANewTopicAtAFreedBaseIndexHasNoTextsOfTheBase) {
  TopicSetDriver* base = Db(dir / "base.std", kSystemWrite, true);
  ASSERT_NE(base, nullptr);
  const TopicId old = Make(base, "old", TPOP_AND);
  ASSERT_EQ(TpcTopicDelete(gsv, old, 0), 0);
  // Texts left on the deleted topic behind the editing functions' back.
  ASSERT_EQ(TdrvTdbTextSet(gsv, base, old, TPC_ATTR_ANNOT, "stale", 6), 0);
  ASSERT_EQ(TdrvTdbTextSet(gsv, base, old, TPC_ATTR_ZONE, "1:0(`z`)", 9), 0);
  TopicSetDriver* edit = Edit(base);
  ASSERT_NE(edit, nullptr);
  const TopicId fresh = Make(edit, "fresh", TPOP_AND);
  // The ids differ in their set part, so only the index is compared. The edited set has taken the
  // slot that the delete left free in the base.
  EXPECT_EQ(fresh & TPC_INDEX_MASK, old & TPC_INDEX_MASK);
  // A read that fell through to the base record at this index would return "stale" here. The new
  // topic has to hide everything the base holds there.
  EXPECT_EQ(TPC_sugar_text(gsv, fresh, TPC_ATTR_ANNOT), nullptr);
  EXPECT_EQ(TPC_sugar_text(gsv, fresh, TPC_ATTR_ZONE), nullptr);
  EXPECT_EQ(Text(fresh, TPC_ATTR_NAME), "fresh");
  // The base is untouched.
  EXPECT_EQ(Text(old, TPC_ATTR_ANNOT), "stale");
  EXPECT_EQ(Int(old, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, TPC_FLAG_DELETED);
}

// The same stored topic is seen through three sets: the frozen one refuses a rename but lets the
// topic be linked under a new parent, the edited one takes the rename, and the system one stays
// unedited.
TEST_F(TpcEditTest, FrozenBaseItemsMayOnlyBeChained) {
  const std::string root = Dir("topics");
  {
    // The set is written and closed within this block, before the session opens the directory it
    // lies in.
    TopicSetDriver* base = Db(root + "/00000001.std", kSystemWrite, true);
    ASSERT_NE(base, nullptr);
    Make(base, "fixed", TPOP_AND);
    CloseNow(base);
  }
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  TopicSetDriver* frozen = TpcSessionSetGet(gsv, TPC_SET_FROZEN, 1);
  ASSERT_NE(frozen, nullptr);
  // Topic indexes start at 1, so the only topic made above is the set's base bits with index 1.
  const TopicId fixed = frozen->base | 1;
  EXPECT_EQ(Text(fixed, TPC_ATTR_NAME), "fixed");
  EXPECT_EQ(TpcTopicIsFrozen(gsv, fixed, 0), 1);
  EXPECT_EQ(TpcTopicRename(gsv, fixed, "moved"), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_FROZEN));
  // Frozen applies to the items that come from the base; a topic added to the frozen set itself is
  // free.
  const TopicId parent = Make(frozen, "above", TPOP_OR);
  EXPECT_EQ(TpcTopicIsFrozen(gsv, parent, 0), 0);
  Link(parent, fixed);
  EXPECT_EQ(Children(parent), std::vector<TopicId>{fixed});
  // The link is also found from the child's side, so the parent chain of a frozen topic does
  // change.
  EXPECT_EQ(Parents(fixed), std::vector<TopicId>{parent});
  // The writable edited set over the same base may change it.
  TopicSetDriver* edit = TpcSessionSetGet(gsv, TPC_SET_EDIT, 1);
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(TpcTopicRename(gsv, edit->base | 1, "moved"), 0);
  EXPECT_EQ(Text(edit->base | 1, TPC_ATTR_NAME), "moved");
  EXPECT_EQ(Text(fixed, TPC_ATTR_NAME), "fixed");
  EXPECT_EQ(TpcTopicIsEdited(gsv, edit->base | 1), 1);
  EXPECT_EQ(TpcTopicIsEdited(gsv, TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0)->base | 1), 0);
}

TEST_F(TpcEditTest, TheFirstNameChangeBuildsTheOrderFromTheBase) {
  TopicSetDriver* base = Db(dir / "base.std", kSystemWrite, true);
  ASSERT_NE(base, nullptr);
  const TopicId a = Make(base, "alpha", TPOP_AND);
  const TopicId c = Make(base, "gamma", TPOP_AND);
  Make(base, "omega", TPOP_AND);
  TopicSetDriver* edit = Edit(base);
  ASSERT_NE(edit, nullptr);
  // The same topic as c, addressed through the edited set: its index is kept and the set part
  // replaced.
  const TopicId c2 = edit->base | (c & TPC_INDEX_MASK);
  int32_t at = -1;
  // An exact find gives the position in the name order. With alpha at 0, gamma at 1 and omega at 2
  // the answer is 1, and the edited set has no change of its own yet.
  ASSERT_EQ(TpcTopicFind(gsv, edit, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>("gamma"), &at), 0);
  EXPECT_EQ(at, 1);
  ASSERT_EQ(TpcTopicRename(gsv, c2, "beta"), 0);
  const TopicId z = Make(edit, "zeta", TPOP_AND);
  std::vector<std::string> names;
  intptr_t count = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, edit, TPC_HDR_NAMES, &count), 0);
  // FIND_AT takes a position and gives a topic id, so this loop reads the names in sorted order.
  for (intptr_t p = 0; p < count; ++p) {
    int32_t id = 0;
    ASSERT_EQ(TpcTopicFind(gsv, edit, TPC_FIND_AT, static_cast<uintptr_t>(p), &id), 0);
    names.push_back(Text(static_cast<TopicId>(id), TPC_ATTR_NAME));
  }
  // The rename moved nothing here, since beta sorts where gamma was, and zeta went to the end.
  // Four entries also show that the old name left no second one.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "omega", "zeta"}));
  int32_t id = 0;
  // This kind of find ignores case and returns the id, where the exact find returns a position.
  EXPECT_EQ(TpcTopicFind(gsv, edit, TPC_FIND_NAME, reinterpret_cast<uintptr_t>("ZETA"), &id), 0);
  EXPECT_EQ(static_cast<TopicId>(id), z);
  // 1 means that the name was not found, as opposed to a negative error.
  EXPECT_EQ(TpcTopicFind(gsv, edit, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>("gamma"), &at), 1);
  // The base still has its own order.
  ASSERT_EQ(TpcTopicFind(gsv, base, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>("gamma"), &at), 0);
  EXPECT_EQ(Text(a, TPC_ATTR_NAME), "alpha");
}

// Positions count from 0 and -1 means last. The list grows as a, then a b, then a c b, then a c b
// d, and finally e a c b d.
TEST_F(TpcEditTest, LinkPositionsPutTheChildBeforeTheNthOrLast) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "g", TPOP_OR);
  const TopicId a = Word(set, "a"), b = Word(set, "b"), c = Word(set, "c"), d = Word(set, "d"),
                e = Word(set, "e");
  Link(g, a, 0);
  Link(g, b, -1);
  Link(g, c, 1);   // second
  Link(g, d, 99);  // past the end: last
  Link(g, e, 0);   // first
  EXPECT_EQ(Children(g), (std::vector<TopicId>{e, a, c, b, d}));
  EXPECT_EQ(TpcChildCount(gsv, g), 5);
  // TpcChildNth returns the link and not the child, so the child's id is read from the link's
  // CNODE.
  EXPECT_EQ(Int(TpcChildNth(gsv, g, 2), TPC_ATTR_CNODE), static_cast<int32_t>(c));
  EXPECT_EQ(Int(TpcChildNth(gsv, g, -1), TPC_ATTR_CNODE), static_cast<int32_t>(d));
  // Reading is stricter than linking: position 99 was taken as the end above, but reading at 5 in
  // a list of five gives 0.
  EXPECT_EQ(TpcChildNth(gsv, g, 5), 0u);
  ASSERT_EQ(TpcTopicUnlink(gsv, TpcChildNth(gsv, g, 2)), 0);
  EXPECT_EQ(Children(g), (std::vector<TopicId>{e, a, b, d}));
  // The unlink has to take the link out of both chains, the parent's children and the child's
  // parents.
  EXPECT_EQ(TpcParentCount(gsv, c), 0);
}

// Follows one link from a negated weight to a plain one and back to the defaults, which are weight
// 127 and threshold 0. The parent's stamp tells whether a call counted as a change.
TEST_F(TpcEditTest, WeightsOfLinks) {
  TopicSetDriver* set = Db(dir / "w.std", kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "g", TPOP_AND);
  const TopicId plain = Link(g, Word(set, "a"));
  EXPECT_EQ(Int(plain, TPC_ATTR_WEIGHT), 127);
  EXPECT_EQ(Int(plain, TPC_ATTR_THRESH), 0);
  // The fields are negate, weight and threshold, in this order.
  const TpcWeight negated{1, 50, 0};
  const TopicId l = Link(g, Word(set, "b"), -1, &negated);
  // Negation is kept inside the weight number by adding 128, so 50 reads as 178. TpcWeightGet
  // takes the two apart again.
  EXPECT_EQ(Int(l, TPC_ATTR_WEIGHT), 178);
  const TpcWeight t{0, 20, 3};
  ASSERT_EQ(TpcWeightSet(gsv, l, &t), 0);
  TpcWeight back{};
  ASSERT_EQ(TpcWeightGet(gsv, l, &back), 0);
  EXPECT_EQ(back.negate, 0);
  EXPECT_EQ(back.weight, 20);
  EXPECT_EQ(back.threshold, 3);
  const int32_t stamp = Int(g, TPC_ATTR_STAMP);
  ASSERT_EQ(TpcWeightSet(gsv, l, &t), 0);  // the same weight: nothing changes
  EXPECT_EQ(Int(g, TPC_ATTR_STAMP), stamp);
  // A null weight puts the defaults back; as this differs from 20 and 3, the parent's stamp moves.
  ASSERT_EQ(TpcWeightSet(gsv, l, nullptr), 0);
  EXPECT_EQ(Int(l, TPC_ATTR_WEIGHT), 127);
  EXPECT_EQ(Int(l, TPC_ATTR_THRESH), 0);
  EXPECT_GT(Int(g, TPC_ATTR_STAMP), stamp);
}

// p holds shared, own and named, q also holds shared, and own holds leaf. The cascade goes down
// through own to leaf, but stops at shared, which q still needs, and at named, which is kept for
// its name even with no parent left.
TEST_F(TpcEditTest, ACascadeDeleteOnlyUnlinksAChildThatHangsElsewhereToo) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId p = Make(set, "p", TPOP_AND);
  const TopicId q = Make(set, "q", TPOP_AND);
  const TopicId shared = Make(set, nullptr, TPOP_OR);
  const TopicId own = Make(set, nullptr, TPOP_OR);
  const TopicId named = Make(set, "named", TPOP_OR);
  const TopicId leaf = Word(set, "leaf");
  Link(p, shared);
  Link(q, shared);
  Link(p, own);
  Link(own, leaf);
  Link(p, named);
  // The last argument asks for the cascade.
  ASSERT_EQ(TpcTopicDelete(gsv, p, 1), 0);
  // A deleted topic's attributes can still be read, so deletion shows as a flag and not as a
  // failed read.
  auto deleted = [&](TopicId t) { return (Int(t, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED) != 0; };
  EXPECT_TRUE(deleted(p));
  EXPECT_TRUE(deleted(own));
  EXPECT_TRUE(deleted(leaf));  // an edited set gives no internal ids: the word goes too
  EXPECT_FALSE(deleted(shared));
  EXPECT_FALSE(deleted(named));
  EXPECT_EQ(Parents(shared), std::vector<TopicId>{q});
  EXPECT_TRUE(Parents(named).empty());
  int32_t at = 0;
  EXPECT_EQ(TpcTopicFind(gsv, set, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>("p"), &at), 1);
}

// The counterpart of leaf in the cascade test: in a set opened directly a word gets an internal
// id, and that id keeps it alive although it has no name and no parent left.
TEST_F(TpcEditTest, AnIndexedWordStaysWhenItsParentIsDeleted) {
  TopicSetDriver* set = Db(dir / "iid.std", kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "g", TPOP_AND);
  const TopicId w = Word(set, "kept");
  Link(g, w);
  EXPECT_GT(Int(w, TPC_ATTR_IID), 0);
  ASSERT_EQ(TpcTopicDelete(gsv, g, 1), 0);
  EXPECT_EQ(Int(w, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, 0);
  EXPECT_TRUE(Parents(w).empty());
}

TEST_F(TpcEditTest, LinksThatWouldBreakTheTreeAreRefused) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId top = Make(set, "top", TPOP_AND);
  const TopicId mid = Make(set, "mid", TPOP_OR);
  const TopicId word = Word(set, "w");
  Link(top, mid);
  Link(mid, word);
  TopicId l = 0;
  // top already holds mid, so hanging top under mid would close a loop; a topic under itself is
  // the shortest such loop.
  EXPECT_EQ(TpcTopicLink(gsv, &l, mid, top, -1, nullptr, 0), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_CYCLE));
  EXPECT_EQ(TpcTopicLink(gsv, &l, top, top, -1, nullptr, 0), -2);
  // A word is a leaf and can have no children.
  EXPECT_EQ(TpcTopicLink(gsv, &l, word, mid, -1, nullptr, 0), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_TERMINAL));
  // Precedence: an And cannot stand under a Phrase.
  const TopicId phrase = Make(set, nullptr, TPOP_PHRASE);
  // mid is an Or topic. The checking call refuses it under the phrase, while the plain call two
  // lines down accepts the same pair, so a caller that wants precedence kept has to choose the
  // checking one.
  EXPECT_EQ(TpcTopicLinkChecked(gsv, &l, phrase, mid, -1, nullptr), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_PRECEDENCE));
  EXPECT_EQ(TpcTopicLink(gsv, &l, phrase, mid, -1, nullptr, 0), 0);  // unchecked
  // Under an Any, the Any's parents decide too.
  const TopicId phrase2 = Make(set, nullptr, TPOP_PHRASE);
  const TopicId any = Make(set, nullptr, TPOP_ANY);
  Link(phrase2, any);
  // The message looked for next was already recorded above; without clearing, the check would pass
  // on the old one.
  recorder.Clear();
  // any hangs under phrase2, so what a Phrase cannot hold is refused here too. The word linked
  // next is accepted.
  EXPECT_EQ(TpcTopicLinkChecked(gsv, &l, any, Make(set, nullptr, TPOP_SENTENCE), -1, nullptr), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_PRECEDENCE));
  EXPECT_EQ(TpcTopicLinkChecked(gsv, &l, any, Word(set, "ok"), -1, nullptr), 0);
  // The other set's topic cannot be linked.
  TopicSetDriver* other = Db(dir / "o.std", kSystemWrite, true);
  // Both topics are valid by themselves; a link can only join two topics of one set.
  EXPECT_EQ(TpcTopicLink(gsv, &l, top, Make(other, "x", TPOP_AND), -1, nullptr, 0), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_OTHER_SET));
}

TEST_F(TpcEditTest, OperatorChangesKeepThePrecedence) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "g", TPOP_AND);
  const TopicId inner = Make(set, nullptr, TPOP_OR);
  Link(g, inner);
  Link(inner, Word(set, "a"));
  // The third argument selects what to change: 1 the operator, 2 its argument. The change is
  // tested against the children, and g holds an Or.
  EXPECT_EQ(TpcTopicOpSet(gsv, g, 1, TPOP_PHRASE, 0, 1), -2);  // an Or under a Phrase
  EXPECT_TRUE(recorder.Has(TPC_E_OP_CHANGE));
  // inner may become a Phrase because its parent is an And and its only child a word.
  EXPECT_EQ(TpcTopicOpSet(gsv, inner, 1, TPOP_PHRASE, 0, 1), 0);
  EXPECT_EQ(Int(inner, TPC_ATTR_OP), TPOP_PHRASE);
  // Only the argument is selected, so the 0 passed as operator is ignored and Phrase stays.
  EXPECT_EQ(TpcTopicOpSet(gsv, inner, 2, 0, 7, 1), 0);
  EXPECT_EQ(Int(inner, TPC_ATTR_OPARG), 7);
  EXPECT_EQ(Int(inner, TPC_ATTR_OP), TPOP_PHRASE);
}

// A new topic starts at 1 and each change adds one. The parent goes from 1 to 2 by the link, and
// to 3 when its child's value changes.
TEST_F(TpcEditTest, StampsOfASystemSetCountUpAndWrap) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId parent = Make(set, "p", TPOP_AND);
  const TopicId w = Word(set, "w");
  EXPECT_EQ(Int(w, TPC_ATTR_STAMP), 1);
  Link(parent, w);
  EXPECT_EQ(Int(parent, TPC_ATTR_STAMP), 2);
  // Placed at the top of the range, so that the next change wraps to 101 instead of going on to
  // 32753. The wrap does not return to 1, the stamp of a new topic.
  ASSERT_EQ(TpcAttrIntSet(gsv, w, TPC_ATTR_STAMP, 32752), 0);
  ASSERT_EQ(TpcTopicValueSet(gsv, w, "v"), 0);
  EXPECT_EQ(Int(w, TPC_ATTR_STAMP), 101);
  EXPECT_EQ(Int(parent, TPC_ATTR_STAMP), 3);  // marked from below
  EXPECT_EQ(Int(w, TPC_ATTR_FLAGS) & TPC_FLAG_EDITED, TPC_FLAG_EDITED);
  // Negative stamps belong to user sets; a change to a topic that carries one in a system set is
  // refused.
  ASSERT_EQ(TpcAttrIntSet(gsv, w, TPC_ATTR_STAMP, -4), 0);
  EXPECT_EQ(TpcTopicValueSet(gsv, w, "u"), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_STAMP));
  EXPECT_EQ(TpcTopicFlagClass(gsv, parent), 17);
}

// User edits are marked by negative stamps. The first edit of a topic with a positive stamp moves
// that stamp to the stash and starts at -1; later edits go to -2 and on. A parent marked through
// its child gets the new stamp but keeps its stash.
TEST_F(TpcEditTest, StampsOfAUserSetCountDownAndStashTheOldOne) {
  TopicSetDriver* base = nullptr;
  ASSERT_EQ(TdrvTdbOpen(gsv, &base, nullptr, TPC_ACCESS_USER | TPC_ACCESS_CREATE, 0), 0);
  // This base is opened without the fixture's helper, so it is added to the fixture's list of sets
  // by hand.
  sets_.push_back(base);
  TopicSetDriver* set = Edit(base, kUserEdit);
  ASSERT_NE(set, nullptr);
  const TopicId parent = Make(set, "p", TPOP_AND);
  const TopicId w = Word(set, "w");
  EXPECT_EQ(Int(w, TPC_ATTR_STAMP), -1);
  EXPECT_EQ(Int(w, TPC_ATTR_STASH), -1);
  Link(parent, w);
  // Positive stamps stand for topics not yet edited by the user: w's 7 should end up in the stash,
  // while the parent's stash of 5 should survive the parent's stamp of 3.
  ASSERT_EQ(TpcAttrIntSet(gsv, w, TPC_ATTR_STAMP, 7), 0);
  ASSERT_EQ(TpcAttrIntSet(gsv, parent, TPC_ATTR_STAMP, 3), 0);
  ASSERT_EQ(TpcAttrIntSet(gsv, parent, TPC_ATTR_STASH, 5), 0);
  ASSERT_EQ(TpcTopicValueSet(gsv, w, "v"), 0);
  EXPECT_EQ(Int(w, TPC_ATTR_STAMP), -1);
  EXPECT_EQ(Int(w, TPC_ATTR_STASH), 7);
  EXPECT_EQ(Int(parent, TPC_ATTR_STAMP), -1);
  EXPECT_EQ(Int(parent, TPC_ATTR_STASH), 5);  // operation 3 leaves the stash alone
  // The stamp is already negative, so it simply counts on from -1 to -2.
  ASSERT_EQ(TpcTopicValueSet(gsv, w, "u"), 0);
  EXPECT_EQ(Int(w, TPC_ATTR_STAMP), -2);
  // The lower end of the range wraps to -101, the mirror image of the system set's 101.
  ASSERT_EQ(TpcAttrIntSet(gsv, w, TPC_ATTR_STAMP, -32753), 0);
  ASSERT_EQ(TpcTopicValueSet(gsv, w, "t"), 0);
  EXPECT_EQ(Int(w, TPC_ATTR_STAMP), -101);
  EXPECT_EQ(TpcTopicFlagClass(gsv, w), 33);
  ASSERT_EQ(TpcTopicRename(gsv, parent, "q"), 0);
  // A rename changes the parent itself, so unlike the marking from below it does write the stash,
  // and 5 is replaced.
  EXPECT_EQ(Int(parent, TPC_ATTR_STASH), -1);
  ASSERT_EQ(TpcTopicTextSet(gsv, parent, TPC_ATTR_ANNOT, "n", 2), 0);
  ASSERT_EQ(TpcTopicTouch(gsv, nullptr, parent, TPC_TOUCH_ANNOT, nullptr), 0);
  EXPECT_EQ(Int(parent, TPC_ATTR_FLAGS) & TPC_FLAG_ANNOTATED, TPC_FLAG_ANNOTATED);
}

// Names are unique without regard to case, but a topic does not clash with itself, so Alpha may
// become ALPHA while Beta is refused next to beta. An unchanged text leaves the stamp alone.
TEST_F(TpcEditTest, Renames) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId a = Make(set, "Alpha", TPOP_AND);
  Make(set, "beta", TPOP_AND);
  const int32_t stamp = Int(a, TPC_ATTR_STAMP);
  ASSERT_EQ(TpcTopicRename(gsv, a, "Alpha"), 0);
  EXPECT_EQ(Int(a, TPC_ATTR_STAMP), stamp);       // the same text: nothing to do
  ASSERT_EQ(TpcTopicRename(gsv, a, "ALPHA"), 0);  // its own name in other letters
  EXPECT_EQ(Text(a, TPC_ATTR_NAME), "ALPHA");
  EXPECT_EQ(TpcTopicRename(gsv, a, "Beta"), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NAME_TAKEN));
  EXPECT_EQ(TpcTopicRename(gsv, a, "two words"), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NAME_BLANK));
  EXPECT_EQ(TpcTopicRename(gsv, a, "'quoted"), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NAME_START));
  const TopicId shared = Make(set, "shared", TPOP_OR);
  Link(a, shared);
  Link(Make(set, "other", TPOP_AND), shared);
  // shared now hangs under two parents, and a topic used in more than one place must keep its
  // name.
  EXPECT_EQ(TpcTopicRename(gsv, shared, nullptr), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_SHARED_NAME));
  EXPECT_EQ(TpcTopicRename(gsv, a, ""), 0);
  EXPECT_EQ(TPC_sugar_text(gsv, a, TPC_ATTR_NAME), nullptr);
  TopicId t = 0;
  // Creating a topic applies the same uniqueness rule as renaming one.
  EXPECT_EQ(TpcTopicCreate(gsv, set, &t, "beta", TPOP_AND), -2);
}

TEST_F(TpcEditTest, AWordOperatorTakesTheNameAsItsValue) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId w = Word(set, "dog");
  EXPECT_EQ(Text(w, TPC_ATTR_VALUE), "dog");
  EXPECT_EQ(TPC_sugar_text(gsv, w, TPC_ATTR_NAME), nullptr);
  TopicId t = 0;
  // For a word the given text is checked as a value and not as a name, hence TPC_E_VALUE here and
  // not the blank-in-name error that Renames expects.
  EXPECT_EQ(TpcTopicCreate(gsv, set, &t, "two words", TPOP_WORD), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_VALUE));
  const TopicId g = Make(set, "g", TPOP_AND);
  EXPECT_EQ(TpcTopicValueSet(gsv, g, "x"), -2);  // only word topics have a value
}

// Texts returned by TPC_sugar_text belong to the set and sit in a small ring. A pointer lasts
// through the next three such calls on the same set, and the fourth frees it; a caller who needs
// it longer has to copy it.
TEST_F(TpcEditTest, TheFifthTextOfASetFreesTheFirst) {
  TopicSetDriver* set = Db(dir / "ring.std", kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  std::vector<TopicId> t;
  for (const char* n : {"one", "two", "three", "four", "five"}) t.push_back(Make(set, n, TPOP_AND));
  std::vector<const char*> texts;
  // Five reads in a row with no other text read between them, so the order in the ring is known.
  for (TopicId id : t) texts.push_back(TPC_sugar_text(gsv, id, TPC_ATTR_NAME));
  // The second to the fifth are still valid; the first was freed by the fifth call (the
  // sanitizers would report a read of it, and its block may hold the fifth text now).
  EXPECT_STREQ(texts[1], "two");
  EXPECT_STREQ(texts[2], "three");
  EXPECT_STREQ(texts[3], "four");
  EXPECT_STREQ(texts[4], "five");
  // ring_position names the entry written last and not the next one to be used.
  EXPECT_EQ(set->ring[set->ring_position].text, texts[4]);
  for (const TpcRingEntry& e : set->ring) EXPECT_NE(e.id, t[0]);
}

TEST_F(TpcEditTest, DeletingAndPruning) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId keep = Make(set, "keep", TPOP_AND);
  // Pruning returns success without deleting here: the topic has no parent and no children, but it
  // has a name.
  EXPECT_EQ(TpcTopicPrune(gsv, keep), 0);
  EXPECT_EQ(Int(keep, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, 0);
  const TopicId loose = Make(set, nullptr, TPOP_AND);
  const TopicId child = Word(set, "c");
  Link(loose, child);
  // Empty means without children: keep has none, while loose holds one word.
  EXPECT_TRUE(TpcEmptyGroupTest(gsv, keep));
  EXPECT_FALSE(TpcEmptyGroupTest(gsv, loose));
  // The delete takes the unnamed group and the word that hung only there.
  EXPECT_EQ(TPCbplus_delete(gsv, loose), 0);
  EXPECT_EQ(Int(loose, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, TPC_FLAG_DELETED);
  EXPECT_EQ(Int(child, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, TPC_FLAG_DELETED);
  EXPECT_EQ(TpcTopicFlagClass(gsv, loose), 1);
  // Id 0 means no topic, and deleting it succeeds without doing anything.
  EXPECT_EQ(TPCbplus_delete(gsv, 0), 0);
}

}  // namespace

namespace {

// These tests call the allocators and the id lookup directly, below the topic functions that the
// other fixture exercises.
class TpcLimitTest : public zyn_test::TopicTest {};

TEST_F(TpcLimitTest, AnEditedSetHoldsAtMostItsTopicsAndLinks) {
  TopicSetDriver* set = Flat();
  ASSERT_NE(set, nullptr);
  TopicId t = 0;
  // Index 0 is never given out, so the set holds TPC_MAX_TOPICS - 1 topics and the last index is
  // TPC_MAX_TOPICS - 1.
  for (int i = 1; i < TPC_MAX_TOPICS; ++i) ASSERT_EQ(TdrvEditTopicAlloc(gsv, set, &t), 0) << i;
  EXPECT_EQ(t, set->base | (TPC_MAX_TOPICS - 1));
  EXPECT_EQ(TdrvEditTopicAlloc(gsv, set, &t), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_TOPICS));
  // A failed allocation clears the out-parameter, so the id from the last success cannot be taken
  // for a new one.
  EXPECT_EQ(t, 0u);
  // A freed one is taken again.
  ASSERT_EQ(TdrvEditTopicFree(gsv, set, set->base | 77), 0);
  ASSERT_EQ(TdrvEditTopicAlloc(gsv, set, &t), 0);
  // Every other index is in use, so only the freed 77 can come back.
  EXPECT_EQ(t, set->base | 77);
  TopicId l = 0;
  // Links have their own limit and their own id base, so a set full of topics still has room for
  // them.
  for (int i = 1; i < TPC_MAX_LINKS; ++i) ASSERT_EQ(TdrvEditLinkAlloc(gsv, set, &l), 0) << i;
  EXPECT_EQ(l, set->link_base | (TPC_MAX_LINKS - 1));
  EXPECT_EQ(TdrvEditLinkAlloc(gsv, set, &l), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_LINKS));
}

TEST_F(TpcLimitTest, AnIdWithoutASetNumberIsAnInternalError) {
  // The session's table of sets has to exist first, so that the lookups fail because of the ids
  // and not for lack of a table.
  ASSERT_EQ(TpcSessionTabNew(gsv, 0), 0);
  EXPECT_EQ(TpcSetOfId(gsv, 0x80000005u), nullptr);
  EXPECT_EQ(TpcSetOfId(gsv, 0x01000005u), nullptr);
  EXPECT_EQ(TpcSetOfId(gsv, 0x3F000005u), nullptr);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
  // The three ids above left a message; ids 0 and 1 must give null without one, which the last
  // check can show only from an empty recorder.
  recorder.Clear();
  EXPECT_EQ(TpcSetOfId(gsv, 1), nullptr);
  EXPECT_EQ(TpcSetOfId(gsv, 0), nullptr);
  EXPECT_EQ(TPC_sugar_int(gsv, 0, TPC_ATTR_OP), 0);
  EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
