// Preparation of a new part over real text: the ".txt" sources of Debian's python3.11-doc (under
// html/_sources), each file one document of the file-system gateway. Ours: one ADD transaction
// of every file, prepared (document database, partition build through the gateway's "DOC"
// stream, commit) and listed by the add commit, in one collection, a new part per iteration.
// Beside it in the same run: Xapian indexing the same files with positions (TermGenerator, one
// commit, a fresh database per iteration). Documents/s and MB/s of each, and the ratio (ours
// over Xapian's) printed after the runs. Without the package the benchmark skips with a line.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <zyn/zyn.h>
#include "bench/bench_collection.h"
#include "bench/bench_corpus.h"
#include "collection/collection_lib.h"

#ifdef ZYN_BENCH_XAPIAN
#include <xapian.h>
#endif

namespace {

namespace fs = std::filesystem;

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

// The corpus: the paths of the ".txt" files and their total size.
struct Corpus {
  std::vector<std::string> files;
  uint64_t bytes = 0;
  Corpus() {
    std::error_code ec;
    if (!fs::is_directory(zyn_bench::kPythonDocSources, ec)) return;
    for (const auto& e : fs::recursive_directory_iterator(zyn_bench::kPythonDocSources, ec)) {
      if (!e.is_regular_file() || e.path().extension() != ".txt") continue;
      files.push_back(e.path().string());
      bytes += e.file_size();
      if (files.size() >= 2000) break;
    }
  }
};

const Corpus& TheCorpus() {
  static Corpus c;
  return c;
}

// A session whose installation carries the default style folder, a scratch folder and one
// collection in it.
struct Setup : zyn_bench::ScratchSession {
  ZynCollection* collection = nullptr;
  Setup()
      : ScratchSession(fs::temp_directory_path(), "zyn-prep-bench"),
        collection(CreateCollection()) {}
  ~Setup() {
    if (collection != nullptr) ZynCollectionClose(collection);
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

void Count(benchmark::State& state) {
  const Corpus& k = TheCorpus();
  const double docs = static_cast<double>(k.files.size()) * static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(k.bytes) * static_cast<double>(state.iterations());
  state.counters["docs/s"] = benchmark::Counter(docs, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_OursPrepareAndCommit(benchmark::State& state) {
  const Corpus& k = TheCorpus();
  Setup& s = TheSetup();
  if (k.files.empty()) return state.SkipWithError("python3.11-doc is not installed");
  if (s.collection == nullptr) return state.SkipWithError("no collection");
  ZynCollection* c = s.collection;
  std::vector<char*> keys;
  for (const std::string& f : k.files) keys.push_back(const_cast<char*>(f.c_str()));
  double seconds = 0;
  for (auto _ : state) {
    TrnTrans t{};
    t.command = TRN_CMD_ADD;
    t.part = static_cast<int32_t>(zynPddPartNumberNext(c));
    t.count = static_cast<int32_t>(keys.size());
    t.keys = keys.data();
    const auto start = std::chrono::steady_clock::now();
    const int prepared = zynPrepDocs(c->core, c, &t);
    const int committed = prepared == 0 ? zynPrepCommit(c, &t) : -2;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint32_t n = t.merge_figure;
    DocPrepWorkFree(t.work);
    // The descriptor the commit wrote is made current as the work pass does.
    char next[IO_NAME_SIZE] = "";
    if (committed == 0 &&
        zynPddRevNextName(ZynSessionGetGsv(s.session), c->paths[kPathPddDir], next) == 0)
      std::rename(c->paths[kPathPddTemp], next);
    if (committed != 0 || n == 0) return state.SkipWithError("preparation failed");
  }
  Count(state);
  Rates()["ours"] = seconds > 0 ? static_cast<double>(k.files.size()) *
                                      static_cast<double>(state.iterations()) / seconds
                                : 0;
}
BENCHMARK(BM_OursPrepareAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef ZYN_BENCH_XAPIAN
void BM_XapianIndex(benchmark::State& state) {
  const Corpus& k = TheCorpus();
  Setup& s = TheSetup();
  if (k.files.empty()) return state.SkipWithError("python3.11-doc is not installed");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      Xapian::WritableDatabase db(s.scratch + "/xapian", Xapian::DB_CREATE_OR_OVERWRITE);
      Xapian::TermGenerator tg;
      for (const std::string& f : k.files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Xapian::Document d;
        tg.set_document(d);
        tg.index_text(text.str());
        d.add_boolean_term("Q" + f);
        db.add_document(d);
      }
      db.commit();
    } catch (const Xapian::Error& e) {
      return state.SkipWithError(e.get_msg().c_str());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Count(state);
  Rates()["xapian"] = seconds > 0 ? static_cast<double>(k.files.size()) *
                                        static_cast<double>(state.iterations()) / seconds
                                  : 0;
}
BENCHMARK(BM_XapianIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

void PrintRatios() {
  const auto& r = Rates();
  const auto ours = r.find("ours"), peer = r.find("xapian");
  if (ours == r.end() || peer == r.end() || peer->second <= 0) return;
  printf("preparation and add commit: %.0f documents/s, Xapian %.0f documents/s: ratio %.2f\n",
         ours->second, peer->second, ours->second / peer->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
