// The service: the library's loop for background work (pending searches, the search-side refresh
// of partition lists, the index work of each collection), in one of three arrangements:
//   - service threads (ZYN_SERVICE_THREADS): the preemptive task "ZynServiceSelf" runs the
//     scheduler's queue whenever work is due and sleeps on the service condition otherwise; the
//     task "ZynServiceTimer" wakes it when a due time has passed;
//   - tasks without service threads (ZYN_TASKS): each ZynService call runs the ready tasks;
//   - no tasks: each ZynService call advances the pending searches by one retrieval, or else runs
//     one pass of index work over the collections.
// In the last two the application is asked, through its service callback, to call again.
//
// The self task sleeps with a predicate checked under the service mutex (a wake flag, a stop
// request), so that a wake that comes before the sleep is never lost; due times are millisecond
// ticks of the monotonic clock.
#include <climits>
#include <cstring>

#include <zyn/api.h>
#include <zyn/callback.h>
#include <zyn/collection.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/service.h>
#include <zyn/sync.h>
#include <zyn/task.h>
#include <zyn/thread.h>

#include "api/api_lib.h"
#include "api/search_lib.h"
#include "runtime/seams.h"

namespace {

// Flags of the service state.
constexpr uint16_t kIdle = 4;
constexpr uint16_t kNotStarted = 8;
constexpr uint16_t kStopRequested = 16;
constexpr uint16_t kBusyStopping = 32;
constexpr uint16_t kSelfEnded = 64;

constexpr int kIdleDelay = 5000;       // an idle self task sleeps at most this long
constexpr int kWorkAllDelay = 30000;   // index work with nothing to do: call again after this
constexpr int kSoonDelay = 500;        // a task due within this is "soon"
constexpr int kYieldInterval = 100;    // the yield check does nothing more often
constexpr int kMemoryInterval = 5000;  // the memory budget is tested at most this often
constexpr int kStopWait = 10000;       // the stopper gives up after this unless the task is busy
constexpr int kTimerPeriod = 1000;

struct ServiceState {
  uint16_t flags;
  Task* in_pass;  // the self task while it runs a pass
  Task* self;
  Task* timer;
  Task* search_prep;
  uint32_t due;  // millisecond ticks; 0: none
  uint8_t wake;  // a wake request came: the self task does not sleep
  uint8_t sync_made;
  Mutex mutex;
  Cond cond;
};

ServiceState* StateOf(ZynCore* core) {
  return core != nullptr ? static_cast<ServiceState*>(core->service) : nullptr;
}

bool ServiceThreads(Gsv* gsv) {
  return (gsv->session_flags & ZYN_SERVICE_THREADS) != 0;
}

bool Tasks(Gsv* gsv) {
  return (gsv->session_flags & ZYN_TASKS) != 0;
}

// A due tick that is never 0 (0 means none).
uint32_t DueIn(int32_t delay) {
  const uint32_t due = kos_ticks() + static_cast<uint32_t>(delay);
  return due == 0 ? 1 : due;
}

// Whether tick a comes before b, over the wrap of the 32-bit clock.
bool Before(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}

uint32_t Elapsed(uint32_t since) {
  return kos_ticks() - since;
}

// The scheduler's yield callback and the collection package's hook.
int ServiceHook(Gsv* gsv, int kind, int delay) {
  if (kind == 0) return zynServiceWake(zynCoreOf(gsv), delay);
  return zynServiceYield(gsv);
}

void Lock(Gsv* gsv, ServiceState* s) {
  if (s->sync_made) MutexLock(gsv, &s->mutex);
}

void Unlock(Gsv* gsv, ServiceState* s) {
  if (s->sync_made) MutexUnlock(gsv, &s->mutex);
}

void Signal(Gsv* gsv, ServiceState* s) {
  if (s->sync_made) CondSignal(gsv, &s->cond);
}

// Whether an API caller waits on the semaphore.
bool CallerWaits(Gsv* gsv) {
  return gsv->api_sema != nullptr && SemaHasWaiters(gsv, gsv->api_sema) != 0;
}

bool Cancelled(Gsv* gsv, Task* task) {
  return task != nullptr && TaskGetInfo(gsv, task, 7) != 0;
}

// Runs the ready tasks of the scheduler until they wait (or an API caller waits on the semaphore
// when leave_for_callers is set): 0, or -21 when the wait of the calling task was cancelled.
int RunQueue(Gsv* gsv, bool leave_for_callers) {
  for (int round = 0; round < 100000; ++round) {
    if (TaskRunQueueIsEmpty(gsv) != 0) return 0;
    if (leave_for_callers && CallerWaits(gsv)) return 0;
    if (TaskWaitCond(gsv, TASK_WAIT_NONE, 1, 0, nullptr) == -2) return ZYN_E_CLOSING;
  }
  return 0;
}

// Moves the searches of the session from the head up to and including last to the end of its
// list, so that the next walk begins with the search after last.
void RotateSearches(ZynSession* session, void* last) {
  void* head = session->searches;
  if (head == nullptr || last == nullptr) return;
  auto* tail_of_moved = static_cast<ZynListed*>(last);
  void* rest = tail_of_moved->next;
  if (rest == nullptr) return;
  void* end = rest;
  while (static_cast<ZynListed*>(end)->next != nullptr) end = static_cast<ZynListed*>(end)->next;
  static_cast<ZynListed*>(end)->next = head;
  tail_of_moved->next = nullptr;
  session->searches = static_cast<ZynSearch*>(rest);
}

// The pending searches, one retrieval each. True when a search was pending; *stop is set when the
// yield check asked to give way.
bool AdvanceSearches(Gsv* gsv, ZynCore* core, bool* stop) {
  bool any = false;
  for (ZynSession* session = core->sessions; session != nullptr && !*stop;
       session = session->next) {
    void* handled = nullptr;
    for (void* p = session->searches; p != nullptr; p = static_cast<ZynListed*>(p)->next) {
      if (zynSearchAdvance(gsv, static_cast<ZynSearch*>(p)) != 0) continue;
      any = true;
      handled = p;
      if (zynServiceYield(gsv) != 0) {
        *stop = true;
        break;
      }
    }
    if (*stop) RotateSearches(session, handled);
  }
  return any;
}

// The service callback of the application, told to call again after delay milliseconds.
void SendWake(Gsv* gsv, ZynCore* core, int32_t delay) {
  ApiCore* api = ApiCoreOf(core);
  if (api->record.service == nullptr) return;
  ZynWakeRecord record{};
  record.size = sizeof record;
  record.version = ZYN_VERSION;
  record.session = core->first;
  record.delay = static_cast<uint32_t>(delay);
  MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(api->record.service),
                reinterpret_cast<uintptr_t>(api->record.service_arg),
                reinterpret_cast<uintptr_t>(&record), 0, 0, 0, 0);
}

