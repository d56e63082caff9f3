/* Profiles and clustering: profile sets (stored queries run on incoming documents) and the
 * clustering of result documents.
 *
 * A profile set (PrfSet, API object type 64, made under a session) holds stored queries. Every
 * query of a set is compiled into one shared network: query records at the roots, combinations
 * (an operator over weighted child links) inside, and leaves (words, stems, soundex codes,
 * wildcard patterns, zone names, zone-attribute texts) and field tests at the bottom. A
 * sub-expression that several queries share is built once. The leaves live in the leaf table
 * (hash tables and wildcard sets), the field tests in the field table, links and combinations in
 * the node table, query records in the query table; every record of these tables is an entry of
 * a page pool (PrfPool), whose entry indexes are what a saved set stores in place of pointers.
 *
 * Queries are written in any parser's language (compiled from the query tree that parser makes)
 * or in the native profile language, parser PRF_PARSER_NATIVE (-6). The number -6 is the "Prefix"
 * parser of searches; a profile cannot use "Prefix": -6 always means the native language here.
 *
 * Native language, in short: a term is a word leaf ("word" Word, 'word' Stem, @word@ Soundex,
 * %pattern% Wildcard, each optionally followed by /modifier or /number), a field test
 * [FIELD relop "value"], a combination (Operator expr, ...) or Operator(expr, ...) with
 * Operator/modifier/number, a zone term ZONE:expr or ZONE;condition:expr, where a condition is
 * [ATTRIBUTE relop "value"] or (Operator condition, ...). An expression is a term, optionally
 * preceded by ! (negation) and a weight of 0 to 199 (percent: 100 is 1.0). Blank, tab and newline
 * separate tokens; a backslash makes the next character literal inside words and strings.
 *
 * Limits kept at compile time, never cut: field names of 63 bytes, zone names of 255, zone
 * attribute texts of 255, leaf and stem texts of 255, wildcard patterns of 254; Near over at
 * most 64 operands; weights below 200; query trees and native nesting within their parsers'
 * limits (TPC_NEST_LIMIT levels for trees, the native parser's stack of 10000 entries). A text
 * over a limit refuses the query with a message, and no query is made.
 *
 * Saved sets (the persistence calls) store pool indexes, page counts, 16-bit hashes and slot
 * offsets. Their geometry is fixed whatever the sizes of the records in memory: each pool numbers
 * its entries by the page geometry of PRF_PER_PAGE_*, the hashes are UTL_strhash, UTL_strihash and
 * the soundex hash (code XOR code >> 16), and evaluation slots are offsets into the per-document
 * evaluation state made with the slot sizes 4, 8, 12 and 16 from offset 128. A slot holds 32-bit
 * words only: what points elsewhere (a first instance, a value text) is kept as an index.
 *
 * Results: the Zyn* calls return a signed 16-bit status (<zyn/frame.h>); the other calls 0 or a
 * documented positive value on success, -2 (or the profile status named) after the failure was
 * reported. Out of memory is reported by PrfNoMemory (message PRF_E_NO_MEMORY, status -410).
 *
 * Threads: a set has no lock of its own; its calls are serialised by the API semaphore (in a
 * session with threads) and the set's own heap is protected, so its blocks may be freed on any
 * thread. The ZynPrf* calls are exported outside the API vector. */
#ifndef ZYN_PROFILES_H
#define ZYN_PROFILES_H

#include <zyn/base.h>
#include <zyn/docsource.h>
#include <zyn/frame.h>
#include <zyn/tpc.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

/* ---- Statuses ---- */

#define PRF_E_MEMORY (-410)  /* no memory (PrfNoMemory) */
#define PRF_E_TABLES (-411)  /* a table or the lexer of a new set cannot be made */
#define PRF_E_STYLE (-413)   /* a document source's style databases cannot be opened */
#define PRF_E_PARSE (-417)   /* a query text did not parse in its parser's language */
#define PRF_E_EMPTY (-419)   /* export: a combination without children */
#define PRF_M_PARSE_NOTE 411 /* success: the query parse noted a condition */

#define PRF_PARSER_NATIVE (-6) /* the native profile language */
#define PRF_PARSER_DEFAULT (-1)

/* ---- Page pools ---- */

typedef struct PrfSet PrfSet;

/* Entries per page of the pools a saved set numbers (32764 divided by the entry sizes of the
 * saved format), in the order of the set's pools. */
#define PRF_PER_PAGE_QRY 744
#define PRF_PER_PAGE_LINK 1638
#define PRF_PER_PAGE_COMB 1170
#define PRF_PER_PAGE_NEGCOMB 1023
#define PRF_PER_PAGE_LEAF 1023
#define PRF_PER_PAGE_WILD 744
#define PRF_PER_PAGE_FLD 1023
#define PRF_PER_PAGE_FLDVALUE 1638

#define PRF_POOL_PAGE_BYTES 32764 /* entries per page by default: this over the entry size */
#define PRF_POOL_HASH_PAGES 20    /* pools of more pages hash their pages */
#define PRF_POOL_BUCKETS 1024
#define PRF_POOL_MAX_INDEX 0x0FFFFFFF /* indexes fit the 28 bits of a node reference */

typedef struct PrfPoolPageHash PrfPoolPageHash;
struct PrfPoolPageHash {
  PrfPoolPageHash* next;
  char* page;
  uint32_t index;
};

/* A pool of fixed-size entries cut from pages. An entry's index is page index x per_page +
 * slot; the oldest page has index 0. A free entry holds the index of the next free entry plus
 * one (0: the end) in its first four bytes, so entries of any size (4 bytes and more) can be
 * pooled. Pages are chained newest first through their first word (page_header bytes). */
typedef struct PrfPool PrfPool;
struct PrfPool {
  PrfSet* owner;
  HEAP* heap;
  uint16_t entry_size;
  uint16_t per_page;
  uint32_t page_size;   /* entry_size x per_page + page_header */
  uint32_t page_header; /* the chain word before the entries */
  char* newest;         /* the newest page */
  uint32_t free_head;   /* index + 1 of the first free entry, 0 for none */
  uint32_t pages;
  uint32_t used;
  uint8_t holes; /* an entry was given back since the free list last ran empty or a pack */
  uint32_t hash_threshold;
  PrfPoolPageHash** hash; /* PRF_POOL_BUCKETS heads, or null */
  PrfPool* hash_pool;     /* the page-hash entries ("_PrfPoolPageHash") */
  const char* name;
};

