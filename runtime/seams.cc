// The stand-ins declared in seams.h. Each is the least behaviour its caller needs until the real
// package exists: packages with nothing to do yet succeed, threads are reported as unavailable,
// output slots go straight to the console, and character maps cannot be set.
#include "runtime/seams.h"

#include <errno.h>
#include <time.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zyn/charmap.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/wildcard.h>
#include "runtime/gsv.h"

extern "C" {

int CDB_initialize(Gsv*) {
  return 0;
}
int PREF_create(Gsv*) {
  return 0;
}
int PREF_destroy(Gsv*) {
  return 0;
}
int UTL_PREF_init(Gsv*, int*, char**) {
  return 0;
}

int KDATE_initialize(Gsv*) {
  return 0;
}

uint32_t KDATE_now(Gsv*) {
  // Seconds from 1904-01-01 to 1970-01-01.
  constexpr uint32_t kEpochOffset = 2082844800u;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec) + kEpochOffset;
}

uint32_t KDATE_from_system(Gsv*, int64_t seconds1970) {
  constexpr int64_t kEpochOffset = 2082844800;  // seconds from 1904-01-01 to 1970-01-01
  int64_t d = seconds1970 + kEpochOffset;
  return (d <= 0 || d > UINT32_MAX) ? 0 : static_cast<uint32_t>(d);
}

uint32_t KDATE_milli(Gsv*) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

char* KDATE_asctime(Gsv*) {
  static thread_local char text[32];
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local) == 0)
    text[0] = '\0';
  return text;
}

int KFLOAT_export(Gsv*, const void* value, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return -2;
  auto fail = [&] {
    const char err[] = "ERR";
    int n = size - 1 < 3 ? size - 1 : 3;
    memcpy(buffer, err, n);
    buffer[n] = '\0';
    return -2;
  };
  if (value == nullptr) return fail();
  const unsigned char* b = static_cast<const unsigned char*>(value);
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
  double d;
  memcpy(&d, &bits, sizeof d);
  if (d != d || d - d != 0) return fail();  // NaN or infinity
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, d);
  if (r.ec != std::errc()) return fail();
  size_t n = static_cast<size_t>(r.ptr - text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

int LocSetDateFormats(Gsv*, const char*, const char*) {
  return 0;
}

int KDBE_initialize(Gsv*) {
  return 0;
}

// Preferences: none are defined until the preference package exists.
const char* PREF_get_value_string(Gsv*, const char*) {
  return nullptr;
}

int CSetParse(Gsv* gsv, const char* path, KduCharSet*) {
  MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path ? path : "");
  return -2;
}

