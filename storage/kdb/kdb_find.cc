// Finding values: the comparators, KDB_find (linear or binary, over a field's records or over the
// records an index column lists), the usable companions of a field, clusters of an index, and the
// caller-kept index columns of KDB_mapindex and KDB_reindex.
//
// An index entry is a record number whose top bit (bit 8 * width - 1) is a cluster mark; every
// entry is read with the mark cleared and must then name a record of the searched field's table.
// An index that names a record outside the table is damaged: the find fails with -32494 and never
// hands such a record to its caller.
//
// Records whose "_SECURITY" value is negative never match a find (unless the field searched is
// "_SECURITY" itself): the search goes on as if they held another value.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/locale/loc_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr char kSecurityField[] = "_SECURITY";
constexpr int32_t kStackEntry = 256;

// ---- Comparators. ----

int Sign(int64_t d) {
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

int CompareSigned(Gsv*, uintptr_t key, const void* entry, int32_t size) {
  const int32_t k = static_cast<int32_t>(key);
  const int32_t v =
      KdbDecode(static_cast<const unsigned char*>(entry), std::clamp(size, 0, 4), true);
  return Sign(int64_t{k} - v);
}

int CompareUnsigned(Gsv*, uintptr_t key, const void* entry, int32_t size) {
  const uint32_t k = static_cast<uint32_t>(key);
  const uint32_t v = static_cast<uint32_t>(
      KdbDecode(static_cast<const unsigned char*>(entry), std::clamp(size, 0, 4), false));
  return k < v ? -1 : (k > v ? 1 : 0);
}

int CompareFloat(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  unsigned char v[8] = {};
  memcpy(v, entry, static_cast<size_t>(std::clamp(size, 0, 8)));
  return KFLOAT_cmp(gsv, reinterpret_cast<const void*>(key), v);
}

// A text comparison over at most size bytes of the entry; an entry without a zero byte in them
// ends there, so a key that goes on sorts after it.
int CompareText(Gsv* gsv, uintptr_t key, const void* entry, int32_t size, bool fold) {
  const char* k = reinterpret_cast<const char*>(key);
  const char* e = static_cast<const char*>(entry);
  if (k == nullptr) k = "";
  if (size <= 0) return *k != '\0' ? 1 : 0;
  KduLocale* loc = LocSessionLocale(gsv);
  const uint32_t n = static_cast<uint32_t>(size);
  int r = fold ? locStrnicmp(loc, k, e, n) : locStrncmp(loc, k, e, n);
  if (r != 0) return r;
  if (memchr(e, 0, n) != nullptr) return 0;
  return strnlen(k, n + 1) > n ? 1 : 0;
}

// The text of an entry, terminated, in out (256 bytes).
void Terminated(const void* entry, int32_t size, char out[kStackEntry]) {
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(size, 0)), kStackEntry - 1);
  memcpy(out, entry, n);
  out[n] = '\0';
  out[strnlen(out, n)] = '\0';
}

// ---- Reading the entries a find compares. ----

// The values of a field read one record at a time into a buffer sized as the find needs.
class Values {
 public:
  Values(Gsv* gsv, KdbHandle* h, KdbField* f) : gsv_(gsv), h_(h), f_(f), block_(gsv) {}
  // Sizes the buffer: the FIX width, the key's length + 1 for a VAR text searched with the field's
  // own comparator, else 256 bytes. false after -32512.
  bool Prepare(bool own_comparator, uintptr_t key) {
    int64_t want = kStackEntry - 1;
    if (KdbKind(f_) == KDB_FIX) {
      want = f_->width;
    } else if (KdbKind(f_) == KDB_VAR && own_comparator && KdbValueType(f_) == KDB_TEXT) {
      const char* k = reinterpret_cast<const char*>(key);
      want = static_cast<int64_t>(k != nullptr ? strlen(k) : 0) + 1;
    }
    size_ = static_cast<int32_t>(std::min<int64_t>(want, INT32_MAX - 1));
    if (size_ + 1 <= kStackEntry) {
      data_ = stack_;
      return true;
    }
    if (!block_.Reserve(int64_t{size_} + 1)) return false;
    data_ = block_.data();
    return true;
  }
  // Reads the value of record into the buffer.
  int Read(int32_t record) {
    if (KDBF_read_entry(gsv_, h_, f_->number, record, data_, size_) != 0) return -2;
    data_[size_] = 0;
    return 0;
  }
  const unsigned char* data() const { return data_; }
  // The size handed to comparators: the width of an integer or float value, else the bytes read.
  int32_t size() const {
    const int vt = KdbValueType(f_);
    if (KdbIsInteger(vt)) return std::clamp<int32_t>(f_->width, 1, 4);
    if (vt == KDB_FLOAT) return 8;
    return size_;
  }

