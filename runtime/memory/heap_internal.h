// Layouts and helpers shared by the heap package's sources (heap.cc, heap_huge.cc,
// heap_check.cc, heap_segments.cc). Nothing here is exported.
//
// Heap memory is segments taken from the memory package. A segment is a header followed by its
// data; the data is cut into blocks, each an 8-byte header and the user area behind it:
//
//   offset  size  block header field
//   0       2     size word: bits 0-13 the whole block's size in 2-byte units (header included),
//                 bit 14 tagged, bit 15 in use
//   2       2     tag word: high byte 0xD8, low byte the colour
//   4       4     0, or kInternalMark for the package's own blocks (heap headers, descriptor
//                 chunks, the spare reserve, the session heap's marker), which HEAP_free_color
//                 leaves alone
//
// A free block keeps the address of the next free block of its segment at the start of its user
// area, so no block is smaller than 16 bytes. Free lists are in address order and no two free
// blocks touch.
//
// Under AddressSanitizer (ZYN_ASAN) block headers and free space are poisoned, so that a write
// past a block's end is reported at once; the package's own accesses go through the helpers
// below, which unpoison around each access. The normal build compiles them to plain loads and
// stores.
#ifndef ZYN_RUNTIME_MEMORY_HEAP_INTERNAL_H
#define ZYN_RUNTIME_MEMORY_HEAP_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/sync.h>

#ifdef ZYN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zyn_heap {

inline constexpr uint16_t kHeapCheck = 809;  // low 12 bits of a valid heap's check word
inline constexpr uint16_t kSegmentCheck = 536;
inline constexpr uint16_t kHugeCheck = 13557;

inline constexpr uint16_t kSizeMask = 0x3FFF;
inline constexpr uint16_t kTagged = 0x4000;
inline constexpr uint16_t kInUse = 0x8000;
inline constexpr uint16_t kTagPattern = 0xD800;      // high byte of every tag word
inline constexpr uint16_t kTagPatternMask = 0xFC00;  // its high 6 bits (0x36) are checked
inline constexpr uint32_t kInternalMark = 0x4B494E54;

inline constexpr uint32_t kHeaderSize = 8;
inline constexpr uint32_t kMinBlock = 16;  // header and free link
// The largest block (32752 bytes and its header) is also the largest segment data: a segment's
// data starts as one free block, whose size must fit the 14-bit size word.
inline constexpr uint32_t kMaxSegmentData = HEAP_MAX_BLOCK + kHeaderSize;
inline constexpr uint32_t kMaxExtension = 32768;
inline constexpr uint32_t kSpareDefault = 8192;
inline constexpr uint32_t kChunkSize = 8160;  // bytes of one chunk of huge-block descriptors

// Colours the package uses for its own blocks.
inline constexpr uint32_t kColourChunk = 1;
inline constexpr uint32_t kColourInternal = 3;
inline constexpr uint32_t kColourSpare = 4;
inline constexpr uint32_t kColourStored = 2;  // how "no particular colour" is stored

// Label passed to the memory package with every request.
inline constexpr uint32_t kMemLabel = 3;

struct BlockHeader {
  uint16_t size;
  uint16_t tag;
  uint32_t mark;
};
static_assert(sizeof(BlockHeader) == kHeaderSize);

// A segment's free list is also seen as kRanges address ranges of equal size, each knowing where
// its first free block is and an upper bound of its free blocks' sizes: an allocation skips the
// ranges that cannot serve it and a free starts its walk at the range of the block, instead of
// both walking the list from its head.
inline constexpr int kRanges = 8;
inline constexpr uint16_t kNoBlock = 0xFFFF;  // never an offset: those are multiples of 8

struct Segment {
  Segment* next;
  char* data;     // the first block; always just after this header
  char* free;     // header of the first free block, or null
  uint16_t size;  // bytes of data
  uint16_t check;
  // No free block of this segment is larger: allocation skips segments that cannot serve it.
  // The largest range bound after each allocation from the segment, raised by every free.
  uint16_t largest;
  // The index of the heap's segments (heap_segments.cc). Two search trees run through the
  // headers: one by address, so that a free finds the segment holding a pointer, and one in list
  // order, in which every node knows the largest `largest` below it, so that allocation finds
  // the first segment that may serve a request. Both take time logarithmic in the number of
  // segments instead of a walk along the list.
  uint16_t below_largest;   // the largest `largest` of this node's subtree of the list-order tree
  Segment* addr_child[2];   // lower and higher segments
  Segment* order_child[2];  // segments before and after this one in the list
  uint64_t order;           // position in the list: grows with each segment made
  // For each range of 2^range_shift bytes of data: the offset of the first free block that
  // starts in it (kNoBlock when none), and a size no free block starting in it exceeds (exact
  // after an allocation walked the range in vain, raised by every free).
  uint16_t range_head[kRanges];
  uint16_t range_bound[kRanges];
  uint8_t range_shift;
};
// User areas are 8-byte aligned because segment data is.
static_assert(sizeof(Segment) % 8 == 0);

