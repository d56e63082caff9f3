// Whole-file operations of the container layer (touch, copy, move), printable names, and the
// little-endian word transfers.
#include <cstring>

#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include "storage/kct/kct_internal.h"

namespace {

// Copying takes its buffer from the heap, while KCT_move keeps its much smaller one on the stack.
constexpr int32_t kCopyChunk = 32768;
constexpr int32_t kMoveChunk = 256;
// With four tries the waits add up to 2 seconds at most.
constexpr uint32_t kTouchWait = 500000;  // microseconds
// A file system that keeps no modification times would make the retry loop endless.
constexpr int kTouchTries = 4;

// The modification time of an internal name in nanoseconds, 0 when it has none: a touch within
// the second of the last change advances it too, so the retry loop waits only where the file
// system keeps coarse times.
int64_t ModTime(Gsv* gsv, const char* name) {
  char platform[260];
  KosStat st{};
  // Zero also stands for a name that cannot be exported or a failed stat, so KCT_touch treats it
  // as nothing to compare with.
  if (IO_fname_export(gsv, name, platform) == nullptr || kos_stat(platform, &st) != 0) return 0;
  return st.mtime * 1000000000 + st.mtime_nsec;
}

// Shifts fix the byte order whatever the host uses: 0x01020304 is stored as 04 03 02 01.
void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Each byte is widened before the shift, as a top byte of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t GetLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" {

// Touches the file, then checks that its modification time really changed, touching again after a
// wait if not. Any failure is reported with the canonical name and returned as -2.
ZYN_API int KCT_touch(Gsv* gsv, int kind, const char* name) {
  if (name == nullptr) return KctFail(gsv, "KCT_touch: no file name");
  size_t n = strlen(name);
  char* canonical = static_cast<char*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(n + 1 < 260 ? 260 : n + 1), HEAP_NO_COLOR));
  if (canonical == nullptr) return -2;
  memcpy(canonical, name, n + 1);
  IO_fname_fixup(gsv, canonical);

  int index = (kind & 15) == 0 ? KCT_DEV_UIO : (kind & 15);
  // Directory kinds have no touch. They, unknown indexes and devices with an empty touch slot all
  // end in the KCT_E_TOUCH message below.
  const KctDevice* dev = (kind & KCT_KIND_KDIR)       ? nullptr
                         : index == KCT_DEV_KDEV      ? &kKdevDevice
                         : (index == 2 || index == 3) ? &kUioTable.dev
                                                      : nullptr;
  int rc = 0;
  if (dev == nullptr || dev->touch == nullptr) {
    rc = -2;
  } else {
    int64_t before = ModTime(gsv, canonical);
    rc = dev->touch(gsv, dev, kind, nullptr, canonical);
    // A file whose time could not be read beforehand is touched once and not compared. Otherwise
    // up to four waits follow, each with another touch, so five touches in all. Giving up leaves
    // rc as the last touch set it, so the caller gets a warning but no error.
    for (int tries = 0; rc >= 0 && before != 0 && ModTime(gsv, canonical) == before; ++tries) {
      if (tries == kTouchTries) {
        MSG_message(gsv, MCLASS_WARNING, MSG_S_VERBATIM,
                    "KCT_touch: the modification time does not advance; giving up");
        break;
      }
      kos_usleep(kTouchWait);
      rc = dev->touch(gsv, dev, kind, nullptr, canonical);
    }
  }
  if (rc < 0) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_TOUCH, canonical);
    rc = -2;
  }
  HEAP_free(gsv, nullptr, canonical);
  return rc;
}

// The list ends at a null pointer, and a null list counts as empty. A failure does not stop the
// loop: the remaining names are still touched, and the result is -2 if any one failed.
ZYN_API int KCT_touch_list(Gsv* gsv, int kind, const char* const* names) {
  int rc = 0;
  for (int i = 0; names != nullptr && names[i] != nullptr; ++i)
    if (KCT_touch(gsv, kind, names[i]) < 0) rc = -2;  // KCT_touch reported it with the name
  return rc;
}

