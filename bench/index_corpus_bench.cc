// The word index over real text: the reStructuredText sources of Debian's linux-doc-6.1 (the
// ".rst.txt" files under html/_sources, found with dpkg -L), indexed with positions. Measured:
// lookups of every distinct word in random order (lookups/s), opening every word's list and
// walking its instances (instances/s), and the size on disk; beside Xapian (no stemming:
// get_termfreq, then the postlist and position walks) and SQLite FTS5 ("unicode61", contentless:
// fts5vocab lookups, the instance walk of fts5vocab and a MATCH walk of the documents) on the
// same files.
//
// The document pipeline does not stand yet, so our index is written by the test writer
// (tests/support/fw_writer.h) from tokens of the runtime's hand-written word lexer, positions
// from the position counter: the list build, list writes, cluster column and b-tree are the
// library's own. Without the package the benchmark prints a line and skips; each peer is built
// only where its development package is installed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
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
#include "bench/bench_session.h"
#include "tests/support/fw_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kCacheKbytes = 256 << 10;

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> out;
  FILE* p = popen("dpkg -L linux-doc-6.1 2>/dev/null", "r");
  if (p == nullptr) return out;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const std::string suffix = ".rst.txt";
    if (s.find("/html/_sources/") != std::string::npos && s.size() > suffix.size() &&
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        std::filesystem::is_regular_file(s))
      out.push_back(s);
  }
  pclose(p);
  std::sort(out.begin(), out.end());
  return out;
}

uint64_t FolderBytes(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// Results by name, for the ratios printed at the end.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}
std::map<std::string, double>& Sizes() {
  static std::map<std::string, double> s;
  return s;
}

struct Corpus {
  std::vector<std::string> docs;
  uint64_t bytes = 0;
  bool ok = false;
};

const Corpus& TheCorpus() {
  static Corpus c = [] {
    Corpus x;
    for (const std::string& f : CorpusFiles()) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      x.docs.push_back(ss.str());
      x.bytes += x.docs.back().size();
    }
    x.ok = !x.docs.empty() && x.docs.size() < 65535;
    return x;
  }();
  return c;
}

std::string Scratch(const char* what) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("zyn-") + what + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// ---- Our word index. ----

struct Source {
  const std::string* text;
  size_t at;
};

int NextByte(Gsv*, uintptr_t argument) {
  auto* s = reinterpret_cast<Source*>(argument);
  if (s->at >= s->text->size()) return -1;
  return static_cast<unsigned char>((*s->text)[s->at++]);
}

