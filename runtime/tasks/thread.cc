// Threads: records, created and adopted threads, blocking semaphores, thread-local keys.
//
// The package state is process-wide. Its parts that belong to one session-global state (the
// default allocator for records, the idle records, the threads created for it) are kept per
// state, so that tearing one session down leaves the package working for the others.
//
// Created threads are joinable: a thread that ends marks its entry in the list of live threads,
// and the entry is joined by a later ThreadNew or by ThreadWaitAll, so no ended thread is left
// behind and a session's tear-down can wait until the last of its threads is gone.
#include <zyn/thread.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/sync.h>
#include "runtime/gsv.h"
#include "runtime/os/kos_lib.h"

namespace {

constexpr uint32_t kRecordMarker = 0x54485244u;  // "THRD"

// Package states.
constexpr int kNotStarted = 0;
constexpr int kProcessPart = 1;
constexpr int kFullNoGsv = 2;
constexpr int kFullGsv = 3;
constexpr int kFailed = -1;

// One thread the package created; joined once it has ended.
struct LiveThread {
  pthread_t handle{};
  Gsv* gsv = nullptr;
  bool created = false;  // handle is valid
  bool ended = false;    // the start routine is done with everything but returning
};

// The default allocator a state gave ThreadPkgInit.
struct SessionPart {
  Gsv* gsv;
  KAllocator* allocator;
};

struct Package {
  std::mutex lock;  // the package mutex: keys, idle lists, sessions, live threads
  std::condition_variable thread_ended;
  int state = kNotStarted;
  KAllocator* process_allocator = nullptr;  // default when a state gave none; never destroyed
  std::vector<SessionPart> sessions;
  std::list<LiveThread> threads;
  bool key_used[THREAD_TLS_KEYS] = {};
  int next_key = 0;
};

Package& Pkg() {
  static Package* pkg = new Package;  // lives as long as the process
  return *pkg;
}

// The state is written under the package lock and read without it by ThreadSelf.
void SetState(Package& p, int state) {
  __atomic_store_n(&p.state, state, __ATOMIC_RELEASE);
}

int State() {
  Package& p = Pkg();
  std::lock_guard<std::mutex> guard(p.lock);
  return p.state;
}

// Flags are read by other threads (ThreadUnblock) while the owner changes them.
uint16_t Flags(const Thread* t) {
  return __atomic_load_n(&t->flags, __ATOMIC_ACQUIRE);
}
void SetFlags(Thread* t, uint16_t bits) {
  __atomic_fetch_or(&t->flags, bits, __ATOMIC_ACQ_REL);
}
void ClearFlags(Thread* t, uint16_t bits) {
  __atomic_fetch_and(&t->flags, static_cast<uint16_t>(~bits), __ATOMIC_ACQ_REL);
}

pid_t KernelTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// The default allocator of gsv: the one its ThreadPkgInit gave, else the process's own.
// Requires: the package lock is held.
KAllocator* DefaultAllocatorLocked(Package& p, Gsv* gsv) {
  for (const SessionPart& s : p.sessions)
    if (s.gsv == gsv && s.allocator != nullptr) return s.allocator;
  if (p.process_allocator == nullptr) p.process_allocator = KOSNZAllocatorNew("_ThreadRecords");
  return p.process_allocator;
}

Thread* SelfRecord() {
  Package& p = Pkg();
  if (__atomic_load_n(&p.state, __ATOMIC_ACQUIRE) == kNotStarted) return nullptr;
  Thread* t = static_cast<Thread*>(kos_thread_slot_get());
  if (t == nullptr || t->marker != kRecordMarker) return nullptr;
  return t;
}

void SetSelf(Thread* t) {
  kos_thread_slot_set(t);
}

bool MakeSema(Gsv* gsv, Thread* t) {
  if (SemaInit(gsv, &t->sema, SEMA_COUNTING, 0) < 0) return false;
  SetFlags(t, THREAD_HAS_SEMA);
  return true;
}

Thread* NewRecord(Gsv* gsv, KAllocator* allocator, uint16_t flags) {
  Thread* t = static_cast<Thread*>(allocator->allocate(allocator, sizeof(Thread)));
  if (t == nullptr) return nullptr;
  memset(static_cast<void*>(t), 0, sizeof(Thread));
  t->marker = kRecordMarker;
  t->gsv = gsv;
  t->allocator = allocator;
  if (flags & THREAD_START_BLOCKED) flags |= THREAD_HAS_SEMA;
  t->flags = static_cast<uint16_t>(flags & ~THREAD_HAS_SEMA);
  if ((flags & THREAD_HAS_SEMA) && !MakeSema(gsv, t)) {
    allocator->free(allocator, t);
    return nullptr;
  }
  return t;
}

// Releasing a record: the marker goes, the semaphore is destroyed, the memory returns.
void ReleaseRecord(Thread* t) {
  t->marker = 0;
  SetFlags(t, THREAD_RELEASED);
  if (Flags(t) & THREAD_HAS_SEMA) {
    SemaDestroy(t->gsv, &t->sema);
    ClearFlags(t, THREAD_HAS_SEMA);
  }
  KAllocator* a = t->allocator;
  a->free(a, t);
}

// Priorities 1 to 5 map to nice values 4, 2, 0, -2, -4 (lowest to highest).
void ApplyPriority(pid_t tid, int priority) {
  if (tid <= 0 || priority < 1) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), (3 - priority) * 2);  // refusal is fine
}

