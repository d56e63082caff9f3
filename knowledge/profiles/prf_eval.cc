// Document evaluation: a document's fields and tokens are scanned into leaf instances and field
// values, the parts of the network above them are activated, the reached queries are scored,
// and the result (with the document's evaluation state, which highlighting reuses) is handed to
// the caller. Highlighting re-evaluates queries over that state and collects the occurrences.
//
// A result and a highlight block are registered blocks of the frame, so a freed or foreign
// pointer is refused before anything of it is read. The set counts its live results: while any
// is alive the set's queries may not change, since the state's slots follow the set's layout.
#include <string.h>

#include <zyn/atol.h>
#include <zyn/charmap.h>
#include <zyn/docstream.h>
#include <zyn/format.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/kdb.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/sort.h>
#include <zyn/tpop.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "knowledge/profiles/prf_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Word 0 of a slot: a query or combination has been reached and waits for its evaluation.
// Candidate and PrfActivateNeg also read it as "already handled", and PrfDocScore replaces it with
// the score in a query's slot.
constexpr uint32_t kPending = 0xFFFFFFFFu;
// Same bit pattern as kPending, but written to leaf slots: the leaf has at least one instance, and
// word 1 of the slot then holds the index of the newest one.
constexpr uint32_t kStatusArrival = 0xFFFFFFFFu;
constexpr uint32_t kGrow = 1024;
// word_count has 16 bits, so the reported count stops here while s->words keeps the running total.
// A document of 70000 words reports 65520.
constexpr uint16_t kWordCountCap = 65520;
constexpr size_t kAttrText = 256;
constexpr uint32_t kFieldSeen = 0x100;  // value slot word 1: the field was loaded in this document

PrfEvalState* State(PrfEvalCtx* ctx) {
  return static_cast<PrfEvalState*>(ctx->state);
}

int Low(uint16_t op) {
  return op & TPOP_OP_MASK;
}

PrfComb* Comb(PrfNode* node) {
  return reinterpret_cast<PrfComb*>(node);
}

// Builds the context that one call passes through the scan and the evaluation. The highlight
// pointer stays null here, which makes PrfHlAdd return at once; HighlightWorker sets it when
// occurrences are wanted.
PrfEvalCtx MakeCtx(PrfEvalState* s) {
  PrfEvalCtx ctx{};
  ctx.gsv = s->set->gsv;
  ctx.set = s->set;
  ctx.state = s;
  ctx.heap = s->heap;
  return ctx;
}

// ---- Instances and values ----

int InstNew(PrfEvalCtx* ctx, const PrfInst& from, uint32_t* index1) {
  PrfEvalState* s = State(ctx);
  if (s->inst_count == s->inst_cap) {
    const uint64_t cap = uint64_t{s->inst_cap} + kGrow;
    // Keeps the byte size within 31 bits, so the cast to 32 bits below loses nothing. On failure
    // the old array and its count stay as they were.
    if (cap * sizeof(PrfInst) > 0x7FFFFFFF) return -2;
    auto* grown = static_cast<PrfInst*>(HEAP_realloc_huge(
        ctx->gsv, s->heap, s->inst, static_cast<uint32_t>(cap * sizeof(PrfInst)), 0));
    if (grown == nullptr) return -2;
    s->inst = grown;
    s->inst_cap = static_cast<uint32_t>(cap);
  }
  s->inst[s->inst_count] = from;
  *index1 = ++s->inst_count;
  return 0;
}

// Stores a copy of text (length bytes with its NUL) on the document heap; its index + 1.
uint32_t ValueNew(PrfEvalCtx* ctx, const char* text, size_t length) {
  PrfEvalState* s = State(ctx);
  if (s->value_count == s->value_cap) {
    const uint32_t cap = s->value_cap + 64;
    auto* grown = static_cast<PrfFieldText*>(
        HEAP_realloc_huge(ctx->gsv, s->heap, s->values, cap * sizeof(PrfFieldText), 0));
    if (grown == nullptr) return 0;
    s->values = grown;
    s->value_cap = cap;
  }
  // Each text is its own allocation, so it stays in place when the array of values is moved. A
  // replaced value is not released on its own; it goes with the document heap.
  auto* copy =
      static_cast<char*>(HEAP_alloc_huge(ctx->gsv, s->heap, static_cast<uint32_t>(length + 1), 0));
  if (copy == nullptr) return 0;
  memcpy(copy, text, length);
  copy[length] = '\0';
  const size_t n = strlen(copy);
  // The recorded length ends at the first NUL and is capped at 65535, although the text itself is
  // stored whole.
  s->values[s->value_count] = PrfFieldText{copy, static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n)};
  return ++s->value_count;
}

// Converts text by a value type into 8 bytes at out: 0, or 1 when it is no value of the type.
int Convert(Gsv* gsv, uint32_t type, const char* text, uint32_t* out) {
  // Both words are cleared first, so a date that fails to import leaves 0 behind, and the types
  // that fill one word leave the second at 0.
  out[0] = out[1] = 0;
  switch (type) {
    case 16:
    case 32:
      out[0] = static_cast<uint32_t>(STR_atol(text));
      return 0;
    case 48: {
      KDATE d = 0;
      if (KDATE_import(gsv, text, &d) != 0) return 1;
      out[0] = d;
      return 0;
    }
    case 64:
      return KFLOAT_import(gsv, text, out) != 0 ? 1 : 0;
    case 80: {
      XDATE d = 0;
      if (XDATE_import(gsv, text, &d) != 0) return 1;
      out[0] = d;
      return 0;
    }
    // Other types, among them 0 for plain text, have no binary form: the words stay 0 and the call
    // counts as a success.
    default:
      return 0;
  }
}

struct WildArg {
  const PrfInst* inst;
  int status;
};

// Called for each pattern that matches. A failure is left in the argument's status while the
// return value stays 0, so the caller has to look at both the matcher's result and that status.
int AttachWild(PrfEvalCtx* ctx, PrfWild* pattern, void* argument) {
  auto* a = static_cast<WildArg*>(argument);
  if (ltabAttach(ctx, &pattern->node, a->inst) != 0) a->status = -2;
  return 0;
}