/* The relocation step of a pack: an entry moved from old_entry to new_entry (already copied);
 * the step fixes every reference to it. 0 on success; any other result means nothing was
 * changed, and the entry stays where it was. */
typedef int (*PrfRelocateFn)(void* owner, void* new_entry, void* old_entry);

/* A pool of entry_size bytes (4 to 65535) with per_page entries per page (0: 32764 / entry_size,
 * at most 65535). 0, or -2 with *out null when the record cannot be had or the sizes are out of
 * range. Requires: set is a live set (or null for a pool that reports nothing). */
ZYN_API int PrfPoolNew(PrfSet* set, PrfPool** out, HEAP* heap, const char* name,
                       uint32_t entry_size, uint32_t per_page);
/* Frees the pages, the page hash and its pool, and the record; null is ignored. */
ZYN_API void PrfPoolFree(PrfPool* pool);
/* A zero-filled entry, the pool grown by a page when none is free; null when no memory. */
ZYN_API void* PrfPoolAlloc(PrfPool* pool);
/* Zero-fills the entry and puts it first on the free list; null is ignored.
 * Requires: entry is an entry of the pool in use. */
ZYN_API void PrfPoolRelease(PrfPool* pool, void* entry);
ZYN_API uint32_t PrfPoolCount(const PrfPool* pool);
ZYN_API uint32_t PrfPoolPages(const PrfPool* pool);
/* Adds pages until there are pages (the free list becomes the new pages' entries in index
 * order). 0, or -2 when a page cannot be had or the pool would number more than
 * PRF_POOL_MAX_INDEX entries. Meant for a pool whose free list is empty. */
ZYN_API int PrfPoolGrow(PrfPool* pool, uint32_t pages);
/* The index of the entry that starts at entry, or -1 (null, no page holds it, or it does not
 * start an entry). */
ZYN_API int32_t PrfPoolIndexOf(PrfPool* pool, const void* entry);
/* The entry at index, or null beyond the pages. */
ZYN_API void* PrfPoolAt(PrfPool* pool, int32_t index);
/* Compacts the pool: the entries in use with the highest indexes move into the lowest free
 * ones, relocate(owner, new, old) fixing the references to each. When every move succeeded the
 * entries in use have the indexes 0 to count - 1 and the pages beyond them are freed; a move
 * that failed leaves that entry where it was. 0. */
ZYN_API int PrfPoolPack(PrfPool* pool, void* owner, PrfRelocateFn relocate);

/* ---- The network ---- */

typedef struct PrfLink PrfLink;

/* Node kinds. */
#define PRF_KIND_FREE 0
#define PRF_KIND_QUERY 1
#define PRF_KIND_ACCRUE 2     /* accrue combination */
#define PRF_KIND_POSITIONAL 3 /* positional combination */
#define PRF_KIND_WORD 4       /* word leaf */
#define PRF_KIND_FIELD 5      /* field test */
#define PRF_KIND_ZONE 6       /* zone leaf */
#define PRF_KIND_ATTR 7       /* zone-attribute leaf */

/* Node flags. */
#define PRF_NODE_AND 1    /* every non-negated child is needed */
#define PRF_NODE_NEG 2    /* a "NegComb" node, on the set's negation list */
#define PRF_NODE_SLOT16 4 /* a 16-byte slot aligned to 8 (LogSum, Mult, Log) */
#define PRF_NODE_EMPTY 8  /* a query without terms */

#define PRF_PARENTS_MAX 65520 /* a parent count that saturated; it never changes again */

/* The header of every node (query records, combinations, leaves, field tests). */
typedef struct PrfNode {
  PrfLink* parents;  /* first parent link (chained through next_parent) */
  PrfLink* children; /* first child link (chained through next_sibling) */
  uint32_t slot;     /* offset of the node's slot in the evaluation state */
  uint16_t parent_count;
  uint16_t op;    /* TpOp_ code; 0 for query records */
  uint16_t flags; /* PRF_NODE_* */
  uint8_t kind;   /* PRF_KIND_* */
  uint8_t extra;  /* query records: the score scale */
} PrfNode;

/* Link flags. */
#define PRF_LINK_NOT 1
#define PRF_LINK_MANY 2
#define PRF_LINK_NORM 4
#define PRF_LINK_FREQ 8
#define PRF_LINK_ROOT 64
/* Link attachment bits. */
#define PRF_LINK_IN_PARENT 1 /* in its parent's child list */
#define PRF_LINK_IN_CHILD 2  /* in its child's parent list */

#define PRF_WEIGHT_ONE 32768
#define PRF_WEIGHT_UNSET 0xFFFF

struct PrfLink {
  PrfNode* child;
  PrfLink* next_sibling;
  PrfNode* parent;
  PrfLink* next_parent;
  /* In memory only: the field that points to this link in its child's parent list (the child's
   * parents, or the next_parent of the link before), so that a link leaves a long list at once. */
  PrfLink** parent_slot;
  uint16_t weight; /* 32768 is 1.0; PRF_WEIGHT_UNSET */
  uint8_t flags;   /* PRF_LINK_* */
  uint8_t attached;
};

/* A combination ("Comb" and "NegComb" entries). */
typedef struct PrfComb {
  PrfNode node;
  int32_t argument;       /* a distance, a phrase length in words, -1 for an unlimited Near */
  uint32_t needed;        /* non-negated children */
  uint32_t words;         /* words the combination spans (Phrase lengths; in memory only) */
  PrfNode* next_negation; /* "NegComb": the next node of the negation list */
} PrfComb;

/* A hashed leaf ("Leaf" entries): a word, stem, soundex, zone or attribute leaf. */
typedef struct PrfLeaf PrfLeaf;
struct PrfLeaf {
  PrfNode node;
  const void* key; /* the text, or for a soundex leaf the packed code */
  PrfLeaf* next;   /* the next item of the hash bucket */
  uint16_t hash;
};

/* Wildcard pattern flags (the compiled attributes). */
#define PRF_WILD_CASELESS 1
#define PRF_WILD_LEAD_STAR 2
#define PRF_WILD_FINAL_STAR 4
#define PRF_WILD_INNER_STAR 8
#define PRF_WILD_CLASS 16
#define PRF_WILD_LITERAL 32
#define PRF_WILD_ANY 64
#define PRF_WILD_ESCAPE 128
#define PRF_WILD_ALTERNATIVES 256
#define PRF_WILD_STARS 512 /* a second inner star */

