// The container layer: package state, dispatch by handle, open and close, and the transfer
// entry points. Each call picks the device table from the handle's bits and forwards to one
// slot; an empty slot is resolved here, in one place (Slot below).
#include <cstdarg>
#include <cstring>
#include <new>

#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/utl.h>
#include "storage/kct/kct_internal.h"
#include "storage/kct/kct_lib.h"

namespace {

// The slot of dev, or the "Compound" default when dev leaves it empty.
template <typename F>
F Slot(F KctDevice::*member, const KctDevice* dev) {
  // The result is called without a null test, so kCompoundDevice must fill each slot that is
  // fetched this way: read, write, block_read, block_free, multi_read, multi_write and extend.
  // Slots with no default (getsize, seek, setflags, sync, opencnt) are tested by their callers,
  // which answer KCT_E_NOOP.
  F f = dev->*member;
  return f != nullptr ? f : kCompoundDevice.*member;
}

int NotStarted(Gsv* gsv) {
  return KctFail(gsv, "container files: the layer is not started");
}

// Zero passes here. KCT_read and KCT_write then return 0 for it before they look at the buffer, so
// an empty transfer may come with a null buffer.
bool LengthOk(Gsv* gsv, uint32_t handle, int32_t length, const char* what) {
  if (length >= 0) return true;
  KctFail(gsv, "%s: %s of a negative length (%d bytes)", KCT_nameguess(gsv, handle), what, length);
  return false;
}

// Checks every entry of a gather/scatter list before any byte moves.
bool EntriesOk(Gsv* gsv, uint32_t handle, const KctTransfer* entries, int count, const char* what) {
  if (count > 0 && entries == nullptr) {
    KctFail(gsv, "%s: %s of %d entries without an entry list", KCT_nameguess(gsv, handle), what,
            count);
    return false;
  }
  // An entry needs just one of its two buffers, and an entry of length 0 needs neither. The first
  // bad entry ends the check with its index in the message, and the caller transfers nothing.
  for (int i = 0; i < count; ++i) {
    const KctTransfer& e = entries[i];
    if (e.offset < 0 || e.length < 0 ||
        (e.length > 0 && e.buffer == nullptr && e.buffer2 == nullptr)) {
      KctFail(gsv, "%s: %s entry %d is invalid (offset %d, %d bytes)", KCT_nameguess(gsv, handle),
              what, i, e.offset, e.length);
      return false;
    }
    // KctRangeOk has already reported the failure, so no second message follows.
    if (!KctRangeOk(gsv, handle, e.offset, e.length, what)) return false;
  }
  return true;
}

// Closes and forgets the kept handle.
void DropKept(Gsv* gsv, KctPkg* st) {
  if (st->kept_handle == 0) return;
  uint32_t h = st->kept_handle;
  // The slot is emptied before the close, so nothing that runs during KCT_close can find the
  // handle here and use or close it again.
  st->kept_handle = 0;
  st->kept_name[0] = '\0';
  KCT_close(gsv, h, 0);
}

// A session-heap copy of name in canonical form, with room for the normaliser; null after a
// failure (reported when the name is too long).
char* CanonicalCopy(Gsv* gsv, const char* name) {
  size_t n = strlen(name);
  // The cap comes before the allocation and also keeps the casts to int and uint32_t below exact.
  if (n > 4096) {
    KctFail(gsv, "container files: a file name of %d bytes is too long", static_cast<int>(n));
    return nullptr;
  }
  // At least 260 bytes are taken: a name of 5 characters gets 260, one of 300 gets 301. The caller
  // owns the copy and has to release it with HEAP_free on each of its paths.
  size_t room = n + 1 < 260 ? 260 : n + 1;
  char* copy =
      static_cast<char*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(room), HEAP_NO_COLOR));
  if (copy == nullptr) return nullptr;
  memcpy(copy, name, n + 1);
  IO_fname_fixup(gsv, copy);  // null: the name stays as given
  return copy;
}

