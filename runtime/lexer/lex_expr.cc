// Token-definition expressions: a recursive-descent parser with one character of lookahead that
// turns one definition into a fragment of the lexer's definition automaton.
//
// Every construct yields a fragment (start node, end node); the end node has no class and no
// targets until the enclosing construct links it. The input is the definition's text, into which
// macro references splice their texts: reading continues in the referring text when a macro
// text ends. A failed definition leaves the lexer as it was: the node array is cut back to its
// length before the definition (classes it added stay, unused, in the class store).
#include <cstdarg>
#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/scan.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/lexer/lex_internal.h"

namespace zyn_lex {
namespace {

constexpr int kEnd = -1;
constexpr int kMaxOpenMacros = 10;
constexpr int kMaxNameBytes = 255;
// Groups nest at most this deep, so that no definition can exhaust the stack of the recursion.
constexpr int kMaxGroupDepth = 200;
constexpr int kEscapedLineEnd = 256;

struct Frag {
  uint32_t start;
  uint32_t end;
};

// ---- The node and class stores. ----

bool GrowNodes(Gsv* gsv, LexNfa* nfa) {
  uint32_t capacity = nfa->node_capacity != 0 ? nfa->node_capacity * 2 : 64;
  if (capacity > UINT32_MAX / sizeof(LexNode) || capacity >= kNone) return false;
  void* grown = HEAP_realloc_huge(gsv, nullptr, nfa->nodes,
                                  static_cast<uint32_t>(capacity * sizeof(LexNode)), HEAP_NO_COLOR);
  if (grown == nullptr) return false;
  nfa->nodes = static_cast<LexNode*>(grown);
  nfa->node_capacity = capacity;
  return true;
}

uint32_t HashClass(const LexClass& c) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : c.bits) h = (h ^ b) * 1099511628211ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool Reindex(Gsv* gsv, LexNfa* nfa, uint32_t capacity) {
  auto* index = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, nullptr, capacity * sizeof(uint32_t), HEAP_NO_COLOR));
  if (index == nullptr) return false;
  for (uint32_t i = 0; i < nfa->class_count; ++i) {
    uint32_t slot = HashClass(nfa->classes[i]) & (capacity - 1);
    while (index[slot] != 0) slot = (slot + 1) & (capacity - 1);
    index[slot] = i + 1;
  }
  HEAP_free_huge(gsv, nullptr, nfa->class_index);
  nfa->class_index = index;
  nfa->index_capacity = capacity;
  return true;
}

// The number of the class equal to c, stored when new; kNone when out of memory.
uint32_t InternClass(Gsv* gsv, LexNfa* nfa, const LexClass& c) {
  if (nfa->class_index == nullptr && !Reindex(gsv, nfa, 64)) return kNone;
  uint32_t mask = nfa->index_capacity - 1;
  uint32_t slot = HashClass(c) & mask;
  for (; nfa->class_index[slot] != 0; slot = (slot + 1) & mask) {
    uint32_t i = nfa->class_index[slot] - 1;
    if (memcmp(nfa->classes[i].bits, c.bits, sizeof c.bits) == 0) return i;
  }
  if (nfa->class_count == nfa->class_capacity) {
    uint32_t capacity = nfa->class_capacity != 0 ? nfa->class_capacity * 2 : 32;
    if (capacity > UINT32_MAX / sizeof(LexClass)) return kNone;
    void* grown =
        HEAP_realloc_huge(gsv, nullptr, nfa->classes,
                          static_cast<uint32_t>(capacity * sizeof(LexClass)), HEAP_NO_COLOR);
    if (grown == nullptr) return kNone;
    nfa->classes = static_cast<LexClass*>(grown);
    nfa->class_capacity = capacity;
  }
  uint32_t i = nfa->class_count++;
  nfa->classes[i] = c;
  nfa->class_index[slot] = i + 1;
  // Keep the index at most half full.
  if (2 * nfa->class_count > nfa->index_capacity && !Reindex(gsv, nfa, nfa->index_capacity * 2)) {
    --nfa->class_count;
    nfa->class_index[slot] = 0;
    return kNone;
  }
  return i;
}

void AddByte(LexClass* c, int v) {
  c->bits[v >> 3] = static_cast<uint8_t>(c->bits[v >> 3] | (1u << (v & 7)));
}

// ---- The parser. ----

