// The file-system gateway over the HTML pages of the Debian package python3.11-doc (about 530
// files, 50 MB): every page read through the "Kgw" token stream beside open/read/close of the
// same files, and KgwTableRead of the three fields beside stat and a 512-byte pread. Without
// the package the benchmarks are skipped with a line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

// Compares reading documentation pages through the gateway with doing the same through system
// calls. The sorted page list, its total size and the gateway objects are each made once and
// reused. Every benchmark first calls Ready, which skips it when there are no pages or no gateway
// table, then walks the whole list in each iteration. The stream pair covers full contents and
// reports bytes as well as documents; the table pair reports documents only.
constexpr const char* kRoot = "/usr/share/doc/python3.11/html";

const std::vector<std::string>& Pages() {
  static std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    std::error_code e;
    // A missing folder gives an empty list, which Ready reports as the package not being
    // installed.
    if (!std::filesystem::is_directory(kRoot, e)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(kRoot, e);
         it != std::filesystem::recursive_directory_iterator(); it.increment(e)) {
      if (e) break;
      if (it->is_regular_file(e) && it->path().extension() == ".html")
        out.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes every run visit the pages in the same order.
    std::sort(out.begin(), out.end());
    return out;
  }();
  return pages;
}

int64_t TotalBytes() {
  static int64_t total = [] {
    int64_t n = 0;
    std::error_code e;
    for (const auto& p : Pages()) n += static_cast<int64_t>(std::filesystem::file_size(p, e));
    return n;
  }();
  return total;
}

// The gateway session and table, opened once.
struct Gateway {
  Gsv* gsv = nullptr;
  KgwSession* session = nullptr;
  KgwTable* table = nullptr;
  Gateway() {
    gsv = zyn_bench::TheSession();
    // Each step depends on the one before, and a failure at any of them leaves table null, so
    // Ready needs to test only that field.
    if (gsv == nullptr || TopSesInit(gsv, nullptr) < 0) return;
    if (KgwSessionNew(gsv, nullptr, &session, nullptr, nullptr, nullptr, 0) < 0) return;
    if (KgwTableNew(gsv, session, &table, "DOCUMENTS", 0) < 0) table = nullptr;
  }
};

Gateway& TheGateway() {
  static Gateway g;
  return g;
}

bool Ready(benchmark::State& state) {
  if (Pages().empty()) {
    state.SkipWithError("python3.11-doc is not installed (/usr/share/doc/python3.11/html)");
    return false;
  }
  if (TheGateway().table == nullptr) {
    state.SkipWithError("the gateway session could not be opened");
    return false;
  }
  return true;
}

void Rates(benchmark::State& state) {
  // One iteration covers every page, so 3 iterations over 530 pages count as 1590 documents;
  // kIsRate then divides by the elapsed time.
  auto docs = static_cast<double>(state.iterations()) * static_cast<double>(Pages().size());
  state.counters["docs/s"] = benchmark::Counter(docs, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void BM_KgwStream(benchmark::State& state) {
  if (!Ready(state)) return;
  Gateway& g = TheGateway();
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const auto& path : Pages()) {
      KgwStreamArgs args = {};
      // The struct carries its own size and version, and everything not set here stays zero from
      // the initializer.
      args.size = sizeof args;
      args.version = KGW_VERSION;
      args.key = path.c_str();
      args.field = "DOC";
      Tstr* stream = nullptr;
      // A page whose stream cannot be made is left out of the byte count and has no stream to
      // destroy.
      if (KgwTstrNew(g.gsv, &stream, g.table, &args) < 0) continue;
      ZynToken* token = nullptr;
      // Any nonzero result ends the stream, whether the end of the data or an error.
      while (TstrCallGet(stream, &token) == 0) {
        // The length has to be read before the token is freed; each token is released here, one at
        // a time.
        bytes += token->length;
        TokenFree(token);
      }
      TstrCallDest(stream);
    }
    benchmark::DoNotOptimize(bytes);
  }
  Rates(state);
}
BENCHMARK(BM_KgwStream)->Unit(benchmark::kMillisecond);

void BM_OpenReadClose(benchmark::State& state) {
  if (!Ready(state)) return;
  char buffer[512];
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const auto& path : Pages()) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // Both end of file, 0, and an error, -1, end the read loop.
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes += n;
      close(fd);
    }
    benchmark::DoNotOptimize(bytes);
  }
  Rates(state);
}
BENCHMARK(BM_OpenReadClose)->Unit(benchmark::kMillisecond);

void BM_KgwTableRead(benchmark::State& state) {
  if (!Ready(state)) return;
  Gateway& g = TheGateway();
  const char* fields[] = {"KgwPath", "KgwDate", "KgwFile"};
  for (auto _ : state) {
    for (const auto& path : Pages()) {
      const char* keys[] = {path.c_str()};
      // Filled by position: one key, then three field names, so the counts must follow the arrays
      // if these change.
      KgwReadRequest request = {sizeof request, KGW_VERSION, 1, keys, 3, fields, 0};
      KgwReadResult* result = nullptr;
      // The result is handed back only after a successful read.
      if (KgwTableRead(g.gsv, g.table, &request, &result) >= 0)
        KgwTableReadFree(g.gsv, g.table, result);
    }
  }
  state.counters["docs/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(Pages().size()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KgwTableRead)->Unit(benchmark::kMillisecond);

void BM_StatPread(benchmark::State& state) {
  if (!Ready(state)) return;
  // One byte more than is read, so that a full 512-byte read still has room for the zero at index
  // 512.
  char buffer[513];
  for (auto _ : state) {
    for (const auto& path : Pages()) {
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) continue;
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n = pread(fd, buffer, 512, 0);
      // A failed read returns -1, which is turned into index 0 and so an empty string.
      buffer[n > 0 ? n : 0] = '\0';
      close(fd);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.counters["docs/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(Pages().size()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatPread)->Unit(benchmark::kMillisecond);

}  // namespace
