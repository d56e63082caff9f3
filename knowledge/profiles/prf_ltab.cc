// The leaf table: every distinct word, stem, soundex, wildcard, zone and zone-attribute leaf of
// a set, found by key through six hash tables and three wildcard sets.
//
// Texts of leaves are short: one below 18 bytes (with its NUL) goes into the "Text" pool of its
// size class (entries of 4, 6, ... 18 bytes, each pool made on first use), a longer one onto the
// table's heap. A soundex leaf keeps its packed code as its key and stores no text.
#include <string.h>

#include <zyn/charset.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Finds, makes and removes the leaves of a profile set, so that a word, zone or attribute test is
// looked up by its text and operator. The entry points for the three kinds only fix the kind and
// pass on to Find, Insert and Remove, which use a hash table chosen by TableOf or, for a wildcard
// operator, a pattern set. LtabCreate has to run first, and the node table must exist before a
// leaf is made, because each leaf takes an evaluation slot from it. A leaf's kind and operator
// decide where it is filed, so they must not change while it is there.
constexpr size_t kTextPoolLimit = 18;  // texts this long (with the NUL) or longer go to the heap

// Drops modifier bits such as TPOP_MOD_CASE, so that operators compare by their code alone.
int Low(uint16_t op) {
  return op & TPOP_OP_MASK;
}

// ---- Hash and equality functions of the six tables. ----

uint32_t HashCase(Gsv* gsv, const void* key) {
  return UTL_strhash(gsv, static_cast<const char*>(key));
}
int EqualCase(Gsv* gsv, const void* key, const void* item) {
  return locStreq(CSetCurrent(gsv), static_cast<const char*>(key), static_cast<const char*>(item));
}
// Has to be paired with EqualCaseless: spellings that differ only in case must hash alike, or the
// table would not get as far as comparing them.
uint32_t HashCaseless(Gsv* gsv, const void* key) {
  return UTL_strihash(gsv, static_cast<const char*>(key));
}
int EqualCaseless(Gsv* gsv, const void* key, const void* item) {
  // locStricmp gives 0 for equal texts while the table wants a nonzero answer, hence the
  // comparison with 0.
  return locStricmp(LocSessionLocale(gsv), static_cast<const char*>(key),
                    static_cast<const char*>(item)) == 0;
}
uint32_t HashSoundex(Gsv*, const void* key) {
  const auto code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
  // Folds the upper half into the lower one, so that codes differing only in their high bits still
  // differ in the low ones: 0x00120034 gives 0x00120026.
  return code ^ (code >> 16);
}
int EqualSoundex(Gsv*, const void* key, const void* item) {
  // Both pointers are packed codes and not addresses, so they are compared as values and must not
  // be followed.
  return key == item;
}

const void* SoundexKey(Gsv* gsv, const char* text) {
  return reinterpret_cast<const void*>(
      static_cast<uintptr_t>(locSoundex(LocSessionLocale(gsv), text)));
}

// The stem of text into out (PRF_TEXT_SIZE bytes); the word itself without a stemmer.
bool Stem(Gsv* gsv, const char* text, char* out) {
  // The limit leaves room for the NUL, which also makes the plain copy below fit when locStemcpy
  // reports failure.
  if (strlen(text) >= PRF_TEXT_SIZE) return false;
  if (locStemcpy(gsv, out, text, PRF_TEXT_SIZE) < 0) strcpy(out, text);
  return true;
}

// ---- Text storage. ----

int TextClass(size_t length) {
  // The length counts the NUL, and class c holds up to 2c + 4 bytes. Lengths 5 and 6 both give
  // class 1 (6 bytes), and 17 gives (17 - 3) / 2 = 7, the 18-byte class.
  return length <= 4 ? 0 : static_cast<int>((length - 3) / 2);
}

