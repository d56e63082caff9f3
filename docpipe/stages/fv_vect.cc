// Feature vectors: sparse and dense vectors in unsigned 16.16, maps of document vectors, the
// feature table that numbers features, feature indexes and the cosine similarity.
//
// Sums of products are kept in units of 2^-16 in 128 bits, so no carry is lost however large
// the values; the norm keeps two decimals (an integer square root of the sum times 10000) and
// the cosine is divided in double precision and truncated to 16.16.
#include <string.h>

#include <algorithm>

#include <zyn/features.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>

// Turns feature lists into numeric vectors and compares them. FvMapDocAdd stems a list's words,
// gets each feature's number from an FvTab and puts a vector sorted by number into a map entry;
// FvSimSparse walks two such vectors side by side and depends on that order. FvInvNew and
// FvInvMark find the map entries that share a feature with a vector. Objects are allocated through
// an FvOwner, which must outlive them. Norms are cached behind FV_NORM_VALID, so code that changes
// values has to clear that flag.
struct FvTab {
  FvOwner* owner;
  // Maps a text to its FvTabEntry pointer; the key strings lie in pool.
  UtlHashTable* hash;
  FvTabEntry** entries;  // by number
  uint32_t capacity;
  FvStrPool pool;
  uint32_t count;
};

// The map positions of the vectors that contain one feature, in ascending order.
struct FvInvCell {
  uint32_t* positions;
  uint32_t count;
  uint32_t capacity;
};

struct FvInv {
  FvOwner* owner;
  FvInvCell* cells;
  uint32_t features;
};