struct ZoneArg {
  const PrfInst* inst;
  int end;
  int status;
  const char* name;
};

int AttachZoneWild(PrfEvalCtx* ctx, PrfWild* pattern, void* argument) {
  auto* a = static_cast<ZoneArg*>(argument);
  const int rc = ztabAttach(ctx, &pattern->node, a->inst, a->end);
  // The first failure is kept; a later pattern that also fails does not overwrite it.
  if (rc != 0 && a->status == 0) a->status = rc;
  return 0;
}

// Adds a query to the candidates of this document at most once. PrfDocScore evaluates exactly the
// queries collected here, and a highlight without a given query walks the same list.
bool Candidate(PrfEvalCtx* ctx, PrfQry* q) {
  PrfEvalState* s = State(ctx);
  uint32_t* slot = PrfSlot(s, q->node.slot);
  if (slot[0] == kPending) return false;
  // Marked before the key test, so a query outside the range is not tested again when another of
  // its parts arrives.
  slot[0] = kPending;
  // The range is half open: with low 10 and high 20, key 10 is accepted and key 20 is not.
  if (s->key < q->low || s->key >= q->high) return false;
  if (s->candidate_count == s->candidate_cap) {
    const uint32_t cap = s->candidate_cap + kGrow;
    auto* grown = static_cast<PrfQry**>(
        HEAP_realloc_huge(ctx->gsv, s->heap, s->candidates, cap * sizeof(PrfQry*), 0));
    if (grown == nullptr) return false;  // the query is left out
    s->candidates = grown;
    s->candidate_cap = cap;
  }
  s->candidates[s->candidate_count++] = q;
  return true;
}

// ---- Scoring helpers ----

uint32_t ScaleScore(uint32_t scale, uint32_t v) {
  switch (scale) {
    case 1:
      return v != 0 ? 1 : 0;
    case 16:
      // Full value gives 10000, so 16384 gives 5000.
      return static_cast<uint32_t>((uint64_t{v} * 20000 + 32768) >> 16);
    case 32:
      // This scale has no upper cap, so whole multiples of 32768 and the remainder are converted
      // apart. 40000 is one whole (10000) plus 7232 (2207), together 12207.
      return static_cast<uint32_t>(uint64_t{v >> 15} * 10000 +
                                   ((uint64_t{v & 32767} * 20000 + 32768) >> 16));
    default:
      return static_cast<uint32_t>((uint64_t{v} * 200 + 32768) >> 16);
  }
}

// Brings scores of different scales to one where 10000 is full, for sorting. A 75 under scale 8
// becomes 7500 and so ranks ahead of 7400 under scale 16.
uint64_t Common(const PrfResultEntry& e) {
  const uint32_t scale = e.query->node.extra;
  if (scale == 1) return e.score != 0 ? 10000 : 0;
  if (scale == 8) return uint64_t{e.score} * 100;
  return e.score;
}

// Sorts the highest score first. Scores are converted only when the scales differ; entries that
// compare equal get 0, which promises no order between them.
int CompareEntries(Gsv*, const void* a, const void* b, uintptr_t) {
  const auto& x = *static_cast<const PrfResultEntry*>(a);
  const auto& y = *static_cast<const PrfResultEntry*>(b);
  uint64_t u = 0;
  uint64_t v = 0;
  if (x.query->node.extra == y.query->node.extra) {
    u = x.score;
    v = y.score;
  } else {
    u = Common(x);
    v = Common(y);
  }
  return u > v ? -1 : u < v ? 1 : 0;
}

// ---- Calls on a result ----

struct BlockCall {
  Gsv* gsv = nullptr;
  ZynCore* core = nullptr;
  ZynGate gate;
  PrfSet* set = nullptr;
  // A live result block of a live set.
  int EnterResult(PrfResult* result) {
    gsv = FrameGsvOf(result, FrameKind::kBlock);
    if (gsv == nullptr) return ZYN_E_HANDLE;
    if (int status = gate.Enter(gsv)) return status;
    return CheckResult(result);
  }
  int CheckResult(PrfResult* result) {
    // The liveness test comes first in the condition, so the size is read only from a live block.
    if (!FrameLive(result, FrameKind::kBlock) || result->size != sizeof(PrfResult))
      return ZYN_E_HANDLE;
    if (result->version != ZYN_VERSION) return ZYN_E_VERSION;
    return EnterSet(result->set);
  }
  int EnterSet(PrfSet* s) {
    if (int status = zynCheckObjectIn(gate, s, ZYN_TYPE_PROFILE_SET)) return status;
    if (int status = zynCheckSessionIn(gate, s->session)) return status;
    set = s;
    core = s->session->core;
    return 0;
  }
  int16_t Leave(int status) {
    const int16_t result = zynSysError(core, status);
    if (ApiPendingAtEnd(gsv, core)) gate.Forget();
    return result;
  }
};

// Service of the in-line stream. It makes no tokens itself, since PushTokens is what fills that
// stream; when the stream runs dry, PrfScan looks at s->complete to tell a pause from the end of
// the document.
int16_t TokenEnd(Tstr*) {
  return TSTR_END;
}

// Ends the document's token stream: the document stream with its pipeline, or the in-line one.
void TokensEnd(Gsv* gsv, PrfEvalState* s) {
  if (s->stream != nullptr) {
    // The token stream of such a document was obtained from the document stream and goes with it,
    // so it is not destroyed a second time. Both pointers are cleared, which lets a later
    // StateDestroy call this again without effect.
    zynDocStreamDestroy(gsv, s->stream);
    s->stream = nullptr;
  } else if (s->tokens != nullptr) {
    TstrCallDest(s->tokens);
  }
  s->tokens = nullptr;
}

// The state, its slots and the result itself all live on s->heap, so neither the state nor the
// result may be touched after this returns.
void StateDestroy(Gsv* gsv, PrfEvalState* s) {
  TokensEnd(gsv, s);
  HEAP_destroy(gsv, s->heap);
}

