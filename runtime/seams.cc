// The stand-ins declared in seams.h (and the exported ones of the container layer that wait for
// the block cache's writer task and for the dumps), grouped under the package that will replace
// each. Packages with nothing to do yet succeed.
#include "runtime/seams.h"

#include <time.h>

#include <zyn/kct.h>
#include "runtime/os/kos_lib.h"

namespace {

constexpr int64_t kEpochOffset = 2082844800;  // seconds from 1904-01-01 to 1970-01-01

}  // namespace

// ---- Dates (runtime/dates). ----

int KDATE_initialize(Gsv*) {
  return 0;
}

uint32_t KDATE_now(Gsv*) {
  return static_cast<uint32_t>(kos_time() + kEpochOffset);
}

uint32_t KDATE_milli(Gsv*) {
  return kos_milli();
}

uint32_t KDATE_from_system(Gsv*, int64_t seconds1970) {
  int64_t d = seconds1970 + kEpochOffset;
  return (d <= 0 || d > UINT32_MAX) ? 0 : static_cast<uint32_t>(d);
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

int KDATE_import(Gsv*, const char*, uint32_t* date) {
  if (date != nullptr) *date = 0;
  return -2;
}

int KDATE_export(Gsv*, const char*, uint32_t, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return -2;
}

// ---- Locales in full (runtime/locale, runtime/locfiles). ----

int LocSetDateFormats(Gsv*, const char*, const char*) {
  return 0;
}

// ---- Configuration text and preferences (runtime/cdb). ----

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

// ---- Record database (storage/kdb). ----

int KDBE_initialize(Gsv*) {
  return 0;
}

// ---- Container files: the block cache's writer task and the dumps (storage/kct). ----

extern "C" {

// Pages are written by the caller's own sync: there is no writer task to push or cancel.
ZYN_API int16_t TASK_push(Gsv*, uintptr_t) {
  return 0;
}

ZYN_API int16_t TASK_cancel(Gsv*, uintptr_t) {
  return 0;
}

ZYN_API int KCM_dump(Gsv*) {
  return 0;
}

ZYN_API int KDEV_dump(Gsv*) {
  return 0;
}

}  // extern "C"
