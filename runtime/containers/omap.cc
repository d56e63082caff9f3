// Object map.
#include <zyn/omap.h>

#include <cstring>
#include <string>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"

namespace {

// Hands out small integer indexes for aligned pointers, kept in one growing array. The lowest bit
// of a slot tells its state: even is a stored pointer, odd is a link to the next free slot. Slot 0
// never holds a value but heads the free list, from which insertion takes a slot and to which
// deletion returns it. When the list runs empty the array grows by its first size, and indexes
// already given out keep their meaning even if the array moves.
constexpr uint32_t kColour = 30;
constexpr size_t kDumpLine = 60;

// Slot 5 is linked as 11, which NextFree shifts back to 5. A link to 0 is stored as 1 and ends the
// list.
uintptr_t FreeLink(uint32_t next) {
  return static_cast<uintptr_t>(next) * 2 + 1;
}
bool IsFree(uintptr_t slot) {
  return (slot & 1) != 0;
}
uint32_t NextFree(uintptr_t slot) {
  return static_cast<uint32_t>(slot >> 1);
}

}  // namespace

struct Omap {
  uintptr_t* slot;  // slot 0 heads the free list
  uint32_t count;   // slots, at most OMAP_MAX_SLOTS
  // Slots added at each growth, equal to the size the map was created with.
  uint16_t step;
  HEAP* heap;
};

namespace {

// Chains the slots from..to-1 in ascending order in front of the free list.
void ChainFree(Omap* m, uint32_t from, uint32_t to) {
  if (from >= to) return;
  // For slots 1 to 3 and an empty list, slot 1 becomes 5, slot 2 becomes 7, slot 3 takes over the
  // old head 1, and slot 0 becomes 3.
  for (uint32_t i = from; i + 1 < to; ++i) m->slot[i] = FreeLink(i + 1);
  m->slot[to - 1] = m->slot[0];
  m->slot[0] = FreeLink(from);
}

// On failure the old array and count stay in use, so stored values can still be found.
bool Grow(Gsv* gsv, Omap* m) {
  uint32_t count = m->count + m->step;
  void* array = count > OMAP_MAX_SLOTS
                    ? nullptr
                    : HEAP_realloc_huge(gsv, m->heap, m->slot,
                                        count * static_cast<uint32_t>(sizeof(uintptr_t)), kColour);
  if (array == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, HMAP_E_NOMEM);
    return false;
  }
  m->slot = static_cast<uintptr_t*>(array);
  uint32_t old = m->count;
  m->count = count;
  ChainFree(m, old, count);
  return true;
}

// Index 0 is refused because that slot is the list head. The range tests come before the slot is
// read.
bool Used(const Omap* m, int index) {
  return m != nullptr && index > 0 && static_cast<uint32_t>(index) < m->count &&
         !IsFree(m->slot[index]);
}

// Collects text and sends it as debug lines once it passes the line length.
struct DumpLines {
  Gsv* gsv;
  std::string line;
  void Add(const char* text) {
    line += text;
    if (line.size() > kDumpLine) Flush();
  }
  void Flush() {
    if (!line.empty()) MSG_message(gsv, MCLASS_DEBUG, MSG_S_VERBATIM, line.c_str());
    line.clear();
  }
};

}  // namespace

extern "C" {

ZYN_API int OmapCreate(Gsv* gsv, Omap** out, HEAP* heap, unsigned size) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (size == 0) size = OMAP_DEFAULT_STEP;
  auto* m = size > OMAP_MAX_SLOTS
                ? nullptr
                : static_cast<Omap*>(HEAP_alloc(gsv, heap, sizeof(Omap), kColour));
  void* array =
      m == nullptr
          ? nullptr
          : HEAP_alloc_huge(gsv, heap, size * static_cast<uint32_t>(sizeof(uintptr_t)), kColour);
  if (array == nullptr) {
    if (m != nullptr) HEAP_free(gsv, heap, m);
    MSG_message(gsv, MCLASS_ERROR, HMAP_E_NOMEM);
    return -2;
  }
  m->slot = static_cast<uintptr_t*>(array);
  m->count = size;
  m->step = static_cast<uint16_t>(size);
  m->heap = heap;
  // The empty list must be in place first, since ChainFree copies slot 0 into the last link.
  m->slot[0] = FreeLink(0);
  ChainFree(m, 1, size);
  *out = m;
  return 0;
}

