// Topic editing: create, delete, link, unlink, rename, operator, value and weight changes. Each
// checks that the set may be written and that the change keeps the tree sound (operator
// precedence, no cycles, unique names), records the change on the topic (TpcTopicTouch: stamps,
// flags, internal ids, propagation to the parents) and then calls the driver.
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Where stamp counting starts over. A system stamp of 32752 or more is set back to 100 and then
// raised: 32751 becomes 32752, and the next change gives 101. A user stamp runs down to -32753,
// and the next change gives -101. The restart stays clear of 1 and -1, the stamps that creation
// writes.
constexpr int kStampWrap = 32752;

// Ids 0 and 1 fail without a message; another id whose set is not found is reported here, so
// callers just return -2.
TopicSetDriver* SetOf(Gsv* gsv, TopicId id) {
  TopicSetDriver* set = TpcSetOfId(gsv, id);
  if (set == nullptr && id != 0 && id != 1)
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_NUMBER, TPC_ID_SET(id));
  return set;
}

// The operator comes from the caller, as it may be one the topic does not hold; its argument is
// read from the topic.
const char* OpName(Gsv* gsv, TopicId topic, int32_t op) {
  return TpOp_name_withoparg(gsv, op, TPC_sugar_int(gsv, topic, TPC_ATTR_OPARG));
}

// Reports code with the labels and operator names of parent and child; -2.
int PairError(Gsv* gsv, int code, TopicId parent, int32_t parent_op, TopicId child,
              int32_t child_op) {
  char a[TPC_LABEL_SIZE * 8], b[TPC_LABEL_SIZE * 8];
  // Both labels are copied before the message is built, so neither depends on what the later label
  // and operator name calls do with their results.
  STR_sprintf(gsv, a, sizeof a, "%s", TpcTopicLabel(gsv, parent, 1));
  STR_sprintf(gsv, b, sizeof b, "%s", TpcTopicLabel(gsv, child, 1));
  // label_silent drops the message but not the failure: the result is -2 either way.
  TpcSessionTab* tab = TpcTab(gsv);
  if (tab == nullptr || !tab->label_silent)
    MSG_message(gsv, MCLASS_ERROR, code, a, b, OpName(gsv, parent, parent_op),
                OpName(gsv, child, child_op));
  return -2;
}

// Compares by the session's locale and ignores case. TpcTopicRename uses it to tell a change of
// case from a new name.
bool Same(Gsv* gsv, const char* a, const char* b) {
  return locStricmp(LocSessionLocale(gsv), a, b) == 0;
}

// Searches depth first from node down the child links: 0 when target is met, 1 when it is not
// below node, -2 on failure.
int Walk(Gsv* gsv, TopicSetDriver* set, TpcTemp* seen, TopicId node, TopicId target, int depth) {
  if (node == target) return 0;
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, node);
  // A topic can be reached through several parents. Once marked it was searched without success or
  // is still being searched, so going in again would find nothing new.
  if (TpcTempGet(gsv, seen, node) != 0) return 1;
  if (TpcTempSet(gsv, seen, node, 1) < 0) return -2;
  // With true the chain runs over the links to children, whose CNODE is read; with false, over the
  // links to parents, whose PNODE is read. Link 0 ends the chain.
  TpcChain chain(gsv, set, node, true);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 1;
    int32_t child = 0;
    if (TpcGet(gsv, set, link, TPC_ATTR_CNODE, &child) < 0) return -2;
    const int r = Walk(gsv, set, seen, static_cast<TopicId>(child), target, depth + 1);
    // Only 1 lets the search go on to the next child; both a find and a failure end it at once.
    if (r != 1) return r;
  }
}