struct Parser {
  Gsv* gsv;
  LEX* lexer;
  LexNfa* nfa;
  int cur;  // the current character, kEnd at the end of all input
  const char* pos;
  const char* saved[kMaxOpenMacros];  // where the texts interrupted by macro references resume
  int open;                           // macro texts open
  int groups;
};

int Next(Parser& p) {
  for (;;) {
    if (*p.pos != '\0') return static_cast<unsigned char>(*p.pos++);
    if (p.open == 0) return kEnd;
    p.pos = p.saved[--p.open];
  }
}

void Advance(Parser& p) {
  p.cur = Next(p);
}

int ReadForEscape(Gsv*, uintptr_t context) {
  return Next(*reinterpret_cast<Parser*>(context));
}

// A new node; kNone (with the memory error reported through *error) when out of memory.
uint32_t NewNode(Parser& p, uint32_t cls, int* error) {
  LexNfa* nfa = p.nfa;
  if (nfa->node_count == nfa->node_capacity && !GrowNodes(p.gsv, nfa)) {
    *error = Fail(p.gsv, LEX_E_NOMEM);
    return kNone;
  }
  uint32_t n = nfa->node_count++;
  nfa->nodes[n] = LexNode{kNone, kNone, cls, 0, 0, 0};
  return n;
}

LexNode& N(Parser& p, uint32_t n) {
  return p.nfa->nodes[n];
}

// Two fresh nodes: a start with class cls (or none) leading to an end.
int Simple(Parser& p, uint32_t cls, Frag* out) {
  int error = 0;
  uint32_t start = NewNode(p, cls, &error);
  if (start == kNone) return error;
  uint32_t end = NewNode(p, kNone, &error);
  if (end == kNone) return error;
  N(p, start).out1 = end;
  *out = {start, end};
  return 0;
}

int ClassFragment(Parser& p, const LexClass& c, Frag* out) {
  uint32_t cls = InternClass(p.gsv, p.nfa, c);
  if (cls == kNone) return Fail(p.gsv, LEX_E_NOMEM);
  return Simple(p, cls, out);
}

int ByteFragment(Parser& p, int v, Frag* out) {
  LexClass c{};
  AddByte(&c, v);
  return ClassFragment(p, c, out);
}

// Decodes the escape after a backslash (the current character). 0 with the byte in *value and
// the character after the escape current; kEscapedLineEnd with the character after it current;
// or the reported code. A backslash at the very end is code `at_end`.
int Escape(Parser& p, int* value, int at_end) {
  int pending = 0;
  int v = STR_backslash(p.gsv, ReadForEscape, reinterpret_cast<uintptr_t>(&p), &pending);
  if (v == kEnd) return Fail(p.gsv, at_end);
  if (v < 0) return Fail(p.gsv, STR_E_ESCAPE);
  // The character that ended an octal escape was read already; it is the current one.
  p.cur = pending != 0 ? pending : Next(p);
  if (v == kEscapedLineEnd) return kEscapedLineEnd;
  *value = v;
  return 0;
}

constexpr int kClose = 1;  // ClassItem: the unescaped "]" is current

// One character of a class, escapes decoded: 0 with it in *value (the next one current), kClose,
// or the reported code.
int ClassItem(Parser& p, int* value) {
  for (;;) {
    if (p.cur == kEnd) return Fail(p.gsv, LEX_E_CLASS_END);
    if (p.cur == ']') return kClose;
    if (p.cur != '\\') {
      *value = p.cur;
      Advance(p);
      return 0;
    }
    int r = Escape(p, value, LEX_E_END);
    if (r != kEscapedLineEnd) return r;
  }
}

void AddRange(LexClass* c, int low, int high) {
  for (int v = low; v <= high; ++v) AddByte(c, v);
}

// "[" is current.
int Class(Parser& p, Frag* out) {
  Advance(p);
  bool negate = false;
  if (p.cur == '^') {
    negate = true;
    Advance(p);
  }
  if (p.cur == ']') return Fail(p.gsv, LEX_E_EMPTY_CLASS);
  LexClass c{};
  int previous = 0;  // the low end of a range that begins the class
  for (;;) {
    int v = 0;
    if (p.cur == '-') {
      Advance(p);
      int r = ClassItem(p, &v);
      if (r < 0) return r;
      if (r == kClose) v = 31;  // "-]": up to 31, and the "]" closes the class below
      AddRange(&c, previous, v);
      previous = v;
      continue;
    }
    int r = ClassItem(p, &v);
    if (r < 0) return r;
    if (r == kClose) {
      Advance(p);
      break;
    }
    AddByte(&c, v);
    previous = v;
  }
  if (negate)
    for (uint8_t& b : c.bits) b = static_cast<uint8_t>(~b);
  return ClassFragment(p, c, out);
}

