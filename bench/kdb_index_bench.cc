// Commits, index rebuilds and finds of the record database, each beside a peer on the same work
// in the same run:
//   - a commit of one changed record of a packed database of 100K records, with a small and a
//     large block cache, beside SQLite committing one changed row in WAL mode with
//     synchronous=FULL; the counter "flushes" is the number of file flushes a commit makes;
//   - a rebuild of the index of 1M keys beside std::stable_sort of the same keys (the rebuild
//     also reads the keys from the database and writes the index back);
//   - KDB_find_ez of random keys through the index of 1M keys beside an indexed SQLite lookup.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

// Measures commits, index rebuilds and key lookups of the record database, with SQLite or
// std::stable_sort doing the matching work. The commit benchmarks each build their own store in a
// scratch folder and then change one row a round. The rebuild and find benchmarks share one set of
// random keys, made on first use and kept. Flushes are counted by putting a wrapper into the OS
// layer's call table, which has to happen before the commits being counted.
constexpr int32_t kRecords = 100000;
constexpr int32_t kKeys = 1 << 20;

const char kClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "  data-table: doc\n  {\n    fixwidth: N 4 SIGNED-INTEGER\n    varwidth: S hs\n  }\n"
    "  data-table: key\n  {\n    fixwidth: K 4 SIGNED-INTEGER\n    {\n      indexed: YES\n"
    "    }\n  }\n"
    "}\n$$\n";

// Every flush of a file, counted through the OS layer's table.
std::atomic<int64_t> g_flushes{0};
// The table that was in use before counting began; it also marks that the wrapper is installed.
const KosSyscalls* g_platform = nullptr;
KosSyscalls g_counting;

// The early return matters: wrapping a second time would make g_platform point at g_counting, and
// its fsync would then call itself without end.
void CountFlushes() {
  if (g_platform != nullptr) return;
  // Swapping is how the current table is obtained, so the one taken out is put straight back
  // before it is copied.
  g_platform = kos_syscalls_swap(nullptr);
  kos_syscalls_swap(g_platform);
  g_counting = *g_platform;
  // Only fsync is replaced; the other entries keep the values copied from the platform table. The
  // lambda captures nothing, so it converts to a plain function pointer and reaches its state
  // through globals.
  g_counting.fsync = [](int fd) {
    ++g_flushes;
    return g_platform->fsync(fd);
  };
  kos_syscalls_swap(&g_counting);
}

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-kdbix-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (FILE* f = fopen((path_ + "/bench.ddd").c_str(), "w")) {
      fputs(kClass, f);
      fclose(f);
    }
  }
  ~Folder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A failed UTL_init leaves gsv null, which callers test before use and the destructor takes as
// nothing to destroy.
struct Session {
  Gsv* gsv = nullptr;
  explicit Session(int32_t cache_kbytes) {
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    init.disk_cache = cache_kbytes;
    if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0) gsv = nullptr;
  }
  ~Session() {
    if (gsv != nullptr) UTL_destroy(gsv, 1);
  }
};

