/* Retrieval: the retrieval engine, evaluators, result lists, views, document fields and sorting.
 *
 * Evaluation. Every topic node evaluated over a partition (a field's query tree, a filter, a term
 * of an accrue tree, a node whose result a partition stores) becomes an evaluation program
 * (EvProg) made by the factory of its operator's evaluation type (TpOp_evtype: 1 accrue, 2
 * proximity and expression, 3 word, 4 field filter), and is evaluated through EvPartEval into
 * one element per document of the partition: a bit (width 1), a score byte 0..100 (8), a u16
 * score 0..10000 (16) or an i32 (32). Each evaluator fills its row of the dispatch table when the
 * retrieval package starts; a type without a row fails with a message naming the operator.
 *
 * Stored evaluations: a partition's topic databases may hold, per internal id of a node, its
 * result bytes without their leading and trailing zero bytes ("TINV"), a u16 "FLAG" (bit 15: score
 * bytes, else bits; bits 0-14 the leading zero bytes removed; 65535 an empty result) and the
 * node's 16-bit "STAMP". Entries that do not fit the partition count as absent.
 *
 * Everything here runs under the API semaphore, one task at a time: no locks. */
#ifndef ZYN_RETRIEVAL_H
#define ZYN_RETRIEVAL_H

#include <zyn/base.h>
#include <zyn/dlst.h>
#include <zyn/doclists.h>
#include <zyn/fw.h>
#include <zyn/hlterms.h>
#include <zyn/index.h>
#include <zyn/kdb.h>
#include <zyn/tpc.h>

ZYN_BEGIN_DECLS

/* ---- The collector: documents whose stored evaluations were loaded, so that the sort may look
 * at them alone. ---- */

typedef struct RetCollector {
  uint8_t* bitmap;    /* a bit per document: collected already */
  uint16_t* list;     /* the collected document numbers */
  uint16_t count;     /* numbers in the list */
  uint8_t loads;      /* stored evaluations collected in this pass */
  uint8_t off;        /* switched off: nothing is added, the sort ignores the collector */
  uint8_t collecting; /* collecting in this pass */
  uint8_t clear;      /* the bit set must be cleared before use */
} RetCollector;

/* Number array of 2n bytes and a zero bit set of n/8 + 1 bytes; 0, or -2 (reported). */
ZYN_API int RetCollectorNew(Gsv* gsv, RetCollector* collector, uint32_t n);
/* Frees both arrays and clears the collector. 0. */
ZYN_API int RetCollectorFree(Gsv* gsv, RetCollector* collector);
/* Appends every document of the first count whose element of vector (of the width: 1, 8, 16 or
 * 32) is not zero and which is not collected yet. Nothing when switched off. */
ZYN_API void RetCollectorAdd(Gsv* gsv, RetCollector* collector, const void* vector, uint8_t width,
                             uint16_t count);

/* ---- The per-partition state. ---- */

/* The fields of one topic database that hold stored evaluations. */
typedef struct RetTinvSet {
  KdbHandle* database; /* null: not bound */
  int32_t tinv;
  int32_t stamp;
  int32_t flag;
  uint32_t entries; /* entries of TINV */
  uint32_t writes;  /* stored evaluations written */
} RetTinvSet;

/* The levels of RetPartDbsOpen. */
#define RET_LEVEL_DDD 2   /* the document database */
#define RET_LEVEL_WORDS 5 /* the word-index handle */
#define RET_LEVEL_SET_A 6 /* stored evaluations, first topic database */
#define RET_LEVEL_SET_B 7 /* the second */

#define RET_WORK_SLOTS 16

struct RetEngAcc;

typedef struct RetPart {
  struct RetEngAcc* acc; /* the run's accumulator, or null */
  PartDbs* part;
  /* per-document word counts (EvDocLenLoad), EV_WEIGHTS_DEFAULT when the partition has none, or
   * null until loaded */
  uint16_t* doc_lengths;
  FwHandle* words; /* the word-index handle, opened on demand */
  RetTinvSet set_a;
  RetTinvSet set_b; /* written for nodes whose stamp is negative */
  uint16_t slot;
  uint16_t doc_count;
  uint16_t bitset_size; /* (doc_count + 7) / 8 */
  uint16_t first;       /* leading documents covered already */
  uint16_t todo;        /* documents to consider */
  uint16_t candidates;  /* 65535 while not counted */
  uint8_t* exclusion;   /* documents that may be considered, or null */
  uint8_t* candidate_set;
  void* scores;
  void* work[RET_WORK_SLOTS]; /* evaluation blocks freed with the state */
  uint16_t* hits;
  uint16_t hit_count;
  RetCollector* collector; /* the accumulator's, or &own */
  uint8_t score_type;
  RetCollector own;
  struct SpanWL* span; /* the span word list attached to the handle, or null */
  uint8_t set_a_tried; /* set A's binding was tried */
  uint8_t set_b_tried;
} RetPart;

/* A state without an accumulator (acc must be null here; the search issue's engine passes its
 * own): filter and scores both wanted, a collector that collects nothing, a 16-bit score vector.
 * covered: leading documents to leave out; remaining: documents after them (0: all). 0, or -2
 * (reported; *out null). */
