// Collection administration: progress reports, the write lock and what it settles, recovery and
// the assist shell, through the exported workers and ZynAdminAssist.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <zyn/locale.h>
#include <zyn/ngram.h>
#include "collection/collection_fixture.h"
#include "runtime/gsv.h"
#include "support/api_submit.h"
#include "support/faulty_syscalls.h"
#include "support/power_cut.h"
#include "support/wld_session.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// Texts of the reports the tests look for.
constexpr char kWarnChanged[] = "The repair changed";
constexpr char kNoDescriptor[] = "no readable descriptor revision";
constexpr char kRepairFailed[] = "failed: the collection is DOWN";
constexpr char kPending[] = "could not be completed";

// A descriptor class whose revisions list parts by name (no live counts).
constexpr char kPddClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: pd1\n{\nvarwidth: _PDD_PARTNAME pd2\n/indexed = yes\n}\n"
    "data-table: pdf\n{\nfixwidth: _PDD_NUMDOCS 2 unsigned-integer\n"
    "varwidth: _PDD_DOCIDX pdv\nconstant: _DBVERSION TEXT zyn24\n}\n"
    "}\n$$\n";

struct Report {
  uint16_t event;
  uint32_t activity, one, progress;
  std::vector<std::string> messages;
};

int g_answer = 0;
std::vector<Report>* g_reports = nullptr;

int Record(void*, const ZynCollStatusRecord* r) {
  Report rep{r->event, r->activity, r->one, r->progress, {}};
  for (int i = 0; i < r->message_count; ++i) rep.messages.push_back(r->messages[i]);
  if (g_reports != nullptr) g_reports->push_back(rep);
  return g_answer;
}

class AdminTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    root = dir / "coll";
    dir.Write("pddclass.pdd", kPddClass);
    g_reports = &reports;
    g_answer = 0;
  }
  void TearDown() override {
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    g_reports = nullptr;
    CollectionTest::TearDown();
  }
  // The collection, with work folders, reporting to Record under mask.
  void Open(uint16_t mask = 0x0803, bool repair = false) {
    ZynCollectionOpenArg r = Record(root);
    r.status_callback = zyn_test::Record;
    r.status_mask = mask;
    ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
    ASSERT_EQ(zynIdxServiceSet(c, repair ? 0x200 : 0x002), 0) << Messages();
    reports.clear();
    recorder.messages.clear();
  }
  ZynMode* Policy() {
    ZynMode* m = nullptr;
    EXPECT_EQ(zynModeFind(c, "DEFAULT", &m, 0), 0);
    return m;
  }
  // pdd/<revision>.pdd listing the part numbers.
  void Pdd(const std::string& revision, const std::vector<uint32_t>& parts) {
    KdbHandle* h = nullptr;
    ASSERT_EQ(KDB_open_create(gsv, &h, (root + "/pdd/" + revision + ".pdd").c_str(), 0, 0,
                              (dir / "pddclass.pdd").c_str()),
              0)
        << Messages();
    for (size_t i = 0; i < parts.size(); ++i) {
      const auto r = static_cast<int32_t>(i);
      char name[32];
      snprintf(name, sizeof name, "../parts/%08u", parts[i]);
      ASSERT_EQ(KDBN_write_string(gsv, h, "_PDD_PARTNAME", r, name), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, h, "_PDD_NUMDOCS", r, 1), 0);
      const uint8_t idx[4] = {static_cast<uint8_t>(i + 1), 0, 0, 0};
      ASSERT_EQ(KDBN_write_entry(gsv, h, "_PDD_DOCIDX", r, idx, 4), 0);
    }
    ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
    ASSERT_EQ(KDB_destroy(gsv, h), 0);
  }
  bool Exists(const std::string& rel) const { return fs::exists(root + "/" + rel); }
  std::string Read(const std::string& rel) const { return ScratchDir::Read(root + "/" + rel); }
  void Put(const std::string& rel, const std::string& bytes) const {
    dir.Write("coll/" + rel, bytes);
  }
  int Code(const char* text) const {
    return text != nullptr ? static_cast<int>(recorder.Count(text)) : 0;
  }
  size_t Files(const std::string& rel) const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(root + "/" + rel)) n += e.is_regular_file();
    return n;
  }

  ZynCollection* c = nullptr;
  std::string root;
  std::vector<Report> reports;
};

