// Field access by number: structure and counts, entries through the storage kind's driver,
// integers by width, copies and moves. Failures of an operation are reported with the
// operation's own code, the display name, the field's name (or "(FID: n)"), the record and one
// more value; the entry-level operations return that code.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "storage/kdb/kdb_internal.h"

namespace {

// Public calls turn a field number into a KdbField, pick a driver by the kind in its type and call
// one of its slots; a null slot ends in a no-operation message, except for the size, which is then
// 0. Single-value writes share WriteValue, which pads, keeps index and bounds in step and fills
// the other fields of new rows. Integer, string, allocating and fill calls are built on the entry
// calls, while copies and moves use entries or whole columns. When a slot fails, the call adds its
// own message after the driver's.
constexpr uint32_t kAllocColour = 23;

// Indexed by the masked type. The kinds without a driver of their own, 0 and 10 to 15, share the
// default one, so a lookup gives no null pointer and only the slots need testing.
const KdbFieldDriver* const kDrivers[16] = {
    &kKdbDefaultDriver, &kKdbConDriver,     &kKdbFixDriver,     &kKdbVarDriver,
    &kKdbDspDriver,     &kKdbCmpDriver,     &kKdbIndDriver,     &kKdbExtDriver,
    &kKdbAutDriver,     &kKdbWrmDriver,     &kKdbDefaultDriver, &kKdbDefaultDriver,
    &kKdbDefaultDriver, &kKdbDefaultDriver, &kKdbDefaultDriver, &kKdbDefaultDriver,
};

int NoOperation(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, KDB_E_NO_OPERATION);
  return -2;
}

// Returns code so that a caller can report and return in one statement. KDBF_entry_size drops it
// and returns -2, as its caller could take the code for a size.
int Failed(Gsv* gsv, KdbHandle* h, int field, int code, int32_t record, int32_t value) {
  char label[24];
  MSG_message(gsv, MCLASS_ERROR, code, h != nullptr ? h->display : "",
              KdbFieldLabel(h, field, label), record, value);
  return code;
}

int32_t TableCount(const KdbHandle* h, const KdbField* f) {
  return h->tables != nullptr ? h->tables[f->table->number].count : 0;
}

bool HasIndexOrBounds(const KdbField* f) {
  return f->ix >= 0 || f->mi >= 0 || f->mx >= 0;
}

// Writes one value through slot (write_entry or write_huge), keeping the index and bounds
// of the field in step. 0 or -2 after the driver's or the index's message.
int WriteValue(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
               int32_t length, KdbWriteSlot slot) {
  if (slot == nullptr) return NoOperation(gsv);
  if (record < 0)
    return KdbFail(gsv, "%s: field %s: record %d is negative", h->display, f->name, record);
  unsigned char small[64];
  unsigned char* padded = nullptr;
  // A short value of a fixed field is zero-filled to its full width: 3 bytes into a width of 8
  // become those 3 and 5 zeros. Null data of length 0 gives an all-zero row, which
  // KDBF_null_to_record relies on. Widths above 64 take a heap block instead of the stack buffer.
  if (KdbKind(f) == KDB_FIX && length >= 0 && length < f->width) {
    padded = f->width <= static_cast<int>(sizeof small)
                 ? small
                 : static_cast<unsigned char*>(HEAP_alloc(gsv, nullptr, f->width, HEAP_NO_COLOR));
    if (padded == nullptr) return KdbNoMemory(gsv);
    memset(padded, 0, f->width);
    if (length > 0) memcpy(padded, data, length);
    data = padded;
    length = f->width;
  }
  int rc;
  // Taken before the write, since a larger count afterwards is the sign that rows were added.
  const int32_t before = TableCount(h, f);
  if (KdbIndexRoom(gsv, h, f, int64_t{record} + 1) < 0) {
    rc = -2;
  } else if (HasIndexOrBounds(f)) {
    if (h->flags & KDB_DEFER_INDEX) {
      // The field is marked stale before the value changes, so a failed write leaves an index
      // marked as stale rather than one wrongly taken as current.
      rc = KdbStateSet(gsv, h, f->number, kStateStale, true);
      if (rc == 0) rc = slot(gsv, h, f, record, data, length);
    } else {
      rc = KdbIndexedWrite(gsv, h, f, record, data, length, slot);
    }
  } else {
    rc = slot(gsv, h, f, record, data, length);
  }
  // A new row gives every other field of the table its implicit value there.
  if (rc == 0 && TableCount(h, f) > before)
    rc = KdbImplicitRecords(gsv, h, f, before, TableCount(h, f), false);
  if (padded != nullptr && padded != small) HEAP_free(gsv, nullptr, padded);
  return rc < 0 ? -2 : 0;
}

