// Key-value tables: a sparse AVL part with constant or block ranges, and a compact sorted list.

#include <zyn/tdim.h>

#include <cstring>

#include <zyn/avl.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/slst.h>
#include "runtime/containers/slst_internal.h"
#include "runtime/containers/units_internal.h"

// Keeps values of 0, 1, 8, 16 or 32 bits under 32-bit keys, split over two parts. TdimWrite1 and
// TdimRead1 try the compact list first and fall back to the tree, while TdimWrite goes to the tree
// alone, so a key can sit in both and then the list's value is the one read. The tree does its
// work on values through the callback templates below, which hold a range's payload as a constant
// or as a block it owns. TdimCompress carries the tree's contents over into the list and then
// resets the tree.
struct Tdim {
  AvlTree* tree;  // the sparse part; its type gives the width
  Slst* list;     // the compact part (detached while TdimCompress rebuilds it)
};

namespace {

using zyn_cont::GetUnit;
using zyn_cont::SetUnit;

constexpr uint32_t kTdimColour = 37;

// Range value modes.
constexpr uint32_t kUnset = 0;
constexpr uint32_t kConstant = 1;  // every key has the non-zero value in word (width 1: 100)
constexpr uint32_t kZero = 2;      // every key has the value 0
constexpr uint32_t kBlock = 3;     // word points to a block of the range's values
constexpr uintptr_t kBitConstant = 100;

// word has a meaning only together with mode, so both change in one step. In a stored range a
// kBlock word owns its block, which Simplify or FreeCb releases; in a request the word only
// borrows the caller's memory.
struct TdimValue {
  uintptr_t word;
  uint32_t mode;
};

// The request handed to the tree: a range, then the value (or an output pointer) and its mode.
struct TdimRequest {
  // The range comes first with the value right behind it, because the tree is handed only the
  // address of range and the callbacks get back to the value through ValueOf.
  AvlRange range;
  TdimValue value;
};

// Serves stored ranges and requests alike. Not for stored ranges of width 0, whose tree is created
// with a payload size of 0.
TdimValue* ValueOf(const AvlRange* r) {
  return static_cast<TdimValue*>(AVL_RANGE_DATA(const_cast<AvlRange*>(r)));
}

// The tree's type number is the table's only record of its width, so this switch and TypeOfWidth
// must stay exact inverses. Unknown types give -1 because 0 is a valid width.
int WidthOfType(uint32_t type) {
  switch (type) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 8;
    case 4:
      return 16;
    case 5:
      return 32;
    default:
      return -1;
  }
}

// 0 marks an unsupported width, which TdimCreate refuses before it allocates.
uint32_t TypeOfWidth(int width) {
  switch (width) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 8:
      return 3;
    case 16:
      return 4;
    case 32:
      return 5;
    default:
      return 0;
  }
}

int WidthOf(const Tdim* t) {
  return t == nullptr ? -1 : WidthOfType(AvlGetType(nullptr, t->tree));
}

// Width 1 tests for non-zero instead of keeping the low bit, so 2 becomes 1. Width 8 keeps the low
// byte: 0x1FF becomes 0xFF and 0x100 becomes 0.
uint32_t CutToWidth(int width, uint32_t v) {
  switch (width) {
    case 0:
    case 1:
      return v != 0 ? 1u : 0u;
    case 8:
      return v & 0xFFu;
    case 16:
      return v & 0xFFFFu;
    default:
      return v;
  }
}

// Bits are rounded up to whole bytes, so 9 keys of width 1 take 2 bytes. The 64-bit arithmetic
// keeps 4 * n from wrapping before NewBlock checks the size.
uint64_t BlockBytes(int width, uint64_t n) {
  switch (width) {
    case 1:
      return (n + 7) / 8;
    case 16:
      return 2 * n;
    case 32:
      return 4 * n;
    default:
      return n;
  }
}

// from and n count units, not bytes; only at width 8 are the two the same, which is what allows
// the memset.
void Fill(void* block, int width, uint64_t from, uint64_t n, uint32_t v) {
  if (width == 8) {
    std::memset(static_cast<uint8_t*>(block) + from, static_cast<int>(v), n);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) SetUnit(block, width, from + i, v);
}

