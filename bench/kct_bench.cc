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

#include <zyn/zyn.h>
#include "bench/bench_file.h"
#include "bench/bench_session.h"

namespace {

// Times single 1 KB transfers through the KCT calls against pread and pwrite. The fixture fills a
// 4 MB file through a KCT handle, syncs it, then opens a plain descriptor on the same path, so
// both routes work on one file. Each benchmark passes Blocks a lambda that turns the round number
// into an offset, sequential or random, and moves one block through the shared buffer.
constexpr int32_t kBlock = 1024;
constexpr int32_t kFileSize = 4 << 20;
constexpr int kBlocks = kFileSize / kBlock;

class KctFile : public zyn_bench::FileFixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (!MakeDir()) return;
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    if (UTL_init(&gsv_, nullptr, nullptr, 0, &init) != 0) return;
    if (KCT_open(gsv_, KCT_DEV_KDEV, &handle_, path_.c_str(), 2, 0, nullptr) != 0) return;
    std::vector<char> zeros(kFileSize, 'z');
    KCT_write(gsv_, handle_, 0, kFileSize, zeros.data());
    // Must come before the plain descriptor is used, because pread goes to the file itself and not
    // through the handle.
    KCT_sync(gsv_, handle_, KCT_SYNC_WRITE);
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    // The fixed seed gives the KCT and the plain benchmarks the same list of offsets.
    std::mt19937 rng(7);
    offsets_.resize(4096);
    // Offsets are whole blocks: a draw of 5000 gives block 904 and offset 925696. The highest,
    // 4095 * 1024, still leaves one full block before the end of the file.
    for (int32_t& o : offsets_) o = static_cast<int32_t>(rng() % kBlocks) * kBlock;
  }

 protected:
  // Wraps at the end of the file, so round 4097 is back at block 1, offset 1024, and writes never
  // make the file grow.
  int32_t Sequential(int64_t i) const { return static_cast<int32_t>(i % kBlocks) * kBlock; }
  int32_t Random(int64_t i) const { return offsets_[static_cast<size_t>(i) % offsets_.size()]; }
  // Times op(i) for the i-th round of the loop, one block a round.
  template <typename Op>
  void Blocks(benchmark::State& state, Op op) {
    int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(op(i++));
    state.SetBytesProcessed(state.iterations() * kBlock);
  }

  std::vector<int32_t> offsets_;
  char buffer_[kBlock] = {};
};

BENCHMARK_F(KctFile, KctReadSequential)(benchmark::State& state) {
  Blocks(state, [&](int64_t i) { return KCT_read(gsv_, handle_, Sequential(i), kBlock, buffer_); });
}

BENCHMARK_F(KctFile, PreadSequential)(benchmark::State& state) {
  Blocks(state, [&](int64_t i) { return pread(fd_, buffer_, kBlock, Sequential(i)); });
}

BENCHMARK_F(KctFile, KctReadRandom)(benchmark::State& state) {
  Blocks(state, [&](int64_t i) { return KCT_read(gsv_, handle_, Random(i), kBlock, buffer_); });
}

BENCHMARK_F(KctFile, PreadRandom)(benchmark::State& state) {
  Blocks(state, [&](int64_t i) { return pread(fd_, buffer_, kBlock, Random(i)); });
}

BENCHMARK_F(KctFile, KctWriteSequential)(benchmark::State& state) {
  Blocks(state,
         [&](int64_t i) { return KCT_write(gsv_, handle_, Sequential(i), kBlock, buffer_); });
}

BENCHMARK_F(KctFile, PwriteSequential)(benchmark::State& state) {
  Blocks(state, [&](int64_t i) { return pwrite(fd_, buffer_, kBlock, Sequential(i)); });
}

BENCHMARK_F(KctFile, KctWriteRandom)(benchmark::State& state) {
  Blocks(state, [&](int64_t i) { return KCT_write(gsv_, handle_, Random(i), kBlock, buffer_); });
}

BENCHMARK_F(KctFile, PwriteRandom)(benchmark::State& state) {
  Blocks(state, [&](int64_t i) { return pwrite(fd_, buffer_, kBlock, Random(i)); });
}

}  // namespace
