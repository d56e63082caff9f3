// The transaction log: work files as a submitter writes them, the log's lines byte for byte, the
// parser's tables, the replay of work files, and the renames that make a new log current, also
// when a process dies between them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/admin.h>
#include <zyn/trn.h>

#include "collection/collection_fixture.h"
#include "collection/collection_lib.h"
#include "support/dates.h"
#include "support/power_cut.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

class TrnLogTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
    root = dir / "coll";
  }
  void TearDown() override {
    for (TrnList* l : lists) trnListFree(l);
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    CollectionTest::TearDown();
  }
  // The work files' names and contents, oldest name first.
  std::vector<std::pair<std::string, std::string>> WorkFiles(const std::string& ext = ".wrk") {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::directory_iterator(root + "/work"))
      if (e.path().extension() == ext)
        out.emplace_back(e.path().filename().string(), ScratchDir::Read(e.path().string()));
    std::sort(out.begin(), out.end());
    return out;
  }
  int Queue(int command, std::vector<const char*> keys, int32_t start = 0, int32_t count = 0,
            int del = 0) {
    return zynWorkQueue(c->core, c, command, keys.data(), static_cast<uint16_t>(keys.size()), start,
                        count, del);
  }
  void Log(const std::string& text) { dir.Write("coll/trans/data.trn", text); }
  // Parses "data.trn" (with the work files when work is set) into a new list.
  int Parse(TrnList** out, bool work = false) {
    *out = trnListNew(gsv);
    lists.push_back(*out);
    uint32_t h = 0;
    if (trnLogOpen(c, 0, &h) != 0) return -3;
    const int rc = trnLogParse(c, h, *out, work ? 1 : 0);
    trnLogClose(gsv, h);
    return rc;
  }
  // The list written as a whole log.
  std::string Written(TrnList* list) {
    const std::string p = root + "/temp/out.trn";
    fs::remove(p);
    const uint32_t h = IO_open(gsv, p.c_str(), 2);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(trnWriteLog(gsv, list, h), 0);
    IO_close(gsv, h);
    return ScratchDir::Read(p);
  }
  std::vector<std::string> Keys(TrnList* list) {
    std::vector<std::string> k;
    for (TrnSubmit* s = list->head; s != nullptr; s = s->next) k.push_back(s->key);
    return k;
  }
  // The code a message names ("E3-0206 (TRN): ..."), or 0.
  int CodeOf(const ApiMessage& m) {
    for (int code = -26300; code >= -26700; --code) {
      char name[MSG_NAME_SIZE];
      const std::string n = MsgName(gsv, code, name);
      if (!n.empty() && m.text.find(n + " ") != std::string::npos) return code;
    }
    return 0;
  }
  std::vector<int> Codes() {
    std::vector<int> out;
    for (const ApiMessage& m : recorder.messages) out.push_back(CodeOf(m));
    return out;
  }
  int Errors(int code) {
    int n = 0;
    for (const ApiMessage& m : recorder.messages) n += CodeOf(m) == code;
    return n;
  }
  static void Age(const std::string& p, time_t t) {
    struct utimbuf u {
      t, t
    };
    utime(p.c_str(), &u);
  }

  ZynCollection* c = nullptr;
  std::string root;
  std::vector<TrnList*> lists;
};

// "t", seven lower-case hexadecimal digits, ".wrk".
bool WorkName(const std::string& n) {
  if (n.size() != 12 || n[0] != 't' || n.substr(8) != ".wrk") return false;
  for (int i = 1; i < 8; ++i)
    if (!isdigit(static_cast<unsigned char>(n[i])) && (n[i] < 'a' || n[i] > 'f')) return false;
  return true;
}

constexpr const char* kEmptyLog =
    "LAST LOGCHECK \"0\"\nLAST CLEAN \"0\"\nLAST OPTIMIZE \"0\"\nLAST MAINTENANCE \"0\"\n";

// ---- Work files. ----

TEST_F(TrnLogTest, CreatedCollectionHasTheEmptyLog) {
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), kEmptyLog);
  // An existing log is kept as it is.
  Log("LAST CLEAN \"5\"\n");
  EXPECT_EQ(trnLogCreate(c), 0);
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), "LAST CLEAN \"5\"\n");
}

