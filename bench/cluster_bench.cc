// Clustering of paragraph-sized documents cut from the reStructuredText sources of Debian
// python3.11-doc: their word counts become feature lists (FvFtr*), the cluster analysis runs
// over them with methods 0 and 2 at each quality level and 1k, 10k and 100k documents, and a
// plain spherical k-means over Eigen's sparse matrices (libeigen3-dev) clusters the same vectors
// (square-rooted weights, the same features left out) into as many clusters with as many
// assignment passes in the same run. Counters: both times, their ratio, the clusters and the
// process's peak resident memory after the run. Past the corpus's paragraph count the documents
// repeat.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

#ifdef ZYN_BENCH_EIGEN
#include <eigen3/Eigen/SparseCore>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Doc = std::vector<std::pair<std::string, uint32_t>>;

// When this folder is absent, Paragraphs() returns an empty list and the benchmark reports itself
// skipped.
constexpr const char* kSources = "/usr/share/doc/python3.11/html/_sources";

// Shorter words need no entry here, because the length test in Paragraphs() already drops
// everything under three letters.
const std::set<std::string>& Stop() {
  static const std::set<std::string> s = {
      "the",  "and",  "for",   "that", "this", "with", "are", "from",  "not",  "can",
      "you",  "use",  "which", "will", "have", "has",  "was", "but",   "all",  "its",
      "when", "also", "may",   "one",  "any",  "more", "see", "other", "into", "such"};
  return s;
}

// The paragraphs of the corpus with at least six feature words, as word counts.
const std::vector<Doc>& Paragraphs() {
  static const std::vector<Doc> docs = [] {
    std::vector<Doc> out;
    std::error_code ec;
    if (!fs::is_directory(kSources, ec)) return out;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(kSources, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    // Directory iteration has no specified order. Sorting fixes which paragraph gets which number,
    // and with it the documents in a run of n and the rows that seed the k-means.
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find("\n\n", at);
        if (end == std::string::npos) end = text.size();
        std::map<std::string, uint32_t> counts;
        std::string word;
        // The loop runs one step past the paragraph and reads a space there, so that a word ending
        // exactly at the boundary is still counted.
        for (size_t i = at; i <= end; ++i) {
          const char ch = i < end ? text[i] : ' ';
          // Anything but a letter ends a word, so "python3" counts as "python". The cast matters
          // because isalpha is undefined for negative char values, which bytes above 127 can be.
          if (std::isalpha(static_cast<unsigned char>(ch))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          } else {
            if (word.size() >= 3 && word.size() < 40 && !Stop().count(word)) ++counts[word];
            word.clear();
          }
        }
        // The map has one entry per different word, so a paragraph that repeats five words many
        // times is still left out.
        if (counts.size() >= 6) {
          Doc d;
          // Counts are scaled by 16 so that the whole-number square root taken in EigenKMeans
          // still tells small counts apart: 1, 2 and 3 become 16, 32 and 48, whose roots round
          // down to 4, 5 and 6.
          for (auto& [w, n] : counts) d.push_back({w, n * 16});
          out.push_back(std::move(d));
        }
        at = end + 2;
      }
    }
    return out;
  }();
  return docs;
}

struct Corpus {
  const std::vector<Doc>* docs;
  uint32_t n;
  // Appends the words of the document that key stands for. Keys start at 1 and wrap round the
  // corpus: with 5000 paragraphs, key 5001 gives the first one again. The entry's text points into
  // the static paragraph list, which lives until the program exits. A failed append ends the
  // document with -2.
  static int Reader(Gsv* gsv, void* argument, uint32_t key, FvFtrList* list) {
    auto* c = static_cast<Corpus*>(argument);
    const Doc& d = (*c->docs)[(key - 1) % c->docs->size()];
    for (const auto& [text, weight] : d) {
      FvFtrEntry e{};
      e.text = const_cast<char*>(text.c_str());
      e.kind = FV_KIND_WORD;
      e.flags = FV_FLAG_NOSTEM;
      e.weight = weight;
      if (FvFtrListAppend(gsv, list, &e, nullptr) != 0) return -2;
    }
    return 0;
  }
};

