// "KDIR": entries of packed directory files, and the whole-file operations (truncate-all,
// optimised copies, directory information).
//
// On-disk layout (all numbers little-endian, read and written through MEM_* field by field):
//
//   The file is a sequence of 1024-byte blocks; block 0 is the header. Block numbers are unsigned
//   16 bits; 0 inside an entry is a missing block (a hole that reads as zeros).
//
//   Header, versions 1 and 2                 Entry, versions 1 and 2 (60 bytes)
//   offset  size  field                      offset  size  field
//   0       4     "tWbc" (1) / "tWbd" (2)    0       4     name, <= 3 chars + NUL; "" is free
//   4       60    reserved, zero             4       4     size in bytes
//   64      960   16 entries of 60 bytes     8       4     reserved, zero
//                                            12      48    24 block slots of 2 bytes
//
//   Slots 0-14 hold entry blocks 0-14; slots 15-22 each an indirect block of 512 numbers
//   (entry blocks 15-4110); slot 23 a double indirect block of 512 indirect blocks (4111 on).
//   Version 2 only: slot 0 = 65535 marks a contiguous entry starting at block slot 1.
//
//   Header, version 3 (optimised, read-only) Entry, version 3 (20 bytes)
//   offset  size  field                      offset  size  field
//   0       4     0x14 'W' 'b' 'e'           0       4     name
//   4       40    reserved, zero             4       4     size in bytes
//   44      980   49 entries of 20 bytes     8       4     byte offset of the data (contiguous,
//                                                          block-aligned; 0 when empty)
//                                            12      8     reserved, zero
#include <zyn/kdir.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"
#include "storage/kct/kct_lib.h"
#include "storage/kdir/kdir_lib.h"

namespace {

constexpr int32_t kBlock = KCT_BLOCK_SIZE;
constexpr int32_t kLimitBytes = KDIR_BLOCK_LIMIT * kBlock;
constexpr int32_t kCopyChunk = 31744;
constexpr uint16_t kContiguous = 65535;

constexpr int kV12EntriesAt = 64;
constexpr int kV12EntrySize = 60;
constexpr int kV12SlotsAt = 12;
constexpr int kV3EntriesAt = 44;
constexpr int kV3EntrySize = 20;
constexpr int kSizeAt = 4;
constexpr int kV3DataAt = 8;
constexpr int kDirect = 15;
constexpr int kIndirectSlots = 8;
constexpr int kPerBlock = 512;
constexpr uint32_t kFirstDouble = kDirect + kIndirectSlots * kPerBlock;  // 4111

constexpr unsigned char kMagic1[4] = {'t', 'W', 'b', 'c'};
constexpr unsigned char kMagic2[4] = {'t', 'W', 'b', 'd'};
constexpr unsigned char kMagic3[4] = {0x14, 'W', 'b', 'e'};

constexpr uint32_t kDeviceBits = 0x0F00FFFFu;

int VersionOf(const unsigned char* b) {
  if (memcmp(b, kMagic1, 4) == 0) return 1;
  if (memcmp(b, kMagic2, 4) == 0) return 2;
  if (memcmp(b, kMagic3, 4) == 0) return 3;
  return 0;
}

int EntryCount(int version) {
  return version == 3 ? KDIR_ENTRIES_V3 : KDIR_ENTRIES_V12;
}

unsigned char* EntryAt(unsigned char* header, int version, int i) {
  return version == 3 ? header + kV3EntriesAt + kV3EntrySize * i
                      : header + kV12EntriesAt + kV12EntrySize * i;
}

uint16_t SlotOf(const unsigned char* entry, int k) {
  return MEM_shortp(entry + kV12SlotsAt + 2 * k);
}
void SetSlot(unsigned char* entry, int k, uint16_t value) {
  MEM_set_shortp(entry + kV12SlotsAt + 2 * k, value);
}
uint32_t SizeOf(const unsigned char* entry) {
  return MEM_longp(entry + kSizeAt);
}
void SetSize(unsigned char* entry, uint32_t size) {
  MEM_set_longp(entry + kSizeAt, size);
}

// A name as stored: at most three characters and a NUL.
void CutName(const char* name, char out[4]) {
  memset(out, 0, 4);
  for (int i = 0; i < 3 && name[i] != '\0'; ++i) out[i] = name[i];
}

bool NameIs(const unsigned char* entry, const char* name) {
  char cut[4];
  CutName(name, cut);
  return entry[0] != 0 && memcmp(entry, cut, 4) == 0;
}

// The printable name of a stored entry name (always NUL-terminated).
struct StoredName {
  char text[4];
  explicit StoredName(const unsigned char* entry) {
    memcpy(text, entry, 3);
    text[3] = '\0';
  }
};

// The container handle through which an entry reaches its header: bit 30 restored when the
// container was cached.
uint32_t HeaderHandle(uint32_t eh) {
  return (eh & kDeviceBits) | ((eh & 0x20000000u) ? KCT_HANDLE_CACHE : 0u);
}
// The container's own device handle, on which entry data moves.
uint32_t DeviceHandle(uint32_t eh) {
  return eh & kDeviceBits;
}
int IndexOf(uint32_t eh) {
  return static_cast<int>((eh >> 16) & 0xFF);
}

// The header block of a container, borrowed and given back (at the end of the scope at the
// latest). Given back changed when a field was changed.
struct Header {
  Gsv* gsv;
  uint32_t c;
  unsigned char* b = nullptr;
  uintptr_t token = 0;
  int version = 0;
  bool changed = false;
  int32_t csize = 0;  // the container's size, which every block number and offset must stay in

