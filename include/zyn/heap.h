/* The heap package: a segmented sub-allocator over the memory package.
 *
 * A heap takes segments of at most 32 KB and carves blocks of 1 to 32752 bytes out of them (first
 * fit over address-ordered free lists, merged at once); "huge" blocks of any size come straight
 * from the memory package but are still owned by a heap. Destroying a heap frees every block in
 * it. Every block carries a colour, so all blocks of one colour can be freed together.
 *
 * Colours: 32768 means none (stored as 2); colour bit HEAP_NO_ZERO asks for no zero-filling.
 * The package's own blocks (heap headers, descriptor chunks, spare reserves) are never freed by
 * colour. Trace flag bit 1 traces every operation to output slot 3.
 *
 * A null heap argument means the session heap (HEAP0), the default heap of every caller. An
 * invalid heap is the fatal internal error "<operation> Failed".
 * An unprotected heap belongs to one task at a time; after HEAP_protect every operation on it
 * holds the heap's own (recursive) mutex. */
#ifndef ZYN_HEAP_H
#define ZYN_HEAP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define HEAP_MAX_BLOCK 32752u     /* largest block HEAP_alloc serves */
#define HEAP_HUGE_THRESHOLD 8192u /* from this size on the huge calls use huge blocks */
#define HEAP_NO_COLOR 32768u      /* no particular colour */
#define HEAP_NO_ZERO 0x10000u     /* colour bit: do not zero-fill the block */

/* Called when the spare reserve of a heap was released: callback(gsv, argument). */
typedef int (*HeapSpareFn)(Gsv* gsv, uintptr_t argument);

/* The package state and the session heap; start-up makes them, the last two tear-down steps
 * destroy them. HEAP0_destroy frees every heap still alive (their headers live in the session
 * heap). -2 when out of memory. */
ZYN_API int HEAP_pkg_create(Gsv* gsv);
ZYN_API int HEAP_pkg_destroy(Gsv* gsv);
ZYN_API int HEAP0_create(Gsv* gsv);
ZYN_API int HEAP0_destroy(Gsv* gsv);
ZYN_API int HEAP0_check(Gsv* gsv, int level);
ZYN_API int HEAP0_has_spare(Gsv* gsv);

/* A new heap (first segment and extension sizes in kilobytes, 0 meaning 16 and 4; a segment
 * never exceeds 32 KB, so larger sizes count as 32); null when out of memory. Traces
 * "*heap* %lx created". */
ZYN_API HEAP* HEAP_create(Gsv* gsv, unsigned first_kb, unsigned extension_kb, const char* name);
/* HEAP_create and HEAP_set_spare; null (nothing left behind) when either fails. */
ZYN_API HEAP* HEAP_create_spare(Gsv* gsv, unsigned first_kb, unsigned extension_kb,
                                const char* name, unsigned spare_size, HeapSpareFn callback,
                                uintptr_t argument);
/* Frees every block of the heap and, for a heap other than the session heap, the heap itself.
 * A null heap is ignored. Result 0, or -2 for a heap that is not one of this session's.
 * Requires: no other thread uses the heap. */
ZYN_API int HEAP_destroy(Gsv* gsv, HEAP* heap);
/* on: every later operation on the heap holds its own recursive mutex; off: no more mutex.
 * 0, or -2 when the mutex operation fails.
 * Requires: no other thread uses the heap while protection is switched. */
ZYN_API int HEAP_protect(Gsv* gsv, HEAP* heap, int on);

/* A block of 1 to 32752 bytes (8-byte aligned), zero-filled unless the colour has
 * HEAP_NO_ZERO, or null. 0 and larger sizes are internal errors of level 1. */
ZYN_API void* HEAP_alloc(Gsv* gsv, HEAP* heap, uint32_t size, uint32_t colour);
/* 0; a null block is ignored.
 * Requires: block is null or a live block of heap; anything else is the fatal internal error
 * "HEAP_free Failed" (with debug flag bit 0: reported, result -2). */
ZYN_API int HEAP_free(Gsv* gsv, HEAP* heap, void* block);
/* A new block of new_size bytes holding the old contents (as much as fits), the old block
 * freed; null when out of memory (the old block stays). A null block means HEAP_alloc.
 * Requires: block is a live ordinary block of heap with this colour ("HEAP_realloc Failed"). */
ZYN_API void* HEAP_realloc(Gsv* gsv, HEAP* heap, void* block, uint32_t new_size, uint32_t colour);
/* A copy of the text and its NUL, or null (also for a null text). The _big form puts copies of
 * 8192 bytes or more into huge blocks; free those with HEAP_free_huge. */
ZYN_API char* HEAP_strcpy(Gsv* gsv, HEAP* heap, const char* text, uint32_t colour);
ZYN_API char* HEAP_strcpy_big(Gsv* gsv, HEAP* heap, const char* text, uint32_t colour);

/* Blocks of any size; below 8192 bytes they are ordinary blocks, so the free and realloc calls
 * accept both kinds. A huge block stays huge when it is resized. Failures as for the ordinary
 * calls, named "HEAP_free_huge" and "HEAP_realloc_huge". */
ZYN_API void* HEAP_alloc_huge(Gsv* gsv, HEAP* heap, uint32_t size, uint32_t colour);
ZYN_API int HEAP_free_huge(Gsv* gsv, HEAP* heap, void* block);
ZYN_API void* HEAP_realloc_huge(Gsv* gsv, HEAP* heap, void* block, uint32_t new_size,
                                uint32_t colour);

/* Frees every block and huge block of the colour (the package's own blocks excepted); 0 or -2.
 * Colours 9 to 63 are kept only with debug flag 0x4000: without it they cannot be freed by
 * colour (internal error of level 1, -2). Ordinary blocks keep 8 bits of their colour, so a
 * colour above 255 finds only huge blocks. */
ZYN_API int HEAP_free_color(Gsv* gsv, HEAP* heap, uint32_t colour);
/* Sets the spare reserve (size 0 means 8192): a block kept back and released when the heap
 * finds no memory, after which callback(gsv, argument) is called (without one, warning 320 is
 * reported). The next successful free allocates it again. 0, or -2. */
ZYN_API int HEAP_set_spare(Gsv* gsv, HEAP* heap, unsigned size, HeapSpareFn callback,
                           uintptr_t argument);
/* 1 when the spare reserve is set and its block is present, else 0. */
ZYN_API int HEAP_has_spare(Gsv* gsv, HEAP* heap);
/* The data bytes of all segments plus the sizes of all huge blocks. */
ZYN_API uint32_t HEAP_size(Gsv* gsv, HEAP* heap);
/* 0 when the heap is sound, else the fatal internal error "HEAP_check Failed" and -2. A level
 * above 0 reports the totals as message MSG_E_TEXT (class 4), formatted by the text of
 * HEAP_E_TOTALS with bytes in use, blocks in use, free bytes and free blocks (int each). */
ZYN_API int HEAP_check(Gsv* gsv, HEAP* heap, int level);
/* Reports the heap, or every heap from the session heap on when heap is null: the text of
 * message 256 with the heap's address (unsigned long), name, size at the last dump and size now,
 * segments and huge blocks (int each), as message MSG_E_TEXT (class 7), then checks it (level 1).
 * 0, or -2 when a check failed. */
ZYN_API int HEAP_dump(Gsv* gsv, HEAP* heap);

ZYN_END_DECLS

#endif
