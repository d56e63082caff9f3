// "KDEV": plain files through a pool of OS descriptors.
//
// A file (slot) lives from the first open of its name to its last close; its OS descriptor is
// opened on first use and may be closed again at any time to make room (eviction), so nothing
// may hold a slot's OS-level handle across calls. The slot keeps everything a reopen needs: the
// name, the mode with the creation bits cleared after the first opening, the flags word, the
// recorded size and the caller's current position, which survives a reopen.
#include <algorithm>
#include <cstring>
#include <new>

#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include "runtime/paths/paths_lib.h"
#include "storage/kct/kct_internal.h"

namespace {

constexpr uint32_t kKdevBase = 0x1000000u;
constexpr int kMinFiles = 5;
constexpr int kMaxSlots = 0x10000;  // slot numbers fit the handle's low 16 bits

// Deletes a pooled file by name as the file layer's IO_delete does: a handle the existence test
// keeps goes first, so the deleted file's data is not held open.
int RemoveFile(Gsv* gsv, const char* name) {
  if (KctKeepSwitch(gsv, 0) != 0) KctKeepSwitch(gsv, 1);
  return PathsRemove(gsv, name, 0);
}

KdevPkg* Pool(Gsv* gsv) {
  return gsv != nullptr ? gsv->kdev : nullptr;
}

uint16_t NameHash(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    h = (h << 5) + h + *p;  // h * 33 + c
  return static_cast<uint16_t>(h ^ (h >> 16));
}

int Access(int mode) {
  return mode & KCT_ACCESS_MASK;
}

// Tells the file's watcher what is about to change on the disk; a refusal fails the change.
int Watch(Gsv* gsv, KdevSlot* s, const KctRange* ranges, int count) {
  if (s->watch == nullptr || count < 1) return 0;
  return s->watch(gsv, s->watch_argument, s->file.handle, ranges, count) == 0
             ? 0
             : KctFail(gsv, "%s: the change was refused by the file's watcher", s->name);
}
int WatchRange(Gsv* gsv, KdevSlot* s, int64_t offset, int64_t length) {
  if (length <= 0) return 0;
  const KctRange r{static_cast<int32_t>(offset),
                   static_cast<int32_t>(std::min<int64_t>(length, kKctMaxPos - offset))};
  return Watch(gsv, s, &r, 1);
}

// The recorded size rises to end; the logical size (which the block cache may have raised
// beyond the device's size with pages not yet written) never falls through it.
void RaiseSize(KdevSlot* s, int32_t end) {
  if (end > s->file.size) s->file.size = end;
  if (end > s->file.logical_size) s->file.logical_size = end;
}

void RingUnlink(KdevSlot* s) {
  s->prev->next = s->next;
  s->next->prev = s->prev;
  s->prev = s->next = nullptr;
}

void RingPushFront(KdevPkg* pool, KdevSlot* s) {
  KdevSlot* head = &pool->ring;
  s->next = head->next;
  s->prev = head;
  head->next->prev = s;
  head->next = s;
}

int CloseDescriptor(Gsv* gsv, KdevSlot* s) {
  if (s->os_handle == 0) return 0;
  KdevPkg* pool = Pool(gsv);
  RingUnlink(s);
  --pool->open_count;
  uint32_t h = s->os_handle;
  s->os_handle = 0;
  s->position = -1;
  return KCT_close(gsv, h, 0);
}

// Closes one descriptor to make room: the candidates chosen last time first, else a fresh choice
// of up to ten of the least recently used.
int Evict(Gsv* gsv) {
  KdevPkg* pool = Pool(gsv);
  for (int round = 0; round < 2; ++round) {
    while (pool->ncand > 0) {
      KdevSlot* s = pool->cand[--pool->ncand];
      if (s->used && s->score != 0 && s->os_handle != 0) {
        s->score = 0;
        return CloseDescriptor(gsv, s);
      }
    }
    uint16_t best = 0;
    for (KdevSlot* s = pool->ring.next; s != &pool->ring; s = s->next) {
      int shift = (s->file.flags & KCT_FLAG_SLOW_AGE) ? 1 : 0;
      uint16_t age = static_cast<uint16_t>(pool->clock - s->stamp);
      s->score = static_cast<uint16_t>((age >> shift) | 3);
      if (s->score > best) best = s->score;
    }
    // Candidates are taken from the end, so the least recently opened of them goes first.
    for (KdevSlot* s = pool->ring.next; s != &pool->ring && pool->ncand < 10; s = s->next)
      if (s->score >= (best >> 1)) pool->cand[pool->ncand++] = s;
    if (pool->ncand == 0) break;
  }
  MSG_message(gsv, MCLASS_ERROR, MSG_B_FEW_FILES, 0, kMinFiles);
  return -2;
}

// Opens the slot's descriptor. Only the first opening of a file (and a change of access) may
// create or truncate it; later reopens must find the data where it was left.
int OpenDescriptor(Gsv* gsv, KdevSlot* s, bool first) {
  KdevPkg* pool = Pool(gsv);
  if (s->os_handle != 0) return 0;
  // A limit lowered by lending may leave more than one descriptor to close.
  while (pool->open_count >= pool->limit) {
    int rc = Evict(gsv);
    if (rc < 0) return rc;
  }
  int mode = s->mode;
  if (!first) mode &= ~(KCT_MODE_FIRST | KCT_MODE_EXCL);
  if (!first && Access(mode) == KCT_ACCESS_TRUNCATE)
    mode = (mode & ~KCT_ACCESS_MASK) | KCT_ACCESS_WRITE;
  uint32_t h = 0;
  int rc = KCT_open(gsv, s->osdev, &h, s->name, mode, s->file.flags & ~KCT_FLAG_CACHED, nullptr);
  if (rc < 0) return rc;
  s->os_handle = h;
  s->position = -1;
  RingPushFront(pool, s);
  ++pool->open_count;
  s->stamp = ++pool->clock;
  return 0;
}

int Ready(Gsv* gsv, KdevSlot* s) {
  int rc = OpenDescriptor(gsv, s, false);
  if (rc < 0) return rc;
  s->score = 0;
  return 0;
}

void ChainUnlink(KdevPkg* pool, KdevSlot* s) {
  KdevSlot** p = &pool->chains[s->hash & 255];
  while (*p != nullptr && *p != s) p = &(*p)->chain;
  if (*p == s) *p = s->chain;
  s->chain = nullptr;
}

// Last close or failed open: changed data goes to the disk first (whether or not the descriptor
// was evicted meanwhile), then the slot is emptied and returned.
int FreeSlot(Gsv* gsv, KdevSlot* s, bool write_back) {
  KdevPkg* pool = Pool(gsv);
  int rc = 0;
  if (write_back && s->changed) {
    rc = OpenDescriptor(gsv, s, false);
    if (rc >= 0) {
      int synced = KCT_sync(gsv, s->os_handle, KCT_SYNC_WRITE);
      if (synced < 0 && synced != KCT_E_NOOP) rc = synced;
    }
    s->changed = 0;
  }
  int closed = CloseDescriptor(gsv, s);
  if (rc >= 0) rc = closed;
  ChainUnlink(pool, s);
  if (s->registered) {
    KcmUnregister(gsv, &s->file);
    s->registered = false;
  }
  for (int i = 0; i < pool->ncand; ++i)
    if (pool->cand[i] == s) pool->cand[i] = pool->cand[--pool->ncand], --i;
  HEAP_free(gsv, nullptr, s->name);
  uint32_t number = s->file.handle & 0xFFFF;
  *s = KdevSlot{};
  pool->free_slots.push_back(static_cast<int>(number));
  return rc;
}

KdevSlot* NewSlot(Gsv* gsv) {
  KdevPkg* pool = Pool(gsv);
  KdevSlot* s = nullptr;
  int number;
  if (!pool->free_slots.empty()) {
    number = pool->free_slots.back();
    pool->free_slots.pop_back();
    s = pool->slots[number];
  } else {
    number = static_cast<int>(pool->slots.size());
    if (number < kMaxSlots) s = new (std::nothrow) KdevSlot();
    if (s != nullptr) {
      try {
        pool->slots.push_back(s);
      } catch (...) {
        delete s;
        s = nullptr;
      }
    }
  }
  if (s == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOSLOT);
    return nullptr;
  }
  *s = KdevSlot{};
  s->used = true;
  s->position = -1;
  s->file.handle = kKdevBase + static_cast<uint32_t>(number);
  return s;
}