TEST_F(TrnLogTest, WorkFilesHoldTheSubmissionsLines) {
  const std::string long_key(280, 'x');
  struct Case {
    int command;
    std::vector<const char*> keys;
    int32_t start, count;
    int del;
    std::string file;  // "" for no file
    std::vector<int> errors;
  } cases[] = {
      {TRN_CMD_ADD, {"k"}, 0, 0, 0, "SUBMIT 0  ADD \"k\"\nSUBMIT 0  EOS \"\"\n", {}},
      {TRN_CMD_DEL,
       {"a", "b"},
       0,
       0,
       0,
       "SUBMIT 0  DEL \"a\"\nSUBMIT 0  DEL \"b\"\nSUBMIT 0  EOS \"\"\n",
       {}},
      // Bad keys are refused one by one; the rest of the submission is queued.
      {TRN_CMD_UPDATE,
       {"", "a\nb", "q\"x", "c\rd", long_key.c_str(), "ok"},
       0,
       0,
       0,
       "SUBMIT 0  UPDATE \"ok\"\nSUBMIT 0  EOS \"\"\n",
       {-26482, -26481, -26481, -26481, -26347}},
      {TRN_CMD_UPDATE, {""}, 0, 0, 0, "SUBMIT 0  EOS \"\"\n", {-26482}},
      {TRN_CMD_BULKADD,
       {"f.blk"},
       5,
       10,
       ZYN_YES,
       "SUBMIT 0 BULKADD \"f.blk\" 5 10 1\nSUBMIT 0  EOS \"\"\n",
       {}},
      {TRN_CMD_BULKDELETE,
       {"f.blk"},
       0,
       3,
       0,
       "SUBMIT 0 BULKDELETE \"f.blk\" 0 3 0\nSUBMIT 0  EOS \"\"\n",
       {}},
      // A negative start position writes the document form.
      {TRN_CMD_BULKUPDATE,
       {"f.blk"},
       -1,
       3,
       0,
       "SUBMIT 0  BULKUPDATE \"f.blk\"\nSUBMIT 0  EOS \"\"\n",
       {}},
      // Nothing to queue: no file.
      {TRN_CMD_ADD, {}, 0, 0, 0, "", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    for (const auto& e : fs::directory_iterator(root + "/work")) fs::remove(e.path());
    recorder.messages.clear();
    EXPECT_EQ(Queue(k.command, k.keys, k.start, k.count, k.del), 0) << Messages();
    auto files = WorkFiles();
    if (k.file.empty()) {
      EXPECT_TRUE(files.empty());
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].second, k.file);
      EXPECT_TRUE(WorkName(files[0].first)) << files[0].first;
    }
    EXPECT_EQ(Codes(), k.errors) << Messages();
    // Nothing is left behind in the temporary folder.
    EXPECT_TRUE(fs::is_empty(root + "/temp"));
  }
}

TEST_F(TrnLogTest, DatedRequestIsKeyedByThePassTimeAsText) {
  c->transaction_time = KdateOf(2000, 1, 1);
  ASSERT_EQ(trnLogDateWrite(c, TRN_CMD_WORDS), 0) << Messages();
  auto files = WorkFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].second, "SUBMIT 0  WORDS \"Sat Jan 01 00:00:00 2000\"\nSUBMIT 0  EOS \"\"\n");
  // And it reads back as the date it was.
  TrnList* list = nullptr;
  ASSERT_EQ(Parse(&list, true), 0) << Messages();
  ASSERT_NE(list->head, nullptr);
  EXPECT_EQ(list->head->command, TRN_CMD_WORDS);
  uint32_t d = 0;
  ASSERT_EQ(locDateInput(gsv, list->head->key, &d), 0);
  EXPECT_EQ(d, KdateOf(2000, 1, 1));
}

TEST_F(TrnLogTest, FailedWriteLeavesNoWorkFile) {
  SyscallSwap swap;
  swap.table().fsync = [](int) {
    errno = EIO;
    return -1;
  };
  swap.Install();
  EXPECT_EQ(Queue(TRN_CMD_ADD, {"k"}), -2);
  EXPECT_EQ(Errors(-26617), 1) << Messages();
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_TRUE(fs::is_empty(root + "/temp"));
}

// ---- The log's lines. ----

time_t g_clock = 0;
int Clock(clockid_t id, struct timespec* now) {
  if (id != CLOCK_REALTIME) return clock_gettime(id, now);
  now->tv_sec = g_clock;
  now->tv_nsec = 0;
  return 0;
}
long Utc() {
  return 0;
}

TEST_F(TrnLogTest, StartLineGolden) {
  g_clock = static_cast<time_t>(UnixTime(2000, 1, 1));
  SyscallSwap swap;
  swap.table().clock_gettime = Clock;
  swap.table().zone_west = Utc;
  swap.Install();
  TrnTrans* t = trnRecTransNew(gsv);
  ASSERT_NE(t, nullptr);
  t->command = TRN_CMD_ADD;
  t->number = 7;
  t->part = 12;
  t->start = KDATE_now(gsv);
  t->expected_end = t->start + 300;
  ASSERT_EQ(trnRecEntryAdd(gsv, t, "k1", 0, 0, 0, 0), 0);
  ASSERT_EQ(trnRecEntryAdd(gsv, t, "k2", 2, 0, 0, 0), 0);
  const std::string p = root + "/temp/start.trn";
  const uint32_t h = IO_open(gsv, p.c_str(), 2);
  ASSERT_EQ(trnWriteStart(gsv, t, static_cast<int32_t>(h)), 0);
  IO_close(gsv, h);
  EXPECT_EQ(
      ScratchDir::Read(p),
      "START 0 7 ADD 00000012 \"-1265437696\" \"-1265437396\" \nADD 0 \"k1\"\nADD 2 \"k2\"\nEND\n");
  trnRecFree(gsv, t);
}

