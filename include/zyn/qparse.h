/* Query parse and the query history: the one road from query text (or query items) to a topic
 * tree, and the numbered record of a session's recent queries that later queries refer to.
 *
 * A parser is named everywhere by a built-in number (ZYN_QPARSER_*), a parser handle, or 0 for
 * the session's default parser.
 *
 * References to the history, inside a simple query written "!<reference>":
 *   "!"            the query before the current one;
 *   a number n     the entry numbered n;
 *   "-n"           n entries back from the current one (a new query is current under the number
 *                  it will receive; inside a referenced entry, that entry);
 *   "?text"        the newest entry whose text contains text (a trailing "?" is dropped);
 *   other text     the newest entry whose text (or one of its item texts) begins with it.
 * Entry numbers are 16-bit and wrap after 65535: a number is resolved modulo 65536 against the
 * entries kept (at most 8192), so a long-running session's references keep working. A referenced
 * entry is parsed again with its own parser; a reference that loops back to an entry being
 * parsed, or a chain deeper than TPC_NEST_LIMIT references, fails the parse.
 *
 * Threads: ZynQueryParse has no frame of its own; it may be called only under the API semaphore,
 * that is, from a callback the library runs or inside another API call. The history calls run
 * the frame as every Zyn* call. */
#ifndef ZYN_QPARSE_H
#define ZYN_QPARSE_H

#include <stddef.h>

#include <zyn/base.h>
#include <zyn/frame.h>
#include <zyn/pq.h>
#include <zyn/tpc.h>

ZYN_BEGIN_DECLS

/* ---- Built-in parser numbers ---- */
#define ZYN_QPARSER_SIMPLE (-1)   /* the core's default */
#define ZYN_QPARSER_BOOLPLUS (-2) /* explicit Boolean operators */
#define ZYN_QPARSER_FREETEXT (-3) /* the registry's default free-text parser, else the built-in */
#define ZYN_QPARSER_ACCRUE (-4)   /* Simple, runs of words combined by accrual */
#define ZYN_QPARSER_PLAIN (-5)    /* Simple without automatic phrases, case or modifiers */
#define ZYN_QPARSER_PREFIX (-6)   /* the explicit prefix language */
#define ZYN_QPARSER_BUILTIN_FREETEXT (-99) /* the built-in free-text parser */

/* ---- Query items ---- */

/* Item weights: 0 to 100 percent, or one of these. */
#define ZYN_QITEM_REQUIRED 0xFFFF
#define ZYN_QITEM_EXCLUDED 0xFFFE

typedef struct ZynQueryItem {
  const char* text;
  intptr_t parser; /* a built-in number, a parser handle or 0 */
  uint16_t weight;
} ZynQueryItem;

/* The callbacks of a parse are the hook record of the query grammars (QParserHooks, <zyn/pq.h>);
 * its last word is set when the parse noted a condition its caller may report as a warning. */
typedef QParserHooks ZynQueryCallbacks;

/* Parses text (or, without text, the items) with parser into a topic tree in *tree (the build
 * context's topic set; null context: a temporary one over the default set). kbs: the knowledge
 * bases topics expand from; history: the history references resolve in (null: none); callbacks:
 * null builds them. 0 (a blank text, or no text and no items: no tree), or -2 after the report
 * (no tree). Only under the API semaphore (see above). */
ZYN_API int16_t ZynQueryParse(ZynSession* session, intptr_t parser, const char* text,
                              uint16_t item_count, const ZynQueryItem* const* items, TopicId* tree,
                              uint16_t kb_count, ZynKB* const* kbs, ZynQHistory* history,
                              ZynQueryCallbacks* callbacks, PqBuildCtx* context);

/* ---- Query parsers ---- */

/* ZynQParserNew's record. The switches hold ZYN_YES (on), another non-zero value (off) or 0 (as
 * in the parser derived from). Operator names are those of the topic-operator vocabulary; null
 * or empty keeps the derived operator, the markers -1 and -2 clear it. The default field and
 * the zone query are read as they are; the other texts are converted from the session's code
 * page. */