KdevSlot* FindSlot(KdevPkg* pool, const char* name, uint16_t hash) {
  for (KdevSlot* s = pool->chains[hash & 255]; s != nullptr; s = s->chain)
    if (s->hash == hash && strcmp(s->name, name) == 0) return s;
  return nullptr;
}

int OptionValue(const KctOption* options, uint32_t key, uint32_t* value) {
  if (options == nullptr) return -1;
  for (int i = 0; options[i].key != 0; ++i) {
    if (options[i].key == key) {
      *value = options[i].value;
      return i;
    }
  }
  return -1;
}

// Changes the access of an open slot: close the descriptor, reopen with the new access as a
// first opening (so access 2 truncates), then remember access 1 for later reopens.
int ChangeAccess(Gsv* gsv, KdevSlot* s, int mode) {
  if (Access(mode) == KCT_ACCESS_TRUNCATE && WatchRange(gsv, s, 0, s->file.size) < 0) return -2;
  int rc = CloseDescriptor(gsv, s);
  if (rc < 0) return rc;
  uint16_t old_mode = s->mode;
  uint16_t old_flags = s->file.flags;
  s->mode = static_cast<uint16_t>((s->mode & ~KCT_ACCESS_MASK) | mode);
  if (Access(mode) != 0)
    s->file.flags &= ~KCT_FLAG_READONLY;
  else
    s->file.flags |= KCT_FLAG_READONLY;
  rc = OpenDescriptor(gsv, s, true);
  if (rc < 0) {
    s->mode = old_mode;
    s->file.flags = old_flags;
    return rc;
  }
  if (Access(s->mode) == KCT_ACCESS_TRUNCATE) {
    s->mode = static_cast<uint16_t>((s->mode & ~KCT_ACCESS_MASK) | KCT_ACCESS_WRITE);
    s->file.size = s->file.logical_size = 0;
    s->file.position = 0;
    s->changed = 1;
  }
  s->mode &= ~(KCT_MODE_FIRST | KCT_MODE_EXCL);
  return 0;
}

