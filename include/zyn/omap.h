/* Object map: gives small 16-bit numbers (indices from 1) to stored pointer-sized values and
 * reuses freed numbers, last freed first.
 *
 * Values must be even (aligned pointers are): a slot holds either a value (bit 0 clear) or a
 * free link, (next free index * 2) + 1. Slot 0 heads the free list and is never handed out, so
 * index 0 means "none". The slot array grows by the growth step given at creation; indices are
 * 16 bits, so a map holds at most OMAP_MAX_SLOTS slots.
 *
 * The map owns its header and slot array (on the heap named at creation, colour 30); the values
 * belong to the caller. No lock: callers serialise its use. */
#ifndef ZYN_OMAP_H
#define ZYN_OMAP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct Omap Omap;

#define OMAP_MAX_SLOTS 65535u /* slots of a full map (index 0 included) */
#define OMAP_DEFAULT_STEP 32u /* first size and growth step when 0 is given */
#define OMAP_LOOP_END 65535u  /* cursor at the end of a loop */

/* Appends the text of one used slot at position (room bytes left, NUL included); returns the
 * number of bytes written. */
typedef int (*OmapPrintFn)(Gsv* gsv, uintptr_t argument, char* position, int room, int index,
                           uintptr_t value);

/* heap null: the session heap; size 0: OMAP_DEFAULT_STEP (also the growth step). 0, or -2 after
 * error HMAP_E_NOMEM with *out null. */
ZYN_API int OmapCreate(Gsv* gsv, Omap** out, HEAP* heap, unsigned size);
/* Stores value in the first free slot (growing the array when none is free) and returns its
 * index; 0 after error HMAP_E_NOMEM when the array cannot grow, and 0 for an odd value (an internal
 * error: it could not be told from a free link). */
ZYN_API int OmapInsert(Gsv* gsv, Omap* map, uintptr_t value);
/* The value, or 0 for index 0, an index beyond the array, or a free slot. */
ZYN_API uintptr_t OmapFind(Gsv* gsv, Omap* map, int index);
/* Frees the slot; 0, or -2 for index 0, an index beyond the array, or a free slot. */
ZYN_API int OmapDelete(Gsv* gsv, Omap* map, int index);
/* The value of the first used slot at or after *cursor; *cursor becomes its index + 1. At the
 * end (also for a null map or *cursor OMAP_LOOP_END) 0 and *cursor = OMAP_LOOP_END. */
ZYN_API uintptr_t OmapLoop(Gsv* gsv, Omap* map, uint32_t* cursor);
ZYN_API int OmapDestroy(Gsv* gsv, Omap* map);
/* Debug messages: heading OMAP_E_DUMP, the used slots through printer in lines of about 60
 * characters (class 7 code -4), heading OMAP_E_DUMP_FREE and the free-list indices. */
ZYN_API int OmapDump(Gsv* gsv, Omap* map, OmapPrintFn printer, uintptr_t argument);

ZYN_END_DECLS

#endif
