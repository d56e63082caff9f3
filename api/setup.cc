// The core set-up and teardown: the runtime (or a state the application supplies), the core all
// sessions of it share, the log, the data path, the preferences and the engine's start; and the
// teardown that undoes it when the last session goes.
//
// The set-up runs numbered steps; the first failure ends it and undoes what was built (Unwind).
// Each engine package's start has its place among the steps (the engine start, the topic
// directory, the document pipeline's lexer hook, the service); while a package is not built its
// stand-in (runtime/seams.cc) stands there.
#include <string.h>

#include <zyn/api.h>
#include <zyn/args.h>
#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/dlst.h>
#include <zyn/drvr.h>
#include <zyn/frame.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kgw.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ostr.h>
#include <zyn/paths.h>
#include <zyn/pref.h>
#include <zyn/query.h>
#include <zyn/search.h>
#include <zyn/sync.h>
#include <zyn/task.h>
#include <zyn/knowledge.h>
#include <zyn/tpcfile.h>
#include <zyn/utl.h>

#include "api/api_lib.h"
#include "api/docsource_lib.h"
#include "api/docstream_lib.h"
#include "api/frame/frame_lib.h"
#include "api/search_lib.h"
#include "docpipe/docpipe_lib.h"
#include "docpipe/highlight/highlight_lib.h"
#include "query/qparse/qparse_lib.h"
#include "query/topics/tpc_lib.h"
#include "retrieval/retrieval_lib.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/seams.h"
#include "runtime/session/session_lib.h"

