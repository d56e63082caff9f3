// Search from end to end through the public interface, beside Xapian and SQLite FTS5 in the same
// run on the same documents and queries.
//
// The documents are the plain-text sources of the Python documentation (python3.11-doc,
// html/_sources), one file a document. Ours: a collection created through ZynCollectionOpen (a
// word index with positions and without stems, as the peers index without stemming), the files
// submitted by path as one ADD with immediate work (the file-system gateway reads them), then a
// fixed query set, each query a synchronous ZynSearchNew whose first ten ranks are taken with
// ZynSearchNthToDocId. Xapian: TermGenerator without stemming, one commit; an Enquire per query
// and get_mset(0, 10). FTS5: a contentless "unicode61" table, one transaction; a MATCH ordered by
// rank, LIMIT 10. The field filter is on the file size (a value slot in Xapian, a table beside
// the FTS5 one), standing for a stored field of the documents.
//
// Printed per engine: the index build time (and documents/s), the index size on disk, and per
// query class the queries/s with the p50 and p99 latency; then the recall of each peer's top 10
// against ours, a sanity figure (the engines rank differently, so it is not expected to be 1).
// Ours keeps the file size in a stored field of its own ("Size", declared in the collection's
// style and written through ZynDocWrite after each submission, inside the build time) and runs
// the field filter as a filter text ("Size >= 16384") beside the query. Without the documentation
// sources the program prints a line and ends; a peer whose development package is not installed is
// not measured.
//
// Run optimised: search_bench [rounds] (each query is run rounds times, default 20).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if ZYN_BENCH_XAPIAN
#include <xapian.h>
#endif
#if ZYN_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTop = 10;
constexpr uint32_t kLargeFile = 16384;           // the field filter: files of at least this size
constexpr char kSizeFilter[] = "Size >= 16384";  // the same filter in our filter text

enum Class { kWord, kAnd, kOr, kPhrase, kFilter, kClassCount };
const char* const kClassNames[kClassCount] = {"word", "and", "or", "phrase", "filter"};

struct Query {
  Class cls;
  std::vector<std::string> words;
};

// Words of several frequency classes of the corpus, pairs that occur together and apart.
std::vector<Query> Queries() {
  std::vector<Query> q;
  for (const char* w : {"python", "function", "module", "exception", "thread", "socket", "decimal",
                        "unicode", "asyncio", "lambda", "pickle", "tkinter", "iterator",
                        "decorator", "subprocess", "namespace"})
    q.push_back({kWord, {w}});
  const std::vector<std::vector<std::string>> pairs = {
      {"thread", "lock"},    {"socket", "timeout"}, {"unicode", "encoding"},
      {"file", "mode"},      {"list", "sort"},      {"class", "method"},
      {"import", "module"},  {"string", "format"},  {"exception", "traceback"},
      {"dictionary", "key"}, {"pickle", "marshal"}, {"tuple", "list"},
  };
  for (const auto& p : pairs) q.push_back({kAnd, p});
  for (const auto& p : pairs) q.push_back({kOr, p});
  for (const auto& p : std::vector<std::vector<std::string>>{{"standard", "library"},
                                                             {"regular", "expression"},
                                                             {"keyword", "argument"},
                                                             {"event", "loop"},
                                                             {"context", "manager"},
                                                             {"file", "object"}})
    q.push_back({kPhrase, p});
  for (const char* w : {"python", "module", "thread", "socket", "unicode", "class"})
    q.push_back({kFilter, {w}});
  return q;
}

struct Corpus {
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  std::vector<uint32_t> sizes;
  std::map<std::string, size_t> index;  // path to position
};

const Corpus& TheCorpus() {
  static Corpus c = [] {
    Corpus x;
    std::error_code ec;
    if (!fs::is_directory(zyn_bench::kPythonDocSources, ec)) return x;
    for (const auto& e : fs::recursive_directory_iterator(zyn_bench::kPythonDocSources, ec))
      if (e.is_regular_file()) x.paths.push_back(e.path().string());
    std::sort(x.paths.begin(), x.paths.end());
    for (const std::string& p : x.paths) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      x.texts.push_back(ss.str());
      x.sizes.push_back(static_cast<uint32_t>(x.texts.back().size()));
      x.index[p] = x.texts.size() - 1;
    }
    return x;
  }();
  return c;
}

