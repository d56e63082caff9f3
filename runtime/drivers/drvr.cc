// Driver registry, library loading, connecting and releasing drivers, and the callbacks offered
// to drivers.
#include <string.h>
#include <strings.h>

#include <new>

#include <zyn/atol.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/task.h>
#include "runtime/drivers/drvr_internal.h"
#include "runtime/gsv.h"

namespace {

// Turns a driver specification into a connected DrvrRecord and later takes it down again, with the
// state kept in a DrvrPkg that hangs on the Gsv. Registration copies descriptors into a registry;
// connecting parses the specification, finds a linked or shared library, reads the driver's
// information list into the record and calls its creation entry. Records with the same
// specification are shared by use count, as are libraries of the same kind and name. A linked
// driver must be registered before it is connected. DRVR_destroy releases drivers first, then
// library records, registry and heap.
constexpr int kMaxWords = 32;
constexpr const char* kPlatformDir = "linux64";
// Searched in this order, so a file in dll hides one of the same name in lib or bin.
constexpr const char* kLibraryDirs[] = {"dll", "lib", "bin"};
constexpr int kCallKind16 = 16;               // function(a1, a2, a3, a4)
constexpr int kCallKind8 = 8;                 // function(a1, a2)
constexpr uint16_t kSessionApiSema = 0x0004;  // session flags: the API semaphore is in use

const char* OrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// Creates the package on first use. gsv->drvr is set only when both the block and its heap exist,
// so after a failure the next call tries again. Driver records live in pkg->heap, while registry
// entries and library records are allocated with a null heap and must be freed with a null heap
// too.
DrvrPkg* GetPkg(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (gsv->drvr != nullptr) return gsv->drvr;
  auto* pkg = static_cast<DrvrPkg*>(HEAP_alloc(gsv, nullptr, sizeof(DrvrPkg), HEAP_NO_COLOR));
  HEAP* heap = pkg != nullptr ? HEAP_create(gsv, 0, 0, "DRVR") : nullptr;
  if (heap == nullptr) {
    if (pkg != nullptr) HEAP_free(gsv, nullptr, pkg);
    MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY);
    return nullptr;
  }
  *pkg = DrvrPkg{nullptr, nullptr, nullptr, heap};
  gsv->drvr = pkg;
  return pkg;
}

DrvrRegEntry* FindRegistered(DrvrPkg* pkg, const char* name) {
  for (DrvrRegEntry* e = pkg->registry; e != nullptr; e = e->next)
    if (strcmp(e->name, name) == 0) return e;
  return nullptr;
}

// Word 0 and the pair names are owned copies, but the value words are not. The walk therefore
// starts at word 1, steps by two to free names only, and stops at the 0 name.
void FreeRegEntry(Gsv* gsv, DrvrRegEntry* e) {
  if (e->info != nullptr) {
    if (e->info[0] != 0) HEAP_free(gsv, nullptr, reinterpret_cast<char*>(e->info[0]));
    for (uintptr_t* p = e->info + 1; *p != 0; p += 2)
      HEAP_free(gsv, nullptr, reinterpret_cast<char*>(*p));
    HEAP_free(gsv, nullptr, e->info);
  }
  if (e->name != nullptr) HEAP_free(gsv, nullptr, e->name);
  HEAP_free(gsv, nullptr, e);
}

// ---- Library records. ----

void ReleaseLibrary(Gsv* gsv, DrvrPkg* pkg, DrvrLibrary* lib) {
  // Only the last user goes on to unlink, close and free. A null library is normal here: it
  // belongs to a record whose connection failed before LoadLibrary succeeded.
  if (lib == nullptr || --lib->uses > 0) return;
  for (DrvrLibrary** p = &pkg->libraries; *p != nullptr; p = &(*p)->next) {
    if (*p == lib) {
      *p = lib->next;
      break;
    }
  }
  if (lib->kind == DRVR_LIB_DLL) DLL_close(gsv, lib->handle);
  HEAP_free(gsv, nullptr, lib->name);
  HEAP_free(gsv, nullptr, lib);
}