// end is exclusive. An empty run such as 5 to 5 passes, but 0 to 0 does not, because end must be
// at least 1.
bool ColumnRangeOk(Gsv* gsv, KdbHandle* h, int field, int32_t first, int32_t end) {
  if (first >= 0 && end >= 1 && end >= first) return true;
  Failed(gsv, h, field, KDB_E_COLUMN_RANGE, first, end);
  return false;
}

// The value in a new block of its exact size (an ordinary block read with read_entry, or a huge
// one read with read_huge); a size of 0 gives no block.
int ReadAlloc(Gsv* gsv, KdbHandle* h, int field, int32_t record, void** block, int32_t* size,
              bool huge) {
  if (block != nullptr) *block = nullptr;
  if (size != nullptr) *size = 0;
  int32_t n = KDBF_entry_size(gsv, h, field, record);
  if (n < 0) return -2;
  // An empty value is a success with a null block, so a caller has to test the block or the size
  // and not only the result.
  if (n == 0) return 0;
  if (!huge && static_cast<uint32_t>(n) > HEAP_MAX_BLOCK)
    return KdbFail(gsv, "%s: field %s: a value of %d bytes needs KDBF_read_alloch", h->display,
                   KDBF_name(gsv, h, field), n);
  const uint32_t bytes = static_cast<uint32_t>(n);
  void* b = huge ? HEAP_alloc_huge(gsv, nullptr, bytes, kAllocColour)
                 : HEAP_alloc(gsv, nullptr, bytes, kAllocColour);
  if (b == nullptr) return KdbNoMemory(gsv);
  int rc = huge ? KDBF_read_huge(gsv, h, field, record, b, n)
                : KDBF_read_entry(gsv, h, field, record, b, n);
  // Without block the caller gets only the size; the value is still read, so a read error shows,
  // and the memory is given back at once.
  if (rc != 0 || block == nullptr) {
    if (huge)
      HEAP_free_huge(gsv, nullptr, b);
    else
      HEAP_free(gsv, nullptr, b);
    if (rc != 0) return -2;
  } else {
    *block = b;
  }
  if (size != nullptr) *size = n;
  return 0;
}

}  // namespace

const KdbFieldDriver* KdbDriverOf(uint8_t type) {
  return kDrivers[type & KDB_KIND_MASK];
}

