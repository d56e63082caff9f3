// The operating-system error number saved with a message and its text.
#include <string.h>

#include <zyn/msg.h>
#include <zyn/utl.h>

extern "C" {

ZYN_API int MsgErrnoSave(Gsv*, int* slot) {
  int number = UTL_errno();
  if (slot != nullptr) *slot = number;
  return number;
}

ZYN_API int MsgErrnoNum(Gsv*, const int* slot) {
  return slot != nullptr ? *slot : 0;
}

// The C library's description of the number. strerrordesc_np reads a constant table (no shared
// buffer, so any thread may call it) and has no entry for a number beyond the platform's list
// (negative, or past the last error the C library knows), which gives null here.
ZYN_API const char* MsgErrnoStr(Gsv*, const int* slot) {
  if (slot == nullptr || *slot < 0) return nullptr;
  return strerrordesc_np(*slot);
}

}  // extern "C"
