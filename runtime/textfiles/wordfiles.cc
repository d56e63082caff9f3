// Word sets and word lexicons read from list files: one entry a line; empty lines and lines that
// begin with "#" are skipped.
#include <new>
#include <string>

#include <zyn/lexer.h>
#include <zyn/txtfile.h>
#include "runtime/lexer/lexer_lib.h"

namespace {

int ReadList(Gsv* gsv, WordFind* set, const char* name) {
  TxtFile* reader = nullptr;
  if (TxtFileNew(gsv, &reader, name) != 0) return -2;
  int r = 0;
  const char* text = nullptr;
  int32_t length = 0;
  try {
    while (r == 0 && TxtFileRead(reader, &text, &length) == 0) {
      if (length == 0 || text[0] == '#') continue;
      if (!WordFindAddLine(gsv, set, std::string(text, static_cast<size_t>(length)))) r = -2;
    }
  } catch (const std::bad_alloc&) {
    r = -2;
  }
  TxtFileFree(reader);
  return r;
}

}  // namespace

extern "C" {

ZYN_API int WordFindCreateFromFile(Gsv* gsv, const char* name, WordFind** out) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || name == nullptr || out == nullptr) return -2;
  WordFind* set = WordFindNewSet(gsv);
  if (set == nullptr) return -2;
  if (ReadList(gsv, set, name) != 0) {
    WordFindFreeSet(set);
    return -2;
  }
  *out = set;
  return 0;
}

ZYN_API int WordLexLoadFromFile(Gsv* gsv, WordLex* lexicon, const char* name) {
  if (name == nullptr) return WordLexRefuseChange(gsv, nullptr);
  if (WordLexRefuseChange(gsv, lexicon) < 0) return -2;
  TxtFile* reader = nullptr;
  if (TxtFileNew(gsv, &reader, name) != 0) return -2;
  int r = 0;
  const char* text = nullptr;
  int32_t length = 0;
  while (r == 0 && TxtFileRead(reader, &text, &length) == 0) {
    if (length == 0 || text[0] == '#') continue;
    r = WordLexAddWord(gsv, lexicon, text);
  }
  TxtFileFree(reader);
  return r;
}

}  // extern "C"
