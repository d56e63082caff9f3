// The message stack (errors and warnings kept by the standard handler until the session ends)
// and the summary text.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"
#include "runtime/messages/msg_internal.h"

namespace {

constexpr uint32_t kStackColour = 21;  // heap colour of stack texts and the summary

}  // namespace

extern "C" {

// Returns 0 when the message was kept, -2 when it was dropped (the stack is full or the copy
// could not be made).
ZYN_API int MsgStackPush(Gsv* gsv, int cls, int code, const char* text) {
  if (gsv == nullptr || gsv->msg == nullptr) return -2;
  MsgPkg& m = *gsv->msg;
  if (m.stack_count < 0 || m.stack_count >= MSG_STACK_SIZE) return -2;
  if (gsv->heap == nullptr) return -2;  // start-up has no session heap yet
  char* copy = HEAP_strcpy(gsv, gsv->heap, text != nullptr ? text : "", kStackColour);
  if (copy == nullptr) return -2;
  MsgStackEntry& e = m.stack[m.stack_count++];
  e.text = copy;
  e.code = static_cast<int16_t>(code);
  e.cls = static_cast<int16_t>(cls);
  return 0;
}

// *cursor counts the entries given so far; the walk goes from the newest entry to the oldest.
ZYN_API int MsgStackLoop(Gsv* gsv, int* cursor, int* cls, int* code, const char** text) {
  if (gsv == nullptr || gsv->msg == nullptr || cursor == nullptr) return -2;
  const MsgPkg& m = *gsv->msg;
  if (*cursor < 0 || *cursor >= m.stack_count) return -2;
  const MsgStackEntry& e = m.stack[m.stack_count - 1 - *cursor];
  ++*cursor;
  if (cls != nullptr) *cls = e.cls;
  if (code != nullptr) *code = e.code;
  if (text != nullptr) *text = e.text;
  return 0;
}

ZYN_API int MsgStackClear(Gsv* gsv) {
  if (gsv == nullptr || gsv->msg == nullptr) return -2;
  MsgPkg& m = *gsv->msg;
  for (int i = 0; i < m.stack_count; ++i) {
    HEAP_free(gsv, gsv->heap, m.stack[i].text);
    m.stack[i] = MsgStackEntry{};
  }
  m.stack_count = 0;
  return 0;
}

ZYN_API int MsgStackSummarySet(Gsv* gsv, const char* text) {
  if (gsv == nullptr || gsv->msg == nullptr) return -2;
  MsgPkg& m = *gsv->msg;
  if (m.summary != nullptr) {
    HEAP_free(gsv, gsv->heap, m.summary);
    m.summary = nullptr;
  }
  if (text != nullptr && text[0] != '\0' && gsv->heap != nullptr)
    m.summary = HEAP_strcpy(gsv, gsv->heap, text, kStackColour);
  return 0;
}

ZYN_API int MSG_display_stack(Gsv* gsv) {
  if (gsv == nullptr || gsv->msg == nullptr) return -2;
  MsgPkg& m = *gsv->msg;
  if (m.stack_count <= 0) return 0;
  // The entries are taken off the stack before they are reported, so a handler that pushes or
  // clears while they are shown cannot disturb the walk; messages it pushes stay on the stack.
  MsgStackEntry taken[MSG_STACK_SIZE];
  const int count = m.stack_count;
  memcpy(taken, m.stack, sizeof taken);
  for (int i = 0; i < count; ++i) m.stack[i] = MsgStackEntry{};
  m.stack_count = 0;

  MSG_message(gsv, MCLASS_INFO, MSG_B_STACK_DISPLAY);
  for (int i = count - 1; i >= 0; --i) MSG_message(gsv, MCLASS_INFO, MSG_S_VERBATIM, taken[i].text);
  for (int i = 0; i < count; ++i) HEAP_free(gsv, gsv->heap, taken[i].text);
  return 0;
}

}  // extern "C"
