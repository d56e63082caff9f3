/* Document fields, the field value service and the per-partition sort.
 *
 * A document field is a per-session column of values, one per document key (the key base of a
 * partition plus the document's number in it), kept in memory in a key-value table (<zyn/tdim.h>):
 * the scores of a query, a filter's result, a user's security filter, an application's field. A
 * field may carry an evaluation program from which its values are computed partition by
 * partition, and may keep what was computed, so that a field evaluated once is read back the next
 * time. Fields are reached by name: a "$" name is the caller's choice (at most DFLD_NAME_MAX
 * characters: a longer one is refused, never cut, because every holder of the name must find the
 * same field); a field made without a name gets the next free number n and the name "#" and four
 * digits of n. Fields are shared by use count: DfldNew gives one use, every holder of the name
 * adds one (DfldAcquire) and gives it back (DfldRelease); the last release frees the field. The
 * session-key list reaches the fields of "$" and "#" names through the field_access hook, which
 * the retrieval package installs at its start.
 *
 * The field value service fills a partition's vector of one field (DfldSrvEval): from the stored
 * values when they are complete enough, else by running the field's program over the partition,
 * after which the new values are stored. Values of documents outside the request's allowed set
 * are cleared.
 *
 * The per-partition sort (SortPart) builds a partition's hit list from its score vector and
 * orders it by the search's sort specification, key by key, refining groups of equal values. The
 * comparison it runs (SortCompare) reads the context of the sort that runs in the calling task:
 * the context is kept per task and survives the yields the sort makes every 512 comparisons, so
 * that two searches sorting at once never read each other's vectors.
 *
 * Messages (class 2): DFLD_E_SECURITY (-30460) building the security field failed;
 * DFLD_E_NOT_FOUND (-30461) no such field; DFLD_E_EXISTS (-30462) a "$" name that exists;
 * DFLD_E_NAME (-30463) a name that does not begin with "$"; DFLD_E_MEMORY (-30464) out of
 * memory; DFLD_E_NAME_LONG (-30465) a name longer than DFLD_NAME_MAX; DFLD_E_ROOM (-30466) a
 * printed value does not fit the caller's buffer. The value service and the sort report out of
 * memory as XID_E_EVAL_MEMORY (-30592).
 *
 * Threads: everything here runs under the API semaphore, one task at a time; nothing takes a
 * lock. */
#ifndef ZYN_DFLD_H
#define ZYN_DFLD_H

#include <zyn/base.h>
#include <zyn/dlst.h>
#include <zyn/retrieval.h>
#include <zyn/tdim.h>
#include <zyn/tpc.h>

ZYN_BEGIN_DECLS

/* ---- Document fields. ---- */

#define DFLD_NAME_MAX 31     /* characters of a "$" name */
#define DFLD_NUMBER_MAX 9999 /* the largest number of a "#" field */
#define DFLD_NUMBER_NAME 6   /* bytes of a "#" name: "#" four digits and the NUL */
#define DFLD_SECURITY "$SECURITY"
#define DFLD_SECURITY_FIELD "_SECURITY" /* the documents' security values */
#define DFLD_NO_USER 0xFFFFFFFFu        /* DfldSecNew: no user filter */

/* Kinds. */
#define DFLD_KIND_VALUE 1 /* values of the width */
#define DFLD_KIND_BITS 2  /* one bit per document */
#define DFLD_KIND_PROG 3  /* a program and no storage */

/* DfldGetInfo codes. */
#define DFLD_INFO_NONE 0
#define DFLD_INFO_STORAGE 1
#define DFLD_INFO_PROGRAM 4
#define DFLD_INFO_WIDTH 5