// Checks child_op under every parent of an Any topic (and the parents of Any parents).
int PrecedenceUp(Gsv* gsv, TopicSetDriver* set, TopicId parent, int32_t parent_op, TopicId child,
                 int32_t child_op, int depth) {
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, parent);
  if (TpOp_valid_precedence(gsv, parent_op, child_op) != 0)
    return PairError(gsv, TPC_E_PRECEDENCE, parent, parent_op, child, child_op);
  // An Any parent passes its children through to its own parents, so the child's operator must
  // suit those too. With child C going under Any topic A, itself under P, C is tested against A
  // and then against P. The mask lets operators with further bits count as Any here, unlike the
  // exact test in ChildrenUnder.
  if ((parent_op & TPOP_OP_MASK) != TPOP_ANY) return 0;
  TpcChain chain(gsv, set, parent, false);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 0;
    int32_t grand = 0;
    if (TpcGet(gsv, set, link, TPC_ATTR_PNODE, &grand) < 0) return -2;
    // The operator of a higher parent is the stored one; the caller supplies only that of the
    // first parent.
    const int32_t op = TpcOpOf(gsv, static_cast<TopicId>(grand));
    if (PrecedenceUp(gsv, set, static_cast<TopicId>(grand), op, child, child_op, depth + 1) < 0)
      return -2;
  }
}

// Every child of topic (and the children of its children whose operator is exactly Any) must
// stand under op.
int ChildrenUnder(Gsv* gsv, TopicSetDriver* set, TopicId topic, int32_t op, int depth) {
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  TpcChain chain(gsv, set, topic, true);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 0;
    int32_t child = 0;
    if (TpcGet(gsv, set, link, TPC_ATTR_CNODE, &child) < 0) return -2;
    const int32_t child_op = TpcOpOf(gsv, static_cast<TopicId>(child));
    // No pair is reported here or in ParentsOver, unlike PrecedenceUp: TpcTopicOpSet reports the
    // refused operator once for the whole check.
    if (TpOp_valid_precedence(gsv, op, child_op) != 0) return -2;
    if (child_op == TPOP_ANY &&
        ChildrenUnder(gsv, set, static_cast<TopicId>(child), op, depth + 1) < 0)
      return -2;
  }
}

// op must stand under every parent of topic (and under the parents of Any parents).
int ParentsOver(Gsv* gsv, TopicSetDriver* set, TopicId topic, int32_t op, int depth) {
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  TpcChain chain(gsv, set, topic, false);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 0;
    int32_t parent = 0;
    if (TpcGet(gsv, set, link, TPC_ATTR_PNODE, &parent) < 0) return -2;
    const int32_t parent_op = TpcOpOf(gsv, static_cast<TopicId>(parent));
    if (TpOp_valid_precedence(gsv, parent_op, op) != 0) return -2;
    // Topics are not marked as seen, so an ancestor reached by two paths is tested twice; the
    // depth limit is what bounds the recursion.
    if ((parent_op & TPOP_OP_MASK) == TPOP_ANY &&
        ParentsOver(gsv, set, static_cast<TopicId>(parent), op, depth + 1) < 0)
      return -2;
  }
}

// Tests a new operator in both directions before it is stored. The children are skipped when
// TpOp_isevaccrue accepts new_op, the parents when it accepts old_op, so the two skips look at
// different operators.
int OpChangeCheck(Gsv* gsv, TopicSetDriver* set, TopicId topic, int32_t old_op, int32_t new_op) {
  if (!TpOp_isevaccrue(gsv, new_op) && ChildrenUnder(gsv, set, topic, new_op, 0) < 0) return -2;
  if (!TpOp_isevaccrue(gsv, old_op) && ParentsOver(gsv, set, topic, new_op, 0) < 0) return -2;
  return 0;
}

// Sees to it that a topic has an internal id where one is needed. An edit set gets 0 in its place;
// elsewhere an id already given is kept, and a new one is taken only if TpcIidNeeded asks for it
// by operator and flags.
int IidRenew(Gsv* gsv, TopicSetDriver* set, TopicId topic) {
  if (set->kind == TPC_KIND_EDIT) return set->methods.int_set(gsv, set, topic, TPC_ATTR_IID, 0);
  int32_t iid = 0, op = 0, flags = 0;
  if (TpcGet(gsv, set, topic, TPC_ATTR_IID, &iid) < 0) return -2;
  if (iid != 0) return 0;
  if (TpcGet(gsv, set, topic, TPC_ATTR_OP, &op) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_FLAGS, &flags) < 0)
    return -2;
  if (!TpcIidNeeded(gsv, op, flags)) return 0;
  // The new id is one above the header's highest: with 41 there, the header and then the topic get
  // 42. The header goes first, so a failure on the topic skips a number rather than letting it be
  // given twice.
  intptr_t maxiid = 0;
  if (set->methods.header_get(gsv, set, TPC_HDR_MAXIID, &maxiid) < 0 ||
      set->methods.header_set(gsv, set, TPC_HDR_MAXIID, maxiid + 1) < 0)
    return -2;
  return set->methods.int_set(gsv, set, topic, TPC_ATTR_IID, static_cast<int32_t>(maxiid + 1));
}

