// Building table maps from linear arrays, and next-character maps from character lists.
#include <cstring>
#include <vector>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"

namespace {

constexpr uint32_t kFirstRows = 127;  // rows of a new next-character map (32512 bytes)
constexpr uint32_t kMaxRow = 254;     // row numbers live in byte cells next to 0 and 255

// Byte count (1 to 4) of a size nibble of entry flags (one bit per size), or 0 when none is given.
uint32_t NibbleBytes(uint32_t nibble) {
  switch (nibble & 0xFu) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    case 8:
      return 4;
    default:
      return 0;
  }
}

// Byte counts of an entry's target (high nibble of the flags) and source (low nibble).
uint32_t TargetBytes(uint16_t flags) {
  return NibbleBytes(flags >> 4);
}
uint32_t SourceBytes(uint16_t flags) {
  return NibbleBytes(flags);
}

// Zeroed rows of count cells from the heap, none when count is 0; false when out of memory.
template <typename T>
bool AllocRows(Gsv* gsv, HEAP* heap, uint32_t count, T** cells, uint32_t* cell_count) {
  if (count == 0) return true;
  *cells = static_cast<T*>(HEAP_alloc_huge(gsv, heap, count * sizeof(T), HEAP_NO_COLOR));
  if (*cells == nullptr) return false;
  memset(*cells, 0, count * sizeof(T));
  *cell_count = count;
  return true;
}

// Index width code of a target byte count (1, 2, 4); 0 for four bytes or none.
uint8_t WidthCode(uint32_t bytes) {
  return bytes == 1 ? 1 : bytes == 2 ? 2 : bytes == 3 ? 4 : 0;
}

// Kind of row for a target byte count: 0 bytes, 1 16-bit, 2 32-bit.
int RowKind(uint32_t bytes) {
  return bytes == 1 ? 0 : bytes == 2 ? 1 : 2;
}
constexpr uint8_t kRowBit[3] = {16, 32, 64};

struct Builder {
  Gsv* gsv;
  HEAP* heap;
  CSetMap* map;
  std::vector<uint32_t> row_length[3];  // per lead byte
  bool Allocate() {
    uint32_t total[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int lead = 0; lead < 256; ++lead) {
        uint32_t len = row_length[k][lead];
        if (len == 0) continue;
        CSetMapIndex& e = map->index[lead];
        e.widths |= kRowBit[k];
        if (k == 0) e.byte_offset = total[0], e.byte_length = static_cast<uint8_t>(len);
        if (k == 1) e.w16_offset = total[1], e.w16_length = static_cast<uint8_t>(len);
        if (k == 2) e.w32_offset = total[2], e.w32_length = static_cast<uint8_t>(len);
        total[k] += len;
      }
    // A row of 256 second bytes does not fit the u8 length; such rows are refused by the caller.
    return AllocRows(gsv, heap, total[0], &map->bytes, &map->byte_count) &&
           AllocRows(gsv, heap, total[1], &map->w16, &map->w16_count) &&
           AllocRows(gsv, heap, total[2], &map->w32, &map->w32_count);
  }
  void Place(int kind, uint32_t lead, uint32_t second, uint32_t target) {
    const CSetMapIndex& e = map->index[lead];
    if (kind == 0) map->bytes[e.byte_offset + second] = static_cast<uint8_t>(target);
    if (kind == 1) map->w16[e.w16_offset + second] = static_cast<uint16_t>(target);
    if (kind == 2) map->w32[e.w32_offset + second] = target;
  }
};

}  // namespace

extern "C" {

ZYN_API int NewLinearArray8Bit(Gsv* gsv, HEAP* heap, const uint8_t* table, CSetLinearArray** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || table == nullptr) return -2;
  auto* array =
      static_cast<CSetLinearArray*>(HEAP_alloc(gsv, heap, sizeof(CSetLinearArray), HEAP_NO_COLOR));
  if (array == nullptr) return -2;
  array->entries = static_cast<CSetLinearEntry*>(
      HEAP_alloc_huge(gsv, heap, 256 * sizeof(CSetLinearEntry), HEAP_NO_COLOR));
  if (array->entries == nullptr) {
    HEAP_free(gsv, heap, array);
    return -2;
  }
  for (uint32_t i = 0; i < 256; ++i) array->entries[i] = CSetLinearEntry{i, table[i], 1 | 16};
  array->count = 256;
  array->capacity = 256;
  array->form = 1 | 16;
  array->heap = heap;
  *out = array;
  return 0;
}