namespace {

using u128 = unsigned __int128;

Gsv* G(const FvOwner* o) {
  return o->session;
}
HEAP* H(const FvOwner* o) {
  return o->heap;
}

// Allocates when block is null and resizes otherwise. The size is 64 bits wide so that callers can
// multiply count by element size without overflow; zero and anything above INT32_MAX are refused
// before the heap is asked.
void* Huge(const FvOwner* o, void* block, uint64_t size) {
  if (size == 0 || size > INT32_MAX) return nullptr;
  return HEAP_realloc_huge(G(o), H(o), block, static_cast<uint32_t>(size), HEAP_NO_COLOR);
}

void NoMemory(const FvOwner* o) {
  MSG_message(G(o), MCLASS_ERROR, MSG_B_NO_MEMORY);
}

// The product of two 16.16 values in units of 2^-16: whole x whole, the two cross terms and the
// product of the fractions shifted down (its low 16 bits are dropped).
u128 Product(uint32_t wa, uint16_t fa, uint32_t wb, uint16_t fb) {
  // 1.5 x 2.5 is 131072 + 32768 + 65536 + 16384 = 245760, which is 3.75 x 65536.
  return (u128{wa} * wb << 16) + u128{wa} * fb + u128{wb} * fa + ((uint64_t{fa} * fb) >> 16);
}

// Gives the root rounded down. Each step averages x with n / x, and the loop ends when the guess
// stops falling: for 10, x goes 10, 5, 3 and 3 is returned.
uint64_t Isqrt(u128 n) {
  if (n == 0) return 0;
  // Newton's iteration from an upper bound.
  u128 x = n;
  u128 y = (x + 1) / 2;
  if (n > (u128{1} << 126)) y = u128{1} << 64;  // keeps x + 1 clear of overflow below
  while (y < x) {
    x = y;
    y = (x + n / x) / 2;
  }
  return static_cast<uint64_t>(x);
}

// The norm of a sum of squares in units of 2^-16: two decimals, as whole and fraction.
void Norm(u128 sum, uint32_t* whole, uint16_t* fraction) {
  // Scaling by 10000 makes the root 100 times the norm. A sum of 2 becomes 20000 with root 141, so
  // whole is 1 and fraction is 41 * 65536 / 100 = 26869.
  u128 scaled = sum * 10000 >> 16;
  uint64_t r = Isqrt(scaled);
  uint64_t w = r / 100;
  *whole = w > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(w);
  *fraction = static_cast<uint16_t>(((r % 100) << 16) / 100);
}

// Writes the norm into the vector, which is why the similarity functions take vectors they can
// change. Sorting does not affect it.
void SparseNorm(FvVect* v) {
  if (v->flags & FV_NORM_VALID) return;
  u128 sum = 0;
  for (uint32_t i = 0; i < v->count; ++i) {
    const FvVectEntry& e = v->entries[i];
    sum += Product(e.whole, e.fraction, e.whole, e.fraction);
  }
  Norm(sum, &v->norm_whole, &v->norm_fraction);
  v->flags |= FV_NORM_VALID;
}

void DenseNorm(FvDense* d) {
  if (d->flags & FV_NORM_VALID) return;
  u128 sum = 0;
  for (uint32_t i = 0; i < d->count; ++i) {
    const FvDenseCell& c = d->cells[i];
    sum += Product(c.whole, c.fraction, c.whole, c.fraction);
  }
  Norm(sum, &d->norm_whole, &d->norm_fraction);
  d->flags |= FV_NORM_VALID;
}

bool Zero(const FvDenseCell& c) {
  return c.whole == 0 && c.fraction == 0;
}

// Without a mask every feature takes part; with one, features past its end are left out like those
// with a zero cell.
bool Masked(const FvDense* mask, uint32_t feature) {
  if (mask == nullptr) return true;
  return feature < mask->count && !Zero(mask->cells[feature]);
}

// A zero vector gives 0 instead of a division by zero. As the norms are cut to two decimals, the
// result can pass 1 slightly: (1, 1) against itself gives 2 / 1.988, about 1.006.
void Cosine(u128 dot, uint32_t nw_a, uint16_t nf_a, uint32_t nw_b, uint16_t nf_b, FvFixed* out) {
  double na = nw_a + nf_a / 65536.0;
  double nb = nw_b + nf_b / 65536.0;
  double den = na * nb;
  *out = FvFixed{};
  if (den == 0.0 || dot == 0) return;
  double x = static_cast<double>(dot) / 65536.0 / den;
  // Converting such a value to uint32_t would be undefined, so the result is held at the largest
  // 16.16 value.
  if (x >= 4294967296.0) {
    out->whole = UINT32_MAX;
    out->fraction = 0xFFFF;
    return;
  }
  double w = static_cast<double>(static_cast<uint32_t>(x));
  out->whole = static_cast<uint32_t>(w);
  double f = (x - w) * 65536.0;
  out->fraction = static_cast<uint16_t>(f >= 65535.0 ? 65535.0 : f);
}

// Changes only the storage; setting count is up to the caller.
bool Resize(FvVect* v, uint32_t n) {
  if (v->flags & FV_FIXED_SIZE) return n <= v->count || v->entries != nullptr;
  if (n == 0) {
    HEAP_free_huge(G(v->owner), H(v->owner), v->entries);
    v->entries = nullptr;
    return true;
  }
  void* e = Huge(v->owner, v->entries, uint64_t{n} * sizeof(FvVectEntry));
  if (e == nullptr) return false;
  v->entries = static_cast<FvVectEntry*>(e);
  return true;
}

}  // namespace

extern "C" {

// ---- Sparse vectors. ----

ZYN_API int FvVectNew(FvOwner* owner, FvVect** out, uint32_t n) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (owner == nullptr) return -2;
  auto* v = static_cast<FvVect*>(HEAP_alloc(G(owner), H(owner), sizeof(FvVect), HEAP_NO_COLOR));
  if (v == nullptr) {
    NoMemory(owner);
    return -2;
  }
  // The flags are not set here, nor entries and count when n is 0, so the struct has to come
  // zeroed from HEAP_alloc.
  v->owner = owner;
  if (n > 0) {
    v->entries = static_cast<FvVectEntry*>(Huge(owner, nullptr, uint64_t{n} * sizeof(FvVectEntry)));
    if (v->entries == nullptr) {
      HEAP_free(G(owner), H(owner), v);
      NoMemory(owner);
      return -2;
    }
    memset(v->entries, 0, size_t{n} * sizeof(FvVectEntry));
    v->count = n;
  }
  *out = v;
  return 0;
}

ZYN_API void FvVectFree(FvVect* v) {
  if (v == nullptr) return;
  // The entries of a fixed-size vector are not freed with it.
  if (!(v->flags & FV_FIXED_SIZE)) HEAP_free_huge(G(v->owner), H(v->owner), v->entries);
  HEAP_free(G(v->owner), H(v->owner), v);
}

