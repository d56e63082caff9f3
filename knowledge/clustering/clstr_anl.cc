// The cluster analysis: loading and weighing the documents' vectors, the choice of algorithm and
// limits, the run (in the call or as the task "ClusterAnalysis") and the release of its working
// data.
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include <zyn/clustering.h>
#include <zyn/heap.h>
#include <zyn/math.h>
#include <zyn/msg.h>
#include <zyn/task.h>

#include "knowledge/clustering/clstr_internal.h"

namespace {

// Turns a set of document keys into clusters, with all state held in one object on a heap of its
// own. ClstrAnlNew copies the keys and creates the result; ClstrAnlLoad reads each document's
// features into weighted vectors; ClstrAnlRun loads, builds starting clusters by hierarchy or from
// seeds, refines them step by step and builds the result. ClstrAnlStart does the same run inside a
// task. Working data is released once the result exists, while a few last figures stay readable
// until ClstrAnlFree. The result is not freed with the analysis, so its holder frees it
// separately.
constexpr uint16_t kSmallSet[3] = {40, 80, 250};
constexpr uint16_t kSplitHundredths[4] = {0, 30, 50, 70};
constexpr uint16_t kRefinements[3] = {0, 2, 3};
constexpr uint16_t kIterationsMethod[3] = {2, 30, 60};
constexpr uint16_t kIterationsSeeded[3] = {2, 7, 7};
constexpr uint16_t kIterationsHierarchy[3] = {1, 3, 7};

// Larger values saturate at the limit, so the narrowing cast loses no bits.
uint32_t Clamp(uint64_t v, uint32_t most) {
  return v > most ? most : static_cast<uint32_t>(v);
}

// Adds the iteration share's part of one step while the progress stays below 991.
void StepProgress(ClstrAnl* anl) {
  // A zero divisor counts as 1, which covers parameters that were never computed.
  const uint16_t divisor = anl->params.share_divisor != 0 ? anl->params.share_divisor : 1;
  // The division truncates: a share of 999 over 10 adds 99 per step, so ten steps reach 990 and an
  // eleventh is no longer added. This leaves 1000 for ClstrAnlRun to set at the end.
  const uint32_t add = anl->params.iteration_share / divisor;
  if (uint32_t{anl->progress} + add < 991)
    anl->progress = static_cast<uint16_t>(anl->progress + add);
}

// The object lies on the heap that it names, so the heap pointer is taken first; after the
// destructor and the free, anl must not be read.
void FreeObject(Gsv* gsv, ClstrAnl* anl) {
  HEAP* heap = anl->heap;
  anl->~ClstrAnl();
  HEAP_free(gsv, heap, anl);
  HEAP_destroy(gsv, heap);
}

// The order at the end matters. ClstrAnlFree waits for as long as running is set, so an orphaned
// analysis that frees itself here must clear the flag first, or the task would wait for its own
// end. An orphan has no owner left, so its result is freed here too.
int TaskBody(Gsv* gsv, uintptr_t argument, Thread*) {
  auto* anl = reinterpret_cast<ClstrAnl*>(argument);
  // Set from inside the task, since the body may already run before TaskCreate has returned the
  // handle to ClstrAnlStart.
  anl->task = TaskSelf(gsv);
  ClstrAnlRun(gsv, anl);
  anl->task = nullptr;
  anl->running = 0;
  if (anl->orphan) {
    ClstrRslFree(gsv, anl->orphan_result);
    ClstrAnlFree(gsv, anl);
  }
  return 0;
}

}  // namespace

// Tells the caller who owns the result afterwards. True means that the call came from the
// analysis' own task: nothing is freed yet, and TaskBody later frees both the analysis and the
// result. False means that the analysis is already freed, or was null, and the caller still has to
// free the result.
bool ClstrAnlDetach(Gsv* gsv, ClstrAnl* anl, ClstrRsl* result) {
  if (anl == nullptr) return false;
  if (anl->running && anl->task != nullptr && TaskSelf(gsv) == anl->task) {
    // Both callbacks carry an argument that belongs to the caller, who is about to free it.
    // Without a reader, ClstrAnlLoad fails at its next document; without a reporter,
    // ClstrAnlReport does nothing.
    anl->setup.reader = nullptr;
    anl->setup.progress = nullptr;
    anl->orphan = 1;
    anl->orphan_result = result;
    TaskCancel(gsv, anl->task, -2);
    return true;
  }
  ClstrAnlFree(gsv, anl);
  return false;
}

