/* Document lists: the list kernel and its registered list types, entry accessors, document
 * sources, score arithmetic and score vectors, the position counter, work lists, word marks and
 * the session topic context.
 *
 * Score arithmetic is the one fixed-point vocabulary of every evaluator: a score is an integer
 * from 0 to 10000 (10000 a certain match), a byte from 0 to 100 where room is short, or one bit
 * where only membership counts. A score vector holds one element per document of a partition,
 * indexed by the document's number within it, of width 1 (bit i is bit i & 7 of byte i >> 3,
 * least significant first), 8 (bytes 0 to 100), 16 (0 to 10000) or 32 (signed; 0 to 10000, and
 * in sum mode 10000 per occurrence). No floating point is used: the exponentials are two table
 * look-ups and two multiplications.
 *
 * The score functions keep no state and may be called from any thread; a position counter and a
 * score vector belong to one user at a time. */
#ifndef ZYN_DOCLISTS_H
#define ZYN_DOCLISTS_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* ---- Score arithmetic and score vectors. ---- */

#define EV_SCORE_MAX 10000 /* 16- and 32-bit scores */
#define EV_BYTE_MAX 100    /* byte scores */

/* The weight argument of the term-score functions: a table of 16-bit weights indexed by document
 * number, or one of these two values; a null table means that the index argument is the weight
 * itself. A weight of 0 counts as 2000. */
#define EV_WEIGHTS_DEFAULT ((const uint16_t*)(intptr_t)-1) /* every document weighs 2000 */
#define EV_WEIGHTS_MAXIMUM ((const uint16_t*)(intptr_t)-2) /* every match scores the maximum */

/* Modes of EvScoreStore and EvTermScoreByType. */
#define EV_MODE_TERM 0  /* the term score, combined with what the element holds */
#define EV_MODE_MAX 2   /* the maximum (8 and 16 bits) or the sum of occurrences (32 bits) */
#define EV_MODE_RATIO 4 /* the ratio score, merged with the count the element stands for */

/* The score of n occurrences of a term: 0 for none, 10000 for the maximum weights, else
 * 10000 - 2500 * 2^(-300n/w) in fixed point (a weight of 2000 reads a table of 75 scores and
 * gives 10000 from 75 occurrences on). */
ZYN_API uint16_t EvTermScore(uint16_t n, const uint16_t* weights, uint32_t index);
/* n * 20000 / (3w/2000 + 2n + 1), 3w/2000 truncated first; 10000 for the maximum weights. */
ZYN_API uint16_t EvTermScoreRatio(uint16_t n, const uint16_t* weights, uint32_t index);
/* What EvScoreStore of n occurrences puts into an empty element of the width in the mode; 0 for
 * n 0, the width's maximum for the maximum weights (100 up to width 8, else 10000). Width 1 gives
 * 1 (the bit is set). */
ZYN_API int32_t EvTermScoreByType(uint16_t n, const uint16_t* weights, uint32_t index,
                                  uint16_t mode, uint8_t width);
/* 10000 - (10000 - a)(10000 - b) / 2500. */
ZYN_API uint16_t EvScoreCombine(uint16_t a, uint16_t b);
/* Stores the score of n occurrences of a term in the document into the document's element of
 * the vector of the width (1, 8, 16 or 32), by mode + width: 1 sets the bit; 8, 16 and 32 the
 * term score (combined with a non-zero element); 9, 10, 17, 18 and 33 the maximum; 34 adds
 * n * 10000; 12, 20 and 36 the ratio score of n merged with the count the element stands for
 * (the merged count saturates at 65535; an element at the maximum stays there). The maximum
 * weights add 1 to the mode; where that names no row the width's maximum is stored. The document
 * number also indexes the weight table.
 * Requires: the vector has an element for the document. */
ZYN_API void EvScoreStore(void* vector, uint16_t n, const uint16_t* weights, uint32_t document,
                          uint16_t mode, uint8_t width);
/* The proximity score of terms terms at distance: mode 0 reads the distance as paragraphs << 16 |
 * sentences << 8 | words and counts a paragraph as 100 words and a sentence as 15; any other mode
 * takes it as words. 10000 when the span (distance + 1 - terms) is below 1 or fewer than two
 * terms are given, 0 from a span of 1024 on, else 10000 * 2^(-span/102.4) in fixed point. */
