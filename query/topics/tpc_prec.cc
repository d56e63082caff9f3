// The precedence rewrite: normalises a query tree before evaluation. Zone restrictions (In
// topics) are pushed down to the word level, accrue operators inside zones become positional
// where that is exact, and positional operators that stand below a weaker positional operator
// are lifted. The rewrite works on a copy: the given tree is left alone (word topics are shared
// with the copy, not copied).
//
// First an analysis marks every topic (one 4-byte temporary slot each) and counts the places
// that need the rewrite; with none the caller keeps its tree. Then the rewrite copies the tree,
// each step with its own copy of the context, so that zones pushed inside one subtree do not
// leak to its siblings. Both walks go at most TPC_NEST_LIMIT levels down.
#include <algorithm>
#include <vector>

#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"

namespace {

constexpr int32_t kRewrite = 1;
constexpr int32_t kFilterBelow = 2;
constexpr int32_t kFilter = 4;
constexpr int32_t kNoChildren = 8;
constexpr int32_t kZonePush = 256;
constexpr int32_t kWords = 512;
constexpr int32_t kToPositional = 1024;
constexpr int32_t kStays = 8192;
constexpr int kTopBound = 1000;

struct Context {
  TpcTemp* marks;
  int bound;
  std::vector<TopicId> zones;
};

struct Pair {
  int32_t raised = 0;  // a positional operator to report upward
  TopicId link = 0;    // a link whose weight belongs to the step's result
};

int Precedence(Gsv* gsv, int32_t op) {
  if ((op & TPOP_OP_MASK) == TPOP_ANY) return TpOp_precedence(gsv, TPOP_ALL);
  return TpOp_precedence(gsv, op);
}

int DefaultWeight(int32_t parent_op) {
  return parent_op == TPOP_ACCRUE ? 50 : 100;
}

bool Weighted(int32_t weight, int32_t parent_op) {
  const int w = weight & TPC_WEIGHT_MASK;
  return w != TPC_WEIGHT_NONE && w != DefaultWeight(parent_op);
}

int OrKind(int32_t op, int32_t marks) {
  if (marks & (kRewrite | kFilterBelow)) return 0;
  switch (op & TPOP_OP_MASK) {
    case TPOP_ACCRUE:
    case TPOP_SUM:
    case TPOP_PRODUCT:
    case TPOP_COMPLEMENT:
    case TPOP_YESNO:
      return 0;
    case TPOP_OR:
    case TPOP_AND:
      return 1;
    default:
      return 2;
  }
}

int NegatedError(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, TPC_E_NEGATED_POSITION, TpOp_name_withoparg(gsv, TPOP_NOT, 0));
  return -2;
}

// The child links of a topic in order; -2 when the chain cannot be walked.
int Links(Gsv* gsv, TopicId topic, std::vector<TopicId>* out) {
  TopicSetDriver* set = TpcSetOfId(gsv, topic);
  if (set == nullptr) return -2;
  TpcChain chain(gsv, set, topic, true);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 0;
    out->push_back(link);
  }
}

int Analyze(Gsv* gsv, TpcTemp* marks, TopicId topic, bool in_zone, bool in_position, int bound,
            int depth) {
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  const int32_t op = TpcOpOf(gsv, topic);
  const int row = op & TPOP_OP_MASK;
  const bool zone = row == TPOP_IN;
  const bool accrue = TpOp_isevaccrue(gsv, op) != 0;
  const bool positional = TpOp_isposition(gsv, op) != 0;
  const bool filter = TpOp_isfilter(gsv, op) != 0;
  int count = 0;
  int32_t m = 0;
  bool child_zone = in_zone, child_position = in_position;
  int child_bound = bound;
  if (zone) {
    child_zone = true;
  } else {
    if (filter && in_position) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_FILTER_POSITION);
      return -2;
    }
    if (filter) m |= kFilter;
    if (TpOp_isautodef(gsv, op)) m |= kWords;
    if (positional) child_position = true;
    const int precedence = TpOp_precedence(gsv, op);
    if (((accrue || filter) && in_zone) || (precedence > bound && row != TPOP_ALL)) ++count;
    child_bound = std::min(bound, Precedence(gsv, op));
  }
  std::vector<TopicId> links;
  if (Links(gsv, topic, &links) < 0) return -2;
  bool weighted = false, negated = false;
  size_t below_filter = 0, filters = 0, words = 0;
  for (TopicId link : links) {
    const int32_t weight = TPC_sugar_int(gsv, link, TPC_ATTR_WEIGHT);
    weighted = weighted || Weighted(weight, op);
    negated = negated || (weight & TPC_WEIGHT_NEGATE) != 0;
    const auto child = static_cast<TopicId>(TPC_sugar_int(gsv, link, TPC_ATTR_CNODE));
    const int r = Analyze(gsv, marks, child, child_zone, child_position, child_bound, depth + 1);
    if (r < 0) return r;
    if (r > 0) ++count;
    const int32_t cm = TpcTempGet(gsv, marks, child);
    m |= cm & (kRewrite | kFilterBelow);
    if (cm & kFilterBelow) ++below_filter;
    if (cm & kFilter) ++filters;
    if (cm & kWords) ++words;
  }
  if (links.empty()) m |= kNoChildren;
  if (below_filter > 0 || filters > 0) m |= kFilterBelow;
  if (!links.empty() && filters == links.size()) m |= kFilter;
  if (in_position && negated) return NegatedError(gsv);
  if (accrue) {
    if (!weighted && !negated && (in_position || (in_zone && OrKind(op, m) == 1))) {
      m = (m | kToPositional | kWords) & ~kRewrite;
    } else {
      m |= kStays | kRewrite;
    }
  }
  if (zone) {
    if (!links.empty() && words == links.size() && !weighted && !negated) {
      m |= kWords;
    } else {
      m |= kZonePush | kRewrite;
      ++count;
    }
  } else if (positional) {
    if (negated) return NegatedError(gsv);
    if (!links.empty() && words == links.size()) m |= kWords;
  }
  if (TpcTempSet(gsv, marks, topic, m) < 0) return -2;
  return count;
}

