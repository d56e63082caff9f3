// A database folder that came with data may hold links, FIFOs or folders where its files should
// be: opening the database never follows one out of the folder, never writes where one points and
// never blocks on one; it fails with a message instead. Links made in a temporary folder point at
// a file outside it that must stay as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::JournalHeader;
using zyn_test::JournalRecord;
using zyn_test::KdbTest;
using zyn_test::ScratchDir;

const char kPrecious[] = "# the user's own start-up file\n";

class FolderTest : public KdbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    KdbTest::SetUp();
    cls = Descriptor("d.ddd", std::string(GetParam() ? "" : "packed: NO\n") +
                                  "data-table: tab\n{\n  fixwidth: N 4 SIGNED-INTEGER\n"
                                  "  varwidth: T hep\n  dispatch: DOC\n}");
    folder = Dir("data");
    db = folder + "/d.ddd";
    KdbHandle* h = Create(db, cls);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, 7), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "T", 0, "kept"), 0);
    ASSERT_EQ(Close(h), 0);
    victim = outside.Write("profile", kPrecious);
  }
  void Link(const std::string& target, const std::string& name) {
    std::filesystem::create_symlink(target, folder + "/" + name);
  }
  bool IsLink(const std::string& name) {
    return std::filesystem::is_symlink(std::filesystem::symlink_status(folder + "/" + name));
  }
  // The database opens as it was left: one record, 7 and "kept".
  void ExpectIntact() {
    KdbHandle* h = Open(db, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Int(h, "N", 0), 7);
    EXPECT_EQ(Text(h, "T", 0), "kept");
    ASSERT_EQ(Close(h), 0);
  }
  ScratchDir outside;
  std::string cls, folder, db, victim;
};

// The rollback file is a link (to a file the user may write, or to nothing) or a FIFO: no open,
// for reading or writing, touches what it leads to, removes it or blocks; each fails with -32385.
TEST_P(FolderTest, ARollbackFileThatIsNoFileOfTheFolderIsRefused) {
  const std::string nowhere = outside / "nowhere";
  const struct {
    const char* what;
    std::string target;  // empty: a FIFO
  } cases[] = {{"a link to a file", victim}, {"a link to nothing", nowhere}, {"a FIFO", ""}};
  for (const auto& c : cases) {
    for (uint32_t mode : {0u, static_cast<uint32_t>(KDB_MODE_WRITE)}) {
      SCOPED_TRACE(std::string(c.what) + (mode != 0 ? ", writing" : ", reading"));
      if (c.target.empty())
        ASSERT_EQ(mkfifo((db + ".jnl").c_str(), 0600), 0);
      else
        Link(c.target, "d.ddd.jnl");
      recorder.Clear();
      EXPECT_EQ(Open(db, mode), nullptr);
      EXPECT_TRUE(recorder.Has(KDB_E_JOURNAL_FILE));
      EXPECT_EQ(ScratchDir::Read(victim), kPrecious);
      EXPECT_FALSE(std::filesystem::exists(nowhere));
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(db + ".jnl")));
      std::filesystem::remove(db + ".jnl");
    }
  }
  ExpectIntact();
}

// A rollback file in the right layout names a file of the folder that is a link: nothing is
// written anywhere, the rollback file stays, and the open fails with -32385.
TEST_P(FolderTest, ARollbackFileNamingALinkWritesNothing) {
  const std::string evil = "echo owned > /tmp/owned\n";
  const std::string journal =
      JournalHeader("d.sh", static_cast<uint32_t>(evil.size())) + JournalRecord(0, evil);
  Link(victim, "d.sh");
  const std::string jnl = outside.Write("jnl", journal);
  std::filesystem::copy_file(jnl, db + ".jnl");
  for (uint32_t mode : {0u, static_cast<uint32_t>(KDB_MODE_WRITE)}) {
    recorder.Clear();
    EXPECT_EQ(Open(db, mode), nullptr);
    EXPECT_TRUE(recorder.Has(KDB_E_JOURNAL_FILE));
    EXPECT_EQ(ScratchDir::Read(victim), kPrecious);
    EXPECT_EQ(ScratchDir::Read(db + ".jnl"), journal);
    EXPECT_TRUE(IsLink("d.sh"));
  }
  // Once the link is gone the rollback file names a plain file, which it may write.
  std::filesystem::remove(folder + "/d.sh");
  std::filesystem::remove(db + ".jnl");
  ExpectIntact();
}

// The database file or an area file is a link to a copy outside the folder: the open fails, for
// reading and for writing, and the file it leads to is never written.
TEST_P(FolderTest, ADatabaseFileThatIsALinkIsNotFollowed) {
  const std::string names[] = {GetParam() ? "d.ddd" : "d.hep", GetParam() ? "d.ddd" : "d.tab"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string copy = outside / name;
    std::filesystem::copy_file(folder + "/" + name, copy,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string bytes = ScratchDir::Read(copy);
    std::filesystem::remove(folder + "/" + name);
    Link(copy, name);
    for (uint32_t mode : {0u, static_cast<uint32_t>(KDB_MODE_WRITE)}) {
      recorder.Clear();
      KdbHandle* h = Open(db, mode);
      if (h != nullptr) {
        // Nothing may reach the file the link leads to, not even a commit.
        KDBN_write_integer(gsv, h, "N", 0, 99);
        Close(h);
      }
      EXPECT_EQ(h, nullptr);
      EXPECT_FALSE(recorder.messages.empty());
      EXPECT_EQ(ScratchDir::Read(copy), bytes);
      EXPECT_TRUE(IsLink(name));
    }
    std::filesystem::remove(folder + "/" + name);
    std::filesystem::copy_file(copy, folder + "/" + name);
  }
  ExpectIntact();
}

// A dispatched name that is a link, or passes through one, must lead to a file inside the
// database's folder.
TEST_P(FolderTest, ADispatchedNameThatLeadsOutOfTheFolderIsRefused) {
  File("data/docs/a.txt", "0123456789");
  outside.Write("secret", "secret bytes");
  std::filesystem::create_directories(outside / "dir");
  outside.Write("dir/a.txt", "elsewhere");
  Link(outside / "secret", "inside");
  Link(outside / "dir", "sub");
  Link("docs/a.txt", "alias");
  KdbHandle* h = Open(db);
  ASSERT_NE(h, nullptr);
  const struct {
    const char* name;
    const char* value;  // null: refused
  } cases[] = {
      {"docs/a.txt", "3456"}, {"alias", "3456"}, {"inside", nullptr}, {"sub/a.txt", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch(h, "DOC", 0, c.name, 3, 4);
    recorder.Clear();
    EXPECT_EQ(Text(h, "DOC", 0), c.value != nullptr ? c.value : "<error>");
    EXPECT_EQ(recorder.Has(KDB_E_DSP_OUTSIDE), c.value == nullptr);
    Tstr* stream = nullptr;
    const int rc = KDBF_read_stream(gsv, &stream, h, Id(h, "DOC"), 0, TSTR_FILE_BUFFERS);
    EXPECT_EQ(rc == 0, c.value != nullptr);
    if (stream != nullptr) TstrCallDest(stream);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FolderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "packed" : "unpacked"; });

}  // namespace
