/* The word index: the full-word index of a partition, kept in a record database (<zyn/kdb.h>).
 *
 * A word index holds one entry per indexed item (word, zone name, attribute test) in item-number
 * order, sorted by kind and then by the locale's collation of the text: the item's text, its list
 * (the documents it occurs in and its instances there), an encoding byte, optional per-instance
 * side values (location, qualify), cluster columns that group items by case, stem and soundex
 * code, and an index column whose entry 0 holds the document count, entries 1 and 2 the headers
 * of a static search tree over the words (and one over the stems) and entries from 16 its nodes.
 * Two generations of field names exist: level 1 (FWWORD, FWIDX, FWDATA, ...) and level 2 (FwText,
 * FwBTree, FwData, FwEncode, with the item's class character first in every text: "." word, "<"
 * zone, "=" attribute).
 *
 * FwSchema says which fields a database has (shared by reference count); FwHandle binds a
 * database, its schema, its partition and its size limits, and is the first argument of every
 * reader and writer after the session. Lookup turns a term into the entries whose lists must be
 * read (FwLookupResult); a list is read through an FwList record and the codec table that
 * FwCodecSelect gives for it.
 *
 * Index files are input: every list, tree node and side entry read from a database is checked
 * before it is decoded. A damaged list is reported once (FW_E_LIST_DAMAGED) and reads as not
 * loaded; a damaged tree is reported once per handle (FW_E_TREE_DAMAGED) and lookups search the
 * word table without it.
 *
 * Results: 0 (or a positive result where a function says so), -2 after the failure was reported,
 * or one of the quiet codes FW_E_WITHHELD (-28341) and FW_E_TOO_LARGE (-28342).
 *
 * Threads: no lock of its own. A schema may be shared by several handles; a handle and its list
 * records are used by one task at a time. */
#ifndef ZYN_FW_H
#define ZYN_FW_H

#include <zyn/base.h>
#include <zyn/doclists.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>

ZYN_BEGIN_DECLS

/* ---- Kinds of items, their type flags and the schema. ---- */

#define FW_KIND_WORD 1
#define FW_KIND_ZONE 2
#define FW_KIND_ATTR 3
#define FW_KIND_NUMBER 4
#define FW_KIND_PACKED 127 /* a term whose text begins with its class character */

/* Type flags of a kind. */
#define FW_TYPE_CASE 0x01     /* a case cluster column (CASEDEX) */
#define FW_TYPE_STEM 0x02     /* a stem cluster column (STEMDEX) */
#define FW_TYPE_SOUNDEX 0x04  /* a soundex cluster column (SOUNDEX) */
#define FW_TYPE_LOCATION 0x08 /* location side values */
#define FW_TYPE_QUALIFY 0x10  /* qualify side values */

/* Codec flags of a schema (its configuration words "WCT", "PSW" and "Fast"). */
#define FW_CODEC_COUNTS 0x01
#define FW_CODEC_POSITIONS 0x02
#define FW_CODEC_VECTOR 0x04

typedef struct FwKindEntry {
  char* config;       /* the kind's configuration text (session heap), or null */
  uint8_t present;    /* the index holds items of the kind */
  uint8_t mark;       /* class character: '.', '<', '='; 0 in level 1 */
  uint8_t type_flags; /* FW_TYPE_* */
} FwKindEntry;

/* Field ids are -1 for absent fields. */
typedef struct FwSchema {
  uint16_t refs;
  uint8_t level;        /* 1 or 2 */
  uint8_t directory;    /* the database is a word-list directory (it has PARTNUM) */
  uint16_t codec_flags; /* FW_CODEC_* */
  int text_field;
  int data_field;
  int encode_field;
  int numwords_field;
  int partnum_field;
  int index_field;
  uint8_t index_width; /* physical width of the index field */
  int zone_field;      /* level 1: zone texts and zone lists */
  int zonedata_field;
  int casedex_field;
  int stemdex_field;
  int soundex_field;
  uint32_t cluster_mask; /* the toggle bit of the cluster columns */
  int freq_field;
  int qualify_field;
  int location_field;
  uint8_t qualify_width; /* 0 to 4 */
  uint8_t location_width;
  FwKindEntry kinds[4]; /* by kind: 1 word, 2 zone, 3 attribute; 0 unused */
} FwSchema;