TEST_F(TrnLogTest, LogRoundTripsByteForByte) {
  // Every line form: LAST lines with a negative date, a document transaction, a bulk one, a
  // merge with its figure, a clean without a body, submissions with and without origin.
  const std::string text =
      "LAST LOGCHECK \"0\"\nLAST CLEAN \"-1265437696\"\nLAST OPTIMIZE \"0\"\n"
      "LAST MAINTENANCE \"12\"\n"
      "START 1 9 CLEAN - \"100\" \"400\" \nEND\n"
      "START 0 8 MRG 00000004 \"100\" \"400\" 1234 \nMRG 0 \"parts/00000001\"\n"
      "MRG 0 \"parts/00000002\"\nEND\n"
      "START 0 7 BULKADD 00000003 \"100\" \"400\" \nBULKADD 0 \"a.blk\" 0 10 1\n"
      "BULKADD 1 \"b.blk\" -1 5 0\nEND\n"
      "START 0 6 ADD 00000002 \"100\" \"400\" \nADD 0 \"x\"\nADD 3 \"y\"\nEND\n"
      "SUBMIT 0 ADD \"k\" t0000001 \"-1265437696\"\n"
      "SUBMIT 2 DEL \"d\"\n"
      "SUBMIT 0 DEL \"c:\\dir\\\" t0000003 \"5\"\n"
      "SUBMIT 0 BULKADD \"f.blk\" 3 4 1 t0000002 \"77\"\n"
      "SUBMIT 1 BULKDELETE \"g.blk\" 3 4  1 \n"
      "SUBMIT 0 WORDS \"Sat Jan 01 00:00:00 2000\"\n";
  Log(text);
  TrnList* list = nullptr;
  ASSERT_EQ(Parse(&list), 0) << Messages();
  EXPECT_EQ(list->highest, 9u);
  EXPECT_EQ(list->last_clean, 3029529600u);
  // Transactions come back in the order they were read (the list holds the last first).
  std::string reversed;
  TrnTrans* order[8];
  int n = 0;
  for (TrnTrans* t = list->trans; t != nullptr; t = t->next) order[n++] = t;
  ASSERT_EQ(n, 4);
  EXPECT_EQ(order[0]->number, 6u);
  EXPECT_EQ(order[3]->part, -1);
  EXPECT_EQ(order[1]->bulk_total, 15);
  // The merge marks its part numbers as named by the log.
  EXPECT_EQ(trnPartMarked(c, 4), 1);
  const std::string out = Written(list);
  // The transactions are written most recent first; each one's lines and the rest as read.
  EXPECT_EQ(out,
            "LAST LOGCHECK \"0\"\nLAST CLEAN \"-1265437696\"\nLAST OPTIMIZE \"0\"\n"
            "LAST MAINTENANCE \"12\"\n"
            "START 0 6 ADD 00000002 \"100\" \"400\" \nADD 0 \"x\"\nADD 3 \"y\"\nEND\n"
            "START 0 7 BULKADD 00000003 \"100\" \"400\" \nBULKADD 0 \"a.blk\" 0 10 1\n"
            "BULKADD 1 \"b.blk\" -1 5 0\nEND\n"
            "START 0 8 MRG 00000004 \"100\" \"400\" 1234 \nMRG 0 \"parts/00000001\"\n"
            "MRG 0 \"parts/00000002\"\nEND\n"
            "START 1 9 CLEAN - \"100\" \"400\" \nEND\n"
            "SUBMIT 0 ADD \"k\" t0000001 \"-1265437696\"\n"
            "SUBMIT 2 DEL \"d\"\n"
            "SUBMIT 0 DEL \"c:\\dir\\\" t0000003 \"5\"\n"
            "SUBMIT 0 BULKADD \"f.blk\" 3 4 1 t0000002 \"77\"\n"
            "SUBMIT 1 BULKDELETE \"g.blk\" 3 4  1 \n"
            "SUBMIT 0 WORDS \"Sat Jan 01 00:00:00 2000\"\n");
  // A taken submission is not written again.
  list->head->taken = 1;
  EXPECT_EQ(Written(list).find("SUBMIT 0 ADD \"k\""), std::string::npos);
}

