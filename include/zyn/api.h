/* The public API (Zyn*): core set-up, sessions, the message sink and the API vector; the
 * service, searches, collections, documents and the other families join as they are built.
 *
 * ZynSessionNew builds the runtime (or adopts a state the application supplies), the core all
 * its sessions share, and a first session; ZynSessionSpawn adds sessions on the same core;
 * ZynSessionFree tears a session and everything beneath it down, and the core (and the runtime
 * it built) with the last one. Every call checks its out-pointer, its handle chain and its
 * record in a fixed order (<zyn/frame.h>), takes the API semaphore when the session runs with
 * it, works on a zeroed copy of the record of the newest size, and returns a signed 16-bit
 * status.
 *
 * Every message the library reports while a core exists passes the API's message sink: it
 * formats the message, hands it to the application's message handler (with the API semaphore
 * kept: the handler may call the API from the same thread), notes it into the stored error,
 * announces a newly stored error through the concerned session's event callback, and writes
 * the message to the session log.
 *
 * Records are C structs with natural alignment (<zyn/frame.h>); the _MIN and _MAX constants
 * give each call's window of record sizes. Callback arguments, user data and handles are
 * pointer-wide. Strings of records are in the application's character set (the session's code
 * page) and are converted at the boundary. */
#ifndef ZYN_API_H
#define ZYN_API_H

#include <zyn/base.h>
#include <zyn/drvr.h>
#include <zyn/frame.h>
#include <zyn/thread.h>

ZYN_BEGIN_DECLS

/* ---- The API vector: the exported calls by slot, for drivers and modules the library loads,
 * which call the API only through it (zynApiVectorGet). A slot of a family not built yet is
 * null; the entry after the last slot is null. ---- */
