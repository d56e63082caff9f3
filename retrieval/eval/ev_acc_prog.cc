// The accrue compiler: a tree of scoring operators becomes a scoring program for the
// interpreter (RetScoreProg), with its terms (word, positional, filter and stored nodes) as
// programs of their own, shared composite nodes kept in slots, the plan groups that narrow the
// candidates, and the tree's polarity.
#include <string.h>

#include <initializer_list>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>

#include "retrieval/retrieval_lib.h"

namespace {

constexpr int kDepthLimit = 1024;
constexpr uint32_t kFail = 0xFFFFFFFFu;

int32_t Attr(Gsv* gsv, TopicId node, int attribute) {
  int32_t v = 0;
  return TpcAttrIntGet(gsv, node, attribute, &v) == 0 ? v : 0;
}

// The node's operator as the compiler sees it: Thesaurus and In count occurrences.
int OpOf(Gsv* gsv, TopicId node) {
  int op = Attr(gsv, node, TPC_ATTR_OP);
  int number = op & TPOP_OP_MASK;
  if (number == TPOP_THESAURUS || number == TPOP_IN) op = TpOp_modify(gsv, op, TPOP_MANY, 1);
  return op;
}

bool IsAccrue(Gsv* gsv, int op) {
  return TpOp_evtype(gsv, op & TPOP_OP_MASK) == TPOP_EV_ACCRUE;
}

bool IsF(Gsv* gsv, int op) {
  return TpOp_evres(gsv, op) == 32;
}

// The children of a node through its links: (link, child) pairs in link order.
template <typename Fn>
bool ForChildren(Gsv* gsv, TopicId node, Fn fn) {
  int guard = 0;
  for (TopicId l = static_cast<TopicId>(Attr(gsv, node, TPC_ATTR_CLINK)); l != 0;
       l = static_cast<TopicId>(Attr(gsv, l, TPC_ATTR_CNEXT))) {
    if (++guard > 65536) return false;  // a damaged chain
    if (!fn(l, static_cast<TopicId>(Attr(gsv, l, TPC_ATTR_CNODE)))) return false;
  }
  return true;
}

struct LinkWeight {
  bool negated;
  int hundredths;
};

LinkWeight WeightOf(Gsv* gsv, TopicId link, bool under_accrue) {
  TpcWeight w{};
  // 127 marks a link without a weight of its own, and an unreadable weight is treated the same
  // way. It becomes 50 under an accrue node and 100 elsewhere.
  if (TpcWeightGet(gsv, link, &w) != 0) w.weight = 127;
  LinkWeight r{w.negate != 0, w.weight};
  if (w.weight == 127) r.hundredths = under_accrue ? 50 : 100;
  return r;
}

// The plain opcode is the weighted one plus 1. An operator not listed passes a single operand
// through with 13 or 14; with more operands there is no opcode, and Emit reports the error.
int Opcode(int op, uint32_t n, bool plain) {
  switch (op & TPOP_OP_MASK) {
    case TPOP_ACCRUE:
      return plain ? 12 : 11;
    case TPOP_OR:
      return plain ? 8 : 7;
    case TPOP_AVERAGE:
      return plain ? 10 : 9;
    case TPOP_AND:
      return plain ? 6 : 5;
    case TPOP_SUM:
      return plain ? 17 : 16;
    case TPOP_PRODUCT:
      return plain ? 19 : 18;
    case TPOP_COMPLEMENT:
      return plain ? 21 : 20;
    case TPOP_YESNO:
      return plain ? 23 : 22;
    case TPOP_LOGSUM:
      return plain ? 25 : 24;
    case TPOP_MULT:
      return plain ? 29 : 28;
    case TPOP_LOG:
      return plain ? 27 : 26;
    default:
      return n == 1 ? (plain ? 14 : 13) : -1;
  }
}

// Size runs first and leaves in tags what Emit depends on: the term indexes, which nodes are
// shared, and their slots. The marks are used twice, for the current path in Size and then for
// visits while planning; Size resets its marks on the way out, so planning starts from zeros.
struct Compiler {
  Gsv* gsv;
  AccProg* p;
  TopicId root;
  bool failed = false;

