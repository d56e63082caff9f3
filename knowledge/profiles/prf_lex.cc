// The native profile language's lexer: a token code per first character (made from the current
// locale when the set is made), words of word characters, quoted strings of five kinds,
// numbers, relational operators and single-character tokens. Token texts come from a free list
// of 256-byte buffers on the lexer's heap (cut 16 at a time from 4096-byte blocks; a longer
// text gets a block of its own size), and the parser gives each back once its rule is reduced.
#include <string.h>

#include <initializer_list>

#include <zyn/atol.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>

#include "knowledge/profiles/prf_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int kNumberChars = 32;  // a number's first character and 31 digits at most
constexpr int kBlock = 4096;

bool IsWordChar(const PrfLexer& lex, uint8_t c) {
  return (lex.word_chars[c / 8] >> (c % 8)) & 1;
}

// A buffer for a text of n bytes (NUL included), or null.
char* Buffer(PrfSet* set, size_t n) {
  PrfLexer& lex = set->lex;
  if (n > kPrsBuffer) {
    if (n > 0xFFFFFFF0u) return nullptr;
    return static_cast<char*>(
        HEAP_alloc_huge(set->gsv, lex.heap, static_cast<uint32_t>(n), HEAP_NO_ZERO));
  }
  if (lex.free_buffers == nullptr) {
    auto* block = static_cast<char*>(HEAP_alloc(set->gsv, lex.heap, kBlock, HEAP_NO_ZERO));
    if (block == nullptr) return nullptr;
    for (int i = kBlock / kPrsBuffer - 1; i >= 0; --i) {
      auto* b = reinterpret_cast<PrfTokenBuffer*>(block + i * kPrsBuffer);
      b->next = lex.free_buffers;
      lex.free_buffers = b;
    }
  }
  PrfTokenBuffer* b = lex.free_buffers;
  lex.free_buffers = b->next;
  return reinterpret_cast<char*>(b);
}

// The token's characters from start to the lexer's position, without their backslashes.
char* TokenText(PrfSet* set, const char* start) {
  const char* end = set->lex.current;
  char* text = Buffer(set, static_cast<size_t>(end - start) + 1);
  if (text == nullptr) return nullptr;
  char* o = text;
  for (const char* p = start; p < end; ++p) {
    if (*p == '\\' && p + 1 < end) ++p;
    *o++ = *p;
  }
  *o = '\0';
  return text;
}

int LexicalError(PrfSet* set, const char* start) {
  PrfLexer& lex = set->lex;
  const size_t n = strnlen(start, kPrsErrorText - 1);
  memcpy(lex.error_text, start, n);
  lex.error_text[n] = '\0';
  return PRF_TOK_ERROR;
}

}  // namespace

void PrfPrsGive(PrfSet* set, char* text) {
  if (text == nullptr) return;
  auto* b = reinterpret_cast<PrfTokenBuffer*>(text);
  b->next = set->lex.free_buffers;
  set->lex.free_buffers = b;
}

