// Character maps: building them, converting characters and strings in both directions.
#include <zyn/charmap.h>

#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include "runtime/charset/cset_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

using zyn_cset::CallSlot;
using zyn_cset::CodeBytes;
using zyn_cset::HasSlot;
using zyn_cset::IsShiftedSet;
using zyn_cset::PutCode;

namespace {

// The heap of large conversions; null (the session heap) before the package starts.
HEAP* ConvHeap(Gsv* gsv) {
  return gsv != nullptr && gsv->cset != nullptr ? gsv->cset->conv_heap : nullptr;
}

// locMapBuffer compares a binding's api_version with this. A set without a binding counts as
// version 16, so it gets the treatment of the older drivers.
constexpr uint32_t kDriverNulApi = 17;  // from this API version drivers honour input lengths

// CallSlot takes its arguments as integers, so pointers, including those a driver writes results
// through, are passed in this form.
inline uintptr_t W(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// One direction of a character map.
struct Direction {
  KduCharSet* source = nullptr;
  KduCharSet* target = nullptr;
  // Takes precedence over driver: Convert looks at the driver only when this is null.
  CSetMap* map = nullptr;
  // Opaque mapping obtained from the source set's MappingNew slot and handed back to the same
  // set's slots.
  void* driver = nullptr;
  // Estimated output bytes for one input byte. WholeString sizes its first block with it, so too
  // low a value costs a second conversion, not lost text.
  uint16_t factor = 1;
  bool Converts() const { return map != nullptr || driver != nullptr; }
};

// A null charmap gives an empty Direction whose Converts() is false, which the callers treat as a
// plain copy. A factor of 0 is read as 1, so the size estimate cannot collapse to nothing.
Direction Import(const CSetCharMap* m) {
  Direction d;
  if (m == nullptr) return d;
  d.source = m->external;
  d.target = m->internal;
  d.map = m->import_map;
  d.driver = m->import_driver;
  d.factor = m->import_factor ? m->import_factor : 1;
  return d;
}

// Source and target change places against Import: here the internal set is stepped through and its
// slots are called.
Direction Export(const CSetCharMap* m) {
  Direction d;
  if (m == nullptr) return d;
  d.source = m->internal;
  d.target = m->external;
  d.map = m->export_map;
  d.driver = m->export_driver;
  d.factor = m->export_factor ? m->export_factor : 1;
  return d;
}

// Gives the error messages a string to print even when the direction has no source set, as with a
// null charmap.
const char* SetName(const KduCharSet* set) {
  return set != nullptr && set->name != nullptr ? set->name : "";
}

// The target set of a table map: looked up by name among the registered sets.
KduCharSet* TargetOf(const CSetMap* map) {
  KduCharSet* target = nullptr;
  if (map != nullptr) CSetRegisterFindCharSet(map->gsv, map->target, &target);
  return target;
}

// Table-map conversion with an explicit target set (for shift codes). Returns 1 when bytes are
// still needed, else 0. Requires: size >= 1.
int ConvertTable(KduCharSet* source, KduCharSet* target, const CSetMap* map, uint8_t* shifted,
                 const char* input, uint32_t length, char* out, uint32_t size,
                 CSetConvResult* result) {
  result->output = out;
  result->output_length = 0;
  result->needed = 0;
  if (length == 0) {
    out[0] = '\0';
    return 0;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(input);
  bool target_shifted = IsShiftedSet(target);
  // Goes on counting after out is full, since needed is derived from it. It is 64 bits wide
  // because one input byte may yield several output bytes.
  uint64_t total = 0;  // bytes the whole conversion writes
  uint32_t w = 0;
  bool appending = true;
  // Appends one converted character (its bytes high first, a shift-in code before a character
  // of two or more bytes in a shifted target) while the whole output still fits.
  auto put = [&](uint32_t converted, uint32_t out_len) {
    char bytes[8];
    uint32_t k = 0;
    if (target_shifted && out_len >= 2) k += PutCode(bytes, target->shift_in);
    for (uint32_t i = 0; i < out_len; ++i)
      bytes[k + i] = static_cast<char>((converted >> (8 * (out_len - 1 - i))) & 0xFFu);
    k += out_len;
    total += k;
    // Strictly less than, to keep one byte for the NUL: with size 4, a total of 3 is stored and a
    // total of 4 is not.
    if (appending && total < size) {
      memcpy(out + w, bytes, k);
      w += k;
    } else {
      // Stays off for the rest of the run. Otherwise a later, shorter character could slip in
      // after a skipped one, and the output would no longer be a prefix of the full conversion.
      appending = false;
    }
  };
  if (source == nullptr || source->kind != CSET_KIND_MULTIBYTE) {
    // One byte is one character; a NUL inside the length becomes a blank. A character may
    // convert to several bytes (a multi-byte target): all of them are written.
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t code = ' ';
      uint32_t out_len = 1;
      if (in[i] != 0) out_len = static_cast<uint32_t>(CMapConvertChar(map, in[i], 1, &code));
      put(code, out_len);
    }
    out[w] = '\0';
    result->output_length = w;
    // Counts the bytes missing beyond size, not beyond what was written. Three two-byte characters
    // into size 4: one is stored (w = 2), total is 6, needed is 6 - 4 + 1 = 3, and size + needed =
    // 7 holds the text and its NUL.
    result->needed = total + 1 > size ? static_cast<uint32_t>(total - size + 1) : 0;
    return result->needed > 0 ? 1 : 0;
  }
  // Multi-byte source: step in the source's set, append in the target's at a running position
  // (the output is never rescanned, so the cost stays linear).
  CSetStringIteratorState it;
  // The caller's shift byte decides how the first bytes are read; without one the text starts in
  // state 0.
  CSetInitStringIteratorState(source->gsv, source, &it, input, shifted != nullptr ? *shifted : 0);
  for (;;) {
    // Taken before the step, because locNextChar moves the iterator on and the length check below
    // needs the start of the character.
    uint32_t at = it.position;
    uint32_t code;
    int r = locNextChar(source, &it, &code);
    if (r == 0) break;
    // A negative result is handled as a character of one byte, so the loop still converts
    // something for that position.
    uint32_t n = r > 0 ? static_cast<uint32_t>(r) : 1;
    // A character that would run over the end is left out: with length 3, a two-byte character at
    // position 2 gives 2 + 2 > 3 and ends the loop.
    if (at + n > length) break;
    uint32_t converted;
    uint32_t out_len = static_cast<uint32_t>(CMapConvertChar(map, code, n, &converted));
    put(converted, out_len);
  }
  out[w] = '\0';
  result->output_length = w;
  result->needed = total + 1 > size ? static_cast<uint32_t>(total - size + 1) : 0;
  return result->needed > 0 ? 1 : 0;
}

// Driver conversion through the source set's MapString. Returns 1 when bytes are still needed,
// 0 when done, -2 on failure.
int ConvertDriver(KduCharSet* source, void* mapping, void* state, const char* input,
                  uint32_t length, char* out, uint32_t size, CSetConvResult* result) {
  CSetConvRequest request{mapping, state, input, 0, out, size, length};
  *result = CSetConvResult{out, 0, 0};
  // A nonzero status from the driver becomes -2. Running out of room is not a failure here: it
  // shows in result->needed and comes back as 1.
  if (locMapBuffer(source, &request, result) != 0) return -2;
  return result->needed > 0 ? 1 : 0;
}

// Converts length bytes of input in direction d into out (size >= 1). 1: bytes still needed.
int Convert(const Direction& d, void* state, const char* input, uint32_t length, char* out,
            uint32_t size, CSetConvResult* result) {
  // The meaning of state depends on this choice: for a table it points to one shift byte, for a
  // driver it is whatever the driver's MapInit slot stored. A state must therefore stay with the
  // direction it was made for.
  if (d.map != nullptr)
    return ConvertTable(d.source, d.target, d.map, static_cast<uint8_t*>(state), input, length, out,
                        size, result);
  return ConvertDriver(d.source, d.driver, state, input, length, out, size, result);
}

// Returns a new NUL-terminated block on heap, which the caller owns, or null after a message. It
// converts into an estimated size first and, if that was short, once more into a block enlarged by
// the amount reported as needed.
char* WholeString(Gsv* gsv, HEAP* heap, CSetCharMap* charmap, const char* input, uint32_t length,
                  bool import) {
  // Null input gives null without a message, so callers that must tell this from a failure have to
  // test the input themselves.
  if (input == nullptr) return nullptr;
  if (heap == nullptr) heap = ConvHeap(gsv);
  Direction d = import ? Import(charmap) : Export(charmap);
  int no_memory = import ? CSET_E_NOMEM_IMPORT : CSET_E_NOMEM_EXPORT;
  // Tested before length, so a text that starts with NUL gives an empty string even when a length
  // is passed.
  if (input[0] == '\0') {
    char* s = static_cast<char*>(HEAP_alloc(gsv, heap, 1, HEAP_NO_COLOR));
    if (s == nullptr) MSG_message(gsv, MCLASS_ERROR, no_memory, input);
    if (s != nullptr) s[0] = '\0';
    return s;
  }
  // A length of 0 stands for "up to the NUL"; it does not ask for an empty result.
  if (length == 0) length = locStrlen(CSetCurrent(gsv), input);
  if (!d.Converts()) {
    // A plain copy ends at the first NUL within length, whereas the table conversion of a one-byte
    // set turns such a NUL into a blank and goes on.
    length = static_cast<uint32_t>(strnlen(input, length));
    char* s = static_cast<char*>(HEAP_alloc_huge(gsv, heap, length + 1, HEAP_NO_COLOR));
    if (s == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, no_memory, input);
      return nullptr;
    }
    memcpy(s, input, length);
    s[length] = '\0';
    return s;
  }
  // Computed in 64 bits so that a long text cannot wrap round to a small block. With factor 2 and
  // length 10 the first block has 24 bytes.
  uint64_t size64 = static_cast<uint64_t>(d.factor) * length + 4;
  // Sizes above 2147483647 are refused and reported as lack of memory, before anything is
  // allocated.
  if (size64 > UINT32_MAX / 2) {
    MSG_message(gsv, MCLASS_ERROR, no_memory, input);
    return nullptr;
  }
  uint32_t size = static_cast<uint32_t>(size64);
  char* block = static_cast<char*>(HEAP_alloc_huge(gsv, heap, size, HEAP_NO_COLOR));
  if (block == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, no_memory, input);
    return nullptr;
  }
  uint8_t shifted = 0;
  CSetConvResult result{};
  int r = Convert(d, d.map != nullptr ? &shifted : nullptr, input, length, block, size, &result);
  if (r == 1) {
    // The needed count is relative to the size just tried, so the sum is the full size including
    // the NUL. The same upper limit applies to the enlarged block.
    uint64_t grown64 = size64 + result.needed;
    char* grown = grown64 <= UINT32_MAX / 2
                      ? static_cast<char*>(HEAP_realloc_huge(
                            gsv, heap, block, static_cast<uint32_t>(grown64), HEAP_NO_COLOR))
                      : nullptr;
    if (grown == nullptr) {
      // Above the limit the realloc is not even attempted, so the first block still belongs to
      // this function and has to be released here.
      HEAP_free_huge(gsv, heap, block);
      MSG_message(gsv, MCLASS_ERROR, no_memory, input);
      return nullptr;
    }
    block = grown;
    // The second run starts again at the beginning of input, so the shift state has to go back to
    // its starting value as well.
    shifted = 0;
    r = Convert(d, d.map != nullptr ? &shifted : nullptr, input, length, block,
                static_cast<uint32_t>(grown64), &result);
  }
  // Also catches a second run that still reports missing bytes (r == 1): the caller gets null
  // rather than a shortened text.
  if (r != 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_CONVERT, input, SetName(d.source));
    HEAP_free_huge(gsv, heap, block);
    return nullptr;
  }
  return block;
}

