// Retains, refreshes, truncation, renames, optimisation and the area check: a retain released
// without commit gives back every byte it covered (also when far more was written than the cache
// holds), other handles see committed changes after a refresh, a rename or an optimisation never
// leaves the database unreadable (also when the process dies at any of their file operations),
// and a rename that cannot rename a file says so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;
using zyn_test::ScratchDir;
using zyn_test::SyscallSwap;

const char kDoc[] =
    "data-table: doc\n{\n"
    "  fixwidth: N 4 SIGNED-INTEGER\n"
    "  varwidth: S hs\n}\n"
    "data-table: big\n{\n"
    "  packed: NO\n"
    "  fixwidth: B 4 UNSIGNED-INTEGER\n}";

// Every file of a folder but rollback files, with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(".jn") != std::string::npos) continue;
    out[name] = ScratchDir::Read(e.path().string());
  }
  return out;
}

class CommitTest : public KdbTest, public ::testing::WithParamInterface<bool> {
 protected:
  // A small cache, so that the large writes below cannot stay in it.
  void Configure(UtlInitBlock& init) override { init.disk_cache = 64; }
  void SetUp() override {
    KdbTest::SetUp();
    const bool packed = GetParam();
    cls = Descriptor("doc.ddd", std::string(packed ? "" : "packed: NO\n") + kDoc);
    folder = Dir("db");
    db = folder + "/d1.ddd";
  }
  // Fills records [0, n) of N, S and B.
  void Fill(KdbHandle* h, int32_t n, int seed) {
    for (int32_t r = 0; r < n; ++r) {
      ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, r * seed), 0);
      ASSERT_EQ(KDBN_write_string(gsv, h, "S", r, ("text " + std::to_string(r * seed)).c_str()), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, h, "B", r, r + seed), 0);
    }
  }
  void Expect(KdbHandle* h, int32_t n, int seed) {
    ASSERT_EQ(KDBN_num_entries(gsv, h, "N"), n);
    ASSERT_EQ(KDBN_num_entries(gsv, h, "B"), n);
    for (int32_t r = 0; r < n; ++r) {
      ASSERT_EQ(Int(h, "N", r), r * seed) << r;
      ASSERT_EQ(Text(h, "S", r), "text " + std::to_string(r * seed)) << r;
      ASSERT_EQ(Int(h, "B", r), r + seed) << r;
    }
  }
  std::string cls, folder, db;
};

TEST_P(CommitTest, ARetainReleasedWithoutCommitGivesBackEveryByte) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 50, 3);
  ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
  const auto before = Files(folder);

  ASSERT_EQ(KDB_begin_retain(gsv, h), 0);
  EXPECT_EQ(KDB_begin_retain(gsv, h), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_RETAINING));
  // Rewrites, appends of far more than the cache holds, and a truncated table.
  Fill(h, 50, 7);
  const std::string long_text(1000, 'x');
  for (int32_t r = 50; r < 3000; ++r) {
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, -r), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "S", r, long_text.c_str()), 0);
  }
  ASSERT_EQ(KDBF_truncate_table(gsv, h, Id(h, "B")), 0);
  ASSERT_EQ(KDB_release_retain(gsv, h, 0), 0);
  Expect(h, 50, 3);
  EXPECT_EQ(Files(folder), before);

  // A retain released with commit keeps what it wrote, through a reopen.
  ASSERT_EQ(KDB_begin_retain(gsv, h), 0);
  Fill(h, 60, 5);
  ASSERT_EQ(KDB_release_retain(gsv, h, 1), 0);
  EXPECT_EQ(KDB_release_retain(gsv, h, 1), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_NOT_RETAINING));
  ASSERT_EQ(Close(h), 0);
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 60, 5);
}

