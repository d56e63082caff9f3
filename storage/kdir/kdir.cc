// "KDIR": entries of packed directory files as a device of the container layer: open, close,
// transfers mapped through the entry's block slots (or its one range in an optimised file), size,
// flags and synchronisation. The layout is described in kdir_internal.h; the whole-file
// operations are in kdir_files.cc.
#include <algorithm>
#include <cstring>
#include <vector>

#include <zyn/kdir.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"
#include "storage/kct/kct_lib.h"
#include "storage/kdir/kdir_internal.h"
#include "storage/kdir/kdir_lib.h"

using namespace zyn_kdir;

namespace {

// Allocates a block at the end of the container; a cached container only records the new size.
int Allocate(Header& h, uint16_t* out) {
  Gsv* gsv = h.gsv;
  int32_t size = KCT_getsize(gsv, h.c);
  if (size < 0) return -2;
  // Rounds up to the first block number behind the current end. With a size of 2 * kBlock + 100,
  // number is 3 and end is 4 * kBlock, so the container grows by 2 * kBlock - 100 and the partial
  // third block is never handed out.
  int64_t number = (static_cast<int64_t>(size) + kBlock - 1) / kBlock;
  int64_t end = (number + 1) * kBlock;
  // Tested before the extend call, so a refused allocation leaves the container at its old size.
  if (end >= kLimitBytes) {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_BLOCK_LIMIT, KCT_nameguess(gsv, h.c));
    return -2;
  }
  int32_t got = KCT_extend(gsv, h.c, static_cast<int32_t>(end - size), 8);
  if (got < end) {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_EXTEND, KCT_nameguess(gsv, h.c));
    return -2;
  }
  // Inside() judges block numbers against csize. With the old value, a block allocated a moment
  // ago would count as damage when the same operation reads its number back from an indirect
  // block.
  h.csize = got;
  *out = static_cast<uint16_t>(number);
  return 0;
}

// Block n lies inside the container and below the block limit (0, a hole, does not).
bool Inside(const Header& h, uint32_t n) {
  // A partial last block counts as a block: with csize 2 * kBlock + 1 the numbers 1 and 2 are
  // inside and 3 is not.
  const int64_t blocks = (static_cast<int64_t>(h.csize) + kBlock - 1) / kBlock;
  return n != 0 && n < KDIR_BLOCK_LIMIT && n < blocks;
}

// A number read from indirect block ind of entry e (parent: the double indirect block above it,
// or 0) is a hole or a block inside the file that is none of the entry's indirect blocks.
bool IndirectValueSound(const Header& h, const unsigned char* e, uint16_t ind, uint16_t parent,
                        uint16_t v) {
  if (v == 0) return true;
  // A number that led back to the block it was read from, or to the one above it, would let a data
  // write overwrite block numbers.
  if (!Inside(h, v) || v == ind || v == parent) return false;
  // Covers the single indirect slots and the one double indirect slot behind them.
  for (int k = kDirect; k < kDirect + kIndirectSlots + 1; ++k)
    if (SlotOf(e, k) == v) return false;
  return true;
}

// Position pos of the indirect block number ind of entry e (allocating the number when alloc and
// missing).
int IndirectAt(Header& h, const unsigned char* e, uint16_t ind, uint16_t parent, int pos,
               bool alloc, uint16_t* out) {
  Gsv* gsv = h.gsv;
  const uint32_t c = h.c;
  void* p = nullptr;
  uintptr_t token = 0;
  if (KCT_block_read(gsv, c, ind * kBlock, alloc ? 0x200 : 0x100, &p, &token) < 0) return -2;
  unsigned char* b = static_cast<unsigned char*>(p);
  // Numbers are two bytes wide, so position 3 is read from bytes 6 and 7.
  uint16_t v = MEM_shortp(b + 2 * pos);
  bool changed = false;
  int rc = 0;
  // The stored number is checked before anything uses it, and a damaged one never reaches *out.
  if (!IndirectValueSound(h, e, ind, parent, v)) {
    rc = Damaged(gsv);
  } else if (v == 0 && alloc) {
    rc = Allocate(h, &v);
    // The number is stored only after the allocation succeeded; otherwise the position stays a
    // hole.
    if (rc == 0) {
      MEM_set_shortp(b + 2 * pos, v);
      changed = true;
    }
  }
  // The borrowed block goes back on every path, also after damage or a failed allocation. If
  // giving it back fails, the caller gets no number, because a changed block may not have been
  // kept.
  int freed = KCT_block_free(gsv, c, ind * kBlock, kBlock, changed ? 0x200 : 0x100, b, token);
  if (rc < 0 || freed < 0) return -2;
  *out = v;
  return 0;
}

}  // namespace

