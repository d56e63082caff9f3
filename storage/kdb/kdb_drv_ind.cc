// Indirect fields: per record, the _RN companion (unsigned, 3 bytes) holds the record number of
// the value in the target field's table, a table of distinct values. _RN 0 means no value, so
// record 0 of the target is a blank and never a real value.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include "runtime/locale/loc_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

// Reads follow a record's _RN to one record of the target field and let the target's own driver
// supply the size or the bytes. Writes go the other way: the value is searched for in the target,
// appended there when absent, and its record number then stored in _RN. Equal values therefore
// share one target record, and overwriting a record here changes its _RN but leaves the old target
// value in place. The target value has to be written before _RN, so that _RN does not name a
// record that is not there yet.
int TargetRecord(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, int32_t* out) {
  *out = 0;
  if (KDBF_read_integer(gsv, h, f->rn, record, out) != 0) return -2;
  if (*out < 0)
    return KdbFail(gsv, "%s: field %s, record %d: a negative record number", h->display, f->name,
                   record);
  return 0;
}

int ind_size(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, int32_t* size) {
  int32_t r = 0;
  if (TargetRecord(gsv, h, f, record, &r) < 0) return -2;
  *size = 0;
  // No value is a success of size 0; the target is not consulted.
  if (r == 0) return 0;
  int32_t n = KDBF_entry_size(gsv, h, f->target, r);
  if (n < 0) return -2;
  *size = n;
  return 0;
}

int ind_read(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer, int32_t size) {
  int32_t r = 0;
  if (TargetRecord(gsv, h, f, record, &r) < 0) return -2;
  // The whole buffer is zeroed, so text reads as empty and an integer as 0.
  if (r == 0) {
    if (size > 0) memset(buffer, 0, size);
    return 0;
  }
  return KDBF_read_entry(gsv, h, f->target, r, buffer, size) == 0 ? 0 : -2;
}

// The target record that holds the value, or 0 when none does. A scan of the target's records
// in the field's comparison (case-insensitive text unless the target is case-sensitive).
int Lookup(Gsv* gsv, KdbHandle* h, KdbField* target, const unsigned char* key, int32_t length,
           bool integer, int32_t key_value, int32_t* found) {
  *found = 0;
  // The count includes the blank record 0, so a count of 0 or 1 leaves nothing to search.
  const int32_t count = KDBF_num_entries(gsv, h, target->number);
  if (count < 0) return -2;
  if (integer) {
    for (int32_t r = 1; r < count; ++r) {
      int32_t v = 0;
      if (KDBF_read_integer(gsv, h, target->number, r, &v) != 0) return -2;
      if (v == key_value) {
        *found = r;
        return 0;
      }
    }
    return 0;
  }
  const bool text = KdbValueType(target) == KDB_TEXT;
  const bool case_sensitive = (target->flags & KDB_FIELD_CASE) != 0;
  KdbBlock entry(gsv);
  for (int32_t r = 1; r < count; ++r) {
    int32_t n = KDBF_entry_size(gsv, h, target->number, r);
    // One byte beyond the value is reserved and later zeroed, because strcmp needs an end even
    // where the stored text has none; a 3-byte entry is read into 4 bytes.
    if (n < 0 || !entry.Reserve(int64_t{n} + 1)) return -2;
    if (KDBF_read_entry(gsv, h, target->number, r, entry.data(), n + 1) != 0) return -2;
    entry.data()[n] = 0;
    bool equal;
    if (text) {
      const char* a = reinterpret_cast<const char*>(entry.data());
      const char* b = reinterpret_cast<const char*>(key);
      equal = case_sensitive ? strcmp(a, b) == 0 : locStricmp(LocSessionLocale(gsv), a, b) == 0;
    } else {
      equal = n == length && memcmp(entry.data(), key, static_cast<size_t>(n)) == 0;
    }
    if (equal) {
      *found = r;
      return 0;
    }
  }
  return 0;
}

int ind_write(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
              int32_t length) {
  KdbField* target = KdbFieldOf(gsv, h, f->target);
  if (target == nullptr) return -2;
  const int vt = KdbValueType(f);
  const bool integer = KdbIsInteger(vt);
  static const unsigned char kEmpty[1] = {0};
  const unsigned char* key = data != nullptr ? static_cast<const unsigned char*>(data) : kEmpty;
  // Null data becomes a single zero byte, which is searched for and stored like other values:
  // empty text, or the integer 0.
  if (data == nullptr) length = 1;
  // A text value without its zero byte is compared as the text it holds.
  KdbBlock text(gsv);
  if (!integer && vt == KDB_TEXT && (length == 0 || key[length - 1] != 0)) {
    if (!text.Reserve(int64_t{length} + 1)) return -2;
    if (length > 0) memcpy(text.data(), key, static_cast<size_t>(length));
    text.data()[length] = 0;
    key = text.data();
    length += 1;
  }
  int32_t value = 0;
  if (integer) {
    unsigned char b[4] = {};
    memcpy(b, key, static_cast<size_t>(std::clamp(length, 0, 4)));
    value = KdbDecode(b, std::clamp<int>(target->width, 1, 4), vt == KDB_SIGNED);
  }
  int32_t r = 0;
  if (Lookup(gsv, h, target, key, length, integer, value, &r) < 0) return -2;
  if (r == 0) {
    int32_t count = KDBF_num_entries(gsv, h, target->number);
    if (count < 0) return -2;
    // An empty target first gets its blank at record 0, so the new value lands at record 1 and its
    // number cannot be mistaken for no value.
    if (count == 0) {
      KdbBlock blank(gsv);
      const int32_t n = KdbKind(target) == KDB_FIX ? target->width : 1;
      if (!blank.Reserve(n)) return -2;
      memset(blank.data(), 0, static_cast<size_t>(n));
      if (KDBF_write_entry(gsv, h, target->number, 0, blank.data(), n) != 0) return -2;
      count = 1;
    }
    // Appending at count leaves no gap in the target; the integer path also refuses a value that
    // cannot be encoded in the target field.
    int rc = integer ? KDBF_write_integer(gsv, h, target->number, count, value)
                     : KDBF_write_entry(gsv, h, target->number, count, key, length);
    if (rc != 0) return -2;
    r = count;
  }
  return KDBF_write_integer(gsv, h, f->rn, record, r) == 0 ? 0 : -2;
}

}  // namespace

// KDBF_read_column and KDBF_write_column find null slots here and fail with KDB_E_NO_OPERATION.
const KdbFieldDriver kKdbIndDriver = {
    .entry_size = ind_size,
    .read_entry = ind_read,
    .write_entry = ind_write,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = nullptr,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = KdbFilterInd,
};
