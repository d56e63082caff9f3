// The per-partition sort and the field value service over a partition of 65,520 documents, each
// beside its peer in the same run (items are documents: compare the items per second of a pair):
// - SortPart of 16-bit scores, falling, beside std::stable_sort of the same (score, document)
//   pairs gathered from the same vector;
// - DfldSrvEval of a field whose values are all stored beside memcpy of the same bytes.
// The scores come from real text: document d is line d of the plain-text files under
// /usr/share/doc (cycled), scored by the share of its letters that are "e" (generated lines where
// there are none), so that they have the ties and the spread of real term scores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zyn/zyn.h>

#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

constexpr uint32_t kDocs = 65520;

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && it->path().filename() == "copyright") files.push_back(*it);
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f);
    for (std::string line; std::getline(in, line) && lines.size() < kDocs;)
      if (!line.empty()) lines.push_back(line);
    if (lines.size() >= kDocs) break;
  }
  if (lines.size() < 100) {
    zyn_bench::XorShift32 random;
    lines.clear();
    for (uint32_t i = 0; i < 1000; ++i) {
      std::string l;
      for (uint32_t k = random.Next() % 60 + 1; k > 0; --k)
        l.push_back(static_cast<char>('a' + random.Next() % 26));
      lines.push_back(l);
    }
  }
  return lines;
}

const std::vector<uint16_t>& Scores() {
  static const std::vector<uint16_t> scores = [] {
    const std::vector<std::string> lines = Lines();
    std::vector<uint16_t> v(kDocs);
    for (uint32_t d = 0; d < kDocs; ++d) {
      const std::string& l = lines[d % lines.size()];
      uint32_t letters = 0, e = 0;
      for (char c : l) {
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ++letters;
        if ((c | 0x20) == 'e') ++e;
      }
      v[d] =
          static_cast<uint16_t>(letters == 0 ? 0 : std::min<uint32_t>(10000, 40000 * e / letters));
    }
    return v;
  }();
  return scores;
}

Gsv* Engine() {
  static Gsv* gsv = [] {
    Gsv* g = zyn_bench::TheSession();
    if (g != nullptr && zynGblEngineStart(g, nullptr) < 0) return static_cast<Gsv*>(nullptr);
    return g;
  }();
  return gsv;
}

void BM_SortPart16(benchmark::State& state) {
  Gsv* gsv = Engine();
  if (gsv == nullptr) return state.SkipWithError("no session");
  std::vector<uint16_t> scores = Scores();
  RetPart part{};
  part.doc_count = static_cast<uint16_t>(kDocs);
  part.bitset_size = static_cast<uint16_t>(kDocs / 8);
  part.todo = part.doc_count;
  part.candidates = 65535;
  part.scores = scores.data();
  part.score_type = 16;
  const SortSpecEntry spec[] = {{"", SORT_DESC, nullptr, nullptr, 0},
                                {nullptr, 0, nullptr, nullptr, 0}};
  SortProg* program = nullptr;
  if (SortProgNew(gsv, &program, spec, 0, 1, 0) != 0) return state.SkipWithError("no program");
  for (auto _ : state) {
    if (SortPart(gsv, program, &part) != 0) return state.SkipWithError("sort failed");
    benchmark::DoNotOptimize(part.hits);
  }
  state.counters["hits"] = part.hit_count;
  EvBlockFree(gsv, part.hits);
  SortProgFree(gsv, program);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocs);
}
BENCHMARK(BM_SortPart16)->Unit(benchmark::kMicrosecond);

// The same work with the standard library: the hits gathered as (score, document) pairs, then
// stable_sort by falling score (documents stay in rising order among equal scores).
void BM_StdStableSort16(benchmark::State& state) {
  const std::vector<uint16_t>& scores = Scores();
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  pairs.reserve(kDocs);
  for (auto _ : state) {
    pairs.clear();
    for (uint32_t d = 0; d < kDocs; ++d)
      if (scores[d] != 0) pairs.emplace_back(scores[d], static_cast<uint16_t>(d));
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["hits"] = static_cast<double>(pairs.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocs);
}
BENCHMARK(BM_StdStableSort16)->Unit(benchmark::kMicrosecond);

void BM_DfldSrvEvalStored(benchmark::State& state) {
  Gsv* gsv = Engine();
  if (gsv == nullptr) return state.SkipWithError("no session");
  std::vector<uint16_t> stored = Scores();
  for (uint16_t& s : stored) s = static_cast<uint16_t>(s + 1);  // every document a value
  char name[32] = "$bench";
  DfldSpec spec{};
  spec.kind = DFLD_KIND_VALUE;
  spec.width = 16;
  if (DfldFind(gsv, name, 0) == nullptr && DfldNew(gsv, name, &spec) != 0)
    return state.SkipWithError("no field");
  Dfld* field = DfldFind(gsv, name, 0);
  PartDbs partition{};
  partition.first_key = 0x1000000;
  partition.doc_count = static_cast<uint16_t>(kDocs);
  if (TdimWrite(gsv, field->values, partition.first_key, kDocs,
                reinterpret_cast<uintptr_t>(stored.data())) != 0)
    return state.SkipWithError("no values");
  RetPart part{};
  part.part = &partition;
  part.doc_count = partition.doc_count;
  part.bitset_size = static_cast<uint16_t>(kDocs / 8);
  part.todo = part.doc_count;
  std::vector<uint16_t> out(kDocs);
  for (auto _ : state) {
    DfldSrvReq q{};
    q.state = &part;
    q.output = out.data();
    q.width = 16;
    if (DfldSrvEval(gsv, name, &q) != 0) return state.SkipWithError("eval failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != stored) state.SkipWithError("wrong values");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocs);
}
BENCHMARK(BM_DfldSrvEvalStored)->Unit(benchmark::kMicrosecond);

void BM_Memcpy16(benchmark::State& state) {
  const std::vector<uint16_t>& stored = Scores();
  std::vector<uint16_t> out(kDocs);
  for (auto _ : state) {
    memcpy(out.data(), stored.data(), kDocs * sizeof(uint16_t));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDocs);
}
BENCHMARK(BM_Memcpy16)->Unit(benchmark::kMicrosecond);

}  // namespace
