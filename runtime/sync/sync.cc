// Semaphores, mutexes and condition variables over pthreads.
//
// The state word of each object is read without its lock at the start of every operation (to
// refuse objects that are not initialised), so it is accessed atomically; everything else of an
// object is touched under its lock.
#include <zyn/sync.h>

#include <errno.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/gsv.h"
#include "runtime/os/kos_lib.h"

namespace {

constexpr uint16_t kSemaState = 1;
constexpr uint16_t kMutexState = 2;
constexpr uint16_t kCondState = 3;

// Package state: 0 not started, 1 started, -1 failed.
std::atomic<int> g_state{0};
std::mutex g_start_lock;

bool Started() {
  return g_state.load(std::memory_order_acquire) == 1;
}

// Init and New start the package on demand, except for a session without threads or after a
// failed start.
bool StartOnDemand(Gsv* gsv) {
  int s = g_state.load(std::memory_order_acquire);
  if (s == 1) return true;
  if (s < 0) return false;
  if (gsv != nullptr && gsv->session_flags == 0) return false;
  return SemaPkgInit(gsv) == 0;
}

uint16_t LoadState(const uint16_t* state) {
  return __atomic_load_n(state, __ATOMIC_ACQUIRE);
}
void StoreState(uint16_t* state, uint16_t value) {
  __atomic_store_n(state, value, __ATOMIC_RELEASE);
}

// The owner of a Mutex as a word, so that MutexUnlock can refuse a thread that does not own it
// without asking pthreads (which treats that as undefined for some mutex kinds).
uintptr_t Self() {
  return static_cast<uintptr_t>(pthread_self());
}

bool MakeLockAndEvents(pthread_mutex_t* lock, pthread_cond_t* event, pthread_cond_t* gone) {
  if (pthread_mutex_init(lock, nullptr) != 0) return false;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  bool ok = pthread_cond_init(event, &attr) == 0;
  if (ok && pthread_cond_init(gone, &attr) != 0) {
    pthread_cond_destroy(event);
    ok = false;
  }
  pthread_condattr_destroy(&attr);
  if (!ok) pthread_mutex_destroy(lock);
  return ok;
}

void EndLockAndEvents(pthread_mutex_t* lock, pthread_cond_t* event, pthread_cond_t* gone) {
  pthread_cond_destroy(gone);
  pthread_cond_destroy(event);
  pthread_mutex_destroy(lock);
}

// Result of CheckLive and LockLive when the operation goes on.
constexpr int kLive = 1;

// Every operation on an object first refuses one that is not initialised: kLive, or the result
// the operation returns at once (0 while the package is not started, -2 for no live object).
template <typename T>
int CheckLive(const T* object, uint16_t live) {
  if (!Started()) return 0;
  if (object == nullptr || LoadState(&object->state) != live) return -2;
  return kLive;
}

// CheckLive, then takes the lock of a sema or cond: kLive with the lock held while the object is
// still live, otherwise the operation's result and the lock is not held.
template <typename T>
int LockLive(T* object, uint16_t live) {
  int rc = CheckLive(object, live);
  if (rc != kLive) return rc;
  pthread_mutex_lock(&object->lock);
  if (object->state != live) {
    pthread_mutex_unlock(&object->lock);
    return -2;
  }
  return kLive;
}

// Ends a sema or cond whose lock the caller holds and releases that lock. Waiters wake, find the
// object gone and leave with -2; the last one to leave tells us. Only then are the lock and
// events ended, so no waiter touches ended or returned memory.
template <typename T>
void EndWhenWaitersGone(T* object) {
  StoreState(&object->state, 0);
  object->destroying = 1;
  pthread_cond_broadcast(&object->event);
  while (object->waiters > 0) pthread_cond_wait(&object->gone, &object->lock);
  pthread_mutex_unlock(&object->lock);
  EndLockAndEvents(&object->lock, &object->event, &object->gone);
}

// Takes a zeroed object from the allocator and initialises it with init (0 on success); the
// object, knowing its allocator, or nullptr with the memory given back.
template <typename T, typename F>
T* AllocateAndInit(KAllocator* allocator, F init) {
  auto* object = static_cast<T*>(allocator->allocate(allocator, sizeof(T)));
  if (object == nullptr) return nullptr;
  memset(static_cast<void*>(object), 0, sizeof *object);
  if (init(object) != 0) {
    allocator->free(allocator, object);
    return nullptr;
  }
  object->allocator = allocator;
  return object;
}

// Clears an ended object; one made by a New function goes back to the allocator it came from.
template <typename T>
void ClearAndFree(T* object, bool made_by_new) {
  KAllocator* allocator = made_by_new ? object->allocator : nullptr;
  memset(static_cast<void*>(object), 0, sizeof *object);
  if (allocator != nullptr) allocator->free(allocator, object);
}

// A binary semaphore's count is 0 or 1: any value above 0 becomes 1.
int32_t Clamp(const Sema* sema, int64_t count) {
  if (sema->flags & SEMA_BINARY) return count > 0 ? 1 : 0;
  if (count > INT32_MAX) return INT32_MAX;
  if (count < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(count);
}

// Changes the count of a live sema under its lock; waiters are woken while the count is above 0.
template <typename F>
int ChangeCount(Sema* sema, F next) {
  int rc = LockLive(sema, kSemaState);
  if (rc != kLive) return rc;
  sema->count = Clamp(sema, next(static_cast<int64_t>(sema->count)));
  int r = 0;
  if (sema->count > 0 && pthread_cond_broadcast(&sema->event) != 0) r = -2;
  pthread_mutex_unlock(&sema->lock);
  return r;
}

int MutexLockChecked(Mutex* m, bool try_only) {
  int rc = try_only ? pthread_mutex_trylock(&m->mutex) : pthread_mutex_lock(&m->mutex);
  if (rc == EOWNERDEAD) {
    // The owner ended while holding it: the lock is ours, and counts as a success.
    pthread_mutex_consistent(&m->mutex);
    m->depth = 0;
    rc = 0;
  }
  if (rc != 0) return -2;
  ++m->depth;
  __atomic_store_n(&m->owner, Self(), __ATOMIC_RELAXED);
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int SemaPkgInit(Gsv* gsv) {
  if (gsv != nullptr && gsv->session_flags == 0) return -2;
  std::lock_guard<std::mutex> guard(g_start_lock);
  int s = g_state.load(std::memory_order_acquire);
  if (s == 1) return 0;
  if (s < 0) return -2;
  // The process part of the thread package: the slot of the running thread's record.
  if (kos_thread_slot_init() < 0) {
    g_state.store(-1, std::memory_order_release);
    return -2;
  }
  g_state.store(1, std::memory_order_release);
  return 0;
}

ZYN_API void SemaPkgTerm(void) {}

// ---- Sema ----

ZYN_API int SemaInit(Gsv* gsv, Sema* sema, int flags, int count) {
  if (!StartOnDemand(gsv)) return 0;
  if (sema == nullptr) return -2;
  uint16_t f = static_cast<uint16_t>(flags);
  if (f & SEMA_COUNTING) f = static_cast<uint16_t>(f & ~SEMA_BINARY);
  if (LoadState(&sema->state) == kSemaState) {
    // Already initialised: it keeps its lock and event; the count and flags start again.
    pthread_mutex_lock(&sema->lock);
    sema->flags = f;
    sema->count = Clamp(sema, count);
    pthread_mutex_unlock(&sema->lock);
    return 0;
  }
  memset(static_cast<void*>(sema), 0, sizeof *sema);
  if (!MakeLockAndEvents(&sema->lock, &sema->event, &sema->gone)) return -2;
  sema->flags = f;
  sema->count = Clamp(sema, count);
  StoreState(&sema->state, kSemaState);
  return 0;
}

ZYN_API int SemaNew(Gsv* gsv, KAllocator* allocator, Sema** out, int flags, int count) {
  if (out != nullptr) *out = nullptr;
  if (!StartOnDemand(gsv)) return 0;
  if (out == nullptr || allocator == nullptr) return -2;
  Sema* sema = AllocateAndInit<Sema>(
      allocator, [&](Sema* s) { return SemaInit(gsv, s, flags | SEMA_NEW, count); });
  if (sema == nullptr) return -2;
  *out = sema;
  return 0;
}

ZYN_API int SemaDestroy(Gsv*, Sema* sema) {
  int rc = LockLive(sema, kSemaState);
  if (rc != kLive) return rc;
  EndWhenWaitersGone(sema);
  ClearAndFree(sema, (sema->flags & SEMA_NEW) != 0);
  return 0;
}

ZYN_API int SemaTake(Gsv*, Sema* sema) {
  int r = LockLive(sema, kSemaState);
  if (r != kLive) return r;
  ++sema->waiters;
  r = 0;
  while (sema->count < 1) {
    if (sema->state != kSemaState || pthread_cond_wait(&sema->event, &sema->lock) != 0) {
      r = -2;
      break;
    }
    if (sema->state != kSemaState) {
      r = -2;
      break;
    }
  }
  --sema->waiters;
  if (r == 0) {
    --sema->count;
  } else if (sema->destroying && sema->waiters == 0) {
    pthread_cond_signal(&sema->gone);
  }
  pthread_mutex_unlock(&sema->lock);
  return r;
}

ZYN_API int SemaTryTake(Gsv*, Sema* sema) {
  int r = LockLive(sema, kSemaState);
  if (r != kLive) return r;
  r = -2;
  if (sema->count > 0) {
    --sema->count;
    r = 0;
  }
  pthread_mutex_unlock(&sema->lock);
  return r;
}

ZYN_API int SemaGive(Gsv*, Sema* sema) {
  return ChangeCount(sema, [](int64_t c) { return c + 1; });
}

ZYN_API int SemaBumpCount(Gsv*, Sema* sema, int delta) {
  return ChangeCount(sema, [delta](int64_t c) { return c + delta; });
}

ZYN_API int SemaSetCount(Gsv*, Sema* sema, int value) {
  return ChangeCount(sema, [value](int64_t) { return static_cast<int64_t>(value); });
}

ZYN_API int SemaCount(Gsv*, Sema* sema) {
  if (!Started() || sema == nullptr || LoadState(&sema->state) != kSemaState) return 0;
  pthread_mutex_lock(&sema->lock);
  int count = sema->state == kSemaState ? sema->count : 0;
  pthread_mutex_unlock(&sema->lock);
  return count;
}

ZYN_API int SemaHasWaiters(Gsv*, Sema* sema) {
  if (!Started() || sema == nullptr || LoadState(&sema->state) != kSemaState) return 0;
  pthread_mutex_lock(&sema->lock);
  bool has = sema->state == kSemaState && (sema->flags & SEMA_COUNT_WAITERS) && sema->waiters > 0;
  pthread_mutex_unlock(&sema->lock);
  return has ? 1 : 0;
}

// ---- Mutex ----

ZYN_API int MutexInit(Gsv* gsv, Mutex* mutex, int flags) {
  if (!StartOnDemand(gsv)) return 0;
  if (mutex == nullptr) return -2;
  if (LoadState(&mutex->state) == kMutexState) {
    pthread_mutex_destroy(&mutex->mutex);  // the old one is ended; a fresh, unowned one follows
  }
  memset(static_cast<void*>(mutex), 0, sizeof *mutex);
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -2;
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&mutex->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) return -2;
  mutex->flags = static_cast<uint16_t>(flags);
  StoreState(&mutex->state, kMutexState);
  return 0;
}

ZYN_API int MutexNew(Gsv* gsv, KAllocator* allocator, Mutex** out, int flags) {
  if (out != nullptr) *out = nullptr;
  if (!StartOnDemand(gsv)) return 0;
  if (out == nullptr || allocator == nullptr) return -2;
  Mutex* mutex = AllocateAndInit<Mutex>(
      allocator, [&](Mutex* m) { return MutexInit(gsv, m, flags | MUTEX_NEW); });
  if (mutex == nullptr) return -2;
  *out = mutex;
  return 0;
}

ZYN_API int MutexDestroy(Gsv*, Mutex* mutex) {
  int rc = CheckLive(mutex, kMutexState);
  if (rc != kLive) return rc;
  StoreState(&mutex->state, 0);
  pthread_mutex_destroy(&mutex->mutex);
  ClearAndFree(mutex, (mutex->flags & MUTEX_NEW) != 0);
  return 0;
}

ZYN_API int MutexLock(Gsv*, Mutex* mutex) {
  int rc = CheckLive(mutex, kMutexState);
  if (rc != kLive) return rc;
  return MutexLockChecked(mutex, false);
}

ZYN_API int MutexTryLock(Gsv*, Mutex* mutex) {
  int rc = CheckLive(mutex, kMutexState);
  if (rc != kLive) return rc;
  return MutexLockChecked(mutex, true);
}

ZYN_API int MutexUnlock(Gsv*, Mutex* mutex) {
  int rc = CheckLive(mutex, kMutexState);
  if (rc != kLive) return rc;
  if (__atomic_load_n(&mutex->owner, __ATOMIC_RELAXED) != Self() || mutex->depth < 1) return -2;
  if (--mutex->depth == 0) __atomic_store_n(&mutex->owner, uintptr_t{0}, __ATOMIC_RELAXED);
  return pthread_mutex_unlock(&mutex->mutex) == 0 ? 0 : -2;
}

// ---- Cond ----

ZYN_API int CondInit(Gsv* gsv, Mutex* mutex, Cond* cond, int flags) {
  if (!StartOnDemand(gsv)) return 0;
  if (mutex == nullptr || cond == nullptr) return -2;
  uint16_t f = static_cast<uint16_t>(flags);
  if (LoadState(&mutex->state) == kMutexState) {
    if (f & COND_REFUSE_SHARED) return -2;
  } else {
    if (MutexInit(gsv, mutex, 0) != 0) return -2;
    f = static_cast<uint16_t>(f | COND_OWNS_MUTEX);
  }
  if (LoadState(&cond->state) == kCondState) {
    // Already initialised: it keeps its lock and event.
    pthread_mutex_lock(&cond->lock);
    cond->flags = f;
    cond->mutex = mutex;
    pthread_mutex_unlock(&cond->lock);
    return 0;
  }
  memset(static_cast<void*>(cond), 0, sizeof *cond);
  if (!MakeLockAndEvents(&cond->lock, &cond->event, &cond->gone)) {
    if (f & COND_OWNS_MUTEX) MutexDestroy(gsv, mutex);
    return -2;
  }
  cond->flags = f;
  cond->mutex = mutex;
  StoreState(&cond->state, kCondState);
  return 0;
}

ZYN_API int CondNew(Gsv* gsv, KAllocator* allocator, Mutex** mutex, Cond** out, int flags) {
  if (out != nullptr) *out = nullptr;
  if (!StartOnDemand(gsv)) return 0;
  if (out == nullptr || mutex == nullptr || allocator == nullptr) return -2;
  bool owned = false;
  Mutex* m = *mutex;
  if (m == nullptr) {
    if (MutexNew(gsv, allocator, &m, 0) != 0 || m == nullptr) return -2;
    *mutex = m;
    owned = true;
  } else if (LoadState(&m->state) != kMutexState) {
    if (MutexInit(gsv, m, 0) != 0) return -2;
    owned = true;
  }
  auto fail = [&] {
    if (owned) {
      bool made_here = (m->flags & MUTEX_NEW) != 0 && *mutex == m;
      MutexDestroy(gsv, m);
      if (made_here) *mutex = nullptr;
    }
    return -2;
  };
  Cond* cond = AllocateAndInit<Cond>(allocator, [&](Cond* c) {
    return CondInit(gsv, m, c, (flags & ~COND_REFUSE_SHARED) | COND_NEW);
  });
  if (cond == nullptr) return fail();
  if (owned) cond->flags |= COND_OWNS_MUTEX;
  *out = cond;
  return 0;
}

ZYN_API int CondDestroy(Gsv* gsv, Cond* cond) {
  int rc = LockLive(cond, kCondState);
  if (rc != kLive) return rc;
  EndWhenWaitersGone(cond);
  Mutex* mutex = (cond->flags & COND_OWNS_MUTEX) ? cond->mutex : nullptr;
  ClearAndFree(cond, (cond->flags & COND_NEW) != 0);
  if (mutex != nullptr) MutexDestroy(gsv, mutex);
  return 0;
}

ZYN_API int CondSignal(Gsv*, Cond* cond) {
  int r = LockLive(cond, kCondState);
  if (r != kLive) return r;
  r = 0;
  if (cond->waiters > 0) {
    // Only the threads registered now see the new generation; later waiters wait for the next.
    ++cond->generation;
    if (pthread_cond_broadcast(&cond->event) != 0) r = -2;
  }
  pthread_mutex_unlock(&cond->lock);
  return r;
}

ZYN_API int CondWait(Gsv* gsv, Cond* cond) {
  int rc = LockLive(cond, kCondState);
  if (rc != kLive) return rc;
  Mutex* mutex = cond->mutex;
  const bool owned = (cond->flags & COND_OWNS_MUTEX) != 0;
  const uint64_t generation = cond->generation;
  ++cond->waiters;
  // Registered before the mutex is released: a signal from whoever takes the mutex next is not
  // missed.
  if (MutexUnlock(gsv, mutex) != 0) {
    --cond->waiters;
    pthread_mutex_unlock(&cond->lock);
    return -2;
  }
  int r = 0;
  while (cond->generation == generation) {
    if (cond->state != kCondState || pthread_cond_wait(&cond->event, &cond->lock) != 0) {
      r = -2;
      break;
    }
  }
  if (cond->state != kCondState) r = -2;
  --cond->waiters;
  const bool destroyed = cond->destroying != 0;
  if (destroyed && cond->waiters == 0) pthread_cond_signal(&cond->gone);
  pthread_mutex_unlock(&cond->lock);
  // A mutex owned by a destroyed condition is ended with it: it cannot be locked again.
  if (destroyed && owned) return -2;
  MutexLock(gsv, mutex);
  return r;
}

}  // extern "C"
