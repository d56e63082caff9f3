/* Document lists: the per-session list kernel, the entry accessors, document sources and the
 * session topic context.
 *
 * A document list is any set of documents addressed entry by entry whose entries have named
 * fields: the documents of the open partitions, a result list, a table of a record database, a
 * document source. Every list object begins with DlstObj, whose first word is the method table
 * of its type. The kernel of a session keeps one method table and one kernel slot per type code
 * (0 to 8), fills the methods a type leaves out with defaults, keeps the live objects of each
 * type on a chain and reports an operation a type does not support once per list and entry.
 * List types reach the kernel as data (DlstType records) when the packages that own them start;
 * the kernel never calls up to find them. Callers reach fields through the accessors below,
 * never through a method directly.
 *
 * A document source (type 8) lets an application hand documents in directly (text, a file,
 * tokens) or through a gateway; its kind records (1 to 4) are registered as data too.
 *
 * The session topic context (TopSes) is the record the session start makes first: it opens the
 * session's topic sets and runs the close steps other packages register, last first, once.
 *
 * Threads: lists, sources and the context are used under the API semaphore (or by the one
 * thread of a session without threads); nothing here takes a lock. */
#ifndef ZYN_DLST_H
#define ZYN_DLST_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

/* ---- Type codes and flags. ---- */

#define DLST_TYPE_DEFAULT 0
#define DLST_TYPE_RESULT_KEY 1    /* "ResultKey" */
#define DLST_TYPE_SRV_SES_KEY 3   /* "SrvSesKey": the session-key list */
#define DLST_TYPE_PRIMARY_KEY 4   /* "PrimaryKey" */
#define DLST_TYPE_PARTITION_KEY 5 /* "PartitionKey": the partition list */
#define DLST_TYPE_GENERIC_KDB 6   /* "Generic-KDB": a table of a record database */
#define DLST_TYPE_FLAT_LIST 7     /* "FlatList" */
#define DLST_TYPE_DOC_SRC 8       /* "DlstDocSrc": a document source */
#define DLST_TYPES 9

/* DlstType.flags: a non-zero low half marks a flat list (entries 0 to n-1, written as
 * n | DLST_CHILD; the whole list has no fields), a non-zero high half a keyed list (entries are
 * document keys). */
#define DLST_FLAT 0x00000001u
#define DLST_KEYED 0x00010000u

/* Entry numbers. */
#define DLST_ENTRY_LIST ((uint32_t)-199) /* the list itself (or its current entry) */
#define DLST_ENTRY_ROOT ((uint32_t)-3)   /* the root node of a list with a result list inside */
#define DLST_CHILD 0x40000000u           /* a child index n | DLST_CHILD */

/* ---- The Access operation. ---- */

#define DLST_OP_TYPE 0       /* value type of the field: type out (report flag) */
#define DLST_OP_SIZE 1       /* size in bytes: value out */
#define DLST_OP_RD_INT 2     /* read integer: value out */
#define DLST_OP_WR_INT 3     /* write integer: value in */
#define DLST_OP_RD_PRN 4     /* read printable text: buffer, size, print option */
#define DLST_OP_WR_PRN 5     /* write from printable text: input */
#define DLST_OP_RD_BIN 6     /* read raw bytes: buffer, size */
#define DLST_OP_WR_BIN 7     /* write raw bytes: input, size */
#define DLST_OP_RD_TSTR 8    /* open as a token stream: stream mode, argument, stream out */
#define DLST_OP_RD_FNAME 9   /* the file name the value refers to: buffer, size */
#define DLST_OP_TYPE_READ 10 /* type, then read in the natural form of that type */

/* Value type codes: the high nibble is the class. */
#define DLST_VT_TEXT 0x00
#define DLST_VT_SIGNED 0x10
#define DLST_VT_UNSIGNED 0x20
#define DLST_VT_DATE 0x30
#define DLST_VT_FLOAT 0x40
#define DLST_VT_XDATE 0x50
#define DLST_VT_EMPTY 0x04 /* with the text class: an empty text */
#define DLST_VT_FIELD 0x22 /* values of document fields */

