// The clustering API (object type 30): gathering a search's or the caller's documents, the
// analysis run in the call or as the task "ClusterAnalysis", the info blocks with the clusters
// and the progress records of the callback.
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/clustering.h>
#include <zyn/dlst.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/task.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "api/search_lib.h"
#include "knowledge/clustering/clstr_internal.h"
#include "runtime/seams.h"

// Wraps one analysis in an API object that belongs to a session. Creation gathers sorted keys from
// a search or from the caller's array, hands them to the analysis with two callbacks that lead
// back to this object, and runs it in the call or as a task. During the run those callbacks read
// document features and pass progress to the application. Info requests copy clusters into blocks
// with their own heaps, which the application releases later. Public calls check their handles,
// enter the gate and check again before they touch the object.
struct ZynClustering {
  ZynObject object;  // parent: the session
  Gsv* gsv;
  uint32_t value;
  ZynSession* session;
  ZynSearch* search;
  ZynClusteringProgressFn callback;
  uintptr_t callback_arg;
  uint16_t event_mask;
  uint16_t clusters;
  uint32_t method;
  uint32_t quality;
  uint8_t numbers;
  ClstrAnl* analysis;
  ClstrRsl* result;
  char* buffer;  // the reused buffer of feature reads (a block of the session heap)
  uint32_t buffer_size;
};

namespace {

constexpr uint32_t kRootNode = static_cast<uint32_t>(-199);  // the whole list
constexpr uint32_t kDocumentCount = 19;                      // DlstGetValue: entries

// Serves failed creation, the public free and the object hook, so it has to cope with an object
// that has no analysis yet; ClstrAnlDetach then returns false. The analysis goes first because its
// task reads through this object and its buffer.
int Teardown(Gsv* gsv, ZynClustering* c) {
  if (ClstrAnlDetach(gsv, c->analysis, c->result)) {
    // The analysis' own task asked for the free: it ends at its next yield and takes the result
    // with it.
    c->result = nullptr;
  } else {
    ClstrRslFree(gsv, c->result);
  }
  c->analysis = nullptr;
  c->result = nullptr;
  // By now the task has either ended or lost its reader, so no further document read will start
  // with this buffer.
  HEAP_free_huge(gsv, nullptr, c->buffer);
  zynObjFree(gsv, nullptr, c);
  return 0;
}

int TeardownHook(Gsv* gsv, void* object) {
  return Teardown(gsv, static_cast<ZynClustering*>(object));
}

// Keys ascending, and per key the position it was given at.
int SortKeys(Gsv* gsv, std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t** keys,
             uint32_t** ids, uint32_t* count) {
  // The stable sort keeps equal keys in the order they were given. Keys 7, 3, 7 become 3, 7, 7
  // with the ids 1, 0, 2. Duplicates are kept.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (pairs.size() > 0x3FFFFFFF) {  // the arrays' bytes would pass 32 bits
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_MEMORY;
  }
  const uint32_t n = static_cast<uint32_t>(pairs.size());
  // An empty list leaves both arrays as the caller set them, which is null in both callers here.
  if (n > 0) {
    *keys = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, n * sizeof(uint32_t), 0));
    *ids = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, n * sizeof(uint32_t), 0));
    // One of the two may have succeeded, so both are released and reset; the caller gets either
    // both arrays or neither.
    if (*keys == nullptr || *ids == nullptr) {
      HEAP_free_huge(gsv, nullptr, *keys);
      HEAP_free_huge(gsv, nullptr, *ids);
      *keys = *ids = nullptr;
      zynErrorSet(gsv, ZYN_E_MEMORY);
      return ZYN_E_MEMORY;
    }
    for (uint32_t i = 0; i < n; ++i) {
      (*keys)[i] = pairs[i].first;
      (*ids)[i] = pairs[i].second;
    }
  }
  *count = n;
  return 0;
}