// Copies tokens onto the document heap into the in-line stream; an Eof token completes the
// input (tokens after it are not read).
int PushTokens(PrfEvalState* s, uint32_t count, ZynToken* const* tokens) {
  Gsv* gsv = s->set->gsv;
  for (uint32_t i = 0; i < count; ++i) {
    ZynToken* t = tokens[i];
    if (t == nullptr) continue;
    if (t->type == TOKEN_EOF) {
      s->complete = 1;
      break;
    }
    ZynToken* copy = nullptr;
    // PrfScan frees each token it reads, so the stream must hold copies. Getting the caller's own
    // token back is therefore treated as a failure.
    if (TokenCopy(gsv, &copy, t, s->heap) != 0 || copy == t) return PrfNoMemory(gsv, "TokenCopy");
    if (TstrCallPut(s->tokens, copy) != 0) {
      // The stream did not take the copy, so it is released here. Tokens put in earlier calls or
      // rounds stay in the stream.
      TokenFree(copy);
      return PrfNoMemory(gsv, "TstrCallPut");
    }
  }
  return 0;
}

// Scores only once the end of the document was seen, and only once per document, because scoring
// adds to the counters of the set and its queries. Until then the state waits for more tokens.
int ScanAndScore(PrfEvalState* s) {
  PrfEvalCtx ctx = MakeCtx(s);
  int status = PrfScan(&ctx);
  if (status == 0 && s->ended && !s->scored) status = PrfDocScore(&ctx, s->result);
  return status;
}

int EvaluateWorker(PrfSet* set, const ZynPrfDocEvalArg& r, PrfResult** out) {
  Gsv* gsv = set->gsv;
  const ZynDocArg* doc = r.document;
  // One heap holds the state, the slots, the values and the result, so destroying it undoes a
  // partly built evaluation. Once s is filled in, failures go through StateDestroy, which ends the
  // token stream first.
  HEAP* heap = HEAP_create(gsv, 0, 0, "PrfDocEval");
  if (heap == nullptr) return PrfNoMemory(gsv, "ZynPrfDocEvaluate");
  ZynDocSource* source = r.source != nullptr ? r.source : set->source;
  PrfStyleEntry* style = nullptr;
  int status = ZynPrfStyleCache(set, source, &style);
  if (status == 0 && style == nullptr) status = PrfFail(gsv, PRF_E_STYLE, nullptr, 0);
  if (status != 0) {
    HEAP_destroy(gsv, heap);
    // Anything but lack of memory is reported to the caller as a style error, whatever the style
    // cache returned.
    return status == PRF_E_MEMORY ? status : PRF_E_STYLE;
  }
  const uint32_t data_size = PrfDataSize(set);
  auto* s = static_cast<PrfEvalState*>(HEAP_alloc(gsv, heap, sizeof(PrfEvalState), 0));
  char* data =
      s != nullptr ? static_cast<char*>(HEAP_alloc_huge(gsv, heap, data_size + 8, 0)) : nullptr;
  auto* result = data != nullptr
                     ? static_cast<PrfResult*>(HEAP_alloc(gsv, heap, sizeof(PrfResult), 0))
                     : nullptr;
  if (result == nullptr) {
    HEAP_destroy(gsv, heap);
    return PrfNoMemory(gsv, "ZynPrfDocEvaluate");
  }
  // A slot of zeros means "not reached yet", and the activation code depends on that start.
  memset(data, 0, data_size + 8);
  // Rounds up to a multiple of 8; the 8 extra bytes allocated leave room for it. An address ending
  // in 4 moves up by 4, an aligned one stays.
  s->data = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(data) + 7) & ~uintptr_t{7});
  s->data_size = data_size;
  s->set = set;
  s->key = r.key;
  s->heap = heap;
  s->style = style;
  s->source = source;
  result->size = sizeof(PrfResult);
  result->version = ZYN_VERSION;
  result->key = r.key;
  result->value = r.value;
  result->set = set;
  result->state = s;
  s->result = result;
  PrfEvalCtx ctx = MakeCtx(s);
  EvPosCurInit(&s->counter, style->plain ? 1 : EV_POS_PACKED);
  status = LtabClear(&ctx);

  // The document's fields, imported from the session's character set.
  for (uint16_t i = 0; status == 0 && i < doc->field_count && doc->fields != nullptr; ++i) {
    const ZynDocField& f = doc->fields[i];
    if (f.name == nullptr) continue;
    char* text = f.text != nullptr ? CSetStrImport(gsv, set->session->charmap, f.text) : nullptr;
    if (f.text != nullptr && text == nullptr) {
      status = -2;
      break;
    }
    // The request's length counts the NUL, so "abc" is passed as 4. With no text the length is 0
    // and the numeric value is used instead.
    PrfFieldRequest q{f.name, text != nullptr ? static_cast<int32_t>(strlen(text) + 1) : 0, f.value,
                      text};
    const int rc = FtabFValLoad(&ctx, &q, 0);
    CSetStrFree(gsv, text);
    // A result of 1 means the text is no value of the field's type. That does not stop the
    // document; only negative results do.
    if (rc < 0) status = rc;
  }
  if (status == 0) {
    if (doc->kind == ZYN_DOC_TOKENS) {
      // Allows ZynPrfDocLoadTokens to add further tokens to this result later.
      s->token_document = 1;
      status = TstrDefaultNew(gsv, &s->tokens, 1, sizeof(Tstr), "PrfDocTokens") == 0
                   ? 0
                   : PrfNoMemory(gsv, "ZynPrfDocEvaluate");
      if (status == 0) {
        s->tokens->service = TokenEnd;
        // Only the low 16 bits of the count are used here, so at most 65535 tokens can come with
        // the first call.
        const uint32_t n = doc->count & 0xFFFF;
        if (n > 0 && doc->value == nullptr) status = ZYN_E_VALUE;
        if (status == 0) status = PushTokens(s, n, static_cast<ZynToken* const*>(doc->value));
        // With no tokens and no Eof there is nothing to scan yet, and the result is handed out
        // unscored.
        if (status == 0 && (n > 0 || s->complete)) status = PrfScan(&ctx);
      }
    } else {
      // Documents of the other kinds are read through a document stream over their source: the
      // document's tokens as the lexer makes them, complete.
      status = zynDocArgImport(set->session, heap, &s->argument, doc);
      if (status == 0) {
        ZynDocStreamNewArg a{};
        a.size = sizeof a;
        a.version = ZYN_VERSION;
        a.mode = ZYN_STREAM_SUMMARY_TOKENS;
        a.source = source;
        a.argument = &s->argument;
        status = zynDocStreamNew(gsv, set->session, &a, &s->stream);
        if (status != 0) zynDocArgFree(gsv, heap, &s->argument);
      }
      if (status == 0) {
        s->tokens = zynDocStreamTstrGet(s->stream);
        // The stream brings the whole document, so the first read that yields no token means the
        // end, not a pause.
        s->complete = 1;
        status = PrfScan(&ctx);
      }
    }
  }
  // A token document whose end has not been seen skips this and is scored from
  // ZynPrfDocLoadTokens.
  if (status == 0 && s->ended) status = PrfDocScore(&ctx, result);
  if (status != 0) {
    StateDestroy(gsv, s);
    return status;
  }
  // Registered and counted after the last step that can fail, so no error path has to undo either.
  // ZynPrfDocResultFree reverses both.
  FrameRegister(result, FrameKind::kBlock, gsv);
  ++set->live_results;
  *out = result;
  return 0;
}

