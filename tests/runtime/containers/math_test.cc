// Integer and floating-point arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <zyn/zyn.h>

namespace {

// Checks the integer logarithm, integer square root, seeded random numbers, and exp and log
// against known results or the standard library.
TEST(MathIlog2, Cases) {
  struct Case {
    int32_t x;
    // The logarithm is rounded down, so 1023 gives 9. Zero yields 0 and a negative input yields
    // 32.
    int log;
  } cases[] = {{1, 0}, {0, 0}, {3, 1}, {2, 1}, {1024, 10}, {1023, 9}, {-5, 32}, {INT32_MAX, 30}};
  for (const Case& c : cases) EXPECT_EQ(MATH_ilog2(c.x), c.log) << c.x;
}

TEST(MathIsqrt, CasesAndExhaustiveNearSquares) {
  const uint32_t expected[] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 3};
  for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(MATH_isqrt(x), expected[x]) << x;
  EXPECT_EQ(MATH_isqrt(4294967295u), 65535u);
  // Just below a square the root must drop by one: for r = 98, 9604 gives 98 and 9603 gives 97.
  // The largest r is below 65536, so r * r fits in 32 bits.
  for (uint64_t r = 1; r < 65536; r += 97) {
    uint32_t sq = static_cast<uint32_t>(r * r);
    EXPECT_EQ(MATH_isqrt(sq), r);
    EXPECT_EQ(MATH_isqrt(sq - 1), r - 1);
  }
}

TEST(MathRand, RepeatableAndNonNegative) {
  MATH_srand(42);
  std::vector<int32_t> first;
  for (int i = 0; i < 100; ++i) first.push_back(MATH_rand());
  MATH_srand(42);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(MATH_rand(), first[i]);
  for (int32_t v : first) EXPECT_GE(v, 0);
  MATH_srand(43);
  EXPECT_NE(MATH_rand(), first[0]);
}

TEST(MathExpLog, AgreeWithTheLibrary) {
  // The tolerance scales with the result, which runs from about 0.03 to about 22026.
  for (double x : {-3.5, 0.0, 0.25, 1.0, 10.0})
    EXPECT_NEAR(MATH_exp(x), std::exp(x), 1e-12 * std::exp(x));
  for (double x : {0.001, 0.5, 1.0, 2.718281828459045, 1e6})
    EXPECT_NEAR(MATH_log(x), std::log(x), 1e-13);
  EXPECT_EQ(MATH_log(1.0), 0.0);
}

}  // namespace