// A second open of a file that is already open shares its slot. It must get what it asked for:
// a wider access reopens the descriptor for writing, a truncating open empties the file, and
// what cannot be shared (an exclusive creation, a different cache setting) is refused.
int ShareSlot(Gsv* gsv, KdevSlot* s, int mode, int flags) {
  if (mode & KCT_MODE_EXCL) {
    if (!(mode & KCT_MODE_QUIET)) KctFail(gsv, "%s: the file exists (it is open)", s->name);
    return -2;
  }
  if ((flags ^ s->file.flags) & KCT_FLAG_CACHED) {
    if (!(mode & KCT_MODE_QUIET))
      KctFail(gsv, "%s: the file is open already with a different cache setting", s->name);
    return -2;
  }
  int want = Access(mode);
  bool read_only = (s->file.flags & KCT_FLAG_READONLY) != 0;
  // A cached file is emptied through the cache, so that no page of the old data stays.
  uint32_t h = s->file.handle | (s->registered ? KCT_HANDLE_CACHE : 0u);
  if (want == 2 && !read_only) return KCT_sync(gsv, h, KCT_SYNC_TRUNCATE);
  if (want != 0 && read_only) {
    uint16_t quiet = static_cast<uint16_t>(mode & KCT_MODE_QUIET);
    s->mode |= quiet;
    int rc = ChangeAccess(gsv, s, want);
    s->mode &= static_cast<uint16_t>(~quiet);
    return rc;
  }
  return 0;
}

