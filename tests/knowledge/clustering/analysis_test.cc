// The cluster analysis and its result: the choice of parameters, planted vocabularies, repeated
// runs, the result's records and features, warnings, and the run as a task with progress and
// cancellation.
#include <zyn/clustering.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/session.h"
#include "tests/knowledge/clustering/cluster_corpus.h"

namespace {

using zyn_test::ClusterCorpus;
using zyn_test::Features;

struct Events {
  std::vector<int> codes;
  static int Report(Gsv*, void* argument, int event) {
    static_cast<Events*>(argument)->codes.push_back(event);
    return 0;
  }
};

// A corpus of three planted vocabularies: documents of group g use words of g only, plus two
// words that every document has.
void Planted(ClusterCorpus& c, int per_group, uint32_t first_key = 100) {
  const char* groups[3] = {"kernel", "garden", "music"};
  for (int i = 0; i < 3 * per_group; ++i) {
    const int g = i % 3;
    Features f;
    for (int w = 0; w < 4; ++w)
      f.push_back({std::string(groups[g]) + std::to_string((i / 3 + w) % 6), 4 + 5 * w});
    f.push_back({"common", 9});
    f.push_back({"shared" + std::to_string(i % 2), 4});
    c.Add(first_key + 7 * static_cast<uint32_t>(i), f);
  }
}

// One result as text: per record its id, flags, values and feature texts.
std::string Dump(ClstrRsl* r) {
  std::string s;
  for (uint32_t i = 0; i < r->count; ++i) {
    const ClstrRslRec* rec = r->order[i];
    s += "[" + std::to_string(rec->id) + " f" + std::to_string(rec->flags) + " m" +
         std::to_string(rec->mean) + ":";
    for (uint32_t k = 0; k < rec->count; ++k)
      s += " " + std::to_string(rec->values[k]) + "/" + std::to_string(rec->similarities[k]);
    if (rec->features != nullptr)
      for (uint32_t k = 0; k < rec->features->count; ++k)
        s += std::string(" ") + FvFtrTextGet(&rec->features->entries[k]);
    s += "]";
  }
  return s;
}

class ClusterAnalysisTest : public zyn_test::SessionTest {
 protected:
  void TearDown() override {
    Free();
    SessionTest::TearDown();
  }
  void Free() {
    ClstrAnlFree(gsv, anl);
    ClstrRslFree(gsv, rsl);
    anl = nullptr;
    rsl = nullptr;
  }
  int Run(ClstrSetup s) {
    Free();
    s.progress = Events::Report;
    s.progress_arg = &events;
    EXPECT_EQ(ClstrAnlNew(gsv, &anl, &rsl, &s), 0);
    return ClstrAnlRun(gsv, anl);
  }
  // The groups (key's position mod 3) of a record's members (values are key ranks).
  static std::set<int> Groups(const ClstrRslRec* rec) {
    std::set<int> g;
    for (uint32_t k = 0; k < rec->count; ++k) g.insert(static_cast<int>(rec->values[k] % 3));
    return g;
  }

