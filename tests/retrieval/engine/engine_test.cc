// The retrieval object and the engine over partitions made by the partition fixture: the
// request's thresholds, field names and filter choice, the information codes, the registry, the
// map of keys done, the walk over the partitions (order, covered and grown partitions, visible
// limits, skipped and empty partitions), and task runs: a live search that finds a partition
// opened while it waits, cancellations, and searches freed while their task is inside a pass or
// a sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::PartDoc;
using Keys = std::vector<uint32_t>;

// What a recording progress callback saw: a finished partition's key base and hits, 0 before a
// wait, -1 at the end.
struct Log {
  std::vector<int64_t> states;
  std::vector<uint16_t> hits;
  std::vector<uint16_t> candidates;
  int calls = 0;
};

int Record(Gsv* gsv, uintptr_t argument, Pret* p, RetPart* s) {
  Log* log = reinterpret_cast<Log*>(argument);
  ++log->calls;
  if (s == PRET_PROGRESS_WAIT) {
    log->states.push_back(0);
  } else if (s == PRET_PROGRESS_END) {
    log->states.push_back(-1);
  } else {
    log->states.push_back(s->part->first_key);
    log->hits.push_back(s->hit_count);
    log->candidates.push_back(s->candidates);
  }
  return RetEngDefaultProgress(gsv, 0, p, s);
}

// Falling score, the order of a search without a sort of its own.
const SortSpecEntry kByScore[] = {{"", SORT_DESC, nullptr, nullptr, 0},
                                  {nullptr, 0, nullptr, nullptr, 0}};

class EngineTest : public EvalTest {
 protected:
  void TearDown() override {
    for (DlstObj* l : lists_) DlstObjFree(gsv, l);
    lists_.clear();
    EvalTest::TearDown();
  }

  // A partition of n documents; document d holds "alpha" when d is even, "beta" otherwise.
  PartDbs* Part(const std::string& name, uint32_t n) {
    std::vector<PartDoc> docs;
    for (uint32_t d = 0; d < n; ++d)
      docs.push_back({"k" + name + std::to_string(d), 0, 0, {d % 2 == 0 ? "alpha" : "beta"}});
    PartDbs* p = Partition(name, docs);
    EXPECT_NE(p, nullptr);
    return p;
  }
  // The even documents of the partitions (the keys a search for "alpha" lists).
  static Keys Even(const std::vector<PartDbs*>& parts, uint32_t from = 0, uint32_t to = 65535) {
    Keys k;
    for (PartDbs* p : parts)
      for (uint32_t d = from; d < std::min<uint32_t>(to, p->doc_count); ++d)
        if (d % 2 == 0) k.push_back(p->first_key + d);
    std::sort(k.begin(), k.end());
    return k;
  }
  // A search for "alpha" (or the request given) with a document list and a recording callback.
  Pret* Search(Log* log, PretRequest q = {}, bool with_topic = true) {
    if (with_topic && q.query_topic == 0 && q.query_field == nullptr) q.query_topic = Word("alpha");
    if (q.sort == nullptr) q.sort = kByScore;
    Pret* p = nullptr;
    DlstObj* list = nullptr;
    EXPECT_EQ(PretNew(gsv, &p, &list, &q, nullptr), 0) << Messages();
    if (p == nullptr) return nullptr;
    lists_.push_back(list);
    EXPECT_EQ(p->list, list);
    if (log != nullptr) {
      EXPECT_EQ(PretSetInfo(gsv, p, PRET_INFO_PROGRESS, reinterpret_cast<uintptr_t>(Record)), 0);
      EXPECT_EQ(PretSetInfo(gsv, p, PRET_INFO_PROGRESS_ARG, reinterpret_cast<uintptr_t>(log)), 0);
    }
    return p;
  }
  // The listed keys, in key order.
  Keys Listed(Pret* p) {
    Keys k;
    if (p->rsl == nullptr) return k;
    EXPECT_EQ(RslUpdate(gsv, p->rsl), 0);
    uint32_t* keys = nullptr;
    int32_t count = 0;
    EXPECT_EQ(p->rsl->kind->get_keys(gsv, p->rsl, &keys, &count), 0);
    k.assign(keys, keys + count);
    if (keys != nullptr) HEAP_free_huge(gsv, nullptr, keys);
    std::sort(k.begin(), k.end());
    return k;
  }
  // A bit field without values or program: no document passes it.
  void EmptyField(const char* name) {
    DfldSpec spec{};
    spec.kind = DFLD_KIND_BITS;
    spec.width = 1;
    char buffer[40];
    snprintf(buffer, sizeof buffer, "%s", name);
    ASSERT_EQ(DfldNew(gsv, buffer, &spec), 0) << Messages();
  }
  bool Reported(int code) const {
    for (const auto& m : recorder.messages)
      if (m.code == code) return true;
    return false;
  }
  int Registered() {
    int n = 0;
    uint16_t cursor = 0;
    while (PretLoop(gsv, &cursor) != nullptr) ++n;
    return n;
  }
  // Forgets a list the test let go itself.
  void Forget(DlstObj* list) {
    lists_.erase(std::remove(lists_.begin(), lists_.end(), list), lists_.end());
  }

