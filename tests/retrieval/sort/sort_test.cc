// The per-partition sort against a plain model (std::stable_sort of (score, document) pairs in
// the order the sort promises), its edge cases, keys read from fields and the document database,
// and two sorts in two tasks that yield inside their comparisons.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::PartDoc;
using Hits = std::vector<uint16_t>;

// A state made by hand: a score vector of the width over n documents.
struct Scores {
  Scores(uint32_t n, uint8_t width) : n(n), width(width), bytes(4 * n + 8, 0) {
    state.doc_count = static_cast<uint16_t>(n);
    state.bitset_size = static_cast<uint16_t>((n + 7) / 8);
    state.todo = state.doc_count;
    state.candidates = 65535;
    state.scores = bytes.data();
    state.score_type = width;
  }
  void Set(uint32_t d, int32_t v) {
    switch (width) {
      case 1:
        if (v != 0) bytes[d >> 3] |= static_cast<uint8_t>(1u << (d & 7));
        break;
      case 8:
        bytes[d] = static_cast<uint8_t>(v);
        break;
      case 16: {
        const auto x = static_cast<uint16_t>(v);
        memcpy(&bytes[2 * d], &x, 2);
        break;
      }
      default:
        memcpy(&bytes[4 * d], &v, 4);
        break;
    }
  }
  int32_t Get(uint32_t d) const {
    switch (width) {
      case 1:
        return (bytes[d >> 3] >> (d & 7)) & 1;
      case 8:
        return bytes[d];
      case 16: {
        uint16_t x;
        memcpy(&x, &bytes[2 * d], 2);
        return x;
      }
      default: {
        int32_t x;
        memcpy(&x, &bytes[4 * d], 4);
        return x;
      }
    }
  }
  uint32_t n;
  uint8_t width;
  std::vector<uint8_t> bytes;
  RetPart state{};
};

// The model: hits at or above the minimum (0 counts as 1; bits: set), ordered by score in the
// direction, equal scores by document number (falling for tie order 1).
Hits Model(const Scores& s, uint32_t min, bool desc, uint8_t tie, const Hits* listed = nullptr) {
  Hits hits;
  const int64_t m = min != 0 ? min : 1;
  for (uint32_t d = 0; d < s.n; ++d) {
    if (listed != nullptr && std::find(listed->begin(), listed->end(), d) == listed->end())
      continue;
    if (s.width == 1 ? s.Get(d) != 0 : s.Get(d) >= m) hits.push_back(static_cast<uint16_t>(d));
  }
  if (tie == 1) std::reverse(hits.begin(), hits.end());
  if (s.width != 1)
    std::stable_sort(hits.begin(), hits.end(), [&](uint16_t a, uint16_t b) {
      return desc ? s.Get(a) > s.Get(b) : s.Get(a) < s.Get(b);
    });
  return hits;
}

class SortTest : public EvalTest {
 protected:
  Hits Sort(Scores& s, const SortSpecEntry* spec, uint32_t min = 0, uint16_t rising = 0) {
    SortProg* p = nullptr;
    EXPECT_EQ(SortProgNew(gsv, &p, spec, min, rising, 0), 0);
    EXPECT_EQ(SortPart(gsv, p, &s.state), 0) << Messages();
    Hits h(s.state.hits, s.state.hits + s.state.hit_count);
    SortProgFree(gsv, p);
    EvBlockFree(gsv, s.state.hits);
    s.state.hits = nullptr;
    return h;
  }
};

