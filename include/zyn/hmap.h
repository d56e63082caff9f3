/* Handle map: hands out 32-bit keys for stored pointer-sized values (object pointers) and tells
 * stale keys apart by a generation byte.
 *
 * A key is slot (bits 0-7), page (bits 8-23) and the slot's generation at insertion (bits 24-31).
 * Page 0 slot 0 is never used, so key 0 stands for "no entry". Deleting a slot raises its
 * generation (modulo 256), so the old key no longer finds the slot's next value. Each value has a
 * 16-bit tag chosen by its inserter; HMAP_ANY_TAG is reserved and selects every tag in HmapLoop.
 *
 * The map owns its pages and page table (session heap, colour 30); the values belong to the
 * caller. No lock: a caller that shares a map between threads serialises its use. Failures are
 * reported as error HMAP_E_NOMEM (class 2). */
#ifndef ZYN_HMAP_H
#define ZYN_HMAP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct Hmap Hmap;

#define HMAP_PAGE_SLOTS 256u  /* slots per page */
#define HMAP_MAX_PAGES 32768u /* pages of a full map */
#define HMAP_TABLE_STEP 16u   /* the page table grows by this many entries */
#define HMAP_ANY_TAG 0xFFFFu  /* reserved tag: HmapLoop selects every tag */
#define HMAP_LOOP_END (HMAP_MAX_PAGES * HMAP_PAGE_SLOTS) /* cursor after the last slot */

/* Makes the header and the first page; 0, or -2 after error HMAP_E_NOMEM with *out null. */
ZYN_API int HmapNew(Gsv* gsv, Hmap** out);
/* Frees pages, page table and header; a null map is ignored. */
ZYN_API void HmapFree(Hmap* map);
/* Stores value (not 0) with tag (not HMAP_ANY_TAG) and returns its key; 0 when the value is 0,
 * the tag is reserved, or the map is full or out of memory (error HMAP_E_NOMEM). */
ZYN_API uint32_t HmapInsert(Hmap* map, uint16_t tag, uintptr_t value);
/* The value, or 0 for a key whose page is out of range, whose slot is free or whose generation
 * differs. */
ZYN_API uintptr_t HmapLookupByKey(Hmap* map, uint32_t key);
/* The key of the first slot (page and slot order) holding value, or 0; linear in the map. */
ZYN_API uint32_t HmapLookupByHandle(Hmap* map, uintptr_t value);
/* Frees the slot; 0, or -2 when the key is not valid. */
ZYN_API int HmapDeleteByKey(Hmap* map, uint32_t key);
/* The key of the next used slot at or after *cursor (page * 256 + slot) with that tag (any tag
 * for HMAP_ANY_TAG); *cursor becomes its position + 1. At the end 0 and *cursor = HMAP_LOOP_END.
 * Start with *cursor = 0. */
ZYN_API uint32_t HmapLoop(Hmap* map, uint16_t tag, uint32_t* cursor);
/* Debug messages (class 7): the page and free-list figures and, when detailed, every slot. */
ZYN_API int HmapDump(Hmap* map, int detailed);

ZYN_END_DECLS

#endif