typedef struct ZynQParserNewArg {
  uint16_t size;
  uint16_t version;
  intptr_t base; /* the parser derived from: a built-in number or a handle (0: -1) */
  const char* op_defleaf;
  const char* op_defphrs;
  const char* op_defcomb;
  const char* deffield;
  const char* zone;
  uint32_t automatch;
  uint32_t autowild;
  uint32_t autohyphen;
  uint32_t autoop;
  uint32_t autophrase;
  uint32_t weight_by_count;
  uint32_t force_case;
  uint32_t force_many;
  uint32_t force_order;
  uint32_t free_text_lexing;
  /* Read when the record holds them: */
  const char* stop_list; /* a stop-list file, or the markers -1 (none) and -2 (the default) */
  uint32_t autoboolop;
  uint32_t autocase;
  uint32_t localetok;
  uint32_t presmods;
  const char* config;      /* the driver's configuration */
  const char* name;        /* null: the derived one */
  const char* description; /* null: the derived one */
} ZynQParserNewArg;

#define ZYN_QPARSER_NEW_MIN offsetof(ZynQParserNewArg, stop_list)
#define ZYN_QPARSER_NEW_MAX sizeof(ZynQParserNewArg)

/* A parser's information (name and description in the session's character map). */
typedef struct ZynQParserInfo {
  uint16_t size;
  uint16_t version;
  ZynSession* session; /* the parser's session; the core's first session for a built-in one */
  intptr_t parser;     /* the number or handle asked for */
  uint32_t reserved;
  const char* name;
  const char* description;
} ZynQParserInfo;

/* Receives the address of the out-pointer (which may be null) and the status. */
typedef int (*ZynQParserInfoFn)(void* argument, ZynQParserInfo** block, int status);

typedef struct ZynQParserInfoArg {
  uint16_t size;
  uint16_t version;
  ZynQParserInfoFn callback; /* may replace the out-pointer */
  void* callback_arg;
} ZynQParserInfoArg;

#define ZYN_QPARSER_INFO_ARG_MIN offsetof(ZynQParserInfoArg, callback)
#define ZYN_QPARSER_INFO_ARG_MAX sizeof(ZynQParserInfoArg)

/* A new parser of the session, derived from the record's base (-11: no such parser). */
ZYN_API int16_t ZynQParserNew(ZynSession* session, ZynQParser** out,
                              const ZynQParserNewArg* record);
/* Frees a parser of a session (-14 for a built-in number); a session whose default it was falls
 * back to the core's default. */
ZYN_API int16_t ZynQParserFree(ZynQParser* parser);
ZYN_API int16_t ZynQParserGetInfo(ZynSession* session, intptr_t parser,
                                  const ZynQParserInfoArg* record, ZynQParserInfo** out);
ZYN_API int16_t ZynQParserGetInfoFree(ZynQParserInfo* block);
/* The parser object a number or handle names for the session (0: the session's default), or
 * null. No frame: only under the API semaphore. */
ZYN_API ZynQParser* ZynQParserLookup(ZynSession* session, intptr_t parser);

/* ---- Query map and analysis ---- */

#define ZYN_QMAP_ASSIST 1 /* text through assist expansion of each item */
#define ZYN_QMAP_TEXT 2   /* text: each item parsed and printed back */
#define ZYN_QMAP_TREE 3   /* a topic tree (inside a parse) */

/* ZynQueryMap's record (exactly this size). */
typedef struct ZynQueryMapArg {
  uint16_t size;
  uint16_t version;
  uint32_t kind;  /* ZYN_QMAP_* */
  uint16_t count; /* neither 0 nor 0xFFFF */
  const ZynQueryItem* const* items;
  uint16_t kb_count;
  ZynKB* const* kbs;
} ZynQueryMapArg;

/* The result: the query text (in the session's character map) and, for ZYN_QMAP_TREE, the tree
 * (in the default topic set; ZynQueryMapFree deletes it unless the caller took it and cleared
 * the field). */