// Collects occurrences by evaluating again with ctx.highlight set, so that PrfHlAdd records
// instances instead of returning at once. The block and its records get a heap of their own and
// can be freed before the result.
int HighlightWorker(Gsv* gsv, PrfResult* result, PrfQry* query, PrfHighlight** out) {
  auto* s = static_cast<PrfEvalState*>(result->state);
  HEAP* heap = HEAP_create(gsv, 0, 0, "PrfDocHl");
  auto* block = heap != nullptr
                    ? static_cast<PrfHighlight*>(HEAP_alloc(gsv, heap, sizeof(PrfHighlight), 0))
                    : nullptr;
  if (block == nullptr) {
    HEAP_destroy(gsv, heap);
    return PrfNoMemory(gsv, "ZynPrfDocHighlight");
  }
  block->size = sizeof(PrfHighlight);
  block->version = ZYN_VERSION;
  block->result = result;
  block->query = query;
  block->heap = heap;
  PrfEvalCtx ctx = MakeCtx(s);
  ctx.highlight = block;
  if (query != nullptr) {
    PrfLinkEval(&ctx, query->node.children);
  } else {
    // Without a given query, the children of every candidate are evaluated, including candidates
    // that scored 0 or stayed below their threshold.
    for (uint32_t i = 0; i < s->candidate_count; ++i)
      PrfLinkEval(&ctx, s->candidates[i]->node.children);
  }
  // Several queries or leaves can report the same place, so the records are sorted by offset and
  // one is kept for each offset. Offsets 40, 12, 40 become 12, 40 with a count of 2.
  if (block->count > 1) {
    auto** list = static_cast<PrfHlRecord**>(
        HEAP_alloc_huge(gsv, heap, block->count * sizeof(PrfHlRecord*), 0));
    if (list == nullptr) {
      HEAP_destroy(gsv, heap);
      return PrfNoMemory(gsv, "ZynPrfDocHighlight");
    }
    uint32_t n = 0;
    for (PrfHlRecord* r = block->first; r != nullptr && n < block->count; r = r->next)
      list[n++] = r;
    SortQsortPtr(gsv, reinterpret_cast<void**>(list), n, [](Gsv*, void* a, void* b) {
      const auto* x = static_cast<PrfHlRecord*>(a);
      const auto* y = static_cast<PrfHlRecord*>(b);
      return x->offset < y->offset ? -1 : x->offset > y->offset ? 1 : 0;
    });
    uint32_t kept = 1;
    PrfHlRecord* tail = list[0];
    for (uint32_t i = 1; i < n; ++i) {
      if (list[i]->offset == tail->offset) continue;
      // The chain is rebuilt in sorted order without moving records. Those left out stay in their
      // allocation until the highlight's heap is destroyed.
      tail->next = list[i];
      tail = list[i];
      ++kept;
    }
    tail->next = nullptr;
    block->first = list[0];
    // From here the last record may sit anywhere in its allocation, so PrfHlAdd, which takes the
    // record after it, must not be used on this block again.
    block->last = tail;
    block->count = kept;
    HEAP_free_huge(gsv, heap, list);
  }
  FrameRegister(block, FrameKind::kBlock, gsv);
  *out = block;
  return 0;
}

}  // namespace