// Progress goes out as tenths of a percent only under the mask bit 1024; only a callback's -2
// comes back.
TEST_F(AdminTest, ProgressReports) {
  struct Case {
    uint16_t mask;
    int percent;
    const char* message;
    int answer;
    size_t sent;
    int result;
  };
  const Case cases[] = {
      {0x0803, 50, nullptr, 0, 0, 0},    // bit 1024 unset: nothing sent
      {0x0C03, 99, "done", 0, 1, 0},     // 99 percent carries 990
      {0x0C03, 1, nullptr, 0, 1, 0},     // the start report: 10
      {0x0C03, 40, nullptr, -2, 1, -2},  // the callback asks to stop
      {0x0C03, 40, nullptr, -7, 1, 0},   // any other answer is no stop
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.percent);
    Open(k.mask);
    g_answer = k.answer;
    EXPECT_EQ(zynAdminStatusReport(c, 4, 1, 12345, k.percent, k.message), k.result);
    ASSERT_EQ(reports.size(), k.sent);
    if (k.sent == 1) {
      EXPECT_EQ(reports[0].event, 1024);
      EXPECT_EQ(reports[0].activity, 4u);
      EXPECT_EQ(reports[0].one, 1u);
      EXPECT_EQ(reports[0].progress, static_cast<uint32_t>(k.percent * 10));
      EXPECT_EQ(reports[0].messages,
                k.message ? std::vector<std::string>{k.message} : std::vector<std::string>{});
    }
    EXPECT_EQ(ZynCollectionClose(c), 0);
    c = nullptr;
  }
}

TEST_F(AdminTest, NamesAndMergeProgress) {
  Open(0x0E03);
  const char* names[] = {"alpha", "beta"};
  g_answer = 5;
  EXPECT_EQ(zynAdminStatusNames(c, 2, names), 5);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].event, 512);
  EXPECT_EQ(reports[0].messages, (std::vector<std::string>{"alpha", "beta"}));
  // A merge's progress reaches the collection as optimize-and-merge activity.
  g_answer = 0;
  ASSERT_NE(gsv->hooks.merge_progress, nullptr);
  gsv->hooks.merge_progress(gsv, c, 90);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].activity, 3u);
  EXPECT_EQ(reports[1].progress, 900u);
}

