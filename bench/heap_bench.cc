// The heap beside the platform's allocator on the system's typical load: a working set of live
// small blocks (16 to 256 bytes) in which one block at a time is freed and replaced by a new one.
// The argument is the number of live blocks: 1,000 is the usual working set of one object's
// heap; 10,000 and 100,000 show how the cost of a free and an allocation grows with a large
// heap (hundreds of segments). Sizes and the order of replacement come from a fixed
// pseudo-random schedule, so every run and every allocator does the same work. Each iteration is
// one free and one allocation; "per_op" is the time of one of them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include <zyn/heap.h>
#include <zyn/utl.h>
#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

constexpr size_t kSchedule = 1 << 16;  // steps before the schedule repeats

struct Step {
  uint32_t slot;
  uint32_t size;
};

std::vector<Step> Schedule(size_t live) {
  std::vector<Step> s(kSchedule);
  zyn_bench::XorShift32 random;
  for (Step& step : s) {
    uint32_t x = random.Next();
    step.slot = static_cast<uint32_t>(x % live);
    step.size = 16 + (x >> 16) % 241;  // 16 to 256
  }
  return s;
}

uint32_t InitialSize(size_t i) {
  return 16 + static_cast<uint32_t>((i * 7919) % 241);
}

// One session for all benchmarks, ended when the program ends.
struct SessionHolder {
  Gsv* gsv = nullptr;
  SessionHolder() {
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0) std::abort();
  }
  ~SessionHolder() { UTL_destroy(gsv, 1); }
};

Gsv* Session() {
  static SessionHolder holder;
  return holder.gsv;
}

void Counters(benchmark::State& state) {
  state.counters["per_op"] = benchmark::Counter(
      2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <uint32_t Colour>
void BM_Heap(benchmark::State& state) {
  Gsv* gsv = Session();
  HEAP* heap = HEAP_create(gsv, 0, 0, "bench");
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<void*> live(n);
  for (size_t i = 0; i < n; ++i) live[i] = HEAP_alloc(gsv, heap, InitialSize(i), Colour);
  const std::vector<Step> steps = Schedule(n);
  size_t k = 0;
  for (auto _ : state) {
    const Step& s = steps[k];
    k = (k + 1) % kSchedule;
    HEAP_free(gsv, heap, live[s.slot]);
    live[s.slot] = HEAP_alloc(gsv, heap, s.size, Colour);
    benchmark::DoNotOptimize(live[s.slot]);
  }
  Counters(state);
  HEAP_destroy(gsv, heap);
}
BENCHMARK(BM_Heap<0>)->Name("BM_HeapAlloc_Zeroed")->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Heap<HEAP_NO_ZERO>)->Name("BM_HeapAlloc_NoZero")->Arg(1000)->Arg(10000)->Arg(100000);

template <bool Zeroed>
void BM_Platform(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::vector<void*> live(n);
  auto alloc = [](uint32_t size) { return Zeroed ? calloc(1, size) : malloc(size); };
  for (size_t i = 0; i < n; ++i) live[i] = alloc(InitialSize(i));
  const std::vector<Step> steps = Schedule(n);
  size_t k = 0;
  for (auto _ : state) {
    const Step& s = steps[k];
    k = (k + 1) % kSchedule;
    free(live[s.slot]);
    live[s.slot] = alloc(s.size);
    benchmark::DoNotOptimize(live[s.slot]);
  }
  Counters(state);
  for (void* p : live) free(p);
}
BENCHMARK(BM_Platform<true>)->Name("BM_Calloc")->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Platform<false>)->Name("BM_Malloc")->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
