// The file layer through its exported operations: path helpers, tests, files as container
// handles, whole-file and directory operations, temporary names, free space, output slots, and
// faults injected through the operating-system layer.
#include <zyn/io.h>

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <zyn/kct.h>
#include <zyn/ostr.h>
#include "runtime/gsv.h"  // the creation mask and the yield callback have no setter yet
#include "support/faulty_syscalls.h"
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::ScratchDir;
using zyn_test::SyscallSwap;

// Fixture for the file layer: `dir` gives each test its own folder, while the session `gsv` and
// the `recorder` that collects its messages are inherited. A test that ends the session itself
// must clear `gsv`.
class IoTest : public zyn_test::SessionTest {
 protected:
  ScratchDir dir;
  // Building a std::string from a null pointer is undefined, so a null result becomes "<null>" and
  // shows up as an ordinary mismatch.
  std::string S(const char* p) { return p ? p : "<null>"; }
};

// ---- Path strings. ----

TEST_F(IoTest, LeadpathAndFileNamePart) {
  struct Case {
    const char* path;
    // Index of the slash that ends the directory part, or -1 without one: in "/a/b.c" the last
    // slash is at 2.
    int lead;
    const char* fname;
    // Starts at the first dot of the file name part, not the last: "d.v/f.tar.gz" gives ".tar.gz",
    // and the dot in the directory is passed over.
    const char* ext;
  };
  const Case cases[] = {
      {"a/b", 1, "b", ""},
      {"abc", -1, "abc", ""},
      {"/abc", -1, "/abc", ""},  // a lone leading separator is not a directory part
      {"/a/b.c", 2, "b.c", ".c"},
      {"c:x", -1, "c:x", ""},    // no drive letters here
      {"a\\b", -1, "a\\b", ""},  // nor backslash separators
      {"d.v/f.tar.gz", 3, "f.tar.gz", ".tar.gz"},
      {"", -1, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IO_leadpath(gsv, c.path), c.lead) << c.path;
    EXPECT_STREQ(IO_getfname(gsv, c.path), c.fname) << c.path;
    EXPECT_STREQ(IO_get_extension(gsv, c.path), c.ext) << c.path;
  }
  EXPECT_EQ(IO_leadpath(gsv, nullptr), -1);
  EXPECT_EQ(IO_getfname(gsv, nullptr), nullptr);
  EXPECT_EQ(IO_get_extension(gsv, nullptr), nullptr);
}

TEST_F(IoTest, AddExtension) {
  char p[IO_NAME_SIZE] = "f";
  // The missing dot is put into the path, but the returned text is the extension as it was passed
  // in.
  EXPECT_STREQ(IO_add_extension(gsv, p, "txt", 0), "txt");
  EXPECT_STREQ(p, "f.txt");
  strcpy(p, "f.a");
  EXPECT_STREQ(IO_add_extension(gsv, p, ".b", 0), ".a");  // left alone
  EXPECT_STREQ(p, "f.a");
  // With a last argument of 1 the old extension is replaced; with 0, as above, the call returns
  // the extension it found and changes nothing.
  EXPECT_STREQ(IO_add_extension(gsv, p, ".b", 1), ".b");
  EXPECT_STREQ(p, "f.b");
  // 250 letters, a dot and the nine of "extension" would make 260 characters; the refusal must
  // leave the path in p as it was.
  std::string longname(250, 'n');
  strcpy(p, longname.c_str());
  EXPECT_EQ(IO_add_extension(gsv, p, "extension", 0), nullptr);  // refused, never cut
  EXPECT_EQ(std::string(p), longname);
}

TEST_F(IoTest, RootOfTheFileNamePart) {
  EXPECT_STREQ(IO_getroot(gsv, "dir/abc.def"), "abc");
  EXPECT_STREQ(IO_getroot(gsv, ".profile"), "");
  // A name of one character yields an empty root, while one of two characters comes back whole.
  EXPECT_STREQ(IO_getroot(gsv, "a"), "");
  EXPECT_STREQ(IO_getroot(gsv, "ab"), "ab");
  // Roots are cut to 63 characters rather than refused. The next case sits exactly on that limit,
  // so only its extension is lost.
  EXPECT_EQ(S(IO_getroot(gsv, std::string(70, 'r').c_str())), std::string(63, 'r'));
  EXPECT_EQ(S(IO_getroot(gsv, (std::string(63, 's') + ".x").c_str())), std::string(63, 's'));
}

