// The stand-ins declared in seams.h, and the exported ones of the container layer that wait for
// the block cache's writer task and for the dumps, grouped under the package that will replace
// each. Packages with nothing to do yet succeed.
#include "runtime/seams.h"

#include <zyn/kct.h>

// ---- Container files: the block cache's writer task and the dumps (storage/kct). ----

extern "C" {

// Pages are written by the caller's own sync: there is no writer task to push or cancel.
ZYN_API int16_t TASK_push(Gsv*, uintptr_t) {
  return 0;
}

ZYN_API int16_t TASK_cancel(Gsv*, uintptr_t) {
  return 0;
}

ZYN_API int KCM_dump(Gsv*) {
  return 0;
}

ZYN_API int KDEV_dump(Gsv*) {
  return 0;
}

}  // extern "C"
