// "universal": one filter for documents of every kind. For each document a recognition chain
// (the "autorec" filters of "style.uni") states the document's MIME type in its first token; the
// type's block of "style.uni" (or the default block) says whether the document is indexed,
// reduced to its fields or skipped, which format and content filters it passes and which
// character set its text is in. Chains are built once per type and kept while the filter lives.
//
// The document's chain, from the consumer inward: content filters, the shared "charmap", format
// filters, an adapter when the innermost filter needs one ("flt_tobf" for a filter that reads
// buffers, "flt_tofl" for one that reads files), and the shared "nop", which hands out the MIME
// type token first and then whatever the recognition chain passes on.
//
// A type configured with the character set "none" gets its text unconverted: the map in front is
// told not to convert (not left to guess).
#include <string.h>
#include <strings.h>

#include <list>
#include <memory>
#include <new>
#include <string>

#include <zyn/filters.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/tstrflt.h>
#include "docpipe/filters/filter_internal.h"
#include "docpipe/filters/flt_kinds_internal.h"
#include "docpipe/filters/flt_universal_internal.h"

using namespace zyn_uni;

namespace {

constexpr size_t kTypeTextMax = 128;  // bytes of the "MIME-Type" field's value

struct Chain {
  Tstr* head = nullptr;
  Tstr* tail = nullptr;
  bool keyed = false;  // built for a type (false: the default chains, keyed by no type)
  std::string type, subtype;
};

struct UniState {
  HEAP* heap = nullptr;
  std::list<Chain> format_chains;
  std::list<Chain> content_chains;
  Chain recognition;
  bool recognition_built = false;
  Tstr* charmap = nullptr;
  Tstr* nop = nullptr;
  Tstr* tobf = nullptr;
  Tstr* tofl = nullptr;
  std::unique_ptr<UniConfig> config;
  std::string style_dir;
  bool have_style_dir = false;
  std::string filter_text;
  bool have_filter_text = false;
  // Per document.
  Tstr* head = nullptr;
  bool built = false;
  bool fields_only = false;
  bool done = false;
  TstrInitArgs init{};
};

UniState* StateOf(Tstr* s) {
  return static_cast<UniState*>(TstrFilterOf(s)->state);
}

const char* Text(uintptr_t word) {
  return reinterpret_cast<const char*>(word);
}

// "type/subtype", then " ; parameters" and " (recparams ... )" when present.
std::string Printed(const ZynToken* t) {
  std::string out;
  out += Text(t->payload1) != nullptr ? Text(t->payload1) : "";
  out += "/";
  out += Text(t->payload2) != nullptr ? Text(t->payload2) : "";
  if (Text(t->payload3) != nullptr && Text(t->payload3)[0] != '\0')
    out += std::string(" ; ") + Text(t->payload3);
  if (Text(t->payload4) != nullptr && Text(t->payload4)[0] != '\0')
    out += std::string(" (recparams ") + Text(t->payload4) + " )";
  return out;
}

// Cuts the chain's links and destroys it.
void DestroyChain(Chain* c) {
  if (c->tail != nullptr) TstrLink(c->tail, nullptr);
  if (c->head != nullptr) TstrCallDest(c->head);
  c->head = c->tail = nullptr;
}

// Builds a chain from specifications listed from the input outward: the last is the head.
int BuildChain(Gsv* gsv, const std::vector<std::string>& specs, Chain* out) {
  *out = Chain{};
  for (auto it = specs.rbegin(); it != specs.rend(); ++it) {
    Tstr* f = nullptr;
    if (TstrFltNew(gsv, &f, it->c_str(), nullptr) != 0 || f == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, FLT_E_UNI_SPEC, it->c_str());
      DestroyChain(out);
      return TSTR_FAIL;
    }
    if (out->head == nullptr) {
      out->head = out->tail = f;
    } else {
      TstrLink(out->tail, f);
      out->tail = f;
    }
  }
  return TSTR_OK;
}

