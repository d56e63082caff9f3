// The clustering algorithms over small hand-made documents: the hierarchical start, seeds,
// assignment, dropping empty clusters, splits and the refinement's convergence test.
#include <zyn/clustering.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session.h"
#include "tests/knowledge/clustering/cluster_corpus.h"

namespace {

using zyn_test::ClusterCorpus;
using zyn_test::Features;

class ClusterAlgoTest : public zyn_test::SessionTest {
 protected:
  void TearDown() override {
    ClstrSetFree(gsv, set);
    ClstrAnlFree(gsv, anl);
    ClstrRslFree(gsv, rsl);
    SessionTest::TearDown();
  }
  // Loads the corpus into an analysis and makes an empty cluster set over it.
  void Load() {
    ClstrSetup s = corpus.Setup();
    ASSERT_EQ(ClstrAnlNew(gsv, &anl, &rsl, &s), 0);
    ASSERT_EQ(ClstrAnlLoad(gsv, anl), 0);
    docs = ClstrAnlDocuments(anl);
    ASSERT_NE(docs, nullptr);
    ASSERT_EQ(ClstrSetNew(gsv, ClstrAnlHeap(anl), anl, &set), 0);
  }
  // The keys of a map's documents, in map order.
  static std::vector<uint32_t> Keys(const FvMap* m) {
    std::vector<uint32_t> k;
    for (uint32_t i = 0; i < m->count; ++i)
      k.push_back(reinterpret_cast<ClstrDoc*>(m->entries[i]->value)->key);
    return k;
  }
  std::vector<Clstr*> Clusters() {
    std::vector<Clstr*> v;
    for (Clstr* c = ClstrSetNext(set, nullptr); c != nullptr; c = ClstrSetNext(set, c))
      v.push_back(c);
    return v;
  }
  // A feature's weight in a dense vector, by its text.
  double Weight(const FvDense* d, const char* text) {
    FvTabEntry* e = nullptr;
    if (FvTabFind(ClstrAnlTable(anl), text, &e) != 0) return -1;
    if (e->number >= d->count) return 0;
    return d->cells[e->number].whole + d->cells[e->number].fraction / 65536.0;
  }

  ClusterCorpus corpus;
  ClstrAnl* anl = nullptr;
  ClstrRsl* rsl = nullptr;
  ClstrSet* set = nullptr;
  FvMap* docs = nullptr;
};

TEST_F(ClusterAlgoTest, HierarchyWithoutSharedFeaturesMergesTheLastPairOnly) {
  corpus.Add(10, {{"alpha", 4}});
  corpus.Add(20, {{"beta", 4}});
  corpus.Add(30, {{"gamma", 4}});
  corpus.Add(40, {{"delta", 4}});
  Load();
  ASSERT_EQ(ClstrHierarchy(gsv, anl, docs, 1, 0, 0, set), 0);
  auto cs = Clusters();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0]->id, 1);
  EXPECT_EQ(Keys(cs[0]->members), (std::vector<uint32_t>{30, 40}));
  EXPECT_EQ(Keys(set->unassigned), (std::vector<uint32_t>{10, 20}));
  EXPECT_EQ(set->processed, 4u);
}

TEST_F(ClusterAlgoTest, HierarchyTargetOneMergesWhileSimilaritiesStayAboveTheThreshold) {
  // Every pair shares "common": with target 1 the largest size is N + 1, so merging goes on
  // until one slot is left.
  corpus.Add(1, {{"common", 9}, {"a", 1}});
  corpus.Add(2, {{"common", 9}, {"b", 1}});
  corpus.Add(3, {{"common", 9}, {"c", 4}});
  corpus.Add(4, {{"common", 9}, {"d", 9}});
  Load();
  ASSERT_EQ(ClstrHierarchy(gsv, anl, docs, 1, 0, 0, set), 0);
  auto cs = Clusters();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0]->members->count, 4u);
  EXPECT_EQ(set->unassigned->count, 0u);
}