// The value of a constant range (mode 1 or 2) as a caller reads it.
uint32_t ConstantOf(int width, const TdimValue& v) {
  if (v.mode != kConstant) return 0;
  return width == 1 ? 1u : static_cast<uint32_t>(v.word);
}

void SetConstant(int width, TdimValue* v, uint32_t c) {
  if (c != 0) {
    v->mode = kConstant;
    v->word = width == 1 ? kBitConstant : c;
  } else {
    v->mode = kZero;
    v->word = 0;
  }
}

void* BlockOf(const TdimValue& v) {
  return reinterpret_cast<void*>(v.word);
}

void* NewBlock(Gsv* gsv, int width, uint64_t n) {
  const uint64_t bytes = BlockBytes(width, n);
  // The heap takes a 32-bit size, so larger blocks are refused before the cast: 2^30 keys of width
  // 32 need 2^32 bytes, which would be cut to 0.
  if (bytes == 0 || bytes > 0xFFFFFFF0u) return nullptr;
  return HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(bytes), kTdimColour);
}

// Turns a block whose values are all equal back into a constant.
void Simplify(Gsv* gsv, int width, const AvlRange* r, TdimValue* v) {
  void* block = BlockOf(*v);
  const uint32_t first = GetUnit(block, width, 0);
  for (uint64_t i = 1; i < r->length; ++i)
    if (GetUnit(block, width, i) != first) return;
  // The block is freed before SetConstant overwrites word, the range's pointer to it.
  HEAP_free_huge(gsv, nullptr, block);
  SetConstant(width, v, first);
}

// Converts a value of a source width to the destination width W, as far as the table allows:
// into width 8 a present key or set bit becomes 100; into width 1 any non-zero value sets the bit.
template <int W>
uint32_t Convert(int source_width, uint32_t v) {
  if (source_width == W) return v;
  if (W == 8) return v != 0 ? 100u : 0u;
  return v != 0 ? 1u : 0u;
}

// Convert yields a number for any pair of widths, so WriteCb must ask here first. Widths 16 and 32
// accept only their own width.
template <int W>
bool Convertible(int source_width) {
  if (source_width == W) return true;
  if (W == 8) return source_width == 0 || source_width == 1;
  if (W == 1) return source_width == 0 || source_width == 8;
  return false;
}

// Stores length keys of source in destination; each offset counts from the start of its own range.
// A constant is kept as a constant where the destination is new or already has that value;
// otherwise the destination is expanded to a block over its whole length and the units are written
// there.
template <int W>
int WriteCb(Gsv* gsv, const AvlRange* source, AvlRange* destination, uint32_t type,
            uint32_t source_offset, uint32_t destination_offset, uint32_t length) {
  const int sw = WidthOfType(type);
  if (sw < 0 || !Convertible<W>(sw)) return -2;
  bool constant = true;
  uint32_t c = 0;
  const void* sblock = nullptr;
  if (sw == 0) {
    // A source of width 0 has no payload to read; its keys count as 1, which becomes 100 at width
    // 8.
    c = Convert<W>(0, 1);
  } else {
    const TdimValue& sv = *ValueOf(source);
    if (sv.mode == kUnset) return -2;
    if (sv.mode == kBlock) {
      constant = false;
      sblock = BlockOf(sv);
    } else {
      c = Convert<W>(sw, ConstantOf(sw, sv));
    }
  }
  TdimValue* dv = ValueOf(destination);
  if (constant) {
    // A new range takes the constant as a whole, with no regard to offset and length, so this
    // counts on the write covering all of it.
    if (dv->mode == kUnset) {
      SetConstant(W, dv, c);
      return 0;
    }
    if ((dv->mode == kConstant && c != 0 && ConstantOf(W, *dv) == c) ||
        (dv->mode == kZero && c == 0))
      return 0;
  }
  if (dv->mode != kBlock) {
    void* block = NewBlock(gsv, W, destination->length);
    if (block == nullptr) return -2;
    // Keys outside the write must keep their old constant. With 10..19 all 5 and 7 written to
    // 12..13, the block is filled with 5 first and then units 2 and 3 are overwritten.
    if (dv->mode == kConstant) Fill(block, W, 0, destination->length, ConstantOf(W, *dv));
    dv->word = reinterpret_cast<uintptr_t>(block);
    dv->mode = kBlock;
  }
  void* block = BlockOf(*dv);
  if (constant) {
    Fill(block, W, destination_offset, length, c);
    // A constant can overwrite the last differing unit, as when 5 goes to offset 2 of 5 5 7 5, so
    // the block may collapse. Writes from a source block skip this scan.
    Simplify(gsv, W, destination, dv);
  } else if (sw == W && W == 8) {
    // At width 8 unit offsets are byte offsets, so the bytes can be copied directly. A run of bits
    // need not begin on a byte boundary and goes unit by unit below.
    std::memcpy(static_cast<uint8_t*>(block) + destination_offset,
                static_cast<const uint8_t*>(sblock) + source_offset, length);
  } else {
    for (uint32_t i = 0; i < length; ++i)
      SetUnit(block, W, uint64_t{destination_offset} + i,
              Convert<W>(sw, GetUnit(sblock, sw, uint64_t{source_offset} + i)));
  }
  return 0;
}

