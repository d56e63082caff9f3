// The query languages over real words: about 1,000 queries (single words, juxtaposed words,
// quoted phrases, Boolean combinations, Near, field filters and zone restrictions) made from the
// words of the reStructuredText sources of Debian's python3.11-doc, parsed and built into topic
// trees in both languages, beside Xapian's QueryParser on the equivalent queries (a zone becomes
// a field prefix), in the same run, and the simple queries through ZynQueryParse with the core's
// "Simple" parser and a parser derived from it. Measured: queries per second of the parse alone and
// of the parse and build (the tree deleted again, so the set stays small), and Xapian's
// parse_query. Without the package the benchmark prints a line and skips; Xapian is measured where
// libxapian-dev is installed.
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

struct Queries {
  bool ok = false;
  std::vector<std::string> simple;
  std::vector<std::string> explicit_language;
  std::vector<std::string> xapian;
};

std::vector<std::string> Words() {
  return zyn_bench::CorpusWords(20000);
}

const Queries& TheQueries() {
  static Queries q = [] {
    Queries out;
    const std::vector<std::string> words = Words();
    if (words.size() < 1000) return out;
    std::mt19937 random(42);
    auto w = [&] { return words[random() % words.size()]; };
    for (int i = 0; i < kQueries; ++i) {
      const std::string a = w(), b = w(), c = w();
      switch (i % 8) {
        case 0:
          out.simple.push_back(a);
          out.explicit_language.push_back("\"" + a + "\"");
          out.xapian.push_back(a);
          break;
        case 1:
          out.simple.push_back(a + " " + b);
          out.explicit_language.push_back("Phrase(\"" + a + "\", \"" + b + "\")");
          out.xapian.push_back("\"" + a + " " + b + "\"");
          break;
        case 2:
          out.simple.push_back("\"" + a + " " + b + " " + c + "\"");
          out.explicit_language.push_back("Phrase(\"" + a + "\", \"" + b + "\", \"" + c + "\")");
          out.xapian.push_back("\"" + a + " " + b + " " + c + "\"");
          break;
        case 3:
          out.simple.push_back(a + " <And> " + b + " <Or> " + c);
          out.explicit_language.push_back("Or(And(\"" + a + "\", \"" + b + "\"), \"" + c + "\")");
          out.xapian.push_back(a + " AND " + b + " OR " + c);
          break;
        case 4:
          out.simple.push_back(a + " <Near/5> " + b);
          out.explicit_language.push_back("Near/5(\"" + a + "\", \"" + b + "\")");
          out.xapian.push_back(a + " NEAR/5 " + b);
          break;
        case 5:
          out.simple.push_back("title = " + a);
          out.explicit_language.push_back("[title = \"" + a + "\"]");
          out.xapian.push_back("title:" + a);
          break;
        case 6:
          out.simple.push_back(a + " <In> body");
          out.explicit_language.push_back("body:\"" + a + "\"");
          out.xapian.push_back("body:" + a);
          break;
        default:
          out.simple.push_back(a + " <And> " + b + " <Not> " + c);
          out.explicit_language.push_back("And(\"" + a + "\", \"" + b + "\", !\"" + c + "\")");
          out.xapian.push_back(a + " AND " + b + " AND NOT " + c);
          break;
      }
    }
    out.ok = true;
    return out;
  }();
  return q;
}

// The session, its topic sets and a build context over the writable edited set.
struct Builder {
  Gsv* gsv = nullptr;
  PqBuildCtx* ctx = nullptr;
  PqxLexer* lexer = nullptr;
  QParserSettings settings{};
  Builder() {
    gsv = zyn_bench::TheSession();
    if (gsv == nullptr || TpcSessionSetsOpen(gsv, nullptr) != 0) return;
    ctx = PqBuildCtxNew(gsv, nullptr);
    PqxLexNew(gsv, &lexer);
    settings.op_defleaf = TPOP_STEM | TPOP_MOD_MANY;
    settings.op_defphrs = TPOP_PHRASE;
    settings.op_defcomb = TPOP_ACCRUE;
  }
};