/* The descriptor of one Access call. */
typedef struct DlstAccessDesc {
  uint32_t value;        /* in for integer writes; out for integer reads and sizes */
  char* buffer;          /* text or bytes read */
  const char* input;     /* text or bytes to write; null counts as the empty text */
  uint32_t size;         /* bytes of buffer (of input for raw writes) */
  uint32_t print_option; /* handed to the printed-text reader of the database */
  Tstr* stream;          /* out (DLST_OP_RD_TSTR) */
  uint16_t stream_mode;
  uint8_t type;         /* out (DLST_OP_TYPE, DLST_OP_TYPE_READ) */
  uint16_t report;      /* non-zero: a missing field is reported (DLST_OP_TYPE) */
  uintptr_t stream_arg; /* handed to the stream's maker (DLST_OP_RD_TSTR) */
} DlstAccessDesc;

/* A typed value (DlstEntRdVal): the type code in the low byte of type; for the integer classes
 * the value in the first four bytes of data, else the text (terminated within the 80 bytes) or
 * the portable float as read. */
typedef struct DlstValue {
  uint32_t type;
  char data[80];
} DlstValue;

/* ---- Lists and their types. ---- */

typedef struct DlstObj DlstObj;

/* A type's methods. Each returns 0 or -2 (reported) unless said otherwise; entries are the
 * type's own numbers. */
typedef struct DlstType {
  uint32_t code;  /* 0 to 8 */
  uint32_t base;  /* the type an entry of this type maps to; 0: none */
  uint32_t flags; /* DLST_FLAT, DLST_KEYED */
  const char* name;
  int (*destroy)(Gsv* gsv, DlstObj* list);
  int (*get_info)(Gsv* gsv, DlstObj* list, uint32_t code, uintptr_t* value);
  int (*set_info)(Gsv* gsv, DlstObj* list, uint32_t code, uintptr_t value);
  int (*find)(Gsv* gsv, DlstObj* list, uint32_t key, uint32_t* entry);
  int (*remove)(Gsv* gsv, DlstObj* list, void* argument); /* Delete */
  /* The entry in the base list; 0 when there is none. */
  uint32_t (*get_base)(Gsv* gsv, DlstObj* list, uint32_t entry);
  /* The partition view that holds the entry (null: none) and the entry inside it. */
  int (*get_part)(Gsv* gsv, DlstObj* list, uint32_t entry, void** part, uint16_t* document);
  int (*access)(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, uint16_t op,
                DlstAccessDesc* desc);
  int (*ent_mark)(Gsv* gsv, DlstObj* list, uint32_t entry, uintptr_t a, uintptr_t b, uintptr_t c);
  int (*rng_rd_int)(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count, const char* field,
                    void* buffer, uint32_t size);
  int (*rng_wr_int)(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count, const char* field,
                    const void* values, uint32_t size, uint32_t extra);
} DlstType;

/* The head of every list object, and a kernel slot. A type's object extends it. */
struct DlstObj {
  const DlstType* methods; /* the type's method table (inside the kernel) */
  DlstObj* base;           /* the base list, or null */
  /* The next live object of the same type; in a kernel slot the head of the type's chain. */
  DlstObj* next;
  uintptr_t word3; /* the type's own */
  uintptr_t word4; /* the type's own */
  char* name;      /* the display name once made (DlstObjName) */
  uintptr_t owner; /* the owner word */
  uintptr_t word7; /* the type's own */
};

/* ---- The kernel. ---- */

/* Builds the session's kernel (or clears the one it has) from a null-terminated array of type
 * definitions: each is copied into the method table of its code with every null method replaced
 * by the default of its place, and its slot gets the table and the slot of its base type. 0, or
 * -2 when memory fails or a code is not below DLST_TYPES. */
ZYN_API int DlstKernelInit(Gsv* gsv, const DlstType* const* types);
/* Frees every live object of every type (DlstObjFree), then the kernel; nothing without one. */
ZYN_API void DlstKernelDestroy(Gsv* gsv);
/* The kernel slot of a type code (0: the default list); null without a kernel or for a code
 * not below DLST_TYPES. */
ZYN_API DlstObj* DlstKernelSlot(Gsv* gsv, int type);
/* A new object of the type (size bytes, at least sizeof(DlstObj); 0: sizeof(DlstObj)) from the
 * session heap, zero-filled, at the head of its type's chain. 0, or -2 with *out null. */
