// The merge of a collection's parts over real text: the ".txt" sources of Debian's
// python3.11-doc (under html/_sources), each file one document of the file-system gateway, added
// in 20 small additions (a part each), then merged into one part (the MRG work and its commit,
// the new descriptor made current). Beside it in the same run: SQLite FTS5 fed the same
// documents in 20 transactions and then asked to 'optimize' (merge its segments into one). Time
// of each merge, the index size before and after, and the ratio (ours over SQLite's) printed
// after the runs. Without the documentation package the benchmark skips with a line.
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
#include <sqlite3.h>

#include <zyn/optimize.h>
#include <zyn/zyn.h>
#include "bench/bench_collection.h"
#include "bench/bench_corpus.h"
#include "collection/collection_lib.h"

namespace {

namespace fs = std::filesystem;

// Two benchmarks take the same documents through the same steps: load them in batches outside the
// measured section, time the one call sequence that merges the batches, then record sizes. Each
// leaves its average seconds and its byte counts in static maps under a fixed key, "ours" or
// "fts5". After all runs main has PrintRatios look up those keys, so a renamed key or a benchmark
// that did not finish means no comparison is printed. The corpus is read once and stays in memory
// for the whole process, which both sides rely on when they pass pointers into it.
constexpr int kAdditions = 20;

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> r;
  return r;
}

// Each pair holds the bytes before and after the merge. Every iteration overwrites its entry, so
// the sizes printed are those of the last one, whereas the seconds are an average.
std::map<std::string, std::pair<uint64_t, uint64_t>>& Sizes() {
  static std::map<std::string, std::pair<uint64_t, uint64_t>> r;
  return r;
}

// The two vectors run in parallel: texts[i] is the content of files[i]. The gateway side is given
// the paths and SQLite the texts, so both must keep the same order and length.
struct Corpus {
  std::vector<std::string> files;
  std::vector<std::string> texts;
  Corpus() {
    std::error_code ec;
    // A missing directory leaves both vectors empty, which the benchmarks test for before they
    // skip.
    if (!fs::is_directory(zyn_bench::kPythonDocSources, ec)) return;
    for (const auto& e : fs::recursive_directory_iterator(zyn_bench::kPythonDocSources, ec)) {
      if (!e.is_regular_file() || e.path().extension() != ".txt") continue;
      files.push_back(e.path().string());
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      texts.push_back(text.str());
      // At most 600 documents are taken, in whatever order the directory iterator yields them.
      if (files.size() >= 600) break;
    }
  }
};

const Corpus& TheCorpus() {
  static Corpus c;
  return c;
}