TEST_P(CommitTest, ARefreshShowsWhatAnotherHandleCommitted) {
  KdbHandle* w = Create(db, cls);
  ASSERT_NE(w, nullptr);
  Fill(w, 10, 1);
  ASSERT_EQ(KDB_commit(gsv, w, 0), 0);
  KdbHandle* r = Open(db, 0);
  ASSERT_NE(r, nullptr);
  Fill(w, 20, 1);
  ASSERT_EQ(KDB_commit(gsv, w, 0), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, r, "N"), 10);
  // Only the fields the pattern names are refreshed.
  ASSERT_EQ(KDBN_refresh_pattern(gsv, r, "[NS]"), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, r, "N"), 20);
  EXPECT_EQ(KDBN_num_entries(gsv, r, "B"), 10);
  ASSERT_EQ(KDBF_refresh(gsv, r, Id(r, "B")), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, r, "B"), 20);
  Fill(w, 30, 1);
  ASSERT_EQ(KDB_commit(gsv, w, 0), 0);
  ASSERT_EQ(KDB_refresh(gsv, r), 0);
  Expect(r, 30, 1);
}

TEST_P(CommitTest, TruncateEmptiesTheTablesAndKeepsTheHeader) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 40, 2);
  ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
  ASSERT_EQ(KDB_truncate(gsv, h), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 0);
  ASSERT_EQ(Close(h), 0);
  h = Open(db);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "B"), 0);
  Fill(h, 3, 4);
  Expect(h, 3, 4);
}

TEST_P(CommitTest, RenameMovesEveryFileOrNone) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 30, 2);
  // Another handle holds the files: nothing is renamed, and the failure says why.
  KdbHandle* other = Open(db, 0);
  ASSERT_NE(other, nullptr);
  recorder.Clear();
  EXPECT_EQ(KDB_rename(gsv, h, "d2.ddd"), -2);
  open_.erase(std::find(open_.begin(), open_.end(), h));
  EXPECT_FALSE(recorder.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(folder + "/d2.ddd"));
  ASSERT_EQ(Close(other), 0);

  h = Open(db);
  ASSERT_NE(h, nullptr);
  Expect(h, 30, 2);
  // A rename the platform refuses fails and leaves the database as it was.
  {
    SyscallSwap swap;
    swap.table().rename = [](const char*, const char*) {
      errno = EACCES;
      return -1;
    };
    swap.Install();
    EXPECT_EQ(KDB_rename(gsv, h, "d2.ddd"), -2);
  }
  open_.erase(std::find(open_.begin(), open_.end(), h));
  EXPECT_TRUE(recorder.Has(IO_E_RENAME));
  EXPECT_EQ(Files(folder).count("d2.ddd"), 0u);
  EXPECT_EQ(Files(folder).count("d2.big"), 0u);
  h = Open(db);
  ASSERT_NE(h, nullptr);
  Expect(h, 30, 2);

  ASSERT_EQ(KDB_rename(gsv, h, "d2.ddd"), 0);
  open_.erase(std::find(open_.begin(), open_.end(), h));
  const auto files = Files(folder);
  for (const auto& f : files) EXPECT_EQ(f.first.rfind("d1.", 0), std::string::npos) << f.first;
  h = Open(folder + "/d2.ddd", 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 30, 2);
}

TEST_P(CommitTest, OptimizeRewritesInPlaceOnceAndIntoAnOutput) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 200, 3);
  ASSERT_EQ(Close(h), 0);
  const std::string copy = folder + "/copy.ddd";
  ASSERT_EQ(KdbOptimize(gsv, db.c_str(), copy.c_str()), 0);
  ASSERT_EQ(KdbOptimize(gsv, db.c_str(), nullptr), 0);
  // An unpacked database needs nothing.
  EXPECT_EQ(std::filesystem::exists(copy), GetParam());
  for (const std::string& p :
       GetParam() ? std::vector<std::string>{db, copy} : std::vector<std::string>{db}) {
    h = Open(p, 0);
    ASSERT_NE(h, nullptr) << p;
    Expect(h, 200, 3);
    ASSERT_EQ(Close(h), 0);
  }
  if (GetParam()) {
    uint32_t c = 0;
    ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &c, db.c_str(), 0, 0, nullptr), 0);
    KDirInfo* info = nullptr;
    ASSERT_EQ(KDirGetInfo(gsv, c, &info), 0);
    EXPECT_EQ(info->version, 3);
    KDirGetInfoFree(gsv, info);
    KCT_close(gsv, c, 0);
  }
  // Nothing to do the second time: not a byte changes.
  const auto once = Files(folder);
  ASSERT_EQ(KdbOptimize(gsv, db.c_str(), nullptr), 0);
  EXPECT_EQ(Files(folder), once);
  EXPECT_EQ(KdbOptimize(gsv, "", nullptr), -2);
}