#define ZYN_API_VECTOR_SLOTS 81
#define ZYN_SLOT_SESSION_NEW 0               /* ZynSessionNew */
#define ZYN_SLOT_SESSION_SPAWN 1             /* ZynSessionSpawn */
#define ZYN_SLOT_SESSION_FREE 2              /* ZynSessionFree */
#define ZYN_SLOT_SESSION_GET_INFO 3          /* ZynSessionGetInfo */
#define ZYN_SLOT_SESSION_GET_INFO_FREE 4     /* ZynSessionGetInfoFree */
#define ZYN_SLOT_SESSION_SET_INFO 5          /* ZynSessionSetInfo */
#define ZYN_SLOT_FILTERS_DIRECTORY 6         /* ZynFiltersDirectory */
#define ZYN_SLOT_SERVICE 7                   /* ZynService */
#define ZYN_SLOT_SESSION_DEFINE_GATEWAY 8    /* ZynSessionDefineGateway */
#define ZYN_SLOT_KGW_DOC_READ 9              /* ZynKgwDocRead */
#define ZYN_SLOT_COLLECTION_OPEN 10          /* ZynCollectionOpen */
#define ZYN_SLOT_COLLECTION_CLOSE 11         /* ZynCollectionClose */
#define ZYN_SLOT_COLLECTION_GET_INFO 12      /* ZynCollectionGetInfo */
#define ZYN_SLOT_COLLECTION_GET_INFO_FREE 13 /* ZynCollectionGetInfoFree */
#define ZYN_SLOT_COLLECTION_SET_INFO 14      /* ZynCollectionSetInfo */
#define ZYN_SLOT_COLLECTION_SUBMIT 15        /* ZynCollectionSubmit */
#define ZYN_SLOT_COLLECTION_FROM_PATH 16     /* ZynCollectionFromPath */
#define ZYN_SLOT_SEARCH_NEW 17               /* ZynSearchNew */
#define ZYN_SLOT_SEARCH_FREE 18              /* ZynSearchFree */
#define ZYN_SLOT_SEARCH_GET_INFO 19          /* ZynSearchGetInfo */
#define ZYN_SLOT_SEARCH_GET_INFO_FREE 20     /* ZynSearchGetInfoFree */
#define ZYN_SLOT_SEARCH_SET_INFO 21          /* ZynSearchSetInfo */
#define ZYN_SLOT_SEARCH_MERGE 22             /* ZynSearchMerge */
#define ZYN_SLOT_SEARCH_DOC_ID_TO_NTH 23     /* ZynSearchDocIdToNth */
#define ZYN_SLOT_SEARCH_NTH_TO_DOC_ID 24     /* ZynSearchNthToDocId */
#define ZYN_SLOT_HIGHLIGHT_READ 25           /* ZynHighlightRead */
#define ZYN_SLOT_HIGHLIGHT_READ_FREE 26      /* ZynHighlightReadFree */
#define ZYN_SLOT_HIGHLIGHT_MS 27             /* ZynHighlightMS */
#define ZYN_SLOT_QPARSER_FREE 28             /* ZynQParserFree */
#define ZYN_SLOT_QPARSER_NEW 29              /* ZynQParserNew */
#define ZYN_SLOT_DOC_READ 30                 /* ZynDocRead */
#define ZYN_SLOT_DOC_READ_FREE 31            /* ZynDocReadFree */
#define ZYN_SLOT_DOC_READ_BATCH 32           /* ZynDocReadBatch */
#define ZYN_SLOT_DOC_READ_BATCH_FREE 33      /* ZynDocReadBatchFree */
#define ZYN_SLOT_DOC_MAP 34                  /* ZynDocMap */
#define ZYN_SLOT_DOC_MAP_FREE 35             /* ZynDocMapFree */
#define ZYN_SLOT_DOC_DELETE 36               /* ZynDocDelete */
#define ZYN_SLOT_DOC_WRITE 37                /* ZynDocWrite */
#define ZYN_SLOT_ASSIST_NEW 38               /* ZynAssistNew */
#define ZYN_SLOT_ASSIST_FREE 39              /* ZynAssistFree */
#define ZYN_SLOT_ASSIST_GET_INFO 40          /* ZynAssistGetInfo */
#define ZYN_SLOT_ASSIST_GET_INFO_FREE 41     /* ZynAssistGetInfoFree */
#define ZYN_SLOT_ASSIST_BROWSE 42            /* ZynAssistBrowse */
#define ZYN_SLOT_ASSIST_BROWSE_FREE 43       /* ZynAssistBrowseFree */
#define ZYN_SLOT_ASSIST_FIND 44              /* ZynAssistFind */
#define ZYN_SLOT_ASSIST_FIND_FREE 45         /* ZynAssistFindFree */
#define ZYN_SLOT_ASSIST_EXPAND 46            /* ZynAssistExpand */
#define ZYN_SLOT_ASSIST_EXPAND_FREE 47       /* ZynAssistExpandFree */
#define ZYN_SLOT_ASSIST_SET_INFO 48          /* ZynAssistSetInfo */
#define ZYN_SLOT_TFIELD_NEW 49               /* ZynTFieldNew */
#define ZYN_SLOT_TFIELD_BOUND_NEW 50         /* ZynTFieldBoundNew */
#define ZYN_SLOT_TFIELD_FREE 51              /* ZynTFieldFree */
#define ZYN_SLOT_TFIELD_ITERATE 52           /* ZynTFieldIterate */
#define ZYN_SLOT_TFIELD_WRITE_RANGE 53       /* ZynTFieldWriteRange */
#define ZYN_SLOT_ADMIN_ASSIST 54             /* ZynAdminAssist */
#define ZYN_SLOT_ADMIN_BACKUP 55             /* ZynAdminBackup */
#define ZYN_SLOT_ADMIN_PURGE 56              /* ZynAdminPurge */
#define ZYN_SLOT_ADMIN_OPTIMIZE 57           /* ZynAdminOptimize */
#define ZYN_SLOT_QUERY_MAP 58                /* ZynQueryMap */
#define ZYN_SLOT_QUERY_MAP_FREE 59           /* ZynQueryMapFree */
#define ZYN_SLOT_QUERY_ANALYZE 60            /* ZynQueryAnalyze */
#define ZYN_SLOT_QUERY_ANALYZE_FREE 61       /* ZynQueryAnalyzeFree */
#define ZYN_SLOT_DOC_STREAM_NEW 62           /* ZynDocStreamNew */
#define ZYN_SLOT_DOC_STREAM_FREE 63          /* ZynDocStreamFree */
#define ZYN_SLOT_DOC_STREAM_READ 64          /* ZynDocStreamRead */
#define ZYN_SLOT_DOC_STREAM_READ_FREE 65     /* ZynDocStreamReadFree */
#define ZYN_SLOT_KB_OPEN 66                  /* ZynKBOpen */
#define ZYN_SLOT_KB_CLOSE 67                 /* ZynKBClose */
#define ZYN_SLOT_KB_SET_INFO 68              /* ZynKBSetInfo */
#define ZYN_SLOT_KB_GET_INFO 69              /* ZynKBGetInfo */
#define ZYN_SLOT_KB_GET_INFO_FREE 70         /* ZynKBGetInfoFree */
#define ZYN_SLOT_KB_SAVE_QUERY 71            /* ZynKBSaveQuery */
#define ZYN_SLOT_KB_DELETE 72                /* ZynKBDelete */
#define ZYN_SLOT_KB_FROM_PATH 73             /* ZynKBFromPath */
#define ZYN_SLOT_KB_IMPORT_OTL 74            /* ZynKBImportOtl */
#define ZYN_SLOT_KB_EXPORT_OTL 75            /* ZynKBExportOtl */
#define ZYN_SLOT_QHISTORY_NEW 76             /* ZynQHistoryNew */
#define ZYN_SLOT_QHISTORY_FREE 77            /* ZynQHistoryFree */
#define ZYN_SLOT_QHISTORY_GET_INFO 78        /* ZynQHistoryGetInfo */
#define ZYN_SLOT_QHISTORY_GET_INFO_FREE 79   /* ZynQHistoryGetInfoFree */
#define ZYN_SLOT_QHISTORY_SET_INFO 80        /* ZynQHistorySetInfo */