/* 1 for a database with FWWORD, 2 with FwText (and no FWWORD), else 0. */
ZYN_API int FwSchemaKind(Gsv* gsv, KdbHandle* database);
/* Reads a database's fields into a new schema (one reference); 0, or -2 with *out null. Unknown
 * words of the configuration texts are warned about (FW_M_TYPES_WORD, FW_M_CONFIG_WORD). */
ZYN_API int FwSchemaNew(Gsv* gsv, FwSchema** out, KdbHandle* database);
/* A schema with every field id -1 but the text field, of the level; 0 or -2. */
ZYN_API int FwSchemaNewEmpty(Gsv* gsv, FwSchema** out, int level, int text_field);
ZYN_API int FwSchemaAddRef(Gsv* gsv, FwSchema* schema);
/* Drops a reference; the last frees the configuration texts and the record. Null is ignored. */
ZYN_API int FwSchemaFree(Gsv* gsv, FwSchema* schema);
/* The text field of a kind's items, and in *index the index field (level 1 zones: FWZONE, -1). */
ZYN_API int FwSchemaListFields(Gsv* gsv, const FwSchema* schema, int kind, int* index);
/* The data field of a kind's lists (level 1 zones: FWZONEDATA). */
ZYN_API int FwSchemaDataField(Gsv* gsv, const FwSchema* schema, int kind);
/* 1 when the kind's lists carry side values of which (0 location, 1 qualify), else 0. */
ZYN_API int FwSchemaHasAux(Gsv* gsv, const FwSchema* schema, int kind, int which);

/* ---- The owning index object and the partition a handle reads. ---- */

/* Qualifier modes: what the list readers test each instance's qualify value against. Any other
 * value is an application callback (FwQualifyFn). */
#define FW_QUALIFY_NONE 0
#define FW_QUALIFY_EQUAL (-1) /* equal to the term's qualifier value */
#define FW_QUALIFY_MASK (-2)  /* a bit in common with it */
#define FW_QUALIFY_NOTES (-3) /* the notes field of the term (FwNotesTest) */
#define FW_QUALIFY_ACCEPT 100

#define FW_QUALIFY_VERSION 577

/* What the qualifier test receives for one instance. */
typedef struct FwQualifyRec {
  uint16_t size;            /* sizeof (FwQualifyRec) */
  uint16_t version;         /* FW_QUALIFY_VERSION */
  uint32_t owner_value;     /* the owning object's application value */
  struct FwIndexObj* owner; /* the owning index object */
  uint32_t qualifier;       /* the query term's qualifier value */
  uint32_t qualify;         /* the instance's qualify value */
  uint32_t document;        /* absolute: the partition's first document plus the list's */
  uint32_t word_number;     /* word-count lists */
  uint16_t paragraph;       /* word-position lists */
  uint16_t sentence;
  uint16_t word;
  uint16_t reserved; /* 0 */
} FwQualifyRec;

/* An application's qualifier test, called as an application callback (MakeCallBackX) with the
 * owner's user value and the address of the instance's FwQualifyRec: non-zero keeps the
 * instance. */
typedef int (*FwQualifyFn)(uintptr_t user, uintptr_t record);

/* What the word index reads of the index object that owns it (a collection embeds one; without
 * one a handle takes the session's default, FwIndexObjDefault). A value of 0 means the default. */