// Creates the object, normalises the options, gathers the documents and starts the analysis. Each
// failure after the object exists takes it down through Teardown. A background run needs the
// request, the session's task flag and a root task; otherwise the analysis runs in this call. A
// started task reports later failures through the progress record, not through this return value.
int NewWorker(Gsv* gsv, ZynSession* session, const ZynClusteringNewArg& r, ZynClustering** out) {
  // 1.
  auto* c = static_cast<ZynClustering*>(
      zynObjNew(gsv, nullptr, sizeof(ZynClustering), ZYN_TYPE_CLUSTERING));
  if (c == nullptr) return ZYN_E_MEMORY;
  // Registered before the first step that can fail, so the object layer can free this type from
  // here on.
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_CLUSTERING)] = TeardownHook;
  c->object.parent = session;
  c->gsv = gsv;
  c->session = session;
  // 2.
  if (r.search == nullptr && r.key_count == 0) {
    Teardown(gsv, c);
    return ZYN_E_MISSING;
  }
  // 3.
  c->value = r.value;
  // When both a search and keys are given, the search wins and the keys are ignored.
  c->search = r.search;
  c->callback = r.callback;
  c->callback_arg = r.callback_arg;
  // An empty mask becomes 1, the bit that zynClusterEventBits makes of code 2. ClstrAnlRun sends
  // that code on failure, so by default the callback hears of failures but not of steps or
  // completion.
  c->event_mask = r.event_mask != 0 ? r.event_mask : 1;
  // Saturates at 65535 where a plain cast would wrap: 65537 would otherwise ask for a single
  // cluster.
  c->clusters = static_cast<uint16_t>(std::min<uint32_t>(r.clusters, 0xFFFF));
  c->method = r.method >= 1 && r.method <= 3 ? r.method : 0;
  // The record's scale runs the other way: 1 becomes internal quality 2, with the highest
  // iteration limits, 3 becomes 0, and anything else 1.
  c->quality = r.quality == 1 ? 2 : r.quality == 3 ? 0 : 1;
  c->numbers = r.numbers == ZYN_YES ? 1 : 0;
  // 4.
  uint32_t* keys = nullptr;
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  int status = r.search != nullptr
                   ? zynClusterDocsFromSearch(gsv, r.search, r.first, r.count, &keys, &ids, &count)
                   : zynClusterDocsFromKeys(gsv, r.keys, r.key_count, &keys, &ids, &count);
  // 5.
  if (status == 0) {
    ClstrSetup s{};
    s.keys = keys;
    // Without numbers the ids stay null, and the analysis then uses each document's index in the
    // sorted key list instead of its original position.
    s.ids = c->numbers ? ids : nullptr;
    s.count = count;
    // Captures nothing, so it converts to a plain function pointer; the object travels in
    // reader_arg.
    s.reader = [](Gsv* g, void* a, uint32_t key, FvFtrList* list) {
      return zynClusterFeatures(g, a, key, list);
    };
    s.reader_arg = c;
    s.progress = [](Gsv* g, void* a, int event) { return zynClusterProgress(g, a, event); };
    s.progress_arg = c;
    s.clusters_wanted = c->clusters;
    s.method = c->method;
    s.quality = c->quality;
    // The document count doubles as the random seed, so equal counts start from the same random
    // sequence.
    s.seed_count = count;
    if (ClstrAnlNew(gsv, &c->analysis, &c->result, &s) != 0) {
      zynErrorSet(gsv, ZYN_E_MEMORY);
      status = ZYN_E_MEMORY;
    }
  }
  // ClstrAnlNew has copied what it needs, so the arrays go on every path, including the failed
  // ones.
  HEAP_free_huge(gsv, nullptr, keys);
  HEAP_free_huge(gsv, nullptr, ids);
  if (status != 0) {
    Teardown(gsv, c);
    return status;
  }
  *out = c;
  // 6.
  if (r.background == ZYN_YES && (gsv->session_flags & ZYN_TASKS) && session->root_task != nullptr)
    status = ClstrAnlStart(gsv, session->root_task, c->analysis);
  else
    status = ClstrAnlRun(gsv, c->analysis);
  // 7.
  if (status < 0) {
    // Handles a failed run and a failed task start alike; the caller's pointer is cleared so that
    // no handle to a freed object remains.
    Teardown(gsv, c);
    *out = nullptr;
    // The public result has 16 bits, so a status below that range is replaced instead of
    // truncated.
    return status < INT16_MIN ? ZYN_E_FAILED : status;
  }
  return 0;
}

// Also releases a half-filled block: it relies on record_count and feature_count covering just the
// parts that were begun, and on unset pointers being null. The heap pointer is read first because
// the block itself lies on that heap.
void InfoRelease(Gsv* gsv, ZynClusteringInfo* info) {
  HEAP* heap = info->heap;
  for (uint32_t i = 0; i < info->record_count; ++i) {
    ZynClusterRecord& rec = info->records[i];
    for (uint16_t k = 0; k < rec.feature_count; ++k) HEAP_free_huge(gsv, heap, rec.features[k]);
    HEAP_free_huge(gsv, heap, rec.features);
    HEAP_free_huge(gsv, heap, rec.values);
    HEAP_free_huge(gsv, heap, rec.similarities);
  }
  HEAP_free_huge(gsv, heap, info->records);
  zynObjInfoFree(gsv, heap, info);
  HEAP_destroy(gsv, heap);
}