ZYN_API int RetPartNew(Gsv* gsv, RetPart** out, struct RetEngAcc* acc, PartDbs* part,
                       uint16_t covered, uint16_t remaining);
/* Closes the word-index handle, commits the stored evaluations written (both sets when both
 * were), frees every array the state holds and the state. 0, or the commit's failure. */
ZYN_API int RetPartFree(Gsv* gsv, RetPart* state, int result);
/* Makes sure what the level needs is open: 0 ready, -2 failure (reported). Levels 2, 5, 6, 7. */
ZYN_API int RetPartDbsOpen(Gsv* gsv, RetPart* state, int level);
/* Binds the fields "TINV", "STAMP" and "FLAG" of the database; -2 with the set cleared when one
 * is missing. */
ZYN_API int RetPartTinvBind(Gsv* gsv, RetTinvSet* set, KdbHandle* database);
/* Clears every element of vector (of the width) outside [first, first + todo). */
ZYN_API void RetPartRangeMask(Gsv* gsv, RetPart* state, void* vector, uint8_t width);

/* ---- Evaluation requests and programs. ---- */

typedef struct EvRequest {
  RetPart* state;
  const uint8_t* input; /* documents to evaluate (a bit each), or null for all */
  void* output;         /* an element of the width per document of the partition */
  int16_t store;      /* 0 evaluate only; else store the result (-1: the stored-evaluation build) */
  uint8_t restricted; /* set by an evaluator that applied the input itself */
  uint8_t width;      /* 1, 8, 16 or 32 */
  uint8_t mode;
  uint16_t candidates;
} EvRequest;

typedef struct EvProg {
  TopicId node;
  uint32_t op;    /* operator code (the factory may replace it) */
  int32_t iid;    /* internal id: 1 or more may have a stored evaluation */
  int32_t stamp;  /* compared as a signed 16-bit value; negative writes to set B */
  void* data;     /* the type's own */
  uint32_t kind;  /* 1: scores only where a term matches (candidates can be collected); 2 other */
  uint32_t field; /* 1 for field programs */
} EvProg;

/* A type's factory: fills program (node and op set) from node; context is the caller's word. */
typedef int (*EvProgCreateFn)(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context);
typedef void (*EvProgDestroyFn)(Gsv* gsv, EvProg* program);
typedef int (*EvPartEvalFn)(Gsv* gsv, EvProg* program, EvRequest* request);

/* A row of the dispatch table. */
typedef struct EvProgType {
  EvProgCreateFn create;
  EvProgDestroyFn destroy;
  EvPartEvalFn evaluate;
} EvProgType;

/* A program for node: 0 with *out, or -2 (reported). */
ZYN_API int EvProgNew(Gsv* gsv, EvProg** out, TopicId node, uintptr_t context);
/* Fills node and operator of an existing record and runs the node's factory with out_value as its
 * context word. */
ZYN_API int EvProgCreateAt(Gsv* gsv, EvProg* program, TopicId node, uintptr_t out_value);
/* The type's destroy, then the record; null is ignored. */
ZYN_API void EvProgFree(Gsv* gsv, EvProg* program);
/* Sets node's Stamp from the thesaurus database of the kind (16384 when use is 0 or it has no
 * stamp), keeping the sign of its current stamp. 0 or -2. */
ZYN_API int EvProgThdStamp(Gsv* gsv, TopicId node, int kind, int use);
/* Evaluates program into request's output: its stored evaluation when one fits, else its
 * evaluator. 0, or a failure with the output cleared. */
ZYN_API int EvPartEval(Gsv* gsv, EvProg* program, EvRequest* request);
/* 0 the stored evaluation was loaded, 1 none usable, -2. */
ZYN_API int EvStoredRead(Gsv* gsv, EvProg* program, EvRequest* request);
ZYN_API int EvStoredWrite(Gsv* gsv, EvProg* program, EvRequest* request);
/* Stores vector (of the width) as the evaluation of id: 0, 1 (not stored: no set bound, id below
 * 1), -2. */
ZYN_API int EvPartResultWrite(Gsv* gsv, int32_t id, int16_t stamp, const void* vector,
                              uint8_t width, RetPart* state);
/* Loads the per-document word counts ("NUMWORDS") of the partition; 0 or -2. */
ZYN_API int EvDocLenLoad(Gsv* gsv, RetPart* state);

/* ---- Scoring programs. ----
 *
 * A program image is one block; every position in it is a byte offset from its start. Header
 * (56 bytes, u32 pairs of offset and count): bit-term cursors, 16-bit term vector offsets, 32-bit
 * term vector offsets, 8 zero bytes, 16-bit slots, 64-bit slots, the instruction stream (u16
 * words). A bit-term cursor is the offset of the byte of the term's bit set that holds the current
 * group of eight documents (the caller sets it to the set's start; the interpreter advances it);
 * the term vectors (u16 0..10000, i32) are indexed by the absolute document number. */

