// The session-global state: one zero-filled block per start-up. Every function of the system
// takes it first.
//
// Internal to the library: applications see only the opaque Gsv of <zyn/base.h>. The block holds
// the session's own words, the hooks, and one pointer per package: each package defines its
// record in its own internal header and is the only one to read or write it; the others call its
// functions. The block is made and the packages started by UTL_init (runtime/startup) and torn
// down by UTL_destroy.
#ifndef ZYN_RUNTIME_GSV_H
#define ZYN_RUNTIME_GSV_H

#include <zyn/base.h>

// The packages' records; each is defined by its own package.
struct MemPkg;
struct HeapPkg;
struct MsgPkg;
struct PathsPkg;
struct CSetPkg;
struct LocalePkg;
struct IoPkg;
struct TaskPkg;
struct KctPkg;
struct KdatePkg;
struct KdbPkg;
struct IndexPkg;
struct DocPipePkg;
struct RetPkg;
struct KdevPkg;
struct DrvrPkg;
struct CdbPkg;
struct PrefPkg;
struct TpOpPkg;
struct TpcPkg;
struct AssistPkg;
struct KduLocale;
struct KduCharSet;
struct CSetCharMap;
struct Sema;
struct OstrStream;
struct CdbNode;
struct Tstr;
struct ZynCore;
struct DlstPkg;
struct KgwPkg;

inline constexpr uint32_t kGsvMarker = 3;  // instance marker of a live block

// Session-global state words.
inline constexpr int16_t kGsvStarting = 1;
inline constexpr int16_t kGsvRunning = 2;
inline constexpr int16_t kGsvDestroyed = -1;

// The text operations of the locale package (locCtype and its relatives on a locale), for the
// packages below it that class, case and compare text: they call them through CSetText*
// (runtime/charset/cset_lib.h), which falls back on the "850" tables while no locale package
// is there.
struct GsvTextOps {
  KduLocale* (*current)(Gsv* gsv);  // the session's current locale, or null
  int (*ctype)(KduLocale* locale, uint32_t character);
  uint32_t (*to_upper)(KduLocale* locale, uint32_t character);
  int (*stricmp)(KduLocale* locale, const char* a, const char* b);
  uint32_t (*sort_value)(KduLocale* locale, uint32_t character);
  int (*ordinal_char)(KduLocale* locale, uint32_t value, uint32_t* character);
  int (*uppercpy)(KduLocale* locale, char* out, const char* text, int size);
};

// The operations of the locale-file reader that the locale package calls (loc_lib.h).
struct GsvLocaleFiles;

// The topic sets' operations that the session topic context (TopSesInit) calls: the engine's
// preference table (PrefTablesLoad), and the opening and closing of the session's topic sets
// under a root (TpcSessionSetsOpen, TpcSessionSetsClose).
struct GsvTopicSets {
  int (*pref_tables_load)(Gsv* gsv);
  int (*sets_open)(Gsv* gsv, const char* root);
  int (*sets_close)(Gsv* gsv);
};

struct DlstAccessDesc;
struct PartDbs;

// The session document fields ("$" and "#" names) of the retrieval package, for the session-key
// list of the index: Access of a field for a session key, and range reads and writes of a
// field's key-to-value table. Each gives 0, or -2 (a missing field or table among them).
struct GsvFieldAccess {
  int (*access)(Gsv* gsv, const char* field, uint32_t key, uint16_t op, DlstAccessDesc* desc);
  int (*range_read)(Gsv* gsv, const char* field, uint32_t first, uint32_t count, void* buffer,
                    uint32_t size);
  int (*range_write)(Gsv* gsv, const char* field, uint32_t first, uint32_t count,
                     const void* values, uint32_t size, uint32_t extra);
};

