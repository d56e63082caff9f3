// The message package's record (gsv->msg). C++ only.
#ifndef ZYN_RUNTIME_MESSAGES_MSG_INTERNAL_H
#define ZYN_RUNTIME_MESSAGES_MSG_INTERNAL_H

#include <zyn/msg.h>
#include <zyn/sync.h>

#include "runtime/gsv.h"
#include "runtime/messages/msg_lib.h"

// One entry of the message stack.
struct MsgStackEntry {
  char* text;  // session-heap copy, colour 21
  int16_t code;
  int16_t cls;
};

// The message package's record. Made by MsgPkgInit outside any heap (messages are reported
// before the first heap exists) and released with the state block.
struct MsgPkg {
  uint16_t class_mask;
  MsgHandlerFn handler;
  uintptr_t handler_arg;
  const char* builtin[MSG_BUILTIN_COUNT + 1];  // texts of codes 1 to 29 (index 0 unused)
  char text_buf[MSG_TEXT_SIZE];                // MSG_text's buffer
  MsgStackEntry stack[MSG_STACK_SIZE];
  int stack_count;
  char* summary;
  int read_nesting;
  Mutex mutex;  // only when threads are on
  bool has_mutex;
};

#endif
