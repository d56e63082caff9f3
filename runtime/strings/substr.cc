// Substring and word-wise tests, upper-casing and the next character in sort order.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/strutil.h>
#include <zyn/wildcard.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

// Finds one text inside another, either byte for byte, by characters regardless of case, or as a
// run of whole words, and adds helpers for upper-casing and for the successor of a character in
// the sort order. The searches return 1 for a hit and 0 otherwise, and take a negative length to
// mean a NUL-terminated string. The word search first splits its pattern into a fixed table, then
// walks the text with the same word scanner, trying each text word as a possible start. Offsets
// and lengths are in bytes, while the character set iterators decide how far one character
// reaches.
constexpr int kMaxPatternWords = 32;
// Room shared by all words of one pattern together, not a limit for each word.
constexpr int kMaxPatternText = 131;

bool SameIgnoringCase(Gsv* session, uint32_t a, uint32_t b) {
  if (a == b) return true;
  uint32_t ua = CSetTextToUpper(session, a);
  // An upper-case value of 0 never counts as equal, so such characters match only themselves.
  return ua != 0 && ua == CSetTextToUpper(session, b);
}

bool IsWordChar(Gsv* session, uint32_t c, bool pattern) {
  // Wildcards are part of a word only in the pattern; in the text they are judged by their class
  // like any other character.
  if (pattern && (c == '*' || c == '?')) return true;
  return (CSetTextCtype(session, c) & (LOC_DIGIT | LOC_LETTER)) != 0;
}

struct Word {
  uint32_t start;   // byte offset
  uint32_t length;  // bytes
};

// The next word of text[0..limit) from it; false when none is left.
bool NextWord(KduCharSet* cs, Gsv* session, CSetStringIteratorState* it, uint32_t limit,
              bool pattern, Word* word) {
  uint32_t c;
  for (;;) {
    if (it->position >= limit || locCurrChar(cs, it, &c) == 0) return false;
    if (IsWordChar(session, c, pattern)) break;
    locNextChar(cs, it, &c);
  }
  word->start = it->position;
  while (it->position < limit && locCurrChar(cs, it, &c) != 0 && IsWordChar(session, c, pattern))
    locNextChar(cs, it, &c);
  // A multibyte character can begin before limit and end after it: with limit 5, a two-byte one at
  // offset 4 leaves position at 6. Clamping keeps the word's length inside the caller's text.
  if (it->position > limit) it->position = limit;
  word->length = it->position - word->start;
  return true;
}

uint32_t FirstChar(KduCharSet* cs, const char* s) {
  CSetStringIteratorState it;
  CSetInitStringIteratorState(nullptr, cs, &it, s, 0);
  uint32_t c = 0;
  locCurrChar(cs, &it, &c);
  return c;
}

bool WordsEqual(KduCharSet* cs, Gsv* session, const char* a, const char* b, uint32_t n,
                bool case_sensitive) {
  if (case_sensitive) return memcmp(a, b, n) == 0;
  // Step both in the current set; the byte lengths are equal already.
  char* ca = const_cast<char*>(a);
  char* cb = const_cast<char*>(b);
  CSetStringIteratorState ia, ib;
  CSetInitStringIteratorState(nullptr, cs, &ia, ca, 0);
  CSetInitStringIteratorState(nullptr, cs, &ib, cb, 0);
  while (ia.position < n && ib.position < n) {
    uint32_t x, y;
    if (locNextChar(cs, &ia, &x) == 0 || locNextChar(cs, &ib, &y) == 0) return false;
    if (!SameIgnoringCase(session, x, y)) return false;
  }
  // Characters equal apart from case may differ in byte length, so one side can reach n while the
  // other still has characters left; that is no match.
  return ia.position == ib.position;
}

}  // namespace

