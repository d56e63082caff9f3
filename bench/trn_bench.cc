// The transaction log of a collection: durable submissions (one work file each, zynWorkQueue)
// beside SQLite committing the same rows one by one in WAL mode with synchronous=FULL, and a
// pass absorbing 500 work files into a new log beside SQLite moving 500 queued rows into a log
// table in one transaction. The keys are the file names of the Python documentation's sources
// (Debian python3.11-doc). The flushes per commit are counted through the OS layer's table; the
// ratios are printed after the runs (ours over the peer's, in operations per second).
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

// The benchmarks store their results here by name and main reads them after all runs. An entry
// appears only when its benchmark ran to the end, since a SkipWithError return leaves before the
// store, so a missing name means no result.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

// Flushes counted while a scope lives.
int g_flushes = 0;
// The table that was installed before the counting one. It is a global because the replacement
// fsync is a plain function pointer, so its lambda can capture nothing and has to find the real
// fsync here.
const KosSyscalls* g_platform = nullptr;
struct FlushCount {
  KosSyscalls table;
  const KosSyscalls* previous;
  FlushCount() {
    // Swapping in nullptr serves only to learn which table is installed. It is put back at once,
    // so the copy below starts from the real entries and only fsync differs.
    previous = kos_syscalls_swap(nullptr);
    kos_syscalls_swap(previous);
    g_platform = previous;
    table = *previous;
    table.fsync = [](int fd) {
      ++g_flushes;
      return g_platform->fsync(fd);
    };
    // The installed pointer refers to this object's own member, so the object must stay where it
    // is until the destructor has put the previous table back.
    kos_syscalls_swap(&table);
  }
  ~FlushCount() { kos_syscalls_swap(previous); }
};

// The keys: the documentation's file names (relative paths), at least n of them.
std::vector<std::string> Keys(size_t n) {
  // A missing folder sets ec and yields no entries, so the result is empty and the benchmarks skip
  // themselves.
  std::vector<std::string> keys;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(zyn_bench::kPythonDocSources, ec))
    if (e.is_regular_file()) keys.push_back(e.path().string());
  if (keys.empty()) return keys;
  // Too few files are stretched by reusing earlier keys with a suffix. With 3 files and n = 5,
  // keys[3] is keys[0] + "#0" and keys[4] is keys[1] + "#1". The empty check above is needed, as
  // keys[0] must exist.
  for (size_t i = 0; keys.size() < n; ++i) keys.push_back(keys[i] + "#" + std::to_string(i));
  return keys;
}

// On the disk the current folder is on (not a memory file system): flushes cost there.
struct Setup : zyn_bench::ScratchSession {
  ZynCollection* c = nullptr;
  std::vector<std::string> keys = Keys(5000);
  // The base makes the scratch folder first, then the collection is created in it, and the keys
  // are gathered last, in member order. A null c means that no collection could be made, which the
  // benchmarks using it test for.
  Setup() : ScratchSession(fs::current_path(), "zyn-trn-bench"), c(CreateCollection()) {}
  ~Setup() {
    if (c != nullptr) ZynCollectionClose(c);
  }
  // Empties the work folder so that files left by one run are not counted in another. Errors are
  // ignored, so a folder that cannot be read is simply left as it is.
  void ClearWork() const {
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(scratch + "/coll/work", ignored))
      fs::remove(e.path(), ignored);
  }
};

// Built on first use and shared by all four benchmarks, so the collection and the key list are
// made once, outside the timed sections.
Setup& TheSetup() {
  static Setup s;
  return s;
}

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return nullptr;
  // WAL with synchronous=FULL makes SQLite sync the log at each commit, which is what makes its
  // commits comparable to durable work files.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(
      db,
      "CREATE TABLE IF NOT EXISTS queue(id INTEGER PRIMARY KEY, command INTEGER, key TEXT);"
      "CREATE TABLE IF NOT EXISTS log(id INTEGER PRIMARY KEY, command INTEGER, key TEXT);",
      nullptr, nullptr, nullptr);
  return db;
}

