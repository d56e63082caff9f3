// Reading 1M date texts with KDATE_import beside strptime (and timegm, so that both end with a
// date) on the same texts, in two forms; reading and writing portable floats beside strtod and
// snprintf on the same values.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

constexpr size_t kDates = 1000000;
constexpr size_t kFloats = 100000;

// The session is made on the first call; later calls just return its pointer, so Import can ask
// for it for each text at little cost.
Gsv* Session() {
  static zyn_bench::BenchSession s(UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET);
  return s.gsv;
}

// Indexed from 0. These are the abbreviations that strptime's %b accepts in the C locale.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct DateLoad {
  std::vector<std::string> words;    // "13 Mar 1998 15:07:09"
  std::vector<std::string> numeric;  // "1998-03-13 15:07:09"
};

// Built on first use and kept for the later benchmarks. They pass Dates() as an argument to
// EachText, so the million texts are complete before its timed loop begins. Element i of both
// vectors is the same moment, written in two ways.
const DateLoad& Dates() {
  static const DateLoad load = [] {
    DateLoad d;
    d.words.reserve(kDates);
    d.numeric.reserve(kDates);
    zyn_bench::XorShift32 random;
    char text[64];
    for (size_t i = 0; i < kDates; ++i) {
      // Years run from 1904 to 2037. Days stop at 28, which exists in each month, so no text needs
      // a check of month length or leap year.
      const int year = 1904 + static_cast<int>(random.Next() % 134);
      const int month = static_cast<int>(random.Next() % 12);
      const int day = 1 + static_cast<int>(random.Next() % 28);
      const int hour = static_cast<int>(random.Next() % 24);
      const int minute = static_cast<int>(random.Next() % 60);
      const int second = static_cast<int>(random.Next() % 60);
      snprintf(text, sizeof text, "%d %s %d %02d:%02d:%02d", day, kMonths[month], year, hour,
               minute, second);
      d.words.emplace_back(text);
      // The month was drawn from 0 to 11 to index kMonths, hence the + 1 here: 2 gives "Mar" in
      // the first form and "03" in this one.
      snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", year, month + 1, day, hour, minute,
               second);
      d.numeric.emplace_back(text);
    }
    return d;
  }();
  return load;
}

template <typename F>
void EachText(benchmark::State& state, const std::vector<std::string>& texts, F f) {
  // One iteration is a pass over all the texts, and f returns true for a text it could read.
  // Failures are counted and reported after the loop, so a single unread text marks the whole run
  // as an error.
  size_t failed = 0;
  for (auto _ : state)
    for (const std::string& t : texts) failed += f(t.c_str()) ? 0 : 1;
  if (failed != 0) state.SkipWithError("a text was not read");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

// The date goes through DoNotOptimize, as in Strptime, so that the compiler cannot drop the work
// of producing it.
bool Import(const char* text) {
  KDATE d = 0;
  const bool ok = KDATE_import(Session(), text, &d) == 0;
  benchmark::DoNotOptimize(d);
  return ok;
}

bool Strptime(const char* text, const char* format) {
  // The fields start at zero because strptime sets only those its format names. timegm takes them
  // as UTC, so no local time zone enters the result.
  struct tm t {};
  if (strptime(text, format, &t) == nullptr) return false;
  time_t d = timegm(&t);
  benchmark::DoNotOptimize(d);
  return true;
}

void BM_KdateImportWords(benchmark::State& state) {
  EachText(state, Dates().words, Import);
}
void BM_StrptimeWords(benchmark::State& state) {
  EachText(state, Dates().words, [](const char* t) { return Strptime(t, "%d %b %Y %H:%M:%S"); });
}
void BM_KdateImportNumeric(benchmark::State& state) {
  EachText(state, Dates().numeric, Import);
}
void BM_StrptimeNumeric(benchmark::State& state) {
  EachText(state, Dates().numeric, [](const char* t) { return Strptime(t, "%Y-%m-%d %H:%M:%S"); });
}

// Milliseconds suit these runs because each iteration reads all 1,000,000 texts; items per second
// gives the rate for one text.
BENCHMARK(BM_KdateImportWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrptimeWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdateImportNumeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrptimeNumeric)->Unit(benchmark::kMillisecond);

// Decimal texts of several magnitudes, and their values in both stored forms.
struct FloatLoad {
  std::vector<std::string> texts;
  std::vector<KFLOAT> portable;
  std::vector<double> native;
};

// Index i of the three vectors belongs to one number: its text, and what KFLOAT_import and strtod
// each make of that text. The import and export benchmarks therefore work on the same values.
const FloatLoad& Floats() {
  static const FloatLoad load = [] {
    FloatLoad f;
    zyn_bench::XorShift32 random;
    char text[64];
    for (size_t i = 0; i < kFloats; ++i) {
      // The whole part lies between -1000000 and 999999 and the exponent between -12 and 12. The
      // fraction is padded to three digits: -42, 7 and 3 give "-42.007e3", which is -42007.
      const int mantissa = static_cast<int>(random.Next() % 2000000) - 1000000;
      const int scale = static_cast<int>(random.Next() % 25) - 12;
      snprintf(text, sizeof text, "%d.%03ue%d", mantissa, random.Next() % 1000, scale);
      f.texts.emplace_back(text);
      KFLOAT v;
      KFLOAT_import(Session(), text, v.bytes);
      f.portable.push_back(v);
      f.native.push_back(strtod(text, nullptr));
    }
    return f;
  }();
  return load;
}

void BM_KfloatImport(benchmark::State& state) {
  EachText(state, Floats().texts, [](const char* t) {
    KFLOAT v;
    const bool ok = KFLOAT_import(Session(), t, v.bytes) == 0;
    benchmark::DoNotOptimize(v);
    return ok;
  });
}
void BM_Strtod(benchmark::State& state) {
  EachText(state, Floats().texts, [](const char* t) {
    char* end = nullptr;
    double v = strtod(t, &end);
    benchmark::DoNotOptimize(v);
    // strtod returns 0 when it finds no number, which is also a valid value; only an end pointer
    // that has moved shows that something was read.
    return end != t;
  });
}

void BM_KfloatExport(benchmark::State& state) {
  // The values are fetched, and on first use built, before the loop, so only the writing is timed.
  // Each one overwrites the same buffer.
  const auto& values = Floats().portable;
  char text[64];
  for (auto _ : state)
    for (const KFLOAT& v : values) {
      KFLOAT_export(Session(), v.bytes, text, sizeof text);
      benchmark::DoNotOptimize(text);
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
void BM_Snprintf(benchmark::State& state) {
  const auto& values = Floats().native;
  char text[64];
  for (auto _ : state)
    for (double v : values) {
      // Nine significant digits at most, so even with sign and exponent the text stays far below
      // the 64 bytes of the buffer.
      snprintf(text, sizeof text, "%.9g", v);
      benchmark::DoNotOptimize(text);
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

BENCHMARK(BM_KfloatImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strtod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KfloatExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);

}  // namespace