// The request's word is the caller's output buffer. A null node stands for a stretch with no
// stored keys, which reads as 0.
template <int W>
int ReadCb(Gsv*, AvlRange* request, const AvlRange* node, uint32_t request_offset,
           uint32_t node_offset, uint32_t length) {
  void* out = BlockOf(*ValueOf(request));
  if (node == nullptr) {
    Fill(out, W, request_offset, length, 0);
    return 0;
  }
  const TdimValue& v = *ValueOf(node);
  switch (v.mode) {
    case kConstant:
    case kZero:
      Fill(out, W, request_offset, length, ConstantOf(W, v));
      return 0;
    case kBlock:
      if (W == 8) {
        std::memcpy(static_cast<uint8_t*>(out) + request_offset,
                    static_cast<const uint8_t*>(BlockOf(v)) + node_offset, length);
      } else {
        for (uint32_t i = 0; i < length; ++i)
          SetUnit(out, W, uint64_t{request_offset} + i,
                  GetUnit(BlockOf(v), W, uint64_t{node_offset} + i));
      }
      return 0;
    default:
      return -2;
  }
}

// Adds to the two counters without clearing them, since one count can span several ranges;
// SparseCount zeroes them beforehand.
template <int W>
int CountCb(Gsv*, AvlRange* request, const AvlRange* node, uint32_t, uint32_t node_offset,
            uint32_t length) {
  auto* counters = static_cast<uint32_t*>(BlockOf(*ValueOf(request)));  // keys, non-zero keys
  const TdimValue& v = *ValueOf(node);
  counters[0] += length;
  if (v.mode == kConstant) {
    counters[1] += length;
  } else if (v.mode == kBlock) {
    for (uint32_t i = 0; i < length; ++i)
      if (GetUnit(BlockOf(v), W, uint64_t{node_offset} + i) != 0) ++counters[1];
  } else if (v.mode != kZero) {
    return -2;
  }
  return 0;
}

// Closes the hole left when length keys at offset leave a block. node->length must still be the
// length before the cut: with 10 keys, offset 2 and length 3, from is 5 and rest is 5, so units
// 5..9 move to 2..6. A constant holds for any length and needs no change.
template <int W>
int CutCb(Gsv*, AvlRange* node, uint32_t offset, uint32_t length) {
  const TdimValue& v = *ValueOf(node);
  if (v.mode != kBlock) return 0;
  const uint64_t from = uint64_t{offset} + length;
  const uint64_t rest = node->length > from ? node->length - from : 0;
  void* block = BlockOf(v);
  if (W == 8) {
    std::memmove(static_cast<uint8_t*>(block) + offset, static_cast<uint8_t*>(block) + from, rest);
  } else {
    // Ascending order matters: the destination lies below the source, so each unit is read before
    // the move overwrites it.
    for (uint64_t i = 0; i < rest; ++i) SetUnit(block, W, offset + i, GetUnit(block, W, from + i));
  }
  return 0;
}

