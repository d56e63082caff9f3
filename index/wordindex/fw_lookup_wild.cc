// Pattern lookups: the words of a kind that match a wildcard pattern, lie within a number of
// errors of a term (typo), or resemble it (fuzzy).
//
// A wildcard narrows the words first to those that begin with its literal prefix (found through
// the word tree). A pure prefix pattern ("abc*") then needs no test unless it is case-sensitive.
// Otherwise the words are filtered by the record database (a compiled Shift-Or pattern where the
// character set allows, else the wildcard matcher), or, over more than 10000 words of a word list
// with an n-gram file, proposed by the n-gram accelerator (<zyn/ngram.h>).
#include <algorithm>
#include <cstring>

#include <zyn/bitvec.h>
#include <zyn/charset.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ngram.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include <zyn/wildcard.h>
#include "index/wordindex/fw_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int kText = 257;
constexpr int32_t kAcceleratedFrom = 10000;  // words; smaller ranges are filtered

struct Range {
  int field = -1;
  int32_t first = 0;
  int32_t count = 0;
};

bool CharsetSuits(Gsv* gsv) {
  const KduCharSet* cs = CSetCurrent(gsv);
  return cs == nullptr || cs->kind == 1 || cs->kind == CSET_KIND_SINGLEBYTE;
}

// The word field of the term's kind and its range: every entry, or the kind's in level 2.
int KindRange(Gsv* gsv, FwHandle* h, int kind, Range* r) {
  int index = fw::kNoField;
  r->field = FwSchemaListFields(gsv, h->schema, kind, &index);
  if (r->field < 0) return -2;
  if (h->schema->level == 2) return FwClassRangeGet(gsv, h, kind, &r->first, &r->count);
  r->first = 0;
  r->count = KDBF_num_entries(gsv, h->database, r->field);
  return r->count < 0 ? -2 : 0;
}

// The first entry of [first, end) not below key, ignoring case (the table is in collation
// order, so a search gives a place near it and a short walk the exact one); -1 on failure.
int32_t FirstNotBelow(Gsv* gsv, FwHandle* h, int kind, const Range& r, const char* key) {
  const int32_t end = r.first + r.count;
  FwBtKey k{0, key, kind, kdbfn_stricmp};
  if (h->schema->level == 2) k.mark = static_cast<uint8_t>(WordKindToMark(kind));
  int32_t e = -1;
  if (FwBtreeFind(gsv, h, FW_TREE_WORDS, &k, &e) < 0) return -1;
  e = std::clamp(e, r.first, end);
  KduLocale* locale = LocSessionLocale(gsv);
  char text[kText];
  auto below = [&](int32_t entry, bool* failed) {
    const char* t = FwDidEntryRead(gsv, h, kind, entry, text, kText - 1);
    if (t == nullptr) {
      *failed = true;
      return false;
    }
    return locStricmp(locale, t, key) < 0;
  };
  bool failed = false;
  while (e > r.first && !below(e - 1, &failed) && !failed) --e;
  while (e < end && !failed && below(e, &failed)) ++e;
  return failed ? -1 : e;
}

// Narrows the range to the words that begin with prefix, ignoring case: 0, or -2 after the
// message; an empty range when none does.
int PrefixRange(Gsv* gsv, FwHandle* h, int kind, const char* prefix, Range* r) {
  const size_t n = strlen(prefix);
  if (n == 0) return 0;
  const int32_t low = FirstNotBelow(gsv, h, kind, *r, prefix);
  if (low < 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_PREFIX_LOW, prefix);
    return -2;
  }
  // The high end: the last word below the prefix with its last character made the next one.
  char key[kText];
  STR_0ncpy(gsv, key, prefix, kText);
  const uint32_t last = static_cast<uint8_t>(key[n - 1]);
  const uint32_t next = STR_nextchari(gsv, last);
  int32_t high = r->first + r->count - 1;
  if (next != 0 && next <= 0xFF && next != last) {
    key[n - 1] = static_cast<char>(next);
    const int32_t beyond = FirstNotBelow(gsv, h, kind, *r, key);
    if (beyond < 0) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_PREFIX_HIGH, prefix);
      return -2;
    }
    high = beyond - 1;
  }
  if (low >= r->first && high >= low && high < r->first + r->count) {
    r->count = high - low + 1;
    r->first = low;
  } else {
    r->count = 0;
  }
  return 0;
}

// Filters the range with an operator and its argument (a text, or a compiled pattern for the
// Shift-Or operator): 0 with *out the result or null; FW_E_WITHHELD; -2.
int Filter(Gsv* gsv, FwLookupResult** out, HEAP* heap, FwHandle* h, int kind, const Range& r,
           int op, const char* argument, const char* shown) {
  const uint64_t work_size = std::min<uint64_t>(256 * uint64_t(r.count), 32768);
  void* work = fw::Alloc(gsv, nullptr, std::max<uint64_t>(work_size, 256), FW_E_LOOKUP_MEMORY);
  auto* bits =
      static_cast<uint8_t*>(fw::Alloc(gsv, nullptr, uint64_t(r.count) / 8 + 1, FW_E_LOOKUP_MEMORY));
  if (work == nullptr || bits == nullptr) {
    fw::Free(gsv, nullptr, work);
    fw::Free(gsv, nullptr, bits);
    return FW_E_LOOKUP_MEMORY;
  }
  int rc = KDBF_filter(gsv, h->database, r.field, r.first, r.first + r.count, op, argument, bits,
                       work, static_cast<int32_t>(std::max<uint64_t>(work_size, 256)), BIT_B,
                       h->schema->level == 2 ? 1 : 0);
  if (rc != 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_FILTER, shown);
    rc = -2;
  } else {
    FwLookupBuilder b{heap, nullptr, 0, static_cast<int32_t>(h->max_terms)};
    int32_t n = 0;
    rc = FwLookupFromBitmap(gsv, &b, kind, bits, r.first, r.count, &n);
    if (rc == 0) *out = b.result;
    if (rc != 0 && rc != FW_E_WITHHELD) rc = FW_E_LOOKUP_MEMORY;
  }
  fw::Free(gsv, nullptr, work);
  fw::Free(gsv, nullptr, bits);
  return rc;
}