TEST_F(TrnLogTest, ParseTable) {
  struct Case {
    const char* name;
    std::string text;
    int rc;            // of the parse
    int bad_lines;     // -26495 reports
    int transactions;  // open after the parse
    int submissions;   // queued
  } cases[] = {
      {"empty", "", 0, 0, 0, 0},
      {"start with six fields", "START 0 1 ADD 00000001 \"1\"\nEND\n", -2, 1, 0, 0},
      {"start of an unknown command", "START 0 1 FOO 00000001 \"1\" \"2\"\nEND\n", -2, 1, 0, 0},
      {"merge start of seven fields", "START 0 1 MRG 00000001 \"1\" \"2\"\nEND\n", -2, 1, 0, 0},
      {"other start of eight fields", "START 0 1 ADD 00000001 \"1\" \"2\" 9\nEND\n", 0, 0, 1, 0},
      {"start with an unreadable date", "START 0 1 ADD 00000001 \"xx\" \"2\"\nEND\n", -2, 1, 0, 0},
      {"end outside", "END\n", -2, 0, 0, 0},
      {"other word outside", "ADD 0 \"k\"\n", -2, 0, 0, 0},
      {"body of two fields", "START 0 1 ADD 00000001 \"1\" \"2\"\nADD 0\nEND\n", -2, 1, 0, 0},
      {"bulk body of five fields",
       "START 0 1 BULKADD 00000001 \"1\" \"2\"\nBULKADD 0 \"f\" 1 2\nEND\n", -2, 1, 0, 0},
      {"start inside", "START 0 1 ADD 00000001 \"1\" \"2\"\nSTART 0 2 ADD 00000001 \"1\" \"2\"\n",
       -2, 1, 0, 0},
      {"submit of ten fields is skipped", "SUBMIT 0 ADD \"k\" a b c d e f g\nSUBMIT 0 DEL \"d\"\n",
       0, 1, 0, 1},
      {"submit of an unknown command is skipped", "SUBMIT 0 FOO \"k\"\nSUBMIT 0 DEL \"d\"\n", 0, 1,
       0, 1},
      {"bulk submit of six fields is skipped", "SUBMIT 0 BULKADD \"f\" 1 2\n", 0, 1, 0, 0},
      {"submit with an unreadable date is skipped", "SUBMIT 0 ADD \"k\" t0000001 \"\"\n", 0, 1, 0,
       0},
      {"last of an unknown kind", "LAST FOO \"0\"\n", -2, 1, 0, 0},
      {"last with an unreadable date", "LAST CLEAN \"nonsense\"\n", -2, 1, 0, 0},
      {"last line without its line feed", "SUBMIT 0 DEL \"a\"\nSUBMIT 0 DEL \"b\"", 0, 0, 0, 1},
      {"transaction without END", "START 0 1 ADD 00000001 \"1\" \"2\" \nADD 0 \"k\"\n", 0, 0, 0, 0},
      {"carriage returns and empty lines", "\r\n\nSUBMIT 0 DEL \"a\"\r\n\n", 0, 0, 0, 1},
      {"a line too long for the reader",
       "SUBMIT 0 DEL \"" + std::string(32000, 'a') + "\"\nSUBMIT 0 DEL \"b\"\n", -2, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Log(k.text);
    recorder.messages.clear();
    TrnList* list = nullptr;
    EXPECT_EQ(Parse(&list), k.rc) << Messages();
    EXPECT_EQ(Errors(-26495), k.bad_lines) << Messages();
    int t = 0, s = 0;
    for (TrnTrans* x = list->trans; x != nullptr; x = x->next) ++t;
    for (TrnSubmit* x = list->head; x != nullptr; x = x->next) ++s;
    EXPECT_EQ(t, k.transactions);
    EXPECT_EQ(s, k.submissions);
  }
}

TEST_F(TrnLogTest, DatesReadAsNumbersOrText) {
  struct Case {
    const char* field;
    uint32_t date;
  } cases[] = {{"0", 0u},
               {"-1265437696", 3029529600u},
               {"12", 12u},
               {"Sat Jan 01 00:00:00 2000", KdateOf(2000, 1, 1)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.field);
    Log(std::string("LAST OPTIMIZE \"") + k.field + "\"\n");
    TrnList* list = nullptr;
    ASSERT_EQ(Parse(&list), 0) << Messages();
    EXPECT_EQ(list->last_optimize, k.date);
  }
  // A missing MAINTENANCE date becomes now.
  TrnList* list = nullptr;
  Log("");
  ASSERT_EQ(Parse(&list), 0);
  EXPECT_NE(list->last_maintenance, 0u);
}

TEST_F(TrnLogTest, ReadersOfTwoFilesResumeWhereTheyStopped) {
  const std::string a = dir.Write("a.txt", "a1\na2\na3\n" + std::string(600, 'x') + "\na4\n");
  const std::string b = dir.Write("b.txt", "b1\nb2\n");
  const uint32_t ha = IO_open(gsv, a.c_str(), 0);
  const uint32_t hb = IO_open(gsv, b.c_str(), 0);
  char line[1000];
  ASSERT_EQ(trnLogReadLine(gsv, line, sizeof line, ha), 0);
  EXPECT_STREQ(line, "a1");
  ASSERT_EQ(trnLogReadLine(gsv, line, sizeof line, hb), 0);
  EXPECT_STREQ(line, "b1");
  ASSERT_EQ(trnLogReadLine(gsv, line, sizeof line, ha), 0);
  EXPECT_STREQ(line, "a2");
  ASSERT_EQ(trnLogReadLine(gsv, line, sizeof line, hb), 0);
  EXPECT_STREQ(line, "b2");
  EXPECT_EQ(trnLogReadLine(gsv, line, sizeof line, hb), -2);  // end of b
  ASSERT_EQ(trnLogReadLine(gsv, line, sizeof line, ha), 0);
  EXPECT_STREQ(line, "a3");
  // A line that reaches size - 1 bytes fails.
  EXPECT_EQ(trnLogReadLine(gsv, line, 601, ha), -2);
  trnLogClose(gsv, ha);
  trnLogClose(gsv, hb);
}

// ---- Work files read by a pass. ----

TEST_F(TrnLogTest, WorkFilesJoinTheQueueOldestFirst) {
  Log(std::string(kEmptyLog) + "SUBMIT 0 DEL \"logged\"\n");
  ASSERT_EQ(Queue(TRN_CMD_ADD, {"new"}), 0);
  ASSERT_EQ(Queue(TRN_CMD_ADD, {"old1", "old2"}), 0);
  auto files = WorkFiles();
  ASSERT_EQ(files.size(), 2u);
  // The second file is made the older one.
  std::string older =
      files[0].second.find("old1") != std::string::npos ? files[0].first : files[1].first;
  std::string newer = older == files[0].first ? files[1].first : files[0].first;
  Age(root + "/work/" + older, 1000000000);
  Age(root + "/work/" + newer, 1000000100);
  TrnList* list = nullptr;
  ASSERT_EQ(Parse(&list, true), 0) << Messages();
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"logged", "old1", "old2", "new"}));
  EXPECT_EQ(list->pending, 4);
  EXPECT_EQ(list->pending_by[TRN_CMD_ADD], 3);
  const TrnSubmit* s = list->head->next;
  EXPECT_EQ(std::string(s->root), older.substr(0, 8));
  uint32_t date = 0;
  ASSERT_EQ(IO_filekdate(gsv, (root + "/work/" + older).c_str(), &date), 0);
  EXPECT_EQ(s->date, date);
  // Written back, they carry their origin.
  const std::string out = Written(list);
  EXPECT_NE(out.find("SUBMIT 0 ADD \"old1\" " + older.substr(0, 8) + " \"" +
                     std::to_string(static_cast<int32_t>(s->date)) + "\"\n"),
            std::string::npos)
      << out;
}