template <int W>
int FreeCb(Gsv* gsv, AvlRange* node) {
  TdimValue* v = ValueOf(node);
  if (v->mode == kBlock) {
    HEAP_free_huge(gsv, nullptr, BlockOf(*v));
    // Back to unset, so that a second call on the same range finds no block to free.
    v->mode = kUnset;
    v->word = 0;
  }
  return 0;
}

template <int W>
int CreateTree(Gsv* gsv, AvlTree** out) {
  return AvlCreate(gsv, out, TypeOfWidth(W), TDIM_MERGE_LIMIT, sizeof(TdimValue), CutCb<W>,
                   WriteCb<W>, ReadCb<W>, CountCb<W>, FreeCb<W>);
}

// The value of a stored key at offset i of its range, as a caller reads it.
uint32_t ValueAt(int width, const AvlRange* r, uint32_t i) {
  if (width == 0) return 1;
  const TdimValue& v = *ValueOf(r);
  if (v.mode == kBlock) return GetUnit(BlockOf(v), width, i);
  return ConstantOf(width, v);
}

// Keys of the range from offset i on that have the value v.
uint32_t RunIn(int width, const AvlRange* r, uint32_t i, uint32_t v) {
  if (width == 0) return r->length - i;
  const TdimValue& tv = *ValueOf(r);
  // 0 tells TdimLoop that the run ends before this range.
  if (tv.mode != kBlock) return ConstantOf(width, tv) == v ? r->length - i : 0;
  uint32_t n = 0;
  while (i + n < r->length && GetUnit(BlockOf(tv), width, uint64_t{i} + n) == v) ++n;
  return n;
}

// Stored keys of the sparse part within start..start+count-1 (width 0 has no count callback).
uint32_t StoredKeys(Gsv* gsv, Tdim* t, uint32_t start, uint32_t count) {
  // 64 bits, because a range that includes key 0xFFFFFFFF ends at 2^32, which would wrap to 0.
  const uint64_t end = uint64_t{start} + count;
  uint32_t n = 0;
  // The search may return a range that begins before start, hence the clipping below. AvlNext is
  // given no range and goes on from the tree's current position, so no other search of this tree
  // belongs inside the loop.
  for (AvlRange* r = AvlSearch(gsv, t->tree, start, AVL_ABOVE); r != nullptr && r->start < end;
       r = AvlNext(gsv, t->tree)) {
    const uint64_t from = r->start > start ? r->start : start;
    const uint64_t to = uint64_t{r->start} + r->length < end ? uint64_t{r->start} + r->length : end;
    // Both ends are clipped: for keys 10..19, stored ranges 5..12 and 18..30 add 3 and 2.
    n += static_cast<uint32_t>(to - from);
  }
  return n;
}

// Keys (counts[0]) and non-zero keys (counts[1]) of the sparse part within start..start+count-1.
int SparseCount(Gsv* gsv, Tdim* t, uint32_t start, uint32_t count, uint32_t counts[2]) {
  counts[0] = counts[1] = 0;
  if (WidthOf(t) == 0) {
    counts[0] = counts[1] = StoredKeys(gsv, t, start, count);
    return 0;
  }
  TdimRequest req{};
  req.range = {start, count};
  req.value.word = reinterpret_cast<uintptr_t>(counts);
  return AvlCount(gsv, t->tree, &req.range) != 0 ? -2 : 0;
}

// The request lives on the stack and a block in it stays the caller's; WriteCb copies the units
// and does not keep the pointer.
int WriteRequest(Gsv* gsv, Tdim* t, uint32_t start, uint32_t count, uintptr_t word, uint32_t mode) {
  TdimRequest req{};
  req.range = {start, count};
  req.value = {word, mode};
  return AvlWrite(gsv, t->tree, &req.range, 0);
}

}  // namespace

