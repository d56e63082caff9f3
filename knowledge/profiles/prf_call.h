// The shell's checks of a call on a profile set: the handle, its session and core, behind the
// gate. Every exported call on a set enters through it and leaves through it.
#ifndef ZYN_KNOWLEDGE_PROFILES_PRF_CALL_H
#define ZYN_KNOWLEDGE_PROFILES_PRF_CALL_H

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "knowledge/profiles/prf_internal.h"

struct SetCall {
  Gsv* gsv = nullptr;
  ZynCore* core = nullptr;
  ZynGate gate;
  int Enter(PrfSet* set) {
    gsv = FrameGsvOf(set, FrameKind::kObject);
    if (gsv == nullptr) return ZYN_E_HANDLE;
    if (int status = gate.Enter(gsv)) return status;
    if (int status = zynCheckObjectIn(gate, set, ZYN_TYPE_PROFILE_SET)) return status;
    if (int status = zynCheckSessionIn(gate, set->session)) return status;
    core = set->session->core;
    return 0;
  }
  int16_t Leave(int status) {
    const int16_t result = zynSysError(core, status);
    if (ApiPendingAtEnd(gsv, core)) gate.Forget();
    return result;
  }
};

#endif
