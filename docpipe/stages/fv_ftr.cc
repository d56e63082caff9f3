// Feature lists: the list and its string pool, the binary and text stored forms, and reading a
// document's stored "ZYNFEATURES" value.
#include <stdio.h>
#include <string.h>

#include <zyn/dlst.h>
#include <zyn/features.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "docpipe/stages/stages_lib.h"

namespace {

// Builds lists of weighted features and turns them into bytes or readable text and back.
// FvFtrListAppend copies each entry's strings into the list's pool, so a list keeps its own text.
// Encoding goes from FvFtrEncode to EncodeBinary or EncodeText, which grow one output buffer;
// decoding goes from FvFtrFieldRead or FvFtrDecode to Decode, which appends feature by feature and
// empties the list on an error. Strings taken from a list are lost once it is reset or freed.
constexpr uint16_t kPoolBlock = 256;
constexpr uint32_t kFirstCapacity = 16;
constexpr uint32_t kMaxStored = 0xFFFF;  // the header's u16 total length
constexpr uint32_t kMaxWeight = 0x7FFF;  // two weight bytes hold 15 bits

// ---- String pool. ----

void PoolInit(FvStrPool* pool, HEAP* heap, uint16_t block_size) {
  *pool = FvStrPool{};
  pool->heap = heap;
  pool->block_size = block_size != 0 ? block_size : kPoolBlock;
}

// With keep set, the first block stays for the next fill and only the later ones are freed, so
// refilling a reset list needs no new first block.
void PoolClear(Gsv* gsv, FvStrPool* pool, bool keep) {
  if (!keep) {
    for (uint32_t i = 0; i < pool->block_count; ++i) HEAP_free(gsv, pool->heap, pool->blocks[i]);
    HEAP_free_huge(gsv, pool->heap, pool->blocks);
    pool->blocks = nullptr;
    pool->block_capacity = 0;
    pool->block_count = 0;
  } else if (pool->block_count > 1) {
    for (uint32_t i = 1; i < pool->block_count; ++i) HEAP_free(gsv, pool->heap, pool->blocks[i]);
    pool->block_count = 1;
  }
  pool->used = 0;
}

// A copy of text (cut to the block size - 1), or null when no memory is left.
char* PoolAdd(Gsv* gsv, FvStrPool* pool, const char* text) {
  size_t n = text != nullptr ? strlen(text) : 0;
  if (n > static_cast<size_t>(pool->block_size) - 1) n = pool->block_size - 1u;
  // A string never spans two blocks. With 256-byte blocks and 250 bytes used, a text of 10
  // characters needs 11 more, so it opens a new block and 6 bytes stay unused.
  if (pool->block_count == 0 || pool->used + n + 1 > pool->block_size) {
    if (pool->block_count == pool->block_capacity) {
      uint32_t grown = pool->block_capacity == 0 ? 1 : pool->block_capacity * 2;
      void* b = HEAP_realloc_huge(gsv, pool->heap, pool->blocks,
                                  static_cast<uint32_t>(grown * sizeof(char*)), HEAP_NO_COLOR);
      if (b == nullptr) return nullptr;
      pool->blocks = static_cast<char**>(b);
      pool->block_capacity = grown;
    }
    // A block kept by a clear is reused.
    if (pool->block_count == 0 || pool->used != 0) {
      char* block =
          static_cast<char*>(HEAP_alloc(gsv, pool->heap, pool->block_size, HEAP_NO_COLOR));
      if (block == nullptr) return nullptr;
      pool->blocks[pool->block_count++] = block;
    }
    pool->used = 0;
  }
  char* out = pool->blocks[pool->block_count - 1] + pool->used;
  if (n > 0) memcpy(out, text, n);
  out[n] = '\0';
  pool->used += static_cast<uint32_t>(n + 1);
  return out;
}

// Capacity starts at 16 and doubles: asking for 40 goes 16, 32, 64. The array may move, so
// pointers to entries must be fetched again afterwards.
bool Reserve(Gsv* gsv, FvFtrList* list, uint32_t n) {
  if (n <= list->capacity) return true;
  uint32_t cap = list->capacity == 0 ? kFirstCapacity : list->capacity;
  while (cap < n) {
    if (cap > UINT32_MAX / 2 / sizeof(FvFtrEntry)) return false;
    cap *= 2;
  }
  void* e = HEAP_realloc_huge(gsv, list->heap, list->entries,
                              static_cast<uint32_t>(cap * sizeof(FvFtrEntry)), HEAP_NO_COLOR);
  if (e == nullptr) return false;
  list->entries = static_cast<FvFtrEntry*>(e);
  list->capacity = cap;
  return true;
}

// ---- Encoding. ----

struct Out {
  Gsv* gsv;
  FvFtrList* list;
  char* buffer;
  uint32_t size;
  uint32_t used;
};

bool Grow(Out* o, uint64_t need) {
  if (need <= o->size) return true;
  uint64_t cap = o->size == 0 ? need : o->size;
  while (cap < need) cap *= 2;
  if (cap > INT32_MAX) return false;
  void* b = HEAP_realloc_huge(o->gsv, o->list->heap, o->buffer, static_cast<uint32_t>(cap),
                              HEAP_NO_COLOR);
  if (b == nullptr) return false;
  o->buffer = static_cast<char*>(b);
  o->size = static_cast<uint32_t>(cap);
  return true;
}

// One feature's bytes into bytes (at most 4 + 2 + 1 + 255); the number written.
uint32_t FeatureBytes(const FvFtrEntry& e, uint8_t* bytes) {
  uint32_t n = 0;
  // Phrases and numbers are stored as their bare kind byte, without flags. Anything else is stored
  // as a word, which DecodeFeature knows by the top bit.
  if (e.kind == FV_KIND_PHRASE || e.kind == FV_KIND_NUMBER) {
    bytes[n++] = static_cast<uint8_t>(e.kind);
  } else {
    uint32_t flags = e.flags & 0xFFFF;
    if (flags <= 63) {
      bytes[n++] = static_cast<uint8_t>(0x80 | flags);
    } else {
      // Low six bits first: flags of 100 become 0xE4, 0x01 and read back as 0x24 + (1 << 6) = 100.
      bytes[n++] = static_cast<uint8_t>(0xC0 | (flags & 0x3F));
      bytes[n++] = static_cast<uint8_t>(flags >> 6);
    }
  }
  uint32_t w = e.weight > kMaxWeight ? kMaxWeight : e.weight;
  if (w < 128) {
    bytes[n++] = static_cast<uint8_t>(w);
  } else {
    // Low seven bits first, the top bit saying that a second byte follows: 300 becomes 0xAC, 0x02.
    bytes[n++] = static_cast<uint8_t>((w & 0x7F) | 0x80);
    bytes[n++] = static_cast<uint8_t>(w >> 7);
  }
  // This prefers alt_text, so a word that FvMapDocAdd stemmed is stored in its unstemmed form.
  const char* text = FvFtrTextGet(&e);
  size_t len = text != nullptr ? strlen(text) : 0;
  if (len > 255) len = 255;
  bytes[n++] = static_cast<uint8_t>(len);
  if (len > 0) memcpy(bytes + n, text, len);
  return n + static_cast<uint32_t>(len);
}

// Leaves six bytes for the header and fills them in last, when total length and count are known.
// Features past the size limit are dropped and not counted, so the header agrees with the bytes,
// as Decode demands.
bool EncodeBinary(Out* o) {
  FvFtrList* list = o->list;
  if (!Grow(o, uint64_t{list->count} * 10 + 6)) return false;
  o->used = 6;
  uint32_t written = 0;
  uint8_t bytes[4 + 2 + 1 + 255];
  for (uint32_t i = 0; i < list->count; ++i) {
    uint32_t n = FeatureBytes(list->entries[i], bytes);
    if (o->used + n > kMaxStored) break;  // the header cannot count further
    if (!Grow(o, uint64_t{o->used} + n)) return false;
    memcpy(o->buffer + o->used, bytes, n);
    o->used += n;
    ++written;
  }
  uint8_t* h = reinterpret_cast<uint8_t*>(o->buffer);
  h[0] = 0x10;
  h[1] = 0;
  h[2] = static_cast<uint8_t>(o->used & 0xFF);
  h[3] = static_cast<uint8_t>(o->used >> 8);
  h[4] = static_cast<uint8_t>(written & 0xFF);
  h[5] = static_cast<uint8_t>(written >> 8);
  return true;
}

// Appends piece; false when it was cut (encoding stops) or memory failed (*failed).
bool Piece(Out* o, const char* piece, size_t n, bool grow, bool* failed) {
  // One byte is kept for the closing zero, so used stays below size.
  if (o->used + n + 1 > o->size) {
    if (grow) {
      uint64_t cap = o->size;
      while (cap < o->used + n + 1) cap = cap * 2;
      if (!Grow(o, cap)) {
        *failed = true;
        return false;
      }
    } else {
      // Keeps what fits and closes the text there: a buffer of 11 that holds 8 characters takes 2
      // more.
      size_t room = o->size - o->used - 1;
      memcpy(o->buffer + o->used, piece, room);
      o->used += static_cast<uint32_t>(room);
      o->buffer[o->used] = '\0';
      return false;
    }
  }
  memcpy(o->buffer + o->used, piece, n);
  o->used += static_cast<uint32_t>(n);
  o->buffer[o->used] = '\0';
  return true;
}

// Writes text such as "cat*3=7, dog*1": a weight follows the star, a value the equals sign, and
// zeros are left out. Without FV_ENC_GROW the text may end in the middle of a feature, and that
// still counts as success.
bool EncodeText(Out* o, uint32_t mode) {
  FvFtrList* list = o->list;
  if (!Grow(o, uint64_t{list->count} * 10 + 1)) return false;
  o->used = 0;
  o->buffer[0] = '\0';
  bool grow = (mode & FV_ENC_GROW) != 0;
  bool failed = false;
  for (uint32_t i = 0; i < list->count; ++i) {
    const FvFtrEntry& e = list->entries[i];
    const char* text = FvFtrTextGet(&e);
    char tail[32] = "";
    if (!(mode & FV_ENC_NO_WEIGHTS)) {
      int k = 0;
      if (e.weight != 0)
        k = snprintf(tail, sizeof tail, "*%lu", static_cast<unsigned long>(e.weight));
      if (e.value != 0)
        snprintf(tail + k, sizeof tail - static_cast<size_t>(k), "=%lu",
                 static_cast<unsigned long>(e.value));
    }
    size_t tn = text != nullptr ? strlen(text) : 0;
    size_t an = strlen(tail);
    // The text with its parts is one piece.
    char stack[300];
    char* piece = stack;
    if (tn + an + 1 > sizeof stack) {
      piece = static_cast<char*>(
          HEAP_alloc_huge(o->gsv, list->heap, static_cast<uint32_t>(tn + an + 1), HEAP_NO_COLOR));
      if (piece == nullptr) return false;
    }
    if (tn > 0) memcpy(piece, text, tn);
    memcpy(piece + tn, tail, an);
    bool whole = Piece(o, piece, tn + an, grow, &failed);
    if (piece != stack) HEAP_free_huge(o->gsv, list->heap, piece);
    if (failed) return false;
    if (!whole) break;
    if (i + 1 < list->count && !Piece(o, ", ", 2, grow, &failed)) {
      if (failed) return false;
      break;
    }
  }
  return true;
}

// ---- Decoding. ----

struct In {
  const uint8_t* p;
  uint32_t at;
  uint32_t end;
  bool Byte(uint8_t* b) {
    if (at >= end) return false;
    *b = p[at++];
    return true;
  }
};

// Reads one feature and appends it. Version 1 is the layout FeatureBytes writes, plus an optional
// extension behind the text; version 0 packs kind and flags differently but shares the weight and
// text fields.
int DecodeFeature(Gsv* gsv, FvFtrList* list, In* in, bool v1) {
  uint8_t b = 0;
  FvFtrEntry e{};
  bool extension = false;
  if (!in->Byte(&b)) return FV_DEC_DAMAGED;
  if (v1) {
    if (b & 0x80) {
      uint32_t flags = b & 0x3F;
      if (b & 0x40) {
        uint8_t high = 0;
        if (!in->Byte(&high)) return FV_DEC_DAMAGED;
        flags |= uint32_t{high} << 6;
      }
      e.kind = FV_KIND_WORD;
      e.flags = flags & 0xFFFF;
    } else {
      extension = (b & 0x20) != 0;
      e.kind = b & 0x1F;
    }
  } else {
    // Only the low eight bits are used, and the eighth comes from the second byte, so a number
    // always takes two: 0x80, 0x01 gives 0x80.
    uint32_t value = b;
    if (b & 0x80) {
      uint8_t high = 0;
      if (!in->Byte(&high)) return FV_DEC_DAMAGED;
      value = (b & 0x7F) | (uint32_t{high} << 7);
    }
    uint32_t f = value & 0xFF;
    if (f & 0x20) {
      e.kind = FV_KIND_PHRASE;
    } else if (f & 0x80) {
      e.kind = FV_KIND_NUMBER;
    } else {
      e.kind = FV_KIND_WORD;
      // Moves the old bits to their present places: bit 0 to 4, bits 1 to 3 down to 0 to 2, bit 6
      // to 3. So 0x43 gives 16 + 1 + 8 = 25.
      e.flags = (f & 1) * 16 | ((f >> 1) & 7);
      if (f & 0x40) e.flags |= 8;
    }
  }
  if (!in->Byte(&b)) return FV_DEC_DAMAGED;
  e.weight = b;
  if (b & 0x80) {
    uint8_t high = 0;
    if (!in->Byte(&high)) return FV_DEC_DAMAGED;
    e.weight = (b & 0x7F) | (uint32_t{high} << 7);
  }
  uint8_t len = 0;
  if (!in->Byte(&len)) return FV_DEC_DAMAGED;
  if (in->at + len > in->end) return FV_DEC_DAMAGED;
  char text[256];
  memcpy(text, in->p + in->at, len);
  text[len] = '\0';
  in->at += len;
  // The extension is read even for kinds that are then dropped, or the next feature would start at
  // the wrong byte.
  if (extension) {
    uint8_t x = 0;
    if (!in->Byte(&x)) return FV_DEC_DAMAGED;
    uint32_t n = x & 0x3F;
    if (x & 0x40) {
      uint8_t high = 0;
      if (!in->Byte(&high)) return FV_DEC_DAMAGED;
      n |= uint32_t{high} << 6;
    }
    if (e.kind >= 3 && x < 0x80) {
      if (in->at + n > in->end) return FV_DEC_DAMAGED;
      in->at += n;
    }
  }
  // Kinds this reader does not know are passed over.
  if (e.kind > FV_KIND_NUMBER) return FV_DEC_OK;
  // Both point at the stack buffer; the append copies the string once and shares the copy.
  e.text = text;
  e.alt_text = text;
  return FvFtrListAppend(gsv, list, &e, nullptr) == 0 ? FV_DEC_OK : -2;
}

// Tests run from the outside in: no data, four zero bytes, a short header, an unknown version, a
// length that does not fit. Only then is room reserved, from the header's count. Once the list and
// mode are accepted, every result but FV_DEC_OK leaves the list empty.
int Decode(Gsv* gsv, FvFtrList* list, uint32_t mode, const uint8_t* data, uint64_t available) {
  if (list == nullptr || !(mode & FV_ENC_BINARY)) return -2;
  FvFtrListReset(gsv, list, 0);
  if (data == nullptr || available == 0) return FV_DEC_EMPTY;
  // Zeroed first, so that fewer than four bytes can be tested too.
  uint8_t first[4] = {};
  memcpy(first, data, available < 4 ? static_cast<size_t>(available) : 4);
  if (first[0] == 0 && first[1] == 0 && first[2] == 0 && first[3] == 0) return FV_DEC_EMPTY;
  if (available < 6) return FV_DEC_DAMAGED;
  uint32_t version = data[0] >> 4;
  if (version > 1) return FV_DEC_VERSION;
  uint32_t total = data[2] | (uint32_t{data[3]} << 8);
  uint32_t count = data[4] | (uint32_t{data[5]} << 8);
  if (total < 6 || total > available) return FV_DEC_DAMAGED;
  if (FvFtrListReset(gsv, list, count) != 0) return -2;
  In in{data, 6, total};
  for (uint32_t i = 0; i < count; ++i) {
    int r = DecodeFeature(gsv, list, &in, version == 1);
    if (r != FV_DEC_OK) {
      FvFtrListReset(gsv, list, 0);
      return r;
    }
  }
  // Bytes left over mean that the count and the length in the header disagree.
  if (in.at != total) {
    FvFtrListReset(gsv, list, 0);
    return FV_DEC_DAMAGED;
  }
  return FV_DEC_OK;
}

}  // namespace

