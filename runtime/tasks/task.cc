// The task tree: the package's start and end, creating, cancelling, destroying and switching
// tasks between cooperative and preemptive.
#include <cstring>

#include <zyn/sync.h>
#include "runtime/memory/mem_lib.h"
#include "runtime/os/kos_lib.h"
#include "runtime/tasks/task_internal.h"

namespace {

void UnlinkChild(Task* parent, Task* t) {
  for (Task** p = &parent->child; *p != nullptr; p = &(*p)->sibling) {
    if (*p == t) {
      *p = t->sibling;
      break;
    }
  }
  t->sibling = nullptr;
}

void UnlinkGuest(TaskPkg* pkg, Task* t) {
  for (Task** p = &pkg->guests; *p != nullptr; p = &(*p)->sibling) {
    if (*p == t) {
      *p = t->sibling;
      break;
    }
  }
  t->sibling = nullptr;
}

bool HasChildren(Gsv* gsv, TaskPkg* pkg, Task* t) {
  TaskLock(gsv, pkg);
  bool any = t->child != nullptr;
  TaskUnlock(gsv, pkg);
  return any;
}

// Requires: TASK_MUTEX held.
void CancelLocked(Gsv* gsv, TaskPkg* pkg, Task* t, int code, bool* dispatch) {
  TaskTrace(gsv, kTraceLife, nullptr, "Cancelling Task 0x%lX [%s]", reinterpret_cast<long>(t),
            TaskName(gsv, t));
  t->flags |= TASK_DEATH;
  t->cancel_code = code;
  if (TaskIsCoop(t)) {
    t->base_priority = 5;
    TaskScheduleLocked(gsv, pkg, t, 5, true, dispatch);
  } else if (!(t->flags & TASK_RUNNABLE)) {
    // A preemptive task in a wait (or about to park in one) is woken so that the wait reports
    // the cancellation.
    TaskScheduleLocked(gsv, pkg, t, 0, true, dispatch);
  }
}

// The caller waits until t has no children left. A task waiting for its own children uses the
// all-children wait; for another task's children the caller gives up the processor for short
// sleeps (or, without a task of its own, hands the turn on and sleeps) until they are gone.
void WaitForChildren(Gsv* gsv, TaskPkg* pkg, Task* t) {
  Task* self = TaskSelf(gsv);
  while (HasChildren(gsv, pkg, t)) {
    if (self == t) {
      TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr);
    } else if (self != nullptr && TaskIsCoopLocked(gsv, pkg, self)) {
      TaskLock(gsv, pkg);
      self->wait_kind = TASK_WAIT_SLEEP;
      self->wake_time = kos_ticks() + 5;
      TaskMakeUnrunnable(pkg, self);
      TaskSleepInsert(pkg, self);
      TaskUnlock(gsv, pkg);
      TaskSuspend(gsv, pkg, self);
    } else {
      TaskDispatch(gsv, pkg, self);
      ThreadSleep(gsv, 5);
    }
  }
}

}  // namespace

extern "C" {

ZYN_API int TaskCreate(Gsv* gsv, Task** out, Task* parent, int flags, TaskEntryFn entry,
                       uintptr_t argument, int priority, const char* name) {
  if (out != nullptr) *out = nullptr;
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr || out == nullptr) return -2;
  if (priority < -1 || priority == 0 || priority > 5) priority = 3;

  KAllocator* a = pkg->allocator;
  Task* t = static_cast<Task*>(a->allocate(a, sizeof(Task)));
  if (t == nullptr) return -2;
  memset(static_cast<void*>(t), 0, sizeof(Task));
  if (name != nullptr) {
    t->name = static_cast<char*>(KMemBCopy(a, name, strlen(name) + 1));
    if (t->name == nullptr) {
      a->free(a, t);
      return -2;
    }
  }
  t->flags = static_cast<uint16_t>(TASK_ALIVE | ((flags & 1) ? TASK_PREEMPTIVE : 0));
  t->priority = -1;
  t->base_priority = static_cast<int16_t>(priority);
  t->entry = entry;
  t->entry_arg = argument;

  bool dispatch = false;
  int r = 0;
  TaskLock(gsv, pkg);
  Task* caller = TaskOfThread(pkg, ThreadSelf());
  if (parent == TASK_GUEST) {
    t->guest = 1;
    t->sibling = pkg->guests;
    pkg->guests = t;
    TaskTrace(gsv, kTraceLife, caller, "Creating new Guest Task 0x%lX [%s]",
              reinterpret_cast<long>(t), TaskName(gsv, t));
  } else if (parent != TASK_NO_PARENT) {
    Task* p = TaskResolve(gsv, pkg, parent);
    if (p == nullptr) {
      TaskUnlock(gsv, pkg);
      if (t->name != nullptr) a->free(a, t->name);
      a->free(a, t);
      return -2;
    }
    t->parent = p;
    t->sibling = p->child;
    p->child = t;
    t->flags |= TASK_ACTIVE;
    TaskTrace(gsv, kTraceLife, caller, "Creating new child Task 0x%lX [%s]",
              reinterpret_cast<long>(t), TaskName(gsv, t));
    // The first scheduling leaves an unset base priority unset.
    r = TaskScheduleLocked(gsv, pkg, t, priority >= 1 ? priority : 3, false, &dispatch);
  }
  TaskUnlock(gsv, pkg);
  if (r != 0) {
    TaskDestroy(gsv, t, 0);  // a preemptive child without an entry, or without a thread
    return r < 0 ? -2 : 0;
  }
  *out = t;
  if (dispatch) TaskDispatch(gsv, pkg, caller);
  return 0;
}

