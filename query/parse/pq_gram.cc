// The parser of the simple query language: the LALR(1) tables and driver that GNU bison makes
// from pq_gram.y at build time, with the headers its actions use. The token numbers of the
// grammar are those of <zyn/pq.h>, which the lexer returns.
#include <cstdlib>

#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <pq_gram.tab.inc>
#pragma GCC diagnostic pop

namespace {
// Taking both numbers as int lets constants of two different enumeration types be compared without
// a mixed-enum warning, and constexpr is what allows the call inside the static_assert below.
constexpr bool Same(int a, int b) {
  return a == b;
}
}  // namespace

// No table translates between the two sets of numbers, so a pair that differed would make the
// parser take one token for another, with no error at run time. One unequal pair turns the whole
// && chain false and stops the build, though the message does not say which pair it was. A token
// added to the grammar needs its own pair here, or a mismatch in it goes unnoticed. The names need
// not match: PQGRAM_LEXERR is paired with PQ_TOKEN_ERROR.
static_assert(Same(PQGRAM_WORD, PQ_TOKEN_WORD) && Same(PQGRAM_TERM, PQ_TOKEN_TERM) &&
                  Same(PQGRAM_WORDOP, PQ_TOKEN_WORDOP) && Same(PQGRAM_FIELD, PQ_TOKEN_FIELD) &&
                  Same(PQGRAM_RELOP, PQ_TOKEN_RELOP) && Same(PQGRAM_THROUGH, PQ_TOKEN_THROUGH) &&
                  Same(PQGRAM_BRACKET, PQ_TOKEN_BRACKET) && Same(PQGRAM_LPAREN, PQ_TOKEN_LPAREN) &&
                  Same(PQGRAM_RPAREN, PQ_TOKEN_RPAREN) && Same(PQGRAM_COMMA, PQ_TOKEN_COMMA) &&
                  Same(PQGRAM_NOT, PQ_TOKEN_NOT) && Same(PQGRAM_CASE, PQ_TOKEN_CASE) &&
                  Same(PQGRAM_MANY, PQ_TOKEN_MANY) && Same(PQGRAM_TOPICREF, PQ_TOKEN_TOPICREF) &&
                  Same(PQGRAM_FREQ, PQ_TOKEN_FREQ) && Same(PQGRAM_NORM, PQ_TOKEN_NORM) &&
                  Same(PQGRAM_ORDER, PQ_TOKEN_ORDER) && Same(PQGRAM_AND, PQ_TOKEN_AND) &&
                  Same(PQGRAM_OR, PQ_TOKEN_OR) && Same(PQGRAM_ACCRUE, PQ_TOKEN_ACCRUE) &&
                  Same(PQGRAM_SUM, PQ_TOKEN_SUM) && Same(PQGRAM_PRODUCT, PQ_TOKEN_PRODUCT) &&
                  Same(PQGRAM_LOGSUM, PQ_TOKEN_LOGSUM) && Same(PQGRAM_ALL, PQ_TOKEN_ALL) &&
                  Same(PQGRAM_ANY, PQ_TOKEN_ANY) && Same(PQGRAM_NEAR, PQ_TOKEN_NEAR) &&
                  Same(PQGRAM_PARAGRAPH, PQ_TOKEN_PARAGRAPH) &&
                  Same(PQGRAM_SENTENCE, PQ_TOKEN_SENTENCE) &&
                  Same(PQGRAM_PHRASE, PQ_TOKEN_PHRASE) && Same(PQGRAM_IN, PQ_TOKEN_IN) &&
                  Same(PQGRAM_WHEN, PQ_TOKEN_WHEN) &&
                  Same(PQGRAM_COMPLEMENT, PQ_TOKEN_COMPLEMENT) &&
                  Same(PQGRAM_YESNO, PQ_TOKEN_YESNO) && Same(PQGRAM_LIKE, PQ_TOKEN_LIKE) &&
                  Same(PQGRAM_FREETEXT, PQ_TOKEN_FREETEXT) && Same(PQGRAM_MULT, PQ_TOKEN_MULT) &&
                  Same(PQGRAM_LOG, PQ_TOKEN_LOG) && Same(PQGRAM_LEXERR, PQ_TOKEN_ERROR),
              "the grammar's token numbers are the lexer's");

namespace zyn_pq {

// Nothing is caught here, so a PqFatal thrown during the parse passes straight through and the
// caller gets no return value. Call it from a body run by Guard or GuardPtr, which turns that exit
// into a status or a null pointer.
int GramParse(Gsv* gsv, PqParser* state) {
  return pqgram_parse(gsv, state);
}

}  // namespace zyn_pq