// Runs one pass of the self task while holding the API semaphore: 1 when the queue was found
// empty (idle), 0 when work ran; *left is set when it left for a waiting API caller.
int SelfPass(Gsv* gsv, ZynCore* core, ServiceState* s, Task* self, bool* left) {
  s->in_pass = self;
  core->service_flags |= kCoreServiceRuns | kCoreServiceThread;
  core->service_time = kos_ticks();
  zynSessionEventSend(gsv, core->first, ZYN_EVENT_SERVICE_BUSY);
  zynSessionPendingRun(core);
  uint32_t memory_check = kos_ticks();
  int result = 0;
  for (;;) {
    if (Cancelled(gsv, self)) break;
    if (TaskRunQueueIsEmpty(gsv) != 0) {
      result = 1;
      break;
    }
    Lock(gsv, s);
    s->flags &= static_cast<uint16_t>(~kIdle);
    Unlock(gsv, s);
    if (RunQueue(gsv, true) != 0) break;
    if (CallerWaits(gsv)) {
      *left = true;
      break;
    }
    if (Elapsed(memory_check) >= static_cast<uint32_t>(kMemoryInterval)) {
      MemStatsCheckMemsize(gsv);
      memory_check = kos_ticks();
    }
  }
  return result;
}

// The self task's pass holds the cooperative turn (so that the ready tasks run while it yields)
// and the API semaphore. The turn comes first: a cooperative task that gave the semaphore up
// for a callback takes it back while it holds the turn, so waiting for the turn with the
// semaphore held could wait forever. The semaphore is only tried; while another caller holds it
// the turn is given back for a moment. False when the task is cancelled or asked to stop.
bool StopRequested(Gsv* gsv, ServiceState* s) {
  Lock(gsv, s);
  const bool stop = (s->flags & kStopRequested) != 0;
  Unlock(gsv, s);
  return stop;
}

bool TakeTurnAndSema(Gsv* gsv, ServiceState* s, Task* self) {
  for (;;) {
    TaskPreempt(gsv, 0);
    if (gsv->api_sema == nullptr || SemaTryTake(gsv, gsv->api_sema) == 0) return true;
    TaskPreempt(gsv, 1);
    if (Cancelled(gsv, self) || StopRequested(gsv, s)) return false;
    ThreadSleep(gsv, 10);
  }
}

