// The scoring-program interpreter over 65,520 candidates for Or, And and Accrue programs of 2, 8
// and 32 16-bit terms, beside a plain C++ loop that computes the same scores from the same
// vectors; and the term score of the fixed-point tables beside the same score computed with
// exp2 in double. Items are documents (or scores): compare the items per second of each pair.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include <zyn/zyn.h>
#include "bench/xorshift.h"
#include "tests/support/score_image.h"

namespace {

constexpr uint32_t kDocs = 65520;

struct Case {
  zyn_test::ScoreImage image;
  std::vector<std::vector<uint16_t>> terms;
  std::vector<uint8_t> candidates = std::vector<uint8_t>(kDocs / 8, 0xFF);
  std::vector<uint16_t> out = std::vector<uint16_t>(kDocs);
};

Case Make(int op, int n) {
  Case c;
  zyn_bench::XorShift32 random;
  for (int t = 0; t < n; ++t) {
    std::vector<uint16_t> v(kDocs);
    for (uint16_t& x : v)
      x = random.Next() % 3 == 0 ? static_cast<uint16_t>(random.Next() % 10001) : 0;
    c.terms.push_back(v);
    c.image.words.push_back(v);
    c.image.code.insert(c.image.code.end(), {31, static_cast<uint16_t>(t), 32768});
  }
  c.image.code.insert(c.image.code.end(),
                      {static_cast<uint16_t>(op), static_cast<uint16_t>(n), 32768, 1});
  c.image.Build();
  return c;
}

void Interpreter(benchmark::State& state, int op) {
  Case c = Make(op, static_cast<int>(state.range(0)));
  uint8_t* image = reinterpret_cast<uint8_t*>(c.image.block.data());
  for (auto _ : state) {
    RetScoreProg(image, c.out.data(), c.candidates.data(), 0, kDocs, 16);
    benchmark::DoNotOptimize(c.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}

// The same scores written as a loop for one program shape.
void Loop(benchmark::State& state, int op) {
  Case c = Make(op, static_cast<int>(state.range(0)));
  const size_t n = c.terms.size();
  for (auto _ : state) {
    for (uint32_t d = 0; d < kDocs; ++d) {
      uint32_t a = 0;
      uint64_t p = 32768;
      for (size_t t = 0; t < n; ++t) {
        const uint32_t v = c.terms[t][d];
        const uint32_t x = v == 0 ? 0 : static_cast<uint32_t>(uint64_t{v} * 32768 / 10000);
        if (op == 8) a = t == 0 ? x : (x > a ? x : a);
        if (op == 6) a = t == 0 ? x : (x < a ? x : a);
        if (op == 12 && x != 0) p = (p * (32768 - x)) >> 15;
      }
      if (op == 12) a = static_cast<uint32_t>(32768 - p);
      c.out[d] = static_cast<uint16_t>((10000ull * a + 16384) >> 15);
    }
    benchmark::DoNotOptimize(c.out.data());
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}

void BM_ScoreProgOr(benchmark::State& s) {
  Interpreter(s, 8);
}
void BM_LoopOr(benchmark::State& s) {
  Loop(s, 8);
}
void BM_ScoreProgAnd(benchmark::State& s) {
  Interpreter(s, 6);
}
void BM_LoopAnd(benchmark::State& s) {
  Loop(s, 6);
}
void BM_ScoreProgAccrue(benchmark::State& s) {
  Interpreter(s, 12);
}
void BM_LoopAccrue(benchmark::State& s) {
  Loop(s, 12);
}
BENCHMARK(BM_ScoreProgOr)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(BM_LoopOr)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(BM_ScoreProgAnd)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(BM_LoopAnd)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(BM_ScoreProgAccrue)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(BM_LoopAccrue)->Arg(2)->Arg(8)->Arg(32);

// Term scores of counts 1 to 100 against weights of 100 to 20000.
void BM_EvTermScore(benchmark::State& state) {
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint16_t w = 100; w <= 20000; w += 199) {
      for (uint16_t n = 1; n <= 100; ++n) sum += EvTermScore(n, nullptr, w);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100 * 100);
}
BENCHMARK(BM_EvTermScore);

void BM_TermScoreExp2(benchmark::State& state) {
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint16_t w = 100; w <= 20000; w += 199) {
      for (uint16_t n = 1; n <= 100; ++n)
        sum += static_cast<uint64_t>(10000.0 - 2500.0 * exp2(-300.0 * n / w));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100 * 100);
}
BENCHMARK(BM_TermScoreExp2);

}  // namespace
