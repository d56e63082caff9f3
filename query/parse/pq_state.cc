// The parser state: its heap, its loading with settings, hooks and text, the escape buffer, the
// word references into the text copy and the escape buffer, and the heap routines of a parse.
//
// Every block of a parse lives on the state's own heap, so destroying the heap frees a parse
// whatever path it took. References carry 15-bit offsets and lengths: a text longer than
// PQ_TEXT_MAX bytes is refused when the state is loaded, and the escape buffer never grows
// past what the heap gives in one block (32752 bytes), so no reference ever wraps.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "query/parse/pq_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace zyn_pq {

namespace {

constexpr uint32_t kBlockMax = 32752;  // the largest ordinary heap block
constexpr uint32_t kEscapeStep = 257;

}  // namespace

void Fatal(int status) {
  throw PqFatal{status};
}

void NoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, PQ_E_NO_MEMORY);
  Fatal(-2);
}

void* Alloc(Gsv* gsv, PqParser* state, uint32_t size) {
  void* p = HEAP_alloc_huge(gsv, state->heap, size == 0 ? 1 : size, HEAP_NO_COLOR);
  if (p == nullptr) NoMemory(gsv);
  return p;
}

void* Realloc(Gsv* gsv, PqParser* state, void* block, uint32_t size) {
  void* p = HEAP_realloc_huge(gsv, state->heap, block, size == 0 ? 1 : size, HEAP_NO_COLOR);
  if (p == nullptr) NoMemory(gsv);
  return p;
}

char* StrDup(Gsv* gsv, PqParser* state, const char* text) {
  const size_t n = strlen(text != nullptr ? text : "");
  auto* p = static_cast<char*>(Alloc(gsv, state, static_cast<uint32_t>(n + 1)));
  if (n > 0) memcpy(p, text, n);
  p[n] = '\0';
  return p;
}

bool IsWhite(Gsv* gsv, uint32_t c) {
  return c != 0 && (locCtype(LocSessionLocale(gsv), c) & LOC_WHITE) != 0;
}

bool IsAlnum(Gsv* gsv, uint32_t c) {
  return c != 0 && (locCtype(LocSessionLocale(gsv), c) & (LOC_LETTER | LOC_DIGIT)) != 0;
}

bool IsUpper(Gsv* gsv, uint32_t c) {
  return c != 0 && (locCtype(LocSessionLocale(gsv), c) & LOC_UPPER) != 0;
}

bool IsLower(Gsv* gsv, uint32_t c) {
  return c != 0 && (locCtype(LocSessionLocale(gsv), c) & LOC_LOWER) != 0;
}

uint32_t Peek(Gsv* gsv, const PqParser* state, int* length, int ahead) {
  CSetStringIteratorState it = state->iterator;
  KduCharSet* cs = CSetCurrent(gsv);
  uint32_t c = 0;
  int n = 0;
  for (int i = 0; i <= ahead; ++i) {
    if (it.position >= state->text_length) {
      c = 0;
      n = 0;
      break;
    }
    n = locNextChar(cs, &it, &c);
    if (n == 0) {
      c = 0;
      break;
    }
    if (n < 0) n = 1;  // an unknown or cut sequence counts as its first byte
  }
  if (length != nullptr) *length = n;
  return c;
}

uint32_t Next(Gsv* gsv, PqParser* state) {
  if (state->iterator.position >= state->text_length) return 0;
  uint32_t c = 0;
  int n = locNextChar(CSetCurrent(gsv), &state->iterator, &c);
  if (n == 0) return 0;
  ++state->column;
  return c;
}

const char* RefBytes(const PqParser* state, PqWordRef ref) {
  const char* area = PQ_REF_IN_ESCAPES(ref) ? state->escapes : state->text;
  return area != nullptr ? area + PQ_REF_OFFSET(ref) : "";
}

