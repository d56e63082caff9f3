// Message names: "E" or "M", a hexadecimal digit, a dash and two two-digit numbers, taken from
// the bit fields of the 16-bit code.
#include <cstring>

#include <zyn/msg.h>
#include "runtime/gsv.h"
#include "runtime/messages/msg_internal.h"

namespace {

// Writes value (0 to 99) as exactly two decimal digits.
char* TwoDigits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

}  // namespace

extern "C" {

// The name is built here rather than through the formatter: it is needed while the formatter
// reports its own errors. The result equals "%c%1X-%02.2d%02.2d" of the letter, the number, the
// group and the index.
ZYN_API char* MsgName(Gsv* gsv, int code, char* buffer) {
  if (buffer == nullptr) return nullptr;
  buffer[0] = '\0';
  const int16_t c = static_cast<int16_t>(code);
  if (c == 0 || (c >= 1 && c <= MSG_BUILTIN_COUNT)) return buffer;
  if (c == -1 || c == -2) {
    // The names of -1 and -2 are the (replaceable) built-in texts 1 and 2.
    const char* text = gsv != nullptr && gsv->msg != nullptr ? gsv->msg->builtin[-c] : nullptr;
    if (text == nullptr) text = "???";
    size_t n = strnlen(text, MSG_NAME_SIZE - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer;
  }
  const unsigned bits = static_cast<uint16_t>(c);
  const unsigned number = (bits >> 11) & 15;
  const unsigned group = (bits >> 6) & 31;
  const unsigned index = bits & 63;
  char* p = buffer;
  *p++ = (bits & 0x8000) != 0 ? 'E' : 'M';
  *p++ = "0123456789ABCDEF"[number];
  *p++ = '-';
  p = TwoDigits(p, group);
  p = TwoDigits(p, index);
  *p = '\0';
  return buffer;
}

}  // extern "C"