bool RecordFrom(Gsv* gsv, ZynClustering* c, HEAP* heap, const ZynClusteringInfoArg& r,
                const ClstrRslRec* from, ZynClusterRecord* rec) {
  // Copies one result record into the block, so the application's data does not depend on the
  // result's later life. On false, whatever was already allocated hangs on the record and is left
  // for InfoRelease.
  rec->size = sizeof(ZynClusterRecord);
  rec->version = ZYN_VERSION;
  rec->id = static_cast<int16_t>(from->id);
  rec->flags = static_cast<uint16_t>(((from->flags & CLSTR_RSL_UNASSIGNED) ? 1 : 0) |
                                     ((from->flags & CLSTR_RSL_FEATURELESS) ? 2 : 0));
  rec->documents = from->count;
  rec->mean = from->mean;
  // A cluster may have no feature list, which counts as zero features.
  const uint32_t features = from->features != nullptr ? from->features->count : 0;
  const uint16_t nf = static_cast<uint16_t>(std::min<uint32_t>(r.most_features, features));
  if (nf > 0) {
    rec->features = static_cast<char**>(HEAP_alloc_huge(gsv, heap, nf * sizeof(char*), 0));
    if (rec->features == nullptr) return false;
    // Cleared at once, so an array that is filled only in part holds nulls behind the last
    // exported text.
    memset(rec->features, 0, nf * sizeof(char*));
    for (uint16_t k = 0; k < nf; ++k) {
      // Exported into the session's character map on the block's heap.
      rec->features[k] = CSetStrExportX(gsv, heap, 0, c->session->charmap,
                                        FvFtrTextGet(&from->features->entries[k]));
      if (rec->features[k] == nullptr) return false;
      // Raised after each successful export, so a failure at feature k leaves a count of k and
      // InfoRelease frees exactly those texts.
      rec->feature_count = static_cast<uint16_t>(k + 1);
    }
  }
  // The copy is capped, but the record's documents field keeps the full size: a cluster of 500
  // with most_documents 100 reports 500 documents and 100 values.
  const uint32_t nd = std::min(r.most_documents, from->count);
  if (nd > 0) {
    rec->values = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, heap, nd * sizeof(uint32_t), 0));
    rec->similarities =
        static_cast<uint32_t*>(HEAP_alloc_huge(gsv, heap, nd * sizeof(uint32_t), 0));
    // Either allocation may have failed alone; both pointers are already in the record, so the
    // successful one is still released.
    if (rec->values == nullptr || rec->similarities == nullptr) return false;
    memcpy(rec->values, from->values, nd * sizeof(uint32_t));
    memcpy(rec->similarities, from->similarities, nd * sizeof(uint32_t));
    rec->value_count = nd;
  }
  return true;
}