TEST_F(IoTest, Rootcat) {
  char out[IO_NAME_SIZE] = "";
  EXPECT_STREQ(IO_rootcat(gsv, "d/x.cfg", "y", out), "d/y");
  // A leading "../" takes one level off the directory part: "d/e/" becomes "d/" before "y" is
  // joined to it.
  EXPECT_STREQ(IO_rootcat(gsv, "d/e/x.cfg", "../y", out), "d/y");
  const char* name = "y";
  out[0] = '\0';
  // This compares pointers, not text. Without a directory part nothing is written to `out`, so a
  // caller must use the returned pointer and not its own buffer.
  EXPECT_EQ(IO_rootcat(gsv, "x.cfg", name, out), name);  // no directory part: name itself
  EXPECT_EQ(IO_rootcat(gsv, nullptr, name, out), name);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(IO_rootcat(gsv, "d/x", std::string(300, 'z').c_str(), out), nullptr);
}

// ---- Tests. ----

TEST_F(IoTest, DirectoryAndFileTests) {
  const std::string f = dir.Write("f", "x");
  EXPECT_EQ(IO_isdir(gsv, dir.path().c_str()), 1);
  EXPECT_EQ(IO_isdir(gsv, (dir.path() + "/").c_str()), 1);
  EXPECT_EQ(IO_isdir(gsv, "/"), 1);
  EXPECT_EQ(IO_isdir(gsv, f.c_str()), 0);
  EXPECT_EQ(IO_isdir(gsv, (dir / "none").c_str()), 0);
  EXPECT_EQ(IO_isdir(gsv, ""), 0);
  EXPECT_EQ(IO_isdir(gsv, "C:"), 0);

  EXPECT_EQ(IO_isfile(gsv, f.c_str()), 1);
  EXPECT_EQ(IO_isfile(gsv, dir.path().c_str()), 0);  // a directory is not a file
  EXPECT_EQ(IO_isfile(gsv, (dir / "none").c_str()), 0);
  EXPECT_EQ(IO_isfile(gsv, std::string(300, 'n').c_str()), 0);
  // Holds for all the tests above, the overlong name included: a negative answer is no error worth
  // a message.
  EXPECT_TRUE(recorder.messages.empty());  // quietly

  EXPECT_TRUE(IO_fileexists(gsv, f.c_str()));
  // Unlike IO_isfile, this accepts a directory, since it asks only whether the name exists.
  EXPECT_TRUE(IO_fileexists(gsv, dir.path().c_str()));
  EXPECT_FALSE(IO_fileexists(gsv, (dir / "none").c_str()));

  // A mask of 0 is answered with -2, which keeps it apart from the -1 for a file that is missing
  // or refuses the access.
  EXPECT_EQ(IO_permissions(gsv, f.c_str(), 0), -2);
  EXPECT_EQ(IO_permissions(gsv, f.c_str(), 8), 0);
  EXPECT_EQ(IO_permissions(gsv, f.c_str(), 4 | 2), 0);
  EXPECT_EQ(IO_permissions(gsv, (dir / "none").c_str(), 8), -1);
}

TEST_F(IoTest, IsFileCacheIsDroppedBeforeTheFileChanges) {
  const std::string f = dir.Write("kept", "old");
  // The setter returns the setting it replaces, which lets the test put the old one back at the
  // end and see its own 1 returned.
  int previous = IO_isfile_cache(gsv, 1);
  EXPECT_EQ(IO_isfile(gsv, f.c_str()), 1);  // kept open for the next read open
  EXPECT_EQ(IO_delete(gsv, f.c_str(), 1), 0);
  // The kept handle must not outlive the file it was kept for.
  uint32_t h = 0;
  // On POSIX an open descriptor keeps working after its name is removed, so a handle left in the
  // cache could let this open succeed on a deleted file.
  EXPECT_LT(KCT_open(gsv, 2, &h, f.c_str(), 0x8000, 0, nullptr), 0);
  EXPECT_EQ(IO_isfile_cache(gsv, previous), 1);
}