namespace {

constexpr int kMaxStartWords = 40;
constexpr int kLogNameSize = 256;
constexpr uint16_t kDefaultMask = 15;
constexpr uint16_t kRuntimeFlagsAdded = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;  // the 9 of the set-up
constexpr uint16_t kApiSemaFlag = ZYN_API_SEMA;

// The start options, in table order.
enum StartOption { kPrefs, kCwd, kTopicSet, kOutLevel, kLogLevel, kLogFile, kStartOptions };
const UtlArgDesc kStartTable[kStartOptions] = {
    {'f', "Prefs", UTL_ARG_STR},    {'d', "CWD", UTL_ARG_STR},      {0, "TopicSet", UTL_ARG_FNAME},
    {'v', "OutLevel", UTL_ARG_INT}, {'e', "LogLevel", UTL_ARG_INT}, {'l', "LogFile", UTL_ARG_STR},
};

bool IsDash(const char* text) {
  return text != nullptr && text[0] == '-' && text[1] == '\0';
}

bool Given(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// What the set-up has built, for its unwinding.
struct SetUp {
  ZynSessionNewArg* record = nullptr;
  Gsv* gsv = nullptr;
  bool own_gsv = false;
  bool handler_off = false;
  bool dash = false;
  ApiSinkArg sink{};  // the sink's argument before the core stands
  ApiCore* core = nullptr;
  bool sema_made = false;
  bool bound = false;
  bool engine = false;
  bool service = false;
  // The start options' vector: the caller's (with "-"), else our own list of its strings.
  char* split = nullptr;  // the copy of the one options string, split in place
  char* words[kMaxStartWords + 2] = {};
  int count = 0;
  char** vector = nullptr;
  bool parsed = false;
  UtlArgValue options[kStartOptions] = {};
  char* log_name = nullptr;  // imported
  MsgReplacement replacements[ZYN_MSG_TEXT_COUNT + 1] = {};
};

// ---- Step 2: the start options' vector. ----

void Step02_Vector(SetUp& s) {
  ZynSessionNewArg& r = *s.record;
  if (s.dash) {
    s.vector = r.argv;
    s.count = r.argc > 0 ? r.argc : 0;
    return;
  }
  // Word 0 stands for the program's name, which option parsing passes over.
  s.words[0] = const_cast<char*>("");
  s.count = 1;
  if (r.argc < 0 && r.argv != nullptr && r.argv[0] != nullptr) {
    // The caller's string stays as it is: a copy is split.
    const size_t n = strlen(r.argv[0]);
    s.split = static_cast<char*>(kos_malloc(n + 1));
    if (s.split != nullptr) {
      memcpy(s.split, r.argv[0], n + 1);
      s.count += zynSessionArgv(s.split, s.words + 1, kMaxStartWords);
    }
  } else if (r.argc > 0 && r.argv != nullptr) {
    for (int i = 0; i < r.argc && i < kMaxStartWords && r.argv[i] != nullptr; ++i)
      s.words[s.count++] = r.argv[i];
  }
  s.words[s.count] = nullptr;
  s.vector = s.words;
}

// ---- Step 4: the runtime. ----

// The thread flags, settled: 0, or -14.
int SettleThreads(const ZynSessionNewArg& r, uint16_t* flags) {
  uint16_t f = r.thread_flags;
  if (f & ZYN_THREADS_REFUSED) return ZYN_E_VALUE;
  if (r.legacy_threads != 0 && f != 0) return ZYN_E_VALUE;
  if (r.legacy_threads == ZYN_LEGACY_THREADS) f = ZYN_THREADS | ZYN_API_SEMA | ZYN_TASKS;
  if (f & ZYN_SERVICE_THREADS) {
    if (r.yield != nullptr || r.service != nullptr) return ZYN_E_VALUE;
    f |= ZYN_API_SEMA | ZYN_TASKS;
  }
  if (f & ZYN_TASKS) f |= ZYN_API_SEMA;
  *flags = f;
  return 0;
}

int Step04_Runtime(SetUp& s) {
  ZynSessionNewArg& r = *s.record;
  if (r.gsv != nullptr) {
    // A state the application supplies must be live, and serve no other core.
    if (!GsvIsLive(r.gsv)) return ZYN_E_VERSION;
    if (r.gsv->core != nullptr) return ZYN_E_VALUE;
    s.gsv = r.gsv;
    return 0;
  }
  uint16_t flags = 0;
  if (int status = SettleThreads(r, &flags)) return status;

  UtlInitBlock init{};
  init.session_flags = flags;
  init.max_files = r.memory_files;
  init.disk_cache = r.memory_cache;
  init.memory_limit_kb = static_cast<int32_t>(r.memory_limit);
  init.debug_flags = r.start_flags | (s.dash ? 0 : kRuntimeFlagsAdded);
  if (!s.handler_off) {
    init.handler = zynMsgSink;
    init.handler_arg = reinterpret_cast<uintptr_t>(&s.sink);
  }
  init.charmap = r.code_page;
  if (r.msg_texts != nullptr) {
    static constexpr int kCodes[ZYN_MSG_TEXT_COUNT] = ZYN_MSG_TEXT_CODES;
    int n = 0;
    for (int i = 0; i < ZYN_MSG_TEXT_COUNT; ++i)
      if (r.msg_texts->texts[i] != nullptr)
        s.replacements[n++] = MsgReplacement{kCodes[i], r.msg_texts->texts[i]};
    s.replacements[n] = MsgReplacement{0, nullptr};
    init.replacements = s.replacements;
  }
  init.date_format = r.date_input;
  init.date_export = r.date_output;
  if (!s.dash && Given(r.install_dir)) init.home_dir = r.install_dir;
  init.locale = r.locale;
  // The first session's user data is the file layer's context word (as ZynSessionSetInfo makes
  // it later); the context word is 32 bits wide.
  init.os_context = static_cast<uint32_t>(r.user_data);
  init.warning_mode = 1;  // warnings come back, with the state still standing

  Gsv* gsv = nullptr;
  int argc = s.count;
  char** argv = s.vector;
  int status = UTL_init(&gsv, &argc, &argv, 0, &init);
  s.count = argc;
  s.vector = argv;
  if (status < 0 || gsv == nullptr) return status == -3 ? ZYN_E_DATA_DIRS : ZYN_E_FAILED;
  s.gsv = gsv;
  s.own_gsv = true;
  if (status == 2) return ZYN_E_NO_MSGDB;
  if (status == 5) return ZYN_E_RESERVED;
  return 0;
}

// ---- Step 5: the API semaphore, made taken by this thread. ----

int Step05_Semaphore(SetUp& s) {
  Gsv* gsv = s.gsv;
  if (gsv->marker != kGsvMarker) return ZYN_E_VERSION;
  if ((gsv->session_flags & kApiSemaFlag) == 0) return 0;
  auto* sema = static_cast<Sema*>(HEAP_alloc(gsv, gsv->heap, sizeof(Sema), ZYN_HEAP_TAG));
  if (sema == nullptr) return ZYN_E_MEMORY;
  if (SemaInit(gsv, sema, SEMA_COUNT_WAITERS | SEMA_BINARY, 0) != 0) {
    HEAP_free(gsv, gsv->heap, sema);
    return ZYN_E_GATE;
  }
  gsv->api_sema = sema;
  s.sema_made = true;
  if (TaskBind(gsv) != 0) return ZYN_E_GATE;
  s.bound = true;
  return 0;
}

// ---- Step 7: the start options. ----

void Step07_Options(SetUp& s) {
  int count = s.count;
  char** vector = s.vector;
  // A malformed list only ends the parse early, as the runtime's own options do.
  UTL_argparse(s.gsv, &count, &vector, kStartOptions, kStartTable, s.options);
  s.parsed = true;
  s.count = count;
}

const char* OptionText(const SetUp& s, StartOption k) {
  return s.options[k].present ? reinterpret_cast<const char*>(s.options[k].value) : nullptr;
}

int OptionInt(const SetUp& s, StartOption k) {
  return s.options[k].present ? static_cast<int>(s.options[k].value) : 0;
}

// ---- Step 8: the core. ----

int SessionTeardown(Gsv* gsv, void* session) {
  return zynSessionFree(gsv, static_cast<ZynSession*>(session));
}

int Step08_Core(SetUp& s) {
  Gsv* gsv = s.gsv;
  FrameVectorSet(ZynApiVector);
  auto* core = static_cast<ApiCore*>(zynObjNew(gsv, nullptr, sizeof(ApiCore), ZYN_TYPE_CORE));
  if (core == nullptr) return ZYN_E_MEMORY;
  core->core.object.header.closing = ZYN_CLOSING_END;
  core->core.gsv = gsv;
  core->record = *s.record;
  core->sink = ApiSinkArg{&core->core, &core->record};
  core->handler_off = s.handler_off;
  core->own_gsv = s.own_gsv;
  core->sema = s.sema_made ? gsv->api_sema : nullptr;
  gsv->core = &core->core;
  s.core = core;
  // Sessions waiting on the pending list are torn down by the session family's worker.
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_SESSION)] = SessionTeardown;
  zynCollectionFamilyStart(gsv);
  zynQueryFamilyStart(gsv);
  KbPkgStart(gsv);
  zynTFieldFamilyStart(gsv);
  zynSearchFamilyStart(gsv);
  zynDocSourceFamilyStart(gsv);
  zynDocStreamFamilyStart(gsv);
  // The runtime's yield callback, unless a driver record sets it (step 8a).
  if (s.record->yield != nullptr) {
    gsv->yield = s.record->yield;
    gsv->yield_arg = s.record->yield_arg;
  }
  return 0;
}