int InfoWorker(Gsv* gsv, ZynClustering* c, const ZynClusteringInfoArg& r, ZynClusteringInfo** out) {
  *out = nullptr;
  // 1.
  if (c->analysis == nullptr || c->result == nullptr) return ZYN_E_FAILED;
  // 2.
  HEAP* heap = HEAP_create(gsv, 0, 0, "ZynClusteringGetInfo");
  if (heap == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_MEMORY;
  }
  auto* b = static_cast<ZynClusteringInfo*>(zynObjInfoNew(gsv, heap, sizeof(ZynClusteringInfo)));
  if (b == nullptr) {
    HEAP_destroy(gsv, heap);
    return ZYN_E_MEMORY;
  }
  // Stored right after creation, since InfoRelease finds the heap through the block on every
  // failure below.
  b->heap = heap;
  b->session = c->session;
  b->search = c->search;
  b->clustering = c;
  b->value = c->value;
  ClstrAnl* anl = c->analysis;
  // These figures come from the live set, or from the saved values once the analysis has released
  // its data. Progress is given in thousandths here, unlike the progress record, which divides it
  // by ten.
  b->clusters = ClstrAnlValue(anl, 0);
  b->documents = ClstrAnlValue(anl, 1);
  b->progress = static_cast<uint16_t>(ClstrAnlValue(anl, 4));
  b->quality = ClstrAnlValue(anl, 2);
  // 3.
  if (r.clusters == ZYN_YES) {
    // A running analysis builds its result from the state it has reached.
    if (!anl->freed && anl->set != nullptr) anl->result_pending = 1;
    if (ClstrRslBuild(gsv, anl) != 0) {
      InfoRelease(gsv, b);
      return ZYN_E_FAILED;
    }
    ClstrRsl* rsl = c->result;
    // Holds pointers into the result, which stay its property; RecordFrom copies their contents
    // into the block.
    std::vector<const ClstrRslRec*> chosen;
    try {
      // Reserving up front puts the possible allocation failure inside the try; the loop over the
      // result's records then stays within this room.
      chosen.reserve(rsl->count);
    } catch (const std::bad_alloc&) {
      InfoRelease(gsv, b);
      zynErrorSet(gsv, ZYN_E_MEMORY);
      return ZYN_E_MEMORY;
    }
    // Id 0 asks for all clusters in the result's order. An id that is not found is no error: the
    // block comes back with no records.
    if (r.cluster_id != 0) {
      if (const ClstrRslRec* one = ClstrRslFind(gsv, rsl, r.cluster_id)) chosen.push_back(one);
    } else {
      for (uint32_t i = 0; i < rsl->count; ++i) chosen.push_back(rsl->order[i]);
    }
    if (!chosen.empty()) {
      const uint32_t bytes = static_cast<uint32_t>(chosen.size() * sizeof(ZynClusterRecord));
      b->records = static_cast<ZynClusterRecord*>(HEAP_alloc_huge(gsv, heap, bytes, 0));
      if (b->records == nullptr) {
        InfoRelease(gsv, b);
        zynErrorSet(gsv, ZYN_E_MEMORY);
        return ZYN_E_MEMORY;
      }
      // RecordFrom and InfoRelease both depend on this: fields that were not reached must read as
      // zero or null.
      memset(b->records, 0, bytes);
      for (const ClstrRslRec* from : chosen) {
        // The count rises before the record is filled, so a record that fails halfway is included
        // in the release.
        ZynClusterRecord* rec = &b->records[b->record_count++];
        if (!RecordFrom(gsv, c, heap, r, from, rec)) {
          InfoRelease(gsv, b);
          zynErrorSet(gsv, ZYN_E_MEMORY);
          return ZYN_E_MEMORY;
        }
      }
    }
  }
  *out = b;
  return 0;
}

// The shell's checks of a call on a clustering object: the handle, its session and core.
struct ClusteringCall {
  Gsv* gsv = nullptr;
  ZynCore* core = nullptr;
  ZynGate gate;
  // The object and its session are checked twice: before the gate, and again inside it, because
  // either may have gone while the call waited to enter. The core is set only after all checks
  // pass.
  int Enter(ZynClustering* c) {
    gsv = FrameGsvOf(c, FrameKind::kObject);
    if (gsv == nullptr) return ZYN_E_HANDLE;
    if (int status = zynCheckObject(c, ZYN_TYPE_CLUSTERING)) return status;
    if (int status = zynCheckCoreOf(c->session)) return status;
    if (int status = gate.Enter(gsv)) return status;
    if (int status = zynCheckObjectIn(gate, c, ZYN_TYPE_CLUSTERING)) return status;
    if (int status = zynCheckSessionIn(gate, c->session)) return status;
    core = c->session->core;
    return 0;
  }
  // To be called only after Enter has returned 0, since gsv and core are unset or incomplete
  // before that. It turns the internal status into the public 16-bit result.
  int16_t Leave(int status) {
    const int16_t result = zynSysError(core, status);
    if (ApiPendingAtEnd(gsv, core)) gate.Forget();
    return result;
  }
};

}  // namespace

extern "C" {

// Swaps the two lowest bits, keeps bits 4 and 8 and drops the rest. The codes sent by ClstrAnlRun
// become: 12 for a step stays 12, 9 for completion becomes 10, and 2 for failure becomes 1.
ZYN_API uint16_t zynClusterEventBits(int code) {
  const unsigned u = static_cast<unsigned>(code);
  return static_cast<uint16_t>(((u & 1) ? 2 : 0) | ((u & 2) ? 1 : 0) | (u & 12));
}

ZYN_API int zynClusterDocsFromKeys(Gsv* gsv, const uint32_t* keys, uint32_t count,
                                   uint32_t** out_keys, uint32_t** ids, uint32_t* out_count) {
  *out_keys = nullptr;
  *ids = nullptr;
  *out_count = 0;
  // A null array is acceptable only with a count of zero, which yields an empty list and status 0.
  if (count > 0 && keys == nullptr) return ZYN_E_MISSING;
  try {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(count);
    // The index is kept as the id, because sorting would otherwise lose the place in the caller's
    // array.
    for (uint32_t i = 0; i < count; ++i) pairs.push_back({keys[i], i});
    return SortKeys(gsv, pairs, out_keys, ids, out_count);
  } catch (const std::bad_alloc&) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_MEMORY;
  }
}

