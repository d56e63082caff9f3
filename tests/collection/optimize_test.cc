// The optimize steps: the merge planner's runs and windows, the squeeze and defragmentation
// planner, merges and squeezes carried out by work passes over a collection filled through
// submissions (every document found exactly once afterwards, deleted ones gone), and the reaper
// with a set clock and its markers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <zyn/bitvec.h>
#include <zyn/index.h>
#include <zyn/optimize.h>
#include "collection/trn_fixture.h"
#include "support/api_submit.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;
using Numbers = std::vector<uint32_t>;
using Strings = std::vector<std::string>;

class OptimizeTest : public TrnTest {
 protected:
  void SetUp() override {
    TrnTest::SetUp();
    fs::create_directories(dir / "docs");
  }
  void TearDown() override {
    if (saved_ != nullptr) {
      zynPddPartsFree(c, c->parts);
      c->parts = saved_;
    }
    TrnTest::TearDown();
  }
  // Replaces the handle's part list by entries numbered 1, 2, ... with these document counts
  // (the being-merged flag for the numbers in merged).
  void Parts(const std::vector<uint16_t>& docs, const Numbers& merged = {}) {
    if (saved_ == nullptr) {
      saved_ = c->parts;
      c->parts = nullptr;
    }
    zynPddPartsFree(c, c->parts);
    c->parts = nullptr;
    ZynPddPart** tail = &c->parts;
    for (size_t i = 0; i < docs.size(); ++i) {
      ZynPddPart* e = zynPddPartNew(gsv, static_cast<uint32_t>(i + 1), 0, docs[i], docs[i]);
      for (uint32_t m : merged) e->being_merged |= m == i + 1;
      *tail = e;
      tail = &e->next;
    }
  }
  static Numbers NumbersOf(char** names, int count) {
    Numbers n;
    for (int i = 0; i < count; ++i) n.push_back(zynPddPartNumber(names[i]));
    return n;
  }
  Numbers Listed() const {
    Numbers n;
    for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) n.push_back(e->number);
    return n;
  }

  // Submits and works the submission (one transaction per call).
  void Submit(uint32_t operation, const Strings& keys) {
    ASSERT_EQ(SubmitKeys(c, operation, keys, false), 0) << Messages();
    ASSERT_EQ(zynMultWorkPass(c), 1) << Messages();
  }
  // Adds n documents in parts of size documents each; their keys.
  Strings Fill(int parts, int size) {
    Strings all;
    for (int p = 0; p < parts; ++p) {
      Strings keys;
      for (int i = 0; i < size; ++i)
        keys.push_back(dir.Write("docs/d" + std::to_string(p) + "_" + std::to_string(i) + ".txt",
                                 "common word" + std::to_string(p) + " text" + std::to_string(i)));
      Submit(ZYN_SUBMIT_ADD, keys);
      all.insert(all.end(), keys.begin(), keys.end());
    }
    return all;
  }
  // The live documents of every listed part, by key: how often each key is found.
  std::map<std::string, int> LiveKeys() {
    EXPECT_EQ(zynPddLoad(c), 0) << Messages();
    std::map<std::string, int> keys;
    for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) {
      char base[IO_NAME_SIZE];
      zynPddPartPathFormat(c, e->number, base);
      KdbHandle* ddd = nullptr;
      if (KDB_open(gsv, &ddd, (std::string(base) + ".ddd").c_str(), 0) != 0) {
        ADD_FAILURE() << "part " << e->number << " does not open\n" << Messages();
        continue;
      }
      const int32_t n = KDBN_num_entries(gsv, ddd, "ZynKgwKey");
      uint8_t* deleted = nullptr;
      EXPECT_EQ(DddDeletedMap(gsv, ddd, static_cast<uint32_t>(n), &deleted), 0);
      for (int32_t d = 0; d < n; ++d) {
        if (deleted != nullptr && ((deleted[d >> 3] >> (d & 7)) & 1)) continue;
        char key[512] = "";
        KDBN_read_printed(gsv, ddd, "ZynKgwKey", d, key, sizeof key, 0);
        ++keys[key];
      }
      if (deleted != nullptr) HEAP_free_huge(gsv, nullptr, deleted);
      KDB_destroy(gsv, ddd);
    }
    return keys;
  }
  void ExpectEachOnce(const Strings& keys, const Strings& gone) {
    std::map<std::string, int> live = LiveKeys();
    for (const std::string& k : keys) {
      const bool deleted = std::find(gone.begin(), gone.end(), k) != gone.end();
      EXPECT_EQ(live[k], deleted ? 0 : 1) << k;
      uint32_t id = 0;
      EXPECT_EQ(ZynMapKey(gsv, c, k.c_str(), &id) == 0, !deleted) << k;
    }
  }
  void Policy(uint16_t max_docs, uint16_t goal, uint16_t min, uint16_t max, uint16_t min_docs) {
    ZynMode* m = c->policy;
    m->max_docs = max_docs;
    m->goal_docs = max_docs;
    m->goal_parts = goal;
    m->min_parts = min;
    m->max_parts = max;
    m->merge_min_docs = min_docs;
  }

  // A log whose maintenance is due.
  static std::string Due() {
    return "LAST LOGCHECK \"0\"\nLAST CLEAN \"0\"\nLAST OPTIMIZE \"0\"\nLAST MAINTENANCE \"1\"\n";
  }

  ZynPddPart* saved_ = nullptr;
};

