// The built-in "Prefix" query parser: it parses with the explicit query language and builds
// the topics with the request's build context. A root that the text gave a weight or a negation
// is put under an And topic, since the top of a tree is never linked and would lose them.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/qparser.h>
#include <zyn/tpop.h>
#include "query/parsers/qp_internal.h"

namespace {

// Plugs the explicit query language into a parser object through a record of callbacks.
// QexpPrefixDescNew creates the object and attaches a record built by QexpNew; a parse then fills
// a request for PqParseExplicit and hands back the resulting topic. The record remembers the
// parser given to configure and owns a lexer that is reused from one parse to the next. Callers
// hold only the address of the common part, which is cast back to the whole record, so common has
// to stay its first member.
QexpMethods* Of(QParserMethods* m) {
  return reinterpret_cast<QexpMethods*>(m);
}

QexpMethods* QexpNew(Gsv* gsv, HEAP* heap, ZynQParser* parser);

// The clone gets neither the lexer nor the parser of self. When zynQParserCreate derives a parser
// it calls configure afterwards, which fills in the new owner.
int QexpNewInstance(QParserMethods* self, QParserMethods** out, HEAP* heap) {
  if (out == nullptr) return -2;
  *out = nullptr;
  QexpMethods* m = QexpNew(self->gsv, heap, nullptr);
  if (m == nullptr) return -2;
  *out = &m->common;
  return 0;
}

int QexpConfigure(QParserMethods* self, const char*, const char*, ZynQParser* parser) {
  if (parser != nullptr) Of(self)->parser = parser;
  return 0;
}

int QexpParse(QParserMethods* self, const QParserParseRequest* request, QParserParseResult** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (request == nullptr || request->build == nullptr) return -2;
  QexpMethods* m = Of(self);
  Gsv* gsv = self->gsv;
  // Made on the first parse and then kept, so a record that has not parsed yet has none.
  if (m->lexer == nullptr && PqxLexNew(gsv, &m->lexer) < 0) return -2;
  ZynQParser* parser = request->parser != nullptr ? request->parser : m->parser;
  PqxRequest r = {request->text,  zyn_qp::SettingsOf(parser),
                  request->hooks, request->build,
                  m->lexer,       0,
                  PQ_NO_WEIGHT,   0};
  const int status = PqParseExplicit(gsv, &r);
  if (status < 0) return status;
  TopicId topic = r.result;
  if (r.root_weight != PQ_NO_WEIGHT || r.root_negated) {
    PqBuildCtx* b = request->build;
    TopicId top = 0;
    if (b->create(gsv, b->set, &top, TPOP_AND) < 0 ||
        b->link(gsv, b->set, top, topic, r.root_negated, r.root_weight) < 0) {
      // top starts at 0, so a nonzero value means there is an And topic to remove besides the
      // parsed root.
      if (top != 0) b->remove(gsv, b->set, top);
      b->remove(gsv, b->set, topic);
      MSG_message(gsv, MCLASS_ERROR, QP_E_PREFIX_WRAP,
                  request->text != nullptr ? request->text : "");
      return -2;
    }
    topic = top;
  }
  auto* result = static_cast<QParserParseResult*>(
      HEAP_alloc(gsv, self->heap, sizeof(QParserParseResult), HEAP_NO_COLOR));
  if (result == nullptr) return -2;
  *result = QParserParseResult{nullptr, topic, 0};
  *out = result;
  return 0;
}

// Frees the record only; the topic it names stays in the topic set of the request.
int QexpParseFree(QParserMethods* self, QParserParseResult* result) {
  if (result == nullptr) return -2;
  HEAP_free(self->gsv, self->heap, result);
  return 0;
}

int QexpDestroy(QParserMethods* self) {
  if (self == nullptr) return 0;
  QexpMethods* m = Of(self);
  PqxLexFree(self->gsv, m->lexer);
  HEAP_free(self->gsv, self->heap, m);
  return 0;
}

QexpMethods* QexpNew(Gsv* gsv, HEAP* heap, ZynQParser* parser) {
  auto* m = static_cast<QexpMethods*>(HEAP_alloc(gsv, heap, sizeof(QexpMethods), HEAP_NO_COLOR));
  if (m == nullptr) return nullptr;
  // The null lexer is what QexpParse takes as not made yet.
  memset(m, 0, sizeof *m);
  m->common = QParserMethods{gsv,           QexpNewInstance, QexpConfigure, QexpParse,
                             QexpParseFree, QexpDestroy,     heap};
  m->parser = parser;
  return m;
}

}  // namespace

extern "C" {

ZYN_API int QexpPrefixDescNew(ZynSession* session, ZynQParser** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  Gsv* gsv = zyn_qp::GsvOf(session);
  if (gsv == nullptr) return -2;
  char* description = MSG_strcpy(gsv, QP_E_PREFIX_DESC);
  ZynQParserNewArg desc{};
  desc.size = sizeof desc;
  desc.version = QPARSER_VERSION;
  // The number -2 is core slot 1 (-(-2) - 1), which zynQParsersInit fills before it calls this;
  // for a core-owned parser the base lookup does not create missing built-ins.
  desc.base = -2;
  desc.name = "Prefix";
  desc.description = description;
  ZynQParser* parser = nullptr;
  const int status = zynQParserCreate(gsv, session, &parser, &desc);
  if (description != nullptr) HEAP_free(gsv, nullptr, description);
  if (status < 0) return status;
  QexpMethods* m = QexpNew(gsv, nullptr, parser);
  if (m == nullptr) {
    zynQParserDiscard(gsv, parser);
    return -2;
  }
  // From here on zynQParserDestroy releases the record through its destroy method.
  zyn_qp::Attach(parser, &m->common);
  *out = parser;
  return 0;
}

}  // extern "C"