ZYN_API extern const ZynApiFn ZynApiVector[ZYN_API_VECTOR_SLOTS + 1];
/* Stores the address of ZynApiVector in *out: 0, or -14 for a null out. */
ZYN_API int16_t zynApiVectorGet(const ZynApiFn** out);

/* ---- Callbacks of the application. ---- */

typedef struct ZynMessageRecord ZynMessageRecord;
typedef struct ZynSessionEvent ZynSessionEvent;
typedef struct ZynSessionInfo ZynSessionInfo;

/* The message handler: called with the API semaphore kept, so it may call the API again from
 * its thread. Its result is ignored. */
typedef int (*ZynMsgHandlerFn)(void* argument, const ZynMessageRecord* record);
/* A session's event callback (errors, service busy and idle), called with the semaphore given
 * up. Its result is ignored. */
typedef int (*ZynSessionEventFn)(void* argument, const ZynSessionEvent* event);
/* The callback of ZynSessionGetInfo: the block (the caller frees it with ZynSessionGetInfoFree)
 * and the call's status. Its result is ignored. */
typedef int (*ZynSessionInfoFn)(void* argument, ZynSessionInfo* block, int status);

/* ZynSessionNewArg.msg_handler: install no API message handler at all (the runtime's standard
 * handler prints the messages). */
#define ZYN_NO_HANDLER ((ZynMsgHandlerFn)(intptr_t)-1)

/* Replacement texts of built-in runtime messages: each non-null entry replaces the text of the
 * message its index names (ZYN_MSG_TEXT_CODES lists them in order). */
