// The query history (type 29): the most recent queries of a session, numbered, on a private
// heap of its own. Numbers are 16-bit: the entry at position i (0 the oldest kept) is numbered
// base + 1 + i modulo 65536, and a number is found by its distance from the base, so numbering
// carries on across 65535 without a reference ever reaching another entry.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/msg.h>

#include "query/qparse/qparse_lib.h"

namespace {

// Keeps a bounded window of deep-copied queries for a session and translates between entry numbers
// and array positions. zynQHistoryAdd copies a query onto the history's heap, dropping the oldest
// entry and advancing the base once the window is full; zynQHistoryAt and zynQHistoryNext compute
// from that same base. EntryCopy also serves the import and export of entries, which convert texts
// through the session's character map and place the copies on the null (session) heap. A history
// is linked into its session when made, and zynQHistoryFree accepts only a linked one.
ZynQHistoryEntry* EntryAt(ZynQHistory* h, int i) {
  return static_cast<ZynQHistoryEntry*>(h->entries.entries[i]);
}

char* CopyOn(Gsv* gsv, HEAP* heap, const char* text) {
  return text != nullptr ? HEAP_strcpy(gsv, heap, text, HEAP_NO_COLOR) : nullptr;
}

// A copy of an entry on heap, its texts converted by convert (null: copied as they are).
ZynQHistoryEntry* EntryCopy(Gsv* gsv, HEAP* heap, const char* text, intptr_t parser,
                            uint16_t item_count, const ZynQueryItem* const* items, CSetCharMap* map,
                            int direction) {
  auto* e = static_cast<ZynQHistoryEntry*>(
      HEAP_alloc(gsv, heap, sizeof(ZynQHistoryEntry), HEAP_NO_COLOR));
  if (e == nullptr) return nullptr;
  // Zeroed so that zynQHistoryEntryFree can release the entry at whatever point the copying stops.
  memset(e, 0, sizeof *e);
  e->parser = parser;
  // Null comes back both for a null text and for a failure, so the callers below test the source
  // text first. A converted string is released by CSetStrFree, hence the second copy on the
  // entry's own heap.
  auto convert = [&](const char* t) -> char* {
    if (t == nullptr) return nullptr;
    // Direction 0 does not touch the map, which is why zynQHistoryAdd may pass a null one; above 0
    // imports, below 0 exports.
    if (direction == 0) return CopyOn(gsv, heap, t);
    char* c = direction > 0 ? CSetStrImport(gsv, map, t) : CSetStrExport(gsv, map, t);
    if (c == nullptr) return nullptr;
    char* on = CopyOn(gsv, heap, c);
    CSetStrFree(gsv, c);
    return on;
  };
  bool ok = true;
  if (text != nullptr) ok = (e->text = convert(text)) != nullptr;
  if (ok && item_count != 0 && items != nullptr) {
    auto** copies = static_cast<ZynQueryItem**>(
        HEAP_alloc(gsv, heap, item_count * sizeof(ZynQueryItem*), HEAP_NO_COLOR));
    ok = copies != nullptr;
    if (ok) {
      // The array is cleared and hung on the entry before it is filled, so a failure halfway
      // leaves null slots that the free skips.
      memset(copies, 0, item_count * sizeof(ZynQueryItem*));
      e->items = copies;
      e->item_count = item_count;
    }
    for (uint16_t i = 0; ok && i < item_count; ++i) {
      // A null item keeps its place as a null slot, so the later items do not change position.
      if (items[i] == nullptr) continue;
      auto* item =
          static_cast<ZynQueryItem*>(HEAP_alloc(gsv, heap, sizeof(ZynQueryItem), HEAP_NO_COLOR));
      ok = item != nullptr;
      if (!ok) break;
      *item = ZynQueryItem{nullptr, items[i]->parser, items[i]->weight};
      // Stored before its text is converted, so the item is released with the entry if the
      // conversion fails.
      copies[i] = item;
      if (items[i]->text != nullptr) ok = (item->text = convert(items[i]->text)) != nullptr;
    }
  }
  if (!ok) {
    zynQHistoryEntryFree(gsv, heap, e);
    return nullptr;
  }
  return e;
}

bool Listed(ZynQHistory* history) {
  ZynSession* s = history->session;
  if (s == nullptr) return false;
  for (ZynQHistory* h = s->histories; h != nullptr; h = h->next)
    if (h == history) return true;
  return false;
}

}  // namespace

