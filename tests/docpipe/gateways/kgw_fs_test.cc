// The file-system gateway through the dispatch: its table and fields, reads of files of every
// size and of paths that are no regular files, existence, updates that replace a file all or
// nothing, deletes, and streams that give every file back byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/faulty_syscalls.h"
#include "support/kgw_session.h"

namespace {

using zyn_test::KgwTest;

// Byte i is (i * 7 + i / 300) % 256: byte 1 is 7, byte 37 is 259 % 256 = 3, byte 300 is 2101 % 256
// = 53. The i / 300 term shifts the pattern, so neighbouring 512-byte blocks differ (byte 512 is 1
// where byte 0 is 0), and a block that is repeated or dropped shows in a comparison.
std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 300) % 256);
  return s;
}

// Opens one session and one table for each test. A failed ASSERT in SetUp makes gtest skip the
// test body, so the tests use both pointers without checking them again.
class FsTest : public KgwTest {
 protected:
  void SetUp() override {
    KgwTest::SetUp();
    session = Session();
    ASSERT_NE(session, nullptr);
    table = Table(session);
    ASSERT_NE(table, nullptr);
  }
  // Opens the "DOC" field of path as a stream, drains it and destroys it before returning the
  // bytes. The result of the open goes to status when the caller passes one.
  std::string StreamOf(const std::string& path, int* status = nullptr) {
    KgwStreamArgs args = {};
    args.size = sizeof args;
    args.version = KGW_VERSION;
    args.key = path.c_str();
    args.field = "DOC";
    Tstr* stream = nullptr;
    int r = KgwTstrNew(gsv, &stream, table, &args);
    if (status != nullptr) *status = r;
    // The marker keeps a refused open apart from an empty file, whose stream gives "".
    if (r < 0) return "<no stream>";
    std::string bytes = Drain(stream);
    TstrCallDest(stream);
    return bytes;
  }
  // Sends one key with one field and one value. The arrays are locals that the request points at,
  // so they need to live just until KgwTableUpdate returns; the caller judges the status.
  int Update(const char* key, const char* field, const char* value) {
    const char* keys[] = {key};
    const char* fields[] = {field};
    const char* values[] = {value};
    KgwUpdateRequest request = {sizeof request, KGW_VERSION, 1, keys, 1, fields, values};
    return KgwTableUpdate(gsv, table, &request);
  }
  KgwSession* session = nullptr;
  KgwTable* table = nullptr;
};

TEST_F(FsTest, TheTableHasFourFieldsAndOpensOnlyAsDocuments) {
  ASSERT_EQ(table->field_count, 4);
  EXPECT_STREQ(table->fields[0].name, "KgwPath");
  EXPECT_EQ(table->fields[0].size, 257);
  EXPECT_STREQ(table->fields[1].name, "KgwDate");
  EXPECT_EQ(table->fields[1].size, 48);
  EXPECT_STREQ(table->fields[2].name, "KgwFile");
  EXPECT_EQ(table->fields[2].size, 512);
  EXPECT_STREQ(table->fields[3].name, "DOC");
  EXPECT_EQ(table->fields[3].kind, KGW_KIND_STREAM);
  EXPECT_EQ(table->batch_size, 1);
  // The table name matches in any letter case, as do the field names looked up below.
  EXPECT_NE(Table(session, "documents"), nullptr);
  int status = 0;
  EXPECT_EQ(Table(session, "OTHER", &status), nullptr);
  EXPECT_EQ(status, -2);
  KgwTable* t = nullptr;
  EXPECT_EQ(KgwTableNew(gsv, session, &t, "DOCUMENTS", 1), -2);  // no table is made
  EXPECT_EQ(t, nullptr);
  // The addresses are compared: the lookup gives a pointer into the table's own field array, not a
  // copy of the entry.
  EXPECT_EQ(KgwFieldFind(gsv, table, "kgwfile"), &table->fields[2]);
  EXPECT_EQ(KgwFieldFind(gsv, table, "doc"), &table->fields[3]);
}

