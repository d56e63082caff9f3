// The message package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_MESSAGES_MSG_LIB_H
#define ZYN_RUNTIME_MESSAGES_MSG_LIB_H

#include <zyn/base.h>
#include <zyn/msg.h>

// Ends the package (MsgPkgDestroy) and returns its record: the last thing before the state
// block goes. Messages reported after it are dropped.
void MsgPkgRelease(Gsv* gsv);

// The text of code in the message table (include/zyn/messages.def), or null when the table gives
// it none. The message database of an installation is written from these texts, and a text read
// from a database is checked against the table's before it is used.
const char* MsgTableText(int code);

// Hands a finished message to the session's handler (nothing when none is installed).
void MsgToHandler(Gsv* gsv, int cls, int code, const char* group, const char* text);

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

#endif