// Keeps the nonzero cells as pairs of feature and weight. Cells are visited by index, so the
// result is already sorted for FvSimSparse. A negative n reserves exactly the room needed, and a
// larger n leaves spare room.
ZYN_API int FvVectCompact(FvVect* target, const FvDense* source, int32_t n) {
  if (target == nullptr || source == nullptr) return -2;
  target->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  uint32_t used = 0;
  for (uint32_t i = 0; i < source->count; ++i)
    if (!Zero(source->cells[i])) ++used;
  uint32_t room = n < 0 ? used : static_cast<uint32_t>(n);
  if (target->flags & FV_FIXED_SIZE) {
    // A fixed-size target cannot grow, so it takes the lowest feature numbers that fit and drops
    // the rest.
    room = target->count;
  } else if (used == 0) {
    Resize(target, 0);
    target->count = 0;
    return 0;
  } else {
    if (room < used) room = used;
    if (!Resize(target, room)) {
      target->count = 0;
      NoMemory(target->owner);
      return -2;
    }
  }
  uint32_t k = 0;
  for (uint32_t i = 0; i < source->count && k < room; ++i) {
    const FvDenseCell& c = source->cells[i];
    if (Zero(c)) continue;
    FvVectEntry& e = target->entries[k++];
    e.feature = i;
    // A sparse whole has 16 bits. A cell of 70000 becomes the largest value they can hold instead
    // of wrapping to 4464.
    e.whole = c.whole > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(c.whole);
    e.fraction = c.whole > 0xFFFF ? 0xFFFF : c.fraction;
  }
  target->count = k;
  return 0;
}

// A resizable target takes on the source's length. A fixed-size one keeps its count: a longer
// source is cut off, and after a shorter one the tail keeps its old entries.
ZYN_API int FvVectAssign(FvVect* target, const FvVect* source) {
  if (target == nullptr || source == nullptr) return -2;
  target->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  if (!(target->flags & FV_FIXED_SIZE)) {
    if (!Resize(target, source->count)) {
      NoMemory(target->owner);
      return -2;
    }
    target->count = source->count;
  }
  uint32_t n = std::min(target->count, source->count);
  if (n > 0) memcpy(target->entries, source->entries, size_t{n} * sizeof(FvVectEntry));
  return 0;
}

// Never resizes, so unlike FvVectAssign it needs no memory; only as many entries as both vectors
// have are overwritten.
ZYN_API void FvVectCopy(FvVect* target, const FvVect* source) {
  if (target == nullptr || source == nullptr) return;
  target->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  uint32_t n = std::min(target->count, source->count);
  if (n > 0) memcpy(target->entries, source->entries, size_t{n} * sizeof(FvVectEntry));
}

// Count and feature numbers stay, so the vector still lists the same features, now without weight.
ZYN_API void FvVectClear(FvVect* v) {
  if (v == nullptr) return;
  v->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  for (uint32_t i = 0; i < v->count; ++i) {
    v->entries[i].whole = 0;
    v->entries[i].fraction = 0;
  }
}

ZYN_API uint32_t FvVectCountUsed(const FvVect* v) {
  uint32_t n = 0;
  if (v != nullptr)
    for (uint32_t i = 0; i < v->count; ++i)
      if (v->entries[i].whole != 0 || v->entries[i].fraction != 0) ++n;
  return n;
}

ZYN_API void FvVectSortByFeature(FvVect* v) {
  if (v == nullptr || v->count < 2) return;
  std::stable_sort(
      v->entries, v->entries + v->count,
      [](const FvVectEntry& a, const FvVectEntry& b) { return a.feature < b.feature; });
}

// Heaviest first. This breaks the order FvSimSparse needs, so FvVectSortByFeature has to run
// before the vector is compared there again.
ZYN_API void FvVectSort(FvVect* v) {
  if (v == nullptr || v->count < 2) return;
  std::stable_sort(v->entries, v->entries + v->count,
                   [](const FvVectEntry& a, const FvVectEntry& b) {
                     return a.whole != b.whole ? a.whole > b.whole : a.fraction > b.fraction;
                   });
}

// ---- Dense vectors. ----