  ClusterCorpus corpus;
  Events events;
  ClstrAnl* anl = nullptr;
  ClstrRsl* rsl = nullptr;
};

TEST(ClusterParams, ChoiceByCountMethodAndQuality) {
  struct Case {
    uint32_t n, method, quality, k;
    int algorithm;
    uint32_t initial, wanted, iterations;
    int splitting;
  };
  const Case cases[] = {
      {30, 0, 1, 0, 4, 4, 4, 3, 0},        // 30 is below 80: the hierarchical start, L(30) = 4
      {100, 0, 1, 0, 1, 6, 6, 7, 0},       // seeds by spread
      {1000, 0, 1, 0, 1, 9, 9, 7, 0},      // min(L(1000), 20) = 9
      {300, 2, 0, 0, 3, 20, 20, 2, 0},     // min(300, max(7, 20)) = 20: random seeds
      {1000, 0, 1, 13, 3, 13, 13, 7, 0},   // 13 seeds by spread become random seeds
      {1000, 1, 0, 0, 1, 8, 8, 2, 0},      // method 1 at level 0: L(N) - 1
      {1000, 3, 2, 0, 1, 4, 1000, 60, 1},  // L = 9, 8 is not above 8: 4 initial clusters
      {5000, 3, 2, 0, 1, 6, 5000, 60, 1},  // L = 12: 6
      {100000, 2, 1, 0, 1, 8, 10000, 30, 1}, {1, 1, 0, 0, 4, 1, 1, 2, 0},  // at least one cluster
  };
  for (const Case& c : cases) {
    ClstrSetup s{};
    s.method = c.method;
    s.quality = c.quality;
    s.clusters_wanted = c.k;
    ClstrParams p{};
    ClstrAnlParams(&s, c.n, &p);
    SCOPED_TRACE(std::to_string(c.n) + " m" + std::to_string(c.method) + " q" +
                 std::to_string(c.quality));
    EXPECT_EQ(p.algorithm, c.algorithm);
    EXPECT_EQ(p.initial_clusters, c.initial);
    EXPECT_EQ(p.clusters_wanted, c.wanted);
    EXPECT_EQ(p.iterations, c.iterations);
    EXPECT_EQ(p.splitting, c.splitting);
  }
  ClstrSetup s{};
  s.method = 2;
  s.quality = 2;
  ClstrParams p{};
  ClstrAnlParams(&s, 100, &p);
  EXPECT_EQ(p.split_threshold, ClstrFix{65536 / 2});
  EXPECT_EQ(p.iteration_share, 499);
  EXPECT_EQ(p.hierarchical_share, 499);
  EXPECT_EQ(p.share_divisor, 60);
}

TEST_F(ClusterAnalysisTest, PlantedVocabulariesGiveThreeClustersTheSameTwice) {
  for (int per_group : {10, 40}) {  // the hierarchical start and seeds by spread
    corpus = ClusterCorpus{};
    Planted(corpus, per_group);
    ASSERT_EQ(Run(corpus.Setup(0, 1, 3)), 0);
    EXPECT_EQ(ClstrAnlValue(anl, 4), 1000u);
    EXPECT_EQ(ClstrAnlValue(anl, 0), 3u);
    EXPECT_EQ(ClstrAnlValue(anl, 1), static_cast<uint32_t>(3 * per_group));
    ASSERT_EQ(rsl->count, 3);
    std::set<int> seen;
    for (uint32_t i = 0; i < 3; ++i) {
      auto g = Groups(rsl->order[i]);
      ASSERT_EQ(g.size(), 1u) << Dump(rsl);
      seen.insert(*g.begin());
      EXPECT_EQ(rsl->order[i]->count, static_cast<uint32_t>(per_group));
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(events.codes.back(), 9);
    EXPECT_EQ(ClstrAnlRun(gsv, anl), -2);  // an analysis runs once
    const std::string first = Dump(rsl);
    ASSERT_EQ(Run(corpus.Setup(0, 1, 3)), 0);
    EXPECT_EQ(Dump(rsl), first);
  }
}

TEST_F(ClusterAnalysisTest, EveryMethodAndLevelRunsToItsEnd) {
  Planted(corpus, 30);
  for (uint32_t method = 0; method < 4; ++method)
    for (uint32_t level = 0; level < 3; ++level) {
      ASSERT_EQ(Run(corpus.Setup(method, level, 0)), 0) << method << " " << level;
      EXPECT_EQ(ClstrAnlValue(anl, 4), 1000u);
      EXPECT_GE(ClstrAnlValue(anl, 0), 1u);
      uint32_t members = 0;
      for (uint32_t i = 0; i < rsl->count; ++i) members += rsl->order[i]->count;
      EXPECT_EQ(members, 90u);
      const std::string first = Dump(rsl);
      ASSERT_EQ(Run(corpus.Setup(method, level, 0)), 0);
      EXPECT_EQ(Dump(rsl), first) << method << " " << level;
    }
}

TEST_F(ClusterAnalysisTest, ResultRecordsInOrder) {
  // Four documents of one kind, two of another, one unrelated, two without features.
  for (uint32_t k : {1, 2, 3, 4}) corpus.Add(k, {{"red", 16}, {"apple", 4}});
  for (uint32_t k : {5, 6}) corpus.Add(k, {{"blue", 16}, {"sky", 4}});
  corpus.Add(7, {});
  corpus.Add(8, {});
  struct Case {
    bool ids;
    std::vector<int32_t> order;
  };
  for (bool with_ids : {false, true}) {
    ClstrSetup s = corpus.Setup(2, 1, 2);
    // Given ids: the documents were handed over in reverse key order.
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < s.count; ++i) ids.push_back(s.count - 1 - i);
    if (with_ids) s.ids = ids.data();
    ASSERT_EQ(Run(s), 0);
    EXPECT_TRUE(recorder.Has(CLSTR_E_FEATURELESS));
    ASSERT_EQ(rsl->count, 3) << Dump(rsl);
    const ClstrRslRec* big = rsl->order[with_ids ? 1 : 0];
    const ClstrRslRec* small = rsl->order[with_ids ? 0 : 1];
    EXPECT_EQ(big->count, 4u);
    EXPECT_EQ(small->count, 2u);
    EXPECT_EQ(rsl->order[2]->id, -1);
    EXPECT_EQ(rsl->order[2]->flags, CLSTR_RSL_FEATURELESS);
    if (with_ids) {
      EXPECT_EQ(std::vector<uint32_t>(small->values, small->values + 2),
                (std::vector<uint32_t>{2, 3}));
      EXPECT_EQ(std::vector<uint32_t>(rsl->order[2]->values, rsl->order[2]->values + 2),
                (std::vector<uint32_t>{0, 1}));
    } else {
      EXPECT_EQ(std::vector<uint32_t>(rsl->order[2]->values, rsl->order[2]->values + 2),
                (std::vector<uint32_t>{6, 7}));
    }
    EXPECT_EQ(rsl->order[2]->similarities[0], 0u);
    EXPECT_EQ(ClstrRslFind(gsv, rsl, -1), rsl->order[2]);
    EXPECT_EQ(ClstrRslFind(gsv, rsl, 999), nullptr);
    // The features that set the cluster apart rank first.
    ASSERT_GE(big->features->count, 1u);
    EXPECT_STREQ(FvFtrTextGet(&big->features->entries[0]), "red");
    recorder.Clear();
  }
}

TEST_F(ClusterAnalysisTest, UnassignedRecordComesBeforeTheFeaturelessOne) {
  corpus.Add(1, {{"a", 16}});
  corpus.Add(2, {{"b", 16}});
  corpus.Add(3, {{"c", 16}});
  corpus.Add(4, {});
  ASSERT_EQ(Run(corpus.Setup(0, 1, 1)), 0);
  // The hierarchical start merges the last pair; the cluster of it is refined, and the
  // documents that share nothing with it stay unassigned.
  ASSERT_EQ(rsl->count, 3) << Dump(rsl);
  EXPECT_EQ(rsl->order[0]->id, 1);
  EXPECT_EQ(rsl->order[1]->id, -2);
  EXPECT_EQ(rsl->order[1]->flags, CLSTR_RSL_UNASSIGNED);
  EXPECT_EQ(rsl->order[2]->id, -1);
}

TEST_F(ClusterAnalysisTest, FeaturesOfOneClusterRankByRawWeightsCappedAtOneHundred) {
  Features wide;
  for (int i = 0; i < 150; ++i) wide.push_back({"f" + std::to_string(1000 + i), 1 + i * i});
  corpus.Add(1, wide);
  corpus.Add(2, wide);
  ASSERT_EQ(Run(corpus.Setup(0, 1, 1)), 0);
  ASSERT_GE(rsl->count, 1);
  const ClstrRslRec* rec = rsl->order[0];
  ASSERT_EQ(rec->features->count, 100u);
  EXPECT_STREQ(FvFtrTextGet(&rec->features->entries[0]), "f1149");  // isqrt(1 + 149^2) = 149
  EXPECT_EQ(rec->features->entries[0].weight, 1490000u);
  for (uint32_t k = 1; k < rec->features->count; ++k)
    EXPECT_GE(rec->features->entries[k - 1].weight, rec->features->entries[k].weight);
}

TEST_F(ClusterAnalysisTest, FeaturesAtOrBelowTheOverallMeanAreNotReported) {
  // Two clusters: the word both share weighs the same everywhere, so it is never reported.
  for (uint32_t k : {1, 2}) corpus.Add(k, {{"same", 16}, {"left", 16}});
  for (uint32_t k : {3, 4}) corpus.Add(k, {{"same", 16}, {"right", 16}});
  ASSERT_EQ(Run(corpus.Setup(0, 1, 2)), 0);
  ASSERT_EQ(rsl->count, 2) << Dump(rsl);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(rsl->order[i]->features->count, 1u) << Dump(rsl);
    EXPECT_STRNE(FvFtrTextGet(&rsl->order[i]->features->entries[0]), "same");
  }
}