extern "C" {

ZYN_API int STR_substr(Gsv*, const char* needle, const char* haystack, int needle_length,
                       int haystack_length) {
  if (needle == nullptr || haystack == nullptr) return 0;
  size_t n = needle_length < 0 ? strlen(needle) : static_cast<size_t>(needle_length);
  size_t h = haystack_length < 0 ? strlen(haystack) : static_cast<size_t>(haystack_length);
  if (n == 0) return 1;
  if (n > h) return 0;
  for (size_t start = 0; start + n <= h; ++start) {
    size_t k = 0;
    while (k < n && haystack[start + k] != '\0' && haystack[start + k] == needle[k]) ++k;
    // Must come before the NUL test below: after a full match start + k can equal h, one past the
    // bytes the caller vouched for.
    if (k == n) return 1;
    // A NUL ends the haystack even when the given length goes on, so no later start is tried.
    if (haystack[start + k] == '\0') return 0;
  }
  return 0;
}

ZYN_API int STR_isubstr(Gsv* gsv, const char* needle, const char* haystack, int needle_length,
                        int haystack_length) {
  if (needle == nullptr || haystack == nullptr) return 0;
  uint32_t n = needle_length < 0 ? static_cast<uint32_t>(strlen(needle))
                                 : static_cast<uint32_t>(needle_length);
  uint32_t h = haystack_length < 0 ? static_cast<uint32_t>(strlen(haystack))
                                   : static_cast<uint32_t>(haystack_length);
  if (n == 0) return 1;
  if (n > h) return 0;
  KduCharSet* cs = CSetCurrent(gsv);
  Gsv* session = gsv;
  CSetStringIteratorState start;
  CSetInitStringIteratorState(gsv, cs, &start, haystack, 0);
  while (start.position + n <= h) {
    CSetStringIteratorState hi = start, ni;
    CSetInitStringIteratorState(gsv, cs, &ni, needle, 0);
    for (;;) {
      if (ni.position >= n) return 1;
      uint32_t x, y;
      if (locNextChar(cs, &ni, &x) == 0) return 1;
      // The haystack ran out before the needle, and later starts have even less text left, so the
      // whole search ends here.
      if (hi.position >= h || locNextChar(cs, &hi, &y) == 0) return 0;
      if (!SameIgnoringCase(session, x, y)) break;
    }
    uint32_t c;
    // Moves on by a whole character, so a comparison never begins in the middle of a multibyte
    // one.
    if (locNextChar(cs, &start, &c) == 0) break;
  }
  return 0;
}

ZYN_API int STR_subtoken(Gsv* gsv, const char* pattern, const char* text, int pattern_length,
                         int text_length, int case_sensitive) {
  if (pattern == nullptr || text == nullptr || text_length == 0) return 0;
  uint32_t plen = pattern_length < 0 ? static_cast<uint32_t>(strlen(pattern))
                                     : static_cast<uint32_t>(pattern_length);
  uint32_t tlen =
      text_length < 0 ? static_cast<uint32_t>(strlen(text)) : static_cast<uint32_t>(text_length);
  KduCharSet* cs = CSetCurrent(gsv);
  Gsv* session = gsv;

  struct PatternWord {
    char text[kMaxPatternText + 1];
    uint32_t length;
    uint32_t first;
    bool wild;
  };
  PatternWord words[kMaxPatternWords];
  int count = 0;
  uint32_t used = 0;
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, cs, &it, pattern, 0);
  Word w;
  while (count < kMaxPatternWords && NextWord(cs, session, &it, plen, true, &w)) {
    uint32_t take = w.length;
    // With 120 bytes used, a 20-byte word keeps its first 11; the next word then gets 0 and ends
    // the loop. Words beyond the room or the table take no part in the match.
    if (used + take > kMaxPatternText) take = kMaxPatternText - used;
    if (take == 0) break;
    PatternWord& p = words[count++];
    memcpy(p.text, pattern + w.start, take);
    p.text[take] = '\0';
    p.length = take;
    used += take;
    p.wild = memchr(p.text, '*', take) != nullptr || memchr(p.text, '?', take) != nullptr;
    p.first = FirstChar(cs, p.text);
    if (!case_sensitive) p.first = CSetTextToUpper(session, p.first);
  }
  if (count == 0) return 0;

  auto matches = [&](const PatternWord& p, const Word& t) {
    if (p.wild) {
      // The matcher gets a NUL-terminated copy of at most 255 bytes. It works on bytes and folds
      // only a to z, so ? stands for one byte here, unlike the character-wise comparison of plain
      // words.
      char word[256];
      uint32_t n = t.length < sizeof word - 1 ? t.length : sizeof word - 1;
      memcpy(word, text + t.start, n);
      word[n] = '\0';
      return STR_wildcard_match(gsv, p.text, word, static_cast<int>(n), case_sensitive ? 0 : 1) !=
             0;
    }
    if (t.length != p.length) return false;
    uint32_t first = FirstChar(cs, text + t.start);
    if (!case_sensitive) first = CSetTextToUpper(session, first);
    if (first != p.first) return false;
    return WordsEqual(cs, session, p.text, text + t.start, t.length, case_sensitive != 0);
  };

  CSetStringIteratorState start;
  CSetInitStringIteratorState(gsv, cs, &start, text, 0);
  Word first_word;
  while (NextWord(cs, session, &start, tlen, false, &first_word)) {
    if (matches(words[0], first_word)) {
      // The run is followed on a copy, so a failed try resumes at the second word of that run.
      // Pattern "a a b" in "a a a b" fails from the first word and succeeds from the second.
      CSetStringIteratorState rest = start;
      int k = 1;
      Word t;
      while (k < count && NextWord(cs, session, &rest, tlen, false, &t) && matches(words[k], t))
        ++k;
      if (k == count) return 1;
    }
  }
  return 0;
}

ZYN_API char* STR_toupper_buf(Gsv* gsv, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return buffer;
  char* scratch = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size), HEAP_NO_COLOR | HEAP_NO_ZERO));
  if (scratch == nullptr) return buffer;
  CSetTextUppercpy(gsv, scratch, buffer, size);
  // The result is cut to size - 1 bytes to leave room for the NUL: a size of 8 keeps at most 7.
  size_t n = strnlen(scratch, static_cast<size_t>(size - 1));
  memcpy(buffer, scratch, n);
  buffer[n] = '\0';
  HEAP_free_huge(gsv, nullptr, scratch);
  return buffer;
}

// Null text is treated as empty. The caller owns the returned copy, which is null when the
// allocation fails.
ZYN_API char* HeapUpperCopy(Gsv* gsv, const char* text) {
  if (text == nullptr) text = "";
  uint32_t n = static_cast<uint32_t>(strlen(text)) + 1;
  char* copy = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, n, HEAP_NO_COLOR));
  if (copy == nullptr) return nullptr;
  CSetTextUppercpy(gsv, copy, text, static_cast<int>(n));
  return copy;
}

ZYN_API uint32_t STR_nextchari(Gsv* gsv, uint32_t character) {
  Gsv* session = gsv;
  uint32_t value = CSetTextSortValue(session, character);
  uint32_t next = 0;
  CSetTextOrdinalChar(session, value + 1, &next);
  // If the neighbour is the same letter in the other case, one more step is taken: were "A" and
  // "a" at sort values 40 and 41, asking for "A" would give the character at 42.
  if (CSetTextToUpper(session, next) == CSetTextToUpper(session, character))
    CSetTextOrdinalChar(session, value + 2, &next);
  return next;
}

}  // extern "C"