 private:
  Gsv* gsv_;
  KdbHandle* h_;
  KdbField* f_;
  KdbBlock block_;
  unsigned char stack_[kStackEntry];
  unsigned char* data_ = nullptr;
  int32_t size_ = 0;
};

// One find: where its positions lead (an index column or the records themselves), whether a record
// is secured, and the comparison of the key with a position's value.
struct Search {
  Gsv* gsv;
  KdbHandle* h;
  KdbField* f;
  KdbField* index;  // null: positions are record numbers
  int security;     // the "_SECURITY" field, or -1
  int32_t security_count;
  int32_t table_count;
  KdbCompareFn cmp;
  uintptr_t key;
  Values* values;
  int32_t last_record = -1;

  int Fail(const char* why, int32_t at) const {
    KdbFail(gsv, "%s: field %s: %s (position %d)", h->display, f->name, why, at);
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIND, h->display, f->name);
    return -2;
  }

  // The record at a position.
  int RecordAt(int32_t position, int32_t* record) const {
    if (index == nullptr) {
      *record = position;
      return 0;
    }
    int32_t raw = 0;
    if (KDBF_read_integer(gsv, h, index->number, position, &raw) != 0)
      return Fail("the index cannot be read", position);
    *record = KdbIndexEntry(index, raw);
    if (*record < 0 || *record >= table_count)
      return Fail("the index names a record outside the table (the index is damaged)", position);
    return 0;
  }

  int Secured(int32_t record, bool* secured) const {
    *secured = false;
    if (security < 0 || record < 0 || record >= security_count) return 0;
    int32_t v = 0;
    if (KDBF_read_integer(gsv, h, security, record, &v) != 0)
      return Fail("the security value cannot be read", record);
    *secured = v < 0;
    return 0;
  }

  // The comparison of the key with the value at position: negative, 0 or positive as the key sorts
  // before, with or after it. *secured tells whether the record may not match.
  int Compare(int32_t position, int* result, bool* secured) {
    int32_t record = 0;
    if (RecordAt(position, &record) < 0) return -2;
    last_record = record;
    if (values->Read(record) < 0) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_FIND, h->display, f->name);
      return -2;
    }
    *result = cmp(gsv, key, values->data(), values->size());
    *secured = false;
    return *result == 0 ? Secured(record, secured) : 0;
  }

  // Linear search of [low, high): 0 found, 1 not found (at the last position examined).
  int Linear(int32_t low, int32_t high, int32_t* position) {
    for (int32_t p = low; p < high; ++p) {
      int c = 0;
      bool secured = false;
      if (Compare(p, &c, &secured) < 0) return -2;
      *position = p;
      if (c == 0 && !secured) return 0;
    }
    return 1;
  }

  // Binary search of [low, high) of a column in key order.
  int Binary(int32_t low, int32_t high, int32_t* position) {
    const int32_t start = low;
    int32_t mid = low + (high - low) / 2;
    for (;;) {
      int c = 0;
      bool secured = false;
      if (Compare(mid, &c, &secured) < 0) return -2;
      *position = mid;
      if (c == 0) {
        if (!secured) return 0;
        // An equal key in a secured record: look further up for an equal one that may match;
        // when the room above is used up, search what is left below one by one.
        if (mid + 1 >= high) {
          high = high - 1;
          return Linear(low, high, position);
        }
        mid = mid + (high - mid) / 2;
        continue;
      }
      if (low == mid) {
        if (c < 0 && mid == start) {
          *position = start - 1;
          last_record = -1;
        }
        return 1;
      }
      if (c > 0)
        low = mid;
      else
        high = mid;
      mid = low + (high - low) / 2;
    }
  }
};

}  // namespace

