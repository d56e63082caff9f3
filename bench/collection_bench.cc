// Collections: create, open and close of an empty collection beside Xapian creating and opening
// an empty database in the same run, and an unchanged descriptor load beside one stat(2). The
// ratios are printed after the runs (ours over the peer's, in operations per second).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include <zyn/zyn.h>
#include "bench/bench_collection.h"

#ifdef ZYN_BENCH_XAPIAN
#include <xapian.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Operations per second, under keys such as "open zyn". Note writes an entry when a benchmark ends
// and PrintRatios reads the pairs after all the runs; this map is the only link between them, so a
// key must be spelled the same in both places.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

// A session whose installation carries the default style folder, and a scratch folder.
struct Setup : zyn_bench::ScratchSession {
  Setup() : ScratchSession(fs::temp_directory_path(), "zyn-coll-bench") {}
};

// Built on the first call and shared by the benchmarks, so their collections lie in one scratch
// folder under different names. Each benchmark calls it before starting its clock, which keeps the
// set-up of the session out of the timings.
Setup& TheSetup() {
  static Setup s;
  return s;
}

// Opens through the one shared session; zero means success to the callers. The argument block
// borrows the characters of path, so the string has to live until the call returns.
int16_t Open(const std::string& path, ZynCollection** c, bool create) {
  ZynCollectionOpenArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.path = path.c_str();
  r.create = create ? ZYN_YES : 0;
  return ZynCollectionOpen(TheSetup().session, c, &r);
}

// Call it after the loop, when iterations() is the full count: 200 iterations in 0.5 seconds are
// stored as 400. With no measured time nothing is stored, which avoids a division by zero and
// makes PrintRatios leave out the comparison.
void Note(benchmark::State& state, const char* key, double seconds) {
  if (seconds > 0) Rates()[key] = static_cast<double>(state.iterations()) / seconds;
}

// Each iteration needs a folder that does not exist yet, hence the running number. The clock is
// read by hand around the open and the close, so that building the name does not count towards the
// rate in Rates().
void BM_CollectionCreateClose(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.session == nullptr) return state.SkipWithError("no session");
  int n = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::string p = s.scratch + "/c" + std::to_string(n++);
    const auto start = Clock::now();
    ZynCollection* c = nullptr;
    if (Open(p, &c, true) != 0) return state.SkipWithError("create failed");
    ZynCollectionClose(c);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  Note(state, "create zyn", seconds);
}
// With a fixed count the library does not call the function several times to find one. This
// matters because n starts at 0 in each call and the folder names would repeat.
BENCHMARK(BM_CollectionCreateClose)->Iterations(200);

// The collection is created and closed once before the clock starts; the loop then opens it
// without the create flag. A failure returns before Note, so no rate is stored.
void BM_CollectionOpenClose(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.session == nullptr) return state.SkipWithError("no session");
  const std::string p = s.scratch + "/open";
  ZynCollection* c = nullptr;
  if (Open(p, &c, true) != 0) return state.SkipWithError("create failed");
  ZynCollectionClose(c);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (Open(p, &c, false) != 0) return state.SkipWithError("open failed");
    ZynCollectionClose(c);
  }
  Note(state, "open zyn", std::chrono::duration<double>(Clock::now() - start).count());
}
BENCHMARK(BM_CollectionOpenClose)->Iterations(500);

void BM_PddLoadUnchanged(benchmark::State& state) {
  Setup& s = TheSetup();
  if (s.session == nullptr) return state.SkipWithError("no session");
  const std::string p = s.scratch + "/load";
  ZynCollection* c = nullptr;
  if (Open(p, &c, true) != 0) return state.SkipWithError("create failed");
  // A current descriptor revision, loaded once: each later load finds it unchanged.
  std::error_code ignored;
  if (zynPddRewrite(c, -1, 1) != 0) return state.SkipWithError("rewrite failed");
  // The error_code overload reports a failure instead of throwing. Despite its name the code is
  // tested on the next line, and a failed rename ends the run before the first load.
  fs::rename(p + "/pdd/temp.pdd", p + "/pdd/00000000.pdd", ignored);
  if (ignored || zynPddLoad(c) != 0) return state.SkipWithError("load failed");
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(zynPddLoad(c));
  Note(state, "load zyn", std::chrono::duration<double>(Clock::now() - start).count());
  ZynCollectionClose(c);
}
BENCHMARK(BM_PddLoadUnchanged)->Iterations(20000);

// Times stat(2) on the descriptor that BM_PddLoadUnchanged moved into place, so it must stay
// registered after that benchmark, whose iteration count it shares.
void BM_Stat(benchmark::State& state) {
  Setup& s = TheSetup();
  const std::string p = s.scratch + "/load/pdd/00000000.pdd";
  const auto start = Clock::now();
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(stat(p.c_str(), &st));
  }
  Note(state, "stat", std::chrono::duration<double>(Clock::now() - start).count());
}
BENCHMARK(BM_Stat)->Iterations(20000);

#ifdef ZYN_BENCH_XAPIAN
// DB_CREATE refuses a database that already exists, hence a new name each time. The explicit close
// falls inside the timed span; the destructor runs only after the clock has been read.
void BM_XapianCreateClose(benchmark::State& state) {
  Setup& s = TheSetup();
  int n = 0;
  double seconds = 0;
  for (auto _ : state) {
    const std::string p = s.scratch + "/x" + std::to_string(n++);
    const auto start = Clock::now();
    Xapian::WritableDatabase db(p, Xapian::DB_CREATE);
    db.close();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  Note(state, "create xapian", seconds);
}
BENCHMARK(BM_XapianCreateClose)->Iterations(200);

// The database is first made in a scope of its own: its destructor releases the write lock,
// without which the opens in the loop would fail, as Xapian allows one writer at a time.
void BM_XapianOpenClose(benchmark::State& state) {
  Setup& s = TheSetup();
  const std::string p = s.scratch + "/xopen";
  { Xapian::WritableDatabase db(p, Xapian::DB_CREATE_OR_OPEN); }
  const auto start = Clock::now();
  for (auto _ : state) {
    Xapian::WritableDatabase db(p, Xapian::DB_OPEN);
    db.close();
  }
  Note(state, "open xapian", std::chrono::duration<double>(Clock::now() - start).count());
}
BENCHMARK(BM_XapianOpenClose)->Iterations(500);
#endif

void PrintRatios() {
  auto& r = Rates();
  auto line = [&](const char* what, const char* ours, const char* peer, const char* peer_name) {
    // Both keys are looked up with count() first, because operator[] would insert a missing one as
    // 0. In a build without Xapian only the descriptor line can therefore appear. Rates of 400 and
    // 200 print a ratio of 2.00, so above 1 ours is the faster.
    if (r.count(ours) != 0 && r.count(peer) != 0)
      printf("%s: %.0f/s, %s %.0f/s: ratio %.2f\n", what, r[ours], peer_name, r[peer],
             r[ours] / r[peer]);
  };
  line("create and close an empty collection", "create zyn", "create xapian",
       "Xapian (writable database)");
  line("open and close an empty collection", "open zyn", "open xapian",
       "Xapian (writable database)");
  line("unchanged descriptor load", "load zyn", "stat", "one stat(2)");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv; anything left over ends the program
  // before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
