// The application lexer stage "WrapLex" and the conversion of application token records into
// tokens (TokCnv), which the "Kgw" stream uses for chunks of application records too.
//
// An application token record is a kind and four words F0 to F3 (KgwAppToken). By kind:
//   text kinds (257 Line, 301 Para, 302 Sent, 304 Punct, 305 NewLine, 306 White, 307, 309
//     Markup)               F0 the text
//   258 Buffer              F0 the length, F1 the bytes (also the token's text and length)
//   298, 299 SkipDoc, 300   nothing
//   303 Word                F0 the text
//   308 word with extras    F0 the text, F1 the qualifier, F2 the location; F3 byte 0 non-zero:
//                           not counted for positions (token flag 0x80), byte 1 non-zero: an
//                           alternate form of the previous word. It becomes a Word.
//   310 HlHnd               F0 the length, F1 the data, F2 a third word
//   340 Field               F0 the name, F2 the value's length (0: a terminated text), F3 the
//                           value
//   341 Zone                F0 the name, F1 its mode (low 16 bits: 0 start, 1 end)
//   256 Nop, 0xffff or -1 Eof: nothing
// Any other kind is refused.
//
// In the token: a Word carries its text in payload1 as well, its qualifier in payload2, its
// location in payload3 and TSTR_WORD_ALTERNATE in its spare byte for an alternate form (the
// layout of the lexer stages' words, <zyn/lexstage.h>); a Buffer its length in payload1
// and its bytes in payload2; an HlHnd its data in payload1 and its third word in payload3; a
// Field its name in payload1, its value's length in payload3 and its value in payload4; a Zone
// its name in payload1 and its mode in payload2.
#include <string.h>

#include <zyn/callback.h>
#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/kgw.h>
#include <zyn/lexstage.h>
#include "docpipe/docpipe_lib.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

constexpr int32_t kEof = 0xFFFF;
constexpr uint8_t kNotCounted = 0x80;

struct WrapLex {
  Tstr head;
  KgwAppLexer* lexer;
};

bool TextKind(int32_t kind) {
  switch (kind) {
    case 257:
    case 301:
    case 302:
    case 304:
    case 305:
    case 306:
    case 307:
    case 309:
      return true;
    default:
      return false;
  }
}

// The blocks one conversion copied, so that a failure frees them all.
struct Copies {
  Gsv* gsv;
  void* made[3] = {};
  int count = 0;

  char* Bytes(const void* data, uint64_t length) {
    if (data == nullptr || length >= UINT32_MAX || count == 3) return nullptr;
    auto* block = static_cast<char*>(HEAP_alloc_huge(
        gsv, nullptr, static_cast<uint32_t>(length) + 1, HEAP_NO_COLOR | HEAP_NO_ZERO));
    if (block == nullptr) return nullptr;
    if (length > 0) memcpy(block, data, static_cast<size_t>(length));
    block[length] = '\0';
    made[count++] = block;
    return block;
  }
  char* Text(const char* text) { return text != nullptr ? Bytes(text, strlen(text)) : nullptr; }
  void Undo() {
    for (int i = 0; i < count; ++i) HEAP_free_huge(gsv, nullptr, made[i]);
    count = 0;
  }
};

uintptr_t W(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

int16_t WrapInit(Tstr* stream, TstrInitArgs* args) {
  auto* s = reinterpret_cast<WrapLex*>(stream);
  uintptr_t words[KGW_APP_INIT_WORDS];
  TokCnvInitArgs(args, words);
  if (s->lexer->init == nullptr) return TSTR_OK;
  return static_cast<int16_t>(MakeCallBackX(stream->session, CALLBACK_KIND_A1A2,
                                            reinterpret_cast<MakeCallBackFn>(s->lexer->init),
                                            W(s->lexer), W(words), 0, 0, 0, 0));
}

int16_t WrapGet(Tstr* stream, ZynToken** out) {
  auto* s = reinterpret_cast<WrapLex*>(stream);
  *out = nullptr;
  ZynToken* token = TstrUseOneToken(stream);
  if (s->lexer->next == nullptr) return TSTR_FAIL;
  int kind =
      MakeCallBackX(stream->session, CALLBACK_KIND_A1A2,
                    reinterpret_cast<MakeCallBackFn>(s->lexer->next), W(s->lexer), 0, 0, 0, 0, 0);
  if (kind < -1) return static_cast<int16_t>(kind);
  int r = TokCnv(stream->session, kind, token, nullptr, s->lexer->data, 1, 0);
  if (r < 0) return static_cast<int16_t>(r);
  token->owner = stream;
  *out = token;
  return TSTR_OK;
}

int16_t WrapDest(Tstr* stream) {
  auto* s = reinterpret_cast<WrapLex*>(stream);
  if (s->lexer != nullptr && s->lexer->release != nullptr)
    MakeCallBackX(stream->session, CALLBACK_KIND_A1A2,
                  reinterpret_cast<MakeCallBackFn>(s->lexer->release), W(s->lexer), 0, 0, 0, 0, 0);
  s->lexer = nullptr;
  return TstrDefaultDest(stream);
}

}  // namespace

