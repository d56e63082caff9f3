// Property: random trees of the scoring operators (weights, negations, shared nodes, the floating
// operators) over random term vectors, compiled by the accrue compiler and run by the
// interpreter, equal a direct recursive evaluation in the same fixed point, at widths 16 and 32.
#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <random>
#include <vector>

#include "support/eval_session.h"
#include "support/score_image.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::ScoreImage;

constexpr uint32_t kDocs = 64;
// Fixed point with 15 fraction bits: 32768 is 1.0 in A. Term values and the program's output count
// in ten-thousandths instead, so loads and final results are converted.
constexpr uint32_t kOne = 32768;

// Truncating fixed-point product: 16384 by 16384 (0.5 by 0.5) gives 8192 (0.25). The first factor
// is 64 bits wide so that the product keeps its high bits until the shift.
uint32_t Weigh(uint64_t a, uint32_t w) {
  return static_cast<uint32_t>((a * w) >> 15);
}

struct Link {
  int node;
  int hundredths;  // 127: not given
  bool negate;
};

// Links name children by index into nodes, so they stay valid when the vector grows. A composite
// links only to nodes made before it, which rules out cycles and lets Count and Eval recurse
// without a guard.
struct TNode {
  int op = 0;    // with modifiers for terms
  int kind = 0;  // terms: 1 bit, 16, 32; composites 0
  int32_t arg = 0;
  std::vector<Link> links;
  TopicId topic = 0;
  std::vector<int32_t> values;  // terms: per document (bits 0 or 1)
  bool f = false;               // evaluated in F
};

