/* The system's own sorts: quicksorts of arrays (any element width, 32-bit and 16-bit values,
 * pointers), a stable sort of singly linked lists, and a stable record sort that returns record
 * numbers. No state of their own.
 *
 * Comparators take the session-global state first and return a signed integer: positive when the
 * first item must come after the second. The array quicksorts only test for a result above 0 (and
 * are not stable); the list and record sorts test for a result below 1 (and are stable). The
 * members marked "yields" call UTL_yield while they work when the session has a yield callback
 * (the answer is ignored). */
#ifndef ZYN_SORT_H
#define ZYN_SORT_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Built-in comparator codes of SortQsort4 and SortQsort2, given in place of a comparator. */
#define SORT_UNSIGNED_ASCENDING 1
#define SORT_UNSIGNED_DESCENDING 2
#define SORT_SIGNED_ASCENDING 3
#define SORT_SIGNED_DESCENDING 4

typedef int (*SortCompareFn)(Gsv* gsv, const void* a, const void* b);
typedef int (*SortCompareArgFn)(Gsv* gsv, const void* a, const void* b, uintptr_t argument);
typedef int (*SortCompare4Fn)(Gsv* gsv, uint32_t a, uint32_t b);
typedef int (*SortCompare2Fn)(Gsv* gsv, uint16_t a, uint16_t b);
typedef int (*SortComparePtrFn)(Gsv* gsv, void* a, void* b);
typedef int (*SortComparePtrArgFn)(Gsv* gsv, void* a, void* b, uintptr_t argument);

ZYN_API void SortQsort(Gsv* gsv, void* base, uint32_t count, uint32_t width, SortCompareFn compare);
ZYN_API void SortQsortArg(Gsv* gsv, void* base, uint32_t count, uint32_t width,
                          SortCompareArgFn compare, uintptr_t argument);
/* compare: a comparator, or a built-in code 1 to 4 cast to the pointer type (yields). */
ZYN_API void SortQsort4(Gsv* gsv, uint32_t* base, uint32_t count, SortCompare4Fn compare);
ZYN_API void SortQsort2(Gsv* gsv, uint16_t* base, uint32_t count, SortCompare2Fn compare);
ZYN_API void SortQsortPtr(Gsv* gsv, void** base, uint32_t count, SortComparePtrFn compare);
ZYN_API void SortQsortPtrArg(Gsv* gsv, void** base, uint32_t count, SortComparePtrArgFn compare,
                             uintptr_t argument);

/* A list node begins with its next pointer; its second word is scratch space the caller may
 * offer (this implementation keeps its own and never writes it). */
typedef int (*SortLinkCompareFn)(Gsv* gsv, void* a, void* b);
/* Sorts the list *head ascending and stably; *head becomes the new first node. */
ZYN_API int SortLink(Gsv* gsv, void** head, SortLinkCompareFn compare, int use_scratch);

/* Sets *out to a new list (session heap, colour 33) of the numbers 0 to count - 1 ordered so
 * that the records they index are ascending (stable); 0, or -2 and null when memory runs out. */
ZYN_API int YSort(Gsv* gsv, const void* records, uint32_t count, uint32_t record_size,
                  SortCompareFn compare, uint32_t** out);
ZYN_API int YSortFreeRecnos(Gsv* gsv, uint32_t* list);

ZYN_END_DECLS

#endif