// Refuses a library name that could reach outside the installation's platform directory: the
// name may come from a data file (a descriptor, a style file, a character-set description).
bool IsBareName(const char* name) {
  return name[0] != '\0' && strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

int LoadFailure(Gsv* gsv, const char* reason, const char* name) {
  MSG_message(gsv, MCLASS_ERROR, DRVR_E_DLOPEN, "dlopen", "", reason);
  MSG_message(gsv, MCLASS_ERROR, DRVR_E_LOAD, name);
  return -2;
}

// Finds the library file of a bare name in <install>/linux64/{dll,lib,bin}; 0 with its path in
// out (IO_NAME_SIZE bytes), else -2 after the messages. The platform's own library search is
// never used: a name that is not in the installation is not loaded.
int DRVR_find_library(Gsv* gsv, const char* name, char* out) {
  if (!IsBareName(name))
    return LoadFailure(gsv, "a driver library must be a bare name without '/' or '..'", name);
  char file[IO_NAME_SIZE];
  // DLL_extension supplies its ending only for a name that has no extension yet.
  if (IO_fname_import(gsv, name, file) == nullptr ||
      (*IO_get_extension(gsv, file) == '\0' &&
       IO_add_extension(gsv, file, DLL_extension(), 0) == nullptr))
    return LoadFailure(gsv, "the library name is too long", name);
  const char* install = IO_get_install_dir(gsv);
  char root[IO_NAME_SIZE] = "";
  // For "/opt/z//" n starts at 8 and drops to 6, which leaves "/opt/z". The test n > 1 keeps a
  // lone "/".
  size_t n = install != nullptr ? strnlen(install, IO_NAME_SIZE) : 0;
  while (n > 1 && install[n - 1] == '/') --n;  // the directory text may end in '/'
  // A directory that is missing or does not fit leaves root empty. The search loop then stops at
  // once and the name is reported as not found.
  if (n > 0 && n < IO_NAME_SIZE) {
    memcpy(root, install, n);
    root[n] = '\0';
  }
  for (const char* dir : kLibraryDirs) {
    if (root[0] == '\0') break;
    int len = STR_sprintf(gsv, out, IO_NAME_SIZE, "%s/%s/%s/%s", root, kPlatformDir, dir, file);
    if (len <= 0 || len >= IO_NAME_SIZE - 1) continue;  // would not fit: never cut
    if (IO_isfile(gsv, out) == 1) return 0;
  }
  return LoadFailure(gsv, "the library is not in the installation's platform directory", name);
}

// Loads (or shares) the library of lib_spec for driver_name.
int LoadLibrary(Gsv* gsv, DrvrPkg* pkg, const char* lib_spec, const char* driver_name, int report,
                DrvrLibrary** out) {
  *out = nullptr;
  // The kind is read from the start of the text, and the name is all that follows the first colon:
  // "LINK:0:foo" has the name "0:foo".
  const char* colon = strchr(lib_spec, ':');
  if (colon == nullptr) return MSG_message(gsv, MCLASS_ERROR, DRVR_E_NOCOLON, lib_spec), -2;
  int kind = 0;
  if (strncasecmp(lib_spec, "LINK", 4) == 0)
    kind = DRVR_LIB_LINK;
  else if (strncasecmp(lib_spec, "DLL", 3) == 0)
    kind = DRVR_LIB_DLL;
  else if (strncasecmp(lib_spec, "ALINK", 5) == 0)
    kind = DRVR_LIB_ALINK;
  else
    return MSG_message(gsv, MCLASS_ERROR, DRVR_E_LIBKIND, lib_spec), -2;
  const char* name = colon + 1;
  bool app = false;
  if (kind != DRVR_LIB_DLL) {
    // After LINK or ALINK only the number 0 is accepted, so "LINK:3" is refused.
    int32_t number = STR_atol(name);
    if (number != 0) return MSG_message(gsv, MCLASS_ERROR, DRVR_E_LINKNUM, number), -2;
    // An entry provided by the application turns LINK into ALINK. This must happen before the
    // search below, which compares kinds; DrvrMakeCallBackX also looks at the kind later and marks
    // all but LINK as foreign code.
    DrvrRegEntry* e = FindRegistered(pkg, driver_name);
    app = e != nullptr && e->app_provided;
    if (app) kind = DRVR_LIB_ALINK;
  }
  // A library that is already loaded just gains one use, which ReleaseLibrary takes back. It is
  // not opened again and no load notice is sent.
  for (DrvrLibrary* lib = pkg->libraries; lib != nullptr; lib = lib->next) {
    if (lib->kind == kind && strcasecmp(lib->name, name) == 0) {
      ++lib->uses;
      *out = lib;
      return 0;
    }
  }
  void* handle = nullptr;
  if (kind == DRVR_LIB_DLL) {
    char path[IO_NAME_SIZE];
    if (DRVR_find_library(gsv, name, path) < 0) return -2;
    if (DLL_open(gsv, path, nullptr, &handle, nullptr) < 0) return -2;
    if (report) MSG_message(gsv, MCLASS_NOTICE, MSG_B_DRIVER_SHARED, driver_name, path);
  } else if (report) {
    MSG_message(gsv, MCLASS_NOTICE, app ? MSG_B_DRIVER_APP : MSG_B_DRIVER_LINKED, driver_name);
  }
  auto* lib =
      static_cast<DrvrLibrary*>(HEAP_alloc(gsv, nullptr, sizeof(DrvrLibrary), HEAP_NO_COLOR));
  char* copy = lib != nullptr ? HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR) : nullptr;
  // The library is not in pkg->libraries yet, so nothing else would undo the open: the record
  // block and the handle are both given back here.
  if (copy == nullptr) {
    if (lib != nullptr) HEAP_free(gsv, nullptr, lib);
    if (handle != nullptr) DLL_close(gsv, handle);
    return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), -2;
  }
  *lib = DrvrLibrary{pkg->libraries, kind, copy, 1, handle};
  pkg->libraries = lib;
  *out = lib;
  return 0;
}