typedef struct FwIndexObj {
  uint32_t max_bytes_before_autostop;      /* largest word list read; 0: 4 MiB */
  uint32_t max_bytes_before_zone_autostop; /* largest zone list read; 0: 16 MiB */
  uint32_t max_terms_expansion;            /* entries a term may match; 0: 16384 */
  intptr_t qualifier_mode;                 /* FW_QUALIFY_*, or an FwQualifyFn */
  uintptr_t qualifier_value;               /* the callback's user value */
  uint32_t owner_value;                    /* handed to the test in FwQualifyRec */
  uint8_t case_mode;                       /* 2: terms fold to lower case, else to upper */
  FwSchema* schema;                        /* a schema shared by every handle, or null */
  /* What the builders and the partition services read of the owning collection (0 or null:
   * none). */
  uint32_t build_memory;           /* the build-memory ceiling in bytes; 0: the available memory */
  const char* style_name;          /* the style's base path (descriptor and topic templates) */
  const char* descriptor_template; /* the template of partition descriptors ("pdd", "pd1") */
  KdbHandle* documents;            /* the collection's own document database, or null */
  uint32_t revision;               /* the partition-descriptor revision */
  uint8_t slot;                    /* the collection's slot number, 1 to 128; 0: none */
  uint8_t create_large;            /* topic indexes are made with separate large files */
  uint8_t topic_stale;             /* the topic table must be built again before it is used */
  struct XidTable* topic_table;    /* the indexed topics of the collection, or null */
  const uint8_t* deleted_parts;    /* a bit per partition number that has deletions, or null */
  uint32_t deleted_count;
  struct KgwBinding* binding;      /* the collection's gateway binding, or null */
  const char* const* fetch_fields; /* gateway fields written into each new document's record */
  uint16_t fetch_count;
  void* collection; /* the API collection that embeds this record (the key map), or null */
  struct SpanWL* span; /* the collection's span word list, or null */
} FwIndexObj;

/* The session's default index object (made on first use, freed with the session); null when out
 * of memory (reported). */
ZYN_API FwIndexObj* FwIndexObjDefault(Gsv* gsv);

/* What a handle reads of the partition it serves (the partition record embeds one). */
typedef struct FwPartView {
  KdbHandle* database; /* the partition's word index */
  FwIndexObj* owner;   /* its owning index object, or null */
  uint32_t first_doc;  /* absolute number of the partition's document 0 */
  int32_t number;      /* the partition's number */
  uint16_t doc_base;   /* its first document within a merged partition */
  uint16_t doc_count;
  KdbHandle* documents; /* its document database (the notes test reads it), or null */
} FwPartView;

/* ---- The handle. ---- */

#define FW_DEFAULT_LIST_LIMIT 0x400000u  /* 4 MiB */
#define FW_DEFAULT_ZONE_LIMIT 0x1000000u /* 16 MiB */
#define FW_DEFAULT_MAX_TERMS 16384u

typedef struct FwClassRange {
  int32_t count;
  int32_t first;
} FwClassRange;

typedef struct FwHandle {
  FwSchema* schema; /* one reference held */
  KdbHandle* database;
  void* ngram; /* n-gram information, or null */
  FwIndexObj* owner;
  const FwPartView* partition; /* or null */
  int32_t part_number;         /* -1 without a partition */
  intptr_t qualifier_mode;
  uintptr_t qualifier_value;
  uint16_t doc_base;  /* 65535 without a partition */
  uint16_t doc_count; /* 65535 without a partition; FwDocCountWrite sets it */
  uint32_t max_list_bytes;
  uint32_t max_zone_bytes;
  uint8_t qualify_width;
  uint8_t location_width;
  HEAP* heap;          /* of the handle's list buffers; null: the session heap */
  int16_t range_state; /* class ranges: 0 not computed, 1 computed, -1 failed */
  FwClassRange ranges[4];
  uint32_t max_terms;
  uint8_t case_mode;
  uint32_t first_doc;           /* absolute number of document 0 */
  uint8_t want_entry;           /* document reads give entry numbers as extra values */
  uint8_t tree_damaged;         /* the tree was found damaged: lookups search without it */
  struct FwTreeCache* trees[2]; /* the word and stem trees' nodes, read on first use */
  struct FwNotes* notes;        /* the notes test's state, made on first use (FwNotesTest) */
  struct SpanWL* span;          /* the span word list that resolves terms first, or null */
  uint8_t span_index;           /* the partition's place in the span, 1 to 255 */
} FwHandle;

