// One writer a database. A handle that may write holds a lock on one byte of the database file
// (the packed file, or the descriptor of an unpacked database) for its whole life: an
// open-file-description lock, so a second writing handle is refused in this process as in any
// other. Renaming and rewriting a database take a shared lock on the same byte for as long as
// they work: none of them starts while a writer is at work, and no writer starts meanwhile.
//
// The byte lies beyond every position a container file can reach, so the lock never covers
// data, and it is taken through a descriptor of its own (the container layer may close and
// reopen the file's descriptors at any time).
#include <errno.h>

#include <new>

#include <zyn/kos.h>
#include <zyn/msg.h>
#include "runtime/os/kos_lib.h"
#include "runtime/paths/paths_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr uint32_t kWriterByte = 0x7FFFFFFE;

}  // namespace

int KdbWriterLock(Gsv* gsv, const char* path, KosLock** out) {
  *out = nullptr;
  auto* lock = new (std::nothrow) KosLock();
  if (lock == nullptr) return KdbNoMemory(gsv);
  // A database that is about to be made: the lock comes first, so that nobody else makes or
  // writes it meanwhile. The file is one of the folder's own (no link followed).
  const int previous = kos_umask(PathsCreationMask(gsv));
  const int opened = kos_flock_init(lock, KOS_O_RDWR | KOS_O_CREAT | KOS_O_CONFINED, path);
  const int error = errno;
  kos_umask(previous);
  if (opened != 0) {
    delete lock;
    return KdbFail(gsv, "%s: the database file cannot be opened for writing (%s)", path,
                   error == ELOOP || error == EINVAL || error == EXDEV
                       ? "it is not a regular file of its folder"
                       : "no access");
  }
  if (kos_flock_trywrlock(lock, 0, kWriterByte, 1) != 0) {
    kos_flock_free(lock);
    delete lock;
    MSG_message(gsv, MCLASS_ERROR, KDB_E_WRITER, path);
    return -2;
  }
  *out = lock;
  return 0;
}

int KdbNoWriter(Gsv* gsv, const char* path, KosLock** out) {
  *out = nullptr;
  KosStat st{};
  if (kos_lstat(path, &st) != 0) return 0;  // no database: no writer either
  auto* lock = new (std::nothrow) KosLock();
  if (lock == nullptr) return KdbNoMemory(gsv);
  if (kos_flock_init(lock, KOS_O_CONFINED, path) != 0) {
    delete lock;
    return KdbFail(gsv, "%s: the database file cannot be opened", path);
  }
  if (kos_flock_tryrdlock(lock, kWriterByte, 1) != 0) {
    kos_flock_free(lock);
    delete lock;
    return 1;
  }
  *out = lock;
  return 0;
}

void KdbLockFree(KosLock* lock) {
  if (lock == nullptr) return;
  kos_flock_free(lock);
  delete lock;
}
