// Clustering algorithms over the document vectors of an analysis: clusters and cluster sets,
// the hierarchical start, seed choice, assignment, centroids, splits and the refinement loop.
//
// Similarities are 16.16 counts (ClstrFix); comparing two counts compares the whole parts first
// and the fractions second. Sums stay in 64 bits, so a 16.16 division is one truncating
// division of the count.
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include <zyn/clustering.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/task.h>

#include "knowledge/clustering/clstr_internal.h"

namespace clstr {

// The comparison is limited by the analysis's in_use mask; without an analysis no mask is passed.
// *out is written only on success.
int SimDoc(Gsv* gsv, ClstrAnl* anl, FvVect* a, FvVect* b, ClstrFix* out) {
  FvFixed f{};
  if (FvSimSparse(gsv, a, b, anl != nullptr ? anl->in_use : nullptr, &f) != 0) return -2;
  *out = FromFixed(f);
  return 0;
}

int SimCentroid(Gsv* gsv, ClstrAnl* anl, FvVect* doc, Clstr* c, ClstrFix* out) {
  const FvDense* mask = anl != nullptr ? anl->in_use : nullptr;
  FvFixed f{};
  // form decides which of the two centroid vectors is read, so it must be set together with the
  // vector, as CentroidFromMean does.
  int r = c->form == CLSTR_FORM_DENSE ? FvSimMixed(gsv, doc, c->dense, mask, &f)
                                      : FvSimSparse(gsv, doc, c->sparse, mask, &f);
  if (r != 0) return -2;
  *out = FromFixed(f);
  return 0;
}

int Yield(Gsv* gsv) {
  // Only -2 from the wait is passed on as a failure; any other result lets the caller carry on.
  return TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) == -2 ? -2 : 0;
}

void BorrowedMapFree(FvMap* map) {
  if (map == nullptr) return;
  // Member and unassigned maps hold the same entries as the document map. With the count at 0, the
  // map is freed without touching entries that the documents still use.
  map->count = 0;
  FvMapFree(map);
}

// Turns a mean into the cluster's centroid, picking the form by the number of nonzero cells: below
// CLSTR_DENSE_FROM sparse, otherwise dense. On success the cluster keeps just one of the two
// vectors, and form names it.
int CentroidFromMean(Gsv* gsv, Clstr* c, const FvDense* mean) {
  (void)gsv;
  uint32_t used = 0;
  for (uint32_t i = 0; i < mean->count; ++i)
    if (mean->cells[i].whole != 0 || mean->cells[i].fraction != 0) ++used;
  FvOwner* owner = mean->owner;
  if (used < CLSTR_DENSE_FROM) {
    if (c->sparse == nullptr && FvVectNew(owner, &c->sparse, 0) != 0) return -2;
    if (used > 0 && FvVectCompact(c->sparse, mean, -1) != 0) return -2;
    // An all-zero mean skips the compaction and leaves an empty sparse vector, so old values do
    // not survive.
    if (used == 0) FvVectClear(c->sparse);
    FvDenseFree(c->dense);
    c->dense = nullptr;
    c->form = CLSTR_FORM_SPARSE;
    return 0;
  }
  // A dense vector of the same length is reused; any other is replaced.
  if (c->dense == nullptr || c->dense->count != mean->count) {
    FvDenseFree(c->dense);
    c->dense = nullptr;
    if (FvDenseNew(owner, &c->dense, mean->count) != 0) return -2;
  }
  memcpy(c->dense->cells, mean->cells, sizeof(FvDenseCell) * mean->count);
  // The cells were overwritten directly, so a norm kept from the old ones no longer holds.
  c->dense->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  FvVectFree(c->sparse);
  c->sparse = nullptr;
  c->form = CLSTR_FORM_DENSE;
  return 0;
}

}  // namespace clstr

namespace {

using clstr::DocOf;

FvOwner* OwnerOf(ClstrSet* set) {
  return &set->analysis->owner;
}

bool Zero(const FvDenseCell& c) {
  return c.whole == 0 && c.fraction == 0;
}

// Strictly greater: a similarity equal to the threshold does not pass.
bool Above(ClstrFix a, uint32_t whole, uint16_t fraction) {
  return a > clstr::Make(whole, fraction);
}

// Room for one best similarity per document of the map.
bool BestFor(Gsv* gsv, ClstrSet* set, uint32_t n) {
  // The block only grows. It is indexed by a document's position, and the first n values are
  // cleared on each call, so earlier similarities are gone afterwards.
  if (n > set->best_capacity) {
    uint64_t bytes = uint64_t{n} * sizeof(ClstrFix);
    if (bytes > INT32_MAX) return false;
    void* b = HEAP_realloc_huge(gsv, set->heap, set->best, static_cast<uint32_t>(bytes), 0);
    if (b == nullptr) return false;
    set->best = static_cast<ClstrFix*>(b);
    set->best_capacity = n;
  }
  if (n > 0) memset(set->best, 0, sizeof(ClstrFix) * n);
  return true;
}

// A new cluster under the set's next id, appended; null when out of memory or out of ids.
Clstr* NextCluster(Gsv* gsv, ClstrSet* set) {
  // Ids run from 1 to 32767 and are not given again after a cluster is dropped, so a long run of
  // splits can use them up while the set stays small.
  if (set->next_id > 32767) return nullptr;
  Clstr* c = nullptr;
  if (ClstrNew(gsv, set->heap, &c, set, static_cast<uint16_t>(set->next_id)) != 0) return nullptr;
  ++set->next_id;
  ClstrSetAppend(set, c);
  return c;
}

// The members of c ordered by their best similarity, most similar first.
void OrderBySimilarity(Clstr* c) {
  // The order mark spares a second sort. It stays true because ClstrAssign resets the clusters,
  // and with them the mark, before it changes the best values.
  if (c->order == CLSTR_ORDER_SIMILARITY) return;
  const ClstrFix* best = c->set->best;
  // The sort is stable, so members with equal similarity keep the order in which they were added.
  std::stable_sort(c->members->entries, c->members->entries + c->members->count,
                   [best](const FvMapEnt* a, const FvMapEnt* b) {
                     return best[DocOf(a)->position] > best[DocOf(b)->position];
                   });
  c->order = CLSTR_ORDER_SIMILARITY;
}

}  // namespace