// The process dies at the n-th file change of a rename or an in-place optimisation, for every n:
// the database opens afterwards, as it was before or after, with all its records.
TEST_P(CommitTest, ADeathAtAnyFileChangeOfARenameOrOptimizeLeavesADatabase) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 20, 3);
  ASSERT_EQ(Close(h), 0);
  const std::string renamed = folder + "/d2.ddd";
  for (int action = 0; action < 2; ++action) {
    bool finished = false;
    int n = 1;
    for (; n < 400 && !finished; ++n) {
      SCOPED_TRACE((action == 0 ? "rename, change " : "optimize, change ") + std::to_string(n));
      const auto saved = Files(folder);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        static int left;
        left = n;
        static const KosSyscalls* platform;
        SyscallSwap swap;
        platform = &swap.platform();
        swap.table().write = [](int fd, const void* b, size_t c) -> ssize_t {
          if (--left == 0) _exit(99);
          return platform->write(fd, b, c);
        };
        swap.table().rename = [](const char* a, const char* b) {
          if (--left == 0) _exit(99);
          return platform->rename(a, b);
        };
        swap.table().link = [](const char* a, const char* b) {
          if (--left == 0) _exit(99);
          return platform->link(a, b);
        };
        swap.table().unlink = [](const char* a) {
          if (--left == 0) _exit(99);
          return platform->unlink(a);
        };
        swap.table().ftruncate = [](int fd, off_t l) {
          if (--left == 0) _exit(99);
          return platform->ftruncate(fd, l);
        };
        swap.Install();
        int rc;
        if (action == 0) {
          KdbHandle* c = nullptr;
          rc = KDB_open(gsv, &c, db.c_str(), KDB_MODE_WRITE);
          if (rc == 0) rc = KDB_rename(gsv, c, "d2.ddd");
        } else {
          rc = KdbOptimize(gsv, db.c_str(), nullptr);
        }
        _exit(rc == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      finished = WEXITSTATUS(status) == 0;
      ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 99) << WEXITSTATUS(status);
      // One of the two names holds the whole database.
      KdbHandle* r = nullptr;
      if (KDB_open(gsv, &r, db.c_str(), 0) != 0 && KDB_open(gsv, &r, renamed.c_str(), 0) != 0)
        r = nullptr;
      ASSERT_NE(r, nullptr);
      open_.push_back(r);
      Expect(r, 20, 3);
      ASSERT_EQ(Close(r), 0);
      // Back to the database as it was, for the next death.
      for (const auto& e : std::filesystem::directory_iterator(folder))
        std::filesystem::remove(e.path());
      for (const auto& f : saved) {
        std::ofstream out(folder + "/" + f.first, std::ios::binary);
        out << f.second;
      }
    }
    EXPECT_TRUE(finished);
    // A packed database's optimisation and every rename take several changes to die in.
    if (action == 0 || GetParam()) {
      EXPECT_GT(n, 4);
    }
  }
}

// Every file of a folder, rollback files included.
std::map<std::string, std::string> AllFiles(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out[e.path().filename().string()] = ScratchDir::Read(e.path().string());
  return out;
}

void Restore(const std::string& folder, const std::map<std::string, std::string>& files) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    std::filesystem::remove(e.path());
  for (const auto& f : files) {
    std::ofstream out(folder + "/" + f.first, std::ios::binary);
    out << f.second;
  }
}

