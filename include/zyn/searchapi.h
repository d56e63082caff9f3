/* Searches: a query (or a list of document keys) run over a session's collections, its ranked
 * result and the moves between result positions and document ids.
 *
 * ZynSearchNew parses the query texts, sets up the retrieval and its document list and runs it
 * at once or in the background (as the task "RetEngAcalc" with tasks, advanced by ZynService
 * without). The search keeps its own copies of every text and list it was given. ZynSearchFree
 * ends it, stopping a retrieval that still runs; a session's teardown frees its searches.
 *
 * Records are C structs with natural alignment: handles, pointers, callbacks, their arguments
 * and user data are pointer-wide; each call accepts a window of sizes whose bounds are the
 * offset of a field (the _MIN constants) and the record's size.
 *
 * Threads: every call runs under the API semaphore; the event callback of a background search
 * runs inside its task with the semaphore given up. */
#ifndef ZYN_SEARCHAPI_H
#define ZYN_SEARCHAPI_H

#include <stddef.h>

#include <zyn/base.h>
#include <zyn/dlst.h>
#include <zyn/frame.h>
#include <zyn/qparse.h> /* ZynQueryItem */
#include <zyn/retrieval.h>

ZYN_BEGIN_DECLS

/* ---- Search events. ---- */

#define ZYN_SEARCH_EVENT_ERROR 1
#define ZYN_SEARCH_EVENT_FINISHED 2
#define ZYN_SEARCH_EVENT_PROGRESS 4
#define ZYN_SEARCH_EVENT_BATCH 8 /* batch or merge progress */
#define ZYN_SEARCH_EVENT_MERGED 16
#define ZYN_SEARCH_EVENT_ALL 31

/* The record a search's event callback receives (when the event's bit is in the mask). */
typedef struct ZynSearchEvent {
  uint16_t size;    /* sizeof(ZynSearchEvent) */
  uint16_t version; /* 577 */
  ZynSession* session;
  ZynSearch* search;
  uint16_t status; /* error events: the error */
  uint16_t event;  /* ZYN_SEARCH_EVENT_* */
  uint32_t listed; /* progress: documents listed */
  uint32_t hits;   /* progress: hits added */
  union {
    uint32_t candidates; /* progress: candidates added */
    uint16_t batch;      /* batch: the batch's sequence number */
  } u;
  uint32_t progress;    /* tenths of a percent (at most 990 until finished) */
  uint32_t batch_count; /* batch: documents in the batch */
  const uint32_t* ids;  /* batch: their document ids */
  const void* scores;   /* batch: their scores (u32 each, or one byte each with byte scores) */
  int32_t changed;      /* progress: the first changed position of the list (-1: none) */
  uint32_t score_kind;  /* batch: the score kind */
} ZynSearchEvent;

/* Called as callback(argument, event); a non-zero result stops the retrieval. */
typedef int (*ZynSearchEventFn)(void* argument, const ZynSearchEvent* event);

/* ---- ZynSearchNew. ---- */

/* Keys kind of ZynSearchNewArg.key_kind. */
#define ZYN_SEARCH_KEYS_TEXT 1
/* Option bits of ZynSearchNewArg.options. */
#define ZYN_SEARCH_OPT_RISING 0x100u /* visit partitions from the oldest upwards */
#define ZYN_SEARCH_OPT_TIES 0x200u   /* equal scores in rising document order */
#define ZYN_SEARCH_OPT_KIND3 0x400u  /* the query field is made as field kind 3 */
#define ZYN_SEARCH_OPT_32 0x800u     /* accepted; the retrieval has no use for it yet */
/* Collection and knowledge-base counts: none at all. */
#define ZYN_SEARCH_NONE 0xFFFF

