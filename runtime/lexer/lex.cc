// The lexer object: making, defining, compiling, resetting, copying and destroying.
//
// A lexer is one of three kinds at a time: collecting definitions (nfa set), compiled (flag
// LEX_FLAG_COMPILED, dfa set) or hand-written (flag LEX_FLAG_HANDWRITTEN). Whatever it holds is
// freed by LEX_destroy, whichever flags it carries.
#include <cstdarg>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/lexer/lex_internal.h"

namespace zyn_lex {

// Manages a lexer's life from creation to destruction. LEX_define and LEX_token collect macros and
// expressions in the nfa; LEX_compile has BuildDfa turn that into a dfa, frees the nfa and closes
// the lexer to further definitions. LEX_reset and LEX_copy accept only compiled or hand-written
// lexers. Errors found here go through Fail, which posts the message and hands the code back, so
// most callers return its result directly.
int Fail(Gsv* gsv, int code, ...) {
  va_list args;
  va_start(args, code);
  MSG_messagev(gsv, MCLASS_ERROR, code, args);
  va_end(args);
  return code;
}

void FreeNfa(Gsv* gsv, LexNfa* nfa) {
  if (nfa == nullptr) return;
  for (LexMacro* m = nfa->macros; m != nullptr;) {
    LexMacro* next = m->next;
    HEAP_free_huge(gsv, nullptr, m->name);
    HEAP_free_huge(gsv, nullptr, m->text);
    HEAP_free(gsv, nullptr, m);
    m = next;
  }
  HEAP_free_huge(gsv, nullptr, nfa->nodes);
  HEAP_free_huge(gsv, nullptr, nfa->classes);
  HEAP_free_huge(gsv, nullptr, nfa->class_index);
  HEAP_free(gsv, nullptr, nfa);
}

// The dfa is a single block with its tables inside, so one free is enough; LEX_copy relies on the
// same layout.
void FreeDfa(Gsv* gsv, LexDfa* dfa) {
  if (dfa != nullptr) HEAP_free_huge(gsv, nullptr, dfa);
}

void FreeMemo(Gsv* gsv, LexMemo* memo) {
  if (memo != nullptr) HEAP_free_huge(gsv, nullptr, memo);
}

void ResetMatch(LEX* lexer) {
  // The position moves on instead of returning to zero: 10 with pushed at 3 becomes 14. This must
  // come before pushed is cleared.
  lexer->position += lexer->pushed + 1u;
  lexer->pushed = 0;
  lexer->pending = 0;
  lexer->line_flag = 1;
  lexer->text[0] = '\0';
}

namespace {

// Hand-written lexers count as compiled here, so they refuse definitions and compiling as well.
bool Compiled(const LEX* lexer) {
  return (lexer->flags & (LEX_FLAG_COMPILED | LEX_FLAG_HANDWRITTEN)) != 0;
}

char* CopyText(Gsv* gsv, const char* text) {
  size_t n = strlen(text) + 1;
  // The heap takes a 32-bit size; a longer text yields null, which LEX_define reports as lack of
  // memory.
  if (n > UINT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(n), HEAP_NO_COLOR | HEAP_NO_ZERO));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

}  // namespace
}  // namespace zyn_lex

using namespace zyn_lex;