// Leaves the database at path with a rollback file of changes never committed: a child writes
// far more than the cache holds and dies.
void DieWhileWriting(Gsv* gsv, const std::string& path, int32_t n, int seed) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KdbHandle* c = nullptr;
    if (KDB_open(gsv, &c, path.c_str(), KDB_MODE_WRITE) != 0) _exit(3);
    for (int32_t r = 0; r < n; ++r)
      if (KDBN_write_integer(gsv, c, "N", r, r * seed) != 0 ||
          KDBN_write_string(gsv, c, "S", r, ("text " + std::to_string(r * seed)).c_str()) != 0 ||
          KDBN_write_integer(gsv, c, "B", r, r + seed) != 0)
        _exit(4);
    _exit(0);  // no commit
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A rename over an existing database (its separate area files of the same names, and a rollback
// file of changes it never committed): the process dies at the n-th file change, for every n.
// The name then holds the old database or the new one, whole, never new area files under the old
// database file; the old one's rollback file is never played over the new files.
TEST_P(CommitTest, ADeathAtAnyChangeOfARenameOverADatabaseLeavesOldOrNewWhole) {
  const std::string target = folder + "/d2.ddd";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 20, 3);
  ASSERT_EQ(Close(h), 0);
  h = Create(target, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 12, 7);
  ASSERT_EQ(Close(h), 0);
  DieWhileWriting(gsv, target, 300, 9);
  const auto saved = AllFiles(folder);
  bool rollback = false;
  for (const auto& f : saved) rollback = rollback || f.first.rfind("d2.ddd.jn", 0) == 0;
  ASSERT_TRUE(rollback);
  bool finished = false;
  int n = 1;
  for (; n < 600 && !finished; ++n) {
    SCOPED_TRACE("change " + std::to_string(n));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static int left;
      left = n;
      static const KosSyscalls* platform;
      SyscallSwap swap;
      platform = &swap.platform();
      swap.table().write = [](int fd, const void* b, size_t c) -> ssize_t {
        if (--left == 0) _exit(99);
        return platform->write(fd, b, c);
      };
      swap.table().rename = [](const char* a, const char* b) {
        if (--left == 0) _exit(99);
        return platform->rename(a, b);
      };
      swap.table().link = [](const char* a, const char* b) {
        if (--left == 0) _exit(99);
        return platform->link(a, b);
      };
      swap.table().unlink = [](const char* a) {
        if (--left == 0) _exit(99);
        return platform->unlink(a);
      };
      swap.table().ftruncate = [](int fd, off_t l) {
        if (--left == 0) _exit(99);
        return platform->ftruncate(fd, l);
      };
      swap.Install();
      KdbHandle* c = nullptr;
      int rc = KDB_open(gsv, &c, db.c_str(), KDB_MODE_WRITE);
      if (rc == 0) rc = KDB_rename(gsv, c, "d2.ddd");
      _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 99) << WEXITSTATUS(status);
    finished = WEXITSTATUS(status) == 0;
    // The target name holds one whole database; a writer may open it (the next open finishes
    // an interrupted change first).
    KdbHandle* r = Open(target);
    ASSERT_NE(r, nullptr);
    const bool renamed = KDBN_num_entries(gsv, r, "N") == 20;
    if (renamed) {
      Expect(r, 20, 3);
    } else {
      Expect(r, 12, 7);
    }
    ASSERT_EQ(Close(r), 0);
    if (finished) {
      EXPECT_TRUE(renamed);
      for (const auto& f : AllFiles(folder)) {
        EXPECT_EQ(f.first.rfind("d1.", 0), std::string::npos) << f.first;
        EXPECT_EQ(f.first.find(".new"), std::string::npos) << f.first;
        EXPECT_EQ(f.first.find(".rnm"), std::string::npos) << f.first;
      }
    } else if (!renamed) {
      // Not decided: the source is still whole under its own name.
      r = Open(db, 0);
      ASSERT_NE(r, nullptr);
      Expect(r, 20, 3);
      ASSERT_EQ(Close(r), 0);
    }
    Restore(folder, saved);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(n, 6);
}

