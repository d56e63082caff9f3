// The search object (type 24) as the search family makes it, and the accessors the other api
// files (document reads by search position, the service, the session teardown) use instead of
// reading its fields. Not exported.
//
// Threads: everything here is used under the API semaphore (or by the one thread of a session
// without threads); a background retrieval reaches the search only through its callbacks,
// which run inside its task with the semaphore held.
#ifndef ZYN_API_SEARCH_LIB_H
#define ZYN_API_SEARCH_LIB_H

#include <stdint.h>

#include <zyn/dfld.h>
#include <zyn/dlst.h>
#include <zyn/frame.h>
#include <zyn/retrieval.h>
#include <zyn/searchapi.h>
#include <zyn/tpc.h>

#include "api/frame/frame_lib.h"

struct ZynSearch {
  // The header (type 24) and the session as parent, then the next search of the session: the
  // frame walks the session's list through this link (ZynListed).
  ZynObject object;
  ZynSearch* next;
  ZynSession* session;
  uintptr_t user_data;
  char* filter_field;  // copy of the filter field name, or null
  char* filter_query;  // copy of the filter query text, or null
  TopicId filter_tree;
  char* score_field_arg;  // copy of the caller's score field name, or null
  char* query;            // copy of the main query text, or null
  TopicId query_tree;
  ZynObjArray collections;  // collections searched (23)
  ZynObjArray kbs;          // knowledge bases (28)
  char* sort_text;          // copy of the sort specification, or null
  int32_t max_docs;
  ZynSearchEventFn callback;
  void* callback_arg;
  uint16_t event_mask;
  uint8_t live;   // documents added to the collections while the search runs are searched too
  uint8_t merge;  // documents are merged into the result as they arrive
  DlstObj* list;  // the document list of the result, or null (batch searches)
  Pret* pret;     // the retrieval object, or null once released
  // The name of the field whose values are the scores (from the list, else "$SECURITY");
  // empty: constant scores by kind.
  char score_field[PRET_NAME_SIZE];
  uint32_t list_value;  // the entry of the document list that navigation counts in
  SortSpecEntry* sort;  // the parsed sort specification, ended by a null name, or null
  // Milliseconds at which the retrieval started, 0 once it has finished, kSearchNoStart while
  // it must not be reported.
  uint32_t start_time;
  ZynQHistory* history;  // the query history used, or null
  uint16_t history_entry;
  uint32_t* key_ids;  // the document ids found for the caller's keys, or null
  uint16_t key_count;
  char** key_texts;     // the keys found, in the order of key_ids (internal character set), or null
  char* key_field;      // the one-bit document field built for them, or null
  uint32_t key_kind;    // ZYN_SEARCH_KEYS_TEXT, or 0
  uint16_t key_list;    // ZYN_YES: the result is the key list itself
  uint32_t ret_flags;   // the retrieval options (PRET_*)
  uint8_t score_kind;   // 1, 8, 16 or 32 (8 by default)
  uint8_t byte_scores;  // scores are reported one byte each
  uint8_t batches;      // the retrieval hands batches to zynSearchBatch (no document list)
  uint8_t within;       // the filter selects the documents of the search given at creation
  uint16_t batch_seq;   // the sequence number of the next batch event
  uint8_t background;   // started in the background
  uint8_t running;      // the retrieval has not ended
};

inline constexpr uint32_t kSearchNoStart = 0xFFFFFFFFu;

// ---- Accessors (null-safe: a null search answers as a search without that part). ----

// The document list of the search's result, or null (batch searches, a failed set-up).
inline DlstObj* zynSearchList(const ZynSearch* search) {
  return search != nullptr ? search->list : nullptr;
}
// The retrieval object, or null.
inline Pret* zynSearchRetrieval(const ZynSearch* search) {
  return search != nullptr ? search->pret : nullptr;
}
// The name of the field whose values are the scores (never null; empty: constant scores).
inline const char* zynSearchScoreField(const ZynSearch* search) {
  return search != nullptr ? search->score_field : "";
}
// The entry of the document list that navigation counts in (its children are the ranks).
inline uint32_t zynSearchListValue(const ZynSearch* search) {
  return search != nullptr ? search->list_value : 0;
}
// The score kind (1, 8, 16 or 32).
inline uint8_t zynSearchScoreKind(const ZynSearch* search) {
  return search != nullptr ? search->score_kind : 8;
}
// Whether scores are reported as one byte each.
inline bool zynSearchByteScores(const ZynSearch* search) {
  return search != nullptr && search->byte_scores != 0;
}
// The collections searched (23).
inline const ZynObjArray* zynSearchCollections(const ZynSearch* search) {
  return search != nullptr ? &search->collections : nullptr;
}
// The session the search belongs to.
inline ZynSession* zynSearchSession(const ZynSearch* search) {
  return search != nullptr ? search->session : nullptr;
}

// A search handle that an API record names: live, a search, and made in the caller's core
// (a search of another core is no handle here). 0 or the status to return.
inline int zynCheckSearchOf(const ZynGate& gate, Gsv* gsv, const ZynSearch* search,
                            const ZynCore* core) {
  if (!FrameLiveIn(search, FrameKind::kObject, gsv)) return ZYN_E_HANDLE;
  if (int status = zynCheckObjectIn(gate, search, ZYN_TYPE_SEARCH)) return status;
  const ZynSession* owner = zynSearchSession(search);
  if (owner == nullptr || owner->core != core) return ZYN_E_HANDLE;
  return 0;
}

// ---- Family-wide steps (api/search*.cc). ----

// Installs the teardown worker of searches (type 24) and the collection package's searches
// hook; removes them again.
void zynSearchFamilyStart(Gsv* gsv);
void zynSearchFamilyStop(Gsv* gsv);

// Advances a search whose start is pending by one run of its retrieval and clears its start
// time: 0; 1 when the search has no pending start (ZynService without tasks).
int zynSearchAdvance(Gsv* gsv, ZynSearch* search);
// The document list of a search's results, or null without one or when search is no live search
// (a function for the files that only hold the application's pointer).
DlstObj* zynSearchDocList(ZynSearch* search);

// The collection package's searches hook (gsv->hooks.searches): kind 1 a collection closes
// (its key range leaves every search; flag: it also leaves their collection arrays), kind 2
// documents were deleted (work), kind 3 open parts closed or a merged part holds other documents
// than the parts it replaced (running searches of the collection start it again). 0 or -2.
int zynSearchesHook(Gsv* gsv, int kind, void* collection, void* work, int flag);

#endif