// What a stashed topic's removed name should update is not settled: nothing, for now.
int NameNote(Gsv*, TopicSetDriver*, TopicId, const char*) {
  return 0;
}

// Packs the negate bit and the masked weight into one attribute value; TpcWeightGet unpacks it.
// The threshold is not part of it and has its own attribute.
int Weight(const TpcWeight* w) {
  if (w == nullptr) return TPC_WEIGHT_NONE;
  return (w->negate ? TPC_WEIGHT_NEGATE : 0) | (w->weight & TPC_WEIGHT_MASK);
}

}  // namespace

// Both operators are taken as given, so a pair can be tested before it is stored. The child serves
// only for the message; the set and the parents above come from parent.
int TpcPrecedenceCheck(Gsv* gsv, TopicId parent, int32_t parent_op, TopicId child,
                       int32_t child_op) {
  TopicSetDriver* set = SetOf(gsv, parent);
  if (set == nullptr) return -2;
  return PrecedenceUp(gsv, set, parent, parent_op, child, child_op, 0);
}

// Returns 0 when topic is root or lies below it, 1 when it does not, -2 on failure. Topics of
// different sets give 1, since TpcTopicLink does not join sets. The lookup reports nothing for an
// unknown id.
int TpcSubtreeFind(Gsv* gsv, TopicId topic, TopicId root) {
  if (topic == root) return 0;
  TopicSetDriver* set = TpcSetOfId(gsv, root);
  if (set == nullptr || TpcSetOfId(gsv, topic) != set) return 1;
  TpcTemp* seen = nullptr;
  if (TpcTempNew(gsv, &seen, set, 1) < 0) return -2;
  const int r = Walk(gsv, set, seen, root, topic, 0);
  TpcTempFree(gsv, seen);
  return r;
}

