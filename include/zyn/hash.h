/* String hashes and the chained hash table.
 *
 * UTL_strhash is a 16-bit hash of the two-lane permutation kind. Its values are stored in files
 * (word sets, device names, index builders), so the permutation table and the lanes are fixed
 * for good: changing one bit of them breaks every file written before. UTL_strihash is the same
 * over upper-cased characters.
 *
 * UtlHashTable is a chained table of (key, value word) entries on an allocator object. The table
 * owns its slot array, its entry blocks and, with UTL_HASH_COPY_KEYS, copies of the keys; the
 * caller owns the keys otherwise and must keep them unchanged while they are in the table. Values
 * are pointer-sized words and are never touched by the table. Entries are pooled in blocks, so an
 * insertion does not allocate per entry; deleted entries are reused, blocks are freed only with
 * the table. The slot array grows by at least four times, up to UTL_HASH_MAX_SLOTS, both on load
 * (checking tables) and on use (lookups per used slot).
 *
 * The table has no lock: its user serialises every call on one table. The session-global state
 * given at creation may be null when an allocator is given; the table then reports nothing and
 * its hash and compare functions receive a null state. Failures give -2 without messages. */
#ifndef ZYN_HASH_H
#define ZYN_HASH_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct KAllocator KAllocator;
typedef struct UtlHashTable UtlHashTable;

/* The 16-bit hash of the text's bytes; 1 for the empty text (and for a null text). */
ZYN_API uint16_t UTL_strhash(Gsv* gsv, const char* text);
/* The same over the characters upper-cased by the current locale. */
ZYN_API uint16_t UTL_strihash(Gsv* gsv, const char* text);

/* Hash and compare functions of a table: hash(gsv, user word, key size, key) gives the key's
 * 16-bit hash; compare(gsv, user word, key size, a, b) gives 0 for equal keys (the pairs below
 * give a signed order: positive when a comes after b). */
typedef uint16_t (*UtlHashFn)(Gsv* gsv, uintptr_t user, int key_size, const void* key);
typedef int (*UtlHashCmpFn)(Gsv* gsv, uintptr_t user, int key_size, const void* a, const void* b);

/* Texts: the string hash; byte equality. */
ZYN_API uint16_t UtlHashString(Gsv* gsv, uintptr_t user, int key_size, const void* key);
ZYN_API int UtlHashCmpString(Gsv* gsv, uintptr_t user, int key_size, const void* a, const void* b);
/* Texts ignoring case; the user word is the locale (a KduLocale*, null for the default). */
ZYN_API uint16_t UtlHashStringCase(Gsv* gsv, uintptr_t user, int key_size, const void* key);
ZYN_API int UtlHashCmpStringCase(Gsv* gsv, uintptr_t user, int key_size, const void* a,
                                 const void* b);
/* Word keys: the key pointer is the word itself. The hash runs the two lanes over the four low
 * bytes of the word, lowest first. UtlHashCmp4 compares the low 32 bits (32-bit keys);
 * UtlHashCmpCBIG compares the whole pointer-sized word (addresses). */
ZYN_API uint16_t UtlHash4to2(Gsv* gsv, uintptr_t user, int key_size, const void* key);
ZYN_API int UtlHashCmp4(Gsv* gsv, uintptr_t user, int key_size, const void* a, const void* b);
ZYN_API uint16_t UtlHashCBIGto2(Gsv* gsv, uintptr_t user, int key_size, const void* key);
ZYN_API int UtlHashCmpCBIG(Gsv* gsv, uintptr_t user, int key_size, const void* a, const void* b);

/* Table flags. */
#define UTL_HASH_CHECK 0x0001u /* insertions refuse an equal key; the table grows with its load */
#define UTL_HASH_COPY_KEYS 0x0002u /* keys are copied into the table's memory */
#define UTL_HASH_OWN_ALLOC 0x0008u /* the table made its allocator and destroys it with itself */

#define UTL_HASH_FIRST_SLOTS 256u  /* slots of a new table */
#define UTL_HASH_MAX_SLOTS 65536u  /* the slot array never grows beyond this */
#define UTL_HASH_BLOCK_ENTRIES 100 /* entries per block while the table is small */

/* Makes a table. key_size 0 means texts (their size is their length plus 1); another key size
 * needs both functions (else -2). Missing functions of a text table are the text pair. Without
 * an allocator a heap allocator named "HashTable" is made and UTL_HASH_OWN_ALLOC is set.
 * 0, or -2 with *out null. */
ZYN_API int UtlHashTableNew(Gsv* gsv, uintptr_t user, unsigned flags, int key_size, UtlHashFn hash,
                            UtlHashCmpFn compare, UtlHashTable** out, KAllocator* allocator);
/* UtlHashTableNew without an allocator. */
ZYN_API int UtlHashTableCreate(Gsv* gsv, uintptr_t user, unsigned flags, int key_size,
                               UtlHashFn hash, UtlHashCmpFn compare, UtlHashTable** out);

/* 0 inserted; 1 an equal key is present (checking tables only; nothing changes); -2 no table or
 * out of memory (the table stays as it was). */
ZYN_API int UtlHashTableInsert(UtlHashTable* table, const void* key, uintptr_t value);
/* 0 found (the value stored when value is not null), else -2. May grow the table, but never
 * while an iteration of the table is running. */
ZYN_API int UtlHashTableFind(UtlHashTable* table, const void* key, uintptr_t* value);
/* 0 removed, -2 not found. */
ZYN_API int UtlHashTableDelete(UtlHashTable* table, const void* key);

/* function(gsv, argument, key, value) for every entry, slot by slot and along each chain; the
 * argument is the user word when argument is 0. A negative result ends the walk and is returned;
 * otherwise the first positive result, or 0. The function may find and insert (the table does not
 * grow while the walk runs) and may delete the entry it was given, but no other entry. */
typedef int (*UtlHashIterFn)(Gsv* gsv, uintptr_t argument, const void* key, uintptr_t value);
ZYN_API int UtlHashTableIterate(UtlHashTable* table, UtlHashIterFn function, uintptr_t argument);

ZYN_API uint32_t UtlHashTableCount(UtlHashTable* table);
/* Grows the slot array (at least four times, at most UTL_HASH_MAX_SLOTS); 0, or -2 when out of
 * memory (the table stays as it was) or while an iteration runs. */
ZYN_API int UtlHashTableOptimize(UtlHashTable* table);
/* Frees the key copies, the entry blocks, the slot array and the table record through the
 * allocator (which stays). */
ZYN_API int UtlHashTableEmpty(UtlHashTable* table);
/* UtlHashTableEmpty, and the allocator too when the table owns it; -2 for no table. */
ZYN_API int UtlHashTableDestroy(UtlHashTable* table);
/* Checks chains, free list and block list: 0 when sound, else -2. With verbose the reason of a
 * failure ("Failed check: %s\n"), or the slot statistics, is printed to output slot 1. */
ZYN_API int UtlHashTableCheck(UtlHashTable* table, int verbose);

ZYN_END_DECLS

#endif
