// The API frame's interface to the rest of the library (not exported): the core and session
// records, the checks every shell runs, the gate, the stored error and the registry of live
// objects and blocks.
//
// A shell (an exported Zyn* call) runs the frame in this order, each family stating only where
// it departs from it:
//   1. the out-pointer: null gives -14, else *out = null at once;
//   2. the handle in the registry: FrameGsvOf gives the state it was made in (null: -11); nothing
//      of the handle's memory is read before the gate, which another call may be changing;
//   3. the gate of that state: ZynGate::Enter (-91);
//   4. the handle: zynCheckObjectIn (-11, -30), which also makes sure the handle is still live
//      in that state when the gate had to wait (the call it waited for may have freed it);
//   5. the argument record: zynCheckRecord (-10) (some families check it before the handle:
//      it is the caller's memory, so it may come before the gate too);
//   6. the chain up to the session and the core: zynCheckSessionIn (-11, -30; a core being torn
//      down -21);
//   7. the record copy: zynRecordCopy into a zeroed record of the newest size;
//   8. the strings of the copy imported through the session's character map;
//   9. the worker (0 or more success; a failure reports its message and returns -2);
//  10. zynSysError turns -2 into the stored error and clears it;
//  11. the record's callback, if any;
//  12. the gate left (ZynGate's destructor), the status returned as 16 bits.
// Freed memory is never read: the registry answers first for every handle and block.
//
// Threads: everything here except the registry (which has a lock of its own) is used under the
// API semaphore, or by the one thread of a session without threads.
#ifndef ZYN_API_FRAME_FRAME_LIB_H
#define ZYN_API_FRAME_FRAME_LIB_H

#include <stddef.h>

#include <zyn/base.h>
#include <zyn/frame.h>

#include "runtime/gsv.h"

struct Task;
struct OstrStream;
struct KduLocale;
struct CSetCharMap;

// ---- Records. Each family defines its own object record and embeds ZynObject first; the core
// and the session are defined here because every family reads them. ----

// The stored error of a core: set by the message sink (zynErrorNote) and by the frame (-22, -11),
// cleared by ZynSysErrorX.
struct ZynErrorRecord {
  int32_t error;              // the stored status, 0 when none
  ZynCollection* collection;  // the collection the current operation runs on, or null
  ZynSearch* search;          // the search the current operation runs on, or null
  int32_t announced;          // the last stored error already announced by an error event
};

// Service flags of the core.
inline constexpr uint8_t kCoreServiceRuns = 1;    // the service runs now
inline constexpr uint8_t kCoreServiceThread = 2;  // a service thread runs
inline constexpr uint8_t kCoreImmediateWork = 4;  // immediate collection work runs
inline constexpr int kCoreBuiltinParsers = 7;     // built-in query-parser slots
inline constexpr int kCoreKbBufferSize = 514;     // the knowledge-base work buffer

// The core (type 21): shared by a session and the sessions spawned from it. The public API
// embeds it first in a record of its own (the copy of the set-up record, the sink's argument).
struct ZynCore {
  // The header's closing word heads the pending list (ZYN_CLOSING_END: nothing waits); the
  // parent is null.
  ZynObject object;
  Gsv* gsv;                            // the session-global state (owned by the runtime)
  void* dlst_kernel;                   // the document-list kernel slot 3 (doclists)
  uint8_t service_flags;               // kCoreService*, kCoreImmediateWork
  uint8_t pending_running;             // a pending run is active
  uint8_t closing;                     // zynGblFree runs: every call on the core fails with -21
  ZynSession* freeing;                 // the session being freed, or null
  int32_t work_count;                  // collection work in progress (work passes)
  uint32_t service_time;               // the last service pass, in milliseconds
  char* data_path;                     // the data path as text (internal character set)
  void* parsers[kCoreBuiltinParsers];  // the built-in query parsers (query)
  ZynObjArray parser_array;            // the core's query parsers (25)
  ZynCollection* collections;          // open collections, linked through the collection's own link
  ZynSession* sessions;                // the sessions, linked through ZynSession::next
  ZynSession* first;                   // the first session: the receiver of core-level events
  ZynObjArray collection_array;        // collections of the core (23)
  ZynObjArray kb_array;                // knowledge bases of the core (28)
  Task* task_group;                    // the task group "ZYNroot" (service)
  uint16_t search_finished;            // set when a background search reports its end
  uint16_t out_mask;                   // message types delivered to the application
  uint16_t log_mask;                   // message types written to the log
  char* log_pattern;                   // the log file name pattern
  char* log_name;                      // the log file name it expanded to
  OstrStream* log;                     // the log stream, or null
  void* kb_buffer;                     // the knowledge-base work buffer (kCoreKbBufferSize bytes)
  KduLocale* locale;                   // the core's locale object, or null
  void* service;                       // the service state (api)
  void* topic_dir;                     // the open topic directory (query), or null
  char* topic_dir_name;                // its path
  ZynErrorRecord error;                // the stored error
};

