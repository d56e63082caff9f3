// The accrue evaluator: an accrue program's terms evaluated into the vectors of its image, the
// candidates narrowed by the plan groups (cheapest first), and the scoring program run over the
// candidates in slices, with a yield before every step.
#include <string.h>

#include <algorithm>

#include <zyn/atol.h>
#include <zyn/bitvec.h>
#include <zyn/dfld.h>
#include <zyn/filterop.h>
#include <zyn/heap.h>
#include <zyn/msgcodes.h>
#include <zyn/sort.h>
#include <zyn/task.h>
#include <zyn/tpop.h>

#include "retrieval/retrieval_lib.h"

namespace {

// A step function returns this to end the run, early or after the last slice; 0 asks for another
// step and -2 is a failure.
constexpr int kFinished = 4;

uint32_t Up8(uint32_t n) {
  return (n + 7u) & ~7u;
}

AccProg* Acc(const EvProg* p) {
  return static_cast<AccProg*>(p->data);
}

uint16_t Count(const AccProg* a, int cls) {
  return cls == 0 ? a->nbits : cls == 1 ? a->n16 : a->n32;
}
EvProg** Terms(const AccProg* a, int cls) {
  return cls == 0 ? a->bit_terms : cls == 1 ? a->terms16 : a->terms32;
}
uint8_t ClassWidth(int cls) {
  return cls == 0 ? 1 : cls == 1 ? 16 : 32;
}

// The class (0 bit, 1 16-bit, 2 32-bit) and index of a node tag.
void OfTag(uint32_t tag, int* cls, uint32_t* index) {
  // Bits 12 to 14 hold the class and the low 12 bits the index, so a tag ending in 0x005 is term 5
  // of its class. A class other than bit or 16-bit is read as 32-bit.
  const uint32_t c = (tag >> 12) & 7;
  *cls = c == EV_TAG_BIT ? 0 : c == EV_TAG_16 ? 1 : 2;
  *index = tag & 0xFFF;
}

uint32_t U32(const uint8_t* image, uint32_t at) {
  uint32_t v;
  memcpy(&v, image + at, 4);
  return v;
}
void Put32(uint8_t* image, uint32_t at, uint32_t v) {
  memcpy(image + at, &v, 4);
}

// The place of a term's vector in the image.
uint8_t* Vector(const AccRun* run, int cls, uint32_t index) {
  const AccProg* a = Acc(run->program);
  const uint32_t table = cls == 0 ? a->cursors_offset : cls == 1 ? a->offsets16 : a->offsets32;
  if (cls == 0) {
    // The cursors move while a slice is scored: the vector lies where the layout put it.
    uint32_t at = a->area_size;
    return run->image + at + index * Up8(run->request->state->bitset_size);
  }
  // EvAccPrepare must have filled the offset tables in the image before this reads them.
  return run->image + U32(run->image, table + 4 * index);
}

int LoadTerm(Gsv* gsv, AccRun* run, int cls, uint32_t index) {
  run->loaded[cls][index] = 1;
  // The term gets a copy of the request, so it sees the candidates as narrowed so far, while its
  // output and width are those of its own vector and the run's request stays as it was.
  EvRequest r = *run->request;
  r.output = Vector(run, cls, index);
  r.width = ClassWidth(cls);
  r.restricted = 0;
  return EvPartEval(gsv, Terms(Acc(run->program), cls)[index], &r) == 0 ? 0 : -2;
}

int CompareGroups(Gsv*, const void* a, const void* b) {
  const uint32_t x = static_cast<const AccGroup*>(a)->total;
  const uint32_t y = static_cast<const AccGroup*>(b)->total;
  return (x > y) - (x < y);
}

// The cost of a field filter term. A filter on a document field costs 1, and 0 when its stored
// values cover the partition, none is set and a value of 0 fails the test (so that no document
// can pass); 80 while the values must be computed. A filter on a field of the document database
// is decided for the whole partition by its pruning (stage 0) or by the field's own bounds
// (stage 1) where they can; a failure to decide is no decision, never "no documents".
int FilterCost(Gsv* gsv, EvProg* term, RetPart* state, int stage, int32_t* cost) {
  const EvFldData* d = static_cast<const EvFldData*>(term->data);
  if (d == nullptr) {
    // Leaving the cost untouched means undecided: the caller has set EV_COST_UNKNOWN and the plan
    // asks again at the next stage.
    if (stage >= 2) *cost = 75;
    return 0;
  }
  const char* name = d->text;
  const char* text = d->text + d->value_offset;
  // "_TypoEqual" is tested against its compiled pattern, and only on text fields.
  const char* value = d->pattern != nullptr ? reinterpret_cast<const char*>(d->pattern) : text;
  const int op = static_cast<int>(term->op);
  if (name[0] == '$' || name[0] == '#') {
    Dfld* f = DfldFind(gsv, name, 0);
    *cost = 1;
    if (f == nullptr) return 0;
    if (f->values == nullptr) {
      if (f->program != nullptr) *cost = 80;
      return 0;
    }
    uint32_t positives = 0, covered = 0;
    // Example for a field with a program: no positive value and a test against 5. If 0 passes the
    // test, as for less than 5, the cost stays 1; if 0 fails both the signed and the unsigned
    // test, the term costs 0 and cannot match.
    const int missing =
        TdimPoscnt(gsv, f->values, state->part->first_key, state->doc_count, &positives, &covered);
    if (missing != 0) {
      *cost = 80;
    } else if (f->program != nullptr && positives == 0 &&
               TpOp_uinttest(gsv, op, 0, static_cast<uint32_t>(STR_atol(text))) == 0 &&
               TpOp_inttest(gsv, op, 0, STR_atol(text)) == 0) {
      *cost = 0;
    }
    return 0;
  }
  if (stage == 0) {
    int all = 0;
    const char* partition =
        state->part != nullptr && state->part->root != nullptr ? state->part->root : "";
    // A nonzero all makes the term as broad as the partition, EV_COST_ALL; otherwise the pruning
    // has ruled out its documents and the cost is 0. If the call fails, the cost stays unknown.
    if (RetPartPrune(gsv, partition, name, op, value, &all) == 0) *cost = all ? EV_COST_ALL : 0;
    return 0;
  }
  if (RetPartDbsOpen(gsv, state, RET_LEVEL_DDD) != 0) return -2;
  KdbHandle* db = state->part != nullptr ? state->part->view.documents : nullptr;
  const int field = db != nullptr ? KDBN_id_quiet(gsv, db, name) : -1;
  if (field < 0) {
    *cost = 0;
    return 0;
  }
  if (d->pattern != nullptr && (KDBF_type(gsv, db, field) & KDB_VALUE_MASK) != KDB_TEXT) {
    *cost = 0;  // a pattern passes no number or date
    return 0;
  }
  if (stage == 1) {
    int all = 0;
    if (KDBF_filter_fast(gsv, db, field, op, value, &all) == 0) *cost = all ? EV_COST_ALL : 0;
    return 0;
  }
  *cost = 75;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int EvAccTermCost(Gsv* gsv, EvProg* term, RetPart* state, int stage, int32_t* cost) {
  if (term == nullptr || state == nullptr || cost == nullptr) return -2;
  *cost = EV_COST_UNKNOWN;
  // A stored term may have an entry in the partition's set A or B: the sign of the low 16 bits of
  // its stamp picks the set, and its iid is the record number there. Without an entry of the same
  // nonzero stamp, the term is costed by its operator below.
  if (term->iid >= 1 && stage == 2) {
    const bool b = static_cast<int16_t>(term->stamp) < 0;
    if (RetPartDbsOpen(gsv, state, b ? RET_LEVEL_SET_B : RET_LEVEL_SET_A) != 0) return -2;
    RetTinvSet& set = b ? state->set_b : state->set_a;
    if (set.database != nullptr && static_cast<uint32_t>(term->iid) < set.entries) {
      int32_t stamp = 0, flag = 0;
      if (KDBF_read_integer(gsv, set.database, set.stamp, term->iid, &stamp) != 0) return -2;
      if (stamp != 0 && static_cast<int16_t>(stamp) == static_cast<int16_t>(term->stamp)) {
        if (KDBF_read_integer(gsv, set.database, set.flag, term->iid, &flag) != 0) return -2;
        *cost = flag < 65535 ? 10 : 0;
        return 0;
      }
    }
  }
  const int op = static_cast<int>(term->op);
  switch (TpOp_evtype(gsv, op & TPOP_OP_MASK)) {
    case TPOP_EV_ACCRUE:
      if (stage >= 2) *cost = 80;
      break;
    case TPOP_EV_POSITIONAL:
      if (stage >= 2) *cost = 50;
      break;
    case TPOP_EV_WORD: {
      if (stage < 2) break;
      const int number = op & TPOP_OP_MASK;
      int32_t c = number == TPOP_WORD || number == TPOP_WILDCARD  ? 25
                  : number == TPOP_STEM || number == TPOP_SOUNDEX ? 40
                                                                  : 50;
      // The additions stack: a stem term with the many modifier and a nonzero oparg costs 40 + 5 +
      // 40 = 85.
      if (op & TPOP_MOD_MANY) c += 5;
      const EvWrdData* d = static_cast<const EvWrdData*>(term->data);
      if (d != nullptr && d->oparg != 0) c += 40;
      *cost = c;
      break;
    }
    case TPOP_EV_FILTER:
      return FilterCost(gsv, term, state, stage, cost);
    default:
      if (stage >= 2) *cost = 75;
      break;
  }
  return 0;
}

// Returns 0 with the sorted groups and the costs, which then belong to the caller; 0 with both
// null when the program has no groups; 1 when no document can match; negative on failure. Both
// outputs are null unless groups are handed over.
ZYN_API int EvAccPlan(Gsv* gsv, EvProg* program, EvRequest* request, AccGroup** out_groups,
                      int32_t** out_costs) {
  *out_groups = nullptr;
  *out_costs = nullptr;
  AccProg* a = Acc(program);
  if (a->groups == 0) return 0;
  auto* groups = static_cast<AccGroup*>(HEAP_alloc_huge(
      gsv, nullptr, a->groups * static_cast<uint32_t>(sizeof(AccGroup)), HEAP_NO_COLOR));
  auto* costs =
      static_cast<int32_t*>(HEAP_alloc_huge(gsv, nullptr, a->plan_count * 4u, HEAP_NO_COLOR));
  if (groups == nullptr || costs == nullptr) {
    HEAP_free_huge(gsv, nullptr, groups);
    HEAP_free_huge(gsv, nullptr, costs);
    return EvNoMemory(gsv);
  }
  memset(groups, 0, a->groups * sizeof(AccGroup));
  for (uint32_t i = 0; i < a->plan_count; ++i) {
    costs[i] = EV_COST_UNKNOWN;
    // An entry has its group number in the upper 16 bits and the term's tag in the lower 16. The
    // compiler appends one group after another, so the first index and the count are enough to
    // describe a group.
    const uint32_t g = a->plan[i] >> 16;
    if (g >= a->groups) continue;
    if (groups[g].count++ == 0) groups[g].first = i;
  }
  int rc = 0;
  // Each stage goes over the groups before the next one starts, so a group that the cheaper stages
  // show to be impossible ends the plan before the dearer look-ups are made.
  for (int stage = 0; stage <= 2 && rc == 0; ++stage) {
    for (uint32_t g = 0; g < a->groups && rc == 0; ++g) {
      AccGroup& group = groups[g];
      for (uint32_t e = group.first; e < group.first + group.count && group.total < EV_COST_ALL;
           ++e) {
        if (costs[e] != EV_COST_UNKNOWN) continue;
        int cls;
        uint32_t index;
        OfTag(a->plan[e] & 0xFFFF, &cls, &index);
        if (index >= Count(a, cls)) continue;
        if (EvAccTermCost(gsv, Terms(a, cls)[index], request->state, stage, &costs[e]) != 0) {
          rc = -2;
          break;
        }
        if (costs[e] == EV_COST_UNKNOWN) continue;
        group.total = std::min<uint32_t>(group.total + static_cast<uint32_t>(costs[e]), 0xFFFFFF);
        if (costs[e] == 0) ++group.zero;
      }
      // The terms of a group are alternatives and the groups are joined by And. If every term of
      // one group costs 0, that group passes nothing and the whole program matches nothing.
      if (rc == 0 && group.count != 0 && group.zero == group.count) rc = 1;
    }
  }
  if (rc != 0) {
    HEAP_free_huge(gsv, nullptr, groups);
    HEAP_free_huge(gsv, nullptr, costs);
    return rc;
  }
  // Only the group records move. Their first and count still index plan and costs, which must stay
  // in the compiler's order.
  SortQsort(gsv, groups, a->groups, sizeof(AccGroup), CompareGroups);
  *out_groups = groups;
  *out_costs = costs;
  return 0;
}

ZYN_API void EvAccPrepare(Gsv*, AccRun* run) {
  const AccProg* a = Acc(run->program);
  uint8_t* im = run->image;
  const RetPart* s = run->request->state;
  const uint32_t header[14] = {
      a->cursors_offset, a->nbits,   a->offsets16,      a->n16,     a->offsets32,   a->n32,   0, 0,
      a->slots16_offset, a->slots16, a->slots64_offset, a->slots64, a->code_offset, a->length};
  for (int i = 0; i < 14; ++i) Put32(im, 4u * static_cast<uint32_t>(i), header[i]);
  // One running offset lays out the bit vectors, then the 16-bit and the 32-bit ones. With
  // area_size 200, 100 documents and a 16-byte bitset, two bit vectors lie at 200 and 216, and the
  // first 16-bit vector at 232. EvAccPartEval sizes the image by the same sums and Vector repeats
  // the bit part, so the three must change together.
  uint32_t at = a->area_size;
  for (uint32_t t = 0; t < a->nbits; ++t, at += Up8(s->bitset_size)) {
    Put32(im, a->cursors_offset + 4 * t, at);
  }
  for (uint32_t t = 0; t < a->n16; ++t, at += Up8(2u * s->doc_count)) {
    Put32(im, a->offsets16 + 4 * t, at);
  }
  for (uint32_t t = 0; t < a->n32; ++t, at += Up8(4u * s->doc_count)) {
    Put32(im, a->offsets32 + 4 * t, at);
  }
  memset(im + a->slots16_offset, 0, 2u * a->slots16);
  memcpy(im + a->code_offset, a->code, 2u * a->length);
}

// Each call first narrows the candidates by the group the previous call loaded, then loads the
// next group. The yield between steps thus falls between loading and narrowing.
ZYN_API int EvAccLoadPlanned(Gsv* gsv, AccRun* run) {
  AccProg* a = Acc(run->program);
  EvRequest* req = run->request;
  RetPart* s = req->state;
  const uint16_t g = run->plan_cursor;
  if (g > 0) {
    const AccGroup& done = run->groups[g - 1];
    memset(run->union_set, 0, s->bitset_size);
    for (uint32_t e = done.first; e < done.first + done.count; ++e) {
      if (run->costs[e] == 0) continue;
      int cls;
      uint32_t index;
      OfTag(a->plan[e] & 0xFFFF, &cls, &index);
      if (index >= Count(a, cls)) continue;
      const uint8_t* v = Vector(run, cls, index);
      if (cls == 0) {
        BIT_merge(gsv, run->union_set, v, s->doc_count, BIT_OR);
      } else {
        EvVecToBits(gsv, v, run->union_set, 0, s->doc_count, ClassWidth(cls), 1);
      }
    }
    // The input is changed in place. The cast is possible because EvAccPartEval gives a run with
    // groups an input set of its own. An empty result ends the run with a cleared output and no
    // scoring.
    if (BIT_vctand(gsv, const_cast<uint8_t*>(req->input), run->union_set, s->bitset_size,
                   s->doc_count) == 0) {
      EvOutputClear(s, req->output, req->width);
      return kFinished;
    }
  }
  ++run->plan_cursor;
  // The groups are sorted, so when one reaches EV_COST_ALL those after it do too and the plan is
  // finished. Clearing the pointers keeps EvAccRunFree from freeing the arrays twice.
  if (g >= run->ngroups || run->groups[g].total >= EV_COST_ALL) {
    HEAP_free_huge(gsv, nullptr, run->groups);
    HEAP_free_huge(gsv, nullptr, run->costs);
    run->groups = nullptr;
    run->costs = nullptr;
    run->phase = 2;
    return 0;
  }
  const AccGroup& group = run->groups[g];
  for (uint32_t e = group.first; e < group.first + group.count; ++e) {
    if (run->costs[e] == 0) continue;
    int cls;
    uint32_t index;
    OfTag(a->plan[e] & 0xFFFF, &cls, &index);
    // A term shared with an earlier group keeps its vector; that one was made for the same or a
    // wider candidate set, so it still covers the current one.
    if (index >= Count(a, cls) || run->loaded[cls][index]) continue;
    if (LoadTerm(gsv, run, cls, index) != 0) return -2;
  }
  return 0;
}

ZYN_API int EvAccLoadAll(Gsv* gsv, AccRun* run) {
  AccProg* a = Acc(run->program);
  // The budget limits the work between two yields: 8 for an evaluation and 1 for a term already
  // loaded, so one call evaluates at most 16 terms.
  int budget = 128;
  const uint32_t total = uint32_t{a->nbits} + a->n16 + a->n32;
  while (budget > 0 && run->load_cursor < total) {
    uint32_t i = run->load_cursor;
    int cls = 0;
    // The cursor runs through the three classes as one sequence. With three bit terms and two
    // 16-bit terms, cursor 4 is 16-bit term 1 and cursor 5 is 32-bit term 0.
    if (i >= a->nbits) {
      i -= a->nbits;
      cls = 1;
      if (i >= a->n16) {
        i -= a->n16;
        cls = 2;
      }
    }
    if (run->loaded[cls][i]) {
      budget -= 1;
    } else {
      if (LoadTerm(gsv, run, cls, i) != 0) return -2;
      budget -= 8;
    }
    ++run->load_cursor;
  }
  if (run->load_cursor >= total) run->phase = 3;
  return 0;
}

ZYN_API int EvAccScore(Gsv*, AccRun* run) {
  AccProg* a = Acc(run->program);
  EvRequest* req = run->request;
  RetPart* s = req->state;
  const uint32_t first = run->score_cursor;
  // Longer programs get smaller slices, which evens out the work per step. A length of 100 gives
  // 245, rounded up to 256; a length of 3 gives the cap of 8192. The multiple of 64 makes each
  // slice begin on a whole byte of the candidate sets, as first / 8 needs.
  uint32_t m = 24576u / std::max<uint32_t>(3, a->length);
  m = std::min<uint32_t>((m + 63u) & ~63u, 8192);
  const uint32_t n = std::min<uint32_t>(s->doc_count - first, m);
  const uint32_t bytes = (n + 7) / 8;
  const RetCollector* c = s->collector;
  const bool collecting = c != nullptr && c->collecting && !c->off && c->bitmap != nullptr;
  const uint8_t* cand = nullptr;
  // Both sets are joined in the run's own buffer, so neither the input nor the collector's bitmap
  // is changed. With just one of them the slice points straight into it.
  if (req->input != nullptr && collecting) {
    for (uint32_t i = 0; i < bytes; ++i)
      run->cand[i] = req->input[first / 8 + i] & c->bitmap[first / 8 + i];
    cand = run->cand;
  } else if (req->input != nullptr) {
    cand = req->input + first / 8;
  } else if (collecting) {
    cand = c->bitmap + first / 8;
  } else {
    memset(run->cand, 0xFF, bytes);
    cand = run->cand;
  }
  uint8_t* out = static_cast<uint8_t*>(run->scores != nullptr ? run->scores : req->output);
  if (RetScoreProg(run->image, out + first * (run->width / 8u), cand, static_cast<uint16_t>(first),
                   static_cast<uint16_t>(n), run->width) != 0) {
    return -2;
  }
  run->score_cursor = static_cast<uint16_t>(first + n);
  return first + n >= s->doc_count ? kFinished : 0;
}

ZYN_API void EvAccRunFree(Gsv* gsv, AccRun* run) {
  if (run == nullptr) return;
  // This frees the set through request->input and leaves it null: the request must still exist,
  // and the caller has to put its own input back afterwards.
  if (run->own_input) {
    EvBlockFree(gsv, const_cast<uint8_t*>(run->request->input));
    run->request->input = nullptr;
  }
  EvBlockFree(gsv, run->image);
  EvBlockFree(gsv, run->union_set);
  EvBlockFree(gsv, run->scores);
  EvBlockFree(gsv, run->cand);
  HEAP_free_huge(gsv, nullptr, run->groups);
  HEAP_free_huge(gsv, nullptr, run->costs);
  for (uint8_t* l : run->loaded) EvBlockFree(gsv, l);
  HEAP_free(gsv, nullptr, run);
}

ZYN_API int EvAccPartEval(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (program == nullptr || request == nullptr || request->state == nullptr) return -2;
  AccProg* a = Acc(program);
  RetPart* s = request->state;
  if (a == nullptr || a->code == nullptr) {
    EvOutputClear(s, request->output, request->width);
    return 0;
  }
  AccGroup* groups = nullptr;
  int32_t* costs = nullptr;
  if (request->store >= 0) {
    int r = EvAccPlan(gsv, program, request, &groups, &costs);
    if (r < 0) return -2;
    if (r == 1) {
      EvOutputClear(s, request->output, request->width);
      return 0;
    }
  }
  auto* run = static_cast<AccRun*>(HEAP_alloc(gsv, nullptr, sizeof(AccRun), HEAP_NO_COLOR));
  if (run == nullptr) {
    HEAP_free_huge(gsv, nullptr, groups);
    HEAP_free_huge(gsv, nullptr, costs);
    return EvNoMemory(gsv);
  }
  *run = AccRun{};
  run->program = program;
  run->groups = groups;
  run->costs = costs;
  run->ngroups = groups != nullptr ? a->groups : 0;
  // Phase 1 loads by plan, phase 2 loads the remaining terms and phase 3 scores. Without groups
  // the run starts at phase 2.
  run->phase = request->store >= 0 && groups != nullptr ? 1 : 2;
  run->width = EV_CONTEXT_WIDTH(a->context) == 32 ? 32 : 16;
  // The request is the caller's; an input set made here is taken back before it returns.
  run->request = request;
  const uint32_t n = s->doc_count;
  run->image_size = a->area_size + a->nbits * Up8(s->bitset_size) + a->n32 * Up8(4 * n) +
                    a->n16 * Up8(2 * n) + 160;
  run->image =
      static_cast<uint8_t*>(EvBlockAlloc(gsv, run->image_size, EV_BLOCK_ZERO | EV_BLOCK_LARGE));
  run->union_set = static_cast<uint8_t*>(EvBlockAlloc(gsv, s->bitset_size + 8u, 0));
  run->cand = static_cast<uint8_t*>(EvBlockAlloc(gsv, 8192 / 8 + 8, 0));
  bool ok = run->image != nullptr && run->union_set != nullptr && run->cand != nullptr;
  for (int cls = 0; cls < 3 && ok; ++cls) {
    run->loaded[cls] = static_cast<uint8_t*>(EvBlockAlloc(gsv, Count(a, cls) + 1u, EV_BLOCK_ZERO));
    ok = run->loaded[cls] != nullptr;
  }
  if (ok && request->width != run->width) {
    run->scores = EvBlockAlloc(gsv, n * (run->width / 8u) + 8u, EV_BLOCK_ZERO);
    ok = run->scores != nullptr;
  }
  const uint8_t* caller_input = request->input;
  // A set is made when there are groups to narrow by or when the result is to be stored. A stored
  // result ignores the caller's input and covers the whole partition, so it starts from all ones.
  if (ok && ((caller_input == nullptr && run->groups != nullptr) || request->store != 0 ||
             (caller_input != nullptr && run->groups != nullptr))) {
    // The plan narrows a set of the evaluator's own; the caller's set is copied, not changed.
    auto* input = static_cast<uint8_t*>(EvBlockAlloc(gsv, s->bitset_size + 8u, 0));
    ok = input != nullptr;
    if (ok) {
      if (caller_input != nullptr && request->store == 0) {
        memcpy(input, caller_input, s->bitset_size);
      } else {
        memset(input, 0xFF, s->bitset_size);
      }
      request->input = input;
      run->own_input = 1;
    }
  }
  if (!ok) {
    EvNoMemory(gsv);
    // EvAccRunFree may clear request->input, so the caller's pointer goes back after it, here and
    // at the end.
    EvAccRunFree(gsv, run);
    request->input = caller_input;
    return -2;
  }
  if (request->store == 0) request->restricted = 1;
  EvAccPrepare(gsv, run);
  int rc = 0;
  for (;;) {
    int y = TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);
    if (y != 0) {
      rc = y;
      break;
    }
    int step = run->phase == 1   ? EvAccLoadPlanned(gsv, run)
               : run->phase == 2 ? EvAccLoadAll(gsv, run)
                                 : EvAccScore(gsv, run);
    if (step == kFinished) break;
    if (step != 0) {
      rc = -2;
      break;
    }
  }
  if (rc == 0 && run->scores != nullptr) {
    // The program writes its own width: the request's is made from it.
    EvOutputClear(s, request->output, request->width);
    if (s->doc_count != 0)
      EvVecConvert(gsv, run->scores, request->output, 0, s->doc_count, run->width, request->width);
  }
  if (rc == 0 && request->store != 0 && EvStoredWrite(gsv, program, request) < 0) rc = -2;
  EvAccRunFree(gsv, run);
  request->input = caller_input;
  return rc;
}

}  // extern "C"