ZYN_API int FvDenseNew(FvOwner* owner, FvDense** out, uint32_t n) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (owner == nullptr) return -2;
  auto* d = static_cast<FvDense*>(HEAP_alloc(G(owner), H(owner), sizeof(FvDense), HEAP_NO_COLOR));
  if (d == nullptr) {
    NoMemory(owner);
    return -2;
  }
  d->owner = owner;
  if (n > 0) {
    d->cells = static_cast<FvDenseCell*>(Huge(owner, nullptr, uint64_t{n} * sizeof(FvDenseCell)));
    if (d->cells == nullptr) {
      HEAP_free(G(owner), H(owner), d);
      NoMemory(owner);
      return -2;
    }
    memset(d->cells, 0, size_t{n} * sizeof(FvDenseCell));
    d->count = n;
  }
  *out = d;
  return 0;
}

ZYN_API void FvDenseFree(FvDense* d) {
  if (d == nullptr) return;
  if (!(d->flags & FV_FIXED_SIZE)) HEAP_free_huge(G(d->owner), H(d->owner), d->cells);
  HEAP_free(G(d->owner), H(d->owner), d);
}

ZYN_API void FvDenseAdd(FvDense* dense, const FvVect* sparse) {
  if (dense == nullptr || sparse == nullptr) return;
  dense->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  for (uint32_t i = 0; i < sparse->count; ++i) {
    const FvVectEntry& e = sparse->entries[i];
    // Features numbered after the dense vector was sized have no cell and are skipped.
    if (e.feature >= dense->count) continue;
    FvDenseCell& c = dense->cells[e.feature];
    // Added in 32 bits so that the carry can move to whole: 1.75 + 2.5 has fractions 49152 + 32768
    // = 81920, which leaves 16384 and carries 1, giving 4.25.
    uint32_t fraction = uint32_t{c.fraction} + e.fraction;
    c.fraction = static_cast<uint16_t>(fraction & 0xFFFF);
    c.whole += e.whole + (fraction >> 16);
  }
}

// ---- Maps. ----

ZYN_API int FvMapNew(FvOwner* owner, FvMap** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (owner == nullptr) return -2;
  auto* m = static_cast<FvMap*>(HEAP_alloc(G(owner), H(owner), sizeof(FvMap), HEAP_NO_COLOR));
  if (m == nullptr) {
    NoMemory(owner);
    return -2;
  }
  m->owner = owner;
  *out = m;
  return 0;
}

// The map owns its entries, so they are freed along with their vectors. The pointer array stays
// for reuse.
ZYN_API void FvMapClear(FvMap* m) {
  if (m == nullptr) return;
  for (uint32_t i = 0; i < m->count; ++i) FvMapEntFree(m->owner, m->entries[i]);
  m->count = 0;
}

ZYN_API void FvMapFree(FvMap* m) {
  if (m == nullptr) return;
  FvMapClear(m);
  HEAP_free_huge(G(m->owner), H(m->owner), m->entries);
  HEAP_free(G(m->owner), H(m->owner), m);
}

ZYN_API int FvMapAlloc(FvMap* m, uint32_t n) {
  if (m == nullptr) return -2;
  if (n <= m->capacity) return 0;
  void* e = Huge(m->owner, m->entries, uint64_t{n} * sizeof(FvMapEnt*));
  if (e == nullptr) {
    NoMemory(m->owner);
    return -2;
  }
  m->entries = static_cast<FvMapEnt**>(e);
  m->capacity = n;
  return 0;
}

// On success the map takes over the entry and FvMapClear will free it; on failure it still belongs
// to the caller.
ZYN_API int FvMapEntAppend(FvMap* m, FvMapEnt* entry) {
  if (m == nullptr || entry == nullptr) return -2;
  if (m->count == m->capacity) {
    uint64_t cap = m->capacity == 0 ? 32 : uint64_t{m->capacity} * 2;
    if (cap > UINT32_MAX || FvMapAlloc(m, static_cast<uint32_t>(cap)) != 0) return -2;
  }
  m->entries[m->count++] = entry;
  return 0;
}

// A negative result puts the first argument first. Sorting changes the positions that an FvInv
// built earlier refers to.
ZYN_API void FvMapSort(FvMap* m, FvMapCmpFn compare) {
  if (m == nullptr || compare == nullptr || m->count < 2) return;
  std::stable_sort(m->entries, m->entries + m->count,
                   [compare](const FvMapEnt* a, const FvMapEnt* b) { return compare(a, b) < 0; });
}

