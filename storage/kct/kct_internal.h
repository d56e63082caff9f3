// Shared between the container layer's own sources: the package states, the device tables and
// the helpers its devices use. Nothing here is exported.
#ifndef ZYN_STORAGE_KCT_KCT_INTERNAL_H
#define ZYN_STORAGE_KCT_KCT_INTERNAL_H

#include <cstdint>
#include <vector>

#include <zyn/kct.h>
#include "runtime/gsv.h"
#include "storage/kct/kct_lib.h"
#include "storage/kdir/kdir_lib.h"

// A block lent by the default block operations.
struct KctBlock {
  KctBlock* next;
  uint32_t handle;
  int32_t offset;
  unsigned char* bytes;  // 1024 bytes from the low-level allocator
  uint16_t uses;
  uint16_t flags;  // 0x100: the bytes changed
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
  uint8_t osdev;     // device index of the OS-level file
  uint8_t changed;   // written since the last write-through
  bool used;         // the slot is taken
  bool registered;   // the slot's record is registered with the block cache
  KctWatchFn watch;  // called before the file changes on the disk (KctWatch), or null
  uintptr_t watch_argument;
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
extern const KctDevice kCacheDevice;

// ---- Block cache (kcm.cc). ----

// Makes the cache with kbytes pages (0: sized from the memory budget); 0 or -2.
int KcmStart(Gsv* gsv, int32_t kbytes);
// Writes every changed page back, drops all pages and frees the cache.
int KcmEnd(Gsv* gsv);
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

// True when a transfer of length bytes at offset (>= 0) stays inside the 2 GB position space;
// otherwise reports it for the handle and returns false.
bool KctRangeOk(Gsv* gsv, uint32_t handle, int64_t offset, int64_t length, const char* what);

#endif