#define RET_SCORE_STACK 1024 /* values each stack holds */
#define RET_SCORE_TERMS 4096 /* 16-bit or 32-bit terms of a program at most */

/* Scores documents first to first + count - 1 into output (elements of width / 8 bytes, starting
 * at document first's); candidates starts at the byte of document first (a multiple of 8). Non-
 * candidates get 0. 0; 1 when the program ended the run (a code above 41, a term or slot beyond
 * its count, a stack beyond RET_SCORE_STACK, a write of another width, or a stream without an end:
 * later documents keep what the output held); -2 for a bad argument or more than RET_SCORE_TERMS
 * terms of a kind. */
ZYN_API int RetScoreProg(void* image, void* output, const uint8_t* candidates, uint16_t first,
                         uint16_t count, uint8_t width);

/* ---- The accrue compiler (type 1). ---- */

/* A program's context: four words; byte 2 of the last is the output width (16 or 32, a smaller
 * value counts as 16). EvProgNew's context argument points at one, or is 0. */
#define EV_CONTEXT_WIDTH(ctx) ((uint8_t)(((ctx)[3] >> 16) & 0xFF))
#define EV_CONTEXT_WITH_WIDTH(word, width) \
  (((word) & ~(uintptr_t)0xFF0000) | ((uintptr_t)(width) << 16))

/* Node tags while compiling: bit 15 assigned (for class 3: first use not emitted yet), bits 12-14
 * the class, bits 0-11 the term index or slot. */
#define EV_TAG_SET 0x8000
#define EV_TAG_BIT 0
#define EV_TAG_16 1
#define EV_TAG_ONCE 2
#define EV_TAG_SHARED 3
#define EV_TAG_32 4
#define EV_TAG_LIMIT 4096      /* terms, slots or composite nodes of a class */
#define EV_PROGRAM_LIMIT 16001 /* words of code refused */

/* The compile state: the type data of an accrue program. */
typedef struct AccProg {
  uint16_t* code;
  uint32_t length; /* words */
  uint32_t code_offset;
  uint16_t slots16;
  uint32_t slots16_offset;
  uint16_t slots64;
  uint32_t slots64_offset;
  uint16_t composites;
  uint32_t* plan; /* group << 16 | term tag */
  uint16_t plan_count;
  uint16_t plan_capacity;
  uint16_t groups;
  uint32_t area_size; /* bytes of the image before the term vectors */
  EvProg** bit_terms;
  uint16_t nbits;
  uint32_t cursors_offset; /* 56 */
  EvProg** terms16;
  uint16_t n16;
  uint32_t offsets16;
  EvProg** terms32;
  uint16_t n32;
  uint32_t offsets32;
  uintptr_t context[4];
  uint16_t a_depth, a_max, f_depth, f_max;
  TpcTemp* tags;  /* node tags while compiling */
  TpcTemp* marks; /* nodes on the walk's path, or visited by the plan */
} AccProg;

ZYN_API int EvAccProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context);
ZYN_API void EvAccProgFree(Gsv* gsv, EvProg* program);
/* 0: the tree scores a document only where one of its terms matches it; 1 or 2 otherwise (2
 * also for a tree refused as too deep or cyclic). */
ZYN_API int EvAccPolarity(Gsv* gsv, TopicId node, int negated);

/* ---- The accrue evaluator (type 1). ---- */

#define EV_COST_UNKNOWN (-1) /* to be costed at a later stage */
#define EV_COST_ALL 16384    /* matches every document: not used to narrow */

/* A plan group of a run. */
typedef struct AccGroup {
  uint32_t total; /* cost */
  uint32_t first; /* first plan entry */
  uint32_t count; /* entries */
  uint32_t zero;  /* entries of cost 0 */
} AccGroup;

/* The run of one evaluation. */
typedef struct AccRun {
  EvProg* program;
  EvRequest* request;
  uint16_t phase; /* 1 plan, 2 load, 3 score */
  uint8_t own_input;
  AccGroup* groups;
  int32_t* costs;
  uint8_t* loaded[3]; /* a byte per bit, 16-bit and 32-bit term: loaded already */
  uint8_t* image;
  uint32_t image_size;
  uint8_t* union_set;
  uint16_t plan_cursor;
  uint16_t load_cursor;
  uint16_t score_cursor;
  uint16_t ngroups;
  uint8_t width; /* the program's output width: 16 or 32 */
  void* scores;  /* the program's output when the request's width differs, or null */
  uint8_t* cand; /* slice candidates (scratch) */
} AccRun;

ZYN_API int EvAccPartEval(Gsv* gsv, EvProg* program, EvRequest* request);
ZYN_API int EvAccPlan(Gsv* gsv, EvProg* program, EvRequest* request, AccGroup** groups,
                      int32_t** costs);
ZYN_API int EvAccTermCost(Gsv* gsv, EvProg* term, RetPart* state, int stage, int32_t* cost);
ZYN_API void EvAccPrepare(Gsv* gsv, AccRun* run);
ZYN_API int EvAccLoadPlanned(Gsv* gsv, AccRun* run);
ZYN_API int EvAccLoadAll(Gsv* gsv, AccRun* run);
ZYN_API int EvAccScore(Gsv* gsv, AccRun* run);
ZYN_API void EvAccRunFree(Gsv* gsv, AccRun* run);