int kdev_open(Gsv* gsv, const KctDevice*, int, uint32_t* handle_out, const char* name, int mode,
              int flags, const KctOption* options) {
  *handle_out = 0;
  KdevPkg* pool = Pool(gsv);
  if (pool == nullptr) return KctFail(gsv, "%s: the descriptor pool is not started", name);
  uint16_t hash = NameHash(name);
  if (KdevSlot* s = FindSlot(pool, name, hash)) {
    int rc = ShareSlot(gsv, s, mode, flags);
    if (rc < 0) return rc;
    ++s->file.refs;
    s->stamp = ++pool->clock;
    *handle_out = s->file.handle;
    return 0;
  }
  uint32_t osdev = KCT_DEV_UIO;
  OptionValue(options, KCT_OPT_OSDEV, &osdev);
  if (osdev != KCT_DEV_UIO && osdev != KCT_DEV_UIO2)
    return KctFail(gsv, "%s: plain files open on OS files only, not on device %d", name,
                   static_cast<int>(osdev));
  KdevSlot* s = NewSlot(gsv);
  if (s == nullptr) return -2;
  s->file.refs = 1;
  s->name = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  if (s->name == nullptr) {
    FreeSlot(gsv, s, false);
    return -2;
  }
  s->hash = hash;
  s->chain = pool->chains[hash & 255];
  pool->chains[hash & 255] = s;
  s->mode = static_cast<uint16_t>(mode);
  s->file.flags = static_cast<uint16_t>(flags);
  s->osdev = static_cast<uint8_t>(osdev);

  int rc = OpenDescriptor(gsv, s, true);
  if (rc < 0) {
    FreeSlot(gsv, s, false);
    return -2;
  }
  int32_t size = KCT_getsize(gsv, s->os_handle);
  if (size < 0) {
    FreeSlot(gsv, s, false);
    return -2;
  }
  s->file.size = size;
  s->file.logical_size = size;
  s->file.position = 0;
  s->position = -1;  // getsize left the descriptor at the end
  if (Access(s->mode) == KCT_ACCESS_TRUNCATE)
    s->mode = static_cast<uint16_t>((s->mode & ~KCT_ACCESS_MASK) | KCT_ACCESS_WRITE);
  s->mode &= ~(KCT_MODE_FIRST | KCT_MODE_EXCL | KCT_MODE_QUIET);
  if (s->file.flags & KCT_FLAG_CACHED) {
    s->file.clock = 0;
    if (KcmRegister(gsv, &s->file) < 0) {
      FreeSlot(gsv, s, false);
      return -2;
    }
    s->registered = true;
  }
  *handle_out = s->file.handle;
  return 0;
}

int kdev_close(Gsv* gsv, const KctDevice*, uint32_t handle) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  if (s->file.refs > 1) {
    --s->file.refs;
    return CloseDescriptor(gsv, s);
  }
  return FreeSlot(gsv, s, true);
}

// The offset handed to the OS level: the descriptor's own position (given negated, so no seek is
// made) when the transfer starts where the last one ended.
int32_t OsOffset(const KdevSlot* s, int32_t offset) {
  return (offset > 0 && offset == s->position) ? -offset : offset;
}

// Where the descriptor stands after a transfer of n bytes at offset; after a failed transfer
// (n < 0) its position is unknown. Passes n on.
int32_t Moved(KdevSlot* s, int32_t offset, int32_t n) {
  if (n < 0) {
    s->position = -1;
    return n;
  }
  s->position = offset + n;
  s->file.position = s->position;
  return n;
}

int32_t kdev_read(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int32_t length,
                  void* buffer) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  if (offset < 0) offset = s->file.position;
  if (offset > s->file.size) return 0;
  if (!KctRangeOk(gsv, handle, offset, length, "read")) return -2;
  int rc = Ready(gsv, s);
  if (rc < 0) return rc;
  return Moved(s, offset, KCT_read(gsv, s->os_handle, OsOffset(s, offset), length, buffer));
}

int32_t kdev_write(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int32_t length,
                   const void* buffer) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  if (offset < 0) offset = s->file.position;
  if (!KctRangeOk(gsv, handle, offset, length, "write")) return -2;
  if (WatchRange(gsv, s, offset, length) < 0) return -2;
  int rc = Ready(gsv, s);
  if (rc < 0) return rc;
  int32_t n = Moved(s, offset, KCT_write(gsv, s->os_handle, OsOffset(s, offset), length, buffer));
  if (n < 0) return n;
  RaiseSize(s, s->position);
  s->changed = 1;
  return n;
}

