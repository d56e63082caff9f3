// The cluster result: one record per cluster in the reported order, then the documents assigned
// to no cluster and the documents without features; the characteristic features of a cluster.
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include <zyn/clustering.h>
#include <zyn/heap.h>

#include "knowledge/clustering/clstr_internal.h"

namespace {

using clstr::DocOf;

// Returns what one record owns: the two arrays to the result's heap, the feature list through its
// own call. The reset at the end leaves no stale pointer in the record.
void RecordFree(Gsv* gsv, ClstrRsl* r, ClstrRslRec* rec) {
  HEAP_free_huge(gsv, r->heap, rec->values);
  HEAP_free_huge(gsv, r->heap, rec->similarities);
  FvFtrListFree(gsv, rec->features);
  *rec = ClstrRslRec{};
}

// Reorders the map's own entry array, not a copy. For a cluster BuildBody therefore notes the new
// order in the order field and skips the sort next time.
void ById(FvMap* map) {
  std::stable_sort(
      map->entries, map->entries + map->count,
      [](const FvMapEnt* a, const FvMapEnt* b) { return DocOf(a)->id < DocOf(b)->id; });
}

// Works the id out once and caches it in smallest_id, where a negative value means not yet known:
// members 12, 5 and 9 give 5. An empty cluster gives INT64_MAX, which sorts it last, and is not
// cached.
int64_t SmallestId(Clstr* c) {
  if (c->smallest_id < 0 && c->members->count > 0) {
    uint32_t least = UINT32_MAX;
    for (uint32_t i = 0; i < c->members->count; ++i)
      least = std::min(least, DocOf(c->members->entries[i])->id);
    c->smallest_id = least;
  }
  return c->smallest_id < 0 ? INT64_MAX : c->smallest_id;
}

// Fills a record's value and similarity arrays from a map (similarities from best, or 0).
bool Fill(Gsv* gsv, ClstrRsl* r, ClstrRslRec* rec, const FvMap* map, const ClstrFix* best) {
  rec->count = map->count;
  // An empty map is a success, and both arrays stay null.
  if (map->count == 0) return true;
  const uint32_t bytes = static_cast<uint32_t>(map->count * sizeof(uint32_t));
  rec->values = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, r->heap, bytes, 0));
  rec->similarities = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, r->heap, bytes, 0));
  // If just one allocation succeeded, its array stays in the record, and the caller's
  // ClstrRslClear frees it.
  if (rec->values == nullptr || rec->similarities == nullptr) return false;
  for (uint32_t i = 0; i < map->count; ++i) {
    const ClstrDoc* d = DocOf(map->entries[i]);
    rec->values[i] = d->id;
    // best is indexed by the document's position; a negative position has no slot there and
    // reports 0.
    rec->similarities[i] =
        best != nullptr && d->position >= 0 ? ClstrFixReport(best[d->position]) : 0;
  }
  return true;
}

}  // namespace