// The driver's information list.
int GetInfo(Gsv* gsv, DrvrPkg* pkg, DrvrRecord* d, const uintptr_t** list) {
  *list = nullptr;
  // In a shared library the symbol with the driver's own name is a function that stores the list's
  // address through its first argument. For other kinds the list is the registry's copy. The
  // caller gets a bare pointer in both cases and must not free it.
  if (d->library->kind == DRVR_LIB_DLL) {
    void* entry = nullptr;
    if (DLL_symbol(gsv, d->library->handle, d->name, &entry, 1) < 0)
      return MSG_message(gsv, MCLASS_ERROR, DRVR_E_NOINFO, d->name), -2;
    uintptr_t word = 0;
    int r = zyn_drvr::CallDriver(gsv, kCallKind8, entry, reinterpret_cast<uintptr_t>(&word), 0, 0,
                                 0, 0, 0, "", d->name);
    // A result of -2 can also mean that the entry threw, because CallDriver turns an exception
    // into that value.
    if (r != 0) {
      char number[16];
      STR_sprintf(gsv, number, sizeof number, "%d", r);
      MSG_message(gsv, MCLASS_ERROR, DRVR_E_DLSYM, d->name, number);
      return MSG_message(gsv, MCLASS_ERROR, DRVR_E_NOINFO, d->name), -2;
    }
    *list = reinterpret_cast<const uintptr_t*>(word);
  } else {
    // A linked driver that was never registered leaves *list null and is reported by the check
    // below.
    DrvrRegEntry* e = FindRegistered(pkg, d->name);
    if (e != nullptr) *list = e->info;
  }
  if (*list == nullptr) return MSG_message(gsv, MCLASS_ERROR, DRVR_E_NOINFO, d->name), -2;
  return 0;
}

// The value must be null or point to a terminated text. Only "No", in upper or lower case, counts;
// null or other text leaves the default in force.
bool IsNo(uintptr_t value) {
  const char* text = reinterpret_cast<const char*>(value);
  return text != nullptr && strcasecmp(text, "No") == 0;
}

