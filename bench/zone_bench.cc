// The zone filter in HTML mode over the HTML pages of the Python 3.11 documentation (Debian
// python3.11-doc, /usr/share/doc/python3.11/html), beside libxml2's HTML parser (htmlReadMemory,
// errors off, no network) on the same pages in the same run; the universal filter with
// recognition (flt_mime) on the same pages; and "charmap" told beside guessed. The ratio of the
// zone filter's time to libxml2's is printed at the end. Without the pages every benchmark says
// so and is skipped.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/filters.h>
#include <zyn/tstrflt.h>
#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

constexpr const char* kPages = "/usr/share/doc/python3.11/html";
// The most bytes ChunksGet hands out in one token.
constexpr size_t kChunk = 16384;

struct Corpus {
  std::vector<std::string> pages;
  size_t bytes = 0;
};

// Reads all pages into memory on the first call and keeps them, so no timed pass touches the disk.
// If the folder is missing the corpus stays empty, which Skip and main test for.
const Corpus& Pages() {
  static const Corpus corpus = [] {
    Corpus c;
    std::error_code error;
    if (!std::filesystem::is_directory(kPages, error)) return c;
    std::vector<std::filesystem::path> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(kPages, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (it->is_regular_file() && it->path().extension() == ".html") paths.push_back(it->path());
    }
    // Directory order is unspecified, so sorting gives each run the same page order.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      FILE* f = fopen(p.c_str(), "rb");
      // A page that cannot be opened is left out of both the list and the byte total, which keeps
      // the throughput figures in step with what is processed.
      if (f == nullptr) continue;
      std::string text;
      char buffer[65536];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      fclose(f);
      c.bytes += text.size();
      c.pages.push_back(std::move(text));
    }
    return c;
  }();
  return corpus;
}

// A session with the pipeline started and the outside drivers in its installation.
struct Session {
  Gsv* gsv = nullptr;
  Session() {
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET);
    const std::filesystem::path dll =
        std::filesystem::path(init.home_dir).parent_path() / "linux64" / "dll";
    std::error_code ignored;
    // The drivers are copied before UTL_init so that they are in place when the session comes up.
    // Existing copies are overwritten, and copy errors are ignored.
    for (const char* name : {"flt_mime.so", "flt_tobf.so", "flt_tofl.so"})
      std::filesystem::copy_file(std::filesystem::path(ZYN_FLTDRIVER_DIR) / name, dll / name,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    UTL_init(&gsv, nullptr, nullptr, 0, &init);
    // The engine as the core set-up starts it: the document pipeline among it.
    if (gsv != nullptr) zynGblEngineStart(gsv, nullptr);
  }
  // Tears down in the reverse order of the constructor: the engine runs on the session, so it is
  // stopped before the session is destroyed.
  ~Session() {
    if (gsv != nullptr) {
      zynGblEngineStop(gsv);
      UTL_destroy(gsv, 1);
    }
  }
};

// A source stream that feeds one page from memory. head must stay the first member, because the
// callbacks receive a Tstr pointer and cast it to Chunks. text is borrowed, so the page has to
// outlive the stream.
struct Chunks {
  Tstr head;
  const std::string* text;
  size_t at;
  ZynToken token;
};

// Puts the read position back to the start, so initialising the stream again replays the page from
// its first byte.
int16_t ChunksInit(Tstr* s, TstrInitArgs*) {
  reinterpret_cast<Chunks*>(s)->at = 0;
  return 0;
}

// Hands out the page in pieces of at most kChunk bytes and returns -1 at the end. A page of 40000
// bytes gives tokens of 16384, 16384 and 7232 bytes, then -1; an empty page gives -1 at once.
int16_t ChunksGet(Tstr* s, ZynToken** out) {
  auto* c = reinterpret_cast<Chunks*>(s);
  if (c->at >= c->text->size()) return -1;
  size_t n = std::min(kChunk, c->text->size() - c->at);
  // The one token inside the stream is reused, so its contents hold only until the next call.
  c->token = ZynToken{};
  c->token.type = TOKEN_BUFFER;
  // The token points straight into the page and nothing is copied. The const_cast is needed only
  // because the text field is not const.
  c->token.text = const_cast<char*>(c->text->data() + c->at);
  c->token.length = static_cast<int32_t>(n);
  // The two payload fields repeat the length and the address of the piece.
  c->token.payload1 = n;
  c->token.payload2 = reinterpret_cast<uintptr_t>(c->token.text);
  c->at += n;
  *out = &c->token;
  return 0;
}

