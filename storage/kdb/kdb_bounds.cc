// Deciding filters without a scan: from a field's bounds (KDBu_IDX_minmax_filter) and from its
// sort index (the records below, equal to and above the filter value lie in three runs of index
// positions).
//
// Relation mask of the five comparisons: bit 0x001 stands for the records whose value lies below
// the filter value, 0x010 for those equal to it, 0x100 for those above; "=" 0x010, ">" 0x100,
// "<" 0x001, ">=" 0x110, "<=" 0x011, and the Not modifier flips all three. A set of records that
// all fall into relations the mask holds passes whole; one that falls into none fails whole.
//
// Dates compare by whole days when the filter value falls on local midnight (a date without a
// time of day), as the filter tests do; such a value never goes to the index, whose order is
// exact.
#include <algorithm>
#include <cstring>

#include <zyn/filterop.h>
#include <zyn/kdate.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "runtime/locale/loc_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int kBelow = 0x001;
constexpr int kEqual = 0x010;
constexpr int kAbove = 0x100;
constexpr int32_t kDay = 86400;
constexpr int32_t kXday = 1440;
constexpr int32_t kChunk = 4096;  // index entries read at once

// The relation mask of an operator code; 0 for an operator that is no comparison.
int MaskOf(int op) {
  int mask;
  switch (op & TPOP_OP_MASK) {
    case TPOP_EQ:
      mask = kEqual;
      break;
    case TPOP_GT:
      mask = kAbove;
      break;
    case TPOP_LT:
      mask = kBelow;
      break;
    case TPOP_GE:
      mask = kAbove | kEqual;
      break;
    case TPOP_LE:
      mask = kBelow | kEqual;
      break;
    default:
      return 0;
  }
  if (op & TPOP_MOD_NOT) mask ^= kBelow | kEqual | kAbove;
  return mask;
}

// The session's offset from GMT in minutes, learnt from the calendar fields of a UTC midnight.
int32_t OffsetMinutes(Gsv* gsv) {
  KdateTm tm{};
  const KDATE midnight = KDATE{kDay} * 365 * 60;  // a UTC midnight well inside the range
  if (KDATE_kdate_to_tm(gsv, midnight, &tm) < 0) return 0;
  int32_t minutes = tm.hour * 60 + tm.minute;
  return minutes >= 720 ? minutes - kXday : minutes;
}

bool XdateWhole(Gsv* gsv, uint32_t value) {
  const int64_t local = int64_t{value} + OffsetMinutes(gsv);
  return local % kXday == 0;
}

// Where a date filter value lies against a stored date b: 1 after it; else the filter test of
// ">" (by whole days when the value has no time of day) tells before (-1) from equal (0).
int DateAgainst(Gsv* gsv, const KdbField* f, uintptr_t value, const unsigned char* b,
                int32_t size) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint32_t stored = static_cast<uint32_t>(KdbDecode(b, std::clamp(size, 0, 4), false));
  if (stored < v) return 1;
  const int later = KdbValueType(f) == KDB_DATE ? TpOp_datetest(gsv, TPOP_GT, stored, v)
                                                : TpOp_xdatetest(gsv, TPOP_GT, stored, v);
  return later == 1 ? -1 : 0;
}

// Where the filter value lies against a stored value: 1 after it, 0 equal, -1 before it.
int ValueAgainst(Gsv* gsv, KdbHandle* h, const KdbField* f, uintptr_t value, const unsigned char* b,
                 int32_t size) {
  const int vt = KdbValueType(f);
  if (vt == KDB_DATE || vt == KDB_XDATE) return DateAgainst(gsv, f, value, b, size);
  KdbCompareFn cmp = KDB_field_comparator(gsv, h, f->number);
  if (cmp == nullptr) return 0;
  const int32_t n = KdbIsInteger(vt) ? std::clamp<int32_t>(f->width, 1, 4) : size;
  const int c = cmp(gsv, value, b, n);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

int Decide(int relations, int mask, int* answer) {
  if ((relations & mask) == relations) {
    *answer = 1;
    return 0;
  }
  if ((relations & mask) == 0) {
    *answer = 0;
    return 0;
  }
  return 1;
}

void SetBit(uint8_t* bits, int32_t first, int32_t record) {
  const int32_t k = record - first;
  bits[k >> 3] = static_cast<uint8_t>(bits[k >> 3] | (1u << (k & 7)));
}

// The run of index positions whose keys equal the key found at position.
struct Run {
  int32_t lo;
  int32_t hi;
};

int ClusterEdge(Gsv*, uintptr_t argument, int32_t position, int32_t) {
  Run* run = reinterpret_cast<Run*>(argument);
  run->lo = std::min(run->lo, position);
  run->hi = std::max(run->hi, position);
  return 0;
}

}  // namespace