ZYN_API int FvMapEntNew(FvOwner* owner, FvMapEnt** out, uintptr_t value) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (owner == nullptr) return -2;
  auto* e = static_cast<FvMapEnt*>(HEAP_alloc(G(owner), H(owner), sizeof(FvMapEnt), HEAP_NO_COLOR));
  if (e == nullptr) {
    NoMemory(owner);
    return -2;
  }
  e->value = value;
  *out = e;
  return 0;
}

// An entry does not record its owner, so the caller has to pass the one it was made with.
ZYN_API void FvMapEntFree(FvOwner* owner, FvMapEnt* entry) {
  if (entry == nullptr || owner == nullptr) return;
  FvVectFree(entry->vector);
  HEAP_free(G(owner), H(owner), entry);
}

// Averages n entries from start into dense. A negative start counts as 0, and a negative or too
// large n runs to the end of the map. An empty slice gives zeros. Entries without a vector add
// nothing but still count in the divisor.
ZYN_API void FvMapSliceMean(const FvMap* m, FvDense* dense, int32_t start, int32_t n) {
  if (m == nullptr || dense == nullptr) return;
  dense->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  for (uint32_t i = 0; i < dense->count; ++i) dense->cells[i] = FvDenseCell{};
  uint32_t from = start < 0 ? 0 : static_cast<uint32_t>(start);
  if (from >= m->count) return;
  uint32_t count = n < 0 || uint64_t{from} + static_cast<uint32_t>(n) > m->count
                       ? m->count - from
                       : static_cast<uint32_t>(n);
  if (count == 0) return;
  for (uint32_t i = from; i < from + count; ++i) FvDenseAdd(dense, m->entries[i]->vector);
  dense->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  for (uint32_t i = 0; i < dense->count; ++i) {
    FvDenseCell& c = dense->cells[i];
    if (Zero(c)) continue;
    // The remainder of the whole part moves down into the fraction. A sum of 7.5 over 2 entries
    // gives 3, rest 65536 + 32768 = 98304, and 98304 / 2 = 49152, so 3.75.
    uint64_t rest = (uint64_t{c.whole % count} << 16) + c.fraction;
    uint64_t q = rest / count;
    c.whole = c.whole / count + static_cast<uint32_t>(q >> 16);
    c.fraction = static_cast<uint16_t>(q & 0xFFFF);
  }
}

// Replaces the entry's vector with one that has an entry per feature, the weight as its whole
// part. The list changes on the way: a stemmed word gets the stem as text and its original as
// alt_text, and this stays so even if a later step fails.
ZYN_API int FvMapDocAdd(FvOwner* owner, FvMapEnt* entry, FvFtrList* list, FvTab* table) {
  if (owner == nullptr || entry == nullptr || list == nullptr || table == nullptr) return -2;
  Gsv* gsv = G(owner);
  FvVectFree(entry->vector);
  entry->vector = nullptr;
  FvVect* v = nullptr;
  if (FvVectNew(owner, &v, list->count) != 0) return -2;
  for (uint32_t i = 0; i < list->count; ++i) {
    FvFtrEntry& f = list->entries[i];
    // A set alt_text marks a word as done, so a list that comes through again is not stemmed
    // twice. Words read by DecodeFeature have it set from the start and are never stemmed here.
    if (f.kind == FV_KIND_WORD && f.alt_text == nullptr && !(f.flags & FV_FLAG_NOSTEM) &&
        f.text != nullptr) {
      char stem[256] = "";
      locStemcpy(gsv, stem, f.text, sizeof stem);
      stem[sizeof stem - 1] = '\0';
      // The stem goes into the list's pool through a one-entry append and back out again.
      FvFtrEntry probe{};
      probe.text = stem;
      FvFtrEntry* copy = nullptr;
      if (FvFtrListAppend(gsv, list, &probe, &copy) != 0) {
        FvVectFree(v);
        return -2;
      }
      char* text = copy->text;
      // Drops the probe entry again. Its string stays in the pool, whose blocks do not move, so
      // text remains good.
      --list->count;
      FvFtrEntry& g = list->entries[i];  // the append may have moved the array
      g.alt_text = g.text;
      g.text = text;
    }
    uint32_t number = 0;
    // The lookup goes by text, so words with the same stem get the same number.
    if (FvTabAdd(table, &list->entries[i], nullptr, &number) != 0) {
      FvVectFree(v);
      return -2;
    }
    uint32_t w = list->entries[i].weight;
    v->entries[i].feature = number;
    v->entries[i].whole = w > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(w);
    v->entries[i].fraction = 0;
  }
  // Numbers follow the order in which the table first met each text, not the order of this list.
  FvVectSortByFeature(v);
  entry->vector = v;
  return 0;
}

