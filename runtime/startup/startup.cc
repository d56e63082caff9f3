// Library start-up: UTL_init builds the session-global state and starts the packages in a fixed
// order; GsvNew is the smaller entry for an embedding program.
//
// The sequence is a list of numbered steps. Steps 1 to 16 build the block, 17 to 33 apply the
// options, 34 to 38 finish. A package that joins start-up adds its call at its step; a step that
// fails sets the result and the sequence stops there, tearing down what was built.
#include <setjmp.h>
#include <unistd.h>

#include <cstring>

#include <zyn/args.h>
#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/console.h>
#include <zyn/drvr.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/mem.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/pref.h>
#include <zyn/search.h>
#include <zyn/sync.h>
#include <zyn/task.h>
#include <zyn/thread.h>
#include <zyn/utl.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/compound/tstr_cmp_lib.h"
#include "runtime/drivers/drvr_lib.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/locfiles/locfiles_lib.h"
#include "runtime/memory/mem_lib.h"
#include "runtime/messages/msg_lib.h"
#include "runtime/session/session_lib.h"
#include "runtime/tasks/task_lib.h"

extern "C" ZYN_API const char VER_MESSAGE[] = "Zyn full-text engine 2.0";

namespace {

constexpr const char kPlatformTag[] = "linux64";
constexpr const char kBuildDate[] = __DATE__;

// Tear-down steps are called as function(gsv, argument); most packages' steps take only gsv.
template <int (*F)(Gsv*)>
int Step(Gsv* gsv, uintptr_t) {
  return F(gsv);
}

// The start-up options, in table order.
enum Option {
  kLanguage,
  kCharmap,
  kDebug,
  kMaxFilesOld,
  kMaxMemory,
  kCommon,
  kZynHome,
  kMaxFiles,
  kDiskCache,
  kLocale,
  kDateFmt,
  kDateExport,
  kOptionCount
};

const UtlArgDesc kOptions[kOptionCount] = {
    {0, "LANGUAGE", UTL_ARG_STR},   {0, "CHARMAP", UTL_ARG_STR},    {0, "_DEBUG", UTL_ARG_INT},
    {0, "_MAX_FILES", UTL_ARG_INT}, {0, "MAXMEMORY", UTL_ARG_LONG}, {0, "COMMON", UTL_ARG_STR},
    {0, "ZYNHOME", UTL_ARG_STR},    {0, "MAXFILES", UTL_ARG_INT},   {0, "DISKCACHE", UTL_ARG_INT},
    {0, "LOCALE", UTL_ARG_STR},     {0, "DATEFMT", UTL_ARG_STR},    {0, "DATE_EXPORT", UTL_ARG_STR},
};

struct Startup {
  UtlInitBlock init{};    // the caller's block (or zeros), updated by the options
  Gsv local{};            // the state prepared before the real block exists
  Gsv* gsv = nullptr;     // the real block from step 10 on
  void* block = nullptr;  // the real block before step 10
  int* argc = nullptr;
  char*** argv = nullptr;
  bool threads_failed = false;
  bool common_and_home = false;  // COMMON and ZYNHOME both given
  int result = 0;
};

const char* ArgZero(const Startup& s) {
  if (s.argv == nullptr || *s.argv == nullptr) return "";
  if (s.argc != nullptr && *s.argc < 1) return "";
  return (*s.argv)[0] ? (*s.argv)[0] : "";
}

// ---- Steps 1 to 9: the state prepared in local storage. ----

void Step01_Prepare(Startup& s, const UtlInitBlock* init) {
  if (init != nullptr) s.init = *init;
  s.local.marker = kGsvMarker;
  s.local.drvr_table = DrvrFunctions();  // what loaded drivers call back into
  TaskHooksInit(&s.local);
  s.local.hooks.exit = UTL_exit;
  s.local.hooks.system = UTL_system;
  ConsoleInit();
}

void Step02_Threads(Startup& s) {
  if (s.init.session_flags == 0) return;
  // The semaphore package starts only for a state that asks for threads.
  s.local.session_flags = s.init.session_flags;
  if (ThreadPkgInitOS(&s.local) < 0 || SemaPkgInit(&s.local) < 0) {
    s.threads_failed = true;
    s.init.session_flags = 0;
  }
  s.local.session_flags = s.init.session_flags;
}

void Step03_Messages(Startup& s) {
  MsgPkgInit(&s.local, s.init.replacements);
}

void Step04_Handler(Startup& s) {
  if (s.init.handler != nullptr) {
    MsgHandlerSet(&s.local, s.init.handler, s.init.handler_arg);
  } else {
    MsgHandlerSet(&s.local, MsgHandlerStdio, 0);  // console form until a heap exists
  }
}

bool Step05_ThreadsFailed(Startup& s) {
  if (!s.threads_failed) return true;
  MSG_message(&s.local, MCLASS_ERROR, MSG_B_THREAD_INIT);
  s.result = -2;
  return false;
}

void Step06_Memory(Startup& s) {
  MEM_initialize(&s.local, s.init.allocate, s.init.alternative, s.init.free_fn, s.init.reallocate);
}

bool Step07_Block(Startup& s) {
  s.block = MEM_alloc(&s.local, sizeof(Gsv), MEM_ZERO | 3);
  if (s.block != nullptr) return true;
  MSG_message(&s.local, MCLASS_ERROR, MSG_B_MEMORY_INIT);
  s.result = -2;
  return false;
}

bool Step08_Heaps(Startup& s) {
  if (HEAP_pkg_create(&s.local) >= 0 && HEAP0_create(&s.local) >= 0) return true;
  MSG_message(&s.local, MCLASS_ERROR, MSG_B_MEMORY_INIT);
  s.result = -2;
  return false;
}

void Step09_StdioHandler(Startup& s) {
  if (s.init.handler == nullptr) MsgHandlerSet(&s.local, MsgHandlerStdio, 1);
}

// Undoes steps 3 to 8 when start-up fails before the real block holds the state.
void UndoPrepared(Startup& s) {
  if (s.local.heap != nullptr) HEAP0_destroy(&s.local);
  if (s.local.heap_pkg != nullptr) HEAP_pkg_destroy(&s.local);
  if (s.block != nullptr) MEM_free(&s.local, s.block, sizeof(Gsv));
  s.block = nullptr;
  MsgPkgRelease(&s.local);
  MemPkgRelease(&s.local);
}

// ---- Step 10: the real block becomes the state. ----

void Step10_Adopt(Startup& s) {
  Gsv* gsv = static_cast<Gsv*>(s.block);
  // The packages' records stay where they are: the real block takes over the pointers.
  memcpy(static_cast<void*>(gsv), &s.local, sizeof(Gsv));
  gsv->state = kGsvStarting;
  gsv->free_fds = 0;
  s.gsv = gsv;
  s.block = nullptr;
  GsvRegister(gsv);
}

// ---- Steps 11 to 16: packages and tear-down steps. ----

bool Step11_Packages(Startup& s) {
  Gsv* g = s.gsv;
  // The reader of description and locale files and the compound stream have no package state:
  // they only install the hooks through which character sets and locales read their files and
  // the record database makes its compound fields.
  if (IO_initialize(g) < 0 || CDB_initialize(g) < 0 || KDATE_initialize(g) < 0 ||
      KduLocalePkgInit(g) < 0 || LocFilesPkgInit(g) < 0 || CSetCharMapPkgInit(g) < 0 ||
      TstrCmpPkgInit(g) < 0) {
    s.result = -2;
    return false;
  }
  return true;
}

bool Step12_Preferences(Startup& s) {
  if (PREF_create(s.gsv) >= 0) return true;
  s.result = -2;
  return false;
}

void Step13_Seed(Startup& s) {
  uint32_t candidate = (static_cast<uint32_t>(getpid()) << 16) ^ KDATE_now(s.gsv);
  s.gsv->seed = GsvMakeProcessSeed(candidate);
}

void Step14_OsContext(Startup& s) {
  IO_set_kos_context(s.gsv, s.init.os_context);
}

void Step15_TearDownSteps(Startup& s) {
  // They run backwards: the preferences go first and the heaps last.
  static constexpr UtlDestroyFn kSteps[] = {
      Step<HEAP_pkg_destroy>,    Step<HEAP0_destroy>,    Step<KCT_destroy>,
      Step<TaskPkgTerm>,         Step<IO_stdio_destroy>, Step<IO_terminate>,
      Step<MsgPkgDestroy>,       Step<DRVR_destroy>,     Step<CSetCharMapPkgDestroy>,
      Step<KduLocalePkgDestroy>, Step<PREF_destroy>,
  };
  for (UtlDestroyFn f : kSteps) UTL_push_destroy(s.gsv, f, 0);
}

// Every jump buffer of the system is a jmp_buf: saving a context must stay inside one.
bool Step16_JumpBuffers(Startup& s) {
  constexpr size_t kSize = sizeof(jmp_buf);
  alignas(jmp_buf) unsigned char area[3 * sizeof(jmp_buf)];
  memset(area, '?', sizeof area);
  if (setjmp(*reinterpret_cast<jmp_buf*>(area)) == 0) {
    for (size_t k = kSize; k < sizeof area; ++k) {
      if (area[k] != '?') {
        s.result = -2;
        return false;
      }
    }
  }
  return true;
}

// ---- Steps 17 to 33: the options. ----

void Step17_18_Options(Startup& s) {
  char* none[] = {const_cast<char*>(""), nullptr};
  char** fallback = none;
  char*** argv = s.argv;
  int* argc = s.argc;
  if (argv == nullptr || *argv == nullptr) {  // no vector: only the environment is read
    argv = &fallback;
    argc = nullptr;
  }
  UtlArgValue v[kOptionCount];
  UTL_argparse(s.gsv, argc, argv, kOptionCount, kOptions, v);  // a malformed list only ends early

  auto text = [&](int k) { return reinterpret_cast<const char*>(v[k].value); };
  UtlInitBlock& b = s.init;
  if (v[kLanguage].present) b.locale = text(kLanguage);
  if (v[kLocale].present) b.locale = text(kLocale);
  if (v[kCharmap].present) b.charmap = text(kCharmap);
  if (v[kDebug].present) b.debug_flags = static_cast<uint32_t>(v[kDebug].value);
  if (v[kMaxFiles].present) {
    b.max_files = static_cast<uint32_t>(v[kMaxFiles].value);
  } else if (v[kMaxFilesOld].present) {
    b.max_files = static_cast<uint32_t>(v[kMaxFilesOld].value);
  }
  if (v[kMaxMemory].present) b.memory_limit_kb = static_cast<int32_t>(v[kMaxMemory].value);
  if (v[kDiskCache].present) b.disk_cache = static_cast<int32_t>(v[kDiskCache].value);
  if (v[kDateFmt].present) b.date_format = text(kDateFmt);
  if (v[kDateExport].present) b.date_export = text(kDateExport);
  s.common_and_home = v[kCommon].present && v[kZynHome].present;
  if (v[kCommon].present) b.home_dir = text(kCommon);
  if (v[kZynHome].present) b.home_dir = text(kZynHome);
}

void Step19_Debug(Startup& s) {
  s.gsv->debug = static_cast<uint16_t>(s.init.debug_flags);
}

void Step20_Budget(Startup& s) {
  MemStatsInit(s.gsv, s.init.memory_limit_kb);
  UTL_push_destroy(s.gsv, Step<MemStatsTerm>, 0);
}

bool Step21_Home(Startup& s) {
  if (!s.common_and_home) return true;
  MSG_message(s.gsv, MCLASS_ERROR, MSG_B_ARGS);
  s.result = -2;
  return false;
}

void Step22_Names(Startup& s) {
  LocSetLocaleName(s.gsv, s.init.locale);
  IO_init_progname(s.gsv, ArgZero(s));
}

void Step23_Banner(Startup& s) {
  if (s.gsv->debug & UTL_DEBUG_QUIET) return;
  MSG_message(s.gsv, MCLASS_INFO, MSG_B_BANNER, IO_get_progname(s.gsv), VER_MESSAGE, kPlatformTag,
              kBuildDate);
}

bool Step24_Storage(Startup& s) {
  if (KCT_initialize(s.gsv, s.init.max_files, s.init.disk_cache) >= 0 &&
      KDBE_initialize(s.gsv) >= 0)
    return true;
  MSG_message(s.gsv, MCLASS_ERROR, MSG_B_IO_INIT);
  s.result = -2;
  return false;
}

void Step25_FileCache(Startup& s) {
  IO_isfile_cache(s.gsv, 1);
  KCT_set_state(s.gsv, 0, 1);
}

void Step26_Tasks(Startup& s) {
  if (s.gsv->session_flags == 0) return;
  if (TaskPkgInit(s.gsv) < 0) {
    MSG_message(s.gsv, MCLASS_ERROR, MSG_B_THREAD_INIT);
    s.gsv->session_flags = 0;
    s.init.session_flags = 0;
  }
}

bool Step27_TaskEnvironment(Startup& s) {
  if (s.gsv->session_flags != 0 || GsvTaskEnv(s.gsv) != nullptr) return true;
  GsvTaskEnvSet(s.gsv,
                static_cast<uintptr_t*>(HEAP_alloc(s.gsv, s.gsv->heap, 12 * sizeof(uintptr_t), 3)));
  if (GsvTaskEnv(s.gsv) != nullptr) return true;
  s.result = -2;
  return false;
}

bool Step28_Installation(Startup& s) {
  if (IO_init_find(s.gsv, s.init.second_dir, ArgZero(s), s.init.home_dir) >= 0) return true;
  s.result = -3;
  return false;
}

void Step29_Builtins(Startup& s) {
  LocRegisterBuiltIns(s.gsv);
}

bool Step30_Locale(Startup& s) {
  if (LocSetSessionLocale(s.gsv, s.init.locale) >= 0) return true;
  s.result = -2;
  return false;
}

bool Step31_CharMap(Startup& s) {
  if (s.init.charmap == nullptr || s.init.charmap[0] == '\0') return true;
  if (LocSetSessionCharMap(s.gsv, s.init.charmap) >= 0) return true;
  s.result = 5;
  return s.init.warning_mode != 2;
}

bool Step32_DateFormats(Startup& s) {
  // The formats come in the application's character set: they are imported through the
  // session's character map before the current locale takes them.
  Gsv* g = s.gsv;
  CSetCharMap* map = CSetSessionMap(g);
  char* formats[2] = {nullptr, nullptr};
  const char* given[2] = {s.init.date_format, s.init.date_export};
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    if (given[i] == nullptr) continue;
    formats[i] = CSetStrImport(g, map, given[i]);
    ok = formats[i] != nullptr;
  }
  if (ok) ok = LocSetDateFormats(LocSessionLocale(g), formats[0], formats[1]) >= 0;
  for (char* f : formats) CSetStrFree(g, f);
  if (ok) return true;
  s.result = -2;
  return false;
}

