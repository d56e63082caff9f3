// Helpers shared by the container sources; not exported.
#ifndef ZYN_RUNTIME_CONTAINERS_UNITS_INTERNAL_H
#define ZYN_RUNTIME_CONTAINERS_UNITS_INTERNAL_H

#include <cstdint>
#include <cstring>

namespace zyn_cont {

// Unit i of a packed array of the given width (1, 16 or 32 bits; any other width is one byte per
// unit); width 1 units are 0 or 1. Wider units are copied bytewise, so the array needs no
// alignment.
inline uint32_t GetUnit(const void* units, int width, uint64_t i) {
  const auto* b = static_cast<const uint8_t*>(units);
  switch (width) {
    case 1:
      return (b[i / 8] >> (i % 8)) & 1u;
    case 16: {
      uint16_t v;
      std::memcpy(&v, b + 2 * i, 2);
      return v;
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, b + 4 * i, 4);
      return v;
    }
    default:
      return b[i];
  }
}

// Stores v as unit i (truncated to the width; width 1 stores whether v is non-zero).
inline void SetUnit(void* units, int width, uint64_t i, uint32_t v) {
  auto* b = static_cast<uint8_t*>(units);
  switch (width) {
    case 1:
      if (v != 0)
        b[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      else
        b[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
      break;
    case 16: {
      uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(b + 2 * i, &x, 2);
      break;
    }
    case 32:
      std::memcpy(b + 4 * i, &v, 4);
      break;
    default:
      b[i] = static_cast<uint8_t>(v);
      break;
  }
}

}  // namespace zyn_cont

#endif