// Serves both the kind given to KCT_open and the index bits of a handle. Both UIO indexes give the
// same table address, so comparing a device with &kUioTable.dev covers the two of them.
const KctDevice* DeviceByIndex(int index) {
  switch (index) {
    case KCT_DEV_KDEV:
      return &kKdevDevice;
    case KCT_DEV_UIO:
    case KCT_DEV_UIO2:
      return &kUioTable.dev;
    default:
      return nullptr;
  }
}

}  // namespace

// Formats the text, sends it as an error message and returns -2, so a caller can report and fail
// in one return statement. Functions that return bool or a pointer call it for the message and
// drop the result.
int KctFail(Gsv* gsv, const char* format, ...) {
  char text[MSG_TEXT_SIZE];
  va_list args;
  va_start(args, format);
  int n = STR_vsprintf(gsv, text, sizeof text, format, args);
  va_end(args);
  // A failed format leaves no text to rely on, so a fixed one replaces it and the message still
  // goes out.
  if (n < 0) strcpy(text, "container files: failure");
  MSG_message(gsv, MCLASS_ERROR, MSG_S_VERBATIM, text);
  return -2;
}

// The 64-bit parameters keep the sum from wrapping: offset 2147483000 plus 1000 bytes gives
// 2147484000, which no int32_t could hold. A range may end exactly at kKctMaxPos. Negative values
// are not caught here; callers sort them out first.
bool KctRangeOk(Gsv* gsv, uint32_t handle, int64_t offset, int64_t length, const char* what) {
  if (offset + length <= kKctMaxPos) return true;
  KctFail(gsv, "%s: %s of %ld bytes at offset %ld passes the 2 GB limit of container files",
          KCT_nameguess(gsv, handle), what, static_cast<long>(length), static_cast<long>(offset));
  return false;
}

// The tests go from the cache bit to the directory bit to the device index in bits 24 to 27, and
// the order matters: a cached handle still carries the bits of the device under it, but has to
// reach the cache device. With neither flag set, 0x02000005 gives index 2. Failures are reported
// here, so callers just return -2 on null.
const KctDevice* KctTableOf(Gsv* gsv, uint32_t handle) {
  if (handle & KCT_HANDLE_CACHE) {
    if (gsv != nullptr && gsv->kct != nullptr && gsv->kct->kcm != nullptr) return &kCacheDevice;
    KctFail(gsv, "container handle 0x%lX: the block cache is not started",
            static_cast<unsigned long>(handle));
    return nullptr;
  }
  if (handle & KCT_HANDLE_KDIR) return &kKdirDevice;
  const KctDevice* dev = DeviceByIndex(static_cast<int>((handle >> 24) & 15));
  if (dev == nullptr)
    KctFail(gsv, "0x%lX is not a container handle", static_cast<unsigned long>(handle));
  return dev;
}

// Hands out a record in its freshly constructed state, whether it is new or reused, and null when
// there is no memory. The records list keeps ownership throughout; free_records only names those
// that are idle.
KcmFile* KctRecordTake(Gsv* gsv) {
  KctPkg* st = gsv->kct;
  KcmFile* r = nullptr;
  if (!st->free_records.empty()) {
    r = st->free_records.back();
    st->free_records.pop_back();
  } else {
    r = new (std::nothrow) KcmFile();
    if (r == nullptr) return nullptr;
    try {
      st->records.push_back(r);
      st->free_records.reserve(st->records.size());
    } catch (...) {
      delete r;
      return nullptr;
    }
  }
  *r = KcmFile{};
  return r;
}

// The record stays owned by the records list and is merely marked idle. Give each record back once
// per take: a second push would let KctRecordTake hand the same record to two users, and would use
// up room reserved for another.
void KctRecordGive(Gsv* gsv, KcmFile* record) {
  // Room for every record was reserved when it was made, so this cannot throw.
  gsv->kct->free_records.push_back(record);
}