ZYN_API int DlstObjNew(Gsv* gsv, DlstObj** out, uint32_t type, uint16_t size);
/* Calls the type's Destroy, takes the object off its chain and frees it. Null is ignored. 0, or
 * the status of Destroy. */
ZYN_API int DlstObjFree(Gsv* gsv, DlstObj* list);
/* "DLST: <address in hexadecimal>", made once and kept in the object; "???" when it cannot be
 * made. */
ZYN_API const char* DlstObjName(Gsv* gsv, DlstObj* list);

/* ---- Entry accessors. A flat list refuses DLST_ENTRY_LIST (-2, no message) and has
 * DLST_CHILD cleared from the entry before its Access is called. ---- */

/* The type code, 0 on failure. */
ZYN_API uint8_t DlstEntType(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                            uint16_t report);
/* The size in bytes, -2 on failure. */
ZYN_API int32_t DlstEntSize(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field);
ZYN_API int DlstEntRdInt(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         uint32_t* value);
ZYN_API int DlstEntWrInt(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         uint32_t value);
/* The buffer is emptied first when buffer and size are given, and is terminated on every path. */
ZYN_API int DlstEntRdPrn(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, char* buffer,
                         uint32_t size, uint32_t option);
ZYN_API int DlstEntWrPrn(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         const char* text);
ZYN_API int DlstEntRdBin(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, void* buffer,
                         uint32_t size);
ZYN_API int DlstEntWrBin(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         const void* bytes, uint32_t size);
/* *stream is the opened stream, or null on failure. */
ZYN_API int DlstEntRdTstr(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, Tstr** stream,
                          uint16_t mode, uintptr_t argument);
ZYN_API int DlstEntRdFname(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, char* buffer,
                           uint32_t size);
ZYN_API int DlstEntRdVal(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         DlstValue* value);
/* The underlying list and entry of a derived list; any other list gives itself and the entry. */
ZYN_API int DlstEntResolve(Gsv* gsv, DlstObj* list, uint32_t entry, DlstObj** out_list,
                           uint32_t* out_entry);

/* ---- Result lists inside document lists. ----
 *
 * A result list (the retrieval package makes and fills them) is a record whose first word points
 * to its kind record: constant data with the object size, the version, the kind code and twenty
 * methods. A list of type DLST_TYPE_RESULT_KEY keeps one in its word3; the accessors below reach
 * it only through its kind record. Nodes: the root is DLST_ENTRY_ROOT and its children are the
 * positions 0 to count-1, each written position | DLST_CHILD. */

#define RSL_KIND_ARRAY 1  /* "arsl" */
#define RSL_KIND_SORTED 3 /* "srsl" */
#define RSL_KIND_TREE 4   /* "lrsl" */

/* Rsl.flags */
#define RSL_RISING 0x80     /* rising score order (sorted kind) */
#define RSL_TIES_RISING 0x40 /* equal scores in rising document-key order (sorted kind) */
#define RSL_UPDATE_EACH 0x20 /* bring the list up to date after every partition */

#define RSL_NAME_MAX 31  /* characters of a key field name */
#define RSL_LIMIT_DEFAULT 500

typedef struct Rsl Rsl;
struct DocPrepWork;
struct SortSpecEntry;

/* Called as (session, argument, document list, what): what 2 after documents were removed; 1
 * after a search added partitions, 0 at the end of its run or when it starts to wait. A result
 * whose low 16 bits are not zero asks the running search to stop (the other callers ignore it). */
typedef int (*RslChangeFn)(Gsv* gsv, uintptr_t argument, DlstObj* list, int what);

/* A kind's methods (slots 0 to 19; null: the operation is absent), then the common update step,
 * which the retrieval package fills for every kind so that the document lists reach it without
 * calling up. Each returns 0 or -2 unless said otherwise. */
