// The per-partition sort: the hit list of a partition (documents at or above the minimum score,
// in rising document order), then ordered key by key of the sort specification, each key
// refining the groups of equal values the previous one left.
//
// The comparison sort calls SortCompare, which takes no context argument: the context of the
// running sort lives in the calling task's environment word kSortEnvWord (the package's slot when
// the session has no task words). SortPart puts its own there and gives the previous one back at
// its end, and SortCompare puts it back after each of its yields, so two searches sorting in two
// tasks each compare with their own vectors.
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include <zyn/dfld.h>
#include <zyn/doclists.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/retrieval.h>
#include <zyn/sort.h>
#include <zyn/task.h>

#include "retrieval/retrieval_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Key kinds.
constexpr uint8_t kVector = 0;  // a value vector of the context's width
constexpr uint8_t kSigned = 1;  // a signed integer of the document database
constexpr uint8_t kText = 2;    // a printed value of the document database
constexpr uint8_t kRecno = 3;   // the document number
constexpr uint8_t kUnsortable = 4;
constexpr uint8_t kMissing = 5;
constexpr uint8_t kUnsigned = 7;

constexpr uint8_t kFalling = 1;
constexpr uint8_t kRising = 2;

constexpr uint32_t kYieldEvery = 512;
constexpr uint32_t kCountingMin = 250;   // groups of this many hits are sorted by counting
constexpr uint32_t kFastPathMin = 400;   // documents of a partition for the candidate list
constexpr uint32_t kNarrowRange = 1000;  // 16-bit groups up to this scan only their range
constexpr int kPrinted = 81;             // a printed value, at most 80 characters

struct SortCtx {
  SortProg* prog;
  RetPart* state;
  KdbHandle* db;
  const void* vector;
  const SortSpecEntry* entry;
  int32_t field;
  uint8_t kind;
  uint8_t direction;
  uint8_t tie;
  uint32_t counter;
  uint8_t width;
  uint8_t cancelled;
};

uintptr_t* Slot(Gsv* gsv) {
  if (uintptr_t* env = GsvTaskEnv(gsv)) return &env[kSortEnvWord];
  RetPkg* pkg = RetPkgGet(gsv);
  return pkg != nullptr ? &pkg->sort_context : nullptr;
}

SortCtx* Current(Gsv* gsv) {
  uintptr_t* slot = Slot(gsv);
  return slot != nullptr ? reinterpret_cast<SortCtx*>(*slot) : nullptr;
}

void SetCurrent(Gsv* gsv, SortCtx* ctx) {
  if (uintptr_t* slot = Slot(gsv)) *slot = reinterpret_cast<uintptr_t>(ctx);
}

int32_t ValueAt(const void* vector, uint8_t width, uint32_t d) {
  switch (width) {
    case 1:
      return (static_cast<const uint8_t*>(vector)[d >> 3] >> (d & 7)) & 1;
    case 8:
      return static_cast<const uint8_t*>(vector)[d];
    case 16:
      return static_cast<const uint16_t*>(vector)[d];
    default:
      return static_cast<const int32_t*>(vector)[d];
  }
}

