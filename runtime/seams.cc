// The stand-ins declared in seams.h, grouped under the package that will replace each. Those
// that stand for a step a caller cannot do without (opening a collection, a knowledge base or a
// topic directory, parsing a security query) fail with API_E_UNBUILT naming themselves, so the
// caller's failure path runs as it will for a real failure; the others do nothing and succeed.
#include "runtime/seams.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include <zyn/heap.h>
#include <zyn/msg.h>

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

// ---- retrieval ----

int DfldSecNew(Gsv*, const char*, uint32_t, void*) {
  return 0;
}

namespace {

// The numbered fields of the DfldNew stand-in, of every session, on their sessions' heaps.
struct SeamField {
  SeamField* next;
  Gsv* gsv;
  char name[8];
  uint32_t uses;
  void* program;
};
std::mutex seam_fields_lock;
SeamField* seam_fields = nullptr;
uint32_t seam_field_number = 0;

SeamField** SeamFieldFind(Gsv* gsv, const char* name) {
  for (SeamField** f = &seam_fields; *f != nullptr; f = &(*f)->next)
    if ((*f)->gsv == gsv && strcmp((*f)->name, name) == 0) return f;
  return nullptr;
}

}  // namespace

int DfldRelease(Gsv* gsv, const char* name) {
  if (name == nullptr || name[0] != '#') return 0;
  SeamField* gone = nullptr;
  {
    std::lock_guard<std::mutex> hold(seam_fields_lock);
    SeamField** f = SeamFieldFind(gsv, name);
    if (f == nullptr) return -2;
    if (--(*f)->uses == 0) {
      gone = *f;
      *f = gone->next;
    }
  }
  if (gone != nullptr) {
    const GsvPartTopics* topics = gsv->hooks.part_topics;
    if (gone->program != nullptr && topics != nullptr && topics->program_free != nullptr)
      topics->program_free(gsv, gone->program);
    HEAP_free(gsv, nullptr, gone);
  }
  return 0;
}

int DfldNew(Gsv* gsv, char* name, const DfldSpec* spec) {
  if (name == nullptr || spec == nullptr || name[0] != '\0') return -2;
  void* program = spec->program;
  if (program == nullptr && spec->node != 0) {
    const GsvPartTopics* topics = gsv->hooks.part_topics;
    if (topics == nullptr || topics->compile == nullptr) return Unbuilt(gsv, "DfldNew");
    if (topics->compile(gsv, nullptr, spec->node, 1, &program) != 0) return -2;
  }
  auto* f = static_cast<SeamField*>(HEAP_alloc(gsv, nullptr, sizeof(SeamField), HEAP_NO_COLOR));
  if (f == nullptr) {
    if (program != nullptr && program != spec->program)
      gsv->hooks.part_topics->program_free(gsv, program);
    return -2;
  }
  f->gsv = gsv;
  f->uses = 1;
  f->program = program;
  std::lock_guard<std::mutex> hold(seam_fields_lock);
  do {
    seam_field_number = seam_field_number % 9999 + 1;
    snprintf(f->name, sizeof f->name, "#%4.4u", seam_field_number);
  } while (SeamFieldFind(gsv, f->name) != nullptr);
  f->next = seam_fields;
  seam_fields = f;
  memcpy(name, f->name, 6);
  return 0;
}

int DfldAcquire(Gsv* gsv, const char* name) {
  std::lock_guard<std::mutex> hold(seam_fields_lock);
  SeamField** f = name != nullptr ? SeamFieldFind(gsv, name) : nullptr;
  if (f == nullptr) return -2;
  ++(*f)->uses;
  return 0;
}

int DfldGetInfo(Gsv* gsv, const char* name, int code, uintptr_t* out) {
  if (out != nullptr) *out = 0;
  std::lock_guard<std::mutex> hold(seam_fields_lock);
  SeamField** f = name != nullptr ? SeamFieldFind(gsv, name) : nullptr;
  if (f == nullptr || (code != 0 && code != 4)) return -2;
  if (code == 4 && out != nullptr) *out = reinterpret_cast<uintptr_t>((*f)->program);
  return 0;
}

int EvpxeHighlight(Gsv*, EvProg*, HlTab*, int, uint8_t) {
  return 0;
}

// ---- collection ----

int zynCollectionOpen(Gsv* gsv, ZynSession*, ZynCollection** out, const ZynCollectionOpenArg*) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "zynCollectionOpen");
}

int zynMultPartsRefresh(ZynCore*, int) {
  return 30;
}

int zynIdxServiceSet(ZynCollection*, int) {
  return 0;
}

int zynLogLine(Gsv*, int, const char*, const char*) {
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

// ---- api (the service) ----

int zynServiceStart(ZynCore*) {
  return 0;
}

int zynServiceStop(ZynCore*, int) {
  return 0;
}