TEST_F(TrnLogTest, ManyWorkFilesOnlyTheOldestAreRead) {
  c->policy->max_new_work = 4000;
  const int total = 5000;
  for (int i = 0; i < total; ++i) {
    char name[32];
    snprintf(name, sizeof name, "t%07x.wrk", i + 1);
    const std::string p =
        dir.Write(std::string("coll/work/") + name,
                  "SUBMIT 0  ADD \"k" + std::to_string(i) + "\"\nSUBMIT 0  EOS \"\"\n");
    Age(p, 1000000000 + (total - i));  // the last written is the oldest
  }
  TrnList* list = nullptr;
  ASSERT_EQ(Parse(&list, true), 0) << Messages();
  EXPECT_EQ(list->pending, 4000);
  EXPECT_EQ(std::string(list->head->key), "k4999");
  EXPECT_EQ(std::string(list->tail->key), "k1000");
  EXPECT_EQ(Errors(-26486), 0);
  // At most max_new_work of them, and a warning when the folder falls far behind.
  c->policy->max_new_work = 10;
  recorder.messages.clear();
  ASSERT_EQ(Parse(&list, true), 0);
  EXPECT_EQ(list->pending, 10);
  EXPECT_EQ(std::string(list->tail->key), "k4990");
  EXPECT_EQ(Errors(-26486), 1) << Messages();
}

TEST_F(TrnLogTest, IncompleteWorkFileWaitsOncePassThenGoesToTheMorgue) {
  for (const std::string& body :
       {std::string("SUBMIT 0  ADD \"a\"\nSUBMIT 0  ADD \"b\"\n"), std::string("")}) {
    SCOPED_TRACE(body);
    const std::string p = dir.Write("coll/work/t0000abc.wrk", body);
    recorder.messages.clear();
    TrnList* list = nullptr;
    ASSERT_EQ(Parse(&list, true), 0) << Messages();
    EXPECT_TRUE(Keys(list).empty());  // taken back out of the queue
    EXPECT_EQ(list->pending_by[TRN_CMD_ADD], 0);
    EXPECT_TRUE(fs::exists(root + "/work/t0000abc.bad"));
    EXPECT_TRUE(fs::exists(p));
    // Still incomplete at the next pass: moved aside, and what it held is carried out.
    ASSERT_EQ(Parse(&list, true), 0) << Messages();
    EXPECT_EQ(Keys(list).size(), body.empty() ? 0u : 2u);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(fs::exists(root + "/work/t0000abc.bad"));
    EXPECT_EQ(Errors(-26485), 1) << Messages();
    EXPECT_EQ(Errors(-26487), body.empty() ? 0 : 2);
    EXPECT_EQ(Errors(-26484), 1);
    bool moved = false;
    for (const auto& e : fs::directory_iterator(root + "/morgue")) {
      moved = moved || ScratchDir::Read(e.path().string()) == body;
      fs::remove(e.path());
    }
    EXPECT_TRUE(moved);
  }
}

