// The container layer's interface to the rest of the library (not exported): the file layer's
// kept handle, and what a device outside the layer's folder needs of the layer.
#ifndef ZYN_STORAGE_KCT_KCT_LIB_H
#define ZYN_STORAGE_KCT_KCT_LIB_H

#include <cstdint>

#include <zyn/kct.h>

// Watching a plain file ("KDEV"). Before the layer changes any byte of the file on the disk (a
// write, also a cache write-back, an extension or a truncation), it calls the file's watcher with
// the ranges about to change (an extension passes the range it adds, a truncation the range it
// cuts off); a non-zero answer fails the change before anything is touched. One watcher a file;
// KctWatch with a null function removes it, and the last close of the file forgets it. A watcher
// may read the file through its plain handle. 0, 1 when another watcher holds the file, -2 for a
// handle that is no plain file.
typedef struct KctRange {
  int32_t offset;
  int32_t length;
} KctRange;
typedef int (*KctWatchFn)(Gsv* gsv, uintptr_t argument, uint32_t file, const KctRange* ranges,
                          int count);
int KctWatch(Gsv* gsv, uint32_t file, KctWatchFn fn, uintptr_t argument);
// The plain file a handle's bytes live in: the handle without its cache bit for a "KDEV" file,
// the container's plain file for an entry of a packed file; 0 for any other handle.
uint32_t KctPlainFile(Gsv* gsv, uint32_t handle);
// Cuts a plain file (cached or not) to length bytes; the cached pages beyond go. 0 or -2.
int KctCut(Gsv* gsv, uint32_t handle, int32_t length);

// The file layer's kept handle. IO_isfile opens a file on "UIO" to test it; with the kept-handle
// switch on it hands the open handle to this layer, and the next KCT_open of the same name for
// reading (same kind, no options) gets it back without a second open.

// Switches keeping on or off (off closes a kept handle); returns the previous setting.
int KctKeepSwitch(Gsv* gsv, int on);
// Offers an open handle of kind for name. 1: the layer keeps it (and closed any handle kept
// before); 0: the switch is off or the name is too long, the caller still owns the handle.
int KctKeepHandle(Gsv* gsv, int kind, uint32_t handle, const char* name);

// ---- For devices outside the layer's folder (the packed-directory device of storage/kdir). ----

// Largest position a container file may reach: positions are signed 32-bit.
inline constexpr int64_t kKctMaxPos = INT32_MAX;

struct KcmPage;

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
  uint16_t refs;   // opens sharing the record
  bool dirty;      // the cache may hold changed pages of the file (false: it holds none)
  KcmPage* pages;  // the file's cached pages (the cache's own list)
};

// The default operations, where a device's table leaves a slot empty.
extern const KctDevice kCompoundDevice;

// Registers a cached file under file->handle (the handle without bit 30) / takes it out again;
// unregistering drops whatever pages of the file are still cached.
int KcmRegister(Gsv* gsv, KcmFile* file);
int KcmUnregister(Gsv* gsv, KcmFile* file);
// The record registered under handle (bit 30 ignored), or null; no message.
KcmFile* KcmFind(Gsv* gsv, uint32_t handle);
// Drops the cached pages of the file at or beyond length and cuts its sizes to length.
void KcmCut(Gsv* gsv, KcmFile* file, int32_t length);

// A cache record for a "KDIR" entry from the layer's pool, or null; and its return.
KcmFile* KctRecordTake(Gsv* gsv);
void KctRecordGive(Gsv* gsv, KcmFile* record);
// Cuts the file of a "KDEV" or "UIO" handle (bit 30: through the cache) to length bytes in
// place. 0 or -2 after a message.
int KctTruncate(Gsv* gsv, uint32_t handle, int32_t length);

// Reports a failure the message table of the system has no code for (code -3, class 2) and
// returns -2.
int KctFail(Gsv* gsv, const char* format, ...);

#endif
