// CSetStrImport of a 1 MB text between the built-in sets "8859" and "850" (every byte value
// 1 to 255 occurs), and the plain copy that a session without a character map gets, for scale.
#include <benchmark/benchmark.h>

#include <string>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

struct Session {
  Gsv* gsv = nullptr;
  CSetCharMap* map = nullptr;
  Session() {
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET);
    UTL_init(&gsv, nullptr, nullptr, 0, &init);
    CSetNewCharMap(gsv, "850", "8859", &map);
  }
  ~Session() {
    CSetFreeCharMap(gsv, map);
    UTL_destroy(gsv, 1);
  }
};

const std::string& Text() {
  static const std::string text = [] {
    std::string t(1 << 20, ' ');
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(1 + (i * 131) % 255);
    return t;
  }();
  return text;
}

// Times convert of Text() through map (null: none), the result freed each round.
void Convert(benchmark::State& state, Gsv* gsv, char* (*convert)(Gsv*, CSetCharMap*, const char*),
             CSetCharMap* map) {
  const std::string& text = Text();
  for (auto _ : state) {
    char* out = convert(gsv, map, text.c_str());
    benchmark::DoNotOptimize(out);
    CSetStrFree(gsv, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_CSetStrImport_8859_to_850(benchmark::State& state) {
  Session s;
  Convert(state, s.gsv, CSetStrImport, s.map);
}
BENCHMARK(BM_CSetStrImport_8859_to_850)->Unit(benchmark::kMillisecond);

void BM_CSetStrExport_850_to_8859(benchmark::State& state) {
  Session s;
  Convert(state, s.gsv, CSetStrExport, s.map);
}
BENCHMARK(BM_CSetStrExport_850_to_8859)->Unit(benchmark::kMillisecond);

void BM_CSetStrImport_NoMap(benchmark::State& state) {
  Session s;
  Convert(state, s.gsv, CSetStrImport, nullptr);
}
BENCHMARK(BM_CSetStrImport_NoMap)->Unit(benchmark::kMillisecond);

}  // namespace
