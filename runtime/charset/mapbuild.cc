// Building table maps from linear arrays, and next-character maps from character lists.
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"

namespace {

constexpr uint32_t kMaxRow = 254;  // row numbers live in byte cells next to 0 and 255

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

// The rows of a next-character map for a character list: cells of kNoCell, kEndCell or a row
// number, and the number of rows (0 when the tree needs more than kTreeRows rows before its rows
// are merged). Throws std::bad_alloc when memory runs out.
using Cell = uint16_t;
constexpr Cell kNoCell = 0xFFFF, kEndCell = 0;
constexpr uint32_t kTreeRows = 32768;  // enough for every character of UTF-8 (about 17600)
std::vector<Cell> NextCharRows(const uint32_t* codes, uint32_t count, size_t* row_count) {
  *row_count = 0;
  // The tree of every listed character first, with as many rows as it takes: a cell is kNoCell,
  // kEndCell or the number of the row it continues in. A row is always made after the row that
  // leads to it, so children have higher numbers than their parents.
  std::vector<Cell> cells(256, kNoCell);
  uint32_t rows = 1;
  for (uint32_t c = 0; c < count; ++c) {
    uint32_t code = codes[c];
    if (code == 0) continue;
    while ((code & 0xFF000000u) == 0) code <<= 8;
    size_t prev = 0;
    for (int k = 3; k >= 0; --k) {
      uint32_t b = (code >> (8 * k)) & 0xFFu;
      if (b == 0) break;
      uint32_t row = 0;
      if (k != 3) {
        if (cells[prev] == kEndCell) {
          if (rows == kTreeRows) return {};
          cells[prev] = static_cast<Cell>(rows++);
          cells.resize(static_cast<size_t>(rows) * 256, kNoCell);
        }
        row = static_cast<uint32_t>(cells[prev]);
      }
      size_t index = static_cast<size_t>(row) * 256 + b;
      if (cells[index] == kNoCell) cells[index] = kEndCell;
      prev = index;
    }
  }

  // Rows that continue alike are one row: from the deepest up, each row's references are
  // replaced by their merged rows and the row is merged with an equal one made before. A set
  // whose characters share continuations (every UTF-8 lead byte of one length does) then needs
  // one row per distinct continuation, however many characters it lists.
  std::vector<uint32_t> merged(rows);
  std::unordered_map<std::string, uint32_t> seen;
  for (uint32_t r = rows; r-- > 0;) {
    Cell* row = &cells[static_cast<size_t>(r) * 256];
    for (int b = 0; b < 256; ++b)
      if (row[b] != kNoCell && row[b] != kEndCell) row[b] = static_cast<Cell>(merged[row[b]]);
    if (r == 0) break;
    std::string key(reinterpret_cast<const char*>(row), 256 * sizeof(Cell));
    merged[r] = seen.emplace(std::move(key), r).first->second;
  }
  // Numbers for the rows left, in the order they are first reached from row 0.
  std::vector<uint32_t> number(rows, 0);
  std::vector<uint32_t> order{0};
  for (size_t i = 0; i < order.size(); ++i) {
    const Cell* row = &cells[static_cast<size_t>(order[i]) * 256];
    for (int b = 0; b < 256; ++b) {
      if (row[b] == kNoCell || row[b] == kEndCell) continue;
      uint32_t child = row[b];
      if (number[child] != 0) continue;
      number[child] = static_cast<uint32_t>(order.size());
      order.push_back(child);
    }
  }

  // The rows left, renumbered, in one table.
  std::vector<Cell> out(order.size() * 256);
  for (size_t i = 0; i < order.size(); ++i) {
    const Cell* row = &cells[static_cast<size_t>(order[i]) * 256];
    for (int b = 0; b < 256; ++b)
      out[i * 256 + static_cast<size_t>(b)] =
          row[b] == kNoCell || row[b] == kEndCell ? row[b] : static_cast<Cell>(number[row[b]]);
  }
  *row_count = order.size();
  return out;
}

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

  std::vector<Cell> cells;
  size_t rows = 0;
  try {
    cells = NextCharRows(codes, count, &rows);
  } catch (const std::bad_alloc&) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
    return -2;
  }
  // Byte cells hold row numbers beside 0 (an end) and 255 (none).
  if (rows == 0 || rows - 1 > kMaxRow) return -2;

  auto* map =
      static_cast<CSetNextCharMap*>(HEAP_alloc(gsv, heap, sizeof(CSetNextCharMap), HEAP_NO_COLOR));
  uint32_t bytes = static_cast<uint32_t>(rows) * 256;
  if (map != nullptr) {
    map->heap = heap;
    map->rows = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, heap, bytes, HEAP_NO_COLOR));
  }
  if (map == nullptr || map->rows == nullptr) {
    CSetDestroyNextCharMap(gsv, map);
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
    return -2;
  }
  uint32_t highest = 0;
  for (uint32_t index = 0; index < bytes; ++index) {
    Cell v = cells[index];
    map->rows[index] = v == kNoCell ? 255 : static_cast<uint8_t>(v);
    if (v != kNoCell) highest = index;
  }
  map->max_index = highest;
  *out = map;
  return 0;
}

}  // extern "C"
