// Reading the text of a code: built-in texts, and the message database of the current locale for
// every other code.
//
// The database is a record database, a package far above this one: it reads the database through
// the hook the record database installs when it starts (gsv->hooks.message_db), and every code
// beyond the built-in ones is missing while that package is not there. This file keeps what the
// message package owns: the message table's texts, the mutex and nesting rules of a read, and the
// missing text.
#include <algorithm>
#include <cstring>
#include <vector>

#include <zyn/format.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/messages/msg_internal.h"
#include "runtime/messages/msg_lib.h"
#include "runtime/session/session_lib.h"

namespace {

constexpr const char* kNoText = "???";
constexpr int kNameSize = 1024;  // room for the name of an opened database

void CopyBounded(char* out, const char* text, size_t size) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

struct TableRow {
  int code;
  const char* text;
};

// The rows of the message table, by code.
const std::vector<TableRow>& Rows() {
  static const std::vector<TableRow> rows = [] {
    std::vector<TableRow> v = {
#define ZYN_MSG(name, cls, code, txt) {(code), (txt)},
#include <zyn/messages.def>
#undef ZYN_MSG
    };
    std::sort(v.begin(), v.end(),
              [](const TableRow& a, const TableRow& b) { return a.code < b.code; });
    return v;
  }();
  return rows;
}

void MissingText(Gsv* gsv, int code, char* text) {
  char name[MSG_NAME_SIZE];
  MsgName(gsv, code, name);
  const char* format = gsv->msg != nullptr ? gsv->msg->builtin[MSG_B_MISSING] : nullptr;
  STR_sprintf(gsv, text, MSG_TEXT_SIZE, format != nullptr ? format : kNoText, name);
}

}  // namespace

const char* MsgTableText(int code) {
  const std::vector<TableRow>& rows = Rows();
  const int16_t c = static_cast<int16_t>(code);
  auto it = std::lower_bound(rows.begin(), rows.end(), int{c},
                             [](const TableRow& r, int k) { return r.code < k; });
  return it != rows.end() && it->code == c ? it->text : nullptr;
}

void MsgToHandler(Gsv* gsv, int cls, int code, const char* group, const char* text) {
  if (gsv == nullptr || gsv->msg == nullptr || gsv->msg->handler == nullptr) return;
  gsv->msg->handler(gsv, gsv->msg->handler_arg, cls, code, group != nullptr ? group : "",
                    text != nullptr ? text : "");
}

MsgNoYield::MsgNoYield(Gsv* gsv) : gsv_(gsv), yield_(gsv != nullptr ? gsv->yield : nullptr) {
  if (gsv_ != nullptr) gsv_->yield = nullptr;
}

MsgNoYield::~MsgNoYield() {
  if (gsv_ != nullptr) gsv_->yield = yield_;
}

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
  char opened[kNameSize] = "";
  if (m.read_nesting == 0 && gsv->hooks.message_db != nullptr) {
    MsgNoYield no_yield(gsv);
    ++m.read_nesting;
    result = gsv->hooks.message_db(gsv, code, title, group, text, opened, sizeof opened);
    --m.read_nesting;
  }
  if (locked) MutexUnlock(gsv, &m.mutex);

  if (result == 2) {  // no database to read (reported): no text at all
    if (title != nullptr) title[0] = '\0';
    if (group != nullptr) group[0] = '\0';
    text[0] = '\0';
    return 2;
  }
  if (result != 0) {
    if (title != nullptr) title[0] = '\0';
    if (group != nullptr) group[0] = '\0';
    MissingText(gsv, code, text);
    return -2;
  }
  if (opened[0] != '\0') MSG_message(gsv, MCLASS_NOTICE, MSG_M_MSGDB_OPEN, opened);
  return 0;
}

}  // extern "C"