/* A field. The hash link and hash word belong to the registry's table of "$" names. */
typedef struct Dfld {
  char* name;       /* a heap copy of the "$" or "#" name */
  Tdim* values;     /* value storage by document key, or null */
  EvProg* program;  /* the evaluation program, or null */
  uint32_t store;   /* non-zero: evaluated values are stored also without value storage */
  uint16_t uses;    /* use count */
  void* hash_link;  /* the registry's */
  uint16_t hash;    /* the registry's */
  uint32_t kind;    /* DFLD_KIND_* */
  uint8_t width;    /* bits: 1, 8, 16 or 32 */
  uint8_t setting;  /* the descriptor's byte for bit fields (kept for the evaluators) */
  uint8_t setting2; /* the descriptor's other byte (kept for the evaluators) */
  uint8_t prefer;   /* stored values serve also when only part of a partition is considered */
} Dfld;

/* What DfldNew is given. */
typedef struct DfldSpec {
  uint32_t kind;      /* DFLD_KIND_* */
  TopicId node;       /* the tree of the program, or 0 */
  uintptr_t argument; /* the program's context word (EvProgNew) */
  EvProg* program;    /* an existing program, which the field takes over; before node */
  uint32_t store;     /* copied to the field */
  uint8_t setting;    /* copied for bit fields */
  uint8_t width;      /* bits (bit fields: 1) */
  uint8_t setting2;   /* copied */
  uint8_t prefer;     /* prefer stored values */
} DfldSpec;

/* Makes a field. name: a "$" name, or an empty text (a buffer of at least DFLD_NUMBER_NAME
 * bytes) for a numbered field, whose made name is written back into it. 0, or -2 (reported; a
 * "#" name written back is emptied again). */
ZYN_API int DfldNew(Gsv* gsv, char* name, const DfldSpec* spec);
/* The field of the name: "#" names by number, "$" names by name, others none. Null when none
 * (with DFLD_E_NOT_FOUND when report is set). */
ZYN_API Dfld* DfldFind(Gsv* gsv, const char* name, uint16_t report);
/* One use more. 0, or -2 (reported) when there is no such field. */
ZYN_API int DfldAcquire(Gsv* gsv, const char* name);
/* One use less (null counts as the empty name); the last use frees the field. 0 or -2. */
ZYN_API int DfldRelease(Gsv* gsv, const char* name);
/* The next field: named ones (named set) or numbered ones; null at the end. *cursor starts at 0
 * and becomes -1 when the session has no fields. */
ZYN_API Dfld* DfldLoop(Gsv* gsv, intptr_t* cursor, uint16_t named);
/* Removes the values of keys [first, first + length) from the field's storage. 0, or -2 without
 * storage. */
ZYN_API int DfldDelete(Gsv* gsv, Dfld* field, uint32_t first, uint32_t length);
/* code DFLD_INFO_*: the storage, the program, the width into *out (code 0: nothing). 0, or -2
 * with *out 0 for another code or a name that finds no field. */
ZYN_API int DfldGetInfo(Gsv* gsv, const char* name, int code, uintptr_t* out);
/* With a name: the field gains a use and a copy of the name becomes the session's default
 * security field name. The default (null when there is none). */
ZYN_API const char* DfldDefaultName(Gsv* gsv, const char* name);
/* Visits the runs of stored values of the field (TdimLoop's cursor and outputs). 0, -1 at the
 * end, -2 without field or storage. */
ZYN_API int DfldExpLoop(Gsv* gsv, const char* name, uint32_t* position, uint32_t* start,
                        uint32_t* run, uint32_t* value);
/* Copies every stored value of source into target. 0, or -2 when either is missing or has no
 * storage. */
ZYN_API int DfldExpCopy(Gsv* gsv, const char* source, const char* target);
/* The Access operation (DLST_OP_*) on the field's value of one document key. 0 or -2. */
ZYN_API int DfldAccess(Gsv* gsv, Dfld* field, uint32_t key, uint16_t op, DlstAccessDesc* desc);
/* Builds the security field: name (null: "$SECURITY"; an empty buffer of at least
 * DFLD_NAME_MAX + 1 bytes may get the default name), user (DFLD_NO_USER: none) and the query
 * tree (0: none). 0, or DFLD_E_SECURITY. */