namespace zyn_kdir {

// Returns -2 after the message, so that callers can report and leave in one statement.
int ReportHeader(Gsv* gsv, uint32_t c) {
  MSG_message(gsv, MCLASS_ERROR, KDIR_E_HEADER, KCT_nameguess(gsv, c));
  return -2;
}

int Damaged(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRANSFER_LIMIT);
  return -2;
}

// Checks one entry's fields against the container before they are used for mapping. The caller
// must already have ruled out version 0 and an index beyond EntryCount. Numbers inside indirect
// blocks are not looked at here; IndirectAt checks those as it reads them.
bool EntrySound(const Header& h, int i) {
  const unsigned char* e = EntryAt(h.b, h.version, i);
  const int64_t size = SizeOf(e);
  // Version 3 holds one byte range, which must start behind the header block and end inside the
  // container. The sum is formed in 64 bits, so large fields cannot wrap around.
  if (h.version == 3) {
    const int64_t at = MEM_longp(e + kV3DataAt);
    return size == 0 || (at >= kBlock && at + size <= h.csize);
  }
  if (size >= kLimitBytes) return false;
  // A contiguous entry has the marker in slot 0 and its first block in slot 1, so testing the last
  // block covers the whole run. First block 5 and size 2 * kBlock + 1 make the last block 5 + 2 =
  // 7.
  if (h.version == 2 && SlotOf(e, 0) == kContiguous)
    return size == 0 || (SlotOf(e, 1) != 0 && Inside(h, SlotOf(e, 1) + (size - 1) / kBlock));
  for (int k = 0; k < kDirect + kIndirectSlots + 1; ++k) {
    const uint16_t n = SlotOf(e, k);
    if (n == 0) continue;
    if (!Inside(h, n)) return false;
    // No other slot may name the same block as an indirect slot, or data and block numbers would
    // share it.
    for (int j = kDirect; j < kDirect + kIndirectSlots + 1; ++j)
      if (j != k && SlotOf(e, j) == n) return false;
  }
  return true;
}

// Translates block n of an entry into a container block number. Success with *out at 0 means a
// hole, which only happens without alloc. With alloc, missing indirect blocks are created on the
// way down as well as the data block, so the header must have been borrowed for writing.
int BlockOf(Header& h, int i, uint32_t n, bool alloc, uint16_t* out) {
  unsigned char* e = h.Entry(i);
  *out = 0;
  // The run has no per-block slots, so the number is plain arithmetic and alloc has no effect.
  if (h.version == 2 && SlotOf(e, 0) == kContiguous) {
    *out = static_cast<uint16_t>(SlotOf(e, 1) + n);
    return 0;
  }
  // Slots live in the header, so filling one marks the header as changed; numbers inside indirect
  // blocks are written back by IndirectAt itself.
  auto slot = [&](int k, uint16_t* v) {
    *v = SlotOf(e, k);
    if (*v == 0 && alloc) {
      if (Allocate(h, v) < 0) return -2;
      SetSlot(e, k, *v);
      h.changed = true;
    }
    return 0;
  };
  if (n < static_cast<uint32_t>(kDirect)) return slot(static_cast<int>(n), out);
  uint16_t ind = 0;
  if (n < kFirstDouble) {
    // Each single indirect block covers 512 numbers. For n = kDirect + 513, r is 513, which
    // selects the second indirect slot and position 1 in that block.
    uint32_t r = n - kDirect;
    if (slot(kDirect + static_cast<int>(r >> 9), &ind) < 0) return -2;
    // Without alloc a missing indirect block makes its whole range a hole, and *out is still 0
    // from the start.
    if (ind == 0) return 0;
    return IndirectAt(h, e, ind, 0, static_cast<int>(r & 511), alloc, out);
  }
  uint32_t r = n - kFirstDouble;
  // The upper part of r becomes a position in the double indirect block, so it must stay below the
  // count of numbers that block holds.
  if ((r >> 9) >= static_cast<uint32_t>(kPerBlock)) return -2;
  uint16_t dbl = 0;
  if (slot(kDirect + kIndirectSlots, &dbl) < 0) return -2;
  if (dbl == 0) return 0;
  // Two steps: for r = 1030, position 2 of the double indirect block gives the indirect block, and
  // position 6 of that one gives the data block.
  if (IndirectAt(h, e, dbl, 0, static_cast<int>(r >> 9), alloc, &ind) < 0) return -2;
  if (ind == 0) return 0;
  // dbl is passed as the parent, so a number pointing back up to it is refused.
  return IndirectAt(h, e, ind, dbl, static_cast<int>(r & 511), alloc, out);
}