// Both files are opened as KDEV containers, and both handles are closed on each path that opened
// them. If the target cannot be opened, the source is closed before the error is returned.
ZYN_API int KCT_copy(Gsv* gsv, const char* to_name, const char* from_name) {
  if (to_name == nullptr || from_name == nullptr) return KctFail(gsv, "KCT_copy: no file name");
  uint32_t from = 0, to = 0;
  int rc = KCT_open(gsv, KCT_DEV_KDEV, &from, from_name, 0, 0, nullptr);
  if (rc < 0) return rc;
  rc = KCT_open(gsv, KCT_DEV_KDEV, &to, to_name, 2, 0, nullptr);
  if (rc < 0) {
    KCT_close(gsv, from, 0);
    return rc;
  }
  char* buffer = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, kCopyChunk, HEAP_NO_ZERO));
  bool ok = buffer != nullptr;
  if (!ok) MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM);
  int32_t at = 0;
  // Reads go on until the end of the file, and the total is checked against the source's size:
  // a short read in the middle never passes for the end.
  while (ok) {
    int32_t n = KCT_read(gsv, from, at, kCopyChunk, buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // A short write is continued: with n at 1000 and 600 bytes written, the next round writes 400
    // bytes from buffer + 600 at offset at + 600. A write of 0 bytes counts as a failure, since
    // the loop would otherwise never end.
    for (int32_t put = 0; put < n;) {
      int32_t w = KCT_write(gsv, to, at + put, n - put, buffer + put);
      if (w <= 0) {
        ok = false;
        break;
      }
      put += w;
    }
    at += n;
  }
  if (ok && at != KCT_getsize(gsv, from)) ok = false;
  HEAP_free_huge(gsv, nullptr, buffer);
  if (!ok) {
    KCT_close(gsv, from, 0);
    // The target is closed with the delete and discard flags, because a partial copy must not pass
    // for a complete one.
    KCT_close(gsv, to, KCT_SYNC_DELETE | KCT_SYNC_DISCARD);
    MSG_message(gsv, MCLASS_ERROR, KCT_E_COPY, from_name, to_name);
    return -2;
  }
  // Both closes run before either result is looked at. The target's error comes first, as it bears
  // on the data just written.
  int from_rc = KCT_close(gsv, from, 0);
  int to_rc = KCT_close(gsv, to, KCT_SYNC_WRITE);
  return to_rc < 0 ? to_rc : from_rc;
}

// A count of 0 or less is returned as it is, with nothing moved. Both ranges are checked in full
// before the first chunk, but a transfer that fails midway leaves the chunks already moved in
// place.
ZYN_API int KCT_move(Gsv* gsv, uint32_t handle, int32_t to_offset, int32_t from_offset,
                     int32_t count) {
  if (count <= 0) return count;
  if (to_offset < 0 || from_offset < 0 || !KctRangeOk(gsv, handle, from_offset, count, "move") ||
      !KctRangeOk(gsv, handle, to_offset, count, "move"))
    return to_offset < 0 || from_offset < 0
               ? KctFail(gsv, "KCT_move: negative offset (%d, %d)", to_offset, from_offset)
               : -2;
  char buffer[kMoveChunk];
  // Moving up, the chunks go from the end of the range down so that overlapping ranges are
  // read before they are overwritten; moving down, from the start up.
  const bool up = to_offset > from_offset;
  for (int32_t done = 0; done < count;) {
    // For 600 bytes the chunks are 256, 256 and 88 long. Moving up they start at 344, 88 and 0
    // within the range; moving down at 0, 256 and 512.
    int32_t n = count - done < kMoveChunk ? count - done : kMoveChunk;
    int32_t rel = up ? count - done - n : done;
    if (KCT_read(gsv, handle, from_offset + rel, n, buffer) != n ||
        KCT_write(gsv, handle, to_offset + rel, n, buffer) != n) {
      MSG_message(gsv, MCLASS_ERROR, KCT_E_MOVE, "");
      return -2;
    }
    done += n;
  }
  return 0;
}

// The result lies in a buffer of the session, or of the thread when the session has none, and the
// next call overwrites it. Copy the text if it has to last longer.
ZYN_API const char* KCT_nameguess(Gsv* gsv, uint32_t handle) {
  static thread_local char fallback[160];
  char* out = gsv != nullptr && gsv->kdev != nullptr ? gsv->kdev->nameguess : fallback;
  const char* name = KdevNameOf(gsv, handle);
  // The mask drops bits 16 to 23, which number the member, and leaves the handle of the container.
  // A member 3 without a name of its own is shown as the container's name followed by [3].
  const char* container =
      (handle & KCT_HANDLE_KDIR) != 0 ? KdevNameOf(gsv, handle & 0x0F00FFFFu) : nullptr;
  if (name != nullptr)
    STR_sprintf(gsv, out, 160, "%s", name);
  else if (container != nullptr)
    STR_sprintf(gsv, out, 160, "%s[%d]", container, static_cast<int>((handle >> 16) & 0xFF));
  else
    STR_sprintf(gsv, out, 160, "0x%lX", static_cast<unsigned long>(handle));
  return out;
}

