// Highlighting by document id: the hits of a search's query in each of its first 200 documents
// (documents of about 4 KB of the Python documentation, python3.11-doc, indexed through the
// public API), read from the positions the word index stores (ZynHighlightRead, which
// highlights through HlDidHighlight), and the same read with the offsets mapped onto the
// document's text (ZynHighlightMS); beside re-streaming each document's text through the lexer
// and "HlStr" with the same query, and beside SQLite FTS5's highlight() over the same documents
// and words (one row per statement, as a result page highlights its documents one by one). The
// ratios are printed after the runs (ours over the peer's, in documents per second).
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

// Sets the bytes asked of the corpus, 1000 * 4096 = 4096000, which cut into pieces of about 4 KB
// makes roughly this many documents.
constexpr size_t kDocuments = 1000;
// The constructor demands this many documents and this many results, so the benchmarks can run
// ranks 0 to 199 without checking the list's length again.
constexpr uint32_t kTop = 200;
const char* const kWords[] = {"python", "module", "function", "class",   "object",
                              "string", "return", "value",    "example", "method"};

// Documents per second under "read", "read+map", "hlstr" and "fts5". The library may call a
// benchmark several times while it settles the iteration count; each call overwrites its entry, so
// main sees the last one.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

// The separator goes in front of a word only once q holds something, so " OR " gives "python OR
// module OR function" with none at either end. The search and the FTS5 MATCH both take this
// string, which keeps the two queries the same.
std::string OrOf(const char* separator) {
  std::string q;
  for (const char* w : kWords) q += std::string(q.empty() ? "" : separator) + w;
  return q;
}

// The collection of the corpus, a search of it, its first documents' texts, and the same
// documents in an FTS5 table.
struct Corpus {
  // Declared first, so it is destroyed last, after the destructor's body has closed the database,
  // the search and the session.
  zyn_bench::ScratchSession scratch{std::filesystem::temp_directory_path(), "zyn-hlread"};
  ZynCollection* collection = nullptr;
  ZynSession* reader = nullptr;
  Gsv* gsv = nullptr;
  ZynSearch* search = nullptr;
  std::string field;               // the search's query field
  std::vector<uint32_t> top;       // the ids of its first kTop documents
  std::vector<std::string> texts;  // their texts
  std::vector<int64_t> rows;       // their rows in the peer's table
  sqlite3* db = nullptr;
  // Empty means the corpus is ready. Each benchmark tests it before touching the handles, because
  // the constructor stops at its first failure and leaves the later members unset.
  std::string error;

  // The steps depend on one another: session, collection, files, submission, the map from id to
  // document, the search, its top documents, the query field and last the peer's table. A failure
  // sets error and returns normally, so the object still counts as constructed and the destructor
  // releases what was opened.
  Corpus() {
    const std::vector<std::string> docs = zyn_bench::CorpusDocuments(4 * 1024, kDocuments * 4096);
    if (docs.size() < kTop) {
      error = "python3.11-doc not installed";
      return;
    }
    const std::string home = zyn_bench::Installation().home();
    ZynSessionNewArg nr{};
    nr.size = sizeof nr;
    nr.version = ZYN_VERSION;
    nr.install_dir = home.c_str();
    nr.start_flags = UTL_DEBUG_QUIET;
    nr.security_number = 0xFFFFFFFFu;
    // A failed start leaves reader null, which the destructor tests before freeing.
    if (ZynSessionNew(&reader, &nr) != 0) reader = nullptr;
    gsv = reader != nullptr ? ZynSessionGetGsv(reader) : nullptr;
    const std::string path = scratch.scratch + "/coll";
    ZynCollectionOpenArg o{};
    o.size = sizeof o;
    o.version = ZYN_VERSION;
    o.path = path.c_str();
    o.create = ZYN_YES;
    o.service_level = 2;
    // The test of gsv comes first, so that without a session the open is not tried.
    if (gsv == nullptr || ZynCollectionOpen(reader, &collection, &o) != 0 ||
        collection == nullptr) {
      error = "no collection";
      return;
    }
    std::vector<std::string> paths;
    for (size_t i = 0; i < docs.size(); ++i) {
      paths.push_back(scratch.scratch + "/doc" + std::to_string(i) + ".txt");
      // The temporary stream closes at the end of the statement, so the file is complete before it
      // is submitted. Binary mode keeps its bytes equal to docs[i], the text later used for
      // mapping offsets.
      std::ofstream(paths.back(), std::ios::binary) << docs[i];
    }
    // Submits in batches of 500: 1001 files would go as 500, 500 and 1. The pointers in p refer to
    // strings in paths, which no longer grows here, so they stay valid through the submission.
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
    // Leads from a document's id back to its index in docs. A path without a key is left out here
    // and becomes an error only if the search lists that document.
    std::map<uint32_t, size_t> by_id;
    for (size_t i = 0; i < paths.size(); ++i) {
      uint32_t id = 0;
      if (ZynMapKey(gsv, collection, paths[i].c_str(), &id) == 0) by_id[id] = i;
    }
    const std::string query = OrOf(" OR ");
    ZynSearchNewArg s{};
    s.size = sizeof s;
    s.version = ZYN_VERSION;
    s.query = query.c_str();
    if (ZynSearchNew(reader, &search, &s) != 0 || search == nullptr) {
      error = "search failed";
      return;
    }
    for (uint32_t rank = 0; rank < kTop; ++rank) {
      uint32_t id = 0, score = 0;
      // A failure here ends the list early; the size test after the loop turns a short list into
      // an error.
      if (ZynSearchNthToDocId(search, static_cast<int32_t>(rank), &id, &score) != 0) break;
      if (by_id.count(id) == 0) {
        error = "a listed document has no key";
        return;
      }
      top.push_back(id);
      // Pushed in step with top, so texts[rank] is the text of the document at that rank. Read
      // depends on this when it maps offsets.
      texts.push_back(docs[by_id[id]]);
    }
    if (top.size() < kTop) {
      error = "fewer than 200 results: " + std::to_string(top.size());
      return;
    }
    ZynHighlightReadArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.search = search;
    // This one read names its document by id, where the timed reads use the position in the
    // search. It serves only to fetch the query field for the re-streaming benchmark.
    r.id = top[0];
    ZynHighlightInfo* b = nullptr;
    if (ZynHighlightRead(reader, &r, &b) != 0) {
      error = "highlight read failed";
      return;
    }
    // Copied into a string before b is freed, since the field is needed long after this block is
    // gone.
    field = b->highlight;
    ZynHighlightReadFree(b);
    MakePeer();
  }
  // The search goes before the session it was made from. The gsv came from that session and is not
  // released separately.
  ~Corpus() {
    if (db != nullptr) sqlite3_close(db);
    if (search != nullptr) ZynSearchFree(search);
    if (reader != nullptr) ZynSessionFree(reader);
  }
  // A copy would close the same database and free the same search and session a second time.
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;

