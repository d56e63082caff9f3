// The highlight engine: matching a document's tokens against the term table, the pages of
// instances a flush hands out, and the engine built from a query's evaluation program.
#include <stdio.h>
#include <string.h>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>
#include <zyn/locale.h>
#include <zyn/tpop.h>
#include <zyn/wildcard.h>

#include <zyn/dfld.h>
#include <zyn/retrieval.h>
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"

namespace {

// The current-instance slots, by word kind.
enum { kSlotCase, kSlotWord, kSlotStem, kSlotSoundex };

// The packed form puts the paragraph in the upper 16 bits, then eight bits each of sentence and
// word: paragraph 2, sentence 3, word 5 gives 0x00020305. Positions therefore compare in document
// order as long as sentence and word fit in a byte.
uint32_t Position(const HlTab* t) {
  if (t->word_count_mode) return t->position.word_count;
  const auto& p = t->position.packed;
  return static_cast<uint32_t>(p.paragraph) << 16 | static_cast<uint32_t>(p.sentence & 0xFF) << 8 |
         (p.word & 0xFF);
}

// Zone instances carry their term's text, so that a flush never hands a zone's end position out
// as a word's handle.
bool IsZone(const HlInst* i) {
  return i->text != nullptr && i->text[0] == '<';
}

// Writes "." (or the class) and the text into the table's text buffer; false when it does not
// fit (a longer token is matched by no term rather than by a cut prefix).
bool Classed(HlTab* t, char cls, const char* text) {
  // Two bytes are needed beyond the text, for the class character and the terminator: "cat" takes
  // five.
  size_t n = strlen(text);
  if (n + 2 > HLTAB_BUFFER) return false;
  t->text_buffer[0] = cls;
  memcpy(t->text_buffer + 1, text, n + 1);
  return true;
}

// Tries one kind: an instance on a hit, and the kind's slot set or cleared. -1 out of memory.
int TryKind(Gsv* gsv, HlTab* t, const char* text, int32_t kind, int slot, uint32_t length) {
  // Cleared before the lookup so that a miss leaves no earlier token's instance for HlTabSetHandle
  // to write to.
  t->current[slot] = nullptr;
  HlTabEntry* e = HlTabFind(gsv, t, text, kind, 0);
  if (e == nullptr) return 0;
  HlInst* i = HlTabInstAdd(gsv, t, length, e);
  if (i == nullptr) return -1;
  t->current[slot] = i;
  return 1;
}

// The pattern entries against text (class character included). The matches, -1 out of memory.
int TryPatterns(Gsv* gsv, HlTab* t, const char* text) {
  // Unlike TryKind this fills no current slot, as several patterns can match one token;
  // HlTabSetHandle reaches these instances through each entry's last.
  int n = 0;
  int length = static_cast<int>(strlen(text));
  for (HlTabEntry* e = t->patterns; e != nullptr; e = e->next) {
    if (e->flags & HLENT_STAR) continue;
    bool hit;
    // A key that differs from the text is a compiled pattern. When both are the same pointer there
    // is none, and the text itself is matched as a wildcard, ignoring case unless the term carries
    // the case modifier.
    if (e->key != e->text) {
      hit = static_cast<uint32_t>(
                ShiftOrPatternMatch(static_cast<ShiftOrPattern*>(e->key), text, length)) > 0;
    } else {
      hit = STR_wildcard_match(gsv, e->text, text, length, (e->code & TPOP_MOD_CASE) == 0) != 0;
    }
    if (!hit) continue;
    // The class character is not counted: ".cat" has length 4 and the instance records 3.
    if (HlTabInstAdd(gsv, t, static_cast<uint32_t>(length - 1), e) == nullptr) return -1;
    ++n;
  }
  return n;
}

// Does not unlink the instance: the caller must take it out of its entry's chain.
void FreeInstance(Gsv* gsv, HlTab* t, HlInst* i) {
  MPOOL_free(gsv, t->instance_pool, i, 0);
  if (t->live > 0) --t->live;
}

template <typename Fn>
void ForEachEntry(HlTab* t, Fn fn) {
  for (HlTabEntry* b : t->buckets)
    for (HlTabEntry* e = b; e != nullptr; e = e->next) fn(e);
  for (HlTabEntry* e = t->patterns; e != nullptr; e = e->next) fn(e);
  for (HlTabEntry* e = t->soundex; e != nullptr; e = e->next) fn(e);
}

}  // namespace