class EvAccPropertyTest : public EvalTest {
 protected:
  // The fixed seed repeats the same draws on each run; adding, removing or reordering a Pick
  // changes the trees that follow.
  std::mt19937 rng{12345};
  std::vector<TNode> nodes;
  int checked = 0, shared = 0, floats = 0;
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  int Term() {
    TNode t;
    const int which = Pick(3);
    t.kind = which == 0 ? 1 : which == 1 ? 16 : 32;
    t.op = which == 0   ? TPOP_WORD
           : which == 1 ? TPOP_WORD | TPOP_MOD_MANY
                        : TPOP_WORD | TPOP_MOD_FREQ;
    for (uint32_t d = 0; d < kDocs; ++d) {
      const bool hit = Pick(2) == 0;
      if (t.kind == 1) t.values.push_back(hit);
      if (t.kind == 16) t.values.push_back(hit ? 1 + Pick(10000) : 0);
      // From -5000 to 30000, or -0.5 to 3.0: the values below 0 and above 1.0 reach the clamps of
      // a load into A, while a load into F keeps them.
      if (t.kind == 32) t.values.push_back(hit ? Pick(35001) - 5000 : 0);
    }
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t.topic, nullptr, TPOP_WORD), 0);
    // The node's index gives each term of a round a word of its own.
    EXPECT_EQ(TpcTopicValueSet(gsv, t.topic, ("t" + std::to_string(nodes.size())).c_str()), 0);
    EXPECT_EQ(TpcTopicOpSet(gsv, t.topic, 3, t.op, 0, 0), 0);
    nodes.push_back(t);
    return static_cast<int>(nodes.size()) - 1;
  }

  // A composite over children picked from what exists (so some are shared).
  int Composite(const std::vector<int>& pool) {
    static const int kOps[] = {TPOP_OR,     TPOP_AND,     TPOP_ACCRUE,     TPOP_AVERAGE,
                               TPOP_SUM,    TPOP_PRODUCT, TPOP_COMPLEMENT, TPOP_YESNO,
                               TPOP_LOGSUM, TPOP_MULT,    TPOP_LOG};
    TNode c;
    c.op = kOps[Pick(11)];
    c.f = c.op == TPOP_LOGSUM || c.op == TPOP_MULT || c.op == TPOP_LOG;
    const bool unary =
        c.op == TPOP_COMPLEMENT || c.op == TPOP_YESNO || c.op == TPOP_MULT || c.op == TPOP_LOG;
    if (c.op == TPOP_LOGSUM || c.op == TPOP_MULT) c.arg = Pick(40001) - 20000;
    const int n = unary ? 1 : 1 + Pick(4);
    static const int kWeights[] = {127, 25, 50, 75, 100};
    for (int i = 0; i < n; ++i) {
      // Drawn with replacement, so one parent can link the same child twice with different
      // weights.
      const int child = pool[static_cast<size_t>(Pick(static_cast<int>(pool.size())))];
      // Negation works on A: only under nodes that score in A.
      c.links.push_back({child, kWeights[Pick(5)], !c.f && Pick(5) == 0});
    }
    EXPECT_EQ(TpcTopicCreate(gsv, set, &c.topic, nullptr, c.op), 0);
    if (c.arg != 0) {
      EXPECT_EQ(TpcTopicOpSet(gsv, c.topic, 3, c.op, c.arg, 0), 0);
    }
    for (const Link& l : c.links) {
      TpcWeight w{};
      w.negate = l.negate;
      w.weight = static_cast<uint8_t>(l.hundredths);
      EXPECT_EQ(
          TpcTopicLink(gsv, nullptr, c.topic, nodes[static_cast<size_t>(l.node)].topic, -1, &w, 0),
          0)
          << Messages();
    }
    nodes.push_back(c);
    return static_cast<int>(nodes.size()) - 1;
  }

  // ---- The reference: the same arithmetic, node by node. ----
  struct Ref {
    EvAccPropertyTest* t;
    uint32_t doc;
    std::map<int, int> uses;   // composite nodes: times reached (size order)
    std::map<int, bool> done;  // shared nodes computed
    std::map<int, uint32_t> slot_a;
    std::map<int, double> slot_f;
    Gsv* gsv;
  };

  // Counts how often each composite is reached, but descends only the first time, because a shared
  // node is computed once and then read from its slot. If an And is linked twice, its count is 2,
  // yet its own children are counted for one pass only. Eval takes a count above 1 to mean that
  // the node has a slot.
  void Count(int n, std::map<int, int>& uses, bool root) {
    const TNode& x = nodes[static_cast<size_t>(n)];
    if (x.kind != 0) return;
    if (!root && uses[n]++ > 0) return;
    if (root) uses[n] = 1;
    for (const Link& l : x.links) Count(l.node, uses, false);
  }

  // Returns the value in the context's kind: A in *a or F in *f.
  void Eval(Ref& r, int n, int hundredths, bool negated, bool f_ctx, uint32_t* a, double* f) {
    const TNode& x = nodes[static_cast<size_t>(n)];
    const uint32_t link_w = static_cast<uint32_t>(TpcWeightToFixed(gsv, hundredths));
    // A negated operand is loaded with 10000 and its link weight appears only in the final flip.
    // The factor still matters for tiny values: a 16-bit term of 1 becomes 3 in fixed point, 3 *
    // 10000 >> 15 is 0, and the negation then sees no match.
    const uint32_t w = negated ? 10000 : link_w;
    // At full weight or under a negation, a composite computed for a single use gets no weighting
    // step.
    const bool plain = negated || hundredths >= 100;
    uint32_t A = 0;
    double F = 0;
    bool node_f = x.f;
    if (x.kind != 0) {
      node_f = f_ctx;  // a term loads into the context's kind
      const int32_t v = x.values[r.doc];
      if (!f_ctx) {
        if (x.kind == 1) A = v ? w : 0;
        if (x.kind == 16) A = v == 0 ? 0 : Weigh(uint64_t(v) * kOne / 10000, w);
        // A saturates at the link's weight: 30000 at weight 16384 loads as 16384 (0.5) here, but
        // as 1.5 in F.
        if (x.kind == 32) A = v <= 0 ? 0 : v > 10000 ? w : Weigh(uint64_t(v) * kOne / 10000, w);
      } else {
        if (x.kind == 1)
          F = v ? w / 32768.0 : 0;
        else
          F = v == 0 ? 0 : (double(v) / 10000.0) * (w / 32768.0);
      }
    } else if (r.uses[n] > 1 && r.done[n]) {
      // A later use of a shared node: the slot holds the unweighted result, so this link applies
      // its own weight.
      if (x.f)
        F = r.slot_f[n] * w / 32768.0;
      else
        A = Weigh(r.slot_a[n], w);
    } else {
      // The first of several uses must leave the weight out of the computation, or the slot would
      // carry this link's weight into the others.
      const bool first_use = r.uses[n] > 1;
      std::vector<uint32_t> va;
      std::vector<double> vf;
      for (const Link& l : x.links) {
        const TNode& c = nodes[static_cast<size_t>(l.node)];
        int h = l.hundredths;
        // A link without a weight counts half under Accrue and full elsewhere; two matching words
        // then accrue to 0.75.
        if (h == 127) h = x.op == TPOP_ACCRUE ? 50 : 100;
        (void)c;
        uint32_t ca = 0;
        double cf = 0;
        Eval(r, l.node, h, l.negate, x.f, &ca, &cf);
        va.push_back(ca);
        vf.push_back(cf);
      }
      const size_t k = va.size();
      const bool weigh = !first_use && !plain;
      // The constant is a whole part plus ten-thousandths: 12345 gives 1 + 0.2345. Division
      // truncates toward zero, so -12345 gives -1 - 0.2345.
      const double kc =
          static_cast<int16_t>(x.arg / 10000) + static_cast<int16_t>(x.arg % 10000) / 10000.0;
      // Operands fold from the last to the first. The order has to stay, since truncation in
      // Product and Accrue and rounding in F depend on it and results are compared exactly.
      // Composite links at least one child, so k is never 0.
      A = va[k - 1];
      F = vf[k - 1];
      switch (x.op) {
        case TPOP_AND:
          for (size_t i = k - 1; i-- > 0;) A = std::min(A, va[i]);
          break;
        case TPOP_OR:
          for (size_t i = k - 1; i-- > 0;) A = std::max(A, va[i]);
          break;
        case TPOP_AVERAGE: {
          uint64_t s = 0;
          for (uint32_t v : va) s += v;
          A = static_cast<uint32_t>(s / k);
          break;
        }
        case TPOP_ACCRUE: {
          // p is the running product of the complements. Two operands of 16384 leave p at 16384,
          // then 8192, so A is 24576 (0.75).
          uint64_t p = A < kOne ? kOne - A : 0;
          for (size_t i = k - 1; i-- > 0;)
            if (va[i] != 0) p = (p * (va[i] < kOne ? kOne - va[i] : 0)) >> 15;
          A = static_cast<uint32_t>(kOne - p);
          break;
        }
        case TPOP_SUM: {
          uint64_t s = 0;
          for (uint32_t v : va) s += v;
          A = static_cast<uint32_t>(std::min<uint64_t>(s, kOne));
          break;
        }
        case TPOP_PRODUCT:
          for (size_t i = k - 1; i-- > 0;)
            if (A != 0) A = Weigh(A, va[i]);
          break;
        case TPOP_COMPLEMENT:
          A = A < kOne ? kOne - A : 0;
          break;
        case TPOP_YESNO:
          // The weight itself is the result for any nonzero operand, which is why the common
          // weighting below skips YesNo.
          if (A != 0) A = weigh ? w : kOne;
          break;
        case TPOP_LOGSUM:
          for (size_t i = k - 1; i-- > 0;) F += vf[i];
          // The weight is the numerator of the logistic function, not a later factor, which could
          // round differently.
          F = (weigh ? w / 32768.0 : 1.0) / (1.0 + exp(-(F + kc)));
          break;
        case TPOP_MULT:
          F = F * kc;
          if (weigh) F = F * w / 32768.0;
          break;
        case TPOP_LOG:
          // An operand below -1, which Mult can produce, gives NaN; the conversions to A and to
          // the output turn that into 0.
          F = log(F + 1.0);
          if (weigh) F = F * w / 32768.0;
          break;
      }
      if (weigh && !x.f && x.op != TPOP_YESNO) A = Weigh(A, w);
      if (first_use) {
        r.done[n] = true;
        if (x.f) {
          r.slot_f[n] = F;
          F = F * w / 32768.0;
        } else {
          // Saved before this link's weight is applied, and capped at the largest 16-bit value.
          r.slot_a[n] = std::min<uint32_t>(A, 65535);
          A = Weigh(A, w);
        }
      }
    }
    // The node's result moves into the kind its parent works in. Going to A clamps to 0 through
    // 1.0 and truncates; NaN becomes 0. This precedes the negation, which tests A.
    if (node_f != f_ctx) {
      if (f_ctx)
        F = A / 32768.0;
      else
        A = F <= 0 || F != F ? 0 : F > 1 ? kOne : static_cast<uint32_t>(F * 32768.0);
    }
    if (negated) A = A == 0 ? link_w : 0;
    *a = A;
    *f = F;
  }

  void Check(int root, uint8_t width) {
    uintptr_t ctx[4] = {0, 0, 0, EV_CONTEXT_WITH_WIDTH(0, width)};
    EvProg* p = nullptr;
    ASSERT_EQ(EvProgNew(gsv, &p, nodes[static_cast<size_t>(root)].topic,
                        reinterpret_cast<uintptr_t>(ctx)),
              0)
        << Messages();
    const AccProg* acc = static_cast<AccProg*>(p->data);
    ASSERT_NE(acc->code, nullptr);
    ++checked;
    if (acc->slots16 + acc->slots64 > 0) ++shared;
    for (uint32_t i = 0; i < acc->length; ++i) floats += acc->code[i] == 25 || acc->code[i] == 24;
    // The compiler numbers the terms in its own order, so each one is traced back to its values
    // through its topic.
    std::map<TopicId, const TNode*> by_topic;
    for (const TNode& x : nodes) by_topic[x.topic] = &x;
    ScoreImage im;
    for (uint16_t i = 0; i < acc->nbits; ++i) {
      std::vector<uint8_t> bits(kDocs / 8, 0);
      const TNode* x = by_topic[acc->bit_terms[i]->node];
      // Document d is bit d % 8 of byte d / 8, lowest bit first: document 10 sets mask 4 in byte
      // 1.
      for (uint32_t d = 0; d < kDocs; ++d)
        if (x->values[d]) bits[d / 8] |= static_cast<uint8_t>(1u << (d % 8));
      im.bits.push_back(bits);
    }
    for (uint16_t i = 0; i < acc->n16; ++i) {
      const TNode* x = by_topic[acc->terms16[i]->node];
      im.words.push_back(std::vector<uint16_t>(x->values.begin(), x->values.end()));
    }
    for (uint16_t i = 0; i < acc->n32; ++i)
      im.wide.push_back(by_topic[acc->terms32[i]->node]->values);
    im.slots16 = acc->slots16;
    im.slots64 = acc->slots64;
    im.code.assign(acc->code, acc->code + acc->length);
    std::vector<uint8_t> cand(kDocs / 8, 0xFF);
    std::vector<uint8_t> out(4 * kDocs, 0);
    ASSERT_EQ(RetScoreProg(im.Build(), out.data(), cand.data(), 0, kDocs, width), 0);
    std::map<int, int> uses;
    Count(root, uses, true);
    for (uint32_t d = 0; d < kDocs; ++d) {
      // Each document starts with no shared node computed; only the use counts carry over.
      Ref r{this, d, uses, {}, {}, {}, gsv};
      uint32_t a = 0;
      double f = 0;
      Eval(r, root, 100, false, width == 32, &a, &f);
      if (width == 16) {
        uint16_t got;
        memcpy(&got, out.data() + 2 * d, 2);
        // Adding 16384, half of 1.0, rounds to nearest: an A of 3 is 0.92 ten-thousandths and
        // gives 1, not 0.
        uint64_t want = std::min<uint64_t>((10000ull * a + 16384) >> 15, 65535);
        ASSERT_EQ(got, want) << "document " << d;
      } else {
        int32_t got;
        memcpy(&got, out.data() + 4 * d, 4);
        double v = f * 10000.0;
        // NaN and out-of-range values are settled before the cast, which is undefined for them;
        // the rest truncates toward zero.
        int32_t want = v != v           ? 0
                       : v <= INT32_MIN ? INT32_MIN
                       : v >= INT32_MAX ? INT32_MAX
                                        : int32_t(v);
        ASSERT_EQ(got, want) << "document " << d;
      }
    }
    EvProgFree(gsv, p);
  }
};