// Records a change on a topic and, if that moved its stamp, on its ancestors. System stamps count
// up from 1, user stamps down from -1, and the stash keeps the stamp a topic had before its first
// content change in a user set. Callers that remove or replace something touch first, while the
// old state can still be read.
int TpcTouch(Gsv* gsv, TopicSetDriver* set, TopicId topic, int op, const char* extra, int depth) {
  if (set == nullptr) set = SetOf(gsv, topic);
  if (set == nullptr) return -2;
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  int32_t flags = 0;
  if (TpcGet(gsv, set, topic, TPC_ATTR_FLAGS, &flags) < 0) return -2;
  // Flags are gathered here and written once near the end, if the low 16 bits differ from the
  // value read.
  uint32_t working =
      static_cast<uint32_t>(flags) | (set->kind == TPC_KIND_EDIT ? TPC_FLAG_EDITED : 0);
  if (TpcWriteCheck(gsv, set, topic) < 0) return -2;
  // Set when a stamp was written, which is what sends the touch on to the parents. Delete, rename
  // and annotation leave it false, so they stop at the topic.
  bool stamped = false;
  int32_t stamp = 0, stash = 0;
  auto write = [&](int attribute, int32_t value) {
    return set->methods.int_set(gsv, set, topic, attribute, value) < 0 ? -2 : 0;
  };
  switch (set->access & 0xF0) {
    case TPC_ACCESS_LEVEL64 | TPC_ACCESS_SYSTEM:
    case TPC_ACCESS_LEVEL64 | TPC_ACCESS_USER:
      // Sets of this level record nothing but deletion; other touches return before the flags are
      // written.
      if (op != TPC_TOUCH_DELETE) return 0;
      working |= TPC_FLAG_DELETED;
      break;
    case TPC_ACCESS_LEVEL128 | TPC_ACCESS_SYSTEM:
      if (op == TPC_TOUCH_CREATED) {
        if (write(TPC_ATTR_STAMP, 1) < 0 || IidRenew(gsv, set, topic) < 0) return -2;
        stamped = true;
      } else if (op == TPC_TOUCH_CONTENT || op == TPC_TOUCH_BELOW) {
        if (TpcGet(gsv, set, topic, TPC_ATTR_STAMP, &stamp) < 0) return -2;
        // A negative stamp belongs to the user's counting and is an error in a system set.
        if (stamp < 0) {
          char text[16];
          STR_sprintf(gsv, text, sizeof text, "%d", stamp);
          TpcTopicError(gsv, topic, TPC_E_STAMP, 1, text);
          return -2;
        }
        // The reset comes before the increment, so the stamp written is 101.
        if (stamp >= kStampWrap) stamp = 100;
        if (write(TPC_ATTR_STAMP, stamp + 1) < 0) return -2;
        stamped = true;
      } else if (op == TPC_TOUCH_DELETE) {
        working |= TPC_FLAG_DELETED;
      }
      break;
    case TPC_ACCESS_LEVEL128 | TPC_ACCESS_USER:
      if (op == TPC_TOUCH_CREATED) {
        // The stash of -1 marks a topic that began in the user set and has no earlier stamp to
        // keep.
        if (write(TPC_ATTR_STAMP, -1) < 0 || write(TPC_ATTR_STASH, -1) < 0 ||
            IidRenew(gsv, set, topic) < 0)
          return -2;
        stamped = true;
      } else if (op == TPC_TOUCH_CONTENT || op == TPC_TOUCH_BELOW) {
        if (TpcGet(gsv, set, topic, TPC_ATTR_STAMP, &stamp) < 0) return -2;
        // The user already changed this topic, so the count goes on downwards. With
        // TPC_ACCESS_NOCOUNT the stamp stays as it is, and the parents are not touched either.
        if (stamp < 0) {
          if (!(set->access & TPC_ACCESS_NOCOUNT)) {
            if (stamp < -kStampWrap) stamp = -100;
            if (write(TPC_ATTR_STAMP, stamp - 1) < 0) return -2;
            stamped = true;
          }
        } else {
          // First change in the user set. With stamp 7, a content touch stores 7 in the stash and
          // then writes -1; the next one gives -2. A touch from below leaves the stash alone, as
          // the topic itself did not change. The stash goes first, so if that write fails the old
          // stamp is still in place.
          if (op == TPC_TOUCH_CONTENT && write(TPC_ATTR_STASH, stamp) < 0) return -2;
          if (write(TPC_ATTR_STAMP, -1) < 0 || IidRenew(gsv, set, topic) < 0) return -2;
          stamped = true;
        }
      } else if (op == TPC_TOUCH_RENAME || op == TPC_TOUCH_DELETE) {
        if (TpcGet(gsv, set, topic, TPC_ATTR_STASH, &stash) < 0) return -2;
        // A stash below zero means there is no earlier topic whose name would matter. TPC_OWN_NAME
        // asks for the stored name; a rename hands over the old one as text.
        if (stash >= 0) {
          const char* name =
              extra == TPC_OWN_NAME ? TPC_sugar_text(gsv, topic, TPC_ATTR_NAME) : extra;
          if (NameNote(gsv, set, topic, name) < 0) return -2;
        }
        // Deletion keeps the stash and sets the flag, while a rename clears the stash to -1, as
        // for a topic created in this set.
        if (op == TPC_TOUCH_DELETE)
          working |= TPC_FLAG_DELETED;
        else if (write(TPC_ATTR_STASH, -1) < 0)
          return -2;
      } else if (op == TPC_TOUCH_ANNOT) {
        working |= TPC_FLAG_ANNOTATED;
      }
      break;
    default:
      break;
  }
  // Bits above the low 16 are not kept in the stored flags.
  if ((working & 0xFFFF) != static_cast<uint32_t>(flags) &&
      write(TPC_ATTR_FLAGS, static_cast<int32_t>(working & 0xFFFF)) < 0)
    return -2;
  if (!stamped) return 0;
  // Parents are touched as changed below, level by level. Nothing marks those already done: if a
  // topic stands under A and B, and both under R, one change moves the stamp of R twice, from 5 to
  // 7 in a system set.
  TpcChain chain(gsv, set, topic, false);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 0;
    int32_t parent = 0;
    if (TpcGet(gsv, set, link, TPC_ATTR_PNODE, &parent) < 0 ||
        TpcTouch(gsv, set, static_cast<TopicId>(parent), TPC_TOUCH_BELOW, nullptr, depth + 1) < 0)
      return -2;
  }
}

