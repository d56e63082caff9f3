// Crashes and power cuts in the middle of commits. A child process writes and commits a fixed
// sequence of changes, telling the parent after each commit that returned success; it dies at a
// random moment, or just before its n-th write to the disk (every n for a small sequence). The
// parent then opens the database and must find exactly the state of the last commit the child
// reported, or of the one after it (which may have finished before it could report), never a
// mixture, never a crash. A power cut also loses every write that was not flushed: then every
// commit that returned success must still be there and the database must open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/kdb_session.h"
#include "support/power_cut.h"

namespace {

using zyn_test::KdbTest;
using zyn_test::PowerCut;
using zyn_test::SyscallSwap;

const char kTables[] =
    "data-table: doc\n{\n"
    "  fixwidth: N 4 SIGNED-INTEGER\n"
    "  varwidth: S hs\n}\n"
    "data-table: key\n{\n"
    "  fixwidth: X 4 SIGNED-INTEGER\n  {\n    indexed: YES\n  }\n}";

// The database's content after steps 0 to k.
struct Model {
  std::vector<int32_t> n, x;
  std::vector<std::string> s;

  static std::string Text(int step, int32_t record) {
    return std::string(static_cast<size_t>(3 + (step * 13 + record) % 40), 'a' + step % 26) +
           std::to_string(step);
  }
  void Step(int i) {
    const int32_t c = static_cast<int32_t>(n.size());
    if (c > 0) {
      const int32_t r = (i * 7) % c;
      n[r] = i * 1000 + r;
      s[r] = Text(i, r);
    }
    n.push_back(i);
    s.push_back(Text(i, c));
    x.push_back((i * 37) % 101);
  }
  static Model After(int k) {
    Model m;
    for (int i = 0; i <= k; ++i) m.Step(i);
    return m;
  }
};

class CrashTest : public KdbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    KdbTest::SetUp();
    cls = Descriptor("crash.ddd", std::string(GetParam() ? "" : "packed: NO\n") + kTables);
    folder = Dir("db");
    db = folder + "/c.ddd";
    KdbHandle* h = Create(db, cls);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Close(h), 0);
  }

  // Applies step i through h, as Model::Step does.
  bool Apply(KdbHandle* h, int i) {
    const int32_t c = KDBN_num_entries(gsv, h, "N");
    if (c < 0) return false;
    if (c > 0) {
      const int32_t r = (i * 7) % c;
      if (KDBN_write_integer(gsv, h, "N", r, i * 1000 + r) != 0 ||
          KDBN_write_string(gsv, h, "S", r, Model::Text(i, r).c_str()) != 0)
        return false;
    }
    return KDBN_write_integer(gsv, h, "N", c, i) == 0 &&
           KDBN_write_string(gsv, h, "S", c, Model::Text(i, c).c_str()) == 0 &&
           KDBN_write_integer(gsv, h, "X", c, (i * 37) % 101) == 0 && KDB_commit(gsv, h, 0) == 0;
  }

  // The child's work: steps 0 to last - 1, each commit reported by its step number.
  [[noreturn]] void Work(int report, int last) {
    KdbHandle* h = nullptr;
    if (KDB_open(gsv, &h, db.c_str(), KDB_MODE_WRITE) != 0) _exit(3);
    for (int i = 0; i < last; ++i) {
      if (!Apply(h, i)) _exit(4);
      if (write(report, &i, sizeof i) != sizeof i) _exit(5);
    }
    _exit(KDB_destroy(gsv, h) == 0 ? 0 : 6);
  }

  // The last step the child reported, -1 for none.
  static int LastReported(int fd) {
    int last = -1, i = 0;
    while (read(fd, &i, sizeof i) == sizeof i) last = i;
    return last;
  }

  // The database holds the state after step k or after step k + 1, whole.
  void ExpectState(int k) {
    KdbHandle* h = Open(db, 0);
    ASSERT_NE(h, nullptr) << "the database does not open";
    const int32_t count = KDBN_num_entries(gsv, h, "N");
    const int got = count - 1;  // every step appends one record
    ASSERT_TRUE(got == k || got == k + 1) << "records " << count << ", last commit " << k;
    const Model m = Model::After(got);
    ASSERT_EQ(KDBN_num_entries(gsv, h, "S"), count);
    ASSERT_EQ(KDBN_num_entries(gsv, h, "X"), count);
    for (int32_t r = 0; r < count; ++r) {
      ASSERT_EQ(Int(h, "N", r), m.n[r]) << r;
      ASSERT_EQ(Text(h, "S", r), m.s[r]) << r;
      ASSERT_EQ(Int(h, "X", r), m.x[r]) << r;
    }
    // Every key is found through the index, at a record that holds it.
    for (int32_t v = 0; v < 101; v += 7) {
      int32_t p = 0, r = -1;
      const int rc = KDB_find_ez(gsv, h, Id(h, "X"), static_cast<uint32_t>(v), &p, &r);
      const bool held = std::find(m.x.begin(), m.x.end(), v) != m.x.end();
      ASSERT_EQ(rc, held ? 0 : 1) << v;
      if (held) {
        ASSERT_EQ(m.x[r], v);
      }
    }
    ASSERT_EQ(Close(h), 0);
  }

  // Runs the child; die(pid) ends it at some moment (or lets it finish). Returns the last step the
  // child reported and whether it ran to its end.
  template <typename Setup, typename Die>
  int Run(int last, Setup setup, Die die, bool* finished) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipefd[0]);
      setup();
      Work(pipefd[1], last);
    }
    close(pipefd[1]);
    die(child);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    const int k = LastReported(pipefd[0]);
    close(pipefd[0]);
    *finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(*finished || WIFSIGNALED(status)) << "child status " << status;
    return k;
  }

  // Kills the child just before its n-th write to any file.
  static void DieAtWrite(int n) {
    static int left;
    static const KosSyscalls* platform;
    static SyscallSwap* swap;
    left = n;
    swap = new SyscallSwap();  // the child never returns to free it
    platform = &swap->platform();
    swap->table().write = [](int fd, const void* b, size_t c) -> ssize_t {
      if (--left == 0) raise(SIGKILL);
      return platform->write(fd, b, c);
    };
    swap->Install();
  }

  std::string cls, folder, db;
};