// Blocks are lent by the default operations over this device itself, so a lent block stays
// tied to the "KDEV" handle even when the descriptor underneath is closed and reopened.
int kdev_block_read(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int flags,
                    void** buffer_out, uintptr_t* token_out) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  s->score = 0;
  return kCompoundDevice.block_read(gsv, dev, handle, offset, flags, buffer_out, token_out);
}

int kdev_block_free(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int32_t length,
                    int flags, void* buffer, uintptr_t token) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  s->score = 0;
  int rc = kCompoundDevice.block_free(gsv, dev, handle, offset, length, flags, buffer, token);
  if (rc >= 0 && (flags & KCT_BLOCK_CHANGED) && !(flags & KCT_SYNC_DISCARD) && length > 0 &&
      static_cast<int64_t>(offset) + length <= kKctMaxPos && offset + length > s->file.size) {
    RaiseSize(s, offset + length);
    s->changed = 1;
  }
  return rc;
}

int TransferEnd(const KctTransfer* entries, int count, int32_t* last, int32_t* highest) {
  *last = entries[count - 1].offset + entries[count - 1].length;
  *highest = 0;
  for (int i = 0; i < count; ++i)
    if (entries[i].offset + entries[i].length > *highest)
      *highest = entries[i].offset + entries[i].length;
  return 0;
}

// A gather (kdev_multi_read) or scatter (kdev_multi_write) through the descriptor. Afterwards
// the descriptor's own position is unknown: the OS level may have moved through its own buffer.
int Multi(Gsv* gsv, uint32_t handle, const KctTransfer* entries, int count, bool write) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  if (count < 1) return 0;
  if (write && s->watch != nullptr) {
    std::vector<KctRange> ranges;
    try {
      for (int i = 0; i < count; ++i) ranges.push_back({entries[i].offset, entries[i].length});
    } catch (...) {
      return KctFail(gsv, "%s: no memory for a scattered write", s->name);
    }
    if (Watch(gsv, s, ranges.data(), count) < 0) return -2;
  }
  int rc = Ready(gsv, s);
  if (rc < 0) return rc;
  rc = write ? KCT_multi_write(gsv, s->os_handle, entries, count)
             : KCT_multi_read(gsv, s->os_handle, entries, count);
  s->position = -1;
  if (write) s->changed = 1;
  if (rc < 0) return rc;
  int32_t last, highest;
  TransferEnd(entries, count, &last, &highest);
  s->file.position = last;
  if (write) RaiseSize(s, highest);
  return rc;
}

int kdev_multi_read(Gsv* gsv, const KctDevice*, uint32_t handle, const KctTransfer* entries,
                    int count) {
  return Multi(gsv, handle, entries, count, false);
}

int kdev_multi_write(Gsv* gsv, const KctDevice*, uint32_t handle, const KctTransfer* entries,
                     int count) {
  return Multi(gsv, handle, entries, count, true);
}

int32_t kdev_getsize(Gsv* gsv, const KctDevice*, uint32_t handle) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  return s == nullptr ? -2 : s->file.size;
}

int32_t kdev_extend(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t size, int flags) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  if (s->watch != nullptr) {
    int64_t target =
        (flags & (KCT_EXTEND_TO | KCT_EXTEND_ATLEAST)) ? size : int64_t{s->file.size} + size;
    if (WatchRange(gsv, s, s->file.size, target - s->file.size) < 0) return -2;
  }
  int rc = Ready(gsv, s);
  if (rc < 0) return rc;
  s->changed = 1;
  s->position = -1;
  int32_t n = KCT_extend(gsv, s->os_handle, size, flags);
  if (n >= 0) RaiseSize(s, n);
  return n;
}

