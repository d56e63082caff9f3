// Dynamic libraries, sleeping and system figures of the operating-system layer, and the cap on
// the descriptors the container layer's pool may keep open.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <mutex>
#include <string>

#include "runtime/os/kos_internal.h"

namespace {

// Too large a figure sticks at the top instead of wrapping negative: 3,000,000,000 becomes
// 2,147,483,647. The parameter is unsigned, so callers must rule out a negative "unknown" first;
// -1 would come out as the maximum.
int32_t Clamp32(uint64_t value) {
  return value > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

// A figure of /proc/meminfo in kilobytes, or -1.
int64_t MeminfoKb(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  int64_t value = 0;
  std::string unit;
  // Reads name, number and unit in threes, so the loop ends at the first line without a unit. A
  // key must stand before that line, as MemTotal and MemAvailable do.
  while (in >> name >> value >> unit) {
    if (name.size() > 1 && name.back() == ':' && name.compare(0, name.size() - 1, key) == 0)
      return value;
  }
  return -1;
}

// Found on first use; both never change, so a racing second thread finds the same values.
std::atomic<int> g_processors{0};
std::atomic<int> g_pagesize{0};
std::atomic<int> g_file_cap{0};

// The sysconf figure name, asked once and kept in cell; fallback where the platform has none.
int Sysconf(std::atomic<int>& cell, int name, int fallback) {
  // A cell of 0 means "not asked yet". The fallback must therefore be positive, or each call would
  // ask the platform again.
  int n = cell.load();
  if (n == 0) {
    long v = sysconf(name);
    n = v > 0 ? static_cast<int>(v) : fallback;
    cell.store(n);
  }
  return n;
}

int Processors() {
  return Sysconf(g_processors, _SC_NPROCESSORS_ONLN, 1);
}

int PageSize() {
  return Sysconf(g_pagesize, _SC_PAGESIZE, 4096);
}

// Descriptors left to the rest of the process (listings, lock files, the application).
constexpr rlim_t kReserve = 64;
constexpr int kCap = 8192;

// Computed once, so a later change of the process's limit is not seen. The result lies between 16
// and kCap: a limit of 1024 gives 960, 70 gives 16, and an unlimited or unreadable one gives 8192.
int FileCap() {
  int cap = g_file_cap.load();
  if (cap == 0) {
    cap = kCap;
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      // Compared before subtracting because rlim_t is unsigned: a limit below kReserve would wrap
      // to a huge number.
      rlim_t usable = rl.rlim_cur > kReserve + 16 ? rl.rlim_cur - kReserve : 16;
      cap = static_cast<int>(std::min<rlim_t>(usable, kCap));
    }
    g_file_cap.store(cap);
  }
  return cap;
}

}  // namespace

int kos_getpid() {
  return static_cast<int>(getpid());
}

namespace {

// The thread slot: made once per process; a refusal is remembered.
struct ThreadSlot {
  std::once_flag once;
  pthread_key_t key{};
  bool made = false;
};

ThreadSlot& Slot() {
  static ThreadSlot* slot = new ThreadSlot;  // lives as long as the process
  return *slot;
}

}  // namespace

int kos_thread_slot_init() {
  ThreadSlot& s = Slot();
  // The key has no destructor, so a thread that ends does not free its value; whoever set it must.
  std::call_once(s.once, [&s] { s.made = pthread_key_create(&s.key, nullptr) == 0; });
  return s.made ? 0 : -2;
}

// Null means that this thread has stored nothing or that the slot could not be made. Making the
// slot here lets a caller read before any explicit init.
void* kos_thread_slot_get() {
  ThreadSlot& s = Slot();
  return kos_thread_slot_init() == 0 ? pthread_getspecific(s.key) : nullptr;
}

int kos_thread_slot_set(void* value) {
  ThreadSlot& s = Slot();
  if (kos_thread_slot_init() != 0) return -2;
  return pthread_setspecific(s.key, value) == 0 ? 0 : -2;
}

