// Document streams: one document (a search's result, a document id, or a document of a document
// source) read as tokens through a pipeline the mode shapes, in portions, into blocks whose
// entries live on the stream's "DRS" heap. The heap is shared by the stream and its blocks and
// goes with the last of them, so that a block freed after its stream, or a stream freed while
// blocks are out, never touches freed memory.
#include <algorithm>
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/dlst.h>
#include <zyn/docpipe.h>
#include <zyn/docread.h>
#include <zyn/docsource.h>
#include <zyn/docstream.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>
#include <zyn/highlightapi.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/paths.h>
#include <zyn/summary.h>
#include <zyn/tpc.h>
#include <zyn/tstrfmt.h>

#include "api/api_lib.h"
#include "api/doc_lib.h"
#include "api/docsource_lib.h"
#include "api/docstream_lib.h"
#include "api/search_lib.h"
#include "collection/collection_lib.h"

namespace {

// The heap of a stream and its blocks: freed with the last of them.
struct Drs {
  HEAP* heap;
  int32_t refs;
};

struct Block {
  ZynDocStreamBlock pub;
  Drs* drs;
  ZynToken** copies;  // the token records' copies (null for an end token); token form only
  uint32_t capacity;
  Block* prev;  // the session's blocks still out
  Block* next;
};

constexpr uint32_t kFirstCapacity = 4;

}  // namespace

struct ZynDocStream {
  ZynObject object;    // parent: the session
  ZynDocStream* next;  // the session's next stream (its teardown frees the streams it lists)
  ZynSession* session;
  ZynSearch* search;
  uint32_t mode;  // as adjusted
  uint32_t id;    // the document id, or the source's entry
  ZynCollection* collection;
  DlstObj* list;           // where the document's fields are read
  uint8_t own;             // the own highlighter
  TopicId tree;            // its parsed query, or 0
  ZynHighlightInfo* hits;  // without the own highlighter: the document's hits, or null
  HlInst* ordered;         // their positions in position order (DRS heap), for "HlIdx"
  Tstr* main;
  Tstr* second;  // mode 3: the plain text, read first
  uint8_t old_form;
  uint8_t ended;         // 1 the main pipeline ended, 2 the second one
  ZynDocSource* source;  // holding one reference
  uint8_t source_open;   // the document is open at the source
  int32_t amount;
  uintptr_t app_data;
  Drs* drs;
  char* style;  // the collection's style folder (DRS heap)
  TstrInitArgs init;
  TstrInitArgs init2;   // of the second pipeline
  TstrTuple tuples[4];  // [0], [1] the summarizer's, [2] and [3] the application data's
  ZynDocArg argument;   // the imported document argument (DRS heap) while the source has it
  uint8_t have_argument;
  // What the pipeline stages keep pointers into.
  TstrXmlOptions xml;
  TstrXmlField* xml_fields;
};

