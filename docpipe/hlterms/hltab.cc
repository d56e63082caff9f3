// The highlight term table: its record, entries and match keys, and the two operations that fill
// and search it.
#include <string.h>

#include <zyn/charset.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/hlterms.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>
#include <zyn/wildcard.h>

#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Keeps highlight terms and tells whether a term is already there. HlTabAdd asks HlTabFind first,
// then has HlTabEntryNew build the entry with its match key, and links it in. Words and stems go
// into hash buckets, Soundex terms and patterns into two plain lists. HlTabFind follows the same
// split and must derive its key just as the entry's was derived, or terms are missed. One heap and
// two pools hold the table's memory, and HlTabFree releases them together.
bool IsClass(char c) {
  return c == '.' || c == '<' || c == '=';
}

// The text after its class character.
const char* Rest(const char* text) {
  return IsClass(text[0]) ? text + 1 : text;
}

// The stem key of a text into out (HLTAB_BUFFER bytes): its class character and the stem of the
// rest. A text whose rest does not fit the buffer has no stem key: it is matched whole, so that
// a long token never meets a term through a cut prefix. The key, or text itself.
const char* StemKey(Gsv* gsv, const char* text, char* out) {
  size_t lead = IsClass(text[0]) ? 1 : 0;
  const char* rest = text + lead;
  // The class character takes one byte of the buffer, so the stem gets one byte less when there is
  // one.
  size_t room = HLTAB_BUFFER - lead;  // stem bytes with the NUL
  if (strlen(rest) >= room) return text;
  // Keeping the class character in the key stops <run and run from meeting under one stem.
  if (lead != 0) out[0] = text[0];
  if (locStemcpy(gsv, out + lead, rest, static_cast<int>(room)) < 0) return text;
  out[HLTAB_BUFFER - 1] = '\0';
  return out;
}

uint32_t SoundexOf(Gsv* gsv, const char* text) {
  // The class character is left out, so it does not affect the sound code.
  return locSoundex(LocSessionLocale(gsv), Rest(text));
}

bool IdMatches(int32_t asked, int32_t stored) {
  // An asked id of 0 accepts any stored id, but not the other way round: asking for 5 does not
  // find an entry stored with 0.
  return asked == 0 || asked == stored;
}

// Patterns are told apart by operator and the Case modifier, which decide how they match.
int32_t PatternKind(int32_t code) {
  return code & (TPOP_OP_MASK | TPOP_MOD_CASE);
}

// Shift-Or patterns work on single-byte sets only (no set bound counts as single-byte).
bool PatternsCompile(Gsv* gsv) {
  KduCharSet* set = CSetCurrent(gsv);
  return set == nullptr || set->kind == 1 || set->kind == CSET_KIND_SINGLEBYTE;
}

void Count(uint16_t& counter) {
  // Stops at 65535; wrapping round to 0 would make a full table look as if it had no such terms.
  if (counter != UINT16_MAX) ++counter;
}

}  // namespace

// Reports the shortage and returns -2, so that callers can report and return in one statement.
ZYN_API int HlNoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, HL_E_MEMORY);
  return -2;
}

ZYN_API int HlTabNew(Gsv* gsv, HlTab** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  HEAP* heap = HEAP_create(gsv, 0, 0, "HlTab");
  if (heap == nullptr) return HlNoMemory(gsv);
  // The record lives on the heap it owns, so destroying that heap ends the table as well.
  HlTab* table = static_cast<HlTab*>(HEAP_alloc(gsv, heap, sizeof(HlTab), HEAP_NO_COLOR));
  if (table == nullptr) {
    HEAP_destroy(gsv, heap);
    return HlNoMemory(gsv);
  }
  table->heap = heap;
  bool made = MPoolCreateFromHeap(gsv, &table->instance_pool, sizeof(HlInst), heap) == 0 &&
              MPoolCreateFromHeap(gsv, &table->entry_pool, sizeof(HlTabEntry), heap) == 0;
  // The loop stops at the first failure, and the check after it frees whatever was made.
  for (HlTabPage& page : table->pages) {
    if (!made) break;
    page.capacity = HLTAB_PAGE_STEP;
    page.slots = static_cast<HlInst**>(
        HEAP_alloc(gsv, heap, HLTAB_PAGE_STEP * sizeof(HlInst*), HEAP_NO_COLOR));
    made = page.slots != nullptr;
  }
  if (!made) {
    HlTabFree(gsv, table);
    return HlNoMemory(gsv);
  }
  *out = table;
  return 0;
}