extern "C" {

// The result lives in a heap of its own, so it can outlast a rebuild of its records and be torn
// down as a whole. A heap that cannot be protected counts as a failed creation.
ZYN_API int ClstrRslNew(Gsv* gsv, ClstrAnl* anl) {
  if (anl == nullptr) return -2;
  HEAP* heap = HEAP_create(gsv, 0, 0, "ClstrRsl");
  if (heap == nullptr || HEAP_protect(gsv, heap, 1) != 0) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  auto* r = static_cast<ClstrRsl*>(HEAP_alloc(gsv, heap, sizeof(ClstrRsl), 0));
  if (r == nullptr) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  memset(r, 0, sizeof *r);
  r->heap = heap;
  anl->result = r;
  return 0;
}

ZYN_API void ClstrRslClear(Gsv* gsv, ClstrRsl* r) {
  if (r == nullptr) return;
  // Walks made, not count: count is set only when a build completes, so a build that failed
  // halfway would otherwise leak its records.
  for (uint32_t i = 0; i < r->made; ++i) RecordFree(gsv, r, &r->records[i]);
  HEAP_free_huge(gsv, r->heap, r->records);
  HEAP_free_huge(gsv, r->heap, r->order);
  r->records = nullptr;
  r->order = nullptr;
  r->count = 0;
  r->made = 0;
}

ZYN_API void ClstrRslFree(Gsv* gsv, ClstrRsl* r) {
  if (r == nullptr) return;
  ClstrRslClear(gsv, r);
  // The result itself lies in this heap, so the pointer is read out before the result is freed.
  HEAP* heap = r->heap;
  HEAP_free(gsv, heap, r);
  HEAP_destroy(gsv, heap);
}

// Besides cluster ids, -2 finds the record of unassigned documents and -1 that of documents
// without features. A cleared or half-built result has count 0 and finds nothing.
ZYN_API ClstrRslRec* ClstrRslFind(Gsv*, ClstrRsl* r, int32_t id) {
  if (r == nullptr) return nullptr;
  for (uint32_t i = 0; i < r->count; ++i)
    if (r->order[i]->id == id) return r->order[i];
  return nullptr;
}

static int FeaturesBody(Gsv* gsv, Clstr* c, uint32_t limit, FvFtrList* list) {
  if (c == nullptr || list == nullptr || c->set == nullptr) return -2;
  ClstrAnl* anl = c->set->analysis;
  struct Weight {
    uint32_t feature;
    ClstrFix weight;
  };
  std::vector<Weight> w;
  if (c->form == CLSTR_FORM_DENSE && c->dense != nullptr) {
    // In the dense form the cell index is the feature number; a sparse entry carries its number
    // itself.
    for (uint32_t i = 0; i < c->dense->count; ++i) {
      const FvDenseCell& cell = c->dense->cells[i];
      if (cell.whole != 0 || cell.fraction != 0)
        w.push_back({i, clstr::Make(cell.whole, cell.fraction)});
    }
  } else if (c->sparse != nullptr) {
    for (uint32_t i = 0; i < c->sparse->count; ++i) {
      const FvVectEntry& e = c->sparse->entries[i];
      if (e.whole != 0 || e.fraction != 0)
        w.push_back({e.feature, clstr::Make(e.whole, e.fraction)});
    }
  }
  // With more than one cluster, what sets the cluster apart from the whole set ranks first.
  if (c->set->count > 1 && anl->mean != nullptr) {
    // Subtracts the set's mean, stopping at 0: a weight of 0.75 (49152) against a mean of 0.25
    // (16384) leaves 0.5 (32768). A feature at or below the mean drops out, and one past the end
    // of the mean keeps its weight.
    for (Weight& x : w) {
      ClstrFix m = 0;
      if (x.feature < anl->mean->count)
        m = clstr::Make(anl->mean->cells[x.feature].whole, anl->mean->cells[x.feature].fraction);
      x.weight = x.weight > m ? x.weight - m : 0;
    }
  }
  std::stable_sort(w.begin(), w.end(),
                   [](const Weight& a, const Weight& b) { return a.weight > b.weight; });
  if (FvFtrListReset(gsv, list, 0) != 0) return -2;
  const size_t most = std::min<size_t>(limit, w.size());
  for (size_t i = 0; i < most; ++i) {
    // The weights are in descending order, so the first 0 ends the useful part.
    if (w[i].weight == 0) break;
    FvTabEntry* t = anl->table != nullptr ? FvTabNth(anl->table, w[i].feature) : nullptr;
    // A feature without a table entry is skipped and not replaced, so the list can come out
    // shorter than most.
    if (t == nullptr) continue;
    FvFtrEntry e = t->entry;
    e.weight = ClstrFixReport(w[i].weight);
    e.value = 0;
    if (FvFtrListAppend(gsv, list, &e, nullptr) != 0) return -2;
  }
  return 0;
}

static int BuildBody(Gsv* gsv, ClstrAnl* anl) {
  if (anl == nullptr || anl->result == nullptr) return -2;
  // Without a pending change the existing result stays as it is.
  if (!anl->result_pending) return 0;
  ClstrRsl* r = anl->result;
  ClstrRslClear(gsv, r);
  ClstrSet* set = anl->set;
  const uint32_t clusters = set != nullptr ? set->count : 0;
  const bool unassigned = set != nullptr && set->unassigned->count > 0;
  const bool featureless = anl->featureless != nullptr && anl->featureless->count > 0;
  const uint32_t total = clusters + (unassigned ? 1 : 0) + (featureless ? 1 : 0);
  if (total == 0) {
    anl->result_pending = 0;
    return 0;
  }
  // ClstrRsl counts its records in 16 bits. The result is already cleared here, and result_pending
  // stays set, so a later call tries again.
  if (total > 65535) return -2;
  r->records = static_cast<ClstrRslRec*>(
      HEAP_alloc_huge(gsv, r->heap, static_cast<uint32_t>(total * sizeof(ClstrRslRec)), 0));
  r->order = static_cast<ClstrRslRec**>(
      HEAP_alloc_huge(gsv, r->heap, static_cast<uint32_t>(total * sizeof(ClstrRslRec*)), 0));
  if (r->records == nullptr || r->order == nullptr) {
    ClstrRslClear(gsv, r);
    return -2;
  }
  memset(r->records, 0, total * sizeof(ClstrRslRec));
  // The clusters in reported order: by smallest member id with ids, else largest first. The
  // set's own list keeps its order, so a result built while the run goes on changes nothing of
  // the run.
  std::vector<Clstr*> order;
  for (Clstr* c = ClstrSetNext(set, nullptr); c != nullptr; c = ClstrSetNext(set, c))
    order.push_back(c);
  if (anl->ids_given) {
    // Fills the smallest_id caches first, so the comparisons of the sort need not walk the
    // members.
    for (Clstr* c : order) SmallestId(c);
    std::stable_sort(order.begin(), order.end(),
                     [](Clstr* a, Clstr* b) { return SmallestId(a) < SmallestId(b); });
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [](Clstr* a, Clstr* b) { return a->members->count > b->members->count; });
  }
  auto fail = [&]() {
    ClstrRslClear(gsv, r);
    return -2;
  };
  for (Clstr* c : order) {
    // made goes up before the record is filled, so that a failure below also frees this
    // half-filled record.
    ClstrRslRec* rec = &r->records[r->made++];
    rec->id = c->id;
    rec->constant = 1;
    rec->mean = ClstrFixReport(c->mean);
    if (FvFtrListNew(gsv, r->heap, &rec->features) != 0 ||
        ClstrFeatures(gsv, c, CLSTR_MOST_FEATURES, rec->features) != 0)
      return fail();
    if (anl->ids_given) {
      if (c->order != CLSTR_ORDER_ID) {
        ById(c->members);
        c->order = CLSTR_ORDER_ID;
      }
    } else if (c->order != CLSTR_ORDER_SIMILARITY) {
      // Highest similarity first; best is looked up through each document's position.
      const ClstrFix* best = set->best;
      std::stable_sort(c->members->entries, c->members->entries + c->members->count,
                       [best](const FvMapEnt* a, const FvMapEnt* b) {
                         return best[DocOf(a)->position] > best[DocOf(b)->position];
                       });
      c->order = CLSTR_ORDER_SIMILARITY;
    }
    if (!Fill(gsv, r, rec, c->members, set->best)) return fail();
  }
  if (unassigned) {
    ClstrRslRec* rec = &r->records[r->made++];
    rec->id = -2;
    rec->flags = CLSTR_RSL_UNASSIGNED;
    rec->constant = 1;
    ById(set->unassigned);
    if (!Fill(gsv, r, rec, set->unassigned, nullptr)) return fail();
  }
  if (featureless) {
    ClstrRslRec* rec = &r->records[r->made++];
    rec->id = -1;
    rec->flags = CLSTR_RSL_FEATURELESS;
    rec->constant = 1;
    ById(anl->featureless);
    if (!Fill(gsv, r, rec, anl->featureless, nullptr)) return fail();
  }
  for (uint32_t i = 0; i < r->made; ++i) r->order[i] = &r->records[i];
  // Set last, since ClstrRslFind trusts count; the check against 65535 makes the cast lossless.
  r->count = static_cast<uint16_t>(r->made);
  anl->result_pending = 0;
  return 0;
}

ZYN_API int ClstrFeatures(Gsv* gsv, Clstr* c, uint32_t limit, FvFtrList* list) {
  try {
    return FeaturesBody(gsv, c, limit, list);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

ZYN_API int ClstrRslBuild(Gsv* gsv, ClstrAnl* anl) {
  try {
    return BuildBody(gsv, anl);
  } catch (const std::bad_alloc&) {
    // The analysis cannot be null here, as BuildBody returns before it allocates in that case.
    // Clearing drops the partial records, and result_pending stays set.
    ClstrRslClear(gsv, anl->result);
    return -2;
  }
}

}  // extern "C"
