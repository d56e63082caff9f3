// The word index over real text: the reStructuredText sources of Debian's linux-doc-6.1 (the
// ".rst.txt" files under html/_sources, found with dpkg -L), indexed with positions. Measured: the
// build (documents/s and MB/s), lookups of every distinct word in random order (lookups/s),
// opening every word's list and walking its instances (instances/s), and the size on disk; beside
// Xapian (no stemming, one commit; get_termfreq, then the postlist and position walks) and SQLite
// FTS5 ("unicode61", contentless, one transaction; fts5vocab lookups, the instance walk of
// fts5vocab and a MATCH walk of the documents) on the same files; wildcard lookups of 'nat*' and
// '*tion*' by filtering the word list and through its n-gram file, 'nat*' beside Xapian's prefix
// walk of its terms and an FTS5 prefix query. Merges: the corpus as four partitions merged by the
// partition merge, beside Xapian's compaction of four databases and FTS5's 'optimize' after four
// transactions (the merge's time alone, and the merged size).
//
// Our build is the one a collection runs: a source database of the documents (key: the file's
// path; its text in "DOC", where a build over a document list without a gateway field "DOC" reads
// it; the file-system gateway has none), a work list, and the word-index build driver reading
// each document through the pipeline ("Docformat" and the locale's lexer), with positions; its
// time includes the final commit. Without the package the benchmark prints a line and skips; each
// peer is built only where its development package is installed.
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
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"
#include "tests/support/fw_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// 256 << 10 is 262144, which in Kbytes makes 256 MB. The single index build and the merge both use
// it.
constexpr int32_t kCacheKbytes = 256 << 10;

// Asks the package manager for the package's files and keeps the documentation sources. With the
// package absent its complaint goes to /dev/null and no line comes back, so the result is empty
// and the program skips.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> out;
  FILE* p = popen("dpkg -L linux-doc-6.1 2>/dev/null", "r");
  if (p == nullptr) return out;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The length test comes before compare, so the start position cannot wrap below zero: a path
    // of 40 characters is compared from 32, the 8 characters of the suffix. The last test drops
    // paths the package lists but the disk does not hold.
    const std::string suffix = ".rst.txt";
    if (s.find("/html/_sources/") != std::string::npos && s.size() > suffix.size() &&
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        std::filesystem::is_regular_file(s))
      out.push_back(s);
  }
  pclose(p);
  // A fixed order gives a file the same record number, and the same quarter in the merges, on each
  // run over the same package.
  std::sort(out.begin(), out.end());
  return out;
}

// Adds up file lengths, not allocated blocks, through all subfolders. A folder that cannot be
// opened yields an end iterator and so 0 bytes.
uint64_t FolderBytes(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// Results by name, for the ratios printed at the end.
std::map<std::string, double>& Rates() {
  // Keys are the measurement and the side, such as "lookup ours", "walk xapian" or "nat*
  // ours-ngram". PrintRatios puts the same strings together again, so a key changed in one place
  // shows up there as not measured.
  static std::map<std::string, double> r;
  return r;
}
// Build times in seconds, by name.
std::map<std::string, double>& Builds() {
  // Holds the plain builds under "ours", "xapian" and "fts5", and the merges under the same names
  // with "merge " in front.
  static std::map<std::string, double> b;
  return b;
}
// Sizes on disk in bytes, divided by 1e6 only when reported; the merged ones have "merged " in
// front of the side's name.
std::map<std::string, double>& Sizes() {
  static std::map<std::string, double> s;
  return s;
}

// files[i] and docs[i] belong together, and i serves as the record number in the source database.
struct Corpus {
  std::vector<std::string> files;
  std::vector<std::string> docs;
  uint64_t bytes = 0;
  bool ok = false;
};

// Read once on first use and constant afterwards, so pointers to its paths and texts can be handed
// to the builds, the work lists and SQLite without a copy.
const Corpus& TheCorpus() {
  static Corpus c = [] {
    Corpus x;
    for (const std::string& f : CorpusFiles()) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      x.files.push_back(f);
      x.docs.push_back(ss.str());
      x.bytes += x.docs.back().size();
    }
    // An empty corpus and one above the limit both leave ok false, and main then ends before a
    // benchmark runs.
    x.ok = !x.docs.empty() && x.docs.size() <= 65520;  // the build's limit
    return x;
  }();
  return c;
}

// ---- Our word index. ----

struct Source {
  // Borrowed: the text must outlive the lexer's run over it.
  const std::string* text;
  size_t at;
};

// The lexer's byte source: 0 to 255 for a byte, -1 at the end. The cast to unsigned char keeps the
// two apart, as a byte 0xFF held in a signed char would read as -1 and end the text early.
int NextByte(Gsv*, uintptr_t argument) {
  auto* s = reinterpret_cast<Source*>(argument);
  if (s->at >= s->text->size()) return -1;
  return static_cast<unsigned char>((*s->text)[s->at++]);
}

