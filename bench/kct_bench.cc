// 1 KB reads and writes through the container layer's "KDEV" device beside plain pread/pwrite
// on the same file: sequential and random offsets over a 4 MB file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/zyn.h"
#include "bench/bench_session.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr int32_t kFileSize = 4 << 20;
constexpr int kBlocks = kFileSize / kBlock;

class KctFile : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/data";
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) return;
    if (KCT_open(gsv_, KCT_DEV_KDEV, &handle_, path_.c_str(), 2, 0, nullptr) != 0) return;
    std::vector<char> zeros(kFileSize, 'z');
    KCT_write(gsv_, handle_, 0, kFileSize, zeros.data());
    KCT_sync(gsv_, handle_, KCT_SYNC_WRITE);
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    std::mt19937 rng(7);
    offsets_.resize(4096);
    for (int32_t& o : offsets_) o = static_cast<int32_t>(rng() % kBlocks) * kBlock;
  }
  void TearDown(const benchmark::State&) override {
    if (fd_ >= 0) close(fd_);
    if (handle_ != 0) KCT_close(gsv_, handle_, 0);
    if (gsv_ != nullptr) UTL_destroy(gsv_, 1);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    fd_ = -1;
    handle_ = 0;
    gsv_ = nullptr;
  }

 protected:
  int32_t Sequential(int64_t i) const { return static_cast<int32_t>(i % kBlocks) * kBlock; }
  int32_t Random(int64_t i) const { return offsets_[static_cast<size_t>(i) % offsets_.size()]; }

  Gsv* gsv_ = nullptr;
  uint32_t handle_ = 0;
  int fd_ = -1;
  std::string dir_, path_;
  std::vector<int32_t> offsets_;
  char buffer_[kBlock] = {};
};

BENCHMARK_F(KctFile, KctReadSequential)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(KCT_read(gsv_, handle_, Sequential(i++), kBlock, buffer_));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK_F(KctFile, PreadSequential)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pread(fd_, buffer_, kBlock, Sequential(i++)));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK_F(KctFile, KctReadRandom)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(KCT_read(gsv_, handle_, Random(i++), kBlock, buffer_));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK_F(KctFile, PreadRandom)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pread(fd_, buffer_, kBlock, Random(i++)));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK_F(KctFile, KctWriteSequential)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(KCT_write(gsv_, handle_, Sequential(i++), kBlock, buffer_));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK_F(KctFile, PwriteSequential)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pwrite(fd_, buffer_, kBlock, Sequential(i++)));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK_F(KctFile, KctWriteRandom)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(KCT_write(gsv_, handle_, Random(i++), kBlock, buffer_));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

BENCHMARK_F(KctFile, PwriteRandom)(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pwrite(fd_, buffer_, kBlock, Random(i++)));
  state.SetBytesProcessed(state.iterations() * kBlock);
}

}  // namespace