Builder& TheBuilder() {
  static Builder b;
  return b;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

void Record(benchmark::State& state, const char* name, int64_t queries) {
  state.SetItemsProcessed(queries);
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsRate);
  (void)name;
}

void BM_SimpleParse(benchmark::State& state) {
  const Queries& q = TheQueries();
  Builder& b = TheBuilder();
  int64_t n = 0;
  for (auto _ : state) {
    for (const std::string& text : q.simple) {
      // A parser state is made per query, as the builder does.
      PqParser* s = nullptr;
      PqCreate(b.gsv, &s);
      benchmark::DoNotOptimize(PqParse(b.gsv, s, &b.settings, nullptr, text.c_str()));
      PqDestroy(b.gsv, s);
    }
    n += static_cast<int64_t>(q.simple.size());
  }
  Record(state, "simple parse", n);
}

void BM_SimpleParseBuild(benchmark::State& state) {
  const Queries& q = TheQueries();
  Builder& b = TheBuilder();
  int64_t n = 0;
  for (auto _ : state) {
    for (const std::string& text : q.simple) {
      PqParseRequest r = {text.c_str(), &b.settings, nullptr, b.ctx, 0, 0, 0};
      if (PqParseToTopic(b.gsv, &r) >= 0) TPCbplus_delete(b.gsv, r.result);
    }
    n += static_cast<int64_t>(q.simple.size());
  }
  Record(state, "simple parse+build", n);
}

void BM_ExplicitParseBuild(benchmark::State& state) {
  const Queries& q = TheQueries();
  Builder& b = TheBuilder();
  int64_t n = 0;
  for (auto _ : state) {
    for (const std::string& text : q.explicit_language) {
      PqxRequest r = {text.c_str(), &b.settings, nullptr, b.ctx, b.lexer, 0, 0, 0};
      if (PqParseExplicit(b.gsv, &r) >= 0) TPCbplus_delete(b.gsv, r.result);
    }
    n += static_cast<int64_t>(q.explicit_language.size());
  }
  Record(state, "explicit parse+build", n);
}

// ZynQueryParse over a session of the public API: the same simple-language queries through the
// core's "Simple" parser and through a parser derived from it (combining by Or, no automatic
// phrases), each tree built into a topic set of the session and deleted again.
struct ApiParse {
  ZynSession* session = nullptr;
  Gsv* gsv = nullptr;
  TopicSetDriver* base = nullptr;
  TopicSetDriver* set = nullptr;
  PqBuildCtx* ctx = nullptr;
  ZynQParser* derived = nullptr;
  ApiParse() {
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = zyn_bench::Installation().home();
    if (ZynSessionNew(&session, &r) != 0) return;
    gsv = ZynSessionGetGsv(session);
    if (TdrvTdbOpen(gsv, &base, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0) != 0 ||
        TdrvEditNew(gsv, &set, base, TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL64 | TPC_ACCESS_CREATE) !=
            0)
      return;
    ctx = PqBuildCtxNew(gsv, set);
    ZynQParserNewArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.base = ZYN_QPARSER_SIMPLE;
    d.op_defcomb = "Or";
    d.autophrase = ZYN_NO;
    if (ZynQParserNew(session, &derived, &d) != 0) derived = nullptr;
  }
};

ApiParse& TheApiParse() {
  static ApiParse a;
  return a;
}

void QueryParseRun(benchmark::State& state, intptr_t parser) {
  const Queries& q = TheQueries();
  ApiParse& a = TheApiParse();
  if (a.ctx == nullptr || parser == 0) {
    state.SkipWithError("no API session");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    for (const std::string& text : q.simple) {
      TopicId tree = 0;
      if (ZynQueryParse(a.session, parser, text.c_str(), 0, nullptr, &tree, 0, nullptr, nullptr,
                        nullptr, a.ctx) >= 0 &&
          tree != 0)
        TPCbplus_delete(a.gsv, tree);
    }
    n += static_cast<int64_t>(q.simple.size());
  }
  Record(state, "query parse", n);
}