// A second name shares the files: after the first name is replaced by a rename, the second still
// reads the old database; a second name replaces an older one of the same name, and refuses a
// writer and a missing database.
TEST_P(CommitTest, ASecondNameKeepsTheOldDatabaseWhenTheFirstIsReplaced) {
  const std::string keep = folder + "/keep.ddd";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 10, 2);
  ASSERT_EQ(Close(h), 0);
  // An older database under the second name goes (its files too).
  h = Create(keep, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 4, 5);
  ASSERT_EQ(Close(h), 0);
  ASSERT_EQ(KDB_link(gsv, db.c_str(), "keep.ddd"), 0);
  h = Open(keep, 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 10, 2);
  ASSERT_EQ(Close(h), 0);
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 10, 2);
  ASSERT_EQ(Close(h), 0);
  // A new database replaces the first name; the second keeps the old one.
  const std::string fresh = folder + "/fresh.ddd";
  h = Create(fresh, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 30, 4);
  open_.erase(std::find(open_.begin(), open_.end(), h));
  ASSERT_EQ(KDB_rename(gsv, h, "d1.ddd"), 0);
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 30, 4);
  ASSERT_EQ(Close(h), 0);
  h = Open(keep, 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 10, 2);
  ASSERT_EQ(Close(h), 0);
  for (const auto& f : AllFiles(folder)) {
    EXPECT_EQ(f.first.rfind("fresh.", 0), std::string::npos) << f.first;
    EXPECT_EQ(f.first.find(".new"), std::string::npos) << f.first;
  }
  // Refusals: a writer of either name, a missing database, a name outside the folder or the
  // database's own.
  KdbHandle* w = Open(db);
  ASSERT_NE(w, nullptr);
  recorder.Clear();
  EXPECT_EQ(KDB_link(gsv, db.c_str(), "other.ddd"), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_RENAME_WRITER));
  EXPECT_EQ(KDB_link(gsv, keep.c_str(), "d1.ddd"), -2);
  ASSERT_EQ(Close(w), 0);
  EXPECT_FALSE(std::filesystem::exists(folder + "/other.ddd"));
  recorder.Clear();
  EXPECT_EQ(KDB_link(gsv, (folder + "/none.ddd").c_str(), "other.ddd"), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_MISSING));
  EXPECT_EQ(KDB_link(gsv, db.c_str(), "d1.ddd"), -2);
  EXPECT_EQ(KDB_link(gsv, db.c_str(), "../x.ddd"), -2);
  EXPECT_EQ(KDB_link(gsv, db.c_str(), ""), -2);
  EXPECT_EQ(KDB_link(gsv, nullptr, "x.ddd"), -2);
}

// A rename record left by a crash: a damaged one is refused and changes nothing; a draft nobody
// holds is dropped with its second names.
TEST_P(CommitTest, ALeftRenameRecordIsFinishedOrRefused) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 6, 2);
  ASSERT_EQ(Close(h), 0);
  const auto before = AllFiles(folder);
  {
    std::ofstream out(db + ".rnm", std::ios::binary);
    out << "KDBRNAM" << '\0' << "garbage";
  }
  recorder.Clear();
  KdbHandle* r = nullptr;
  EXPECT_EQ(KDB_open(gsv, &r, db.c_str(), 0), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_RENAME_RECORD));
  std::filesystem::remove(db + ".rnm");
  {
    std::ofstream out(db + ".rnm.new", std::ios::binary);
    out << "KDBRNAM";
    std::ofstream stray(db + ".new", std::ios::binary);
    stray << "x";
  }
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 6, 2);
  ASSERT_EQ(Close(h), 0);
  EXPECT_FALSE(std::filesystem::exists(db + ".rnm.new"));
}

// A commit inside a retain would end what releasing it without commit must undo: it is refused
// with a message. A refresh writes the changes through but keeps them under the retain.
TEST_P(CommitTest, ACommitInsideARetainIsRefusedAndARefreshKeepsItsScope) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 5, 1);
  ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
  const auto before = Files(folder);
  ASSERT_EQ(KDB_begin_retain(gsv, h), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 1, 2), 0);
  recorder.Clear();
  EXPECT_EQ(KDB_commit(gsv, h, 0), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_COMMIT_RETAINING));
  EXPECT_EQ(KDB_refresh(gsv, h), 0);
  EXPECT_EQ(Int(h, "N", 1), 2);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 1, 3), 0);
  ASSERT_EQ(KDB_release_retain(gsv, h, 0), 0);
  Expect(h, 5, 1);
  EXPECT_EQ(Files(folder), before);
  ASSERT_EQ(Close(h), 0);
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  Expect(h, 5, 1);
}