// Runs and windows: which parts the merge planner takes, in goal and in full mode.
TEST_F(OptimizeTest, MergePlannerRunsAndWindows) {
  struct Case {
    const char* name;
    std::vector<uint16_t> docs;
    Numbers merged;
    uint16_t max_docs, goal, min, max, min_docs;
    int full;
    int found;
    Numbers parts;
    uint32_t figure;
  };
  const std::vector<uint16_t> forty(40, 10);
  Numbers all40;
  for (uint32_t i = 1; i <= 40; ++i) all40.push_back(i);
  const Case cases[] = {
      {"every part above maxdocs: no run", {11, 12, 30}, {}, 10, 2, 2, 16, 0, 0, 0, {}, 0},
      {"greedy runs of one part are none", {6, 6, 6}, {}, 10, 2, 2, 16, 0, 0, 0, {}, 0},
      {"5 and 500: hi above three quarters", {5, 500}, {}, 1000, 2, 2, 16, 0, 0, 0, {}, 0},
      {"total equal to mindocs is refused", {5, 5}, {}, 100, 2, 2, 16, 10, 0, 0, {}, 0},
      {"total above mindocs is taken", {5, 5}, {}, 100, 2, 2, 16, 9, 0, 1, {1, 2}, 10},
      {"window shortened before a merged part",
       {4, 4, 4, 4},
       {3},
       100,
       2,
       2,
       16,
       0,
       0,
       1,
       {1, 2},
       8},
      {"goal mode takes the last run", {6, 6, 900, 6, 6}, {}, 100, 2, 2, 16, 0, 0, 1, {4, 5}, 12},
      {"full mode takes the first run", {6, 6, 900, 6, 6}, {}, 100, 2, 2, 16, 0, 1, 2, {1, 2}, 12},
      {"full mode prefers many parts", {8, 8, 8, 8}, {}, 1000, 2, 2, 16, 0, 1, 2, {1, 2, 3, 4}, 32},
      {"goal mode at most maxparts", {8, 8, 8, 8}, {}, 1000, 2, 2, 3, 0, 0, 1, {1, 2, 3}, 24},
      {"full mode finds nothing: goal mode", {8, 8}, {}, 1000, 2, 3, 16, 0, 1, 1, {1, 2}, 16},
      {"full-mode scores past 2^31", forty, {}, 65520, 2, 2, 40, 0, 1, 2, all40, 400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Parts(k.docs, k.merged);
    Policy(k.max_docs, k.goal, k.min, k.max, k.min_docs);
    char** names = nullptr;
    int count = -1, found = -1;
    uint32_t figure = 1;
    ASSERT_EQ(zynOptMergePlan(c, &names, &count, &figure, k.full, &found), 0) << Messages();
    EXPECT_EQ(found, k.found);
    EXPECT_EQ(NumbersOf(names, count), k.parts);
    EXPECT_EQ(figure, k.figure);
    if (names != nullptr) {
      EXPECT_EQ(names[count], nullptr);
      zynUtlNamesFree(gsv, names, count);
    }
  }
}

// Merges planned and worked by passes: the parts become one, every document is found exactly
// once, the old parts carry merge markers, and a document deleted before stays deleted.
TEST_F(OptimizeTest, WorkPassesMergeParts) {
  const Strings keys = Fill(4, 3);
  ASSERT_EQ(Listed().size(), 4u);
  Submit(ZYN_SUBMIT_DELETE, {keys[4]});
  const Numbers before = Listed();
  ExpectEachOnce(keys, {keys[4]});
  Policy(1000, 2, 2, 16, 0);
  c->policy->merge_parts = 1;
  int passes = 0;
  while (zynMultWorkPass(c) == 1 && passes < 10) ++passes;
  EXPECT_GE(passes, 1) << Messages();
  EXPECT_EQ(Listed().size(), 1u) << Messages();
  ExpectEachOnce(keys, {keys[4]});
  for (uint32_t n : before) {
    char base[IO_NAME_SIZE];
    zynPddPartPathFormat(c, n, base);
    EXPECT_TRUE(fs::exists(std::string(base) + ".mrg")) << n;
    EXPECT_TRUE(fs::exists(std::string(base) + ".ddd")) << "kept until the reaper";
  }
  // The log holds no open transaction.
  EXPECT_TRUE(Lines(Read(TrnTest::Trans("data.trn")), "START").empty());
}

// The squeeze planner takes the parts with deletions (one with incremental squeeze); a squeeze
// of three parts whose transaction numbers the last 40 makes parts 38 to 40, the part whose
// documents are all deleted leaves no new part, and every live document is found once.
TEST_F(OptimizeTest, SqueezeNumbersAndDropsEmptyParts) {
  const Strings keys = Fill(4, 3);
  const Numbers old = Listed();
  ASSERT_EQ(old.size(), 4u);
  // Part 1: one deletion; part 2: none; part 3: all; part 4: one.
  const Strings gone = {keys[1], keys[6], keys[7], keys[8], keys[10]};
  Submit(ZYN_SUBMIT_DELETE, gone);
  Policy(1000, 2, 2, 16, 0);
  struct Plan {
    uint32_t incremental;
    Numbers parts;
  };
  for (const Plan& p : {Plan{1, {old[0]}}, Plan{0, {old[0], old[2], old[3]}}}) {
    c->policy->incremental_squeeze = p.incremental;
    char** names = nullptr;
    int count = 0;
    ASSERT_EQ(zynOptPartsPlan(c, &names, &count, 1), 0) << Messages();
    EXPECT_EQ(NumbersOf(names, count), p.parts);
    zynUtlNamesFree(gsv, names, count);
  }
  // The transaction as the planner makes it, numbered 40, committed as the pass commits it.
  TrnTrans* t = trnRecTransNew(gsv);
  t->collection = c;
  t->command = TRN_CMD_SQUEEZE;
  t->part = 40;
  for (uint32_t n : {old[0], old[2], old[3]}) {
    char base[IO_NAME_SIZE];
    zynPddPartPathFormat(c, n, base);
    trnRecEntryAdd(gsv, t, base, 0, 0, 0, 0);
  }
  ASSERT_EQ(zynOptWork(c->core, c, t, 1), 0) << Messages();
  EXPECT_EQ(Listed(), old) << "nothing listed changes before the commit";
  ASSERT_EQ(zynCollWriteLock(c->core, c), 0);
  ASSERT_EQ(zynOptCommit(c, nullptr, t, 1), 0) << Messages();
  ASSERT_EQ(zynPddWrite(c, c->paths[kPathPddTemp]), 0) << Messages();
  ASSERT_EQ(zynRvyPddCommit(c), 0) << Messages();
  ASSERT_EQ(zynCollWriteUnlock(c->core, c), 0);
  trnRecFree(gsv, t);
  EXPECT_EQ(Listed(), (Numbers{38, old[1], 40}));
  char base[IO_NAME_SIZE];
  zynPddPartPathFormat(c, 39, base);
  EXPECT_FALSE(fs::exists(std::string(base) + ".ddd")) << "the emptied part has no successor";
  ExpectEachOnce(keys, gone);
  // The squeezed parts hold no deleted document: nothing is left to squeeze.
  char** names = nullptr;
  int count = 0;
  ASSERT_EQ(zynOptPartsPlan(c, &names, &count, 1), 0);
  EXPECT_EQ(count, 0);
  zynUtlNamesFree(gsv, names, count);
}

// A pass carries out a due squeeze by itself; a failure of the work leaves the parts listed.
TEST_F(OptimizeTest, WorkPassSqueezes) {
  const Strings keys = Fill(2, 3);
  Submit(ZYN_SUBMIT_DELETE, {keys[0], keys[3]});
  Policy(1000, 2, 2, 16, 0);
  c->policy->compress_deleted = 1;
  c->policy->maintenance_interval = 0;
  Log(Due());
  const Numbers old = Listed();
  ASSERT_EQ(zynMultWorkPass(c), 1) << Messages();
  const Numbers now_listed = Listed();
  ASSERT_EQ(now_listed.size(), 2u);
  for (uint32_t n : now_listed) EXPECT_GT(n, old.back());
  ExpectEachOnce(keys, {keys[0], keys[3]});
}

// The defragmentation planner takes parts whose databases are not compact; their rewritten
// copies are, and the documents stay.
TEST_F(OptimizeTest, DefragmentRewritesLooseParts) {
  const Strings keys = Fill(2, 3);
  Policy(1000, 2, 2, 16, 0);
  char** names = nullptr;
  int count = 0;
  ASSERT_EQ(zynOptPartsPlan(c, &names, &count, 0), 0) << Messages();
  const Numbers loose = NumbersOf(names, count);
  zynUtlNamesFree(gsv, names, count);
  if (loose.empty()) GTEST_SKIP() << "new parts are written compact";
  c->policy->defragment_parts = 1;
  c->policy->maintenance_interval = 0;
  Log(Due());
  ASSERT_EQ(zynMultWorkPass(c), 1) << Messages();
  ExpectEachOnce(keys, {});
  ASSERT_EQ(zynOptPartsPlan(c, &names, &count, 0), 0) << Messages();
  EXPECT_EQ(count, 0);
  zynUtlNamesFree(gsv, names, count);
}

// ---- The reaper. ----

class ReapTest : public OptimizeTest {
 protected:
  void SetUp() override {
    OptimizeTest::SetUp();
    Fill(2, 1);
    base_ = KDATE_now(gsv);
  }
  std::string In(int path, const std::string& leaf) const {
    return std::string(c->paths[path]) + "/" + leaf;
  }
  std::string Touch(const std::string& path, const std::string& text = "x") {
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
      fputs(text.c_str(), f);
      fclose(f);
    }
    return path;
  }
  std::string Nrp() const {
    std::string s = c->paths[kPathStatus];
    return s.substr(0, s.rfind('.')) + ".nrp";
  }
  int Reap(uint32_t clock) {
    c->transaction_time = clock;
    const int rc = zynReapParts(c);
    c->transaction_time = 0;
    return rc;
  }
  uint32_t base_ = 0;
};