extern "C" {

// Turns a fixed-point value with 16 fraction bits into ten-thousandths, truncated and saturated at
// 32 bits. For 0x18000, which is 1.5, the whole part gives 10000 and the fraction 32768 * 10000 /
// 65536 = 5000, together 15000.
ZYN_API uint32_t ClstrFixReport(ClstrFix v) {
  const uint64_t r = (v >> 16) * 10000 + (v & 0xFFFF) * 10000 / 65536;
  return Clamp(r, UINT32_MAX);
}

// A count of zero yields 0 instead of a division fault, so a mean over nothing is 0.
ZYN_API ClstrFix ClstrFixDiv(ClstrFix v, uint64_t n) {
  // whole / n and ((whole mod n) x 65536 + fraction) / n: the count divided by n, truncated.
  return n == 0 ? 0 : v / n;
}

// Derives every limit of a run from the setup and n, the number of documents that have features. A
// null setup leaves the zeroed parameters in place.
ZYN_API void ClstrAnlParams(const ClstrSetup* setup, uint32_t n, ClstrParams* out) {
  if (out == nullptr) return;
  *out = ClstrParams{};
  if (setup == nullptr) return;
  // Values out of range fall back to quality 1 and method 0, which keeps the table lookups below
  // within bounds.
  const uint32_t q = setup->quality > 2 ? 1 : setup->quality;
  const uint32_t m = setup->method > 3 ? 0 : setup->method;
  const uint32_t k = setup->clusters_wanted;
  // MATH_ilog2 takes a signed 32-bit number, so a count that would turn negative in the cast gets
  // 30 instead.
  const int l = n > 0x7FFFFFFF ? 30 : MATH_ilog2(static_cast<int32_t>(n));
  ClstrParams& p = *out;
  p.small_set_limit = kSmallSet[q];
  // ClstrAnlRun sends algorithm 4 to ClstrHierarchy; the other numbers go to ClstrSeeds. With
  // quality 1, 79 documents take the hierarchy and 80 take seeds.
  p.algorithm = n < p.small_set_limit ? 4 : 1;
  uint32_t wanted = 0, initial = 0;
  if (m == 0) {
    // Without a wanted number, method 0 uses the binary logarithm of the count, at most 20: 1024
    // documents give 10 clusters.
    wanted = k != 0 ? k : std::min(l, 20);
    wanted = std::min(wanted, CLSTR_MOST_CLUSTERS);
    initial = wanted;
    p.iterations = p.algorithm == 4 ? kIterationsHierarchy[q] : kIterationsSeeded[q];
  } else {
    wanted = std::min(k != 0 ? k : n, CLSTR_MOST_CLUSTERS);
    p.iterations = kIterationsMethod[q];
    if (q > 0) {
      p.splitting = 1;
      // Amounts to half the logarithm, but at least 4: l = 9 gives 4, l = 10 gives 5. Splitting
      // then raises the number from this small start.
      initial = (l & ~1) > 8 ? static_cast<uint32_t>(l / 2) : 4;
      p.refinements_before_split = kRefinements[q];
      p.split_threshold = CLSTR_FIX_ONE * kSplitHundredths[m] / 100;
    } else {
      // Quality 0 does not split, so the starting number is also the final one and is bounded by
      // the document count. For 1024 documents the limits are 9, 68 and 204 for methods 1, 2 and
      // 3.
      int64_t limit = m == 1   ? int64_t{l} - 1
                      : m == 2 ? std::max<int64_t>(7, n / 15)
                               : std::max<int64_t>(20, n / 5);
      // A single document has l = 0 and thus a limit of -1 under method 1; raising it to 1 keeps
      // the unsigned cast below from producing a huge number.
      if (limit < 1) limit = 1;
      wanted = static_cast<uint32_t>(std::min<int64_t>(wanted, limit));
      initial = wanted;
    }
  }
  p.clusters_wanted = static_cast<uint16_t>(std::max<uint32_t>(wanted, 1));
  p.initial_clusters = static_cast<uint16_t>(std::max<uint32_t>(std::min(initial, 65535u), 1));
  // Only the seeded path changes to algorithm 3, from 13 starting clusters on; a small set keeps
  // the hierarchy.
  if (p.algorithm == 1 && p.initial_clusters >= 13) p.algorithm = 3;
  if (p.algorithm == 4) {
    // Both pairs add up to 998, which divides the progress between the hierarchy and the
    // refinement. StepProgress spreads the iteration share over the iterations: 199 over 3 adds 66
    // per step.
    p.hierarchical_share = p.splitting ? 499 : 799;
    p.iteration_share = p.splitting ? 499 : 199;
    p.share_divisor = p.iterations;
  } else {
    p.iteration_share = 999;
    p.share_divisor = 10;
  }
}

// Both outputs are null after a failure. The keys and ids are copied into docs, so the caller may
// free its arrays as soon as this returns.
ZYN_API int ClstrAnlNew(Gsv* gsv, ClstrAnl** out, ClstrRsl** result, const ClstrSetup* setup) {
  if (out != nullptr) *out = nullptr;
  if (result != nullptr) *result = nullptr;
  if (out == nullptr || setup == nullptr || (setup->count > 0 && setup->keys == nullptr)) return -2;
  HEAP* heap = HEAP_create(gsv, 0, 0, "ClstrAnl");
  if (heap == nullptr || HEAP_protect(gsv, heap, 1) != 0) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  void* room = HEAP_alloc(gsv, heap, sizeof(ClstrAnl), 0);
  if (room == nullptr) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  // Value-initialised, so ClstrAnlFree can take down an object whose later parts were not created.
  auto* anl = new (room) ClstrAnl{};
  anl->heap = heap;
  anl->gsv = gsv;
  anl->setup = *setup;
  anl->owner.heap = heap;
  anl->owner.session = gsv;
  anl->count = setup->count;
  // Too many documents are no error: a warning goes out and only the first CLSTR_MOST_DOCUMENTS
  // keys are analysed.
  if (anl->count > CLSTR_MOST_DOCUMENTS) {
    MSG_message(gsv, MCLASS_WARNING, CLSTR_E_TOO_MANY,
                static_cast<int>(Clamp(setup->count, INT32_MAX)),
                static_cast<int>(CLSTR_MOST_DOCUMENTS));
    anl->count = CLSTR_MOST_DOCUMENTS;
  }
  anl->ids_given = setup->ids != nullptr ? 1 : 0;
  bool ok = true;
  if (anl->count > 0) {
    anl->docs = static_cast<ClstrDoc*>(HEAP_alloc_huge(
        gsv, heap, static_cast<uint32_t>(uint64_t{anl->count} * sizeof(ClstrDoc)), 0));
    ok = anl->docs != nullptr;
    // Without given ids, a document's index serves as its id. Position -1 means that it has no
    // place in the documents map.
    for (uint32_t i = 0; ok && i < anl->count; ++i)
      anl->docs[i] = ClstrDoc{setup->keys[i], anl->ids_given ? setup->ids[i] : i, -1};
  }
  ok = ok && FvTabNew(&anl->owner, &anl->table) == 0 &&
       FvMapNew(&anl->owner, &anl->featureless) == 0 && ClstrRslNew(gsv, anl) == 0;
  if (!ok) {
    ClstrAnlFree(gsv, anl);
    return -2;
  }
  *out = anl;
  if (result != nullptr) *result = anl->result;
  return 0;
}

// Reads each document once and files it under documents or featureless. A loaded analysis returns
// 0 at once, so ClstrAnlRun can call this whether or not the caller did so before.
ZYN_API int ClstrAnlLoad(Gsv* gsv, ClstrAnl* anl) {
  if (anl == nullptr || anl->freed) return -2;
  if (anl->loaded) return 0;
  FvFtrList* list = nullptr;
  uint32_t featureless = 0;
  int status = 0;
  if ((anl->documents == nullptr && FvMapNew(&anl->owner, &anl->documents) != 0) ||
      FvMapAlloc(anl->documents, anl->count) != 0 || FvFtrListNew(gsv, anl->heap, &list) != 0)
    status = -2;
  for (uint32_t i = 0; status == 0 && i < anl->count; ++i) {
    ClstrDoc& d = anl->docs[i];
    // The entry carries the address of its ClstrDoc, so docs must neither move nor be freed while
    // the maps are in use.
    FvMapEnt* e = nullptr;
    if (FvFtrListReset(gsv, list, 0) != 0 || anl->setup.reader == nullptr ||
        anl->setup.reader(gsv, anl->setup.reader_arg, d.key, list) < 0 ||
        FvMapEntNew(&anl->owner, &e, reinterpret_cast<uintptr_t>(&d)) != 0) {
      status = -2;
      break;
    }
    // Until FvMapEntAppend succeeds, the entry belongs to this loop, and so each failure after its
    // creation frees it.
    if (FvMapDocAdd(&anl->owner, e, list, anl->table) != 0) {
      FvMapEntFree(&anl->owner, e);
      status = -2;
      break;
    }
    // Weights are dampened to their integer square roots.
    FvVect* v = e->vector;
    // The root flattens heavy weights: 9 becomes 3 and 100 becomes 10. The fraction is dropped.
    for (uint32_t k = 0; k < v->count; ++k) {
      v->entries[k].whole = static_cast<uint16_t>(MATH_isqrt(v->entries[k].whole));
      v->entries[k].fraction = 0;
    }
    // The weights have just changed, so a norm computed from the old ones must not be used again.
    v->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
    FvMap* into = list->count == 0 ? anl->featureless : anl->documents;
    if (list->count == 0) {
      ++featureless;
    } else {
      // Taken before the append, when the count equals the index that the new entry will get.
      d.position = static_cast<int32_t>(anl->documents->count);
    }
    if (FvMapEntAppend(into, e) != 0) {
      FvMapEntFree(&anl->owner, e);
      status = -2;
      break;
    }
    // Gives way after every 64 documents; a non-zero answer ends the loading as a failure.
    if ((i + 1) % 64 == 0 && clstr::Yield(gsv) != 0) status = -2;
  }
  FvFtrListFree(gsv, list);
  // If no document has features there is nothing to compare, and the load fails. If only some lack
  // them, a warning is enough. An empty set passes without either.
  if (status == 0 && anl->count > 0 && featureless == anl->count) {
    MSG_message(gsv, MCLASS_WARNING, CLSTR_E_NO_FEATURES);
    status = -2;
  } else if (status == 0 && featureless > 0) {
    MSG_message(gsv, MCLASS_WARNING, CLSTR_E_FEATURELESS, static_cast<int>(featureless),
                static_cast<int>(anl->count));
  }
  if (status != 0) {
    // The maps are emptied and the positions reset together, so that no document refers to an
    // entry that is gone.
    FvMapClear(anl->documents);
    FvMapClear(anl->featureless);
    for (uint32_t i = 0; i < anl->count; ++i) anl->docs[i].position = -1;
    return status;
  }
  anl->feature_count = FvTabCount(anl->table);
  // Vectors of the feature count: features in use, the overall mean and the scratch vectors.
  const uint32_t f = anl->feature_count;
  const uint32_t n = anl->documents->count;
  if (n > 0) {
    if (FvDenseNew(&anl->owner, &anl->in_use, f) != 0 ||
        FvDenseNew(&anl->owner, &anl->mean, f) != 0 ||
        FvDenseNew(&anl->owner, &anl->scratch[0], f) != 0 ||
        FvDenseNew(&anl->owner, &anl->scratch[1], f) != 0)
      return -2;
    // Counts, for each feature, the vector entries that name it across all the documents.
    std::vector<uint32_t> frequency(f, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const FvVect* v = anl->documents->entries[i]->vector;
      for (uint32_t k = 0; k < v->count; ++k)
        if (v->entries[k].feature < f) ++frequency[v->entries[k].feature];
    }
    // A feature found in a third or more of the documents hardly tells clusters apart and stays
    // out of use. With 90 documents, 29 occurrences keep it and 30 drop it. Below 50 documents,
    // every feature counts.
    for (uint32_t k = 0; k < f; ++k)
      if (n < 50 || frequency[k] < n / 3) anl->in_use->cells[k] = FvDenseCell{1, 0};
    FvMapSliceMean(anl->documents, anl->mean, 0, -1);
  }
  anl->loaded = 1;
  return 0;
}

ZYN_API int ClstrAnlRun(Gsv* gsv, ClstrAnl* anl) {
  // An analysis runs once: a second run would start over a cluster set that exists.
  if (anl == nullptr || anl->freed || anl->set != nullptr) return -2;
  int status = ClstrAnlLoad(gsv, anl);
  ClstrRefine* refine = nullptr;
  const uint32_t n = anl->documents != nullptr ? anl->documents->count : 0;
  if (status == 0 && n > 0) {
    // The seed comes from the setup, so the random sequence repeats from run to run for the same
    // seed count.
    anl->random.seed(anl->setup.seed_count);
    ClstrAnlParams(&anl->setup, n, &anl->params);
    const ClstrParams& p = anl->params;
    status = ClstrSetNew(gsv, anl->heap, anl, &anl->set);
    anl->result_pending = 1;
    if (status == 0 && p.algorithm == 4) {
      // The hierarchy fills the set from the documents, and the centroids are computed in a
      // separate step before refinement starts.
      status = ClstrHierarchy(gsv, anl, anl->documents, p.initial_clusters, 0, 0, anl->set);
      if (status == 0) status = ClstrCentroids(gsv, anl->set);
    } else if (status == 0) {
      uint32_t* seeds = nullptr;
      uint32_t count = 0;
      status =
          ClstrSeeds(gsv, anl, anl->documents, p.initial_clusters, p.algorithm, &seeds, &count);
      if (status == 0) status = ClstrFromSeeds(gsv, anl->set, anl->documents, seeds, count);
      // Freed on success and failure alike, since the clusters have been made from the seeds by
      // now.
      HEAP_free_huge(gsv, anl->heap, seeds);
    }
    if (status == 0) {
      ClstrRefineParams rp{};
      rp.splitting = p.splitting;
      rp.refinements_before_split = p.refinements_before_split;
      rp.split_threshold = p.split_threshold;
      rp.quality_threshold = p.split_threshold;
      rp.assign_threshold = 0;
      rp.clusters_wanted = p.clusters_wanted;
      rp.iteration_limit = p.iterations;
      status = ClstrRefineNew(gsv, &refine, anl->documents, anl->set, &rp);
    }
    // Each pass does one refinement step, then raises the progress before reporting it, so the
    // callback sees the new figure. In a task, a non-zero answer from TaskGetInfo ends the run
    // with -2.
    while (status == 0 && !ClstrRefineDone(refine)) {
      status = ClstrRefineStep(gsv, refine);
      if (status != 0) break;
      StepProgress(anl);
      ClstrAnlReport(gsv, anl, 12);
      if (anl->task != nullptr && TaskGetInfo(gsv, anl->task, 7) != 0) status = -2;
    }
    ClstrRefineFree(gsv, refine);
  }
  // Also reached when there are no documents with features, so an empty analysis still gets a
  // result. The result must be built before ClstrAnlRelease drops the set and the documents.
  if (status == 0) {
    anl->result_pending = 1;
    status = ClstrRslBuild(gsv, anl);
    if (status == 0) {
      ClstrAnlRelease(gsv, anl);
      anl->progress = 1000;
      ClstrAnlReport(gsv, anl, 9);
    }
  }
  // The stored status has 16 bits: a value below that range becomes -2 and a positive one 0. It is
  // set before the failure report because the callback reads it through ClstrAnlValue.
  anl->status = static_cast<int16_t>(status < 0 ? (status < INT16_MIN ? -2 : status) : 0);
  if (status < 0) ClstrAnlReport(gsv, anl, 2);
  return status;
}

ZYN_API int ClstrAnlStart(Gsv* gsv, Task* parent, ClstrAnl* anl) {
  if (anl == nullptr || anl->running || anl->freed) return -2;
  Task* task = nullptr;
  // Set before TaskCreate, because the task may run, and clear the flag again, before that call
  // returns.
  anl->running = 1;
  if (TaskCreate(gsv, &task, parent, 0, TaskBody, reinterpret_cast<uintptr_t>(anl), 3,
                 "ClusterAnalysis") != 0) {
    anl->running = 0;
    return -2;
  }
  // A task that ran to its end inside TaskCreate has cleared the flag already.
  if (anl->running) anl->task = task;
  return 0;
}

// Waits for a running task to end before anything is freed. It must not be called from that task
// while running is set; ClstrAnlDetach handles that case.
ZYN_API void ClstrAnlFree(Gsv* gsv, ClstrAnl* anl) {
  if (anl == nullptr) return;
  if (anl->running) {
    // The task ends at its next yield; the progress reporter is not called again.
    anl->setup.progress = nullptr;
    Task* task = anl->task;
    TaskCancel(gsv, task, anl->status < 0 ? -2 : 0);
    // The flag decides, not the wait's return value. If the wait fails while the task still runs,
    // a short sleep keeps the loop from spinning.
    while (anl->running)
      if (TaskWaitCond(gsv, TASK_WAIT_TASK, reinterpret_cast<uintptr_t>(task), 0, nullptr) < 0 &&
          anl->running)
        TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, 10, nullptr);
  }
  // Does nothing if the run has already released its data; the featureless map, which it only
  // empties, is freed here.
  ClstrAnlRelease(gsv, anl);
  FvMapFree(anl->featureless);
  anl->featureless = nullptr;
  FreeObject(gsv, anl);
}

