/* Highlighting: the highlight engine and stages, the uninvert stage and the XML stage.
 *
 * The engine decides which words of one document are hits of a query. It is built from the
 * evaluation program of a document field (or of a query tree, for which it makes an unnamed
 * field): every word and positional node of the program adds its terms to a highlight term table
 * (<zyn/hlterms.h>). While the document streams past, each word, zone and attribute token is
 * matched against the table and every match becomes an instance at the token's position. At a
 * flush the evaluators' highlight hooks mark the instances that really satisfy the query, and
 * the marked ones are handed out one by one (HlTabNext).
 *
 * Positions are paragraph << 16 | sentence << 8 | word (packed mode) or running word counts
 * (word-count mode). In word-count ("paging") mode two pages of instances alternate: the older
 * page stays while the next is collected, so that a hit spanning the page boundary is seen, and
 * a flush hands out the older page only.
 *
 * Handles are pointer-wide and never 0. An engine and its table belong to one task at a time. */
#ifndef ZYN_HIGHLIGHT_H
#define ZYN_HIGHLIGHT_H

#include <zyn/base.h>
#include <zyn/docpipe.h>
#include <zyn/hlterms.h>
#include <zyn/index.h>
#include <zyn/retrieval.h>
#include <zyn/tpc.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

/* ---- The table side of matching. ---- */

/* Matches a word (with or without its leading "."): one instance per matching term at the
 * table's position. The number of terms matched (0 also when out of memory). */
ZYN_API int HlTabMatchWord(Gsv* gsv, HlTab* table, const char* word);
/* Matches the attribute test "=name value". The number of terms matched. */
ZYN_API int HlTabMatchAttr(Gsv* gsv, HlTab* table, const char* name, const char* value);
/* A zone of the name opens at the table's position: 0, or -2 when out of memory. */
ZYN_API int HlTabZoneOpen(Gsv* gsv, HlTab* table, const char* name);
/* The innermost open zone of the name ends before the table's position: 0, or -2 when no zone
 * of that name is open (nothing changes). */
ZYN_API int HlTabZoneClose(Gsv* gsv, HlTab* table, const char* name);
/* Gives the instances of the current token the handle (never 0). */
ZYN_API void HlTabSetHandle(Gsv* gsv, HlTab* table, uintptr_t handle);
/* A new instance of the entry at the table's position with the matched length (clamped below
 * the flag bits); null after HlNoMemory. */
ZYN_API HlInst* HlTabInstAdd(Gsv* gsv, HlTab* table, uint32_t length, HlTabEntry* entry);
/* The handle of the next marked instance of the page being flushed, its mark cleared; 0 when
 * the page is exhausted (and then until the next evaluation). */
ZYN_API uintptr_t HlTabNext(Gsv* gsv, HlTab* table);
/* Frees the flushed page's instances; in word-count mode flips to the other page. Nonzero when
 * the generation bit is now set. */
ZYN_API int HlTabPurge(Gsv* gsv, HlTab* table);

/* ---- The engine. ---- */

typedef struct HlEng {
  char name[32];     /* the document field that holds the query, or empty */
  TopicId tree;      /* the query tree the field was made from, or 0 */
  HlTab* table;      /* null when the query has no word or positional node */
  EvProg** nodes;    /* the word and positional programs, in walk order */
  uint32_t count;    /* of nodes */
  uint8_t hook_flag; /* handed to the positional hook */
  uint8_t made;      /* the engine made the field (from the tree) */
} HlEng;

/* Builds an engine from the named document field (field not empty) or from a query tree (an
 * unnamed field is made of it). Bit 0 of flags is the positional hook's flag. 0, or -2 with
 * *out null. An engine whose query has nothing to highlight has no table. */
ZYN_API int HlEngNew(Gsv* gsv, HlEng** out, const char* field, TopicId tree, int flags);
/* Frees the engine, its table and its use of the field; null is ignored. */
ZYN_API void HlEngFree(Gsv* gsv, HlEng* engine);
/* Runs every node's highlight hook over the table's instances: the number of instances marked. */
ZYN_API int32_t HlEngEvaluate(Gsv* gsv, HlEng* engine, int word_count_mode);
/* Walks one program: counts (and records, once the array is there) its word and positional
 * nodes and adds their terms to the table when there is one. 0 or -2. */
ZYN_API int HlEngCollect(Gsv* gsv, HlEng* engine, EvProg* program);

/* ---- The highlight stages. ---- */

/* The "HlStr" stage: matches the document's words against the query of the options and sends
 * the highlight handshake (an HlFnc token, then HlHnd tokens per flush) to its consumer, or, in
 * instance-list mode (options->list_field), one field token holding the list of hits. 0 or -2. */
