// Choosing a tokenizer for a purpose, and tokenizer instances: a language driver's tokenizer,
// or the lexer tokenizer over the hand-written or a compiled lexer.
#include <cstring>
#include <initializer_list>

#include <zyn/callback.h>
#include <zyn/heap.h>
#include <zyn/lexer.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"

namespace {

using namespace zyn_loc;

// Token type whose first payload word also points at the token's text; LexerTokenize sets it.
constexpr uint16_t kWord = 303;

// Serves when no locale offers a tokenizer: every purpose, the hand-written lexer.
LocTokenizer kDefaultTokenizer = {
    .next = nullptr,
    .purposes = 0xffff,
    .kind = LOC_TOK_KIND_HANDWRITTEN,
    .capability = 32,
    .init = {},
    .tokenize = {},
    .token_free = {},
    .free = {},
    .lexer = nullptr,
};

// Turns a caller's purpose number into the bit that a record's purposes mask is tested with. 0 and
// anything above 6 count as indexing, so an unknown number still gets a tokenizer.
uint32_t WantedBit(uintptr_t purpose) {
  switch (purpose) {
    case 1:
      return LOC_TOK_VIEW;
    case 2:
      return LOC_TOK_QUERY;
    case 3:
      return LOC_TOK_SUMMARIZE;
    case 4:
      return LOC_TOK_FTQP;
    case 5:
      return LOC_TOK_QBE;
    case 6:
      return LOC_TOK_DYNAMICHL;
    default:
      return LOC_TOK_INDEX;
  }
}

// Null without a session or a task environment; Choose then goes on to the session's current
// locale.
KduLocale* TaskLocale(Gsv* gsv) {
  uintptr_t* env = gsv != nullptr ? GsvTaskEnv(gsv) : nullptr;
  if (env == nullptr) return nullptr;
  return reinterpret_cast<KduLocale*>(env[11]);
}

// The record for a purpose and the locale it comes from (null for the default record).
LocTokenizer* Choose(Gsv* gsv, uint32_t wanted, KduLocale** locale) {
  LocTokenizer* found = nullptr;
  // The task's locale is asked before the session's. locFindTokenizer also succeeds with a mere
  // default record, so a default in the task's locale wins over an exact match in the current one.
  for (KduLocale* l : {TaskLocale(gsv), CurrentLocale(gsv)}) {
    if (l != nullptr && locFindTokenizer(l, wanted, &found) == 0) {
      *locale = l;
      return found;
    }
  }
  *locale = nullptr;
  return &kDefaultTokenizer;
}

uintptr_t LanguageInstance(const LocSlot& slot) {
  const auto* language = static_cast<const LocLanguage*>(slot.context);
  return language != nullptr ? language->instance : 0;
}

// An empty slot gives -2 without a call. Callers pass kind 12 with three arguments and 16 with
// four, so the two must change together.
int16_t CallTok(Gsv* gsv, const LocSlot& slot, int kind, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                uintptr_t a4 = 0) {
  if (slot.function == nullptr) return -2;
  return MakeCallBackX(gsv, kind, reinterpret_cast<MakeCallBackFn>(slot.function), a1, a2, a3, a4,
                       0, static_cast<int>(slot.kind));
}

uintptr_t P(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Read position over the request's text, which is borrowed and needs no terminating zero: length
// alone ends it. The bytes are unsigned so that 0xFF comes out as 255 and not as the -1 that means
// end of input.
struct ByteSource {
  const unsigned char* text;
  uint32_t length;
  uint32_t position;
};

int NextByte(Gsv*, uintptr_t argument) {
  auto* s = reinterpret_cast<ByteSource*>(argument);
  if (s->position >= s->length) return -1;
  return s->text[s->position++];
}

int LexerTokenize(Gsv* gsv, LocTokInstance* instance, const LocTokRequest* request,
                  LocTokOutput** out) {
  HEAP* heap = instance->heap;
  auto* output = static_cast<LocTokOutput*>(HEAP_alloc(gsv, heap, sizeof(LocTokOutput), 3));
  if (output == nullptr) return -2;
  uint32_t n = request->text != nullptr ? static_cast<uint32_t>(request->length) : 0;
  // A first guess at the token count, each division rounding down: 1000 bytes give 200 + 40 + 10 +
  // 32 = 282 entries. The 32 keeps the array from being empty for short or missing text.
  uint32_t capacity = n / 5 + n / 25 + n / 100 + 32;
  output->tokens =
      static_cast<LocToken*>(HEAP_alloc_huge(gsv, heap, capacity * sizeof(LocToken), 3));
  if (output->tokens == nullptr) {
    HEAP_free(gsv, heap, output);
    return -2;
  }
  ByteSource source{reinterpret_cast<const unsigned char*>(request->text), n, 0};
  KduCharSet* cs = CSetCurrent(gsv);
  for (;;) {
    char* text = nullptr;
    int result = LEX_match(gsv, instance->lexer, &text, NextByte, P(&source));
    if (result == -1) break;
    // Only the low 16 bits are judged here, so 65534 is a failure just as -2 is.
    if (static_cast<int16_t>(result) < -1) goto fail;
    LocToken& t = output->tokens[output->count];
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.type = static_cast<uint16_t>(result);
    // An empty match keeps a null text and length 0 from the memset. The text is copied because
    // the token has to outlast the next match.
    if (text != nullptr && text[0] != '\0') {
      t.text = HEAP_strcpy(gsv, heap, text, 3);
      if (t.text == nullptr) goto fail;
      t.length = static_cast<int32_t>(locStrlen(cs, t.text));
    }
    // The payload shares the token's own copy, so tokenizeOutFree frees the text once and must not
    // free the payload.
    if (t.type == kWord) t.payload[0] = P(t.text);
    // The token counts only now, when it is complete, since tokenizeOutFree walks the counted
    // entries. Growing as soon as the array is full leaves room for the next round: with 32
    // entries, the 32nd token doubles it to 64.
    if (++output->count == capacity) {
      // Kept apart from output->tokens until it is known to be good, so that the cleanup at fail
      // still has the array and its texts to free.
      auto* grown = static_cast<LocToken*>(
          HEAP_realloc_huge(gsv, heap, output->tokens, 2 * capacity * sizeof(LocToken), 3));
      if (grown == nullptr) goto fail;
      output->tokens = grown;
      capacity *= 2;
    }
  }
  output->consumed = source.position;
  *out = output;
  return 0;
fail:
  tokenizeOutFree(gsv, heap, output);
  return -2;
}

}  // namespace

extern "C" {

// The first record with a wanted bit wins, but among default records the last in the list does,
// because the walk goes on and overwrites the fallback. With neither, the result is -2 and a null
// record.
ZYN_API int locFindTokenizer(KduLocale* locale, uint32_t wanted, LocTokenizer** out) {
  if (out != nullptr) *out = nullptr;
  if (locale == nullptr || out == nullptr) return -2;
  LocTokenizer* fallback = nullptr;
  for (LocTokenizer* t = locale->tokenizers; t != nullptr; t = t->next) {
    if (t->purposes & wanted) {
      *out = t;
      return 0;
    }
    if (t->purposes & LOC_TOK_DEFAULT) fallback = t;
  }
  *out = fallback;
  return fallback != nullptr ? 0 : -2;
}

// Succeeds even without a locale, since Choose falls back to the default record, whose capability
// is 32.
ZYN_API int locTokCaps(Gsv* gsv, uint32_t purpose, uint32_t* capability) {
  KduLocale* locale = nullptr;
  LocTokenizer* t = Choose(gsv, WantedBit(purpose), &locale);
  if (capability != nullptr) *capability = t->capability;
  return 0;
}

// The instance lives in the heap of the locale its record came from, so it has to be freed before
// that locale is destroyed. With the default record both locale and heap are null.
ZYN_API int locTokInit(Gsv* gsv, LocTokInitRequest* request, LocTokInstance** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return -2;
  KduLocale* locale = nullptr;
  LocTokenizer* t = Choose(gsv, WantedBit(request != nullptr ? request->purpose : 0), &locale);
  HEAP* heap = locale != nullptr ? locale->heap : nullptr;
  auto* instance = static_cast<LocTokInstance*>(HEAP_alloc(gsv, heap, sizeof(LocTokInstance), 3));
  if (instance == nullptr) return -2;
  instance->locale = locale;
  instance->tokenizer = t;
  instance->heap = heap;
  int status = 0;
  if (t->kind == LOC_TOK_KIND_DRIVER && request != nullptr) {
    // Init and tokenize find the language instance inside the request; token_free and free get it
    // as their second argument instead.
    request->language_instance = LanguageInstance(t->init);
    status = CallTok(gsv, t->init, 12, P(locale), P(request), P(&instance->driver_instance));
  } else if (t->kind == LOC_TOK_KIND_HANDWRITTEN) {
    instance->lexer = LEX_create(gsv);
    if (instance->lexer != nullptr) LEX_hw_reset(gsv, instance->lexer);
  } else if (t->kind == LOC_TOK_KIND_COMPILED) {
    // Each instance matches with a copy of its own, leaving the record's lexer to be copied for
    // the next one.
    if (LEX_copy(gsv, &instance->lexer, t->lexer) == 0) LEX_reset(gsv, instance->lexer);
  }
  bool lexer_kind = t->kind == LOC_TOK_KIND_HANDWRITTEN || t->kind == LOC_TOK_KIND_COMPILED;
  // The lexer kinds can do without a request, a driver cannot. A record of any other kind is
  // refused.
  if ((lexer_kind && instance->lexer == nullptr) ||
      (!lexer_kind && t->kind != LOC_TOK_KIND_DRIVER) ||
      (t->kind == LOC_TOK_KIND_DRIVER && request == nullptr)) {
    HEAP_free(gsv, heap, instance);
    return -2;
  }
  *out = instance;
  return status;
}

ZYN_API int locTokTokenize(Gsv* gsv, LocTokInstance* instance, LocTokRequest* request,
                           LocTokOutput** out) {
  if (out != nullptr) *out = nullptr;
  if (instance == nullptr || request == nullptr || out == nullptr) return -2;
  const LocTokenizer* t = instance->tokenizer;
  // The request is written to before the driver sees it, so the caller's structure changes with
  // each call. The driver fills in the output itself.
  if (t->kind == LOC_TOK_KIND_DRIVER) {
    request->driver_instance = instance->driver_instance;
    request->language_instance = LanguageInstance(t->tokenize);
    return CallTok(gsv, t->tokenize, 12, P(instance->locale), P(request), P(out));
  }
  if (t->kind == LOC_TOK_KIND_HANDWRITTEN || t->kind == LOC_TOK_KIND_COMPILED)
    return LexerTokenize(gsv, instance, request, out);
  return -2;
}

// The output must come back through the instance that made it, and before locTokFree: the instance
// knows the heap or the driver it belongs to.
ZYN_API int locTokTokenFree(Gsv* gsv, LocTokInstance* instance, LocTokOutput* output) {
  if (instance == nullptr) return -2;
  const LocTokenizer* t = instance->tokenizer;
  if (t->kind == LOC_TOK_KIND_DRIVER)
    return CallTok(gsv, t->token_free, 16, P(instance->locale), LanguageInstance(t->token_free),
                   instance->driver_instance, P(output));
  if (t->kind == LOC_TOK_KIND_HANDWRITTEN || t->kind == LOC_TOK_KIND_COMPILED)
    return tokenizeOutFree(gsv, instance->heap, output);
  return -2;
}

ZYN_API int locTokFree(Gsv* gsv, LocTokInstance* instance) {
  if (instance == nullptr) return -2;
  const LocTokenizer* t = instance->tokenizer;
  int status = 0;
  if (t->kind == LOC_TOK_KIND_DRIVER) {
    status = CallTok(gsv, t->free, 12, P(instance->locale), LanguageInstance(t->free),
                     instance->driver_instance);
    instance->driver_instance = 0;
  } else if (t->kind == LOC_TOK_KIND_HANDWRITTEN || t->kind == LOC_TOK_KIND_COMPILED) {
    LEX_destroy(gsv, instance->lexer);
  } else {
    return -2;
  }
  // The instance goes whatever the driver answered, so a negative status must not lead to a second
  // call.
  HEAP_free(gsv, instance->heap, instance);
  return status;
}

// The heap must be the one the output was made from. A partly built output is fine too: entries
// without text are skipped, and only counted ones are looked at.
ZYN_API int tokenizeOutFree(Gsv* gsv, HEAP* heap, LocTokOutput* output) {
  if (output == nullptr) return 0;
  if (output->tokens != nullptr) {
    for (uintptr_t i = 0; i < output->count; ++i) {
      if (output->tokens[i].text != nullptr) HEAP_free(gsv, heap, output->tokens[i].text);
      output->tokens[i].type = 0;
    }
    HEAP_free_huge(gsv, heap, output->tokens);
  }
  HEAP_free(gsv, heap, output);
  return 0;
}

}  // extern "C"
