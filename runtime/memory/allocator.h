/* Allocator objects: a small record of four operations (allocate, reallocate, free, destroy) for
 * packages that take memory without a session-global state of their own (thread records,
 * semaphores, task records, hash tables, message-text providers, queues).
 *
 * Kinds:
 * - heap allocator (KHeapAllocatorNew): a protected heap of its own, safe for several threads;
 *   destroy destroys the heap with every block in it. KHeapAllocatorFromHeap wraps an existing
 *   heap (as safe as that heap; destroy frees only the record).
 * - operating-system allocator (KOSNZAllocatorNew): kos_malloc (zero-filled) / kos_realloc /
 *   kos_free; independent of any session-global state, so it may outlive every session.
 * - tracking allocator (KOSAllocatorNew): an operating-system allocator that records every block
 *   it hands out, so destroy frees every block still out. Safe for several threads.
 * - task allocator (KTaskAllocatorNew, internal to the library): a counted, locked allocator that
 *   lives until both its owner destroyed it and the last block it handed out was freed.
 *
 * All operations report out of memory by a null result or -2, without messages. */
#ifndef ZYN_RUNTIME_MEMORY_ALLOCATOR_H
#define ZYN_RUNTIME_MEMORY_ALLOCATOR_H

#include "api/zyn_base.h"

ZYN_BEGIN_DECLS

typedef struct KAllocator KAllocator;

/* The operations; each kind's record begins with this one. */
struct KAllocator {
  void* (*allocate)(KAllocator* self, size_t size);                /* zero-filled block or null */
  void* (*reallocate)(KAllocator* self, void* block, size_t size); /* the block or null */
  int (*free)(KAllocator* self, void* block);                      /* 0, or -2 when refused */
  void (*destroy)(KAllocator* self);
};

/* A block of count bytes from the allocator holding a copy of bytes, or null. */
ZYN_API void* KMemBCopy(KAllocator* allocator, const void* bytes, size_t count);

/* A protected heap named name (default sizes) with the allocator record on it; null when it
 * cannot be had. */
ZYN_API KAllocator* KHeapAllocatorNew(Gsv* gsv, const char* name);
/* The same operations over an existing heap, which it neither protects nor owns. Null for a null
 * heap. */
ZYN_API KAllocator* KHeapAllocatorFromHeap(Gsv* gsv, HEAP* heap);
ZYN_API KAllocator* KOSNZAllocatorNew(const char* name);
ZYN_API KAllocator* KOSAllocatorNew(const char* name);

ZYN_END_DECLS

#ifdef __cplusplus
/* The task package's allocator (not exported): its record, name copy and mutex come from an
 * operating-system allocator named "_TaskAllocator". Allocations are counted under its mutex; the
 * count starts at 1 for the owner. Destroy drops the owner's count; the allocator is released
 * when the count reaches 0, i.e. when the last block it handed out is freed. A failed
 * reallocation frees nothing and leaves the count. Null when it cannot be made. */
KAllocator* KTaskAllocatorNew(Gsv* gsv, const char* name);
#endif

#endif
