// "UIO": a container handle per OS descriptor. The handle is the device kind shifted left by
// 24 plus the descriptor's low 16 bits (the OS layer hands out only descriptors that fit).
// Block lending, gather/scatter transfers and extension come from the defaults.
#include <cstring>

#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "storage/kct/kct_internal.h"

namespace {

constexpr int kMaxOpenTries = 5;
constexpr int kModeBit3 = 8;  // a mode bit that reading opens do without

int Fd(uint32_t handle) {
  return static_cast<int>(handle & 0xFFFF);
}

// The record of the table an operation was called for: every "UIO" operation is called with
// kUioTable.dev, the first member of that record.
const KctOsDevice* Os(const KctDevice* dev) {
  return reinterpret_cast<const KctOsDevice*>(dev);
}

// The application may stop any operation through its yield callback.
bool Stopped(Gsv* gsv) {
  return gsv != nullptr && gsv->yield != nullptr && UTL_yield(gsv, 1);
}

int uio_open(Gsv* gsv, const KctDevice* dev, int kind, uint32_t* handle_out, const char* name,
             int mode, int, const KctOption* options) {
  *handle_out = 0;
  if (Stopped(gsv)) return -2;
  int access = mode & KCT_ACCESS_MASK;
  if (access == KCT_ACCESS_READ) mode &= ~kModeBit3;
  int fd = -2;
  for (int tries = 0; tries < kMaxOpenTries; ++tries) {
    fd = Os(dev)->os_open(gsv, name, mode);
    if (fd != KCT_E_TOO_MANY) break;
    // The process is out of descriptors: let the pool give some back and try again.
    if (KDEV_shrink(gsv) < 0) break;
  }
  if (fd < 0) {
    if (!(mode & KCT_MODE_QUIET)) {
      const char letter[2] = {"RUC?"[access], '\0'};
      MSG_message(gsv, MCLASS_ERROR, KCT_E_OPEN, dev->name, name, letter);
    }
    return -2;
  }
  for (int i = 0; options != nullptr && options[i].key != 0; ++i) {
    if (options[i].key != KCT_OPT_POSITION || options[i].value == 0) continue;
    int64_t want = static_cast<int32_t>(options[i].value);
    if (want < 0 || Os(dev)->os_seek(gsv, fd, want, KCT_SEEK_SET) != want) {
      Os(dev)->os_close(gsv, fd);
      return -2;
    }
  }
  *handle_out = (static_cast<uint32_t>(kind & 15) << 24) + static_cast<uint32_t>(fd & 0xFFFF);
  return 0;
}

int uio_close(Gsv* gsv, const KctDevice* dev, uint32_t handle) {
  if (Os(dev)->os_close(gsv, Fd(handle)) == 0) return 0;
  MSG_message(gsv, MCLASS_ERROR, KCT_E_CLOSE, dev->name, Fd(handle));
  return -2;
}

// A transfer at the current position (negative offset) must stay inside 2 GB as well. The
// descriptor pool passes its known position negated; only -1 needs asking the OS.
bool CurrentRangeOk(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int32_t length,
                    const char* what) {
  int64_t at =
      offset < -1 ? -static_cast<int64_t>(offset) : Os(dev)->os_seek(gsv, Fd(handle), 0, 1);
  if (at < 0) at = 0;
  return KctRangeOk(gsv, handle, at, length, what);
}

int32_t uio_read(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int32_t length,
                 void* buffer) {
  if (Stopped(gsv)) return -2;
  if (offset < 0 && !CurrentRangeOk(gsv, dev, handle, offset, length, "read")) return -2;
  int32_t n = Os(dev)->os_read(gsv, Fd(handle), buffer, length, offset);
  if (n < 0) MSG_message(gsv, MCLASS_ERROR, KCT_E_READ, dev->name, Fd(handle), n, length);
  return n;
}

int32_t uio_write(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int32_t length,
                  const void* buffer) {
  if (Stopped(gsv)) return -2;
  if (offset < 0 && !CurrentRangeOk(gsv, dev, handle, offset, length, "write")) return -2;
  int32_t n = Os(dev)->os_write(gsv, Fd(handle), buffer, length, offset);
  if (n < 0) MSG_message(gsv, MCLASS_ERROR, KCT_E_WRITE, dev->name, Fd(handle), n, length);
  return n;
}

int32_t uio_getsize(Gsv* gsv, const KctDevice* dev, uint32_t handle) {
  if (Stopped(gsv)) return -2;
  const KctOsDevice* os = Os(dev);
  int64_t size =
      os->os_getsize ? os->os_getsize(gsv, Fd(handle)) : os->os_seek(gsv, Fd(handle), 0, 2);
  if (size < 0) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_SEEK, dev->name, Fd(handle), 0, "E");
    return -2;
  }
  if (size > kKctMaxPos)
    return KctFail(gsv, "%s descriptor %d: the file is larger than the 2 GB of container files",
                   dev->name, Fd(handle));
  return static_cast<int32_t>(size);
}

int32_t uio_seek(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int whence) {
  if (Stopped(gsv)) return -2;
  int64_t pos = Os(dev)->os_seek(gsv, Fd(handle), offset, whence);
  if (pos < 0) {
    const char letter[2] = {"SCE?"[whence & 3], '\0'};
    MSG_message(gsv, MCLASS_ERROR, KCT_E_SEEK, dev->name, Fd(handle), offset, letter);
    return -2;
  }
  if (pos > kKctMaxPos)
    return KctFail(gsv, "%s descriptor %d: position %ld is beyond the 2 GB of container files",
                   dev->name, Fd(handle), static_cast<long>(pos));
  return static_cast<int32_t>(pos);
}

// Write-through is the OS layer's sync; truncation cuts the file to zero bytes in place
// (ftruncate), so the file itself is never deleted and made again.
int uio_sync(Gsv* gsv, const KctDevice* dev, uint32_t handle, int flags) {
  if (Stopped(gsv)) return -2;
  if (flags & KCT_SYNC_TRUNCATE) {
    if (kos_ftruncate(Fd(handle), 0) != 0)
      return KctFail(gsv, "%s descriptor %d: the file could not be truncated", dev->name,
                     Fd(handle));
  }
  if (flags & KCT_SYNC_WRITE) {
    if (gio_sync(gsv, dev, handle, flags) < 0)
      return KctFail(gsv, "%s descriptor %d: the file could not be written to the disk", dev->name,
                     Fd(handle));
  }
  return 0;
}

int uio_touch(Gsv* gsv, const KctDevice* dev, int kind, const void* args, const char* name) {
  if (Stopped(gsv)) return -2;
  return gio_touch(gsv, dev, kind, args, name);
}

}  // namespace

const KctOsDevice kUioTable = {
    .dev =
        {
            .name = "UIO",
            .open = uio_open,
            .close = uio_close,
            .read = uio_read,
            .write = uio_write,
            .read_raw = uio_read,
            .write_raw = uio_write,
            // block_read, block_free, multi_read, multi_write, extend: the defaults
            .block_read = nullptr,
            .block_free = nullptr,
            .multi_read = nullptr,
            .multi_write = nullptr,
            .getsize = uio_getsize,
            .extend = nullptr,
            .seek = uio_seek,
            .setflags = nullptr,
            .sync = uio_sync,
            .opencnt = nullptr,
            .touch = uio_touch,
        },
    .index = KCT_DEV_UIO,
    .os_open = gio_open,
    .os_close = gio_close,
    .os_read = gio_read,
    .os_write = gio_write,
    .os_seek = gio_seek,
    .os_getsize = nullptr,
    .registers_cache = 0,
};
