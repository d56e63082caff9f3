// The native profile language's parser: a table-driven LALR(1) parser (tables made by
// tools/prf_grammar.py, which holds the grammar) whose rules build the network through the
// builders as they are reduced.
//
// The state and value stacks start at 200 entries and double up to PRF_PRS_STACK_MAX; a parse
// that needs more stops with "parser stack overflow". Every syntax or lexical error ends the
// parse ("parse error"). A parse that does not end with a root link leaves nothing behind:
// the links and fresh nodes its stack holds are freed and its token buffers given back.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"

namespace {

#include "knowledge/profiles/prf_grammar_tables.inc"

constexpr int kFirstDepth = 200;

enum ValueKind : uint8_t { kNone, kText, kNumber, kTerm, kOp, kList };

struct Value {
  ValueKind kind = kNone;
  PrfTerm term{};
  int32_t code = 0;
  int32_t argument = 0;
  PrfLink* list = nullptr;
  char* text = nullptr;
  int32_t number = 0;
};

Value Text(char* text) {
  Value v;
  v.kind = kText;
  v.text = text;
  return v;
}

Value Term(const PrfTerm& term) {
  Value v;
  v.kind = kTerm;
  v.term = term;
  return v;
}

Value Op(int32_t code, int32_t argument) {
  Value v;
  v.kind = kOp;
  v.code = code;
  v.argument = argument;
  return v;
}

Value List(PrfLink* list) {
  Value v;
  v.kind = kList;
  v.list = list;
  return v;
}

// The modifiers named in text (several may stand in one word, split at "/") applied to code.
int32_t OpModify(Gsv* gsv, int32_t code, const char* text) {
  char piece[PRF_TEXT_SIZE];
  for (const char* p = text; *p != '\0';) {
    const char* slash = strchr(p, '/');
    const size_t n = slash != nullptr ? static_cast<size_t>(slash - p) : strlen(p);
    if (n > 0 && n < sizeof piece) {
      memcpy(piece, p, n);
      piece[n] = '\0';
      const int32_t modifier = TpOp_byname(gsv, piece, nullptr, 0);
      if (modifier != 0) code = TpOp_modify(gsv, code, modifier, 1);
    }
    p += n;
    if (*p == '/') ++p;
  }
  return code;
}

class Parser {
 public:
  Parser(Gsv* gsv, PrfSet* set) : gsv_(gsv), set_(set) {}
  ~Parser() { HEAP_destroy(gsv_, heap_); }

  int Run(PrfLink** root);

 private:
  bool Push(int state, const Value& value);
  // Runs rule's action over the values it reduces (rhs[0 .. n)); false when it failed (its
  // report made, what it consumed freed). *status is the parse's result then.
  bool Reduce(int rule, Value* rhs, Value* out, int* status);
  void Abandon(int from);
  void Discard(Value& value);
  bool Weight(int32_t number, int* status);
  bool OpOf(const char* text, Value* out, int* status);

