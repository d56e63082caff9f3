/* LIST: a singly linked list of pointer-sized values with a signature word.
 *
 * A list owns its record and items (blocks of the list's heap, colour 12; the session heap when
 * none is given). Values are the caller's: the list frees them only in LIST_empty, and then as
 * blocks of the list's heap. Positions 0 to count - 1 address items (insert takes 0 to count).
 *
 * Every access except LIST_member, LIST_size, LIST_heap, LIST_iterate and LIST_empty first checks
 * the list (signature, first/last links against the count, the position); a failed check is a
 * programming error (an internal error that ends the process unless debug flag bit 0 is set,
 * after which the call fails with -2, 0 or null).
 *
 * Threads: none; a list belongs to one owner and is as safe as its heap. */
#ifndef ZYN_LIST_H
#define ZYN_LIST_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct LIST LIST;

#define LIST_SIGNATURE 0xf0e1d2c3u
#define LIST_2ARR_MAX_ITEMS 8187u /* most items LIST_2arr turns into an array */

/* iterate callback: function(gsv, value, argument, position); 0 stops the walk. */
typedef int (*ListIterateFn)(Gsv* gsv, uintptr_t value, uintptr_t argument, int32_t position);

/* An empty list on heap (null: the session heap); null when out of memory. */
ZYN_API LIST* LIST_create(Gsv* gsv, HEAP* heap);
/* Frees the items and the record, not the values. */
ZYN_API int LIST_destroy(Gsv* gsv, LIST* list);
/* Inserts value at position (0 to count). 0, or -2 when out of memory or the check fails. */
ZYN_API int LIST_insert(Gsv* gsv, LIST* list, int32_t position, uintptr_t value);
ZYN_API int LIST_append(Gsv* gsv, LIST* list, uintptr_t value);
/* The value at position (0 for a failed check). */
ZYN_API uintptr_t LIST_get(Gsv* gsv, LIST* list, int32_t position);
/* Removes the item at position. 0 or -2. */
ZYN_API int LIST_remove(Gsv* gsv, LIST* list, int32_t position);
/* Removes the item at position and inserts value there. 0 or -2. */
ZYN_API int LIST_replace(Gsv* gsv, LIST* list, int32_t position, uintptr_t value);
/* The position of the first item equal to value, or -2. */
ZYN_API int32_t LIST_member(Gsv* gsv, LIST* list, uintptr_t value);
/* Frees every item and every value (as a block of the list's heap); the list stays, empty.
 * Requires: every value is a block of the list's heap. */
ZYN_API int LIST_empty(Gsv* gsv, LIST* list);
ZYN_API int32_t LIST_size(Gsv* gsv, const LIST* list);
ZYN_API HEAP* LIST_heap(Gsv* gsv, const LIST* list);
/* A new block of count + 1 values on the list's heap: the values in order and a final 0. Free it
 * with HEAP_free_huge on that heap. Null when out of memory or the list has more than
 * LIST_2ARR_MAX_ITEMS items. */
ZYN_API uintptr_t* LIST_2arr(Gsv* gsv, LIST* list);
/* A new list on heap holding the n values in order; null when out of memory. */
ZYN_API LIST* LIST_arr2(Gsv* gsv, const uintptr_t* values, int32_t n, HEAP* heap);
/* Calls function for each item in order; the position of the first call that gave 0, or -2 when
 * the list is empty or no call gave 0. */
ZYN_API int32_t LIST_iterate(Gsv* gsv, LIST* list, ListIterateFn function, uintptr_t argument);

ZYN_END_DECLS

#endif
