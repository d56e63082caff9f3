// Field filters: a filter operator and a value tested against the records of a range, each
// passing record setting its bit (bit (r - first) & 7 of byte (r - first) >> 3). The value is
// converted once by the field's value type; constant, automatic and write-once fields test their
// one value; the others are scanned by their driver in chunks of at most 2048 records, letting
// the scheduler run after each. A scan the scheduler stops is reported as cancelled and fails.
#include <algorithm>
#include <cstring>

#include <zyn/atol.h>
#include <zyn/bitvec.h>
#include <zyn/callback.h>
#include <zyn/filterop.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/task.h>
#include <zyn/tpop.h>
#include "runtime/locale/loc_lib.h"
#include "storage/kdb/kdb_ext.h"

namespace {

// Must stay a multiple of 8: KDBF_filter hands each chunk a pointer to the byte (r - first) / 8,
// so a chunk that began inside a byte would have its bits shifted. The third chunk starts at
// record 4096 of the range, exactly byte 512.
constexpr int32_t kChunk = 2048;
constexpr int kMergeInto = BIT_B;  // merge mode 5: the caller's bits are the result itself

// Rounds up to whole bytes, so 9 records take 2. The 64-bit parameter keeps the + 7 from
// overflowing for counts near the 32-bit limit.
int32_t Bytes(int64_t records) {
  return static_cast<int32_t>((records + 7) / 8);
}

// Touches only the first count bits. For 11 records byte 0 is written whole and the mask (1 << 3)
// - 1 = 7 limits the change in byte 1 to bits 0 to 2; its upper five bits keep what they held.
void SetAll(uint8_t* bits, int32_t count, bool on) {
  if (count <= 0) return;
  memset(bits, on ? 0xFF : 0, static_cast<size_t>(count / 8));
  if (count % 8) {
    uint8_t last = static_cast<uint8_t>((1u << (count % 8)) - 1);
    if (on)
      bits[count / 8] |= last;
    else
      bits[count / 8] &= static_cast<uint8_t>(~last);
  }
}

// k counts from the start of the range, not from record 0 of the field: k = 10 sets mask 4 in byte
// 1. Bits are only ever switched on here, so the buffer has to be zeroed before a scan.
void SetBit(uint8_t* bits, int32_t k) {
  bits[k >> 3] |= static_cast<uint8_t>(1u << (k & 7));
}

// The length of a fixed-width text entry: up to its first zero byte, at most the width.
int TextLength(const unsigned char* entry, int width) {
  // An entry that fills its whole width has no zero byte, so the search is bounded by the width;
  // strlen would run on into the next row.
  const void* zero = memchr(entry, 0, static_cast<size_t>(width));
  return zero != nullptr ? static_cast<int>(static_cast<const unsigned char*>(zero) - entry)
                         : width;
}

// Reports the failure and returns the code, so callers can return its result directly. Both h and
// f may be null: KDBu_filter_pre hands out the field only when it succeeds, so after its failure
// the message carries an empty field name.
int FilterFailed(Gsv* gsv, KdbHandle* h, KdbField* f, int op, const char* text) {
  // The argument of the Shift-Or operator is a compiled pattern, not a text: it is not printed.
  const bool printable = text != nullptr && (op & TPOP_OP_MASK) != TPOP_TYPOEQUAL;
  MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER, h != nullptr ? h->display : "",
              f != nullptr ? f->name : "", TpOp_name_withoparg(gsv, op, 0), printable ? text : "");
  return KDB_E_FILTER;
}

}  // namespace

// ---- The drivers' filter slots. ----

int KdbFilterOnce(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                  uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int) {
  unsigned char* entry = static_cast<unsigned char*>(work);
  const int kind = KdbKind(f);
  int32_t width = f->width;
  // A constant's value is held by the field itself, so nothing is read and the work buffer is not
  // used.
  if (kind == KDB_CON) {
    entry = f->value;
  } else {
    int32_t size = KDBF_entry_size(gsv, h, f->number, first);
    if (size < 0) return -2;
    // One byte more than the entry is needed for the terminating zero below: with a 256-byte
    // buffer an entry of 255 bytes still fits, one of 256 does not.
    if (size + 1 > work_size) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_WIDTH, size, work_size);
      return -2;
    }
    if (KDBF_read_entry(gsv, h, f->number, first, entry, size + 1) != 0) return -2;
    // KDBu_filter_test passes text on without a length, so the entry has to end in a zero byte of
    // its own.
    entry[size] = 0;
    if (KdbValueType(f) == KDB_TEXT) width = size;
  }
  const bool pass = KDBu_filter_test(gsv, f->type, width, op, entry, value) != 0;
  // The one result holds for the whole range. A failed test clears the bits as well, so this
  // driver does not depend on a zeroed buffer.
  SetAll(bits, end - first, pass);
  return 0;
}

