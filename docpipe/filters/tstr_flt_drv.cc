// Filter drivers: a filter whose name is not built in is a driver of kind "TstrIOFilter",
// connected through the driver layer with the whole specification, one instance per filter.
//
// The API semaphore. Driver entries are called through DrvrMakeCallBackX, which gives the
// semaphore up around the call unless the driver keeps it ("UnlockGate" "No"). A callback takes
// the semaphore for its work unless its thread holds it already: the thread of an entry that
// keeps it, and any thread of the driver while such an entry runs (the entry's caller holds the
// semaphore for the driver and waits for it), so a driver that keeps the semaphore never
// deadlocks calling back.
#include <string.h>

#include <initializer_list>

#include <zyn/drvr.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/sync.h>
#include "docpipe/docpipe_lib.h"
#include "docpipe/filters/filter_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

enum Entry { kNew, kInit, kTokGet, kService, kTokenFree, kFree, kCapabilities };

const char* const kEntryNames[] = {"TstrNew",       "TstrInit", "TstrTokGet",       "TstrService",
                                   "TstrTokenFree", "TstrFree", "TstrCapabilities", nullptr};

constexpr uint16_t kSessionApiSema = 0x0004;  // session flags: the API semaphore is in use
constexpr const char* kPlatformDir = "linux64";

// The driver entry running on this thread, innermost first.
struct DriverCall {
  TstrFilter* filter;
  bool keeps_gate;
  DriverCall* outer;
};
thread_local DriverCall* t_call = nullptr;

bool KeepsGate(const TstrFilter* f) {
  return (DrvrInstanceFlags(f->connection) & DRVR_FLAG_KEEP_GATE) != 0;
}

int Call(TstrFilter* f, int entry, uintptr_t argument) {
  if (f->driver == nullptr || f->connection->entries[entry] == nullptr) return -2;
  DocPipePkg* pkg = f->head.session->docpipe;
  DriverCall call{f, KeepsGate(f), t_call};
  t_call = &call;
  if (call.keeps_gate && pkg != nullptr) __atomic_add_fetch(&pkg->kept_calls, 1, __ATOMIC_ACQ_REL);
  int r = DrvrMakeCallBackX(f->driver->instance, CALLBACK_KIND_A1A2, entry,
                            reinterpret_cast<uintptr_t>(f->driver), argument, 0, 0, 0, 0);
  if (call.keeps_gate && pkg != nullptr) __atomic_sub_fetch(&pkg->kept_calls, 1, __ATOMIC_ACQ_REL);
  t_call = call.outer;
  return static_cast<int16_t>(r);
}

