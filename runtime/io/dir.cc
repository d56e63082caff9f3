// Directory listings of the file layer, the scans built on them, and removal by pattern and of
// whole trees.
#include <zyn/dir.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <zyn/heap.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/utl.h>
#include <zyn/wildcard.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"
#include "runtime/os/kos_lib.h"

namespace {

// The kind handed to UTL_yield when a listing is opened or closed. Because it is not 0, UTL_yield
// itself reports a callback's non-zero answer, so the code here only returns -2.
constexpr int kYieldDirs = 2;

// State word bits of IO_rm_callback.
constexpr uintptr_t kReport = 1;
constexpr uintptr_t kRecursive = 2;
// A result, unlike the two bits above: it gathers failures while the scan goes on, since
// IO_rm_callback returns 0 even for an entry it could not remove.
constexpr uintptr_t kFailed = 4;

// The size counts the zero byte: with 256-byte names, 255 characters fit and 256 are refused. Null
// and empty both take the fallback.
bool CopyBounded(char* to, const char* from, const char* fallback) {
  const char* s = (from == nullptr || from[0] == '\0') ? fallback : from;
  size_t n = strlen(s);
  if (n >= IO_NAME_SIZE) return false;
  memcpy(to, s, n + 1);
  return true;
}

// How a path stands on disk without following a symbolic link.
enum class Kind { kMissing, kLink, kDirectory, kOther };

// A name that cannot be exported to its platform form counts as missing, just like one that lstat
// does not find.
Kind EntryKind(Gsv* gsv, const char* path) {
  char platform[IO_NAME_SIZE];
  if (IO_fname_export(gsv, path, platform) == nullptr) return Kind::kMissing;
  KosStat st{};
  if (kos_lstat(platform, &st) != 0) return Kind::kMissing;
  if (S_ISLNK(st.mode)) return Kind::kLink;
  if (S_ISDIR(st.mode)) return Kind::kDirectory;
  return Kind::kOther;
}

// Deletes a symbolic link itself (never its target).
int DeleteLink(Gsv* gsv, const char* path) {
  char platform[IO_NAME_SIZE];
  if (IO_fname_export(gsv, path, platform) == nullptr) return -2;
  return kos_unlink(platform) == 0 ? 0 : -2;
}

// Splits name at its last separator: directory (empty when none) and pattern.
void Split(Gsv* gsv, const std::string& name, std::string* dir, std::string* pattern) {
  int off = IO_leadpath(gsv, name.c_str());
  if (off < 0) {
    // Without this case the directory would stay empty, IO_diropen would take "." for it, and a
    // removal would work in the current directory instead of the root.
    if (name.size() > 1 && name[0] == '/') {  // "/x": the root directory
      dir->assign(1, '/');
      *pattern = name.substr(1);
      return;
    }
    dir->clear();
    *pattern = name;
    return;
  }
  *dir = name.substr(0, static_cast<size_t>(off));
  *pattern = name.substr(static_cast<size_t>(off) + 1);
}

}  // namespace

