// The lexer of the explicit query language and its character-class table: names and operator
// names, numbers, the five quoted kinds, relational operators and the punctuation of the
// fully bracketed notation.
//
// The lexer object holds the class of every byte value and a bitmap of word characters for the
// session's character set; a set of the multi-byte kind classes each character as it is read.
// Parses share the object and only read it.
#include <cstring>

#include <zyn/atol.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace zyn_pq {

namespace {

// Tells which characters continue a name. Digits continue one but do not begin one: "a1" is a
// single name, while "1a" is a number followed by a name.
bool WordChar(Gsv* gsv, uint32_t c) {
  return c == '-' || c == '_' || IsAlnum(gsv, c);
}

// Gives the token kind that a character begins, or PQX_CLASS_SKIP for white space. The locale's
// classes are tested before the punctuation, and a character that matches nothing is an error.
int CharClass(Gsv* gsv, uint32_t c) {
  if (c == 0) return PQX_TOKEN_ERROR;
  const int ctype = locCtype(LocSessionLocale(gsv), c);
  if ((ctype & LOC_LETTER) != 0 || c == '_' || c == '-') return PQX_TOKEN_NAME;
  if ((ctype & LOC_DIGIT) != 0) return PQX_TOKEN_NUMBER;
  if ((ctype & LOC_WHITE) != 0) return PQX_CLASS_SKIP;
  switch (c) {
    case ',':
      return PQX_TOKEN_COMMA;
    case '!':
      return PQX_TOKEN_BANG;
    case '/':
      return PQX_TOKEN_SLASH;
    case ':':
      return PQX_TOKEN_COLON;
    case ';':
      return PQX_TOKEN_SEMICOLON;
    case '(':
      return PQX_TOKEN_LPAREN;
    case ')':
      return PQX_TOKEN_RPAREN;
    case '[':
      return PQX_TOKEN_LBRACK;
    case ']':
      return PQX_TOKEN_RBRACK;
    case '{':
      return PQX_TOKEN_TOPICQ;
    case '"':
      return PQX_TOKEN_DQUOTE;
    case '\'':
      return PQX_TOKEN_SQUOTE;
    case '@':
      return PQX_TOKEN_ATQUOTE;
    case '%':
      return PQX_TOKEN_PCTQUOTE;
    case '<':
    case '>':
    case '=':
      return PQX_TOKEN_RELOP;
    default:
      return PQX_TOKEN_ERROR;
  }
}

// The table was filled from CharClass, so both paths follow the same rules. A null lexer, a
// multi-byte set or a character past 255 takes the computed path.
int ClassOf(Gsv* gsv, const PqxLexer* lexer, uint32_t c) {
  if (lexer != nullptr && lexer->table_present && c < 256) return lexer->classes[c];
  return CharClass(gsv, c);
}

bool IsWordChar(Gsv* gsv, const PqxLexer* lexer, uint32_t c) {
  // The high bits of the character pick the byte and the low three the bit: "_" is 95, so it is
  // bit 7 of byte 11.
  if (lexer != nullptr && lexer->table_present && c < 256)
    return (lexer->word_bits[c >> 3] & (1u << (c & 7))) != 0;
  return WordChar(gsv, c);
}

// A name without escapes is returned as a reference into the query text, with nothing copied. The
// first backslash switches to copying: EscapeBegin is given the span read so far, and the later
// characters are added one by one, so ab\*c gives ab*c.
PqWordRef XLexWord(Gsv* gsv, PqParser* state) {
  const uint32_t from = Offset(state);
  bool copying = false;
  uint32_t start = 0;
  for (;;) {
    const uint32_t c = Peek(gsv, state);
    // This is tested before the word test, so an escaped character joins the name whatever it is,
    // even a space. A backslash at the very end of the text is dropped.
    if (c == '\\') {
      if (!copying) start = EscapeBegin(gsv, state, from, Offset(state));
      copying = true;
      Next(gsv, state);
      const uint32_t d = Peek(gsv, state);
      if (d == 0) break;
      Next(gsv, state);
      EscapePut(gsv, state, d);
      continue;
    }
    if (c == 0 || !IsWordChar(gsv, state->lexer, c)) break;
    Next(gsv, state);
    if (copying) EscapePut(gsv, state, c);
  }
  return copying ? EscapeEnd(gsv, state, start) : PQ_REF_MAKE(from, Offset(state) - from, 0);
}

// After the opening character: the text up to the same character (consumed).
PqWordRef XLexQuoted(Gsv* gsv, PqParser* state, uint32_t quote) {
  // The opening character is already consumed and is one byte long, so stepping back one lets the
  // warning show the text from the quote onward.
  const uint32_t open_at = Offset(state) - 1;
  const uint32_t from = Offset(state);
  bool copying = false;
  uint32_t start = 0;
  uint32_t to = 0;
  for (;;) {
    const uint32_t c = Peek(gsv, state);
    // A missing closing quote is only a warning; the rest of the text becomes the quoted content.
    if (c == 0) {
      MSG_message(gsv, MCLASS_WARNING, PQ_E_UNTERMINATED, static_cast<int>(quote),
                  state->text + open_at);
      to = Offset(state);
      break;
    }
    if (c == '\\') {
      if (!copying) start = EscapeBegin(gsv, state, from, Offset(state));
      copying = true;
      Next(gsv, state);
      const uint32_t d = Peek(gsv, state);
      // The loop goes round once more so that a text ending in a backslash still reaches the
      // unterminated case above.
      if (d == 0) continue;
      Next(gsv, state);
      EscapePut(gsv, state, d);
      continue;
    }
    // The end is noted before the closing quote is consumed, which keeps the quote out of the
    // result. An escaped quote never gets here, as the branch above takes it.
    if (c == quote) {
      to = Offset(state);
      Next(gsv, state);
      break;
    }
    Next(gsv, state);
    if (copying) EscapePut(gsv, state, c);
  }
  return copying ? EscapeEnd(gsv, state, start) : PQ_REF_MAKE(from, to - from, 0);
}

// A relational text: the character read and an "=" after it.
PqWordRef XLexRelop(Gsv* gsv, PqParser* state) {
  // "<=" is taken whole, but "<>" gives "<" and leaves ">" for the next token.
  const uint32_t from = Offset(state);
  Next(gsv, state);
  if (Peek(gsv, state) == '=') Next(gsv, state);
  return PQ_REF_MAKE(from, Offset(state) - from, 0);
}

// Returns 0 when the text names no operator, which the callers use to tell operators from plain
// names.
int32_t OpOfText(Gsv* gsv, PqParser* state, PqWordRef ref) {
  return TpOp_byname(gsv, RefScratch(gsv, state, ref), nullptr, 0);
}

}  // namespace

