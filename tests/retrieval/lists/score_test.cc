// Score arithmetic: term scores against the published figures and against the tables computed
// from their formulas, ratio scores, combinations, the store into every row of the mode table
// (and with the maximum weights), proximity scores, conversions between every pair of widths,
// the position counter in both modes, evaluation blocks and the word marks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// The tables of the term and proximity scores, from their formulas.
struct Tables {
  // The names ending in hi are indexed by the high byte of a 16-bit x and those ending in lo by
  // its low byte, so two small tables stand for one exponential. near_hi needs only 128 entries
  // because a span below 1024 times 32 stays below 32768.
  uint32_t term_hi[256], term_lo[256], near_hi[128], near_lo[256];
  Tables() {
    for (int k = 0; k < 256; ++k) {
      // Entries are fractions scaled by 32768. The term tables round down and the proximity tables
      // below round to nearest; mixing the two would shift some scores by one.
      term_hi[k] = static_cast<uint32_t>(std::floor(32768.0L * std::pow(2.0L, -300.0L * k / 256)));
      term_lo[k] =
          static_cast<uint32_t>(std::floor(32768.0L * std::pow(2.0L, -300.0L * k / 65536)));
      near_lo[k] = static_cast<uint32_t>(std::llround(32768.0L * std::pow(2.0L, -k / 3276.8L)));
      if (k < 128)
        near_hi[k] = static_cast<uint32_t>(std::llround(32768.0L * std::pow(2.0L, -k / 12.8L)));
    }
  }
  // Both factors are at most 32768, so the product is at most 2^30 and fits 32 bits. The result
  // falls from 16384 at x = 0 towards 0.
  uint32_t Decay(uint32_t x) const { return term_lo[x & 255] * term_hi[x >> 8] / 65536; }
  // The general formula of the term score, out of max.
  uint32_t Term(uint32_t n, uint32_t w, uint32_t max) const {
    // x is the share n / w in 65536ths. For n = 1 and w = 2000 it is 32: Decay gives 29604 * 32768
    // / 65536 = 14802, the loss is 14802 * 10000 / 65536 = 2258, and the score is 7742.
    const uint32_t x = static_cast<uint32_t>(uint64_t{n} * 65536 / w);
    // Reached once n is at least w. The early return also keeps x >> 8 inside the 256 entries of
    // term_hi.
    if (x >= 65536) return max;
    // Decay is at most 16384, a quarter of 65536, so one occurrence already earns about three
    // quarters of max.
    return max - Decay(x) * max / 65536;
  }
};

// The tables are built on the first call and shared by the later ones.
const Tables& T() {
  static const Tables t;
  return t;
}

// The part 3 * w / 2000 is an integer division: 3 for weight 2000, but 0 for weights up to 666.
// With n = 3, w = 2000 and max = 10000 the score is 60000 / (3 + 6 + 1) = 6000.
uint32_t Ratio(uint32_t n, uint32_t w, uint32_t max) {
  return static_cast<uint32_t>(uint64_t{n} * 2 * max / (3 * w / 2000 + 2 * uint64_t{n} + 1));
}

