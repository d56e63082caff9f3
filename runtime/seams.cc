// The stand-ins declared in seams.h. Each is the least behaviour its caller needs until the real
// package exists: packages with nothing to do yet succeed, threads are reported as unavailable,
// output slots go straight to the console, and character maps cannot be set.
#include "runtime/seams.h"

#include <errno.h>
#include <time.h>

#include <charconv>
#include <cstring>

#include "runtime/gsv.h"
#include "runtime/memory/allocator.h"
#include "runtime/memory/heap.h"
#include "runtime/os/kos.h"
#include "runtime/strings/format.h"
#include "runtime/strings/wildcard.h"

extern "C" {

int ConsoleInit(void) {
  return 0;
}

int ConsoleDisplay(Gsv*, const char* text, int length, int error) {
  if (length <= 0) return 0;
  return kos_write(error > 0 ? 2 : 1, text, length) == length ? 0 : -2;
}

int IO_init_find(Gsv* gsv, const char*, const char*, const char* first_directory) {
  // Nothing reads installation files yet: keep the home directory for the search that comes
  // with the path package and report the installation as found.
  if (gsv && first_directory) {
    size_t n = strnlen(first_directory, sizeof gsv->home_dir);
    if (n < sizeof gsv->home_dir) {
      memcpy(gsv->home_dir, first_directory, n);
      gsv->home_dir[n] = '\0';
    }
  }
  return 0;
}

char* WRAP_filearg(Gsv* gsv, const char* argument) {
  // The argument in internal form as a session-heap copy; a name too long is refused.
  char name[IO_NAME_SIZE];
  if (argument == nullptr || IO_fname_import(gsv, argument, name) == nullptr) return nullptr;
  return HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
}

int CDB_initialize(Gsv*) {
  return 0;
}
int PREF_create(Gsv*) {
  return 0;
}
int PREF_destroy(Gsv*) {
  return 0;
}
int UTL_PREF_init(Gsv*, int*, char**) {
  return 0;
}

int KDATE_initialize(Gsv*) {
  return 0;
}

uint32_t KDATE_now(Gsv*) {
  // Seconds from 1904-01-01 to 1970-01-01.
  constexpr uint32_t kEpochOffset = 2082844800u;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec) + kEpochOffset;
}

uint32_t KDATE_from_system(Gsv*, int64_t seconds1970) {
  constexpr int64_t kEpochOffset = 2082844800;  // seconds from 1904-01-01 to 1970-01-01
  int64_t d = seconds1970 + kEpochOffset;
  return (d <= 0 || d > UINT32_MAX) ? 0 : static_cast<uint32_t>(d);
}

uint32_t KDATE_milli(Gsv*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

char* KDATE_asctime(Gsv*) {
  static thread_local char text[32];
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local) == 0)
    text[0] = '\0';
  return text;
}