// Joins the threads that have ended. Requires: the package lock is not held.
void ReapEnded(Gsv* only) {
  std::vector<pthread_t> done;
  Package& p = Pkg();
  {
    std::lock_guard<std::mutex> guard(p.lock);
    for (auto it = p.threads.begin(); it != p.threads.end();) {
      if (it->ended && it->created && (only == nullptr || it->gsv == only)) {
        done.push_back(it->handle);
        it = p.threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (pthread_t h : done) pthread_join(h, nullptr);
}

struct StartArgs {
  Thread* record;
  LiveThread* live;
};

// The start routine of a created thread.
void* StartRoutine(void* arg) {
  StartArgs* a = static_cast<StartArgs*>(arg);
  Thread* t = a->record;
  LiveThread* live = a->live;
  delete a;
  if (t != nullptr && t->marker == kRecordMarker) {
    __atomic_store_n(&t->tid, KernelTid(), __ATOMIC_RELEASE);
    t->handle = pthread_self();
    SetSelf(t);
    ApplyPriority(t->tid, __atomic_load_n(&t->priority, __ATOMIC_ACQUIRE));
    Gsv* gsv = t->gsv;
    // ThreadExit jumps back here; everything it needs after the jump lives in the record.
    if (setjmp(t->jump) == 0) {
      SetFlags(t, THREAD_IN_MAIN);
      if (t->start != nullptr) t->start(gsv, t->start_arg, t);
      bool run = true;
      if (Flags(t) & THREAD_START_BLOCKED) run = ThreadBlock(gsv) >= 0;
      if (run && t->main != nullptr) t->main(gsv, t->main_arg, t);
    }
    ClearFlags(t, THREAD_IN_MAIN);
    if (t->exit != nullptr) t->exit(gsv, t->exit_arg, t);
    SetSelf(nullptr);
    ReleaseRecord(t);
  }
  Package& p = Pkg();
  {
    std::lock_guard<std::mutex> guard(p.lock);
    live->ended = true;
  }
  p.thread_ended.notify_all();
  return nullptr;
}

}  // namespace

void ThreadWaitAll(Gsv* gsv) {
  Package& p = Pkg();
  {
    std::unique_lock<std::mutex> guard(p.lock);
    p.thread_ended.wait(guard, [&] {
      for (const LiveThread& l : p.threads)
        if (l.gsv == gsv && !l.ended) return false;
      return true;
    });
  }
  ReapEnded(gsv);
}

extern "C" {

ZYN_API int ThreadPkgInitOS(Gsv*, ...) {
  Package& p = Pkg();
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.state == kFailed) return -2;
  if (p.state != kNotStarted) return 0;
  if (kos_thread_slot_init() != 0) {
    SetState(p, kFailed);
    return -2;
  }
  SetState(p, kProcessPart);
  return 0;
}

ZYN_API int ThreadPkgInit(Gsv* gsv, KAllocator* allocator) {
  if (ThreadPkgInitOS(gsv) < 0) return -2;
  Package& p = Pkg();
  {
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.state == kFailed) return -2;
    bool found = false;
    for (SessionPart& s : p.sessions) {
      if (s.gsv == gsv) {
        if (allocator != nullptr) s.allocator = allocator;
        found = true;
      }
    }
    if (!found) p.sessions.push_back(SessionPart{gsv, allocator});
  }
  if (ThreadAdopt(gsv) < 0) {
    std::lock_guard<std::mutex> guard(p.lock);
    SetState(p, kFailed);
    return -2;
  }
  // The security identity of the starting thread needs no saving: every thread shares the
  // process's credentials.
  std::lock_guard<std::mutex> guard(p.lock);
  int full = gsv != nullptr ? kFullGsv : kFullNoGsv;
  if (p.state < full) SetState(p, full);
  return 0;
}

ZYN_API int ThreadPkgTerm(Gsv* gsv) {
  Package& p = Pkg();
  Thread* idle = nullptr;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.state == kNotStarted || p.state == kFailed) return 0;
    if (gsv != nullptr) {
      idle = static_cast<Thread*>(gsv->idle_threads);
      gsv->idle_threads = nullptr;
    }
  }
  while (idle != nullptr) {
    Thread* next = idle->next_idle;
    ReleaseRecord(idle);
    idle = next;
  }
  Thread* self = SelfRecord();
  if (self != nullptr && self->gsv == gsv) {
    SetSelf(nullptr);
    ReleaseRecord(self);
  }
  std::lock_guard<std::mutex> guard(p.lock);
  for (auto it = p.sessions.begin(); it != p.sessions.end();) {
    it = it->gsv == gsv ? p.sessions.erase(it) : it + 1;
  }
  // Other sessions keep the package fully started.
  if (p.sessions.empty() && p.state > kProcessPart) SetState(p, kProcessPart);
  return 0;
}

