/* The API frame: what every object, record and call of the public interface (Zyn*) shares.
 *
 * - Objects (handles). Every API object begins with ZynObjHeader (the API vector, its type code,
 *   the version 577, a reserved 0 and its closing word) and records its parent right after it
 *   (ZynObject). zynObjNew makes one and enters it into a process-wide registry of live objects;
 *   zynObjFree leaves the registry, spoils the header (type 0, 0xFFFF) and returns the memory.
 *   Every check of a handle asks the registry first, so a freed or foreign pointer is refused
 *   (-11) without any of its memory being read.
 * - Records. Every argument record begins with ZynArgHeader (its size and the interface version
 *   the caller was built against), every block handed to the caller with ZynInfoHeader. Records
 *   are C structs with natural alignment: pointers, handles, callbacks, callback arguments, user
 *   data and links are pointer-wide; a call accepts a window of sizes whose bounds are offsetof
 *   a field and sizeof the record (records grew by appending fields). Blocks made by
 *   zynObjInfoNew are registered as objects are, so their Free calls refuse a block that is not
 *   live (-10).
 * - Statuses. Every exported Zyn* call returns a signed 16-bit status: 0 or more is success,
 *   ZYN_E_* are failures. A worker that fails reports a message and returns -2; the message sink
 *   notes the message into the stored error of the core, and ZynSysErrorX, which ends every
 *   shell, turns -2 into that stored error and clears it.
 * - Deferred frees. An object freed while an application callback runs inside an API call (or a
 *   session freed while another session is being freed) is not torn down at once: it waits on
 *   the core's pending list (linked through its closing word) and every call on it fails with
 *   -11; the next pending run tears the waiting objects down in the order they were freed.
 * - Lock callbacks. A collection's inter-process locks go through a lock callback: the
 *   application's own, or ZynLockDefault (lock files with byte-range locks) or ZynLockNoop.
 *
 * Threads: the objects, arrays and the stored error are used under the API semaphore (or by one
 * thread when the session runs without threads); the registry has a lock of its own. */
#ifndef ZYN_FRAME_H
#define ZYN_FRAME_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* The interface version: argument records carry the version their caller was built against (a
 * later one is refused), live objects and blocks carry this one. */
#define ZYN_VERSION 577 /* 0x0241 */

/* ---- Type codes of API objects. ---- */
#define ZYN_TYPE_CORE 21 /* shared by a session and the sessions spawned from it */
#define ZYN_TYPE_SESSION 22
#define ZYN_TYPE_COLLECTION 23
#define ZYN_TYPE_SEARCH 24
#define ZYN_TYPE_QPARSER 25
#define ZYN_TYPE_ASSIST 26
#define ZYN_TYPE_DOCSTREAM 27
#define ZYN_TYPE_KB 28
#define ZYN_TYPE_QHISTORY 29
#define ZYN_TYPE_CLUSTERING 30
#define ZYN_TYPE_DOCSOURCE 31
#define ZYN_TYPE_PROFILE_SET 64

/* ---- Statuses (signed 16-bit results of every Zyn* call). ---- */
#define ZYN_OK 0
#define ZYN_DONE 1                /* nothing more to do (the service has no work now or is busy) */
#define ZYN_OK_SEARCH_NOTE 11     /* success with a search condition noted by the engine */
#define ZYN_OK_COLLECTION_NOTE 12 /* success with a collection condition noted by the engine */
#define ZYN_E_FAILED (-2)         /* failure already reported, and no stored error */
#define ZYN_E_RECORD (-10)        /* record null, outside its size window, of a later version */
#define ZYN_E_HANDLE (-11)        /* handle null, not live, of the wrong type, or being freed */
#define ZYN_E_NOT_LISTED (-12)    /* the object is not in its owner's list (freed already) */
#define ZYN_E_MISSING (-13)       /* a required callback, string or out-pointer is missing */
#define ZYN_E_VALUE (-14)        /* null out-pointer; fields that exclude each other; a bad value */
#define ZYN_E_SERVICE_BUSY (-17) /* the service runs already, or service threads run */
#define ZYN_E_NESTED (-18)       /* the core cannot be torn down inside a callback of a call */
#define ZYN_E_RESERVED (-19)     /* a reserved field is set; the character map cannot be set */
#define ZYN_E_NO_MSGDB (-20)     /* the message database was not found */
#define ZYN_E_CLOSING (-21)      /* the core is being torn down; a service wait was cancelled */
#define ZYN_E_MEMORY (-22)
#define ZYN_E_DISK_FULL (-23)
#define ZYN_E_FILES (-24)      /* no more file descriptors */
#define ZYN_E_TOO_LONG (-27)   /* a string over 32000 characters; a history size over 8192 */
#define ZYN_E_SORT (-28)       /* a sort specification that cannot be read */
#define ZYN_E_VERSION (-30)    /* a handle of another interface version; a state not live */
#define ZYN_E_COLLECTION (-31) /* a collection or its databases cannot be opened or read */
#define ZYN_E_PERMISSION (-32) /* permission denied */
#define ZYN_E_START_OPEN (-33) /* the collection named at session start failed to open */
#define ZYN_E_RECOVERY (-34)   /* a failure reported by collection recovery */
#define ZYN_E_ADMIN (-35)      /* an administration call failed on its collection */
#define ZYN_E_RECOVERED (-36)  /* a failure reported by collection recovery */
#define ZYN_E_READ_ONLY (-37)  /* the collection is read-only */
#define ZYN_E_PURGE (-38)      /* purge failed */
#define ZYN_E_OPEN (-39)       /* a collection open failed */
#define ZYN_E_RETRIEVAL (-40)  /* a retrieval failure reported by the engine */
#define ZYN_E_GATE (-91)       /* the API semaphore or the task binding failed */
#define ZYN_E_DATA_DIRS (-100) /* the data directories cannot be set up at session start */
#define ZYN_E_START_KB (-102)  /* the knowledge base named at session start failed to open */