extern "C" {

// ---- Structure and counts. ----

ZYN_API const char* KDBF_name(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return nullptr;
  return f->display != nullptr ? f->display : f->name;
}

ZYN_API int KDBF_type(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  return f != nullptr ? f->type : 0;
}

ZYN_API int KDBF_physical_width(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  return KdbKind(f) == KDB_FIX ? f->width : 0;
}

ZYN_API int KDBF_table_width(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  return f != nullptr ? f->table->row_width : -2;
}

ZYN_API int32_t KDBF_num_entries(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  return f != nullptr ? TableCount(h, f) : -2;
}

ZYN_API int32_t KDBF_max_entries(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  // Once the handle has tables, their own limit counts; before that, the one in the field's table
  // definition.
  return h->tables != nullptr ? h->tables[f->table->number].max : f->table->max_records;
}

// Drops trailing negative values only: 5, -1, 7, -1, -1 gives 3, with the -1 in the middle still
// counted. The scan runs backwards and stops at the first value of 0 or more.
ZYN_API int32_t KDBF_positive_entries(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  int32_t n = TableCount(h, f);
  while (n > 0) {
    int32_t v = 0;
    if (KDBF_read_integer(gsv, h, field, n - 1, &v) != 0) return -2;
    if (v >= 0) break;
    --n;
  }
  return n;
}

ZYN_API int KDBF_is_nocache(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  return f != nullptr && (f->flags & KDB_FIELD_NOCACHE) ? 1 : 0;
}

ZYN_API int KDBF_entry_is_empty(Gsv* gsv, KdbHandle* h, int field, int32_t record) {
  // Absent companions have negative numbers, so one can be passed straight in and is answered
  // without a field lookup.
  if (field < 0) return 1;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr || record < 0 || record >= TableCount(h, f)) return 1;
  const int vt = KdbValueType(f);
  if (vt == KDB_FLOAT) return 0;
  KdbQuiet quiet(gsv);
  if (KdbIsInteger(vt)) {
    int32_t v = 0;
    return KDBF_read_integer(gsv, h, field, record, &v) != 0 || v == 0 ? 1 : 0;
  }
  // In a variable-width field, text of just its zero byte has size 1 and so is not empty.
  return KDBF_entry_size(gsv, h, field, record) < 1 ? 1 : 0;
}

ZYN_API int KDBF_dispatch_fids(Gsv* gsv, KdbHandle* h, int field, int* size_field,
                               int* offset_field, int* name_field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr || KdbKind(f) != KDB_DSP) return -2;
  if (size_field != nullptr) *size_field = f->sz;
  if (offset_field != nullptr) *offset_field = f->of;
  if (name_field != nullptr) *name_field = f->fn;
  return 0;
}

ZYN_API int KDBF_varwidth_fids(Gsv* gsv, KdbHandle* h, int field, int* size_field,
                               int* offset_field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr || KdbKind(f) != KDB_VAR) return -2;
  // A negative number here means the field has no _SZ and its sizes are implied.
  if (size_field != nullptr) *size_field = f->sz;
  if (offset_field != nullptr) *offset_field = f->of;
  return 0;
}

// ---- Entries. ----

ZYN_API int32_t KDBF_entry_size(Gsv* gsv, KdbHandle* h, int field, int32_t record) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  int32_t size = 0;
  if (f != nullptr) {
    const KdbFieldDriver* d = KdbDriverOf(f->type);
    // A driver without the slot gives size 0 and succeeds.
    if (d->entry_size == nullptr || d->entry_size(gsv, h, f, record, &size) == 0) return size;
  }
  Failed(gsv, h, field, KDB_E_ENTRY_SIZE, record, 0);
  return -2;
}

ZYN_API int KDBF_read_entry(Gsv* gsv, KdbHandle* h, int field, int32_t record, void* buffer,
                            int32_t size) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr) {
    const KdbFieldDriver* d = KdbDriverOf(f->type);
    int rc = d->read_entry != nullptr ? d->read_entry(gsv, h, f, record, buffer, size)
                                      : NoOperation(gsv);
    if (rc == 0) return 0;
  }
  return Failed(gsv, h, field, KDB_E_READ, record, size);
}

ZYN_API int KDBF_write_entry(Gsv* gsv, KdbHandle* h, int field, int32_t record, const void* data,
                             int32_t length) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr &&
      WriteValue(gsv, h, f, record, data, length, KdbDriverOf(f->type)->write_entry) == 0)
    return 0;
  return Failed(gsv, h, field, KDB_E_WRITE, record, length);
}

ZYN_API int KDBF_read_huge(Gsv* gsv, KdbHandle* h, int field, int32_t record, void* buffer,
                           int32_t size) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr) {
    const KdbFieldDriver* d = KdbDriverOf(f->type);
    int rc =
        d->read_huge != nullptr ? d->read_huge(gsv, h, f, record, buffer, size) : NoOperation(gsv);
    if (rc == 0) return 0;
  }
  return Failed(gsv, h, field, KDB_E_READ_HUGE, record, size);
}