ZYN_API int TaskCancel(Gsv* gsv, Task* task, int code) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return -2;
  bool dispatch = false;
  Task* t = TaskLockResolve(gsv, pkg, task);
  if (t == nullptr) return -2;
  CancelLocked(gsv, pkg, t, code, &dispatch);
  Task* caller = TaskOfThread(pkg, ThreadSelf());
  TaskUnlock(gsv, pkg);
  if (dispatch) TaskDispatch(gsv, pkg, caller);
  return 0;
}

ZYN_API int TaskDestroy(Gsv* gsv, Task* task, int code) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return -2;
  bool dispatch = false;
  Task* t = TaskLockResolve(gsv, pkg, task);
  if (t == nullptr) return -2;
  if (t->flags & TASK_DESTROYING) {
    TaskUnlock(gsv, pkg);
    return 0;
  }
  t->flags |= TASK_DESTROYING;
  TaskTrace(gsv, kTraceLife, nullptr, "Destroying Task 0x%lX [%s] with code %d",
            reinterpret_cast<long>(t), TaskName(gsv, t), code);

  // 1. The children go first: cancelled, then waited for.
  if (t->child != nullptr) {
    for (Task* c = t->child; c != nullptr; c = c->sibling)
      CancelLocked(gsv, pkg, c, code, &dispatch);
    TaskUnlock(gsv, pkg);
    if (dispatch) {
      TaskDispatch(gsv, pkg, TaskSelf(gsv));
      dispatch = false;
    }
    WaitForChildren(gsv, pkg, t);
    TaskLock(gsv, pkg);
  }

  // 2. The task leaves the tree.
  if (code != 0) t->failures++;
  t->flags &= static_cast<uint16_t>(~TASK_ALIVE);

  // 3. and 4. Its parent learns of its end.
  if (Task* p = t->parent) {
    UnlinkChild(p, t);
    p->failures = static_cast<uint16_t>(p->failures + t->failures);
    bool wake = (p->wait_kind == TASK_WAIT_CHILD &&
                 (p->wait_arg == 0 || p->wait_arg == reinterpret_cast<uintptr_t>(t))) ||
                (p->wait_kind == TASK_WAIT_CHILDREN &&
                 (p->child == nullptr || (p->wait_arg != 0 && t->failures != 0)));
    if (wake) TaskScheduleLocked(gsv, pkg, p, 0, true, &dispatch);
    t->parent = nullptr;
  } else if (t->guest) {
    UnlinkGuest(pkg, t);
  }

  // 5. Every task waiting for it runs again.
  while (Task* w = t->waiters) {
    TaskScheduleLocked(gsv, pkg, w, 0, true, &dispatch);
    if (t->waiters == w) {  // not waiting any more, yet still listed
      t->waiters = w->next;
      w->next = nullptr;
      w->list = kListNone;
    }
  }

  // 6. Unrunnable, off its thread, freed. A parked thread is released so that it can end.
  TaskDetach(pkg, t);
  TaskMakeUnrunnable(pkg, t);
  if (t->thread != nullptr) {
    if (TaskOfThread(pkg, t->thread) == t) ThreadSetTLS(gsv, t->thread, pkg->key, 0);
    TaskRelease(gsv, t);
  }
  if (pkg->running == t) pkg->running = nullptr;
  if (GsvTaskEnv(gsv) == t->env) GsvTaskEnvSet(gsv, nullptr);
  if (pkg->root == t) pkg->root = nullptr;
  TaskTrace(gsv, kTraceLife, nullptr, "Task 0x%lX [%s] is dead", reinterpret_cast<long>(t),
            TaskName(gsv, t));
  KAllocator* a = pkg->allocator;
  if (t->name != nullptr) a->free(a, t->name);
  a->free(a, t);
  Task* caller = TaskOfThread(pkg, ThreadSelf());
  TaskUnlock(gsv, pkg);
  if (dispatch) TaskDispatch(gsv, pkg, caller);
  return 0;
}