typedef struct ZynQueryMapResult {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  const char* text;
  TopicId tree;
} ZynQueryMapResult;

#define ZYN_QUERY_MAP_RESULT_MIN offsetof(ZynQueryMapResult, tree)
#define ZYN_QUERY_MAP_RESULT_MAX sizeof(ZynQueryMapResult)

/* Maps query items into one query: required and excluded items must match, weighted ones (0 to
 * 100) rank. A weight from 101 to 65533 has no form and is refused (-14). */
ZYN_API int16_t ZynQueryMap(ZynSession* session, const ZynQueryMapArg* record,
                            ZynQueryMapResult** out);
ZYN_API int16_t ZynQueryMapFree(ZynQueryMapResult* result);

/* ZynQueryAnalyze's record (exactly this size). */
typedef struct ZynQueryAnalyzeArg {
  uint16_t size;
  uint16_t version;
  uint32_t unused4;
  const char* text; /* required */
  intptr_t parser;  /* 0: the session's default */
  uint32_t unused16;
  uint32_t reserved; /* ZYN_YES is refused (-19) */
} ZynQueryAnalyzeArg;

/* A token the parser's lexer found: its value (the column it starts at, in characters) and its
 * kind (its width in characters). */
typedef struct ZynQueryToken {
  uintptr_t value;
  uint16_t kind;
} ZynQueryToken;

typedef struct ZynQueryAnalysis {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  const char* text; /* the query text, in the session's character map */
  intptr_t parser;  /* as asked for */
  uint16_t count;
  ZynQueryToken** tokens;
} ZynQueryAnalysis;

/* The operator keywords the parser's lexer finds in a query text (-40 when the text does not
 * lex). */
ZYN_API int16_t ZynQueryAnalyze(ZynSession* session, const ZynQueryAnalyzeArg* record,
                                ZynQueryAnalysis** out);
ZYN_API int16_t ZynQueryAnalyzeFree(ZynQueryAnalysis* analysis);

/* ---- The query history ---- */

#define ZYN_QHISTORY_MAX 8192 /* the largest capacity */
#define ZYN_QHISTORY_DEFAULT 256
#define ZYN_QHISTORY_UNCHANGED 0xFFFF

/* An entry: the query text (may be null), its parser and its items. */
typedef struct ZynQHistoryEntry {
  const char* text;
  intptr_t parser;
  uint16_t item_count;
  ZynQueryItem* const* items;
} ZynQHistoryEntry;

/* ZynQHistoryNew's record (exactly this size). Capacity 0: 256; capacity 0 without entries makes
 * no history (0, *out null). The entries given are converted and then discarded. */
typedef struct ZynQHistoryNewArg {
  uint16_t size;
  uint16_t version;
  uintptr_t value; /* kept for the application */
  uint16_t capacity;
  uint16_t base; /* the number before the first entry */
  uint16_t count;
  const ZynQHistoryEntry* const* entries;
} ZynQHistoryNewArg;

/* ZynQHistorySetInfo's record (exactly this size): capacity 0: 256, ZYN_QHISTORY_UNCHANGED: kept,
 * above ZYN_QHISTORY_MAX: -27. The kept value and the base number are replaced. */
typedef struct ZynQHistorySetInfoArg {
  uint16_t size;
  uint16_t version;
  uint16_t capacity;
  uintptr_t value;
  uint16_t base;
  uint16_t count;
  const ZynQHistoryEntry* const* entries;
} ZynQHistorySetInfoArg;

/* ZynQHistoryGetInfo's record (exactly this size): entries ZYN_YES lists the entries. */
typedef struct ZynQHistoryInfoArg {
  uint16_t size;
  uint16_t version;
  uint32_t entries;
} ZynQHistoryInfoArg;

/* The block ZynQHistoryGetInfo hands out (texts in the session's character map), oldest first;
 * entry i is numbered base + 1 + i (modulo 65536). */
typedef struct ZynQHistoryInfo {
  uint16_t size;
  uint16_t version;
  ZynQHistory* history;
  uint16_t capacity;
  uint16_t base;
  uint16_t count;
  ZynQHistoryEntry** entries;
} ZynQHistoryInfo;

