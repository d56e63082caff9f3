// Scheduling of the collections' index work: the task "IdxService" of each serviced collection,
// one pass over every collection for the application-driven service, immediate work inside a
// submitting call, and the search-side refresh of the partition lists of open collections.
//
// A collection's passes never run in two tasks at once: immediate work with tasks hands the work
// to the collection's own index task and waits until it has run out of work. Without tasks the
// immediate work runs the passes itself, giving the API semaphore back while it sleeps between
// passes that were held back; it holds the collection meanwhile (use count and the core's
// work-in-progress count, which defers a close) and stops when the collection is closing.
#include <climits>
#include <cstdint>

#include <zyn/callback.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/task.h>
#include <zyn/thread.h>
#include <zyn/tpcfile.h>
#include <zyn/trn.h>

#include "collection/service.h"

namespace {

constexpr uint16_t kEventPass = 4096;
constexpr uint16_t kEventIdle = 8192;
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr int kRefreshMost = 30;
constexpr int kHeldBackMostSeconds = 30;

bool Tasks(Gsv* gsv) {
  return (gsv->session_flags & kSessionTasks) != 0;
}

// The service's yield check (through the API's hook): true when the work is to give way.
bool GiveWay(Gsv* gsv) {
  return gsv->hooks.service_wake != nullptr && gsv->hooks.service_wake(gsv, 1, 0) != 0;
}

// The wait of the index task after work_interval seconds: milliseconds, or -1 for a wait that
// only a wake ends (work_interval -1). Never overflows.
int IntervalMs(const ZynCollection* c) {
  const uint32_t interval = c->policy != nullptr ? c->policy->work_interval : kNever;
  if (interval == kNever) return -1;
  const uint64_t ms = static_cast<uint64_t>(interval) * 1000u;
  if (ms == 0) return 1;
  return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Hands the waiting task of immediate work its result and makes it run.
void WakeWaiter(Gsv* gsv, ZynCollection* c, int result) {
  Task* waiter = c->work_waiter;
  if (waiter == nullptr) return;
  TaskWaitBreak(gsv, waiter, result);
  TaskSchedule(gsv, waiter, 5);
}

// The index task waits: 0 when the wait ended (time or a wake), -2 when it was cancelled.
int IdleWait(Gsv* gsv, ZynCollection* c) {
  const int ms = IntervalMs(c);
  if (ms < 0) return TaskWaitCond(gsv, TASK_WAIT_APP, 0, 0, nullptr) == -2 ? -2 : 0;
  return TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, ms, nullptr) == -2 ? -2 : 0;
}

// Sleeps seconds with the API semaphore given back (and the thread unbound from the scheduler):
// 0, or -91 when taking either back failed.
int SleepUnlocked(Gsv* gsv, int seconds) {
  const bool sema = (gsv->session_flags & kSessionApiSema) != 0 && gsv->api_sema != nullptr;
  if (sema) {
    TaskUnbind(gsv);
    SemaGive(gsv, gsv->api_sema);
  }
  ThreadSleep(gsv, seconds * 1000);
  if (sema) {
    if (SemaTake(gsv, gsv->api_sema) != 0) return ZYN_E_GATE;
    if (TaskBind(gsv) != 0) {
      SemaGive(gsv, gsv->api_sema);
      return ZYN_E_GATE;
    }
  }
  return 0;
}

// A pass of the index task runs while the API is held for it: by the service pass that runs
// the task (it holds the semaphore and waits in the scheduler meanwhile), by the caller of
// immediate work that waits for the task, or by the task itself when it can take the semaphore.
// Otherwise it waits a little (giving up the cooperative turn) and tries again. False when the
// task is cancelled or asked to stop meanwhile; *took when the task holds the semaphore itself.
bool PassTurn(Gsv* gsv, ZynCollection* c, Task* self, bool* took) {
  *took = false;
  for (;;) {
    if (TaskGetInfo(gsv, self, 7) != 0 || (SvcFlags(c) & kServiceStop)) return false;
    if ((c->core->service_flags & kCoreServiceRuns) || c->work_waiter != nullptr) return true;
    if (gsv->api_sema == nullptr) return true;
    if (SemaTryTake(gsv, gsv->api_sema) == 0) {
      *took = true;
      return true;
    }
    if (TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, 10, nullptr) == -2) return false;
  }
}