// ---- Feature tables. ----

ZYN_API int FvTabNew(FvOwner* owner, FvTab** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (owner == nullptr) return -2;
  auto* t = static_cast<FvTab*>(HEAP_alloc(G(owner), H(owner), sizeof(FvTab), HEAP_NO_COLOR));
  if (t == nullptr) {
    NoMemory(owner);
    return -2;
  }
  t->owner = owner;
  t->pool.heap = H(owner);
  t->pool.block_size = 1024;
  if (UtlHashTableNew(G(owner), 0, 0, 0, UtlHashStringCase, UtlHashCmpString, &t->hash, nullptr) !=
      0) {
    HEAP_free(G(owner), H(owner), t);
    return -2;
  }
  *out = t;
  return 0;
}

ZYN_API void FvTabFree(FvTab* t) {
  if (t == nullptr) return;
  Gsv* gsv = G(t->owner);
  // The hash goes first, because its keys and values point at the pool blocks and entries freed
  // below.
  UtlHashTableDestroy(t->hash);
  for (uint32_t i = 0; i < t->count; ++i) HEAP_free(gsv, H(t->owner), t->entries[i]);
  HEAP_free_huge(gsv, H(t->owner), t->entries);
  for (uint32_t i = 0; i < t->pool.block_count; ++i) HEAP_free(gsv, H(t->owner), t->pool.blocks[i]);
  HEAP_free_huge(gsv, H(t->owner), t->pool.blocks);
  HEAP_free(gsv, H(t->owner), t);
}

ZYN_API int FvTabFind(FvTab* t, const char* text, FvTabEntry** found) {
  if (found != nullptr) *found = nullptr;
  if (t == nullptr || text == nullptr) return -2;
  uintptr_t value = 0;
  if (UtlHashTableFind(t->hash, text, &value) != 0) return -2;
  if (found != nullptr) *found = reinterpret_cast<FvTabEntry*>(value);
  return 0;
}

// Finds the entry for a text or makes one. Only text decides: a known feature keeps the weight,
// flags and alt_text it was first added with. Numbers run from 0 without gaps, so a number is also
// the index into entries.
ZYN_API int FvTabAdd(FvTab* t, const FvFtrEntry* entry, FvTabEntry** added, uint32_t* number) {
  if (added != nullptr) *added = nullptr;
  if (t == nullptr || entry == nullptr || entry->text == nullptr) return -2;
  FvTabEntry* e = nullptr;
  if (FvTabFind(t, entry->text, &e) != 0) {
    Gsv* gsv = G(t->owner);
    if (t->count == UINT32_MAX) return -2;
    if (t->count == t->capacity) {
      uint64_t cap = t->capacity == 0 ? 64 : uint64_t{t->capacity} * 2;
      void* b = Huge(t->owner, t->entries, cap * sizeof(FvTabEntry*));
      if (b == nullptr) {
        NoMemory(t->owner);
        return -2;
      }
      t->entries = static_cast<FvTabEntry**>(b);
      t->capacity = static_cast<uint32_t>(cap);
    }
    e = static_cast<FvTabEntry*>(HEAP_alloc(gsv, H(t->owner), sizeof(FvTabEntry), HEAP_NO_COLOR));
    if (e == nullptr) {
      NoMemory(t->owner);
      return -2;
    }
    // The texts go into the table's pool through a list that shares it.
    FvFtrList scratch{};
    scratch.heap = H(t->owner);
    scratch.pool = t->pool;
    FvFtrEntry* copy = nullptr;
    int r = FvFtrListAppend(gsv, &scratch, entry, &copy);
    // Copied back even when the append failed, since it may have added a block or moved the block
    // table, and the table must not lose track of either.
    t->pool = scratch.pool;
    // Taken before the scratch array that holds it is freed; the strings themselves stay in the
    // table's pool.
    if (r == 0) e->entry = *copy;
    HEAP_free_huge(gsv, scratch.heap, scratch.entries);
    if (r != 0 || UtlHashTableInsert(t->hash, e->entry.text, reinterpret_cast<uintptr_t>(e)) != 0) {
      HEAP_free(gsv, H(t->owner), e);
      NoMemory(t->owner);
      return -2;
    }
    // The number is used up only after the insert has succeeded, so a failure leaves no gap.
    e->number = t->count;
    t->entries[t->count++] = e;
  }
  if (added != nullptr) *added = e;
  if (number != nullptr) *number = e->number;
  return 0;
}

