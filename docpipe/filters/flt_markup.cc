// "markup": Markup and Punct tokens become plain Buffer tokens of the same text, so that a lexer
// behind it reads tags and entities as text.
#include "docpipe/filters/filter_internal.h"
#include "docpipe/filters/flt_kinds_internal.h"

namespace {

int16_t MarkupGet(Tstr* s, ZynToken** token) {
  *token = nullptr;
  ZynToken* t = nullptr;
  int16_t r = TstrCallGet(s->source, &t);
  if (r != TSTR_OK) return r;
  if (t->type == TOKEN_MARKUP || t->type == TOKEN_PUNCT) {
    // A new Buffer token of the same text: the old one goes back to its owner, whose Free may
    // depend on its kind.
    ZynToken* b = FltTextToken(s, TOKEN_BUFFER, t->text != nullptr ? t->text : "",
                               t->text != nullptr && t->length > 0 ? t->length : 0);
    TokenFree(t);
    if (b == nullptr) return TSTR_FAIL;
    t = b;
  }
  *token = t;
  return TSTR_OK;
}

}  // namespace

int TstrFltMarkupConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  filter->get = MarkupGet;
  filter->free = FltTokenFree;
  return TSTR_FLT_CONFIGURED;
}
