// Rebuilding and checking indexes and bounds in bulk.
//
// Modes: 0 rebuilds; 1 checks and rewrites what differs; 2 or more only check; a negative mode
// checks and leaves the stale marks as they are. A rebuild reads every key of the field once
// (integers into an array, variable-width texts into blocks of their own, fixed-width texts and
// floats as the whole column), sorts the record numbers by key (a stable merge sort, so equal keys
// keep record order) and writes the index as one column. The work lives on a heap of its own
// that is destroyed at the end, whatever happened.
#include <algorithm>
#include <cstring>
#include <vector>

#include <zyn/heap.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/sort.h>
#include "runtime/locale/loc_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int32_t kChunkRecords = 16384;  // records read at once while collecting keys

class WorkHeap {
 public:
  WorkHeap(Gsv* gsv, const char* name) : gsv_(gsv), heap_(HEAP_create(gsv, 0, 0, name)) {}
  ~WorkHeap() {
    if (heap_ != nullptr) HEAP_destroy(gsv_, heap_);
  }
  WorkHeap(const WorkHeap&) = delete;
  WorkHeap& operator=(const WorkHeap&) = delete;
  HEAP* get() const { return heap_; }
  // A block of size bytes (at least 1); null after -32512.
  void* Alloc(int64_t size) {
    if (heap_ == nullptr || size > INT32_MAX) {
      KdbNoMemory(gsv_);
      return nullptr;
    }
    const uint32_t n = static_cast<uint32_t>(std::max<int64_t>(size, 1));
    void* b = HEAP_alloc_huge(gsv_, heap_, n, HEAP_NO_COLOR);
    if (b == nullptr) KdbNoMemory(gsv_);
    return b;
  }

 private:
  Gsv* gsv_;
  HEAP* heap_;
};

// ---- Comparators of the sort (the records are keys as collected). ----

