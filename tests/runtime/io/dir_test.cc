// Directory listings, scans, removal (by pattern and recursive, with symbolic links) and lock
// files across sessions and processes, on real files in a fresh folder per test.
#include <zyn/dir.h>

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <zyn/io.h>
#include "runtime/gsv.h"  // to see that threads are on, which no exported function says
#include "support/scratch_dir.h"
#include "support/scratch_session.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;
using zyn_test::ScratchDir;
using zyn_test::SyscallSwap;

class DirTest : public zyn_test::ScratchSessionTest {
 protected:
  std::set<std::string> List(const std::string& d, const char* pattern, int flags) {
    std::set<std::string> got;
    IoDir* l = nullptr;
    EXPECT_EQ(IO_diropen(gsv, &l, d.c_str(), pattern, flags), 0);
    char out[IO_NAME_SIZE];
    int r;
    while ((r = IO_dirread(gsv, l, out)) == 0) got.insert(out);
    EXPECT_EQ(r, -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(IO_dirclose(gsv, l), 0);
    return got;
  }
};

TEST_F(DirTest, ListingsMatchIgnoringCaseAndSkipDirectoriesUnlessAsked) {
  std::string d = Dir("d");
  File("d/a.txt");
  File("d/B.TXT");
  File("d/c.doc");
  Dir("d/sub.txt");
  EXPECT_EQ(List(d, "*.TXT", 0), (std::set<std::string>{d + "/a.txt", d + "/B.TXT"}));
  EXPECT_EQ(List(d, "*.txt", IO_DIR_WITH_DIRS),
            (std::set<std::string>{d + "/a.txt", d + "/B.TXT", d + "/sub.txt"}));
  // No pattern is "*"; "." and ".." never come.
  EXPECT_EQ(List(d, nullptr, IO_DIR_WITH_DIRS).size(), 4u);
  // A missing directory lists as empty.
  EXPECT_TRUE(List(d + "/missing", "*", 0).empty());
  // Names too long for the record are refused.
  IoDir* l = reinterpret_cast<IoDir*>(1);
  EXPECT_EQ(IO_diropen(gsv, &l, std::string(300, 'd').c_str(), nullptr, 0), -2);
  EXPECT_EQ(l, nullptr);
}

TEST_F(DirTest, ScanResultsFollowTheFunction) {
  std::string d = Dir("d");
  File("d/one");
  File("d/two");
  struct Case {
    int answer;
    int result;
    int calls;
  } cases[] = {{-5, -2, 1}, {-1, -1, 1}, {3, 3, 2}, {0, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    struct Arg {
      int answer;
      int calls;
    } arg{c.answer, 0};
    auto fn = [](Gsv*, uintptr_t a, const char*, IoDir*) {
      auto* p = reinterpret_cast<Arg*>(a);
      ++p->calls;
      return p->answer;
    };
    EXPECT_EQ(IO_dirscan(gsv, d.c_str(), nullptr, 0, fn, reinterpret_cast<uintptr_t>(&arg)),
              c.result);
    EXPECT_EQ(arg.calls, c.calls);
  }
  EXPECT_EQ(IO_dirscan(gsv, (d + "/none").c_str(), nullptr, 0, nullptr, 0), 0);
}

TEST_F(DirTest, RemovalOfFilesAndOfTrees) {
  std::string d = Dir("d");
  File("d/a");
  File("d/b.tmp");
  File("d/sub/inner/deep");
  std::string arg = d + "/*";
  const char* names[] = {arg.c_str()};
  EXPECT_EQ(IO_rm(gsv, 1, names, 0, 0), 0);  // plain files only
  EXPECT_FALSE(fs::exists(d + "/a"));
  EXPECT_FALSE(fs::exists(d + "/b.tmp"));
  EXPECT_TRUE(fs::exists(d + "/sub/inner/deep"));
  EXPECT_EQ(IO_rm(gsv, 1, names, 0, 1), 0);  // and the trees
  EXPECT_FALSE(fs::exists(d + "/sub"));
  EXPECT_TRUE(fs::exists(d));
}

TEST_F(DirTest, RecursiveRemovalDeletesLinksNotWhatTheyPointTo) {
  std::string outside = Dir("outside");
  std::string kept = File("outside/keep.txt", "precious");
  File("tree/sub/file");
  fs::create_directory_symlink(outside, dir / "tree/sub/dirlink");
  fs::create_symlink(kept, dir / "tree/filelink");
  fs::create_symlink(dir / "gone", dir / "tree/dangling");
  std::string tree = dir / "tree";
  const char* names[] = {tree.c_str()};
  EXPECT_EQ(IO_rm(gsv, 1, names, 0, 1), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::is_directory(outside));
  EXPECT_EQ(ScratchDir::Read(kept), "precious");
}

TEST_F(DirTest, RemovalFailuresAreReportedUnlessQuiet) {
  File("d/a");
  File("d/sub/x");
  SyscallSwap swap;
  swap.table().unlink = [](const char*) {
    errno = EACCES;
    return -1;
  };
  swap.Install();
  std::string arg = dir / "d/*";
  const char* names[] = {arg.c_str()};
  EXPECT_EQ(IO_rm(gsv, 1, names, 0, 1), -2);
  EXPECT_TRUE(recorder.Has(IO_E_RM_DELETE));
  EXPECT_TRUE(fs::exists(dir / "d/a"));
  recorder.Clear();
  EXPECT_EQ(IO_rm(gsv, 1, names, 1, 1), -2);  // quiet: the same result, no message
  EXPECT_FALSE(recorder.Has(IO_E_RM_DELETE));
  // A name that is not there at all.
  std::string none = dir / "d/none";
  const char* missing[] = {none.c_str()};
  EXPECT_EQ(IO_rm(gsv, 1, missing, 0, 0), 0);  // nothing matched: nothing failed
}

TEST_F(DirTest, RmpatternMatchesTheFullPathWithExactCase) {
  std::string d = Dir("d");
  File("d/x.TMP");
  File("d/x.tmp");
  File("d/y.TMP");
  Dir("d/z.TMP");
  EXPECT_EQ(IO_rmpattern(gsv, d.c_str(), (d + "/*.TMP").c_str()), 0);
  EXPECT_FALSE(fs::exists(d + "/x.TMP"));
  EXPECT_FALSE(fs::exists(d + "/y.TMP"));
  EXPECT_TRUE(fs::exists(d + "/x.tmp"));
  EXPECT_TRUE(fs::exists(d + "/z.TMP"));  // directories stay
  EXPECT_EQ(IO_rmstar(gsv, d.c_str()), 0);
  EXPECT_FALSE(fs::exists(d + "/x.tmp"));
  EXPECT_TRUE(fs::exists(d + "/z.TMP"));
}

TEST_F(DirTest, DirIsfileComparesLetterCaseExactly) {
  File("d/README");
  EXPECT_TRUE(IO_dir_isfile(gsv, (dir / "d/README").c_str()));
  EXPECT_FALSE(IO_dir_isfile(gsv, (dir / "d/Readme").c_str()));
  EXPECT_FALSE(IO_dir_isfile(gsv, (dir / "missing/README").c_str()));
  EXPECT_TRUE(recorder.messages.empty());
}

// ---- Lock files. ----

class LockTest : public DirTest {
 protected:
  void SetUp() override {
    DirTest::SetUp();
    lock = File("collection.lck", "\n\n");
  }
  // A second session of this process.
  Gsv* Second() {
    UtlInitBlock init = zyn_test::TestInitBlock(&other);
    Gsv* g = nullptr;
    EXPECT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), 0);
    return g;
  }
  std::string lock;
  zyn_test::Recorder other;
};