// ---- Step 10: the log. ----

int Step10_Log(SetUp& s) {
  ZynCore* core = &s.core->core;
  const ZynSessionNewArg& r = *s.record;
  uint16_t out = static_cast<uint16_t>(OptionInt(s, kOutLevel));
  if (out == 0) out = r.out_mask;
  if (out == 0) out = kDefaultMask;
  uint16_t log = static_cast<uint16_t>(OptionInt(s, kLogLevel));
  if (log == 0) log = r.log_mask;
  if (log == 0) log = kDefaultMask;
  const char* name = r.log_file != nullptr ? r.log_file : OptionText(s, kLogFile);
  if (name != nullptr) {
    s.log_name = CSetStrImport(s.gsv, CSetSessionMap(s.gsv), name);
    if (s.log_name == nullptr) {
      zynErrorSet(s.gsv, ZYN_E_MEMORY);
      return ZYN_E_FAILED;
    }
  }
  return zynGblLogSet(core, out, log, s.log_name) < 0 ? ZYN_E_FAILED : 0;
}

// ---- Step 11: the data path. ----

int Step11_DataPath(SetUp& s) {
  Gsv* gsv = s.gsv;
  if (Given(s.record->data_dir)) {
    int status = IO_append_datapath(gsv, s.record->data_dir);
    if (status < 0) return status;
  }
  char* ascii = IO_path_make_ascii(gsv, IO_get_datapath(gsv));
  if (ascii == nullptr) return ZYN_E_MEMORY;
  s.core->core.data_path = HEAP_strcpy(gsv, gsv->heap, ascii, ZYN_HEAP_TAG);
  HEAP_free(gsv, gsv->heap, ascii);
  return s.core->core.data_path != nullptr ? 0 : ZYN_E_MEMORY;
}