extern "C" {

// ---- Clusters and sets. ----

ZYN_API int ClstrNew(Gsv* gsv, HEAP* heap, Clstr** out, ClstrSet* set, uint16_t id) {
  if (out == nullptr) return -2;
  *out = nullptr;
  // The members map is made from the owner in the set's analysis, so both must exist. The new
  // cluster is not linked into the set; NextCluster does that through ClstrSetAppend.
  if (set == nullptr || set->analysis == nullptr) return -2;
  auto* c = static_cast<Clstr*>(HEAP_alloc(gsv, heap, sizeof(Clstr), 0));
  if (c == nullptr) return -2;
  memset(c, 0, sizeof *c);
  c->heap = heap;
  c->id = id;
  c->set = set;
  c->order = CLSTR_ORDER_NONE;
  c->smallest_id = -1;
  // If the map cannot be made, the cluster block is given back and *out stays null.
  if (FvMapNew(OwnerOf(set), &c->members) != 0) {
    HEAP_free(gsv, heap, c);
    return -2;
  }
  *out = c;
  return 0;
}

ZYN_API int ClstrSetNew(Gsv* gsv, HEAP* heap, ClstrAnl* analysis, ClstrSet** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (analysis == nullptr) return -2;
  auto* s = static_cast<ClstrSet*>(HEAP_alloc(gsv, heap, sizeof(ClstrSet), 0));
  if (s == nullptr) return -2;
  memset(s, 0, sizeof *s);
  s->heap = heap;
  s->analysis = analysis;
  // The first cluster gets id 1.
  s->next_id = 1;
  if (FvMapNew(&analysis->owner, &s->unassigned) != 0) {
    HEAP_free(gsv, heap, s);
    return -2;
  }
  *out = s;
  return 0;
}

// The cluster must not be in a list already, because its next pointer is cleared and the clusters
// behind it would be cut off.
ZYN_API void ClstrSetAppend(ClstrSet* set, Clstr* c) {
  if (set == nullptr || c == nullptr) return;
  c->next = nullptr;
  if (set->last != nullptr)
    set->last->next = c;
  else
    set->first = c;
  set->last = c;
  ++set->count;
}

// Unlinks only; freeing stays with the caller. A cluster that is not in the set changes nothing.
ZYN_API void ClstrSetRemove(ClstrSet* set, Clstr* c) {
  if (set == nullptr || c == nullptr) return;
  Clstr* prev = nullptr;
  for (Clstr* at = set->first; at != nullptr; prev = at, at = at->next) {
    if (at != c) continue;
    (prev != nullptr ? prev->next : set->first) = c->next;
    // Without this, the next append would hang its cluster on the removed one. For a sole cluster
    // prev is null, which leaves the list empty at both ends.
    if (set->last == c) set->last = prev;
    c->next = nullptr;
    --set->count;
    return;
  }
}

// A null current starts the walk, and the last cluster yields null.
ZYN_API Clstr* ClstrSetNext(const ClstrSet* set, const Clstr* current) {
  if (set == nullptr) return nullptr;
  return current == nullptr ? set->first : current->next;
}

ZYN_API void ClstrReset(Clstr* c) {
  if (c == nullptr) return;
  // The members are forgotten, but the centroid is kept, since ClstrAssign resets the clusters and
  // then compares documents with those same centroids.
  c->members->count = 0;
  c->mean = 0;
  c->order = CLSTR_ORDER_NONE;
  c->smallest_id = -1;
}

// Does not unlink the cluster, so one that is still in a set has to go through ClstrSetRemove
// first, as in ClstrDropEmpty.
ZYN_API void ClstrFree(Gsv* gsv, Clstr* c) {
  if (c == nullptr) return;
  clstr::BorrowedMapFree(c->members);
  FvVectFree(c->sparse);
  FvDenseFree(c->dense);
  HEAP_free(gsv, c->heap, c);
}

ZYN_API void ClstrSetFree(Gsv* gsv, ClstrSet* set) {
  if (set == nullptr) return;
  for (Clstr* c = set->first; c != nullptr;) {
    // The link is read before the cluster that holds it is freed.
    Clstr* next = c->next;
    ClstrFree(gsv, c);
    c = next;
  }
  clstr::BorrowedMapFree(set->unassigned);
  HEAP_free_huge(gsv, set->heap, set->best);
  HEAP_free(gsv, set->heap, set);
}

// ---- Hierarchical start. ----

static int HierarchyBody(Gsv* gsv, ClstrAnl* anl, FvMap* documents, uint32_t target,
                         uint32_t threshold_whole, uint16_t threshold_fraction, ClstrSet* set) {
  if (anl == nullptr || documents == nullptr || set == nullptr) return -2;
  // Builds a merge tree bottom up: each document starts as a leaf in its own slot, the most
  // similar pair of slots is merged again and again, and the slots that remain become clusters.
  // Only the members are filled in; the centroids come from a later ClstrCentroids.
  const uint32_t n = documents->count;
  if (n == 0) return 0;
  if (target == 0) target = 1;
  // A cell: the 16-bit whole and fraction of a similarity; whole 65535 closes it.
  struct Cell {
    uint16_t whole;
    uint16_t fraction;
  };
  struct Node {
    int32_t left, right;  // children, -1 for a leaf
    uint32_t size;
    uint32_t document;  // a leaf's map position
  };
  const uint64_t cells = uint64_t{n} * n;
  // The matrix takes 4 bytes for each of n * n cells and must stay within INT32_MAX bytes, which
  // allows up to 23170 documents. The products are made in 64 bits so that the test itself cannot
  // overflow.
  if (cells * sizeof(Cell) > INT32_MAX || uint64_t{2} * n * sizeof(Node) > INT32_MAX) {
    MSG_message(gsv, MCLASS_ERROR, CLSTR_E_HIERARCHY, static_cast<int>(n));
    return CLSTR_E_HIERARCHY;
  }
  auto* nodes = static_cast<Node*>(
      HEAP_alloc_huge(gsv, set->heap, static_cast<uint32_t>(2 * n * sizeof(Node)), 0));
  auto* slots = static_cast<int32_t*>(
      HEAP_alloc_huge(gsv, set->heap, static_cast<uint32_t>(n * sizeof(int32_t)), 0));
  auto* m = static_cast<Cell*>(
      HEAP_alloc_huge(gsv, set->heap, static_cast<uint32_t>(cells * sizeof(Cell)), 0));
  FvInv* inv = nullptr;
  FvBits* bits = nullptr;
  // Frees the working blocks for the returns below; the early ones call it while some pointers are
  // still null.
  auto release = [&]() {
    FvBitsFree(bits);
    FvInvFree(inv);
    HEAP_free_huge(gsv, set->heap, m);
    HEAP_free_huge(gsv, set->heap, slots);
    HEAP_free_huge(gsv, set->heap, nodes);
  };
  if (nodes == nullptr || slots == nullptr || m == nullptr) {
    release();
    MSG_message(gsv, MCLASS_ERROR, CLSTR_E_HIERARCHY, static_cast<int>(n));
    return CLSTR_E_HIERARCHY;
  }
  // Pairs that share no feature are not computed below and keep similarity 0, which still lets
  // them merge.
  memset(m, 0, static_cast<size_t>(cells * sizeof(Cell)));
  for (uint32_t i = 0; i < n; ++i) {
    nodes[i] = Node{-1, -1, 1, i};
    slots[i] = static_cast<int32_t>(i);
  }
  auto at = [&](uint32_t i, uint32_t j) -> Cell& { return m[uint64_t{i} * n + j]; };
  auto get = [&](uint32_t i, uint32_t j) -> ClstrFix {
    const Cell& c = at(i, j);
    return clstr::Make(c.whole, c.fraction);
  };
  auto put = [&](uint32_t i, uint32_t j, ClstrFix v) {
    at(i, j).whole = static_cast<uint16_t>(v >> 16 > 65535 ? 65535 : v >> 16);
    at(i, j).fraction = static_cast<uint16_t>(v & 0xFFFF);
  };
  auto closed = [&](uint32_t i, uint32_t j) { return at(i, j).whole == 65535; };
  // Only cells with the smaller index first are used, so a pair is put in that order before its
  // cell is looked up.
  auto pair = [&](uint32_t a, uint32_t b) -> Cell& { return a < b ? at(a, b) : at(b, a); };
  // 2. Similarities of the pairs that share a feature.
  uint32_t features = anl->feature_count;
  if (FvInvNew(&anl->owner, &inv, documents, anl->in_use, features) != 0 ||
      FvBitsNew(&anl->owner, &bits, n) != 0) {
    release();
    MSG_message(gsv, MCLASS_ERROR, CLSTR_E_HIERARCHY, static_cast<int>(n));
    return CLSTR_E_HIERARCHY;
  }
  for (uint32_t i = 0; i < n; ++i) {
    FvInvMark(inv, documents->entries[i]->vector, bits);
    for (uint32_t j = i + 1; j < n; ++j) {
      // One bit per document: document 11 is bit 3 of byte 1. Unmarked documents are skipped,
      // which saves the costly comparison.
      if (!(bits->bytes[j >> 3] & (1u << (j & 7)))) continue;
      ClstrFix s = 0;
      if (clstr::SimDoc(gsv, anl, documents->entries[i]->vector, documents->entries[j]->vector,
                        &s) != 0) {
        release();
        return -2;
      }
      // A similarity of 65535 or more would read as a closed cell; cosines stay below 2.
      if (s >> 16 >= 65535) s = clstr::Make(65534, 0xFFFF);
      put(i, j, s);
    }
  }
  const uint16_t share = anl->params.hierarchical_share;
  // A quarter of the share is for the similarities; the merges divide the rest among them.
  anl->progress = static_cast<uint16_t>(anl->progress + share / 4);
  ClstrAnlReport(gsv, anl, 4);
  // 3. Merging.
  const uint32_t largest = n / target + 1;
  uint32_t active = n;
  uint32_t used = n;  // nodes made
  // Starts at the closed value so that the loop can begin before there is a merge to judge.
  ClstrFix previous = CLSTR_FIX_CLOSED;
  uint32_t merges = 0;
  // Progress is reported once per 16 merges. With 100 documents, target 4 and share 40, rounds is
  // 96 / 16 + 1 = 7 and step is 30 / 7 = 4.
  const int64_t rounds = (static_cast<int64_t>(n) - target) / 16 + 1;
  const uint32_t step = static_cast<uint32_t>((share - share / 4) / (rounds > 0 ? rounds : 1));
  std::vector<uint8_t> live(n, 1);
  const ClstrFix threshold = clstr::Make(threshold_whole, threshold_fraction);
  // previous is the similarity of the last merge, so the first merge at or below the threshold is
  // still made and then ends the loop.
  while (active > target && previous > threshold) {
    int64_t bi = -1, bj = -1;
    ClstrFix best = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (!live[i]) continue;
      for (uint32_t j = i + 1; j < n; ++j) {
        if (!live[j] || closed(i, j)) continue;
        ClstrFix v = get(i, j);
        // With >=, the last of several equal pairs in scan order wins. The test on bi lets a pair
        // of similarity 0 be taken when nothing better exists.
        if (bi < 0 || v >= best) {
          bi = i;
          bj = j;
          best = v;
        }
      }
    }
    // All remaining pairs are closed, so more slots than the target may be left.
    if (bi < 0) break;
    const uint32_t i = static_cast<uint32_t>(bi), j = static_cast<uint32_t>(bj);
    Node& node = nodes[used];
    node.left = slots[i];
    node.right = slots[j];
    node.size = nodes[slots[i]].size + nodes[slots[j]].size;
    node.document = 0;
    // The merged node takes over slot i, and slot j dies. At most n - 1 merges can follow n
    // leaves, so 2 * n nodes are enough.
    slots[i] = static_cast<int32_t>(used++);
    slots[j] = -1;
    live[j] = 0;
    if (node.size < largest) {
      // The merged slot keeps the larger of its two similarities to every other slot, so two
      // groups are as close as their closest documents. A closed cell on j's side closes the pair
      // for i as well.
      for (uint32_t r = 0; r < i; ++r) {
        if (closed(r, i)) continue;
        Cell& o = at(r, j);
        if (o.whole == 65535 || clstr::Make(o.whole, o.fraction) > get(r, i)) at(r, i) = o;
      }
      for (uint32_t c = i + 1; c < n; ++c) {
        if (c == j || closed(i, c)) continue;
        Cell& o = pair(c, j);
        if (o.whole == 65535 || clstr::Make(o.whole, o.fraction) > get(i, c)) at(i, c) = o;
      }
    } else {
      // The node has reached its full size: closing its row and column keeps slot i as a finished
      // cluster.
      for (uint32_t r = 0; r < i; ++r) at(r, i).whole = 65535;
      for (uint32_t c = i + 1; c < n; ++c) at(i, c).whole = 65535;
    }
    // Slot j is gone, so its cells must not be found as a best pair or copied by later merges.
    for (uint32_t r = 0; r < j; ++r) at(r, j).whole = 65535;
    for (uint32_t c = j + 1; c < n; ++c) at(j, c).whole = 65535;
    previous = best;
    --active;
    ++merges;
    if (merges % 8 == 0 && clstr::Yield(gsv) != 0) {
      release();
      return -2;
    }
    if (merges % 16 == 0) {
      anl->progress = static_cast<uint16_t>(anl->progress + step);
      ClstrAnlReport(gsv, anl, 4);
    }
  }
  if (merges % 16 == 0) {
    anl->progress = static_cast<uint16_t>(anl->progress + step);
    ClstrAnlReport(gsv, anl, 4);
  }
  // 4. Clusters from the merged slots; lone leaves stay unassigned.
  if (!BestFor(gsv, set, n)) {
    release();
    return -2;
  }
  std::vector<int32_t> stack;
  for (uint32_t s = 0; s < n; ++s) {
    if (slots[s] < 0) continue;
    const Node& top = nodes[slots[s]];
    if (top.left < 0) {
      if (FvMapEntAppend(set->unassigned, documents->entries[top.document]) != 0) {
        release();
        return -2;
      }
      continue;
    }
    Clstr* c = NextCluster(gsv, set);
    if (c == nullptr) {
      release();
      return -2;
    }
    // An explicit stack is used because a chain of merges can make the tree almost as deep as it
    // has documents.
    stack.assign(1, slots[s]);
    while (!stack.empty()) {
      const Node& x = nodes[stack.back()];
      stack.pop_back();
      if (x.left < 0) {
        if (FvMapEntAppend(c->members, documents->entries[x.document]) != 0) {
          release();
          return -2;
        }
        continue;
      }
      // The right child goes on first, so the left one is taken first and the members come out
      // from left to right.
      stack.push_back(x.right);
      stack.push_back(x.left);
    }
  }
  set->processed = n;
  release();
  return 0;
}

