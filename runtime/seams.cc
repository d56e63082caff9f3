// The stand-ins declared in seams.h, grouped under the package that will replace each.
#include "runtime/seams.h"

#include <zyn/msg.h>

// ---- query/topics (outline files) ----

int OtlWrite(Gsv* gsv, struct TopicSetDriver*, uint32_t, OtlLineSinkFn sink, uintptr_t argument,
             int) {
  const char* file = sink == nullptr ? reinterpret_cast<const char*>(argument) : nullptr;
  MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_OUTLINE, file != nullptr ? file : "");
  return -2;
}
