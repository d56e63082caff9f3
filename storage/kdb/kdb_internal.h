// The record database's in-memory model, shared by the package's sources: the package state, the
// descriptor (tables, fields, names), the handle and its per-table and per-heap state, the field
// drivers, and the helpers every seam uses (byte transfer, record counts, field lookup, failure
// reports). Nothing here is exported.
//
// Seams, one file each: kdb_descriptor.cc (descriptor text and layout), kdb_open.cc (open,
// create, classes, named instances), kdb_files.cc (headers, areas, record counts, bytes),
// kdb_field.cc (field access by number), kdb_print.cc (values as text), kdb_filter.cc (filters),
// kdb_name.cc (names and aliases), kdb_drv_*.cc (one storage kind each), kdb_index.cc (field
// state, indexes and bounds), kdb_commit.cc (commit, refresh, destroy, delete), kdb_journal.cc
// (rollback files), kdb_lock.cc (one writer a database).
#ifndef ZYN_STORAGE_KDB_KDB_INTERNAL_H
#define ZYN_STORAGE_KDB_KDB_INTERNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include <zyn/kdb.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"

struct DrvrRecord;
struct DrvrInstance;

// ---- Package state (gsv->kdb). ----

struct KdbInstance {
  KdbInstance* next;
  char* name;  // session heap
  KdbHandle* handle;
};

// A text read from the session's message database, kept for the next read of its code (a
// message reported on every search would otherwise read three records each time).
struct KdbTextMemo {
  KdbHandle* db;  // the database it was read from; null: empty
  int code;
  char group[64];
  char text[MSG_TEXT_SIZE];
};

inline constexpr int kKdbTextMemos = 8;

struct KdbPkg {
  KdbInstance* instances;
  int32_t compare_length;            // used by the index builder's string comparators
  KdbHandle* message_db;             // the session's message database, opened by the first read
  KdbTextMemo memos[kKdbTextMemos];  // by code modulo their number
};

// ---- Descriptor. ----

inline constexpr uint8_t kAreaPacked = 0x80;

struct KdbArea {
  char name[4];  // up to three characters
  uint32_t offset;
  uint32_t max_size;  // 0: the default
  uint8_t flags;      // kAreaPacked
  uint8_t priority;   // 0 to 3
};

struct KdbTable;

struct KdbField {
  KdbField* next;  // in its table
  KdbTable* table;
  char* name;
  char* display;  // display name (an alias marked as such), or null
  int number;
  int16_t width;
  uint8_t type;
  uint8_t flags;
  // Companions: field numbers, -1 when absent.
  int ix, mi, mx;
  int sz, of, fn;  // VAR: _SZ (-1 with an implied size), _OF; DSP: all three
  int rn, target;  // IND
  // FIX.
  uint16_t row_offset;
  // VAR heap area, DSP area.
  KdbArea area;
  int heap;  // VAR: heap ordinal
  // CON value (width bytes).
  unsigned char* value;
  // CMP configuration.
  void* compound;  // the compound stream's member list
  // IND.
  char* target_name;
  // AUT source: 0 DBNAME, 1 DBPATH, 2 SIRENAME, 3 SIREPATH, 4 DBROOT, 5 SIREROOT.
  int source;
  // EXT: own and effective driver specification and argument text; the connected driver.
  char* driver_spec;
  char* driver_args;
  const char* spec;
  const char* args;
  DrvrRecord* driver;
  DrvrInstance* instance;
  // Set while descriptor text is read: the field's aliases.
  int alias_count;
  char** aliases;
};

struct KdbTable {
  KdbTable* next;
  KdbField* fields;  // in order
  int number;
  int32_t num_records;  // fixed record count; 0: the count follows the file size
  int32_t max_records;  // 0: unlimited
  uint16_t row_width;
  KdbArea area;  // named by the table name
  char* driver_spec;
  char* driver_args;
};

struct KdbFieldRef {
  KdbTable* table;
  KdbField* field;
};

inline constexpr uint16_t kNameDisplay = 0x01;
inline constexpr uint16_t kNameAlias = 0x02;  // an alias of the field itself (main alias)
inline constexpr uint16_t kNameOwn = 0x04;    // the field's own name (not an alias)

