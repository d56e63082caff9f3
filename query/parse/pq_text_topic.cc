// A piece of query text as one topic: the text is parsed and built into a topic set, and a
// result that the text gave a weight or a negation is put under a new And topic, since the top
// of a tree is never linked and would lose them.
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"
#include "query/parse/pq_lib.h"

int TpcTextTopicBuildWith(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text,
                          const QParserSettings* settings, const QParserHooks* hooks,
                          PqBuildCtx* build) {
  if (out != nullptr) *out = 0;
  if (out == nullptr) return -2;
  TopicSetDriver* target = TpcDefaultSet(gsv, set);
  if (target == nullptr) return -2;
  PqTextRequest request = {text, settings, hooks, target, 0, PQ_NO_WEIGHT, 0, build};
  const int status = PqTextToTopic(gsv, &request);
  if (status < 0) return status;
  if (!request.root_negated && request.root_weight == PQ_NO_WEIGHT) {
    *out = request.result;
    return 0;
  }
  TopicId top = 0;
  const TpcWeight weight = {request.root_negated ? 1 : 0, request.root_weight, 0};
  if (TpcTopicCreate(gsv, target, &top, nullptr, TPOP_AND) < 0 ||
      TpcTopicLinkChecked(gsv, nullptr, top, request.result, -1, &weight) < 0) {
    if (top != 0) TpcTopicDelete(gsv, top, 0);
    MSG_message(gsv, MCLASS_ERROR, PQ_E_NOT_AND, text != nullptr ? text : "");
    TPCbplus_delete(gsv, request.result);
    return -2;
  }
  *out = top;
  return 0;
}

extern "C" {

ZYN_API int TpcTextTopicBuild(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text,
                              const QParserSettings* settings, const QParserHooks* hooks) {
  return TpcTextTopicBuildWith(gsv, set, out, text, settings, hooks, nullptr);
}

ZYN_API int TpcTextTopicNew(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text, intptr_t,
                            const QParserSettings* settings) {
  return TpcTextTopicBuild(gsv, set, out, text, settings, nullptr);
}

}  // extern "C"
