// Cooperative hand-over between two tasks: each yields in turn, so every yield releases the
// other task's thread and parks its own. Items processed are switches; items per second is the
// switch rate.
#include <benchmark/benchmark.h>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

struct Yielder {
  int64_t rounds;
};

int YieldLoop(Gsv* gsv, uintptr_t argument, Thread*) {
  const Yielder* y = reinterpret_cast<const Yielder*>(argument);
  for (int64_t i = 0; i < y->rounds; ++i) TaskWaitCond(gsv, 0, 0, 0, nullptr);
  return 0;
}

void BM_CooperativeHandOver(benchmark::State& state) {
  UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET);
  init.session_flags = 1;
  Gsv* gsv = nullptr;
  if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0 || gsv == nullptr) {
    state.SkipWithError("no threaded session");
    return;
  }
  Yielder y{state.range(0)};
  int64_t switches = 0;
  for (auto _ : state) {
    Task* a = nullptr;
    Task* b = nullptr;
    TaskCreate(gsv, &a, TASK_SELF, 0, YieldLoop, reinterpret_cast<uintptr_t>(&y), 3, "a");
    TaskCreate(gsv, &b, TASK_SELF, 0, YieldLoop, reinterpret_cast<uintptr_t>(&y), 3, "b");
    TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr);
    switches += 2 * y.rounds;
  }
  state.SetItemsProcessed(switches);
  UTL_destroy(gsv, 1);
}

BENCHMARK(BM_CooperativeHandOver)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