int32_t kdev_seek(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int whence) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  int rc = Ready(gsv, s);
  if (rc < 0) return rc;
  // "From the current position" means the caller's position, which a reopened descriptor
  // does not know.
  if (whence == KCT_SEEK_CUR) {
    int64_t target = static_cast<int64_t>(s->file.position) + offset;
    if (target < 0 || target > kKctMaxPos)
      return KctFail(gsv, "%s: seek by %d from %d leaves the 2 GB position space", s->name, offset,
                     s->file.position);
    offset = static_cast<int32_t>(target);
    whence = KCT_SEEK_SET;
  }
  int32_t pos = KCT_seek(gsv, s->os_handle, offset, whence);
  if (pos < 0) {
    s->position = -1;
    return pos;
  }
  s->position = pos;
  s->file.position = pos;
  return pos;
}

int kdev_setflags(Gsv* gsv, const KctDevice*, uint32_t handle, int mode, int flag_bits, int on) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  if (flag_bits < 65535) {
    if (on)
      s->file.flags |= static_cast<uint16_t>(flag_bits);
    else
      s->file.flags &= static_cast<uint16_t>(~flag_bits);
  }
  if (mode == KCT_UNCHANGED || Access(mode) == Access(s->mode)) return 0;
  return ChangeAccess(gsv, s, mode);
}

int Refresh(Gsv* gsv, KdevSlot* s) {
  int rc = CloseDescriptor(gsv, s);
  if (rc < 0) return rc;
  rc = OpenDescriptor(gsv, s, false);
  if (rc < 0) return rc;
  int32_t size = KCT_getsize(gsv, s->os_handle);
  s->position = -1;
  if (size < 0) return size;
  s->file.size = s->file.logical_size = size;
  return 0;
}

int kdev_sync(Gsv* gsv, const KctDevice*, uint32_t handle, int flags) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  if (s == nullptr) return -2;
  s->position = -1;
  if (flags & KCT_SYNC_REFRESH) return Refresh(gsv, s);
  if (flags & KCT_SYNC_DELETE) {
    int rc = CloseDescriptor(gsv, s);
    if (rc < 0) {
      int mask = (flags & KCT_SYNC_NOMSG) ? MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL)) : -1;
      RemoveFile(gsv, s->name);
      if (mask >= 0) MsgClassPushMask(gsv, mask);
      s->file.size = s->file.logical_size = 0;
      return rc;
    }
    if (s->file.refs <= 1) {
      int mask = (flags & KCT_SYNC_NOMSG) ? MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL)) : -1;
      int deleted = RemoveFile(gsv, s->name);
      if (mask >= 0) MsgClassPushMask(gsv, mask);
      if (deleted < 0) return -2;
      s->file.size = s->file.logical_size = 0;
      s->file.position = 0;
      s->changed = 0;
    }
    return 0;
  }
  if (flags & KCT_SYNC_TRUNCATE) {
    if (s->file.size == 0) return 0;
    // The file is cut to zero bytes in place (ftruncate through the OS level): it is never
    // deleted and made again, so its identity, links and other holders stay valid.
    if (WatchRange(gsv, s, 0, s->file.size) < 0) return -2;
    int rc = Ready(gsv, s);
    if (rc < 0) return rc;
    rc = KCT_sync(gsv, s->os_handle, KCT_SYNC_TRUNCATE);
    s->position = -1;
    if (rc < 0) return rc;
    s->file.size = s->file.logical_size = 0;
    s->file.position = 0;
    s->changed = 1;
    return 0;
  }
  if (flags & KCT_SYNC_WRITE) {
    // Nothing written since the last flush: the disk holds it all already.
    if (!s->changed) return 0;
    int rc = Ready(gsv, s);
    if (rc < 0) return rc;
    rc = KCT_sync(gsv, s->os_handle, KCT_SYNC_WRITE);
    s->position = -1;
    if (rc >= 0 || rc == KCT_E_NOOP) {
      s->changed = 0;
      return 0;
    }
    return rc;
  }
  return 0;
}

}  // namespace