extern "C" {

// For an operator that TpOp_isautodef accepts, name is the topic's value and the topic stays
// unnamed; otherwise it must be a valid name not yet in the set. A null or empty name makes an
// unnamed topic.
ZYN_API int TpcTopicCreate(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                           int32_t op) {
  if (out != nullptr) *out = 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr) return -2;
  // There is no topic to ask about yet, so the set's base id stands in for it.
  if (TpcWriteCheck(gsv, set, set->base) < 0) return -2;
  if (name != nullptr && name[0] == '\0') name = nullptr;
  const char* value = nullptr;
  if (name != nullptr && TpOp_isautodef(gsv, op)) {
    if (!TpcValueCheck(gsv, name, op, 1)) return -2;
    value = name;
    name = nullptr;
  } else if (name != nullptr) {
    if (!TpcNameCheck(gsv, name, op, 1)) return -2;
    int32_t at = 0;
    const int rc =
        set->methods.find(gsv, set, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>(name), &at);
    if (rc < 0) return -2;
    // The lookup gives 0 when the name exists, a negative result on failure and a positive one
    // when the name is free.
    if (rc == 0) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_NAME_TAKEN, name);
      return -2;
    }
  }
  TopicId topic = 0;
  if (set->methods.topic_create(gsv, set, &topic, name, op) < 0) return -2;
  // Handed out as soon as the topic exists, so a caller can get -2 together with the id of a topic
  // that was created.
  if (out != nullptr) *out = topic;
  if (value != nullptr && TpcTopicValueSet(gsv, topic, value) < 0) return -2;
  // Comes after the value, whose setting makes a content touch of its own: the creation stamp must
  // be the last one written.
  if (TpcTouch(gsv, set, topic, TPC_TOUCH_CREATED, nullptr, 0) < 0) return -2;
  return 0;
}

// The touch comes first because it reads and flags the topic, which the driver then removes. What
// cascade covers is left to the driver.
ZYN_API int TpcTopicDelete(Gsv* gsv, TopicId topic, int cascade) {
  TopicSetDriver* set = SetOf(gsv, topic);
  if (set == nullptr || TpcWriteCheck(gsv, set, topic) < 0) return -2;
  if (TpcTouch(gsv, set, topic, TPC_TOUCH_DELETE, TPC_OWN_NAME, 0) < 0) return -2;
  return set->methods.topic_delete(gsv, set, topic, cascade) < 0 ? -2 : 0;
}