  int Fail(int code) {
    if (!failed) MSG_message(gsv, MCLASS_ERROR, code, TpcTopicLabel(gsv, root, 1));
    failed = true;
    return -2;
  }
  uint32_t Tag(TopicId n) { return static_cast<uint32_t>(TpcTempGet(gsv, p->tags, n)) & 0xFFFF; }
  void SetTag(TopicId n, uint32_t t) { TpcTempSet(gsv, p->tags, n, static_cast<int32_t>(t)); }
  bool OnPath(TopicId n) { return TpcTempGet(gsv, p->marks, n) != 0; }
  void SetPath(TopicId n, int on) { TpcTempSet(gsv, p->marks, n, on); }

  bool IsTerm(TopicId n, int op, bool is_root) {
    // The root is not a term even when it has an iid: as a term it would be handed to EvProgNew
    // and compile itself again.
    return !is_root && (!IsAccrue(gsv, op) || Attr(gsv, n, TPC_ATTR_IID) >= 1);
  }

  // The size pass: words of code for node in a context of kind f_ctx; kFail after a report.
  uint32_t Size(TopicId n, bool f_ctx, bool negated, bool is_root, int depth) {
    if (depth > kDepthLimit || OnPath(n)) return Fail(EV_E_PROGRAM_DEPTH), kFail;
    uint32_t tag = Tag(n);
    const int op = OpOf(gsv, n);
    const bool f = IsF(gsv, op);
    const uint32_t neg = negated ? 2 : 0;
    const uint32_t conv = f != f_ctx ? 1 : 0;
    if (IsTerm(n, op, is_root)) {
      // A term gets its index on the first visit and keeps it, so further uses share one program
      // and one vector. Each use still needs its own load of 3 words: opcode, index and weight.
      if (!(tag & EV_TAG_SET)) {
        const int kind = TpOp_evres(gsv, op);
        uint32_t cls = EV_TAG_BIT;
        uint16_t* count = &p->nbits;
        if (kind == 32) cls = EV_TAG_32, count = &p->n32;
        if (kind == 16) cls = EV_TAG_16, count = &p->n16;
        if (*count >= EV_TAG_LIMIT) return Fail(EV_E_PROGRAM_SIZE), kFail;
        SetTag(n, EV_TAG_SET | cls << 12 | (*count)++);
      }
      return 3 + neg;
    }
    const uint32_t cls = (tag >> 12) & 7;
    if (tag != 0 && cls == EV_TAG_SHARED) return 3 + conv + neg;
    // The second visit turns the node into a shared one and gives it a slot. The 6 words are the 3
    // that load the slot here and the 3 that store it after the first use, which was sized before
    // the sharing was known. Later visits count only the load.
    if (tag != 0 && cls == EV_TAG_ONCE) {
      uint16_t* count = f ? &p->slots64 : &p->slots16;
      if (*count >= EV_TAG_LIMIT) return Fail(EV_E_PROGRAM_SIZE), kFail;
      SetTag(n, EV_TAG_SET | EV_TAG_SHARED << 12 | (*count)++);
      return 6 + conv + neg;
    }
    if (p->composites >= EV_TAG_LIMIT) return Fail(EV_E_PROGRAM_SIZE), kFail;
    SetTag(n, EV_TAG_ONCE << 12 | p->composites++);
    SetPath(n, 1);
    uint64_t sum = 0;
    const bool under_accrue = (op & TPOP_OP_MASK) == TPOP_ACCRUE;
    bool ok = ForChildren(gsv, n, [&](TopicId link, TopicId child) {
      uint32_t s = Size(child, f, WeightOf(gsv, link, under_accrue).negated, false, depth + 1);
      if (s == kFail) return false;
      sum += s;
      return sum < EV_PROGRAM_LIMIT;
    });
    SetPath(n, 0);
    if (failed) return kFail;
    if (!ok || sum >= EV_PROGRAM_LIMIT) return Fail(EV_E_PROGRAM_SIZE), kFail;
    // A node whose children make no code adds nothing, as in Emit. Otherwise an And over two terms
    // takes 3 + 3 words for the loads and 3 for itself, 9 in all, plus 1 if its parent is of the
    // other kind and 2 for a negated link.
    if (sum == 0) return 0;
    const int number = op & TPOP_OP_MASK;
    const uint32_t extra = number == TPOP_LOGSUM || number == TPOP_MULT ? 2 : 0;
    return static_cast<uint32_t>(sum) + 3 + extra + conv + neg;
  }

