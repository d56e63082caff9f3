// "Compound": the default device operations. Each works through the slots of the table it is
// called for (read_raw, write_raw, block_read, block_free, getsize), so any device that has
// plain transfers gets block lending, gather/scatter transfers and extension from here.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "storage/kct/kct_internal.h"

namespace {

// Splits each request into raw device transfers and short loans of whole blocks. A read or write
// that starts inside a block borrows that block for its head and passes the rest to the raw slot.
// Lent blocks sit in the session's st->blocks list with a use count, and changes reach the device
// when the last borrower returns the block. Multi transfers share one scratch buffer in the same
// KctPkg. Slots that need a real device are placeholders that report KCT_E_UNSUPPORTED.
constexpr int32_t kBlock = KCT_BLOCK_SIZE;
constexpr int32_t kScratch = 65536;
constexpr int kZeroBatch = 32;
constexpr uint16_t kBlockChanged = 0x100;  // a lent block's bytes changed
// The default read and write borrow the block around an unaligned head.
constexpr int kPartRead = KCT_BLOCK_UNCHANGED | KCT_BLOCK_PARTIAL;
constexpr int kPartWrite = KCT_BLOCK_CHANGED | KCT_BLOCK_PARTIAL;

int Internal(Gsv* gsv, int code) {
  return UTL_internal_error(gsv, code, "error %d", code);
}

// The match is exact, so a block must be returned with the offset it was borrowed at. On success
// link receives the address of the pointer that leads to the block, whether list head or a
// predecessor's next, so it can be unlinked without a second walk.
KctBlock* FindBlock(KctPkg* st, uint32_t handle, int32_t offset, KctBlock*** link = nullptr) {
  KctBlock** p = &st->blocks;
  for (; *p != nullptr; p = &(*p)->next) {
    if ((*p)->handle == handle && (*p)->offset == offset) {
      if (link) *link = p;
      return *p;
    }
  }
  return nullptr;
}

// This slot and the one in BlockFree are tested separately. A device that supplies only one of
// them has to work with the default's list, since def_block_free accepts only blocks it finds in
// st->blocks.
int BlockRead(Gsv* gsv, const KctDevice* dev, uint32_t h, int32_t off, int flags, void** out,
              uintptr_t* token) {
  return (dev->block_read ? dev->block_read : kCompoundDevice.block_read)(gsv, dev, h, off, flags,
                                                                          out, token);
}

int BlockFree(Gsv* gsv, const KctDevice* dev, uint32_t h, int32_t off, int32_t len, int flags,
              void* buf, uintptr_t token) {
  return (dev->block_free ? dev->block_free : kCompoundDevice.block_free)(gsv, dev, h, off, len,
                                                                          flags, buf, token);
}

// With 8192-byte blocks, a read of 9000 bytes at 10000 from a 20000-byte file borrows the block at
// 8192, copies 6384 bytes from it and reads the other 2616 raw at 16384.
int32_t def_read(Gsv* gsv, const KctDevice* dev, uint32_t h, int32_t offset, int32_t length,
                 void* buffer) {
  if (length < 1) return 0;
  char* out = static_cast<char*>(buffer);
  int32_t done = 0;
  // A negative offset, such as the -1 for reading on at the current position, must go to the raw
  // slot unchanged. Its remainder is not 0 either, so the sign test is what keeps it out of this
  // branch.
  if (offset >= 0 && offset % kBlock != 0) {
    // The head up to the next block boundary comes from the lent block, but never more than the
    // file holds: bytes past the end are not data.
    int32_t size = dev->getsize(gsv, dev, h);
    if (size < 0 || offset >= size) return 0;
    int32_t base = offset - offset % kBlock;
    void* block = nullptr;
    uintptr_t token = 0;
    if (BlockRead(gsv, dev, h, base, kPartRead, &block, &token) < 0) return 0;
    int32_t n = std::min({length, base + kBlock - offset, size - offset});
    memcpy(out, static_cast<char*>(block) + (offset - base), static_cast<size_t>(n));
    if (BlockFree(gsv, dev, h, base, n, kPartRead, block, token) < 0) return 0;
    done = n;
    if (done == length || offset + done >= size) return done;
    offset += done;
  }
  int32_t n = dev->read_raw(gsv, dev, h, offset, length - done, out + done);
  // Once the head has been copied, a raw error is returned as a short count, so bytes already
  // delivered are not lost. The error code comes through only when nothing was copied.
  return n < 0 ? (done > 0 ? done : n) : done + n;
}

int32_t def_write(Gsv* gsv, const KctDevice* dev, uint32_t h, int32_t offset, int32_t length,
                  const void* buffer) {
  if (length < 1) return 0;
  const char* in = static_cast<const char*>(buffer);
  int32_t done = 0;
  if (offset >= 0 && offset % kBlock != 0) {
    int32_t base = offset - offset % kBlock;
    int32_t size = dev->getsize(gsv, dev, h);
    // A block that the file does not wholly hold would be written back whole and lengthen the
    // file with zeros: such a head goes straight to the device.
    if (size >= 0 && base + kBlock <= size) {
      void* block = nullptr;
      uintptr_t token = 0;
      if (BlockRead(gsv, dev, h, base, kPartWrite, &block, &token) < 0) return 0;
      int32_t n = std::min(length, base + kBlock - offset);
      memcpy(static_cast<char*>(block) + (offset - base), in, static_cast<size_t>(n));
      // The length runs from the start of the block to the last changed byte, not just over the n
      // new bytes. If another borrower still holds a default block, the head stays in memory until
      // the last return writes it.
      if (BlockFree(gsv, dev, h, base, offset - base + n, KCT_BLOCK_CHANGED, block, token) < 0)
        return 0;
      done = n;
      if (done == length) return done;
      offset += done;
    }
  }
  int32_t n = dev->write_raw(gsv, dev, h, offset, length - done, in + done);
  return n < 0 ? (done > 0 ? done : n) : done + n;
}

// A block already on loan is shared: the use count rises and all borrowers see the same bytes,
// including each other's changes. Only the first loan reads the device.
int def_block_read(Gsv* gsv, const KctDevice* dev, uint32_t h, int32_t offset, int,
                   void** buffer_out, uintptr_t* token_out) {
  KctPkg* st = gsv->kct;
  if (KctBlock* b = FindBlock(st, h, offset)) {
    ++b->uses;
    *buffer_out = b->bytes;
    *token_out = reinterpret_cast<uintptr_t>(b);
    return 0;
  }
  auto* b = static_cast<KctBlock*>(HEAP_alloc(gsv, nullptr, sizeof(KctBlock), HEAP_NO_COLOR));
  unsigned char* bytes = static_cast<unsigned char*>(kos_malloc(kBlock));
  if (b == nullptr || bytes == nullptr) {
    HEAP_free(gsv, nullptr, b);
    kos_free(bytes);
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, kBlock);
    return -2;
  }
  int32_t n = dev->read_raw(gsv, dev, h, offset, kBlock, bytes);
  // An error counts as zero bytes, and the file size then tells a fault from the end of the file.
  // With 8192-byte blocks and a 10000-byte file, the block at 8192 yields 1808 bytes, which
  // reaches the end, so the other 6384 are zeroed. Had the file held more, the loan would fail.
  if (n < 0) n = 0;
  if (n < kBlock) {
    int32_t size = dev->getsize(gsv, dev, h);
    if (size > offset + n) {
      HEAP_free(gsv, nullptr, b);
      kos_free(bytes);
      MSG_message(gsv, MCLASS_ERROR, KCT_E_BLOCK_READ, KCT_nameguess(gsv, h));
      return -2;
    }
    memset(bytes + n, 0, static_cast<size_t>(kBlock - n));
  }
  *b = KctBlock{st->blocks, h, offset, bytes, 1, 0};
  // The block joins the list only once it is filled, so a failed read leaves nothing behind for a
  // later borrower to find.
  st->blocks = b;
  *buffer_out = bytes;
  *token_out = reinterpret_cast<uintptr_t>(b);
  return 0;
}