void GiveSemaAndTurn(Gsv* gsv) {
  if (gsv->api_sema != nullptr) SemaGive(gsv, gsv->api_sema);
  TaskPreempt(gsv, 1);
}

}  // namespace

extern "C" {

ZYN_API int zynSessionEventSend(Gsv* gsv, ZynSession* session, uint16_t event) {
  if (session == nullptr || session->event_callback == nullptr ||
      (session->event_mask & event) == 0)
    return 0;
  ZynSessionEvent record{};
  record.size = sizeof record;
  record.version = ZYN_VERSION;
  record.session = session;
  record.event = event;
  MakeCallBackX(gsv, CALLBACK_KIND_A1A2, session->event_callback,
                reinterpret_cast<uintptr_t>(session->event_arg),
                reinterpret_cast<uintptr_t>(&record), 0, 0, 0, 0);
  return 0;
}

ZYN_API int zynServiceStart(ZynCore* core) {
  Gsv* gsv = core->gsv;
  auto* s =
      static_cast<ServiceState*>(HEAP_alloc(gsv, gsv->heap, sizeof(ServiceState), ZYN_HEAP_TAG));
  if (s == nullptr) return -2;
  core->service = s;
  TaskSetYieldCBFnc(gsv, zynServiceYield);
  gsv->hooks.service_wake = ServiceHook;
  if (!Tasks(gsv)) return 0;
  // The group holds the core's tasks; it has no body and is never scheduled itself.
  if (TaskCreate(gsv, &core->task_group, TASK_NO_PARENT, 0, nullptr, 0, -1, "ZYNroot") != 0)
    return -2;
  if (TaskCreate(gsv, &s->search_prep, core->task_group, 0, zynSearchPrepTask,
                 reinterpret_cast<uintptr_t>(core), 2, "SearchPrep") != 0)
    return -2;
  if (!ServiceThreads(gsv)) return 0;
  if (MutexInit(gsv, &s->mutex, 0) != 0) return -2;
  if (CondInit(gsv, &s->mutex, &s->cond, 0) != 0) {
    MutexDestroy(gsv, &s->mutex);
    return -2;
  }
  s->sync_made = 1;
  s->flags = kIdle | kNotStarted;
  if (TaskCreate(gsv, &s->self, core->task_group, TASK_PREEMPTIVE, zynServiceSelfTask,
                 reinterpret_cast<uintptr_t>(core), 3, "ZynServiceSelf") != 0 ||
      TaskCreate(gsv, &s->timer, core->task_group, TASK_PREEMPTIVE, zynServiceTimerTask,
                 reinterpret_cast<uintptr_t>(core), 1, "ZynServiceTimer") != 0)
    return -2;
  return 0;
}

ZYN_API int zynServiceStop(ZynCore* core, int quick) {
  ServiceState* s = StateOf(core);
  if (s == nullptr) return 0;
  Gsv* gsv = core->gsv;
  if (core->task_group != nullptr) {
    TaskSetYieldCBFnc(gsv, nullptr);
    // 1. Without a self or timer task (or quick) nothing needs to be waited for: the task
    // group goes at once below. 2. A self task that has not ended is asked to stop and waited for;
    // the semaphore is given up meanwhile, because the task needs it to finish its pass.
    if (!(quick && s->self == nullptr && s->timer == nullptr) && s->self != nullptr &&
        s->sync_made) {
      Lock(gsv, s);
      const bool ended = (s->flags & kSelfEnded) != 0;
      Unlock(gsv, s);
      if (!ended) {
        if (core->work_count > 0) MSG_message(gsv, MCLASS_INFO, COLL_E_SERVICE_WAIT);
        const bool had_sema = gsv->api_sema != nullptr;
        if (had_sema) SemaGive(gsv, gsv->api_sema);
        const uint32_t start = kos_ticks();
        Lock(gsv, s);
        s->flags |= kStopRequested;
        s->wake = 1;
        while ((s->flags & kSelfEnded) == 0) {
          Signal(gsv, s);
          if (Elapsed(start) >= static_cast<uint32_t>(kStopWait) && (s->flags & kBusyStopping) == 0)
            break;
          Unlock(gsv, s);
          // A sleep of the scheduler: the stopper's turn goes to the self task meanwhile.
          TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, 10, nullptr);
          Lock(gsv, s);
        }
        Unlock(gsv, s);
        if (had_sema) SemaTake(gsv, gsv->api_sema);
      }
    }
    // 3. The sessions' root tasks end before their group.
    for (ZynSession* session = core->sessions; session != nullptr; session = session->next) {
      if (Task* t = zynSessionRootTake(session)) {
        TaskCancel(gsv, t, -2);
        TaskWaitCond(gsv, TASK_WAIT_TASK, reinterpret_cast<uintptr_t>(t), 0, nullptr);
      }
    }
    TaskDestroy(gsv, core->task_group, -2);
    core->task_group = nullptr;
  } else {
    TaskSetYieldCBFnc(gsv, nullptr);
  }
  gsv->hooks.service_wake = nullptr;
  if (s->sync_made) {
    CondDestroy(gsv, &s->cond);
    MutexDestroy(gsv, &s->mutex);
  }
  core->service = nullptr;
  HEAP_free(gsv, gsv->heap, s);
  return 0;
}