extern "C" {

ZYN_API int IO_diropen(Gsv* gsv, IoDir** listing, const char* directory, const char* pattern,
                       int flags) {
  if (listing == nullptr) return -2;
  *listing = nullptr;
  // The descriptor is reserved before opendir needs it; each failure from here on must give it
  // back with -1.
  if (KDEV_borrow_fptr(gsv, 1) < 0) return -2;
  auto* d = static_cast<IoDir*>(HEAP_alloc(gsv, nullptr, sizeof(IoDir), HEAP_NO_COLOR));
  if (d == nullptr) {
    KDEV_borrow_fptr(gsv, -1);
    return -2;
  }
  memset(d, 0, sizeof *d);
  d->borrowed = 1;
  d->flags = flags;
  // Undoes the record and the reservation together. The caller's pointer is set only after the
  // last possible failure, so it stays null on this path.
  auto fail = [&]() {
    HEAP_free(gsv, nullptr, d);
    KDEV_borrow_fptr(gsv, -1);
    return -2;
  };
  // Names longer than the record's buffers are refused, never cut.
  if (!CopyBounded(d->directory, directory, ".") || !CopyBounded(d->pattern, pattern, "*"))
    return fail();
  if (UTL_yield(gsv, kYieldDirs) != 0) return fail();
  d->os = kos_opendir(d->directory);
  // Only a shortage of descriptors, in the process or the system, is worth a second try, and only
  // once KDEV_shrink has succeeded.
  if (d->os == nullptr && (errno == EMFILE || errno == ENFILE) && KDEV_shrink(gsv) >= 0)
    d->os = kos_opendir(d->directory);
  if (d->os == nullptr) {
    MSG_perror(gsv, "opendir", errno);
    return fail();
  }
  *listing = d;
  return 0;
}

// Returns 0 with the next path, -1 at the end and -2 for null arguments. Entries that do not
// qualify are skipped inside the loop, so the caller never sees them.
ZYN_API int IO_dirread(Gsv* gsv, IoDir* listing, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (listing == nullptr || out == nullptr) return -2;
  for (;;) {
    KosDirent* e = kos_readdir(listing->os);
    if (e == nullptr) {
      // A directory skipped further down has left its path in out, so it is emptied again here.
      out[0] = '\0';
      return -1;
    }
    if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0) continue;
    // The pattern is matched against the bare entry name, not the joined path.
    if (STR_wildcard_match(gsv, listing->pattern, e->name, IO_NAME_SIZE, 1) != 1) continue;
    std::string path = std::string(listing->directory) + "/" + e->name;
    if (path.size() >= IO_NAME_SIZE) continue;  // cannot be named in 256 bytes
    memcpy(out, path.c_str(), path.size() + 1);
    if (!(listing->flags & IO_DIR_WITH_DIRS) && IO_isdir(gsv, out) == 1) continue;
    return 0;
  }
}

ZYN_API int IO_dirclose(Gsv* gsv, IoDir* listing) {
  if (listing == nullptr) return 0;
  // Kept aside because the record is freed before the handle is closed.
  KosDir* os = listing->os;
  if (listing->borrowed) KDEV_borrow_fptr(gsv, -1);
  HEAP_free(gsv, nullptr, listing);
  // A stop request turns the result into -2 but does not keep the directory from being closed.
  int result = UTL_yield(gsv, kYieldDirs) != 0 ? -2 : 0;
  if (kos_closedir(os) != 0) {
    MSG_perror(gsv, "closedir", errno);
    result = -2;
  }
  return result;
}

// A callback result of 0 or more continues the scan, -1 ends it and is returned as is, and
// anything lower ends it as -2. After a full scan the last callback's result is returned, or 0 if
// no entry matched.
ZYN_API int IO_dirscan(Gsv* gsv, const char* directory, const char* pattern, int flags,
                       IoDirFn function, uintptr_t argument) {
  IoDir* listing = nullptr;
  if (IO_diropen(gsv, &listing, directory, pattern, flags) < 0) return -2;
  char path[IO_NAME_SIZE];
  int result = 0;
  for (;;) {
    int r = IO_dirread(gsv, listing, path);
    if (r == -1) break;
    if (r < 0) {
      result = -2;
      break;
    }
    result = function != nullptr ? function(gsv, argument, path, listing) : 0;
    if (result < 0) {
      if (result != -1) result = -2;
      break;
    }
  }
  IO_dirclose(gsv, listing);
  return result;
}

ZYN_API int IO_rm_callback(Gsv* gsv, uintptr_t state, const char* path, IoDir*) {
  auto* word = reinterpret_cast<uintptr_t*>(state);
  if (word == nullptr || path == nullptr) return 0;
  int failure = 0;
  switch (EntryKind(gsv, path)) {
    case Kind::kLink:
      // A link is removed itself; what it points to is never touched or descended into.
      if (DeleteLink(gsv, path) != 0) failure = IO_E_RM_DELETE;
      break;
    case Kind::kDirectory:
      // Without the recursive bit a directory is left in place and does not count as a failure.
      if (*word & kRecursive) {
        // The inner scan starts without kFailed, so an earlier sibling's failure does not keep
        // this directory from being removed: a word of 7 gives an inner word of 3. Each level
        // keeps its own listing open until its contents are done.
        uintptr_t inner = *word & (kReport | kRecursive);
        int r = IO_dirscan(gsv, path, nullptr, IO_DIR_WITH_DIRS, IO_rm_callback,
                           reinterpret_cast<uintptr_t>(&inner));
        // With something left inside, rmdir is not attempted, and only the failure bit travels
        // outward.
        if (r != 0 || (inner & kFailed)) {
          *word |= kFailed;  // the inner failures were reported already
        } else if (IO_rmdir(gsv, path, 0) != 0) {
          failure = IO_E_RM_RMDIR;
        }
      }
      break;
    case Kind::kMissing:
      failure = IO_E_RM_NEITHER;
      break;
    case Kind::kOther: {
      if (IO_isfile(gsv, path) != 1) {
        failure = IO_E_RM_NEITHER;
        break;
      }
      // In quiet mode IO_delete may send only fatal messages; -1 marks that no mask was pushed and
      // none is to be restored.
      int mask = (*word & kReport) ? -1 : MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
      int r = IO_delete(gsv, path, (*word & kReport) ? 1 : 0);
      if (mask >= 0) MsgClassPushMask(gsv, mask);
      if (r != 0) failure = IO_E_RM_DELETE;
      break;
    }
  }
  if (failure != 0) {
    if (*word & kReport) MSG_message(gsv, MCLASS_ERROR, failure, path);
    *word |= kFailed;
  }
  return 0;
}

