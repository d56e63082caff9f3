// Copies and translations of tokens.
//
// One worker serves TokenCopy and TokenCopyTrans (copy mode: the copy owns new texts and the
// caller keeps the source) and TokenTranslate (translate mode: the copy holds the source and
// frees it with itself). A copy is a CopyRec whose first member is the token; its owner is the
// static stream kCopyOwner, whose free releases the record, its texts and a held source.
//
// Texts are read by their lengths, never past them: a text with a length field (the token's
// own length, or the payload word that holds the length of a Buffer, Highlight or Field value)
// is that many bytes, 0 meaning empty; only the texts that come without a length (a Word's text,
// names) are measured up to their NUL.
#include <cstring>
#include <initializer_list>

#include <zyn/charmap.h>
#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/thread.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"
#include "runtime/tokens/tstr_internal.h"

namespace {

enum class Conv : uint8_t { kMap, kDuplicate, kClean };

constexpr int kMaxOwned = 4;

struct CopyRec {
  ZynToken token;
  Gsv* session;
  HEAP* heap;
  ZynToken* source;  // held in translate mode
  Conv conv;
  CSetCharMap* map;
  int direction;  // 0 import, else export
  uint16_t owned_count;
  char* owned[kMaxOwned];
};

void CopyFree(Tstr*, ZynToken* token);

Tstr kCopyOwner = {
    .session = nullptr,
    .name = "ttFreeStr",
    .source = nullptr,
    .init = nullptr,
    .dest = nullptr,
    .free = CopyFree,
    .get = nullptr,
    .service = nullptr,
    .queue = nullptr,
    .one = {},
    .one_free = 0,
};

void CopyFree(Tstr*, ZynToken* token) {
  auto* rec = reinterpret_cast<CopyRec*>(token);
  for (int i = 0; i < rec->owned_count; ++i) HEAP_free_huge(rec->session, rec->heap, rec->owned[i]);
  ZynToken* source = rec->source;
  HEAP_free(rec->session, rec->heap, rec);
  TokenFree(source);
}

char* Own(CopyRec* rec, char* text) {
  if (text != nullptr) rec->owned[rec->owned_count++] = text;
  return text;
}

char* Duplicate(CopyRec* rec, const char* text, uint32_t length) {
  auto* copy = static_cast<char*>(
      HEAP_alloc_huge(rec->session, rec->heap, length + 1, HEAP_NO_COLOR | HEAP_NO_ZERO));
  if (copy == nullptr) return nullptr;
  if (length > 0) memcpy(copy, text, length);
  copy[length] = '\0';
  return Own(rec, copy);
}

char* DuplicateName(CopyRec* rec, const char* name) {
  return Duplicate(rec, name, static_cast<uint32_t>(strlen(name)));
}

// Converts through the character map into a new block; the converted length goes to *length.
char* MapConvert(CopyRec* rec, const char* text, uint32_t* length, void** state) {
  uint32_t factor = rec->direction == 0 ? rec->map->import_factor : rec->map->export_factor;
  if (factor == 0) factor = 1;
  uint64_t room = (static_cast<uint64_t>(*length) + 8) * factor;
  if (room > INT32_MAX) return nullptr;
  auto convert = rec->direction == 0 ? CSetStrImportChunk : CSetStrExportChunk;
  auto* block = static_cast<char*>(
      HEAP_alloc_huge(rec->session, rec->heap, static_cast<uint32_t>(room), HEAP_NO_COLOR));
  if (block == nullptr) return nullptr;
  // One byte of the block stays for the NUL.
  int32_t size = static_cast<int32_t>(room) - 1;
  int r = convert(rec->session, rec->map, block, text, *length, &size, state);
  if (r == 1 && size > 0 && static_cast<uint64_t>(size) + 4 <= INT32_MAX) {
    room = static_cast<uint64_t>(size) + 4;
    auto* grown = static_cast<char*>(HEAP_realloc_huge(rec->session, rec->heap, block,
                                                       static_cast<uint32_t>(room), HEAP_NO_COLOR));
    if (grown == nullptr) {
      HEAP_free_huge(rec->session, rec->heap, block);
      return nullptr;
    }
    block = grown;
    size = static_cast<int32_t>(room) - 1;
    r = convert(rec->session, rec->map, block, text, *length, &size, state);
  }
  if (r != 0 || size < 0 || static_cast<uint64_t>(size) >= room) {
    HEAP_free_huge(rec->session, rec->heap, block);
    return nullptr;
  }
  block[size] = '\0';
  if (static_cast<uint32_t>(size) < *length / 2) {
    void* shrunk = HEAP_realloc_huge(rec->session, rec->heap, block,
                                     static_cast<uint32_t>(size) + 1, HEAP_NO_COLOR);
    if (shrunk != nullptr) block = static_cast<char*>(shrunk);
  }
  *length = static_cast<uint32_t>(size);
  return Own(rec, block);
}

// Converts one text of *length bytes as the record's conversion says. Returns the text to use
// (the same text when cleaned in place), or null on failure; *length becomes the new length.
char* Convert(CopyRec* rec, char* text, uint32_t* length, void** state) {
  switch (rec->conv) {
    case Conv::kClean:
      for (uint32_t i = 0; i < *length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 32 && c != '\t' && c != '\n') || c == 127) text[i] = ' ';
      }
      return text;
    case Conv::kDuplicate:
      return Duplicate(rec, text, *length);
    case Conv::kMap:
      if (*length == 0) return Duplicate(rec, text, 0);
      return MapConvert(rec, text, length, state);
  }
  return nullptr;
}

