// "HlStr" over about 10 MB of English text (the reStructuredText sources of Debian
// python3.11-doc cut into documents of about 10 KB) with a 20-term query (words, a stem, a
// wildcard), each document through a buffer, the lexer and the stage to a consumer that gives
// every flagged word its handle (and, for its share, the lexer alone); beside SQLite FTS5's
// highlight() over the same documents and
// terms in the same run (the documents indexed once before the timing). Reports both sides in
// MB/s and the ratio as counters.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kDocSize = 10 * 1024;
constexpr size_t kCorpus = 10 * 1024 * 1024;
const char* const kWords[] = {"python", "module", "function", "class",    "object", "string",
                              "return", "value",  "example",  "method",   "list",   "type",
                              "file",   "error",  "default",  "argument", "data",   "name"};

std::vector<std::string> Documents() {
  return zyn_bench::CorpusDocuments(kDocSize, kCorpus);
}

Gsv* Session() {
  static Gsv* gsv = [] {
    Gsv* g = zyn_bench::TheSession();
    if (g != nullptr) {
      if (zynGblEngineStart(g, nullptr) < 0) return static_cast<Gsv*>(nullptr);
      MsgClassPushMask(
          g, MCLASS_BIT(MCLASS_FATAL) | MCLASS_BIT(MCLASS_ERROR) | MCLASS_BIT(MCLASS_WARNING));
    }
    return g;
  }();
  return gsv;
}

// The query: an Or of the 18 words, the stem of "running" and the wildcard "interp*".
TopicId Query(Gsv* gsv) {
  TopicSetDriver* set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
  if (set == nullptr && TpcSessionSetsOpen(gsv, nullptr) == 0)
    set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
  if (set == nullptr) return 0;
  auto leaf = [&](const char* text, int32_t op) {
    TopicId t = 0;
    if (TpcTopicCreate(gsv, set, &t, nullptr, op) != 0) return TopicId{0};
    TpcTopicValueSet(gsv, t, text);
    TpcTopicOpSet(gsv, t, 3, op, 0, 0);
    return t;
  };
  TopicId root = 0;
  if (TpcTopicCreate(gsv, set, &root, nullptr, TPOP_OR) != 0) return 0;
  std::vector<TopicId> leaves;
  for (const char* w : kWords) leaves.push_back(leaf(w, TPOP_WORD));
  leaves.push_back(leaf("running", TPOP_STEM));
  leaves.push_back(leaf("interp*", TPOP_WILDCARD));
  for (TopicId c : leaves) {
    TpcWeight w{};
    w.weight = 127;
    if (c == 0 || TpcTopicLink(gsv, nullptr, root, c, -1, &w, 0) != 0) return 0;
  }
  return root;
}

// One document through the lexer and "HlStr" (without a query: the lexer alone): the number of
// handles that came back.
size_t Highlight(Gsv* gsv, TopicId query, std::string& text) {
  DocPipeRequest request{};
  if (TstrBufNew(gsv, &request.source, text.data(), static_cast<int32_t>(text.size()), 0) != 0)
    return 0;
  request.make_lexer = 1;
  request.make_hlstr = query != 0;
  request.hl_options.query = reinterpret_cast<void*>(static_cast<uintptr_t>(query));
  Tstr* head = nullptr;
  if (DocPipeBuild(gsv, &head, &request) != 0) return 0;
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  size_t hits = 0;
  uintptr_t next = 1;
  TstrHlHandleFn fn = nullptr;
  uintptr_t arg = 0;
  if (TstrCallInit(head, &args) == 0) {
    ZynToken* t = nullptr;
    while (TstrCallGet(head, &t) == 0) {
      if (t->type == TOKEN_HLFNC) {
        fn = reinterpret_cast<TstrHlHandleFn>(t->payload1);
        arg = t->payload2;
      } else if (t->type == TOKEN_HLHND && (t->payload2 & 0xFF) == 0) {
        ++hits;
      } else if ((t->flags & TOKEN_FLAG_HANDLE) && fn != nullptr) {
        fn(arg, next++);
      }
      TokenFree(t);
    }
  }
  TstrCallDest(head);
  return hits;
}

void BM_HlStrBesideFts5Highlight(benchmark::State& state) {
  std::vector<std::string> docs = Documents();
  if (docs.empty()) {
    state.SkipWithError(
        "python3.11-doc is not installed (/usr/share/doc/python3.11/html/_sources)");
    return;
  }
  Gsv* gsv = Session();
  TopicId query = gsv != nullptr ? Query(gsv) : 0;
  if (query == 0) {
    state.SkipWithError("no session or query");
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='porter unicode61');",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError("SQLite FTS5 is not available");
    sqlite3_close(db);
    return;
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
  std::string match;
  for (const char* w : kWords) match += std::string(match.empty() ? "" : " OR ") + w;
  match += " OR running OR interp*";
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT highlight(docs, 0, '[', ']') FROM docs WHERE docs MATCH ?", -1,
                     &select, nullptr);
  size_t bytes = 0;
  for (const std::string& d : docs) bytes += d.size();
  double zyn_seconds = 0, fts_seconds = 0, lexer_seconds = 0;
  size_t zyn_hits = 0, fts_bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (std::string& d : docs) zyn_hits += Highlight(gsv, query, d);
    auto t1 = Clock::now();
    sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) fts_bytes += sqlite3_column_bytes(select, 0);
    sqlite3_reset(select);
    auto t2 = Clock::now();
    for (std::string& d : docs) zyn_hits += Highlight(gsv, 0, d);
    lexer_seconds += std::chrono::duration<double>(Clock::now() - t2).count();
    fts_seconds += std::chrono::duration<double>(t2 - t1).count();
    zyn_seconds += std::chrono::duration<double>(t1 - t0).count();
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  benchmark::DoNotOptimize(fts_bytes);
  const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["docs"] = static_cast<double>(docs.size());
  state.counters["hits_per_pass"] =
      static_cast<double>(zyn_hits) / static_cast<double>(state.iterations());
  state.counters["zyn_MBps"] = mb / zyn_seconds;
  state.counters["fts5_MBps"] = mb / fts_seconds;
  // The share of the lexer: the same documents through the lexer alone.
  state.counters["lexer_only_MBps"] = mb / lexer_seconds;
  state.counters["zyn_over_fts5"] = fts_seconds / zyn_seconds;
}
BENCHMARK(BM_HlStrBesideFts5Highlight)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