Gsv* Session() {
  // The session is shared by the whole run, so the static initialiser pushes the message mask
  // once, not once per benchmark case. A null session is remembered as well, and each case then
  // skips.
  static Gsv* gsv = [] {
    Gsv* g = zyn_bench::TheSession();
    if (g != nullptr) MsgClassPushMask(g, MCLASS_BIT(MCLASS_FATAL) | MCLASS_BIT(MCLASS_ERROR));
    return g;
  }();
  return gsv;
}

// On Linux ru_maxrss is in kilobytes and is the high-water mark of the whole process, so it never
// falls. A small case that runs after a large one reports at least the large one's peak, and the
// k-means memory is included.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

#ifdef ZYN_BENCH_EIGEN
// Spherical k-means: rows normalised, seeds the first k rows, each pass assigns every row to
// the centroid of the largest dot product and recomputes the normalised centroids.
size_t EigenKMeans(const std::vector<Doc>& docs, uint32_t n, uint32_t k, uint32_t passes) {
  std::unordered_map<std::string, int> index;
  std::vector<uint32_t> df;
  for (uint32_t i = 0; i < n; ++i)
    for (const auto& [w, c] : docs[i % docs.size()]) {
      // A new word takes the next free column, which is the current size of df, so df must grow in
      // the same step. A document lists each word once, so df ends up as the number of documents
      // containing it.
      auto [it, added] = index.try_emplace(w, static_cast<int>(df.size()));
      if (added) df.push_back(0);
      ++df[it->second];
    }
  const int features = static_cast<int>(df.size());
  std::vector<Eigen::Triplet<float>> t;
  for (uint32_t i = 0; i < n; ++i) {
    double norm = 0;
    const Doc& d = docs[i % docs.size()];
    std::vector<std::pair<int, float>> row;
    for (const auto& [w, c] : d) {
      const int f = index[w];
      // From 50 documents up, words found in a third or more of them are left out: with n = 1000
      // the limit is 333, so 333 documents drop a word and 332 keep it. The column stays but is
      // empty.
      if (n >= 50 && df[f] >= n / 3) continue;
      const float v = std::floor(std::sqrt(static_cast<float>(c)));
      row.push_back({f, v});
      norm += double{v} * v;
    }
    norm = norm > 0 ? std::sqrt(norm) : 1;
    for (auto& [f, v] : row) t.emplace_back(static_cast<int>(i), f, static_cast<float>(v / norm));
  }
  Eigen::SparseMatrix<float, Eigen::RowMajor> x(n, features);
  x.setFromTriplets(t.begin(), t.end());
  // Keeps k between 1 and n, since topRows cannot take more rows than x has.
  k = std::max<uint32_t>(1, std::min(k, n));
  Eigen::SparseMatrix<float, Eigen::RowMajor> c = x.topRows(k);
  std::vector<int> label(n, 0);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // One row per document and one column per centroid. The rows on both sides have unit length,
    // so each product is the cosine of the two.
    Eigen::SparseMatrix<float, Eigen::RowMajor> s = x * Eigen::SparseMatrix<float>(c.transpose());
    for (uint32_t i = 0; i < n; ++i) {
      // Only stored products are visited. A document that shares no word with any centroid
      // therefore keeps label 0, and on a tie the first centroid met wins.
      float best = -1;
      int at = 0;
      for (Eigen::SparseMatrix<float, Eigen::RowMajor>::InnerIterator it(s, i); it; ++it)
        if (it.value() > best) {
          best = it.value();
          at = static_cast<int>(it.col());
        }
      label[i] = at;
    }
    // Every value goes to the row of its document's cluster, and setFromTriplets adds up entries
    // with the same position, so each row becomes the sum of its members. Dividing by the member
    // count is unnecessary, because the sum and the mean have the same direction once normalised.
    std::vector<Eigen::Triplet<float>> ct;
    ct.reserve(x.nonZeros());
    for (uint32_t i = 0; i < n; ++i)
      for (Eigen::SparseMatrix<float, Eigen::RowMajor>::InnerIterator it(x, i); it; ++it)
        ct.emplace_back(label[i], static_cast<int>(it.col()), it.value());
    c = Eigen::SparseMatrix<float, Eigen::RowMajor>(k, features);
    c.setFromTriplets(ct.begin(), ct.end());
    for (int r = 0; r < c.outerSize(); ++r) {
      float norm = 0;
      for (Eigen::SparseMatrix<float, Eigen::RowMajor>::InnerIterator it(c, r); it; ++it)
        norm += it.value() * it.value();
      // A cluster without members has an empty row, and the test avoids dividing by zero.
      if (norm > 0) c.row(r) /= std::sqrt(norm);
    }
  }
  // Counts the labels in use, which can be fewer than k when clusters have emptied.
  return std::set<int>(label.begin(), label.end()).size();
}
#endif