// One handle at a time may write a database, in this process or in any other: a second writing
// open (also one that would make the database anew) is refused with a message and changes
// nothing; readers are not refused; once the writer ended, the next one may start.
TEST_P(CommitTest, ASecondWriterIsRefusedInThisProcessAndInAnother) {
  KdbHandle* w = Create(db, cls);
  ASSERT_NE(w, nullptr);
  Fill(w, 10, 2);
  ASSERT_EQ(KDB_commit(gsv, w, 0), 0);
  for (uint32_t flags :
       {static_cast<uint32_t>(KDB_MODE_WRITE), static_cast<uint32_t>(KDB_LAZY_WRITE)}) {
    recorder.Clear();
    EXPECT_EQ(Open(db, flags), nullptr);
    EXPECT_TRUE(recorder.Has(KDB_E_WRITER));
  }
  KdbHandle* anew = nullptr;
  recorder.Clear();
  EXPECT_EQ(KDB_open_create(gsv, &anew, db.c_str(), 0, 0, cls.c_str()), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_WRITER));
  KdbHandle* r = Open(db, 0);
  ASSERT_NE(r, nullptr);
  Expect(r, 10, 2);
  // A child process: 2 when its writing open is refused, 0 when it wrote and committed.
  auto child_writes = [&]() {
    pid_t child = fork();
    if (child == 0) {
      KdbHandle* c = nullptr;
      if (KDB_open(gsv, &c, db.c_str(), KDB_MODE_WRITE) != 0)
        _exit(recorder.Has(KDB_E_WRITER) ? 2 : 3);
      Fill(c, 20, 3);
      _exit(KDB_destroy(gsv, c) == 0 ? 0 : 4);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(child_writes(), 2);
  ASSERT_EQ(Close(w), 0);
  Expect(r, 10, 2);
  EXPECT_EQ(child_writes(), 0);
  ASSERT_EQ(KDB_refresh(gsv, r), 0);
  Expect(r, 20, 3);
}

// Two processes append to one database in turn, each waiting until it may write: every commit
// that returned is there, each record whole, none twice.
TEST_P(CommitTest, TwoProcessesWritingInTurnLoseNoCommit) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Close(h), 0);
  constexpr int kEach = 30;
  pid_t children[2];
  for (int id = 1; id <= 2; ++id) {
    children[id - 1] = fork();
    if (children[id - 1] != 0) continue;
    for (int i = 0; i < kEach; ++i) {
      KdbHandle* c = nullptr;
      for (int tries = 0; KDB_open(gsv, &c, db.c_str(), KDB_MODE_WRITE) != 0; ++tries) {
        if (tries == 20000 || !recorder.Has(KDB_E_WRITER)) _exit(3);
        recorder.Clear();
        usleep(500);
      }
      const int32_t n = KDBN_num_entries(gsv, c, "N");
      const int32_t value = id * 1000 + i;
      if (n < 0 || KDBN_write_integer(gsv, c, "N", n, value) != 0 ||
          KDBN_write_string(gsv, c, "S", n, ("text " + std::to_string(value)).c_str()) != 0 ||
          KDBN_write_integer(gsv, c, "B", n, id) != 0 || KDB_commit(gsv, c, 0) != 0 ||
          KDB_destroy(gsv, c) != 0)
        _exit(4);
    }
    _exit(0);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KDBN_num_entries(gsv, h, "N"), 2 * kEach);
  std::map<int32_t, int> seen;
  for (int32_t r = 0; r < 2 * kEach; ++r) {
    const int32_t value = Int(h, "N", r);
    ++seen[value];
    EXPECT_EQ(Text(h, "S", r), "text " + std::to_string(value)) << r;
    EXPECT_EQ(Int(h, "B", r), value / 1000) << r;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kEach));
}