extern "C" {

// ---- The tables' scan side ----

ZYN_API int LtabClear(PrfEvalCtx* ctx) {
  PrfEvalState* s = State(ctx);
  HEAP_free_huge(ctx->gsv, s->heap, s->inst);
  s->inst = nullptr;
  s->inst_count = s->inst_cap = 0;
  return 0;
}

// Records one occurrence of a leaf at the head of its chain. If word 1 holds 4 and the new
// instance gets index 7, the instance's next becomes 4 and word 1 becomes 7.
ZYN_API int ltabAttach(PrfEvalCtx* ctx, PrfNode* leaf, const PrfInst* instance) {
  PrfEvalState* s = State(ctx);
  uint32_t* slot = PrfSlot(s, leaf->slot);
  uint32_t index = 0;
  PrfInst copy = *instance;
  copy.next = slot[0] == 0 ? 0 : slot[1];
  if (InstNew(ctx, copy, &index) != 0) return PrfNoMemory(ctx->gsv, "ltabAttach");
  slot[1] = index;
  // The parents hear of a leaf once, at its first occurrence. Later ones only lengthen the chain,
  // so PrfActivate can treat each call as a new part that has arrived.
  if (slot[0] == 0) {
    slot[0] = kStatusArrival;
    PrfActivate(ctx, leaf);
  }
  return 0;
}

// A zone takes two calls: the start adds an instance marked open with length -2, and the end finds
// that instance and fills in its length.
ZYN_API int ztabAttach(PrfEvalCtx* ctx, PrfNode* leaf, const PrfInst* instance, int end) {
  PrfEvalState* s = State(ctx);
  uint32_t* slot = PrfSlot(s, leaf->slot);
  if (end == 0) {
    PrfInst copy = *instance;
    copy.length = -2;
    copy.next = slot[0] == 0 ? 0 : slot[1];
    uint32_t index = 0;
    if (InstNew(ctx, copy, &index) != 0) return PrfNoMemory(ctx->gsv, "ztabAttach");
    slot[1] = index;
    slot[0] = kStatusArrival;
    return 0;
  }
  // Instances are newest first while the document is scanned.
  for (uint32_t at = slot[0] == 0 ? 0 : slot[1]; at != 0 && at <= s->inst_count;) {
    PrfInst& i = s->inst[at - 1];
    if (i.length == -2) {
      // Counts the positions strictly between start and end: a zone opened at 10 and closed at 15
      // gets 4, and one closed at the very next position gets 0.
      i.length = static_cast<int32_t>(int64_t{instance->position} - i.position - 1);
      return 0;
    }
    at = i.next;
  }
  const char* name = Low(leaf->op) == TPOP_WILDCARD
                         ? reinterpret_cast<PrfWild*>(leaf)->pattern
                         : static_cast<const char*>(reinterpret_cast<PrfLeaf*>(leaf)->key);
  // Reached when a zone ends that has no open start; the error names the leaf's pattern or key,
  // not the name in the document.
  return PrfFail(ctx->gsv, PRF_M_ZONE, name, 0);
}

// Offers one word to each kind of word leaf in turn. Every leaf that matches gets its own copy of
// the instance, since each chain needs its own next index. A failed attach does not stop the other
// lookups, but the call then reports lack of memory.
ZYN_API int LtabLeafLoad(PrfEvalCtx* ctx, const char* word, const PrfInst* instance) {
  PrfSet* set = ctx->set;
  PrfLtab* t = set->ltab;
  Gsv* gsv = ctx->gsv;
  int status = 0;
  auto attach = [&](PrfLeaf* leaf) {
    if (leaf != nullptr && ltabAttach(ctx, &leaf->node, instance) != 0) status = -2;
  };
  if (PrfHtabCount(gsv, t->case_words) > 0) attach(PrfHtabFind(gsv, t->case_words, word));
  char upper[PRF_TEXT_SIZE];
  // Stems and soundex codes are made from the upper-case form, so both lookups are skipped when
  // that form could not be made.
  const bool has_upper = PrfUpper(gsv, word, upper, sizeof upper);
  if (PrfHtabCount(gsv, t->words) > 0) attach(PrfHtabFind(gsv, t->words, word));
  if (has_upper && PrfHtabCount(gsv, t->stems) > 0) {
    char stem[PRF_TEXT_SIZE];
    // If stemming fails, the upper-case word itself serves as the stem.
    if (locStemcpy(gsv, stem, upper, PRF_TEXT_SIZE) < 0) strcpy(stem, upper);
    attach(PrfHtabFind(gsv, t->stems, stem));
  }
  if (has_upper && PrfHtabCount(gsv, t->soundex) > 0) {
    // This table is keyed by the code's number, carried in the pointer argument, not by the
    // address of a string.
    const auto code = static_cast<uintptr_t>(locSoundex(LocSessionLocale(gsv), upper));
    attach(PrfHtabFind(gsv, t->soundex, reinterpret_cast<const void*>(code)));
  }
  if (t->wild_word_count > 0) {
    WildArg a{instance, 0};
    if (WildSetMatchAll(t->wild_words, ctx, word, &a, AttachWild) != 0 || a.status != 0)
      status = -2;
  }
  return status != 0 ? PrfNoMemory(gsv, "LtabLeafLoad") : 0;
}

// Unlike the word and attribute loads, this passes on the status of the attach itself, so a zone
// end without a start stays distinct from lack of memory. Patterns are tried only if the exact
// zone went well.
ZYN_API int LtabZoneLoad(PrfEvalCtx* ctx, const char* zone, const PrfInst* instance, int end) {
  PrfLtab* t = ctx->set->ltab;
  Gsv* gsv = ctx->gsv;
  int status = 0;
  if (PrfLeaf* leaf = PrfHtabFind(gsv, t->zones, zone))
    status = ztabAttach(ctx, &leaf->node, instance, end);
  if (status == 0 && t->wild_zone_count > 0) {
    ZoneArg a{instance, end, 0, zone};
    if (WildSetMatchAll(t->wild_zones, ctx, zone, &a, AttachZoneWild) != 0)
      return PrfNoMemory(gsv, "LtabZoneLoad");
    status = a.status;
  }
  return status;
}

// The text is the name and value joined by a space, as PrfScan builds it, and is looked up as a
// single key.
ZYN_API int LtabAttrLoad(PrfEvalCtx* ctx, const char* text, const PrfInst* instance) {
  PrfLtab* t = ctx->set->ltab;
  Gsv* gsv = ctx->gsv;
  int status = 0;
  if (PrfLeaf* leaf = PrfHtabFind(gsv, t->attrs, text))
    if (ltabAttach(ctx, &leaf->node, instance) != 0) status = -2;
  if (t->wild_attr_count > 0) {
    WildArg a{instance, 0};
    if (WildSetMatchAll(t->wild_attrs, ctx, text, &a, AttachWild) != 0 || a.status != 0)
      status = -2;
  }
  return status != 0 ? PrfNoMemory(gsv, "LtabAttrLoad") : 0;
}

// Loads a field's value into its slot: word 0 is the index of the text, word 1 the type with the
// seen bit, words 2 and 3 the converted value. Returns 0, 1 when the text does not convert, or a
// failure code. A field that FtabLookup does not find is ignored.
ZYN_API int FtabFValLoad(PrfEvalCtx* ctx, const PrfFieldRequest* request, int append) {
  if (request == nullptr || request->name == nullptr) return 0;
  PrfSet* set = ctx->set;
  Gsv* gsv = ctx->gsv;
  PrfEvalState* s = State(ctx);
  PrfFldName* field = FtabLookup(set, request->name);
  if (field == nullptr) return 0;
  uint32_t* slot = PrfSlot(s, field->slot);
  const bool first = (slot[1] & kFieldSeen) == 0;
  if (!first) {
    // Appending keeps the first value and drops the new one. Otherwise the slot is cleared first,
    // so nothing of the old converted value survives.
    if (append != 0 && slot[0] != 0) return 0;
    slot[0] = slot[2] = slot[3] = 0;
  } else {
    uint32_t type = 0;
    auto* ddd = static_cast<KdbHandle*>(s->style != nullptr ? s->style->ddd : nullptr);
    if (ddd != nullptr) {
      // The type is looked up once per document, at the field's first value, and kept in the slot.
      // Without a definition it stays 0, plain text.
      const int id = KDBN_id_quiet(gsv, ddd, request->name);
      if (id >= 0) type = static_cast<uint32_t>(KDBF_type(gsv, ddd, id)) & 0xF0;
    }
    slot[1] = type | kFieldSeen;
  }
  const uint32_t type = slot[1] & 0xF0;
  char buffer[64];
  const char* text = request->text;
  bool direct = false;
  if (text == nullptr) {
    // Plain text and type 64 go through the decimal text, and Convert makes the binary value for
    // 64. The other types store the number directly and need the text only as a readable copy, so
    // -1 reads "4294967295" under type 32 and "-1" under the rest.
    if (type == 0 || type == 64) {
      STR_sprintf(gsv, buffer, sizeof buffer, "%ld", static_cast<long>(request->value));
    } else {
      slot[2] = static_cast<uint32_t>(request->value);
      direct = true;
      if (type == 32)
        STR_sprintf(gsv, buffer, sizeof buffer, "%lu",
                    static_cast<unsigned long>(static_cast<uint32_t>(request->value)));
      else
        STR_sprintf(gsv, buffer, sizeof buffer, "%ld", static_cast<long>(request->value));
    }
    text = buffer;
  }
  // Takes the NUL off a given length (4 becomes 3). The strnlen below also stops at an earlier
  // NUL, so a length that is too large does not read past the end of the text.
  const size_t length = request->text != nullptr && request->length > 0
                            ? static_cast<size_t>(request->length) - 1
                            : strlen(text);
  const uint32_t index = ValueNew(ctx, text, strnlen(text, length));
  if (index == 0) return PrfNoMemory(gsv, "FtabFValLoad");
  slot[0] = index;
  if (!direct && type != 0 && Convert(gsv, type, s->values[index - 1].text, slot + 2) != 0)
    return 1;
  // Tests are activated at the first value only. Their constants are converted with the field's
  // type, which does not change within the document, and nothing is compared here: that waits
  // until the tests are evaluated.
  if (first)
    for (PrfFld* test = field->tests; test != nullptr; test = test->next) {
      uint32_t* ts = PrfSlot(s, test->node.slot);
      Convert(gsv, type, test->value, ts + 1);
      ts[0] = kPending;
      PrfActivate(ctx, &test->node);
    }
  return 0;
}

// ---- Activation ----

ZYN_API void PrfActivate(PrfEvalCtx* ctx, PrfNode* node) {
  if (node == nullptr) return;
  PrfEvalState* s = State(ctx);
  switch (node->kind) {
    case PRF_KIND_QUERY:
      Candidate(ctx, reinterpret_cast<PrfQry*>(node));
      return;
    case PRF_KIND_WORD:
    case PRF_KIND_FIELD:
    case PRF_KIND_ZONE:
    case PRF_KIND_ATTR:
      for (PrfLink* l = node->parents; l != nullptr; l = l->next_parent)
        PrfActivate(ctx, l->parent);
      return;
    case PRF_KIND_ACCRUE:
    case PRF_KIND_POSITIONAL: {
      uint32_t* slot = PrfSlot(s, node->slot);
      const bool first = slot[1] == 0;
      // Word 1 counts the children that have arrived and stops at 65535.
      if (slot[1] < 0xFFFF) ++slot[1];
      if (first) slot[0] = kPending;
      const uint32_t needed = Comb(node)->needed;
      // An AND combination passes on exactly when the count equals the number needed: with 3
      // needed, the first two arrivals stop here, the third goes up and a fourth does nothing.
      // Others pass on at their first arrival.
      const bool propagate =
          (node->flags & PRF_NODE_AND) == 0 ? first : (needed <= 1 ? first : slot[1] == needed);
      if (propagate)
        for (PrfLink* l = node->parents; l != nullptr; l = l->next_parent)
          if ((l->flags & PRF_LINK_NOT) == 0) PrfActivate(ctx, l->parent);
      return;
    }
    default:
      return;
  }
}

// Activates a node that can hold without any arrival. PrfDocScore calls it after the scan, when it
// is known what did not occur; a combination already marked pending is left alone.
ZYN_API void PrfActivateNeg(PrfEvalCtx* ctx, PrfNode* node) {
  if (node == nullptr) return;
  if (node->kind == PRF_KIND_QUERY) {
    Candidate(ctx, reinterpret_cast<PrfQry*>(node));
    return;
  }
  uint32_t* slot = PrfSlot(State(ctx), node->slot);
  if (slot[0] == kPending) return;
  slot[0] = kPending;
  for (PrfLink* l = node->parents; l != nullptr; l = l->next_parent)
    if ((l->flags & PRF_LINK_NOT) == 0) PrfActivate(ctx, l->parent);
}

// ---- Scan and scoring ----

ZYN_API int PrfScan(PrfEvalCtx* ctx) {
  PrfEvalState* s = State(ctx);
  Gsv* gsv = ctx->gsv;
  int status = 0;
  uint32_t words = 0;
  while (status == 0 && s->tokens != nullptr && !s->ended) {
    ZynToken* t = nullptr;
    const int16_t rc = TstrCallGet(s->tokens, &t);
    if (rc != 0 || t == nullptr) {
      if (s->complete)
        s->ended = 1;
      else
        status = 1;
      break;
    }
    // Within a NoIndex zone words, fields, zones and attributes are not loaded, but they still
    // move the offset and position, so what follows keeps its true place.
    const bool indexed = s->noindex == 0;
    switch (t->type) {
      case TOKEN_NOP:
        if ((t->flags & 16) != 0) status = 1;
        break;
      case TOKEN_SKIPDOC:
        s->ended = 1;
        break;
      case TOKEN_WORD:
        // Counted even inside a NoIndex zone.
        ++words;
        if (indexed && t->payload1 != 0) {
          const auto* word = reinterpret_cast<const char*>(t->payload1);
          const size_t n = strlen(word);  // the token's length may count what follows the word
          PrfInst inst{0, static_cast<uint32_t>(EvPosCurGet(&s->counter)), s->offset,
                       static_cast<int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n)};
          status = LtabLeafLoad(ctx, word, &inst);
        }
        break;
      case TOKEN_FIELD:
        if (indexed) {
          PrfFieldRequest q{reinterpret_cast<const char*>(t->payload1),
                            static_cast<int32_t>(t->payload3), static_cast<int32_t>(t->payload2),
                            reinterpret_cast<const char*>(t->payload4)};
          // The token's length leaves out the NUL that FtabFValLoad expects to be counted, so 3
          // for "abc" becomes 4.
          if (q.text != nullptr && q.length > 0) ++q.length;
          status = FtabFValLoad(ctx, &q, (t->flags & 16) != 0 ? 1 : 0);
        }
        break;
      case TOKEN_ZONE: {
        const auto* name = reinterpret_cast<const char*>(t->payload1);
        const int end = (t->payload2 & 0xFFFF) == 1 ? 1 : 0;
        if (name == nullptr) break;
        // The depth is counted so that nested NoIndex zones work; an end without a start is
        // ignored.
        if (locStricmp(LocSessionLocale(gsv), name, "NoIndex") == 0) {
          if (end == 0)
            ++s->noindex;
          else if (s->noindex > 0)
            --s->noindex;
        } else if (indexed) {
          PrfInst inst{0, static_cast<uint32_t>(EvPosCurGet(&s->counter)), s->offset, 0};
          status = LtabZoneLoad(ctx, name, &inst, end);
        }
        break;
      }
      case TOKEN_ATTR:
        if (indexed && t->payload1 != 0) {
          char text[kAttrText];
          const auto* value = reinterpret_cast<const char*>(t->payload4);
          // Without a text value the number is used, so name "size" with 12 is looked up as "size
          // 12".
          if (value != nullptr)
            STR_sprintf(gsv, text, sizeof text, "%s %s", reinterpret_cast<const char*>(t->payload1),
                        value);
          else
            STR_sprintf(gsv, text, sizeof text, "%s %ld",
                        reinterpret_cast<const char*>(t->payload1),
                        static_cast<long>(static_cast<int32_t>(t->payload2)));
          PrfInst inst{0, static_cast<uint32_t>(EvPosCurGet(&s->counter)), s->offset,
                       static_cast<int32_t>(strlen(text))};
          status = LtabAttrLoad(ctx, text, &inst);
        }
        break;
      default:
        break;
    }
    // Moved on after the load, so an instance carries the place where its token starts: a word of
    // length 5 at offset 20 puts the next token at 25. Tokens flagged 0x80 take up text but no
    // position.
    if (status == 0) {
      if (t->length > 0) s->offset += static_cast<uint32_t>(t->length);
      if ((t->flags & 0x80) == 0) EvPosCurStep(&s->counter, static_cast<int16_t>(t->type));
    }
    TokenFree(t);
  }
  s->words += words;
  s->word_count = static_cast<uint16_t>(s->words > kWordCountCap ? kWordCountCap : s->words);
  // The stream is released as soon as the end is seen; the slots and instances stay for scoring
  // and highlighting.
  if (s->ended) TokensEnd(gsv, s);
  return status == 1 ? 0 : status;
}