// Takes the range that starts at the zero-based entry first; a count of 0 means up to the end. On
// success the caller owns both arrays and frees them.
ZYN_API int zynClusterDocsFromSearch(Gsv* gsv, ZynSearch* search, uint32_t first, uint32_t count,
                                     uint32_t** out_keys, uint32_t** ids, uint32_t* out_count) {
  *out_keys = nullptr;
  *ids = nullptr;
  *out_count = 0;
  DlstObj* list = zynSearchDocList(search);
  if (list == nullptr) return ZYN_E_HANDLE;
  const uintptr_t total = DlstGetValue(gsv, list, kDocumentCount);
  // The list reports failure as -2 in an unsigned type, which would otherwise pass for an enormous
  // entry count.
  if (total == static_cast<uintptr_t>(-2)) return ZYN_E_FAILED;
  // first + count in 64 bits: the range never wraps.
  uint64_t end = total;
  // With 100 entries, first 90 and count 20, the end is 100 and ten documents are taken.
  if (count != 0) end = std::min<uint64_t>(end, uint64_t{first} + count);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  try {
    // A start beyond the end gives an empty range; the test keeps the unsigned difference from
    // wrapping into a huge reservation.
    pairs.reserve(static_cast<size_t>(end > first ? end - first : 0));
  } catch (const std::bad_alloc&) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_MEMORY;
  }
  for (uint64_t at = first; at < end; ++at) {
    uint32_t child = 0;
    if (DlstNthChild(gsv, list, kRootNode, static_cast<int32_t>(at), &child) != 0)
      return ZYN_E_FAILED;
    const uint32_t key = DlstGetSesKey(gsv, list, child);
    // One entry without a key fails the whole call, and the message names its position in the
    // list.
    if (key == 0) {
      MSG_message(gsv, MCLASS_ERROR, CLSTR_E_NO_KEY, static_cast<int>(at));
      return ZYN_E_FAILED;
    }
    // The position counts from the start of the range, not of the list: entry 95 with first 90
    // gets the id 5.
    pairs.push_back({key, static_cast<uint32_t>(at - first)});
  }
  return SortKeys(gsv, pairs, out_keys, ids, out_count);
}

// The reader that ClstrAnlLoad calls once per document. A negative return ends the loading, so it
// is kept for a missing session, core or document list and for read errors.
ZYN_API int zynClusterFeatures(Gsv* gsv, void* object, uint32_t key, FvFtrList* list) {
  auto* c = static_cast<ZynClustering*>(object);
  if (c == nullptr || list == nullptr) return -2;
  ZynCore* core = c->session != nullptr ? c->session->core : nullptr;
  auto* documents = core != nullptr ? static_cast<DlstObj*>(core->dlst_kernel) : nullptr;
  if (documents == nullptr) return -2;
  // The buffer and its size are passed by address and kept in the object, so one buffer serves all
  // documents until Teardown frees it.
  const int r = FvFtrFieldRead(gsv, list, documents, key, &c->buffer, &c->buffer_size);
  // A document without the field has no features; damaged data counts as none as well.
  if (r < 0) return -2;
  list->value = key;
  return 0;
}

// Passes an analysis event to the application if the mask selects at least one of its bits. It
// returns 0 in every case, so the callback's own answer has no effect on the run.
ZYN_API int zynClusterProgress(Gsv* gsv, void* object, int event) {
  auto* c = static_cast<ZynClustering*>(object);
  if (c == nullptr || c->callback == nullptr) return 0;
  const uint16_t bits = zynClusterEventBits(event);
  if ((bits & c->event_mask) == 0) return 0;
  // The record lies on this function's stack, so the application may read it only during the
  // callback and must copy what it wants to keep.
  ZynClusteringProgress p{};
  p.size = sizeof p;
  p.version = ZYN_VERSION;
  p.session = c->session;
  p.search = c->search;
  p.clustering = c;
  p.value = c->value;
  p.status = static_cast<int16_t>(ClstrAnlValue(c->analysis, 3));
  p.events = bits;
  p.clusters = ClstrAnlValue(c->analysis, 0);
  p.documents = ClstrAnlValue(c->analysis, 1);
  // Converts thousandths to per cent: 990 gives 99, and the final 1000 gives 100.
  p.progress = ClstrAnlValue(c->analysis, 4) / 10;
  p.quality = ClstrAnlValue(c->analysis, 2);
  MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(c->callback),
                c->callback_arg, reinterpret_cast<uintptr_t>(&p), 0, 0, 0, 0);
  return 0;
}