// A dry run of BlockOf without allocation. Writers call it first, so damage in a later block is
// found before an earlier block has been allocated.
int CheckBlocks(Header& h, int i, uint32_t first, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    uint16_t ignored = 0;
    if (BlockOf(h, i, first + k, false, &ignored) < 0) return -2;
  }
  return 0;
}

}  // namespace zyn_kdir

namespace {

// A transfer mapped to the container: one range (version 3) or the block numbers of the aligned
// range (versions 1 and 2), skip bytes into the first block.
struct Plan {
  bool single = false;
  // offset is a container position and is set only for a single range; a block plan derives its
  // positions from blocks and skip. A length of 0 means there is nothing to transfer.
  int32_t offset = 0;
  int32_t length = 0;
  int32_t skip = 0;
  std::vector<uint16_t> blocks;
};

// Turns an entry range into a Plan and, for a write, allocates the blocks and raises the size. No
// entry data moves here; kdir_read and kdir_write do that from the finished plan.
int Map(Gsv* gsv, uint32_t eh, int32_t offset, int32_t length, bool writing, Plan* plan) {
  Header h(gsv, HeaderHandle(eh));
  if (h.Borrow(writing) < 0) return -2;
  int i = IndexOf(eh);
  // Version 0 means the header was not recognised. The index comes out of the handle, so it is
  // compared with the number of entries this version has.
  if (h.version == 0 || i >= EntryCount(h.version)) return ReportHeader(gsv, h.c);
  if (!EntrySound(h, i)) return Damaged(gsv);
  unsigned char* e = h.Entry(i);
  int64_t size = SizeOf(e);
  int64_t end = static_cast<int64_t>(offset) + length;
  auto cannot_grow = [&]() {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_NO_GROW, StoredName(e).text, KCT_nameguess(gsv, h.c));
    return -2;
  };
  if (h.version == 3) {
    if (writing && end > size) return cannot_grow();
    plan->single = true;
    // Clips at the entry's end: offset 900, length 200 and size 1000 leave 100 bytes, and an
    // offset behind the end leaves 0.
    plan->length = static_cast<int32_t>(std::max<int64_t>(0, std::min(end, size) - offset));
    if (plan->length > 0)
      plan->offset = static_cast<int32_t>(static_cast<int64_t>(MEM_longp(e + kV3DataAt)) + offset);
    return 0;
  }
  // Only reads are clipped to the size; a write past it makes a block-mapped entry grow.
  if (!writing) end = std::min(end, size);
  if (end <= offset) {
    plan->length = 0;
    return 0;
  }
  bool contiguous = h.version == 2 && SlotOf(e, 0) == kContiguous;
  // A contiguous entry records just its first block, so it has no slot that could take an added
  // one.
  if (writing && contiguous && end > size) return cannot_grow();
  if (end >= kLimitBytes) {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRANSFER_LIMIT);
    return -2;
  }
  // The plan works on whole blocks. Offset kBlock + 10 with length kBlock gives skip 10, first
  // block 1 and a count of 2, since the range ends 10 bytes into block 2.
  plan->skip = offset % kBlock;
  plan->length = static_cast<int32_t>(end - offset);
  uint32_t first = static_cast<uint32_t>(offset / kBlock);
  uint32_t count = static_cast<uint32_t>((plan->skip + plan->length + kBlock - 1) / kBlock);
  plan->blocks.resize(count);
  if (writing && CheckBlocks(h, i, first, count) < 0) return -2;
  // Writing fills holes with new blocks; reading leaves them as 0, which Runs turns into zero
  // bytes.
  for (uint32_t k = 0; k < count; ++k)
    if (BlockOf(h, i, first + k, writing, &plan->blocks[k]) < 0) return -2;
  // The size only moves upwards here, so a write inside the entry leaves it alone.
  if (writing && end > size) {
    SetSize(e, static_cast<uint32_t>(end));
    h.changed = true;
  }
  return h.Give();
}

