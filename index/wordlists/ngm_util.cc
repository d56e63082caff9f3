// The pieces of the n-gram build and the accelerator that both use (ngm_internal.h): word ranges,
// words, and the three-level search of a trigram's number.
#include <algorithm>
#include <cstring>
#include <vector>

#include <zyn/charset.h>
#include <zyn/fw.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ngram.h>
#include "index/wordlists/ngm_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace ngm {

namespace {

// The fan-out between the levels: one level-2 entry stands for 256 trigrams and one level-1 entry
// for 256 * 256 = 65536. TrigramFind also sizes its buffer by it, so it is tied to how the levels
// were built.
constexpr int32_t kSlice = 256;

// Returns -2 so that a caller can report and fail in one statement.
int Damaged(Gsv* gsv, const NgmInfo* info, int32_t trigram, const char* why) {
  MSG_message(gsv, MCLASS_ERROR, NGM_E_DAMAGED, KDB_descriptor(gsv, info->database), trigram, why);
  return -2;
}

// The number of entries of the slice (count entries of 3 bytes) below key, and whether the entry
// there equals it.
int32_t Below(KduLocale* locale, const char* slice, int32_t count, const char* key, bool* hit) {
  // A lower-bound search: entries before low are below the key, entries from high on are not. It
  // needs the slice sorted by the order locStrncmp gives in this same locale. With 4 entries and
  // the key equal to entry 2, the range goes 0..4, 0..2, 2..2 and the result is 2 with a hit.
  int32_t low = 0, high = count;
  // The fourth byte stays 0, which ends the copied trigram for the comparison.
  char entry[4] = {};
  while (low < high) {
    const int32_t mid = (low + high) / 2;
    memcpy(entry, slice + 3 * mid, 3);
    if (locStrncmp(locale, entry, key, 3) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  *hit = false;
  // low equals count when all entries are below the key or the slice is empty; there is then no
  // entry to compare.
  if (low < count) {
    memcpy(entry, slice + 3 * low, 3);
    *hit = locStrncmp(locale, entry, key, 3) == 0;
  }
  return low;
}

}  // namespace

int WordRange(Gsv* gsv, FwHandle* h, Range* range) {
  *range = Range{};
  range->field = h->schema->text_field;
  if (range->field < 0) return -2;
  // At level 2 the words are only one class within the text field, and their texts carry a leading
  // mark byte, which ReadWord skips. At other levels the range is the whole field from entry 0.
  if (h->schema->level == 2) {
    range->marked = true;
    return FwClassRangeGet(gsv, h, FW_KIND_WORD, &range->first, &range->count);
  }
  range->count = KDBF_num_entries(gsv, h->database, range->field);
  return range->count < 0 ? -2 : 0;
}

// Writes 3 bytes per entry to out, padded with zeros and without a terminator, so out needs 3 *
// count bytes. Both storage kinds end in this same form, which Below relies on.
int ReadTrigrams(Gsv* gsv, KdbHandle* db, int field, int32_t first, int32_t count, char* out) {
  if (count <= 0) return 0;
  const int kind = KDBF_type(gsv, db, field) & KDB_KIND_MASK;
  if (kind == KDB_FIX) {
    const int width = KDBF_physical_width(gsv, db, field);
    if (width < 1) return -2;
    std::vector<char> rows(static_cast<size_t>(count) * static_cast<size_t>(width) + 1);
    if (KDBF_read_column(gsv, db, field, first, first + count, rows.data(),
                         static_cast<int32_t>(rows.size())) != 0)
      return -2;
    for (int32_t i = 0; i < count; ++i) {
      memset(out + 3 * i, 0, 3);
      // Wider columns are cut to 3 bytes, and narrower ones keep the zeros set just before.
      memcpy(out + 3 * i, rows.data() + static_cast<size_t>(i) * width, std::min(width, 3));
    }
    return 0;
  }
  // Variable-width texts: each ended by its NUL, 3 bytes at most.
  std::vector<char> texts(static_cast<size_t>(count) * 4 + 1);
  if (KDBF_read_column(gsv, db, field, first, first + count, texts.data(),
                       static_cast<int32_t>(texts.size())) != 0)
    return -2;
  texts.back() = '\0';
  size_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    memset(out + 3 * i, 0, 3);
    // When the texts run out early, the remaining trigrams stay all zero.
    if (at >= texts.size()) continue;
    const size_t n = strnlen(texts.data() + at, texts.size() - at);
    memcpy(out + 3 * i, texts.data() + at, std::min<size_t>(n, 3));
    // Steps over the text and its NUL: for "ab" followed by "the", the second text starts at 3.
    at += n + 1;
  }
  return 0;
}

// A trigram that is not there is a success with *number at -1; -2 means a failed read or damaged
// levels.
int TrigramFind(Gsv* gsv, const NgmInfo* info, const char* trigram, int32_t* number) {
  *number = -1;
  KduLocale* locale = LocSessionLocale(gsv);
  KdbHandle* db = info->database;
  char slice[3 * kSlice];
  // The slice buffer holds 256 trigrams, so a longer level 1 must be refused before it is read.
  if (info->lev1 > kSlice) return Damaged(gsv, info, -1, "more than 256 level-1 entries");
  bool hit = false;
  // Level 1: every 65536th trigram.
  if (ReadTrigrams(gsv, db, info->fields[NGM_F_LEV1], 0, info->lev1, slice) != 0) return -2;
  const int32_t i = Below(locale, slice, info->lev1, trigram, &hit);
  int32_t found = -1;
  if (hit) {
    // Trigram 0 has no entry in the levels: entry i of level 1 is trigram 65536 * (i + 1).
    found = 65536 * (i + 1);
  } else {
    // Level 2: every 256th trigram, of the slice level 1 points at.
    const int32_t from2 = kSlice * i;
    // The last slice may be short or empty. With 300 level-2 entries and i = 1, from2 is 256 and
    // n2 is 44.
    const int32_t n2 = std::clamp(info->lev2 - from2, 0, kSlice);
    if (ReadTrigrams(gsv, db, info->fields[NGM_F_LEV2], from2, n2, slice) != 0) return -2;
    const int32_t m = Below(locale, slice, n2, trigram, &hit);
    if (hit) {
      found = kSlice * (from2 + m + 1);
    } else {
      // b counts the level-2 entries below the trigram, so the search ends in block b of the
      // trigrams. For trigram 70000, i = 1 and m = 17 give b = 273, from3 = 69888 and t = 112.
      const int32_t b = from2 + m;
      const int32_t from3 = kSlice * b;
      const int32_t n3 = std::clamp(info->trigrams - from3, 0, kSlice);
      if (ReadTrigrams(gsv, db, info->fields[NGM_F_TEXT], from3, n3, slice) != 0) return -2;
      const int32_t t = Below(locale, slice, n3, trigram, &hit);
      if (hit) found = from3 + t;
    }
  }
  // Only a hit in level 1 or 2 can lead past the end, since a level-3 hit lies within the clamped
  // slice. A trigram not found passes as -1.
  if (found >= info->trigrams)
    return Damaged(gsv, info, found, "a level entry beyond the trigrams");
  *number = found;
  return 0;
}

// w counts from the start of the range, not of the field. out needs kText bytes, as longer texts
// are cut to kText - 1 plus the NUL, and it is an empty string when the result is false.
bool ReadWord(Gsv* gsv, FwHandle* h, const Range& range, uint32_t w, char* out) {
  out[0] = '\0';
  if (w >= static_cast<uint32_t>(range.count)) return false;
  char buffer[kText + 1];
  if (KDBF_read_entry(gsv, h->database, range.field, range.first + static_cast<int32_t>(w), buffer,
                      kText) != 0)
    return false;
  buffer[kText] = '\0';
  // The mark byte is skipped only when there is one, so an empty text stays empty.
  const char* text = range.marked && buffer[0] != '\0' ? buffer + 1 : buffer;
  const size_t n = strnlen(text, kText - 1);
  memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

bool CharsetSuits(Gsv* gsv) {
  const KduCharSet* cs = CSetCurrent(gsv);
  // A session with no current character set is accepted too.
  return cs == nullptr || cs->kind == 1 || cs->kind == CSET_KIND_SINGLEBYTE;
}

}  // namespace ngm