ZYN_API int KDBF_write_huge(Gsv* gsv, KdbHandle* h, int field, int32_t record, const void* data,
                            int32_t length) {
  // Shorter values take the ordinary slot, so a kind without write_huge still accepts them if it
  // has write_entry; KDBF_read_huge has no such fallback.
  if (length < 32768) return KDBF_write_entry(gsv, h, field, record, data, length);
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr &&
      WriteValue(gsv, h, f, record, data, length, KdbDriverOf(f->type)->write_huge) == 0)
    return 0;
  return Failed(gsv, h, field, KDB_E_WRITE_HUGE, record, length);
}

ZYN_API int KDBF_read_column(Gsv* gsv, KdbHandle* h, int field, int32_t first, int32_t end,
                             void* buffer, int32_t size) {
  // The range is checked before the field, so a bad range gives its own code even for an unknown
  // field.
  if (!ColumnRangeOk(gsv, h, field, first, end)) return KDB_E_COLUMN_RANGE;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr) {
    const KdbFieldDriver* d = KdbDriverOf(f->type);
    int rc = d->read_column != nullptr ? d->read_column(gsv, h, f, first, end, buffer, size)
                                       : NoOperation(gsv);
    if (rc == 0) return 0;
  }
  return Failed(gsv, h, field, KDB_E_READ_COLUMN, first, end);
}

ZYN_API int KDBF_write_column(Gsv* gsv, KdbHandle* h, int field, int32_t first, int32_t end,
                              const void* data, int32_t size) {
  if (!ColumnRangeOk(gsv, h, field, first, end)) return KDB_E_COLUMN_RANGE;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr) {
    const KdbFieldDriver* d = KdbDriverOf(f->type);
    int rc;
    if (d->write_column == nullptr) {
      rc = NoOperation(gsv);
    } else if (KdbIndexRoom(gsv, h, f, end) < 0) {
      rc = -2;
    } else {
      // A run written whole is not kept in the index: the index is rebuilt afterwards.
      rc = HasIndexOrBounds(f) ? KdbStateSet(gsv, h, f->number, kStateStale, true) : 0;
      const int32_t before = TableCount(h, f);
      if (rc == 0) rc = d->write_column(gsv, h, f, first, end, data, size);
      if (rc == 0 && TableCount(h, f) > before)
        rc = KdbImplicitRecords(gsv, h, f, before, TableCount(h, f), true);
    }
    if (rc == 0) return 0;
  }
  return Failed(gsv, h, field, KDB_E_WRITE_COLUMN, first, end);
}

ZYN_API int KDBF_write_string(Gsv* gsv, KdbHandle* h, int field, int32_t record, const char* text) {
  if (text == nullptr) text = "";
  // The zero byte is part of the stored value, so "abc" is written as 4 bytes and null text as 1.
  size_t n = strlen(text) + 1;
  // The true length does not fit an int32_t, so -1 is reported.
  if (n > static_cast<size_t>(INT32_MAX)) return Failed(gsv, h, field, KDB_E_WRITE, record, -1);
  return KDBF_write_entry(gsv, h, field, record, text, static_cast<int32_t>(n));
}

ZYN_API int KDBF_read_integer(Gsv* gsv, KdbHandle* h, int field, int32_t record, int32_t* value) {
  if (value != nullptr) *value = 0;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr || !KdbIsInteger(KdbValueType(f)))
    return Failed(gsv, h, field, KDB_E_INT_TYPE, record, 0);
  unsigned char b[8] = {};
  // Four bytes are asked for whatever the width, and b starts zeroed; the decode then uses the
  // field's width, at most 4.
  int rc = KDBF_read_entry(gsv, h, field, record, b, 4);
  if (rc != 0) return rc;
  if (value != nullptr)
    *value = KdbDecode(b, std::min<int>(f->width, 4), KdbValueType(f) == KDB_SIGNED);
  return 0;
}