// Holds the API semaphore for a callback's work when the calling thread does not hold it.
class Gate {
 public:
  explicit Gate(Gsv* gsv) : gsv_(gsv) {
    if (gsv_ == nullptr || !(gsv_->session_flags & kSessionApiSema) || gsv_->api_sema == nullptr ||
        __atomic_load_n(&gsv_->api_sema->state, __ATOMIC_ACQUIRE) != 1)
      return;
    bool held;
    if (t_call != nullptr)
      held = t_call->keeps_gate;  // inside an entry: held only when the entry kept it
    else
      held = gsv_->docpipe != nullptr &&
             __atomic_load_n(&gsv_->docpipe->kept_calls, __ATOMIC_ACQUIRE) > 0;
    if (!held) took_ = SemaTake(gsv_, gsv_->api_sema) == 0;
  }
  ~Gate() {
    if (took_) SemaGive(gsv_, gsv_->api_sema);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  Gsv* gsv_ = nullptr;
  bool took_ = false;
};

TstrFilter* FilterOf(Tstr* s) {
  return TstrFltIs(s) ? TstrFilterOf(s) : nullptr;
}

int GetToken(Tstr* filter, ZynToken** token) {
  if (token != nullptr) *token = nullptr;
  TstrFilter* f = FilterOf(filter);
  if (f == nullptr || token == nullptr) return TSTR_END;
  Gate gate(filter->session);
  return TstrCallGet(filter->source, token);
}

void FreeToken(ZynToken* token) {
  Tstr* owner = token != nullptr ? token->owner : nullptr;
  Gate gate(owner != nullptr ? owner->session : nullptr);
  TokenFree(token);
}

int PutBack(Tstr* filter, ZynToken* token) {
  TstrFilter* f = FilterOf(filter);
  if (f == nullptr || filter->queue == nullptr) return TSTR_FAIL;
  Gate gate(filter->session);
  return TquePut1(filter->queue, token);
}

ZynToken* UseOneToken(Tstr* filter) {
  return filter != nullptr ? TstrUseOneToken(filter) : nullptr;
}

const TstrFltCallbacks kCallbacks = {
    .size = sizeof(TstrFltCallbacks),
    .version = 2,
    .get_token = GetToken,
    .free_token = FreeToken,
    .put_back = PutBack,
    .use_one_token = UseOneToken,
};

int16_t DriverInit(Tstr* s, TstrInitArgs* args) {
  TstrFilter* f = TstrFilterOf(s);
  if (f->connection != nullptr && f->connection->entries[kInit] != nullptr) {
    int r = Call(f, kInit, reinterpret_cast<uintptr_t>(args));
    if (r != 0) return static_cast<int16_t>(r);
  }
  return TstrFltDefaultInit(s, args);
}

int16_t DriverGet(Tstr* s, ZynToken** token) {
  *token = nullptr;
  int r = Call(TstrFilterOf(s), kTokGet, reinterpret_cast<uintptr_t>(token));
  if (r == TSTR_OK && *token == nullptr) return TSTR_FAIL;
  if (r != TSTR_OK) *token = nullptr;
  return static_cast<int16_t>(r);
}

int16_t DriverService(Tstr* s) {
  return static_cast<int16_t>(Call(TstrFilterOf(s), kService, 0));
}

void DriverFree(Tstr* s, ZynToken* token) {
  // The filter's own embedded token is the stream's; any other token is the driver's.
  if (token == &s->one) {
    TstrDefaultFree(s, token);
    return;
  }
  Call(TstrFilterOf(s), kTokenFree, reinterpret_cast<uintptr_t>(token));
}

void FreeDriver(TstrFilter* f) {
  Gsv* gsv = f->head.session;
  TstrFltDriverRecord* rec = f->driver;
  if (rec != nullptr) {
    for (char* dir : {rec->binary_dir, rec->filters_dir, rec->platform_dir})
      if (dir != nullptr) HEAP_free(gsv, nullptr, dir);
    if (rec->instance != nullptr) DrvrDestroyInstance(rec->instance);
    HEAP_free(gsv, nullptr, rec);
  }
  if (f->connection != nullptr) DRVR_disconnect(gsv, f->connection);
  f->driver = nullptr;
  f->connection = nullptr;
}

int16_t DriverDest(Tstr* s) {
  TstrFilter* f = TstrFilterOf(s);
  if (TstrFltForGood(f)) {
    // "TstrFree" runs only for a driver whose "TstrNew" ran (the filter is a driver filter).
    if ((f->flags & TSTR_FLT_DRIVER) && f->connection->entries[kFree] != nullptr) Call(f, kFree, 0);
    FreeDriver(f);
  }
  return TstrFltDefaultDest(s);
}

// A copy of the platform form of dir (internal form, ending in '/') in a TSTR_FLT_DIR_SIZE block,
// or null when dir is not an existing directory or memory fails.
char* Native(Gsv* gsv, const char* dir) {
  char platform[IO_NAME_SIZE];
  if (dir == nullptr || IO_isdir(gsv, dir) != 1 || IO_fname_export(gsv, dir, platform) == nullptr)
    return nullptr;
  auto* copy = static_cast<char*>(HEAP_alloc(gsv, nullptr, TSTR_FLT_DIR_SIZE, HEAP_NO_COLOR));
  if (copy != nullptr) memcpy(copy, platform, strlen(platform) + 1);
  return copy;
}

// <install>/linux64/ followed by more, into out (IO_NAME_SIZE bytes); false when it does not fit.
bool PlatformPath(Gsv* gsv, const char* more, char* out) {
  const char* install = IO_get_install_dir(gsv);
  if (install == nullptr || install[0] == '\0') return false;
  size_t n = strlen(install);
  while (n > 1 && install[n - 1] == '/') --n;
  int length = STR_sprintf(gsv, out, IO_NAME_SIZE, "%.*s/%s/%s", static_cast<int>(n), install,
                           kPlatformDir, more);
  return length > 0 && length < IO_NAME_SIZE - 1;
}

}  // namespace

