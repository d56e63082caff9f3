// Files through the container layer: the existence test that keeps its handle, files as
// container handles, delete and rename (which must drop a kept handle first), file dates, the
// process id and sleeping.
#include <errno.h>
#include <string.h>

#include <string>

#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/thread.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"
#include "runtime/os/kos_lib.h"
#include "runtime/paths/paths_lib.h"
#include "storage/kct/kct_lib.h"

namespace {

constexpr int kYieldSleep = 0;
constexpr int kYieldFiles = 3;

// A handle kept by the existence test may name a file that is about to be deleted or replaced;
// switching the cache off and on again closes it, so the next open sees the disk.
void DropKeptHandle(Gsv* gsv) {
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

ZYN_API int IO_isfile(Gsv* gsv, const char* name) {
  return IsFile(gsv, name, true);
}

ZYN_API int IO_isfile_cache(Gsv* gsv, int on) {
  return KctKeepSwitch(gsv, on != 0 ? 1 : 0);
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
  DropKeptHandle(gsv);
  return PathsRemove(gsv, name, report_missing);
}

ZYN_API int IO_rename(Gsv* gsv, const char* old_name, const char* new_name) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  const char* o = old_name != nullptr ? old_name : "";
  const char* n = new_name != nullptr ? new_name : "";
  char from[IO_NAME_SIZE];
  char to[IO_NAME_SIZE];
  if (!IsFile(gsv, o, false) || !PathsPlatform(gsv, o, from) || !PathsPlatform(gsv, n, to))
    return MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, o, n);
  DropKeptHandle(gsv);
  // rename(2) replaces the target in one step: there is no moment without a file of that name.
  if (kos_rename(from, to) != 0) return MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, o, n);
  return 0;
}

ZYN_API int IO_filekdate(Gsv* gsv, const char* name, uint32_t* date) {
  if (date != nullptr) *date = 0;
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char platform[IO_NAME_SIZE];
  KosStat st{};
  if (!PathsPlatform(gsv, name, platform) || kos_stat(platform, &st) != 0) return -2;
  if (date != nullptr) *date = KDATE_from_system(gsv, st.mtime);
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