ZYN_API int KDBF_write_integer(Gsv* gsv, KdbHandle* h, int field, int32_t record, int32_t value) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr || !KdbIsInteger(KdbValueType(f)))
    return Failed(gsv, h, field, KDB_E_INT_TYPE, record, value);
  unsigned char b[4];
  // A value that cannot be encoded in the field's width and sign is refused with KDB_E_INT_RANGE,
  // and nothing is stored.
  if (!KdbEncode(b, f->width, KdbValueType(f) == KDB_SIGNED, value))
    return Failed(gsv, h, field, KDB_E_INT_RANGE, record, value);
  return KDBF_write_entry(gsv, h, field, record, b, f->width);
}

// The block becomes the caller's and goes back through KDBF_read_free; one from KDBF_read_alloch
// is a huge block and needs KDBF_read_freeh.
ZYN_API int KDBF_read_alloc(Gsv* gsv, KdbHandle* h, int field, int32_t record, void** block,
                            int32_t* size) {
  return ReadAlloc(gsv, h, field, record, block, size, false);
}

ZYN_API int KDBF_read_free(Gsv* gsv, void* block) {
  return HEAP_free(gsv, nullptr, block);
}

ZYN_API int KDBF_read_alloch(Gsv* gsv, KdbHandle* h, int field, int32_t record, void** block,
                             int32_t* size) {
  return ReadAlloc(gsv, h, field, record, block, size, true);
}

ZYN_API int KDBF_read_freeh(Gsv* gsv, void* block) {
  return HEAP_free_huge(gsv, nullptr, block);
}

ZYN_API int KDBF_null_to_record(Gsv* gsv, KdbHandle* h, int field, int32_t count) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  // count is the row count to reach: with 3 rows and a count of 5, rows 3 and 4 are written, and
  // rows already there are left alone. A failure keeps the rows written so far.
  for (int32_t r = TableCount(h, f); r < count; ++r)
    if (KDBF_write_entry(gsv, h, field, r, nullptr, 0) != 0) return -2;
  return 0;
}

ZYN_API int KDBF_blank_to_record(Gsv* gsv, KdbHandle* h, int field, int32_t count) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  // Variable-width text gets a real one-byte value here, so its run can stay contiguous; a write
  // of length 0 would mark a tracked field scattered for var_read_column.
  const bool text = KdbKind(f) == KDB_VAR && KdbValueType(f) == KDB_TEXT;
  static const char kZero[1] = {0};
  for (int32_t r = TableCount(h, f); r < count; ++r)
    if (KDBF_write_entry(gsv, h, field, r, text ? kZero : nullptr, text ? 1 : 0) != 0) return -2;
  return 0;
}

// ---- Copies and moves. ----

