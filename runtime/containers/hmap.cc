// Handle map.
#include <zyn/hmap.h>

#include <cstring>
#include <string>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"

namespace {

// Hands out 32-bit keys for nonzero pointer-sized values and finds those values again by key, by
// value or by tag. Slots sit in fixed-size pages reached through a growable page table, and the
// free slots form one last-in first-out list threaded through the slots themselves. An insert pops
// the head of that list, adding a page when it is empty; a delete changes the slot's generation
// and pushes it back. Slot 0 of page 0 is never handed out, because the pair (0, 0) marks the end
// of the free list.
constexpr uint32_t kColour = 30;
// The page table is not grown once it holds more than this many entries.
constexpr uint32_t kTableGrowLimit = 32766;

// One slot. A used slot holds its value and tag; a free slot holds value 0 and the position of
// the next free slot (page in link_page, slot in link_slot).
struct HmapSlot {
  uintptr_t value;
  uint16_t tag_or_page;
  // Changed only by a delete, and kept when the slot is filled again, so a key from before the
  // delete differs from the next one issued for the slot.
  uint8_t generation;
  uint8_t link_slot;
};

struct HmapPage {
  HmapSlot slot[HMAP_PAGE_SLOTS];
};

// Packs the generation into bits 24 to 31, the page into bits 8 to 23 and the slot into bits 0 to
// 7. Page 2, slot 5, generation 1 gives 0x01000205; SlotOf and HmapDeleteByKey unpack with the
// same shifts.
uint32_t MakeKey(uint32_t page, uint32_t slot, uint8_t generation) {
  return (static_cast<uint32_t>(generation) << 24) | (page << 8) | slot;
}

}  // namespace

struct Hmap {
  Gsv* gsv;
  HmapPage** pages;   // the page table (a huge block)
  uint16_t used;      // pages in use
  uint16_t capacity;  // page-table entries, at most HMAP_MAX_PAGES
  // Head of the free list, together with free_slot; both are 0 when no slot is free.
  uint16_t free_page;
  uint8_t free_slot;
};

namespace {

// Adds a page and makes its slots the free list. False (after error HMAP_E_NOMEM) when the map is
// full or out of memory.
bool AddPage(Hmap* m) {
  if (m->used == m->capacity) {
    if (m->capacity > kTableGrowLimit) {
      MSG_message(m->gsv, MCLASS_ERROR, HMAP_E_NOMEM);
      return false;
    }
    uint32_t capacity = m->capacity + HMAP_TABLE_STEP;
    static_assert(kTableGrowLimit + HMAP_TABLE_STEP <= 0xFFFF, "capacity fits its 16 bits");
    auto** table = static_cast<HmapPage**>(HEAP_realloc_huge(
        m->gsv, nullptr, m->pages, capacity * static_cast<uint32_t>(sizeof(HmapPage*)), kColour));
    if (table == nullptr) {
      MSG_message(m->gsv, MCLASS_ERROR, HMAP_E_NOMEM);
      return false;
    }
    for (uint32_t i = m->capacity; i < capacity; ++i) table[i] = nullptr;
    // The map takes over the new table and capacity only after the allocation succeeded and the
    // added entries were cleared.
    m->pages = table;
    m->capacity = static_cast<uint16_t>(capacity);
  }
  auto* page = static_cast<HmapPage*>(HEAP_alloc(m->gsv, nullptr, sizeof(HmapPage), kColour));
  if (page == nullptr) {
    MSG_message(m->gsv, MCLASS_ERROR, HMAP_E_NOMEM);
    return false;
  }
  memset(page, 0, sizeof *page);
  uint32_t number = m->used;
  // Page 0 starts its list at slot 1, which keeps (0, 0) free to act as the end mark and makes 0
  // usable as the "no key" result.
  uint32_t first = number == 0 ? 1 : 0;
  for (uint32_t s = first; s + 1 < HMAP_PAGE_SLOTS; ++s) {
    page->slot[s].tag_or_page = static_cast<uint16_t>(number);
    page->slot[s].link_slot = static_cast<uint8_t>(s + 1);
  }
  // The last slot ends the list at (0, 0).
  m->pages[number] = page;
  m->used = static_cast<uint16_t>(number + 1);
  // This overwrites the old list head without linking to it, so AddPage may be called only when
  // the free list is empty.
  m->free_page = static_cast<uint16_t>(number);
  m->free_slot = static_cast<uint8_t>(first);
  return true;
}

// The slot of a valid key (used, same generation), or null.
HmapSlot* SlotOf(Hmap* m, uint32_t key) {
  // The tests run in this order so that the page number is known to be in use before the page
  // table is indexed.
  if (m == nullptr || key == 0) return nullptr;
  uint32_t page = (key >> 8) & 0xFFFF;
  if (page >= m->used) return nullptr;
  HmapSlot* s = &m->pages[page]->slot[key & 0xFF];
  if (s->value == 0 || s->generation != (key >> 24)) return nullptr;
  return s;
}

}  // namespace