int Copy(Gsv* gsv, TopicSetDriver* set, TopicId topic, TopicId* out) {
  *out = 0;
  const int32_t op = TpcOpOf(gsv, topic);
  if (TpOp_isterminal(gsv, op) && !TpOp_isfilter(gsv, op)) {
    *out = topic;  // a word topic is shared, not copied
    return 0;
  }
  TopicId copy = 0;
  if (TpcTopicCreate(gsv, set, &copy, nullptr, op) < 0) {
    if (copy != 0) TpcTopicDelete(gsv, copy, 1);
    return -2;
  }
  int rc = 0;
  const int32_t argument = TPC_sugar_int(gsv, topic, TPC_ATTR_OPARG);
  if (argument != 0) rc = TpcTopicOpSet(gsv, copy, 2, 0, argument, 0);
  for (int a : {TPC_ATTR_VALUE, TPC_ATTR_ZONE}) {
    char* text = nullptr;
    int32_t length = 0;
    if (rc == 0 && TpcTopicTextGet(gsv, topic, a, &text, &length) < 0) rc = -2;
    if (rc == 0 && text != nullptr && text[0] != '\0')
      rc = TpcTopicTextSet(gsv, copy, a, text, length);
    TpcTopicTextFree(gsv, topic, a, text);
  }
  for (int a : {TPC_ATTR_IID, TPC_ATTR_STAMP, TPC_ATTR_STASH, TPC_ATTR_FLAGS}) {
    const int32_t v = TPC_sugar_int(gsv, topic, a);
    if (rc == 0 && v != 0) rc = TpcAttrIntSet(gsv, copy, a, v);
  }
  if (rc < 0) {
    TpcTopicDelete(gsv, copy, 1);
    return -2;
  }
  *out = copy;
  return 0;
}

// Deletes a partial copy (never a shared word topic of the original tree).
void Discard(Gsv* gsv, TopicId copy, TopicId original) {
  if (copy != 0 && copy != original) TpcTopicDelete(gsv, copy, 1);
}

int LinkWith(Gsv* gsv, TopicId parent, TopicId child, TopicId weight_link) {
  TpcWeight w{0, TPC_WEIGHT_NONE, 0};
  if (weight_link != 0 && TpcWeightGet(gsv, weight_link, &w) < 0) return -2;
  return TpcTopicLink(gsv, nullptr, parent, child, -1, weight_link != 0 ? &w : nullptr, 0);
}

// A chain of new In topics, one per stacked zone, each earlier one linked under the next.
int ZoneChain(Gsv* gsv, TopicSetDriver* set, const std::vector<TopicId>& zones, TopicId* inner,
              TopicId* outer) {
  *inner = *outer = 0;
  for (TopicId zone : zones) {
    TopicId made = 0;
    if (TpcTopicCreate(gsv, set, &made, nullptr, TpcOpOf(gsv, zone)) < 0 ||
        TpcZoneCopy(gsv, made, zone) < 0 ||
        (*outer != 0 && TpcTopicLink(gsv, nullptr, made, *outer, -1, nullptr, 0) < 0)) {
      if (made != 0) TpcTopicDelete(gsv, made, 1);
      if (*outer != 0) TpcTopicDelete(gsv, *outer, 1);
      *inner = *outer = 0;
      return -2;
    }
    if (*inner == 0) *inner = made;
    *outer = made;
  }
  return 0;
}