// Returns the bytes for the text and its NUL, limited to size, or 0 on failure. Through needed the
// caller learns the full size, so needed > size means the text was cut and tells how large a
// buffer to bring.
int32_t IntoBuffer(Gsv* gsv, CSetCharMap* charmap, char* out, const char* input, uint32_t size,
                   uint32_t* needed, bool import) {
  if (needed != nullptr) *needed = 0;
  Direction d = import ? Import(charmap) : Export(charmap);
  if (out == nullptr || size < 1) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_CONVERT, input ? input : "", SetName(d.source));
    return 0;
  }
  // Null and empty input both succeed with an empty string; the count of 1 is the NUL.
  if (input == nullptr || input[0] == '\0') {
    out[0] = '\0';
    if (needed != nullptr) *needed = 1;
    return 1;
  }
  uint32_t length = static_cast<uint32_t>(strlen(input));
  if (!d.Converts()) {
    // One byte is kept for the NUL. For 10 characters and size 8, 7 are copied, needed becomes 11
    // and 8 is returned.
    uint32_t n = length < size - 1 ? length : size - 1;
    memcpy(out, input, n);
    out[n] = '\0';
    if (needed != nullptr) *needed = length + 1;
    return static_cast<int32_t>(length + 1 < size ? length + 1 : size);
  }
  uint8_t shifted = 0;
  CSetConvResult result{};
  int r = Convert(d, d.map != nullptr ? &shifted : nullptr, input, length, out, size, &result);
  // The output is emptied, so a caller that ignores the result does not read a half-converted
  // text.
  if (r < 0) {
    out[0] = '\0';
    MSG_message(gsv, MCLASS_ERROR, CSET_E_CONVERT, input, SetName(d.source));
    return 0;
  }
  // Bytes still needed count beyond the size given (a multi-byte text may have stopped short of
  // it at a character boundary), so the whole text takes size + needed.
  uint32_t total = r == 1 ? size + result.needed : result.output_length + 1;
  // With size 4 and 3 bytes still needed, this reports 7 while the return value stays at 4.
  if (needed != nullptr) *needed = total;
  return static_cast<int32_t>(total < size ? total : size);
}

