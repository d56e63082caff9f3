// The free-text lexer object "LexFtq": words, punctuation and white space the way free-text
// queries are split, joined words (e-mail, R&D, a.m) kept together.
//
// Bytes of 128 and above count as letters, so that the bytes of a multibyte character stay in
// one word.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/summary.h>
#include "runtime/locale/loc_lib.h"

namespace {

// Longer runs are split: the byte that finds the buffer full goes back on the stack and starts the
// next token.
constexpr int kMaxToken = 1024;
constexpr int kSignalSegment = 256;
constexpr int kSignalEnd = -1;

// head must stay the first member, since Of turns the LexStd pointer that callers hold back into a
// LexFtq by a plain cast.
struct LexFtq {
  LexStd head;
  int stack[4];
  int depth;
  char text[kMaxToken + 1];
};

LexFtq* Of(LexStd* o) {
  return reinterpret_cast<LexFtq*>(o);
}

bool AlNum(Gsv* gsv, int c) {
  if (c < 0 || c > 255) return false;
  if (c >= 128) return true;
  return (locCtype(LocSessionLocale(gsv), static_cast<uint32_t>(c)) & (LOC_LETTER | LOC_DIGIT)) !=
         0;
}

bool White(Gsv* gsv, int c) {
  if (c < 0 || c > 255) return false;
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
         (c < 128 && (locCtype(LocSessionLocale(gsv), static_cast<uint32_t>(c)) & LOC_WHITE));
}

bool Joiner(int c) {
  // The test c > 0 matters because strchr also finds the terminating zero, so a zero byte would
  // otherwise count as a joiner.
  return c > 0 && c < 128 && strchr("!@#$%&*-_?.:;/'", c) != nullptr;
}

bool Ordinary(int c) {
  return c >= 0 && c <= 255;
}

// Bytes put back come out before the source is asked again, the last one put back first.
int Take(LexFtq* l, int (*read)(Gsv*, uintptr_t), uintptr_t argument) {
  if (l->depth > 0) return l->stack[--l->depth];
  return read(l->head.gsv, argument);
}

void Back(LexFtq* l, int c) {
  if (l->depth < 4) l->stack[l->depth++] = c;
}

int Reset(LexStd* o) {
  return LexFtqReset(o);
}

// The segment signal passes through as token 256, while the end signal, being negative, does not
// fit the unsigned token and becomes LEX_NO_TOKEN. In both cases *text is null.
int Match(LexStd* o, LexSourceFn source, uintptr_t argument, char** text, uint16_t* token) {
  int type = 0;
  int r = LexFtqNext(o, source, argument, text, &type);
  if (r != 0) {
    *token = 0;
    return r;
  }
  *token = type == kSignalEnd ? LEX_NO_TOKEN : static_cast<uint16_t>(type);
  return 0;
}

int Destroy(LexStd* o) {
  return LexFtqFree(o);
}

}  // namespace

extern "C" {

ZYN_API int LexFtqNew(Gsv* gsv, LexStd** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* l = static_cast<LexFtq*>(HEAP_alloc(gsv, nullptr, sizeof(LexFtq), HEAP_NO_COLOR));
  if (l == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  l->head.gsv = gsv;
  l->head.name = "LexFtq";
  l->head.reset = Reset;
  l->head.match = Match;
  l->head.destroy = Destroy;
  *out = &l->head;
  return 0;
}

ZYN_API int LexFtqReset(LexStd* object) {
  if (object == nullptr) return -2;
  Of(object)->depth = 0;
  return 0;
}

ZYN_API int LexFtqFree(LexStd* object) {
  if (object == nullptr) return -2;
  HEAP_free(object->gsv, nullptr, object);
  return 0;
}

ZYN_API int LexFtqNext(LexStd* object, int (*read)(Gsv*, uintptr_t), uintptr_t argument,
                       char** text, int* type) {
  if (text != nullptr) *text = nullptr;
  if (type != nullptr) *type = 0;
  if (object == nullptr || read == nullptr || text == nullptr || type == nullptr) return -2;
  LexFtq* l = Of(object);
  Gsv* gsv = object->gsv;
  int c = Take(l, read, argument);
  if (c == kSignalSegment || c == kSignalEnd) {
    *type = c;
    return 0;
  }
  // Values below -1 are the reader's error codes and go to the caller unchanged. One met inside a
  // token is put back, so the finished token comes first and the code on the next call.
  if (c < kSignalEnd) return c;
  int n = 0;
  l->text[n++] = static_cast<char>(c);
  if (AlNum(gsv, c)) {
    for (;;) {
      int d = Take(l, read, argument);
      if (AlNum(gsv, d) && n < kMaxToken) {
        l->text[n++] = static_cast<char>(d);
        continue;
      }
      // A joiner needs a look at the byte after it. In "a.m. " the first dot is followed by m and
      // both are kept; the second is followed by a blank, so the word ends as "a.m". Two free
      // places are needed because joiner and letter are added together.
      if (Joiner(d) && n <= kMaxToken - 2) {
        int e = Take(l, read, argument);
        if (AlNum(gsv, e)) {
          l->text[n++] = static_cast<char>(d);
          l->text[n++] = static_cast<char>(e);
          continue;
        }
        // The later byte goes back first, so that Take hands out d before e.
        Back(l, e);
      }
      Back(l, d);
      break;
    }
    *type = TOKEN_WORD;
  } else if (!White(gsv, c)) {
    for (;;) {
      int d = Take(l, read, argument);
      // Ordinary keeps signals and error codes out: they are neither letters nor white space and
      // would otherwise be stored as bytes.
      if (Ordinary(d) && !AlNum(gsv, d) && !White(gsv, d) && n < kMaxToken) {
        l->text[n++] = static_cast<char>(d);
        continue;
      }
      Back(l, d);
      break;
    }
    *type = TOKEN_PUNCT;
  } else {
    for (;;) {
      int d = Take(l, read, argument);
      if (White(gsv, d) && n < kMaxToken) {
        l->text[n++] = static_cast<char>(d);
        continue;
      }
      Back(l, d);
      break;
    }
    *type = TOKEN_WHITE;
  }
  l->text[n] = '\0';
  *text = l->text;
  return 0;
}

}  // extern "C"