#define ZYN_MSG_TEXT_COUNT 20
#define ZYN_MSG_TEXT_CODES \
  { 1, 2, 3, 4, 5, 7, 9, 6, 10, 11, 12, 8, 19, 20, 21, 17, 15, 16, 18, 22 }
typedef struct ZynMsgTexts {
  const void* reserved;
  const char* texts[ZYN_MSG_TEXT_COUNT];
} ZynMsgTexts;

/* An entry of the table of the driver record named "UtlFncs" (ended by a null keyword):
 * "YieldFnc" (a UtlYieldFn) and "YieldArg" (its argument) set the runtime's yield callback. */
typedef struct ZynUtlFncsEntry {
  const char* keyword;
  const void* value;
} ZynUtlFncsEntry;

/* ---- Thread flags of ZynSessionNewArg. ---- */
#define ZYN_THREADS 1         /* threads */
#define ZYN_THREADS_REFUSED 2 /* refused (-14) */
#define ZYN_API_SEMA 4        /* the API semaphore and the binding of calling threads */
#define ZYN_SERVICE_THREADS 8 /* the service runs on threads of its own */
#define ZYN_TASKS 16          /* the task scheduler */
#define ZYN_LEGACY_THREADS 11 /* legacy_threads: threads, the API semaphore and tasks */

/* ---- ZynSessionNew. ---- */

typedef struct ZynSessionNewArg {
  uint16_t size;
  uint16_t version;
  uint8_t reserved4[8];
  /* Strings of argv; negative: argv[0] holds all start options in one string. */
  int16_t argc;
  char** argv;
  const void* unused20;
  /* The installation directory; the string "-" instead: argv as it is, the runtime's own
   * options not added, a missing topic directory made, and the remaining count written back to
   * argc. */
  const char* install_dir;
  const char* topic_dir;   /* the TopicSet option wins */
  const char* prefs_file;  /* wins over the Prefs option */
  uint32_t legacy_threads; /* ZYN_LEGACY_THREADS: thread flags 21 */
  uint16_t memory_files;   /* the most files the container layer keeps open (0: its default) */
  uint16_t memory_cache;   /* the container layer's disk cache (0: its default) */
  uintptr_t memory_limit;  /* the memory budget in kilobytes (0: none) */
  const char* date_input;
  const char* date_output;
  const ZynMsgTexts* msg_texts;
  ZynMsgHandlerFn msg_handler; /* null: none; ZYN_NO_HANDLER: no API handler at all */
  void* msg_arg;
  UtlYieldFn yield; /* the runtime's yield callback (refused with ZYN_SERVICE_THREADS) */
  uintptr_t yield_arg;
  ZynApiFn service; /* the service callback (refused with ZYN_SERVICE_THREADS) */
  void* service_arg;
  ZynApiFn lexer; /* the lexer callback of the document pipeline's "WrapLex" stage */
  void* lexer_arg;
  uint16_t driver_count;
  const DriverDescriptor* const* drivers; /* null entries are skipped */
  const char* old_locale; /* the locale of older records: taken when locale is null */
  uint32_t reserved104;   /* must be 0 (-19) */
  const char* data_dir;   /* appended to the data path */
  uint16_t start_flags;   /* the runtime's debug flags (UTL_DEBUG_*) */
  uint16_t out_mask;      /* message types delivered to the handler (0: 15) */
  uint16_t log_mask;      /* message types written to the log (0: 15) */
  const char* log_file;   /* log file name pattern, a date-export pattern (wins over LogFile) */
  const char* collection; /* collection opened at start */
  const char* kb;         /* knowledge base opened at start */
  uintptr_t user_data;    /* of the first session */
  uint32_t unused136;
  /* The first session's fields (as in ZynSessionSpawnArg). */
  intptr_t default_parser;
  const char* string1;
  const char* string2;
  const char* security_query;
  intptr_t security_parser;
  uint32_t security_number;
  ZynSessionEventFn event_callback;
  void* event_arg;
  uint16_t event_mask;   /* 0: 1 */
  const char* code_page; /* of the application's strings */
  const char* locale;
  uint16_t history_size; /* the first session's query-history size */
  Gsv* gsv;              /* a live state the application supplies; null: one is made */
  uint16_t thread_flags; /* ZYN_THREADS, ZYN_API_SEMA, ZYN_SERVICE_THREADS, ZYN_TASKS */
  uint32_t start_value;  /* the kos context word of the file layer */
} ZynSessionNewArg;

