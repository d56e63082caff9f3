// The word index's own helpers: field ids, memory with its message, messages held back, side
// values, damage reports, and the pieces the list frame and the word-position codec share.
#ifndef ZYN_INDEX_WORDINDEX_FW_INTERNAL_H
#define ZYN_INDEX_WORDINDEX_FW_INTERNAL_H

#include <cstdint>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>

namespace fw {

constexpr int kNoField = -1;
constexpr uint16_t kApiVersion = 577;

// The id of a field, or -1 when the database has none (no message).
int FieldId(Gsv* gsv, KdbHandle* database, const char* name);

// The display name of a handle's database, for messages.
const char* DbName(Gsv* gsv, const FwHandle* handle);
const char* DbName(Gsv* gsv, KdbHandle* database);

// A block of the heap (zero-filled), huge when it needs to be; null after FW_E_NO_MEMORY (or the
// given code).
void* Alloc(Gsv* gsv, HEAP* heap, uint64_t size, int code = FW_E_NO_MEMORY);
void Free(Gsv* gsv, HEAP* heap, void* block);
// Resizes a block of Alloc; null after the message (the old block stays).
void* Realloc(Gsv* gsv, HEAP* heap, void* block, uint64_t size, int code = FW_E_NO_MEMORY);

// Holds every message but the fatal ones back while it lives.
class Quiet {
 public:
  explicit Quiet(Gsv* gsv) : gsv_(gsv), mask_(MsgClassPushMask(gsv, 0)) {}
  ~Quiet() { MsgClassPushMask(gsv_, mask_); }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  Gsv* gsv_;
  int mask_;
};

// The little-endian value of width bytes (0 to 4) at p.
uint32_t LoadLe(const uint8_t* p, int width);
void StoreLe(uint8_t* p, uint32_t value, int width);

// The side value of an instance: the value at ordinal of a side buffer of size bytes holding
// values of width bytes; 0 when the buffer holds none there.
uint32_t SideValue(const uint8_t* buffer, uint32_t size, int width, int32_t ordinal);

// Gives the 3-byte index field zero entries up to (not including) count.
int ExtendIndex(Gsv* gsv, KdbHandle* database, int field, int32_t count);

// The session's default index object (never null unless memory ran out).
FwIndexObj* DefaultOwner(Gsv* gsv);

// Reports that a list is damaged (once, naming the database and the entry), releases its
// buffers and leaves it not loaded. -2.
int ListDamaged(Gsv* gsv, FwHandle* handle, FwList* list, const char* why);

// Whether the qualifier test applies to the list's instances.
bool QualifierActive(const FwHandle* handle, const FwList* list);
// The qualifier test of one instance of a position list (paragraph << 16 | sentence << 8 | word)
// or a word-count list.
bool Qualifies(Gsv* gsv, FwHandle* handle, const FwList* list, uint32_t value, uint16_t doc,
               bool positions);

// Fills the gather record as for a term that occurs in every document of the partition.
void GatherWithheld(FwHandle* handle, EvWordGather* gather);
// Scores one document with count instances into the gather record (count > 0).
void GatherScore(FwHandle* handle, EvWordGather* gather, uint16_t doc, uint32_t count);

// The stored text length of an entry (its size less the NUL and, in level 2, the class
// character); 0 when it cannot be read.
uint16_t TextLength(Gsv* gsv, FwHandle* handle, int kind, int32_t entry);

// Drops the handle's copies of its trees (the tree was rebuilt, or the handle closes).
void ForgetTrees(Gsv* gsv, FwHandle* handle);

// The codec tables (the others are in fw_codec_internal.h).
extern const FwCodec kPositionCodec;

// A codec probe's scan over the values of the list's current document, in ascending order. Add
// takes the next value and says whether the probe is decided, with its result in *result and
// its range in *out: an attribute list asks for one value; any other list for the values in
// [low, high] (flag bit 0: the first one is enough). Found says, once the values end, whether
// some fell in the range.
struct ProbeScan {
  const FwList* list;
  const FwRange* in;
  int flags;
  FwRange* out;
  uint32_t first = 0, last = 0;
  int count = 0;

  bool Add(uint32_t v, int* result) {
    if (list->kind == FW_KIND_ATTR) {
      if (v == in->low) {
        *out = FwRange{v, v, list->doc};
        *result = 1;
        return true;
      }
      if (v > in->high) {
        *out = FwRange{v, 0, list->doc};
        *result = 0;
        return true;
      }
      return false;
    }
    if (v > in->high) {
      *out = FwRange{count > 0 ? first : v, last, list->doc};
      *result = count;
      return true;
    }
    if (v >= in->low) {
      if (count++ == 0) first = v;
      last = v;
      if (flags & 1) {
        *out = FwRange{first, last, list->doc};
        *result = count;
        return true;
      }
    }
    return false;
  }

  bool Found(int* result) {
    if (count == 0) return false;
    *out = FwRange{first, last, list->doc};
    *result = count;
    return true;
  }
};

// The last word of a zone list's current region.
inline uint32_t ZoneLast(const FwList* list) {
  return list->layout[0];
}

}  // namespace fw

#endif  // ZYN_INDEX_WORDINDEX_FW_INTERNAL_H