// What the write lock (and the unlock) does with the files an earlier holder left. A START line
// of transaction 7 builds part 5; "temp.trn" without it ended that transaction.
TEST_F(AdminTest, WriteLockSettlesLeftovers) {
  const std::string with7 = "START 0 7 ADD 00000005 \"0\" \"300\"\nADD 0 \"k\"\nEND\n";
  const std::string without7 = "SUBMIT 0  ADD \"n\"\n";
  const std::string del7 = "START 0 7 DEL - \"0\" \"300\"\nDEL 0 \"k\"\nEND\n";
  struct Case {
    const char* name;
    bool listed;  // the current descriptor lists part 5
    const std::string* data;
    const std::string* temp;  // or null
    bool pdd_temp;
    const std::string* log;  // "data.trn" afterwards; "temp.trn" and temp.pdd are gone
    bool bad_pdd = false;    // the latest descriptor revision is unreadable
  };
  const std::string torn = "SUBMIT 0  ADD \"" + std::string(40000, 'x');
  const Case cases[] = {
      {"committed", false, &with7, nullptr, false, &with7},
      {"pass not committed", false, &with7, &without7, true, &with7},
      {"descriptor committed, log not", true, &with7, &without7, false, &without7},
      {"the ended transaction built no part", true, &del7, &without7, false, &del7},
      {"the part is listed but its transaction goes on", true, &with7, &with7, true, &with7},
      {"the current log is damaged", false, &torn, &without7, false, &without7},
      {"the descriptor is unreadable", true, &with7, &without7, false, &with7, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Open();
    Pdd("00000000", k.listed ? std::vector<uint32_t>{3, 5} : std::vector<uint32_t>{3});
    if (k.bad_pdd) Put("pdd/00000001.pdd", "no descriptor");
    Put("trans/data.trn", *k.data);
    if (k.temp) Put("trans/temp.trn", *k.temp);
    if (k.pdd_temp) Put("pdd/temp.pdd", "partial");
    Put("work/t0000001.wrk", "SUBMIT 0  ADD \"n\"\nSUBMIT 0  EOS \"\"\n");
    ASSERT_EQ(zynCollWriteLock(nullptr, c), 0) << Messages();
    EXPECT_EQ(Read("trans/data.trn"), *k.log);
    EXPECT_FALSE(Exists("trans/temp.trn"));
    EXPECT_FALSE(Exists("pdd/temp.pdd"));
    // Work files are the log reader's: the lock never takes one away.
    EXPECT_TRUE(Exists("work/t0000001.wrk"));
    // A pass that ends without its commit (its new log ends no transaction) is rolled back by
    // the unlock.
    Put("trans/temp.trn", *k.log + without7);
    Put("pdd/temp.pdd", "partial");
    EXPECT_EQ(zynCollWriteUnlock(nullptr, c), 0) << Messages();
    EXPECT_FALSE(Exists("trans/temp.trn"));
    EXPECT_FALSE(Exists("pdd/temp.pdd"));
    EXPECT_EQ(Read("trans/data.trn"), *k.log);
    EXPECT_EQ(ZynCollectionClose(c), 0);
    c = nullptr;
    fs::remove_all(root);
  }
}

// A log left as "temp.trn" without "data.trn" is never thrown away: the lock and the unlock roll
// it forward (also with general_retry_count 0, which only skips the waits); when the roll-forward
// fails (its renames refused) they report -26494, fail and keep it.
TEST_F(AdminTest, LogWithoutDataIsKept) {
  const std::string log = "SUBMIT 0  ADD \"k\"\n";
  for (bool refused : {false, true}) {
    for (int retries : {0, 1}) {
      for (bool unlock : {false, true}) {
        SCOPED_TRACE(std::to_string(retries) + (unlock ? " unlock" : " lock") +
                     (refused ? " refused" : ""));
        Open();
        Policy()->general_retry_count = static_cast<uint16_t>(retries);
        if (unlock) {
          ASSERT_EQ(zynCollWriteLock(nullptr, c), 0) << Messages();
        }
        fs::remove(root + "/trans/data.trn");
        Put("trans/temp.trn", log);
        int rc;
        {
          FaultySyscalls faults;
          faults.state().fail_rename_at = refused ? 1 : 0;
          faults.state().fail_rename_on = refused;
          rc = unlock ? zynCollWriteUnlock(nullptr, c) : zynCollWriteLock(nullptr, c);
        }
        if (!refused) {
          EXPECT_EQ(rc, 0) << Messages();
          EXPECT_EQ(Read("trans/data.trn"), log);
          EXPECT_FALSE(Exists("trans/temp.trn"));
          if (!unlock) {
            EXPECT_EQ(zynCollWriteUnlock(nullptr, c), 0);
          }
        } else {
          EXPECT_EQ(rc, -2);
          EXPECT_EQ(Read("trans/temp.trn"), log);
          EXPECT_GE(Code(kPending), 1) << Messages();
        }
        EXPECT_EQ(ZynCollectionClose(c), 0);
        c = nullptr;
        fs::remove_all(root);
      }
    }
  }
}

// The lock waits (250 ms each) while "data.trn" is missing, up to general_retry_count times; a log
// that reappears during the third wait is locked after three waits. With 0 the log is not waited
// for.
TEST_F(AdminTest, WriteLockWaitsForTheLog) {
  struct Case {
    int retries;
    int missing;  // looks at "data.trn" that find it missing
    int looks;    // one before each wait, one that ends the waits early, one that settles
  };
  const Case cases[] = {{3, 3, 4}, {3, 0, 2}, {0, 5, 1}, {5, 2, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.retries * 10 + k.missing);
    Open();
    Put("trans/data.trn", "");
    Policy()->general_retry_count = static_cast<uint16_t>(k.retries);
    static int missing = 0, looks = 0;
    static std::string data;
    missing = k.missing;
    looks = 0;
    data = root + "/trans/data.trn";
    SyscallSwap swap;
    swap.table().stat = [](const char* p, struct stat* st) {
      if (data == p) {
        ++looks;
        if (missing > 0) {
          --missing;
          errno = ENOENT;
          return -1;
        }
      }
      return ::stat(p, st);
    };
    swap.Install();
    ASSERT_EQ(zynCollWriteLock(nullptr, c), 0) << Messages();
    EXPECT_EQ(looks, k.looks);
    EXPECT_EQ(zynCollWriteUnlock(nullptr, c), 0);
    EXPECT_EQ(ZynCollectionClose(c), 0);
    c = nullptr;
    fs::remove_all(root);
  }
}

// The write lock excludes another process: a writer holding it finishes (its mark written, the
// lock released) before the second writer gets it.
TEST_F(AdminTest, WriteLockExcludesAnotherProcess) {
  Open();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    const int rc = zynCollWriteLock(nullptr, c);
    if (write(ready[1], "x", 1) != 1) _exit(4);
    usleep(300000);
    Put("trans/mark", "held");
    if (zynCollWriteUnlock(nullptr, c) != 0) _exit(5);
    _exit(rc == 0 ? 0 : 3);
  }
  close(ready[1]);
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  ASSERT_EQ(zynCollWriteLock(nullptr, c), 0) << Messages();
  EXPECT_TRUE(Exists("trans/mark"));
  EXPECT_EQ(zynCollWriteUnlock(nullptr, c), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Recovery: a damaged descriptor revision or part goes to the morgue only with repair (0x200);
// without it recovery fails and moves nothing; no revision at all beside part files fails, with
// repair marking the collection DOWN; no revision and no part (a collection that never had one)
// recovers to an empty part list.
TEST_F(AdminTest, RecoveryTable) {
  struct Case {
    const char* name;
    bool repair;
    bool good, bad;     // a readable 00000000, a garbage 00000001
    bool damaged_part;  // 00000000 lists part 3, whose files are garbage
    bool stray_part;    // the files of part 3 are there, and no revision lists them
    int result;
    const char* code;  // reported (null: none checked)
    bool moved;
  };
  const Case cases[] = {
      {"bad latest, repair", true, true, true, false, false, 0, kWarnChanged, true},
      {"bad latest, check only", false, true, true, false, false, -2, kNoDescriptor, false},
      {"no revision, check only", false, false, false, false, true, -2, kNoDescriptor, false},
      {"no revision, repair", true, false, false, false, true, -2, kRepairFailed, false},
      {"no revision nor part, check only", false, false, false, false, false, 0, nullptr, false},
      {"no revision nor part, repair", true, false, false, false, false, 0, nullptr, false},
      {"damaged part, repair", true, true, false, true, false, 0, kWarnChanged, true},
      {"healthy, repair", true, true, false, false, false, 0, nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Open(0x0803, k.repair);
    if (k.good)
      Pdd("00000000", k.damaged_part ? std::vector<uint32_t>{3} : std::vector<uint32_t>{});
    if (k.bad) Put("pdd/00000001.pdd", "this is no descriptor");
    if (k.damaged_part || k.stray_part) {
      Put("parts/00000003.ddd", "garbage");
      Put("parts/00000003.did", "garbage");
    }
    const size_t pdd_before = Files("pdd");
    EXPECT_EQ(zynRvyCollection(nullptr, c), k.result) << Messages();
    if (k.code != nullptr) {
      EXPECT_GE(Code(k.code), 1) << Messages();
    }
    if (k.result == 0 && k.code == nullptr) {
      EXPECT_EQ(Code(kWarnChanged), 0) << Messages();
    }
    const bool morgue = fs::exists(root + "/morgue") && Files("morgue") > 0;
    EXPECT_EQ(morgue, k.moved);
    if (k.bad) {
      EXPECT_EQ(Exists("pdd/00000001.pdd"), !k.moved);
      EXPECT_EQ(Exists("morgue/00000001.pdd"), k.moved);
    }
    if (k.damaged_part) {
      EXPECT_TRUE(Exists("morgue/00000003.ddd"));
      EXPECT_TRUE(Exists("morgue/00000003.did"));
      EXPECT_FALSE(Exists("parts/00000003.ddd"));
      // A new revision lists the remaining parts: none.
      ASSERT_TRUE(Exists("pdd/00000001.pdd"));
      KdbHandle* h = nullptr;
      ASSERT_EQ(KDB_open(gsv, &h, (root + "/pdd/00000001.pdd").c_str(), 0), 0) << Messages();
      EXPECT_EQ(KDBN_num_entries(gsv, h, "_PDD_PARTNAME"), 0);
      KDB_destroy(gsv, h);
    }
    if (!k.moved && !k.damaged_part) {
      EXPECT_EQ(Files("pdd"), pdd_before);
    }
    EXPECT_EQ(Exists("collectn.stp"), k.repair && k.result != 0);
    if (k.repair && k.result != 0) {
      EXPECT_EQ(Read("collectn.stp"), "DOWN\n");
    }
    EXPECT_EQ(ZynCollectionClose(c), 0);
    c = nullptr;
    fs::remove_all(root);
  }
}

// Recovery dies before each of its renames and deletions (a child killed there), with or without
// a power cut that keeps only what was flushed; the next recovery finishes the repair: the bad
// revision and the damaged part end in the morgue, whole, and the current revision lists no part.
TEST_F(AdminTest, RecoveryCrashAtEveryStep) {
  PowerCut cut(dir / "shadow");
  for (bool power : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::to_string(n) + (power ? " power cut" : ""));
      Open(0x0803, true);
      Pdd("00000000", {3});
      Put("pdd/00000001.pdd", "this is no descriptor");
      Put("parts/00000003.ddd", "garbage ddd");
      Put("parts/00000003.did", "garbage did");
      if (power) cut.StartTree(root);
      static int die_at;
      die_at = n;
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (power) cut.Install();
        auto* faults = new FaultySyscalls();
        faults->state().before = [](const char*, int, const char*, const char*) {
          if (--die_at == 0) raise(SIGKILL);
        };
        _exit(zynRvyCollection(nullptr, c) == 0 ? 0 : 3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const bool finished = WIFEXITED(status);
      if (finished) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      if (power) cut.RestoreTree(root);
      ASSERT_EQ(zynRvyCollection(nullptr, c), 0) << Messages();
      EXPECT_EQ(Read("morgue/00000001.pdd"), "this is no descriptor");
      EXPECT_EQ(Read("morgue/00000003.ddd"), "garbage ddd");
      EXPECT_EQ(Read("morgue/00000003.did"), "garbage did");
      EXPECT_FALSE(Exists("parts/00000003.ddd"));
      char latest[IO_NAME_SIZE] = "";
      ASSERT_EQ(zynPddRevLastName(gsv, (root + "/pdd").c_str(), latest), 0);
      KdbHandle* h = nullptr;
      ASSERT_EQ(KDB_open(gsv, &h, latest, 0), 0) << latest << Messages();
      EXPECT_EQ(KDBN_num_entries(gsv, h, "_PDD_PARTNAME"), 0) << latest;
      KDB_destroy(gsv, h);
      EXPECT_FALSE(Exists("collectn.stp"));
      EXPECT_EQ(ZynCollectionClose(c), 0);
      c = nullptr;
      fs::remove_all(root);
      if (finished || n > 40) break;
    }
  }
}

// A log that does not parse is salvaged with repair: the complete transactions and submissions
// before its bad line stay in a new log, the damaged one goes whole to the morgue, and every line
// the new log loses is reported once (-26495); without repair nothing changes.
TEST_F(AdminTest, RecoverySalvagesTheLog) {
  const std::string kept_trans = "START 0 7 ADD - \"0\" \"0\" \nADD 0 \"done\"\nEND\n";
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> kept;     // texts the new log holds
    std::vector<std::string> dropped;  // lines reported as lost, each once
  };
  const Case cases[] = {
      {"unknown line outside",
       "SUBMIT 0  ADD \"kept\"\nNONSENSE here\n\nSUBMIT 0  ADD \"lost\"\n",
       {"\"kept\""},
       {"NONSENSE here", "SUBMIT 0  ADD \"lost\""}},
      {"bad body line inside a transaction",
       kept_trans + "START 0 8 ADD - \"0\" \"0\" \nADD 0 \"open\"\nBOGUS 0 \"x\"\nEND\n"
                    "SUBMIT 0  ADD \"after\"\n",
       {"\"done\"", "START 0 7 ADD"},
       {"START 0 8 ADD - \"0\" \"0\" ", "ADD 0 \"open\"", "BOGUS 0 \"x\"", "END",
        "SUBMIT 0  ADD \"after\""}},
      {"short START, last line without its line feed",
       "SUBMIT 0  ADD \"kept\"\nSTART 0 9 ADD -\nADD 0 \"in\"\nSUBMIT 0  ADD \"tail\"",
       {"\"kept\""},
       {"START 0 9 ADD -", "ADD 0 \"in\"", "SUBMIT 0  ADD \"tail\""}},
      {"END outside a transaction",
       kept_trans + "END\r\nSUBMIT 0  ADD \"gone\"\n",
       {"\"done\""},
       {"END", "SUBMIT 0  ADD \"gone\""}},
  };
  for (bool repair : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (repair ? " repair" : ""));
      Open(0x0803, repair);
      Pdd("00000000", {});
      Put("trans/data.trn", k.log);
      EXPECT_EQ(zynRvyCollection(nullptr, c), repair ? 0 : -2) << Messages();
      std::vector<std::string> reported;
      const std::string prefix = "A malformed line of the transaction log: ";
      for (const ApiMessage& m : recorder.messages) {
        const size_t at = m.text.find(prefix);
        if (at != std::string::npos) reported.push_back(m.text.substr(at + prefix.size()));
      }
      if (repair) {
        EXPECT_EQ(Read("morgue/data.trn"), k.log);
        const std::string log = Read("trans/data.trn");
        for (const std::string& t : k.kept) EXPECT_NE(log.find(t), std::string::npos) << log;
        for (const std::string& t : k.dropped)
          if (t.find('"') != std::string::npos) {
            EXPECT_EQ(log.find(t), std::string::npos) << t << "\n" << log;
          }
        std::vector<std::string> want = k.dropped;
        std::sort(want.begin(), want.end());
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(reported, want) << Messages();
        EXPECT_FALSE(Exists("trans/temp.trn"));
        EXPECT_GE(Code(kWarnChanged), 1) << Messages();
      } else {
        EXPECT_EQ(Read("trans/data.trn"), k.log);
        EXPECT_GE(Code("transaction log of the collection"), 1) << Messages();
        EXPECT_FALSE(Exists("morgue/data.trn"));
      }
      EXPECT_EQ(ZynCollectionClose(c), 0);
      c = nullptr;
      fs::remove_all(root);
    }
  }
}

