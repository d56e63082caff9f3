// The work pass: when a pass is due, its three phases over the log, a failed transaction kept for
// the planner or given up, a commit that finds its transaction gone, the rest of a bulk file
// queued again, and the reports sent to the status callback.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "collection/trn_fixture.h"

namespace zyn_test {
namespace {

using Strings = std::vector<std::string>;

// What a test keeps of one status record. The keys are copied into strings so that they can be
// compared after the callback has returned.
struct Report {
  int event;
  uint32_t kind;
  uint32_t phase;
  uint32_t progress;
  Strings keys;
};

// The arg is the fixture's reports vector, set as status_arg in SetUp. The record's activity
// becomes kind and its one becomes phase: 1 for progress, 2 for the end of a transaction.
int RecordStatus(void* arg, const ZynCollStatusRecord* r) {
  Report rep{r->event, r->activity, r->one, r->progress, {}};
  for (uint16_t i = 0; i < r->message_count; ++i) rep.keys.push_back(r->messages[i]);
  static_cast<std::vector<Report>*>(arg)->push_back(rep);
  return 0;
}

class WorkPassTest : public TrnTest {
 protected:
  void SetUp() override {
    TrnTest::SetUp();
    c->status_callback = RecordStatus;
    c->status_arg = &reports;
    // 0x0803 is 2048 + 2 + 1. The bit 1024 is not in it, so progress reports stay off unless a
    // test adds it.
    c->status_mask = 0x0803;
  }
  void TearDown() override {
    // Cleared first so that the base teardown sends nothing to this fixture.
    c->status_callback = nullptr;
    TrnTest::TearDown();
  }
  // A transaction record as StartWork hands it over.
  TrnTrans* Trans(uint32_t number, int command, const Strings& keys) {
    // The caller frees the record with trnRecFree. Its expected end lies 300 seconds ahead, so it
    // does not count as overdue, and its entries start with no retries and no bulk range.
    TrnTrans* t = trnRecTransNew(gsv);
    t->collection = c;
    t->command = command;
    t->number = number;
    t->start = now;
    t->expected_end = now + 300;
    for (const std::string& k : keys) trnRecEntryAdd(gsv, t, k.c_str(), 0, 0, 0, 0);
    return t;
  }
  using TrnTest::Trans;
  std::vector<Report> reports;
};

TEST_F(WorkPassTest, NotDueOrNotServicedTouchesNothing) {
  Log(Last() + "SUBMIT 0 ADD \"a\"\n");
  const std::string before = Read(TrnTest::Trans("data.trn"));
  struct Case {
    const char* name;
    uint32_t interval;
    uint32_t last;
    uint16_t level;
  };
  // Each case has a single reason to do nothing. With an interval of -1 the last pass lies at 0,
  // so the elapsed time alone would make a pass due; with level 1 the interval is 0, so only the
  // service level holds it back.
  const Case cases[] = {
      {"work_interval not elapsed", 3600, now, 0x7FE},
      {"work_interval -1", 0xFFFFFFFFu, 0, 0x7FE},
      {"not serviced", 0, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->policy->work_interval = k.interval;
    c->last_work = k.last;
    c->service_level = k.level;
    EXPECT_EQ(zynMultWorkPass(c), 0);
    // The log must be the same byte for byte, and no temp.trn may appear: the pass has to stop
    // before it starts a new log.
    EXPECT_EQ(Read(TrnTest::Trans("data.trn")), before);
    EXPECT_FALSE(Exists(TrnTest::Trans("temp.trn")));
  }
}

TEST_F(WorkPassTest, APassAbsorbsWorkFilesAndCarriesOutOneTransaction) {
  Log(Last());
  WorkFile("t0000001", "ADD", {"doc1", "doc2"});
  WorkFile("t0000002", "DEL", {"gone"});
  // The deletion goes first; the addition is still queued.
  EXPECT_EQ(zynMultWorkPass(c), 1) << Messages();
  std::string log = Read(TrnTest::Trans("data.trn"));
  EXPECT_EQ(Lines(log, "START").size(), 0u) << log;
  Strings submits = Lines(log, "SUBMIT");
  // Both work files are in the log by now. The DEL is already committed, and the two submissions
  // left are doc1 and doc2, one line for each key of the first file.
  ASSERT_EQ(submits.size(), 2u) << log;
  EXPECT_FALSE(Exists(Work("t0000001.wrk")));
  EXPECT_FALSE(Exists(Work("t0000002.wrk")));
  EXPECT_FALSE(Exists(TrnTest::Trans("temp.trn")));
  // Then the addition, and then nothing.
  EXPECT_EQ(zynMultWorkPass(c), 1) << Messages();
  log = Read(TrnTest::Trans("data.trn"));
  EXPECT_EQ(Lines(log, "SUBMIT").size(), 0u) << log;
  EXPECT_EQ(zynMultWorkPass(c), 0) << Messages();
  // Every transaction with a kind ends with its report, though the mask asks for no progress.
  int ends = 0;
  // Progress is counted in thousandths, so 1000 is the full end. Two ends are expected, not three:
  // doc1 and doc2 went together in one transaction, the deletion in the other.
  for (const Report& r : reports) ends += r.event == 1024 && r.phase == 2 && r.progress == 1000;
  EXPECT_EQ(ends, 2);
  // No transaction lock is left behind.
  for (const auto& e : std::filesystem::directory_iterator(c->paths[kPathTrans]))
    EXPECT_NE(e.path().extension(), ".lck") << e.path();
}

TEST_F(WorkPassTest, AFailedTransactionStaysForThePlannerThenComesBack) {
  // Backups are not built yet: the work fails.
  c->policy->est_work_length = 0;
  Log(Last() + "SUBMIT 0 BACKUP \"b.arg\"\n");
  // The pass returns 1 although the work fails: the result tells that a transaction was taken on,
  // not that it succeeded.
  EXPECT_EQ(zynMultWorkPass(c), 1) << Messages();
  std::string log = Read(TrnTest::Trans("data.trn"));
  Strings starts = Lines(log, "START");
  ASSERT_EQ(starts.size(), 1u) << log;
  EXPECT_EQ(Lines(log, "SUBMIT").size(), 0u) << log;
  // The line begins "START 0 ", eight characters, so the number runs from index 8 to the next
  // space. "START 0 12 BACKUP" would give "12", which is padded to 00000012 for the lock name. The
  // lock must be gone even though the transaction stays open.
  const std::string number = starts[0].substr(8, starts[0].find(' ', 8) - 8);
  EXPECT_FALSE(Exists(TrnTest::Trans(std::string(8 - number.size(), '0') + number + ".lck")));
  // Once its expected end has passed, the next planning puts the entry back, retried once.
  sleep(2);
  TrnTrans* t = nullptr;
  int more = 0;
  // Planning writes its result to temp.trn, which is why the checks below read that file and not
  // data.trn. No transaction is handed out; the entry is only put back, its retry field raised
  // from 0 to 1.
  ASSERT_EQ(Plan(&t, &more, TRN_SERVE_ADD), 0) << Messages();
  EXPECT_EQ(t, nullptr);
  log = Read(TrnTest::Trans("temp.trn"));
  EXPECT_EQ(Lines(log, "START").size(), 0u) << log;
  EXPECT_EQ(Lines(log, "SUBMIT 1 BACKUP \"b.arg\"").size(), 1u) << log;
}

// Each case writes a log, builds the transaction record by hand and commits it directly, without a
// pass. Record and log can therefore disagree, as in the case where the record has number 7 and
// the log only knows 9.
TEST_F(WorkPassTest, CommitCases) {
  struct Case {
    const char* name;
    std::string log;
    int command;
    uint32_t number;
    int16_t retry;
    bool failed;
    int bulk_start;
    int bulk_count;
    Strings starts_after;   // START lines left (prefixes)
    Strings submits_after;  // SUBMIT lines left (prefixes)
    const char* reported;   // a message expected, or null
  };
  const uint32_t end = now + 300;
  const Case cases[] = {
      {"a failed WORDS at its retry limit is given up",
       Start(7, "WORDS", now, end, {}, 3),
       TRN_CMD_WORDS,
       7,
       3,
       true,
       0,
       0,
       {},
       {},
       "WORDS"},
      {"a failed WORDS with retries left stays",
       Start(7, "WORDS", now, end, {}, 1),
       TRN_CMD_WORDS,
       7,
       1,
       true,
       0,
       0,
       {"START 1 7 WORDS"},
       {},
       nullptr},
      {"a transaction no longer in the log changes nothing",
       Start(9, "CLEAN", now, end, {}) + "SUBMIT 0 ADD \"x\"\n",
       TRN_CMD_CLEAN,
       7,
       0,
       false,
       0,
       0,
       {"START 0 9 CLEAN"},
       {"SUBMIT 0 ADD \"x\""},
       nullptr},
      {"the rest of a bulk file is queued again at the head",
       Start(7, "BULKADD", now, end, {"BULKADD 0 \"f.blk\" 0 10 1"}) + "SUBMIT 0 ADD \"x\"\n",
       TRN_CMD_BULKADD,
       7,
       0,
       false,
       10,
       25,
       {},
       {"SUBMIT 0 BULKADD \"f.blk\" 10 25", "SUBMIT 0 ADD"},
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Log(Last() + k.log);
    const std::string before = Read(TrnTest::Trans("data.trn"));
    TrnTrans* t = Trans(k.number, k.command, {});
    // The log's START entry covers the range already taken, start 0 and count 10. The record holds
    // what is left, start 10 and count 25, and the commit must queue exactly that as "f.blk" 10
    // 25, ahead of the waiting ADD.
    if (k.command == TRN_CMD_BULKADD) {
      trnRecEntryAdd(gsv, t, "f.blk", 0, k.bulk_start, k.bulk_count, 1);
    }
    t->retry = k.retry;
    t->failed = k.failed ? 1 : 0;
    reports.clear();
    EXPECT_EQ(zynWorkCommit(c->core, c, t), 0) << Messages();
    const std::string after = Read(TrnTest::Trans("data.trn"));
    // This condition picks out only the failed WORDS with retries left: the one at its limit
    // expects no START line, and the other cases have not failed.
    if (k.starts_after.size() == 1 && k.submits_after.empty() && k.failed) {
      EXPECT_EQ(after, before);  // kept for the planner: the log is not touched
    }
    const Strings starts = Lines(after, "START");
    // The counts are asserted before the loops so that indexing the expected lines stays in range.
    // Only prefixes are compared, as START lines go on with times.
    ASSERT_EQ(starts.size(), k.starts_after.size()) << after;
    for (size_t i = 0; i < starts.size(); ++i)
      EXPECT_EQ(starts[i].compare(0, k.starts_after[i].size(), k.starts_after[i]), 0) << starts[i];
    const Strings submits = Lines(after, "SUBMIT");
    ASSERT_EQ(submits.size(), k.submits_after.size()) << after;
    for (size_t i = 0; i < submits.size(); ++i)
      EXPECT_EQ(submits[i].compare(0, k.submits_after[i].size(), k.submits_after[i]), 0)
          << submits[i];
    if (k.reported != nullptr) {
      EXPECT_TRUE(Has(k.reported)) << Messages();
    }
    EXPECT_FALSE(Exists(TrnTest::Trans("temp.trn")));
    // The commands in this table all have a kind, so each commit must finish with an end report,
    // also when the transaction was given up, kept, or not found in the log.
    if (trnCommandKind(k.command) >= 0) {
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().event, 1024);
      EXPECT_EQ(reports.back().phase, 2u);
    }
    trnRecFree(gsv, t);
  }
}

TEST_F(WorkPassTest, ProgressIsSentOnlyForwardAndWithinThePhase) {
  // Progress reports, unlike end reports, are sent only if the mask has 1024.
  c->status_mask = 0x0803 | 1024;
  TrnTrans* t = Trans(3, TRN_CMD_ADD, {});
  DocPrepWork* w = nullptr;
  // The transaction travels as the callback argument of the work, which is how zynWorkProgress
  // gets from w to the collection and its status callback.
  ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, reinterpret_cast<uintptr_t>(t), zynWorkProgress, &w), 0);
  const char* keys[] = {"k0", "k1", "k2", "k3"};
  ASSERT_EQ(DocPrepWorkFill(w, static_cast<int16_t>(DOC_PREP_NAME), 4,
                            reinterpret_cast<const uintptr_t*>(keys)),
            0);
  // This phase covers 10 to 50 percent of the whole, so progress within it is scaled to a span of
  // 40.
  w->first_percent = 10;
  w->last_percent = 50;
  struct Step {
    uintptr_t percent;
    uint32_t index;
    int sent;  // progress sent, or -1 for none
    const char* key;
  };
  // The steps depend on their order, since the last value sent is remembered in between. With a
  // percent of 0 the index over the four entries sets the share; otherwise the percent does. Index
  // 9 counts as 4 of 4, which gives 10 + 40 = 50 percent, sent as 500.
  const Step steps[] = {
      {0, 1, 200, "k1"},    // 10 + 40 * 1 / 4 = 20 %
      {0, 1, -1, nullptr},  // not above the last
      {50, 0, 300, "k0"},   // 10 + 40 * 50 / 100 = 30 %
      {0, 9, 500, "k3"},    // past the end: the last entry
  };
  for (const Step& s : steps) {
    reports.clear();
    EXPECT_EQ(zynWorkProgress(w, s.percent, s.index), 0);
    if (s.sent < 0) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].event, 1024);
    EXPECT_EQ(reports[0].phase, 1u);
    // 0 is the kind of ADD, the same value trnCommandKind gives.
    EXPECT_EQ(reports[0].kind, 0u);
    EXPECT_EQ(reports[0].progress, static_cast<uint32_t>(s.sent));
    EXPECT_EQ(reports[0].keys, Strings{s.key});
  }
  DocPrepWorkFree(w);
  trnRecFree(gsv, t);
}