TEST(ScoreTest, PublishedFigures) {
  EXPECT_EQ(EvTermScore(1, EV_WEIGHTS_DEFAULT, 0), 7742);
  // At 74 the decay is 7, and 7 * 10000 / 65536 still takes off 1. At 75 the decay is 6 and the
  // loss rounds down to 0, hence the full score on the next line.
  EXPECT_EQ(EvTermScore(74, EV_WEIGHTS_DEFAULT, 0), 9999);
  EXPECT_EQ(EvTermScore(75, EV_WEIGHTS_DEFAULT, 0), 10000);
  EXPECT_EQ(EvTermScore(0, EV_WEIGHTS_DEFAULT, 0), 0);
  EXPECT_EQ(EvTermScore(3, EV_WEIGHTS_MAXIMUM, 0), 10000);
  const uint16_t t2000[] = {0, 7742, 7967, 8169, 8351, 8510, 8658, 8792, 8912, 9017, 9115, 9203};
  for (uint16_t n = 0; n < 12; ++n) EXPECT_EQ(EvTermScore(n, EV_WEIGHTS_DEFAULT, 0), t2000[n]);
  EXPECT_EQ(EvTermScore(20, EV_WEIGHTS_DEFAULT, 0), 9688);
  EXPECT_EQ(EvTermScore(40, EV_WEIGHTS_DEFAULT, 0), 9961);
  // A null table makes the index the weight; 0 counts as 2000.
  EXPECT_EQ(EvTermScore(1, nullptr, 100), 9688);
  EXPECT_EQ(EvTermScore(2, nullptr, 100), 9961);
  EXPECT_EQ(EvTermScore(3, nullptr, 100), 9996);
  for (uint16_t n : {4, 5, 99, 100, 60000}) EXPECT_EQ(EvTermScore(n, nullptr, 100), 10000) << n;
  EXPECT_EQ(EvTermScore(1, nullptr, 20000), 7524);
  // Only the share counts: 10 out of 20000 gives the same x as 1 out of 2000, and so the same
  // 7742.
  EXPECT_EQ(EvTermScore(10, nullptr, 20000), 7742);
  EXPECT_EQ(EvTermScore(1, nullptr, 0), 7742);
  const uint16_t weights[3] = {100, 0, 20000};
  EXPECT_EQ(EvTermScore(1, weights, 0), 9688);
  EXPECT_EQ(EvTermScore(1, weights, 1), 7742);
  EXPECT_EQ(EvTermScore(1, weights, 2), 7524);
  // Combining multiplies the distances from the maximum: 10000 - 2258 * 2258 / 2500 = 7961. Two
  // zeros would give 10000 - 40000, which is why the result below is held at 0.
  EXPECT_EQ(EvScoreCombine(7742, 7742), 7961);
  EXPECT_EQ(EvScoreCombine(10000, 1234), 10000);
  EXPECT_EQ(EvScoreCombine(0, 0), 0);  // would be negative: the lowest score instead
  // The last argument tells how the distance is coded: 0 for packed paragraph, sentence and word
  // parts, 1 for a plain word count. With two terms the span is the distance less 1, so adjacent
  // terms still lose a little.
  EXPECT_EQ(EvNearScore(2, 2, 0, 0), 9932);
  EXPECT_EQ(EvNearScore(0x100, 2, 0, 0), 9095);
  EXPECT_EQ(EvNearScore(0x10000, 2, 0, 0), 5115);
  EXPECT_EQ(EvNearScore(50, 1, 0, 0), 10000);
  EXPECT_EQ(EvNearScore(1, 2, 0, 0), 10000);  // span 0
  EXPECT_EQ(EvNearScore(1025, 2, 0, 1), 0);   // span 1024
  EXPECT_EQ(EvNearScore(-5, 2, 0, 1), 10000);
}

// Every score follows the formula over the tables computed from their definitions; the weight
// 2000 reads its table below 75 occurrences and gives 10000 from there on.
TEST(ScoreTest, TermScoresFollowTheTables) {
  const Tables& t = T();
  EXPECT_EQ(t.term_hi[1], 14543u);
  EXPECT_EQ(t.term_hi[2], 6455u);
  EXPECT_EQ(t.term_hi[12], 1u);
  EXPECT_EQ(t.term_hi[13], 0u);
  EXPECT_EQ(t.term_lo[1], 32664u);
  EXPECT_EQ(t.term_lo[255], 14590u);
  EXPECT_EQ(t.near_hi[1], 31041u);
  EXPECT_EQ(t.near_lo[1], 32761u);
  EXPECT_EQ(t.near_lo[255], 31047u);
  // These weights lie around the table and byte boundaries. 2000 is left out because its scores by
  // type round differently and have their own loop below.
  for (uint32_t w : {1u, 2u, 3u, 7u, 100u, 255u, 256u, 257u, 300u, 1999u, 2001u, 20000u, 65535u}) {
    // Running to w + 2 passes the point where n reaches the weight and the score becomes the
    // maximum; the cap keeps n within 16 bits.
    for (uint32_t n = 1; n <= std::min<uint32_t>(w + 2, 65535); ++n) {
      const uint16_t weight = static_cast<uint16_t>(w);
      ASSERT_EQ(EvTermScore(static_cast<uint16_t>(n), &weight, 0), t.Term(n, w, 10000))
          << n << " " << w;
      // For these weights the 8-bit score comes from the formula with max = 100, not from rounding
      // the 10000-based score.
      ASSERT_EQ(EvTermScoreByType(static_cast<uint16_t>(n), &weight, 0, 0, 8),
                static_cast<int32_t>(t.Term(n, w, 100)))
          << n << " " << w;
      ASSERT_EQ(EvTermScoreRatio(static_cast<uint16_t>(n), &weight, 0), Ratio(n, w, 10000));
    }
  }
  for (uint32_t n = 1; n < 2100; ++n) {
    const uint32_t want = n < 75 ? t.Term(n, 2000, 10000) : 10000;
    ASSERT_EQ(EvTermScore(static_cast<uint16_t>(n), EV_WEIGHTS_DEFAULT, 0), want) << n;
    // Weight 2000 rounds its 16-bit score instead. For n = 1 that gives (7742 + 50) / 100 = 77,
    // where the formula with max = 100 would give 78.
    const uint32_t byte = n < 75 ? (want + 50) / 100 : 100;
    ASSERT_EQ(EvTermScoreByType(static_cast<uint16_t>(n), EV_WEIGHTS_DEFAULT, 0, 0, 8),
              static_cast<int32_t>(byte))
        << n;
  }
  // Proximity: every span.
  for (uint32_t span = 1; span < 1024; ++span) {
    const uint32_t x = span * 32;
    // The product is 16384 at span 0, and 16384 * 40000 / 65536 = 10000, so the factor 40000
    // scales the decay to the full score.
    const uint32_t e = t.near_lo[x & 255] * t.near_hi[x >> 8] / 65536;
    ASSERT_EQ(EvNearScore(static_cast<int32_t>(span + 1), 2, 0, 1), e * 40000 / 65536) << span;
  }
  // A sentence counts 15 words, a paragraph 100.
  EXPECT_EQ(EvNearScore(0x0300, 3, 0, 0), EvNearScore(45, 3, 0, 1));
  // Two paragraphs count as 200 words; the sentence and word parts, 3 and 5, add nothing once the
  // paragraph part is set.
  EXPECT_EQ(EvNearScore(0x020305, 2, 0, 0), EvNearScore(200, 2, 0, 1));
}