// Renaming or rewriting a database while a handle writes it would send the writer's later
// commits to files nobody reads: both are refused while any handle, in this process or another,
// has the database (or the one a rename would replace) open for writing.
TEST_P(CommitTest, RenameAndOptimizeAreRefusedWhileAHandleWrites) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Fill(h, 10, 1);
  ASSERT_EQ(Close(h), 0);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    KdbHandle* c = nullptr;
    if (KDB_open(gsv, &c, db.c_str(), KDB_MODE_WRITE) != 0) _exit(3);
    char x = 0;
    if (write(ready[1], &x, 1) != 1 || read(go[0], &x, 1) != 1) _exit(4);
    Fill(c, 20, 5);
    _exit(KDB_commit(gsv, c, 0) == 0 && KDB_destroy(gsv, c) == 0 ? 0 : 5);
  }
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  const auto before = Files(folder);
  recorder.Clear();
  EXPECT_EQ(KdbOptimize(gsv, db.c_str(), nullptr), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_OPTIMIZE_WRITER));
  KdbHandle* r = Open(db, 0);
  ASSERT_NE(r, nullptr);
  open_.erase(std::find(open_.begin(), open_.end(), r));
  recorder.Clear();
  EXPECT_EQ(KDB_rename(gsv, r, "d2.ddd"), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_RENAME_WRITER));
  EXPECT_EQ(Files(folder), before);
  ASSERT_EQ(write(go[1], &x, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  r = Open(db, 0);
  ASSERT_NE(r, nullptr);
  Expect(r, 20, 5);
  ASSERT_EQ(Close(r), 0);

  // The same with the writer in this session, and with a writer of the name a rename would take.
  KdbHandle* w = Open(db);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KdbOptimize(gsv, db.c_str(), nullptr), -2);
  if (GetParam()) {
    // A rewrite of a packed database into another file only reads it: the writer may stay.
    const std::string copy = folder + "/copy.ddd";
    ASSERT_EQ(KdbOptimize(gsv, db.c_str(), copy.c_str()), 0);
    KdbHandle* c = Open(copy, 0);
    ASSERT_NE(c, nullptr);
    Expect(c, 20, 5);
    ASSERT_EQ(Close(c), 0);
  }
  r = Open(db, 0);
  ASSERT_NE(r, nullptr);
  open_.erase(std::find(open_.begin(), open_.end(), r));
  EXPECT_EQ(KDB_rename(gsv, r, "d2.ddd"), -2);
  ASSERT_EQ(Close(w), 0);
  KdbHandle* other = Create(folder + "/o.ddd", cls);
  ASSERT_NE(other, nullptr);
  r = Open(db, 0);
  ASSERT_NE(r, nullptr);
  open_.erase(std::find(open_.begin(), open_.end(), r));
  recorder.Clear();
  EXPECT_EQ(KDB_rename(gsv, r, "o.ddd"), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_RENAME_WRITER));
  ASSERT_EQ(Close(other), 0);
  // With no writer left both work, and a writer may rename its own database.
  ASSERT_EQ(KdbOptimize(gsv, db.c_str(), nullptr), 0);
  w = Open(db);
  ASSERT_NE(w, nullptr);
  open_.erase(std::find(open_.begin(), open_.end(), w));
  ASSERT_EQ(KDB_rename(gsv, w, "d2.ddd"), 0);
  r = Open(folder + "/d2.ddd", 0);
  ASSERT_NE(r, nullptr);
  Expect(r, 20, 5);
}

TEST_P(CommitTest, SegmentsCollideOnASharedAreaName) {
  const std::string other = Descriptor("other.ddd", std::string(GetParam() ? "" : "packed: NO\n") +
                                                        "data-table: doc\n{\n  fixwidth: X 4 "
                                                        "SIGNED-INTEGER\n}");
  const std::string apart = Descriptor("apart.ddd", std::string(GetParam() ? "" : "packed: NO\n") +
                                                        "data-table: xyz\n{\n  fixwidth: X 4 "
                                                        "SIGNED-INTEGER\n}");
  const std::string taken = Descriptor("taken.ddd", std::string(GetParam() ? "" : "packed: NO\n") +
                                                        "data-table: did\n{\n  fixwidth: X 4 "
                                                        "SIGNED-INTEGER\n}");
  KdbHandle* a = Create(db, cls);
  KdbHandle* b = Create(folder + "/o.ddd", other);
  KdbHandle* c = Create(folder + "/a.ddd", apart);
  KdbHandle* t = Create(folder + "/t.ddd", taken);
  ASSERT_TRUE(a && b && c && t);
  EXPECT_EQ(KdbSegmentsUnique(gsv, a, b), 1);
  EXPECT_EQ(KdbSegmentsUnique(gsv, a, c), 0);
  EXPECT_EQ(KdbSegmentsUnique(gsv, a, a), 1);
  recorder.Clear();
  EXPECT_EQ(KdbSegmentsUnique(gsv, a, t), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_AREA_RESERVED));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CommitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "packed" : "unpacked"; });

}  // namespace
