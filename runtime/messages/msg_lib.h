// The message package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_MESSAGES_MSG_LIB_H
#define ZYN_RUNTIME_MESSAGES_MSG_LIB_H

#include <zyn/base.h>
#include <zyn/msg.h>

// Ends the package (MsgPkgDestroy) and returns its record: the last thing before the state
// block goes. Messages reported after it are dropped.
void MsgPkgRelease(Gsv* gsv);

#endif