// Directions, tie orders, widths, counting and comparison on both sides of 250 hits, the narrow
// range of 16-bit groups on both sides of 1000.
TEST_F(SortTest, MatchesTheModel) {
  std::mt19937 random(34);
  for (uint8_t width : {1, 8, 16, 32}) {
    for (uint32_t n : {1u, 2u, 249u, 250u, 251u, 999u, 1001u, 3000u}) {
      for (uint32_t min : {0u, 1u, 50u}) {
        for (int desc = 0; desc < 2; ++desc) {
          for (uint16_t rising = 0; rising < 2; ++rising) {
            SCOPED_TRACE(std::to_string(width) + " n=" + std::to_string(n) +
                         " min=" + std::to_string(min) + " desc=" + std::to_string(desc) +
                         " rising=" + std::to_string(rising));
            Scores s(n, width);
            const int32_t top = width == 8 ? 100 : width == 1 ? 1 : 10000;
            // Few distinct values, so that ties are many; every document a hit at min 0 or 1
            // except the zeros.
            const int32_t spread = n > 300 ? top : 20;
            for (uint32_t d = 0; d < n; ++d) {
              int32_t v = static_cast<int32_t>(random() % (spread + 1));
              if (width == 32 && random() % 7 == 0) v = -v;
              if (width == 32 && random() % 11 == 0) v = 1000000 + v;  // sums past 99999
              s.Set(d, v);
            }
            const SortSpecEntry spec[] = {{"", desc ? SORT_DESC : 0u, nullptr, nullptr, 0},
                                          {nullptr, 0, nullptr, nullptr, 0}};
            EXPECT_EQ(Sort(s, spec, min, rising), Model(s, min, desc, rising ? 2 : 1));
          }
        }
      }
    }
  }
}

TEST_F(SortTest, EdgeCases) {
  // A minimum of 0 still excludes documents of score 0.
  Scores s(6, 16);
  for (int32_t d : {1, 3, 4}) s.Set(static_cast<uint32_t>(d), 500);
  s.Set(5, 900);
  const SortSpecEntry desc[] = {{"", SORT_DESC, nullptr, nullptr, 0},
                                {nullptr, 0, nullptr, nullptr, 0}};
  EXPECT_EQ(Sort(s, desc, 0, 0), (Hits{5, 4, 3, 1}));  // tie order 1: the higher number first
  EXPECT_EQ(Sort(s, desc, 0, 1), (Hits{5, 1, 3, 4}));  // tie order 2: the lower one
  // Without a specification the hits stay in document order.
  EXPECT_EQ(Sort(s, nullptr), (Hits{1, 3, 4, 5}));
  // No candidates: no hits.
  s.state.candidates = 0;
  EXPECT_EQ(Sort(s, desc), Hits{});
  s.state.candidates = 65535;
  // Without scores: the candidates (all documents without a candidate set).
  Scores none(10, 16);
  none.state.scores = nullptr;
  std::vector<uint8_t> candidates = {0x05, 0x02};  // documents 0, 2 and 9
  EXPECT_EQ(Sort(none, desc).size(), 10u);
  none.state.candidate_set = candidates.data();
  EXPECT_EQ(Sort(none, desc, 0, 1), (Hits{0, 2, 9}));
  EXPECT_EQ(Sort(none, desc, 0, 0), (Hits{9, 2, 0}));  // no values to order: tie order 1 reverses
  // A named first key keeps document order (reversed for tie order 1) and ignores later keys.
  const SortSpecEntry named[] = {{"TITLE", 0, nullptr, nullptr, 0},
                                 {"", SORT_DESC, nullptr, nullptr, 0},
                                 {nullptr, 0, nullptr, nullptr, 0}};
  EXPECT_EQ(Sort(s, named, 0, 1), (Hits{1, 3, 4, 5}));
  EXPECT_EQ(Sort(s, named, 0, 0), (Hits{5, 4, 3, 1}));
  // The skip byte: nothing is built.
  SortProg* p = nullptr;
  ASSERT_EQ(SortProgNew(gsv, &p, desc, 0, 0, 1), 0);
  EXPECT_EQ(p->score_only, 1);
  EXPECT_EQ(SortPart(gsv, p, &s.state), 0);
  EXPECT_EQ(s.state.hits, nullptr);
  SortProgFree(gsv, p);
  ASSERT_EQ(SortProgNew(gsv, &p, named, 0, 0, 0), 0);
  EXPECT_EQ(p->score_only, 0);
  SortProgFree(gsv, p);
  // With no sort running, the comparison has nothing to compare.
  EXPECT_EQ(SortCompare(gsv, 1, 2), 0);
}

