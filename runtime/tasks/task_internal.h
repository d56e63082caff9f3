// The task package's state and the helpers its files share (tree and queues in task.cc, waits in
// task_wait.cc, guests in task_guest.cc, information and trace lines in task_info.cc).
//
// The cooperative turn: pkg->running is the cooperative task whose thread holds the turn (it was
// released by a dispatch and has not given the turn up), or null when the turn is free. A
// dispatch hands the turn on only from its holder, or from a thread without the turn when it is
// free, so at most one cooperative task runs on the scheduler's behalf at any time. Application
// threads bound as guests run their call without holding the turn until a wait hands it to
// them.
//
// Parking: a thread that decides to block sets its task's parked flag under TASK_MUTEX, in the
// same critical section in which it gives up; whoever releases it clears the flag and gives the
// semaphore once, under the same mutex. So every release meets exactly one block, a release that
// comes before the block is kept by the semaphore's count (no lost wake-up), and a task that is
// running is never released a second time.
#ifndef ZYN_RUNTIME_TASKS_TASK_INTERNAL_H
#define ZYN_RUNTIME_TASKS_TASK_INTERNAL_H

#include <zyn/sync.h>
#include <zyn/task.h>
#include "runtime/gsv.h"

struct TaskPkg {
  Mutex mutex;            // TASK_MUTEX, recursive
  KAllocator* allocator;  // the task allocator: the state, every task and thread record
  Task* root;
  Task* running;   // the holder of the cooperative turn, or null
  Task* sleeping;  // ordered by wake time
  Task* head[5];   // run queues of the priorities 1 to 5
  Task* tail[5];
  Task* free_guests;
  Task* guests;  // the root's guest list (sibling links)
  uint16_t key;  // thread-local key of each thread's task; THREAD_NO_KEY when none
};

// Which list holds a task (Task::list).
enum : uint8_t { kListNone = 0, kListQueue, kListSleeping, kListWaiters, kListFreeGuests };

// Trace levels of the task trace lines.
enum { kTraceLife = 3, kTraceWait = 4, kTraceSchedule = 5, kTraceMutex = 6 };

// The package of gsv, or null without one.
inline TaskPkg* TaskPkgOf(Gsv* gsv) {
  return gsv != nullptr ? gsv->task : nullptr;
}

// Requires: TASK_MUTEX held, or t is the caller's own task and nobody else changes its flags.
inline bool TaskIsCoop(const Task* t) {
  return !(t->flags & TASK_PREEMPTIVE);
}
// The same, reading the flags under TASK_MUTEX (others change other bits of the same word).
bool TaskIsCoopLocked(Gsv* gsv, TaskPkg* pkg, const Task* t);

// Prints a trace line for task when level is within the process-wide task trace level.
void TaskTrace(Gsv* gsv, int level, Task* task, const char* format, ...);
const char* TaskName(Gsv* gsv, Task* task);

void TaskLock(Gsv* gsv, TaskPkg* pkg);
void TaskUnlock(Gsv* gsv, TaskPkg* pkg);

// The task of a thread record (its slot under the task key), or null.
Task* TaskOfThread(TaskPkg* pkg, Thread* record);
// 0 is the caller's task, -1 the root; null when there is none. Requires: TASK_MUTEX held.
Task* TaskResolve(Gsv* gsv, TaskPkg* pkg, Task* task);
// Takes TASK_MUTEX and resolves task: the task with the lock held, or null with it released.
Task* TaskLockResolve(Gsv* gsv, TaskPkg* pkg, Task* task);

// List helpers. Require: TASK_MUTEX held.
void TaskDetach(TaskPkg* pkg, Task* t);  // off whatever list holds it
void TaskSleepInsert(TaskPkg* pkg, Task* t);
void TaskMakeUnrunnable(TaskPkg* pkg, Task* t);
bool TaskQueuesEmpty(const TaskPkg* pkg);
// Gives a parked task's thread its one release. Requires: TASK_MUTEX held.
void TaskRelease(Gsv* gsv, Task* t);

// Scheduling with TASK_MUTEX held. set_base: an unset base priority takes the chosen one.
// *dispatch is set when the caller must dispatch after unlocking (a preemptive caller made a
// cooperative task runnable while every queue was empty).
int TaskScheduleLocked(Gsv* gsv, TaskPkg* pkg, Task* t, int priority, bool set_base,
                       bool* dispatch);
// Ends t's wait with code. Requires: TASK_MUTEX held.
void TaskBreakLocked(TaskPkg* pkg, Task* t, int code);
// Schedules every sleeper that is due. Requires: TASK_MUTEX held.
void TaskWakeSleepers(Gsv* gsv, TaskPkg* pkg, bool* dispatch);

// Hands the cooperative turn on from current (a task, or null for none). True when current, a
// cooperative task, gave up the processor and must block (its parked flag is set).
// Requires: TASK_MUTEX not held.
bool TaskDispatch(Gsv* gsv, TaskPkg* pkg, Task* current);
// The calling task gives up the processor; 0, or -2 when cancelled or when its task is gone.
int TaskSuspend(Gsv* gsv, TaskPkg* pkg, Task* task);
// The calling thread blocks on its semaphore until released.
int TaskBlock(Gsv* gsv, TaskPkg* pkg);

// Waits until every thread created for gsv has ended and reclaims them. Called by the task
// package's end, without TASK_MUTEX held.
void ThreadWaitAll(Gsv* gsv);

#endif