ZYN_API int DfldSecNew(Gsv* gsv, char* name, uint32_t user, TopicId query);
/* Releases every named, then every numbered field down to nothing and frees the registry. */
ZYN_API void DfldRegistryFree(Gsv* gsv);
/* The record database of a topic-database driver; 0 for none (null, an edited set). */
ZYN_API KdbHandle* TdrvDbGet(Gsv* gsv, TopicSetDriver* set);

/* ---- The field value service. ----
 *
 * The request is the evaluation request: the state's partition, document count, bit-set size and
 * stretch to consider; input the allowed documents (null: all); store the caller's word (the
 * store mode of an evaluation); output the vector; restricted the keep-all flag (set by an
 * evaluator that applied the allowed set itself); width the output width; mode non-zero: values
 * only (never run the program); candidates the number of documents with a non-zero stored value
 * when stored values served. */
typedef EvRequest DfldSrvReq;

/* Fills the request's output for the partition. 0 or -2. */
ZYN_API int DfldSrvEval(Gsv* gsv, const char* name, DfldSrvReq* request);
/* Clears the output values of documents outside the allowed set. */
ZYN_API void DfldSrvMask(Gsv* gsv, DfldSrvReq* request);
/* Stores evaluated values (the request's output, of width evaluated) into the field and brings
 * the output to width output in own (the request's own vector). 0 or -2. */
ZYN_API int DfldSrvStore(Gsv* gsv, Dfld* field, DfldSrvReq* request, uint8_t evaluated,
                         uint8_t output, void* own);
/* Writes bits of documents [first, first + count) (bit d of the vector for document d) into a
 * 1-bit field through the list, keeping the stored bits below first in first's byte. 0 or -2. */
ZYN_API int DfldSrvWriteBits(Gsv* gsv, DlstObj* list, const char* name, uint32_t key_base,
                             uint16_t first, uint16_t count, uint8_t* bits);
/* 1 when the field exists, has a program and the program's kind word is 1; else 0. */
ZYN_API int DfldProgFlag(Gsv* gsv, const char* name);

/* ---- The per-partition sort. ---- */

#define SORT_DESC 1u /* falling order */
#define SORT_TIES 2u /* ties of this key are ordered by the keys after it */

typedef int (*SortTextCompareFn)(const char* a, const char* b, uintptr_t argument);
typedef int (*SortIntCompareFn)(int32_t a, int32_t b, uintptr_t argument);

/* An entry of a sort specification; the specification ends with an entry whose name is null.
 * name: empty the score; "$" and "#" names document fields; "RECNO" (or the localized
 * record-number word) the document number; other names fields of the partition's document
 * database. */
typedef struct SortSpecEntry {
  const char* name;
  uint32_t flags; /* SORT_DESC, SORT_TIES */
  SortTextCompareFn text_compare;
  SortIntCompareFn int_compare;
  uintptr_t argument;
} SortSpecEntry;

typedef struct SortProg {
  const SortSpecEntry* spec; /* the caller's, or null */
  uint32_t min_score;        /* 0 counts as 1 */
  uint8_t tie_order;         /* 1 falling document number, 2 rising */
  uint8_t skip;              /* no hit list is needed */
  uint16_t score_only;       /* the specification sorts by score alone */
} SortProg;

/* A sort program (session heap). rising: equal scores in rising document order. 0, or -2 after
 * XID_E_EVAL_MEMORY. */
ZYN_API int SortProgNew(Gsv* gsv, SortProg** out, const SortSpecEntry* spec, uint32_t min_score,
                        uint16_t rising, uint8_t skip);
ZYN_API void SortProgFree(Gsv* gsv, SortProg* program);
/* Builds and sorts the state's hit list (hits, hit_count). 0, or -2 (reported). */
ZYN_API int SortPart(Gsv* gsv, SortProg* program, RetPart* state);
/* The comparison of the sort running in the calling task (0 when none runs). */
ZYN_API int32_t SortCompare(Gsv* gsv, uint16_t a, uint16_t b);

ZYN_END_DECLS

#endif