  Header(Gsv* g, uint32_t container) : gsv(g), c(container) {}
  ~Header() { Give(); }
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;

  int Borrow(bool for_change) {
    void* p = nullptr;
    csize = KCT_getsize(gsv, c);
    if (csize < 0) return -2;
    if (KCT_block_read(gsv, c, 0, for_change ? 0x200 : 0x100, &p, &token) < 0) return -2;
    b = static_cast<unsigned char*>(p);
    version = VersionOf(b);
    return 0;
  }
  int Give(int release = 0) {
    if (b == nullptr) return 0;
    int rc = KCT_block_free(gsv, c, 0, kBlock, (changed ? 0x200 : 0x100) | release, b, token);
    b = nullptr;
    changed = false;
    return rc;
  }
  unsigned char* Entry(int i) { return EntryAt(b, version, i); }
};

int ReportHeader(Gsv* gsv, uint32_t c) {
  MSG_message(gsv, MCLASS_ERROR, KDIR_E_HEADER, KCT_nameguess(gsv, c));
  return -2;
}

// Allocates a block at the end of the container; a cached container only records the new size.
int Allocate(Header& h, uint16_t* out) {
  Gsv* gsv = h.gsv;
  int32_t size = KCT_getsize(gsv, h.c);
  if (size < 0) return -2;
  int64_t number = (static_cast<int64_t>(size) + kBlock - 1) / kBlock;
  int64_t end = (number + 1) * kBlock;
  if (end >= kLimitBytes) {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_BLOCK_LIMIT, KCT_nameguess(gsv, h.c));
    return -2;
  }
  int32_t got = KCT_extend(gsv, h.c, static_cast<int32_t>(end - size), 8);
  if (got < end) {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_EXTEND, KCT_nameguess(gsv, h.c));
    return -2;
  }
  h.csize = got;
  *out = static_cast<uint16_t>(number);
  return 0;
}

// Every block number, offset and size read from a header, slot or indirect block is checked
// before it is used: a damaged file must never steer a transfer outside the container (a
// negative offset would continue at the container's current position, a far block number would
// extend the file) nor make an indirect block double as data.
int Damaged(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRANSFER_LIMIT);
  return -2;
}

// Block n lies inside the container and below the block limit (0, a hole, does not).
bool Inside(const Header& h, uint32_t n) {
  const int64_t blocks = (static_cast<int64_t>(h.csize) + kBlock - 1) / kBlock;
  return n != 0 && n < KDIR_BLOCK_LIMIT && n < blocks;
}

// The header fields of entry i are sound: a version-3 entry's data lies behind the header and
// inside the file; a version-1/2 entry stays below the block limit, a contiguous one's blocks
// and a block-mapped one's slots lie inside the file, and no indirect block is also named by
// another slot.
bool EntrySound(const Header& h, int i) {
  const unsigned char* e = EntryAt(h.b, h.version, i);
  const int64_t size = SizeOf(e);
  if (h.version == 3) {
    const int64_t at = MEM_longp(e + kV3DataAt);
    return size == 0 || (at >= kBlock && at + size <= h.csize);
  }
  if (size >= kLimitBytes) return false;
  if (h.version == 2 && SlotOf(e, 0) == kContiguous)
    return size == 0 || (SlotOf(e, 1) != 0 && Inside(h, SlotOf(e, 1) + (size - 1) / kBlock));
  for (int k = 0; k < kDirect + kIndirectSlots + 1; ++k) {
    const uint16_t n = SlotOf(e, k);
    if (n == 0) continue;
    if (!Inside(h, n)) return false;
    for (int j = kDirect; j < kDirect + kIndirectSlots + 1; ++j)
      if (j != k && SlotOf(e, j) == n) return false;
  }
  return true;
}

