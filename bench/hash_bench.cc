// UtlHashTable insert and find beside std::unordered_map, on text keys.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

using zyn_bench::TheSession;

// Distinct i give distinct keys, for example "word0", "word7919", "word15838". The product is an
// int: the largest one used here, 99,999 * 7919 = 791,892,081, fits, but n beyond about 271,000
// would overflow.
std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (int i = 0; i < n; ++i) keys.push_back("word" + std::to_string(i * 7919));
  return keys;
}

void BM_UtlHashTableInsert(benchmark::State& state) {
  std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    UtlHashTable* t = nullptr;
    // Creating and destroying the table happens inside the loop, so its cost is spread over the
    // inserted keys, as it is for the map below, which is also built and destroyed in each
    // iteration.
    UtlHashTableCreate(TheSession(), 0, UTL_HASH_CHECK, 0, nullptr, nullptr, &t);
    for (size_t i = 0; i < keys.size(); ++i) UtlHashTableInsert(t, keys[i].c_str(), i);
    benchmark::DoNotOptimize(UtlHashTableCount(t));
    UtlHashTableDestroy(t);
  }
  // Counts keys instead of iterations, so the reported rate is per insert and comparable between
  // the two sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, uintptr_t> m;
    for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], i);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UtlHashTableFind(benchmark::State& state) {
  std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  UtlHashTable* t = nullptr;
  UtlHashTableCreate(TheSession(), 0, UTL_HASH_CHECK, 0, nullptr, nullptr, &t);
  // Filled once before the loop, so only lookups are timed. The same keys are then searched, which
  // measures hits and no misses.
  for (size_t i = 0; i < keys.size(); ++i) UtlHashTableInsert(t, keys[i].c_str(), i);
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (const std::string& k : keys) {
      // Adding every value to sum keeps the results in use; with 1,000 keys it comes to 499,500. A
      // key that was not found would be expected to add only this initial 0.
      uintptr_t v = 0;
      UtlHashTableFind(t, k.c_str(), &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  UtlHashTableDestroy(t);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnorderedMapFind(benchmark::State& state) {
  std::vector<std::string> keys = Keys(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, uintptr_t> m;
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], i);
  for (auto _ : state) {
    uintptr_t sum = 0;
    // Dereferences the result without comparing it to end(), which holds only because each key
    // searched was inserted above.
    for (const std::string& k : keys) sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Both sides run with the same two sizes, so each pair of results can be compared directly.
BENCHMARK(BM_UtlHashTableInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UtlHashTableFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000)->Arg(100000);

}  // namespace