extern "C" {

ZYN_API int HmapNew(Gsv* gsv, Hmap** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* m = static_cast<Hmap*>(HEAP_alloc(gsv, nullptr, sizeof(Hmap), kColour));
  if (m == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, HMAP_E_NOMEM);
    return -2;
  }
  memset(m, 0, sizeof *m);
  m->gsv = gsv;
  if (!AddPage(m)) {
    // The table exists without a page when growing it succeeded but the allocation of page 0
    // failed.
    if (m->pages != nullptr) HEAP_free_huge(gsv, nullptr, m->pages);
    HEAP_free(gsv, nullptr, m);
    return -2;
  }
  *out = m;
  return 0;
}

ZYN_API void HmapFree(Hmap* m) {
  if (m == nullptr) return;
  Gsv* gsv = m->gsv;
  // Only the map's own blocks are released; the stored values are not touched.
  for (uint32_t p = 0; p < m->used; ++p) HEAP_free(gsv, nullptr, m->pages[p]);
  HEAP_free_huge(gsv, nullptr, m->pages);
  HEAP_free(gsv, nullptr, m);
}

ZYN_API uint32_t HmapInsert(Hmap* m, uint16_t tag, uintptr_t value) {
  // A value of 0 would make the slot look free, and HMAP_ANY_TAG is the wildcard of HmapLoop, so
  // neither can be stored.
  if (m == nullptr || value == 0 || tag == HMAP_ANY_TAG) return 0;
  if (m->free_page == 0 && m->free_slot == 0 && !AddPage(m)) return 0;
  uint32_t page = m->free_page, slot = m->free_slot;
  HmapSlot* s = &m->pages[page]->slot[slot];
  // The link must be read before the tag is written, as both share tag_or_page.
  m->free_page = s->tag_or_page;
  m->free_slot = s->link_slot;
  s->value = value;
  s->tag_or_page = tag;
  s->link_slot = 0;
  return MakeKey(page, slot, s->generation);
}

ZYN_API uintptr_t HmapLookupByKey(Hmap* m, uint32_t key) {
  HmapSlot* s = SlotOf(m, key);
  return s != nullptr ? s->value : 0;
}

// Scans the slots in page and slot order, so the cost grows with the map. If a value was inserted
// more than once, the key of its lowest position is returned.
ZYN_API uint32_t HmapLookupByHandle(Hmap* m, uintptr_t value) {
  if (m == nullptr || value == 0) return 0;
  for (uint32_t p = 0; p < m->used; ++p)
    for (uint32_t s = 0; s < HMAP_PAGE_SLOTS; ++s)
      if (m->pages[p]->slot[s].value == value)
        return MakeKey(p, s, m->pages[p]->slot[s].generation);
  return 0;
}