// ---- Step 12: preferences, working directory, the engine. ----

int Step12_Engine(SetUp& s) {
  Gsv* gsv = s.gsv;
  ZynCore* core = &s.core->core;
  const char* prefs = Given(s.record->prefs_file) ? s.record->prefs_file : OptionText(s, kPrefs);
  const char* cwd = OptionText(s, kCwd);
  if (Given(cwd) && IO_chdir(gsv, cwd) != 0) return ZYN_E_FAILED;
  if (zynGblEngineStart(gsv, Given(prefs) ? prefs : nullptr) < 0) return ZYN_E_FAILED;
  s.engine = true;
  // The topic context made the session's topic-set table: it is the core's too.
  s.core->topic_table = TpcSessionTabOwn(gsv);
  TpcCoreTableBind(gsv, &s.core->topic_table);
  if (KbExpandBufAlloc(gsv, core) < 0) return ZYN_E_FAILED;
  core->dlst_kernel = DlstKernelSlot(gsv, 3);
  if (Given(prefs) && PREF_read(gsv, prefs, nullptr) == 0) PrefTablesLoad(gsv);
  return 0;
}

// ---- Step 13: the topic directory. ----

int Step13_TopicDir(SetUp& s) {
  Gsv* gsv = s.gsv;
  ZynCore* core = &s.core->core;
  const char* dir = OptionText(s, kTopicSet);
  if (!Given(dir)) dir = s.record->topic_dir;
  if (!Given(dir)) return 0;
  core->topic_dir_name = HEAP_strcpy(gsv, gsv->heap, dir, ZYN_HEAP_TAG);
  if (core->topic_dir_name == nullptr) return ZYN_E_MEMORY;
  if (s.dash && IO_isdir(gsv, dir) != 1) {
    MSG_message(gsv, MCLASS_WARNING, API_E_TOPICDIR_MADE, dir);
    if (IO_mkdir(gsv, dir) != 0) return ZYN_E_FAILED;
  }
  // With "-" the directory may be new: it opens without a topic set (strict).
  return TopicDirOpen(core, dir, s.dash ? 1 : 0) < 0 ? ZYN_E_FAILED : 0;
}

// Step 15's counterpart and the rest of a failed set-up, in reverse order.
void Unwind(SetUp& s) {
  Gsv* gsv = s.gsv;
  if (gsv == nullptr) return;
  ApiCore* core = s.core;
  // Messages of the unwinding still reach the application, through the caller's record.
  if (!s.handler_off) MsgHandlerSet(gsv, zynMsgSink, reinterpret_cast<uintptr_t>(&s.sink));
  if (core != nullptr) {
    ZynCore* c = &core->core;
    if (s.service) zynServiceStop(c, 1);
    if (c->topic_dir != nullptr) TopicDirClose(c);
    OSTR_destroy(gsv, c->log);
    c->log = nullptr;
    KbExpandBufFree(gsv, c);
    HEAP_free(gsv, gsv->heap, c->log_pattern);
    HEAP_free(gsv, gsv->heap, c->log_name);
    HEAP_free(gsv, gsv->heap, c->data_path);
    HEAP_free(gsv, gsv->heap, c->topic_dir_name);
    for (int i = 0; i < core->driver_def_count; ++i)
      HEAP_free(gsv, gsv->heap, core->driver_defs[i]);
    HEAP_free(gsv, gsv->heap, core->driver_defs);
    CDB_set_userdef(gsv, nullptr, 0);
    gsv->core = nullptr;
    gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_SESSION)] = nullptr;
    zynCollectionFamilyStop(gsv);
    zynQueryFamilyStop(gsv);
    KbPkgStop(gsv);
    zynTFieldFamilyStop(gsv);
    zynSearchFamilyStop(gsv);
    zynDocSourceFamilyStop(gsv);
    zynDocStreamFamilyStop(gsv);
    TpcCoreTableBind(gsv, nullptr);
    zynObjFree(gsv, nullptr, c);
  }
  if (s.engine) zynGblEngineStop(gsv);
  if (s.bound && !s.own_gsv) TaskUnbind(gsv);
  if (s.sema_made) {
    Sema* sema = gsv->api_sema;
    gsv->api_sema = nullptr;
    SemaDestroy(gsv, sema);
    HEAP_free(gsv, gsv->heap, sema);
  }
  if (s.own_gsv) {
    UTL_destroy(gsv, -2);
  } else if (!s.handler_off) {
    // The state stays with the application: no handler may point at our record any more.
    MsgHandlerSet(gsv, MsgHandlerStdio, 1);
  }
  s.gsv = nullptr;
}