// The build as a collection makes it: a source database of the documents, a work list, and the
// word-index build driver, which reads each document through the pipeline and writes the lists
// with positions.
class Ours {
 public:
  // Goes from session to source database, work list, timed build, opened index, word list and
  // n-gram file, returning at the first failure. ok_ is set before the n-gram part, so a failure
  // there costs only the accelerated wildcard lookups.
  Ours() {
    const Corpus& c = TheCorpus();
    if (!c.ok) return;
    // A block cache that holds the index, as the peers' files stay in the page cache.
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    init.disk_cache = kCacheKbytes;
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) gsv_ = nullptr;
    dir_ = zyn_bench::Scratch("fwidx");
    if (gsv_ == nullptr || dir_.empty()) return;
    if (zynGblEngineStart(gsv_, nullptr) < 0) return;
    // Remembered so that the destructor stops the engine only if it was started.
    started_ = true;
    // These two files are the descriptors: the first is passed by name when the source database is
    // created. The temporary streams close at the end of their statements, so the files are
    // complete before they are used.
    std::ofstream(dir_ + "/corpus_style.ddd") << zyn_bench::kCorpusSourceClass;
    std::ofstream(dir_ + "/corpus_style.did") << zyn_bench::kCorpusIndexClass;
    const std::string source = dir_ + "/corpus.ddd";
    KdbHandle* src = nullptr;
    if (KDB_open_create(gsv_, &src, source.c_str(), 0, 0, (dir_ + "/corpus_style.ddd").c_str()) !=
        0)
      return;
    int rc = 0;
    // The bitwise | runs both writes and keeps a nonzero code from either one, which then ends the
    // loop. The path and the text share record i, which ties the key to its document.
    for (size_t i = 0; i < c.files.size() && rc == 0; ++i)
      rc = KDBN_write_string(gsv_, src, "ZynKgwKey", static_cast<int32_t>(i), c.files[i].c_str()) |
           KDBN_write_string(gsv_, src, "DOC", static_cast<int32_t>(i), c.docs[i].c_str());
    // The stamp is written before the commit so that it is stored together with the records.
    if (rc == 0) rc = DddStampWrite(gsv_, src, 1);
    if (rc == 0) rc = KDB_commit(gsv_, src, 0);
    // Closed whether or not the writes succeeded, and ahead of the build, which is given the
    // source by file name and not through this handle.
    KDB_destroy(gsv_, src);
    if (rc != 0 || DocPrepWorkNew(gsv_, nullptr, 0, nullptr, &work_) != 0) return;
    // An entry names a document by its path, the same string stored as its key, and by its record
    // number. The pointers lead into the static corpus and outlive the work list.
    for (size_t i = 0; i < c.files.size() && rc == 0; ++i)
      rc = DocPrepWorkAdd(work_, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(c.files[i].c_str()),
                          static_cast<uint32_t>(i), nullptr);
    if (rc != 0) return;
    const std::string index = dir_ + "/corpus.did";
    FwiDrv request{};
    request.source_name = source.c_str();
    request.index_name = index.c_str();
    request.work = work_;
    // Only the build driver's run is timed; writing the source database and the work list is
    // preparation and stays outside.
    const auto start = Clock::now();
    rc = FwiDrvRun(gsv_, &request);
    build_seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    // The request is closed before its result is tested, so a failed build releases it too.
    FwiDrvClose(gsv_, &request);
    if (rc != 0) {
      fprintf(stderr, "index_corpus_bench: the word-index build failed (%d)\n", rc);
      return;
    }
    // Must be taken before the n-gram file is made in the same folder, or that file would count as
    // part of the index. The source database is subtracted because it holds the texts, which the
    // peers' indexes are not charged for.
    index_bytes_ = FolderBytes(dir_) - std::filesystem::file_size(source);
    if (KDB_open(gsv_, &db_, index.c_str(), 0) != 0 || FwHandleOpen(gsv_, &h_, nullptr, db_) != 0)
      return;
    // Every distinct word once, ignoring case, by the runtime's word lexer (not timed).
    std::set<std::string> folded;
    LEX* lex = LEX_create(gsv_);
    // The lexer is set up once for all the texts; LEX_reset and a fresh Source then restart it for
    // each one.
    if (lex == nullptr || LEX_hw_reset(gsv_, lex) != 0) return;
    for (const std::string& text : c.docs) {
      Source s{&text, 0};
      LEX_reset(gsv_, lex);
      for (;;) {
        char* token = nullptr;
        // A negative result ends the text, and a token of another kind than a word is passed over.
        const int t = LEX_match(gsv_, lex, &token, NextByte, reinterpret_cast<uintptr_t>(&s));
        if (t < 0) break;
        if (t != LEX_HW_WORD) continue;
        // Folded in a copy, so the lexer's own buffer stays as it was. The cast to unsigned char
        // is needed because tolower is undefined for negative values other than EOF.
        std::string f = token;
        for (char& ch : f) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        folded.insert(f);
      }
    }
    LEX_destroy(gsv_, lex);
    // The set yields each word once and sorted. The shuffle removes that order, which would
    // otherwise send neighbouring lookups to neighbouring places in the index; the constant seed
    // repeats the same order on later runs with the same library.
    words_.assign(folded.begin(), folded.end());
    std::mt19937 rng(9);
    std::shuffle(words_.begin(), words_.end(), rng);
    ok_ = true;
    // The n-gram file of the word list, and a handle that looks wildcards up through it.
    const std::string ngm_cls = dir_ + "/n_class.ngm";
    std::ofstream(ngm_cls) << zyn_test::NgmDescriptor();
    // Set up with the open word index as its input; the database to write to is filled in below,
    // once it has been created.
    NgmBuildReq req{h_, 1, 1, nullptr};
    if (KDB_open_create(gsv_, &ngm_, (dir_ + "/corpus.ngm").c_str(), 0, 0, ngm_cls.c_str()) != 0)
      return;
    req.database = ngm_;
    FwHandleOpenArgs args{};
    args.database = db_;
    args.ngram = ngm_;
    // The n-gram file is filled and committed before a handle is opened on it. If one of the three
    // steps fails, fast_ is null and the wildcard benchmark skips its accelerated half.
    if (NgmDrvRun(gsv_, &req) != 0 || KDB_commit(gsv_, ngm_, 0) != 0 ||
        FwHandleOpen(gsv_, &fast_, &args, db_) != 0)
      fast_ = nullptr;
  }
  // Takes things down in reverse: word-index handles before the databases they read, the engine
  // before the session, and the folder once its files are closed.
  ~Ours() {
    FwHandleClose(gsv_, fast_);
    if (ngm_ != nullptr) KDB_destroy(gsv_, ngm_);
    FwHandleClose(gsv_, h_);
    if (db_ != nullptr) KDB_destroy(gsv_, db_);
    DocPrepWorkFree(work_);
    if (started_) zynGblEngineStop(gsv_);
    if (gsv_ != nullptr) UTL_destroy(gsv_, 1);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  // Built on the first call, which the benchmarks make ahead of their timed loops. TheCorpus is
  // completed inside this constructor, so at exit it is destroyed later than this object and the
  // borrowed pointers hold.
  static Ours& The() {
    static Ours o;
    return o;
  }

  bool ok_ = false, started_ = false;
  Gsv* gsv_ = nullptr;
  KdbHandle* db_ = nullptr;
  FwHandle* h_ = nullptr;
  DocPrepWork* work_ = nullptr;
  KdbHandle* ngm_ = nullptr;
  // Reads the same index as h_ but also knows the n-gram file, so the two differ only in how a
  // wildcard finds its words.
  FwHandle* fast_ = nullptr;  // with the n-gram file
  std::string dir_;
  std::vector<std::string> words_;
  uint64_t index_bytes_ = 0;
  double build_seconds_ = 0;
};