// The way back from a feature number to its text.
ZYN_API FvTabEntry* FvTabNth(FvTab* t, uint32_t n) {
  return t != nullptr && n < t->count ? t->entries[n] : nullptr;
}

ZYN_API uint32_t FvTabCount(const FvTab* t) {
  return t != nullptr ? t->count : 0;
}

// ---- Bit sets and feature indexes. ----

ZYN_API int FvBitsNew(FvOwner* owner, FvBits** out, uint32_t n) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (owner == nullptr) return -2;
  auto* b = static_cast<FvBits*>(HEAP_alloc(G(owner), H(owner), sizeof(FvBits), HEAP_NO_COLOR));
  if (b == nullptr) {
    NoMemory(owner);
    return -2;
  }
  b->owner = owner;
  b->bits = n;
  // The extra byte covers a partial last byte and keeps the size above zero, which Huge refuses:
  // 10 bits take 2 bytes, 0 bits take 1.
  b->bytes = static_cast<uint8_t*>(Huge(owner, nullptr, (n >> 3) + 1));
  if (b->bytes == nullptr) {
    HEAP_free(G(owner), H(owner), b);
    NoMemory(owner);
    return -2;
  }
  memset(b->bytes, 0, (n >> 3) + 1);
  *out = b;
  return 0;
}

ZYN_API void FvBitsFree(FvBits* b) {
  if (b == nullptr) return;
  HEAP_free_huge(G(b->owner), H(b->owner), b->bytes);
  HEAP_free(G(b->owner), H(b->owner), b);
}

// Also frees an index that FvInvNew gave up half-way, since its unused cells were zeroed.
ZYN_API void FvInvFree(FvInv* index) {
  if (index == nullptr) return;
  Gsv* gsv = G(index->owner);
  for (uint32_t i = 0; i < index->features; ++i)
    HEAP_free_huge(gsv, H(index->owner), index->cells[i].positions);
  HEAP_free_huge(gsv, H(index->owner), index->cells);
  HEAP_free(gsv, H(index->owner), index);
}

// Lists for each feature the map entries that have it. If entry 0 has features 3 and 5 and entry 1
// has 5, cell 5 holds 0, 1. Positions are indexes into the map, so the index no longer fits once
// the map is sorted or cleared.
ZYN_API int FvInvNew(FvOwner* owner, FvInv** out, const FvMap* map, const FvDense* mask,
                     uint32_t features) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (owner == nullptr || map == nullptr) return -2;
  auto* x = static_cast<FvInv*>(HEAP_alloc(G(owner), H(owner), sizeof(FvInv), HEAP_NO_COLOR));
  if (x == nullptr) {
    NoMemory(owner);
    return -2;
  }
  x->owner = owner;
  if (features > 0) {
    x->cells =
        static_cast<FvInvCell*>(Huge(owner, nullptr, uint64_t{features} * sizeof(FvInvCell)));
    if (x->cells == nullptr) {
      HEAP_free(G(owner), H(owner), x);
      NoMemory(owner);
      return -2;
    }
    memset(x->cells, 0, size_t{features} * sizeof(FvInvCell));
    x->features = features;
  }
  for (uint32_t p = 0; p < map->count; ++p) {
    const FvVect* v = map->entries[p]->vector;
    if (v == nullptr) continue;
    for (uint32_t i = 0; i < v->count; ++i) {
      uint32_t f = v->entries[i].feature;
      if (f >= features || !Masked(mask, f)) continue;
      FvInvCell& c = x->cells[f];
      if (c.count == c.capacity) {
        uint64_t cap = c.capacity == 0 ? 2 : uint64_t{c.capacity} * 2;
        void* b = Huge(owner, c.positions, cap * sizeof(uint32_t));
        if (b == nullptr) {
          FvInvFree(x);
          NoMemory(owner);
          return -2;
        }
        c.positions = static_cast<uint32_t*>(b);
        c.capacity = static_cast<uint32_t>(cap);
      }
      c.positions[c.count++] = p;
    }
  }
  *out = x;
  return 0;
}

