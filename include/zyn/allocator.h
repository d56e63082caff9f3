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
 *
 * All operations report out of memory by a null result or -2, without messages. */
#ifndef ZYN_ALLOCATOR_H
#define ZYN_ALLOCATOR_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* KAllocator itself is a base definition (<zyn/base.h>): packages below memory take one. */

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

#endif
