// Helpers shared by the memory package and the memory budget's figures (runtime/tasks/
// memstats.cc), which keep their state under the same mutex in gsv->mem. Nothing here is
// exported, and unlike mem.h this header is C++ only.
#ifndef ZYN_RUNTIME_MEMORY_MEM_INTERNAL_H
#define ZYN_RUNTIME_MEMORY_MEM_INTERNAL_H

#include <zyn/sync.h>
#include "runtime/gsv.h"

namespace zyn_mem {

// Holds the memory mutex for the length of a scope.
class MemLock {
 public:
  explicit MemLock(Gsv* gsv) : gsv_(gsv) { MutexLock(gsv_, &gsv_->mem.mutex); }
  ~MemLock() { MutexUnlock(gsv_, &gsv_->mem.mutex); }
  MemLock(const MemLock&) = delete;
  MemLock& operator=(const MemLock&) = delete;

 private:
  Gsv* gsv_;
};

}  // namespace zyn_mem

#endif  // ZYN_RUNTIME_MEMORY_MEM_INTERNAL_H
