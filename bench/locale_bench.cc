// English stemming and soundex of a 100k-word list (words per second), and locStrcmp beside
// strcmp over the same pairs of words, under the english locale of a session.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"
#include "bench/xorshift.h"
#include "tests/support/session_state.h"

namespace {

// Synthetic words are built once and passed through a session's locale functions, with the C
// library's strcmp as the yardstick. Each benchmark hands a small lambda to one of two timing
// loops, one over single words and one over neighbouring pairs, and these loops also set the item
// count behind the rate. The session and the word list are function statics, so the benchmarks
// share them and whichever needs one first builds it.
constexpr size_t kWords = 100000;

zyn_bench::BenchSession& S() {
  static zyn_bench::BenchSession s(UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET);
  return s;
}

// English-looking words: two or three syllables and, for most, an inflection or suffix.
const std::vector<std::string>& Words() {
  // The lambda runs on the first call only, so later calls return the same strings and every
  // benchmark sees identical input.
  static const std::vector<std::string> words = [] {
    const char* syllables[] = {"con", "ver",  "sa",    "tion", "pro",   "ba",  "bly",  "dis", "sol",
                               "run", "stud", "glass", "ad",   "dress", "nat", "ion",  "al",  "ap",
                               "ple", "re",   "vol",   "mark", "ter",   "in",  "form", "act"};
    const char* endings[] = {"",    "s",  "es",   "ed",  "ing", "ies", "ly", "ably",
                             "ity", "al", "ness", "ive", "ous", "ion", "'s", "ability"};
    std::vector<std::string> out;
    out.reserve(kWords);
    zyn_bench::XorShift32 random;
    auto next = [&random] { return random.Next(); };
    for (size_t i = 0; i < kWords; ++i) {
      std::string w;
      // This gives 2 or 3 syllables. With the longest syllable (5 letters) and ending (7), a word
      // has at most 3 * 5 + 7 = 22 characters.
      int n = 2 + next() % 2;
      for (int k = 0; k < n; ++k) w += syllables[next() % std::size(syllables)];
      w += endings[next() % std::size(endings)];
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

// Times f on every word of Words() each round.
template <typename F>
void EachWord(benchmark::State& state, F f) {
  // Fetching the list before the loop keeps its construction out of the measured time.
  const auto& words = Words();
  for (auto _ : state)
    for (const std::string& w : words) f(w.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

// Times f on every two neighbouring words of Words() each round.
template <typename F>
void EachPair(benchmark::State& state, F f) {
  const auto& words = Words();
  for (auto _ : state)
    for (size_t i = 1; i < words.size(); ++i) f(words[i - 1].c_str(), words[i].c_str());
  // N words make N - 1 neighbouring pairs, so a round over 100,000 words counts 99,999 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (words.size() - 1)));
}

void BM_StemEnglish(benchmark::State& state) {
  KduLocale* locale = zyn_test::CurrentLocale(S().gsv);
  // An input word needs at most 23 bytes with its terminator, well under 64. The one buffer is
  // reused for every word.
  char out[64];
  EachWord(state, [&](const char* w) {
    LocStemCopyEnglish(locale, out, w, sizeof out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_StemEnglish)->Unit(benchmark::kMillisecond);

void BM_Stemcpy(benchmark::State& state) {
  Gsv* gsv = S().gsv;
  char out[64];
  EachWord(state, [&](const char* w) {
    locStemcpy(gsv, out, w, sizeof out);
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_Stemcpy)->Unit(benchmark::kMillisecond);

void BM_Soundex(benchmark::State& state) {
  KduLocale* locale = zyn_test::CurrentLocale(S().gsv);
  EachWord(state, [&](const char* w) { benchmark::DoNotOptimize(locSoundex(locale, w)); });
}
BENCHMARK(BM_Soundex)->Unit(benchmark::kMillisecond);

void BM_LocStrcmp(benchmark::State& state) {
  KduLocale* locale = zyn_test::CurrentLocale(S().gsv);
  EachPair(state, [&](const char* a, const char* b) {
    benchmark::DoNotOptimize(locStrcmp(locale, a, b));
  });
}
BENCHMARK(BM_LocStrcmp)->Unit(benchmark::kMillisecond);

void BM_Strcmp(benchmark::State& state) {
  // The result is otherwise unused, so DoNotOptimize keeps the compiler from dropping the strcmp
  // call.
  EachPair(state, [](const char* a, const char* b) { benchmark::DoNotOptimize(strcmp(a, b)); });
}
BENCHMARK(BM_Strcmp)->Unit(benchmark::kMillisecond);

}  // namespace
