// The "Uninvert" stage: an approximate text of an indexed document rebuilt from its partition's
// word index, for documents whose source can no longer be read. The words come in position
// order, joined by blanks, with sentence and paragraph ends inferred from the gaps.
#include <stddef.h>
#include <string.h>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>
#include <zyn/index.h>
#include <zyn/kgw.h>

#include "docpipe/highlight/hl_internal.h"

namespace {

struct Uninvert {
  Tstr head;
  HEAP* heap;
  FwInst* words;
  FwInst* cursor;
  uint8_t word_count_mode;
  uint8_t paragraph;
  uint8_t sentence;
  uint8_t blank;
};

Uninvert* Of(Tstr* s) {
  return reinterpret_cast<Uninvert*>(s);
}

void Clear(Uninvert* u) {
  if (u->heap != nullptr) HEAP_destroy(u->head.session, u->heap);
  u->heap = nullptr;
  u->words = u->cursor = nullptr;
  u->paragraph = u->sentence = u->blank = 0;
}

int16_t Read(Uninvert* u, TstrInitArgs* args) {
  Gsv* gsv = u->head.session;
  auto* list = static_cast<DlstObj*>(args->field_source);
  auto entry = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args->document_entry));
  PartDbs* part = nullptr;
  uint16_t document = 0;
  if (HlResolve(gsv, list, entry, &part, &document) != 0) return TSTR_FAIL;
  KgwPartView* view = &part->view;
  // A partition opened without its word index opens it now (it stays with the partition).
  if (view->words == nullptr && PartDbsOpen(gsv, part, PART_LEVEL_ALL) != 0) return TSTR_FAIL;
  if (view->words == nullptr) return TSTR_FAIL;
  FwHandleOpenArgs open{};
  open.database = view->words;
  open.partition = &part->words;
  FwHandle* handle = nullptr;
  if (FwHandleOpen(gsv, &handle, &open, view->words) != 0) return TSTR_FAIL;
  u->word_count_mode = (handle->schema->codec_flags & FW_CODEC_COUNTS) != 0;
  int r = FwDocWordsRead(gsv, handle, document, u->heap, &u->words);
  FwHandleClose(gsv, handle);
  if (r != 0) return TSTR_FAIL;
  u->cursor = u->words;
  return TSTR_OK;
}

int16_t Init(Tstr* stream, TstrInitArgs* args) {
  Uninvert* u = Of(stream);
  Clear(u);
  u->heap = HEAP_create(stream->session, 0, 0, "Uninvert");
  if (u->heap == nullptr) return static_cast<int16_t>(HlNoMemory(stream->session));
  if (args == nullptr || Read(u, args) != TSTR_OK) {
    Clear(u);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

int16_t Dest(Tstr* stream) {
  Clear(Of(stream));
  return TstrDefaultDest(stream);
}

// The separators owed after a word at position a when the next word stands at b.
void Gap(Uninvert* u, const FwInst* a, const FwInst* b) {
  if (b == nullptr) {
    u->sentence = u->paragraph = 1;
    return;
  }
  if (u->word_count_mode) {
    uint32_t d = b->value - a->value;
    if (d == 1) {
      u->blank = 1;
    } else if (d == 2) {
      u->sentence = u->blank = 1;
    } else {
      u->sentence = u->paragraph = 1;
    }
    return;
  }
  if ((a->value >> 8) == (b->value >> 8)) {
    u->blank = 1;
  } else if ((a->value >> 16) == (b->value >> 16)) {
    u->sentence = u->blank = 1;
  } else {
    u->sentence = u->paragraph = 1;
  }
}

int16_t Get(Tstr* stream, ZynToken** out) {
  *out = nullptr;
  Uninvert* u = Of(stream);
  uint16_t type;
  const char* text;
  if (u->sentence) {
    u->sentence = 0;
    type = TOKEN_SENT;
    text = ".";
  } else if (u->paragraph) {
    u->paragraph = 0;
    type = TOKEN_PARA;
    text = "\n\n";
  } else if (u->blank) {
    u->blank = 0;
    type = TOKEN_WHITE;
    text = " ";
  } else if (u->cursor != nullptr) {
    FwInst* w = u->cursor;
    u->cursor = w->next;
    Gap(u, w, u->cursor);
    type = TOKEN_WORD;
    text = w->text != nullptr ? w->text : "";
  } else {
    return TSTR_END;
  }
  if (!stream->one_free) return TSTR_FAIL;  // the last token was not given back
  ZynToken* t = TstrUseOneToken(stream);
  t->type = type;
  t->text = const_cast<char*>(text);
  t->length = static_cast<int32_t>(strlen(text));
  if (type == TOKEN_WORD) t->payload1 = reinterpret_cast<uintptr_t>(text);
  *out = t;
  return TSTR_OK;
}

}  // namespace

extern "C" {

ZYN_API int TstrUninvertNew(Gsv* gsv, Tstr** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  Tstr* stream = nullptr;
  if (TstrDefaultNew(gsv, &stream, 0, sizeof(Uninvert), "Uninvert") != TSTR_OK) return -2;
  stream->init = Init;
  stream->dest = Dest;
  stream->get = Get;
  *out = stream;
  return 0;
}

}  // extern "C"