namespace {

void DrsUnref(Gsv* gsv, Drs* drs) {
  if (drs == nullptr || --drs->refs > 0) return;
  HEAP_destroy(gsv, drs->heap);
  HEAP_free(gsv, nullptr, drs);
}

Drs* DrsNew(Gsv* gsv) {
  auto* drs = static_cast<Drs*>(HEAP_alloc(gsv, nullptr, sizeof(Drs), HEAP_NO_COLOR));
  if (drs == nullptr) return nullptr;
  drs->heap = HEAP_create(gsv, 16, 64, "DRS");
  if (drs->heap == nullptr) {
    HEAP_free(gsv, nullptr, drs);
    return nullptr;
  }
  drs->refs = 1;
  return drs;
}

char* DrsCopy(Gsv* gsv, Drs* drs, const char* text, bool* failed) {
  if (text == nullptr) return nullptr;
  char* copy = HEAP_strcpy_big(gsv, drs->heap, text, HEAP_NO_COLOR);
  if (copy == nullptr) *failed = true;
  return copy;
}

// A text of the caller imported from the session's character set onto the DRS heap.
char* DrsImport(Gsv* gsv, ZynSession* session, Drs* drs, const char* text, bool* failed) {
  if (text == nullptr) return nullptr;
  char* internal = CSetStrImport(gsv, session->charmap, text);
  if (internal == nullptr) {
    *failed = true;
    return nullptr;
  }
  char* copy = DrsCopy(gsv, drs, internal, failed);
  CSetStrFree(gsv, internal);
  return copy;
}

bool HighlightMode(uint32_t mode) {
  return mode == 1 || mode == 3 || mode == 8 || mode == 129;
}

// The mode a highlighting mode falls back to (mode 8 has none: -1).
int Fallback(uint32_t mode) {
  switch (mode) {
    case 1:
      return 0;
    case 3:
      return 2;
    case 129:
      return 128;
    default:
      return -1;
  }
}

bool KnownMode(uint32_t mode) {
  return mode <= 8 || mode == 128 || mode == 129;
}

// ---- Pipelines. ----

struct Plan {
  uint32_t mode;
  bool features;
  bool highlight;     // highlighting is wanted (own highlighter or the search's query)
  const char* field;  // highlight from this document field (no tree)
  TopicId tree;
  ZynHighlightInfo* hits;  // the hits of a highlight read: "HlIdx" instead of "HlStr"
  HlInst* ordered;
  bool page_end;  // the position flag without the whole-document option
  bool whole;
  uint32_t sentences;
  Tstr* output;
};

// The XML stage over the highlighting pipeline, and the formatter over it.
int BuildXml(Gsv* gsv, ZynDocStream* s, Tstr* below, Tstr** head) {
  *head = nullptr;
  Tstr* xml = nullptr;
  if (TstrXmlNew(gsv, &xml, &s->xml) != 0) return -2;
  TstrLink(xml, below);
  Tstr* fmt = nullptr;
  if (TstrFmtNew(gsv, &fmt, nullptr, nullptr, 0, nullptr, TSTR_FMT_PASS_FIELDS) != 0) {
    TstrCallDest(xml);
    return -2;
  }
  TstrLink(fmt, xml);
  *head = fmt;
  return 0;
}

// Builds the pipeline of the plan's mode: 0 with *head, or -2 (nothing left).
int Build(Gsv* gsv, ZynDocStream* s, const Plan& p, Tstr** head) {
  *head = nullptr;
  DocPipeRequest q{};
  if (p.features && TstrUninvertNew(gsv, &q.source) != 0) return -2;
  q.make_lexer = p.features ? 0 : 1;
  const uint32_t mode = p.mode;
  auto highlight = [&](const char* list_field) {
    if (p.hits != nullptr) {
      // The stored positions flag the hits; without any, no stage flags anything.
      q.hl_positions = p.ordered;
      q.word_count_mode = static_cast<uint8_t>(p.hits->flags & 1);
      return;
    }
    q.make_hlstr = 1;
    q.hl_options.field = p.field;
    q.hl_options.query = reinterpret_cast<void*>(static_cast<uintptr_t>(p.tree));
    q.hl_options.whole_document = p.whole ? 1 : 0;
    q.hl_options.list_field = list_field;
  };
  switch (mode) {
    case 0:
    case 128:
      q.make_formatter = 1;
      q.formatter_args.flags = mode == 0 ? TSTR_FMT_DROP_MARKUP : 0;
      break;
    case 1:
    case 129:
      highlight(nullptr);
      q.make_formatter = 1;
      q.formatter_args.flags = mode == 1 ? TSTR_FMT_DROP_MARKUP : 0;
      if (p.page_end) q.formatter_args.flags |= TSTR_FMT_PAGE_END;
      break;
    case 2:
    case 4:
      q.make_lexer = 0;
      break;
    case 3:
      highlight(nullptr);
      q.make_formatter = 1;
      q.formatter_args.flags = TSTR_FMT_COUNT_ONLY;
      break;
    case 5:
      q.make_summarizer = 1;
      break;
    case 6:
    case 7:
      q.make_summarizer = 1;
      q.make_formatter = 1;
      q.formatter_args.flags = TSTR_FMT_PASS_FIELDS;
      break;
    case 8: {
      Tstr* inner = nullptr;
      if (p.hits != nullptr) {
        // The XML stage is handed the hits; its source delivers nothing.
        s->xml.hits = p.hits->entries;
        if (q.source != nullptr) TstrCallDest(q.source);
        q.source = nullptr;
        if (TstrArrNew(gsv, &inner) != TSTR_OK) return -2;
        if (BuildXml(gsv, s, inner, head) != 0) {
          TstrCallDest(inner);
          return -2;
        }
        break;
      }
      highlight(ZYN_STREAM_HIT_FIELD);
      if (DocPipeBuild(gsv, &inner, &q) != 0) {
        if (q.source != nullptr) TstrCallDest(q.source);
        return -2;
      }
      if (BuildXml(gsv, s, inner, head) != 0) {
        TstrCallDest(inner);
        return -2;
      }
      break;
    }
    default:
      return -2;
  }
  if (mode != 8 && DocPipeBuild(gsv, head, &q) != 0) {
    if (q.source != nullptr) TstrCallDest(q.source);
    return -2;
  }
  if (p.output != nullptr) {
    TstrLink(p.output, *head);
    *head = p.output;
  }
  return 0;
}

// The init record of the stream's document for the mode: the purpose (6 with the own
// highlighter, 0 for mode 5, 3 for summaries, else 1), the tuples of the summarizer and of the
// application data.
void InitRecord(ZynDocStream* s, const Plan& p, const ZynDocStreamNewArg& r, TstrInitArgs* a,
                int tuple) {
  *a = TstrInitArgs{};
  a->size = sizeof *a;
  a->version = TSTR_INIT_VERSION;
  a->purpose = p.mode == 5 ? 0 : (p.mode == 6 || p.mode == 7) ? 3 : s->own ? 6 : 1;
  a->field_source = s->list;
  a->document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(s->id));
  a->style_dir = s->style;
  a->lexer_words[3] = r.init_a;
  a->lexer_words[4] = r.init_b;
  a->lexer_option = (p.mode == 2 || p.mode == 4) ? 1 : 0;
  if (p.mode == 6 || p.mode == 7) {
    TstrTupleAdd(a, &s->tuples[0], "Summarizer", "NumSentences", p.sentences);
    if (p.mode == 7)
      TstrTupleAdd(a, &s->tuples[1], "Summarizer", "NumHLFeatures", static_cast<uintptr_t>(-1));
  }
  if (r.app_data != 0) TstrTupleAdd(a, &s->tuples[tuple], "Compound", "AppData", r.app_data);
}