ZYN_API int TstrHlStrNew(Gsv* gsv, Tstr** out, const DocPipeHlOptions* options,
                         int word_count_mode);
/* The "HlIdx" stage: flags the words at the positions of the list (sorted by position, linked
 * through next) as hits (TOKEN_FLAG_HIT). The list stays the caller's. 0 or -2. */
ZYN_API int TstrHlIdxNew(Gsv* gsv, Tstr** out, HlInst* positions, int word_count_mode);

/* ---- Highlight by document id. ---- */

/* Turns a hit word's text into the caller's form (*out, freed by the free function). 0 or -2. */
typedef int (*HlDidTextFn)(Gsv* gsv, uintptr_t argument, const char* text, char** out);
typedef void (*HlDidFreeFn)(Gsv* gsv, char* text);

/* The hits of a query (the named document field's, else the tree's) in the document of the list
 * entry key, from the positions its partition's word index stores: mode 0 the positions in
 * position order; 1 with the text of each hit word (value: the hit's ordinal); 2 one record per
 * distinct word (in word-entry order) with its text. Texts go through text_fn, else are copies
 * on the session heap. *word_count_mode tells whether positions are running word counts. A
 * term the partition does not hold highlights nothing (HL_M_NOT_INDEXED). 0 (an empty list for
 * no hit, no partition or nothing to highlight), or -2 with *out null. Free the list with
 * HlDidListFree. */
ZYN_API int HlDidHighlight(Gsv* gsv, struct DlstObj* list, uint32_t key, const char* field,
                           TopicId tree, int mode, HlInst** out, uint8_t* word_count_mode,
                           HlDidTextFn text_fn, uintptr_t text_arg, HlDidFreeFn free_fn);
/* Frees every record of the list, and its text when asked (through free_fn, else from the
 * session heap). */
ZYN_API void HlDidListFree(Gsv* gsv, HlInst* list, int free_texts, HlDidFreeFn free_fn);
/* The steps of HlDidHighlight: the stored occurrences of the table's terms in the document read
 * into the entries' chains (the engine's table must exist); 0 or -2. */
ZYN_API int HlDidCollect(Gsv* gsv, HlEng* engine, struct PartDbs* part, uint16_t document, int mode,
                         uint8_t* word_count_mode);
/* Every instance leaves the table; the marked ones, unmarked, in chain order, as a list on the
 * session heap without texts (free with HlDidListFree). 0 or -2. */
ZYN_API int HlDidTake(Gsv* gsv, HlEng* engine, HlInst** out);

/* ---- The uninvert stage. ---- */

/* The "Uninvert" stage: at every Init, the words of the document named by the init record's
 * document list and entry, read from its partition's word index in position order, joined by
 * blanks (type TOKEN_WHITE), sentence ends "." and paragraph ends "\n\n" inferred from the gaps
 * between their positions. Init fails (-2) for a document that cannot be resolved or read. 0 or
 * -2. */
ZYN_API int TstrUninvertNew(Gsv* gsv, Tstr** out);

/* ---- The XML stage. ---- */

/* A field of the XML head: the document field to read (or the element's name), its value
 * (given, or read per document) and the value's length (0: up to its NUL). */
typedef struct TstrXmlField {
  const char* name;
  const char* value;
  uint8_t meta; /* 1: written as "META", 0: as "FIELD" */
  uint32_t length;
  struct TstrXmlField* next;
} TstrXmlField;

typedef struct TstrXmlOptions {
  uint8_t long_names; /* "LOCATION", "PAGE", "POSITION", "LENGTH"; else "LOC", "PG", "POS" */
  uint8_t newline;    /* a new-line token after every tag */
  uint8_t active;     /* MODE "Active" instead of "Passive" */
  TstrXmlField link;  /* HREF of LINK, written when it has a value */
  TstrXmlField title; /* TITLE of LINK */
  TstrXmlField* fields;
  uint32_t field_count;
  HlInst* hits;          /* given directly: the source is not read */
  const char* hit_field; /* the name of the field token that carries the hit list */
} TstrXmlOptions;

/* The "XmlGen" stage: one markup token per tag of the document's head (link, fields) and body
 * (the hits: page and position with the document's "PageMap", else word and occurrence), then an
 * end-of-stream token. The options' texts are copied. 0 or -2. */
ZYN_API int TstrXmlNew(Gsv* gsv, Tstr** out, const TstrXmlOptions* options);

ZYN_END_DECLS

#endif