// Reads as many whole rows as the work buffer holds and tests them in place: 1000 bytes and a
// width of 12 give 83 rows a read. The width must not be 0, since it divides the buffer size.
int KdbFilterFix(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int) {
  const int width = f->width;
  const int32_t per = work_size / width;
  // KDBF_filter checks the width of the field it was asked about, but KdbFilterInd calls the
  // target's driver directly with the same buffer, so the target's width is checked only here.
  // With per at 0 the loop would never advance.
  if (per < 1) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_WIDTH, width, work_size);
    return -2;
  }
  const int vt = KdbValueType(f);
  unsigned char* w = static_cast<unsigned char*>(work);
  for (int32_t r = first; r < end;) {
    const int32_t n = std::min(per, end - r);
    if (KDBF_read_column(gsv, h, f->number, r, r + n, w, n * width) != 0) return -2;
    for (int32_t k = 0; k < n; ++k) {
      const unsigned char* e = w + int64_t{k} * width;
      int pass;
      // Text is tested here rather than through KDBu_filter_test because that function passes no
      // length, and a full-width entry has no zero byte to stop at.
      if (vt == KDB_TEXT)
        pass = TpOp_strtest(gsv, op, reinterpret_cast<const char*>(e),
                            reinterpret_cast<const char*>(value), TextLength(e, width), -1);
      else if (vt == KDB_SIGNED)
        pass = TpOp_inttest(gsv, op, KdbDecode(e, std::min(width, 4), true),
                            static_cast<int32_t>(value));
      else if (vt == KDB_UNSIGNED)
        pass =
            TpOp_uinttest(gsv, op, static_cast<uint32_t>(KdbDecode(e, std::min(width, 4), false)),
                          static_cast<uint32_t>(value));
      else
        pass = KDBu_filter_test(gsv, f->type, width, op, e, value);
      if (pass) SetBit(bits, r + k - first);
    }
    r += n;
  }
  return 0;
}

int KdbFilterVar(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip) {
  // One character and its zero byte are the least that can be tested; in a single byte every value
  // would look empty.
  if (work_size < 2) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_WIDTH, 2, work_size);
    return -2;
  }
  char* w = static_cast<char*>(work);
  const char* text = reinterpret_cast<const char*>(value);
  for (int32_t r = first; r < end;) {
    if (KDBF_read_column(gsv, h, f->number, r, end, w, work_size) != 0) return -2;
    // The read may stop in the middle of a value; this zero keeps strlen inside the buffer.
    w[work_size - 1] = '\0';
    const char* p = w;
    int32_t done = 0;
    // Values one after another, each ending in its zero byte; one that reaches the last byte of
    // the buffer may have been cut, and is read again at the start of the next chunk unless it
    // is the only one in this chunk.
    while (r + done < end && p < w + work_size) {
      const size_t n = strlen(p);
      // With 10 bytes and the values "abc", "defgh", "ij", the first ends at offset 3 and is
      // tested. The second ends at offset 9, the last byte, where a complete value and a cut one
      // look the same, so it counts as cut. The next read starts with "defgh", which now ends at
      // offset 5, and "ij" follows in the same chunk.
      const bool cut = p + n >= w + work_size - 1;
      if (cut && done > 0) break;
      // skip drops the first character of a value before the test; an empty value has none to
      // drop, and stepping past its zero byte would test the next value instead.
      const char* v = skip && n > 0 ? p + 1 : p;
      // A value too long for the whole buffer is tested by its first work_size - 1 bytes only.
      if (TpOp_strtest(gsv, op, v, text, -1, -1)) SetBit(bits, r + done - first);
      ++done;
      p += n + 1;
      // After a cut value p no longer points at the start of the next one, so the chunk ends here.
      // As that value was counted, each read moves on by at least one record.
      if (cut) break;
    }
    r += done;
  }
  return 0;
}

