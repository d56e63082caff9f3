// Reading result fields: ZynDocReadBatch of 10 fields of the top 100 documents of a search over
// documents of the Python documentation (python3.11-doc), beside SQLite reading the same fields
// of the same rows in one query (a prepared SELECT ... WHERE id IN (...), each value copied out
// as a string, as the batch read hands out strings). The ratio is printed after the runs (ours
// over the peer's, in values per second).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_collection.h"
#include "bench/bench_corpus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDocuments = 1000;
constexpr uint32_t kTop = 100;
constexpr const char* kQuery = "python";
// Ten fields: the stored ones, and the computed id and file type; some twice.
const char* const kFields[] = {"ZynKgwKey",   "_SECURITY", "_DOCID", "_INDEX_DATE", "_ZynDocId",
                               "_ZynDosType", "ZynKgwKey", "_DOCID", "_SECURITY",   "_INDEX_DATE"};
// Dividing the array's size by that of one element gives 10, so adding a name to kFields changes
// the count here. The table, the INSERT and the SELECT in MakePeer spell out ten fields by hand
// and must change with it.
constexpr uint32_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Holds the values per second under "zyn" and "sqlite" until main prints the ratio. The library
// may call a benchmark function several times while it settles the iteration count, and each
// completed call overwrites its entry, so the last one counts.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

// The collection of the corpus, a search of it, and the same rows in SQLite.
struct Corpus {
  zyn_bench::ScratchSession scratch{std::filesystem::temp_directory_path(), "zyn-docread"};
  ZynCollection* collection = nullptr;
  ZynSession* reader = nullptr;  // the session that indexes, searches and reads
  ZynSearch* search = nullptr;
  // In rank order, and exactly kTop long once setup succeeds; MakePeer pairs row d of the batch
  // read with top[d].
  std::vector<uint32_t> top;  // the ids of the search's first kTop documents
  sqlite3* db = nullptr;
  std::string select;  // the peer's query for the same rows
  // Empty means that setup succeeded. The constructor reports failure here instead of throwing, so
  // the destructor still runs and frees whatever was opened by then; both benchmarks check it
  // before touching the handles.
  std::string error;

  Corpus() {
    const std::vector<std::string> docs = zyn_bench::CorpusDocuments(4 * 1024, kDocuments * 4096);
    if (docs.size() < kTop) {
      error = "python3.11-doc not installed";
      return;
    }
    // A session of its own without a security number (the scratch session's number 0 is a
    // level, whose filter no document passes yet).
    const std::string home = zyn_bench::Installation().home();
    ZynSessionNewArg nr{};
    nr.size = sizeof nr;
    nr.version = ZYN_VERSION;
    nr.install_dir = home.c_str();
    nr.start_flags = UTL_DEBUG_QUIET;
    nr.security_number = 0xFFFFFFFFu;
    if (ZynSessionNew(&reader, &nr) != 0) reader = nullptr;
    const std::string path = scratch.scratch + "/coll";
    ZynCollectionOpenArg o{};
    o.size = sizeof o;
    o.version = ZYN_VERSION;
    o.path = path.c_str();
    o.create = ZYN_YES;
    o.service_level = 2;
    if (reader == nullptr || ZynCollectionOpen(reader, &collection, &o) != 0 ||
        collection == nullptr) {
      error = "no collection";
      return;
    }
    // All paths are stored before any c_str() is taken below: a later push_back could reallocate
    // the vector, move the strings and leave the collected pointers dangling.
    std::vector<std::string> paths;
    for (size_t i = 0; i < docs.size(); ++i) {
      paths.push_back(scratch.scratch + "/doc" + std::to_string(i) + ".txt");
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the submission names it.
      std::ofstream(paths.back(), std::ios::binary) << docs[i];
    }
    // Submits at most 500 files at a time: 1,000 paths go in as 0 to 499 and 500 to 999. The
    // pointer array p lives for one round, which covers the call that uses it.
    for (size_t at = 0; at < paths.size(); at += 500) {
      std::vector<const char*> p;
      for (size_t i = at; i < paths.size() && i < at + 500; ++i) p.push_back(paths[i].c_str());
      ZynCollectionSubmitArg a{};
      a.size = sizeof a;
      a.version = ZYN_VERSION;
      a.operation = ZYN_SUBMIT_ADD;
      a.count = static_cast<uint32_t>(p.size());
      a.entries = p.data();
      a.bulk_start = -1;
      a.immediate = ZYN_SUBMIT_IMMEDIATE;
      if (ZynCollectionSubmit(collection, &a) < 0) {
        error = "submission failed";
        return;
      }
    }
    ZynSearchNewArg s{};
    s.size = sizeof s;
    s.version = ZYN_VERSION;
    s.query = kQuery;
    if (ZynSearchNew(reader, &search, &s) != 0 || search == nullptr) {
      error = "search failed";
      return;
    }
    // Ranks count from 0. The first failing rank ends the loop, and the size check below turns a
    // short list into an error, so both sides always read the same 100 documents.
    for (uint32_t rank = 0; rank < kTop; ++rank) {
      uint32_t id = 0, score = 0;
      if (ZynSearchNthToDocId(search, static_cast<int32_t>(rank), &id, &score) != 0) break;
      top.push_back(id);
    }
    if (top.size() < kTop) {
      error = "fewer than 100 results: " + std::to_string(top.size());
      return;
    }
    // Comes last because it needs the open session and the full list of ids.
    MakePeer();
  }
  // The search goes before the session it was made from. The members are destroyed only after this
  // body, so scratch outlives both.
  ~Corpus() {
    if (db != nullptr) sqlite3_close(db);
    if (search != nullptr) ZynSearchFree(search);
    if (reader != nullptr) ZynSessionFree(reader);
  }
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;