void CutCopy(Gsv* gsv, char* out, const char* text, uint32_t length, uint32_t size) {
  if (size == 0) return;
  // The bytes are always followed by a NUL somewhere (both areas are terminated), so stepping
  // a character never reads past the area; a character that runs past length is not taken.
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, text, 0);
  uint32_t used = 0;
  while (it.position < length) {
    const uint32_t at = it.position;
    uint32_t c = 0;
    int n = locNextChar(cs, &it, &c);
    if (n == 0) break;
    if (n < 0) {
      n = 1;
      it.position = at + 1;
    }
    if (at + static_cast<uint32_t>(n) > length) break;
    if (used + static_cast<uint32_t>(n) + 1 > size) break;
    memcpy(out + used, text + at, static_cast<size_t>(n));
    used += static_cast<uint32_t>(n);
  }
  out[used] = '\0';
}

const char* RefScratch(Gsv* gsv, PqParser* state, PqWordRef ref) {
  CutCopy(gsv, state->scratch, RefBytes(state, ref), PQ_REF_LENGTH(ref), PQ_SCRATCH_SIZE);
  return state->scratch;
}

char* RefCopy(Gsv* gsv, PqParser* state, PqWordRef ref) {
  const uint32_t n = PQ_REF_LENGTH(ref);
  auto* p = static_cast<char*>(Alloc(gsv, state, n + 1));
  if (n > 0) memcpy(p, RefBytes(state, ref), n);
  p[n] = '\0';
  return p;
}

namespace {

// Makes room for one more character (at most four bytes) and a NUL.
void EscapeReserve(Gsv* gsv, PqParser* state) {
  if (static_cast<uint32_t>(state->escape_capacity) - state->escape_used > 256) return;
  const uint32_t grown = static_cast<uint32_t>(state->escape_capacity) + kEscapeStep;
  if (grown > kBlockMax) NoMemory(gsv);
  auto* p =
      static_cast<char*>(HEAP_realloc(gsv, state->heap, state->escapes, grown, HEAP_NO_COLOR));
  if (p == nullptr) NoMemory(gsv);
  state->escapes = p;
  state->escape_capacity = static_cast<uint16_t>(grown);
}

}  // namespace

void EscapePut(Gsv* gsv, PqParser* state, uint32_t character) {
  EscapeReserve(gsv, state);
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState w{};
  CSetInitStringIteratorState(gsv, cs, &w, state->escapes + state->escape_used, 0);
  const uint32_t before = w.position;
  CSetIteratorCharCat(cs, &w, character);
  uint32_t n = w.position - before;
  if (n == 0) {  // a set that writes nothing for the character keeps its first byte
    state->escapes[state->escape_used] = static_cast<char>(character & 0xFF);
    n = 1;
  }
  state->escape_used = static_cast<uint16_t>(state->escape_used + n);
}

uint32_t EscapeBegin(Gsv* gsv, PqParser* state, uint32_t from, uint32_t to) {
  const uint32_t start = state->escape_used;
  for (uint32_t i = from; i < to; ++i) {
    EscapeReserve(gsv, state);
    state->escapes[state->escape_used++] = state->text[i];
  }
  return start;
}

PqWordRef EscapeEnd(Gsv* gsv, PqParser* state, uint32_t start) {
  EscapeReserve(gsv, state);
  const uint32_t length = state->escape_used - start;
  state->escapes[state->escape_used++] = '\0';
  return PQ_REF_MAKE(start, length, 1);
}

int Create(Gsv* gsv, PqParser** out, const char* name) {
  if (out == nullptr) return -2;
  *out = nullptr;
  HEAP* heap = HEAP_create(gsv, 8, 8, name);
  PqParser* state =
      heap != nullptr
          ? static_cast<PqParser*>(HEAP_alloc(gsv, heap, sizeof(PqParser), HEAP_NO_COLOR))
          : nullptr;
  if (state == nullptr) {
    if (heap != nullptr) HEAP_destroy(gsv, heap);
    MSG_message(gsv, MCLASS_ERROR, PQ_E_NO_MEMORY);
    return -2;
  }
  memset(state, 0, sizeof *state);
  state->heap = heap;
  *out = state;
  return 0;
}