// An object that sits on a list of its session or of the core (collections, knowledge bases,
// searches, query parsers, query histories, document sources): the list's link follows
// ZynObject, so that the frame walks every such list alike.
struct ZynListed {
  ZynObject object;
  void* next;
};

// The session (type 22).
inline constexpr int kSessionFieldNameSize = 64;  // the security field's name, NUL included

struct ZynSession {
  ZynObject object;  // parent: the core
  ZynSession* next;  // the next session of the core
  uintptr_t user_data;
  ZynCore* core;
  Task* root_task;  // "SessionRoot", parent of the session's background tasks (with tasks)
  // Objects opened through the session, each list linked through its family's own link.
  ZynCollection* collections;
  ZynKB* kbs;
  ZynSearch* searches;
  void* text_fields;
  ZynQParser* parsers;
  ZynQHistory* histories;
  ZynDocSource* sources;
  ZynObjArray collection_array;   // collections searched by default (23); opens append
  ZynObjArray collection_array2;  // a second collection array, only reported
  ZynObjArray kb_array;           // knowledge bases used by default (28)
  intptr_t default_parser;        // a built-in parser number or a parser handle; 0: the core's
  ZynQHistory* history;           // the session's query history (may be shared), or null
  char* string1;                  // the strings given at creation (internal character set)
  char* string2;
  char* security_query;
  uint32_t security_number;       // 0xFFFFFFFF: none
  CSetCharMap* charmap;           // application code page <-> internal set; null: unconverted
  char* code_page;                // the code page of charmap, or null
  MakeCallBackFn event_callback;  // called as callback(event_arg, ZynSessionEvent*)
  void* event_arg;
  uint16_t event_mask;                         // ZYN_EVENT_* bits
  uint8_t has_security_field;                  // the security filter field was built
  char security_field[kSessionFieldNameSize];  // its name; empty: "$SECURITY"
  ZynDocStream* streams;                       // document streams, linked through their own link
  void* stream_blocks;  // blocks of document streams still out (the stream family's list)
};

// ---- The registry of live objects and blocks (process-wide). ----

enum class FrameKind : uint8_t { kObject = 1, kBlock = 2 };

// Enters and removes p; FrameLive answers whether p is a live entry of that kind, and FrameGsv
// the state it was made in (null when p is not live).
void FrameRegister(const void* p, FrameKind kind, Gsv* gsv);
void FrameUnregister(const void* p);
bool FrameLive(const void* p, FrameKind kind);
Gsv* FrameGsv(const void* p);
// Whether p is a live entry of that kind made in gsv.
bool FrameLiveIn(const void* p, FrameKind kind, const Gsv* gsv);
// The state of a live entry of that kind, or null.
Gsv* FrameGsvOf(const void* p, FrameKind kind);

// ---- Checks. Each reads nothing of a pointer the registry does not know. ----

// A live object of the type: 0; -11 for null, a pointer that is no live object, another type
// or a non-zero closing word; -30 for another version or a non-zero reserved word.
int zynCheckObject(const void* handle, uint32_t type);
// A live core: 0; -11 or -30 as zynCheckObject (its closing word heads the pending list and
// is not tested); -21 while zynGblFree runs.
int zynCheckCore(const ZynCore* core);
// A live session and its live core: 0, -11, -30, -21.
int zynCheckSession(const ZynSession* session);
class ZynGate;
// The checks behind a gate entered for the state FrameGsvOf gave: as zynCheckObject,
// zynCheckSession and zynCheckBlock. When the gate had to take the semaphore, the call it waited
// for may have freed the handle, so the registry is asked again (the handle or block must still
// be live and of that state, else -11, for a block -10); otherwise its answer before the gate
// stands and only the header is read.
int zynCheckObjectIn(const ZynGate& gate, const void* handle, uint32_t type);
int zynCheckSessionIn(const ZynGate& gate, const ZynSession* session);
int zynCheckBlockIn(const ZynGate& gate, const void* block, size_t min, size_t max);
// The core of a session that passed zynCheckObject (a live session's core is live, so the
// registry is not asked again): 0, -11, -30, -21.
int zynCheckCoreOf(const ZynSession* session);
// An argument record: 0; -10 when null, its size is outside [min, max] or its version is above
// ZYN_VERSION.
int zynCheckRecord(const void* record, size_t min, size_t max);
// A block to be freed: 0; -10 when it is no live block, its size is outside [min, max] or its
// version is not ZYN_VERSION.
int zynCheckBlock(const void* block, size_t min, size_t max);
// Copies the caller's record (its own size, at most newest bytes) into copy (newest bytes),
// zero-filling the rest, and stamps the copy with newest and ZYN_VERSION.
// Requires: record passed zynCheckRecord.
void zynRecordCopy(void* copy, size_t newest, const void* record);