// Runs the filter over one page (tuple: an init tuple for "charmap"); the tokens handed out.
size_t RunPage(Gsv* gsv, const char* spec, const std::string& page, const char* key = nullptr,
               uintptr_t value = 0) {
  Tstr* filter = nullptr;
  if (TstrFltNew(gsv, &filter, spec, nullptr) != 0) return 0;
  Tstr* source = nullptr;
  // The size passed is that of Chunks, not of Tstr, so that the object has room for the fields
  // behind head. These are then set by hand, as no constructor runs here.
  TstrDefaultNew(gsv, &source, 0, sizeof(Chunks), "Chunks");
  auto* c = reinterpret_cast<Chunks*>(source);
  c->text = &page;
  c->at = 0;
  source->init = ChunksInit;
  source->get = ChunksGet;
  // The source is linked behind the filter before the init call, so the filter has its input by
  // the time the first token is asked for.
  TstrLink(filter, source);
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  static std::string style_dir;
  TstrTuple tuple;
  // args refers to the tuple, which is why the tuple is declared at function level and still
  // exists when TstrCallInit runs. Without a key no tuple is added.
  if (key != nullptr) TstrTupleAdd(&args, &tuple, "Filter", key, value);
  if (!style_dir.empty()) args.style_dir = style_dir.c_str();
  size_t tokens = 0;
  if (TstrCallInit(filter, &args) == 0) {
    ZynToken* t = nullptr;
    // Pulling tokens from the filter is what drives the work: it runs until a nonzero result ends
    // the page. Each token received is freed here, so that cost is part of the measured time.
    while (TstrCallGet(filter, &t) == 0) {
      ++tokens;
      TokenFree(t);
    }
  }
  // Reached also when the init failed, so a filter that was made is always destroyed. The linked
  // source gets no destroy call of its own.
  TstrCallDest(filter);
  return tokens;
}

// Seconds for one pass over all pages. The library may run a benchmark function several times
// while it looks for an iteration count, and each run overwrites the value, so the last one
// stands. Zero means that the benchmark did not finish a run.
double g_zone_seconds = 0, g_libxml2_seconds = 0;

// Returns true when the caller must return at once, before it builds a Session or enters its loop.
bool Skip(benchmark::State& state) {
  if (!Pages().pages.empty()) return false;
  state.SkipWithError("no HTML pages: install python3.11-doc (/usr/share/doc/python3.11/html)");
  return true;
}

// One iteration is a pass over the whole corpus, so the totals are iterations times pages and
// iterations times bytes. 10 iterations over 500 pages count as 5000 documents, and kIsRate
// divides that by the run's time.
void Report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Pages().pages.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pages().bytes));
  state.counters["documents/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * Pages().pages.size()), benchmark::Counter::kIsRate);
}

void BM_ZoneHtml(benchmark::State& state) {
  if (Skip(state)) return;
  // Made before the clock starts, so starting the engine is not timed. Making and destroying a
  // filter for each page is.
  Session s;
  size_t tokens = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    for (const std::string& page : Pages().pages) tokens += RunPage(s.gsv, "zone -html", page);
  g_zone_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(tokens);
  Report(state);
}
BENCHMARK(BM_ZoneHtml)->Unit(benchmark::kMillisecond);

void BM_Libxml2Html(benchmark::State& state) {
  if (Skip(state)) return;
  const int options =
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    for (const std::string& page : Pages().pages) {
      // The parser builds a complete tree for each page, and freeing it belongs to the timed work,
      // just as the filter side includes freeing its tokens. With HTML_PARSE_RECOVER broken markup
      // still gives a tree where possible.
      htmlDocPtr doc =
          htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, nullptr, options);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
  g_libxml2_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  Report(state);
}
BENCHMARK(BM_Libxml2Html)->Unit(benchmark::kMillisecond);

