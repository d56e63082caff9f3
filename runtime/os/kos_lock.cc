// Byte-range locks of the operating-system layer: open-file-description locks, so that two
// sessions of one process exclude each other and closing one descriptor releases nothing else.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "runtime/os/kos_internal.h"

namespace {

// Sets or clears a lock on [offset, offset + length); a length of 0 is the file's current
// length (and for an empty file the whole file, however long it grows).
int RangeLock(KosLock* lock, short type, uint32_t offset, uint32_t length) {
  if (lock == nullptr || lock->fd < 0) {
    errno = EBADF;
    return -1;
  }
  off_t len = length;
  if (len == 0) {
    struct stat st {};
    if (KosSys().fstat(lock->fd, &st) != 0) return -1;
    len = st.st_size > static_cast<off_t>(offset) ? st.st_size - offset : 0;
  }
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = len;
  fl.l_pid = 0;  // required for open-file-description locks
  int r;
  do {
    r = KosSys().fcntl_lock(lock->fd, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno == EAGAIN || errno == EACCES) errno = EBUSY;  // someone else holds the range
    return -1;
  }
  if (type == F_WRLCK) lock->offset = offset;
  return 0;
}

}  // namespace

int kos_flock_tryrdlock(KosLock* lock, uint32_t offset, uint32_t length) {
  return RangeLock(lock, F_RDLCK, offset, length);
}

extern "C" {

ZYN_API int kos_flock_init(KosLock* lock, uint32_t flags, const char* name) {
  if (lock == nullptr) {
    errno = EINVAL;
    return -1;
  }
  lock->version = 0;
  lock->offset = 0;
  lock->name = nullptr;
  lock->fd = -1;
  if (name == nullptr) return 0;
  int fd = kos_open(name, flags);
  if (fd < 0) return -1;
  size_t n = strlen(name);
  char* copy = static_cast<char*>(kos_malloc(n + 1));
  if (copy == nullptr) {
    kos_close(fd);
    errno = ENOMEM;
    return -1;
  }
  memcpy(copy, name, n + 1);
  lock->name = copy;
  lock->fd = fd;
  return 0;
}

ZYN_API int kos_flock_trywrlock(KosLock* lock, uintptr_t, uint32_t offset, uint32_t length) {
  return RangeLock(lock, F_WRLCK, offset, length);
}

ZYN_API int kos_flock_unlock(KosLock* lock, uintptr_t, uint32_t offset, uint32_t length) {
  return RangeLock(lock, F_UNLCK, offset, length);
}

ZYN_API int kos_flock_free(KosLock* lock) {
  if (lock == nullptr || lock->fd < 0) return 0;
  RangeLock(lock, F_UNLCK, 0, 0);
  kos_close(lock->fd);
  kos_free(lock->name);
  lock->name = nullptr;
  lock->fd = -1;
  return 0;
}

}  // extern "C"