// Returns 0 when the chunk is converted, 1 when the buffer was too small and -2 on failure. On
// entry *size is the room in out; afterwards it is the length written without the NUL, or, with 1,
// the room the same chunk needs.
int Chunk(Gsv* gsv, CSetCharMap* charmap, char* out, const char* input, uint32_t length,
          int32_t* size, void** state, bool import) {
  Direction d = import ? Import(charmap) : Export(charmap);
  if (out == nullptr || size == nullptr || *size < 1) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_CONVERT, input ? input : "", SetName(d.source));
    return -2;
  }
  if (input == nullptr || input[0] == '\0') {
    out[0] = '\0';
    *size = 0;
    // Null input is a failure but empty input is not, although both leave an empty output and a
    // size of 0.
    return input == nullptr ? -2 : 0;
  }
  if (length == 0) length = static_cast<uint32_t>(strlen(input));
  if (!d.Converts()) {
    // The smaller of the text with its NUL and the room in out: 5 characters into a buffer of 4
    // give a limit of 4.
    uint32_t limit =
        length + 1 < static_cast<uint32_t>(*size) ? length + 1 : static_cast<uint32_t>(*size);
    *size = STR_0ncpy(gsv, out, input, static_cast<int>(limit));
    return 0;
  }
  // Without a caller's state, the one made below lives for this call alone, so nothing carries
  // over to the next chunk.
  void* local = nullptr;
  void** slot = state != nullptr ? state : &local;
  // A null slot marks the first chunk. Later chunks find the state stored here and must not create
  // another.
  if (*slot == nullptr) {
    if (d.map != nullptr) {
      // A set without shift codes needs no byte of state; the slot stays null and ConvertTable
      // starts from 0.
      if (IsShiftedSet(d.source)) {
        *slot = HEAP_alloc(gsv, nullptr, 1, HEAP_NO_COLOR);
        if (*slot == nullptr) return -2;
      }
    } else if (HasSlot(d.source, CSET_SLOT_MapInit)) {
      // The driver stores its state through the slot pointer, so it lands directly in the caller's
      // variable, or in local.
      if (CallSlot(d.source, CSET_SLOT_MapInit, 12, W(d.source), W(d.driver), W(slot), 0) != 0)
        return -2;
    }
  }
  CSetConvResult result{};
  int r = Convert(d, *slot, input, length, out, static_cast<uint32_t>(*size), &result);
  // Freed before the result is checked, so a failed conversion releases it too. The function has
  // to match the direction, as that decides which set and which kind of state are meant; a null
  // local is ignored.
  if (state == nullptr) (import ? CSetImportStateFree : CSetExportStateFree)(charmap, local);
  if (r < 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_CONVERT, input, SetName(d.source));
    return -2;
  }
  // When bytes are still needed, the size reported holds the whole text and its NUL (bytes still
  // needed count beyond the size given), so that converting the same chunk again into a buffer
  // of that size succeeds.
  *size = static_cast<int32_t>(r == 1 ? static_cast<uint32_t>(*size) + result.needed
                                      : result.output_length);
  return r;
}

