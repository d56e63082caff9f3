// The word evaluator over real text: the reStructuredText sources of the Python documentation
// (python3.11-doc, cut into 10 KiB documents) indexed as one partition, and the 100 most
// frequent words of those documents each evaluated into a 16-bit score vector (EvPartEval of a
// Word program: the term's list opened, every document's count scored), beside the read core's
// decode of the same position lists alone (the term's list opened and walked instance by
// instance, nothing scored). Items are words: the ratio of the two times is what scoring adds
// to decoding. Without the package the benchmark prints a line and skips.
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_partition.h"
#include "bench/bench_session.h"

namespace {

constexpr size_t kWordCount = 100;

const std::vector<std::string>& Docs() {
  static std::vector<std::string> d = [] {
    std::vector<std::string> x = zyn_bench::CorpusDocuments();
    if (x.size() > 65000) x.resize(65000);  // one partition
    return x;
  }();
  return d;
}

// The most frequent lower-case words (two letters or more) of the documents, most frequent
// first (ties by the word).
std::vector<std::string> FrequentWords(size_t n) {
  std::unordered_map<std::string, uint64_t> counts;
  for (const std::string& text : Docs()) {
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
      const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
      if (std::isalpha(c)) {
        word += static_cast<char>(std::tolower(c));
        continue;
      }
      if (word.size() >= 2) ++counts[word];
      word.clear();
    }
  }
  std::vector<std::pair<std::string, uint64_t>> all(counts.begin(), counts.end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::string> words;
  for (size_t i = 0; i < all.size() && i < n; ++i) words.push_back(all[i].first);
  return words;
}

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

// One partition of the documents, built as a collection builds one, opened in a session whose
// engine evaluates; a Word program per frequent word and a partition state to evaluate in.
class Ours {
 public:
  Ours() {
    const std::vector<std::string>& docs = Docs();
    if (docs.empty()) return;
    words_ = FrequentWords(kWordCount);
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    init.disk_cache = 256 << 10;
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) gsv_ = nullptr;
    dir_ = zyn_bench::Scratch("wordeval");
    if (gsv_ == nullptr || dir_.empty() || zynGblEngineStart(gsv_, nullptr) < 0) return;
    started_ = true;
    bool ok = zyn_bench::CorpusPartition(gsv_, dir_, docs, &part_);
    set_ = TpcSessionSetGet(gsv_, TPC_SET_EDIT, 0);
    if (set_ == nullptr && TpcSessionSetsOpen(gsv_, nullptr) == 0)
      set_ = TpcSessionSetGet(gsv_, TPC_SET_EDIT, 0);
    ok = ok && set_ != nullptr && RetPartNew(gsv_, &state_, nullptr, part_, 0, 0) == 0 &&
         RetPartDbsOpen(gsv_, state_, RET_LEVEL_WORDS) == 0 && state_->words != nullptr;
    for (size_t i = 0; ok && i < words_.size(); ++i) {
      TopicId t = 0;
      EvProg* p = nullptr;
      ok = TpcTopicCreate(gsv_, set_, &t, nullptr, TPOP_WORD) == 0 &&
           TpcTopicValueSet(gsv_, t, words_[i].c_str()) == 0 &&
           TpcTopicOpSet(gsv_, t, 3, TPOP_WORD | TPOP_MOD_MANY, 0, 0) == 0 &&
           EvProgNew(gsv_, &p, t, 0) == 0;
      if (p != nullptr) programs_.push_back(p);
    }
    out_.assign(static_cast<size_t>(state_ != nullptr ? state_->doc_count : 0) + 8, 0);
    ok_ = ok;
    if (!ok_) fprintf(stderr, "word_eval_bench: the partition could not be made\n");
  }
  ~Ours() {
    for (EvProg* p : programs_) EvProgFree(gsv_, p);
    if (state_ != nullptr) RetPartFree(gsv_, state_, -2);
    if (started_) zynGblEngineStop(gsv_);
    if (gsv_ != nullptr) UTL_destroy(gsv_, 1);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  static Ours& The() {
    static Ours o;
    return o;
  }

  // Every word's scores into the vector: the number of documents scored, or -1.
  int64_t Evaluate() {
    int64_t scored = 0;
    for (EvProg* p : programs_) {
      EvRequest r{};
      r.state = state_;
      r.output = out_.data();
      r.width = 16;
      if (EvPartEval(gsv_, p, &r) != 0) return -1;
      for (uint16_t d = 0; d < state_->doc_count; ++d) scored += out_[d] != 0;
    }
    return scored;
  }
  // Every word's position list decoded instance by instance: the number of instances, or -1.
  int64_t Decode() {
    int64_t instances = 0;
    for (const std::string& word : words_) {
      FwLookupCursor c{word.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
      FwList list{};
      if (FwListOpenTerm(gsv_, state_->words, &list, &c, 0) == 0) {
        const FwCodec* codec = FwCodecSelect(gsv_, state_->words, &list);
        if (codec == nullptr || codec->next == nullptr) {
          FwListClear(gsv_, state_->words, &list);
          return -1;
        }
        while (codec->next(gsv_, state_->words, &list) == 0) ++instances;
      }
      FwListClear(gsv_, state_->words, &list);
    }
    return instances;
  }
  // The documents that hold each word, from the decode (a check that both read the same lists).
  int64_t DecodedDocuments() {
    int64_t documents = 0;
    for (const std::string& word : words_) {
      FwLookupCursor c{word.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
      FwList list{};
      if (FwListOpenTerm(gsv_, state_->words, &list, &c, 0) == 0) {
        const FwCodec* codec = FwCodecSelect(gsv_, state_->words, &list);
        uint32_t last = 0xFFFFFFFFu;
        while (codec != nullptr && codec->next != nullptr &&
               codec->next(gsv_, state_->words, &list) == 0) {
          if (list.doc != last) ++documents;
          last = list.doc;
        }
      }
      FwListClear(gsv_, state_->words, &list);
    }
    return documents;
  }

  bool ok_ = false, started_ = false;
  Gsv* gsv_ = nullptr;
  PartDbs* part_ = nullptr;
  RetPart* state_ = nullptr;
  TopicSetDriver* set_ = nullptr;
  std::vector<std::string> words_;
  std::vector<EvProg*> programs_;
  std::vector<uint16_t> out_;
  std::string dir_;
};

template <typename F>
void Run(benchmark::State& state, const char* name, F&& pass) {
  Ours& o = Ours::The();
  if (Docs().empty()) {
    state.SkipWithError("python3.11-doc is not installed: skipped");
    return;
  }
  if (!o.ok_) {
    state.SkipWithError("the partition could not be made");
    return;
  }
  int64_t passes = 0, units = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int64_t n = pass(o);
    if (n < 0) {
      state.SkipWithError("a pass failed");
      return;
    }
    units += n;
    ++passes;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Seconds()[name] = seconds / static_cast<double>(passes);
  state.SetItemsProcessed(passes * static_cast<int64_t>(o.words_.size()));
  state.counters["per_pass"] = static_cast<double>(units) / static_cast<double>(passes);
}

void BM_EvWrdPartEval(benchmark::State& state) {
  Run(state, "evaluate", [](Ours& o) { return o.Evaluate(); });
}
BENCHMARK(BM_EvWrdPartEval)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PositionDecode(benchmark::State& state) {
  Run(state, "decode", [](Ours& o) { return o.Decode(); });
}
BENCHMARK(BM_PositionDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (Docs().empty()) {
    printf("word_eval_bench: python3.11-doc is not installed: skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  Ours& o = Ours::The();
  if (o.ok_) {
    printf("\n%zu documents, the %zu most frequent words (first: %s)\n", Docs().size(),
           o.words_.size(), o.words_.empty() ? "-" : o.words_[0].c_str());
    printf("documents scored %lld, documents in the decoded lists %lld\n",
           static_cast<long long>(o.Evaluate()), static_cast<long long>(o.DecodedDocuments()));
  }
  if (Seconds().count("evaluate") && Seconds().count("decode")) {
    printf(
        "ms per pass of the words: evaluate %.3f, decode alone %.3f (evaluate / decode = %.2f)\n",
        1e3 * Seconds()["evaluate"], 1e3 * Seconds()["decode"],
        Seconds()["evaluate"] / Seconds()["decode"]);
  }
  benchmark::Shutdown();
  return 0;
}
