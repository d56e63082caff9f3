// Task information, the run-queue probe, the yield callback and the trace lines.
#include <atomic>

#include <zyn/format.h>
#include "runtime/os/kos_lib.h"
#include "runtime/session/session_lib.h"
#include "runtime/tasks/task_internal.h"

namespace {

// The process-wide task trace level; 0 prints nothing (start-up leaves it so).
std::atomic<int> g_trace_level{0};

}  // namespace

// The describe callback is asked first, so a name can change between calls; when it returns null
// the fixed name is used. The result is never null, so trace lines can print it with %s.
const char* TaskName(Gsv* gsv, Task* task) {
  if (task == nullptr) return "<noTask>";
  if (task->describe != nullptr) {
    const char* name = task->describe(gsv, task);
    if (name != nullptr) return name;
  }
  return task->name != nullptr ? task->name : "<noDesc>";
}

void TaskTrace(Gsv* gsv, int level, Task* task, const char* format, ...) {
  if (level > g_trace_level.load(std::memory_order_relaxed)) return;
  char text[256];
  va_list args;
  va_start(args, format);
  int n = STR_vsprintf(gsv, text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // A null task stands for the calling thread's own. TaskLock itself traces before it takes the
  // mutex, so this lookup must not lock: TaskSelf reads the thread's slot without TASK_MUTEX.
  if (task == nullptr) task = TaskSelf(gsv);
  UtlOutputf(gsv, 1, "Gsv 0x%lX : Task 0x%lX [%s] : Thread 0x%lX : %s\n",
             reinterpret_cast<long>(gsv), reinterpret_cast<long>(task), TaskName(gsv, task),
             reinterpret_cast<long>(ThreadSelf()), text);
}

extern "C" {

ZYN_API Task* TaskSelf(Gsv* gsv) {
  return TaskOfThread(TaskPkgOf(gsv), ThreadSelf());
}

// Returns 0 when a task is queued, -1 when nothing is queued or asleep, else the milliseconds
// until the first sleeper is due.
ZYN_API int TaskRunQueueIsEmpty(Gsv* gsv) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return -1;
  bool dispatch = false;
  TaskLock(gsv, pkg);
  // Sleepers already due are moved to the queues first, so that they count as queued below.
  TaskWakeSleepers(gsv, pkg, &dispatch);
  int r;
  if (!TaskQueuesEmpty(pkg)) {
    r = 0;
  } else if (pkg->sleeping == nullptr) {
    r = -1;
  } else {
    // The signed difference survives a wrap of the tick counter: wake time 5 at tick 0xFFFFFFFB
    // gives 10. The clock may have passed the wake time since the sleepers were checked; 1 is
    // returned then, as 0 would mean a queued task.
    int32_t ahead = static_cast<int32_t>(pkg->sleeping->wake_time - kos_ticks());
    r = ahead > 0 ? ahead : 1;
  }
  Task* caller = TaskOfThread(pkg, ThreadSelf());
  TaskUnlock(gsv, pkg);
  // TaskDispatch requires TASK_MUTEX not held, so it runs after the unlock; r still describes the
  // queues before it.
  if (dispatch) TaskDispatch(gsv, pkg, caller);
  return r;
}

ZYN_API intptr_t TaskGetInfo(Gsv* gsv, Task* task, int what) {
  // Without threads, without a package or without a task nothing is known, and in particular
  // nothing is cancelled: every answer is 0.
  if (gsv == nullptr || gsv->session_flags == 0) return 0;
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return 0;
  TaskLock(gsv, pkg);
  Task* t = TaskResolve(gsv, pkg, task);
  intptr_t r = 0;
  if (t != nullptr) {
    switch (what) {
      case 0:
        r = static_cast<intptr_t>(t->wait_arg);
        break;
      case 1:
        r = t->wake_code;
        break;
      case 2:
        r = t->failures;
        break;
      case 3:
        r = t->priority;
        break;
      case 4:
        r = static_cast<intptr_t>(t->entry_arg);
        break;
      case 7:
        r = (t->flags & TASK_DEATH) ? 1 : 0;
        break;
      case 8:
        r = reinterpret_cast<intptr_t>(t->describe);
        break;
      default:
        break;
    }
  }
  TaskUnlock(gsv, pkg);
  return r;
}

ZYN_API int TaskSetInfo(Gsv* gsv, Task* task, int what, uintptr_t value) {
  TaskPkg* pkg = TaskPkgOf(gsv);
  if (pkg == nullptr) return -2;
  // A null result comes back with the lock already released.
  Task* t = TaskLockResolve(gsv, pkg, task);
  if (t == nullptr) return -2;
  Thread* reprioritise = nullptr;
  int priority = 0;
  switch (what) {
    case 0:
      t->wait_arg = value;
      break;
    case 1:
      // Only the low 16 bits are kept, as a signed value: 0xFFFF reads back as -1.
      t->wake_code = static_cast<int16_t>(value & 0xffff);
      break;
    case 2:
      t->failures = static_cast<uint16_t>(value & 0xffff);
      break;
    case 3: {
      intptr_t v = static_cast<intptr_t>(value);
      // A value outside 1 to 5 changes nothing, yet the call still returns 0.
      if (v < 1 || v > 5) break;
      t->base_priority = static_cast<int16_t>(v);
      // A cooperative task gets only a new base, used when it is next scheduled with priority 0;
      // until then TaskGetInfo reports the old priority.
      if (!TaskIsCoop(t)) {
        t->priority = static_cast<int16_t>(v);
        reprioritise = t->thread;
        priority = static_cast<int>(v);
      }
      break;
    }
    case 4:
      t->entry_arg = value;
      break;
    case 7:
      if (value != 0) {
        // This only marks the task; a parked one is not woken by it.
        t->flags |= TASK_DEATH;
      } else {
        t->flags &= static_cast<uint16_t>(~TASK_DEATH);
      }
      break;
    case 8:
      t->describe = reinterpret_cast<TaskDescribeFn>(value);
      break;
    default:
      break;
  }
  TaskUnlock(gsv, pkg);
  if (reprioritise != nullptr) ThreadSetPrio(gsv, reprioritise, priority);
  return 0;
}

ZYN_API int TaskSetYieldCBFnc(Gsv* gsv, TaskYieldFn function) {
  if (gsv == nullptr) return -2;
  // TaskSuspend calls this before a cooperative task dispatches; null turns it off.
  gsv->task_yield = function;
  return 0;
}

}  // extern "C"