// Applies the (name, value) pairs of the information list.
void ApplyInfo(DrvrRecord* d, const uintptr_t* list, const char* const* entry_names) {
  // Word 0 holds the driver kind, so the pairs start at word 1.
  for (const uintptr_t* p = list + 1; p[0] != 0; p += 2) {
    const char* name = reinterpret_cast<const char*>(p[0]);
    uintptr_t value = p[1];
    if (strcmp(name, "DriverNew") == 0 || strcmp(name, "CREATE") == 0) {
      d->create = reinterpret_cast<void*>(value);
    } else if (strcmp(name, "DriverFree") == 0 || strcmp(name, "DESTROY") == 0) {
      d->release = reinterpret_cast<void*>(value);
    } else if (strcmp(name, "DriverUnbind") == 0) {
      d->unbind = reinterpret_cast<void*>(value);
    } else if (strcmp(name, "Multithreading") == 0) {
      // Both bits are cleared first because DRVR_connectx starts each new record with
      // DRVR_FLAG_PER_INSTANCE. Value 1 sets that bit again, 2 sets the free-threaded bit, and
      // other values leave neither, which makes DRVR_connectx build a DrvrLock.
      d->flags &= ~static_cast<uint32_t>(DRVR_FLAG_PER_INSTANCE | DRVR_FLAG_FREE_THREADED);
      if (value == 1) d->flags |= DRVR_FLAG_PER_INSTANCE;
      if (value == 2) d->flags |= DRVR_FLAG_FREE_THREADED;
    } else if (strcmp(name, "AppData") == 0) {
      // Replaces the Gsv pointer that DRVR_connectx stored as the default. The creation entry can
      // still change it, and the release and unbind entries get it as their first argument.
      d->data = value;
    } else if (strcmp(name, "Unload") == 0) {
      if (IsNo(value)) d->flags |= DRVR_FLAG_NO_UNLOAD;
    } else if (strcmp(name, "UnlockGate") == 0) {
      if (IsNo(value)) d->flags |= DRVR_FLAG_KEEP_GATE;
    } else {
      // A slot's index is the name's position in the caller's entry_names, the same number
      // DrvrMakeCallBackX takes. With the names "Open" and "Read", a "Read" pair fills entries[1].
      // Names that are not listed are ignored, and slots without a pair stay null.
      for (int i = 0; i < d->entry_count; ++i)
        if (strcmp(entry_names[i], name) == 0) d->entries[i] = reinterpret_cast<void*>(value);
    }
  }
}

// Releases a driver: out of the connected list, its release entry, then (unless it asked not to
// be unloaded and keep_loaded is set) its unbind entry, its library and its record.
int Release(Gsv* gsv, DrvrPkg* pkg, DrvrRecord* d, bool keep_loaded) {
  // A record whose connection failed is not on the list yet; the walk then finds nothing and
  // changes nothing.
  for (DrvrRecord** p = &pkg->drivers; *p != nullptr; p = &(*p)->next) {
    if (*p == d) {
      *p = d->next;
      break;
    }
  }
  // A failing entry only changes the result to -2; the teardown carries on.
  int result = 0;
  int flags = static_cast<int>(d->flags & DRVR_FLAG_KEEP_GATE);
  if (d->release != nullptr && zyn_drvr::CallDriver(gsv, kCallKind8, d->release, d->data, 0, 0, 0,
                                                    0, flags, d->kind_name, d->name) != 0)
    result = -2;
  // The record is off the list but keeps its use of the library, so the driver's code stays
  // loaded. A later connect with the same specification builds a new record.
  if (keep_loaded && (d->flags & DRVR_FLAG_NO_UNLOAD)) return result;
  if (d->unbind != nullptr && zyn_drvr::CallDriver(gsv, kCallKind8, d->unbind, d->data, 0, 0, 0, 0,
                                                   flags, d->kind_name, d->name) != 0)
    result = -2;
  // Must follow the unbind call, whose code may lie in the library closed here. The texts are
  // freed later still, because the calls above pass kind_name and name.
  ReleaseLibrary(gsv, pkg, d->library);
  for (char* text : {d->kind_name, d->name, d->specification, d->library_spec, d->key})
    if (text != nullptr) HEAP_free(gsv, pkg->heap, text);
  if (d->lock != nullptr) {
    // DRVR_connectx built the lock with placement new, so its destructor has to be called by hand
    // before the block is freed.
    d->lock->~DrvrLock();
    HEAP_free(gsv, pkg->heap, d->lock);
  }
  HEAP_free(gsv, pkg->heap, d);
  return result;
}