extern "C" {

// The first call makes the package state; a later one tears down what the state holds and starts
// over in the same object. When a start step fails the state stays allocated, and KCT_destroy
// releases it.
ZYN_API int KCT_initialize(Gsv* gsv, uint32_t file_limit, int32_t cache_kbytes) {
  if (gsv == nullptr) return -2;
  if (gsv->kct == nullptr) {
    gsv->kct = new (std::nothrow) KctPkg();
    if (gsv->kct == nullptr) return -2;
  } else {
    // All of this needs the old state, so it runs before the assignment below resets it. The kept
    // handle goes before KcmEnd because it may be a cached one, and KctTableOf refuses those once
    // kcm is null. The records are raw pointers, so they are deleted by hand.
    KctBlocksFree(gsv);
    DropKept(gsv, gsv->kct);
    KcmEnd(gsv);
    kos_free(gsv->kct->scratch);
    for (KcmFile* r : gsv->kct->records) delete r;
    *gsv->kct = KctPkg();
  }
  gsv->kct->cache_kbytes = cache_kbytes;
  if (KcmStart(gsv, cache_kbytes) < 0) return -2;
  return KdevStart(gsv, file_limit) < 0 ? -2 : 0;
}

// Without a started package there is nothing to do and the result is 0, so a second call does no
// harm. A failing step does not stop the teardown: -2 from KdevEnd replaces the result of KcmEnd,
// and the rest is freed either way.
ZYN_API int KCT_destroy(Gsv* gsv) {
  if (gsv == nullptr || gsv->kct == nullptr) return 0;
  KctPkg* st = gsv->kct;
  // With keeping switched off, KctKeepHandle declines any handle offered while the layer shuts
  // down, so none is left behind after DropKept.
  st->keep_on = false;
  DropKept(gsv, st);
  KctBlocksFree(gsv);
  int rc = KcmEnd(gsv);
  if (KdevEnd(gsv) < 0) rc = -2;
  for (KcmFile* r : st->records) delete r;
  kos_free(st->scratch);
  st->scratch = nullptr;
  st->scratch_size = 0;
  // The state goes with the session: nothing outlives the heaps it was made beside.
  delete st;
  gsv->kct = nullptr;
  return rc;
}

// Bits 0 to 2 of mask select the entries of tuning, and higher bits are ignored. The value 1 is
// stored as 95: mask 5 with value 1 sets entries 0 and 2 to 95 and returns 95. Before the start
// nothing is stored and value comes back unchanged.
ZYN_API int KCT_set_state(Gsv* gsv, int mask, int value) {
  if (gsv == nullptr || gsv->kct == nullptr) return value;
  uint32_t v = value == 1 ? 95u : static_cast<uint32_t>(value);
  for (int k = 0; k < 3; ++k)
    if (mask & (1 << k)) gsv->kct->tuning[k] = v;
  return static_cast<int>(v);
}

}  // extern "C"

// Returns the previous setting as 0 or 1 so that a caller can put it back. Switching off also
// closes the kept handle at once.
int KctKeepSwitch(Gsv* gsv, int on) {
  if (gsv == nullptr || gsv->kct == nullptr) return 0;
  int previous = gsv->kct->keep_on ? 1 : 0;
  gsv->kct->keep_on = on != 0;
  if (!on) DropKept(gsv, gsv->kct);
  return previous;
}

