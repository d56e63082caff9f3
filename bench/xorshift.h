// The fixed pseudo-random sequence the benchmarks draw their loads from (xorshift32), so that
// every run does the same work.
#ifndef ZYN_BENCH_XORSHIFT_H
#define ZYN_BENCH_XORSHIFT_H

#include <cstdint>

namespace zyn_bench {

class XorShift32 {
 public:
  uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

 private:
  uint32_t x_ = 2463534242u;
};

}  // namespace zyn_bench

#endif