// Selectors 3 and 4 read the object itself and work in every state. Selectors 0 to 2 read the
// cluster set, or the figures saved by ClstrAnlRelease once it is gone, and give 0 before a set
// exists.
ZYN_API uint32_t ClstrAnlValue(const ClstrAnl* anl, int which) {
  if (anl == nullptr) return 0;
  switch (which) {
    case 3:
      // Sign-extended, so -2 arrives as 0xFFFFFFFE and a cast back to 16 signed bits restores it.
      return static_cast<uint32_t>(static_cast<int32_t>(anl->status));
    case 4:
      return anl->progress;
    default:
      break;
  }
  if (anl->freed) {
    return which == 0   ? anl->last_clusters
           : which == 1 ? anl->last_documents
           : which == 2 ? anl->last_quality
                        : 0;
  }
  if (anl->set == nullptr) return 0;
  switch (which) {
    case 0:
      return anl->set->count;
    case 1:
      return anl->set->processed;
    case 2:
      return ClstrFixReport(anl->set->quality);
    default:
      return 0;
  }
}

ZYN_API int ClstrAnlReport(Gsv* gsv, ClstrAnl* anl, int event) {
  if (anl == nullptr || anl->setup.progress == nullptr) return 0;
  return anl->setup.progress(gsv, anl->setup.progress_arg, event);
}