typedef struct RslKind {
  uint32_t object_size; /* bytes of the whole list record of the kind */
  uint32_t version;     /* 1 */
  uint32_t kind;        /* RSL_KIND_* */
  int (*init)(Gsv* gsv, Rsl* list);
  int (*destroy)(Gsv* gsv, Rsl* list);
  int (*add_partition)(Gsv* gsv, Rsl* list, const uint16_t* documents, uint32_t key_base,
                       uint16_t hits, uint16_t candidates, const void* scores);
  int (*finish)(Gsv* gsv, Rsl* list);
  int (*delete_docs)(Gsv* gsv, Rsl* list, struct DocPrepWork* work);
  int (*delete_range)(Gsv* gsv, Rsl* list, uint32_t first, uint32_t length);
  int (*mark_all)(Gsv* gsv, Rsl* list, const char* field);
  /* A new huge block of the session heap with the keys (null for none) and their number. */
  int (*get_keys)(Gsv* gsv, Rsl* list, uint32_t** keys, int32_t* count);
  int (*read_entry)(Gsv* gsv, Rsl* list, int32_t position, uint32_t* key);
  int (*find_entry)(Gsv* gsv, Rsl* list, uint32_t key, uint32_t* position);
  int (*index_to_node)(Gsv* gsv, Rsl* list, uint32_t position, uint32_t* node);
  int (*node_to_index)(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* position);
  int (*node_read)(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* key);
  int (*node_find)(Gsv* gsv, Rsl* list, uint32_t key, uint32_t* node);
  uint32_t (*root)(Gsv* gsv, Rsl* list); /* the root node */
  int (*parent)(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* parent);
  int32_t (*child_count)(Gsv* gsv, Rsl* list, uint32_t node);
  int (*nth_child)(Gsv* gsv, Rsl* list, uint32_t node, int32_t n, uint32_t* child);
  int (*is_root)(Gsv* gsv, Rsl* list, uint32_t node); /* 1 or 0 */
  int32_t (*ordinal)(Gsv* gsv, Rsl* list, uint32_t node); /* the 1-based rank; 0 the root */
  int (*update)(Gsv* gsv, Rsl* list); /* RslUpdate */
} RslKind;

/* The common head of every result list; a kind's record extends it. */
struct Rsl {
  const RslKind* kind;
  DlstObj* owner;     /* the list through which document fields of a key are read and written */
  char primary[32];   /* the primary key field (a search's query field), or empty */
  char secondary[32]; /* the secondary key field (a search's filter field), or empty */
  const struct SortSpecEntry* sort; /* the caller's */
  uint32_t limit;     /* the most entries listed */
  uint32_t listed;    /* entries listed now */
  uint32_t finished_candidates; /* candidates added at the last Finish */
  uint32_t hits;                /* hits added */
  uint32_t candidates;          /* candidates added */
  uint32_t searched;            /* documents searched (the engine's progress step) */
  uint32_t searched_max;        /* the largest value searched has had */
  uint32_t partitions;          /* partitions added */
  uint32_t flags;               /* RSL_RISING, RSL_TIES_RISING, RSL_UPDATE_EACH */
  RslChangeFn change;
  uintptr_t change_arg;
  int32_t first_changed;        /* the lowest listing position that changed, -1 none */
  uint32_t compress_candidates; /* candidates since the last field compression */
  uint8_t stored_type;          /* 1, 8, 16 or 32 */
  uint8_t reported_type;
};

/* ---- Method accessors. The last three apply the entry rules to the first entry. ---- */

ZYN_API int DlstFind(Gsv* gsv, DlstObj* list, uint32_t key, uint32_t* entry);
ZYN_API int DlstDelete(Gsv* gsv, DlstObj* list, struct DocPrepWork* work);
ZYN_API int DlstEntMark(Gsv* gsv, DlstObj* list, uint32_t entry, uintptr_t a, uintptr_t b,
                        uintptr_t c);
ZYN_API int DlstRngRdInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count,
                         const char* field, void* buffer, uint32_t size);
ZYN_API int DlstRngWrInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count,
                         const char* field, const void* values, uint32_t size, uint32_t extra);

/* ---- Information and settings. ---- */

#define DLST_INFO_TYPE 11       /* the list's type code */
#define DLST_INFO_BASE 12       /* its base list */
#define DLST_INFO_RSL 13        /* its inner result list */
#define DLST_INFO_PRIMARY 14    /* the inner list's primary key field name (null: empty) */
#define DLST_INFO_SECONDARY 15  /* its secondary key field name (null: empty) */
#define DLST_INFO_CHANGE 16     /* its change callback */
#define DLST_INFO_CHANGE_ARG 17 /* the callback's argument */
#define DLST_INFO_UPDATE 18     /* 1 when the inner list has RSL_UPDATE_EACH */
#define DLST_INFO_COUNT 19      /* entries (listed count) */
#define DLST_INFO_HITS 20
#define DLST_INFO_CANDIDATES 21
#define DLST_INFO_DOCUMENTS 22
#define DLST_INFO_PERCENT 23
#define DLST_INFO_NAME 24  /* the display name */
#define DLST_INFO_OWNER 25 /* the owner word */
#define DLST_INFO_CHANGED 26 /* the first changed position */