// ---- Seeds. ----

static int SeedsBody(Gsv* gsv, ClstrAnl* anl, FvMap* documents, uint32_t k, int method,
                     uint32_t** seeds, uint32_t* count) {
  if (seeds != nullptr) *seeds = nullptr;
  if (count != nullptr) *count = 0;
  if (anl == nullptr || documents == nullptr || seeds == nullptr || count == nullptr) return -2;
  const uint32_t n = documents->count;
  // Asking for more seeds than there are documents gives one seed per document; with none of
  // either, the result is a success with null and 0.
  if (k > n) k = n;
  if (k == 0) return 0;
  // The block comes from the analysis heap and is handed to the caller through *seeds.
  auto* out = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, anl->heap, static_cast<uint32_t>(k * sizeof(uint32_t)), 0));
  if (out == nullptr) return -2;
  // Spreads the seeds out: document 0 comes first, then each round picks the document with the
  // lowest summed similarity to the seeds chosen so far.
  if (method == 1) {
    std::vector<uint8_t> chosen(n, 0);
    std::vector<ClstrFix> sums(n, 0);  // each document's similarity to the seeds so far
    out[0] = 0;
    chosen[0] = 1;
    uint32_t have = 1;
    while (have < k) {
      // Only the newest seed is compared, because sums already holds the similarities to the
      // earlier ones.
      FvVect* seed = documents->entries[out[have - 1]]->vector;
      int64_t pick = -1;
      for (uint32_t d = 0; d < n; ++d) {
        if (chosen[d]) continue;
        ClstrFix s = 0;
        if (clstr::SimDoc(gsv, anl, documents->entries[d]->vector, seed, &s) != 0) {
          HEAP_free_huge(gsv, anl->heap, out);
          return -2;
        }
        sums[d] += s;
        if (pick < 0 || sums[d] < sums[pick]) pick = d;
        // A sum of 0 cannot be beaten, so the search stops here. If documents 1, 2 and 3 have 0.5,
        // 0 and 0.3 to the seed, document 2 is picked, and 3 still gets its 0.3 below.
        if (sums[d] == 0) {
          pick = d;
          // The sums of the later documents are brought up to date before the next round.
          for (uint32_t e = d + 1; e < n; ++e) {
            if (chosen[e]) continue;
            ClstrFix t = 0;
            if (clstr::SimDoc(gsv, anl, documents->entries[e]->vector, seed, &t) != 0) {
              HEAP_free_huge(gsv, anl->heap, out);
              return -2;
            }
            sums[e] += t;
          }
          break;
        }
      }
      out[have++] = static_cast<uint32_t>(pick);
      chosen[pick] = 1;
    }
    for (uint32_t d = 0; d < n; ++d)
      documents->entries[d]->vector->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
  } else if (method == 3) {
    // Gives each document a random number and takes the k lowest, so no document is drawn twice;
    // equal numbers keep document order.
    std::vector<std::pair<int32_t, uint32_t>> draws(n);
    for (uint32_t d = 0; d < n; ++d) draws[d] = {static_cast<int32_t>(anl->random() >> 1), d};
    std::stable_sort(draws.begin(), draws.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (uint32_t i = 0; i < k; ++i) out[i] = draws[i].second;
  } else {
    // Any other method takes the first k documents.
    for (uint32_t i = 0; i < k; ++i) out[i] = i;
  }
  *seeds = out;
  *count = k;
  return 0;
}