int Expression(Parser& p, bool anchor_ok, Frag* out);

// "{" is current; on success the macro's text is the current input and its first character the
// current character.
int Macro(Parser& p) {
  char name[kMaxNameBytes + 1];
  int n = 0;
  for (;;) {
    int c = Next(p);
    if (c == kEnd) return Fail(p.gsv, LEX_E_END);
    if (c == '}') break;
    if (n < kMaxNameBytes) name[n++] = static_cast<char>(c);
  }
  name[n] = '\0';
  KduCharSet* cs = CSetCurrent(p.gsv);
  const LexMacro* m = p.nfa->macros;
  while (m != nullptr && !locStreq(cs, m->name, name)) m = m->next;
  if (m == nullptr) return Fail(p.gsv, LEX_E_NO_MACRO, name);
  if (p.open == kMaxOpenMacros) return Fail(p.gsv, LEX_E_MACRO_DEPTH);
  p.saved[p.open++] = p.pos;
  p.pos = m->text;
  Advance(p);
  return 0;
}

// One atom; anchor_ok when nothing precedes it in the definition.
int Atom(Parser& p, bool anchor_ok, Frag* out) {
  for (;;) {
    switch (p.cur) {
      case kEnd:
        return Fail(p.gsv, LEX_E_END);
      case '"': {
        uint32_t first = kNone, last = kNone;
        int error = 0;
        for (;;) {
          int c = Next(p);
          if (c == kEnd) return Fail(p.gsv, LEX_E_QUOTE_END);
          if (c == '"') break;
          LexClass cls{};
          AddByte(&cls, c);
          uint32_t k = InternClass(p.gsv, p.nfa, cls);
          if (k == kNone) return Fail(p.gsv, LEX_E_NOMEM);
          uint32_t node = NewNode(p, k, &error);
          if (node == kNone) return error;
          if (last != kNone) N(p, last).out1 = node;
          if (first == kNone) first = node;
          last = node;
        }
        Advance(p);
        if (first == kNone) continue;  // "": the atom after it is taken
        uint32_t end = NewNode(p, kNone, &error);
        if (end == kNone) return error;
        N(p, last).out1 = end;
        *out = {first, end};
        return 0;
      }
      case '(': {
        if (p.groups == kMaxGroupDepth)
          return Fail(p.gsv, LEX_E_LIMIT, "nested groups", kMaxGroupDepth);
        ++p.groups;
        Advance(p);
        int r = Expression(p, anchor_ok, out);
        --p.groups;
        if (r != 0) return r;
        if (p.cur != ')') return Fail(p.gsv, LEX_E_GROUP_END);
        Advance(p);
        return 0;
      }
      case '.': {
        Advance(p);
        LexClass c;
        memset(c.bits, 0xFF, sizeof c.bits);
        c.bits['\n' >> 3] = static_cast<uint8_t>(c.bits['\n' >> 3] & ~(1u << ('\n' & 7)));
        return ClassFragment(p, c, out);
      }
      case '[':
        return Class(p, out);
      case '^': {
        if (!anchor_ok) return Fail(p.gsv, LEX_E_CARET);
        Advance(p);
        int r = Simple(p, kNone, out);
        if (r == 0) N(p, out->start).cond = kLineStart;
        return r;
      }
      case '{': {
        int r = Macro(p);
        if (r != 0) return r;
        continue;
      }
      case '\\': {
        int v = 0;
        int r = Escape(p, &v, LEX_E_END);
        if (r == kEscapedLineEnd) continue;
        if (r != 0) return r;
        return ByteFragment(p, v, out);
      }
      default: {
        int v = p.cur;
        Advance(p);
        return ByteFragment(p, v, out);
      }
    }
  }
}

int Repetition(Parser& p, bool anchor_ok, Frag* out) {
  Frag a;
  int r = Atom(p, anchor_ok, &a);
  if (r != 0) return r;
  while (p.cur == '*' || p.cur == '+' || p.cur == '?') {
    int op = p.cur;
    Advance(p);
    int error = 0;
    uint32_t start = NewNode(p, kNone, &error);
    if (start == kNone) return error;
    uint32_t end = NewNode(p, kNone, &error);
    if (end == kNone) return error;
    LexNode& s = N(p, start);
    LexNode& e = N(p, a.end);
    s.out1 = a.start;
    if (op == '*') {
      s.out2 = end;
      e.out1 = a.start;
      e.out2 = end;
    } else if (op == '+') {
      e.out1 = a.start;
      e.out2 = end;
    } else {
      s.out2 = end;
      e.out1 = end;
    }
    a = {start, end};
  }
  *out = a;
  return 0;
}

