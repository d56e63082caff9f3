/* Sorted map: keeps caller records sorted by a signed 32-bit key stored inside each record.
 *
 * Keys are unique. Two keys compare by the sign of their 32-bit difference, so the keys of one
 * map must lie within 2^31 of one another. The map holds pointers to the records; it never copies
 * or frees them. The item array grows by half its count, at least SMAP_GROW_MIN and at most
 * SMAP_GROW_MAX entries at a time.
 *
 * The map owns its header and item array (session heap, colour 30). No lock: callers serialise
 * its use. */
#ifndef ZYN_SMAP_H
#define ZYN_SMAP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct Smap Smap;

#define SMAP_GROW_MIN 8u
#define SMAP_GROW_MAX 128u
#define SMAP_NOT_FOUND ((void*)(uintptr_t)-1) /* SmapFind: no key is smaller */

/* 0, or the code of error SMAP_E_NOMEM with *out null. */
ZYN_API int SmapCreate(Gsv* gsv, Smap** out, int key_offset);
/* Inserts the record at its place; 0, or the code of error SMAP_E_DUPLICATE (the key is present) or
 * of error SMAP_E_NOMEM (out of memory; the map stays as it was). */
ZYN_API int SmapInsert(Gsv* gsv, Smap* map, void* record);
/* Removes the record with that record's key; 0, or -2 when the key is absent (error
 * SMAP_E_NOT_FOUND with the key when report is set). */
ZYN_API int SmapDelete(Gsv* gsv, Smap* map, void* record, int report);
/* 0 and *out = the record when the key is present; 1 and *out = the record with the next
 * smaller key when it is absent, or SMAP_NOT_FOUND when no key is smaller. */
ZYN_API int SmapFind(Gsv* gsv, Smap* map, int32_t key, void** out);
/* The record at index *cursor (ascending keys) and *cursor + 1; null at the end. Start with 0. */
ZYN_API void* SmapLoop(Gsv* gsv, Smap* map, uint32_t* cursor);
ZYN_API uint32_t SmapSize(Gsv* gsv, Smap* map);
/* Frees the item array and header; the records are not freed. */
ZYN_API int SmapDestroy(Gsv* gsv, Smap* map);

ZYN_END_DECLS

#endif
