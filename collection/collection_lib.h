// The collection package's interface to the rest of the library (not exported): the collection
// handle (API object type 23), its mode blocks and the records the workers share.
//
// The handle embeds the records the lower packages read of a collection: the index object of the
// word index and the partitions (FwIndexObj) and the gateway binding of the document pipeline
// (KgwBinding). Everything here runs under the API semaphore (or the one thread of a session
// without threads): the core's slot map, its list of collections and the session lists have no
// lock of their own.
#ifndef ZYN_COLLECTION_COLLECTION_LIB_H
#define ZYN_COLLECTION_COLLECTION_LIB_H

#include <stddef.h>

#include <zyn/collection.h>
#include <zyn/fname.h>
#include <zyn/fw.h>
#include <zyn/kgw.h>

#include "api/frame/frame_lib.h"

struct Task;
struct PartDbs;

// The assist-file record of a handle: the assists directory and the current revision names.
struct ZynAstFiles {
  char* directory;
  char about_path[IO_NAME_SIZE];  // the current about revision, or the pattern
  uint32_t about_date;
  uint16_t field_count;
  ZynAboutField* fields;
  char wld_path[IO_NAME_SIZE];
  char ngm_path[IO_NAME_SIZE];
};

// The field schema of a collection: the fields of its document table and their aliases.
struct ZynSchemaField {
  char* name;
  char* alias;  // or null
  uint8_t visible;
};
struct ZynSchema {
  uint16_t count;
  ZynCollField* fields;  // count entries handed to GetInfo (names, types, aliases)
  char** names;          // the heap copies the entries point to
};

// The layout paths of a collection (zynIdxLayout), each at most IO_NAME_SIZE bytes.
enum ZynLayoutPath {
  kPathLock,
  kPathPddDir,
  kPathPddCurrent,
  kPathPddTemp,
  kPathTrans,
  kPathDataLog,
  kPathTempLog,
  kPathWork,
  kPathStyleBase,
  kPathPartsName,
  kPathParts,
  kPathTemp,
  kPathLog,
  kPathLogLock,
  kPathMorgue,
  kPathStatus,
  kPathTopicIdx,
  kPathCount
};

// Open states.
inline constexpr int32_t kOpenMap = 3;
inline constexpr int32_t kOpen10 = 5;
inline constexpr int32_t kOpen11 = 6;
inline constexpr int32_t kOpenCurrent = 7;

// Status values of the handle (the status file).
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusDown = 1;
inline constexpr uint32_t kStatusRepair = 2;

inline constexpr int kSlotCount = 128;

// The collection handle (type 23).
struct ZynCollection {
  ZynObject object;  // parent: the core
  ZynCollection* next_core;
  uintptr_t user_data;
  ZynCore* core;
  ZynSession* session;
  ZynCollection* next_session;
  KdbHandle* pdd;
  ZynPddPart* parts;
  uint32_t next_key;
  uint16_t slot;
  uint16_t use_count;
  uint16_t service_level;
  Task* service_task;
  char* given_path;
  char* name;
  char* paths[kPathCount];
  uint32_t pdd_date;
  uint32_t load_time;
  uint32_t highest_part;
  uint32_t revision;
  uint32_t status_date;
  uint32_t status;
  ZynAstFiles* assists;
  void* reap_scratch;
  uint32_t transaction_time;
  // The transaction log's marks and the planner's counters (trn.h).
  uint32_t* part_marks;  // part numbers named in the log, part_mark_count of them
  int32_t part_mark_count;
  int32_t part_mark_capacity;
  uint32_t plan_counter;     // plannings since maintenance last came first
  uint32_t clean_run;        // consecutive CLEAN transactions
  uint32_t disk_check_time;  // last free-space check of a pass
  uint8_t disk_short;        // that check found too little space
  uint32_t last_work;
  uint32_t last_pending_check;
  ZynMode* policy;
  ZynMode* modes;
  KgwBinding binding;  // the gateway session, its "DOCUMENTS" table, the paths and user data
  ZynSchema* schema;
  ZynCollAlias* aliases;
  uint16_t alias_count;
  KdbHandle* style_ddd;
  KdbHandle* style_did;
  KdbHandle* style_pdd;
  FwSchema* fw_schema;
  FwIndexObj index;  // what the word index and the partitions read of the collection
  uint8_t work_pending;
  uint8_t being_created;
  uint8_t immediate;
  ZynCollStatusFn status_callback;
  void* status_arg;
  uint32_t status_mask;
  ZynLockFn lock_callback;
  void* lock_arg;
  uintptr_t fw_values[2];
  int32_t open_state;
  char* short_name;
  uint16_t map_count;
  ZynCollection** map_members;
  uint8_t* map_owned;
  uint8_t forced_read_only;
  uint8_t service_flags;
  uint32_t temp_counter;
  uint32_t live_docs;
  uint32_t last_refresh;
  uint8_t in_recovery;
  uintptr_t gateway_values[2];
  Task* work_waiter;  // the task waiting for immediate work on the collection, or null
  // The log and maps (collfiles.h).
  uint16_t map_tree_count;  // collections in the tree below a map
  uint8_t log_off;          // a log append failed: no further entry is tried
  uint8_t log_busy;         // an append runs (a message it raises is not logged again)
};