ZYN_API int HlTabFree(Gsv* gsv, HlTab* table) {
  if (table == nullptr) return 0;
  // The pools were made from the table's heap, so they go before it.
  MPOOL_destroy(gsv, table->instance_pool);
  MPOOL_destroy(gsv, table->entry_pool);
  HEAP_destroy(gsv, table->heap);  // the record, texts, keys and page arrays with it
  return 0;
}

// Clears the current hits and the cursor; the terms themselves stay in the table.
ZYN_API void HlTabReset(Gsv*, HlTab* table) {
  if (table == nullptr) return;
  for (HlInst*& slot : table->current) slot = nullptr;
  table->cursor = 0;
}

// Builds an entry without linking it; HlTabAdd puts it into a bucket or list. On failure it
// returns null, and what was already allocated stays with the table until HlTabFree.
ZYN_API HlTabEntry* HlTabEntryNew(Gsv* gsv, HlTab* table, const char* text, int32_t code,
                                  int32_t id) {
  if (table == nullptr || text == nullptr) return nullptr;
  HlTabEntry* entry = static_cast<HlTabEntry*>(MPOOL_alloc(gsv, table->entry_pool, nullptr));
  if (entry == nullptr) return HlNoMemory(gsv), nullptr;
  entry->code = code;
  entry->id = id;
  entry->text = HEAP_strcpy_big(gsv, table->heap, text, HEAP_NO_COLOR);
  if (entry->text == nullptr) return HlNoMemory(gsv), nullptr;
  if (text[0] == '<') Count(table->zones);
  if (text[0] == '=') Count(table->attributes);
  // The default key is the text itself, which is what words keep.
  entry->key = entry->text;
  int op = code & TPOP_OP_MASK;
  if (op == TPOP_STEM) {
    const char* key = StemKey(gsv, entry->text, table->stem_buffer);
    // Equal pointers mean the text had no stem key and is matched whole. Otherwise the key lies in
    // the table's shared buffer, which the next stem overwrites, so it is copied.
    if (key != entry->text) {
      entry->key = HEAP_strcpy(gsv, table->heap, key, HEAP_NO_COLOR);
      if (entry->key == nullptr) return HlNoMemory(gsv), nullptr;
    }
  } else if (op == TPOP_SOUNDEX) {
    uint32_t* key = static_cast<uint32_t*>(HEAP_alloc(gsv, table->heap, 4, HEAP_NO_COLOR));
    if (key == nullptr) return HlNoMemory(gsv), nullptr;
    *key = SoundexOf(gsv, entry->text);
    entry->key = key;
  } else if (op == TPOP_WILDCARD || op == TPOP_TYPO) {
    int errors = 0;
    // For this operator the id is the number of errors allowed: 1 allows one, and 0 stands for the
    // default of 2.
    if (op == TPOP_TYPO) errors = id != 0 ? id : 2;
    // Rest drops the class character, so both * and <* get the flag.
    if (op == TPOP_WILDCARD && strcmp(Rest(entry->text), "*") == 0) entry->flags |= HLENT_STAR;
    ShiftOrPattern* pattern = nullptr;
    // If the pattern cannot be compiled, the key remains the plain text and the entry is still
    // made.
    if (PatternsCompile(gsv) &&
        ShiftOrPatternCompile(gsv, table->heap, &pattern, entry->text, errors, 0) == 0) {
      entry->key = pattern;
    }
  }
  return entry;
}