// Growing the block vector can throw. The exception is turned into a message and -2, the form in
// which the device functions report failure.
int MapChecked(Gsv* gsv, uint32_t eh, int32_t offset, int32_t length, bool writing, Plan* plan) {
  try {
    return Map(gsv, eh, offset, length, writing, plan);
  } catch (...) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, 0);
    return -2;
  }
}

// Walks the blocks of a plan in runs of consecutive numbers, one container transfer per run.
// Holes read as zeros; a write stops at a hole, anything stops at a short run.
template <typename Move>
int32_t Runs(const Plan& plan, char* buffer, bool writing, Move move) {
  // from, to and stop count bytes from the start of the plan's first block, not from the start of
  // the request. Subtracting skip gives the matching place in the buffer.
  const int32_t stop = plan.skip + plan.length;
  const size_t n = plan.blocks.size();
  int32_t done = 0;
  size_t j = 0;
  while (j < n) {
    // Only the first block starts at skip; later ones start at their own boundary.
    int32_t from = std::max(plan.skip, static_cast<int32_t>(j) * kBlock);
    if (plan.blocks[j] == 0) {
      if (writing) break;
      int32_t to = std::min(stop, static_cast<int32_t>(j + 1) * kBlock);
      memset(buffer + (from - plan.skip), 0, static_cast<size_t>(to - from));
      done += to - from;
      ++j;
      continue;
    }
    // Extends the run while the next number is exactly one higher. Blocks 7, 8, 9, 4 become two
    // transfers, one for 7 to 9 and one for 4.
    size_t k = j;
    while (k + 1 < n && plan.blocks[k + 1] != 0 && plan.blocks[k + 1] == plan.blocks[k] + 1) ++k;
    int32_t to = std::min(stop, static_cast<int32_t>(k + 1) * kBlock);
    // With first block 7 and skip 10 the transfer starts at 7 * kBlock + 10; later runs start
    // exactly on a block.
    int32_t at = plan.blocks[j] * kBlock + (from - static_cast<int32_t>(j) * kBlock);
    int32_t got = move(at, to - from, buffer + (from - plan.skip));
    if (got > 0) done += got;
    // Bytes of a short run are already counted, so the caller learns how much was moved before the
    // stop.
    if (got != to - from) break;
    j = k + 1;
  }
  return done;
}

// Negative offsets are refused by both kdir_read and kdir_write, which have no stored position to
// use in their place.
int NoPosition(Gsv* gsv, uint32_t eh) {
  return KctFail(gsv, "%s: an entry of a packed file has no current position",
                 KCT_nameguess(gsv, eh));
}

int32_t kdir_read(Gsv* gsv, const KctDevice*, uint32_t eh, int32_t offset, int32_t length,
                  void* buffer) {
  if (length < 1) return 0;
  if (offset < 0) return NoPosition(gsv, eh);
  Plan plan;
  // A mapping failure has already been reported and gives 0 bytes, just as a read behind the end
  // does; kdir_write returns -2 instead.
  if (MapChecked(gsv, eh, offset, length, false, &plan) < 0 || plan.length == 0) return 0;
  const uint32_t d = DeviceHandle(eh);
  if (plan.single) return KCT_read(gsv, d, plan.offset, plan.length, buffer);
  return Runs(plan, static_cast<char*>(buffer), false,
              [&](int32_t at, int32_t n, char* p) { return KCT_read(gsv, d, at, n, p); });
}