// Takes partly built entries too: null texts, items and arrays are skipped. heap must be the one
// the entry was copied to.
void zynQHistoryEntryFree(Gsv* gsv, HEAP* heap, ZynQHistoryEntry* entry) {
  if (entry == nullptr) return;
  if (entry->text != nullptr) HEAP_free(gsv, heap, const_cast<char*>(entry->text));
  if (entry->items != nullptr) {
    for (uint16_t i = 0; i < entry->item_count; ++i) {
      ZynQueryItem* item = entry->items[i];
      if (item == nullptr) continue;
      if (item->text != nullptr) HEAP_free(gsv, heap, const_cast<char*>(item->text));
      HEAP_free(gsv, heap, item);
    }
    HEAP_free(gsv, heap, const_cast<ZynQueryItem**>(entry->items));
  }
  HEAP_free(gsv, heap, entry);
}

// The result has one slot per input slot, with null entries left null, and is released by
// zynQHistoryEntriesFree with the same count and a null heap. A count of 0 succeeds with a null
// array.
int zynQHistoryEntriesImport(Gsv* gsv, ZynSession* session, uint16_t count,
                             const ZynQHistoryEntry* const* entries, ZynQHistoryEntry*** out) {
  if (out == nullptr) return ZYN_E_FAILED;
  *out = nullptr;
  if (count == 0) return 0;
  if (entries == nullptr || session == nullptr) return ZYN_E_FAILED;
  auto** copies = static_cast<ZynQHistoryEntry**>(
      HEAP_alloc(gsv, nullptr, count * sizeof(ZynQHistoryEntry*), HEAP_NO_COLOR));
  if (copies == nullptr) return ZYN_E_FAILED;
  memset(copies, 0, count * sizeof(ZynQHistoryEntry*));
  for (uint16_t i = 0; i < count; ++i) {
    const ZynQHistoryEntry* e = entries[i];
    if (e == nullptr) continue;
    copies[i] =
        EntryCopy(gsv, nullptr, e->text, e->parser, e->item_count, e->items, session->charmap, 1);
    if (copies[i] == nullptr) {
      // If the copy at i = 2 of 5 fails, slots 0 and 1 are freed and slots 2 to 4 are still null
      // from the memset.
      zynQHistoryEntriesFree(gsv, nullptr, count, copies);
      return ZYN_E_FAILED;
    }
  }
  *out = copies;
  return 0;
}

void zynQHistoryEntriesFree(Gsv* gsv, HEAP* heap, uint16_t count, ZynQHistoryEntry** entries) {
  if (entries == nullptr) return;
  for (uint16_t i = 0; i < count; ++i) zynQHistoryEntryFree(gsv, heap, entries[i]);
  HEAP_free(gsv, heap, entries);
}