// The about record and the word list: an unreadable latest revision goes to the morgue with
// repair (the one before it becomes current); without repair recovery fails on it.
TEST_F(AdminTest, RecoveryOfAssistRevisions) {
  struct Case {
    const char* file;
    const char* code;
  };
  const Case cases[] = {{"assists/00000001.abt", "about record of the collection"},
                        {"assists/00000001.wld", "word list of the collection"}};
  for (const Case& k : cases) {
    for (bool repair : {false, true}) {
      SCOPED_TRACE(std::string(k.file) + (repair ? " repair" : ""));
      Open(0x0803, repair);
      Pdd("00000000", {});
      const size_t before = Files("assists");
      Put(k.file, "no database at all");
      EXPECT_EQ(zynRvyCollection(nullptr, c), repair ? 0 : -2) << Messages();
      const std::string name = fs::path(k.file).filename().string();
      EXPECT_EQ(Exists(k.file), !repair);
      EXPECT_EQ(Exists("morgue/" + name), repair);
      EXPECT_EQ(Files("assists"), repair ? before : before + 1);
      if (!repair) {
        EXPECT_GE(Code(k.code), 1) << Messages();
      }
      EXPECT_EQ(ZynCollectionClose(c), 0);
      c = nullptr;
      fs::remove_all(root);
    }
  }
}