void BM_UniversalRecognised(benchmark::State& state) {
  if (Skip(state)) return;
  Session s;
  // style.uni: every page recognised by flt_mime, HTML through the zone filter.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "zyn-bench-uni";
  // The style file is written once before the loop, so only its use by the filter falls into the
  // measured time.
  std::filesystem::create_directories(dir);
  FILE* f = fopen((dir / "style.uni").c_str(), "w");
  fputs(
      "$control: 1\ntypes:\n{\n  autorec: flt_mime\n  default:\n    /charset = none\n"
      "  type: text/html\n    /charset = 8859\n  {\n    format-filter: \"zone -html -nocharmap\"\n"
      "  }\n}\n$$\n",
      f);
  fclose(f);
  size_t tokens = 0;
  for (auto _ : state)
    for (const std::string& page : Pages().pages) {
      // The same steps as in RunPage, except that args.style_dir names the folder with the style
      // file just written. A new filter is made for each page, so the set-up that TstrCallInit
      // does is paid once per page.
      Tstr* filter = nullptr;
      if (TstrFltNew(s.gsv, &filter, "universal", nullptr) != 0) {
        state.SkipWithError("the universal filter cannot be made");
        return;
      }
      Tstr* source = nullptr;
      TstrDefaultNew(s.gsv, &source, 0, sizeof(Chunks), "Chunks");
      auto* c = reinterpret_cast<Chunks*>(source);
      c->text = &page;
      source->init = ChunksInit;
      source->get = ChunksGet;
      TstrLink(filter, source);
      TstrInitArgs args{};
      args.size = sizeof args;
      args.version = TSTR_INIT_VERSION;
      args.session = s.gsv;
      // Kept in a named string because args holds only the pointer, which must stay valid through
      // the init call.
      const std::string style = dir.string();
      args.style_dir = style.c_str();
      if (TstrCallInit(filter, &args) == 0) {
        ZynToken* t = nullptr;
        while (TstrCallGet(filter, &t) == 0) {
          ++tokens;
          TokenFree(t);
        }
      }
      TstrCallDest(filter);
    }
  benchmark::DoNotOptimize(tokens);
  std::error_code ignored;
  // The folder is removed after the last pass, when no filter that was given its path is left.
  std::filesystem::remove_all(dir, ignored);
  Report(state);
}
BENCHMARK(BM_UniversalRecognised)->Unit(benchmark::kMillisecond);

// Names the character set up front. The tuple's value is an integer wide enough for a pointer, so
// here it carries the address of the string "8859".
void BM_CharmapTold(benchmark::State& state) {
  if (Skip(state)) return;
  Session s;
  size_t tokens = 0;
  for (auto _ : state)
    for (const std::string& page : Pages().pages)
      tokens += RunPage(s.gsv, "charmap", page, "TstrFltCharMapName",
                        reinterpret_cast<uintptr_t>("8859"));
  benchmark::DoNotOptimize(tokens);
  Report(state);
}
BENCHMARK(BM_CharmapTold)->Unit(benchmark::kMillisecond);

// The same filter and pages as in BM_CharmapTold, but the tuple carries the plain number 1 under
// the guessing key, so the difference between the two times is the cost of guessing.
void BM_CharmapGuessed(benchmark::State& state) {
  if (Skip(state)) return;
  Session s;
  size_t tokens = 0;
  for (auto _ : state)
    for (const std::string& page : Pages().pages)
      tokens += RunPage(s.gsv, "charmap", page, "TstrFltGuessCharMap", 1);
  benchmark::DoNotOptimize(tokens);
  Report(state);
}
BENCHMARK(BM_CharmapGuessed)->Unit(benchmark::kMillisecond);

}  // namespace

// Asking for the pages here loads them before any benchmark starts. Without pages the benchmarks
// are still run, and each reports itself as skipped.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (Pages().pages.empty())
    printf("zone_bench: no HTML pages under %s (Debian python3.11-doc): skipped\n", kPages);
  else
    printf("zone_bench: %zu pages, %.1f MB\n", Pages().pages.size(), Pages().bytes / 1e6);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both times are needed: if a command-line filter left one benchmark out, its value is still 0
  // and no ratio is printed. 1.2 s against 0.8 s would print 1.50, meaning that the zone filter
  // takes half as long again.
  if (g_zone_seconds > 0 && g_libxml2_seconds > 0)
    printf("zone filter / libxml2 HTML parser, time per pass: %.3f s / %.3f s = %.2f\n",
           g_zone_seconds, g_libxml2_seconds, g_zone_seconds / g_libxml2_seconds);
  return 0;
}
