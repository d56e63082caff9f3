// Bit vectors.
#include <zyn/bitvec.h>

#include <zyn/utl.h>

namespace {

// Bit i of a vector is bit i % 8 of byte i / 8, least significant first, and the functions below
// share mask tables built on that layout. This constant drops the high bits that ~ sets once its
// operand is promoted to int.
constexpr uint8_t kAllBits = 0xFF;

// f(a, b) for one bit by the truth table code.
bool Apply(int code, bool a, bool b) {
  // The code holds one result bit per operand pair: bit 0 for 1,1, bit 1 for 1,0, bit 2 for 0,1
  // and bit 3 for 0,0. Code 7 is thus OR: a = 0, b = 1 picks bit 2, which is set.
  int bit = a ? (b ? 0 : 1) : (b ? 2 : 3);
  return ((code >> bit) & 1) != 0;
}

constexpr uint8_t PopCount(unsigned v) {
  return v == 0 ? 0 : static_cast<uint8_t>((v & 1) + PopCount(v >> 1));
}

struct CountTable {
  uint8_t v[256];
  constexpr CountTable() : v() {
    for (unsigned i = 0; i < 256; ++i) v[i] = PopCount(i);
  }
};
constexpr CountTable kCounts;

}  // namespace

extern "C" ZYN_API const uint8_t BITMask[8] = {1, 2, 4, 8, 16, 32, 64, 128};
// Entry r keeps the low r bits. Entry 0 keeps none, so callers treat a whole last byte separately.
extern "C" ZYN_API const uint8_t BITMask1[8] = {0, 1, 3, 7, 15, 31, 63, 127};
extern "C" ZYN_API const uint8_t BITMaskc[256] = {
#define C4(n) kCounts.v[n], kCounts.v[n + 1], kCounts.v[n + 2], kCounts.v[n + 3]
#define C16(n) C4(n), C4(n + 4), C4(n + 8), C4(n + 12)
#define C64(n) C16(n), C16(n + 16), C16(n + 32), C16(n + 48)
    C64(0), C64(64), C64(128), C64(192)
#undef C64
#undef C16
#undef C4
};

extern "C" {

// A set result is returned as the bit's mask, 1 to 128, not as plain 1: bit 10 lies in byte 1 and
// gives 4.
ZYN_API int BIT_boole(Gsv*, uint8_t* vector, uint32_t bit, int code, int b) {
  if (vector == nullptr) return 0;
  uint8_t& byte = vector[bit / 8];
  uint8_t mask = BITMask[bit % 8];
  bool value = Apply(code, (byte & mask) != 0, b != 0);
  if (value) {
    byte = static_cast<uint8_t>(byte | mask);
    return mask;
  }
  byte = static_cast<uint8_t>(byte & ~mask);
  return 0;
}

// Whole bytes are combined, so a length of 10 rewrites 16 bits of a, and NOR or NAND may set bits
// past the length.
ZYN_API int BIT_merge(Gsv* gsv, uint8_t* a, const uint8_t* b, uint32_t bits, int code) {
  if (code != BIT_AND && code != BIT_B && code != BIT_OR && code != BIT_NOR && code != BIT_NAND)
    return UTL_internal_error(gsv, -2, "Bad bit combo %d", code);
  if (a == nullptr || b == nullptr) return -2;
  uint32_t bytes = bits / 8 + (bits % 8 != 0 ? 1 : 0);
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t x = a[i], y = b[i];
    switch (code) {
      case BIT_AND:
        x = x & y;
        break;
      case BIT_B:
        x = y;
        break;
      case BIT_OR:
        x = x | y;
        break;
      case BIT_NOR:
        x = static_cast<uint8_t>(~(x | y) & kAllBits);
        break;
      default:
        x = static_cast<uint8_t>(~(x & y) & kAllBits);
        break;
    }
    a[i] = x;
  }
  return 0;
}

ZYN_API int BIT_vctand(Gsv*, uint8_t* a, uint8_t* b, uint32_t bytes, uint32_t bits) {
  if (a == nullptr || b == nullptr) return 0;
  // This changes b itself; the AND below then clears the same tail bits in a, so they cannot
  // affect the result.
  if (bits % 8 != 0 && bits / 8 < bytes) b[bits / 8] &= BITMask1[bits % 8];
  uint8_t any = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    a[i] &= b[i];
    any |= a[i];
  }
  return any != 0 ? 1 : 0;
}

ZYN_API uint32_t BIT_count(Gsv*, const uint8_t* vector, uint32_t bits) {
  if (vector == nullptr) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < bits / 8; ++i) n += BITMaskc[vector[i]];
  // The test keeps a length that is a multiple of 8 from reading one byte too many.
  if (bits % 8 != 0) n += BITMaskc[vector[bits / 8] & BITMask1[bits % 8]];
  return n;
}

}  // extern "C"
