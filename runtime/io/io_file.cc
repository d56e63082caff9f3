// Files and directories by name: existence tests, files as container handles, delete, rename,
// modes, dates, directories, the current directory and free space.
#include <errno.h>
#include <string.h>

#include <string>

#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"
#include "runtime/os/kos_internal.h"
#include "runtime/seams.h"
#include "storage/kct/kct_lib.h"

namespace {

constexpr int kYieldSleep = 0;
constexpr int kYieldDirs = 2;
constexpr int kYieldFiles = 3;

// The platform form of name into out (IO_NAME_SIZE bytes); false when it cannot be made (a name
// too long is refused).
bool Platform(Gsv* gsv, const char* name, char* out) {
  if (name == nullptr || IO_fname_export(gsv, name, out) == nullptr) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Reports the platform error of a call; -2.
int PlatformError(Gsv* gsv, const char* call, int error) {
  errno = error;
  MSG_perror(gsv, call, error);
  return -2;
}

bool IsDirectoryMode(uint32_t mode) {
  return (mode & S_IFMT) == S_IFDIR;
}

// A handle kept by the existence test may name a file that is about to be deleted or replaced;
// switching the cache off and on again closes it, so the next open sees the disk.
void DropKeptHandle(Gsv* gsv) {
  if (gsv == nullptr || gsv->kct == nullptr) return;
  if (KctKeepSwitch(gsv, 0) != 0) KctKeepSwitch(gsv, 1);
}

int IsFile(Gsv* gsv, const char* name, bool keep) {
  if (gsv == nullptr || name == nullptr || name[0] == '\0') return 0;
  uint32_t handle = 0;
  if (KCT_open(gsv, KCT_DEV_UIO, &handle, name, KCT_MODE_QUIET, 0, nullptr) < 0 || handle == 0)
    return 0;
  if (!(keep && KctKeepHandle(gsv, KCT_DEV_UIO, handle, name) == 1)) KCT_close(gsv, handle, 0);
  return 1;
}

}  // namespace

extern "C" {

ZYN_API int IO_isdir(Gsv* gsv, const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (strcmp(name, "/") == 0) return 1;
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  std::string copy(name);
  if (copy.size() > 1 && copy.back() == '/') copy.pop_back();
  char platform[IO_NAME_SIZE];
  if (!Platform(gsv, copy.c_str(), platform)) return 0;
  KosStat st{};
  return (kos_stat(platform, &st) == 0 && IsDirectoryMode(st.mode)) ? 1 : 0;
}

ZYN_API int IO_isfile(Gsv* gsv, const char* name) {
  return IsFile(gsv, name, true);
}

ZYN_API int IO_isfile_cache(Gsv* gsv, int on) {
  if (gsv == nullptr || gsv->kct == nullptr) return 0;
  return KctKeepSwitch(gsv, on != 0 ? 1 : 0);
}

ZYN_API int IO_fileexists(Gsv* gsv, const char* name) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return 0;
  char platform[IO_NAME_SIZE];
  if (!Platform(gsv, name, platform)) return 0;
  KosStat st{};
  return kos_stat(platform, &st) == 0 ? 1 : 0;
}

ZYN_API int IO_permissions(Gsv* gsv, const char* name, int mode) {
  if ((mode & (8 | 4 | 2)) == 0) return -2;
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char platform[IO_NAME_SIZE];
  if (!Platform(gsv, name, platform)) return -1;
  int m = (mode & 8) ? 1 : 0;
  m |= mode & (4 | 2);
  return kos_access(platform, m) == 0 ? 0 : -1;
}

ZYN_API uint32_t IO_open(Gsv* gsv, const char* name, int mode) {
  int kind = KCT_DEV_UIO;
  if (mode & IO_MODE_CACHED) {
    kind = KCT_KIND_CACHED | KCT_DEV_KDEV;
    mode &= ~IO_MODE_CACHED;
  }
  uint32_t handle = 0;
  if (name == nullptr || KCT_open(gsv, kind, &handle, name, mode & 0xFFFF, 0, nullptr) < 0)
    return 0;
  return handle;
}

ZYN_API int IO_close(Gsv* gsv, uint32_t handle) {
  return KCT_close(gsv, handle, 0);
}

ZYN_API int32_t IO_read(Gsv* gsv, uint32_t handle, void* buffer, int32_t length) {
  return KCT_read(gsv, handle, -1, length, buffer);
}

ZYN_API int32_t IO_write(Gsv* gsv, uint32_t handle, const void* buffer, int32_t length) {
  return KCT_write(gsv, handle, -1, length, buffer);
}

ZYN_API int32_t IO_lseek(Gsv* gsv, uint32_t handle, int32_t offset, int whence) {
  return KCT_seek(gsv, handle, offset, whence);
}

ZYN_API int IO_flush(Gsv* gsv, uint32_t handle) {
  int r = KCT_sync(gsv, handle, KCT_SYNC_WRITE);
  return r == KCT_E_NOOP ? 0 : r;
}

ZYN_API int32_t IO_filelength(Gsv* gsv, uint32_t handle) {
  return KCT_getsize(gsv, handle);
}

ZYN_API int IO_delete(Gsv* gsv, const char* name, int report_missing) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char platform[IO_NAME_SIZE];
  if (!Platform(gsv, name, platform))
    return MSG_message(gsv, MCLASS_ERROR, IO_E_DELETE, name != nullptr ? name : "");
  DropKeptHandle(gsv);
  if (kos_unlink(platform) == 0) return 0;
  if (errno == ENOENT) {
    if (!report_missing) return 0;
    return MSG_message(gsv, MCLASS_ERROR, IO_E_MISSING, platform);
  }
  return MSG_message(gsv, MCLASS_ERROR, IO_E_DELETE, platform);
}

