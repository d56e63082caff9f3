// Node scoring and positional matching: the value of a query's network for the current
// document, computed over the leaf instances and field values the scan recorded.
//
// Values are 16-bit fixed point with 32768 as 1.0. Every node's value is cached in its slot for
// the document (word 0: -1 pending), except while highlighting, which evaluates again to reach
// every match. Arithmetic that may leave 32 bits is done in 64 bits and saturated; a double is
// converted only inside the range of the integer it becomes.
#include <math.h>
#include <string.h>

#include <zyn/filterop.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"

namespace {

// Marks a slot whose node has not been evaluated for this document. Computed values are capped
// below it before they are stored.
constexpr uint32_t kPending = 0xFFFFFFFFu;
constexpr uint32_t kStatusArrival = 0xFFFFFFFFu;  // instances in arrival order
constexpr uint32_t kStatusSorted = 0xFFFFFFFEu;   // instances in document order
// Used as an open window end and as the position at which Plus1 stops.
constexpr uint32_t kWhole = 0xFFFFFFFFu;
// A position carries its paragraph in the upper 16 bits, its sentence in the next 8 and the word
// in the lowest 8. Position 0x00020305 belongs to the sentence that runs from 0x00020300 to
// 0x000203FF.
constexpr uint32_t kParagraphMask = 0xFFFF0000u;
constexpr uint32_t kSentenceMask = 0xFFFFFF00u;

PrfEvalState* State(PrfEvalCtx* ctx) {
  return static_cast<PrfEvalState*>(ctx->state);
}
bool Highlighting(PrfEvalCtx* ctx) {
  return ctx->highlight != nullptr;
}
int Low(uint16_t op) {
  return op & TPOP_OP_MASK;
}
uint32_t Sat32(uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
uint32_t Sat16(uint64_t v) {
  return v > 0xFFFFu ? 0xFFFFu : static_cast<uint32_t>(v);
}
// f x 32768 as an integer of at most limit; 0 for NaN and values at or below 0.
uint32_t Scaled(double f, double limit) {
  // Written as a negated comparison because every comparison with NaN is false, so NaN takes this
  // exit as well.
  if (!(f > 0)) return 0;
  const double v = f * 32768.0;
  // The limit is tested before the cast, since converting a double that does not fit the integer
  // is undefined. With f at 0.5 the result is 16384.
  if (v >= limit) return static_cast<uint32_t>(limit);
  return static_cast<uint32_t>(v);
}

// Only for nodes allocated as PrfComb; the evaluators use it to reach the operator's argument.
PrfComb* Comb(PrfNode* node) {
  return reinterpret_cast<PrfComb*>(node);
}

// Tells which accrue operators PrfFloatEval computes as doubles. PrfAccEval computes the others in
// fixed point.
bool IsFloatOp(uint16_t op) {
  const int low = Low(op);
  return low == TPOP_LOGSUM || low == TPOP_MULT || low == TPOP_LOG;
}

// ---- Leaf instances ----

const char* LeafText(PrfNode* leaf) {
  // The pattern or key sits in a different structure for each operator, so the operator has to be
  // tested before the cast. A soundex leaf has no text to offer.
  if (Low(leaf->op) == TPOP_WILDCARD) return reinterpret_cast<PrfWild*>(leaf)->pattern;
  if (Low(leaf->op) == TPOP_SOUNDEX) return nullptr;
  return static_cast<const char*>(reinterpret_cast<PrfLeaf*>(leaf)->key);
}

bool IsStar(PrfNode* leaf) {
  const char* text = LeafText(leaf);
  return text != nullptr && text[0] == '*' && text[1] == '\0';
}

// Instance indexes start at 1, so 0 can end a list. An index beyond the recorded count also gives
// null, which ends a walk instead of reading past the array.
PrfInst* Inst(PrfEvalState* s, uint32_t index1) {
  return index1 == 0 || index1 > s->inst_count ? nullptr : &s->inst[index1 - 1];
}

// The leaf's first instance in document order (the list is reversed once, on its first read),
// or null without instances.
PrfInst* FirstInst(PrfEvalState* s, PrfNode* leaf) {
  // Word 0 of a leaf's slot is 0, one of the two status marks or a cached count; word 1 is the
  // index of the first instance in the list.
  uint32_t* slot = PrfSlot(s, leaf->slot);
  if (slot[0] == 0) return nullptr;
  if (slot[0] == kStatusArrival) {
    uint32_t previous = 0;
    uint32_t at = slot[1];
    // Reverses the links in place. A list 3, 2, 1 headed by 3 becomes 1, 2, 3 headed by 1.
    while (at != 0) {
      PrfInst* i = Inst(s, at);
      if (i == nullptr) break;
      const uint32_t next = i->next;
      i->next = previous;
      previous = at;
      at = next;
    }
    slot[1] = previous;
    // Without this mark the next read would reverse the list again. A count stored later by
    // PrfLeafEval also prevents that, because it is not the arrival mark.
    slot[0] = kStatusSorted;
  }
  return Inst(s, slot[1]);
}

PrfInst* NextInst(PrfEvalState* s, const PrfInst* i) {
  return Inst(s, i->next);
}

void Record(PrfEvalCtx* ctx, int mode, PrfNode* leaf, const PrfInst* i) {
  // Matching often runs as a mere test, so an instance is recorded only when the caller asked for
  // it in mode and the context is collecting highlights.
  if ((mode & PRF_PXE_HIGHLIGHT) != 0 && Highlighting(ctx) && leaf->kind != PRF_KIND_ZONE)
    PrfHlAdd(ctx, leaf, i);
}

// A node under a positional operator that has no positions of its own (a field test, an accrue
// operator such as Sum): present everywhere in the window when its value is not 0.
uint32_t Everywhere(PrfEvalCtx* ctx, PrfNode* node, PrfRange* range, PrfRange window) {
  PrfLink probe{};
  probe.child = node;
  probe.weight = PRF_WEIGHT_ONE;
  const uint32_t v =
      node->kind == PRF_KIND_FIELD ? PrfFieldTestEval(ctx, &probe) : PrfAccEval(ctx, &probe);
  if (v == 0) {
    range->start = 0;
    return 0;
  }
  // The match is placed at the start of the window, so that it satisfies whatever neighbouring
  // condition the operator above sets.
  range->start = range->end = window.start;
  return 1;
}

// Collects the children in link order, passing over links without a child, and stops at max so
// that the callers' fixed arrays cannot overflow.
int Children(PrfNode* node, PrfNode** out, int max) {
  int n = 0;
  for (PrfLink* l = node->children; l != nullptr && n < max; l = l->next_sibling)
    if (l->child != nullptr) out[n++] = l->child;
  return n;
}

int LinkCount(PrfNode* node) {
  int n = 0;
  for (PrfLink* l = node->children; l != nullptr; l = l->next_sibling) ++n;
  return n;
}

// Stays at the top instead of wrapping to 0, which would make a search start over from the
// beginning of the document.
uint32_t Plus1(uint32_t v) {
  return v == kWhole ? kWhole : v + 1;
}

constexpr int kSpanMax = 256;  // children a span matches (a wider node matches its first ones)

}  // namespace

extern "C" {

// ---- Link and node values ----

ZYN_API uint32_t PrfLinkEval(PrfEvalCtx* ctx, PrfLink* link) {
  // A zero weight gives 0 before negation is considered, so a negated link of weight 0 does not
  // count as present.
  if (link == nullptr || link->weight == 0 || link->child == nullptr) return 0;
  PrfNode* child = link->child;
  uint64_t v = 0;
  switch (child->kind) {
    case PRF_KIND_ACCRUE:
      // PrfAccEval applies negation and weight itself. Returning at once keeps them from being
      // applied a second time below.
      return PrfAccEval(ctx, link);
    case PRF_KIND_POSITIONAL:
      v = PrfPxeEval(ctx, link);
      break;
    case PRF_KIND_WORD:
    case PRF_KIND_ATTR:
      v = PrfLeafEval(ctx, link);
      break;
    case PRF_KIND_FIELD:
      v = PrfFieldTestEval(ctx, link);
      break;
    default:
      v = 0;
      break;
  }
  PrfEvalState* s = State(ctx);
  const uint16_t* weights =
      s->style != nullptr && s->style->numwords != 0 ? &s->word_count : EV_WEIGHTS_DEFAULT;
  if ((link->flags & PRF_LINK_MANY) != 0) {
    // The score functions work on a scale where 20000 corresponds to 65536, so a score of 10000
    // becomes 32768, which is 1.0.
    v = uint64_t{EvTermScore(static_cast<uint16_t>(Sat16(v)), weights, 0)} * 65536 / 20000;
  } else if ((link->flags & PRF_LINK_NORM) != 0) {
    v = uint64_t{EvTermScoreRatio(static_cast<uint16_t>(Sat16(v)), weights, 0)} * 65536 / 20000;
  } else if ((link->flags & PRF_LINK_FREQ) != 0) {
    // Each instance counts as 1.0, so three instances give 98304.
    v = v * 32768;
  } else if (Low(child->op) != TPOP_NEAR && v != 0) {
    // Without a counting flag presence alone matters and every nonzero value becomes 1.0. Near is
    // left out because its value is a graded closeness score.
    v = 32768;
  }
  if ((link->flags & PRF_LINK_NOT) != 0) v = v == 0 ? 32768 : 0;
  // The product of two 15-bit fractions is shifted back by 15: 32768 at a weight of 16384 gives
  // 16384. A weighted result is capped at 65535.
  if (link->weight != PRF_WEIGHT_ONE) v = Sat16((v * link->weight) >> 15);
  return Sat32(v);
}

// Evaluates an accrue node and then applies its link. Other kinds are passed to PrfLinkEval, which
// sends only accrue nodes back here, so the two never bounce the same link between them.
ZYN_API uint32_t PrfAccEval(PrfEvalCtx* ctx, PrfLink* link) {
  if (link == nullptr || link->child == nullptr) return 0;
  PrfNode* node = link->child;
  if (node->kind != PRF_KIND_ACCRUE) return PrfLinkEval(ctx, link);
  if (link->weight == 0) return 0;
  const bool root = (link->flags & PRF_LINK_ROOT) != 0;
  if (IsFloatOp(node->op)) {
    const double f = PrfFloatEval(ctx, link);
    // Only the top of a query may return more than 1.0. Below it the value is cut to 32768, the
    // range in which the fixed-point operators combine their children.
    if (root) return Scaled(f, 4294967295.0);
    if (!(f > 0)) return 0;
    if (f > 1) return 32768;
    return Scaled(f, 32768.0);
  }
  PrfEvalState* s = State(ctx);
  uint32_t* slot = PrfSlot(s, node->slot);
  const bool hl = Highlighting(ctx);
  uint64_t v = 0;
  // The slot holds the node's value before negation and weight. Those belong to the link and are
  // applied after this block, also to a cached value.
  if (!hl && slot[0] != kPending) {
    v = slot[0];
  } else {
    PrfLink* first = node->children;
    switch (node->op) {
      case TPOP_ACCRUE: {
        // Keeps the product of what each child leaves missing. Two children of 16384 take p from
        // 32768 to 16384 and then 8192, so the result is 24576, or 0.75.
        uint64_t p = 32768;
        bool any = false;
        for (PrfLink* l = first; l != nullptr; l = l->next_sibling) {
          const uint32_t c = PrfAccEval(ctx, l);
          any = true;
          // A child at full value settles the result. It must not reach the subtraction below,
          // where a larger value would wrap around.
          if (c >= 32768) {
            p = 0;
            break;
          }
          p = ((32768 - c) * p) >> 15;
        }
        v = any ? 32768 - p : 0;
        break;
      }
      case TPOP_OR:
        for (PrfLink* l = first; l != nullptr; l = l->next_sibling) {
          const uint32_t c = PrfAccEval(ctx, l);
          if (c > v) v = c;
          // The largest child wins, so 1.0 ends the loop early. While highlighting, the remaining
          // children are still visited because evaluating them records their matches.
          if (v >= 32768 && !hl) break;
        }
        break;
      case TPOP_AND:
        // Starts at 1.0 and takes the smallest child, so a node without children yields 1.0.
        v = 32768;
        for (PrfLink* l = first; l != nullptr; l = l->next_sibling) {
          const uint32_t c = PrfAccEval(ctx, l);
          if (c < v) v = c;
          if (v == 0 && !hl) break;
        }
        break;
      case TPOP_SUM: {
        uint64_t sum = 0;
        for (PrfLink* l = first; l != nullptr; l = l->next_sibling) {
          sum += PrfAccEval(ctx, l);
          if (sum >= 32768) {
            sum = 32768;
            if (!hl) break;
          }
        }
        // Weights are truncated when applied. Three children at a third each bring 10922, together
        // 32766, and still reach 1.0; a lower sum is raised by 2 as well.
        v = sum >= 32766 ? 32768 : sum + 2;
        break;
      }
      case TPOP_PRODUCT:
        v = 32768;
        for (PrfLink* l = first; l != nullptr; l = l->next_sibling) {
          const uint32_t c = PrfAccEval(ctx, l);
          // For two children of 16384 the value goes from 32768 to 16384 and then to 8192.
          v = (c * v) >> 15;
          if (c == 0 && !hl) break;
        }
        break;
      case TPOP_COMPLEMENT: {
        const uint32_t c = first != nullptr ? PrfAccEval(ctx, first) : 0;
        // Only the first child is used. The test keeps the unsigned subtraction from wrapping when
        // the child is above 1.0.
        v = c >= 32768 ? 0 : 32768 - c;
        break;
      }
      case TPOP_YESNO:
        v = first != nullptr && PrfAccEval(ctx, first) != 0 ? 32768 : 0;
        break;
      default:
        v = 0;
        break;
    }
    // Kept below the pending mark, which a value never equals.
    slot[0] = static_cast<uint32_t>(v >= kPending ? kPending - 1 : v);
  }
  if ((link->flags & PRF_LINK_NOT) != 0) v = v == 0 ? 32768 : 0;
  if (link->weight != PRF_WEIGHT_ONE) v = Sat16((v * link->weight) >> 15);
  return Sat32(v);
}

// Returns a link's value as a double, where 1.0 is what fixed point writes as 32768. Nodes that
// are not floating-point operators are evaluated by the integer functions and divided down.
ZYN_API double PrfFloatEval(PrfEvalCtx* ctx, PrfLink* link) {
  if (link == nullptr || link->weight == 0 || link->child == nullptr) return 0.0;
  PrfNode* node = link->child;
  double value = 0.0;
  if (node->kind != PRF_KIND_ACCRUE) {
    // A copy of the link without negation and with full weight is evaluated, because both are
    // applied in double at the end of this function.
    PrfLink plain = *link;
    plain.flags &= static_cast<uint8_t>(~PRF_LINK_NOT);
    plain.weight = PRF_WEIGHT_ONE;
    value = PrfLinkEval(ctx, &plain) / 32768.0;
  } else if (!IsFloatOp(node->op)) {
    PrfLink plain = *link;
    plain.flags &= static_cast<uint8_t>(~(PRF_LINK_NOT | PRF_LINK_ROOT));
    plain.weight = PRF_WEIGHT_ONE;
    value = PrfAccEval(ctx, &plain) / 32768.0;
  } else {
    uint32_t* slot = PrfSlot(State(ctx), node->slot);
    double cached = 0.0;
    // Words 2 and 3 of the slot hold the exact double, while word 0 keeps a rounded form that
    // doubles as the pending mark. The bytes are copied because the slot is an array of 32-bit
    // words.
    memcpy(&cached, slot + 2, sizeof cached);
    if (!Highlighting(ctx) && slot[0] != kPending) {
      // A node never activated holds 0 and no double: its value is 0.
      value = slot[0] == 0 ? 0.0 : cached;
    } else {
      const double a = Comb(node)->argument;
      const int low = Low(node->op);
      if (low == TPOP_LOGSUM) {
        double sum = 0.0;
        for (PrfLink* l = node->children; l != nullptr; l = l->next_sibling)
          sum += PrfFloatEval(ctx, l);
        // A logistic curve over the children's sum, with the argument as an offset in
        // ten-thousandths. A sum of 2.0 with an argument of -20000 gives 0 in the exponent and a
        // value of 0.5.
        value = 1.0 / (1.0 + exp(-(sum + a * 0.0001)));
      } else if (low == TPOP_MULT) {
        // Only the first child is multiplied, and an argument of 25000 means a factor of 2.5.
        value = node->children != nullptr ? PrfFloatEval(ctx, node->children) * a * 0.0001 : 0.0;
      } else {
        const double c = node->children != nullptr ? PrfFloatEval(ctx, node->children) : 0.0;
        // The logarithm exists only for arguments above 0, so a child at -1.0 or less gives 0.
        value = c > -1.0 ? log(1.0 + c) : 0.0;
      }
      memcpy(slot + 2, &value, sizeof value);
      // The limit is one below the pending mark, so a very large value cannot look unevaluated.
      uint32_t as_int = Scaled(value, 4294967294.0);
      if (as_int == 0 && value != 0.0) as_int = 1;  // keeps the cached double readable
      slot[0] = as_int;
    }
  }
  if ((link->flags & PRF_LINK_NOT) != 0) value = value == 0.0 ? 1.0 : 0.0;
  if (link->weight != PRF_WEIGHT_ONE) value *= link->weight / 32768.0;
  return value;
}

// Returns 0 for an absent leaf, 32768 for mere presence, or the raw number of instances when the
// link has a counting flag. PrfLinkEval turns that number into a score.
ZYN_API uint32_t PrfLeafEval(PrfEvalCtx* ctx, PrfLink* link) {
  PrfNode* leaf = link->child;
  PrfEvalState* s = State(ctx);
  uint32_t* slot = PrfSlot(s, leaf->slot);
  if (slot[0] == 0) return 0;
  if (Highlighting(ctx))
    for (PrfInst* i = FirstInst(s, leaf); i != nullptr; i = NextInst(s, i)) PrfHlAdd(ctx, leaf, i);
  if ((link->flags & (PRF_LINK_MANY | PRF_LINK_NORM | PRF_LINK_FREQ)) == 0) return 32768;
  // Anything other than the two status marks is a count stored by an earlier call.
  if (slot[0] != kStatusArrival && slot[0] != kStatusSorted) return slot[0];
  const int mode = PRF_PXE_COUNT | (s->style != nullptr && s->style->plain ? PRF_PXE_PLAIN : 0);
  const uint32_t n = PrfLeafCount(ctx, leaf, mode);
  // The count replaces the status in word 0, while word 1 still leads to the instances. A count
  // that could be mistaken for a status mark is not stored.
  if (n != 0 && n < kStatusSorted) slot[0] = n;
  return n;
}

ZYN_API uint32_t PrfFieldTestEval(PrfEvalCtx* ctx, PrfLink* link) {
  auto* test = reinterpret_cast<PrfFld*>(link->child);
  PrfEvalState* s = State(ctx);
  uint32_t* slot = PrfSlot(s, test->node.slot);
  if (slot[0] != kPending) return slot[0];
  Gsv* gsv = ctx->gsv;
  // The document's value is in the slot of the field that owns the test; the test's own slot holds
  // its result in word 0 and, for numbers and dates, the operand from word 1 on.
  const uint32_t* value = PrfSlot(s, test->owner->slot);
  // Only the upper four bits of the low byte select the comparison.
  const uint32_t type = value[1] & 0xF0;
  const int code = test->node.op;
  int passed = 0;
  switch (type) {
    case 0: {
      const uint32_t index = value[0];
      // A text value is stored as an index starting at 1. With 0 or an index out of range there is
      // no text, and the test fails.
      if (index != 0 && index <= s->value_count) {
        const PrfFieldText& t = s->values[index - 1];
        passed = TpOp_strtest(gsv, code, t.text, test->value, t.length,
                              static_cast<int>(strlen(test->value)));
      }
      break;
    }
    case 16:
      passed =
          TpOp_inttest(gsv, code, static_cast<int32_t>(value[2]), static_cast<int32_t>(slot[1]));
      break;
    case 32:
      passed = TpOp_uinttest(gsv, code, value[2], slot[1]);
      break;
    case 48:
      passed = TpOp_datetest(gsv, code, value[2], slot[1]);
      break;
    case 64:
      // Addresses are passed here, unlike in the other numeric cases, because the operands are
      // read in place from the slots.
      passed = TpOp_floattest(gsv, code, value + 2, slot + 1);
      break;
    case 80:
      passed = TpOp_xdatetest(gsv, code, value[2], slot[1]);
      break;
    default:
      passed = 0;
      break;
  }
  // A negative result from a comparison counts as not passed.
  slot[0] = passed > 0 ? 32768 : 0;
  return slot[0];
}

// ---- Positional operators ----

ZYN_API uint32_t PrfPxeEval(PrfEvalCtx* ctx, PrfLink* link) {
  PrfNode* node = link->child;
  PrfEvalState* s = State(ctx);
  uint32_t* slot = PrfSlot(s, node->slot);
  const bool hl = Highlighting(ctx);
  if (!hl && slot[0] != kPending) return slot[0];
  // Counting has to visit every match, so it is chosen only when the link turns the number into a
  // score; otherwise the first match is enough.
  int mode = (link->flags & (PRF_LINK_MANY | PRF_LINK_NORM | PRF_LINK_FREQ)) != 0 ? PRF_PXE_COUNT
                                                                                  : PRF_PXE_EXIST;
  if (s->style != nullptr && s->style->plain) mode |= PRF_PXE_PLAIN;
  if (hl) mode |= PRF_PXE_HIGHLIGHT;
  PrfRange range{};
  // The window spans the whole document. The range found is dropped, as only a positional parent
  // has a use for it.
  uint32_t v = PrfPxeMatch(ctx, node, mode, &range, PrfRange{0, kWhole});
  if (v >= kPending) v = kPending - 1;
  slot[0] = v;
  return v;
}

// Finds node inside window. A nonzero result is a count or score, with range set to the first
// match. On 0, range->start is a hint: the next position worth trying, or 0 if there is none. The
// operators use hints to skip ahead without trying every position.
ZYN_API uint32_t PrfPxeMatch(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                             PrfRange window) {
  if (node == nullptr) return 0;
  // Operators narrow their windows step by step and may pass an empty one, which matches nothing
  // and offers no hint.
  if (window.start > window.end) {
    range->start = 0;
    return 0;
  }
  switch (node->kind) {
    case PRF_KIND_WORD:
    case PRF_KIND_ATTR:
    case PRF_KIND_ZONE:
      return PrfLeafMatch(ctx, node, mode, range, window);
    case PRF_KIND_FIELD:
      return Everywhere(ctx, node, range, window);
    case PRF_KIND_ACCRUE:
      // Of the accrue operators only these three can be matched through their children's
      // positions; the others merely have a value.
      if (node->op != TPOP_ACCRUE && node->op != TPOP_OR && node->op != TPOP_AND)
        return Everywhere(ctx, node, range, window);
      break;
    case PRF_KIND_POSITIONAL:
      break;
    default:
      range->start = 0;
      return 0;
  }
  switch (Low(node->op)) {
    case TPOP_ACCRUE:
    case TPOP_OR:
    case TPOP_ANY:
      return PrfPxeAny(ctx, node, mode, range, window);
    case TPOP_AND:
    case TPOP_ALL:
      // With mask 0 the unit is the entire position range, so the children may lie anywhere in the
      // window.
      return PrfPxeSpan(ctx, node, mode, range, window, 0, 0);
    case TPOP_PARAGRAPH:
      // Normally the mask sets the bounds of a paragraph or sentence. In plain mode positions have
      // no such parts, and a distance of 100 or 15 positions is used instead.
      return PrfPxeSpan(ctx, node, mode, range, window, kParagraphMask, 100);
    case TPOP_SENTENCE:
      return PrfPxeSpan(ctx, node, mode, range, window, kSentenceMask, 15);
    case TPOP_PHRASE:
      return PrfPxePhrase(ctx, node, mode, range, window);
    case TPOP_NEAR:
      return PrfPxeNear(ctx, node, mode, range, window);
    case TPOP_IN:
      return PrfPxeIn(ctx, node, mode, range, window);
    default:
      // An accrue node without positions of its own is present everywhere; a positional node
      // with an operator that has no positional meaning has no positions (taking its value
      // would evaluate the node through itself without end).
      if (node->kind == PRF_KIND_POSITIONAL) {
        range->start = 0;
        return 0;
      }
      return Everywhere(ctx, node, range, window);
  }
}

ZYN_API uint32_t PrfLeafMatch(PrfEvalCtx* ctx, PrfNode* leaf, int mode, PrfRange* range,
                              PrfRange window) {
  if (IsStar(leaf)) return 1;
  PrfEvalState* s = State(ctx);
  PrfInst* i = FirstInst(s, leaf);
  if (i == nullptr) {
    range->start = 0;
    return 0;
  }
  uint32_t hint = 0;
  uint32_t count = 0;
  // An attribute counts only exactly at the start of the window, because it qualifies the word at
  // that position. The next later instance is returned as the hint.
  if (leaf->kind == PRF_KIND_ATTR) {
    for (; i != nullptr; i = NextInst(s, i)) {
      if (i->position < window.start) continue;
      if (i->position == window.start) {
        range->start = range->end = i->position;
        Record(ctx, mode, leaf, i);
        return 1;
      }
      hint = i->position;
      break;
    }
    range->start = hint;
    return 0;
  }
  for (; i != nullptr; i = NextInst(s, i)) {
    if (i->position < window.start) continue;
    // Instances are in ascending order, so the first one past the window ends the search and
    // serves as the hint.
    if (i->position > window.end) {
      hint = i->position;
      break;
    }
    if (count == 0) range->start = i->position;
    // The range grows to the last instance counted; with the exist flag it stays on the first.
    range->end = i->position;
    ++count;
    Record(ctx, mode, leaf, i);
    if ((mode & PRF_PXE_EXIST) != 0) break;
  }
  if (count == 0) {
    range->start = hint;
    return 0;
  }
  return (mode & PRF_PXE_EXIST) != 0 ? 1 : count;
}

ZYN_API uint32_t PrfLeafCount(PrfEvalCtx* ctx, PrfNode* leaf, int mode) {
  PrfRange range{};
  // The exist flag is removed because it would stop the count at 1.
  return PrfLeafMatch(ctx, leaf, mode & ~PRF_PXE_EXIST, &range, PrfRange{0, kWhole});
}

// Finds the first zone that reaches into the window. The range may begin before window.start, so
// the caller has to clip it.
ZYN_API uint32_t PrfZoneMatch(PrfEvalCtx* ctx, PrfNode* leaf, int, PrfRange* range,
                              PrfRange window) {
  PrfEvalState* s = State(ctx);
  for (PrfInst* i = FirstInst(s, leaf); i != nullptr; i = NextInst(s, i)) {
    if (i->position > window.end) {
      range->start = i->position;
      return 0;
    }
    // A zone still open extends to the document's end; an empty one ends before it starts.
    int64_t end = i->length == -2 ? int64_t{kWhole} : int64_t{i->position} + i->length;
    if (end > int64_t{kWhole}) end = kWhole;
    // An empty zone is taken to reach its own start. Position 10 with length 5 ends at 15, while
    // length -1 gives an end of 9, and PrfPxeIn recognizes that zone as empty by its end lying
    // before its start.
    const uint32_t reach = end < int64_t{i->position} ? i->position : static_cast<uint32_t>(end);
    if (reach >= window.start) {
      range->start = i->position;
      range->end = end < int64_t{i->position} ? i->position - (i->position > 0 ? 1 : 0)
                                              : static_cast<uint32_t>(end);
      return 1;
    }
  }
  range->start = 0;
  return 0;
}

// Matches the second child inside the zones named by the first. It goes from zone to zone and adds
// up the matches, while range keeps the first one.
ZYN_API uint32_t PrfPxeIn(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                          PrfRange window) {
  PrfLink* zone_link = node->children;
  if (zone_link == nullptr || zone_link->next_sibling == nullptr) return 0;
  PrfNode* zone = zone_link->child;
  PrfNode* body = zone_link->next_sibling->child;
  uint32_t count = 0;
  bool have = false;
  PrfRange search = window;
  while (search.start <= search.end) {
    PrfRange zr{};
    if (PrfZoneMatch(ctx, zone, PRF_PXE_EXIST, &zr, search) == 0) break;
    const bool empty = zr.end < zr.start;
    // The zone is clipped to the window, so a match of the body outside the caller's window is not
    // counted.
    PrfRange bw{zr.start > window.start ? zr.start : window.start,
                zr.end < window.end ? zr.end : window.end};
    uint32_t next = 0;
    if (!empty && bw.start <= bw.end) {
      PrfRange br{};
      const uint32_t n = PrfPxeMatch(ctx, body, mode, &br, bw);
      if (n > 0) {
        count += n;
        if (!have) {
          have = true;
          *range = br;
        }
        if ((mode & PRF_PXE_EXIST) != 0 || bw.end >= window.end) break;
        // The search resumes behind this zone, so its matches are not counted twice.
        next = Plus1(bw.end);
      } else {
        const uint32_t hint = br.start;
        // The body's hint tells where it occurs next. With no hint, or one beyond the window, no
        // later zone can hold a match; otherwise zones before the hint are skipped.
        if (hint == 0 || hint > window.end || hint <= zr.end) break;
        next = hint > bw.start ? hint : Plus1(bw.start);
      }
    } else {
      next = Plus1(zr.start) == kWhole ? kWhole : zr.start + 2;
    }
    // Every round must move forward; a position that does not advance ends the loop.
    if (next <= search.start || next == kWhole) break;
    search.start = next;
  }
  if (!have) range->start = 0;
  return count;
}

// Any child may match. The count is the sum over all children and the range is that of the match
// starting first.
ZYN_API uint32_t PrfPxeAny(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                           PrfRange window) {
  uint64_t count = 0;
  bool matched = false;
  bool have_range = false;
  PrfRange best{};
  for (PrfLink* l = node->children; l != nullptr; l = l->next_sibling) {
    if (l->child == nullptr) continue;
    PrfRange r{};
    const uint32_t n = PrfPxeMatch(ctx, l->child, mode, &r, window);
    if (n > 0) {
      count += n;
      // The first real match replaces whatever hint best was holding, even if the hint was lower.
      if (!matched || r.start < best.start) best = r;
      if (!matched) have_range = true;
      // Without a match the lowest nonzero hint is kept, since that child could match first: hints
      // of 40 and 25 give 25.
      matched = true;
    } else if (!matched && r.start != 0 && (!have_range || r.start < best.start)) {
      best = PrfRange{r.start, r.start};
      have_range = true;
    }
  }
  if (have_range) *range = best;
  if (!matched) return 0;
  return (mode & PRF_PXE_EXIST) != 0 ? 1 : Sat32(count);
}

// Requires all children within one unit. The first child's position fixes the unit, the others are
// searched in it, and the loop goes on to the next unit until the window is used up.
ZYN_API uint32_t PrfPxeSpan(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                            PrfRange window, uint32_t mask, uint32_t width) {
  PrfNode* c[kSpanMax];
  const int n = Children(node, c, kSpanMax);
  if (n == 0) return 0;
  const bool ordered = (node->op & TPOP_MOD_ORDER) != 0;
  // An ordered span counts 1 for each matching unit, because its children are followed one after
  // another and not counted separately.
  if (ordered) mode &= ~PRF_PXE_COUNT;
  const bool plain = (mode & PRF_PXE_PLAIN) != 0;
  const bool counting = (mode & PRF_PXE_COUNT) != 0;
  const bool hl = (mode & PRF_PXE_HIGHLIGHT) != 0;
  // The search runs without highlighting, so a unit that turns out to lack a child leaves no marks
  // behind.
  const int quiet = mode & ~PRF_PXE_HIGHLIGHT;
  PrfRange outer = window;
  uint64_t total = 0;
  bool have = false;
  uint32_t first_hint = 0;
  while (outer.start <= outer.end) {
    PrfRange r0{};
    if (PrfPxeMatch(ctx, c[0], (quiet & ~PRF_PXE_COUNT) | PRF_PXE_EXIST, &r0, outer) == 0) {
      first_hint = r0.start;
      break;
    }
    const uint32_t s = r0.start;
    PrfRange u{};
    if (!plain) {
      // For a sentence and a first child at 0x00020305 the unit is 0x00020300 to 0x000203FF. When
      // order matters it starts right after the first child instead.
      const uint32_t base = s & mask;
      if (ordered)
        u = PrfRange{Plus1(r0.end), Plus1(r0.end) | ~mask};
      else
        u = PrfRange{base, base | ~mask};
    } else if (width > 0) {
      const uint32_t hi = Sat32(uint64_t{s} + width);
      // With a width of 15, a first child at 50 gives 35 to 65, and one at 10 gives 0 to 25.
      u = ordered ? PrfRange{Plus1(r0.end), hi} : PrfRange{s > width ? s - width : 0, hi};
    } else {
      u = ordered ? PrfRange{Plus1(r0.end), outer.end} : outer;
    }
    if (u.start < outer.start) u.start = outer.start;
    if (u.end > outer.end) u.end = outer.end;
    uint64_t count = 1;
    PrfRange full = r0;
    bool ok = true;
    uint32_t hint = 0;
    PrfRange uw = u;
    if (counting) {
      PrfRange rr{};
      // Clipping may have cut the first child out of the unit, so the window for counting it is
      // widened to include s.
      PrfRange u0{u.start < s ? u.start : s, u.end > s ? u.end : s};
      count = PrfPxeMatch(ctx, c[0], quiet, &rr, u0);
    }
    for (int i = 1; i < n; ++i) {
      PrfRange ri{};
      const uint32_t m = uw.start <= uw.end ? PrfPxeMatch(ctx, c[i], quiet, &ri, uw) : 0;
      if (m == 0) {
        ok = false;
        hint = uw.start <= uw.end ? ri.start : 0;
        break;
      }
      // The unit's count adds the matches of all children: two of the first and three of the
      // second make 5.
      if (counting) count += m;
      if (ri.start < full.start) full.start = ri.start;
      if (ri.end > full.end) full.end = ri.end;
      // The next child has to begin after this one ends; without order the window stays the whole
      // unit.
      if (ordered) uw.start = Plus1(ri.end);
    }
    if (ok) {
      // The unit is known to match, so the children are matched again with highlighting on. The
      // exist flag is removed so that all their instances in the unit are recorded, not just the
      // first.
      if (hl) {
        PrfRange hw{u.start < s ? u.start : s, u.end};
        PrfRange rr{};
        PrfPxeMatch(ctx, c[0], mode & ~PRF_PXE_EXIST, &rr, ordered ? PrfRange{s, s} : hw);
        uint32_t from = s;
        for (int i = 1; i < n; ++i) {
          PrfRange hi_w = ordered ? PrfRange{Plus1(from), u.end} : u;
          if (hi_w.start > hi_w.end) break;
          if (PrfPxeMatch(ctx, c[i], mode & ~PRF_PXE_EXIST, &rr, hi_w) == 0) break;
          from = rr.start;
        }
      }
      if (!have) {
        have = true;
        *range = full;
      }
      total += count;
      if ((mode & PRF_PXE_EXIST) != 0 || u.end >= outer.end) break;
      // Continues after the unit, so that no position belongs to two matches.
      outer.start = Plus1(u.end);
      continue;
    }
    // The missing child occurs next at hint. If that is nowhere or outside the window, no further
    // unit can be complete.
    if (hint == 0 || hint > outer.end || hint <= u.end) break;
    uint32_t next = 0;
    if (plain)
      next = hint > width ? hint - width : 0;
    else
      next = hint & mask;
    // The jump may not lead forward, as with mask 0 where next is 0. The position after the unit
    // is then tried, and the loop ends if that does not advance either.
    if (next <= outer.start) next = Plus1(u.end);
    if (next <= outer.start) break;
    outer.start = next;
  }
  if (!have) {
    range->start = first_hint;
    return 0;
  }
  return (mode & PRF_PXE_EXIST) != 0 ? 1 : Sat32(total);
}

// Matches the children at directly adjacent positions, each starting one past the end of the one
// before. Complete phrases do not overlap.
ZYN_API uint32_t PrfPxePhrase(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                              PrfRange window) {
  PrfNode* c[kSpanMax];
  const int n = Children(node, c, kSpanMax);
  if (n == 0) return 0;
  // An anchored call accepts a match only at the very start of the window. A phrase nested in
  // another is called this way, since a later match would be of no use there.
  const bool anchored = (mode & PRF_PXE_ANCHOR) != 0;
  const int base = (mode & ~(PRF_PXE_HIGHLIGHT | PRF_PXE_COUNT | PRF_PXE_ANCHOR)) | PRF_PXE_EXIST;
  // The number of words the phrase covers, taken from the argument when set, because a child may
  // be longer than one word.
  const int32_t words = Comb(node)->argument > 0 ? Comb(node)->argument : n;
  PrfRange outer = window;
  uint32_t count = 0;
  bool have = false;
  uint32_t first_hint = 0;
  while (outer.start <= outer.end) {
    PrfRange r0{};
    if (PrfPxeMatch(ctx, c[0], base, &r0, outer) == 0) {
      first_hint = r0.start;
      break;
    }
    if (anchored && r0.start != outer.start) break;
    uint32_t end = r0.end;
    bool ok = true;
    uint32_t hint = 0;
    for (int i = 1; i < n; ++i) {
      const uint32_t want = Plus1(end);
      PrfRange ri{};
      // The window stays open to the right, so a child that does not follow directly can still
      // report where it occurs next.
      if (end == kWhole ||
          PrfPxeMatch(ctx, c[i], base | PRF_PXE_ANCHOR, &ri, PrfRange{want, window.end}) == 0) {
        ok = false;
        hint = end == kWhole ? 0 : ri.start;
        break;
      }
      if (ri.start != want) {
        ok = false;
        hint = ri.start;
        break;
      }
      end = ri.end;
    }
    if (ok) {
      ++count;
      if (!have) {
        have = true;
        range->start = r0.start;
        range->end = end;
      }
      if ((mode & PRF_PXE_HIGHLIGHT) != 0) {
        const int hmode = base | PRF_PXE_HIGHLIGHT | PRF_PXE_ANCHOR;
        PrfRange rr{};
        uint32_t at = r0.start;
        for (int i = 0; i < n; ++i) {
          if (PrfPxeMatch(ctx, c[i], hmode, &rr, PrfRange{at, window.end}) == 0) break;
          at = Plus1(rr.end);
        }
      }
      if ((mode & PRF_PXE_EXIST) != 0 || end >= window.end || anchored) break;
      outer.start = Plus1(end);
      continue;
    }
    if (anchored || hint == 0 || hint > window.end) break;
    // A phrase that uses the word at hint cannot begin more than its own length earlier. With
    // three words and a hint of 50 the search resumes at 47, but always at least one position
    // further on.
    const uint32_t skip = hint > static_cast<uint32_t>(words) ? hint - words : 0;
    const uint32_t next = skip > Plus1(outer.start) ? skip : Plus1(outer.start);
    if (next <= outer.start) break;
    outer.start = next;
  }
  if (!have) {
    range->start = first_hint;
    return 0;
  }
  return count;
}

// Finds the closest set of positions with one from each child and returns a score that rises out
// of their distance. It moves one child at a time and keeps the best set seen.
ZYN_API uint32_t PrfPxeNear(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                            PrfRange window) {
  const int32_t argument = Comb(node)->argument;
  if ((mode & PRF_PXE_HIGHLIGHT) != 0) {
    // For highlighting, a span of the given width, or 250 without an argument, is tried first
    // because it records all instances nearby. The closest set is used only if that finds nothing.
    const uint32_t w = argument > 0 ? static_cast<uint32_t>(argument) : 250;
    const uint32_t n =
        PrfPxeSpan(ctx, node, mode & ~PRF_PXE_EXIST, range, window, kSentenceMask, w);
    if (n > 0) return n;
  }
  // Without an argument the limit is 2 to the power of 32, more than two positions can lie apart.
  const uint64_t limit = argument > 0 ? static_cast<uint64_t>(argument) : uint64_t{kWhole} + 1;
  PrfNode* c[kNearMax];
  const int k = Children(node, c, kNearMax);
  if (k < 2) return 0;
  const bool ordered = (node->op & TPOP_MOD_ORDER) != 0;
  const int quiet = (mode & ~(PRF_PXE_HIGHLIGHT | PRF_PXE_COUNT | PRF_PXE_ANCHOR)) | PRF_PXE_EXIST;
  uint32_t pos[kNearMax];
  uint32_t from = window.start;
  for (int i = 0; i < k; ++i) {
    PrfRange r{};
    if (from > window.end || PrfPxeMatch(ctx, c[i], quiet, &r, PrfRange{from, window.end}) == 0)
      return 0;
    // The start set is the first occurrence of each child, and when order matters, the first after
    // the preceding child. A child without one ends the match.
    pos[i] = r.start;
    if (ordered) from = Plus1(r.end);
  }
  // Children at neighbouring positions span one less than their number, so three words cannot come
  // closer than 2 and the search stops there.
  const uint32_t least = static_cast<uint32_t>(k - 1);
  auto span_of = [&](const uint32_t* p) {
    uint32_t lo = p[0];
    uint32_t hi = p[0];
    for (int i = 1; i < k; ++i) {
      if (p[i] < lo) lo = p[i];
      if (p[i] > hi) hi = p[i];
    }
    return hi - lo;
  };
  uint32_t best_pos[kNearMax];
  memcpy(best_pos, pos, sizeof(uint32_t) * k);
  uint32_t best = ordered ? pos[k - 1] - pos[0] : span_of(pos);
  if (!ordered) {
    while (best > least) {
      int e = 0;
      for (int i = 1; i < k; ++i)
        if (pos[i] < pos[e]) e = i;
      PrfRange r{};
      if (pos[e] == kWhole ||
          PrfPxeMatch(ctx, c[e], quiet, &r, PrfRange{pos[e] + 1, window.end}) == 0)
        break;
      pos[e] = r.start;
      const uint32_t span = span_of(pos);
      if (span < best) {
        best = span;
        memcpy(best_pos, pos, sizeof(uint32_t) * k);
      }
    }
  } else {
    while (best > least) {
      // With the last child fixed, the others are moved as far right as their successor allows,
      // from back to front. If the first of two also occurs at 15, the set 3 and 20 becomes 15 and
      // 20, and the span falls from 17 to 5.
      for (int i = k - 2; i >= 0; --i) {
        for (;;) {
          if (pos[i] == kWhole || pos[i] + 1 >= pos[i + 1]) break;
          PrfRange r{};
          if (PrfPxeMatch(ctx, c[i], quiet, &r, PrfRange{pos[i] + 1, pos[i + 1] - 1}) == 0) break;
          pos[i] = r.start;
        }
      }
      const uint32_t span = pos[k - 1] - pos[0];
      if (span < best) {
        best = span;
        memcpy(best_pos, pos, sizeof(uint32_t) * k);
      }
      if (best <= least) break;
      PrfRange r{};
      if (pos[k - 1] == kWhole ||
          PrfPxeMatch(ctx, c[k - 1], quiet, &r, PrfRange{pos[k - 1] + 1, window.end}) == 0)
        break;
      // The last child moves to its next occurrence and the others are drawn after it in the next
      // round.
      pos[k - 1] = r.start;
    }
  }
  if (best > limit) {
    // A hint beyond the window tells the caller that nothing nearer is left to try in it.
    range->start = Plus1(window.end);
    return 0;
  }
  uint32_t lo = best_pos[0];
  uint32_t hi = best_pos[0];
  // The range covers the closest set, which need not be the set the loop ended on.
  for (int i = 0; i < k; ++i) {
    if (best_pos[i] < lo) lo = best_pos[i];
    if (best_pos[i] > hi) hi = best_pos[i];
  }
  if ((mode & PRF_PXE_HIGHLIGHT) != 0)
    for (int i = 0; i < k; ++i) {
      PrfRange r{};
      // Each window is a single position, so only the instances of the closest set are recorded.
      PrfPxeMatch(ctx, c[i], quiet | PRF_PXE_HIGHLIGHT, &r, PrfRange{best_pos[i], best_pos[i]});
    }
  // The same conversion as in PrfLinkEval, where 10000 becomes 32768. LinkCount also counts
  // children beyond the first kNearMax, which take no part in the search.
  const uint32_t score = static_cast<uint32_t>(
      uint64_t{EvNearScore(static_cast<int32_t>(best), static_cast<uint32_t>(k),
                           static_cast<uintptr_t>(LinkCount(node)),
                           (mode & PRF_PXE_PLAIN) != 0 ? 1 : 0)} *
      65536 / 20000);
  // Callers read 0 as no match, so a score of 0 has to set a hint like the other failures.
  if (score == 0) {
    range->start = Plus1(window.end);
    return 0;
  }
  range->start = lo;
  range->end = hi;
  return score;
}

}  // extern "C"
