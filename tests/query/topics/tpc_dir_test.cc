// Topic-set files of a topic root, the topic directory that reopens the session's topic sets when
// a new revision appears, compiling revisions from outlines, topic-index paths and topic stamps.
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <string>

#include <zyn/zyn.h>
#include "api/frame/frame_lib.h"
#include "support/topic_session.h"

namespace {

using zyn_test::ScratchDir;

// The monotonic clock the topic directory reads, set by the tests.
int64_t g_ms = 1000000;
int FakeClock(clockid_t clock, struct timespec* now) {
  if (clock != CLOCK_MONOTONIC) return clock_gettime(clock, now);
  now->tv_sec = g_ms / 1000;
  now->tv_nsec = (g_ms % 1000) * 1000000;
  return 0;
}

int g_changed = 0;
void CountChanged(Gsv*) {
  ++g_changed;
}

class TpcDirTest : public zyn_test::TopicTest {
 protected:
  void SetUp() override {
    TopicTest::SetUp();
    core.gsv = gsv;
    clock.table().clock_gettime = FakeClock;
    clock.Install();
    g_changed = 0;
  }
  void TearDown() override {
    TopicDirClose(&core);
    gsv->hooks.topics_changed = nullptr;
    TopicTest::TearDown();
  }
  std::string Outline(const std::string& name, const std::string& topics) {
    return dir.Write(name, "$control: 1\n\n" + topics);
  }
  // Compiles source into root (rebuild, or merged into the current set); the new revision's
  // path, or "" when the compile failed. The session's sets are closed meanwhile.
  std::string Compile(const std::string& root, const std::string& source, bool rebuild,
                      int* result = nullptr, TcmpRequest* out = nullptr) {
    TcmpRequest r{};
    r.root = root.c_str();
    r.source = source.empty() ? nullptr : source.c_str();
    r.rebuild = rebuild;
    TpcSessionSetsClose(gsv);
    EXPECT_EQ(TcmpBegin(gsv), 0);
    const int rc = TcmpCompile(gsv, &r);
    TcmpEnd(gsv);
    if (result != nullptr) *result = rc;
    if (out != nullptr) *out = r;
    if (rc < 0 || !r.written) return "";
    EXPECT_EQ(IO_rename(gsv, r.work, r.next), 0);
    EXPECT_EQ(TcmpPrevTouch(gsv, &r), 0);
    return r.next;
  }
  // The session's topic sets from one file (as they stood before another writer compiled).
  void OpenSets(const std::string& file) {
    ASSERT_EQ(TpcSessionTabNew(gsv, 0), 0);
    TopicSetDriver* set = nullptr;
    ASSERT_EQ(TpcSysSetOpen(gsv, &set, file.c_str(), 0, 0), 0);
    ASSERT_EQ(TpcEditSetsOpen(gsv), 0);
  }
  // The path of the session's system set, or "".
  std::string SystemPath() {
    TopicSetDriver* set = TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0);
    intptr_t path = 0;
    if (set == nullptr || TpcSetValueGet(gsv, set, TPC_HDR_PATH, &path) != 0 || path == 0)
      return "";
    return reinterpret_cast<const char*>(path);
  }
  TopicId Named(const char* name) {
    int32_t t = 0;
    if (TpcTopicFind(gsv, TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0), TPC_FIND_NAME,
                     reinterpret_cast<uintptr_t>(name), &t) != 0)
      return 0;
    return static_cast<TopicId>(t);
  }
  ZynCore core{};
  zyn_test::SyscallSwap clock;
};

TEST_F(TpcDirTest, TheNewestRevisionIsCurrentAndTheNextFollowsIt) {
  const std::string root = Dir("root");
  File("root/00000003.std");
  File("root/00000004.std");
  File("root/temp.std");
  char out[IO_NAME_SIZE];
  ASSERT_NE(TopicFileFind(gsv, TPC_FILE_SYSTEM, root.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), root + "/00000004.std");
  ASSERT_EQ(TopicDirFind(gsv, root.c_str(), out), 0);
  EXPECT_EQ(std::string(out), root + "/00000004.std");
  ASSERT_NE(TopicFileNextName(gsv, TPC_FILE_SYSTEM, root.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), root + "/00000005.std");
  EXPECT_EQ(TopicDirSysTest(gsv, (root + "/00000004.std").c_str()), 0);
  EXPECT_EQ(TopicDirSysTest(gsv, (root + "/????????.std").c_str()), 1);
  EXPECT_EQ(TopicDirSysTest(gsv, "/a/systop/a.std"), 0);
  // Without revisions: the older layout's file, else nothing.
  const std::string old = Dir("old");
  EXPECT_EQ(TopicDirFind(gsv, old.c_str(), out), -2);
  File("old/systop/old.std");
  ASSERT_EQ(TopicDirFind(gsv, old.c_str(), out), 0);
  EXPECT_EQ(std::string(out), old + "/systop/old.std");
  ASSERT_NE(TopicFileNextName(gsv, TPC_FILE_SYSTEM, old.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), old + "/00000000.std");
}

