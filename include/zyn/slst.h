/* Sorted key lists: the compact form of a key-value table (<zyn/tdim.h>).
 *
 * A list owns a sorted array of at most SLST_MAX_KEYS unsigned 32-bit keys (a huge block of the
 * session heap, no duplicates), a parallel array of values of its width, and a coverage map (a
 * value-less merging range map, <zyn/nmap.h>) of the key ranges it knows: a key
 * inside a covered range but not in the array is known to have the value 0.
 *
 * Widths: 0 and 8 one byte per key (width 0 holds 1 for a present key), 1 one bit per key (bit i
 * in byte i / 8 under the mask 1 << (i % 8)), 16 two bytes, 32 four bytes. Values are read and
 * written as uint32_t, cut to the width.
 *
 * Normally used only through the key-value tables; calls without gsv do not allocate.
 * Threads: none; a list belongs to one owner. */
#ifndef ZYN_SLST_H
#define ZYN_SLST_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct Slst Slst;
typedef struct Tdim Tdim;

#define SLST_MAX_KEYS 65535u    /* the key count is 16-bit */
#define SLST_NO_POSITION 65535u /* SlstLoop's end position */

/* An empty list with its coverage map (session heap, colour 32768). 0, or SLST_E_NOMEM
 * (*out null). */
ZYN_API int SlstNew(Gsv* gsv, int width, Slst** out);
/* Frees keys, values, coverage map and record; nothing for null. */
ZYN_API int SlstFree(Gsv* gsv, Slst* list);
/* Empties the list and makes a new coverage map. -2 for null, SLST_E_NOMEM. */
ZYN_API int SlstInit(Gsv* gsv, Slst* list);

/* 0 with the key's value; 1 with 0 when the key is not in the array; -2 with 0 for a width other
 * than 0, 1, 8, 16, 32. */
ZYN_API int SlstRead1(const Slst* list, uint32_t key, uint32_t* value);
/* Sets the value of a key already in the array (cut to the width; width 1: non-zero sets the bit).
 * 1 when the key is not in the array (nothing is added); -2 for another width. */
ZYN_API int SlstWrite1(Slst* list, uint32_t key, uint32_t value);
/* Removes the range from the coverage map and sets every array key in it to 0 (keys stay). */
ZYN_API int SlstDelete(Gsv* gsv, Slst* list, uint32_t start, uint32_t length);
/* For every array key with start <= key < start + count writes its value at element key - start
 * of buffer (elements of the list's width); other elements are left alone. 0, or -2. */
ZYN_API int SlstRead(const Slst* list, uint32_t start, uint32_t count, void* buffer);
/* keys: the array keys in the range; covered: the covered part of it taken with NmapReadInv.
 * 1 when part of the range is not covered (and when none is: then both are 0), else 0; -2 when
 * the coverage cannot be read. */
ZYN_API int SlstPoscnt(Gsv* gsv, Slst* list, uint32_t start, uint32_t length, uint32_t* keys,
                       uint32_t* covered);
/* Destination's coverage becomes a copy of source's, its keys and values copies in new blocks.
 * SLST_E_NOMEM; -2 when source has keys and the widths differ. */
ZYN_API int SlstCopy(Gsv* gsv, Slst* destination, const Slst* source);
/* Marks the range covered. 0 or -2. */
ZYN_API int SlstAddRange(Gsv* gsv, Slst* list, uint32_t start, uint32_t length);
/* At *position (SLST_NO_POSITION or past the end: *position becomes SLST_NO_POSITION, -1): the
 * key there, its value and the length of the run of entries whose keys follow one another and
 * whose values are equal; 0. The position is not advanced. */
ZYN_API int SlstLoop(const Slst* list, uint32_t* position, uint32_t* key, uint32_t* run,
                     uint32_t* value);
/* Replaces the array by keys (count sorted keys, a huge block of the session heap that passes to
 * the list in every case): each key keeps its old value when it was in the array, else takes its
 * value from table (TdimRead1). SLST_E_NOMEM; -2 for more than SLST_MAX_KEYS keys. */
ZYN_API int SlstReLoad(Gsv* gsv, Slst* list, Tdim* table, uint32_t* keys, uint32_t count);

ZYN_END_DECLS

#endif