int def_block_free(Gsv* gsv, const KctDevice* dev, uint32_t h, int32_t offset, int32_t, int flags,
                   void*, uintptr_t) {
  KctPkg* st = gsv->kct;
  KctBlock** link = nullptr;
  KctBlock* b = FindBlock(st, h, offset, &link);
  if (b == nullptr) return Internal(gsv, KCT_E_BLOCK_FREE);
  // The mark is set before the use count is looked at and stays set. A change reported by an early
  // borrower is therefore written even when the last one returns the block as unchanged.
  if (flags & KCT_BLOCK_CHANGED) b->flags |= kBlockChanged;
  if (b->uses > 1) {
    --b->uses;
    // The loan is given up in either case, but a discard is refused while others still use the
    // bytes.
    return (flags & KCT_SYNC_DISCARD) ? Internal(gsv, KCT_E_BLOCK_FREE) : 0;
  }
  int rc = 0;
  // A discard by the last borrower also drops changes that earlier borrowers reported.
  if ((b->flags & kBlockChanged) && !(flags & KCT_SYNC_DISCARD)) {
    int32_t n = dev->write_raw(gsv, dev, h, offset, kBlock, b->bytes);
    if (n != kBlock) {
      MSG_message(gsv, MCLASS_ERROR, KCT_E_BLOCK_FREE, KCT_nameguess(gsv, h));
      // The block is still unlinked and freed after a failed write, so this result is the caller's
      // only sign that the changes did not reach the device.
      rc = -2;
    }
  }
  *link = b->next;
  kos_free(b->bytes);
  HEAP_free(gsv, nullptr, b);
  return rc;
}