// A number read from indirect block ind of entry e (parent: the double indirect block above it,
// or 0) is a hole or a block inside the file that is none of the entry's indirect blocks.
bool IndirectValueSound(const Header& h, const unsigned char* e, uint16_t ind, uint16_t parent,
                        uint16_t v) {
  if (v == 0) return true;
  if (!Inside(h, v) || v == ind || v == parent) return false;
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
  uint16_t v = MEM_shortp(b + 2 * pos);
  bool changed = false;
  int rc = 0;
  if (!IndirectValueSound(h, e, ind, parent, v)) {
    rc = Damaged(gsv);
  } else if (v == 0 && alloc) {
    rc = Allocate(h, &v);
    if (rc == 0) {
      MEM_set_shortp(b + 2 * pos, v);
      changed = true;
    }
  }
  int freed = KCT_block_free(gsv, c, ind * kBlock, kBlock, changed ? 0x200 : 0x100, b, token);
  if (rc < 0 || freed < 0) return -2;
  *out = v;
  return 0;
}

// The container block of entry block n of a block-mapped entry; 0 for a hole unless alloc.
// Requires: the entry's header fields are sound (EntrySound).
int BlockOf(Header& h, int i, uint32_t n, bool alloc, uint16_t* out) {
  unsigned char* e = h.Entry(i);
  *out = 0;
  if (h.version == 2 && SlotOf(e, 0) == kContiguous) {
    *out = static_cast<uint16_t>(SlotOf(e, 1) + n);
    return 0;
  }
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
    uint32_t r = n - kDirect;
    if (slot(kDirect + static_cast<int>(r >> 9), &ind) < 0) return -2;
    if (ind == 0) return 0;
    return IndirectAt(h, e, ind, 0, static_cast<int>(r & 511), alloc, out);
  }
  uint32_t r = n - kFirstDouble;
  if ((r >> 9) >= static_cast<uint32_t>(kPerBlock)) return -2;
  uint16_t dbl = 0;
  if (slot(kDirect + kIndirectSlots, &dbl) < 0) return -2;
  if (dbl == 0) return 0;
  if (IndirectAt(h, e, dbl, 0, static_cast<int>(r >> 9), alloc, &ind) < 0) return -2;
  if (ind == 0) return 0;
  return IndirectAt(h, e, ind, dbl, static_cast<int>(r & 511), alloc, out);
}

// Looks up entry blocks first to first + count - 1 without allocating, so that a damaged number
// among them fails a write before anything is allocated.
int CheckBlocks(Header& h, int i, uint32_t first, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    uint16_t ignored = 0;
    if (BlockOf(h, i, first + k, false, &ignored) < 0) return -2;
  }
  return 0;
}

// A transfer mapped to the container: one range (version 3) or the block numbers of the aligned
// range (versions 1 and 2), skip bytes into the first block.
struct Plan {
  bool single = false;
  int32_t offset = 0;
  int32_t length = 0;
  int32_t skip = 0;
  std::vector<uint16_t> blocks;
};

