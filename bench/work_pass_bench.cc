// Work passes: one pass absorbing 500 pending work files (one document key each) into the
// collection's log — the log and every work file read, the complete new log written, flushed
// and renamed in, the consumed files deleted — beside SQLite (WAL, synchronous=FULL) committing
// the same 500 keys, once as one transaction and once row by row. The keys are lines of real
// text (the Python documentation sources of Debian's python3.11-doc). The ratios are printed
// after the runs (ours over the peer's, in passes or commits of 500 rows per second).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <zyn/trn.h>
#include <zyn/zyn.h>
#include "bench/bench_collection.h"
#include "bench/bench_corpus.h"
#include "collection/collection_lib.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kFiles = 500;

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

// Document keys from the corpus: the first line of each document, without quotes or control
// characters, at most 60 bytes.
std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (const std::string& d : zyn_bench::CorpusDocuments(4096, 4 * 1024 * 1024)) {
    std::string k;
    for (char ch : d) {
      if (ch == '\n' && !k.empty()) break;
      if (static_cast<unsigned char>(ch) < 32 || ch == '"') continue;
      if (k.size() < 60) k += ch;
    }
    if (!k.empty()) keys.push_back(k + " #" + std::to_string(keys.size()));
    if (keys.size() == kFiles) break;
  }
  return keys;
}

struct Setup : zyn_bench::ScratchSession {
  ZynCollection* c = nullptr;
  std::vector<std::string> keys = Keys();
  Setup() : ScratchSession(fs::temp_directory_path(), "zyn-work-bench"), c(CreateCollection()) {
    if (c == nullptr) return;
    ZynMode* m = c->policy;
    m->housekeeping_interval = 0xFFFFFFFFu;
    m->maintenance_interval = 0xFFFFFFFFu;
    m->work_interval = 0;
    m->disk_free_interval = 0xFFFFFFFFu;
    m->max_new_work = kFiles;
    // Deletions only: the pass plans nothing from the additions and only absorbs them.
    c->service_level = TRN_SERVE_DELETE;
  }
  ~Setup() {
    if (c != nullptr) ZynCollectionClose(c);
  }
};

Setup& TheSetup() {
  static Setup s;
  return s;
}

void Note(benchmark::State& state, const char* key, double seconds) {
  if (seconds > 0) Rates()[key] = static_cast<double>(state.iterations()) / seconds;
}

void BM_PassAbsorbing500WorkFiles(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.c == nullptr) return state.SkipWithError("no collection");
  if (s.keys.size() < kFiles) return state.SkipWithError("no corpus (python3.11-doc)");
  const std::string log = std::string(s.c->paths[kPathTrans]) + "/data.trn";
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(log, ignored);
    trnLogCreate(s.c);
    for (const std::string& k : s.keys) {
      const char* key = k.c_str();
      if (zynWorkQueue(s.c->core, s.c, TRN_CMD_ADD, &key, 1, 0, 0, 0) != 0)
        return state.SkipWithError("queueing failed");
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    if (zynMultWorkPass(s.c) < 0) return state.SkipWithError("the pass failed");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (!fs::is_empty(s.c->paths[kPathWork])) return state.SkipWithError("work files left");
  Note(state, "pass", seconds);
}
BENCHMARK(BM_PassAbsorbing500WorkFiles)->Iterations(10)->Unit(benchmark::kMillisecond);

// SQLite committing the keys: as one transaction (batch) or row by row.
void SqliteCommit(benchmark::State& state, bool batch, const char* rate) {
  Setup& s = TheSetup();
  if (s.keys.size() < kFiles || s.scratch.empty()) return state.SkipWithError("no corpus");
  const std::string path = s.scratch + (batch ? "/batch.db" : "/rows.db");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return state.SkipWithError("sqlite3_open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS q(cmd INTEGER, k TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO q VALUES(1, ?)", -1, &insert, nullptr);
  double seconds = 0;
  for (auto _ : state) {
    sqlite3_exec(db, "DELETE FROM q", nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    if (batch) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const std::string& k : s.keys) {
      sqlite3_bind_text(insert, 1, k.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
    if (batch) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  Note(state, rate, seconds);
}

void BM_SqliteOneTransaction(benchmark::State& state) {
  SqliteCommit(state, true, "sqlite batch");
}
BENCHMARK(BM_SqliteOneTransaction)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SqliteRowByRow(benchmark::State& state) {
  SqliteCommit(state, false, "sqlite rows");
}
BENCHMARK(BM_SqliteRowByRow)->Iterations(3)->Unit(benchmark::kMillisecond);

void PrintRatios() {
  auto& r = Rates();
  auto line = [&](const char* peer, const char* name) {
    if (r.count("pass") != 0 && r.count(peer) != 0)
      printf("a pass absorbing %d work files: %.1f/s, %s %.1f/s: ratio %.2f\n", kFiles, r["pass"],
             name, r[peer], r["pass"] / r[peer]);
  };
  line("sqlite batch", "SQLite (WAL, synchronous=FULL) 500 rows in one transaction");
  line("sqlite rows", "SQLite (WAL, synchronous=FULL) 500 rows one by one");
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