int Sign(int64_t v) {
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// The comparison of the key alone (no counting, no direction, no tie order).
int KeyCompare(Gsv* gsv, const SortCtx* c, uint16_t a, uint16_t b) {
  const SortSpecEntry* e = c->entry;
  switch (c->kind) {
    case kVector: {
      const int32_t va = ValueAt(c->vector, c->width, a);
      const int32_t vb = ValueAt(c->vector, c->width, b);
      if (e != nullptr && e->int_compare != nullptr)
        return Sign(e->int_compare(va, vb, e->argument));
      return Sign(int64_t{va} - vb);
    }
    case kSigned:
    case kUnsigned: {
      int32_t va = 0, vb = 0;
      if (KDBF_read_integer(gsv, c->db, c->field, a, &va) != 0 ||
          KDBF_read_integer(gsv, c->db, c->field, b, &vb) != 0)
        return 0;
      if (e != nullptr && e->int_compare != nullptr)
        return Sign(e->int_compare(va, vb, e->argument));
      if (c->kind == kSigned) return Sign(int64_t{va} - vb);
      return Sign(int64_t{static_cast<uint32_t>(va)} - static_cast<uint32_t>(vb));
    }
    case kText: {
      char ta[kPrinted] = {}, tb[kPrinted] = {};
      if (KDBF_read_printed(gsv, c->db, c->field, a, ta, kPrinted, 0) < 0 ||
          KDBF_read_printed(gsv, c->db, c->field, b, tb, kPrinted, 0) < 0)
        return 0;
      ta[kPrinted - 1] = tb[kPrinted - 1] = '\0';
      if (e != nullptr && e->text_compare != nullptr)
        return Sign(e->text_compare(ta, tb, e->argument));
      return Sign(locStrcmp(LocSessionLocale(gsv), ta, tb));
    }
    case kRecno:
      return Sign(int32_t{a} - int32_t{b});
    default:
      return 0;
  }
}

int TieCompare(uint8_t tie, uint16_t a, uint16_t b) {
  if (tie == 1) return a < b ? 1 : a > b ? -1 : 0;
  if (tie == 2) return a < b ? -1 : a > b ? 1 : 0;
  return 0;
}

int Compare(Gsv* gsv, const SortCtx* c, uint16_t a, uint16_t b) {
  int r = KeyCompare(gsv, c, a, b);
  if (r != 0) return c->direction == kFalling ? -r : r;
  return TieCompare(c->tie, a, b);
}

int Compare2(Gsv* gsv, uint16_t a, uint16_t b) {
  return SortCompare(gsv, a, b);
}

void Reverse(uint16_t* v, uint32_t n) {
  for (uint32_t i = 0, j = n; i + 1 < j; ++i, --j) {
    const uint16_t t = v[i];
    v[i] = v[j - 1];
    v[j - 1] = t;
  }
}

// Orders a group by document number: rising, or falling for tie order 1.
void DocumentOrder(uint16_t* v, uint32_t n, uint8_t tie) {
  if (n < 2) return;
  std::vector<uint16_t> tmp(v, v + n);
  // The groups are small next to a partition; a counting pass over the numbers is not needed.
  std::sort(tmp.begin(), tmp.end());
  if (tie == 1) std::reverse(tmp.begin(), tmp.end());
  memcpy(v, tmp.data(), n * sizeof(uint16_t));
}

// Counting sort of one group of byte or 16-bit scores: stable, values by the direction, equal
// values in rising document order, or falling for tie order 1 (the group comes in rising
// document order). False when a value lies outside the counters (the caller compares instead).
bool CountingSort(const SortCtx* c, uint16_t* v, uint32_t n) {
  const uint32_t top = c->width == 8 ? 100 : 10000;
  uint32_t lo = top, hi = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint32_t>(ValueAt(c->vector, c->width, v[i]));
    if (x > top) return false;
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  // Only 16-bit groups of at most kNarrowRange hits scan just the range present.
  if (!(c->width == 16 && n <= kNarrowRange)) {
    lo = 0;
    hi = top;
  }
  std::vector<uint32_t> start(hi - lo + 2, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint32_t>(ValueAt(c->vector, c->width, v[i]));
    // Falling order counts from the top value down.
    const uint32_t slot = c->direction == kFalling ? hi - x : x - lo;
    ++start[slot + 1];
  }
  for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  std::vector<uint16_t> out(n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = c->tie == 1 ? n - 1 - k : k;
    const auto x = static_cast<uint32_t>(ValueAt(c->vector, c->width, v[i]));
    const uint32_t slot = c->direction == kFalling ? hi - x : x - lo;
    out[start[slot]++] = v[i];
  }
  memcpy(v, out.data(), n * sizeof(uint16_t));
  return true;
}

// The groups of the next level: the runs of hits whose keys compare equal inside each group.
void Refine(Gsv* gsv, const SortCtx* c, const uint16_t* hits, const std::vector<uint32_t>& groups,
            std::vector<uint32_t>* next) {
  next->clear();
  for (size_t g = 0; g + 1 < groups.size(); ++g) {
    next->push_back(groups[g]);
    for (uint32_t i = groups[g] + 1; i < groups[g + 1]; ++i)
      if (KeyCompare(gsv, c, hits[i - 1], hits[i]) != 0) next->push_back(i);
  }
  next->push_back(groups.back());
}

// Sorts every group of the level by the context's key.
void SortGroups(Gsv* gsv, SortCtx* c, uint16_t* hits, const std::vector<uint32_t>& groups,
                bool counting) {
  for (size_t g = 0; g + 1 < groups.size(); ++g) {
    uint16_t* v = hits + groups[g];
    const uint32_t n = groups[g + 1] - groups[g];
    if (n < 2) continue;
    if (c->kind == kUnsortable || c->kind == kMissing || (c->kind == kVector && c->width == 1)) {
      if (c->tie == 1) Reverse(v, n);
      continue;
    }
    if (counting && (c->width == 8 || c->width == 16) && n >= kCountingMin && CountingSort(c, v, n))
      continue;
    SortQsort2(gsv, v, n, Compare2);
  }
}

// "RECNO", or the session's localized word for the record number.
bool IsRecno(Gsv* gsv, const char* name) {
  KduLocale* locale = LocSessionLocale(gsv);
  if (locStricmp(locale, name, "RECNO") == 0) return true;
  const char* word = TfieldKindName(gsv, TFIELD_RECNO);
  return strcmp(word, "???") != 0 && locStricmp(locale, name, word) == 0;
}

// The key kind of an entry with an integer callback, and what it reads. vector: a values vector
// made here (freed by the caller).
uint8_t KeyKind(Gsv* gsv, SortCtx* c, const char* name, void** made) {
  RetPart* s = c->state;
  c->width = s->score_type;
  if (name[0] == '\0') {
    c->vector = s->scores;
    return s->scores != nullptr ? kVector : kUnsortable;
  }
  if (name[0] == '$' || name[0] == '#') {
    const uint8_t w = s->score_type != 0 ? s->score_type : 16;
    c->width = w;
    const uint32_t size = w == 1 ? s->bitset_size : uint32_t{s->doc_count} * (w / 8u);
    *made = EvBlockAlloc(gsv, (size + 3u) & ~3u, EV_BLOCK_ZERO);
    if (*made == nullptr) return kMissing;
    DfldSrvReq q{};
    q.state = s;
    q.output = *made;
    q.width = w;
    q.mode = 1;  // values only
    if (DfldSrvEval(gsv, name, &q) != 0) memset(*made, 0, size);
    c->vector = q.output;
    return kVector;
  }
  if (IsRecno(gsv, name)) return kRecno;
  if (RetPartDbsOpen(gsv, s, RET_LEVEL_DDD) != 0 || s->part->view.documents == nullptr)
    return kMissing;
  c->db = s->part->view.documents;
  c->field = KDBN_id_quiet(gsv, c->db, name);
  if (c->field < 0) return kMissing;
  const int type = KDBF_type(gsv, c->db, c->field);
  const int low = type & 0x0F;
  if (low == 1 || low == 8 || low == 9) return kUnsortable;
  switch (type & 0xF0) {
    case DLST_VT_TEXT:
    case DLST_VT_FLOAT:
      return kText;
    case DLST_VT_SIGNED:
      return kSigned;
    default:
      return kUnsigned;
  }
}

// Radix sort of document numbers, low byte then high byte.
void RadixSort(uint16_t* v, uint32_t n) {
  if (n < 2) return;
  std::vector<uint16_t> tmp(n);
  for (int shift = 0; shift < 16; shift += 8) {
    uint32_t count[257] = {};
    for (uint32_t i = 0; i < n; ++i) ++count[((v[i] >> shift) & 0xFF) + 1];
    for (int k = 1; k < 257; ++k) count[k] += count[k - 1];
    for (uint32_t i = 0; i < n; ++i) tmp[count[(v[i] >> shift) & 0xFF]++] = v[i];
    memcpy(v, tmp.data(), n * sizeof(uint16_t));
  }
}

bool IsHit(const RetPart* s, uint32_t d, uint32_t min) {
  switch (s->score_type) {
    case 1:
      return ValueAt(s->scores, 1, d) != 0;
    case 8:
    case 16:
      return static_cast<uint32_t>(ValueAt(s->scores, s->score_type, d)) >= min;
    default:
      return int64_t{ValueAt(s->scores, 32, d)} >= int64_t{min};
  }
}

uint32_t CollectHits(RetPart* s, const SortProg* p, uint16_t* hits) {
  const uint32_t n = s->doc_count;
  uint32_t count = 0;
  if (s->candidates == 0) return 0;
  if (s->scores != nullptr) {
    const uint32_t min = p->min_score != 0 ? p->min_score : 1;
    const RetCollector* c = s->collector;
    if (c != nullptr && !c->off && c->collecting && c->list != nullptr && n >= kFastPathMin &&
        kFastPathMin + 4u * c->count <= n) {
      for (uint32_t i = 0; i < c->count; ++i) {
        const uint32_t d = c->list[i];
        if (d < n && IsHit(s, d, min)) hits[count++] = static_cast<uint16_t>(d);
      }
      RadixSort(hits, count);
      return count;
    }
    for (uint32_t d = 0; d < n; ++d)
      if (IsHit(s, d, min)) hits[count++] = static_cast<uint16_t>(d);
    return count;
  }
  for (uint32_t d = 0; d < n; ++d)
    if (s->candidate_set == nullptr || ValueAt(s->candidate_set, 1, d) != 0)
      hits[count++] = static_cast<uint16_t>(d);
  return count;
}

// Applies the keys of the specification. 0, or -2 after a cancellation seen by a yield.
int ApplyKeys(Gsv* gsv, SortCtx* c, uint16_t* hits, uint32_t count) {
  const SortSpecEntry* spec = c->prog->spec;
  std::vector<uint32_t> groups{0, count}, next;
  for (const SortSpecEntry* e = spec; e->name != nullptr; ++e) {
    const bool tie = e[1].name != nullptr || (e->flags & SORT_TIES) != 0;
    c->entry = e;
    c->direction = (e->flags & SORT_DESC) ? kFalling : kRising;
    c->tie = tie ? 2 : c->prog->tie_order;
    c->db = nullptr;
    c->field = -1;
    if (e->name[0] != '\0' && e->int_compare == nullptr) {
      // The tree result list orders such documents itself: document order, no further key.
      for (size_t g = 0; g + 1 < groups.size(); ++g)
        DocumentOrder(hits + groups[g], groups[g + 1] - groups[g], c->prog->tie_order);
      break;
    }
    void* made = nullptr;
    const bool score = e->name[0] == '\0' && e->int_compare == nullptr;
    if (score) {
      c->vector = c->state->scores;
      c->width = c->state->score_type;
      c->kind = c->vector != nullptr ? kVector : kUnsortable;
    } else {
      c->kind = KeyKind(gsv, c, e->name, &made);
    }
    SortGroups(gsv, c, hits, groups, score);
    const bool more = tie && !(c->kind == kUnsortable || c->kind == kMissing);
    if (more) Refine(gsv, c, hits, groups, &next);
    EvBlockFree(gsv, made);
    if (c->cancelled) return -2;
    if (!tie) break;
    if (more) groups.swap(next);
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int SortProgNew(Gsv* gsv, SortProg** out, const SortSpecEntry* spec, uint32_t min_score,
                        uint16_t rising, uint8_t skip) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* p = static_cast<SortProg*>(HEAP_alloc(gsv, nullptr, sizeof(SortProg), HEAP_NO_COLOR));
  if (p == nullptr) return EvNoMemory(gsv);
  *p = SortProg{};
  p->spec = spec;
  p->min_score = min_score != 0 ? min_score : 1;
  p->tie_order = rising ? 2 : 1;
  p->skip = skip;
  p->score_only = RslSortByScoreOnly(spec) ? 1 : 0;
  *out = p;
  return 0;
}

ZYN_API void SortProgFree(Gsv* gsv, SortProg* program) {
  if (program != nullptr) HEAP_free(gsv, nullptr, program);
}

ZYN_API int SortPart(Gsv* gsv, SortProg* program, RetPart* state) {
  if (program == nullptr || state == nullptr) return -2;
  if (program->skip) return 0;
  const uint32_t n = state->doc_count;
  EvBlockFree(gsv, state->hits);
  state->hit_count = 0;
  state->hits = static_cast<uint16_t*>(EvBlockAlloc(gsv, 2 * n + 4, 0));
  if (state->hits == nullptr) return EvNoMemory(gsv);
  SortCtx ctx{};
  ctx.prog = program;
  ctx.state = state;
  SortCtx* previous = Current(gsv);
  SetCurrent(gsv, &ctx);
  int rc = 0;
  try {
    const uint32_t count = CollectHits(state, program, state->hits);
    state->hit_count = static_cast<uint16_t>(count);
    if (count > 0 && program->spec != nullptr) rc = ApplyKeys(gsv, &ctx, state->hits, count);
  } catch (const std::bad_alloc&) {
    rc = EvNoMemory(gsv);
  }
  SetCurrent(gsv, previous);
  return rc;
}

ZYN_API int32_t SortCompare(Gsv* gsv, uint16_t a, uint16_t b) {
  SortCtx* c = Current(gsv);
  if (c == nullptr) return 0;
  if (++c->counter % kYieldEvery == 0) {
    // Other tasks run here, and may sort too: the context comes back as this sort's own.
    if (TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) c->cancelled = 1;
    SetCurrent(gsv, c);
  }
  return Compare(gsv, c, a, b);
}

}  // extern "C"
