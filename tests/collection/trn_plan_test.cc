// The planner: what it chooses from a log and the pending work files, the order of its
// priorities and conflicts, the put-back of abandoned transactions, and the next log it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/trn_fixture.h"

namespace zyn_test {
namespace {

using Strings = std::vector<std::string>;

class TrnPlanTest : public TrnTest {};

TEST_F(TrnPlanTest, NothingToDoWritesNoLogButAbsorbedWorkFilesDo) {
  Log(Last());
  TrnTrans* t = nullptr;
  int more = 1;
  ASSERT_EQ(Plan(&t, &more), 0) << Messages();
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(more, 0);
  EXPECT_FALSE(Exists(Trans("temp.trn")));

  // A submission service level that takes nothing: the work file is absorbed into the log.
  WorkFile("t0000001", "ADD", {"doc1"});
  ASSERT_EQ(Plan(&t, &more, TRN_SERVE_DELETE), 0) << Messages();
  EXPECT_EQ(t, nullptr);
  ASSERT_TRUE(Exists(Trans("temp.trn")));
  const Strings submits = Lines(Read(Trans("temp.trn")), "SUBMIT");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_NE(submits[0].find("ADD \"doc1\""), std::string::npos) << submits[0];
}

TEST_F(TrnPlanTest, PrioritiesAndConflicts) {
  struct Case {
    const char* name;
    std::string log;  // after the LAST lines: open transactions and queued submissions
    uint32_t level;
    int command;  // planned, or 0 for none
    Strings keys;
    int more;
    uint32_t status = kStatusOk;
  };
  const uint32_t end = now + 1000;  // open transactions that are still running
  const Case cases[] = {
      {"purge first",
       "SUBMIT 0 ADD \"a\"\nSUBMIT 0 PURGE \"p.arg\"\n",
       0x7FE,
       TRN_CMD_PURGE,
       {"p.arg"},
       0},
      {"deletions before additions",
       "SUBMIT 0 ADD \"a\"\nSUBMIT 0 DEL \"d\"\n",
       0x7FE,
       TRN_CMD_DEL,
       {"d"},
       0},
      {"DELBYID before DEL",
       "SUBMIT 0 DEL \"d\"\nSUBMIT 0 DELBYID \"7\"\n",
       0x7FE,
       TRN_CMD_DELBYID,
       {"7"},
       0},
      {"a delete waits behind an open merge",
       Start(5, "MRG", now, end, {"MRG 0 \"parts/00000001\""}, 0, 3) +
           "SUBMIT 0 DEL \"d\"\nSUBMIT 0 ADD \"a\"\n",
       0x7FE,
       TRN_CMD_ADD,
       {"a"},
       1},
      {"additions go on beside a merge",
       Start(5, "MRG", now, end, {"MRG 0 \"parts/00000001\""}, 0, 3) + "SUBMIT 0 ADD \"a\"\n",
       0x7FE,
       TRN_CMD_ADD,
       {"a"},
       0},
      {"ADD before BULKADD",
       "SUBMIT 0 BULKADD \"b.blk\" 0 5 0\nSUBMIT 0 ADD \"a\"\n",
       0x7FE,
       TRN_CMD_ADD,
       {"a"},
       0},
      {"an update waits behind an open squeeze",
       Start(5, "SQUEEZE", now, end, {"SQUEEZE 0 \"parts/00000001\""}, 0, 3) +
           "SUBMIT 0 UPDATE \"u\"\n",
       0x7FE,
       0,
       {},
       1},
      {"an UPDATE of a key an open ADD holds stays pending",
       Start(5, "ADD", now, end, {"ADD 0 \"Key\""}, 0, 3) + "SUBMIT 0 UPDATE \"key\"\n",
       0x7FE,
       0,
       {},
       1},
      {"the other updates go",
       Start(5, "ADD", now, end, {"ADD 0 \"Key\""}, 0, 3) +
           "SUBMIT 0 UPDATE \"key\"\nSUBMIT 0 UPDATE \"other\"\n",
       0x7FE,
       TRN_CMD_UPDATE,
       {"other"},
       1},
      {"two updates of one key become one entry",
       "SUBMIT 0 UPDATE \"k\"\nSUBMIT 0 UPDATE \"j\"\nSUBMIT 0 UPDATE \"K\"\n",
       0x7FE,
       TRN_CMD_UPDATE,
       {"j", "K"},
       0},
      {"a collection marked DOWN plans only PURGE",
       "SUBMIT 0 ADD \"a\"\n",
       0x7FE,
       0,
       {},
       0,
       kStatusDown},
      {"DOWN still purges",
       "SUBMIT 0 ADD \"a\"\nSUBMIT 0 PURGE \"p.arg\"\n",
       0x7FE,
       TRN_CMD_PURGE,
       {"p.arg"},
       0,
       kStatusDown},
      {"a backup waits behind an open CLEAN",
       Start(5, "CLEAN", now, end, {}) + "SUBMIT 0 BACKUP \"b.arg\"\n",
       0x7FE,
       0,
       {},
       1},
      {"the service level holds additions back",
       "SUBMIT 0 ADD \"a\"\n",
       TRN_SERVE_DELETE,
       0,
       {},
       0},
      {"ABOUT needs an adding or deleting level",
       "SUBMIT 0 ABOUT \"x.abt\"\n",
       TRN_SERVE_DELETE,
       TRN_CMD_ABOUT,
       {"x.abt"},
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Log(Last() + k.log);
    std::filesystem::remove(Trans("temp.trn"));
    c->status = k.status;
    c->plan_counter = 0;
    TrnTrans* t = nullptr;
    int more = 0;
    ASSERT_EQ(Plan(&t, &more, k.level), 0) << Messages();
    EXPECT_EQ(more, k.more);
    if (k.command == 0) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->command, k.command);
    EXPECT_EQ(Keys(t), k.keys);
    EXPECT_EQ(t->collection, c);
    // The new transaction is in the next log; its entries are no longer queued.
    const std::string next = Read(Trans("temp.trn"));
    const Strings starts = Lines(next, "START 0 " + std::to_string(t->number) + " ");
    EXPECT_EQ(starts.size(), 1u) << next;
    for (const std::string& key : k.keys)
      for (const std::string& s : Lines(next, "SUBMIT"))
        EXPECT_EQ(s.find("\"" + key + "\""), std::string::npos) << s;
    Free(t);
  }
  c->status = kStatusOk;
}

TEST_F(TrnPlanTest, NumbersTimesAndParts) {
  Log(Last() + Start(41, "MRG", now, now + 1000, {"MRG 0 \"parts/00000002\""}, 0, 17) +
      "SUBMIT 0 ADD \"a\"\n");
  TrnTrans* t = nullptr;
  int more = 0;
  ASSERT_EQ(Plan(&t, &more), 0) << Messages();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->number, 42u);  // the highest number plus one
  EXPECT_GE(t->start, now);
  EXPECT_EQ(t->expected_end, t->start + 300);
  EXPECT_GT(t->part, 17);  // never a part the log names
  Free(t);
}

TEST_F(TrnPlanTest, DocumentAndBulkLimits) {
  c->policy->max_new_docs = 2;
  struct Case {
    const char* name;
    std::string queue;
    int command;
    Strings keys;
  };
  const Case cases[] = {
      {"at most max_new_docs documents",
       "SUBMIT 0 ADD \"a\"\nSUBMIT 0 ADD \"b\"\nSUBMIT 0 ADD \"c\"\n",
       TRN_CMD_ADD,
       {"a", "b"}},
      {"a bulk file larger than the limit is taken alone",
       "SUBMIT 0 BULKADD \"big\" 0 50  0 \nSUBMIT 0 BULKADD \"small\" 0 1  0 \n",
       TRN_CMD_BULKADD,
       {"big"}},
      {"bulk files are taken while they fit",
       "SUBMIT 0 BULKADD \"x\" 0 1  0 \nSUBMIT 0 BULKADD \"y\" 0 1  1 \nSUBMIT 0 BULKADD \"z\" 0 1 "
       " "
       "0 \n",
       TRN_CMD_BULKADD,
       {"x", "y"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Log(Last() + k.queue);
    TrnTrans* t = nullptr;
    int more = 0;
    ASSERT_EQ(Plan(&t, &more), 0) << Messages();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->command, k.command);
    EXPECT_EQ(Keys(t), k.keys);
    if (k.command == TRN_CMD_BULKADD && t->count == 2) {
      EXPECT_EQ(t->bulk_flags[1], 1);
      EXPECT_EQ(t->bulk_total, 2);
    }
    Free(t);
  }
}

TEST_F(TrnPlanTest, MaintenanceComesFirstEveryTwelfthPlanning) {
  // A CLEAN request and additions both wait; the counter decides which goes first.
  for (uint32_t counter : {0u, 10u, 11u, 12u}) {
    SCOPED_TRACE(counter);
    Log(Last() + "SUBMIT 0 ADD \"a\"\nSUBMIT 0 CLEAN \"now\"\n");
    c->plan_counter = counter;
    TrnTrans* t = nullptr;
    int more = 0;
    ASSERT_EQ(Plan(&t, &more), 0) << Messages();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->command, counter >= 11 ? TRN_CMD_CLEAN : TRN_CMD_ADD);
    EXPECT_EQ(c->plan_counter, counter >= 11 ? 0u : counter + 1);
    Free(t);
  }
  // Eleven plannings of additions in a row, then the twelfth puts maintenance first.
  c->plan_counter = 0;
  std::string queue;
  for (int i = 0; i < 12; ++i) queue += "SUBMIT 0 ADD \"d" + std::to_string(i) + "\"\n";
  c->policy->max_new_docs = 1;
  Log(Last() + queue + "SUBMIT 0 CLEAN \"now\"\n");
  for (int i = 0; i < 12; ++i) {
    TrnTrans* t = nullptr;
    int more = 0;
    TrnList* list = trnListNew(gsv);
    ASSERT_EQ(trnLogPlan(c->core, c, &t, list, 0x7FE, &more), 0) << Messages();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->command, i < 11 ? TRN_CMD_ADD : TRN_CMD_CLEAN) << i;
    // The next planning starts from this one's log, without the transaction (as if done).
    ASSERT_EQ(trnLogSwap(c), 0) << Messages();
    std::string text = Read(Trans("data.trn"));
    const size_t s = text.find("START");
    const size_t e = text.find("END\n", s);
    text.erase(s, e + 4 - s);
    Log(text);
    trnListFree(list);
    Free(t);
  }
}