extern "C" {

// Adds an instance for each entry the word hits and returns their number; one word can hit, say, a
// case term and a stem term at once. A leading '.' means the word already carries its class. 0
// also stands for a word too long or memory running out, and in the latter case instances added
// before the failure stay in their chains.
ZYN_API int HlTabMatchWord(Gsv* gsv, HlTab* t, const char* word) {
  if (t == nullptr || word == nullptr) return 0;
  // Done before the length check, so that a word too long to match cannot leave the previous
  // word's slots in place.
  for (HlInst*& slot : t->current) slot = nullptr;
  const char* text = word;
  if (word[0] != '.') {
    if (!Classed(t, '.', word)) return 0;
    text = t->text_buffer;
  }
  // Counts the word without its class character: 3 for ".cat".
  uint32_t length = static_cast<uint32_t>(strlen(text + 1));
  int n = 0;
  // The presence flags spare a lookup for kinds of which the table holds no term.
  struct {
    bool present;
    int32_t kind;
    int slot;
  } kinds[] = {{t->cases != 0, TPOP_WORD | TPOP_MOD_CASE, kSlotCase},
               {t->words != 0, TPOP_WORD, kSlotWord},
               {t->stems != 0, TPOP_STEM, kSlotStem},
               {t->soundex != nullptr, TPOP_SOUNDEX, kSlotSoundex}};
  for (const auto& k : kinds) {
    if (!k.present) continue;
    int r = TryKind(gsv, t, text, k.kind, k.slot, length);
    if (r < 0) return 0;
    n += r;
  }
  if (t->patterns != nullptr) {
    int r = TryPatterns(gsv, t, text);
    if (r < 0) return 0;
    n += r;
  }
  return n;
}

// Builds the test as "=name value" and looks it up as a case word, a plain word and a pattern;
// stem and soundex are not tried. Name "lang" with value "en" becomes "=lang en", 8 characters
// long, and the instance records 7. A null value leaves the name followed by a space.
ZYN_API int HlTabMatchAttr(Gsv* gsv, HlTab* t, const char* name, const char* value) {
  if (t == nullptr) return 0;
  for (HlInst*& slot : t->current) slot = nullptr;
  if (t->attributes == 0 || name == nullptr) return 0;
  int w =
      snprintf(t->text_buffer, HLTAB_BUFFER, "%c%s %s", '=', name, value != nullptr ? value : "");
  if (w < 0 || w >= HLTAB_BUFFER) return 0;  // a longer test matches nothing rather than a prefix
  const char* text = t->text_buffer;
  uint32_t length = static_cast<uint32_t>(w - 1);
  int n = 0;
  if (t->cases != 0) {
    int r = TryKind(gsv, t, text, TPOP_WORD | TPOP_MOD_CASE, kSlotCase, length);
    if (r < 0) return 0;
    n += r;
  }
  if (t->words != 0) {
    int r = TryKind(gsv, t, text, TPOP_WORD, kSlotWord, length);
    if (r < 0) return 0;
    n += r;
  }
  if (t->patterns != nullptr) {
    int r = TryPatterns(gsv, t, text);
    if (r < 0) return 0;
    n += r;
  }
  return n;
}

// Starts a zone instance at the current position and remembers it as open until HlTabZoneClose
// gives it an end. A zone that is no term of the table is ignored with 0.
ZYN_API int HlTabZoneOpen(Gsv* gsv, HlTab* t, const char* name) {
  if (t == nullptr || t->zones == 0 || name == nullptr) return 0;
  if (!Classed(t, '<', name)) return 0;
  HlTabEntry* e = HlTabFind(gsv, t, t->text_buffer, TPOP_WORD, 0);
  if (e == nullptr) return 0;
  // Room is made before the instance is added, so a failed growth leaves no instance without its
  // slot.
  if (t->open_count == t->open_capacity) {
    if (t->open_capacity > INT16_MAX - HLTAB_ZONE_STEP) return HlNoMemory(gsv);
    int16_t capacity = static_cast<int16_t>(t->open_capacity + HLTAB_ZONE_STEP);
    auto* grown = static_cast<HlTabOpenZone*>(
        HEAP_realloc_huge(gsv, t->heap, t->open_zones,
                          static_cast<uint32_t>(capacity * sizeof(HlTabOpenZone)), HEAP_NO_COLOR));
    if (grown == nullptr) return HlNoMemory(gsv);
    t->open_zones = grown;
    t->open_capacity = capacity;
  }
  HlInst* i = HlTabInstAdd(gsv, t, static_cast<uint32_t>(strlen(t->text_buffer)), e);
  if (i == nullptr) return -2;
  // Stands for an end not yet seen; HlTabZoneClose overwrites it with the zone's last position.
  i->value = UINTPTR_MAX;
  i->text = e->text;
  t->open_zones[t->open_count].text = e->text;
  t->open_zones[t->open_count].instance = i;
  ++t->open_count;
  return 0;
}

// Ends the innermost open zone of that name and returns -2 when none is open. The name must be a
// term of the table, otherwise the call is ignored with 0.
ZYN_API int HlTabZoneClose(Gsv* gsv, HlTab* t, const char* name) {
  if (t == nullptr || t->zones == 0 || name == nullptr) return 0;
  if (!Classed(t, '<', name)) return 0;
  if (HlTabFind(gsv, t, t->text_buffer, TPOP_WORD, 0) == nullptr) return 0;
  KduLocale* locale = LocSessionLocale(gsv);
  for (int k = t->open_count - 1; k >= 0; --k) {
    if (locStricmp(locale, t->open_zones[k].text, t->text_buffer) != 0) continue;
    // The end is the position just before the closing tag: 12 gives 11. In packed form 0x00020300
    // gives 0x000202FF, which still falls within the sentence before.
    t->open_zones[k].instance->value = static_cast<uint32_t>(Position(t) - 1);
    // Zones opened later and still open keep their order: closing b in a, b, c moves c down by
    // one.
    memmove(&t->open_zones[k], &t->open_zones[k + 1],
            static_cast<size_t>(t->open_count - k - 1) * sizeof(HlTabOpenZone));
    --t->open_count;
    return 0;
  }
  return -2;
}

// Gives the token matched last its handle. Call it after the match and before the next one, which
// clears the slots; an instance left with value 0 is passed over by HlTabNext.
ZYN_API void HlTabSetHandle(Gsv*, HlTab* t, uintptr_t handle) {
  if (t == nullptr) return;
  for (HlInst* i : t->current)
    if (i != nullptr) i->value = handle;
  // Patterns have no slot, so the newest instance of each entry is taken if it has no handle yet.
  for (HlTabEntry* e = t->patterns; e != nullptr; e = e->next)
    if (e->last != nullptr && e->last->value == 0) e->last->value = handle;
}

// Records a hit at the table's current position, both at the end of the entry's chain, where
// evaluation finds it, and on the current page, where HlTabNext finds it. Returns null when out of
// memory.
ZYN_API HlInst* HlTabInstAdd(Gsv* gsv, HlTab* t, uint32_t length, HlTabEntry* entry) {
  if (t == nullptr || entry == nullptr) return nullptr;
  HlTabPage& page = t->pages[t->page];
  // One slot is reserved for the closing null: a page of capacity 4 grows once it holds 3. Growing
  // comes before the instance is allocated, so a failure leaves nothing half linked.
  if (page.count >= page.capacity - 1) {
    if (page.capacity > INT32_MAX / static_cast<int32_t>(sizeof(HlInst*)) - HLTAB_PAGE_STEP)
      return HlNoMemory(gsv), nullptr;
    int32_t capacity = page.capacity + HLTAB_PAGE_STEP;
    auto* grown = static_cast<HlInst**>(
        HEAP_realloc_huge(gsv, t->heap, page.slots,
                          static_cast<uint32_t>(capacity) * sizeof(HlInst*), HEAP_NO_COLOR));
    if (grown == nullptr) return HlNoMemory(gsv), nullptr;
    page.slots = grown;
    page.capacity = capacity;
  }
  auto* i = static_cast<HlInst*>(MPOOL_alloc(gsv, t->instance_pool, nullptr));
  if (i == nullptr) return HlNoMemory(gsv), nullptr;
  ++t->live;
  i->position = Position(t);
  // A longer match is clamped: it must never reach the mark and generation bits.
  if (length > HLINST_LENGTH_MASK) length = HLINST_LENGTH_MASK;
  // The generation bit ties the instance to the page being filled, so that a purge can tell the
  // two pages apart.
  i->flags_length = static_cast<uint16_t>(t->generation | length);
  if (entry->last != nullptr)
    entry->last->next = i;
  else
    entry->first = i;
  // Appending at the end keeps older generations ahead of newer ones, which HlTabPurge depends on.
  entry->last = i;
  page.slots[page.count++] = i;
  page.slots[page.count] = nullptr;
  return i;
}

// Returns the next marked handle of a flush, or 0 at its end; hence an instance whose value is 0
// is never returned. HlEngEvaluate must have set the cursor first: 1 for marks, -1 for none. Later
// calls resume from the cursor.
ZYN_API uintptr_t HlTabNext(Gsv* gsv, HlTab* t) {
  if (t == nullptr) return 0;
  if (t->cursor == -1 || t->cursor == 1) {
    // With paging, marks made in one flush may be handed out only in the next. flush_started
    // remembers that the last flush had marks, so the scan runs even if this evaluation found
    // none.
    int32_t was = t->cursor;
    if (t->flush_started) t->cursor = 1;
    t->flush_started = was == 1 ? 1 : 0;
  }
  if (t->cursor > 0) {
    // While paging, the page read is the one filled before the current page. The current page
    // waits for a later flush, since matches may still reach across the boundary.
    const HlTabPage& page = t->pages[t->paging ? 1 - t->page : 0];
    for (int32_t k = t->cursor - 1; k < page.count; ++k) {
      HlInst* i = page.slots[k];
      if (i == nullptr) break;
      if (t->paging && (i->flags_length & HLINST_GENERATION) == t->generation) continue;
      if (i->value != 0 && (i->flags_length & HLINST_MARKED) && !IsZone(i)) {
        // Cleared so that the same instance is not handed out again.
        i->flags_length &= static_cast<uint16_t>(~HLINST_MARKED);
        // The cursor is one more than the slot to look at next: after slot 4 it becomes 6, and the
        // next call starts at slot 5.
        t->cursor = k + 2;
        return i->value;
      }
    }
  }
  if (t->cursor != 0) HlTabReset(gsv, t);
  return 0;
}

// Frees the instances a flush is done with. In word-count mode those of the current generation
// survive one more round: starting with generation 0 on page 0, the first purge keeps them and
// turns to page 1, and the second frees them and returns to page 0. Call it after HlTabNext has
// returned 0. The result tells whether the new generation bit is set.
ZYN_API int HlTabPurge(Gsv* gsv, HlTab* t) {
  if (t == nullptr) return 0;
  bool paging = t->word_count_mode != 0;
  ForEachEntry(t, [&](HlTabEntry* e) {
    HlInst* i = e->first;
    // Stopping at the first instance of the current generation is enough, because chains run from
    // old to new.
    while (i != nullptr && !(paging && (i->flags_length & HLINST_GENERATION) == t->generation)) {
      HlInst* next = i->next;
      FreeInstance(gsv, t, i);
      i = next;
    }
    e->first = i;
    if (i == nullptr) e->last = nullptr;
  });
  // The slots may point to instances just freed.
  for (HlInst*& slot : t->current) slot = nullptr;
  if (!paging) {
    t->pages[0].count = 0;
    t->pages[0].slots[0] = nullptr;
    // A zone still open lost its instance with the page.
    t->open_count = 0;
    return 0;
  }
  // Switched only after the freeing loop, which compares against the generation to keep.
  t->generation ^= HLINST_GENERATION;
  t->page ^= 1;
  t->pages[t->page].count = 0;
  t->pages[t->page].slots[0] = nullptr;
  // Zones opened on the freed page are gone with it.
  int16_t kept = 0;
  for (int16_t k = 0; k < t->open_count; ++k) {
    if ((t->open_zones[k].instance->flags_length & HLINST_GENERATION) == t->generation) continue;
    t->open_zones[kept++] = t->open_zones[k];
  }
  t->open_count = kept;
  return t->generation != 0;
}

// Walks the program down to its leaves, of types 2 and 3, and passes over other types. HlEngNew
// runs it twice: without nodes and table it only counts, then with both it stores the leaves and
// adds their terms. Both runs must visit the same leaves, since the first sizes the array the
// second fills.
ZYN_API int HlEngCollect(Gsv* gsv, HlEng* eng, EvProg* program) {
  if (eng == nullptr || program == nullptr) return 0;
  int type = TpOp_evtype(gsv, static_cast<int>(program->op & TPOP_OP_MASK));
  if (type == 1) {
    auto* acc = static_cast<AccProg*>(program->data);
    if (acc == nullptr) return 0;
    struct {
      EvProg** list;
      uint16_t count;
    } lists[] = {{acc->bit_terms, acc->nbits}, {acc->terms16, acc->n16}, {acc->terms32, acc->n32}};
    for (const auto& l : lists)
      for (uint16_t k = 0; k < l.count; ++k)
        if (HlEngCollect(gsv, eng, l.list[k]) != 0) return -2;
    return 0;
  }
  if (type != 2 && type != 3) return 0;
  // count doubles as the index of the next free node, so it must be back at 0 before the filling
  // run.
  if (eng->nodes != nullptr) eng->nodes[eng->count] = program;
  ++eng->count;
  if (eng->table == nullptr) return 0;
  if (type == 2) {
    auto* pxe = static_cast<PxeProg*>(program->data);
    if (pxe == nullptr) return 0;
    for (uint16_t k = 1; k < pxe->term_count; ++k) {
      const PxeTerm& term = pxe->terms[k];
      if (HlTabAdd(gsv, eng->table, pxe->pool + term.text, term.op,
                   static_cast<int32_t>(term.oparg & 0xFFFF)) != 0)
        return -2;
    }
    return 0;
  }
  auto* word = static_cast<EvWrdData*>(program->data);
  if (word == nullptr) return 0;
  return HlTabAdd(gsv, eng->table, word->text, static_cast<int32_t>(program->op),
                  static_cast<int32_t>(word->oparg)) == 0
             ? 0
             : -2;
}

// Also takes a partly built engine, as the failure paths of HlEngNew do. A non-empty name means a
// field is still held and has to be released.
ZYN_API void HlEngFree(Gsv* gsv, HlEng* eng) {
  if (eng == nullptr) return;
  HlTabFree(gsv, eng->table);
  if (eng->nodes != nullptr) HEAP_free_huge(gsv, nullptr, eng->nodes);
  if (eng->name[0] != '\0') DfldRelease(gsv, eng->name);
  HEAP_free(gsv, nullptr, eng);
}

// A topic takes precedence over a field name. Success with a null table means the query has no
// terms to match; callers must test for that. On failure *out is null.
ZYN_API int HlEngNew(Gsv* gsv, HlEng** out, const char* field, TopicId tree, int flags) {
  if (out == nullptr) return -2;
  *out = nullptr;
  // table, nodes, name and count are read below before they are set on some paths, so the block
  // has to come zeroed.
  auto* eng = static_cast<HlEng*>(HEAP_alloc(gsv, nullptr, sizeof(HlEng), HEAP_NO_COLOR));
  if (eng == nullptr) return HlNoMemory(gsv);
  eng->hook_flag = static_cast<uint8_t>(flags & 1);
  if (tree != 0) {
    DfldSpec spec{};
    spec.kind = 1;
    spec.node = tree;
    spec.setting = 1;
    spec.width = 1;
    spec.setting2 = 'd';
    // Blanked so that HlEngFree does not release a field that was not made.
    if (DfldNew(gsv, eng->name, &spec) != 0) {
      eng->name[0] = '\0';
      HlEngFree(gsv, eng);
      return -2;
    }
    eng->tree = tree;
    eng->made = 1;
  } else if (field != nullptr && field[0] != '\0') {
    if (DfldAcquire(gsv, field) != 0) {
      HlEngFree(gsv, eng);
      return -2;
    }
    // A name of 32 bytes or more is kept whole or not at all: a cut name would release another
    // field.
    if (strlen(field) >= sizeof eng->name) {
      // Released by hand, because the name is not yet stored and HlEngFree would find nothing to
      // release.
      DfldRelease(gsv, field);
      HlEngFree(gsv, eng);
      return -2;
    }
    strcpy(eng->name, field);
  }
  uintptr_t word = 0;
  EvProg* program = nullptr;
  // The program belongs to the field, and the nodes point into it, so the field is held as long as
  // the engine has nodes.
  if (eng->name[0] != '\0' && DfldGetInfo(gsv, eng->name, 4, &word) == 0)
    program = reinterpret_cast<EvProg*>(word);
  if (program != nullptr) {
    int r = HlEngCollect(gsv, eng, program);
    if (r == 0 && eng->count > 0) {
      uint32_t count = eng->count;
      eng->count = 0;
      if (HlTabNew(gsv, &eng->table) != 0) r = -2;
      // The allocation takes a 32-bit size, so a count whose byte size would wrap is refused.
      if (r == 0 && count > UINT32_MAX / sizeof(EvProg*)) r = HlNoMemory(gsv);
      if (r == 0) {
        eng->nodes = static_cast<EvProg**>(HEAP_alloc_huge(
            gsv, nullptr, static_cast<uint32_t>(count * sizeof(EvProg*)), HEAP_NO_COLOR));
        if (eng->nodes == nullptr) r = HlNoMemory(gsv);
      }
      if (r == 0) r = HlEngCollect(gsv, eng, program);
    }
    if (r != 0) {
      HlEngFree(gsv, eng);
      return -2;
    }
  }
  // Without leaves nothing points into the program, so the field can go at once. The emptied name
  // keeps HlEngFree from releasing it a second time.
  if (eng->count == 0) {
    if (eng->name[0] != '\0') DfldRelease(gsv, eng->name);
    eng->name[0] = '\0';
  }
  *out = eng;
  return 0;
}

// Has each leaf mark its matching instances in the table and returns the number of marks, limited
// to INT32_MAX. It also sets the cursor from which HlTabNext starts, so it must run before a flush
// is read.
ZYN_API int32_t HlEngEvaluate(Gsv* gsv, HlEng* eng, int word_count_mode) {
  if (eng == nullptr || eng->table == nullptr) return 0;
  HlTab* t = eng->table;
  if (eng->count == 0) {
    t->cursor = -1;
    return 0;
  }
  int64_t marks = 0;  // counted in full width: a sum that wraps would read as no marks
  for (uint32_t k = 0; k < eng->count; ++k) {
    EvProg* p = eng->nodes[k];
    int type = TpOp_evtype(gsv, static_cast<int>(p->op & TPOP_OP_MASK));
    // Only types 2 and 3 are stored as nodes, so the other branch is type 3.
    int n = type == 2 ? EvpxeHighlight(gsv, p, t, word_count_mode, eng->hook_flag)
                      : EvwrdHighlight(gsv, p, t);
    if (n > 0) marks += n;
  }
  t->cursor = marks != 0 ? 1 : -1;
  return marks > INT32_MAX ? INT32_MAX : static_cast<int32_t>(marks);
}

}  // extern "C"