template <typename E>
E Get(const void* v, uint32_t i) {
  // Copying the bytes avoids reading a byte buffer through a pointer of another type, whatever its
  // alignment.
  E e;
  memcpy(&e, static_cast<const char*>(v) + i * sizeof(E), sizeof(E));
  return e;
}

TEST(ScoreTest, StoreEveryRow) {
  const uint16_t w[4] = {2000, 2000, 2000, 2000};
  const uint16_t n = 3;
  const uint32_t s16 = EvTermScore(n, w, 0), s8 = T().Term(n, 2000, 100);
  const uint32_t s8r = (s16 + 50) / 100;
  (void)s8;
  // Mode 0 combines with the old score, mode 4 merges ratios. The merge turns the old score back
  // into a count: 6000 gives 4 * 6000 / (2 * 4000) = 3, then n = 3 and 1 are added, and Ratio(7,
  // 2000, 10000) is 7777. An old score at the maximum would make that divisor 0, so it has a row
  // of its own.
  const struct {
    uint16_t mode;
    uint8_t width;
    int64_t old;
    int64_t want;
  } rows[] = {
      {0, 8, 0, s8r},
      {0, 8, 80, 100 - (100 - 80) * (100 - int64_t{s8r}) / 25},
      {1, 8, 5, 100},
      {2, 8, 5, 100},
      {4, 8, 0, Ratio(3, 2000, 100)},
      {4, 8, 50, Ratio(3 + (3 * 2000 / 2000 + 1) * 50 / (2 * 50) + 1, 2000, 100)},
      {4, 8, 100, 100},  // at the maximum: stays
      {0, 16, 0, s16},
      {0, 16, 8000, 10000 - (10000 - 8000) * (10000 - int64_t{s16}) / 2500},
      {1, 16, 1, 10000},
      {2, 16, 1, 10000},
      {4, 16, 0, Ratio(3, 2000, 10000)},
      {4, 16, 6000, Ratio(3 + 4 * 6000 / (2 * 4000) + 1, 2000, 10000)},
      {0, 32, 0, s16},
      {0, 32, 9000, 10000 - (10000 - 9000) * (10000 - int64_t{s16}) / 2500},
      {1, 32, 77, 10000},
      {2, 32, 20000, 20000 + 3 * 10000},
      {4, 32, 0, Ratio(3, 2000, 10000)},
      {3, 16, 77, 77},  // no row: unchanged
      {3, 8, 7, 7},
      {5, 32, 7, 7},
  };
  for (const auto& r : rows) {
    // The trace number holds both values: 416 means mode 4 at 16 bits.
    SCOPED_TRACE(r.mode * 100 + r.width);
    uint8_t v[16] = {};
    const uint32_t doc = 2;
    switch (r.width) {
      case 8:
        v[doc] = static_cast<uint8_t>(r.old);
        break;
      case 16: {
        const uint16_t o = static_cast<uint16_t>(r.old);
        memcpy(v + 2 * doc, &o, 2);
        break;
      }
      case 32: {
        const int32_t o = static_cast<int32_t>(r.old);
        memcpy(v + 4 * doc, &o, 4);
        break;
      }
    }
    EvScoreStore(v, n, w, doc, r.mode, r.width);
    const int64_t got = r.width == 8    ? Get<uint8_t>(v, doc)
                        : r.width == 16 ? Get<uint16_t>(v, doc)
                                        : Get<int32_t>(v, doc);
    EXPECT_EQ(got, r.want);
    // Storing over 0 in mode 0 has nothing to combine with, so the score by type must equal what
    // was stored.
    if (r.mode == 0 && r.old == 0) {
      EXPECT_EQ(EvTermScoreByType(n, w, doc, r.mode, r.width), r.want);
    }
  }
  // Bits.
  uint8_t bits[2] = {};
  // Document 9 is bit 1 of byte 1, counting from the lowest bit.
  EvScoreStore(bits, 1, EV_WEIGHTS_DEFAULT, 9, 0, 1);
  EXPECT_EQ(bits[1], 0x02);
  // The maximum weights store the width's maximum in every mode, bits included; mode 1 on 32
  // bits is the sum row it moves onto.
  for (uint16_t mode : {0, 1, 2, 3, 4}) {
    for (uint8_t width : {1, 8, 16, 32}) {
      SCOPED_TRACE(mode * 100 + width);
      uint8_t v[16] = {};
      EvScoreStore(v, 2, EV_WEIGHTS_MAXIMUM, 1, mode, width);
      int64_t got = 0, want = width == 8 ? 100 : 10000;
      switch (width) {
        case 1:
          // Comparing the whole byte also proves that no neighbouring document's bit was set.
          got = v[0] == 0x02;
          want = 1;
          break;
        case 8:
          got = Get<uint8_t>(v, 1);
          break;
        case 16:
          got = Get<uint16_t>(v, 1);
          break;
        case 32:
          got = Get<int32_t>(v, 1);
          if (mode == 1) want = 20000;
          break;
      }
      // With two occurrences the ratio is 40000 / (3 + 4 + 1) = 5000, or 50 at 8 bits. A single
      // bit is set either way, so width 1 keeps its expected value.
      if (mode == 3 && width != 1) {
        // Mode 3 moves onto the ratio rows (the default weight).
        want = Ratio(2, 2000, width == 8 ? 100 : 10000);
      }
      EXPECT_EQ(got, want);
      // The function that only returns the score ignores the mode here and gives 100 even for
      // width 1, while ordinary weights give 1 for a bit, as checked below.
      EXPECT_EQ(EvTermScoreByType(2, EV_WEIGHTS_MAXIMUM, 1, mode, width), width <= 8 ? 100 : 10000);
    }
  }
  EXPECT_EQ(EvTermScoreByType(0, w, 0, 0, 16), 0);
  EXPECT_EQ(EvTermScoreByType(3, w, 0, 2, 32), 30000);
  EXPECT_EQ(EvTermScoreByType(3, w, 0, 1, 16), 10000);
  EXPECT_EQ(EvTermScoreByType(3, w, 0, 0, 1), 1);
  // The ratio merge saturates at 65535 occurrences.
  uint16_t big[1] = {9999};
  const uint16_t heavy = 65535;
  // The old 9999 alone turns back into 99 * 9999 / 2 = 494950 occurrences, far beyond the cap. The
  // capped count gives 9992.
  EvScoreStore(big, 60000, &heavy, 0, 4, 16);
  EXPECT_EQ(big[0], Ratio(65535, 65535, 10000));
}