TEST_F(ClusterAlgoTest, HierarchyEqualCellsMergeTheLaterPairInRowMajorOrder) {
  corpus.Add(1, {{"x", 4}});
  corpus.Add(2, {{"x", 4}});
  corpus.Add(3, {{"y", 4}});
  corpus.Add(4, {{"y", 4}});
  Load();
  // Target 3: one merge, of the pair (2, 3) of positions, the keys 3 and 4.
  ASSERT_EQ(ClstrHierarchy(gsv, anl, docs, 3, 0, 0, set), 0);
  auto cs = Clusters();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(Keys(cs[0]->members), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(Keys(set->unassigned), (std::vector<uint32_t>{1, 2}));
}

TEST_F(ClusterAlgoTest, SeedsByMethod) {
  corpus.Add(1, {{"a", 16}});
  corpus.Add(2, {{"a", 16}, {"b", 1}});
  corpus.Add(3, {{"c", 16}});
  corpus.Add(4, {{"a", 16}, {"c", 16}});
  corpus.Add(5, {{"d", 16}});
  Load();
  struct Case {
    int method;
    uint32_t k;
    std::vector<uint32_t> seeds;
  };
  // Spread: document 0 first, then the first document with nothing in common (a sum of 0 is
  // taken at once), then the one least similar to both.
  const Case cases[] = {
      {1, 3, {0, 2, 4}},
      {2, 2, {0, 1}},
      {2, 9, {0, 1, 2, 3, 4}},  // k lowered to N
      {1, 0, {}},
  };
  for (const Case& c : cases) {
    uint32_t* seeds = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(ClstrSeeds(gsv, anl, docs, c.k, c.method, &seeds, &n), 0);
    EXPECT_EQ(std::vector<uint32_t>(seeds, seeds + n), c.seeds) << c.method << " " << c.k;
    HEAP_free_huge(gsv, ClstrAnlHeap(anl), seeds);
  }
  // Random seeds are distinct positions, the same for the same generator state.
  uint32_t* seeds = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(ClstrSeeds(gsv, anl, docs, 3, 3, &seeds, &n), 0);
  ASSERT_EQ(n, 3u);
  EXPECT_NE(seeds[0], seeds[1]);
  EXPECT_NE(seeds[1], seeds[2]);
  EXPECT_NE(seeds[0], seeds[2]);
  HEAP_free_huge(gsv, ClstrAnlHeap(anl), seeds);
}

TEST_F(ClusterAlgoTest, AssignmentLeavesUnrelatedDocumentsOutAndDropsEmptyClusters) {
  corpus.Add(1, {{"a", 16}});
  corpus.Add(2, {{"a", 16}});  // the same vector: both clusters tie, the later one wins
  corpus.Add(3, {{"a", 16}, {"b", 4}});
  corpus.Add(4, {{"z", 16}});  // shares nothing with either seed
  Load();
  const uint32_t seeds[] = {0, 1};
  ASSERT_EQ(ClstrFromSeeds(gsv, set, docs, seeds, 2), 0);
  ASSERT_EQ(ClstrAssign(gsv, set, docs, 0, 0), 0);
  auto cs = Clusters();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0]->members->count, 0u);
  EXPECT_EQ(Keys(cs[1]->members), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(Keys(set->unassigned), (std::vector<uint32_t>{4}));
  EXPECT_EQ(set->best[3], 0u);
  // Quality: the members' total over the four documents; the unassigned one counts 0.
  const ClstrFix total = set->best[0] + set->best[1] + set->best[2];
  EXPECT_EQ(set->quality, ClstrFixDiv(total, 4));
  EXPECT_EQ(cs[1]->mean, ClstrFixDiv(total, 3));
  ClstrDropEmpty(gsv, set);
  cs = Clusters();
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0]->id, 2);
  EXPECT_EQ(set->count, 1u);
}

TEST_F(ClusterAlgoTest, SplitOfFiveMembersUsesTwoAndTwo) {
  corpus.Add(1, {{"a", 100}});
  corpus.Add(2, {{"a", 100}, {"p", 1}});
  corpus.Add(3, {{"a", 100}, {"q", 4}});
  corpus.Add(4, {{"a", 100}, {"r", 9}});
  corpus.Add(5, {{"a", 100}, {"s", 16}});
  Load();
  const uint32_t seeds[] = {0};
  ASSERT_EQ(ClstrFromSeeds(gsv, set, docs, seeds, 1), 0);
  ASSERT_EQ(ClstrAssign(gsv, set, docs, 0, 0), 0);
  Clstr* c = set->first;
  ASSERT_EQ(c->members->count, 5u);
  // Below the threshold of 1.0 the cluster is split into the means of its most similar halves.
  ASSERT_EQ(ClstrSplit(gsv, set, 1, 0, 5), 0);
  auto cs = Clusters();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(Keys(c->members), (std::vector<uint32_t>{1, 2, 3, 4, 5}));  // most similar first
  ASSERT_EQ(cs[1]->form, CLSTR_FORM_DENSE);
  EXPECT_EQ(cs[1]->id, 2);
  const FvDense* second = cs[1]->dense;
  EXPECT_DOUBLE_EQ(Weight(second, "a"), 10.0);
  EXPECT_DOUBLE_EQ(Weight(second, "q"), 1.0);
  EXPECT_DOUBLE_EQ(Weight(second, "r"), 1.5);
  EXPECT_DOUBLE_EQ(Weight(second, "s"), 0.0);
  EXPECT_DOUBLE_EQ(Weight(second, "p"), 0.0);
  // The first half: members 0 and 1 (a sparse centroid).
  ASSERT_EQ(c->form, CLSTR_FORM_SPARSE);
  ASSERT_EQ(c->sparse->count, 2u);
  EXPECT_EQ(c->sparse->entries[0].whole, 10);
  EXPECT_EQ(c->sparse->entries[1].whole, 0);
  EXPECT_EQ(c->sparse->entries[1].fraction, 0x8000);
  // No split once as many clusters as wanted are there.
  ASSERT_EQ(ClstrSplit(gsv, set, 1, 0, 2), 0);
  EXPECT_EQ(set->count, 2u);
}

