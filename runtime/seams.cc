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

// ---- query ----

int zynQParsersInit(ZynCore*) {
  return 0;
}

int zynQParsersFree(ZynCore*) {
  return 0;
}

int zynQHistoryNew(Gsv*, ZynSession*, ZynQHistory** out, const ZynQHistoryNewArg*) {
  if (out != nullptr) *out = nullptr;
  return 0;
}

int zynQHistorySetInfo(Gsv*, ZynQHistory*, const ZynQHistorySetInfoArg*) {
  return 0;
}

// ZynQueryParse is given no state (the session's record is a layer above), so it fails without
// a message; its caller in the public API reports API_E_UNBUILT beside the call, and that report
// goes with the stand-in.
int16_t ZynQueryParse(ZynSession*, intptr_t, const char*, uint16_t, const void*, void** tree,
                      uint16_t, ZynKB* const*, ZynQHistory*, const void*, void*) {
  if (tree != nullptr) *tree = nullptr;
  return -2;
}

namespace {

// The one default parser of the stand-ins: never written, so any thread may read it.
ZynQParser kDefaultParser = {
    25, nullptr, nullptr, nullptr, {}, nullptr, const_cast<char*>("Simple"), const_cast<char*>("")};

// The built-in numbers of query parsers.
bool BuiltinNumber(intptr_t parser) {
  return parser == 0 || parser == -99 || (parser >= -6 && parser <= -1);
}

char* CopyText(Gsv* gsv, const char* text) {
  return HEAP_strcpy(gsv, nullptr, text != nullptr ? text : "", HEAP_NO_COLOR);
}

}  // namespace

ZynQParser* zynQParserFind(ZynCore*, intptr_t parser, int) {
  if (BuiltinNumber(parser)) return &kDefaultParser;
  return reinterpret_cast<ZynQParser*>(parser);
}

int zynQParserCreate(Gsv* gsv, ZynSession* session, ZynQParser** out,
                     const ZynQParserNewArg* record) {
  if (out == nullptr || record == nullptr) return -2;
  *out = nullptr;
  ZynQParser* base = zynQParserFind(nullptr, record->base, 1);
  if (base == nullptr) return -11;
  auto* p = static_cast<ZynQParser*>(HEAP_alloc(gsv, nullptr, sizeof(ZynQParser), HEAP_NO_COLOR));
  if (p == nullptr) return -2;
  p->type = 25;
  p->session = session;
  p->core = base->core;
  memcpy(p->settings, base->settings, sizeof p->settings);
  p->name = CopyText(gsv, record->name != nullptr ? record->name : base->name);
  p->description =
      CopyText(gsv, record->description != nullptr ? record->description : base->description);
  if (p->name == nullptr || p->description == nullptr) {
    HEAP_free(gsv, nullptr, p->name);
    HEAP_free(gsv, nullptr, p->description);
    HEAP_free(gsv, nullptr, p);
    return -2;
  }
  *out = p;
  return 0;
}

int zynQueryCallbacksSet(Gsv*, ZynQueryCallbacks* callbacks, KbExpNode*, uint16_t, ZynKB* const*,
                         ZynQHistory*, ZynSession*) {
  if (callbacks != nullptr) *callbacks = ZynQueryCallbacks{};
  return 0;
}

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

// ---- api (document sources) ----

int zynDocSourceStyleDir(Gsv* gsv, ZynDocSource*, const char** dir) {
  if (dir != nullptr) *dir = nullptr;
  return Unbuilt(gsv, "zynDocSourceStyleDir");
}

// ---- retrieval (the engine task) ----

int RetEngAcalc(Gsv*, ZynSearch*) {
  return 1;
}

// ---- api (searches) ----

DlstObj* zynSearchDocList(ZynSearch*) {
  return nullptr;
}