TEST(ScoreTest, ConvertEveryWidthPair) {
  // The inputs sit at the rounding and range edges. Going to 8 bits, a 32-bit 150 is cut to 1
  // while a 16-bit 150 rounds to 2. Negative values become 0 in the 8-bit and 16-bit results, yet
  // still set a bit, as any nonzero value does.
  const int32_t values32[] = {-5, 0, 149, 150, 10000, 12000};
  const uint16_t values16[] = {0, 149, 150, 9999, 10000, 65535};
  const uint8_t values8[] = {0, 1, 49, 50, 100, 7};
  const uint8_t values1[] = {0x2D};  // 1 0 1 1 0 1
  const int n = 6;
  const struct {
    int from, to;
    std::vector<int64_t> want;
  } cases[] = {
      {32, 8, {0, 0, 1, 1, 100, 100}},
      {32, 16, {0, 0, 149, 150, 10000, 10000}},
      {32, 1, {1, 0, 1, 1, 1, 1}},
      {16, 32, {0, 149, 150, 9999, 10000, 65535}},
      {16, 8, {0, 1, 2, 100, 100, 100}},
      {16, 1, {0, 1, 1, 1, 1, 1}},
      {8, 32, {0, 100, 4900, 5000, 10000, 700}},
      {8, 16, {0, 100, 4900, 5000, 10000, 700}},
      {8, 1, {0, 1, 1, 1, 1, 1}},
      {1, 32, {10000, 0, 10000, 10000, 0, 10000}},
      {1, 16, {10000, 0, 10000, 10000, 0, 10000}},
      {1, 8, {100, 0, 100, 100, 0, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from * 100 + c.to);
    const void* src = c.from == 32   ? static_cast<const void*>(values32)
                      : c.from == 16 ? static_cast<const void*>(values16)
                      : c.from == 8  ? static_cast<const void*>(values8)
                                     : static_cast<const void*>(values1);
    uint8_t out[32];
    memset(out, 0xEE, sizeof out);
    // This also clears the low six bits of the filler, so a bit read back as 1 was set by the
    // call.
    if (c.to == 1) out[0] = 0xC0;  // bits beyond the range stay
    ASSERT_EQ(EvVecConvert(nullptr, src, out, 0, n, c.from, c.to), 0);
    for (int i = 0; i < n; ++i) {
      int64_t got = c.to == 32   ? Get<int32_t>(out, i)
                    : c.to == 16 ? Get<uint16_t>(out, i)
                    : c.to == 8  ? Get<uint8_t>(out, i)
                                 : (out[0] >> i) & 1;
      EXPECT_EQ(got, c.want[i]) << i;
    }
    if (c.to == 1) {
      EXPECT_EQ(out[0] & 0xC0, 0xC0);
    }
    if (c.to == 8) {
      // The filler after the last element must survive, which shows that the conversion stops at
      // the end of the range.
      EXPECT_EQ(out[n], 0xEE);
    }
  }
  // Equal widths change nothing; a sub-range only touches its elements.
  uint16_t a[4] = {1, 2, 3, 4}, b[4] = {9, 9, 9, 9};
  EvVecConvert(nullptr, a, b, 0, 4, 16, 16);
  EXPECT_EQ(b[0], 9);
  const uint8_t src[6] = {0, 5, 0, 0, 9, 0};
  uint8_t bits[1] = {0x01};
  EvVecToBits(nullptr, src, bits, 0, 6, 8, 1);
  EXPECT_EQ(bits[0], 0x13);  // documents 1 and 4 added, document 0 kept
}

TEST(ScoreTest, PositionCounterPacked) {
  EvPosCur c;
  // In packed mode the position is the paragraph shifted by 16, the sentence by 8, and the word in
  // the low byte. A step that ends a larger unit resets the smaller parts to 0.
  EvPosCurInit(&c, EV_POS_PACKED);
  EXPECT_EQ(EvPosCurGet(&c), 0);
  for (int i = 1; i < 256; ++i) ASSERT_EQ(EvPosCurStep(&c, EV_POS_WORD), 0) << i;
  EXPECT_EQ(EvPosCurGet(&c), 0x0000FF);
  // The word part cannot hold 256, so this step carries into the sentence and reports it through
  // its return value.
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_WORD), EV_POS_WORDS_FULL);  // the 256th
  EXPECT_EQ(EvPosCurGet(&c), 0x000100);
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_WORD), 0);
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_SENTENCE), 0);
  EXPECT_EQ(EvPosCurGet(&c), 0x000200);
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_PARAGRAPH), 0);
  EXPECT_EQ(EvPosCurGet(&c), 0x010000);
  EXPECT_EQ(EvPosCurStep(&c, 123), 0);  // other classes change nothing
  EXPECT_EQ(EvPosCurGet(&c), 0x010000);
  // 256 sentences close the paragraph.
  for (int i = 1; i < 256; ++i) ASSERT_EQ(EvPosCurStep(&c, EV_POS_SENTENCE), 0);
  EXPECT_EQ(EvPosCurGet(&c), 0x01FF00);
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_SENTENCE), EV_POS_SENTENCES_FULL);
  EXPECT_EQ(EvPosCurGet(&c), 0x020000);
  // The paragraph counter stops at 65535.
  c.paragraph = 65533;
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_PARAGRAPH), 0);
  // The first step reached 65534 and returned 0; this one reaches 65535, and further steps repeat
  // the code without moving the counter.
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_PARAGRAPH), EV_POS_PARAGRAPHS_FULL);
  EXPECT_EQ(static_cast<uint32_t>(EvPosCurGet(&c)) >> 16, 65535u);
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_PARAGRAPH), EV_POS_PARAGRAPHS_FULL);
  EXPECT_EQ(static_cast<uint32_t>(EvPosCurGet(&c)) >> 16, 65535u);
  // The end closes the open sentence and paragraph and sums the totals.
  EvPosCurInit(&c, EV_POS_PACKED);
  EvPosCurStep(&c, EV_POS_WORD);
  EvPosCurStep(&c, EV_POS_WORD);
  EvPosCurStep(&c, EV_POS_SENTENCE);
  EvPosCurStep(&c, EV_POS_WORD);
  // One sentence was ended by its own step; the end step closes the second, which holds the third
  // word, and the only paragraph. It also puts the position back to 0.
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_END), 0);
  EXPECT_EQ(c.total1, 3u);  // words
  EXPECT_EQ(c.total2, 2u);  // sentences
  EXPECT_EQ(c.total3, 1u);  // paragraphs
  EXPECT_EQ(EvPosCurGet(&c), 0);
}