// Stores a rate only for a positive time, so a measurement that took none is missing from the
// summary instead of infinite there. For example 60 lookups in 0.02 s are stored as 3000.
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
      // The cursor is made anew for each word, so its small cost is part of the lookup's time.
      FwLookupCursor c{word.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
      FwLookupResult* r = nullptr;
      FwLookup(o.gsv_, &r, nullptr, o.h_, &c);
      // Adds 1 for a word with a result. The words came from the runtime's lexer and not from the
      // index, so comparing "found" with "words" shows whether the two agree.
      found += r != nullptr;
      FwLookupFree(o.gsv_, r);
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    // Counted outside the clocked stretch, as n is needed only for the rate.
    n += o.words_.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "lookup ours", n, seconds);
  state.counters["words"] = static_cast<double>(o.words_.size());
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  const double size = static_cast<double>(o.index_bytes_);
  // The size and the build time enter the summary from this benchmark alone, so a filter that
  // leaves it out also removes the "build" and "disk" rows.
  Sizes()["ours"] = size;
  state.counters["disk_MB"] = size / 1e6;
  Builds()["ours"] = o.build_seconds_;
  state.counters["build_s"] = o.build_seconds_;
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
      // The codec is chosen from the opened list, so the open has to succeed first. Its next
      // returns 0 for each instance until the list ends, and n grows by one each time.
      if (FwListOpenTerm(o.gsv_, o.h_, &list, &c, 0) == 0) {
        const FwCodec* codec = FwCodecSelect(o.gsv_, o.h_, &list);
        while (codec->next(o.gsv_, o.h_, &list) == 0) ++n;
      }
      // Run after a failed open as well; list was zeroed before the open.
      FwListClear(o.gsv_, o.h_, &list);
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "walk ours", n, seconds);
  state.counters["instances"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}