// A result of 1 means the layer has taken over the handle and will close it or hand it to a later
// KCT_open. On 0 it still belongs to the caller, who must close it.
int KctKeepHandle(Gsv* gsv, int kind, uint32_t handle, const char* name) {
  if (gsv == nullptr || gsv->kct == nullptr || !gsv->kct->keep_on || name == nullptr) return 0;
  KctPkg* st = gsv->kct;
  char* canonical = CanonicalCopy(gsv, name);
  if (canonical == nullptr) return 0;
  size_t n = strlen(canonical);
  int kept = 0;
  // A name that does not fit kept_name is not kept, and the handle kept before it stays. Otherwise
  // the earlier one is closed first, as there is room for one only.
  if (n < sizeof st->kept_name) {
    DropKept(gsv, st);
    memcpy(st->kept_name, canonical, n + 1);
    st->kept_handle = handle;
    // Kind 0 is stored as KCT_DEV_UIO, just as KCT_open resolves it, so that the two compare
    // equal. Only the low four bits are stored, so an open whose kind has further bits besides the
    // cached one does not match.
    st->kept_kind = (kind & 15) == 0 ? KCT_DEV_UIO : (kind & 15);
    kept = 1;
  }
  HEAP_free(gsv, nullptr, canonical);
  return kept;
}

extern "C" {

// Checks the arguments, picks the device from kind, brings the name into canonical form, tries the
// kept handle and only then asks the device to open. The handle is set to 0 at the start, so a
// caller sees no stale value after an early failure.
ZYN_API int KCT_open(Gsv* gsv, int kind, uint32_t* handle_out, const char* name, int mode,
                     int flags, const KctOption* options) {
  if (handle_out == nullptr) return KctFail(gsv, "KCT_open: no place for the handle");
  *handle_out = 0;
  if (gsv == nullptr || gsv->kct == nullptr) return NotStarted(gsv);
  if (name == nullptr) return KctFail(gsv, "KCT_open: no file name");
  KctPkg* st = gsv->kct;

  // The cached bit is handled in this function and not passed to the device. A device index of 0
  // means KCT_DEV_UIO.
  int pass_kind = kind & ~KCT_KIND_CACHED;
  if ((pass_kind & 15) == 0) pass_kind |= KCT_DEV_UIO;
  const KctDevice* dev = (kind & KCT_KIND_KDIR) ? &kKdirDevice : DeviceByIndex(pass_kind & 15);
  if (dev == nullptr) return KctFail(gsv, "%s: no container device %d", name, pass_kind & 15);
  // OS files are never served through the cache: a cached open of one is an open of the file.
  bool cached = (kind & KCT_KIND_CACHED) && dev != &kUioTable.dev;
  if (cached) {
    if (st->kcm == nullptr) return KctFail(gsv, "%s: the block cache is not started", name);
    flags |= KCT_FLAG_CACHED;
  }

  char* canonical = CanonicalCopy(gsv, name);
  if (canonical == nullptr) return -2;

  int access = mode & KCT_ACCESS_MASK;
  // An open that gets this far uses up the kept handle: a matching plain read takes it over,
  // anything else closes it before the device opens the file.
  if (st->kept_handle != 0) {
    // A confined open checks the file it opens itself: the kept one was opened without checks.
    bool reuse = st->kept_kind == pass_kind && access == KCT_ACCESS_READ && options == nullptr &&
                 !(mode & KCT_MODE_CONFINED) &&
                 (flags & 0xFFFF & ~(KCT_FLAG_READONLY | KCT_FLAG_CACHED)) == 0 &&
                 strcmp(st->kept_name, canonical) == 0;
    // Ownership passes to the caller, so the slot is cleared without a close. The handle goes out
    // just as it was kept.
    if (reuse) {
      *handle_out = st->kept_handle;
      st->kept_handle = 0;
      st->kept_name[0] = '\0';
      HEAP_free(gsv, nullptr, canonical);
      return 0;
    }
    DropKept(gsv, st);
  }
  if (access == KCT_ACCESS_READ) flags |= KCT_FLAG_READONLY;
  // The canonical name is freed right after this call, so a device has to copy whatever it wants
  // to keep of it.
  int rc = dev->open(gsv, dev, pass_kind, handle_out, canonical, mode, flags, options);
  HEAP_free(gsv, nullptr, canonical);
  // The bit is added only after a successful open. From then on KctTableOf sends each call with
  // this handle to the cache device.
  if (rc >= 0 && cached) *handle_out |= KCT_HANDLE_CACHE;
  return rc;
}

// Translates use into a device kind and leaves the open to KCT_open. The paths that return before
// that call clear handle_out themselves, since KCT_open is not there to do it.
ZYN_API int KCT_attach(Gsv* gsv, int use, int cached, uint32_t* handle_out, const char* name,
                       int mode, int flags, const KctOption* options) {
  int kind;
  switch (use) {
    case 1:
      if (name == nullptr) {
        // A generated name is created exclusively, so nothing that appeared under it meanwhile
        // (a file or a link planted there) is opened instead.
        mode |= KCT_MODE_EXCL;
        // A file that is only now being created has nothing to read, so read access is raised to
        // one that can fill it.
        if ((mode & KCT_ACCESS_MASK) == KCT_ACCESS_READ) mode |= KCT_ACCESS_TRUNCATE;
        name = IO_gentmp(gsv);
        if (name == nullptr) {
          if (handle_out) *handle_out = 0;
          return KctFail(gsv, "no temporary file name could be made");
        }
      }
      flags |= KCT_FLAG_TEMP;
      kind = KCT_DEV_KDEV;
      break;
    case 2:
    case 4:
    case 5:
      kind = KCT_DEV_KDEV;
      break;
    case 3:
    case 6:
      kind = KCT_DEV_UIO;
      cached = 0;  // OS files are never cached this way
      break;
    default:
      if (handle_out) *handle_out = 0;
      return UTL_internal_error(gsv, KCT_E_ATTACH, "error %d", KCT_E_ATTACH);
  }
  if (cached) kind |= KCT_KIND_CACHED;
  return KCT_open(gsv, kind, handle_out, name, mode, flags, options);
}

// The sync slot is called directly, so the early return in KCT_sync does not apply and the device
// sees the closing flag. The close runs even after a failed sync, so that the handle is not
// leaked; the sync error is returned in preference to the result of the close.
ZYN_API int KCT_close(Gsv* gsv, uint32_t handle, int flags) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  int synced = 0;
  if (dev->sync != nullptr) synced = dev->sync(gsv, dev, handle, flags | KCT_SYNC_CLOSING);
  int rc = dev->close(gsv, dev, handle);
  return synced < 0 ? synced : rc;
}