ZYN_API void ClstrAnlRelease(Gsv* gsv, ClstrAnl* anl) {
  if (anl == nullptr || anl->freed) return;
  // Saved while the set still exists and freed is still 0, because ClstrAnlValue reads the live
  // set only in that state.
  anl->last_clusters = ClstrAnlValue(anl, 0);
  anl->last_documents = ClstrAnlValue(anl, 1);
  anl->last_quality = ClstrAnlValue(anl, 2);
  ClstrSetFree(gsv, anl->set);
  anl->set = nullptr;
  // The map goes before docs, since its entries hold addresses of ClstrDoc elements.
  FvMapFree(anl->documents);
  anl->documents = nullptr;
  FvMapClear(anl->featureless);
  FvTabFree(anl->table);
  anl->table = nullptr;
  FvDenseFree(anl->in_use);
  FvDenseFree(anl->mean);
  FvDenseFree(anl->scratch[0]);
  FvDenseFree(anl->scratch[1]);
  FvVectFree(anl->sparse_scratch);
  anl->in_use = anl->mean = anl->scratch[0] = anl->scratch[1] = nullptr;
  anl->sparse_scratch = nullptr;
  HEAP_free_huge(gsv, anl->heap, anl->docs);
  anl->docs = nullptr;
  // Set last; from here on ClstrAnlValue answers from the saved figures and a second release
  // returns at once.
  anl->freed = 1;
}

