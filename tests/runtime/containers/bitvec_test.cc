// Bit vectors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "support/session.h"

namespace {

TEST(BitTables, MasksAndCounts) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(BITMask[i], 1 << i);
    EXPECT_EQ(BITMask1[i], (1 << i) - 1);
  }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(BITMaskc[v], __builtin_popcount(v)) << v;
}

TEST(BitBoole, EveryTruthTable) {
  for (int code = 0; code < 16; ++code) {
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        // Bit 13 is bit 5 of byte 1, hence the mask 0x20.
        uint8_t v[2] = {0, static_cast<uint8_t>(a ? 0x20 : 0)};
        // A code is a four-bit truth table: bit 0 is the result for a=1 b=1, bit 1 for a=1 b=0,
        // bit 2 for a=0 b=1, bit 3 for both 0. Code 7 is therefore OR.
        int expected = (code >> (a ? (b ? 0 : 1) : (b ? 2 : 3))) & 1;
        // b goes in as 7 to show that a non-zero value other than 1 counts as set; the return
        // value is the new bit in place, 0x20 rather than 1.
        int r = BIT_boole(nullptr, v, 13, code, b ? 7 : 0);
        EXPECT_EQ(r, expected ? 0x20 : 0) << code << a << b;
        EXPECT_EQ(v[1], expected ? 0x20 : 0);
        EXPECT_EQ(v[0], 0);
      }
    }
  }
  uint8_t v[1] = {0x04};
  EXPECT_EQ(BIT_boole(nullptr, v, 2, BIT_AND, 0), 0);  // AND with 0 clears
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(BIT_boole(nullptr, v, 2, BIT_OR, 1), 4);  // OR with 1 sets
  EXPECT_EQ(v[0], 4);
}

TEST(BitCount, PartialBytes) {
  // 12 bits take all of 255 and the low half of 1, giving 8 + 1 = 9; the 21st bit is the lowest
  // one set in 0xF0, so 20 bits still give 9 and 21 give 10.
  const uint8_t v[] = {255, 1, 0xF0};
  struct Case {
    uint32_t bits, count;
  } cases[] = {{9, 9}, {12, 9}, {8, 8}, {0, 0}, {3, 3}, {24, 13}, {20, 9}, {21, 10}};
  for (const Case& c : cases) EXPECT_EQ(BIT_count(nullptr, v, c.bits), c.count) << c.bits;
}

TEST(BitVctand, ClearsTheTailOfBAndTellsWhetherAnyBitIsLeft) {
  uint8_t a[2] = {0x0F, 0xFF}, b[2] = {0xF0, 0x00};
  EXPECT_EQ(BIT_vctand(nullptr, a, b, 2, 16), 0);  // disjoint
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 0);
  uint8_t c[2] = {0xFF, 0xFF}, d[2] = {0x01, 0xFF};
  EXPECT_EQ(BIT_vctand(nullptr, c, d, 2, 12), 1);
  EXPECT_EQ(d[1], 0x0F);  // bits 12 to 15 of b cleared
  EXPECT_EQ(c[0], 0x01);
  EXPECT_EQ(c[1], 0x0F);
}

TEST(BitMerge, TheFiveCodes) {
  struct Case {
    int code;
    uint8_t result;
  } cases[] = {{BIT_AND, 0x08}, {BIT_B, 0x0A}, {BIT_OR, 0x0E}, {BIT_NOR, 0xF1}, {BIT_NAND, 0xF7}};
  for (const Case& c : cases) {
    // 0x0C and 0x0A hold the four input pairs in bits 0 to 3; both high halves are 0, so NOR and
    // NAND fill them with ones.
    uint8_t a[2] = {0x0C, 0x0C};
    const uint8_t b[2] = {0x0A, 0x0A};
    EXPECT_EQ(BIT_merge(nullptr, a, b, 9, c.code), 0);
    EXPECT_EQ(a[0], c.result) << c.code;
    EXPECT_EQ(a[1], c.result) << c.code;  // (9 + 7) / 8 = 2 bytes
    uint8_t one[2] = {0x0C, 0x0C};
    BIT_merge(nullptr, one, b, 8, c.code);
    EXPECT_EQ(one[1], 0x0C);  // 8 bits: one byte only
  }
}

class BitMergeSession : public zyn_test::SessionTest {};

TEST_F(BitMergeSession, UnknownCodeIsReportedWhenTheProcessMayGoOn) {
  uint8_t a[1] = {1};
  const uint8_t b[1] = {2};
  recorder.Clear();
  EXPECT_EQ(BIT_merge(gsv, a, b, 8, 3), -2);
  EXPECT_EQ(a[0], 1);
  ASSERT_TRUE(recorder.Has(MSG_S_FORMAT));
  EXPECT_NE(recorder.Find(MSG_S_FORMAT)->text.find("Bad bit combo 3"), std::string::npos);
}

// Without debug flag bit 0 the internal error ends the process with its level.
void MergeWithUnknownCode() {
  Gsv* gsv = nullptr;
  UtlInitBlock init{};
  init.debug_flags = UTL_DEBUG_QUIET;
  init.skip_prefs = 1;
  // Exit code 99 marks a failed setup and 0 a merge that returned, so neither can pass for the
  // expected level.
  if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0) _exit(99);
  uint8_t a[1] = {0};
  uint8_t b[1] = {0};
  BIT_merge(gsv, a, b, 8, 2);
  _exit(0);
}

TEST(BitMergeDeath, UnknownCodeEndsTheProcess) {
  // An exit status keeps only the low eight bits, so level -2 arrives as 254.
  EXPECT_EXIT(MergeWithUnknownCode(), testing::ExitedWithCode(256 - 2), "");
}

}  // namespace
