// The scoring-program interpreter: each instruction as a table of programs over a few documents,
// candidate groups skipped whole, bad programs ending the run without a read outside the image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <zyn/zyn.h>

#include "support/score_image.h"

namespace {

using zyn_test::ScoreImage;
using V = std::vector<int32_t>;

// Runs the image over n documents (all candidates unless given) at the width; the elements.
V Score(ScoreImage& im, uint32_t n, uint8_t width, std::vector<uint8_t> cand = {},
      int* status = nullptr, int32_t fill = 0) {
  if (cand.empty()) cand.assign((n + 7) / 8, 0xFF);
  std::vector<uint8_t> out(n * 4 + 8, 0);
  for (uint32_t d = 0; d < n; ++d) {
    if (width == 8) out[d] = static_cast<uint8_t>(fill);
    if (width == 16) {
      uint16_t x = static_cast<uint16_t>(fill);
      std::memcpy(out.data() + 2 * d, &x, 2);
    }
    if (width == 32) std::memcpy(out.data() + 4 * d, &fill, 4);
  }
  int rc = RetScoreProg(im.Build(), out.data(), cand.data(), 0, static_cast<uint16_t>(n), width);
  if (status != nullptr)
    *status = rc;
  else
    EXPECT_EQ(rc, 0);
  V v(n);
  for (uint32_t d = 0; d < n; ++d) {
    if (width == 8) v[d] = out[d];
    if (width == 16) {
      uint16_t x;
      std::memcpy(&x, out.data() + 2 * d, 2);
      v[d] = x;
    }
    if (width == 32) std::memcpy(&v[d], out.data() + 4 * d, 4);
  }
  return v;
}

// Two bit terms over four documents: t0 = {0, 1}, t1 = {0, 2}; a 16-bit term and a 32-bit term.
ScoreImage Terms(std::vector<uint16_t> code) {
  ScoreImage im;
  im.bits = {{0x03}, {0x05}};
  im.words = {{10000, 5000, 0, 2500}};
  im.wide = {{-5, 20000, 10000, 5000}};
  im.slots16 = 1;
  im.slots64 = 1;
  im.code = std::move(code);
  return im;
}

TEST(RetScoreProgTest, InstructionTable) {
  struct Case {
    const char* name;
    std::vector<uint16_t> code;
    uint8_t width;
    V expected;
  } cases[] = {
      {"load bit, write 16", {30, 0, 32768, 1}, 16, {10000, 10000, 0, 0}},
      {"write byte", {30, 0, 32768, 0}, 8, {100, 100, 0, 0}},
      {"probabilistic or",
       {30, 0, 16384, 30, 1, 16384, 11, 2, 32768, 1},
       16,
       {7500, 5000, 5000, 0}},
      {"plain or", {30, 0, 32768, 30, 1, 32768, 8, 2, 32768, 1}, 16, {10000, 10000, 10000, 0}},
      {"and", {30, 0, 32768, 30, 1, 32768, 6, 2, 0, 1}, 16, {10000, 0, 0, 0}},
      {"weighted max", {30, 0, 32768, 30, 1, 16384, 7, 2, 16384, 1}, 16, {5000, 5000, 2500, 0}},
      {"mean", {30, 0, 32768, 30, 1, 32768, 10, 2, 0, 1}, 16, {10000, 5000, 5000, 0}},
      {"negation", {30, 0, 32768, 3, 16384, 1}, 16, {0, 0, 5000, 5000}},
      {"one operand weight", {30, 0, 32768, 13, 1, 8192, 1}, 16, {2500, 2500, 0, 0}},
      {"capped sum", {31, 0, 32768, 31, 0, 32768, 17, 2, 0, 1}, 16, {10000, 10000, 0, 5000}},
      {"product", {31, 0, 32768, 31, 0, 32768, 19, 2, 0, 1}, 16, {10000, 2500, 0, 625}},
      {"complement", {30, 0, 32768, 21, 1, 0, 1}, 16, {0, 0, 10000, 10000}},
      {"weighted complement", {30, 0, 32768, 20, 1, 16384, 1}, 16, {0, 0, 5000, 5000}},
      {"yes no", {31, 0, 32768, 22, 1, 8192, 1}, 16, {2500, 2500, 0, 2500}},
      {"yes no plain", {31, 0, 16384, 23, 1, 0, 1}, 16, {10000, 10000, 0, 10000}},
      {"16-bit term", {31, 0, 32768, 1}, 16, {10000, 5000, 0, 2500}},
      {"32-bit term clamps", {32, 0, 32768, 1}, 16, {0, 10000, 10000, 5000}},
      {"32-bit term as F", {35, 0, 32768, 2}, 32, {-5, 20000, 10000, 5000}},
      {"16-bit term as F", {34, 0, 16384, 2}, 32, {5000, 2500, 0, 1250}},
      {"bit term as F", {33, 1, 32768, 2}, 32, {10000, 0, 10000, 0}},
      {"F to A", {35, 0, 32768, 41, 1}, 16, {0, 10000, 10000, 5000}},
      {"A to F", {31, 0, 32768, 40, 2}, 32, {10000, 5000, 0, 2500}},
      {"store and load A",
       {31, 0, 32768, 36, 0, 16384, 37, 0, 32768, 8, 2, 0, 1},
       16,
       {10000, 5000, 0, 2500}},
      {"store and load F",
       {34, 0, 32768, 38, 0, 16384, 39, 0, 32768, 25, 2, 0, 0, 0, 2},
       32,
       {8175, 6791, 5000, 5926}},
      {"mult", {34, 0, 32768, 29, 1, 0, 2, 5000, 2}, 32, {25000, 12500, 0, 6250}},
      {"weighted mult", {34, 0, 32768, 28, 1, 16384, 2, 5000, 2}, 32, {12500, 6250, 0, 3125}},
      {"log", {34, 0, 32768, 27, 1, 0, 2}, 32, {6931, 4054, 0, 2231}},
      {"logsum", {34, 0, 32768, 25, 1, 0, -1 & 0xFFFF, 0, 2}, 32, {5000, 3775, 2689, 3208}},
      {"nothing", {30, 0, 32768, 4, 15, 14, 1, 0, 1}, 16, {10000, 10000, 0, 0}},
  };
  for (Case& c : cases) {
    ScoreImage im = Terms(c.code);
    EXPECT_EQ(Score(im, 4, c.width), c.expected) << c.name;
  }
}

TEST(RetScoreProgTest, FloatToScoreSaturatesAndNanIsZero) {
  // F = 32-bit term / 10000 * 2 (weight 65535 ~ 2.0): 2.5 gives 1.0; -0.1 gives 0.
  ScoreImage im;
  im.wide = {{25000, -1000, 10000, 0}};
  im.code = {35, 0, 32768, 41, 1};
  EXPECT_EQ(Score(im, 4, 16), (V{10000, 0, 10000, 0}));
  // ln(0) of -1 is -inf and ln of -2 is NaN: both write 0 at width 32 and as A.
  im.wide = {{-10000, -20000, 20000 * 100000, 0}};
  im.code = {35, 0, 32768, 27, 1, 0, 2};
  V v = Score(im, 4, 32);
  EXPECT_EQ(v[0], INT32_MIN);
  EXPECT_EQ(v[1], 0);
  im.code = {35, 0, 32768, 29, 1, 0, 30000, 0, 2};  // 200000 * 30000 saturates
  EXPECT_EQ(Score(im, 4, 32)[2], INT32_MAX);
  im.code = {35, 0, 32768, 27, 1, 0, 41, 1};
  EXPECT_EQ(Score(im, 4, 16)[1], 0);
}

TEST(RetScoreProgTest, SumAndProductStillPopWhatTheyDrop) {
  // Sum of three saturates after the second; the third is still popped, so the outer Or sees
  // the value pushed before them.
  ScoreImage im;
  im.words = {{10000}, {10000}, {10000}, {2500}};
  im.code = {31, 3, 32768, 31, 0, 32768, 31, 1, 32768, 31, 2, 32768, 17, 3, 0, 6, 2, 0, 1};
  EXPECT_EQ(Score(im, 1, 16), (V{2500}));
  im.words = {{0}, {10000}, {10000}, {2500}};
  im.code = {31, 3, 32768, 31, 0, 32768, 31, 1, 32768, 31, 2, 32768, 19, 3, 0, 8, 2, 0, 1};
  EXPECT_EQ(Score(im, 1, 16), (V{2500}));
}

TEST(RetScoreProgTest, CandidatesAndGroupsOfEight) {
  ScoreImage im;
  std::vector<uint8_t> bits(4, 0);
  bits[0] = 0xFF;
  bits[2] = 0x01;  // document 16
  bits[3] = 0x80;  // document 31
  im.bits = {bits};
  im.code = {30, 0, 32768, 1};
  // Candidates: group 0 whole, group 1 none (skipped whole), group 2 document 16, group 3 all
  // but the first; only the first 30 documents are scored.
  std::vector<uint8_t> cand = {0xFF, 0x00, 0x01, 0xFE};
  V v = Score(im, 30, 16, cand, nullptr, 7);
  for (int d = 0; d < 30; ++d) {
    const bool scored = d < 8 || d == 16;
    EXPECT_EQ(v[d], scored ? 10000 : 0) << d;
  }
  // A zero candidate byte at the end with fewer than eight documents left.
  cand = {0xFF, 0x00};
  v = Score(im, 12, 16, cand, nullptr, 7);
  for (int d = 8; d < 12; ++d) EXPECT_EQ(v[d], 0);
  // Document 31 reads the fourth byte of the term: the cursors moved with the groups.
  cand = {0, 0, 0, 0x80};
  EXPECT_EQ(Score(im, 32, 16, cand)[31], 10000);
}

TEST(RetScoreProgTest, BadProgramsEndTheRun) {
  struct Case {
    const char* name;
    std::vector<uint16_t> code;
  } cases[] = {
      {"opcode 42", {42, 1}},
      {"no end", {30, 0, 32768}},
      {"operands cut", {30, 0}},
      {"bit term beyond", {30, 2, 32768, 1}},
      {"16-bit term beyond", {31, 1, 32768, 1}},
      {"32-bit term beyond", {32, 1, 32768, 1}},
      {"slot beyond", {30, 0, 32768, 36, 1, 32768, 1}},
      {"64-bit slot beyond", {39, 1, 32768, 2}},
      {"wrong width", {30, 0, 32768, 2}},
  };
  for (Case& c : cases) {
    ScoreImage im = Terms(c.code);
    int status = 0;
    V v = Score(im, 4, 16, {}, &status, 77);
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_EQ(v[0], 77) << c.name;  // the output keeps what it held
  }
  // A stack beyond its room: 1025 loads.
  ScoreImage im = Terms({});
  for (int i = 0; i < 1025; ++i) im.code.insert(im.code.end(), {30, 0, 32768});
  im.code.push_back(1);
  int status = 0;
  Score(im, 4, 16, {}, &status);
  EXPECT_EQ(status, 1);
  // Popping more than was pushed reads zeros.
  im = Terms({30, 0, 32768, 6, 5, 0, 1});
  EXPECT_EQ(Score(im, 4, 16), (V{0, 0, 0, 0}));
  std::vector<uint8_t> out(8), cand(1, 0xFF);
  EXPECT_EQ(RetScoreProg(nullptr, out.data(), cand.data(), 0, 4, 16), -2);
  EXPECT_EQ(RetScoreProg(im.Build(), out.data(), cand.data(), 0, 4, 12), -2);
}

}  // namespace
