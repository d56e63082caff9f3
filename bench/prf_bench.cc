// Profile sets over real text (the words of Debian's linux-doc-6.1 reStructuredText sources):
// compiling 100,000 stored queries of mixed shapes (words, phrases, Booleans, fields, zones,
// wildcards) into one set, in queries/s, with the memory of the set's pools and the nodes the
// queries share; beside Xapian's QueryParser parsing the same queries one by one (a search's
// query parse; our own is not built yet). Then the wildcard set: matching one word against
// 10,000 patterns with WildSetMatchAll, beside trying each pattern with STR_wildcard_match (the
// same 1,000 words: both find the same number of matches). Then document evaluation beside Xapian
// searching each stored query, and loading a saved set beside compiling it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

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
// Also the largest Arg of the evaluation benchmarks, so their smaller runs take a prefix of this
// same list.
constexpr int kQueries = 100000;
constexpr int kPatterns = 10000;

// Entry i of native and entry i of xapian are the same query in the two syntaxes. The evaluation
// benchmarks take the first n of each list, so a shape added to one list needs its twin in the
// other.
struct Corpus {
  // Stays false until the word list is long enough and the queries are made; main and the
  // benchmarks skip on it.
  bool ok = false;
  std::vector<std::string> words;  // distinct, lower case, 3 to 20 letters
  std::vector<std::string> native;
  std::vector<std::string> xapian;
};

// Asks dpkg for the package's files and keeps the reStructuredText sources that exist on disk.
// Without the package dpkg's error text is discarded and the list comes back empty, which ends in
// a Corpus that is not ok.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> out;
  FILE* p = popen("dpkg -L linux-doc-6.1 2>/dev/null", "r");
  if (p == nullptr) return out;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const std::string suffix = ".rst.txt";
    // The size test comes before the compare, because the subtraction there would wrap around for
    // a path shorter than the suffix.
    if (s.find("/html/_sources/") != std::string::npos && s.size() > suffix.size() &&
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        std::filesystem::is_regular_file(s))
      out.push_back(s);
  }
  pclose(p);
  // Words are gathered in file order and picked by index, so a fixed order of files gives the same
  // word list on each run over the same package.
  std::sort(out.begin(), out.end());
  return out;
}