int Map(Gsv* gsv, uint32_t eh, int32_t offset, int32_t length, bool writing, Plan* plan) {
  Header h(gsv, HeaderHandle(eh));
  if (h.Borrow(writing) < 0) return -2;
  int i = IndexOf(eh);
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
    plan->length = static_cast<int32_t>(std::max<int64_t>(0, std::min(end, size) - offset));
    if (plan->length > 0)
      plan->offset = static_cast<int32_t>(static_cast<int64_t>(MEM_longp(e + kV3DataAt)) + offset);
    return 0;
  }
  if (!writing) end = std::min(end, size);
  if (end <= offset) {
    plan->length = 0;
    return 0;
  }
  bool contiguous = h.version == 2 && SlotOf(e, 0) == kContiguous;
  if (writing && contiguous && end > size) return cannot_grow();
  if (end >= kLimitBytes) {
    MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRANSFER_LIMIT);
    return -2;
  }
  plan->skip = offset % kBlock;
  plan->length = static_cast<int32_t>(end - offset);
  uint32_t first = static_cast<uint32_t>(offset / kBlock);
  uint32_t count = static_cast<uint32_t>((plan->skip + plan->length + kBlock - 1) / kBlock);
  plan->blocks.resize(count);
  if (writing && CheckBlocks(h, i, first, count) < 0) return -2;
  for (uint32_t k = 0; k < count; ++k)
    if (BlockOf(h, i, first + k, writing, &plan->blocks[k]) < 0) return -2;
  if (writing && end > size) {
    SetSize(e, static_cast<uint32_t>(end));
    h.changed = true;
  }
  return h.Give();
}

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
  const int32_t stop = plan.skip + plan.length;
  const size_t n = plan.blocks.size();
  int32_t done = 0;
  size_t j = 0;
  while (j < n) {
    int32_t from = std::max(plan.skip, static_cast<int32_t>(j) * kBlock);
    if (plan.blocks[j] == 0) {
      if (writing) break;
      int32_t to = std::min(stop, static_cast<int32_t>(j + 1) * kBlock);
      memset(buffer + (from - plan.skip), 0, static_cast<size_t>(to - from));
      done += to - from;
      ++j;
      continue;
    }
    size_t k = j;
    while (k + 1 < n && plan.blocks[k + 1] != 0 && plan.blocks[k + 1] == plan.blocks[k] + 1) ++k;
    int32_t to = std::min(stop, static_cast<int32_t>(k + 1) * kBlock);
    int32_t at = plan.blocks[j] * kBlock + (from - static_cast<int32_t>(j) * kBlock);
    int32_t got = move(at, to - from, buffer + (from - plan.skip));
    if (got > 0) done += got;
    if (got != to - from) break;
    j = k + 1;
  }
  return done;
}

int NoPosition(Gsv* gsv, uint32_t eh) {
  return KctFail(gsv, "%s: an entry of a packed file has no current position",
                 KCT_nameguess(gsv, eh));
}

int32_t kdir_read(Gsv* gsv, const KctDevice*, uint32_t eh, int32_t offset, int32_t length,
                  void* buffer) {
  if (length < 1) return 0;
  if (offset < 0) return NoPosition(gsv, eh);
  Plan plan;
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
  char* in = const_cast<char*>(static_cast<const char*>(buffer));
  if (plan.single) return KCT_write(gsv, d, plan.offset, plan.length, in);
  return Runs(plan, in, true,
              [&](int32_t at, int32_t n, char* p) { return KCT_write(gsv, d, at, n, p); });
}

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
      if (static_cast<int64_t>(t.offset) + t.length > SizeOf(e)) return -2;
      t.offset += static_cast<int32_t>(MEM_longp(e + kV3DataAt));
    } else {
      uint16_t block = 0;
      if (BlockOf(h, i, static_cast<uint32_t>(t.offset / kBlock), false, &block) < 0) return -2;
      if (block == 0) {
        memset(t.buffer != nullptr ? t.buffer : t.buffer2, 0, static_cast<size_t>(t.length));
        continue;
      }
      t.offset = block * kBlock;
    }
    mapped.push_back(t);
  }
  if (h.Give() < 0) return -2;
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
    std::vector<KctTransfer> mapped(entries, entries + count);
    uint32_t d = 0;
    if (KdirMapWrite(gsv, eh, mapped.data(), count, &d) < 0) return -2;
    return KCT_multi_write(gsv, d, mapped.data(), count);
  } catch (...) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, 0);
    return -2;
  }
}

int32_t kdir_getsize(Gsv* gsv, const KctDevice*, uint32_t eh) {
  Header h(gsv, HeaderHandle(eh));
  if (h.Borrow(false) < 0) return 0;
  int i = IndexOf(eh);
  if (h.version == 0 || i >= EntryCount(h.version)) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(SizeOf(h.Entry(i)), INT32_MAX));
}

bool Option(const KctOption* options, uint32_t key, uint32_t* value) {
  for (int i = 0; options != nullptr && options[i].key != 0; ++i) {
    if (options[i].key == key) {
      *value = options[i].value;
      return true;
    }
  }
  return false;
}