#define PRF_WILD_MAX 254       /* characters of a pattern */
#define PRF_WILD_UNBOUNDED 255 /* maximum length of a pattern that matches any longer word */

/* A wildcard leaf ("Wild" entries). Patterns and words are matched byte by byte, as
 * STR_wildcard_match does; a caseless pattern's first code and anchor are upper-cased. */
typedef struct PrfWild PrfWild;
struct PrfWild {
  PrfNode node;
  const char* pattern;
  PrfWild* next; /* the next pattern of the bucket */
  uint16_t flags;
  int16_t anchor_position; /* > 0 from the start, < 0 from the end, 0 anywhere */
  uint8_t count;           /* codes of the pattern; 0: not compiled */
  uint8_t min_length;
  uint8_t max_length; /* PRF_WILD_UNBOUNDED */
  uint32_t anchor;    /* 0: none */
  uint32_t first;     /* the first code: the bucket */
};

/* A field-name entry ("FldValue") and a field test ("Fld"). */
typedef struct PrfFld PrfFld;
typedef struct PrfFldName PrfFldName;
struct PrfFldName {
  PrfFldName* next; /* the table's list, newest first */
  PrfFld* tests;    /* the field's tests, newest first */
  char* name;       /* upper case */
  uint16_t hash;    /* UTL_strihash */
  uint32_t slot;    /* 16-byte value slot */
};
struct PrfFld {
  PrfNode node; /* kind 5, the relational operator (with the Case bit), a 12-byte slot */
  PrfFld* next;
  PrfFldName* owner;
  char* value; /* the constant */
  /* In memory only: the constant's hash (UTL_strhash under the Case bit, else UTL_strihash), so
   * that a lookup compares texts only where the hashes agree. */
  uint16_t value_hash;
};

/* A query record ("Qry"). */
typedef struct PrfQry PrfQry;
struct PrfQry {
  PrfNode node; /* kind 1, operator 0, the score scale in node.extra, a 4-byte slot */
  uint32_t threshold;
  uint32_t value; /* the application value */
  uint32_t low;   /* key range: low included */
  uint32_t high;  /* high excluded */
  uint32_t hits;
  uint32_t below;
  PrfQry* next_empty; /* the set's list of queries without terms */
};

/* Node references of saved streams: a pool code in bits 28 to 31, the index in bits 0 to 27. */
#define PRF_REF_NONE 0xFFFFFFFFu
#define PRF_REF_QRY 1
#define PRF_REF_LINK 2
#define PRF_REF_COMB 3
#define PRF_REF_NEGCOMB 4
#define PRF_REF_LEAF 5
#define PRF_REF_WILD 6
#define PRF_REF_FLD 7
#define PRF_REF_FLDVALUE 8

/* The value a builder fills: a node and the flag bytes that go on the link above it. */
typedef struct PrfTerm {
  PrfNode* node;
  uint8_t negate;
  uint8_t many;
  uint8_t freq;
  uint8_t norm;
} PrfTerm;

/* ---- Hash tables (of the leaf table) ---- */

/* hash(gsv, key): the table uses its low 16 bits. equal(gsv, key, item key): non-zero when
 * equal. */
typedef uint32_t (*PrfHashFn)(Gsv* gsv, const void* key);
typedef int (*PrfEqualFn)(Gsv* gsv, const void* key, const void* item_key);

#define PRF_HTAB_MIN 128
#define PRF_HTAB_MAX 65536

/* A chained table of leaves: it threads items through their next and hash fields and owns
 * only its bucket array. */
typedef struct PrfHtab {
  HEAP* heap;
  PrfLeaf** buckets;
  uint32_t count;
  uint32_t size; /* buckets, a power of two */
  uint16_t mask;
  PrfHashFn hash;
  PrfEqualFn equal;
} PrfHtab;

/* 0 with the table (buckets: the largest power of two not above size; 128 below 4; at most
 * 65536), or -410 (PrfNoMemory "PrfHtabNew") with *out null. */
ZYN_API int PrfHtabNew(Gsv* gsv, PrfHtab** out, HEAP* heap, uint32_t size, PrfHashFn hash,
                       PrfEqualFn equal);
ZYN_API void PrfHtabFree(Gsv* gsv, PrfHtab* table);
/* Hashes the item's key, stores the hash and puts the item first in its bucket (the table is
 * rebuilt first when it holds more than 8 items a bucket). Equal keys are not looked for. 0. */
ZYN_API int PrfHtabInsert(Gsv* gsv, PrfHtab* table, PrfLeaf* item);
/* The same with the item's stored hash. */
ZYN_API int PrfHtabReinsert(Gsv* gsv, PrfHtab* table, PrfLeaf* item);
/* Rebuilds with the largest power of two not above buckets (at most 65536), when that is more
 * than now. 0, or -2 when memory runs out (the table unchanged). */
ZYN_API int PrfHtabResize(Gsv* gsv, PrfHtab* table, uint32_t buckets);
ZYN_API PrfLeaf* PrfHtabFind(Gsv* gsv, PrfHtab* table, const void* key);
/* The first item of the key whose operator code is op. */
ZYN_API PrfLeaf* PrfHtabFindOp(Gsv* gsv, PrfHtab* table, const void* key, uint16_t op);
/* Unlinks the item (by identity) and clears its link and hash. 0, or -2 when not in the table. */
ZYN_API int PrfHtabRemove(Gsv* gsv, PrfHtab* table, PrfLeaf* item);
ZYN_API uint32_t PrfHtabCount(Gsv* gsv, PrfHtab* table);
/* Iteration: *cursor 0 starts; each call returns an item and moves the cursor on (to -1 after
 * the last); a cursor of -1 returns null. Items in bucket order, then chain order. */
ZYN_API PrfLeaf* PrfHtabNext(PrfHtab* table, intptr_t* cursor);

/* ---- Wildcard sets ---- */

typedef struct WildSet WildSet;

/* The evaluation context of a document (its other fields belong to document evaluation): the
 * wildcard matcher keeps its scratch in it, made on heap at the first match and reused. */
typedef struct PrfEvalCtx {
  Gsv* gsv;
  PrfSet* set;
  void* state;
  void* highlight;
  void* wild_scratch;
  HEAP* heap; /* the document heap; null: the set's heap */
} PrfEvalCtx;

