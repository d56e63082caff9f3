// A search pass over real text: the reStructuredText sources of the Python documentation
// (python3.11-doc, cut into 10 KiB documents) indexed as one partition, then a fixed set of
// one-word queries, each run to its top 10 by the retrieval engine (a retrieval object per query:
// the query field compiled from the word, the word evaluator over the partition, the sort, the
// result list), beside Xapian (no stemming; an Enquire per query, get_mset of the top 10) on the
// same documents and words. Items are queries: compare the queries per second of the two.
// Without the package the benchmark prints a line and skips; Xapian is measured only where
// libxapian-dev is installed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if ZYN_BENCH_XAPIAN
#include <xapian.h>
#endif

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_partition.h"
#include "bench/bench_session.h"

namespace {

// Words of every frequency class in the corpus, from nearly every document to a few.
const char* const kWords[] = {"the",     "python",    "function", "module", "return",
                              "import",  "exception", "thread",   "socket", "decimal",
                              "unicode", "asyncio",   "lambda",   "pickle", "tkinter"};
constexpr int kTop = 10;

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> r;
  return r;
}

const std::vector<std::string>& Docs() {
  static std::vector<std::string> d = [] {
    std::vector<std::string> x = zyn_bench::CorpusDocuments();
    if (x.size() > 65000) x.resize(65000);  // one partition
    return x;
  }();
  return d;
}

const SortSpecEntry kByScore[] = {{"", SORT_DESC, nullptr, nullptr, 0},
                                  {nullptr, 0, nullptr, nullptr, 0}};

// One partition of the documents, built as a collection builds one, opened in a session whose
// engine runs the searches.
class Ours {
 public:
  Ours() {
    const std::vector<std::string>& docs = Docs();
    if (docs.empty()) return;
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    init.disk_cache = 256 << 10;
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) gsv_ = nullptr;
    dir_ = zyn_bench::Scratch("retrieval");
    if (gsv_ == nullptr || dir_.empty() || zynGblEngineStart(gsv_, nullptr) < 0) return;
    started_ = true;
    bool ok = zyn_bench::CorpusPartition(gsv_, dir_, docs, &part_);
    set_ = TpcSessionSetGet(gsv_, TPC_SET_EDIT, 0);
    if (set_ == nullptr && TpcSessionSetsOpen(gsv_, nullptr) == 0)
      set_ = TpcSessionSetGet(gsv_, TPC_SET_EDIT, 0);
    ok_ = ok && set_ != nullptr;
    if (!ok_) fprintf(stderr, "retrieval_bench: the partition could not be made\n");
  }
  ~Ours() {
    if (started_) zynGblEngineStop(gsv_);
    if (gsv_ != nullptr) UTL_destroy(gsv_, 1);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  static Ours& The() {
    static Ours o;
    return o;
  }

  // One query to its top 10: the number listed, or -1. With pass_only, only the engine's run is
  // timed (the object's set-up and release are not).
  int Search(const char* word, benchmark::State* pass_only = nullptr) {
    TopicId t = 0;
    if (TpcTopicCreate(gsv_, set_, &t, nullptr, TPOP_WORD) != 0 ||
        TpcTopicValueSet(gsv_, t, word) != 0 || TpcTopicOpSet(gsv_, t, 3, TPOP_WORD, 0, 0) != 0)
      return -1;
    PretRequest q{};
    q.flags = PRET_FREE_LIST;
    q.query_topic = t;
    q.sort = kByScore;
    q.limit = kTop;
    Pret* p = nullptr;
    DlstObj* list = nullptr;
    int listed = -1;
    if (PretNew(gsv_, &p, &list, &q, nullptr) == 0) {
      if (pass_only != nullptr) pass_only->ResumeTiming();
      if (RetEngAcalc(gsv_, p) == 0 && RslUpdate(gsv_, p->rsl) == 0)
        listed = static_cast<int>(p->rsl->listed);
      if (pass_only != nullptr) pass_only->PauseTiming();
      PretFree(gsv_, p);
    }
    TpcTopicDelete(gsv_, t, 0);
    return listed;
  }

  bool ok_ = false, started_ = false;
  Gsv* gsv_ = nullptr;
  PartDbs* part_ = nullptr;
  TopicSetDriver* set_ = nullptr;
  std::string dir_;
};