int kdir_open(Gsv* gsv, const KctDevice*, int, uint32_t* handle_out, const char* name, int mode,
              int flags, const KctOption* options) {
  *handle_out = 0;
  uint32_t c = 0;
  if (!Option(options, KCT_OPT_KDIR, &c) || c == 0) return -2;
  if (c & KCT_HANDLE_KDIR)
    return KctFail(gsv, "%s: an entry of a packed file cannot hold a packed file", name);
  const int access = mode & KCT_ACCESS_MASK;
  int32_t csize = KCT_getsize(gsv, c);
  if (csize < 0) return csize;
  Header h(gsv, c);
  auto missing = [&]() {
    if (!(mode & KCT_MODE_QUIET))
      MSG_message(gsv, MCLASS_ERROR, KDIR_E_MISSING, name, KCT_nameguess(gsv, c));
    return -2;
  };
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
    if (h.version == 3 || access == 0) return missing();
    for (int i = 0; i < n && index < 0; ++i)
      if (h.Entry(i)[0] == 0) index = i;
    if (index < 0) return -2;  // all entries are used
    unsigned char* e = h.Entry(index);
    memset(e, 0, kV12EntrySize);
    char cut[4];
    CutName(name, cut);
    memcpy(e, cut, 4);
    h.changed = true;
  }
  if (!EntrySound(h, index)) return Damaged(gsv);
  unsigned char* e = h.Entry(index);
  if (access == 2 && SizeOf(e) != 0) {
    if (h.version == 3) {
      MSG_message(gsv, MCLASS_ERROR, KDIR_E_TRUNCATE_V3, StoredName(e).text, KCT_nameguess(gsv, c));
      return -2;
    }
    SetSize(e, 0);
    h.changed = true;
  }
  const uint32_t eh = (c & KCT_HANDLE_CACHE) ? ((static_cast<uint32_t>(index) + 0x3000u) << 16) |
                                                   (c & ~KCT_HANDLE_CACHE)
                                             : ((static_cast<uint32_t>(index) + 0x1000u) << 16) | c;
  const int32_t size = static_cast<int32_t>(std::min<uint32_t>(SizeOf(e), INT32_MAX));
  if (flags & KCT_FLAG_CACHED) {
    if (KcmFile* r = KcmFind(gsv, eh)) {
      ++r->refs;
      r->size = size;
      if (access == 2) KcmCut(gsv, r, size);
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
    if (rc < 0 && rc != KCT_E_NOOP) return rc;
  }
  return 0;
}

// Reports a failure of a whole-file operation with the file's printable name; returns -2.
int Fail(Gsv* gsv, int code, uint32_t handle) {
  MSG_message(gsv, MCLASS_ERROR, code, KCT_nameguess(gsv, handle));
  return -2;
}

// Phase of truncate-all: rewrites the header with every entry empty except "$$$", which keeps
// its 256 bytes in dollar_block; then writes it to the disk.
int WriteTruncatedHeader(Gsv* gsv, uint32_t c, int dollar, uint16_t dollar_block) {
  Header h(gsv, c);
  if (h.Borrow(true) < 0) return ReportHeader(gsv, c);
  for (int i = 0; i < KDIR_ENTRIES_V12; ++i) {
    unsigned char* e = h.Entry(i);
    memset(e + kSizeAt, 0, kV12EntrySize - kSizeAt);
    if (i == dollar) {
      SetSize(e, 256);
      SetSlot(e, 0, dollar_block);
    }
  }
  h.changed = true;
  if (h.Give() < 0) return -2;
  int rc = KCT_sync(gsv, c, KCT_SYNC_WRITE);
  return rc < 0 && rc != KCT_E_NOOP ? rc : 0;
}

// Copies size bytes of from to to_offset of the container to. The data goes to the container's
// device, where entries read it, never into the container's own cache.
int Copy(Gsv* gsv, uint32_t to, int32_t to_offset, uint32_t from, int32_t size,
         unsigned char* buffer, uint32_t named) {
  to &= ~KCT_HANDLE_CACHE;
  int32_t at = 0;
  while (at < size) {
    int32_t n = std::min(kCopyChunk, size - at);
    if (KCT_read(gsv, from, at, n, buffer) != n) return Fail(gsv, KDIR_E_OPT_READ, named);
    if (KCT_write(gsv, to, to_offset + at, n, buffer) != n)
      return Fail(gsv, KDIR_E_OPT_WRITE, named);
    at += n;
  }
  return 0;
}

