// The memory package's record (gsv->mem) and the lock that guards it; the memory budget's
// figures live in the same record under the same mutex. C++ only.
#ifndef ZYN_RUNTIME_MEMORY_MEM_INTERNAL_H
#define ZYN_RUNTIME_MEMORY_MEM_INTERNAL_H

#include <zyn/mem.h>
#include <zyn/sync.h>

#include "runtime/gsv.h"

// The memory package's record: the allocation functions, the live-block count and the memory
// budget's figures. Made by MEM_initialize outside any heap (it exists before the first one).
struct MemPkg {
  MemAllocFn allocate;
  MemAllocFn alternative;
  MemFreeFn free_fn;
  MemReallocFn reallocate;
  uint32_t live_blocks;
  // Memory budget: used memory kept as kilobytes and a remainder of 0 to 1023 bytes.
  int32_t used_kb;
  int32_t used_rem;
  int32_t limit_kb;
  int32_t budget_kb;
  int64_t check_time;  // seconds of the last budget check; -1: no periodic checks
  Mutex mutex;         // recursive
};

namespace zyn_mem {

// Holds the memory mutex for the length of a scope.
class MemLock {
 public:
  explicit MemLock(Gsv* gsv) : gsv_(gsv) { MutexLock(gsv_, &gsv_->mem->mutex); }
  ~MemLock() { MutexUnlock(gsv_, &gsv_->mem->mutex); }
  MemLock(const MemLock&) = delete;
  MemLock& operator=(const MemLock&) = delete;

 private:
  Gsv* gsv_;
};

}  // namespace zyn_mem

#endif  // ZYN_RUNTIME_MEMORY_MEM_INTERNAL_H