#define ZYN_SESSION_NEW_MIN offsetof(ZynSessionNewArg, code_page)
#define ZYN_SESSION_NEW_MAX sizeof(ZynSessionNewArg)

/* ---- ZynSessionSpawn. ---- */

typedef struct ZynSessionSpawnArg {
  uint16_t size;
  uint16_t version;
  uintptr_t user_data;
  uint32_t unused8;
  intptr_t default_parser; /* a built-in parser number or a parser handle; 0: the core's */
  const char* string1;     /* kept with the session; reported by ZynSessionGetInfo */
  const char* string2;     /* kept with the session */
  const char* security_query;
  intptr_t security_parser; /* the security query's parser; 0: default_parser */
  uint32_t security_number; /* 0xFFFFFFFF: none */
  ZynSessionEventFn event_callback;
  void* event_arg;
  uint16_t event_mask;       /* ZYN_EVENT_*; 0: ZYN_EVENT_ERROR */
  uint16_t collection_count; /* 0: the parent session's; 0xFFFF: none */
  ZynCollection* const* collections;
  uint16_t kb_count; /* 0: the parent session's; 0xFFFF: none */
  ZynKB* const* kbs;
  const char* code_page; /* null: the preferences' code page */
  uint16_t driver_count;
  const DriverDescriptor* const* drivers;
  ZynQHistory* history; /* a history to share (history_size must be 0) */
  uint16_t history_size;
} ZynSessionSpawnArg;

#define ZYN_SESSION_SPAWN_MIN offsetof(ZynSessionSpawnArg, drivers)
#define ZYN_SESSION_SPAWN_MAX sizeof(ZynSessionSpawnArg)

/* Count of a record's handle array: none at all. */
#define ZYN_COUNT_NONE 0xFFFF

/* Event bits of a session. */
#define ZYN_EVENT_ERROR 1
#define ZYN_EVENT_SERVICE_BUSY 8
#define ZYN_EVENT_SERVICE_IDLE 16

/* Sent through a session's event callback when the event's bit is in its mask. */
struct ZynSessionEvent {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  uint16_t status; /* the error (ZYN_EVENT_ERROR), else 0 */
  uint16_t event;  /* ZYN_EVENT_* */
};

/* ---- ZynSessionGetInfo and ZynSessionGetInfoFree. ---- */

typedef struct ZynSessionInfoArg {
  uint16_t size;
  uint16_t version;
  ZynSessionInfoFn callback; /* may replace the out-pointer */
  void* callback_arg;
  /* Requests, each answered when it holds ZYN_YES. */
  uint32_t notices; /* ZYN_INFO_DUMP instead: memory and heap statistics go to the messages */
  uint32_t core_collections;
  uint32_t second_collections;
  uint32_t collections;
  uint32_t searches;
  uint32_t parsers;
  uint32_t text_fields;
  uint32_t all_kbs; /* this session's knowledge bases, then the first session's */
  uint32_t kbs;
  uint32_t kb_array; /* the session's knowledge-base array, in reverse order */
  uint32_t histories;
  uint32_t core_parsers;
} ZynSessionInfoArg;

#define ZYN_SESSION_INFO_ARG_MIN offsetof(ZynSessionInfoArg, kb_array)
#define ZYN_SESSION_INFO_ARG_MAX sizeof(ZynSessionInfoArg)
#define ZYN_INFO_DUMP ((uint32_t)-99)