// Builds and starts the pipeline for the plan: 0, or -2 with nothing left.
int Start(Gsv* gsv, ZynDocStream* s, const Plan& p, const ZynDocStreamNewArg& r, Tstr** head,
          TstrInitArgs* init, int tuple = 2) {
  if (Build(gsv, s, p, head) != 0) return -2;
  InitRecord(s, p, r, init, tuple);
  init->session = gsv;
  if (TstrCallInit(*head, init) != 0) {
    TstrCallDest(*head);
    *head = nullptr;
    return -2;
  }
  return 0;
}

int ParseQuery(Gsv* gsv, ZynSession* session, const ZynDocStreamNewArg& r, TopicId* tree) {
  *tree = 0;
  if (ZynQueryParse(session, r.parser, r.query, r.item_count, r.items, tree, 0, nullptr, nullptr,
                    nullptr, nullptr) < 0)
    return ZYN_E_FAILED;
  if (*tree == 0) return ZYN_E_MISSING;
  TopicId normal = 0;
  if (TpcPrecedenceApply(gsv, nullptr, *tree, &normal, 0) < 0) {
    if (normal != 0) TPCbplus_delete(gsv, normal);
    return ZYN_E_FAILED;
  }
  if (normal != 0) {
    TPCbplus_delete(gsv, *tree);
    *tree = normal;
  }
  return 0;
}

// The hits' positions copied onto the DRS heap in position order, as the "HlIdx" stage walks
// them (a read of distinct words lists them in word order). 0, or -2.
int OrderHits(Gsv* gsv, ZynDocStream* s) {
  s->ordered = nullptr;
  const uint32_t n = s->hits->entry_count;
  if (n == 0) return 0;
  if (n > UINT32_MAX / sizeof(HlInst)) return ZYN_E_MEMORY;
  auto* v = static_cast<HlInst*>(
      HEAP_alloc_huge(gsv, s->drs->heap, static_cast<uint32_t>(n * sizeof(HlInst)), HEAP_NO_COLOR));
  if (v == nullptr) return ZYN_E_MEMORY;
  uint32_t k = 0;
  for (HlInst* e = s->hits->entries; e != nullptr && k < n; e = e->next) v[k++] = *e;
  std::stable_sort(v, v + k,
                   [](const HlInst& x, const HlInst& y) { return x.position < y.position; });
  for (uint32_t i = 0; i < k; ++i) {
    v[i].text = nullptr;
    v[i].next = i + 1 < k ? &v[i + 1] : nullptr;
  }
  s->ordered = v;
  return 0;
}

// The XML options of the record (texts already on the DRS heap).
int XmlOptions(Gsv* gsv, ZynDocStream* s, const ZynDocStreamNewArg& r) {
  TstrXmlOptions& o = s->xml;
  o = TstrXmlOptions{};
  o.long_names = r.xml_option1 == ZYN_STREAM_OWN ? 1 : 0;
  o.newline = r.xml_option2 == 2 ? 1 : 0;
  o.hit_field = ZYN_STREAM_HIT_FIELD;
  auto entry = [](const ZynDocStreamXmlEntry* e, TstrXmlField* f) {
    *f = TstrXmlField{};
    if (e == nullptr) return;
    f->name = e->name != nullptr && e->name[0] != '\0' ? e->name : nullptr;
    f->value = e->value;
    f->meta = e->flag == ZYN_YES ? 1 : 0;
  };
  entry(r.xml_a, &o.link);
  entry(r.xml_b, &o.title);
  if (r.xml_count != 0 && r.xml_list != nullptr) {
    s->xml_fields = static_cast<TstrXmlField*>(
        HEAP_alloc_huge(gsv, s->drs->heap,
                        r.xml_count * static_cast<uint32_t>(sizeof(TstrXmlField)), HEAP_NO_COLOR));
    if (s->xml_fields == nullptr) return ZYN_E_MEMORY;
    for (uint16_t i = 0; i < r.xml_count; ++i) entry(r.xml_list[i], &s->xml_fields[i]);
    o.fields = s->xml_fields;
    o.field_count = r.xml_count;
  }
  return 0;
}

// ---- Blocks. ----

Block* BlockNew(Gsv* gsv, ZynDocStream* s) {
  auto* b = static_cast<Block*>(zynObjInfoNew(gsv, nullptr, sizeof(Block)));
  if (b == nullptr) return nullptr;
  b->pub.size = sizeof(ZynDocStreamBlock);
  b->pub.session = s->session;
  b->pub.stream = s;
  b->pub.search = s->search;
  b->pub.mode = s->mode;
  b->pub.id = s->id;
  b->pub.entry_size = static_cast<uint16_t>(sizeof(ZynToken));
  b->pub.app_data = s->app_data;
  b->drs = s->drs;
  ++s->drs->refs;
  b->next = static_cast<Block*>(s->session->stream_blocks);
  if (b->next != nullptr) b->next->prev = b;
  s->session->stream_blocks = b;
  return b;
}