extern "C" {

ZYN_API void* kos_dlopen(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the library's symbols from satisfying later loads.
  return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

ZYN_API void* kos_dlsym(void* handle, const char* symbol) {
  if (handle == nullptr || symbol == nullptr) return nullptr;
  return dlsym(handle, symbol);
}

ZYN_API int kos_dlclose(void* handle) {
  if (handle == nullptr) return -1;
  return dlclose(handle) == 0 ? 0 : -1;
}

ZYN_API const char* kos_dlerror(void) {
  dlerror();  // clears the platform's pending text
  errno = ENOSYS;
  return nullptr;
}

ZYN_API int64_t kos_time(void) {
  struct timespec now {};
  if (KosSys().clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec);
}

// Milliseconds from a clock that setting the date does not move. The count wraps after 2^32 ms,
// about 49.7 days, so compare two readings by unsigned subtraction.
ZYN_API uint32_t kos_ticks(void) {
  struct timespec now {};
  if (KosSys().clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

ZYN_API int kos_localtime(int64_t seconds, struct tm* fields) {
  if (fields == nullptr) return -1;
  const time_t t = static_cast<time_t>(seconds);
  // Rejects a time that does not survive the conversion where time_t is narrower than 64 bits.
  if (static_cast<int64_t>(t) != seconds) return -1;
  return KosSys().localtime_r(&t, fields) != nullptr ? 0 : -1;
}

ZYN_API long kos_zone_west(void) {
  return KosSys().zone_west();
}

ZYN_API int kos_usleep(uint32_t microseconds) {
  // Whole milliseconds only, rounded down: 2500 sleeps 2 ms, and anything below 1000 asks for no
  // delay. 1,234,567 becomes 1 s and 234,000,000 ns.
  uint32_t ms = microseconds / 1000;
  struct timespec want {
    static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
  };
  struct timespec left {};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
  return 0;
}

ZYN_API int kos_statfs(const char* path, KosStatfs* record) {
  if (path == nullptr || record == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct statvfs vfs {};
  if (KosSys().statvfs(path, &vfs) != 0) return -1;
  // Keeps the address, not a copy, so the caller's string must outlive any use of this field.
  record->path = reinterpret_cast<uintptr_t>(path);
  // Block counts are in units of f_frsize; f_bsize stands in only when that is 0.
  record->bsize = Clamp32(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  record->blocks = Clamp32(vfs.f_blocks);
  record->bfree = Clamp32(vfs.f_bavail);
  record->bavail = Clamp32(vfs.f_bavail);
  record->files = -1;
  record->ffree = -1;
  record->fsid = static_cast<int32_t>(vfs.f_fsid & 0xFFFFFFFFu);
  record->namemax = Clamp32(vfs.f_namemax);
  return 0;
}

ZYN_API int kos_sysinfo(KosSysinfo* record) {
  if (record == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // -1 marks a figure as unknown and stays wherever the platform gives none.
  record->processors = record->pagesize = record->phys_total_kb = record->phys_avail_kb =
      record->virt_total_kb = record->virt_avail_kb = -1;
  record->processors = Processors();
  record->pagesize = PageSize();
  int64_t total = MeminfoKb("MemTotal");
  int64_t avail = MeminfoKb("MemAvailable");
  if (total >= 0) record->phys_total_kb = Clamp32(static_cast<uint64_t>(total));
  if (avail >= 0) record->phys_avail_kb = Clamp32(static_cast<uint64_t>(avail));
  // The address space of a 64-bit process exceeds what the fields hold.
  uint64_t space = uint64_t{1} << 47;
  struct rlimit rl {};
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < space)
    space = rl.rlim_cur;
  // Without a lower limit, 2^47 / 1024 is 2^37 and clamps to 2,147,483,647; a 4 GiB limit gives
  // 4,194,304.
  record->virt_total_kb = Clamp32(space / 1024);
  record->virt_avail_kb = Clamp32(space / 1024);
  return 0;
}

ZYN_API int kos_getpagesize(void) {
  return PageSize();
}

ZYN_API int kos_getrusage(int, KosRusage* record) {
  if (record == nullptr) return 0;
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  auto units = [](const struct timeval& tv) {
    // Units of 100 ns: 1.5 s becomes 15,000,000.
    return static_cast<int64_t>(tv.tv_sec) * 10000000 + static_cast<int64_t>(tv.tv_usec) * 10;
  };
  record->user_time = units(ru.ru_utime);
  record->kernel_time = units(ru.ru_stime);
  int64_t avail = MeminfoKb("MemAvailable");
  // Kilobytes to pages: 8,000,000 kB at 4096 bytes a page is 2,000,000. An unknown figure is 0
  // here, not -1 as in kos_sysinfo.
  record->avail_pages = avail >= 0 ? Clamp32(static_cast<uint64_t>(avail) * 1024 / PageSize()) : 0;
  record->one = 1;
  record->zero = 0;
  return 0;
}

ZYN_API int kos_getrlimit(int, void*) {
  errno = ENOSYS;
  return -1;
}

ZYN_API int kos_setrlimit(int, const void*) {
  errno = ENOSYS;
  return -1;
}

ZYN_API long kos_sysconf(int) {
  errno = ENOSYS;
  return -1;
}

ZYN_API int kos_max_open_files(Gsv*, int requested) {
  // No request stands for 16384, which FileCap then always lowers, since it never exceeds 8192.
  int n = requested <= 0 ? 16384 : requested;
  return std::min(n, FileCap());
}

}  // extern "C"
