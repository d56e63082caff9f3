// The summarizer in field mode with the index build's defaults over about 10 MB of English text
// (the reStructuredText sources of Debian python3.11-doc cut into documents of about 10 KB),
// beside the Open Text Summarizer (libots) summarizing the same documents in the same run; and
// the cosine of two sparse 100-feature vectors (FvSimSparse) beside Eigen's sparse vectors
// computing the same cosines. Each benchmark reports both sides and the ratio as counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"

#ifdef ZYN_BENCH_OTS
#include <ots/libots.h>
#endif
#ifdef ZYN_BENCH_EIGEN
#include <eigen3/Eigen/SparseCore>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both benchmarks time each side by hand with a steady clock inside one iteration, so the two
// sides work on the same input under the same conditions, and both draw on one session made at
// first use. The summarizer pass builds, drains and destroys a token chain for each document; the
// cosine pass prepares its vectors outside the timing and then walks a fixed set of pairs. The
// peers are compiled in only when their macros are defined; otherwise a label says so. Ratios are
// the peer's time over this library's, so a figure above 1 means this library was faster.
constexpr size_t kDocSize = 10 * 1024;
constexpr size_t kCorpus = 10 * 1024 * 1024;

std::vector<std::string> Documents() {
  return zyn_bench::CorpusDocuments(kDocSize, kCorpus);
}

// The benchmark's session with the engine started, the default stop words in its installation.
Gsv* Session() {
  // The initializer runs once and its result is kept, null included, so a failed start is not
  // tried again by the second benchmark.
  static Gsv* gsv = [] {
    std::error_code ec;
    // The copy comes before the session and the engine are started, so the file is already in
    // place for them. With the error_code overload a failed copy does not throw, and the start
    // goes on.
    fs::copy_file(ZYN_STOP_FILE, std::string(zyn_bench::Installation().home()) + "/zyn20.stp",
                  fs::copy_options::overwrite_existing, ec);
    Gsv* g = zyn_bench::TheSession();
    if (g != nullptr) {
      if (zynGblEngineStart(g, nullptr) < 0) return static_cast<Gsv*>(nullptr);
      // Pushed once and not popped here, so the mask stays in force for both benchmarks.
      MsgClassPushMask(
          g, MCLASS_BIT(MCLASS_FATAL) | MCLASS_BIT(MCLASS_ERROR) | MCLASS_BIT(MCLASS_WARNING));
    }
    return g;
  }();
  return gsv;
}

// One document through a buffer, the lexer and the summarizer; the bytes of the field values.
size_t Summarize(Gsv* gsv, std::string& text) {
  DocPipeRequest request{};
  if (TstrBufNew(gsv, &request.source, text.data(), static_cast<int32_t>(text.size()), 0) != 0)
    return 0;
  request.make_lexer = 1;
  request.make_summarizer = 1;
  Tstr* head = nullptr;
  // A document whose chain cannot be built counts as zero bytes and the pass goes on.
  if (DocPipeBuild(gsv, &head, &request) != 0) return 0;
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  // The tuple is handed over by address, so it has to stay in scope until TstrCallInit has run.
  TstrTuple debug;
  TstrTupleAdd(&args, &debug, "Summarizer", "Debug", 1);
  size_t out = 0;
  if (TstrCallInit(head, &args) == 0) {
    ZynToken* t = nullptr;
    // Pulling the head drives the whole chain. Any nonzero return ends the loop, so the end of the
    // stream and an error look the same here. Each token is freed only after its fields have been
    // read.
    while (TstrCallGet(head, &t) == 0) {
      if (t->type == TOKEN_FIELD) out += t->payload3;
      TokenFree(t);
    }
  }
  // Reached also when the init call fails, because the chain exists from DocPipeBuild on.
  TstrCallDest(head);
  return out;
}