// ---- Files as container handles. ----

TEST_F(IoTest, HandleReadWriteSeekFlush) {
  const std::string f = dir / "h";
  // Mode 2 creates the missing file and allows both writing and reading through the same handle.
  uint32_t h = IO_open(gsv, f.c_str(), 2);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(IO_write(gsv, h, "hello world", 11), 11);
  EXPECT_EQ(IO_flush(gsv, h), 0);
  EXPECT_EQ(IO_filelength(gsv, h), 11);
  // Origin 0 counts from the start of the file: "hello " is six bytes, so offset 6 is the "w" of
  // "world".
  EXPECT_EQ(IO_lseek(gsv, h, 6, 0), 6);
  // Zeroed and larger than the five bytes read, so the text is terminated for the comparison
  // without relying on IO_read.
  char b[8] = {};
  EXPECT_EQ(IO_read(gsv, h, b, 5), 5);
  EXPECT_STREQ(b, "world");
  EXPECT_EQ(IO_read(gsv, h, b, 5), 0);  // at the end
  EXPECT_EQ(IO_close(gsv, h), 0);
  EXPECT_EQ(ScratchDir::Read(f), "hello world");

  // 64: must not exist yet.
  EXPECT_EQ(IO_open(gsv, f.c_str(), 2 | IO_MODE_EXCL | IO_MODE_QUIET), 0u);
  // The refused exclusive open must not have truncated the file on its way to failing.
  EXPECT_EQ(ScratchDir::Read(f), "hello world");
  h = IO_open(gsv, f.c_str(), 0);
  ASSERT_NE(h, 0u);
  EXPECT_LT(IO_write(gsv, h, "x", 1), 1);  // opened for reading
  IO_close(gsv, h);
}

TEST_F(IoTest, OpenFailuresAreReportedUnlessQuiet) {
  recorder.Clear();
  EXPECT_EQ(IO_open(gsv, (dir / "none").c_str(), 0), 0u);
  EXPECT_TRUE(recorder.Has(KCT_E_OPEN));
  recorder.Clear();
  EXPECT_EQ(IO_open(gsv, (dir / "none").c_str(), IO_MODE_QUIET), 0u);
  EXPECT_EQ(IO_open(gsv, dir.path().c_str(), IO_MODE_QUIET), 0u);  // a directory
  EXPECT_EQ(IO_open(gsv, std::string(300, 'n').c_str(), IO_MODE_QUIET | 2), 0u);
  // Covers three different causes: a missing file, a directory and a name that is too long.
  EXPECT_TRUE(recorder.messages.empty());
}

// ---- Whole files and directories. ----

TEST_F(IoTest, Delete) {
  const std::string f = dir.Write("d", "x");
  EXPECT_EQ(IO_delete(gsv, f.c_str(), 1), 0);
  EXPECT_FALSE(std::filesystem::exists(f));
  recorder.Clear();
  // With a last argument of 0 a missing file counts as success; with 1 the same situation returns
  // IO_E_MISSING and leaves a message.
  EXPECT_EQ(IO_delete(gsv, f.c_str(), 0), 0);
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(IO_delete(gsv, f.c_str(), 1), IO_E_MISSING);
  EXPECT_TRUE(recorder.Has(IO_E_MISSING));
  EXPECT_EQ(IO_delete(gsv, dir.path().c_str(), 1), IO_E_DELETE);  // a directory is no file
  EXPECT_TRUE(std::filesystem::exists(dir.path()));
  EXPECT_EQ(IO_delete(gsv, std::string(300, 'n').c_str(), 1), IO_E_DELETE);
}

TEST_F(IoTest, DeleteRemovesALinkNotItsTarget) {
  const std::string target = dir.Write("target", "keep");
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(IO_delete(gsv, (dir / "link").c_str(), 1), 0);
  EXPECT_EQ(ScratchDir::Read(target), "keep");
}

