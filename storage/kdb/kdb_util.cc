// Helpers every seam of the record database uses: field lookup, failure reports, the quiet scope
// and the codec of stored integers.
#include <cstdarg>
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "storage/kdb/kdb_internal.h"

// Gives the database code its shared basics: bounds-checked field lookup, error reports that
// return -2 so a caller can return them directly, a scope that changes the message mask, a growing
// buffer, and the little-endian codec for integers of one to four bytes. The lookup here stays
// silent and returns null for a bad handle or number; KdbFieldOf adds the message.
KdbField* KdbFieldQuiet(KdbHandle* h, int field) {
  if (h == nullptr || h->descriptor == nullptr || field < 0 || field >= h->descriptor->field_count)
    return nullptr;
  return h->descriptor->fields[field].field;
}

KdbField* KdbFieldOf(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldQuiet(h, field);
  if (f == nullptr)
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIELD_NUMBER, h != nullptr ? h->display : "", field);
  return f;
}

// The result is either the field's own name or buf, so buf must live as long as the label is used.
// The longest number, -2147483648, needs 19 bytes with the terminator.
const char* KdbFieldLabel(KdbHandle* h, int field, char buf[24]) {
  KdbField* f = KdbFieldQuiet(h, field);
  if (f != nullptr && f->name != nullptr) return f->name;
  STR_sprintf(nullptr, buf, 24, "(FID: %d)", field);
  return buf;
}

int KdbFail(Gsv* gsv, const char* format, ...) {
  char text[MSG_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  int n = STR_vsprintf(gsv, text, sizeof text, format, args);
  va_end(args);
  if (n < 0) strcpy(text, "record database: failure");
  MSG_message(gsv, MCLASS_ERROR, -4, text);
  return -2;
}

int KdbNoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, KDB_E_MEMORY);
  return -2;
}

KdbQuiet::KdbQuiet(Gsv* gsv) : gsv_(gsv), mask_(MsgClassPushMask(gsv, 2)) {}
KdbQuiet::~KdbQuiet() {
  // Puts back the mask saved at construction, so nested scopes must end in reverse order.
  MsgClassPushMask(gsv_, mask_);
}

KdbBlock::~KdbBlock() {
  if (data_ != nullptr) HEAP_free_huge(gsv_, nullptr, data_);
}

// Only grows, and a request below 1 counts as 1. Growing may move the block, so pointers taken
// from it earlier must be fetched again.
bool KdbBlock::Reserve(int64_t size) {
  if (size < 1) size = 1;
  if (size <= size_) return true;
  if (size > INT32_MAX) {
    KdbNoMemory(gsv_);
    return false;
  }
  void* b = HEAP_realloc_huge(gsv_, nullptr, data_, static_cast<uint32_t>(size), HEAP_NO_COLOR);
  if (b == nullptr) {
    KdbNoMemory(gsv_);
    return false;
  }
  // The members change only after success; a failed call leaves the old pointer and size in place.
  data_ = static_cast<unsigned char*>(b);
  size_ = static_cast<int32_t>(size);
  return true;
}

int32_t KdbDecode(const unsigned char* b, int width, bool is_signed) {
  switch (width) {
    case 1:
      return b[0];
    case 2: {
      uint32_t v = b[0] | (uint32_t{b[1]} << 8);
      return is_signed ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    }
    case 3: {
      uint32_t v = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16);
      // Copies bit 23 into the top byte: FE FF FF gives 0xFFFFFE, which becomes -2 when signed and
      // 16777214 otherwise.
      if (is_signed && (v & 0x800000u)) v |= 0xFF000000u;
      return static_cast<int32_t>(v);
    }
    case 4:
      return static_cast<int32_t>(b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                                  (uint32_t{b[3]} << 24));
    default:
      return 0;
  }
}

// Stores value in width bytes, lowest first: 300 in two bytes becomes 2C 01. A value out of range,
// such as 70000 in two bytes, returns false with only b[0] cleared. One-byte fields hold 0 to 255
// whatever is_signed says, matching KdbDecode.
bool KdbEncode(unsigned char* b, int width, bool is_signed, int32_t value) {
  int64_t lo = 0, hi = 0;
  switch (width) {
    case 1:
      lo = 0, hi = 255;
      break;
    case 2:
      lo = is_signed ? -32768 : 0, hi = is_signed ? 32767 : 65535;
      break;
    case 3:
      lo = is_signed ? -8388608 : 0, hi = is_signed ? 8388607 : 16777215;
      break;
    case 4:
      lo = INT32_MIN, hi = UINT32_MAX;
      break;
    default:
      b[0] = 0;
      return false;
  }
  // An unsigned 4-byte value arrives as its bit pattern in an int32_t.
  int64_t v = (width == 4 || is_signed) ? value : static_cast<int64_t>(value);
  if (v < lo || v > hi) {
    b[0] = 0;
    return false;
  }
  uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < width; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
  return true;
}