void Setup(Gsv* gsv, PqParser* state, const QParserSettings* settings, const QParserHooks* hooks,
           const char* text) {
  if (settings != nullptr)
    state->settings = *settings;
  else
    memset(&state->settings, 0, sizeof state->settings);
  if (hooks != nullptr)
    state->hooks = *hooks;
  else
    memset(&state->hooks, 0, sizeof state->hooks);
  state->result = nullptr;
  if (state->text != nullptr) {
    HEAP_free_huge(gsv, state->heap, state->text);
    state->text = nullptr;
    state->text_length = 0;
  }
  // Earlier nodes keep their blocks, but their references named the old text: the escape
  // buffer starts afresh with the new text.
  state->escape_used = 0;
  state->column = 0;
  state->token_column = 0;
  const size_t n = strlen(text != nullptr ? text : "");
  if (n > PQ_TEXT_MAX) {
    MSG_message(gsv, MCLASS_ERROR, PQ_E_TEXT_LONG, static_cast<int>(n), PQ_TEXT_MAX);
    Fatal(-2);
  }
  state->text = StrDup(gsv, state, text);
  state->text_length = static_cast<uint32_t>(n);
  if (CSetInitStringIteratorState(gsv, CSetCurrent(gsv), &state->iterator, state->text, 0) < 0)
    Fatal(-2);
  state->tokenizer_flags = 0;
  if (state->settings.localetok) {
    uint32_t capability = 0;
    locTokCaps(gsv, 2, &capability);
    state->tokenizer_flags = (capability & 2) ? 2 : 512;
  }
}

}  // namespace zyn_pq

using namespace zyn_pq;

extern "C" {

ZYN_API int PqCreate(Gsv* gsv, PqParser** out) {
  return Create(gsv, out, "PqParse");
}

ZYN_API int PqParseSetup(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                         const QParserHooks* hooks, const char* text) {
  if (state == nullptr) return -2;
  return Guard(state, [&] {
    Setup(gsv, state, settings, hooks, text);
    return 0;
  });
}

ZYN_API int PqParse(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                    const QParserHooks* hooks, const char* text) {
  if (state == nullptr) return -2;
  return Guard(state, [&] {
    Setup(gsv, state, settings, hooks, text);
    if (GramParse(gsv, state) != 0) {
      MSG_message(gsv, MCLASS_ERROR, PQ_E_SYNTAX, static_cast<int>(Offset(state)));
      return -2;
    }
    return 0;
  });
}

ZYN_API void PqDestroy(Gsv* gsv, PqParser* state) {
  if (state != nullptr) HEAP_destroy(gsv, state->heap);
}

ZYN_API char* PqIdnToStr(Gsv* gsv, PqParser* state, PqWordRef word, char* buffer, uint32_t size) {
  if (state == nullptr) return nullptr;
  const uint32_t length = PQ_REF_LENGTH(word);
  if (buffer == nullptr) {
    KduCharSet* cs = CSetCurrent(gsv);
    const bool simple = cs == nullptr || cs->kind == 1 || cs->kind == CSET_KIND_SINGLEBYTE;
    size = length + (simple ? 1 : 41);
    buffer = static_cast<char*>(HEAP_alloc_huge(gsv, state->heap, size, HEAP_NO_COLOR));
    if (buffer == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, PQ_E_NO_MEMORY);
      return nullptr;
    }
  }
  CutCopy(gsv, buffer, RefBytes(state, word), length, size);
  return buffer;
}

ZYN_API void* PqAlloc(Gsv* gsv, PqParser* state, uint32_t size) {
  if (state == nullptr) return nullptr;
  return GuardPtr<void>(state, [&] { return Alloc(gsv, state, size); });
}

ZYN_API void* PqRealloc(Gsv* gsv, PqParser* state, void* block, uint32_t size) {
  if (state == nullptr) return nullptr;
  return GuardPtr<void>(state, [&] { return Realloc(gsv, state, block, size); });
}

ZYN_API char* PqStrDup(Gsv* gsv, PqParser* state, const char* text) {
  if (state == nullptr) return nullptr;
  return GuardPtr<char>(state, [&] { return StrDup(gsv, state, text); });
}

ZYN_API void PqFree(Gsv* gsv, PqParser* state, void* block) {
  if (state != nullptr && block != nullptr) HEAP_free_huge(gsv, state->heap, block);
}

ZYN_API int PqNoMemory(Gsv* gsv, PqParser*) {
  MSG_message(gsv, MCLASS_ERROR, PQ_E_NO_MEMORY);
  return -2;
}

}  // extern "C"
