// The search family: ZynSearchNew and ZynSearchFree with their workers, the sort
// specification, the key lookup of key-list searches, the retrieval's map of keys outside the
// searched collections, the progress and batch callbacks, the teardown of the session's searches
// and the collection package's searches hook.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <vector>

#include <zyn/args.h>
#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/collfiles.h>
#include <zyn/doclists.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/service.h>
#include <zyn/task.h>
#include <zyn/tdim.h>
#include <zyn/tpc.h>
#include "api/api_lib.h"
#include "api/doc_lib.h"
#include "api/search_lib.h"
#include "collection/collection_lib.h"

namespace {

constexpr size_t kNewMax = sizeof(ZynSearchNewArg);
constexpr int32_t kDefaultMaxDocs = 500;
// Counts words, not fields: each field takes a name and an order, so sixteen words allow eight
// sort fields.
constexpr int kSortWords = 16;
constexpr uint32_t kAllKeys = 0x80000000u;  // keys 0 to 2147483647
// The length of one collection slot's key range: 16,777,216 keys, starting at ZynSlotBase of the
// slot.
constexpr uint32_t kSlotKeys = 0x1000000u;

// A session-heap copy of text (null stays null); *failed is set when memory runs out.
char* Copy(Gsv* gsv, const char* text, bool* failed) {
  // Null is no failure, and *failed is only ever set, never cleared. A caller can therefore make
  // several copies in a row and test the flag once at the end, as Build does with its texts.
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text) + 1;
  auto* p = static_cast<char*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(n), HEAP_NO_COLOR));
  if (p == nullptr) {
    *failed = true;
    return nullptr;
  }
  memcpy(p, text, n);
  return p;
}

// Takes the address of the pointer so that it can be cleared; releasing the same field a second
// time then does nothing.
void Release(Gsv* gsv, char** text) {
  if (*text != nullptr) HEAP_free(gsv, nullptr, *text);
  *text = nullptr;
}

// Null entries are skipped because KeysFind also uses this for an array whose copies partly
// failed. count must be the number of elements the array was allocated with.
void TextsFree(Gsv* gsv, char** texts, uint16_t count) {
  if (texts == nullptr) return;
  for (uint16_t i = 0; i < count; ++i)
    if (texts[i] != nullptr) HEAP_free(gsv, nullptr, texts[i]);
  HEAP_free(gsv, nullptr, texts);
}

// zynSearchKeysFind; texts (when given) receives session-heap copies of the keys found, in the
// order of the ids.
int KeysFind(Gsv* gsv, const char* const* keys, uint16_t count, uint32_t** ids, uint16_t* found,
             char*** texts) {
  *ids = nullptr;
  *found = 0;
  // The outputs are cleared before the first return, so a caller that frees whatever is set can do
  // so after a failure too.
  if (texts != nullptr) *texts = nullptr;
  if (count == 0) return 0;
  DocPrepWork* work = nullptr;
  if (DocPrepWorkNew(gsv, gsv->heap, 0, nullptr, &work) != 0) return ZYN_E_FAILED;
  if (DocPrepWorkFill(work, 0, count, reinterpret_cast<const uintptr_t*>(keys)) != 0) {
    DocPrepWorkFree(work);
    return ZYN_E_FAILED;
  }
  uint32_t hits = 0;
  zynDocSecurityCheck(gsv, nullptr, work, &hits);
  // Entries that carry DOC_PREP_VALUE after the check are the keys found. This pass only counts
  // them, so that both arrays can be allocated at their exact size; the second pass fills them. If
  // 3 of 5 entries carry the flag, n is 3 and the ids land in elements 0 to 2.
  uint16_t n = 0;
  for (uint32_t i = 0; i < work->count; ++i)
    if ((work->entries[i].flags & DOC_PREP_VALUE) != 0) ++n;
  int status = 0;
  // Finding no key at all is a success with *found at 0 and no arrays; Build decides that this is
  // an error for a search.
  if (n != 0) {
    *ids = static_cast<uint32_t*>(HEAP_alloc(gsv, nullptr, n * sizeof(uint32_t), HEAP_NO_COLOR));
    char** copies = nullptr;
    if (texts != nullptr) {
      copies = static_cast<char**>(HEAP_alloc(gsv, nullptr, n * sizeof(char*), HEAP_NO_COLOR));
      // Zeroed so that TextsFree can release the array after any failure, whatever part of it was
      // filled.
      if (copies != nullptr) memset(copies, 0, n * sizeof(char*));
    }
    if (*ids == nullptr || (texts != nullptr && copies == nullptr)) {
      status = ZYN_E_FAILED;
    } else {
      // k moves on only after both the text and the id of an entry are stored, which keeps the two
      // arrays parallel.
      uint16_t k = 0;
      bool failed = false;
      for (uint32_t i = 0; i < work->count; ++i) {
        if ((work->entries[i].flags & DOC_PREP_VALUE) == 0) continue;
        if (copies != nullptr)
          copies[k] = Copy(gsv, reinterpret_cast<const char*>(work->entries[i].key), &failed);
        (*ids)[k++] = work->entries[i].value;
      }
      if (failed) status = ZYN_E_FAILED;
    }
    // Either both arrays are handed over together with their count or neither is: a failure frees
    // what was allocated and leaves *found at 0.
    if (status != 0) {
      if (*ids != nullptr) HEAP_free(gsv, nullptr, *ids);
      *ids = nullptr;
      TextsFree(gsv, copies, n);
    } else {
      *found = n;
      if (texts != nullptr) *texts = copies;
    }
  }
  DocPrepWorkFree(work);
  return status;
}

// Decides who runs a background search: with tasks on, Build starts one for it; with tasks off,
// the search waits until zynSearchAdvance runs it in the caller.
bool TasksOn(Gsv* gsv) {
  return (gsv->session_flags & ZYN_TASKS) != 0;
}

// The result list inside the search's document list, or null.
Rsl* InnerList(Gsv* gsv, DlstObj* list) {
  return list != nullptr ? reinterpret_cast<Rsl*>(DlstGetValue(gsv, list, DLST_INFO_RSL)) : nullptr;
}

// The change callback of the search's document list (what: 0 end or wait, 1 progress, 2
// documents removed).
int ListChanged(Gsv* gsv, uintptr_t argument, DlstObj* list, int what) {
  // Any value other than 0 and 1 becomes stage 2, so stage 3 of zynSearchProgress never comes from
  // here.
  const int stage = what == 0 ? 0 : what == 1 ? 1 : 2;
  return zynSearchProgress(gsv, reinterpret_cast<ZynSearch*>(argument), list, stage) != 0 ? 1 : 0;
}

// Sends the event record through the search's callback when the event's bit is in its mask. -2
// when the callback asks to stop or the task was cancelled during it.
int SendEvent(Gsv* gsv, ZynSearch* s, ZynSearchEvent* event) {
  // An event nobody asked for is no reason to stop, so it gives 0, the same as an event that was
  // delivered and accepted.
  if (s->callback == nullptr || (s->event_mask & event->event) == 0) return 0;
  // The fields common to all events are filled here; the caller has to set event->event
  // beforehand, because the mask test above depends on it.
  event->size = sizeof *event;
  event->version = ZYN_VERSION;
  event->session = s->session;
  event->search = s;
  const int answer = MakeCallBackX(
      gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(s->callback),
      reinterpret_cast<uintptr_t>(s->callback_arg), reinterpret_cast<uintptr_t>(event), 0, 0, 0, 0);
  if (answer != 0 || TaskGetInfo(gsv, TASK_SELF, 7) != 0) return -2;
  return 0;
}

