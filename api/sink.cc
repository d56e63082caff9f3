// The message sink: the message handler of the core set-up. Every message reported while a core
// exists is noted into the stored error, formatted, appended to the current collection's log,
// handed to the application's message handler when its type is in the output mask, announced to
// its receiver when it stored a new error, and written to the session log when its type is in
// the log mask. The application's handler runs with the API semaphore kept, so it may call the
// API from its thread (FrameHandlerScope); the event callbacks run with it given up.
#include <string.h>

#include <zyn/api.h>
#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/collfiles.h>
#include <zyn/format.h>
#include <zyn/frame.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/ostr.h>
#include <zyn/utl.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "runtime/seams.h"

namespace {

struct ClassForm {
  uint16_t type;
  const char* label;
};

// By message class; any class not listed is an error.
ClassForm FormOf(int cls) {
  switch (cls) {
    case MCLASS_FATAL:
      return {ZYN_MSG_FATAL, "Fatal  "};
    case MCLASS_WARNING:
      return {ZYN_MSG_WARNING, "Warn   "};
    case MCLASS_INFO:
      return {ZYN_MSG_STATUS, "Status "};
    case MCLASS_NOTICE:
      return {ZYN_MSG_INFO, "Info   "};
    case MCLASS_TRACE:
      return {ZYN_MSG_VERBOSE, "Verbose"};
    case MCLASS_DEBUG:
      return {ZYN_MSG_DEBUG, "Dbg"};
    case MCLASS_TRACE_8:
      return {ZYN_MSG_APP, "App    "};
    case MCLASS_TRACE_9:
      return {ZYN_MSG_APP2, "App    "};
    default:
      return {ZYN_MSG_ERROR, "Error  "};
  }
}

// Types whose messages reach the application as their plain text.
bool PlainText(uint16_t type) {
  return type == ZYN_MSG_STATUS || type == ZYN_MSG_INFO || type == ZYN_MSG_VERBOSE ||
         type == ZYN_MSG_APP || type == ZYN_MSG_APP2;
}

// The session a message concerns: the current search's, else the core's first session. (The
// session that opened the current collection comes with the collection family.)
ZynSession* Concerned(ZynCore* core) {
  if (core == nullptr) return nullptr;
  ZynSearch* search = core->error.search;
  if (search != nullptr && FrameLive(search, FrameKind::kObject)) {
    void* parent = reinterpret_cast<ZynObject*>(search)->parent;
    if (zynCheckObject(parent, ZYN_TYPE_SESSION) == 0) return static_cast<ZynSession*>(parent);
  }
  return core->first;
}

// While a line goes to a log, only fatal messages are reported, so a failing write cannot come
// back here.
class FatalOnly {
 public:
  explicit FatalOnly(Gsv* gsv) : gsv_(gsv), saved_(MsgClassPushMask(gsv, 0)) {}
  ~FatalOnly() { MsgClassPushMask(gsv_, saved_); }
  FatalOnly(const FatalOnly&) = delete;
  FatalOnly& operator=(const FatalOnly&) = delete;

 private:
  Gsv* gsv_;
  int saved_;
};

}  // namespace