char* EntryBuffer(const KctTransfer& e) {
  return static_cast<char*>(e.buffer != nullptr ? e.buffer : e.buffer2);
}

// True when every entry follows the one before it without a gap and none is above 64 KB: then
// runs of entries become one transfer each through the scratch buffer.
bool Contiguous(const KctTransfer* entries, int count) {
  for (int i = 0; i < count; ++i) {
    // ForEachRun depends on this limit: an entry larger than the scratch buffer would never fit a
    // run, and its loop would not advance.
    if (entries[i].length > kScratch) return false;
    if (i > 0 && entries[i].offset != entries[i - 1].offset + entries[i - 1].length) return false;
  }
  return true;
}

// The buffer is allocated at first use and kept for the session. Each run overwrites it, so its
// contents must not be relied on after the transfer.
unsigned char* Scratch(Gsv* gsv) {
  KctPkg* st = gsv->kct;
  if (st->scratch == nullptr) {
    st->scratch = static_cast<unsigned char*>(kos_malloc(kScratch));
    if (st->scratch == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, kScratch);
      return nullptr;
    }
    st->scratch_size = kScratch;
  }
  return st->scratch;
}

// Calls run(first, end, total) for each run of entries whose lengths add up to at most 64 KB.
template <typename Run>
int ForEachRun(const KctTransfer* entries, int count, Run run) {
  // Three entries of 30000 bytes make two runs: the first two total 60000, and a third would bring
  // that to 90000, above 65536. Entries must have passed Contiguous. A negative result stops the
  // walk, with earlier runs already carried out.
  int first = 0;
  while (first < count) {
    int end = first;
    int32_t total = 0;
    while (end < count && total + entries[end].length <= kScratch) total += entries[end++].length;
    int rc = run(first, end, total);
    if (rc < 0) return rc;
    first = end;
  }
  return 0;
}