extern "C" {

int TdimCreate(Gsv* gsv, Tdim** out, int width) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (TypeOfWidth(width) == 0) return -2;
  auto* t = static_cast<Tdim*>(HEAP_alloc(gsv, nullptr, sizeof(Tdim), kTdimColour));
  if (t == nullptr) return -2;
  int rc;
  switch (width) {
    case 0:
      // A key set stores no values, so it has no payload and no callbacks. That is why ValueAt and
      // RunIn test for width 0 before they touch a payload.
      rc = AvlCreate(gsv, &t->tree, 1, AVL_MERGE_ALWAYS, 0, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
      break;
    case 1:
      rc = CreateTree<1>(gsv, &t->tree);
      break;
    case 8:
      rc = CreateTree<8>(gsv, &t->tree);
      break;
    case 16:
      rc = CreateTree<16>(gsv, &t->tree);
      break;
    default:
      rc = CreateTree<32>(gsv, &t->tree);
      break;
  }
  if (rc == 0) rc = SlstNew(gsv, width, &t->list);
  if (rc != 0) {
    AvlDestroy(gsv, t->tree);
    HEAP_free(gsv, nullptr, t);
    return -2;
  }
  *out = t;
  return 0;
}

int TdimDestroy(Gsv* gsv, Tdim* table) {
  if (table == nullptr) return 0;
  AvlDestroy(gsv, table->tree);
  SlstFree(gsv, table->list);
  HEAP_free(gsv, nullptr, table);
  return 0;
}

int TdimInit(Gsv* gsv, Tdim* table) {
  if (table == nullptr) return -2;
  AvlInit(gsv, table->tree);
  return SlstInit(gsv, table->list) == 0 ? 0 : -2;
}

// An absent key gives value 0 and result 0, just like a stored 0. To tell them apart, call
// TdimPoscnt with a count of 1 and look at covered.
int TdimRead1(Gsv* gsv, Tdim* table, uint32_t key, uint32_t* value) {
  uint32_t dummy;
  if (value == nullptr) value = &dummy;
  *value = 0;
  const int width = WidthOf(table);
  if (width < 0) return -2;
  if (table->list != nullptr && SlstRead1(table->list, key, value) == 0) return 0;
  AvlRange* r = AvlSearch(gsv, table->tree, key, AVL_EXACT);
  *value = r != nullptr ? ValueAt(width, r, key - r->start) : 0;
  return 0;
}

int TdimWrite1(Gsv* gsv, Tdim* table, uint32_t key, uint32_t value) {
  const int width = WidthOf(table);
  if (width < 0) return -2;
  // The value is cut to the width first, so a cut-off value is stored as 0, never as a
  // "non-zero" constant of 0.
  const uint32_t v = width == 0 ? 1u : CutToWidth(width, value);
  // A key that the list accepts must be written there: reads ask the list first, so a new value in
  // the tree would stay hidden.
  if (table->list != nullptr && SlstWrite1(table->list, key, v) == 0) return 0;
  if (width == 0) return WriteRequest(gsv, table, key, 1, 0, kConstant);
  const uintptr_t word = width == 1 && v != 0 ? kBitConstant : v;
  return WriteRequest(gsv, table, key, 1, word, v != 0 ? kConstant : kZero);
}

int TdimWrite(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count, uintptr_t values) {
  const int width = WidthOf(table);
  if (width < 0 || count == 0) return -2;
  if (width == 0) return WriteRequest(gsv, table, start, count, 0, kConstant);
  uint32_t mode;
  uintptr_t word;
  // values is either a small constant or the address of a block, told apart by size alone.
  // Constants are refused for widths 16 and 32, which must pass a block even for equal values.
  if (values <= TDIM_MAX_CONSTANT) {
    if (width == 16 || width == 32) return -2;
    const uint32_t v = CutToWidth(width, static_cast<uint32_t>(values));
    mode = v != 0 ? kConstant : kZero;
    word = width == 1 && v != 0 ? kBitConstant : v;
  } else {
    const void* block = reinterpret_cast<const void*>(values);
    const uint32_t first = GetUnit(block, width, 0);
    bool equal = true;
    // Equal values are sent as a constant, which spares the range a block. The scan stops at the
    // first difference.
    for (uint32_t i = 1; i < count && equal; ++i) equal = GetUnit(block, width, i) == first;
    if (equal) {
      mode = first != 0 ? kConstant : kZero;
      word = width == 1 && first != 0 ? kBitConstant : first;
    } else {
      mode = kBlock;
      word = values;
    }
  }
  return WriteRequest(gsv, table, start, count, word, mode);
}

int TdimRead(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count, void* buffer) {
  const int width = WidthOf(table);
  if (width < 0 || buffer == nullptr) return -2;
  if (count == 0) return 0;
  // The exclusive end must fit in 32 bits, so a range that includes key 0xFFFFFFFF is refused.
  if (uint64_t{start} + count > 0xFFFFFFFFu) return -2;
  if (width == 0) {
    // Presence as one byte per key, the same answer TdimRead1 gives key by key.
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, count);
    const uint64_t end = uint64_t{start} + count;
    for (AvlRange* r = AvlSearch(gsv, table->tree, start, AVL_ABOVE);
         r != nullptr && r->start < end; r = AvlNext(gsv, table->tree)) {
      const uint64_t from = r->start > start ? r->start : start;
      const uint64_t to =
          uint64_t{r->start} + r->length < end ? uint64_t{r->start} + r->length : end;
      std::memset(out + (from - start), 1, to - from);
    }
  } else {
    TdimRequest req{};
    req.range = {start, count};
    req.value.word = reinterpret_cast<uintptr_t>(buffer);
    if (AvlReadRange(gsv, table->tree, &req.range) != 0) return -2;
  }
  // The list is read last, so that its values replace those the tree gave for the same keys.
  if (table->list != nullptr) SlstRead(table->list, start, count, buffer);
  return 0;
}