int KFLOAT_export(Gsv*, const void* value, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return -2;
  auto fail = [&] {
    const char err[] = "ERR";
    int n = size - 1 < 3 ? size - 1 : 3;
    memcpy(buffer, err, n);
    buffer[n] = '\0';
    return -2;
  };
  if (value == nullptr) return fail();
  const unsigned char* b = static_cast<const unsigned char*>(value);
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
  double d;
  memcpy(&d, &bits, sizeof d);
  if (d != d || d - d != 0) return fail();  // NaN or infinity
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, d);
  if (r.ec != std::errc()) return fail();
  size_t n = static_cast<size_t>(r.ptr - text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

int KduLocalePkgInit(Gsv*) {
  return 0;
}
int KduLocalePkgDestroy(Gsv*) {
  return 0;
}
int KduLocaleDestroy(Gsv*, KduLocale*) {
  return 0;
}
int CSetCharMapPkgInit(Gsv*) {
  return 0;
}
int CSetCharMapPkgDestroy(Gsv*) {
  return 0;
}
int LocRegisterBuiltins(Gsv*) {
  return 0;
}
int LocSetLocaleName(Gsv*, const char*) {
  return 0;
}
int LocSetSessionLocale(Gsv*) {
  return 0;
}
// No character map exists yet, so naming one cannot succeed.
int LocSetSessionCharMap(Gsv*, const char*) {
  return -2;
}
int LocSetDateFormats(Gsv*, const char*, const char*) {
  return 0;
}

int KDBE_initialize(Gsv*) {
  return 0;
}

int ThreadPkgInitOS(Gsv*) {
  return -2;
}
int SemaPkgInit(Gsv*) {
  return -2;
}
void SemaPkgTerm(void) {}
int TaskPkgInit(Gsv*) {
  return -2;
}
int TaskPkgTerm(Gsv*) {
  return 0;
}
int ThreadSleep(Gsv*, int) {
  return -2;
}

int DRVR_destroy(Gsv*) {
  return 0;
}

int MemStatsInit(Gsv* gsv, int32_t limit_kb) {
  if (gsv == nullptr) return -2;
  gsv->mem.limit_kb = limit_kb > 0 ? limit_kb : 0;
  gsv->mem.budget_kb = gsv->mem.limit_kb;
  return 0;
}

int MemStatsTerm(Gsv*) {
  return 0;
}

int MemStatsAdd(Gsv* gsv, int32_t bytes) {
  if (gsv == nullptr) return 0;
  // used_kb * 1024 + used_rem grows by bytes; the remainder stays in 0..1023.
  int64_t total = static_cast<int64_t>(gsv->mem.used_kb) * 1024 + gsv->mem.used_rem + bytes;
  int64_t kb = total >= 0 ? total / 1024 : -((-total + 1023) / 1024);
  gsv->mem.used_kb = static_cast<int32_t>(kb);
  gsv->mem.used_rem = static_cast<int32_t>(total - kb * 1024);
  return 0;
}

int MemStatsCheckMemsize(Gsv*) {
  return 0;
}

// Mutexes: without the thread package the semaphore package is never started, and then every
// locking operation succeeds at once and does nothing.
int MutexInit(Gsv*, Mutex*, int) {
  return 0;
}
int MutexDestroy(Gsv*, Mutex*) {
  return 0;
}
int MutexLock(Gsv*, Mutex*) {
  return 0;
}
int MutexTryLock(Gsv*, Mutex*) {
  return 0;
}
int MutexUnlock(Gsv*, Mutex*) {
  return 0;
}

// Heap allocator: until the allocator objects exist, the operations run on the session heap and
// destroy frees the record (its users free their blocks before destroying it). Weak, so the real
// allocator replaces it.
namespace {
struct SeamHeapAllocator {
  KAllocator ops;
  Gsv* gsv;
};
SeamHeapAllocator* SeamHeap(KAllocator* a) { return reinterpret_cast<SeamHeapAllocator*>(a); }
uint32_t SeamHugeSize(size_t size) { return static_cast<uint32_t>(size == 0 ? 1 : size); }
void* SeamHeapAllocate(KAllocator* a, size_t size) {
  if (size > UINT32_MAX) return nullptr;
  return HEAP_alloc_huge(SeamHeap(a)->gsv, nullptr, SeamHugeSize(size), 0);
}
void* SeamHeapReallocate(KAllocator* a, void* block, size_t size) {
  if (size > UINT32_MAX) return nullptr;
  if (block == nullptr) return SeamHeapAllocate(a, size);
  return HEAP_realloc_huge(SeamHeap(a)->gsv, nullptr, block, SeamHugeSize(size), 0);
}
int SeamHeapFree(KAllocator* a, void* block) {
  if (block == nullptr) return 0;
  return HEAP_free_huge(SeamHeap(a)->gsv, nullptr, block) < 0 ? -2 : 0;
}
void SeamHeapDestroy(KAllocator* a) { HEAP_free(SeamHeap(a)->gsv, nullptr, a); }
}  // namespace

__attribute__((weak)) KAllocator* KHeapAllocatorNew(Gsv* gsv, const char*) {
  if (gsv == nullptr) return nullptr;
  auto* a = static_cast<SeamHeapAllocator*>(HEAP_alloc(gsv, nullptr, sizeof(SeamHeapAllocator), 0));
  if (a == nullptr) return nullptr;
  a->ops = KAllocator{SeamHeapAllocate, SeamHeapReallocate, SeamHeapFree, SeamHeapDestroy};
  a->gsv = gsv;
  return &a->ops;
}

// Directory scan over the operating-system layer's listing, until the directory-listing package
// exists.
int IO_dirscan(Gsv* gsv, const char* directory, const char* pattern, int flags,
               IoDirScanFn function, uintptr_t argument) {
  if (function == nullptr) return -2;
  if (directory == nullptr || directory[0] == '\0') directory = ".";
  if (pattern == nullptr || pattern[0] == '\0') pattern = "*";
  if (strlen(directory) > 255 || strlen(pattern) > 255) return -2;
  if (UTL_yield(gsv, 2) != 0) return -2;
  KosDir* dir = kos_opendir(directory);
  if (dir == nullptr) {
    if (errno == ENOENT) return 0;  // a missing directory lists as empty
    MSG_perror(gsv, "opendir", errno);
    return -2;
  }
  int result = 0;
  char path[256];
  while (KosDirent* entry = kos_readdir(dir)) {
    const char* name = entry->name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (STR_wildcard_match(gsv, pattern, name, 256, 1) != 1) continue;
    if (STR_sprintf(gsv, path, sizeof path, "%s/%s", directory, name) < 0) continue;
    if ((flags & 1) == 0 && IO_isdir(gsv, path) > 0) continue;
    int r = function(gsv, argument, path, nullptr);
    if (r < 0) {
      result = r == -1 ? -1 : -2;
      break;
    }
    result = r;
  }
  kos_closedir(dir);
  return result;
}

// Preferences: none are defined until the preference package exists.
const char* PREF_get_value_string(Gsv*, const char*) { return nullptr; }

// Locale operations of a null locale, for the ASCII range.
int locToUpper(KduLocale*, int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

int locCtype(KduLocale*, int c) {
  if (c >= 'A' && c <= 'Z') return 33;
  if (c >= 'a' && c <= 'z') return 34;
  if (c >= '0' && c <= '9') return 4;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 8;
  return 0;
}

int locStricmp(KduLocale* locale, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  while (true) {
    int ca = locToUpper(locale, static_cast<unsigned char>(*a));
    int cb = locToUpper(locale, static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
    ++a;
    ++b;
  }
}

}  // extern "C"