// What goes at which clock: old revisions below the current one after the housekeeping age, an
// orphan part with a merge marker after the age, one without a marker and temporaries only a
// day after they were written; what is current, listed or numbered above stays.
TEST_F(ReapTest, WhatGoesWhen) {
  c->policy->housekeeping_age = 100;
  const Numbers listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  const uint32_t highest = c->highest_part;
  const std::string current = c->paths[kPathPddCurrent];
  const uint32_t rev = zynPddPartNumber(current.c_str());
  ASSERT_GE(rev, 1u);
  auto rev_name = [&](uint32_t n) {
    char b[16];
    snprintf(b, sizeof b, "%08u.pdd", n);
    return In(kPathPddDir, b);
  };
  auto part_name = [&](uint32_t n, const char* ext) {
    char b[32];
    snprintf(b, sizeof b, "%08u.%s", n, ext);
    return In(kPathParts, b);
  };
  // An orphan with a merge marker and one without: numbered below the highest part. The listed
  // parts get numbers above theirs, so that both orphans lie below.
  const uint32_t marked = highest + 1, plain = highest + 2;
  struct File {
    std::string path;
    uint32_t goes_after;  // seconds after now at which it goes; 0: never
  };
  const uint32_t kNeverGoes = 0;
  struct Clock {
    const char* name;
    uint32_t offset;
  };
  const Clock clocks[] = {{"age not reached", 50}, {"age reached", 200}, {"a day old", 90000}};
  for (const Clock& k : clocks) {
    SCOPED_TRACE(k.name);
    const std::vector<File> files = {
        {rev_name(rev - 1), 100},
        {part_name(marked, "ddd"), 100},
        {part_name(marked, "mrg"), 100},
        {part_name(plain, "ddd"), 86400},
        {part_name(plain, "did"), 86400},
        {In(kPathParts, "t00abc12.tmp"), 86400},
        {In(kPathParts, "tzz00001"), kNeverGoes},
        {In(kPathPddDir, "t1234567"), 86400},
        {In(kPathTemp, "anything"), 86400},
    };
    for (const File& f : files) Touch(f.path);
    // An open merge into plain + 1 raises the highest number above both orphans; its part
    // under construction stays.
    Touch(part_name(plain + 1, "ddd"));
    Log(Last() + Start(7, "MRG", base_, base_ + 100000, {}, 0, static_cast<int>(plain + 1)));
    ASSERT_EQ(Reap(base_ + k.offset), 0) << Messages();
    for (const File& f : files) {
      const bool gone = f.goes_after != kNeverGoes && k.offset > f.goes_after;
      EXPECT_EQ(fs::exists(f.path), !gone) << f.path;
    }
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(fs::exists(part_name(plain + 1, "ddd"))) << "under construction";
    for (uint32_t n : listed) EXPECT_TRUE(fs::exists(part_name(n, "ddd")));
    Log(Last());
  }
}