class Ours {
 public:
  Ours() {
    const Corpus& c = TheCorpus();
    if (!c.ok) return;
    // A block cache that holds the index, as the peers' files stay in the page cache.
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    init.disk_cache = kCacheKbytes;
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) gsv_ = nullptr;
    dir_ = Scratch("fwidx");
    if (gsv_ == nullptr || dir_.empty()) return;
    zyn_test::FwIndexShape shape;  // case column only: lookups ignore case, as the peers fold
    shape.stemdex = shape.soundex = false;
    const std::string cls = dir_ + "/fw_class.ddd";
    std::ofstream(cls) << zyn_test::FwDescriptor(shape);
    if (KDB_open_create(gsv_, &db_, (dir_ + "/corpus.did").c_str(), 0, 0, cls.c_str()) != 0 ||
        zyn_test::FwConfigure(gsv_, db_, shape) != 0 || FwHandleOpen(gsv_, &h_, nullptr, db_) != 0)
      return;
    const auto start = Clock::now();
    zyn_test::FwWriter w(gsv_);
    LEX* lex = LEX_create(gsv_);
    if (lex == nullptr || LEX_hw_reset(gsv_, lex) != 0) return;
    uint16_t doc = 0;
    for (const std::string& text : c.docs) {
      Source src{&text, 0};
      LEX_reset(gsv_, lex);
      EvPosCur pos;
      EvPosCurInit(&pos, EV_POS_PACKED);
      for (;;) {
        char* token = nullptr;
        const int t = LEX_match(gsv_, lex, &token, NextByte, reinterpret_cast<uintptr_t>(&src));
        if (t < 0) break;
        int rc = 0;
        if (t == LEX_HW_WORD) {
          w.Add(FW_KIND_WORD, token, doc, static_cast<uint32_t>(EvPosCurGet(&pos)));
          ++instances_;
          rc = EvPosCurStep(&pos, EV_POS_WORD);
        } else if (t == LEX_HW_SENTENCE || t == LEX_HW_BREAKS) {
          rc = EvPosCurStep(&pos, static_cast<int16_t>(t));
        }
        if (rc == EV_POS_PARAGRAPHS_FULL) break;
      }
      ++doc;
    }
    LEX_destroy(gsv_, lex);
    w.SetDocuments(doc);
    const auto inverted = Clock::now();
    if (w.Write(h_) != 0 || KDB_commit(gsv_, db_, 0) != 0) return;
    const auto written = Clock::now();
    invert_seconds_ = std::chrono::duration<double>(inverted - start).count();
    write_seconds_ = std::chrono::duration<double>(written - inverted).count();
    // Every distinct word once, ignoring case (a lookup finds all its case variants).
    std::set<std::string> folded;
    for (const auto& t : w.terms()) {
      std::string f = t.text;
      for (char& ch : f) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      folded.insert(f);
    }
    words_.assign(folded.begin(), folded.end());
    std::mt19937 rng(9);
    std::shuffle(words_.begin(), words_.end(), rng);
    terms_ = w.terms().size();
    ok_ = true;
  }
  ~Ours() {
    FwHandleClose(gsv_, h_);
    if (db_ != nullptr) KDB_destroy(gsv_, db_);
    if (gsv_ != nullptr) UTL_destroy(gsv_, 1);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  static Ours& The() {
    static Ours o;
    return o;
  }

  bool ok_ = false;
  Gsv* gsv_ = nullptr;
  KdbHandle* db_ = nullptr;
  FwHandle* h_ = nullptr;
  std::string dir_;
  std::vector<std::string> words_;
  size_t terms_ = 0;
  uint64_t instances_ = 0;
  double invert_seconds_ = 0, write_seconds_ = 0;
};

void Record(benchmark::State& state, const std::string& name, uint64_t items, double seconds) {
  if (seconds > 0) Rates()[name] = static_cast<double>(items) / seconds;
  state.counters["per_second"] = benchmark::Counter(static_cast<double>(items) / seconds);
}

void BM_OursLookup(benchmark::State& state) {
  Ours& o = Ours::The();
  if (!o.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the index could not be made)");
    return;
  }
  uint64_t n = 0, found = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& word : o.words_) {
      FwLookupCursor c{word.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
      FwLookupResult* r = nullptr;
      FwLookup(o.gsv_, &r, nullptr, o.h_, &c);
      found += r != nullptr;
      FwLookupFree(o.gsv_, r);
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    n += o.words_.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "lookup ours", n, seconds);
  state.counters["words"] = static_cast<double>(o.words_.size());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  const double size = static_cast<double>(FolderBytes(o.dir_));
  Sizes()["ours"] = size;
  state.counters["disk_MB"] = size / 1e6;
  state.counters["invert_s"] = o.invert_seconds_;
  state.counters["write_s"] = o.write_seconds_;
}