void BlockFree(Gsv* gsv, Block* b) {
  if (b == nullptr) return;
  HEAP* heap = b->drs->heap;
  if (b->pub.entry_size == sizeof(ZynToken)) {
    for (uint32_t i = 0; i < b->pub.count; ++i)
      if (b->copies != nullptr && b->copies[i] != nullptr) TokenFree(b->copies[i]);
  } else {
    auto* old = static_cast<ZynDocStreamOldEntry*>(b->pub.entries);
    for (uint32_t i = 0; i < b->pub.count; ++i)
      if (old[i].text != nullptr) HEAP_free_huge(gsv, heap, old[i].text);
  }
  if (b->pub.entries != nullptr) HEAP_free_huge(gsv, heap, b->pub.entries);
  if (b->copies != nullptr) HEAP_free_huge(gsv, heap, b->copies);
  if (b->prev != nullptr)
    b->prev->next = b->next;
  else
    b->pub.session->stream_blocks = b->next;
  if (b->next != nullptr) b->next->prev = b->prev;
  Drs* drs = b->drs;
  zynObjInfoFree(gsv, nullptr, b);
  DrsUnref(gsv, drs);
}

// Room for one more entry: the arrays start at 4 and double when full.
bool Grow(Gsv* gsv, Block* b) {
  if (b->pub.count < b->capacity) return true;
  const uint32_t n = b->capacity == 0 ? kFirstCapacity : b->capacity * 2;
  HEAP* heap = b->drs->heap;
  auto* entries = static_cast<ZynToken*>(HEAP_realloc_huge(
      gsv, heap, b->pub.entries, n * static_cast<uint32_t>(sizeof(ZynToken)), HEAP_NO_COLOR));
  if (entries == nullptr) return false;
  b->pub.entries = entries;
  auto* copies = static_cast<ZynToken**>(HEAP_realloc_huge(
      gsv, heap, b->copies, n * static_cast<uint32_t>(sizeof(ZynToken*)), HEAP_NO_COLOR));
  if (copies == nullptr) return false;
  b->copies = copies;
  b->capacity = n;
  return true;
}

// Appends a copy of the token (taken from its stream, which gets it back) or, for null, an end
// token. 0, or -2.
int Append(Gsv* gsv, Block* b, ZynToken* token) {
  if (!Grow(gsv, b)) {
    if (token != nullptr) TokenFree(token);
    return -2;
  }
  ZynToken* copy = nullptr;
  if (token != nullptr) {
    const int rc = TokenCopy(gsv, &copy, token, b->drs->heap);
    TokenFree(token);
    if (rc != 0) return -2;
  }
  auto* entries = static_cast<ZynToken*>(b->pub.entries);
  if (copy != nullptr) {
    entries[b->pub.count] = *copy;
  } else {
    entries[b->pub.count] = ZynToken{};
    entries[b->pub.count].type = TOKEN_EOF;
  }
  b->copies[b->pub.count] = copy;
  ++b->pub.count;
  return 0;
}

// The token records turned into 20-byte entries of the old form.
int ToOldForm(Gsv* gsv, Block* b) {
  HEAP* heap = b->drs->heap;
  const uint32_t n = b->pub.count;
  auto* old = static_cast<ZynDocStreamOldEntry*>(HEAP_alloc_huge(
      gsv, heap, (n == 0 ? 1 : n) * static_cast<uint32_t>(sizeof(ZynDocStreamOldEntry)),
      HEAP_NO_COLOR));
  if (old == nullptr) return -2;
  auto* tokens = static_cast<ZynToken*>(b->pub.entries);
  uint32_t kept = 0;
  int status = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const ZynToken& t = tokens[i];
    ZynDocStreamOldEntry e{};
    const char* text = t.text;
    uint32_t length = t.length > 0 ? static_cast<uint32_t>(t.length) : 0;
    bool line = false;
    switch (t.type) {
      case TOKEN_BUFFER:
        e.kind = TOKEN_BUFFER;
        break;
      case TOKEN_HIGHLIGHT:
        e.kind = TOKEN_HIGHLIGHT;
        e.extra = t.payload3;
        break;
      case TOKEN_LINE:
        e.kind = TOKEN_BUFFER;
        line = true;
        break;
      case TOKEN_EOF:
        e.kind = TOKEN_EOF;
        text = nullptr;
        length = 0;
        break;
      default:
        continue;
    }
    if (e.kind != TOKEN_EOF) {
      const uint32_t total = length + (line ? 2 : 0);
      e.text = static_cast<char*>(HEAP_alloc_huge(gsv, heap, total + 1, HEAP_NO_COLOR));
      if (e.text == nullptr) {
        status = -2;
        break;
      }
      if (length != 0 && text != nullptr) memcpy(e.text, text, length);
      if (line) memcpy(e.text + length, "\r\n", 2);
      e.text[total] = '\0';
      e.length = total;
    }
    old[kept++] = e;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (b->copies[i] != nullptr) TokenFree(b->copies[i]);
  HEAP_free_huge(gsv, heap, b->pub.entries);
  HEAP_free_huge(gsv, heap, b->copies);
  b->copies = nullptr;
  b->pub.entries = old;
  b->pub.count = kept;
  b->pub.entry_size = static_cast<uint16_t>(sizeof(ZynDocStreamOldEntry));
  return status;
}

