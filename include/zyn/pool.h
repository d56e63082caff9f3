/* Memory pools: cells of one fixed size, numbered from 1, grown chunk by chunk, with a free list.
 *
 * Chunk k (from 0) is 1024 << k bytes for k up to 4 and 16384 bytes from then on; it holds
 * chunk size / cell size cells, numbered on from the cells of the earlier chunks. A free cell holds
 * the number of the next free cell (u32) in its first word and its own number in its second, so
 * cells stay 8 bytes at least. Cells freed are reused last freed, first out; an allocated cell is
 * zero-filled and keeps no number of its own, so the caller gives the number back on free.
 *
 * Pools have no lock: a pool belongs to one task at a time. Out of memory is a null result or -2,
 * without a message. */
#ifndef ZYN_POOL_H
#define ZYN_POOL_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define MPOOL_MAX_CELL 16384u /* the largest cell: one cell fills a chunk of 16 KB */

typedef struct MPOOL {
  uint32_t nchunks;  /* chunks made so far */
  uint32_t capacity; /* entries of the chunk array */
  void** chunks;
  uint32_t free_head; /* number of the first free cell, 0 when the list is empty */
  uint32_t cell_size; /* at least 8, a multiple of 4 */
  HEAP* heap;
  uint8_t owns_heap;
  uint32_t nfree;  /* cells on the free list */
  uint32_t ncells; /* cells of all chunks made so far */
} MPOOL;

/* A pool on a heap of its own named "MPOOL" (first segment 1 KB). 0, or -2 with *out null (also
 * for a cell size above MPOOL_MAX_CELL). */
ZYN_API int MPOOL_create(Gsv* gsv, MPOOL** out, uint32_t cell_size);
/* A pool on the caller's heap (null: the session heap); the record has colour 36. */
ZYN_API int MPoolCreateFromHeap(Gsv* gsv, MPOOL** out, uint32_t cell_size, HEAP* heap);
/* A zero-filled cell, its number stored through number when given; null when a chunk or the chunk
 * array cannot be had. */
ZYN_API void* MPOOL_alloc(Gsv* gsv, MPOOL* pool, uint32_t* number);
/* Puts the cell back; a null cell is found from its number. 0, or -2 for a number that names no
 * cell. Requires: cell (when given) is the allocated cell of that number. */
ZYN_API int MPOOL_free(Gsv* gsv, MPOOL* pool, void* cell, uint32_t number);
/* The cell of that number, allocated or not; null below 1 or beyond the cells made so far. */
ZYN_API void* MPOOL_nth(Gsv* gsv, MPOOL* pool, uint32_t number);
ZYN_API uint32_t MPOOLi_numfree(Gsv* gsv, MPOOL* pool);
/* A null pool is ignored. */
ZYN_API int MPOOL_destroy(Gsv* gsv, MPOOL* pool);

ZYN_END_DECLS

#endif