// The candidate list serves a partition of at least 400 documents when 400 + 4 x its length fits;
// its hits come back in rising document order.
TEST_F(SortTest, CandidateListFastPath) {
  struct Case {
    uint32_t n;
    uint32_t listed;
    bool fast;
  };
  const Case cases[] = {{399, 0, false}, {400, 0, true},    {404, 1, true},
                        {404, 2, false}, {2000, 400, true}, {2000, 401, false}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.listed));
    Scores s(c.n, 8);
    for (uint32_t d = 0; d < c.n; ++d) s.Set(d, static_cast<int32_t>(1 + random() % 100));
    Hits listed;
    listed.reserve(c.listed + 1);  // the collector's list exists even when empty
    for (uint32_t i = 0; i < c.listed; ++i)
      listed.push_back(static_cast<uint16_t>(c.n - 1 - 3 * i));  // falling, as collected
    RetCollector collector{};
    collector.list = listed.data();
    collector.count = static_cast<uint16_t>(listed.size());
    collector.collecting = 1;
    s.state.collector = &collector;
    const SortSpecEntry spec[] = {{"", SORT_DESC, nullptr, nullptr, 0},
                                  {nullptr, 0, nullptr, nullptr, 0}};
    EXPECT_EQ(Sort(s, spec, 0, 1), Model(s, 0, true, 2, c.fast ? &listed : nullptr));
    // Switched off, the collector is ignored.
    collector.off = 1;
    EXPECT_EQ(Sort(s, spec, 0, 1), Model(s, 0, true, 2));
  }
}

