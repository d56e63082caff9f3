// Driver instances and calls into driver code.
#include <exception>
#include <new>

#include "runtime/drivers/drvr_internal.h"
#include "runtime/gsv.h"
#include "runtime/memory/heap.h"
#include "runtime/seams.h"

namespace {

// MakeCallBackX takes its function as the callback package's function type; learn it from the
// declaration so that a driver's entry (a plain address) is converted to exactly that.
template <typename R, typename F, typename... A>
F CallbackFunctionType(R (*)(Gsv*, int, F, A...));
using CallbackFn = decltype(CallbackFunctionType(&MakeCallBackX));

constexpr int kCallKeepsGate = 1;    // MakeCallBackX: keep the API semaphore
constexpr int kCallForeignCode = 2;  // the code is not linked into the library

HEAP* PkgHeap(DrvrRecord* driver) {
  Gsv* gsv = driver->gsv;
  return (gsv != nullptr && gsv->drvr != nullptr) ? gsv->drvr->heap : nullptr;
}

}  // namespace

namespace zyn_drvr {

int CallDriver(Gsv* gsv, int kind, void* function, uintptr_t a1, uintptr_t a2, uintptr_t a3,
               uintptr_t a4, int a5, int flags, const char* kind_name, const char* name) {
  // No exception may cross the library's boundary or unwind the library's own frames above
  // here; whatever the driver throws ends its call with -2.
  const char* what = "unknown exception";
  try {
    return static_cast<int16_t>(MakeCallBackX(gsv, kind, reinterpret_cast<CallbackFn>(function), a1,
                                              a2, a3, a4, a5, flags));
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  MSG_message(gsv, MCLASS_ERROR, DRVR_E_DRIVER, what, kind_name != nullptr ? kind_name : "",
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
