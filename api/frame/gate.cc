// The gate: every shell of a state that uses the API semaphore takes it and binds its thread to
// the scheduler as a guest task for the length of the call.
//
// The semaphore is not recursive, yet the application's message handler runs with it held (the
// callback keeps it) and may call the API. Each thread therefore keeps a chain of its stays
// behind the gate and of the handler scopes it runs, innermost first: a call whose innermost
// link for its state is a handler scope holds the semaphore already and passes. Any other
// callback gives the semaphore up for its length (MakeCallBackX), so a call made from it finds a
// gate stay innermost and takes the semaphore as any other caller does.
#include <zyn/frame.h>
#include <zyn/sync.h>
#include <zyn/task.h>

#include "api/frame/frame_lib.h"

namespace {

constexpr uint16_t kApiSemaFlag = 0x0004;  // session flags: the API semaphore is in use

thread_local ZynGate* t_chain = nullptr;

bool UsesSemaphore(const Gsv* gsv) {
  return gsv != nullptr && (gsv->session_flags & kApiSemaFlag) != 0 && gsv->api_sema != nullptr;
}

void Push(ZynGate* link) {
  link->prev_ = t_chain;
  t_chain = link;
}

void Pop(ZynGate* link) {
  for (ZynGate** at = &t_chain; *at != nullptr; at = &(*at)->prev_) {
    if (*at == link) {
      *at = link->prev_;
      break;
    }
  }
  link->prev_ = nullptr;
}

bool HandlerHolds(const Gsv* gsv) {
  for (ZynGate* link = t_chain; link != nullptr; link = link->prev_)
    if (link->gsv_ == gsv) return link->kind_ == ZynGate::kHandler;
  return false;
}

}  // namespace

int ZynGate::Enter(Gsv* gsv) {
  gsv_ = gsv;
  if (UsesSemaphore(gsv)) {
    if (HandlerHolds(gsv)) {
      kind_ = kPassed;
    } else {
      if (SemaTake(gsv, gsv->api_sema) != 0) return ZYN_E_GATE;
      if (TaskBind(gsv) != 0) {
        SemaGive(gsv, gsv->api_sema);
        return ZYN_E_GATE;
      }
      kind_ = kTaken;
    }
    Push(this);
  }
  // Behind the gate: the stored error is ours to set aside.
  if (ZynCore* core = zynCoreOf(gsv); core != nullptr && zynApiNest(gsv) != 0) {
    restore_ = true;
    saved_error_ = core->error.error;
    saved_announced_ = core->error.announced;
    core->error.error = 0;
    core->error.announced = 0;
  }
  return 0;
}

void ZynGate::Leave() {
  if (restore_) {
    // The outer call's error, merged with whatever this call left unclaimed.
    if (ZynCore* core = zynCoreOf(gsv_); core != nullptr) {
      core->error.error = zynErrorMerge(saved_error_, core->error.error);
      core->error.announced = saved_announced_;
    }
    restore_ = false;
  }
  if (kind_ == kNone) return;
  Pop(this);
  if (kind_ == kTaken) {
    TaskUnbind(gsv_);
    SemaGive(gsv_, gsv_->api_sema);
  }
  kind_ = kNone;
}

void ZynGate::Forget() {
  if (kind_ != kNone) Pop(this);
  kind_ = kNone;
  restore_ = false;  // the core is gone
}

FrameHandlerScope::FrameHandlerScope(Gsv* gsv) {
  mark_.gsv_ = gsv;
  if (!UsesSemaphore(gsv)) return;
  mark_.kind_ = ZynGate::kHandler;
  Push(&mark_);
}

FrameHandlerScope::~FrameHandlerScope() {
  if (mark_.kind_ != ZynGate::kNone) Pop(&mark_);
  mark_.kind_ = ZynGate::kNone;
}
