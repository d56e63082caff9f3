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

#include <zyn/charmap.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/wildcard.h>
#include "runtime/gsv.h"

extern "C" {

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

int LocSetDateFormats(Gsv*, const char*, const char*) {
  return 0;
}

int KDBE_initialize(Gsv*) {
  return 0;
}

// Preferences: none are defined until the preference package exists.
const char* PREF_get_value_string(Gsv*, const char*) {
  return nullptr;
}

int CSetParse(Gsv* gsv, const char* path, KduCharSet*) {
  MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path ? path : "");
  return -2;
}

int KFLOAT_import(Gsv*, const char* text, void* out) {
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

int KDATE_import(Gsv*, const char*, uint32_t* date) {
  if (date != nullptr) *date = 0;
  return -2;
}

int KDATE_export(Gsv*, const char*, uint32_t, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return -2;
}

}  // extern "C"