TEST_F(ClusterAlgoTest, CentroidsTurnDenseAtTwoHundredFeatures) {
  Features wide;
  for (int i = 0; i < 200; ++i) wide.push_back({"w" + std::to_string(i), 4});
  corpus.Add(1, wide);
  corpus.Add(2, {{"w0", 4}});
  Load();
  const uint32_t seeds[] = {0, 1};
  ASSERT_EQ(ClstrFromSeeds(gsv, set, docs, seeds, 2), 0);
  ASSERT_EQ(ClstrAssign(gsv, set, docs, 0, 0), 0);
  ASSERT_EQ(ClstrCentroids(gsv, set), 0);
  auto cs = Clusters();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0]->form, CLSTR_FORM_DENSE);
  EXPECT_EQ(cs[1]->form, CLSTR_FORM_SPARSE);
}

TEST_F(ClusterAlgoTest, AlternatingQualityConvergesFromIterationTwo) {
  corpus.Add(1, {{"a", 16}});
  corpus.Add(2, {{"a", 16}, {"b", 16}});
  Load();
  const uint32_t seeds[] = {0};
  ASSERT_EQ(ClstrFromSeeds(gsv, set, docs, seeds, 1), 0);
  ASSERT_EQ(ClstrAssign(gsv, set, docs, 0, 0), 0);
  const ClstrFix q = set->quality;
  ClstrRefineParams p{};
  p.clusters_wanted = 1;
  p.iteration_limit = 30;
  struct Case {
    uint32_t iteration;
    ClstrFix before;  // history[iteration - 1]
    ClstrFix last;    // history[iteration]
    bool done;
  };
  const Case cases[] = {
      {2, q, q + 5, true},       // the value two back: alternating
      {2, q + 7, q + 5, false},  // neither
      {1, 0, q, true},           // the previous value
      {1, q, q + 3, false},      // two back does not count at iteration 1
  };
  for (const Case& c : cases) {
    ClstrRefine* r = nullptr;
    ASSERT_EQ(ClstrRefineNew(gsv, &r, docs, set, &p), 0);
    r->iteration = c.iteration;
    r->history[c.iteration - 1] = c.before;
    r->history[c.iteration] = c.last;
    r->step = 1;
    ASSERT_EQ(ClstrRefineStep(gsv, r), 0);
    EXPECT_EQ(ClstrRefineDone(r) != 0, c.done) << c.iteration;
    EXPECT_EQ(r->history[c.iteration + 1], q);
    ClstrRefineFree(gsv, r);
  }
}

TEST_F(ClusterAlgoTest, QualityOfSeventyThousandDocumentsIsTheExactTruncatedMean) {
  // Two kinds of documents with different similarities to one centroid; the quality and the
  // mean are the sums divided with truncation, as exact rational arithmetic gives them.
  for (uint32_t i = 0; i < 70000; ++i)
    corpus.Add(i + 1, i % 3 == 0 ? Features{{"a", 16}} : Features{{"a", 16}, {"b", 1 + i % 7}});
  Load();
  const uint32_t seeds[] = {0};
  ASSERT_EQ(ClstrFromSeeds(gsv, set, docs, seeds, 1), 0);
  ASSERT_EQ(ClstrAssign(gsv, set, docs, 0, 0), 0);
  unsigned __int128 total = 0;
  for (uint32_t i = 0; i < 70000; ++i) total += set->best[i];
  // whole / n, then ((whole mod n) x 65536 + fraction) / n.
  const uint64_t whole = static_cast<uint64_t>(total >> 16), fraction = total & 0xFFFF;
  const uint64_t expect = ((whole / 70000) << 16) + ((whole % 70000) * 65536 + fraction) / 70000;
  EXPECT_EQ(set->quality, expect);
  EXPECT_EQ(set->first->mean, expect);
}

}  // namespace
