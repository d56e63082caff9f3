// The built-in "FreeText" query parser: its parser object and the method record that parses
// with the free-text parser and builds with the request's build context.
#include <cstring>

#include <zyn/ftq.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/qparser.h>
#include "query/parsers/qp_internal.h"

namespace {

// Creates a session's FreeText parser object and supplies the method record that carries out its
// parses. FtqDescNew creates the object, fills in its settings and attaches a record from FtqNew.
// A parse sets up a temporary parser state from the parser's settings, runs FtqParse into the
// request's build context and returns the topic id in a small result record. FtqParseFree releases
// that record only, so the topic stays in the build context.
struct FtqMethods {
  QParserMethods common;
  ZynQParser* parser;
};

// The cast holds only while common stays the first member of FtqMethods, because the two then
// share one address.
FtqMethods* Of(QParserMethods* m) {
  return reinterpret_cast<FtqMethods*>(m);
}

FtqMethods* FtqNew(Gsv* gsv, HEAP* heap, ZynQParser* parser);

// The new record starts with a null parser, so until FtqConfigure gives it one, its parses depend
// on the parser named in the request.
int FtqNewInstance(QParserMethods* self, QParserMethods** out, HEAP* heap) {
  if (out == nullptr) return -2;
  *out = nullptr;
  FtqMethods* m = FtqNew(self->gsv, heap, nullptr);
  if (m == nullptr) return -2;
  *out = &m->common;
  return 0;
}

int FtqConfigure(QParserMethods* self, const char*, const char*, ZynQParser* parser) {
  if (parser != nullptr) Of(self)->parser = parser;
  return 0;
}

int FtqParseMethod(QParserMethods* self, const QParserParseRequest* request,
                   QParserParseResult** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (request == nullptr || request->build == nullptr || request->text == nullptr) return -2;
  Gsv* gsv = self->gsv;
  // The request's parser wins over the one stored in the record.
  ZynQParser* parser = request->parser != nullptr ? request->parser : Of(self)->parser;
  PqParser* state = nullptr;
  if (PqCreate(gsv, &state) != 0) return -2;
  TopicId topic = 0;
  int status = PqParseSetup(gsv, state, zyn_qp::SettingsOf(parser), request->hooks, request->text);
  if (status == 0) {
    // Set before FtqParse runs, so that the topic lands in the caller's build context, which is
    // also where the failure path removes it.
    state->build = request->build;
    status = FtqParse(gsv, parser, state, request->text, &topic);
  }
  // The stop words found on first use stay with the parser object (they are the session's).
  if (status == 0 && parser != nullptr && zyn_qp::SettingsOf(parser)->stop_words == 0)
    zyn_qp::SettingsOf(parser)->stop_words = state->settings.stop_words;
  PqDestroy(gsv, state);
  QParserParseResult* result = nullptr;
  if (status == 0) {
    result = static_cast<QParserParseResult*>(
        HEAP_alloc(gsv, self->heap, sizeof(QParserParseResult), HEAP_NO_COLOR));
    if (result == nullptr) status = -2;
  }
  if (status != 0) {
    // A topic may already exist when a later step fails, for instance the result allocation. The
    // caller gets no id on failure and could not remove it, so it is removed here; 0 means there
    // is none.
    if (topic != 0) request->build->remove(gsv, request->build->set, topic);
    return -2;
  }
  *result = QParserParseResult{nullptr, topic, 0};
  *out = result;
  return 0;
}

int FtqParseFree(QParserMethods* self, QParserParseResult* result) {
  if (result == nullptr) return -2;
  HEAP_free(self->gsv, self->heap, result);
  return 0;
}

int FtqDestroy(QParserMethods* self) {
  if (self == nullptr) return 0;
  HEAP_free(self->gsv, self->heap, Of(self));
  return 0;
}

FtqMethods* FtqNew(Gsv* gsv, HEAP* heap, ZynQParser* parser) {
  auto* m = static_cast<FtqMethods*>(HEAP_alloc(gsv, heap, sizeof(FtqMethods), HEAP_NO_COLOR));
  if (m == nullptr) return nullptr;
  memset(m, 0, sizeof *m);
  m->common = QParserMethods{gsv,          FtqNewInstance, FtqConfigure, FtqParseMethod,
                             FtqParseFree, FtqDestroy,     heap};
  m->parser = parser;
  return m;
}

}  // namespace

extern "C" {

ZYN_API int FtqDescNew(ZynSession* session, ZynQParser** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  Gsv* gsv = zyn_qp::GsvOf(session);
  if (gsv == nullptr) return -2;
  char* description = MSG_strcpy(gsv, FTQ_E_DESC);
  ZynQParserNewArg desc{};
  desc.size = sizeof desc;
  desc.version = QPARSER_VERSION;
  desc.base = 0;
  desc.automatch = 11;
  desc.autophrase = 11;
  desc.autocase = 11;
  desc.stop_list = reinterpret_cast<const char*>(static_cast<intptr_t>(-2));
  desc.name = "FreeText";
  desc.description = description;
  ZynQParser* parser = nullptr;
  const int status = zynQParserCreate(gsv, session, &parser, &desc);
  // Released before the status is checked, so both outcomes free it.
  if (description != nullptr) HEAP_free(gsv, nullptr, description);
  if (status < 0) return status;
  // The record's switches, as the parser object keeps them.
  QParserSettings* s = zyn_qp::SettingsOf(parser);
  s->automatch = 1;
  s->autophrase = 1;
  s->autocase = 1;
  s->stop_list = static_cast<uintptr_t>(-2);
  s->stop_words = 0;
  s->owner = parser;
  FtqMethods* m = FtqNew(gsv, nullptr, parser);
  if (m == nullptr) {
    zynQParserDiscard(gsv, parser);
    return -2;
  }
  // From here the record belongs to the parser object. Attach first destroys a record that was
  // already there.
  zyn_qp::Attach(parser, &m->common);
  *out = parser;
  return 0;
}

}  // extern "C"