ZYN_API int ThreadNew(Gsv* gsv, Thread** out, KAllocator* allocator, int flags, ThreadFn main,
                      uintptr_t main_arg, ThreadFn start, uintptr_t start_arg, ThreadFn exit,
                      uintptr_t exit_arg) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return -2;
  if (State() < kFullNoGsv && ThreadPkgInit(gsv, allocator) < 0) return -2;
  ReapEnded(nullptr);

  Package& p = Pkg();
  KAllocator* a = allocator;
  if (a == nullptr) {
    std::lock_guard<std::mutex> guard(p.lock);
    a = DefaultAllocatorLocked(p, gsv);
  }
  if (a == nullptr) return -2;
  Thread* t = NewRecord(
      gsv, a, static_cast<uint16_t>(flags & ~(THREAD_IN_MAIN | THREAD_ADOPTED | THREAD_RELEASED)));
  if (t == nullptr) return -2;
  t->main = main;
  t->main_arg = main_arg;
  t->start = start;
  t->start_arg = start_arg;
  t->exit = exit;
  t->exit_arg = exit_arg;

  LiveThread* live;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    p.threads.emplace_back();
    live = &p.threads.back();
    live->gsv = gsv;
  }
  StartArgs* args = new StartArgs{t, live};
  *out = t;
  pthread_t handle;
  if (pthread_create(&handle, nullptr, StartRoutine, args) != 0) {
    delete args;
    *out = nullptr;
    {
      std::lock_guard<std::mutex> guard(p.lock);
      for (auto it = p.threads.begin(); it != p.threads.end(); ++it) {
        if (&*it == live) {
          p.threads.erase(it);
          break;
        }
      }
    }
    ReleaseRecord(t);
    return -2;
  }
  {
    std::lock_guard<std::mutex> guard(p.lock);
    live->handle = handle;
    live->created = true;
  }
  return 0;
}

ZYN_API int ThreadExit(Gsv* gsv) {
  Thread* t = SelfRecord();
  if (t == nullptr) return -2;
  uint16_t f = Flags(t);
  if (!(f & THREAD_ADOPTED) && (f & THREAD_IN_MAIN)) longjmp(t->jump, 1);
  if (f & THREAD_ADOPTED) return ThreadRelease(gsv);
  return -2;
}

ZYN_API Thread* ThreadSelf(void) {
  return SelfRecord();
}

ZYN_API int ThreadYield(void) {
  sched_yield();
  return 0;
}

ZYN_API int ThreadSleep(Gsv*, int milliseconds) {
  if (State() < kFullNoGsv) return -2;
  if (milliseconds < 0) milliseconds = 0;
  timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
  return 0;
}

ZYN_API int ThreadSetPrio(Gsv*, Thread* record, int priority) {
  if (State() < kFullNoGsv) return -2;
  Thread* t = record != nullptr ? record : SelfRecord();
  if (t == nullptr) return -2;
  if (priority < 1) priority = 1;
  if (priority > 5) priority = 5;
  __atomic_store_n(&t->priority, priority, __ATOMIC_RELEASE);
  // A thread that has not started yet applies the priority itself when it starts.
  ApplyPriority(__atomic_load_n(&t->tid, __ATOMIC_ACQUIRE), priority);
  return 0;
}

ZYN_API int ThreadBlock(Gsv* gsv) {
  Thread* t = SelfRecord();
  if (t == nullptr || !(Flags(t) & THREAD_HAS_SEMA)) return -2;
  return SemaTake(gsv, &t->sema) < 0 ? -2 : 0;
}

ZYN_API int ThreadUnblock(Gsv* gsv, Thread* record) {
  if (record == nullptr || !(Flags(record) & THREAD_HAS_SEMA)) return -2;
  return SemaGive(gsv, &record->sema) < 0 ? -2 : 0;
}