struct KdbNameEntry {
  char* name;
  uint16_t flags;
  uint16_t position;
  int32_t field;
};

struct KdbDescriptor {
  HEAP* heap;  // every block of the descriptor lives here
  KdbTable* tables;
  KdbFieldRef* fields;  // by field number
  KdbNameEntry* names;  // sorted
  uint16_t name_count;
  uint16_t name_capacity;
  KdbHandle* owner;
  int32_t field_count;
  int32_t table_count;
  int32_t var_count;
  uint32_t flags;  // KDB_DESC_*
  uint16_t priority;
  char* driver_spec;
  char* driver_args;
  DrvrRecord* driver;
  int32_t refs;  // other handles borrowing it
};

// ---- Handle. ----

struct KdbTableState {
  int32_t count;  // current record count
  int32_t max;    // maximum record count, 0 unlimited
  uint32_t file;  // container handle of the table's area
};

struct KdbJournal;
struct KosLock;

struct KdbHandle {
  KdbDescriptor* descriptor;
  char* path;           // the full name as found (session heap)
  const char* display;  // the file-name part of path
  KdbTableState* tables;
  uint32_t* heaps;  // by heap ordinal
  uint32_t pack;    // container handle of the packed file, 0 when not open
  uint32_t flags;
  int32_t open_count;
  KdbHandle* sire;      // the class handle whose descriptor it borrows, or null
  bool writable;        // KDB_LAZY_WRITE: the files were switched to writing
  KdbJournal* journal;  // the rollback file of a handle that may write, or null
  KosLock* writer;      // the lock on the database file of a handle that may write, or null
};

// ---- Field drivers (one table per storage kind). ----

struct KdbFieldDriver {
  int (*entry_size)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, int32_t* size);
  int (*read_entry)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer,
                    int32_t size);
  int (*write_entry)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
                     int32_t length);
  int (*read_column)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, void* buffer,
                     int32_t size);
  int (*write_column)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end,
                      const void* data, int32_t size);
  int (*read_stream)(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr** out, int32_t record, int mode);
  int (*write_stream)(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr* stream, int32_t record);
  int (*read_huge)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer, int32_t size);
  int (*write_huge)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
                    int32_t length);
  int (*filter)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip);
};

extern const KdbFieldDriver kKdbConDriver;
extern const KdbFieldDriver kKdbFixDriver;
extern const KdbFieldDriver kKdbVarDriver;
extern const KdbFieldDriver kKdbDspDriver;
extern const KdbFieldDriver kKdbCmpDriver;
extern const KdbFieldDriver kKdbIndDriver;
extern const KdbFieldDriver kKdbExtDriver;
extern const KdbFieldDriver kKdbAutDriver;
extern const KdbFieldDriver kKdbWrmDriver;
extern const KdbFieldDriver kKdbDefaultDriver;

// The driver of a type byte (kinds 0 and 10-15: the default table).
const KdbFieldDriver* KdbDriverOf(uint8_t type);

// ---- Small helpers. ----

inline int KdbKind(const KdbField* f) {
  return f->type & KDB_KIND_MASK;
}
inline int KdbValueType(const KdbField* f) {
  return f->type & KDB_VALUE_MASK;
}
inline bool KdbIsInteger(int value_type) {
  return value_type == KDB_SIGNED || value_type == KDB_UNSIGNED || value_type == KDB_DATE ||
         value_type == KDB_XDATE;
}
inline int KdbAccess(const KdbHandle* h) {
  return static_cast<int>((h->flags >> 4) & 3);
}

// Largest record number plus one, and largest file position.
inline constexpr int64_t kKdbMaxPos = INT32_MAX;

// The field of a number, or null after -32501 (display name, number).
KdbField* KdbFieldOf(Gsv* gsv, KdbHandle* h, int field);
// The same without a message.
KdbField* KdbFieldQuiet(KdbHandle* h, int field);
// The field's name for messages: its name, or "(FID: n)" in buf.
const char* KdbFieldLabel(KdbHandle* h, int field, char buf[24]);

// Reports a failure that has no code of its own (code -4, class 2, the formatted text) and
// returns -2.
int KdbFail(Gsv* gsv, const char* format, ...);
// Reports out of memory (-32512) and returns -2.
int KdbNoMemory(Gsv* gsv);