// Whether the search is on its session's list; unlinks it when asked.
bool Listed(ZynSearch* s, bool unlink) {
  // The walk goes over the addresses of the links rather than over the searches, so taking out the
  // first search and one further down is the same assignment.
  for (ZynSearch** at = &s->session->searches; *at != nullptr; at = &(*at)->next) {
    if (*at == s) {
      if (unlink) *at = s->next;
      return true;
    }
  }
  return false;
}

// Gives zynSearchFree the signature of the obj_free hook, so a search freed by object teardown
// goes through the same steps as one freed by ZynSearchFree.
int SearchTeardown(Gsv* gsv, void* object) {
  return zynSearchFree(gsv, static_cast<ZynSearch*>(object));
}

// The collections a record names, each map collection expanded into its members, as the
// search's array. 0, or -2 with the stored error -11 for an entry that is no collection.
int CollectionsSet(Gsv* gsv, ZynSearch* s, uint16_t count, void* const* entries) {
  // All entries are checked before the first is appended, so a bad entry late in the array leaves
  // the search's own array untouched.
  for (uint16_t i = 0; i < count; ++i) {
    if (zynCheckObject(entries[i], ZYN_TYPE_COLLECTION) != 0) {
      zynErrorSet(gsv, ZYN_E_HANDLE);
      return ZYN_E_FAILED;
    }
  }
  for (uint16_t i = 0; i < count; ++i) {
    auto* c = static_cast<ZynCollection*>(entries[i]);
    if (c->map_count != 0) {
      // A map stands for the collections it visits, nested maps included (a first pass counts,
      // a second fills).
      int n = 0;
      if (zynCollMapFlatten(gsv, c, nullptr, &n) != 0) return ZYN_E_FAILED;
      // A null array asks zynCollMapFlatten for the count only. The vector therefore has at least
      // one element even when the map is empty, since data() of an empty vector may be null.
      std::vector<ZynCollection*> members(static_cast<size_t>(n > 0 ? n : 1), nullptr);
      if (zynCollMapFlatten(gsv, c, members.data(), &n) != 0) return ZYN_E_FAILED;
      // Members left null by the second pass are skipped. If an append fails, those already added
      // stay in s->collections, and zynSearchFree releases that array.
      for (int m = 0; m < n; ++m)
        if (members[static_cast<size_t>(m)] != nullptr &&
            zynObjArrayAppend(gsv, nullptr, &s->collections, members[static_cast<size_t>(m)]) != 0)
          return ZYN_E_FAILED;
    } else if (zynObjArrayAppend(gsv, nullptr, &s->collections, c) != 0) {
      return ZYN_E_FAILED;
    }
  }
  return 0;
}

int KbsSet(Gsv* gsv, ZynSearch* s, uint16_t count, void* const* entries) {
  // An empty list leaves the search without knowledge bases. Falling back to those of the session
  // or of the other search is done in Build before this call.
  if (count == 0) return 0;
  return zynObjArraySet(gsv, nullptr, ZYN_TYPE_KB, &s->kbs, count, entries) == 0 ? 0 : ZYN_E_FAILED;
}

// The name of the session's own security filter field, or null when it has none or its field is
// "$SECURITY", which the retrieval applies by itself.
const char* SecurityField(const ZynSession* session) {
  if (!session->has_security_field || session->security_field[0] == '\0' ||
      strcmp(session->security_field, DFLD_SECURITY) == 0)
    return nullptr;
  return session->security_field;
}

// Deletes a tree and clears its id.
void TreeDelete(Gsv* gsv, TopicId* tree) {
  // Id 0 means that there is no tree. Clearing the id afterwards makes a second call harmless.
  if (*tree != 0) TPCbplus_delete(gsv, *tree);
  *tree = 0;
}

// A tree normalised by operator precedence takes the place of the one it came from.
int Normalise(Gsv* gsv, TopicId* tree) {
  if (*tree == 0) return 0;
  TopicId normal = 0;
  // On failure only the new tree is deleted; the original stays in *tree, where zynSearchFree
  // finds it.
  if (TpcPrecedenceApply(gsv, nullptr, *tree, &normal, 0) < 0) {
    if (normal != 0) TPCbplus_delete(gsv, normal);
    return ZYN_E_FAILED;
  }
  // A success that yields no new tree leaves the original in place, so the original is deleted
  // only when there is something to replace it.
  if (normal != 0) {
    TPCbplus_delete(gsv, *tree);
    *tree = normal;
  }
  return 0;
}

// The start time of a running search: a millisecond tick that is never 0 nor kSearchNoStart.
uint32_t StartTick(Gsv* gsv) {
  uint32_t now = KDATE_milli(gsv);
  // Zero in start_time means that the search is not running, and kSearchNoStart is reserved as
  // well. A tick that happens to hit either value is replaced by 1.
  if (now == 0 || now == kSearchNoStart) now = 1;
  return now;
}