typedef struct FwHandleOpenArgs {
  FwSchema* schema; /* to share; FW_SCHEMA_OWN: not the owner's shared schema either */
  KdbHandle* database;
  const FwPartView* partition;
  FwIndexObj* owner;
  KdbHandle* ngram;
  HEAP* heap;
  uint32_t max_list_bytes;
  uint32_t max_zone_bytes;
} FwHandleOpenArgs;

#define FW_SCHEMA_OWN ((FwSchema*)(intptr_t)-1)

/* Opens a handle on the request's database (else the partition's; without a request on
 * database); 0, or -2 with *out null. */
ZYN_API int FwHandleOpen(Gsv* gsv, FwHandle** out, const FwHandleOpenArgs* args,
                         KdbHandle* database);
/* A handle with an empty schema for a word index about to be created; 0 or -2. */
ZYN_API int FwHandleNew(Gsv* gsv, int32_t part_number, int level, int text_field, FwHandle** out);
/* The range of item numbers of a kind (1 to 3), computed once per handle; 0 or -2. */
ZYN_API int FwClassRangeGet(Gsv* gsv, FwHandle* handle, int kind, int32_t* first, int32_t* count);
/* Releases the schema and frees the handle; null is ignored. */
ZYN_API int FwHandleClose(Gsv* gsv, FwHandle* handle);

/* ---- Browse, document count, stamps, instance comparators. ---- */

#define FW_STAMP_VERSION 0
#define FW_STAMP_DDD 1
#define FW_STAMP_DID 2

typedef struct FwLookupResult FwLookupResult;

typedef struct FwBrowse {
  FwHandle* handle;
  int32_t kind;
  int text_field;
  int32_t first;          /* the class's first entry */
  int32_t count;          /* entries of the class */
  int32_t wanted;         /* texts wanted per batch */
  FwLookupResult* result; /* browse its entries instead of the class, or null */
  int32_t position;       /* entries browsed so far */
  int32_t read;           /* out: texts of the last batch */
  char** texts; /* out: their pointers; texts[0] is the start of the text block. The caller
                   frees the block and the array (HEAP_free_huge, session heap). */
} FwBrowse;

/* The text of an entry (at most size bytes with its NUL, in buffer), without the class character
 * in level 2 (buffer + 1); null when the read fails. */
ZYN_API char* FwDidEntryRead(Gsv* gsv, FwHandle* handle, int kind, int32_t entry, char* buffer,
                             int size);
ZYN_API int FwDidBrowseStart(Gsv* gsv, FwBrowse* browse, FwHandle* handle, int kind);
ZYN_API int FwDidBrowse(Gsv* gsv, FwBrowse* browse);
/* The document count of database (null: the handle's); 0 when it cannot be read. */
ZYN_API uint16_t FwDocCountRead(Gsv* gsv, FwHandle* handle, KdbHandle* database);
/* Writes the document count (at most 65535, else -2 after FW_E_DOC_COUNT); the handle's count
 * follows. */
ZYN_API int FwDocCountWrite(Gsv* gsv, FwHandle* handle, KdbHandle* database, uint32_t count);
ZYN_API int FwStampWrite(Gsv* gsv, FwHandle* handle, KdbHandle* database, uint32_t value,
                         int selector);
ZYN_API int FwStampRead(Gsv* gsv, FwHandle* handle, KdbHandle* database, uint32_t* value,
                        int selector);