extern "C" {

ZYN_API int PrfPrsInit(PrfSet* set) {
  Gsv* gsv = set->gsv;
  PrfLexer& lex = set->lex;
  lex = PrfLexer{};
  lex.heap = HEAP_create(gsv, 0, 0, "PrfPrs");
  if (lex.heap == nullptr) return -2;
  KduLocale* locale = LocSessionLocale(gsv);
  for (int b = 1; b < 256; ++b) {
    const int type = locCtype(locale, static_cast<uint32_t>(b));
    if ((type & 32) != 0) lex.table[b] = PRF_TOK_WORD;
    if ((type & 4) != 0) lex.table[b] = PRF_TOK_NUMBER;
    if ((type & (4 | 32)) != 0) lex.word_chars[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  }
  for (uint8_t c : {'-', '_'}) lex.word_chars[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
  const struct {
    char c;
    int16_t code;
  } fixed[] = {
      {' ', PRF_TOK_SPACE},   {'\t', PRF_TOK_SPACE},    {'\n', PRF_TOK_SPACE}, {'_', PRF_TOK_WORD},
      {'{', PRF_TOK_BRACE},   {'"', PRF_TOK_DQ},        {'\'', PRF_TOK_SQ},    {'@', PRF_TOK_AT},
      {'%', PRF_TOK_PCT},     {'-', PRF_TOK_NUMBER},    {'<', PRF_TOK_RELOP},  {'>', PRF_TOK_RELOP},
      {'=', PRF_TOK_RELOP},   {'!', PRF_TOK_NOT},       {',', PRF_TOK_COMMA},  {'/', PRF_TOK_SLASH},
      {':', PRF_TOK_COLON},   {';', PRF_TOK_SEMI},      {'(', PRF_TOK_OPEN},   {')', PRF_TOK_CLOSE},
      {'[', PRF_TOK_BRACKET}, {']', PRF_TOK_UNBRACKET},
  };
  for (const auto& f : fixed) lex.table[static_cast<uint8_t>(f.c)] = f.code;
  return 0;
}

ZYN_API void PrfPrsFree(PrfSet* set) {
  if (set == nullptr || set->lex.heap == nullptr) return;
  HEAP_destroy(set->gsv, set->lex.heap);
  set->lex.heap = nullptr;
  set->lex.free_buffers = nullptr;
}

ZYN_API void PrfPrsSetText(PrfSet* set, const char* text) {
  PrfLexer& lex = set->lex;
  lex.start = lex.current = lex.token = text != nullptr ? text : "";
  lex.error_text[0] = '\0';
}

ZYN_API int PrfPrsLex(PrfSet* set, PrfPrsValue* out) {
  PrfLexer& lex = set->lex;
  if (out != nullptr) *out = PrfPrsValue{};
  if (lex.current == nullptr) return PRF_TOK_END;
  while (*lex.current != '\0' && lex.table[static_cast<uint8_t>(*lex.current)] == PRF_TOK_SPACE)
    ++lex.current;
  const char* start = lex.current;
  lex.token = start;
  const auto c = static_cast<uint8_t>(*start);
  if (c == 0) return PRF_TOK_END;
  const int code = lex.table[c];
  ++lex.current;
  char* text = nullptr;
  switch (code) {
    case 0:
      return LexicalError(set, start);
    case PRF_TOK_WORD:
      for (;;) {
        const auto d = static_cast<uint8_t>(*lex.current);
        if (d == '\\' && lex.current[1] != '\0') {
          lex.current += 2;
        } else if (d != 0 && IsWordChar(lex, d)) {
          ++lex.current;
        } else {
          break;
        }
      }
      text = TokenText(set, start);
      break;
    case PRF_TOK_BRACE:
    case PRF_TOK_DQ:
    case PRF_TOK_SQ:
    case PRF_TOK_AT:
    case PRF_TOK_PCT: {
      // Up to the next opening character (a brace string ends at the next "{").
      for (;;) {
        const char d = *lex.current;
        if (d == '\0') return LexicalError(set, start);
        if (d == '\\' && lex.current[1] != '\0') {
          lex.current += 2;
          continue;
        }
        ++lex.current;
        if (d == static_cast<char>(c)) break;
      }
      text = TokenText(set, start);
      break;
    }
    case PRF_TOK_NUMBER: {
      char digits[kNumberChars + 1];
      int n = 0;
      digits[n++] = static_cast<char>(c);
      KduLocale* locale = LocSessionLocale(set->gsv);
      while (n < kNumberChars && *lex.current != '\0' &&
             (locCtype(locale, static_cast<uint8_t>(*lex.current)) & 4) != 0)
        digits[n++] = *lex.current++;
      digits[n] = '\0';
      // A number past 32 bits stands at the nearest end of the range, never wrapped round.
      const bool negative = digits[0] == '-';
      int64_t value = 0;
      for (const char* p = negative ? digits + 1 : digits; *p >= '0' && *p <= '9'; ++p)
        if (value <= INT64_C(0x80000000)) value = value * 10 + (*p - '0');
      int32_t number = STR_atol(digits);
      if (value > INT64_C(0x7FFFFFFF) + (negative ? 1 : 0))
        number = negative ? INT32_MIN : INT32_MAX;
      if (out != nullptr) out->number = number;
      return PRF_TOK_NUMBER;
    }
    case PRF_TOK_RELOP:
      if (*lex.current == '=') ++lex.current;
      text = TokenText(set, start);
      break;
    case PRF_TOK_NOT:
      if (*lex.current != '=') return PRF_TOK_NOT;
      ++lex.current;
      text = TokenText(set, start);
      if (text == nullptr) return LexicalError(set, start);
      if (out != nullptr)
        out->text = text;
      else
        PrfPrsGive(set, text);
      return PRF_TOK_RELOP;
    default:
      return code;
  }
  // No memory for the token's text: the token is lost, and the parse stops on it.
  if (text == nullptr) return LexicalError(set, start);
  if (out != nullptr)
    out->text = text;
  else
    PrfPrsGive(set, text);
  return code;
}

ZYN_API int PrfPrsError(PrfSet* set, const char* text) {
  PrfLexer& lex = set->lex;
  const int offset = lex.start != nullptr && lex.current != nullptr
                         ? static_cast<int>(lex.current - lex.start)
                         : 0;
  MSG_message(set->gsv, MCLASS_ERROR, MSG_S_FORMAT, "%$1s at %$2d chars: %$3s",
              text != nullptr ? text : "Error", offset, lex.error_text);
  return -2;
}

}  // extern "C"
