// Shared between the container layer's sources: the package states, the device tables and
// the helpers the devices use. Nothing here is exported.
#ifndef ZYN_STORAGE_KCT_KCT_INTERNAL_H
#define ZYN_STORAGE_KCT_KCT_INTERNAL_H

#include <cstdint>
#include <vector>

#include <zyn/kct.h>
#include "runtime/gsv.h"

// Largest position a container file may reach: positions are signed 32-bit.
inline constexpr int64_t kKctMaxPos = INT32_MAX;

// A block lent by the default block operations.
struct KctBlock {
  KctBlock* next;
  uint32_t handle;
  int32_t offset;
  unsigned char* bytes;  // 1024 bytes from the low-level allocator
  uint16_t uses;
  uint16_t flags;  // 0x100: the bytes changed
};

// The block cache's record of a cached file. The pool slot of a "KDEV" file begins with it so
// the cache can serve the file from its slot.
struct KcmFile {
  KcmFile* next;
  uint32_t handle;
  int32_t logical_size;
  int32_t size;
  int32_t position;
  uint16_t flags;
  uint16_t clock;
  uint16_t refs;  // opens sharing the record
};

struct KcmState;

// Container-layer state (gsv->kct).
struct KctPkg {
  KctBlock* blocks = nullptr;  // blocks lent by the default block operations
  uint32_t tuning[3] = {0, 0, 0};
  int32_t cache_kbytes = 0;            // the size the block cache was asked for
  KcmState* kcm = nullptr;             // the block cache
  std::vector<KcmFile*> records;       // cache file records of "KDIR" entries, all made
  std::vector<KcmFile*> free_records;  // those not in use
  bool keep_on = false;                // kept-handle switch
  uint32_t kept_handle = 0;
  int kept_kind = 0;
  char kept_name[256] = {};
  unsigned char* scratch = nullptr;  // 64 KB, made on first use by the gather/scatter defaults
  int32_t scratch_size = 0;
};

// One file of the descriptor pool.
struct KdevSlot {
  KcmFile file;        // handle, size, flags word and reference count live here
  char* name;          // canonical name, session-heap copy; the slot's key
  uint32_t os_handle;  // container handle of the OS-level file, 0 while closed
  int32_t position;    // the descriptor's position, -1 when unset
  KdevSlot* prev;      // ring of slots with an open descriptor (most recent first)
  KdevSlot* next;
  KdevSlot* chain;  // next slot of the same name chain
  uint16_t mode;
  uint16_t stamp;  // use clock at the last open or reopen
  uint16_t score;  // eviction score; 0: used since the candidates were chosen
  uint16_t hash;
  uint8_t osdev;    // device index of the OS-level file
  uint8_t changed;  // written since the last write-through
  bool used;        // the slot is taken
  bool registered;  // the slot's record is registered with the block cache
};

// Descriptor-pool state (gsv->kdev).
struct KdevPkg {
  std::vector<KdevSlot*> slots;  // a slot's index is its number
  std::vector<int> free_slots;
  int ncand = 0;
  KdevSlot* cand[10] = {};
  int32_t limit = 0;
  int32_t open_count = 0;
  bool fixed = false;
  uint16_t clock = 0;
  KdevSlot ring{};  // sentinel of the open-descriptor ring
  KdevSlot* chains[256] = {};
  char nameguess[160] = {};
};

// Device tables.
extern const KctDevice kKdevDevice;
extern const KctDevice kCompoundDevice;
extern const KctDevice kCacheDevice;
extern const KctDevice kKdirDevice;

// ---- Block cache (kcm.cc). ----

// Makes the cache with kbytes pages (0: sized from the memory budget); 0 or -2.
int KcmStart(Gsv* gsv, int32_t kbytes);
// Writes every changed page back, drops all pages and frees the cache.
int KcmEnd(Gsv* gsv);
// Registers a cached file under file->handle (the handle without bit 30) / takes it out again;
// unregistering drops whatever pages of the file are still cached.
int KcmRegister(Gsv* gsv, KcmFile* file);
int KcmUnregister(Gsv* gsv, KcmFile* file);
// The record registered under handle (bit 30 ignored), or null; no message.
KcmFile* KcmFind(Gsv* gsv, uint32_t handle);
// Drops the cached pages of the file at or beyond length and cuts its sizes to length.
void KcmCut(Gsv* gsv, KcmFile* file, int32_t length);

// ---- Packed directory files (storage/kdir). ----

// Translates block-aligned transfers (at most 1024 bytes each) of entry handle eh in place to
// offsets of the container's device, allocating missing blocks and raising the entry's size to
// the furthest end; stores the container's device handle. 0 or -2 after a message.
int KdirMapWrite(Gsv* gsv, uint32_t eh, KctTransfer* entries, int count, uint32_t* device_out);
// A cache record for a "KDIR" entry from the layer's pool, or null; and its return.
KcmFile* KctRecordTake(Gsv* gsv);
void KctRecordGive(Gsv* gsv, KcmFile* record);
// Cuts the file of a "KDEV" or "UIO" handle (bit 30: through the cache) to length bytes in
// place. 0 or -2 after a message.
int KctTruncate(Gsv* gsv, uint32_t handle, int32_t length);

// The OS-file device: its operations, then the OS-level file operations they call, the way the
// size is found (null: by seeking to the end) and whether cached opens register with the block
// cache (0: never; "UIO" files are not served through the cache).
struct KctOsDevice {
  KctDevice dev;
  int index;
  int (*os_open)(Gsv* gsv, const char* name, int mode);
  int (*os_close)(Gsv* gsv, int fd);
  int32_t (*os_read)(Gsv* gsv, int fd, void* buffer, int32_t length, int32_t offset);
  int32_t (*os_write)(Gsv* gsv, int fd, const void* buffer, int32_t length, int32_t offset);
  int64_t (*os_seek)(Gsv* gsv, int fd, int64_t offset, int whence);
  int64_t (*os_getsize)(Gsv* gsv, int fd);
  int registers_cache;
};
extern const KctOsDevice kUioTable;

// The table that serves a handle, or null after reporting that its device is not available.
const KctDevice* KctTableOf(Gsv* gsv, uint32_t handle);

// Descriptor pool start and end (called by KCT_initialize and KCT_destroy).
int KdevStart(Gsv* gsv, uint32_t limit);
int KdevEnd(Gsv* gsv);
// The slot of a "KDEV" handle, or null after a message.
KdevSlot* KdevSlotOf(Gsv* gsv, uint32_t handle);
// The name of a "KDEV" handle's file, or null (no message).
const char* KdevNameOf(Gsv* gsv, uint32_t handle);

// Default-operation state.
void KctBlocksFree(Gsv* gsv);

// Reports a failure the message table of the system has no code for (code -3, class 2) and
// returns -2.
int KctFail(Gsv* gsv, const char* format, ...);

// True when a transfer of length bytes at offset (>= 0) stays inside the 2 GB position space;
// otherwise reports it for the handle and returns false.
bool KctRangeOk(Gsv* gsv, uint32_t handle, int64_t offset, int64_t length, const char* what);

#endif