// Uses the direction to tell how the state was made, so a state has to be freed before its
// character map is. A driver without a MapFree slot gets no call, and the result is 0.
int StateFree(const Direction& d, void* state) {
  if (state == nullptr) return 0;
  // Counterpart of the one-byte allocation in Chunk, which takes it from the null heap and not
  // from the conversion heap.
  if (d.map != nullptr) return HEAP_free(d.source ? d.source->gsv : nullptr, nullptr, state);
  if (HasSlot(d.source, CSET_SLOT_MapFree))
    return CallSlot(d.source, CSET_SLOT_MapFree, 8, W(d.source), W(state), 0, 0);
  return 0;
}

// The table map of set whose target is name, or null.
CSetMap* FindMap(KduCharSet* set, const char* name) {
  // The names are compared under the session's current set, not under the set whose maps are
  // searched. The first match in the list wins.
  KduCharSet* cs = CSetCurrent(set->gsv);
  for (CSetMap* m = set->maps; m != nullptr; m = m->next)
    if (locStreq(cs, m->target, name)) return m;
  return nullptr;
}

// The driver mapping of set to name, or null.
void* DriverMapping(KduCharSet* set, const char* name) {
  if (!HasSlot(set, CSET_SLOT_MappingNew)) return nullptr;
  void* mapping = nullptr;
  // A failing call counts as "no mapping", which CSetNewCharMap then treats like a set without
  // this slot.
  if (CallSlot(set, CSET_SLOT_MappingNew, 12, W(set), W(name), W(&mapping), 0) != 0) return nullptr;
  return mapping;
}

// Falls back to 2 when the driver has no such slot or the call fails. A reported 0 is raised to 1.
uint16_t DriverFactor(KduCharSet* set, void* mapping) {
  if (!HasSlot(set, CSET_SLOT_MapExpFactor)) return 2;
  uint16_t factor = 0;
  if (CallSlot(set, CSET_SLOT_MapExpFactor, 12, W(set), W(mapping), W(&factor), 0) != 0) return 2;
  return factor == 0 ? 1 : factor;
}

// Compares the longest characters of the two sets; a missing set or length counts as 1. From 1
// byte to 3 gives 3, from 2 to 1 gives 0 and is raised to 1, and from 2 to 3 is rounded down to 1.
uint16_t LengthFactor(const KduCharSet* to, const KduCharSet* from) {
  uint32_t a = to && to->max_char_len ? to->max_char_len : 1;
  uint32_t b = from && from->max_char_len ? from->max_char_len : 1;
  uint32_t f = a / b;
  return static_cast<uint16_t>(f < 1 ? 1 : f);
}

}  // namespace