// The search-prep task's refresh reloads part lists that API calls of other threads read, so it
// runs only while the API is held for it: by a service pass (its caller holds the semaphore and
// runs the ready tasks) or by the task itself when it can take the semaphore at once. When
// neither holds, this refresh is skipped and the task looks again a second later.
bool RefreshHeld(Gsv* gsv, ZynCore* core, bool* took) {
  *took = false;
  if ((core->service_flags & kCoreServiceRuns) || gsv->api_sema == nullptr) return true;
  *took = SemaTryTake(gsv, gsv->api_sema) == 0;
  return *took;
}

}  // namespace

extern "C" {

ZYN_API int zynIdxStatusEvent(Gsv* gsv, ZynCollection* c, uint16_t event) {
  if (c == nullptr || c->status_callback == nullptr || (c->status_mask & event) == 0) return 0;
  ZynCollStatusRecord record{};
  record.size = sizeof record;
  record.version = ZYN_VERSION;
  record.session = c->session;
  record.collection = c;
  record.event = event;
  MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(c->status_callback),
                reinterpret_cast<uintptr_t>(c->status_arg), reinterpret_cast<uintptr_t>(&record), 0,
                0, 0, 0);
  return 0;
}

ZYN_API void zynIdxServiceFail(ZynCollection* c) {
  if (c == nullptr) return;
  // The collection stays open: it leaves the searches' document lists, not their arrays.
  zynRvyPartsDrop(c, 0);
  zynIdxServiceSet(c, 1);
}

ZYN_API int zynIdxServiceTask(Gsv* gsv, uintptr_t argument, Thread*) {
  auto* c = reinterpret_cast<ZynCollection*>(argument);
  Task* self = TaskSelf(gsv);
  int last = 0;
  for (;;) {
    // 1. and 2.
    if (SvcFlags(c) & kServiceStop) break;
    SvcClear(c, kServiceIdle);
    zynIdxStatusEvent(gsv, c, kEventPass);
    // 3. and 4.
    bool took = false;
    if (!PassTurn(gsv, c, self, &took)) break;
    const int result = zynMultWorkPass(c);
    if (took) SemaGive(gsv, gsv->api_sema);
    last = result;
    if (result == 1) continue;
    if (result < 0) {
      // The task ends itself: switching the service off must not wait for it.
      SvcSet(c, kServiceEnding);
      zynIdxServiceFail(c);
      break;
    }
    if (result == 0) {
      WakeWaiter(gsv, c, 0);
    }
    // 5.
    // Idle is set before the stop flag is looked at: a caller that stops the service after
    // this either sees the task idle (and cancels its wait) or is seen here.
    SvcSet(c, kServiceIdle);
    if (TaskGetInfo(gsv, self, 7) != 0 || (SvcFlags(c) & kServiceStop)) break;
    zynIdxStatusEvent(gsv, c, kEventIdle);
    if (IdleWait(gsv, c) != 0) break;
  }
  // 6. A waiter never waits for a task that has ended.
  WakeWaiter(gsv, c, last < 0 ? last : 0);
  zynIdxStatusEvent(gsv, c, kEventIdle);
  SvcSet(c, kServiceIdle | kServiceEnding);
  if (c->service_task == self) c->service_task = nullptr;
  if (c->use_count > 0) --c->use_count;
  // The close that waited for the task finishes here when nobody else holds the handle.
  if (c->use_count == 0) zynIdxFree(c);
  return 0;
}

ZYN_API int zynMultWorkAll(ZynCore* core) {
  if (core == nullptr) return 1;
  Gsv* gsv = core->gsv;
  ++core->work_count;
  bool idle = true;
  for (ZynCollection* c = core->collections; c != nullptr; c = c->next_core) {
    if (c->service_level == 1) continue;
    const int result = zynMultWorkPass(c);
    if (result == 1 || result == 2) idle = false;
    if (result < 0) zynIdxServiceFail(c);
    if (result != 0 && !Tasks(gsv) && GiveWay(gsv)) {
      idle = false;
      break;
    }
  }
  --core->work_count;
  return idle ? 1 : 0;
}