extern "C" {

ZYN_API LEX* LEX_create(Gsv* gsv) {
  // The ring and the token text need no clearing: nothing reads them before they are written.
  auto* lexer =
      static_cast<LEX*>(HEAP_alloc_huge(gsv, nullptr, sizeof(LEX), HEAP_NO_COLOR | HEAP_NO_ZERO));
  if (lexer == nullptr) return nullptr;
  // Only members declared before ring are cleared. A new member that must start at zero has to be
  // placed ahead of it.
  memset(static_cast<void*>(lexer), 0, offsetof(LEX, ring));
  lexer->text[0] = '\0';
  return lexer;
}

ZYN_API int LEX_token(Gsv* gsv, LEX* lexer, const char* expression, uint16_t token) {
  if (lexer == nullptr || expression == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (Compiled(lexer)) return Fail(gsv, LEX_E_COMPILED);
  return ParseDefinition(gsv, lexer, expression, token);
}

ZYN_API int LEX_define(Gsv* gsv, LEX* lexer, const char* text, const char* name) {
  if (lexer == nullptr || text == nullptr || name == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (Compiled(lexer)) return Fail(gsv, LEX_E_COMPILED);
  if (lexer->nfa == nullptr) {
    lexer->nfa = static_cast<LexNfa*>(HEAP_alloc(gsv, nullptr, sizeof(LexNfa), HEAP_NO_COLOR));
    if (lexer->nfa == nullptr) return Fail(gsv, LEX_E_NOMEM);
    // Marks that no token exists yet, so a lexer holding only macros fails LEX_compile with
    // LEX_E_NO_TOKENS.
    lexer->nfa->start = kNone;
  }
  auto* m = static_cast<LexMacro*>(HEAP_alloc(gsv, nullptr, sizeof(LexMacro), HEAP_NO_COLOR));
  char* name_copy = m != nullptr ? CopyText(gsv, name) : nullptr;
  char* text_copy = name_copy != nullptr ? CopyText(gsv, text) : nullptr;
  // Each allocation is tried only if the one before succeeded, so this single test covers all
  // three.
  if (text_copy == nullptr) {
    HEAP_free_huge(gsv, nullptr, name_copy);
    HEAP_free(gsv, nullptr, m);
    return Fail(gsv, LEX_E_NOMEM);
  }
  m->name = name_copy;
  m->text = text_copy;
  m->next = lexer->nfa->macros;
  lexer->nfa->macros = m;
  return 0;
}

ZYN_API int LEX_compile(Gsv* gsv, LEX* lexer) {
  if (lexer == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (Compiled(lexer)) return Fail(gsv, LEX_E_COMPILED);
  if (lexer->nfa == nullptr || lexer->nfa->start == kNone) return Fail(gsv, LEX_E_NO_TOKENS);
  LexDfa* dfa = nullptr;
  int r = BuildDfa(gsv, lexer->nfa, &dfa);
  // On failure the nfa and flags are untouched, so the lexer is still in its collecting state.
  if (r != 0) return r;
  FreeNfa(gsv, lexer->nfa);
  lexer->nfa = nullptr;
  lexer->dfa = dfa;
  lexer->count = static_cast<uint16_t>(dfa->states);
  lexer->flags |= LEX_FLAG_COMPILED;
  ResetMatch(lexer);
  return 0;
}

ZYN_API int LEX_reset(Gsv* gsv, LEX* lexer) {
  if (lexer == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  // Tested first because the check below would reject a lexer without a dfa.
  if (lexer->flags & LEX_FLAG_HANDWRITTEN) return LEX_hw_reset(gsv, lexer);
  if (!(lexer->flags & LEX_FLAG_COMPILED) || lexer->dfa == nullptr)
    return Fail(gsv, LEX_E_NOT_COMPILED);
  ResetMatch(lexer);
  return 0;
}

ZYN_API int LEX_lookahead(Gsv*, LEX* lexer) {
  return lexer != nullptr && !(lexer->flags & LEX_FLAG_HANDWRITTEN) ? lexer->pushed : 0;
}

ZYN_API int LEX_copy(Gsv* gsv, LEX** out, LEX* lexer) {
  if (out != nullptr) *out = nullptr;
  // Failures here return -2, not the message code that the other functions return, and leave *out
  // null.
  if (out == nullptr || lexer == nullptr) {
    Fail(gsv, LEX_E_BAD_LEXER);
    return -2;
  }
  if (lexer->flags & LEX_FLAG_HANDWRITTEN) {
    // A hand-written lexer's scanning state is not carried over; the copy is a new lexer prepared
    // by LEX_hw_reset.
    LEX* copy = LEX_create(gsv);
    if (copy == nullptr) {
      Fail(gsv, LEX_E_NOMEM);
      return -2;
    }
    LEX_hw_reset(gsv, copy);
    *out = copy;
    return 0;
  }
  if (!(lexer->flags & LEX_FLAG_COMPILED) || lexer->dfa == nullptr) {
    Fail(gsv, LEX_E_NOT_COMPILED);
    return -2;
  }
  auto* copy =
      static_cast<LEX*>(HEAP_alloc_huge(gsv, nullptr, sizeof(LEX), HEAP_NO_COLOR | HEAP_NO_ZERO));
  auto* dfa = copy != nullptr ? static_cast<LexDfa*>(HEAP_alloc_huge(gsv, nullptr, lexer->dfa->size,
                                                                     HEAP_NO_COLOR | HEAP_NO_ZERO))
                              : nullptr;
  if (dfa == nullptr) {
    HEAP_free_huge(gsv, nullptr, copy);
    Fail(gsv, LEX_E_NOMEM);
    return -2;
  }
  // Copies the match state too, so the copy continues from the same point in the input. The dfa
  // and memo pointers must then be replaced, or destroying both lexers would free the same blocks
  // twice.
  memcpy(static_cast<void*>(copy), lexer, sizeof(LEX));
  memcpy(static_cast<void*>(dfa), lexer->dfa, lexer->dfa->size);
  copy->dfa = dfa;
  copy->memo = nullptr;             // the copy learns afresh
  copy->flags &= ~LEX_FLAG_STATIC;  // the copy owns its tables
  *out = copy;
  return 0;
}

ZYN_API int LEX_destroy(Gsv* gsv, LEX* lexer) {
  if (lexer == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  // A static lexer does not own its tables, so nothing is freed and the call still succeeds.
  if (lexer->flags & LEX_FLAG_STATIC) return 0;
  FreeNfa(gsv, lexer->nfa);
  FreeDfa(gsv, lexer->dfa);
  FreeMemo(gsv, lexer->memo);
  HEAP_free_huge(gsv, nullptr, lexer);
  return 0;
}

}  // extern "C"
