/* Threads: a record for every thread that runs library code.
 *
 * The package gives a record to the threads it creates itself (the threads of tasks) and to the
 * application's threads that enter the library (adopted by the task package's binding at each
 * API call). A record carries the thread's blocking semaphore, on which the scheduler parks a
 * task's thread while another task runs, 128 thread-local slots, and the functions its thread
 * runs.
 *
 * The package is process-wide: its process part (the thread-local slot that holds each thread's
 * record) starts once and is never stopped; it is fully started by the task package of a
 * session-global state (or by the first ThreadNew) and each session's part ends with
 * ThreadPkgTerm, after which other sessions keep using it.
 *
 * Thread rules: ThreadSelf is lock-free; the key table is guarded by the package mutex; a
 * record's semaphore is the only handshake between the scheduler and a task's thread. Thread
 * identity is the process's own: every thread shares its credentials. */
#ifndef ZYN_THREAD_H
#define ZYN_THREAD_H

#include <pthread.h>
#include <setjmp.h>
#include <sys/types.h>

#include <zyn/allocator.h>
#include <zyn/base.h>
#include <zyn/sync.h>

ZYN_BEGIN_DECLS

#define THREAD_TLS_KEYS 128 /* thread-local keys and slots per record */
#define THREAD_NO_KEY 65535 /* ThreadGetTLSKey when every key is in use */

/* Flags of a thread record. */
#define THREAD_HAS_SEMA 0x0001u /* the record has a blocking semaphore */
#define THREAD_START_BLOCKED \
  0x0002u                       /* the thread waits on its semaphore before its main function */
#define THREAD_IN_MAIN 0x0800u  /* inside its start and main functions: ThreadExit may jump out */
#define THREAD_RELEASED 0x2000u /* released */
#define THREAD_ADOPTED 0x4000u  /* the thread was not created by the package */

typedef struct Thread Thread;

/* Main, start and exit functions of a thread: function(gsv, argument, record). */
typedef int (*ThreadFn)(Gsv* gsv, uintptr_t argument, Thread* record);

/* A thread record. */
struct Thread {
  uint32_t marker;       /* THREAD marker while live; a slot value without it is no record */
  uint16_t flags;        /* THREAD_* */
  Gsv* gsv;              /* the session-global state it works for */
  KAllocator* allocator; /* where the record came from */
  Thread* next_idle;     /* next record on the state's idle list */
  ThreadFn main;
  uintptr_t main_arg;
  ThreadFn start;
  uintptr_t start_arg;
  ThreadFn exit;
  uintptr_t exit_arg;
  jmp_buf jump;     /* ThreadExit jumps back into the start routine through it */
  Sema sema;        /* the blocking semaphore: counting, initial count 0 */
  pid_t tid;        /* kernel thread id (priorities are set through it) */
  pthread_t handle; /* created threads only */
  int priority;     /* last priority set, 1 to 5 (0 until set) */
  uintptr_t tls[THREAD_TLS_KEYS];
};

/* Holder for the token-stream code that converts text between character sets. */
struct CSetCharMap;
typedef struct ThreadArg {
  Gsv* gsv;
  HEAP* heap;
  struct CSetCharMap* binding;
  void* import_state;
  void* export_state;
  int direction; /* non-zero: both states are export states */
} ThreadArg;

/* Starts the process part once (the slot that holds each thread's record). Further arguments
 * are accepted and not used. */
ZYN_API int ThreadPkgInitOS(Gsv* gsv, ...);
/* Fully starts the package for gsv (which may be null): allocator becomes gsv's default
 * allocator for records, the calling thread is adopted. -2 when the package failed earlier. */
ZYN_API int ThreadPkgInit(Gsv* gsv, KAllocator* allocator);
/* Ends gsv's part: releases its idle records and the calling thread's record when it belongs to
 * gsv. Requires: every thread created for gsv has ended (ThreadWaitAll). */
ZYN_API int ThreadPkgTerm(Gsv* gsv);

/* Makes a record (flags: THREAD_START_BLOCKED implies THREAD_HAS_SEMA) from allocator, or gsv's
 * default one, and starts a thread on it. On failure *out is null and the result -2. */
ZYN_API int ThreadNew(Gsv* gsv, Thread** out, KAllocator* allocator, int flags, ThreadFn main,
                      uintptr_t main_arg, ThreadFn start, uintptr_t start_arg, ThreadFn exit,
                      uintptr_t exit_arg);
/* Inside a created thread's main function: leaves it at once (the exit function runs, the thread
 * ends; does not return). For an adopted thread: releases its record, 0. Otherwise -2.
 * Requires: no frame between the main function and this call owns C++ objects with destructors
 * or holds a lock (the jump back skips them). */
ZYN_API int ThreadExit(Gsv* gsv);
ZYN_API Thread* ThreadSelf(void);
ZYN_API int ThreadYield(void);
/* -2 when the package is not fully started. */
ZYN_API int ThreadSleep(Gsv* gsv, int milliseconds);
/* Priority clamped to 1 to 5 and recorded; applied to the thread where the platform permits (a
 * refusal does not fail the call). -2 when not fully started or without a record. */
ZYN_API int ThreadSetPrio(Gsv* gsv, Thread* record, int priority);
/* The calling thread waits on its semaphore / gives a record's semaphore. -2 without one. */
ZYN_API int ThreadBlock(Gsv* gsv);
ZYN_API int ThreadUnblock(Gsv* gsv, Thread* record);

ZYN_API int ThreadGetTLSKey(Gsv* gsv);
ZYN_API int ThreadFreeTLSKey(Gsv* gsv, int key);
/* record null: the calling thread's record. */
ZYN_API uintptr_t ThreadGetTLS(Gsv* gsv, Thread* record, int key);
ZYN_API int ThreadSetTLS(Gsv* gsv, Thread* record, int key, uintptr_t value);

/* Gives the calling thread a record (its own, an idle one of gsv, or a new adopted one). */
ZYN_API int ThreadAdopt(Gsv* gsv);
/* Gives an adopted thread's record back: onto gsv's idle list, or freed without a state. */
ZYN_API int ThreadRelease(Gsv* gsv);

/* A holder on heap (the session heap when null), its conversion states empty. */
ZYN_API int ThreadArgNew(Gsv* gsv, HEAP* heap, int direction, struct CSetCharMap* binding,
                         ThreadArg** out);
ZYN_API int ThreadArgFree(ThreadArg* holder);

ZYN_END_DECLS

#endif