ZYN_API int ClstrFromSeeds(Gsv* gsv, ClstrSet* set, FvMap* documents, const uint32_t* seeds,
                           uint32_t count) {
  if (set == nullptr || documents == nullptr || (count > 0 && seeds == nullptr)) return -2;
  for (uint32_t i = 0; i < count; ++i) {
    // An index outside the documents fails the call; clusters made before it stay in the set.
    if (seeds[i] >= documents->count) return -2;
    Clstr* c = NextCluster(gsv, set);
    if (c == nullptr) return -2;
    // The document's vector is copied in as the centroid, and the cluster has no members until
    // ClstrAssign. Two seeds with equal vectors tie there, the later cluster takes the documents,
    // and the earlier one ends up empty.
    if (FvVectNew(OwnerOf(set), &c->sparse, 0) != 0 ||
        FvVectAssign(c->sparse, documents->entries[seeds[i]]->vector) != 0)
      return -2;
    c->form = CLSTR_FORM_SPARSE;
  }
  return 0;
}

// ---- Assignment, centroids, splits. ----

ZYN_API int ClstrAssign(Gsv* gsv, ClstrSet* set, FvMap* documents, uint32_t threshold_whole,
                        uint16_t threshold_fraction) {
  if (set == nullptr || documents == nullptr) return -2;
  ClstrAnl* anl = set->analysis;
  // Resetting comes first: it clears the old members, sums and order marks while leaving the
  // centroids to compare with.
  for (Clstr* c = set->first; c != nullptr; c = c->next) ClstrReset(c);
  set->unassigned->count = 0;
  set->quality = 0;
  const uint32_t n = documents->count;
  if (!BestFor(gsv, set, n)) return -2;
  // A centroid that shares no feature in use with a document has similarity 0 to it, and 0
  // never passes the threshold: only the clusters that share one are compared, in list order,
  // found through an index of the centroids' features in use.
  const FvDense* mask = anl != nullptr ? anl->in_use : nullptr;
  std::vector<Clstr*> clusters;
  std::vector<uint32_t> start, postings, stamp, candidates;
  try {
    for (Clstr* c = set->first; c != nullptr; c = c->next) clusters.push_back(c);
    if (mask != nullptr) {
      const uint32_t f = mask->count;
      // start[i] to start[i + 1] bounds the postings of feature i, hence one entry more than there
      // are features.
      start.assign(uint64_t{f} + 1, 0);
      // Runs twice, first to count the postings and then to place them, so both passes must visit
      // exactly the same pairs.
      auto each = [&](auto&& visit) {
        for (uint32_t k = 0; k < clusters.size(); ++k) {
          const Clstr* c = clusters[k];
          if (c->form == CLSTR_FORM_DENSE && c->dense != nullptr) {
            const uint32_t m = std::min(c->dense->count, f);
            for (uint32_t i = 0; i < m; ++i) {
              const FvDenseCell& x = c->dense->cells[i];
              if ((x.whole != 0 || x.fraction != 0) && !Zero(mask->cells[i])) visit(i, k);
            }
          } else if (c->sparse != nullptr) {
            for (uint32_t i = 0; i < c->sparse->count; ++i) {
              const FvVectEntry& x = c->sparse->entries[i];
              if (x.feature < f && (x.whole != 0 || x.fraction != 0) &&
                  !Zero(mask->cells[x.feature]))
                visit(x.feature, k);
            }
          }
        }
      };
      each([&](uint32_t feature, uint32_t) { ++start[feature + 1]; });
      // Turns the counts into start positions: counts of 2, 0 and 1 become 0, 2, 2, 3.
      for (uint32_t i = 0; i < f; ++i) start[i + 1] += start[i];
      postings.resize(start[f]);
      // A moving copy of the start positions, so that start itself stays intact for the lookups.
      std::vector<uint32_t> fill(start.begin(), start.end() - 1);
      each([&](uint32_t feature, uint32_t k) { postings[fill[feature]++] = k; });
      // stamp[k] is the last document that listed cluster k, which keeps a cluster sharing several
      // features from being listed twice. UINT32_MAX is no document index, since d stays below n.
      stamp.assign(clusters.size(), UINT32_MAX);
      candidates.reserve(clusters.size());
    }
  } catch (const std::bad_alloc&) {
    return -2;
  }
  for (uint32_t d = 0; d < n; ++d) {
    FvMapEnt* e = documents->entries[d];
    Clstr* winner = nullptr;
    ClstrFix best = 0;
    auto compare = [&](Clstr* c) {
      ClstrFix s = 0;
      if (clstr::SimCentroid(gsv, anl, e->vector, c, &s) != 0) return false;
      // On equal similarity the later cluster in the list wins, so the result depends on the order
      // of comparison.
      if (winner == nullptr || s >= best) {
        winner = c;
        best = s;
      }
      return true;
    };
    // Without a mask there is no index, and every cluster is compared.
    if (mask == nullptr) {
      for (Clstr* c : clusters)
        if (!compare(c)) return -2;
    } else {
      candidates.clear();
      const FvVect* v = e->vector;
      for (uint32_t i = 0; i < v->count; ++i) {
        const uint32_t feature = v->entries[i].feature;
        if (feature >= mask->count || Zero(mask->cells[feature])) continue;
        if (v->entries[i].whole == 0 && v->entries[i].fraction == 0) continue;
        for (uint32_t at = start[feature]; at < start[feature + 1]; ++at) {
          const uint32_t k = postings[at];
          if (stamp[k] == d) continue;
          stamp[k] = d;
          candidates.push_back(k);  // within the room reserved for every cluster
        }
      }
      // The candidates were collected feature by feature; sorting restores list order, which the
      // tie rule in compare needs.
      std::sort(candidates.begin(), candidates.end());
      for (uint32_t k : candidates)
        if (!compare(clusters[k])) return -2;
    }
    // Stored for unassigned documents too. A document's position must be below the number of
    // documents, as that is the room BestFor made.
    set->best[DocOf(e)->position] = best;
    if (winner != nullptr && Above(best, threshold_whole, threshold_fraction)) {
      if (FvMapEntAppend(winner->members, e) != 0) return -2;
      // mean holds the sum of the similarities until the loop after the documents divides it.
      winner->mean += best;
    } else if (FvMapEntAppend(set->unassigned, e) != 0) {
      return -2;
    }
    if ((d + 1) % 32 == 0 && clstr::Yield(gsv) != 0) return -2;
  }
  set->processed = n;
  for (Clstr* c = set->first; c != nullptr; c = c->next) {
    // Quality is the mean best similarity over all documents, with unassigned ones counted as 0.
    // For 4 documents and cluster sums of 1.5 and 0.5 it is 0.375 + 0.125 = 0.5. It must be added
    // up before the sum is replaced by the cluster's own mean.
    set->quality += ClstrFixDiv(c->mean, n);
    c->mean = ClstrFixDiv(c->mean, c->members->count);
  }
  return 0;
}