void BM_SummarizerBesideOts(benchmark::State& state) {
  std::vector<std::string> docs = Documents();
  if (docs.empty()) {
    state.SkipWithError(
        "python3.11-doc is not installed (/usr/share/doc/python3.11/html/_sources)");
    return;
  }
  Gsv* gsv = Session();
  if (gsv == nullptr) {
    state.SkipWithError("no session");
    return;
  }
  size_t bytes = 0;
  for (const std::string& d : docs) bytes += d.size();
  double zyn_seconds = 0, ots_seconds = 0;
  size_t fields = 0;
  for (auto _ : state) {
    // t1 closes the first measurement and opens the second, so nothing falls between the two.
    auto t0 = Clock::now();
    for (std::string& d : docs) fields += Summarize(gsv, d);
    auto t1 = Clock::now();
    zyn_seconds += std::chrono::duration<double>(t1 - t0).count();
#ifdef ZYN_BENCH_OTS
    for (const std::string& d : docs) {
      OtsArticle* art = ots_new_article();
      ots_load_xml_dictionary(art, reinterpret_cast<const unsigned char*>("en"));
      ots_parse_stream(reinterpret_cast<const unsigned char*>(d.data()), d.size(), art);
      ots_grade_doc(art);
      ots_highlight_doc_lines(art, 2);
      size_t n = 0;
      // The summary is a separate GLib allocation: it needs its own g_free besides the release of
      // the article.
      unsigned char* summary = ots_get_doc_text(art, &n);
      fields += n;
      g_free(summary);
      ots_free_article(art);
    }
    ots_seconds += std::chrono::duration<double>(Clock::now() - t1).count();
#endif
  }
  // fields mixes the output sizes of both sides and is not reported; it only keeps the work from
  // being optimized away.
  benchmark::DoNotOptimize(fields);
  // The rate counts input bytes, not summary bytes. With 10,485,760 bytes of documents and 2
  // iterations mb is about 20.97, so 2 seconds in total would give about 10.5 MB/s.
  const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["docs"] = static_cast<double>(docs.size());
  state.counters["zyn_MBps"] = mb / zyn_seconds;
#ifdef ZYN_BENCH_OTS
  state.counters["ots_MBps"] = mb / ots_seconds;
  state.counters["zyn_over_ots"] = ots_seconds / zyn_seconds;
#else
  state.SetLabel("libots-dev not installed: OTS not measured");
#endif
}
BENCHMARK(BM_SummarizerBesideOts)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SparseCosineBesideEigen(benchmark::State& state) {
  Gsv* gsv = Session();
  FvOwner owner{nullptr, gsv};
  constexpr int kVectors = 1000, kFeatures = 100, kSpace = 5000;
  // The fixed seed gives the same vectors in every run.
  std::mt19937 rng(7);
  std::vector<FvVect*> zyn(kVectors);
#ifdef ZYN_BENCH_EIGEN
  std::vector<Eigen::SparseVector<double>> eig(kVectors, Eigen::SparseVector<double>(kSpace));
#endif
  for (int v = 0; v < kVectors; ++v) {
    FvVectNew(&owner, &zyn[v], kFeatures);
    // Shuffling all 5,000 ids and keeping the first 100 gives distinct features, which independent
    // draws would not. After the sort they ascend, so Eigen's insert appends at the end instead of
    // shifting entries.
    std::vector<int> ids(kSpace);
    for (int i = 0; i < kSpace; ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    ids.resize(kFeatures);
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < kFeatures; ++i) {
      // Weights run from 1 to 50, so no stored feature is zero and no norm vanishes. The same w
      // goes to both sides.
      uint16_t w = static_cast<uint16_t>(1 + rng() % 50);
      zyn[v]->entries[i] = FvVectEntry{static_cast<uint32_t>(ids[i]), w, 0};
#ifdef ZYN_BENCH_EIGEN
      eig[v].insert(ids[i]) = w;
#endif
    }
  }
  double zyn_seconds = 0, eigen_seconds = 0, sum = 0;
  long pairs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Each vector meets every seventh one after it: a = 0 takes b = 1, 8, ... 995, which is 143
    // pairs, and a whole pass makes 71,786.
    for (int a = 0; a < kVectors; ++a)
      for (int b = a + 1; b < kVectors; b += 7) {
        FvFixed s{};
        FvSimSparse(gsv, zyn[a], zyn[b], nullptr, &s);
        sum += s.fraction;
        ++pairs;
      }
    auto t1 = Clock::now();
    zyn_seconds += std::chrono::duration<double>(t1 - t0).count();
#ifdef ZYN_BENCH_EIGEN
    // The same pairs in the same order, so pairs, counted only in the first loop, is the right
    // divisor for both times. The norms are computed anew for each pair and are part of Eigen's
    // time.
    for (int a = 0; a < kVectors; ++a)
      for (int b = a + 1; b < kVectors; b += 7)
        sum += eig[a].dot(eig[b]) / (eig[a].norm() * eig[b].norm());
    eigen_seconds += std::chrono::duration<double>(Clock::now() - t1).count();
#endif
  }
  benchmark::DoNotOptimize(sum);
  state.counters["zyn_ns_per_pair"] = zyn_seconds * 1e9 / static_cast<double>(pairs);
#ifdef ZYN_BENCH_EIGEN
  state.counters["eigen_ns_per_pair"] = eigen_seconds * 1e9 / static_cast<double>(pairs);
  state.counters["zyn_over_eigen"] = eigen_seconds / zyn_seconds;
#else
  state.SetLabel("libeigen3-dev not installed: Eigen not measured");
#endif
  for (FvVect* v : zyn) FvVectFree(v);
}
BENCHMARK(BM_SparseCosineBesideEigen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