ZYN_API int16_t ZynClusteringNew(ZynSession* session, ZynClustering** out,
                                 const ZynClusteringNewArg* record) {
  // The output pointer is checked before anything else and then cleared, so the caller finds null
  // after every later failure.
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = zynCheckObject(session, ZYN_TYPE_SESSION)) return static_cast<int16_t>(status);
  // The size must match exactly, while an older version number is accepted and only a newer one
  // refused.
  if (record == nullptr || record->size != sizeof(ZynClusteringNewArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (int status = zynCheckCoreOf(session)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // Repeats the session check now that the gate is held, because the session may have changed
  // while this call waited.
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynClustering* c = nullptr;
  const int16_t result = zynSysError(core, NewWorker(gsv, session, *record, &c));
  // The handle is given out only with a non-negative result, after NewWorker has finished or
  // started the run.
  if (result >= 0) *out = c;
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynClusteringFree(ZynClustering* c) {
  ClusteringCall call;
  if (int status = call.Enter(c)) return static_cast<int16_t>(status);
  int status = 0;
  // A zero from zynSessionDeferFree means that the session has taken over the free; only otherwise
  // is the object taken down here.
  if (zynSessionDeferFree(call.core, c->session, c) != 0) status = Teardown(call.gsv, c);
  return call.Leave(status);
}

ZYN_API int16_t ZynClusteringGetInfo(ZynClustering* c, const ZynClusteringInfoArg* record,
                                     ZynClusteringInfo** out) {
  // The output pointer is optional here, because the block can also be delivered through the
  // callback.
  if (out != nullptr) *out = nullptr;
  Gsv* gsv = FrameGsvOf(c, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = zynCheckObject(c, ZYN_TYPE_CLUSTERING)) return static_cast<int16_t>(status);
  if (record == nullptr || record->size != sizeof(ZynClusteringInfoArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  ClusteringCall call;
  if (int status = call.Enter(c)) return static_cast<int16_t>(status);
  // Works from a copy, so the callback and limits used further down do not depend on the caller's
  // record staying unchanged.
  const ZynClusteringInfoArg r = *record;
  ZynClusteringInfo* block = nullptr;
  const int status = InfoWorker(call.gsv, c, r, &block);
  if (status != 0 && block != nullptr) {
    InfoRelease(call.gsv, block);
    block = nullptr;
  }
  // Settled before the block is delivered, because the callback receives this same result.
  const int16_t result = call.Leave(status);
  if (r.callback != nullptr) {
    // The application's callback receives the block and the status; it owns the block.
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2A5, reinterpret_cast<MakeCallBackFn>(r.callback),
                  r.callback_arg, reinterpret_cast<uintptr_t>(block), 0, 0, result, 0);
    if (out != nullptr) *out = block;
  } else if (out != nullptr) {
    *out = block;
  } else if (block != nullptr) {
    // Nobody would receive the block: it goes at once (behind the gate this call holds).
    InfoRelease(call.gsv, block);
  }
  return result;
}

ZYN_API int16_t ZynClusteringGetInfoFree(ZynClusteringInfo* info) {
  if (info == nullptr) return ZYN_E_RECORD;
  Gsv* gsv = FrameGsvOf(info, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  // Both size bounds are equal, so only an exact size passes. If the size is right, the failure is
  // reported as a version error.
  if (zynCheckBlock(info, sizeof(ZynClusteringInfo), sizeof(ZynClusteringInfo)) != 0) {
    return info->size != sizeof(ZynClusteringInfo) ? ZYN_E_RECORD : ZYN_E_VERSION;
  }
  // Enter checks the clustering object that the block names, so blocks have to be released while
  // that object still exists. The pointer is read first because the block is gone after
  // InfoRelease.
  ZynClustering* c = info->clustering;
  ClusteringCall call;
  if (int status = call.Enter(c)) return static_cast<int16_t>(status);
  InfoRelease(call.gsv, info);
  return call.Leave(0);
}

}  // extern "C"
