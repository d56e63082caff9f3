// A date filter over the partitions of a collection, decided partition by partition through the
// partition index where it can be (RetPartPrune: the partition's smallest and largest date) and
// scanned otherwise, beside the same filter scanned in every partition (KDBF_filter, what the
// filter evaluator does without pruning), in the same run.
//
// The documents are the Python documentation sources (bench_corpus.h, python3.11-doc) cut into
// documents of 256 bytes, 64 partitions of them in order; each document keeps its first line as a
// text field and a date: partition p's documents fall in the 30 days from 2020-01-01 + 30p (a
// collection filled over time), each on the day its text's first byte picks. The filters:
// "DAY >= 2022-01-01" (the later part of the partitions pass whole, the earlier none, one is
// scanned) and "DAY < 2020-07-01". Items are documents. The ratio (pruned over scanned
// documents per second) is printed at the end. Without the documentation sources a line is
// printed and nothing is measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"

namespace {

namespace fs = std::filesystem;

constexpr int kParts = 64;
constexpr int64_t kStart = 1577836800;  // 2020-01-01 00:00:00 UTC
constexpr uint32_t kWork = 0x10000;
constexpr int kMergeInto = 5;

const char kDdd[] =
    "$control: 1\ndescriptor:\n{\ndata-table: d\n{\nfixwidth: DAY 4 DATE\nvarwidth: LINE hl\n}\n}"
    "\n$$\n";
const char kPdd[] =
    "$control: 1\ndescriptor:\n{\ndata-table: p\n{\nvarwidth: _PDD_PARTNAME hpn\n"
    "fixwidth: DAY_MI 4 DATE\nfixwidth: DAY_MX 4 DATE\nvarwidth: _PDD_VALID hpb\n}\n}\n$$\n";

struct Part {
  std::string name;
  KdbHandle* db = nullptr;
  int field = -1;
  int32_t docs = 0;
};

struct Fixture {
  bool ready = false;
  std::string dir;
  std::vector<Part> parts;
  int64_t docs = 0;
};

zyn_bench::BenchSession& Session() {
  static zyn_bench::BenchSession session;
  return session;
}

void Write(const std::string& path, const char* text) {
  std::ofstream(path) << text;
}

const Fixture& TheFixture() {
  static Fixture f = [] {
    Fixture x;
    Gsv* gsv = Session().gsv;
    const std::vector<std::string> docs = zyn_bench::CorpusDocuments(256, 12u << 20);
    if (docs.empty() || gsv == nullptr) return x;
    x.dir = zyn_bench::Scratch("prune");
    if (x.dir.empty()) return x;
    Write(x.dir + "/part.ddd", kDdd);
    Write(x.dir + "/index.ddd", kPdd);
    KdbHandle* index = nullptr;
    if (KDB_open_create(gsv, &index, (x.dir + "/index.pdd").c_str(), 0, 0,
                        (x.dir + "/index.ddd").c_str()) != 0)
      return x;
    const size_t per = docs.size() / kParts;
    for (int p = 0; p < kParts; ++p) {
      Part part;
      part.name = x.dir + "/p" + std::to_string(p);
      KdbHandle* db = nullptr;
      if (KDB_open_create(gsv, &db, (part.name + ".ddd").c_str(), 0, 0,
                          (x.dir + "/part.ddd").c_str()) != 0)
        return x;
      KDATE low = 0, high = 0;
      for (size_t i = 0; i < per; ++i) {
        const std::string& text = docs[static_cast<size_t>(p) * per + i];
        const int day = 30 * p + static_cast<unsigned char>(text[0]) % 30;
        const KDATE date = KDATE_from_system(gsv, kStart + int64_t{day} * 86400);
        const auto r = static_cast<int32_t>(i);
        const std::string line = text.substr(0, std::min<size_t>(text.find('\n'), 200));
        if (KDBN_write_integer(gsv, db, "DAY", r, static_cast<int32_t>(date)) != 0 ||
            KDBN_write_string(gsv, db, "LINE", r, line.c_str()) != 0)
          return x;
        if (i == 0 || date < low) low = date;
        if (i == 0 || date > high) high = date;
      }
      if (KDB_destroy(gsv, db) != 0) return x;
      // The partition index: its name, its smallest and largest date, both valid.
      uint8_t valid[8] = {};
      for (const char* f : {"DAY_MI", "DAY_MX"}) {
        const int id = KDBN_id_quiet(gsv, index, f);
        if (id < 0) return x;
        valid[id >> 3] = static_cast<uint8_t>(valid[id >> 3] | (1 << (id & 7)));
      }
      if (KDBN_write_string(gsv, index, "_PDD_PARTNAME", p, part.name.c_str()) != 0 ||
          KDBN_write_integer(gsv, index, "DAY_MI", p, static_cast<int32_t>(low)) != 0 ||
          KDBN_write_integer(gsv, index, "DAY_MX", p, static_cast<int32_t>(high)) != 0 ||
          KDBN_write_entry(gsv, index, "_PDD_VALID", p, valid, sizeof valid) != 0)
        return x;
      if (KDB_open(gsv, &part.db, (part.name + ".ddd").c_str(), 0) != 0) return x;
      part.field = KDBN_id_quiet(gsv, part.db, "DAY");
      part.docs = static_cast<int32_t>(per);
      x.docs += part.docs;
      x.parts.push_back(part);
    }
    if (KDB_destroy(gsv, index) != 0) return x;
    if (AssistPddOpen(gsv, (x.dir + "/index").c_str()) != 0) return x;
    x.ready = true;
    return x;
  }();
  return f;
}

struct Filter {
  int op;
  const char* value;
};
const Filter kFilters[] = {{TPOP_GE, "2022 01 01"}, {TPOP_LT, "2020 07 01"}};

// Runs the filter over every partition; the number of documents that pass.
int64_t Run(Gsv* gsv, const Fixture& f, const Filter& filter, bool prune,
            std::vector<uint8_t>& bits, std::vector<uint8_t>& work) {
  int64_t passed = 0;
  for (const Part& p : f.parts) {
    const size_t bytes = (static_cast<size_t>(p.docs) + 7) / 8;
    memset(bits.data(), 0, bytes);
    int all = 0;
    if (prune && RetPartPrune(gsv, p.name.c_str(), "DAY", filter.op, filter.value, &all) == 0) {
      if (all) passed += p.docs;
      continue;
    }
    if (KDBF_filter(gsv, p.db, p.field, 0, p.docs, filter.op, filter.value, bits.data(),
                    work.data(), static_cast<int32_t>(work.size()), kMergeInto, 0) != 0)
      return -1;
    for (size_t i = 0; i < bytes; ++i) passed += __builtin_popcount(bits[i]);
  }
  return passed;
}

double g_rate[2] = {0, 0};  // documents per second: scanned, pruned

void BM_DateFilter(benchmark::State& state) {
  const bool prune = state.range(0) != 0;
  const Fixture& f = TheFixture();
  if (!f.ready) {
    state.SkipWithError("python3.11-doc is not installed (or the fixture failed)");
    return;
  }
  Gsv* gsv = Session().gsv;
  std::vector<uint8_t> bits(65536 / 8), work(kWork);
  // Both forms must agree before they are timed.
  for (const Filter& filter : kFilters)
    if (Run(gsv, f, filter, true, bits, work) != Run(gsv, f, filter, false, bits, work)) {
      state.SkipWithError("pruned and scanned answers differ");
      return;
    }
  int64_t passed = 0;
  for (auto _ : state)
    for (const Filter& filter : kFilters) passed += Run(gsv, f, filter, prune, bits, work);
  benchmark::DoNotOptimize(passed);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * f.docs * 2);
  state.SetLabel(prune ? "pruned" : "scanned");
}
BENCHMARK(BM_DateFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      const bool pruned = r.report_label == "pruned";
      g_rate[pruned ? 1 : 0] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (zyn_bench::CorpusDocuments(2048, 4096).empty()) {
    printf("prune_bench: %s is not there (python3.11-doc is not installed): skipped\n",
           zyn_bench::kPythonDocSources);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_rate[0] > 0 && g_rate[1] > 0)
    printf(
        "date filter over %d partitions: pruned %.3g documents/s, scanned %.3g documents/s, "
        "ratio %.2f\n",
        kParts, g_rate[1], g_rate[0], g_rate[1] / g_rate[0]);
  const Fixture& f = TheFixture();
  std::error_code ignored;
  if (!f.dir.empty()) fs::remove_all(f.dir, ignored);
  return 0;
}