ZYN_API HEAP* ClstrAnlHeap(const ClstrAnl* anl) {
  return anl != nullptr ? anl->heap : nullptr;
}
// Stays available after ClstrAnlRelease, whereas the accessors for the set, documents, table and
// dense vectors then return null.
ZYN_API ClstrRsl* ClstrAnlResult(const ClstrAnl* anl) {
  return anl != nullptr ? anl->result : nullptr;
}
ZYN_API ClstrSet* ClstrAnlSet(const ClstrAnl* anl) {
  return anl != nullptr ? anl->set : nullptr;
}
ZYN_API FvMap* ClstrAnlDocuments(const ClstrAnl* anl) {
  return anl != nullptr ? anl->documents : nullptr;
}
ZYN_API FvMap* ClstrAnlFeatureless(const ClstrAnl* anl) {
  return anl != nullptr ? anl->featureless : nullptr;
}
ZYN_API FvTab* ClstrAnlTable(const ClstrAnl* anl) {
  return anl != nullptr ? anl->table : nullptr;
}
ZYN_API FvDense* ClstrAnlInUse(const ClstrAnl* anl) {
  return anl != nullptr ? anl->in_use : nullptr;
}
ZYN_API FvDense* ClstrAnlMean(const ClstrAnl* anl) {
  return anl != nullptr ? anl->mean : nullptr;
}
ZYN_API Task* ClstrAnlTask(const ClstrAnl* anl) {
  return anl != nullptr ? anl->task : nullptr;
}

}  // extern "C"
