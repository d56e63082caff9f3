// Portable floating-point numbers: 8-byte big-endian binary64 values and their decimal texts.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "runtime/floats/kfloat_lib.h"

int KFLOAT_export(Gsv*, const void* value, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return -2;
  auto fail = [&] {
    const char err[] = "ERR";
    // Leaves room for the terminator: size 3 gives "ER", size 1 an empty string.
    int n = size - 1 < 3 ? size - 1 : 3;
    memcpy(buffer, err, n);
    buffer[n] = '\0';
    return -2;
  };
  if (value == nullptr) return fail();
  const unsigned char* b = static_cast<const unsigned char*>(value);
  uint64_t bits = 0;
  // Shifting the bytes in from the most significant one makes the result independent of the host's
  // byte order.
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
  double d;
  memcpy(&d, &bits, sizeof d);
  // Infinity minus infinity is NaN, which compares unequal to 0, so the second test catches both
  // infinities.
  if (d != d || d - d != 0) return fail();  // NaN or infinity
  char text[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, such
  // as 0.1.
  auto r = std::to_chars(text, text + sizeof text, d);
  if (r.ec != std::errc()) return fail();
  size_t n = static_cast<size_t>(r.ptr - text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

int KFLOAT_import(Gsv*, const char* text, void* out) {
  unsigned char* bytes = static_cast<unsigned char*>(out);
  if (bytes == nullptr) return -2;
  // Cleared before parsing, so each later failure leaves zeros.
  memset(bytes, 0, 8);
  if (text == nullptr || text[0] == '\0') return -2;
  char buffer[256];
  size_t n = strnlen(text, sizeof buffer - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  for (size_t i = 0; i < n; ++i)
    if (buffer[i] == ',') buffer[i] = '.';
  char* end = nullptr;
  double d = strtod(buffer, &end);
  // The whole text must be a number: "1,5" passes the comma step as "1.5", but "12x" stops at x
  // and fails.
  if (end == buffer || *end != '\0') return -2;
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  // Stores the lowest byte last; 1.0 becomes 3F F0 followed by six zero bytes.
  for (int i = 7; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<unsigned char>(bits & 0xFFu);
  return 0;
}