struct Buffer {
  unsigned char* p = static_cast<unsigned char*>(kos_malloc(kCopyChunk));
  ~Buffer() { kos_free(p); }
};

// Checks a whole source before an optimised copy writes anything: every named entry's header
// fields, every block number a block-mapped entry's slots and indirect blocks give, and that the
// copy fits the 2 GB position space. 0, or -2 after a message.
int CheckSource(Header& h) {
  int64_t blocks = 1;
  for (int i = 0; i < EntryCount(h.version); ++i) {
    if (h.Entry(i)[0] == 0) continue;
    if (!EntrySound(h, i)) return Damaged(h.gsv);
    const int64_t n = (static_cast<int64_t>(SizeOf(h.Entry(i))) + kBlock - 1) / kBlock;
    if (h.version != 3 && CheckBlocks(h, i, 0, static_cast<uint32_t>(n)) < 0) return -2;
    blocks += n;
    if (blocks * kBlock > kKctMaxPos) return Damaged(h.gsv);
  }
  return 0;
}

// Copies the named entries of the source (header h) into the destination behind its header and
// fills the new version-3 header. 0, or -2 after a message.
int CopyEntries(Gsv* gsv, Header& h, uint32_t destination, uint32_t source, unsigned char* header,
                unsigned char* buffer) {
  int32_t next = 1;
  int out = 0;
  for (int i = 0; i < EntryCount(h.version) && out < KDIR_ENTRIES_V3; ++i) {
    StoredName name(h.Entry(i));
    if (name.text[0] == '\0') continue;
    const KctOption options[] = {{KCT_OPT_KDIR, source}, {0, 0}};
    uint32_t eh = 0;
    if (KCT_open(gsv, KCT_KIND_KDIR | KCT_KIND_CACHED, &eh, name.text, 0, 0xC0, options) < 0)
      return Fail(gsv, KDIR_E_OPT_OPEN, source);
    int32_t size = std::max(0, KCT_getsize(gsv, eh));
    int rc = 0;
    if (static_cast<int64_t>(next) * kBlock + size > kKctMaxPos) rc = Damaged(gsv);
    unsigned char* e = header + kV3EntriesAt + kV3EntrySize * out;
    memcpy(e, name.text, 4);
    MEM_set_longp(e + kSizeAt, static_cast<uint32_t>(size));
    MEM_set_longp(e + kV3DataAt, size > 0 ? static_cast<uint32_t>(next) * kBlock : 0);
    if (rc == 0 && size > 0) rc = Copy(gsv, destination, next * kBlock, eh, size, buffer, source);
    KCT_close(gsv, eh, 0);
    if (rc < 0) return rc;
    next += (size + kBlock - 1) / kBlock;
    ++out;
  }
  return 0;
}

}  // namespace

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

int KdirMapWrite(Gsv* gsv, uint32_t eh, KctTransfer* entries, int count, uint32_t* device_out) {
  *device_out = DeviceHandle(eh);
  Header h(gsv, HeaderHandle(eh));
  if (h.Borrow(true) < 0) return ReportHeader(gsv, h.c);
  int i = IndexOf(eh);
  if (h.version == 0 || i >= EntryCount(h.version)) return ReportHeader(gsv, h.c);
  if (!EntrySound(h, i)) return Damaged(gsv);
  unsigned char* e = h.Entry(i);
  int64_t size = SizeOf(e);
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
  return h.Give();
}