ZYN_API int LocDestroyLinearArray(Gsv* gsv, CSetLinearArray* array) {
  if (array == nullptr) return 0;
  if (array->target != nullptr) HEAP_free(gsv, array->heap, array->target);
  if (array->entries != nullptr) HEAP_free_huge(gsv, array->heap, array->entries);
  HEAP_free(gsv, array->heap, array);
  return 0;
}

ZYN_API int CSetDestroyMap(Gsv* gsv, CSetMap* map) {
  if (map == nullptr) return 0;
  HEAP* heap = map->heap;
  if (map->index != nullptr) HEAP_free_huge(gsv, heap, map->index);
  if (map->target != nullptr) HEAP_free(gsv, heap, map->target);
  if (map->bytes != nullptr) HEAP_free_huge(gsv, heap, map->bytes);
  if (map->w16 != nullptr) HEAP_free_huge(gsv, heap, map->w16);
  if (map->w32 != nullptr) HEAP_free_huge(gsv, heap, map->w32);
  HEAP_free(gsv, heap, map);
  return 0;
}

ZYN_API int CSetNewMap(KduCharSet* set, const CSetLinearArray* array, CSetMap** out) {
  if (out != nullptr) *out = nullptr;
  if (set == nullptr || array == nullptr || out == nullptr) return -2;
  Gsv* gsv = set->gsv;
  HEAP* heap = set->heap;
  auto* map = static_cast<CSetMap*>(HEAP_alloc(gsv, heap, sizeof(CSetMap), HEAP_NO_COLOR));
  if (map == nullptr) return -2;
  map->gsv = gsv;
  map->owner = set;
  map->heap = heap;
  map->invalid = array->invalid;
  map->invalid_length = array->invalid_length;
  map->index = static_cast<CSetMapIndex*>(
      HEAP_alloc_huge(gsv, heap, 256 * sizeof(CSetMapIndex), HEAP_NO_COLOR));
  map->target = HEAP_strcpy(gsv, heap, array->target ? array->target : "", HEAP_NO_COLOR);
  bool ok = map->index != nullptr && map->target != nullptr;
  if (ok) memset(map->index, 0, 256 * sizeof(CSetMapIndex));

  const uint32_t source_form = array->form & 0xFu;
  const uint32_t target_form = array->form & 0xF0u;
  const uint32_t fixed_bytes = target_form == 16   ? 1
                               : target_form == 32 ? 2
                               : target_form == 64 ? 3
                                                   : 0;
  if (ok && target_form != 0 && fixed_bytes == 0) ok = false;
  const CSetLinearEntry* e = array->entries;
  const uint32_t n = array->count;

  if (ok && source_form == 1) {
    ok = n <= 256;
    if (ok && fixed_bytes != 0)
      for (int b = 0; b < 256; ++b) map->index[b].widths = WidthCode(fixed_bytes);
    for (uint32_t i = 0; ok && i < n; ++i) {
      uint32_t bytes = fixed_bytes != 0 ? fixed_bytes : TargetBytes(e[i].flags);
      uint8_t width = WidthCode(bytes);
      if (width == 0 || e[i].source > 0xFFu) {
        ok = false;
        break;
      }
      map->index[e[i].source].widths = width;
      map->index[e[i].source].value = e[i].target;
    }
  } else if (ok && source_form == 2) {
    ok = n <= 65536;
    if (ok && fixed_bytes != 0) {
      Builder b{gsv, heap, map, {}};
      for (auto& v : b.row_length) v.assign(256, 0);
      int kind = RowKind(fixed_bytes);
      // Rows follow in ascending order of lead byte; a lead byte in two runs cannot get one row.
      bool seen[256] = {};
      for (uint32_t i = 0; ok && i < n;) {
        uint32_t lead = (e[i].source >> 8) & 0xFFu;
        if (seen[lead] || e[i].source > 0xFFFFu) {
          ok = false;
          break;
        }
        seen[lead] = true;
        uint32_t j = i;
        while (j < n && ((e[j].source >> 8) & 0xFFu) == lead && e[j].source <= 0xFFFFu) ++j;
        uint32_t len = (e[j - 1].source & 0xFFu) + 1;
        if (len > 255) len = 255;  // row lengths are bytes; the last second byte 0xFF is lost
        b.row_length[kind][lead] = len;
        i = j;
      }
      ok = ok && b.Allocate();
      for (uint32_t i = 0; ok && i < n; ++i) {
        uint32_t lead = (e[i].source >> 8) & 0xFFu, second = e[i].source & 0xFFu;
        if (second < b.row_length[kind][lead]) b.Place(kind, lead, second, e[i].target);
      }
    }
  } else if (ok && source_form == 0) {
    Builder b{gsv, heap, map, {}};
    for (auto& v : b.row_length) v.assign(256, 0);
    uint32_t i = 0;
    for (; ok && i < n && SourceBytes(e[i].flags) == 1 && e[i].source <= 0xFFu; ++i) {
      uint8_t width = WidthCode(TargetBytes(e[i].flags));
      if (width == 0) ok = false;
      map->index[e[i].source].widths = width;
      map->index[e[i].source].value = e[i].target;
    }
    uint32_t first_two = i;
    for (uint32_t k = first_two; ok && k < n; ++k) {
      uint32_t bytes = TargetBytes(e[k].flags);
      if (bytes == 0 || bytes == 4 || e[k].source > 0xFFFFu) {
        ok = false;
        break;
      }
      uint32_t lead = (e[k].source >> 8) & 0xFFu, second = e[k].source & 0xFFu;
      uint32_t& len = b.row_length[RowKind(bytes)][lead];
      if (second + 1 > len) len = second + 1 > 255 ? 255 : second + 1;
    }
    ok = ok && b.Allocate();
    for (uint32_t k = first_two; ok && k < n; ++k) {
      uint32_t bytes = TargetBytes(e[k].flags);
      uint32_t lead = (e[k].source >> 8) & 0xFFu, second = e[k].source & 0xFFu;
      int kind = RowKind(bytes);
      if (second < b.row_length[kind][lead]) b.Place(kind, lead, second, e[k].target);
    }
  } else {
    ok = false;  // source form 4 and anything else
  }
  if (!ok) {
    CSetDestroyMap(gsv, map);
    return -2;
  }
  *out = map;
  return 0;
}

