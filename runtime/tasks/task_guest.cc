// Guest tasks: application threads bound to the scheduler for the length of an API call.
#include <cstring>

#include "runtime/tasks/task_internal.h"

extern "C" {

ZYN_API int TaskBind(Gsv* gsv) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return 0;  // without threads there is nothing to bind
  if (ThreadAdopt(gsv) < 0) return -2;
  Thread* record = ThreadSelf();
  if (record == nullptr) return -2;

  TaskLock(gsv, pkg);
  Task* task = TaskOfThread(pkg, record);
  if (task == nullptr) {
    task = pkg->free_guests;
    if (task != nullptr) {
      TaskDetach(pkg, task);
    } else {
      TaskUnlock(gsv, pkg);
      if (TaskCreate(gsv, &task, TASK_GUEST, 0, nullptr, 0, 3, "<Guest>") < 0) return -2;
      TaskLock(gsv, pkg);
    }
    // A reused guest starts afresh: no cancellation, wait or wake code of an earlier call.
    memset(task->env, 0, sizeof task->env);
    task->flags &= static_cast<uint16_t>(~(TASK_DEATH | TASK_RUNNABLE));
    task->wait_kind = TASK_WAIT_NONE;
    task->wake_code = 0;
    task->cancel_code = 0;
    task->parked = 0;
    ThreadSetTLS(gsv, record, pkg->key, reinterpret_cast<uintptr_t>(task));
    task->thread = record;
    task->flags |= TASK_GUEST_BOUND;
  }
  GsvTaskEnvSet(gsv, task->env);
  task->flags |= TASK_ACTIVE;
  TaskTrace(gsv, kTraceSchedule, task, "Bound to Thread 0x%lX", reinterpret_cast<long>(record));
  TaskUnlock(gsv, pkg);
  return 0;
}

ZYN_API int TaskUnbind(Gsv* gsv) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return 0;
  Thread* record = ThreadSelf();
  TaskLock(gsv, pkg);
  Task* task = TaskOfThread(pkg, record);
  if (task == nullptr) {
    TaskUnlock(gsv, pkg);
    return ThreadRelease(gsv);
  }
  task->flags &= static_cast<uint16_t>(~TASK_ACTIVE);
  if (task->flags & TASK_IN_CALLBACK) {
    TaskUnlock(gsv, pkg);
    return 0;
  }
  if (!task->guest || !(task->flags & TASK_GUEST_BOUND)) {
    TaskUnlock(gsv, pkg);
    return ThreadRelease(gsv);
  }
  TaskMakeUnrunnable(pkg, task);
  if (pkg->running == task) pkg->running = nullptr;  // the call ends: the turn is free
  ThreadSetTLS(gsv, record, pkg->key, 0);
  task->flags &= static_cast<uint16_t>(~TASK_GUEST_BOUND);
  task->thread = nullptr;
  memset(task->env, 0, sizeof task->env);
  task->next = pkg->free_guests;
  pkg->free_guests = task;
  task->list = kListFreeGuests;
  TaskTrace(gsv, kTraceSchedule, task, "Unbound from Thread 0x%lX", reinterpret_cast<long>(record));
  TaskUnlock(gsv, pkg);
  return ThreadRelease(gsv);
}

}  // extern "C"