int zynQHistoryNew(Gsv* gsv, ZynSession* session, ZynQHistory** out,
                   const ZynQHistoryNewArg* record) {
  if (out == nullptr) return ZYN_E_FAILED;
  *out = nullptr;
  if (gsv == nullptr || session == nullptr || record == nullptr) return ZYN_E_FAILED;
  // Success with a null *out: no history was asked for. A zero capacity with a nonzero count goes
  // on and gets the default capacity in zynQHistorySetInfo.
  if (record->capacity == 0 && record->count == 0) return 0;
  if (record->capacity > ZYN_QHISTORY_MAX && record->capacity != ZYN_QHISTORY_UNCHANGED)
    return ZYN_E_TOO_LONG;
  HEAP* heap = HEAP_create(gsv, 0, 0, "QHistory");
  if (heap == nullptr) return ZYN_E_FAILED;
  auto* h = static_cast<ZynQHistory*>(zynObjNew(gsv, heap, sizeof(ZynQHistory), ZYN_TYPE_QHISTORY));
  if (h == nullptr) {
    HEAP_destroy(gsv, heap);
    return ZYN_E_MEMORY;
  }
  h->object.parent = session;
  h->session = session;
  h->heap = heap;
  ZynQHistorySetInfoArg set{};
  set.size = sizeof set;
  set.version = ZYN_VERSION;
  set.capacity = record->capacity;
  set.value = record->value;
  set.base = record->base;
  const int status = zynQHistorySetInfo(gsv, h, &set);
  if (status < 0) {
    // The object lives on the private heap, so it has to go before the heap does. It is not linked
    // into the session yet, so nothing needs unlinking.
    zynObjFree(gsv, heap, h);
    HEAP_destroy(gsv, heap);
    return status;
  }
  h->next = session->histories;
  session->histories = h;
  *out = h;
  return 0;
}

// A capacity that is too large is refused before any field changes. The value and base are
// replaced even when the capacity is left unchanged, and a new base renumbers the stored entries:
// three entries on base 10 are 11 to 13, on base 20 they are 21 to 23.
int zynQHistorySetInfo(Gsv* gsv, ZynQHistory* history, const ZynQHistorySetInfoArg* record) {
  if (gsv == nullptr || history == nullptr || record == nullptr) return ZYN_E_FAILED;
  uint16_t capacity = history->capacity;
  if (record->capacity == 0)
    capacity = ZYN_QHISTORY_DEFAULT;
  else if (record->capacity == ZYN_QHISTORY_UNCHANGED)
    capacity = history->capacity;
  else if (record->capacity > ZYN_QHISTORY_MAX)
    return ZYN_E_TOO_LONG;
  else
    capacity = record->capacity;
  history->capacity = capacity;
  history->value = record->value;
  history->base = record->base;
  return 0;
}

// Returns 1 when the query was stored and 0 when there is no history or its capacity is 0. The
// number alone does not tell these apart, since numbering wraps: base 65533 with 3 entries gives
// 65536, stored as 0.
ZYN_API int zynQHistoryAdd(Gsv* gsv, ZynQHistory* history, const char* text, intptr_t parser,
                           uint16_t item_count, const ZynQueryItem* const* items,
                           uint16_t* number) {
  if (number != nullptr) *number = 0;
  if (history == nullptr || history->capacity == 0) return 0;
  // Copied before anything is dropped, so running out of memory leaves the window and its numbers
  // as they were.
  ZynQHistoryEntry* e = EntryCopy(gsv, history->heap, text, parser, item_count, items, nullptr, 0);
  if (e == nullptr) return ZYN_E_FAILED;
  ZynObjArray& a = history->entries;
  if (a.count < history->capacity) {
    if (zynObjArrayAppend(gsv, history->heap, &a, e) != 0) {
      zynQHistoryEntryFree(gsv, history->heap, e);
      return ZYN_E_FAILED;
    }
  } else {
    // The base moves with the dropped entry so that the others keep their numbers. With base 10
    // and entries 11, 12, 13 in a full window, base becomes 11, positions 0 and 1 hold 12 and 13,
    // and the new entry is 11 + 3 = 14.
    history->base = static_cast<uint16_t>(history->base + 1);
    zynQHistoryEntryFree(gsv, history->heap, EntryAt(history, 0));
    // The capacity is not 0 here, so a full window has at least one entry and count - 1 cannot go
    // below 0.
    memmove(a.entries, a.entries + 1, (a.count - 1) * sizeof(void*));
    a.entries[a.count - 1] = e;
  }
  if (number != nullptr) *number = static_cast<uint16_t>(history->base + a.count);
  return 1;
}