// With housekeeping_age -1 only day-old temporaries go; the largest clock sums without wrap.
TEST_F(ReapTest, NoAgeAndTheLargestClock) {
  c->policy->housekeeping_age = 0xFFFFFFFFu;
  const uint32_t rev = zynPddPartNumber(c->paths[kPathPddCurrent]);
  ASSERT_GE(rev, 1u);
  char b[16];
  snprintf(b, sizeof b, "%08u.pdd", rev - 1);
  const std::string old_rev = Touch(In(kPathPddDir, b));
  const std::string temp = Touch(In(kPathPddDir, "t7654321"));
  ASSERT_EQ(Reap(0xFFFFFFFFu), 0) << Messages();
  EXPECT_TRUE(fs::exists(old_rev)) << "no age: revisions stay";
  EXPECT_FALSE(fs::exists(temp));
  // A large age with the largest clock: d + age passes 2^32 and is not old.
  c->policy->housekeeping_age = 0xFFFFFFF0u;
  const std::string old2 = Touch(In(kPathPddDir, b));
  ASSERT_EQ(Reap(0xFFFFFFFFu), 0);
  EXPECT_TRUE(fs::exists(old2));
  // A small age with the largest clock: old.
  c->policy->housekeeping_age = 10;
  ASSERT_EQ(Reap(0xFFFFFFFFu), 0);
  EXPECT_FALSE(fs::exists(old2));
}

