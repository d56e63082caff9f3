// Field values as text: KDBF_read_printed and KDBF_write_printed.
#include <algorithm>
#include <cstring>

#include <zyn/atol.h>
#include <zyn/charset.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/kdate.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include "runtime/charset/cset_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

// Turns stored field values into text and text back into stored values, choosing the conversion by
// the field's kind and value type. Reading empties the caller's buffer first, so a value with
// nothing to show ends as an empty string with result 0. Writing calls KDBF_blank_to_record before
// it parses anything. Date or float text that cannot be parsed is reported, stored as zero and
// answered with 1, while -2 means the operation itself failed.
constexpr int kFlatten = 2;

// Cuts text (at most size - 1 bytes are kept) after its last whole character, in the session's
// character set; with flatten, line feeds, carriage returns and tabs become blanks.
void CutText(Gsv* gsv, char* text, int size, bool flatten) {
  // The bytes read may fill the buffer without a terminator, so this one bounds the scan below;
  // size must be at least 1.
  text[size - 1] = '\0';
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, cs, &it, text, 0);
  uint32_t end = 0, code = 0;
  for (;;) {
    int n = locNextChar(cs, &it, &code);
    if (n == 0 || n == -2) break;  // the end, or a character the cut left incomplete
    // Moves only past whole characters: when two bytes of a three-byte character lie before the
    // cut, end stays at its first byte and the fragment is dropped.
    end = it.position;
  }
  text[end] = '\0';
  if (flatten)
    for (char* p = text; *p != '\0'; ++p)
      if (*p == '\n' || *p == '\r' || *p == '\t') *p = ' ';
}

int Hex(Gsv* gsv, KdbHandle* h, int field, int32_t record, char* buffer, int size) {
  if (size < 3) return -2;
  int32_t n = KDBF_entry_size(gsv, h, field, record);
  if (n < 0) return -2;
  KdbBlock value(gsv);
  if (!value.Reserve(int64_t{n} + 1) ||
      KDBF_read_entry(gsv, h, field, record, value.data(), n) != 0)
    return -2;
  // Three bytes go to the prefix and the terminator, and each value byte takes two digits: size 10
  // gives (10 - 3) / 2 = 3 bytes, nine bytes of text in all. A longer value is cut and still
  // returns 0.
  const int32_t bytes = std::min<int32_t>(n, (size - 3) / 2);
  buffer[0] = '0';
  buffer[1] = 'x';
  static const char kDigits[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < bytes; ++i) {
    buffer[2 + 2 * i] = kDigits[value.data()[i] >> 4];
    buffer[3 + 2 * i] = kDigits[value.data()[i] & 15];
  }
  buffer[2 + 2 * bytes] = '\0';
  return 0;
}

int Integer(Gsv* gsv, KdbHandle* h, int field, int32_t record, int32_t value) {
  return KDBF_write_integer(gsv, h, field, record, value) == 0 ? 0 : -2;
}

}  // namespace