TEST_F(IoTest, Rename) {
  const std::string a = dir.Write("a", "new");
  const std::string b = dir.Write("b", "old");
  EXPECT_EQ(IO_rename(gsv, a.c_str(), b.c_str()), 0);
  EXPECT_EQ(ScratchDir::Read(b), "new");
  EXPECT_FALSE(std::filesystem::exists(a));
  recorder.Clear();
  // The first rename moved `a` away, so the source is now missing and the existing target must
  // survive the attempt.
  EXPECT_EQ(IO_rename(gsv, a.c_str(), b.c_str()), IO_E_RENAME);  // missing source
  EXPECT_TRUE(recorder.Has(IO_E_RENAME));
  EXPECT_EQ(ScratchDir::Read(b), "new");
  EXPECT_EQ(IO_rename(gsv, dir.path().c_str(), (dir / "c").c_str()), IO_E_RENAME);  // no file
  EXPECT_EQ(IO_rename(gsv, b.c_str(), (dir / "nodir/c").c_str()), IO_E_RENAME);
  EXPECT_EQ(ScratchDir::Read(b), "new");  // nothing touched
}

TEST_F(IoTest, RenameIsAtomic) {
  // The target is never deleted first: with rename refused by the platform, it stays whole.
  const std::string a = dir.Write("a", "new");
  const std::string b = dir.Write("b", "old");
  SyscallSwap swap;
  swap.table().rename = [](const char*, const char*) -> int {
    errno = EIO;
    return -1;
  };
  // This replacement deletes nothing, so the target's text alone would not reveal a delete before
  // the rename. Failing the test inside the call does.
  swap.table().unlink = [](const char*) -> int {
    ADD_FAILURE() << "rename deleted a file";
    errno = EIO;
    return -1;
  };
  swap.Install();
  EXPECT_EQ(IO_rename(gsv, a.c_str(), b.c_str()), IO_E_RENAME);
  EXPECT_EQ(ScratchDir::Read(b), "old");
}