TEST_F(TrnPlanTest, HousekeepingWhenDueAndAbsorbedByAnOpenClean) {
  c->policy->housekeeping_interval = 60;
  Log(Last());  // never cleaned: due
  TrnTrans* t = nullptr;
  int more = 0;
  ASSERT_EQ(Plan(&t, &more, TRN_SERVE_HOUSE), 0) << Messages();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->command, TRN_CMD_CLEAN);
  EXPECT_EQ(t->count, 0);
  const std::string next = Read(Trans("temp.trn"));
  EXPECT_EQ(Lines(next, "LAST CLEAN \"0\"").size(), 0u) << next;  // the date moved to now
  Free(t);

  // An open CLEAN absorbs the new CLEAN requests: they leave the log; the log clean-up is due.
  Log(Last() + Start(3, "CLEAN", now, now + 1000, {}) + "SUBMIT 0 CLEAN \"x\"\n");
  ASSERT_EQ(Plan(&t, &more, TRN_SERVE_HOUSE), 0) << Messages();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->command, TRN_CMD_LOGCLEAN);
  EXPECT_EQ(Lines(Read(Trans("temp.trn")), "SUBMIT").size(), 0u);
  Free(t);
}

TEST_F(TrnPlanTest, AbandonedTransactionsArePutBack) {
  const uint32_t past = now - 1000;
  struct Case {
    const char* name;
    std::string open;
    bool locked;     // its lock file is held by a live process
    Strings queued;  // SUBMIT lines expected at the head of the next log, in order
    int planned;     // the command planned from them (0: none)
  };
  const Case cases[] = {
      {"an ADD's entries come back with a raised retry count",
       Start(8, "ADD", past, past + 1, {"ADD 0 \"a\"", "ADD 2 \"b\"", "ADD 3 \"c\""}, 0, 4),
       false,
       {},
       TRN_CMD_ADD},
      {"a live transaction stays however late",
       Start(8, "ADD", past, past + 1, {"ADD 0 \"a\""}, 0, 4),
       true,
       {},
       0},
      {"a merge is planned again when due",
       Start(8, "MRG", past, past + 1, {"MRG 0 \"parts/00000001\""}, 0, 4),
       false,
       {},
       0},
      {"a WORDS transaction becomes a WORDS request",
       Start(8, "WORDS", past, past + 1, {}, 1),
       false,
       {"SUBMIT 2 WORDS"},
       0},
      {"an about update whose file is gone becomes a CLEAN",
       Start(8, "ABOUT", past, past + 1, {"ABOUT 0 \"/nonexistent/x.abt\""}),
       false,
       {"SUBMIT 1 CLEAN"},
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Log(Last() + k.open);
    if (k.locked) {
      ASSERT_EQ(trnLockSet(c->core, c, 8), 0);
    }
    TrnTrans* t = nullptr;
    int more = 0;
    // Adding only: nothing else is planned from what comes back, so the next log shows it.
    ASSERT_EQ(Plan(&t, &more, TRN_SERVE_ADD), 0) << Messages();
    if (k.locked) {
      ASSERT_EQ(trnLockRelease(c->core, c, 8), 0);
    }
    if (k.planned == 0) {
      EXPECT_EQ(t, nullptr);
    } else {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->command, k.planned);
      // "c" had reached the retry limit of 3: given up and reported.
      EXPECT_EQ(Keys(t), (Strings{"a", "b"}));
      EXPECT_EQ(t->retries[0], 1);
      EXPECT_EQ(t->retries[1], 3);
      EXPECT_TRUE(Has("ADD c")) << Messages();
      Free(t);
    }
    const std::string next =
        Exists(Trans("temp.trn")) ? Read(Trans("temp.trn")) : Read(Trans("data.trn"));
    EXPECT_EQ(Lines(next, "START 0 8 ").size(), k.locked ? 1u : 0u) << next;
    const Strings submits = Lines(next, "SUBMIT");
    ASSERT_EQ(submits.size(), k.queued.size()) << next;
    for (size_t i = 0; i < submits.size(); ++i)
      EXPECT_EQ(submits[i].compare(0, k.queued[i].size(), k.queued[i]), 0) << submits[i];
    std::filesystem::remove(Trans("temp.trn"));
  }
}