/* ---- The word evaluator (type 3). ---- */

/* The word program's data: the operator argument, then "." and the word. */
typedef struct EvWrdData {
  uint32_t oparg;
  char text[1]; /* marker and word, ended by 0 (allocated to its length) */
} EvWrdData;

ZYN_API int EvWrdProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context);
ZYN_API void EvWrdProgFree(Gsv* gsv, EvProg* program);
ZYN_API int EvWrdPartEval(Gsv* gsv, EvProg* program, EvRequest* request);
/* The alternatives of a word with one or two split marks "[-]" (marks at its start skipped): an
 * Any (with Many when op has it) of the parts joined, as phrases and hyphenated, each word a Stem
 * (Word with Case when op has Case) with the argument; in the session's default set. 0 with *out,
 * 1 when the word has no mark (or more than two), -2. */
ZYN_API int EvwrdSplitTopic(Gsv* gsv, int32_t op, const char* text, int32_t oparg, TopicId* out);
/* Deletes a topic tree made for a program. 0 or -2. */
ZYN_API int EvwrdBplusDelete(Gsv* gsv, TopicId topic);
/* Marks the instances of the word's entry in table (HLINST_MARKED) and returns their number; 0
 * with an internal-error report when the table has no entry for it. */
ZYN_API int EvwrdHighlight(Gsv* gsv, EvProg* program, HlTab* table);

/* ---- The field filter evaluator (type 4). ----
 *
 * A filter node (=, >, <, >=, <=, Substring, Starts, Ends, Matches, _Sec, Through, Contains,
 * _TypoEqual) selects the documents whose value of a field passes the operator's test against a
 * constant; the result is always a bit set. The field is a field of the partition's document
 * database, tested by the record database's filter, or a document field of the session (a "$"
 * or "#" name). Before reading documents the evaluator asks the session's partition index
 * (the partition descriptor of the assist look-ups) whether the test is decided for the whole
 * partition: by the field's single value of the partition, or its smallest and largest value
 * ("<field>_MI", "<field>_MX"), each used only while its bit of "_PDD_VALID" (one bit per field
 * number, bit n & 7 of byte n >> 3, at most 256 bytes) is set. The pseudo-field "_PARTNAME"
 * tests the partition's name. Pruning only decides what the documents would decide: a partition
 * the index cannot decide is evaluated document by document. */

#define EV_FLD_NAME_SIZE                                                  \
  128 /* a filter's field name, the NUL included: a longer one is refused \
       */

/* The program's data (huge heap): the offset of the value text from the name's first byte (the
 * name's length + 1), then the name and the value, each ended by 0. A "_TypoEqual" filter tests
 * against the value compiled as a Shift-Or pattern (its operator argument the allowed errors),
 * which the tests take in place of the text; it applies to text fields only. */
struct ShiftOrPattern;
typedef struct EvFldData {
  uint16_t value_offset;
  struct ShiftOrPattern* pattern; /* "_TypoEqual": the compiled value; else null */
  char text[1];                   /* allocated to its length */
} EvFldData;

/* Splits the filter node into field name and value: 0, or -2 (reported) for a node that is no
 * filter, a field name that does not fit EV_FLD_NAME_SIZE, a "_TypoEqual" value that is no
 * pattern, or no memory. Kind 2, field flag 1. */
ZYN_API int EvFldProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context);
ZYN_API void EvFldProgFree(Gsv* gsv, EvProg* program);
/* The documents that pass, as bits (converted when the request's width is not 1): 0; 2 not
 * evaluated (store mode -1 and a field the database does not cache; the output stays clear); -2
 * when the filter failed (the output is cleared: a failure never reads as "no documents"). */
ZYN_API int EvFldPartEval(Gsv* gsv, EvProg* program, EvRequest* request);
/* The test of a document field (width 1, 8, 16 or 32) against value into the request's output
 * (bits). 0, or -2 (also for another width). */
struct Dfld;
ZYN_API int EvFldDfldTest(Gsv* gsv, EvRequest* request, struct Dfld* field, int32_t op,
                          uint32_t value);
/* Decides the filter for the whole partition of that (root) name: 0 decided (*all 1: every
 * document passes, 0: none does), 1 undecided, -2 failure (the caller evaluates the documents).
 * value as the tests take it: the text, or for "_TypoEqual" the compiled pattern. */
ZYN_API int RetPartPrune(Gsv* gsv, const char* partition, const char* field, int32_t op,
                         const char* value, int* all);

/* ---- Result lists. ----
 *
 * A result list (Rsl, <zyn/dlst.h>) holds the document keys a search found, in listing order, up
 * to its limit. Kinds: the array list (filled from a ready set of keys, ArslLoad), the sorted
 * list (every search whose only sort key is the score: a bucket per score value) and the tree
 * list (sorts by document fields, and 32-bit scores kept in a query field: a leaf tree). Key
 * field names hold at most RSL_NAME_MAX characters: a longer name is refused, never cut, since a
 * cut name would acquire one document field and release another. */