TEST_P(CrashTest, AKillAtRandomMomentsLeavesTheLastCommit) {
  std::mt19937 rng(GetParam() ? 21 : 22);
  int last = -1;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    bool finished = false;
    const auto delay = std::chrono::milliseconds(5 + rng() % 150);
    const int k = Run(
        1000, [] {},
        [&](pid_t child) {
          std::this_thread::sleep_for(delay);
          kill(child, SIGKILL);
        },
        &finished);
    ASSERT_NO_FATAL_FAILURE(ExpectState(k));
    last = std::max(last, k);
    // The next child starts again from an empty database.
    KdbHandle* h = Open(db);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDB_truncate(gsv, h), 0);
    ASSERT_EQ(Close(h), 0);
  }
  EXPECT_GE(last, 1);  // the children got that far at least once
}

TEST_P(CrashTest, AKillBeforeAnyWriteLeavesTheLastCommit) {
  bool finished = false;
  int n = 1;
  for (; !finished && n < 5000; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    const int k = Run(
        3, [n] { DieAtWrite(n); }, [](pid_t) {}, &finished);
    ASSERT_NO_FATAL_FAILURE(ExpectState(finished ? 2 : k));
    KdbHandle* h = Open(db);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDB_truncate(gsv, h), 0);
    ASSERT_EQ(Close(h), 0);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(n, 10);
}

