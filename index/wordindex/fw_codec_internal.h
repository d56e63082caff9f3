// What the list codecs share: a growing output buffer, the varint of the word-count and zone
// lists, bit tests of document bitmaps, and the names of the layout words the vector and zone
// codecs keep in a list record.
#ifndef ZYN_INDEX_WORDINDEX_FW_CODEC_INTERNAL_H
#define ZYN_INDEX_WORDINDEX_FW_CODEC_INTERNAL_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <zyn/fw.h>
#include <zyn/heap.h>

#include "index/wordindex/fw_internal.h"

namespace fw {

// ---- Document bitmaps: document d is bit (d & 7) of byte d >> 3. ----

inline bool Bit(const uint8_t* bits, uint32_t i) {
  return bits != nullptr && ((bits[i >> 3] >> (i & 7)) & 1);
}

// ---- Varints: little-endian groups of 7 bits, the high bit set on every byte but the last;
// values below 128 take 1 byte, below 16384 2, below 0x200000 3; a fourth byte is taken whole
// (no continuation bit), so the largest value is 2^29 - 1. ----

constexpr uint32_t kVarintMax = (1u << 29) - 1;
constexpr uint32_t kVarintEnd = 65535;  // the difference that ends a list: FF FF 03

inline int VarintSize(uint32_t v) {
  return v < 0x80 ? 1 : v < 0x4000 ? 2 : v < 0x200000 ? 3 : 4;
}

// Writes v (at most kVarintMax) at p; the number of bytes.
inline int PutVarint(uint8_t* p, uint32_t v) {
  if (v < 0x80) {
    p[0] = static_cast<uint8_t>(v);
    return 1;
  }
  p[0] = static_cast<uint8_t>(v | 0x80);
  if (v < 0x4000) {
    p[1] = static_cast<uint8_t>(v >> 7);
    return 2;
  }
  p[1] = static_cast<uint8_t>((v >> 7) | 0x80);
  if (v < 0x200000) {
    p[2] = static_cast<uint8_t>(v >> 14);
    return 3;
  }
  p[2] = static_cast<uint8_t>((v >> 14) | 0x80);
  p[3] = static_cast<uint8_t>(v >> 21);
  return 4;
}

// Reads the varint at *at of data (size bytes): false, *at unchanged, when it runs past the data.
inline bool GetVarint(const uint8_t* data, uint32_t size, uint32_t* at, uint32_t* v) {
  uint32_t o = *at, value = 0;
  for (int i = 0; i < 3; ++i) {
    if (o >= size) return false;
    const uint8_t b = data[o++];
    value |= uint32_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) {
      *at = o;
      *v = value;
      return true;
    }
  }
  if (o >= size) return false;
  value |= uint32_t{data[o++]} << 21;
  *at = o;
  *v = value;
  return true;
}

// ---- Output. ----