extern "C" {

ZYN_API void zynMsgSink(Gsv* gsv, uintptr_t argument, int cls, int code, const char* source,
                        const char* text) {
  const int system_error = UTL_errno();  // of the failed call a message reports
  const auto* arg = reinterpret_cast<const ApiSinkArg*>(argument);
  if (gsv == nullptr || arg == nullptr) return;
  ZynCore* core = arg->core;
  if (text == nullptr) text = "";
  if (source == nullptr) source = "";

  // 1.
  if (core != nullptr) zynErrorNote(core, code, system_error);
  // 2.
  const ClassForm form = FormOf(cls);
  char line[ZYN_MSG_LINE_SIZE];
  if (form.type == ZYN_MSG_DEBUG) {
    STR_sprintf(gsv, line, sizeof line, "%s: %s", form.label, text);
  } else if (code == MSG_S_FORMAT_ALT) {
    STR_sprintf(gsv, line, sizeof line, "%s", text);
  } else {
    char name[MSG_NAME_SIZE];
    MsgName(gsv, code, name);
    STR_sprintf(gsv, line, sizeof line, "%s %s (%s): %s", form.label, name, source, text);
  }
  // 3.
  if (core != nullptr && (form.type == ZYN_MSG_ERROR || form.type == ZYN_MSG_WARNING) &&
      core->error.collection != nullptr) {
    FatalOnly fatal(gsv);
    zynLogLine(gsv, code, "msg", line);
  }
  // 4.
  if (core == nullptr || (form.type & core->out_mask) != 0)
    zynMsgDeliver(gsv, core, arg->record, form.type, PlainText(form.type) ? text : line);
  // 5.
  if (core != nullptr && core->error.error != 0 && core->error.error != core->error.announced) {
    zynErrorEventSend(gsv, core);
    core->error.announced = core->error.error;
  }
  // 6.
  if (core != nullptr && (form.type & core->log_mask) != 0 && core->log != nullptr) {
    const size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    FatalOnly fatal(gsv);
    OSTR_putline(gsv, core->log, line);
  }
}

ZYN_API int zynMsgDeliver(Gsv* gsv, ZynCore* core, const ZynSessionNewArg* record, uint16_t type,
                          const char* text) {
  if (record == nullptr || record->msg_handler == nullptr || record->msg_handler == ZYN_NO_HANDLER)
    return 0;
  ZynSession* session = Concerned(core);
  char exported[ZYN_MSG_LINE_SIZE];
  const char* shown = text != nullptr ? text : "";
  CSetCharMap* map = session != nullptr ? session->charmap : nullptr;
  if (map != nullptr &&
      CSetStrNExport(gsv, map, exported, shown, static_cast<int16_t>(sizeof exported)) >= 0)
    shown = exported;
  ZynMessageRecord message{};
  message.size = sizeof message;
  message.version = ZYN_VERSION;
  message.session = session;
  message.error = core != nullptr ? core->error.error : 0;
  message.text = shown;
  message.type = type;
  message.search_finished = core != nullptr ? core->search_finished : 0;
  message.collection = core != nullptr ? core->error.collection : nullptr;
  message.search = core != nullptr ? core->error.search : nullptr;
  FrameHandlerScope scope(gsv);
  MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(record->msg_handler),
                reinterpret_cast<uintptr_t>(record->msg_arg), reinterpret_cast<uintptr_t>(&message),
                0, 0, 0, CALLBACK_KEEP_API_SEMA);
  return 0;
}

ZYN_API int zynErrorEventSend(Gsv* gsv, ZynCore* core) {
  if (core == nullptr) return 0;
  const int status = core->error.error;
  switch (zynErrorReceiver(status)) {
    case ZYN_TYPE_SESSION: {
      ZynSession* session = Concerned(core);
      if (session == nullptr || session->event_callback == nullptr ||
          (session->event_mask & ZYN_EVENT_ERROR) == 0)
        return 0;
      ZynSessionEvent event{};
      event.size = sizeof event;
      event.version = ZYN_VERSION;
      event.session = session;
      event.status = static_cast<uint16_t>(status);
      event.event = ZYN_EVENT_ERROR;
      MakeCallBackX(gsv, CALLBACK_KIND_A1A2, session->event_callback,
                    reinterpret_cast<uintptr_t>(session->event_arg),
                    reinterpret_cast<uintptr_t>(&event), 0, 0, 0, 0);
      return 0;
    }
    // The collection's status record and the search's event come with their families.
    default:
      return 0;
  }
}

ZYN_API int ZynMsgType2Class(uint16_t type) {
  int position = 0;
  for (unsigned t = type; t != 0; t >>= 1) ++position;
  return position;
}

ZYN_API void ZynMsgFailSafe(uint16_t type, const char* text) {
  const char* label;
  switch (type) {
    case ZYN_MSG_FATAL:
      label = "Fatal";
      break;
    case ZYN_MSG_ERROR:
      label = "Error";
      break;
    case ZYN_MSG_WARNING:
      label = "Warning";
      break;
    case ZYN_MSG_STATUS:
      label = "Status";
      break;
    case ZYN_MSG_INFO:
      label = "Info";
      break;
    case ZYN_MSG_VERBOSE:
      label = "Verbose";
      break;
    case ZYN_MSG_DEBUG:
      label = "Debug";
      break;
    default:
      label = "Unknown:";
      break;
  }
  const char* parts[] = {label, ": ", text != nullptr ? text : "", "\n"};
  for (const char* part : parts) kos_write(1, part, static_cast<int>(strlen(part)));
}

}  // extern "C"