ZYN_API int ClstrCentroids(Gsv* gsv, ClstrSet* set) {
  if (set == nullptr) return -2;
  ClstrAnl* anl = set->analysis;
  // ClstrSplit uses the same scratch vector, so its content does not last beyond one cluster.
  FvDense* mean = anl->scratch[0];
  if (mean == nullptr) return -2;
  for (Clstr* c = set->first; c != nullptr; c = c->next) {
    FvMapSliceMean(c->members, mean, 0, -1);
    if (clstr::CentroidFromMean(gsv, c, mean) != 0) return -2;
  }
  return 0;
}

ZYN_API int ClstrSplit(Gsv* gsv, ClstrSet* set, uint32_t threshold_whole,
                       uint16_t threshold_fraction, uint32_t clusters_wanted) {
  if (set == nullptr) return -2;
  ClstrAnl* anl = set->analysis;
  FvDense* first = anl->scratch[0];
  FvDense* second = anl->scratch[1];
  if (first == nullptr || second == nullptr) return -2;
  for (Clstr* c = set->first; c != nullptr && set->count < clusters_wanted; c = c->next) {
    // Only loose clusters are split. A cluster added by this loop is appended to the list and will
    // be reached, but its mean is still 0, so it is passed over.
    if (c->mean == 0 || Above(c->mean, threshold_whole, threshold_fraction)) continue;
    // One member cannot be halved: both halves would be empty.
    const uint32_t h = c->members->count / 2;
    if (h == 0) continue;
    if (set->next_id > 32767) break;  // no id left to give
    // Puts the most similar members in the first half, so the two means describe the core and the
    // fringe of the cluster.
    OrderBySimilarity(c);
    FvMapSliceMean(c->members, first, 0, static_cast<int32_t>(h));
    // Both halves have h members. With 5 members h is 2, and the fifth, least similar one counts
    // in neither mean.
    FvMapSliceMean(c->members, second, static_cast<int32_t>(h), static_cast<int32_t>(h));
    // Only the centroid changes: the members stay with c until the next ClstrAssign deals them out
    // again.
    if (clstr::CentroidFromMean(gsv, c, first) != 0) return -2;
    Clstr* added = NextCluster(gsv, set);
    if (added == nullptr) return -2;
    if (FvDenseNew(OwnerOf(set), &added->dense, second->count) != 0) return -2;
    memcpy(added->dense->cells, second->cells, sizeof(FvDenseCell) * second->count);
    // The new centroid is dense whatever its number of nonzero cells; a later ClstrCentroids
    // chooses the form anew.
    added->form = CLSTR_FORM_DENSE;
  }
  return 0;
}