int def_multi_read(Gsv* gsv, const KctDevice* dev, uint32_t h, const KctTransfer* entries,
                   int count) {
  if (count <= 0) return 0;
  auto short_read = [&](int32_t offset, int32_t got, int32_t asked) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_MULTI_READ, KCT_nameguess(gsv, h), offset, got, asked);
    return -2;
  };
  // Entries with gaps, or too large for the scratch buffer, are transferred one by one straight to
  // their own buffers.
  if (!Contiguous(entries, count)) {
    for (int i = 0; i < count; ++i) {
      const KctTransfer& e = entries[i];
      if (e.length == 0) continue;
      int32_t n = dev->read_raw(gsv, dev, h, e.offset, e.length, EntryBuffer(e));
      if (n != e.length) return short_read(e.offset, n, e.length);
    }
    return 0;
  }
  unsigned char* scratch = Scratch(gsv);
  if (scratch == nullptr) return -2;
  return ForEachRun(entries, count, [&](int first, int end, int32_t total) {
    // A run made up of empty entries needs no device call.
    if (total == 0) return 0;
    int32_t n = dev->read_raw(gsv, dev, h, entries[first].offset, total, scratch);
    // Nothing from a short run is copied out, though the buffers of earlier runs are already
    // filled.
    if (n != total) return short_read(entries[first].offset, n, total);
    int32_t at = 0;
    for (int i = first; i < end; ++i) {
      memcpy(EntryBuffer(entries[i]), scratch + at, static_cast<size_t>(entries[i].length));
      at += entries[i].length;
    }
    return 0;
  });
}

int def_multi_write(Gsv* gsv, const KctDevice* dev, uint32_t h, const KctTransfer* entries,
                    int count) {
  if (count <= 0) return 0;
  auto short_write = [&](int32_t offset, int32_t put, int32_t asked) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_MULTI_WRITE, KCT_nameguess(gsv, h), offset, put, asked);
    return -2;
  };
  if (!Contiguous(entries, count)) {
    for (int i = 0; i < count; ++i) {
      const KctTransfer& e = entries[i];
      if (e.length == 0) continue;
      int32_t n = dev->write_raw(gsv, dev, h, e.offset, e.length, EntryBuffer(e));
      if (n != e.length) return short_write(e.offset, n, e.length);
    }
    return 0;
  }
  unsigned char* scratch = Scratch(gsv);
  if (scratch == nullptr) return -2;
  return ForEachRun(entries, count, [&](int first, int end, int32_t total) {
    if (total == 0) return 0;
    int32_t at = 0;
    // The run is gathered in entry order first, so the single write below puts each piece at its
    // own offset. If a later run fails, the earlier ones stay written.
    for (int i = first; i < end; ++i) {
      memcpy(scratch + at, EntryBuffer(entries[i]), static_cast<size_t>(entries[i].length));
      at += entries[i].length;
    }
    int32_t n = dev->write_raw(gsv, dev, h, entries[first].offset, total, scratch);
    return n == total ? 0 : short_write(entries[first].offset, n, total);
  });
}

// Returns the size reached and never shrinks the file: a target at or below the current size
// changes nothing.
int32_t def_extend(Gsv* gsv, const KctDevice* dev, uint32_t h, int32_t size, int flags) {
  int32_t current = dev->getsize(gsv, dev, h);
  if (current < 0) return current;
  // The sum is formed in 64 bits because two valid 32-bit values can exceed the range: 2000000000
  // + 500000000 does. It is narrowed only after the limit check.
  int64_t target;
  if (flags & KCT_EXTEND_ATLEAST)
    target = std::max<int64_t>(size, current);
  else if (flags & KCT_EXTEND_TO)
    target = size;
  else
    target = static_cast<int64_t>(current) + size;
  if (target <= current) return current;
  if (target > kKctMaxPos) {
    KctRangeOk(gsv, h, 0, target, "extension");
    return current;
  }
  auto fail = [&]() {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_EXTEND, KCT_nameguess(gsv, h), static_cast<int>(target));
    // Part of the extension may have been written, so the size is asked for again instead of
    // assumed.
    return dev->getsize(gsv, dev, h);
  };
  const int32_t end = static_cast<int32_t>(target);
  // Without the zero flag a single byte at the new end sets the size; growing from 100 to 5000
  // writes only byte 4999. What the gap holds is up to the device.
  if (!(flags & KCT_EXTEND_ZERO)) {
    static const char zero = 0;
    return dev->write_raw(gsv, dev, h, end - 1, 1, &zero) == 1 ? end : fail();
  }
  static const char zeros[kBlock] = {};
  int32_t at = current;
  // This brings the position to a block boundary, or to the end if that comes first. Growing from
  // 10000 to 30000 with 8192-byte blocks writes a head of 6384 bytes, one whole block at 16384 and
  // a tail of 5424.
  int32_t head = std::min(end, (at / kBlock + 1) * kBlock) - at;
  if (at % kBlock != 0 || head < kBlock) {
    if (dev->write_raw(gsv, dev, h, at, head, zeros) != head) return fail();
    at += head;
  }
  KctTransfer batch[kZeroBatch];
  while (end - at >= kBlock) {
    int n = 0;
    while (n < kZeroBatch && end - at >= kBlock) {
      // Every entry points at the same zero block. The cast is needed because the transfer record
      // serves reads too; a write only reads from the buffer.
      batch[n++] = KctTransfer{at, kBlock, const_cast<char*>(zeros), nullptr};
      at += kBlock;
    }
    auto multi = dev->multi_write ? dev->multi_write : kCompoundDevice.multi_write;
    if (multi(gsv, dev, h, batch, n) < 0) return fail();
  }
  if (at < end && dev->write_raw(gsv, dev, h, at, end - at, zeros) != end - at) return fail();
  return end;
}