void BM_CommitOneRecord_Kdb(benchmark::State& state) {
  CountFlushes();
  // Locals are destroyed in reverse order, so the session ends before its folder is removed.
  Folder dir;
  // The benchmark argument is the cache size in kilobytes: 128, or 65536 for 64 MB.
  Session s(static_cast<int32_t>(state.range(0)));
  KdbHandle* h = nullptr;
  if (s.gsv == nullptr || KDB_open_create(s.gsv, &h, (dir / "commit.db").c_str(), 0, 0,
                                          (dir / "bench.ddd").c_str()) != 0) {
    state.SkipWithError("no database");
    return;
  }
  for (int32_t r = 0; r < kRecords; ++r) {
    KDBN_write_integer(s.gsv, h, "N", r, r);
    KDBN_write_string(s.gsv, h, "S", r, "a value of some forty bytes, as records go");
  }
  // Commits the load before timing, so that the first timed commit carries one changed record and
  // not all 100000.
  KDB_commit(s.gsv, h, 0);
  // The SQLite benchmark uses the same seed and modulus, so both change the same sequence of rows.
  std::mt19937 rng(3);
  int64_t flushes = 0, commits = 0;
  for (auto _ : state) {
    const int32_t r = static_cast<int32_t>(rng() % kRecords);
    KDBN_write_integer(s.gsv, h, "N", r, -r);
    // The counter covers the whole process, so only the difference across the commit is added;
    // flushes made by the write above stay out.
    const int64_t before = g_flushes.load();
    if (KDB_commit(s.gsv, h, 0) != 0) state.SkipWithError("commit failed");
    flushes += g_flushes.load() - before;
    ++commits;
  }
  state.counters["flushes"] = benchmark::Counter(static_cast<double>(flushes) / commits);
  // The handle needs its session, so it goes before s is destroyed at the end of the scope.
  KDB_destroy(s.gsv, h);
}
BENCHMARK(BM_CommitOneRecord_Kdb)->Arg(128)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_CommitOneRow_Sqlite(benchmark::State& state) {
  CountFlushes();
  Folder dir;
  sqlite3* db = nullptr;
  sqlite3_open((dir / "commit.sqlite").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
               "CREATE TABLE t(n INTEGER, s TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, n, s) VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (int32_t r = 0; r < kRecords; ++r) {
    // SQLite rows are numbered from 1 here, so record r is rowid r + 1, and the update below uses
    // the same shift.
    sqlite3_bind_int(insert, 1, r + 1);
    sqlite3_bind_int(insert, 2, r);
    // SQLITE_STATIC lets SQLite use the literal without copying it, which holds because a literal
    // outlives the statement.
    sqlite3_bind_text(insert, 3, "a value of some forty bytes, as records go", -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE t SET n = ? WHERE rowid = ?", -1, &update, nullptr);
  std::mt19937 rng(3);
  for (auto _ : state) {
    const int32_t r = static_cast<int32_t>(rng() % kRecords);
    sqlite3_bind_int(update, 1, -r);
    sqlite3_bind_int(update, 2, r + 1);
    // No transaction is open here, so each UPDATE commits by itself and this one step includes the
    // commit being timed.
    if (sqlite3_step(update) != SQLITE_DONE) state.SkipWithError("update failed");
    sqlite3_reset(update);
  }
  // Statements are finalized first, since sqlite3_close refuses to close a connection that still
  // has any.
  sqlite3_finalize(update);
  sqlite3_close(db);
}
BENCHMARK(BM_CommitOneRow_Sqlite)->Unit(benchmark::kMicrosecond);

// A database of kKeys random keys in the indexed field K, written with deferred index upkeep.
struct Keys {
  // Member order counts: s needs to be destroyed before dir, and the destructor body releases h
  // before either.
  Folder dir;
  Session s{256 << 10};
  KdbHandle* h = nullptr;
  std::vector<int32_t> keys;
  Keys() {
    std::mt19937 rng(11);
    keys.resize(kKeys);
    // Keys run from 0 to 4194303, four times as many values as there are keys, so duplicates can
    // occur. The vector is filled before the database is opened and is usable even if opening
    // fails.
    for (int32_t& k : keys) k = static_cast<int32_t>(rng() % (4 * kKeys));
    if (s.gsv == nullptr || KDB_open_create(s.gsv, &h, (dir / "keys.db").c_str(), 0, 0,
                                            (dir / "bench.ddd").c_str()) != 0)
      return;
    // Set before the column is written and cleared after it, so that the load runs under the flag
    // and later writes do not.
    KDB_setflags(s.gsv, h, KDB_DEFER_INDEX, 1);
    const int k = KDBN_id(s.gsv, h, "K");
    std::vector<unsigned char> column(static_cast<size_t>(kKeys) * 4);
    for (int32_t i = 0; i < kKeys; ++i) memcpy(&column[static_cast<size_t>(i) * 4], &keys[i], 4);
    KDBF_write_column(s.gsv, h, k, 0, kKeys, column.data(), static_cast<int32_t>(column.size()));
    KDB_setflags(s.gsv, h, KDB_DEFER_INDEX, 0);
  }
  ~Keys() {
    if (h != nullptr) KDB_destroy(s.gsv, h);
  }
};

Keys& SharedKeys() {
  static Keys* keys = new Keys();  // kept for the program's life
  return *keys;
}

void BM_IndexRebuild_Kdb(benchmark::State& state) {
  Keys& k = SharedKeys();
  if (k.h == nullptr) {
    state.SkipWithError("no database");
    return;
  }
  const int field = KDBN_id(k.s.gsv, k.h, "K");
  for (auto _ : state)
    if (KdbIndexForceUpdate(k.s.gsv, k.h, field) != 0) state.SkipWithError("rebuild failed");
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_IndexRebuild_Kdb)->Unit(benchmark::kMillisecond);

void BM_IndexRebuild_StdSort(benchmark::State& state) {
  Keys& k = SharedKeys();
  std::vector<int32_t> order(kKeys);
  for (auto _ : state) {
    // Refilled every round, because sorting an already sorted order would be different work.
    for (int32_t i = 0; i < kKeys; ++i) order[i] = i;
    // Sorts record numbers by their keys and not the keys themselves; records with equal keys stay
    // in ascending order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return k.keys[a] < k.keys[b]; });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_IndexRebuild_StdSort)->Unit(benchmark::kMillisecond);

void BM_Find_Kdb(benchmark::State& state) {
  Keys& k = SharedKeys();
  if (k.h == nullptr) {
    state.SkipWithError("no database");
    return;
  }
  const int field = KDBN_id(k.s.gsv, k.h, "K");
  // Done before timing because the keys were loaded with index upkeep deferred.
  if (KdbIndexForceUpdate(k.s.gsv, k.h, field) != 0) state.SkipWithError("rebuild failed");
  std::mt19937 rng(5);
  int64_t found = 0;
  for (auto _ : state) {
    int32_t p = 0, r = 0;
    // Taken from the stored keys, so every lookup should succeed; the comparison below adds 1 for
    // each success and the total is checked against the iterations.
    const int32_t key = k.keys[rng() % kKeys];
    found += KDB_find_ez(k.s.gsv, k.h, field, static_cast<uint32_t>(key), &p, &r) == 0;
  }
  if (found != state.iterations()) state.SkipWithError("a key was not found");
}
BENCHMARK(BM_Find_Kdb);

void BM_Find_Sqlite(benchmark::State& state) {
  Keys& k = SharedKeys();
  Folder dir;
  sqlite3* db = nullptr;
  sqlite3_open((dir / "find.sqlite").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(k INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(k) VALUES(?)", -1, &insert, nullptr);
  for (int32_t key : k.keys) {
    sqlite3_bind_int(insert, 1, key);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // The index is built after the rows are in, outside the timed loop.
  sqlite3_exec(db, "COMMIT; CREATE INDEX tk ON t(k)", nullptr, nullptr, nullptr);
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ? LIMIT 1", -1, &find, nullptr);
  std::mt19937 rng(5);
  int64_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_int(find, 1, k.keys[rng() % kKeys]);
    found += sqlite3_step(find) == SQLITE_ROW;
    // Needed before the next bind, which SQLite rejects on a statement that has been stepped and
    // not reset.
    sqlite3_reset(find);
  }
  if (found != state.iterations()) state.SkipWithError("a key was not found");
  sqlite3_finalize(find);
  sqlite3_close(db);
}
BENCHMARK(BM_Find_Sqlite);

}  // namespace
