// Adding partitions of 65,520 scored hits to the sorted result list (RslAddPartition, then the
// update that lists them) with limits 10, 500 and 10,000, beside std::partial_sort and a
// std::priority_queue top-k of the same (score, key) hits in the same run. Each iteration adds
// four partitions; items are hits: compare the items per second of each limit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

constexpr uint32_t kHits = 65520;
constexpr int kPartitions = 4;

// One partition: 16-bit scores by document (a third of them 0: not hits), and its hits sorted
// by falling score, equal scores in falling document order, as the per-partition sort hands
// them over.
struct Partition {
  std::vector<uint16_t> scores = std::vector<uint16_t>(kHits);
  std::vector<uint16_t> hits;
};

const std::vector<Partition>& Partitions() {
  static const std::vector<Partition> parts = [] {
    std::vector<Partition> out(kPartitions);
    zyn_bench::XorShift32 random;
    for (Partition& p : out) {
      for (uint16_t& s : p.scores) s = static_cast<uint16_t>(1 + random.Next() % 10000);
      p.hits.resize(kHits);
      for (uint32_t d = 0; d < kHits; ++d) p.hits[d] = static_cast<uint16_t>(d);
      std::sort(p.hits.begin(), p.hits.end(), [&](uint16_t a, uint16_t b) {
        return p.scores[a] != p.scores[b] ? p.scores[a] > p.scores[b] : a > b;
      });
    }
    return out;
  }();
  return parts;
}

void BM_RslAddPartition(benchmark::State& state) {
  Gsv* gsv = zyn_bench::TheSession();
  const auto& parts = Partitions();
  const auto limit = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    Rsl* list = nullptr;
    if (RslNew(gsv, RslKindSorted(), &list, nullptr, "", "", nullptr, 0, limit, 16, 16) != 0) {
      state.SkipWithError("RslNew failed");
      return;
    }
    for (int i = 0; i < kPartitions; ++i)
      RslAddPartition(gsv, list, parts[i].hits.data(), static_cast<uint32_t>(i + 1) << 16, kHits,
                      kHits, parts[i].scores.data());
    RslUpdate(gsv, list);
    benchmark::DoNotOptimize(list->listed);
    RslFree(gsv, list);
  }
  state.SetItemsProcessed(state.iterations() * kHits * kPartitions);
}

// The same top k of (score, key) pairs by std::partial_sort over all hits.
void BM_PartialSort(benchmark::State& state) {
  const auto& parts = Partitions();
  const auto limit = static_cast<size_t>(state.range(0));
  std::vector<std::pair<uint16_t, uint32_t>> all;
  for (auto _ : state) {
    all.clear();
    for (int i = 0; i < kPartitions; ++i)
      for (uint16_t d : parts[i].hits)
        all.emplace_back(parts[i].scores[d], (static_cast<uint32_t>(i + 1) << 16) + d);
    const size_t k = std::min(limit, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(k), all.end(),
                      std::greater<>());
    benchmark::DoNotOptimize(all.data());
  }
  state.SetItemsProcessed(state.iterations() * kHits * kPartitions);
}

// The same top k kept in a bounded min-heap while the hits stream in.
void BM_PriorityQueue(benchmark::State& state) {
  const auto& parts = Partitions();
  const auto limit = static_cast<size_t>(state.range(0));
  using Hit = std::pair<uint16_t, uint32_t>;
  for (auto _ : state) {
    std::priority_queue<Hit, std::vector<Hit>, std::greater<>> top;
    for (int i = 0; i < kPartitions; ++i) {
      for (uint16_t d : parts[i].hits) {
        const Hit h(parts[i].scores[d], (static_cast<uint32_t>(i + 1) << 16) + d);
        if (top.size() < limit) {
          top.push(h);
        } else if (top.top() < h) {
          top.pop();
          top.push(h);
        }
      }
    }
    benchmark::DoNotOptimize(top.size());
  }
  state.SetItemsProcessed(state.iterations() * kHits * kPartitions);
}

BENCHMARK(BM_RslAddPartition)->Arg(10)->Arg(500)->Arg(10000);
BENCHMARK(BM_PartialSort)->Arg(10)->Arg(500)->Arg(10000);
BENCHMARK(BM_PriorityQueue)->Arg(10)->Arg(500)->Arg(10000);

}  // namespace
