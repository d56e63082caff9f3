// Files of the operating-system layer: open and close (with the emulated "delete on last
// close"), transfers, positions, lengths, status, modes, names and times.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>

#include "runtime/os/kos_internal.h"
#include "runtime/os/kos_lib.h"

namespace {

constexpr int kMaxDescriptor = 65535;  // the container layer keeps 16 bits of a descriptor

thread_local int t_creation_mask = 0;

// Descriptors opened with KOS_O_TEMPORARY: the file is removed when the last of them closes.
// The path is made absolute at open, so a later change of directory removes the right file,
// and the removal happens only while the path still names the same file.
struct TempEntry {
  uint64_t dev;
  uint64_t ino;
  std::string path;
};

struct TempRegistry {
  std::mutex lock;
  std::unordered_map<int, TempEntry> by_fd;
};

TempRegistry& Temps() {
  static TempRegistry* registry = new TempRegistry;  // lives as long as the process
  return *registry;
}

std::string AbsolutePath(const char* name) {
  if (name[0] == '/') return name;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return name;
  std::string path(cwd);
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

void RegisterTemporary(int fd, const char* name) {
  struct stat st {};
  if (KosSys().fstat(fd, &st) != 0) return;
  TempRegistry& r = Temps();
  std::lock_guard<std::mutex> guard(r.lock);
  r.by_fd[fd] = TempEntry{st.st_dev, st.st_ino, AbsolutePath(name)};
}

// Called before fd is closed: removes the file when fd is its last temporary descriptor.
void ReleaseTemporary(int fd) {
  TempRegistry& r = Temps();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.by_fd.find(fd);
  if (it == r.by_fd.end()) return;
  TempEntry entry = std::move(it->second);
  r.by_fd.erase(it);
  for (const auto& [other, e] : r.by_fd)
    if (e.dev == entry.dev && e.ino == entry.ino) return;  // still open elsewhere
  int saved = errno;
  struct stat st {};
  if (KosSys().lstat(entry.path.c_str(), &st) == 0 && st.st_dev == entry.dev &&
      st.st_ino == entry.ino)
    KosSys().unlink(entry.path.c_str());
  errno = saved;
}

int PlatformFlags(uint32_t flags) {
  int f = O_CLOEXEC;
  if (flags & KOS_O_WRONLY) {
    f |= O_WRONLY;
  } else if (flags & KOS_O_RDWR) {
    f |= O_RDWR;
  } else {
    f |= O_RDONLY;
  }
  const bool create = (flags & KOS_O_CREAT) != 0;
  if (create && (flags & KOS_O_EXCL)) {
    f |= O_CREAT | O_EXCL | O_NOFOLLOW;
  } else if (create && (flags & KOS_O_TRUNC)) {
    f |= O_CREAT | O_TRUNC;
  } else if (create) {
    f |= O_CREAT;
  } else if (flags & KOS_O_TRUNC) {
    f |= O_TRUNC;
  }
  if (flags & KOS_O_WRITE_THROUGH) f |= O_DSYNC;
  if (flags & KOS_O_NONBLOCK) f |= O_NONBLOCK;
  // O_NONBLOCK keeps a FIFO or a device from blocking the open; a regular file ignores it.
  if (flags & KOS_O_CONFINED) f |= O_NOFOLLOW | O_NONBLOCK;
  return f;
}

// The folder part of a name ("." when it has none, "/" for a name right under the root).
std::string FolderOf(const char* path) {
  std::string dir(path);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  dir.resize(slash);
  return dir;
}

// A confined open gave fd: it must be a regular file on the device of its folder. 0, or -1 with
// errno set (the caller closes fd).
int CheckConfined(int fd, const char* name) {
  struct stat st {};
  struct stat folder {};
  if (KosSys().fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  if (KosSys().stat(FolderOf(name).c_str(), &folder) != 0) return -1;
  if (folder.st_dev != st.st_dev) {
    errno = EXDEV;
    return -1;
  }
  return 0;
}

int Whence(int whence) {
  switch (whence) {
    case 0:
      return SEEK_SET;
    case 1:
      return SEEK_CUR;
    case 2:
      return SEEK_END;
    default:
      return -1;
  }
}

// Flushes the directory that holds path, so that a renamed entry survives a crash. 0/-1.
int SyncDirectoryOf(const char* path) {
  const std::string dir = FolderOf(path);
  int fd;
  do {
    fd = KosSys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int rc = KosSys().fsync(fd);
  KosSys().close(fd);
  return rc == 0 ? 0 : -1;
}

// Fills status for path (kos_stat, kos_lstat): with follow_link what a symbolic link points to,
// otherwise the link itself.
int StatPath(const char* path, KosStat* status, bool follow_link) {
  if (path == nullptr || status == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat st {};
  const KosSyscalls& sys = KosSys();
  if ((follow_link ? sys.stat : sys.lstat)(path, &st) != 0) return -1;
  KosFillStat(st, status);
  return 0;
}

}  // namespace

int KosCreationMask() {
  return t_creation_mask;
}

int kos_lstat(const char* path, KosStat* status) {
  return StatPath(path, status, false);
}

int kos_link(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (KosSys().link(old_path, new_path) != 0) return -1;
  SyncDirectoryOf(new_path);
  return 0;
}

int kos_sync_dir_of(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return SyncDirectoryOf(path);
}

int kos_rename_unflushed(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return KosSys().rename(old_path, new_path) == 0 ? 0 : -1;
}

extern "C" {

ZYN_API int kos_open(const char* name, uint32_t flags) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const int f = PlatformFlags(flags);
  const mode_t mode = static_cast<mode_t>(0666 & ~t_creation_mask);
  int fd;
  do {
    fd = KosSys().open(name, f, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if ((flags & KOS_O_CONFINED) && CheckConfined(fd, name) != 0) {
    const int saved = errno;
    KosSys().close(fd);
    errno = saved;
    return -1;
  }
  if ((f & O_ACCMODE) == O_RDONLY) {
    // A directory opens for reading here; as a file it must not.
    struct stat st {};
    if (KosSys().fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      KosSys().close(fd);
      errno = EISDIR;
      return -1;
    }
  }
  if (fd > kMaxDescriptor) {
    KosSys().close(fd);
    errno = EMFILE;
    return -1;
  }
  if (flags & KOS_O_TEMPORARY) RegisterTemporary(fd, name);
  return fd;
}

ZYN_API int kos_close(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  ReleaseTemporary(fd);
  // Linux releases the descriptor even when close reports EINTR; retrying could close a
  // descriptor that another thread has just been given.
  if (KosSys().close(fd) != 0 && errno != EINTR) return -1;
  return 0;
}

ZYN_API int kos_read(int fd, void* buffer, int count) {
  if (count < 0 || (buffer == nullptr && count > 0)) {
    errno = EINVAL;
    return -1;
  }
  char* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = KosSys().read(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<int>(n);
  }
  return done;
}

ZYN_API int kos_write(int fd, const void* buffer, int count) {
  if (count < 0 || (buffer == nullptr && count > 0)) {
    errno = EINVAL;
    return -1;
  }
  const char* p = static_cast<const char*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = KosSys().write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) {
      // Nothing moved and no error: the device takes no more (a full disk reports it so).
      if (done == 0) {
        errno = ENOSPC;
        return -1;
      }
      break;
    }
    done += static_cast<int>(n);
  }
  return done;
}

ZYN_API int64_t kos_lseek(int fd, int64_t offset, int whence) {
  int w = Whence(whence);
  if (w < 0) {
    errno = EINVAL;
    return -1;
  }
  return KosSys().lseek(fd, static_cast<off_t>(offset), w);
}

ZYN_API int64_t kos_filesize(int fd) {
  struct stat st {};
  if (KosSys().fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

ZYN_API int kos_ftruncate(int fd, int64_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  int r;
  do {
    r = KosSys().ftruncate(fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return -1;
  return KosSys().lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0 ? -1 : 0;
}

ZYN_API int kos_fsync(int fd) {
  int r = KosSys().fsync(fd);
  int saved = errno;
  const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  KosSys().futimens(fd, now);
  errno = saved;
  return r == 0 ? 0 : -1;
}

ZYN_API int kos_stat(const char* path, KosStat* status) {
  return StatPath(path, status, true);
}

ZYN_API int kos_fstat(int fd, KosStat* status) {
  if (status == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat st {};
  if (KosSys().fstat(fd, &st) != 0) return -1;
  KosFillStat(st, status);
  return 0;
}

ZYN_API int kos_access(const char* path, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int m = 0;
  if (mode & 4) m |= R_OK;
  if (mode & 2) m |= W_OK;
  return KosSys().access(path, m == 0 ? F_OK : m) == 0 ? 0 : -1;
}

ZYN_API int kos_chmod(const char* path, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat st {};
  if (KosSys().stat(path, &st) != 0) return -1;
  mode_t m = (st.st_mode & 07777 & ~static_cast<mode_t>(0600)) | (static_cast<mode_t>(mode) & 0600);
  return KosSys().chmod(path, m) == 0 ? 0 : -1;
}

ZYN_API int kos_umask(int mask) {
  int previous = t_creation_mask;
  t_creation_mask = mask & 0777;
  return previous;
}

ZYN_API int kos_unlink(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return KosSys().unlink(path) == 0 ? 0 : -1;
}

ZYN_API int kos_rename(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (KosSys().rename(old_path, new_path) != 0) return -1;
  SyncDirectoryOf(new_path);
  return 0;
}

ZYN_API int kos_mkdir(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return KosSys().mkdir(path, static_cast<mode_t>(0777 & ~t_creation_mask)) == 0 ? 0 : -1;
}

ZYN_API int kos_rmdir(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return KosSys().rmdir(path) == 0 ? 0 : -1;
}

ZYN_API int kos_chdir(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return KosSys().chdir(path) == 0 ? 0 : -1;
}

ZYN_API char* kos_getcwd(char* buffer, int size) {
  if (buffer == nullptr || size < 1) {
    errno = EINVAL;
    return nullptr;
  }
  return ::getcwd(buffer, static_cast<size_t>(size));
}

ZYN_API char* kos_realpath(const char* path, char* buffer, int size) {
  if (path == nullptr || buffer == nullptr || size < 1) {
    errno = EINVAL;
    return nullptr;
  }
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return nullptr;
  size_t n = strlen(resolved);
  char* result = nullptr;
  if (n < static_cast<size_t>(size)) {
    memcpy(buffer, resolved, n + 1);
    result = buffer;
  } else {
    errno = ENAMETOOLONG;
  }
  free(resolved);
  return result;
}

ZYN_API char* kos_tempnam(const char* directory, const char* prefix) {
  std::string dir = (directory != nullptr && directory[0] != '\0') ? directory : P_tmpdir;
  if (dir.back() != '/') dir += '/';
  dir += prefix != nullptr ? prefix : "";
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Names only need to differ between calls and processes; the lstat check below decides.
  static std::atomic<uint32_t> calls{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::minstd_rand random(static_cast<uint32_t>(now.tv_nsec) ^
                          (static_cast<uint32_t>(getpid()) << 16) ^
                          (calls.fetch_add(1) * 2654435761u));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir;
    for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
    if (name.size() >= 4096) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    struct stat st {};
    if (KosSys().lstat(name.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return nullptr;
    char* copy = static_cast<char*>(kos_malloc(name.size() + 1));
    if (copy == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
  }
  errno = EEXIST;
  return nullptr;
}

ZYN_API int kos_utime(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return KosSys().utimensat(AT_FDCWD, path, nullptr, 0) == 0 ? 0 : -1;
}

}  // extern "C"
