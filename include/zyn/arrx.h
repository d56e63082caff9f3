/* Arrx: a segmented array of unsigned 32-bit values that grows at either end (the sorted result
 * lists of the retrieval engine keep their document numbers in one).
 *
 * The array owns its record, its segment table and its segments (session heap, colour 32768;
 * segments are huge blocks). A segment holds up to ARRX_SEGMENT_ELEMENTS elements with spare
 * room either after or before them; a single reservation larger than that gets a segment of its
 * own size. An array has at most ARRX_MAX_SEGMENTS segments.
 *
 * Growing is two-step: ArrxExtend reserves n slots at the end or the front (they count at once
 * and read as 0), then ArrxAdd fills them in order. Reading and writing by index walk the
 * segments, so they cost the number of segments.
 *
 * Threads: none; an array belongs to one owner. A reservation must be filled before the array is
 * changed by ArrxDelete or ArrxTruncate (which drop any unfilled reservation). */
#ifndef ZYN_ARRX_H
#define ZYN_ARRX_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct Arrx Arrx;

#define ARRX_SEGMENT_ELEMENTS 1024u /* elements a segment grows to */
#define ARRX_MAX_SEGMENTS 2729u     /* segments of one array */

/* An empty array. 0, or -2 (*out null) when out of memory. */
ZYN_API int ArrxCreate(Gsv* gsv, Arrx** out);
ZYN_API uint32_t ArrxSize(Gsv* gsv, const Arrx* array);
/* Frees segments, table and record; nothing for null. */
ZYN_API int ArrxFree(Gsv* gsv, Arrx* array);
/* The element at index; 0 when index is not below the count. */
ZYN_API uint32_t ArrxRead(Gsv* gsv, const Arrx* array, uint32_t index);
/* -2 when index is not below the count, else 0. */
ZYN_API int ArrxWrite(Gsv* gsv, Arrx* array, uint32_t index, uint32_t value);
/* Reserves n slots at the end (front 0) or the beginning (front non-zero); the new elements come
 * in the order ArrxAdd fills them, before the old ones for front. 0, or -2 when out of memory or
 * when a new segment would exceed ARRX_MAX_SEGMENTS. */
ZYN_API int ArrxExtend(Gsv* gsv, Arrx* array, uint32_t n, int front);
/* Fills the next reserved slot; -2 when none is left. */
ZYN_API int ArrxAdd(Gsv* gsv, Arrx* array, uint32_t value);
/* Removes one element; -2 when index is not below the count. */
ZYN_API int ArrxDelete(Gsv* gsv, Arrx* array, uint32_t index);
/* Keeps the first count elements and frees the segments no longer used. 0, or -2 when count is
 * above the current count. */
ZYN_API int ArrxTruncate(Gsv* gsv, Arrx* array, uint32_t count);

ZYN_END_DECLS

#endif
