/* The task scheduler.
 *
 * Long work runs as tasks: a tree of tasks (parent, children) per session-global state, each
 * task on a thread of its own. Cooperative tasks run one at a time: the one that gives up the
 * processor releases the next task's thread (gives its blocking semaphore) and parks its own
 * thread on its semaphore. Preemptive tasks run freely on their threads. Every application
 * thread that calls the library is bound to the scheduler as a guest task for the length of the
 * call (TaskBind / TaskUnbind). Waits are for time, a child, all children, another task, or an
 * outside event; cancellation sets a death flag that every wait reports as -2.
 *
 * The scheduler runs only when threads are on: without threads there is no task package,
 * TaskWaitCond calls the scheduler's yield callback and returns, and the other calls do nothing.
 *
 * Thread rules: TASK_MUTEX (the package's recursive mutex) guards the run queues, the sleeping
 * list, the child, guest and waiter lists and the running task. It is never held while a thread
 * blocks on its semaphore, sleeps, or while the yield callback runs. The public API's semaphore
 * is taken before TASK_MUTEX.
 *
 * Task arguments: a task pointer; TASK_SELF (0) is the calling thread's task, TASK_ROOT (-1) the
 * root task. Results are 0 or -2 unless said otherwise. */
#ifndef ZYN_TASK_H
#define ZYN_TASK_H

#include <zyn/base.h>
#include <zyn/thread.h>

ZYN_BEGIN_DECLS

#define TASK_SELF ((Task*)0)
#define TASK_ROOT ((Task*)(intptr_t)-1)
#define TASK_NO_PARENT ((Task*)(intptr_t)-2) /* TaskCreate: outside the tree, not scheduled */
#define TASK_GUEST ((Task*)(intptr_t)-3)     /* TaskCreate: a guest task */

/* Task flags. */
#define TASK_PREEMPTIVE 0x0001u
#define TASK_RUNNABLE 0x0100u
#define TASK_DEATH 0x0200u /* cancelled */
#define TASK_ALIVE 0x0400u /* alive in the task tree */
#define TASK_DESTROYING 0x1000u
#define TASK_GUEST_BOUND 0x2000u /* bound to an application thread */
#define TASK_ACTIVE 0x4000u      /* may be queued and dispatched */
#define TASK_IN_CALLBACK 0x8000u /* inside an application callback */

/* Wait kinds of TaskWaitCond. */
#define TASK_WAIT_NONE 0
#define TASK_WAIT_SLEEP 1
#define TASK_WAIT_CHILD 2
#define TASK_WAIT_CHILDREN 3
#define TASK_WAIT_IO 4
#define TASK_WAIT_MSG 5
#define TASK_WAIT_APP 6
#define TASK_WAIT_TASK 7

#define TASK_ENV_WORDS 12

typedef struct Task Task;

/* A task's entry function runs on its thread as entry(gsv, argument, thread record). */
typedef int (*TaskEntryFn)(Gsv* gsv, uintptr_t argument, Thread* record);
/* Gives the task's name for trace lines. */
typedef const char* (*TaskDescribeFn)(Gsv* gsv, Task* task);
/* The scheduler's yield callback. */
typedef int (*TaskYieldFn)(Gsv* gsv);

struct Task {
  Task* next; /* link of the list that holds it: run queue, sleepers, waiters, free guests */
  Task* parent;
  Task* sibling;         /* for guest tasks: the next guest on the root's guest list */
  Task* child;           /* first child */
  uint16_t flags;        /* TASK_* */
  uint16_t failures;     /* descendants that ended with a non-zero code */
  int16_t priority;      /* current priority 1 to 5, -1 when not queued */
  int16_t base_priority; /* 1 to 5, -1 when unset */
  TaskEntryFn entry;
  uintptr_t entry_arg;
  int cancel_code;
  int16_t wait_kind;
  uintptr_t wait_arg;
  uint32_t wake_time; /* millisecond ticks */
  int16_t wake_code;
  Task* waiters; /* tasks waiting for this one to end */
  Thread* thread;
  TaskDescribeFn describe;
  uintptr_t env[TASK_ENV_WORDS]; /* kept by other packages; the scheduler only moves it */
  char* name;
  /* Scheduler bookkeeping. */
  uint8_t list;   /* which list holds it */
  uint8_t parked; /* its thread has decided to block and waits for one release */
  uint8_t guest;  /* made as a guest task */
};

ZYN_API int TaskPkgInit(Gsv* gsv);
ZYN_API int TaskPkgTerm(Gsv* gsv);

/* parent: a task, TASK_SELF, TASK_ROOT, TASK_NO_PARENT or TASK_GUEST. flags bit 0: preemptive.
 * A priority below -1, 0 or above 5 becomes 3 (-1: base priority unset). A child is active and
 * scheduled at once. On failure *out is null and the result -2. */
ZYN_API int TaskCreate(Gsv* gsv, Task** out, Task* parent, int flags, TaskEntryFn entry,
                       uintptr_t argument, int priority, const char* name);
/* Runnable at priority 1 to 5 (other values: the base priority, or 3 when unset); -1 makes the
 * task unrunnable. A waiting task has its wait broken with code 0. */
ZYN_API int TaskSchedule(Gsv* gsv, Task* task, int priority);
/* The calling task waits. lock, when given, is a Sema or a Mutex (told apart by its state word),
 * released while the task waits. Returns 0, the wake code, or -2 when cancelled. */
ZYN_API int TaskWaitCond(Gsv* gsv, int kind, uintptr_t argument, int milliseconds, void* lock);
/* Ends the task's wait with code; does not make it runnable. */
ZYN_API int TaskWaitBreak(Gsv* gsv, Task* task, int code);
ZYN_API int TaskCancel(Gsv* gsv, Task* task, int code);
/* Ends a task: cancels and waits for its children, wakes its parent and its waiters, frees it. */
ZYN_API int TaskDestroy(Gsv* gsv, Task* task, int code);
ZYN_API int TaskPreempt(Gsv* gsv, int on);
/* TaskWakeDue: when no task holds the cooperative turn, hands it to a cooperative task that
 * can run, waking the sleepers that are due first. Never waits: for threads that are no
 * cooperative task (a preemptive task that gives the turn up or ends, a timer), so that
 * cooperative sleepers parked meanwhile do not wait for ever for a dispatcher. 0. */
ZYN_API int TaskWakeDue(Gsv* gsv);
ZYN_API Task* TaskSelf(Gsv* gsv);
ZYN_API int TaskBind(Gsv* gsv);
ZYN_API int TaskUnbind(Gsv* gsv);
/* 0 when a run queue holds a task; otherwise -1 when no task sleeps, else the milliseconds until
 * the first sleeper is due. */
ZYN_API int TaskRunQueueIsEmpty(Gsv* gsv);
/* what: 0 wait argument, 1 wake code, 2 failures, 3 priority, 4 entry argument, 7 death flag,
 * 8 describe function. */
ZYN_API intptr_t TaskGetInfo(Gsv* gsv, Task* task, int what);
ZYN_API int TaskSetInfo(Gsv* gsv, Task* task, int what, uintptr_t value);
ZYN_API int TaskSetYieldCBFnc(Gsv* gsv, TaskYieldFn function);

ZYN_END_DECLS

#endif