ZYN_API int16_t zynMultWorkNow(ZynCollection* c) {
  if (c == nullptr) return 0;
  ZynCore* core = c->core;
  Gsv* gsv = core->gsv;
  // 1. A running service does the work itself.
  if (core->service_flags != 0) return 0;
  core->service_flags |= kCoreImmediateWork;
  ++core->work_count;
  ++c->use_count;
  int result = 0;
  if (Tasks(gsv) && c->service_task != nullptr) {
    // 2. The collection's own task works; the caller waits for it to run out of work.
    c->last_work = 0;
    c->last_refresh = 0;
    Task* previous = c->work_waiter;
    c->work_waiter = TaskSelf(gsv);
    TaskSchedule(gsv, c->service_task, 5);
    const int woken = TaskWaitCond(gsv, TASK_WAIT_APP, 0, 0, nullptr);
    result = woken == -2 ? ZYN_E_CLOSING : woken;
    c->work_waiter = previous;
    if (previous != nullptr) TaskSchedule(gsv, previous, 5);
  } else {
    // 3. The passes run here.
    Task* self = TaskSelf(gsv);
    for (;;) {
      if (self != nullptr && TaskGetInfo(gsv, self, 7) != 0) break;
      if ((SvcFlags(c) & kServiceStop) || core->closing) break;
      c->last_work = 0;
      const int pass = zynMultWorkPass(c);
      if (pass <= 0) {
        result = pass;
        break;
      }
      if (pass == 2) {
        // Held back (another process holds the write lock): wait and try again.
        const uint32_t interval = c->policy != nullptr ? c->policy->work_interval : 1;
        int seconds = interval == kNever || interval > kHeldBackMostSeconds
                          ? kHeldBackMostSeconds
                          : static_cast<int>(interval);
        if (seconds < 1) seconds = 1;
        if (int status = SleepUnlocked(gsv, seconds)) {
          result = status;
          break;
        }
      }
    }
  }
  --c->use_count;
  --core->work_count;
  core->service_flags &= static_cast<uint8_t>(~kCoreImmediateWork);
  return static_cast<int16_t>(result);
}

ZYN_API int zynMultPartsRefresh(ZynCore* core, int force) {
  if (core == nullptr) return kRefreshMost;
  Gsv* gsv = core->gsv;
  int wait = kRefreshMost;
  const uint32_t now = KDATE_now(gsv);
  ++core->work_count;
  ZynCollection* saved_collection = core->error.collection;
  ZynSearch* saved_search = core->error.search;
  // 2.
  if (core->topic_dir != nullptr) TopicDirRefresh(core, 1, force);
  // 3.
  for (ZynCollection* c = core->collections; c != nullptr; c = c->next_core) {
    if (c->open_state != kOpen10 && c->open_state != kOpen11 && c->open_state != kOpenCurrent)
      continue;
    if (c->forced_read_only || (SvcFlags(c) & kServiceStop)) continue;
    const uint32_t interval = c->policy != nullptr ? c->policy->work_interval : kNever;
    bool due = true;
    int remaining = 0;
    if (!Tasks(gsv) && c->last_refresh != 0) {
      if (interval == kNever || static_cast<int32_t>(interval) < 1) continue;
      const int64_t left =
          static_cast<int64_t>(interval) - (static_cast<int64_t>(now) - c->last_refresh);
      remaining = left > INT_MAX ? INT_MAX : static_cast<int>(left);
      due = remaining < 1;
    }
    if (due) {
      zynErrorContextSet(gsv, c->service_level != 1 ? c : nullptr, nullptr);
      c->last_refresh = now != 0 ? now : 1;
      zynPddLoad(c);
      if (interval != kNever && static_cast<int32_t>(interval) >= 1 &&
          static_cast<int64_t>(interval) < wait)
        wait = static_cast<int>(interval);
      if (!Tasks(gsv) && GiveWay(gsv)) {
        wait = 0;
        break;
      }
    } else if (remaining < wait) {
      wait = remaining;
    }
  }
  // 4.
  zynErrorContextSet(gsv, saved_collection, saved_search);
  --core->work_count;
  return wait;
}

ZYN_API int zynSearchPrepTask(Gsv* gsv, uintptr_t argument, Thread*) {
  auto* core = reinterpret_cast<ZynCore*>(argument);
  for (;;) {
    int seconds = 1;
    bool took = false;
    if (RefreshHeld(gsv, core, &took)) {
      seconds = zynMultPartsRefresh(core, 0);
      if (took) SemaGive(gsv, gsv->api_sema);
    }
    const int ms = seconds < 1 ? 1000 : seconds * 1000;
    if (TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, ms, nullptr) < 0) break;
  }
  return 0;
}

}  // extern "C"
