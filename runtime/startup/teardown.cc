// Tear-down of a session: UTL_destroy runs the end of every package and returns the block,
// UTL_exit ends the process after it, and UTL_system runs a command with descriptors lent by the
// container layer's pool.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/messages/msg_lib.h"
#include "runtime/session/session_lib.h"

extern "C" {

ZYN_API int UTL_destroy(Gsv* gsv, int status) {
  if (gsv == nullptr || !GsvIsRegistered(gsv) || gsv->state < kGsvStarting) return status;

  // 1. The state is torn down from here on, whatever happens below.
  gsv->state = kGsvDestroyed;
  if (gsv->marker != kGsvMarker || gsv->seed != GsvProcessSeed())
    UTL_internal_error(gsv, -2, "GSV Instance Mismatch");

  // 2. End messages.
  const bool quiet = (gsv->debug & UTL_DEBUG_QUIET) != 0;
  if (status <= 0 && !quiet) {
    if (status < 0) {
      MSG_message(gsv, MCLASS_ERROR, MSG_B_FATAL_EXIT);
      MSG_display_stack(gsv);
    }
    MSG_message(gsv, MCLASS_INFO, MSG_B_DONE, IO_get_progname(gsv));
  }

  // 3. A last look at the session heap.
  if (gsv->heap != nullptr) HEAP0_check(gsv, 0);

  // 4. The file-existence cache belongs to the container layer.
  if (gsv->kct != nullptr) IO_isfile_cache(gsv, 0);

  // 5. The current locale.
  LocDestroySessionLocale(gsv);

  // 6. The tear-down table, last step first. The count drops before each call, so no step runs
  // twice; a step pushed from inside a step takes the freed slot and runs next.
  while (gsv->teardown_count > 0) {
    UtlDestroyStep step = gsv->teardown[--gsv->teardown_count];
    step.function(gsv, step.argument);
  }

  // 7. The message package's record goes, then the memory package returns the block itself.
  GsvUnregister(gsv);
  MsgPkgRelease(gsv);
  MEM_destroy(gsv);

  // 8. The semaphore package has nothing to end.
  SemaPkgTerm();
  return status;
}

ZYN_API int UTL_exit(Gsv* gsv, int status) {
  if (gsv != nullptr && !GsvIsRegistered(gsv)) return status;  // torn down already
  if (gsv != nullptr && gsv->state < kGsvStarting) return status;
  if (gsv != nullptr) UTL_destroy(gsv, status);
  kos_exit(status);
}

ZYN_API int UTL_system(Gsv* gsv, const char* command, int descriptors) {
  if (command == nullptr) return MSG_message(gsv, MCLASS_ERROR, UTL_E_SYSTEM, "system", -1), -2;
  int count = descriptors < 0 ? (gsv ? gsv->free_fds : 0) : descriptors;
  bool borrowed = false;
  if (count > 0) {
    // Only fatal messages may pass while descriptors are released.
    int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    borrowed = KDEV_borrow_fptr(gsv, count) >= 0;
    MsgClassPushMask(gsv, mask);
  }
  int status = kos_system(command);
  if (borrowed) KDEV_borrow_fptr(gsv, -count);
  if (status != 0) {
    MSG_message(gsv, MCLASS_ERROR, UTL_E_SYSTEM, "system", status);
    return -2;
  }
  return 0;
}

}  // extern "C"