// The wildcard patterns measured, and whether the n-gram accelerator serves them.
const char* const kWild[] = {"nat*", "*tion*"};

// The first argument picks the pattern, the second the handle: 0 filters the word list, 1 goes
// through the n-gram file.
void BM_OursWildcard(benchmark::State& state) {
  Ours& o = Ours::The();
  const char* pattern = kWild[state.range(0)];
  const bool accelerated = state.range(1) != 0;
  FwHandle* h = accelerated ? o.fast_ : o.h_;
  if (!o.ok_ || h == nullptr) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the index could not be made)");
    return;
  }
  uint64_t n = 0, found = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Twenty lookups make one pass, and n counts lookups, so three passes are reported as 60
    // items.
    for (int i = 0; i < 20; ++i) {
      FwLookupCursor c{pattern, 0, TPOP_WILDCARD, FW_KIND_WORD};
      FwLookupResult* r = nullptr;
      // Overwritten and not summed: it is the number of words a single lookup matched.
      if (FwLookup(o.gsv_, &r, nullptr, h, &c) == 0 && r != nullptr) found = r->count;
      FwLookupFree(o.gsv_, r);
      ++n;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  // Gives keys such as "nat* ours" and "*tion* ours-ngram", which PrintRatios looks up by pattern.
  Record(state, std::string(pattern) + (accelerated ? " ours-ngram" : " ours"), n, seconds);
  state.counters["words"] = static_cast<double>(found);
}

BENCHMARK(BM_OursLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
// The product of the two argument lists makes four runs, both patterns with and without the n-gram
// file.
BENCHMARK(BM_OursWildcard)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_OursListWalk)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- Xapian. ----

#if ZYN_BENCH_XAPIAN
class Xap {
 public:
  // Builds the database, reopens it for reading and takes its own terms as the lookup words. An
  // exception on the way leaves ok_ false, and the benchmarks then skip.
  Xap() {
    const Corpus& c = TheCorpus();
    if (!c.ok) return;
    dir_ = zyn_bench::Scratch("xapian");
    if (dir_.empty()) return;
    try {
      // The clock covers creating, indexing, committing and closing, so the write to disk is part
      // of this build time as it is of ours.
      const auto start = Clock::now();
      Xapian::WritableDatabase db(dir_ + "/db", Xapian::DB_CREATE_OR_OVERWRITE);
      Xapian::TermGenerator tg;
      // Without stemming the generator adds just the words as they stand, which keeps the term
      // list comparable with an index of plain words.
      tg.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
      for (const std::string& text : c.docs) {
        Xapian::Document d;
        // The generator writes into the document set here, so it must be set before index_text and
        // be filled before add_document stores it.
        tg.set_document(d);
        tg.index_text(text);
        db.add_document(d);
      }
      db.commit();
      db.close();
      Builds()["xapian"] = std::chrono::duration<double>(Clock::now() - start).count();
      // Opened anew for reading only after the writer has committed and closed, so it sees the
      // finished database.
      db_ = Xapian::Database(dir_ + "/db");
      // The lookup words are this database's own terms, so their number can differ from that of
      // the other two indexes; the rates are per lookup and stay comparable.
      for (auto t = db_.allterms_begin(); t != db_.allterms_end(); ++t) words_.push_back(*t);
      std::mt19937 rng(9);
      std::shuffle(words_.begin(), words_.end(), rng);
      ok_ = true;
    } catch (const Xapian::Error& e) {
      fprintf(stderr, "xapian: %s\n", e.get_msg().c_str());
    }
  }
  ~Xap() {
    // Closed explicitly before the folder goes, since the member itself is destroyed only after
    // this body.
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
  // The whole folder is the database here, so nothing has to be subtracted as it is for ours.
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
    // Three levels deep: the terms, the documents of a term, the positions within a document. Only
    // positions are counted, which makes n comparable with the instances of our walk.
    for (const std::string& w : x.words_)
      for (auto p = x.db_.postlist_begin(w); p != x.db_.postlist_end(w); ++p)
        for (auto q = p.positionlist_begin(); q != p.positionlist_end(); ++q) ++n;
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "walk xapian", n, seconds);
  state.counters["instances"] = static_cast<double>(n) / static_cast<double>(state.iterations());
}

