/* The memory package: the allocation functions given at start-up, wrapped with live-block
 * counting and the memory budget's used-memory figure.
 *
 * Every other allocation of the system (heaps, pools, the session-global state itself) stands on
 * these calls. The memory mutex guards the functions and counters, so any thread may call them. */
#ifndef ZYN_MEM_H
#define ZYN_MEM_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Memory functions: each gets the session-global state first. */
typedef void* (*MemAllocFn)(Gsv* gsv, uint32_t size);
typedef void (*MemFreeFn)(Gsv* gsv, void* block);
typedef void* (*MemReallocFn)(Gsv* gsv, void* block, uint32_t size);

/* Flags of MEM_alloc and MEM_realloc; the low bits are a label that is ignored (the system
 * passes 3). */
#define MEM_ZERO 0x8000u /* fill with zero bytes */
#define MEM_ALT 0x4000u  /* use the alternative allocation function when there is one */

/* Clears the package fields, installs the functions (null allocate, free or reallocate mean the
 * operating-system layer's) and creates the memory mutex. Result 0. */
ZYN_API int MEM_initialize(Gsv* gsv, MemAllocFn allocate, MemAllocFn alternative, MemFreeFn free_fn,
                           MemReallocFn reallocate);
/* A block of size bytes or null; size 0 is an internal error of level 1. */
ZYN_API void* MEM_alloc(Gsv* gsv, uint32_t size, uint32_t flags);
/* Returns a block; size is what was allocated and only feeds the counters. Null is ignored. */
ZYN_API void MEM_free(Gsv* gsv, void* block, uint32_t size);
/* Resizes; null block means MEM_alloc. On failure null, and the old block stays valid; a new
 * size of 0 is an internal error of level 1 (null, the block kept). With MEM_ZERO the grown bytes
 * are zero-filled. */
ZYN_API void* MEM_realloc(Gsv* gsv, void* block, uint32_t new_size, uint32_t old_size,
                          uint32_t flags);
/* Destroys the memory mutex, zero-fills the whole session-global state and frees its block.
 * Requires: nothing uses the state any more (the last step of UTL_destroy). */
ZYN_API void MEM_destroy(Gsv* gsv);
/* Reports debug message 270 (class 7) with the live-block count and 0. Result 0. */
ZYN_API int MEM_dump(Gsv* gsv);
ZYN_API int MEM_debug(Gsv* gsv, int value);
ZYN_API int MEM_safety(void);

/* Unaligned little-endian access. */
ZYN_API uint16_t MEM_shortp(const void* p);
ZYN_API uint32_t MEM_longp(const void* p);
ZYN_API uint32_t MEM_threep(const void* p);
ZYN_API uint16_t MEM_set_shortp(void* p, uint16_t value);
ZYN_API uint32_t MEM_set_longp(void* p, uint32_t value);
ZYN_API uint32_t MEM_set_threep(void* p, uint32_t value);

/* Moves count bytes between possibly overlapping areas; count 0 or less does nothing. */
ZYN_API void xMemmove(void* destination, const void* source, int count);

ZYN_END_DECLS

#endif
