// The administration family of the public interface: the shells of the assist rebuilds and of
// the optimize and purge requests. Each runs the frame (session, record window, gate, core) and
// the collection package's worker.
#include "collection/admin.h"
#include <zyn/admin.h>
#include "api/api_lib.h"

extern "C" {

// Three exported calls hand assist, optimize and purge requests to their workers behind one gate.
// Each finds the runtime from the session handle, checks the record, enters the gate and only then
// tests the session, because the core is read from it next. The worker gets a copy of the record
// as its argument. Its status becomes the result before the pending list runs, since that run can
// end the core, and the gate must then be forgotten instead of left.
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

// The collection of an optimize or purge record, checked before the semaphore is taken.
static int CheckRecordCollection(ZynCollection* c) {
  // Null is told apart first, so the object check that follows sees only non-null handles.
  if (c == nullptr) return ZYN_E_HANDLE;
  return zynCheckObject(c, ZYN_TYPE_COLLECTION);
}

ZYN_API int16_t ZynAdminOptimize(ZynSession* session, ZynAdminOptimizeArg* record) {
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  // Exactly one size is accepted, where the assist call takes a range. A failure at the right size
  // is reported as ZYN_E_VERSION; a null or differently sized record gives ZYN_E_RECORD.
  if (zynCheckRecord(record, sizeof(ZynAdminOptimizeArg), sizeof(ZynAdminOptimizeArg)) != 0)
    return record != nullptr && record->size == sizeof(ZynAdminOptimizeArg) ? ZYN_E_VERSION
                                                                            : ZYN_E_RECORD;
  if (const int status = CheckRecordCollection(record->collection))
    return static_cast<int16_t>(status);
  ZynGate gate;
  if (const int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (const int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynAdminOptimizeArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  uint16_t used = copy.options;
  const int16_t result = zynSysError(core, zynAdminOptimize(gsv, session, &copy, &used));
  // A caller that passed 0 gets back the options the worker reports; a nonzero choice stays as
  // given. Since used starts from the caller's options, a worker that leaves it alone causes 0 to
  // be written back.
  if (record->options == 0) record->options = used;
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynAdminPurge(ZynSession* session, const ZynAdminPurgeArg* record) {
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, sizeof(ZynAdminPurgeArg), sizeof(ZynAdminPurgeArg)) != 0)
    return record != nullptr && record->size == sizeof(ZynAdminPurgeArg) ? ZYN_E_VERSION
                                                                         : ZYN_E_RECORD;
  // A bad collection handle returns here, before the call has to wait for the gate.
  if (const int status = CheckRecordCollection(record->collection))
    return static_cast<int16_t>(status);
  ZynGate gate;
  if (const int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (const int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynAdminPurgeArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  const int16_t result = zynSysError(core, zynAdminPurge(gsv, session, &copy));
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

}  // extern "C"