// A work file's name is free again once it is consumed: the log may still hold what an older
// file of that name queued while a new one is being written. Only the new file's entries wait.
TEST_F(TrnLogTest, IncompleteWorkFileLeavesTheLoggedEntriesOfItsNameQueued) {
  Log(std::string(kEmptyLog) + "SUBMIT 0 ADD \"logged\" t0000abc \"1000000000\"\n");
  dir.Write("coll/work/t0000abc.wrk", "SUBMIT 0  ADD \"new\"\n");
  TrnList* list = nullptr;
  ASSERT_EQ(Parse(&list, true), 0) << Messages();
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"logged"}));
  EXPECT_EQ(list->pending, 1);
  EXPECT_EQ(list->pending_by[TRN_CMD_ADD], 1);
  ASSERT_NE(list->tail, nullptr);
  EXPECT_EQ(std::string(list->tail->key), "logged");
}

TEST_F(TrnLogTest, CompletedWorkFileIsReadInFullNextPass) {
  const std::string p = dir.Write("coll/work/t0000abc.wrk", "SUBMIT 0  ADD \"a\"\n");
  TrnList* list = nullptr;
  ASSERT_EQ(Parse(&list, true), 0);
  EXPECT_TRUE(Keys(list).empty());
  dir.Write("coll/work/t0000abc.wrk", "SUBMIT 0  ADD \"a\"\nSUBMIT 0  EOS \"\"\n");
  ASSERT_EQ(Parse(&list, true), 0);
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"a"}));
}

// ---- Commits. ----

// A pass's commit of the log it planned: the list's work files go with the swap.
class TrnCommitTest : public TrnLogTest {
 protected:
  // Queues two submissions and plans a log that holds them into "temp.trn".
  // With take, "a" goes into the planned transaction: the new log no longer names it.
  void Plan(bool take = false) {
    ASSERT_EQ(Queue(TRN_CMD_ADD, {"a"}), 0);
    ASSERT_EQ(Queue(TRN_CMD_DEL, {"b"}), 0);
    ASSERT_EQ(Parse(&list, true), 0) << Messages();
    ASSERT_EQ(Keys(list).size(), 2u);
    list->head->taken = take ? 1 : 0;
    planned = Written(list);
    fs::rename(root + "/temp/out.trn", root + "/trans/temp.trn");
  }
  TrnList* list = nullptr;
  std::string planned;
};

TEST_F(TrnCommitTest, SwapConsumeMakesTheLogCurrentAndDeletesTheWorkFiles) {
  Plan();
  ASSERT_EQ(trnLogSwapConsume(c, list), 0) << Messages();
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), planned);
  EXPECT_FALSE(fs::exists(root + "/trans/temp.trn"));
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_FALSE(fs::exists(root + "/trans/temp.wrc"));
  // The next pass reads the submissions from the log alone, once each.
  TrnList* again = nullptr;
  ASSERT_EQ(Parse(&again, true), 0);
  EXPECT_EQ(Keys(again), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TrnCommitTest, FailedRenameKeepsTheWorkFiles) {
  Plan();
  {
    SyscallSwap swap;
    swap.table().rename = [](const char*, const char*) {
      errno = EIO;
      return -1;
    };
    swap.Install();
    EXPECT_EQ(trnLogSwapConsume(c, list), -2);
  }
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), kEmptyLog);
  EXPECT_EQ(WorkFiles().size(), 2u);
  EXPECT_FALSE(fs::exists(root + "/trans/temp.wrc"));
}

// A child dies just before or just after the rename of the new log; the next pass reads every
// submission exactly once.
int (*g_rename)(const char*, const char*) = nullptr;
bool g_die_after = false;
int DyingRename(const char* from, const char* to) {
  if (strstr(to, "data.trn") == nullptr) return g_rename(from, to);
  if (!g_die_after) _exit(0);
  const int r = g_rename(from, to);
  _exit(r == 0 ? 0 : 1);
}

TEST_F(TrnCommitTest, ProcessDiesAroundTheRenameNothingIsLostOrRepeated) {
  for (const bool after : {false, true}) {
    SCOPED_TRACE(after ? "after" : "before");
    for (const auto& e : fs::directory_iterator(root + "/work")) fs::remove(e.path());
    Log(kEmptyLog);
    Plan();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SyscallSwap swap;
      g_rename = swap.platform().rename;
      g_die_after = after;
      swap.table().rename = DyingRename;
      swap.Install();
      trnLogSwapConsume(c, list);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The write lock rolls a leftover "temp.trn" back while "data.trn" exists.
    fs::remove(root + "/trans/temp.trn");
    TrnList* next = nullptr;
    ASSERT_EQ(Parse(&next, true), 0) << Messages();
    EXPECT_EQ(Keys(next), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(fs::exists(root + "/trans/temp.wrc"));
    EXPECT_EQ(WorkFiles().size(), after ? 0u : 2u);
  }
}

TEST_F(TrnCommitTest, InterruptedCommitIsRolledForward) {
  Plan();
  // "temp.trn" without "data.trn": a commit stopped between its steps.
  fs::remove(root + "/trans/data.trn");
  dir.Write("coll/pdd/temp.pdd", "descriptor");
  ASSERT_EQ(trnLogCommit(gsv, c), 0) << Messages();
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), planned);
  EXPECT_FALSE(fs::exists(root + "/trans/temp.trn"));
  EXPECT_FALSE(fs::exists(root + "/pdd/temp.pdd"));
  EXPECT_EQ(ScratchDir::Read(c->paths[kPathPddCurrent]), "descriptor");
  // The submissions that came from work files are in the log: their files are gone.
  EXPECT_TRUE(WorkFiles().empty());
  // Nothing to finish: nothing happens.
  EXPECT_EQ(trnLogCommit(gsv, c), 0);
}

