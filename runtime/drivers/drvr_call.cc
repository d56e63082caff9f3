// Driver instances and calls into driver code.
#include <string.h>

#include <exception>

#include <zyn/callback.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include "runtime/drivers/drvr_internal.h"
#include "runtime/gsv.h"

namespace {

constexpr int kCallKeepsGate = 1;    // MakeCallBackX: keep the API semaphore
constexpr int kCallForeignCode = 2;  // the code is not linked into the library

HEAP* PkgHeap(DrvrRecord* driver) {
  Gsv* gsv = driver->gsv;
  return (gsv != nullptr && gsv->drvr != nullptr) ? gsv->drvr->heap : nullptr;
}

// The driver call in progress on this thread. MakeCallBackX calls a trampoline, which calls the
// driver's function and catches what it throws, so that no exception unwinds MakeCallBackX (it
// gives the API semaphore up around the call and must take it back). Calls nest when a driver
// calls the library, which calls a driver again: each keeps its own record on the stack.
struct PendingCall {
  void* function;
  bool thrown;
  char what[128];
};
thread_local PendingCall* t_call = nullptr;

void Keep(PendingCall* call, const char* what) {
  size_t n = what != nullptr ? strnlen(what, sizeof call->what - 1) : 0;
  if (n > 0) memcpy(call->what, what, n);
  call->what[n] = '\0';
}

template <typename... A>
int Trampoline(A... args) {
  PendingCall* call = t_call;
  try {
    return reinterpret_cast<int (*)(A...)>(call->function)(args...);
  } catch (const std::exception& e) {
    Keep(call, e.what());
  } catch (...) {
    Keep(call, "unknown exception");
  }
  call->thrown = true;
  return -2;
}

// The trampoline for the argument list of kind (a5 arrives as an int), or null for a kind that
// MakeCallBackX does not call.
MakeCallBackFn TrampolineFor(int kind) {
  using W = uintptr_t;
  switch (kind) {
    case CALLBACK_KIND_A1A2:
      return reinterpret_cast<MakeCallBackFn>(&Trampoline<W, W>);
    case CALLBACK_KIND_A1A2A5:
      return reinterpret_cast<MakeCallBackFn>(&Trampoline<W, W, int>);
    case CALLBACK_KIND_A1A2A3:
      return reinterpret_cast<MakeCallBackFn>(&Trampoline<W, W, W>);
    case CALLBACK_KIND_A1A2A3A5:
      return reinterpret_cast<MakeCallBackFn>(&Trampoline<W, W, W, int>);
    case CALLBACK_KIND_A1A2A3A4:
      return reinterpret_cast<MakeCallBackFn>(&Trampoline<W, W, W, W>);
    default:
      return nullptr;
  }
}

}  // namespace

namespace zyn_drvr {

int CallDriver(Gsv* gsv, int kind, void* function, uintptr_t a1, uintptr_t a2, uintptr_t a3,
               uintptr_t a4, int a5, int flags, const char* kind_name, const char* name) {
  MakeCallBackFn trampoline = TrampolineFor(kind);
  if (function == nullptr || trampoline == nullptr) return 0;  // MakeCallBackX calls nothing
  PendingCall call{function, false, ""};
  PendingCall* outer = t_call;
  t_call = &call;
  int result =
      static_cast<int16_t>(MakeCallBackX(gsv, kind, trampoline, a1, a2, a3, a4, a5, flags));
  t_call = outer;
  if (!call.thrown) return result;
  MSG_message(gsv, MCLASS_ERROR, DRVR_E_DRIVER, call.what, kind_name != nullptr ? kind_name : "",
              name != nullptr ? name : "");
  return -2;
}

}  // namespace zyn_drvr

extern "C" {

ZYN_API uint32_t DrvrInstanceFlags(DrvrRecord* driver) {
  return driver != nullptr ? driver->flags : 0;
}

ZYN_API int DrvrCreateInstance(DrvrRecord* driver, DrvrInstance** instance, int wait) {
  if (instance != nullptr) *instance = nullptr;
  if (driver == nullptr || instance == nullptr) return -2;
  Gsv* gsv = driver->gsv;
  if (driver->lock != nullptr) {
    if (wait) {
      driver->lock->sema.acquire();
    } else if (!driver->lock->sema.try_acquire()) {
      return -2;
    }
  }
  auto* made = static_cast<DrvrInstance*>(
      HEAP_alloc(gsv, PkgHeap(driver), sizeof(DrvrInstance), HEAP_NO_COLOR));
  bool ok = made != nullptr;
  if (ok) {
    made->driver = driver;
    made->has_mutex = 0;
    if (!(driver->flags & DRVR_FLAG_FREE_THREADED)) {
      ok = MutexInit(gsv, &made->mutex, 0) >= 0;
      made->has_mutex = ok ? 1 : 0;
    }
  }
  if (!ok) {
    if (made != nullptr) HEAP_free(gsv, PkgHeap(driver), made);
    if (driver->lock != nullptr) driver->lock->sema.release();
    MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY);
    return -2;
  }
  *instance = made;
  return 0;
}

ZYN_API int DrvrDestroyInstance(DrvrInstance* instance) {
  if (instance == nullptr) return 0;
  DrvrRecord* driver = instance->driver;
  Gsv* gsv = driver->gsv;
  if (instance->has_mutex) MutexDestroy(gsv, &instance->mutex);
  HEAP_free(gsv, PkgHeap(driver), instance);
  if (driver->lock != nullptr) driver->lock->sema.release();
  return 0;
}

ZYN_API DrvrRecord* DrvrInstanceGetDrvr(DrvrInstance* instance) {
  return instance != nullptr ? instance->driver : nullptr;
}

ZYN_API int DrvrMakeCallBackX(DrvrInstance* instance, int kind, int slot, uintptr_t a, uintptr_t b,
                              uintptr_t c, uintptr_t d, int e, int flags) {
  if (instance == nullptr) return -2;
  DrvrRecord* driver = instance->driver;
  if (slot < 0 || slot >= driver->entry_count || driver->entries[slot] == nullptr) return -2;
  Gsv* gsv = driver->gsv;
  if (driver->flags & DRVR_FLAG_KEEP_GATE) flags |= kCallKeepsGate;
  if (driver->library == nullptr || driver->library->kind != DRVR_LIB_LINK)
    flags |= kCallForeignCode;
  // The instance's mutex serialises calls through it; it is released on every way out.
  struct Hold {
    Gsv* gsv;
    Mutex* mutex;
    ~Hold() {
      if (mutex != nullptr) MutexUnlock(gsv, mutex);
    }
  } hold{gsv, nullptr};
  if (instance->has_mutex) {
    MutexLock(gsv, &instance->mutex);
    hold.mutex = &instance->mutex;
  }
  return zyn_drvr::CallDriver(gsv, kind, driver->entries[slot], a, b, c, d, e, flags,
                              driver->kind_name, driver->name);
}

}  // extern "C"
