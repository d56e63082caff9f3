// The highlight family of the public API, as far as it stands: the filter drivers' folder.
#include <string.h>

#include <zyn/api.h>
#include <zyn/filters.h>
#include <zyn/io.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"

extern "C" {

ZYN_API int16_t ZynFiltersDirectory(ZynSession* session, char* buffer, uint32_t size) {
  if (buffer == nullptr) return ZYN_E_VALUE;
  // Emptied before the handle is checked, so the later error returns leave an empty string; with
  // size 0 nothing is written.
  if (size > 0) buffer[0] = '\0';
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  char path[IO_NAME_SIZE] = {};
  // Strictly less, to leave room for the terminator: a 10-character path needs size 11. A longer
  // path fails whole instead of being cut.
  int status = TstrFltFiltersDir(gsv, path) == 0 && strlen(path) < size ? 0 : ZYN_E_FAILED;
  if (status == 0) memcpy(buffer, path, strlen(path) + 1);
  // Settled before the pending work, which can take the core with it.
  const int16_t result = zynSysError(core, status);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

}  // extern "C"
