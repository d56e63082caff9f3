// The stand-ins declared in seams.h. Each is the least behaviour its caller needs until the real
// package exists: packages with nothing to do yet succeed, threads are reported as unavailable,
// output slots go straight to the console, and character maps cannot be set.
#include "runtime/seams.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zyn/charmap.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kfloat.h>
#include <zyn/kos.h>
#include <zyn/tpop.h>
#include <zyn/wildcard.h>
#include "runtime/gsv.h"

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

extern "C" {

int CSetParse(Gsv* gsv, const char* path, KduCharSet*) {
  MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path ? path : "");
  return -2;
}

int TstrCmpParseKw(Gsv* gsv, CdbNode*, TstrCmpMember** list, const char*) {
  if (list != nullptr) *list = nullptr;
  MSG_message(gsv, MCLASS_ERROR, MSG_S_VERBATIM, "compound token streams are not available");
  return -2;
}

int TstrCmpParseFree(Gsv*, TstrCmpMember** list) {
  if (list != nullptr) *list = nullptr;
  return 0;
}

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