/* One bucket of the sorted list: its keys (created on first use), its first listing position,
 * the entries put at the front since the last Finish and the entries listed. */
typedef struct SrslBucket {
  struct Arrx* keys;
  uint32_t start;
  uint32_t front;
  uint32_t listed;
} SrslBucket;

#define SRSL_BUCKETS 10001

typedef struct Srsl {
  Rsl head;
  SrslBucket buckets[SRSL_BUCKETS];
  uint32_t last_base; /* the key base of the previous partition added */
  uint32_t first_bucket;
  uint32_t end_bucket;    /* one step beyond the last */
  int32_t step;           /* +1 or -1 */
  int32_t cache_position; /* -1: empty */
  uint32_t cache_bucket;
  uint32_t cache_index;
  uint32_t max_score; /* 1, 100 or 10000 */
  /* The buckets that ever held keys lie in [range_first, range_end) of the listing order (empty
   * when equal); the buckets outside have no keys, those before it start at 0 and those after
   * it at tail_start, so walks look only at the range. */
  uint32_t range_first;
  uint32_t range_end;
  uint32_t tail_start;
} Srsl;

typedef struct Arsl {
  Rsl head;
  uint32_t* keys; /* a huge block of the session heap, in listing order */
  uint32_t length;
} Arsl;

/* The tree list: the tree listed at the last Finish (null before the first), the live tree the
 * partitions are added to, and the number of sort keys (those by score are dropped when the list
 * has no query field). */
struct LtreeCtx;
typedef struct Lrsl {
  Rsl head;
  struct LtreeCtx* listed;
  struct LtreeCtx* live;
  uint32_t key_count;
} Lrsl;

/* The kind records. */
ZYN_API const RslKind* RslKindArray(void);
ZYN_API const RslKind* RslKindSorted(void);
ZYN_API const RslKind* RslKindTree(void);

/* Whether the specification sorts by score alone: one entry with an empty name, no second entry,
 * flag bit 1 (ties ordered further) clear. */
ZYN_API int RslSortByScoreOnly(const struct SortSpecEntry* spec);
/* Picks the kind for the specification and makes the list (RslNew): the sorted kind for a sort
 * by score alone (unless 32-bit scores are kept in a query field), else the tree kind. 0 or -2. */
ZYN_API int RslChoose(Gsv* gsv, Rsl** out, DlstObj* owner, const char* query_field,
                      const char* filter_field, const struct SortSpecEntry* spec,
                      uint16_t rising_ties, int32_t limit, uint8_t stored_type,
                      uint8_t reported_type);
/* A list of the kind (zero-filled, limit 0: 500); names beginning with "$" or "#" acquire their
 * document field. 0 with *out, or -2 (*out null). */
ZYN_API int RslNew(Gsv* gsv, const RslKind* kind, Rsl** out, DlstObj* owner, const char* primary,
                   const char* secondary, const struct SortSpecEntry* spec, uint16_t flags,
                   int32_t limit, uint8_t stored_type, uint8_t reported_type);
/* Destroy, the release of the key fields, the record. Null is ignored. */
ZYN_API void RslFree(Gsv* gsv, Rsl* list);
ZYN_API int RslAddPartition(Gsv* gsv, Rsl* list, const uint16_t* documents, uint32_t key_base,
                            uint16_t hits, uint16_t candidates, const void* scores);
ZYN_API int RslUpdate(Gsv* gsv, Rsl* list);
/* Writes 0 into the "$"/"#" key fields of the key through the owner list. */
ZYN_API void RslEntFieldsClear(Gsv* gsv, Rsl* list, uint32_t key);
ZYN_API int ArslLoad(Gsv* gsv, Rsl* list, const uint32_t* keys, uint16_t n, uint16_t candidates);
/* Wraps the list into a ResultKey list (its base the list's owner, its owner word the retrieval
 * object); the document list owns the result list from then on. */
ZYN_API int DlstRslNew(Gsv* gsv, DlstObj** out, Rsl* list, void* retrieval);

/* The reported score of the entry at the node's position. */
ZYN_API int SrslEntryScore(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* score);
ZYN_API int SrslLocate(Gsv* gsv, Srsl* list, int32_t position, uint32_t* bucket, uint32_t* score,
                       uint32_t* index);
/* The bucket, the index among its listed entries and the listing position of a listed key. */
ZYN_API int SrslFindKey(Gsv* gsv, Srsl* list, uint32_t key, uint32_t* bucket, uint32_t* index,
                        uint32_t* position);
/* ---- The proximity and expression evaluator (type 2). ----
 * A positional tree (All, Paragraph, Sentence, Phrase, Any, Near, In; And as All, Or and Accrue
 * as Any) flattened into a node table and a term table. Positions are packed as paragraph << 16
 * | sentence << 8 | word, or running word numbers when the word index keeps them. */

/* A node: its operator (with modifiers), its length under a phrase (a word 1) or its Near
 * distance, its next sibling and its first child (a node index), or the term it reads as a
 * negative number. Entry 0 is not used; the root is entry 1. */