/* Called once for every matching pattern; the result is not looked at. */
typedef int (*WildMatchFn)(PrfEvalCtx* ctx, PrfWild* pattern, void* argument);

ZYN_API int WildSetNew(PrfSet* set, WildSet** out);
ZYN_API void WildSetFree(WildSet* wild);
/* The pattern of the set equal to text with that caselessness, or null. */
ZYN_API PrfWild* WildSetFind(WildSet* wild, const char* text, int caseless);
/* Compiles the pattern (when its count is 0) and links it in its bucket. 0; -2 when an equal
 * pattern is there, or the pattern is longer than PRF_WILD_MAX (reported). */
ZYN_API int WildSetInsert(WildSet* wild, PrfWild* pattern);
/* Unlinks the pattern equal to this one. 0, or -2 when none is there. */
ZYN_API int WildSetRemove(WildSet* wild, PrfWild* pattern);
/* Points the bucket link that pointed to old_record at new_record. 0, or -2 when not found. */
ZYN_API int WildSetReplace(WildSet* wild, PrfWild* new_record, PrfWild* old_record);
/* callback(ctx, pattern, argument) for every pattern that matches word, each once. 0, or -2
 * when the scratch cannot be had. ctx may be null (a scratch for the call). */
ZYN_API int WildSetMatchAll(WildSet* wild, PrfEvalCtx* ctx, const char* word, void* argument,
                            WildMatchFn callback);

/* ---- The field table ---- */

#define PRF_FIELD_NAME_SIZE 64 /* a field name with its NUL */

/* The set's field table; -410 after PrfNoMemory "FtabCreate". */
ZYN_API int FtabCreate(PrfSet* set);
ZYN_API void FtabDestroy(PrfSet* set);
/* The field-name entry of name (ignoring case), or null. */
ZYN_API PrfFldName* FtabLookup(PrfSet* set, const char* name);
/* A new field-name entry for name, first in the list; null after PrfNoMemory. */
ZYN_API PrfFldName* FtabFind(PrfSet* set, const char* name);
/* The test of that field, operator and constant (compared with case only under the Case bit). */
ZYN_API PrfFld* FtabFldFind(PrfSet* set, const char* name, uint16_t op, const char* value);
ZYN_API PrfFld* FtabFldInsert(PrfSet* set, const char* name, uint16_t op, const char* value);
/* Removes the test, and its field name when no test is left. 0. */
ZYN_API int FtabFldRemove(PrfSet* set, PrfFld* test);
/* Copies of the field names in list order, null-terminated, on the set's heap. 0 or -2. */
ZYN_API int FtabFieldNames(PrfSet* set, char*** out, uint32_t* count);
ZYN_API void FtabNamesFree(PrfSet* set, char** names);
/* Compacts "Fld" and "FldValue", fixing every reference. 0. */
ZYN_API int FtabPack(PrfSet* set);

/* ---- The leaf table ---- */

#define PRF_TEXT_SIZE 256 /* a leaf, stem, zone or attribute text with its NUL */

ZYN_API int LtabCreate(PrfSet* set);
ZYN_API void LtabDestroy(PrfSet* set);
/* A new leaf (from "Wild" for operator 22, else "Leaf"): kind 4, op, an 8-byte slot, the key;
 * null after PrfNoMemory. */
ZYN_API PrfNode* LtabLeafNew(PrfSet* set, const char* text, uint16_t op);
/* Word leaves: op Word, Stem, Soundex or Wildcard (with the Case bit: case-sensitive). */
ZYN_API PrfNode* LtabWordFind(PrfSet* set, const char* text, uint16_t op);
ZYN_API PrfNode* LtabWordInsert(PrfSet* set, const char* text, uint16_t op);
ZYN_API int LtabWordRemove(PrfSet* set, PrfNode* leaf);
/* Zone leaves (kind 6): op Word or Wildcard. */
ZYN_API PrfNode* LtabZoneFind(PrfSet* set, const char* text, uint16_t op);
ZYN_API PrfNode* LtabZoneInsert(PrfSet* set, const char* text, uint16_t op);
ZYN_API int LtabZoneRemove(PrfSet* set, PrfNode* leaf);
/* Zone-attribute leaves (kind 7): op Word or Wildcard. */
ZYN_API PrfNode* LtabAttrFind(PrfSet* set, const char* text, uint16_t op);
ZYN_API PrfNode* LtabAttrInsert(PrfSet* set, const char* text, uint16_t op);
ZYN_API int LtabAttrRemove(PrfSet* set, PrfNode* leaf);
/* Compacts "Leaf" and "Wild", fixing the network, the hash tables and the wildcard sets. 0. */
ZYN_API int LtabPack(PrfSet* set);

/* ---- The node table, slots and the network ---- */

ZYN_API int PrfNtabCreate(PrfSet* set);
ZYN_API void PrfNtabDestroy(PrfSet* set);
/* A slot of size bytes (a freed slot of its class first), its offset. */
ZYN_API uint32_t PrfSlotAlloc(PrfSet* set, uint32_t size);
/* A slot aligned to 8 bytes, never a freed one. */
ZYN_API uint32_t PrfSlotAlloc8(PrfSet* set, uint32_t size);
ZYN_API void PrfSlotFree(PrfSet* set, uint32_t offset, uint32_t size);
/* The bytes of the evaluation state the slots occupy (from 128). */
ZYN_API uint32_t PrfDataSize(PrfSet* set);

/* A zero link of weight PRF_WEIGHT_UNSET; null after PrfNoMemory. */
ZYN_API PrfLink* PrfLinkNew(PrfSet* set);
/* Makes node the link's child: first in its parent links, counted. */
ZYN_API void PrfLinkAttach(PrfLink* link, PrfNode* node);
/* Hangs the chain of links under node. */
ZYN_API void PrfNodeSetChildren(PrfNode* node, PrfLink* first);
/* Takes the link out of its lists and frees it; a child left without parents is freed with
 * everything below it that nothing else reaches (without recursion). */
ZYN_API void PrfLinkFree(PrfSet* set, PrfLink* link);
ZYN_API void PrfLinksFree(PrfSet* set, PrfLink* first);
/* Frees the node's parent links, then the node and what only it reaches. */
ZYN_API void PrfNodeFree(PrfSet* set, PrfNode* node);
/* An existing combination of op and argument whose child links equal the chain one for one
 * (same child, weight and flags), or null. */
