// The administration family of the public interface: the shell of the assist rebuilds. It runs
// the frame (session, record window, gate, core) and the collection package's worker.
#include "collection/admin.h"
#include <zyn/admin.h>
#include "api/api_lib.h"

extern "C" {

ZYN_API int16_t ZynAdminAssist(ZynSession* session, const ZynAdminAssistArg* record) {
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, ZYN_ADMIN_ASSIST_MIN, sizeof(ZynAdminAssistArg)) != 0)
    return ZYN_E_RECORD;
  ZynGate gate;
  if (const int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (const int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynAdminAssistArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  const int16_t result = zynSysError(core, zynAdminAssist(gsv, session, &copy));
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

}  // extern "C"