// A healthy part passes the check (its value indexes brought up to date with repair) and stays.
TEST_F(AdminTest, RecoveryKeepsAHealthyPart) {
  Open(0x0803, true);
  KdbHandle* ddd = nullptr;
  ASSERT_EQ(KDB_open_create(gsv, &ddd, (root + "/parts/00000004.ddd").c_str(), 0, 0,
                            (root + "/style/style.ddd").c_str()),
            0)
      << Messages();
  ASSERT_EQ(KDBN_write_string(gsv, ddd, "ZynKgwKey", 0, "doc"), 0);
  ASSERT_EQ(DddStampWrite(gsv, ddd, 7), 0);
  ASSERT_EQ(KDB_commit(gsv, ddd, 0), 0);
  ASSERT_EQ(KDB_destroy(gsv, ddd), 0);
  KdbHandle* did = nullptr;
  ASSERT_EQ(KDB_open_create(gsv, &did, (root + "/parts/00000004.did").c_str(), 0, 0,
                            (root + "/style/style.did").c_str()),
            0)
      << Messages();
  ASSERT_EQ(FwStampWrite(gsv, nullptr, did, 7, FW_STAMP_DDD), 0) << Messages();
  ASSERT_EQ(FwStampWrite(gsv, nullptr, did, 9, FW_STAMP_DID), 0) << Messages();
  ASSERT_EQ(KDB_commit(gsv, did, 0), 0);
  ASSERT_EQ(KDB_destroy(gsv, did), 0);
  EXPECT_EQ(zynRvyPartCheck(c, 4, 0), 0) << Messages();
  Pdd("00000000", {4});
  EXPECT_EQ(zynRvyCollection(nullptr, c), 0) << Messages();
  EXPECT_TRUE(Exists("parts/00000004.ddd"));
  EXPECT_TRUE(Exists("parts/00000004.did"));
  EXPECT_FALSE(Exists("pdd/00000001.pdd"));  // nothing changed: no new revision
  EXPECT_EQ(Code(kWarnChanged), 0) << Messages();
  // The word list of the one part, built now (of the style's own span class, which a collection
  // may keep in place of the installation's).
  dir.Write("coll/style/style.wld", IndexDescriptor(true, false));
  recorder.messages.clear();
  ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  EXPECT_EQ(zynAssistWordsBuild(nullptr, c), 0) << Messages();
  EXPECT_TRUE(Exists("assists/00000000.wld")) << Messages();
}