int Read(Gsv* gsv, ZynDocStream* s, int32_t amount, Block** out) {
  *out = nullptr;
  Block* b = BlockNew(gsv, s);
  if (b == nullptr) return ZYN_E_MEMORY;
  auto finish = [&](int status) {
    if (status == 0 && s->old_form && ToOldForm(gsv, b) != 0) status = ZYN_E_MEMORY;
    if (status != 0) {
      BlockFree(gsv, b);
      return status;
    }
    *out = b;
    return 0;
  };
  // 2.
  if (amount == ZYN_STREAM_EMPTY) return finish(0);
  const bool two = s->second != nullptr;
  if ((s->ended & 1) && (!two || (s->ended & 2))) return finish(Append(gsv, b, nullptr));
  // 3.
  if (amount != 0) s->amount = amount > 0 ? amount : ZYN_STREAM_AMOUNT;
  const int64_t want = s->amount;
  int64_t sum = 0;
  ZynToken* t = nullptr;
  // 4.
  if (two && !(s->ended & 2)) {
    int16_t r = 0;
    while ((r = TstrCallGet(s->second, &t)) == 0) {
      if (t->type != TOKEN_BUFFER) {
        TokenFree(t);
        continue;
      }
      sum += t->length > 0 ? t->length : 0;
      if (Append(gsv, b, t) != 0) return finish(ZYN_E_MEMORY);
      if (sum >= want) return finish(0);
    }
    if (r != -1) {
      MSG_message(gsv, MCLASS_ERROR, DOCSTREAM_E_READ, static_cast<int>(s->mode));
      return finish(ZYN_E_FAILED);
    }
    s->ended |= 2;
    return finish(Append(gsv, b, nullptr));
  }
  // 5.
  int16_t r = 0;
  while ((r = TstrCallGet(s->main, &t)) == 0) {
    if (t->type == TOKEN_EOF) {
      TokenFree(t);
      r = -1;
      break;
    }
    sum += s->mode == 5 ? 1 : (t->length > 0 ? t->length : 0);
    if (Append(gsv, b, t) != 0) return finish(ZYN_E_MEMORY);
    if (sum >= want) return finish(0);
  }
  if (r != -1) {
    MSG_message(gsv, MCLASS_ERROR, DOCSTREAM_E_READ, static_cast<int>(s->mode));
    return finish(ZYN_E_FAILED);
  }
  s->ended |= 1;
  return finish(Append(gsv, b, nullptr));
}

int Teardown(Gsv* gsv, void* object) {
  zynDocStreamDestroy(gsv, static_cast<ZynDocStream*>(object));
  return 0;
}

}  // namespace

void zynDocStreamFamilyStart(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_DOCSTREAM)] = Teardown;
}

void zynDocStreamBlocksFree(Gsv* gsv, ZynSession* session) {
  while (session->stream_blocks != nullptr)
    BlockFree(gsv, static_cast<Block*>(session->stream_blocks));
}

void zynDocStreamFamilyStop(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_DOCSTREAM)] = nullptr;
}

extern "C" {

ZYN_API void zynDocStreamDestroy(Gsv* gsv, ZynDocStream* s) {
  if (s == nullptr) return;
  for (ZynDocStream** p = &s->session->streams; *p != nullptr; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      break;
    }
  }
  if (s->main != nullptr) TstrCallDest(s->main);
  if (s->second != nullptr) TstrCallDest(s->second);
  s->main = s->second = nullptr;
  if (s->tree != 0) TPCbplus_delete(gsv, s->tree);
  s->tree = 0;
  if (s->hits != nullptr) zynHighlightInfoFree(gsv, s->hits);
  s->hits = nullptr;
  if (s->source != nullptr) {
    if (s->source_open) zynDocSourceDocClose(gsv, s->source, s->id);
    zynDocSourceUnref(gsv, s->source);
    s->source = nullptr;
  }
  if (s->have_argument) zynDocArgFree(gsv, s->drs->heap, &s->argument);
  s->have_argument = 0;
  Drs* drs = s->drs;
  zynObjFree(gsv, nullptr, s);
  DrsUnref(gsv, drs);
}

ZYN_API Tstr* zynDocStreamTstrGet(ZynDocStream* stream) {
  return stream != nullptr ? stream->main : nullptr;
}

ZYN_API uint32_t zynDocStreamSourceIdGet(ZynDocStream* stream) {
  return stream != nullptr ? stream->id : 0;
}