int TdimDelete(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count) {
  if (WidthOf(table) < 0) return -2;
  // Both parts are cleared, or a value left in one of them would still be read.
  if (table->list != nullptr) SlstDelete(gsv, table->list, start, count);
  TdimRequest req{};
  req.range = {start, count};
  return AvlDelete(gsv, table->tree, &req.range);
}

// Returns 0 when every key of the range is covered, also for a count of 0, and 1 when some are
// missing. positives and covered may each be null.
int TdimPoscnt(Gsv* gsv, Tdim* table, uint32_t start, uint32_t count, uint32_t* positives,
               uint32_t* covered) {
  const int width = WidthOf(table);
  if (width < 0) return -2;
  uint32_t pos = 0, cov = 0;
  if (count > 0) {
    if (uint64_t{start} + count > 0xFFFFFFFFu) return -2;
    // A key may be held in both parts (a range write does not touch the compact list), and the
    // compact value is the one that reads see: each key is counted once, by that value.
    uint32_t compact_cov = 0;
    if (table->list != nullptr) {
      uint32_t ignored = 0;
      if (SlstPoscnt(gsv, table->list, start, count, &ignored, &compact_cov) < 0) return -2;
    }
    uint32_t sparse[2];
    if (SparseCount(gsv, table, start, count, sparse) < 0) return -2;
    // The compact coverage of the range is one run at its start or at its end; sparse keys in
    // it are covered already.
    uint32_t inside[2] = {0, 0};
    // With the whole range covered by the list, all sparse keys in it are duplicates and no second
    // count is needed.
    if (compact_cov == count) {
      inside[0] = sparse[0];
    } else if (compact_cov > 0) {
      uint32_t ignored = 0, first = 0;
      if (SlstPoscnt(gsv, table->list, start, 1, &ignored, &first) < 0) return -2;
      // One probe of the first key tells which end the run is at. For 100..109 with 4 compact keys
      // and 100 not among them, the run starts at 100 + (10 - 4) = 106.
      const uint32_t from = first != 0 ? start : start + (count - compact_cov);
      if (SparseCount(gsv, table, from, compact_cov, inside) < 0) return -2;
    }
    // Sparse keys under the compact run are taken off: with 106..109 compact and 104..107 sparse,
    // inside[0] is 2 and cov is 4 + (4 - 2) = 6.
    cov = compact_cov + (sparse[0] - inside[0]);
    pos = sparse[1];
    const zyn_cont::SlstSpan span = zyn_cont::SlstKeysIn(table->list, start, count);
    for (uint32_t i = span.first; i < span.end; ++i) {
      if (GetUnit(span.values, span.width, i) != 0) ++pos;
      const uint32_t key = span.keys[i];
      AvlRange* r = AvlSearch(gsv, table->tree, key, AVL_EXACT);
      // sparse[1] has already counted this key by its tree value, so a non-zero one is taken off
      // again and only the list's value counts.
      if (r != nullptr && ValueAt(width, r, key - r->start) != 0) --pos;  // hidden by the list
    }
  }
  if (positives != nullptr) *positives = pos;
  if (covered != nullptr) *covered = cov;
  return cov < count ? 1 : 0;
}