ZYN_API int TaskPreempt(Gsv* gsv, int on) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return -2;
  Task* self = TaskSelf(gsv);
  if (self == nullptr) return -2;
  const bool coop = TaskIsCoopLocked(gsv, pkg, self);
  if (on && coop) {
    TaskLock(gsv, pkg);
    TaskScheduleLocked(gsv, pkg, self, -1, true, nullptr);
    self->flags |= TASK_PREEMPTIVE;
    TaskScheduleLocked(gsv, pkg, self, 0, true, nullptr);
    if (pkg->running == self) pkg->running = nullptr;
    TaskUnlock(gsv, pkg);
    // Another cooperative task takes the cooperative side, when one can.
    TaskDispatch(gsv, pkg, self);
  } else if (!on && !coop) {
    TaskLock(gsv, pkg);
    self->flags &= static_cast<uint16_t>(~TASK_PREEMPTIVE);
    TaskUnlock(gsv, pkg);
    ThreadSetPrio(gsv, self->thread, 3);
    TaskLock(gsv, pkg);
    TaskScheduleLocked(gsv, pkg, self, 0, true, nullptr);
    TaskUnlock(gsv, pkg);
    TaskSuspend(gsv, pkg, self);  // runs on once it is dispatched
  }
  return 0;
}

ZYN_API int TaskPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->task != nullptr) return 0;
  KAllocator* a = KTaskAllocatorNew(gsv, "Task");
  if (a == nullptr) return -2;
  TaskPkg* pkg = static_cast<TaskPkg*>(a->allocate(a, sizeof(TaskPkg)));
  if (pkg == nullptr) {
    a->destroy(a);
    return -2;
  }
  memset(static_cast<void*>(pkg), 0, sizeof *pkg);
  pkg->allocator = a;
  pkg->key = THREAD_NO_KEY;
  gsv->task = pkg;

  Task* root = nullptr;
  Thread* record = nullptr;
  if (MutexInit(gsv, &pkg->mutex, 0) < 0) goto fail;
  if (TaskCreate(gsv, &root, TASK_NO_PARENT, 0, nullptr, 0, 3, "<Root>") < 0) goto fail;
  pkg->root = root;
  GsvTaskEnvSet(gsv, root->env);
  if (ThreadPkgInit(gsv, a) < 0) goto fail;
  pkg->key = static_cast<uint16_t>(ThreadGetTLSKey(gsv));
  if (pkg->key == THREAD_NO_KEY) goto fail;
  record = ThreadSelf();
  if (record == nullptr) goto fail;
  root->thread = record;
  root->flags |= TASK_RUNNABLE | TASK_GUEST_BOUND | TASK_ACTIVE;
  ThreadSetTLS(gsv, record, pkg->key, reinterpret_cast<uintptr_t>(root));
  return 0;

fail:
  TaskPkgTerm(gsv);
  return -2;
}

ZYN_API int TaskPkgTerm(Gsv* gsv) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return 0;
  if (pkg->key != THREAD_NO_KEY && pkg->root != nullptr) {
    // The root takes the calling thread, so that it can wait for its children.
    Task* self = TaskSelf(gsv);
    if (self != pkg->root && ThreadAdopt(gsv) >= 0) {
      Thread* record = ThreadSelf();
      TaskLock(gsv, pkg);
      if (self != nullptr && self->thread == record) {
        self->thread = nullptr;
        self->flags &= static_cast<uint16_t>(~TASK_GUEST_BOUND);
      }
      pkg->root->thread = record;
      ThreadSetTLS(gsv, record, pkg->key, reinterpret_cast<uintptr_t>(pkg->root));
      TaskUnlock(gsv, pkg);
    }
    while (pkg->guests != nullptr) TaskDestroy(gsv, pkg->guests, 0);
    pkg->free_guests = nullptr;
    TaskDestroy(gsv, pkg->root, 0);
  } else if (Task* root = pkg->root) {
    // A start that failed before the root had a thread: nothing else exists yet.
    KAllocator* a = pkg->allocator;
    if (root->name != nullptr) a->free(a, root->name);
    a->free(a, root);
    pkg->root = nullptr;
  }
  // Every thread of a task of this state ends before the package goes.
  ThreadWaitAll(gsv);
  if (pkg->mutex.state != 0) TaskLock(gsv, pkg);
  if (pkg->key != THREAD_NO_KEY) ThreadFreeTLSKey(gsv, pkg->key);
  pkg->key = THREAD_NO_KEY;
  ThreadPkgTerm(gsv);
  if (pkg->mutex.state != 0) {
    TaskUnlock(gsv, pkg);
    MutexDestroy(gsv, &pkg->mutex);
  }
  gsv->task = nullptr;
  GsvTaskEnvSet(gsv, nullptr);
  KAllocator* a = pkg->allocator;
  a->free(a, pkg);
  a->destroy(a);
  return 0;
}

}  // extern "C"
