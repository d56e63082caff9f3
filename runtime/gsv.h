// The session-global state: one zero-filled block per start-up in which every package keeps its
// state. Every function of the system takes it first.
//
// Internal to the library: applications see only the opaque `Gsv` of api/zyn_base.h. Each
// package owns the fields listed under its name and documents them in its own header; the block
// is made and the packages started by UTL_init (runtime/startup.cc) and torn down by UTL_destroy
// (runtime/gsv.cc).
#ifndef ZYN_RUNTIME_GSV_H
#define ZYN_RUNTIME_GSV_H

#include <zyn/base.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>

// Packages whose state lives behind a pointer; each is defined by its own package.
struct HeapPkg;
struct IoPkg;
struct TaskPkg;
struct KctPkg;
struct KdatePkg;
struct KdbPkg;
struct KdevPkg;
struct DrvrPkg;
struct CdbPkg;
struct PrefPkg;
struct TpOpPkg;
struct KduLocale;
struct KduCharSet;
struct CSetCharMap;
struct Sema;
struct OstrStream;

inline constexpr uint32_t kGsvMarker = 3;  // instance marker of a live block

// Session-global state words.
inline constexpr int16_t kGsvStarting = 1;
inline constexpr int16_t kGsvRunning = 2;
inline constexpr int16_t kGsvDestroyed = -1;

// Memory package (runtime/memory/mem.cc) and the memory budget's figures.
struct MemPkg {
  MemAllocFn allocate;
  MemAllocFn alternative;
  MemFreeFn free_fn;
  MemReallocFn reallocate;
  uint32_t live_blocks;
  // Memory budget: used memory kept as kilobytes and a remainder of 0 to 1023 bytes.
  int32_t used_kb;
  int32_t used_rem;
  int32_t limit_kb;
  int32_t budget_kb;
  int64_t check_time;  // seconds of the last budget check; -1: no periodic checks
  Mutex mutex;         // recursive
};

// One entry of the message stack.
struct MsgStackEntry {
  char* text;  // session-heap copy, colour 21
  int16_t code;
  int16_t cls;
};

// Message package (runtime/messages).
struct MsgPkg {
  uint16_t class_mask;
  MsgHandlerFn handler;
  uintptr_t handler_arg;
  void* database;                              // message database handle, null when none
  const char* builtin[MSG_BUILTIN_COUNT + 1];  // texts of codes 1 to 29 (index 0 unused)
  char text_buf[MSG_TEXT_SIZE];                // MSG_text's buffer
  MsgStackEntry stack[MSG_STACK_SIZE];
  int stack_count;
  char* summary;
  int read_nesting;
  Mutex mutex;  // only when threads are on
  bool has_mutex;
};

// Locale package (runtime/locale): one per session, on the session heap, made by
// KduLocalePkgInit. The character-set registry lives here because the locale package owns it;
// the locale package adds its own members (locale registry, default locale, lexer, ...) below.
struct LocalePkg {
  KduCharSet** charsets;        // registry slots, oldest first; a removed set leaves a null slot
  uint16_t charset_count;       // slots in use (null ones included)
  KduCharSet* default_charset;  // cached default template (the default locale's set, or "850")
  KduCharSet* current_charset;  // character set of the current locale, kept in step by the
                                // locale package whenever it changes the current locale
  CSetCharMap* charmap;         // the session's character map, or null
  char* charmap_name;           // the name it was made from (session heap), or null
  // Locale registry (runtime/locale): slots oldest first, a removed locale leaves a null slot.
  KduLocale** locales;
  uint16_t locale_count;
  KduLocale* default_locale;  // made on first need, or null
  char* locale_name;          // name of the locale being made current (session heap), or null
  char soundex[8];            // text of the last soundex code (LocSoundexStringEnglish)
  struct LEX* lexer;          // the package's hand-written lexer
  // Locales LocSetSessionLocale made (session heap; a destroyed one leaves a null slot), made
  // current again when their name comes back.
  KduLocale** session_made;
  uint16_t session_made_count;
  char date_format[MSG_TEXT_SIZE];  // the text of message 64 once read, else empty
};

// The locale-file reader's operations that KduLocaleNew calls (runtime/locale/loc_lib.h).
struct GsvLocaleFiles;

// Hooks: the way a package reaches one that starts after it. Each is installed by the package
// named beside it when that package starts for the session, and is null before; the caller says
// what it does without one.
struct GsvHooks {
  // Character-set and locale files (LocFilesPkgInit): reads the description at path into set
  // (CSetParse); without it no description can be read.
  int (*parse_charset)(Gsv* gsv, const char* path, KduCharSet* set);
  // Character-set and locale files (LocFilesPkgInit): finding and reading locale files; without
  // them locales are only copied from registered ones.
  const GsvLocaleFiles* locale_files;
};

struct UtlDestroyStep {
  UtlDestroyFn function;
  uintptr_t argument;
};

struct Gsv {
  uint32_t marker;    // kGsvMarker while live
  uint32_t seed;      // the process seed when the block was made
  uint16_t debug;     // debug flags (UTL_DEBUG_*)
  int16_t state;      // kGsvStarting, kGsvRunning, kGsvDestroyed
  uint16_t free_fds;  // descriptors to release before a command runs
  uint32_t trace;     // trace flags: bit 1 traces heap operations to output slot 3

  HeapPkg* heap_pkg;  // heap package
  HEAP* heap;         // the session heap, default heap of every caller

  IoPkg* io;              // file package
  OstrStream* stdio[3];   // output slots 1, 2, 3 of the file package; null: the console
  TaskPkg* task;          // task package
  KctPkg* kct;            // container-file package
  KdatePkg* date;         // date package
  KdbPkg* kdb;            // record-database package
  KdevPkg* kdev;          // device package
  DrvrPkg* drvr;          // driver package
  CdbPkg* cdb;            // configuration-text package
  PrefPkg* prefs;         // preferences
  TpOpPkg* tpop;          // topic-operator names (runtime/tokens)
  LocalePkg* locale_pkg;  // locale package (with the registry of character sets)
  KduLocale* locale;      // current locale; its character set is the current character set

  const void* drvr_table;  // runtime functions handed to loaded drivers

  GsvHooks hooks;

  uintptr_t* task_env;          // the running task's 12-word environment
  void* idle_threads;           // idle thread records of this state
  int callback_depth;           // application-callback depth
  int (*task_yield)(Gsv* gsv);  // the scheduler's yield callback (TaskSetYieldCBFnc)

  uint16_t session_flags;  // non-zero: threads; bit 2: the public API's semaphore is in use

  UtlYieldFn yield;  // the application's yield callback and its argument word
  uintptr_t yield_arg;

  UtlDestroyStep teardown[UTL_DESTROY_STEPS];
  int teardown_count;

  MemPkg mem;
  MsgPkg msg;

  HEAP* conv_heap;  // heap for large character-set conversions
  Sema* api_sema;   // the public API's semaphore

  char progname[32];   // program name (file package)
  char home_dir[256];  // home directory of the installation search
};

// True when gsv is a live block of this process (marker and seed match).
bool GsvIsLive(const Gsv* gsv);
// The process-wide seed (0 until the first start-up makes it).
uint32_t GsvProcessSeed();
// Makes the process seed from candidate unless it is made already; returns the seed.
uint32_t GsvMakeProcessSeed(uint32_t candidate);
// Start-up registers a block once it is the state; tear-down unregisters it before freeing it.
void GsvRegister(const Gsv* gsv);
void GsvUnregister(const Gsv* gsv);

#endif