bool EndsConcatenation(int c) {
  return c == '$' || c == '|' || c == ')' || c == kEnd;
}

int Concatenation(Parser& p, bool anchor_ok, Frag* out) {
  Frag f;
  int r = Repetition(p, anchor_ok, &f);
  if (r != 0) return r;
  while (!EndsConcatenation(p.cur)) {
    Frag g;
    r = Repetition(p, false, &g);
    if (r != 0) return r;
    N(p, f.end).out1 = g.start;
    f.end = g.end;
  }
  *out = f;
  return 0;
}

int Expression(Parser& p, bool anchor_ok, Frag* out) {
  if (p.cur == '$') return Fail(p.gsv, LEX_E_DOLLAR);
  Frag f;
  int r = Concatenation(p, anchor_ok, &f);
  if (r != 0) return r;
  while (p.cur == '|') {
    Advance(p);
    if (p.cur == '$') return Fail(p.gsv, LEX_E_DOLLAR);
    Frag g;
    r = Concatenation(p, anchor_ok, &g);
    if (r != 0) return r;
    int error = 0;
    uint32_t start = NewNode(p, kNone, &error);
    if (start == kNone) return error;
    uint32_t end = NewNode(p, kNone, &error);
    if (end == kNone) return error;
    N(p, start).out1 = f.start;
    N(p, start).out2 = g.start;
    N(p, f.end).out1 = end;
    N(p, g.end).out1 = end;
    f = {start, end};
  }
  if (p.cur == '$') {
    // The line-end anchor: the expression's end moves on the line feed alone to the definition's
    // accepting node, which says that the line feed is no part of the token.
    Advance(p);
    if (p.cur != kEnd) return Fail(p.gsv, LEX_E_DOLLAR);
    LexClass lf{};
    AddByte(&lf, '\n');
    uint32_t cls = InternClass(p.gsv, p.nfa, lf);
    if (cls == kNone) return Fail(p.gsv, LEX_E_NOMEM);
    int error = 0;
    uint32_t end = NewNode(p, kNone, &error);
    if (end == kNone) return error;
    N(p, f.end).cls = cls;
    N(p, f.end).out1 = end;
    N(p, end).cond = kLineEnd;
    f.end = end;
  }
  *out = f;
  return 0;
}

}  // namespace

int ParseDefinition(Gsv* gsv, LEX* lexer, const char* expression, uint16_t token) {
  if (lexer->count >= LEX_MAX_DEFINITIONS)
    return Fail(gsv, LEX_E_LIMIT, "definitions", LEX_MAX_DEFINITIONS);
  if (token == LEX_NO_TOKEN) return Fail(gsv, LEX_E_LIMIT, "token id", LEX_NO_TOKEN - 1);
  if (lexer->nfa == nullptr) {
    lexer->nfa = static_cast<LexNfa*>(HEAP_alloc(gsv, nullptr, sizeof(LexNfa), HEAP_NO_COLOR));
    if (lexer->nfa == nullptr) return Fail(gsv, LEX_E_NOMEM);
    lexer->nfa->start = kNone;
  }
  LexNfa* nfa = lexer->nfa;
  const uint32_t before = nfa->node_count;
  Parser p{};
  p.gsv = gsv;
  p.lexer = lexer;
  p.nfa = nfa;
  p.pos = expression;
  Advance(p);
  Frag f{};
  int r = Expression(p, true, &f);
  // A ")" that closes no group would leave the rest of the text unread.
  if (r == 0 && p.cur != kEnd) r = Fail(gsv, LEX_E_GROUP_END);
  uint32_t join = kNone;
  if (r == 0) {
    join = NewNode(p, kNone, &r);
  }
  if (r != 0) {
    nfa->node_count = before;
    return r;
  }
  LexNode& accept = nfa->nodes[f.end];
  accept.priority = static_cast<uint16_t>(lexer->count + 1);
  accept.token = token;
  nfa->nodes[join].out1 = f.start;
  nfa->nodes[join].out2 = nfa->start;
  nfa->start = join;
  ++lexer->count;
  return 0;
}

}  // namespace zyn_lex