struct HugeDesc {
  HugeDesc* next;
  void* block;
  uint32_t size;
  uint16_t colour;
  uint16_t check;
};
inline constexpr uint32_t kDescsPerChunk = kChunkSize / sizeof(HugeDesc);

struct Spare {
  bool enabled;
  uint16_t size;
  void* block;
  HeapSpareFn callback;
  uintptr_t argument;
};

}  // namespace zyn_heap

struct HEAP {
  zyn_heap::Segment* first;
  zyn_heap::HugeDesc* huge;        // descriptors of the huge blocks in use
  zyn_heap::HugeDesc* free_descs;  // descriptors for reuse
  uint16_t check;
  uint16_t extension;  // bytes of the next segment
  HEAP* next;          // the session heap heads the list of all heaps, the others newest first
  uint32_t last_dump_size;
  char name[24];
  zyn_heap::Spare spare;
  Mutex* mutex;  // null while the heap is not protected
  Mutex own_mutex;
  // Roots of the segment index: the trees by address and in list order (see Segment).
  zyn_heap::Segment* by_address;
  zyn_heap::Segment* by_order;
};

// Heap-debug hooks: called only with debug flag 0x4000 (see HEAP_check and HEAP_dump).
typedef void (*HeapCheckHook)(Gsv* gsv, HEAP* heap, int level);
typedef void (*HeapBlockHook)(Gsv* gsv, HEAP* heap, const void* block, uint32_t size,
                              uint32_t colour);
typedef void (*HeapDoneHook)(Gsv* gsv, HEAP* heap);

struct HeapPkg {
  Mutex mutex;  // guards the list of heaps
  HEAP* root;
  HeapCheckHook check_hook;
  HeapBlockHook block_hook;
  HeapDoneHook done_hook;
  uint32_t checks;  // HEAP_check calls so far
};

