/* Key-value tables: unsigned 32-bit keys mapped to values of a fixed width of 0 bits (presence
 * only), 1, 8, 16 or 32 bits.
 *
 * A table owns two parts. The sparse part is an AVL range tree (<zyn/avl.h>) whose
 * ranges carry their values as one constant or as a block of values (huge blocks, colour 37); it
 * takes all writes of keys that are not in the compact part. Ranges of touching keys merge while
 * the merged range holds at most TDIM_MERGE_LIMIT keys (width 0: always). The compact part is a
 * sorted key list (<zyn/slst.h>) that TdimCompress fills from the sparse part, which
 * it then empties. Reads look in the compact part first.
 *
 * Values cross the interface as uint32_t cut to the width; width 1 reads as 0 or 1 and width 0 as
 * 1 for a stored key. Buffers of several values hold elements of the width: packed bits for width
 * 1 (bit i in byte i / 8 under the mask 1 << (i % 8)), one byte per key for widths 0 and 8.
 *
 * This is the table every engine package keeps key sets and per-key values in; use it rather than
 * a map of one's own. Threads: none; a table belongs to one owner (its calls move the tree's
 * cursor). */
#ifndef ZYN_TDIM_H
#define ZYN_TDIM_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct Tdim Tdim;

#define TDIM_MERGE_LIMIT 2048u       /* keys of one merged range, widths 1 to 32 */
#define TDIM_MAX_CONSTANT 255u       /* TdimWrite: values up to this are one value for all keys */
#define TDIM_NO_POSITION 0xFFFFFFFFu /* TdimLoop's end position */

/* An empty table of width 0, 1, 8, 16 or 32 (session heap, colour 37). 0, or -2 with *out null
 * for another width or when out of memory (the parts report SLST_E_NOMEM or AVL_E_NOMEM). */
ZYN_API int TdimCreate(Gsv* gsv, Tdim** out, int width);
/* Destroys both parts and the record; nothing for null. 0. */
ZYN_API int TdimDestroy(Gsv* gsv, Tdim* table);
/* Empties both parts. 0, or -2 (null table, or SLST_E_NOMEM when a new coverage map cannot be
 * made). */
ZYN_API int TdimInit(Gsv* gsv, Tdim* table);

/* The key's value; 0 for a key stored nowhere. Result 0 (-2 only for a broken table). */
ZYN_API int TdimRead1(Gsv* gsv, Tdim* table, uint32_t key, uint32_t* value);
/* Sets one key: in the compact part when the key is in its array, else in the sparse part
 * (width 0: any value marks the key present). 0 or -2. */
ZYN_API int TdimWrite1(Gsv* gsv, Tdim* table, uint32_t key, uint32_t value);
/* Writes count keys from start into the sparse part. values is either a pointer to count values
 * of the width, or (TDIM_MAX_CONSTANT or less) one value for all keys (widths 0, 1, 8 only; -2
 * for 16 and 32). Keys of the compact array keep their compact values there, which reads prefer.
 * 0 or -2. */
ZYN_API int TdimWrite(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count, uintptr_t values);
/* Fills count elements of the width into buffer: unstored keys as 0, stored ones with their
 * values, compact keys over them (width 0: 1 or 0 per key). 0, or -2 for a broken table. */
ZYN_API int TdimRead(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count, void* buffer);
/* Removes count keys from start from both parts. 0 or -2. */
ZYN_API int TdimDelete(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count);
/* positives: the compact part's keys in the range plus the sparse part's non-zero keys in it;
 * covered: the compact part's covered count plus the sparse part's keys in it (width 0: every
 * stored key is both). 1 when covered is below count, 0 otherwise, -2 when counting fails. */
ZYN_API int TdimPoscnt(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count, uint32_t* positives,
                       uint32_t* covered);
/* Copies both parts of source into destination (TdimCopy(gsv, destination, source)). 0 or -2. */
ZYN_API int TdimCopy(Gsv* gsv, Tdim* destination, Tdim* source);
/* Walks the sparse part by runs: from the first stored key at or after *position, *start, *value
 * (as TdimRead1 gives it) and *run, the number of following keys with that value (across touching
 * ranges); *position becomes *start + *run. TDIM_NO_POSITION gives -2; no stored key left sets
 * *position to TDIM_NO_POSITION and gives -1; else 0. */
ZYN_API int TdimLoop(Gsv* gsv, Tdim* table, uint32_t* position, uint32_t* start, uint32_t* run,
                     uint32_t* value);
/* Makes the compact part from keys (count sorted keys, at most 65535, a huge block of the session
 * heap that passes to the table in every case) and empties the sparse part: each key takes its
 * old compact value, else its value in the table; the sparse ranges become covered. 0, or -2
 * after TDIM_E_COMPRESS. */
ZYN_API int TdimCompress(Gsv* gsv, Tdim* table, uint32_t* keys, uint32_t count);

ZYN_END_DECLS

#endif