// Works in two passes: the target's driver first marks which target records pass, then for each
// marked record t the field f->rn is filtered for equality with t. If targets 3 and 7 pass, two
// filters run, for "3" and for "7". The cost therefore grows with the number of passing targets.
int KdbFilterInd(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip) {
  KdbField* target = KdbFieldOf(gsv, h, f->target);
  if (target == nullptr) return -2;
  const int32_t n = KDBF_num_entries(gsv, h, target->number);
  // Record 0 alone can match nothing, so the bits stay as the caller cleared them.
  if (n <= 1) return 0;
  const KdbFieldDriver* d = KdbDriverOf(target->type);
  if (d->filter == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_NO_OPERATION);
    return -2;
  }
  // The target's results need a block of their own: they are numbered by target record, not by the
  // range, and the work buffer is used again by the filters below.
  KdbBlock passing(gsv);
  if (!passing.Reserve(Bytes(n))) return -2;
  memset(passing.data(), 0, static_cast<size_t>(Bytes(n)));
  if (d->filter(gsv, h, target, 0, n, op, value, passing.data(), work, work_size, skip) < 0)
    return -2;
  // Record 0 of the target is the blank, never a value.
  for (int32_t t = 1; t < n; ++t) {
    if (!(passing.data()[t >> 3] & (1u << (t & 7)))) continue;
    char number[16];
    STR_sprintf(gsv, number, sizeof number, "%ld", static_cast<long>(t));
    // BIT_OR adds this target's records to those already found; another merge mode could lose
    // earlier matches. skip is 0 because it applied to the target's text, not to a record number.
    if (KDBF_filter(gsv, h, f->rn, first, end, TPOP_EQ, number, bits, work, work_size, BIT_OR, 0) !=
        0)
      return -2;
  }
  return 0;
}

namespace {

// Carries the range through the plain integer context of the callback. It lives on the stack of
// KdbFilterExt, so a pointer to it is valid only during that call.
struct FindContext {
  KdbHandle* h;
  uint8_t* bits;
  int32_t first;
  int32_t end;
};

// The driver's lookup: each value is looked for in the named field, and the first record that
// holds it sets its bit when it lies in the range.
int ExtFind(Gsv* gsv, uintptr_t context, const char* field, const char* const* values, int count) {
  // Compares printed entries without regard to case, reading from record 0 for each value; a null
  // value matches an empty entry. The search stops at the first holder even when that lies outside
  // the range: for records 2048 to 4095, a value first held by record 10 sets no bit, though
  // record 3000 may hold it too.
  FindContext* c = reinterpret_cast<FindContext*>(context);
  int id = KDBN_id(gsv, c->h, field);
  if (id < 0) return -2;
  const int32_t n = KDBF_num_entries(gsv, c->h, id);
  char entry[256];
  for (int i = 0; i < count; ++i) {
    for (int32_t r = 0; r < n; ++r) {
      if (KDBF_read_printed(gsv, c->h, id, r, entry, sizeof entry, 0) < 0) return -2;
      if (locStricmp(LocSessionLocale(gsv), entry, values[i] != nullptr ? values[i] : "") != 0)
        continue;
      if (r >= c->first && r < c->end) SetBit(c->bits, r - c->first);
      break;
    }
  }
  return 0;
}

}  // namespace