void BM_OursWordSearch(benchmark::State& state) {
  Ours& o = Ours::The();
  if (!o.ok_) {
    state.SkipWithError("the partition could not be made");
    return;
  }
  int64_t queries = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const char* w : kWords) {
      if (o.Search(w) < 0) {
        state.SkipWithError("a search failed");
        return;
      }
      ++queries;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Rates()["ours"] = static_cast<double>(queries) / seconds;
  state.SetItemsProcessed(queries);
}
BENCHMARK(BM_OursWordSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The engine's run alone: the partition's passes, the sort and the hand-over to the result list.
void BM_OursPassOnly(benchmark::State& state) {
  Ours& o = Ours::The();
  if (!o.ok_) {
    state.SkipWithError("the partition could not be made");
    return;
  }
  int64_t queries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* w : kWords) {
      if (o.Search(w, &state) < 0) {
        state.ResumeTiming();
        state.SkipWithError("a search failed");
        return;
      }
      ++queries;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(queries);
}
BENCHMARK(BM_OursPassOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#if ZYN_BENCH_XAPIAN
class Xap {
 public:
  Xap() {
    dir_ = zyn_bench::Scratch("xapian");
    if (dir_.empty()) return;
    try {
      Xapian::WritableDatabase db(dir_ + "/db", Xapian::DB_CREATE_OR_OVERWRITE);
      Xapian::TermGenerator tg;
      tg.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
      for (const std::string& text : Docs()) {
        Xapian::Document d;
        tg.set_document(d);
        tg.index_text(text);
        db.add_document(d);
      }
      db.commit();
      db.close();
      db_ = Xapian::Database(dir_ + "/db");
      ok_ = true;
    } catch (const Xapian::Error& e) {
      fprintf(stderr, "retrieval_bench: Xapian: %s\n", e.get_msg().c_str());
    }
  }
  ~Xap() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  static Xap& The() {
    static Xap x;
    return x;
  }
  int Search(const char* word) {
    Xapian::Enquire e(db_);
    e.set_query(Xapian::Query(word));
    return static_cast<int>(e.get_mset(0, kTop).size());
  }
  bool ok_ = false;
  Xapian::Database db_;
  std::string dir_;
};

void BM_XapianWordSearch(benchmark::State& state) {
  Xap& x = Xap::The();
  if (!x.ok_) {
    state.SkipWithError("the Xapian database could not be made");
    return;
  }
  int64_t queries = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const char* w : kWords) {
      benchmark::DoNotOptimize(x.Search(w));
      ++queries;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Rates()["xapian"] = static_cast<double>(queries) / seconds;
  state.SetItemsProcessed(queries);
}
BENCHMARK(BM_XapianWordSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

// The listed counts of both (a sanity check that both searched the same words).
void PrintRatios() {
  Ours& o = Ours::The();
  printf("\n%zu documents, %zu one-word queries to their top %d\n", Docs().size(),
         sizeof kWords / sizeof kWords[0], kTop);
  for (const char* w : kWords) {
    printf("  %-10s ours %d", w, o.ok_ ? o.Search(w) : -1);
#if ZYN_BENCH_XAPIAN
    printf("   xapian %d", Xap::The().ok_ ? Xap::The().Search(w) : -1);
#endif
    printf("\n");
  }
  if (!Rates().count("ours")) return;
  printf("queries/s  ours %10.0f", Rates()["ours"]);
  if (Rates().count("xapian"))
    printf("   xapian %10.0f (ours / xapian = %.2f)", Rates()["xapian"],
           Rates()["ours"] / Rates()["xapian"]);
  else
    printf("   xapian: not measured");
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (Docs().empty()) {
    printf("retrieval_bench: python3.11-doc is not installed: skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