TEST_F(TpcDirTest, ARootOf246CharactersOpensAnd247AreRefused) {
  std::string base = dir.path() + "/";
  std::string root246 = base + std::string(246 - base.size(), 'r');
  ASSERT_EQ(root246.size(), 246u);
  std::filesystem::create_directories(root246);
  EXPECT_EQ(TopicDirOpen(&core, root246.c_str(), 1), 0);
  EXPECT_FALSE(recorder.Has(TDIR_E_ROOT_LONG));
  EXPECT_NE(core.topic_dir, nullptr);
  TopicDirClose(&core);
  const std::string root247 = root246 + "s";
  EXPECT_EQ(TopicDirOpen(&core, root247.c_str(), 0), 0);
  EXPECT_TRUE(recorder.Has(TDIR_E_ROOT_LONG));
  EXPECT_EQ(core.topic_dir, nullptr);
  EXPECT_EQ(TopicDirOpen(&core, root247.c_str(), 1), -2);
  // A root whose revision names would not fit a name buffer cannot compile.
  TcmpRequest r{};
  r.root = root246.c_str();
  r.rebuild = 1;
  recorder.Clear();
  EXPECT_EQ(TcmpCompile(gsv, &r), -2);
  EXPECT_TRUE(recorder.Has(TDIR_E_ROOT_LONG));
}

TEST_F(TpcDirTest, ARootWithoutATopicSetIsClosedAgainUnlessStrict) {
  const std::string root = Dir("empty");
  EXPECT_EQ(TopicDirOpen(&core, root.c_str(), 0), 0);
  EXPECT_TRUE(recorder.Has(TDIR_E_NO_SET));
  EXPECT_EQ(core.topic_dir, nullptr);
  recorder.Clear();
  EXPECT_EQ(TopicDirOpen(&core, root.c_str(), 1), 0);
  EXPECT_FALSE(recorder.Has(TDIR_E_NO_SET));
  ASSERT_NE(core.topic_dir, nullptr);
  EXPECT_EQ(std::string(static_cast<TopicDir*>(core.topic_dir)->root), root);
}

TEST_F(TpcDirTest, RefreshesWithin30SecondsDoNothingEvenForANewRevision) {
  const std::string root = Dir("topics");
  const std::string first = Compile(root, Outline("a.otl", "alpha <And>\n* \"a\"\n"), true);
  ASSERT_EQ(first, root + "/00000000.std");
  gsv->hooks.topics_changed = CountChanged;
  ASSERT_EQ(TopicDirOpen(&core, root.c_str(), 0), 0);
  auto* d = static_cast<TopicDir*>(core.topic_dir);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(SystemPath(), first);
  EXPECT_NE(Named("alpha"), 0u);
  EXPECT_EQ(g_changed, 1);
  // Another writer adds a revision (merged: the major stamp stays); the session keeps its sets.
  const std::string second = Compile(root, Outline("b.otl", "beta <Or>\n* \"b\"\n"), false);
  ASSERT_EQ(second, root + "/00000001.std");
  OpenSets(first);
  g_ms += 29000;
  ASSERT_EQ(TopicDirRefresh(&core, 1, 0), 0);
  EXPECT_EQ(std::string(d->file), first);
  g_ms += 1000;
  ASSERT_EQ(TopicDirRefresh(&core, 1, 0), 0);
  EXPECT_EQ(std::string(d->file), second);
  EXPECT_EQ(SystemPath(), second);
  EXPECT_NE(Named("beta"), 0u);
  EXPECT_NE(Named("alpha"), 0u);
  EXPECT_EQ(d->topics_changed, 1);
  EXPECT_EQ(g_changed, 1);  // the same major stamp: no retrieval object recompiles
  // A rebuild starts a new major stamp: retrieval objects recompile.
  const std::string third = Compile(root, Outline("c.otl", "gamma <Or>\n* \"c\"\n"), true);
  ASSERT_EQ(third, root + "/00000002.std");
  OpenSets(second);
  g_ms += 30000;
  ASSERT_EQ(TopicDirRefresh(&core, 1, 0), 0);
  EXPECT_EQ(std::string(d->file), third);
  EXPECT_NE(Named("gamma"), 0u);
  EXPECT_EQ(Named("beta"), 0u);
  EXPECT_EQ(g_changed, 2);
  // A forced refresh of an unchanged file does nothing.
  ASSERT_EQ(TopicDirRefresh(&core, 1, 1), 0);
  EXPECT_EQ(g_changed, 2);
}

