// Sorted key lists: a sorted key array, a parallel value array and a coverage map.

#include <zyn/slst.h>

#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/nmap.h>
#include <zyn/tdim.h>
#include "runtime/containers/slst_internal.h"
#include "runtime/containers/units_internal.h"

// Holds ascending 32-bit keys with one value each in a parallel array, plus a range map of the
// numbers that count as covered, whether or not they have a key. Lookups search the keys by
// halving and use the position as index into the values, so both arrays have to be replaced
// together. Single writes change only keys already present; the key set changes through
// SlstReLoad, SlstCopy or SlstInit. The first two build their new arrays before freeing the old
// ones, so a failed allocation leaves the list as it was.
struct Slst {
  Nmap* coverage;
  uint32_t* keys;
  void* values;
  uint16_t count;
  uint8_t width;
};

namespace {

using zyn_cont::GetUnit;
using zyn_cont::SetUnit;

constexpr uint32_t kSlstColour = 32768;

bool KnownWidth(int w) {
  return w == 0 || w == 1 || w == 8 || w == 16 || w == 32;
}

uint32_t ValueBytes(int width, uint32_t count) {
  if (width == 16) return count * 2;
  if (width == 32) return count * 4;
  return count;  // bytes, and for width 1 more than the bits need
}

// Position of key: true with its position, or false with the position of the greatest key below
// it (SLST_NO_POSITION when none, also for an empty list).
bool Find(const Slst* list, uint32_t key, uint32_t* position) {
  uint32_t low = 0, high = list->count;  // keys[low..high) may hold the key
  // For key 25 in 10, 20, 30 the middle 20 moves low to 2, then 30 moves high to 2. The loop ends
  // and the position is 1, that of key 20.
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    if (list->keys[mid] == key) {
      *position = mid;
      return true;
    }
    if (list->keys[mid] < key)
      low = mid + 1;
    else
      high = mid;
  }
  *position = low == 0 ? SLST_NO_POSITION : low - 1;
  return false;
}

// Index of the first key not below key.
uint32_t LowerBound(const Slst* list, uint32_t key) {
  // Unlike Find this gives a usable start for a walk in either case: the list's count when all
  // keys are smaller, so loops from here simply do not run.
  uint32_t low = 0, high = list->count;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    if (list->keys[mid] < key)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void FreeHuge(Gsv* gsv, void* block) {
  if (block != nullptr) HEAP_free_huge(gsv, nullptr, block);
}

// Leaves a valid empty list, so it can be called again or followed by new arrays. The coverage map
// is not touched.
void FreeArrays(Gsv* gsv, Slst* list) {
  FreeHuge(gsv, list->keys);
  FreeHuge(gsv, list->values);
  list->keys = nullptr;
  list->values = nullptr;
  list->count = 0;
}

}  // namespace

namespace zyn_cont {

SlstSpan SlstKeysIn(const Slst* list, uint32_t start, uint32_t count) {
  SlstSpan span{nullptr, nullptr, 0, 0, 0};
  if (list == nullptr) return span;
  span.keys = list->keys;
  span.values = list->values;
  span.width = list->width;
  // Comparing the distance from start, not an end, avoids wrapping: from 0xFFFFFFF0 with count 32
  // the sum would wrap to 16, while key 0xFFFFFFFF has distance 15 and is counted. The subtraction
  // cannot go below zero, because the walk begins at the first key not below start.
  span.first = span.end = LowerBound(list, start);
  while (span.end < list->count && list->keys[span.end] - start < count) ++span.end;
  return span;
}

}  // namespace zyn_cont

