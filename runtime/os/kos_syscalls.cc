// The table of system calls behind the primitives. Tests swap it to inject faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "runtime/os/kos_internal.h"

namespace {

int SysOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int SysFcntlLock(int fd, int command, struct flock* lock) {
  return ::fcntl(fd, command, lock);
}
int SysStat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int SysLstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}
int SysFstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int SysStatvfs(const char* path, struct statvfs* record) {
  return ::statvfs(path, record);
}
int SysClockGettime(clockid_t clock, struct timespec* now) {
  return ::clock_gettime(clock, now);
}
struct tm* SysLocaltime(const time_t* seconds, struct tm* fields) {
  return ::localtime_r(seconds, fields);
}
// tzset rewrites the C library's zone globals, so sessions started on several threads at once
// take turns: the zone is read where no other tzset is changing it.
long SysZoneWest() {
  static std::mutex zone;
  std::lock_guard<std::mutex> guard(zone);
  ::tzset();  // reads TZ again, so a changed zone setting is seen
  return ::timezone;
}

const KosSyscalls kPlatform = {
    .open = SysOpen,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .lseek = ::lseek,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .fstat = SysFstat,
    .stat = SysStat,
    .lstat = SysLstat,
    .access = ::access,
    .chmod = ::chmod,
    .unlink = ::unlink,
    .rename = ::rename,
    .mkdir = ::mkdir,
    .rmdir = ::rmdir,
    .chdir = ::chdir,
    .fcntl_lock = SysFcntlLock,
    .futimens = ::futimens,
    .utimensat = ::utimensat,
    .statvfs = SysStatvfs,
    .clock_gettime = SysClockGettime,
    .localtime_r = SysLocaltime,
    .zone_west = SysZoneWest,
    .link = ::link,
};

std::atomic<const KosSyscalls*> g_table{&kPlatform};

}  // namespace

const KosSyscalls& KosSys() {
  return *g_table.load(std::memory_order_acquire);
}

void KosFillStat(const struct stat& from, KosStat* to) {
  to->size = from.st_size;
  to->mode = from.st_mode;
  to->nlink = static_cast<uint32_t>(from.st_nlink);
  to->dev = from.st_dev;
  to->ino = from.st_ino;
  to->atime = from.st_atim.tv_sec;
  to->mtime = from.st_mtim.tv_sec;
  to->mtime_nsec = static_cast<uint32_t>(from.st_mtim.tv_nsec);
  to->ctime = from.st_ctim.tv_sec;
}

extern "C" ZYN_API const KosSyscalls* kos_syscalls_swap(const KosSyscalls* table) {
  return g_table.exchange(table != nullptr ? table : &kPlatform, std::memory_order_acq_rel);
}