// Steps 1 to 16 of the worker; the caller frees the search on failure.
int Build(Gsv* gsv, ZynSession* session, ZynSearch* s, const ZynSearchNewArg* r, int* expand) {
  ZynCore* core = session->core;
  bool failed = false;
  // 3. The sort specification and the maximum.
  s->sort_text = Copy(gsv, r->sort, &failed);
  // Returned as it is, without storing an error; zynSearchNew turns it into a stored error and
  // ZYN_E_FAILED.
  if (failed) return ZYN_E_MEMORY;
  if (int status = zynSearchSortParse(gsv, s)) return status;
  // Zero takes the default and a negative number lifts the limit: 0 gives 500, -1 gives INT32_MAX
  // and 20 stays 20.
  s->max_docs = r->max_docs == 0 ? kDefaultMaxDocs : r->max_docs < 0 ? INT32_MAX : r->max_docs;
  // 6. (first part) The search to search within: a live search of this session.
  ZynSearch* within = r->within;
  if (within != nullptr) {
    const int check = zynCheckObject(within, ZYN_TYPE_SEARCH);
    // A version mismatch keeps its own code; every other failed check of this field is reported as
    // a bad record, not as a bad handle.
    if (check == ZYN_E_VERSION) return ZYN_E_VERSION;
    if (check != 0) return ZYN_E_RECORD;
    // Another session's field names name other fields here.
    if (within->session != session) return ZYN_E_VALUE;
  }
  // 4. Collections and knowledge bases.
  if (r->collection_count != ZYN_SEARCH_NONE) {
    uint16_t n = r->collection_count;
    void* const* entries = reinterpret_cast<void* const*>(r->collections);
    // A count of 0 asks for the default list, which is that of the search being searched within,
    // or else the session's. ZYN_SEARCH_NONE skips the step and leaves the list empty, and any
    // other count needs an array.
    if (n == 0) {
      const ZynObjArray& from = within != nullptr ? within->collections : session->collection_array;
      n = from.count;
      entries = from.entries;
    } else if (entries == nullptr) {
      return ZYN_E_VALUE;
    }
    if (int status = CollectionsSet(gsv, s, n, entries)) return status;
  }
  // The same three cases as for the collections: none, the inherited list, or the record's own
  // array.
  if (r->kb_count != ZYN_SEARCH_NONE) {
    uint16_t n = r->kb_count;
    void* const* entries = reinterpret_cast<void* const*>(r->kbs);
    if (n == 0) {
      const ZynObjArray& from = within != nullptr ? within->kbs : session->kb_array;
      n = from.count;
      entries = from.entries;
    } else if (entries == nullptr) {
      return ZYN_E_VALUE;
    }
    if (int status = KbsSet(gsv, s, n, entries)) return status;
  }
  // 5.
  if (core->collections != nullptr) zynMultPartsRefresh(core, 0);
  // 6. The filter field.
  const bool has_keys = r->key_count != 0 && r->key_count != ZYN_SEARCH_NONE;
  const bool named_filter = r->filter_field != nullptr && r->filter_field[0] != '\0';
  // A filter field named by the caller cannot be combined with a search to search within or with
  // keys, because each of those supplies the filter field itself.
  if (named_filter && (within != nullptr || has_keys)) return ZYN_E_VALUE;
  const char* filter = nullptr;
  if (within != nullptr) {
    // The other search's documents are picked out by the field its scores were written to. A batch
    // search that is no key list has an empty score_field, so its own filter field is used
    // instead.
    filter = within->score_field[0] != '\0' ? within->score_field : within->filter_field;
    s->within = 1;
  } else if (has_keys) {
    s->key_list = r->key_list == ZYN_YES ? ZYN_YES : 0;
    // A key-list search takes no sort text and cannot run in the background; its list is built in
    // step 15 straight from the keys. With or without a list, the keys must be of the text kind
    // and the array must be present.
    if ((r->sort != nullptr && s->key_list) || r->key_kind != ZYN_SEARCH_KEYS_TEXT ||
        (s->key_list && r->background == ZYN_YES) || r->keys == nullptr)
      return ZYN_E_VALUE;
    s->key_kind = r->key_kind;
    if (KeysFind(gsv, r->keys, r->key_count, &s->key_ids, &s->key_count, &s->key_texts) != 0)
      return ZYN_E_FAILED;
    if (s->key_count == 0) {
      MSG_message(gsv, MCLASS_WARNING, API_E_KEYS_NONE, static_cast<int>(r->key_count));
      return ZYN_E_FAILED;
    }
    // Missing keys only cause a warning as long as one was found: with 5 keys given and 3 found,
    // the message carries 3 and 5 and the search goes on with the 3.
    if (s->key_count < r->key_count)
      MSG_message(gsv, MCLASS_WARNING, API_E_KEYS_SOME, static_cast<int>(s->key_count),
                  static_cast<int>(r->key_count));
    char name[DFLD_NUMBER_NAME + 2] = "";
    DfldSpec spec{};
    // The keys found become a filter through a one-bit field made for this search: each key gets
    // the value 1 there, and the retrieval filters on that field.
    spec.kind = DFLD_KIND_BITS;
    spec.width = 1;
    if (DfldNew(gsv, name, &spec) != 0) return ZYN_E_FAILED;
    s->key_field = Copy(gsv, name, &failed);
    if (failed) {
      // zynSearchFree finds the field only through s->key_field. As that copy failed, the field
      // has to be released here by the name in the buffer.
      DfldRelease(gsv, name);
      return ZYN_E_MEMORY;
    }
    DlstObj* keys = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
    for (uint16_t i = 0; i < s->key_count; ++i)
      if (DlstEntWrInt(gsv, keys, s->key_ids[i], s->key_field, 1) != 0) return ZYN_E_FAILED;
    filter = s->key_field;
  } else if (named_filter) {
    filter = r->filter_field;
  }
  // 7.
  const bool filter_text = r->filter_query != nullptr && r->filter_query[0] != '\0';
  // The filter is either a field or a query, never both. The field may also come from the search
  // within or from the keys, so a filter query is refused together with those as well.
  if (filter != nullptr && filter[0] != '\0' && filter_text) return ZYN_E_VALUE;
  // At most one source of scores is allowed: a score field, a query or items. A query counts as
  // soon as it is not null, even when empty, so an empty query next to a score field gives 2 and
  // is refused. None at all is accepted.
  const int ways = (r->score_field != nullptr && r->score_field[0] != '\0') +
                   (r->query != nullptr) + (r->item_count != 0 && r->items != nullptr);
  if (ways > 1) return ZYN_E_VALUE;
  // 8. The texts and the trees.
  s->query = Copy(gsv, r->query, &failed);
  s->filter_query = Copy(gsv, r->filter_query, &failed);
  if (filter != nullptr && filter != s->key_field) s->filter_field = Copy(gsv, filter, &failed);
  // A second copy of the name, because zynSearchFree releases key_field and filter_field
  // separately and a shared pointer would be freed twice.
  if (s->key_field != nullptr) s->filter_field = Copy(gsv, s->key_field, &failed);
  s->score_field_arg = Copy(gsv, r->score_field, &failed);
  if (failed) return ZYN_E_MEMORY;
  ZynQHistory* history = r->history != nullptr ? r->history : session->history;
  if (r->history != nullptr && zynCheckObject(r->history, ZYN_TYPE_QHISTORY) != 0)
    return ZYN_E_HANDLE;
  const intptr_t parser = r->parser != 0 ? r->parser : session->default_parser;
  // Both parses below receive these knowledge bases, which is why step 4 has to come before the
  // trees are made.
  auto* const* kbs = reinterpret_cast<ZynKB* const*>(s->kbs.entries);
  if (r->query != nullptr || (r->item_count != 0 && r->items != nullptr)) {
    if (ZynQueryParse(session, parser, s->query, r->items != nullptr ? r->item_count : 0, r->items,
                      &s->query_tree, s->kbs.count, kbs, history, nullptr, nullptr) < 0)
      return ZYN_E_FAILED;
  }
  if (filter_text) {
    const intptr_t fparser = r->filter_parser != 0 ? r->filter_parser : session->default_parser;
    if (ZynQueryParse(session, fparser, s->filter_query, 0, nullptr, &s->filter_tree, s->kbs.count,
                      kbs, history, nullptr, nullptr) != 0)
      return ZYN_E_FAILED;
  }
  // 9.
  if (Normalise(gsv, &s->query_tree) != 0 || Normalise(gsv, &s->filter_tree) != 0)
    return ZYN_E_FAILED;
  // 10.
  if (s->query_tree != 0 && history != nullptr) {
    uint16_t number = 0;
    const int added = zynQHistoryAdd(gsv, history, s->query, parser,
                                     r->items != nullptr ? r->item_count : 0, r->items, &number);
    if (added < 0) return ZYN_E_FAILED;
    // Only the answer 1 ties the search to a history entry; with 0 the search goes on without one.
    if (added == 1) {
      s->history = history;
      s->history_entry = number;
    }
  }
  // 11.
  if (r->score_kind == -1) {
    // The value -1, which ZynSearchNew also sets for records of the older layout, selects 8-bit
    // scores handed out as single bytes. Every other choice makes zynSearchBatch store each score
    // in 32 bits.
    s->score_kind = 8;
    s->byte_scores = 1;
  } else {
    // Only the low eight bits are kept and 0 selects 8, so 16 and 32 pass through unchanged.
    s->score_kind = r->score_kind != 0 ? static_cast<uint8_t>(r->score_kind & 0xFF) : 8;
  }
  s->callback = r->callback;
  s->callback_arg = r->callback_arg;
  s->event_mask = r->event_mask != 0 ? r->event_mask : ZYN_SEARCH_EVENT_ALL;
  s->live = r->live == ZYN_YES ? 1 : 0;
  // Merging is on unless the record says ZYN_NO, while live, background and batches are off unless
  // it says ZYN_YES.
  s->merge = r->merge == ZYN_NO ? 0 : 1;
  s->background = r->background == ZYN_YES ? 1 : 0;
  s->batches = r->batches == ZYN_YES ? 1 : 0;
  // 12. The retrieval.
  PretRequest q{};
  // Of the flags zynSearchNew collected, only these three are passed on to the retrieval.
  q.flags = s->ret_flags & (PRET_RISING_ORDER | PRET_TIES_RISING | PRET_QUERY_KIND3);
  q.filter_mode = s->within;
  q.score_type = s->score_kind;
  q.threshold = r->min_score;
  q.filter_field = s->filter_field;
  q.filter_topic = s->filter_tree;
  // A session's own security field takes the place of "$SECURITY" (the first session's).
  q.filter_field2 = SecurityField(session);
  // Set together with filter_field2, so the session's own field is applied instead of the built-in
  // one, not in addition to it.
  q.no_security = q.filter_field2 != nullptr ? 1 : 0;
  q.query_field = s->score_field_arg;
  q.query_topic = s->query_tree;
  q.sort = s->key_list ? nullptr : s->sort;
  q.limit = s->max_docs;
  // zynSearchFree sets this back to 0 in the retrieval, which may live longer than the search.
  q.owner = reinterpret_cast<uintptr_t>(s);
  q.no_poll = s->background ? 0 : 1;
  q.live = s->live;
  if (s->batches || s->key_list) {
    // No document list is requested here. Batches reach the application through zynSearchBatch,
    // and a key list gets its document list in step 15.
    if (PretNew(gsv, &s->pret, nullptr, &q, nullptr) != 0) return ZYN_E_FAILED;
    if (s->batches) {
      PretSetInfo(gsv, s->pret, PRET_INFO_PROGRESS, reinterpret_cast<uintptr_t>(zynSearchBatch));
      PretSetInfo(gsv, s->pret, PRET_INFO_PROGRESS_ARG, reinterpret_cast<uintptr_t>(s));
    }
  } else {
    if (PretNew(gsv, &s->pret, &s->list, &q, nullptr) != 0) return ZYN_E_FAILED;
    DlstSetValue(gsv, s->list, DLST_INFO_UPDATE, s->merge);
    // Installed before step 14, because a foreground search runs to its end inside this function
    // and reports its progress on the way.
    DlstSetValue(gsv, s->list, DLST_INFO_CHANGE, reinterpret_cast<uintptr_t>(ListChanged));
    DlstSetValue(gsv, s->list, DLST_INFO_CHANGE_ARG, reinterpret_cast<uintptr_t>(s));
    DlstGetRoot(gsv, s->list, &s->list_value);
    auto* primary = reinterpret_cast<const char*>(DlstGetValue(gsv, s->list, DLST_INFO_PRIMARY));
    auto* secondary =
        reinterpret_cast<const char*>(DlstGetValue(gsv, s->list, DLST_INFO_SECONDARY));
    // The first name that is not empty wins: primary, secondary, then the security field. A later
    // search within this one filters on the name stored here.
    const char* name = primary != nullptr && primary[0] != '\0'       ? primary
                       : secondary != nullptr && secondary[0] != '\0' ? secondary
                                                                      : DFLD_SECURITY;
    snprintf(s->score_field, sizeof s->score_field, "%s", name);
  }
  // 13.
  if (zynSearchCollectionsMark(gsv, s) != 0) return ZYN_E_FAILED;
  // 14. Run now, or start in the background.
  s->start_time = StartTick(gsv);
  // The start time and this flag are set before the run: zynSearchProgress measures the elapsed
  // time from the one, and zynSearchAdvance runs only a search that has both.
  s->running = 1;
  if (s->background) {
    // With tasks on, the retrieval is started under the session's root task. With tasks off
    // nothing is started, and running stays 1 so that zynSearchAdvance can pick the search up.
    if (TasksOn(gsv) && RetEngAcalcStart(gsv, session->root_task, s->pret) != 0)
      return ZYN_E_FAILED;
    zynServiceWake(core, 0);
  } else if (!s->key_list) {
    const int ran = RetEngAcalc(gsv, s->pret);
    // Cleared before the result is looked at, so a failed run does not leave a search that seems
    // to be running.
    s->running = 0;
    s->start_time = 0;
    if (ran != 0) return ZYN_E_FAILED;
  } else {
    // A key list has nothing to evaluate, so it counts as finished even before its list is built.
    s->running = 0;
    s->start_time = 0;
  }
  // 15.
  if (s->key_list && zynSearchKeyListBuild(gsv, s) != 0) return ZYN_E_FAILED;
  (void)expand;
  return 0;
}

}  // namespace