// Built on the first call and kept for the whole run: first the distinct words, then kQueries
// random queries made from them.
const Corpus& TheCorpus() {
  static Corpus c = [] {
    Corpus c;
    std::set<std::string> seen;
    for (const std::string& file : CorpusFiles()) {
      std::ifstream in(file);
      std::string word;
      char ch;
      // A run of ASCII letters is a word and any other byte ends it: "don't" gives "don", which is
      // kept, and "t", which is too short.
      while (in.get(ch)) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
          // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form ('A' 0x41
          // becomes 'a' 0x61) and leaves lower case alone.
          word += static_cast<char>(ch | 0x20);
          continue;
        }
        // The length is tested before the insert, so rejected words do not fill the set. The
        // minimum of 3 is relied on later, where three-letter prefixes and suffixes are cut from
        // the words.
        if (word.size() >= 3 && word.size() <= 20 && seen.insert(word).second)
          c.words.push_back(word);
        word.clear();
      }
      // Tested after a whole file, so the list can exceed 40,000 by the new words of the last file
      // read.
      if (c.words.size() >= 40000) break;
    }
    if (c.words.size() < 1000) return c;
    zyn_bench::XorShift32 rng;
    auto pick = [&] { return c.words[rng.Next() % c.words.size()]; };
    static const char* const kFields[] = {"title", "author", "subject", "date"};
    // Five numbers are drawn for a query whatever its shape: three words, a field and the shape.
    // Changing the text of one shape therefore leaves the words of the other queries as they were.
    for (int i = 0; i < kQueries; ++i) {
      const std::string a = pick(), b = pick(), d = pick();
      const std::string field = kFields[rng.Next() % 4];
      // Two of the eight values give a single word, so about a quarter of the queries are single
      // words and about an eighth falls to each of the other six shapes.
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
          // Words have at least three letters, so the prefix is three long: "kernel" becomes
          // %ker*% here and ker* for Xapian.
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

// Filled by the benchmarks under fixed keys such as "compile zyn" and read back by PrintRatios, so
// a key must be spelled the same in both places. A benchmark that is filtered out or skipped
// leaves its key absent.
std::map<std::string, double>& Rates() {
  static std::map<std::string, double> rates;
  return rates;
}

// Installed as the session's message handler; it ignores what it receives, so messages do not mix
// with the benchmark's output.
int DropMessage(void*, const ZynMessageRecord*) {
  return 0;
}

// Owns the session shared by the profile sets here. A failed start leaves the pointer null, which
// the benchmarks test and which keeps the destructor from freeing anything.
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

// Makes an empty set for queries in the native syntax, or returns null on failure. The caller owns
// it and releases it with ZynPrfFree.
PrfSet* NewSet() {
  ZynPrfNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = TheSession().session;
  r.parser = PRF_PARSER_NATIVE;
  PrfSet* set = nullptr;
  return ZynPrfNew(&set, &r) == 0 ? set : nullptr;
}

// Compiles the whole query list into a fresh set per iteration. The reported rate comes from its
// own clock, which covers the ZynPrfQryNew loop and neither the making of the set nor the
// statistics after it.
void BM_PrfCompile(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  if (!c.ok || TheSession().session == nullptr) {
    state.SkipWithError("linux-doc-6.1 is not installed (or no session)");
    return;
  }
  double seconds = 0;
  // Counts the queries that compiled, summed over the iterations like the seconds, so the quotient
  // is a rate over the whole run.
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
    // The counters below and the freeing of the set are kept out of the library's own timing too.
    state.PauseTiming();
    uint64_t bytes = 0;
    for (PrfPool* pool : set->pools)
      if (pool != nullptr) bytes += static_cast<uint64_t>(pool->pages) * pool->page_size;
    const uint32_t combs =
        PrfPoolCount(set->pools[kPoolComb]) + PrfPoolCount(set->pools[kPoolNegComb]);
    // Nodes that more than one link reaches: combinations and leaves shared between queries.
    uint32_t shared = 0;
    // Walks the slots of each node pool by index. Slots of kind 0 are passed over without being
    // counted, so the index can run beyond the number in use: with 3 nodes and an empty slot
    // between them, i goes from 0 to 3 before seen reaches 3.
    for (int p : {kPoolComb, kPoolNegComb, kPoolLeaf, kPoolWild, kPoolFld}) {
      PrfPool* pool = set->pools[p];
      for (uint32_t i = 0, seen = 0; seen < pool->used; ++i) {
        auto* node = static_cast<PrfNode*>(PrfPoolAt(pool, static_cast<int32_t>(i)));
        // Ends the walk if the pool has no slot at this index, even when fewer nodes than
        // pool->used were seen.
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
// Parses the Xapian form of the list and drops each result, so nothing accumulates as it does in a
// profile set. A query that throws costs time but is not counted.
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
    // Subtracting 32 makes the first letter upper case, so the term prefixes are XT, XA, XS and
    // XD. They are distinct only because the four field names start with different letters.
    for (const char* f : {"title", "author", "subject", "date"})
      qp.add_prefix(f, std::string("X") + static_cast<char>(f[0] - 32));
    // The default flags do not include wildcards; without FLAG_WILDCARD the ker* queries would not
    // be parsed as prefix searches.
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
// A fixed count stops the library from choosing its own number of iterations: two passes compile
// up to 200,000 queries.
BENCHMARK(BM_PrfCompile)->Unit(benchmark::kMillisecond)->Iterations(2);

// The patterns: prefixes, suffixes, infixes and single-character holes of corpus words.
struct Patterns {
  PrfSet* set = nullptr;
  // Null when the corpus, the set or the wildcard set could not be had; both wildcard benchmarks
  // test it before they run.
  WildSet* wild = nullptr;
  std::vector<std::string> texts;
  // Held through pointers, so a record keeps the address that was given to WildSetInsert while the
  // vector grows.
  std::vector<std::unique_ptr<PrfWild>> records;
  std::vector<std::string> words;
  Patterns() {
    const Corpus& c = TheCorpus();
    if (!c.ok || (set = NewSet()) == nullptr || WildSetNew(set, &wild) != 0) return;
    zyn_bench::XorShift32 rng;
    std::set<std::string> seen;
    // Patterns drawn twice are dropped by the seen set, so the loop runs until kPatterns different
    // ones exist.
    while (static_cast<int>(texts.size()) < kPatterns) {
      std::string w = c.words[rng.Next() % c.words.size()];
      // Clearing bit 0x20 makes the letters upper case. The words to be matched get the same
      // treatment below, so both sides agree in case.
      for (char& ch : w) ch = static_cast<char>(ch & ~0x20);
      std::string p;
      // Examples of the four shapes: KERNEL may give KERN* (three to five letters), *NEL, *ERN* or
      // KER?EL. A short word gives what it has: THE becomes THE* or *HE*.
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
    // Runs after all texts are collected, because a record's pattern points into a string of
    // texts: a vector still growing would move its strings and leave the pointers dangling.
    for (const std::string& t : texts) {
      records.push_back(std::make_unique<PrfWild>());
      *records.back() = PrfWild{};
      records.back()->pattern = t.c_str();
      WildSetInsert(wild, records.back().get());
    }
    // Drawn from the same corpus words as the patterns; repeats are possible.
    for (int i = 0; i < 1000; ++i) {
      std::string w = c.words[rng.Next() % c.words.size()];
      for (char& ch : w) ch = static_cast<char>(ch & ~0x20);
      words.push_back(w);
    }
  }
  // The wildcard set was made from the profile set, so it is freed first.
  ~Patterns() {
    if (wild != nullptr) WildSetFree(wild);
    if (set != nullptr) ZynPrfFree(set);
  }
};

// The constructor reaches TheSession through NewSet, so the session is complete before this object
// is. Statics are destroyed in reverse order, which frees the sets while their session still
// exists.
Patterns& ThePatterns() {
  static Patterns p;
  return p;
}

// The argument is the address of the caller's match counter, handed through by WildSetMatchAll.
int CountMatch(PrfEvalCtx*, PrfWild*, void* argument) {
  ++*static_cast<int64_t*>(argument);
  return 0;
}

// One call per word finds its matches among all patterns. The callback uses no evaluation context,
// so null is passed for it. Three iterations over 1,000 words make 3,000 lookups.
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

// The plain alternative: 1,000 words against 10,000 patterns are ten million calls in the single
// iteration. Its matches_per_word is there to be compared with that of BM_WildSetMatchAll.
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
      // The return value is added straight to the counter, so the figure is a number of matches as
      // long as a match returns 1 and a miss 0.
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

// ---- Document evaluation: 10,000 documents of the corpus against 1k, 10k and 100k stored
// queries, in documents/s through ZynPrfDocEvaluate; beside Xapian running the same queries one
// by one as searches over an index of the same documents (the documents each search lists).
// Then loading the saved 100k set beside compiling it again. ----

constexpr int kDocuments = 10000;
constexpr int kDocumentWords = 200;

struct Documents {
  // Unlike Corpus::words these keep their repeats, since phrases and evaluation depend on running
  // text.
  std::vector<std::vector<std::string>> words;  // lower case, in text order
};

// Cuts the stream of accepted words into documents of exactly kDocumentWords. A document may span
// two files, and a remainder shorter than 200 words is dropped. A small corpus gives fewer than
// kDocuments, so the rates use the real size.
const Documents& TheDocuments() {
  static Documents d = [] {
    Documents d;
    std::vector<std::string> current;
    for (const std::string& file : CorpusFiles()) {
      std::ifstream in(file);
      std::string word;
      char ch;
      while (in.get(ch)) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
          word += static_cast<char>(ch | 0x20);
          continue;
        }
        if (word.size() >= 3 && word.size() <= 20) {
          current.push_back(word);
          if (current.size() == kDocumentWords) {
            d.words.push_back(std::move(current));
            // A moved-from vector has no specified content; clearing it gives a known empty start
            // for the next document.
            current.clear();
            if (d.words.size() == kDocuments) return d;
          }
        }
        word.clear();
      }
    }
    return d;
  }();
  return d;
}

// Compiles the first n queries, outside any measured time. The value is the position plus one, so
// values start at 1. Return codes are ignored: a query that does not compile is simply absent from
// the set. The caller frees the result.
PrfSet* CompiledSet(size_t n) {
  const Corpus& c = TheCorpus();
  PrfSet* set = NewSet();
  if (set == nullptr) return nullptr;
  ZynPrfQryNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.parser = PRF_PARSER_NATIVE;
  for (size_t i = 0; i < n && i < c.native.size(); ++i) {
    r.text = c.native[i].c_str();
    r.value = static_cast<uint32_t>(i + 1);
    ZynPrfQryNew(set, nullptr, &r);
  }
  return set;
}

// Evaluates every document (a "title" field of its first word, its words in sentences of 15);
// the number of (document, query) results in *hits.
double EvaluateAll(PrfSet* set, int64_t* hits) {
  const Documents& d = TheDocuments();
  // Both vectors are declared outside the loop so that their storage is reused from one document
  // to the next. The clock starts after the documents are loaded but covers the building of tokens
  // as well as the evaluation.
  std::vector<ZynToken> tokens;
  std::vector<ZynToken*> p;
  const auto start = Clock::now();
  for (const std::vector<std::string>& doc : d.words) {
    tokens.clear();
    p.clear();
    for (size_t i = 0; i < doc.size(); ++i) {
      ZynToken t{};
      t.type = TOKEN_WORD;
      t.payload1 = reinterpret_cast<uintptr_t>(doc[i].c_str());
      // The length includes the terminating zero: 6 for "linux".
      t.length = static_cast<int32_t>(doc[i].size()) + 1;
      tokens.push_back(t);
      // A sentence token follows the 15th word, the 30th and so on. A document of 200 words gets
      // 13 of them, the last five words standing before the end token: 214 tokens in all.
      if (i % 15 == 14) {
        ZynToken s{};
        s.type = TOKEN_SENT;
        tokens.push_back(s);
      }
    }
    ZynToken eof{};
    eof.type = TOKEN_EOF;
    tokens.push_back(eof);
    // Pointers are taken only after the last push_back, since growth of the vector would move the
    // tokens.
    for (ZynToken& t : tokens) p.push_back(&t);
    ZynDocField title{"title", doc[0].c_str(), 0};
    ZynDocArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.kind = ZYN_DOC_TOKENS;
    a.fields = &title;
    a.field_count = 1;
    a.value = p.data();
    a.count = static_cast<uint32_t>(p.size());
    ZynPrfDocEvalArg e{sizeof e, ZYN_VERSION, &a, nullptr, 0, 0};
    PrfResult* r = nullptr;
    // The call can succeed and still leave no result, hence the null test before the count is
    // read.
    if (ZynPrfDocEvaluate(set, &r, &e) == 0 && r != nullptr) {
      *hits += r->count;
      ZynPrfDocResultFree(r);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The set is compiled before the loop, so the rate shows evaluation against a finished set of n
// queries.
void BM_PrfDocEvaluate(benchmark::State& state) {
  if (!TheCorpus().ok || TheDocuments().words.empty() || TheSession().session == nullptr) {
    state.SkipWithError("linux-doc-6.1 is not installed (or no session)");
    return;
  }
  const auto n = static_cast<size_t>(state.range(0));
  PrfSet* set = CompiledSet(n);
  double seconds = 0;
  int64_t hits = 0;
  for (auto _ : state) seconds += EvaluateAll(set, &hits);
  ZynPrfFree(set);
  const double rate =
      static_cast<double>(TheDocuments().words.size()) * state.iterations() / seconds;
  state.counters["documents_per_s"] = rate;
  state.counters["results_per_document"] =
      static_cast<double>(hits) / TheDocuments().words.size() / state.iterations();
  // The number is part of the key, and PrintRatios looks for the same three sizes as the Args
  // below.
  Rates()["eval zyn " + std::to_string(n)] = rate;
}
BENCHMARK(BM_PrfDocEvaluate)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

#ifdef ZYN_BENCH_XAPIAN
// Runs the comparison the other way round: the documents are indexed once, unmeasured, and then
// each query is parsed and searched in turn.
void BM_XapianSearchEach(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  const Documents& d = TheDocuments();
  if (!c.ok || d.words.empty()) {
    state.SkipWithError("linux-doc-6.1 is not installed");
    return;
  }
  const auto n = static_cast<size_t>(state.range(0));
  Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
  for (const std::vector<std::string>& doc : d.words) {
    Xapian::Document x;
    // The first 15 words take positions 1 to 15 and the next one 17, so a phrase cannot match
    // across the gap.
    Xapian::termpos pos = 1;
    for (size_t i = 0; i < doc.size(); ++i) {
      x.add_posting(doc[i], pos++);
      if (i % 15 == 14) pos += 1;  // a sentence gap, so phrases do not run across
    }
    // The counterpart of the title field in EvaluateAll: the document's first word under the
    // prefix that the parser below gives to title. No author, subject or date terms are indexed.
    x.add_boolean_term("XT" + doc[0]);
    db.add_document(x);
  }
  Xapian::QueryParser qp;
  qp.set_database(db);
  // Boolean prefixes make a field condition a filter on the exact term, which suits the boolean
  // term added to the documents.
  for (const char* f : {"title", "author", "subject", "date"})
    qp.add_boolean_prefix(f, std::string("X") + static_cast<char>(f[0] - 32));
  const unsigned flags = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_WILDCARD;
  double seconds = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    Xapian::Enquire enquire(db);
    // Parsing is inside the measured time. Asking for as many results as there are documents makes
    // the size of the match set the full number of documents found.
    for (size_t i = 0; i < n && i < c.xapian.size(); ++i) {
      try {
        enquire.set_query(qp.parse_query(c.xapian[i], flags));
        hits += enquire.get_mset(0, db.get_doccount()).size();
      } catch (const Xapian::Error&) {
      }
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  // The time covers all n queries over the whole index, so dividing the documents by it gives a
  // figure comparable to that of BM_PrfDocEvaluate.
  const double rate = static_cast<double>(d.words.size()) * state.iterations() / seconds;
  state.counters["documents_per_s"] = rate;
  state.counters["results_per_document"] =
      static_cast<double>(hits) / d.words.size() / state.iterations();
  Rates()["eval xapian " + std::to_string(n)] = rate;
}
BENCHMARK(BM_XapianSearchEach)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif

// Lets a set be stored to and loaded from a string, so no disk time enters the figures. The
// stream's handle is the object's own address, so it must not be copied or moved once made.
struct MemoryStream {
  PrfStream stream{};
  std::string bytes;
  size_t at = 0;
  MemoryStream() {
    stream.size = sizeof stream;
    stream.version = ZYN_VERSION;
    stream.name = "bench";
    stream.handle = this;
    stream.write = [](void* h, void* data, int32_t n) -> int32_t {
      static_cast<MemoryStream*>(h)->bytes.append(static_cast<const char*>(data),
                                                  static_cast<size_t>(n));
      return n;
    };
    stream.read = [](void* h, void* data, int32_t n) -> int32_t {
      auto* m = static_cast<MemoryStream*>(h);
      // A read may return less than was asked for: with 10 bytes left, a request for 16 gives 10
      // and the next one gives -1 for the end.
      const size_t take = std::min(static_cast<size_t>(n), m->bytes.size() - m->at);
      if (take == 0) return -1;
      memcpy(data, m->bytes.data() + m->at, take);
      m->at += take;
      return static_cast<int32_t>(take);
    };
  }
};

// Stores a compiled set of all queries once, then measures loading it into an empty set. The
// source is freed before the loop, so what is loaded comes from the bytes alone.
void BM_PrfPersistLoad(benchmark::State& state) {
  if (!TheCorpus().ok || TheSession().session == nullptr) {
    state.SkipWithError("linux-doc-6.1 is not installed (or no session)");
    return;
  }
  PrfSet* source = CompiledSet(kQueries);
  MemoryStream m;
  ZynPrfPersistArg a{sizeof a, ZYN_VERSION, &m.stream, nullptr, 0, nullptr};
  if (ZynPrfPersistStore(source, &a) != 0) {
    state.SkipWithError("the set cannot be stored");
    ZynPrfFree(source);
    return;
  }
  ZynPrfFree(source);
  double seconds = 0;
  for (auto _ : state) {
    PrfSet* set = NewSet();
    // Rewinds the stream; without it the second iteration would start at the end of the bytes and
    // read nothing.
    m.at = 0;
    const auto start = Clock::now();
    const int rc = ZynPrfPersistLoad(set, &a);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) state.SkipWithError("the set does not load");
    ZynPrfFree(set);
  }
  state.counters["MB"] = static_cast<double>(m.bytes.size()) / (1 << 20);
  Rates()["load zyn"] = static_cast<double>(kQueries) * state.iterations() / seconds;
}
BENCHMARK(BM_PrfPersistLoad)->Unit(benchmark::kMillisecond)->Iterations(2);

// Prints a line only when both of its rates were recorded. The count tests come first because
// operator[] would insert a missing key as 0 and spoil the ratio.
void PrintRatios() {
  auto& r = Rates();
  if (r.count("compile zyn") != 0 && r.count("compile xapian") != 0)
    printf("compile: %.0f queries/s into one set, Xapian parses %.0f queries/s: ratio %.2f\n",
           r["compile zyn"], r["compile xapian"], r["compile zyn"] / r["compile xapian"]);
  for (int n : {1000, 10000, 100000}) {
    const std::string z = "eval zyn " + std::to_string(n), x = "eval xapian " + std::to_string(n);
    if (r.count(z) != 0 && r.count(x) != 0)
      printf(
          "evaluation, %d queries: %.0f documents/s, Xapian searching each query %.0f "
          "documents/s: ratio %.2f\n",
          n, r[z], r[x], r[z] / r[x]);
  }
  // Both rates are in queries per second, so a ratio above 1 means loading is faster than
  // compiling.
  if (r.count("load zyn") != 0 && r.count("compile zyn") != 0)
    printf(
        "a saved set of %d queries loads at %.0f queries/s, compiling runs at %.0f: ratio %.1f\n",
        kQueries, r["load zyn"], r["compile zyn"], r["load zyn"] / r["compile zyn"]);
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
  // Also builds the corpus before the first benchmark, so its cost falls into no measurement. A
  // missing package counts as a skip, with exit code 0.
  if (!TheCorpus().ok) {
    printf("prf_bench: linux-doc-6.1 is not installed: skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  // Has to follow the runs, which fill the rates.
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