// Acts on plain KDEV handles only, passing on their low 16 bits. Cached, directory and other
// handles give 0 with nothing done.
ZYN_API int KCT_release(Gsv* gsv, uint32_t handle) {
  if ((handle & (KCT_HANDLE_CACHE | KCT_HANDLE_KDIR)) == 0 && ((handle >> 24) & 15) == KCT_DEV_KDEV)
    return KDEV_release(gsv, static_cast<int>(handle & 0xFFFF));
  return 0;
}

ZYN_API int32_t KCT_read(Gsv* gsv, uint32_t handle, int32_t offset, int32_t length, void* buffer) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr || !LengthOk(gsv, handle, length, "read")) return -2;
  if (length == 0) return 0;
  if (buffer == nullptr)
    return KctFail(gsv, "%s: read without a buffer", KCT_nameguess(gsv, handle));
  // A negative offset skips the range check and goes to the device as it is; the word transfers in
  // kct_files.cc pass -1 this way.
  if (offset >= 0 && !KctRangeOk(gsv, handle, offset, length, "read")) return -2;
  return Slot(&KctDevice::read, dev)(gsv, dev, handle, offset, length, buffer);
}

ZYN_API int32_t KCT_write(Gsv* gsv, uint32_t handle, int32_t offset, int32_t length,
                          const void* buffer) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr || !LengthOk(gsv, handle, length, "write")) return -2;
  if (length == 0) return 0;
  if (buffer == nullptr)
    return KctFail(gsv, "%s: write without a buffer", KCT_nameguess(gsv, handle));
  if (offset >= 0 && !KctRangeOk(gsv, handle, offset, length, "write")) return -2;
  return Slot(&KctDevice::write, dev)(gsv, dev, handle, offset, length, buffer);
}

