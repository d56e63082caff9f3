// STR_atol: the number reader of configuration values, field specifications and API arguments.
#include <zyn/atol.h>

extern "C" ZYN_API int32_t STR_atol(const char* text) {
  if (text == nullptr) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  // Values wrap modulo 2^32: accumulate unsigned, convert once at the end.
  uint32_t value = 0;
  if (*p == 'x' || *p == 'X' || (*p == '0' && (p[1] == 'x' || p[1] == 'X'))) {
    p += (*p == '0') ? 2 : 1;
    for (;; ++p) {
      unsigned digit;
      if (*p >= '0' && *p <= '9')
        digit = *p - '0';
      else if (*p >= 'a' && *p <= 'f')
        digit = *p - 'a' + 10;
      else if (*p >= 'A' && *p <= 'F')
        digit = *p - 'A' + 10;
      else
        break;
      value = value * 16u + digit;
    }
    return static_cast<int32_t>(value);
  }
  bool negative = *p == '-';
  if (negative) ++p;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<unsigned>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}
