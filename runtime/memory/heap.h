/* The heap package: a segmented sub-allocator over the memory package.
 *
 * A heap takes segments of at most 32 KB and carves blocks of 1 to 32752 bytes out of them (first
 * fit over address-ordered free lists, merged at once); "huge" blocks of any size come straight
 * from the memory package but are still owned by a heap. Destroying a heap frees every block in
 * it. Every block carries a colour, so all blocks of one colour can be freed together.
 *
 * A null heap argument means the session heap (HEAP0), the default heap of every caller.
 * An unprotected heap belongs to one task at a time; after HEAP_protect every operation on it
 * holds the heap's own (recursive) mutex. */
#ifndef ZYN_RUNTIME_MEMORY_HEAP_H
#define ZYN_RUNTIME_MEMORY_HEAP_H

#include "api/zyn_base.h"

ZYN_BEGIN_DECLS

#define HEAP_MAX_BLOCK 32752u      /* largest block HEAP_alloc serves */
#define HEAP_HUGE_THRESHOLD 8192u  /* from this size on the huge calls use huge blocks */
#define HEAP_NO_COLOR 32768u       /* no particular colour */
#define HEAP_NO_ZERO 0x10000u      /* colour bit: do not zero-fill the block */

/* Called when the spare reserve of a heap was released: callback(gsv, argument). */
typedef int (*HeapSpareFn)(Gsv* gsv, uintptr_t argument);

ZYN_API int HEAP_pkg_create(Gsv* gsv);
ZYN_API int HEAP_pkg_destroy(Gsv* gsv);

ZYN_API int HEAP0_create(Gsv* gsv);
ZYN_API int HEAP0_destroy(Gsv* gsv);
ZYN_API int HEAP0_check(Gsv* gsv, int level);
ZYN_API int HEAP0_has_spare(Gsv* gsv);

/* A new heap (first and extension sizes in kilobytes, 0 meaning 16 and 4); null when out of
 * memory. */
ZYN_API HEAP* HEAP_create(Gsv* gsv, unsigned first_kb, unsigned extension_kb, const char* name);
ZYN_API HEAP* HEAP_create_spare(Gsv* gsv, unsigned first_kb, unsigned extension_kb,
                                const char* name, unsigned spare_size, HeapSpareFn callback,
                                uintptr_t argument);
ZYN_API int HEAP_destroy(Gsv* gsv, HEAP* heap);
ZYN_API int HEAP_protect(Gsv* gsv, HEAP* heap, int on);

/* A zero-filled block of 1 to 32752 bytes, or null. */
ZYN_API void* HEAP_alloc(Gsv* gsv, HEAP* heap, uint32_t size, uint32_t colour);
/* Requires: block is null or a live block of heap; anything else is a fatal internal error. */
ZYN_API int HEAP_free(Gsv* gsv, HEAP* heap, void* block);
ZYN_API void* HEAP_realloc(Gsv* gsv, HEAP* heap, void* block, uint32_t new_size, uint32_t colour);
ZYN_API char* HEAP_strcpy(Gsv* gsv, HEAP* heap, const char* text, uint32_t colour);
ZYN_API char* HEAP_strcpy_big(Gsv* gsv, HEAP* heap, const char* text, uint32_t colour);

/* Blocks of any size; below 8192 bytes they are ordinary blocks, so the free and realloc calls
 * accept both kinds. */
ZYN_API void* HEAP_alloc_huge(Gsv* gsv, HEAP* heap, uint32_t size, uint32_t colour);
ZYN_API int HEAP_free_huge(Gsv* gsv, HEAP* heap, void* block);
ZYN_API void* HEAP_realloc_huge(Gsv* gsv, HEAP* heap, void* block, uint32_t new_size,
                                uint32_t colour);

ZYN_API int HEAP_free_color(Gsv* gsv, HEAP* heap, uint32_t colour);
ZYN_API int HEAP_set_spare(Gsv* gsv, HEAP* heap, unsigned size, HeapSpareFn callback,
                           uintptr_t argument);
ZYN_API int HEAP_has_spare(Gsv* gsv, HEAP* heap);
ZYN_API uint32_t HEAP_size(Gsv* gsv, HEAP* heap);
ZYN_API int HEAP_check(Gsv* gsv, HEAP* heap, int level);
/* Reports the heap, or every heap from the session heap on when heap is null. */
ZYN_API int HEAP_dump(Gsv* gsv, HEAP* heap);

ZYN_END_DECLS

#endif