extern "C" {

ZYN_API int KDBF_read_printed(Gsv* gsv, KdbHandle* h, int field, int32_t record, char* buffer,
                              int size, int flags) {
  if (buffer == nullptr || size < 1) return -2;
  buffer[0] = '\0';
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  const int vt = KdbValueType(f);
  // Handled ahead of the record range check below, so the record number reaches
  // KDBF_dispatch_fname unchecked by this function.
  if (KdbKind(f) == KDB_DSP) {
    char name[IO_NAME_SIZE];
    if (KDBF_dispatch_fname(gsv, h, field, record, name, sizeof name) < 0) return -2;
    if (name[0] == '\0') return 0;
    char exported[IO_NAME_SIZE];
    if (IO_fname_export(gsv, name, exported) == nullptr) return -2;
    STR_0ncpy(gsv, buffer, exported, size);
    return 0;
  }
  const int32_t count = KDBF_num_entries(gsv, h, field);
  // A record outside the field's entries reads as empty text, not as a failure. A negative count
  // switches off only the upper check.
  if (record < 0 || (count >= 0 && record >= count)) return 0;
  if (vt == KDB_SIGNED || vt == KDB_UNSIGNED) {
    int32_t v = 0;
    if (KDBF_read_integer(gsv, h, field, record, &v) != 0) return -2;
    if (f->flags & KDB_FIELD_HEX) {
      // Pads to the stored width, two digits a byte: 255 in a two-byte field prints as 0x00FF.
      const int digits = 2 * std::min<int>(f->width, 4);
      STR_sprintf(gsv, buffer, size, "0x%0*.*lX", digits, digits,
                  static_cast<unsigned long>(static_cast<uint32_t>(v)));
    } else if (vt == KDB_SIGNED) {
      STR_sprintf(gsv, buffer, size, "%ld", static_cast<long>(v));
    } else {
      // The value arrives as a bit pattern in an int32_t, so -1 has to print as 4294967295.
      STR_sprintf(gsv, buffer, size, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(v)));
    }
    return 0;
  }
  if (vt == KDB_DATE || vt == KDB_XDATE) {
    int32_t v = 0;
    if (KDBF_read_integer(gsv, h, field, record, &v) != 0) return -2;
    int rc = vt == KDB_DATE ? locDateOutput(gsv, static_cast<uint32_t>(v), buffer, size)
                            : XDATE_export(gsv, nullptr, static_cast<uint32_t>(v), buffer, size);
    return rc < 0 ? -2 : 0;
  }
  if (vt == KDB_FLOAT) {
    unsigned char b[9] = {};
    if (KDBF_read_entry(gsv, h, field, record, b, 8) != 0) return -2;
    return KFLOAT_export(gsv, b, buffer, size) < 0 ? -2 : 0;
  }
  if (f->flags & KDB_FIELD_HEX) return Hex(gsv, h, field, record, buffer, size);
  if (KDBF_read_entry(gsv, h, field, record, buffer, size) != 0) {
    // The read goes straight into the caller's buffer, so whatever a failed one left there is
    // hidden again.
    buffer[0] = '\0';
    return -2;
  }
  CutText(gsv, buffer, size, (flags & kFlatten) != 0);
  return 0;
}

ZYN_API int KDBF_write_printed(Gsv* gsv, KdbHandle* h, int field, int32_t record,
                               const char* text) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  if (text == nullptr) text = "";
  if (KDBF_blank_to_record(gsv, h, field, record) != 0) return -2;
  const int vt = KdbValueType(f);
  switch (vt) {
    case KDB_SIGNED:
    case KDB_UNSIGNED:
      return Integer(gsv, h, field, record, STR_atol(text));
    case KDB_DATE:
    case KDB_XDATE: {
      uint32_t date = 0;
      int result = 0;
      // Empty text skips the parser: it stores date zero with result 0 and no message.
      if (text[0] != '\0') {
        int rc = vt == KDB_DATE ? locDateInput(gsv, text, &date) : XDATE_import(gsv, text, &date);
        if (rc < 0) {
          MSG_message(gsv, vt == KDB_DATE ? MCLASS_WARNING : MCLASS_ERROR, KDB_E_PRINTED_DATE, text,
                      f->name);
          date = 0;
          result = 1;
        }
      }
      // A failed store outranks a failed parse: -2 replaces the 1.
      return Integer(gsv, h, field, record, static_cast<int32_t>(date)) < 0 ? -2 : result;
    }
    case KDB_FLOAT: {
      unsigned char b[8] = {};
      int result = 0;
      if (text[0] != '\0' && KFLOAT_import(gsv, text, b) < 0) {
        MSG_message(gsv, MCLASS_ERROR, KDB_E_PRINTED_FLOAT, text, f->name);
        // The failed import may have filled part of b; clearing it makes the stored value eight
        // zero bytes.
        memset(b, 0, sizeof b);
        result = 1;
      }
      return KDBF_write_entry(gsv, h, field, record, b, 8) != 0 ? -2 : result;
    }
    default:
      return KDBF_write_string(gsv, h, field, record, text) != 0 ? -2 : 0;
  }
}

}  // extern "C"