void BM_OursListWalk(benchmark::State& state) {
  Ours& o = Ours::The();
  if (!o.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the index could not be made)");
    return;
  }
  uint64_t n = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& word : o.words_) {
      FwLookupCursor c{word.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
      FwList list{};
      if (FwListOpenTerm(o.gsv_, o.h_, &list, &c, 0) == 0) {
        const FwCodec* codec = FwCodecSelect(o.gsv_, o.h_, &list);
        while (codec->next(o.gsv_, o.h_, &list) == 0) ++n;
      }
      FwListClear(o.gsv_, o.h_, &list);
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "walk ours", n, seconds);
  state.counters["instances"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_OursLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursListWalk)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- Xapian. ----

#if ZYN_BENCH_XAPIAN
class Xap {
 public:
  Xap() {
    const Corpus& c = TheCorpus();
    if (!c.ok) return;
    dir_ = Scratch("xapian");
    if (dir_.empty()) return;
    try {
      Xapian::WritableDatabase db(dir_ + "/db", Xapian::DB_CREATE_OR_OVERWRITE);
      Xapian::TermGenerator tg;
      tg.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
      for (const std::string& text : c.docs) {
        Xapian::Document d;
        tg.set_document(d);
        tg.index_text(text);
        db.add_document(d);
      }
      db.commit();
      db.close();
      db_ = Xapian::Database(dir_ + "/db");
      for (auto t = db_.allterms_begin(); t != db_.allterms_end(); ++t) words_.push_back(*t);
      std::mt19937 rng(9);
      std::shuffle(words_.begin(), words_.end(), rng);
      ok_ = true;
    } catch (const Xapian::Error& e) {
      fprintf(stderr, "xapian: %s\n", e.get_msg().c_str());
    }
  }
  ~Xap() {
    db_.close();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  static Xap& The() {
    static Xap x;
    return x;
  }
  bool ok_ = false;
  std::string dir_;
  Xapian::Database db_;
  std::vector<std::string> words_;
};

void BM_XapianLookup(benchmark::State& state) {
  Xap& x = Xap::The();
  if (!x.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the Xapian index could not be made)");
    return;
  }
  uint64_t n = 0, found = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& w : x.words_) found += x.db_.get_termfreq(w) > 0;
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    n += x.words_.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "lookup xapian", n, seconds);
  state.counters["words"] = static_cast<double>(x.words_.size());
  const double size = static_cast<double>(FolderBytes(x.dir_));
  Sizes()["xapian"] = size;
  state.counters["disk_MB"] = size / 1e6;
}

void BM_XapianListWalk(benchmark::State& state) {
  Xap& x = Xap::The();
  if (!x.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the Xapian index could not be made)");
    return;
  }
  uint64_t n = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& w : x.words_)
      for (auto p = x.db_.postlist_begin(w); p != x.db_.postlist_end(w); ++p)
        for (auto q = p.positionlist_begin(); q != p.positionlist_end(); ++q) ++n;
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "walk xapian", n, seconds);
  state.counters["instances"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_XapianLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XapianListWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif

// ---- SQLite FTS5. ----

#if ZYN_BENCH_SQLITE
class Fts {
 public:
  Fts() {
    const Corpus& c = TheCorpus();
    if (!c.ok) return;
    dir_ = Scratch("fts5");
    if (dir_.empty() || sqlite3_open((dir_ + "/fts.db").c_str(), &db_) != SQLITE_OK) return;
    // Contentless: the table keeps the index, not the documents, as the word index does.
    if (Exec("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='unicode61', content='');"
             "CREATE VIRTUAL TABLE vrow USING fts5vocab(docs, 'row');"
             "CREATE VIRTUAL TABLE vinst USING fts5vocab(docs, 'instance');"
             "BEGIN") != SQLITE_OK)
      return;
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO docs(body) VALUES (?)", -1, &ins, nullptr) !=
        SQLITE_OK)
      return;
    for (const std::string& text : c.docs) {
      sqlite3_bind_text(ins, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) {
        sqlite3_finalize(ins);
        return;
      }
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (Exec("COMMIT") != SQLITE_OK) return;
    sqlite3_stmt* all = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT term FROM vrow", -1, &all, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(all) == SQLITE_ROW)
      words_.push_back(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)));
    sqlite3_finalize(all);
    std::mt19937 rng(9);
    std::shuffle(words_.begin(), words_.end(), rng);
    ok_ = true;
  }
  ~Fts() {
    if (db_ != nullptr) sqlite3_close(db_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  static Fts& The() {
    static Fts f;
    return f;
  }
  bool ok_ = false;
  std::string dir_;
  sqlite3* db_ = nullptr;
  std::vector<std::string> words_;
};

void BM_Fts5Lookup(benchmark::State& state) {
  Fts& f = Fts::The();
  if (!f.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the FTS5 index could not be made)");
    return;
  }
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(f.db_, "SELECT doc FROM vrow WHERE term = ?", -1, &q, nullptr);
  uint64_t n = 0, found = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& w : f.words_) {
      sqlite3_bind_text(q, 1, w.data(), static_cast<int>(w.size()), SQLITE_STATIC);
      found += sqlite3_step(q) == SQLITE_ROW;
      sqlite3_reset(q);
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    n += f.words_.size();
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "lookup fts5", n, seconds);
  state.counters["words"] = static_cast<double>(f.words_.size());
  const double size = static_cast<double>(FolderBytes(f.dir_));
  Sizes()["fts5"] = size;
  state.counters["disk_MB"] = size / 1e6;
}