// Skips white space, then chooses the token by the class of its first character. For names,
// quotes, numbers and relations, word refers to the text and value holds an operator number, the
// same reference or the number read; punctuation leaves both zero.
int XLex(Gsv* gsv, PqParser* state, PqTokenValue* value) {
  *value = PqTokenValue{};
  const PqxLexer* lexer = state->lexer;
  uint32_t c;
  int cls;
  while ((c = Peek(gsv, state)) != 0 && (cls = ClassOf(gsv, lexer, c)) == PQX_CLASS_SKIP)
    Next(gsv, state);
  state->token_column = state->column;
  if (c == 0) return PQX_TOKEN_END;
  // The class is looked up again because the loop above leaves cls unset when it stops at the end
  // of the text.
  cls = ClassOf(gsv, lexer, c);
  switch (cls) {
    case PQX_TOKEN_COMMA:
    case PQX_TOKEN_SLASH:
    case PQX_TOKEN_COLON:
    case PQX_TOKEN_SEMICOLON:
    case PQX_TOKEN_LPAREN:
    case PQX_TOKEN_RPAREN:
    case PQX_TOKEN_LBRACK:
    case PQX_TOKEN_RBRACK:
      Next(gsv, state);
      return cls;
    case PQX_TOKEN_NAME: {
      const PqWordRef word = XLexWord(gsv, state);
      if (PQ_REF_LENGTH(word) == 0) return PQX_TOKEN_ERROR;
      // Operator names win over plain ones, so a word that is also an operator's name has to be
      // quoted; quoted text is never looked up.
      const int32_t op = OpOfText(gsv, state, word);
      value->word = word;
      if (op != 0) {
        value->value = static_cast<uint32_t>(op);
        return PQX_TOKEN_OPNAME;
      }
      value->value = word;
      return PQX_TOKEN_NAME;
    }
    case PQX_TOKEN_TOPICQ:
    case PQX_TOKEN_DQUOTE:
    case PQX_TOKEN_SQUOTE:
    case PQX_TOKEN_ATQUOTE:
    case PQX_TOKEN_PCTQUOTE:
      Next(gsv, state);
      value->value = XLexQuoted(gsv, state, c);
      value->word = static_cast<PqWordRef>(value->value);
      return cls;
    case PQX_TOKEN_NUMBER: {
      const uint32_t from = Offset(state);
      // A number is a plain run of digits without a sign: "-5" is read as a name, because "-"
      // begins one.
      while ((c = Peek(gsv, state)) != 0 && ClassOf(gsv, lexer, c) == PQX_TOKEN_NUMBER)
        Next(gsv, state);
      // The buffer holds 32 digits and a terminator. A longer run is cut for the conversion, while
      // the word reference still spans all of it.
      char digits[33];
      CutCopy(gsv, digits, state->text + from, Offset(state) - from, sizeof digits);
      value->value = static_cast<uint32_t>(STR_atol(digits));
      value->word = PQ_REF_MAKE(from, Offset(state) - from, 0);
      return PQX_TOKEN_NUMBER;
    }
    case PQX_TOKEN_RELOP: {
      const PqWordRef word = XLexRelop(gsv, state);
      // The token is a relation even when the lookup gives 0, unlike the "!" case below, which
      // then falls back to a different token.
      value->value = static_cast<uint32_t>(OpOfText(gsv, state, word));
      value->word = word;
      return PQX_TOKEN_RELOP;
    }
    case PQX_TOKEN_BANG: {
      const PqWordRef word = XLexRelop(gsv, state);
      // A lone "!" is never looked up as an operator name; it is PQX_TOKEN_BANG at once.
      const int32_t op = PQ_REF_LENGTH(word) > 1 ? OpOfText(gsv, state, word) : 0;
      if (op != 0) {
        value->value = static_cast<uint32_t>(op);
        value->word = word;
        return PQX_TOKEN_RELOP;
      }
      if (PQ_REF_LENGTH(word) > 1) {
        // "!=" names the = operator with Not; a text that names none gives the "!" alone.
        state->iterator.position = PQ_REF_OFFSET(word) + 1;
        // The column goes back together with the position, so the "=" is read again as a token of
        // its own in the right column.
        --state->column;
      }
      return PQX_TOKEN_BANG;
    }
    default:
      // The unknown character is consumed, so a further call moves on instead of meeting it again.
      Next(gsv, state);
      return PQX_TOKEN_ERROR;
  }
}

}  // namespace zyn_pq