// With these two hooks in place, object teardown can free a search and the collection package can
// reach every open search. zynSearchFamilyStop clears the same two.
void zynSearchFamilyStart(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_SEARCH)] = SearchTeardown;
  gsv->hooks.searches = zynSearchesHook;
}

void zynSearchFamilyStop(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_SEARCH)] = nullptr;
  gsv->hooks.searches = nullptr;
}

int zynSearchAdvance(Gsv* gsv, ZynSearch* s) {
  // The result 1 means that there was nothing to do here: no retrieval, not running, not started,
  // or a task is already responsible for it. What remains is a background search while tasks are
  // off.
  if (s == nullptr || s->pret == nullptr || !s->running || s->start_time == 0 ||
      (TasksOn(gsv) && s->background))
    return 1;
  const int ran = RetEngAcalc(gsv, s->pret);
  s->running = 0;
  s->start_time = 0;
  return ran == 0 ? 0 : ZYN_E_FAILED;
}

DlstObj* zynSearchDocList(ZynSearch* search) {
  // Callers hand on the application's pointer: only a live search is read.
  if (zynCheckObject(search, ZYN_TYPE_SEARCH) != 0) return nullptr;
  return zynSearchList(search);
}

extern "C" {

ZYN_API int zynSearchSortParse(Gsv* gsv, ZynSearch* s) {
  // The old specification is dropped and the pointer cleared first, so a parse that fails leaves
  // the search with no specification rather than a stale one.
  if (s->sort != nullptr) HEAP_free(gsv, nullptr, s->sort);
  s->sort = nullptr;
  char* words[kSortWords + 2] = {};
  int count = 0;
  char* text = nullptr;
  if (s->sort_text != nullptr) {
    bool failed = false;
    text = Copy(gsv, s->sort_text, &failed);
    if (failed) return ZYN_E_MEMORY;
    // One word more than allowed is split off, so that a longer text is refused, never cut.
    UTL_makeargv(gsv, text, words, &count, kSortWords + 1);
  }
  // Words come in pairs of a name and an order. "title asc score" has three words and is refused,
  // as is any text of more than sixteen.
  if (count > kSortWords || count % 2 != 0) {
    Release(gsv, &text);
    return ZYN_E_SORT;
  }
  // Without any words there is still one entry, the one that sorts by score in falling order.
  const int entries = count == 0 ? 1 : count / 2;
  // The entries, their terminator, then the copied names.
  size_t names = 1;  // the empty name of a specification by score alone
  for (int i = 0; i < count; i += 2) names += strlen(words[i]) + 1;
  // Entries, terminator and names share one allocation, so a single HEAP_free releases them all.
  // For "title asc score desc" there are 2 entries, 3 with the terminator, and names comes to 1 +
  // 6 + 6 = 13 bytes.
  const size_t bytes = (entries + 1) * sizeof(SortSpecEntry) + names;
  auto* spec = static_cast<SortSpecEntry*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (spec == nullptr) {
    Release(gsv, &text);
    return ZYN_E_MEMORY;
  }
  // The zeroed entry after the last one is the terminator, and "asc" needs no flag of its own
  // because it is the zero value.
  memset(spec, 0, bytes);
  char* at = reinterpret_cast<char*>(spec + entries + 1);
  if (count == 0) {
    spec[0].name = at;  // empty: by score
    spec[0].flags = SORT_DESC;
  }
  for (int i = 0; i < count; i += 2) {
    const char* name = words[i];
    const char* order = words[i + 1];
    uint32_t flags = 0;
    // The order is compared without regard to case. Anything but desc and asc is an error; there
    // is no silent default.
    if (strcasecmp(order, "desc") == 0) {
      flags = SORT_DESC;
    } else if (strcasecmp(order, "asc") != 0) {
      HEAP_free(gsv, nullptr, spec);
      Release(gsv, &text);
      return ZYN_E_SORT;
    }
    const bool by_score =
        strcasecmp(name, "SCORE") == 0 ||
        (s->score_field_arg != nullptr && strcasecmp(name, s->score_field_arg) == 0);
    // A sort by score is stored as an empty name, the same form the default entry has. It takes
    // one byte where strlen + 1 was counted, so the names cannot outgrow the space reserved for
    // them.
    const size_t n = by_score ? 0 : strlen(name);
    memcpy(at, name, n);
    at[n] = '\0';
    spec[i / 2].name = at;
    spec[i / 2].flags = flags;
    at += n + 1;
  }
  // The names have been copied behind the entries by now, so the specification no longer needs the
  // split text.
  Release(gsv, &text);
  s->sort = spec;
  return 0;
}

ZYN_API int zynSearchKeysFind(Gsv* gsv, const char* const* keys, uint16_t count, uint32_t** ids,
                              uint16_t* found) {
  // Without texts only the ids are allocated. When keys were found, the caller owns the array and
  // has to free it from the session heap.
  return KeysFind(gsv, keys, count, ids, found, nullptr);
}

ZYN_API int zynSearchCollectionsMark(Gsv* gsv, ZynSearch* s) {
  Nmap* map = nullptr;
  if (s->pret == nullptr) return 0;
  map = s->pret->done;
  if (map == nullptr) return 0;
  // The map holds the keys that count as done. All keys are marked done first, then the ranges of
  // the searched collections are taken out again, so the retrieval visits only those collections.
  if (PretNmapInsert(gsv, map, 0, kAllKeys) != 0) return ZYN_E_FAILED;
  for (uint16_t i = 0; i < s->collections.count; ++i) {
    auto* c = static_cast<ZynCollection*>(s->collections.entries[i]);
    if (c == nullptr || c->slot == 0) continue;
    const uint32_t first = ZynSlotBase(c->slot);
    // A live search opens the whole slot so that documents added later are covered as well; any
    // other search opens only the keys in use. With next_key 300 above first, that is 300 keys,
    // and with next_key at or below first it is none.
    const uint32_t count = s->live ? kSlotKeys : (c->next_key > first ? c->next_key - first : 0);
    if (count != 0 && PretNmapDelete(gsv, map, first, count) != 0) return ZYN_E_FAILED;
  }
  return 0;
}

ZYN_API int zynSearchProgress(Gsv* gsv, ZynSearch* s, DlstObj* list, int stage) {
  // Returning 0 means go on. A search without a document list has nothing to report here; a batch
  // search sends its events from zynSearchBatch.
  if (s == nullptr || TaskGetInfo(gsv, TASK_SELF, 7) != 0 || s->list == nullptr) return 0;
  if (list == nullptr) list = s->list;
  uint32_t percent = static_cast<uint32_t>(DlstGetValue(gsv, list, DLST_INFO_PERCENT));
  // Only a later stage may show 100. At stage 1 a list that already reports 100 percent is cut to
  // 99, which goes out as 990.
  const uint32_t cap = stage == 1 ? 99 : 100;
  if (percent > cap) percent = cap;
  if (stage == 0) {
    // A start time of 0 or kSearchNoStart is no tick, so no elapsed time can be worked out from
    // it.
    if (s->start_time != kSearchNoStart && s->start_time != 0) {
      MSG_message(gsv, MCLASS_INFO, API_E_SEARCH_TIME,
                  static_cast<int>(KDATE_milli(gsv) - s->start_time));
    }
    s->session->core->search_finished = 1;
    // A live search has not ended when its list is complete, so it keeps its running state and
    // start time for the documents still to come.
    if (!s->live) {
      s->start_time = 0;
      s->running = 0;
    }
    percent = 100;
  }
  // Tested only after the bookkeeping of stage 0, which a search without a callback needs just as
  // much.
  if (s->callback == nullptr) return 0;
  static constexpr uint16_t kEvents[] = {ZYN_SEARCH_EVENT_FINISHED, ZYN_SEARCH_EVENT_PROGRESS,
                                         ZYN_SEARCH_EVENT_BATCH, ZYN_SEARCH_EVENT_MERGED};
  ZynSearchEvent event{};
  // The stage is the index into the table, and a number outside 0 to 3 is reported as progress.
  event.event = kEvents[stage < 0 || stage > 3 ? 1 : stage];
  event.listed = static_cast<uint32_t>(DlstGetValue(gsv, list, DLST_INFO_COUNT));
  event.hits = static_cast<uint32_t>(DlstGetValue(gsv, list, DLST_INFO_HITS));
  event.u.candidates = static_cast<uint32_t>(DlstGetValue(gsv, list, DLST_INFO_CANDIDATES));
  event.changed = static_cast<int32_t>(DlstGetValue(gsv, list, DLST_INFO_CHANGED));
  // Progress is given in thousandths: 42 percent becomes 420.
  event.progress = percent * 10;
  event.score_kind = s->score_kind;
  // Reset only after the event has taken its numbers from the list. It happens whether or not the
  // event's mask lets the event through.
  if (Rsl* rsl = InnerList(gsv, list)) rsl->first_changed = -1;
  return SendEvent(gsv, s, &event);
}

ZYN_API int zynSearchBatch(Gsv* gsv, uintptr_t argument, Pret* object, RetPart* state) {
  auto* s = reinterpret_cast<ZynSearch*>(argument);
  if (s == nullptr || !s->batches || TaskGetInfo(gsv, TASK_SELF, 7) != 0) return 0;
  // The wait and end values are markers in place of a state, so they are compared before any
  // member of state is read.
  if (state == PRET_PROGRESS_WAIT) return 0;
  ZynSearchEvent event{};
  uint32_t* ids = nullptr;
  void* scores = nullptr;
  if (state != PRET_PROGRESS_END && state->hit_count != 0) {
    const uint16_t n = state->hit_count;
    ids = static_cast<uint32_t*>(HEAP_alloc(gsv, nullptr, n * sizeof(uint32_t), HEAP_NO_COLOR));
    // Room for 32 bits per score is reserved even when byte_scores stores only one byte each.
    scores = HEAP_alloc(gsv, nullptr, n * sizeof(uint32_t), HEAP_NO_COLOR);
    if (ids == nullptr || scores == nullptr) {
      if (ids != nullptr) HEAP_free(gsv, nullptr, ids);
      if (scores != nullptr) HEAP_free(gsv, nullptr, scores);
      // Without memory the batch cannot be delivered, so the retrieval is told to stop instead of
      // going on with a gap.
      object->stop = 1;
      return ZYN_E_FAILED;
    }
    for (uint16_t i = 0; i < n; ++i) {
      // A hit is an offset within its partition. Offset 37 in a partition whose first key is 5000
      // is document 5037, and the score arrays are indexed by the same offset, not by i.
      const uint16_t d = state->hits[i];
      ids[i] = state->part->first_key + d;
      uint32_t v = 0;
      const void* vector = state->scores;
      switch (s->score_kind) {
        case 1:
          // One bit per document: offset 13 is found in byte 1, bit 5. When no one-bit scores are
          // present, each hit counts as 1.
          v = vector == nullptr || state->score_type != 1
                  ? 1
                  : (static_cast<const uint8_t*>(vector)[d >> 3] >> (d & 7)) & 1;
          break;
        case 16:
          // Scores of another width are not converted here; like missing scores they are reported
          // as 10000.
          v = vector == nullptr || state->score_type != 16
                  ? 10000
                  : static_cast<const uint16_t*>(vector)[d];
          break;
        case 32:
          v = vector == nullptr || state->score_type != 32
                  ? 10000
                  : static_cast<uint32_t>(static_cast<const int32_t*>(vector)[d]);
          break;
        default:
          // Everything else is given in percent. A 16-bit score is rounded, so 8765 becomes (8765
          // + 50) / 100 = 88; an 8-bit score is used as it is, and missing scores count as 100.
          if (vector == nullptr)
            v = 100;
          else if (state->score_type == 16)
            v = (static_cast<const uint16_t*>(vector)[d] + 50u) / 100u;
          else if (state->score_type == 8)
            v = static_cast<const uint8_t*>(vector)[d];
          else
            v = 100;
          break;
      }
      if (s->byte_scores)
        static_cast<uint8_t*>(scores)[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
      else
        static_cast<uint32_t*>(scores)[i] = v;
    }
    event.event = ZYN_SEARCH_EVENT_PROGRESS;
    // The number advances with each batch that has hits, even if the event mask then keeps the
    // batch from the callback.
    event.u.batch = s->batch_seq++;
    event.batch_count = n;
    // Both arrays are freed as soon as SendEvent returns, so the callback must copy whatever it
    // wants to keep.
    event.ids = ids;
    event.scores = scores;
  } else if (state == PRET_PROGRESS_END) {
    event.event = ZYN_SEARCH_EVENT_FINISHED;
    if (!s->live) {
      s->running = 0;
      s->start_time = 0;
    }
  } else {
    // A partition without hits is passed over without an event.
    return 0;
  }
  uintptr_t percent = 0;
  PretGetInfo(gsv, object, PRET_INFO_PERCENT, &percent);
  if (event.event == ZYN_SEARCH_EVENT_FINISHED) percent = 100;
  event.progress = static_cast<uint32_t>((percent > 100 ? 100 : percent) * 10);
  event.score_kind = s->score_kind;
  const int sent = SendEvent(gsv, s, &event);
  if (ids != nullptr) HEAP_free(gsv, nullptr, ids);
  if (scores != nullptr) HEAP_free(gsv, nullptr, scores);
  // The callback's wish to stop is passed on through the retrieval's stop field; the function
  // itself still returns 0.
  if (sent != 0) object->stop = 1;
  return 0;
}

ZYN_API int zynSearchKeyListBuild(Gsv* gsv, ZynSearch* s) {
  // With a security filter the retrieval's filter field is compiled from the key field and the
  // security field together, and no run of a key-list search ever evaluates it: the keys come
  // from the key field itself and each passes the session's security test here.
  const bool combined = s->key_field != nullptr && s->pret->filter_field[0] != '\0' &&
                        strcmp(s->pret->filter_field, s->key_field) != 0;
  const char* name = s->pret->query_field[0] != '\0'    ? s->pret->query_field
                     : combined                         ? s->key_field
                     : s->pret->filter_field[0] != '\0' ? s->pret->filter_field
                                                        : DFLD_SECURITY;
  // Stored before the list is built, because both the result list and the field lookup below take
  // the name from here.
  snprintf(s->score_field, sizeof s->score_field, "%s", name);
  Rsl* rsl = nullptr;
  if (RslNew(gsv, RslKindArray(), &rsl, DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY), s->score_field,
             "", nullptr, 0, s->max_docs, s->pret->stored_type, s->pret->requested_type) != 0)
    return ZYN_E_FAILED;
  DlstObj* list = nullptr;
  if (DlstRslNew(gsv, &list, rsl, s->pret) != 0) {
    // Up to this point the result list has no owner and is freed by itself. Once DlstRslNew has
    // succeeded, the later failures free only the document list.
    RslFree(gsv, rsl);
    return ZYN_E_FAILED;
  }
  if (s->key_count != 0) {
    uint32_t* keep = static_cast<uint32_t*>(
        HEAP_alloc(gsv, nullptr, s->key_count * sizeof(uint32_t), HEAP_NO_COLOR));
    if (keep == nullptr) {
      DlstObjFree(gsv, list);
      return ZYN_E_FAILED;
    }
    uint16_t n = 0;
    Dfld* field = DfldFind(gsv, s->score_field, 0);
    // A key is kept when its value in the score field is not 0 and, with a combined filter, when
    // the session may see the document. With four keys whose values are 1, 0, 1 and 1, three are
    // kept; a field that is missing or has no values keeps none.
    for (uint16_t i = 0; i < s->key_count; ++i) {
      uint32_t value = 0;
      if (field != nullptr && field->values != nullptr)
        TdimRead1(gsv, field->values, s->key_ids[i], &value);
      if (value != 0 && (!combined || zynDocVisible(gsv, s->session, s->key_ids[i])))
        keep[n++] = s->key_ids[i];
    }
    const int loaded = ArslLoad(gsv, rsl, keep, n, s->key_count);
    HEAP_free(gsv, nullptr, keep);
    if (loaded != 0) {
      DlstObjFree(gsv, list);
      return ZYN_E_FAILED;
    }
  }
  DlstGetRoot(gsv, list, &s->list_value);
  // The search and its retrieval learn of the list only when everything has succeeded. After a
  // failure s->list is still null, so zynSearchFree does not free the list a second time.
  s->list = list;
  s->pret->list = list;
  s->pret->rsl = rsl;
  return 0;
}

ZYN_API int zynSearchNew(Gsv* gsv, ZynSession* session, ZynSearch** out, const ZynSearchNewArg* r) {
  *out = nullptr;
  // 1.
  if (r->live == ZYN_YES && r->background != ZYN_YES) return ZYN_E_VALUE;
  // A batch search makes no document list unless it is also a key list, so the callback is
  // required.
  if (r->batches == ZYN_YES && r->callback == nullptr) return ZYN_E_MISSING;
  // 2.
  uint32_t flags = 0;
  if (r->options & ZYN_SEARCH_OPT_RISING) flags |= PRET_RISING_ORDER;
  if (r->options & ZYN_SEARCH_OPT_TIES) flags |= PRET_TIES_RISING;
  if (r->options & ZYN_SEARCH_OPT_KIND3) flags |= PRET_QUERY_KIND3;
  if (r->options & ZYN_SEARCH_OPT_32) flags |= 32u;
  // Adds both flags to whatever the options set; it clears none of them.
  if (r->rising == ZYN_NO) flags |= PRET_RISING_ORDER | PRET_TIES_RISING;
  // 3.
  auto* s = static_cast<ZynSearch*>(zynObjNew(gsv, nullptr, sizeof(ZynSearch), ZYN_TYPE_SEARCH));
  if (s == nullptr) return ZYN_E_FAILED;
  // The search joins its session's list before Build runs, because zynSearchFree refuses a search
  // that is not listed and is what cleans up after a failed Build.
  s->object.parent = session;
  s->session = session;
  s->next = session->searches;
  session->searches = s;
  s->user_data = r->user_data;
  s->ret_flags = flags;
  s->score_kind = 8;
  int expand = 0;
  int status = Build(gsv, session, s, r, &expand);
  if (status == ZYN_E_MEMORY) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  if (status != 0) {
    zynSearchFree(gsv, s);
    return status;
  }
  *out = s;
  return expand;
}

ZYN_API int zynSearchFree(Gsv* gsv, ZynSearch* s) {
  // Fetched now because the core is still needed when the stored error is cleared, and s->session
  // is reached only through the search.
  ZynCore* core = s->session->core;
  // 1.
  if (zynSessionDeferFree(core, s->session, s) == 0) {
    // When the free is put off, the search stays listed and keeps all its parts. Only the task of
    // its retrieval is cancelled, and the caller sees a success.
    if (s->pret != nullptr && s->pret->task != nullptr) TaskCancel(gsv, s->pret->task, -2);
    return 0;
  }
  // 2.
  if (!Listed(s, true)) return ZYN_E_NOT_LISTED;
  // 3. No callback of a retrieval that outlives the search (its task ends later) reaches it.
  zynObjArrayFree(gsv, nullptr, &s->collections);
  zynObjArrayFree(gsv, nullptr, &s->kbs);
  if (s->pret != nullptr) {
    Pret* p = s->pret;
    if (s->list != nullptr) {
      // The list would otherwise go on calling ListChanged with the address of a search that no
      // longer exists.
      DlstSetValue(gsv, s->list, DLST_INFO_CHANGE, 0);
      DlstSetValue(gsv, s->list, DLST_INFO_CHANGE_ARG, 0);
    }
    PretSetInfo(gsv, p, PRET_INFO_PROGRESS, 0);
    PretSetInfo(gsv, p, PRET_INFO_PROGRESS_ARG, 0);
    // The flag passes the document list to the retrieval, which is why s->list is only set to null
    // here and not freed.
    p->flags |= PRET_FREE_LIST;
    p->owner = 0;
    s->list = nullptr;
    s->pret = nullptr;
    PretFree(gsv, p);
  } else if (s->list != nullptr) {
    // Reached only when there is a list but no retrieval to pass it to.
    DlstObjFree(gsv, s->list);
    s->list = nullptr;
  }
  TreeDelete(gsv, &s->query_tree);
  TreeDelete(gsv, &s->filter_tree);
  Release(gsv, &s->filter_field);
  Release(gsv, &s->filter_query);
  Release(gsv, &s->score_field_arg);
  Release(gsv, &s->query);
  Release(gsv, &s->sort_text);
  if (s->sort != nullptr) HEAP_free(gsv, nullptr, s->sort);
  s->sort = nullptr;
  // The texts are freed by key_count, so the count has to stay as KeysFind set it until here.
  TextsFree(gsv, s->key_texts, s->key_count);
  s->key_texts = nullptr;
  if (s->key_ids != nullptr) HEAP_free(gsv, nullptr, s->key_ids);
  s->key_ids = nullptr;
  if (s->key_field != nullptr) {
    // The field is released by its name, so this must come before the name itself is freed.
    DfldRelease(gsv, s->key_field);
    Release(gsv, &s->key_field);
  }
  // 4.
  if (core->error.search == s) core->error.search = nullptr;
  // The stored error's reference to this search was cleared just before, so the core does not keep
  // an address that is about to become invalid.
  zynObjFree(gsv, nullptr, s);
  return 0;
}

ZYN_API int16_t ZynSearchNew(ZynSession* session, ZynSearch** out, const ZynSearchNewArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, ZYN_SEARCH_NEW_MIN, kNewMax) != 0) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  if (zynApiNest(gsv) == 0) zynSessionPendingRun(core);
  ZynSearchNewArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  if (record->version < 576) {
    // Older records kept the score kind and the minimum score at 44 and 45.
    copy.unused132 = copy.old_score_kind;
    copy.min_score = copy.old_min_score;
    // Makes Build choose 8-bit scores delivered as bytes for these older records, whatever the
    // newer field contained.
    copy.score_kind = -1;
  }
  // The copied pointers still lead to the caller's unconverted texts. They are cleared here and
  // set again only from the imports, so the worker never sees an unconverted query, item or key.
  copy.filter_query = nullptr;
  copy.query = nullptr;
  copy.items = nullptr;
  copy.keys = nullptr;
  int status = 0;
  // The texts, converted into the internal character set.
  char* query = nullptr;
  char* filter_query = nullptr;
  ZynQueryItem** items = nullptr;
  char** keys = nullptr;
  uint16_t key_count = 0;
  // Both lengths are checked before anything is converted, so a text that is too long costs no
  // allocation. A text of exactly ZYN_SEARCH_TEXT_MAX bytes still passes.
  for (const char* text : {record->query, record->filter_query})
    if (text != nullptr && strlen(text) > ZYN_SEARCH_TEXT_MAX) status = ZYN_E_TOO_LONG;
  if (status == 0 && record->query != nullptr) {
    query = CSetStrImport(gsv, session->charmap, record->query);
    if (query == nullptr) status = ZYN_E_MEMORY;
  }
  if (status == 0 && record->filter_query != nullptr) {
    filter_query = CSetStrImport(gsv, session->charmap, record->filter_query);
    if (filter_query == nullptr) status = ZYN_E_MEMORY;
  }
  // The size is tested first because a shorter record ends before these fields, and reading them
  // would go past the caller's memory.
  if (status == 0 && record->size > ZYN_SEARCH_NEW_ITEMS && record->items != nullptr &&
      record->item_count != 0) {
    if (zynQueryArgImport(gsv, session, record->item_count, record->items, &items) != 0)
      status = ZYN_E_FAILED;
  }
  if (status == 0 && record->size > ZYN_SEARCH_NEW_KEYS && record->key_count != 0 &&
      record->key_count != ZYN_SEARCH_NONE && record->key_kind == ZYN_SEARCH_KEYS_TEXT &&
      record->keys != nullptr) {
    keys = static_cast<char**>(
        HEAP_alloc(gsv, nullptr, record->key_count * sizeof(char*), HEAP_NO_COLOR));
    if (keys == nullptr) status = ZYN_E_MEMORY;
    for (uint16_t i = 0; status == 0 && i < record->key_count; ++i) {
      keys[i] = record->keys[i] != nullptr ? CSetStrImport(gsv, session->charmap, record->keys[i])
                                           : nullptr;
      // A null key in the caller's array is a bad argument, while a null result for a real key
      // means that memory ran out.
      if (keys[i] == nullptr) status = record->keys[i] == nullptr ? ZYN_E_VALUE : ZYN_E_MEMORY;
      // Counts the elements written, the failed one included. The array is not zeroed, so the
      // cleanup may look only at these: if the third import fails, key_count is 3 and the null
      // third element is skipped.
      key_count = static_cast<uint16_t>(i + 1);
    }
  }
  if (status == ZYN_E_MEMORY) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  ZynSearch* s = nullptr;
  if (status == 0) {
    copy.query = query;
    copy.filter_query = filter_query;
    copy.items = items;
    // A record too short to have a keys field is treated as having no keys. A longer record with a
    // count but no usable array keeps its count, and Build answers with ZYN_E_VALUE.
    if (keys != nullptr)
      copy.keys = keys;
    else if (copy.key_count != ZYN_SEARCH_NONE && record->size <= ZYN_SEARCH_NEW_KEYS)
      copy.key_count = 0;
    status = zynSearchNew(gsv, session, &s, &copy);
  }
  // The imports are released whatever the status; the search holds its own copies of the query and
  // the filter query, made in Build.
  if (query != nullptr) CSetStrFree(gsv, query);
  if (filter_query != nullptr) CSetStrFree(gsv, filter_query);
  if (items != nullptr) zynQueryArgFree(gsv, record->item_count, items);
  if (keys != nullptr) {
    for (uint16_t i = 0; i < key_count; ++i)
      if (keys[i] != nullptr) CSetStrFree(gsv, keys[i]);
    HEAP_free(gsv, nullptr, keys);
  }
  const int16_t result = ApiFinish(gate, gsv, core, status);
  // Only a result that is not negative hands out the search; otherwise *out keeps the null from
  // the start.
  if (result >= 0) *out = s;
  return result;
}

