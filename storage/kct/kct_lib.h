// The container layer's interface to the rest of the library (not exported): the file layer's
// kept handle, and what a device outside the layer's folder needs of the layer.
#ifndef ZYN_STORAGE_KCT_KCT_LIB_H
#define ZYN_STORAGE_KCT_KCT_LIB_H

#include <cstdint>

#include <zyn/kct.h>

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