int32_t KdbIndexEntry(const KdbField* index, int32_t raw) {
  const int w = std::clamp<int>(index->width, 1, 4);
  const uint32_t mark = 1u << (8 * w - 1);
  return static_cast<int32_t>(static_cast<uint32_t>(raw) & ~mark &
                              (w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1));
}

bool KdbIndexMark(const KdbField* index, int32_t raw) {
  const int w = std::clamp<int>(index->width, 1, 4);
  return (static_cast<uint32_t>(raw) >> (8 * w - 1)) & 1u;
}

extern "C" {

// ---- Comparators. ----

ZYN_API int kdbfn_strcmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  return CompareText(gsv, key, entry, size, false);
}

ZYN_API int kdbfn_strncmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  return CompareText(gsv, key, entry, size, false);
}

ZYN_API int kdbfn_stricmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  return CompareText(gsv, key, entry, size, true);
}

ZYN_API int kdbfn_strnicmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  return CompareText(gsv, key, entry, size, true);
}

ZYN_API int kdbfn_stemcmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  char text[kStackEntry];
  char stem[kStackEntry];
  Terminated(entry, size, text);
  if (locStemcpy(gsv, stem, text, sizeof stem) < 0) memcpy(stem, text, sizeof stem);
  const char* k = reinterpret_cast<const char*>(key);
  return locStricmp(LocSessionLocale(gsv), k != nullptr ? k : "", stem);
}

ZYN_API int kdbfn_soundexcmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  char text[kStackEntry];
  Terminated(entry, size, text);
  const uint32_t k = static_cast<uint32_t>(key);
  const uint32_t v = locSoundex(LocSessionLocale(gsv), text);
  return k < v ? -1 : (k > v ? 1 : 0);
}

ZYN_API KdbCompareFn KDB_field_comparator(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return nullptr;
  switch (KdbValueType(f)) {
    case KDB_SIGNED:
      return CompareSigned;
    case KDB_UNSIGNED:
    case KDB_DATE:
    case KDB_XDATE:
      return CompareUnsigned;
    case KDB_FLOAT:
      return CompareFloat;
    default:
      return (f->flags & KDB_FIELD_CASE) ? kdbfn_strncmp : kdbfn_strnicmp;
  }
}

// ---- Finding. ----

}  // extern "C"

namespace {

// KDB_find, with the security rule (secure) or without it (index maintenance looks for the place
// of a key, whoever may see the records there).
int Find(Gsv* gsv, KdbHandle* h, int index, int field, int32_t start, int32_t count,
         KdbCompareFn cmp, uintptr_t key, bool sorted, int32_t* position, int32_t* record,
         bool secure) {
  int32_t pos = -1;
  if (position != nullptr) *position = -1;
  if (record != nullptr) *record = -1;
  KdbField* f = KdbFieldOf(gsv, h, field);
  KdbField* ix = index >= 0 ? KdbFieldOf(gsv, h, index) : nullptr;
  if (f == nullptr || (index >= 0 && ix == nullptr) || start < 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIND, h != nullptr ? h->display : "",
                f != nullptr ? f->name : "");
    return -2;
  }
  const int kind = KdbKind(f);
  const int32_t table_count = KDBF_num_entries(gsv, h, field);
  if (table_count < 0) return -2;
  if (kind == KDB_CON || kind == KDB_AUT || kind == KDB_WRM) {
    // One value for every record: one comparison decides.
    ix = nullptr;
    start = 0;
    count = 1;
  } else {
    const int32_t total = ix != nullptr ? KDBF_positive_entries(gsv, h, index) : table_count;
    if (total < 0) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_FIND, h->display, f->name);
      return -2;
    }
    if (count < 0 || int64_t{start} + count > total)
      count = std::max(0, total - std::min(start, total));
  }
  if (count == 0) return 1;
  Values values(gsv, h, f);
  if (!values.Prepare(cmp == nullptr, key)) return -2;
  Search s{gsv, h, f, ix, -1, 0, table_count, cmp, key, &values};
  if (s.cmp == nullptr) s.cmp = KDB_field_comparator(gsv, h, field);
  if (kind == KDB_CON || kind == KDB_AUT || kind == KDB_WRM)
    s.table_count = std::max(1, table_count);
  // The security rule speaks of the records of its own table only.
  const int security = secure ? KDBN_id_quiet(gsv, h, kSecurityField) : -1;
  KdbField* sf = KdbFieldQuiet(h, security);
  if (sf != nullptr && security != field && sf->table == f->table) {
    s.security = security;
    s.security_count = KDBF_num_entries(gsv, h, security);
    if (s.security_count < 0) return -2;
  }
  int rc = sorted ? s.Binary(start, start + count, &pos) : s.Linear(start, start + count, &pos);
  if (rc < 0) return -2;
  if (position != nullptr) *position = pos;
  if (record != nullptr) *record = pos >= 0 ? s.last_record : -1;
  return rc;
}