ZYN_API int PrfDocScore(PrfEvalCtx* ctx, PrfResult* result) {
  PrfEvalState* s = State(ctx);
  PrfSet* set = ctx->set;
  Gsv* gsv = ctx->gsv;
  // Must come before the loop over the candidates, because it can add queries to that list.
  for (PrfNode* n = set->negation; n != nullptr; n = Comb(n)->next_negation) PrfActivateNeg(ctx, n);
  PrfResultEntry* entries = nullptr;
  uint32_t count = 0;
  uint32_t cap = 0;
  auto push = [&](PrfQry* q, uint32_t score) {
    if (count == cap) {
      const uint32_t grown_cap = cap + kGrow;
      auto* grown = static_cast<PrfResultEntry*>(
          HEAP_realloc_huge(gsv, s->heap, entries, grown_cap * sizeof(PrfResultEntry), 0));
      if (grown == nullptr) return false;
      entries = grown;
      cap = grown_cap;
    }
    entries[count++] = PrfResultEntry{q, q->value, score};
    return true;
  };
  for (uint32_t i = 0; i < s->candidate_count; ++i) {
    PrfQry* q = s->candidates[i];
    uint32_t* slot = PrfSlot(s, q->node.slot);
    uint32_t v = PrfLinkEval(ctx, q->node.children);
    const uint32_t scale = q->node.extra;
    // Sums above full value are cut to 32768, except under scale 32, which reports them.
    if (scale != 32 && v > 32768) v = 32768;
    const uint32_t score = ScaleScore(scale, v);
    slot[0] = score;
    if (score == 0) continue;
    // The threshold is compared in the query's own scale, and 0 means none. With scale 8 and
    // threshold 50, a value of 16384 scores 50 and is a hit; a lower score is counted in below.
    if (q->threshold == 0 || score >= q->threshold) {
      ++q->hits;
      if (!push(q, score)) return PrfNoMemory(gsv, "ZynPrfDocEvaluate");
    } else {
      ++q->below;
      ++s->below;
    }
  }
  if (count > 1) SortQsortArg(gsv, entries, count, sizeof(PrfResultEntry), CompareEntries, 0);
  // Appended after the sort, so these queries end the result in list order with score 0. They pass
  // neither the key range nor a threshold.
  for (PrfQry* q = set->empty; q != nullptr; q = q->next_empty)
    if (!push(q, 0)) return PrfNoMemory(gsv, "ZynPrfDocEvaluate");
  result->entries = entries;
  result->count = count;
  ++set->documents;
  set->results += count;
  set->below += s->below;
  // Keeps ScanAndScore from scoring again and counting the document twice.
  s->scored = 1;
  return 0;
}