// ---- Callbacks offered to drivers. ----

int ErrorCallback(uintptr_t argument, int level, const char* text) {
  // The argument is the record handed out as ERRARG. A driver may report while its creation entry
  // is still running, before the record is on the connected list.
  auto* d = reinterpret_cast<DrvrRecord*>(argument);
  if (d == nullptr) return 0;
  Gsv* gsv = d->gsv;
  // Levels without a case below, 2 for example, keep this class and code.
  int cls = MCLASS_ERROR, code = DRVR_E_DRIVER;
  switch (level) {
    case 1:
      cls = MCLASS_FATAL;
      break;
    case 4:
      cls = MCLASS_WARNING;
      break;
    case 8:
      cls = MCLASS_INFO, code = DRVR_E_DRIVER_NOTE;
      break;
    case 16:
      cls = MCLASS_NOTICE, code = DRVR_E_DRIVER_NOTE;
      break;
    case 32:
      cls = MCLASS_TRACE, code = DRVR_E_DRIVER_NOTE;
      break;
    case 64:
      cls = MCLASS_DEBUG;
      break;
    case 4096:
    case 8192:
    case 32768:
      cls = MCLASS_TRACE_8, code = DRVR_E_DRIVER_NOTE;
      break;
    case 16384:
      cls = MCLASS_TRACE_9, code = DRVR_E_DRIVER_NOTE;
      break;
    default:
      break;
  }
  // A driver that runs with the gate unlocked takes the API semaphore back while it reports.
  bool took = false;
  // This tries without waiting. If the take fails the message is still sent, and only a semaphore
  // taken here is given back.
  if (gsv != nullptr && (gsv->session_flags & kSessionApiSema) && gsv->api_sema != nullptr &&
      !(d->flags & DRVR_FLAG_KEEP_GATE))
    took = SemaTryTake(gsv, gsv->api_sema) == 0;
  MSG_message(gsv, cls, code, OrEmpty(text), OrEmpty(d->kind_name), OrEmpty(d->name));
  if (took) SemaGive(gsv, gsv->api_sema);
  return 0;
}

int YieldCallback(uintptr_t argument) {
  auto* d = reinterpret_cast<DrvrRecord*>(argument);
  // The result is narrowed to its low 16 bits and sign-extended before the driver sees it.
  return static_cast<int16_t>(TaskWaitCond(d != nullptr ? d->gsv : nullptr, 0, 0, 0, nullptr));
}

}  // namespace