ZYN_API PrfNode* PrfNodeShare(PrfLink* first, uint16_t op, int32_t argument);
ZYN_API uint32_t PrfNodeRef(PrfSet* set, PrfNode* node);
/* The node of a reference, or null. */
ZYN_API PrfNode* PrfNodeAt(PrfSet* set, uint32_t reference);
/* Points the links and the negation list at a node that moved from old_node to new_node. */
ZYN_API void PrfNodeRelocate(PrfSet* set, PrfNode* new_node, PrfNode* old_node);
/* Compacts "Link", "Comb" and "NegComb". 0. */
ZYN_API int PrfNtabPack(PrfSet* set);

/* Builders (the native language's actions; each fills *term and returns 0, or -2 after the
 * failure was reported). Those that take links own them: on failure they are freed. */
/* A link over the term's node, weight w x 65536 / 200 (w from 0 to 199; -1: not set). Null
 * after the failure was reported. */
ZYN_API PrfLink* PrfLinkMake(PrfSet* set, const PrfTerm* term, int32_t weight);
/* text with its delimiters: "word" Word, %pattern% Wildcard, 'word' Stem, @word@ Soundex. */
ZYN_API int PrfLeafMake(PrfSet* set, PrfTerm* term, const char* text, int32_t modifiers,
                        int32_t argument);
ZYN_API int PrfFieldTestMake(PrfSet* set, PrfTerm* term, const char* field, const char* op,
                             const char* value);
ZYN_API int PrfZoneAttrMake(PrfSet* set, PrfTerm* term, const char* attribute, const char* op,
                            const char* value);
ZYN_API int PrfCombMake(PrfSet* set, PrfTerm* term, int32_t op, int32_t argument, PrfLink* first);
ZYN_API int PrfZoneMake(PrfSet* set, PrfTerm* term, const char* zone, PrfLink* expression,
                        PrfLink* condition);
/* The term of a braced text: none; -2 after the report. */
ZYN_API int PrfNullTerm(PrfSet* set, PrfTerm* term);
/* Compiles the query tree below topic into link (attaching it). 0, or -2 after the report
 * (what was made is freed; the link stays as given). */
ZYN_API int PrfTopicCompile(PrfSet* set, PrfLink* link, TopicId topic);

/* ---- The native profile query language ---- */

/* Token codes of PrfPrsLex. */
#define PRF_TOK_END (-1)
#define PRF_TOK_ERROR 258
#define PRF_TOK_SPACE 259
#define PRF_TOK_WORD 260
#define PRF_TOK_BRACE 261
#define PRF_TOK_DQ 262
#define PRF_TOK_SQ 263
#define PRF_TOK_AT 264
#define PRF_TOK_PCT 265
#define PRF_TOK_NUMBER 266
#define PRF_TOK_RELOP 267
#define PRF_TOK_NOT 268
#define PRF_TOK_COMMA 269
#define PRF_TOK_SLASH 270
#define PRF_TOK_COLON 271
#define PRF_TOK_SEMI 272
#define PRF_TOK_OPEN 273
#define PRF_TOK_CLOSE 274
#define PRF_TOK_BRACKET 275
#define PRF_TOK_UNBRACKET 276

#define PRF_PRS_STACK_MAX 10000 /* entries of the parser's stacks */

/* A token's value: its text (a token buffer of the lexer, until the next parse) or its
 * number. */
typedef struct PrfPrsValue {
  char* text;
  int32_t number;
} PrfPrsValue;

/* The set's lexer: its heap, token table and word characters (of the current locale). 0, or
 * -2 when the heap cannot be made. */
ZYN_API int PrfPrsInit(PrfSet* set);
ZYN_API void PrfPrsFree(PrfSet* set);
/* Starts the lexer on text (internal character set; the text must outlive the parse). */
ZYN_API void PrfPrsSetText(PrfSet* set, const char* text);
/* The next token code (PRF_TOK_*), PRF_TOK_END at the end of the text. */
ZYN_API int PrfPrsLex(PrfSet* set, PrfPrsValue* out);
/* Parses the lexer's text into a root link: 0; 1 after a syntax or lexical error, 2 when the
 * parser's stack is exhausted, -2 when a builder failed (each reported; nothing is left). */
ZYN_API int PrfPrsParse(Gsv* gsv, PrfSet* set, PrfLink** root);
/* Reports MSG_S_FORMAT (class 2) "%$1s at %$2d chars: %$3s": text (null: "Error"), the offset of
 * the lexer and the text at the last lexical error. Returns -2. */
ZYN_API int PrfPrsError(PrfSet* set, const char* text);
/* Writes the query tree below topic as native text into buffer (size bytes, NUL included): 0;
 * -419 for a combination without children, -2 when an operator has no native form, the text
 * does not fit or is empty. A null topic writes an empty text and gives 0. */
ZYN_API int PrfPrsExport(PrfSet* set, char* buffer, int32_t size, TopicId topic);

/* ---- Profile sets ---- */

typedef struct PrfStyleEntry PrfStyleEntry;

/* ZynPrfNew's record. */
typedef struct ZynPrfNewArg {
  uint16_t size; /* sizeof(ZynPrfNewArg) exactly */
  uint16_t version;
  ZynSession* session;
  ZynDocSource* source; /* the default document source, or null */
  int32_t parser;       /* the default query parser; 0: the session's (-1) */
  uint16_t kb_count;    /* knowledge bases of topic expansion; 0: the session's */
  ZynKB* const* kbs;
} ZynPrfNewArg;

/* ZynPrfGetInfo's record: ZYN_YES (or any non-zero value) asks for a list. */
typedef struct ZynPrfInfoArg {
  uint16_t size;
  uint16_t version;
  uint32_t notices;
  uint32_t field_names;
  uint32_t queries;
} ZynPrfInfoArg;

/* ZynPrfGetInfo's block, freed by ZynPrfGetInfoFree. */
typedef struct ZynPrfInfo {
  uint16_t size;
  uint16_t version;
  uint16_t interface_version; /* 577 */
  uint16_t reserved;
  uint16_t notice_count;
  const char* const* notices;
  PrfSet* set;
  ZynSession* session;
  ZynDocSource* source;
  int32_t parser;
  uint16_t kb_count;
  ZynKB* const* kbs;
  uint32_t value;
  uint32_t counter;
  uint32_t documents;
  uint32_t results;
  uint32_t zero;
  uint32_t queries;
  uint32_t field_count;
  char** field_names; /* null-terminated */
  uint32_t query_count;
  PrfQry** query_list;
} ZynPrfInfo;