void FreeStrings(SetUp& s) {
  if (s.gsv != nullptr) {
    CSetStrFree(s.gsv, s.log_name);
    if (s.parsed) UTL_argfree(s.gsv, kStartOptions, kStartTable, s.options);
  }
  s.log_name = nullptr;
  s.parsed = false;
  kos_free(s.split);
  s.split = nullptr;
}

int Build(SetUp& s) {
  ZynSessionNewArg& r = *s.record;
  // 1. The lexers keep no process-wide look-ahead here: there is nothing to reset.
  // 2.
  s.dash = IsDash(r.install_dir);
  Step02_Vector(s);
  // 3.
  if (r.msg_handler == ZYN_NO_HANDLER) {
    s.handler_off = true;
    r.msg_handler = nullptr;
  }
  s.sink = ApiSinkArg{nullptr, s.record};
  // 4. and 5.
  if (int status = Step04_Runtime(s)) return status;
  if (int status = Step05_Semaphore(s)) return status;
  // 7.
  Step07_Options(s);
  // 8. The core; then (6) the drivers, whose names configuration text keeps in the core.
  if (int status = Step08_Core(s)) return status;
  if (zynGblDriversSet(s.gsv, r.drivers, r.driver_count) < 0) return ZYN_E_FAILED;
  // 9. The sink takes the core as its argument.
  if (!s.handler_off) MsgHandlerSet(s.gsv, zynMsgSink, reinterpret_cast<uintptr_t>(&s.core->sink));
  // 10. to 13.
  if (int status = Step10_Log(s)) return status;
  if (int status = Step11_DataPath(s)) return status;
  if (int status = Step12_Engine(s)) return status;
  if (int status = Step13_TopicDir(s)) return status;
  // 14. The document pipeline's lexer stage becomes "WrapLex" over the application's lexer: its
  // maker is called with the context the core keeps (the callback and its argument).
  if (r.lexer != nullptr) {
    s.core->wraplex =
        KgwWrapLexContext{s.gsv, reinterpret_cast<KgwAppLexerNewFn>(r.lexer), r.lexer_arg};
    if (DlstSrvHookSet(s.gsv, WrapLexMake, reinterpret_cast<uintptr_t>(&s.core->wraplex)) < 0)
      return ZYN_E_FAILED;
  }
  // 15.
  if (zynServiceStart(&s.core->core) < 0) return ZYN_E_FAILED;
  s.service = true;
  return 0;
}

// A text made of a prefix and a name on the state's heap.
char* Definition(Gsv* gsv, const char* name) {
  static constexpr char kPrefix[] = "Driver_";
  const size_t n = strlen(name);
  auto* text = static_cast<char*>(
      HEAP_alloc(gsv, gsv->heap, static_cast<uint32_t>(sizeof kPrefix + n), ZYN_HEAP_TAG));
  if (text == nullptr) return nullptr;
  memcpy(text, kPrefix, sizeof kPrefix - 1);
  memcpy(text + sizeof kPrefix - 1, name, n + 1);
  return text;
}