using namespace zyn_pq;

extern "C" {

// The tables depend on the session's character set and locale at this moment, so a change of
// either calls for a new initialization. A multi-byte set leaves them empty and has characters
// classed as they are read.
ZYN_API int PqxLexInit(Gsv* gsv, PqxLexer* lexer) {
  if (lexer == nullptr) return -2;
  // The bitmap is built by setting bits alone, so it has to start from zero.
  memset(lexer, 0, sizeof *lexer);
  KduCharSet* cs = CSetCurrent(gsv);
  lexer->table_present = cs != nullptr && cs->kind == CSET_KIND_MULTIBYTE ? 0 : 1;
  if (!lexer->table_present) return 0;
  for (uint32_t b = 0; b < 256; ++b) {
    if (WordChar(gsv, b)) lexer->word_bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
    lexer->classes[b] = static_cast<uint16_t>(CharClass(gsv, b));
  }
  return 0;
}

ZYN_API int PqxLexNew(Gsv* gsv, PqxLexer** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* lexer = static_cast<PqxLexer*>(HEAP_alloc(gsv, nullptr, sizeof(PqxLexer), HEAP_NO_COLOR));
  if (lexer == nullptr) return -2;
  if (PqxLexInit(gsv, lexer) < 0) {
    HEAP_free(gsv, nullptr, lexer);
    return -2;
  }
  *out = lexer;
  return 0;
}

ZYN_API void PqxLexFree(Gsv* gsv, PqxLexer* lexer) {
  if (lexer != nullptr) HEAP_free(gsv, nullptr, lexer);
}

// Needs a state already given its text by PqxParseSetup. A negative result from the guarded call
// becomes PQX_TOKEN_ERROR, so the caller sees token kinds alone.
ZYN_API int PqxLex(Gsv* gsv, PqParser* state, PqTokenValue* value) {
  if (state == nullptr || value == nullptr || state->text == nullptr) return PQX_TOKEN_ERROR;
  const int kind = Guard(state, [&] { return XLex(gsv, state, value); });
  return kind < 0 ? PQX_TOKEN_ERROR : kind;
}

ZYN_API int PqxCreate(Gsv* gsv, PqParser** out) {
  return Create(gsv, out, "PqParseExplicit");
}

ZYN_API void PqxDestroy(Gsv* gsv, PqParser* state) {
  PqDestroy(gsv, state);
}

// Prepares a state for repeated PqxLex calls. The state borrows the lexer, which must outlive its
// use; null is accepted and makes the character classes be computed each time.
ZYN_API int PqxParseSetup(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                          const QParserHooks* hooks, PqxLexer* lexer, const char* text) {
  if (state == nullptr) return -2;
  return Guard(state, [&] {
    Setup(gsv, state, settings, hooks, text);
    state->lexer = lexer;
    return 0;
  });
}

// Does its own setup, so PqxParseSetup is not needed first.
ZYN_API int PqxParse(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                     const QParserHooks* hooks, PqxLexer* lexer, const char* text) {
  if (state == nullptr) return -2;
  return Guard(state, [&] {
    Setup(gsv, state, settings, hooks, text);
    state->lexer = lexer;
    if (XGramParse(gsv, state) != 0) {
      // The offset is where reading stopped, which can lie past the faulty token, since the
      // grammar may already have read a token ahead.
      MSG_message(gsv, MCLASS_ERROR, PQ_E_SYNTAX, static_cast<int>(Offset(state)));
      return -2;
    }
    return 0;
  });
}

}  // extern "C"
