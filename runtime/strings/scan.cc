// STR_sscanf, the escape codec of whole texts and the one-escape decoder.
#include <zyn/scan.h>

#include <cstring>

#include <zyn/charset.h>
#include <zyn/utl.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

constexpr int kMaxFloatText = 255;

// NUL is ruled out so that loops skipping white space stop at the end of the text.
inline bool IsWhite(Gsv* gsv, unsigned char c) {
  return c != 0 && (CSetTextCtype(gsv, c) & LOC_WHITE) != 0;
}

inline int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsOctal(int c) {
  return c >= '0' && c <= '7';
}

// Bytes per character of the current set: 1 single-byte (or none), 2 double-byte, else more.
int CharWidth(Gsv* gsv) {
  KduCharSet* cs = CSetCurrent(gsv);
  if (cs == nullptr || cs->kind == CSET_KIND_SINGLEBYTE) return 1;
  return cs->kind == CSET_KIND_DOUBLEBYTE ? 2 : 3;
}

int ControlFor(int c) {
  switch (c) {
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    default:
      return -1;
  }
}

}  // namespace

extern "C" {

// Returns the number of conversions that succeeded, counting %n but not those suppressed with '*'.
// It is -1 when no conversion was reached, 0 when the first one failed, and -2 for a null or
// invalid format. Values stored before a failure stay stored.
ZYN_API int STR_sscanf(Gsv* gsv, const char* input, const char* format, ...) {
  if (input == nullptr || format == nullptr) return -2;
  va_list args;
  va_start(args, format);
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  const auto* f = reinterpret_cast<const unsigned char*>(format);
  size_t pos = 0;
  int count = -1;
  auto skip_white = [&] {
    while (IsWhite(gsv, in[pos])) ++pos;
  };
  int result = 0;
  bool done = false;
  while (!done && *f != 0) {
    if (IsWhite(gsv, *f)) {
      while (IsWhite(gsv, *f)) ++f;
      skip_white();
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      unsigned char literal = *f;
      f += (*f == '%') ? 2 : 1;
      if (in[pos] == 0) continue;  // at the end, literals are passed over
      if (in[pos] != literal) {
        result = count;
        done = true;
        break;
      }
      ++pos;
      continue;
    }
    // A conversion.
    ++f;
    if (count < 0) count = 0;
    bool store = true;
    if (*f == '*') {
      store = false;
      ++f;
    }
    size_t width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    // l is accepted without effect, since integers are stored as 32 bits anyway; h narrows the
    // store to 16 bits.
    bool half = false;
    if (*f == 'l') {
      ++f;
    } else if (*f == 'h') {
      half = true;
      ++f;
    }
    unsigned char letter = *f;
    if (letter != 'd' && letter != 'x' && letter != 'X' && letter != 'f' && letter != 's' &&
        letter != 'n') {
      UTL_internal_error(gsv, 2, "STR_sscanf: Invalid format (%s)", format);
      result = -2;
      done = true;
      break;
    }
    ++f;
    // %n comes before the test for the end of input, so the position can still be reported there.
    if (letter == 'n') {
      int32_t* out = va_arg(args, int32_t*);
      if (out != nullptr) *out = static_cast<int32_t>(pos);
      ++count;
      continue;
    }
    if (in[pos] == 0) {
      result = count;
      done = true;
      break;
    }
    size_t limit = width == 0 ? SIZE_MAX : width;
    bool stored_ok = true;
    switch (letter) {
      // Works on a copy of the position and commits it only when a digit was found. The sign does
      // not count towards the width: %2d on "-123" stores -12 and leaves "3". Large values wrap
      // modulo 2^32.
      case 'd': {
        skip_white();
        size_t p = pos;
        bool negative = in[p] == '-';
        if (negative) ++p;
        uint32_t value = 0;
        size_t digits = 0;
        while (digits < limit && in[p] >= '0' && in[p] <= '9') {
          value = value * 10u + static_cast<uint32_t>(in[p++] - '0');
          ++digits;
        }
        if (digits == 0) {
          stored_ok = false;
          break;
        }
        pos = p;
        if (negative) value = 0u - value;
        if (store) {
          if (half) {
            int16_t* out = va_arg(args, int16_t*);
            *out = static_cast<int16_t>(value);
          } else {
            int32_t* out = va_arg(args, int32_t*);
            *out = static_cast<int32_t>(value);
          }
        }
        break;
      }
      case 'x':
      case 'X': {
        skip_white();
        size_t p = pos;
        // The 0x prefix is outside the width as well: %2x on "0x1F2" stores 31 and leaves "2". A
        // prefix without digits behind it fails.
        if (in[p] == '0' && (in[p + 1] == 'x' || in[p + 1] == 'X')) p += 2;
        uint32_t value = 0;
        size_t digits = 0;
        while (digits < limit && HexValue(in[p]) >= 0) {
          value = value * 16u + static_cast<uint32_t>(HexValue(in[p++]));
          ++digits;
        }
        if (digits == 0) {
          stored_ok = false;
          break;
        }
        pos = p;
        if (store) {
          if (half) {
            int16_t* out = va_arg(args, int16_t*);
            *out = static_cast<int16_t>(value);
          } else {
            int32_t* out = va_arg(args, int32_t*);
            *out = static_cast<int32_t>(value);
          }
        }
        break;
      }
      // Gathers characters that can occur in a number and leaves judging the text to the hook.
      // Here a sign does use up width. The result is eight bytes.
      case 'f': {
        skip_white();
        char text[kMaxFloatText + 1];
        size_t n = 0;
        size_t max = limit < kMaxFloatText ? limit : kMaxFloatText;
        if (n < max && (in[pos] == '+' || in[pos] == '-')) text[n++] = static_cast<char>(in[pos++]);
        while (n < max && ((in[pos] >= '0' && in[pos] <= '9') || in[pos] == '.' || in[pos] == ',' ||
                           in[pos] == 'e' || in[pos] == 'E'))
          text[n++] = static_cast<char>(in[pos++]);
        text[n] = '\0';
        if (n == 0) {
          stored_ok = false;
          break;
        }
        unsigned char value[8];
        // Through the date package's hook (portable floats); without it no float is read.
        if (gsv == nullptr || gsv->hooks.float_import == nullptr ||
            gsv->hooks.float_import(gsv, text, value) < 0) {
          stored_ok = false;
          break;
        }
        if (store) memcpy(va_arg(args, void*), value, sizeof value);
        break;
      }
      // The output size is unknown here, so the width is the only bound: %9s needs a buffer of 10
      // bytes. When no character is found, the buffer is left untouched.
      case 's': {
        skip_white();
        size_t n = 0;
        char* out = store ? va_arg(args, char*) : nullptr;
        while (n < limit && in[pos] != 0 && !IsWhite(gsv, in[pos])) {
          if (out != nullptr) out[n] = static_cast<char>(in[pos]);
          ++n;
          ++pos;
        }
        if (n == 0) {
          stored_ok = false;
          break;
        }
        if (out != nullptr) out[n] = '\0';
        break;
      }
    }
    if (!stored_ok) {
      result = count;
      done = true;
      break;
    }
    if (store) ++count;
  }
  va_end(args);
  return done ? result : count;
}

// Decodes the escapes of text into out and returns the bytes written. Output that does not fit is
// dropped without an error, and out is terminated whenever it has room for a byte.
ZYN_API int STR_strParse(Gsv* gsv, char* out, int size, const char* text) {
  if (out != nullptr && size >= 1) out[0] = '\0';
  if (text == nullptr) return -2;
  if (out == nullptr || size < 1) return 0;
  int width = CharWidth(gsv);
  // The digit limits follow the character width: with one-byte characters \x takes up to 2 digits
  // and an octal escape up to 3, the first one plus octal_more. So \1012 becomes 'A' followed by
  // '2'.
  int hex_digits = width == 1 ? 2 : width == 2 ? 4 : 6;
  int octal_more = width == 1 ? 2 : width == 2 ? 5 : 7;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int w = 0;
  // Encodes the code as bytes first and then copies all or nothing, so that an escaped character
  // of several bytes is not cut in half.
  auto append = [&](uint32_t code) {
    char bytes[8];
    char* end = csetCharCat(bytes, code);
    int n = static_cast<int>(end - bytes);
    if (w + n > size - 1) return false;
    memcpy(out + w, bytes, n);
    w += n;
    return true;
  };
  while (*p != 0 && w < size - 1) {
    if (*p != '\\') {
      out[w++] = static_cast<char>(*p++);
      continue;
    }
    ++p;
    if (*p == 0) break;  // a backslash at the very end is dropped
    int control = ControlFor(*p);
    if (control >= 0) {
      out[w++] = static_cast<char>(control);
      ++p;
    } else if (*p == 'x') {
      ++p;
      uint32_t value = 0;
      for (int k = 0; k < hex_digits && HexValue(*p) >= 0; ++k)
        value = value * 16u + static_cast<uint32_t>(HexValue(*p++));
      // A zero is skipped because it would end the text early; this also covers \x without any
      // digits.
      if (value != 0 && !append(value)) break;
    } else if (IsOctal(*p)) {
      uint32_t value = static_cast<uint32_t>(*p++ - '0');
      for (int k = 0; k < octal_more && IsOctal(*p); ++k)
        value = value * 8u + static_cast<uint32_t>(*p++ - '0');
      if (value != 0 && !append(value)) break;
    } else {
      out[w++] = static_cast<char>(*p++);
    }
  }
  out[w] = '\0';
  return w;
}

// Returns the first byte of text not converted, so a caller with a small buffer can go on from
// there; when everything fitted, that is the terminating NUL.
ZYN_API const char* STR_strUnparse(Gsv*, char* out, int size, const char* text) {
  if (out != nullptr && size >= 1) out[0] = '\0';
  if (text == nullptr) return nullptr;
  if (out == nullptr || size < 1) return text;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int w = 0;
  for (; *p != 0; ++p) {
    unsigned c = *p;
    bool escaped = c < 32 || c == '\\' || c == '\'' || c == '"' || c == 127 || c == 255;
    if (!escaped) {
      if (w >= size - 1) break;
      out[w++] = static_cast<char>(c);
      continue;
    }
    // The longest escape is a backslash and three octal digits, which with the NUL makes five
    // bytes. The test demands that room for the short escapes too.
    if (w > size - 5) break;
    out[w++] = '\\';
    switch (c) {
      case 8:
        out[w++] = 'b';
        break;
      case 9:
        out[w++] = 't';
        break;
      case 10:
        out[w++] = 'n';
        break;
      case 11:
        out[w++] = 'v';
        break;
      case 12:
        out[w++] = 'f';
        break;
      case 13:
        out[w++] = 'r';
        break;
      case '\\':
      case '\'':
      case '"':
        out[w++] = static_cast<char>(c);
        break;
      // The digits come out lowest first and are then written backwards, without padding: 1
      // becomes \1 and 127 becomes \177.
      default: {
        char digits[4];
        int n = 0;
        for (unsigned v = c; v != 0 || n == 0; v /= 8) digits[n++] = static_cast<char>('0' + v % 8);
        while (n > 0) out[w++] = digits[--n];
      }
    }
  }
  out[w] = '\0';
  return reinterpret_cast<const char*>(p);
}

// Decodes what follows a backslash the caller has already read. 256 for an escaped newline lies
// outside the byte range, so it cannot be confused with a character; -1 means the reader ended or
// is missing.
ZYN_API int STR_backslash(Gsv* gsv, StrReaderFn reader, uintptr_t context, int* pending) {
  if (pending != nullptr) *pending = 0;
  if (reader == nullptr) return -1;
  int c = reader(gsv, context);
  if (c < 0) return -1;
  if (c == '\n') return 256;
  if (c == 'e') return 27;
  int control = ControlFor(c);
  if (control >= 0) return control;
  if (c == 'x') {
    int hi = HexValue(reader(gsv, context));
    if (hi < 0) return STR_E_ESCAPE;
    int lo = HexValue(reader(gsv, context));
    if (lo < 0) return STR_E_ESCAPE;
    return hi * 16 + lo;
  }
  if (IsOctal(c)) {
    int value = c - '0';
    bool too_big = false;
    int next;
    // The run of digits is read to its end even when the value is too big: \101 gives 65, \400
    // gives 256 and is refused. Only the character after the run shows where it ends, so that one
    // goes back to the caller through pending.
    while (IsOctal(next = reader(gsv, context))) {
      value = value * 8 + (next - '0');
      if (value > 255) too_big = true;
      if (value > 0xFFFF) value = 0xFFFF;  // keeps the sum bounded on long digit runs
    }
    if (pending != nullptr) *pending = next;
    return too_big ? STR_E_ESCAPE : value;
  }
  return c;
}

}  // extern "C"