extern "C" {

// Copies the kind and the pair names, but keeps the value words as they are, so what they point to
// must outlive the entry. Returns 0 when the driver was added, 1 with a warning when the name is
// taken and the older entry stays, and -2 for bad arguments or lack of memory.
ZYN_API int DriverRegister(Gsv* gsv, const DriverDescriptor* descriptor) {
  if (descriptor == nullptr || descriptor->name == nullptr || descriptor->info == nullptr)
    return -2;
  DrvrPkg* pkg = GetPkg(gsv);
  if (pkg == nullptr) return -2;
  if (DrvrRegEntry* old = FindRegistered(pkg, descriptor->name)) {
    MSG_message(gsv, MCLASS_WARNING, DRVR_E_TWICE,
                OrEmpty(old->info ? reinterpret_cast<const char*>(old->info[0]) : nullptr),
                descriptor->name);
    return 1;
  }
  const uintptr_t* info = descriptor->info;
  // Two pairs need 1 + 2 * 2 + 1 = 6 words: kind, name, value, name, value and the closing 0.
  size_t pairs = 0;
  while (info[1 + 2 * pairs] != 0) ++pairs;
  size_t words = 1 + 2 * pairs + 1;
  auto* e =
      static_cast<DrvrRegEntry*>(HEAP_alloc(gsv, nullptr, sizeof(DrvrRegEntry), HEAP_NO_COLOR));
  if (e == nullptr) return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), -2;
  *e = DrvrRegEntry{nullptr, nullptr, descriptor->app_provided, nullptr};
  e->name = HEAP_strcpy(gsv, nullptr, descriptor->name, HEAP_NO_COLOR);
  e->info = static_cast<uintptr_t*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(words * sizeof(uintptr_t)), HEAP_NO_COLOR));
  bool ok = e->name != nullptr && e->info != nullptr;
  if (ok) {
    // Zeroing first means that a list cut short by a failed name copy still has a 0 name at that
    // point, where FreeRegEntry stops.
    memset(e->info, 0, words * sizeof(uintptr_t));
    const char* kind = reinterpret_cast<const char*>(info[0]);
    if (kind != nullptr) {
      char* copy = HEAP_strcpy(gsv, nullptr, kind, HEAP_NO_COLOR);
      e->info[0] = reinterpret_cast<uintptr_t>(copy);
      ok = copy != nullptr;
    }
    for (size_t i = 0; ok && i < pairs; ++i) {
      char* name =
          HEAP_strcpy(gsv, nullptr, reinterpret_cast<const char*>(info[1 + 2 * i]), HEAP_NO_COLOR);
      if (name == nullptr) {
        ok = false;
        break;
      }
      e->info[1 + 2 * i] = reinterpret_cast<uintptr_t>(name);
      e->info[2 + 2 * i] = info[2 + 2 * i];
    }
  }
  if (!ok) {
    FreeRegEntry(gsv, e);
    return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), -2;
  }
  e->next = pkg->registry;
  pkg->registry = e;
  return 0;
}

// Stops at the first descriptor that does not give 0, which includes the 1 for a name already
// taken. Those before it stay registered.
ZYN_API int DriverRegisterArray(Gsv* gsv, const DriverDescriptor* descriptors, int count) {
  if (descriptors == nullptr && count > 0) return -2;
  for (int i = 0; i < count; ++i)
    if (DriverRegister(gsv, &descriptors[i]) != 0) return -2;
  return 0;
}

ZYN_API int DRVR_connect(Gsv* gsv, const char* specification, const char* kind_name,
                         const char* const* entry_names, DrvrRecord** driver) {
  return DRVR_connectx(gsv, specification, kind_name, entry_names, driver, 1);
}