// A failure that says nothing about the file (no descriptors left) fails recovery and moves
// nothing, even with repair.
TEST_F(AdminTest, RecoveryMovesNothingOnAPassingFailure) {
  Open(0x0803, true);
  Pdd("00000000", {});
  Put("pdd/00000001.pdd", "this is no descriptor");
  static std::string bad;
  bad = root + "/pdd/00000001.pdd";
  SyscallSwap swap;
  swap.table().open = [](const char* p, int flags, mode_t mode) {
    if (bad == p) {
      errno = EMFILE;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  swap.Install();
  EXPECT_EQ(zynRvyCollection(nullptr, c), -2);
  EXPECT_TRUE(Exists("pdd/00000001.pdd"));
  EXPECT_FALSE(Exists("morgue/00000001.pdd"));
}

// A move replaces its target in one rename; a missing source is no failure.
TEST_F(AdminTest, MoveRenames) {
  const std::string a = dir.Write("a", "new"), b = dir.Write("b", "old");
  FaultySyscalls faults;
  EXPECT_EQ(zynRvyMove(gsv, a.c_str(), b.c_str()), 0);
  EXPECT_EQ(faults.state().renames, 1);
  EXPECT_EQ(faults.state().unlinks, 0);
  EXPECT_EQ(ScratchDir::Read(b), "new");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(zynRvyMove(gsv, a.c_str(), b.c_str()), 0);
  // A failing rename keeps both files.
  const std::string x = dir.Write("x", "x");
  faults.state().fail_rename_at = faults.state().renames + 1;
  EXPECT_EQ(zynRvyMove(gsv, x.c_str(), b.c_str()), -2);
  EXPECT_EQ(ScratchDir::Read(x), "x");
  EXPECT_EQ(ScratchDir::Read(b), "new");
}

// The assist shell: the frame's checks, and a record of the smallest size rebuilds the word
// list only (a collection without parts has nothing to build).
TEST_F(AdminTest, AssistShell) {
  Open();
  ZynAdminAssistArg r{};
  r.size = ZYN_ADMIN_ASSIST_MIN;
  r.version = ZYN_VERSION;
  EXPECT_EQ(ZynAdminAssist(nullptr, &r), ZYN_E_HANDLE);
  EXPECT_EQ(ZynAdminAssist(session, nullptr), ZYN_E_RECORD);
  r.size = ZYN_ADMIN_ASSIST_MIN - 1;
  EXPECT_EQ(ZynAdminAssist(session, &r), ZYN_E_RECORD);
  r.size = ZYN_ADMIN_ASSIST_MIN;
  EXPECT_EQ(ZynAdminAssist(session, &r), ZYN_E_MISSING);
  r.collection = reinterpret_cast<ZynCollection*>(session);
  EXPECT_EQ(ZynAdminAssist(session, &r), ZYN_E_RECORD);
  r.collection = c;
  EXPECT_EQ(ZynAdminAssist(session, &r), 0) << Messages();
  EXPECT_EQ(Files("assists"), 1u);  // the about record alone: no word list, no n-grams
  // Queued: a dated WORDS request (and NGRAMS) in a work file for the next pass; no word list
  // yet.
  const size_t work = Files("work");
  r.size = sizeof r;
  r.queue = 11;
  r.ngrams = 11;
  EXPECT_EQ(ZynAdminAssist(session, &r), 0) << Messages();
  EXPECT_EQ(Files("work"), work + 2);
  EXPECT_EQ(Files("assists"), 1u);
  std::string queued;
  for (const auto& e : fs::directory_iterator(root + "/work")) queued += ScratchDir::Read(e.path());
  EXPECT_NE(queued.find(" WORDS \""), std::string::npos) << queued;
  EXPECT_NE(queued.find(" NGRAMS \""), std::string::npos) << queued;
  // A collection out of service is refused.
  ASSERT_EQ(kidxStatusWrite(c, 1), 0);
  EXPECT_EQ(ZynAdminAssist(session, &r), ZYN_E_START_OPEN);
}

}  // namespace
}  // namespace zyn_test

