// The stand-ins declared in seams.h. Each is the least behaviour its caller needs until the real
// package exists: packages with nothing to do yet succeed, threads are reported as unavailable,
// output slots go straight to the console, and character maps cannot be set.
#include "runtime/seams.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "runtime/gsv.h"
#include "runtime/memory/heap.h"
#include "runtime/os/kos.h"
#include "runtime/strings/format.h"

extern "C" {

int IO_initialize(Gsv*) {
  return 0;
}
int IO_terminate(Gsv*) {
  return 0;
}
int IO_stdio_destroy(Gsv*) {
  return 0;
}

int IO_fputs(Gsv* gsv, const char* text, int slot) {
  if (text == nullptr) return 0;
  if (slot < 1 || slot > 3) {
    UTL_internal_error(gsv, 1, "invalid arg to display_string");
    slot = 1;
  }
  return ConsoleDisplay(gsv, text, static_cast<int>(strlen(text)), slot >= 2 ? 1 : 0);
}

}  // extern "C"

namespace {

int VPrintSlot(Gsv* gsv, int slot, const char* format, va_list args) {
  char text[256];
  int n = STR_vsprintf(gsv, text, sizeof text, format, args);
  if (n < 0) return n;
  return IO_fputs(gsv, text, slot);
}

}  // namespace

extern "C" {

int IO_fprintf(Gsv* gsv, int slot, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = VPrintSlot(gsv, slot, format, args);
  va_end(args);
  return n;
}

int IO_printf(Gsv* gsv, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = VPrintSlot(gsv, 1, format, args);
  va_end(args);
  return n;
}

int IO_init_progname(Gsv* gsv, const char* argv0) {
  if (gsv == nullptr) return -2;
  const char* name = argv0 ? argv0 : "";
  if (const char* slash = strrchr(name, '/')) name = slash + 1;
  size_t n = strnlen(name, sizeof gsv->progname - 1);
  memcpy(gsv->progname, name, n);
  gsv->progname[n] = '\0';
  return 0;
}

const char* IO_get_progname(Gsv* gsv) {
  return gsv ? gsv->progname : "";
}

int IO_isfile_cache(Gsv*, int) {
  return 0;
}
int IO_set_kos_context(Gsv*, uint32_t) {
  return 0;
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

char* IO_fname_export(Gsv*, const char* name, char* out) {
  // Internal names are already in platform form on this platform; a name that does not fit is
  // refused, never cut.
  if (name == nullptr) name = "";
  size_t n = strlen(name);
  if (n >= 256) return nullptr;
  memcpy(out, name, n + 1);
  return out;
}

char* WRAP_filearg(Gsv* gsv, const char* argument) {
  // Platform names are internal names here; the copy lives on the session heap.
  if (argument == nullptr || strlen(argument) >= 256) return nullptr;
  return HEAP_strcpy(gsv, nullptr, argument, HEAP_NO_COLOR);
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

uint32_t KDATE_milli(Gsv*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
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

int KCT_initialize(Gsv*, uint32_t, int32_t) {
  return 0;
}
int KCT_destroy(Gsv*) {
  return 0;
}
int KCT_set_state(Gsv*, int, int value) {
  return value;
}
int KDBE_initialize(Gsv*) {
  return 0;
}
int KDEV_borrow_fptr(Gsv*, int) {
  return 0;
}

int CSetImportStateFree(CSetCharMap*, void*) { return 0; }
int CSetExportStateFree(CSetCharMap*, void*) { return 0; }

int DRVR_destroy(Gsv*) {
  return 0;
}

int kos_sysinfo(KosSysInfo* info) {
  if (info == nullptr) return -1;
  *info = KosSysInfo{-1, -1, -1, -1, -1, -1};
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  long page = sysconf(_SC_PAGESIZE);
  if (processors > 0) info->processors = static_cast<int32_t>(processors);
  if (page > 0) info->page_size = static_cast<int32_t>(page);
  // The 64-bit address space is far beyond a 32-bit count of kilobytes.
  info->total_virt_kb = INT32_MAX;
  info->avail_virt_kb = INT32_MAX;
  auto clamp = [](long long kb) { return static_cast<int32_t>(kb > INT32_MAX ? INT32_MAX : kb); };
  if (FILE* f = fopen("/proc/meminfo", "re")) {
    char line[128];
    while (fgets(line, sizeof line, f) != nullptr) {
      long long kb = 0;
      if (sscanf(line, "MemTotal: %lld kB", &kb) == 1) info->total_phys_kb = clamp(kb);
      if (sscanf(line, "MemAvailable: %lld kB", &kb) == 1) info->avail_phys_kb = clamp(kb);
    }
    fclose(f);
  }
  return 0;
}

}  // extern "C"