// 'nat*' as the terms of the prefix, walked in order.
void BM_XapianPrefix(benchmark::State& state) {
  Xap& x = Xap::The();
  if (!x.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the Xapian index could not be made)");
    return;
  }
  uint64_t n = 0, found = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i) {
      // Reset on each of the 20 rounds, so "words" reports the terms of one walk; n counts the
      // walks.
      found = 0;
      for (auto t = x.db_.allterms_begin("nat"); t != x.db_.allterms_end("nat"); ++t) ++found;
      ++n;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  // Starts with "nat*" so that the summary sets it beside our filtered lookup of the same pattern.
  Record(state, "nat* xapian", n, seconds);
  state.counters["words"] = static_cast<double>(found);
}

BENCHMARK(BM_XapianLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XapianPrefix)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XapianListWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif

// ---- SQLite FTS5. ----

#if ZYN_BENCH_SQLITE
class Fts {
 public:
  // Creates the table with two vocabulary views of it, fills it in one transaction and reads the
  // terms back. ok_ is set last, so an early return makes the benchmarks skip.
  Fts() {
    const Corpus& c = TheCorpus();
    if (!c.ok) return;
    dir_ = zyn_bench::Scratch("fts5");
    if (dir_.empty() || sqlite3_open((dir_ + "/fts.db").c_str(), &db_) != SQLITE_OK) return;
    // Contentless: the table keeps the index, not the documents, as the word index does.
    if (Exec("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='unicode61', content='');"
             "CREATE VIRTUAL TABLE vrow USING fts5vocab(docs, 'row');"
             "CREATE VIRTUAL TABLE vinst USING fts5vocab(docs, 'instance');"
             "BEGIN") != SQLITE_OK)
      return;
    // Creating the tables and BEGIN come before the clock; preparing, inserting and the COMMIT
    // that writes the index fall inside it.
    const auto start = Clock::now();
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO docs(body) VALUES (?)", -1, &ins, nullptr) !=
        SQLITE_OK)
      return;
    for (const std::string& text : c.docs) {
      // The texts live in the static corpus, so SQLite can read them in place without a copy.
      sqlite3_bind_text(ins, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) {
        // Finalized on the failure path too, because sqlite3_close refuses a connection that still
        // has open statements.
        sqlite3_finalize(ins);
        return;
      }
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (Exec("COMMIT") != SQLITE_OK) return;
    Builds()["fts5"] = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_stmt* all = nullptr;
    // The 'row' kind of fts5vocab gives one row per term, so this collects each distinct term
    // once.
    if (sqlite3_prepare_v2(db_, "SELECT term FROM vrow", -1, &all, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(all) == SQLITE_ROW)
      words_.push_back(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)));
    sqlite3_finalize(all);
    std::mt19937 rng(9);
    std::shuffle(words_.begin(), words_.end(), rng);
    ok_ = true;
  }
  ~Fts() {
    // The connection is closed first, so the folder is removed with no database file still in use.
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
      // The word is read in place; a reset after each step allows the next bind.
      sqlite3_bind_text(q, 1, w.data(), static_cast<int>(w.size()), SQLITE_STATIC);
      // A single step is enough, as the 'row' view holds at most one row for a term.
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
  // The 'instance' kind gives a row for each occurrence of the term, so counting rows counts
  // instances. The columns are selected but not fetched, so the time is that of the walk.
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
  // Has no clock of its own and stores no rate: the result appears as the library's items per
  // second and not in the printed summary.
  for (auto _ : state) {
    for (const std::string& w : f.words_) {
      // In double quotes FTS5 reads the term as a string and not as query syntax. The unicode61
      // tokenizer treats a quote as a separator, so a term holds none that would need doubling.
      const std::string quoted = "\"" + w + "\"";
      // SQLITE_TRANSIENT makes SQLite copy the text. The binding survives the reset, while quoted
      // is gone at the end of this round.
      sqlite3_bind_text(q, 1, quoted.data(), static_cast<int>(quoted.size()), SQLITE_TRANSIENT);
      while (sqlite3_step(q) == SQLITE_ROW) ++n;
      sqlite3_reset(q);
    }
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

// 'nat*' as a prefix query: the documents holding a word of the prefix.
void BM_Fts5Prefix(benchmark::State& state) {
  Fts& f = Fts::The();
  if (!f.ok_) {
    state.SkipWithError("linux-doc-6.1 is not installed (or the FTS5 index could not be made)");
    return;
  }
  sqlite3_stmt* q = nullptr;
  // The pattern stands in the SQL itself, so nothing is bound and a reset is enough to run the
  // query again.
  sqlite3_prepare_v2(f.db_, "SELECT rowid FROM docs WHERE docs MATCH 'nat*'", -1, &q, nullptr);
  uint64_t n = 0, found = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i) {
      found = 0;
      while (sqlite3_step(q) == SQLITE_ROW) ++found;
      sqlite3_reset(q);
      ++n;
    }
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  sqlite3_finalize(q);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  Record(state, "nat* fts5", n, seconds);
  // Counts documents, where the other prefix benchmarks report words; only the rates are set side
  // by side.
  state.counters["documents"] = static_cast<double>(found);
}

BENCHMARK(BM_Fts5Lookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fts5Prefix)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fts5ListWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Fts5MatchWalk)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// ---- Merges: the corpus as four partitions (or databases, or transactions) made one. ----