  // Compile allocates the code from the result of the size pass, while this checks only the
  // general limit. Size must therefore not count fewer words than Emit writes.
  bool Put(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      if (p->length >= EV_PROGRAM_LIMIT) return false;
      p->code[p->length++] = static_cast<uint16_t>(w);
    }
    return true;
  }
  void Depth(bool f, int change) {
    uint16_t& d = f ? p->f_depth : p->a_depth;
    uint16_t& m = f ? p->f_max : p->a_max;
    // Follows how deep the two value stacks get, one for each kind. The 0x8000 test keeps a depth
    // that went below zero from being taken as a huge maximum.
    d = static_cast<uint16_t>(d + change);
    if (d > m && d < 0x8000) m = d;
  }

  EvProg** Terms(uint32_t cls) {
    return cls == EV_TAG_BIT ? p->bit_terms : cls == EV_TAG_16 ? p->terms16 : p->terms32;
  }

  // Emits node; false on failure. *produced tells whether it made code.
  bool Emit(int hundredths, TopicId n, bool f_ctx, bool negated, bool is_root, bool* produced) {
    *produced = false;
    const uint32_t tag = Tag(n);
    const int op = OpOf(gsv, n);
    const bool f = IsF(gsv, op);
    // Under a negated link the node is emitted at 10000, and the link's weight follows with opcode
    // 3 at the end. Otherwise the weight goes into the node's own code: an And at 50 takes opcode
    // 5, at 100 opcode 6.
    const uint32_t link_w = static_cast<uint32_t>(TpcWeightToFixed(gsv, hundredths));
    const uint32_t w = negated ? 10000 : link_w;
    const bool plain = negated || hundredths >= 100;
    const uint32_t cls = (tag >> 12) & 7;
    if (IsTerm(n, op, is_root)) {
      const uint32_t index = tag & 0xFFF;
      EvProg** terms = Terms(cls);
      // The term is compiled on its first use only, in a copy of the context whose width suits the
      // term's own result and not that of its parent.
      if (terms[index] == nullptr) {
        uintptr_t ctx[4];
        memcpy(ctx, p->context, sizeof ctx);
        ctx[3] = EV_CONTEXT_WITH_WIDTH(ctx[3], f ? 32 : 16);
        if (EvProgNew(gsv, &terms[index], n, reinterpret_cast<uintptr_t>(ctx)) < 0) {
          failed = true;
          return false;
        }
      }
      // Adding 3 selects the load for a 32-bit context, so terms need no conversion word: a 16-bit
      // term loads with 31, or with 34 under a 32-bit parent.
      const uint32_t load = cls == EV_TAG_BIT ? 30 : cls == EV_TAG_16 ? 31 : 32;
      if (!Put({load + (f_ctx ? 3 : 0), index, w})) return false;
      Depth(f_ctx, 1);
    } else if (cls == EV_TAG_SHARED && !(tag & EV_TAG_SET)) {
      // With the set flag cleared the value is already in its slot, so this use just loads it and
      // applies its own weight.
      if (!Put({f ? 39u : 37u, tag & 0xFFF, w})) return false;
      Depth(f, 1);
      if (f != f_ctx) {
        if (!Put({f_ctx ? 40u : 41u})) return false;
        Depth(f_ctx, 1);
        Depth(f, -1);
      }
    } else {
      const bool under_accrue = (op & TPOP_OP_MASK) == TPOP_ACCRUE;
      uint32_t count = 0;
      bool ok = ForChildren(gsv, n, [&](TopicId link, TopicId child) {
        LinkWeight lw = WeightOf(gsv, link, under_accrue);
        bool made = false;
        if (!Emit(lw.hundredths, child, f, lw.negated, false, &made)) return false;
        if (made) ++count;
        return true;
      });
      if (!ok) return false;
      if (count == 0) return true;
      // The first use of a shared node computes it with the plain opcode, so that this link's
      // weight is not worked into the value; the weight is given to the store instruction instead.
      // Clearing the set flag then makes later uses load the slot.
      const bool first_use = cls == EV_TAG_SHARED && (tag & EV_TAG_SET);
      const int code = Opcode(op, count, first_use || plain);
      if (code < 0) {
        MSG_message(gsv, MCLASS_ERROR, EV_E_NO_EVALUATOR, TpOp_name_withoparg(gsv, op, 0));
        failed = true;
        return false;
      }
      if (!Put({static_cast<uint32_t>(code), count, first_use ? 32768u : w})) return false;
      const int number = op & TPOP_OP_MASK;
      if (number == TPOP_LOGSUM || number == TPOP_MULT) {
        // The argument goes out as quotient and remainder by 10000, since a code word has 16 bits:
        // 25000 becomes 2 and 5000.
        const int32_t arg = Attr(gsv, n, TPC_ATTR_OPARG);
        if (!Put({static_cast<uint32_t>(static_cast<int16_t>(arg / 10000)),
                  static_cast<uint32_t>(static_cast<int16_t>(arg % 10000))}))
          return false;
      }
      if (first_use) {
        SetTag(n, tag & ~static_cast<uint32_t>(EV_TAG_SET));
        if (!Put({f ? 38u : 36u, tag & 0xFFF, w})) return false;
      }
      Depth(f, 1 - static_cast<int>(count));
      if (f != f_ctx) {
        if (!Put({f_ctx ? 40u : 41u})) return false;
        Depth(f_ctx, 1);
        Depth(f, -1);
      }
    }
    if (negated && !Put({3, link_w})) return false;
    *produced = true;
    return true;
  }