TEST_F(LockTest, OneSessionTakesReleasesAndTests) {
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), -2);
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 0), 0);
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), 0);
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 0), -2);  // twice, without threads
  EXPECT_TRUE(recorder.Has(IO_E_LOCK));
  EXPECT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 0), 0);
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), -2);
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 1), 0);  // again after the release
  EXPECT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 1), 0);

  recorder.Clear();
  EXPECT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 0), -2);  // not held
  EXPECT_TRUE(recorder.Has(IO_E_UNLOCK));
  std::string missing = dir / "missing.lck";
  EXPECT_EQ(IO_lock_set(gsv, missing.c_str(), -1, 0, 0), -2);
  const zyn_test::Message* m = recorder.Find(IO_E_LOCK);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_ERROR);
  EXPECT_EQ(IO_lock_test(gsv, missing.c_str()), -2);
  // A lock still held at the end of the session is released with it.
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 0), 0);
}

TEST_F(LockTest, TwoSessionsOfOneProcessExcludeEachOther) {
  Gsv* b = Second();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 1), 0);
  EXPECT_EQ(IO_lock_set(b, lock.c_str(), -1, 0, 1), -2);
  EXPECT_TRUE(other.messages.empty());  // busy through the tries: no message
  // Testing from the other session sees the lock and leaves it in place.
  EXPECT_EQ(IO_lock_test(b, lock.c_str()), 0);
  EXPECT_EQ(IO_lock_test(b, lock.c_str()), 0);
  EXPECT_EQ(IO_lock_set(b, lock.c_str(), -1, 1, 1), -2);  // two tries, 100 ms apart
  EXPECT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 1), 0);
  EXPECT_EQ(IO_lock_set(b, lock.c_str(), -1, 0, 1), 0);
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), 0);
  UTL_destroy(b, 1);  // its lock goes with it
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), -2);
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 1), 0);
  EXPECT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 1), 0);
}