// A terminal parent, a child of another set and a cycle are refused even when check is 0; check
// governs only the precedence test.
ZYN_API int TpcTopicLink(Gsv* gsv, TopicId* out, TopicId parent, TopicId child, int32_t position,
                         const TpcWeight* weight, int check) {
  if (out != nullptr) *out = 0;
  TopicSetDriver* set = SetOf(gsv, parent);
  if (set == nullptr) return -2;
  if (TpcWriteCheck(gsv, set, parent) < 0) return -2;
  if (child == 0) return -2;
  if (TpcSetOfId(gsv, child) != set) {
    char a[TPC_LABEL_SIZE * 8];
    STR_sprintf(gsv, a, sizeof a, "%s", TpcTopicLabel(gsv, parent, 1));
    MSG_message(gsv, MCLASS_ERROR, TPC_E_OTHER_SET, a, TpcTopicLabel(gsv, child, 1));
    return -2;
  }
  int32_t parent_op = 0, child_op = 0;
  if (TpcGet(gsv, set, parent, TPC_ATTR_OP, &parent_op) < 0 ||
      TpcGet(gsv, set, child, TPC_ATTR_OP, &child_op) < 0)
    return -2;
  if (TpOp_isterminal(gsv, parent_op))
    return PairError(gsv, TPC_E_TERMINAL, parent, parent_op, child, child_op);
  if (check && PrecedenceUp(gsv, set, parent, parent_op, child, child_op, 0) < 0) return -2;
  // A cycle would arise if parent already lay below child. With B under A, linking A under B
  // searches the subtree of A, finds B and is refused; linking a topic under itself is refused the
  // same way.
  const int below = TpcSubtreeFind(gsv, parent, child);
  if (below < 0) return -2;
  if (below == 0) return PairError(gsv, TPC_E_CYCLE, parent, parent_op, child, child_op);
  // The parent's content changes, not the child's, so the touch starts at the parent.
  if (TpcTouch(gsv, set, parent, TPC_TOUCH_CONTENT, nullptr, 0) < 0) return -2;
  TopicId link = 0;
  if (set->methods.link(gsv, set, &link, parent, child, position, parent_op, child_op) < 0)
    return -2;
  // Set before the weight is written: on a failure there the link exists and the caller has its
  // id.
  if (out != nullptr) *out = link;
  if (set->methods.int_set(gsv, set, link, TPC_ATTR_WEIGHT, Weight(weight)) < 0) return -2;
  // A zero threshold is not written for a new link; TpcWeightSet does write it, since an existing
  // link may hold another value.
  if (weight != nullptr && weight->threshold != 0 &&
      set->methods.int_set(gsv, set, link, TPC_ATTR_THRESH, weight->threshold) < 0)
    return -2;
  return 0;
}

ZYN_API int TpcTopicLinkChecked(Gsv* gsv, TopicId* out, TopicId parent, TopicId child,
                                int32_t position, const TpcWeight* weight) {
  return TpcTopicLink(gsv, out, parent, child, position, weight, 1);
}

ZYN_API int TpcTopicUnlink(Gsv* gsv, TopicId link) {
  TopicSetDriver* set = SetOf(gsv, link);
  if (set == nullptr || TpcWriteCheck(gsv, set, link) < 0) return -2;
  // The parent is read from the link and touched before the driver takes the link away.
  int32_t parent = 0;
  if (TpcGet(gsv, set, link, TPC_ATTR_PNODE, &parent) < 0) return -2;
  if (parent != 0 &&
      TpcTouch(gsv, set, static_cast<TopicId>(parent), TPC_TOUCH_CONTENT, nullptr, 0) < 0)
    return -2;
  return set->methods.unlink(gsv, set, link) < 0 ? -2 : 0;
}

// A null or empty name removes the name. The steps share rc, so that the copy of the old name is
// freed at the one exit below.
ZYN_API int TpcTopicRename(Gsv* gsv, TopicId topic, const char* name) {
  TopicSetDriver* set = SetOf(gsv, topic);
  if (set == nullptr || TpcWriteCheck(gsv, set, topic) < 0) return -2;
  char* old = nullptr;
  int32_t length = 0;
  if (set->methods.text_get(gsv, set, topic, TPC_ATTR_NAME, &old, &length) < 0) return -2;
  // The old name as a copy of our own: the driver's text may go with the change.
  const bool had = old != nullptr && old[0] != '\0';
  char* before = had ? HEAP_strcpy_big(gsv, nullptr, old, HEAP_NO_COLOR) : nullptr;
  set->methods.text_free(gsv, set, topic, TPC_ATTR_NAME, old);
  // Tells a failed copy from a topic that had no name.
  if (had && before == nullptr) return -2;
  if (name != nullptr && name[0] == '\0') name = nullptr;
  int rc = 0;
  int32_t op = 0;
  if (name != nullptr) {
    rc = TpcGet(gsv, set, topic, TPC_ATTR_OP, &op);
    if (rc == 0 && !TpcNameCheck(gsv, name, op, 1)) rc = -2;
  }
  // Nothing to do when there was no name and none is given, or when the names match exactly; no
  // stamp or flag moves then.
  bool nothing = rc == 0 && name == nullptr && before == nullptr;
  if (rc == 0 && name != nullptr && before != nullptr && Same(gsv, name, before))
    nothing = strcmp(name, before) == 0;
  // A topic under several parents must keep its name; with one parent or none it may lose it.
  if (rc == 0 && !nothing && name == nullptr) {
    const int parents = TpcParentCount(gsv, topic);
    if (parents < 0) rc = -2;
    if (parents > 1) {
      TpcTopicError(gsv, topic, TPC_E_SHARED_NAME, 1, nullptr);
      rc = -2;
    }
  }
  // A change of case alone, as from "Cat" to "cat", skips the lookup, which could meet the topic's
  // own name and report it as taken.
  if (rc == 0 && !nothing && name != nullptr && !(before != nullptr && Same(gsv, name, before))) {
    int32_t at = 0;
    const int found =
        set->methods.find(gsv, set, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>(name), &at);
    if (found < 0) rc = -2;
    if (found == 0) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_NAME_TAKEN, name);
      rc = -2;
    }
  }
  if (rc == 0 && !nothing) {
    // The old name goes along for a topic that still has a stash; the touch also clears that
    // stash.
    rc = TpcTouch(gsv, set, topic, TPC_TOUCH_RENAME, before, 0);
    if (rc == 0) rc = TdrvCmnTextSetZ(gsv, set, topic, TPC_ATTR_NAME, name) < 0 ? -2 : 0;
  }
  HEAP_free_huge(gsv, nullptr, before);
  return rc;
}

