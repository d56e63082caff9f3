// Operating-system file operations of the "UIO" device: the device's open, close, read, write
// and seek call these, and its sync and touch slots hold gio_sync and gio_touch directly.
#include <errno.h>

#include <zyn/fname.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include "runtime/gsv.h"
#include "runtime/os/kos_lib.h"
#include "runtime/paths/paths_lib.h"

namespace {

// Translates mode bits, names and offsets into kos_ calls, keeping no state between them; names
// are first exported into a local buffer, and a name that is null or cannot be exported gives -2.
constexpr int kAccessMask = KCT_ACCESS_MASK;
constexpr int kModeExcl = KCT_MODE_EXCL;
constexpr int kSyncWrite = KCT_SYNC_WRITE;

}  // namespace

extern "C" {

ZYN_API int gio_open(Gsv* gsv, const char* name, int mode) {
  // Indexed by the masked access bits, so the mask must not exceed 3; only entries 1 and 2 can
  // create a file.
  static constexpr uint32_t kAccess[4] = {0, KOS_O_CREAT | KOS_O_RDWR,
                                          KOS_O_TRUNC | KOS_O_CREAT | KOS_O_RDWR, 0};
  uint32_t flags = kAccess[mode & kAccessMask];
  if (mode & kModeExcl) flags |= KOS_O_EXCL;
  if (mode & KCT_MODE_CONFINED) flags |= KOS_O_CONFINED;
  char platform[260];
  if (name == nullptr || IO_fname_export(gsv, name, platform) == nullptr) return -2;
  int previous = -1;
  // The umask changes only when the open may create a file; -1 leaves it alone.
  const int mask = (flags & KOS_O_CREAT) ? PathsCreationMask(gsv) : -1;
  if (mask >= 0) previous = kos_umask(mask);
  int fd = kos_open(platform, flags);
  // Saved before restoring the umask, which could overwrite errno.
  int saved = errno;
  if (mask >= 0) kos_umask(previous);
  if (fd >= 0) return fd;
  return (saved == EMFILE || saved == ENFILE) ? KCT_E_TOO_MANY : -2;
}

ZYN_API int gio_close(Gsv*, int fd) {
  return kos_close(fd);
}

ZYN_API int32_t gio_read(Gsv*, int fd, void* buffer, int32_t length, int32_t offset) {
  // A negative offset skips the seek and reads at the current position; a failed seek returns 0,
  // not an error code.
  if (offset >= 0 && kos_lseek(fd, offset, 0) != offset) return 0;
  return kos_read(fd, buffer, length);
}

ZYN_API int32_t gio_write(Gsv*, int fd, const void* buffer, int32_t length, int32_t offset) {
  if (offset >= 0 && kos_lseek(fd, offset, 0) != offset) return 0;
  return kos_write(fd, buffer, length);
}

ZYN_API int64_t gio_seek(Gsv*, int fd, int64_t offset, int whence) {
  return kos_lseek(fd, offset, whence);
}

ZYN_API int gio_sync(Gsv*, const KctDevice*, uint32_t handle, int flags) {
  if ((flags & kSyncWrite) == 0) return 0;
  // The descriptor is the handle's low 16 bits: 0x00030007 flushes descriptor 7.
  return kos_fsync(static_cast<int>(handle & 0xFFFFu)) == 0 ? 0 : -2;
}

ZYN_API int gio_touch(Gsv* gsv, const KctDevice*, int, const void*, const char* name) {
  char platform[260];
  if (name == nullptr || IO_fname_export(gsv, name, platform) == nullptr) return -2;
  return kos_utime(platform) == 0 ? 0 : -2;
}

}  // extern "C"