// Sets a bit for each map position that shares an indexed feature with v, whatever the weights.
// Old bits are cleared first, even when index or v is null, so one bit set can serve many calls.
// Position 10 sets bit 2 of byte 1.
ZYN_API void FvInvMark(const FvInv* index, const FvVect* v, FvBits* bits) {
  if (bits == nullptr) return;
  memset(bits->bytes, 0, (bits->bits >> 3) + 1);
  if (index == nullptr || v == nullptr) return;
  for (uint32_t i = 0; i < v->count; ++i) {
    uint32_t f = v->entries[i].feature;
    if (f >= index->features) continue;
    const FvInvCell& c = index->cells[f];
    for (uint32_t k = 0; k < c.count; ++k)
      if (c.positions[k] < bits->bits)
        bits->bytes[c.positions[k] >> 3] |= 1u << (c.positions[k] & 7);
  }
}

// ---- Similarity. ----

ZYN_API int FvSimSparse(Gsv*, FvVect* a, FvVect* b, const FvDense* mask, FvFixed* out) {
  if (out != nullptr) *out = FvFixed{};
  if (a == nullptr || b == nullptr || out == nullptr) return -2;
  u128 dot = 0;
  uint32_t i = 0, k = 0;
  // Both vectors must be in ascending feature order, or matches are passed over unnoticed. The
  // side with the lower feature advances: {1: 3, 4: 4} against {4: 2} skips feature 1 and matches
  // 4 for a dot product of 8; with norms 5 and 2 that gives 0.8.
  while (i < a->count && k < b->count) {
    const FvVectEntry& x = a->entries[i];
    const FvVectEntry& y = b->entries[k];
    if (x.feature < y.feature) {
      ++i;
    } else if (y.feature < x.feature) {
      ++k;
    } else {
      if (Masked(mask, x.feature)) dot += Product(x.whole, x.fraction, y.whole, y.fraction);
      ++i;
      ++k;
    }
  }
  // The norms also cover features the mask leaves out, so one cached norm serves every mask.
  SparseNorm(a);
  SparseNorm(b);
  Cosine(dot, a->norm_whole, a->norm_fraction, b->norm_whole, b->norm_fraction, out);
  return 0;
}

// Each entry of a finds its cell in b by number, so a may be in any order. Features past the end
// of b count as zero there.
ZYN_API int FvSimMixed(Gsv*, FvVect* a, FvDense* b, const FvDense* mask, FvFixed* out) {
  if (out != nullptr) *out = FvFixed{};
  if (a == nullptr || b == nullptr || out == nullptr) return -2;
  u128 dot = 0;
  for (uint32_t i = 0; i < a->count; ++i) {
    const FvVectEntry& x = a->entries[i];
    if (x.feature >= b->count) continue;
    const FvDenseCell& y = b->cells[x.feature];
    if (Zero(y) || !Masked(mask, x.feature)) continue;
    dot += Product(x.whole, x.fraction, y.whole, y.fraction);
  }
  SparseNorm(a);
  DenseNorm(b);
  Cosine(dot, a->norm_whole, a->norm_fraction, b->norm_whole, b->norm_fraction, out);
  return 0;
}

// Cells past the end of the shorter vector add nothing to the dot product, but they do count in
// the longer one's norm.
ZYN_API int FvSimDense(Gsv*, FvDense* a, FvDense* b, const FvDense* mask, FvFixed* out) {
  if (out != nullptr) *out = FvFixed{};
  if (a == nullptr || b == nullptr || out == nullptr) return -2;
  u128 dot = 0;
  uint32_t n = std::min(a->count, b->count);
  for (uint32_t i = 0; i < n; ++i) {
    const FvDenseCell& x = a->cells[i];
    const FvDenseCell& y = b->cells[i];
    if (Zero(x) || Zero(y) || !Masked(mask, i)) continue;
    dot += Product(x.whole, x.fraction, y.whole, y.fraction);
  }
  DenseNorm(a);
  DenseNorm(b);
  Cosine(dot, a->norm_whole, a->norm_fraction, b->norm_whole, b->norm_fraction, out);
  return 0;
}

}  // extern "C"
