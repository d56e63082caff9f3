/* Old hash table: an intrusive table of caller records chained by a case-insensitive string key.
 *
 * Each record carries, at offsets given at creation, a pointer to its key text (char*), a 16-bit
 * hash field and a link (void*) to the next record. The table only links records: it never copies,
 * allocates or frees them, and it writes only their hash and link fields. The hash is
 * UTL_strihash of the key; the bucket is its low 6 bits. Keys are compared ignoring case in the
 * current locale. Duplicates are allowed: the later record hides the earlier one from
 * OldKHashFind.
 *
 * The table owns its header and bucket array (session heap, colour 30). No lock: callers
 * serialise its use. */
#ifndef ZYN_OLDKHASH_H
#define ZYN_OLDKHASH_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct OldKHash OldKHash;

#define OLDKHASH_BUCKETS 64 /* chained buckets */
#define OLDKHASH_NAME 15    /* characters of the name kept for messages */
#define OLDKHASH_LOOP_END ((intptr_t)-1)

/* 0, or -2 after error OLDKHASH_E_NOMEM with *out null. The name (cut to 15 characters) names the
 * table in messages. */
ZYN_API int OldKHashCreate(Gsv* gsv, OldKHash** out, const char* name, int key_offset,
                           int link_offset, int hash_offset);
/* Hashes the record's key, stores the hash and links the record at the front of its bucket;
 * 0, or -2 for a missing table, record or key. */
ZYN_API int OldKHashInsert(Gsv* gsv, OldKHash* table, void* record);
/* The first record of the key's bucket with the same hash whose key equals key ignoring case;
 * null when none (error OLDKHASH_E_NOT_FOUND with the table name and the key when report is set).
 */
ZYN_API void* OldKHashFind(Gsv* gsv, OldKHash* table, const char* key, int report);
/* Unlinks the record and clears its link and hash fields; 0, or -2 when it is not in the table
 * (error OLDKHASH_E_NOT_FOUND with the table name and the record's key when report is set). */
ZYN_API int OldKHashDelete(Gsv* gsv, OldKHash* table, void* record, int report);
/* *cursor 0 starts. Returns the record the cursor stands for and moves the cursor to the next
 * record (bucket order, chain order), OLDKHASH_LOOP_END after the last; a cursor at the end
 * returns null. The returned record may be deleted before the next call; no other record may. */
ZYN_API void* OldKHashLoop(Gsv* gsv, OldKHash* table, intptr_t* cursor);
/* Unlinks every record (clearing link and hash fields) and frees the table. */
ZYN_API int OldKHashDestroy(Gsv* gsv, OldKHash* table);
/* Debug messages: heading OLDKHASH_E_DUMP, then the non-empty buckets as class 7 code -4 lines. */
ZYN_API int OldKHashDump(Gsv* gsv, OldKHash* table);

ZYN_END_DECLS

#endif
