// Application callbacks: the public API's semaphore is given up around the call and the calling
// task's environment survives whatever the callback does to the library.
#include <zyn/callback.h>

#include <cstring>

#include <zyn/sync.h>
#include <zyn/task.h>
#include "runtime/gsv.h"
#include "runtime/tasks/task_internal.h"
#include "runtime/tasks/task_lib.h"

namespace {

constexpr int kEnvWords = 12;
constexpr uint16_t kSessionApiSema = 0x0004;  // session flags: the API semaphore is in use

int Call(int kind, MakeCallBackFn function, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
         int a5) {
  using F2 = int (*)(uintptr_t, uintptr_t);
  using F2s = int (*)(uintptr_t, uintptr_t, int);
  using F3 = int (*)(uintptr_t, uintptr_t, uintptr_t);
  using F3s = int (*)(uintptr_t, uintptr_t, uintptr_t, int);
  using F4 = int (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  const int16_t a5_16 = static_cast<int16_t>(a5);
  int r;
  switch (kind) {
    case CALLBACK_KIND_A1A2:
      r = reinterpret_cast<F2>(function)(a1, a2);
      break;
    case CALLBACK_KIND_A1A2A5:
      r = reinterpret_cast<F2s>(function)(a1, a2, a5_16);
      break;
    case CALLBACK_KIND_A1A2A3:
      r = reinterpret_cast<F3>(function)(a1, a2, a3);
      break;
    case CALLBACK_KIND_A1A2A3A5:
      r = reinterpret_cast<F3s>(function)(a1, a2, a3, a5_16);
      break;
    case CALLBACK_KIND_A1A2A3A4:
      r = reinterpret_cast<F4>(function)(a1, a2, a3, a4);
      break;
    default:
      return 0;
  }
  return static_cast<int16_t>(r);
}

bool KnownKind(int kind) {
  return kind == CALLBACK_KIND_A1A2 || kind == CALLBACK_KIND_A1A2A5 ||
         kind == CALLBACK_KIND_A1A2A3 || kind == CALLBACK_KIND_A1A2A3A5 ||
         kind == CALLBACK_KIND_A1A2A3A4;
}

}  // namespace

extern "C" {

ZYN_API int MakeCallBackX(Gsv* gsv, int kind, MakeCallBackFn function, uintptr_t a1, uintptr_t a2,
                          uintptr_t a3, uintptr_t a4, int a5, int flags) {
  if (!KnownKind(kind) || function == nullptr) return 0;
  if (gsv == nullptr) return Call(kind, function, a1, a2, a3, a4, a5);

  // 1. The API semaphore counts as in use when the session says so and it is initialised.
  __atomic_add_fetch(&gsv->callback_depth, 1, __ATOMIC_RELAXED);  // several threads may nest
  Sema* api = gsv->api_sema;
  const bool sema_in_use = (gsv->session_flags & kSessionApiSema) != 0 && api != nullptr &&
                           __atomic_load_n(&api->state, __ATOMIC_ACQUIRE) == 1;
  const bool give_up = sema_in_use && (flags & CALLBACK_KEEP_API_SEMA) == 0;

  uintptr_t saved[kEnvWords];
  Task* task = nullptr;
  uint16_t saved_callback_bit = 0;
  bool given = false;
  bool saved_words = false;
  if (give_up) {
    // 2. The task is marked as inside a callback and not active, so that an API call made from
    // the callback does not unbind it; then the semaphore goes.
    task = TaskSelf(gsv);
    if (task != nullptr) {
      memcpy(saved, task->env, sizeof saved);
      // Other threads change the task's flags under TASK_MUTEX (a cancel, a schedule): so do we.
      TaskLock(gsv, gsv->task);
      saved_callback_bit = task->flags & TASK_IN_CALLBACK;
      task->flags = static_cast<uint16_t>((task->flags | TASK_IN_CALLBACK) & ~TASK_ACTIVE);
      TaskUnlock(gsv, gsv->task);
    }
    given = SemaGive(gsv, api) == 0;
  } else if (uintptr_t* env = GsvTaskEnv(gsv); !sema_in_use && env != nullptr) {
    // 3. Without the semaphore only the environment words are kept.
    memcpy(saved, env, sizeof saved);
    saved_words = true;
  }

  // 4.
  int result = Call(kind, function, a1, a2, a3, a4, a5);

  if (give_up) {
    // 5. Take the semaphore back, then the task's words and flags.
    if (given) SemaTake(gsv, api);
    if (task != nullptr) {
      memcpy(task->env, saved, sizeof saved);
      TaskLock(gsv, gsv->task);
      task->flags = static_cast<uint16_t>((task->flags & ~TASK_IN_CALLBACK) | saved_callback_bit |
                                          TASK_ACTIVE);
      // The environment pointer is the scheduler's, which sets it under TASK_MUTEX.
      if ((task->flags & TASK_PREEMPTIVE) == 0) GsvTaskEnvSet(gsv, task->env);
      TaskUnlock(gsv, gsv->task);
    }
  } else if (uintptr_t* now = GsvTaskEnv(gsv); saved_words && now != nullptr) {
    // 6.
    memcpy(now, saved, sizeof saved);
  }

  // 7.
  __atomic_sub_fetch(&gsv->callback_depth, 1, __ATOMIC_RELAXED);
  return result;
}

}  // extern "C"

void TaskHooksInit(Gsv* gsv) {
  if (gsv != nullptr) gsv->hooks.callback = MakeCallBackX;
}