typedef struct PxeNode {
  uint16_t op;
  uint16_t arg;
  uint16_t next;
  int16_t child;
} PxeNode;

/* A term: the offset of its marker and text in the pool, its operator and argument. */
typedef struct PxeTerm {
  uint16_t text;
  uint16_t op;
  uint32_t oparg;
} PxeTerm;

#define PXE_MARK_WORD '.'
#define PXE_MARK_ZONE '<'
#define PXE_MARK_ATTR '='
#define PXE_NEAR_CHILDREN 64 /* children of a Near at most */
#define PXE_TERMS_MAX 32767  /* terms of a program at most (their references are negative) */

typedef struct PxeProg {
  PxeNode* nodes;
  PxeTerm* terms;
  char* pool;          /* per term its marker and text, ended by 0 */
  uint16_t node_count; /* from 1 */
  uint32_t node_capacity;
  uint16_t term_count; /* from 1 */
  uint32_t term_capacity;
  uint32_t pool_used; /* from 1 */
  uint32_t pool_capacity;
} PxeProg;

/* A range of a search: positions first to last in one document. */
typedef struct PxeRange {
  uint32_t first;
  uint32_t last;
  uint16_t doc;
} PxeRange;

/* Matcher flags. */
#define PXE_FIRST 1   /* the first match is enough */
#define PXE_MARK 2    /* marking: every instance of every child inside a match is marked */
#define PXE_COUNT 4   /* count the matches */
#define PXE_RUNNING 8 /* positions are running word numbers */
#define PXE_ANCHOR 16 /* the match must start at the range's first position */

/* Term states of a matcher. */
#define PXE_TERM_OPEN 0x01      /* the cursor is open */
#define PXE_TERM_EXHAUSTED 0x02 /* no list: matches nothing */
#define PXE_TERM_ANYWHERE 0x04  /* a lone "*" or a word the index cannot resolve */

struct PxeMatch;
/* The word-term callback: the matches of the node's term in the range. */
typedef int (*PxeTermFn)(Gsv* gsv, struct PxeMatch* matcher, int node, int flags,
                         const PxeRange* range);

typedef struct PxeMatch {
  EvProg* program;
  EvRequest* request; /* null when highlighting */
  uint32_t start;     /* the first match */
  uint32_t end;
  uint16_t doc;    /* its document; after a failure the next document where a match can begin */
  FwList* cursors; /* one per term (entry 0 unused) */
  PxeTermFn term;
  HlTab* table; /* when highlighting */
  uint8_t all_as_any;
  uint8_t* term_state; /* PXE_TERM_* per term */
  /* after a failure: the first position beyond the range where a match may begin in the same
   * document, or 0 when none can */
  uint32_t hint;
  uint16_t depth;
  uint8_t anywhere; /* the last term match was of a term that matches any position */
} PxeMatch;

ZYN_API int EvPxeProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context);
ZYN_API void EvPxeProgFree(Gsv* gsv, EvProg* program);
ZYN_API int EvPxePartEval(Gsv* gsv, EvProg* program, EvRequest* request);
/* The number of matches of node in the range (a proximity score for a Near when evaluating, its
 * number of children when highlighting); the first match in the matcher's start, end and doc. */
ZYN_API int EvPxeMatch(Gsv* gsv, PxeMatch* matcher, int node, int flags, const PxeRange* range);
/* Marks the instances of table that a match of program's tree uses (HLINST_MARKED); running:
 * positions are running word numbers; all_as_any: All nodes match as Any. The number of
 * matches. */
ZYN_API int EvpxeHighlight(Gsv* gsv, EvProg* program, HlTab* table, int running,
                           uint8_t all_as_any);

/* The word-term callbacks of the matcher: the next occurrences of a term in a range from the
 * term's list cursor (opened on first use), or from the highlight table's instances. */
ZYN_API int EvWrdTermNext(Gsv* gsv, PxeMatch* matcher, int node, int flags, const PxeRange* range);
ZYN_API int EvWrdTermOpen(Gsv* gsv, PxeMatch* matcher, int term);
ZYN_API int EvWrdTermHighlight(Gsv* gsv, PxeMatch* matcher, int node, int flags,
                               const PxeRange* range);

/* ---- The retrieval object and the engine. ----
 *
 * A retrieval object (Pret) holds what one search needs while the engine runs over the
 * session's open partitions: the filter field (a bit per document: the candidates), the query
 * field (the scores), the sort program, the result list and the document list through which the
 * caller reads the results, the map of the document keys evaluated already, the progress
 * counters and the switches that stop or prolong a run. Each session keeps its objects in a
 * registry, so that a change of the topic directory, a close of the session or a deletion reaches
 * all of them.
 *
 * The engine (RetEngAcalc) runs either as the cooperative task "RetEngAcalc" or directly in the
 * caller's thread. A run owns a score accumulator: arrays of the largest partition size that it
 * lends to one partition state at a time. A task run yields between partitions and after each
 * pass; a live task run, when the partitions are exhausted, waits until RetEngWakeWaiting (a new
 * partition) or a cancellation (PretFree). Millisecond times are 32-bit ticks that wrap: they are
 * compared by their signed difference, never by their order.
 *
 * Everything here runs under the API semaphore, one task at a time: no locks. */

