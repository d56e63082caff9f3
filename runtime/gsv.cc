// Session-global state: the registry of live blocks, tear-down, and the small utilities every
// layer uses (yield callback, environment, exit, commands, assertions and internal errors).
#include "runtime/gsv.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include "runtime/seams.h"

namespace {

std::atomic<uint32_t> g_process_seed{0};

// Blocks handed out by start-up and not yet returned. UTL_destroy and UTL_exit consult it before
// they touch a block, so a second tear-down of a freed block reads nothing of it.
struct LiveRegistry {
  std::mutex lock;
  std::unordered_set<const Gsv*> blocks;
};

LiveRegistry& Registry() {
  static LiveRegistry* registry = new LiveRegistry;  // lives as long as the process
  return *registry;
}

bool IsRegistered(const Gsv* gsv) {
  LiveRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.blocks.count(gsv) != 0;
}

void WriteStdout(const char* text) {
  kos_write(1, text, static_cast<int>(strlen(text)));
}

}  // namespace

uint32_t GsvProcessSeed() {
  return g_process_seed.load();
}

// Makes the process seed once: (process id << 16) XOR the current date in seconds.
uint32_t GsvMakeProcessSeed(uint32_t candidate) {
  uint32_t expected = 0;
  g_process_seed.compare_exchange_strong(expected, candidate);
  return g_process_seed.load();
}

void GsvRegister(const Gsv* gsv) {
  LiveRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.blocks.insert(gsv);
}

void GsvUnregister(const Gsv* gsv) {
  LiveRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.blocks.erase(gsv);
}

bool GsvIsLive(const Gsv* gsv) {
  return gsv != nullptr && IsRegistered(gsv) && gsv->marker == kGsvMarker &&
         gsv->seed == GsvProcessSeed();
}

extern "C" {

ZYN_API int UTL_push_destroy(Gsv* gsv, UtlDestroyFn function, uintptr_t argument) {
  if (gsv == nullptr || function == nullptr) return -2;
  if (gsv->teardown_count >= UTL_DESTROY_STEPS) {
    UTL_internal_error(gsv, 1, "UTL_push_destroy: tear-down table full (%d steps)",
                       UTL_DESTROY_STEPS);
    return -2;
  }
  gsv->teardown[gsv->teardown_count++] = UtlDestroyStep{function, argument};
  return 0;
}

ZYN_API int UTL_destroy(Gsv* gsv, int status) {
  if (gsv == nullptr || !IsRegistered(gsv) || gsv->state < kGsvStarting) return status;

  // 1. The state is torn down from here on, whatever happens below.
  gsv->state = kGsvDestroyed;
  if (gsv->marker != kGsvMarker || gsv->seed != GsvProcessSeed())
    UTL_internal_error(gsv, -2, "GSV Instance Mismatch");

  // 2. End messages.
  const bool quiet = (gsv->debug & UTL_DEBUG_QUIET) != 0;
  if (status <= 0 && !quiet) {
    if (status < 0) {
      MSG_message(gsv, MCLASS_ERROR, MSG_B_FATAL_EXIT);
      MSG_display_stack(gsv);
    }
    MSG_message(gsv, MCLASS_INFO, MSG_B_DONE, IO_get_progname(gsv));
  }

  // 3. A last look at the session heap.
  if (gsv->heap != nullptr) HEAP0_check(gsv, 0);

  // 4. The file-existence cache belongs to the container layer.
  if (gsv->kct != nullptr) IO_isfile_cache(gsv, 0);

  // 5. The current locale.
  if (gsv->locale != nullptr) {
    KduLocaleDestroy(gsv, gsv->locale);
    gsv->locale = nullptr;
  }

  // 6. The tear-down table, last step first. The count drops before each call, so no step runs
  // twice; a step pushed from inside a step takes the freed slot and runs next.
  while (gsv->teardown_count > 0) {
    UtlDestroyStep step = gsv->teardown[--gsv->teardown_count];
    step.function(gsv, step.argument);
  }

  // 7. The memory package returns the block itself.
  GsvUnregister(gsv);
  MEM_destroy(gsv);

  // 8. The semaphore package has nothing to end.
  SemaPkgTerm();
  return status;
}

ZYN_API int UTL_exit(Gsv* gsv, int status) {
  if (gsv != nullptr && !IsRegistered(gsv)) return status;  // torn down already
  if (gsv != nullptr && gsv->state < kGsvStarting) return status;
  if (gsv != nullptr) UTL_destroy(gsv, status);
  kos_exit(status);
}

ZYN_API int UTL_yield(Gsv* gsv, int kind) {
  if (gsv == nullptr || gsv->yield == nullptr) return 0;
  int answer = gsv->yield(gsv->yield_arg, kind);
  if (answer != 0 && kind != 0) MSG_message(gsv, MCLASS_ERROR, UTL_E_YIELD_STOP, answer);
  return answer;
}

ZYN_API const char* UTL_getenv(Gsv*, const char* name) {
  if (name == nullptr) return nullptr;
  return getenv(name);
}

ZYN_API int UTL_system(Gsv* gsv, const char* command, int descriptors) {
  if (command == nullptr) return MSG_message(gsv, MCLASS_ERROR, UTL_E_SYSTEM, "system", -1), -2;
  int count = descriptors < 0 ? (gsv ? gsv->free_fds : 0) : descriptors;
  bool borrowed = false;
  if (count > 0) {
    // Only fatal messages may pass while descriptors are released.
    int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    borrowed = KDEV_borrow_fptr(gsv, count) >= 0;
    MsgClassPushMask(gsv, mask);
  }
  int status = kos_system(command);
  if (borrowed) KDEV_borrow_fptr(gsv, -count);
  if (status != 0) {
    MSG_message(gsv, MCLASS_ERROR, UTL_E_SYSTEM, "system", status);
    return -2;
  }
  return 0;
}

ZYN_API int UTL_setprio(Gsv* gsv, int priority) {
  return MSG_message(gsv, MCLASS_ERROR, UTL_E_SETPRIO, priority);
}

ZYN_API int UTL_set_freeptrs(Gsv* gsv, int count) {
  if (gsv != nullptr) gsv->free_fds = static_cast<uint16_t>(count);
  return count;
}

ZYN_API int UTL_assertx(Gsv* gsv, const char* file, int line, const char* expression) {
  MSG_message(gsv, MCLASS_FATAL, MSG_B_ASSERT, expression ? expression : "", line,
              file ? file : "Unknown-File");
  return -2;
}

ZYN_API int UTL_internal_error(Gsv* gsv, int level, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  if (STR_vsprintf(gsv, text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);

  const bool keep_going = gsv != nullptr && (gsv->debug & UTL_DEBUG_NO_EXIT) != 0;
  if (level < 0 && !keep_going) {
    WriteStdout("Internal error: ");
    WriteStdout(text);
    WriteStdout("\a\n");
    UTL_exit(gsv, level);
    // The state was torn down already (an error during tear-down): end the process anyway.
    kos_exit(level);
  }
  MSG_message(gsv, level < 0 ? MCLASS_FATAL : MCLASS_ERROR, MSG_S_FORMAT, "Internal error: %$1s",
              text);
  return level;
}

ZYN_API int programming_error(Gsv* gsv, int code) {
  return UTL_internal_error(gsv, -1, "error %d", code);
}

ZYN_API void UTL_bootstrap_args(void) {}

}  // extern "C"