// The accelerator's word numbers as entries of the range.
void ToEntries(FwLookupResult* r, int32_t first) {
  for (int32_t i = 0; i < r->count; ++i) r->entries[i] += first;
}

}  // namespace

extern "C" {

ZYN_API int FwLookupWild(Gsv* gsv, FwLookupResult** out, HEAP* heap, FwHandle* handle,
                         const FwLookupCursor* term, int case_flag) {
  *out = nullptr;
  FwLookupCursor c;
  if (FwLookupCopy(gsv, term, &c) == nullptr) return -2;
  const char* pattern = c.text != nullptr ? c.text : "";
  Range r;
  if (KindRange(gsv, handle, c.kind, &r) != 0) return -2;
  char prefix[kText * 2] = "";
  if (strlen(pattern) >= kText) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_PATTERN, pattern);
    return -2;
  }
  const int pure = STR_wildcard_prefix(gsv, pattern, prefix);
  if (pure < 0) return -2;
  if (PrefixRange(gsv, handle, c.kind, prefix, &r) != 0) return -2;
  if (r.count <= 0) return 0;
  if (pure == 1 && !case_flag) {
    FwLookupBuilder b{heap, nullptr, 0, static_cast<int32_t>(handle->max_terms)};
    int32_t n = 0;
    const int rc = FwLookupFromBitmap(gsv, &b, c.kind, nullptr, r.first, r.count, &n);
    if (rc == 0) *out = b.result;
    return rc == 0 || rc == FW_E_WITHHELD ? rc : FW_E_LOOKUP_MEMORY;
  }
  if (CharsetSuits(gsv)) {
    ShiftOrPattern* compiled = nullptr;
    if (ShiftOrPatternCompile(gsv, nullptr, &compiled, pattern, 0, case_flag) == 0) {
      int rc = 1;
      // The n-gram file numbers the words of kind 1 only.
      if (handle->ngram != nullptr && r.count > kAcceleratedFrom && c.kind == FW_KIND_WORD) {
        NgmAcclResult* a = nullptr;
        rc = NgramAccl(gsv, &a, heap, handle, &c, compiled);
        if (rc == 0 && a != nullptr) {
          ToEntries(a, r.first);
          *out = a;
        }
      }
      if (rc == 1)
        rc = Filter(gsv, out, heap, handle, c.kind, r, TPOP_TYPOEQUAL,
                    reinterpret_cast<const char*>(compiled), pattern);
      ShiftOrPatternDestroy(compiled);
      return rc;
    }
  }
  if (STR_wildcard_test(gsv, pattern, 0, 0) < 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_PATTERN, pattern);
    return -2;
  }
  return Filter(gsv, out, heap, handle, c.kind, r,
                case_flag ? (TPOP_MATCHES | TPOP_MOD_CASE) : TPOP_MATCHES, pattern, pattern);
}

ZYN_API int FwLookupTypo(Gsv* gsv, FwLookupResult** out, HEAP* heap, FwHandle* handle,
                         const FwLookupCursor* term) {
  *out = nullptr;
  FwLookupCursor c;
  if (FwLookupCopy(gsv, term, &c) == nullptr) return -2;
  const char* text = c.text != nullptr ? c.text : "";
  Range r;
  if (KindRange(gsv, handle, c.kind, &r) != 0) return -2;
  ShiftOrPattern* compiled = nullptr;
  const int errors = c.qualifier == 0 ? 2 : static_cast<int>(std::min<uint32_t>(c.qualifier, 255));
  if (!CharsetSuits(gsv) || ShiftOrPatternCompile(gsv, nullptr, &compiled, text, errors, 0) != 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_PATTERN, text);
    return -2;
  }
  const int rc = r.count > 0 ? Filter(gsv, out, heap, handle, c.kind, r, TPOP_TYPOEQUAL,
                                      reinterpret_cast<const char*>(compiled), text)
                             : 0;
  ShiftOrPatternDestroy(compiled);
  return rc;
}

ZYN_API int FwLookupFuzzy(Gsv* gsv, FwLookupResult** out, HEAP* heap, FwHandle* handle,
                          const FwLookupCursor* term) {
  *out = nullptr;
  FwLookupCursor c;
  if (FwLookupCopy(gsv, term, &c) == nullptr) return -2;
  // The n-gram file numbers the words of kind 1 only.
  if (c.kind != FW_KIND_WORD) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_PATTERN, c.text != nullptr ? c.text : "");
    return -2;
  }
  Range r;
  if (KindRange(gsv, handle, c.kind, &r) != 0) return -2;
  NgmAcclResult* a = nullptr;
  const int rc = NgramAccl(gsv, &a, heap, handle, &c, nullptr);
  if (rc != 0) {
    FwLookupFree(gsv, a);
    return -2;
  }
  if (a != nullptr) {
    ToEntries(a, r.first);
    *out = a;
  }
  return 0;
}

}  // extern "C"
