// Integer and floating-point arithmetic.
#include <zyn/math.h>

#include <cmath>
#include <mutex>
#include <random>

namespace {

// The process's generator: repeatable for a seed, 31-bit non-negative draws.
struct Generator {
  std::mutex lock;
  std::mt19937 engine{1};
};

Generator& TheGenerator() {
  static Generator* g = new Generator;  // lives as long as the process
  return *g;
}

constexpr long double kLog2E = 1.4426950408889634073599246810018921L;
constexpr long double kLn2 = 0.6931471805599453094172321214581766L;

}  // namespace

extern "C" {

ZYN_API int MATH_ilog2(int32_t x) {
  if (x < 0) return 32;
  int n = 0;
  for (uint32_t v = static_cast<uint32_t>(x); v > 1; v >>= 1) ++n;
  return n;
}

ZYN_API uint32_t MATH_isqrt(uint32_t x) {
  // k: how often x can be divided by 4 before it drops below 4. Then r = 2^k has r^2 <= x, and
  // the lower bits of the root are added from 2^(k-1) down to 1 while (r + b)^2 stays <= x.
  uint32_t k = 0;
  for (uint32_t v = x; v >= 4; v /= 4) ++k;
  if (x == 0) return 0;
  uint64_t r = uint64_t{1} << k;
  uint64_t square = r * r;
  for (uint64_t b = r >> 1; b >= 1; b >>= 1) {
    uint64_t next = square + (2 * r + b) * b;
    if (next <= x) {
      r += b;
      square = next;
    }
  }
  return static_cast<uint32_t>(r);
}

ZYN_API void MATH_srand(uint32_t seed) {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> guard(g.lock);
  g.engine.seed(seed);
}

ZYN_API int32_t MATH_rand(void) {
  Generator& g = TheGenerator();
  std::lock_guard<std::mutex> guard(g.lock);
  return static_cast<int32_t>(g.engine() >> 1);
}

ZYN_API double MATH_exp(double x) {
  return static_cast<double>(exp2l(x * kLog2E));
}

ZYN_API double MATH_log(double x) {
  return static_cast<double>(kLn2 * log2l(x));
}

}  // extern "C"