ZYN_API int DRVR_connectx(Gsv* gsv, const char* specification, const char* kind_name,
                          const char* const* entry_names, DrvrRecord** driver, int report) {
  if (driver == nullptr) return -2;
  *driver = nullptr;
  if (gsv == nullptr || specification == nullptr) return -2;
  DrvrPkg* pkg = GetPkg(gsv);
  if (pkg == nullptr) return -2;
  // Sharing goes by the exact text, arguments included, so "foo a" and "foo b" get separate
  // records. A record that has reached UINT16_MAX uses is passed over and a new one is made, which
  // keeps the count from going past that limit.
  for (DrvrRecord* d = pkg->drivers; d != nullptr; d = d->next) {
    if (strcmp(d->key, specification) == 0 && d->uses < UINT16_MAX) {
      ++d->uses;
      *driver = d;
      return 0;
    }
  }

  int n = 0;
  while (entry_names != nullptr && entry_names[n] != nullptr) ++n;
  // The record and its entry slots in one block, sized from the layout.
  size_t bytes = sizeof(DrvrRecord) + static_cast<size_t>(n) * sizeof(void*);
  auto* d = static_cast<DrvrRecord*>(
      HEAP_alloc(gsv, pkg->heap, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (d == nullptr) return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), -2;
  // Release skips null members, so zeroing lets it take down a record that is only partly filled
  // in.
  memset(static_cast<void*>(d), 0, bytes);
  d->gsv = gsv;
  d->uses = 1;
  d->flags = DRVR_FLAG_PER_INSTANCE;
  d->data = reinterpret_cast<uintptr_t>(gsv);
  d->entry_count = n;
  // The slots start right behind the record in the same block and are freed with it.
  d->entries = reinterpret_cast<void**>(d + 1);
  d->specification = HEAP_strcpy(gsv, pkg->heap, specification, HEAP_NO_COLOR);
  // A second copy that UTL_makeargv is never given, so the search above compares against the whole
  // specification.
  d->key = HEAP_strcpy(gsv, pkg->heap, specification, HEAP_NO_COLOR);
  // Passing false drops the record and its library use even when the driver asked not to be
  // unloaded.
  auto fail = [&] {
    Release(gsv, pkg, d, false);
    return -2;
  };
  if (d->specification == nullptr || d->key == nullptr)
    return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), fail();

  char* words[kMaxWords + 1] = {};
  int count = 0;
  count = UTL_makeargv(gsv, d->specification, words, &count, kMaxWords);
  if (count < 1 || words[0] == nullptr)
    return MSG_message(gsv, MCLASS_ERROR, DRVR_E_NOWORD, specification), fail();

  const char* first = words[0];
  // The text after the last colon is the driver, the rest the library: "DLL:mylib:drv" gives
  // "DLL:mylib" and "drv". Without a colon the word serves as both, so "foo" becomes "LINK:0:foo"
  // if registered and "DLL:foo" otherwise.
  const char* last_colon = strrchr(first, ':');
  char lib_spec[IO_NAME_SIZE];
  const char* name = first;
  int len;
  if (last_colon == nullptr) {
    len = STR_sprintf(gsv, lib_spec, sizeof lib_spec,
                      FindRegistered(pkg, first) ? "LINK:0:%s" : "DLL:%s", first);
  } else {
    name = last_colon + 1;
    len = static_cast<int>(last_colon - first);
    if (len < IO_NAME_SIZE) {
      memcpy(lib_spec, first, static_cast<size_t>(len));
      lib_spec[len] = '\0';
    }
  }
  // Serves both branches. A prefix that was too long has not been copied, so lib_spec must not be
  // read before this test.
  if (len < 0 || len >= IO_NAME_SIZE - 1)
    return LoadFailure(gsv, "the library specification is too long", first), fail();
  d->name = HEAP_strcpy(gsv, pkg->heap, name, HEAP_NO_COLOR);
  d->library_spec = HEAP_strcpy(gsv, pkg->heap, lib_spec, HEAP_NO_COLOR);
  if (d->name == nullptr || d->library_spec == nullptr)
    return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), fail();

  if (LoadLibrary(gsv, pkg, lib_spec, d->name, report, &d->library) < 0) return fail();
  const uintptr_t* info = nullptr;
  if (GetInfo(gsv, pkg, d, &info) < 0) return fail();
  const char* kind = reinterpret_cast<const char*>(info[0]);
  // The message comes before fail() because kind may point into the library that fail() can close.
  // The check is skipped when either side names no kind.
  if (kind != nullptr && kind_name != nullptr && strcmp(kind, kind_name) != 0)
    return MSG_message(gsv, MCLASS_ERROR, DRVR_E_KIND, kind_name, kind), fail();
  // Copied so that the record does not depend on the list's memory or the caller's text.
  d->kind_name = HEAP_strcpy(gsv, pkg->heap, OrEmpty(kind ? kind : kind_name), HEAP_NO_COLOR);
  if (d->kind_name == nullptr) return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), fail();
  ApplyInfo(d, info, entry_names);

  // Reached when the Multithreading pair cleared both bits. DrvrCreateInstance acquires this
  // lock's semaphore and DrvrDestroyInstance releases it.
  if (!(d->flags & (DRVR_FLAG_PER_INSTANCE | DRVR_FLAG_FREE_THREADED))) {
    void* area = HEAP_alloc(gsv, pkg->heap, sizeof(DrvrLock), HEAP_NO_COLOR);
    if (area == nullptr) return MSG_message(gsv, MCLASS_ERROR, DRVR_E_MEMORY), fail();
    static_assert(alignof(DrvrLock) <= 8, "heap blocks are 8-byte aligned");
    d->lock = new (area) DrvrLock;
  }

  // The entry gets the address of d->data, so what it stores there is passed to release and unbind
  // later. The words and properties arrays live on this stack frame, so a driver must copy what it
  // wants to keep from them.
  if (d->create != nullptr) {
    // The properties offered to the creation entry, ended by a null name.
    uintptr_t properties[] = {
        reinterpret_cast<uintptr_t>("GSV"),
        reinterpret_cast<uintptr_t>(gsv),
        reinterpret_cast<uintptr_t>("ERRFUNC"),
        reinterpret_cast<uintptr_t>(&ErrorCallback),
        reinterpret_cast<uintptr_t>("ERRARG"),
        reinterpret_cast<uintptr_t>(d),
        reinterpret_cast<uintptr_t>("YieldFunc"),
        reinterpret_cast<uintptr_t>(&YieldCallback),
        reinterpret_cast<uintptr_t>("YieldArg"),
        reinterpret_cast<uintptr_t>(d),
        reinterpret_cast<uintptr_t>("DriverInfo"),
        reinterpret_cast<uintptr_t>(&d->driver_info),
        0,
        0,
    };
    int r = zyn_drvr::CallDriver(gsv, kCallKind16, d->create, reinterpret_cast<uintptr_t>(&d->data),
                                 static_cast<uintptr_t>(count), reinterpret_cast<uintptr_t>(words),
                                 reinterpret_cast<uintptr_t>(properties), 0,
                                 static_cast<int>(d->flags & DRVR_FLAG_KEEP_GATE), d->kind_name,
                                 d->name);
    if (r != 0) return fail();
  }
  // The record joins the list only after creation has succeeded, so no other connect can share one
  // that is half made.
  d->next = pkg->drivers;
  pkg->drivers = d;
  *driver = d;
  return 0;
}