namespace {

// A copy of text imported through the session's character map; null without a map.
char* ImportThroughSessionMap(Gsv* gsv, const char* text) {
  CSetCharMap* map = CSetSessionMap(gsv);
  // The text comes from the default conversion heap, and FreeImported returns it to that heap; the
  // two hooks have to be installed as a pair.
  return map != nullptr ? CSetStrImport(gsv, map, text) : nullptr;
}

void FreeImported(Gsv* gsv, char* text) {
  CSetStrFree(gsv, text);
}

}  // namespace

extern "C" {

ZYN_API int CSetCharMapPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  // The formatter imports texts through the session's map by this hook.
  gsv->hooks.import_text = ImportThroughSessionMap;
  gsv->hooks.free_text = FreeImported;
  CSetPkg* pkg = CSetPkgOf(gsv);
  if (pkg == nullptr) return -2;
  pkg->conv_heap = HEAP_create(gsv, 0, 0, "CMap");
  return pkg->conv_heap != nullptr ? 0 : -2;
}

// Strings and maps that came from the conversion heap must not be used after this call, nor be
// passed to their free functions.
ZYN_API int CSetCharMapPkgDestroy(Gsv* gsv) {
  if (gsv == nullptr || gsv->cset == nullptr) return 0;
  CSetPkg* pkg = gsv->cset;
  if (pkg->conv_heap != nullptr) HEAP_destroy(gsv, pkg->conv_heap);
  // Cleared so that ConvHeap does not hand out the destroyed heap; it falls back to null. This has
  // to happen before the package is released, while pkg may still be written to.
  pkg->conv_heap = nullptr;
  CSetPkgRelease(gsv);
  return 0;
}

// Undoes CSetNewCharMap and also cleans up when building fails, so it passes over parts that are
// null. Driver mappings go first, because destroying them calls slots of the sets destroyed after
// them.
ZYN_API int CSetFreeCharMap(Gsv* gsv, CSetCharMap* map) {
  if (map == nullptr) return 0;
  if (map->import_driver != nullptr && HasSlot(map->external, CSET_SLOT_MappingDestroy))
    CallSlot(map->external, CSET_SLOT_MappingDestroy, 8, W(map->external), W(map->import_driver), 0,
             0);
  if (map->export_driver != nullptr && HasSlot(map->internal, CSET_SLOT_MappingDestroy))
    CallSlot(map->internal, CSET_SLOT_MappingDestroy, 8, W(map->internal), W(map->export_driver), 0,
             0);
  if (map->external != nullptr) KduCharSetDestroy(gsv, map->external);
  if (map->internal != nullptr) KduCharSetDestroy(gsv, map->internal);
  // Last, since the lines above read from map, and on the same heap that CSetNewCharMap allocates
  // from.
  HEAP_free(gsv, ConvHeap(gsv), map);
  return 0;
}

// On success the caller owns *out and releases it with CSetFreeCharMap. With both names null the
// result is 0 and a null map, which the conversion functions accept and treat as a plain copy.
ZYN_API int CSetNewCharMap(Gsv* gsv, const char* internal_name, const char* external_name,
                           CSetCharMap** out) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr) return -2;
  if (internal_name == nullptr && external_name == nullptr) return 0;
  auto* map =
      static_cast<CSetCharMap*>(HEAP_alloc(gsv, ConvHeap(gsv), sizeof(CSetCharMap), HEAP_NO_COLOR));
  if (map == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_MAP_NOT_BUILT);
    return -2;
  }
  map->import_factor = 1;
  map->export_factor = 1;
  const char* a = internal_name;
  // Without an internal name the session's current set is used, and if that has no name, "850".
  if (a == nullptr) {
    KduCharSet* current = CSetCurrent(gsv);
    a = current != nullptr && current->name != nullptr ? current->name : "850";
  }
  // From here on a failure only sets status. The common exit at the end then reports it and frees
  // what was built so far.
  int status = KduCharSetNew(gsv, &map->internal, a);
  if (status < 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_SET_NOT_MADE, a, external_name ? external_name : "");
  } else if (external_name != nullptr && !locStreq(CSetCurrent(gsv), external_name, a)) {
    status = KduCharSetNew(gsv, &map->external, external_name);
    if (status < 0) {
      MSG_message(gsv, MCLASS_ERROR, CSET_E_SET_NOT_MADE, external_name, a);
    } else {
      // Import: the external set's map (or driver mapping) into the internal set.
      map->import_map = FindMap(map->external, map->internal->name);
      // A table map is preferred; the driver is asked only if the external set has none for this
      // target.
      if (map->import_map == nullptr)
        map->import_driver = DriverMapping(map->external, map->internal->name);
      // Export: the mirror image.
      map->export_map = FindMap(map->internal, external_name);
      if (map->export_map == nullptr)
        map->export_driver = DriverMapping(map->internal, external_name);
      // Both directions are required: a pair of sets that converts one way only is rejected as a
      // whole.
      if ((map->import_map == nullptr && map->import_driver == nullptr) ||
          (map->export_map == nullptr && map->export_driver == nullptr)) {
        status = -2;
      } else {
        // The factor follows the direction of the text. With one byte per external and two per
        // internal character, table maps give 2 for import and 1 for export.
        map->import_factor = map->import_map != nullptr
                                 ? LengthFactor(map->internal, map->external)
                                 : DriverFactor(map->external, map->import_driver);
        map->export_factor = map->export_map != nullptr
                                 ? LengthFactor(map->external, map->internal)
                                 : DriverFactor(map->internal, map->export_driver);
      }
    }
  }
  // *out is still null at this point, so the caller has nothing to free. The status of a set that
  // could not be made is passed on; a missing conversion gives -2.
  if (status < 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_MAP_NOT_BUILT);
    CSetFreeCharMap(gsv, map);
    return status;
  }
  *out = map;
  return 0;
}

