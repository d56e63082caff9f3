// SortQsort4 of 1M 32-bit integers (a built-in code and a comparator function) beside std::sort
// of the same values. Each iteration sorts a fresh copy of one fixed pseudo-random array.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <zyn/zyn.h>
#include "bench/xorshift.h"

namespace {

constexpr size_t kCount = 1 << 20;

const std::vector<uint32_t>& Values() {
  static const std::vector<uint32_t> v = [] {
    std::vector<uint32_t> out(kCount);
    zyn_bench::XorShift32 random;
    for (uint32_t& value : out) value = random.Next();
    return out;
  }();
  return v;
}

int CompareUnsigned(Gsv*, uint32_t a, uint32_t b) {
  return (a > b) - (a < b);
}

// Times sort on a fresh copy of the values each iteration (the copy is not timed).
template <typename F>
void SortFresh(benchmark::State& state, F sort) {
  std::vector<uint32_t> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = Values();
    state.ResumeTiming();
    sort(v);
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_SortQsort4_Code(benchmark::State& state) {
  SortFresh(state, [](std::vector<uint32_t>& v) {
    SortQsort4(nullptr, v.data(), kCount,
               reinterpret_cast<SortCompare4Fn>(SORT_UNSIGNED_ASCENDING));
  });
}
BENCHMARK(BM_SortQsort4_Code)->Unit(benchmark::kMillisecond);

void BM_SortQsort4_Comparator(benchmark::State& state) {
  SortFresh(state, [](std::vector<uint32_t>& v) {
    SortQsort4(nullptr, v.data(), kCount, CompareUnsigned);
  });
}
BENCHMARK(BM_SortQsort4_Comparator)->Unit(benchmark::kMillisecond);

void BM_StdSort(benchmark::State& state) {
  SortFresh(state, [](std::vector<uint32_t>& v) { std::sort(v.begin(), v.end()); });
}
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond);

}  // namespace
