// What the n-gram build and the accelerator share: the word range of a word list, the word scan,
// and reading slices of the trigram columns.
#ifndef ZYN_INDEX_WORDLISTS_NGM_INTERNAL_H
#define ZYN_INDEX_WORDLISTS_NGM_INTERNAL_H

#include <cstdint>
#include <cstring>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ngram.h>

#include "runtime/locale/loc_lib.h"

namespace ngm {

constexpr uint32_t kMaxWords = 1u << 24;  // word numbers are 24 bits
constexpr int kText = 257;                // a word of at most 256 bytes and its NUL

// The words an n-gram file numbers: the kind-1 range of a level-2 word list (whose texts begin
// with their class character), else every entry of the word field.
struct Range {
  int field = -1;
  int32_t first = 0;
  int32_t count = 0;
  bool marked = false;  // the texts begin with a class character
};
int WordRange(Gsv* gsv, FwHandle* h, Range* range);

// Calls fn(upper, length, word, variants) once per group of consecutive words that are equal but
// for case: the group's first word upper-cased (locUppercpy), its length, its word number and the
// number of further words in the group. Sends the progress messages when progress is set.
// 0, -2 after a read failure, or fn's non-zero result.
template <typename Fn>
int WordScan(Gsv* gsv, FwHandle* h, const Range& range, bool progress, Fn fn);

template <typename Fn>
int WordScan(Gsv* gsv, FwHandle* h, const Range& range, bool progress, Fn fn) {
  constexpr int32_t kBlock = 65536, kTake = 65280;
  KduLocale* locale = LocSessionLocale(gsv);
  auto* block = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, kBlock, HEAP_NO_COLOR));
  if (block == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_MEMORY);
    return -2;
  }
  // The group's first word (as stored, for the case-blind comparison) and its upper-cased form.
  char first[kText] = "", upper[kText] = "";
  int32_t group = -1;
  uint32_t variants = 0;
  const int32_t total = range.count;
  const int32_t step = total >= 8388608 ? total / 32 : 262144;
  int32_t next_report = step;
  int rc = 0;
  const int32_t end = range.first + range.count;
  for (int32_t r = range.first; r < end && rc == 0;) {
    if (KDBF_read_column(gsv, h->database, range.field, r, end, block, kBlock) != 0) {
      rc = -2;
      break;
    }
    block[kBlock - 1] = '\0';
    int32_t used = 0, taken = 0;
    while (r + taken < end && used < kTake && rc == 0) {
      const char* p = block + used;
      const size_t n = strnlen(p, static_cast<size_t>(kBlock - used));
      const char* text = range.marked && n > 0 ? p + 1 : p;
      const int32_t word = r + taken - range.first;
      if (group >= 0 && locStricmp(locale, first, text) == 0) {
        ++variants;
      } else {
        if (group >= 0) rc = fn(upper, static_cast<int>(strlen(upper)), uint32_t(group), variants);
        const size_t length = strnlen(text, kText - 1);
        memcpy(first, text, length);
        first[length] = '\0';
        locUppercpy(locale, upper, first, kText);
        upper[kText - 1] = '\0';
        group = word;
        variants = 0;
      }
      used += static_cast<int32_t>(n) + 1;
      ++taken;
      if (progress && word + 1 >= next_report) {
        MSG_message(gsv, MCLASS_TRACE, NGM_M_PROGRESS,
                    static_cast<int>(int64_t{word + 1} * 100 / total), total);
        next_report += step;
      }
    }
    if (taken == 0) break;
    r += taken;
  }
  if (rc == 0 && group >= 0)
    rc = fn(upper, static_cast<int>(strlen(upper)), uint32_t(group), variants);
  if (rc == 0 && progress && total > step)
    MSG_message(gsv, MCLASS_TRACE, NGM_M_PROGRESS, 100, total);
  HEAP_free_huge(gsv, nullptr, block);
  return rc;
}

// Reads count entries of a 3-character column from first into out (3 bytes each); 0 or -2.
int ReadTrigrams(Gsv* gsv, KdbHandle* db, int field, int32_t first, int32_t count, char* out);

// The number of a trigram (3 upper-case characters) through the three columns: 0 with *number,
// or with *number -1 when no word has it; -2.
int TrigramFind(Gsv* gsv, const NgmInfo* info, const char* trigram, int32_t* number);

// The text of word number w of the range into out (kText bytes), without its class character;
// false when it cannot be read.
bool ReadWord(Gsv* gsv, FwHandle* h, const Range& range, uint32_t w, char* out);

// Whether the session's character set suits n-grams and Shift-Or patterns (kind 1 or 2, or none).
bool CharsetSuits(Gsv* gsv);

}  // namespace ngm

#endif  // ZYN_INDEX_WORDLISTS_NGM_INTERNAL_H