ZYN_API int zynServiceWake(ZynCore* core, int32_t delay) {
  ServiceState* s = StateOf(core);
  if (s == nullptr) return 0;
  Gsv* gsv = core->gsv;
  // 1. Immediate work does the work itself.
  if (core->service_flags & kCoreImmediateWork) return 0;
  if (delay < 0) delay = 0;
  if (ServiceThreads(gsv)) {
    if (!s->sync_made) return 0;
    Lock(gsv, s);
    if (delay != 0) {
      const uint32_t due = DueIn(delay);
      if (s->due == 0 || Before(due, s->due)) s->due = due;
    } else {
      s->due = 0;
      s->wake = 1;
      Signal(gsv, s);
    }
    Unlock(gsv, s);
    return 0;
  }
  SendWake(gsv, core, delay);
  return 0;
}

ZYN_API int zynServiceYield(Gsv* gsv) {
  ZynCore* core = zynCoreOf(gsv);
  ServiceState* s = StateOf(core);
  // 1. Nothing without a core, outside the service, or while the self task is torn down.
  if (s == nullptr || core->service_flags == 0) return 0;
  if (s->self != nullptr && TaskGetInfo(gsv, s->self, 3) == -1 && Cancelled(gsv, s->self)) return 0;
  // 2. At most every 100 ms (either direction of the clock).
  const int32_t since = static_cast<int32_t>(kos_ticks() - core->service_time);
  if (since < kYieldInterval && since > -kYieldInterval) return 0;
  // 3. A waiting API caller comes first.
  if (s->self != nullptr && (gsv->session_flags & ZYN_API_SEMA) && CallerWaits(gsv)) {
    if (s->in_pass != nullptr) TaskSchedule(gsv, s->in_pass, 5);
    return -2;
  }
  // 4.
  if (ServiceThreads(gsv)) {
    Lock(gsv, s);
    if ((s->flags & kStopRequested) && !(s->flags & kBusyStopping)) s->flags |= kBusyStopping;
    Unlock(gsv, s);
    return 0;
  }
  // 5. The application's yield callback decides.
  ApiCore* api = ApiCoreOf(core);
  int answer = 1;
  if (api->record.yield != nullptr) {
    ZynYieldRecord record{};
    record.size = sizeof record;
    record.version = ZYN_VERSION;
    record.session = core->first;
    record.elapsed = static_cast<uint32_t>(since);
    answer =
        MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(api->record.yield),
                      api->record.yield_arg, reinterpret_cast<uintptr_t>(&record), 0, 0, 0, 0);
    if (answer == 0) {
      core->service_time = kos_ticks();
      return 0;
    }
  }
  if (s->in_pass != nullptr) TaskSchedule(gsv, s->in_pass, 5);
  return -2;
}