TEST_F(TrnPlanTest, RequestedWordsRebuildOnlyAStaleWordList) {
  for (bool current : {false, true}) {
    SCOPED_TRACE(current);
    // A word list written after the descriptor is current.
    if (current) dir.Write("coll/assists/00000001.wld", "words");
    Log(Last() + "SUBMIT 2 WORDS \"Mon Jan 01 00:00:00 2000\"\n");
    TrnTrans* t = nullptr;
    int more = 0;
    ASSERT_EQ(Plan(&t, &more, TRN_SERVE_ASSIST), 0) << Messages();
    if (current) {
      EXPECT_EQ(t, nullptr);
    } else {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->command, TRN_CMD_WORDS);
      EXPECT_EQ(t->retry, 2);  // the request's retry count
      Free(t);
    }
    // Either way the request leaves the log.
    ASSERT_TRUE(Exists(Trans("temp.trn")));
    EXPECT_EQ(Lines(Read(Trans("temp.trn")), "SUBMIT").size(), 0u);
  }
}

TEST_F(TrnPlanTest, AParseFailureFailsThePlanning) {
  Log(Last() + "END\n");
  TrnTrans* t = nullptr;
  int more = 0;
  EXPECT_EQ(Plan(&t, &more), -2);
  EXPECT_EQ(t, nullptr);
}

}  // namespace
}  // namespace zyn_test