bool AddDefinition(Gsv* gsv, ApiCore* core, const char* name) {
  if (core->driver_def_count == core->driver_def_capacity) {
    const int capacity = core->driver_def_capacity + 8;
    void* grown = HEAP_realloc(gsv, gsv->heap, core->driver_defs,
                               static_cast<uint32_t>(capacity * sizeof(char*)), ZYN_HEAP_TAG);
    if (grown == nullptr) return false;
    core->driver_defs = static_cast<char**>(grown);
    core->driver_def_capacity = capacity;
  }
  char* text = Definition(gsv, name);
  if (text == nullptr) return false;
  core->driver_defs[core->driver_def_count++] = text;
  return true;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    const char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The table of "UtlFncs": the yield callback and its argument.
int UtlFncs(Gsv* gsv, const DriverDescriptor* record) {
  const auto* entry = reinterpret_cast<const ZynUtlFncsEntry*>(record->info);
  for (; entry != nullptr && entry->keyword != nullptr; ++entry) {
    if (strcmp(entry->keyword, "YieldFnc") == 0) {
      gsv->yield = reinterpret_cast<UtlYieldFn>(const_cast<void*>(entry->value));
    } else if (strcmp(entry->keyword, "YieldArg") == 0) {
      gsv->yield_arg = reinterpret_cast<uintptr_t>(entry->value);
    } else {
      return ZYN_E_FAILED;
    }
  }
  return 0;
}

// Output and log message types that enable each message class.
struct TypeClass {
  uint16_t type;
  int cls;
};
constexpr TypeClass kTypeClasses[] = {
    {ZYN_MSG_ERROR, MCLASS_ERROR}, {ZYN_MSG_WARNING, MCLASS_WARNING}, {ZYN_MSG_STATUS, MCLASS_INFO},
    {ZYN_MSG_INFO, MCLASS_NOTICE}, {ZYN_MSG_VERBOSE, MCLASS_TRACE},   {ZYN_MSG_DEBUG, MCLASS_DEBUG},
    {ZYN_MSG_APP, MCLASS_TRACE_8}, {ZYN_MSG_APP2, MCLASS_TRACE_9},
};

bool Separator(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

extern "C" {

ZYN_API int zynGblInit(ZynCore** out, ZynSessionNewArg* record) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || record == nullptr) return ZYN_E_VALUE;
  SetUp s;
  s.record = record;
  int status = Build(s);
  if (status != 0) {
    // The stored error, when the failure noted one, says more than the step's status.
    if (s.core != nullptr && s.core->core.error.error != 0) status = s.core->core.error.error;
    FreeStrings(s);
    Unwind(s);
    return status;
  }
  if (s.dash) record->argc = static_cast<int16_t>(s.count);
  FreeStrings(s);
  *out = &s.core->core;
  return 0;
}

ZYN_API int zynGblFree(ZynCore* core) {
  if (!FrameLive(core, FrameKind::kObject) || core->object.header.type != ZYN_TYPE_CORE)
    return ZYN_E_HANDLE;
  if (core->object.header.version != ZYN_VERSION || core->object.header.reserved != 0)
    return ZYN_E_VERSION;
  Gsv* gsv = core->gsv;
  if (zynApiNest(gsv) != 0) return ZYN_E_NESTED;
  ApiCore* api = ApiCoreOf(core);

  // 2. From here every call on the core fails with -21, and no session's teardown starts
  // another teardown of the core.
  zynSessionPendingRun(core);
  core->closing = 1;
  zynServiceStop(core, 0);
  // 3. Each teardown takes its session off the list; one that cannot ends the loop.
  while (ZynSession* session = core->sessions) {
    zynSessionFree(gsv, session);
    if (core->sessions == session) break;
  }
  while (ZynCollection* collection = core->collections) {
    FrameObjTeardown(gsv, collection);
    if (core->collections == collection) break;
  }
  // 4.
  zynObjArrayFree(gsv, nullptr, &core->collection_array);
  zynObjArrayFree(gsv, nullptr, &core->kb_array);
  if (core->topic_dir != nullptr) {
    TopicDirClose(core);
    XidTableFree(gsv, nullptr);
  }
  zynQParsersFree(core);
  zynObjArrayFree(gsv, nullptr, &core->parser_array);
  KbExpandBufFree(gsv, core);
  if (core->locale != nullptr) KduLocaleDestroy(gsv, core->locale);
  zynGblEngineStop(gsv);
  HEAP_free(gsv, gsv->heap, core->data_path);
  HEAP_free(gsv, gsv->heap, core->topic_dir_name);
  HEAP_free(gsv, gsv->heap, core->log_pattern);
  HEAP_free(gsv, gsv->heap, core->log_name);
  OSTR_destroy(gsv, core->log);
  CDB_set_userdef(gsv, nullptr, 0);
  for (int i = 0; i < api->driver_def_count; ++i) HEAP_free(gsv, gsv->heap, api->driver_defs[i]);
  HEAP_free(gsv, gsv->heap, api->driver_defs);
  const bool own_gsv = api->own_gsv;
  const bool handler_off = api->handler_off;
  if (api->sema != nullptr) {
    // The thread that tears down holds the semaphore and is bound: a state that stays with the
    // application gets its thread back unbound.
    if (!own_gsv) TaskUnbind(gsv);
    gsv->api_sema = nullptr;
    SemaDestroy(gsv, api->sema);
    HEAP_free(gsv, gsv->heap, api->sema);
  }
  // 5. The record outlives the core: messages of the runtime's teardown still reach the
  // application's handler through it.
  ZynSessionNewArg record = api->record;
  ApiSinkArg sink{nullptr, &record};
  if (!handler_off) MsgHandlerSet(gsv, zynMsgSink, reinterpret_cast<uintptr_t>(&sink));
  gsv->core = nullptr;
  TpcCoreTableBind(gsv, nullptr);
  zynObjFree(gsv, nullptr, core);
  // 6.
  if (own_gsv) {
    UTL_destroy(gsv, 0);
    return 0;
  }
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_SESSION)] = nullptr;
  zynCollectionFamilyStop(gsv);
  zynQueryFamilyStop(gsv);
  KbPkgStop(gsv);
  zynTFieldFamilyStop(gsv);
  zynSearchFamilyStop(gsv);
  zynDocSourceFamilyStop(gsv);
  zynDocStreamFamilyStop(gsv);
  if (!handler_off) MsgHandlerSet(gsv, MsgHandlerStdio, 1);
  return 0;
}

