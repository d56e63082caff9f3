// The cost of the API frame: ZynSessionSetInfo with an all-zero record (the checks, the record
// copy, the stored error and, with the API semaphore, the gate; no setting changes), without
// threads and with the semaphore, beside the work it is made of elsewhere: an empty call through
// a function pointer and a pthread mutex locked and unlocked. The same run measures the peers
// over as many rounds and reports each benchmark's ratio to them (frame_vs_call,
// frame_vs_mutex). BM_GateHalves times the gate's two halves alone: the semaphore taken and
// given, and the calling thread bound to the scheduler and unbound.
#include <pthread.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

__attribute__((noinline)) int Empty(void* session, const void* record) {
  benchmark::DoNotOptimize(session);
  benchmark::DoNotOptimize(record);
  return 0;
}
int (*volatile g_call)(void*, const void*) = Empty;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

double CallNs(int64_t rounds) {
  ZynSessionSetInfoArg record{};
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < rounds; ++i) benchmark::DoNotOptimize(g_call(&record, &record));
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         static_cast<double>(rounds);
}

double MutexNs(int64_t rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < rounds; ++i) {
    pthread_mutex_lock(&g_mutex);
    pthread_mutex_unlock(&g_mutex);
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         static_cast<double>(rounds);
}

void BM_EmptyCallThroughPointer(benchmark::State& state) {
  ZynSessionSetInfoArg record{};
  for (auto _ : state) benchmark::DoNotOptimize(g_call(&record, &record));
}

void BM_MutexLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    pthread_mutex_lock(&g_mutex);
    pthread_mutex_unlock(&g_mutex);
  }
}

void BM_SessionSetInfoZero(benchmark::State& state) {
  ZynSessionNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = zyn_bench::Installation().home();
  r.thread_flags = static_cast<uint16_t>(state.range(0));
  ZynSession* session = nullptr;
  if (ZynSessionNew(&session, &r) != 0) {
    state.SkipWithError("no session");
    return;
  }
  ZynSessionSetInfoArg zero{};
  zero.size = ZYN_SESSION_SET_INFO_MIN;
  zero.version = ZYN_VERSION;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(ZynSessionSetInfo(session, &zero));
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  const int64_t rounds = state.iterations();
  state.counters["call_ns"] = CallNs(rounds);
  state.counters["mutex_ns"] = MutexNs(rounds);
  state.counters["frame_vs_call"] = ns / state.counters["call_ns"];
  state.counters["frame_vs_mutex"] = ns / state.counters["mutex_ns"];
  ZynSessionFree(session);
}

// The two halves of the gate on their own, in a state with threads.
void BM_GateHalves(benchmark::State& state) {
  UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET);
  init.session_flags = ZYN_THREADS | ZYN_API_SEMA;
  Gsv* gsv = nullptr;
  if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0 || gsv == nullptr) {
    state.SkipWithError("no threaded state");
    return;
  }
  Sema sema{};
  SemaInit(gsv, &sema, SEMA_COUNT_WAITERS | SEMA_BINARY, 1);
  const bool bind = state.range(0) != 0;
  for (auto _ : state) {
    if (bind) {
      TaskBind(gsv);
      TaskUnbind(gsv);
    } else {
      SemaTake(gsv, &sema);
      SemaGive(gsv, &sema);
    }
  }
  SemaDestroy(gsv, &sema);
  UTL_destroy(gsv, 1);
}

BENCHMARK(BM_EmptyCallThroughPointer);
BENCHMARK(BM_MutexLockUnlock);
BENCHMARK(BM_SessionSetInfoZero)->ArgName("threads")->Arg(0)->Arg(ZYN_THREADS | ZYN_API_SEMA);
BENCHMARK(BM_GateHalves)->ArgName("bind")->Arg(0)->Arg(1);

}  // namespace
