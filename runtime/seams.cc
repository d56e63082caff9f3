// The stand-ins declared in seams.h. Each is the least behaviour its caller needs until the real
// package exists: packages with nothing to do yet succeed, threads are reported as unavailable,
// output slots go straight to the console, and character maps cannot be set.
#include "runtime/seams.h"

#include <errno.h>
#include <time.h>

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

char* KDATE_asctime(Gsv*) {
  static thread_local char text[32];
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local) == 0)
    text[0] = '\0';
  return text;
}

int KDBE_initialize(Gsv*) {
  return 0;
}

// Preferences: none are defined until the preference package exists.
const char* PREF_get_value_string(Gsv*, const char*) {
  return nullptr;
}

int CSetParse(Gsv* gsv, const char* path, KduCharSet*) {
  MSG_message(gsv, MCLASS_ERROR, -31979, path ? path : "");
  return -2;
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