/* The value of the code, or -2 (as uintptr_t) on failure. */
ZYN_API uintptr_t DlstGetValue(Gsv* gsv, DlstObj* list, uint32_t code);
ZYN_API int DlstSetValue(Gsv* gsv, DlstObj* list, uint32_t code, uintptr_t value);
/* The session key of the entry (mapped down to the session-key list), 0 when there is none. */
ZYN_API uint32_t DlstGetSesKey(Gsv* gsv, DlstObj* list, uint32_t entry);
ZYN_API int DlstRslUpdate(Gsv* gsv, DlstObj* list);
/* The inner list's DeleteRange, then its change callback. */
ZYN_API int DlstRslDeleteRange(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t length);
ZYN_API int DlstRslFind(Gsv* gsv, DlstObj* list, uint32_t key, uint32_t* node);

/* ---- Navigation: the inner result list's tree methods; without one, flat lists only. ---- */

ZYN_API int DlstGetRoot(Gsv* gsv, DlstObj* list, uint32_t* node);
ZYN_API int DlstGetParent(Gsv* gsv, DlstObj* list, uint32_t node, uint32_t* parent);
ZYN_API int32_t DlstChildCount(Gsv* gsv, DlstObj* list, uint32_t node);
ZYN_API int DlstNthChild(Gsv* gsv, DlstObj* list, uint32_t node, int32_t n, uint32_t* child);
ZYN_API int DlstIsRoot(Gsv* gsv, DlstObj* list, uint32_t node);

/* ---- Values and pseudo-field words. ---- */

/* -1, 0 or 1; -2 when the two are not comparable. */
ZYN_API int DlstValueCompare(Gsv* gsv, const DlstValue* a, const DlstValue* b);

#define TFIELD_SCORE 0
#define TFIELD_RANK 1
#define TFIELD_RECNO 2
/* The localized word for score, rank or record number (kind 0 to 2); "???" when it cannot be
 * had. */
ZYN_API const char* TfieldKindName(Gsv* gsv, int kind);

/* ---- Document sources. ---- */

#define DLST_SRC_TEXT 1    /* form of the generic kind: a text in memory */
#define DLST_SRC_FILE 2    /* a file */
#define DLST_SRC_TOKENS 3  /* tokens */
#define DLST_SRC_GATEWAY 4 /* the gateway kind of the document pipeline */
#define DLST_SRC_KINDS 5

/* DlstSrcField.flags */
#define DLST_SRC_OWN_NAME 1
#define DLST_SRC_OWN_VALUE 2

typedef struct DlstDocSrc DlstDocSrc;
typedef struct DlstSrcDoc DlstSrcDoc;

/* A named field of a document. */
typedef struct DlstSrcField {
  struct DlstSrcField* next;
  char* name;
  uint8_t type; /* a value type code */
  char* value;  /* may be null: the integer is the value */
  int32_t integer;
  uint16_t flags; /* DLST_SRC_OWN_NAME, DLST_SRC_OWN_VALUE */
} DlstSrcField;

/* (name, value text, integer): a field as callers give and get it. */
typedef struct DlstDocSrcField {
  const char* name;
  const char* value;
  int32_t integer;
} DlstDocSrcField;

/* The common head of a document record; a kind's record extends it. */
struct DlstSrcDoc {
  uint16_t number; /* its slot in the source's table */
  HEAP* heap;      /* where it lives */
  DlstSrcField* fields;
};

/* What DlstDocSrcOpen is given. */
typedef struct DlstDocSrcOpenArgs {
  uint32_t kind;      /* 1 to 4 */
  const char* path;   /* a style directory (style.ddd is appended) or a style file */
  uintptr_t words[3]; /* the kind's own: the gateway kind keeps words[0], its gateway table in
                         words[1] and the opening session in words[2] */
} DlstDocSrcOpenArgs;