TEST_P(CrashTest, APowerCutKeepsEveryCommitThatReturned) {
  PowerCut cut(Dir("shadow"));
  std::mt19937 rng(GetParam() ? 31 : 32);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cut.Start(folder);
    bool finished = false;
    const int at = trial % 2 == 0 ? 0 : 1 + static_cast<int>(rng() % 400);
    const auto delay = std::chrono::milliseconds(5 + rng() % 120);
    const int k = Run(
        at == 0 ? 1000 : 4,
        [&] {
          cut.Install();
          if (at != 0) DieAtWrite(at);
        },
        [&](pid_t child) {
          if (at != 0) return;
          std::this_thread::sleep_for(delay);
          kill(child, SIGKILL);
        },
        &finished);
    cut.Restore(folder);
    ASSERT_NO_FATAL_FAILURE(ExpectState(finished ? (at == 0 ? 999 : 3) : k));
    KdbHandle* h = Open(db);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDB_truncate(gsv, h), 0);
    ASSERT_EQ(Close(h), 0);
  }
}

// A disk keeps any subset of the sectors written since the last flush: every commit that
// returned is still there, whichever sectors of the rollback file and the data files survive.
TEST_P(CrashTest, APowerCutThatLosesSectorsKeepsEveryCommitThatReturned) {
  std::mt19937 rng(GetParam() ? 41 : 42);
  PowerCut cut(Dir("shadow"), GetParam() ? 43 : 44);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cut.Start(folder);
    bool finished = false;
    const int at = 1 + static_cast<int>(rng() % 300);
    const int k = Run(
        6,
        [&] {
          cut.Install();
          DieAtWrite(at);
        },
        [](pid_t) {}, &finished);
    cut.Restore(folder);
    ASSERT_NO_FATAL_FAILURE(ExpectState(finished ? 5 : k));
    KdbHandle* h = Open(db);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDB_truncate(gsv, h), 0);
    ASSERT_EQ(Close(h), 0);
  }
}

// The writer dies just before a flush of the rollback file that would make several saved pages
// durable (none of the data pages they cover changed yet), and the cut keeps a random subset of
// the sectors written since the last flush (a sector inside one saved page lost, a later page
// kept): the database opens as the last commit left it.
TEST_P(CrashTest, APowerCutThatLosesSectorsOfSavedPagesLeavesTheLastCommit) {
  PowerCut cut(Dir("shadow"), GetParam() ? 45 : 46);
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cut.Start(folder);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      cut.Install();
      KdbHandle* h = nullptr;
      if (KDB_open(gsv, &h, db.c_str(), KDB_MODE_WRITE) != 0) _exit(3);
      for (int i = 0; i < 100; ++i)
        if (!Apply(h, i)) _exit(4);
      if (write(report[1], "x", 1) != 1) _exit(5);
      // Dies at the first flush of the rollback file that has two saved pages or more to flush.
      static SyscallSwap* swap = new SyscallSwap();  // the child never returns to free it
      static const KosSyscalls* platform = &swap->platform();
      static off_t flushed = 0;
      swap->table().fsync = [](int fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        struct stat st {};
        if (n > 4 && std::string(target, static_cast<size_t>(n)).ends_with(".jnl") &&
            fstat(fd, &st) == 0) {
          if (st.st_size >= flushed + 3 * 1040) raise(SIGKILL);
          flushed = st.st_size;
        }
        return platform->fsync(fd);
      };
      swap->Install();
      KDB_truncate(gsv, h);  // a cut saves every page it cuts off in one batch
      _exit(6);
    }
    close(report[1]);
    char x = 0;
    const bool committed = read(report[0], &x, 1) == 1;
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(committed && WIFSIGNALED(status)) << "child status " << status;
    cut.Restore(folder);
    ASSERT_NO_FATAL_FAILURE(ExpectState(99));
    KdbHandle* h = Open(db);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDB_truncate(gsv, h), 0);
    ASSERT_EQ(Close(h), 0);
  }
}