uint64_t FolderBytes(const fs::path& dir) {
  uint64_t n = 0;
  std::error_code ec;
  // A directory that cannot be opened gives an end iterator, so the sum is 0.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// Makes pdd/temp.pdd the next descriptor revision, as the work pass does.
bool MakeCurrent(ZynCollection* c) {
  char next[IO_NAME_SIZE] = "";
  // The chain stops at the first failure: the temporary descriptor is renamed only once a name has
  // been formed, and loaded only once it stands under that name.
  return zynPddRevNextName(c->core->gsv, c->paths[kPathPddDir], next) == 0 &&
         std::rename(c->paths[kPathPddTemp], next) == 0 && zynPddLoad(c) == 0;
}

void BM_OursMerge(benchmark::State& state) {
  const Corpus& k = TheCorpus();
  if (k.files.empty()) return state.SkipWithError("python3.11-doc is not installed");
  double seconds = 0;
  for (auto _ : state) {
    // Creating the collection and preparing its parts happen with the timer paused. Each iteration
    // needs a fresh collection, because the merge uses up the parts it works on.
    state.PauseTiming();
    zyn_bench::ScratchSession s(fs::temp_directory_path(), "zyn-optimize-bench");
    ZynCollection* c = s.CreateCollection();
    if (c == nullptr) return state.SkipWithError("no collection");
    // Rounding up keeps the number of batches from exceeding kAdditions. For 505 files, (505 + 19)
    // / 20 = 26, which gives nineteen batches of 26 and a last one of 11.
    const size_t step = (k.files.size() + kAdditions - 1) / kAdditions;
    for (size_t first = 0; first < k.files.size(); first += step) {
      std::vector<char*> keys;
      // The keys are pointers into the static corpus, not copies, so the strings outlive the
      // transaction. The cast only satisfies the char* element type.
      for (size_t i = first; i < k.files.size() && i < first + step; ++i)
        keys.push_back(const_cast<char*>(k.files[i].c_str()));
      TrnTrans t{};
      t.command = TRN_CMD_ADD;
      t.part = static_cast<int32_t>(zynPddPartNumberNext(c));
      t.count = static_cast<int32_t>(keys.size());
      t.keys = keys.data();
      const bool ok = zynPrepDocs(c->core, c, &t) == 0 && zynPrepCommit(c, &t) == 0;
      // The work is freed before the outcome is tested, so a failed preparation releases it too.
      DocPrepWorkFree(t.work);
      // Each addition becomes current before the next pass of the loop asks for a part number.
      if (!ok || !MakeCurrent(c)) return state.SkipWithError("preparation failed");
    }
    // The size is taken while the separate parts are still the folder's content, before the merge
    // adds its own.
    const uint64_t before = FolderBytes(std::string(c->paths[kPathParts]));
    char** names = nullptr;
    int count = 0;
    if (zynUtlPartNamesNew(c, &names, &count) != 0) return state.SkipWithError("no names");
    TrnTrans t{};
    t.command = TRN_CMD_MRG;
    // The number is fixed here because both the merge work and its commit must refer to the same
    // target part.
    t.part = static_cast<int32_t>(zynPddPartNumberNext(c));
    t.count = count;
    t.keys = names;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // Order matters: the merged part is built, then committed, then the descriptor is written to
    // the temporary path, and only then can MakeCurrent rename that file. A failure at any step
    // skips the rest.
    const bool ok = zynMrgWork(c->core, c, names, count, t.part, 0) == 0 &&
                    zynMrgCommit(c->core, c, &t) == 0 &&
                    zynPddWrite(c, c->paths[kPathPddTemp]) == 0 && MakeCurrent(c);
    // This clock covers the merge chain alone. The printed ratio uses it and not the benchmark's
    // own timer, which also runs while the scratch session is destroyed at the end of the loop
    // body.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // t.keys points at these names, so they are freed only after the commit has used them.
    zynUtlNamesFree(c->core->gsv, names, count);
    if (!ok) return state.SkipWithError("merge failed");
    // The merged parts' files as the reaper would leave them: the new part alone.
    char base[IO_NAME_SIZE];
    zynPddPartPathFormat(c, static_cast<uint32_t>(t.part), base);
    uint64_t after = 0;
    // The old parts' files may still be in the folder, so the new part's two files are measured by
    // name and not by summing the folder.
    for (const char* ext : {".ddd", ".did"}) {
      std::error_code ec;
      after += fs::file_size(std::string(base) + ext, ec);
    }
    Sizes()["ours"] = {before, after};
    ZynCollectionClose(c);
    state.ResumeTiming();
  }
  Seconds()["ours"] = seconds / static_cast<double>(state.iterations());
}
// The iteration count is fixed at three, so the library does not repeat the untimed preparation
// while it looks for a suitable count.
BENCHMARK(BM_OursMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Fts5Optimize(benchmark::State& state) {
  const Corpus& k = TheCorpus();
  if (k.files.empty()) return state.SkipWithError("python3.11-doc is not installed");
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = (fs::temp_directory_path() / "zyn-optimize-bench-fts5.db").string();
    // A database left by an earlier run would make CREATE VIRTUAL TABLE fail.
    fs::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return state.SkipWithError("no sqlite");
    bool ok = sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(key, body)", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr) == SQLITE_OK;
    // The same batch size as in BM_OursMerge, so both indexes grow by the same groups of
    // documents.
    const size_t step = (k.files.size() + kAdditions - 1) / kAdditions;
    for (size_t first = 0; ok && first < k.files.size(); first += step) {
      // One transaction for each batch is the counterpart of one addition on the other side.
      ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
      for (size_t i = first; ok && i < k.files.size() && i < first + step; ++i) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, which is valid because the
        // corpus strings are never changed or freed during the run.
        sqlite3_bind_text(insert, 1, k.files[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, k.texts[i].data(), static_cast<int>(k.texts[i].size()),
                          SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // A stepped statement must be reset before it can be bound and run again for the next
        // document.
        sqlite3_reset(insert);
      }
      ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The statement is finalized before the database is closed, since sqlite3_close refuses while
    // one is open. A null statement, left by a failed prepare, is accepted.
    sqlite3_finalize(insert);
    std::error_code ec;
    const uint64_t before = fs::file_size(path, ec);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // FTS5 takes its commands as inserts into a column named after the table, so this row is an
    // instruction and adds no document.
    ok = ok && sqlite3_exec(db, "INSERT INTO t(t) VALUES('optimize')", nullptr, nullptr, nullptr) ==
                   SQLITE_OK;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // The space the merge freed is given back, as our reaper gives the old parts' back.
    ok = ok && sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    // The second size is read after VACUUM and the close, when the file has shrunk. Pages freed by
    // the merge would otherwise still count.
    Sizes()["fts5"] = {before, fs::file_size(path, ec)};
    fs::remove(path);
    if (!ok) return state.SkipWithError("sqlite failed");
    state.ResumeTiming();
  }
  Seconds()["fts5"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Fts5Optimize)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintRatios() {
  const auto& s = Seconds();
  const auto ours = s.find("ours"), peer = s.find("fts5");
  // A benchmark that was filtered out or skipped leaves no entry, and then nothing is printed. The
  // test for a positive peer time also guards the division.
  if (ours == s.end() || peer == s.end() || peer->second <= 0) return;
  const auto& z = Sizes();
  printf("merge of %d parts (%zu documents): %.1f ms, FTS5 'optimize' %.1f ms: ratio %.2f\n",
         kAdditions, TheCorpus().files.size(), ours->second * 1e3, peer->second * 1e3,
         ours->second / peer->second);
  if (z.count("ours") && z.count("fts5"))
    printf("index bytes before/after: ours %llu/%llu, FTS5 %llu/%llu\n",
           static_cast<unsigned long long>(z.at("ours").first),
           static_cast<unsigned long long>(z.at("ours").second),
           static_cast<unsigned long long>(z.at("fts5").first),
           static_cast<unsigned long long>(z.at("fts5").second));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An unknown command-line flag ends the program before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