// What the index asks of the packages above it (topics, evaluation, assist, document fields):
// the partition services' steps and close steps above the index, and the topic steps of the
// partition topic index. Topic ids are those of the session's system topic set (16). Statuses are
// 0 or -2 (reported); any entry may be null (the step is not there).
struct GsvPartTopics {
  int (*assist_open)(Gsv* gsv, const char* descriptor);  // the assist descriptor (part_index)
  void (*assist_close)(Gsv* gsv);
  void (*fields_close)(Gsv* gsv);     // the document fields' close step
  void (*retrieval_close)(Gsv* gsv);  // the retrieval preparation's close step
  int (*has_system_set)(Gsv* gsv);    // 1 when the session has the topic set 16
  // The path of a partition's topic index (the topic set's own path for it).
  int (*index_path)(Gsv* gsv, const char* partition, char* out, int size);
  int (*stamps)(Gsv* gsv, uint32_t* major, uint32_t* minor);  // the topic set's stamps
  int (*set_counts)(Gsv* gsv, uint32_t* count, uint32_t* second);
  uint32_t (*topic)(Gsv* gsv, uint32_t index);  // the id of the index-th topic (from 1), or 0
  // A topic's links: 0 its parent link, 1 its first child link, 2 (of a link) the next link, 3
  // (of a link) the child topic; 0 for none.
  uint32_t (*link)(Gsv* gsv, uint32_t id, int which);
  int32_t (*iid)(Gsv* gsv, uint32_t topic);  // its internal id; 0 or below: none
  uint32_t (*op)(Gsv* gsv, uint32_t topic);  // its operator code
  uint32_t (*topic_stamp)(Gsv* gsv, uint32_t topic);
  int (*print)(Gsv* gsv, uint32_t topic, char* out, int size);
  int (*context_new)(Gsv* gsv, void** context);
  void (*context_free)(Gsv* gsv, void* context);
  int (*compile)(Gsv* gsv, void* context, uint32_t topic, int kind, void** program);
  void (*program_free)(Gsv* gsv, void* program);
  // Evaluates a program over a partition into vector: a bit (width 1) or a score byte (width 8)
  // per document, cleared by the caller.
  int (*evaluate)(Gsv* gsv, void* context, void* program, PartDbs* part, void* vector, int width);
  // Stores vector (a bit, width 1, or a score byte, width 8, per document of a partition of count
  // documents) as the stored evaluation of the internal id with its stamp in the topic index:
  // 0, 1 when it is not stored, -2.
  int (*result_write)(Gsv* gsv, struct KdbHandle* index, uint16_t count, int32_t id, int16_t stamp,
                      const void* vector, int width);
};

// The API families' teardown hooks (GsvHooks::obj_free), one slot per object type: types 21 to
// 31 in slots 0 to 10, profile sets (64) in slot 11, and text fields, which have no type code of
// their own, in slot 12.
inline constexpr int kGsvObjFreeSlots = 13;
inline constexpr int kGsvTextFieldSlot = 12;
inline constexpr int GsvObjFreeSlot(uint32_t type) {
  return type >= 21 && type <= 31 ? static_cast<int>(type) - 21 : type == 64 ? 11 : -1;
}

// Hooks: the only way a package reaches a higher layer while the library runs. Each is
// installed by the package named beside it when that package starts for the session, and is
// null before; ARCHITECTURE.md says what each caller does with a null hook.
// The knowledge package's topic expansion for query parses (GsvHooks::kb_expand): node_new
// makes the expansion node of one parse over count knowledge bases (0: the session's), 0 with
// *node (null: nothing expands) or -2 after its report; node_free releases it; expand is the
// parse's expansion hook (a QParserHookFn of <zyn/pq.h>) whose argument is the node.
struct PqHookCall;
struct GsvKbExpand {
  int (*node_new)(Gsv* gsv, void* session, void** node, int count, void* const* kbs);
  void (*node_free)(Gsv* gsv, void* node);
  int (*expand)(Gsv* gsv, const struct PqHookCall* call, uint32_t* out);
};