// The record's texts are imported by the caller; drs is the stream's heap (the stream takes
// the caller's reference on success).
static int zynDocStreamMake(Gsv* gsv, ZynSession* session, const ZynDocStreamNewArg& r, Drs* drs,
                            uint16_t version, ZynDocStream** out) {
  *out = nullptr;
  // 1.
  const bool features = (r.mode & ZYN_STREAM_FEATURES) != 0;
  uint32_t mode = r.mode & ~static_cast<uint32_t>(ZYN_STREAM_FEATURES);
  if (!KnownMode(mode)) return ZYN_E_VALUE;
  // 2.
  const bool by_source = r.id == 0 && r.source != nullptr;
  if (r.position != 0 && r.search == nullptr) return ZYN_E_MISSING;
  if (r.position != 0 && r.id != 0) return ZYN_E_VALUE;
  if (r.id == 0 && !by_source && r.search == nullptr) return ZYN_E_MISSING;
  if (by_source) {
    if (r.argument == nullptr) return ZYN_E_MISSING;
    if (features) return ZYN_E_VALUE;
  }
  const bool query_given = r.query != nullptr || (r.item_count != 0 && r.items != nullptr);
  bool own = false;
  if (HighlightMode(mode)) {
    if (r.search != nullptr && r.highlight != nullptr) return ZYN_E_VALUE;
    if (r.search == nullptr && r.highlight == nullptr) {
      if (r.query != nullptr && r.item_count != 0 && r.items != nullptr) return ZYN_E_VALUE;
      if (!query_given) return ZYN_E_MISSING;
      if (r.own != ZYN_STREAM_OWN) return ZYN_E_VALUE;
      own = true;
    } else {
      if (query_given) return ZYN_E_VALUE;
      own = r.own == ZYN_STREAM_OWN || features;
    }
  } else if (query_given) {
    return ZYN_E_VALUE;
  }
  auto* s =
      static_cast<ZynDocStream*>(zynObjNew(gsv, nullptr, sizeof(ZynDocStream), ZYN_TYPE_DOCSTREAM));
  if (s == nullptr) return ZYN_E_MEMORY;
  s->object.parent = session;
  s->session = session;
  s->next = session->streams;
  session->streams = s;
  s->search = r.search;
  s->own = own ? 1 : 0;
  s->old_form = version < ZYN_STREAM_OLD_FORM ? 1 : 0;
  s->amount = ZYN_STREAM_AMOUNT;
  s->app_data = r.app_data;
  s->drs = drs;
  int status = 0;
  // 3. The document.
  const char* highlight = r.highlight;
  if (by_source) {
    if (zynCheckObject(r.source, ZYN_TYPE_DOCSOURCE) != 0 || r.source->released) {
      status = ZYN_E_HANDLE;
    } else {
      status = zynDocSourceDocOpen(gsv, r.source, r.argument, &s->list, &s->id);
      if (status == 0) {
        zynDocSourceRef(r.source);
        s->source = r.source;
        s->source_open = 1;
        s->collection = r.source->collection;
      }
    }
  } else {
    uint32_t id = r.id;
    const bool wants_text = HighlightMode(mode) && !own;
    status = zynDocResolve(gsv, &id, wants_text ? &highlight : nullptr, &s->collection, r.search,
                           r.position, wants_text ? 1 : 0);
    if (status == 0 && !zynDocVisible(gsv, session, id)) status = ZYN_E_NO_DOCUMENT;
    s->id = id;
    s->list = zynDocKeys(session->core);
  }
  // 4. While the stream is built, messages go with the document's collection.
  struct Context {
    Gsv* gsv;
    ZynCollection* collection;
    ZynSearch* search;
    ~Context() { zynErrorContextSet(gsv, collection, search); }
  } restore{gsv, session->core->error.collection, session->core->error.search};
  if (status == 0 && s->collection != nullptr) zynErrorContextSet(gsv, s->collection, nullptr);
  // The collection's documents are read through its gateway: one must be connected, and not
  // the read-only stub that stands in for one that could not be.
  if (status == 0 && s->collection != nullptr) {
    const KgwSession* g = s->collection->binding.session;
    if (g == nullptr || s->collection->binding.no_gateway ||
        (g->gateway != nullptr && strcmp(g->gateway, KGW_STUB_GATEWAY) == 0))
      status = ZYN_E_NO_GATEWAY;
  }
  // 5. The style folder of the collection.
  if (status == 0 && s->collection != nullptr) {
    const char* base =
        s->collection->name != nullptr ? s->collection->name : s->collection->given_path;
    char path[IO_NAME_SIZE];
    bool failed = false;
    if (base != nullptr && STR_sprintf(gsv, path, sizeof path, "%s/%s", base, "style") >= 0)
      s->style = DrsCopy(gsv, drs, path, &failed);
    if (failed) status = ZYN_E_MEMORY;
  }
  // 7. The highlighting.
  Plan plan{};
  plan.mode = mode;
  plan.features = features;
  plan.whole = r.whole != ZYN_STREAM_NO_WHOLE;
  plan.sentences = r.sentences != 0 ? r.sentences : 3;
  plan.output = r.output;
  bool can_highlight = false;
  if (status == 0 && HighlightMode(mode)) {
    if (query_given) {
      status = ParseQuery(gsv, session, r, &s->tree);
      plan.tree = s->tree;
      can_highlight = status == 0;
    } else if (own) {
      if (r.search != nullptr) {
        // The search's own query highlights its results.
        plan.tree = r.search->query_tree;
        can_highlight = plan.tree != 0;
      } else if (highlight != nullptr && highlight[0] != '\0') {
        plan.field = highlight;
        can_highlight = true;
      }
    } else if (!by_source && highlight != nullptr && highlight[0] != '\0') {
      // The hits as a highlight read lists them, from the positions the word index stores
      // (with their words for the XML rendering); the block's flag word is the position flag.
      ZynHighlightReadArg h{};
      h.size = sizeof h;
      h.kind = mode == 8 ? ZYN_HIGHLIGHT_TEXTS : 2;
      h.search = r.search;
      h.highlight = highlight;
      h.id = s->id;
      if (zynHighlightRead(gsv, session, &h, &s->hits, 0) == 0 && s->hits != nullptr) {
        can_highlight = OrderHits(gsv, s) == 0;
        plan.hits = s->hits;
        plan.ordered = s->ordered;
        plan.page_end = (s->hits->flags != 0) && plan.whole == false;
      } else {
        s->hits = nullptr;
      }
      // The read leaves the messages without a collection.
      if (s->collection != nullptr) zynErrorContextSet(gsv, s->collection, nullptr);
    }
    // Hits without a position flag cannot be placed on a document whose pages are mapped.
    // (A document without a block, one of a document source, has no flag word either.)
    if (status == 0 && mode == 8 && !own && (s->hits == nullptr || s->hits->flags == 0)) {
      DlstObj* list = s->list;
      uint32_t entry = s->id;
      if (!by_source) zynDocRoute(gsv, s->id, "PageMap", &list, &entry);
      char first[8] = {};
      if (DlstEntRdPrn(gsv, list, entry, "PageMap", first, sizeof first, 0) == 0 &&
          first[0] != '\0')
        status = ZYN_E_RESERVED;
    }
    if (status == 0 && mode == 8 && XmlOptions(gsv, s, r) != 0) status = ZYN_E_MEMORY;
  }
  // 8, 9, 10. The pipeline, with the fallbacks.
  if (status == 0) {
    if (HighlightMode(mode) && !can_highlight) {
      const int next = Fallback(mode);
      if (next < 0)
        status = ZYN_E_MISSING;
      else
        mode = static_cast<uint32_t>(next);
    }
  }
  if (status == 0) {
    plan.mode = mode;
    int rc = Start(gsv, s, plan, r, &s->main, &s->init);
    while (rc != 0 && HighlightMode(plan.mode) && Fallback(plan.mode) >= 0) {
      plan.mode = static_cast<uint32_t>(Fallback(plan.mode));
      rc = Start(gsv, s, plan, r, &s->main, &s->init);
    }
    // Raw modes keep their mode only for a document of the kind they read.
    if (rc == 0 && (plan.mode == 2 || plan.mode == 4)) {
      Tstr* first = s->main;
      while (first != nullptr && first->source != nullptr) first = first->source;
      const int how = TstrDocformatMode(first, nullptr);
      if ((plan.mode == 2 && how != 2) || (plan.mode == 4 && how == 4)) {
        TstrCallDest(s->main);
        s->main = nullptr;
        plan.mode = 0;
        rc = Start(gsv, s, plan, r, &s->main, &s->init);
      }
    }
    if (rc == 0 && plan.mode == 3) {
      // The plain text of the document, read before its hits.
      Plan plain = plan;
      plain.mode = 0;
      plain.output = nullptr;
      rc = Start(gsv, s, plain, r, &s->second, &s->init2, 3);
    }
    if (rc != 0) {
      MSG_message(gsv, MCLASS_ERROR, DOCSTREAM_E_PIPELINE, static_cast<int>(r.mode));
      status = ZYN_E_FAILED;
    }
    s->mode = plan.mode;
  }
  if (status != 0) {
    ++drs->refs;  // the caller keeps its reference
    zynDocStreamDestroy(gsv, s);
    return status;
  }
  *out = s;
  return 0;
}

