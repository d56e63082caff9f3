// Key-value table single-key writes and reads beside std::map, and Arrx appends beside
// std::vector.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

using zyn_bench::TheSession;

// Keys: range(1) 0 dense ascending, 1 random over a space ten times larger.
std::vector<uint32_t> Keys(int64_t n, int64_t random) {
  std::vector<uint32_t> keys(static_cast<size_t>(n));
  // The fixed seed gives both benchmarks of a pair the same keys in the same order. For n = 1000
  // random keys lie in 0 to 9999 and may repeat, so a container can end up with fewer than n
  // entries.
  std::mt19937 rng(42);
  for (size_t i = 0; i < keys.size(); ++i)
    keys[i] = random ? rng() % static_cast<uint32_t>(n * 10) : static_cast<uint32_t>(i);
  return keys;
}

// Creation and destruction are timed along with the writes, as they are for the map in
// BM_StdMapWrite. The value is the low byte of the key (300 gives 44), which is also what the
// map's uint8_t keeps.
void BM_TdimWrite1(benchmark::State& state) {
  Gsv* gsv = TheSession();
  const auto keys = Keys(state.range(0), state.range(1));
  for (auto _ : state) {
    Tdim* t = nullptr;
    TdimCreate(gsv, &t, 8);
    for (uint32_t k : keys) TdimWrite1(gsv, t, k, k & 0xFF);
    TdimDestroy(gsv, t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapWrite(benchmark::State& state) {
  const auto keys = Keys(state.range(0), state.range(1));
  for (auto _ : state) {
    std::map<uint32_t, uint8_t> m;
    for (uint32_t k : keys) m[k] = static_cast<uint8_t>(k);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The table is filled before the loop and destroyed after it, so only the reads are timed. They
// follow the order in which the keys were written.
void BM_TdimRead1(benchmark::State& state) {
  Gsv* gsv = TheSession();
  const auto keys = Keys(state.range(0), state.range(1));
  Tdim* t = nullptr;
  TdimCreate(gsv, &t, 8);
  for (uint32_t k : keys) TdimWrite1(gsv, t, k, k & 0xFF);
  for (auto _ : state) {
    // 32 bits are enough for the sum: 100000 values of at most 255 come to 25,500,000.
    uint32_t sum = 0, v = 0;
    for (uint32_t k : keys) {
      TdimRead1(gsv, t, k, &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  TdimDestroy(gsv, t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapRead(benchmark::State& state) {
  const auto keys = Keys(state.range(0), state.range(1));
  std::map<uint32_t, uint8_t> m;
  for (uint32_t k : keys) m[k] = static_cast<uint8_t>(k);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t k : keys) {
      // Each key was stored before the loop, so the lookups all succeed; the test for end() keeps
      // the dereference valid.
      auto it = m.find(k);
      sum += it == m.end() ? 0 : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Appends one element at a time (reserve one slot, fill it), as a growing result list does.
void BM_ArrxAppend(benchmark::State& state) {
  Gsv* gsv = TheSession();
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    Arrx* a = nullptr;
    ArrxCreate(gsv, &a);
    for (uint32_t i = 0; i < n; ++i) {
      ArrxExtend(gsv, a, 1, 0);
      ArrxAdd(gsv, a, i);
    }
    benchmark::DoNotOptimize(ArrxSize(gsv, a));
    ArrxFree(gsv, a);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// No reserve() here: the reallocations of a growing vector are part of the cost, to set against
// the slot-by-slot extension in BM_ArrxAppend.
void BM_VectorAppend(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Sequential reads by index walk the segments, so they cost the segment count.
void BM_ArrxRead(benchmark::State& state) {
  Gsv* gsv = TheSession();
  const auto n = static_cast<uint32_t>(state.range(0));
  Arrx* a = nullptr;
  ArrxCreate(gsv, &a);
  // All n slots are requested in one call, unlike in BM_ArrxAppend, so the reads walk the segments
  // that a single request produces.
  ArrxExtend(gsv, a, n, 0);
  for (uint32_t i = 0; i < n; ++i) ArrxAdd(gsv, a, i);
  for (auto _ : state) {
    // This sum needs 64 bits: the numbers 0 to 99999 add up to 4,999,950,000, more than a uint32_t
    // holds.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += ArrxRead(gsv, a, i);
    benchmark::DoNotOptimize(sum);
  }
  ArrxFree(gsv, a);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Each pair of lists expands to four runs: both sizes, each with dense and with random keys. The
// first list arrives as range(0), the second as range(1). Keep the arguments of a benchmark and
// its peer equal, or their items per second no longer compare.
BENCHMARK(BM_TdimWrite1)->ArgsProduct({{1000, 100000}, {0, 1}});
BENCHMARK(BM_StdMapWrite)->ArgsProduct({{1000, 100000}, {0, 1}});
BENCHMARK(BM_TdimRead1)->ArgsProduct({{1000, 100000}, {0, 1}});
BENCHMARK(BM_StdMapRead)->ArgsProduct({{1000, 100000}, {0, 1}});
BENCHMARK(BM_ArrxAppend)->Arg(1000)->Arg(100000);
BENCHMARK(BM_VectorAppend)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ArrxRead)->Arg(1000)->Arg(100000);
