// Portable floats: the stored form, the working form and the arithmetic.
//
// Every operation unpacks its operands into the working form (sign, 16-bit biased exponent,
// 64-bit mantissa with the leading 1 in the top bit), computes, normalises and packs. Mantissas
// are cut, never rounded: shifting right drops bits, products keep their top 64 bits, quotients
// are floors, and packing keeps the top 52 fraction bits. Stored values therefore come out the
// same on every machine, which is what record-database files and sort orders rely on.
#include <cstring>

#include "runtime/dates/kfloat_internal.h"

namespace kfloat {

namespace {

constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;

}  // namespace

// Stored form, big-endian:
//   byte 0 bit 7      sign
//   bits 62..52       exponent, biased by 1023 (2047: invalid)
//   bits 51..0        fraction
Num Unpack(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  uint64_t bits = 0;
  for (int i = 0; i < KFLOAT_SIZE; ++i) bits = (bits << 8) | b[i];
  Num n;
  n.sign = static_cast<uint32_t>(bits >> 63);
  n.exp = static_cast<uint16_t>((bits >> 52) & 0x7FF);
  n.m = (bits & kFractionMask) << 11;
  if (n.exp != 0) n.m |= kTopBit;
  return n;
}

void Pack(const Num& n, void* bytes) {
  uint64_t bits;
  if (IsInvalid(n)) {
    bits = uint64_t{kInvalidExp} << 52;
  } else {
    bits = (uint64_t{n.sign & 1} << 63) | (uint64_t{n.exp} << 52) | ((n.m >> 11) & kFractionMask);
  }
  auto* b = static_cast<uint8_t*>(bytes);
  for (int i = KFLOAT_SIZE - 1; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
}

Num Normalise(Num n) {
  if (n.m == 0) return kZero;
  while ((n.m & kTopBit) == 0) {
    n.m <<= 1;
    n.exp = static_cast<uint16_t>(n.exp - 1);
  }
  return IsInvalid(n) ? kInvalid : n;
}

Num Add(const Num& a, const Num& b) {
  if (IsInvalid(a) || IsInvalid(b)) return kInvalid;
  const Num& big = a.exp >= b.exp ? a : b;
  const Num& small = a.exp >= b.exp ? b : a;
  const unsigned shift = static_cast<unsigned>(big.exp - small.exp);
  if (shift >= 64) return big;
  const uint64_t low = small.m >> shift;
  Num r{big.sign, big.exp, 0};
  if (big.sign == small.sign) {
    r.m = big.m + low;
    if (r.m < big.m) {  // carry out of the top bit
      r.m = (r.m >> 1) | kTopBit;
      r.exp = static_cast<uint16_t>(r.exp + 1);
    }
  } else if (big.m >= low) {
    r.m = big.m - low;
  } else {  // equal exponents and the other mantissa was larger: the difference changes sign
    r.m = low - big.m;
    r.sign = small.sign;
  }
  return Normalise(r);
}

Num Sub(const Num& a, const Num& b) {
  Num negated = b;
  negated.sign ^= 1;
  return Add(a, negated);
}

Num Mul(const Num& a, const Num& b) {
  if (IsInvalid(a) || IsInvalid(b)) return kInvalid;
  const unsigned __int128 product = static_cast<unsigned __int128>(a.m) * b.m;
  Num r;
  r.sign = a.sign ^ b.sign;
  r.exp = static_cast<uint16_t>(a.exp + b.exp - (kBias - 1));
  r.m = static_cast<uint64_t>(product >> 64);
  return Normalise(r);
}

Num Div(const Num& a, const Num& b) {
  if (IsInvalid(a) || IsInvalid(b) || (b.m >> 48) == 0) return kInvalid;
  // The quotient of two mantissas lies below 2: when the dividend's top word is not below the
  // divisor's, the dividend is halved first so that the 64-bit quotient cannot overflow, and the
  // exponent makes up for it.
  unsigned __int128 dividend = static_cast<unsigned __int128>(a.m) << 64;
  Num r;
  r.sign = a.sign ^ b.sign;
  r.exp = static_cast<uint16_t>(a.exp - b.exp + (kBias - 1));
  if ((a.m >> 48) >= (b.m >> 48)) {
    dividend >>= 1;
    r.exp = static_cast<uint16_t>(r.exp + 1);
  }
  const unsigned __int128 q = dividend / b.m;
  if ((q >> 64) != 0) return kInvalid;  // only a divisor without its leading 1 gets here
  r.m = static_cast<uint64_t>(q);
  return Normalise(r);
}

Num FromLong(int32_t n) {
  const uint32_t magnitude =
      n < 0 ? static_cast<uint32_t>(0) - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  // The magnitude in the top 32 bits with exponent 1023 + 31 has the value of the magnitude.
  Num r{n < 0 ? 1u : 0u, static_cast<uint16_t>(kBias + 31), uint64_t{magnitude} << 32};
  return Normalise(r);
}

int Cmp(const Num& a, const Num& b) {
  if (a.sign != b.sign) return a.sign != 0 ? -1 : 1;
  int r = 0;
  if (a.exp != b.exp) {
    r = a.exp > b.exp ? 1 : -1;
  } else if (a.m != b.m) {
    r = a.m > b.m ? 1 : -1;
  }
  return a.sign != 0 ? -r : r;
}

bool Truncate(const Num& a, uint32_t* magnitude) {
  *magnitude = 0;
  if (IsInvalid(a)) return false;
  if (a.exp < kBias) return true;  // below 1
  const unsigned shift = a.exp - kBias;
  if (shift >= 32) return false;
  *magnitude = static_cast<uint32_t>(a.m >> (63 - shift));
  return true;
}

}  // namespace kfloat

using kfloat::Num;

namespace {

template <Num (*Op)(const Num&, const Num&)>
int Binary(const void* a, const void* b, void* out) {
  if (out == nullptr) return -2;
  if (a == nullptr || b == nullptr) {
    kfloat::Pack(kfloat::kInvalid, out);
    return 0;
  }
  kfloat::Pack(Op(kfloat::Unpack(a), kfloat::Unpack(b)), out);
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int KFLOAT_cmp(Gsv*, const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return kfloat::Cmp(kfloat::Unpack(a), kfloat::Unpack(b));
}

ZYN_API int KFLOAT_add(Gsv*, const void* a, const void* b, void* out) {
  return Binary<kfloat::Add>(a, b, out);
}

ZYN_API int KFLOAT_subtract(Gsv*, const void* a, const void* b, void* out) {
  return Binary<kfloat::Sub>(a, b, out);
}

ZYN_API int KFLOAT_multiply(Gsv*, const void* a, const void* b, void* out) {
  return Binary<kfloat::Mul>(a, b, out);
}

ZYN_API int KFLOAT_divide(Gsv*, const void* a, const void* b, void* out) {
  return Binary<kfloat::Div>(a, b, out);
}

ZYN_API int KFLOAT_negate(Gsv*, const void* a, void* out) {
  if (out == nullptr) return -2;
  if (a == nullptr) {
    kfloat::Pack(kfloat::kInvalid, out);
    return 0;
  }
  uint8_t bytes[KFLOAT_SIZE];
  memcpy(bytes, a, sizeof bytes);
  const Num n = kfloat::Unpack(bytes);
  if (!kfloat::IsInvalid(n) && !kfloat::IsZero(n)) bytes[0] ^= 0x80;
  memcpy(out, bytes, sizeof bytes);
  return 0;
}

ZYN_API int KFLOAT_from_long(Gsv*, int32_t n, void* out) {
  if (out == nullptr) return -2;
  kfloat::Pack(kfloat::FromLong(n), out);
  return 0;
}

ZYN_API int KFLOAT_to_long(Gsv*, const void* a, int32_t* out) {
  if (out == nullptr) return -2;
  *out = 0;
  if (a == nullptr) return -2;
  const Num n = kfloat::Unpack(a);
  uint32_t magnitude;
  if (!kfloat::Truncate(n, &magnitude)) return -2;
  // A magnitude that does not fit is refused rather than wrapped: only -2^31 has no positive
  // counterpart.
  const uint32_t limit = n.sign != 0 ? 0x80000000u : 0x7FFFFFFFu;
  if (magnitude > limit) return -2;
  *out = n.sign != 0 ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
  return 0;
}

}  // extern "C"