TEST(ScoreTest, PositionCounterRunning) {
  EvPosCur c;
  EvPosCurInit(&c, 1);
  EXPECT_EQ(EvPosCurGet(&c), 1);
  for (int16_t cls :
       {EV_POS_WORD, EV_POS_WORD, EV_POS_SENTENCE, EV_POS_WORD, EV_POS_PARAGRAPH, EV_POS_WORD})
    EXPECT_EQ(EvPosCurStep(&c, cls), 0);
  // Counting starts at 1 and each of the six steps adds one, so sentence and paragraph ends take a
  // position just as words do.
  EXPECT_EQ(EvPosCurGet(&c), 7);
  EXPECT_EQ(c.total2, 2u);  // the sentence end and the paragraph end after a word
  EXPECT_EQ(c.total3, 1u);
  EXPECT_EQ(EvPosCurStep(&c, EV_POS_END), 0);
  // The last word was still open, so the end adds one sentence and one paragraph.
  EXPECT_EQ(c.total2, 3u);
  EXPECT_EQ(c.total3, 2u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(EvPosCurStep(&c, EV_POS_WORD), 0);  // never full
}

class BlockTest : public SessionTest {};

TEST_F(BlockTest, BlocksKeepTheirSize) {
  auto* a = static_cast<uint8_t*>(EvBlockAlloc(gsv, 100, EV_BLOCK_ZERO));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0);
  // Filling all 100 bytes uses the block to its last byte before a second one is allocated.
  memset(a, 0x5A, 100);
  auto* b = static_cast<uint8_t*>(EvBlockAlloc(gsv, 1 << 20, EV_BLOCK_ZERO | EV_BLOCK_LARGE));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[(1 << 20) - 1], 0);
  EvBlockFree(gsv, a);
  EvBlockFree(gsv, b);
  // Freeing null is accepted, and a request for 0 bytes returns null, so that result can be passed
  // on to the free.
  EvBlockFree(gsv, nullptr);
  EXPECT_EQ(EvBlockAlloc(gsv, 0, 0), nullptr);
}

TEST(WordMarks, BothWays) {
  const struct {
    int kind;
    int mark;
  } marks[] = {{1, '.'}, {2, '<'}, {3, '='}};
  for (const auto& m : marks) {
    EXPECT_EQ(WordKindToMark(m.kind), m.mark);
    EXPECT_EQ(WordMarkToKind(m.mark), m.kind);
  }
  // Unknown input gives 0 in both directions, so 0 can serve as "no kind" and "no mark"; 4 is the
  // first value past the last kind.
  for (int k : {0, 4, 127, -1}) EXPECT_EQ(WordKindToMark(k), 0);
  for (int c : {int{'a'}, 0, int{'>'}, int{'-'}, 0xFF}) EXPECT_EQ(WordMarkToKind(c), 0);
}

}  // namespace