TEST_F(ClusterAnalysisTest, WarningsAndFailures) {
  corpus.Add(1, {});
  corpus.Add(2, {});
  EXPECT_LT(Run(corpus.Setup()), 0);
  EXPECT_TRUE(recorder.Has(CLSTR_E_NO_FEATURES));
  EXPECT_EQ(static_cast<int32_t>(ClstrAnlValue(anl, 3)), -2);
  EXPECT_EQ(events.codes.back(), 2);
  // A reader that fails fails the run.
  corpus = ClusterCorpus{};
  Planted(corpus, 5);
  corpus.fail_key = 100 + 7 * 4;
  EXPECT_LT(Run(corpus.Setup()), 0);
  EXPECT_EQ(events.codes.back(), 2);
  // No documents: an empty result, done.
  corpus = ClusterCorpus{};
  ASSERT_EQ(Run(corpus.Setup()), 0);
  EXPECT_EQ(rsl->count, 0);
  EXPECT_EQ(ClstrAnlValue(anl, 4), 1000u);
}

TEST_F(ClusterAnalysisTest, MoreThanAMillionDocumentsAreCut) {
  std::vector<uint32_t> keys(CLSTR_MOST_DOCUMENTS + 1);
  for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = i + 1;
  ClstrSetup s{};
  s.keys = keys.data();
  s.count = static_cast<uint32_t>(keys.size());
  ASSERT_EQ(ClstrAnlNew(gsv, &anl, &rsl, &s), 0);
  const zyn_test::Message* m = recorder.Find(CLSTR_E_TOO_MANY);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("1000001"), std::string::npos);
  EXPECT_EQ(m->cls, MCLASS_WARNING);
}