extern "C" {

ZYN_API int FvFtrListNew(Gsv* gsv, HEAP* heap, FvFtrList** out) {
  if (out == nullptr) return -2;
  *out = static_cast<FvFtrList*>(HEAP_alloc(gsv, heap, sizeof(FvFtrList), HEAP_NO_COLOR));
  if (*out == nullptr) return -2;
  (*out)->heap = heap;
  PoolInit(&(*out)->pool, heap, kPoolBlock);
  return 0;
}

ZYN_API void FvFtrListFree(Gsv* gsv, FvFtrList* list) {
  if (list == nullptr) return;
  PoolClear(gsv, &list->pool, false);
  HEAP_free_huge(gsv, list->heap, list->entries);
  HEAP_free(gsv, list->heap, list);
}

// Empties the list but keeps its entry array for reuse. n is room to reserve, not a new count.
ZYN_API int FvFtrListReset(Gsv* gsv, FvFtrList* list, uint32_t n) {
  if (list == nullptr) return -2;
  PoolClear(gsv, &list->pool, true);
  list->count = 0;
  return Reserve(gsv, list, n) ? 0 : -2;
}

// Appends a copy of entry, which must not lie in this list's own array, because Reserve may move
// that array before entry is read. A null text becomes an empty string. *added holds only until
// the array next grows.
ZYN_API int FvFtrListAppend(Gsv* gsv, FvFtrList* list, const FvFtrEntry* entry,
                            FvFtrEntry** added) {
  if (added != nullptr) *added = nullptr;
  if (list == nullptr || entry == nullptr) return -2;
  if (list->count == UINT32_MAX || !Reserve(gsv, list, list->count + 1)) return -2;
  FvFtrEntry e = *entry;
  e.text = PoolAdd(gsv, &list->pool, entry->text);
  if (e.text == nullptr) return -2;
  if (entry->alt_text == nullptr) {
    e.alt_text = nullptr;
  } else if (entry->alt_text == entry->text ||
             (entry->text != nullptr && strcmp(entry->alt_text, entry->text) == 0)) {
    e.alt_text = e.text;
  } else {
    e.alt_text = PoolAdd(gsv, &list->pool, entry->alt_text);
    if (e.alt_text == nullptr) return -2;
  }
  // The entry joins the list only here, so a failed string copy leaves the count as it was.
  list->entries[list->count] = e;
  if (added != nullptr) *added = &list->entries[list->count];
  ++list->count;
  return 0;
}

// Strings are copied too, so the target does not depend on the source's pool. A failure part way
// leaves the target empty, with its old value.
ZYN_API int FvFtrListCopy(Gsv* gsv, FvFtrList* target, const FvFtrList* source) {
  if (target == nullptr || source == nullptr) return -2;
  if (FvFtrListReset(gsv, target, source->count) != 0) return -2;
  for (uint32_t i = 0; i < source->count; ++i) {
    if (FvFtrListAppend(gsv, target, &source->entries[i], nullptr) != 0) {
      FvFtrListReset(gsv, target, 0);
      return -2;
    }
  }
  target->value = source->value;
  return 0;
}

// The strings of dropped entries stay in the pool until a reset or free.
ZYN_API void FvFtrListTruncate(Gsv*, FvFtrList* list, uint32_t n) {
  if (list != nullptr && n < list->count) list->count = n;
}

ZYN_API const char* FvFtrTextGet(const FvFtrEntry* entry) {
  if (entry == nullptr) return nullptr;
  return entry->alt_text != nullptr ? entry->alt_text : entry->text;
}

// Binary wins when both forms are asked for. A block passed in *buffer must come from the list's
// heap, since it is reused and reallocated there.
ZYN_API int FvFtrEncode(Gsv* gsv, FvFtrList* list, uint32_t mode, char** buffer, uint32_t* size,
                        uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (list == nullptr || buffer == nullptr || size == nullptr) return -2;
  if (!(mode & (FV_ENC_BINARY | FV_ENC_TEXT))) return -2;
  if (*buffer == nullptr) *size = 0;
  Out o{gsv, list, *buffer, *size, 0};
  // The block may have moved even when encoding fails, so pointer and size go back to the caller
  // before the result is tested.
  bool ok = (mode & FV_ENC_BINARY) ? EncodeBinary(&o) : EncodeText(&o, mode);
  *buffer = o.buffer;
  *size = o.size;
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  if (length != nullptr) *length = o.used;
  return 0;
}

// The list names the heap the buffer came from. FvFtrFieldRead allocates from the null heap, so
// its buffer is freed with a null list.
ZYN_API void FvFtrBufFree(Gsv* gsv, FvFtrList* list, char* buffer) {
  if (buffer != nullptr) HEAP_free_huge(gsv, list != nullptr ? list->heap : nullptr, buffer);
}

// For callers that have no size: data must hold at least four bytes, and as many as its header
// declares. FvFtrDecodeSized checks the header against a known size instead.
ZYN_API int FvFtrDecode(Gsv* gsv, FvFtrList* list, uint32_t mode, const void* data) {
  const uint8_t* d = static_cast<const uint8_t*>(data);
  // Trusting the header: as many bytes as it says (six when it is too short to say).
  uint64_t available = 0;
  if (d != nullptr) {
    available = 4;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0) {
      uint32_t total = d[2] | (uint32_t{d[3]} << 8);
      available = total < 6 ? 6 : total;
    }
  }
  return Decode(gsv, list, mode, d, available);
}

}  // extern "C"

