// The memory package: the session's allocation functions, the live-block count and the memory
// budget's used-memory figure, all under the memory mutex.
#include <zyn/mem.h>

#include <cstring>

#include <zyn/kos.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/memory/mem_internal.h"
#include "runtime/memory/mem_lib.h"

namespace {

void* DefaultAlloc(Gsv*, uint32_t size) {
  return kos_malloc(size);
}
void DefaultFree(Gsv*, void* block) {
  kos_free(block);
}
void* DefaultRealloc(Gsv*, void* block, uint32_t size) {
  return kos_realloc(block, size);
}

using zyn_mem::MemLock;

}  // namespace

extern "C" {

ZYN_API int MEM_initialize(Gsv* gsv, MemAllocFn allocate, MemAllocFn alternative, MemFreeFn free_fn,
                           MemReallocFn reallocate) {
  if (gsv == nullptr) return -2;
  // The record comes from the OS layer: it exists before the first heap, and the block that
  // holds the session's state comes from the functions it keeps.
  if (gsv->mem == nullptr) gsv->mem = static_cast<MemPkg*>(kos_calloc(1, sizeof(MemPkg)));
  if (gsv->mem == nullptr) return -2;
  memset(static_cast<void*>(gsv->mem), 0, sizeof *gsv->mem);
  MemPkg& m = *gsv->mem;
  m.allocate = allocate ? allocate : DefaultAlloc;
  m.alternative = alternative;
  m.free_fn = free_fn ? free_fn : DefaultFree;
  m.reallocate = reallocate ? reallocate : DefaultRealloc;
  MutexInit(gsv, &m.mutex, 0);
  return 0;
}

ZYN_API void* MEM_alloc(Gsv* gsv, uint32_t size, uint32_t flags) {
  if (gsv == nullptr || gsv->mem == nullptr || gsv->mem->allocate == nullptr) return nullptr;
  if (size == 0) {
    UTL_internal_error(gsv, 1, "0-length MEM_alloc()");
    return nullptr;
  }
  void* block;
  {
    MemLock lock(gsv);
    MemPkg& m = *gsv->mem;
    MemAllocFn fn = (flags & MEM_ALT) && m.alternative ? m.alternative : m.allocate;
    block = fn(gsv, size);
    if (block != nullptr) {
      ++m.live_blocks;
      MemStatsAdd(gsv, static_cast<int32_t>(size));
    }
  }
  if (block != nullptr && (flags & MEM_ZERO)) memset(block, 0, size);
  return block;
}

ZYN_API void MEM_free(Gsv* gsv, void* block, uint32_t size) {
  if (block == nullptr || gsv == nullptr || gsv->mem == nullptr || gsv->mem->free_fn == nullptr)
    return;
  MemLock lock(gsv);
  MemPkg& m = *gsv->mem;
  if (m.live_blocks > 0) --m.live_blocks;
  m.free_fn(gsv, block);
  MemStatsAdd(gsv, -static_cast<int32_t>(size));
}

ZYN_API void* MEM_realloc(Gsv* gsv, void* block, uint32_t new_size, uint32_t old_size,
                          uint32_t flags) {
  if (block == nullptr) return MEM_alloc(gsv, new_size, flags);
  if (gsv == nullptr || gsv->mem == nullptr || gsv->mem->reallocate == nullptr) return nullptr;
  // A reallocation to 0 bytes would free the block behind the caller's back while the caller
  // keeps it: refused like a 0-length allocation, and the block stays valid.
  if (new_size == 0) {
    UTL_internal_error(gsv, 1, "0-length MEM_realloc()");
    return nullptr;
  }
  void* moved;
  {
    MemLock lock(gsv);
    moved = gsv->mem->reallocate(gsv, block, new_size);
    if (moved != nullptr)
      MemStatsAdd(gsv, static_cast<int32_t>(static_cast<int64_t>(new_size) - old_size));
  }
  if (moved != nullptr && (flags & MEM_ZERO) && new_size > old_size)
    memset(static_cast<char*>(moved) + old_size, 0, new_size - old_size);
  return moved;
}

ZYN_API void MEM_destroy(Gsv* gsv) {
  if (gsv == nullptr) return;
  MemFreeFn free_fn = gsv->mem != nullptr && gsv->mem->free_fn ? gsv->mem->free_fn : DefaultFree;
  MemPkgRelease(gsv);
  memset(static_cast<void*>(gsv), 0, sizeof *gsv);
  free_fn(gsv, gsv);
}

ZYN_API int MEM_dump(Gsv* gsv) {
  if (gsv == nullptr || gsv->mem == nullptr) return 0;
  MemLock lock(gsv);
  MSG_message(gsv, MCLASS_DEBUG, MEM_M_DUMP, static_cast<int>(gsv->mem->live_blocks), 0);
  return 0;
}

ZYN_API int MEM_debug(Gsv*, int value) {
  return value;
}

ZYN_API int MEM_safety(void) {
  return 0;
}

}  // extern "C"

void MemPkgRelease(Gsv* gsv) {
  if (gsv == nullptr || gsv->mem == nullptr) return;
  MutexDestroy(gsv, &gsv->mem->mutex);
  kos_free(gsv->mem);
  gsv->mem = nullptr;
}
