// The lexer of the simple query language: white space, words and their escapes, relational
// operators, the delimiters and their quoted texts, operator keywords in angle brackets or (as
// the settings allow) as bare words, and back references.
//
// Positions are byte offsets into the state's text copy; the column counts characters. A word
// or quoted text that needed no change is referenced in the text copy; one that held an escape
// (or, for the back quote, a doubled closing quote) is copied, unescaped, to the escape buffer.
// Keyword recognition reads the unescaped word, so an escape never hides an operator.
#include <cstring>

#include <zyn/ftq.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"

namespace zyn_pq {

namespace {

struct RelOp {
  const char* text;
  int32_t op;
};

// Tried in this order at the start of a token, each matched exactly.
constexpr RelOp kRelOps[] = {
    {"!=", TPOP_EQ | TPOP_MOD_NOT},
    {">=", TPOP_GE},
    {"<=", TPOP_LE},
    {"=", TPOP_EQ},
    {">", TPOP_GT},
};

// A plain word ends before white space, one of these, "!" before "=", or the terminator.
bool StopChar(Gsv* gsv, const PqParser* state, uint32_t c, uint32_t terminator) {
  if (c == 0 || IsWhite(gsv, c)) return true;
  switch (c) {
    case ',':
    case '(':
    case ')':
    case '[':
    case '=':
    case '>':
    case '<':
      return true;
    case '!':
      return Peek(gsv, state, nullptr, 1) == '=';
    default:
      return terminator != 0 && c == terminator;
  }
}

// The escape buffer copy of the bytes read so far, begun the first time an escape shows.
struct Copying {
  bool on = false;
  uint32_t start = 0;
  void Begin(Gsv* gsv, PqParser* state, uint32_t from) {
    if (on) return;
    start = EscapeBegin(gsv, state, from, Offset(state));
    on = true;
  }
  PqWordRef End(Gsv* gsv, PqParser* state, uint32_t from, uint32_t to) const {
    return on ? EscapeEnd(gsv, state, start) : PQ_REF_MAKE(from, to - from, 0);
  }
};

PqWordRef LexWord(Gsv* gsv, PqParser* state, uint32_t terminator) {
  const uint32_t from = Offset(state);
  Copying copy;
  for (;;) {
    const uint32_t c = Peek(gsv, state);
    if (c == '\\') {
      copy.Begin(gsv, state, from);
      Next(gsv, state);
      const uint32_t d = Peek(gsv, state);
      if (d == 0) break;
      Next(gsv, state);
      EscapePut(gsv, state, d);
      continue;
    }
    if (StopChar(gsv, state, c, terminator)) break;
    Next(gsv, state);
    if (copy.on) EscapePut(gsv, state, c);
  }
  return copy.End(gsv, state, from, Offset(state));
}

// After the opening character: the text up to the closing one (consumed). A backslash makes the
// next character literal; with doubling, two closing characters stand for one.
PqWordRef LexQuoted(Gsv* gsv, PqParser* state, uint32_t opening, uint32_t closing, bool doubling) {
  const uint32_t open_at = Offset(state) - 1;
  const uint32_t from = Offset(state);
  Copying copy;
  uint32_t to = 0;
  for (;;) {
    const uint32_t c = Peek(gsv, state);
    if (c == 0) {
      MSG_message(gsv, MCLASS_WARNING, PQ_E_UNTERMINATED, static_cast<int>(opening),
                  state->text + open_at);
      to = Offset(state);
      break;
    }
    if (c == '\\') {
      copy.Begin(gsv, state, from);
      Next(gsv, state);
      const uint32_t d = Peek(gsv, state);
      if (d == 0) continue;  // the text ends: reported above
      Next(gsv, state);
      EscapePut(gsv, state, d);
      continue;
    }
    if (c == closing) {
      if (doubling && Peek(gsv, state, nullptr, 1) == closing) {
        copy.Begin(gsv, state, from);
        Next(gsv, state);
        Next(gsv, state);
        EscapePut(gsv, state, closing);
        continue;
      }
      to = Offset(state);
      Next(gsv, state);
      break;
    }
    Next(gsv, state);
    if (copy.on) EscapePut(gsv, state, c);
  }
  return copy.End(gsv, state, from, to);
}

// A quoted text as a leaf: split at white space when it must be, else whole and marked quoted.
PqNode* QuotedLeaf(Gsv* gsv, PqParser* state, int32_t op, PqWordRef ref) {
  const QParserSettings& s = state->settings;
  if (!s.localetok && !s.autophrase && TpOp_isautodef(gsv, op))
    return QuotedSplit(gsv, state, op, ref);
  PqNode* leaf = LeafNew(gsv, state, op, ref, 0);
  leaf->quoted = 1;
  return leaf;
}

}  // namespace

// The token kind of an operator keyword, or 0 for an operator that is no keyword.
int OpToken(Gsv* gsv, int32_t op) {
  switch (op & TPOP_OP_MASK) {
    case TPOP_NOT:
      return PQ_TOKEN_NOT;
    case TPOP_CASE:
      return PQ_TOKEN_CASE;
    case TPOP_MANY:
      return PQ_TOKEN_MANY;
    case TPOP_ACCRUE:
      return PQ_TOKEN_ACCRUE;
    case TPOP_OR:
      return PQ_TOKEN_OR;
    case TPOP_AND:
      return PQ_TOKEN_AND;
    case TPOP_ALL:
      return PQ_TOKEN_ALL;
    case TPOP_PARAGRAPH:
      return PQ_TOKEN_PARAGRAPH;
    case TPOP_SENTENCE:
      return PQ_TOKEN_SENTENCE;
    case TPOP_PHRASE:
      return PQ_TOKEN_PHRASE;
    case TPOP_ANY:
      return PQ_TOKEN_ANY;
    case TPOP_TOPIC:
      return PQ_TOKEN_WORDOP;
    case TPOP_FIELD:
      return PQ_TOKEN_FIELD;
    case TPOP_THROUGH:
      return PQ_TOKEN_THROUGH;
    case TPOP_NEAR:
      return PQ_TOKEN_NEAR;
    case TPOP_IN:
      return PQ_TOKEN_IN;
    case TPOP_ORDER:
      return PQ_TOKEN_ORDER;
    case TPOP_SUM:
      return PQ_TOKEN_SUM;
    case TPOP_PRODUCT:
      return PQ_TOKEN_PRODUCT;
    case TPOP_COMPLEMENT:
      return PQ_TOKEN_COMPLEMENT;
    case TPOP_YESNO:
      return PQ_TOKEN_YESNO;
    case TPOP_TOPICREF:
      return PQ_TOKEN_TOPICREF;
    case TPOP_WHEN:
      return PQ_TOKEN_WHEN;
    case TPOP_LIKE:
      return PQ_TOKEN_LIKE;
    case TPOP_FREETEXT:
      return PQ_TOKEN_FREETEXT;
    case TPOP_LOGSUM:
      return PQ_TOKEN_LOGSUM;
    case TPOP_MULT:
      return PQ_TOKEN_MULT;
    case TPOP_LOG:
      return PQ_TOKEN_LOG;
    case TPOP_FREQ:
      return PQ_TOKEN_FREQ;
    case TPOP_NORM:
      return PQ_TOKEN_NORM;
    default:
      break;
  }
  if (op == 0) return 0;
  if (TpOp_isautodef(gsv, op)) return PQ_TOKEN_WORDOP;
  if (TpOp_isfilter(gsv, op) && TpOp_isimplemented(gsv, op)) return PQ_TOKEN_RELOP;
  return 0;
}

namespace {

// The operator a word names (angle: as written between angle brackets) and its kind.
int Classify(Gsv* gsv, PqParser* state, PqWordRef word, bool angle, PqTokenValue* value) {
  char text[PQ_SCRATCH_SIZE + 2];
  const char* w = RefScratch(gsv, state, word);
  if (angle) {
    text[0] = '<';
    const size_t n = strlen(w);
    if (n + 3 > sizeof text) return 0;
    memcpy(text + 1, w, n);
    text[n + 1] = '>';
    text[n + 2] = '\0';
    w = text;
  }
  int32_t argument = 0;
  const int32_t op = TpOp_byname(gsv, w, &argument, 0);
  const int kind = OpToken(gsv, op);
  if (kind == 0) return 0;
  value->value = static_cast<uintptr_t>(static_cast<uint32_t>(op));
  value->argument = argument;
  value->word = word;
  return kind;
}

int LexAngle(Gsv* gsv, PqParser* state, PqTokenValue* value) {
  const CSetStringIteratorState after = state->iterator;
  const uint16_t column = state->column;
  const uint32_t at = Offset(state);
  const PqWordRef word = LexWord(gsv, state, '>');
  if (Peek(gsv, state) == '>') {
    Next(gsv, state);
    const int kind = Classify(gsv, state, word, true, value);
    if (kind != 0) return kind;
    MSG_message(gsv, MCLASS_ERROR, PQ_E_NO_OPERATOR, static_cast<int>(PQ_REF_LENGTH(word)),
                RefBytes(state, word));
    return PQ_TOKEN_ERROR;
  }
  // No closing bracket: the "<" alone, the less-than operator.
  state->iterator = after;
  state->column = column;
  const int kind = Classify(gsv, state, PQ_REF_MAKE(at - 1, 1, 0), false, value);
  return kind != 0 ? kind : PQ_TOKEN_ERROR;
}

int LexToken(Gsv* gsv, PqParser* state, PqTokenValue* value) {
  uint32_t c;
  while ((c = Peek(gsv, state)) != 0 && IsWhite(gsv, c)) Next(gsv, state);
  state->token_column = state->column;
  if (c == 0) return PQ_TOKEN_END;

  if (c != '\\') {
    const char* at = state->text + Offset(state);
    for (const RelOp& r : kRelOps) {
      const size_t n = strlen(r.text);
      if (strncmp(at, r.text, n) != 0) continue;
      value->value = static_cast<uint32_t>(r.op);
      value->word = PQ_REF_MAKE(Offset(state), n, 0);
      for (size_t i = 0; i < n; ++i) Next(gsv, state);
      return PQ_TOKEN_RELOP;
    }
    PqWordRef ref = 0;
    switch (c) {
      case ',':
        Next(gsv, state);
        return PQ_TOKEN_COMMA;
      case '(':
        Next(gsv, state);
        return PQ_TOKEN_LPAREN;
      case ')':
        Next(gsv, state);
        return PQ_TOKEN_RPAREN;
      case '"':
      case '\'':
      case '@':
      case '{': {
        Next(gsv, state);
        const uint32_t closing = c == '{' ? '}' : c;
        ref = LexQuoted(gsv, state, c, closing, false);
        const int32_t op = c == '"'    ? TPOP_WORD
                           : c == '\'' ? TPOP_STEM
                           : c == '@'  ? TPOP_SOUNDEX
                                       : TPOP_TOPIC;
        value->value = reinterpret_cast<uintptr_t>(QuotedLeaf(gsv, state, op, ref));
        return PQ_TOKEN_TERM;
      }
      case '`':
        Next(gsv, state);
        value->value = LexQuoted(gsv, state, c, c, true);
        return PQ_TOKEN_WORD;
      case '[':
        Next(gsv, state);
        value->value = LexQuoted(gsv, state, c, ']', false);
        return PQ_TOKEN_BRACKET;
      case '<':
        Next(gsv, state);
        return LexAngle(gsv, state, value);
      case '!': {
        Next(gsv, state);
        ref = LexWord(gsv, state, 0);
        if (PQ_REF_LENGTH(ref) == 0) return PQ_TOKEN_ERROR;
        value->value = reinterpret_cast<uintptr_t>(QuotedLeaf(gsv, state, TPOP_BACKREF, ref));
        return PQ_TOKEN_TERM;
      }
      default:
        break;
    }
  } else if (Peek(gsv, state, nullptr, 1) == '\\') {
    Next(gsv, state);  // the word starts at the second backslash
  }

  const PqWordRef word = LexWord(gsv, state, 0);
  const QParserSettings& s = state->settings;
  if (s.autoop || s.autoboolop) {
    PqTokenValue keyword{};
    const int kind = Classify(gsv, state, word, false, &keyword);
    const int row = static_cast<int>(keyword.value & TPOP_OP_MASK);
    if (kind != 0 && (s.autoop || row == TPOP_AND || row == TPOP_OR || row == TPOP_NOT)) {
      *value = keyword;
      return kind;
    }
  }
  value->value = word;
  return PQ_TOKEN_WORD;
}

}  // namespace

int Lex(Gsv* gsv, PqParser* state, PqTokenValue* value) {
  *value = PqTokenValue{};
  if (state->settings.free_text_lexing) {
    const int kind = PqFtLex(gsv, state, value);
    return kind < 0 ? PQ_TOKEN_ERROR : kind;
  }
  return LexToken(gsv, state, value);
}

}  // namespace zyn_pq

extern "C" {

ZYN_API int PqLex(Gsv* gsv, PqParser* state, PqTokenValue* value) {
  if (state == nullptr || value == nullptr || state->text == nullptr) return PQ_TOKEN_ERROR;
  const int kind = zyn_pq::Guard(state, [&] { return zyn_pq::Lex(gsv, state, value); });
  return kind < 0 ? PQ_TOKEN_ERROR : kind;
}

}  // extern "C"