/* ZynPrfSetInfo's record: a field of 0 leaves its setting alone. */
typedef struct ZynPrfSetInfoArg {
  uint16_t size; /* sizeof(ZynPrfSetInfoArg) exactly */
  uint16_t version;
  ZynDocSource* source;
  int32_t parser;
  uint16_t kb_count; /* with kbs: taken when non-zero */
  ZynKB* const* kbs;
  uint32_t value;
  uint32_t counter;   /* 0xFFFFFFFE and 0xFFFFFFFF store 0 */
  uint32_t documents; /* 0xFFFFFFFE stores 0 */
  uint32_t results;   /* 0xFFFFFFFE stores 0 */
  uint32_t below;     /* 0xFFFFFFFE stores 0 */
} ZynPrfSetInfoArg;

#define PRF_STYLE_SLOTS 16

/* The style of a document source, as evaluation needs it. */
struct PrfStyleEntry {
  ZynDocSource* source;
  uint32_t stamp;
  void* schema;     /* the word-index schema of the style */
  void* ddd;        /* the document-data database ("style.ddd") */
  void* did;        /* the document-id database ("style.did") */
  char* lexer;      /* the style's saved lexer ("style.lex"), or null */
  uint8_t numwords; /* the style keeps word counts */
  uint8_t plain;    /* positions are running word numbers */
};

/* A new set under record->session. -14 null out; -10 a record of another size; -30 a later
 * version; -11, -21, -91 as the frame; -410 no memory; -411 a table cannot be made. */
ZYN_API int16_t ZynPrfNew(PrfSet** out, const ZynPrfNewArg* record);
/* Frees the set and everything in it (deferred while a callback of a call runs). Null: 0. */
ZYN_API int16_t ZynPrfFree(PrfSet* set);
ZYN_API int16_t ZynPrfGetInfo(PrfSet* set, const ZynPrfInfoArg* record, ZynPrfInfo** out);
ZYN_API int16_t ZynPrfGetInfoFree(ZynPrfInfo* info);
ZYN_API int16_t ZynPrfSetInfo(PrfSet* set, const ZynPrfSetInfoArg* record);
/* The style entry of a document source (opened on first use, at most PRF_STYLE_SLOTS kept, the
 * least recently used one evicted). 0, -410, or -413 when the source's style databases cannot be
 * opened (the cache unchanged). Called inside a call on the set. */
ZYN_API int ZynPrfStyleCache(PrfSet* set, ZynDocSource* source, PrfStyleEntry** out);
/* Reports PRF_E_NO_MEMORY with the operation's name; returns -410. */
ZYN_API int PrfNoMemory(Gsv* gsv, const char* name);
/* Reports PRF_E_FAILED (code < 0) or PRF_E_CONDITION with code, text (null: empty) and number;
 * returns code. */
ZYN_API int PrfFail(Gsv* gsv, int code, const char* text, int number);

/* ---- Queries ---- */

/* ZynPrfQryNew's record; a shorter (older) record reads as zero beyond its size. */
typedef struct ZynPrfQryNewArg {
  uint16_t size; /* at most sizeof(ZynPrfQryNewArg) */
  uint16_t version;
  const char* text;  /* in the session's character set; null or empty: a query without terms */
  int32_t parser;    /* 0: the set's default; PRF_PARSER_NATIVE */
  uint16_t kb_count; /* 0: the set's */
  ZynKB* const* kbs;
  uint32_t scale; /* low byte: 1, 8, 16 (0 means 16), 32 */
  uint32_t threshold;
  uint32_t low;  /* 0xFFFFFFFE: 0 */
  uint32_t high; /* 0xFFFFFFFE: 0; 0: 0xFFFFFFFF */
  uint32_t value;
} ZynPrfQryNewArg;

/* ZynPrfQrySetInfo's record: a field of 0 leaves its setting alone. */
typedef struct ZynPrfQrySetInfoArg {
  uint16_t size; /* sizeof(ZynPrfQrySetInfoArg) exactly */
  uint16_t version;
  uint32_t threshold;
  uint32_t low;  /* 0xFFFFFFFE: the whole range 0 .. 0xFFFFFFFF */
  uint32_t high; /* 0xFFFFFFFE: 0 */
  uint32_t value;
  uint32_t hits;  /* 0xFFFFFFFE: 0 */
  uint32_t below; /* 0xFFFFFFFE: 0 */
} ZynPrfQrySetInfoArg;

/* ZynPrfQryGetInfo's block, freed by ZynPrfQryGetInfoFree. */
typedef struct ZynPrfQryInfo {
  uint16_t size;
  uint16_t version;
  uint32_t scale;
  uint32_t threshold;
  uint32_t low;
  uint32_t high;
  uint32_t counter; /* the set's application counter */
  uint32_t value;
  uint32_t hits;
  uint32_t below;
} ZynPrfQryInfo;

/* ZynPrfQryExport's record. */
typedef struct ZynPrfQryExportArg {
  uint16_t size; /* sizeof(ZynPrfQryExportArg) exactly */
  uint16_t version;
  int32_t parser;
  const char* text; /* the query, in the session's character set */
  char* buffer;     /* the native text, in the session's character set */
  uint32_t length;  /* the buffer's size in; the text's length out */
  uint16_t kb_count;
  ZynKB* const* kbs;
} ZynPrfQryExportArg;

/* Adds a query (*out, when out is not null). 0 or PRF_M_PARSE_NOTE; -10 a record over the
 * newest size; -2 the text cannot be imported or does not compile; PRF_E_PARSE it does not parse
 * in its parser's language. */
ZYN_API int16_t ZynPrfQryNew(PrfSet* set, PrfQry** out, const ZynPrfQryNewArg* record);
/* Removes a query of the set. -2 for null; -11 for a pointer that is no query of the set. */
ZYN_API int16_t ZynPrfQryFree(PrfSet* set, PrfQry* query);
ZYN_API int16_t ZynPrfQrySetInfo(PrfSet* set, PrfQry* query, const ZynPrfQrySetInfoArg* record);
/* record: the argument header alone. */
ZYN_API int16_t ZynPrfQryGetInfo(PrfSet* set, PrfQry* query, const ZynArgHeader* record,
                                 ZynPrfQryInfo** out);