/* One instance of a term in one document. */
typedef struct FwInst {
  struct FwInst* next;
  uint32_t value;   /* position or word number; zones: the region's first word */
  char* text;       /* the word (FwDocWordsRead; shared by the instances of a word), or null */
  uint32_t extra;   /* location value, or the entry number (FwHandle.want_entry); zones: the
                       region's last word */
  uint16_t length;  /* of the word's stored text */
  uint16_t ordinal; /* within the document (with entry numbers) */
} FwInst;

/* 1, 0 or -1 as a's value (or extra value) is above, equal to or below b's, unsigned. */
ZYN_API int FwInstValueCompare(Gsv* gsv, const FwInst* a, const FwInst* b);
ZYN_API int FwInstExtraCompare(Gsv* gsv, const FwInst* a, const FwInst* b);
ZYN_API int FwInstCompare(Gsv* gsv, const FwInst* a, const FwInst* b);

/* ---- The word b-tree. ---- */

#define FW_TREE_WORDS 0
#define FW_TREE_STEMS 1

/* A node of the tree and where it stands: the node number is also its offset from the tree's
 * first entry. */
typedef struct FwBtCursor {
  uint32_t node;
  uint8_t depth; /* root 0 */
  int8_t size;   /* the tree's depth D: -D in level-1 trees, D in level-2 trees */
  uint8_t code0; /* level-2 block codes */
  uint8_t code1;
} FwBtCursor;

/* Builds the word tree and, with STEMDEX, the stem tree; 0 without an index field. */
ZYN_API int FwBtIndexBuild(Gsv* gsv, FwHandle* handle);
ZYN_API int FwBtTreeBuild(Gsv* gsv, FwHandle* handle, int which);
/* Moves the cursor to its left (0) or right (1) child; another branch only adds to the depth. */
ZYN_API void FwBtMapStep(FwBtCursor* cursor, int branch);

/* ---- Word lookup. ---- */

typedef struct FwLookupCursor {
  const char* text;
  uint32_t qualifier; /* the instances' qualifier value; Typo: errors allowed */
  uint32_t op;        /* topic-operator code: Word, Stem, Soundex, Wildcard, Typo, Fuzzy, Case */
  int32_t kind;       /* FW_KIND_* or FW_KIND_PACKED */
} FwLookupCursor;

struct FwLookupResult {
  int32_t kind;
  int32_t count;
  HEAP* heap;       /* the heap that holds the record */
  int32_t* entries; /* ascending once finished (in the same block) */
};

typedef struct FwLookupBuilder {
  HEAP* heap;
  FwLookupResult* result; /* null until the first entry */
  int32_t capacity;
  int32_t maximum; /* 0: 16384 */
} FwLookupBuilder;

/* The search key of FwBtreeFind. */
typedef struct FwBtKey {
  uint8_t mark;     /* class character (level 2), else 0 */
  const char* text; /* null: after every entry of the class */
  int32_t kind;
  KdbCompareFn compare; /* null: "" before and null after every entry of the class */
} FwBtKey;

/* Looks a term up: 0 with *out the result or null (no match); FW_E_WITHHELD; -2 after
 * FW_E_LOOKUP or FW_E_LOOKUP_MEMORY (pattern operators are not available yet: FW_E_LOOKUP). */
ZYN_API int FwLookup(Gsv* gsv, FwLookupResult** out, HEAP* heap, FwHandle* handle,
                     const FwLookupCursor* cursor);
/* Copies the cursor into copy (into itself when copy is null); a packed term's kind comes from
 * its first character, which the text then skips. Null for a packed term without a class
 * character. */
ZYN_API FwLookupCursor* FwLookupCopy(Gsv* gsv, const FwLookupCursor* cursor, FwLookupCursor* copy);
/* Appends entry to the builder's result (the callback form of KdbExpandCluster): 0, or -2 after
 * FW_E_LOOKUP_MEMORY. The maximum - 1 entries are kept at most; later ones are dropped. */
