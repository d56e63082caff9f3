// The highlight stages: "HlStr" matches the document's words against a query while the document
// streams past and hands its consumer the handles of the hits (or a list of them); "HlIdx" flags
// the words at positions already known.
#include <string.h>

#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>
#include <zyn/pool.h>
#include <zyn/tstrfmt.h>

namespace {

// Highlights a document as its tokens stream past. "HlStr" forwards tokens while matching them
// against the engine's table; its consumer returns a handle for a matched word through a function
// token sent first, and flushes hand the handles of the real hits back as tokens. In list mode the
// stage makes the handles itself and sends one linked list at the end. "HlIdx" flags words whose
// position is in a given list. Both stages look at a token before stepping their position counter,
// so a match is recorded at the token's own position.
constexpr uint32_t kPagingWords = 1024;  // paging mode flushes after more words than this
// Gives next three states: null for a node not listed, this value for the last one listed, and
// otherwise the following node. It is only compared or overwritten, and becomes null before the
// list is sent.
HlInst* const kListed = reinterpret_cast<HlInst*>(UINTPTR_MAX);  // listed and last so far

// One distinct word of instance-list mode.
struct HlWord {
  // Occurrences seen so far, and so the zero-based ordinal of the next one.
  uint32_t count;
  char* text;
};

struct HlStr {
  // Must stay first, because Of casts the stream pointer to this struct.
  Tstr head;
  HEAP* heap;
  char* field;
  TopicId tree;
  HlEng* engine;
  uint8_t seen;
  EvPosCur counter;
  uint8_t use_wct;
  uint8_t ended;
  uint8_t whole_doc;
  // Holds handle tokens, or HlInst nodes in list mode.
  MPOOL* cells;
  // Words since the last flush, compared with kPagingWords in paging mode.
  uint32_t words_since;
  // Flushes to run before more input is read; the end of a paged document needs two.
  uint32_t flushes_due;
  uint8_t fnc_sent;
  // Part of the stage itself, so StrFree has nothing to return for it; the same holds for
  // list_token.
  ZynToken fnc;
  char* list_field;
  HlInst* list_head;
  HlInst* list_tail;
  UtlHashTable* words;
  uint8_t list_sent;
  ZynToken list_token;
  // The creation options, which every Init starts from.
  uint8_t opt_wct;
  uint8_t opt_whole;
  char* opt_field;
  TopicId opt_tree;
  char* opt_list_field;
};

HlStr* Of(Tstr* s) {
  return reinterpret_cast<HlStr*>(s);
}

// The consumer calls this with the function token's payload2 and its handle for the word just
// received. It must do so before the stage matches another token, as that clears the slots the
// handle is written to.
int HandleFn(uintptr_t argument, uintptr_t handle) {
  auto* s = reinterpret_cast<HlStr*>(argument);
  if (s->engine != nullptr) HlTabSetHandle(s->head.session, s->engine->table, handle);
  return 0;
}

// Null when the query has no terms; the stage then passes tokens through unchanged.
HlTab* Table(HlStr* s) {
  return s->engine != nullptr ? s->engine->table : nullptr;
}

// Shared by StrInit and StrDest. The list nodes live in the cell pool, so the list pointers are
// cleared along with it.
void DropState(HlStr* s) {
  Gsv* gsv = s->head.session;
  HlEngFree(gsv, s->engine);
  s->engine = nullptr;
  if (s->words != nullptr) UtlHashTableDestroy(s->words);
  s->words = nullptr;
  MPOOL_destroy(gsv, s->cells);
  s->cells = nullptr;
  s->list_head = s->list_tail = nullptr;
}

char* Copy(HlStr* s, const char* text) {
  return text != nullptr ? HEAP_strcpy(s->head.session, s->heap, text, HEAP_NO_COLOR) : nullptr;
}

void FreeText(HlStr* s, char*& text) {
  if (text != nullptr) HEAP_free(s->head.session, s->heap, text);
  text = nullptr;
}

// Replaces a text setting with a copy of value (null clears it). False when out of memory.
bool SetText(HlStr* s, char*& slot, const char* value) {
  // The old text goes first, so value must not point into it.
  FreeText(s, slot);
  if (value == nullptr) return true;
  slot = Copy(s, value);
  return slot != nullptr;
}

// Returns only handle tokens made by QueueHandle. In list mode the cells are instance nodes and
// none is freed here.
void StrFree(Tstr* stream, ZynToken* t) {
  HlStr* s = Of(stream);
  if (t->type == TOKEN_HLHND && t->owner == stream && s->cells != nullptr && !s->list_field)
    MPOOL_free(stream->session, s->cells, t, 0);
}

int16_t StrDest(Tstr* stream) {
  HlStr* s = Of(stream);
  // The pool is made from the stage's heap, so it has to go before the heap does.
  DropState(s);
  if (s->heap != nullptr) HEAP_destroy(stream->session, s->heap);
  s->heap = nullptr;
  return TstrDefaultDest(stream);
}

// Starts each run from the creation options and lets the arguments override them for that run.
// Calling it again drops the previous run's engine, pool and list.
int16_t StrInit(Tstr* stream, TstrInitArgs* args) {
  HlStr* s = Of(stream);
  Gsv* gsv = stream->session;
  DropState(s);
  s->use_wct = s->opt_wct;
  s->whole_doc = s->opt_whole;
  bool ok = SetText(s, s->field, s->opt_field) && SetText(s, s->list_field, s->opt_list_field);
  s->tree = s->opt_tree;
  if (TstrTuple* t = TstrTupleFind(args, "HlStr", "UseWct")) s->use_wct = t->value != 0;
  if (TstrTuple* t = TstrTupleFind(args, "HlStr", "WholeDoc")) s->whole_doc = t->value != 0;
  // A field replaces a topic and a topic replaces a field; if both are given the topic wins, as it
  // is read second.
  if (TstrTuple* t = TstrTupleFind(args, "HlStr", "Dfld")) {
    ok = ok && SetText(s, s->field, reinterpret_cast<const char*>(t->value));
    s->tree = 0;
  }
  if (TstrTuple* t = TstrTupleFind(args, "HlStr", "Topic")) {
    s->tree = static_cast<TopicId>(t->value);
    FreeText(s, s->field);
  }
  if (TstrTuple* t = TstrTupleFind(args, "HlStr", "HlInstListField"))
    ok = ok && SetText(s, s->list_field, reinterpret_cast<const char*>(t->value));
  if (!ok) return static_cast<int16_t>(HlNoMemory(gsv));
  if (HlEngNew(gsv, &s->engine, s->field, s->tree, s->whole_doc ? 0 : 1) != 0) return TSTR_FAIL;
  // Paging needs word-count positions and a document that is not evaluated as a whole.
  if (HlTab* table = Table(s)) {
    table->word_count_mode = s->use_wct;
    table->paging = s->use_wct && !s->whole_doc;
  }
  uint32_t cell = s->list_field != nullptr ? sizeof(HlInst) : sizeof(ZynToken);
  if (MPoolCreateFromHeap(gsv, &s->cells, cell, s->heap) != 0)
    return static_cast<int16_t>(HlNoMemory(gsv));
  if (s->list_field != nullptr && UtlHashTableCreate(gsv, 0, UTL_HASH_CHECK | UTL_HASH_COPY_KEYS, 0,
                                                     nullptr, nullptr, &s->words) != 0)
    return static_cast<int16_t>(HlNoMemory(gsv));
  EvPosCurInit(&s->counter, s->use_wct ? 1 : EV_POS_PACKED);
  s->seen = s->ended = s->fnc_sent = s->list_sent = 0;
  s->words_since = s->flushes_due = 0;
  return TstrDefaultInit(stream, args);
}

// On failure the token still belongs to the caller, which must free it.
int16_t Queue(HlStr* s, ZynToken* t) {
  return TquePut1(s->head.queue, t) == 0 ? TSTR_OK : TSTR_FAIL;
}

// A hit carries its handle and end 0; the end of a flush is sent as handle 0 with end 1.
int16_t QueueHandle(HlStr* s, uintptr_t handle, uintptr_t end) {
  auto* t = static_cast<ZynToken*>(MPOOL_alloc(s->head.session, s->cells, nullptr));
  if (t == nullptr) return static_cast<int16_t>(HlNoMemory(s->head.session));
  t->owner = &s->head;
  t->type = TOKEN_HLHND;
  t->payload1 = handle;
  t->payload2 = end;
  if (Queue(s, t) == TSTR_OK) return TSTR_OK;
  MPOOL_free(s->head.session, s->cells, t, 0);
  return TSTR_FAIL;
}

// Evaluates what was collected, delivers the hits and then purges. The purge comes last because
// HlTabNext reads the instances it frees. Requires a table.
int16_t Flush(HlStr* s) {
  Gsv* gsv = s->head.session;
  HlTab* table = Table(s);
  HlEngEvaluate(gsv, s->engine, s->use_wct);
  for (uintptr_t h; (h = HlTabNext(gsv, table)) != 0;) {
    if (s->list_field != nullptr) {
      // In list mode the handle is the cell number that ListWord got from the pool.
      auto* node = static_cast<HlInst*>(MPOOL_nth(gsv, s->cells, static_cast<uint32_t>(h)));
      // A word matched by several terms can come back more than once. Handles 5, 5, 9 list nodes 5
      // and 9, as node 5 has a non-null next from its first visit.
      if (node == nullptr || node->next != nullptr) continue;
      node->next = kListed;
      if (s->list_tail != nullptr)
        s->list_tail->next = node;
      else
        s->list_head = node;
      s->list_tail = node;
    } else if (QueueHandle(s, h, 0) != TSTR_OK) {
      return TSTR_FAIL;
    }
  }
  // Sent even after a flush without hits, so that the consumer sees where each flush ends.
  if (s->list_field == nullptr && QueueHandle(s, 0, 1) != TSTR_OK) return TSTR_FAIL;
  s->seen = 0;
  HlTabPurge(gsv, table);
  s->words_since = 0;
  return TSTR_OK;
}

// Instance-list mode: a node for a matched word, its handle given to the word's instances.
int16_t ListWord(HlStr* s, const char* text) {
  Gsv* gsv = s->head.session;
  uint32_t number = 0;
  auto* node = static_cast<HlInst*>(MPOOL_alloc(gsv, s->cells, &number));
  if (node == nullptr) return static_cast<int16_t>(HlNoMemory(gsv));
  uintptr_t value = 0;
  HlWord* word = nullptr;
  if (UtlHashTableFind(s->words, text, &value) == 0) {
    word = reinterpret_cast<HlWord*>(value);
  } else {
    // count is not set here, so the block must come zeroed for ordinals to start at 0.
    word = static_cast<HlWord*>(HEAP_alloc(gsv, s->heap, sizeof(HlWord), HEAP_NO_COLOR));
    if (word != nullptr) word->text = Copy(s, text);
    if (word == nullptr || word->text == nullptr ||
        UtlHashTableInsert(s->words, text, reinterpret_cast<uintptr_t>(word)) != 0) {
      // Only the node goes back; a word record already made stays on the stage's heap until the
      // heap is destroyed.
      MPOOL_free(gsv, s->cells, node, 0);
      return static_cast<int16_t>(HlNoMemory(gsv));
    }
  }
  HlTab* table = Table(s);
  node->position = table->word_count_mode ? table->position.word_count
                                          : static_cast<uint32_t>(EvPosCurGet(&s->counter));
  node->text = word->text;
  // Ordinals stop at 65535 while the count goes on, so a word's 70000th occurrence also gets
  // 65535.
  node->ordinal = static_cast<uint16_t>(word->count > UINT16_MAX ? UINT16_MAX : word->count);
  ++word->count;
  // Here the stage gives the handle itself, so no function token is needed in list mode.
  HlTabSetHandle(gsv, table, number);
  return TSTR_OK;
}

// Has to run before a match, since new instances take their position from the table.
void CopyPosition(HlStr* s) {
  HlTab* table = Table(s);
  if (s->use_wct) {
    table->position.word_count = static_cast<uint32_t>(EvPosCurGet(&s->counter));
  } else {
    table->position.packed.paragraph = s->counter.paragraph;
    table->position.packed.sentence = s->counter.sentence;
    table->position.packed.word = s->counter.word;
  }
}

// Raises the number of flushes due instead of adding to it: a paragraph end and another cause at
// the same token still give one flush.
void Due(HlStr* s, uint32_t at_least) {
  if (s->flushes_due < at_least) s->flushes_due = at_least;
}

// Does one step per call: the function token, then due flushes, then one input token, then the
// list, then the end. TSTR_OK can also mean that nothing was queued, as when the end of input is
// noted.
int16_t StrService(Tstr* stream) {
  HlStr* s = Of(stream);
  Gsv* gsv = stream->session;
  HlTab* table = Table(s);
  ZynToken* t = nullptr;
  if (table == nullptr) {
    int16_t r = TstrCallGet(stream->source, &t);
    if (r != TSTR_OK) return r == TSTR_FAIL ? TSTR_FAIL : TSTR_END;
    if (Queue(s, t) == TSTR_OK) return TSTR_OK;
    TokenFree(t);
    return TSTR_FAIL;
  }
  // Sent before any word, so that the consumer can answer the first match.
  if (!s->fnc_sent && s->list_field == nullptr) {
    s->fnc_sent = 1;
    memset(static_cast<void*>(&s->fnc), 0, sizeof s->fnc);
    s->fnc.owner = stream;
    s->fnc.type = TOKEN_HLFNC;
    s->fnc.payload1 = reinterpret_cast<uintptr_t>(&HandleFn);
    s->fnc.payload2 = reinterpret_cast<uintptr_t>(s);
    return Queue(s, &s->fnc);
  }
  // Runs before the next token is read, so the handles follow directly after the token that made
  // the flush due.
  if (s->flushes_due > 0) {
    --s->flushes_due;
    return Flush(s);
  }
  bool paging = s->use_wct && !s->whole_doc;
  bool packed_flushes = !s->use_wct && !s->whole_doc;
  if (!s->ended) {
    int16_t r = TstrCallGet(stream->source, &t);
    if (r == TSTR_FAIL) return TSTR_FAIL;
    if (r != TSTR_OK) {
      s->ended = 1;
      // When paging, the first flush hands out the earlier page and only the second the page
      // filled last. Other modes need one.
      if (s->seen) Due(s, paging ? 2 : 1);
      return TSTR_OK;
    }
    switch (t->type) {
      case TOKEN_WORD: {
        ++s->words_since;
        s->seen = 1;
        CopyPosition(s);
        const char* text = t->payload1 != 0 ? reinterpret_cast<const char*>(t->payload1) : t->text;
        if (text != nullptr && HlTabMatchWord(gsv, table, text) != 0) {
          if (s->list_field != nullptr) {
            if (ListWord(s, text) != TSTR_OK) {
              TokenFree(t);
              return TSTR_FAIL;
            }
          } else {
            // Tells the consumer that this word matched and that a handle for it can be given
            // through HandleFn.
            t->flags |= TOKEN_FLAG_HANDLE;
          }
        }
        break;
      }
      case TOKEN_ZONE: {
        CopyPosition(s);
        const char* name = reinterpret_cast<const char*>(t->payload1);
        if (name != nullptr) {
          // Bit 0 of payload2 marks the end of a zone.
          if (t->payload2 & 1)
            HlTabZoneClose(gsv, table, name);  // an end whose start was not seen is ignored
          else if (HlTabZoneOpen(gsv, table, name) != 0) {
            TokenFree(t);
            return TSTR_FAIL;
          }
        }
        break;
      }
      case TOKEN_ATTR:
        CopyPosition(s);
        // The count is not used: an attribute hit is neither flagged nor listed here and takes
        // part in the evaluation only.
        if (t->payload1 != 0)
          HlTabMatchAttr(gsv, table, reinterpret_cast<const char*>(t->payload1),
                         reinterpret_cast<const char*>(t->payload4));
        break;
      case TOKEN_PARA:
        // In packed mode each paragraph is evaluated on its own, unless the whole document is
        // wanted.
        if (packed_flushes) Due(s, 1);
        break;
      case TOKEN_SENT:
        s->seen = 1;
        break;
      default:
        break;
    }
    // Stepped after matching, so the token was matched at its own position. Uncounted tokens leave
    // the position as it is.
    if (!(t->flags & TOKEN_FLAG_UNCOUNTED)) {
      int step = EvPosCurStep(&s->counter, static_cast<int16_t>(t->type));
      if (step == EV_POS_PARAGRAPHS_FULL) {
        // No later position can be told apart: the document ends after this token, with the
        // flush of what was seen.
        if (packed_flushes || s->seen) Due(s, 1);
        s->ended = 1;
      } else if (step == EV_POS_SENTENCES_FULL && packed_flushes) {
        // Packed positions keep only eight bits of the sentence, so what was collected is
        // evaluated before later sentences could share its positions.
        Due(s, 1);
      }
    }
    // The 1025th word since the last flush makes the next one due; Flush sets the count back to 0.
    if (paging && s->words_since > kPagingWords) Due(s, 1);
    if (Queue(s, t) == TSTR_OK) return TSTR_OK;
    TokenFree(t);
    return TSTR_FAIL;
  }
  // Sent once, after the last flush, and only if something was listed; the call after it returns
  // the end.
  if (s->list_field != nullptr && s->list_head != nullptr && !s->list_sent) {
    s->list_sent = 1;
    // Replaces the kListed mark, so that the receiver can walk the list to a null.
    s->list_tail->next = nullptr;
    memset(static_cast<void*>(&s->list_token), 0, sizeof s->list_token);
    s->list_token.owner = stream;
    s->list_token.type = TOKEN_FIELD;
    s->list_token.payload1 = reinterpret_cast<uintptr_t>(s->list_field);
    s->list_token.payload4 = reinterpret_cast<uintptr_t>(s->list_head);
    return Queue(s, &s->list_token);
  }
  return TSTR_END;
}

// ---- "HlIdx". ----

struct HlIdx {
  Tstr head;
  // Borrowed from the caller, not freed by the stage.
  HlInst* list;
  HlInst* cursor;
  EvPosCur counter;
  uint8_t word_count_mode;
};

// Goes back to the start of the list, so the stage can run again. A list given in the arguments
// also stays for later runs.
int16_t IdxInit(Tstr* stream, TstrInitArgs* args) {
  auto* s = reinterpret_cast<HlIdx*>(stream);
  EvPosCurInit(&s->counter, s->word_count_mode ? 1 : EV_POS_PACKED);
  if (TstrTuple* t = TstrTupleFind(args, "HlIdx", "List"))
    s->list = reinterpret_cast<HlInst*>(t->value);
  s->cursor = s->list;
  return TstrDefaultInit(stream, args);
}

// Walks the document and the list side by side, so the list must be in ascending order of
// position. With positions 3, 3, 8 the word at 3 is flagged, the word at 4 moves the cursor past
// both 3s, and the word at 8 is flagged next.
int16_t IdxGet(Tstr* stream, ZynToken** out) {
  auto* s = reinterpret_cast<HlIdx*>(stream);
  int16_t r = TstrCallGet(stream->source, out);
  if (r != TSTR_OK) return r;
  ZynToken* t = *out;
  if (t->type == TOKEN_WORD) {
    uint32_t position = static_cast<uint32_t>(EvPosCurGet(&s->counter));
    while (s->cursor != nullptr && s->cursor->position < position) s->cursor = s->cursor->next;
    if (s->cursor != nullptr && s->cursor->position == position) t->flags |= TOKEN_FLAG_HIT;
  }
  if (!(t->flags & TOKEN_FLAG_UNCOUNTED)) EvPosCurStep(&s->counter, static_cast<int16_t>(t->type));
  return TSTR_OK;
}

}  // namespace