ZYN_API int16_t ZynSearchFree(ZynSearch* search) {
  Gsv* gsv = FrameGsvOf(search, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, search, ZYN_TYPE_SEARCH))
    return static_cast<int16_t>(status);
  if (int status = zynCheckSession(search->session)) return static_cast<int16_t>(status);
  // Read before the worker runs, as the search may be gone by the time ApiFinish needs the core.
  ZynCore* core = search->session->core;
  return ApiFinish(gate, gsv, core, zynSearchFree(gsv, search));
}

}  // extern "C"

namespace {

// Parts of collection c closed, or a merged part holds other documents under the keys of the
// parts it replaced: a search whose run is under way and that searches c starts c again. Its listed
// documents of c leave the list, c's keys leave the map of keys done, and the walk starts again
// from the newest partition (the partitions of other collections are covered and only counted). A
// finished search keeps its result; a search without a document list (batches already handed out)
// goes on over the partitions it has not visited. 0, or -2 when the map refused.
int SearchRestart(Gsv* gsv, ZynSearch* s, ZynCollection* c) {
  Pret* p = s->pret;
  // Without acc there is no run to start again, so the call succeeds with nothing changed.
  if (c == nullptr || c->slot == 0 || p == nullptr || p->acc == nullptr || s->list == nullptr)
    return 0;
  // Only the searches that cover this collection are touched; for the others the change does not
  // matter.
  bool searched = false;
  for (uint16_t i = 0; i < s->collections.count && !searched; ++i)
    searched = s->collections.entries[i] == c;
  if (!searched) return 0;
  const uint32_t first = ZynSlotBase(c->slot);
  // The listed documents go before the keys are opened again, so that the second walk does not add
  // to entries left from the first.
  if (DlstRslDeleteRange(gsv, s->list, first, kSlotKeys) != 0) return -2;
  // The collection's documents now stand under other keys: the whole slot is searched again.
  if (PretNmapDelete(gsv, p->done, first, kSlotKeys) != 0) return -2;
  RetEngAcc* a = p->acc;
  uint32_t documents = 0;
  uint16_t partitions = 0;
  PartMapTotals(gsv, &a->low, &a->high, &documents, &partitions);
  // PartMapTotals has just set both bounds for a walk from the newest partition; a search in
  // rising order starts from 0 instead.
  if ((p->flags & PRET_RISING_ORDER) != 0) a->low = a->high = 0;
  // Both counters restart along with the totals, so progress is measured against the partitions as
  // they are now.
  p->docs_done = 0;
  p->parts_done = 0;
  p->docs_total = documents;
  p->parts_total = partitions;
  return 0;
}

}  // namespace