// A name that fails does not stop the ones after it; the shared state word remembers it for the
// final -2. A pattern that matches nothing is no failure.
ZYN_API int IO_rm(Gsv* gsv, int count, const char* const* names, int quiet, int recursive) {
  uintptr_t state = (quiet ? 0 : kReport) | (recursive ? kRecursive : 0);
  for (int i = 0; names != nullptr && i < count; ++i) {
    char* name = WRAP_filearg(gsv, names[i]);
    if (name == nullptr) {
      state |= kFailed;
      continue;
    }
    std::string dir, pattern;
    Split(gsv, name, &dir, &pattern);
    // Split has copied both parts into strings, so the wrapped name can go before the scan.
    HEAP_free(gsv, nullptr, name);
    int r = IO_dirscan(gsv, dir.empty() ? nullptr : dir.c_str(), pattern.c_str(),
                       recursive ? IO_DIR_WITH_DIRS : 0, IO_rm_callback,
                       reinterpret_cast<uintptr_t>(&state));
    if (r < 0) state |= kFailed;
  }
  return (state & kFailed) ? -2 : 0;
}

ZYN_API int IO_rmpattern(Gsv* gsv, const char* directory, const char* pattern) {
  struct Args {
    const char* pattern;
  } args{pattern};
  auto remove = [](Gsv* g, uintptr_t a, const char* path, IoDir*) {
    const Args* p = reinterpret_cast<const Args*>(a);
    // This pattern sees the whole path, unlike the one in IO_dirread: with a null directory, entry
    // x is compared as "./x". A null pattern accepts each entry listed.
    if (p->pattern != nullptr && STR_wildcard_match(g, p->pattern, path, -1, 0) != 1) return 0;
    if (EntryKind(g, path) == Kind::kLink) {
      DeleteLink(g, path);
    } else {
      IO_delete(g, path, 0);
    }
    return 0;
  };
  int mask = MsgClassPushMask(
      gsv, MCLASS_BIT(MCLASS_FATAL));  // failed deletes are ignored, without messages
  int r = IO_dirscan(gsv, directory, nullptr, 0, remove, reinterpret_cast<uintptr_t>(&args));
  MsgClassPushMask(gsv, mask);
  // The callback returns 0 whatever happens to an entry, so -2 means that the scan itself failed.
  return r < 0 ? -2 : 0;
}

ZYN_API int IO_rmstar(Gsv* gsv, const char* directory) {
  return IO_rmpattern(gsv, directory, nullptr);
}

// Answers from the directory's listing, comparing names byte by byte, so case must agree and
// wildcard characters in the name stand for themselves. Directories are not listed and give 0.
ZYN_API int IO_dir_isfile(Gsv* gsv, const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::string dir, name;
  Split(gsv, path, &dir, &name);
  if (name.empty()) return 0;
  struct Args {
    const std::string* name;
    bool found;
  } args{&name, false};
  auto look = [](Gsv* g, uintptr_t a, const char* entry, IoDir*) {
    auto* p = reinterpret_cast<Args*>(a);
    if (strcmp(IO_getfname(g, entry), p->name->c_str()) != 0) return 0;
    p->found = true;
    // Ends the scan at the first match. The answer travels in found, so a directory that cannot be
    // opened also gives 0.
    return -1;
  };
  int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  IO_dirscan(gsv, dir.empty() ? nullptr : dir.c_str(), nullptr, 0, look,
             reinterpret_cast<uintptr_t>(&args));
  MsgClassPushMask(gsv, mask);
  return args.found ? 1 : 0;
}

}  // extern "C"