void BM_Fts5ListWalk(benchmark::State& state) {
  Fts& f = Fts::The();
  if (!f.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the FTS5 index could not be made)");
    return;
  }
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(f.db_, "SELECT doc, offset FROM vinst WHERE term = ?", -1, &q, nullptr);
  uint64_t n = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const std::string& w : f.words_) {
      sqlite3_bind_text(q, 1, w.data(), static_cast<int>(w.size()), SQLITE_STATIC);
      while (sqlite3_step(q) == SQLITE_ROW) ++n;
      sqlite3_reset(q);
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "walk fts5", n, seconds);
  state.counters["instances"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}

// The documents of every term through MATCH (documents/s).
void BM_Fts5MatchWalk(benchmark::State& state) {
  Fts& f = Fts::The();
  if (!f.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the FTS5 index could not be made)");
    return;
  }
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(f.db_, "SELECT rowid FROM docs WHERE docs MATCH ?", -1, &q, nullptr);
  uint64_t n = 0;
  for (auto _ : state) {
    for (const std::string& w : f.words_) {
      const std::string quoted = "\"" + w + "\"";
      sqlite3_bind_text(q, 1, quoted.data(), static_cast<int>(quoted.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(q) == SQLITE_ROW) ++n;
      sqlite3_reset(q);
    }
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

BENCHMARK(BM_Fts5Lookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fts5ListWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Fts5MatchWalk)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

void PrintRatios() {
  const Corpus& c = TheCorpus();
  if (!c.ok) {
    printf("index_corpus_bench: linux-doc-6.1 is not installed: skipped\n");
    return;
  }
  printf("\ncorpus: %zu files, %.1f MB\n", c.docs.size(), static_cast<double>(c.bytes) / 1e6);
  for (const char* what : {"lookup", "walk"}) {
    const auto ours = Rates().find(std::string(what) + " ours");
    if (ours == Rates().end()) continue;
    printf("%-7s ours %12.0f/s", what, ours->second);
    for (const char* peer : {"xapian", "fts5"}) {
      const auto p = Rates().find(std::string(what) + " " + peer);
      if (p != Rates().end())
        printf("   %s %12.0f/s (ours / %s = %.2f)", peer, p->second, peer,
               ours->second / p->second);
      else
        printf("   %s: not measured", peer);
    }
    printf("\n");
  }
  if (Sizes().count("ours")) {
    printf("disk    ours %8.1f MB", Sizes()["ours"] / 1e6);
    for (const char* peer : {"xapian", "fts5"})
      if (Sizes().count(peer))
        printf("   %s %8.1f MB (ours / %s = %.2f)", peer, Sizes()[peer] / 1e6, peer,
               Sizes()["ours"] / Sizes()[peer]);
    printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!TheCorpus().ok) {
    printf("index_corpus_bench: linux-doc-6.1 is not installed: skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