int KFLOAT_import(Gsv*, const char* text, void* out) {
  unsigned char* bytes = static_cast<unsigned char*>(out);
  if (bytes == nullptr) return -2;
  memset(bytes, 0, 8);
  if (text == nullptr || text[0] == '\0') return -2;
  char buffer[256];
  size_t n = strnlen(text, sizeof buffer - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  for (size_t i = 0; i < n; ++i)
    if (buffer[i] == ',') buffer[i] = '.';
  char* end = nullptr;
  double d = strtod(buffer, &end);
  if (end == buffer || *end != '\0') return -2;
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  for (int i = 7; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<unsigned char>(bits & 0xFFu);
  return 0;
}

int KDATE_import(Gsv*, const char*, uint32_t* date) {
  if (date != nullptr) *date = 0;
  return -2;
}

int KDATE_export(Gsv*, const char*, uint32_t, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return -2;
}

}  // extern "C"

// The hand-written word lexer, the only kind of lexer until the table-driven lexer lands: words
// (303), sentence ends (302), punctuation (304), white space (306) and line breaks (305, 301).
struct LEX {
  uint32_t flags;  // 128: hand-written
  char text[8192];
  int pending[2];  // characters read but not consumed, first first
  int pending_count;
  bool deferred_white;  // a 306 token waits in deferred
  char deferred[256];
};

namespace {

constexpr uint32_t kHandWritten = 128;
constexpr int kMaxToken = 250;

int LexNext(Gsv* gsv, LEX* lexer, LexSourceFn source, uintptr_t argument) {
  if (lexer->pending_count > 0) {
    int c = lexer->pending[0];
    lexer->pending[0] = lexer->pending[1];
    --lexer->pending_count;
    return c;
  }
  return source(gsv, argument);
}

void LexPushBack(LEX* lexer, int c) {
  lexer->pending[1] = lexer->pending[0];
  lexer->pending[0] = c;
  if (lexer->pending_count < 2) ++lexer->pending_count;
}

bool LexAlnum(Gsv* gsv, int c) {
  return c >= 0 && c <= 255 && (locCtype(gsv->locale, static_cast<uint32_t>(c)) & (4 | 32)) != 0;
}
bool LexWhite(Gsv* gsv, int c) {
  return c >= 0 && c <= 255 && (locCtype(gsv->locale, static_cast<uint32_t>(c)) & 8) != 0;
}
bool LexSentence(int c) {
  return c == '.' || c == '?' || c == '!';
}

// Line breaks: text holds n bytes ending with a line feed.
int LexLineBreaks(Gsv* gsv, LEX* lexer, int n, LexSourceFn source, uintptr_t argument) {
  char* t = lexer->text;
  int feeds = 0, last_end = 0;
  for (int i = 0; i < n; ++i)
    if (t[i] == '\n') ++feeds, last_end = i + 1;
  int c;
  for (;;) {
    c = LexNext(gsv, lexer, source, argument);
    if (!LexWhite(gsv, c) || n >= kMaxToken) break;
    t[n++] = static_cast<char>(c);
    if (c == '\n') ++feeds, last_end = n;
  }
  LexPushBack(lexer, c);
  if (last_end < n) {
    int rest = n - last_end;
    memcpy(lexer->deferred, t + last_end, static_cast<size_t>(rest));
    lexer->deferred[rest] = '\0';
    lexer->deferred_white = true;
  }
  t[last_end] = '\0';
  return feeds >= 2 ? 301 : 305;
}

}  // namespace

extern "C" {

LEX* LEX_create(Gsv* gsv) {
  auto* lexer = static_cast<LEX*>(HEAP_alloc_huge(gsv, nullptr, sizeof(LEX), 3));
  if (lexer != nullptr) memset(static_cast<void*>(lexer), 0, sizeof(LEX));
  return lexer;
}

int LEX_hw_reset(Gsv*, LEX* lexer) {
  if (lexer == nullptr) return LEX_E_BAD_LEXER;
  lexer->flags = kHandWritten;
  lexer->pending_count = 0;
  lexer->deferred_white = false;
  return 0;
}

int LEX_reset(Gsv* gsv, LEX* lexer) {
  if (lexer == nullptr) return LEX_E_BAD_LEXER;
  if (!(lexer->flags & kHandWritten)) return LEX_E_NOT_COMPILED;
  return LEX_hw_reset(gsv, lexer);
}

int LEX_match(Gsv* gsv, LEX* lexer, char** text, LexSourceFn source, uintptr_t argument) {
  if (lexer == nullptr || source == nullptr || !(lexer->flags & kHandWritten))
    return LEX_E_BAD_LEXER;
  char* t = lexer->text;
  if (text != nullptr) *text = t;
  t[0] = '\0';
  if (lexer->deferred_white) {
    lexer->deferred_white = false;
    strcpy(t, lexer->deferred);
    return 306;
  }
  int c = LexNext(gsv, lexer, source, argument);
  if (c < 0 || c > 255) return c;
  int n = 0;
  t[n++] = static_cast<char>(c);
  int token;
  if (LexAlnum(gsv, c)) {
    for (;;) {
      int d = LexNext(gsv, lexer, source, argument);
      if (LexAlnum(gsv, d) && n < kMaxToken) {
        t[n++] = static_cast<char>(d);
        continue;
      }
      if (d == '.' && n < kMaxToken - 2) {
        int e = LexNext(gsv, lexer, source, argument);
        if (LexAlnum(gsv, e)) {
          t[n++] = '.';
          t[n++] = static_cast<char>(e);
          continue;
        }
        LexPushBack(lexer, e);
      }
      LexPushBack(lexer, d);
      break;
    }
    token = 303;
  } else if (c == '\n') {
    return LexLineBreaks(gsv, lexer, n, source, argument);
  } else if (!LexWhite(gsv, c)) {
    bool sentence = LexSentence(c);
    for (;;) {
      int d = LexNext(gsv, lexer, source, argument);
      bool more = sentence ? (LexSentence(d) || d == ' ' || d == '\t')
                           : (d >= 0 && d <= 255 && !LexAlnum(gsv, d) && !LexWhite(gsv, d) &&
                              !LexSentence(d));
      if (!more || n >= kMaxToken) {
        LexPushBack(lexer, d);
        break;
      }
      t[n++] = static_cast<char>(d);
    }
    token = sentence ? 302 : 304;
  } else {
    for (;;) {
      int d = LexNext(gsv, lexer, source, argument);
      if (!LexWhite(gsv, d) || n >= kMaxToken) {
        LexPushBack(lexer, d);
        break;
      }
      t[n++] = static_cast<char>(d);
      if (d == '\n') return LexLineBreaks(gsv, lexer, n, source, argument);
    }
    token = 306;
  }
  t[n] = '\0';
  return token;
}

int LEX_copy(Gsv* gsv, LEX** out, LEX* lexer) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || lexer == nullptr || !(lexer->flags & kHandWritten)) return -2;
  LEX* copy = LEX_create(gsv);
  if (copy == nullptr) return -2;
  LEX_hw_reset(gsv, copy);
  *out = copy;
  return 0;
}

int LEX_destroy(Gsv* gsv, LEX* lexer) {
  if (lexer == nullptr) return LEX_E_BAD_LEXER;
  HEAP_free_huge(gsv, nullptr, lexer);
  return 0;
}

}  // extern "C"
