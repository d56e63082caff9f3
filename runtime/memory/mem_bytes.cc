// Unaligned little-endian access to memory and the overlapping move.
#include <cstring>

#include <zyn/mem.h>

extern "C" {

// Builds the value from single bytes, lowest first, so p needs no alignment and the host's byte
// order does not matter: bytes 34 12 (hex) give 0x1234.
ZYN_API uint16_t MEM_shortp(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

ZYN_API uint32_t MEM_longp(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would not fit.
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

ZYN_API uint32_t MEM_threep(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16);
}

ZYN_API uint16_t MEM_set_shortp(void* p, uint16_t value) {
  unsigned char* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
  return value;
}

ZYN_API uint32_t MEM_set_longp(void* p, uint32_t value) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(value >> (8 * k));
  return value;
}

// Leaves the fourth byte at p untouched: 0x12345678 stores 78 56 34 and returns 0x345678.
ZYN_API uint32_t MEM_set_threep(void* p, uint32_t value) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int k = 0; k < 3; ++k) b[k] = static_cast<unsigned char>(value >> (8 * k));
  return value & 0xFFFFFFu;
}

ZYN_API void xMemmove(void* destination, const void* source, int count) {
  // Must come before the cast, which would turn a negative count into a huge size.
  if (count <= 0 || destination == source) return;
  memmove(destination, source, static_cast<size_t>(count));
}

}  // extern "C"