// Returns the byte length of the converted character and stores its code, high byte first in
// value. Without a map the character passes unchanged; one that has no mapping gives the map's
// invalid character and its length.
ZYN_API int CMapConvertChar(const CSetMap* map, uint32_t code, uint32_t length, uint32_t* out) {
  uint32_t dummy;
  if (out == nullptr) out = &dummy;
  if (map == nullptr) {
    *out = code;
    return static_cast<int>(length);
  }
  uint32_t result = 0;
  int result_len = 0;
  if (length == 1) {
    // The low four bits of widths tell the result's length as 1, 2 or 4, where 4 stands for three
    // bytes. Other values leave the length at 0 and lead to the invalid character.
    const CSetMapIndex& e = map->index[code & 0xFFu];
    uint8_t w = e.widths & 0xFu;
    if (w == 1 || w == 2 || w == 4) {
      result = e.value;
      result_len = w == 4 ? 3 : w;
    }
  } else if (length == 2) {
    // The high byte picks the index entry, the low byte the place in that entry's row. For 0x8140
    // this is entry 0x81 and place 0x40, which exists if the row is longer than 64.
    const CSetMapIndex& e = map->index[(code >> 8) & 0xFFu];
    uint32_t trail = code & 0xFFu;
    // Bits 16, 32 and 64 say that the entry has a row of one-, two- or three-byte results.
    uint8_t rows = e.widths & 0x70u;
    bool has8 = (rows & 16) && map->bytes, has16 = (rows & 32) && map->w16,
         has32 = (rows & 64) && map->w32;
    if (rows == 16) {
      if (has8 && trail < e.byte_length) result = map->bytes[e.byte_offset + trail], result_len = 1;
    } else if (rows == 32) {
      if (has16 && trail < e.w16_length) result = map->w16[e.w16_offset + trail], result_len = 2;
    } else if (rows == 64) {
      if (has32 && trail < e.w32_length) result = map->w32[e.w32_offset + trail], result_len = 3;
    } else {
      // With several rows the widest is tried first, and a zero there means "look in the next
      // narrower one". The order therefore decides when two rows hold a value for the same trail
      // byte.
      if (has32 && trail < e.w32_length && map->w32[e.w32_offset + trail] != 0) {
        result = map->w32[e.w32_offset + trail], result_len = 3;
      } else if (has16 && trail < e.w16_length && map->w16[e.w16_offset + trail] != 0) {
        result = map->w16[e.w16_offset + trail], result_len = 2;
      } else if (has8 && trail < e.byte_length && map->bytes[e.byte_offset + trail] != 0) {
        result = map->bytes[e.byte_offset + trail], result_len = 1;
      }
    }
  }
  // Zero marks an unmapped place, so a character cannot convert to code 0. Input lengths other
  // than 1 and 2 end up here as well.
  if (result == 0 || result_len == 0) {
    *out = map->invalid;
    return map->invalid_length;
  }
  *out = result;
  return result_len;
}

// Table counterpart of locMapBuffer with the same request and result structures; request->mapping
// has to be a CSetMap. The target set is looked up again on every call.
ZYN_API int CMapConvertBuffer(KduCharSet* set, CSetConvRequest* request, CSetConvResult* result) {
  if (request == nullptr || result == nullptr) return 0;
  const auto* map = static_cast<const CSetMap*>(request->mapping);
  if (request->input_length == 0 || request->output == nullptr || request->output_size < 1) {
    *result = CSetConvResult{request->output, 0, 0};
    if (request->output != nullptr && request->output_size >= 1) request->output[0] = '\0';
    return 0;
  }
  return ConvertTable(set, TargetOf(map), map, static_cast<uint8_t*>(request->state),
                      request->input, request->input_length, request->output, request->output_size,
                      result);
}

