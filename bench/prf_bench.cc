// Profile sets over real text (the words of Debian's linux-doc-6.1 reStructuredText sources):
// compiling 100,000 stored queries of mixed shapes (words, phrases, Booleans, fields, zones,
// wildcards) into one set, in queries/s, with the memory of the set's pools and the nodes the
// queries share; beside Xapian's QueryParser parsing the same queries one by one (a search's
// query parse; our own is not built yet). Then the wildcard set: matching one word against
// 10,000 patterns with WildSetMatchAll, beside trying each pattern with STR_wildcard_match (the
// same 1,000 words: both find the same number of matches).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <zyn/zyn.h>

#include "bench/bench_session.h"
#include "bench/xorshift.h"
#include "knowledge/profiles/prf_internal.h"

#ifdef ZYN_BENCH_XAPIAN
#include <xapian.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueries = 100000;
constexpr int kPatterns = 10000;

struct Corpus {
  bool ok = false;
  std::vector<std::string> words;  // distinct, lower case, 3 to 20 letters
  std::vector<std::string> native;
  std::vector<std::string> xapian;
};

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

const Corpus& TheCorpus() {
  static Corpus c = [] {
    Corpus c;
    std::set<std::string> seen;
    for (const std::string& file : CorpusFiles()) {
      std::ifstream in(file);
      std::string word;
      char ch;
      while (in.get(ch)) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
          word += static_cast<char>(ch | 0x20);
          continue;
        }
        if (word.size() >= 3 && word.size() <= 20 && seen.insert(word).second)
          c.words.push_back(word);
        word.clear();
      }
      if (c.words.size() >= 40000) break;
    }
    if (c.words.size() < 1000) return c;
    zyn_bench::XorShift32 rng;
    auto pick = [&] { return c.words[rng.Next() % c.words.size()]; };
    static const char* const kFields[] = {"title", "author", "subject", "date"};
    for (int i = 0; i < kQueries; ++i) {
      const std::string a = pick(), b = pick(), d = pick();
      const std::string field = kFields[rng.Next() % 4];
      switch (rng.Next() % 8) {
        case 0:
        case 1:
          c.native.push_back("\"" + a + "\"");
          c.xapian.push_back(a);
          break;
        case 2:
          c.native.push_back("(Phrase \"" + a + "\", \"" + b + "\", \"" + d + "\")");
          c.xapian.push_back("\"" + a + " " + b + " " + d + "\"");
          break;
        case 3:
          c.native.push_back("(And \"" + a + "\", \"" + b + "\")");
          c.xapian.push_back(a + " AND " + b);
          break;
        case 4:
          c.native.push_back("(Or \"" + a + "\", (And \"" + b + "\", !\"" + d + "\"))");
          c.xapian.push_back(a + " OR (" + b + " AND NOT " + d + ")");
          break;
        case 5:
          c.native.push_back("(And \"" + a + "\", [" + field + " = \"" + b + "\"])");
          c.xapian.push_back(a + " AND " + field + ":" + b);
          break;
        case 6:
          c.native.push_back(field + ":\"" + a + "\"");
          c.xapian.push_back(field + ":" + a);
          break;
        default:
          c.native.push_back("%" + a.substr(0, 3) + "*%");
          c.xapian.push_back(a.substr(0, 3) + "*");
          break;
      }
    }
    c.ok = true;
    return c;
  }();
  return c;
}

std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

int DropMessage(void*, const ZynMessageRecord*) {
  return 0;
}

struct ProfileSession {
  ZynSession* session = nullptr;
  ProfileSession() {
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = zyn_bench::Installation().home();
    r.start_flags = UTL_DEBUG_QUIET;
    r.msg_handler = DropMessage;
    if (ZynSessionNew(&session, &r) != 0) session = nullptr;
  }
  ~ProfileSession() {
    if (session != nullptr) ZynSessionFree(session);
  }
};

ProfileSession& TheSession() {
  static ProfileSession s;
  return s;
}