constexpr int kParts = 4;

// Our four partitions (each a quarter of the corpus, built as a collection builds one) merged by
// the partition merge into a fifth; the time of the merge alone.
double OursMerge() {
  // Returns the seconds of the merge, or 0 when something failed, which the caller takes as the
  // signal to skip. It uses a session of its own, apart from that of the lookup benchmarks.
  const Corpus& c = TheCorpus();
  UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
  init.disk_cache = kCacheKbytes;
  Gsv* gsv = nullptr;
  if (!c.ok || UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0) return 0;
  const std::string dir = zyn_bench::Scratch("merge");
  double seconds = 0;
  if (!dir.empty() && zynGblEngineStart(gsv, nullptr) >= 0) {
    // Errors are printed: a merge that fails says why.
    MsgHandlerSet(
        gsv,
        [](Gsv*, uintptr_t, int cls, int code, const char*, const char* text) {
          if (cls <= MCLASS_ERROR && code != 24)
            fprintf(stderr, "index_corpus_bench: %d %s\n", code, text);
        },
        0);
    std::ofstream(dir + "/style.ddd") << zyn_bench::kCorpusSourceClass;
    std::ofstream(dir + "/style.did") << zyn_bench::kCorpusIndexClass;
    std::vector<std::string> parts;
    bool ok = true;
    // Rounded up so that four parts hold all the documents: 10 documents give (10 + 3) / 4 = 3,
    // hence parts of 3, 3, 3 and 1.
    const size_t per = (c.docs.size() + kParts - 1) / kParts;
    for (int k = 0; k < kParts && ok; ++k) {
      // The partitions are named 10 to 13, each with a source database and an index that differ
      // only in extension.
      const std::string base = dir + "/" + std::to_string(10 + k);
      KdbHandle* ddd = nullptr;
      ok = KDB_open_create(gsv, &ddd, (base + ".ddd").c_str(), 0, 0,
                           (dir + "/style.ddd").c_str()) == 0;
      const size_t first = k * per, end = std::min(c.docs.size(), first + per);
      for (size_t i = first; ok && i < end; ++i) {
        // Records count from 0 within a partition, so document 4 of the 10 above is record 1 of
        // the second one.
        const auto r = static_cast<int32_t>(i - first);
        ok = (KDBN_write_string(gsv, ddd, "ZynKgwKey", r, c.files[i].c_str()) |
              KDBN_write_string(gsv, ddd, "DOC", r, c.docs[i].c_str())) == 0;
      }
      // A document-index table: the documents' keys follow on from the partition before.
      const uint32_t table[3] = {static_cast<uint32_t>(first + 1),
                                 static_cast<uint32_t>(end - first), 0};
      ok = ok && KDBN_write_entry(gsv, ddd, "_DOCIDX", 0, table, sizeof table) == 0 &&
           DddStampWrite(gsv, ddd, 1) == 0 && KDB_commit(gsv, ddd, 0) == 0;
      // Closed on success and on failure, and before the build opens the same file by its name.
      if (ddd != nullptr) KDB_destroy(gsv, ddd);
      DocPrepWork* work = nullptr;
      ok = ok && DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work) == 0;
      // Here too the record number is relative to the partition and must match the one under which
      // the document was written above.
      for (size_t i = first; ok && i < end; ++i)
        ok = DocPrepWorkAdd(work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(c.files[i].c_str()),
                            static_cast<uint32_t>(i - first), nullptr) == 0;
      const std::string source = base + ".ddd", index = base + ".did";
      FwiDrv request{};
      request.source_name = source.c_str();
      request.index_name = index.c_str();
      request.work = work;
      ok = ok && FwiDrvRun(gsv, &request) == 0;
      // The request is closed before the work list it points to is freed.
      FwiDrvClose(gsv, &request);
      DocPrepWorkFree(work);
      // The build leaves the table of documents without keys empty: the descriptor build would
      // number them; here they get the keys after the partition before.
      ddd = nullptr;
      // The source is opened again for writing only after the build has finished with it, and the
      // same table is written once more over record 0.
      ok = ok && KDB_open(gsv, &ddd, source.c_str(), KDB_MODE_WRITE) == 0 &&
           KDBN_write_entry(gsv, ddd, "_DOCIDX", 0, table, sizeof table) == 0 &&
           KDB_commit(gsv, ddd, 0) == 0;
      if (ddd != nullptr) KDB_destroy(gsv, ddd);
      // Kept without an extension, as a partition stands for both of its files.
      parts.push_back(base);
    }
    std::vector<const char*> names;
    // Pointers into parts, taken only when it is complete, since a growing vector could move its
    // strings.
    for (const std::string& p : parts) names.push_back(p.c_str());
    std::string target = dir + "/merged";
    // The path is followed by zeros up to 1024 bytes, so q.target is a writable buffer with room
    // to spare while the C string still ends after "merged".
    target.resize(1024, '\0');
    const std::string tmpl = dir + "/style";
    PmrgReq q{};
    q.target = target.data();
    q.template_base = tmpl.c_str();
    q.temp_dir = dir.c_str();  // the word-list build's mapping file
    q.sources = names.data();
    q.source_count = static_cast<uint16_t>(names.size());
    if (!ok) fprintf(stderr, "index_corpus_bench: the partitions could not be made\n");
    // Started after the four partitions are finished, so their building is not in the figure.
    const auto start = Clock::now();
    if (ok && PmrgDrvRun(gsv, &q) == 0) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // The merged partition consists of an index and a source database; both are counted, so this
      // size includes the stored texts.
      Sizes()["merged ours"] = static_cast<double>(std::filesystem::file_size(dir + "/merged.did") +
                                                   std::filesystem::file_size(dir + "/merged.ddd"));
    } else if (ok) {
      fprintf(stderr, "index_corpus_bench: the partition merge failed\n");
    }
    // Inside the branch because the engine is running only here, and before the session is
    // destroyed.
    zynGblEngineStop(gsv);
  }
  UTL_destroy(gsv, 1);
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  return seconds;
}