namespace zyn_heap {

// ---- Poisoning (no cost without ZYN_ASAN) ----

inline void Poison(const void* p, size_t n) {
#ifdef ZYN_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

inline void Unpoison(const void* p, size_t n) {
#ifdef ZYN_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// Reads n bytes at p that the package owns. A region that was not poisoned (a bad pointer that
// points into a caller's data) stays unpoisoned, so validating it never disturbs the caller.
inline void Peek(void* out, const char* p, size_t n) {
#ifdef ZYN_ASAN
  const bool poisoned = __asan_region_is_poisoned(const_cast<char*>(p), n) != nullptr;
  Unpoison(p, n);
  memcpy(out, p, n);
  if (poisoned) Poison(p, n);
#else
  memcpy(out, p, n);
#endif
}

// Writes n bytes of the package's own at p and leaves them poisoned.
inline void Poke(char* p, const void* in, size_t n) {
  Unpoison(p, n);
  memcpy(p, in, n);
  Poison(p, n);
}

inline BlockHeader LoadHeader(const char* h) {
  BlockHeader b;
  Peek(&b, h, sizeof b);
  return b;
}

inline void StoreHeader(char* h, BlockHeader b) {
  Poke(h, &b, sizeof b);
}

inline char* LoadLink(const char* h) {
  char* next;
  Peek(&next, h + kHeaderSize, sizeof next);
  return next;
}

inline void StoreLink(char* h, char* next) {
  Poke(h + kHeaderSize, &next, sizeof next);
}

inline uint32_t BlockSize(BlockHeader b) {
  return static_cast<uint32_t>(b.size & kSizeMask) * 2;
}

inline BlockHeader FreeHeader(uint32_t size) {
  return BlockHeader{static_cast<uint16_t>(size / 2), 0, 0};
}

inline bool IsLiveHeader(BlockHeader b) {
  return (b.size & (kTagged | kInUse)) == (kTagged | kInUse) &&
         (b.tag & kTagPatternMask) == kTagPattern;
}

// The shift that cuts a segment's data of size bytes into at most kRanges ranges.
inline uint8_t RangeShiftFor(uint32_t size) {
  uint8_t shift = 3;
  while ((uint32_t{kRanges} << shift) < size) ++shift;
  return shift;
}

inline int RangeOf(const Segment* seg, const char* p) {
  return static_cast<int>(static_cast<uint32_t>(p - seg->data) >> seg->range_shift);
}

inline char* HeaderOf(void* user) {
  return static_cast<char*>(user) - kHeaderSize;
}
inline void* UserOf(char* h) {
  return h + kHeaderSize;
}

// ---- Shared operations (the heap's mutex is held by the caller where it matters) ----

// Holds a heap's mutex, when it has one, for the length of a scope.
class HeapLock {
 public:
  HeapLock(Gsv* gsv, HEAP* heap) : gsv_(gsv), mutex_(heap->mutex) {
    if (mutex_ != nullptr) MutexLock(gsv_, mutex_);
  }
  ~HeapLock() {
    if (mutex_ != nullptr) MutexUnlock(gsv_, mutex_);
  }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

 private:
  Gsv* gsv_;
  Mutex* mutex_;
};

// The heap a caller means: the session heap for null. Null when it is not a valid heap; then
// the fatal internal error "%s Failed" with operation has been raised.
HEAP* ResolveHeap(Gsv* gsv, HEAP* heap, const char* operation);

// The colour as it is stored (16 bits): 32768 becomes 2, and without colour tracking 9 to 63
// become 2. Bit 16 and above are not part of a colour.
uint16_t NormaliseColour(const Gsv* gsv, uint32_t colour);

// Debug flag bit 15: the heap checks itself before each operation. False when the check failed
// (it has been reported).
bool SelfCheck(Gsv* gsv, HEAP* heap);

// ---- The segment index (heap_segments.cc) ----

// Appends seg (a new segment with its size and largest set) to the heap's list of segments and
// enters it in the index.
void AddSegment(HEAP* heap, Segment* seg);

// Takes seg out of the heap's list of segments and out of the index.
void RemoveSegment(HEAP* heap, Segment* seg);

// The segment whose data holds address, or null.
Segment* SegmentAt(const HEAP* heap, uintptr_t address);

// The first segment in list order whose `largest` is at least size, or null.
Segment* FirstSegmentFor(const HEAP* heap, uint32_t size);

// Sets seg's `largest` and brings the index up to date.
void SetLargest(HEAP* heap, Segment* seg, uint32_t largest);

// Whether the index holds exactly the segments of the heap's list (count of them given), in
// order, with the right figures.
bool IndexIsSound(const HEAP* heap, uint64_t segments);

// Appends a segment whose header and data take about total bytes (at least room for a block of
// need bytes, at most the largest data a segment can describe). False when memory ran out.
bool MakeSegment(Gsv* gsv, HEAP* heap, uint64_t total, uint32_t need);

// Takes an ordinary block (size 1 to 32752, already validated) with the stored colour; zero-fills
// it unless asked not to. Null when memory ran out (after the spare reserve was tried).
void* AllocBlock(Gsv* gsv, HEAP* heap, uint32_t size, uint16_t colour, bool zero);

// Outcome of FreeBlock.
enum class FreeResult { kFreed, kSegmentReleased, kInvalid };

// Frees the ordinary block whose user area is user into its segment, merging with free
// neighbours. An emptied segment goes back to the memory package unless keep_segment is set.
// *merged (when given) gets the header of the free block that now holds the block.
// kInvalid, with nothing changed and nothing reported, when user is not a live block of heap.
FreeResult FreeBlock(Gsv* gsv, HEAP* heap, void* user, bool keep_segment, char** merged);

// The header of the live ordinary block at user and its segment, or null when user is not one.
char* FindLiveBlock(HEAP* heap, const void* user, Segment** segment);

// Copies the contents of the live block at h (as much as fits in new_size bytes) into fresh,
// then frees it as HEAP_free does (trace and spare included).
void MoveBlock(Gsv* gsv, HEAP* heap, char* h, void* fresh, uint32_t new_size);

// Traces "*heap* %lx freed %lx\n" with trace flag bit 1.
void TraceFreed(Gsv* gsv, HEAP* heap, const void* user);

// Allocates the spare block again when the spare is enabled and its block is missing.
void RearmSpare(Gsv* gsv, HEAP* heap);

// Marks a block as the package's own (HEAP_free_color leaves it alone).
void MarkInternal(void* user);

// Fatal internal error "%s Failed" with the operation's name.
void Failed(Gsv* gsv, const char* operation);

bool Tracing(const Gsv* gsv);

// Huge blocks (heap_huge.cc).
HugeDesc* FindHuge(HEAP* heap, const void* block, HugeDesc** previous);
void ReleaseHuge(Gsv* gsv, HEAP* heap, HugeDesc* desc, HugeDesc* previous);

// Returns every segment and huge block of heap to the memory package and forgets them.
void ReleaseHeapMemory(Gsv* gsv, HEAP* heap);

// HEAP_check without locking or counting arguments checked (heap_check.cc).
int CheckHeap(Gsv* gsv, HEAP* heap, int level);

}  // namespace zyn_heap

#endif
