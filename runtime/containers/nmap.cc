// Range maps over the AVL range tree.

#include <zyn/nmap.h>

#include <cstring>

#include <zyn/avl.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/utl.h>

// Stores values of 0, 2, 4 or 8 bytes for ranges of 32-bit numbers, leaving order and search to an
// AVL range tree. The width chosen at creation fixes the tree type and decides how later calls
// read and write the bytes behind a node. Width 0 keeps no value and makes a plain set of covered
// numbers; with a value, a delete that would split a stored range is refused. Lookups go from a
// tree search to the node, then through LoadValue and StoreValue to the caller.
struct Nmap {
  AvlTree* tree;
  uint8_t width;  // value bytes: 0, 2, 4 or 8
};

namespace {

constexpr uint32_t kNmapColour = 30;

// Tree types by width: 0 -> 0, 2 -> 4, 4 -> 5, 8 -> 6.
uint8_t WidthOfType(uint32_t type) {
  switch (type) {
    case 4:
      return 2;
    case 5:
      return 4;
    case 6:
      return 8;
    default:
      return 0;
  }
}

// A range with a value is never cut.
int NmapCut(Gsv*, AvlRange*, uint32_t, uint32_t) {
  return -2;
}

// Copies the value when both ranges begin at the same number.
int NmapWrite(Gsv*, const AvlRange* source, AvlRange* destination, uint32_t type, uint32_t,
              uint32_t, uint32_t) {
  if (source->start == destination->start)
    std::memcpy(AVL_RANGE_DATA(destination), AVL_RANGE_DATA(const_cast<AvlRange*>(source)),
                WidthOfType(type));
  return 0;
}

// Reads with memcpy, so the bytes behind the node need not be aligned for their type, and widens
// with zeros: two bytes FF FF give 65535.
uintptr_t LoadValue(const AvlRange* range, int width) {
  const void* data = AVL_RANGE_DATA(const_cast<AvlRange*>(range));
  switch (width) {
    case 2: {
      uint16_t v;
      std::memcpy(&v, data, sizeof v);
      return v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, data, sizeof v);
      return v;
    }
    case 8: {
      uintptr_t v;
      std::memcpy(&v, data, sizeof v);
      return v;
    }
    default:
      return 0;
  }
}

// Narrows v to the width. A null out means the caller does not want the value; otherwise it must
// point to an object of exactly that width, since the write is a typed one.
void StoreValue(void* out, int width, uintptr_t v) {
  if (out == nullptr) return;
  switch (width) {
    case 2:
      *static_cast<uint16_t*>(out) = static_cast<uint16_t>(v);
      break;
    case 4:
      *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
      break;
    case 8:
      *static_cast<uintptr_t*>(out) = v;
      break;
    default:
      break;
  }
}

// A request: the range, then the value in the node's layout.
struct NmapRequest {
  // AvlWrite is handed only the address of this range, so the value has to sit where
  // AVL_RANGE_DATA looks for it; a field put in between would break that.
  AvlRange range;
  unsigned char data[8];
};

uint64_t EndOf(const AvlRange* r) {
  return uint64_t{r->start} + r->length;
}

}  // namespace

extern "C" {

int NmapCreate(Gsv* gsv, Nmap** out, int merge, int width) {
  if (out != nullptr) *out = nullptr;
  uint32_t type;
  switch (width) {
    case 0:
      type = 0;
      break;
    case 2:
      type = 4;
      break;
    case 4:
      type = 5;
      break;
    case 8:
      type = 6;
      break;
    default:
      UTL_internal_error(gsv, -1, "Nmap type");
      return -2;
  }
  if (out == nullptr) return -2;
  auto* map = static_cast<Nmap*>(HEAP_alloc(gsv, nullptr, sizeof(Nmap), kNmapColour));
  if (map == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, NMAP_E_NOMEM);
    return -2;
  }
  map->width = static_cast<uint8_t>(width);
  const int32_t limit = merge ? AVL_MERGE_ALWAYS : AVL_MERGE_NEVER;
  // Only maps with a value pass callbacks; width 0 has no bytes to copy and no reason to refuse a
  // cut.
  int rc = width == 0 ? AvlCreate(gsv, &map->tree, type, limit, 0, nullptr, nullptr, nullptr,
                                  nullptr, nullptr)
                      : AvlCreate(gsv, &map->tree, type, limit, static_cast<uint16_t>(width),
                                  NmapCut, NmapWrite, nullptr, nullptr, nullptr);
  if (rc != 0) {
    HEAP_free(gsv, nullptr, map);
    MSG_message(gsv, MCLASS_ERROR, NMAP_E_NOMEM);
    return -2;
  }
  *out = map;
  return 0;
}

int NmapDestroy(Gsv* gsv, Nmap* map) {
  if (map == nullptr) return 0;
  AvlDestroy(gsv, map->tree);
  HEAP_free(gsv, nullptr, map);
  return 0;
}