typedef struct ZynSearchNewArg {
  uint16_t size;
  uint16_t version;
  uintptr_t user_data;
  ZynSearch* within;        /* an earlier search to search within, or null */
  const char* filter_field; /* only documents whose value of this field is set pass */
  const char* filter_query; /* only documents that match it pass (at most 32000 characters) */
  intptr_t filter_parser;   /* parser of the filter query (0: the session's default) */
  const char* score_field;  /* an existing field whose values are the scores */
  const char* query;        /* the main query text (at most 32000 characters) */
  intptr_t parser;          /* parser of the main text (0: the session's default) */
  uint16_t item_count;      /* query items */
  const ZynQueryItem* const* items; /* read only when the record reaches this field */
  uint8_t old_score_kind;           /* records of versions before 576: moved to unused132 */
  uint8_t old_min_score;            /* records of versions before 576: moved to min_score */
  int32_t max_docs;                 /* 0: 500; negative (above 2147483647 unsigned): 2147483647 */
  const char* sort;                 /* pairs of field name ("SCORE": the score) and "asc"/"desc" */
  ZynSearchEventFn callback;        /* the event callback, or null */
  void* callback_arg;
  uint16_t event_mask;       /* ZYN_SEARCH_EVENT_* (0: all) */
  uint32_t background;       /* ZYN_YES: run in the background */
  uint32_t live;             /* ZYN_YES: documents added while it runs are searched too */
  uint32_t merge;            /* ZYN_NO: do not merge documents into the result as they arrive */
  uint32_t options;          /* ZYN_SEARCH_OPT_* */
  uint32_t batches;          /* ZYN_YES: report documents in batches through the event callback */
  uint16_t collection_count; /* 0: those of within, else the session's; 0xFFFF none */
  ZynCollection* const* collections; /* the collection handles */
  uint16_t kb_count;                 /* 0: those of within, else the session's; 0xFFFF none */
  ZynKB* const* kbs;
  uint16_t key_count;      /* document keys */
  const char* const* keys; /* read only when the record is longer than this field's offset */
  uint32_t key_kind;       /* ZYN_SEARCH_KEYS_TEXT */
  uint32_t key_list;       /* ZYN_YES: the result is the key list itself, without a query */
  ZynQHistory* history;    /* query history to record in (null: the session's) */
  uint32_t rising;         /* ZYN_NO: add the options RISING and TIES */
  int32_t score_kind;      /* 1, 8, 16 or 32 (0: 8; -1: 8 with scores reported as bytes) */
  uint32_t unused132;      /* not read */
  uint32_t min_score;      /* minimum score, in units of the score kind */
} ZynSearchNewArg;
#define ZYN_SEARCH_NEW_MIN offsetof(ZynSearchNewArg, kbs)
#define ZYN_SEARCH_NEW_ITEMS offsetof(ZynSearchNewArg, items)
#define ZYN_SEARCH_NEW_KEYS offsetof(ZynSearchNewArg, keys)
#define ZYN_SEARCH_TEXT_MAX 32000

/* ---- ZynSearchGetInfo and ZynSearchGetInfoFree. ---- */

typedef struct ZynSearchInfo ZynSearchInfo;
/* Called (when given) with the address of the out-pointer that holds the block. */
typedef int (*ZynSearchInfoFn)(void* argument, ZynSearchInfo** block);

typedef struct ZynSearchInfoArg {
  uint16_t size;
  uint16_t version;
  ZynSearchInfoFn callback; /* may replace the out-pointer */
  void* callback_arg;
  uint32_t collections; /* ZYN_YES: list the collections searched */
  uint32_t kbs;         /* ZYN_YES: list the knowledge bases */
  uint32_t keys;        /* ZYN_YES: list the document keys of a key-list search */
} ZynSearchInfoArg;
#define ZYN_SEARCH_INFO_ARG_MIN offsetof(ZynSearchInfoArg, kbs)

/* The information block (the caller frees it with ZynSearchGetInfoFree). */
struct ZynSearchInfo {
  uint16_t size;    /* sizeof(ZynSearchInfo) */
  uint16_t version; /* 577 */
  ZynSession* session;
  ZynSearch* search;
  uintptr_t user_data;
  const char* filter_field; /* the retrieval's filter field name */
  const char* query_field;  /* the retrieval's query field name */
  int32_t max_docs;
  uint32_t listed;     /* documents listed (0 without a document list) */
  uint32_t hits;       /* hits added */
  uint32_t candidates; /* candidates added */
  uint16_t progress;   /* tenths of a percent; at most 990 while the search runs */
  uint32_t live;       /* ZYN_YES or ZYN_NO */
  uint32_t merge;      /* ZYN_YES or ZYN_NO */
  uint32_t unused52;
  uint32_t no_list; /* ZYN_NO when the search has a document list, else ZYN_YES */
  uint32_t changed; /* ZYN_YES when a merge would change the result list */
  uint16_t event_mask;
  uint16_t collection_count; /* when asked */
  ZynCollection** collections;
  uint16_t kb_count; /* when asked */
  ZynKB** kbs;
  uint16_t key_count; /* when asked */
  char** keys;        /* the keys found, in the session's code page */
  uint32_t key_kind;
  uint16_t key_list;
  ZynQHistory* history;
  uint32_t history_entry;
  uint8_t score_kind;
};
#define ZYN_SEARCH_INFO_MIN offsetof(ZynSearchInfo, key_list)

