// Word sets: case-insensitive tables of words with a 32-bit value each, made from an array or
// from the lines of a word list (the text-file package reads the list files). The table hashes
// words upper-cased and compares them ignoring case, both by the session's current locale. Word
// sets report nothing themselves: a failure gives -2 and leaves nothing behind.
#include <new>
#include <string>

#include <zyn/atol.h>
#include <zyn/charset.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"
#include "runtime/lexer/lex_internal.h"
#include "runtime/lexer/lexer_lib.h"

struct WordFind {
  Gsv* gsv;
  UtlHashTable* table;  // keys copied, values the words' numbers
};

namespace {

constexpr int kWhiteBit = LOC_WHITE;

uint16_t HashWord(Gsv* gsv, uintptr_t, int, const void* key) {
  return UTL_strihash(gsv, static_cast<const char*>(key));
}

int CompareWords(Gsv* gsv, uintptr_t, int, const void* a, const void* b) {
  return CSetTextStricmp(gsv, static_cast<const char*>(a), static_cast<const char*>(b));
}

}  // namespace

WordFind* WordFindNewSet(Gsv* gsv) {
  auto* set = static_cast<WordFind*>(HEAP_alloc(gsv, nullptr, sizeof(WordFind), HEAP_NO_COLOR));
  if (set == nullptr) return nullptr;
  set->gsv = gsv;
  if (UtlHashTableCreate(gsv, 0, UTL_HASH_COPY_KEYS, 0, HashWord, CompareWords, &set->table) != 0) {
    HEAP_free(gsv, nullptr, set);
    return nullptr;
  }
  return set;
}

void WordFindFreeSet(WordFind* set) {
  Gsv* gsv = set->gsv;
  UtlHashTableDestroy(set->table);
  HEAP_free(gsv, nullptr, set);
}

// Adds the word of one line of a word list (up to its first white space) with the number after
// it. False when the line holds a byte sequence the current character set does not know.
bool WordFindAddLine(Gsv* gsv, WordFind* set, const std::string& line) {
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  if (CSetInitStringIteratorState(gsv, cs, &it, line.c_str(), 0) != 0) return false;
  size_t word_end = std::string::npos, value_at = std::string::npos;
  for (;;) {
    size_t at = it.position;
    uint32_t code = 0;
    int n = locNextChar(cs, &it, &code);
    if (n == 0) break;
    if (n < 0) return false;
    bool white = (CSetTextCtype(gsv, code) & kWhiteBit) != 0;
    if (word_end == std::string::npos) {
      if (white) word_end = at;
    } else if (value_at == std::string::npos && !white) {
      value_at = at;
    }
  }
  std::string word = line.substr(0, word_end);
  int32_t value = value_at != std::string::npos ? STR_atol(line.c_str() + value_at) : 0;
  return UtlHashTableInsert(set->table, word.c_str(), static_cast<uintptr_t>(value)) == 0;
}

extern "C" {

ZYN_API int WordFindCreateFromArray(Gsv* gsv, const WordFindPair* pairs, WordFind** out) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || pairs == nullptr || out == nullptr) return -2;
  WordFind* set = WordFindNewSet(gsv);
  if (set == nullptr) return -2;
  for (const WordFindPair* p = pairs; p->word != nullptr; ++p) {
    if (UtlHashTableInsert(set->table, p->word, static_cast<uintptr_t>(p->value)) != 0) {
      WordFindFreeSet(set);
      return -2;
    }
  }
  *out = set;
  return 0;
}

ZYN_API int WordFindLookup(WordFind* set, const char* word, int32_t* value) {
  if (set == nullptr || word == nullptr) return -2;
  uintptr_t v = 0;
  if (UtlHashTableFind(set->table, word, &v) != 0) return -2;
  if (value != nullptr) *value = static_cast<int32_t>(v);
  return 0;
}

ZYN_API int WordFindDestroy(WordFind* set) {
  if (set == nullptr) return -2;
  Gsv* gsv = set->gsv;
  int r = UtlHashTableDestroy(set->table) == 0 ? 0 : -2;
  HEAP_free(gsv, nullptr, set);
  return r;
}

}  // extern "C"