struct GsvHooks {
  // io (IO_initialize): text to output slot 1, 2 or 3.
  int (*output)(Gsv* gsv, const char* text, int slot);
  // io (IO_initialize): finds a data file along the search paths (IO_findfile).
  int (*find_file)(Gsv* gsv, const char* root, const char* name, char* out, int kind);
  // paths (PathsPkgInit): the platform form of an internal file name (IO_fname_export).
  char* (*export_name)(Gsv* gsv, const char* name, char* out);
  // charset (CSetCharMapPkgInit): a copy of text imported through the session's character
  // map, or null without one; free_text releases it.
  char* (*import_text)(Gsv* gsv, const char* text);
  void (*free_text)(Gsv* gsv, char* text);
  // locale (KduLocalePkgInit): the character operations of locales.
  const GsvTextOps* text_ops;
  // tasks (TaskHooksInit): calls foreign code as an application callback (MakeCallBackX).
  int (*callback)(Gsv* gsv, int kind, MakeCallBackFn function, uintptr_t a1, uintptr_t a2,
                  uintptr_t a3, uintptr_t a4, int a5, int flags);
  // locfiles (LocFilesPkgInit): reads the description at path into set (CSetParse).
  int (*parse_charset)(Gsv* gsv, const char* path, KduCharSet* set);
  // locfiles (LocFilesPkgInit): finding and reading a locale's files, for KduLocaleNew
  // (runtime/locale/loc_lib.h).
  const GsvLocaleFiles* locale_files;
  // preferences: the raw text of a preference's first argument, or null.
  const char* (*pref_value)(Gsv* gsv, const char* name);
  // record database: a code's text (and title and group label when not null) from the message
  // database of the current locale, opened by the first read. 0; -2 when the code has no text;
  // 2 when no database can be opened (reported). When this read opened the database, its name
  // goes into opened (opened_size bytes), else opened is left empty. Called with the message
  // mutex held and reads nested (MsgKdbRead), so whatever it reports never reads again.
  int (*message_db)(Gsv* gsv, int code, char* title, char* group, char* text, char* opened,
                    int opened_size);
  // dates (KDATE_initialize): the current date in seconds since 1904 (KDATE_now); the memory
  // budget's periodic checks run only with it.
  uint32_t (*date_now)(Gsv* gsv);
  // dates (KDATE_initialize): portable floats as text (KFLOAT_export, KFLOAT_import), for the
  // formatter and formatted input.
  int (*float_export)(Gsv* gsv, const void* value, char* buffer, int size);
  int (*float_import)(Gsv* gsv, const char* text, void* out);
  // startup: ends the session and the process (UTL_exit).
  int (*exit)(Gsv* gsv, int status);
  // startup: runs a command with descriptors released to it (UTL_system), for configuration
  // text's SYSTEM directive.
  int (*system)(Gsv* gsv, const char* command, int descriptors);
  // compound token streams (TstrCmpPkgInit at start-up, runtime/compound/tstr_cmp_lib.h): the
  // member list of a "_compound" block of a descriptor (TstrCmpParseKw) and its release
  // (TstrCmpParseFree), and a compound stream over a list with the six words of a field access
  // block (TstrCmpNew, the list not owned by the stream): source, entry, and four functions of
  // exactly the types of TstrFieldAccess's type, file_name, text and stream.
  int (*compound_parse)(Gsv* gsv, struct CdbNode* node, void** list, const char* name);
  void (*compound_free)(Gsv* gsv, void** list);
  int (*compound_new)(Gsv* gsv, struct Tstr** stream, void* list, const uintptr_t access[6]);
  // document pipeline: the filter stage a specification names (TstrFltNew's factory); it
  // reports its own failures.
  int (*filter_new)(Gsv* gsv, struct Tstr** stream, const char* specification, int* reads_files);
  // each API family (its start): tears one object of the slot's type down (the family's free
  // worker), for the frame's pending run and the teardowns of sessions and the core. 0, or the
  // teardown's status; the object is gone either way.
  int (*obj_free[kGsvObjFreeSlots])(Gsv* gsv, void* object);
  // api: the core's searches, for the collection package. kind 1: a collection closes (its key
  // range leaves every search's document list; flag non-zero: the collection also leaves the
  // searches' and the sessions' collection arrays); kind 2: documents were deleted (work: the
  // work list of the deleted documents); kind 3: open parts of the collection closed, or a
  // merged part holds other documents than the parts it replaced (its running searches restart).
  // 0 or -2.
  int (*searches)(Gsv* gsv, int kind, void* collection, void* work, int flag);
  // api: the service, for the collection package. kind 0: a service pass is wanted after delay
  // milliseconds (0: at once); kind 1: the yield check of long work (-2: give way now).
  int (*service_wake)(Gsv* gsv, int kind, int delay);
  // query (TpcTopicSetsStart): the topic sets of the session topic context.
  const GsvTopicSets* topic_sets;
  // retrieval: marks every retrieval object of the session so that it recompiles its topics,
  // called by the topic directory (TopicDirRefresh) after the session's topic sets changed.
  void (*topics_changed)(Gsv* gsv);
  // retrieval (its start): the "$" and "#" fields of the session-key list (index).
  const GsvFieldAccess* field_access;
  // retrieval (its start): the topic steps of the index and the partition services' steps above
  // it (index).
  const GsvPartTopics* part_topics;
  // knowledge: topic expansion inside query parses (null: no expansion node, no topic expands).
  const GsvKbExpand* kb_expand;
  // collection (the collection's work): a partition merge's progress, in percent, for the
  // administration status (null: not reported).
  void (*merge_progress)(Gsv* gsv, void* collection, int percent);
  // highlight: the pipeline stage named stage ("HlIdx", "HlStr", "XmlGen", "Uninvert") made
  // from args (the builder's request, <zyn/docpipe.h>, for the first three); 0 with *out, or -2
  // with *out null after its own report.
  int (*pipe_stage)(Gsv* gsv, const char* stage, struct Tstr** out, const void* args);
};

