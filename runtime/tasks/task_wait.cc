// Waits: giving up the processor, blocking on the thread's semaphore, and TaskWaitCond's kinds.
#include <zyn/sync.h>
#include "runtime/os/kos_lib.h"
#include "runtime/tasks/task_internal.h"

namespace {

// The lock a waiting task gives up: a Sema (state word 1) or a Mutex (state word 2).
void ReleaseLock(Gsv* gsv, void* lock) {
  if (lock == nullptr) return;
  uint16_t state = *static_cast<uint16_t*>(lock);
  if (state == 1) SemaGive(gsv, static_cast<Sema*>(lock));
  if (state == 2) MutexUnlock(gsv, static_cast<Mutex*>(lock));
}

void TakeLock(Gsv* gsv, void* lock) {
  if (lock == nullptr) return;
  uint16_t state = *static_cast<uint16_t*>(lock);
  if (state == 1) SemaTake(gsv, static_cast<Sema*>(lock));
  if (state == 2) MutexLock(gsv, static_cast<Mutex*>(lock));
}

bool IsChildOf(const Task* parent, uintptr_t candidate) {
  for (const Task* c = parent->child; c != nullptr; c = c->sibling)
    if (reinterpret_cast<uintptr_t>(c) == candidate) return true;
  return false;
}

// -2 when the calling thread's task t was cancelled, or destroyed by another thread meanwhile
// (its slot is cleared under TASK_MUTEX before it is freed); else 0.
int CancelledOrGone(Gsv* gsv, TaskPkg* pkg, Task* t) {
  TaskLock(gsv, pkg);
  bool gone = TaskOfThread(pkg, ThreadSelf()) != t;
  bool death = !gone && (t->flags & TASK_DEATH) != 0;
  TaskUnlock(gsv, pkg);
  return gone || death ? -2 : 0;
}

void SleepUnlessCancelled(Gsv* gsv, TaskPkg* pkg, Task* self, int milliseconds) {
  constexpr int kSlice = 20;
  uint32_t end = kos_ticks() + static_cast<uint32_t>(milliseconds);
  for (;;) {
    int32_t left = static_cast<int32_t>(end - kos_ticks());
    if (left <= 0 || CancelledOrGone(gsv, pkg, self) < 0) return;
    ThreadSleep(gsv, left < kSlice ? left : kSlice);
  }
}

// Parks the calling task in a wait of kind. Requires: TASK_MUTEX held (it is released here).
int WaitLocked(Gsv* gsv, TaskPkg* pkg, Task* self, int kind, uintptr_t argument, void* lock) {
  self->wait_kind = static_cast<int16_t>(kind);
  self->wait_arg = argument;
  TaskMakeUnrunnable(pkg, self);
  if (kind == TASK_WAIT_TASK) {
    Task* other = reinterpret_cast<Task*>(argument);
    self->next = other->waiters;
    other->waiters = self;
    self->list = kListWaiters;
  }
  TaskUnlock(gsv, pkg);
  ReleaseLock(gsv, lock);
  int r = TaskSuspend(gsv, pkg, self);
  TakeLock(gsv, lock);
  return r;
}

}  // namespace

int TaskBlock(Gsv* gsv, TaskPkg* pkg) {
  Thread* record = ThreadSelf();
  TaskTrace(gsv, kTraceSchedule, TaskOfThread(pkg, record), "Blocking...");
  ThreadBlock(gsv);
  TaskLock(gsv, pkg);
  Task* task = TaskOfThread(pkg, record);
  bool death = false;
  if (task != nullptr) {
    if (TaskIsCoop(task)) GsvTaskEnvSet(gsv, task->env);
    death = (task->flags & TASK_DEATH) != 0;
  }
  TaskUnlock(gsv, pkg);
  if (task != nullptr) return death ? -2 : 0;

  // The task was destroyed while its thread was parked.
  TaskTrace(gsv, kTraceLife, nullptr, "Thread wakes up with missing task! flags = %x",
            record != nullptr ? record->flags : 0);
  TaskDispatch(gsv, pkg, nullptr);
  if (record == nullptr || (record->flags & THREAD_ADOPTED)) return -2;
  ThreadExit(gsv);  // does not return for a created thread
  return -2;
}

int TaskSuspend(Gsv* gsv, TaskPkg* pkg, Task* task) {
  if (TaskIsCoopLocked(gsv, pkg, task)) {
    if (gsv->task_yield != nullptr) gsv->task_yield(gsv);
    if (!TaskDispatch(gsv, pkg, task)) return CancelledOrGone(gsv, pkg, task);
    return TaskBlock(gsv, pkg);
  }
  TaskLock(gsv, pkg);
  if (task->flags & TASK_RUNNABLE) {
    TaskUnlock(gsv, pkg);
    ThreadYield();
    return CancelledOrGone(gsv, pkg, task);
  }
  task->parked = 1;
  TaskTrace(gsv, kTraceSchedule, task, "Blocking PREEMPTIVE TASK!...");
  TaskUnlock(gsv, pkg);
  return TaskBlock(gsv, pkg);
}

