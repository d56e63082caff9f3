/* Range maps: ranges of unsigned 32-bit numbers, each with an optional small value.
 *
 * A map owns an AVL range tree (<zyn/avl.h>) and its record (session heap, colour
 * 30). The value width is fixed at creation: 0 (no value: a plain set of ranges), 2 (a 16-bit
 * value), 4 (a 32-bit value) or 8 (a pointer-sized value, so a range may carry an address).
 * A map made with merge set joins ranges that touch; otherwise they stay apart.
 *
 * A range that carries a value is never cut: with a width other than 0 only whole ranges can be
 * deleted, and writing inside an existing range changes its value only when the new range begins
 * where the old one does. A merged range takes the value of the piece that begins it.
 *
 * Threads: none; a map belongs to one owner. Every call may move the tree's cursor. */
#ifndef ZYN_NMAP_H
#define ZYN_NMAP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct Nmap Nmap;

/* An empty map. 0; -2 with *out null after NMAP_E_NOMEM. A width other than 0, 2, 4 and 8 is
 * a programming error (internal error "Nmap type"), then -2. */
ZYN_API int NmapCreate(Gsv* gsv, Nmap** out, int merge, int width);
/* Frees the map; nothing for null. */
ZYN_API int NmapDestroy(Gsv* gsv, Nmap* map);
/* Writes start..start+length-1 with the value (cut to the width). 0 or -2. */
ZYN_API int NmapInsert(Gsv* gsv, Nmap* map, uint32_t start, uint32_t length, uintptr_t value);
/* Removes the range. With a value width, a deletion that would cut a stored range gives -2 and
 * changes nothing. */
ZYN_API int NmapDelete(Gsv* gsv, Nmap* map, uint32_t start, uint32_t length);
/* -2 when no range holds number; else 0 with the range's length, number's offset in it, and the
 * value written in the map's width (uint16_t for 2, uint32_t for 4, uintptr_t for 8). Each output
 * only when given. */
ZYN_API int NmapFind(Gsv* gsv, Nmap* map, uint32_t number, uint32_t* length, uint32_t* offset,
                     void* value);
/* Writes every range of source into destination. Requires: both maps have the same width (-2
 * otherwise). */
ZYN_API int NmapCopy(Gsv* gsv, Nmap* destination, Nmap* source);
/* Looks at *start..*start+*length-1:
 *   nothing stored: 1, nothing changes;
 *   it begins with a stored run: *start moves past the run (at most to the range's end), *length
 *     drops by as much, 0;
 *   it begins unstored: *length becomes that stretch's length, 0, provided the stored part after
 *     it reaches the range's end; else internal error "Nmap invalid range" (level 1) and -2. */
ZYN_API int NmapReadInv(Gsv* gsv, Nmap* map, uint32_t* start, uint32_t* length);
/* The value of second's range holding high + 1 or next above it; when there is none and low is
 * above 0, of first's range holding low - 1 or next below it. -2 when neither exists, else 0 with
 * the value written in first's width (as NmapFind). */
ZYN_API int NmapNext(Gsv* gsv, Nmap* first, Nmap* second, uint32_t low, uint32_t high, void* value);
ZYN_API int NmapDump(Gsv* gsv, Nmap* map);

ZYN_END_DECLS

#endif