ZYN_API int zynServiceSelfTask(Gsv* gsv, uintptr_t argument, Thread*) {
  auto* core = reinterpret_cast<ZynCore*>(argument);
  ServiceState* s = StateOf(core);
  Task* self = TaskSelf(gsv);
  for (;;) {
    if (Cancelled(gsv, self)) break;
    // 1. and 2.
    Lock(gsv, s);
    s->flags &= static_cast<uint16_t>(~kNotStarted);
    if (s->flags & kStopRequested) {
      if (core->work_count > 0) {
        s->flags |= kBusyStopping;
      } else {
        s->flags |= kIdle | kBusyStopping | kSelfEnded;
        Signal(gsv, s);
        Unlock(gsv, s);
        return 0;
      }
    }
    Unlock(gsv, s);
    // 3.
    if (!TakeTurnAndSema(gsv, s, self)) continue;
    bool left = false;
    int idle = 1;
    if (!Cancelled(gsv, self) && !StopRequested(gsv, s)) {
      // 4.
      idle = SelfPass(gsv, core, s, self, &left);
    }
    // 5. The next due time.
    int next = TaskRunQueueIsEmpty(gsv);
    if (next <= 0 || next > kIdleDelay) next = kIdleDelay;
    // 6.
    if (idle == 1) {
      zynSessionEventSend(gsv, core->first, ZYN_EVENT_SERVICE_IDLE);
      Lock(gsv, s);
      s->flags |= kIdle;
      Unlock(gsv, s);
    }
    core->service_flags &= static_cast<uint8_t>(~(kCoreServiceRuns | kCoreServiceThread));
    s->in_pass = nullptr;
    GiveSemaAndTurn(gsv);
    // 7.
    if (Cancelled(gsv, self)) break;
    if (left) {
      ThreadYield();
      continue;
    }
    if (idle == 1) {
      Lock(gsv, s);
      const uint32_t due = DueIn(next);
      if (s->due == 0 || Before(due, s->due)) s->due = due;
      // The condition is signalled by a wake, by the timer when the due time has passed, and
      // by the stopper.
      while (!s->wake && s->due != 0 && !(s->flags & kStopRequested)) CondWait(gsv, &s->cond);
      s->wake = 0;
      Unlock(gsv, s);
    }
  }
  // 8.
  Lock(gsv, s);
  s->flags |= kIdle | kBusyStopping | kSelfEnded;
  Signal(gsv, s);
  Unlock(gsv, s);
  return 0;
}

ZYN_API int zynServiceTimerTask(Gsv* gsv, uintptr_t argument, Thread*) {
  auto* core = reinterpret_cast<ZynCore*>(argument);
  ServiceState* s = StateOf(core);
  Task* self = TaskSelf(gsv);
  while (!Cancelled(gsv, self)) {
    if (TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, kTimerPeriod, nullptr) == -2) break;
    Lock(gsv, s);
    if (s->due != 0 && !Before(kos_ticks(), s->due)) {
      s->due = 0;
      Signal(gsv, s);
    }
    if (s->flags & kStopRequested) Signal(gsv, s);
    Unlock(gsv, s);
    // The self task gives the cooperative turn up between its passes and ends without handing
    // it on: cooperative tasks sleeping meanwhile (an application call waiting in the
    // scheduler, the search-prep task) get it once they are due.
    TaskWakeDue(gsv);
  }
  return 0;
}

ZYN_API int zynService(Gsv* gsv, ZynSession* session) {
  ZynCore* core = session->core;
  ServiceState* s = StateOf(core);
  if (s == nullptr) return 1;
  // 1.
  if ((core->service_flags & kCoreServiceRuns) || ServiceThreads(gsv)) return ZYN_E_SERVICE_BUSY;
  if (zynApiNest(gsv) != 0 || core->service_flags != 0) return 1;
  // 2.
  core->service_flags |= kCoreServiceRuns;
  core->service_time = kos_ticks();
  MemStatsCheckMemsize(gsv);
  int result = 1;
  int32_t delay = -1;
  if (Tasks(gsv)) {
    // 3.
    const int next = TaskRunQueueIsEmpty(gsv);
    if (next == 0) {
      result = RunQueue(gsv, false);
    } else if (next < 0) {
      result = 1;
    } else if (next <= kSoonDelay) {
      result = 0;
    } else {
      result = 1;
      delay = next;
    }
  } else {
    // 4.
    s->flags &= static_cast<uint16_t>(~kIdle);
    zynMultPartsRefresh(core, 0);
    bool stop = false;
    bool pending = false;
    if (zynServiceYield(gsv) == 0) pending = AdvanceSearches(gsv, core, &stop);
    if (stop) {
      result = 0;
    } else if (!pending) {
      result = zynMultWorkAll(core);
      if (result == 1) delay = kWorkAllDelay;
    } else {
      result = 0;
    }
  }
  // 5.
  core->service_flags &= static_cast<uint8_t>(~kCoreServiceRuns);
  if (result == 1) s->flags |= kIdle;
  if (result == 0) s->flags &= static_cast<uint16_t>(~kIdle);
  if (result == 1 && delay > 0) zynServiceWake(core, delay);
  return result;
}

ZYN_API int16_t ZynService(ZynSession* session) {
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  const int16_t result = zynSysError(core, zynService(gsv, session));
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

}  // extern "C"