ZYN_API int HmapDeleteByKey(Hmap* m, uint32_t key) {
  HmapSlot* s = SlotOf(m, key);
  if (s == nullptr) return -2;
  s->value = 0;
  // The new generation makes SlotOf reject the key just deleted, so deleting it again at once
  // returns -2.
  s->generation = static_cast<uint8_t>(s->generation + 1);
  s->tag_or_page = m->free_page;
  s->link_slot = m->free_slot;
  m->free_page = static_cast<uint16_t>((key >> 8) & 0xFFFF);
  m->free_slot = static_cast<uint8_t>(key & 0xFF);
  return 0;
}

// The cursor is a flat position, page * HMAP_PAGE_SLOTS + slot, from which the next call resumes.
// Since it holds no pointer or key, the entry just returned may be deleted before the next call.
// An entry inserted meanwhile is seen only if its slot lies at or after the cursor.
ZYN_API uint32_t HmapLoop(Hmap* m, uint16_t tag, uint32_t* cursor) {
  if (cursor == nullptr) return 0;
  if (m != nullptr) {
    for (uint32_t pos = *cursor; pos < m->used * HMAP_PAGE_SLOTS; ++pos) {
      const HmapSlot& s = m->pages[pos / HMAP_PAGE_SLOTS]->slot[pos % HMAP_PAGE_SLOTS];
      if (s.value == 0 || (tag != HMAP_ANY_TAG && s.tag_or_page != tag)) continue;
      *cursor = pos + 1;
      return MakeKey(pos / HMAP_PAGE_SLOTS, pos % HMAP_PAGE_SLOTS, s.generation);
    }
  }
  *cursor = HMAP_LOOP_END;
  return 0;
}

ZYN_API int HmapDump(Hmap* m, int detailed) {
  if (m == nullptr) return -2;
  Gsv* gsv = m->gsv;
  long list = 0, free_slots = 0;
  // Follows the links from the head and counts the steps; a page number outside the pages in use
  // ends the walk before it is used as an index.
  for (uint32_t p = m->free_page, s = m->free_slot; (p != 0 || s != 0) && p < m->used; ++list) {
    const HmapSlot& slot = m->pages[p]->slot[s];
    p = slot.tag_or_page;
    s = slot.link_slot;
    if (list > static_cast<long>(HMAP_LOOP_END)) break;  // a damaged list must not loop for ever
  }
  // Counts the free slots a second way, by looking for value 0 and leaving out the reserved slot.
  // In an intact map F1 and F2 are equal.
  for (uint32_t p = 0; p < m->used; ++p)
    for (uint32_t s = (p == 0 ? 1 : 0); s < HMAP_PAGE_SLOTS; ++s)
      if (m->pages[p]->slot[s].value == 0) ++free_slots;
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "Hmap: NP=%d MP=%d F1=%ld F2=%ld",
              static_cast<int>(m->used), static_cast<int>(m->capacity), list, free_slots);
  if (!detailed) return 0;
  for (uint32_t p = 0; p < m->used; ++p) {
    std::string line;
    for (uint32_t s = 0; s < HMAP_PAGE_SLOTS; ++s) {
      const HmapSlot& slot = m->pages[p]->slot[s];
      char text[64];
      // Values are pointers: printed at full width.
      if (slot.value != 0)
        STR_sprintf(gsv, text, sizeof text, "%3d/%8.8lX ", static_cast<int>(slot.tag_or_page),
                    static_cast<unsigned long>(slot.value));
      else
        STR_sprintf(gsv, text, sizeof text, "{Fr %3d %3d} ", static_cast<int>(slot.tag_or_page),
                    static_cast<int>(slot.link_slot));
      line += text;
      // Four slots go out per message, labelled with the page and the last slot of the group: 3,
      // 7, 11 and so on.
      if (s % 4 == 3) {
        MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "%3d %3d %s", static_cast<int>(p),
                    static_cast<int>(s), line.c_str());
        line.clear();
      }
    }
  }
  return 0;
}

}  // extern "C"
