// Pool cells beside malloc/free: the same pattern of allocations and frees of one size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

// One quiet session without threads for the whole run.
Gsv* Session() {
  static Gsv* gsv = [] {
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET);
    Gsv* g = nullptr;
    if (UTL_init(&g, nullptr, nullptr, 0, &init) != 0) abort();
    return g;
  }();
  return gsv;
}

constexpr int kBatch = 1024;

// Allocates a batch of cells, then frees them: the steady state of a warmed-up pool.
void BM_PoolAllocFree(benchmark::State& state) {
  Gsv* gsv = Session();
  const auto size = static_cast<uint32_t>(state.range(0));
  MPOOL* pool = nullptr;
  if (MPOOL_create(gsv, &pool, size) != 0) abort();
  std::vector<void*> cells(kBatch);
  std::vector<uint32_t> numbers(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) cells[i] = MPOOL_alloc(gsv, pool, &numbers[i]);
    benchmark::DoNotOptimize(cells.data());
    for (int i = kBatch - 1; i >= 0; --i) MPOOL_free(gsv, pool, cells[i], numbers[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  MPOOL_destroy(gsv, pool);
}

void BM_MallocFree(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    // calloc, because a pool cell comes zero-filled.
    for (int i = 0; i < kBatch; ++i) blocks[i] = calloc(1, size);
    benchmark::DoNotOptimize(blocks.data());
    for (int i = kBatch - 1; i >= 0; --i) free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Cells freed by number only (the cell found from its number).
void BM_PoolFreeByNumber(benchmark::State& state) {
  Gsv* gsv = Session();
  MPOOL* pool = nullptr;
  if (MPOOL_create(gsv, &pool, static_cast<uint32_t>(state.range(0))) != 0) abort();
  std::vector<uint32_t> numbers(kBatch);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(MPOOL_alloc(gsv, pool, &numbers[i]));
    for (int i = 0; i < kBatch; ++i) MPOOL_free(gsv, pool, nullptr, numbers[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  MPOOL_destroy(gsv, pool);
}

BENCHMARK(BM_PoolAllocFree)->Arg(8)->Arg(32)->Arg(100)->Arg(1000);
BENCHMARK(BM_MallocFree)->Arg(8)->Arg(32)->Arg(100)->Arg(1000);
BENCHMARK(BM_PoolFreeByNumber)->Arg(8)->Arg(100);

}  // namespace