ZYN_API int16_t ZynPrfQryGetInfoFree(PrfSet* set, ZynPrfQryInfo* info);
/* Writes a query text as native text into record->buffer (its length into record->length). */
ZYN_API int16_t ZynPrfQryExport(PrfSet* set, ZynPrfQryExportArg* record);
/* The query table keeps no holes of its own to close: 0. */
ZYN_API int QtabPack(PrfSet* set);

/* ---- Document evaluation ---- */

/* The document argument (ZynDocArg) and its field entries are declared in <zyn/docsource.h>. */

/* ZynPrfDocEvaluate's record. */
typedef struct ZynPrfDocEvalArg {
  uint16_t size; /* sizeof(ZynPrfDocEvalArg) exactly */
  uint16_t version;
  const ZynDocArg* document;
  ZynDocSource* source; /* null: the set's default; both null: the built-in token style */
  uint32_t key;         /* 0xFFFFFFFF and 0xFFFFFFFE are refused */
  uint32_t value;
} ZynPrfDocEvalArg;

/* ZynPrfDocLoadTokens's record. */
typedef struct ZynPrfDocTokensArg {
  uint16_t size;
  uint16_t version;
  uint32_t count;
  ZynToken* const* tokens;
} ZynPrfDocTokensArg;

/* A reported query: its record, its application value, its score on its scale. */
typedef struct PrfResultEntry {
  PrfQry* query;
  uint32_t value;
  uint32_t score;
} PrfResultEntry;

#define PRF_RESULT_FREED 0

/* The result of ZynPrfDocEvaluate, best first; queries without terms last with score 0. */
typedef struct PrfResult {
  uint16_t size;
  uint16_t version; /* 0 once freed */
  uint32_t key;
  uint32_t value;
  uint32_t count;
  PrfResultEntry* entries;
  PrfSet* set;
  void* state; /* the document's evaluation state */
} PrfResult;

/* A highlighted occurrence. */
typedef struct PrfHlRecord {
  struct PrfHlRecord* next;
  uint32_t position;
  const char* text; /* the leaf's text */
  uint32_t offset;  /* character offset in the document */
  uint16_t length;
} PrfHlRecord;

#define PRF_HL_BLOCK_RECORDS 128

/* The block of ZynPrfDocHighlight: records in text order, each place once. */
typedef struct PrfHighlight {
  uint16_t size;
  uint16_t version;
  uint32_t count;
  PrfHlRecord* first;
  PrfResult* result;
  PrfQry* query;
  HEAP* heap;
  PrfHlRecord* last;
} PrfHighlight;

/* Status codes of evaluation. */
#define PRF_E_DOCUMENT (-416) /* the document argument is missing or of another version */
#define PRF_M_ZONE 410        /* a zone ended that was not open */

/* Evaluates a document against every query of the set. -14 null out, key 0xFFFFFFFF or
 * 0xFFFFFFFE, or results still alive when the set changes; -10 record size; -30 version; -416
 * the document argument; -413 a source that is not usable; -410 no memory; 410 a zone end
 * without its start (no result). */
ZYN_API int16_t ZynPrfDocEvaluate(PrfSet* set, PrfResult** out, const ZynPrfDocEvalArg* record);
/* Feeds more tokens of a token document; scores it when an Eof token ends it. */
ZYN_API int16_t ZynPrfDocLoadTokens(PrfResult* result, const ZynPrfDocTokensArg* record);
ZYN_API int16_t ZynPrfDocResultFree(PrfResult* result);
/* The occurrences that made query (null: every query the document reached) match. */
ZYN_API int16_t ZynPrfDocHighlight(PrfResult* result, PrfQry* query, PrfHighlight** out);
ZYN_API int16_t ZynPrfDocHighlightFree(PrfHighlight* block);

/* Positions of the positional matchers. */
typedef struct PrfRange {
  uint32_t start;
  uint32_t end;
} PrfRange;

/* Mode bits of the positional matchers. */
#define PRF_PXE_EXIST 1
#define PRF_PXE_HIGHLIGHT 2
#define PRF_PXE_COUNT 4
#define PRF_PXE_PLAIN 8
#define PRF_PXE_ANCHOR 16

/* Node scoring (32768 is 1.0) and positional matching over ctx's document. */
ZYN_API uint32_t PrfLinkEval(PrfEvalCtx* ctx, PrfLink* link);
ZYN_API uint32_t PrfAccEval(PrfEvalCtx* ctx, PrfLink* link);
ZYN_API double PrfFloatEval(PrfEvalCtx* ctx, PrfLink* link);
ZYN_API uint32_t PrfLeafEval(PrfEvalCtx* ctx, PrfLink* link);
ZYN_API uint32_t PrfFieldTestEval(PrfEvalCtx* ctx, PrfLink* link);
ZYN_API uint32_t PrfPxeEval(PrfEvalCtx* ctx, PrfLink* link);
ZYN_API uint32_t PrfPxeMatch(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                             PrfRange window);
ZYN_API uint32_t PrfLeafMatch(PrfEvalCtx* ctx, PrfNode* leaf, int mode, PrfRange* range,
                              PrfRange window);
ZYN_API uint32_t PrfLeafCount(PrfEvalCtx* ctx, PrfNode* leaf, int mode);
ZYN_API uint32_t PrfZoneMatch(PrfEvalCtx* ctx, PrfNode* leaf, int mode, PrfRange* range,
                              PrfRange window);
ZYN_API uint32_t PrfPxeAny(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                           PrfRange window);
ZYN_API uint32_t PrfPxeSpan(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                            PrfRange window, uint32_t mask, uint32_t width);
ZYN_API uint32_t PrfPxePhrase(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                              PrfRange window);
ZYN_API uint32_t PrfPxeNear(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                            PrfRange window);
ZYN_API uint32_t PrfPxeIn(PrfEvalCtx* ctx, PrfNode* node, int mode, PrfRange* range,
                          PrfRange window);