ZYN_API int zynGblLogSet(ZynCore* core, uint16_t out_mask, uint16_t log_mask, const char* name) {
  if (core == nullptr) return ZYN_E_FAILED;
  Gsv* gsv = core->gsv;
  if (out_mask != 0) core->out_mask = out_mask | ZYN_MSG_FATAL;
  if (log_mask == 0 && name == nullptr) {
    zynMsgClassesSet(gsv, core->out_mask, core->log_mask);
    return 0;
  }
  OSTR_destroy(gsv, core->log);
  core->log = nullptr;
  int status = 0;
  if (name != nullptr) {
    char* pattern = name[0] != '\0' ? HEAP_strcpy(gsv, gsv->heap, name, ZYN_HEAP_TAG) : nullptr;
    if (name[0] != '\0' && pattern == nullptr) return ZYN_E_FAILED;
    HEAP_free(gsv, gsv->heap, core->log_pattern);
    core->log_pattern = pattern;
  }
  if (core->log_pattern != nullptr) {
    char expanded[kLogNameSize];
    const char* file = core->log_pattern;
    if (KDATE_export(gsv, core->log_pattern, KDATE_now(gsv), expanded, sizeof expanded) == 0)
      file = expanded;
    char* copy = HEAP_strcpy(gsv, gsv->heap, file, ZYN_HEAP_TAG);
    if (copy == nullptr) return ZYN_E_FAILED;
    HEAP_free(gsv, gsv->heap, core->log_name);
    core->log_name = copy;
    if (OSTR_FILE_create(gsv, &core->log, core->log_name, 7) < 0) {
      core->log = nullptr;
      status = ZYN_E_FAILED;
    }
  }
  if (log_mask != 0) core->log_mask = log_mask;
  zynMsgClassesSet(gsv, core->out_mask, core->log_mask);
  return status;
}