// Bit 1 of mask selects the operator, bit 2 its argument, and 3 sets both. A value equal to the
// stored one does not count as a change.
ZYN_API int TpcTopicOpSet(Gsv* gsv, TopicId topic, int mask, int32_t op, int32_t argument,
                          int check) {
  TopicSetDriver* set = SetOf(gsv, topic);
  if (set == nullptr || TpcWriteCheck(gsv, set, topic) < 0) return -2;
  int32_t old_op = 0, old_argument = 0;
  if (TpcGet(gsv, set, topic, TPC_ATTR_OP, &old_op) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_OPARG, &old_argument) < 0)
    return -2;
  bool changed = false;
  if ((mask & 1) && op != old_op) {
    if (check && OpChangeCheck(gsv, set, topic, old_op, op) < 0) {
      TpcTopicError(gsv, topic, TPC_E_OP_CHANGE, 1, TpOp_name_withoparg(gsv, op, 0));
      return -2;
    }
    if (set->methods.int_set(gsv, set, topic, TPC_ATTR_OP, op) < 0) return -2;
    changed = true;
  }
  if ((mask & 2) && argument != old_argument) {
    if (set->methods.int_set(gsv, set, topic, TPC_ATTR_OPARG, argument) < 0) return -2;
    changed = true;
  }
  // Unlike the other edits, the touch follows the writes: when it renews the internal id, IidRenew
  // must judge the new operator.
  if (changed && TpcTouch(gsv, set, topic, TPC_TOUCH_CONTENT, nullptr, 0) < 0) return -2;
  return 0;
}

// Only operators that TpOp_isautodef accepts carry a value. Null or empty removes it.
ZYN_API int TpcTopicValueSet(Gsv* gsv, TopicId topic, const char* value) {
  TopicSetDriver* set = SetOf(gsv, topic);
  if (set == nullptr || TpcWriteCheck(gsv, set, topic) < 0) return -2;
  int32_t op = 0;
  if (TpcGet(gsv, set, topic, TPC_ATTR_OP, &op) < 0) return -2;
  if (!TpOp_isautodef(gsv, op)) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_VALUE, value != nullptr ? value : "",
                TpOp_name_withoparg(gsv, op, 0));
    return -2;
  }
  if (value != nullptr && value[0] == '\0') value = nullptr;
  if (value != nullptr && !TpcValueCheck(gsv, value, op, 0)) return -2;
  char* current = nullptr;
  int32_t length = 0;
  if (set->methods.text_get(gsv, set, topic, TPC_ATTR_VALUE, &current, &length) < 0) return -2;
  const bool had = current != nullptr && current[0] != '\0';
  // Compared before the driver's text is freed. An unchanged value returns without a touch, so the
  // stamps of the topic and its ancestors stay put.
  const bool same =
      (!had && value == nullptr) || (had && value != nullptr && strcmp(current, value) == 0);
  set->methods.text_free(gsv, set, topic, TPC_ATTR_VALUE, current);
  if (same) return 0;
  if (TpcTouch(gsv, set, topic, TPC_TOUCH_CONTENT, nullptr, 0) < 0) return -2;
  return TdrvCmnTextSetZ(gsv, set, topic, TPC_ATTR_VALUE, value) < 0 ? -2 : 0;
}

