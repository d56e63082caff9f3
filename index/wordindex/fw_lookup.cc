// Word lookup: from a query term to the entries of the word table whose lists must be read (the
// word and its case variants, the words of its stem or its soundex code), collected into a
// lookup result.
//
// The word table is sorted by kind and then by the locale's collation, which orders case variants
// next to each other, so the variants of a word are its neighbours. Stem and soundex classes are
// runs of the cluster columns STEMDEX and SOUNDEX that share a toggle bit.
#include <algorithm>
#include <cstring>

#include <zyn/doclists.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/sort.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include "index/wordindex/fw_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int kScratch = 774;  // folded term, stem and two entry texts
// The 256 bytes plus one for the terminator. Two such texts take 514 bytes of the scratch block,
// which leaves 260 of its 774 for the folded term or the stem; the two share that place.
constexpr int kText = 257;     // a term or entry text of at most 256 bytes

// Header and entries form one block, so one free releases both. A negative n counts as 0, and the
// product is taken in 64 bits so that a large n cannot wrap.
uint64_t ResultBytes(int32_t n) {
  return sizeof(FwLookupResult) + 4 * uint64_t{static_cast<uint32_t>(std::max(n, 0))};
}

int32_t Maximum(const FwLookupBuilder* b) {
  return b->maximum > 0 ? b->maximum : static_cast<int32_t>(FW_DEFAULT_MAX_TERMS);
}

// A kind outside the range has no flags, which keeps the index inside kinds and makes a stem or
// soundex query on it fall back to a plain word lookup.
uint8_t TypeFlags(const FwHandle* h, int kind) {
  return kind >= FW_KIND_WORD && kind <= FW_KIND_ATTR ? h->schema->kinds[kind].type_flags : 0;
}

// Soundex finds of level-2 tables: the entries carry their class character.
int SoundexAdapter(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  char text[kText];
  // The comparison takes a terminated string, so the entry is copied and closed here. A negative
  // size becomes 0 and anything over 256 bytes is cut.
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(size, 0)), kText - 1);
  memcpy(text, entry, n);
  text[n] = '\0';
  return FwSoundexCompare(LocSessionLocale(gsv), static_cast<uint32_t>(key), text);
}

// Reads entry's text into out (kText bytes); false on failure.
bool EntryText(Gsv* gsv, KdbHandle* db, int field, int32_t entry, char* out) {
  out[0] = '\0';
  if (KDBF_read_entry(gsv, db, field, entry, out, kText - 1) != 0) return false;
  // The read may fill all 256 bytes, so the last byte of the buffer is set to end the text in that
  // case too.
  out[kText - 1] = '\0';
  return true;
}

// Uses the same limit as FwLookupAppend: with a maximum of 100, 99 entries are full. The append
// drops further entries silently, so without this test the walks in CaseVariants would go on
// reading entries for nothing.
bool Full(const FwLookupBuilder* b) {
  return b->result != nullptr && b->result->count + 1 >= Maximum(b);
}

