// The library's lock callbacks. ZynLockDefault serves a collection's inter-process locks with
// lock files and the file layer's byte-range locks (open-file-description locks: sessions of one
// process exclude each other as processes do).
//
// A lock file is only ever created exclusively and removed, never truncated, renamed or linked
// again. Removal happens only while the remover holds the lock, so a file that another process
// has just locked never vanishes under it. A taker may still have opened the file just before a
// remover unlinked it, and then locks a file that no name leads to any more: after taking the
// lock it makes sure the name still names the file it locked, and otherwise lets go and tries
// again. It knows the file it locked by holding a descriptor of its own on it from before the
// lock was taken to after the name was checked: the file's identity cannot be reused meanwhile,
// and a file once unlinked never comes back under its name.
#include <zyn/dir.h>
#include <zyn/fname.h>
#include <zyn/frame.h>
#include <zyn/io.h>
#include <zyn/kos.h>
#include <zyn/paths.h>

#include "api/frame/frame_lib.h"
#include "runtime/session/session_lib.h"

namespace {

constexpr int kTakeAttempts = 16;  // a name replaced this often in a row gives up
constexpr char kNewLockFile[] = "\n\n";

bool SameFile(const KosStat& a, const KosStat& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

// Takes the lock on file and checks that its name still leads to the locked file. 0, or -2
// (missing, busy through the retries, or replaced every time).
int TakeVerified(Gsv* gsv, const char* file, int retries) {
  char platform[IO_NAME_SIZE];
  if (IO_fname_export(gsv, file, platform) == nullptr) return -2;
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    const int pin = kos_open(platform, 0);
    if (pin < 0) return -2;
    KosStat locked{};
    if (kos_fstat(pin, &locked) != 0 || IO_lock_set(gsv, file, 0, retries, 1) != 0) {
      kos_close(pin);
      return -2;
    }
    KosStat named{};
    const bool same = kos_stat(platform, &named) == 0 && SameFile(locked, named);
    kos_close(pin);
    if (same) return 0;
    IO_lock_reset(gsv, file, 0, 0, 1);  // a file no name leads to: let go, look again
  }
  return -2;
}

int Ensure(Gsv* gsv, const char* file) {
  if (IO_fileexists(gsv, file) == 1) return 0;
  const uint32_t handle = IO_open(gsv, file, 1 | IO_MODE_EXCL | IO_MODE_QUIET);
  if (handle == 0) return IO_fileexists(gsv, file) == 1 ? 0 : -2;  // made meanwhile: fine
  const int32_t length = static_cast<int32_t>(sizeof kNewLockFile - 1);
  const bool written = IO_write(gsv, handle, kNewLockFile, length) == length;
  const bool closed = IO_close(gsv, handle) == 0;
  return written && closed ? 0 : -2;
}

int Remove(Gsv* gsv, const char* file) {
  if (IO_fileexists(gsv, file) != 1) return 0;
  // Not waiting for a holder: a lock somebody holds means the file stays.
  if (TakeVerified(gsv, file, 0) != 0) return IO_fileexists(gsv, file) == 1 ? -2 : 0;
  const int deleted = IO_delete(gsv, file, 0);
  IO_lock_reset(gsv, file, 0, 0, 1);
  return deleted == 0 ? 0 : -2;
}

}  // namespace

extern "C" {

ZYN_API int ZynLockDefault(void* state, ZynLockRequestRecord* record) {
  auto* gsv = static_cast<Gsv*>(state);
  if (!GsvIsLive(gsv) || record == nullptr || record->file == nullptr || record->file[0] == 0)
    return -2;
  const char* file = record->file;
  switch (record->operation) {
    case ZYN_LOCK_ENSURE:
      return Ensure(gsv, file);
    case ZYN_LOCK_REMOVE:
      return Remove(gsv, file);
    case ZYN_LOCK_EXISTS:
      return IO_fileexists(gsv, file) == 1 ? 0 : -2;
    case ZYN_LOCK_TAKE:
      return TakeVerified(gsv, file, record->retries);
    case ZYN_LOCK_RELEASE:
      return IO_lock_reset(gsv, file, 0, record->retries, 1) == 0 ? 0 : -2;
    case ZYN_LOCK_HELD:
      return IO_lock_test(gsv, file) == 0 ? 0 : -2;
    default:
      return -2;
  }
}

ZYN_API int ZynLockNoop(void*, ZynLockRequestRecord*) {
  return 0;
}

}  // extern "C"
