// The hand-written word lexer: words, punctuation, sentence ends, white space and line breaks,
// with the character classes of the current locale and no definitions.
//
// Tokens hold at most LEX_HW_MAX_TOKEN bytes. Characters read but not consumed (at most two: a
// full stop after a word and the character after it) wait in hw_held; they are counted, so any
// value, a NUL byte included, waits safely. A run of white space after the last line feed of a
// line break becomes a deferred white-space token, kept in the ring's space.
#include <cstring>

#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"
#include "runtime/lexer/lex_internal.h"

using namespace zyn_lex;

namespace {

constexpr int kMax = LEX_HW_MAX_TOKEN;
constexpr int kAlnumBits = LOC_DIGIT | LOC_LETTER;
constexpr int kWhiteBit = LOC_WHITE;
constexpr uint8_t kAlnum = 1;  // hw_class bits
constexpr uint8_t kWhite = 2;

// The classes of the 256 bytes in the current locale, made once per locale rather than asked of
// the locale for every character.
void Classes(LEX* lexer, const CSetClassifier& classes) {
  for (uint32_t c = 0; c < 256; ++c) {
    int ctype = classes.Ctype(c);
    lexer->hw_class[c] = static_cast<uint8_t>(((ctype & kAlnumBits) ? kAlnum : 0) |
                                              ((ctype & kWhiteBit) ? kWhite : 0));
  }
  lexer->hw_locale = classes.locale;
  lexer->hw_classes = 1;
}

struct Scanner {
  Gsv* gsv;
  LEX* lexer;
  LexSourceFn source;
  uintptr_t argument;

  int Next() {
    LEX* x = lexer;
    if (x->hw_held_count == 0) return source(gsv, argument);
    int c = x->hw_held[0];
    x->hw_held[0] = x->hw_held[1];
    --x->hw_held_count;
    return c;
  }
  void Unread(int c) {
    LEX* x = lexer;
    x->hw_held[1] = x->hw_held[0];
    x->hw_held[0] = c;
    ++x->hw_held_count;
  }
  // Values that are not bytes are in no class.
  int Class(int c) const { return static_cast<unsigned>(c) <= 255u ? lexer->hw_class[c] : 0; }
  bool Alnum(int c) const { return (Class(c) & kAlnum) != 0; }
  bool White(int c) const { return (Class(c) & kWhite) != 0; }
};

bool SentenceEnd(int c) {
  return c == '.' || c == '?' || c == '!';
}

int Finish(char* t, int n, int token) {
  t[n] = '\0';
  return token;
}

// t holds n bytes of white space ending with a line feed.
int LineBreaks(Scanner& sc, char* t, int n) {
  int feeds = 0, after_last = 0;
  for (int i = 0; i < n; ++i)
    if (t[i] == '\n') ++feeds, after_last = i + 1;
  int c = 0;
  bool ended = false;  // a character ended the run (rather than the size)
  while (n < kMax) {
    c = sc.Next();
    if (!sc.White(c)) {
      ended = true;
      break;
    }
    t[n++] = static_cast<char>(c);
    if (c == '\n') ++feeds, after_last = n;
  }
  int token = feeds >= 2 ? LEX_HW_BREAKS : LEX_HW_LINE;
  if (after_last < n) {
    // The white space of the next line becomes a token of its own, after this one.
    LEX* x = sc.lexer;
    memcpy(x->ring, t + after_last, static_cast<size_t>(n - after_last));
    x->ring[n - after_last] = '\0';
    x->hw_deferred = 1;
  }
  if (ended) sc.Unread(c);
  return Finish(t, after_last, token);
}

}  // namespace

extern "C" {

ZYN_API int LEX_hw_reset(Gsv* gsv, LEX* lexer) {
  if (lexer == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (!(lexer->flags & LEX_FLAG_STATIC)) {
    FreeNfa(gsv, lexer->nfa);
    FreeDfa(gsv, lexer->dfa);
    FreeMemo(gsv, lexer->memo);
    lexer->nfa = nullptr;
    lexer->dfa = nullptr;
    lexer->memo = nullptr;
    lexer->count = 0;
  }
  lexer->flags = LEX_FLAG_HANDWRITTEN | (lexer->flags & LEX_FLAG_STATIC);
  lexer->hw_held_count = 0;
  lexer->hw_deferred = 0;
  lexer->pushed = 0;
  lexer->pending = 0;
  lexer->hw_classes = 0;
  lexer->text[0] = '\0';
  return 0;
}

ZYN_API int LEX_hw_match(Gsv* gsv, LEX* lexer, char** text, LexSourceFn source,
                         uintptr_t argument) {
  if (text != nullptr) *text = lexer != nullptr ? lexer->text : nullptr;
  if (lexer == nullptr || source == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  return HwMatch(gsv, lexer, source, argument);
}

}  // extern "C"

int zyn_lex::HwMatch(Gsv* gsv, LEX* lexer, LexSourceFn source, uintptr_t argument) {
  // The current locale's classes, through the locale package's hook.
  const CSetClassifier classes(gsv);
  if (!lexer->hw_classes || lexer->hw_locale != classes.locale) Classes(lexer, classes);
  char* t = lexer->text;
  if (lexer->hw_deferred) {
    lexer->hw_deferred = 0;
    size_t n = strlen(lexer->ring);
    memcpy(t, lexer->ring, n + 1);
    return LEX_HW_WHITE;
  }
  Scanner sc{gsv, lexer, source, argument};
  int c = sc.Next();
  if (static_cast<unsigned>(c) > 255u) return Finish(t, 0, c);
  int n = 0;
  t[n++] = static_cast<char>(c);
  if (sc.Alnum(c)) {
    while (n < kMax) {
      int d = sc.Next();
      if (sc.Alnum(d)) {
        t[n++] = static_cast<char>(d);
        continue;
      }
      if (d == '.' && n < kMax - 2) {
        // A full stop between two letters or digits stays inside the word.
        int e = sc.Next();
        if (sc.Alnum(e)) {
          t[n++] = '.';
          t[n++] = static_cast<char>(e);
          continue;
        }
        sc.Unread(e);
      }
      sc.Unread(d);
      break;
    }
    return Finish(t, n, LEX_HW_WORD);
  }
  if (c == '\n') return LineBreaks(sc, t, n);
  if (!sc.White(c)) {
    const bool sentence = SentenceEnd(c);
    while (n < kMax) {
      int d = sc.Next();
      bool more = sentence ? (SentenceEnd(d) || d == ' ' || d == '\t')
                           : (static_cast<unsigned>(d) <= 255u && !sc.Alnum(d) && !sc.White(d) &&
                              !SentenceEnd(d));
      if (!more) {
        sc.Unread(d);
        break;
      }
      t[n++] = static_cast<char>(d);
    }
    return Finish(t, n, sentence ? LEX_HW_SENTENCE : LEX_HW_PUNCT);
  }
  while (n < kMax) {
    int d = sc.Next();
    if (!sc.White(d)) {
      sc.Unread(d);
      break;
    }
    t[n++] = static_cast<char>(d);
    if (d == '\n') return LineBreaks(sc, t, n);
  }
  return Finish(t, n, LEX_HW_WHITE);
}