  // The same rows with the same values, read once through the batch read.
  void MakePeer() {
    const char* fields[kFieldCount];
    for (uint32_t f = 0; f < kFieldCount; ++f) fields[f] = kFields[f];
    ZynDocReadBatchArg b{};
    b.size = sizeof b;
    b.version = ZYN_VERSION;
    b.id_count = static_cast<uint32_t>(top.size());
    b.ids = top.data();
    b.field_count = kFieldCount;
    b.fields = fields;
    ZynDocReadBatchInfo* info = nullptr;
    if (ZynDocReadBatch(reader, &b, &info) != 0) {
      error = "batch read failed";
      return;
    }
    sqlite3_open(":memory:", &db);
    // Columns of type INTEGER store text that looks like a whole number as an integer, so the
    // timed query has to turn it back into text, while TEXT columns keep the string as it is.
    sqlite3_exec(db,
                 "CREATE TABLE docs(id INTEGER PRIMARY KEY, f0 TEXT, f1 INTEGER, f2 INTEGER, f3 "
                 "INTEGER, f4 INTEGER, f5 TEXT, f6 TEXT, f7 INTEGER, f8 INTEGER, f9 INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs VALUES (?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    for (uint32_t d = 0; d < info->doc_count; ++d) {
      // Parameter 1 is the key, so field f goes to parameter f + 2, from 2 to 11. The values lie
      // document by document: field 3 of document 2 is values[2 * 10 + 3], or values[23].
      sqlite3_bind_int64(insert, 1, top[d]);
      for (uint32_t f = 0; f < kFieldCount; ++f)
        sqlite3_bind_text(insert, static_cast<int>(f + 2), info->values[d * kFieldCount + f], -1,
                          SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ZynDocReadBatchFree(info);
    // The fifth field is read from the key column id instead of f4. The ids are joined with a
    // comma before each but the first, so 7 and 12 give "IN (7,12)".
    select = "SELECT f0, f1, f2, f3, id, f5, f6, f7, f8, f9 FROM docs WHERE id IN (";
    for (size_t i = 0; i < top.size(); ++i) select += (i ? "," : "") + std::to_string(top[i]);
    select += ")";
  }
};

// Built on the first call and shared by both benchmarks. Each calls it ahead of its timing loop,
// which keeps indexing and the search out of the measured time.
Corpus& TheCorpus() {
  static Corpus c;
  return c;
}

void BM_DocReadBatch(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  // The argument block only points at this array, so it has to live through the whole loop.
  const char* fields[kFieldCount];
  for (uint32_t f = 0; f < kFieldCount; ++f) fields[f] = kFields[f];
  ZynDocReadBatchArg b{};
  b.size = sizeof b;
  b.version = ZYN_VERSION;
  b.search = c.search;
  b.first = 0;
  b.count = kTop;
  b.field_count = kFieldCount;
  b.fields = fields;
  double seconds = 0;
  uint64_t values = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ZynDocReadBatchInfo* info = nullptr;
    if (ZynDocReadBatch(c.reader, &b, &info) != 0) {
      state.SkipWithError("batch read failed");
      return;
    }
    // Counted before the free, since info is gone afterwards. A full read adds 100 * 10 = 1,000
    // values; the product is taken in 64 bits. The free itself falls inside the measured span.
    values += uint64_t{info->doc_count} * info->field_count;
    ZynDocReadBatchFree(info);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  // A plain counter without a rate flag, because the division by the measured seconds is already
  // done here.
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(values) / seconds);
  Rates()["zyn"] = static_cast<double>(values) / seconds;
}
BENCHMARK(BM_DocReadBatch)->Unit(benchmark::kMicrosecond);

void BM_SqliteSelect(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (!c.error.empty() || c.db == nullptr) {
    state.SkipWithError(c.error.empty() ? "no peer" : c.error.c_str());
    return;
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(c.db, c.select.c_str(), -1, &select, nullptr);
  double seconds = 0;
  uint64_t values = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<std::string> out;
    out.reserve(kTop * kFieldCount);
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int f = 0; f < static_cast<int>(kFieldCount); ++f) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, f));
        // The text pointer is valid only until the next step or reset, so the value is copied at
        // once. SQL NULL comes back as a null pointer, from which a std::string must not be built;
        // it becomes an empty string.
        out.emplace_back(text != nullptr ? text : "");
      }
    }
    // Rewinds the statement so that the next iteration runs the query again without preparing it
    // anew.
    sqlite3_reset(select);
    values += out.size();
    benchmark::DoNotOptimize(out.data());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  sqlite3_finalize(select);
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(values) / seconds);
  Rates()["sqlite"] = static_cast<double>(values) / seconds;
}
BENCHMARK(BM_SqliteSelect)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto& r = Rates();
  // A filter on the command line can leave out one benchmark, and a skipped one may store no rate.
  // The count checks come first because operator[] would insert a zero entry; the last test avoids
  // dividing by zero.
  if (r.count("zyn") && r.count("sqlite") && r["sqlite"] > 0)
    printf(
        "10 fields of the top 100 documents: zyn %.0f values/s, SQLite %.0f values/s: ratio %.2f\n",
        r["zyn"], r["sqlite"], r["zyn"] / r["sqlite"]);
  benchmark::Shutdown();
  return 0;
}