PrfSet* NewSet() {
  ZynPrfNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = TheSession().session;
  r.parser = PRF_PARSER_NATIVE;
  PrfSet* set = nullptr;
  return ZynPrfNew(&set, &r) == 0 ? set : nullptr;
}

void BM_PrfCompile(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  if (!c.ok || TheSession().session == nullptr) {
    state.SkipWithError("linux-doc-6.1 is not installed (or no session)");
    return;
  }
  double seconds = 0;
  int64_t made = 0;
  for (auto _ : state) {
    PrfSet* set = NewSet();
    if (set == nullptr) {
      state.SkipWithError("no profile set");
      return;
    }
    ZynPrfQryNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.parser = PRF_PARSER_NATIVE;
    const auto start = Clock::now();
    for (const std::string& text : c.native) {
      r.text = text.c_str();
      PrfQry* q = nullptr;
      if (ZynPrfQryNew(set, &q, &r) == 0) ++made;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    uint64_t bytes = 0;
    for (PrfPool* pool : set->pools)
      if (pool != nullptr) bytes += static_cast<uint64_t>(pool->pages) * pool->page_size;
    const uint32_t combs =
        PrfPoolCount(set->pools[kPoolComb]) + PrfPoolCount(set->pools[kPoolNegComb]);
    // Nodes that more than one link reaches: combinations and leaves shared between queries.
    uint32_t shared = 0;
    for (int p : {kPoolComb, kPoolNegComb, kPoolLeaf, kPoolWild, kPoolFld}) {
      PrfPool* pool = set->pools[p];
      for (uint32_t i = 0, seen = 0; seen < pool->used; ++i) {
        auto* node = static_cast<PrfNode*>(PrfPoolAt(pool, static_cast<int32_t>(i)));
        if (node == nullptr) break;
        if (node->kind == 0) continue;
        ++seen;
        if (node->parent_count > 1) ++shared;
      }
    }
    state.counters["pool_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["combinations"] = combs;
    state.counters["leaves"] = PrfPoolCount(set->pools[kPoolLeaf]) +
                               PrfPoolCount(set->pools[kPoolWild]) +
                               PrfPoolCount(set->pools[kPoolFld]);
    state.counters["shared_nodes"] = shared;
    ZynPrfFree(set);
    state.ResumeTiming();
  }
  state.counters["queries_per_s"] = static_cast<double>(made) / seconds;
  Rates()["compile zyn"] = static_cast<double>(made) / seconds;
}

#ifdef ZYN_BENCH_XAPIAN
void BM_XapianParse(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  if (!c.ok) {
    state.SkipWithError("linux-doc-6.1 is not installed");
    return;
  }
  double seconds = 0;
  int64_t made = 0;
  for (auto _ : state) {
    Xapian::QueryParser qp;
    for (const char* f : {"title", "author", "subject", "date"})
      qp.add_prefix(f, std::string("X") + static_cast<char>(f[0] - 32));
    const unsigned flags = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_WILDCARD;
    const auto start = Clock::now();
    for (const std::string& text : c.xapian) {
      try {
        Xapian::Query q = qp.parse_query(text, flags);
        benchmark::DoNotOptimize(q);
        ++made;
      } catch (const Xapian::Error&) {
      }
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["queries_per_s"] = static_cast<double>(made) / seconds;
  Rates()["compile xapian"] = static_cast<double>(made) / seconds;
}
BENCHMARK(BM_XapianParse)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif
BENCHMARK(BM_PrfCompile)->Unit(benchmark::kMillisecond)->Iterations(2);

// The patterns: prefixes, suffixes, infixes and single-character holes of corpus words.
struct Patterns {
  PrfSet* set = nullptr;
  WildSet* wild = nullptr;
  std::vector<std::string> texts;
  std::vector<std::unique_ptr<PrfWild>> records;
  std::vector<std::string> words;
  Patterns() {
    const Corpus& c = TheCorpus();
    if (!c.ok || (set = NewSet()) == nullptr || WildSetNew(set, &wild) != 0) return;
    zyn_bench::XorShift32 rng;
    std::set<std::string> seen;
    while (static_cast<int>(texts.size()) < kPatterns) {
      std::string w = c.words[rng.Next() % c.words.size()];
      for (char& ch : w) ch = static_cast<char>(ch & ~0x20);
      std::string p;
      switch (rng.Next() % 4) {
        case 0:
          p = w.substr(0, 3 + rng.Next() % 3) + "*";
          break;
        case 1:
          p = "*" + w.substr(w.size() - 3);
          break;
        case 2:
          p = "*" + w.substr(1, 3) + "*";
          break;
        default:
          p = w;
          p[rng.Next() % p.size()] = '?';
          break;
      }
      if (seen.insert(p).second) texts.push_back(p);
    }
    for (const std::string& t : texts) {
      records.push_back(std::make_unique<PrfWild>());
      *records.back() = PrfWild{};
      records.back()->pattern = t.c_str();
      WildSetInsert(wild, records.back().get());
    }
    for (int i = 0; i < 1000; ++i) {
      std::string w = c.words[rng.Next() % c.words.size()];
      for (char& ch : w) ch = static_cast<char>(ch & ~0x20);
      words.push_back(w);
    }
  }
  ~Patterns() {
    if (wild != nullptr) WildSetFree(wild);
    if (set != nullptr) ZynPrfFree(set);
  }
};

Patterns& ThePatterns() {
  static Patterns p;
  return p;
}

int CountMatch(PrfEvalCtx*, PrfWild*, void* argument) {
  ++*static_cast<int64_t*>(argument);
  return 0;
}

void BM_WildSetMatchAll(benchmark::State& state) {
  Patterns& p = ThePatterns();
  if (p.wild == nullptr) {
    state.SkipWithError("linux-doc-6.1 is not installed (or no set)");
    return;
  }
  int64_t matches = 0, words = 0;
  const auto start = Clock::now();
  for (auto _ : state)
    for (const std::string& w : p.words) {
      WildSetMatchAll(p.wild, nullptr, w.c_str(), &matches, CountMatch);
      ++words;
    }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["words_per_s"] = static_cast<double>(words) / seconds;
  state.counters["matches_per_word"] = static_cast<double>(matches) / static_cast<double>(words);
  Rates()["wild zyn"] = static_cast<double>(words) / seconds;
}

void BM_WildcardMatchEach(benchmark::State& state) {
  Patterns& p = ThePatterns();
  if (p.wild == nullptr) {
    state.SkipWithError("linux-doc-6.1 is not installed (or no set)");
    return;
  }
  Gsv* gsv = p.set->gsv;
  int64_t matches = 0, words = 0;
  const auto start = Clock::now();
  for (auto _ : state)
    for (const std::string& w : p.words) {
      for (const std::string& pattern : p.texts)
        matches += STR_wildcard_match(gsv, pattern.c_str(), w.c_str(), -1, 0);
      ++words;
    }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["words_per_s"] = static_cast<double>(words) / seconds;
  state.counters["matches_per_word"] = static_cast<double>(matches) / static_cast<double>(words);
  Rates()["wild each"] = static_cast<double>(words) / seconds;
}

BENCHMARK(BM_WildSetMatchAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WildcardMatchEach)->Unit(benchmark::kMillisecond)->Iterations(1);

void PrintRatios() {
  auto& r = Rates();
  if (r.count("compile zyn") != 0 && r.count("compile xapian") != 0)
    printf("compile: %.0f queries/s into one set, Xapian parses %.0f queries/s: ratio %.2f\n",
           r["compile zyn"], r["compile xapian"], r["compile zyn"] / r["compile xapian"]);
  if (r.count("wild zyn") != 0 && r.count("wild each") != 0)
    printf(
        "wildcards: %.0f words/s with WildSetMatchAll, %.0f words/s trying each of %d "
        "patterns: ratio %.1f\n",
        r["wild zyn"], r["wild each"], kPatterns, r["wild zyn"] / r["wild each"]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!TheCorpus().ok) {
    printf("prf_bench: linux-doc-6.1 is not installed: skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