int FindEz(Gsv* gsv, KdbHandle* h, int field, int32_t count, uintptr_t key, int32_t* position,
           int32_t* record, bool secure) {
  int ix = -1;
  if (KDB_index_id(gsv, h, field, &ix, nullptr, nullptr) < 0) {
    if (position != nullptr) *position = -1;
    if (record != nullptr) *record = -1;
    return -2;
  }
  if (ix >= 0)
    return Find(gsv, h, ix, field, 0, count, nullptr, key, true, position, record, secure);
  return Find(gsv, h, -1, field, 0, count, nullptr, key, false, position, record, secure);
}

}  // namespace

int KdbFindPlace(Gsv* gsv, KdbHandle* h, int field, int32_t count, uintptr_t key, int32_t* position,
                 int32_t* record) {
  return FindEz(gsv, h, field, count, key, position, record, false);
}

extern "C" {

ZYN_API int KDB_find(Gsv* gsv, KdbHandle* h, int index, int field, int32_t start, int32_t count,
                     KdbCompareFn cmp, uintptr_t key, int sorted, int32_t* position,
                     int32_t* record) {
  return Find(gsv, h, index, field, start, count, cmp, key, sorted != 0, position, record, true);
}

ZYN_API int KDB_find_ez(Gsv* gsv, KdbHandle* h, int field, uintptr_t key, int32_t* position,
                        int32_t* record) {
  return FindEz(gsv, h, field, -1, key, position, record, true);
}

ZYN_API int KDB_index_id(Gsv* gsv, KdbHandle* h, int field, int* index, int* minimum,
                         int* maximum) {
  if (index != nullptr) *index = -1;
  if (minimum != nullptr) *minimum = -1;
  if (maximum != nullptr) *maximum = -1;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  if (f->ix < 0 && f->mi < 0 && f->mx < 0) return 0;
  const int state = KdbStateGet(gsv, h, field);
  if (state < 0) return -2;
  if (state & kStateStale) return 0;
  if (index != nullptr) *index = f->ix;
  if (minimum != nullptr) *minimum = f->mi;
  if (maximum != nullptr) *maximum = f->mx;
  return 0;
}

ZYN_API int KDB_choices_id(Gsv* gsv, KdbHandle* h, int field, int* target) {
  if (target != nullptr) *target = -1;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  if (KdbKind(f) == KDB_IND && target != nullptr) *target = f->target;
  return 0;
}

ZYN_API int KdbExpandCluster(Gsv* gsv, KdbHandle* h, int field, int32_t position,
                             KdbClusterFn callback, uintptr_t argument) {
  KdbField* ix = KdbFieldOf(gsv, h, field);
  if (ix == nullptr || callback == nullptr || !KdbIsInteger(KdbValueType(ix))) return -2;
  const int32_t count = KDBF_num_entries(gsv, h, field);
  if (count < 0 || position < 0 || position >= count)
    return KdbFail(gsv, "%s: field %s: no cluster at position %d of %d", h->display, ix->name,
                   position, count);
  int32_t raw = 0;
  if (KDBF_read_integer(gsv, h, field, position, &raw) != 0) return -2;
  const bool mark = KdbIndexMark(ix, raw);
  // The given position and those before it, then those after it, while the mark stays.
  for (int32_t p = position; p >= 0; --p) {
    if (p != position) {
      if (KDBF_read_integer(gsv, h, field, p, &raw) != 0) return -2;
      if (KdbIndexMark(ix, raw) != mark) break;
    }
    if (callback(gsv, argument, p, KdbIndexEntry(ix, raw)) != 0) return -2;
  }
  for (int32_t p = position + 1; p < count; ++p) {
    if (KDBF_read_integer(gsv, h, field, p, &raw) != 0) return -2;
    if (KdbIndexMark(ix, raw) != mark) break;
    if (callback(gsv, argument, p, KdbIndexEntry(ix, raw)) != 0) return -2;
  }
  return 0;
}

// ---- Caller-kept index columns. ----

ZYN_API int KDB_mapindex(Gsv* gsv, KdbHandle* h, int index, int field, KdbCompareFn cmp, int mode,
                         uintptr_t value, int32_t* out) {
  int32_t position = -1, record = -1;
  if (out != nullptr) *out = -1;
  switch (mode) {
    case 0: {
      int rc = KDB_find(gsv, h, index, field, 0, -1, cmp, value, 1, &position, &record);
      if (out != nullptr) *out = position;
      return rc;
    }
    case 1: {
      KdbField* ix = KdbFieldOf(gsv, h, index);
      if (ix == nullptr) return -2;
      const int32_t used = KDBF_positive_entries(gsv, h, index);
      if (used < 0) return -2;
      for (int32_t p = 0; p < used; ++p) {
        int32_t raw = 0;
        if (KDBF_read_integer(gsv, h, index, p, &raw) != 0) return -2;
        if (KdbIndexEntry(ix, raw) == static_cast<int32_t>(value)) {
          if (out != nullptr) *out = p;
          return 0;
        }
      }
      return 1;
    }
    case 2: {
      int rc = KDB_find(gsv, h, index, field, 0, -1, cmp, value, 1, &position, &record);
      if (out != nullptr) *out = record;
      return rc;
    }
    case 3: {
      KdbField* ix = KdbFieldOf(gsv, h, index);
      if (ix == nullptr) return -2;
      int32_t raw = 0;
      if (KDBF_read_integer(gsv, h, index, static_cast<int32_t>(value), &raw) != 0) return -2;
      if (out != nullptr) *out = KdbIndexEntry(ix, raw);
      return 0;
    }
    default:
      return KdbFail(gsv, "KDB_mapindex: no mode %d", mode);
  }
}

ZYN_API int KDB_reindex(Gsv* gsv, KdbHandle* h, int index, int field, int32_t record,
                        KdbCompareFn cmp, uintptr_t key, int operation) {
  if (operation < 0 || operation > 2)
    return KdbFail(gsv, "KDB_reindex: no operation %d", operation);
  KdbField* ix = KdbFieldOf(gsv, h, index);
  if (ix == nullptr || KdbFieldOf(gsv, h, field) == nullptr) return -2;
  int32_t used = KDBF_positive_entries(gsv, h, index);
  if (used < 0) return -2;
  if (used == 0 && operation != 1)
    return KdbFail(gsv, "%s: field %s: the index column holds no entry", h->display, ix->name);
  if (operation == 2 && used < 2) return 0;
  if (operation == 0 || operation == 2) {
    int32_t at = -1;
    int rc = KDB_mapindex(gsv, h, index, field, cmp, 1, static_cast<uint32_t>(record), &at);
    if (rc < 0) return -2;
    if (rc == 1)
      return KdbFail(gsv, "%s: field %s: record %d is not in the index column", h->display,
                     ix->name, record);
    if (at + 1 < used && KDBF_move(gsv, h, index, at + 1, at, used - at - 1) != 0) return -2;
    if (KDBF_write_integer(gsv, h, index, used - 1, -1) != 0) return -2;
    --used;
    if (operation == 0) return 0;
  }
  int32_t at = 0;
  if (used > 0) {
    int32_t position = -1;
    if (KDB_find(gsv, h, index, field, 0, used, cmp, key, 1, &position, nullptr) < 0) return -2;
    at = position + 1;
    if (at < used && KDBF_move(gsv, h, index, at, at + 1, used - at) != 0) return -2;
  }
  return KDBF_write_integer(gsv, h, index, at, record) == 0 ? 0 : -2;
}

}  // extern "C"