/* Interface booleans of records and blocks (other values select the field's default). */
#define ZYN_YES 11
#define ZYN_NO 10

/* ---- Handles: opaque to the application; each family defines its record. ---- */
typedef struct ZynCore ZynCore;
typedef struct ZynSession ZynSession;
typedef struct ZynCollection ZynCollection;
typedef struct ZynSearch ZynSearch;
typedef struct ZynQParser ZynQParser;
typedef struct ZynAssist ZynAssist;
typedef struct ZynDocStream ZynDocStream;
typedef struct ZynKB ZynKB;
typedef struct ZynQHistory ZynQHistory;
typedef struct ZynClustering ZynClustering;
typedef struct ZynDocSource ZynDocSource;

/* An entry of the API vector (<zyn/api.h>): any function, called by slot with its own type. */
typedef void (*ZynApiFn)(void);

/* The closing word of a pending object that ends the pending list. */
#define ZYN_CLOSING_END (~(uintptr_t)0)

/* The header every API object begins with. */
typedef struct ZynObjHeader {
  const ZynApiFn* vector; /* the API vector (<zyn/api.h>) */
  uint32_t type;          /* ZYN_TYPE_*; 0 once freed */
  uint16_t version;       /* ZYN_VERSION while live; 0xFFFF once freed */
  uint16_t reserved;      /* 0 while live; 0xFFFF once freed */
  /* 0 while live. A pending object: the next pending object, or ZYN_CLOSING_END. The core's:
   * the first pending object, or ZYN_CLOSING_END when none waits. */
  uintptr_t closing;
} ZynObjHeader;

/* The first fields of every API object: the header and the parent (sessions, collections and
 * query parsers: the core; searches, document streams, document sources and the other objects
 * of a session: the session; the core: none). */
typedef struct ZynObject {
  ZynObjHeader header;
  void* parent;
} ZynObject;

/* The first fields of every argument record. */
typedef struct ZynArgHeader {
  uint16_t size;    /* the record's size in bytes */
  uint16_t version; /* the caller's interface version, at most ZYN_VERSION */
} ZynArgHeader;

/* The first fields of every block a GetInfo, Read or Map call hands out. */
typedef struct ZynInfoHeader {
  uint16_t size;
  uint16_t version; /* ZYN_VERSION while the block lives, 0 once freed */
} ZynInfoHeader;

/* A growable array of object handles. */
typedef struct ZynObjArray {
  uint16_t capacity;
  uint16_t count;
  void** entries;
} ZynObjArray;

#define ZYN_OBJ_ARRAY_MAX 65531 /* the most entries an array holds */
#define ZYN_HEAP_TAG 13         /* the heap tag of API objects and blocks */

/* ---- Objects and blocks. ---- */

/* A new object of size bytes (at least sizeof(ZynObject)) from heap (null: the session heap),
 * zero-filled, its header stamped (vector, type, ZYN_VERSION, 0, closing word 0) and
 * registered as live. Null when memory runs out (the stored error becomes -22). The caller links
 * it to its parent. */
ZYN_API void* zynObjNew(Gsv* gsv, HEAP* heap, size_t size, uint32_t type);
/* Takes the object off the core's pending list when it waits there, unregisters it, spoils its
 * header (type 0, version and reserved 0xFFFF) and returns its memory. Null, or an object that
 * is not live, is left alone. */
ZYN_API void zynObjFree(Gsv* gsv, HEAP* heap, void* object);
/* A new zero-filled block of size bytes (at least sizeof(ZynInfoHeader)), stamped with its size
 * (at most 0xFFFF) and ZYN_VERSION and registered as live; null when memory runs out (the stored
 * error becomes -22). */
ZYN_API void* zynObjInfoNew(Gsv* gsv, HEAP* heap, size_t size);
/* Frees a live block of version ZYN_VERSION, clearing its version first; anything else (null, a
 * block freed already, a pointer that is no block) is left alone. */
ZYN_API void zynObjInfoFree(Gsv* gsv, HEAP* heap, void* block);

/* ---- Object arrays. Entries come from heap (null: the session heap). ---- */