ZYN_API int KCT_read_long(Gsv* gsv, uint32_t handle, int32_t offset, uint32_t* value_out) {
  unsigned char b[4];
  // Anything short of four bytes is a failure, and value_out is then left untouched.
  if (value_out == nullptr || KCT_read(gsv, handle, offset, 4, b) != 4) return -2;
  *value_out = GetLE32(b);
  return 0;
}

ZYN_API int KCT_write_long(Gsv* gsv, uint32_t handle, int32_t offset, uint32_t value) {
  unsigned char b[4];
  PutLE32(b, value);
  return KCT_write(gsv, handle, offset, 4, b) == 4 ? 0 : -2;
}

ZYN_API int KCT_read_fours(Gsv* gsv, uint32_t handle, int32_t offset, int count, uint32_t* array) {
  if (count <= 0) return 0;
  // The bound keeps count * 4 within int32_t: at most 536870911 entries.
  if (array == nullptr || count > INT32_MAX / 4) return -2;
  int32_t bytes = count * 4;
  if (KCT_read(gsv, handle, offset, bytes, array) != bytes) return -2;
  unsigned char* p = reinterpret_cast<unsigned char*>(array);
  // The bytes are decoded in place. That works because entry i is made from its own four bytes
  // only, which are all read before it is stored.
  for (int i = 0; i < count; ++i) array[i] = GetLE32(p + 4 * i);
  return 0;
}

ZYN_API int KCT_write_fours(Gsv* gsv, uint32_t handle, int32_t offset, int count,
                            const uint32_t* array) {
  if (count <= 0) return 0;
  if (array == nullptr || count > INT32_MAX / 4) return -2;
  // Encoded in chunks so that any count works without a heap copy.
  unsigned char chunk[1024];
  for (int i = 0; i < count;) {
    int n = count - i < 256 ? count - i : 256;
    for (int k = 0; k < n; ++k) PutLE32(chunk + 4 * k, array[i + k]);
    // A negative offset goes out as -1 for each chunk. Adding 4 * i to it would turn it into a
    // real position: -1 would become 1023 at the second chunk.
    int32_t at = offset < 0 ? -1 : offset + 4 * i;
    if (KCT_write(gsv, handle, at, 4 * n, chunk) != 4 * n) return -2;
    i += n;
  }
  return 0;
}

// Returns the number of whole values read. Bad arguments and read errors give 0 as well, so a
// caller cannot tell them from the end of the file.
ZYN_API int KCT_read_shorts(Gsv* gsv, uint32_t handle, int32_t offset, int count, uint16_t* array) {
  if (count <= 0 || array == nullptr || count > INT32_MAX / 2) return 0;
  int32_t n = KCT_read(gsv, handle, offset, count * 2, array);
  if (n < 0) return 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(array);
  // An odd last byte is not counted: 5 bytes make 2 values.
  int whole = n / 2;
  for (int i = 0; i < whole; ++i) array[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return whole;
}

// Returns how many values were written in full, with 0 for bad arguments; after an error, the
// values from earlier chunks still count.
ZYN_API int KCT_write_shorts(Gsv* gsv, uint32_t handle, int32_t offset, int count,
                             const uint16_t* array) {
  if (count <= 0 || array == nullptr || count > INT32_MAX / 2) return 0;
  unsigned char chunk[1024];
  int written = 0;
  for (int i = 0; i < count;) {
    int n = count - i < 512 ? count - i : 512;
    for (int k = 0; k < n; ++k) {
      chunk[2 * k] = static_cast<unsigned char>(array[i + k]);
      chunk[2 * k + 1] = static_cast<unsigned char>(array[i + k] >> 8);
    }
    int32_t at = offset < 0 ? -1 : offset + 2 * i;
    int32_t w = KCT_write(gsv, handle, at, 2 * n, chunk);
    if (w < 0) return written;
    // A short write counts its whole values and ends the loop: 301 bytes of a 1024-byte chunk add
    // 150.
    written += w / 2;
    if (w != 2 * n) return written;
    i += n;
  }
  return written;
}

}  // extern "C"