ZYN_API int zynDocStreamNew(Gsv* gsv, ZynSession* session, const ZynDocStreamNewArg* record,
                            ZynDocStream** out) {
  *out = nullptr;
  Drs* drs = DrsNew(gsv);
  if (drs == nullptr) return ZYN_E_MEMORY;
  const int status = zynDocStreamMake(gsv, session, *record, drs, record->version, out);
  if (status != 0) DrsUnref(gsv, drs);
  return status;
}

ZYN_API int16_t ZynDocStreamNew(ZynSession* session, ZynDocStream** out,
                                const ZynDocStreamNewArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, ZYN_DOC_STREAM_NEW_MIN, sizeof(ZynDocStreamNewArg)) != 0)
    return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynDocStreamNewArg r;
  zynRecordCopy(&r, sizeof r, record);
  const size_t given = record->size;
  // Fields read only when the record reaches past their offsets.
  if (given <= offsetof(ZynDocStreamNewArg, argument)) r.argument = nullptr;
  if (given <= offsetof(ZynDocStreamNewArg, query)) r.query = nullptr;
  if (given <= offsetof(ZynDocStreamNewArg, item_count)) r.item_count = 0;
  if (given <= offsetof(ZynDocStreamNewArg, xml_list)) {
    r.xml_a = r.xml_b = nullptr;
    r.xml_count = 0;
    r.xml_list = nullptr;
  }
  r.version = record->version;
  if (r.search != nullptr) {
    if (int status = zynCheckSearchOf(gate, gsv, r.search, core))
      return static_cast<int16_t>(status);
  }
  if (r.source != nullptr) {
    if (!FrameLiveIn(r.source, FrameKind::kObject, gsv)) return ZYN_E_HANDLE;
    if (int status = zynCheckObjectIn(gate, r.source, ZYN_TYPE_DOCSOURCE))
      return static_cast<int16_t>(status);
  }
  Drs* drs = DrsNew(gsv);
  if (drs == nullptr) return ApiFinish(gate, gsv, core, ZYN_E_MEMORY);
  int status = 0;
  bool failed = false;
  // The texts, the query items, the document argument and the XML entries, imported onto the
  // stream's heap.
  r.highlight = DrsImport(gsv, session, drs, r.highlight, &failed);
  r.query = DrsImport(gsv, session, drs, r.query, &failed);
  ZynQueryItem** items = nullptr;
  const uint16_t item_count = r.items != nullptr ? r.item_count : 0;
  if (!failed && item_count != 0) {
    if (zynQueryArgImport(gsv, session, item_count, r.items, &items) != 0) failed = true;
    r.items = items;
  }
  ZynDocArg argument{};
  bool have_argument = false;
  if (!failed && r.argument != nullptr) {
    status = zynDocArgImport(session, drs->heap, &argument, r.argument);
    have_argument = status == 0;
    r.argument = have_argument ? &argument : nullptr;
  }
  ZynDocStreamXmlEntry xml_a{}, xml_b{};
  ZynDocStreamXmlEntry* list = nullptr;
  const ZynDocStreamXmlEntry** pointers = nullptr;
  auto xml = [&](const ZynDocStreamXmlEntry* e, ZynDocStreamXmlEntry* copy) {
    *copy = *e;
    copy->name = DrsImport(gsv, session, drs, e->name, &failed);
    copy->value = DrsImport(gsv, session, drs, e->value, &failed);
  };
  if (status == 0 && !failed) {
    if (r.xml_a != nullptr) {
      xml(r.xml_a, &xml_a);
      r.xml_a = &xml_a;
    }
    if (r.xml_b != nullptr) {
      xml(r.xml_b, &xml_b);
      r.xml_b = &xml_b;
    }
    if (r.xml_count != 0 && r.xml_list != nullptr) {
      list = static_cast<ZynDocStreamXmlEntry*>(HEAP_alloc_huge(
          gsv, drs->heap, r.xml_count * static_cast<uint32_t>(sizeof *list), HEAP_NO_COLOR));
      pointers = static_cast<const ZynDocStreamXmlEntry**>(HEAP_alloc_huge(
          gsv, drs->heap, r.xml_count * static_cast<uint32_t>(sizeof *pointers), HEAP_NO_COLOR));
      if (list == nullptr || pointers == nullptr) failed = true;
      for (uint16_t i = 0; !failed && status == 0 && i < r.xml_count; ++i) {
        const ZynDocStreamXmlEntry* e = r.xml_list[i];
        if (e == nullptr || e->name == nullptr || e->name[0] == '\0') {
          status = ZYN_E_MISSING;
          break;
        }
        xml(e, &list[i]);
        pointers[i] = &list[i];
      }
      r.xml_list = pointers;
    } else {
      r.xml_count = 0;
    }
  }
  if (failed && status == 0) status = ZYN_E_MEMORY;
  ZynDocStream* stream = nullptr;
  if (status == 0) status = zynDocStreamMake(gsv, session, r, drs, record->version, &stream);
  // The imported items and argument served the making only (the parsed query, the source's
  // document and the XML stage's copies stay).
  if (items != nullptr) zynQueryArgFree(gsv, item_count, items);
  if (have_argument && stream != nullptr && stream->source != nullptr) {
    // The source's document may point into the argument: it stays with the stream.
    stream->argument = argument;
    stream->have_argument = 1;
  } else if (have_argument) {
    zynDocArgFree(gsv, drs->heap, &argument);
  }
  if (status != 0) DrsUnref(gsv, drs);
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0) *out = stream;
  return result;
}