/* Activation and the evaluation steps of a document. */
ZYN_API void PrfActivate(PrfEvalCtx* ctx, PrfNode* node);
ZYN_API void PrfActivateNeg(PrfEvalCtx* ctx, PrfNode* node);
ZYN_API int PrfScan(PrfEvalCtx* ctx);
ZYN_API int PrfDocScore(PrfEvalCtx* ctx, PrfResult* result);
/* The scan side of the tables. */
typedef struct PrfInst {
  uint32_t next; /* index + 1 of the next instance of the leaf, 0: none */
  uint32_t position;
  uint32_t offset;
  int32_t length; /* zones: positions covered, -2 while open */
} PrfInst;
typedef struct PrfFieldRequest {
  const char* name;
  int32_t length; /* 0 or less: measured */
  int32_t value;
  const char* text; /* null: the integer */
} PrfFieldRequest;
ZYN_API int FtabFValLoad(PrfEvalCtx* ctx, const PrfFieldRequest* request, int append);
ZYN_API int LtabClear(PrfEvalCtx* ctx);
ZYN_API int LtabLeafLoad(PrfEvalCtx* ctx, const char* word, const PrfInst* instance);
ZYN_API int LtabZoneLoad(PrfEvalCtx* ctx, const char* zone, const PrfInst* instance, int end);
ZYN_API int LtabAttrLoad(PrfEvalCtx* ctx, const char* text, const PrfInst* instance);
ZYN_API int ltabAttach(PrfEvalCtx* ctx, PrfNode* leaf, const PrfInst* instance);
ZYN_API int ztabAttach(PrfEvalCtx* ctx, PrfNode* leaf, const PrfInst* instance, int end);
ZYN_API int PrfHlAdd(PrfEvalCtx* ctx, PrfNode* leaf, const PrfInst* instance);

/* ---- Persistence ---- */

typedef struct PrfStream PrfStream;
/* (handle, buffer, length): the bytes written or read, -1 when none could be. */
typedef int32_t (*PrfStreamIoFn)(void* handle, void* buffer, int32_t length);
struct PrfStream {
  uint16_t size;
  uint16_t version; /* 577 */
  const char* name; /* used in messages */
  uint32_t value;   /* set from the call's argument when 0 */
  void* context;    /* the library's, during a call */
  void* handle;
  PrfStreamIoFn write;
  PrfStreamIoFn read;
};

/* The application's data for the set (query null) and each query: on store value is the
 * application value; on load it is the address of a uint32_t that receives it. 0 on success. */
typedef int (*PrfPersistFn)(PrfSet* set, PrfStream* stream, PrfQry* query, uintptr_t value);

/* ZynPrfPersistStore's and ZynPrfPersistLoad's record. */
typedef struct ZynPrfPersistArg {
  uint16_t size; /* sizeof(ZynPrfPersistArg) exactly */
  uint16_t version;
  PrfStream* stream; /* or null: the file at path */
  const char* path;
  uint32_t value;
  PrfPersistFn callback; /* or null */
} ZynPrfPersistArg;

#define PRF_E_STORE (-420) /* a store failed */
#define PRF_E_LOAD (-421)  /* a saved set is damaged or cannot be read */

/* Stores the set (its pools compacted first). A file is written beside its path and renamed into
 * place, so a failed store keeps the previous file. */
ZYN_API int16_t ZynPrfPersistStore(PrfSet* set, const ZynPrfPersistArg* record);
/* Loads a saved set into a set without queries (-14 otherwise). Everything read is checked;
 * a damaged stream gives -421 and leaves the set as it was. */
ZYN_API int16_t ZynPrfPersistLoad(PrfSet* set, const ZynPrfPersistArg* record);
/* The library's file stream over path: for writing a new file beside it, renamed onto it by a
 * close without delete. -410, -32 (writing) or -26 (reading). */
ZYN_API int PrfFileStreamOpen(PrfSet* set, PrfStream** out, const char* path, int writing);
/* Closes it (a written file is flushed and renamed into place, or removed with remove set). 0,
 * or -2 when the last write, the flush or the rename failed (the file is then removed). */
ZYN_API int PrfFileStreamClose(PrfSet* set, PrfStream* stream, int remove);

/* ---- The convenience interface ---- */

/* A query of the convenience interface: the profile query, the score of the last evaluation
 * (0 to 100), the next query of a result list, its number in the handle's table. */
typedef struct PrfWrapQuery {
  PrfQry* query;
  uint8_t score;
  struct PrfWrapQuery* next;
  uint32_t id;
} PrfWrapQuery;

/* A handle of the convenience interface (calloc). state: 0 idle, 1 a token document is being
 * loaded, 2 a collection document was evaluated, 3 the results were taken. */
typedef struct PrfHandle {
  ZynSession* session;
  ZynDocSource* token_source; /* null: the set's built-in token style */
  ZynDocSource* coll_source;
  void* collection;
  PrfResult* result;
  PrfHighlight* highlight;
  ZynDocField* fields; /* pending fields (malloc'ed texts) */
  uint16_t field_count;
  uint8_t state;
  PrfSet* set;
  PrfWrapQuery** wrappers; /* by number - 1: a query's application value is its number */
  uint32_t wrapper_count;
} PrfHandle;

/* Statuses: -419..-410 become -19..-10, 410..412 become 10..12; -11 missing handle, -14 missing
 * out-pointer, -10 the allocator failed, -2 a call out of order. Parser -101 is the native
 * language. */
ZYN_API int16_t PrfCreate(ZynSession* session, PrfHandle** out, int32_t parser,
                          const char* style_dir);
ZYN_API int16_t PrfQryNew(PrfHandle* handle, PrfWrapQuery** out, int32_t parser, const char* text,
                          uint8_t threshold);
ZYN_API int16_t PrfQryExport(PrfHandle* handle, char** out, int32_t parser, const char* text);
ZYN_API int16_t PrfQryExportFree(PrfHandle* handle, char* text);
/* Loads count consecutive tokens; field tokens alone (before a document) wait for it. */
ZYN_API int16_t PrfExecLoad(PrfHandle* handle, ZynToken* tokens, uint32_t count);
ZYN_API int16_t PrfExecLoadFromColl(PrfHandle* handle, uint32_t document_id);
ZYN_API int16_t PrfExecEval(PrfHandle* handle, PrfWrapQuery** list, uint32_t* value);
ZYN_API int16_t PrfExecHL(PrfHandle* handle, PrfWrapQuery* query, PrfHlRecord** out,
                          uint32_t* count);
ZYN_API int16_t PrfExecReset(PrfHandle* handle);
ZYN_API int16_t PrfQryFree(PrfHandle* handle, PrfWrapQuery* query);
ZYN_API int16_t PrfDestroy(PrfHandle* handle);
ZYN_API void PrfDump(void);

ZYN_END_DECLS

#endif