void BM_SubmitZyn(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.c == nullptr || s.keys.empty()) return state.SkipWithError("no collection or no corpus");
  s.ClearWork();
  size_t i = 0;
  g_flushes = 0;
  double seconds = 0;
  {
    // The inner block ends the counting before the final ClearWork, so g_flushes covers the
    // submissions alone.
    FlushCount count;
    for (auto _ : state) {
      // With 500 iterations and at least 5000 keys the index never wraps, so no list entry is used
      // twice in a run.
      const char* key = s.keys[i++ % s.keys.size()].c_str();
      const auto start = Clock::now();
      if (zynWorkQueue(s.c->core, s.c, TRN_CMD_ADD, &key, 1, 0, 0, 0) != 0)
        return state.SkipWithError("queue failed");
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  state.counters["flushes/commit"] = static_cast<double>(g_flushes) / state.iterations();
  // The rate uses the summed time of the calls alone. 500 submissions taking 0.25 s in total give
  // 2000 per second.
  Rates()["submit zyn"] = state.iterations() / seconds;
  Rates()["submit zyn flushes"] = static_cast<double>(g_flushes) / state.iterations();
  s.ClearWork();
}
BENCHMARK(BM_SubmitZyn)->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_SubmitSqlite(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.scratch.empty() || s.keys.empty()) return state.SkipWithError("no corpus");
  // Submissions and passes use separate database files, so rows queued here never enter the
  // transaction timed in BM_PassSqlite.
  sqlite3* db = OpenSqlite(s.scratch + "/submit.db");
  if (db == nullptr) return state.SkipWithError("no database");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO queue(command, key) VALUES(1, ?)", -1, &insert, nullptr);
  size_t i = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::string& key = s.keys[i++ % s.keys.size()];
    const auto start = Clock::now();
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, which holds because the key
    // strings live in the shared Setup.
    sqlite3_bind_text(insert, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
    // No BEGIN surrounds the insert, so each step is a transaction of its own and is committed by
    // the time it returns SQLITE_DONE.
    if (sqlite3_step(insert) != SQLITE_DONE) return state.SkipWithError("insert failed");
    sqlite3_reset(insert);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  Rates()["submit sqlite"] = state.iterations() / seconds;
}
BENCHMARK(BM_SubmitSqlite)->Iterations(500)->Unit(benchmark::kMicrosecond);

constexpr int kPassFiles = 500;
constexpr const char* kEmptyLog =
    "LAST LOGCHECK \"0\"\nLAST CLEAN \"0\"\nLAST OPTIMIZE \"0\"\nLAST MAINTENANCE \"0\"\n";

// One pass's log work: the log and 500 work files parsed, the new log written, flushed and
// made current, the work files consumed.
void BM_PassZyn(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.c == nullptr || s.keys.empty()) return state.SkipWithError("no collection or no corpus");
  ZynCollection* c = s.c;
  Gsv* gsv = c->core->gsv;
  // The policy's limit on new work is set to the batch size, since the check at the end of a pass
  // expects all 500 in one go.
  c->policy->max_new_work = kPassFiles;
  double seconds = 0;
  g_flushes = 0;
  int64_t flushes = 0;
  for (auto _ : state) {
    // Each pass starts from the same state, an empty work folder, a log without entries and 500
    // freshly queued files, and none of this preparation is timed.
    state.PauseTiming();
    s.ClearWork();
    {
      FILE* f = fopen(c->paths[kPathDataLog], "w");
      fputs(kEmptyLog, f);
      fclose(f);
    }
    for (int k = 0; k < kPassFiles; ++k) {
      const char* key = s.keys[static_cast<size_t>(k)].c_str();
      zynWorkQueue(c->core, c, TRN_CMD_ADD, &key, 1, 0, 0, 0);
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    // Counting starts only after the queueing, so the flushes of the 500 submissions are left out,
    // and the destructor stops it at the end of each iteration.
    FlushCount count;
    g_flushes = 0;
    TrnList* list = trnListNew(gsv);
    uint32_t h = 0;
    // Each step runs only if the ones before it succeeded, while handles that were opened are
    // closed either way. A handle of 0 means nothing was opened.
    bool ok = list != nullptr && trnLogOpen(c, 0, &h) == 0;
    ok = ok && trnLogParse(c, h, list, 1) == 0;
    if (h != 0) trnLogClose(gsv, h);
    const uint32_t out = ok ? IO_open(gsv, c->paths[kPathTempLog], 2) : 0;
    // out is 0 when an earlier step failed, so assigning ok afresh here does not lose that
    // failure.
    ok = out != 0 && trnWriteLog(gsv, list, out) == 0;
    if (out != 0) IO_close(gsv, out);
    // The new log is closed before it is swapped in. The pending count must be exactly 500, so a
    // pass that took in fewer files is reported as failed instead of as fast.
    ok = ok && trnLogSwapConsume(c, list) == 0 && list->pending == kPassFiles;
    trnListFree(list);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    flushes += g_flushes;
    if (!ok) return state.SkipWithError("pass failed");
  }
  state.counters["flushes/pass"] = static_cast<double>(flushes) / state.iterations();
  Rates()["pass zyn"] = state.iterations() / seconds;
  Rates()["pass zyn flushes"] = static_cast<double>(flushes) / state.iterations();
}
BENCHMARK(BM_PassZyn)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PassSqlite(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.scratch.empty() || s.keys.empty()) return state.SkipWithError("no corpus");
  sqlite3* db = OpenSqlite(s.scratch + "/pass.db");
  if (db == nullptr) return state.SkipWithError("no database");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO queue(command, key) VALUES(1, ?)", -1, &insert, nullptr);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Only the log table needs emptying here, because the timed transaction itself deletes the
    // queue rows it has moved.
    sqlite3_exec(db, "DELETE FROM log", nullptr, nullptr, nullptr);
    for (int k = 0; k < kPassFiles; ++k) {
      const std::string& key = s.keys[static_cast<size_t>(k)];
      sqlite3_bind_text(insert, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    state.ResumeTiming();
    const auto start = Clock::now();
    // sqlite3_exec stops at the first failing statement and returns its code, so SQLITE_OK means
    // that the COMMIT went through too.
    const int rc =
        sqlite3_exec(db,
                     "BEGIN; INSERT INTO log(command, key) SELECT command, key FROM queue "
                     "ORDER BY id; DELETE FROM queue; COMMIT;",
                     nullptr, nullptr, nullptr);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != SQLITE_OK) return state.SkipWithError("pass failed");
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  Rates()["pass sqlite"] = state.iterations() / seconds;
}
BENCHMARK(BM_PassSqlite)->Iterations(5)->Unit(benchmark::kMillisecond);

void Ratio(const char* what, const char* ours, const char* peer) {
  auto& r = Rates();
  // Tested with count because operator[] would insert a zero for a benchmark that was filtered out
  // or skipped, and the ratio would then divide by it.
  if (r.count(ours) == 0 || r.count(peer) == 0) return;
  printf("%s: zyn %.0f/s, SQLite (WAL, synchronous=FULL) %.0f/s: ratio %.2f\n", what, r[ours],
         r[peer], r[ours] / r[peer]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Ratio("durable submissions", "submit zyn", "submit sqlite");
  Ratio("pass absorbing 500 work files", "pass zyn", "pass sqlite");
  auto& r = Rates();
  if (r.count("submit zyn flushes"))
    printf("flushes: %.2f per submission, %.1f per pass of 500\n", r["submit zyn flushes"],
           r["pass zyn flushes"]);
  benchmark::Shutdown();
  return 0;
}