// The result is preset to no weight, so a caller that ignores a failure still reads defined
// fields.
ZYN_API int TpcWeightGet(Gsv* gsv, TopicId link, TpcWeight* out) {
  if (out != nullptr) *out = TpcWeight{0, TPC_WEIGHT_NONE, 0};
  TopicSetDriver* set = SetOf(gsv, link);
  if (set == nullptr || out == nullptr) return -2;
  int32_t weight = 0, threshold = 0;
  if (TpcGet(gsv, set, link, TPC_ATTR_WEIGHT, &weight) < 0 ||
      TpcGet(gsv, set, link, TPC_ATTR_THRESH, &threshold) < 0)
    return -2;
  out->negate = (weight & TPC_WEIGHT_NEGATE) ? 1 : 0;
  out->weight = static_cast<uint8_t>(weight & TPC_WEIGHT_MASK);
  out->threshold = static_cast<uint8_t>(threshold);
  return 0;
}

// A null weight stands for TPC_WEIGHT_NONE and threshold 0. The weight counts as content of the
// parent, which is touched only if something differs.
ZYN_API int TpcWeightSet(Gsv* gsv, TopicId link, const TpcWeight* weight) {
  TopicSetDriver* set = SetOf(gsv, link);
  if (set == nullptr || TpcWriteCheck(gsv, set, link) < 0) return -2;
  const int32_t w = Weight(weight);
  const int32_t t = weight != nullptr ? weight->threshold : 0;
  int32_t old_w = 0, old_t = 0, parent = 0;
  if (TpcGet(gsv, set, link, TPC_ATTR_WEIGHT, &old_w) < 0 ||
      TpcGet(gsv, set, link, TPC_ATTR_THRESH, &old_t) < 0 ||
      TpcGet(gsv, set, link, TPC_ATTR_PNODE, &parent) < 0)
    return -2;
  if (w == old_w && t == old_t) return 0;
  if (parent != 0 &&
      TpcTouch(gsv, set, static_cast<TopicId>(parent), TPC_TOUCH_CONTENT, nullptr, 0) < 0)
    return -2;
  if (set->methods.int_set(gsv, set, link, TPC_ATTR_WEIGHT, w) < 0 ||
      set->methods.int_set(gsv, set, link, TPC_ATTR_THRESH, t) < 0)
    return -2;
  return 0;
}

// Entry for callers outside, starting at depth 0. The set may be null and is then found from the
// topic.
ZYN_API int TpcTopicTouch(Gsv* gsv, TopicSetDriver* set, TopicId topic, int op, const char* extra) {
  return TpcTouch(gsv, set, topic, op, extra, 0);
}

// Sums up the topic's state in one number; the order of the tests decides. After a content change
// in a user set, a topic with stamp 7 has stash 7 and stamp -1 and gives 33, as the stash is
// looked at before the stamp. Renamed, it has stash -1 and gives 32, like a topic created there.
ZYN_API int TpcTopicFlagClass(Gsv* gsv, TopicId topic) {
  TopicSetDriver* set = SetOf(gsv, topic);
  if (set == nullptr) return -2;
  int32_t flags = 0, stash = 0, stamp = 0;
  if (TpcGet(gsv, set, topic, TPC_ATTR_FLAGS, &flags) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_STASH, &stash) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_STAMP, &stamp) < 0)
    return -2;
  if (flags & TPC_FLAG_DELETED) return 1;
  if (stash < 0) return 32;
  if (stash > 0) return 33;
  if (stamp == 1) return 16;
  if (stamp > 1) return 17;
  // Reached with stash 0, for instance when a touch from below wrote the stamp but left the stash
  // alone.
  if (stamp < 0) return 18;
  return -1;
}

}  // extern "C"
