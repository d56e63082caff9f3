// The parser of the explicit query language: the LALR(1) tables and driver that GNU bison makes
// from pqx_gram.y at build time, with the headers its actions use. The token numbers of the
// grammar are those of <zyn/pq.h>, which the explicit lexer returns.
#include <cstdlib>

#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <pqx_gram.tab.inc>
#pragma GCC diagnostic pop

namespace {
constexpr bool Same(int a, int b) {
  return a == b;
}
}  // namespace

static_assert(
    Same(PQXGRAM_NAME, PQX_TOKEN_NAME) && Same(PQXGRAM_OPNAME, PQX_TOKEN_OPNAME) &&
        Same(PQXGRAM_NUMBER, PQX_TOKEN_NUMBER) && Same(PQXGRAM_TOPICQ, PQX_TOKEN_TOPICQ) &&
        Same(PQXGRAM_DQUOTE, PQX_TOKEN_DQUOTE) && Same(PQXGRAM_SQUOTE, PQX_TOKEN_SQUOTE) &&
        Same(PQXGRAM_ATQUOTE, PQX_TOKEN_ATQUOTE) && Same(PQXGRAM_PCTQUOTE, PQX_TOKEN_PCTQUOTE) &&
        Same(PQXGRAM_RELOP, PQX_TOKEN_RELOP) && Same(PQXGRAM_BANG, PQX_TOKEN_BANG) &&
        Same(PQXGRAM_COMMA, PQX_TOKEN_COMMA) && Same(PQXGRAM_SLASH, PQX_TOKEN_SLASH) &&
        Same(PQXGRAM_COLON, PQX_TOKEN_COLON) && Same(PQXGRAM_SEMICOLON, PQX_TOKEN_SEMICOLON) &&
        Same(PQXGRAM_LPAREN, PQX_TOKEN_LPAREN) && Same(PQXGRAM_RPAREN, PQX_TOKEN_RPAREN) &&
        Same(PQXGRAM_LBRACK, PQX_TOKEN_LBRACK) && Same(PQXGRAM_RBRACK, PQX_TOKEN_RBRACK) &&
        Same(PQXGRAM_LEXERR, PQX_TOKEN_ERROR),
    "the grammar's token numbers are the explicit lexer's");

namespace zyn_pq {

int XGramParse(Gsv* gsv, PqParser* state) {
  return pqxgram_parse(gsv, state);
}

}  // namespace zyn_pq
