// The memory budget's figures, kept in the memory package's record under the memory mutex.
#include <zyn/memstats.h>

#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include "runtime/gsv.h"
#include "runtime/memory/mem_internal.h"

namespace {

constexpr uint32_t kCheckSeconds = 2;

// The fields are read without the mutex by other threads: every access is atomic.
int32_t Load(const int32_t* field) {
  return __atomic_load_n(field, __ATOMIC_RELAXED);
}
void Store(int32_t* field, int32_t value) {
  __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

using zyn_mem::MemLock;

int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

ZYN_API int MemStatsInit(Gsv* gsv, int32_t limit_kb) {
  if (gsv == nullptr) return -2;
  // 1. What the platform reports; without the available figure, three quarters of the total.
  KosSysinfo info;
  int64_t available = 0;
  bool periodic = true;
  if (kos_sysinfo(&info) < 0) {
    periodic = false;
  } else if (info.phys_avail_kb < 0) {
    periodic = false;
    if (info.phys_total_kb >= 0) available = static_cast<int64_t>(info.phys_total_kb) / 4 * 3;
  } else {
    available = info.phys_avail_kb;
  }
  // 2.
  int32_t limit = limit_kb > 0 ? limit_kb : 0;
  if (limit > 0 && limit < MEMSTATS_MIN_KB) limit = MEMSTATS_MIN_KB;
  // 3.
  int64_t base;
  if (available > 0) {
    base = available < MEMSTATS_MIN_KB ? MEMSTATS_MIN_KB : available;
    if (limit > 0 && base > limit) base = limit;
  } else {
    base = limit > 0 ? limit : 32768;
  }
  // 4.
  MSG_message(gsv, MCLASS_DEBUG, MEMSTATS_M_BASE, static_cast<int>(Clamp32(base)));
  if (gsv->mem == nullptr) return -2;
  MemLock lock(gsv);
  MemPkg& m = *gsv->mem;
  Store(&m.limit_kb, limit);
  Store(&m.budget_kb, Clamp32(base / 4 * 3));
  m.check_time = periodic ? 0 : -1;
  return 0;
}

ZYN_API int MemStatsTerm(Gsv*) {
  return 0;
}

ZYN_API int MemStatsAdd(Gsv* gsv, int32_t bytes) {
  if (gsv == nullptr || gsv->mem == nullptr) return 0;
  MemLock lock(gsv);
  MemPkg& m = *gsv->mem;
  // used_kb * 1024 + used_rem grows by bytes; the remainder stays in 0..1023.
  int64_t total = static_cast<int64_t>(Load(&m.used_kb)) * 1024 + Load(&m.used_rem) + bytes;
  int64_t kb = total >= 0 ? total / 1024 : -((-total + 1023) / 1024);
  Store(&m.used_kb, Clamp32(kb));
  Store(&m.used_rem, static_cast<int32_t>(total - kb * 1024));
  return 0;
}

ZYN_API int MemStatsCheckMemsize(Gsv* gsv) {
  // The periodic checks keep the date package's time: without that package they do not run.
  if (gsv == nullptr || gsv->mem == nullptr || gsv->hooks.date_now == nullptr) return 0;
  MemPkg& m = *gsv->mem;
  if (__atomic_load_n(&m.check_time, __ATOMIC_RELAXED) < 0) return 0;
  int64_t now = gsv->hooks.date_now(gsv);
  MemLock lock(gsv);
  if (m.check_time < 0 || now - m.check_time <= kCheckSeconds) return 0;
  m.check_time = now;
  KosSysinfo info;
  if (kos_sysinfo(&info) < 0 || info.phys_avail_kb < 0) {
    m.check_time = -1;  // nothing to look at: periodic checks go off
    return 0;
  }
  int64_t a = static_cast<int64_t>(info.phys_avail_kb) / 4 * 3;
  int64_t used = Load(&m.used_kb);
  int32_t limit = Load(&m.limit_kb);
  if (a < 1) {
    Store(&m.budget_kb, Clamp32(used));  // nothing more may be used
  } else if (limit > 0 && used + a > limit) {
    Store(&m.budget_kb, limit);
  } else if (used + a > MEMSTATS_MIN_KB) {
    Store(&m.budget_kb, Clamp32(used + a));
  }
  return 0;
}

ZYN_API int32_t MemStatsAvailKbytes(Gsv* gsv) {
  if (gsv == nullptr || gsv->mem == nullptr) return 0;
  int32_t budget = Load(&gsv->mem->budget_kb);
  if (budget == 0) return 0;
  return Clamp32(static_cast<int64_t>(budget) - Load(&gsv->mem->used_kb));
}

ZYN_API int32_t MemStatsUsedKbytes(Gsv* gsv) {
  return gsv == nullptr || gsv->mem == nullptr ? 0 : Load(&gsv->mem->used_kb);
}

}  // extern "C"
