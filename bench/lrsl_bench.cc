// The tree result list keeping the top 500 of 1M document keys by a field, beside
// std::partial_sort of the same (value, key) pairs, in the same run.
//
// The field's values come from real text: key k holds the first four letters of word k of the
// Python documentation sources (bench_corpus.h, the words cycled to 1M), packed big-endian into
// an unsigned integer, so that the order is the words' alphabetical order and equal prefixes tie
// as real field values do (random values when the package is not installed). Ours: a list of the
// tree kind made by RslChoose for a sort by that field over a document list whose Access reads
// the values, given the keys as 16 partitions of 65,536 documents (RslAddPartition, the first
// listed at once), then updated (RslUpdate) and its 500 keys copied out (GetKeys). The peer
// builds the pairs and partial-sorts them. Each iteration starts from nothing. The ratio (ours
// over the peer's time) is printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

constexpr uint32_t kCount = 1 << 20;
constexpr uint32_t kPartition = 1 << 16;
constexpr int32_t kLimit = 500;

const std::vector<uint32_t>& Values() {
  static const std::vector<uint32_t> v = [] {
    std::vector<uint32_t> out(kCount);
    const std::vector<std::string> words = zyn_bench::CorpusWords();
    zyn_bench::XorShift32 random;
    for (uint32_t k = 0; k < kCount; ++k) {
      if (words.empty()) {
        out[k] = random.Next();
        continue;
      }
      const std::string& w = words[k % words.size()];
      uint32_t packed = 0;
      for (size_t i = 0; i < 4; ++i)
        packed = packed << 8 | (i < w.size() ? static_cast<uint8_t>(w[i]) : 0u);
      out[k] = packed;
    }
    return out;
  }();
  return v;
}

// The document list the values are read through: entry k's field holds Values()[k].
int ValueAccess(Gsv*, DlstObj*, uint32_t entry, const char*, uint16_t op, DlstAccessDesc* d) {
  if (op != DLST_OP_TYPE_READ || entry >= kCount) return -2;
  d->type = DLST_VT_UNSIGNED;
  d->value = Values()[entry];
  return 0;
}

DlstObj* Owner(Gsv* gsv) {
  static DlstObj* owner = [gsv] {
    static DlstType type{};
    type.code = DLST_TYPE_SRV_SES_KEY;
    type.flags = DLST_KEYED;
    type.name = "BenchValues";
    type.access = ValueAccess;
    const DlstType* types[] = {&type, nullptr};
    return DlstKernelInit(gsv, types) == 0 ? DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY) : nullptr;
  }();
  return owner;
}

double g_ours = 0, g_peer = 0;

void BM_LrslTop500(benchmark::State& state) {
  static zyn_bench::BenchSession session;
  Gsv* gsv = session.gsv;
  Values();
  DlstObj* owner = Owner(gsv);
  if (owner == nullptr) {
    state.SkipWithError("no document list");
    return;
  }
  const SortSpecEntry spec[] = {{"WORD", 0, nullptr, nullptr, 0}, {}};
  std::vector<uint16_t> documents(kPartition - 1);
  for (uint32_t d = 0; d < documents.size(); ++d) documents[d] = static_cast<uint16_t>(d);
  for (auto _ : state) {
    Rsl* list = nullptr;
    if (RslChoose(gsv, &list, owner, "", "", spec, 0, kLimit, 16, 16) != 0 ||
        list->kind->kind != RSL_KIND_TREE) {
      state.SkipWithError("RslChoose failed");
      return;
    }
    // 16 partitions: documents 0..65534 of each (a partition's count is 16 bits), then the
    // last document of each as a partition of its own.
    for (uint32_t p = 0; p < kCount / kPartition; ++p)
      RslAddPartition(gsv, list, documents.data(), p * kPartition, kPartition - 1, kPartition - 1,
                      nullptr);
    for (uint32_t p = 0; p < kCount / kPartition; ++p) {
      const uint16_t last = kPartition - 1;
      RslAddPartition(gsv, list, &last, p * kPartition, 1, 1, nullptr);
    }
    RslUpdate(gsv, list);
    uint32_t* keys = nullptr;
    int32_t n = kLimit;
    list->kind->get_keys(gsv, list, &keys, &n);
    benchmark::DoNotOptimize(keys);
    if (n != kLimit) state.SkipWithError("not 500 listed");
    if (keys != nullptr) HEAP_free_huge(gsv, nullptr, keys);
    RslFree(gsv, list);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_LrslTop500)->Unit(benchmark::kMillisecond);

void BM_StdPartialSortTop500(benchmark::State& state) {
  Values();
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (auto _ : state) {
    v.resize(kCount);
    for (uint32_t k = 0; k < kCount; ++k) v[k] = {Values()[k], k};
    std::partial_sort(v.begin(), v.begin() + kLimit, v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_StdPartialSortTop500)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const double t = r.GetAdjustedRealTime();
      if (r.benchmark_name().find("Lrsl") != std::string::npos) g_ours = t;
      if (r.benchmark_name().find("Std") != std::string::npos) g_peer = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_ours > 0 && g_peer > 0)
    printf(
        "top 500 of 1M by a field: tree result list %.1f ms, std::partial_sort %.1f ms, ratio "
        "%.2f (ours / peer's time)\n",
        g_ours, g_peer, g_ours / g_peer);
  return 0;
}
