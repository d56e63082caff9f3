// Run queues, the sleeping list, scheduling, dispatching and the threads of tasks.
#include <cstring>

#include <zyn/sync.h>
#include "runtime/os/kos_lib.h"
#include "runtime/tasks/task_internal.h"

namespace {

// Due when the wake time is not ahead of now; differences of 2^31 or more count as past.
bool IsDue(uint32_t wake, uint32_t now) {
  return static_cast<int32_t>(wake - now) <= 0;
}

void QueueAppend(TaskPkg* pkg, Task* t) {
  int q = t->priority - 1;
  t->next = nullptr;
  if (pkg->tail[q] != nullptr) {
    pkg->tail[q]->next = t;
  } else {
    pkg->head[q] = t;
  }
  pkg->tail[q] = t;
  t->list = kListQueue;
}

void QueueRemove(TaskPkg* pkg, Task* t) {
  for (int q = 0; q < 5; ++q) {
    Task* prev = nullptr;
    for (Task* s = pkg->head[q]; s != nullptr; prev = s, s = s->next) {
      if (s != t) continue;
      if (prev != nullptr) {
        prev->next = s->next;
      } else {
        pkg->head[q] = s->next;
      }
      if (pkg->tail[q] == s) pkg->tail[q] = prev;
      t->next = nullptr;
      t->list = kListNone;
      return;
    }
  }
}

// Unlinks t from the singly linked list that starts at *head.
void Unlink(Task** head, Task* t) {
  for (Task** p = head; *p != nullptr; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      break;
    }
  }
  t->next = nullptr;
  t->list = kListNone;
}

// The first head, from priority 5 down, that is active.
Task* FirstActiveHead(TaskPkg* pkg) {
  for (int q = 4; q >= 0; --q) {
    Task* h = pkg->head[q];
    if (h != nullptr && (h->flags & TASK_ACTIVE)) return h;
  }
  return nullptr;
}

// ---- Task threads. ----

// Start function: the creator put the task into the thread's slot under TASK_MUTEX; a slot found
// empty means the task was destroyed before its thread ran.
int TaskThreadBorn(Gsv* gsv, uintptr_t, Thread* record) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  Task* task = nullptr;
  if (pkg != nullptr && record != nullptr) {
    TaskLock(gsv, pkg);
    task = TaskOfThread(pkg, record);
    TaskUnlock(gsv, pkg);
  }
  if (task == nullptr) {
    TaskTrace(gsv, kTraceWait, nullptr, "Task is stillborn!!!");
    ThreadExit(gsv);
    return -2;
  }
  TaskTrace(gsv, kTraceWait, task, "Task is born");
  return 0;
}

// Main function: runs once the thread was first released; the task's entry function.
int TaskThreadMain(Gsv* gsv, uintptr_t, Thread* record) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  TaskLock(gsv, pkg);
  Task* task = TaskOfThread(pkg, record);
  TaskEntryFn entry = nullptr;
  uintptr_t argument = 0;
  if (task != nullptr) {
    if (TaskIsCoop(task)) GsvTaskEnvSet(gsv, task->env);
    entry = task->entry;
    argument = task->entry_arg;
  }
  TaskUnlock(gsv, pkg);
  if (entry == nullptr) return 0;
  return entry(gsv, argument, record);
}

// Exit function: the thread's task ends with code 0; a cooperative one hands the turn on.
int TaskThreadDying(Gsv* gsv, uintptr_t, Thread* record) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return 0;
  TaskLock(gsv, pkg);
  Task* task = TaskOfThread(pkg, record);
  bool coop = task == nullptr || TaskIsCoop(task);
  TaskUnlock(gsv, pkg);
  TaskTrace(gsv, kTraceWait, task, "Task dieing");
  if (task != nullptr) TaskDestroy(gsv, task, 0);
  // A cooperative task hands the turn on; a preemptive one that ends may leave cooperative
  // sleepers parked with nobody holding the turn: one that can run gets it.
  if (coop) {
    TaskDispatch(gsv, pkg, nullptr);
  } else {
    TaskWakeDue(gsv);
  }
  return 0;
}

// Gives t a thread that starts blocked. Requires: TASK_MUTEX held.
int CreateTaskThread(Gsv* gsv, TaskPkg* pkg, Task* t) {
  Thread* record = nullptr;
  if (ThreadNew(gsv, &record, pkg->allocator, THREAD_START_BLOCKED, TaskThreadMain, 0,
                TaskThreadBorn, 0, TaskThreadDying, reinterpret_cast<uintptr_t>(gsv)) < 0)
    return -2;
  ThreadSetTLS(gsv, record, pkg->key, reinterpret_cast<uintptr_t>(t));
  t->thread = record;
  t->parked = 1;  // the thread waits for its first release
  return 0;
}

}  // namespace

void TaskLock(Gsv* gsv, TaskPkg* pkg) {
  TaskTrace(gsv, kTraceMutex, nullptr, "Locking   TASK_MUTEX");
  MutexLock(gsv, &pkg->mutex);
}