int KctTruncate(Gsv* gsv, uint32_t handle, int32_t length) {
  if (length < 0)
    return KctFail(gsv, "0x%lX: a negative length", static_cast<unsigned long>(handle));
  uint32_t u = handle & ~KCT_HANDLE_CACHE;
  // The watcher sees the bytes to be cut while they are still there.
  if ((u & (KCT_HANDLE_KDIR | 0x0F000000u)) == kKdevBase) {
    KdevSlot* w = KdevSlotOf(gsv, u);
    if (w == nullptr || WatchRange(gsv, w, length, int64_t{w->file.size} - length) < 0) return -2;
  }
  if (handle & KCT_HANDLE_CACHE) {
    KcmFile* f = KcmFind(gsv, u);
    if (f == nullptr) return KctFail(gsv, "%s: not a cached file", KCT_nameguess(gsv, handle));
    KcmCut(gsv, f, length);
  }
  int fd;
  KdevSlot* s = nullptr;
  if ((u & (KCT_HANDLE_KDIR | 0x0F000000u)) == kKdevBase) {
    s = KdevSlotOf(gsv, u);
    if (s == nullptr || Ready(gsv, s) < 0) return -2;
    fd = static_cast<int>(s->os_handle & 0xFFFF);
    s->position = -1;
  } else if ((u & KCT_HANDLE_KDIR) == 0 &&
             (((u >> 24) & 15) == KCT_DEV_UIO || ((u >> 24) & 15) == KCT_DEV_UIO2)) {
    fd = static_cast<int>(u & 0xFFFF);
  } else {
    return KctFail(gsv, "%s: the file cannot be cut", KCT_nameguess(gsv, handle));
  }
  if (kos_ftruncate(fd, length) != 0)
    return KctFail(gsv, "%s: the file could not be cut to %d bytes", KCT_nameguess(gsv, handle),
                   length);
  if (s != nullptr) {
    s->file.size = length;
    s->file.logical_size = length;
    if (s->file.position > length) s->file.position = length;
    s->changed = 1;
  }
  return 0;
}

namespace {

int kdev_opencnt(Gsv* gsv, const KctDevice*, uint32_t handle) {
  KdevSlot* s = KdevSlotOf(gsv, handle);
  return s == nullptr ? -2 : s->file.refs;
}

}  // namespace

const KctDevice kKdevDevice = {
    .name = "KDEV",
    .open = kdev_open,
    .close = kdev_close,
    .read = kdev_read,
    .write = kdev_write,
    .read_raw = kdev_read,
    .write_raw = kdev_write,
    .block_read = kdev_block_read,
    .block_free = kdev_block_free,
    .multi_read = kdev_multi_read,
    .multi_write = kdev_multi_write,
    .getsize = kdev_getsize,
    .extend = kdev_extend,
    .seek = kdev_seek,
    .setflags = kdev_setflags,
    .sync = kdev_sync,
    .opencnt = kdev_opencnt,
    .touch = nullptr,
};

KdevSlot* KdevSlotOf(Gsv* gsv, uint32_t handle) {
  KdevPkg* pool = Pool(gsv);
  uint32_t number = handle & 0xFFFF;
  if (pool != nullptr && (handle & 0x0F000000u) == kKdevBase && number < pool->slots.size()) {
    KdevSlot* s = pool->slots[number];
    if (s->used && s->file.handle == (handle & ~KCT_HANDLE_CACHE)) return s;
  }
  KctFail(gsv, "0x%lX is not an open plain-file handle", static_cast<unsigned long>(handle));
  return nullptr;
}

const char* KdevNameOf(Gsv* gsv, uint32_t handle) {
  KdevPkg* pool = Pool(gsv);
  uint32_t number = handle & 0xFFFF;
  if (pool == nullptr || (handle & (KCT_HANDLE_KDIR | 0x0F000000u)) != kKdevBase ||
      number >= pool->slots.size())
    return nullptr;
  KdevSlot* s = pool->slots[number];
  return s->used ? s->name : nullptr;
}