TEST_F(FsTest, FilesOfEverySizeReadAsTheirFirst512BytesAndStreamWhole) {
  // The sizes lie on both sides of the 512-byte limit of "KgwFile", with the empty file and one
  // far beyond the limit. Whatever the size, the stream must give back the whole file.
  for (size_t n : {0u, 1u, 511u, 512u, 513u, 100000u}) {
    SCOPED_TRACE(n);
    std::string content = Bytes(n);
    std::string path = File("f" + std::to_string(n), content);
    auto v = Read(table, {path.c_str()}, {"KgwPath", "KgwFile", "KgwDate"});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], path);
    // The value is a text: it ends at the first zero byte of the first 512.
    std::string first = content.substr(0, 512);
    // When there is no zero byte, find gives npos and substr keeps the whole text, which also
    // covers the empty file.
    EXPECT_EQ(v[1], first.substr(0, first.find('\0')));
    // A date such as "2001 01 01 00 00 00" has 19 characters: four for the year and five groups of
    // a space and two digits.
    EXPECT_EQ(v[2].size(), 19u);
    EXPECT_EQ(StreamOf(path), content);
  }
}

// Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a gateway
// that treated either like a file would hang here. The expected answer is an empty value from a
// read and -2 from a stream open.
TEST_F(FsTest, PathsThatAreNoRegularFilesGiveEmptyValuesAndNoStream) {
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string locked = File("locked", "secret");
  chmod(locked.c_str(), 0);
  bool root = access(locked.c_str(), R_OK) == 0;  // root reads it anyway
  std::string folder = Dir("folder");
  for (const std::string& path : {fifo, folder, std::string("/dev/zero"), dir / "missing"}) {
    SCOPED_TRACE(path);
    auto v = Read(table, {path.c_str()}, {"KgwFile"});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], "");
    int status = 0;
    EXPECT_EQ(StreamOf(path, &status), "<no stream>");
    EXPECT_EQ(status, -2);
  }
  // "locked" is a regular file that just its mode closes, so the check means something when the
  // mode binds this user. The read still gives one empty value for the key, not a failed request.
  if (!root) {
    EXPECT_EQ(Read(table, {locked.c_str()}, {"KgwFile"}), std::vector<std::string>{""});
  }
  EXPECT_EQ(Read(table, {(dir / "missing").c_str()}, {"KgwDate"}), std::vector<std::string>{""});
}

TEST_F(FsTest, DatesOutsideWhatADateHoldsAreEmpty) {
  std::string path = File("old", "x");
  // times[0] is the access time and times[1] the modification time, and "KgwDate" is expected to
  // follow the second. Both refused values lie outside a signed 32-bit count of seconds, which
  // runs from -2147483648 to 2147483647.
  struct timespec times[2] = {{0, 0}, {-2200000000LL, 0}};  // 1900
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(Read(table, {path.c_str()}, {"KgwDate"}), std::vector<std::string>{""});
  times[1].tv_sec = 2300000000LL;  // 2042
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(Read(table, {path.c_str()}, {"KgwDate"}), std::vector<std::string>{""});
  times[1].tv_sec = 1000000000LL;  // 2001
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto v = Read(table, {path.c_str()}, {"KgwDate"});
  ASSERT_EQ(v.size(), 1u);
  // This moment falls in September 2001, so the year is the same in every time zone, and no more
  // than the year is compared.
  EXPECT_EQ(v[0].substr(0, 5), "2001 ");
}

TEST_F(FsTest, ReadsRefuseUnknownFieldsAndEmptyRequests) {
  std::string path = File("a", "abc");
  int status = 0;
  // One unknown field fails the whole read: the value of "KgwFile", which could be read, is not
  // handed over either.
  EXPECT_EQ(Read(table, {path.c_str()}, {"KgwFile", "Other"}, &status),
            std::vector<std::string>{"<error>"});
  EXPECT_EQ(status, -2);
  Read(table, {}, {"KgwFile"}, &status);
  EXPECT_EQ(status, -2);
  // A key given twice is read twice and not merged, and a request may hold two keys although the
  // table's batch_size is 1.
  auto v = Read(table, {path.c_str(), path.c_str()}, {"kgwfile"});
  EXPECT_EQ(v, (std::vector<std::string>{"abc", "abc"}));
}

