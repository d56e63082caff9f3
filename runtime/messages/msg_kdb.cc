// Reading the text of a code: built-in texts, and the message database of the current locale for
// every other code.
#include <cstring>

#include <zyn/format.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/messages/msg_internal.h"
#include "runtime/session/session_lib.h"

namespace {

constexpr const char* kNoText = "???";

void CopyBounded(char* out, const char* text, size_t size) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

// Reads the title (64 bytes), group label (64 bytes) and text (MSG_TEXT_SIZE bytes) of code from
// the message database; each output may be null except text. 0, or -2 when the code has no text.
// Called with the message mutex held and the read-nesting count raised, so it may itself report.
//
// This is the one place the message database is read: through the record database's hook,
// and every code beyond the built-in ones is missing while that package is not there.
int ReadDatabase(Gsv* gsv, int code, char* title, char* group, char* text) {
  if (gsv->hooks.message_db == nullptr) return -2;
  return gsv->hooks.message_db(gsv, code, title, group, text);
}

void MissingText(Gsv* gsv, int code, char* text) {
  char name[MSG_NAME_SIZE];
  MsgName(gsv, code, name);
  const char* format = gsv->msg != nullptr ? gsv->msg->builtin[MSG_B_MISSING] : nullptr;
  STR_sprintf(gsv, text, MSG_TEXT_SIZE, format != nullptr ? format : kNoText, name);
}

}  // namespace

extern "C" {

ZYN_API int MsgKdbRead(Gsv* gsv, int code, char* title, char* group, char* text) {
  char scratch[MSG_TEXT_SIZE];
  if (text == nullptr) text = scratch;
  if (title != nullptr) title[0] = '\0';
  if (group != nullptr) group[0] = '\0';
  text[0] = '\0';
  if (gsv == nullptr) return UTL_internal_error(gsv, -2, "GSV Instance Mismatch");

  // Code 0 and the built-in texts come from the block itself. They are read before the instance
  // check because start-up reports its failures (built-in messages 15 and 18) from a state that
  // is still being built, before it is registered and has its seed.
  int16_t c = static_cast<int16_t>(code);
  if (c == 0) return 0;
  if (c == -1 || c == -2) c = static_cast<int16_t>(-c);
  if (gsv->msg == nullptr) {
    CopyBounded(text, kNoText, MSG_TEXT_SIZE);
    return -2;
  }
  MsgPkg& m = *gsv->msg;
  if (c >= 1 && c <= MSG_BUILTIN_COUNT) {
    CopyBounded(text, m.builtin[c] != nullptr ? m.builtin[c] : kNoText, MSG_TEXT_SIZE);
    return 0;
  }
  if (!GsvIsLive(gsv)) return UTL_internal_error(gsv, -2, "GSV Instance Mismatch");

  // Another thread reading the database does not make this one wait: the message goes out with
  // the missing text instead. A read while a read is under way (a message reported from inside
  // the database read) is refused the same way, so reading never recurses.
  bool locked = false;
  if (m.has_mutex) {
    if (MutexTryLock(gsv, &m.mutex) != 0) {
      MissingText(gsv, code, text);
      return -2;
    }
    locked = true;
  }
  int result = -2;
  if (m.read_nesting == 0) {
    ++m.read_nesting;
    result = ReadDatabase(gsv, code, title, group, text);
    --m.read_nesting;
  }
  if (locked) MutexUnlock(gsv, &m.mutex);

  if (result != 0) {
    if (title != nullptr) title[0] = '\0';
    if (group != nullptr) group[0] = '\0';
    MissingText(gsv, code, text);
    return -2;
  }
  return 0;
}

}  // extern "C"