struct UtlDestroyStep {
  UtlDestroyFn function;
  uintptr_t argument;
};

struct Gsv {
  // ---- The session's own words (the session core, runtime/session). ----
  uint32_t marker;         // kGsvMarker while live
  uint32_t seed;           // the process seed when the block was made
  uint16_t debug;          // debug flags (UTL_DEBUG_*)
  int16_t state;           // kGsvStarting, kGsvRunning, kGsvDestroyed
  uint16_t free_fds;       // descriptors to release before a command runs
  uint32_t trace;          // trace flags: bit 1 traces heap operations to output slot 3
  uint16_t session_flags;  // non-zero: threads; bit 2: the public API's semaphore is in use
  UtlYieldFn yield;        // the application's yield callback and its argument word
  uintptr_t yield_arg;
  UtlDestroyStep teardown[UTL_DESTROY_STEPS];
  int teardown_count;
  Sema* api_sema;      // the public API's semaphore
  char progname[32];   // the program's name (IO_set_progname)
  char home_dir[256];  // home directory of the installation search
  // The running task's 12 environment words. The scheduler switches them between tasks; each
  // word has one owner: word 2 the file-creation mask (paths), word 10 the running sort's context
  // (retrieval), word 11 the task's locale.
  uintptr_t* task_env;
  // What loaded drivers call back into (DrvrFunctions); drivers read it from the block.
  const void* drvr_table;

  GsvHooks hooks;

  // ---- One record per package. ----
  MemPkg* mem;            // memory and the memory budget
  HeapPkg* heap_pkg;      // heaps
  HEAP* heap;             // the session heap (made by the heap package), default of every caller
  MsgPkg* msg;            // messages
  PathsPkg* paths;        // paths
  CSetPkg* cset;          // character sets: the registry and the session's character map
  TaskPkg* task;          // the task scheduler
  KctPkg* kct;            // container files
  KdevPkg* kdev;          // the descriptor pool of "KDEV"
  KdatePkg* date;         // dates
  LocalePkg* locale_pkg;  // locales
  TpOpPkg* tpop;          // topic-operator names
  IoPkg* io;              // the file layer
  CdbPkg* cdb;            // configuration text
  PrefPkg* prefs;         // preferences
  DrvrPkg* drvr;          // drivers
  KdbPkg* kdb;            // the record database
  ZynCore* core;          // the API frame: the core of the public API, null without one
  DlstPkg* dlst;          // document lists: the list kernel, source kinds, the topic context
  KgwPkg* kgw;            // gateways: the gateway package (document pipeline)
  TpcPkg* tpc;            // topic sets: the session's topic-set table (query/topics)
  AssistPkg* assist;      // assist databases: the session's assist look-ups (query/parsers)
  IndexPkg* index;        // the index (index/): the default index object, the partition area
  DocPipePkg* docpipe;    // the document pipeline: the filter pool, the stage makers
  RetPkg* retrieval;      // retrieval (retrieval/): the evaluators' dispatch table

  // ---- The scheduler's and the thread package's words (runtime/tasks), kept here because they
  // serve sessions without a task package as well. ----
  void* idle_threads;           // idle thread records of this state
  int callback_depth;           // application-callback depth
  int (*task_yield)(Gsv* gsv);  // the scheduler's yield callback (TaskSetYieldCBFnc)

  // ---- The file layer's output slots 1, 2, 3 (null: the console). They outlive the file
  // layer's record: tear-down ends the layer before it destroys the slots' streams. ----
  OstrStream* stdio[3];
};

// The running task's environment pointer: the scheduler switches it on the thread that hands the
// cooperative turn on while API calls of other threads read it, so it is loaded and stored
// atomically.
inline uintptr_t* GsvTaskEnv(const Gsv* gsv) {
  return __atomic_load_n(&gsv->task_env, __ATOMIC_ACQUIRE);
}
inline void GsvTaskEnvSet(Gsv* gsv, uintptr_t* env) {
  __atomic_store_n(&gsv->task_env, env, __ATOMIC_RELEASE);
}

#endif
