// The operating-system layer through its exported primitives, on real files in a fresh folder.
#include <zyn/kos.h>

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "runtime/gsv.h"  // the session creation mask has no setter of its own yet
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::ScratchDir;
using zyn_test::SyscallSwap;

// The umask system call can only report the mask by replacing it, so the value is taken from the
// process status instead, falling back to 022 if the line is absent.
mode_t ProcessUmask() {
  // Read without changing it: the layer must never change it either.
  std::string status = ScratchDir::Read("/proc/self/status");
  size_t at = status.find("Umask:");
  // "Umask:" has 6 characters. The conversion skips the blank after it, reads octal digits and
  // stops at the end of the line.
  return at == std::string::npos
             ? 022
             : static_cast<mode_t>(std::stoi(status.substr(at + 6), nullptr, 8));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Drops the file type and keeps the permission bits. If the stat fails, the test is marked as
  // failed and the result is 0.
  return st.st_mode & 07777;
}

class KosFiles : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(KosFiles, CreationRulesInOrder) {
  const std::string f = dir / "f";
  // Create or truncate; then open-or-create keeps the bytes; exclusive creation refuses.
  int fd = kos_open(f.c_str(), KOS_O_CREAT | KOS_O_TRUNC | KOS_O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kos_write(fd, "hello", 5), 5);
  EXPECT_EQ(kos_close(fd), 0);
  // Without the truncate or the exclusive bit, the five bytes written above must still be there.
  fd = kos_open(f.c_str(), KOS_O_CREAT | KOS_O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kos_filesize(fd), 5);
  kos_close(fd);
  EXPECT_EQ(kos_open(f.c_str(), KOS_O_CREAT | KOS_O_EXCL | KOS_O_RDWR), -1);
  EXPECT_EQ(errno, EEXIST);
  // Truncate alone needs an existing file; no creation bit needs one too.
  EXPECT_EQ(kos_open((dir / "missing").c_str(), KOS_O_TRUNC | KOS_O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  fd = kos_open(f.c_str(), KOS_O_TRUNC | KOS_O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kos_filesize(fd), 0);
  kos_close(fd);
  // Descriptors do not survive a command and fit in 16 bits.
  fd = kos_open(f.c_str(), 0);
  ASSERT_GE(fd, 0);
  EXPECT_LE(fd, 65535);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  kos_close(fd);
}

TEST_F(KosFiles, ExclusiveCreationDoesNotFollowALink) {
  const std::string target = dir / "target";
  // The link points at a name that does not exist. Following it would create the target, which the
  // last check rules out.
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(kos_open((dir / "link").c_str(), KOS_O_CREAT | KOS_O_EXCL | KOS_O_RDWR), -1);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(KosFiles, ADirectoryIsNotAFile) {
  // A plain read-only open of a directory succeeds on Linux, so this refusal has to come from the
  // layer itself.
  EXPECT_EQ(kos_open(dir.path().c_str(), 0), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(kos_open(dir.path().c_str(), KOS_O_RDWR), -1);
}

TEST_F(KosFiles, CreationMaskIsTheLayersOwn) {
  const mode_t before = ProcessUmask();
  int previous = kos_umask(077);
  int fd = kos_open((dir / "private").c_str(), KOS_O_CREAT | KOS_O_RDWR);
  ASSERT_GE(fd, 0);
  kos_close(fd);
  ASSERT_EQ(kos_mkdir((dir / "sub").c_str()), 0);
  EXPECT_EQ(kos_umask(previous), 077);
  // Both masks apply. The layer's 077 reduces 0666 to 0600 for files and 0777 to 0700 for folders,
  // and the system then removes the bits of the process mask.
  EXPECT_EQ(ModeOf(dir / "private"), 0600 & ~before);
  EXPECT_EQ(ModeOf(dir / "sub"), 0700 & ~before);
  EXPECT_EQ(ProcessUmask(), before);
}

TEST_F(KosFiles, TruncateKeepsTheFileAndMovesThePosition) {
  const std::string f = dir.Write("t", "0123456789");
  struct stat before {};
  ASSERT_EQ(stat(f.c_str(), &before), 0);
  int fd = kos_open(f.c_str(), KOS_O_RDWR);
  ASSERT_GE(fd, 0);
  // The position was 0 and is now 4, the new end. The next write therefore lands right behind
  // "0123" with no explicit seek.
  EXPECT_EQ(kos_ftruncate(fd, 4), 0);
  EXPECT_EQ(kos_lseek(fd, 0, 1), 4);
  EXPECT_EQ(kos_write(fd, "X", 1), 1);
  kos_close(fd);
  EXPECT_EQ(ScratchDir::Read(f), std::string("0123X"));
  struct stat after {};
  ASSERT_EQ(stat(f.c_str(), &after), 0);
  // The same inode number shows that the file was shortened in place and not replaced by a new
  // one.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(KosFiles, StatusAndAccess) {
  const std::string f = dir.Write("s", "abc");
  KosStat st{};
  ASSERT_EQ(kos_stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.size, 3);
  EXPECT_EQ(st.mode & 0x4000, 0u);
  EXPECT_GT(st.mtime, 1600000000);
  ASSERT_EQ(kos_stat(dir.path().c_str(), &st), 0);
  // 0170000 selects the file type bits, and 0x4000 is the value for a directory.
  EXPECT_EQ(st.mode & 0170000, 0x4000u);
  EXPECT_EQ(kos_stat((dir / "none").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // Execute alone asks only for existence.
  EXPECT_EQ(kos_access(f.c_str(), 1), 0);
  EXPECT_EQ(kos_access(f.c_str(), 4 | 2), 0);
  EXPECT_EQ(kos_access((dir / "none").c_str(), 1), -1);
}

TEST_F(KosFiles, ChmodChangesOnlyOwnerReadAndWrite) {
  const std::string f = dir.Write("m", "x");
  ASSERT_EQ(chmod(f.c_str(), 0751), 0);
  EXPECT_EQ(kos_chmod(f.c_str(), 0), 0);
  // Only the owner's read and write bits (0600) follow the request: 0751 becomes 0151, and 0666
  // brings it back to 0751. The bits 0151 stay whatever is asked for.
  EXPECT_EQ(ModeOf(f), 0151u);
  EXPECT_EQ(kos_chmod(f.c_str(), 0666), 0);
  EXPECT_EQ(ModeOf(f), 0751u);
}

TEST_F(KosFiles, FsyncStampsTheFileEvenWhenTheFlushFails) {
  const std::string f = dir.Write("y", "x");
  // Both times are set far in the past, so that a fresh stamp cannot be mistaken for the old one.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
  int fd = kos_open(f.c_str(), KOS_O_RDWR);
  ASSERT_GE(fd, 0);
  SyscallSwap swap;
  swap.table().fsync = [](int) -> int {
    errno = EIO;
    return -1;
  };
  swap.Install();
  EXPECT_EQ(kos_fsync(fd), -1);
  // The stamp is made as well, yet errno must still hold the error of the failed flush.
  EXPECT_EQ(errno, EIO);
  KosStat st{};
  ASSERT_EQ(kos_fstat(fd, &st), 0);
  EXPECT_GT(st.mtime, 1000000000 + 100);
  kos_close(fd);
}

TEST_F(KosFiles, RenameReplacesTheTargetAtomically) {
  const std::string a = dir.Write("a", "new");
  const std::string b = dir.Write("b", "old");
  EXPECT_EQ(kos_rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(ScratchDir::Read(b), "new");
  EXPECT_FALSE(std::filesystem::exists(a));
  // The source is gone by now. The failed rename must leave the target with its new content.
  EXPECT_EQ(kos_rename(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ScratchDir::Read(b), "new");
}

TEST_F(KosFiles, DeleteOnLastCloseOfItsDescriptors) {
  const std::string f = dir / "tmp";
  int a = kos_open(f.c_str(), KOS_O_CREAT | KOS_O_RDWR | KOS_O_TEMPORARY);
  ASSERT_GE(a, 0);
  int b = kos_open(f.c_str(), KOS_O_RDWR | KOS_O_TEMPORARY);
  ASSERT_GE(b, 0);
  // Two descriptors share the file, so the first close must leave it in place. The second close
  // removes it.
  EXPECT_EQ(kos_close(a), 0);
  EXPECT_TRUE(std::filesystem::exists(f));
  EXPECT_EQ(kos_close(b), 0);
  EXPECT_FALSE(std::filesystem::exists(f));

  // A file that took the name in the meantime is not removed.
  int c = kos_open(f.c_str(), KOS_O_CREAT | KOS_O_RDWR | KOS_O_TEMPORARY);
  ASSERT_GE(c, 0);
  // The descriptor c still refers to the unlinked file while its name now belongs to another one.
  // Closing c must not delete by name alone.
  ASSERT_EQ(unlink(f.c_str()), 0);
  dir.Write("tmp", "other");
  kos_close(c);
  EXPECT_EQ(ScratchDir::Read(f), "other");
}

TEST_F(KosFiles, CurrentDirectoryAndTemporaryNames) {
  char cwd[16];
  // One byte cannot hold even "/" and its closing zero, so the result is null and not a shortened
  // path.
  EXPECT_EQ(kos_getcwd(cwd, 1), nullptr);  // never cut
  char* name = kos_tempnam(dir.path().c_str(), "zq");
  ASSERT_NE(name, nullptr);
  // Copied first, because the returned name must be released with kos_free.
  std::string n(name);
  kos_free(name);
  // Finding the prefix at position 0 means that the name starts with it. Only a name is made: the
  // file itself does not exist yet.
  EXPECT_EQ(n.rfind(dir.path() + "/zq", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(n));
  EXPECT_EQ(kos_utime((dir / "none").c_str()), -1);
  EXPECT_EQ(kos_utime(dir.Write("u", "").c_str()), 0);
}

// ---- Transfers with injected faults. ----

const KosSyscalls* g_platform = nullptr;
int g_calls = 0;

class KosFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    g_platform = &swap.platform();
    g_calls = 0;
    f = dir / "data";
    // Opened before a test installs its faults, so this goes through the real calls.
    fd = kos_open(f.c_str(), KOS_O_CREAT | KOS_O_RDWR);
    ASSERT_GE(fd, 0);
  }
  // The swap is a member and still exists at this point, so kos_close could end up in a replaced
  // function.
  void TearDown() override { close(fd); }  // past any injected close
  ScratchDir dir;
  SyscallSwap swap;
  std::string f;
  int fd = -1;
};

TEST_F(KosFaults, ShortWritesAndInterruptionsAreContinued) {
  // Every call moves at most 3 bytes, and every other call is interrupted first.
  swap.table().write = [](int d, const void* b, size_t n) -> ssize_t {
    if (++g_calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return g_platform->write(d, b, n < 3 ? n : 3);
  };
  swap.table().read = [](int d, void* b, size_t n) -> ssize_t {
    if (++g_calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return g_platform->read(d, b, n < 2 ? n : 2);
  };
  swap.Install();
  EXPECT_EQ(kos_write(fd, "abcdefghij", 10), 10);
  EXPECT_EQ(kos_lseek(fd, 0, 0), 0);
  char back[16] = {};
  EXPECT_EQ(kos_read(fd, back, 16), 10);  // only the end of the file stops a read early
  EXPECT_STREQ(back, "abcdefghij");
}

TEST_F(KosFaults, AFullDiskReturnsWhatWasWritten) {
  // The first call moves 4 of the 8 bytes and the next one fails. Bytes already written win over
  // the error, so the caller gets 4 and meets ENOSPC only on its next write.
  swap.table().write = [](int d, const void* b, size_t n) -> ssize_t {
    if (++g_calls > 1) {
      errno = ENOSPC;
      return -1;
    }
    return g_platform->write(d, b, n < 4 ? n : 4);
  };
  swap.Install();
  EXPECT_EQ(kos_write(fd, "abcdefgh", 8), 4);
  EXPECT_EQ(kos_write(fd, "ijkl", 4), -1);
  EXPECT_EQ(errno, ENOSPC);
}

int g_closed = -1;

TEST_F(KosFaults, ADescriptorBeyondSixteenBitsIsRefused) {
  swap.table().open = [](const char*, int, mode_t) -> int { return 70000; };
  // Records which descriptor is closed, without touching a real one.
  swap.table().close = [](int d) -> int {
    g_closed = d;
    return 0;
  };
  swap.Install();
  EXPECT_EQ(kos_open(f.c_str(), KOS_O_RDWR), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(g_closed, 70000);  // closed, not leaked
}

TEST_F(KosFaults, GioReadWhoseSeekMissesReadsNothing) {
  // Written before the faults go in, so there are bytes that a read could wrongly return.
  ASSERT_EQ(kos_write(fd, "0123456789", 10), 10);
  swap.table().lseek = [](int, off_t, int) -> off_t {
    errno = EINVAL;
    return -1;
  };
  swap.Install();
  char b[4];
  // The last argument is the file position. When it cannot be reached the count is 0, not -1, and
  // no transfer takes place at the old position.
  EXPECT_EQ(gio_read(nullptr, fd, b, 4, 2), 0);
  EXPECT_EQ(gio_write(nullptr, fd, "x", 1, 2), 0);
}

// ---- "UIO" open, listings, locks, figures. ----

class KosSession : public zyn_test::SessionTest {
 protected:
  ScratchDir dir;
};

TEST_F(KosSession, GioOpenModes) {
  const std::string f = dir.Write("g", "content");
  int fd = gio_open(gsv, f.c_str(), 0);
  ASSERT_GE(fd, 0);
  char b[8] = {};
  // Position 4 of "content" leaves three bytes, "ent".
  EXPECT_EQ(gio_read(gsv, fd, b, 3, 4), 3);
  EXPECT_STREQ(b, "ent");
  EXPECT_EQ(gio_read(gsv, fd, b, 4, 100), 0);  // beyond the end
  // A seek of 0 from the end returns the file's size, 7.
  EXPECT_EQ(gio_seek(gsv, fd, 0, 2), 7);
  EXPECT_EQ(gio_write(gsv, fd, "x", 1, 0), -1);  // opened for reading
  EXPECT_EQ(gio_close(gsv, fd), 0);

  // Mode 2 plus 64 on an existing file: the file exists, not "too many files".
  EXPECT_EQ(gio_open(gsv, f.c_str(), 2 | 64), -2);
  EXPECT_EQ(ScratchDir::Read(f), "content");
  // Without the 64, mode 2 accepts the existing file and empties it.
  fd = gio_open(gsv, f.c_str(), 2);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kos_filesize(fd), 0);
  // Writing at position 5 of an empty file leaves five zero bytes in front. A position of -1 then
  // goes on at 7, so the file ends up 8 bytes long.
  EXPECT_EQ(gio_write(gsv, fd, "ab", 2, 5), 2);
  EXPECT_EQ(gio_write(gsv, fd, "c", 1, -1), 1);  // continues at the position
  EXPECT_EQ(gio_sync(gsv, nullptr, 0x2000000u | static_cast<uint32_t>(fd), 4), 0);
  EXPECT_EQ(gio_sync(gsv, nullptr, 0x2000000u | static_cast<uint32_t>(fd), 1), 0);
  gio_close(gsv, fd);
  EXPECT_EQ(ScratchDir::Read(f), std::string("\0\0\0\0\0abc", 8));

  fd = gio_open(gsv, (dir / "new").c_str(), 1);
  ASSERT_GE(fd, 0);
  gio_close(gsv, fd);
  EXPECT_EQ(gio_open(gsv, (dir / "nodir/x").c_str(), 1), -2);
  EXPECT_EQ(gio_touch(gsv, nullptr, 2, nullptr, f.c_str()), 0);
  EXPECT_EQ(gio_touch(gsv, nullptr, 2, nullptr, (dir / "none").c_str()), -2);
  EXPECT_EQ(gio_open(gsv, std::string(300, 'n').c_str(), 1), -2);  // refused, never cut
}

TEST_F(KosSession, GioOpenOutOfDescriptors) {
  SyscallSwap swap;
  swap.table().open = [](const char*, int, mode_t) -> int {
    errno = EMFILE;
    return -1;
  };
  swap.Install();
  // Running out of descriptors has its own code, so callers can tell it from the -2 of other
  // failed opens.
  EXPECT_EQ(gio_open(gsv, (dir / "x").c_str(), 1), KCT_E_TOO_MANY);
}

TEST_F(KosSession, GioOpenUsesTheSessionMask) {
  ASSERT_NE(gsv->task_env, nullptr);
  // This element holds the session's creation mask. It applies while gio_open creates the file,
  // and the thread's own mask must be back afterwards.
  gsv->task_env[2] = 077;
  int fd = gio_open(gsv, (dir / "m").c_str(), 1);
  ASSERT_GE(fd, 0);
  gio_close(gsv, fd);
  EXPECT_EQ(ModeOf(dir / "m") & 077, 0u);
  EXPECT_EQ(kos_umask(0), 0);  // the thread's own mask came back
}

TEST_F(KosSession, DirectoryListings) {
  dir.Write("a", "");
  dir.Write("b", "");
  KosDir* listing = kos_opendir((dir.path() + "/").c_str());
  ASSERT_NE(listing, nullptr);
  std::set<std::string> names;
  uint32_t last = 0;
  while (KosDirent* e = kos_readdir(listing)) {
    // The name is taken by its stated length. The entries go into a set because the system
    // promises no order.
    names.insert(std::string(e->name, e->namlen));
    EXPECT_EQ(e->ino, 1u);
    // The offsets count the entries from 1, in the order they are handed out.
    EXPECT_EQ(e->off, last + 1);
    last = e->off;
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b"}));
  EXPECT_EQ(kos_readdir(listing), nullptr);
  EXPECT_EQ(kos_closedir(listing), 0);

  listing = kos_opendir((dir / "missing").c_str());
  // A null check therefore does not reveal a missing folder: the listing opens, yields nothing and
  // must still be closed.
  ASSERT_NE(listing, nullptr);  // an empty listing, not a failure
  EXPECT_EQ(kos_readdir_r(listing, 0, 0), nullptr);
  EXPECT_EQ(kos_closedir(listing), 0);
  EXPECT_EQ(kos_closedir(nullptr), 0);
}

TEST_F(KosSession, ByteRangeLocksExcludeOtherOpens) {
  const std::string f = dir.Write("lock", "\n\n");
  KosLock one{};
  KosLock two{};
  // Two opens of one file inside one process. Classic POSIX record locks belong to the process and
  // would not clash here, so these locks must belong to the open itself.
  ASSERT_EQ(kos_flock_init(&one, KOS_O_WRONLY, f.c_str()), 0);
  ASSERT_EQ(kos_flock_init(&two, KOS_O_WRONLY, f.c_str()), 0);
  EXPECT_STREQ(one.name, f.c_str());
  EXPECT_EQ(kos_flock_trywrlock(&one, 0, 0, 0), 0);
  // The same process, another open: excluded, reported as busy.
  EXPECT_EQ(kos_flock_trywrlock(&two, 0, 0, 0), -1);
  EXPECT_EQ(errno, EBUSY);
  // The length of 0 in the first lock does not stretch to the end of the file, as it would with
  // fcntl. Otherwise this range would be busy as well.
  EXPECT_EQ(kos_flock_trywrlock(&two, 0, 2, 5), 0);  // beyond the locked length
  EXPECT_EQ(kos_flock_unlock(&two, 0, 2, 5), 0);
  EXPECT_EQ(kos_flock_unlock(&one, 0, 0, 0), 0);
  // Works only because the unlock just above released the range held by the first open.
  EXPECT_EQ(kos_flock_trywrlock(&two, 0, 0, 0), 0);
  EXPECT_EQ(kos_flock_free(&two), 0);
  EXPECT_EQ(two.fd, -1);
  EXPECT_EQ(kos_flock_trywrlock(&one, 0, 0, 0), 0);  // freeing two released its lock
  kos_flock_free(&one);

  KosLock none{};
  // After a failed init the lock calls fail too. An init without a name succeeds and can be freed.
  EXPECT_EQ(kos_flock_init(&none, KOS_O_WRONLY, (dir / "missing").c_str()), -1);
  EXPECT_EQ(kos_flock_trywrlock(&none, 0, 0, 0), -1);
  EXPECT_EQ(kos_flock_init(&none, 0, nullptr), 0);
  EXPECT_EQ(kos_flock_free(&none), 0);
}

TEST_F(KosSession, SystemFigures) {
  KosStatfs fs{};
  ASSERT_EQ(kos_statfs(dir.path().c_str(), &fs), 0);
  EXPECT_GT(fs.bsize, 0);
  EXPECT_EQ(fs.files, -1);
  // The result stores the address of the caller's path, not a copy, so that string must outlive
  // any use of it.
  EXPECT_EQ(fs.path, reinterpret_cast<uintptr_t>(dir.path().c_str()));
  KosSysinfo info{};
  ASSERT_EQ(kos_sysinfo(&info), 0);
  EXPECT_GE(info.processors, 1);
  EXPECT_EQ(info.pagesize, kos_getpagesize());
  EXPECT_GT(info.phys_total_kb, 0);
  EXPECT_EQ(kos_sysinfo(nullptr), -1);
  KosRusage ru{};
  EXPECT_EQ(kos_getrusage(0, &ru), 0);
  EXPECT_EQ(ru.one, 1);
  // The limit calls report ENOSYS: they exist, but give no figures.
  EXPECT_EQ(kos_getrlimit(0, nullptr), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(kos_sysconf(0), -1);
  EXPECT_EQ(kos_setrlimit(0, nullptr), -1);
  EXPECT_EQ(kos_dlerror(), nullptr);
  EXPECT_EQ(kos_usleep(999), 0);

  EXPECT_EQ(kos_max_open_files(gsv, 100), 100);
  // Asking for 0 returns the upper bound. Smaller requests such as 100 come back unchanged, and
  // larger ones such as 1 << 20 are lowered to the bound.
  int cap = kos_max_open_files(gsv, 0);
  EXPECT_GE(cap, 16);
  EXPECT_LE(cap, 8192);
  EXPECT_EQ(kos_max_open_files(gsv, 1 << 20), cap);
}

TEST_F(KosSession, DynamicLibraries) {
  void* h = kos_dlopen("libzyn.so.2");  // the soname: the library is loaded already
  ASSERT_NE(h, nullptr);
  EXPECT_NE(kos_dlsym(h, "kos_open"), nullptr);
  EXPECT_EQ(kos_dlsym(h, "no_such_symbol"), nullptr);
  // The close gives up only the reference taken here. The library stays loaded, because the test
  // program itself uses it.
  EXPECT_EQ(kos_dlclose(h), 0);
  EXPECT_EQ(kos_dlopen("no-such-library.so"), nullptr);
}

}  // namespace