int Rewrite(Gsv* gsv, TopicSetDriver* set, TopicId topic, TopicId* out, Context context, Pair* pair,
            int depth) {
  *out = 0;
  *pair = Pair{};
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  const int32_t op = TpcOpOf(gsv, topic);
  const int row = op & TPOP_OP_MASK;
  const int32_t m = TpcTempGet(gsv, context.marks, topic);
  std::vector<TopicId> links;
  if (Links(gsv, topic, &links) < 0) return -2;
  if (row == TPOP_IN && (m & kZonePush)) {
    // The zone goes down with the context; its first child takes its place.
    if (links.empty()) return -2;
    context.zones.push_back(topic);
    const TopicId link = links[0];
    const auto child = static_cast<TopicId>(TPC_sugar_int(gsv, link, TPC_ATTR_CNODE));
    Pair inner;
    if (Rewrite(gsv, set, child, out, context, &inner, depth + 1) < 0) return -2;
    const int32_t weight = TPC_sugar_int(gsv, link, TPC_ATTR_WEIGHT);
    pair->raised = inner.raised;
    pair->link = Weighted(weight, op) || (weight & TPC_WEIGHT_NEGATE) ? link : inner.link;
    return 0;
  }
  TopicId copy = 0;
  if (Copy(gsv, set, topic, &copy) < 0) return -2;
  int rc = 0;
  const int type = TpOp_evtype(gsv, op);
  if (type == TPOP_EV_ACCRUE) {
    if (m & kToPositional) {
      const int to =
          (row == TPOP_ACCRUE || row == TPOP_OR || row == TPOP_SUM) ? TPOP_ANY : TPOP_ALL;
      int32_t code = TpOp_modify(gsv, to, TPOP_MANY, 1);
      code = TpOp_copymods(gsv, code, op);
      rc = TpcTopicOpSet(gsv, copy, 1, code, 0, 0);
    }
  } else if (type == TPOP_EV_POSITIONAL) {
    // In is a zone, not a proximity: it is pushed down, never raised.
    if (row == TPOP_ANY || row == TPOP_ALL)
      pair->raised = TPOP_ANY;
    else if (row != TPOP_IN && TpOp_precedence(gsv, op) > context.bound)
      pair->raised = op;
  } else if (type != TPOP_EV_WORD && type != TPOP_EV_FILTER) {
    rc = -2;
  }
  TopicId inner = 0, outer = 0;
  if (rc == 0 && !context.zones.empty() && (m & kWords))
    rc = ZoneChain(gsv, set, context.zones, &inner, &outer);
  Context below = context;
  below.bound = std::min(context.bound, Precedence(gsv, op));
  int32_t raised = 0;
  for (size_t i = 0; rc == 0 && i < links.size() && copy != topic; ++i) {
    const auto child = static_cast<TopicId>(TPC_sugar_int(gsv, links[i], TPC_ATTR_CNODE));
    TopicId child_copy = 0;
    Pair p;
    rc = Rewrite(gsv, set, child, &child_copy, below, &p, depth + 1);
    if (rc == 0) rc = LinkWith(gsv, copy, child_copy, p.link != 0 ? p.link : links[i]);
    if (rc < 0) Discard(gsv, child_copy, child);
    if (rc == 0 && p.raised != 0 &&
        (raised == 0 || TpOp_precedence(gsv, p.raised) > TpOp_precedence(gsv, raised)))
      raised = p.raised;
  }
  if (rc == 0 && raised != 0) {
    if (type == TPOP_EV_POSITIONAL && row != TPOP_IN &&
        TpOp_precedence(gsv, op) < TpOp_precedence(gsv, raised)) {
      int32_t code = raised & TPOP_OP_MASK;
      if (row == TPOP_PHRASE) code = TpOp_modify(gsv, code, TPOP_ORDER, 1);
      rc = TpcTopicOpSet(gsv, copy, 3, code, 0, 0);
    }
    pair->raised = raised;
  }
  if (rc == 0 && inner != 0) {
    rc = TpcTopicLink(gsv, nullptr, inner, copy, -1, nullptr, 0);
    if (rc == 0) {
      *out = outer;
      return 0;
    }
  }
  if (rc < 0) {
    if (outer != 0) TpcTopicDelete(gsv, outer, 1);
    Discard(gsv, copy, topic);
    *pair = Pair{};
    return -2;
  }
  *out = copy;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int TpcPrecedenceApply(Gsv* gsv, TopicSetDriver* set, TopicId root, TopicId* out, int) {
  if (out != nullptr) *out = 0;
  if (out == nullptr) return -2;
  if (root == 0) return 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr) return -2;
  TpcTemp* marks = nullptr;
  if (TpcTempNew(gsv, &marks, set, 4) < 0) return -2;
  int rc = Analyze(gsv, marks, root, false, false, kTopBound, 0);
  TopicId result = 0;
  if (rc > 0) {
    Context context{marks, kTopBound, {}};
    Pair pair;
    rc = Rewrite(gsv, set, root, &result, context, &pair, 0);
    if (rc == 0 && pair.link != 0) {
      TopicId top = 0;
      rc = TpcTopicCreate(gsv, set, &top, nullptr, TPOP_AND);
      if (rc == 0) rc = LinkWith(gsv, top, result, pair.link);
      if (rc < 0) {
        if (top != 0) TpcTopicDelete(gsv, top, 1);
      } else {
        result = top;
      }
    }
    if (rc < 0) {
      Discard(gsv, result, root);
      result = 0;
    } else {
      MSG_message(gsv, MCLASS_NOTICE, TPC_E_REWRITTEN);
    }
  }
  TpcTempFree(gsv, marks);
  if (rc < 0) return -2;
  *out = result;
  return 0;
}

}  // extern "C"