uint64_t FolderBytes(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// What one engine measured.
struct Figures {
  bool built = false;
  double build_seconds = 0;
  uint64_t bytes = 0;
  bool available[kClassCount] = {};
  std::vector<double> latencies[kClassCount];  // seconds per query
  std::vector<std::vector<size_t>> tops;       // per query: the positions of its top 10
};

// Runs each query rounds times through one, keeping the latencies and the first run's top 10.
template <typename Fn>
void Measure(Figures& f, const std::vector<Query>& queries, int rounds, Fn one) {
  f.tops.assign(queries.size(), {});
  for (size_t i = 0; i < queries.size(); ++i) {
    const Query& q = queries[i];
    if (!f.available[q.cls]) continue;
    for (int r = 0; r < rounds; ++r) {
      std::vector<size_t> top;
      const auto start = Clock::now();
      if (!one(q, top)) {
        f.available[q.cls] = false;
        break;
      }
      f.latencies[q.cls].push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (r == 0) f.tops[i] = top;
    }
  }
}

// ---- Ours, through the public interface only. ----

class Ours {
 public:
  explicit Ours(const Corpus& c) {
    scratch_ = zyn_bench::Scratch("search");
    if (scratch_.empty()) return;
    const std::string style = scratch_ + "/style";
    fs::create_directories(style);
    for (const char* f : {"style.pdd", "style.kgw"})
      fs::copy_file(std::string(ZYN_STYLE_DIR) + "/" + f, style + "/" + f);
    // The document table gains the stored field of the file size the filter tests.
    {
      std::ifstream in(std::string(ZYN_STYLE_DIR) + "/style.ddd");
      std::stringstream text;
      text << in.rdbuf();
      std::string ddd = text.str();
      const std::string after = "    fixwidth: _INDEX_DATE 4 DATE\n";
      const size_t at = ddd.find(after);
      if (at != std::string::npos)
        ddd.insert(at + after.size(), "    fixwidth: Size 4 UNSIGNED-INTEGER\n");
      std::ofstream(style + "/style.ddd") << ddd;
    }
    // Words with positions, no stems or sound codes (the peers index without stemming).
    std::ofstream(style + "/style.did") << zyn_bench::kCorpusIndexClass;
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = zyn_bench::Installation().home();
    r.start_flags = UTL_DEBUG_QUIET;
    r.security_number = 0xFFFFFFFFu;
    if (ZynSessionNew(&session_, &r) != 0) {
      session_ = nullptr;
      return;
    }
    const std::string path = scratch_ + "/coll";
    ZynCollectionOpenArg o{};
    o.size = sizeof o;
    o.version = ZYN_VERSION;
    o.path = path.c_str();
    o.style = style.c_str();
    o.create = ZYN_YES;
    o.service_level = TRN_SERVE_ADD | TRN_SERVE_DELETE;
    if (ZynCollectionOpen(session_, &collection_, &o) != 0) {
      collection_ = nullptr;
      return;
    }
    const auto start = Clock::now();
    for (size_t at = 0; at < c.paths.size(); at += ZYN_SUBMIT_MAX) {
      std::vector<const char*> keys;
      for (size_t i = at; i < c.paths.size() && i < at + ZYN_SUBMIT_MAX; ++i)
        keys.push_back(c.paths[i].c_str());
      ZynCollectionSubmitArg a{};
      a.size = sizeof a;
      a.version = ZYN_VERSION;
      a.operation = ZYN_SUBMIT_ADD;
      a.count = static_cast<uint32_t>(keys.size());
      a.entries = keys.data();
      a.bulk_start = -1;
      a.immediate = ZYN_SUBMIT_IMMEDIATE;
      const int16_t s = ZynCollectionSubmit(collection_, &a);
      if (s < 0) {
        fprintf(stderr, "ours: the submission failed (%d)\n", s);
        return;
      }
      for (size_t i = at; i < c.paths.size() && i < at + ZYN_SUBMIT_MAX; ++i)
        if (!WriteSize(c.paths[i], c.sizes[i])) {
          fprintf(stderr, "ours: the size of %s could not be written\n", c.paths[i].c_str());
          return;
        }
    }
    f.build_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.bytes = FolderBytes(path);
    f.built = true;
    for (bool& a : f.available) a = true;
  }
  ~Ours() {
    if (collection_ != nullptr) ZynCollectionClose(collection_);
    if (session_ != nullptr) ZynSessionFree(session_);
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }

  // The query in the explicit language (quoted words, which match as they are written, joined
  // by <AND> or <OR>; a bare word there names a topic); a phrase in the simple language, which
  // reads a run of words as a phrase.
  static std::string Text(const Query& q) {
    if (q.cls == kPhrase) return q.words[0] + " " + q.words[1];
    const std::string first = "\"" + q.words[0] + "\"";
    if (q.cls == kWord || q.cls == kFilter) return first;
    return first + (q.cls == kAnd ? " <AND> \"" : " <OR> \"") + q.words[1] + "\"";
  }

  bool Run(const Query& q, std::vector<size_t>& top, const Corpus& c, bool map_keys) {
    const std::string text = Text(q);
    ZynSearchNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.query = text.c_str();
    r.parser = q.cls == kPhrase ? ZYN_QPARSER_SIMPLE : ZYN_QPARSER_BOOLPLUS;
    if (q.cls == kFilter) {
      r.filter_query = kSizeFilter;
      r.filter_parser = ZYN_QPARSER_BOOLPLUS;
    }
    r.max_docs = kTop;
    ZynSearch* search = nullptr;
    const int16_t s = ZynSearchNew(session_, &search, &r);
    if (s < 0 || search == nullptr) {
      fprintf(stderr, "ours: the search \"%s\" failed (%d)\n", text.c_str(), s);
      return false;
    }
    for (int32_t n = 0; n < kTop; ++n) {
      uint32_t id = 0, score = 0;
      if (ZynSearchNthToDocId(search, n, &id, &score) != 0 || id == 0) break;
      top.push_back(map_keys ? Position(id, c) : id);
    }
    ZynSearchFree(search);
    return true;
  }

  Figures f;

 private:
  // Writes a file's size into its document's "Size".
  bool WriteSize(const std::string& path, uint32_t size) {
    ZynDocMapArg m{};
    m.size = sizeof m;
    m.version = ZYN_VERSION;
    m.key = path.c_str();
    ZynDocMapInfo* info = nullptr;
    if (ZynDocMap(session_, &m, &info) != 0 || info == nullptr) return false;
    ZynDocWriteArg w{};
    w.size = sizeof w;
    w.version = ZYN_VERSION;
    w.id = info->id;
    w.field = "Size";
    w.kind = ZYN_DOCVAL_INTEGER;
    w.value = static_cast<int32_t>(size);
    ZynDocMapFree(info);
    return ZynDocWrite(session_, &w) == 0;
  }

  // The corpus position of a document id: its key is the file's path.
  size_t Position(uint32_t id, const Corpus& c) {
    ZynDocReadArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.id = id;
    r.field = "ZynKgwKey";
    r.kind = ZYN_DOCVAL_TEXT;
    ZynDocReadInfo* b = nullptr;
    size_t at = SIZE_MAX;
    if (ZynDocRead(session_, &r, &b) == 0 && b != nullptr && b->data != nullptr) {
      auto it = c.index.find(static_cast<const char*>(b->data));
      if (it != c.index.end()) at = it->second;
    }
    if (b != nullptr) ZynDocReadFree(b);
    return at;
  }

  std::string scratch_;
  ZynSession* session_ = nullptr;
  ZynCollection* collection_ = nullptr;
};

// ---- Xapian. ----

#if ZYN_BENCH_XAPIAN
class Xap {
 public:
  explicit Xap(const Corpus& c) {
    dir_ = zyn_bench::Scratch("search-xapian");
    if (dir_.empty()) return;
    try {
      const auto start = Clock::now();
      Xapian::WritableDatabase db(dir_ + "/db", Xapian::DB_CREATE_OR_OVERWRITE);
      Xapian::TermGenerator tg;
      tg.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
      for (size_t i = 0; i < c.texts.size(); ++i) {
        Xapian::Document d;
        tg.set_document(d);
        tg.index_text(c.texts[i]);
        d.add_value(0, Xapian::sortable_serialise(c.sizes[i]));
        db.add_document(d);  // document i gets docid i + 1
      }
      db.commit();
      db.close();
      f.build_seconds = std::chrono::duration<double>(Clock::now() - start).count();
      f.bytes = FolderBytes(dir_);
      db_ = Xapian::Database(dir_ + "/db");
      f.built = true;
      for (bool& a : f.available) a = true;
    } catch (const Xapian::Error& e) {
      fprintf(stderr, "xapian: %s\n", e.get_msg().c_str());
    }
  }
  ~Xap() {
    db_.close();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  bool Run(const Query& q, std::vector<size_t>& top) {
    Xapian::Query x;
    switch (q.cls) {
      case kWord:
        x = Xapian::Query(q.words[0]);
        break;
      case kAnd:
      case kOr:
        x = Xapian::Query(q.cls == kAnd ? Xapian::Query::OP_AND : Xapian::Query::OP_OR,
                          Xapian::Query(q.words[0]), Xapian::Query(q.words[1]));
        break;
      case kPhrase:
        x = Xapian::Query(Xapian::Query::OP_PHRASE, q.words.begin(), q.words.end());
        break;
      default:
        x = Xapian::Query(
            Xapian::Query::OP_FILTER, Xapian::Query(q.words[0]),
            Xapian::Query(Xapian::Query::OP_VALUE_GE, 0, Xapian::sortable_serialise(kLargeFile)));
    }
    Xapian::Enquire e(db_);
    e.set_query(x);
    Xapian::MSet m = e.get_mset(0, kTop);
    for (auto it = m.begin(); it != m.end(); ++it) top.push_back(*it - 1);
    return true;
  }
  Figures f;

 private:
  std::string dir_;
  Xapian::Database db_;
};
#endif

// ---- SQLite FTS5. ----

#if ZYN_BENCH_SQLITE
class Fts5 {
 public:
  explicit Fts5(const Corpus& c) {
    dir_ = zyn_bench::Scratch("search-fts5");
    if (dir_.empty() || sqlite3_open((dir_ + "/fts.db").c_str(), &db_) != SQLITE_OK) return;
    const auto start = Clock::now();
    if (Exec("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='unicode61', content='');"
             "CREATE TABLE meta(id INTEGER PRIMARY KEY, size INTEGER);"
             "BEGIN;") != SQLITE_OK)
      return;
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* meta = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO docs(rowid, body) VALUES (?, ?)", -1, &ins, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO meta(id, size) VALUES (?, ?)", -1, &meta, nullptr) !=
            SQLITE_OK)
      return;
    bool ok = true;
    for (size_t i = 0; ok && i < c.texts.size(); ++i) {
      sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text(ins, 2, c.texts[i].data(), static_cast<int>(c.texts[i].size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(meta, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_int64(meta, 2, c.sizes[i]);
      ok = sqlite3_step(ins) == SQLITE_DONE && sqlite3_step(meta) == SQLITE_DONE;
      sqlite3_reset(ins);
      sqlite3_reset(meta);
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(meta);
    if (!ok || Exec("COMMIT;") != SQLITE_OK) return;
    f.build_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.bytes = FolderBytes(dir_);
    if (sqlite3_prepare_v2(db_, "SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY rank LIMIT 10",
                           -1, &match_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           "SELECT docs.rowid FROM docs JOIN meta ON meta.id = docs.rowid "
                           "WHERE docs MATCH ? AND meta.size >= ? ORDER BY rank LIMIT 10",
                           -1, &filter_, nullptr) != SQLITE_OK)
      return;
    f.built = true;
    for (bool& a : f.available) a = true;
  }
  ~Fts5() {
    sqlite3_finalize(match_);
    sqlite3_finalize(filter_);
    if (db_ != nullptr) sqlite3_close(db_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  bool Run(const Query& q, std::vector<size_t>& top) {
    std::string text;
    switch (q.cls) {
      case kAnd:
        text = q.words[0] + " AND " + q.words[1];
        break;
      case kOr:
        text = q.words[0] + " OR " + q.words[1];
        break;
      case kPhrase:
        text = "\"" + q.words[0] + " " + q.words[1] + "\"";
        break;
      default:
        text = q.words[0];
    }
    sqlite3_stmt* st = q.cls == kFilter ? filter_ : match_;
    sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    if (q.cls == kFilter) sqlite3_bind_int64(st, 2, kLargeFile);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      top.push_back(static_cast<size_t>(sqlite3_column_int64(st, 0) - 1));
    sqlite3_reset(st);
    return rc == SQLITE_DONE;
  }
  Figures f;

 private:
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  std::string dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* match_ = nullptr;
  sqlite3_stmt* filter_ = nullptr;
};
#endif

// ---- Reporting. ----

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[at];
}

double Rate(const std::vector<double>& v) {
  double total = 0;
  for (double x : v) total += x;
  return total > 0 ? static_cast<double>(v.size()) / total : 0;
}

// The mean number of documents a query of class k returned (at most 10): a query class that
// finds nothing would make its speed meaningless.
double MeanTop(const Figures& f, const std::vector<Query>& queries, int k) {
  double n = 0, total = 0;
  for (size_t i = 0; i < queries.size() && i < f.tops.size(); ++i)
    if (queries[i].cls == k) {
      total += static_cast<double>(f.tops[i].size());
      ++n;
    }
  return n > 0 ? total / n : 0;
}

void PrintEngine(const char* name, const Figures& f, size_t docs,
                 const std::vector<Query>& queries) {
  if (!f.built) {
    printf("%-6s not measured (the index could not be built)\n", name);
    return;
  }
  printf("%-6s build %7.2f s (%7.0f documents/s), index %7.1f MB\n", name, f.build_seconds,
         static_cast<double>(docs) / f.build_seconds, static_cast<double>(f.bytes) / 1e6);
  for (int k = 0; k < kClassCount; ++k) {
    if (!f.available[k] || f.latencies[k].empty()) {
      printf("       %-7s not available\n", kClassNames[k]);
      continue;
    }
    printf("       %-7s %9.0f queries/s  p50 %8.1f us  p99 %8.1f us  (%.1f results)\n",
           kClassNames[k], Rate(f.latencies[k]), Percentile(f.latencies[k], 0.50) * 1e6,
           Percentile(f.latencies[k], 0.99) * 1e6, MeanTop(f, queries, k));
  }
}

// Ratios of ours to a peer (above 1: ours is faster or smaller), and the recall of the peer's top
// 10 against ours per class.
void PrintBeside(const char* peer, const Figures& ours, const Figures& p,
                 const std::vector<Query>& queries) {
  if (!ours.built || !p.built) return;
  printf("ours / %-6s build speed %.2fx, index size %.2fx of the peer's\n", peer,
         p.build_seconds / ours.build_seconds,
         static_cast<double>(ours.bytes) / static_cast<double>(p.bytes));
  for (int k = 0; k < kClassCount; ++k) {
    if (!ours.available[k] || ours.latencies[k].empty() || p.latencies[k].empty()) {
      printf("       %-7s not available\n", kClassNames[k]);
      continue;
    }
    double found = 0, asked = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
      if (queries[i].cls != k || i >= ours.tops.size() || i >= p.tops.size()) continue;
      const std::set<size_t> mine(ours.tops[i].begin(), ours.tops[i].end());
      for (size_t d : p.tops[i]) found += mine.count(d);
      asked += static_cast<double>(p.tops[i].size());
    }
    printf("       %-7s queries/s %.2fx, recall of its top 10 in ours %.2f\n", kClassNames[k],
           Rate(ours.latencies[k]) / Rate(p.latencies[k]), asked > 0 ? found / asked : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  const Corpus& c = TheCorpus();
  if (c.paths.empty()) {
    printf("search_bench: %s is not there (python3.11-doc is not installed): skipped\n",
           zyn_bench::kPythonDocSources);
    return 0;
  }
  uint64_t total = 0;
  for (uint32_t s : c.sizes) total += s;
  printf("search_bench: %zu documents, %.1f MB of text, %d rounds of each query\n", c.paths.size(),
         static_cast<double>(total) / 1e6, rounds);
  const std::vector<Query> queries = Queries();

  Ours ours(c);
  if (ours.f.built) {
    // Ours returns document ids; their positions in the corpus are read once, untimed.
    Measure(ours.f, queries, rounds,
            [&](const Query& q, std::vector<size_t>& top) { return ours.Run(q, top, c, false); });
    for (size_t i = 0; i < queries.size(); ++i) {
      if (ours.f.tops[i].empty()) continue;
      std::vector<size_t> mapped;
      ours.Run(queries[i], mapped, c, true);
      ours.f.tops[i] = mapped;
    }
  }
  PrintEngine("ours", ours.f, c.paths.size(), queries);
#if ZYN_BENCH_XAPIAN
  Xap xap(c);
  if (xap.f.built)
    Measure(xap.f, queries, rounds,
            [&](const Query& q, std::vector<size_t>& top) { return xap.Run(q, top); });
  PrintEngine("xapian", xap.f, c.paths.size(), queries);
#else
  printf("xapian not measured (libxapian-dev is not installed)\n");
#endif
#if ZYN_BENCH_SQLITE
  Fts5 fts(c);
  if (fts.f.built)
    Measure(fts.f, queries, rounds,
            [&](const Query& q, std::vector<size_t>& top) { return fts.Run(q, top); });
  PrintEngine("fts5", fts.f, c.paths.size(), queries);
#else
  printf("fts5   not measured (libsqlite3-dev is not installed)\n");
#endif
#if ZYN_BENCH_XAPIAN
  PrintBeside("xapian", ours.f, xap.f, queries);
#endif
#if ZYN_BENCH_SQLITE
  PrintBeside("fts5", ours.f, fts.f, queries);
#endif
  return 0;
}