struct ZynSessionInfo {
  uint16_t size;
  uint16_t version;
  uint16_t interface_version; /* ZYN_VERSION */
  uint16_t zero;
  uint16_t notice_count;
  const char* const* notices;
  int32_t scheduler; /* 0 tasks ready, -1 nothing scheduled, else ms until the next due task */
  const void* reserved;
  const char* topic_dir;
  const char* data_path;
  uint16_t debug_flags;
  uint16_t out_mask;
  uint16_t log_mask;
  const char* log_file;
  uint16_t core_collection_count;
  ZynCollection** core_collections;
  uint16_t all_kb_count;
  ZynKB** all_kbs;
  const char* date_input;
  const char* date_output;
  ZynSession* session;
  uintptr_t user_data;
  intptr_t default_parser; /* -1 when none */
  const char* string1;
  const char* security_query;
  uint32_t security_number;
  uint16_t event_mask;
  const char* code_page; /* "850" when none */
  uint16_t second_collection_count;
  ZynCollection** second_collections;
  uint16_t collection_count;
  ZynCollection** collections;
  uint16_t search_count;
  ZynSearch** searches;
  uint16_t parser_count;
  ZynQParser** parsers;
  uint16_t text_field_count;
  void** text_fields;
  uint16_t kb_count;
  ZynKB** kbs;
  uint16_t kb_array_count;
  ZynKB** kb_array;
  uint16_t history_count;
  ZynQHistory** histories;
  ZynQHistory* history;
  uint16_t core_parser_count;
  ZynQParser** core_parsers; /* the core's own array: not freed with the block */
};

#define ZYN_SESSION_INFO_MIN offsetof(ZynSessionInfo, kb_array)
#define ZYN_SESSION_INFO_MAX sizeof(ZynSessionInfo)

/* ---- ZynSessionSetInfo. ---- */

typedef struct ZynSessionSetInfoArg {
  uint16_t size;
  uint16_t version;
  const char* data_path;
  uint16_t debug_flags;
  uint16_t out_mask;
  uint16_t log_mask;
  const char* log_file;
  const char* date_input; /* also (const char*)-1 and -2, passed on as they are */
  const char* date_output;
  uint16_t driver_count;
  const DriverDescriptor* const* drivers;
  uintptr_t user_data; /* also the file layer's kos context word (its low 32 bits) */
  intptr_t default_parser;
  uint16_t event_mask;
  uint16_t collection_count; /* ZYN_COUNT_NONE: clear */
  ZynCollection* const* collections;
  uint16_t kb_count; /* ZYN_COUNT_NONE: clear */
  ZynKB* const* kbs;
  uint32_t action;     /* ZYN_ACTION_* */
  uint32_t reserved64; /* must be 0 when history_size is given (-14) */
  uint16_t history_size;
} ZynSessionSetInfoArg;

#define ZYN_SESSION_SET_INFO_MIN offsetof(ZynSessionSetInfoArg, collections)
#define ZYN_SESSION_SET_INFO_MAX sizeof(ZynSessionSetInfoArg)
#define ZYN_ACTION_PROBE_FILES ZYN_YES /* count the file descriptors the device layer can lend */
#define ZYN_ACTION_REFRESH ZYN_NO      /* refresh the partition lists of open collections now */

/* ---- Messages. ---- */

/* Message types (the output and log masks are sets of them). */
#define ZYN_MSG_FATAL 1
#define ZYN_MSG_ERROR 2
#define ZYN_MSG_WARNING 4
#define ZYN_MSG_STATUS 8
#define ZYN_MSG_INFO 16
#define ZYN_MSG_VERBOSE 32
#define ZYN_MSG_DEBUG 64
#define ZYN_MSG_APP 0x8000
#define ZYN_MSG_APP2 0x4000

#define ZYN_MSG_LINE_SIZE 288 /* a formatted message line, the NUL included */