TEST_F(TrnCommitTest, OpeningWithoutDataLogFinishesTheCommitFirst) {
  Plan();
  fs::remove(root + "/trans/data.trn");
  uint32_t h = 0;
  ASSERT_EQ(trnLogOpen(c, 0, &h), 0) << Messages();
  trnLogClose(gsv, h);
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), planned);
  // Neither log: an empty one is made.
  fs::remove(root + "/trans/data.trn");
  ASSERT_EQ(trnLogOpen(c, 0, &h), 0);
  trnLogClose(gsv, h);
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), kEmptyLog);
}

TEST_F(TrnCommitTest, SwapWithDescriptorMakesBothCurrent) {
  Plan();
  const std::string before = c->paths[kPathPddCurrent];
  dir.Write("coll/pdd/temp.pdd", "descriptor");
  {
    // A failed rename: the handle still names the revision it had.
    SyscallSwap swap;
    swap.table().rename = [](const char*, const char*) {
      errno = EIO;
      return -1;
    };
    swap.Install();
    EXPECT_EQ(trnLogSwapWithPdd(c), -2);
  }
  EXPECT_EQ(std::string(c->paths[kPathPddCurrent]), before);
  EXPECT_EQ(Errors(-26490), 1) << Messages();
  recorder.messages.clear();
  ASSERT_EQ(trnLogSwapWithPdd(c), 0) << Messages();
  EXPECT_NE(std::string(c->paths[kPathPddCurrent]), before);
  EXPECT_EQ(ScratchDir::Read(c->paths[kPathPddCurrent]), "descriptor");
  EXPECT_EQ(ScratchDir::Read(root + "/trans/data.trn"), planned);
  // Either file missing: -26490 and nothing changes.
  ASSERT_EQ(trnLogSwapWithPdd(c), -2);
  EXPECT_EQ(Errors(-26490), 1) << Messages();
  EXPECT_EQ(trnLogSwap(c), -2);
}

TEST_F(TrnCommitTest, FindTransLooksUpTheNumber) {
  Log(std::string(kEmptyLog) + "START 0 5 DEL - \"1\" \"2\" \nDEL 0 \"x\"\nEND\n");
  TrnTrans* t = trnRecTransNew(gsv);
  for (const uint32_t number : {5u, 6u}) {
    t->number = number;
    TrnList* l = trnListNew(gsv);
    lists.push_back(l);
    uint32_t h = 0;
    ASSERT_EQ(trnLogOpen(c, 0, &h), 0);
    int found = -1;
    EXPECT_EQ(trnLogFindTrans(c, t, l, &found, h), 0);
    trnLogClose(gsv, h);
    EXPECT_EQ(found, number == 5u ? 1 : 0);
  }
  trnRecFree(gsv, t);
}

// ---- Reports. ----

TEST_F(TrnLogTest, ReportsAndTraces) {
  TrnTrans* t = trnRecTransNew(gsv);
  t->command = TRN_CMD_DEL;
  t->number = 3;
  ASSERT_EQ(trnRecEntryAdd(gsv, t, "k", 1, 0, 0, 0), 0);
  recorder.messages.clear();
  ASSERT_EQ(trnReportEntryDropped(gsv, t, "k"), 0);
  EXPECT_EQ(Codes(), (std::vector<int>{-26489, -26487, -26488})) << Messages();
  EXPECT_NE(recorder.messages[1].text.find("DEL k"), std::string::npos) << Messages();
  recorder.messages.clear();
  ASSERT_EQ(trnReportTransDropped(gsv, t), 0);
  EXPECT_EQ(Errors(-26487), 3) << Messages();  // START, the entry, END
  // The trace says nothing unless debug messages are on.
  recorder.messages.clear();
  ASSERT_EQ(zynWorkTransWrite(gsv, t, 1), 0);
  EXPECT_TRUE(recorder.messages.empty()) << Messages();
  // With debug messages on: the phase, the transaction's lines, the phase's end.
  const int mask = MsgClassPushMask(gsv, MCLASS_MASK_START | MCLASS_BIT(MCLASS_DEBUG));
  ASSERT_EQ(zynGblLogSet(c->core, 0xFFFF, 0, nullptr), 0);
  ASSERT_EQ(zynWorkTransWrite(gsv, t, 0), 0);
  MsgClassPushMask(gsv, mask);
  const std::string shown = Messages();
  const size_t begin = shown.find("CommitWork: Start Trans");
  const size_t line = shown.find("DEL 1 \"k\"");
  const size_t end = shown.find("CommitWork: End Trans");
  EXPECT_TRUE(begin != std::string::npos && line != std::string::npos && end != std::string::npos &&
              begin < line && line < end)
      << shown;
  trnRecFree(gsv, t);
}