extern "C" {

ZYN_API int TaskWaitCond(Gsv* gsv, int kind, uintptr_t argument, int milliseconds, void* lock) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) {
    if (gsv != nullptr && gsv->task_yield != nullptr) gsv->task_yield(gsv);
    return 0;
  }
  Task* self = TaskSelf(gsv);
  if (self == nullptr) return 0;

  TaskLock(gsv, pkg);
  self->wake_code = 0;
  self->wait_kind = TASK_WAIT_NONE;
  // A cancelled task does not wait: the flag is checked under the same lock under which a wait
  // begins, so a cancellation either comes before (and is seen here) or breaks the wait.
  if (self->flags & TASK_DEATH) kind = -1;
  switch (kind) {
    case TASK_WAIT_NONE:
    case TASK_WAIT_SLEEP:
      if (milliseconds == 0) {
        TaskTrace(gsv, kTraceWait, self, "Yielding");
        TaskScheduleLocked(gsv, pkg, self, static_cast<int>(argument), true, nullptr);
        TaskUnlock(gsv, pkg);
        ReleaseLock(gsv, lock);
        TaskSuspend(gsv, pkg, self);
        TakeLock(gsv, lock);
      } else if (milliseconds == -1) {
        TaskScheduleLocked(gsv, pkg, self, -1, true, nullptr);
        TaskUnlock(gsv, pkg);
        ReleaseLock(gsv, lock);
        TaskSuspend(gsv, pkg, self);
        TakeLock(gsv, lock);
      } else {
        TaskTrace(gsv, kTraceWait, self, "Sleeping for %ld milliseconds",
                  static_cast<long>(milliseconds));
        self->wait_kind = TASK_WAIT_SLEEP;
        self->wait_arg = argument;
        self->wake_time = kos_ticks() + static_cast<uint32_t>(milliseconds);
        if (TaskIsCoop(self)) {
          TaskMakeUnrunnable(pkg, self);
          TaskSleepInsert(pkg, self);
          TaskUnlock(gsv, pkg);
          ReleaseLock(gsv, lock);
          TaskSuspend(gsv, pkg, self);
        } else {
          // A preemptive task sleeps on its own thread and keeps its place. It sleeps in short
          // slices, so that a cancellation (or a tear-down) does not wait for the whole sleep.
          TaskUnlock(gsv, pkg);
          ReleaseLock(gsv, lock);
          SleepUnlessCancelled(gsv, pkg, self, milliseconds);
        }
        TakeLock(gsv, lock);
      }
      break;
    case TASK_WAIT_CHILD:
      if (self->child == nullptr || (argument != 0 && !IsChildOf(self, argument))) {
        TaskUnlock(gsv, pkg);
        break;
      }
      TaskTrace(gsv, kTraceWait, self, "Waits for Child task 0x%lX [%s] to complete",
                static_cast<long>(argument),
                TaskName(gsv, argument ? reinterpret_cast<Task*>(argument) : nullptr));
      WaitLocked(gsv, pkg, self, kind, argument, lock);
      break;
    case TASK_WAIT_CHILDREN:
      if (self->child == nullptr) {
        TaskUnlock(gsv, pkg);
        break;
      }
      TaskTrace(gsv, kTraceWait, self, "Waits for all Child Tasks to complete");
      WaitLocked(gsv, pkg, self, kind, argument, lock);
      break;
    case TASK_WAIT_IO:
    case TASK_WAIT_MSG:
    case TASK_WAIT_APP:
      TaskTrace(gsv, kTraceWait, self,
                kind == TASK_WAIT_IO    ? "Waits for IO"
                : kind == TASK_WAIT_MSG ? "Waits for Msg"
                                        : "Waits for App");
      WaitLocked(gsv, pkg, self, kind, argument, lock);
      break;
    case TASK_WAIT_TASK: {
      Task* other = reinterpret_cast<Task*>(argument);
      if (other == nullptr || other == self || !(other->flags & TASK_ALIVE) ||
          (other->flags & TASK_DESTROYING)) {
        TaskUnlock(gsv, pkg);
        break;
      }
      TaskTrace(gsv, kTraceWait, self, "Waits for Task 0x%lX [%s] to complete",
                reinterpret_cast<long>(other), TaskName(gsv, other));
      WaitLocked(gsv, pkg, self, kind, argument, lock);
      break;
    }
    default:
      TaskUnlock(gsv, pkg);
      break;
  }

  // After waking, or without a wait. A task destroyed meanwhile has nothing left to report.
  TaskLock(gsv, pkg);
  if (TaskOfThread(pkg, ThreadSelf()) != self) {
    TaskUnlock(gsv, pkg);
    return -2;
  }
  if (self->list == kListSleeping || self->list == kListWaiters) TaskDetach(pkg, self);
  self->wait_kind = TASK_WAIT_NONE;
  bool death = (self->flags & TASK_DEATH) != 0;
  int code = self->wake_code;
  if (!death) self->wake_code = 0;
  TaskUnlock(gsv, pkg);

  if (death) {
    // The children end before a cancelled task goes on; the flag is hidden while it waits.
    TaskLock(gsv, pkg);
    bool children = self->child != nullptr;
    if (children) self->flags &= static_cast<uint16_t>(~TASK_DEATH);
    TaskUnlock(gsv, pkg);
    if (children) {
      while (true) {
        TaskLock(gsv, pkg);
        bool any = self->child != nullptr;
        TaskUnlock(gsv, pkg);
        if (!any) break;
        TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr);
      }
      TaskLock(gsv, pkg);
      self->flags |= TASK_DEATH;
      TaskUnlock(gsv, pkg);
    }
    TaskTrace(gsv, kTraceWait, self, "Wakes up from waiting with DEATH FLAG");
    return -2;
  }
  if (code != 0) TaskTrace(gsv, kTraceWait, self, "Wakes up from waiting with code %d", code);
  return code;
}

ZYN_API int TaskWaitBreak(Gsv* gsv, Task* task, int code) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return -2;
  Task* t = TaskLockResolve(gsv, pkg, task);
  if (t == nullptr) return -2;
  TaskBreakLocked(pkg, t, code);
  TaskUnlock(gsv, pkg);
  return 0;
}

}  // extern "C"