// Silences every message but fatal ones for its scope.
class KdbQuiet {
 public:
  explicit KdbQuiet(Gsv* gsv);
  ~KdbQuiet();
  KdbQuiet(const KdbQuiet&) = delete;
  KdbQuiet& operator=(const KdbQuiet&) = delete;

 private:
  Gsv* gsv_;
  int mask_;
};

// A block of the session heap (huge when large) owned by a scope; Reserve keeps the contents.
class KdbBlock {
 public:
  explicit KdbBlock(Gsv* gsv) : gsv_(gsv) {}
  ~KdbBlock();
  KdbBlock(const KdbBlock&) = delete;
  KdbBlock& operator=(const KdbBlock&) = delete;
  // At least size bytes (at least 1); false after -32512.
  bool Reserve(int64_t size);
  unsigned char* data() const { return data_; }
  int32_t size() const { return size_; }

 private:
  Gsv* gsv_;
  unsigned char* data_ = nullptr;
  int32_t size_ = 0;
};

// Stored integers: width 1 to 4, little-endian; other widths read as 0.
int32_t KdbDecode(const unsigned char* bytes, int width, bool is_signed);
// Encodes value into width bytes; false (with a zero first byte) when it does not fit.
bool KdbEncode(unsigned char* bytes, int width, bool is_signed, int32_t value);

// ---- Files (kdb_files.cc). ----

// Reads or writes length bytes at offset of file (a table or heap area of h), swapping nibbles
// when the descriptor asks for it. 0, or -2 after -32466 / -32465 (or an offset beyond the 2 GB
// limit).
int KdbRead(Gsv* gsv, KdbHandle* h, uint32_t file, int64_t offset, int32_t length, void* buffer);
int KdbWrite(Gsv* gsv, KdbHandle* h, uint32_t file, int64_t offset, int32_t length,
             const void* data);
// The file's size, or -2 after a message.
int32_t KdbFileSize(Gsv* gsv, uint32_t file);
// Extends the file to at least size bytes (zeros); 0 or -2.
int KdbExtendTo(Gsv* gsv, uint32_t file, int64_t size);
// With KDB_LAZY_WRITE, switches every file of the handle to writing before the first write;
// 0, or -2 after -32470.
int KdbToWriting(Gsv* gsv, KdbHandle* h);
// Computes the record count of table t from its file; recounting allows extending a file that
// is shorter than a fixed count needs. 0 or -2.
int KdbRecount(Gsv* gsv, KdbHandle* h, int t, bool recounting);
// The maximum heap position of a VAR field.
int64_t KdbHeapLimit(const KdbHandle* h, const KdbField* f);
// The folder of the database path (up to and including its last '/'), or "" when none.
void KdbFolderOf(const char* path, char* out, int size);
// The separate file of an area: the database path with the area name as its extension (out:
// IO_NAME_SIZE bytes); false when it does not fit.
bool KdbAreaPath(const KdbHandle* h, const char* area, char* out);

// ---- Field state, indexes and bounds (kdb_index.cc). ----

inline constexpr uint8_t kStateStale = 0x01;
inline constexpr uint8_t kStateClusters = 0x02;
inline constexpr uint8_t kStateScattered = 0x04;

// The field's state byte (0x05 without the "$$f" table); -2 after a failed read.
int KdbStateGet(Gsv* gsv, KdbHandle* h, int field);
// Sets (on) or clears bits; writes only when the state changes. 0 or -2.
int KdbStateSet(Gsv* gsv, KdbHandle* h, int field, uint8_t bits, bool on);
// A driver's write slot (write_entry or write_huge).
using KdbWriteSlot = int (*)(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
                             int32_t length);
// Writes a value of a field that has an index or bounds through slot, keeping both in step
// (called by KDBF_write_entry). 0, or -2 after a message.
int KdbIndexedWrite(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
                    int32_t length, KdbWriteSlot slot);
// An index entry read as an integer: the record number without its cluster mark, and the mark.
int32_t KdbIndexEntry(const KdbField* index, int32_t raw);
bool KdbIndexMark(const KdbField* index, int32_t raw);
// KDB_find_ez without the security rule, over the first count positions (-1: all): where a key
// lies (indexed writes, filters, distinct values).
int KdbFindPlace(Gsv* gsv, KdbHandle* h, int field, int32_t count, uintptr_t key, int32_t* position,
                 int32_t* record);
