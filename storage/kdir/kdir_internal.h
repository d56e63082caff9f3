// The packed directory files' layout and what the device (kdir.cc) and the whole-file
// operations (kdir_files.cc) share: the layout constants, the entry fields, the handle bits, the
// borrowed header block and the checks of what a header says. Included only from storage/kdir.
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
#ifndef ZYN_STORAGE_KDIR_KDIR_INTERNAL_H
#define ZYN_STORAGE_KDIR_KDIR_INTERNAL_H

#include <cstdint>
#include <cstring>

#include <zyn/kct.h>
#include <zyn/kdir.h>
#include <zyn/mem.h>
#include "runtime/gsv.h"

namespace zyn_kdir {

inline constexpr int32_t kBlock = KCT_BLOCK_SIZE;
inline constexpr int32_t kLimitBytes = KDIR_BLOCK_LIMIT * kBlock;
inline constexpr uint16_t kContiguous = 65535;

inline constexpr int kV12EntriesAt = 64;
inline constexpr int kV12EntrySize = 60;
inline constexpr int kV12SlotsAt = 12;
inline constexpr int kV3EntriesAt = 44;
inline constexpr int kV3EntrySize = 20;
inline constexpr int kSizeAt = 4;
inline constexpr int kV3DataAt = 8;
inline constexpr int kDirect = 15;
inline constexpr int kIndirectSlots = 8;
inline constexpr int kPerBlock = 512;
inline constexpr uint32_t kFirstDouble = kDirect + kIndirectSlots * kPerBlock;  // 4111

inline constexpr unsigned char kMagic1[4] = {'t', 'W', 'b', 'c'};
inline constexpr unsigned char kMagic2[4] = {'t', 'W', 'b', 'd'};
inline constexpr unsigned char kMagic3[4] = {0x14, 'W', 'b', 'e'};

inline constexpr uint32_t kDeviceBits = 0x0F00FFFFu;

inline int VersionOf(const unsigned char* b) {
  if (memcmp(b, kMagic1, 4) == 0) return 1;
  if (memcmp(b, kMagic2, 4) == 0) return 2;
  if (memcmp(b, kMagic3, 4) == 0) return 3;
  return 0;
}

inline int EntryCount(int version) {
  return version == 3 ? KDIR_ENTRIES_V3 : KDIR_ENTRIES_V12;
}

inline unsigned char* EntryAt(unsigned char* header, int version, int i) {
  return version == 3 ? header + kV3EntriesAt + kV3EntrySize * i
                      : header + kV12EntriesAt + kV12EntrySize * i;
}

inline uint16_t SlotOf(const unsigned char* entry, int k) {
  return MEM_shortp(entry + kV12SlotsAt + 2 * k);
}
inline void SetSlot(unsigned char* entry, int k, uint16_t value) {
  MEM_set_shortp(entry + kV12SlotsAt + 2 * k, value);
}
inline uint32_t SizeOf(const unsigned char* entry) {
  return MEM_longp(entry + kSizeAt);
}
inline void SetSize(unsigned char* entry, uint32_t size) {
  MEM_set_longp(entry + kSizeAt, size);
}

// A name as stored: at most three characters and a NUL.
inline void CutName(const char* name, char out[4]) {
  memset(out, 0, 4);
  for (int i = 0; i < 3 && name[i] != '\0'; ++i) out[i] = name[i];
}

inline bool NameIs(const unsigned char* entry, const char* name) {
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
inline uint32_t HeaderHandle(uint32_t eh) {
  return (eh & kDeviceBits) | ((eh & 0x20000000u) ? KCT_HANDLE_CACHE : 0u);
}
// The container's own device handle, on which entry data moves.
inline uint32_t DeviceHandle(uint32_t eh) {
  return eh & kDeviceBits;
}
inline int IndexOf(uint32_t eh) {
  return static_cast<int>((eh >> 16) & 0xFF);
}

// The handle of entry i of container c: the index in bits 16-23 above the container's device
// bits, bit 28 marking an entry, and a cached container's bit 30 moved to bit 29 (which
// HeaderHandle moves back).
inline uint32_t EntryHandle(uint32_t c, int i) {
  return (c & KCT_HANDLE_CACHE)
             ? ((static_cast<uint32_t>(i) + 0x3000u) << 16) | (c & ~KCT_HANDLE_CACHE)
             : ((static_cast<uint32_t>(i) + 0x1000u) << 16) | c;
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

// Reports a header that cannot be read or is not one; returns -2.
int ReportHeader(Gsv* gsv, uint32_t c);

// Every block number, offset and size read from a header, slot or indirect block is checked
// before it is used: a damaged file must never steer a transfer outside the container (a
// negative offset would continue at the container's current position, a far block number would
// extend the file) nor make an indirect block double as data.
// Damaged reports such a number; returns -2.
int Damaged(Gsv* gsv);

// The header fields of entry i are sound: a version-3 entry's data lies behind the header and
// inside the file; a version-1/2 entry stays below the block limit, a contiguous one's blocks
// and a block-mapped one's slots lie inside the file, and no indirect block is also named by
// another slot.
bool EntrySound(const Header& h, int i);

// The container block of entry block n of a block-mapped entry; 0 for a hole unless alloc.
// Requires: the entry's header fields are sound (EntrySound).
int BlockOf(Header& h, int i, uint32_t n, bool alloc, uint16_t* out);

// Looks up entry blocks first to first + count - 1 without allocating, so that a damaged number
// among them fails a write before anything is allocated.
int CheckBlocks(Header& h, int i, uint32_t first, uint32_t count);

}  // namespace zyn_kdir

#endif