ZYN_API int FwLookupAppend(Gsv* gsv, uintptr_t builder, int32_t value, int32_t entry);
ZYN_API FwLookupResult* FwLookupResultNew(Gsv* gsv, HEAP* heap, int32_t n);
/* A result of the entries first + b for the set bits b of bitmap (all bits when null): 0 with
 * *count; FW_E_WITHHELD when more than the maximum are set (no result). */
ZYN_API int FwLookupFromBitmap(Gsv* gsv, FwLookupBuilder* builder, int kind, const uint8_t* bitmap,
                               int32_t first, int32_t bits, int32_t* count);
ZYN_API int FwLookupSort(Gsv* gsv, FwLookupResult* result, int kind, HEAP* heap);
ZYN_API int FwLookupFree(Gsv* gsv, FwLookupResult* result);
/* Finds one term's entry through the tree: mode 0 exact (*entry the entry), mode 1 by stem
 * (*entry the position in STEMDEX). 0 found, 1 not found (*entry where it would stand), -2. */
ZYN_API int FwLookupQueryTerm(Gsv* gsv, FwHandle* handle, int mode, const FwLookupCursor* cursor,
                              int32_t* entry);
ZYN_API int FwBtreeFind(Gsv* gsv, FwHandle* handle, int mode, const FwBtKey* key, int32_t* entry);
/* Narrows [*low, *high) by the tree of the mode (FW_TREE_*); 0, 1 when the tree cannot be used. */
ZYN_API int FwBtreeDescend(Gsv* gsv, FwHandle* handle, int mode, const FwBtKey* key, int32_t* low,
                           int32_t* high);
/* The comparator of level-2 finds: key is an FwBtKey. */
ZYN_API int FwBtreeKeyCompare(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);
/* The first entry and the number of entries of a class character: 0; 1 for other classes of a
 * level-1 index (first 0, count 0); -2. */
ZYN_API int FwTypeRange(Gsv* gsv, FwHandle* handle, int mark, int32_t* first, int32_t* count);
/* 1, 0 or -1 as the code is above, equal to or below the soundex code of the text after its
 * class character. */
ZYN_API int FwSoundexCompare(KduLocale* locale, uint32_t code, const char* text);

/* ---- Lists and the codec table. ---- */

/* List record flags. */
#define FW_LIST_WITHHELD 0x01 /* the term matched more entries than allowed */
#define FW_LIST_DATA_OWNED 0x02
#define FW_LIST_QUALIFY_OWNED 0x04
#define FW_LIST_LOCATION_OWNED 0x08
#define FW_LIST_NO_CACHE 0x10
#define FW_LIST_ARRAY 0x20      /* zone codec: array cursor started */
#define FW_LIST_EMPTY 0x40      /* no document */
#define FW_LIST_NOT_LOADED 0x80 /* stored entry empty, larger than the limit or damaged */

/* Encoding byte. */
#define FW_ENC_COUNTS 0x01    /* plain word numbers */
#define FW_ENC_POSITIONS 0x02 /* packed positions */
#define FW_ENC_VECTOR 0x04
#define FW_ENC_WORDS 0x08
#define FW_ENC_ZONES 0x10

#define FW_DOC_END 0xFFFFu /* the current document of an exhausted list */

typedef struct FwList FwList;

/* In: {low, high, document}; out: {first, last, document}. */
typedef struct FwRange {
  uint32_t low;
  uint32_t high;
  uint16_t doc;
} FwRange;

typedef int (*FwProbeFn)(Gsv* gsv, FwHandle* handle, FwList* list, FwRange* out, const FwRange* in,
                         int flags);