TEST_F(TpcDirTest, ARebuildWithASourceWritesTheWorkFileAndItsBackup) {
  const std::string root = Dir("topics");
  TcmpRequest r{};
  int rc = 0;
  const std::string next = Compile(root, Outline("s.otl", "one <And>\n* \"x\"\n"), true, &rc, &r);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(next, root + "/00000000.std");
  EXPECT_EQ(std::string(r.work), root + "/temp.std");
  EXPECT_FALSE(std::filesystem::exists(r.work));  // renamed
  const std::string backup = ScratchDir::Read(root + "/temp.sbk");
  EXPECT_NE(backup.find("one <And> \n"), std::string::npos) << backup;
  EXPECT_NE(backup.find("\t/topic-minor-id = 1\n"), std::string::npos) << backup;
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  TopicSetDriver* set = TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0);
  ASSERT_NE(set, nullptr);
  intptr_t minor = 0, major = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MINOR, &minor), 0);
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MAJOR, &major), 0);
  EXPECT_EQ(minor, 1);
  EXPECT_NE(major, 0);
  // A merge raises the minor stamp and keeps the major one.
  const std::string merged = Compile(root, Outline("t.otl", "two <Or>\n* \"y\"\n"), false);
  ASSERT_EQ(merged, root + "/00000001.std");
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  set = TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0);
  intptr_t minor2 = 0, major2 = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MINOR, &minor2), 0);
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MAJOR, &major2), 0);
  EXPECT_EQ(minor2, 2);
  EXPECT_EQ(major2, major);
  EXPECT_NE(Named("one"), 0u);
  EXPECT_NE(Named("two"), 0u);
  // A second rebuild starts a major stamp of its own.
  Compile(root, Outline("u.otl", "three <Or>\n* \"z\"\n"), true);
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  intptr_t major3 = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0), TPC_HDR_MAJOR, &major3),
            0);
  EXPECT_NE(major3, major);
  EXPECT_EQ(Named("one"), 0u);
}

TEST_F(TpcDirTest, ExportsOfAMissingTopicGiveOneAndExportOnlyWritesNoRevision) {
  const std::string root = Dir("topics");
  ASSERT_NE(Compile(root, Outline("s.otl", "one <And>\n* \"x\"\n\ntwo <Or>\n* \"y\"\n"), true), "");
  const std::string exported = dir / "out.otl";
  TcmpRequest r{};
  r.root = root.c_str();
  const std::string source = Outline("m.otl", "three <Or>\n* \"z\"\n");
  r.source = source.c_str();
  r.export_path = exported.c_str();
  r.export_topic = "nothing";
  TpcSessionSetsClose(gsv);
  recorder.Clear();
  EXPECT_EQ(TcmpCompile(gsv, &r), 1);
  EXPECT_EQ(r.written, 1);
  EXPECT_TRUE(recorder.Has(TCMP_E_NO_TOPIC));
  ASSERT_EQ(IO_delete(gsv, r.work, 0), 0);
  // An export only: the topic (and what it needs) as an outline, no work file, no revision.
  TcmpRequest e{};
  e.root = root.c_str();
  e.export_path = exported.c_str();
  e.export_topic = "two";
  EXPECT_EQ(TcmpCompile(gsv, &e), 0);
  EXPECT_EQ(e.written, 0);
  EXPECT_FALSE(std::filesystem::exists(e.work));
  const std::string text = ScratchDir::Read(exported);
  EXPECT_NE(text.find("two <Or> \n* \"y\" \n"), std::string::npos) << text;
  EXPECT_EQ(text.find("one"), std::string::npos) << text;
  // A missing source fails before anything is made.
  TcmpRequest m{};
  m.root = root.c_str();
  m.source = "/nonexistent/x.otl";
  recorder.Clear();
  EXPECT_EQ(TcmpCompile(gsv, &m), -2);
  EXPECT_TRUE(recorder.Has(TCMP_E_NO_SOURCE));
  EXPECT_FALSE(std::filesystem::exists(root + "/temp.std"));
  TcmpRequest n{};
  EXPECT_EQ(TcmpCompile(gsv, &n), -2);
  EXPECT_TRUE(recorder.Has(TCMP_E_NO_ROOT));
}

