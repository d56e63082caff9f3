// Files and directories by name: existence and permission tests, modes, directories, the
// current directory, free space and removing a file. Nothing here opens a file: opening goes
// through the container layer (the file layer's IO_open, IO_isfile).
#include <errno.h>
#include <string.h>

#include <string>

#include <sys/stat.h>
#include <zyn/fname.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/paths/paths_lib.h"

namespace {

// Wraps the kos_* calls for callers that hold names in internal form. A typical call first asks
// the yield callback, so that a session told to stop leaves the disk alone, then has PathsPlatform
// write the platform form into a stack buffer, and only then makes the system call. Failures come
// back as a message code, a bare -1 or -2, or a plain 0 from the tests, so each result must be
// read by its own function's rules.
constexpr int kYieldDirs = 2;
constexpr int kYieldFiles = 3;

// The type bits are masked out and compared whole, since S_IFDIR shares a bit with other file
// types: 040755 leaves 040000, a directory.
bool IsDirectoryMode(uint32_t mode) {
  return (mode & S_IFMT) == S_IFDIR;
}

// Reports the platform error of a call; -2.
int PlatformError(Gsv* gsv, const char* call, int error) {
  // The caller saved the error earlier or chose it itself, so errno is set again before the
  // report.
  errno = error;
  MSG_perror(gsv, call, error);
  return -2;
}

}  // namespace

// Any failed export counts as ENAMETOOLONG. An empty name succeeds and gives an empty platform
// name.
bool PathsPlatform(Gsv* gsv, const char* name, char* out) {
  if (name == nullptr || IO_fname_export(gsv, name, out) == nullptr) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

int PathsRemove(Gsv* gsv, const char* name, int report_missing) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char platform[IO_NAME_SIZE];
  if (!PathsPlatform(gsv, name, platform))
    return MSG_message(gsv, MCLASS_ERROR, IO_E_DELETE, name != nullptr ? name : "");
  if (kos_unlink(platform) == 0) return 0;
  if (errno == ENOENT) {
    if (!report_missing) return 0;
    return MSG_message(gsv, MCLASS_ERROR, IO_E_MISSING, platform);
  }
  return MSG_message(gsv, MCLASS_ERROR, IO_E_DELETE, platform);
}

extern "C" {

ZYN_API int IO_isdir(Gsv* gsv, const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (strcmp(name, "/") == 0) return 1;
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  std::string copy(name);
  // The export keeps a trailing separator, so it is taken off here: "dir/" is looked up as "dir".
  if (copy.size() > 1 && copy.back() == '/') copy.pop_back();
  char platform[IO_NAME_SIZE];
  if (!PathsPlatform(gsv, copy.c_str(), platform)) return 0;
  KosStat st{};
  return (kos_stat(platform, &st) == 0 && IsDirectoryMode(st.mode)) ? 1 : 0;
}

// A stop from the yield callback gives 0 too, the same answer as a missing file. A directory
// counts as existing.
ZYN_API int IO_fileexists(Gsv* gsv, const char* name) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return 0;
  char platform[IO_NAME_SIZE];
  if (!PathsPlatform(gsv, name, platform)) return 0;
  KosStat st{};
  return kos_stat(platform, &st) == 0 ? 1 : 0;
}

ZYN_API int IO_permissions(Gsv* gsv, const char* name, int mode) {
  if ((mode & (8 | 4 | 2)) == 0) return -2;
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char platform[IO_NAME_SIZE];
  if (!PathsPlatform(gsv, name, platform)) return -1;
  // Bit 8 becomes 1 for kos_access while 4 and 2 pass unchanged: mode 12 (8 and 4) becomes 5.
  int m = (mode & 8) ? 1 : 0;
  m |= mode & (4 | 2);
  return kos_access(platform, m) == 0 ? 0 : -1;
}

ZYN_API int IO_unprotect(Gsv*, const char* name) {
  return kos_chmod(name, 0666) == 0 ? 0 : -1;
}

ZYN_API int IO_mkdir(Gsv* gsv, const char* name) {
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  const char* shown = name != nullptr ? name : "";
  char platform[IO_NAME_SIZE];
  if (!PathsPlatform(gsv, name, platform)) return MSG_message(gsv, MCLASS_ERROR, IO_E_MKDIR, shown);
  const int mask = PathsCreationMask(gsv);
  const int previous = mask >= 0 ? kos_umask(mask) : 0;
  const int r = kos_mkdir(platform);
  // The previous mask goes back before the result is looked at, so a failed mkdir restores it as
  // well.
  if (mask >= 0) kos_umask(previous);
  if (r != 0) return MSG_message(gsv, MCLASS_ERROR, IO_E_MKDIR, shown);
  return 0;
}

ZYN_API int IO_rmdir(Gsv* gsv, const char* name, int report) {
  if (UTL_yield(gsv, kYieldDirs) != 0) return -2;
  char platform[IO_NAME_SIZE];
  // When this is false the buffer holds no name, so the message below falls back on the caller's
  // text.
  const bool ok = PathsPlatform(gsv, name, platform);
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
  // Cleared first, so a failed call leaves null. On success it points into the caller's buffer,
  // which must hold IO_NAME_SIZE bytes.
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
  if (!PathsPlatform(gsv, (path != nullptr && path[0] != '\0') ? path : ".", platform))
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
    // With only /data present, /data/new/f is tried as /data/new and then /data. A relative a/b
    // ends at ".", and failure at "." or "/" ends the loop.
    at = slash == std::string::npos ? "." : (slash == 0 ? "/" : at.substr(0, slash));
  }
  const int64_t b = fs.bsize;
  const int64_t n = fs.bavail;
  int64_t kb;
  if (b <= 0) {
    kb = 0;
  } else if (b < 1024) {
    // 10 blocks of 512 bytes: 10 / (1024 / 512) = 5 KB.
    kb = n / (1024 / b);
  } else if (b == 1024) {
    kb = n;
  } else {
    kb = (b / 1024) * n;
  }
  if (kbytes != nullptr) *kbytes = kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
  return 0;
}

}  // extern "C"