  Gsv* gsv_;
  PrfSet* set_;
  HEAP* heap_ = nullptr;
  int16_t* states_ = nullptr;
  Value* values_ = nullptr;
  int depth_ = 0;
  int capacity_ = 0;
};

bool Parser::Push(int state, const Value& value) {
  if (depth_ == capacity_) {
    if (capacity_ >= PRF_PRS_STACK_MAX) return false;
    int grown = capacity_ == 0 ? kFirstDepth : capacity_ * 2;
    if (grown > PRF_PRS_STACK_MAX) grown = PRF_PRS_STACK_MAX;
    auto* states = static_cast<int16_t*>(
        HEAP_realloc_huge(gsv_, heap_, states_, static_cast<uint32_t>(grown * sizeof(int16_t)), 0));
    if (states == nullptr) return false;
    states_ = states;
    auto* values = static_cast<Value*>(
        HEAP_realloc_huge(gsv_, heap_, values_, static_cast<uint32_t>(grown * sizeof(Value)), 0));
    if (values == nullptr) return false;
    values_ = values;
    capacity_ = grown;
  }
  states_[depth_] = static_cast<int16_t>(state);
  values_[depth_] = value;
  ++depth_;
  return true;
}

// Frees what the values from index from up hold: fresh nodes of terms that no link reaches
// first, then link chains (which free the nodes only they reach), then token buffers.
void Parser::Abandon(int from) {
  for (int i = from; i < depth_; ++i) {
    Value& v = values_[i];
    if (v.kind != kTerm || v.term.node == nullptr) continue;
    PrfNode* node = v.term.node;
    if (node->parents == nullptr && node->kind != PRF_KIND_QUERY) {
      PrfNodeFree(set_, node);
      for (int k = i; k < depth_; ++k)
        if (values_[k].kind == kTerm && values_[k].term.node == node) values_[k].kind = kNone;
    }
  }
  for (int i = from; i < depth_; ++i) {
    Value& v = values_[i];
    if (v.kind == kList) PrfLinksFree(set_, v.list);
    if (v.kind == kText) PrfPrsGive(set_, v.text);
    v.kind = kNone;
  }
  depth_ = from;
}

// Frees one value that is on no stack.
void Parser::Discard(Value& v) {
  if (v.kind == kTerm && v.term.node != nullptr && v.term.node->parents == nullptr &&
      v.term.node->kind != PRF_KIND_QUERY)
    PrfNodeFree(set_, v.term.node);
  if (v.kind == kList) PrfLinksFree(set_, v.list);
  if (v.kind == kText) PrfPrsGive(set_, v.text);
  v.kind = kNone;
}

bool Parser::Weight(int32_t number, int* status) {
  if (number >= 0 && number < 200) return true;
  PrfPrsError(set_, "a weight of 200 or more, or below 0");
  *status = 1;
  return false;
}

bool Parser::OpOf(const char* text, Value* out, int* status) {
  int32_t argument = 0;
  const int32_t code = TpOp_byname(gsv_, text, &argument, 0);
  if (code == 0) {
    MSG_message(gsv_, MCLASS_ERROR, TPC_E_NO_OPERATOR, text);
    *status = -2;
    return false;
  }
  *out = Op(code, argument);
  return true;
}

bool Parser::Reduce(int rule, Value* v, Value* out, int* status) {
  *status = -2;
  PrfTerm term{};
  switch (rule) {
    case 1:   // query : expr
    case 2:   // exprlist : expr
    case 8:   // term : combination
    case 9:   // term : filter
    case 10:  // term : leaf
    case 11:  // term : zoned
    case 19:  // relop : RELOP
    case 20:  // relop : WORD
    case 21:  // fvalue : DQ_STRING
    case 22:  // fvalue : SQ_STRING
    case 24:  // leafword : DQ_STRING
    case 25:  // leafword : SQ_STRING
    case 26:  // leafword : AT_STRING
    case 27:  // leafword : PCT_STRING
    case 33:  // zonename : DQ_STRING
    case 34:  // zonename : WORD
    case 36:  // zcond : zcombination
    case 37:  // zcond : zfilter
    case 40:  // zlist : zspec
    case 44:  // zrelop : RELOP
    case 45:  // zrelop : WORD
    case 46:  // zvalue : DQ_STRING
      *out = v[0];
      v[0].kind = kNone;
      return true;
    case 3:   // exprlist : expr ',' exprlist
    case 41:  // zlist : zspec ',' zlist
      v[0].list->next_sibling = v[2].list;
      *out = v[0];
      v[0].kind = v[2].kind = kNone;
      return true;
    case 4:     // expr : term
    case 5:     // expr : '!' term
    case 6:     // expr : NUMBER term
    case 7:     // expr : '!' NUMBER term
    case 35: {  // zspec : zcond
      Value& t = rule == 4 || rule == 35 ? v[0] : rule == 7 ? v[2] : v[1];
      int32_t weight = -1;
      if (rule == 6 || rule == 7) {
        weight = rule == 6 ? v[0].number : v[1].number;
        if (!Weight(weight, status)) return false;
      }
      if (rule == 5 || rule == 7) t.term.negate ^= 1;
      PrfLink* link = PrfLinkMake(set_, &t.term, weight);
      if (link == nullptr) return false;
      t.kind = kNone;
      *out = List(link);
      return true;
    }
    case 12:  // term : BRACE_STRING
      PrfNullTerm(set_, &term);
      return false;
    case 13:    // combination : '(' opspec exprlist ')'
    case 14:    // combination : opspec '(' exprlist ')'
    case 38:    // zcombination : '(' zop zlist ')'
    case 39: {  // zcombination : zop '(' zlist ')'
      Value& op = rule == 13 || rule == 38 ? v[1] : v[0];
      Value& list = v[2];
      list.kind = kNone;
      if (PrfCombMake(set_, &term, op.code, op.argument, list.list) != 0) return false;
      *out = Term(term);
      return true;
    }
    case 15:  // opspec : WORD
    case 42:  // zop : WORD
      return OpOf(v[0].text, out, status);
    case 16:  // opspec : opspec '/' WORD
    case 29:  // leafmods : leafmods '/' WORD
      *out = Op(OpModify(gsv_, v[0].code, v[2].text), v[0].argument);
      return true;
    case 17:  // opspec : opspec '/' NUMBER
    case 30:  // leafmods : leafmods '/' NUMBER
      *out = Op(v[0].code, v[2].number);
      return true;
    case 18:  // filter : '[' WORD relop fvalue ']'
      if (PrfFieldTestMake(set_, &term, v[1].text, v[2].text, v[3].text) != 0) return false;
      *out = Term(term);
      return true;
    case 23:  // leaf : leafword leafmods
      if (PrfLeafMake(set_, &term, v[0].text, v[1].code, v[1].argument) != 0) return false;
      *out = Term(term);
      return true;
    case 28:  // leafmods : (empty)
      *out = Op(TPOP_WORD, 0);
      return true;
    case 31:    // zoned : zonename ':' expr
    case 32: {  // zoned : zonename ';' zspec ':' expr
      Value& expr = rule == 31 ? v[2] : v[4];
      PrfLink* condition = rule == 32 ? v[2].list : nullptr;
      expr.kind = kNone;
      if (rule == 32) v[2].kind = kNone;
      if (PrfZoneMake(set_, &term, v[0].text, expr.list, condition) != 0) return false;
      *out = Term(term);
      return true;
    }
    case 43:  // zfilter : '[' WORD zrelop zvalue ']'
      if (PrfZoneAttrMake(set_, &term, v[1].text, v[2].text, v[3].text) != 0) return false;
      *out = Term(term);
      return true;
    default:
      return false;
  }
}

int Parser::Run(PrfLink** root) {
  heap_ = HEAP_create(gsv_, 0, 0, "bison temp heap");
  if (heap_ == nullptr) return PrfNoMemory(gsv_, "PrfPrsParse");
  if (!Push(0, Value{})) return PrfNoMemory(gsv_, "PrfPrsParse");
  int symbol = -1;  // no look-ahead token yet
  Value token;
  for (;;) {
    const int state = states_[depth_ - 1];
    int action;
    if (kPrsDefault[state] != 0) {
      action = -kPrsDefault[state];
    } else {
      if (symbol < 0) {
        PrfPrsValue lexed;
        const int code = PrfPrsLex(set_, &lexed);
        symbol = code == PRF_TOK_END ? 0 : code - 255;
        token = Value{};
        if (lexed.text != nullptr) token = Text(lexed.text);
        if (code == PRF_TOK_NUMBER) {
          token.kind = kNumber;
          token.number = lexed.number;
        }
        if (symbol < 0 || symbol >= kPrsTerminals) symbol = 2;
      }
      action = kPrsAction[state][symbol];
    }
    if (action == kPrsAccept) {
      // query : expr reduced; its link is the root.
      *root = values_[depth_ - 1].list;
      values_[depth_ - 1].kind = kNone;
      Abandon(1);
      return 0;
    }
    if (action > 0) {
      if (!Push(action - 1, token)) {
        PrfPrsError(set_, "parser stack overflow");
        if (token.kind == kText) PrfPrsGive(set_, token.text);
        Abandon(1);
        return 2;
      }
      token = Value{};
      symbol = -1;
      continue;
    }
    if (action == 0) {
      // The text at the token that did not fit, unless the lexer has just named its error.
      if (symbol != PRF_TOK_ERROR - 255) {
        PrfLexer& lex = set_->lex;
        const size_t n = strnlen(lex.token, kPrsErrorText - 1);
        memcpy(lex.error_text, lex.token, n);
        lex.error_text[n] = '\0';
      }
      PrfPrsError(set_, "parse error");
      if (token.kind == kText) PrfPrsGive(set_, token.text);
      Abandon(1);
      return 1;
    }
    const int rule = -action;
    const int n = kPrsRuleLength[rule];
    Value out;
    int status = 0;
    Value* rhs = &values_[depth_ - n];
    const bool ok = Reduce(rule, rhs, &out, &status);
    // The rule's token buffers go back; a failed rule frees what it held and did not consume.
    for (int i = 0; i < n; ++i) {
      if (rhs[i].kind == kText) PrfPrsGive(set_, rhs[i].text);
      if (rhs[i].kind == kText || rhs[i].kind == kNumber || rhs[i].kind == kOp) rhs[i].kind = kNone;
    }
    if (!ok) {
      if (token.kind == kText) PrfPrsGive(set_, token.text);
      Abandon(1);
      return status;
    }
    depth_ -= n;
    const int target = kPrsGoto[states_[depth_ - 1]][kPrsRuleLhs[rule]];
    if (target < 0 || !Push(target, out)) {
      if (target >= 0) PrfPrsError(set_, "parser stack overflow");
      if (token.kind == kText) PrfPrsGive(set_, token.text);
      Abandon(1);
      Discard(out);
      return target < 0 ? -2 : 2;
    }
  }
}

}  // namespace

extern "C" {

ZYN_API int PrfPrsParse(Gsv* gsv, PrfSet* set, PrfLink** root) {
  if (root == nullptr) return -2;
  *root = nullptr;
  if (gsv == nullptr) gsv = set->gsv;
  Parser parser(gsv, set);
  return parser.Run(root);
}

}  // extern "C"