// Unlike KCT_read, this takes no negative offset: it must be 0 or a multiple of KCT_BLOCK_SIZE.
// The range check covers a whole block.
ZYN_API int KCT_block_read(Gsv* gsv, uint32_t handle, int32_t offset, int flags, void** buffer_out,
                           uintptr_t* token_out) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  if (buffer_out == nullptr || token_out == nullptr || offset < 0 || offset % KCT_BLOCK_SIZE)
    return KctFail(gsv, "%s: block read at offset %d is invalid", KCT_nameguess(gsv, handle),
                   offset);
  if (!KctRangeOk(gsv, handle, offset, KCT_BLOCK_SIZE, "block read")) return -2;
  return Slot(&KctDevice::block_read, dev)(gsv, dev, handle, offset, flags, buffer_out, token_out);
}

// Buffer, token and offset go to the device unchecked, so the caller must pass what belongs to the
// block being given back.
ZYN_API int KCT_block_free(Gsv* gsv, uint32_t handle, int32_t offset, int32_t length, int flags,
                           void* buffer, uintptr_t token) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  return Slot(&KctDevice::block_free, dev)(gsv, dev, handle, offset, length, flags, buffer, token);
}

// A count of 0 or less passes the entry check, even with a null list, and still reaches the
// device.
ZYN_API int KCT_multi_read(Gsv* gsv, uint32_t handle, const KctTransfer* entries, int count) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr || !EntriesOk(gsv, handle, entries, count, "gather read")) return -2;
  return Slot(&KctDevice::multi_read, dev)(gsv, dev, handle, entries, count);
}

ZYN_API int KCT_multi_write(Gsv* gsv, uint32_t handle, const KctTransfer* entries, int count) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr || !EntriesOk(gsv, handle, entries, count, "scatter write")) return -2;
  return Slot(&KctDevice::multi_write, dev)(gsv, dev, handle, entries, count);
}

ZYN_API int32_t KCT_extend(Gsv* gsv, uint32_t handle, int32_t size, int flags) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  return Slot(&KctDevice::extend, dev)(gsv, dev, handle, size, flags);
}

// There is no default for this slot. A device without it yields KCT_E_NOOP, which a caller must
// not take for a size.
ZYN_API int32_t KCT_getsize(Gsv* gsv, uint32_t handle) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  if (dev->getsize == nullptr) return KCT_E_NOOP;
  return dev->getsize(gsv, dev, handle);
}

ZYN_API int32_t KCT_seek(Gsv* gsv, uint32_t handle, int32_t offset, int whence) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  if (dev->seek == nullptr) return KCT_E_NOOP;
  return dev->seek(gsv, dev, handle, offset, whence);
}

ZYN_API int KCT_setflags(Gsv* gsv, uint32_t handle, int mode, int flag_bits, int on) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  if (dev->setflags == nullptr) return KCT_E_NOOP;
  return dev->setflags(gsv, dev, handle, mode, flag_bits, on);
}

ZYN_API int KCT_sync(Gsv* gsv, uint32_t handle, int flags) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  // Closing, discarding and the cache-only bit mean nothing to a device without a cache.
  if (dev != &kCacheDevice &&
      (flags & ~(KCT_SYNC_CLOSING | KCT_SYNC_DISCARD | KCT_SYNC_CACHE)) == 0)
    return 0;
  // Reached by the cache device with any flags, and by others only when a further bit is set.
  if (dev->sync == nullptr) return KCT_E_NOOP;
  return dev->sync(gsv, dev, handle, flags);
}

ZYN_API int KCT_opencnt(Gsv* gsv, uint32_t handle) {
  const KctDevice* dev = KctTableOf(gsv, handle);
  if (dev == nullptr) return -2;
  if (dev->opencnt == nullptr) return KCT_E_NOOP;
  return dev->opencnt(gsv, dev, handle);
}

}  // extern "C"
