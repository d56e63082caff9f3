/* The highlight term table: the query terms that highlighting looks for in a document, their
 * match keys, and the instances (occurrences in the document) that hang off each term.
 *
 * Every term text begins with its class character: "." a word, "<" a zone name, "=" an attribute
 * test (the attribute name, a blank and the value). The character stays in the stored text and
 * in every key made from it: a stem key is the class character and the stem of the rest, a
 * soundex code is taken of the text after it.
 *
 * Operator codes are the topic-operator vocabulary's (<zyn/tpop.h>): Word (18), Stem (19),
 * Soundex (20), Wildcard (22), Typo (35); the Case modifier (0x200) of a Word stores the term
 * under code 3. Word, case-word and stem entries stand in 64 buckets by UTL_strihash of their
 * match key; soundex entries and patterns (Wildcard, Typo) in two lists, newest first.
 *
 * Texts longer than the table's 256-byte work buffers are matched whole: a stem or a pattern is
 * made only of a text that fits, so a long token never matches a term by a cut prefix.
 *
 * A table belongs to one highlight engine and is used by one task at a time: no lock. */
#ifndef ZYN_HLTERMS_H
#define ZYN_HLTERMS_H

#include <zyn/base.h>
#include <zyn/pool.h>

ZYN_BEGIN_DECLS

#define HLTAB_BUCKETS 64
#define HLTAB_BUFFER 256    /* the stem and text work buffers */
#define HLTAB_PAGE_STEP 128 /* page arrays start with and grow by this many slots */
#define HLTAB_ZONE_STEP 64  /* the open-zone stack grows by this many pairs */

/* Codes stored in an entry beside the operator codes: a Word with the Case modifier. */
#define HLTAB_CODE_CASE 3

/* Entry flags. */
#define HLENT_STAR 0x01        /* a lone "*": a pattern never tried against tokens */
#define HLENT_NOT_INDEXED 0x80 /* the term does not occur in the partition */
#define HLENT_SKIP 0x81        /* entries the evaluators pass over */

/* Instance flags (the high bits of flags_length). */
#define HLINST_MARKED 0x8000     /* marked by an evaluator's hook */
#define HLINST_GENERATION 0x4000 /* the generation of the page it belongs to */
#define HLINST_LENGTH_MASK 0x3FFF

/* One occurrence of a term in the document. */
typedef struct HlInst {
  struct HlInst* next; /* the next instance of the same entry */
  /* paragraph << 16 | sentence << 8 | word in packed mode, else the running word count */
  uint32_t position;
  char* text; /* null unless the reader fills it */
  /* a word or attribute instance: the consumer's handle (0 until given); a zone: all ones while
   * the zone is open, then its end position */
  uintptr_t value;
  uint16_t flags_length; /* HLINST_* flags and the matched length in bytes */
  uint16_t ordinal;      /* the occurrence's ordinal, set by the readers */
} HlInst;

/* One query term. */
typedef struct HlTabEntry {
  struct HlTabEntry* next; /* the next entry of the same bucket or list */
  char* text;              /* class character included, on the table's heap */
  /* the stem text (code 19), a u32 soundex code (20), a compiled ShiftOrPattern (22, 35) when
   * one was made, else the text itself (the same pointer) */
  void* key;
  uint8_t flags; /* HLENT_* */
  int32_t code;  /* 3, 18, 19, 20, or 22 and 35 with their modifier bits */
  int32_t id;    /* the query's number of the term; for Typo the errors allowed */
  HlInst* first; /* instances in order of creation */
  HlInst* last;
} HlTabEntry;

/* A page of instances handed out by one flush. */
typedef struct HlTabPage {
  int32_t count;
  int32_t capacity;
  HlInst** slots;
} HlTabPage;

/* A zone instance open in the document. */
typedef struct HlTabOpenZone {
  const char* text;
  HlInst* instance;
} HlTabOpenZone;

/* The position of the token being matched. */
typedef union HlTabPosition {
  struct {
    uint16_t paragraph;
    uint16_t sentence;
    uint16_t word;
  } packed;
  uint32_t word_count;
} HlTabPosition;

typedef struct HlTab {
  MPOOL* instance_pool; /* HlInst cells */
  MPOOL* entry_pool;    /* HlTabEntry cells */
  HEAP* heap;           /* "HlTab": the record, texts and keys */
  HlTabEntry* buckets[HLTAB_BUCKETS];
  HlTabEntry* patterns;
  HlTabEntry* soundex;
  HlInst* current[4]; /* case word, word, stem, soundex: the instances of the current token */
  uint32_t live;      /* instances allocated */
  int32_t cursor;     /* 0 idle, 1.. the next page index, -1 nothing marked */
  HlTabPosition position;
  uint8_t word_count_mode;
  uint16_t words;      /* entries of code 18 */
  uint16_t stems;      /* entries of code 19 */
  uint16_t cases;      /* entries of code 3 */
  uint16_t zones;      /* terms beginning "<" */
  uint16_t attributes; /* terms beginning "=" */
  uint8_t paging;
  uint32_t page;       /* the current page, 0 or 1 */
  uint16_t generation; /* 0 or HLINST_GENERATION */
  uint8_t flush_started;
  HlTabPage pages[2];
  HlTabOpenZone* open_zones;
  int16_t open_count;
  int16_t open_capacity;
  char stem_buffer[HLTAB_BUFFER];
  char text_buffer[HLTAB_BUFFER];
} HlTab;

/* Reports that the highlighter ran out of memory (HL_E_MEMORY, class 2); -2. */
ZYN_API int HlNoMemory(Gsv* gsv);
/* A new empty table with its heap, pools and page arrays; 0, or -2 after HlNoMemory with *out
 * null and nothing left behind. */
ZYN_API int HlTabNew(Gsv* gsv, HlTab** out);
/* Frees the table with every entry, text, key and instance; null is ignored. 0. */
ZYN_API int HlTabFree(Gsv* gsv, HlTab* table);
/* Clears the four current-instance slots and the iteration cursor. */
ZYN_API void HlTabReset(Gsv* gsv, HlTab* table);
/* Adds a query term: text with its class character, operator code (modifiers kept), term id.
 * 0 (also for a null or empty text and for a term found already), -2 for an operator that is
 * not a word kind (nothing added) or when out of memory. */
ZYN_API int HlTabAdd(Gsv* gsv, HlTab* table, const char* text, int32_t code, int32_t id);
/* The entry of a term, or null. An id of 0 matches any id. The code's low byte picks the kind:
 * 22 and 35 the patterns (same operator and Case modifier, text equal ignoring case), else
 * kind 3 with the Case modifier, 18 (text ignoring case), 19 (stem keys), 20 (soundex codes). */
ZYN_API HlTabEntry* HlTabFind(Gsv* gsv, HlTab* table, const char* text, int32_t code, int32_t id);
/* A new entry of the stored code with its match key, not yet linked; null after HlNoMemory. */
ZYN_API HlTabEntry* HlTabEntryNew(Gsv* gsv, HlTab* table, const char* text, int32_t code,
                                  int32_t id);

ZYN_END_DECLS

#endif