// Service flags.
inline constexpr uint8_t kServiceIdle = 1;
inline constexpr uint8_t kServiceStop = 2;
inline constexpr uint8_t kServiceEnding = 4;

// The service flags are read and changed by the collection's index task and by the API caller
// that stops it, on different threads: every access is atomic, so neither loses the other's
// change, and sequentially consistent, so that of a caller setting kServiceStop and a task
// setting kServiceIdle at least one sees the other's flag.
inline uint8_t SvcFlags(const ZynCollection* c) {
  return __atomic_load_n(&c->service_flags, __ATOMIC_SEQ_CST);
}
inline uint8_t SvcSet(ZynCollection* c, uint8_t bits) {
  return __atomic_fetch_or(&c->service_flags, bits, __ATOMIC_SEQ_CST);
}
inline void SvcClear(ZynCollection* c, uint8_t bits) {
  __atomic_fetch_and(&c->service_flags, static_cast<uint8_t>(~bits), __ATOMIC_SEQ_CST);
}
inline void SvcStore(ZynCollection* c, uint8_t bits) {
  __atomic_store_n(&c->service_flags, bits, __ATOMIC_SEQ_CST);
}

// The first document key of a slot.
inline uint32_t ZynSlotBase(uint16_t slot) {
  return static_cast<uint32_t>(slot - 1) << 24;
}

namespace zyn_coll {

// Formats into out (size bytes) as snprintf does; false when the text does not fit (the output
// is then empty: a name is refused, never cut).
bool Fmt(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A heap copy (session heap), or null after a report of memory.
char* Copy(Gsv* gsv, const char* text);
void Free(Gsv* gsv, void* block);
// ASCII case-insensitive equality (mode, field and alias names).
bool SameName(const char* a, const char* b);
// Writes data to path all or nothing: a fresh exclusive temporary in dir (null: path's own
// folder), written, flushed and renamed over path. 0, or -2 after a message.
int WriteFileDurable(Gsv* gsv, const char* path, const char* dir, const void* data, size_t length);
// The latest revision of directory into out (IO_NAME_SIZE bytes; unchanged when none), with the
// extension's case as the file has it. 0 or -2.
int RevLast(Gsv* gsv, const char* directory, char* out, const char* pattern, const char* extension);
// Record 0 of a text field, at most size - 1 bytes, NUL-terminated (empty when the record has
// none). 0 or -2.
int ReadText(Gsv* gsv, KdbHandle* db, const char* field, char* out, int size);
// Reads a whole file of at most limit bytes into a heap block (NUL appended). 0, 1 when the file
// is missing, -2 after a message (too long, unreadable).
int ReadFileBounded(Gsv* gsv, const char* path, size_t limit, char** out, size_t* length);
// Copies a file all or nothing (a temporary of dir, flushed, renamed). 0 or -2.
int CopyFileDurable(Gsv* gsv, const char* to, const char* from, const char* dir);
// The session-global state of a handle.
inline Gsv* GsvOf(ZynCollection* c) {
  return c->core->gsv;
}

}  // namespace zyn_coll

#endif
