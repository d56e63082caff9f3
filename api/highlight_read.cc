// Highlighting a document through the public API: its hits read from the positions its
// partition's word index stores (ZynHighlightRead), mapped onto the text the application hands
// over piece by piece (ZynHighlightMS), and the block freed (ZynHighlightReadFree).
#include <string.h>

#include <algorithm>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/docpipe.h>
#include <zyn/docread.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>
#include <zyn/highlightapi.h>
#include <zyn/tstrfmt.h>

#include "api/api_lib.h"
#include "api/doc_lib.h"
#include "api/search_lib.h"

namespace {

// The state ZynHighlightMS keeps between its calls: the array source, the pipeline over it
// (lexer and "HlIdx"), the positions the "HlIdx" stage reads (sorted by position), the init
// record and the running offset.
struct HlMap {
  Tstr* source;
  Tstr* head;
  HlInst* positions;  // an array, linked in position order
  uint32_t count;
  uint64_t offset;  // characters mapped so far
  TstrInitArgs init;
  ZynToken text;  // the Buffer token of the current text
};

int ExportText(Gsv* gsv, uintptr_t map, const char* text, char** out) {
  *out = CSetStrExport(gsv, reinterpret_cast<CSetCharMap*>(map), text);
  return *out != nullptr ? 0 : -2;
}

int CopyText(Gsv* gsv, uintptr_t, const char* text, char** out) {
  *out = CSetStrcpy(gsv, text);
  return *out != nullptr ? 0 : -2;
}

void FreeText(Gsv* gsv, char* text) {
  CSetStrFree(gsv, text);
}

void MapFree(Gsv* gsv, HlMap* m) {
  if (m == nullptr) return;
  if (m->head != nullptr)
    TstrCallDest(m->head);  // destroys the chain down to the source
  else if (m->source != nullptr)
    TstrCallDest(m->source);
  if (m->positions != nullptr) HEAP_free_huge(gsv, nullptr, m->positions);
  HEAP_free(gsv, nullptr, m);
}

void InfoFree(Gsv* gsv, ZynHighlightInfo* b) {
  if (b == nullptr) return;
  const bool texts = b->kind == ZYN_HIGHLIGHT_TEXTS || b->kind == ZYN_HIGHLIGHT_WORDS;
  HlDidListFree(gsv, b->entries, texts ? 1 : 0, FreeText);
  if (b->offsets != nullptr) HEAP_free_huge(gsv, nullptr, b->offsets);
  MapFree(gsv, static_cast<HlMap*>(b->mapping));
  if (b->highlight != nullptr) HEAP_free(gsv, nullptr, b->highlight);
  zynObjInfoFree(gsv, nullptr, b);
}

// The mapping state of the block: the hits copied in position order (the "HlIdx" stage walks
// them forward only; a list of distinct words comes in word order), the pipeline built over an
// array source and initialised once, so that positions and offsets run on across calls.
int MapNew(Gsv* gsv, ZynHighlightInfo* b, HlMap** out) {
  *out = nullptr;
  auto* m = static_cast<HlMap*>(HEAP_alloc(gsv, nullptr, sizeof(HlMap), HEAP_NO_COLOR));
  if (m == nullptr) return ZYN_E_MEMORY;
  memset(static_cast<void*>(m), 0, sizeof *m);
  uint32_t n = 0;
  for (HlInst* e = b->entries; e != nullptr; e = e->next) ++n;
  if (n > 0) {
    if (n > UINT32_MAX / sizeof(HlInst)) {
      MapFree(gsv, m);
      return ZYN_E_MEMORY;
    }
    m->positions = static_cast<HlInst*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(n * sizeof(HlInst)), HEAP_NO_COLOR));
    if (m->positions == nullptr) {
      MapFree(gsv, m);
      return ZYN_E_MEMORY;
    }
    uint32_t k = 0;
    for (HlInst* e = b->entries; e != nullptr; e = e->next) m->positions[k++] = *e;
    std::stable_sort(m->positions, m->positions + n,
                     [](const HlInst& x, const HlInst& y) { return x.position < y.position; });
    for (uint32_t i = 0; i < n; ++i) {
      m->positions[i].text = nullptr;
      m->positions[i].next = i + 1 < n ? &m->positions[i + 1] : nullptr;
    }
  }
  m->count = n;
  if (TstrArrNew(gsv, &m->source) != TSTR_OK) {
    MapFree(gsv, m);
    return -2;
  }
  DocPipeRequest request{};
  request.source = m->source;
  request.make_lexer = 1;
  // The "HlIdx" stage over the positions; without hits no stage flags anything.
  request.hl_positions = m->positions;
  request.word_count_mode = static_cast<uint8_t>(b->flags & 1);
  if (DocPipeBuild(gsv, &m->head, &request) != 0) {
    m->head = nullptr;
    MapFree(gsv, m);
    return -2;
  }
  ZynSession* session = b->session;
  TstrInitArgs& init = m->init;
  init.size = sizeof init;
  init.version = TSTR_INIT_VERSION;
  init.purpose = 6;  // dynamic highlight
  init.session = gsv;
  init.field_source = zynDocKeys(session->core);
  init.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(b->id));
  if (TstrCallInit(m->head, &init) < 0) {
    MapFree(gsv, m);
    return -2;
  }
  *out = m;
  return 0;
}