// The core of a state, or null without one.
ZynCore* zynCoreOf(Gsv* gsv);
// The depth of application callbacks running inside API calls (zynApiNest).
int zynApiNest(Gsv* gsv);

// ---- The gate: the API semaphore and the binding of the calling thread. ----

// A shell's stay behind the gate. Enter takes the API semaphore and binds the thread as a guest
// task of the scheduler when the state uses the semaphore (ZYN_API_SEMA in its session flags);
// -91 when either fails (the semaphore is given back). A thread that holds the semaphore for the
// message handler it runs (FrameHandlerScope) passes at once: the handler may call the API.
// Leaving (the destructor) undoes exactly what Enter did. A call made from a callback of another
// call keeps that call's stored error: Enter sets it aside and Leave puts it back, so that the
// inner call's ZynSysErrorX neither hands out nor clears the outer call's error. Not copyable;
// one Enter per object.
class ZynGate {
 public:
  ZynGate() = default;
  ~ZynGate() { Leave(); }
  ZynGate(const ZynGate&) = delete;
  ZynGate& operator=(const ZynGate&) = delete;
  int Enter(Gsv* gsv);
  void Leave();
  // The core teardown destroyed the semaphore: leaving must not touch it.
  void Forget();
  // Enter took the semaphore (and may have waited for another call to give it back).
  bool Took() const { return kind_ == kTaken; }
  Gsv* State() const { return gsv_; }

  // The thread's chain of gate stays and handler scopes (innermost first).
  enum Kind : uint8_t { kNone, kTaken, kPassed, kHandler };
  Gsv* gsv_ = nullptr;
  ZynGate* prev_ = nullptr;
  Kind kind_ = kNone;
  bool restore_ = false;  // an outer call's stored error was set aside
  int32_t saved_error_ = 0;
  int32_t saved_announced_ = 0;
};

// Marks, for its scope, that this thread runs the message handler with the API semaphore kept:
// an API call made from the handler on this thread passes the gate.
class FrameHandlerScope {
 public:
  explicit FrameHandlerScope(Gsv* gsv);
  ~FrameHandlerScope();
  FrameHandlerScope(const FrameHandlerScope&) = delete;
  FrameHandlerScope& operator=(const FrameHandlerScope&) = delete;

 private:
  ZynGate mark_;
};

// ---- The stored error. ----

// The row of a message code in the error map: its status, or 0 when the code has none.
int zynErrorStatus(int code);
// The merge of a new status into a stored one: the new status wins when its row's priority is
// not lower than the stored status's (a stored status without a row ranks below every row).
int zynErrorMerge(int stored, int status);
// Notes a reported message into the core's stored error: the code's row (a failed system call,
// the message KCT_E_OPEN, is noted by its saved error number system_error instead). True when
// the stored error changed.
bool zynErrorNote(ZynCore* core, int code, int system_error);
// Stores a status of the frame itself (-22, -11) into the stored error of the state's core, as
// zynErrorMerge decides; nothing without a core.
void zynErrorSet(Gsv* gsv, int status);
// The stored error of the state's core (0 without one).
int zynErrorGet(Gsv* gsv);
// ZynSysErrorX for a core the caller knows to be live (a shell, after its checks).
int16_t zynSysError(ZynCore* core, int code);
// The collection and search the current operation runs on (null: none); the message sink
// reports them and sends their error events.
void zynErrorContextSet(Gsv* gsv, ZynCollection* collection, ZynSearch* search);

// ---- Objects. ----

// The API vector that zynObjNew puts into every header (the public API sets it at set-up).
void FrameVectorSet(const ZynApiFn* vector);
// Installs a family's teardown worker for objects of type (ZYN_TYPE_*), or for text fields with
// kGsvTextFieldSlot passed as a negative type; -2 for a type without a slot.
int FrameObjFreeSet(Gsv* gsv, int type, int (*teardown)(Gsv* gsv, void* object));
// Tears one object down through its type's hook: the hook's status, or -11 without one.
int FrameObjTeardown(Gsv* gsv, void* object);

#endif
