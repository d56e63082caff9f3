/* Dynamic libraries and drivers.
 *
 * This package owns loading of shared libraries (DLL_*) and the binding of drivers: character-set,
 * locale, filter, query-parser and field drivers are named by a specification text
 * "kind:library:driver" (kinds "LINK", "DLL", "ALINK") followed by words for the driver. A linked
 * driver is registered by name with DriverRegister; a "DLL" driver lives in a shared library that
 * is looked up only in the installation's platform directory (<install>/linux64/{dll,lib,bin}/);
 * its library name must be a bare name (no "/" and no ".."), since specifications come from data
 * files. DRVR_connect binds a driver and shares it between users of the same specification;
 * users make instances and call the driver's entries through DrvrMakeCallBackX.
 *
 * Every call into driver code goes through MakeCallBackX; a C++ exception thrown by a driver is
 * caught at that boundary and turned into the result -2. Hardware faults are not caught.
 *
 * Threads: the package's lists have no lock; callers are serialised by the public API's
 * semaphore. Driver calls are serialised per instance (unless the driver declares
 * "Multithreading" 2); a driver that declares neither 1 nor 2 has a lock held from instance
 * creation to instance destruction, which may happen on different threads. */
#ifndef ZYN_DRVR_H
#define ZYN_DRVR_H

#include <zyn/args.h>
#include <zyn/base.h>
#include <zyn/sync.h>

ZYN_BEGIN_DECLS

/* Library kinds. */
#define DRVR_LIB_LINK 1
#define DRVR_LIB_DLL 2
#define DRVR_LIB_ALINK 7

/* Driver flags (DrvrInstanceFlags). */
#define DRVR_FLAG_KEEP_GATE 1     /* "UnlockGate" "No": calls keep the API semaphore */
#define DRVR_FLAG_PER_INSTANCE 4  /* "Multithreading" 1 (the default) */
#define DRVR_FLAG_FREE_THREADED 8 /* "Multithreading" 2: no serialisation */
#define DRVR_FLAG_NO_UNLOAD 16    /* "Unload" "No" */

/* ---- Dynamic libraries. ---- */

/* One entry of a DLL_open symbol list: the symbol's address is stored at base + offset. The
 * list ends with a null name. */
typedef struct DllSymbol {
  const char* name;
  uintptr_t offset;
} DllSymbol;

ZYN_API int DLL_support(void);
/* ".so" */
ZYN_API const char* DLL_extension(void);
/* Loads the library at path; 0 with *handle set, or -2 with *handle = 0 after DRVR_E_DLOPEN and
 * DRVR_E_LOAD (a missing symbol closes the library again). */
ZYN_API int DLL_open(Gsv* gsv, const char* path, const DllSymbol* symbols, void** handle,
                     void* base);
/* 0 with *address, or -2 with *address = 0 (messages DRVR_E_DLSYM and DRVR_E_SYMBOL when report is
 * set). */
ZYN_API int DLL_symbol(Gsv* gsv, void* handle, const char* name, void** address, int report);
/* Always 0. */
ZYN_API int DLL_close(Gsv* gsv, void* handle);

/* ---- Drivers. ---- */

/* A linked driver: its name, its information list (the kind name or null, then (name, value)
 * word pairs ended by a null name) and whether the application provides it. */
typedef struct DriverDescriptor {
  const char* name;
  const uintptr_t* info;
  uint32_t app_provided;
} DriverDescriptor;

/* A loaded library (session heap), shared by the drivers of the same library specification. */
typedef struct DrvrLibrary {
  struct DrvrLibrary* next;
  int kind; /* DRVR_LIB_*; a linked driver that the application provides is DRVR_LIB_ALINK */
  char* name;
  uint32_t uses;
  void* handle; /* DRVR_LIB_DLL only */
} DrvrLibrary;

typedef struct DrvrLock DrvrLock;

/* A connected driver, shared by every user of the same specification. */
typedef struct DrvrRecord {
  struct DrvrRecord* next; /* in the list of connected drivers */
  char* kind_name;
  char* name;          /* the part of the first word after its last ':' */
  char* specification; /* split into the words handed to the creation entry */
  DrvrLibrary* library;
  uintptr_t data; /* instance data: the state block or "AppData"; the creation entry may set it */
  void* create;
  void* release;
  void* unbind;
  char* library_spec;
  Gsv* gsv;
  uintptr_t driver_info; /* the "DriverInfo" word */
  char* key;             /* the specification as given, by which connected drivers are found */
  uint32_t flags;        /* DRVR_FLAG_* */
  uint16_t uses;
  DrvrLock* lock;  /* whole-life lock, only when neither flag 4 nor flag 8 is set */
  int entry_count; /* entry names the connecting caller asked for */
  void** entries;  /* the value of each, in the caller's order; null when the driver gave none */
} DrvrRecord;

/* An instance of a driver: calls through it are serialised unless the driver is free-threaded. */
typedef struct DrvrInstance {
  DrvrRecord* driver;
  int has_mutex;
  Mutex mutex;
} DrvrInstance;

/* The runtime operations handed to drivers through the state block (gsv->drvr_table), in their
 * fixed slot order. */