void TaskUnlock(Gsv* gsv, TaskPkg* pkg) {
  TaskTrace(gsv, kTraceMutex, nullptr, "Unlocking TASK_MUTEX");
  MutexUnlock(gsv, &pkg->mutex);
}

bool TaskIsCoopLocked(Gsv* gsv, TaskPkg* pkg, const Task* t) {
  TaskLock(gsv, pkg);
  bool coop = TaskIsCoop(t);
  TaskUnlock(gsv, pkg);
  return coop;
}

Task* TaskOfThread(TaskPkg* pkg, Thread* record) {
  if (pkg == nullptr || record == nullptr || pkg->key == THREAD_NO_KEY) return nullptr;
  return reinterpret_cast<Task*>(ThreadGetTLS(nullptr, record, pkg->key));
}

Task* TaskResolve(Gsv*, TaskPkg* pkg, Task* task) {
  if (task == TASK_SELF) return TaskOfThread(pkg, ThreadSelf());
  if (task == TASK_ROOT) return pkg->root;
  if (task == TASK_NO_PARENT || task == TASK_GUEST) return nullptr;
  return task;
}

Task* TaskLockResolve(Gsv* gsv, TaskPkg* pkg, Task* task) {
  TaskLock(gsv, pkg);
  Task* t = TaskResolve(gsv, pkg, task);
  if (t == nullptr) TaskUnlock(gsv, pkg);
  return t;
}

bool TaskQueuesEmpty(const TaskPkg* pkg) {
  for (const Task* h : pkg->head)
    if (h != nullptr) return false;
  return true;
}

void TaskDetach(TaskPkg* pkg, Task* t) {
  switch (t->list) {
    case kListQueue:
      QueueRemove(pkg, t);
      break;
    case kListSleeping:
      Unlink(&pkg->sleeping, t);
      break;
    case kListWaiters:
      Unlink(&reinterpret_cast<Task*>(t->wait_arg)->waiters, t);
      break;
    case kListFreeGuests:
      Unlink(&pkg->free_guests, t);
      break;
    default:
      break;
  }
}

void TaskSleepInsert(TaskPkg* pkg, Task* t) {
  Task** p = &pkg->sleeping;
  while (*p != nullptr && static_cast<int32_t>((*p)->wake_time - t->wake_time) < 0) p = &(*p)->next;
  t->next = *p;
  *p = t;
  t->list = kListSleeping;
}

void TaskMakeUnrunnable(TaskPkg* pkg, Task* t) {
  if (t->list == kListQueue) QueueRemove(pkg, t);
  t->priority = -1;
  t->flags &= static_cast<uint16_t>(~TASK_RUNNABLE);
}

void TaskRelease(Gsv* gsv, Task* t) {
  if (!t->parked || t->thread == nullptr) return;
  t->parked = 0;
  TaskTrace(gsv, kTraceSchedule, t, "Unblocking.");
  ThreadUnblock(gsv, t->thread);
}

void TaskBreakLocked(TaskPkg* pkg, Task* t, int code) {
  if (t->list == kListSleeping || t->list == kListWaiters) TaskDetach(pkg, t);
  t->wait_kind = TASK_WAIT_NONE;
  t->wake_code = static_cast<int16_t>(code);
}

int TaskScheduleLocked(Gsv* gsv, TaskPkg* pkg, Task* t, int priority, bool set_base,
                       bool* dispatch) {
  Task* caller = TaskOfThread(pkg, ThreadSelf());
  if (priority != -1) {
    if (priority < 1 || priority > 5) priority = t->base_priority >= 1 ? t->base_priority : 3;
    if (t->base_priority < 1 && set_base) t->base_priority = static_cast<int16_t>(priority);
    if (t->wait_kind != TASK_WAIT_NONE) TaskBreakLocked(pkg, t, 0);
  }

  if (TaskIsCoop(t)) {
    bool was_empty = TaskQueuesEmpty(pkg);
    if (priority == -1) {
      TaskTrace(gsv, kTraceSchedule, nullptr, "Scheduling Task 0x%lX [%s] as Unrunnable",
                reinterpret_cast<long>(t), TaskName(gsv, t));
      TaskMakeUnrunnable(pkg, t);
      return 0;
    }
    TaskTrace(gsv, kTraceSchedule, nullptr, "Scheduling Task 0x%lX [%s] at priority %d",
              reinterpret_cast<long>(t), TaskName(gsv, t), priority);
    if (t->list == kListQueue) QueueRemove(pkg, t);
    t->priority = static_cast<int16_t>(priority);
    t->flags |= TASK_RUNNABLE;
    if (t->flags & TASK_ACTIVE) {
      if (t->list != kListNone) TaskDetach(pkg, t);
      QueueAppend(pkg, t);
      if (caller != nullptr && !TaskIsCoop(caller) && was_empty && dispatch != nullptr)
        *dispatch = true;
    }
    return 0;
  }

  if (priority == -1) {
    t->priority = -1;
    t->flags &= static_cast<uint16_t>(~TASK_RUNNABLE);
    return 0;
  }
  TaskTrace(gsv, kTraceSchedule, nullptr, "Scheduling Preemptive Task 0x%lX [%s] at priority %d",
            reinterpret_cast<long>(t), TaskName(gsv, t), priority);
  if (t->thread == nullptr) {
    if (t->entry == nullptr) return 1;  // the caller destroys it instead
    if (CreateTaskThread(gsv, pkg, t) < 0) return -2;
  }
  t->priority = static_cast<int16_t>(priority);
  ThreadSetPrio(gsv, t->thread, priority);
  t->flags |= TASK_RUNNABLE;
  if (t != caller) TaskRelease(gsv, t);
  return 0;
}