// Bits above the width are dropped: 0x12345 in a 2-byte map is stored as 0x2345. A width 0 map
// ignores value.
int NmapInsert(Gsv* gsv, Nmap* map, uint32_t start, uint32_t length, uintptr_t value) {
  if (map == nullptr) return -2;
  NmapRequest req{};
  req.range = {start, length};
  switch (map->width) {
    case 2: {
      uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(req.data, &v, sizeof v);
      break;
    }
    case 4: {
      uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(req.data, &v, sizeof v);
      break;
    }
    case 8:
      std::memcpy(req.data, &value, sizeof value);
      break;
    default:
      break;
  }
  return AvlWrite(gsv, map->tree, &req.range, 0);
}

int NmapDelete(Gsv* gsv, Nmap* map, uint32_t start, uint32_t length) {
  if (map == nullptr || length == 0) return -2;
  const uint64_t end = uint64_t{start} + length;
  // The exclusive end must itself fit in 32 bits, so a delete starting at 0xFFFFFFF0 can be at
  // most 15 long.
  if (end > 0xFFFFFFFFu) return -2;
  if (map->width != 0) {
    // Refuse before anything changes: the ranges at both ends must lie wholly inside.
    AvlRange* r = AvlSearch(gsv, map->tree, start, AVL_EXACT);
    // With 10..19 stored, deleting 15..24 stops here because 10 < 15, and deleting 5..14 stops at
    // the second test because the range found at 14 ends at 20, past 15.
    if (r != nullptr && r->start < start) return -2;
    r = AvlSearch(gsv, map->tree, static_cast<uint32_t>(end - 1), AVL_EXACT);
    if (r != nullptr && EndOf(r) > end) return -2;
  }
  AvlRange req{start, length};
  return AvlDelete(gsv, map->tree, &req);
}

// Reports the whole stored range, not the rest of it: for a range of 50 from 100, number 120 gives
// length 50 and offset 20.
int NmapFind(Gsv* gsv, Nmap* map, uint32_t number, uint32_t* length, uint32_t* offset,
             void* value) {
  if (map == nullptr) return -2;
  AvlRange* r = AvlSearch(gsv, map->tree, number, AVL_EXACT);
  if (r == nullptr) return -2;
  if (length != nullptr) *length = r->length;
  if (offset != nullptr) *offset = number - r->start;
  StoreValue(value, map->width, LoadValue(r, map->width));
  return 0;
}

int NmapCopy(Gsv* gsv, Nmap* destination, Nmap* source) {
  if (destination == nullptr || source == nullptr || destination->width != source->width) return -2;
  return AvlCopy(gsv, destination->tree, source->tree);
}

// Splits the asked range at its first change of cover. With 10..24 stored, asking for 20 numbers
// from 12 moves start to 25 and leaves length 7, the part after the covered run. Asking for 10
// from 5 keeps start and sets length 5, the gap before the cover. Returns 1 when nothing in the
// range is stored.
int NmapReadInv(Gsv* gsv, Nmap* map, uint32_t* start, uint32_t* length) {
  if (map == nullptr || start == nullptr || length == nullptr || *length == 0) return -2;
  const uint32_t s = *start;
  const uint64_t e = uint64_t{s} + *length;
  AvlRange* r = AvlSearch(gsv, map->tree, s, AVL_ABOVE);
  if (r == nullptr || r->start >= e) return 1;
  // The stored run from r on: r and the ranges that follow it without a gap.
  auto run_end = [&](AvlRange* first) {
    uint64_t end = EndOf(first);
    // AvlNext is given no range and goes on from the tree's last search, so no other search of
    // this tree may come between that search and this walk.
    for (AvlRange* n = AvlNext(gsv, map->tree); n != nullptr && n->start == end && end < e;
         n = AvlNext(gsv, map->tree))
      end = EndOf(n);
    return end;
  };
  if (r->start <= s) {
    uint64_t end = run_end(r);
    if (end > e) end = e;  // a run reaching past the asked range ends with it
    *start = static_cast<uint32_t>(end);
    *length = static_cast<uint32_t>(e - end);
    return 0;
  }
  const uint32_t stretch = r->start - s;
  // A leading gap can be told to the caller only if cover then lasts to the end, as two numbers
  // cannot describe a second gap.
  if (run_end(r) < e) {
    UTL_internal_error(gsv, 1, "Nmap invalid range %ld %ld", static_cast<long>(s),
                       static_cast<long>(*length));
    return -2;
  }
  *length = stretch;
  return 0;
}

// Looks in second from high + 1 upwards, then in first from low - 1 downwards. The tests for
// 0xFFFFFFFF and 0 keep those neighbours from wrapping round. The value is loaded with the width
// of the map it came from but stored with that of first, so value must have room for the width of
// first.
int NmapNext(Gsv* gsv, Nmap* first, Nmap* second, uint32_t low, uint32_t high, void* value) {
  if (first == nullptr || second == nullptr) return -2;
  AvlRange* r = nullptr;
  int width = second->width;
  if (high != 0xFFFFFFFFu) r = AvlSearch(gsv, second->tree, high + 1, AVL_ABOVE);
  if (r == nullptr && low > 0) {
    r = AvlSearch(gsv, first->tree, low - 1, AVL_BELOW);
    width = first->width;
  }
  if (r == nullptr) return -2;
  StoreValue(value, first->width, LoadValue(r, width));
  return 0;
}

int NmapDump(Gsv* gsv, Nmap* map) {
  return map != nullptr ? AvlDump(gsv, map->tree) : -2;
}

}  // extern "C"