// The analysis as the task "ClusterAnalysis" in a session with tasks.
class ClusterTaskTest : public ClusterAnalysisTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }
};

TEST_F(ClusterTaskTest, RunsAsATaskWithProgress) {
  Planted(corpus, 40);
  ClstrSetup s = corpus.Setup(3, 2, 0);
  s.progress = Events::Report;
  s.progress_arg = &events;
  ASSERT_EQ(ClstrAnlNew(gsv, &anl, &rsl, &s), 0);
  ASSERT_EQ(ClstrAnlStart(gsv, TASK_SELF, anl), 0);
  EXPECT_EQ(ClstrAnlStart(gsv, TASK_SELF, anl), -2);  // a task exists already
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_EQ(ClstrAnlValue(anl, 4), 1000u);
  EXPECT_EQ(ClstrAnlTask(anl), nullptr);
  ASSERT_FALSE(events.codes.empty());
  EXPECT_EQ(events.codes.back(), 9);
  EXPECT_NE(std::find(events.codes.begin(), events.codes.end(), 12), events.codes.end());
  EXPECT_GE(rsl->count, 1);
}

TEST_F(ClusterTaskTest, FreeCancelsARunningTask) {
  Planted(corpus, 100);
  ClstrSetup s = corpus.Setup(0, 1, 3);
  s.progress = Events::Report;
  s.progress_arg = &events;
  ASSERT_EQ(ClstrAnlNew(gsv, &anl, &rsl, &s), 0);
  ASSERT_EQ(ClstrAnlStart(gsv, TASK_SELF, anl), 0);
  ClstrAnlFree(gsv, anl);  // cancels at the first yield, and waits for the task to end
  anl = nullptr;
  EXPECT_LT(corpus.reads, 300);
  // The progress reporter was taken away before the cancellation.
  EXPECT_TRUE(std::find(events.codes.begin(), events.codes.end(), 9) == events.codes.end());
}

}  // namespace
