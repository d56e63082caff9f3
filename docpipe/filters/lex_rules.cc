// The rule stage "LexRules": a lexer object (<zyn/lexer.h>) reads the text of the stage's source
// byte by byte through the character reader and names tokens; tokens that carry no text pass
// through unchanged.
//
// The lexer object is kept between documents while the same tokenizer record or the same lexer
// definition (by path, byte for byte) is asked for, so a collection's lexer is compiled and loaded
// once.
#include <string.h>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/lexstage.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/summary.h>
#include "docpipe/filters/lex_internal.h"
#include "runtime/charset/cset_lib.h"

namespace {

struct Rules {
  Tstr head;
  LexStd* lexer;
  bool owned;
  char* style;                 // the definition path the lexer was built from, or null
  const LocTokenizer* record;  // the tokenizer record it was built from, or null
  bool ftq;                    // the built-in lexer held is the free-text query lexer
  uint64_t offset;             // document offset of the next byte
  uintptr_t purpose;
  TstrCharReader reader;
  LexWordState words;
};

Rules* Of(Tstr* s) {
  return reinterpret_cast<Rules*>(s);
}

int ReadChar(Gsv* gsv, uintptr_t argument) {
  return TstrCharGetNext(gsv, reinterpret_cast<TstrCharReader*>(argument));
}

bool QueryPurpose(uintptr_t purpose) {
  return purpose == 4 || purpose == 5;
}

void Release(Rules* r) {
  if (r->lexer != nullptr && r->owned) r->lexer->destroy(r->lexer);
  r->lexer = nullptr;
  r->owned = false;
  r->record = nullptr;
  if (r->style != nullptr) HEAP_free(r->head.session, nullptr, r->style);
  r->style = nullptr;
}

// A lexer object for a tokenizer record of kind 2 or 4; null (reported) when it cannot be made.
LexStd* FromRecord(Gsv* gsv, const LocTokenizer* record, uintptr_t purpose) {
  LexStd* object = nullptr;
  if (record->kind == LOC_TOK_KIND_HANDWRITTEN) {
    int r = QueryPurpose(purpose) ? LexFtqNew(gsv, &object) : LexStdNew(gsv, nullptr, &object);
    return r == 0 ? object : nullptr;
  }
  LEX* copy = nullptr;
  if (record->lexer == nullptr || LEX_copy(gsv, &copy, record->lexer) != 0) return nullptr;
  if (LexStdNew(gsv, copy, &object) != 0) {
    LEX_destroy(gsv, copy);
    return nullptr;
  }
  return object;
}

// A lexer object from the definition at path (null: the built-in lexer).
LexStd* FromStyle(Gsv* gsv, const char* path) {
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, LEX_E_NOMEM);
    return nullptr;
  }
  int from_style = 0;
  LexStd* object = nullptr;
  if (LexLoadStyle(gsv, lexer, path, &from_style) != 0 || LexStdNew(gsv, lexer, &object) != 0) {
    LEX_destroy(gsv, lexer);
    return nullptr;
  }
  return object;
}