ZYN_API int KDBF_copy(Gsv* gsv, KdbHandle* dst, int dfield, int32_t dfirst, KdbHandle* src,
                      int sfield, int32_t sfirst, int32_t send, const uint8_t* skip) {
  KdbField* df = KdbFieldOf(gsv, dst, dfield);
  KdbField* sf = KdbFieldOf(gsv, src, sfield);
  if (df == nullptr || sf == nullptr) return -2;
  // A negative send means up to the source's current end.
  if (send < 0) send = TableCount(src, sf);
  if (sfirst < 0 || dfirst < 0) return KdbFail(gsv, "KDBF_copy: a negative first record");
  if (send <= sfirst) return 0;
  // Whole columns are copied only when both widths match, no skip map is given and the destination
  // has no index or bounds, which a column write would leave stale.
  if (KdbKind(df) == KDB_FIX && !HasIndexOrBounds(df) && skip == nullptr &&
      KdbKind(sf) == KDB_FIX && sf->width == df->width) {
    // About 64 KB at a time and at least one record: a width of 8 gives 8192 records, a width of
    // 100000 gives 1.
    const int32_t chunk = std::max<int32_t>(1, 65536 / df->width);
    const int32_t bytes = chunk * df->width;
    void* b = HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR);
    if (b == nullptr) return KdbNoMemory(gsv);
    int rc = 0;
    for (int32_t r = sfirst; r < send && rc == 0; r += chunk) {
      const int32_t n = std::min(chunk, send - r);
      // Computed in 64 bits, so the check below sees a destination past the limit instead of a
      // wrapped one.
      const int64_t to = int64_t{dfirst} + (r - sfirst);
      if (to + n > kKdbMaxPos) {
        rc = KdbFail(gsv, "KDBF_copy: destination record %ld passes 2^31 - 1",
                     static_cast<long>(to + n));
        break;
      }
      rc = KDBF_read_column(gsv, src, sfield, r, r + n, b, n * df->width);
      if (rc == 0)
        rc = KDBF_write_column(gsv, dst, dfield, static_cast<int32_t>(to),
                               static_cast<int32_t>(to + n), b, n * df->width);
    }
    HEAP_free_huge(gsv, nullptr, b);
    return rc;
  }
  void* b = nullptr;
  int32_t capacity = 0;
  int rc = 0;
  int32_t to = dfirst;
  for (int32_t r = sfirst; r < send && rc == 0; ++r) {
    const int32_t k = r - sfirst;
    // Bit k of skip belongs to the record at sfirst + k: k = 10 is bit 2 of byte 1. A skipped
    // record does not advance the destination, so the copied ones land without gaps.
    if (skip != nullptr && (skip[k >> 3] & (1u << (k & 7)))) continue;
    int32_t n = KDBF_entry_size(gsv, src, sfield, r);
    if (n < 0) {
      rc = -2;
      break;
    }
    // One block serves the whole copy and grows when needed; at least 1 byte is allocated, so
    // empty values also have a buffer.
    if (n > capacity || b == nullptr) {
      void* grown =
          HEAP_realloc_huge(gsv, nullptr, b, static_cast<uint32_t>(std::max(n, 1)), HEAP_NO_COLOR);
      // b is still held when growing fails, and is freed after the loop.
      if (grown == nullptr) {
        rc = KdbNoMemory(gsv);
        break;
      }
      b = grown;
      capacity = std::max(n, 1);
    }
    rc = KDBF_read_entry(gsv, src, sfield, r, b, n);
    if (rc == 0) rc = KDBF_write_entry(gsv, dst, dfield, to, b, n);
    if (rc == 0 && to == INT32_MAX && r + 1 < send)
      rc = KdbFail(gsv, "KDBF_copy: destination record passes 2^31 - 1");
    ++to;
  }
  if (b != nullptr) HEAP_free_huge(gsv, nullptr, b);
  return rc;
}

ZYN_API int KDBF_move(Gsv* gsv, KdbHandle* h, int field, int32_t from, int32_t to, int32_t count) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_MOVE_FIELD, h != nullptr ? h->display : "", field);
    return -2;
  }
  if (KdbKind(f) != KDB_FIX) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_MOVE_KIND, h->display, f->name);
    return -2;
  }
  if (from == to || count < 1) return 0;
  if (from < 0 || to < 0 || int64_t{from} + count > kKdbMaxPos || int64_t{to} + count > kKdbMaxPos)
    return KdbFail(gsv, "%s: field %s: a move of %d entries from %d to %d is out of range",
                   h->display, f->name, count, from, to);
  // A width of 4 gives 768 records a chunk; a width above 3072 gives 1.
  const int32_t chunk = std::max(1, 3072 / static_cast<int>(f->width));
  void* b = HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(chunk * f->width), HEAP_NO_COLOR);
  if (b == nullptr) return KdbNoMemory(gsv);
  int rc = 0;
  // Upwards the chunks go from the end of the range backwards, so overlapping ranges move
  // correctly.
  for (int32_t done = 0; done < count && rc == 0;) {
    const int32_t n = std::min(chunk, count - done);
    // With 10 records in chunks of 4, an upward move takes offsets 6, 2 and 0 (the last with 2
    // records), a downward one 0, 4 and 8. Each chunk is read whole into b before its write, so
    // source and destination may overlap within it as well.
    const int32_t at = to > from ? count - done - n : done;
    rc = KDBF_read_column(gsv, h, field, from + at, from + at + n, b, n * f->width);
    if (rc == 0) rc = KDBF_write_column(gsv, h, field, to + at, to + at + n, b, n * f->width);
    done += n;
  }
  HEAP_free(gsv, nullptr, b);
  return rc == 0 ? 0 : -2;
}

}  // extern "C"