  // Loads just the texts of the listed documents, so it has to run after the ranking is known. If
  // the open fails, db may still hold a handle, which the destructor closes.
  void MakePeer() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body);", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      error = "SQLite FTS5 is not available";
      return;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs(body) VALUES (?)", -1, &insert, nullptr);
    for (const std::string& t : texts) {
      // SQLITE_STATIC makes SQLite use the text in place without copying it; texts outlives the
      // statement, so the pointer holds.
      sqlite3_bind_text(insert, 1, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      // Kept in rank order, so rows[i] is the row of texts[i] and the peer goes through the
      // documents in the same order as the other benchmarks.
      rows.push_back(sqlite3_last_insert_rowid(db));
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

// Built on the first call and shared from then on. The benchmarks call it ahead of their loops, so
// indexing and searching stay out of the timings.
Corpus& TheCorpus() {
  static Corpus c;
  return c;
}

// Each listed document's hits through ZynHighlightRead (mapped onto its text when asked).
void Read(benchmark::State& state, bool map, const char* name) {
  Corpus& c = TheCorpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  // Timed by hand beside the library's own clock, because the rate needs the seconds of the passes
  // summed: 5 passes of 200 documents in 0.5 s give 1000 / 0.5 = 2000 documents per second.
  double seconds = 0;
  uint64_t documents = 0, hits = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (uint32_t rank = 0; rank < kTop; ++rank) {
      ZynHighlightReadArg r{};
      r.size = sizeof r;
      r.version = ZYN_VERSION;
      r.search = c.search;
      r.position = rank;
      ZynHighlightInfo* b = nullptr;
      if (ZynHighlightRead(c.reader, &r, &b) != 0) {
        state.SkipWithError("highlight read failed");
        return;
      }
      // Counts the entries of the block; with mapping the offsets are added on top, so the "hits"
      // of the two read benchmarks do not count the same thing.
      hits += b->entry_count;
      if (map) {
        // The text must be the one the document was indexed from, as the offsets are laid onto it.
        // Both sides are picked by rank.
        const std::string& t = c.texts[rank];
        ZynHighlightMS(b, t.data(), static_cast<uint32_t>(t.size()));
        hits += b->offset_count;
      }
      ZynHighlightReadFree(b);
      ++documents;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(documents) / seconds);
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  Rates()[name] = static_cast<double>(documents) / seconds;
}

void BM_HighlightRead(benchmark::State& state) {
  Read(state, false, "read");
}
BENCHMARK(BM_HighlightRead)->Unit(benchmark::kMillisecond);

void BM_HighlightReadAndMap(benchmark::State& state) {
  Read(state, true, "read+map");
}
BENCHMARK(BM_HighlightReadAndMap)->Unit(benchmark::kMillisecond);

// Each document's text through a buffer, the lexer and "HlStr" over the search's query field.
void BM_HlStrRestream(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  double seconds = 0;
  uint64_t documents = 0, hits = 0;
  for (auto _ : state) {
    // The clock covers building, starting, draining and destroying a pipeline for each document,
    // not the lexing alone.
    const auto start = Clock::now();
    for (std::string& text : c.texts) {
      DocPipeRequest request{};
      if (TstrBufNew(c.gsv, &request.source, text.data(), static_cast<int32_t>(text.size()), 0) !=
          0) {
        state.SkipWithError("no buffer stream");
        return;
      }
      request.make_lexer = 1;
      request.make_hlstr = 1;
      // The query comes as the field taken from the search's own highlight block, so this stage
      // looks for the same words as the stored-position reads.
      request.hl_options.field = c.field.c_str();
      Tstr* head = nullptr;
      if (DocPipeBuild(c.gsv, &head, &request) != 0) {
        state.SkipWithError("no pipeline");
        return;
      }
      TstrInitArgs args{};
      args.size = sizeof args;
      args.version = TSTR_INIT_VERSION;
      args.session = c.gsv;
      // The callback and its argument arrive in the stream itself, in a TOKEN_HLFNC token. Both
      // start afresh with each document, as do the handle numbers, which begin at 1.
      TstrHlHandleFn fn = nullptr;
      uintptr_t arg = 0;
      uintptr_t next = 1;
      if (TstrCallInit(head, &args) == 0) {
        ZynToken* t = nullptr;
        while (TstrCallGet(head, &t) == 0) {
          // The order of the tests matters: control tokens are taken first, and a flagged word
          // gets a handle only once the callback is known. A returned handle counts as a hit if
          // the low byte of payload2 is 0, so 0x100 counts and 0x101 does not.
          if (t->type == TOKEN_HLFNC) {
            fn = reinterpret_cast<TstrHlHandleFn>(t->payload1);
            arg = t->payload2;
          } else if (t->type == TOKEN_HLHND && (t->payload2 & 0xFF) == 0) {
            ++hits;
          } else if ((t->flags & TOKEN_FLAG_HANDLE) && fn != nullptr) {
            fn(arg, next++);
          }
          // The consumer owns the tokens it pulls, so each is freed after its payloads have been
          // read.
          TokenFree(t);
        }
      }
      TstrCallDest(head);
      ++documents;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(documents) / seconds);
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  Rates()["hlstr"] = static_cast<double>(documents) / seconds;
}
BENCHMARK(BM_HlStrRestream)->Unit(benchmark::kMillisecond);

// The peer: highlight() of each document's row, one statement step per document.
void BM_Fts5Highlight(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  // Bound with SQLITE_STATIC below, so it has to live until the statement is finalized.
  const std::string match = OrOf(" OR ");
  sqlite3_stmt* select = nullptr;
  // Prepared once outside the timing; a pass pays for binding, stepping and resetting.
  if (sqlite3_prepare_v2(c.db,
                         "SELECT highlight(docs, 0, '[', ']') FROM docs WHERE docs MATCH ? AND "
                         "rowid = ?",
                         -1, &select, nullptr) != SQLITE_OK) {
    state.SkipWithError("no statement");
    return;
  }
  double seconds = 0;
  uint64_t documents = 0, bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int64_t row : c.rows) {
      sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(select, 2, row);
      while (sqlite3_step(select) == SQLITE_ROW) bytes += sqlite3_column_bytes(select, 0);
      // A statement that has been stepped must be reset before new values can be bound for the
      // next row.
      sqlite3_reset(select);
      ++documents;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(bytes);
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(documents) / seconds);
  Rates()["fts5"] = static_cast<double>(documents) / seconds;
}
BENCHMARK(BM_Fts5Highlight)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own, since the ratios need the rates of several benchmarks and can be printed only
// after the runs.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::map<std::string, double>& r = Rates();
  // A filter on the command line can leave some benchmarks out. Testing with count first avoids
  // operator[] inserting a 0 and the division by it.
  if (r.count("fts5") != 0) {
    // Rates are divided ours by peer, so above 1 means ours is faster: 5000 against 2500 documents
    // per second prints 2.00.
    for (const char* ours : {"read", "read+map", "hlstr"})
      if (r.count(ours) != 0)
        std::printf("%-9s / FTS5 highlight(): %.2f (%.0f vs %.0f documents/s)\n", ours,
                    r[ours] / r["fts5"], r[ours], r["fts5"]);
  }
  if (r.count("read") != 0 && r.count("hlstr") != 0)
    std::printf("read / HlStr re-stream: %.2f\n", r["read"] / r["hlstr"]);
  benchmark::Shutdown();
  return 0;
}