// ---- Power cuts. ----

// A child that dies (a power cut) before its n-th flush; the disk then holds what the flushes
// before made durable.
int g_die_at = 0;
const KosSyscalls* g_platform = nullptr;
void DieAtFlush(const PowerCut& cut, int n) {
  cut.Install();
  g_die_at = n;
  static SyscallSwap* swap = nullptr;
  swap = new SyscallSwap();
  g_platform = &swap->platform();
  swap->table().fsync = [](int fd) -> int {
    if (g_die_at != 0 && --g_die_at == 0) raise(SIGKILL);
    return g_platform->fsync(fd);
  };
  swap->Install();
}

// An acknowledged submission survives a power cut whole; one cut short leaves nothing, never a
// damaged work file.
TEST_F(TrnCommitTest, PowerCutDuringASubmission) {
  PowerCut cut(dir / "shadow");
  for (int die = 0; die < 4; ++die) {
    SCOPED_TRACE(die);
    for (const auto& e : fs::directory_iterator(root + "/work")) fs::remove(e.path());
    cut.StartTree(root);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DieAtFlush(cut, die);
      _exit(Queue(TRN_CMD_ADD, {"a"}) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const bool acknowledged = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (die == 0) {
      EXPECT_TRUE(acknowledged);
    }
    cut.RestoreTree(root);
    recorder.messages.clear();
    TrnList* l = nullptr;
    ASSERT_EQ(Parse(&l, true), 0) << Messages();
    const auto keys = Keys(l);
    EXPECT_EQ(keys.size(), acknowledged ? 1u : 0u);
    EXPECT_TRUE(WorkFiles(".bad").empty());
    EXPECT_EQ(Errors(-26495), 0) << Messages();
  }
}

// A power cut at every flush of a pass's commit: after the next locker settled the log, every
// submission is queued exactly once.
TEST_F(TrnCommitTest, PowerCutDuringTheCommitNothingIsLostOrRepeated) {
  PowerCut cut(dir / "shadow");
  for (int round = 0; round < 12; ++round) {
    const int die = round % 6;
    const bool take = round >= 6;
    SCOPED_TRACE(std::to_string(die) + (take ? " taken" : ""));
    for (const auto& e : fs::directory_iterator(root + "/work")) fs::remove(e.path());
    Log(kEmptyLog);
    Plan(take);
    cut.StartTree(root);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DieAtFlush(cut, die);
      _exit(trnLogSwapConsume(c, list) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const bool committed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (die == 0) {
      EXPECT_TRUE(committed);
    }
    cut.RestoreTree(root);
    ASSERT_EQ(zynCollWriteLock(c->core, c), 0) << Messages();
    // The new log made it or not; a submission it took is consumed exactly when it did.
    const bool made = ScratchDir::Read(root + "/trans/data.trn") == planned;
    if (committed) {
      EXPECT_TRUE(made);
    }
    const std::vector<std::string> expected =
        take && made ? std::vector<std::string>{"b"} : std::vector<std::string>{"a", "b"};
    TrnList* next = nullptr;
    ASSERT_EQ(Parse(&next, true), 0) << Messages();
    EXPECT_EQ(Keys(next), expected);
    EXPECT_EQ(zynCollWriteUnlock(c->core, c), 0);
    // A second pass finds the same, once each.
    TrnList* again = nullptr;
    ASSERT_EQ(Parse(&again, true), 0) << Messages();
    EXPECT_EQ(Keys(again), expected);
    EXPECT_FALSE(fs::exists(root + "/trans/temp.wrc"));
  }
}

// Two processes queue at once from the same counter (a fork copies it): every name they both
// try is taken by one of them, and each submission lands whole in a file of its own.
TEST_F(TrnLogTest, TwoProcessesQueueAtOnce) {
  constexpr int kEach = 150;
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string key = "p" + std::to_string(p) + "-" + std::to_string(i);
        failed += Queue(TRN_CMD_ADD, {key.c_str()}) != 0;
      }
      _exit(failed == 0 ? 0 : 1);
    }
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  c->policy->max_new_work = 4000;
  TrnList* list = nullptr;
  ASSERT_EQ(Parse(&list, true), 0) << Messages();
  std::vector<std::string> keys = Keys(list);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys.size(), 2u * kEach);
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
  EXPECT_TRUE(WorkFiles(".bad").empty());
}

}  // namespace
}  // namespace zyn_test