  int PlanAppend(uint32_t entry) {
    if (p->plan_count == p->plan_capacity) {
      // The capacity must fit 16 bits. It grows in steps of 32, so 65504 is the most it reaches;
      // the next step would be 65536. If growing fails, the old array stays in p->plan and is
      // freed with the program.
      uint32_t capacity = p->plan_capacity + 32u;
      if (capacity > 0xFFFF) return EvNoMemory(gsv);
      auto* grown = static_cast<uint32_t*>(
          HEAP_realloc_huge(gsv, nullptr, p->plan, capacity * 4u, HEAP_NO_COLOR));
      if (grown == nullptr) return EvNoMemory(gsv);
      p->plan = grown;
      p->plan_capacity = static_cast<uint16_t>(capacity);
    }
    p->plan[p->plan_count++] = entry;
    return 0;
  }

  // 0, 1 unsuitable, or -2.
  int PlanTerms(TopicId n, int depth) {
    if (depth > kDepthLimit) return 1;
    const int op = OpOf(gsv, n);
    if (IsAccrue(gsv, op) && Attr(gsv, n, TPC_ATTR_IID) < 1) {
      const int number = op & TPOP_OP_MASK;
      // A group's candidates are the union of its terms' matches, which bounds the node only where
      // a document needs at least one child. Other operators make the group unsuitable, and so
      // does a negated child, which a document can pass by not matching.
      if (number != TPOP_OR && number != TPOP_ACCRUE) return 1;
      // A node visited already in this group added its terms then.
      const int32_t mark = static_cast<int32_t>(p->groups) + 1;
      if (TpcTempGet(gsv, p->marks, n) == mark) return 0;
      TpcTempSet(gsv, p->marks, n, mark);
      int r = 0;
      ForChildren(gsv, n, [&](TopicId link, TopicId child) {
        if (WeightOf(gsv, link, false).negated) return r = 1, false;
        r = PlanTerms(child, depth + 1);
        return r == 0;
      });
      return r;
    }
    return PlanAppend(static_cast<uint32_t>(p->groups) << 16 | Tag(n));
  }