/* ---- ZynSearchSetInfo. ---- */

typedef struct ZynSearchSetInfoArg {
  uint16_t size; /* exactly sizeof(ZynSearchSetInfoArg) */
  uint16_t version;
  uintptr_t user_data; /* non-zero: replaces the user data */
  int32_t max_docs;    /* non-zero: the new maximum (never above the current one) */
  uint32_t merge;      /* ZYN_YES merge documents as they arrive, ZYN_NO not, 0 unchanged */
  uint32_t stop;       /* ZYN_YES: stop the retrieval */
  uint16_t event_mask; /* non-zero: replaces the mask */
} ZynSearchSetInfoArg;

/* ---- The search family of the public interface. ---- */

ZYN_API int16_t ZynSearchNew(ZynSession* session, ZynSearch** search,
                             const ZynSearchNewArg* record);
ZYN_API int16_t ZynSearchFree(ZynSearch* search);
ZYN_API int16_t ZynSearchGetInfo(ZynSearch* search, const ZynSearchInfoArg* record,
                                 ZynSearchInfo** block);
ZYN_API int16_t ZynSearchGetInfoFree(ZynSearchInfo* block);
ZYN_API int16_t ZynSearchSetInfo(ZynSearch* search, const ZynSearchSetInfoArg* record);
/* Brings the result up to date with the documents found since it was last merged. */
ZYN_API int16_t ZynSearchMerge(ZynSearch* search);
/* The document id (and score) at position n (0 first) of the ranked result. score: a u32, or
 * one byte for a search with byte scores; either out may be null. */
ZYN_API int16_t ZynSearchNthToDocId(ZynSearch* search, int32_t n, uint32_t* id, void* score);
/* The position of document id in the ranked result. */
ZYN_API int16_t ZynSearchDocIdToNth(ZynSearch* search, uint32_t id, uint32_t* n);

/* ---- Workers (under the API semaphore; the handles passed their checks). ---- */

/* 0, or the positive status of the collection expansion; a failure frees the search. */
ZYN_API int zynSearchNew(Gsv* gsv, ZynSession* session, ZynSearch** out,
                         const ZynSearchNewArg* record);
ZYN_API int zynSearchFree(Gsv* gsv, ZynSearch* search);
/* The parsed sort specification of the search's text: 0, -22 or -28. */
ZYN_API int zynSearchSortParse(Gsv* gsv, ZynSearch* search);
/* The document ids of the keys found (visible to the session), in the keys' order: 0 or -2. */
ZYN_API int zynSearchKeysFind(Gsv* gsv, const char* const* keys, uint16_t count, uint32_t** ids,
                              uint16_t* found);
/* The retrieval's map of keys outside the search's collections. 0 or -2. */
ZYN_API int zynSearchCollectionsMark(Gsv* gsv, ZynSearch* search);
/* The document list's progress callback (stage 0 finished, 1 progress, 2 batch, 3 merged). */
ZYN_API int zynSearchProgress(Gsv* gsv, ZynSearch* search, DlstObj* list, int stage);
/* The retrieval's batch hand-over of a batch search. */
ZYN_API int zynSearchBatch(Gsv* gsv, uintptr_t argument, struct Pret* object, RetPart* state);
ZYN_API int zynSearchKeyListBuild(Gsv* gsv, ZynSearch* search);
ZYN_API int zynSearchInfoBuild(Gsv* gsv, ZynSearch* search, const ZynSearchInfoArg* record,
                               ZynSearchInfo** out);
ZYN_API void zynSearchInfoRelease(Gsv* gsv, ZynSearchInfo* block);
ZYN_API int zynSearchSetInfo(Gsv* gsv, ZynSearch* search, const ZynSearchSetInfoArg* record);
ZYN_API int zynSearchMerge(Gsv* gsv, ZynSearch* search);
ZYN_API int zynSearchNthToDocId(Gsv* gsv, ZynSearch* search, int32_t n, uint32_t* id, void* score);
ZYN_API int zynSearchDocIdToNth(Gsv* gsv, ZynSearch* search, uint32_t id, uint32_t* n);

ZYN_END_DECLS

#endif