// Pulls every token of the current text: the hits' entries into a new array.
int MapPull(Gsv* gsv, HlMap* m, uint32_t** offsets, uint32_t* count) {
  *offsets = nullptr;
  *count = 0;
  uint32_t capacity = 0;
  for (;;) {
    ZynToken* t = nullptr;
    const int16_t r = TstrCallGet(m->head, &t);
    if (r == TSTR_END) break;
    if (r != TSTR_OK) {
      if (*offsets != nullptr) HEAP_free_huge(gsv, nullptr, *offsets);
      *offsets = nullptr;
      *count = 0;
      return -2;
    }
    if (t == nullptr) break;  // a stage that hands out no token has ended
    // Only a token with text takes room in the text; the length of the others is a count.
    const uint32_t length =
        t->text != nullptr && t->length > 0 ? static_cast<uint32_t>(t->length) : 0;
    if ((t->flags & TOKEN_FLAG_HIT) != 0) {
      if (*count == capacity) {
        const uint32_t grown = capacity == 0 ? 16 : capacity * 2;
        auto* bigger = static_cast<uint32_t*>(
            HEAP_realloc_huge(gsv, nullptr, *offsets,
                              grown * static_cast<uint32_t>(sizeof(uint32_t)), HEAP_NO_COLOR));
        if (bigger == nullptr) {
          TokenFree(t);
          if (*offsets != nullptr) HEAP_free_huge(gsv, nullptr, *offsets);
          *offsets = nullptr;
          *count = 0;
          return ZYN_E_MEMORY;
        }
        *offsets = bigger;
        capacity = grown;
      }
      const uint32_t at =
          static_cast<uint32_t>(std::min<uint64_t>(m->offset, ZYN_HIGHLIGHT_MAX_OFFSET));
      const uint32_t shown = std::min(length, ZYN_HIGHLIGHT_MAX_LENGTH);
      (*offsets)[(*count)++] = shown << 24 | at;
    }
    m->offset += length;
    TokenFree(t);
  }
  return 0;
}

// The record and session checks of ZynHighlightReadFree and ZynHighlightMS, behind the gate.
int CheckBlock(ZynGate& gate, Gsv* gsv, ZynHighlightInfo* block) {
  if (!FrameLiveIn(block, FrameKind::kBlock, gsv) || block->size != sizeof(ZynHighlightInfo))
    return ZYN_E_RECORD;
  if (block->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (zynCheckBlockIn(gate, block, sizeof(ZynHighlightInfo), sizeof(ZynHighlightInfo)) != 0)
    return ZYN_E_RECORD;
  return zynCheckSessionIn(gate, block->session);
}

}  // namespace

extern "C" {

ZYN_API int zynHighlightRead(Gsv* gsv, ZynSession* session, const ZynHighlightReadArg* r,
                             ZynHighlightInfo** out, int export_texts) {
  *out = nullptr;
  // 1. The document, and the session's right to see it: a document reached by id (or by rank)
  // that the session may not see, or that was deleted, is missing.
  uint32_t id = r->id;
  const char* highlight = r->highlight;
  ZynCollection* c = nullptr;
  if (int status = zynDocResolve(gsv, &id, &highlight, &c, r->search, r->position, 1))
    return status;
  if (!zynDocVisible(gsv, session, id)) return ZYN_E_NO_DOCUMENT;
  zynErrorContextSet(gsv, c, r->search);
  // 2.
  auto* b = static_cast<ZynHighlightInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynHighlightInfo)));
  int status = b != nullptr ? 0 : ZYN_E_MEMORY;
  if (status == 0) {
    b->session = session;
    b->kind = r->kind;
    b->search = r->search;
    b->id = id;
    b->highlight = HEAP_strcpy(gsv, nullptr, highlight, HEAP_NO_COLOR);
    if (b->highlight == nullptr) status = ZYN_E_MEMORY;
  }
  // 3. and 4.
  if (status == 0 && highlight[0] != '\0') {
    const int mode = r->kind == ZYN_HIGHLIGHT_TEXTS ? 1 : r->kind == ZYN_HIGHLIGHT_WORDS ? 2 : 0;
    uint8_t word_counts = 0;
    HlDidTextFn text_fn = export_texts ? ExportText : CopyText;
    const uintptr_t text_arg = reinterpret_cast<uintptr_t>(session->charmap);
    if (HlDidHighlight(gsv, zynDocKeys(session->core), id, highlight, 0, mode, &b->entries,
                       &word_counts, text_fn, text_arg, FreeText) != 0) {
      status = -2;
    } else {
      b->flags = word_counts;
      for (HlInst* e = b->entries; e != nullptr; e = e->next) ++b->entry_count;
    }
  }
  zynErrorContextSet(gsv, nullptr, nullptr);
  // 5.
  if (status != 0) {
    InfoFree(gsv, b);
    return status;
  }
  *out = b;
  return 0;
}

