// The stand-ins declared in seams.h, grouped under the package that will replace each. Those
// that stand for a step a caller cannot do without (opening a collection, a knowledge base or a
// topic directory, parsing a security query) fail with API_E_UNBUILT naming themselves, so the
// caller's failure path runs as it will for a real failure; the others do nothing and succeed.
#include "runtime/seams.h"

#include <cstring>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/task.h>

#include "runtime/gsv.h"

namespace {

int Unbuilt(Gsv* gsv, const char* name) {
  MSG_message(gsv, MCLASS_ERROR, API_E_UNBUILT, name);
  return -2;
}

}  // namespace

// ---- collection (maintenance: backup) ----

int zynBkupArgsRead(ZynCore*, ZynCollection*, const char*, uint32_t) {
  return -2;
}

// ---- api (searches) ----