ZYN_API int PrfHlAdd(PrfEvalCtx* ctx, PrfNode* leaf, const PrfInst* instance) {
  auto* block = static_cast<PrfHighlight*>(ctx->highlight);
  if (block == nullptr) return 0;
  PrfHlRecord* r = nullptr;
  // Records are allocated in runs. Since count grows by one with each record, a multiple of the
  // run length means the current run is full; otherwise the next free record follows the last one.
  if (block->count % PRF_HL_BLOCK_RECORDS == 0) {
    r = static_cast<PrfHlRecord*>(
        HEAP_alloc_huge(ctx->gsv, block->heap, PRF_HL_BLOCK_RECORDS * sizeof(PrfHlRecord), 0));
    if (r == nullptr) return -2;  // this record is lost
  } else {
    r = block->last + 1;
  }
  if (block->last != nullptr)
    block->last->next = r;
  else
    block->first = r;
  r->next = nullptr;
  r->position = instance->position;
  // Points at the leaf's own pattern or key without copying, so the text depends on the set
  // staying as it is. A soundex leaf has a number as its key, hence the empty string.
  r->text = Low(leaf->op) == TPOP_WILDCARD ? reinterpret_cast<PrfWild*>(leaf)->pattern
            : Low(leaf->op) == TPOP_SOUNDEX
                ? ""
                : static_cast<const char*>(reinterpret_cast<PrfLeaf*>(leaf)->key);
  r->offset = instance->offset;
  // Clamped to 16 bits. The -2 of a zone that was never closed becomes 0.
  r->length = static_cast<uint16_t>(instance->length < 0        ? 0
                                    : instance->length > 0xFFFF ? 0xFFFF
                                                                : instance->length);
  block->last = r;
  ++block->count;
  return 0;
}