TEST_F(FsTest, ExistTellsRegularFilesOnly) {
  std::string file = File("a", "abc");
  std::string folder = Dir("d");
  std::string missing = dir / "none";
  const char* keys[] = {file.c_str(), folder.c_str(), missing.c_str(), "/dev/null"};
  // The flags start at 9, so a 0 or a 1 below must have been written by the call. A key that does
  // not exist is an answer here, not a failure: the call itself returns 0.
  uint8_t flags[4] = {9, 9, 9, 9};
  KgwExistRequest request = {sizeof request, KGW_VERSION, 4, keys, flags};
  ASSERT_EQ(KgwTableExist(gsv, table, &request), 0);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 0);
  EXPECT_EQ(flags[3], 0);
}

TEST_F(FsTest, UpdateReplacesTheContentAndKeepsLinksAndAccess) {
  // The old content has 26 characters and the new one 3, so a file overwritten without being cut
  // would show its old tail.
  std::string path = File("doc", "old content that is longer");
  chmod(path.c_str(), 0600);
  ASSERT_EQ(Update(path.c_str(), "KgwFile", "new"), 0);
  EXPECT_EQ(zyn_test::ScratchDir::Read(path), "new");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string link = dir / "link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  // The file behind the link gets the new content while the link stays a link; replacing the entry
  // at the given path would have turned "link" into a regular file.
  ASSERT_EQ(Update(link.c_str(), "KgwFile", "through the link"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(zyn_test::ScratchDir::Read(path), "through the link");
  // A missing key is made; "KgwDate" is not written; "KgwPath" cannot be.
  std::string fresh = dir / "fresh";
  EXPECT_EQ(Update(fresh.c_str(), "KgwFile", "made"), 0);
  EXPECT_EQ(zyn_test::ScratchDir::Read(fresh), "made");
  // The result is 0 although the date is not written, so a caller cannot take 0 as proof that this
  // field was stored.
  EXPECT_EQ(Update(path.c_str(), "KgwDate", "2001 01 01 00 00 00"), 0);
  EXPECT_EQ(Update(path.c_str(), "KgwPath", "/elsewhere"), -2);
  // Neither a folder nor a FIFO is replaced by a file.
  std::string folder = Dir("dir");
  EXPECT_EQ(Update(folder.c_str(), "KgwFile", "x"), -2);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Update(fifo.c_str(), "KgwFile", "x"), -2);
  size_t entries = 0;
  // exists() follows links, so "link" counts because "doc" is still there.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 5u);  // doc, link, fresh, dir, fifo: no temporary file is left
}

TEST_F(FsTest, AFailedWriteKeepsTheOldContent) {
  std::string path = File("doc", "the old content");
  {
    // The faults last as long as this object. The closing brace ends them before the file is read
    // back.
    zyn_test::FaultySyscalls faults;
    faults.state().fail_writes = 1;
    EXPECT_EQ(Update(path.c_str(), "KgwFile", "the new content"), -2);
  }
  EXPECT_EQ(zyn_test::ScratchDir::Read(path), "the old content");
  {
    zyn_test::FaultySyscalls faults;
    // Here the failure comes at the fsync instead of the write. The old content must survive this
    // too, so new content may not take the key's place before it has been synced.
    faults.state().fail_fsyncs = 1;
    EXPECT_EQ(Update(path.c_str(), "KgwFile", "the new content"), -2);
  }
  EXPECT_EQ(zyn_test::ScratchDir::Read(path), "the old content");
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists() ? 1 : 0;
  // Just "doc" is left: both failed updates must clean up whatever file they wrote to.
  EXPECT_EQ(entries, 1u);
}

TEST_F(FsTest, DeleteRemovesEveryKeyAndReportsAMissingOne) {
  std::string a = File("a", "1");
  std::string b = File("b", "2");
  std::string missing = dir / "none";
  // The missing key stands in the middle, so the removal of b shows that the call goes on after a
  // failure. A result of -2 therefore does not mean that nothing was deleted.
  const char* keys[] = {a.c_str(), missing.c_str(), b.c_str()};
  KgwDeleteRequest request = {sizeof request, KGW_VERSION, 3, keys};
  EXPECT_EQ(KgwTableDelete(gsv, table, &request), -2);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
}

TEST_F(FsTest, FindAndBrowseAreNotAnswered) {
  // The pointer starts as a non-null value, so the null checked below must have been stored by the
  // refused call.
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(KgwTableFind(gsv, table, nullptr, &result), -2);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(KgwTableBrowse(gsv, table, nullptr, &result), -2);
}

}  // namespace
