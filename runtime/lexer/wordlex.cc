// Word lexicons: lists of whole words compiled into a lexer, so that membership of a word is one
// match.
//
// Every word becomes the definition ^"word"$ with token 100; compiling adds the catch-all .|\n
// with token 101. A probe is in the lexicon when one match over its bytes returns 100 with all of
// them: the end of the probe stands in for the line end. The word is quoted, so that characters of
// the expression language in it ("c++", "a.b", "f(x)") stand for themselves; a double quote in a
// word is written as the escape \".
#include <cstring>
#include <new>
#include <string>

#include <zyn/heap.h>
#include <zyn/strutil.h>
#include "runtime/lexer/lex_internal.h"
#include "runtime/lexer/lexer_lib.h"

struct WordLex {
  LEX* lexer;
  int case_sensitive;  // 0: words and probes are upper-cased
  int compiled;
  int catch_all;  // the catch-all definition was added
};

using namespace zyn_lex;

namespace {

constexpr uint16_t kWordToken = 100;
constexpr uint16_t kOtherToken = 101;

// Reports code and gives the lexicon's failure result.
int Refuse(Gsv* gsv, int code) {
  Fail(gsv, code);
  return -2;
}

// The definition that matches word, and nothing else, as a whole line.
std::string WordDefinition(const char* word) {
  std::string d = "^";
  bool quoted = false;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p == '"') {
      if (quoted) d += '"';
      quoted = false;
      d += "\\\"";
      continue;
    }
    if (!quoted) d += '"';
    quoted = true;
    d += *p;
  }
  if (quoted) d += '"';
  return d + "$";
}

int AddWord(Gsv* gsv, WordLex* lexicon, const char* word) {
  try {
    std::string w = word;
    if (!lexicon->case_sensitive) STR_toupper_buf(gsv, w.data(), static_cast<int>(w.size() + 1));
    return LEX_token(gsv, lexicon->lexer, WordDefinition(w.c_str()).c_str(), kWordToken) == 0 ? 0
                                                                                              : -2;
  } catch (const std::bad_alloc&) {
    return Refuse(gsv, LEX_E_NOMEM);
  }
}

struct ProbeSource {
  const char* text;
  static int Next(Gsv*, uintptr_t argument) {
    auto* s = reinterpret_cast<ProbeSource*>(argument);
    return *s->text != '\0' ? static_cast<unsigned char>(*s->text++) : -1;
  }
};

}  // namespace

extern "C" {

ZYN_API int WordLexCreate(Gsv* gsv, WordLex** out, int case_sensitive) {
  if (out == nullptr) return Refuse(gsv, LEX_E_BAD_LEXER);
  *out = nullptr;
  auto* lexicon = static_cast<WordLex*>(HEAP_alloc(gsv, nullptr, sizeof(WordLex), HEAP_NO_COLOR));
  LEX* lexer = lexicon != nullptr ? LEX_create(gsv) : nullptr;
  if (lexer == nullptr) {
    HEAP_free(gsv, nullptr, lexicon);
    return Refuse(gsv, LEX_E_NOMEM);
  }
  *lexicon = WordLex{lexer, case_sensitive != 0 ? 1 : 0, 0, 0};
  *out = lexicon;
  return 0;
}

ZYN_API int WordLexDestroy(Gsv* gsv, WordLex* lexicon) {
  if (lexicon == nullptr) return 0;
  LEX_destroy(gsv, lexicon->lexer);
  HEAP_free(gsv, nullptr, lexicon);
  return 0;
}

}  // extern "C"

int WordLexRefuseChange(Gsv* gsv, WordLex* lexicon) {
  if (lexicon == nullptr) return Refuse(gsv, LEX_E_BAD_LEXER);
  if (lexicon->compiled) return Refuse(gsv, LEX_E_COMPILED);
  return 0;
}

extern "C" {

ZYN_API int WordLexAddWord(Gsv* gsv, WordLex* lexicon, const char* word) {
  if (lexicon == nullptr || word == nullptr) return Refuse(gsv, LEX_E_BAD_LEXER);
  if (lexicon->compiled) return Refuse(gsv, LEX_E_COMPILED);
  return AddWord(gsv, lexicon, word);
}

ZYN_API int WordLexCompile(Gsv* gsv, WordLex* lexicon) {
  if (lexicon == nullptr) return Refuse(gsv, LEX_E_BAD_LEXER);
  if (lexicon->compiled) return 0;
  if (!lexicon->catch_all) {
    if (LEX_token(gsv, lexicon->lexer, ".|\n", kOtherToken) != 0) return -2;
    lexicon->catch_all = 1;
  }
  if (LEX_compile(gsv, lexicon->lexer) != 0) return -2;
  lexicon->compiled = 1;
  return 0;
}

ZYN_API int WordLexSaveCompiled(Gsv* gsv, WordLex* lexicon, const char* name) {
  if (WordLexCompile(gsv, lexicon) != 0) return -2;
  return LEX_save(gsv, lexicon->lexer, name);
}

ZYN_API int WordLexLoadCompiled(Gsv* gsv, WordLex* lexicon, const char* name) {
  if (lexicon == nullptr) return Refuse(gsv, LEX_E_BAD_LEXER);
  // The saved lexicon replaces what the lexicon holds only once it has loaded.
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) return Refuse(gsv, LEX_E_NOMEM);
  int r = LEX_load(gsv, lexer, name);
  if (r != 0) {
    LEX_destroy(gsv, lexer);
    return r;
  }
  LEX_destroy(gsv, lexicon->lexer);
  lexicon->lexer = lexer;
  lexicon->compiled = 1;
  lexicon->catch_all = 1;
  return 0;
}

ZYN_API int WordLexWordInLex(Gsv* gsv, WordLex* lexicon, const char* word) {
  if (lexicon == nullptr || word == nullptr) return Refuse(gsv, LEX_E_BAD_LEXER);
  if (WordLexCompile(gsv, lexicon) != 0) return -2;
  char* upper = nullptr;
  if (!lexicon->case_sensitive) {
    upper = HeapUpperCopy(gsv, word);
    if (upper == nullptr) return Refuse(gsv, LEX_E_NOMEM);
  }
  const char* probe = upper != nullptr ? upper : word;
  ProbeSource source{probe};
  LEX_reset(gsv, lexicon->lexer);
  char* text = nullptr;
  int r = LEX_match(gsv, lexicon->lexer, &text, ProbeSource::Next,
                    reinterpret_cast<uintptr_t>(&source));
  // The whole probe must be the word: a line feed inside it would end a shorter one.
  int in = r == kWordToken && text != nullptr && strcmp(text, probe) == 0 ? 1 : 0;
  HEAP_free_huge(gsv, nullptr, upper);
  return r < -1 ? r : in;
}

}  // extern "C"