// After a write to field f grew its table from before to after records: every other field of the
// table with a usable index or bounds takes its implicit value (zero bytes, or no value) at the
// new records, so its index lists them and its bounds include that value; after a bulk write
// (a column) they are marked stale instead. 0 or -2.
int KdbImplicitRecords(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t before, int32_t after,
                       bool bulk);
// The comparator key of a value as stored (integers decoded by the field's width and sign, a
// pointer for floats and texts, which key_text terminates when the bytes do not). false after
// -32512.
bool KdbKeyOf(const KdbField* f, const void* data, int32_t length, KdbBlock* key_text,
              uintptr_t* key);
// The bytes of a bound of f (at most 256, or f's width when f is fixed-width) into b (257 bytes),
// zero-terminated, and their size (0: the bound is empty). A database's own bounds are record 0
// of the bound field; a database that keeps bounds per record (a partition index) names it.
// 0 or -2.
int KdbReadBound(Gsv* gsv, KdbHandle* h, const KdbField* f, int bound, unsigned char* b,
                 int32_t* size, int32_t record = 0);
// Lets the index or the bounds decide a filter of [first, end) (steps the filter takes before it
// scans): 0 decided (the passing records' bits are set; bits[0] is record first), 1 undecided, -2
// after a message. fast_only: the bounds only, *answer 0 (none pass) or 1 (all pass).
int KdbFilterByIndex(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                     uintptr_t value, uint8_t* bits, bool fast_only, int* answer);

// Checks that records below end can be numbered by f's index entries (whose top bit is a
// cluster mark); 0, or -2 after a message.
int KdbIndexRoom(Gsv* gsv, KdbHandle* h, const KdbField* f, int64_t end);

// ---- Filters (kdb_filter.cc): the drivers' filter slots. ----

// Constant, automatic and write-once fields: the one value tested once, every bit or none.
int KdbFilterOnce(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                  uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip);
int KdbFilterFix(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip);
int KdbFilterVar(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip);
int KdbFilterInd(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip);
int KdbFilterExt(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, int op,
                 uintptr_t value, uint8_t* bits, void* work, int32_t work_size, int skip);

// ---- Streams (kdb_stream.cc). ----

// A memory stream over a zero-terminated huge block of the session heap, which it takes over
// (freed here when the stream cannot be made); 0 or -2.
int KdbTextStream(Gsv* gsv, Tstr** out, char* block);
// The kind of file stream a caller's stream mode asks for (buffers, lines or a file reference;
// buffers for anything else). The other bits of a mode are never taken from a caller: the
// database's files are neither closed nor deleted by a stream.
inline int KdbStreamKind(int mode) {
  const int kind = mode & 0x0F;
  return kind >= TSTR_FILE_BUFFERS && kind <= TSTR_FILE_REF ? kind : TSTR_FILE_BUFFERS;
}
// The default stream of a field: its printed value (at most 256 bytes) in a memory stream.
int KdbPrintedStream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr** out, int32_t record, int mode);

// ---- Descriptors (kdb_descriptor.cc). ----

// Loads the descriptor text of h->path. 0 loaded (h owns it), 1 the text is an instance
// descriptor (cls receives its class name, IO_NAME_SIZE bytes), -2 after a message.
int KdbDescriptorLoad(Gsv* gsv, KdbHandle* h, char* cls);
// Frees an owned descriptor and everything it holds.
void KdbDescriptorFree(Gsv* gsv, KdbDescriptor* d);

// ---- Names (kdb_name.cc). ----

// Builds the name table from the fields' own names; 0 or -2.
int KdbNamesBuild(Gsv* gsv, KdbHandle* h);

// ---- Visiting the files of a handle (kdb_commit.cc). ----

