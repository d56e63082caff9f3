// Field state, and the hook through which writes keep indexes and bounds in step.
//
// The state of field n is record n of "_DDFLAG" (field 0, one unsigned byte) of the "$$f" table:
// 0x01 index and bounds are stale, 0x02 the index carries cluster marks, 0x04 the values of a
// variable-width field are not stored contiguously. A database without "$$f" reads every state
// as 0x05 (stale and scattered), so nothing ever trusts an index or a contiguous run there.
//
// A write of a field with a usable index or bounds keeps them in step: the bounds widen to take
// the value, and the record's entry moves from its old place in the index to the place of its
// new key. A field whose index or bounds cannot be kept is marked stale (never used again until
// a rebuild) before the failure is reported, so an index never describes values it does not hold.
#include <algorithm>
#include <cstring>

#include <zyn/msg.h>
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int kDdFlag = 0;  // "_DDFLAG"
constexpr int kNoDdfState = kStateStale | kStateScattered;

bool HasDdf(const KdbHandle* h) {
  return (h->descriptor->flags & KDB_DESC_DDF) && h->tables != nullptr;
}

}  // namespace

int KdbStateGet(Gsv* gsv, KdbHandle* h, int field) {
  if (!HasDdf(h)) return kNoDdfState;
  unsigned char b[1] = {0};
  if (KDBF_read_entry(gsv, h, kDdFlag, field, b, 1) != 0) return -2;
  return b[0];
}

int KdbStateSet(Gsv* gsv, KdbHandle* h, int field, uint8_t bits, bool on) {
  if (!HasDdf(h)) return 0;
  int state = KdbStateGet(gsv, h, field);
  if (state < 0) return -2;
  const unsigned char now = static_cast<unsigned char>(on ? (state | bits) : (state & ~bits));
  if (now == state) return 0;
  return KDBF_write_entry(gsv, h, kDdFlag, field, &now, 1) == 0 ? 0 : -2;
}

bool KdbKeyOf(const KdbField* f, const void* data, int32_t length, KdbBlock* key_text,
              uintptr_t* key) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  if (length < 0) length = 0;
  const int vt = KdbValueType(f);
  if (KdbIsInteger(vt)) {
    unsigned char word[4] = {};
    memcpy(word, b, static_cast<size_t>(std::min<int32_t>(length, 4)));
    const int w = std::clamp<int>(f->width, 1, 4);
    *key = static_cast<uintptr_t>(static_cast<uint32_t>(KdbDecode(word, w, vt == KDB_SIGNED)));
    return true;
  }
  // Floats and texts are keyed by a pointer to their bytes: a float padded to its 8 bytes, a text
  // ending in a zero byte.
  const int32_t room = vt == KDB_FLOAT ? std::max<int32_t>(length, 8) : length + 1;
  if (!key_text->Reserve(room)) return false;
  memset(key_text->data(), 0, static_cast<size_t>(room));
  if (length > 0) memcpy(key_text->data(), b, static_cast<size_t>(length));
  *key = reinterpret_cast<uintptr_t>(key_text->data());
  return true;
}

namespace {

constexpr int32_t kScanChunk = 4096;  // index entries read at once when looking for a record

void Report(Gsv* gsv, KdbHandle* h, KdbField* f, int code) {
  MSG_message(gsv, MCLASS_ERROR, code, f->name, h->path);
}

// Marks the field stale and reports code; -2.
int Abandon(Gsv* gsv, KdbHandle* h, KdbField* f, int code) {
  KdbStateSet(gsv, h, f->number, kStateStale, true);
  Report(gsv, h, f, code);
  return -2;
}

// Widens the bounds to take the value (they never shrink on writes).
int Widen(Gsv* gsv, KdbHandle* h, KdbField* f, int mi, int mx, uintptr_t key, const void* data,
          int32_t length) {
  KdbCompareFn cmp = KDB_field_comparator(gsv, h, f->number);
  unsigned char lo[257], hi[257];
  int32_t nlo = 0, nhi = 0;
  if (cmp == nullptr || (mi >= 0 && KdbReadBound(gsv, h, f, mi, lo, &nlo) < 0) ||
      (mx >= 0 && KdbReadBound(gsv, h, f, mx, hi, &nhi) < 0))
    return -2;
  // A text is stored as a string, whatever the written bytes ended with.
  if (KdbKind(f) != KDB_FIX && KdbValueType(f) == KDB_TEXT) {
    data = reinterpret_cast<const void*>(key);
    length = static_cast<int32_t>(strlen(reinterpret_cast<const char*>(key)) + 1);
  }
  if (mx >= 0 && (nhi == 0 || cmp(gsv, key, hi, nhi) > 0) &&
      KDBF_write_entry(gsv, h, mx, 0, data, length) != 0)
    return -2;
  if (mi >= 0 && (nlo == 0 || cmp(gsv, key, lo, nlo) < 0) &&
      KDBF_write_entry(gsv, h, mi, 0, data, length) != 0)
    return -2;
  return 0;
}

// The position of the index entry that holds record (found 0), scanning the column in chunks.
int EntryOf(Gsv* gsv, KdbHandle* h, KdbField* ix, int32_t count, int32_t record,
            int32_t* position) {
  const int w = ix->width;
  KdbBlock chunk(gsv);
  if (!chunk.Reserve(int64_t{kScanChunk} * w)) return -2;
  for (int32_t at = 0; at < count; at += kScanChunk) {
    const int32_t n = std::min(kScanChunk, count - at);
    if (KDBF_read_column(gsv, h, ix->number, at, at + n, chunk.data(), n * w) != 0) return -2;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t raw = KdbDecode(chunk.data() + int64_t{i} * w, w, false);
      if (KdbIndexEntry(ix, raw) == record) {
        *position = at + i;
        return 0;
      }
    }
  }
  return 1;
}