ZYN_API int16_t ZynDocStreamRead(ZynDocStream* stream, const ZynDocStreamReadArg* record,
                                 ZynDocStreamBlock** out) {
  if (out != nullptr) *out = nullptr;
  if (record == nullptr) return ZYN_E_RECORD;
  if (record->size != sizeof(ZynDocStreamReadArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (out == nullptr && record->callback == nullptr) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(stream, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, stream, ZYN_TYPE_DOCSTREAM))
    return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, stream->session)) return static_cast<int16_t>(status);
  ZynCore* core = stream->session->core;
  if (stream->search != nullptr) {
    if (int status = zynCheckSearchOf(gate, gsv, stream->search, core))
      return static_cast<int16_t>(status);
  }
  ZynDocStreamReadArg r = *record;
  Block* block = nullptr;
  const int16_t result = zynSysError(core, Read(gsv, stream, r.amount, &block));
  ZynDocStreamBlock* pub = block != nullptr ? &block->pub : nullptr;
  if (r.callback != nullptr)
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2A3, reinterpret_cast<MakeCallBackFn>(r.callback),
                  reinterpret_cast<uintptr_t>(r.callback_arg), reinterpret_cast<uintptr_t>(pub),
                  static_cast<uintptr_t>(static_cast<intptr_t>(result)), 0, 0, 0);
  if (out != nullptr)
    *out = pub;
  else
    BlockFree(gsv, block);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynDocStreamReadFree(ZynDocStreamBlock* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (!FrameLiveIn(block, FrameKind::kBlock, gsv) || block->size != sizeof(ZynDocStreamBlock))
    return ZYN_E_RECORD;
  if (block->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (zynCheckBlockIn(gate, block, sizeof(ZynDocStreamBlock), sizeof(ZynDocStreamBlock)) != 0)
    return ZYN_E_RECORD;
  ZynSession* session = block->session;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  BlockFree(gsv, reinterpret_cast<Block*>(block));
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynDocStreamFree(ZynDocStream* stream) {
  Gsv* gsv = FrameGsvOf(stream, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, stream, ZYN_TYPE_DOCSTREAM))
    return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, stream->session)) return static_cast<int16_t>(status);
  ZynCore* core = stream->session->core;
  zynDocStreamDestroy(gsv, stream);
  return ApiFinish(gate, gsv, core, 0);
}

}  // extern "C"
