// Library-internal parts of the driver package: its state, library records, the whole-life lock
// and the one place where driver code is called.
#ifndef ZYN_RUNTIME_DRIVERS_DRVR_INTERNAL_H
#define ZYN_RUNTIME_DRIVERS_DRVR_INTERNAL_H

#include <semaphore>

#include <zyn/drvr.h>

// A registered linked driver (session heap): the information list is copied (names copied,
// values kept).
struct DrvrRegEntry {
  DrvrRegEntry* next;
  char* name;
  uint32_t app_provided;
  uintptr_t* info;
};

// The driver package's state, made on first use.
struct DrvrPkg {
  DrvrLibrary* libraries;
  DrvrRecord* drivers;
  DrvrRegEntry* registry;
  HEAP* heap;  // "DRVR": driver records, their texts and instances
};

// The lock a driver without "Multithreading" 1 or 2 holds for each instance's whole life. The
// instance may be destroyed on another thread than the one that made it, so this is a binary
// semaphore (it has no owner), never a mutex.
struct DrvrLock {
  std::binary_semaphore sema{1};
};

namespace zyn_drvr {

// Calls driver code through MakeCallBackX. A C++ exception that leaves the driver is caught
// here: it is reported (DRVR_E_DRIVER with the exception's text, the kind name and the driver name)
// and the result is -2.
int CallDriver(Gsv* gsv, int kind, void* function, uintptr_t a1, uintptr_t a2, uintptr_t a3,
               uintptr_t a4, int a5, int flags, const char* kind_name, const char* name);

}  // namespace zyn_drvr

#endif