TEST_F(EvAccPropertyTest, CompiledProgramsEqualTheDirectEvaluation) {
  for (int round = 0; round < 120; ++round) {
    nodes.clear();
    std::vector<int> pool;
    // The bound is drawn again on each pass, giving two to six terms; the loop below makes one to
    // seven composites in the same way.
    for (int i = 0; i < 2 + Pick(5); ++i) pool.push_back(Term());
    int root = -1;
    for (int i = 0; i < 1 + Pick(7); ++i) {
      root = Composite(pool);
      pool.push_back(root);
    }
    // The root gathers the last node with one more, so that most of the pool takes part.
    root = Composite({root, pool[static_cast<size_t>(Pick(static_cast<int>(pool.size())))]});
    if (nodes[static_cast<size_t>(root)].kind != 0) continue;
    for (uint8_t width : {16, 32}) {
      SCOPED_TRACE("round " + std::to_string(round) + " width " + std::to_string(width));
      Check(root, width);
      // A fatal assertion in Check returns only from Check, so the loop has to stop itself.
      if (HasFatalFailure()) return;
    }
  }
  // The trees cover what the property is about: shared nodes and floating operators.
  EXPECT_GT(checked, 200);
  // These floors keep the test from passing on trees that rarely share nodes or use floating
  // operators, for instance after a change to the draws.
  EXPECT_GT(shared, 20);
  EXPECT_GT(floats, 20);
}

}  // namespace
