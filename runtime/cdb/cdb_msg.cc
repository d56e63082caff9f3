// Reporting: every code goes out at the class its row of the message table gives it.
#include <cstdarg>

#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/cdb/cdb_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

int ClassOf(int code) {
  switch (code) {
#define ZYN_MSG(name, cls, value, text) \
  case (value):                         \
    return MCLASS_##cls;
#include <zyn/messages.def>
#undef ZYN_MSG
  }
  return MCLASS_ERROR;
}

}  // namespace

namespace zyn_cdb {

int Report(Gsv* gsv, int code, ...) {
  va_list args;
  va_start(args, code);
  MSG_messagev(gsv, ClassOf(code), code, args);
  va_end(args);
  return code;
}

KduLocale* Locale(Gsv* gsv) {
  return gsv != nullptr ? LocSessionLocale(gsv) : nullptr;
}

bool SameName(Gsv* gsv, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  return locStricmp(Locale(gsv), a, b) == 0;
}

}  // namespace zyn_cdb
