// The compiler of query trees (the topic trees any query parser makes) into a set's network.
//
// A tree is walked to TPC_NEST_LIMIT levels at most, and a walk visits at most kVisits topics
// (a tree whose topics share subtrees reaches the shared ones once per path). A Thesaurus or
// Suggest word expands into its alternatives once: inside an expansion it compiles as a Stem.
// Each zone of a zone topic has its own In node, with its own attribute conditions.
#include <string.h>

#include <zyn/assist.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/retrieval.h>
#include <zyn/tpc.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"
#include "runtime/seams.h"

namespace {

// Walks a topic tree from the root and attaches the node built for a topic to a link its caller
// supplies. Compile puts the topic's modifiers on that link, hands the topic to Zone, Combination,
// Word or Filter, and joins the returned term to the link with Hang. Combination and Zone call
// Compile again for their children, one level deeper, with Walk carrying the set and the running
// visit count. On failure a level frees the links it made itself, while the link passed in stays
// with the caller.
constexpr uint16_t kLinkMods = TPOP_MOD_NOT | TPOP_MOD_MANY | TPOP_MOD_FREQ | TPOP_MOD_NORM;
// Depth alone does not bound the work: 30 levels whose two links lead to the same child would
// reach the bottom 2^30 times.
constexpr int kVisits = 1 << 20;
constexpr int kFieldRoom = 1024;  // a field name is measured, never cut, against 64 bytes

// Passed by reference through the whole recursion, so word expansions and split forms count
// against the same limit as the tree itself.
struct Walk {
  PrfSet* set;
  Gsv* gsv;
  int visits = 0;
};

int Compile(Walk& w, PrfLink* link, TopicId topic, int depth, bool expanding);

int Refuse(Gsv* gsv, int code, const char* a, const char* b) {
  MSG_message(gsv, MCLASS_ERROR, code, a, b);
  return -2;
}

// For attributes that hold a topic id; 0 means there is none and ends a chain.
TopicId Attr(Gsv* gsv, TopicId id, int attribute) {
  return static_cast<TopicId>(TPC_sugar_int(gsv, id, attribute));
}

// The link over a compiled term: its flags, and attached to the term's node.
void Hang(PrfLink* link, const PrfTerm& term) {
  // Toggled, not set, so that a Not on the term cancels one already on the link. The other
  // modifiers simply accumulate.
  if (term.negate) link->flags ^= PRF_LINK_NOT;
  if (term.many) link->flags |= PRF_LINK_MANY;
  if (term.freq) link->flags |= PRF_LINK_FREQ;
  if (term.norm) link->flags |= PRF_LINK_NORM;
  if ((link->attached & PRF_LINK_IN_CHILD) == 0) PrfLinkAttach(link, term.node);
}

// A term's node that no link took is freed.
void Drop(PrfSet* set, const PrfTerm& term) {
  if (term.node != nullptr && term.node->parents == nullptr) PrfNodeFree(set, term.node);
}

// Builds the operand links in the topic's order, which positional operators depend on, then lets
// PrfCombMake form or reuse the node.
int Combination(Walk& w, TopicId topic, int32_t op, int depth, bool expanding, PrfTerm* term) {
  const int32_t argument = TPC_sugar_int(w.gsv, topic, TPC_ATTR_OPARG);
  PrfLink* first = nullptr;
  PrfLink** tail = &first;
  int steps = 0;
  for (TopicId l = Attr(w.gsv, topic, TPC_ATTR_CLINK); l != 0; l = Attr(w.gsv, l, TPC_ATTR_CNEXT)) {
    // Stops the walk on a chain that loops back on itself.
    if (++steps > TPC_MAX_LINKS) break;
    TpcWeight weight{};
    // One null test covers both a weight that cannot be read and a link that cannot be made.
    PrfLink* child = TpcWeightGet(w.gsv, l, &weight) == 0 ? PrfLinkNew(w.set) : nullptr;
    if (child == nullptr) {
      PrfLinksFree(w.set, first);
      return -2;
    }
    // Same scale as PrfLinkMake: 100 becomes 32768. A link without a weight stays unset and gets
    // the operator's default in PrfCombMake.
    if (weight.weight != TPC_WEIGHT_NONE)
      child->weight = static_cast<uint16_t>((weight.weight * 65536) / 200);
    // Must be set before Compile, which toggles the bit for a Not on the child topic; a negated
    // link to a negated topic comes out plain.
    if (weight.negate) child->flags |= PRF_LINK_NOT;
    // The child is not in the chain yet, so a failure has to free it separately.
    if (Compile(w, child, Attr(w.gsv, l, TPC_ATTR_CNODE), depth + 1, expanding) != 0) {
      PrfLinkFree(w.set, child);
      PrfLinksFree(w.set, first);
      return -2;
    }
    *tail = child;
    tail = &child->next_sibling;
  }
  // PrfCombMake owns the chain even when it fails, so nothing is freed here. A topic without links
  // arrives as a null chain and is refused there.
  return PrfCombMake(w.set, term, op, argument, first) == 0 ? 0 : -2;
}

// Differs from PrfLeafMake in that the value carries no delimiters and is used whole. The term's
// flags stay zero because Compile has already put the modifiers on the link.
int Word(Walk& w, TopicId topic, int32_t op, PrfTerm* term) {
  Gsv* gsv = w.gsv;
  const char* found = TPC_sugar_text(gsv, topic, TPC_ATTR_VALUE);
  const size_t n = found != nullptr ? strlen(found) : 0;
  if (n >= PRF_TEXT_SIZE) return PrfTooLong(gsv, "word", n + 1, PRF_TEXT_SIZE);
  char value[PRF_TEXT_SIZE];
  memcpy(value, found != nullptr ? found : "", n + 1);
  const int low = op & TPOP_OP_MASK;
  if (low != TPOP_WORD && low != TPOP_STEM && low != TPOP_SOUNDEX && low != TPOP_WILDCARD)
    return Refuse(gsv, PRF_E_OPERATOR, TpOp_name_withoparg(gsv, op & 0xFFFF, 0), "as a word");
  // Stem and Soundex take no Case, so their text is folded below and both spellings reach one
  // leaf.
  if (low != TPOP_WORD && low != TPOP_WILDCARD) op &= ~TPOP_MOD_CASE;
  if (low == TPOP_WILDCARD && n > PRF_WILD_MAX)
    return PrfTooLong(gsv, "wildcard pattern", n + 1, PRF_WILD_MAX + 1);
  char upper[PRF_TEXT_SIZE];
  const char* key = value;
  if ((op & TPOP_MOD_CASE) == 0) {
    if (!PrfUpper(gsv, value, upper, sizeof upper))
      return PrfTooLong(gsv, "word", n + 1, PRF_TEXT_SIZE);
    key = upper;
  }
  if (key[0] == '\0') return Refuse(gsv, PRF_E_EMPTY_WORD, nullptr, nullptr);
  const auto code = static_cast<uint16_t>(op);
  PrfNode* leaf = LtabWordFind(w.set, key, code);
  if (leaf == nullptr) leaf = LtabWordInsert(w.set, key, code);
  if (leaf == nullptr) return -2;
  *term = PrfTerm{leaf, 0, 0, 0, 0};
  return 0;
}

// The dissected value belongs to this function and is released on each path out, including a
// failed dissection, for which it starts as null.
int Filter(Walk& w, TopicId topic, int32_t op, PrfTerm* term) {
  Gsv* gsv = w.gsv;
  char field[kFieldRoom];
  int32_t code = 0;
  char* value = nullptr;
  if (TPC_filter_dissect(gsv, topic, field, sizeof field, &code, &value) != 0) {
    HEAP_free_huge(gsv, nullptr, value);
    return -2;
  }
  int rc = 0;
  // The buffer is larger than the limit, so a name of 100 characters is reported with its real
  // length and not cut to one that fits.
  if (strlen(field) >= PRF_FIELD_NAME_SIZE) {
    rc = PrfTooLong(gsv, "field name", strlen(field) + 1, PRF_FIELD_NAME_SIZE);
  } else {
    const auto test_op = static_cast<uint16_t>(op);
    PrfFld* test = FtabFldFind(w.set, field, test_op, value != nullptr ? value : "");
    if (test == nullptr) test = FtabFldInsert(w.set, field, test_op, value != nullptr ? value : "");
    if (test == nullptr)
      rc = -2;
    else
      *term = PrfTerm{&test->node, 0, 0, 0, 0};
  }
  HEAP_free_huge(gsv, nullptr, value);
  return rc;
}

// A zone condition (node number of the specification) into a term.
int Condition(Walk& w, const TpcZoneSpec* spec, int number, int depth, PrfTerm* term) {
  // Node numbers start at 1. A tree of n nodes cannot be deeper than n, so a greater depth means
  // the nodes form a loop.
  if (number < 1 || number > spec->node_count || depth > spec->node_count) return -2;
  const TpcZoneNode& node = spec->nodes[number - 1];
  // Kind 1 is a single comparison of an attribute with a value; another kind combines the
  // conditions chained from node.first.
  if (node.kind == 1)
    return PrfZoneAttrMakeOp(w.set, term, TPC_ZONE_TEXT(spec, node.left), node.op,
                             TPC_ZONE_TEXT(spec, node.right));
  PrfLink* first = nullptr;
  PrfLink** tail = &first;
  int steps = 0;
  for (int c = node.first; c != 0; c = spec->nodes[c - 1].next) {
    // Checks c before the loop step reads nodes[c - 1], and ends a sibling chain that loops.
    if (++steps > spec->node_count || c > spec->node_count) {
      PrfLinksFree(w.set, first);
      return -2;
    }
    PrfTerm child{};
    if (Condition(w, spec, c, depth + 1, &child) != 0) {
      PrfLinksFree(w.set, first);
      return -2;
    }
    PrfLink* link = PrfLinkMake(w.set, &child, -1);
    if (link == nullptr) {
      // No link took the node, so it is freed here unless another parent shares it.
      Drop(w.set, child);
      PrfLinksFree(w.set, first);
      return -2;
    }
    *tail = link;
    tail = &link->next_sibling;
  }
  // Modifiers in node.op move into the term and from there to the link the caller makes.
  return PrfCombMake(w.set, term, node.op, 0, first);
}

// Compiles the body once and uses its node under each zone. One zone yields its In node directly;
// several yield Any over their In nodes.
int Zone(Walk& w, TopicId topic, int depth, bool expanding, PrfTerm* term) {
  Gsv* gsv = w.gsv;
  const TopicId first_link = Attr(gsv, topic, TPC_ATTR_CLINK);
  if (first_link == 0) return Refuse(gsv, PRF_E_ZONE_BODY, TpcTopicLabel(gsv, topic, 1), nullptr);
  TpcZoneSpec* spec = nullptr;
  if (TpcZoneOfTopic(gsv, topic, &spec) != 0 || spec == nullptr || spec->zone_count == 0) {
    TpcZoneSpecDestroy(gsv, spec);
    return Refuse(gsv, PRF_E_ZONE_BODY, TpcTopicLabel(gsv, topic, 1), nullptr);
  }
  int rc = 0;
  PrfLink* body = PrfLinkNew(w.set);
  if (body == nullptr ||
      Compile(w, body, Attr(gsv, first_link, TPC_ATTR_CNODE), depth + 1, expanding) != 0) {
    PrfLinkFree(w.set, body);
    TpcZoneSpecDestroy(gsv, spec);
    return -2;
  }
  // One In node per zone, each over a link of its own to the body's node.
  PrfLink* any = nullptr;
  PrfLink** tail = &any;
  for (int z = 0; z < spec->zone_count && rc == 0; ++z) {
    const TpcZone& zone = spec->zones[z];
    PrfLink* condition = nullptr;
    if (zone.expression != 0) {
      PrfTerm c{};
      if (Condition(w, spec, zone.expression, 0, &c) != 0) {
        rc = -2;
        break;
      }
      condition = PrfLinkMake(w.set, &c, -1);
      if (condition == nullptr) {
        Drop(w.set, c);
        rc = -2;
        break;
      }
    }
    // PrfZoneMake takes ownership of the link and chains it, so one link cannot serve several
    // zones. With a single zone the body link itself is handed over.
    PrfLink* expression = body;
    if (spec->zone_count > 1) {
      expression = PrfLinkNew(w.set);
      if (expression == nullptr) {
        PrfLinkFree(w.set, condition);
        rc = -2;
        break;
      }
      expression->weight = body->weight;
      expression->flags = body->flags & (PRF_LINK_MANY | PRF_LINK_NORM | PRF_LINK_FREQ);
      // The original body link stays attached during the loop, which keeps the node alive even if
      // an In node is dropped.
      PrfLinkAttach(expression, body->child);
    }
    PrfTerm in{};
    if (PrfZoneMake(w.set, &in, TPC_ZONE_TEXT(spec, zone.name), expression, condition) != 0) {
      // The failed call has already freed the body link; clearing it prevents a second free at the
      // end.
      if (expression == body) body = nullptr;
      rc = -2;
      break;
    }
    if (spec->zone_count == 1) {
      *term = in;
      body = nullptr;
      break;
    }
    PrfLink* link = PrfLinkMake(w.set, &in, -1);
    if (link == nullptr) {
      Drop(w.set, in);
      rc = -2;
      break;
    }
    *tail = link;
    tail = &link->next_sibling;
  }
  // Read before the specification is destroyed, because the choice below still needs it.
  const int zones = spec->zone_count;
  TpcZoneSpecDestroy(gsv, spec);
  // Any becomes the property of PrfCombMake in both outcomes. After an earlier failure it was not
  // handed over and is freed here.
  if (rc == 0 && zones > 1)
    rc = PrfCombMake(w.set, term, TPOP_ANY, 0, any) == 0 ? 0 : -2;
  else if (rc != 0)
    PrfLinksFree(w.set, any);
  // With several zones this link was only a hold on the body, which lives on through the In nodes.
  // With one zone the pointer is already null.
  PrfLinkFree(w.set, body);
  return rc;
}

int Compile(Walk& w, PrfLink* link, TopicId topic, int depth, bool expanding) {
  Gsv* gsv = w.gsv;
  // Depths 0 to kTreeDepth are accepted, counted from the depth the caller gave.
  if (depth > kTreeDepth) {
    MSG_message(gsv, MCLASS_ERROR, PRF_E_NESTING, kTreeDepth);
    return -2;
  }
  if (++w.visits > kVisits) {
    MSG_message(gsv, MCLASS_ERROR, PRF_E_TREE_SIZE, kVisits);
    return -2;
  }
  const int32_t op = TPC_sugar_int(gsv, topic, TPC_ATTR_OP);
  if ((op & TPOP_MOD_MANY) != 0) link->flags |= PRF_LINK_MANY;
  if ((op & TPOP_MOD_FREQ) != 0) link->flags |= PRF_LINK_FREQ;
  if ((op & TPOP_MOD_NORM) != 0) link->flags |= PRF_LINK_NORM;
  // Toggled because the link may already carry a Not from the parent's side.
  if ((op & TPOP_MOD_NOT) != 0) link->flags ^= PRF_LINK_NOT;
  // Without the link modifiers, plain and negated forms of an operator lead to the same node.
  const int32_t base = op & ~kLinkMods & 0xFFFF;
  const int low = base & TPOP_OP_MASK;
  const int type = TpOp_evtype(gsv, low);
  int32_t word_op = base;
  if (type == TPOP_EV_WORD) {
    // A word that stands for a tree (its thesaurus alternatives, its split forms) compiles that
    // tree into this link.
    const char* value = TPC_sugar_text(gsv, topic, TPC_ATTR_VALUE);
    const int32_t argument = TPC_sugar_int(gsv, topic, TPC_ATTR_OPARG);
    if (value != nullptr && strlen(value) >= PRF_TEXT_SIZE)
      return PrfTooLong(gsv, "word", strlen(value) + 1, PRF_TEXT_SIZE);
    char word[PRF_TEXT_SIZE];
    strcpy(word, value != nullptr ? value : "");
    if (low == TPOP_THESAURUS || low == TPOP_SUGGEST) {
      uint32_t tree = 0;
      // An expansion that fails or gives no tree is no error: the word falls through and compiles
      // as a Stem.
      if (!expanding && AssistWordExpand(gsv, base, word, argument, &tree) == 0 && tree != 0) {
        // The alternatives hang on the same link, which already has this word's modifiers. Passing
        // true keeps a Thesaurus word among them from expanding again.
        const int rc = Compile(w, link, tree, depth + 1, true);
        AssistExpandFree(gsv, tree);
        return rc;
      }
      // Swaps the operator bits and keeps the remaining modifiers.
      word_op = (base & ~TPOP_OP_MASK) | TPOP_STEM;
    } else if (low == TPOP_WILDCARD) {
      const char* mark = strstr(word, "[-]");
      // A mark at the very start of the pattern does not lead to a split.
      if (mark != nullptr && mark != word) {
        uint32_t alternatives = 0;
        // Three outcomes: negative fails, 0 supplies a tree of alternatives to compile and delete,
        // and a positive value leaves the pattern to be compiled whole.
        const int split = EvwrdSplitTopic(gsv, base, word, argument, &alternatives);
        if (split < 0) return -2;
        if (split == 0) {
          const int rc = Compile(w, link, alternatives, depth + 1, expanding);
          TPCbplus_delete(gsv, alternatives);
          return rc;
        }
      }
    }
  }
  PrfTerm term{};
  int rc;
  // In is picked by operator before the tests on type, since PrfCombMake would refuse it.
  if (low == TPOP_IN)
    rc = Zone(w, topic, depth, expanding, &term);
  else if (type == TPOP_EV_ACCRUE || type == TPOP_EV_POSITIONAL)
    rc = Combination(w, topic, base, depth, expanding, &term);
  else if (type == TPOP_EV_WORD)
    rc = Word(w, topic, word_op, &term);
  else if (type == TPOP_EV_FILTER)
    rc = Filter(w, topic, base, &term);
  else
    rc = Refuse(gsv, PRF_E_OPERATOR, TpOp_name_withoparg(gsv, op & 0xFFFF, 0), "in a query tree");
  if (rc != 0) return -2;
  Hang(link, term);
  return 0;
}

}  // namespace

// Lets a caller continue at a given depth, or inside an expansion, but starts a new visit count.
int PrfTopicCompileAt(PrfSet* set, PrfLink* link, TopicId topic, int depth, bool expanding) {
  Walk w{set, set->gsv};
  return Compile(w, link, topic, depth, expanding);
}

extern "C" {

// On success the link is attached to the root's node. On failure it remains the caller's to free
// and may already have modifier flags set.
ZYN_API int PrfTopicCompile(PrfSet* set, PrfLink* link, TopicId topic) {
  if (set == nullptr || link == nullptr) return -2;
  return PrfTopicCompileAt(set, link, topic, 0, false);
}

}  // extern "C"