void BM_QueryParseSimple(benchmark::State& state) {
  QueryParseRun(state, ZYN_QPARSER_SIMPLE);
}

void BM_QueryParseDerived(benchmark::State& state) {
  QueryParseRun(state, reinterpret_cast<intptr_t>(TheApiParse().derived));
}

#if ZYN_BENCH_XAPIAN
void BM_XapianParse(benchmark::State& state) {
  const Queries& q = TheQueries();
  Xapian::QueryParser parser;
  parser.add_prefix("title", "S");
  parser.add_prefix("body", "B");
  parser.set_default_op(Xapian::Query::OP_OR);
  const unsigned flags = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_BOOLEAN;
  int64_t n = 0;
  for (auto _ : state) {
    for (const std::string& text : q.xapian) {
      Xapian::Query query = parser.parse_query(text, flags);
      benchmark::DoNotOptimize(query.get_length());
    }
    n += static_cast<int64_t>(q.xapian.size());
  }
  Record(state, "xapian parse", n);
}
#endif

// Google Benchmark's reporter gives the rates; the ratios to the peer come from a reporter that
// sees every run.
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
  const auto& rates = Rates();
  auto rate = [&](const char* prefix) {
    for (const auto& [name, value] : rates)
      if (name.rfind(prefix, 0) == 0) return value;
    return 0.0;
  };
  const double xapian = rate("BM_XapianParse");
  printf("\n%d queries of each language (words of python3.11-doc)\n", kQueries);
  for (const char* name : {"BM_SimpleParse", "BM_SimpleParseBuild", "BM_ExplicitParseBuild",
                           "BM_QueryParseSimple", "BM_QueryParseDerived"}) {
    const double ours = rate(name);
    printf("%-22s %12.0f queries/s", name + 3, ours);
    if (xapian > 0)
      printf("   Xapian QueryParser %12.0f/s (ours / Xapian = %.2f)", xapian, ours / xapian);
    else
      printf("   Xapian: not measured");
    printf("\n");
  }
}

// Every query must parse and build in both languages, or the rates measure error paths: the
// failures are counted once before the runs, and the first of each language printed.
bool CheckQueries() {
  const Queries& q = TheQueries();
  Builder& b = TheBuilder();
  if (b.ctx == nullptr || b.lexer == nullptr) {
    printf("pq_bench: no build context\n");
    return false;
  }
  int simple_failed = 0, explicit_failed = 0;
  for (const std::string& text : q.simple) {
    PqParseRequest r = {text.c_str(), &b.settings, nullptr, b.ctx, 0, 0, 0};
    if (PqParseToTopic(b.gsv, &r) >= 0)
      TPCbplus_delete(b.gsv, r.result);
    else if (simple_failed++ == 0)
      printf("pq_bench: simple query fails: %s\n", text.c_str());
  }
  for (const std::string& text : q.explicit_language) {
    PqxRequest r = {text.c_str(), &b.settings, nullptr, b.ctx, b.lexer, 0, 0, 0};
    if (PqParseExplicit(b.gsv, &r) >= 0)
      TPCbplus_delete(b.gsv, r.result);
    else if (explicit_failed++ == 0)
      printf("pq_bench: explicit query fails: %s\n", text.c_str());
  }
  printf("pq_bench: %d simple and %d explicit queries of %d fail to build\n", simple_failed,
         explicit_failed, kQueries);
  return simple_failed == 0 && explicit_failed == 0;
}

}  // namespace

BENCHMARK(BM_SimpleParse);
BENCHMARK(BM_SimpleParseBuild);
BENCHMARK(BM_ExplicitParseBuild);
BENCHMARK(BM_QueryParseSimple);
BENCHMARK(BM_QueryParseDerived);
#if ZYN_BENCH_XAPIAN
BENCHMARK(BM_XapianParse);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!TheQueries().ok) {
    printf("pq_bench: python3.11-doc is not installed: skipped\n");
    return 0;
  }
  if (!CheckQueries()) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
