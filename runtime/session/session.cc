// The session core: the registry of live blocks, the tear-down table, output to the slots, and
// the small utilities every layer uses (yield callback, environment, assertions and internal
// errors).
#include "runtime/session/session_lib.h"

#include <errno.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <zyn/console.h>
#include <zyn/format.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "runtime/format/format_lib.h"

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

bool GsvIsRegistered(const Gsv* gsv) {
  LiveRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.blocks.count(gsv) != 0;
}

bool GsvIsLive(const Gsv* gsv) {
  return gsv != nullptr && GsvIsRegistered(gsv) && gsv->marker == kGsvMarker &&
         gsv->seed == GsvProcessSeed();
}

int UtlOutput(Gsv* gsv, const char* text, int slot) {
  if (text == nullptr) return 0;
  if (gsv != nullptr && gsv->hooks.output != nullptr) return gsv->hooks.output(gsv, text, slot);
  return ConsoleDisplay(gsv, text, static_cast<int>(strlen(text)), slot >= 2 ? 1 : 0);
}

int UtlVOutputf(Gsv* gsv, int slot, const char* format, va_list args) {
  return StrVFormatWrite(gsv, slot, format, args, UtlOutput);
}

int UtlOutputf(Gsv* gsv, int slot, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = UtlVOutputf(gsv, slot, format, args);
  va_end(args);
  return r;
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
    // Start-up's exit hook tears the session down first; without one (a state start-up has not
    // made, or one torn down already) the process ends at once.
    if (gsv != nullptr && gsv->hooks.exit != nullptr) gsv->hooks.exit(gsv, level);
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

ZYN_API int UTL_errno(void) {
  return errno;
}

}  // extern "C"