struct FwList {
  FwList* next;  /* the next chunk of the term, or null */
  uint8_t flags; /* FW_LIST_* */
  int32_t kind;
  uint8_t encoding;
  int32_t entry; /* -1: no entry */
  FwProbeFn probe;
  uint8_t* data;
  uint32_t cursor; /* read offset into data */
  uint32_t size;
  uint32_t value;  /* the current instance */
  uint16_t doc;    /* the current document; FW_DOC_END when exhausted */
  int32_t ordinal; /* of the current instance in the list; -1 before the first */
  uint8_t* location;
  uint8_t* qualify;
  uint32_t location_size;
  uint32_t qualify_size;
  uint32_t qualifier; /* the term's qualifier value, 0 for none */
  uint16_t para_base; /* codec work area */
  uint16_t codec_state;
};

/* The word-index builder's instance nodes (16 bytes): two instances of a term each, chained
 * newest first through 32-bit references (page << 16 | slot; 0 ends a chain). */
typedef struct FwInstNode {
  uint32_t next;
  uint32_t first;  /* position; zones: the region's start */
  uint32_t second; /* a second instance, or 0xFFFFFFFF; zones: the region's end */
  uint16_t first_doc;
  uint16_t second_doc; /* zones: flags */
} FwInstNode;

#define FW_PAGE_SLOTS 65535u
#define FW_NO_SECOND 0xFFFFFFFFu

/* The builder's pages: page p (from 1) holds FW_PAGE_SLOTS nodes, and when the handle has side
 * widths two side values per node (slot * 2 for the first instance, + 1 for the second), each of
 * the width, little-endian. */
typedef struct FwBuilder {
  FwInstNode** pages; /* pages[p] for p in 1 .. page_count */
  uint8_t** location; /* location[p], or null */
  uint8_t** qualify;
  uint32_t page_count;
} FwBuilder;

/* A term of the builder. */
typedef struct FwBuildTerm {
  const char* text;
  uint8_t length; /* of the text with its NUL */
  uint8_t kind;
  uint16_t check;
  uintptr_t next;     /* the hash chain; later the item number */
  uint32_t newest;    /* the newest instance; after FwListBuild the number of instances */
  uint16_t documents; /* after FwListBuild */
} FwBuildTerm;

/* The codec table: header word (encoding byte; in the second byte the largest stored size that
 * still holds no data) and the 13 operations. A missing one is null. */
typedef struct FwCodec {
  uint32_t header;
  int (*open)(Gsv* gsv, FwHandle* handle, FwList* list, int want_qualify, int want_location);
  int (*seek)(Gsv* gsv, FwHandle* handle, FwList* list, uint16_t doc);
  /* 0 with the next instance, 1 at the end of the list. */
  int (*next)(Gsv* gsv, FwHandle* handle, FwList* list);
  int (*gather)(Gsv* gsv, FwHandle* handle, FwList* list, EvWordGather* gather);
  int (*load)(Gsv* gsv, FwHandle* handle, FwList* list);
  int (*docread)(Gsv* gsv, FwHandle* handle, FwList* list, uint16_t doc, HEAP* heap, FwInst** out);
  FwProbeFn probe;
  int (*build)(Gsv* gsv, FwHandle* handle, FwList* list, FwBuilder* builder, uint32_t chain,
               uint32_t documents, uint32_t instances);
  int (*merge)(Gsv* gsv, FwHandle* handle, FwList* list, FwHandle* const* sources,
               FwList* source_lists, int count, const uint8_t* deleted);
  int (*stats)(Gsv* gsv, FwHandle* handle, FwList* list, uint16_t doc, uint32_t* documents,
               uint32_t* paragraphs, uint32_t* sentences, uint32_t* instances);
  int (*dump)(Gsv* gsv, FwHandle* handle, FwList* list, const char* text, int verbose);
  int (*empty)(Gsv* gsv, FwHandle* handle, FwList* list);
  int (*purge)(Gsv* gsv, FwHandle* handle, FwList* list, const uint8_t* deleted,
               const uint16_t* renumber);
} FwCodec;

/* The codec of a list; null (reported) when the list needs a codec this build does not have. */
ZYN_API const FwCodec* FwCodecSelect(Gsv* gsv, FwHandle* handle, FwList* list);
ZYN_API int FwListOpen(Gsv* gsv, FwHandle* handle, FwList* list, const FwLookupResult* result,
                       uint32_t qualifier, int report);