int32_t kdir_write(Gsv* gsv, const KctDevice*, uint32_t eh, int32_t offset, int32_t length,
                   const void* buffer) {
  if (length < 1) return 0;
  if (offset < 0) return NoPosition(gsv, eh);
  Plan plan;
  if (MapChecked(gsv, eh, offset, length, true, &plan) < 0) return -2;
  if (plan.length == 0) return 0;
  const uint32_t d = DeviceHandle(eh);
  // Runs takes one buffer type for both directions. The cast is needed for that, and on this path
  // the pointer is only handed on to KCT_write.
  char* in = const_cast<char*>(static_cast<const char*>(buffer));
  if (plan.single) return KCT_write(gsv, d, plan.offset, plan.length, in);
  return Runs(plan, in, true,
              [&](int32_t at, int32_t n, char* p) { return KCT_write(gsv, d, at, n, p); });
}

// A transfer that starts on a block boundary and is at most one block long touches a single block,
// so replacing its offset is enough to map it. Shorter lengths are fine.
bool BlockShaped(const KctTransfer* entries, int count) {
  for (int i = 0; i < count; ++i)
    if (entries[i].offset % kBlock != 0 || entries[i].length > kBlock) return false;
  return true;
}

int MultiRead(Gsv* gsv, const KctDevice* dev, uint32_t eh, const KctTransfer* entries, int count) {
  if (count <= 1 || !BlockShaped(entries, count))
    return kCompoundDevice.multi_read(gsv, dev, eh, entries, count);
  Header h(gsv, HeaderHandle(eh));
  if (h.Borrow(false) < 0) return -2;
  int i = IndexOf(eh);
  if (h.version == 0 || i >= EntryCount(h.version)) return ReportHeader(gsv, h.c);
  if (!EntrySound(h, i)) return Damaged(gsv);
  std::vector<KctTransfer> mapped;
  mapped.reserve(static_cast<size_t>(count));
  unsigned char* e = h.Entry(i);
  for (int k = 0; k < count; ++k) {
    KctTransfer t = entries[k];
    if (h.version == 3) {
      // A transfer reaching past the end fails the whole call here, whereas kdir_read would
      // shorten it.
      if (static_cast<int64_t>(t.offset) + t.length > SizeOf(e)) return -2;
      t.offset += static_cast<int32_t>(MEM_longp(e + kV3DataAt));
    } else {
      uint16_t block = 0;
      if (BlockOf(h, i, static_cast<uint32_t>(t.offset / kBlock), false, &block) < 0) return -2;
      // Holes have nothing on the device: they are zeroed at once and left out, so mapped can be
      // shorter than entries.
      if (block == 0) {
        memset(t.buffer != nullptr ? t.buffer : t.buffer2, 0, static_cast<size_t>(t.length));
        continue;
      }
      t.offset = block * kBlock;
    }
    mapped.push_back(t);
  }
  // The header is given back before the device is asked for the data.
  if (h.Give() < 0) return -2;
  // Happens when every transfer fell on a hole.
  if (mapped.empty()) return 0;
  return KCT_multi_read(gsv, DeviceHandle(eh), mapped.data(), static_cast<int>(mapped.size()));
}

int kdir_multi_read(Gsv* gsv, const KctDevice* dev, uint32_t eh, const KctTransfer* entries,
                    int count) {
  try {
    return MultiRead(gsv, dev, eh, entries, count);
  } catch (...) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, 0);
    return -2;
  }
}

int kdir_multi_write(Gsv* gsv, const KctDevice* dev, uint32_t eh, const KctTransfer* entries,
                     int count) {
  if (count < 1 || !BlockShaped(entries, count))
    return kCompoundDevice.multi_write(gsv, dev, eh, entries, count);
  try {
    // KdirMapWrite replaces the offsets in place, so it works on a copy and the caller's array
    // stays as it was.
    std::vector<KctTransfer> mapped(entries, entries + count);
    uint32_t d = 0;
    if (KdirMapWrite(gsv, eh, mapped.data(), count, &d) < 0) return -2;
    return KCT_multi_write(gsv, d, mapped.data(), count);
  } catch (...) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, 0);
    return -2;
  }
}