#define PRET_NAME_SIZE 38 /* a field-name slot: at most 37 characters and the NUL */

/* Pret.flags */
#define PRET_RISING_ORDER 1u /* visit the partitions from the oldest upwards */
#define PRET_TIES_RISING 2u  /* equal scores by rising partition key base and document number */
#define PRET_QUERY_KIND3 8u  /* the query field is made as field kind 3 */
#define PRET_FREE_LIST 16u   /* the document list is freed with the object even when handed out */

/* PretGetInfo and PretSetInfo codes. */
#define PRET_INFO_ID 1
#define PRET_INFO_LIST 2
#define PRET_INFO_STATUS 3
#define PRET_INFO_PERCENT 4
#define PRET_INFO_FLAGS 5
#define PRET_INFO_QUERY_FIELD 6
#define PRET_INFO_FILTER_FIELD 7
#define PRET_INFO_TASK 8
#define PRET_INFO_PROGRESS 9
#define PRET_INFO_PROGRESS_ARG 10
#define PRET_INFO_IGNORED 11 /* PretSetInfo accepts it and changes nothing */

/* The request of PretNew, in the order of its fourteen words; a missing request counts as all
 * zero. */
typedef struct PretRequest {
  uint32_t flags;            /* PRET_* */
  uint8_t no_security;       /* non-zero: the "$SECURITY" field is not applied */
  uint8_t filter_mode;       /* evaluation mode of the filter pass */
  uint8_t query_mode;        /* evaluation mode of the query pass */
  uint8_t score_type;        /* requested score type 1, 8, 16 or 32 (0: 8) */
  uint32_t threshold;        /* minimum score in units of the requested type */
  const char* filter_field;  /* a field whose set or non-zero documents pass, or null */
  TopicId filter_topic;      /* a compiled tree whose documents pass, or 0 */
  const char* filter_field2; /* a second filter field, or null */
  const char* query_field;   /* an existing field whose values are the scores, or null */
  TopicId query_topic;       /* compiled into a new unnamed field when query_field is absent */
  const struct SortSpecEntry* sort; /* the sort specification, or null */
  const char* extra2;               /* documents whose value of this field is empty pass, or null */
  const char* extra1;               /* first extra field, or null */
  int32_t limit;                    /* result-list limit (0: the list's default) */
  uintptr_t owner;                  /* installed as the error record's search while a run lasts */
  uint8_t no_poll;                  /* do not yield between partitions */
  uint8_t live;                     /* wait for more partitions instead of ending */
} PretRequest;

struct Pret;
struct RetEngAcc;

/* The states a progress callback is handed besides a finished partition's. */
#define PRET_PROGRESS_WAIT ((RetPart*)0)           /* a live run is about to wait */
#define PRET_PROGRESS_END ((RetPart*)(intptr_t)-1) /* the run ends */

/* A progress callback: after every partition, before each wait of a live run and at the end. */
typedef int (*PretProgressFn)(Gsv* gsv, uintptr_t argument, struct Pret* object, RetPart* state);

typedef struct Pret {
  uint32_t id;             /* generation << 16 | registry slot */
  uint32_t flags;          /* PRET_* */
  struct Task* task;       /* the task running the engine for this object, or null */
  struct RetEngAcc* acc;   /* the current run's accumulator, or null */
  PretProgressFn progress; /* null: RetEngDefaultProgress */
  uintptr_t progress_arg;
  char filter_field[PRET_NAME_SIZE];
  char query_field[PRET_NAME_SIZE];
  char extra2[PRET_NAME_SIZE];
  char extra1[PRET_NAME_SIZE];
  struct SortProg* sort;
  uint32_t docs_total; /* raised whenever docs_done passes it */
  uint32_t docs_done;
  uint16_t parts_total;
  uint16_t parts_done;
  int16_t status;   /* set by the caller; returned by the last PretFree */
  uint8_t refs;     /* 1, and one more while an engine task holds the object */
  uint8_t list_out; /* the document list was handed out */
  uint8_t filter_mode;
  uint8_t query_mode;
  uintptr_t
      context[4];    /* the caller's context; bytes 2 and 3 of the last: stored, requested type */
  struct Nmap* done; /* document keys evaluated already */
  DlstObj* list;     /* the ResultKey document list */
  Rsl* rsl;
  uintptr_t owner;
  uint8_t no_poll;
  uint8_t live;
  uint8_t stop;           /* stop requested: the engine's loop ends at its next test */
  uint8_t topics_changed; /* the topic directory was reloaded: stored evaluations are not used */
  uint32_t next_notify;   /* millisecond tick; bit 0 set once a first notification was given */
  uint8_t stored_type;
  uint8_t requested_type;
} Pret;

/* The score accumulator of a run. */
#define RET_ACC_DOCS 0x10010u /* documents every array holds (more than a partition can have) */

