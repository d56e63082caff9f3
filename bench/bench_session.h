// The session a benchmark runs in: quiet, without reading preferences, ended when it goes.
#ifndef ZYN_BENCH_BENCH_SESSION_H
#define ZYN_BENCH_BENCH_SESSION_H

#include "api/zyn.h"

namespace zyn_bench {

struct BenchSession {
  Gsv* gsv = nullptr;
  explicit BenchSession(int debug_flags = UTL_DEBUG_QUIET) {
    UtlInitBlock init{};
    init.debug_flags = debug_flags;
    init.skip_prefs = 1;
    UTL_init(&gsv, nullptr, nullptr, 0, &init);
  }
  ~BenchSession() {
    if (gsv != nullptr) UTL_destroy(gsv, 1);
  }
  BenchSession(const BenchSession&) = delete;
  BenchSession& operator=(const BenchSession&) = delete;
};

// One session for the whole benchmark run, made on first use.
inline Gsv* TheSession() {
  static BenchSession session;
  return session.gsv;
}

}  // namespace zyn_bench

#endif
