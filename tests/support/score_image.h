// Builds a scoring-program image for the interpreter: the header, the term regions, the slots,
// the code and the term vectors after it, each region at a multiple of 8. No GoogleTest here:
// the benchmark uses it too.
#ifndef ZYN_TESTS_SUPPORT_SCORE_IMAGE_H
#define ZYN_TESTS_SUPPORT_SCORE_IMAGE_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace zyn_test {

struct ScoreImage {
  std::vector<std::vector<uint8_t>> bits;    // a bit set per bit term, from document 0
  std::vector<std::vector<uint16_t>> words;  // a u16 vector per 16-bit term
  std::vector<std::vector<int32_t>> wide;    // an i32 vector per 32-bit term
  uint32_t slots16 = 0, slots64 = 0;
  std::vector<uint16_t> code;
  std::vector<uint64_t> block;  // the image (8-byte aligned)

  // Lays the image out (again: a run advances the bit-term cursors); its first byte.
  uint8_t* Build() {
    auto up = [](uint32_t n) { return (n + 7u) & ~7u; };
    uint32_t at = 56;
    const uint32_t cur = at;
    at = up(at + 4u * static_cast<uint32_t>(bits.size()));
    const uint32_t off16 = at;
    at = up(at + 4u * static_cast<uint32_t>(words.size()));
    const uint32_t off32 = at;
    at = up(at + 4u * static_cast<uint32_t>(wide.size()));
    const uint32_t s16 = at;
    at = up(at + 2u * slots16);
    const uint32_t s64 = at;
    at = up(at + 8u * slots64);
    const uint32_t c = at;
    at = up(at + 2u * static_cast<uint32_t>(code.size()));
    std::vector<uint32_t> places;
    for (auto& b : bits) places.push_back(at), at = up(at + static_cast<uint32_t>(b.size()));
    for (auto& w : words) places.push_back(at), at = up(at + 2u * static_cast<uint32_t>(w.size()));
    for (auto& w : wide) places.push_back(at), at = up(at + 4u * static_cast<uint32_t>(w.size()));
    block.assign(at / 8 + 1, 0);
    uint8_t* im = reinterpret_cast<uint8_t*>(block.data());
    auto put = [im](uint32_t pos, uint32_t v) { std::memcpy(im + pos, &v, 4); };
    const uint32_t header[14] = {cur,   static_cast<uint32_t>(bits.size()),
                                 off16, static_cast<uint32_t>(words.size()),
                                 off32, static_cast<uint32_t>(wide.size()),
                                 0,     0,
                                 s16,   slots16,
                                 s64,   slots64,
                                 c,     static_cast<uint32_t>(code.size())};
    for (int i = 0; i < 14; ++i) put(4u * static_cast<uint32_t>(i), header[i]);
    size_t p = 0;
    for (size_t t = 0; t < bits.size(); ++t, ++p) {
      put(cur + 4u * static_cast<uint32_t>(t), places[p]);
      std::memcpy(im + places[p], bits[t].data(), bits[t].size());
    }
    for (size_t t = 0; t < words.size(); ++t, ++p) {
      put(off16 + 4u * static_cast<uint32_t>(t), places[p]);
      std::memcpy(im + places[p], words[t].data(), 2 * words[t].size());
    }
    for (size_t t = 0; t < wide.size(); ++t, ++p) {
      put(off32 + 4u * static_cast<uint32_t>(t), places[p]);
      std::memcpy(im + places[p], wide[t].data(), 4 * wide[t].size());
    }
    std::memcpy(im + c, code.data(), 2 * code.size());
    return im;
  }
};

}  // namespace zyn_test

#endif
