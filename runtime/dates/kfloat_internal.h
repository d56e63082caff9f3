// The working form of portable floats, shared by the arithmetic (kfloat.cc) and the text
// conversions (kfloat_text.cc).
#ifndef ZYN_RUNTIME_DATES_KFLOAT_INTERNAL_H
#define ZYN_RUNTIME_DATES_KFLOAT_INTERNAL_H

#include <cstdint>

#include <zyn/kfloat.h>

namespace kfloat {

inline constexpr uint16_t kBias = 1023;
inline constexpr uint16_t kInvalidExp = 2047;  // this exponent and above: the invalid value
inline constexpr uint64_t kTopBit = uint64_t{1} << 63;

// Sign, exponent biased by 1023 (16-bit arithmetic, so an exponent that goes below 0 wraps to a
// value above 2047), and a 64-bit mantissa with its leading 1 in the top bit. An all-zero
// mantissa is zero.
struct Num {
  uint32_t sign;
  uint16_t exp;
  uint64_t m;
};

inline constexpr Num kZero = {0, 0, 0};
inline constexpr Num kInvalid = {0, kInvalidExp, 0};
inline constexpr Num kHalf = {0, kBias - 1, kTopBit};
inline constexpr Num kOne = {0, kBias, kTopBit};

inline bool IsInvalid(const Num& n) {
  return n.exp >= kInvalidExp;
}
inline bool IsZero(const Num& n) {
  return n.m == 0 && n.exp == 0;
}

// Unpacking sets the leading 1 when the exponent is not 0 (a value with exponent 0 is taken as it
// is); packing drops it and keeps the top 52 fraction bits, cutting the rest off.
Num Unpack(const void* bytes);
void Pack(const Num& n, void* bytes);

// Zero becomes sign 0 and exponent 0; otherwise the mantissa is shifted up to its top bit and an
// exponent of 2047 or more gives the invalid value.
Num Normalise(Num n);

Num Add(const Num& a, const Num& b);
Num Sub(const Num& a, const Num& b);
Num Mul(const Num& a, const Num& b);
Num Div(const Num& a, const Num& b);
Num FromLong(int32_t n);
// -1, 0 or 1 by sign, then exponent, then mantissa.
int Cmp(const Num& a, const Num& b);
// The magnitude truncated, for values below 2^32; false when it is larger (or invalid).
bool Truncate(const Num& a, uint32_t* magnitude);

}  // namespace kfloat

#endif
