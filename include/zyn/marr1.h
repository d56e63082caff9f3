/* MARR1: a paged array of fixed-size elements, and MEMDX: a sorted index of record numbers kept
 * in such an array (the in-memory topic sets).
 *
 * A MARR1 array owns its record (session heap), its page table (a huge block of page pointers)
 * and its pages, 1024-byte zero-filled memory blocks of MARR1_PAGE_BYTES / element size elements.
 * Element sizes are 1 to 1024 bytes; arrays that MARR1_move, MARR1_insert or MARR1_remove touch
 * (and so every MEMDX index) take 1 to MARR1_MAX_MOVE_ELEMENT bytes. Indexes are checked: an
 * index at or past the count gives -2 and touches nothing.
 *
 * A MEMDX index is a MARR1 array of 4-byte record numbers, kept in the order that the caller's
 * comparison defines; the index never looks at the records themselves.
 *
 * Threads: none; an array belongs to one owner. Moves call the application's yield callback
 * (kind 333) after each element and stop when it answers non-zero. */
#ifndef ZYN_MARR1_H
#define ZYN_MARR1_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct MARR1 MARR1;

#define MARR1_PAGE_BYTES 1024u
#define MARR1_MAX_ELEMENT 1024u
#define MARR1_MAX_MOVE_ELEMENT 128u /* the move buffer */
#define MARR1_YIELD_KIND 333

/* An array of count zeroed elements of element_size bytes. 0, or -2 with *out null. */
ZYN_API int MARR1_alloc(Gsv* gsv, MARR1** out, uint32_t count, uint32_t element_size);
/* Grows (new elements read as zeros) or shrinks to count, adding or freeing whole pages. 0/-2. */
ZYN_API int MARR1_realloc(Gsv* gsv, MARR1* array, uint32_t count);
ZYN_API uint32_t MARR1_size(Gsv* gsv, const MARR1* array);
ZYN_API int MARR1_free(Gsv* gsv, MARR1* array);
/* Copies one element out; returns the element size, or -2 for a bad index. */
ZYN_API int MARR1_get(Gsv* gsv, const MARR1* array, uint32_t index, void* element);
/* Copies one element in; 0, or -2 for a bad index. */
ZYN_API int MARR1_set(Gsv* gsv, MARR1* array, uint32_t index, const void* element);
/* For 4-byte elements: the element at index (0 for a bad index) / sets it (0 or -2). */
ZYN_API uint32_t MARR1_get_long(Gsv* gsv, const MARR1* array, uint32_t index);
ZYN_API int MARR1_set_long(Gsv* gsv, MARR1* array, uint32_t index, uint32_t value);
/* destination becomes a copy of source (a missing source page copies as zeros). 0 or -2. */
ZYN_API int MARR1_copy(Gsv* gsv, MARR1* destination, const MARR1* source);
/* Moves n elements from position from to position to, one at a time (from the lowest when moving
 * down, from the highest when moving up; moving up grows the array to to + n when needed).
 * Nothing when from equals to or n is below 1. 0, or -2 (bad range, or the yield callback asked
 * to stop). */
ZYN_API int MARR1_move(Gsv* gsv, MARR1* array, int32_t from, int32_t to, int32_t n);
/* Makes room at index (0 to count) and sets the element. 0 or -2. */
ZYN_API int MARR1_insert(Gsv* gsv, MARR1* array, uint32_t index, const void* element);
/* Moves the following elements down by one and shrinks by one. 0 or -2. */
ZYN_API int MARR1_remove(Gsv* gsv, MARR1* array, uint32_t index);

/* compare(gsv, array, context, key, record): below 0 key before record, 0 equal, above 0 after. */
typedef int (*MemdxCompareFn)(Gsv* gsv, MARR1* array, uintptr_t context, uintptr_t key,
                              int32_t record);

/* Binary search: 0 with the position and record of a record equal to key; 1 with the position and
 * record of the greatest record before key, or -1 and -1 when key comes before all. An empty index
 * gives 1 and leaves the outputs alone. */
ZYN_API int MEMDX_find(Gsv* gsv, MARR1* array, MemdxCompareFn compare, uintptr_t context,
                       uintptr_t key, int32_t* position, int32_t* record);
/* The position of record, searching from the end: 0, or 1 when absent. */
ZYN_API int MEMDX_search(Gsv* gsv, const MARR1* array, int32_t record, int32_t* position);
/* mode 0: the position MEMDX_find gives for key; 1: the position of record key (MEMDX_search);
 * 2: the record MEMDX_find gives; 3: the record at position key. Returns what the search returned
 * (0 found); -2 for other modes or a bad position. */
ZYN_API int MEMDX_mapindex(Gsv* gsv, MARR1* array, MemdxCompareFn compare, uintptr_t context,
                           int mode, uintptr_t key, int32_t* out);
/* operation 1: inserts record right after the position MEMDX_find gives for key (0 in an empty
 * index); 0: removes record (-2 when absent); 2: removes it and inserts it again for key (nothing
 * with fewer than two records). An empty index gives -2 for 0 and 2; other operations -2. */
ZYN_API int MEMDX_reindex(Gsv* gsv, MARR1* array, MemdxCompareFn compare, uintptr_t context,
                          int32_t record, uintptr_t key, int operation);

ZYN_END_DECLS

#endif