void Step33_Running(Startup& s) {
  s.gsv->state = kGsvRunning;
  // The message database is opened now, once, rather than by whatever message comes first: a
  // message reported from inside the file layer or a record database then never opens files of
  // its own in the middle of their work. A missing database is reported here (and again by each
  // later read of a database text).
  char version[MSG_TEXT_SIZE];
  MsgKdbRead(s.gsv, MSG_E_DB_VERSION, nullptr, nullptr, version);
}

// Steps 1 to 33; false when start-up stopped with s.result.
bool Build(Startup& s, const UtlInitBlock* init) {
  Step01_Prepare(s, init);
  Step02_Threads(s);
  Step03_Messages(s);
  Step04_Handler(s);
  if (!Step05_ThreadsFailed(s)) return false;
  Step06_Memory(s);
  if (!Step07_Block(s) || !Step08_Heaps(s)) return false;
  Step09_StdioHandler(s);
  Step10_Adopt(s);
  if (!Step11_Packages(s) || !Step12_Preferences(s)) return false;
  Step13_Seed(s);
  Step14_OsContext(s);
  Step15_TearDownSteps(s);
  if (!Step16_JumpBuffers(s)) return false;
  Step17_18_Options(s);
  Step19_Debug(s);
  Step20_Budget(s);
  if (!Step21_Home(s)) return false;
  Step22_Names(s);
  Step23_Banner(s);
  if (!Step24_Storage(s)) return false;
  Step25_FileCache(s);
  Step26_Tasks(s);
  if (!Step27_TaskEnvironment(s) || !Step28_Installation(s)) return false;
  Step29_Builtins(s);
  if (!Step30_Locale(s) || !Step31_CharMap(s) || !Step32_DateFormats(s)) return false;
  Step33_Running(s);
  return true;
}