int TdimCopy(Gsv* gsv, Tdim* destination, Tdim* source) {
  if (WidthOf(destination) < 0 || WidthOf(source) < 0) return -2;
  int rc = SlstCopy(gsv, destination->list, source->list);
  // The tree is copied even if the list copy failed; either failure makes the result -2.
  if (AvlCopy(gsv, destination->tree, source->tree) != 0) rc = -2;
  return rc == 0 ? 0 : -2;
}

// Walks the tree alone, so keys held only in the list are not reported. Each call gives one run of
// equal values and moves *position past it. With 0..9 all 5 and a block 5 5 7 from 10 on, position
// 3 gives start 3, run 9 and value 5, and leaves position at 12.
int TdimLoop(Gsv* gsv, Tdim* table, uint32_t* position, uint32_t* start, uint32_t* run,
             uint32_t* value) {
  const int width = WidthOf(table);
  if (width < 0 || position == nullptr || *position == TDIM_NO_POSITION) return -2;
  AvlRange* r = AvlSearch(gsv, table->tree, *position, AVL_ABOVE);
  if (r == nullptr) {
    *position = TDIM_NO_POSITION;
    return -1;
  }
  // The position may lie inside a range, and the run then starts there and not at the range's
  // first key.
  const uint32_t s = r->start > *position ? r->start : *position;
  const uint32_t v = ValueAt(width, r, s - r->start);
  uint64_t n = RunIn(width, r, s - r->start, v);
  // The run goes on into a range that begins exactly where it ended.
  for (uint64_t end = uint64_t{r->start} + r->length; s + n == end;) {
    AvlRange* next = AvlNext(gsv, table->tree);
    if (next == nullptr || next->start != end) break;
    const uint32_t more = RunIn(width, next, 0, v);
    n += more;
    // The value changed inside this range, so the run cannot reach the one after it.
    if (more < next->length) break;
    end = uint64_t{next->start} + next->length;
  }
  if (start != nullptr) *start = s;
  if (run != nullptr) *run = static_cast<uint32_t>(n);
  if (value != nullptr) *value = v;
  *position = static_cast<uint32_t>(s + n);
  return 0;
}

int TdimCompress(Gsv* gsv, Tdim* table, uint32_t* keys, uint32_t count) {
  if (WidthOf(table) < 0 || table->list == nullptr) {
    // The call takes over keys, which must therefore come from the huge-block heap; an early
    // refusal frees them here.
    if (keys != nullptr) HEAP_free_huge(gsv, nullptr, keys);
    MSG_message(gsv, MCLASS_ERROR, TDIM_E_COMPRESS);
    return -2;
  }
  // Detached, the list is rebuilt from values that TdimRead1 finds in the sparse part alone.
  Slst* list = table->list;
  table->list = nullptr;
  int rc = SlstReLoad(gsv, list, table, keys, count);
  // Reattached before rc is examined, so the table has its list back after a failed rebuild too.
  table->list = list;
  for (AvlRange* r = rc == 0 ? AvlFirst(gsv, table->tree) : nullptr; r != nullptr;
       r = AvlNext(gsv, table->tree))
    if (SlstAddRange(gsv, list, r->start, r->length) != 0) rc = -2;
  if (rc != 0) {
    MSG_message(gsv, MCLASS_ERROR, TDIM_E_COMPRESS);
    return -2;
  }
  // Reset only once the list has taken every range, since until then the tree's values are still
  // needed.
  AvlInit(gsv, table->tree);
  return 0;
}

}  // extern "C"
