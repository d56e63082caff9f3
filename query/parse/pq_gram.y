/* The simple query language: an LALR(1) grammar over the tokens of the query lexer (pq_lex.cc).
 * Each action builds parse nodes (pq_node.cc); the start rule stores the root in the state.
 *
 * Precedence, loosest first (every level left-associative): comma lists; Freq and Norm, which
 * take everything up to a comma; LogSum; Or, Accrue, Any; And, All; In (its left operand is
 * taken whole up to this level); Near; Paragraph; Sentence; Phrase; Many, which takes a binary
 * Not along; binary Not; the prefix modifiers and weights (the next operand only); a postfix
 * bracket; Order, which is always shifted after a complete operand. Juxtaposed terms bind
 * tighter than every operator.
 *
 * The stack holds PQ_STACK_MAX entries and never grows: a deeper parse fails (result 2).
 * Included by pq_gram.cc, which supplies the headers; the generated code is C++. */

%define api.pure full
%define api.prefix {pqgram_}
%define api.token.prefix {PQGRAM_}
%define api.value.type {PqTokenValue}
%define parse.error simple
%param {Gsv* gsv} {PqParser* state}

%code {
#define YYINITDEPTH PQ_STACK_MAX
#define YYMAXDEPTH PQ_STACK_MAX
#define YYSTACK_USE_ALLOCA 0

namespace {

using namespace zyn_pq;

int pqgram_lex(PqTokenValue* value, Gsv* gsv, PqParser* state) {
  return Lex(gsv, state, value);
}

// The failure is reported by the entry with the lexer's position.
void pqgram_error(Gsv*, PqParser*, const char*) {}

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
PqTokenValue Ordered(Gsv* gsv, PqTokenValue v) {
  v.value = static_cast<uint32_t>(TpOp_modify(gsv, Op(v), TPOP_ORDER, 1));
  return v;
}
// A TERM that must be one quoted leaf (not split from its text).
bool QuotedLeaf(const PqTokenValue& v) {
  const PqNode* n = N(v);
  return n != nullptr && n->kind == PQ_NODE_LEAF && n->quoted;
}

}  // namespace
}

%token WORD 258 TERM 259 WORDOP 260 FIELD 261 RELOP 262 THROUGH 263 BRACKET 264
%token LPAREN 265 RPAREN 266 COMMA 267 NOT 268 CASE 269 MANY 270 TOPICREF 271 FREQ 272
%token NORM 273 ORDER 274 AND 275 OR 276 ACCRUE 277 SUM 278 PRODUCT 279 LOGSUM 280 ALL 281
%token ANY 282 NEAR 283 PARAGRAPH 284 SENTENCE 285 PHRASE 286 IN 287 WHEN 288 COMPLEMENT 289
%token YESNO 290 LIKE 291 FREETEXT 292 MULT 293 LOG 294 LEXERR 295

%left COMMA
%precedence FREQNORM
%left LOGSUM
%left OR ACCRUE ANY
%left AND ALL
%precedence IN MANY
%left NEAR
%left PARAGRAPH
%left SENTENCE
%left PHRASE
%precedence MANYPREFIX
%left NOT
%precedence PREFIX
%precedence BRACKET
%precedence ORDER

/* A parenthesised single zone reads either as a zone list of one or as a parenthesised zone,
 * and a parenthesised test as a test or as a condition of one test: either reading gives the
 * same zone. */
%expect 2

%%

query:
    list { state->result = N($1); }
  | LEXERR { YYABORT; }
  ;

list:
    expr
  | list COMMA list { $$ = V(Binary(gsv, state, TPOP_COMB, 0, N($1), N($3))); }
  | list COMMA { $$ = $1; }
  | COMMA list { $$ = $2; }
  ;