ZYN_API void ClstrDropEmpty(Gsv* gsv, ClstrSet* set) {
  if (set == nullptr) return;
  // Empty clusters are collected before they are removed, so the walk does not follow links that
  // are being cut. A full batch calls for another pass: 300 empty clusters go as 256 and 44.
  Clstr* batch[256];
  uint32_t n = 0;
  do {
    n = 0;
    for (Clstr* c = set->first; c != nullptr && n < 256; c = c->next)
      if (c->members->count == 0) batch[n++] = c;
    for (uint32_t i = 0; i < n; ++i) {
      ClstrSetRemove(set, batch[i]);
      ClstrFree(gsv, batch[i]);
    }
  } while (n == 256);
}

// ---- Refinement. ----

ZYN_API int ClstrRefineNew(Gsv* gsv, ClstrRefine** out, FvMap* documents, ClstrSet* set,
                           const ClstrRefineParams* params) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (documents == nullptr || set == nullptr || params == nullptr) return -2;
  HEAP* heap = set->heap;
  auto* r = static_cast<ClstrRefine*>(HEAP_alloc(gsv, heap, sizeof(ClstrRefine), 0));
  if (r == nullptr) return -2;
  memset(r, 0, sizeof *r);
  r->heap = heap;
  // Documents and set are borrowed: they must outlive the refinement, and ClstrRefineFree leaves
  // them alone. The parameters are copied.
  r->documents = documents;
  r->set = set;
  // The first step is an assignment, so the clusters must already have centroids.
  r->step = 1;
  r->params = *params;
  // Assignment number it writes history[it + 1], and it goes up to the limit. With a limit of 10
  // the last index is 11, which needs 12 entries.
  const uint32_t entries = uint32_t{params->iteration_limit} + 2;
  r->history = static_cast<ClstrFix*>(
      HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(entries * sizeof(ClstrFix)), 0));
  if (r->history == nullptr) {
    HEAP_free(gsv, heap, r);
    return -2;
  }
  memset(r->history, 0, entries * sizeof(ClstrFix));
  *out = r;
  return 0;
}

