/* The explicit query language: a fully bracketed prefix notation, an LALR(1) grammar over the
 * tokens of the explicit lexer (pqx_lex.cc) that needs no precedence. Each action builds parse
 * nodes (pq_node.cc); the start rule stores the root in the state.
 *
 * Lists are right-recursive (expr COMMA list), so a list takes two stack entries an item: the
 * stack holds PQ_STACK_MAX entries and never grows, and a longer list or a deeper nesting fails
 * (result 2). The list rules join through ListCons, which keeps the items in text order.
 * Included by pqx_gram.cc, which supplies the headers; the generated code is C++. */

%define api.pure full
%define api.prefix {pqxgram_}
%define api.token.prefix {PQXGRAM_}
%define api.value.type {PqTokenValue}
%define parse.error simple
%param {Gsv* gsv} {PqParser* state}

%code {
#define YYINITDEPTH PQ_STACK_MAX
#define YYMAXDEPTH PQ_STACK_MAX
#define YYSTACK_USE_ALLOCA 0

namespace {

using namespace zyn_pq;

int pqxgram_lex(PqTokenValue* value, Gsv* gsv, PqParser* state) {
  return XLex(gsv, state, value);
}

void pqxgram_error(Gsv*, PqParser*, const char*) {}

PqNode* N(const PqTokenValue& v) {
  return reinterpret_cast<PqNode*>(v.value);
}
int32_t Op(const PqTokenValue& v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v.value));
}
PqWordRef Ref(const PqTokenValue& v) {
  return static_cast<PqWordRef>(v.value);
}
PqTokenValue V(PqNode* node) {
  PqTokenValue v{};
  v.value = reinterpret_cast<uintptr_t>(node);
  return v;
}
PqTokenValue OpValue(int32_t op, int32_t argument, PqWordRef word) {
  PqTokenValue v{};
  v.value = static_cast<uint32_t>(op);
  v.argument = argument;
  v.word = word;
  return v;
}
// The operator of v with the modifier that the operator name m names (an operator that does not
// take it stays as it is); the argument is kept.
PqTokenValue Modified(Gsv* gsv, PqTokenValue v, const PqTokenValue& m) {
  v.value = static_cast<uint32_t>(TpOp_modify(gsv, Op(v), Op(m) & TPOP_OP_MASK, 1));
  return v;
}

}  // namespace
}

%token NAME 258 OPNAME 259 NUMBER 260 TOPICQ 261 DQUOTE 262 SQUOTE 263 ATQUOTE 264
%token PCTQUOTE 265 RELOP 266 BANG 267 COMMA 268 SLASH 269 COLON 270 SEMICOLON 271
%token LPAREN 272 RPAREN 273 LBRACK 274 RBRACK 275 LEXERR 276

%%

query:
    expr { state->result = N($1); }
  | LEXERR { YYABORT; }
  ;

list:
    expr
  | expr COMMA list { $$ = V(ListCons(gsv, state, N($1), N($3))); }
  ;

expr:
    item
  | BANG item { $$ = V(Negate(N($2))); }
  | NUMBER item { $$ = V(WeightInt(gsv, state, N($2), Op($1))); }
  | BANG NUMBER item { $$ = V(Negate(WeightInt(gsv, state, N($3), Op($2)))); }
  ;

item:
    group
  | filter
  | word
  | zoned
  | TOPICQ { $$ = V(LeafNew(gsv, state, TPOP_TOPIC, Ref($1), 0)); }
  ;

group:
    LPAREN opspec list RPAREN {
      $$ = V(Close(Unary(gsv, state, Close(N($3)), Op($2), $2.argument)));
    }
  | opspec LPAREN list RPAREN {
      $$ = V(Close(Unary(gsv, state, Close(N($3)), Op($1), $1.argument)));
    }
  ;

opspec:
    OPNAME { $$ = OpValue(Op($1), 0, $1.word); }
  | opspec SLASH OPNAME { $$ = Modified(gsv, $1, $3); }
  | opspec SLASH NUMBER { $$ = $1; $$.argument = Op($3); }
  ;

filter:
    LBRACK NAME relword value RBRACK { $$ = V(FilterNew(gsv, state, Ref($2), Op($3), N($4))); }
  ;

relword:
    RELOP
  | OPNAME
  ;

value:
    DQUOTE { $$ = V(LeafNew(gsv, state, TPOP_WORD, Ref($1), 0)); }
  | SQUOTE { $$ = V(LeafNew(gsv, state, TPOP_STEM, Ref($1), 0)); }
  ;

word:
    wordquote modifiers {
      $$ = V(LeafNew(gsv, state, TpOp_copymods(gsv, Op($1), Op($2)), $1.word, $2.argument));
    }
  ;

wordquote:
    DQUOTE { $$ = OpValue(TPOP_WORD, 0, Ref($1)); }
  | SQUOTE { $$ = OpValue(TPOP_STEM, 0, Ref($1)); }
  | ATQUOTE { $$ = OpValue(TPOP_SOUNDEX, 0, Ref($1)); }
  | PCTQUOTE { $$ = OpValue(TPOP_WILDCARD, 0, Ref($1)); }
  ;

modifiers:
    %empty { $$ = OpValue(TPOP_WORD, 0, 0); }
  | modifiers SLASH OPNAME { $$ = Modified(gsv, $1, $3); }
  | modifiers SLASH NUMBER { $$ = $1; $$.argument = Op($3); }
  ;

zoned:
    zspec COLON expr { $$ = V(Close(Binary(gsv, state, TPOP_IN, 0, N($1), N($3)))); }
  ;

zspec:
    zname { $$ = V(Unary(gsv, state, Close(N($1)), TPOP_WHEN, 0)); }
  | zname SEMICOLON cond { $$ = V(Binary(gsv, state, TPOP_WHEN, 0, N($1), N($3))); }
  ;

zname:
    NAME { $$ = V(LeafNew(gsv, state, TPOP_LEAF, Ref($1), 0)); }
  ;

cond:
    condgroup
  | condfilter
  ;

condgroup:
    LPAREN OPNAME condlist RPAREN {
      $$ = V(Close(Unary(gsv, state, Close(N($3)), Op($2), 0)));
    }
  | OPNAME LPAREN condlist RPAREN {
      $$ = V(Close(Unary(gsv, state, Close(N($3)), Op($1), 0)));
    }
  ;

condlist:
    cond
  | cond COMMA condlist { $$ = V(ListCons(gsv, state, N($1), N($3))); }
  ;

condfilter:
    LBRACK NAME relword value RBRACK { $$ = V(FilterNew(gsv, state, Ref($2), Op($3), N($4))); }
  ;

%%