typedef struct RetEngAcc {
  Pret* pret;
  uint32_t low;  /* the lowest partition sequence number visited */
  uint32_t high; /* the highest: the cursor of the walk */
  uint8_t waiting;
  uint8_t* candidates; /* RET_ACC_DOCS bits */
  uint8_t* bytes;      /* stored type 8 only */
  uint8_t candidates_free;
  uint8_t bytes_free;
  RetCollector collector;
  uint8_t* bits;      /* stored type 1 only */
  uint16_t* scores16; /* stored type 16 only */
  int32_t* scores32;  /* stored type 32 only */
  uint8_t bits_free;
  uint8_t scores16_free;
  uint8_t scores32_free;
} RetEngAcc;

/* Makes and registers an object for the request; context: 4 words or null. Without list no result
 * list and no document list are made. 0, or -2 (reported; both outputs null). A field name longer
 * than 37 characters is refused (PRET_E_NAME_LONG), never cut. */
ZYN_API int PretNew(Gsv* gsv, Pret** out, DlstObj** list, const PretRequest* request,
                    const uintptr_t* context);
/* Drops a reference; a running task is told to stop and cancelled. The object's status at the
 * last reference, else 0. */
ZYN_API int PretFree(Gsv* gsv, Pret* object);
/* 0 with *out, or 1 for another code (*out unchanged). */
ZYN_API int PretGetInfo(Gsv* gsv, Pret* object, int code, uintptr_t* out);
/* Codes 3, 5, 9, 10 (11 accepted and ignored): 0; others 1. */
ZYN_API int PretSetInfo(Gsv* gsv, Pret* object, int code, uintptr_t value);
/* The next registered object at or after *cursor (start with 0), or null at the end. */
ZYN_API Pret* PretLoop(Gsv* gsv, uint16_t* cursor);
/* mode 0: by id (its slot the low 16 bits); mode 1: the first whose document list is key. */
ZYN_API Pret* PretFind(Gsv* gsv, int mode, uintptr_t key);
/* The status of the object of the document list, -2 when none. */
ZYN_API int PretStatusByList(Gsv* gsv, DlstObj* list);
/* Sets the object's status to -2 and frees it: 0, or -2 when none. */
ZYN_API int PretAbortByList(Gsv* gsv, DlstObj* list);
/* PretFree once on every registered object (the session's close step). */
ZYN_API void PretCloseAll(Gsv* gsv);
ZYN_API int PretNmapCreate(Gsv* gsv, struct Nmap** out);
ZYN_API int PretNmapDestroy(Gsv* gsv, struct Nmap* map);
ZYN_API int PretNmapInsert(Gsv* gsv, struct Nmap* map, uint32_t first, uint32_t count);
ZYN_API int PretNmapDelete(Gsv* gsv, struct Nmap* map, uint32_t first, uint32_t count);
/* 1 when all of [first, first + count) is in the map, 0 when some remains (covered: the leading
 * keys in it; remaining: the keys after them to do), -2 when the map is inconsistent. */
ZYN_API int PretNmapCover(Gsv* gsv, struct Nmap* map, uint32_t first, uint32_t count,
                          uint16_t* covered, uint16_t* remaining);
/* The default progress step: a partition's hits into the result list (key base 0: the end or a
 * wait, nothing handed over), then at most one notification a second. */
ZYN_API int PretProgress(Gsv* gsv, Pret* object, uint32_t key_base, uint16_t documents,
                         uint16_t candidates, uint16_t hits, const uint16_t* hit_numbers,
                         const void* scores);

/* Adds the task's reference and starts the task "RetEngAcalc" (priority 3) under parent. 0, or
 * -2 with the reference dropped again. */
ZYN_API int RetEngAcalcStart(Gsv* gsv, struct Task* parent, Pret* object);
/* Runs the search over the open partitions: as the object's task, or directly (never yielding
 * nor waiting). 0 when the run ended normally, else -2. */
ZYN_API int RetEngAcalc(Gsv* gsv, Pret* object);
/* Forwards a partition state, a wait or the end to PretProgress. */
ZYN_API int RetEngDefaultProgress(Gsv* gsv, uintptr_t argument, Pret* object, RetPart* state);
/* A progress callback that marks a partition without candidates to be skipped by later runs. */
ZYN_API int RetEngMarkEmpty(Gsv* gsv, uintptr_t argument, Pret* object, RetPart* state);
/* The bookkeeping of a finished or skipped partition; the status of the map insert. */
ZYN_API int RetEngPartDone(Gsv* gsv, RetEngAcc* acc, PartDbs* part);
/* Wakes every live task run that waits for partitions. 0. */
ZYN_API int RetEngWakeWaiting(Gsv* gsv);

/* One partition of a run: skipped, or its filter and query passes, sort and hand-over. 0, or a
 * failure that ends the run. */
ZYN_API int RetPartEval(Gsv* gsv, RetEngAcc* acc, PartDbs* part, uint16_t covered,
                        uint16_t remaining);
/* Keeps in the exclusion set only the documents below the partition's visible limit. */
ZYN_API void RetPartLimitMask(Gsv* gsv, RetPart* state);

ZYN_END_DECLS

#endif