// ---- The calls ----

ZYN_API int16_t ZynPrfDocEvaluate(PrfSet* set, PrfResult** out, const ZynPrfDocEvalArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  BlockCall call;
  call.gsv = FrameGsvOf(set, FrameKind::kObject);
  if (call.gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = call.gate.Enter(call.gsv)) return static_cast<int16_t>(status);
  if (int status = call.EnterSet(set)) return static_cast<int16_t>(status);
  // The size must match exactly here, while ZynPrfDocLoadTokens also takes shorter and longer
  // records.
  if (record == nullptr || record->size != sizeof(ZynPrfDocEvalArg))
    return call.Leave(ZYN_E_RECORD);
  if (record->version > ZYN_VERSION) return call.Leave(ZYN_E_VERSION);
  ZynPrfDocEvalArg r;
  zynRecordCopy(&r, sizeof r, record);
  if (r.document == nullptr || r.document->version != ZYN_VERSION)
    return call.Leave(PRF_E_DOCUMENT);
  if (r.key == 0xFFFFFFFFu || r.key == 0xFFFFFFFEu) return call.Leave(ZYN_E_VALUE);
  PrfResult* result = nullptr;
  const int status = EvaluateWorker(set, r, &result);
  const int16_t rc = call.Leave(status);
  if (status == 0) *out = result;
  return rc;
}

ZYN_API int16_t ZynPrfDocLoadTokens(PrfResult* result, const ZynPrfDocTokensArg* record) {
  BlockCall call;
  if (int status = call.EnterResult(result)) return static_cast<int16_t>(status);
  if (record == nullptr || record->size < sizeof(ZynArgHeader)) return call.Leave(ZYN_E_RECORD);
  ZynPrfDocTokensArg r{};
  // Fields beyond a shorter record stay zero, so a record that ends before the count acts as a
  // count of 0; what a longer record has in excess is ignored.
  memcpy(&r, record, record->size < sizeof r ? record->size : sizeof r);
  auto* s = static_cast<PrfEvalState*>(result->state);
  if (!s->token_document) return call.Leave(ZYN_E_VALUE);
  if (r.count == 0) return call.Leave(0);
  if (r.tokens == nullptr) return call.Leave(ZYN_E_VALUE);
  if (s->ended) return call.Leave(0);  // tokens after the end are not read
  int status = PushTokens(s, r.count, r.tokens);
  if (status == 0) status = ScanAndScore(s);
  return call.Leave(status);
}

ZYN_API int16_t ZynPrfDocResultFree(PrfResult* result) {
  BlockCall call;
  if (int status = call.EnterResult(result)) return static_cast<int16_t>(status);
  auto* s = static_cast<PrfEvalState*>(result->state);
  // Unregistered first, so the pointer is refused from now on. The result lies on the state's
  // heap, so StateDestroy releases it too and must come last.
  FrameUnregister(result);
  result->version = 0;
  if (call.set->live_results > 0) --call.set->live_results;
  StateDestroy(call.gsv, s);
  return call.Leave(0);
}

ZYN_API int16_t ZynPrfDocHighlight(PrfResult* result, PrfQry* query, PrfHighlight** out) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  BlockCall call;
  if (int status = call.EnterResult(result)) return static_cast<int16_t>(status);
  // The query must come from this set's pool. The pool test stands first, so the node's kind is
  // read only once the pointer is known to lie in the pool.
  if (query != nullptr &&
      (PrfPoolIndexOf(call.set->pools[kPoolQry], query) < 0 || query->node.kind != PRF_KIND_QUERY))
    return call.Leave(ZYN_E_HANDLE);
  PrfHighlight* block = nullptr;
  const int status = HighlightWorker(call.gsv, result, query, &block);
  const int16_t rc = call.Leave(status);
  if (status == 0) *out = block;
  return rc;
}

ZYN_API int16_t ZynPrfDocHighlightFree(PrfHighlight* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  BlockCall call;
  call.gsv = gsv;
  if (int status = call.gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (!FrameLive(block, FrameKind::kBlock) || block->size != sizeof(PrfHighlight))
    return ZYN_E_HANDLE;
  if (block->version != ZYN_VERSION) return ZYN_E_VERSION;
  // The set and its core are reached through the result, so a highlight has to be freed while its
  // result is still alive.
  if (int status = call.CheckResult(block->result)) return static_cast<int16_t>(status);
  FrameUnregister(block);
  block->size = 0;
  block->version = 0;
  // The block itself lies on this heap and is gone afterwards.
  HEAP_destroy(gsv, block->heap);
  return call.Leave(0);
}

}  // extern "C"