int KdevStart(Gsv* gsv, uint32_t limit) {
  if (gsv->kdev == nullptr) {
    gsv->kdev = new (std::nothrow) KdevPkg();
    if (gsv->kdev == nullptr) return -2;
  } else {
    KdevEnd(gsv);
    gsv->kdev = new (std::nothrow) KdevPkg();
    if (gsv->kdev == nullptr) return -2;
  }
  KdevPkg* pool = gsv->kdev;
  pool->ring.prev = pool->ring.next = &pool->ring;
  if (limit != 0) {
    pool->fixed = true;
    if (limit < static_cast<uint32_t>(kMinFiles)) {
      MSG_message(gsv, MCLASS_FATAL, MSG_B_FEW_FILES, static_cast<int>(limit), kMinFiles);
      return -2;
    }
  }
  int request = limit == 0 ? 16384 : (limit > 16384 ? 16384 : static_cast<int>(limit));
  int platform = kos_max_open_files(gsv, request);
  if (platform <= 0) platform = 50;
  if (platform > 1024) platform = 1024;
  pool->limit = platform;
  if (limit != 0 && static_cast<int64_t>(limit) < platform) pool->limit = static_cast<int>(limit);
  return 0;
}

int KdevEnd(Gsv* gsv) {
  KdevPkg* pool = Pool(gsv);
  if (pool == nullptr) return 0;
  int rc = 0;
  while (pool->ring.next != &pool->ring && pool->ring.next != nullptr)
    if (CloseDescriptor(gsv, pool->ring.next) < 0) rc = -2;
  for (KdevSlot* s : pool->slots) {
    if (s->used) HEAP_free(gsv, nullptr, s->name);
    delete s;
  }
  delete pool;
  gsv->kdev = nullptr;
  return rc;
}

int KctWatch(Gsv* gsv, uint32_t file, KctWatchFn fn, uintptr_t argument) {
  KdevSlot* s = KdevSlotOf(gsv, file);
  if (s == nullptr) return -2;
  if (fn != nullptr && s->watch != nullptr && (s->watch != fn || s->watch_argument != argument))
    return 1;
  s->watch = fn;
  s->watch_argument = fn != nullptr ? argument : 0;
  return 0;
}

uint32_t KctPlainFile(Gsv*, uint32_t handle) {
  uint32_t u = handle & ~KCT_HANDLE_CACHE;
  // An entry's handle carries its container's device bits (and bit 29 for a cached container).
  if (u & KCT_HANDLE_KDIR) u &= 0x0F00FFFFu;
  return (u & 0x0F000000u) == kKdevBase ? u : 0;
}

int KctCut(Gsv* gsv, uint32_t handle, int32_t length) {
  return KctTruncate(gsv, handle, length);
}

extern "C" {

ZYN_API int KDEV_borrow_fptr(Gsv* gsv, int count) {
  KdevPkg* pool = Pool(gsv);
  if (pool == nullptr) return 0;  // no pool, nothing to share the budget with
  int k = count < pool->limit - 1 ? count : pool->limit - 1;
  if (k > 0) {
    while (pool->open_count >= pool->limit - k) {
      int rc = Evict(gsv);
      if (rc < 0) return rc;
    }
  }
  if (k != count) return -2;
  pool->limit -= count;
  return 0;
}

ZYN_API int KDEV_reinitialize(Gsv* gsv, int limit) {
  KdevPkg* pool = Pool(gsv);
  if (pool == nullptr) return -2;
  if (pool->fixed) return 1;
  if (limit < kMinFiles) {
    MSG_message(gsv, MCLASS_FATAL, MSG_B_FEW_FILES, limit, kMinFiles);
    return -2;
  }
  if (limit >= pool->limit) return -2;
  return KDEV_borrow_fptr(gsv, pool->limit - limit);
}

ZYN_API int KDEV_shrink(Gsv* gsv) {
  KdevPkg* pool = Pool(gsv);
  int n = pool == nullptr ? 0 : pool->open_count - 1;
  if (n > kMinFiles) {
    pool->limit = n;
    return Evict(gsv);
  }
  MSG_message(gsv, MCLASS_ERROR, MSG_B_FEW_FILES, n, kMinFiles);
  return -2;
}

ZYN_API int KDEV_release(Gsv* gsv, int slot) {
  KdevSlot* s = KdevSlotOf(gsv, kKdevBase + (static_cast<uint32_t>(slot) & 0xFFFF));
  if (s == nullptr) return -2;
  return CloseDescriptor(gsv, s);
}

// A diagnostic entry point with nothing to report: the pool's state is checked by its users.
ZYN_API int KDEV_dump(Gsv*) {
  return 0;
}

}  // extern "C"