extern "C" {

ZYN_API int KDIR_is_packed(Gsv* gsv, uint32_t handle) {
  unsigned char b[4];
  return KCT_read(gsv, handle, 0, 4, b) == 4 && VersionOf(b) != 0 ? 1 : 0;
}

ZYN_API int KDIR_truncate_all(Gsv* gsv, uint32_t c) {
  char names[KDIR_ENTRIES_V12][4] = {};
  int dollar = -1;
  uint16_t dollar_block = 0;
  unsigned char kept[kBlock] = {};
  KcmFile* dollar_record = nullptr;
  {
    Header h(gsv, c);
    if (h.Borrow(true) < 0) return ReportHeader(gsv, c);
    if (h.version != 1) return Fail(gsv, KDIR_E_NOT_V1, c);
    for (int i = 0; i < KDIR_ENTRIES_V12; ++i) {
      unsigned char* e = h.Entry(i);
      if (e[0] == 0) continue;
      memcpy(names[i], e, 4);
      const uint32_t eh = (c & KCT_HANDLE_CACHE) ? ((static_cast<uint32_t>(i) + 0x3000u) << 16) |
                                                       (c & ~KCT_HANDLE_CACHE)
                                                 : ((static_cast<uint32_t>(i) + 0x1000u) << 16) | c;
      KcmFile* r = KcmFind(gsv, eh);
      // "$$$" has data on the device (a first block), or so far only in its cached pages.
      bool has_data = SlotOf(e, 0) != 0 || (r != nullptr && r->logical_size > 0);
      if (dollar < 0 && memcmp(e, "$$$", 4) == 0 && has_data) {
        // Read through the entry itself (its cache when it has one), so that bytes not yet
        // written back are the ones kept.
        dollar = i;
        dollar_block = SlotOf(e, 0);
        dollar_record = r;
        int32_t got = KCT_read(gsv, r != nullptr ? eh | KCT_HANDLE_CACHE : eh, 0, 256, kept);
        if (got < 0) return -2;
      }
      if (r != nullptr) {
        KCT_sync(gsv, eh | KCT_HANDLE_CACHE, 3);
        r->size = r->logical_size = 0;
        r->position = 0;
      }
    }
  }
  // The file holds a valid header at every step: the new header is written over the old one
  // (first still pointing "$$$" at its old block), then the kept bytes move to block 1, then the
  // header points there, and only then is the file cut behind the blocks still in use.
  int rc;
  if (dollar >= 0) {
    if (dollar_block != 1) {
      rc = WriteTruncatedHeader(gsv, c, dollar, dollar_block);
      if (rc < 0) return rc;
      if (KCT_write(gsv, c, kBlock, kBlock, kept) != kBlock) return Fail(gsv, KDIR_E_CREATE, c);
      rc = WriteTruncatedHeader(gsv, c, dollar, 1);
    } else {
      rc = WriteTruncatedHeader(gsv, c, dollar, 1);
      if (rc < 0) return rc;
      if (KCT_write(gsv, c, kBlock + 256, kBlock - 256, kept + 256) != kBlock - 256)
        return Fail(gsv, KDIR_E_CREATE, c);
    }
  } else {
    rc = WriteTruncatedHeader(gsv, c, -1, 0);
  }
  if (rc < 0) return rc;
  int32_t keep = dollar >= 0 ? 2 * kBlock : kBlock;
  rc = KCT_sync(gsv, c, KCT_SYNC_WRITE);
  if (rc < 0 && rc != KCT_E_NOOP) return rc;
  if (KctTruncate(gsv, c, keep) < 0) return -2;
  if (dollar_record != nullptr) dollar_record->size = dollar_record->logical_size = 256;
  // Block 1 went through the container's cache; entry data is read and written on the device
  // from now on, so no copy of it stays cached.
  rc = KCT_sync(gsv, c, KCT_SYNC_WRITE | KCT_SYNC_CLOSING);
  return rc < 0 && rc != KCT_E_NOOP ? rc : 0;
}

ZYN_API int KDIR_optimize_layout(Gsv* gsv, uint32_t destination, uint32_t source) {
  unsigned char header[kBlock] = {};
  memcpy(header, kMagic3, 4);
  const int32_t start_size = std::max(0, KCT_getsize(gsv, destination));
  int rc = 0;
  if (source != 0) {
    Header h(gsv, source);
    if (h.Borrow(false) < 0) return Fail(gsv, KDIR_E_OPT_READ, source);
    if (h.version == 0) return Fail(gsv, KDIR_E_MAGIC, source);
    if (CheckSource(h) < 0) return Fail(gsv, KDIR_E_OPT_READ, source);
    Buffer buffer;
    if (buffer.p == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, kCopyChunk);
      return Fail(gsv, KCT_E_NOMEM, source);
    }
    rc = CopyEntries(gsv, h, destination, source, header, buffer.p);
  }
  if (rc == 0 && KCT_write(gsv, destination, 0, kBlock, header) != kBlock)
    rc = Fail(gsv, KDIR_E_OPT_WRITE, source != 0 ? source : destination);
  // A copy that could not be finished is taken out again rather than left half-written.
  if (rc < 0) KctTruncate(gsv, destination, start_size);
  return rc;
}