ZYN_API int CSetDestroyNextCharMap(Gsv* gsv, CSetNextCharMap* map) {
  if (map == nullptr) return 0;
  if (map->rows != nullptr) HEAP_free_huge(gsv, map->heap, map->rows);
  HEAP_free(gsv, map->heap, map);
  return 0;
}

ZYN_API int CSetNewNextCharMap(KduCharSet* set, const uint32_t* codes, uint32_t count,
                               CSetNextCharMap** out) {
  if (out != nullptr) *out = nullptr;
  if (set == nullptr || out == nullptr || (codes == nullptr && count > 0)) return -2;
  Gsv* gsv = set->gsv;
  HEAP* heap = set->heap;
  auto* map =
      static_cast<CSetNextCharMap*>(HEAP_alloc(gsv, heap, sizeof(CSetNextCharMap), HEAP_NO_COLOR));
  uint32_t capacity = kFirstRows;
  if (map != nullptr) {
    map->heap = heap;
    map->rows = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, heap, capacity * 256, HEAP_NO_COLOR));
  }
  if (map == nullptr || map->rows == nullptr) {
    CSetDestroyNextCharMap(gsv, map);
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
    return -2;
  }
  memset(map->rows, 255, capacity * 256);
  uint32_t next_row = 1;
  uint32_t highest = 0;
  for (uint32_t c = 0; c < count; ++c) {
    uint32_t code = codes[c];
    if (code == 0) continue;
    while ((code & 0xFF000000u) == 0) code <<= 8;
    uint32_t row = 0;
    uint32_t prev_index = 0;
    for (int k = 3; k >= 0; --k) {
      uint32_t b = (code >> (8 * k)) & 0xFFu;
      if (b == 0) break;
      if (k != 3) {
        uint8_t& cell = map->rows[prev_index];
        if (cell == 0) {
          if (next_row > kMaxRow) {
            // Byte cells cannot address more continuation rows.
            CSetDestroyNextCharMap(gsv, map);
            return -2;
          }
          if (next_row >= capacity) {
            uint32_t grown = capacity * 2;
            auto* rows = static_cast<uint8_t*>(
                HEAP_realloc_huge(gsv, heap, map->rows, grown * 256, HEAP_NO_COLOR));
            if (rows == nullptr) {
              CSetDestroyNextCharMap(gsv, map);
              MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
              return -2;
            }
            memset(rows + capacity * 256, 255, (grown - capacity) * 256);
            map->rows = rows;
            capacity = grown;
          }
          cell = static_cast<uint8_t>(next_row++);
        }
        row = map->rows[prev_index];
      }
      uint32_t index = row * 256 + b;
      if (map->rows[index] == 255) {
        map->rows[index] = 0;
        if (index > highest) highest = index;
      }
      prev_index = index;
    }
  }
  map->max_index = highest;
  *out = map;
  return 0;
}

}  // extern "C"