// Appends to a buffer of a heap that grows by half of what is used (at least 1024 bytes, at most
// 64 KiB more than asked); a failed growth is remembered (reported by the allocation) and every
// later write is dropped.
class ByteWriter {
 public:
  ByteWriter(Gsv* gsv, HEAP* heap) : gsv_(gsv), heap_(heap) {}
  ~ByteWriter() { Free(gsv_, heap_, data_); }
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  bool Reserve(uint64_t capacity) {
    if (capacity <= capacity_) return true;
    if (failed_ || capacity >= 0x7FFFFFF0u) return Fail();
    void* p =
        data_ == nullptr ? Alloc(gsv_, heap_, capacity) : Realloc(gsv_, heap_, data_, capacity);
    if (p == nullptr) return Fail();
    data_ = static_cast<uint8_t*>(p);
    capacity_ = static_cast<uint32_t>(capacity);
    return true;
  }
  // Room for n more bytes.
  bool Room(uint32_t n) {
    if (failed_) return false;
    if (uint64_t{used_} + n <= capacity_) return true;
    const uint64_t more = std::clamp<uint64_t>(used_ / 2, 1024, 65536);
    return Reserve(std::max<uint64_t>(uint64_t{used_} + n, uint64_t{used_} + more));
  }
  void Put(const uint8_t* bytes, uint32_t n) {
    if (n == 0 || !Room(n)) return;
    memcpy(data_ + used_, bytes, n);
    used_ += n;
  }
  void Byte(uint8_t b) {
    if (!Room(1)) return;
    data_[used_++] = b;
  }
  void Le(uint32_t v, int width) {
    if (!Room(static_cast<uint32_t>(width))) return;
    StoreLe(data_ + used_, v, width);
    used_ += static_cast<uint32_t>(width);
  }
  void Varint(uint32_t v) {
    if (!Room(4)) return;
    used_ += static_cast<uint32_t>(PutVarint(data_ + used_, v));
  }
  // Zero bytes up to size (the buffer grows as needed).
  void ZeroTo(uint32_t size) {
    if (size <= used_ || !Room(size - used_)) return;
    memset(data_ + used_, 0, size - used_);
    used_ = size;
  }
  // Sets the used size (at most the capacity): a writer that filled the buffer in place.
  void SetUsed(uint32_t used) { used_ = std::min(used, capacity_); }
  // Hands the buffer over (null after a failure).
  uint8_t* Take() {
    if (failed_) return nullptr;
    uint8_t* p = data_;
    data_ = nullptr;
    capacity_ = used_ = 0;
    return p;
  }
  uint8_t* data() { return data_; }
  uint32_t used() const { return used_; }
  uint32_t capacity() const { return capacity_; }
  bool failed() const { return failed_; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  Gsv* gsv_;
  HEAP* heap_;
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  bool failed_ = false;
};

// Replaces the list's data (its old buffers released) by the writer's bytes: size bytes of it
// are the list, and the writer's capacity must hold 4 bytes more for an end marker the caller
// may have put behind. false (nothing changed) after a failed write.
bool InstallData(Gsv* gsv, FwHandle* h, FwList* list, ByteWriter& w, uint32_t size);

// Hands a side writer's bytes to the list (which 0 location, 1 qualify); nothing when empty.
void InstallSide(FwList* list, ByteWriter& w, int which);

// ---- Layout words of the vector and zone codecs (FwList.layout). ----

// Vector lists.
constexpr int kVecCount = 0;   // N, documents in the list
constexpr int kVecIndex = 1;   // index of the current document
constexpr int kVecDocs = 2;    // offset of the document table
constexpr int kVecEnds = 3;    // offset of the end-offset table
constexpr int kVecInsts = 4;   // offset of the instance area
constexpr int kVecGiven = 5;   // a given document count (lists being written, loads)
constexpr int kVecWidths = 6;  // D | W << 8 | S << 16
constexpr int kVecStored = 7;  // the stored size of the entry (tables-only lists)

// Vector layout flags in FwList.codec_state (bit 0 is the loaded-list flag of the word codecs).
constexpr uint16_t kVecTablesOnly = 0x10;  // the instance area was not read
constexpr uint16_t kVecTablesOk = 0x20;    // tables-only reading allowed (gather)
constexpr uint16_t kVecCountGiven = 0x40;  // the tables are laid out for the given count
constexpr uint16_t kVecNoSkip = 0x80;      // no skip table
constexpr uint16_t kVecLaidOut = 0x100;    // the layout words are set

// Zone lists.
constexpr int kZoneLast = 0;     // the current region's last word
constexpr int kZoneEntries = 1;  // array format: usable entries
constexpr int kZoneStartBase = 2;
constexpr int kZoneLengthBase = 3;
constexpr int kZoneWidths = 4;    // start width | length width << 8
constexpr int kZonePrevious = 5;  // region format: the previous region's first word

// The codec tables.
extern const FwCodec kCountCodec;
extern const FwCodec kVectorCodec;
extern const FwCodec kZoneCodec;
extern const FwCodec kDirectoryCodec;

// Whether an encoding byte names the array format of the zone codec.
inline bool ZoneArray(uint8_t encoding) {
  return (encoding & 7) == 3;
}

}  // namespace fw

#endif  // ZYN_INDEX_WORDINDEX_FW_CODEC_INTERNAL_H