ZYN_API int KDIR_optimize_append(Gsv* gsv, uint32_t c, uint32_t file, const char* name) {
  if (name == nullptr) return KctFail(gsv, "KDIR_optimize_append: no entry name");
  int32_t csize = KCT_getsize(gsv, c);
  if (csize < kBlock) return Fail(gsv, KDIR_E_OPT_READ, c);
  Header h(gsv, c);
  if (h.Borrow(true) < 0) return Fail(gsv, KDIR_E_OPT_READ, c);
  if (h.version != 3) return Fail(gsv, KDIR_E_MAGIC, c);
  int slot = -1;
  for (int i = 0; i < KDIR_ENTRIES_V3; ++i) {
    unsigned char* e = h.Entry(i);
    if (e[0] == 0) {
      slot = i;
      break;
    }
    if (NameIs(e, name)) return 1;
  }
  if (slot < 0) return KDIR_E_FULL;
  int32_t size = KCT_getsize(gsv, file);
  if (size < 0) return Fail(gsv, KDIR_E_OPT_READ, c);
  const int64_t behind = (static_cast<int64_t>(csize) + kBlock - 1) / kBlock * kBlock;
  if (behind + size > kKctMaxPos) return Damaged(gsv);
  const int32_t at = static_cast<int32_t>(behind);
  if (size > 0) {
    Buffer buffer;
    if (buffer.p == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, kCopyChunk);
      return Fail(gsv, KCT_E_NOMEM, c);
    }
    int rc = Copy(gsv, c, at, file, size, buffer.p, c);
    if (rc < 0) return rc;  // the entry is not published
  }
  unsigned char* e = h.Entry(slot);
  memset(e, 0, kV3EntrySize);
  char cut[4];
  CutName(name, cut);
  memcpy(e, cut, 4);
  MEM_set_longp(e + kSizeAt, static_cast<uint32_t>(size));
  MEM_set_longp(e + kV3DataAt, size > 0 ? static_cast<uint32_t>(at) : 0);
  h.changed = true;
  return h.Give() < 0 ? -2 : 0;
}

ZYN_API int KDirGetInfo(Gsv* gsv, uint32_t c, KDirInfo** info_out) {
  if (info_out == nullptr) return KctFail(gsv, "KDirGetInfo: no place for the information");
  *info_out = nullptr;
  constexpr size_t kN = KDIR_ENTRIES_V3;
  const size_t bytes = sizeof(KDirInfo) + kN * sizeof(char*) + 2 * kN * sizeof(uint32_t) + kN * 4;
  auto* block = static_cast<unsigned char*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (block == nullptr) return KCT_E_NOMEM;
  memset(block, 0, bytes);
  auto* info = reinterpret_cast<KDirInfo*>(block);
  info->names = reinterpret_cast<char**>(block + sizeof(KDirInfo));
  info->sizes = reinterpret_cast<uint32_t*>(block + sizeof(KDirInfo) + kN * sizeof(char*));
  info->offsets = info->sizes + kN;
  char* name_bytes = reinterpret_cast<char*>(info->offsets + kN);
  for (size_t i = 0; i < kN; ++i) info->names[i] = name_bytes + 4 * i;
  Header h(gsv, c);
  if (h.Borrow(false) < 0) {
    HEAP_free(gsv, nullptr, block);
    return ReportHeader(gsv, c);
  }
  info->version = h.version;
  if (h.version != 0) {
    for (int i = 0; i < EntryCount(h.version); ++i) {
      unsigned char* e = h.Entry(i);
      if (e[0] == 0) continue;
      int k = info->count++;
      memcpy(info->names[k], e, 3);
      info->names[k][3] = '\0';
      info->sizes[k] = SizeOf(e);
      if (h.version == 3)
        info->offsets[k] = MEM_longp(e + kV3DataAt);
      else if (h.version == 2 && SlotOf(e, 0) == kContiguous)
        info->offsets[k] = static_cast<uint32_t>(SlotOf(e, 1)) * kBlock;
      else
        info->offsets[k] = static_cast<uint32_t>(SlotOf(e, 0)) * kBlock;
    }
  }
  *info_out = info;
  return 0;
}

ZYN_API int KDirGetInfoFree(Gsv* gsv, KDirInfo* info) {
  if (info == nullptr) return 0;
  return HEAP_free(gsv, nullptr, info);
}

}  // extern "C"