// Rollback files as an interrupted writer might leave them, or as damage makes them: a whole one
// is rolled back (also with a torn last record); a bad record past the certain length was never
// flushed, so nothing from it on is rolled back; a bad record before it, a certain length beyond
// the file or a name outside the database is refused with a message and changes nothing. A
// version-1 file (no certain length) is still rolled back.
TEST_P(CrashTest, RollbackFilesAreRolledBackOrRefused) {
  KdbHandle* h = Open(db);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(Apply(h, 0) && Apply(h, 1));
  ASSERT_EQ(Close(h), 0);
  const std::string name = GetParam() ? "c.ddd" : "c.doc";
  const std::string file = folder + "/" + name;
  const std::string committed = zyn_test::ScratchDir::Read(file);
  using zyn_test::JournalHeader;
  using zyn_test::JournalRecord;
  const uint32_t size = static_cast<uint32_t>(committed.size());
  const std::string page = committed.substr(0, std::min<size_t>(1024, committed.size()));
  const std::string zeros(page.size(), '\0');
  const std::string bad = [&] {
    std::string r = JournalRecord(0, zeros);
    r[20] ^= 1;
    return r;
  }();
  const int whole = static_cast<int>(JournalRecord(0, page).size());
  const struct {
    const char* what;
    std::string journal;
    bool damaged;  // the first page of the file is overwritten: what a rollback would mend
    bool opens;
  } cases[] = {
      {"whole", JournalHeader(name, size) + JournalRecord(0, page), true, true},
      {"whole and certain", JournalHeader(name, size, whole) + JournalRecord(0, page), true, true},
      {"certain length that does not check", JournalHeader(name, size, -1) + JournalRecord(0, page),
       true, true},
      {"torn last record",
       JournalHeader(name, size) + JournalRecord(0, page) + JournalRecord(0, zeros).substr(0, 30),
       true, true},
      {"version 1", JournalHeader(name, size, 0, 1) + JournalRecord(0, page), true, true},
      // A page after a bad one was never flushed either: nothing it covers changed.
      {"bad record past the certain length",
       JournalHeader(name, size) + bad + JournalRecord(0, zeros), false, true},
      {"version 1 with a bad record",
       JournalHeader(name, size, 0, 1) + bad + JournalRecord(0, zeros), false, true},
      {"bad record before the certain length",
       JournalHeader(name, size, whole + static_cast<int>(bad.size())) + JournalRecord(0, page) +
           bad,
       true, false},
      {"certain length beyond the file",
       JournalHeader(name, size, 2 * whole) + JournalRecord(0, page), true, false},
      {"foreign file", JournalHeader("../" + name, size) + JournalRecord(0, zeros), false, false},
      {"unchecked header", JournalHeader(name, size).substr(0, 20) + std::string(8, '\0'), false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = committed;
    if (c.damaged) damaged.replace(0, page.size(), zeros);
    {
      std::ofstream(file, std::ios::binary) << damaged;
      std::ofstream(db + ".jnl", std::ios::binary) << c.journal;
    }
    recorder.Clear();
    KdbHandle* r = nullptr;
    const int rc = KDB_open(gsv, &r, db.c_str(), 0);
    if (c.opens) {
      ASSERT_EQ(rc, 0);
      open_.push_back(r);
      EXPECT_EQ(zyn_test::ScratchDir::Read(file), committed);
      ASSERT_NO_FATAL_FAILURE(ExpectState(1));
      EXPECT_FALSE(std::filesystem::exists(db + ".jnl"));
      ASSERT_EQ(Close(r), 0);
    } else {
      EXPECT_EQ(rc, -2);
      EXPECT_FALSE(recorder.messages.empty());
      EXPECT_EQ(zyn_test::ScratchDir::Read(file), damaged);
      EXPECT_EQ(zyn_test::ScratchDir::Read(db + ".jnl"), c.journal);
      std::filesystem::remove(db + ".jnl");
      std::ofstream(file, std::ios::binary) << committed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "packed" : "unpacked"; });

}  // namespace