// Calls visit(file) for every heap file (by heap ordinal) and then every table file (in table
// order); the packed file is not visited. false when any visit answered false (all are made).
template <typename Visit>
bool KdbEachFile(KdbHandle* h, Visit&& visit) {
  bool ok = true;
  const KdbDescriptor* d = h->descriptor;
  if (d != nullptr && h->heaps != nullptr)
    for (int i = 0; i < d->var_count; ++i)
      if (h->heaps[i] != 0 && !visit(h->heaps[i])) ok = false;
  if (d != nullptr && h->tables != nullptr)
    for (int t = 0; t < d->table_count; ++t)
      if (h->tables[t].file != 0 && !visit(h->tables[t].file)) ok = false;
  return ok;
}
// Synchronises every file of h with flags (the packed file last, or first when the flags reread
// or truncate, which then also count every table again); false when any failed.
bool KdbSyncAll(Gsv* gsv, KdbHandle* h, int flags);

// ---- Rollback files (kdb_journal.cc). ----

// Starts the rollback file of a handle that may write, once its files are open. 0 or -2.
int KdbJournalStart(Gsv* gsv, KdbHandle* h);
// A commit point: every file of h is written through; nothing is left to roll back. 0 or -2.
int KdbJournalCommitted(Gsv* gsv, KdbHandle* h);
// Undoes every change since the last commit point on the disk (the cached changes must have been
// dropped first; the caller reads sizes and counts again afterwards). 0 or -2.
int KdbJournalRollback(Gsv* gsv, KdbHandle* h);
// Stops the rollback file: removed, unless keep and it still holds changes to roll back (the
// next open does that).
void KdbJournalEnd(Gsv* gsv, KdbHandle* h, bool keep);
// Before a database at path is opened: rolls back what an interrupted writer left (discard: only
// forgets it, for a database that is made anew). 0, or -2 when changes cannot be rolled back.
int KdbJournalRecover(Gsv* gsv, const char* path, bool discard);

// ---- New names for a database's files (kdb_replace.cc). ----

// A file of the new database (from) and the name it takes (to), both in the database's folder.
struct KdbNaming {
  std::string from, to;
};
// Gives the files their names in one crash-safe step through a rename record beside database
// (the new database file's path), the database file being the last of files; stale names (files
// of the old database the new one does not name) go afterwards, and the sources' own names too
// unless keep_sources. 0, or -2 after a message (before the record is in place nothing changed;
// after it the next open finishes the change).
int KdbReplaceNames(Gsv* gsv, const std::string& database, const std::vector<KdbNaming>& files,
                    const std::vector<std::string>& stale, bool keep_sources);
// Before a database at path is opened or replaced: finishes a change of its names that a crash
// interrupted, and drops one that was never decided. 0, or -2 after a message (a change that its
// renamer is still making, or a damaged record).
int KdbReplaceRecover(Gsv* gsv, const char* path);

// ---- One writer a database (kdb_lock.cc). ----

// Whether a handle opened with flags may write (and so needs the writer's lock and a rollback
// file).
inline bool KdbMayWrite(uint32_t flags) {
  return ((flags >> 4) & 3) != 0 || (flags & KDB_LAZY_WRITE) != 0;
}
// Takes the writer's lock on the database file path (created empty when missing, with the
// session's creation mask) for a handle that may write: 0 with *out, or -2 after -32386 when
// another handle, in this process or another, holds it.
int KdbWriterLock(Gsv* gsv, const char* path, KosLock** out);
// Takes a shared lock on the database file path, which no writer can take while it is held: 0
// with *out (null when the file does not exist), 1 (no message) when a writer holds the
// database, -2 after a message. For the operations that replace a database's files.
int KdbNoWriter(Gsv* gsv, const char* path, KosLock** out);
// Releases a lock of either kind (null is accepted).
void KdbLockFree(KosLock* lock);

// ---- The message database (kdb_msgdb.cc). ----

// Installs the message package's hook that reads the session's texts (start-up).
void KdbInstallMessageDb(Gsv* gsv);

// ---- Handles (kdb_open.cc, kdb_commit.cc). ----

// A new handle for path (copied) with flags; null after -32512.
KdbHandle* KdbHandleNew(Gsv* gsv, const char* path, uint32_t flags);
// Ends a handle whatever its open count, closing its files with close_flags.
int KdbHandleEnd(Gsv* gsv, KdbHandle* h, int close_flags);
// Takes a handle out of the list of named instances (nothing when it is not in it).
void KdbInstanceRemove(Gsv* gsv, KdbHandle* h);

#endif