ZYN_API int FwListRelease(Gsv* gsv, FwHandle* handle, FwList* list);
/* Releases the chain and resets the head (its kind and qualifier value stay); 0. */
ZYN_API int FwListClear(Gsv* gsv, FwHandle* handle, FwList* list);
ZYN_API int FwListAlloc(Gsv* gsv, FwHandle* handle, FwList* list);
ZYN_API int FwListEntrySizes(Gsv* gsv, FwHandle* handle, FwList* chain, uint32_t* data,
                             uint32_t* qualify, uint32_t* location);
ZYN_API int FwListRead(Gsv* gsv, FwHandle* handle, FwList* list, int want_qualify,
                       int want_location, uint32_t extra);
ZYN_API int FwListWrite(Gsv* gsv, FwHandle* handle, FwList* list, const char* text);
/* Encodes the term's instance chain into the list (written empty, flagged not loaded and warned
 * about when too large); the term receives its documents and instances. 0 or negative. */
ZYN_API int FwListBuild(Gsv* gsv, FwHandle* handle, FwList* list, FwBuilder* builder,
                        FwBuildTerm* term);
/* Copies the chain's location (which 0) or qualify (1) values into the list's side buffer. */
ZYN_API int FwListBuildAux(Gsv* gsv, FwHandle* handle, FwList* list, FwBuilder* builder,
                           uint32_t chain, int which);
ZYN_API int FwListMerge(Gsv* gsv, FwHandle* handle, FwList* list, FwHandle* const* sources,
                        FwList* source_lists, int count, const char* text, const uint8_t* deleted);
/* The number of documents kept, or -2. */
ZYN_API int FwListPurge(Gsv* gsv, FwHandle* handle, FwList* list, const uint8_t* deleted,
                        const uint16_t* renumber);
/* The display name of the list's kind into buffer. */
ZYN_API char* FwListKindText(Gsv* gsv, const FwList* list, char* buffer, int size);

/* ---- Term and document access. ---- */

/* 100 accepts the instance, 0 rejects it. */
ZYN_API int FwQualifierTest(Gsv* gsv, FwHandle* handle, FwQualifyRec* record);
/* Opens a term's merged list: 0 (possibly flagged empty), FW_E_WITHHELD, FW_E_TOO_LARGE, or
 * another code after FW_E_TERM_OPEN. The quiet codes are reported only with report set. */
ZYN_API int FwListOpenTerm(Gsv* gsv, FwHandle* handle, FwList* list, const FwLookupCursor* cursor,
                           int report);
/* Scores every document of a term into the gather record: 0, FW_E_WITHHELD (every document
 * marked), or another code after FW_E_TERM_DOCS. */
ZYN_API int FwListOpenTermDocs(Gsv* gsv, FwHandle* handle, const FwLookupCursor* cursor,
                               EvWordGather* gather, int report);
ZYN_API int FwDocWordRead(Gsv* gsv, FwHandle* handle, const FwLookupResult* result,
                          uint32_t qualifier, uint16_t doc, HEAP* heap, FwInst** out, int report);
/* Every word instance of a document with its text, in position order; 0 or -2. */
ZYN_API int FwDocWordsRead(Gsv* gsv, FwHandle* handle, uint16_t doc, HEAP* heap, FwInst** out);
ZYN_API int FwListDocRead(Gsv* gsv, FwHandle* handle, FwList* list, uint16_t doc, HEAP* heap,
                          FwInst** out);
/* The instance's side values as "[TL:q,l] ", "[T:q] " or "[L:l] " into buffer (32 bytes); 0
 * and an empty text when it has none, else 1. */
ZYN_API int FwListTagText(Gsv* gsv, FwHandle* handle, const FwList* list, int32_t ordinal,
                          char* buffer);

ZYN_END_DECLS

#endif