 private:
  std::vector<DlstObj*> lists_;
};

class EngineTaskTest : public EngineTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }  // tasks on
  void Yield() { TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr); }
  // Yields until the log holds n states (at most a bounded number of times).
  void YieldUntil(const Log& log, size_t n) {
    for (int i = 0; i < 10000 && log.states.size() < n; ++i) Yield();
  }
};

// A byte threshold is stored in 16-bit units, saturating; other types keep theirs. The context's
// last word carries the stored and the requested type.
TEST_F(EngineTest, ThresholdsInStoredUnits) {
  struct Case {
    uint8_t type;
    uint32_t threshold;
    uint8_t stored;
    uint8_t requested;
    uint32_t min_score;
  };
  const Case cases[] = {
      {0, 50, 16, 8, 5000},          {8, 50, 16, 8, 5000},
      {8, 655, 16, 8, 65500},        {8, 700, 16, 8, 65535},
      {8, 65536 + 50, 16, 8, 65535}, {16, 700, 16, 16, 700},
      {32, 123456, 32, 32, 123456},  {1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.threshold));
    PretRequest q{};
    q.score_type = c.type;
    q.threshold = c.threshold;
    const uintptr_t context[4] = {0, 0, 0, 0x1234};
    Pret* p = nullptr;
    ASSERT_EQ(PretNew(gsv, &p, nullptr, &q, context), 0) << Messages();
    EXPECT_EQ(p->stored_type, c.stored);
    EXPECT_EQ(p->requested_type, c.requested);
    EXPECT_EQ(p->sort->min_score, c.min_score);
    EXPECT_EQ(p->context[3],
              0x1234u | (uintptr_t{c.stored} << 16) | (uintptr_t{c.requested} << 24));
    EXPECT_EQ(PretFree(gsv, p), 0);
  }
  // The saturated threshold lists nothing where the wrapped one (4464) would list every match.
  Part("t", 10);
  for (uint32_t threshold : {50u, 700u}) {
    PretRequest q{};
    q.threshold = threshold;
    Pret* p = Search(nullptr, q);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RetEngAcalc(gsv, p), 0) << Messages();
    EXPECT_EQ(Listed(p).size(), threshold == 50 ? 5u : 0u);
    EXPECT_EQ(PretFree(gsv, p), 0);
  }
}

// A field name that does not fit its 37-character slot is refused and nothing stays registered.
TEST_F(EngineTest, FieldNamesLongerThanTheirSlotsAreRefused) {
  const std::string long_name = "$" + std::string(37, 'x');  // 38 characters
  const std::string fits = "$" + std::string(36, 'x');       // 37: fits the slot, not a field
  for (int slot = 0; slot < 5; ++slot) {
    for (const std::string* name : {&long_name, &fits}) {
      SCOPED_TRACE(std::to_string(slot) + " " + std::to_string(name->size()));
      recorder.messages.clear();
      PretRequest q{};
      const char* n = name->c_str();
      switch (slot) {
        case 0:
          q.filter_field = n;
          break;
        case 1:
          q.filter_field2 = n;
          break;
        case 2:
          q.query_field = n;
          break;
        case 3:
          q.extra1 = n;
          break;
        default:
          q.extra2 = n;
          break;
      }
      q.no_security = 1;
      Pret* p = reinterpret_cast<Pret*>(1);
      DlstObj* list = reinterpret_cast<DlstObj*>(1);
      EXPECT_EQ(PretNew(gsv, &p, &list, &q, nullptr), -2);
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(Reported(PRET_E_NAME_LONG), name == &long_name) << Messages();
      EXPECT_EQ(Registered(), 0);
    }
  }
}

