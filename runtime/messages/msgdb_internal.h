// Shared by the message package's sources that read message databases (msg_kdb.cc, msgdb.cc).
//
// A message database is a record database with one field per letter and number of a code,
// named "%c%1X" ("E0" to "EF" for negative codes, "M0" to "MF" for the others). In the field of
// a code: record 0 holds a title (64 bytes), record group + 1 (1 to 32) the group entry (the
// group label, a zero byte and the decimal number of the record where the group's texts begin,
// 64 bytes in all), and that record plus the code's index its text (at most 255 bytes).
#ifndef ZYN_RUNTIME_MESSAGES_MSGDB_INTERNAL_H
#define ZYN_RUNTIME_MESSAGES_MSGDB_INTERNAL_H

#include <zyn/msg.h>
#include <zyn/utl.h>

#include "runtime/messages/msg_lib.h"

inline constexpr int kMsgTitleSize = 64;
inline constexpr int kMsgGroupSize = 64;
inline constexpr char kMsgDbBase[] = "zyn20";
inline constexpr char kMsgDbExtension[] = "rsd";

// For its scope, the application's yield callback gets no turn: reading a message's text is part
// of reporting it, which must never be stopped halfway or handed to the application.
class MsgNoYield {
 public:
  explicit MsgNoYield(Gsv* gsv);
  ~MsgNoYield();
  MsgNoYield(const MsgNoYield&) = delete;
  MsgNoYield& operator=(const MsgNoYield&) = delete;

 private:
  Gsv* gsv_;
  UtlYieldFn yield_;
};

// The text of code in the message table, or null when the table gives it none.
const char* MsgTableText(int code);

// Reads the text (MSG_TEXT_SIZE bytes) of code from an open database, and its title (64 bytes)
// and group label (64 bytes) when those are not null. A text must take the arguments of the
// table's text of the code, or fewer, in the same order; one that takes others is replaced by the
// table's (a code without a table text may only have a text that takes none). 0, or -2 when the
// code has no text there (its outputs empty).
int MsgDbReadText(Gsv* gsv, const MsgStore* store, void* db, int code, char* title, char* group,
                  char* text);

#endif
