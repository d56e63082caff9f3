/* Semaphores, mutexes and condition variables.
 *
 * The three locking objects of the system, over pthreads:
 * - Sema: a counting or binary semaphore (a count under an internal lock, waiters sleep on a
 *   condition variable). Any thread may give it, so a lock held for an object's whole life that
 *   may be released on another thread is a Sema, never a Mutex.
 * - Mutex: a recursive mutex; its owner may lock it again and must unlock it as often. Only the
 *   owner may unlock it (MutexUnlock by another thread gives -2). When the owner ends while
 *   holding it, the next locker gets it and the lock counts as a success.
 * - Cond: a condition over a Mutex. CondSignal wakes exactly the threads that are inside CondWait
 *   at that moment; a signal with no waiter is lost. A thread counts as waiting from the moment
 *   CondWait registers it, which happens before it unlocks the mutex, so a signal sent by a
 *   thread that took the mutex after the waiter released it always reaches the waiter.
 *
 * Every operation takes the session-global state first (it may be null). While the package is
 * not started (state 0: no session with threads started it; or -1: starting failed) every
 * operation returns 0 and does nothing, and the New operations give a null object. Init and New
 * first try to start the package, except for a state whose session runs without threads
 * (session_flags 0) or after a failed start. The package is process-wide and never stops.
 *
 * Results are 0 or -2 unless said otherwise; objects that are not initialised (or of the wrong
 * kind) give -2 without a message.
 *
 * Destroying a Sema or a Cond while threads wait on it wakes them with -2 and waits until the last
 * of them has left before the object's locks are ended and its memory returned, so the caller may
 * free an embedded object as soon as Destroy returns. */
#ifndef ZYN_SYNC_H
#define ZYN_SYNC_H

#include <pthread.h>

#include <zyn/base.h>

ZYN_BEGIN_DECLS

struct KAllocator;

/* Sema flags. */
#define SEMA_COUNT_WAITERS 0x0001u /* SemaHasWaiters reports waiters */
#define SEMA_COUNTING 0x0002u      /* counting semaphore; cancels SEMA_BINARY */
#define SEMA_BINARY 0x0004u        /* the count never exceeds 1 */
#define SEMA_NEW 0x0080u           /* made by SemaNew */

/* Cond flags. */
#define COND_REFUSE_SHARED 0x0001u /* CondInit refuses a mutex that is already initialised */
#define COND_OWNS_MUTEX 0x0040u    /* the condition destroys its mutex with itself */
#define COND_NEW 0x0080u           /* made by CondNew */

#define MUTEX_NEW 0x0080u /* made by MutexNew */

typedef struct Sema {
  uint16_t state; /* 1 when initialised */
  uint16_t flags;
  struct KAllocator* allocator; /* where SemaNew took it from, or null */
  int32_t count;
  int32_t waiters; /* threads inside SemaTake */
  uint8_t destroying;
  pthread_mutex_t lock;
  pthread_cond_t event; /* broadcast while the count is above 0 */
  pthread_cond_t gone;  /* the last waiter left a destroyed sema */
} Sema;

typedef struct Mutex {
  uint16_t state; /* 2 when initialised */
  uint16_t flags; /* bit 7: made by MutexNew */
  struct KAllocator* allocator;
  uintptr_t owner;       /* the owning thread, 0 when unowned */
  int32_t depth;         /* how often the owner holds it */
  pthread_mutex_t mutex; /* recursive, robust */
} Mutex;

typedef struct Cond {
  uint16_t state; /* 3 when initialised */
  uint16_t flags;
  struct KAllocator* allocator;
  Mutex* mutex;
  uint64_t generation; /* raised by every signal that found waiters */
  int32_t waiters;
  uint8_t destroying;
  pthread_mutex_t lock;
  pthread_cond_t event;
  pthread_cond_t gone;
} Cond;

/* Starts the package once per process: -2 for a state that runs without threads or after an
 * earlier failure; otherwise starts the thread package's process part (ThreadPkgInitOS). */
ZYN_API int SemaPkgInit(Gsv* gsv);
ZYN_API void SemaPkgTerm(void);

/* Initialises in place. The count is count, or for a binary sema 1 when count > 0 and else 0. */
ZYN_API int SemaInit(Gsv* gsv, Sema* sema, int flags, int count);
/* Requires: allocator is an allocator object (KAllocator). */
ZYN_API int SemaNew(Gsv* gsv, struct KAllocator* allocator, Sema** out, int flags, int count);
ZYN_API int SemaDestroy(Gsv* gsv, Sema* sema);
/* Waits without limit until the count is above 0 and lowers it; -2 when the sema is destroyed
 * meanwhile. */
ZYN_API int SemaTake(Gsv* gsv, Sema* sema);
/* Lowers the count when it is above 0 (0), else -2 at once. */
ZYN_API int SemaTryTake(Gsv* gsv, Sema* sema);
ZYN_API int SemaGive(Gsv* gsv, Sema* sema);
ZYN_API int SemaBumpCount(Gsv* gsv, Sema* sema, int delta);
ZYN_API int SemaSetCount(Gsv* gsv, Sema* sema, int value);
/* The count; 0 when not started or not initialised. */
ZYN_API int SemaCount(Gsv* gsv, Sema* sema);
/* True when the sema counts waiters (SEMA_COUNT_WAITERS) and a thread waits. */
ZYN_API int SemaHasWaiters(Gsv* gsv, Sema* sema);

ZYN_API int MutexInit(Gsv* gsv, Mutex* mutex, int flags);
ZYN_API int MutexNew(Gsv* gsv, struct KAllocator* allocator, Mutex** out, int flags);
/* Requires: nobody holds or waits for the mutex. */
ZYN_API int MutexDestroy(Gsv* gsv, Mutex* mutex);
ZYN_API int MutexLock(Gsv* gsv, Mutex* mutex);
/* 0 when the mutex was had at once, else -2. */
ZYN_API int MutexTryLock(Gsv* gsv, Mutex* mutex);
ZYN_API int MutexUnlock(Gsv* gsv, Mutex* mutex);

/* An initialised mutex is shared (unless COND_REFUSE_SHARED: -2); an uninitialised one is
 * initialised here and owned by the condition. */
ZYN_API int CondInit(Gsv* gsv, Mutex* mutex, Cond* cond, int flags);
/* *mutex null: a new mutex is made (MutexNew) and owned; an uninitialised one is initialised and
 * owned. */
ZYN_API int CondNew(Gsv* gsv, struct KAllocator* allocator, Mutex** mutex, Cond** out, int flags);
ZYN_API int CondDestroy(Gsv* gsv, Cond* cond);
ZYN_API int CondSignal(Gsv* gsv, Cond* cond);
/* Requires: the caller holds the condition's mutex (once). Unlocks it, waits for a signal without
 * limit, locks it again; -2 when the condition was destroyed meanwhile (the mutex is locked again
 * all the same, unless the condition owned it). */
ZYN_API int CondWait(Gsv* gsv, Cond* cond);

ZYN_END_DECLS

#endif