int SortSigned(Gsv*, const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
int SortUnsigned(Gsv*, const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
int SortFloat(Gsv* gsv, const void* a, const void* b) {
  return KFLOAT_cmp(gsv, a, b);
}
int SortText(Gsv* gsv, const void* a, const void* b) {
  return locStrcmp(LocSessionLocale(gsv), *static_cast<char* const*>(a),
                   *static_cast<char* const*>(b));
}
int SortTextFold(Gsv* gsv, const void* a, const void* b) {
  return locStricmp(LocSessionLocale(gsv), *static_cast<char* const*>(a),
                    *static_cast<char* const*>(b));
}
// Fixed-width texts over the width, which the package state carries.
int SortFixed(Gsv* gsv, const void* a, const void* b) {
  return locStrncmp(LocSessionLocale(gsv), static_cast<const char*>(a), static_cast<const char*>(b),
                    static_cast<uint32_t>(gsv->kdb->compare_length));
}
int SortFixedFold(Gsv* gsv, const void* a, const void* b) {
  return locStrnicmp(LocSessionLocale(gsv), static_cast<const char*>(a),
                     static_cast<const char*>(b), static_cast<uint32_t>(gsv->kdb->compare_length));
}

// The keys of a field: one record of record_size bytes per record of the table.
struct Keys {
  void* records = nullptr;
  uint32_t record_size = 0;
  SortCompareFn compare = nullptr;
  bool integer = false;
  bool pointers = false;  // records are pointers to zero-terminated texts

  const void* At(int32_t r) const {
    return static_cast<const unsigned char*>(records) + int64_t{r} * record_size;
  }
  int Compare(Gsv* gsv, int32_t a, int32_t b) const { return compare(gsv, At(a), At(b)); }
  // The key of record r as a field value: its bytes and their size.
  void Value(int32_t r, const KdbField* f, unsigned char* word, const void** bytes,
             int32_t* size) const {
    if (integer) {
      KdbEncode(word, std::clamp<int>(f->width, 1, 4), KdbValueType(f) == KDB_SIGNED,
                *static_cast<const int32_t*>(At(r)));
      *bytes = word;
      *size = std::clamp<int>(f->width, 1, 4);
    } else if (pointers) {
      const char* t = *static_cast<char* const*>(At(r));
      *bytes = t;
      *size = static_cast<int32_t>(strlen(t) + 1);
    } else {
      *bytes = At(r);
      *size = static_cast<int32_t>(record_size);
    }
  }
};

int Collect(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t n, WorkHeap& heap, Keys* keys) {
  const int vt = KdbValueType(f);
  const bool fold = !(f->flags & KDB_FIELD_CASE);
  if (KdbIsInteger(vt)) {
    const int w = std::clamp<int>(f->width, 1, 4);
    keys->integer = true;
    keys->record_size = 4;
    keys->compare = vt == KDB_SIGNED ? SortSigned : SortUnsigned;
    auto* out = static_cast<int32_t*>(heap.Alloc(int64_t{n} * 4));
    unsigned char* chunk = static_cast<unsigned char*>(heap.Alloc(int64_t{kChunkRecords} * w));
    if (out == nullptr || chunk == nullptr) return -2;
    if (KdbKind(f) == KDB_FIX && f->width == w) {
      for (int32_t at = 0; at < n; at += kChunkRecords) {
        const int32_t k = std::min(kChunkRecords, n - at);
        if (KDBF_read_column(gsv, h, f->number, at, at + k, chunk, k * w) != 0) return -2;
        for (int32_t i = 0; i < k; ++i)
          out[at + i] = KdbDecode(chunk + int64_t{i} * w, w, vt == KDB_SIGNED);
      }
    } else {
      for (int32_t r = 0; r < n; ++r)
        if (KDBF_read_integer(gsv, h, f->number, r, &out[r]) != 0) return -2;
    }
    keys->records = out;
    return 0;
  }
  if (KdbKind(f) == KDB_FIX) {
    keys->record_size = static_cast<uint32_t>(f->width);
    keys->compare = vt == KDB_FLOAT ? SortFloat : (fold ? SortFixedFold : SortFixed);
    gsv->kdb->compare_length = f->width;
    keys->records = heap.Alloc(int64_t{n} * f->width + 1);
    if (keys->records == nullptr) return -2;
    return KDBF_read_column(gsv, h, f->number, 0, n, keys->records,
                            static_cast<int32_t>(int64_t{n} * f->width)) == 0
               ? 0
               : -2;
  }
  // Texts of any other kind, one zero-terminated block each.
  keys->pointers = true;
  keys->record_size = sizeof(char*);
  keys->compare = fold ? SortTextFold : SortText;
  auto* out = static_cast<char**>(heap.Alloc(int64_t{n} * static_cast<int64_t>(sizeof(char*))));
  if (out == nullptr) return -2;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t size = KDBF_entry_size(gsv, h, f->number, r);
    if (size < 0) return -2;
    out[r] = static_cast<char*>(heap.Alloc(int64_t{size} + 1));
    if (out[r] == nullptr) return -2;
    if (size > 0 && KDBF_read_huge(gsv, h, f->number, r, out[r], size) != 0) return -2;
    out[r][size] = '\0';
  }
  keys->records = out;
  return 0;
}

bool InMode(int mode) {
  return mode != 0;
}
// A positive check mode rewrites what differs; mode 0 always writes.
bool Writes(int mode, bool differs) {
  return mode == 0 || (mode == 1 && differs);
}

// Compares a stored bound with the key of record r; writes it when the mode says so. Returns
// whether it differed, or -2.
int Bound(Gsv* gsv, KdbHandle* h, KdbField* f, KdbField* ix, int bound, const Keys& keys, int32_t r,
          int mode, int code) {
  unsigned char word[4];
  const void* bytes = nullptr;
  int32_t size = 0;
  keys.Value(r, f, word, &bytes, &size);
  bool differs = true;
  if (InMode(mode)) {
    unsigned char stored[257];
    int32_t n = 0;
    if (KdbReadBound(gsv, h, f, bound, stored, &n) < 0) return -2;
    if (keys.integer) {
      differs =
          n == 0 || KdbDecode(stored, std::clamp<int>(n, 1, 4), KdbValueType(f) == KDB_SIGNED) !=
                        KdbDecode(word, size, KdbValueType(f) == KDB_SIGNED);
    } else if (keys.pointers) {
      differs = n == 0 ||
                strcmp(reinterpret_cast<const char*>(stored), static_cast<const char*>(bytes)) != 0;
    } else {
      differs = n != size || memcmp(stored, bytes, static_cast<size_t>(size)) != 0;
    }
    if (differs)
      MSG_message(gsv, MCLASS_WARNING, code, ix->name, KDBF_name(gsv, h, bound), h->path);
  }
  if (Writes(mode, differs) && KDBF_write_entry(gsv, h, bound, 0, bytes, size) != 0) return -2;
  return differs ? 1 : 0;
}

// Bounds of a field without an index: the smallest and the largest value, by a scan.
int BoundsOnly(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t n, int mode) {
  WorkHeap heap(gsv, "MINMAX_HEAP");
  Keys keys;
  if (heap.get() == nullptr) return KdbNoMemory(gsv);
  if (Collect(gsv, h, f, n, heap, &keys) < 0) return -2;
  int32_t lo = 0, hi = 0;
  for (int32_t r = 1; r < n; ++r) {
    if (keys.Compare(gsv, r, lo) < 0) lo = r;
    if (keys.Compare(gsv, r, hi) > 0) hi = r;
  }
  KdbCompareFn cmp = KDB_field_comparator(gsv, h, f->number);
  if (cmp == nullptr) return -2;
  bool differs = false;
  for (int which = 0; which < 2; ++which) {
    const int bound = which == 0 ? f->mi : f->mx;
    if (bound < 0) continue;
    const int32_t r = which == 0 ? lo : hi;
    unsigned char word[4];
    const void* bytes = nullptr;
    int32_t size = 0;
    keys.Value(r, f, word, &bytes, &size);
    bool d = true;
    if (InMode(mode)) {
      unsigned char stored[257];
      int32_t ns = 0;
      if (KdbReadBound(gsv, h, f, bound, stored, &ns) < 0) return -2;
      if (ns > 0) {
        // The data's extreme against the stored bound: a stored bound beyond the data is wider,
        // one inside it narrower.
        uintptr_t key = 0;
        KdbBlock text(gsv);
        if (!KdbKeyOf(f, bytes, size, &text, &key)) return -2;
        const int c = cmp(gsv, key, stored, keys.integer ? size : ns);
        d = c != 0;
        if (d) {
          const bool wider = which == 0 ? c > 0 : c < 0;
          MSG_message(gsv, MCLASS_WARNING, wider ? KDB_E_BOUND_WIDE : KDB_E_BOUND_NARROW,
                      KDBF_name(gsv, h, bound), h->path);
        }
      } else {
        MSG_message(gsv, MCLASS_WARNING, KDB_E_BOUND_NARROW, KDBF_name(gsv, h, bound), h->path);
      }
    }
    if (d) differs = true;
    if (Writes(mode, d) && KDBF_write_entry(gsv, h, bound, 0, bytes, size) != 0) return -2;
  }
  if (mode >= 0 && KdbStateSet(gsv, h, f->number, kStateStale, false) < 0) return -2;
  return InMode(mode) && differs ? 1 : 0;
}

int IndexAndBounds(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t n, int mode) {
  KdbField* ix = KdbFieldOf(gsv, h, f->ix);
  if (ix == nullptr) return -2;
  const int w = ix->width;
  if (w < 1 || w > 4 || n > (int64_t{1} << (8 * w - 1)))
    return KdbFail(gsv, "%s: field %s: %d records do not fit its index of %d bytes", h->display,
                   f->name, n, w);
  WorkHeap heap(gsv, "IDX_HEAP");
  if (heap.get() == nullptr) return KdbNoMemory(gsv);
  Keys keys;
  if (Collect(gsv, h, f, n, heap, &keys) < 0) return -2;
  unsigned char* column = static_cast<unsigned char*>(heap.Alloc(int64_t{n} * w));
  if (column == nullptr) return -2;
  std::vector<int32_t> stored;
  if (InMode(mode)) {
    if (KDBF_read_column(gsv, h, ix->number, 0, n, column, n * w) != 0) return -2;
    try {
      stored.resize(static_cast<size_t>(n));
    } catch (...) {
      return KdbNoMemory(gsv);
    }
    for (int32_t i = 0; i < n; ++i)
      stored[i] = KdbIndexEntry(ix, KdbDecode(column + int64_t{i} * w, w, false));
    for (int32_t i = 0; i + 1 < n; ++i) {
      const int32_t a = stored[i], b = stored[i + 1];
      if (a < 0 || a >= n || b < 0 || b >= n || keys.Compare(gsv, a, b) > 0)
        MSG_message(gsv, MCLASS_WARNING, KDB_E_INDEX_ORDER, ix->name, i, h->path);
    }
  }
  uint32_t* order = nullptr;
  if (YSort(gsv, keys.records, static_cast<uint32_t>(n), keys.record_size, keys.compare, &order) <
      0)
    return KdbNoMemory(gsv);
  bool differs = false;
  if (InMode(mode))
    for (int32_t i = 0; i < n; ++i)
      if (stored[i] != static_cast<int32_t>(order[i])) {
        MSG_message(gsv, MCLASS_NOTICE, KDB_E_INDEX_POSITION, ix->name, i, h->path);
        differs = true;
      }
  int rc = 0;
  if (Writes(mode, differs)) {
    for (int32_t i = 0; i < n; ++i)
      KdbEncode(column + int64_t{i} * w, w, false, static_cast<int32_t>(order[i]));
    if (KDBF_write_column(gsv, h, ix->number, 0, n, column, n * w) != 0) rc = -2;
  }
  if (rc == 0 && f->mi >= 0) {
    int d =
        Bound(gsv, h, f, ix, f->mi, keys, static_cast<int32_t>(order[0]), mode, KDB_E_INDEX_MIN);
    if (d < 0) rc = -2;
    if (d > 0) differs = true;
  }
  if (rc == 0 && f->mx >= 0) {
    int d = Bound(gsv, h, f, ix, f->mx, keys, static_cast<int32_t>(order[n - 1]), mode,
                  KDB_E_INDEX_MAX);
    if (d < 0) rc = -2;
    if (d > 0) differs = true;
  }
  YSortFreeRecnos(gsv, order);
  if (rc < 0) return -2;
  if (mode >= 0 && KdbStateSet(gsv, h, f->number, kStateStale, false) < 0) return -2;
  return InMode(mode) && differs ? 1 : 0;
}

bool HasCompanions(const KdbField* f) {
  return f->ix >= 0 || f->mi >= 0 || f->mx >= 0;
}

// One field in one mode: 0, 1 (something differed) or -2 after -32458 / -32457.
int Rebuild(Gsv* gsv, KdbHandle* h, KdbField* f, int mode) {
  const int32_t n = KDBF_num_entries(gsv, h, f->number);
  int rc;
  if (n < 0) {
    rc = -2;
  } else if (n == 0) {
    rc = mode >= 0 ? KdbStateSet(gsv, h, f->number, kStateStale, false) : 0;
  } else if (f->ix < 0) {
    rc = BoundsOnly(gsv, h, f, n, mode);
    if (rc < 0) MSG_message(gsv, MCLASS_ERROR, KDB_E_BOUNDS_REBUILD, f->name, h->path);
    return rc;
  } else {
    rc = IndexAndBounds(gsv, h, f, n, mode);
  }
  if (rc < 0) MSG_message(gsv, MCLASS_ERROR, KDB_E_INDEX_REBUILD, f->name, h->path);
  return rc;
}

}  // namespace

extern "C" {

ZYN_API int KDB_index_update(Gsv* gsv, KdbHandle* h, int mode) {
  if (h == nullptr || h->descriptor == nullptr) return -2;
  if (h->flags & KDB_CLASS_HANDLE) return 0;
  bool failed = false;
  int last = 0;
  for (int i = 0; i < h->descriptor->field_count; ++i) {
    KdbField* f = h->descriptor->fields[i].field;
    if (!HasCompanions(f)) continue;
    if (mode == 0) {
      const int state = KdbStateGet(gsv, h, i);
      if (state < 0) {
        failed = true;
        continue;
      }
      if (!(state & kStateStale)) continue;
    }
    const int rc = Rebuild(gsv, h, f, mode);
    if (rc < 0) {
      failed = true;
    } else if (rc > 0) {
      last = rc;
      if (mode > 0) MSG_message(gsv, MCLASS_NOTICE, KDB_E_INDEX_DIFFERS, f->name, h->path);
    }
  }
  return failed ? -2 : last;
}

ZYN_API int KdbIndexForceUpdate(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  if (!HasCompanions(f)) return 1;
  return Rebuild(gsv, h, f, 0) < 0 ? -2 : 0;
}

}  // extern "C"
