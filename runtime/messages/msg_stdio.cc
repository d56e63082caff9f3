// The standard handler: the handler of every session whose application gave none.
#include <cstring>

#include <zyn/console.h>
#include <zyn/format.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"
#include "runtime/messages/msg_internal.h"
#include "runtime/session/session_lib.h"

namespace {

constexpr int kSlotOut = 1;   // standard output
constexpr int kSlotDiag = 3;  // diagnostics
constexpr int kLineSize = 288;

// The built-in text is taken from the state directly, not through MSG_text_buf: the handler
// runs while a failed instance check of the state is being reported, and must not check again.
const char* Layout(Gsv* gsv, int builtin) {
  const char* text = gsv->msg != nullptr ? gsv->msg->builtin[builtin] : nullptr;
  return text != nullptr ? text : "???";
}

// Formats name, group and text with the layout into line (kLineSize bytes of text and room for
// a newline), ending it with a newline when asked.
void FormatLine(Gsv* gsv, char* line, int builtin, int code, const char* group, const char* text,
                bool newline) {
  char name[MSG_NAME_SIZE];
  MsgName(gsv, code, name);
  if (STR_sprintf(gsv, line, kLineSize, Layout(gsv, builtin), name, group, text) < 0) line[0] = 0;
  if (newline) {
    size_t n = strlen(line);
    line[n] = '\n';
    line[n + 1] = '\0';
  }
}

// Writes text and a newline to an output slot, in one piece when it fits.
void PutLine(Gsv* gsv, const char* text, int slot) {
  char line[MSG_TEXT_SIZE + 2];
  size_t n = strlen(text);
  if (n < MSG_TEXT_SIZE) {
    memcpy(line, text, n);
    line[n] = '\n';
    line[n + 1] = '\0';
    UtlOutput(gsv, line, slot);
  } else {
    UtlOutput(gsv, text, slot);
    UtlOutput(gsv, "\n", slot);
  }
}

void ConsoleLine(Gsv* gsv, const char* text, int error) {
  char line[MSG_TEXT_SIZE + 1];
  size_t n = strlen(text);
  if (n < MSG_TEXT_SIZE) {
    memcpy(line, text, n);
    line[n] = '\n';
    ConsoleDisplay(gsv, line, static_cast<int>(n + 1), error);
  } else {
    ConsoleDisplay(gsv, text, static_cast<int>(n), error);
    ConsoleDisplay(gsv, "\n", 1, error);
  }
}

}  // namespace

extern "C" {

ZYN_API void MsgHandlerStdio(Gsv* gsv, uintptr_t argument, int cls, int code, const char* group,
                             const char* text) {
  if (gsv == nullptr) return;
  if (group == nullptr) group = "";
  if (text == nullptr) text = "";

  if (argument == 0) {
    // Console form, used while start-up has no heap and no file layer yet.
    ConsoleLine(gsv, text, cls >= MCLASS_FATAL && cls <= MCLASS_WARNING ? 1 : 0);
    return;
  }

  char line[kLineSize + 1];
  switch (cls) {
    case MCLASS_FATAL:
      FormatLine(gsv, line, MSG_B_FATAL_FORM, code, group, text, true);
      UtlOutput(gsv, line, kSlotOut);
      UtlOutput(gsv, "MsgHandlerStdio(): Fatal error\n", kSlotOut);
      break;
    case MCLASS_ERROR:
    case MCLASS_WARNING:
      // Errors and warnings wait on the stack; they are shown when the session ends after a
      // failure.
      FormatLine(gsv, line, cls == MCLASS_ERROR ? MSG_B_ERROR_FORM : MSG_B_WARNING_FORM, code,
                 group, text, false);
      MsgStackPush(gsv, cls, code, line);
      break;
    case MCLASS_INFO:
    case MCLASS_NOTICE:
    case MCLASS_TRACE:
    case MCLASS_TRACE_8:
    case MCLASS_TRACE_9:
      PutLine(gsv, text, kSlotOut);
      break;
    case MCLASS_DEBUG:
      FormatLine(gsv, line, MSG_B_DEBUG_FORM, code, group, text, true);
      UtlOutput(gsv, line, kSlotDiag);
      break;
    default:
      UtlOutput(gsv, "MsgHandlerStdio: MCLASS_INVALID\n", kSlotOut);
      break;
  }
}

}  // extern "C"