TEST_F(WorkPassTest, EndReportsListProcessedAndUnprocessedKeys) {
  struct Case {
    const char* name;
    int command;
    bool failed;
    uint32_t mask;
    int new_revision;
    // An event number is also its bit in the mask: 0x010 is 16 for added keys, 0x100 is 256 for
    // deleted ones, 0x200 is 512 for keys not processed. 1024 comes even with a mask of 0, while
    // 2048 needs both its bit and a new revision.
    std::vector<std::pair<int, Strings>> events;  // in order
  };
  // Entries: "a" done, "b" not done, "c" done but a later entry has its key.
  const Case cases[] = {
      {"an addition",
       TRN_CMD_ADD,
       false,
       0x0803 | 0x010 | 0x200,
       1,
       {{16, {"a"}}, {512, {"b"}}, {1024, {}}, {2048, {}}}},
      {"a failed addition reports every key as not processed",
       TRN_CMD_ADD,
       true,
       0x0803 | 0x010 | 0x200,
       0,
       {{512, {"a", "b"}}, {1024, {}}}},
      {"an update without the update bit", TRN_CMD_UPDATE, false, 0x0803 | 0x010, 0, {{1024, {}}}},
      {"only the end report without list bits", TRN_CMD_ADD, false, 0, 1, {{1024, {}}}},
      {"deletions count the delete bit",
       TRN_CMD_DEL,
       false,
       0x100 | 0x200,
       0,
       {{256, {"b"}}, {512, {"a"}}, {1024, {}}}},
      {"no kind: no report", TRN_CMD_LOGCLEAN, false, 0xFFFF, 1, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TrnTrans* t = Trans(3, k.command, {});
    t->failed = k.failed ? 1 : 0;
    DocPrepWork* w = nullptr;
    ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, reinterpret_cast<uintptr_t>(t), nullptr, &w), 0);
    const bool del = k.command == TRN_CMD_DEL;
    // What counts as done depends on the command: deletions look for DOC_PREP_DONE, the others
    // here for the value 2.
    const uint16_t done = del ? DOC_PREP_DONE : 2;
    // For deletions "b" is the done one.
    const std::pair<const char*, uint16_t> entries[] = {
        {"a", static_cast<uint16_t>(del ? 0 : done)},
        {"b", static_cast<uint16_t>(del ? done : 0)},
        {"c", static_cast<uint16_t>(done | 0x4000)}};
    // The 0x4000 on "c" marks it as superseded by a later entry with its key. It is listed neither
    // as processed nor as unprocessed, not even when the whole transaction failed.
    for (const auto& e : entries)
      ASSERT_EQ(DocPrepWorkAdd(w, static_cast<uint16_t>(DOC_PREP_NAME | e.second),
                               reinterpret_cast<uintptr_t>(e.first), 0, nullptr),
                0);
    t->work = w;
    c->status_mask = k.mask;
    reports.clear();
    EXPECT_EQ(zynWorkReport(gsv, c, t, k.new_revision), 0);
    // Asserted first because the loop indexes the expected events by report. For LOGCLEAN both are
    // empty and the loop does not run.
    ASSERT_EQ(reports.size(), k.events.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].event, k.events[i].first);
      EXPECT_EQ(reports[i].keys, k.events[i].second);
      EXPECT_EQ(reports[i].kind, static_cast<uint32_t>(trnCommandKind(k.command)));
    }
    DocPrepWorkFree(w);
    trnRecFree(gsv, t);
  }
}

}  // namespace
}  // namespace zyn_test