ZYN_API void zynMsgClassesSet(Gsv* gsv, uint16_t out_mask, uint16_t log_mask) {
  MsgClassPushMask(gsv, 0);
  const uint16_t types = out_mask | log_mask;
  int mask = 0;
  for (const TypeClass& t : kTypeClasses)
    if (types & t.type) mask |= MCLASS_BIT(t.cls);
  MsgClassPushMask(gsv, mask);
}

ZYN_API int zynSessionArgv(char* text, char** words, int max) {
  if (text == nullptr || words == nullptr || max <= 0) return 0;
  int n = 0;
  char* p = text;
  while (n < max) {
    while (Separator(*p)) ++p;
    if (*p == '\0') break;
    char quote = 0;
    if (*p == '"' || *p == '\'') quote = *p++;
    words[n++] = p;
    // The word runs to its closing quote, or to a separator; a backslash makes the next
    // character ordinary and stays in the word.
    while (*p != '\0') {
      if (*p == '\\' && p[1] != '\0') {
        p += 2;
        continue;
      }
      if (quote != 0 ? *p == quote : Separator(*p)) break;
      ++p;
    }
    if (*p == '\0') break;
    *p++ = '\0';
  }
  if (n < max) words[n] = nullptr;
  return n;
}

ZYN_API int zynGblDriversSet(Gsv* gsv, const DriverDescriptor* const* records, int count) {
  if (gsv == nullptr) return ZYN_E_FAILED;
  if (records == nullptr || count <= 0) return 0;
  ApiCore* core = ApiCoreOf(zynCoreOf(gsv));
  for (int i = 0; i < count; ++i) {
    const DriverDescriptor* record = records[i];
    if (record == nullptr || record->name == nullptr) continue;
    const int status =
        EqualNoCase(record->name, "UtlFncs") ? UtlFncs(gsv, record) : DriverRegister(gsv, record);
    if (status < 0) return ZYN_E_FAILED;
  }
  // Every name, "UtlFncs" too, becomes a definition of configuration text; the texts stay
  // with the core while they are set.
  if (core == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    const DriverDescriptor* record = records[i];
    if (record == nullptr || record->name == nullptr) continue;
    if (!AddDefinition(gsv, core, record->name)) {
      zynErrorSet(gsv, ZYN_E_MEMORY);
      return ZYN_E_FAILED;
    }
  }
  return CDB_set_userdef(gsv, core->driver_defs, core->driver_def_count) < 0 ? ZYN_E_FAILED : 0;
}

ZYN_API int zynGblEngineStart(Gsv* gsv, const char* prefs_file) {
  // The topic sets first: the topic context opens the session's sets through their hook.
  if (TpcTopicSetsStart(gsv) < 0) return ZYN_E_FAILED;
  if (TopSesInit(gsv, prefs_file) < 0) return ZYN_E_FAILED;
  // The document pipeline: its filters (the filter_new hook), its pool and the builder's makers.
  if (DocPipePkgInit(gsv) < 0) return ZYN_E_FAILED;
  // Retrieval: the evaluators' dispatch rows and the part_topics hook, before the partition
  // services, which call through it.
  if (RetPkgInit(gsv) < 0) return ZYN_E_FAILED;
  // Highlighting: the pipe_stage hook of the pipeline builder.
  if (HlPkgInit(gsv) < 0) return ZYN_E_FAILED;
  // The partition services: the document-list types and their close steps, the partitions of
  // the preferences.
  return PartSvcStart(gsv, PART_CLIENT_API) < 0 ? ZYN_E_FAILED : 0;
}

ZYN_API void zynGblEngineStop(Gsv* gsv) {
  // The last stop runs the close steps of the topic context (the gateway package's among them);
  // the context of a start that failed before the services counted a client closes here.
  PartSvcStop(gsv, PART_CLIENT_API);
  TopSesClose(gsv);
}

ZYN_API Gsv* ZynSessionGetGsv(ZynSession* session) {
  // Without any check, and without reading the handle: the state the registry knows it by
  // (null for a handle that is not live).
  return FrameGsv(session);
}

}  // extern "C"
