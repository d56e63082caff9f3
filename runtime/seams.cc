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
#include "runtime/dates/kfloat.h"
#include "runtime/gsv.h"
#include "runtime/memory/heap.h"
#include "runtime/os/kos.h"
#include "runtime/strings/format.h"
#include "runtime/strings/wildcard.h"
#include "runtime/tokens/tpop.h"

extern "C" {

char* KDATE_asctime(Gsv*) {
  static thread_local char text[32];
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local) == 0)
    text[0] = '\0';
  return text;
}

int LocSetDateFormats(Gsv*, const char*, const char*) {
  return 0;
}

int CSetParse(Gsv* gsv, const char* path, KduCharSet*) {
  MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path ? path : "");
  return -2;
}

int TstrCmpParseKw(Gsv* gsv, CdbNode*, TstrCmpMember** list, const char* name) {
  if (list != nullptr) *list = nullptr;
  MSG_message(gsv, MCLASS_ERROR, -4, "compound token streams are not available");
  (void)name;
  return -2;
}

int TstrCmpParseFree(Gsv*, TstrCmpMember** list) {
  if (list != nullptr) *list = nullptr;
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

int XDATE_import(Gsv*, const char*, uint32_t* xdate) {
  if (xdate != nullptr) *xdate = 0;
  return -2;
}

int XDATE_export(Gsv*, const char*, uint32_t, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return -2;
}

namespace {

// The outcome of a comparison result c (negative, 0, positive) under operators "=" to "<=" and
// "Contains", negated by Not; 0 for any other operator.
int CompareOutcome(int code, int c) {
  int pass;
  switch (code & TPOP_OP_MASK) {
    case TPOP_EQ:
    case TPOP_CONTAINS:
      pass = c == 0;
      break;
    case TPOP_GT:
      pass = c > 0;
      break;
    case TPOP_LT:
      pass = c < 0;
      break;
    case TPOP_GE:
      pass = c >= 0;
      break;
    case TPOP_LE:
      pass = c <= 0;
      break;
    default:
      return 0;
  }
  return (code & TPOP_MOD_NOT) ? !pass : pass;
}

}  // namespace

int TpOp_datetest(Gsv*, int code, uint32_t value, uint32_t bound) {
  return CompareOutcome(code, (value > bound) - (value < bound));
}

int TpOp_xdatetest(Gsv*, int code, uint32_t value, uint32_t bound) {
  return CompareOutcome(code, (value > bound) - (value < bound));
}

int TpOp_floattest(Gsv* gsv, int code, const void* value, const void* bound) {
  return value != nullptr && bound != nullptr ? CompareOutcome(code, KFLOAT_cmp(gsv, value, bound))
                                              : 0;
}

}  // extern "C"