ZYN_API int HlTabAdd(Gsv* gsv, HlTab* table, const char* text, int32_t code, int32_t id) {
  if (table == nullptr) return -2;
  // An empty text is no term and counts as success.
  if (text == nullptr || text[0] == '\0') return 0;
  // A term already present is not added again. With id 0 an entry of any id counts as present; a
  // nonzero id gets an entry of its own unless that same id is stored.
  if (HlTabFind(gsv, table, text, code, id) != nullptr) return 0;
  int op = code & TPOP_OP_MASK;
  int32_t stored;
  switch (op) {
    case TPOP_WORD:
      // Words are reduced to one of two codes, so that HlTabFind can test them for equality.
      stored = (code & TPOP_MOD_CASE) != 0 ? HLTAB_CODE_CASE : TPOP_WORD;
      break;
    case TPOP_STEM:
    case TPOP_SOUNDEX:
      stored = op;
      break;
    case TPOP_WILDCARD:
    case TPOP_TYPO:
      // Patterns keep their full code, so lookups compare it through PatternKind.
      stored = code;
      break;
    default:
      return -2;
  }
  HlTabEntry* entry = HlTabEntryNew(gsv, table, text, stored, id);
  if (entry == nullptr) return -2;
  switch (op) {
    case TPOP_SOUNDEX:
      entry->next = table->soundex;
      table->soundex = entry;
      return 0;
    case TPOP_WILDCARD:
    case TPOP_TYPO:
      entry->next = table->patterns;
      table->patterns = entry;
      return 0;
    case TPOP_WORD:
      Count(stored == HLTAB_CODE_CASE ? table->cases : table->words);
      break;
    default:
      Count(table->stems);
      break;
  }
  // Words are hashed by their text and stems by their stem key. Both kinds share the buckets, so a
  // lookup has to check the code as well as the string.
  HlTabEntry*& bucket =
      table->buckets[UTL_strihash(gsv, static_cast<const char*>(entry->key)) % HLTAB_BUCKETS];
  entry->next = bucket;
  bucket = entry;
  return 0;
}

ZYN_API HlTabEntry* HlTabFind(Gsv* gsv, HlTab* table, const char* text, int32_t code, int32_t id) {
  if (table == nullptr || text == nullptr || text[0] == '\0') return nullptr;
  int op = code & TPOP_OP_MASK;
  KduLocale* locale = LocSessionLocale(gsv);
  if (op == TPOP_WILDCARD || op == TPOP_TYPO) {
    // Compares the pattern as written and does not run it: asking for abc does not return the
    // pattern ab*.
    for (HlTabEntry* e = table->patterns; e != nullptr; e = e->next) {
      if (PatternKind(e->code) == PatternKind(code) && IdMatches(id, e->id) &&
          locStricmp(locale, e->text, text) == 0) {
        return e;
      }
    }
    return nullptr;
  }
  int kind = (code & TPOP_MOD_CASE) != 0 ? HLTAB_CODE_CASE : op;
  if (kind == HLTAB_CODE_CASE || kind == TPOP_WORD) {
    for (HlTabEntry* e = table->buckets[UTL_strihash(gsv, text) % HLTAB_BUCKETS]; e != nullptr;
         e = e->next) {
      if (e->code != kind || !IdMatches(id, e->id)) continue;
      bool same = kind == HLTAB_CODE_CASE ? locStreq(CSetCurrent(gsv), e->text, text) != 0
                                          : locStricmp(locale, e->text, text) == 0;
      if (same) return e;
    }
    return nullptr;
  }
  if (kind == TPOP_STEM) {
    // The key may lie in the shared buffer, so it is valid only until the next stem is built on
    // this table.
    const char* key = StemKey(gsv, text, table->stem_buffer);
    for (HlTabEntry* e = table->buckets[UTL_strihash(gsv, key) % HLTAB_BUCKETS]; e != nullptr;
         e = e->next) {
      if (e->code == TPOP_STEM && IdMatches(id, e->id) &&
          locStricmp(locale, static_cast<const char*>(e->key), key) == 0) {
        return e;
      }
    }
    return nullptr;
  }
  if (kind == TPOP_SOUNDEX) {
    uint32_t sound = SoundexOf(gsv, text);
    // Sound codes are compared as numbers along the whole list, as these entries are not hashed.
    for (HlTabEntry* e = table->soundex; e != nullptr; e = e->next) {
      if (e->code == TPOP_SOUNDEX && IdMatches(id, e->id) &&
          *static_cast<const uint32_t*>(e->key) == sound) {
        return e;
      }
    }
  }
  return nullptr;
}
