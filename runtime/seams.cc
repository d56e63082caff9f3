// The stand-ins declared in seams.h. Each is the least behaviour its caller needs until the real
// package exists: packages with nothing to do yet succeed, threads are reported as unavailable,
// output slots go straight to the console, and character maps cannot be set.
#include "runtime/seams.h"

#include <errno.h>
#include <time.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/charset/charmap.h"
#include "runtime/gsv.h"
#include "runtime/memory/heap.h"
#include "runtime/os/kos.h"
#include "runtime/strings/format.h"
#include "runtime/strings/wildcard.h"

extern "C" {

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

// The locale package's state holds the character-set registry and the session's character map
// (runtime/gsv.h); locales themselves come with the locale package.
int KduLocalePkgInit(Gsv* gsv) {
  if (gsv == nullptr || gsv->locale_pkg != nullptr) return gsv ? 0 : -2;
  gsv->locale_pkg = static_cast<LocalePkg*>(HEAP_alloc(gsv, nullptr, sizeof(LocalePkg), 3));
  return gsv->locale_pkg != nullptr ? 0 : -2;
}

int KduLocalePkgDestroy(Gsv* gsv) {
  LocalePkg* pkg = gsv ? gsv->locale_pkg : nullptr;
  if (pkg == nullptr) return 0;
  if (pkg->charmap != nullptr) CSetFreeCharMap(gsv, pkg->charmap);
  pkg->charmap = nullptr;
  if (pkg->charmap_name != nullptr) HEAP_free(gsv, nullptr, pkg->charmap_name);
  // Every registered set goes, whatever copies it counts: the whole registry is torn down.
  for (int i = pkg->charset_count - 1; i >= 0; --i) {
    KduCharSet* set = pkg->charsets[i];
    if (set == nullptr) continue;
    for (CSetDriverBinding* b = set->bindings; b != nullptr; b = b->next)
      if (!(set->flags & CSET_FLAG_DESTROY_PENDING)) CSetCharSetDestroy(set, b);
    pkg->charsets[i] = nullptr;
    HEAP_destroy(gsv, set->heap);
  }
  if (pkg->charsets != nullptr) HEAP_free_huge(gsv, nullptr, pkg->charsets);
  HEAP_free(gsv, nullptr, pkg);
  gsv->locale_pkg = nullptr;
  return 0;
}

int KduLocaleDestroy(Gsv*, KduLocale*) {
  return 0;
}

// The built-in character sets are registered as templates; the built-in locales come with the
// locale package.
int LocRegisterBuiltins(Gsv* gsv) {
  for (const char* name : {"850", "8859"}) {
    KduCharSet* set = nullptr;
    if (CSetMakeBuiltInCharSet(gsv, name, &set, gsv->home_dir[0] ? gsv->home_dir : nullptr) < 0)
      return -2;
    if (CSetRegisterCharSet(gsv, set) < 0) {
      HEAP_destroy(gsv, set->heap);
      return -2;
    }
  }
  return 0;
}

int LocSetLocaleName(Gsv*, const char*) {
  return 0;
}
int LocSetSessionLocale(Gsv*) {
  return 0;
}

int LocSetSessionCharMap(Gsv* gsv, const char* name) {
  LocalePkg* pkg = gsv ? gsv->locale_pkg : nullptr;
  if (pkg == nullptr || name == nullptr) return -2;
  char* copy = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  if (copy == nullptr) return -2;
  if (pkg->charmap_name != nullptr) HEAP_free(gsv, nullptr, pkg->charmap_name);
  pkg->charmap_name = copy;
  KduCharSet* current = pkg->current_charset;
  CSetCharMap* map = nullptr;
  int status = CSetNewCharMap(gsv, current && current->name ? current->name : "850", name, &map);
  if (status < 0) return status;
  if (pkg->charmap != nullptr) CSetFreeCharMap(gsv, pkg->charmap);
  pkg->charmap = map;
  return 0;
}
int LocSetDateFormats(Gsv*, const char*, const char*) {
  return 0;
}

int KDBE_initialize(Gsv*) {
  return 0;
}

int DRVR_destroy(Gsv*) {
  return 0;
}

// Directory scan over the operating-system layer's listing, until the directory-listing package
// exists.
__attribute__((weak)) int IO_dirscan(Gsv* gsv, const char* directory, const char* pattern, int flags,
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

// Preferences: none are defined until the preference package exists. Weak, as the directory
// scan above, so the real packages replace them.
__attribute__((weak)) const char* PREF_get_value_string(Gsv*, const char*) { return nullptr; }


}  // extern "C"

// ---- Weak stand-ins (see seams.h). ----

namespace {

const uint8_t k850Class[256] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x08, 0x10, 0x10, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x10, 0x10, 0x00, 0x00, 0x00, 0x10,
    0x00, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21,
    0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x10, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
    0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x21, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x21, 0x21,
    0x21, 0x22, 0x21, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x21, 0x21, 0x22, 0x00, 0x21, 0x00, 0x00,
    0x22, 0x22, 0x22, 0x22, 0x22, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x21, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x22, 0x21, 0x21, 0x21, 0x21, 0x00, 0x21, 0x21, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00,
    0x21, 0x22, 0x21, 0x21, 0x22, 0x21, 0x00, 0x22, 0x21, 0x21, 0x21, 0x21, 0x22, 0x21, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

const uint8_t k850Upper[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x9A, 0x90, 0xB6, 0x8E, 0xB7, 0x8F, 0x80, 0xD2, 0xD3, 0xD4, 0xD8, 0xD7, 0xDE, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0xE2, 0x99, 0xE3, 0xEA, 0xEB, 0x98, 0x99, 0x9A, 0x9D, 0x9C, 0x9D, 0x9E, 0x9F,
    0xB5, 0xD6, 0xE0, 0xE9, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC7, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD1, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE5, 0xE5, 0xE6, 0xE8, 0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

const uint16_t k850Sort[256] = {
    0,   148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165,
    166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 1,   2,   3,   4,   5,   6,
    7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,
    26,  27,  28,  29,  30,  31,  32,  33,  34,  44,  46,  50,  52,  62,  64,  66,  68,  78,  80,
    82,  84,  86,  90,  100, 102, 104, 106, 109, 111, 121, 123, 125, 127, 132, 179, 180, 181, 182,
    183, 184, 35,  45,  47,  51,  53,  63,  65,  67,  69,  79,  81,  83,  85,  87,  91,  101, 103,
    105, 107, 110, 112, 122, 124, 126, 128, 133, 185, 186, 187, 188, 189, 48,  116, 55,  39,  137,
    41,  135, 49,  59,  57,  61,  73,  75,  77,  136, 134, 54,  139, 138, 95,  141, 97,  118, 120,
    131, 140, 115, 143, 190, 142, 191, 192, 37,  71,  93,  114, 89,  88,  193, 194, 195, 196, 197,
    198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 36,  38,  40,  208, 209, 210, 211, 212, 213,
    214, 215, 216, 217, 218, 219, 220, 221, 43,  42,  222, 223, 224, 225, 226, 227, 228, 229, 145,
    144, 58,  56,  60,  230, 70,  74,  72,  231, 232, 233, 234, 235, 76,  236, 92,  108, 94,  96,
    99,  98,  237, 147, 146, 113, 117, 119, 130, 129, 238, 239, 240, 241, 242, 243, 244, 245, 246,
    247, 248, 249, 250, 251, 252, 253, 254, 255,
};

}  // namespace

#define ZYN_WEAK __attribute__((weak))

extern "C" {

ZYN_WEAK int DRVR_connect(Gsv*, const char*, const char*, const char* const*, void** driver) {
  if (driver != nullptr) *driver = nullptr;
  return -2;
}

ZYN_WEAK void* DrvrRequestedEntry(void*, int) {
  return nullptr;
}

ZYN_WEAK int IO_findfile(Gsv*, const char*, const char* name, char* out, int) {
  if (out != nullptr && name != nullptr && out != name) {
    size_t n = strnlen(name, 255);
    memmove(out, name, n);
    out[n] = '\0';
  }
  return 1;
}

ZYN_WEAK int CSetParse(Gsv* gsv, const char* path, KduCharSet*) {
  MSG_message(gsv, MCLASS_ERROR, -31979, path ? path : "");
  return -2;
}

ZYN_WEAK int KFLOAT_import(Gsv*, const char* text, void* out) {
  unsigned char* bytes = static_cast<unsigned char*>(out);
  if (bytes == nullptr) return -2;
  memset(bytes, 0, 8);
  if (text == nullptr || text[0] == '\0') return -2;
  char buffer[256];
  size_t n = strnlen(text, sizeof buffer - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  for (size_t i = 0; i < n; ++i)
    if (buffer[i] == ',') buffer[i] = '.';
  char* end = nullptr;
  double d = strtod(buffer, &end);
  if (end == buffer || *end != '\0') return -2;
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  for (int i = 7; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<unsigned char>(bits & 0xFFu);
  return 0;
}

ZYN_WEAK int locCtype(KduLocale*, uint32_t character) {
  return k850Class[character & 0xFFu];
}

ZYN_WEAK uint32_t locToUpper(KduLocale*, uint32_t character) {
  return k850Upper[character & 0xFFu];
}

ZYN_WEAK int locUppercpy(KduLocale*, char* out, const char* text, int size) {
  if (out == nullptr || size < 1) return 0;
  int n = 0;
  for (; text != nullptr && text[n] != '\0' && n < size - 1; ++n)
    out[n] = static_cast<char>(k850Upper[static_cast<unsigned char>(text[n])]);
  out[n] = '\0';
  return n;
}

ZYN_WEAK int locStricmp(KduLocale*, const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a ? a : "");
  const auto* y = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;; ++x, ++y) {
    int vx = k850Sort[k850Upper[*x]], vy = k850Sort[k850Upper[*y]];
    if (vx != vy) return vx - vy;
    if (*x == 0) return 0;
  }
}

ZYN_WEAK uint32_t locSortOrderValue(KduLocale*, uint32_t character) {
  return k850Sort[character & 0xFFu];
}

ZYN_WEAK int locOrdinalChar(KduLocale*, uint32_t value, uint32_t* character) {
  uint32_t found = 0;
  for (uint32_t b = 0; b < 256; ++b) {
    if (k850Sort[b] == (value & 0xFFFFu)) {
      found = b;
      break;
    }
  }
  if (character != nullptr) *character = found;
  return 0;
}

}  // extern "C"
