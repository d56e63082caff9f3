// The record database on the work of indexing and retrieval: 1M appends and 1M random reads of
// a fixed 4-byte field and of a 40-byte variable text field, and a column read of 1M fixed
// values; each beside SQLite doing the same rows in one table (rowid and one column, prepared
// statements, one transaction for the appends) and beside pread/pwrite of the same bytes. The
// block cache is sized so the fixed-width column stays cached.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

constexpr int32_t kRecords = 1 << 20;
constexpr int32_t kText = 40;  // bytes of a variable-width value, its zero byte included
constexpr int32_t kCacheKbytes = 128 << 10;

const char kClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "  data-table: num\n  {\n    fixwidth: N 4 SIGNED-INTEGER\n  }\n"
    "  data-table: txt\n  {\n    varwidth: S hs\n  }\n"
    "}\n$$\n";

std::string Value(int32_t i) {
  char text[kText];
  memset(text, 'a' + i % 26, sizeof text);
  snprintf(text, sizeof text, "%08d", i);
  text[8] = '-';
  text[kText - 1] = '\0';
  return std::string(text, kText);
}

// A session with a large block cache, a scratch folder, and the three stores over it.
class Stores {
 public:
  Stores() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-kdb-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    init.disk_cache = kCacheKbytes;
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) gsv_ = nullptr;
    cls_ = dir_ + "/bench.ddd";
    if (FILE* f = fopen(cls_.c_str(), "w")) {
      fputs(kClass, f);
      fclose(f);
    }
    std::mt19937 rng(7);
    order_.resize(kRecords);
    for (int32_t& r : order_) r = static_cast<int32_t>(rng() % kRecords);
  }
  ~Stores() {
    Close();
    if (gsv_ != nullptr) UTL_destroy(gsv_, 1);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // Empty stores: a new database, a new SQLite table, new plain files.
  void Fresh() {
    Close();
    for (const char* name : {"/bench.db", "/bench.sqlite", "/plain.fix", "/plain.txt"})
      std::filesystem::remove(dir_ + name);
    KDB_open_create(gsv_, &db_, (dir_ + "/bench.db").c_str(), 0, 0, cls_.c_str());
    sqlite3_open((dir_ + "/bench.sqlite").c_str(), &sql_);
    sqlite3_exec(sql_, "PRAGMA journal_mode=WAL; CREATE TABLE t(n INTEGER, s TEXT)", nullptr,
                 nullptr, nullptr);
    fix_fd_ = open((dir_ + "/plain.fix").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    txt_fd_ = open((dir_ + "/plain.txt").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  // Stores holding kRecords rows, made once.
  void Full() {
    if (full_) return;
    Fresh();
    AppendKdb(true);
    AppendKdb(false);
    AppendSqlite();
    AppendPlain(true);
    AppendPlain(false);
    full_ = true;
  }

  void AppendKdb(bool fixed) {
    full_ = false;
    if (fixed) {
      for (int32_t i = 0; i < kRecords; ++i) KDBF_write_integer(gsv_, db_, kN, i, i);
    } else {
      for (int32_t i = 0; i < kRecords; ++i)
        KDBF_write_entry(gsv_, db_, kS, i, Value(i).data(), kText);
    }
    KDB_commit(gsv_, db_, 0);
  }
  void AppendSqlite(bool with_text = true) {
    full_ = false;
    sqlite3_stmt* st = nullptr;
    sqlite3_exec(sql_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(sql_, "INSERT INTO t(rowid, n, s) VALUES(?, ?, ?)", -1, &st, nullptr);
    for (int32_t i = 0; i < kRecords; ++i) {
      sqlite3_bind_int(st, 1, i + 1);
      sqlite3_bind_int(st, 2, i);
      if (with_text)
        sqlite3_bind_text(st, 3, Value(i).data(), kText - 1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(st, 3);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(sql_, "COMMIT", nullptr, nullptr, nullptr);
  }
  void AppendPlain(bool fixed) {
    full_ = false;
    const int fd = fixed ? fix_fd_ : txt_fd_;
    for (int32_t i = 0; i < kRecords; ++i) {
      if (fixed)
        pwrite(fd, &i, 4, int64_t{i} * 4);
      else
        pwrite(fd, Value(i).data(), kText, int64_t{i} * kText);
    }
    fsync(fd);
  }

  Gsv* gsv() const { return gsv_; }
  KdbHandle* db() const { return db_; }
  sqlite3* sql() const { return sql_; }
  int fix_fd() const { return fix_fd_; }
  int txt_fd() const { return txt_fd_; }
  int32_t Random(int64_t i) const { return order_[static_cast<size_t>(i) % order_.size()]; }

  static constexpr int kN = 4;  // the fields after "$$f": N, S, S_OF, S_SZ
  static constexpr int kS = 5;

 private:
  void Close() {
    if (db_ != nullptr) KDB_destroy(gsv_, db_);
    if (sql_ != nullptr) sqlite3_close(sql_);
    if (fix_fd_ >= 0) close(fix_fd_);
    if (txt_fd_ >= 0) close(txt_fd_);
    db_ = nullptr;
    sql_ = nullptr;
    fix_fd_ = txt_fd_ = -1;
    full_ = false;
  }

  Gsv* gsv_ = nullptr;
  std::string dir_, cls_;
  KdbHandle* db_ = nullptr;
  sqlite3* sql_ = nullptr;
  int fix_fd_ = -1, txt_fd_ = -1;
  bool full_ = false;
  std::vector<int32_t> order_;
};

Stores& S() {
  static Stores stores;
  return stores;
}

void Done(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// ---- Appends: 1M rows an iteration, into empty stores. ----

// Times append() on empty stores, made anew before every iteration.
template <typename Append>
void Appends(benchmark::State& state, Append append) {
  for (auto _ : state) {
    state.PauseTiming();
    S().Fresh();
    state.ResumeTiming();
    append();
  }
  Done(state);
}

void BM_KdbAppendFixed(benchmark::State& state) {
  Appends(state, [] { S().AppendKdb(true); });
}
void BM_SqliteAppendFixed(benchmark::State& state) {
  Appends(state, [] { S().AppendSqlite(false); });
}
void BM_PwriteAppendFixed(benchmark::State& state) {
  Appends(state, [] { S().AppendPlain(true); });
}
void BM_KdbAppendText(benchmark::State& state) {
  Appends(state, [] { S().AppendKdb(false); });
}
void BM_SqliteAppendText(benchmark::State& state) {
  Appends(state, [] { S().AppendSqlite(true); });
}
void BM_PwriteAppendText(benchmark::State& state) {
  Appends(state, [] { S().AppendPlain(false); });
}

// ---- Random reads: 1M rows an iteration, in a fixed random order. ----

// Times read(record) over the random order, on the full stores.
template <typename Read>
void RandomReads(benchmark::State& state, Read read) {
  S().Full();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t i = 0; i < kRecords; ++i) sum += read(S().Random(i));
    benchmark::DoNotOptimize(sum);
  }
  Done(state);
}

// A SQLite statement with one parameter, the rowid.
struct Query {
  sqlite3_stmt* st = nullptr;
  explicit Query(const char* sql) { sqlite3_prepare_v2(S().sql(), sql, -1, &st, nullptr); }
  ~Query() { sqlite3_finalize(st); }
  bool Row(int32_t record) {
    sqlite3_reset(st);
    sqlite3_bind_int(st, 1, record + 1);
    return sqlite3_step(st) == SQLITE_ROW;
  }
};

void BM_KdbRandomFixed(benchmark::State& state) {
  RandomReads(state, [](int32_t r) {
    int32_t v = 0;
    KDBF_read_integer(S().gsv(), S().db(), Stores::kN, r, &v);
    return v;
  });
}
void BM_SqliteRandomFixed(benchmark::State& state) {
  Query q("SELECT n FROM t WHERE rowid = ?");
  RandomReads(state, [&](int32_t r) { return q.Row(r) ? sqlite3_column_int(q.st, 0) : 0; });
}
void BM_PreadRandomFixed(benchmark::State& state) {
  RandomReads(state, [](int32_t r) {
    int32_t v = 0;
    pread(S().fix_fd(), &v, 4, int64_t{r} * 4);
    return v;
  });
}
void BM_KdbRandomText(benchmark::State& state) {
  char text[kText];
  RandomReads(state, [&](int32_t r) {
    KDBF_read_entry(S().gsv(), S().db(), Stores::kS, r, text, kText);
    return text[0];
  });
}
void BM_SqliteRandomText(benchmark::State& state) {
  Query q("SELECT s FROM t WHERE rowid = ?");
  char text[kText];
  RandomReads(state, [&](int32_t r) {
    if (q.Row(r)) memcpy(text, sqlite3_column_text(q.st, 0), kText - 1);
    return text[0];
  });
}
void BM_PreadRandomText(benchmark::State& state) {
  char text[kText];
  RandomReads(state, [&](int32_t r) {
    pread(S().txt_fd(), text, kText, int64_t{r} * kText);
    return text[0];
  });
}

// ---- A column of 1M fixed values. ----

void BM_KdbColumnFixed(benchmark::State& state) {
  S().Full();
  std::vector<int32_t> column(kRecords);
  for (auto _ : state) {
    KDBF_read_column(S().gsv(), S().db(), Stores::kN, 0, kRecords, column.data(), kRecords * 4);
    benchmark::DoNotOptimize(column.data());
  }
  Done(state);
}
void BM_SqliteColumnFixed(benchmark::State& state) {
  S().Full();
  std::vector<int32_t> column(kRecords);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(S().sql(), "SELECT n FROM t ORDER BY rowid", -1, &st, nullptr);
  for (auto _ : state) {
    size_t k = 0;
    while (sqlite3_step(st) == SQLITE_ROW && k < column.size())
      column[k++] = sqlite3_column_int(st, 0);
    sqlite3_reset(st);
    benchmark::DoNotOptimize(column.data());
  }
  sqlite3_finalize(st);
  Done(state);
}
void BM_PreadColumnFixed(benchmark::State& state) {
  S().Full();
  std::vector<int32_t> column(kRecords);
  for (auto _ : state) {
    pread(S().fix_fd(), column.data(), kRecords * 4, 0);
    benchmark::DoNotOptimize(column.data());
  }
  Done(state);
}

#define KDB_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(3)
KDB_BENCH(BM_KdbAppendFixed);
KDB_BENCH(BM_SqliteAppendFixed);
KDB_BENCH(BM_PwriteAppendFixed);
KDB_BENCH(BM_KdbAppendText);
KDB_BENCH(BM_SqliteAppendText);
KDB_BENCH(BM_PwriteAppendText);
KDB_BENCH(BM_KdbRandomFixed);
KDB_BENCH(BM_SqliteRandomFixed);
KDB_BENCH(BM_PreadRandomFixed);
KDB_BENCH(BM_KdbRandomText);
KDB_BENCH(BM_SqliteRandomText);
KDB_BENCH(BM_PreadRandomText);
KDB_BENCH(BM_KdbColumnFixed);
KDB_BENCH(BM_SqliteColumnFixed);
KDB_BENCH(BM_PreadColumnFixed);

}  // namespace