  int PlanGroups(TopicId n, int depth) {
    if (depth > kDepthLimit) return 0;
    const int op = OpOf(gsv, n);
    // Nested Ands are flattened: And(a, And(Or(b, c), d)) makes three groups, a, then b with c,
    // then d. A negated child makes no group; leaving one out only means less narrowing.
    if ((op & TPOP_OP_MASK) == TPOP_AND && Attr(gsv, n, TPC_ATTR_IID) < 1) {
      if (TpcTempGet(gsv, p->marks, n) == -1) return 0;  // a shared And made its groups
      TpcTempSet(gsv, p->marks, n, -1);
      int rc = 0;
      ForChildren(gsv, n, [&](TopicId link, TopicId child) {
        if (WeightOf(gsv, link, false).negated) return true;
        rc = PlanGroups(child, depth + 1);
        return rc == 0;
      });
      return rc;
    }
    // A root that is not an And gets no groups, and its program is scored without a plan.
    if (depth == 0) return 0;
    const uint16_t mark = p->plan_count;
    int r = PlanTerms(n, depth);
    if (r < 0) return r;
    if (r == 0) {
      ++p->groups;
    } else {
      p->plan_count = mark;
    }
    return 0;
  }
};

uint32_t Up8(uint32_t n) {
  return (n + 7u) & ~7u;
}

void FreeState(Gsv* gsv, AccProg* p) {
  if (p == nullptr) return;
  if (p->tags != nullptr) TpcTempFree(gsv, p->tags);
  if (p->marks != nullptr) TpcTempFree(gsv, p->marks);
  HEAP_free_huge(gsv, nullptr, p->code);
  HEAP_free_huge(gsv, nullptr, p->plan);
  EvProg** arrays[3] = {p->bit_terms, p->terms16, p->terms32};
  const uint16_t counts[3] = {p->nbits, p->n16, p->n32};
  for (int k = 0; k < 3; ++k) {
    if (arrays[k] == nullptr) continue;
    for (uint16_t i = 0; i < counts[k]; ++i) EvProgFree(gsv, arrays[k][i]);
    HEAP_free_huge(gsv, nullptr, arrays[k]);
  }
  HEAP_free(gsv, nullptr, p);
}

// Polarity with a memo of both answers per node (so a shared node is walked once per polarity)
// and the depth bound (so a cycle ends as refused).
struct Polarity {
  Gsv* gsv;
  TpcTemp* memo;
  bool refused = false;

