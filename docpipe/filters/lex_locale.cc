// The locale stage "LexLocale" and the "Coll" stage that feeds it.
//
// "Coll" gathers consecutive Line tokens into one Buffer (each line and a line feed), so that
// the locale's tokenizer sees whole passages. "LexLocale" hands each Buffer to the tokenizer,
// queues the tokens it makes in order and carries the bytes it did not consume on to the next
// call. A tokenizer that consumes nothing cannot hold the stage: past LEXST_CARRY_MAX carried
// bytes, and at the end of the input, what it left goes on as a Buffer token of its own.
//
// Output blocks: the tokens of one tokenize call live in the tokenizer's output block, which is
// released when the last of them has come back through the stage's Free.
#include <string.h>

#include <algorithm>

#include <zyn/callback.h>
#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/lexstage.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "docpipe/filters/lex_internal.h"

namespace {

// ---- "Coll". ----

struct Coll {
  Tstr head;
  char* buffer;
  uint32_t capacity;
  uint32_t filled;
  bool done;
  bool handed;     // the collection went out: the next call starts a new one
  ZynToken* held;  // a line that did not fit into the collection handed out
};

Coll* CollOf(Tstr* s) {
  return reinterpret_cast<Coll*>(s);
}

bool Grow(Coll* c, uint64_t need) {
  if (need <= c->capacity) return true;
  if (need > INT32_MAX) return false;
  void* grown = HEAP_realloc_huge(c->head.session, nullptr, c->buffer, static_cast<uint32_t>(need),
                                  HEAP_NO_COLOR);
  if (grown == nullptr) return false;
  c->buffer = static_cast<char*>(grown);
  c->capacity = static_cast<uint32_t>(need);
  return true;
}

ZynToken* Collection(Coll* c) {
  ZynToken* t = TstrUseOneToken(&c->head);
  t->type = TOKEN_BUFFER;
  t->text = c->buffer;
  t->length = static_cast<int32_t>(c->filled);
  t->payload1 = c->filled;
  t->payload2 = reinterpret_cast<uintptr_t>(c->buffer);
  c->handed = true;
  return t;
}

int16_t CollGet(Tstr* s, ZynToken** token) {
  Coll* c = CollOf(s);
  *token = nullptr;
  if (c->done) return TSTR_END;
  if (c->handed) {
    c->handed = false;
    c->filled = 0;
  }
  for (;;) {
    ZynToken* t = c->held;
    c->held = nullptr;
    int16_t r = t != nullptr ? TSTR_OK : TstrCallGet(s->source, &t);
    if (r == TSTR_END) {
      c->done = true;
      if (c->filled == 0) return TSTR_END;
      *token = Collection(c);
      return TSTR_OK;
    }
    if (r != TSTR_OK) return r;
    if (t->type != TOKEN_LINE) {
      if (c->filled == 0) {
        *token = t;
        return TSTR_OK;
      }
      if (TstrCallPut(s, t) != TSTR_OK) {
        TokenFree(t);
        MSG_message(s->session, MCLASS_ERROR, MSG_B_NO_MEMORY);
        return TSTR_FAIL;
      }
      *token = Collection(c);
      return TSTR_OK;
    }
    uint32_t n = t->length > 0 && t->text != nullptr ? static_cast<uint32_t>(t->length) : 0;
    uint64_t need = uint64_t{c->filled} + n + 1;
    if (need > c->capacity && c->filled > 0) {
      c->held = t;
      *token = Collection(c);
      return TSTR_OK;
    }
    if (!Grow(c, need)) {
      TokenFree(t);
      MSG_message(s->session, MCLASS_ERROR, MSG_B_NO_MEMORY);
      return TSTR_FAIL;
    }
    if (n > 0) memcpy(c->buffer + c->filled, t->text, n);
    c->buffer[c->filled + n] = '\n';
    c->filled += n + 1;
    TokenFree(t);
  }
}

int16_t CollInit(Tstr* s, TstrInitArgs* args) {
  Coll* c = CollOf(s);
  if (c->held != nullptr) TokenFree(c->held);
  c->held = nullptr;
  c->filled = 0;
  c->done = false;
  c->handed = false;
  return TstrDefaultInit(s, args);
}

int16_t CollDest(Tstr* s) {
  Coll* c = CollOf(s);
  if (c->held != nullptr) TokenFree(c->held);
  if (c->buffer != nullptr) HEAP_free_huge(s->session, nullptr, c->buffer);
  return TstrDefaultDest(s);
}

// ---- "LexLocale". ----

// The tokens of one tokenize call (or one carried rest), handed out and counted back.
struct Block {
  Block* next;
  LocTokOutput* output;  // the tokenizer's block, or null
  char* text;            // a carried rest this block owns, or null
  uint32_t count;
  uint32_t freed;
  ZynToken tokens[1];
};

struct Locale {
  Tstr head;
  KduLocale* locale;
  const LocTokenizer* record;
  LocTokInstance* handle;
  Block* blocks;
  uint64_t offset;
  LexWordState words;
  char* carry;
  uint32_t carry_length;
  uint32_t carry_capacity;
  Tstr* coll;
  bool ended;
};

Locale* LocaleOf(Tstr* s) {
  return reinterpret_cast<Locale*>(s);
}

uintptr_t P(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

uintptr_t LanguageInstance(const LocSlot& slot) {
  const auto* language = static_cast<const LocLanguage*>(slot.context);
  return language != nullptr ? language->instance : 0;
}

void Release(Locale* l, Block* b) {
  Gsv* gsv = l->head.session;
  for (Block** p = &l->blocks; *p != nullptr; p = &(*p)->next) {
    if (*p == b) {
      *p = b->next;
      break;
    }
  }
  if (b->output != nullptr && l->handle != nullptr) locTokTokenFree(gsv, l->handle, b->output);
  if (b->text != nullptr) HEAP_free_huge(gsv, nullptr, b->text);
  HEAP_free_huge(gsv, nullptr, b);
}

Block* NewBlock(Locale* l, uint32_t count) {
  uint64_t bytes = sizeof(Block) + uint64_t{count} * sizeof(ZynToken);
  if (bytes > INT32_MAX) return nullptr;
  auto* b = static_cast<Block*>(
      HEAP_alloc_huge(l->head.session, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (b == nullptr) return nullptr;
  memset(static_cast<void*>(b), 0, static_cast<size_t>(bytes));
  b->count = count;
  b->next = l->blocks;
  l->blocks = b;
  return b;
}

void LocaleFree(Tstr* s, ZynToken* token) {
  Locale* l = LocaleOf(s);
  for (Block* b = l->blocks; b != nullptr; b = b->next) {
    if (token >= b->tokens && token < b->tokens + b->count) {
      if (++b->freed == b->count) Release(l, b);
      return;
    }
  }
}

void CloseHandle(Locale* l) {
  while (l->blocks != nullptr) Release(l, l->blocks);
  if (l->handle != nullptr) locTokFree(l->head.session, l->handle);
  l->handle = nullptr;
}

// Opens the tokenizer of record for the locale with the settings of this document.
int OpenHandle(Locale* l, uintptr_t purpose, uintptr_t action, uintptr_t inflection) {
  Gsv* gsv = l->head.session;
  const LocTokenizer* t = l->record;
  HEAP* heap = l->locale != nullptr ? l->locale->heap : nullptr;
  auto* h = static_cast<LocTokInstance*>(HEAP_alloc(gsv, heap, sizeof(LocTokInstance), 3));
  if (h == nullptr) return -2;
  h->locale = l->locale;
  h->tokenizer = const_cast<LocTokenizer*>(t);
  h->heap = heap;
  int status = 0;
  if (t->kind == LOC_TOK_KIND_DRIVER) {
    LocTokInitRequest request{purpose, action, inflection, LanguageInstance(t->init)};
    status = t->init.function == nullptr
                 ? -2
                 : MakeCallBackX(gsv, CALLBACK_KIND_A1A2A3,
                                 reinterpret_cast<MakeCallBackFn>(t->init.function), P(l->locale),
                                 P(&request), P(&h->driver_instance), 0, 0,
                                 static_cast<int>(t->init.kind));
  } else if (t->kind == LOC_TOK_KIND_HANDWRITTEN) {
    h->lexer = LEX_create(gsv);
    if (h->lexer != nullptr) LEX_hw_reset(gsv, h->lexer);
    if (h->lexer == nullptr) status = -2;
  } else if (t->kind == LOC_TOK_KIND_COMPILED) {
    status = t->lexer != nullptr && LEX_copy(gsv, &h->lexer, t->lexer) == 0 ? 0 : -2;
  } else {
    status = -2;
  }
  if (status != 0) {
    if (h->lexer != nullptr) LEX_destroy(gsv, h->lexer);
    HEAP_free(gsv, heap, h);
    return -2;
  }
  l->handle = h;
  return 0;
}

// Queues the tokens of an output block (as the stage's own), with the word locations.
int16_t QueueOutput(Locale* l, LocTokOutput* output) {
  Gsv* gsv = l->head.session;
  uint32_t count = static_cast<uint32_t>(output->count);
  if (count == 0 || output->tokens == nullptr) {
    locTokTokenFree(gsv, l->handle, output);
    return TSTR_OK;
  }
  Block* b = NewBlock(l, count);
  if (b == nullptr) {
    locTokTokenFree(gsv, l->handle, output);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  b->output = output;
  for (uint32_t i = 0; i < count; ++i) {
    const LocToken& from = output->tokens[i];
    ZynToken& t = b->tokens[i];
    t.owner = &l->head;
    t.spare1 = from.spare1;
    t.text = from.text;
    t.length = from.length;
    t.spare2 = from.spare2;
    t.flags = from.flags;
    t.spare_byte = from.spare_byte;
    t.type = from.type;
    t.payload1 = from.payload[0];
    t.payload2 = from.payload[1];
    t.payload3 = from.payload[2];
    t.payload4 = from.payload[3];
    if (t.type == TOKEN_WORD) LexLocate(&l->words, &t, l->offset);
    if (t.length > 0) l->offset += static_cast<uint32_t>(t.length);
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (TstrCallPut(&l->head, &b->tokens[i]) != TSTR_OK) {
      // The tokens not queued are counted back at once; the queued ones come back as freed.
      b->freed += count - i;
      if (b->freed == b->count) Release(l, b);
      MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
      return TSTR_FAIL;
    }
  }
  return TSTR_OK;
}

// Sends the carried bytes on as one Buffer token of the stage.
int16_t QueueCarry(Locale* l) {
  Gsv* gsv = l->head.session;
  if (l->carry_length == 0) return TSTR_OK;
  Block* b = NewBlock(l, 1);
  char* text =
      b != nullptr
          ? static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, l->carry_length + 1, HEAP_NO_COLOR))
          : nullptr;
  if (text == nullptr) {
    if (b != nullptr) Release(l, b);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  memcpy(text, l->carry, l->carry_length);
  text[l->carry_length] = '\0';
  b->text = text;
  ZynToken& t = b->tokens[0];
  t.owner = &l->head;
  t.type = TOKEN_BUFFER;
  t.text = text;
  t.length = static_cast<int32_t>(l->carry_length);
  t.payload1 = l->carry_length;
  t.payload2 = P(text);
  l->offset += l->carry_length;
  l->carry_length = 0;
  if (TstrCallPut(&l->head, &t) != TSTR_OK) {
    Release(l, b);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

int16_t Carry(Locale* l, const char* text, uint32_t n) {
  if (n == 0) return TSTR_OK;
  uint64_t need = uint64_t{l->carry_length} + n;
  if (need > l->carry_capacity) {
    uint64_t capacity = std::max<uint64_t>(need + 64, LEXST_CARRY_MAX + 64);
    if (capacity > INT32_MAX) return TSTR_FAIL;
    void* grown = HEAP_realloc_huge(l->head.session, nullptr, l->carry,
                                    static_cast<uint32_t>(capacity), HEAP_NO_COLOR);
    if (grown == nullptr) {
      MSG_message(l->head.session, MCLASS_ERROR, MSG_B_NO_MEMORY);
      return TSTR_FAIL;
    }
    l->carry = static_cast<char*>(grown);
    l->carry_capacity = static_cast<uint32_t>(capacity);
  }
  memmove(l->carry + l->carry_length, text, n);
  l->carry_length += n;
  return TSTR_OK;
}

int16_t Service(Tstr* s) {
  Locale* l = LocaleOf(s);
  Gsv* gsv = s->session;
  if (l->ended) return TSTR_END;
  ZynToken* t = nullptr;
  int16_t r = TstrCallGet(l->coll, &t);
  bool end = r == TSTR_END;
  if (r != TSTR_OK && !end) return r;
  ZynToken* other = nullptr;
  const char* text = nullptr;
  uint32_t length = 0;
  uintptr_t flags = 0;
  if (!end && t->type == TOKEN_BUFFER) {
    uint32_t n = t->length > 0 && t->text != nullptr ? static_cast<uint32_t>(t->length) : 0;
    if (l->carry_length == 0) {
      text = t->text;
      length = n;
    } else {
      if (Carry(l, t->text, n) != TSTR_OK) {
        TokenFree(t);
        return TSTR_FAIL;
      }
    }
    flags |= 1;
  } else if (!end) {
    other = t;
    if (t->type == TOKEN_FIELD) flags |= 2;
  }
  if (text == nullptr && l->carry_length > 0) {
    text = l->carry;
    length = l->carry_length;
  }

  r = TSTR_OK;
  if (text != nullptr && length > 0) {
    LocTokRequest request{text, length, flags, 0, 0};
    LocTokOutput* output = nullptr;
    if (locTokTokenize(gsv, l->handle, &request, &output) != 0 || output == nullptr) {
      r = TSTR_FAIL;
    } else {
      uint32_t consumed = static_cast<uint32_t>(std::min<uintptr_t>(output->consumed, length));
      r = QueueOutput(l, output);
      // The bytes the tokenizer left are carried: a rest of the carry moves to its front, a rest
      // of the buffer is copied in (the buffer goes back to its owner below).
      if (r == TSTR_OK) {
        if (text == l->carry) {
          memmove(l->carry, l->carry + consumed, length - consumed);
          l->carry_length = length - consumed;
        } else {
          r = Carry(l, text + consumed, length - consumed);
        }
      }
      if (r == TSTR_OK && (end || l->carry_length > LEXST_CARRY_MAX)) r = QueueCarry(l);
    }
  }
  if (!end && other == nullptr) TokenFree(t);
  if (r != TSTR_OK) {
    if (other != nullptr) TokenFree(other);
    return r;
  }
  if (end) {
    l->ended = true;
    return TquePeek(s->queue, nullptr) > 0 ? TSTR_OK : TSTR_END;
  }
  if (other != nullptr && TstrCallPut(s, other) != TSTR_OK) {
    TokenFree(other);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

int16_t LocaleInit(Tstr* s, TstrInitArgs* args) {
  Locale* l = LocaleOf(s);
  TstrTuple* locale = args != nullptr ? TstrTupleFind(args, "LexLocale", "Locale") : nullptr;
  TstrTuple* record = args != nullptr ? TstrTupleFind(args, "LexLocale", "Tokenizer") : nullptr;
  // Queued tokens go back before the blocks they live in.
  TqueFlush(s->queue);
  CloseHandle(l);
  l->offset = 0;
  l->words = LexWordState{};
  l->carry_length = 0;
  l->ended = false;
  if (locale == nullptr || record == nullptr || record->value == 0) return TSTR_FAIL;
  uintptr_t action = LEXST_ACTION_MASK, inflection = 0;
  if (TstrTuple* t = TstrTupleFind(args, "LexLocale", "ActionMask")) action = t->value;
  if (TstrTuple* t = TstrTupleFind(args, "LexLocale", "InflectionMask")) inflection = t->value;
  uintptr_t purpose = args->purpose >= 1 && args->purpose <= 6 ? args->purpose : 0;
  l->locale = reinterpret_cast<KduLocale*>(locale->value);
  l->record = reinterpret_cast<const LocTokenizer*>(record->value);
  if (OpenHandle(l, purpose, action, inflection) != 0) return TSTR_FAIL;
  TstrLink(l->coll, s->source);
  return TstrCallInit(l->coll, args);
}

int16_t LocaleDest(Tstr* s) {
  Locale* l = LocaleOf(s);
  TqueFlush(s->queue);
  CloseHandle(l);
  if (l->carry != nullptr) HEAP_free_huge(s->session, nullptr, l->carry);
  l->carry = nullptr;
  if (l->coll != nullptr) {
    // The collector shares this stage's source, which this stage destroys.
    TstrLink(l->coll, nullptr);
    TstrCallDest(l->coll);
  }
  l->coll = nullptr;
  return TstrDefaultDest(s);
}

}  // namespace

extern "C" {

ZYN_API int16_t CollNew(Gsv* gsv, Tstr** stream, uint32_t capacity) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  if (capacity == 0) capacity = LEXST_COLL_SIZE;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(Coll), "Coll") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  Coll* c = CollOf(s);
  c->buffer = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, capacity, HEAP_NO_COLOR));
  if (c->buffer == nullptr) {
    TstrDefaultDest(s);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  c->capacity = capacity;
  s->init = CollInit;
  s->dest = CollDest;
  s->get = CollGet;
  *stream = s;
  return TSTR_OK;
}

ZYN_API int16_t LexLocaleNew(Gsv* gsv, Tstr** stream) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(Locale), "LexLocale") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  Locale* l = LocaleOf(s);
  if (CollNew(gsv, &l->coll, 0) != TSTR_OK) {
    TstrDefaultDest(s);
    return TSTR_FAIL;
  }
  s->init = LocaleInit;
  s->dest = LocaleDest;
  s->free = LocaleFree;
  s->service = Service;
  *stream = s;
  return TSTR_OK;
}

}  // extern "C"