// Failures give 0 rather than a negative code. The stored size is unsigned, so larger values are
// capped at INT32_MAX to fit the result.
int32_t kdir_getsize(Gsv* gsv, const KctDevice*, uint32_t eh) {
  Header h(gsv, HeaderHandle(eh));
  if (h.Borrow(false) < 0) return 0;
  int i = IndexOf(eh);
  if (h.version == 0 || i >= EntryCount(h.version)) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(SizeOf(h.Entry(i)), INT32_MAX));
}

bool Option(const KctOption* options, uint32_t key, uint32_t* value) {
  // The list ends at key 0, and a null list counts as empty.
  for (int i = 0; options != nullptr && options[i].key != 0; ++i) {
    if (options[i].key == key) {
      *value = options[i].value;
      return true;
    }
  }
  return false;
}

// Finds the named entry in the container passed through the options, creates it if the access
// permits, and returns its handle. Cached opens share one reference-counted record per entry.
// *handle_out stays 0 until everything has succeeded.
int kdir_open(Gsv* gsv, const KctDevice*, int, uint32_t* handle_out, const char* name, int mode,
              int flags, const KctOption* options) {
  *handle_out = 0;
  uint32_t c = 0;
  if (!Option(options, KCT_OPT_KDIR, &c) || c == 0) return -2;
  if (c & KCT_HANDLE_KDIR)
    return KctFail(gsv, "%s: an entry of a packed file cannot hold a packed file", name);
  // Access 0 neither creates nor changes anything, any other value borrows the header for writing,
  // and 2 also cuts the entry to size 0.
  const int access = mode & KCT_ACCESS_MASK;
  int32_t csize = KCT_getsize(gsv, c);
  if (csize < 0) return csize;
  Header h(gsv, c);
  auto missing = [&]() {
    if (!(mode & KCT_MODE_QUIET))
      MSG_message(gsv, MCLASS_ERROR, KDIR_E_MISSING, name, KCT_nameguess(gsv, c));
    return -2;
  };
  // Less than one block cannot hold a header. Without write access the entry is simply missing;
  // otherwise an empty version 1 header is written before Borrow reads it.
  if (csize < kBlock) {
    if (access == 0) return missing();
    // A new packed file: one whole header block, so the file is valid from its first write.
    unsigned char header[kBlock] = {};
    memcpy(header, kMagic1, 4);
    if (KCT_write(gsv, c, 0, kBlock, header) != kBlock) {
      MSG_message(gsv, MCLASS_ERROR, KDIR_E_CREATE, KCT_nameguess(gsv, c));
      return -2;
    }
  }
  if (h.Borrow(access != 0) < 0) return ReportHeader(gsv, c);
  if (h.version == 0) {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_MAGIC, KCT_nameguess(gsv, c));
    return -2;
  }
  int index = -1;
  const int n = EntryCount(h.version);
  for (int i = 0; i < n && index < 0; ++i)
    if (NameIs(h.Entry(i), name)) index = i;
  if (index < 0) {
    // Version 3 files gain entries through KDIR_optimize_append, not through an open.
    if (h.version == 3 || access == 0) return missing();
    // A first name byte of 0 marks a free entry; deleting through kdir_sync leaves it that way.
    for (int i = 0; i < n && index < 0; ++i)
      if (h.Entry(i)[0] == 0) index = i;
    if (index < 0) return -2;  // all entries are used
    unsigned char* e = h.Entry(index);
    // A deleted entry still has its old slots, so the whole entry is cleared and the new one
    // starts with holes only.
    memset(e, 0, kV12EntrySize);
    char cut[4];
    CutName(name, cut);
    memcpy(e, cut, 4);
    h.changed = true;
  }
  if (!EntrySound(h, index)) return Damaged(gsv);
  unsigned char* e = h.Entry(index);
  // Every write that sets an entry's size has the block of its last byte: a size whose last
  // block is a hole (or lies outside the file) is damage, however many holes lie before it.
  const bool mapped = h.version != 3 && !(h.version == 2 && SlotOf(e, 0) == kContiguous);
  // Skipped for access 2, since the size is about to become 0. The last byte decides the block:
  // size kBlock looks at block 0, size kBlock + 1 at block 1.
  if (mapped && access != 2 && SizeOf(e) != 0) {
    uint16_t last = 0;
    if (BlockOf(h, index, (SizeOf(e) - 1) / kBlock, false, &last) < 0) return -2;
    if (last == 0) return Damaged(gsv);
  }
  if (access == 2 && SizeOf(e) != 0) {
    if (h.version == 3) {
      MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRUNCATE_V3, StoredName(e).text, KCT_nameguess(gsv, c));
      return -2;
    }
    SetSize(e, 0);
    h.changed = true;
  }
  const uint32_t eh = EntryHandle(c, index);
  const int32_t size = static_cast<int32_t>(std::min<uint32_t>(SizeOf(e), INT32_MAX));
  if (flags & KCT_FLAG_CACHED) {
    // A second cached open joins the existing record, so its pages are shared.
    if (KcmFile* r = KcmFind(gsv, eh)) {
      ++r->refs;
      r->size = size;
      if (access == 2) KcmCut(gsv, r, size);
      // Cached pages may reach further than the size in the header, so the logical size is never
      // lowered here.
      r->logical_size = std::max(r->logical_size, size);
    } else {
      r = KctRecordTake(gsv);
      if (r == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM);
        return -2;
      }
      r->handle = eh;
      r->size = r->logical_size = size;
      r->position = 0;
      r->flags = static_cast<uint16_t>(flags);
      r->clock = 0;
      r->refs = 1;
      // An unregistered record would be unreachable, so it is handed back at once.
      if (KcmRegister(gsv, r) < 0) {
        KctRecordGive(gsv, r);
        return -2;
      }
    }
  }
  int rc = h.Give();
  if (rc < 0) return rc;
  *handle_out = eh;
  return 0;
}