TEST_F(IoTest, ModesAndDates) {
  const std::string f = dir.Write("m", "x");
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  EXPECT_EQ(IO_unprotect(gsv, f.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // Only the owner's write bit is added to what was there: 0444 | 0200 is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(IO_unprotect(gsv, (dir / "none").c_str()), -1);

  uint32_t date = 1;
  ASSERT_EQ(IO_filekdate(gsv, f.c_str(), &date), 0);
  // Changing the mode does not alter the modification time, so the stat above still applies. The
  // sum is reduced to 32 bits, the width of `date`.
  EXPECT_EQ(date, static_cast<uint32_t>(st.st_mtime + 2082844800u));
  EXPECT_EQ(IO_filekdate(gsv, (dir / "none").c_str(), &date), -2);
  // A failure clears the output, so the date from the successful call does not linger.
  EXPECT_EQ(date, 0u);
}

TEST_F(IoTest, Directories) {
  const std::string sub = dir / "sub";
  EXPECT_EQ(IO_mkdir(gsv, sub.c_str()), 0);
  EXPECT_EQ(IO_isdir(gsv, sub.c_str()), 1);
  recorder.Clear();
  EXPECT_EQ(IO_mkdir(gsv, sub.c_str()), IO_E_MKDIR);
  EXPECT_TRUE(recorder.Has(IO_E_MKDIR));
  // Only the last level is created; a missing parent makes the call fail.
  EXPECT_EQ(IO_mkdir(gsv, (dir / "no/such").c_str()), IO_E_MKDIR);

  dir.Write("sub/f", "x");
  recorder.Clear();
  // The last argument decides only about the message: 0 and 1 return the same code for a directory
  // that is not empty.
  EXPECT_EQ(IO_rmdir(gsv, sub.c_str(), 0), IO_E_RMDIR);  // not empty
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(IO_rmdir(gsv, sub.c_str(), 1), IO_E_RMDIR);
  EXPECT_TRUE(recorder.Has(IO_E_RMDIR));
  EXPECT_EQ(IO_delete(gsv, (sub + "/f").c_str(), 1), 0);
  EXPECT_EQ(IO_rmdir(gsv, sub.c_str(), 1), 0);

  // The session's creation mask governs new directories.
  ASSERT_NE(gsv->task_env, nullptr);
  // Entry 2 of the array holds the mask. With 077 no group or other bit can remain, and the check
  // below looks at just those bits.
  gsv->task_env[2] = 077;
  EXPECT_EQ(IO_mkdir(gsv, sub.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(IoTest, CurrentDirectory) {
  // The current directory belongs to the whole process, so it is saved here and restored at the
  // end; otherwise later tests would start in this test's folder.
  char old[IO_NAME_SIZE];
  char* result = nullptr;
  ASSERT_EQ(IO_getcwd(gsv, &result, old), 0);
  EXPECT_EQ(result, old);
  ASSERT_EQ(IO_chdir(gsv, dir.path().c_str()), 0);
  char now[IO_NAME_SIZE];
  ASSERT_EQ(IO_getcwd(gsv, &result, now), 0);
  // Both sides are resolved because getcwd reports a path without symbolic links, while the
  // scratch folder's path may contain some.
  EXPECT_EQ(std::filesystem::canonical(now), std::filesystem::canonical(dir.path()));
  EXPECT_EQ(IO_chdir(gsv, (dir / "none").c_str()), IO_E_CHDIR);
  // Without a buffer the call fails, and it also resets `result`, which still pointed at `now`.
  EXPECT_EQ(IO_getcwd(gsv, &result, nullptr), IO_E_GETCWD);
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(IO_chdir(gsv, old), 0);
}

// ---- Free space. ----

unsigned long g_bsize = 0;
// Like the block size, this is at namespace scope because a lambda that converts to a plain
// function pointer cannot capture locals.
fsblkcnt_t g_avail = 0;

TEST_F(IoTest, KbytesFree) {
  int32_t kb = -1;
  ASSERT_EQ(IO_kbytes_free(gsv, dir.path().c_str(), &kb), 0);
  EXPECT_GE(kb, 0);
  // A path that does not exist yet counts on the file system of its nearest parent.
  ASSERT_EQ(IO_kbytes_free(gsv, (dir / "not/yet").c_str(), &kb), 0);

  SyscallSwap swap;
  swap.table().statvfs = [](const char*, struct statvfs* r) -> int {
    *r = {};
    // Both size fields and both count fields get equal values, so the expected results do not
    // depend on which of each pair is read.
    r->f_frsize = r->f_bsize = g_bsize;
    r->f_bavail = r->f_bfree = g_avail;
    return 0;
  };
  swap.Install();
  struct Case {
    unsigned long bsize;
    fsblkcnt_t avail;
    int32_t kb;
  };
  // The result is size times count over 1024: 512 x 1000 gives 500. In the last case 2^52 bytes
  // are 2^42 kilobytes, which does not fit in an int32_t and is held at INT32_MAX.
  const Case cases[] = {
      {512, 1000, 500}, {4096, 1000, 4000}, {1024, 7, 7}, {4096, fsblkcnt_t{1} << 40, INT32_MAX}};
  for (const Case& c : cases) {
    g_bsize = c.bsize;
    g_avail = c.avail;
    ASSERT_EQ(IO_kbytes_free(gsv, dir.path().c_str(), &kb), 0);
    EXPECT_EQ(kb, c.kb) << c.bsize << " x " << c.avail;
  }
  swap.table().statvfs = [](const char*, struct statvfs*) -> int {
    errno = EIO;
    return -1;
  };
  swap.Install();
  recorder.Clear();
  EXPECT_EQ(IO_kbytes_free(gsv, dir.path().c_str(), &kb), -2);
  EXPECT_TRUE(recorder.Has(MSG_E_PERROR_ERRNO));
}

// ---- Temporary names. ----

TEST_F(IoTest, TemporaryNames) {
  char cwd[IO_NAME_SIZE];
  char* result = nullptr;
  ASSERT_EQ(IO_getcwd(gsv, &result, cwd), 0);
  // With no temporary directory set, names are relative, so the test moves into its own folder
  // before asking for any.
  ASSERT_EQ(IO_chdir(gsv, dir.path().c_str()), 0);
  EXPECT_EQ(IO_get_tmpdir(gsv), nullptr);
  std::string first = S(IO_gentmp(gsv));
  std::string second = S(IO_gentmp(gsv));
  // A "t", at least one hex digit and the three counter letters make five; the check also keeps
  // the subtractions of 3 below from wrapping round.
  ASSERT_GE(first.size(), 5u);
  // Same seed, counter one apart: t<hex>aaa-like names.
  EXPECT_EQ(first[0], 't');
  EXPECT_EQ(first.substr(0, first.size() - 3), second.substr(0, second.size() - 3));
  EXPECT_NE(first, second);
  EXPECT_LE(first.size(), 8u);

  // A name that any entry has is skipped, a dangling link included.
  std::string next = S(IO_gentmp(gsv));
  // Predicts the next name by counting the last letter up: one that ends in "aac" is followed by
  // one that ends in "aad".
  std::string after = next.substr(0, next.size() - 1) + static_cast<char>(next.back() + 1);
  // An existence check that follows links would call this name free, because the target does not
  // exist. The link itself has to count as taken.
  ASSERT_EQ(symlink("nowhere", after.c_str()), 0);
  std::string skipped = S(IO_gentmp(gsv));
  EXPECT_NE(skipped, after);
  ASSERT_EQ(IO_chdir(gsv, cwd), 0);

  recorder.Clear();
  EXPECT_EQ(IO_set_tmpdir(gsv, (dir / "none").c_str()), -2);
  EXPECT_TRUE(recorder.Has(IO_E_TMPDIR));
  ASSERT_EQ(IO_set_tmpdir(gsv, dir.path().c_str()), 0);
  // The directory is stored with a closing slash, although it was set without one.
  EXPECT_EQ(S(IO_get_tmpdir(gsv)), dir.path() + "/");
  std::string in_tmp = S(IO_gentmp(gsv));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(in_tmp.rfind(dir.path() + "/t", 0), 0u);
  // Only a name is produced, not a file, so the caller still has to create it.
  EXPECT_FALSE(std::filesystem::exists(in_tmp));

  ASSERT_EQ(IO_mkdir(gsv, (dir / "w").c_str()), 0);
  EXPECT_EQ(S(IO_gentmp_in(gsv, (dir / "w").c_str())).rfind(dir / "w/t", 0), 0u);
  // Only the directory part of the given path is used; "file.x" itself does not exist.
  EXPECT_EQ(S(IO_gentmp_nextto(gsv, (dir / "w/file.x").c_str())).rfind(dir / "w/t", 0), 0u);
  EXPECT_EQ(IO_gentmp_in(gsv, std::string(250, 'd').c_str()), nullptr);  // would not fit
  EXPECT_EQ(IO_set_tmpdir(gsv, std::string(300, 'd').c_str()), -2);
}

// ---- Output slots. ----

TEST_F(IoTest, OutputSlotsGoToTheirStreams) {
  char* buffer = nullptr;
  int length = 0;
  OstrStream* stream = nullptr;
  // The stream reports its memory through `buffer` and `length`, which are therefore read only
  // after the output has been written.
  ASSERT_EQ(OSTR_BUF_create(gsv, &stream, &buffer, &length), 0);
  IO_stdio_redirect(gsv, 1, stream);
  IO_stdio_redirect(gsv, 3, stream);  // one stream in two slots
  IO_stdio_redirect(gsv, 7, stream);  // ignored
  EXPECT_EQ(IO_fputs(gsv, "a", 1), 0);
  EXPECT_EQ(IO_puts(gsv, "b"), 0);
  EXPECT_EQ(IO_printf(gsv, "%d-%s", 7, "x"), 0);
  EXPECT_EQ(IO_fprintf(gsv, 3, "[%d]", 3), 0);
  // A formatted value longer than the line keeps its tail.
  std::string big(1000, 'v');
  EXPECT_EQ(IO_printf(gsv, "%s|end", big.c_str()), 0);
  ASSERT_NE(buffer, nullptr);
  // IO_puts adds the newline after "b", while IO_fputs and the formatted calls add nothing. The
  // text is compared before the stream is destroyed.
  EXPECT_EQ(std::string(buffer, length), "ab\n7-x[3]" + big + "|end");
  // Destroyed once although it fills two slots.
  EXPECT_EQ(IO_stdio_destroy(gsv), 0);
  // The first call empties the slots, so a repeat finds nothing to destroy and still succeeds.
  EXPECT_EQ(IO_stdio_destroy(gsv), 0);
}

TEST_F(IoTest, SessionEndDestroysTheSlotsStreams) {
  OstrStream* log = nullptr;
  const std::string f = dir / "log";
  ASSERT_EQ(OSTR_FILE_create(gsv, &log, f.c_str(), 0), 0);
  IO_stdio_redirect(gsv, 2, log);
  EXPECT_EQ(IO_fputs(gsv, "kept\n", 2), 0);
  UTL_destroy(gsv, 1);  // the tear-down steps close the stream and its file
  // The session is gone after UTL_destroy, so the pointer is cleared to keep later code from using
  // it.
  gsv = nullptr;
  EXPECT_EQ(ScratchDir::Read(f), "kept\n");
}

TEST_F(IoTest, AConsoleStreamInASlotDoesNotLoop) {
  OstrStream* console = nullptr;
  ASSERT_EQ(OSTR_CON_create(gsv, &console), 0);
  // Slot 1 now leads to the console stream. If that stream printed through slot 1 in turn, the
  // IO_puts below would never come back.
  IO_stdio_redirect(gsv, 1, console);
  testing::internal::CaptureStdout();
  EXPECT_EQ(IO_puts(gsv, "through the console"), 0);
  EXPECT_EQ(IO_stdio_destroy(gsv), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "through the console\n");
}

TEST_F(IoTest, ProgramNameAndContext) {
  EXPECT_EQ(IO_init_progname(gsv, "/usr/local/bin/indexer"), 0);
  EXPECT_STREQ(IO_get_progname(gsv), "indexer");
  IO_set_progname(gsv, std::string(40, 'p').c_str());
  // A long program name is cut to 31 characters, not refused.
  EXPECT_EQ(std::string(IO_get_progname(gsv)), std::string(31, 'p'));
  EXPECT_EQ(IO_set_kos_context(gsv, 0x1234), 0);
  EXPECT_EQ(IO_get_kos_context(gsv), 0x1234u);
  EXPECT_STREQ(IO_get_install_dir(gsv), ZYN_TEST_INSTALL_DIR);  // the test session's home
  EXPECT_GT(IO_getpid(gsv), 0);
  EXPECT_EQ(IO_sleep(gsv, 1), 1);
  EXPECT_EQ(IO_initialize(gsv), 0);  // once only
}

TEST_F(IoTest, GetsReadsBoundedLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string input = "one\n" + std::string(300, 'L') + "\n";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Closing the only write end lets the last IO_gets meet the end of input; with it open, that
  // call would block.
  close(fds[1]);
  // Descriptor 0 is replaced by the pipe for this test, so the original is kept and put back at
  // the end.
  int saved = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  char line[IO_NAME_SIZE];
  EXPECT_STREQ(IO_gets(gsv, line), "one");
  // The 300 letters arrive in two pieces, 255 and then 45, with no mark on the first that its line
  // goes on.
  EXPECT_EQ(S(IO_gets(gsv, line)), std::string(255, 'L'));  // the rest comes next
  EXPECT_EQ(S(IO_gets(gsv, line)), std::string(45, 'L'));
  EXPECT_EQ(IO_gets(gsv, line), nullptr);
  dup2(saved, 0);
  close(saved);
}

TEST_F(IoTest, AYieldAnswerStopsBeforeTheFileSystemIsTouched) {
  const std::string f = dir.Write("y", "x");
  // Kind 0 is let through and every other kind is answered with 1, which the calls below turn into
  // -2 before they change anything.
  gsv->yield = [](uintptr_t, int kind) { return kind == 0 ? 0 : 1; };
  EXPECT_EQ(IO_delete(gsv, f.c_str(), 1), -2);
  EXPECT_EQ(IO_rename(gsv, f.c_str(), (dir / "z").c_str()), -2);
  EXPECT_EQ(IO_mkdir(gsv, (dir / "d").c_str()), -2);
  // IO_isdir thus has a third answer besides 0 and 1, so a caller that checks only for non-zero
  // would take a stop for a directory.
  EXPECT_EQ(IO_isdir(gsv, dir.path().c_str()), -2);
  gsv->yield = [](uintptr_t, int) { return 1; };
  EXPECT_EQ(IO_sleep(gsv, 1000000), 0);  // no sleep at all
  // The callback is removed so that the steps that follow, the end of the session included, are
  // not stopped by it.
  gsv->yield = nullptr;
  EXPECT_EQ(ScratchDir::Read(f), "x");
  EXPECT_FALSE(std::filesystem::exists(dir / "d"));
}

TEST_F(IoTest, InvalidSlotIsAnInternalError) {
  recorder.Clear();
  // The return value is 0 even for a slot that does not exist; only the recorded message tells of
  // the mistake.
  EXPECT_EQ(IO_fputs(gsv, "", 9), 0);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
}

// ---- Faults through the operating-system layer. ----

using zyn_test::FaultySyscalls;

// Adds injected system call faults to the fixture. `calls` refers to the state that FaultySyscalls
// hands out, through which a test sets its faults and reads back counts such as `writes`.
class IoFaults : public IoTest {
 protected:
  FaultySyscalls faults;
  FaultySyscalls::State& calls = FaultySyscalls::state();
};

TEST_F(IoFaults, ShortWritesStillWriteEverything) {
  calls.halve = true;
  const std::string f = dir / "short";
  uint32_t h = IO_open(gsv, f.c_str(), 2);
  ASSERT_NE(h, 0u);
  std::string data(5000, 'q');
  EXPECT_EQ(IO_write(gsv, h, data.data(), 5000), 5000);
  EXPECT_EQ(IO_close(gsv, h), 0);
  // More than two writes for a single request show that the writes really were short and that the
  // rest was sent on.
  EXPECT_GT(calls.writes, 2);
  EXPECT_EQ(ScratchDir::Read(f), data);
}

TEST_F(IoFaults, AFullDiskIsReported) {
  // One write of at most 100 bytes goes through; then the disk is full.
  calls.write_limit = 100;
  calls.writes_left = 1;
  calls.write_errno = ENOSPC;
  const std::string f = dir / "full";
  uint32_t h = IO_open(gsv, f.c_str(), 2);
  ASSERT_NE(h, 0u);
  std::string data(1000, 'q');
  // The first 100 bytes succeed and the next write fails, yet the call returns the partial count.
  // The error surfaces in the following call, which gets nothing written.
  EXPECT_EQ(IO_write(gsv, h, data.data(), 1000), 100);  // what reached the disk
  recorder.Clear();
  EXPECT_LT(IO_write(gsv, h, data.data(), 1000), 0);
  EXPECT_TRUE(recorder.Has(KCT_E_WRITE));
  IO_close(gsv, h);
}

TEST_F(IoFaults, UnreadableFiles) {
  const std::string f = dir.Write("secret", "x");
  // Refusals are injected instead of set with chmod, because a test run as root could open the
  // file whatever its mode bits say.
  calls.refuse_opens = 1000;
  calls.open_errno = EACCES;
  faults.swap().table().access = [](const char*, int) -> int {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(IO_isfile(gsv, f.c_str()), 0);
  EXPECT_EQ(IO_permissions(gsv, f.c_str(), 4), -1);
  EXPECT_EQ(IO_open(gsv, f.c_str(), IO_MODE_QUIET), 0u);
  // The rename system call is not replaced here, so the failure comes from IO_rename's own look at
  // the source, and the file stays in place.
  EXPECT_EQ(IO_rename(gsv, f.c_str(), (dir / "other").c_str()), IO_E_RENAME);
  EXPECT_TRUE(std::filesystem::exists(f));
}

}  // namespace