TEST_F(LockTest, WithThreadsASecondRequestOfTheSessionWaitsThroughItsTries) {
  zyn_test::Recorder r;
  UtlInitBlock init = zyn_test::TestInitBlock(&r);
  init.session_flags = 1;
  Gsv* g = nullptr;
  ASSERT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), 0);
  ASSERT_NE(g->session_flags, 0);
  ASSERT_EQ(IO_lock_set(g, lock.c_str(), -1, 1, 0), 0);
  EXPECT_EQ(IO_lock_set(g, lock.c_str(), -1, 1, 0), -2);  // still held after two waits
  EXPECT_TRUE(r.Has(IO_E_LOCK));
  EXPECT_EQ(IO_lock_reset(g, lock.c_str(), -1, 1, 0), 0);
  EXPECT_EQ(IO_lock_set(g, lock.c_str(), -1, 1, 0), 0);
  UTL_destroy(g, 1);
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), -2);  // released with the session
}

// The child's verdicts come back as its exit status; it uses a session of its own.
int ChildSession(const std::string& lock, int expect_test, int expect_set) {
  zyn_test::Recorder r;
  UtlInitBlock init = zyn_test::TestInitBlock(&r);
  Gsv* g = nullptr;
  if (UTL_init(&g, nullptr, nullptr, 0, &init) != 0) return 10;
  int status = 0;
  if (IO_lock_test(g, lock.c_str()) != expect_test) status |= 1;
  if (IO_lock_set(g, lock.c_str(), -1, 0, 1) != expect_set) status |= 2;
  UTL_destroy(g, 1);
  return status;
}

TEST_F(LockTest, TwoProcessesExcludeEachOther) {
  ASSERT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 1), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(ChildSession(lock, 0, -2));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), 0);  // the child's test left it held

  // The other way round: the child holds the lock until the parent has looked.
  ASSERT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 1), 0);
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    zyn_test::Recorder r;
    UtlInitBlock init = zyn_test::TestInitBlock(&r);
    Gsv* g = nullptr;
    char c =
        UTL_init(&g, nullptr, nullptr, 0, &init) == 0 && IO_lock_set(g, lock.c_str(), -1, 0, 1) == 0
            ? 'y'
            : 'n';
    if (write(to_parent[1], &c, 1) != 1) _exit(3);
    if (read(to_child[0], &c, 1) != 1) _exit(4);
    _exit(0);  // the lock ends with the process
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(IO_lock_test(gsv, lock.c_str()), 0);
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 1), -2);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 0, 1), 0);
  EXPECT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 1), 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST_F(LockTest, FaultsOfTheLockCallAreFailuresOrRetries) {
  SyscallSwap swap;
  static int busy_left;
  static const KosSyscalls* platform;
  platform = &swap.platform();
  // Any error but "busy" fails at once, with the message.
  swap.table().fcntl_lock = [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  };
  swap.Install();
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 5, 0), -2);
  EXPECT_TRUE(recorder.Has(IO_E_LOCK));

  // Busy once, then free: the second try (after one 100 ms wait) takes it.
  busy_left = 1;
  swap.table().fcntl_lock = [](int fd, int command, struct flock* fl) {
    if (fl->l_type == F_WRLCK && busy_left > 0) {
      --busy_left;
      errno = EAGAIN;
      return -1;
    }
    return platform->fcntl_lock(fd, command, fl);
  };
  swap.Install();
  recorder.Clear();
  EXPECT_EQ(IO_lock_set(gsv, lock.c_str(), -1, 1, 0), 0);
  EXPECT_EQ(busy_left, 0);
  EXPECT_FALSE(recorder.Has(IO_E_LOCK));
  EXPECT_EQ(IO_lock_reset(gsv, lock.c_str(), -1, 0, 0), 0);
}

}  // namespace
