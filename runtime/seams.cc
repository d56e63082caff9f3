// The stand-ins declared in seams.h, grouped under the package that will replace each.
#include "runtime/seams.h"

#include <zyn/lexer.h>
#include <zyn/msg.h>

// ---- Queries (query). ----

int LexFtqNew(Gsv* gsv, LexStd** out) {
  return LexStdNew(gsv, nullptr, out) == 0 ? 0 : -2;
}

// ---- Summaries (docpipe). ----

int16_t TstrSumNew(Gsv* gsv, Tstr** stream, const void*) {
  if (stream != nullptr) *stream = nullptr;
  MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_NO_STAGE, "Summarizer");
  return -2;
}