int KdbReadBound(Gsv* gsv, KdbHandle* h, const KdbField* f, int bound, unsigned char* b,
                 int32_t* size, int32_t record) {
  *size = KDBF_entry_size(gsv, h, bound, record);
  if (*size < 0) return -2;
  const int32_t cap = KdbKind(f) == KDB_FIX ? std::min<int32_t>(f->width, 256) : 256;
  *size = std::min(*size, cap);
  b[0] = 0;
  if (*size == 0) return 0;
  if (KDBF_read_entry(gsv, h, bound, record, b, *size) != 0) return -2;
  b[*size] = 0;
  return 0;
}

namespace {

// The value of record (as the filter's neighbour comparison reads it) into b (257 bytes).
int ReadValue(Gsv* gsv, KdbHandle* h, const KdbField* f, int32_t record, unsigned char* b,
              int32_t* size) {
  *size = KdbKind(f) == KDB_FIX ? std::min<int32_t>(f->width, 256) : 256;
  if (KdbIsInteger(KdbValueType(f))) *size = std::clamp<int32_t>(f->width, 1, 4);
  if (KdbValueType(f) == KDB_FLOAT) *size = 8;
  memset(b, 0, 257);
  return KDBF_read_entry(gsv, h, f->number, record, b, *size) == 0 ? 0 : -2;
}

bool SameValue(Gsv* gsv, const KdbField* f, const unsigned char* a, const unsigned char* b,
               int32_t size) {
  if (KdbValueType(f) == KDB_TEXT) {
    KduLocale* loc = LocSessionLocale(gsv);
    const uint32_t n = static_cast<uint32_t>(size);
    return ((f->flags & KDB_FIELD_CASE) ? locStrncmp(loc, reinterpret_cast<const char*>(a),
                                                     reinterpret_cast<const char*>(b), n)
                                        : locStrnicmp(loc, reinterpret_cast<const char*>(a),
                                                      reinterpret_cast<const char*>(b), n)) == 0;
  }
  return memcmp(a, b, static_cast<size_t>(size)) == 0;
}

// The run of equal keys around position by comparing the neighbours' values.
int NeighbourRun(Gsv* gsv, KdbHandle* h, KdbField* f, KdbField* ix, int32_t count, int32_t position,
                 int32_t record, Run* run) {
  unsigned char found[257], other[257];
  int32_t size = 0, n = 0;
  if (ReadValue(gsv, h, f, record, found, &size) < 0) return -2;
  *run = {position, position};
  for (int step : {-1, 1}) {
    for (int32_t p = position + step; p >= 0 && p < count; p += step) {
      int32_t raw = 0;
      if (KDBF_read_integer(gsv, h, ix->number, p, &raw) != 0) return -2;
      const int32_t r = KdbIndexEntry(ix, raw);
      if (ReadValue(gsv, h, f, r, other, &n) < 0) return -2;
      if (!SameValue(gsv, f, found, other, size)) break;
      (step < 0 ? run->lo : run->hi) = p;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int KDBu_IDX_minmax_filter(Gsv* gsv, KdbHandle* h, KdbField* f, int minimum, int maximum,
                                   int32_t record, int op, uintptr_t value, int* answer) {
  if (answer != nullptr) *answer = 0;
  if (h == nullptr || f == nullptr || answer == nullptr) return -2;
  KdbField* mi = KdbFieldOf(gsv, h, minimum);
  KdbField* mx = KdbFieldOf(gsv, h, maximum);
  if (mi == nullptr || mx == nullptr) return -2;
  unsigned char lo[257], hi[257];
  int32_t nlo = 0, nhi = 0;
  if (record < 0 || KdbReadBound(gsv, h, f, minimum, lo, &nlo, record) < 0 ||
      KdbReadBound(gsv, h, f, maximum, hi, &nhi, record) < 0)
    return -2;
  // A bound not recorded yet tells nothing.
  if (nlo == 0 || nhi == 0) return 1;
  const int mask = MaskOf(op);
  if (mask == 0) {
    // Every record holds the one value: its test decides any operator.
    if (nlo != nhi || memcmp(lo, hi, static_cast<size_t>(nlo)) != 0) return 1;
    *answer = KDBu_filter_test(gsv, f->type, f->width, op, lo, value) == 1 ? 1 : 0;
    return 0;
  }
  const int on_max = ValueAgainst(gsv, h, f, value, hi, nhi);
  const int on_min = ValueAgainst(gsv, h, f, value, lo, nlo);
  // Every record lies in [minimum, maximum]: where the value falls against both bounds says which
  // relations the records can have to it.
  int relations;
  if (on_max > 0)
    relations = kBelow;
  else if (on_min < 0)
    relations = kAbove;
  else if (on_max == 0 && on_min == 0)
    relations = kEqual;
  else if (on_max == 0)
    relations = kBelow | kEqual;
  else if (on_min == 0)
    relations = kEqual | kAbove;
  else
    return 1;
  return Decide(relations, mask, answer);
}

}  // extern "C"

int KdbFilterByIndex(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                     uintptr_t value, uint8_t* bits, bool fast_only, int* answer) {
  int dummy = 0;
  if (answer == nullptr) answer = &dummy;
  *answer = 0;
  int ix = -1, mi = -1, mx = -1;
  if (KDB_index_id(gsv, h, f->number, &ix, &mi, &mx) < 0) return -2;
  const int32_t span = std::max(0, end - first);
  if (mi >= 0 && mx >= 0) {
    int rc = KDBu_IDX_minmax_filter(gsv, h, f, mi, mx, 0, op, value, answer);
    if (rc < 0) return -2;
    if (rc == 0) {
      if (bits != nullptr && span > 0) {
        memset(bits, 0, static_cast<size_t>((span + 7) / 8));
        if (*answer == 1)
          for (int32_t r = first; r < end; ++r) SetBit(bits, first, r);
      }
      return 0;
    }
  }
  if (fast_only || ix < 0 || bits == nullptr) return 1;
  const int vt = KdbValueType(f);
  const uint32_t v = static_cast<uint32_t>(value);
  if ((vt == KDB_DATE && KDATE_is_imprecise(gsv, v) == 1) ||
      (vt == KDB_XDATE && XdateWhole(gsv, v)))
    return 1;
  const int mask = MaskOf(op);
  if (mask == 0) return 1;
  if (vt == KDB_TEXT && ((f->flags & KDB_FIELD_CASE) != 0) != ((op & TPOP_MOD_CASE) != 0)) return 1;

  KdbField* index = KdbFieldOf(gsv, h, ix);
  if (index == nullptr) return -2;
  const int32_t count = KDBF_num_entries(gsv, h, ix);
  if (count < 0) return -2;
  int32_t position = -1, record = -1;
  int rc = KdbFindPlace(gsv, h, f->number, -1, value, &position, &record);
  if (rc < 0) return -2;
  Run run{position + 1, position};
  if (rc == 0) {
    const int state = KdbStateGet(gsv, h, f->number);
    if (state < 0) return -2;
    if (state & kStateClusters) {
      run = {position, position};
      if (KdbExpandCluster(gsv, h, ix, position, ClusterEdge, reinterpret_cast<uintptr_t>(&run)) <
          0)
        return -2;
    } else if (NeighbourRun(gsv, h, f, index, count, position, record, &run) < 0) {
      return -2;
    }
  }
  memset(bits, 0, static_cast<size_t>((span + 7) / 8));
  const int w = index->width;
  KdbBlock chunk(gsv);
  if (!chunk.Reserve(int64_t{kChunk} * w)) return -2;
  for (int32_t at = 0; at < count; at += kChunk) {
    const int32_t n = std::min(kChunk, count - at);
    if (KDBF_read_column(gsv, h, ix, at, at + n, chunk.data(), n * w) != 0) return -2;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t p = at + i;
      const int relation = p < run.lo ? kBelow : (p > run.hi ? kAbove : kEqual);
      if (!(mask & relation)) continue;
      const int32_t r = KdbIndexEntry(index, KdbDecode(chunk.data() + int64_t{i} * w, w, false));
      if (r >= first && r < end) SetBit(bits, first, r);
    }
  }
  return 0;
}
