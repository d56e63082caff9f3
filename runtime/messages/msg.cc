// Reporting: turning (class, code, arguments) into a text and handing it to the handler, the
// unformatted texts of codes, and the package's start-up and tear-down.
#include <zyn/msg.h>

#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/sync.h>
#include "runtime/gsv.h"
#include "runtime/messages/msg_internal.h"

namespace {

// The built-in texts of codes 1 to 29 (index 0 unused; 13 has none), taken from the message
// table's rows for those codes.
struct BuiltinTexts {
  const char* text[MSG_BUILTIN_COUNT + 1] = {};
};

constexpr BuiltinTexts MakeBuiltinTexts() {
  BuiltinTexts b;
#define ZYN_MSG(name, cls, code, txt) \
  if ((code) >= 1 && (code) <= MSG_BUILTIN_COUNT) b.text[(code)] = (txt);
#include <zyn/messages.def>
#undef ZYN_MSG
  return b;
}

constexpr BuiltinTexts kBuiltin = MakeBuiltinTexts();

// Every code stands once in the table; the message database is keyed by it.
constexpr bool CodesAreUnique() {
  constexpr int kCodes[] = {
#define ZYN_MSG(name, cls, code, txt) (code),
#include <zyn/messages.def>
#undef ZYN_MSG
  };
  for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i)
    for (size_t j = i + 1; j < sizeof kCodes / sizeof kCodes[0]; ++j)
      if (kCodes[i] == kCodes[j]) return false;
  return true;
}
static_assert(CodesAreUnique(), "a code stands twice in the message table");

constexpr int kGroupSize = 64;  // a group label, NUL included

// The saved operating-system error of one message, offered to the formatter as positional
// number 0 ("%$$d", "%$$s"). `used` tells whether the format asked for it.
struct ErrnoContext {
  int saved;
  bool used;
};

int ErrnoProvider(Gsv* gsv, uintptr_t context, int letter, uintptr_t* value) {
  auto* ctx = reinterpret_cast<ErrnoContext*>(context);
  switch (letter) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      *value = static_cast<uintptr_t>(static_cast<unsigned>(MsgErrnoNum(gsv, &ctx->saved)));
      break;
    case 's':
      // A number beyond the platform's list has no text; the formatter prints a null text as
      // "<nil>" rather than emptying the whole message.
      *value = reinterpret_cast<uintptr_t>(MsgErrnoStr(gsv, &ctx->saved));
      break;
    default:
      return -2;
  }
  ctx->used = true;
  return 0;
}

// Finds the format of code and formats the arguments into text (MSG_TEXT_SIZE bytes); group
// (kGroupSize bytes) gets the group label. Returns the formatter's result.
int FormatCode(Gsv* gsv, int code, char* text, char* group, va_list arguments, ErrnoContext* ctx) {
  text[0] = '\0';
  group[0] = '\0';
  const int16_t c = static_cast<int16_t>(code);
  va_list args;
  va_copy(args, arguments);
  char format[MSG_TEXT_SIZE];
  const char* fmt = format;
  if (c == MSG_S_FORMAT || c == MSG_S_FORMAT_ALT) {
    // The caller's format is taken at most MSG_TEXT_SIZE - 1 bytes long.
    const char* given = va_arg(args, const char*);
    if (given == nullptr) {
      fmt = nullptr;
    } else {
      size_t n = strnlen(given, sizeof format - 1);
      memcpy(format, given, n);
      format[n] = '\0';
    }
  } else if (c == MSG_S_VERBATIM) {
    fmt = "%$1s";
  } else {
    MsgKdbRead(gsv, code, nullptr, group, format);
  }
  int n = STR_vsprintf_aux(gsv, text, MSG_TEXT_SIZE, fmt, args, ErrnoProvider,
                           reinterpret_cast<uintptr_t>(ctx));
  va_end(args);
  if (n < 0) text[0] = '\0';
  return n;
}

}  // namespace