// Uncached entries have no record, so closing them does nothing. Only the last close unregisters
// the record, and the record is given back even if that fails.
int kdir_close(Gsv* gsv, const KctDevice*, uint32_t eh) {
  KcmFile* r = KcmFind(gsv, eh);
  if (r == nullptr) return 0;
  if (r->refs > 1) {
    --r->refs;
    return 0;
  }
  int rc = KcmUnregister(gsv, r);
  KctRecordGive(gsv, r);
  return rc < 0 ? rc : 0;
}

// The two halves are independent: 65535 as flag_bits skips the entry's cache record, and 65535 as
// mode skips the container.
int kdir_setflags(Gsv* gsv, const KctDevice*, uint32_t eh, int mode, int flag_bits, int on) {
  if (flag_bits < 65535) {
    KcmFile* r = KcmFind(gsv, eh);
    if (r == nullptr)
      return KctFail(gsv, "%s: the entry is not served through the cache", KCT_nameguess(gsv, eh));
    if (on)
      r->flags |= static_cast<uint16_t>(flag_bits);
    else
      r->flags &= static_cast<uint16_t>(~flag_bits);
  }
  if (mode == 65535) return 0;
  return KCT_setflags(gsv, HeaderHandle(eh), mode, flag_bits, on);
}

int kdir_sync(Gsv* gsv, const KctDevice*, uint32_t eh, int flags) {
  const uint32_t c = HeaderHandle(eh);
  // One header action is carried out per call, truncation before refresh before deletion; writing
  // through comes after it and so includes its header change.
  if (flags & (KCT_SYNC_TRUNCATE | KCT_SYNC_REFRESH | KCT_SYNC_DELETE)) {
    Header h(gsv, c);
    bool change = (flags & (KCT_SYNC_TRUNCATE | KCT_SYNC_DELETE)) != 0;
    if (h.Borrow(change) < 0) return ReportHeader(gsv, c);
    int i = IndexOf(eh);
    if (h.version == 0 || i >= EntryCount(h.version)) return ReportHeader(gsv, c);
    unsigned char* e = h.Entry(i);
    if (flags & KCT_SYNC_TRUNCATE) {
      if (h.version == 3) {
        MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRUNCATE_V3, StoredName(e).text,
                    KCT_nameguess(gsv, c));
        return -2;
      }
      // The blocks stay allocated and are reused by later writes.
      SetSize(e, 0);
      h.changed = true;
    } else if (flags & KCT_SYNC_REFRESH) {
      // Given back dropped, so a cached header is read again from the device; a changed header
      // is written first rather than lost.
      if (h.Give(5) < 0) return -2;
    } else {
      if (h.version == 3) {
        MSG_message(gsv, MCLASS_ERROR, KDIR_E_DELETE_V3, StoredName(e).text, KCT_nameguess(gsv, c));
        return -2;
      }
      // Clearing the name frees the entry; its slots stay until kdir_open reuses the place.
      memset(e, 0, 4);
      SetSize(e, 0);
      h.changed = true;
    }
    if (h.Give() < 0) return -2;
  }
  // Writing through: the entry's data went to the container's device directly; the header and
  // the indirect blocks may still sit in the container's cache, and the device must be flushed.
  if (flags & KCT_SYNC_WRITE) {
    int rc = KCT_sync(gsv, c, KCT_SYNC_WRITE);
    // KCT_E_NOOP counts as success.
    if (rc < 0 && rc != KCT_E_NOOP) return rc;
  }
  return 0;
}

}  // namespace