typedef struct DrvrFunctionTable {
  uint32_t (*io_open)(Gsv* gsv, const char* name, int mode);
  int (*io_close)(Gsv* gsv, uint32_t handle);
  int32_t (*io_read)(Gsv* gsv, uint32_t handle, void* buffer, int32_t length);
  int32_t (*io_write)(Gsv* gsv, uint32_t handle, const void* buffer, int32_t length);
  int32_t (*io_lseek)(Gsv* gsv, uint32_t handle, int32_t offset, int whence);
  int (*io_flush)(Gsv* gsv, uint32_t handle);
  int (*io_delete)(Gsv* gsv, const char* name, int report_missing);
  char* (*io_get_tmpdir)(Gsv* gsv);
  int (*io_isfile)(Gsv* gsv, const char* name);
  int (*io_rename)(Gsv* gsv, const char* old_name, const char* new_name);
  int32_t (*io_filelength)(Gsv* gsv, uint32_t handle);
  void* (*alloc)(Gsv* gsv, uint32_t size);                /* session heap */
  void* (*realloc)(Gsv* gsv, void* block, uint32_t size); /* session heap */
  int (*free)(Gsv* gsv, void* block);                     /* session heap */
  char* (*strcpy)(Gsv* gsv, const char* text);            /* session heap */
  struct HEAP* (*heap_create)(Gsv* gsv, unsigned first_kb, unsigned extension_kb, const char* name);
  int (*heap_destroy)(Gsv* gsv, struct HEAP* heap);
  void* (*heap_alloc)(Gsv* gsv, struct HEAP* heap, uint32_t size, uint32_t colour);
  void* (*heap_realloc)(Gsv* gsv, struct HEAP* heap, void* block, uint32_t size, uint32_t colour);
  int (*heap_free)(Gsv* gsv, struct HEAP* heap, void* block);
  int (*message)(Gsv* gsv, int cls, int code, ...);
  int (*format)(Gsv* gsv, char* buffer, int size, const char* format, ...);
  int (*dll_open)(Gsv* gsv, const char* path, const DllSymbol* symbols, void** handle, void* base);
  int (*dll_close)(Gsv* gsv, void* handle);
  int (*dll_symbol)(Gsv* gsv, void* handle, const char* name, void** address, int report);
  int (*reserved25)(Gsv* gsv); /* does nothing, 0 */
  int (*reserved26)(Gsv* gsv); /* does nothing, 0 */
  int (*argparse)(Gsv* gsv, int* count, char*** vector, int option_count, const UtlArgDesc* table,
                  UtlArgValue* results);
} DrvrFunctionTable;

/* -2 for a null descriptor, name or list; 1 after warning DRVR_E_TWICE when the name is registered
 * already; 0; -2 after DRVR_E_MEMORY when memory fails. */
ZYN_API int DriverRegister(Gsv* gsv, const DriverDescriptor* descriptor);
/* Registers each in turn; the first result other than 0 stops it with -2. */
ZYN_API int DriverRegisterArray(Gsv* gsv, const DriverDescriptor* descriptors, int count);

/* Connects the driver of the specification (reporting library loading at class 5). entry_names
 * is a null-terminated list of the entries whose values the caller wants, in
 * (*driver)->entries. 0 with *driver, or -2 with *driver = 0. */
ZYN_API int DRVR_connect(Gsv* gsv, const char* specification, const char* kind_name,
                         const char* const* entry_names, DrvrRecord** driver);
ZYN_API int DRVR_connectx(Gsv* gsv, const char* specification, const char* kind_name,
                          const char* const* entry_names, DrvrRecord** driver, int report);
/* Lowers the use count; at 0 the driver is released. 0, or -2 when an entry or the unload
 * failed. Requires: driver came from DRVR_connect of this state and is still connected. */
ZYN_API int DRVR_disconnect(Gsv* gsv, DrvrRecord* driver);
/* Tear-down step: releases every connected driver and destroys the package's state. */
ZYN_API int DRVR_destroy(Gsv* gsv);

ZYN_API uint32_t DrvrInstanceFlags(DrvrRecord* driver);
/* A new instance; a driver with a whole-life lock waits for it (wait non-zero) or fails at once
 * with -2 while another instance holds it. 0 or -2. */
ZYN_API int DrvrCreateInstance(DrvrRecord* driver, DrvrInstance** instance, int wait);
/* Frees the instance and releases the driver's whole-life lock; any thread may call it. */
ZYN_API int DrvrDestroyInstance(DrvrInstance* instance);
ZYN_API DrvrRecord* DrvrInstanceGetDrvr(DrvrInstance* instance);
/* Calls requested entry number slot with the argument list of kind (as MakeCallBackX). -2 for a
 * null instance, a slot out of range or empty, or an exception thrown by the driver; otherwise
 * the entry's 16-bit result. */
ZYN_API int DrvrMakeCallBackX(DrvrInstance* instance, int kind, int slot, uintptr_t a, uintptr_t b,
                              uintptr_t c, uintptr_t d, int e, int flags);

ZYN_END_DECLS

#endif