ZYN_API void zynHighlightInfoFree(Gsv* gsv, ZynHighlightInfo* block) {
  if (block != nullptr) InfoFree(gsv, block);
}

ZYN_API int zynHighlightMS(Gsv* gsv, ZynHighlightInfo* b, const char* text, uint32_t length) {
  // 1.
  auto* m = static_cast<HlMap*>(b->mapping);
  if (m == nullptr) {
    if (int status = MapNew(gsv, b, &m)) return status;
    b->mapping = m;
  }
  // 2.
  if (b->offsets != nullptr) HEAP_free_huge(gsv, nullptr, b->offsets);
  b->offsets = nullptr;
  b->offset_count = 0;
  // 3. The text in the internal character set, as the lexer reads it.
  if (length >= INT32_MAX) return ZYN_E_VALUE;  // a token's length is 31 bits
  CSetCharMap* map = b->session->charmap;
  char* own = nullptr;
  if (length > 0) {
    own = map != nullptr
              ? CSetStrImportLenX(gsv, nullptr, 0, map, text, length)
              : static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, length + 1, HEAP_NO_COLOR));
    if (own == nullptr) {
      MapFree(gsv, m);
      b->mapping = nullptr;
      return ZYN_E_MEMORY;
    }
    if (map == nullptr) {
      memcpy(own, text, length);
      own[length] = '\0';
    }
  }
  int status = 0;
  if (own != nullptr) {
    ZynToken& t = m->text;
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.type = TOKEN_BUFFER;
    t.text = own;
    t.length = static_cast<int32_t>(map != nullptr ? strlen(own) : length);
    t.payload1 = static_cast<uintptr_t>(t.length);
    t.payload2 = reinterpret_cast<uintptr_t>(own);
    if (TstrArrReload(m->source, &t, 1, 0) != TSTR_OK) status = -2;
  }
  // 4.
  uint32_t* offsets = nullptr;
  uint32_t count = 0;
  if (status == 0) status = MapPull(gsv, m, &offsets, &count);
  if (own != nullptr) {
    if (map != nullptr)
      CSetStrFree(gsv, own);
    else
      HEAP_free_huge(gsv, nullptr, own);
  }
  // 5.
  if (status != 0) {
    MapFree(gsv, m);
    b->mapping = nullptr;
    return status == ZYN_E_MEMORY ? status : -2;
  }
  b->offsets = offsets;
  b->offset_count = count;
  return 0;
}

// ---- The shells. ----

ZYN_API int16_t ZynHighlightRead(ZynSession* session, const ZynHighlightReadArg* record,
                                 ZynHighlightInfo** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr && (record == nullptr || record->callback == nullptr)) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (record == nullptr || record->size != sizeof(ZynHighlightReadArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynHighlightReadArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  if (copy.search != nullptr) {
    if (int status = zynCheckSearchOf(gate, gsv, copy.search, core))
      return static_cast<int16_t>(status);
  }
  char* highlight = nullptr;
  if (copy.highlight != nullptr && session->charmap != nullptr) {
    highlight = CSetStrImport(gsv, session->charmap, copy.highlight);
    if (highlight == nullptr) return zynSysError(core, ZYN_E_MEMORY);
    copy.highlight = highlight;
  }
  ZynHighlightInfo* block = nullptr;
  const int16_t result = zynSysError(core, zynHighlightRead(gsv, session, &copy, &block, 1));
  if (highlight != nullptr) CSetStrFree(gsv, highlight);
  if (copy.callback != nullptr)
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2A3, reinterpret_cast<MakeCallBackFn>(copy.callback),
                  reinterpret_cast<uintptr_t>(copy.callback_arg),
                  reinterpret_cast<uintptr_t>(block),
                  static_cast<uintptr_t>(static_cast<intptr_t>(result)), 0, 0, 0);
  // The block is the caller's once a callback received it, even without an out-pointer.
  if (out != nullptr)
    *out = block;
  else if (copy.callback == nullptr)
    InfoFree(gsv, block);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynHighlightReadFree(ZynHighlightInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckBlock(gate, gsv, block)) return static_cast<int16_t>(status);
  ZynCore* core = block->session->core;
  InfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynHighlightMS(ZynHighlightInfo* block, const char* text, uint32_t length) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckBlock(gate, gsv, block)) return static_cast<int16_t>(status);
  if (text == nullptr && length != 0) return ZYN_E_VALUE;
  ZynCore* core = block->session->core;
  return ApiFinish(gate, gsv, core, zynHighlightMS(gsv, block, text, length));
}

}  // extern "C"
