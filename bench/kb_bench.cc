// Topic references in query parses: knowledge bases of 1,000, 10,000 and 100,000 topics (SKB
// files; each topic named after a word of the reStructuredText sources of Debian's
// python3.11-doc, with a number once the words run out, and defined as an Or of two of the first
// 1,000 words, which name no topic), and 1,000 queries each referring to
// two of the topics ("{a} <And> {b}"), parsed through ZynQueryParse with the references expanded
// and the tree built and deleted again. Beside it, in the same run, Xapian's QueryParser with
// FLAG_AUTO_SYNONYMS over a database holding the same topics as synonyms ("a AND b").
// Measured: queries per second; the ratio is printed after the runs. Without the package the
// benchmark prints a line and skips; Xapian is measured where libxapian-dev is installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#if ZYN_BENCH_XAPIAN
#include <xapian.h>
#endif

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"

namespace {

constexpr int kQueries = 1000;

const std::vector<std::string>& TheWords() {
  static std::vector<std::string> words = zyn_bench::CorpusWords();
  return words;
}

// The topics of a knowledge base of n topics: names (a word, with a number once the words run
// out) and their two defining words; the queries that refer to them.
struct Topics {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> words;
  std::vector<std::string> ours;
  std::vector<std::string> xapian;
};

// The first kDefining words define topics; the others name them, so that no defining word is
// itself a topic (the simple parser offers every word to the expansion).
constexpr size_t kDefining = 1000;

Topics MakeTopics(int n) {
  const std::vector<std::string>& all = TheWords();
  const std::vector<std::string> defining(all.begin(), all.begin() + kDefining);
  const std::vector<std::string> w(all.begin() + kDefining, all.end());
  Topics t;
  std::mt19937 random(7);
  for (int i = 0; i < n; ++i) {
    const std::string& base = w[static_cast<size_t>(i) % w.size()];
    t.names.push_back(i < static_cast<int>(w.size())
                          ? base
                          : base + std::to_string(i / static_cast<int>(w.size())));
    t.words.emplace_back(defining[random() % kDefining], defining[random() % kDefining]);
  }
  for (int i = 0; i < kQueries; ++i) {
    const std::string& a = t.names[random() % t.names.size()];
    const std::string& b = t.names[random() % t.names.size()];
    t.ours.push_back("{" + a + "} <And> {" + b + "}");
    t.xapian.push_back(a + " AND " + b);
  }
  return t;
}

struct KbSet {
  bool ok = false;
  Topics topics;
  ZynKB* kb = nullptr;
};

struct Fixture {
  ZynSession* session = nullptr;
  Gsv* gsv = nullptr;
  PqBuildCtx* ctx = nullptr;
  std::string dir;
  std::map<int, KbSet> sets;
  Fixture() {
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = zyn_bench::Installation().home();
    if (ZynSessionNew(&session, &r) != 0) return;
    gsv = ZynSessionGetGsv(session);
    ctx = PqBuildCtxNew(gsv, nullptr);
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-kb-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
  }
  ~Fixture() {
    if (ctx != nullptr) PqBuildCtxFree(gsv, ctx);
    if (session != nullptr) ZynSessionFree(session);
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  KbSet& Set(int n) {
    KbSet& s = sets[n];
    if (s.ok || session == nullptr || dir.empty()) return s;
    s.topics = MakeTopics(n);
    const std::string path = dir + "/kb" + std::to_string(n) + ".skb";
    {
      std::ofstream out(path);
      out << "# Ostrel SKB File -- DO NOT EDIT\n";
      for (int i = 0; i < n; ++i)
        out << s.topics.names[i] << ":" << s.topics.words[i].first << " <Or> "
            << s.topics.words[i].second << "\n";
    }
    ZynKBOpenArg open{};
    open.size = sizeof open;
    open.version = ZYN_VERSION;
    open.path = path.c_str();
    open.name = "kb";
    s.ok = ZynKBOpen(session, &s.kb, &open) == 0 && s.kb != nullptr;
    return s;
  }
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

void BM_KbQueryParse(benchmark::State& state) {
  Fixture& f = TheFixture();
  KbSet& s = f.Set(static_cast<int>(state.range(0)));
  if (!s.ok || f.ctx == nullptr) {
    state.SkipWithError("no knowledge base");
    return;
  }
  ZynKB* kbs[] = {s.kb};
  int64_t n = 0;
  for (auto _ : state) {
    for (const std::string& text : s.topics.ours) {
      TopicId tree = 0;
      if (ZynQueryParse(f.session, ZYN_QPARSER_SIMPLE, text.c_str(), 0, nullptr, &tree, 1, kbs,
                        nullptr, nullptr, f.ctx) >= 0 &&
          tree != 0)
        TPCbplus_delete(f.gsv, tree);
    }
    n += static_cast<int64_t>(s.topics.ours.size());
  }
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

#if ZYN_BENCH_XAPIAN
void BM_XapianSynonyms(benchmark::State& state) {
  Fixture& f = TheFixture();
  KbSet& s = f.Set(static_cast<int>(state.range(0)));
  if (!s.ok) {
    state.SkipWithError("no topics");
    return;
  }
  // The in-memory backend keeps no synonyms: a database in the scratch folder.
  Xapian::WritableDatabase db(f.dir + "/xapian" + std::to_string(state.range(0)),
                              Xapian::DB_CREATE_OR_OVERWRITE);
  for (size_t i = 0; i < s.topics.names.size(); ++i) {
    db.add_synonym(s.topics.names[i], s.topics.words[i].first);
    db.add_synonym(s.topics.names[i], s.topics.words[i].second);
  }
  db.commit();
  Xapian::QueryParser parser;
  parser.set_database(db);
  const unsigned flags = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_BOOLEAN |
                         Xapian::QueryParser::FLAG_AUTO_SYNONYMS;
  int64_t n = 0;
  for (auto _ : state) {
    for (const std::string& text : s.topics.xapian) {
      Xapian::Query query = parser.parse_query(text, flags);
      benchmark::DoNotOptimize(query.get_length());
    }
    n += static_cast<int64_t>(s.topics.xapian.size());
  }
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
#endif

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("queries/s");
      if (it != r.counters.end()) Rates()[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintRatios() {
  printf("\n%d queries of two topic references each (words of python3.11-doc)\n", kQueries);
  for (int n : {1000, 10000, 100000}) {
    const std::string size = "/" + std::to_string(n);
    const double ours = Rates()["BM_KbQueryParse" + size];
    const double xapian = Rates()["BM_XapianSynonyms" + size];
    printf("%6d topics: ours %10.0f queries/s", n, ours);
    if (xapian > 0)
      printf("   Xapian auto-synonyms %10.0f/s (ours / Xapian = %.2f)\n", xapian, ours / xapian);
    else
      printf("   Xapian: not measured\n");
  }
}

}  // namespace

BENCHMARK(BM_KbQueryParse)->Arg(1000)->Arg(10000)->Arg(100000);
#if ZYN_BENCH_XAPIAN
BENCHMARK(BM_XapianSynonyms)->Arg(1000)->Arg(10000)->Arg(100000);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (TheWords().size() < 2 * kDefining) {
    printf("kb_bench: python3.11-doc is not installed: skipped\n");
    return 0;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios();
  return 0;
}