// Plain and raw transfers share their functions, since both already address the device handle
// rather than the container's cache.
const KctDevice kKdirDevice = {
    .name = "KDIR",
    .open = kdir_open,
    .close = kdir_close,
    .read = kdir_read,
    .write = kdir_write,
    .read_raw = kdir_read,
    .write_raw = kdir_write,
    // block_read, block_free, extend: the defaults over this table's read and write
    .block_read = nullptr,
    .block_free = nullptr,
    .multi_read = kdir_multi_read,
    .multi_write = kdir_multi_write,
    .getsize = kdir_getsize,
    .extend = nullptr,
    .seek = nullptr,
    .setflags = kdir_setflags,
    .sync = kdir_sync,
    .opencnt = nullptr,
    .touch = nullptr,
};

// Rewrites entry offsets into container offsets in place, allocating blocks and raising the size.
// Only the block at each transfer's start is mapped, so the transfers must be block-shaped, as
// kdir_multi_write ensures. After a failure some offsets may already be replaced.
int KdirMapWrite(Gsv* gsv, uint32_t eh, KctTransfer* entries, int count, uint32_t* device_out) {
  *device_out = DeviceHandle(eh);
  Header h(gsv, HeaderHandle(eh));
  if (h.Borrow(true) < 0) return ReportHeader(gsv, h.c);
  int i = IndexOf(eh);
  if (h.version == 0 || i >= EntryCount(h.version)) return ReportHeader(gsv, h.c);
  if (!EntrySound(h, i)) return Damaged(gsv);
  unsigned char* e = h.Entry(i);
  int64_t size = SizeOf(e);
  // Starts at the current size, so the entry can grow but never shrink.
  int64_t furthest = size;
  const bool contiguous = h.version == 2 && SlotOf(e, 0) == kContiguous;
  // Every entry is checked before the first block is allocated.
  for (int k = 0; k < count; ++k) {
    const KctTransfer& t = entries[k];
    int64_t end = static_cast<int64_t>(t.offset) + t.length;
    if ((h.version == 3 || contiguous) && end > size) {
      MSG_message(gsv, MCLASS_ERROR, KDIR_E_NO_GROW, StoredName(e).text, KCT_nameguess(gsv, h.c));
      return -2;
    }
    if (h.version == 3) continue;
    if (end >= kLimitBytes) {
      MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRANSFER_LIMIT);
      return -2;
    }
    if (CheckBlocks(h, i, static_cast<uint32_t>(t.offset / kBlock), 1) < 0) return -2;
    furthest = std::max(furthest, end);
  }
  // The second pass allocates. Two transfers to the same missing block get the same number,
  // because the first one stores it where the second finds it.
  for (int k = 0; k < count; ++k) {
    KctTransfer& t = entries[k];
    if (h.version == 3) {
      t.offset += static_cast<int32_t>(MEM_longp(e + kV3DataAt));
      continue;
    }
    uint16_t block = 0;
    if (BlockOf(h, i, static_cast<uint32_t>(t.offset / kBlock), true, &block) < 0) return -2;
    t.offset = block * kBlock;
  }
  if (furthest > size) {
    SetSize(e, static_cast<uint32_t>(furthest));
    h.changed = true;
  }
  // The header goes back before the caller starts the data transfer.
  return h.Give();
}