// Tears down whatever start-up built.
int Fail(Startup& s, int result) {
  if (s.gsv != nullptr) {
    UTL_destroy(s.gsv, -2);
    s.gsv = nullptr;
  } else {
    UndoPrepared(s);
  }
  return result;
}

}  // namespace

extern "C" {

ZYN_API int UTL_init(Gsv** out, int* argc, char*** argv, uintptr_t, const UtlInitBlock* init) {
  if (out != nullptr) *out = nullptr;
  Startup s;
  s.argc = argc;
  s.argv = argv;

  // 34. A failure, or a warning with warning mode 2, tears the partial state down.
  bool built = Build(s, init);
  if (!built || s.result < 0 || (s.result > 0 && s.init.warning_mode == 2))
    return Fail(s, s.result < 0 || s.result > 0 ? s.result : -2);

  // 35. The preference options.
  if (!s.init.skip_prefs) {
    char* none[] = {const_cast<char*>(""), nullptr};
    int r = UTL_PREF_init(s.gsv, argc, (argv && *argv) ? *argv : none);
    if (r < 0) return Fail(s, -2);
    if (r > 0) {
      if (s.result == 0) s.result = 6;
      if (s.init.warning_mode == 2) return Fail(s, s.result);
    }
  }

  // 36. The file-existence cache is only for start-up; a first look at the memory budget.
  IO_isfile_cache(s.gsv, 0);
  MemStatsCheckMemsize(s.gsv);

  // 37. Warnings are reported once.
  if (s.result > 0) MSG_message(s.gsv, MCLASS_ERROR, MSG_B_INIT_WARNING);

  // 38. The state goes to the caller.
  if (out != nullptr) *out = s.gsv;
  return s.init.warning_mode == 1 ? s.result : 0;
}

ZYN_API int16_t GsvNew(const GsvOptions* options, Gsv** out) {
  if (out != nullptr) *out = nullptr;
  GsvOptions o{};
  if (options != nullptr) o = *options;
  UtlInitBlock init{};
  init.session_flags = o.threads;
  init.max_files = o.max_files;
  init.disk_cache = static_cast<int32_t>(o.disk_cache);
  init.debug_flags = o.debug_flags;
  init.home_dir = o.home_dir;
  init.second_dir = o.home_dir;
  init.handler = o.handler;
  init.handler_arg = o.handler_arg;
  init.locale = o.locale;
  init.charmap = o.charmap;
  init.date_format = o.date_format;
  init.date_export = o.date_export;
  init.warning_mode = 1;
  if (o.threads != 0 && ThreadPkgInitOS(nullptr) < 0) {
    // UTL_init reports the failure when it starts the thread package again.
  }
  Gsv* gsv = nullptr;
  int status = UTL_init(&gsv, nullptr, nullptr, 0, &init);
  if (status >= 0 && out != nullptr) *out = gsv;
  if (status >= 0 && out == nullptr) UTL_destroy(gsv, 1);
  return static_cast<int16_t>(status);
}

}  // extern "C"