  static int R(int v, int f) {
    static const int table[6] = {0, 1, 1, 0, 2, 2};
    // v is the combined answer and f the negation: 0 and 1 change places when f is 1, and 2,
    // undecided, stays 2.
    return table[f + 2 * v];
  }
  int Of(TopicId n, int f, int depth) {
    if (depth > kDepthLimit) {
      refused = true;
      return 2;
    }
    const int32_t memo_value = memo != nullptr ? TpcTempGet(gsv, memo, n) : 0;
    // Each node keeps two 2-bit answers, for f = 0 in bits 0 and 1 and for f = 1 in bits 2 and 3,
    // stored plus one so that 0 means not yet known. Answer 2 for f = 1 is stored as 3 << 2 = 12.
    const int cached = (memo_value >> (2 * f)) & 3;
    if (cached != 0) return cached - 1;
    const int r = Compute(n, f, depth);
    if (memo != nullptr && !refused) TpcTempSet(gsv, memo, n, memo_value | (r + 1) << (2 * f));
    return r;
  }
  int Compute(TopicId n, int f, int depth) {
    const int op = Attr(gsv, n, TPC_ATTR_OP);
    const int type = TpOp_evtype(gsv, op & TPOP_OP_MASK);
    if (type == TPOP_EV_POSITIONAL || type == TPOP_EV_WORD) return R(0, f);
    const int number = op & TPOP_OP_MASK;
    // In an Or, 2 wins over 1 and 1 over 0; in an And, 0 settles the result whatever the others
    // are, and 1 remains only if all children are 1. A word beside a negated word gives 1 under Or
    // and 0 under And.
    static const int kOr[3][3] = {{0, 1, 2}, {1, 1, 2}, {2, 2, 2}};
    static const int kAnd[3][3] = {{0, 0, 0}, {0, 1, 2}, {0, 2, 2}};
    switch (number) {
      case TPOP_COMPLEMENT:
        f = 1 - f;
        [[fallthrough]];
      case TPOP_ACCRUE:
      case TPOP_OR:
      case TPOP_AVERAGE:
      case TPOP_SUM:
      case TPOP_YESNO:
      case TPOP_LOGSUM:
      case TPOP_MULT:
      case TPOP_LOG: {
        int v = 0;
        ForChildren(gsv, n, [&](TopicId link, TopicId child) {
          TpcWeight w{};
          TpcWeightGet(gsv, link, &w);
          v = kOr[v][Of(child, w.negate ? 1 : 0, depth + 1)];
          return v != 2 && !refused;
        });
        return v == 2 || refused ? 2 : R(v, f);
      }
      case TPOP_AND:
      case TPOP_PRODUCT: {
        int v = 1;
        ForChildren(gsv, n, [&](TopicId link, TopicId child) {
          TpcWeight w{};
          TpcWeightGet(gsv, link, &w);
          const int c = Of(child, w.negate ? 1 : 0, depth + 1);
          v = kAnd[v][c];
          return c != 0 && !refused;
        });
        return refused ? 2 : R(v, f);
      }
      default:
        return 2;
    }
  }
};

}  // namespace

int Compile(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context);

extern "C" {

ZYN_API int EvAccPolarity(Gsv* gsv, TopicId node, int negated) {
  Polarity walk{gsv, nullptr};
  TpcTempNew(gsv, &walk.memo, TpcSetOfId(gsv, node), 1);
  int r = walk.Of(node, negated ? 1 : 0, 0);
  if (walk.memo != nullptr) TpcTempFree(gsv, walk.memo);
  if (walk.refused) {
    MSG_message(gsv, MCLASS_ERROR, EV_E_PROGRAM_DEPTH, TpcTopicLabel(gsv, node, 1));
    return 2;
  }
  return r;
}

ZYN_API int EvAccProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context) {
  if (program == nullptr) return -2;
  // A stored node inside a tree compiles a program of its own: nodes that refer to each other
  // through stored nodes end here.
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr) return -2;
  // The depth is counted in the package and not in the program, because nested compiles reach this
  // function again through EvProgNew. The decrement follows Compile directly, so a failure there
  // leaves the count balanced.
  if (pkg->compile_depth >= 32) {
    MSG_message(gsv, MCLASS_ERROR, EV_E_PROGRAM_DEPTH, TpcTopicLabel(gsv, node, 1));
    return -2;
  }
  ++pkg->compile_depth;
  int rc = Compile(gsv, program, node, context);
  --pkg->compile_depth;
  return rc;
}

}  // extern "C"