/* What DlstDocSrcDocNew is given. */
typedef struct DlstDocSrcDocArgs {
  uint16_t field_count;
  const DlstDocSrcField* fields;
  uint32_t kind; /* must be the source's kind */
  HEAP* heap;    /* where the document lives; null: the source's heap */
  /* The kind's own. The generic kinds: form (DLST_SRC_TEXT, FILE or TOKENS); data the text,
   * the file name or an array of token pointers; length the text's length (0: measured), the
   * file's first argument (its start) or the token count; second the file's second argument
   * (its byte limit, 0: to the end). The gateway kind: data is the document's key text. */
  uint32_t form;
  const void* data;
  uint32_t length;
  uint32_t second;
} DlstDocSrcDocArgs;

/* A source kind: sizes and methods (null: none). */
typedef struct DlstSrcKind {
  uint32_t source_size;   /* bytes of a source object, at least sizeof(DlstDocSrc) */
  uint32_t document_size; /* bytes of a document record, at least sizeof(DlstSrcDoc) */
  int (*open)(Gsv* gsv, DlstDocSrc* source, const DlstDocSrcOpenArgs* args);
  int (*close)(Gsv* gsv, DlstDocSrc* source);
  int (*doc_open)(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document,
                  const DlstDocSrcDocArgs* args);
  int (*doc_close)(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document);
  int (*stream)(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document, uint16_t mode, Tstr** out);
  int (*access)(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document, uint32_t count,
                ZynToken* const* tokens);
} DlstSrcKind;

/* A document source: a list object of type 8; a kind's object extends it. */
struct DlstDocSrc {
  DlstObj list;
  Gsv* session;
  uint32_t kind;
  const DlstSrcKind* kind_record;
  HEAP* heap; /* "DocSrc", destroyed with the source */
  char* style_path;
  DlstSrcDoc** documents; /* one per slot; an empty slot is null */
  uint16_t capacity;
  uint16_t open_count;
};

/* A new source: -2 with *out null on failure (DLST_E_SRC_KIND for a kind without a record). */
ZYN_API int DlstDocSrcOpen(Gsv* gsv, DlstDocSrc** out, const DlstDocSrcOpenArgs* args);
/* A new document: its number in *number (-1 on failure). The fields "_STYLE" (the style path)
 * and "DOCFORMAT" ("style.dft") come first, then the given ones (copied). */
ZYN_API int DlstDocSrcDocNew(Gsv* gsv, DlstDocSrc* source, int32_t* number,
                             const DlstDocSrcDocArgs* args);
ZYN_API int DlstDocSrcDocFree(Gsv* gsv, DlstDocSrc* source, int32_t number);
/* Feeds tokens to a document of the token form (the previous ones go). */
ZYN_API int DlstDocSrcDocAccess(Gsv* gsv, DlstDocSrc* source, int32_t number, uint32_t count,
                                ZynToken* const* tokens);
/* Sets a field (found by name ignoring case, else made at the head of the list). copy: bit 0
 * copies a new field's name, bit 1 the value text. With a null value text the integer is the
 * value. */
ZYN_API int DlstDocSrcFieldSet(DlstDocSrc* source, DlstSrcDoc* document,
                               const DlstDocSrcField* field, uint8_t type, uint16_t copy);
/* The field's name, value text and integer; -2 when absent. */
ZYN_API int DlstDocSrcFieldGet(DlstDocSrcField* out, DlstDocSrc* source, DlstSrcDoc* document,
                               const char* name);

/* ---- The session topic context. ---- */

/* A close step: called once when the context closes. */
typedef void (*TopSesCloseFn)(Gsv* gsv);

/* Makes the context when the session has none and records the running task; with a preferences
 * file reads it and reloads the engine's preference tables; opens the session's topic sets named
 * by the preference "sys_topics" and registers their close as a step. Without a topic-set
 * package (no topic_sets hook) only the preferences are read. 0 or -2. */
ZYN_API int TopSesInit(Gsv* gsv, const char* prefs_file);
/* Appends a close step (the list grows: no step is ever dropped). 0, or -2 without a context or
 * memory. */
ZYN_API int TopSesOnClose(Gsv* gsv, TopSesCloseFn step);
/* Once per context: marks it closed, runs the steps from the last registered to the first,
 * wakes the recorded task and frees the context. Nothing without a context. */
ZYN_API void TopSesClose(Gsv* gsv);

ZYN_END_DECLS

#endif
