/* Session-global state, tear-down and library start-up.
 *
 * UTL_init (or GsvNew for an embedding program) makes the session-global state, parses the
 * start-up options and starts the packages in a fixed order, pushing their tear-down steps;
 * UTL_destroy runs those steps backwards. Start-up and tear-down run on one thread, before and
 * after any other use of the state. */
#ifndef ZYN_UTL_H
#define ZYN_UTL_H

#include <zyn/base.h>
#include <zyn/mem.h>
#include <zyn/msg.h>

ZYN_BEGIN_DECLS

/* UtlDestroyFn, UtlYieldFn and UTL_DESTROY_STEPS are base definitions (<zyn/base.h>): the
 * session-global state holds the table and the callback. */

/* Debug flags of the session-global state (start-up option _DEBUG). */
#define UTL_DEBUG_NO_EXIT 0x0001u    /* internal errors of negative level do not end the process */
#define UTL_DEBUG_AVL_CHECK 0x0004u  /* the AVL range tree checks itself */
#define UTL_DEBUG_QUIET 0x0008u      /* no start-up banner and end messages */
#define UTL_DEBUG_HEAP_COLOR 0x4000u /* heap colour tracking and heap-debug hooks */
#define UTL_DEBUG_HEAP_CHECK 0x8000u /* heap self-checks on every heap operation */

/* Tears the state down; status 0 a normal end, negative after failure, positive a silent end.
 * A second call finds nothing to do. */
ZYN_API int UTL_destroy(Gsv* gsv, int status);
ZYN_API int UTL_push_destroy(Gsv* gsv, UtlDestroyFn function, uintptr_t argument);
ZYN_API int UTL_exit(Gsv* gsv, int status);
ZYN_API int UTL_yield(Gsv* gsv, int kind);
ZYN_API const char* UTL_getenv(Gsv* gsv, const char* name);
ZYN_API int UTL_system(Gsv* gsv, const char* command, int descriptors);
ZYN_API int UTL_setprio(Gsv* gsv, int priority);
ZYN_API int UTL_set_freeptrs(Gsv* gsv, int count);
ZYN_API int UTL_assertx(Gsv* gsv, const char* file, int line, const char* expression);
/* Formats the text (at most 256 bytes). Negative level without debug flag bit 0: prints
 * "Internal error: <text>" with a bell and ends the process. Otherwise reports code -3 at class 1
 * (negative level) or 2 and returns the level. */
ZYN_API int UTL_internal_error(Gsv* gsv, int level, const char* format, ...);
ZYN_API int programming_error(Gsv* gsv, int code);
ZYN_API void UTL_bootstrap_args(void);
/* The operating-system error number in the numbering of the C library's errno. */
ZYN_API int UTL_errno(void);

/* Init block of UTL_init; an all-zero block asks for the defaults. */
typedef struct UtlInitBlock {
  uint16_t session_flags;  /* non-zero: threads; bit 2: the public API's semaphore */
  uint32_t max_files;      /* MAXFILES / _MAX_FILES; 0 = the container layer's default */
  int32_t disk_cache;      /* DISKCACHE */
  int32_t memory_limit_kb; /* MAXMEMORY */
  uint32_t debug_flags;    /* _DEBUG; the low 16 bits are used */
  const char* home_dir;    /* COMMON or ZYNHOME */
  uint8_t skip_prefs;      /* non-zero: no preference options are read */
  uint8_t warning_mode;    /* 0 ignore start-up warnings, 1 return them, 2 fail on them */
  MemAllocFn allocate;     /* null: the operating-system layer's functions */
  MemAllocFn alternative;
  MemFreeFn free_fn;
  MemReallocFn reallocate;
  MsgHandlerFn handler; /* null: the standard handler */
  uintptr_t handler_arg;
  const char* charmap;                /* CHARMAP */
  const MsgReplacement* replacements; /* built-in text replacements, ended by code 0 */
  const char* date_format;            /* DATEFMT, in the application's character set */
  const char* date_export;            /* DATE_EXPORT */
  const char* second_dir;             /* second directory of the installation search */
  const char* locale;                 /* LANGUAGE / LOCALE */
  uint32_t os_context;                /* kept in the file package for the operating-system layer */
} UtlInitBlock;

/* Option block of GsvNew. */
typedef struct GsvOptions {
  uint16_t threads;
  uint32_t max_files;
  uint32_t disk_cache;
  uint16_t debug_flags;
  const char* home_dir;
  MsgHandlerFn handler;
  uintptr_t handler_arg;
  const char* locale;
  const char* charmap;
  const char* date_format;
  const char* date_export;
} GsvOptions;

/* Start-up status: 0 success; 5 the character map could not be set (warning); 6 the preference
 * options had a problem (warning); -2 failure; -3 the installation was not found. On failure
 * *out is null and everything started is torn down. argc/argv may be null; the options found in
 * them are removed. */
ZYN_API int UTL_init(Gsv** out, int* argc, char*** argv, uintptr_t reserved,
                     const UtlInitBlock* init);
ZYN_API int16_t GsvNew(const GsvOptions* options, Gsv** out);

/* The library's version banner. */
ZYN_API extern const char VER_MESSAGE[];

ZYN_END_DECLS

#endif