int KdbFilterExt(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void*, int32_t, int) {
  char text[256];
  if (KdbExtExpand(gsv, h, f, first, text) < 0) return -2;
  char printed[64];
  const char* value_text = reinterpret_cast<const char*>(value);
  // The request carries the value as text, so a value already converted to binary is printed back.
  // A float arrives as the address of 8 bytes; other types arrive as a number and are laid out low
  // byte first, 0x0102 becoming 02 01 00 00.
  if (KdbValueType(f) != KDB_TEXT) {
    unsigned char b[8] = {};
    const int vt = KdbValueType(f);
    if (vt == KDB_FLOAT) {
      memcpy(b, reinterpret_cast<const void*>(value), 8);
    } else {
      uint32_t v = static_cast<uint32_t>(value);
      for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    if (KdbExtPrint(gsv, f, b, vt == KDB_FLOAT ? 8 : 4, printed) < 0) return -2;
    value_text = printed;
  }
  FindContext context{h, bits, first, end};
  KdbExtFilter request{
      TpOp_name_withoparg(gsv, op, 0),      value_text, bits, end - first, first, ExtFind,
      reinterpret_cast<uintptr_t>(&context)};
  return KdbExtCall(gsv, h, f, kKdbExtFilterEntry, CALLBACK_KIND_A1A2A3,
                    reinterpret_cast<uintptr_t>(&request), 0, text);
}

extern "C" {

// Converts the text to the form KDBu_filter_test expects. For a float field *value must hold the
// address of an 8-byte buffer on entry; the other types overwrite it. For text *value is the
// caller's own pointer, so the text must outlive the filter.
ZYN_API int KDBu_filter_pre(Gsv* gsv, KdbHandle* h, int field, int op, const char* text,
                            KdbField** entry, uintptr_t* value) {
  if (entry != nullptr) *entry = nullptr;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr || value == nullptr) return -2;
  if (!TpOp_isfilter(gsv, op & TPOP_OP_MASK)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_OPERATOR, TpOp_name_withoparg(gsv, op, 0));
    return -2;
  }
  if (text == nullptr) text = "";
  switch (KdbValueType(f)) {
    case KDB_SIGNED:
    case KDB_UNSIGNED:
      *value = static_cast<uint32_t>(STR_atol(text));
      break;
    case KDB_DATE:
    case KDB_XDATE: {
      uint32_t date = 0;
      int rc = KdbValueType(f) == KDB_DATE ? locDateInput(gsv, text, &date)
                                           : XDATE_import(gsv, text, &date);
      if (rc < 0) {
        MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_DATE, text);
        return -2;
      }
      *value = date;
      break;
    }
    case KDB_FLOAT:
      if (*value == 0 || KFLOAT_import(gsv, text, reinterpret_cast<void*>(*value)) < 0) {
        MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_FLOAT, text);
        return -2;
      }
      break;
    default:
      *value = reinterpret_cast<uintptr_t>(text);
      break;
  }
  if (entry != nullptr) *entry = f;
  return 0;
}

ZYN_API int KDBu_filter_test(Gsv* gsv, int type, int width, int op, const void* entry,
                             uintptr_t value) {
  const unsigned char* e = static_cast<const unsigned char*>(entry);
  // Integers and dates are decoded from at most 4 bytes; floats and text ignore the width and are
  // read through the entry pointer.
  const int w = std::clamp(width, 0, 4);
  switch (type & KDB_VALUE_MASK) {
    case KDB_SIGNED:
      return TpOp_inttest(gsv, op, KdbDecode(e, w, true), static_cast<int32_t>(value));
    case KDB_UNSIGNED:
      return TpOp_uinttest(gsv, op, static_cast<uint32_t>(KdbDecode(e, w, false)),
                           static_cast<uint32_t>(value));
    case KDB_DATE:
      return TpOp_datetest(gsv, op, static_cast<uint32_t>(KdbDecode(e, w, false)),
                           static_cast<uint32_t>(value));
    case KDB_XDATE:
      return TpOp_xdatetest(gsv, op, static_cast<uint32_t>(KdbDecode(e, w, false)),
                            static_cast<uint32_t>(value));
    case KDB_FLOAT:
      return TpOp_floattest(gsv, op, entry, reinterpret_cast<const void*>(value));
    default:
      return TpOp_strtest(gsv, op, reinterpret_cast<const char*>(entry),
                          reinterpret_cast<const char*>(value), -1, -1);
  }
}

