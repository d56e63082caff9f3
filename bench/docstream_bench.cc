// Document streams through the public interface over 1,000 documents of about 4 KB of English
// text (the reStructuredText sources of Debian python3.11-doc), each handed in as a text through
// a document source: highlighted text (mode 1, the stream's own query of six words) beside SQLite
// FTS5's highlight(), and summaries (mode 6, three sentences) beside FTS5's snippet(), over the
// same documents and terms in the same run (FTS5's documents indexed once before the timing).
// Reports both sides in MB/s and the ratio as counters.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDocSize = 4 * 1024;
constexpr size_t kDocs = 1000;
const char* const kWords[] = {"python", "module", "function", "class", "object", "string"};

struct Fixture {
  ZynSession* session = nullptr;
  ZynDocSource* source = nullptr;
  std::string style;
  std::vector<std::string> docs;
  bool ok = false;
  size_t failures = 0;  // streams that could not be made
  Fixture() {
    docs = zyn_bench::CorpusDocuments(kDocSize, kDocSize * kDocs);
    if (docs.empty()) return;
    // The summarizer's default stop words come from the installation's data.
    std::error_code ignored;
#ifdef ZYN_BENCH_DATA_DIR
    std::filesystem::copy_file(ZYN_BENCH_DATA_DIR "/common/zyn20.stp",
                               std::string(zyn_bench::Installation().home()) + "/zyn20.stp",
                               ignored);
#endif
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = zyn_bench::Installation().home();
    r.security_number = 0xFFFFFFFFu;
    if (ZynSessionNew(&session, &r) != 0) return;
    style = zyn_bench::Scratch("docstream-style");
    std::filesystem::create_directories(style, ignored);
    ZynDocSourceNewArg s{};
    s.size = sizeof s;
    s.version = ZYN_VERSION;
    s.kind = ZYN_DOC_TEXT;
    s.style = style.c_str();
    ok = ZynDocSourceNew(session, &source, &s) == 0;
  }
  ~Fixture() {
    if (source != nullptr) ZynDocSourceFree(source);
    if (session != nullptr) ZynSessionFree(session);
    std::error_code ignored;
    if (!style.empty()) std::filesystem::remove_all(style, ignored);
  }
  // One document through a stream of the mode: the bytes of text it gave.
  size_t Stream(const std::string& doc, uint32_t mode, const char* query) {
    ZynDocArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.kind = ZYN_DOC_TEXT;
    a.value = doc.data();
    a.count = static_cast<uint32_t>(doc.size());
    ZynDocStreamNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.mode = mode;
    r.source = source;
    r.argument = &a;
    if (query != nullptr) {
      r.query = query;
      r.own = ZYN_STREAM_OWN;
    }
    ZynDocStream* s = nullptr;
    if (ZynDocStreamNew(session, &s, &r) != 0) {
      ++failures;
      return 0;
    }
    ZynDocStreamReadArg ra{};
    ra.size = sizeof ra;
    ra.version = ZYN_VERSION;
    ra.amount = 1 << 20;
    size_t bytes = 0;
    for (bool end = false; !end;) {
      ZynDocStreamBlock* b = nullptr;
      if (ZynDocStreamRead(s, &ra, &b) != 0) break;
      for (uint32_t k = 0; k < b->count; ++k) {
        const ZynToken& t = static_cast<const ZynToken*>(b->entries)[k];
        if (t.type == TOKEN_EOF) end = true;
        if (t.length > 0 && t.text != nullptr) bytes += static_cast<size_t>(t.length);
      }
      ZynDocStreamReadFree(b);
    }
    ZynDocStreamFree(s);
    return bytes;
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

sqlite3* Fts5(const std::vector<std::string>& docs) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body);", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO docs(body) VALUES (?)", -1, &insert, nullptr);
  for (const std::string& d : docs) {
    sqlite3_bind_text(insert, 1, d.data(), static_cast<int>(d.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

// Ours streams every document; FTS5's function runs over the rows that match (the words are
// common: nearly all of them; the counters give both numbers).
void Measure(benchmark::State& state, uint32_t mode, const char* sql) {
  Fixture& f = TheFixture();
  if (!f.ok) {
    state.SkipWithError(
        "python3.11-doc is not installed (/usr/share/doc/python3.11/html/_sources), or no session");
    return;
  }
  sqlite3* db = Fts5(f.docs);
  if (db == nullptr) {
    state.SkipWithError("SQLite FTS5 is not available");
    return;
  }
  std::string query, match;
  for (const char* w : kWords) {
    query += std::string(query.empty() ? "" : " OR ") + w;
    match += std::string(match.empty() ? "" : " OR ") + w;
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
  size_t bytes = 0;
  for (const std::string& d : f.docs) bytes += d.size();
  double zyn_seconds = 0, fts_seconds = 0;
  size_t zyn_out = 0, fts_out = 0, fts_rows = 0;
  const bool highlight = mode == ZYN_STREAM_HIGHLIGHT;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const std::string& d : f.docs)
      zyn_out += f.Stream(d, mode, highlight ? query.c_str() : nullptr);
    auto t1 = Clock::now();
    sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) {
      fts_out += static_cast<size_t>(sqlite3_column_bytes(select, 0));
      ++fts_rows;
    }
    sqlite3_reset(select);
    auto t2 = Clock::now();
    zyn_seconds += std::chrono::duration<double>(t1 - t0).count();
    fts_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (f.failures != 0) {
    state.SkipWithError("a document stream could not be made");
    return;
  }
  const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["docs"] = static_cast<double>(f.docs.size());
  state.counters["fts5_rows"] =
      static_cast<double>(fts_rows) / static_cast<double>(state.iterations());
  state.counters["zyn_out_bytes"] =
      static_cast<double>(zyn_out) / static_cast<double>(state.iterations());
  state.counters["fts5_out_bytes"] =
      static_cast<double>(fts_out) / static_cast<double>(state.iterations());
  state.counters["zyn_MBps"] = mb / zyn_seconds;
  state.counters["fts5_MBps"] = mb / fts_seconds;
  state.counters["zyn_over_fts5"] = fts_seconds / zyn_seconds;
}

void BM_HighlightStreamBesideFts5Highlight(benchmark::State& state) {
  Measure(state, ZYN_STREAM_HIGHLIGHT,
          "SELECT highlight(docs, 0, '[', ']') FROM docs WHERE docs MATCH ?");
}
BENCHMARK(BM_HighlightStreamBesideFts5Highlight)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SummaryStreamBesideFts5Snippet(benchmark::State& state) {
  Measure(state, ZYN_STREAM_SUMMARY,
          "SELECT snippet(docs, 0, '[', ']', '...', 48) FROM docs WHERE docs MATCH ?");
}
BENCHMARK(BM_SummaryStreamBesideFts5Snippet)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