// Which filter field a request gets; every field acquired is given back by the last free.
TEST_F(EngineTest, FilterFieldChoice) {
  for (const char* n : {"$SECURITY", "$f", "$g", "$q"}) EmptyField(n);
  const TopicId topic = Word("alpha");
  struct Case {
    const char* label;
    uint8_t no_security;
    const char* filter;
    const char* filter2;
    TopicId topic;
    const char* want;  // "#" for a numbered field
  };
  const Case cases[] = {
      {"security alone", 0, nullptr, nullptr, 0, "$SECURITY"},
      {"nothing", 1, nullptr, nullptr, 0, ""},
      {"filter field", 1, "$f", nullptr, 0, "$f"},
      {"second filter field", 1, nullptr, "$g", 0, "$g"},
      {"filter topic", 1, nullptr, nullptr, topic, "#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PretRequest q{};
    q.no_security = c.no_security;
    q.filter_field = c.filter;
    q.filter_field2 = c.filter2;
    q.filter_topic = c.topic;
    q.query_field = "$q";
    q.sort = kByScore;
    const uint16_t before[] = {DfldFind(gsv, "$SECURITY", 0)->uses, DfldFind(gsv, "$f", 0)->uses,
                               DfldFind(gsv, "$g", 0)->uses, DfldFind(gsv, "$q", 0)->uses};
    Pret* p = nullptr;
    DlstObj* list = nullptr;
    ASSERT_EQ(PretNew(gsv, &p, &list, &q, nullptr), 0) << Messages();
    if (c.want[0] == '#') {
      EXPECT_EQ(p->filter_field[0], '#');
      EXPECT_NE(DfldFind(gsv, p->filter_field, 0), nullptr);
    } else {
      EXPECT_STREQ(p->filter_field, c.want);
    }
    EXPECT_STREQ(p->query_field, "$q");
    uintptr_t v = 0;
    ASSERT_EQ(PretGetInfo(gsv, p, PRET_INFO_FILTER_FIELD, &v), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(v), p->filter_field);
    const std::string numbered = p->filter_field[0] == '#' ? p->filter_field : "";
    EXPECT_EQ(PretSetInfo(gsv, p, PRET_INFO_FLAGS, PRET_FREE_LIST), 0);
    EXPECT_EQ(PretFree(gsv, p), 0);
    const uint16_t after[] = {DfldFind(gsv, "$SECURITY", 0)->uses, DfldFind(gsv, "$f", 0)->uses,
                              DfldFind(gsv, "$g", 0)->uses, DfldFind(gsv, "$q", 0)->uses};
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
    if (!numbered.empty()) {
      EXPECT_EQ(DfldFind(gsv, numbered.c_str(), 0), nullptr);
    }
  }
}

// The information codes, and the codes each call refuses.
TEST_F(EngineTest, InformationCodes) {
  Log log;
  PretRequest q{};
  q.flags = PRET_TIES_RISING;
  Pret* p = Search(&log, q);
  ASSERT_NE(p, nullptr);
  uintptr_t v = 0;
  struct Get {
    int code;
    uintptr_t want;
  };
  const Get gets[] = {
      {PRET_INFO_ID, p->id},
      {PRET_INFO_LIST, reinterpret_cast<uintptr_t>(p->list)},
      {PRET_INFO_STATUS, 0},
      {PRET_INFO_PERCENT, 100},  // no partitions counted yet
      {PRET_INFO_FLAGS, PRET_TIES_RISING},
      {PRET_INFO_QUERY_FIELD, reinterpret_cast<uintptr_t>(p->query_field)},
      {PRET_INFO_FILTER_FIELD, reinterpret_cast<uintptr_t>(p->filter_field)},
      {PRET_INFO_TASK, 0},
      {PRET_INFO_PROGRESS, reinterpret_cast<uintptr_t>(Record)},
      {PRET_INFO_PROGRESS_ARG, reinterpret_cast<uintptr_t>(&log)},
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(g.code);
    v = 0xEE;
    EXPECT_EQ(PretGetInfo(gsv, p, g.code, &v), 0);
    EXPECT_EQ(v, g.want);
  }
  for (int code : {0, 11, 12, -1}) {
    v = 0xEE;
    EXPECT_EQ(PretGetInfo(gsv, p, code, &v), 1);
    EXPECT_EQ(v, 0xEEu);
  }
  // The percentage divides partitions done by partitions total; the status is sign-extended.
  p->parts_total = 4;
  p->parts_done = 1;
  EXPECT_EQ(PretGetInfo(gsv, p, PRET_INFO_PERCENT, &v), 0);
  EXPECT_EQ(v, 25u);
  EXPECT_EQ(PretSetInfo(gsv, p, PRET_INFO_STATUS, static_cast<uintptr_t>(-7)), 0);
  EXPECT_EQ(PretGetInfo(gsv, p, PRET_INFO_STATUS, &v), 0);
  EXPECT_EQ(static_cast<intptr_t>(v), -7);
  // Setting: 3, 5, 9, 10 change, 11 is accepted and changes nothing, the others are refused.
  for (int code : {0, 1, 2, 4, 6, 7, 8, 12}) EXPECT_EQ(PretSetInfo(gsv, p, code, 99), 1) << code;
  EXPECT_EQ(PretSetInfo(gsv, p, PRET_INFO_IGNORED, 99), 0);
  EXPECT_EQ(p->status, -7);
  EXPECT_EQ(p->flags, PRET_TIES_RISING);
  EXPECT_EQ(p->parts_done, 1);
  EXPECT_EQ(p->parts_total, 4);
  EXPECT_EQ(p->progress, Record);
  EXPECT_EQ(p->progress_arg, reinterpret_cast<uintptr_t>(&log));
  EXPECT_EQ(p->task, nullptr);
  EXPECT_EQ(PretSetInfo(gsv, p, PRET_INFO_FLAGS, 0), 0);
  EXPECT_EQ(p->flags, 0u);
  EXPECT_EQ(PretFree(gsv, p), -7);  // the last reference returns the status
}

// Ids, lookups by id and by list, the generation counter's wrap, aborts and the close step.
TEST_F(EngineTest, RegistryLookups) {
  Pret* a = Search(nullptr);
  Pret* b = Search(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(PretFind(gsv, 0, a->id), a);
  EXPECT_EQ(PretFind(gsv, 0, b->id), b);
  EXPECT_EQ(PretFind(gsv, 0, a->id + 0x10000), nullptr);  // its slot, another generation
  EXPECT_EQ(PretFind(gsv, 1, reinterpret_cast<uintptr_t>(b->list)), b);
  EXPECT_EQ(PretFind(gsv, 1, 0x1234), nullptr);
  EXPECT_EQ(PretFind(gsv, 2, a->id), nullptr);
  b->status = 5;
  EXPECT_EQ(PretStatusByList(gsv, b->list), 5);
  EXPECT_EQ(PretStatusByList(gsv, reinterpret_cast<DlstObj*>(0x1234)), -2);
  // Each new object takes the next generation; a freed slot is reused under a new id.
  EXPECT_EQ(b->id >> 16, (a->id >> 16) + 1);
  Pret* c = Search(nullptr);
  ASSERT_NE(c, nullptr);
  const uint32_t c_id = c->id;
  EXPECT_EQ(PretFree(gsv, c), 0);
  c = Search(nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id & 0xFFFF, c_id & 0xFFFF);
  EXPECT_NE(c->id, c_id);
  EXPECT_EQ(PretFind(gsv, 0, c_id), nullptr);
  EXPECT_EQ(Registered(), 3);
  DlstObj* list = a->list;
  EXPECT_EQ(PretAbortByList(gsv, list), 0);
  EXPECT_EQ(PretAbortByList(gsv, list), -2);
  EXPECT_EQ(Registered(), 2);
  // The session's close step frees the rest; the topic directory's reload marks every object.
  gsv->hooks.topics_changed(gsv);
  EXPECT_EQ(b->topics_changed, 1);
  EXPECT_EQ(c->topics_changed, 1);
  ASSERT_NE(gsv->hooks.part_topics, nullptr);
  EXPECT_EQ(gsv->hooks.part_topics->retrieval_close, PretCloseAll);
  PretCloseAll(gsv);
  EXPECT_EQ(Registered(), 0);
}

// What the map of keys done says of a partition's range.
TEST_F(EngineTest, MapCover) {
  struct Case {
    const char* label;
    std::vector<std::pair<uint32_t, uint32_t>> stored;
    int result;
    uint16_t covered;
    uint16_t remaining;
  };
  const Case cases[] = {
      {"nothing stored", {}, 0, 0, 15},      {"elsewhere", {{200, 10}}, 0, 0, 15},
      {"all of it", {{100, 15}}, 1, 0, 0},   {"more than it", {{90, 40}}, 1, 15, 0},
      {"grown by 5", {{100, 10}}, 0, 10, 5}, {"the end only", {{110, 5}}, 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Nmap* map = nullptr;
    ASSERT_EQ(PretNmapCreate(gsv, &map), 0);
    for (auto [first, count] : c.stored) ASSERT_EQ(PretNmapInsert(gsv, map, first, count), 0);
    uint16_t covered = 0xEEEE;
    uint16_t remaining = 0xEEEE;
    EXPECT_EQ(PretNmapCover(gsv, map, 100, 15, &covered, &remaining), c.result);
    if (c.result == 0) {
      EXPECT_EQ(covered, c.covered);
      EXPECT_EQ(remaining, c.remaining);
    }
    EXPECT_EQ(PretNmapDestroy(gsv, map), 0);
  }
  EXPECT_EQ(PretNmapDestroy(gsv, nullptr), 0);
}

// A session without partitions: the run ends at once with one end-of-run call.
TEST_F(EngineTest, NoPartitions) {
  Log log;
  Pret* p = Search(&log);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(RetEngAcalc(gsv, p), 0);
  EXPECT_EQ(log.states, std::vector<int64_t>{-1});
  EXPECT_EQ(p->acc, nullptr);
  EXPECT_EQ(PretFree(gsv, p), 0);
}

// A direct run visits every partition, newest first (oldest first with flag 1), lists their
// matches and never waits, even when live.
TEST_F(EngineTest, DirectRunsWalkEveryPartition) {
  PartDbs* a = Part("a", 10);
  PartDbs* b = Part("b", 7);
  PartDbs* c = Part("c", 12);
  struct Case {
    uint32_t flags;
    uint8_t live;
    std::vector<int64_t> states;
  };
  const std::vector<int64_t> falling = {c->first_key, b->first_key, a->first_key, -1};
  const std::vector<int64_t> rising = {a->first_key, b->first_key, c->first_key, -1};
  const Case cases[] = {{0, 0, falling}, {PRET_RISING_ORDER, 0, rising}, {0, 1, falling}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags * 10 + k.live);
    Log log;
    PretRequest q{};
    q.flags = k.flags;
    q.live = k.live;
    Pret* p = Search(&log, q);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(RetEngAcalc(gsv, p), 0) << Messages();
    EXPECT_EQ(log.states, k.states);
    EXPECT_EQ(Listed(p), Even({a, b, c}));
    EXPECT_EQ(p->parts_done, 3);
    EXPECT_EQ(p->parts_total, 3);
    EXPECT_EQ(p->docs_done, 29u);
    EXPECT_EQ(p->docs_total, 29u);
    EXPECT_EQ(p->rsl->searched, 29u);
    uintptr_t percent = 0;
    EXPECT_EQ(PretGetInfo(gsv, p, PRET_INFO_PERCENT, &percent), 0);
    EXPECT_EQ(percent, 100u);
    // A second run over the same object finds every partition done: it only counts them.
    log.states.clear();
    EXPECT_EQ(RetEngAcalc(gsv, p), 0);
    EXPECT_EQ(log.states, std::vector<int64_t>{-1});
    EXPECT_EQ(PretFree(gsv, p), 0);
  }
}

// One partition's cases: covered and grown, visible limits, skipped, no candidates, threshold.
TEST_F(EngineTest, PartitionCases) {
  PartDbs* part = Part("p", 150);
  EmptyField("$none");
  const uint32_t base = part->first_key;
  struct Case {
    const char* label;
    uint32_t covered;    // leading keys in the map before the run (150: all)
    int32_t visible;     // the partition's visible limit
    uint8_t skip;        // the partition's skip flag
    const char* filter;  // a filter field
    bool mark_empty;     // RetEngMarkEmpty as the callback
    uint32_t from, to;   // the documents listed: even ones in [from, to)
    bool handed_over;    // the progress callback saw the partition
    uint16_t candidates;
  };
  const Case cases[] = {
      {"whole partition", 0, PART_VISIBLE_ALL, 0, nullptr, false, 0, 150, true, 150},
      {"grown by 5", 145, PART_VISIBLE_ALL, 0, nullptr, false, 145, 150, true, 5},
      {"all covered", 150, PART_VISIBLE_ALL, 0, nullptr, false, 0, 0, false, 0},
      {"visible 100", 0, 100, 0, nullptr, false, 0, 100, true, 100},
      {"grown and limited", 90, 100, 0, nullptr, false, 90, 100, true, 10},
      {"visible 0", 0, 0, 0, nullptr, false, 0, 0, false, 0},
      {"skip flag", 0, PART_VISIBLE_ALL, 1, nullptr, false, 0, 0, false, 0},
      {"no candidates", 0, PART_VISIBLE_ALL, 0, "$none", false, 0, 0, true, 0},
      {"marked empty", 0, PART_VISIBLE_ALL, 0, "$none", true, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    part->visible = c.visible;
    part->retrieval_flags = c.skip;
    Log log;
    PretRequest q{};
    q.filter_field = c.filter;
    Pret* p = Search(&log, q);
    ASSERT_NE(p, nullptr);
    if (c.covered > 0) {
      ASSERT_EQ(PretNmapInsert(gsv, p->done, base, c.covered), 0);
    }
    if (c.mark_empty) p->progress = RetEngMarkEmpty;
    EXPECT_EQ(RetEngAcalc(gsv, p), 0) << Messages();
    EXPECT_EQ(Listed(p), Even({part}, c.from, c.to));
    EXPECT_EQ(p->parts_done, 1);
    EXPECT_EQ(p->docs_done, 150u);
    if (c.mark_empty) {
      EXPECT_EQ(part->retrieval_flags & PART_SKIP_RETRIEVAL, PART_SKIP_RETRIEVAL);
    } else if (c.handed_over) {
      EXPECT_EQ(log.states, (std::vector<int64_t>{base, -1}));
      EXPECT_EQ(log.candidates, std::vector<uint16_t>{c.candidates});
    } else {
      EXPECT_EQ(log.states, std::vector<int64_t>{-1});
    }
    // Every map insert leaves the partition's whole range done.
    uint16_t covered = 0, remaining = 0;
    EXPECT_EQ(PretNmapCover(gsv, p->done, base, 150, &covered, &remaining), 1);
    EXPECT_EQ(PretFree(gsv, p), 0);
  }
}

// A task run: the task holds a reference while it runs and drops it at the end.
TEST_F(EngineTaskTest, TaskRunHoldsAReference) {
  PartDbs* a = Part("a", 20);
  PartDbs* b = Part("b", 9);
  Log log;
  Pret* p = Search(&log);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(RetEngAcalcStart(gsv, TASK_SELF, p), 0);
  EXPECT_EQ(p->refs, 2);
  EXPECT_NE(p->task, nullptr);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_EQ(p->refs, 1);
  EXPECT_EQ(p->task, nullptr);
  EXPECT_EQ(log.states, (std::vector<int64_t>{b->first_key, a->first_key, -1}));
  EXPECT_EQ(Listed(p), Even({a, b}));
  EXPECT_EQ(PretFree(gsv, p), 0);
  EXPECT_EQ(Registered(), 0);
}

// A live search waits when the partitions are exhausted, takes a partition opened while it waits
// once woken, tells each wait once and the end once, and a cancel while waiting ends it with its
// reference dropped.
TEST_F(EngineTaskTest, LiveSearchFindsAPartitionOpenedWhileItWaits) {
  PartDbs* a = Part("a", 8);
  Log log;
  PretRequest q{};
  q.live = 1;
  Pret* p = Search(&log, q);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(RetEngAcalcStart(gsv, TASK_SELF, p), 0);
  YieldUntil(log, 2);
  EXPECT_EQ(log.states, (std::vector<int64_t>{a->first_key, 0}));
  ASSERT_NE(p->acc, nullptr);
  EXPECT_EQ(p->acc->waiting, 1);
  // Without a wake the wait goes on.
  for (int i = 0; i < 5; ++i) Yield();
  EXPECT_EQ(log.states.size(), 2u);
  PartDbs* b = Part("b", 6);
  EXPECT_EQ(RetEngWakeWaiting(gsv), 0);
  YieldUntil(log, 4);
  EXPECT_EQ(log.states, (std::vector<int64_t>{a->first_key, 0, b->first_key, 0}));
  EXPECT_EQ(Listed(p), Even({a, b}));
  // A cancellation of the task while it waits ends the run normally.
  ASSERT_NE(p->task, nullptr);
  EXPECT_EQ(TaskCancel(gsv, p->task, 0), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_EQ(log.states, (std::vector<int64_t>{a->first_key, 0, b->first_key, 0, -1}));
  EXPECT_EQ(p->task, nullptr);
  EXPECT_EQ(p->refs, 1);
  EXPECT_EQ(PretFree(gsv, p), 0);

  // Freed while it waits: the free returns 0 and the task drops the last reference, telling no
  // one of the end.
  Log second;
  Pret* s = Search(&second, q);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(RetEngAcalcStart(gsv, TASK_SELF, s), 0);
  YieldUntil(second, 3);
  EXPECT_EQ(second.states, (std::vector<int64_t>{b->first_key, a->first_key, 0}));
  EXPECT_EQ(PretFree(gsv, s), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_EQ(second.states.size(), 3u);
  EXPECT_EQ(Registered(), 0);
}

int compares = 0;
int Counting(int32_t a, int32_t b, uintptr_t) {
  ++compares;
  return a < b ? -1 : a > b ? 1 : 0;
}

// A search freed (and its list let go, as its holder does) while its task is inside a pass or a
// sort: the task ends at its next yield and touches nothing freed.
TEST_F(EngineTaskTest, FreedWhileItsTaskIsInsideAPassOrASort) {
  Part("small", 30);
  Part("big", 3000);  // the newest, so the first: its sort yields every 512 comparisons
  const SortSpecEntry spec[] = {{"", SORT_DESC, nullptr, Counting, 0},
                                {nullptr, 0, nullptr, nullptr, 0}};
  bool inside_sort = false;
  for (int yields = 1; yields <= 12; ++yields) {
    SCOPED_TRACE(yields);
    PretRequest q{};
    q.sort = spec;
    Pret* p = Search(nullptr, q);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(RetEngAcalcStart(gsv, TASK_SELF, p), 0);
    compares = 0;
    for (int i = 0; i < yields; ++i) Yield();
    if (compares > 0 && p->task != nullptr && p->parts_done == 0) inside_sort = true;
    DlstObj* list = p->list;
    EXPECT_EQ(PretFree(gsv, p), 0);
    Forget(list);
    EXPECT_EQ(DlstObjFree(gsv, list), 0);
    EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
    EXPECT_EQ(Registered(), 0);
  }
  EXPECT_TRUE(inside_sort);
}

// A run reads a node's stored evaluation when its stamp matches, unless the topic directory was
// reloaded since the search was made.
TEST_F(EngineTest, StoredEvaluationsServeUntilTheTopicsChange) {
  std::vector<PartDoc> docs;
  for (uint32_t d = 0; d < 10; ++d)
    docs.push_back({"ks" + std::to_string(d), 0, 0, {d % 2 == 0 ? "alpha" : "beta"}});
  PartDbs* part = Partition("s", docs, 1);
  ASSERT_NE(part, nullptr);
  const TopicId node = Word("alpha");
  ASSERT_EQ(TpcAttrIntSet(gsv, node, TPC_ATTR_IID, 3), 0);
  ASSERT_EQ(TpcAttrIntSet(gsv, node, TPC_ATTR_STAMP, 7), 0);
  // The stored evaluation says documents 1 and 3 match: not what the words say.
  RetPart* state = State(part);
  ASSERT_NE(state, nullptr);
  std::vector<uint8_t> stored(10, 0);
  stored[1] = stored[3] = 100;
  ASSERT_EQ(EvPartResultWrite(gsv, 3, 7, stored.data(), 8, state), 0) << Messages();
  Free(state);
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    PretRequest q{};
    q.query_topic = node;
    Pret* p = Search(nullptr, q);
    ASSERT_NE(p, nullptr);
    if (changed) gsv->hooks.topics_changed(gsv);
    EXPECT_EQ(RetEngAcalc(gsv, p), 0) << Messages();
    const Keys want = changed ? Even({part}) : Keys{part->first_key + 1, part->first_key + 3};
    EXPECT_EQ(Listed(p), want);
    EXPECT_EQ(PretFree(gsv, p), 0);
  }
}

int changes = 0;
int stop_answer = 0;
int Changed(Gsv*, uintptr_t, DlstObj*, int) {
  ++changes;
  return stop_answer;
}

// When the progress step tells the application: at once for the first hits, then at most once a
// second, always at the end and at each wait; times 24 days apart in either direction are told
// apart although the 32-bit ticks wrap. A non-zero answer asks the search to stop.
TEST_F(EngineTest, ProgressNotifications) {
  PartDbs* part = Part("n", 4);
  Pret* p = Search(nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(DlstSetValue(gsv, p->list, DLST_INFO_CHANGE, reinterpret_cast<uintptr_t>(Changed)), 0);
  const uint16_t hit[1] = {0};
  const uint16_t scores[4] = {10000, 0, 0, 0};
  struct Case {
    const char* label;
    int64_t due;     // next notification relative to now (bit 0 set: one was given); kUnset: none
    bool partition;  // a partition's call (else the end's)
    uint16_t hits;
    int answer;
    bool told;
    bool stop;
  };
  constexpr int64_t kUnset = INT64_MIN;
  const Case cases[] = {
      {"first hits", kUnset, true, 1, 0, true, false},
      {"first partition without hits", kUnset, true, 0, 0, false, false},
      {"half a second ahead", 500, true, 1, 0, false, false},
      {"half a second ago", -500, true, 0, 0, true, false},
      {"24 days ahead", 0x7FFF0000, true, 1, 0, false, false},
      {"24 days ago", -0x7FFF0000, true, 0, 0, true, false},
      {"the end, ahead of time", 500, false, 0, 0, true, false},
      {"asked to stop", -500, true, 0, 1, true, true},
      {"stop in the high half only", -500, true, 0, 0x10000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint32_t now = KDATE_milli(gsv);
    p->next_notify = c.due == kUnset ? 0 : (now + static_cast<uint32_t>(c.due)) | 1u;
    p->stop = 0;
    changes = 0;
    stop_answer = c.answer;
    const uint32_t base = c.partition ? part->first_key : 0;
    EXPECT_EQ(PretProgress(gsv, p, base, 4, 1, c.hits, hit, scores), 0) << Messages();
    EXPECT_EQ(changes, c.told ? 1 : 0);
    EXPECT_EQ(p->stop, c.stop ? 1 : 0);
    if (c.told) {
      // The next one is due a second later.
      EXPECT_EQ(p->next_notify & 1u, 1u);
      EXPECT_LE(static_cast<int32_t>(p->next_notify - now), 1001 + 100);
      EXPECT_GE(static_cast<int32_t>(p->next_notify - now), 1000);
    }
  }
  stop_answer = 0;
  EXPECT_EQ(PretFree(gsv, p), 0);
}

// A request that fails at any step leaves nothing: both outputs null, no object registered,
// every field's use count as before, no numbered field left.
TEST_F(EngineTest, FailuresLeaveNothingBehind) {
  EmptyField("$have");
  const TopicId topic = Word("alpha");
  struct Case {
    const char* label;
    PretRequest q;
    int code;
  };
  auto request = [&](auto edit) {
    PretRequest q{};
    q.no_security = 1;
    q.sort = kByScore;
    q.extra1 = "$have";
    q.query_topic = topic;
    edit(q);
    return q;
  };
  const Case cases[] = {
      {"query field missing", request([](PretRequest& q) { q.query_field = "$missing"; }),
       DFLD_E_NOT_FOUND},
      {"filter field missing", request([](PretRequest& q) { q.filter_field = "$missing"; }),
       DFLD_E_NOT_FOUND},
      {"second extra field missing", request([](PretRequest& q) { q.extra2 = "$missing"; }),
       DFLD_E_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    recorder.messages.clear();
    const uint16_t uses = DfldFind(gsv, "$have", 0)->uses;
    Pret* p = reinterpret_cast<Pret*>(1);
    DlstObj* list = reinterpret_cast<DlstObj*>(1);
    EXPECT_EQ(PretNew(gsv, &p, &list, &c.q, nullptr), -2);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(Reported(c.code)) << Messages();
    EXPECT_EQ(Registered(), 0);
    EXPECT_EQ(DfldFind(gsv, "$have", 0)->uses, uses);
    intptr_t cursor = 0;
    EXPECT_EQ(DfldLoop(gsv, &cursor, 0), nullptr);  // no numbered field remains
  }
}

}  // namespace