ZYN_API int KDBF_filter(Gsv* gsv, KdbHandle* h, int field, int32_t first, int32_t end, int op,
                        const char* text, uint8_t* bits, void* work, int32_t work_size,
                        int merge_mode, int skip) {
  KdbField* f = nullptr;
  unsigned char float_value[8] = {};
  uintptr_t value = reinterpret_cast<uintptr_t>(float_value);
  if (KDBu_filter_pre(gsv, h, field, op, text, &f, &value) < 0 || bits == nullptr ||
      work == nullptr)
    return FilterFailed(gsv, h, f, op, text);
  if (KdbKind(f) == KDB_FIX && f->width > work_size) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_WIDTH, int{f->width}, work_size);
    return FilterFailed(gsv, h, f, op, text);
  }
  const int32_t count = KDBF_num_entries(gsv, h, field);
  // A negative end, or one past the last record, means up to the end: with 100 records, -1 and 500
  // both become 100.
  if (end < 0 || end > count) end = count;
  if (first < 0) first = 0;
  // An empty range succeeds before any clearing or merging, so the caller's bits are left as they
  // were in every merge mode.
  if (end <= first) return 0;
  const int32_t records = end - first;
  uint8_t* result = bits;
  // Other modes combine the result with bits the caller already has, so the scan writes to a
  // separate buffer and the old bits survive until the merge.
  if (merge_mode == kMergeInto) {
    memset(bits, 0, static_cast<size_t>(Bytes(records)));
  } else {
    result = static_cast<uint8_t*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(Bytes(records)), HEAP_NO_COLOR));
    if (result == nullptr) {
      KdbNoMemory(gsv);
      return FilterFailed(gsv, h, f, op, text);
    }
    memset(result, 0, static_cast<size_t>(Bytes(records)));
  }
  const KdbFieldDriver* d = KdbDriverOf(f->type);
  int rc = 0;
  const int kind = KdbKind(f);
  // The bounds or the index may decide without a scan.
  const int decided =
      kind == KDB_CON || kind == KDB_AUT || kind == KDB_WRM
          ? 1
          : KdbFilterByIndex(gsv, h, f, first, end, op, value, result, false, nullptr);
  // 0 means the result is already filled in, a negative value is a failure, and a positive one
  // asks for the driver. One-value fields are given 1 above, so they skip the index and go
  // straight to their driver.
  if (decided <= 0) {
    if (decided < 0) rc = -2;
  } else if (d->filter == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_NO_OPERATION);
    rc = -2;
  } else if (kind == KDB_CON || kind == KDB_AUT || kind == KDB_WRM) {
    rc = d->filter(gsv, h, f, first, end, op, value, result, work, work_size, skip);
  } else {
    // 5000 records run as chunks of 2048, 2048 and 904, written from bytes 0, 256 and 512 of the
    // result.
    for (int32_t r = first; r < end && rc == 0; r += kChunk) {
      const int32_t n = std::min(kChunk, end - r);
      rc = d->filter(gsv, h, f, r, r + n, op, value, result + (r - first) / 8, work, work_size,
                     skip);
      // The scheduler is not asked after the last chunk, so a scan that has finished cannot be
      // reported as cancelled.
      if (rc == 0 && r + n < end && TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) {
        KdbFail(gsv, "%s: field %s: the filter was cancelled after %d of %d records", h->display,
                f->name, r + n - first, records);
        rc = -2;
      }
    }
  }
  // Merging only after success leaves the caller's bits unchanged on failure. In mode 5 there is
  // no such protection: the bits were cleared at the start and may hold part of a scan.
  if (rc == 0 && merge_mode != kMergeInto &&
      BIT_merge(gsv, bits, result, static_cast<uint32_t>(records), merge_mode) < 0)
    rc = -2;
  if (result != bits) HEAP_free_huge(gsv, nullptr, result);
  return rc == 0 ? 0 : FilterFailed(gsv, h, f, op, text);
}

// Answers without scanning records. 0 means *answer is valid; a positive result is handed on from
// KdbFilterByIndex and means undecided, the case in which KDBF_filter would go on to scan.
ZYN_API int KDBF_filter_fast(Gsv* gsv, KdbHandle* h, int field, int op, const char* text,
                             int* answer) {
  if (answer != nullptr) *answer = 0;
  KdbField* f = nullptr;
  unsigned char float_value[8] = {};
  uintptr_t value = reinterpret_cast<uintptr_t>(float_value);
  if (KDBu_filter_pre(gsv, h, field, op, text, &f, &value) < 0 || answer == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_FAST, h != nullptr ? h->display : "",
                f != nullptr ? f->name : "");
    return KDB_E_FILTER_FAST;
  }
  const int kind = KdbKind(f);
  if (kind == KDB_CON || kind == KDB_AUT || kind == KDB_WRM) {
    unsigned char work[256];
    uint8_t bit = 0;
    // The range 0 to 1 makes SetAll write bit 0 alone, which becomes the answer; the value of
    // record 0 stands for the whole field.
    if (KdbFilterOnce(gsv, h, f, 0, 1, op, value, &bit, work, sizeof work, 0) < 0) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_FAST, h->display, f->name);
      return KDB_E_FILTER_FAST;
    }
    *answer = bit & 1;
    return 0;
  }
  // With no result bits and an empty range, the index is asked only for the overall answer.
  const int decided = KdbFilterByIndex(gsv, h, f, 0, 0, op, value, nullptr, true, answer);
  if (decided < 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FILTER_FAST, h->display, f->name);
    return KDB_E_FILTER_FAST;
  }
  return decided;
}

}  // extern "C"
