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

// ---- collection ----

int zynLogLine(Gsv*, int, const char*, const char*) {
  return 0;
}

// ---- collection (maintenance: collection maps, style generation) ----

int zynCollMapIs(Gsv*, const char*) {
  return 0;
}

int zynCcfGenerate(Gsv* gsv, ZynCollection*, const char*, const char*) {
  return Unbuilt(gsv, "zynCcfGenerate");
}

// ---- collection (maintenance: optimize planners and steps, reaper, log trim, backup, purge) ----

int zynOptMergePlan(ZynCollection*, char*** names, int* count, uint32_t* figure, int, int* found) {
  *names = nullptr;
  *count = 0;
  *figure = 0;
  *found = 0;
  return 0;
}

int zynOptPartsPlan(ZynCollection*, char*** names, int* count, int) {
  *names = nullptr;
  *count = 0;
  return 0;
}

int zynMrgWork(ZynCore*, ZynCollection*, char**, int, int32_t, uint32_t) {
  return -2;
}

int zynOptWork(ZynCore*, ZynCollection*, TrnTrans*, int) {
  return -2;
}

int zynBkupArgsRead(ZynCore*, ZynCollection*, const char*, uint32_t) {
  return -2;
}

int zynPrgArgsRead(ZynCore*, ZynCollection*, const char*) {
  return -2;
}

int zynReapParts(ZynCollection*) {
  return 0;
}

int zynLogTrim(ZynCore*, ZynCollection*) {
  return 0;
}

// ---- knowledge ----

int KbObjOpen(Gsv* gsv, ZynSession*, ZynKB** out, const ZynKBOpenArg*) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "KbObjOpen");
}

int KbExpandBufAlloc(Gsv*, ZynCore*) {
  return 0;
}

void KbExpandBufFree(Gsv*, ZynCore*) {}

int KbExpNodeNew(ZynSession*, KbExpNode** out, int, ZynKB* const*, int) {
  if (out != nullptr) *out = nullptr;
  return 0;
}

void KbExpNodeFree(Gsv*, KbExpNode*) {}

int KastExpandBuild(Gsv* gsv, ZynSession*, uint16_t, ZynKB* const*, const char*, char** out) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "KastExpandBuild");
}

// ---- api (searches) ----

int zynSearchAdvance(Gsv*, ZynSearch*) {
  return 1;
}

DlstObj* zynSearchDocList(ZynSearch*) {
  return nullptr;
}