ZYN_API int ThreadGetTLSKey(Gsv*) {
  Package& p = Pkg();
  std::lock_guard<std::mutex> guard(p.lock);
  for (int n = 0; n < THREAD_TLS_KEYS; ++n) {
    int key = (p.next_key + n) % THREAD_TLS_KEYS;
    if (!p.key_used[key]) {
      p.key_used[key] = true;
      p.next_key = (key + 1) % THREAD_TLS_KEYS;
      return key;
    }
  }
  return THREAD_NO_KEY;
}

ZYN_API int ThreadFreeTLSKey(Gsv*, int key) {
  if (key < 0 || key >= THREAD_TLS_KEYS) return -2;
  Package& p = Pkg();
  std::lock_guard<std::mutex> guard(p.lock);
  if (!p.key_used[key]) return -2;
  p.key_used[key] = false;
  return 0;
}

ZYN_API uintptr_t ThreadGetTLS(Gsv*, Thread* record, int key) {
  if (key < 0 || key >= THREAD_TLS_KEYS) return 0;
  Thread* t = record != nullptr ? record : SelfRecord();
  if (t == nullptr) return 0;
  return __atomic_load_n(&t->tls[key], __ATOMIC_ACQUIRE);
}

ZYN_API int ThreadSetTLS(Gsv*, Thread* record, int key, uintptr_t value) {
  if (key < 0 || key >= THREAD_TLS_KEYS) return -2;
  Thread* t = record != nullptr ? record : SelfRecord();
  if (t == nullptr) return -2;
  __atomic_store_n(&t->tls[key], value, __ATOMIC_RELEASE);
  return 0;
}

ZYN_API int ThreadAdopt(Gsv* gsv) {
  if (ThreadPkgInitOS(gsv) < 0) return -2;
  Thread* t = SelfRecord();
  if (t != nullptr) {
    if (!(Flags(t) & THREAD_HAS_SEMA) && !MakeSema(t->gsv, t)) return -2;
    return 0;
  }
  Package& p = Pkg();
  KAllocator* a = nullptr;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    if (gsv != nullptr && gsv->idle_threads != nullptr) {
      t = static_cast<Thread*>(gsv->idle_threads);
      gsv->idle_threads = t->next_idle;
      t->next_idle = nullptr;
    } else {
      a = DefaultAllocatorLocked(p, gsv);
    }
  }
  if (t == nullptr) {
    if (a == nullptr) return -2;
    t = NewRecord(gsv, a, THREAD_ADOPTED | THREAD_HAS_SEMA);
    if (t == nullptr) return -2;
  } else if (!(Flags(t) & THREAD_HAS_SEMA) && !MakeSema(gsv, t)) {
    return -2;
  }
  __atomic_store_n(&t->tid, KernelTid(), __ATOMIC_RELEASE);
  t->handle = pthread_self();
  SetSelf(t);
  return 0;
}

ZYN_API int ThreadRelease(Gsv*) {
  Thread* t = SelfRecord();
  if (t == nullptr || !(Flags(t) & THREAD_ADOPTED)) return -2;
  SetSelf(nullptr);
  Gsv* owner = t->gsv;
  if (owner == nullptr) {
    ReleaseRecord(t);
    return 0;
  }
  // The next adopter starts with empty slots.
  for (uintptr_t& slot : t->tls) __atomic_store_n(&slot, 0, __ATOMIC_RELEASE);
  Package& p = Pkg();
  std::lock_guard<std::mutex> guard(p.lock);
  t->next_idle = static_cast<Thread*>(owner->idle_threads);
  owner->idle_threads = t;
  return 0;
}

ZYN_API int ThreadArgNew(Gsv* gsv, HEAP* heap, int direction, CSetCharMap* binding,
                         ThreadArg** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (gsv == nullptr) return -2;
  if (heap == nullptr) heap = gsv->heap;
  ThreadArg* h = static_cast<ThreadArg*>(HEAP_alloc(gsv, heap, sizeof(ThreadArg), HEAP_NO_COLOR));
  if (h == nullptr) return -2;
  memset(static_cast<void*>(h), 0, sizeof *h);
  h->gsv = gsv;
  h->heap = heap;
  h->binding = binding;
  h->direction = direction;
  *out = h;
  return 0;
}

ZYN_API int ThreadArgFree(ThreadArg* holder) {
  if (holder == nullptr) return 0;
  if (holder->direction != 0) {
    CSetExportStateFree(holder->binding, holder->import_state);
    CSetExportStateFree(holder->binding, holder->export_state);
  } else {
    CSetImportStateFree(holder->binding, holder->import_state);
    CSetImportStateFree(holder->binding, holder->export_state);
  }
  HEAP_free(holder->gsv, holder->heap, holder);
  return 0;
}

}  // extern "C"