expr:
    primary
  | expr AND expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr OR expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr ACCRUE expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr PARAGRAPH expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr SENTENCE expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr PHRASE expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr ANY expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr ALL expr { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | expr NEAR expr { $$ = V(Binary(gsv, state, Op($2), $2.argument, N($1), N($3))); }
  | expr LOGSUM expr { $$ = V(Binary(gsv, state, Op($2), $2.argument, N($1), N($3))); }
  | expr ORDER NEAR expr {
      $$ = V(Binary(gsv, state, Op(Ordered(gsv, $3)), $3.argument, N($1), N($4)));
    }
  | expr ORDER PARAGRAPH expr {
      $$ = V(Binary(gsv, state, Op(Ordered(gsv, $3)), 0, N($1), N($4)));
    }
  | expr ORDER SENTENCE expr {
      $$ = V(Binary(gsv, state, Op(Ordered(gsv, $3)), 0, N($1), N($4)));
    }
  | expr ORDER ALL expr { $$ = V(Binary(gsv, state, Op(Ordered(gsv, $3)), 0, N($1), N($4))); }
  | expr NOT expr { $$ = V(Binary(gsv, state, TPOP_AND, 0, N($1), Negate(N($3)))); }
  | expr BRACKET { $$ = V(ArgText(gsv, state, N($1), Ref($2))); }
  | NOT expr %prec PREFIX { $$ = V(Negate(N($2))); }
  | BRACKET expr %prec PREFIX { $$ = V(Close(WeightText(gsv, state, N($2), Ref($1)))); }
  | CASE expr %prec PREFIX { N($2)->case_flag = 1; $$ = $2; }
  | TOPICREF expr %prec PREFIX { $$ = V(TopicRefSet(gsv, N($2))); }
  | MANY expr %prec MANYPREFIX { N($2)->many = 1; $$ = $2; }
  | FREQ expr %prec FREQNORM { N($2)->freq = 1; $$ = $2; }
  | NORM expr %prec FREQNORM { N($2)->norm = 1; $$ = $2; }
  ;

primary:
    words
  | WORD RELOP words { $$ = V(FilterNew(gsv, state, Ref($1), Op($2), N($3))); }
  | FIELD LPAREN WORD RELOP words RPAREN {
      $$ = V(FilterNew(gsv, state, Ref($3), Op($4), N($5)));
    }
  | RELOP words { $$ = V(FilterNew(gsv, state, 0, Op($1), N($2))); }
  | words THROUGH words {
      $$ = V(Binary(gsv, state, TPOP_AND, 0, FilterNew(gsv, state, 0, TPOP_GE, N($1)),
                    FilterNew(gsv, state, 0, TPOP_LE, N($3))));
    }
  | prefixop LPAREN list RPAREN {
      $$ = V(Close(Unary(gsv, state, Close(N($3)), Op($1), $1.argument)));
    }
  | LPAREN list RPAREN { $$ = V(Close(N($2))); }
  | expr IN zonelist { $$ = V(Close(Binary(gsv, state, Op($2), 0, N($3), N($1)))); }
  | expr MANY IN zonelist {
      PqNode* node = Close(Binary(gsv, state, Op($3), 0, N($4), N($1)));
      node->many = 1;
      $$ = V(node);
    }
  | func LPAREN list RPAREN { $$ = V(Close(Wrap(gsv, state, Op($1), $1.argument, N($3)))); }
  | func TERM {
      if (!QuotedLeaf($2)) YYABORT;
      $$ = V(Close(Wrap(gsv, state, Op($1), $1.argument, N($2))));
    }
  | func WORD {
      $$ = V(Close(Wrap(gsv, state, Op($1), $1.argument,
                        LeafNew(gsv, state, TPOP_LEAF, Ref($2), 0))));
    }
  ;

words:
    term
  | words term { $$ = V(Binary(gsv, state, TPOP_PHRS, 0, N($1), N($2))); }
  ;

term:
    WORD { $$ = V(LeafNew(gsv, state, TPOP_LEAF, Ref($1), 0)); }
  | TERM
  | WORDOP WORD { $$ = V(LeafNew(gsv, state, Op($1), Ref($2), $1.argument)); }
  | WORDOP LPAREN WORD RPAREN { $$ = V(LeafNew(gsv, state, Op($1), Ref($3), $1.argument)); }
  | WORDOP TERM {
      if (!QuotedLeaf($2)) YYABORT;
      N($2)->op = Op($1);
      N($2)->quoted = 0;
      $$ = $2;
    }
  | WORDOP LPAREN TERM RPAREN {
      if (!QuotedLeaf($3)) YYABORT;
      N($3)->op = Op($1);
      N($3)->quoted = 0;
      $$ = $3;
    }
  ;

prefixop:
    AND | OR | ACCRUE | LOGSUM | SUM | PRODUCT | NEAR | PARAGRAPH | SENTENCE | PHRASE | ANY | ALL
  | ORDER NEAR { $$ = Ordered(gsv, $2); }
  | ORDER PARAGRAPH { $$ = Ordered(gsv, $2); }
  | ORDER SENTENCE { $$ = Ordered(gsv, $2); }
  | ORDER ALL { $$ = Ordered(gsv, $2); }
  ;

func:
    COMPLEMENT | YESNO | LIKE | FREETEXT | MULT | LOG
  ;

zonelist:
    LPAREN zoneseq RPAREN { $$ = V(Close(N($2))); }
  | zonespec
  ;

zoneseq:
    zonespec
  | zonespec COMMA zoneseq { $$ = V(ListCons(gsv, state, N($1), N($3))); }
  ;

zonespec:
    zonename { $$ = V(Unary(gsv, state, Close(N($1)), TPOP_WHEN, 0)); }
  | zonename WHEN zoneatom { $$ = V(Binary(gsv, state, TPOP_WHEN, 0, N($1), N($3))); }
  | LPAREN zonespec RPAREN { $$ = $2; }
  ;

zonename:
    WORD { $$ = V(LeafNew(gsv, state, TPOP_LEAF, Ref($1), 0)); }
  | TERM {
      if (!QuotedLeaf($1)) YYABORT;
      N($1)->op = TPOP_LEAF;
      $$ = $1;
    }
  ;

zoneatom:
    LPAREN zonecond RPAREN { $$ = V(Close(N($2))); }
  | zonetest
  ;

zonecond:
    zonecond AND zonecond { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | zonecond OR zonecond { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | zonecond ALL zonecond { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | zonecond ANY zonecond { $$ = V(Binary(gsv, state, Op($2), 0, N($1), N($3))); }
  | zoneatom
  ;

zonetest:
    LPAREN WORD RELOP WORD RPAREN {
      $$ = V(FilterNew(gsv, state, Ref($2), Op($3), LeafNew(gsv, state, TPOP_LEAF, Ref($4), 0)));
    }
  | WORD RELOP words { $$ = V(FilterNew(gsv, state, Ref($1), Op($2), N($3))); }
  ;

%%