// collectn.nrp: an administrator's marker keeps the reaper off; one of 8 hex digits whose lock
// another open file holds too; one whose lock is free is stale and removed, and the reap goes on.
TEST_F(ReapTest, Markers) {
  c->policy->housekeeping_age = 0;
  struct Case {
    const char* name;
    std::string text;
    bool held;
    bool reaps;
  };
  const Case cases[] = {
      {"administrator's marker", "backup by hand\n", false, false},
      {"library marker, writer alive", "0001a2b3", true, false},
      {"library marker, writer gone", "0001a2b3", false, true},
      {"nine digits are not the library's", "0001a2b34", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string temp = Touch(In(kPathPddDir, "t0000abc"));
    Touch(Nrp(), k.text);
    int fd = -1;
    if (k.held) {
      fd = open(Nrp().c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      l.l_start = 0;
      l.l_len = 1;
      ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &l), 0);
    }
    ASSERT_EQ(Reap(0xFFFFFFFFu), 0) << Messages();
    EXPECT_EQ(fs::exists(temp), !k.reaps);
    EXPECT_EQ(fs::exists(Nrp()), !k.reaps);
    if (fd >= 0) close(fd);
    fs::remove(Nrp());
    fs::remove(temp);
  }
}

// Another process commits an ADD while this handle's part list is stale, and the log names a
// part under construction numbered above it: a reap with the largest clock loads the descriptor
// afresh and keeps the new part.
TEST_F(ReapTest, APartCommittedElsewhereSurvivesTheLargestClock) {
  c->policy->housekeeping_age = 0;
  const Numbers before = Listed();
  Log(Last() + Start(9, "MRG", base_, base_ + 100000, {}, 0, 60));
  const std::string key = dir.Write("docs/late.txt", "late document");
  // This handle lets its parts go (a process holds its own) and forgets the revision it read.
  zynPddPartsClose(c);
  c->pdd_date = 0;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: its own copy of the handle commits the addition.
    const char* entries[1] = {key.c_str()};
    ZynCollectionSubmitArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.operation = ZYN_SUBMIT_ADD;
    a.count = 1;
    a.entries = entries;
    a.bulk_start = -1;
    const bool ok = ZynCollectionSubmit(c, &a) == 0 && zynMultWorkPass(c) == 1;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Listed().empty()) << "this handle has not loaded the new revision";
  ASSERT_EQ(Reap(0xFFFFFFFFu), 0) << Messages();
  const Numbers after = Listed();
  ASSERT_EQ(after.size(), before.size() + 1);
  for (uint32_t n : after) {
    char base[IO_NAME_SIZE];
    zynPddPartPathFormat(c, n, base);
    EXPECT_TRUE(fs::exists(std::string(base) + ".ddd")) << n;
  }
  uint32_t id = 0;
  EXPECT_EQ(ZynMapKey(gsv, c, key.c_str(), &id), 0);
}

}  // namespace
}  // namespace zyn_test
