/* Highlighting through the public API: the hits of a query in one indexed document, read from
 * the positions its partition's word index stores (ZynHighlightRead), mapped onto the document's
 * text as the application hands it over piece by piece (ZynHighlightMS), and the block freed
 * again (ZynHighlightReadFree).
 *
 * The document is named by its id, or by its rank in a search's result list. The query is the
 * document field named by the highlight text (a search's query field when a search is given and
 * no text is). A document the session may not see, a deleted one and an id of no open collection
 * are missing (ZYN_E_NO_DOCUMENT).
 *
 * ZynHighlightMS lexes each text it is given as the indexer lexed the document and reports the
 * hits among its words as offset entries: (length << 24) | offset, the offset in characters from
 * the start of the first text mapped on the block (at most 0xFFFFFF: a later offset reads
 * 0xFFFFFF), the length the word's characters (at most 255: a longer word reads 255). Successive
 * calls continue each other's offsets; the texts must follow the document in order.
 *
 * Threads: every call runs under the API semaphore of its caller (<zyn/api.h>). */
#ifndef ZYN_HIGHLIGHTAPI_H
#define ZYN_HIGHLIGHTAPI_H

#include <zyn/base.h>
#include <zyn/frame.h>
#include <zyn/hlterms.h>

ZYN_BEGIN_DECLS

/* What a highlight read lists. */
#define ZYN_HIGHLIGHT_LOCATIONS 0 /* the hits' positions only (any kind other than 3 and 4) */
#define ZYN_HIGHLIGHT_TEXTS 3     /* each hit with its word's text, in position order */
#define ZYN_HIGHLIGHT_WORDS 4     /* one entry per distinct hit word with its text */

#define ZYN_HIGHLIGHT_MAX_OFFSET 0xFFFFFFu /* the largest offset an entry holds */
#define ZYN_HIGHLIGHT_MAX_LENGTH 255u      /* the largest length an entry holds */

typedef struct ZynHighlightInfo ZynHighlightInfo;
/* Receives the callback's argument, the block (null on failure) and the status. The block
 * belongs to the caller until ZynHighlightReadFree, whether or not the call had an out-pointer. */
typedef int (*ZynHighlightReadFn)(void* argument, ZynHighlightInfo* block, int status);

typedef struct ZynHighlightReadArg {
  uint16_t size; /* sizeof(ZynHighlightReadArg), exactly */
  uint16_t version;
  ZynHighlightReadFn callback; /* optional with an out-pointer */
  void* callback_arg;
  uint32_t kind;         /* ZYN_HIGHLIGHT_* */
  ZynSearch* search;     /* optional */
  const char* highlight; /* the query's document field; optional with a search */
  uint32_t position;     /* the document's rank in the search's result list, when id is 0 */
  uint32_t id;           /* the document id, or 0 */
} ZynHighlightReadArg;

struct ZynHighlightInfo {
  uint16_t size; /* sizeof(ZynHighlightInfo) */
  uint16_t version;
  ZynSession* session;
  ZynSearch* search;
  char* highlight; /* the highlight text used (internal character set) */
  uint32_t id;
  uint32_t kind;
  uint32_t entry_count;
  /* The hits, linked through next: position, and for kinds 3 and 4 the word's text in the
   * session's character set (value: the hit's ordinal). */
  HlInst* entries;
  uint32_t offset_count; /* entries of offsets, from the last ZynHighlightMS call */
  uint32_t* offsets;     /* (length << 24) | offset */
  void* mapping;         /* the mapping state of ZynHighlightMS (made by its first call) */
  uint16_t flags;        /* 1: the positions are running word counts */
};

/* The hits of the record's document into a new block. out, when given, is cleared first;
 * without out the record must name a callback (-14). Statuses: -10 record, -11 session or
 * search, -13 no highlight text without a search, -25 no such document, -30 version, -2. */
ZYN_API int16_t ZynHighlightRead(ZynSession* session, const ZynHighlightReadArg* record,
                                 ZynHighlightInfo** out);
/* Frees the block, its entries, offsets and mapping state. */
ZYN_API int16_t ZynHighlightReadFree(ZynHighlightInfo* block);
/* Maps the hits onto the next length characters of the document's text (in the session's
 * character set): the block's offsets are replaced by those of the hits in this text. */
ZYN_API int16_t ZynHighlightMS(ZynHighlightInfo* block, const char* text, uint32_t length);

/* ---- Workers (no frame checks; the caller holds the gate). 0, or a negative status. ---- */

/* The read of ZynHighlightRead; word texts are exported to the session's character set when
 * export_texts is set, else copied. */
ZYN_API int zynHighlightRead(Gsv* gsv, ZynSession* session, const ZynHighlightReadArg* record,
                             ZynHighlightInfo** out, int export_texts);
ZYN_API int zynHighlightMS(Gsv* gsv, ZynHighlightInfo* block, const char* text, uint32_t length);
/* Frees a block of zynHighlightRead (null is ignored). */
ZYN_API void zynHighlightInfoFree(Gsv* gsv, ZynHighlightInfo* block);

ZYN_END_DECLS

#endif