// Collects e and the neighbours that equal its text but for case.
int CaseVariants(Gsv* gsv, FwHandle* h, int field, int32_t e, FwLookupBuilder* b, char* scratch) {
  KdbHandle* db = h->database;
  char* base = scratch;
  char* other = scratch + kText;
  if (!EntryText(gsv, db, field, e, base)) return -2;
  // The found entry goes in before its neighbours, so a limit reached during the walks costs
  // variants and not the match itself.
  if (FwLookupAppend(gsv, reinterpret_cast<uintptr_t>(b), 0, e) != 0) return -2;
  KduLocale* locale = LocSessionLocale(gsv);
  // The variants lie side by side, so the first text that differs ends the walk. With variants at
  // 7, 8 and 9 and a hit at 8, the entries are collected as 8, 7, 9; FwLookup sorts them
  // afterwards.
  for (int32_t i = e - 1; i >= 0 && !Full(b); --i) {
    if (!EntryText(gsv, db, field, i, other)) return -2;
    if (locStricmp(locale, base, other) != 0) break;
    if (FwLookupAppend(gsv, reinterpret_cast<uintptr_t>(b), 0, i) != 0) return -2;
  }
  const int32_t n = KDBF_num_entries(gsv, db, field);
  if (n < 0) return -2;
  for (int32_t i = e + 1; i < n && !Full(b); ++i) {
    if (!EntryText(gsv, db, field, i, other)) return -2;
    if (locStricmp(locale, base, other) != 0) break;
    if (FwLookupAppend(gsv, reinterpret_cast<uintptr_t>(b), 0, i) != 0) return -2;
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API FwLookupCursor* FwLookupCopy(Gsv* gsv, const FwLookupCursor* cursor, FwLookupCursor* copy) {
  (void)gsv;
  // Without a copy the caller's own cursor is changed in place, despite the const. The text itself
  // is shared in both cases; only the pointer to it is copied.
  FwLookupCursor* out = copy != nullptr ? copy : const_cast<FwLookupCursor*>(cursor);
  if (out != cursor) *out = *cursor;
  // A packed cursor carries its kind as a mark in the first character of the text. The mark is
  // turned into the kind and stepped over; a null text or an unknown mark gives null. As the kind
  // is then a plain one, FwLookupQueryTerm can copy the cursor again without losing another
  // character.
  if (out->kind == FW_KIND_PACKED) {
    const int kind = out->text != nullptr ? WordMarkToKind(static_cast<uint8_t>(out->text[0])) : 0;
    if (kind == 0) return nullptr;
    out->kind = kind;
    ++out->text;
  }
  return out;
}

// The builder travels as an integer because this function is also the callback that
// KdbExpandCluster calls for the entries of a stem or soundex cluster.
ZYN_API int FwLookupAppend(Gsv* gsv, uintptr_t builder, int32_t value, int32_t entry) {
  (void)value;
  auto* b = reinterpret_cast<FwLookupBuilder*>(builder);
  const int32_t count = b->result != nullptr ? b->result->count : 0;
  // A full result reports success, so a cluster with too many members yields a shortened result
  // and not an error.
  if (count + 1 >= Maximum(b)) return 0;
  if (b->result == nullptr || count >= b->capacity) {
    // The capacity grows 4, 12, 28, 60, which keeps reallocations few.
    const int32_t capacity = 2 * b->capacity + 4;
    FwLookupResult* r = nullptr;
    if (b->result == nullptr) {
      r = FwLookupResultNew(gsv, b->heap, capacity);
      if (r == nullptr) return -2;
    } else {
      r = static_cast<FwLookupResult*>(
          fw::Realloc(gsv, b->heap, b->result, ResultBytes(capacity), FW_E_LOOKUP_MEMORY));
      if (r == nullptr) return -2;
      // The entries lie behind the header in the same block, and the block may have moved, so the
      // pointer must be set again.
      r->entries = reinterpret_cast<int32_t*>(r + 1);
    }
    b->result = r;
    b->capacity = capacity;
  }
  b->result->entries[b->result->count++] = entry;
  return 0;
}

ZYN_API FwLookupResult* FwLookupResultNew(Gsv* gsv, HEAP* heap, int32_t n) {
  auto* r = static_cast<FwLookupResult*>(fw::Alloc(gsv, heap, ResultBytes(n), FW_E_LOOKUP_MEMORY));
  if (r == nullptr) return nullptr;
  // The heap is remembered because FwLookupFree is given only the result.
  r->heap = heap;
  r->entries = reinterpret_cast<int32_t*>(r + 1);
  return r;
}

ZYN_API int FwLookupFromBitmap(Gsv* gsv, FwLookupBuilder* builder, int kind, const uint8_t* bitmap,
                               int32_t first, int32_t bits, int32_t* count) {
  *count = 0;
  const int32_t maximum = Maximum(builder);
  int32_t n = 0;
  // The matches are counted first, so the result is allocated at its exact size and a count above
  // the maximum is refused before any allocation. Unlike FwLookupAppend, this accepts exactly the
  // maximum. A null bitmap stands for a range in which every entry matches.
  for (int32_t b = 0; b < bits; ++b) {
    if (bitmap != nullptr && !(bitmap[b >> 3] & (1u << (b & 7)))) continue;
    if (++n > maximum) return FW_E_WITHHELD;
  }
  if (n == 0) return 0;
  FwLookupResult* r = FwLookupResultNew(gsv, builder->heap, n);
  if (r == nullptr) return -2;
  // Bits are numbered from the low end of each byte: bit 10 is mask 4 of byte 1. With first 500,
  // bits 0 and 3 become entries 500 and 503, so the result is already ascending.
  for (int32_t b = 0; b < bits; ++b)
    if (bitmap == nullptr || (bitmap[b >> 3] & (1u << (b & 7)))) r->entries[r->count++] = first + b;
  r->kind = kind;
  // The builder's result pointer is replaced without being freed, so the builder must come in
  // empty.
  builder->result = r;
  builder->capacity = n;
  *count = n;
  return 0;
}

ZYN_API int FwLookupSort(Gsv* gsv, FwLookupResult* result, int kind, HEAP* heap) {
  if (result == nullptr) return -2;
  // Kind and heap are filled in only where they are still unset.
  if (result->kind == 0) result->kind = kind;
  if (result->heap == nullptr) result->heap = heap;
  int32_t* e = result->entries;
  if (result->count == 2) {
    if (e[0] > e[1]) std::swap(e[0], e[1]);
  } else if (result->count > 2) {
    SortQsort4(gsv, reinterpret_cast<uint32_t*>(e), static_cast<uint32_t>(result->count),
               reinterpret_cast<SortCompare4Fn>(static_cast<uintptr_t>(SORT_UNSIGNED_ASCENDING)));
  }
  return 0;
}

ZYN_API int FwLookupFree(Gsv* gsv, FwLookupResult* result) {
  if (result != nullptr) fw::Free(gsv, result->heap, result);
  return 0;
}

ZYN_API int FwLookupQueryTerm(Gsv* gsv, FwHandle* handle, int mode, const FwLookupCursor* cursor,
                              int32_t* entry) {
  *entry = -1;
  if (mode != FW_TREE_WORDS && mode != FW_TREE_STEMS) return -2;
  FwLookupCursor c;
  if (FwLookupCopy(gsv, cursor, &c) == nullptr) return -2;
  FwBtKey key{0, c.text, c.kind, nullptr};
  // Level-2 entries of all kinds share one table and begin with their class character, so the key
  // needs the mark of its kind.
  if (handle->schema->level == 2) key.mark = static_cast<uint8_t>(WordKindToMark(c.kind));
  if (mode == FW_TREE_STEMS) {
    key.compare = kdbfn_stemcmp;
  } else {
    const bool exact = c.op == TPOP_CASE || (c.op & TPOP_MOD_CASE) != 0;
    key.compare = exact ? kdbfn_strcmp : kdbfn_stricmp;
  }
  // FwLookup reads the return value as 0 for found, 1 for no such word and anything else as a
  // failure.
  return FwBtreeFind(gsv, handle, mode, &key, entry);
}

ZYN_API int FwLookup(Gsv* gsv, FwLookupResult** out, HEAP* heap, FwHandle* handle,
                     const FwLookupCursor* cursor) {
  *out = nullptr;
  FwLookupCursor c;
  if (FwLookupCopy(gsv, cursor, &c) == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_LOOKUP, cursor->text != nullptr ? cursor->text : "");
    return -2;
  }
  const char* term = c.text != nullptr ? c.text : "";
  int index = fw::kNoField;
  const int field = FwSchemaListFields(gsv, handle->schema, c.kind, &index);
  if (field < 0) return -2;
  char* scratch = static_cast<char*>(fw::Alloc(gsv, heap, kScratch, FW_E_LOOKUP_MEMORY));
  if (scratch == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_LOOKUP, term);
    return -2;
  }
  char* folded = scratch + 2 * kText;  // past the two texts CaseVariants uses
  const uint8_t flags = TypeFlags(handle, c.kind);
  int op = static_cast<int>(c.op & TPOP_OP_MASK);
  bool exact = (c.op & TPOP_MOD_CASE) != 0;
  if (c.op == TPOP_CASE) {
    op = TPOP_WORD;
    exact = true;
  }
  // A kind without the needed cluster column is searched for the word itself, in any case. This
  // must precede the folding below, which looks at the operator finally chosen.
  if ((op == TPOP_STEM && !(flags & FW_TYPE_STEM)) ||
      (op == TPOP_SOUNDEX && !(flags & FW_TYPE_SOUNDEX))) {
    op = TPOP_WORD;
    exact = false;
  }
  KduLocale* locale = LocSessionLocale(gsv);
  if (!(flags & FW_TYPE_CASE) && (op == TPOP_WORD || op == TPOP_WILDCARD)) {
    // Without a case column the index holds one form of each word, folded as it was built.
    if (handle->case_mode == 2)
      locLowercpy(locale, folded, term, kText - 1);
    else
      locUppercpy(locale, folded, term, kText - 1);
    // Ends the folded term after at most 255 bytes, whatever the length of the query term.
    folded[kText - 2] = '\0';
    term = folded;
    exact = true;
  }
  FwLookupBuilder b{heap, nullptr, 0, static_cast<int32_t>(handle->max_terms)};
  FwLookupCursor query = c;
  query.text = term;
  query.op = exact ? (TPOP_WORD | TPOP_MOD_CASE) : TPOP_WORD;
  KdbHandle* db = handle->database;
  const FwSchema* sc = handle->schema;
  int rc = 0;
  bool collected = false;
  switch (op) {
    case TPOP_WORD: {
      int32_t e = -1;
      rc = FwLookupQueryTerm(gsv, handle, FW_TREE_WORDS, &query, &e);
      if (rc == 0) {
        collected = true;
        // Variants are gathered only for a query that ignores case on a kind with a case column;
        // otherwise the single entry found is the whole answer.
        if (!exact && (flags & FW_TYPE_CASE))
          rc = CaseVariants(gsv, handle, field, e, &b, scratch);
        else
          rc = FwLookupAppend(gsv, reinterpret_cast<uintptr_t>(&b), 0, e);
      } else if (rc == 1) {
        // A word that is not in the index is no error: the call succeeds and the caller's result
        // stays null.
        rc = 0;
      }
      break;
    }
    case TPOP_STEM: {
      // Folding applies to word and wildcard queries only, so term still points outside the
      // scratch buffer and the stem can be written there. If stemming fails, the term serves as
      // its own stem.
      if (locStemcpy(gsv, folded, term, kText - 1) < 0) STR_0ncpy(gsv, folded, term, kText - 1);
      query.text = folded;
      int32_t position = -1;
      rc = FwLookupQueryTerm(gsv, handle, FW_TREE_STEMS, &query, &position);
      if (rc == 0) {
        collected = true;
        // The find gives one position in the stem column; the expansion from there hands the
        // members of its cluster to FwLookupAppend.
        rc = KdbExpandCluster(gsv, db, sc->stemdex_field, position, FwLookupAppend,
                              reinterpret_cast<uintptr_t>(&b));
      } else if (rc == 1) {
        rc = 0;
      }
      break;
    }
    case TPOP_SOUNDEX: {
      const uint32_t code = locSoundex(locale, term);
      int32_t position = -1, record = -1;
      rc =
          KDB_find(gsv, db, sc->soundex_field, field, 0, -1,
                   sc->level == 2 ? SoundexAdapter : kdbfn_soundexcmp, code, 1, &position, &record);
      if (rc == 0) {
        collected = true;
        rc = KdbExpandCluster(gsv, db, sc->soundex_field, position, FwLookupAppend,
                              reinterpret_cast<uintptr_t>(&b));
      } else if (rc == 1) {
        rc = 0;
      }
      break;
    }
    case TPOP_WILDCARD:
    case TPOP_TYPO:
    case TPOP_FUZZY: {
      // The pattern lookups make their result themselves; too many matches is quiet. The term
      // may be the folded copy in the scratch buffer, so that goes only after the lookup.
      FwLookupResult* r = nullptr;
      // The pattern lookups need the caller's full operator, not the word operator set for the
      // tree search.
      query.op = c.op;
      rc = op == TPOP_WILDCARD ? FwLookupWild(gsv, &r, heap, handle, &query, exact ? 1 : 0)
           : op == TPOP_TYPO   ? FwLookupTypo(gsv, &r, heap, handle, &query)
                               : FwLookupFuzzy(gsv, &r, heap, handle, &query);
      fw::Free(gsv, heap, scratch);
      if (rc == FW_E_WITHHELD) return rc;
      if (rc != 0) {
        MSG_message(gsv, MCLASS_ERROR, FW_E_LOOKUP, c.text != nullptr ? c.text : "");
        FwLookupFree(gsv, r);
        return rc;
      }
      *out = r;
      return 0;
    }
    default:
      break;
  }
  // From here on term may point into freed memory, which is why the message below takes its text
  // from the cursor.
  fw::Free(gsv, heap, scratch);
  if (rc != 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_LOOKUP, c.text != nullptr ? c.text : "");
    FwLookupFree(gsv, b.result);
    return -2;
  }
  if (collected && b.result != nullptr && b.result->count > 0) {
    FwLookupSort(gsv, b.result, c.kind, heap);
    *out = b.result;
  } else {
    FwLookupFree(gsv, b.result);
  }
  return 0;
}

}  // extern "C"