// Keeps f's index and bounds in step with the value of record: written by slot, or (slot null)
// there already as the implicit value of a new record. count: the records the index lists.
int Maintain(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data, int32_t length,
             KdbWriteSlot slot, int32_t count) {
  int ix = -1, mi = -1, mx = -1;
  if (KDB_index_id(gsv, h, f->number, &ix, &mi, &mx) < 0) return -2;
  // A stale index and its bounds are left alone: a rebuild recomputes both.
  auto write = [&] { return slot != nullptr ? slot(gsv, h, f, record, data, length) : 0; };
  if (ix < 0 && mi < 0 && mx < 0) return write();
  KdbBlock text(gsv);
  uintptr_t key = 0;
  if (!KdbKeyOf(f, data, length, &text, &key)) return -2;
  if ((mi >= 0 || mx >= 0) && Widen(gsv, h, f, mi, mx, key, data, length) < 0)
    return Abandon(gsv, h, f, KDB_E_BOUNDS_WIDEN);
  if (ix < 0) return write();

  KdbField* index = KdbFieldOf(gsv, h, ix);
  if (index == nullptr) return -2;
  int32_t place = -1;
  int rc = count > 0 ? KdbFindPlace(gsv, h, f->number, count, key, &place, nullptr) : 1;
  if (rc < 0) return Abandon(gsv, h, f, KDB_E_INDEX_PLACE);
  const int32_t to = rc == 0 ? place : place + 1;
  int32_t from = count;
  if (record < count) {
    rc = EntryOf(gsv, h, index, count, record, &from);
    if (rc != 0) return Abandon(gsv, h, f, KDB_E_INDEX_PLACE);
  }
  if (write() < 0) return -2;
  // The entries between the old and the new place shift by one towards the old place.
  bool ok;
  if (to > from) {
    ok = KDBF_move(gsv, h, ix, from + 1, from, to - 1 - from) == 0 &&
         KDBF_write_integer(gsv, h, ix, to - 1, record) == 0;
  } else {
    ok = KDBF_move(gsv, h, ix, to, to + 1, from - to) == 0 &&
         KDBF_write_integer(gsv, h, ix, to, record) == 0;
  }
  if (!ok) return Abandon(gsv, h, f, KDB_E_INDEX_MOVE);
  // The new entry carries no cluster mark, so the index as a whole no longer has clusters.
  const int state = KdbStateGet(gsv, h, f->number);
  if (state < 0) return -2;
  if ((state & kStateClusters) && KdbStateSet(gsv, h, f->number, kStateClusters, false) < 0)
    return -2;
  return 0;
}

bool Kept(const KdbField* f) {
  return f->ix >= 0 || f->mi >= 0 || f->mx >= 0;
}

// A companion's write is part of its owner's: the owner's own maintenance takes care of it.
bool CompanionOf(const KdbField* owner, const KdbField* c) {
  const int n = c->number;
  return owner->ix == n || owner->mi == n || owner->mx == n || owner->of == n || owner->sz == n ||
         owner->fn == n || owner->rn == n;
}

}  // namespace

int KdbIndexRoom(Gsv* gsv, KdbHandle* h, const KdbField* f, int64_t end) {
  const KdbField* ix = KdbFieldQuiet(h, f->ix);
  if (ix == nullptr || ix->width < 1 || ix->width > 4) return 0;
  const int64_t capacity = int64_t{1} << (8 * ix->width - 1);
  if (end <= capacity) return 0;
  return KdbFail(gsv, "%s: field %s: record %ld is beyond the %ld records its index can number",
                 h->display, f->name, static_cast<long>(end - 1), static_cast<long>(capacity));
}

int KdbIndexedWrite(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
                    int32_t length, KdbWriteSlot slot) {
  const int32_t count = KDBF_num_entries(gsv, h, f->number);
  if (count < 0) return -2;
  return Maintain(gsv, h, f, record, data, length, slot, count);
}

int KdbImplicitRecords(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t before, int32_t after,
                       bool bulk) {
  if (after <= before) return 0;
  for (KdbField* g = f->table->fields; g != nullptr; g = g->next) {
    if (g == f || !Kept(g) || CompanionOf(g, f)) continue;
    if (bulk || (h->flags & KDB_DEFER_INDEX)) {
      if (KdbStateSet(gsv, h, g->number, kStateStale, true) < 0) return -2;
      continue;
    }
    // The implicit value: zero bytes of a fixed width, else no value (an empty text).
    unsigned char zeros[8] = {};
    KdbBlock wide(gsv);
    const unsigned char* value = zeros;
    int32_t length = 0;
    if (KdbKind(g) == KDB_FIX) {
      length = g->width;
      if (length > static_cast<int32_t>(sizeof zeros)) {
        if (!wide.Reserve(length)) return -2;
        memset(wide.data(), 0, static_cast<size_t>(length));
        value = wide.data();
      }
    }
    for (int32_t r = before; r < after; ++r)
      if (Maintain(gsv, h, g, r, value, length, nullptr, r) < 0) return -2;
  }
  return 0;
}