/* What the message handler receives. */
struct ZynMessageRecord {
  uint16_t size;
  uint16_t version;
  ZynSession* session; /* the current search's, else the current collection's, else the first */
  int32_t error;       /* the stored error */
  const char* text;    /* in the session's character set */
  uint16_t type;       /* ZYN_MSG_* */
  uint16_t search_finished;
  ZynCollection* collection; /* the current collection, or null */
  ZynSearch* search;         /* the current search, or null */
};

/* The position, counted from 1, of the highest set bit of type (0 for 0). */
ZYN_API int ZynMsgType2Class(uint16_t type);
/* Writes "<label>: <text>\n" to the standard output, without any library state. */
ZYN_API void ZynMsgFailSafe(uint16_t type, const char* text);

/* ---- Sessions. ---- */

/* Checks in this order: out and record non-null (-14), reserved104 zero when the stated size
 * holds it (-19), size and version (-10); then builds the runtime, the core and the first
 * session, and opens the collection and the knowledge base the record names. *out is the new
 * session, or null on failure (everything built is torn down). */
ZYN_API int16_t ZynSessionNew(ZynSession** out, ZynSessionNewArg* record);
/* A new session on the core of session. */
ZYN_API int16_t ZynSessionSpawn(ZynSession* session, ZynSession** out,
                                const ZynSessionSpawnArg* record);
/* With a null session: the library's static block (its Free does nothing). Without out the
 * record's callback is required (-14) and receives the block. */
ZYN_API int16_t ZynSessionGetInfo(ZynSession* session, const ZynSessionInfoArg* record,
                                  ZynSessionInfo** out);
ZYN_API int16_t ZynSessionGetInfoFree(ZynSessionInfo* block);
ZYN_API int16_t ZynSessionSetInfo(ZynSession* session, const ZynSessionSetInfoArg* record);

/* ---- ZynFiltersDirectory. ---- */

/* The folder of the filter drivers, ending in "/", into buffer (size bytes): -14 for a null
 * buffer; otherwise the buffer is emptied first, and a folder whose length is not below size is
 * not copied (-2, the buffer stays empty). Session checks as every call (-11, -30). */
ZYN_API int16_t ZynFiltersDirectory(ZynSession* session, char* buffer, uint32_t size);
/* Frees the session and everything beneath it; the last session takes the core with it. A
 * session freed inside a callback of a call waits for the next pending run (0). */
ZYN_API int16_t ZynSessionFree(ZynSession* session);
/* The session-global state of the session's core; null for a session that is not live. */
ZYN_API Gsv* ZynSessionGetGsv(ZynSession* session);

/* ---- The service: background searches, the search-side refresh and the index work. ----
 *
 * With ZYN_SERVICE_THREADS a task of its own runs the work whenever it is due; otherwise the
 * application calls ZynService, and the service asks it through its service callback (called as
 * service(service_arg, const ZynWakeRecord*)) to call again after a delay. Long work asks the
 * application's yield callback (called as yield(yield_arg, const ZynYieldRecord*) by the
 * service) whether to give way. */

typedef struct ZynWakeRecord {
  uint16_t size; /* sizeof(ZynWakeRecord) */
  uint16_t version;
  ZynSession* session; /* the first session of the core */
  uint32_t delay;      /* milliseconds after which ZynService should be called (0: now) */
} ZynWakeRecord;

typedef struct ZynYieldRecord {
  uint16_t size; /* sizeof(ZynYieldRecord) */
  uint16_t version;
  ZynSession* session; /* the first session of the core */
  uint32_t elapsed;    /* milliseconds since the last service pass */
} ZynYieldRecord;

/* One pass of the service: 0 call again soon, 1 nothing to do now (a wake request may have been
 * sent), -17 while the service runs or with service threads; -11, -30, -91 as every call. */
ZYN_API int16_t ZynService(ZynSession* session);