extern "C" {

// Copies the option texts to the stage's heap, so the options need not outlive the call. The
// engine is built later, by StrInit, and can differ from run to run.
ZYN_API int TstrHlStrNew(Gsv* gsv, Tstr** out, const DocPipeHlOptions* options,
                         int word_count_mode) {
  if (out == nullptr) return -2;
  *out = nullptr;
  Tstr* stream = nullptr;
  if (TstrDefaultNew(gsv, &stream, 1, sizeof(HlStr), "HlStr") != TSTR_OK) return -2;
  HlStr* s = Of(stream);
  s->heap = HEAP_create(gsv, 0, 0, "TstrHlStr");
  bool ok = s->heap != nullptr;
  s->opt_wct = word_count_mode != 0;
  if (ok && options != nullptr) {
    s->opt_whole = options->whole_document != 0;
    s->opt_tree = static_cast<TopicId>(reinterpret_cast<uintptr_t>(options->query));
    ok = SetText(s, s->opt_field, options->field) &&
         SetText(s, s->opt_list_field, options->list_field);
  }
  // Installed before the failure check, because TstrCallDest needs StrDest in place to destroy the
  // heap.
  stream->init = StrInit;
  stream->dest = StrDest;
  stream->free = StrFree;
  stream->service = StrService;
  if (!ok) {
    TstrCallDest(stream);
    return HlNoMemory(gsv);
  }
  *out = stream;
  return 0;
}

// The positions must outlive the stream, run in ascending order and have the form that
// word_count_mode names, as they are compared directly with the stage's counter.
ZYN_API int TstrHlIdxNew(Gsv* gsv, Tstr** out, HlInst* positions, int word_count_mode) {
  if (out == nullptr) return -2;
  *out = nullptr;
  Tstr* stream = nullptr;
  if (TstrDefaultNew(gsv, &stream, 0, sizeof(HlIdx), "HlIdx") != TSTR_OK) return -2;
  auto* s = reinterpret_cast<HlIdx*>(stream);
  s->list = s->cursor = positions;
  s->word_count_mode = word_count_mode != 0;
  EvPosCurInit(&s->counter, s->word_count_mode ? 1 : EV_POS_PACKED);
  stream->init = IdxInit;
  stream->get = IdxGet;
  *out = stream;
  return 0;
}

}  // extern "C"