int16_t Init(Tstr* s, TstrInitArgs* args) {
  Rules* r = Of(s);
  Gsv* gsv = s->session;
  r->purpose = args != nullptr ? args->purpose : 0;

  // 1. Where the lexer comes from: a tokenizer record, a definition path (an empty one names the
  // built-in lexer), or nothing, which keeps the lexer held.
  enum class From { kRecord, kPath, kBuiltIn, kHeld } from = From::kHeld;
  const LocTokenizer* record = nullptr;
  char path[IO_NAME_SIZE] = "";
  if (TstrTuple* t = args != nullptr ? TstrTupleFind(args, "LexRules", "Lexer") : nullptr) {
    record = reinterpret_cast<const LocTokenizer*>(t->value);
    from = From::kRecord;
    if (record == nullptr ||
        (record->kind != LOC_TOK_KIND_HANDWRITTEN && record->kind != LOC_TOK_KIND_COMPILED))
      from = From::kBuiltIn;  // a locale tokenizer is no rule lexer
  } else if (TstrTuple* t = args != nullptr ? TstrTupleFind(args, "LexRules", "Style") : nullptr) {
    const char* text = reinterpret_cast<const char*>(t->value);
    if (text != nullptr && strlen(text) < sizeof path) strcpy(path, text);
    from = path[0] != '\0' ? From::kPath : From::kBuiltIn;
  } else if (args != nullptr) {
    LexStylePath(gsv, args, path);
    if (path[0] != '\0') from = From::kPath;
  }
  if (from == From::kHeld && r->lexer == nullptr) from = From::kBuiltIn;
  if (from != From::kRecord) record = nullptr;
  const bool ftq = from == From::kBuiltIn && QueryPurpose(r->purpose);

  // 2. and 3. The lexer held serves when it was built from the same record, the same definition
  // (byte for byte) or is the same built-in lexer.
  bool keep = false;
  if (r->lexer != nullptr) {
    switch (from) {
      case From::kRecord:
        keep = record == r->record;
        break;
      case From::kPath:
        keep = r->style != nullptr && strcmp(path, r->style) == 0;
        break;
      case From::kBuiltIn:
        keep = r->record == nullptr && r->style == nullptr && r->ftq == ftq;
        break;
      case From::kHeld:
        keep = true;
        break;
    }
  }

  // 4. Otherwise a new one.
  if (!keep) {
    Release(r);
    LexStd* object = nullptr;
    if (from == From::kRecord) {
      object = FromRecord(gsv, record, r->purpose);
    } else if (ftq) {
      if (LexFtqNew(gsv, &object) != 0) object = nullptr;
    } else {
      object = FromStyle(gsv, from == From::kPath ? path : nullptr);
      if (object != nullptr && from == From::kPath) {
        r->style = HEAP_strcpy(gsv, nullptr, path, HEAP_NO_COLOR);
        if (r->style == nullptr) {
          object->destroy(object);
          object = nullptr;
          MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
        }
      }
    }
    if (object == nullptr) return TSTR_FAIL;
    r->lexer = object;
    r->owned = true;
    r->record = record;
    r->ftq = ftq;
  } else if (r->lexer->reset(r->lexer) != 0) {
    return TSTR_FAIL;
  }

  // 5.
  r->offset = 0;
  r->words = LexWordState{};
  TstrCharGetDest(&r->reader);
  TstrCharGetInit(&r->reader, &s->source);
  return TstrDefaultInit(s, args);
}

int16_t Get(Tstr* s, ZynToken** token) {
  Rules* r = Of(s);
  Gsv* gsv = s->session;
  *token = nullptr;
  if (r->lexer == nullptr) return TSTR_END;
  char* text = nullptr;
  uint16_t kind = 0;
  int status =
      r->lexer->match(r->lexer, ReadChar, reinterpret_cast<uintptr_t>(&r->reader), &text, &kind);
  if (status != 0) return static_cast<int16_t>(status < 0 ? status : TSTR_FAIL);
  if (kind == LEX_NO_TOKEN) return TSTR_END;
  ZynToken* t = nullptr;
  if (kind == TSTR_CHAR_TOKEN) {
    // A token without text, waiting in the reader: handed on as it is.
    t = r->reader.pending;
    r->reader.pending = nullptr;
    if (t == nullptr) return TSTR_FAIL;
  } else {
    t = TstrUseOneToken(s);
    t->type = kind;
    t->text = text;
    t->length = text != nullptr ? static_cast<int32_t>(locStrlen(CSetCurrent(gsv), text)) : 0;
    if (kind == TOKEN_WORD) t->payload1 = reinterpret_cast<uintptr_t>(text);
  }
  if (t->type == TOKEN_WORD) LexLocate(&r->words, t, r->offset);
  if (t->text != nullptr && t->length > 0) r->offset += static_cast<uint32_t>(t->length);
  *token = t;
  return TSTR_OK;
}

int16_t Dest(Tstr* s) {
  Rules* r = Of(s);
  TstrCharGetDest(&r->reader);
  Release(r);
  return TstrDefaultDest(s);
}

}  // namespace

void LexLocate(LexWordState* state, ZynToken* word, uint64_t offset) {
  if (word->spare_byte & TSTR_WORD_ALTERNATE) {
    word->payload3 = state->location;
    word->payload2 = state->qualifier;
  } else if (word->payload3 == 0) {
    // Without a location of its own a word is where it stands in the document, unless the
    // producer gave locations before: from then on its locations are used, as they come.
    if (!state->given) word->payload3 = static_cast<uintptr_t>(offset);
  } else {
    state->given = true;
  }
  state->location = word->payload3;
  state->qualifier = word->payload2;
}

extern "C" {

ZYN_API int16_t LexRulesNew(Gsv* gsv, Tstr** stream) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(Rules), "LexRules") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  s->init = Init;
  s->dest = Dest;
  s->get = Get;
  TstrCharGetInit(&Of(s)->reader, &s->source);
  *stream = s;
  return TSTR_OK;
}

}  // extern "C"