extern "C" {

ZYN_API int WrapLexNew(KgwWrapLexContext* context, Tstr** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (context == nullptr || context->create == nullptr) return -2;
  Gsv* gsv = context->gsv;
  Tstr* stream = nullptr;
  if (TstrDefaultNew(gsv, &stream, 0, sizeof(WrapLex), "WrapLex") != TSTR_OK) return -2;
  auto* s = reinterpret_cast<WrapLex*>(stream);
  KgwAppLexer* lexer = nullptr;
  int r = MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(context->create),
                        W(context->argument), W(&lexer), 0, 0, 0, 0);
  if (r != 0 || lexer == nullptr) {
    TstrDefaultDest(stream);
    return -2;
  }
  s->lexer = lexer;
  stream->init = WrapInit;
  stream->get = WrapGet;
  stream->dest = WrapDest;
  *out = stream;
  return 0;
}

ZYN_API void TokCnvInitArgs(const TstrInitArgs* args, uintptr_t out[KGW_APP_INIT_WORDS]) {
  if (out == nullptr) return;
  memset(out, 0, KGW_APP_INIT_WORDS * sizeof(uintptr_t));
  if (args == nullptr) {
    out[7] = 1;
    return;
  }
  out[0] = W(args->session);
  out[1] = W(args->field_source);
  out[2] = W(args->document_entry);
  out[3] = args->lexer_option;
  out[4] = args->lexer_words[3];
  out[5] = args->lexer_words[4];
  out[6] = args->lexer_words[2];
  out[7] = args->purpose == 0 ? 1 : 0;
}

ZYN_API int TokCnv(Gsv* gsv, int32_t kind, ZynToken* token, const KgwAppToken* record,
                   const uintptr_t* data, int direction, int copy) {
  if (kind < -1) return kind;
  if (kind >= 0 && kind <= 255) return -2;
  if (token == nullptr || direction != 1) return -2;
  uintptr_t f[4] = {};
  if (record != nullptr) {
    f[0] = record->f0;
    f[1] = record->f1;
    f[2] = record->f2;
    f[3] = record->f3;
  } else if (data != nullptr) {
    memcpy(f, data, sizeof f);
  }
  if (kind == -1) kind = kEof;
  token->type = static_cast<uint16_t>(kind);
  token->text = nullptr;
  token->length = -1;
  Copies copies{gsv};
  auto text = [&](uintptr_t word) -> char* {
    const char* t = reinterpret_cast<const char*>(word);
    return copy ? copies.Text(t) : const_cast<char*>(t);
  };
  bool ok = true;
  if (TextKind(kind)) {
    token->text = text(f[0]);
    ok = !copy || f[0] == 0 || token->text != nullptr;
  } else {
    switch (kind) {
      case TOKEN_BUFFER:
      case TOKEN_HLHND: {
        const void* bytes = reinterpret_cast<const void*>(f[1]);
        if (bytes == nullptr && f[0] != 0) {
          ok = false;
          break;
        }
        char* d = copy && bytes != nullptr ? copies.Bytes(bytes, f[0])
                                           : const_cast<char*>(static_cast<const char*>(bytes));
        if (copy && bytes != nullptr && d == nullptr) {
          ok = false;
          break;
        }
        token->text = d;
        token->length = static_cast<int32_t>(f[0] > INT32_MAX ? INT32_MAX : f[0]);
        if (kind == TOKEN_BUFFER) {
          token->payload1 = f[0];
          token->payload2 = W(d);
        } else {
          token->payload1 = W(d);
          token->payload3 = f[2];
        }
        break;
      }
      case 298:
      case TOKEN_SKIPDOC:
      case 300:
      case TOKEN_NOP:
      case kEof:
        break;
      case TOKEN_WORD:
      case 308: {
        token->text = text(f[0]);
        ok = !copy || f[0] == 0 || token->text != nullptr;
        token->payload1 = W(token->text);
        if (kind == 308) {
          token->type = TOKEN_WORD;
          token->payload2 = f[1];
          token->payload3 = f[2];
          if ((f[3] >> 8) & 0xFF) token->spare_byte |= TSTR_WORD_ALTERNATE;
          if (f[3] & 0xFF) token->flags |= kNotCounted;
        }
        break;
      }
      case TOKEN_FIELD: {
        char* name = text(f[0]);
        const char* value = reinterpret_cast<const char*>(f[3]);
        uint64_t length = f[2] != 0 ? f[2] : (value != nullptr ? strlen(value) : 0);
        char* v = copy && value != nullptr ? copies.Bytes(value, length) : const_cast<char*>(value);
        ok = !copy || ((f[0] == 0 || name != nullptr) && (value == nullptr || v != nullptr));
        token->payload1 = W(name);
        token->payload3 = static_cast<uintptr_t>(length);
        token->payload4 = W(v);
        break;
      }
      case TOKEN_ZONE: {
        char* name = text(f[0]);
        ok = !copy || f[0] == 0 || name != nullptr;
        token->payload1 = W(name);
        token->payload2 = f[1] & 0xFFFF;
        break;
      }
      default:
        return -2;
    }
  }
  if (!ok) {
    copies.Undo();
    token->text = nullptr;
    token->length = 0;
    token->payload1 = token->payload2 = token->payload3 = token->payload4 = 0;
    return -2;
  }
  if (token->text != nullptr && token->length == -1)
    token->length = static_cast<int32_t>(locStrlen(CSetCurrent(gsv), token->text));
  else if (token->text == nullptr && token->length == -1)
    token->length = 0;
  return 0;
}

}  // extern "C"

int WrapLexMake(Gsv* gsv, Tstr** stage, uintptr_t context) {
  if (stage == nullptr) return -2;
  *stage = nullptr;
  auto* c = reinterpret_cast<KgwWrapLexContext*>(context);
  if (c == nullptr || c->gsv != gsv) return -2;
  return WrapLexNew(c, stage) == 0 ? 0 : -2;
}