void BM_OursMerge(benchmark::State& state) {
  for (auto _ : state) {
    // The library's own time for this benchmark also includes building the partitions; the
    // "seconds" counter is the one that measures the merge.
    const double seconds = OursMerge();
    if (seconds <= 0) {
      state.SkipWithError("linux-doc-6.1 is not installed (or the partitions could not be made)");
      return;
    }
    Builds()["merge ours"] = seconds;
    state.counters["seconds"] = seconds;
  }
}
BENCHMARK(BM_OursMerge)->Unit(benchmark::kMillisecond)->Iterations(1);

#if ZYN_BENCH_XAPIAN
// Four databases of a quarter each, compacted into one.
void BM_XapianCompact(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  const std::string dir = zyn_bench::Scratch("xmerge");
  for (auto _ : state) {
    try {
      Xapian::Database all;
      const size_t per = (c.docs.size() + kParts - 1) / kParts;
      for (int k = 0; k < kParts; ++k) {
        const std::string path = dir + "/" + std::to_string(k);
        Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OVERWRITE);
        Xapian::TermGenerator tg;
        tg.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
        // The same quarters as in our merge; min cuts off the last one where the rounding up would
        // run past the end.
        for (size_t i = k * per; i < std::min(c.docs.size(), (k + 1) * per); ++i) {
          Xapian::Document d;
          tg.set_document(d);
          tg.index_text(c.docs[i]);
          db.add_document(d);
        }
        db.commit();
        // The writer is closed before the database is opened for reading and joined to the others.
        db.close();
        all.add_database(Xapian::Database(path));
      }
      const auto start = Clock::now();
      // Compacting the combined view writes the four databases into a single new one, and only
      // this call is timed.
      all.compact(dir + "/merged");
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      Builds()["merge xapian"] = seconds;
      Sizes()["merged xapian"] = static_cast<double>(FolderBytes(dir + "/merged"));
      state.counters["seconds"] = seconds;
    } catch (const Xapian::Error& e) {
      state.SkipWithError(e.get_msg().c_str());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_XapianCompact)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

#if ZYN_BENCH_SQLITE
// Four transactions of a quarter each (four segment levels), then 'optimize' merges them.
void BM_Fts5Optimize(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  const std::string dir = zyn_bench::Scratch("fmerge");
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/fts.db").c_str(), &db) != SQLITE_OK) {
      state.SkipWithError("sqlite3_open failed");
      break;
    }
    // ok carries through all the steps: once one fails the rest are passed over, and a single test
    // after the close reports it.
    bool ok = sqlite3_exec(db,
                           "CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='unicode61', "
                           "content='');",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    const size_t per = (c.docs.size() + kParts - 1) / kParts;
    sqlite3_stmt* ins = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO docs(body) VALUES (?)", -1, &ins, nullptr) ==
                   SQLITE_OK;
    for (int k = 0; ok && k < kParts; ++k) {
      // A transaction per quarter, so each COMMIT writes out its own segments and leaves the final
      // command something to merge.
      ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
      for (size_t i = k * per; ok && i < std::min(c.docs.size(), (k + 1) * per); ++i) {
        sqlite3_bind_text(ins, 1, c.docs[i].data(), static_cast<int>(c.docs[i].size()),
                          SQLITE_STATIC);
        ok = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
      }
      ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Finalized ahead of the close, which would refuse with an open statement; for a null pointer,
    // after a failed prepare, it does nothing.
    sqlite3_finalize(ins);
    const auto start = Clock::now();
    // Inserting a command into the column named like the table is how FTS5 is told to act;
    // 'optimize' merges its index segments into one.
    ok = ok && sqlite3_exec(db, "INSERT INTO docs(docs) VALUES('optimize')", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
    if (!ok) {
      state.SkipWithError("the FTS5 merge failed");
      // Leaves the loop and not the function, so the folder below is still removed.
      break;
    }
    Builds()["merge fts5"] = seconds;
    // Measured after the close. SQLite keeps freed pages in its file unless it is vacuumed, so the
    // space of the old segments can be part of this size.
    Sizes()["merged fts5"] = static_cast<double>(FolderBytes(dir));
    state.counters["seconds"] = seconds;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_Fts5Optimize)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// Tests for an entry before reading it, as operator[] would add a 0 and the ratio would divide by
// it. A peer without an entry, because it was not compiled in, was filtered out or failed, prints
// "not measured".
void PrintRatios() {
  const Corpus& c = TheCorpus();
  if (!c.ok) {
    printf("index_corpus_bench: linux-doc-6.1 is not installed: skipped\n");
    return;
  }
  printf("\ncorpus: %zu files, %.1f MB\n", c.docs.size(), static_cast<double>(c.bytes) / 1e6);
  const double docs = static_cast<double>(c.docs.size());
  const double mb = static_cast<double>(c.bytes) / 1e6;
  if (Builds().count("ours")) {
    // These are seconds, so the ratio is the peer's time over ours and above 1 means ours is
    // faster: 25 s against 10 s prints 2.50.
    const double ours = Builds()["ours"];
    printf("build   ours %8.0f docs/s %6.2f MB/s", docs / ours, mb / ours);
    for (const char* peer : {"xapian", "fts5"})
      if (Builds().count(peer))
        printf("   %s %8.0f docs/s %6.2f MB/s (ours / %s = %.2f)", peer, docs / Builds()[peer],
               mb / Builds()[peer], peer, Builds()[peer] / ours);
      else
        printf("   %s: not measured", peer);
    printf("\n");
  }
  for (const char* what : {"lookup", "walk"}) {
    // These are rates, so here ours is divided by the peer's; above 1 again means ours is faster.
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
  // Wildcards: lookups per second, by filtering and through the n-gram file; 'nat*' beside the
  // peers' prefix walks.
  for (const char* pattern : kWild) {
    const auto filter = Rates().find(std::string(pattern) + " ours");
    const auto accel = Rates().find(std::string(pattern) + " ours-ngram");
    // The filtered rate is the base of the ratios in this row, so without it the whole row is left
    // out, even where the n-gram rate exists.
    if (filter == Rates().end()) continue;
    printf("%-7s ours %10.0f/s", pattern, filter->second);
    if (accel != Rates().end())
      printf("   ours-ngram %10.0f/s (ngram / filter = %.2f)", accel->second,
             accel->second / filter->second);
    // Only this pattern has peer figures; '*tion*' is not a prefix and is measured on our side
    // alone.
    if (std::string(pattern) == "nat*")
      for (const char* peer : {"xapian", "fts5"}) {
        const auto p = Rates().find(std::string("nat* ") + peer);
        if (p != Rates().end())
          printf("   %s %10.0f/s (ours / %s = %.2f)", peer, p->second, peer,
                 filter->second / p->second);
        else
          printf("   %s: not measured", peer);
      }
    printf("\n");
  }
  if (Builds().count("merge ours")) {
    // Seconds again, so the peer's time is divided by ours: 6 s against 3 s prints 2.00. The sizes
    // shown beside them are not turned into a ratio.
    const double ours = Builds()["merge ours"];
    printf("merge   ours %8.3f s %6.1f MB", ours, Sizes()["merged ours"] / 1e6);
    for (const char* peer : {"xapian", "fts5"}) {
      const std::string key = std::string("merge ") + peer;
      if (Builds().count(key))
        printf("   %s %8.3f s %6.1f MB (%s / ours = %.2f)", peer, Builds()[key],
               Sizes()[std::string("merged ") + peer] / 1e6, peer, Builds()[key] / ours);
      else
        printf("   %s: not measured", peer);
    }
    printf("\n");
  }
  // The one ratio where less is better: ours over the peer's, so 30 MB against 60 MB prints 0.50.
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
  // Loads the corpus before the first benchmark. Without it the program ends with 0, so a missing
  // package does not count as a failure.
  if (!TheCorpus().ok) {
    printf("index_corpus_bench: linux-doc-6.1 is not installed: skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  // Has to follow the runs, as the benchmarks fill the maps it reads.
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