ZynQHistoryEntry* zynQHistoryAt(ZynQHistory* history, uint16_t number, int* position, int* code) {
  *code = 0;
  // The cast makes the subtraction wrap: with base 65534, number 1 is at distance 3, position 2.
  // With base 10 and 3 entries, number 14 is at distance 4 and out of range, while 9 is at
  // distance 65535 and counts as gone.
  const auto distance = static_cast<uint16_t>(number - history->base);
  if (distance >= 1 && distance <= history->entries.count) {
    *position = distance - 1;
    return EntryAt(history, distance - 1);
  }
  // The window holds at most 8192 entries: a number less than 32768 ahead of the base is one
  // not given yet, any other one was given and dropped.
  *code = distance == 0 || distance >= 0x8000 ? QRY_E_HIST_GONE : QRY_E_HIST_RANGE;
  return nullptr;
}

// Holds for a full window as well: the next addition raises the base by one and leaves the count
// alone, which gives the same sum.
uint16_t zynQHistoryNext(ZynQHistory* history) {
  return static_cast<uint16_t>(history->base + history->entries.count + 1);
}

int zynQHistoryFree(Gsv* gsv, ZynQHistory* history) {
  if (history == nullptr) return ZYN_E_HANDLE;
  if (!Listed(history)) return ZYN_E_NOT_LISTED;
  ZynSession* owner = history->session;
  for (ZynQHistory** at = &owner->histories; *at != nullptr; at = &(*at)->next) {
    if (*at == history) {
      *at = history->next;
      break;
    }
  }
  // Sessions that use or share the history are left without one, never with a freed one.
  if (owner->core != nullptr) {
    for (ZynSession* s = owner->core->sessions; s != nullptr; s = s->next)
      if (s->history == history) s->history = nullptr;
  }
  // Done apart from the loop above, which does not run for an owner without a core.
  if (owner->history == history) owner->history = nullptr;
  // Saved first because the history record itself lies on this heap and is freed before the heap
  // is destroyed.
  HEAP* heap = history->heap;
  for (uint16_t i = 0; i < history->entries.count; ++i)
    zynQHistoryEntryFree(gsv, heap, EntryAt(history, i));
  zynObjArrayFree(gsv, heap, &history->entries);
  zynObjFree(gsv, heap, history);
  HEAP_destroy(gsv, heap);
  return 0;
}

// Entry copies for the application: texts exported to the session's map, on the session heap.
int zynQHistoryInfoEntries(Gsv* gsv, ZynQHistory* history, ZynQHistoryEntry*** out,
                           uint16_t* count) {
  *out = nullptr;
  *count = 0;
  const uint16_t n = history->entries.count;
  // An empty history is a success with a null array and a count of 0. Otherwise the caller
  // releases the array through zynQHistoryEntriesFree with a null heap and the returned count.
  if (n == 0) return 0;
  auto** copies = static_cast<ZynQHistoryEntry**>(
      HEAP_alloc(gsv, nullptr, n * sizeof(ZynQHistoryEntry*), HEAP_NO_COLOR));
  if (copies == nullptr) return ZYN_E_FAILED;
  memset(copies, 0, n * sizeof(ZynQHistoryEntry*));
  CSetCharMap* map = history->session != nullptr ? history->session->charmap : nullptr;
  for (uint16_t i = 0; i < n; ++i) {
    const ZynQHistoryEntry* e = EntryAt(history, i);
    copies[i] = EntryCopy(gsv, nullptr, e->text, e->parser, e->item_count, e->items, map, -1);
    if (copies[i] == nullptr) {
      // Both outputs are still null and 0 here, so a failed export hands out no partial array.
      zynQHistoryEntriesFree(gsv, nullptr, n, copies);
      return ZYN_E_FAILED;
    }
  }
  *out = copies;
  *count = n;
  return 0;
}
