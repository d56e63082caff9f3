// The block cache: the hit path (64-byte and 1 KB reads of a resident cached file) beside pread
// of the same file from the platform's page cache; and the cost of a commit (sync with flag 4)
// of one changed page and of 10 MB of scattered changed pages, beside sequential pwrite of the
// same bytes plus fsync.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_file.h"
#include "bench/bench_session.h"

namespace {

constexpr int32_t kPage = 1024;
constexpr int32_t kResident = 512 * 1024;        // a file that fits the cache
constexpr int32_t kScattered = 10 << 20;         // changed bytes of the large commit
constexpr int32_t kCommitFile = 2 * kScattered;  // every other page changes
constexpr int32_t kCacheKbytes = kScattered / 1024 + 2048;

class CacheFile : public zyn_bench::FileFixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (!MakeDir()) return;
    UtlInitBlock init = zyn_bench::BenchInitBlock();
    init.disk_cache = kCacheKbytes;
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) return;
    std::mt19937 rng(11);
    offsets_.resize(4096);
    for (int32_t& o : offsets_) o = static_cast<int32_t>(rng() % (kResident - kPage));
  }

 protected:
  // A file of size bytes, opened cached (and as a plain descriptor for the baselines); for
  // reading, every page is made resident first.
  bool Make(int32_t size, bool resident) {
    if (gsv_ == nullptr) return false;
    if (KCT_open(gsv_, KCT_DEV_KDEV | KCT_KIND_CACHED, &handle_, path_.c_str(), 2, 0, nullptr) != 0)
      return false;
    std::vector<char> bytes(static_cast<size_t>(size), 'c');
    if (KCT_write(gsv_, handle_, 0, size, bytes.data()) != size) return false;
    if (KCT_sync(gsv_, handle_, KCT_SYNC_WRITE) != 0) return false;
    if (resident) {
      for (int32_t at = 0; at < size; at += kPage) KCT_read(gsv_, handle_, at, 1, bytes.data());
    }
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    return fd_ >= 0;
  }

  std::vector<int32_t> offsets_;
};

BENCHMARK_DEFINE_F(CacheFile, CacheHit)(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  if (!Make(kResident, true)) return state.SkipWithError("setup failed");
  std::vector<char> buf(static_cast<size_t>(n));
  size_t i = 0;
  for (auto _ : state) {
    int32_t got = KCT_read(gsv_, handle_, offsets_[i++ % offsets_.size()], n, buf.data());
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK_REGISTER_F(CacheFile, CacheHit)->Arg(64)->Arg(1024);

BENCHMARK_DEFINE_F(CacheFile, Pread)(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  if (!Make(kResident, true)) return state.SkipWithError("setup failed");
  std::vector<char> buf(static_cast<size_t>(n));
  size_t i = 0;
  for (auto _ : state) {
    ssize_t got = pread(fd_, buf.data(), static_cast<size_t>(n), offsets_[i++ % offsets_.size()]);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK_REGISTER_F(CacheFile, Pread)->Arg(64)->Arg(1024);

// One changed page, committed.
BENCHMARK_DEFINE_F(CacheFile, CommitOnePage)(benchmark::State& state) {
  if (!Make(kResident, false)) return state.SkipWithError("setup failed");
  char byte = 'x';
  size_t i = 0;
  for (auto _ : state) {
    KCT_write(gsv_, handle_, offsets_[i++ % offsets_.size()], 1, &byte);
    if (KCT_sync(gsv_, handle_, KCT_SYNC_WRITE) != 0) return state.SkipWithError("sync failed");
  }
}
BENCHMARK_REGISTER_F(CacheFile, CommitOnePage)->Unit(benchmark::kMicrosecond);

BENCHMARK_DEFINE_F(CacheFile, PwriteFsyncOnePage)(benchmark::State& state) {
  if (!Make(kResident, false)) return state.SkipWithError("setup failed");
  std::vector<char> page(kPage, 'p');
  size_t i = 0;
  for (auto _ : state) {
    off_t at = offsets_[i++ % offsets_.size()] / kPage * kPage;
    if (pwrite(fd_, page.data(), kPage, at) != kPage || fsync(fd_) != 0)
      return state.SkipWithError("write failed");
  }
}
BENCHMARK_REGISTER_F(CacheFile, PwriteFsyncOnePage)->Unit(benchmark::kMicrosecond);

// 10 MB of changed pages, every other page of a 20 MB file, committed in one sync.
BENCHMARK_DEFINE_F(CacheFile, CommitScattered10MB)(benchmark::State& state) {
  if (!Make(kCommitFile, false)) return state.SkipWithError("setup failed");
  std::vector<char> page(kPage, 's');
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t at = 0; at < kCommitFile; at += 2 * kPage)
      KCT_write(gsv_, handle_, at, kPage, page.data());
    ++page[0];
    state.ResumeTiming();
    if (KCT_sync(gsv_, handle_, KCT_SYNC_WRITE) != 0) return state.SkipWithError("sync failed");
  }
  state.SetBytesProcessed(state.iterations() * kScattered);
}
BENCHMARK_REGISTER_F(CacheFile, CommitScattered10MB)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(CacheFile, PwriteFsync10MB)(benchmark::State& state) {
  if (!Make(kCommitFile, false)) return state.SkipWithError("setup failed");
  std::vector<char> bytes(static_cast<size_t>(kScattered), 'q');
  for (auto _ : state) {
    ++bytes[0];
    if (pwrite(fd_, bytes.data(), bytes.size(), 0) != kScattered || fsync(fd_) != 0)
      return state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * kScattered);
}
BENCHMARK_REGISTER_F(CacheFile, PwriteFsync10MB)->Unit(benchmark::kMillisecond);

}  // namespace