extern "C" {

ZYN_API int MSG_messagev(Gsv* gsv, int cls, int code, va_list arguments) {
  if (code == 0 || gsv == nullptr || gsv->msg == nullptr) return code;
  MsgPkg& m = *gsv->msg;
  MsgHandlerFn handler = m.handler;
  if (handler == nullptr || (m.class_mask & (1u << (cls & 31))) == 0) return code;

  ErrnoContext ctx = {0, false};
  MsgErrnoSave(gsv, &ctx.saved);

  char text[MSG_TEXT_SIZE];
  char group[kGroupSize];
  FormatCode(gsv, code, text, group, arguments, &ctx);
  if (ctx.used) MsgStackSummarySet(gsv, text);

  handler(gsv, m.handler_arg, cls, code, group, text);
  return code;
}

ZYN_API int MSG_message(Gsv* gsv, int cls, int code, ...) {
  va_list args;
  va_start(args, code);
  int result = MSG_messagev(gsv, cls, code, args);
  va_end(args);
  return result;
}

ZYN_API int MsgHandlerSet(Gsv* gsv, MsgHandlerFn handler, uintptr_t argument) {
  if (gsv == nullptr || gsv->msg == nullptr) return -2;
  gsv->msg->handler = handler;
  gsv->msg->handler_arg = argument;
  return 0;
}

ZYN_API int MsgClassPushMask(Gsv* gsv, int mask) {
  if (gsv == nullptr || gsv->msg == nullptr) return 0;
  int previous = gsv->msg->class_mask;
  gsv->msg->class_mask = static_cast<uint16_t>(mask | MCLASS_BIT(MCLASS_FATAL));
  return previous;
}

ZYN_API char* MSG_text_buf(Gsv* gsv, int code, char* buffer) {
  if (buffer == nullptr) return nullptr;
  MsgKdbRead(gsv, code, nullptr, nullptr, buffer);
  return buffer;
}

ZYN_API char* MSG_text(Gsv* gsv, int code) {
  if (gsv == nullptr || gsv->msg == nullptr) return nullptr;
  return MSG_text_buf(gsv, code, gsv->msg->text_buf);
}

ZYN_API char* MSG_strcpy(Gsv* gsv, int code) {
  if (gsv == nullptr) return nullptr;
  char text[MSG_TEXT_SIZE];
  MSG_text_buf(gsv, code, text);
  return HEAP_strcpy(gsv, gsv->heap, text, HEAP_NO_COLOR);
}

ZYN_API int MSG_vsprintf(Gsv* gsv, char* buffer, int code, va_list arguments) {
  if (buffer == nullptr) return -2;
  // Formatting without reporting: the error number is offered as in a report, but the text
  // does not become the summary.
  ErrnoContext ctx = {0, false};
  MsgErrnoSave(gsv, &ctx.saved);
  char group[kGroupSize];
  return FormatCode(gsv, code, buffer, group, arguments, &ctx);
}

ZYN_API int MSG_sprintf(Gsv* gsv, char* buffer, int code, ...) {
  va_list args;
  va_start(args, code);
  int result = MSG_vsprintf(gsv, buffer, code, args);
  va_end(args);
  return result;
}

ZYN_API int MSG_perror(Gsv* gsv, const char* text, int error_number) {
  if (error_number == 0) return MSG_message(gsv, MCLASS_ERROR, MSG_E_PERROR, text);
  return MSG_message(gsv, MCLASS_ERROR, MSG_E_PERROR_ERRNO, text, error_number);
}

ZYN_API int MsgPkgInit(Gsv* gsv, const MsgReplacement* replacements) {
  if (gsv == nullptr) return -2;
  // Runs before any heap exists: the record comes from the OS layer, and the built-in texts are
  // pointers to static texts or to the caller's replacement texts, never copies.
  if (gsv->msg == nullptr) gsv->msg = static_cast<MsgPkg*>(kos_calloc(1, sizeof(MsgPkg)));
  if (gsv->msg == nullptr) return -2;
  MsgPkg& m = *gsv->msg;
  m.class_mask = MCLASS_MASK_START;
  for (int i = 0; i <= MSG_BUILTIN_COUNT; ++i) m.builtin[i] = kBuiltin.text[i];
  if (replacements != nullptr) {
    for (const MsgReplacement* r = replacements; r->code != 0; ++r) {
      if (r->code >= 1 && r->code <= MSG_BUILTIN_COUNT) m.builtin[r->code] = r->text;
    }
  }
  m.stack_count = 0;
  m.summary = nullptr;
  m.read_nesting = 0;
  m.has_mutex = false;
  if (gsv->session_flags != 0) m.has_mutex = MutexInit(gsv, &m.mutex, 0) == 0;
  return 0;
}

ZYN_API int MsgPkgDestroy(Gsv* gsv) {
  if (gsv == nullptr || gsv->msg == nullptr) return -2;
  MsgPkg& m = *gsv->msg;
  MsgStackClear(gsv);
  MsgStackSummarySet(gsv, nullptr);
  if (m.has_mutex) {
    MutexDestroy(gsv, &m.mutex);
    m.has_mutex = false;
  }
  return 0;
}

}  // extern "C"

void MsgPkgRelease(Gsv* gsv) {
  if (gsv == nullptr || gsv->msg == nullptr) return;
  MsgPkgDestroy(gsv);
  kos_free(gsv->msg);
  gsv->msg = nullptr;
}