// Returns the index, or 0 on failure, which is never a valid index.
ZYN_API int OmapInsert(Gsv* gsv, Omap* m, uintptr_t value) {
  if (m == nullptr) return 0;
  if (value == 0 || (value & 1) != 0) {
    // An odd value would read as a free link, and 0 as the end of a loop.
    UTL_internal_error(gsv, 1, "OmapInsert: value %lx is not an aligned pointer",
                       static_cast<unsigned long>(value));
    return 0;
  }
  if (NextFree(m->slot[0]) == 0 && !Grow(gsv, m)) return 0;
  uint32_t index = NextFree(m->slot[0]);
  // Slot 0 takes over the link in the chosen slot before the value overwrites it; otherwise the
  // rest of the free list would be lost.
  m->slot[0] = m->slot[index];
  m->slot[index] = value;
  return static_cast<int>(index & 0xFFFF);
}

ZYN_API uintptr_t OmapFind(Gsv*, Omap* m, int index) {
  return Used(m, index) ? m->slot[index] : 0;
}

// The freed slot goes to the front of the list, so the next insertion reuses this index and an
// index kept after deletion may then name another value.
ZYN_API int OmapDelete(Gsv*, Omap* m, int index) {
  if (!Used(m, index)) return -2;
  m->slot[index] = m->slot[0];
  m->slot[0] = FreeLink(static_cast<uint32_t>(index));
  return 0;
}

// The cursor holds the next index to try, so the value just returned may be deleted before the
// following call.
ZYN_API uintptr_t OmapLoop(Gsv*, Omap* m, uint32_t* cursor) {
  if (cursor == nullptr) return 0;
  if (m != nullptr && *cursor != OMAP_LOOP_END) {
    for (uint32_t i = *cursor == 0 ? 1 : *cursor; i < m->count; ++i) {
      if (IsFree(m->slot[i])) continue;
      *cursor = i + 1;
      return m->slot[i];
    }
  }
  *cursor = OMAP_LOOP_END;
  return 0;
}

// Frees the array and the map only; objects whose pointers are stored stay with their owner.
ZYN_API int OmapDestroy(Gsv* gsv, Omap* m) {
  if (m == nullptr) return -2;
  HEAP* heap = m->heap;
  HEAP_free_huge(gsv, heap, m->slot);
  HEAP_free(gsv, heap, m);
  return 0;
}

ZYN_API int OmapDump(Gsv* gsv, Omap* m, OmapPrintFn printer, uintptr_t argument) {
  if (m == nullptr) return -2;
  MSG_message(gsv, MCLASS_DEBUG, OMAP_E_DUMP);
  DumpLines lines{gsv, {}};
  char text[256];
  for (uint32_t i = 1; i < m->count; ++i) {
    if (IsFree(m->slot[i])) continue;
    // Emptied each time so that a printer that writes nothing does not repeat the previous entry.
    text[0] = '\0';
    if (printer != nullptr) {
      printer(gsv, argument, text, sizeof text, static_cast<int>(i), m->slot[i]);
      text[sizeof text - 1] = '\0';
    } else {
      STR_sprintf(gsv, text, sizeof text, "%d ", static_cast<int>(i));
    }
    lines.Add(text);
  }
  lines.Flush();
  MSG_message(gsv, MCLASS_DEBUG, OMAP_E_DUMP_FREE);
  uint32_t steps = 0;
  // The bounds on i and steps end the walk even if the chain is damaged or runs in a circle.
  for (uint32_t i = NextFree(m->slot[0]); i != 0 && i < m->count && steps < m->count; ++steps) {
    STR_sprintf(gsv, text, sizeof text, "%d ", static_cast<int>(i));
    lines.Add(text);
    if (!IsFree(m->slot[i])) break;
    i = NextFree(m->slot[i]);
  }
  lines.Flush();
  return 0;
}

}  // extern "C"