extern "C" {

int SlstNew(Gsv* gsv, int width, Slst** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* list = static_cast<Slst*>(HEAP_alloc(gsv, nullptr, sizeof(Slst), kSlstColour));
  if (list == nullptr) return MSG_message(gsv, MCLASS_ERROR, SLST_E_NOMEM);
  // The width is stored unchecked; single and range reads and single writes test it and return -2
  // for an unknown one. The arrays and count are not set here, so the list relies on the block
  // coming zeroed.
  list->width = static_cast<uint8_t>(width);
  if (NmapCreate(gsv, &list->coverage, 1, 0) != 0) {
    HEAP_free(gsv, nullptr, list);
    return MSG_message(gsv, MCLASS_ERROR, SLST_E_NOMEM);
  }
  *out = list;
  return 0;
}

int SlstFree(Gsv* gsv, Slst* list) {
  if (list == nullptr) return 0;
  FreeArrays(gsv, list);
  NmapDestroy(gsv, list->coverage);
  HEAP_free(gsv, nullptr, list);
  return 0;
}

int SlstInit(Gsv* gsv, Slst* list) {
  if (list == nullptr) return -2;
  FreeArrays(gsv, list);
  NmapDestroy(gsv, list->coverage);
  // If the new map cannot be made, the list is left with a null map, which SlstFree accepts and
  // the map functions answer with -2.
  list->coverage = nullptr;
  if (NmapCreate(gsv, &list->coverage, 1, 0) != 0)
    return MSG_message(gsv, MCLASS_ERROR, SLST_E_NOMEM);
  return 0;
}

// Returns 1 for a key not in the list. The value is set to 0 before any check, so it is defined on
// failure too, and a null value lets a caller ask only whether the key exists.
int SlstRead1(const Slst* list, uint32_t key, uint32_t* value) {
  uint32_t dummy;
  if (value == nullptr) value = &dummy;
  *value = 0;
  if (list == nullptr || !KnownWidth(list->width)) return -2;
  uint32_t pos;
  if (!Find(list, key, &pos)) return 1;
  *value = GetUnit(list->values, list->width, pos);
  return 0;
}

// Returns 1 and adds nothing when the key is missing.
int SlstWrite1(Slst* list, uint32_t key, uint32_t value) {
  if (list == nullptr || !KnownWidth(list->width)) return -2;
  uint32_t pos;
  if (!Find(list, key, &pos)) return 1;
  SetUnit(list->values, list->width, pos, value);
  return 0;
}

// Takes the range out of the coverage but keeps its keys with value 0, so SlstRead1 still finds
// them.
int SlstDelete(Gsv* gsv, Slst* list, uint32_t start, uint32_t length) {
  if (list == nullptr) return -2;
  int rc = NmapDelete(gsv, list->coverage, start, length);
  const uint64_t end = uint64_t{start} + length;
  for (uint32_t i = LowerBound(list, start); i < list->count && list->keys[i] < end; ++i)
    SetUnit(list->values, list->width, i, 0);
  return rc;
}

// Each value goes to the unit at its key's distance from start: with start 100, key 103 fills unit
// 3. Units without a key are not written, so the caller must preset the buffer.
int SlstRead(const Slst* list, uint32_t start, uint32_t count, void* buffer) {
  if (list == nullptr || !KnownWidth(list->width)) return -2;
  for (uint32_t i = LowerBound(list, start); i < list->count && list->keys[i] - start < count; ++i)
    SetUnit(buffer, list->width, list->keys[i] - start, GetUnit(list->values, list->width, i));
  return 0;
}

// Returns 0 only if the whole range is covered or length is 0, and 1 if cover is partial or
// absent. With 10..19 covered, asking for 15 numbers from 10 leaves l at 5, so 10 are covered and
// the result is 1. Keys are counted over the whole range, but only if some of it is covered.
int SlstPoscnt(Gsv* gsv, Slst* list, uint32_t start, uint32_t length, uint32_t* keys,
               uint32_t* covered) {
  uint32_t k = 0, c = 0;
  int result = 1;
  if (list == nullptr) return -2;
  if (length > 0) {
    uint32_t s = start, l = length;
    int rc = NmapReadInv(gsv, list->coverage, &s, &l);
    if (rc < 0) return -2;
    if (rc == 0) {
      const uint64_t end = uint64_t{start} + length;
      for (uint32_t i = LowerBound(list, start); i < list->count && list->keys[i] < end; ++i) ++k;
      // Either a covered run at the start (s moved past it, l is the rest) or an uncovered
      // stretch (l is its length) followed by cover to the end: the covered part is length - l.
      c = length - l;
      result = c < length ? 1 : 0;
    }
  } else {
    result = 0;
  }
  if (keys != nullptr) *keys = k;
  if (covered != nullptr) *covered = c;
  return result;
}

int SlstCopy(Gsv* gsv, Slst* destination, const Slst* source) {
  if (destination == nullptr || source == nullptr) return -2;
  // An empty source may have another width, because no value bytes are copied then; the
  // destination keeps its own width.
  if (source->count > 0 && source->width != destination->width) return -2;
  uint32_t* keys = nullptr;
  void* values = nullptr;
  if (source->count > 0) {
    keys = static_cast<uint32_t*>(
        HEAP_alloc_huge(gsv, nullptr, source->count * 4u, kSlstColour | HEAP_NO_ZERO));
    values = HEAP_alloc_huge(gsv, nullptr, ValueBytes(source->width, source->count), kSlstColour);
    if (keys == nullptr || values == nullptr) {
      FreeHuge(gsv, keys);
      FreeHuge(gsv, values);
      return MSG_message(gsv, MCLASS_ERROR, SLST_E_NOMEM);
    }
    std::memcpy(keys, source->keys, source->count * 4u);
    std::memcpy(values, source->values, ValueBytes(source->width, source->count));
  }
  Nmap* coverage = nullptr;
  if (NmapCreate(gsv, &coverage, 1, 0) != 0 || NmapCopy(gsv, coverage, source->coverage) != 0) {
    NmapDestroy(gsv, coverage);
    FreeHuge(gsv, keys);
    FreeHuge(gsv, values);
    return MSG_message(gsv, MCLASS_ERROR, SLST_E_NOMEM);
  }
  FreeArrays(gsv, destination);
  NmapDestroy(gsv, destination->coverage);
  destination->coverage = coverage;
  destination->keys = keys;
  destination->values = values;
  destination->count = source->count;
  return 0;
}

// Marks the numbers as covered without adding keys. The 0 passed as value is ignored by a map of
// width 0.
int SlstAddRange(Gsv* gsv, Slst* list, uint32_t start, uint32_t length) {
  if (list == nullptr) return -2;
  return NmapInsert(gsv, list->coverage, start, length, 0);
}

// Reports the run of consecutive keys with equal value at *position. For keys 5, 6, 7, 9 with
// values 1, 1, 2, 2, position 0 gives key 5 and run 2, and position 2 gives key 7 and run 1, since
// 8 is missing. A valid position is not advanced; the caller adds run to it.
int SlstLoop(const Slst* list, uint32_t* position, uint32_t* key, uint32_t* run, uint32_t* value) {
  if (list == nullptr || position == nullptr) return -2;
  if (*position == SLST_NO_POSITION || *position >= list->count) {
    *position = SLST_NO_POSITION;
    return -1;
  }
  const uint32_t p = *position;
  const uint32_t v = GetUnit(list->values, list->width, p);
  uint32_t n = 1;
  while (p + n < list->count && list->keys[p + n] == list->keys[p + n - 1] + 1 &&
         GetUnit(list->values, list->width, p + n) == v)
    ++n;
  if (key != nullptr) *key = list->keys[p];
  if (run != nullptr) *run = n;
  if (value != nullptr) *value = v;
  return 0;
}

// Takes over the keys block, which must be ascending: it becomes the list's array or is freed, on
// failure as well. Keys already known keep their value and the others are read from table. With
// old keys 5 and 9 and new keys 5, 7 and 9, only 7 is read there.
int SlstReLoad(Gsv* gsv, Slst* list, Tdim* table, uint32_t* keys, uint32_t count) {
  if (list == nullptr || count > SLST_MAX_KEYS || (count > 0 && keys == nullptr)) {
    FreeHuge(gsv, keys);
    return -2;
  }
  void* values = nullptr;
  if (count > 0) {
    values = HEAP_alloc_huge(gsv, nullptr, ValueBytes(list->width, count), kSlstColour);
    if (values == nullptr) {
      FreeHuge(gsv, keys);
      return MSG_message(gsv, MCLASS_ERROR, SLST_E_NOMEM);
    }
  }
  // One pass: the old keys are visited in order alongside the new ones.
  uint32_t old = 0;
  for (uint32_t i = 0; i < count; ++i) {
    while (old < list->count && list->keys[old] < keys[i]) ++old;
    uint32_t v = 0;
    if (old < list->count && list->keys[old] == keys[i])
      v = GetUnit(list->values, list->width, old);
    else
      TdimRead1(gsv, table, keys[i], &v);
    // Zero bits are skipped, which relies on the new value array starting out zeroed.
    if (list->width != 1 || v != 0) SetUnit(values, list->width, i, v);
  }
  // The old arrays can go only now, as the loop above reads kept values from them.
  FreeArrays(gsv, list);
  list->keys = count > 0 ? keys : nullptr;
  if (count == 0) FreeHuge(gsv, keys);
  list->values = values;
  list->count = static_cast<uint16_t>(count);
  return 0;
}

}  // extern "C"