// On entry *size is the room in output, afterwards the bytes still missing, so 0 means that the
// text fitted. Bad arguments also return 1, but leave *size untouched.
ZYN_API int CMapConvertString(CSetMap* map, char* output, const char* input, uint32_t* size,
                              uint8_t* state) {
  if (map == nullptr || output == nullptr || input == nullptr || size == nullptr || *size < 1)
    return 1;
  KduCharSet* source = map->owner;
  CSetConvResult result{};
  uint32_t length = static_cast<uint32_t>(strlen(input));
  // The multi-byte procedure whatever the source's kind.
  KduCharSet stepping{};
  // Works on a copy, because the changed kind must not reach the map's owner, which others may be
  // using.
  if (source != nullptr) stepping = *source;
  stepping.kind = CSET_KIND_MULTIBYTE;
  int r = ConvertTable(&stepping, TargetOf(map), map, state, input, length, output, *size, &result);
  *size = result.needed;
  return r;
}

// Searches the tables from the lowest code upwards, so if several characters convert to value, the
// smallest is returned. The result is its length in bytes, or the invalid character's length if
// nothing matches.
ZYN_API int CMapReverseConvertSortValue(const CSetMap* map, uint32_t value, uint32_t* out) {
  uint32_t dummy;
  if (out == nullptr) out = &dummy;
  if (map == nullptr) return -2;
  const KduCharSet* owner = map->owner;
  if (owner == nullptr || owner->kind != CSET_KIND_MULTIBYTE) {
    for (uint32_t b = 0; b < 256; ++b) {
      // Only the low 16 bits of value take part: 65601 finds an entry with the value 65. Entries
      // without a width are unmapped and are passed over.
      if ((map->index[b].widths & 0xFu) != 0 && map->index[b].value == (value & 0xFFFFu)) {
        *out = b;
        return 1;
      }
    }
  } else if (map->w16 != nullptr) {
    // Rebuilds the code from lead and trail, the reverse of the split in CMapConvertChar: lead 129
    // and place 64 give 33088, or 0x8140. Rows of one- and three-byte results are not searched.
    for (uint32_t lead = 0; lead < 256; ++lead) {
      const CSetMapIndex& e = map->index[lead];
      if (!(e.widths & 32)) continue;
      for (uint32_t t = 0; t < e.w16_length; ++t) {
        if (map->w16[e.w16_offset + t] == value) {
          *out = lead * 256 + t;
          return 2;
        }
      }
    }
  }
  *out = map->invalid;
  return map->invalid_length;
}

ZYN_API int locMapBuffer(KduCharSet* set, CSetConvRequest* request, CSetConvResult* result) {
  if (request == nullptr || result == nullptr || !HasSlot(set, CSET_SLOT_MapString)) return -2;
  Gsv* gsv = set->gsv;
  const CSetDriverBinding* binding = set->ops[CSET_SLOT_MapString].binding;
  uint32_t api = binding != nullptr ? binding->api_version : 16;
  // A private copy, so that exchanging the input pointer below does not show in the caller's
  // request.
  CSetConvRequest call = *request;
  char* copy = nullptr;
  // Older drivers need the text to end in NUL, so a piece out of a longer text is copied and
  // terminated. The test reads the byte just after the length, which therefore has to be readable.
  if (api < kDriverNulApi && call.input != nullptr && call.input[call.input_length] != '\0') {
    copy = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, call.input_length + 1, HEAP_NO_COLOR));
    if (copy == nullptr) return -2;
    memcpy(copy, call.input, call.input_length);
    copy[call.input_length] = '\0';
    call.input = copy;
  }
  int16_t status = CallSlot(set, CSET_SLOT_MapString, 12, W(set), W(&call), W(result), 0);
  // The copy is gone after this, so the result must not refer to the input text.
  if (copy != nullptr) HEAP_free_huge(gsv, nullptr, copy);
  return status;
}

ZYN_API char* CSetStrImportLenX(Gsv* gsv, HEAP* heap, intptr_t, CSetCharMap* map,
                                const char* string, uint32_t length) {
  if (gsv == nullptr) return nullptr;
  return WholeString(gsv, heap, map, string, length, true);
}

ZYN_API char* CSetStrExportLenX(Gsv* gsv, HEAP* heap, intptr_t, CSetCharMap* map,
                                const char* string, uint32_t length) {
  if (gsv == nullptr) return nullptr;
  return WholeString(gsv, heap, map, string, length, false);
}

ZYN_API char* CSetStrImportX(Gsv* gsv, HEAP* heap, intptr_t ignored, CSetCharMap* map,
                             const char* string) {
  return CSetStrImportLenX(gsv, heap, ignored, map, string, 0);
}

ZYN_API char* CSetStrExportX(Gsv* gsv, HEAP* heap, intptr_t ignored, CSetCharMap* map,
                             const char* string) {
  return CSetStrExportLenX(gsv, heap, ignored, map, string, 0);
}