ZYN_API int IO_rename(Gsv* gsv, const char* old_name, const char* new_name) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  const char* o = old_name != nullptr ? old_name : "";
  const char* n = new_name != nullptr ? new_name : "";
  char from[IO_NAME_SIZE];
  char to[IO_NAME_SIZE];
  if (!IsFile(gsv, o, false) || !Platform(gsv, o, from) || !Platform(gsv, n, to))
    return MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, o, n);
  DropKeptHandle(gsv);
  // rename(2) replaces the target in one step: there is no moment without a file of that name.
  if (kos_rename(from, to) != 0) return MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, o, n);
  return 0;
}

ZYN_API int IO_unprotect(Gsv*, const char* name) {
  return kos_chmod(name, 0666) == 0 ? 0 : -1;
}

ZYN_API int IO_filekdate(Gsv* gsv, const char* name, uint32_t* date) {
  if (date != nullptr) *date = 0;
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char platform[IO_NAME_SIZE];
  KosStat st{};
  if (!Platform(gsv, name, platform) || kos_stat(platform, &st) != 0) return -2;
  if (date != nullptr) *date = KDATE_from_system(gsv, st.mtime);
  return 0;
}

ZYN_API int IO_mkdir(Gsv* gsv, const char* name) {
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  const char* shown = name != nullptr ? name : "";
  char platform[IO_NAME_SIZE];
  if (!Platform(gsv, name, platform)) return MSG_message(gsv, MCLASS_ERROR, IO_E_MKDIR, shown);
  const int mask = IoSessionMask(gsv);
  const int previous = mask >= 0 ? kos_umask(mask) : 0;
  const int r = kos_mkdir(platform);
  if (mask >= 0) kos_umask(previous);
  if (r != 0) return MSG_message(gsv, MCLASS_ERROR, IO_E_MKDIR, shown);
  return 0;
}

ZYN_API int IO_rmdir(Gsv* gsv, const char* name, int report) {
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  char platform[IO_NAME_SIZE];
  const bool ok = Platform(gsv, name, platform);
  if (ok && kos_rmdir(platform) == 0) return 0;
  if (!report) return IO_E_RMDIR;
  return MSG_message(gsv, MCLASS_ERROR, IO_E_RMDIR, ok ? platform : (name ? name : ""));
}

ZYN_API int IO_chdir(Gsv* gsv, const char* name) {
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  if (kos_chdir(name) != 0)
    return MSG_message(gsv, MCLASS_ERROR, IO_E_CHDIR, name != nullptr ? name : "");
  return 0;
}

ZYN_API int IO_getcwd(Gsv* gsv, char** result, char* buffer) {
  if (result != nullptr) *result = nullptr;
  if (buffer == nullptr || kos_getcwd(buffer, IO_NAME_SIZE) == nullptr)
    return MSG_message(gsv, MCLASS_ERROR, IO_E_GETCWD);
  if (result != nullptr) *result = buffer;
  return 0;
}

ZYN_API int IO_kbytes_free(Gsv* gsv, const char* path, int32_t* kbytes) {
  if (kbytes != nullptr) *kbytes = 0;
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  char platform[IO_NAME_SIZE];
  if (!Platform(gsv, (path != nullptr && path[0] != '\0') ? path : ".", platform))
    return PlatformError(gsv, "statfs", ENAMETOOLONG);
  // The file system that holds the path: the path itself or, while it does not exist yet, its
  // nearest existing parent.
  std::string at(platform);
  KosStatfs fs{};
  for (;;) {
    if (kos_statfs(at.c_str(), &fs) == 0) break;
    int error = errno;
    size_t slash = at.find_last_of('/');
    if (error != ENOENT || at == "/" || at == ".") {
      return PlatformError(gsv, "statfs", error);
    }
    at = slash == std::string::npos ? "." : (slash == 0 ? "/" : at.substr(0, slash));
  }
  const int64_t b = fs.bsize;
  const int64_t n = fs.bavail;
  int64_t kb;
  if (b <= 0) {
    kb = 0;
  } else if (b < 1024) {
    kb = n / (1024 / b);
  } else if (b == 1024) {
    kb = n;
  } else {
    kb = (b / 1024) * n;
  }
  if (kbytes != nullptr) *kbytes = kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
  return 0;
}

ZYN_API int IO_getpid(Gsv*) {
  return kos_getpid();
}

ZYN_API int IO_sleep(Gsv* gsv, int microseconds) {
  if (microseconds < 0) microseconds = 0;
  if (gsv != nullptr && gsv->session_flags != 0) {
    ThreadSleep(gsv, static_cast<int>((static_cast<int64_t>(microseconds) + 999) / 1000));
    return microseconds;
  }
  if (UTL_yield(gsv, kYieldSleep) != 0) return 0;
  kos_usleep(static_cast<uint32_t>(microseconds));
  return microseconds;
}

}  // extern "C"
