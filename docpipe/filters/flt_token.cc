// Tokens the format filters make: each one session-heap block, the record and then its texts.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "docpipe/filters/flt_kinds_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

// A block for the record and extra bytes of texts; null after the message when memory fails.
ZynToken* NewBlock(Tstr* owner, uint16_t type, size_t extra) {
  Gsv* gsv = owner->session;
  size_t size = sizeof(ZynToken) + extra;
  // The cap keeps the cast to uint32_t below from cutting the size short; a text that fits under
  // it also fits the record's int32_t length.
  if (size > 0x7fffffffu) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return nullptr;
  }
  auto* t = static_cast<ZynToken*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size), HEAP_NO_COLOR | HEAP_NO_ZERO));
  if (t == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return nullptr;
  }
  // The block comes unzeroed, so the record is cleared here: a payload word that a maker leaves
  // unset reads as 0, meaning no text. The bytes behind it stay undefined until Put fills them.
  memset(static_cast<void*>(t), 0, sizeof(ZynToken));
  t->owner = owner;
  t->type = type;
  return t;
}

// Copies length bytes and a NUL to *cursor; returns the copy.
char* Put(char** cursor, const char* text, size_t length) {
  char* at = *cursor;
  // Text may be null when length is 0, as for a field without a name; only the NUL is written
  // then.
  if (length > 0) memcpy(at, text, length);
  at[length] = '\0';
  *cursor += length + 1;
  return at;
}

}  // namespace

ZynToken* FltTextToken(Tstr* owner, uint16_t type, const char* text, size_t length) {
  ZynToken* t = NewBlock(owner, type, length + 1);
  if (t == nullptr) return nullptr;
  char* cursor = reinterpret_cast<char*>(t + 1);
  t->text = Put(&cursor, text, length);
  t->length = static_cast<int32_t>(length);
  if (type == TOKEN_BUFFER) {
    t->payload1 = length;
    t->payload2 = reinterpret_cast<uintptr_t>(t->text);
  }
  return t;
}

ZynToken* FltFieldToken(Tstr* owner, uint16_t type, const char* name, const char* value,
                        size_t value_length) {
  size_t name_length = name != nullptr ? strlen(name) : 0;
  ZynToken* t = NewBlock(owner, type, name_length + 1 + value_length + 1);
  if (t == nullptr) return nullptr;
  char* cursor = reinterpret_cast<char*>(t + 1);
  char* n = Put(&cursor, name, name_length);
  // A null name still takes one NUL byte in the block, but its word stays 0, which tells it from
  // an empty name.
  t->payload1 = name != nullptr ? reinterpret_cast<uintptr_t>(n) : 0;
  t->payload3 = value_length;
  t->payload4 = reinterpret_cast<uintptr_t>(Put(&cursor, value, value_length));
  return t;
}

ZynToken* FltZoneToken(Tstr* owner, const char* name, int mode) {
  size_t n = strlen(name);
  ZynToken* t = NewBlock(owner, TOKEN_ZONE, n + 1);
  if (t == nullptr) return nullptr;
  char* cursor = reinterpret_cast<char*>(t + 1);
  t->payload1 = reinterpret_cast<uintptr_t>(Put(&cursor, name, n));
  t->payload2 = static_cast<uintptr_t>(mode);
  return t;
}

ZynToken* FltBareToken(Tstr* owner, uint16_t type) {
  return NewBlock(owner, type, 0);
}

ZynToken* FltMimeToken(Tstr* owner, const char* type, const char* subtype, const char* params,
                       const char* recparams) {
  const char* texts[4] = {type, subtype, params, recparams};
  size_t extra = 0;
  // Must count exactly what the loop below writes: "text", "html", null, null gives 5 + 5 = 10
  // bytes. An empty text counts 1 and gets an address; a null one leaves its word 0.
  for (const char* s : texts)
    if (s != nullptr) extra += strlen(s) + 1;
  ZynToken* t = NewBlock(owner, kTokenMimeType, extra);
  if (t == nullptr) return nullptr;
  char* cursor = reinterpret_cast<char*>(t + 1);
  uintptr_t* words[4] = {&t->payload1, &t->payload2, &t->payload3, &t->payload4};
  for (int i = 0; i < 4; ++i)
    if (texts[i] != nullptr)
      *words[i] = reinterpret_cast<uintptr_t>(Put(&cursor, texts[i], strlen(texts[i])));
  return t;
}

void FltTokenFree(Tstr* filter, ZynToken* token) {
  if (token == nullptr) return;
  // This record is a member of the filter, not a heap block, so it must not reach HEAP_free_huge.
  if (token == &filter->one) {
    TstrDefaultFree(filter, token);
    return;
  }
  HEAP_free_huge(filter->session, nullptr, token);
}

// Takes the token over either way: a failed put frees it, so the caller must not use it after
// false.
bool FltQueue(Tstr* filter, ZynToken* token) {
  if (token == nullptr) return false;
  if (TquePut1(filter->queue, token) != TSTR_OK) {
    TokenFree(token);
    return false;
  }
  return true;
}

// Works in place, as out never passes i. The 7 bytes " a \t b " become "a b": the first blank of a
// run is kept as a space, the last space is trimmed, and 3 is returned.
size_t FltNormaliseSpace(char* text, size_t length) {
  size_t out = 0;
  bool blank = true;  // at the start: leading white space goes
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, or bytes from 0x80 up could compare as negative and be taken for white space.
    auto c = static_cast<unsigned char>(text[i]);
    bool white = c <= ' ' || c == 127;
    if (white) {
      if (!blank) text[out++] = ' ';
      blank = true;
    } else {
      text[out++] = static_cast<char>(c);
      blank = false;
    }
  }
  if (out > 0 && text[out - 1] == ' ') --out;
  // The NUL is written only when the text shrank; otherwise it would land one byte past the given
  // length.
  if (out < length) text[out] = '\0';
  return out;
}

const char* FltSessionCharsetName(Gsv* gsv) {
  KduCharSet* set = CSetCurrent(gsv);
  return set != nullptr && set->name != nullptr && set->name[0] != '\0' ? set->name : "850";
}
