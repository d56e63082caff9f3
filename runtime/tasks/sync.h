/* Semaphores, mutexes and condition variables.
 *
 * Every operation takes the session-global state first (it may be null) and succeeds at once,
 * doing nothing, while the semaphore package is not started (a session without threads). */
#ifndef ZYN_RUNTIME_TASKS_SYNC_H
#define ZYN_RUNTIME_TASKS_SYNC_H

#include <pthread.h>

#include "api/zyn_base.h"

ZYN_BEGIN_DECLS

/* A mutex that its owner may lock again; it must unlock it as often. */
typedef struct Mutex {
  uint16_t state; /* 2 when initialised */
  uint16_t flags; /* bit 7: made by MutexNew */
  void* allocator;
  pthread_mutex_t mutex;
} Mutex;

int MutexInit(Gsv* gsv, Mutex* mutex, int flags);
int MutexDestroy(Gsv* gsv, Mutex* mutex);
int MutexLock(Gsv* gsv, Mutex* mutex);
int MutexTryLock(Gsv* gsv, Mutex* mutex);
int MutexUnlock(Gsv* gsv, Mutex* mutex);

ZYN_END_DECLS

#endif
