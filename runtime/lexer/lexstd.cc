// The standard lexer object: a LEX behind a record of three operations, the form in which token
// streams and document readers hold a lexer.
#include <zyn/heap.h>
#include "runtime/lexer/lex_internal.h"

using namespace zyn_lex;

namespace {

int StdReset(LexStd* object) {
  if (object == nullptr) return -2;
  return LEX_reset(object->gsv, object->lexer);
}

int StdMatch(LexStd* object, LexSourceFn source, uintptr_t argument, char** text, uint16_t* token) {
  if (object == nullptr) {
    if (token != nullptr) *token = 0;
    return -2;
  }
  int r = Match(object->gsv, object->lexer, text, source, argument);
  // The end of the input is the token 65535.
  bool ok = r >= 0 || r == -1;
  if (token != nullptr) *token = ok ? static_cast<uint16_t>(r) : 0;
  return ok ? 0 : r;
}

int StdDestroy(LexStd* object) {
  if (object == nullptr) return 0;
  Gsv* gsv = object->gsv;
  LEX_destroy(gsv, object->lexer);
  HEAP_free(gsv, nullptr, object);
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int LexStdNew(Gsv* gsv, LEX* lexer, LexStd** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* object = static_cast<LexStd*>(HEAP_alloc(gsv, nullptr, sizeof(LexStd), HEAP_NO_COLOR));
  if (object == nullptr) {
    Fail(gsv, LEX_E_NOMEM);
    return -2;
  }
  if (lexer == nullptr) {
    lexer = LEX_create(gsv);
    if (lexer == nullptr) {
      HEAP_free(gsv, nullptr, object);
      Fail(gsv, LEX_E_NOMEM);
      return -2;
    }
    LEX_hw_reset(gsv, lexer);
  }
  *object = LexStd{
      .gsv = gsv,
      .name = "LexStd",
      .reset = StdReset,
      .match = StdMatch,
      .destroy = StdDestroy,
      .lexer = lexer,
  };
  *out = object;
  return 0;
}

ZYN_API LEX* LexStdLexer(LexStd* object) {
  return object != nullptr ? object->lexer : nullptr;
}

}  // extern "C"