/* ---- Workers of the core set-up and the sessions (no frame checks). ---- */

/* The service's workers: start and stop (quick: no waiting), a pass, a wake request after delay
 * milliseconds, the scheduler's yield callback (-2: give way), the task bodies, and a session
 * event sent when its bit is in the session's mask. */
ZYN_API int zynServiceStart(ZynCore* core);
ZYN_API int zynServiceStop(ZynCore* core, int quick);
ZYN_API int zynService(Gsv* gsv, ZynSession* session);
ZYN_API int zynServiceWake(ZynCore* core, int32_t delay);
ZYN_API int zynServiceYield(Gsv* gsv);
ZYN_API int zynServiceSelfTask(Gsv* gsv, uintptr_t core, Thread* thread);
ZYN_API int zynServiceTimerTask(Gsv* gsv, uintptr_t core, Thread* thread);
ZYN_API int zynSessionEventSend(Gsv* gsv, ZynSession* session, uint16_t event);

/* Builds the runtime (or adopts record->gsv) and the core from the record (a copy of the
 * newest size). 0 with *out; else the status, *out null and everything built torn down. */
ZYN_API int zynGblInit(ZynCore** out, ZynSessionNewArg* record);
/* Tears the core down (and the runtime it built): 0; -11, -30; -18 inside a callback of a call
 * (nothing is done). */
ZYN_API int zynGblFree(ZynCore* core);
/* Applies the output and log masks (0: unchanged) and the log file name pattern (null:
 * unchanged; empty: no log). 0 or -2. */
ZYN_API int zynGblLogSet(ZynCore* core, uint16_t out_mask, uint16_t log_mask, const char* name);
/* Enables the message classes whose type bits stand in either mask (fatal messages always). */
ZYN_API void zynMsgClassesSet(Gsv* gsv, uint16_t out_mask, uint16_t log_mask);
/* Splits text in place into at most max words (blanks, tabs and newlines separate; a word
 * opened by a quote runs to the matching quote; a backslash makes the next character ordinary
 * and stays); words gets the words and, when fewer than max were found, a null after them
 * (room for max + 1 entries). The number of words. */
ZYN_API int zynSessionArgv(char* text, char** words, int max);
/* Registers the driver records in order (null entries skipped; "UtlFncs" sets the yield
 * callback instead) and gives each name to configuration text as "Driver_<name>". 0 or -2. */
ZYN_API int zynGblDriversSet(Gsv* gsv, const DriverDescriptor* const* records, int count);
/* Starts the engine's session context with the preferences file (null: none), the document-list
 * kernel, the document pipeline (its filters and stage makers) and the partition services for
 * the API. 0 or -2. */
ZYN_API int zynGblEngineStart(Gsv* gsv, const char* prefs_file);
ZYN_API void zynGblEngineStop(Gsv* gsv);
/* A new session on parent (the core for the first session, else a session of it). 0 with *out;
 * else the status and *out null (the half-built session freed). */
ZYN_API int zynSessionSpawn(Gsv* gsv, void* parent, ZynSession** out,
                            const ZynSessionSpawnArg* record);
/* Tears the session down: 0; 1 when it was the last (the core is gone too); -12 when the core
 * does not list it. */
ZYN_API int zynSessionFree(Gsv* gsv, ZynSession* session);

/* The message sink: the message handler the core set-up installs (argument: see api_lib.h). */
ZYN_API void zynMsgSink(Gsv* gsv, uintptr_t argument, int cls, int code, const char* source,
                        const char* text);
/* Hands a message to the application's handler of record (nothing without one). 0. */
ZYN_API int zynMsgDeliver(Gsv* gsv, ZynCore* core, const ZynSessionNewArg* record, uint16_t type,
                          const char* text);
/* Sends the error event of the stored error to its receiver. 0. */
ZYN_API int zynErrorEventSend(Gsv* gsv, ZynCore* core);

ZYN_END_DECLS

#endif