// The collection package's searches hook.
int zynSearchesHook(Gsv* gsv, int kind, void* collection, void* work, int flag) {
  ZynCore* core = zynCoreOf(gsv);
  if (core == nullptr) return 0;
  int status = 0;
  for (ZynSession* session = core->sessions; session != nullptr; session = session->next) {
    for (ZynSearch* s = session->searches; s != nullptr; s = s->next) {
      // Kind 1 takes a collection out of the searches: its documents leave the list and its whole
      // slot is marked done, so a retrieval still under way passes over it. This is the reverse of
      // what SearchRestart does to the map.
      if (kind == 1) {
        auto* c = static_cast<ZynCollection*>(collection);
        if (c == nullptr) continue;
        if (c->slot != 0 && s->list != nullptr)
          DlstRslDeleteRange(gsv, s->list, ZynSlotBase(c->slot), kSlotKeys);
        if (s->pret != nullptr && s->pret->done != nullptr && c->slot != 0)
          PretNmapInsert(gsv, s->pret->done, ZynSlotBase(c->slot), kSlotKeys);
        // Only a non-zero flag also removes the collection from the search's array; otherwise the
        // search still names it, and a later kind 3 call can start it again.
        if (flag != 0) zynObjArrayRemove(&s->collections, c);
      } else if (kind == 2) {
        auto* w = static_cast<DocPrepWork*>(work);
        // A failure is remembered but does not end the loops, so the remaining searches are still
        // brought up to date.
        if (w != nullptr && s->list != nullptr && DlstDelete(gsv, s->list, w) != 0)
          status = ZYN_E_FAILED;
      } else if (kind == 3 && SearchRestart(gsv, s, static_cast<ZynCollection*>(collection)) != 0) {
        status = ZYN_E_FAILED;
      }
    }
  }
  // A restarted live search that waits for partitions walks again now.
  if (kind == 3) RetEngWakeWaiting(gsv);
  return status;
}