TEST_F(TpcDirTest, AFailedCompileLeavesNoWorkFile) {
  const std::string root = Dir("topics");
  ASSERT_NE(Compile(root, Outline("s.otl", "one <And>\n* \"x\"\n"), true), "");
  // An outline that is no configuration text fails the reading, and with it the compile.
  int rc = 0;
  EXPECT_EQ(Compile(root, dir.Write("bad.otl", "$control: 1\n$nonsense\n"), false, &rc), "");
  EXPECT_EQ(rc, -2);
  EXPECT_FALSE(std::filesystem::exists(root + "/temp.std"));
  EXPECT_FALSE(std::filesystem::exists(root + "/00000001.std"));
}

TEST_F(TpcDirTest, TopicIndexPathsLieUnderTheRootOrThePartition) {
  const std::string root = Dir("topics");
  char out[IO_NAME_SIZE];
  ASSERT_NE(TopicIdxPathMake(gsv, nullptr, TPC_FILE_SYSTEM, root.c_str(), "00000007", out, 0),
            nullptr);
  EXPECT_EQ(std::string(out), root + "/sysind/00000007.sid");
  ASSERT_NE(TopicIdxPathMake(gsv, nullptr, TPC_FILE_USER, root.c_str(), "p", out, 0), nullptr);
  EXPECT_EQ(std::string(out), root + "/usrind/p.uid");
  // Partitions of kinds 5 to 7: under the root's last name and the current revision's name.
  const std::string parts = Dir("coll/parts");
  const TopicIdxPart part{5, parts.c_str()};
  EXPECT_EQ(TopicIdxPathMake(gsv, &part, TPC_FILE_SYSTEM, root.c_str(), "p", out, 1), nullptr);
  ASSERT_NE(Compile(root, Outline("s.otl", "one <And>\n* \"x\"\n"), true), "");
  ASSERT_NE(TopicIdxPathMake(gsv, &part, TPC_FILE_SYSTEM, root.c_str(), "p", out, 1), nullptr);
  EXPECT_EQ(std::string(out), parts + "/topics/00000000/p.sid");
  EXPECT_TRUE(std::filesystem::is_directory(parts + "/topics/00000000"));
  // The root defaults to the session table's.
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  ASSERT_NE(TopicIdxPathMake(gsv, nullptr, TPC_FILE_SYSTEM, nullptr, "q", out, 0), nullptr);
  EXPECT_EQ(std::string(out), root + "/sysind/q.sid");
}

TEST_F(TpcDirTest, TopicStampsAreWrittenAndCompared) {
  const std::string root = Dir("topics");
  ASSERT_NE(Compile(root, Outline("s.otl", "one <And>\n* \"x\"\n"), true), "");
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  // A database with the stamp fields (a topic database has both topic stamps).
  KdbHandle* db = nullptr;
  ASSERT_EQ(KDB_open_create(gsv, &db, (dir / "idx.std").c_str(), 0, 64, "std"), 0);
  EXPECT_EQ(TopicStampCheck(gsv, db, 0, 0, 0), 2);
  ASSERT_EQ(TopicStampWrite(gsv, db, 0), 0);
  EXPECT_EQ(TopicStampCheck(gsv, db, 0, 0, 0), 0);
  EXPECT_EQ(TopicStampCheck(gsv, db, 77, 0, 0), 1);  // no document stamp there
  // A merge changes the minor stamp only.
  ASSERT_NE(Compile(root, Outline("t.otl", "two <And>\n* \"y\"\n"), false), "");
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  EXPECT_EQ(TopicStampCheck(gsv, db, 0, 0, 0), 3);
  ASSERT_EQ(TopicStampCheck(gsv, db, 0, 0, 1), 0);
  EXPECT_EQ(TopicStampCheck(gsv, db, 0, 0, 0), 0);
  KDB_destroy(gsv, db);
}

TEST_F(TpcDirTest, TheExtensionTestLooksAtTheLastReadOnlyDatabase) {
  EXPECT_EQ(TopicFileExtTest(gsv), 1);
  const std::string root = Dir("topics");
  ASSERT_NE(Compile(root, Outline("s.otl", "one <And>\n* \"x\"\n"), true), "");
  ASSERT_EQ(TpcSessionSetsOpen(gsv, root.c_str()), 0);
  EXPECT_EQ(TopicFileExtTest(gsv), 0);
}

}  // namespace