ZYN_API void ClstrRefineFree(Gsv* gsv, ClstrRefine* r) {
  if (r == nullptr) return;
  HEAP_free_huge(gsv, r->heap, r->history);
  HEAP_free(gsv, r->heap, r);
}

// Each call does half a round, either new centroids (step 0) or an assignment (step 1), so a
// caller repeats it until ClstrRefineDone reports 1. Once done, further calls succeed without
// doing anything.
ZYN_API int ClstrRefineStep(Gsv* gsv, ClstrRefine* r) {
  if (r == nullptr) return -2;
  if (r->done) return 0;
  ClstrSet* set = r->set;
  const ClstrRefineParams& p = r->params;
  const auto whole = [](ClstrFix v) { return static_cast<uint32_t>(v >> 16); };
  const auto frac = [](ClstrFix v) { return static_cast<uint16_t>(v & 0xFFFF); };
  if (r->step == 0) {
    // iteration was raised after the last assignment, so this is the quality that assignment
    // reached.
    const ClstrFix quality = r->history[r->iteration];
    // A split needs too few clusters, too low a quality, and centroids that have settled or been
    // refined often enough.
    if (p.splitting && set->count < p.clusters_wanted && quality < p.quality_threshold &&
        (r->converged || r->refinements >= p.refinements_before_split)) {
      if (ClstrSplit(gsv, set, whole(p.split_threshold), frac(p.split_threshold),
                     p.clusters_wanted) != 0)
        return -2;
      // Starts the count again, so the new clusters are refined before the next split unless the
      // quality stops changing.
      r->refinements = 0;
    } else {
      if (ClstrCentroids(gsv, set) != 0) return -2;
      ++r->refinements;
    }
    r->step = 1;
    return 0;
  }
  if (ClstrAssign(gsv, set, r->documents, whole(p.assign_threshold), frac(p.assign_threshold)) != 0)
    return -2;
  // Empty clusters go first, so that set->count below counts only clusters with members.
  ClstrDropEmpty(gsv, set);
  const uint32_t it = r->iteration;
  const ClstrFix q = set->quality;
  r->history[it + 1] = q;
  // Equal to the last quality means it has settled; equal to the one before that means it swings
  // between two states. The tests on it keep the unused history[0] out of the comparison.
  r->converged = (it >= 1 && q == r->history[it]) || (it >= 2 && q == r->history[it - 1]);
  // The limit ends the run whatever the quality.
  if (it >= p.iteration_limit) {
    r->done = 1;
  } else if (!p.splitting) {
    r->done = r->converged;
  } else if (set->count >= p.clusters_wanted) {
    r->done = 1;
  } else if (q < p.quality_threshold) {
    r->done = 0;
  } else {
    // Good quality with too few clusters ends the run only if centroids were recomputed since the
    // last split.
    r->done = r->refinements >= 1;
  }
  ++r->iteration;
  r->step = 0;
  return 0;
}

ZYN_API int ClstrRefineDone(const ClstrRefine* r) {
  // A null refinement counts as done, so a loop waiting on it ends.
  return r == nullptr || r->done ? 1 : 0;
}

ZYN_API int ClstrHierarchy(Gsv* gsv, ClstrAnl* anl, FvMap* documents, uint32_t target,
                           uint32_t threshold_whole, uint16_t threshold_fraction, ClstrSet* set) {
  // The vectors in the body may throw; the exception is turned into a return code here so that it
  // does not leave the C interface.
  try {
    return HierarchyBody(gsv, anl, documents, target, threshold_whole, threshold_fraction, set);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

ZYN_API int ClstrSeeds(Gsv* gsv, ClstrAnl* anl, FvMap* documents, uint32_t k, int method,
                       uint32_t** seeds, uint32_t* count) {
  try {
    return SeedsBody(gsv, anl, documents, k, method, seeds, count);
  } catch (const std::bad_alloc&) {
    // The seeds block, when made, goes with the analysis heap.
    return -2;
  }
}

}  // extern "C"