// The copy's place depends only on its length, which TextFree works out again from the text
// itself. A stored text must therefore not be shortened or lengthened in place.
char* TextNew(PrfSet* set, const char* text) {
  PrfLtab* t = set->ltab;
  const size_t length = strlen(text) + 1;
  if (length >= kTextPoolLimit) return HEAP_strcpy(set->gsv, t->heap, text, 0);
  const int c = TextClass(length);
  // The pool pointer stays null until a text of this class is first stored.
  if (t->text[c] == nullptr &&
      PrfPoolNew(set, &t->text[c], t->heap, "Text", static_cast<uint32_t>(2 * c + 4), 0) != 0)
    return nullptr;
  auto* copy = static_cast<char*>(PrfPoolAlloc(t->text[c]));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

void TextFree(PrfSet* set, const char* text) {
  if (text == nullptr) return;
  PrfLtab* t = set->ltab;
  // Must be the same sum and the same limit as in TextNew, or the text would go back to a place it
  // did not come from.
  const size_t length = strlen(text) + 1;
  if (length >= kTextPoolLimit)
    HEAP_free(set->gsv, t->heap, const_cast<char*>(text));
  else
    PrfPoolRelease(t->text[TextClass(length)], const_cast<char*>(text));
}

// The hash table of a hashed leaf of kind and op, or null for a wildcard (or an operator no
// table holds).
PrfHtab* TableOf(PrfLtab* t, int kind, uint16_t op) {
  // Wildcards are ruled out for every kind before the kind is looked at, so the zone and attribute
  // cases need no test of their own.
  if (Low(op) == TPOP_WILDCARD) return nullptr;
  switch (kind) {
    case PRF_KIND_WORD:
      // The case modifier is tested before the operator, so a stem with that modifier is filed
      // here under its text as written, without stemming.
      if ((op & TPOP_MOD_CASE) != 0 || Low(op) == TPOP_CASE) return t->case_words;
      if (Low(op) == TPOP_WORD) return t->words;
      if (Low(op) == TPOP_STEM) return t->stems;
      if (Low(op) == TPOP_SOUNDEX) return t->soundex;
      return nullptr;
    case PRF_KIND_ZONE:
      // Zones, like attributes, have one table whatever the remaining operator is, so two
      // operators with the same name meet in the same entry.
      return t->zones;
    case PRF_KIND_ATTR:
      return t->attrs;
    default:
      return nullptr;
  }
}

uint32_t* WildCountOf(PrfLtab* t, int kind) {
  return kind == PRF_KIND_ZONE   ? &t->wild_zone_count
         : kind == PRF_KIND_ATTR ? &t->wild_attr_count
                                 : &t->wild_word_count;
}

PrfNode* Find(PrfSet* set, int kind, const char* text, uint16_t op) {
  PrfLtab* t = set->ltab;
  Gsv* gsv = set->gsv;
  // Null text is simply not found.
  if (text == nullptr) return nullptr;
  if (Low(op) == TPOP_WILDCARD) {
    // Must agree with the rule by which Insert sets PRF_WILD_CASELESS: only a word pattern with
    // the case modifier is case-sensitive.
    const int caseless = kind != PRF_KIND_WORD || (op & TPOP_MOD_CASE) == 0;
    return reinterpret_cast<PrfNode*>(WildSetFind(LtabWildSetOf(set, kind), text, caseless));
  }
  PrfHtab* table = TableOf(t, kind, op);
  if (table == nullptr) return nullptr;
  // The table holds stems, so the text is stemmed before the lookup. A text too long to stem
  // cannot be there, as Insert refuses it too.
  if (table == t->stems) {
    char stem[PRF_TEXT_SIZE];
    if (!Stem(gsv, text, stem)) return nullptr;
    return reinterpret_cast<PrfNode*>(PrfHtabFind(gsv, table, stem));
  }
  if (table == t->soundex)
    return reinterpret_cast<PrfNode*>(PrfHtabFind(gsv, table, SoundexKey(gsv, text)));
  return reinterpret_cast<PrfNode*>(PrfHtabFind(gsv, table, text));
}

// Makes a leaf of kind and enters it in its table or wildcard set.
PrfNode* Insert(PrfSet* set, int kind, const char* text, uint16_t op) {
  PrfLtab* t = set->ltab;
  Gsv* gsv = set->gsv;
  // An empty text makes no leaf. Nothing here looks for an equal leaf either, so a caller that
  // wants one leaf per key calls the matching find function first.
  if (text == nullptr || text[0] == '\0') return nullptr;
  const bool wild = Low(op) == TPOP_WILDCARD;
  PrfHtab* table = TableOf(t, kind, op);
  if (!wild && table == nullptr) return nullptr;
  char stem[PRF_TEXT_SIZE];
  const char* key = text;
  if (table == t->stems) {
    if (!Stem(gsv, text, stem)) {
      PrfTooLong(gsv, "stem", strlen(text) + 1, PRF_TEXT_SIZE);
      return nullptr;
    }
    // The leaf stores the stem and not the word, which is what Find looks up.
    key = stem;
  }
  PrfNode* leaf = LtabLeafNew(set, key, op);
  if (leaf == nullptr) return nullptr;
  // LtabLeafNew marks each leaf as a word; the real kind has to be set before the leaf is filed,
  // since Remove and the relocation functions choose the table by it.
  leaf->kind = static_cast<uint8_t>(kind);
  if (wild) {
    auto* w = reinterpret_cast<PrfWild*>(leaf);
    if (kind != PRF_KIND_WORD || (op & TPOP_MOD_CASE) == 0) w->flags |= PRF_WILD_CASELESS;
    // When the pattern set refuses the entry, its text, slot and pool entry are given back one by
    // one, as no table knows the leaf yet. The 8 is the slot size LtabLeafNew asked for.
    if (WildSetInsert(LtabWildSetOf(set, kind), w) != 0) {
      TextFree(set, w->pattern);
      PrfSlotFree(set, leaf->slot, 8);
      PrfPoolRelease(set->pools[kPoolWild], leaf);
      return nullptr;
    }
    ++*WildCountOf(t, kind);
    return leaf;
  }
  PrfHtabInsert(gsv, table, reinterpret_cast<PrfLeaf*>(leaf));
  return leaf;
}

// Works from the leaf's own kind and operator, so the word, zone and attribute variants all do the
// same. It does not look at parent links; the caller must have dropped them.
int Remove(PrfSet* set, PrfNode* leaf) {
  if (leaf == nullptr) return -2;
  PrfLtab* t = set->ltab;
  Gsv* gsv = set->gsv;
  if (Low(leaf->op) == TPOP_WILDCARD) {
    auto* w = reinterpret_cast<PrfWild*>(leaf);
    // The count goes down only if the set really held the pattern, and not below zero.
    if (WildSetRemove(LtabWildSetOf(set, leaf->kind), w) == 0) {
      uint32_t* count = WildCountOf(t, leaf->kind);
      if (*count > 0) --*count;
    }
    TextFree(set, w->pattern);
    PrfSlotFree(set, leaf->slot, 8);
    PrfPoolRelease(set->pools[kPoolWild], leaf);
    return 0;
  }
  auto* l = reinterpret_cast<PrfLeaf*>(leaf);
  PrfHtab* table = TableOf(t, leaf->kind, leaf->op);
  // The leaf leaves its table while its key is still readable; the text is freed after that.
  if (table != nullptr) PrfHtabRemove(gsv, table, l);
  // A soundex key is a number in a pointer and has no text to free.
  if (table != t->soundex) TextFree(set, static_cast<const char*>(l->key));
  PrfSlotFree(set, leaf->slot, 8);
  PrfPoolRelease(set->pools[kPoolLeaf], leaf);
  return 0;
}

// Relocation of a hashed leaf: out of its table under the old entry, in under the new one.
int RelocateLeaf(void* owner, void* new_entry, void* old_entry) {
  auto* set = static_cast<PrfSet*>(owner);
  auto* moved = static_cast<PrfLeaf*>(new_entry);
  auto* old = static_cast<PrfLeaf*>(old_entry);
  PrfHtab* table = TableOf(set->ltab, moved->node.kind, moved->node.op);
  // Failure means the old entry was not in its table; then neither the table nor the links are
  // pointed at the new one.
  if (table == nullptr || PrfHtabRemove(set->gsv, table, old) != 0) return -2;
  PrfHtabReinsert(set->gsv, table, moved);
  PrfNodeRelocate(set, &moved->node, &old->node);
  return 0;
}

int RelocateWild(void* owner, void* new_entry, void* old_entry) {
  auto* set = static_cast<PrfSet*>(owner);
  auto* moved = static_cast<PrfWild*>(new_entry);
  auto* old = static_cast<PrfWild*>(old_entry);
  // The pattern set swaps the entry in place, so the wildcard count stays as it is.
  if (WildSetReplace(LtabWildSetOf(set, moved->node.kind), moved, old) != 0) return -2;
  PrfNodeRelocate(set, &moved->node, &old->node);
  return 0;
}

}  // namespace