bool SameKey(const Chain& c, const char* type, const char* subtype) {
  if (!c.keyed) return type == nullptr && subtype == nullptr;
  if (type == nullptr || subtype == nullptr) return false;
  return strcasecmp(c.type.c_str(), type) == 0 && strcasecmp(c.subtype.c_str(), subtype) == 0;
}

// The cached chain of the list for the type, built when missing; *chain null when the list is
// empty.
int CachedChain(Gsv* gsv, std::list<Chain>* cache, const std::vector<std::string>& specs,
                const char* type, const char* subtype, Chain** chain) {
  *chain = nullptr;
  if (specs.empty()) return TSTR_OK;
  for (Chain& c : *cache)
    if (SameKey(c, type, subtype)) {
      *chain = &c;
      return TSTR_OK;
    }
  Chain c;
  if (BuildChain(gsv, specs, &c) != TSTR_OK) return TSTR_FAIL;
  c.keyed = type != nullptr && subtype != nullptr;
  if (c.keyed) {
    c.type = type;
    c.subtype = subtype;
  }
  cache->push_front(std::move(c));
  *chain = &cache->front();
  return TSTR_OK;
}

int Shared(Gsv* gsv, Tstr** slot, const char* spec) {
  if (*slot != nullptr) return TSTR_OK;
  if (TstrFltNew(gsv, slot, spec, nullptr) != 0 || *slot == nullptr) {
    *slot = nullptr;
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

bool Queue(Tstr* s, ZynToken* t) {
  if (TquePut1(s->queue, t) != TSTR_OK) {
    TokenFree(t);
    return false;
  }
  return true;
}

// Queues the "MIME-Type" field and then the type token on the filter's own output.
bool QueueType(Tstr* s, ZynToken* type) {
  std::string printed = Printed(type);
  if (printed.size() > kTypeTextMax) printed.resize(kTypeTextMax);
  ZynToken* field = FltFieldToken(s, TOKEN_FIELD, "MIME-Type", printed.data(), printed.size());
  if (field == nullptr || !Queue(s, field)) {
    TokenFree(type);
    return false;
  }
  return Queue(s, type);
}

// The parts of the document's chain for a record: 0, or -2 when one cannot be had.
struct Parts {
  Chain* format = nullptr;
  Chain* content = nullptr;
  Tstr* charmap = nullptr;
};

int TakeParts(Tstr* s, TypeRec* rec, const char* type, const char* subtype, Parts* p) {
  Gsv* gsv = s->session;
  UniState* st = StateOf(s);
  *p = Parts{};
  if (CachedChain(gsv, &st->format_chains, rec->format, type, subtype, &p->format) != TSTR_OK ||
      CachedChain(gsv, &st->content_chains, rec->content, type, subtype, &p->content) != TSTR_OK)
    return TSTR_FAIL;
  if (st->init.pass_through != 1) {
    if (Shared(gsv, &st->charmap, "charmap") != TSTR_OK) return TSTR_FAIL;
    p->charmap = st->charmap;
  }
  return TSTR_OK;
}

// Builds the document's chain for the type token (which it takes): the action, or -2.
int BuildDocument(Tstr* s, ZynToken* type_token) {
  Gsv* gsv = s->session;
  UniState* st = StateOf(s);
  const char* type = Text(type_token->payload1);
  const char* subtype = Text(type_token->payload2);
  TypeRec* rec = st->config->Lookup(type, subtype);
  if (rec == nullptr) {
    TokenFree(type_token);
    return TSTR_FAIL;
  }
  uint32_t action = rec->action;
  Tstr* innermost = nullptr;
  Tstr* head = nullptr;
  const bool raw = rec->used_default && type != nullptr && subtype != nullptr &&
                   strcasecmp(type, "text") == 0 && strcasecmp(subtype, "x-raw") == 0;
  if (raw) {
    // Raw text of no block of its own is indexed through the buffer adapter alone.
    if (Shared(gsv, &st->tobf, "flt_tobf") != TSTR_OK) {
      TokenFree(type_token);
      return TSTR_FAIL;
    }
    action = kIndex;
    head = innermost = st->tobf;
  } else {
    if (action == kSkip) {
      MSG_message(gsv, MCLASS_NOTICE, FLT_E_UNI_SKIP, type != nullptr ? type : "",
                  subtype != nullptr ? subtype : "");
      QueueType(s, type_token);
      return kSkip;
    }
    Parts parts;
    if (TakeParts(s, rec, type, subtype, &parts) != TSTR_OK) {
      // Again from the default block, keyed by no type; a failure now fails the build.
      rec = st->config->Lookup(nullptr, nullptr);
      action = rec != nullptr ? rec->action : kSkip;
      if (rec != nullptr && action == kSkip) {
        MSG_message(gsv, MCLASS_NOTICE, FLT_E_UNI_SKIP, type != nullptr ? type : "",
                    subtype != nullptr ? subtype : "");
        QueueType(s, type_token);
        return kSkip;
      }
      if (rec == nullptr || TakeParts(s, rec, nullptr, nullptr, &parts) != TSTR_OK) {
        TokenFree(type_token);
        return TSTR_FAIL;
      }
    }
    {
      std::string trace = "Content-Type: " + Printed(type_token);
      MSG_message(gsv, MCLASS_NOTICE, FLT_M_TYPE_TRACE, trace.c_str());
    }
    // From the consumer inward: content, "charmap", format.
    Tstr* outer_tail = nullptr;
    auto add = [&](Tstr* part_head, Tstr* part_tail) {
      if (part_head == nullptr) return;
      if (head == nullptr)
        head = part_head;
      else
        TstrLink(outer_tail, part_head);
      outer_tail = part_tail;
    };
    if (parts.content != nullptr) add(parts.content->head, parts.content->tail);
    add(parts.charmap, parts.charmap);
    if (parts.format != nullptr) add(parts.format->head, parts.format->tail);
    innermost = outer_tail;
    if (innermost != nullptr) {
      TstrFltCapRecord caps{sizeof(TstrFltCapRecord), 0};
      if (TstrFltCapabilities(innermost, &caps) != 0) caps.capabilities = 0;
      const bool files = caps.capabilities & TSTR_FLT_CAP_FILES;
      const bool buffers = caps.capabilities & TSTR_FLT_CAP_BUFFERS;
      if (!files && !buffers) {
        TstrFilter* f = TstrFltIs(innermost) ? TstrFilterOf(innermost) : nullptr;
        MSG_message(gsv, MCLASS_ERROR, FLT_E_UNI_CAPS,
                    f != nullptr && f->specification != nullptr ? f->specification : "");
        TokenFree(type_token);
        return TSTR_FAIL;
      }
      Tstr** adapter = nullptr;
      const char* adapter_spec = nullptr;
      if (buffers && !files) {
        adapter = &st->tobf;
        adapter_spec = "flt_tobf";
      } else if (files && !buffers) {
        adapter = &st->tofl;
        adapter_spec = "flt_tofl";
      }
      if (adapter != nullptr) {
        if (Shared(gsv, adapter, adapter_spec) != TSTR_OK) {
          TokenFree(type_token);
          return TSTR_FAIL;
        }
        TstrLink(innermost, *adapter);
        innermost = *adapter;
      }
    }
  }
  if (action == kFieldsOnly) st->fields_only = true;

  // The innermost filter reads from "nop", whose source is cut while the chain starts.
  TstrLink(st->nop, nullptr);
  if (innermost != nullptr)
    TstrLink(innermost, st->nop);
  else
    head = st->nop;
  TstrTuple tuples[2];
  TstrTuple* first = nullptr;
  if (rec->has_charset) {
    TstrTupleAdd(&st->init, &tuples[0], kFltTupleGroup, kFltCharMapName,
                 reinterpret_cast<uintptr_t>(rec->charset.c_str()));
    first = &tuples[0];
  } else if (rec->guess) {
    TstrTupleAdd(&st->init, &tuples[0], kFltTupleGroup, kFltGuessCharMap, 1);
    first = &tuples[0];
    if (!rec->def_charset.empty())
      TstrTupleAdd(&st->init, &tuples[1], kFltTupleGroup, kFltDefaultCharMap,
                   reinterpret_cast<uintptr_t>(rec->def_charset.c_str()));
  } else {
    TstrTupleAdd(&st->init, &tuples[0], kFltTupleGroup, kFltGuessCharMap, 0);
    first = &tuples[0];
  }
  int16_t r = TstrCallInit(head, &st->init);
  if (first != nullptr) TstrTuplePop(&st->init, first);
  if (r != TSTR_OK) {
    TokenFree(type_token);
    return r < 0 ? r : TSTR_FAIL;
  }
  if (TquePut1(st->nop->queue, type_token) != TSTR_OK) {
    TokenFree(type_token);
    return TSTR_FAIL;
  }
  TstrLink(st->nop, st->recognition.head);
  st->head = head;
  return static_cast<int>(action);
}

int16_t UniService(Tstr* s) {
  Gsv* gsv = s->session;
  UniState* st = StateOf(s);
  if (st->done) return TSTR_END;
  if (!st->built) {
    TstrLink(st->recognition.tail, s->source);
    ZynToken* t = nullptr;
    int16_t r = TstrCallGet(st->recognition.head, &t);
    if (r != TSTR_OK) return r;
    if (t->type != kTokenMimeType) {
      MSG_message(gsv, MCLASS_ERROR, FLT_E_UNI_NOTYPE);
      TokenFree(t);
      st->done = true;
      ZynToken* skip = FltBareToken(s, TOKEN_SKIPDOC);
      return skip != nullptr && Queue(s, skip) ? TSTR_OK : TSTR_FAIL;
    }
    // A copy of its own: the recognizer may hand out the same record again.
    ZynToken* copy = nullptr;
    r = TokenCopy(gsv, &copy, t, nullptr);
    TokenFree(t);
    if (r != TSTR_OK) return TSTR_FAIL;
    int action = BuildDocument(s, copy);
    if (action < 0) return TSTR_FAIL;
    if (action == kSkip) {
      st->done = true;
      ZynToken* skip = FltBareToken(s, TOKEN_SKIPDOC);
      return skip != nullptr && Queue(s, skip) ? TSTR_OK : TSTR_FAIL;
    }
    st->built = true;
  }
  for (;;) {
    ZynToken* t = nullptr;
    int16_t r = TstrCallGet(st->head, &t);
    if (r != TSTR_OK) return r;
    if (t->type == kTokenMimeType) return QueueType(s, t) ? TSTR_OK : TSTR_FAIL;
    if (st->fields_only && t->type != TOKEN_FIELD) {
      TokenFree(t);
      continue;
    }
    return Queue(s, t) ? TSTR_OK : TSTR_FAIL;
  }
}

int16_t UniInit(Tstr* s, TstrInitArgs* args) {
  Gsv* gsv = s->session;
  UniState* st = StateOf(s);
  st->head = nullptr;
  st->built = st->fields_only = st->done = false;
  if (args != nullptr) {
    st->init = *args;
    if (!st->have_style_dir && args->style_dir != nullptr) {
      st->style_dir = args->style_dir;
      st->have_style_dir = true;
    }
    st->have_filter_text = args->filter_text != nullptr;
    st->filter_text = args->filter_text != nullptr ? args->filter_text : "";
  } else {
    st->init = TstrInitArgs{};
    st->init.size = sizeof(TstrInitArgs);
    st->init.version = TSTR_INIT_VERSION;
    st->init.session = gsv;
  }
  st->init.style_dir = st->have_style_dir ? st->style_dir.c_str() : nullptr;
  st->init.filter_text = st->have_filter_text ? st->filter_text.c_str() : nullptr;
  // The recognition chain reads the file named here at its Init and passes it on as a
  // reference; the document's chain does not read it a second time.
  st->init.filter_file = nullptr;
  st->init.tuples = nullptr;
  if (st->config == nullptr) {
    st->config = UniConfigLoad(gsv, st->have_style_dir ? st->style_dir.c_str() : "");
    if (st->config == nullptr) return TSTR_FAIL;
  }
  if (!st->recognition_built) {
    if (BuildChain(gsv, st->config->autorec, &st->recognition) != TSTR_OK) return TSTR_FAIL;
    st->recognition_built = true;
  }
  if (Shared(gsv, &st->nop, "nop") != TSTR_OK) return TSTR_FAIL;
  int16_t r = TstrFltDefaultInit(s, args);
  if (r != TSTR_OK) return r;
  TstrLink(st->recognition.tail, nullptr);
  return TstrCallInit(st->recognition.head, args);
}

// Every filter this one holds lets go of its input.
void CutAll(UniState* st, bool flush) {
  auto cut = [&](Tstr* f) {
    if (f == nullptr) return;
    TstrLink(f, nullptr);
    if (flush) TstrFlushChain(f);
  };
  for (auto* cache : {&st->format_chains, &st->content_chains})
    for (Chain& c : *cache) {
      cut(c.tail);
      if (flush) TstrFlushChain(c.head);
    }
  cut(st->recognition.tail);
  if (flush && st->recognition.head != nullptr) TstrFlushChain(st->recognition.head);
  for (Tstr* f : {st->charmap, st->nop, st->tobf, st->tofl}) cut(f);
}

int16_t UniDest(Tstr* s) {
  TstrFilter* f = TstrFilterOf(s);
  auto* st = static_cast<UniState*>(f->state);
  if (st != nullptr) {
    CutAll(st, true);
    // Every filter held lets go of what it holds of this document (a token of the source, a
    // temporary file) while the source still stands: their Init starts them anew.
    if (!TstrFltForGood(f)) {
      TstrInitArgs fresh = st->init;
      fresh.tuples = nullptr;
      fresh.filter_file = nullptr;
      for (auto* cache : {&st->format_chains, &st->content_chains})
        for (Chain& c : *cache) TstrCallInit(c.head, &fresh);
      if (st->recognition.head != nullptr) TstrCallInit(st->recognition.head, &fresh);
      for (Tstr* shared : {st->charmap, st->nop, st->tobf, st->tofl})
        if (shared != nullptr) TstrCallInit(shared, &fresh);
    }
    st->head = nullptr;
    if (TstrFltForGood(f)) {
      for (auto* cache : {&st->format_chains, &st->content_chains})
        for (Chain& c : *cache) DestroyChain(&c);
      DestroyChain(&st->recognition);
      for (Tstr* shared : {st->charmap, st->nop, st->tobf, st->tofl})
        if (shared != nullptr) TstrCallDest(shared);
      HEAP* heap = st->heap;
      Gsv* gsv = s->session;
      st->~UniState();
      HEAP_destroy(gsv, heap);  // with the state in it
      f->state = nullptr;
    }
  }
  return TstrFltDefaultDest(s);
}

}  // namespace

int TstrFltUniversalConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  TstrFilter* f = TstrFilterOf(filter);
  Gsv* gsv = filter->session;
  HEAP* heap = HEAP_create(gsv, 0, 0, "UniversalFilter");
  void* block = heap != nullptr ? HEAP_alloc(gsv, heap, sizeof(UniState), HEAP_NO_COLOR) : nullptr;
  if (block == nullptr) {
    HEAP_destroy(gsv, heap);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  auto* st = new (block) UniState;
  st->heap = heap;
  f->state = st;
  f->flags |= TSTR_FLT_READS_FILES;
  filter->init = UniInit;
  filter->dest = UniDest;
  filter->free = FltTokenFree;
  filter->service = UniService;
  return TSTR_FLT_CONFIGURED;
}