// state.range(0): documents; (1): method; (2): quality level.
void BM_ClusterBesideEigenKMeans(benchmark::State& state) {
  const std::vector<Doc>& docs = Paragraphs();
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
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  Corpus corpus{&docs, n};
  std::vector<uint32_t> keys(n);
  // Keys start at 1 to match Corpus::Reader, which subtracts 1.
  for (uint32_t i = 0; i < n; ++i) keys[i] = i + 1;
  double zyn_seconds = 0, peer_seconds = 0;
  uint32_t clusters = 0, documents = 0, quality = 0;
  size_t peer_clusters = 0;
  ClstrParams params{};
  for (auto _ : state) {
    ClstrSetup s{};
    s.keys = keys.data();
    s.count = n;
    s.reader = Corpus::Reader;
    s.reader_arg = &corpus;
    s.method = static_cast<uint32_t>(state.range(1));
    s.quality = static_cast<uint32_t>(state.range(2));
    s.seed_count = n;
    ClstrAnl* anl = nullptr;
    ClstrRsl* rsl = nullptr;
    // The library's benchmark time covers both analyses, so each side is timed separately for the
    // counters. This span takes in creating and running the analysis, but not reading its values
    // or freeing it.
    auto t0 = Clock::now();
    if (ClstrAnlNew(gsv, &anl, &rsl, &s) != 0 || ClstrAnlRun(gsv, anl) != 0) {
      state.SkipWithError("the analysis failed");
      ClstrAnlFree(gsv, anl);
      ClstrRslFree(gsv, rsl);
      return;
    }
    zyn_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    // These values must be read before ClstrAnlFree below.
    clusters = ClstrAnlValue(anl, 0);
    documents = ClstrAnlValue(anl, 1);
    quality = ClstrAnlValue(anl, 2);
    ClstrAnlParams(&s, documents, &params);
    ClstrAnlFree(gsv, anl);
    ClstrRslFree(gsv, rsl);
#ifdef ZYN_BENCH_EIGEN
    auto t1 = Clock::now();
    // The peer takes its cluster count and pass count from the analysis just finished, so it has
    // to run second. Its time includes building the matrix from the word counts.
    peer_clusters = EigenKMeans(docs, n, clusters, params.iterations + 1u);
    peer_seconds += std::chrono::duration<double>(Clock::now() - t1).count();
#endif
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["zyn_ms"] = zyn_seconds / runs * 1000;
  state.counters["clusters"] = clusters;
  state.counters["quality"] = quality;
  state.counters["peak_rss_mb"] = static_cast<double>(PeakKb()) / 1024;
#ifdef ZYN_BENCH_EIGEN
  state.counters["eigen_kmeans_ms"] = peer_seconds / runs * 1000;
  state.counters["eigen_clusters"] = static_cast<double>(peer_clusters);
  // A ratio above 1 means the cluster analysis took longer than the k-means.
  state.counters["zyn_over_eigen"] = peer_seconds > 0 ? zyn_seconds / peer_seconds : 0;
#endif
}

}  // namespace

// Method 0 runs at all nine combinations of size and quality, method 2 at only four, with 10000
// documents just at quality 0. A single iteration per case means the counters show one run, not an
// average.
BENCHMARK(BM_ClusterBesideEigenKMeans)
    ->ArgNames({"docs", "method", "quality"})
    ->ArgsProduct({{1000, 10000, 100000}, {0}, {0, 1, 2}})
    ->Args({1000, 2, 0})
    ->Args({1000, 2, 1})
    ->Args({1000, 2, 2})
    ->Args({10000, 2, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