char* LtabTextNew(PrfSet* set, const char* text) {
  return TextNew(set, text);
}

PrfHtab* LtabTableOf(PrfSet* set, int kind, uint16_t op) {
  return TableOf(set->ltab, kind, op);
}

uint32_t* LtabWildCount(PrfSet* set, int kind) {
  return WildCountOf(set->ltab, kind);
}

WildSet* LtabWildSetOf(PrfSet* set, int kind) {
  PrfLtab* t = set->ltab;
  return kind == PRF_KIND_ZONE   ? t->wild_zones
         : kind == PRF_KIND_ATTR ? t->wild_attrs
                                 : t->wild_words;
}

extern "C" {

ZYN_API int LtabCreate(PrfSet* set) {
  Gsv* gsv = set->gsv;
  HEAP* heap = HEAP_create(gsv, 0, 0, "PrfLtab");
  auto* t =
      heap != nullptr ? static_cast<PrfLtab*>(HEAP_alloc(gsv, heap, sizeof(PrfLtab), 0)) : nullptr;
  // Either the heap or the record may have failed; the set's table pointer is not yet touched.
  if (t == nullptr) {
    HEAP_destroy(gsv, heap);
    return PrfNoMemory(gsv, "LtabCreate");
  }
  t->gsv = gsv;
  t->set = set;
  t->heap = heap;
  // Set before the pools and tables are made, because LtabDestroy finds a half-built table through
  // it and does nothing when it is null.
  set->ltab = t;
  if (PrfPoolNew(set, &set->pools[kPoolLeaf], heap, "Leaf", sizeof(PrfLeaf), PRF_PER_PAGE_LEAF) !=
          0 ||
      PrfPoolNew(set, &set->pools[kPoolWild], heap, "Wild", sizeof(PrfWild), PRF_PER_PAGE_WILD) !=
          0 ||
      PrfHtabNew(gsv, &t->case_words, heap, 1024, HashCase, EqualCase) != 0 ||
      PrfHtabNew(gsv, &t->words, heap, 4096, HashCaseless, EqualCaseless) != 0 ||
      PrfHtabNew(gsv, &t->stems, heap, 4096, HashCase, EqualCase) != 0 ||
      PrfHtabNew(gsv, &t->soundex, heap, 64, HashSoundex, EqualSoundex) != 0 ||
      PrfHtabNew(gsv, &t->zones, heap, 256, HashCaseless, EqualCaseless) != 0 ||
      PrfHtabNew(gsv, &t->attrs, heap, 1024, HashCaseless, EqualCaseless) != 0 ||
      WildSetNew(set, &t->wild_words) != 0 || WildSetNew(set, &t->wild_zones) != 0 ||
      WildSetNew(set, &t->wild_attrs) != 0) {
    LtabDestroy(set);
    return PrfNoMemory(gsv, "LtabCreate");
  }
  return 0;
}

ZYN_API void LtabDestroy(PrfSet* set) {
  if (set == nullptr || set->ltab == nullptr) return;
  PrfLtab* t = set->ltab;
  WildSetFree(t->wild_words);
  WildSetFree(t->wild_zones);
  WildSetFree(t->wild_attrs);
  // Both pools lie on the table's heap, so the set must not keep pointers to them once it is
  // destroyed.
  set->pools[kPoolLeaf] = set->pools[kPoolWild] = nullptr;
  set->ltab = nullptr;
  // Takes the record, leaves, texts and hash tables in one go. The leaves' slots are not given
  // back to the node table.
  HEAP_destroy(set->gsv, t->heap);
}

// Makes a leaf that is in no table yet; Insert files it. A null text for a leaf that stores text
// is kept as an empty one.
ZYN_API PrfNode* LtabLeafNew(PrfSet* set, const char* text, uint16_t op) {
  PrfLtab* t = set->ltab;
  Gsv* gsv = set->gsv;
  const bool wild = Low(op) == TPOP_WILDCARD;
  PrfPool* pool = set->pools[wild ? kPoolWild : kPoolLeaf];
  auto* leaf = static_cast<PrfNode*>(PrfPoolAlloc(pool));
  const bool soundex = !wild && Low(op) == TPOP_SOUNDEX;
  const char* copy = nullptr;
  if (leaf != nullptr && !soundex) {
    copy = TextNew(set, text != nullptr ? text : "");
    if (copy == nullptr) {
      // The entry goes back when its text cannot be stored, so a failed call leaves nothing
      // behind.
      PrfPoolRelease(pool, leaf);
      leaf = nullptr;
    }
  }
  if (leaf == nullptr) {
    PrfNoMemory(gsv, "LtabLeafNew");
    return nullptr;
  }
  (void)t;
  leaf->kind = PRF_KIND_WORD;
  leaf->op = op;
  // Eight bytes are two 32-bit words of each document's evaluation area.
  leaf->slot = PrfSlotAlloc(set, 8);
  if (wild)
    reinterpret_cast<PrfWild*>(leaf)->pattern = copy;
  else
    reinterpret_cast<PrfLeaf*>(leaf)->key = soundex ? SoundexKey(gsv, text) : copy;
  return leaf;
}

ZYN_API PrfNode* LtabWordFind(PrfSet* set, const char* text, uint16_t op) {
  return Find(set, PRF_KIND_WORD, text, op);
}

ZYN_API PrfNode* LtabWordInsert(PrfSet* set, const char* text, uint16_t op) {
  return Insert(set, PRF_KIND_WORD, text, op);
}

ZYN_API int LtabWordRemove(PrfSet* set, PrfNode* leaf) {
  return Remove(set, leaf);
}

ZYN_API PrfNode* LtabZoneFind(PrfSet* set, const char* text, uint16_t op) {
  return Find(set, PRF_KIND_ZONE, text, op);
}

ZYN_API PrfNode* LtabZoneInsert(PrfSet* set, const char* text, uint16_t op) {
  return Insert(set, PRF_KIND_ZONE, text, op);
}

ZYN_API int LtabZoneRemove(PrfSet* set, PrfNode* leaf) {
  return Remove(set, leaf);
}

ZYN_API PrfNode* LtabAttrFind(PrfSet* set, const char* text, uint16_t op) {
  return Find(set, PRF_KIND_ATTR, text, op);
}

ZYN_API PrfNode* LtabAttrInsert(PrfSet* set, const char* text, uint16_t op) {
  return Insert(set, PRF_KIND_ATTR, text, op);
}

ZYN_API int LtabAttrRemove(PrfSet* set, PrfNode* leaf) {
  return Remove(set, leaf);
}

// Packing moves entries, so a leaf pointer held outside the tables and links is stale afterwards.
// The relocation functions mend the tables and links for each moved entry.
ZYN_API int LtabPack(PrfSet* set) {
  PrfPoolPack(set->pools[kPoolLeaf], set, RelocateLeaf);
  PrfPoolPack(set->pools[kPoolWild], set, RelocateWild);
  return 0;
}

}  // extern "C"