namespace zyn_test {
namespace {

// The assist files built now over a collection of real parts (documents submitted and worked at
// once), from the installation's classes: the word list, then its n-gram file; a word index of
// too few levels or a character set of several bytes builds no n-gram file (-26345, -27838) and
// leaves nothing behind.
class AssistBuildTest : public CollectionTest {
 protected:
  // An installation of the test's own: the test build's, with a locale whose character set has
  // several bytes a character ("utf").
  void Configure(ZynSessionNewArg& record) override {
    home_ = dir / "home/common";
    fs::create_directories(home_);
    fs::copy(ZYN_TEST_INSTALL_DIR "/common", home_, fs::copy_options::recursive);
    fs::create_directories(home_ + "/utf");
    dir.Write("home/common/utf/loc00.lng",
              "$control: 1\nlocale:\n{\n  locale-def:\n  {\n    charset: utf8\n  }\n}\n");
    record.install_dir = home_.c_str();
    // The refusals of an n-gram build are notices.
    record.out_mask = ZYN_MSG_ERROR | ZYN_MSG_WARNING | ZYN_MSG_STATUS | ZYN_MSG_INFO;
  }
  void TearDown() override {
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    CollectionTest::TearDown();
  }
  void Build(const std::vector<std::string>& texts) {
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.service_level = TRN_SERVE_ADD;
    ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
    std::vector<std::string> keys;
    for (size_t i = 0; i < texts.size(); ++i)
      keys.push_back(dir.Write("d" + std::to_string(i) + ".txt", texts[i]));
    ASSERT_EQ(SubmitKeys(c, ZYN_SUBMIT_ADD, keys, true), 0) << Messages();
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  }
  std::vector<std::string> Assists() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "coll/assists"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  ZynCollection* c = nullptr;
  std::string home_;
};

TEST_F(AssistBuildTest, WordListThenNgramsFromTheInstalledClasses) {
  Build({"the station of the nation", "a national stationery store"});
  // No parts' word list yet: no n-grams either.
  EXPECT_EQ(zynAssistNgramsBuild(nullptr, c), -2);
  ASSERT_EQ(zynAssistWordsBuild(nullptr, c), 0) << Messages();
  ASSERT_EQ(zynAssistNgramsBuild(nullptr, c), 0) << Messages();
  const std::vector<std::string> names = Assists();
  EXPECT_NE(std::find(names.begin(), names.end(), "00000000.wld"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "00000000.ngm"), names.end());
  // The n-gram file names the word list's revision and holds trigrams of its words.
  KdbHandle* ngm = nullptr;
  ASSERT_EQ(KDB_open(gsv, &ngm, (dir / "coll/assists/00000000.ngm").c_str(), 0), 0) << Messages();
  NgmInfo* info = nullptr;
  ASSERT_EQ(NgmInfoRead(gsv, nullptr, &info, ngm), 0) << Messages();
  EXPECT_GT(KDBN_num_entries(gsv, ngm, "NGRAMTEXT"), 0);
  NgmInfoFree(gsv, info);
  KDB_destroy(gsv, ngm);
  // A second build is the next revision.
  ASSERT_EQ(zynAssistNgramsBuild(nullptr, c), 0) << Messages();
  const std::vector<std::string> again = Assists();
  EXPECT_NE(std::find(again.begin(), again.end(), "00000001.ngm"), again.end());
}

TEST_F(AssistBuildTest, NgramsRefusedLeaveNothing) {
  Build({"the station of the nation"});
  ASSERT_EQ(zynAssistWordsBuild(nullptr, c), 0) << Messages();
  const std::vector<std::string> before = Assists();
  ZynAdminAssistArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.collection = c;
  r.words = 10;
  r.ngrams = 11;
  struct Case {
    const char* name;
    std::function<int()> build;
  };
  const Case cases[] = {
      {"now", [&] { return zynAssistNgramsBuild(nullptr, c); }},
      {"through the assist call", [&] { return static_cast<int>(ZynAdminAssist(session, &r)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(LocSetSessionLocale(gsv, "utf"), 0) << Messages();
    recorder.messages.clear();
    EXPECT_NE(k.build(), 0);
    ASSERT_EQ(LocSetSessionLocale(gsv, "english"), 0) << Messages();
    EXPECT_TRUE(Has("cannot be used for n-grams")) << Messages();
    EXPECT_EQ(Assists(), before);
  }
  EXPECT_TRUE(Has("n-gram file of the collection could not be built")) << Messages();
  // The same collection in a character set of one byte a character has its n-grams.
  EXPECT_EQ(zynAssistNgramsBuild(nullptr, c), 0) << Messages();
}

}  // namespace
}  // namespace zyn_test
