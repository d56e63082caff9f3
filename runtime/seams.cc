// The stand-ins declared in seams.h, grouped under the package that will replace each. Those
// that stand for a step a caller cannot do without (opening a collection, a knowledge base or a
// topic directory, parsing a security query) fail with API_E_UNBUILT naming themselves, so the
// caller's failure path runs as it will for a real failure, and so does the summarizer stage
// (naming itself); the free-text query lexer is the standard lexer; the others do nothing and
// succeed.
#include "runtime/seams.h"

#include <zyn/lexer.h>
#include <zyn/msg.h>

namespace {

int Unbuilt(Gsv* gsv, const char* name) {
  MSG_message(gsv, MCLASS_ERROR, API_E_UNBUILT, name);
  return -2;
}

}  // namespace

// ---- docpipe (summaries) ----

int16_t TstrSumNew(Gsv* gsv, Tstr** stream, const void*) {
  if (stream != nullptr) *stream = nullptr;
  MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_NO_STAGE, "Summarizer");
  return -2;
}

// ---- query ----

int LexFtqNew(Gsv* gsv, LexStd** out) {
  return LexStdNew(gsv, nullptr, out) == 0 ? 0 : -2;
}

// TopicDirOpen and ZynQueryParse are given no state (the core's and the session's records are
// a layer above), so they fail without a message; their caller in the public API reports
// API_E_UNBUILT beside the call, and that report goes with the stand-in.
int TopicDirOpen(ZynCore*, const char*, int) {
  return -2;
}

int TopicDirClose(ZynCore*) {
  return 0;
}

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

int16_t ZynQueryParse(ZynSession*, intptr_t, const char*, uint16_t, const void*, void** tree,
                      uint16_t, ZynKB* const*, ZynQHistory*, const void*, void*) {
  if (tree != nullptr) *tree = nullptr;
  return -2;
}

// ---- retrieval ----

int DfldSecNew(Gsv*, const char*, uint32_t, void*) {
  return 0;
}

int DfldRelease(Gsv*, const char*) {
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

// ---- api (the service) ----

int zynServiceStart(ZynCore*) {
  return 0;
}

int zynServiceStop(ZynCore*, int) {
  return 0;
}
// ---- query/topics (outline files) ----

int OtlWrite(Gsv* gsv, struct TopicSetDriver*, uint32_t, OtlLineSinkFn sink, uintptr_t argument,
             int) {
  const char* file = sink == nullptr ? reinterpret_cast<const char*>(argument) : nullptr;
  MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_OUTLINE, file != nullptr ? file : "");
  return -2;
}