ZYN_API int DRVR_disconnect(Gsv* gsv, DrvrRecord* driver) {
  DrvrPkg* pkg = gsv != nullptr ? gsv->drvr : nullptr;
  if (pkg == nullptr || driver == nullptr) return -2;
  // Other users remain, so neither the driver's code nor its library is touched.
  if (driver->uses > 1) {
    --driver->uses;
    return 0;
  }
  driver->uses = 0;
  return Release(gsv, pkg, driver, true);
}

ZYN_API int DRVR_destroy(Gsv* gsv) {
  DrvrPkg* pkg = gsv != nullptr ? gsv->drvr : nullptr;
  // Use counts are ignored from here on. The driver loop ends because Release takes the record off
  // the list before anything else.
  if (pkg == nullptr) return 0;
  while (pkg->drivers != nullptr) Release(gsv, pkg, pkg->drivers, true);
  // Libraries still counted belong to drivers that asked never to be unloaded: they stay
  // loaded; only their records go.
  while (DrvrLibrary* lib = pkg->libraries) {
    pkg->libraries = lib->next;
    HEAP_free(gsv, nullptr, lib->name);
    HEAP_free(gsv, nullptr, lib);
  }
  while (DrvrRegEntry* e = pkg->registry) {
    pkg->registry = e->next;
    FreeRegEntry(gsv, e);
  }
  // Records that Release kept for drivers not to be unloaded were allocated from this heap.
  // Clearing gsv->drvr afterwards lets a later GetPkg build a new package.
  HEAP_destroy(gsv, pkg->heap);
  HEAP_free(gsv, nullptr, pkg);
  gsv->drvr = nullptr;
  return 0;
}

}  // extern "C"