ZYN_API int16_t ZynQHistoryNew(ZynSession* session, ZynQHistory** out,
                               const ZynQHistoryNewArg* record);
ZYN_API int16_t ZynQHistoryFree(ZynQHistory* history);
ZYN_API int16_t ZynQHistoryGetInfo(ZynQHistory* history, const ZynQHistoryInfoArg* record,
                                   ZynQHistoryInfo** out);
ZYN_API int16_t ZynQHistoryGetInfoFree(ZynQHistoryInfo* block);
ZYN_API int16_t ZynQHistorySetInfo(ZynQHistory* history, const ZynQHistorySetInfoArg* record);

/* ---- Workers (no frame checks; only under the API semaphore) ---- */

/* The parser of a built-in number (0: -1) or a handle, or null (a freed handle, a slot whose
 * parser could not be made). With create set, the core's built-in parsers are made first when
 * the core has none yet. */
ZYN_API ZynQParser* zynQParserFind(ZynCore* core, intptr_t parser, int create);
/* Makes the core's built-in parsers once: "Simple" (-1), "BoolPlus" (-2), "Prefix" (-6), the
 * free-text parser (-3, and -99 when the registry names none), the variants -5 and -4, and a
 * parser per entry of the query-parser registry. 0, or -2 after the report. */
ZYN_API int zynQParsersInit(ZynCore* core);
/* Frees the core's parsers, those of its parser array included, and the array. 0. */
ZYN_API int zynQParsersFree(ZynCore* core);

/* Fills the callbacks of a parse: topic expansion over the expansion node (the knowledge
 * package's, through its hook; null: none), references to history (null: none) with the
 * knowledge bases, free text and query by example under the session. 0 or -2. */
ZYN_API int zynQueryCallbacksSet(Gsv* gsv, ZynQueryCallbacks* callbacks, void* expansion,
                                 uint16_t kb_count, ZynKB* const* kbs, ZynQHistory* history,
                                 ZynSession* session);
/* The parser's driver step and its grammar: the tree, the root's weight (127: none) and its
 * negation. 0 or -2. */
ZYN_API int zynQueryExpand(ZynSession* session, intptr_t parser, const char* text,
                           ZynQueryCallbacks* callbacks, PqBuildCtx* context, TopicId* tree,
                           int* weight, int* modifier);
/* Copies of count query items with their texts converted into (Import) or out of (Export) the
 * session's character map; every item needs a text. 0, or -2 with nothing left. */
ZYN_API int zynQueryArgImport(Gsv* gsv, ZynSession* session, uint16_t count,
                              const ZynQueryItem* const* items, ZynQueryItem*** out);
ZYN_API int zynQueryArgExport(Gsv* gsv, ZynSession* session, uint16_t count,
                              const ZynQueryItem* const* items, ZynQueryItem*** out);
ZYN_API void zynQueryArgFree(Gsv* gsv, uint16_t count, ZynQueryItem** copy);
/* Maps query items into one tree in the context's set: required and excluded items under an
 * And, weighted ones under an Accrue (one alone keeps its weight), both joined as
 * Accrue([10] required, [100] And(required, weighted)). 0 with *tree (0 when every text is
 * blank); -14 for a weight from 101 to 65533; -2 after a parse failure. */
ZYN_API int zynQueryMapTree(ZynSession* session, uint16_t count, const ZynQueryItem* const* items,
                            uint16_t kb_count, ZynKB* const* kbs, ZynQHistory* history,
                            ZynQueryCallbacks* callbacks, PqBuildCtx* context, TopicId* tree);
/* Adds a query to a history (copies of its text, parser and items): 1 with its number in
 * *number (when not null); 0 without a history or with capacity 0; -2 with nothing added. */
ZYN_API int zynQHistoryAdd(Gsv* gsv, ZynQHistory* history, const char* text, intptr_t parser,
                           uint16_t item_count, const ZynQueryItem* const* items, uint16_t* number);

ZYN_END_DECLS

#endif