ZYN_API uint16_t EvNearScore(int32_t distance, uint32_t terms, uintptr_t ignored, int mode);
/* Converts the elements [first, end) of source (width source_width) into destination (width
 * destination_width); equal or unknown widths change nothing. Conversions into bits set or clear
 * every bit of the range. 0.
 * Requires: the two vectors do not overlap and hold the range; end is at most 65536. */
ZYN_API int EvVecConvert(Gsv* gsv, const void* source, void* destination, uint32_t first,
                         uint32_t end, int source_width, int destination_width);
/* Sets the bit of every document of [first, end) whose element of source (width 1, 8, 16 or 32)
 * is not 0; the other bits stay as they are. 0. */
ZYN_API int EvVecToBits(Gsv* gsv, const void* source, uint8_t* bits, uint32_t first, uint32_t end,
                        int source_width, int destination_width);

/* ---- The position counter: packed paragraph << 16 | sentence << 8 | word positions, or running
 * word numbers from 1, from a token stream's words, sentence ends and paragraph ends. ---- */

#define EV_POS_PACKED 0 /* mode: packed positions; any other value: running word numbers */

/* Token classes of EvPosCurStep. */
#define EV_POS_WORD 303
#define EV_POS_SENTENCE 302
#define EV_POS_PARAGRAPH 301
#define EV_POS_END (-1)

/* Results of EvPosCurStep (packed mode only). */
#define EV_POS_WORDS_FULL (-10)      /* a 256th word started a new sentence */
#define EV_POS_SENTENCES_FULL (-11)  /* a 256th sentence started a new paragraph */
#define EV_POS_PARAGRAPHS_FULL (-12) /* the paragraph number reached 65535; it stays there */

typedef struct EvPosCur {
  uint32_t mode;
  uint32_t total1;    /* packed: words of closed sentences; running: the position */
  uint32_t total2;    /* packed: sentences of closed paragraphs; running: the sentence number */
  uint32_t total3;    /* packed: paragraphs; running: the paragraph number */
  uint16_t word;      /* packed: the word in its sentence; running: a word since a sentence end */
  uint16_t sentence;  /* packed: the sentence in its paragraph; running: a sentence since a
                         paragraph end */
  uint16_t paragraph; /* packed: the paragraph */
} EvPosCur;

/* Clears the counter and sets its mode; in running mode the position starts at 1. */
ZYN_API void EvPosCurInit(EvPosCur* counter, uint16_t mode);
ZYN_API int32_t EvPosCurGet(const EvPosCur* counter);
/* Steps over a token of the class: 0, or one of the EV_POS_*_FULL results. Other classes change
 * nothing. */
ZYN_API int EvPosCurStep(EvPosCur* counter, int16_t token_class);

/* ---- Evaluation blocks: n usable bytes after a hidden 8-byte size header (so blocks stay
 * 8-byte aligned). ---- */

#define EV_BLOCK_ZERO 0x8000u  /* zero-filled */
#define EV_BLOCK_LARGE 0x4000u /* from the memory package's alternative allocator */

/* n bytes, or null (n 0 or out of memory). */
ZYN_API void* EvBlockAlloc(Gsv* gsv, uint32_t n, uint32_t flags);
/* Gives a block back; null is ignored. */
ZYN_API void EvBlockFree(Gsv* gsv, void* block);

/* ---- The word evaluator's gather record: what a word-index list scores into. ---- */

/* Flags of the gather record: the scoring mode when the width is above 1. */
#define EV_GATHER_MAX 0x2000   /* mode 2 */
#define EV_GATHER_RATIO 0x4000 /* mode 4, with a weight table */
#define EV_GATHER_TERM 0x0400  /* mode 0 */

/* The documents a gather has seen: a bit each, and the list of their numbers in the order they
 * were first seen. */
typedef struct EvSeenDocs {
  uint8_t* bitmap;   /* one bit per document of the partition, or null */
  uint16_t* list;    /* room for one number per document of the partition, or null */
  uint16_t count;    /* numbers in the list */
  uint8_t every_doc; /* set: every document counts as seen and the list stays empty */
} EvSeenDocs;

typedef struct EvWordGather {
  const uint16_t* weights; /* per-document weights, EV_WEIGHTS_*, or null (the default weight) */
  const uint8_t* filter;   /* documents that may score (a bit each), or null for all */
  uint8_t width;           /* of the score vector: 1, 8, 16 or 32 */
  uint16_t flags;          /* EV_GATHER_* */
  void* vector;            /* the score vector: an element per document of the partition */
  uint16_t hits;           /* out: documents scored (a document scored twice counts twice) */
  EvSeenDocs seen;
} EvWordGather;

