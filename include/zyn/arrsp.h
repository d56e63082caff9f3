/* ARRSP: a sparse array of fixed-size elements addressed by number through a three-level
 * directory (top table, middle tables, pages), for per-topic temporary slots, the in-memory topic
 * sets and assist expansion.
 *
 * The array owns its record and tables (session heap, colour 31) and its pages (zero-filled
 * memory blocks of the memory package). The directory is sized once, at ARRSP_alloc, for the most
 * elements the caller expects; indexes must stay below that capacity. Middle tables and pages are
 * made when an element in them is first set, so a never-set element of an existing page reads as
 * zeros.
 *
 * Threads: none; an array belongs to one owner. */
#ifndef ZYN_ARRSP_H
#define ZYN_ARRSP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct ARRSP ARRSP;

#define ARRSP_DEFAULT_MOST 16777215u /* most elements when 0 is given */

/* Sizes the directory for most elements (0: ARRSP_DEFAULT_MOST) of element_size bytes (at least
 * 1). 0, or -2 with *out null. */
ZYN_API int ARRSP_alloc(Gsv* gsv, ARRSP** out, uint32_t most, uint32_t element_size);
/* Copies element_size bytes into the element, making its middle table and page when missing, and
 * raises the count past index. 0; ARRSP_E_NOMEM; -2 for an index beyond the capacity. */
ZYN_API int ARRSP_set(Gsv* gsv, ARRSP* array, uint32_t index, const void* element);
/* Copies the element out (when out is given): 0; -2 with out cleared when its page was never
 * made or the index is beyond the capacity. */
ZYN_API int ARRSP_get(Gsv* gsv, const ARRSP* array, uint32_t index, void* out);
/* The highest index set + 1. */
ZYN_API uint32_t ARRSP_maxelem(Gsv* gsv, const ARRSP* array);
/* Frees pages, middle tables, top table and record; nothing for null. */
ZYN_API int ARRSP_free(Gsv* gsv, ARRSP* array);

ZYN_END_DECLS

#endif
