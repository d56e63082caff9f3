// Portable floats as decimal text.
//
// Both directions compute in the working form only (no platform floating point), so a text
// reads to the same 8 bytes and a value writes to the same text on every machine.
#include <cstring>

#include <zyn/locale.h>
#include "runtime/dates/kfloat_internal.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"

using kfloat::Num;

namespace {

constexpr int kBillion = 1000000000;
constexpr int64_t kExponentCap = 100000;  // far beyond any value that stays in range

KduLocale* LocaleOf(Gsv* gsv) {
  return LocSessionLocale(gsv);
}

bool IsWhite(KduLocale* locale, unsigned char c) {
  return c != 0 && (locCtype(locale, c) & LOC_WHITE) != 0;
}

char DecimalPoint(Gsv* gsv) {
  KduLocale* locale = LocaleOf(gsv);
  if (locale == nullptr || locale->decimal == 0 || locale->decimal > 255) return '.';
  return static_cast<char>(locale->decimal);
}

// 10 to the power n by squaring: 10, 100, 10000, ... multiplied in for each bit of n.
Num PowerOfTen(uint64_t n) {
  Num power = kfloat::kOne;
  Num base = kfloat::FromLong(10);
  while (n != 0) {
    if (n & 1) power = kfloat::Mul(power, base);
    n >>= 1;
    if (n != 0) base = kfloat::Mul(base, base);
    if (kfloat::IsInvalid(power) || kfloat::IsInvalid(base)) return kfloat::kInvalid;
  }
  return power;
}

// Bounded text assembly: the whole text is built, then as much as fits is copied.
struct Text {
  char buf[64];
  int len = 0;
  void Put(char c) {
    if (len < static_cast<int>(sizeof buf) - 1) buf[len++] = c;
  }
  void Put(const char* s) {
    while (*s != '\0') Put(*s++);
  }
  // Decimal digits of n, at least width of them (leading zeros).
  void Digits(uint32_t n, int width) {
    char d[10];
    int k = 0;
    do {
      d[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (k < width) d[k++] = '0';
    while (k > 0) Put(d[--k]);
  }
  void CopyTo(char* out, int size) const {
    int n = len < size - 1 ? len : size - 1;
    memcpy(out, buf, static_cast<size_t>(n));
    out[n] = '\0';
  }
};

int WriteErr(char* buffer, int size) {
  Text t;
  t.Put("ERR");
  t.CopyTo(buffer, size);
  return -2;
}

}  // namespace

extern "C" {

ZYN_API int KFLOAT_import(Gsv* gsv, const char* text, void* out) {
  if (out == nullptr) return -2;
  memset(out, 0, KFLOAT_SIZE);
  if (text == nullptr) return -2;
  KduLocale* locale = LocaleOf(gsv);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (IsWhite(locale, *p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';

  // Digits with at most one decimal point; each digit is value * 10 + digit.
  const Num ten = kfloat::FromLong(10);
  Num value = kfloat::kZero;
  int64_t digits = 0;
  int64_t fraction = 0;
  bool point = false;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9') {
      value = kfloat::Add(kfloat::Mul(value, ten), kfloat::FromLong(*p - '0'));
      ++digits;
      if (point) ++fraction;
    } else if (*p == '.' || *p == ',') {
      if (point) return -2;
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return -2;

  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool down = false;
    if (*p == '-' || *p == '+') down = *p++ == '-';
    for (; *p >= '0' && *p <= '9'; ++p)
      if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
    if (down) exponent = -exponent;
  }
  int64_t scale = fraction - exponent;
  while (IsWhite(locale, *p)) ++p;
  if (*p == '%') scale += 2;  // a percentage

  if (!kfloat::IsZero(value) && scale != 0) {
    const Num power = PowerOfTen(static_cast<uint64_t>(scale < 0 ? -scale : scale));
    value = scale > 0 ? kfloat::Div(value, power) : kfloat::Mul(value, power);
  }
  if (kfloat::IsInvalid(value)) return -2;
  value.sign = negative && !kfloat::IsZero(value) ? 1 : 0;
  kfloat::Pack(value, out);
  return 0;
}

ZYN_API int KFLOAT_export(Gsv* gsv, const void* value, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return -2;
  buffer[0] = '\0';
  if (value == nullptr) return WriteErr(buffer, size);
  const Num v = kfloat::Unpack(value);
  if (kfloat::IsInvalid(v)) return WriteErr(buffer, size);
  const char point = DecimalPoint(gsv);
  Text t;
  if (kfloat::IsZero(v)) {
    t.Put('0');
    t.Put(point);
    t.Put('0');
    t.CopyTo(buffer, size);
    return 0;
  }

  // Large and small magnitudes are brought into [1, 10) with a decimal exponent; the others are
  // written as they are.
  const Num billion = kfloat::FromLong(kBillion);
  const Num ten = kfloat::FromLong(10);
  Num mag = v;
  mag.sign = 0;
  int e = 0;
  if (mag.exp > kfloat::kBias + 30) {  // 2^31 or more
    while (mag.exp > kfloat::kBias + 30) {
      mag = kfloat::Div(mag, billion);
      e += 9;
    }
    while (kfloat::Cmp(mag, ten) >= 0) {
      mag = kfloat::Div(mag, ten);
      e += 1;
    }
  } else if (mag.exp < kfloat::kBias - 31) {  // below 2^-31
    while (mag.exp < kfloat::kBias - 30) {
      mag = kfloat::Mul(mag, billion);
      e -= 9;
    }
    while (!kfloat::IsInvalid(mag) && kfloat::Cmp(mag, kfloat::kOne) < 0) {
      mag = kfloat::Mul(mag, ten);
      e -= 1;
    }
  }

  // Integer part and nine fraction digits, the last one rounded by adding one half.
  uint32_t whole = 0;
  if (kfloat::IsInvalid(mag) || !kfloat::Truncate(mag, &whole) || whole > 0x7FFFFFFFu)
    return WriteErr(buffer, size);  // a stored value without its leading 1 that cannot scale
  const Num rest = kfloat::Sub(mag, kfloat::FromLong(static_cast<int32_t>(whole)));
  uint32_t fraction = 0;
  kfloat::Truncate(kfloat::Add(kfloat::Mul(rest, billion), kfloat::kHalf), &fraction);
  if (fraction >= static_cast<uint32_t>(kBillion)) {
    ++whole;
    if (e != 0 && whole >= 10) {
      whole = 1;
      ++e;
    }
    fraction = 0;
  }

  if (v.sign != 0) t.Put('-');
  t.Digits(whole, 1);
  t.Put(point);
  if (fraction == 0) {
    t.Put('0');
  } else {
    t.Digits(fraction, 9);
    while (t.buf[t.len - 1] == '0') --t.len;  // trailing zeros of the nine digits go
  }
  if (e != 0) {
    t.Put('e');
    if (e < 0) {
      t.Put('-');
      t.Digits(static_cast<uint32_t>(-e), 1);
    } else {
      t.Digits(static_cast<uint32_t>(e), 2);
    }
  }
  t.CopyTo(buffer, size);
  return 0;
}

}  // extern "C"