uint32_t LengthOf(intptr_t length) {
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// Where the text a type carries in its payload lies, and where its length is kept.
struct TypeText {
  uintptr_t* text = nullptr;    // payload word of the text, or null when none
  uintptr_t* length = nullptr;  // payload word of its length; null: measured
  uintptr_t* name = nullptr;    // payload word of a name duplicated in copy mode
};

TypeText TextOf(ZynToken* t) {
  TypeText r;
  switch (t->type) {
    case TOKEN_BUFFER:
      r.text = &t->payload2;
      r.length = &t->payload1;
      break;
    case TOKEN_WORD:
      r.text = &t->payload1;
      break;
    case TOKEN_HIGHLIGHT:
      r.text = &t->payload1;
      r.length = &t->payload2;
      break;
    case TOKEN_FIELD:
    case TOKEN_ATTR:
      r.text = &t->payload4;
      r.length = &t->payload3;
      r.name = &t->payload1;
      break;
    case TOKEN_ZONE:
    case TOKEN_NOUNPHRASE:
    case TOKEN_WORDINFO:
    case TOKEN_FILE_REF:
      r.name = &t->payload1;
      break;
    default:
      break;
  }
  return r;
}

bool CopyTexts4(CopyRec* rec, bool copy_mode) {
  ZynToken* t = &rec->token;
  for (uintptr_t* word : {&t->payload1, &t->payload2, &t->payload3, &t->payload4}) {
    if (*word == 0) continue;
    char* copy = DuplicateName(rec, reinterpret_cast<const char*>(*word));
    if (copy == nullptr) return false;
    *word = reinterpret_cast<uintptr_t>(copy);
  }
  if (copy_mode) t->flags |= TOKEN_FLAG_COPY;
  return true;
}

bool CopyTexts(CopyRec* rec, bool copy_mode, ThreadArg* holder) {
  ZynToken* t = &rec->token;
  if (t->type == TOKEN_TEXTS4) return CopyTexts4(rec, copy_mode);
  void** first = holder != nullptr ? &holder->import_state : nullptr;
  void** second = holder != nullptr ? &holder->export_state : nullptr;
  TypeText tt = TextOf(t);
  char* before = tt.text != nullptr ? reinterpret_cast<char*>(*tt.text) : nullptr;
  char* after = nullptr;
  uint32_t type_length = 0;
  if (before != nullptr) {
    type_length = tt.length != nullptr ? LengthOf(static_cast<intptr_t>(*tt.length))
                                       : locStrlen(CSetCurrent(rec->session), before);
    after = Convert(rec, before, &type_length, first);
    if (after == nullptr) return false;
    *tt.text = reinterpret_cast<uintptr_t>(after);
    if (tt.length != nullptr) *tt.length = type_length;
  }
  if (t->text != nullptr) {
    if (t->text == before) {
      t->text = after;
      t->length = static_cast<int32_t>(type_length);
    } else {
      uint32_t length = LengthOf(t->length);
      char* converted = Convert(rec, t->text, &length, second);
      if (converted == nullptr) return false;
      t->text = converted;
      t->length = static_cast<int32_t>(length);
    }
  }
  if (copy_mode) {
    if (tt.name != nullptr && *tt.name != 0) {
      char* name = DuplicateName(rec, reinterpret_cast<const char*>(*tt.name));
      if (name == nullptr) return false;
      *tt.name = reinterpret_cast<uintptr_t>(name);
    }
    t->flags |= TOKEN_FLAG_COPY;
  }
  return true;
}

int16_t CopyWorker(Gsv* gsv, ZynToken** out, ZynToken* token, HEAP* heap, ThreadArg* holder,
                   bool copy_mode) {
  if (out == nullptr) return TSTR_FAIL;
  *out = token;
  if (token == nullptr) return TSTR_FAIL;
  auto* rec = static_cast<CopyRec*>(HEAP_alloc(gsv, heap, sizeof(CopyRec), HEAP_NO_COLOR));
  if (rec == nullptr) return TSTR_FAIL;
  rec->session = gsv;
  rec->heap = heap;
  rec->source = token;
  rec->map = holder != nullptr ? holder->binding : nullptr;
  rec->direction = holder != nullptr ? holder->direction : 0;
  // A holder without a map, or a token that asks to stay as it is, gives plain duplicates.
  if (rec->map != nullptr && !(token->flags & TOKEN_FLAG_NO_CONVERT))
    rec->conv = Conv::kMap;
  else if (holder == nullptr && !copy_mode && !(token->flags & TOKEN_FLAG_NO_CONVERT))
    rec->conv = Conv::kClean;
  else
    rec->conv = Conv::kDuplicate;
  rec->token = *token;
  rec->token.owner = &kCopyOwner;
  bool ok = true;
  if (token->type == TOKEN_EOF) {
    // The copy of an end token carries nothing but its type; it keeps its owner so that freeing
    // it releases the record and a held source.
    memset(static_cast<void*>(&rec->token), 0, sizeof rec->token);
    rec->token.owner = &kCopyOwner;
    rec->token.type = TOKEN_EOF;
  } else {
    ok = CopyTexts(rec, copy_mode, holder);
  }
  if (!ok) {
    rec->source = nullptr;
    CopyFree(nullptr, &rec->token);
    return TSTR_FAIL;
  }
  if (copy_mode) rec->source = nullptr;
  *out = &rec->token;
  return TSTR_OK;
}

}  // namespace

extern "C" {

ZYN_API int16_t TokenCopy(Gsv* gsv, ZynToken** copy, ZynToken* token, HEAP* heap) {
  return CopyWorker(gsv, copy, token, heap, nullptr, true);
}

ZYN_API int16_t TokenCopyTrans(Gsv* gsv, ZynToken** copy, ZynToken* token, HEAP* heap,
                               ThreadArg* holder) {
  return CopyWorker(gsv, copy, token, heap, holder, true);
}

ZYN_API int16_t TokenTranslate(Gsv* gsv, ZynToken** out, ZynToken* token, HEAP* heap,
                               ThreadArg* holder) {
  return CopyWorker(gsv, out, token, heap, holder, false);
}

}  // extern "C"