int Compile(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context) {
  auto* p = static_cast<AccProg*>(HEAP_alloc(gsv, nullptr, sizeof(AccProg), HEAP_NO_COLOR));
  if (p == nullptr) return EvNoMemory(gsv);
  *p = AccProg{};
  program->data = p;
  if (context != 0) memcpy(p->context, reinterpret_cast<const void*>(context), sizeof p->context);
  const uint8_t width = EV_CONTEXT_WIDTH(p->context) == 32 ? 32 : 16;
  p->context[3] = EV_CONTEXT_WITH_WIDTH(p->context[3], width);
  TopicSetDriver* set = TpcSetOfId(gsv, node);
  if (TpcTempNew(gsv, &p->tags, set, 2) != 0 || TpcTempNew(gsv, &p->marks, set, 4) != 0) {
    EvAccProgFree(gsv, program);
    return -2;
  }
  Compiler c{gsv, p, node};
  const bool f = width == 32;
  // The size pass refuses cycles and deep trees before any other walk.
  uint32_t size = c.Size(node, f, false, true, 0);
  if (size == kFail || size + 1 >= EV_PROGRAM_LIMIT) {
    if (size != kFail) c.Fail(EV_E_PROGRAM_SIZE);
    EvAccProgFree(gsv, program);
    return -2;
  }
  program->kind = EvAccPolarity(gsv, node, 0) != 0 ? 2 : 1;
  // With no terms there is nothing to score: code stays null and EvAccPartEval answers with a
  // cleared output.
  if (p->nbits + p->n16 + p->n32 == 0) {
    TpcTempFree(gsv, p->tags);
    TpcTempFree(gsv, p->marks);
    p->tags = p->marks = nullptr;
    return 0;
  }
  p->code = static_cast<uint16_t*>(HEAP_alloc_huge(gsv, nullptr, 2u * (size + 1), HEAP_NO_COLOR));
  auto array = [&](uint16_t n) {
    return n == 0 ? nullptr
                  : static_cast<EvProg**>(HEAP_alloc_huge(
                        gsv, nullptr, static_cast<uint32_t>(n * sizeof(EvProg*)), HEAP_NO_COLOR));
  };
  p->bit_terms = array(p->nbits);
  p->terms16 = array(p->n16);
  p->terms32 = array(p->n32);
  if (p->code == nullptr || (p->nbits && !p->bit_terms) || (p->n16 && !p->terms16) ||
      (p->n32 && !p->terms32)) {
    EvNoMemory(gsv);
    EvAccProgFree(gsv, program);
    return -2;
  }
  for (EvProg** a : {p->bit_terms, p->terms16, p->terms32}) {
    const uint16_t n = a == p->bit_terms ? p->nbits : a == p->terms16 ? p->n16 : p->n32;
    if (a != nullptr) memset(a, 0, n * sizeof(EvProg*));
  }
  bool produced = false;
  if (c.PlanGroups(node, 0) != 0 || !c.Emit(100, node, f, false, true, &produced)) {
    if (!c.failed) EvNoMemory(gsv);
    EvAccProgFree(gsv, program);
    return -2;
  }
  if (p->a_max > kDepthLimit || p->f_max > kDepthLimit) {
    c.Fail(EV_E_PROGRAM_DEPTH);
    EvAccProgFree(gsv, program);
    return -2;
  }
  c.Put({width == 32 ? 2u : 1u});
  // The image: header, cursors, vector offsets, slots, code; each region 8-aligned.
  uint32_t at = 56;
  // The 56 bytes before this are the 14-word header EvAccPrepare writes. With three bit terms the
  // cursors end at 68, so the 16-bit offsets start at 72.
  p->cursors_offset = at;
  at = Up8(at + 4u * p->nbits);
  p->offsets16 = at;
  at = Up8(at + 4u * p->n16);
  p->offsets32 = at;
  at = Up8(at + 4u * p->n32);
  p->slots16_offset = at;
  at = Up8(at + 2u * p->slots16);
  p->slots64_offset = at;
  at = Up8(at + 8u * p->slots64);
  p->code_offset = at;
  // The partition's vectors follow at area_size; their sizes depend on the document count and are
  // known only at evaluation.
  p->area_size = Up8(at + 2u * p->length);
  TpcTempFree(gsv, p->tags);
  TpcTempFree(gsv, p->marks);
  p->tags = p->marks = nullptr;
  return 0;
}

extern "C" {

ZYN_API void EvAccProgFree(Gsv* gsv, EvProg* program) {
  if (program == nullptr) return;
  FreeState(gsv, static_cast<AccProg*>(program->data));
  program->data = nullptr;
}

}  // extern "C"

int EvAccStart(Gsv* gsv) {
  // Registers the three functions for the accrue type, which is how EvProgNew comes to them for a
  // stored node inside a tree.
  EvProgType row{EvAccProgNew, EvAccProgFree, EvAccPartEval};
  return EvProgTypeSet(gsv, TPOP_EV_ACCRUE, &row);
}