int ByValue(int32_t a, int32_t b, uintptr_t) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Keys with an integer callback: the document number, a document field, the document database's
// integers and texts; each refines the groups of equal values the key before left.
TEST_F(SortTest, KeysWithCallbacks) {
  std::vector<PartDoc> docs;
  const char* titles[] = {"pear", "apple", "fig", "apple", "kiwi", "fig"};
  for (uint32_t i = 0; i < 6; ++i) {
    PartDoc d{"k" + std::to_string(i), 0, 60 - 10 * i, {"w"}};
    d.title = titles[i];
    docs.push_back(d);
  }
  PartDbs* part = Partition("p", docs);
  ASSERT_NE(part, nullptr);
  RetPart* s = State(part);
  ASSERT_NE(s, nullptr);
  auto* scores = static_cast<uint16_t*>(s->scores);
  const uint16_t values[] = {700, 700, 300, 300, 700, 300};
  memcpy(scores, values, sizeof values);
  auto run = [&](const SortSpecEntry* spec, uint16_t rising) {
    SortProg* p = nullptr;
    EXPECT_EQ(SortProgNew(gsv, &p, spec, 0, rising, 0), 0);
    EXPECT_EQ(SortPart(gsv, p, s), 0) << Messages();
    Hits h(s->hits, s->hits + s->hit_count);
    SortProgFree(gsv, p);
    return h;
  };
  // Score falling, then the document number falling.
  const SortSpecEntry recno[] = {{"", SORT_DESC, nullptr, nullptr, 0},
                                 {"RECNO", SORT_DESC, nullptr, ByValue, 0},
                                 {nullptr, 0, nullptr, nullptr, 0}};
  EXPECT_EQ(run(recno, 1), (Hits{4, 1, 0, 5, 3, 2}));
  // Score rising, then the title (a text of the document database), ties by number.
  const SortSpecEntry title[] = {{"", 0, nullptr, nullptr, 0},
                                 {"TITLE", 0, nullptr, ByValue, 0},
                                 {nullptr, 0, nullptr, nullptr, 0}};
  EXPECT_EQ(run(title, 1), (Hits{3, 2, 5, 1, 4, 0}));
  // The database's unsigned _DOCID (60, 50, ... 10) rising.
  const SortSpecEntry docid[] = {{"_DOCID", 0, nullptr, ByValue, 0},
                                 {nullptr, 0, nullptr, nullptr, 0}};
  EXPECT_EQ(run(docid, 1), (Hits{5, 4, 3, 2, 1, 0}));
  // A field missing from the database leaves the order (reversed for tie order 1).
  const SortSpecEntry missing[] = {{"NOTHERE", 0, nullptr, ByValue, 0},
                                   {nullptr, 0, nullptr, nullptr, 0}};
  EXPECT_EQ(run(missing, 1), (Hits{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(run(missing, 0), (Hits{5, 4, 3, 2, 1, 0}));
  // A document field's stored values, read at the score width.
  char name[32] = "$rank";
  DfldSpec f{};
  f.kind = DFLD_KIND_VALUE;
  f.width = 16;
  ASSERT_EQ(DfldNew(gsv, name, &f), 0);
  DlstObj* keys = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
  const uint32_t ranks[] = {5, 4, 6, 1, 3, 2};
  for (uint32_t d = 0; d < 6; ++d)
    ASSERT_EQ(DlstEntWrInt(gsv, keys, part->first_key + d, "$rank", ranks[d]), 0);
  const SortSpecEntry field[] = {{"$rank", 0, nullptr, ByValue, 0},
                                 {nullptr, 0, nullptr, nullptr, 0}};
  EXPECT_EQ(run(field, 1), (Hits{3, 5, 4, 1, 0, 2}));
}

// Two sorts in two tasks, both yielding inside their comparisons: each keeps its own order.
class SortTaskTest : public SortTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }  // tasks on
};

struct Job {
  Gsv* gsv;
  Scores* scores;
  SortProg* program;
  int id;
  std::vector<int>* log;
  int result = 12345;
};

Job* running[2];

int Logged(int32_t a, int32_t b, uintptr_t id) {
  std::vector<int>* log = running[id]->log;
  if (log->empty() || log->back() != static_cast<int>(id)) log->push_back(static_cast<int>(id));
  return a < b ? -1 : a > b ? 1 : 0;
}

int RunSort(Gsv* gsv, uintptr_t argument, Thread*) {
  Job* job = reinterpret_cast<Job*>(argument);
  job->result = SortPart(gsv, job->program, &job->scores->state);
  return 0;
}

TEST_F(SortTaskTest, TwoTasksKeepTheirOwnContexts) {
  constexpr uint32_t kN = 3000;
  std::mt19937 random(2);
  Scores a(kN, 32), b(400, 32);  // b is shorter: reading a's context would run past b's end
  for (uint32_t d = 0; d < kN; ++d) a.Set(d, static_cast<int32_t>(random() % 100000));
  for (uint32_t d = 0; d < 400; ++d) b.Set(d, static_cast<int32_t>(1 + random() % 50));
  std::vector<int> log;
  const SortSpecEntry spec_a[] = {{"", SORT_DESC, nullptr, Logged, 0},
                                  {nullptr, 0, nullptr, nullptr, 0}};
  const SortSpecEntry spec_b[] = {{"", 0, nullptr, Logged, 1}, {nullptr, 0, nullptr, nullptr, 0}};
  SortProg* pa = nullptr;
  SortProg* pb = nullptr;
  ASSERT_EQ(SortProgNew(gsv, &pa, spec_a, 0, 1, 0), 0);
  ASSERT_EQ(SortProgNew(gsv, &pb, spec_b, 0, 0, 0), 0);
  Job ja{gsv, &a, pa, 0, &log};
  Job jb{gsv, &b, pb, 1, &log};
  running[0] = &ja;
  running[1] = &jb;
  Task* t = nullptr;
  ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, RunSort, reinterpret_cast<uintptr_t>(&ja), 3, "a"),
            0);
  ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, RunSort, reinterpret_cast<uintptr_t>(&jb), 3, "b"),
            0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_EQ(ja.result, 0);
  EXPECT_EQ(jb.result, 0);
  // The two sorts ran interleaved: the comparisons of each came in more than one stretch.
  EXPECT_GE(log.size(), 3u);
  EXPECT_EQ(Hits(a.state.hits, a.state.hits + a.state.hit_count), Model(a, 0, true, 2));
  EXPECT_EQ(Hits(b.state.hits, b.state.hits + b.state.hit_count), Model(b, 0, false, 1));
  EvBlockFree(gsv, a.state.hits);
  EvBlockFree(gsv, b.state.hits);
  SortProgFree(gsv, pa);
  SortProgFree(gsv, pb);
}

}  // namespace
