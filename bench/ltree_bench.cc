// The leaf tree keeping the top 500 of 1M document keys by a 32-bit field value (inserted in
// key order, then trimmed and listed), beside std::partial_sort of (value, key) pairs of the
// same values. Each iteration starts from nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

// A million pseudo-random values are ranked in two ways: by a tree that calls back for each key's
// value and for comparisons, and by a partial sort of an array. Both take the values from one
// static table indexed by document key, so they rank the same data. The tree is created, filled,
// trimmed, listed and freed inside the timed loop.
constexpr uint32_t kCount = 1 << 20;
constexpr int32_t kLimit = 500;

const std::vector<int32_t>& Values() {
  static const std::vector<int32_t> v = [] {
    std::vector<int32_t> out(kCount);
    zyn_bench::XorShift32 random;
    // The shift clears the top bit, so the value stays non-negative as int32_t: 0xFFFFFFFF becomes
    // 2147483647.
    for (int32_t& value : out) value = static_cast<int32_t>(random.Next() >> 1);
    return out;
  }();
  return v;
}

int Read(Gsv*, LtreeCtx*, uint32_t key, DlstValue* values) {
  values[0].type = 0x12;
  // The key indexes the table directly with no range check, which holds because only keys 0 to
  // kCount - 1 are inserted.
  memcpy(values[0].data, &Values()[key], 4);
  return 0;
}

int Compare(Gsv*, LtreeCtx*, const DlstValue* a, const DlstValue* b) {
  int32_t x, y;
  memcpy(&x, a[0].data, 4);
  memcpy(&y, b[0].data, 4);
  // This yields -1, 0 or 1 without a subtraction that could overflow: for 3 and 7 it is 0 - 1 =
  // -1. Equal values give 0, while the peer's pairs break such ties by key.
  return (x > y) - (x < y);
}

void BM_LtreeTop500(benchmark::State& state) {
  Gsv* gsv = zyn_bench::TheSession();
  Values();
  LtreeKeyDesc key{const_cast<char*>("DATE"), 0, 0};
  LtreeDesc d{};
  d.limit = kLimit;
  d.key_count = 1;
  d.keys = &key;
  d.read = Read;
  d.compare = Compare;
  std::vector<uint32_t> out(kLimit + 1);
  for (auto _ : state) {
    LtreeCtx* t = nullptr;
    if (LtreeNew(gsv, &d, &t) != 0) {
      state.SkipWithError("LtreeNew failed");
      return;
    }
    for (uint32_t k = 0; k < kCount; ++k) LtreeInsert(gsv, t, k);
    LtreeTrim(gsv, t, 0, kLimit - 1);
    benchmark::DoNotOptimize(LtreeGetKeys(gsv, t, out.data(), kLimit));
    LtreeFree(gsv, t);
  }
}
BENCHMARK(BM_LtreeTop500)->Unit(benchmark::kMillisecond);

void BM_StdPartialSortTop500(benchmark::State& state) {
  Values();
  std::vector<std::pair<int32_t, uint32_t>> v;
  for (auto _ : state) {
    // After the first iteration this changes nothing and the storage is reused, but the pairs must
    // be refilled because partial_sort reordered them.
    v.resize(kCount);
    for (uint32_t k = 0; k < kCount; ++k) v[k] = {Values()[k], k};
    std::partial_sort(v.begin(), v.begin() + kLimit, v.end());
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_StdPartialSortTop500)->Unit(benchmark::kMillisecond);

}  // namespace