bool FvListHasField(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field) {
  if (list == nullptr) return false;
  // Messages are masked while asking, since a missing field is an ordinary answer here; the old
  // mask is put back afterwards.
  const int mask = MsgClassPushMask(gsv, 0);
  const int32_t size = DlstEntSize(gsv, list, entry, field);
  MsgClassPushMask(gsv, mask);
  return size >= 0;
}

extern "C" {

// A caller reading many documents can pass the same buffer and size each time: the block grows
// only for a larger value, and the caller frees it. Without a buffer, the block is allocated and
// freed in here. A missing field and an empty value give the same result.
ZYN_API int FvFtrFieldRead(Gsv* gsv, FvFtrList* list, DlstObj* documents, uint32_t entry,
                           char** buffer, uint32_t* size) {
  if (list == nullptr) return -2;
  int32_t n = FvListHasField(gsv, documents, entry, "ZYNFEATURES")
                  ? DlstEntSize(gsv, documents, entry, "ZYNFEATURES")
                  : -2;
  if (n < 1) {
    FvFtrListReset(gsv, list, 0);
    return FV_DEC_NO_FIELD;
  }
  char* block = buffer != nullptr ? *buffer : nullptr;
  uint32_t have = block != nullptr && size != nullptr ? *size : 0;
  uint32_t need = static_cast<uint32_t>(n) + 1;
  if (have < need) {
    void* b = HEAP_realloc_huge(gsv, nullptr, block, need, HEAP_NO_COLOR);
    if (b == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
      FvFtrListReset(gsv, list, 0);
      return -2;
    }
    block = static_cast<char*>(b);
    have = need;
  }
  int r = DlstEntRdBin(gsv, documents, entry, "ZYNFEATURES", block, static_cast<uint32_t>(n)) == 0
              ? FvFtrDecodeSized(gsv, list, FV_ENC_BINARY, block, static_cast<uint32_t>(n))
              : -2;
  if (r != 0) FvFtrListReset(gsv, list, 0);
  if (buffer != nullptr) {
    *buffer = block;
    if (size != nullptr) *size = have;
  } else {
    HEAP_free_huge(gsv, nullptr, block);
  }
  return r;
}

}  // extern "C"

int FvFtrDecodeSized(Gsv* gsv, FvFtrList* list, uint32_t mode, const void* data, uint32_t size) {
  return Decode(gsv, list, mode, static_cast<const uint8_t*>(data), size);
}