// Shared by the slots that have no default, so calling one that a device should have supplied
// reports an internal error instead of jumping through a null pointer.
int32_t Placeholder(Gsv* gsv) {
  return Internal(gsv, KCT_E_UNSUPPORTED);
}

int ph_open(Gsv* gsv, const KctDevice*, int, uint32_t* out, const char*, int, int,
            const KctOption*) {
  if (out) *out = 0;
  return Placeholder(gsv);
}
int ph_close(Gsv* gsv, const KctDevice*, uint32_t) {
  return Placeholder(gsv);
}
int32_t ph_read_raw(Gsv* gsv, const KctDevice*, uint32_t, int32_t, int32_t, void*) {
  return Placeholder(gsv);
}
int32_t ph_write_raw(Gsv* gsv, const KctDevice*, uint32_t, int32_t, int32_t, const void*) {
  return Placeholder(gsv);
}
int32_t ph_getsize(Gsv* gsv, const KctDevice*, uint32_t) {
  return Placeholder(gsv);
}
int32_t ph_seek(Gsv* gsv, const KctDevice*, uint32_t, int32_t, int) {
  return Placeholder(gsv);
}
int ph_setflags(Gsv* gsv, const KctDevice*, uint32_t, int, int, int) {
  return Placeholder(gsv);
}
int ph_sync(Gsv* gsv, const KctDevice*, uint32_t, int) {
  return Placeholder(gsv);
}
int ph_opencnt(Gsv* gsv, const KctDevice*, uint32_t) {
  return Placeholder(gsv);
}
int ph_touch(Gsv* gsv, const KctDevice*, int, const void*, const char*) {
  return Placeholder(gsv);
}

}  // namespace

// The defaults receive the calling device as dev and use its raw slots, not the ones in this
// table. The placeholders are reached only when this table, or a device that reuses them, is
// itself the target.
const KctDevice kCompoundDevice = {
    .name = "Compound",
    .open = ph_open,
    .close = ph_close,
    .read = def_read,
    .write = def_write,
    .read_raw = ph_read_raw,
    .write_raw = ph_write_raw,
    .block_read = def_block_read,
    .block_free = def_block_free,
    .multi_read = def_multi_read,
    .multi_write = def_multi_write,
    .getsize = ph_getsize,
    .extend = def_extend,
    .seek = ph_seek,
    .setflags = ph_setflags,
    .sync = ph_sync,
    .opencnt = ph_opencnt,
    .touch = ph_touch,
};

// Changed blocks are dropped without being written, and pointers still held by borrowers become
// invalid, so loans must be returned before this runs.
void KctBlocksFree(Gsv* gsv) {
  KctPkg* st = gsv->kct;
  while (st->blocks != nullptr) {
    KctBlock* b = st->blocks;
    st->blocks = b->next;
    kos_free(b->bytes);
    HEAP_free(gsv, nullptr, b);
  }
}