/* ---- Work lists: a set of documents (by key or by name) with a value and flags each, passed
 * between the steps that act on many documents at once. ---- */

/* DocPrepWork.flags */
#define DOC_PREP_ALL_VALUES 0x0001 /* every entry has a value */
#define DOC_PREP_INDEXED 0x0002    /* the index is valid */
#define DOC_PREP_OWN_HEAP 0x8000   /* the list owns its heap */

/* DocPrepEntry.flags */
#define DOC_PREP_VALUE 0x0001     /* the entry has a value */
#define DOC_PREP_DONE 0x0004      /* done */
#define DOC_PREP_LOOKED 0x0100    /* still looked for (the security check) */
#define DOC_PREP_FAILED 0x0400    /* failed */
#define DOC_PREP_DUPLICATE 0x4004 /* a later entry has the same name */
#define DOC_PREP_NAME 0x8000      /* the key is a name, the list's own copy */

typedef struct DocPrepEntry {
  uintptr_t key;  /* a document key, or a name (a const char*) */
  uint32_t value; /* for deletions: the document key */
  uint16_t flags;
} DocPrepEntry;

typedef struct DocPrepWork DocPrepWork;
/* Called as (list, 0, n) by the steps that work through the list. */
typedef int (*DocPrepProgressFn)(DocPrepWork* list, uintptr_t zero, uint32_t n);

struct DocPrepWork {
  Gsv* session;
  HEAP* heap; /* the caller's, or a heap "DocPrepWork" of its own */
  uintptr_t context;
  DocPrepProgressFn progress;
  uint16_t first_percent; /* of the progress span the list's step covers (1 and 99) */
  uint16_t last_percent;
  uint16_t reserved;
  uint16_t flags; /* DOC_PREP_ALL_VALUES, DOC_PREP_INDEXED, DOC_PREP_OWN_HEAP */
  uint16_t mask;  /* the entries whose flags & mask equal value are the ones a step acts on */
  uint16_t value;
  uint32_t capacity;
  uint32_t count;
  DocPrepEntry* entries;
  uint32_t index_count;
  DocPrepEntry** index; /* the entries with a value, by value */
};

/* A new list on heap (null: a heap "DocPrepWork" of its own). 0, or -2 after FW_E_NO_MEMORY
 * with *out null. */
ZYN_API int DocPrepWorkNew(Gsv* gsv, HEAP* heap, uintptr_t context, DocPrepProgressFn progress,
                           DocPrepWork** out);
/* Frees the list and everything it holds; null is ignored. */
ZYN_API void DocPrepWorkFree(DocPrepWork* list);
/* Exactly n entries: flags not negative, each key an element of array with those flags;
 * negative flags (bit 15), each element a name that is copied. On failure no entries. */
ZYN_API int DocPrepWorkFill(DocPrepWork* list, int16_t flags, uint32_t n, const uintptr_t* array);
/* Appends an entry (a name is copied when flags has DOC_PREP_NAME); a non-zero value sets its
 * DOC_PREP_VALUE, a zero value clears the list's DOC_PREP_ALL_VALUES; the index becomes invalid.
 * *entry (when given) the new entry. On failure the list is as it was. */
ZYN_API int DocPrepWorkAdd(DocPrepWork* list, uint16_t flags, uintptr_t key, uint32_t value,
                           DocPrepEntry** entry);
/* The index: the entries with a value, sorted by value as unsigned numbers. */
ZYN_API int DocPrepWorkIndex(DocPrepWork* list);
/* Of the entries with equal names (the locale's equality), all but the latest get
 * DOC_PREP_DUPLICATE. */
ZYN_API int DocPrepWorkDedup(DocPrepWork* list);

/* ---- Word marks: the first character of a word-index term's stored form. ---- */

#define WORD_KIND_WORD 1 /* '.' */
#define WORD_KIND_ZONE 2 /* '<' */
#define WORD_KIND_ATTR 3 /* '=' */

/* '.', '<' or '=' for the kinds 1, 2 and 3; 0 for any other. */
ZYN_API int WordKindToMark(int kind);
/* 1, 2 or 3 for '.', '<' and '='; 0 for any other character. */
ZYN_API int WordMarkToKind(int mark);

ZYN_END_DECLS

#endif