extern "C" {

ZYN_API int TstrFltDrvrConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  TstrFilter* f = TstrFilterOf(filter);
  Gsv* gsv = filter->session;

  // 1.
  DrvrRecord* connection = nullptr;
  if (DRVR_connect(gsv, f->specification, TSTR_FLT_DRIVER_KIND, kEntryNames, &connection) != 0)
    return TSTR_FLT_UNKNOWN;
  f->connection = connection;
  f->driver = static_cast<TstrFltDriverRecord*>(
      HEAP_alloc(gsv, nullptr, sizeof(TstrFltDriverRecord), HEAP_NO_COLOR));
  if (f->driver == nullptr || DrvrCreateInstance(connection, &f->driver->instance, 1) != 0) {
    if (f->driver == nullptr) MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    FreeDriver(f);
    return -2;
  }

  // 2. From now on the filter's Dest releases the driver.
  filter->init = DriverInit;
  filter->dest = DriverDest;
  void** entries = connection->entries;
  if (entries[kNew] == nullptr) return -69;
  if (entries[kTokenFree] != nullptr) filter->free = DriverFree;
  if (entries[kTokGet] != nullptr)
    filter->get = DriverGet;
  else if (entries[kService] != nullptr)
    filter->service = DriverService;
  else
    return -69;

  // 3.
  TstrFltDriverRecord* rec = f->driver;
  char path[IO_NAME_SIZE];
  if (TstrFltFiltersDir(gsv, path) == 0) rec->filters_dir = Native(gsv, path);
  if (PlatformPath(gsv, "", path)) rec->platform_dir = Native(gsv, path);
  if (PlatformPath(gsv, "bin/", path)) rec->binary_dir = Native(gsv, path);
  rec->kind = 4;
  rec->version = 2;
  rec->callbacks = &kCallbacks;
  rec->filter = filter;
  rec->specification = f->specification;
  rec->session = gsv;
  rec->charset = CSetCurrent(gsv);
  int r = Call(f, kNew, 0);
  if (r < 0) return -2;
  if (r == 1) f->flags |= TSTR_FLT_READS_FILES;
  f->flags |= TSTR_FLT_DRIVER;
  return TSTR_FLT_CONFIGURED;
}

ZYN_API int TstrFltFiltersDir(Gsv* gsv, char* path) {
  if (path == nullptr) return -2;
  path[0] = '\0';
  IoPath* cursor = IO_get_progpath(gsv);
  char dir[IO_NAME_SIZE];
  while (IO_path_walk(gsv, &cursor, nullptr, dir) == 0) {
    for (const char* below : {"filters", "linux64/filters"}) {
      char candidate[IO_NAME_SIZE];
      int n = STR_sprintf(gsv, candidate, sizeof candidate, "%s/../%s", dir, below);
      if (n <= 0 || n >= IO_NAME_SIZE - 2 || IO_fname_fixup(gsv, candidate) == nullptr) continue;
      if (IO_isdir(gsv, candidate) != 1) continue;
      size_t length = strlen(candidate);
      if (length + 2 > IO_NAME_SIZE) continue;
      if (length == 0 || candidate[length - 1] != '/') strcpy(candidate + length, "/");
      strcpy(path, candidate);
      return 0;
    }
  }
  return -2;
}

ZYN_API int TstrFltCapabilities(Tstr* filter, TstrFltCapRecord* record) {
  if (record == nullptr) return -2;
  TstrFilter* f = FilterOf(filter);
  if (f != nullptr && (f->flags & TSTR_FLT_DRIVER) && f->connection->entries[kCapabilities])
    return Call(f, kCapabilities, reinterpret_cast<uintptr_t>(record));
  record->capabilities = TSTR_FLT_CAP_DEFAULT;
  return 0;
}

}  // extern "C"