/* Makes room for n entries (more than the capacity: the old storage goes and n + 4 slots come)
 * and copies n handles from source; with type non-zero each copied entry must be a live object
 * of that type, else the stored error becomes -11. A null source only sets the count (within
 * the capacity). 0; -2 with the stored error -22 (no memory: the array is cleared), -11 (an
 * entry of the wrong type) or -14 (n negative or over ZYN_OBJ_ARRAY_MAX). */
ZYN_API int zynObjArraySet(Gsv* gsv, HEAP* heap, uint32_t type, ZynObjArray* array, int n,
                           void* const* source);
/* Frees the storage and clears capacity and count. */
ZYN_API void zynObjArrayFree(Gsv* gsv, HEAP* heap, ZynObjArray* array);
/* Fills the array with the objects of a linked list, in list order: list is the first object,
 * and each object's next one is the pointer at link_offset bytes into it. 0, or -2 as
 * zynObjArraySet. */
ZYN_API int zynObjArrayEnsure(Gsv* gsv, HEAP* heap, void* list, size_t link_offset,
                              ZynObjArray* array);
/* Appends value, growing the storage by 4 slots when full. 0; -2 with the stored error -22 (no
 * memory) or -14 (the array is full at ZYN_OBJ_ARRAY_MAX). */
ZYN_API int zynObjArrayAppend(Gsv* gsv, HEAP* heap, ZynObjArray* array, void* value);
/* Removes the first entry equal to value, moving the rest down: 0, or 1 when absent. */
ZYN_API int zynObjArrayRemove(ZynObjArray* array, void* value);

/* ---- The stored error. ---- */

/* When the low 16 bits of code are 0xFFFE (-2) and the core holds a stored error, that error;
 * else code. In every case the core's stored error and its last announced error are cleared.
 * For a core that is not live, code (nothing is read). */
ZYN_API int16_t ZynSysErrorX(ZynCore* core, int code);
/* The receiving object kind of a status's row in the error map: ZYN_TYPE_SESSION,
 * ZYN_TYPE_COLLECTION or ZYN_TYPE_SEARCH; 0 for a status without a row. */
ZYN_API int zynErrorReceiver(int status);

/* ---- Deferred frees. ---- */

/* Decides whether a free of object (owned by the session owner, or none) waits: it does when
 * the object is live and either an application callback runs inside an API call and owner is
 * not the session the core is freeing (or object is a session), or the core is freeing a
 * session and object is a session. A waiting object goes to the head of the core's pending list: 0
 * (the caller returns at once). Otherwise -2: the caller tears the object down now. */
ZYN_API int zynSessionDeferFree(ZynCore* core, ZynSession* owner, void* object);
/* Tears the pending objects down in the order they were deferred, each through its type's
 * obj_free hook (a type without one counts as -11), unless a run is active already, a session is
 * being freed or nothing waits. The last non-zero status of a teardown, else 0. */
ZYN_API int zynSessionPendingRun(ZynCore* core);
/* Takes object off the core's pending list: 0, or 1 when it does not wait there. */
ZYN_API int zynPendingUnlink(ZynCore* core, void* object);

/* ---- Lock callbacks. ---- */

/* Lock operations. */
#define ZYN_LOCK_ENSURE 1  /* make sure the lock file exists */
#define ZYN_LOCK_REMOVE 2  /* remove the lock file unless it is locked */
#define ZYN_LOCK_EXISTS 3  /* does the lock file exist */
#define ZYN_LOCK_TAKE 4    /* take the lock */
#define ZYN_LOCK_RELEASE 5 /* release the lock */
#define ZYN_LOCK_HELD 6    /* does any process (this one included) hold the lock */

/* What a lock callback receives. */
typedef struct ZynLockRequestRecord {
  uint16_t size;    /* sizeof(ZynLockRequestRecord) */
  uint16_t version; /* ZYN_VERSION */
  ZynCollection* collection;
  ZynSession* session; /* the session that opened the collection */
  uint32_t operation;  /* ZYN_LOCK_* */
  const char* file;    /* the lock file, internal name */
  /* The lock file's platform name; for an application's callback in the session's character
   * set. */
  const char* name;
  uint16_t retries; /* waits of 100 ms, twice over, before a busy lock gives up */
} ZynLockRequestRecord;

/* A lock callback: 0 or -2. The library's own take the session-global state as their argument;
 * an application's gets the collection's callback argument. */
typedef int (*ZynLockFn)(void* argument, ZynLockRequestRecord* record);

/* The default lock callback (gsv: the session-global state): lock files with byte-range locks
 * (open-file-description locks, so sessions of one process exclude each other as processes do).
 * Ensure makes a missing file (exclusively, two newline characters, never truncating one that
 * exists); remove takes the lock first and deletes the file only while holding it; take locks the
 * file and makes sure the name still names the locked file (retrying when it was removed
 * meanwhile); release, exists and held as named. 0 or -2 (also for a null record or an unknown
 * operation). */
ZYN_API int ZynLockDefault(void* gsv, ZynLockRequestRecord* record);
/* Does nothing: 0. */
ZYN_API int ZynLockNoop(void* argument, ZynLockRequestRecord* record);

ZYN_END_DECLS

#endif