void TaskWakeSleepers(Gsv* gsv, TaskPkg* pkg, bool* dispatch) {
  if (pkg->sleeping == nullptr) return;
  uint32_t now = kos_ticks();
  while (pkg->sleeping != nullptr && IsDue(pkg->sleeping->wake_time, now))
    TaskScheduleLocked(gsv, pkg, pkg->sleeping, 0, true, dispatch);
}

bool TaskDispatch(Gsv* gsv, TaskPkg* pkg, Task* current) {
  for (;;) {
    TaskLock(gsv, pkg);
    const bool coop = current != nullptr && TaskIsCoop(current);
    TaskWakeSleepers(gsv, pkg, nullptr);
    bool holder = pkg->running == nullptr || (coop && pkg->running == current);
    if (!holder) {
      // Another task holds the turn: a cooperative task that waits, or is queued behind it,
      // parks until the holder hands the turn on.
      bool block = coop && (!(current->flags & TASK_RUNNABLE) || current->list == kListQueue);
      if (block) current->parked = 1;
      TaskUnlock(gsv, pkg);
      return block;
    }
    Task* next = FirstActiveHead(pkg);
    if (next == nullptr) {
      if (current != nullptr && (current->flags & TASK_RUNNABLE)) {
        if (coop) pkg->running = current;
        TaskUnlock(gsv, pkg);
        return false;
      }
      if (pkg->sleeping == nullptr) {
        if (coop) {
          if (pkg->running == current) pkg->running = nullptr;
          current->parked = 1;
        }
        TaskUnlock(gsv, pkg);
        return coop;
      }
      // Nothing can run before a sleeper is due: look again in 100 ms.
      TaskUnlock(gsv, pkg);
      ThreadSleep(gsv, 100);
      continue;
    }
    QueueRemove(pkg, next);
    if (next == current) {
      pkg->running = current;
      TaskUnlock(gsv, pkg);
      return false;
    }
    if (next->thread == nullptr && CreateTaskThread(gsv, pkg, next) < 0) {
      // It cannot run without a thread; it stays unrunnable and the next one is tried.
      TaskMakeUnrunnable(pkg, next);
      TaskUnlock(gsv, pkg);
      continue;
    }
    pkg->running = next;
    TaskTrace(gsv, kTraceSchedule, current, "Switching to Task 0x%lX [%s]",
              reinterpret_cast<long>(next), TaskName(gsv, next));
    if (coop) current->parked = 1;
    TaskRelease(gsv, next);
    TaskUnlock(gsv, pkg);
    return coop;
  }
}

extern "C" {

ZYN_API int TaskWakeDue(Gsv* gsv) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return 0;
  TaskLock(gsv, pkg);
  if (pkg->running == nullptr) {
    TaskWakeSleepers(gsv, pkg, nullptr);
    while (Task* next = FirstActiveHead(pkg)) {
      QueueRemove(pkg, next);
      if (next->thread == nullptr && CreateTaskThread(gsv, pkg, next) < 0) {
        TaskMakeUnrunnable(pkg, next);
        continue;
      }
      pkg->running = next;
      TaskTrace(gsv, kTraceSchedule, nullptr, "Waking Task 0x%lX [%s]",
                reinterpret_cast<long>(next), TaskName(gsv, next));
      TaskRelease(gsv, next);
      break;
    }
  }
  TaskUnlock(gsv, pkg);
  return 0;
}

ZYN_API int TaskSchedule(Gsv* gsv, Task* task, int priority) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return -2;
  bool dispatch = false;
  Task* t = TaskLockResolve(gsv, pkg, task);
  if (t == nullptr) return -2;
  int r = TaskScheduleLocked(gsv, pkg, t, priority, true, &dispatch);
  Task* caller = TaskOfThread(pkg, ThreadSelf());
  TaskUnlock(gsv, pkg);
  if (r == 1) return TaskDestroy(gsv, t, 0);
  if (dispatch) TaskDispatch(gsv, pkg, caller);
  return r < 0 ? -2 : 0;
}

}  // extern "C"