// The null heap selects the conversion heap, so the text is to be released with CSetStrFree.
ZYN_API char* CSetStrImport(Gsv* gsv, CSetCharMap* map, const char* string) {
  return CSetStrImportLenX(gsv, nullptr, -1, map, string, 0);
}

ZYN_API char* CSetStrExport(Gsv* gsv, CSetCharMap* map, const char* string) {
  return CSetStrExportLenX(gsv, nullptr, -1, map, string, 0);
}

// With a null map WholeString copies without converting. A null string is turned into an empty
// one, so null as a result means failure.
ZYN_API char* CSetStrcpy(Gsv* gsv, const char* string) {
  if (gsv == nullptr) return nullptr;
  return WholeString(gsv, nullptr, nullptr, string ? string : "", 0, true);
}

// For strings from the default heap only; one made on a caller's heap through the X functions has
// to be freed there.
ZYN_API int CSetStrFree(Gsv* gsv, char* string) {
  if (gsv == nullptr || string == nullptr) return 0;
  return HEAP_free_huge(gsv, ConvHeap(gsv), string);
}

ZYN_API int CSetStrNImport(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                           int16_t size) {
  // A negative size becomes 0 and is rejected by IntoBuffer; cast directly, -1 would pass for a
  // buffer of 4294967295 bytes.
  return IntoBuffer(gsv, map, output, input, size > 0 ? static_cast<uint32_t>(size) : 0, nullptr,
                    true);
}

ZYN_API int CSetStrNExport(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                           int16_t size) {
  return IntoBuffer(gsv, map, output, input, size > 0 ? static_cast<uint32_t>(size) : 0, nullptr,
                    false);
}

ZYN_API int32_t CSetStrNImportHuge(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                                   uint32_t size, uint32_t* needed) {
  return IntoBuffer(gsv, map, output, input, size, needed, true);
}

ZYN_API int32_t CSetStrNExportHuge(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                                   uint32_t size, uint32_t* needed) {
  return IntoBuffer(gsv, map, output, input, size, needed, false);
}

// For a text in pieces, start with *state null, pass the same variable with each piece and finish
// with CSetImportStateFree. With a null state the pieces are converted independently.
ZYN_API int CSetStrImportChunk(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                               uint32_t length, int32_t* size, void** state) {
  return Chunk(gsv, map, output, input, length, size, state, true);
}

ZYN_API int CSetStrExportChunk(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                               uint32_t length, int32_t* size, void** state) {
  return Chunk(gsv, map, output, input, length, size, state, false);
}

ZYN_API int CSetImportStateFree(CSetCharMap* map, void* state) {
  return StateFree(Import(map), state);
}

ZYN_API int CSetExportStateFree(CSetCharMap* map, void* state) {
  return StateFree(Export(map), state);
}

// Converts the whole array or nothing. Null entries stay null in the result, and a count of 0
// still gives an array with room for one null pointer.
ZYN_API int CSetCharMapArrayX(Gsv* gsv, CSetCharMap* map, int export_flag, char** strings,
                              int16_t count, char*** out, HEAP* heap) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr || count < 0 || (strings == nullptr && count > 0)) return -2;
  uint32_t bytes = static_cast<uint32_t>((count > 0 ? count : 1) * sizeof(char*));
  auto** array = static_cast<char**>(HEAP_alloc_huge(gsv, heap, bytes, HEAP_NO_COLOR));
  if (array == nullptr) return -2;
  memset(array, 0, bytes);
  for (int i = 0; i < count; ++i) {
    if (strings[i] == nullptr) continue;
    array[i] = export_flag ? CSetStrExportX(gsv, heap, -1, map, strings[i])
                           : CSetStrImportX(gsv, heap, -1, map, strings[i]);
    // Null entries were skipped above, so a null here is a failed conversion; the strings made so
    // far and the array are given back.
    if (array[i] == nullptr) {
      for (int k = 0; k < i; ++k)
        if (array[k] != nullptr) HEAP_free_huge(gsv, heap, array[k]);
      HEAP_free_huge(gsv, heap, array);
      return -2;
    }
  }
  *out = array;
  return 0;
}

// Puts the array and its strings on a heap of their own, which passes to the caller; destroying
// *out_heap releases them together.
ZYN_API int CSetCharMapArray(Gsv* gsv, CSetCharMap* map, int export_flag, char** strings,
                             int16_t count, char*** out, HEAP** out_heap) {
  if (out != nullptr) *out = nullptr;
  if (out_heap != nullptr) *out_heap = nullptr;
  if (gsv == nullptr || out_heap == nullptr) return -2;
  HEAP* heap = HEAP_create(gsv, 0, 0, "CMapArr0");
  if (heap == nullptr) return -2;
  // A null out is rejected inside this call, and the heap is then destroyed like after a failed
  // conversion.
  if (CSetCharMapArrayX(gsv, map, export_flag, strings, count, out, heap) < 0) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  *out_heap = heap;
  return 0;
}

}  // extern "C"
