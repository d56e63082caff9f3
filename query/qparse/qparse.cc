// Query parse: the road from query text (or query items) to a topic tree. The parser is looked
// up, its driver may parse or rewrite the text, the built-in grammar parses the rest; the
// callbacks wire topic expansion, history references, free text and query by example into the
// grammar. Query items map into one tree here too (required, excluded and weighted items).
//
// Everything runs under the API semaphore: ZynQueryParse has no frame of its own.
#include <cstdlib>
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/ftq.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/pq.h>
#include <zyn/tpop.h>

#include "query/qparse/qparse_lib.h"

namespace {

// References nested deeper than this (a chain of entries each referring to the next) stop.
constexpr int kReferenceNestLimit = TPC_NEST_LIMIT;
// One bit per history position, so the division is exact only when ZYN_QHISTORY_MAX is a multiple
// of 8. A limit of 100 would give 12 bytes, and positions 96 to 99 would have no bit.
constexpr int kBitMapBytes = ZYN_QHISTORY_MAX / 8;

// An empty string counts as blank too, so callers that treat "no text" differently from "only
// spaces" test text[0] themselves. Text must not be null.
bool Blank(const char* text) {
  for (const char* p = text; *p != '\0'; ++p)
    if (strchr(" \t\r\n\f\v", *p) == nullptr) return false;
  return true;
}

Gsv* GsvOfSession(ZynSession* session) {
  return session != nullptr && session->core != nullptr ? session->core->gsv : nullptr;
}

// The closure of the history-reference callback.
struct HistoryClosure {
  // The session is handed on to the nested ZynQueryParse, which parses the entry a reference
  // names.
  ZynSession* session;
  ZynQHistory* history;
  uint16_t current;  // the number of the entry being parsed (a new query: the number it gets)
  // The knowledge base list is borrowed, not copied: the array must stay valid as long as the
  // callbacks are in use.
  uint16_t kb_count;
  ZynKB* const* kbs;
  // A set bit means that entry is being parsed somewhere up the call chain. The bit is cleared
  // again when its parse returns, so one query may refer to the same entry twice side by side.
  uint8_t* parsing;  // one bit per kept position (allocated on first use)
  // Points back to the callback set that holds this closure. Nested parses receive the same set,
  // and through it the same bit map, depth and current number.
  ZynQueryCallbacks* callbacks;
  int depth;  // references being parsed, nested
};

// Sets bit 0 of reserved to tell the owner of the callbacks that the grammar returned a positive
// status. A parse without callbacks has nowhere to record it.
void Note(ZynQueryCallbacks* callbacks) {
  if (callbacks != nullptr) callbacks->reserved |= 1;
}

// ---- History references ----

// Parses a number of at most five digits (a larger one is out of every range): true when text
// is only digits.
bool Digits(const char* text, uint32_t* value) {
  // No digits is not a number: a lone "-" therefore falls through to the prefix search in Find.
  if (*text == '\0') return false;
  uint32_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Once v passes 0xFFFFF further digits are checked but no longer added. The value then stays
    // between 1048576 and 10485759, so it cannot wrap around to a small number and still fails the
    // 0xFFFF test.
    if (v <= 0xFFFFF) v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  *value = v;
  return true;
}

bool BeginsWith(const char* text, const char* prefix) {
  return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// The entry a reference names, with its position; null after the report.
ZynQHistoryEntry* Find(Gsv* gsv, HistoryClosure* c, const char* ref, int* position) {
  // Four forms are tried in turn: by number ("!", "12", "-3"), by contained text ("?abc?"), and
  // otherwise by prefix. The searches run from the highest position down, so the entry with the
  // highest number wins when several match.
  ZynQHistory* h = c->history;
  const int count = h->entries.count;
  auto entry = [&](int i) { return static_cast<ZynQHistoryEntry*>(h->entries.entries[i]); };
  int code = 0;
  ZynQHistoryEntry* found = nullptr;
  uint32_t n = 0;
  // Digits also fills n here, and the branches below rely on it. A "-" followed by anything but
  // digits is not a relative reference and is searched as a prefix.
  if (ref[0] == '!' || Digits(ref, &n) || (ref[0] == '-' && Digits(ref + 1, &n))) {
    uint16_t number = 0;
    if (ref[0] == '!') {
      // Counted from the entry being parsed, not from the end of the history: inside entry 7, "!"
      // means entry 6.
      number = static_cast<uint16_t>(c->current - 1);
    } else if (ref[0] == '-') {
      // More entries back than the history can keep names one that is gone.
      if (n > ZYN_QHISTORY_MAX) {
        MSG_message(gsv, MCLASS_ERROR, QRY_E_HIST_GONE, ref);
        return nullptr;
      }
      // With current at 12, "-3" names entry 9. The range test comes before the cast, as the cast
      // keeps 16 bits only.
      number = static_cast<uint16_t>(c->current - n);
    } else {
      // Without this test 65537 would be cut to 1 and name an unrelated entry.
      if (n > 0xFFFF) {
        MSG_message(gsv, MCLASS_ERROR, QRY_E_HIST_RANGE, ref);
        return nullptr;
      }
      number = static_cast<uint16_t>(n);
    }
    // On failure code holds the message to report, so the caller need not tell why the number has
    // no entry.
    found = zynQHistoryAt(h, number, position, &code);
    if (found == nullptr) MSG_message(gsv, MCLASS_ERROR, code, ref);
    return found;
  }
  if (ref[0] == '?') {
    size_t length = strlen(ref + 1);
    if (length > 0 && ref[length] == '?') --length;
    if (length == 0) {
      MSG_message(gsv, MCLASS_ERROR, QRY_E_HIST_EMPTY, ref);
      return nullptr;
    }
    // strstr needs a terminated string, so the part without its question marks is copied out of
    // ref.
    char* part = static_cast<char*>(HEAP_alloc(gsv, nullptr, length + 1, HEAP_NO_COLOR));
    if (part == nullptr) return nullptr;
    memcpy(part, ref + 1, length);
    part[length] = '\0';
    // Only the text of an entry is searched here; entries made of query items have their item
    // texts looked at in the prefix form alone.
    for (int i = count - 1; i >= 0 && found == nullptr; --i) {
      const char* t = entry(i)->text;
      if (t != nullptr && strstr(t, part) != nullptr) {
        found = entry(i);
        *position = i;
      }
    }
    HEAP_free(gsv, nullptr, part);
    if (found == nullptr) MSG_message(gsv, MCLASS_ERROR, QRY_E_HIST_NO_TEXT, ref);
    return found;
  }
  for (int i = count - 1; i >= 0 && found == nullptr; --i) {
    ZynQHistoryEntry* e = entry(i);
    // BeginsWith accepts a null text, so an entry that holds just items goes on to the loop over
    // them.
    bool match = BeginsWith(e->text, ref);
    for (uint16_t k = 0; !match && k < e->item_count; ++k)
      match = e->items[k] != nullptr && BeginsWith(e->items[k]->text, ref);
    if (match) {
      found = e;
      *position = i;
    }
  }
  if (found == nullptr) MSG_message(gsv, MCLASS_ERROR, QRY_E_HIST_NO_PREFIX, ref);
  return found;
}

// Resolves one reference by parsing the named entry again with the entry's own parser, in the
// caller's build context. Returns 0 with a topic in *out, or -2 with *out at 0. Entries may hold
// references themselves, so this function and ZynQueryParse call each other; the closure carries
// the state that ends such recursion.
int HistoryReference(Gsv* gsv, const PqHookCall* call, TopicId* out) {
  *out = 0;
  auto* c = reinterpret_cast<HistoryClosure*>(call->argument);
  if (c == nullptr || c->history == nullptr || call->text == nullptr) return -2;
  int position = 0;
  ZynQHistoryEntry* e = Find(gsv, c, call->text, &position);
  if (e == nullptr) return -2;
  // Turns a position back into a number, as numbers start at 1 and base is the offset of the kept
  // range: base 4 and position 2 give entry 7.
  const uint16_t number = static_cast<uint16_t>(c->history->base + position + 1);
  // The map is allocated at the first reference, so queries without one cost nothing.
  // zynQueryCallbacksRelease frees it.
  if (c->parsing == nullptr) {
    c->parsing = static_cast<uint8_t*>(HEAP_alloc(gsv, nullptr, kBitMapBytes, HEAP_NO_COLOR));
    if (c->parsing == nullptr) return -2;
    memset(c->parsing, 0, kBitMapBytes);
  }
  // Position 10 uses byte 1 and the bit of value 4.
  const uint8_t bit = static_cast<uint8_t>(1u << (position & 7));
  uint8_t* byte = &c->parsing[position >> 3];
  // The entry is already being parsed further up, so it refers to itself directly or through
  // others. Going on would never end.
  if (*byte & bit) {
    MSG_message(gsv, MCLASS_ERROR, QRY_E_HIST_LOOP, static_cast<int>(number));
    return -2;
  }
  // Both refusals come before the bit is set and depth is raised, so returning here leaves nothing
  // to undo.
  if (c->depth >= kReferenceNestLimit) {
    MSG_message(gsv, MCLASS_ERROR, QRY_E_HIST_DEPTH, call->text, kReferenceNestLimit);
    return -2;
  }
  *byte |= bit;
  // While the entry is parsed, relative references in it count from its own number. The old number
  // is put back afterwards, for references that follow in the outer query.
  const uint16_t current = c->current;
  c->current = number;
  ++c->depth;
  // Building in the context of the outer parse puts the entry's tree in the same set, where the
  // outer grammar can link it.
  PqBuildCtx* context = call->state != nullptr ? call->state->build : nullptr;
  TopicId tree = 0;
  const int status = ZynQueryParse(c->session, e->parser, e->text, e->item_count, e->items, &tree,
                                   c->kb_count, c->kbs, c->history, c->callbacks, context);
  // Undone before status is looked at, so a failed parse also leaves the closure as it was found.
  --c->depth;
  c->current = current;
  *byte = static_cast<uint8_t>(*byte & ~bit);
  if (status < 0) return -2;
  *out = tree;
  // An entry that parses to nothing, such as blank text, gives ZynQueryParse status 0 and tree 0.
  // A reference needs a topic, so that becomes a failure here.
  return tree != 0 ? 0 : -2;
}

// ---- Free text and examples ----

int FreeText(Gsv* gsv, const PqHookCall* call, TopicId* out) {
  *out = 0;
  auto* session = reinterpret_cast<ZynSession*>(call->argument);
  if (session == nullptr || call->state == nullptr) return -2;
  ZynQParser* free_text = zynQParserFind(session->core, ZYN_QPARSER_FREETEXT, 1);
  // With no free-text parser to be found in the registry, the library's own free-text parse builds
  // straight into the running parse state.
  if (free_text == nullptr) return FtqParse(gsv, nullptr, call->state, call->text, out);
  // The free-text parser (the registry's or the built-in one) with the parse's own callbacks
  // and build context.
  ZynQueryCallbacks hooks = call->state->hooks;
  int weight = 0;
  int modifier = 0;
  // Any negative status is turned into -2, the failure value the other callbacks here return as
  // well.
  return zynQueryExpand(session, ZYN_QPARSER_FREETEXT, call->text, &hooks, call->state->build, out,
                        &weight, &modifier) < 0
             ? -2
             : 0;
}

int Example(Gsv* gsv, const PqHookCall* call, TopicId* out) {
  *out = 0;
  if (call->state == nullptr) return -2;
  return QbeParse(gsv, nullptr, call->state, call->text, out);
}

}  // namespace

// Gets the session back from a running parse. The callback arguments are untyped integers, so they
// are read as a session only when the function beside them is one of this file's; for foreign
// callbacks the answer is null.
ZynSession* zynQueryHookSession(const PqParser* state) {
  if (state == nullptr) return nullptr;
  if (state->hooks.example == Example)
    return reinterpret_cast<ZynSession*>(state->hooks.example_arg);
  if (state->hooks.freetext == FreeText)
    return reinterpret_cast<ZynSession*>(state->hooks.freetext_arg);
  return nullptr;
}

namespace {

// ---- Query items ----

void FreeItems(Gsv* gsv, uint16_t count, ZynQueryItem** copy) {
  // Also takes arrays that CopyItems filled in part: null slots are skipped, provided the array
  // was zeroed first.
  if (copy == nullptr) return;
  for (uint16_t i = 0; i < count; ++i) {
    if (copy[i] == nullptr) continue;
    if (copy[i]->text != nullptr) CSetStrFree(gsv, const_cast<char*>(copy[i]->text));
    HEAP_free(gsv, nullptr, copy[i]);
  }
  HEAP_free(gsv, nullptr, copy);
}

// Deep copy of the items with the text converted through the session's character map, inwards or
// outwards by import. It is all or nothing: on failure *out stays null and what was copied is
// freed. A count of 0 succeeds with a null array.
int CopyItems(Gsv* gsv, ZynSession* session, uint16_t count, const ZynQueryItem* const* items,
              ZynQueryItem*** out, bool import) {
  *out = nullptr;
  if (count == 0) return 0;
  if (items == nullptr) return ZYN_E_FAILED;
  auto** copy = static_cast<ZynQueryItem**>(
      HEAP_alloc(gsv, nullptr, count * sizeof(ZynQueryItem*), HEAP_NO_COLOR));
  if (copy == nullptr) return ZYN_E_FAILED;
  // FreeItems runs over the full count on failure, so slots not yet reached must read as null.
  memset(copy, 0, count * sizeof(ZynQueryItem*));
  for (uint16_t i = 0; i < count; ++i) {
    const ZynQueryItem* from = items[i];
    // Stricter than the tree map, which passes over null items: a single null item or text fails
    // the whole copy.
    if (from == nullptr || from->text == nullptr) {
      FreeItems(gsv, count, copy);
      return ZYN_E_FAILED;
    }
    auto* item =
        static_cast<ZynQueryItem*>(HEAP_alloc(gsv, nullptr, sizeof(ZynQueryItem), HEAP_NO_COLOR));
    char* text = nullptr;
    if (item != nullptr)
      text = import ? CSetStrImport(gsv, session->charmap, from->text)
                    : CSetStrExport(gsv, session->charmap, from->text);
    if (item == nullptr || text == nullptr) {
      // The item is not in the array yet, so FreeItems would not reach it.
      if (item != nullptr) HEAP_free(gsv, nullptr, item);
      FreeItems(gsv, count, copy);
      return ZYN_E_FAILED;
    }
    *item = ZynQueryItem{text, from->parser, from->weight};
    copy[i] = item;
  }
  *out = copy;
  return 0;
}

// ---- The tree map ----

bool Required(uint16_t weight) {
  // These two values mark a role rather than a rank. Excluded items belong here too, because they
  // go under the same And node, linked as negated.
  return weight == ZYN_QITEM_REQUIRED || weight == ZYN_QITEM_EXCLUDED;
}

// Builds the parts of the item tree for zynQueryMapTree. It owns none of its pointers. Topics are
// plain ids: whoever holds one that is not linked yet must remove it on failure, and after a
// successful link must not, as it then hangs under its parent.
struct MapBuild {
  Gsv* gsv;
  PqBuildCtx* b;
  ZynSession* session;
  uint16_t kb_count;
  ZynKB* const* kbs;
  ZynQHistory* history;
  ZynQueryCallbacks* callbacks;

  void Remove(TopicId t) {
    // Topic 0 means none, which lets the cleanup paths call Remove without testing first.
    if (t != 0) b->remove(gsv, b->set, t);
  }
  int Parse(const ZynQueryItem* item, TopicId* t) {
    // The item count of 0 makes this a parse of the item's text alone. Passing the shared context
    // keeps the trees of different items in one set, so they can be linked together.
    return ZynQueryParse(session, item->parser, item->text, 0, nullptr, t, kb_count, kbs, history,
                         callbacks, b);
  }
  // A new node of op under which the children are linked; 0 with *out, or -2 (the children
  // not linked are removed by the caller).
  int Node(int32_t op, TopicId* out) {
    *out = 0;
    if (b->create(gsv, b->set, out, op) != 0) {
      *out = 0;
      return ZYN_E_FAILED;
    }
    return 0;
  }
  int Link(TopicId parent, TopicId child, bool negated, int weight) {
    return b->link(gsv, b->set, parent, child, negated ? 1 : 0, weight) == 0 ? 0 : ZYN_E_FAILED;
  }
  // The required part: an And node over the required and excluded items (0 when none).
  int RequiredPart(uint16_t count, const ZynQueryItem* const* items, TopicId* out) {
    *out = 0;
    for (uint16_t i = 0; i < count; ++i) {
      const ZynQueryItem* item = items[i];
      if (item == nullptr || item->text == nullptr || Blank(item->text) || !Required(item->weight))
        continue;
      // A failed item drops the whole part, along with the items already linked under the And
      // node.
      TopicId t = 0;
      const int status = Parse(item, &t);
      if (status < 0) {
        Remove(*out);
        *out = 0;
        return status;
      }
      if (t == 0) continue;
      // The node is made when the first item yields a tree. Items that parse to nothing thus never
      // leave an empty And behind.
      if (*out == 0 && Node(TPOP_AND, out) != 0) {
        Remove(t);
        return ZYN_E_FAILED;
      }
      if (Link(*out, t, item->weight == ZYN_QITEM_EXCLUDED, PQ_NO_WEIGHT) != 0) {
        // The link failed, so t is not under the node and has to be removed by itself.
        Remove(t);
        Remove(*out);
        *out = 0;
        return ZYN_E_FAILED;
      }
    }
    return 0;
  }
  // The weighted part: a single item's tree with its weight, or an Accrue node over them
  // (weight PQ_NO_WEIGHT). *single: the only weighted item.
  int WeightedPart(uint16_t count, const ZynQueryItem* const* items, TopicId* out, int* weight,
                   int* parts) {
    *out = 0;
    *weight = PQ_NO_WEIGHT;
    *parts = 0;
    // The first tree is held back, because a lone item needs no Accrue node. For weights 30 and
    // 70, the first waits here; the second creates the node, links the first with 30 and then
    // itself with 70.
    TopicId first = 0;
    int first_weight = PQ_NO_WEIGHT;
    for (uint16_t i = 0; i < count; ++i) {
      const ZynQueryItem* item = items[i];
      if (item == nullptr || item->text == nullptr || Blank(item->text) || Required(item->weight))
        continue;
      TopicId t = 0;
      int status = Parse(item, &t);
      if (status >= 0 && t == 0) continue;
      if (status >= 0) {
        ++*parts;
        if (*parts == 1) {
          first = t;
          first_weight = item->weight;
          continue;
        }
        if (*parts == 2) {
          status = Node(TPOP_ACCRUE, out);
          if (status == 0) status = Link(*out, first, false, first_weight);
          // Now linked under the node; clearing it keeps the cleanup below from removing it a
          // second time.
          if (status == 0) first = 0;
        }
        if (status == 0) status = Link(*out, t, false, item->weight);
        if (status == 0) continue;
        // Reached when a node or link failed. A failed parse skips this line, since it has no tree
        // of its own to drop.
        Remove(t);
      }
      Remove(first);
      Remove(*out);
      *out = 0;
      return status;
    }
    if (*parts == 1) {
      *out = first;
      *weight = first_weight;
    }
    return 0;
  }
};

}  // namespace

ZYN_API int zynQueryCallbacksSet(Gsv* gsv, ZynQueryCallbacks* callbacks, void* expansion,
                                 uint16_t kb_count, ZynKB* const* kbs, ZynQHistory* history,
                                 ZynSession* session) {
  // Fills the set with this file's callbacks. The closure made below keeps the address of
  // callbacks, so the structure must stay where it is until zynQueryCallbacksRelease. The
  // expansion node remains the caller's to free.
  if (callbacks == nullptr || gsv == nullptr) return ZYN_E_FAILED;
  *callbacks = ZynQueryCallbacks{};
  const GsvKbExpand* kb = gsv->hooks.kb_expand;
  if (expansion != nullptr && kb != nullptr && kb->expand != nullptr) {
    callbacks->expand = kb->expand;
    callbacks->expand_arg = reinterpret_cast<uintptr_t>(expansion);
  }
  if (history != nullptr) {
    // Without a history no backref callback is installed. The closure starts with the number the
    // new query will get, so "-1" at the top level names the latest entry.
    auto* c = static_cast<HistoryClosure*>(
        HEAP_alloc(gsv, nullptr, sizeof(HistoryClosure), HEAP_NO_COLOR));
    if (c == nullptr) return ZYN_E_FAILED;
    *c = HistoryClosure{session,   history, zynQHistoryNext(history), kb_count, kbs, nullptr,
                        callbacks, 0};
    callbacks->backref = HistoryReference;
    callbacks->backref_arg = reinterpret_cast<uintptr_t>(c);
  }
  callbacks->freetext = FreeText;
  callbacks->freetext_arg = reinterpret_cast<uintptr_t>(session);
  callbacks->example = Example;
  callbacks->example_arg = reinterpret_cast<uintptr_t>(session);
  return 0;
}

void zynQueryCallbacksRelease(Gsv* gsv, ZynQueryCallbacks* callbacks) {
  // Acts only on a closure made by zynQueryCallbacksSet, known by its function. Clearing the
  // pointer afterwards makes a second call do nothing.
  if (callbacks == nullptr || callbacks->backref != HistoryReference) return;
  auto* c = reinterpret_cast<HistoryClosure*>(callbacks->backref_arg);
  if (c != nullptr) {
    if (c->parsing != nullptr) HEAP_free(gsv, nullptr, c->parsing);
    HEAP_free(gsv, nullptr, c);
  }
  callbacks->backref = nullptr;
  callbacks->backref_arg = 0;
}

ZYN_API int zynQueryExpand(ZynSession* session, intptr_t parser, const char* text,
                           ZynQueryCallbacks* callbacks, PqBuildCtx* context, TopicId* tree,
                           int* weight, int* modifier) {
  // The outputs get their neutral values before any check, so a failure return leaves no stale
  // topic, weight or modifier.
  if (tree != nullptr) *tree = 0;
  if (weight != nullptr) *weight = PQ_NO_WEIGHT;
  if (modifier != nullptr) *modifier = 0;
  Gsv* gsv = GsvOfSession(session);
  if (gsv == nullptr || tree == nullptr || text == nullptr || context == nullptr)
    return ZYN_E_FAILED;
  // 2.
  ZynQParser* p = zynQParserOfSession(session, parser);
  if (p == nullptr) return ZYN_E_FAILED;
  // use is what the grammar will read: the caller's text, unless the driver supplies a rewritten
  // one.
  const char* use = text;
  TopicId t = 0;
  int status = 0;
  QParserParseResult* result = nullptr;
  QParserMethods* m = p->methods;
  // 3. The driver step.
  if (m != nullptr && m->parse != nullptr) {
    // The driver has three ways to succeed: a finished topic, which skips the grammar; a rewritten
    // text, which the grammar then parses; or neither, which becomes a word topic for "#nil#".
    QParserParseRequest request{p, callbacks, context, text};
    if (m->parse(m, &request, &result) != 0) {
      status = ZYN_E_FAILED;
    } else if (result != nullptr && result->topic != 0) {
      t = result->topic;
    } else if (result != nullptr && result->text != nullptr && !Blank(result->text)) {
      use = result->text;
    } else {
      // Nothing to parse: the query that matches nothing.
      if (context->word_topic(gsv, context->set, &t, "#nil#", TPOP_WORD, 0, 0) < 0) {
        t = 0;
        status = ZYN_E_FAILED;
      }
    }
  }
  // 4. The grammar.
  if (status == 0 && t == 0) {
    PqParseRequest r{};
    r.text = use;
    r.settings = reinterpret_cast<const QParserSettings*>(p->settings);
    r.hooks = callbacks;
    r.build = context;
    const int parsed = PqParseToTopic(gsv, &r);
    if (parsed < 0) {
      status = ZYN_E_FAILED;
    } else {
      // A positive status still counts as success: it is marked in the callbacks, and the tree is
      // used.
      if (parsed > 0) Note(callbacks);
      t = r.result;
      // A weight or negation on the root has no parent link to sit on, so it is handed to the
      // caller. ZynQueryParse adds an And node for it. A topic from the driver leaves both outputs
      // neutral.
      if (weight != nullptr) *weight = r.root_weight;
      if (modifier != nullptr) *modifier = r.root_negated;
    }
  }
  // Freed after the grammar has run, because use may point into result->text. A result exists only
  // if m did, so m needs no test.
  if (result != nullptr && m->parse_free != nullptr) m->parse_free(m, result);
  if (status < 0) {
    if (t != 0) context->remove(gsv, context->set, t);
    return status;
  }
  *tree = t;
  return 0;
}

ZYN_API int zynQueryArgImport(Gsv* gsv, ZynSession* session, uint16_t count,
                              const ZynQueryItem* const* items, ZynQueryItem*** out) {
  // The copy belongs to the caller, who gives it back to zynQueryArgFree with the same count.
  if (out == nullptr || gsv == nullptr || session == nullptr) return ZYN_E_FAILED;
  return CopyItems(gsv, session, count, items, out, true);
}

ZYN_API int zynQueryArgExport(Gsv* gsv, ZynSession* session, uint16_t count,
                              const ZynQueryItem* const* items, ZynQueryItem*** out) {
  // The reverse conversion of zynQueryArgImport, with the same ownership of the result.
  if (out == nullptr || gsv == nullptr || session == nullptr) return ZYN_E_FAILED;
  return CopyItems(gsv, session, count, items, out, false);
}

ZYN_API void zynQueryArgFree(Gsv* gsv, uint16_t count, ZynQueryItem** copy) {
  FreeItems(gsv, count, copy);
}

ZYN_API int zynQueryMapTree(ZynSession* session, uint16_t count, const ZynQueryItem* const* items,
                            uint16_t kb_count, ZynKB* const* kbs, ZynQHistory* history,
                            ZynQueryCallbacks* callbacks, PqBuildCtx* context, TopicId* tree) {
  // Combines the required and the weighted part into one tree. Null and blank items are skipped; a
  // list that yields nothing returns 0 with *tree at 0.
  if (tree != nullptr) *tree = 0;
  Gsv* gsv = GsvOfSession(session);
  if (gsv == nullptr || tree == nullptr || context == nullptr) return ZYN_E_FAILED;
  if (count == 0) return 0;
  if (items == nullptr) return ZYN_E_FAILED;
  // Weights 101 to 65533 have no meaning: refused, never read as another weight.
  for (uint16_t i = 0; i < count; ++i) {
    // Checked for the whole list before anything is built, so a refusal leaves no topics to
    // remove.
    if (items[i] != nullptr && items[i]->weight > 100 && !Required(items[i]->weight)) {
      MSG_message(gsv, MCLASS_ERROR, QRY_E_WEIGHT, items[i]->text != nullptr ? items[i]->text : "",
                  items[i]->weight);
      return ZYN_E_VALUE;
    }
  }
  MapBuild m{gsv, context, session, kb_count, kbs, history, callbacks};
  TopicId required = 0;
  int status = m.RequiredPart(count, items, &required);
  if (status < 0) return status;
  TopicId weighted = 0;
  int weight = PQ_NO_WEIGHT;
  int parts = 0;
  status = m.WeightedPart(count, items, &weighted, &weight, &parts);
  if (status < 0) {
    m.Remove(required);
    return status;
  }
  // A single weighted item keeps its own weight on the link above it. With several, the weights
  // already sit on the links below the Accrue node.
  const int part_weight = parts == 1 ? weight : PQ_NO_WEIGHT;
  TopicId result = 0;
  if (required != 0 && weighted != 0) {
    // Accrue([.10] required, [1.0] And(required, weighted)): the required part alone ranks low.
    // The required part stands twice, so it is built a second time (a topic has one parent).
    TopicId again = 0;
    TopicId both = 0;
    // For A required, B excluded and C with weight 30 the result is Accrue([10] And(A, not B),
    // [100] And(And(A, not B), [30] C)). Documents that meet only the required part still match,
    // through the first branch.
    status = m.RequiredPart(count, items, &again);
    if (status == 0) status = m.Node(TPOP_ACCRUE, &result);
    if (status == 0) status = m.Node(TPOP_AND, &both);
    // Each topic variable is cleared as soon as its link succeeds. Whatever is still set after a
    // failure is therefore unlinked and gets removed exactly once, here or at the end of the
    // function.
    if (status == 0) status = m.Link(both, again, false, PQ_NO_WEIGHT);
    if (status == 0) again = 0;
    if (status == 0) status = m.Link(both, weighted, false, part_weight);
    if (status == 0) weighted = 0;
    if (status == 0) status = m.Link(result, required, false, 10);
    if (status == 0) required = 0;
    if (status == 0) status = m.Link(result, both, false, 100);
    if (status == 0) both = 0;
    m.Remove(again);
    m.Remove(both);
    if (status < 0) {
      m.Remove(result);
      result = 0;
    }
  } else if (required != 0) {
    result = required;
    required = 0;
  } else if (weighted != 0) {
    if (parts == 1 && weight == 0) {
      result = weighted;
      weighted = 0;
    } else {
      // A weight needs a link to sit on, so a lone item of weight 60 becomes And([60] tree). A
      // lone item of weight 0 is returned bare by the branch above.
      status = m.Node(TPOP_AND, &result);
      if (status == 0) status = m.Link(result, weighted, false, part_weight);
      if (status == 0) {
        weighted = 0;
      } else {
        m.Remove(result);
        result = 0;
      }
    }
  }
  // On success both have been linked or moved into result and are 0, so these calls matter on the
  // failure paths only.
  m.Remove(required);
  m.Remove(weighted);
  if (status < 0) return status;
  *tree = result;
  return 0;
}

extern "C" {

ZYN_API int16_t ZynQueryParse(ZynSession* session, intptr_t parser, const char* text,
                              uint16_t item_count, const ZynQueryItem* const* items, TopicId* tree,
                              uint16_t kb_count, ZynKB* const* kbs, ZynQHistory* history,
                              ZynQueryCallbacks* callbacks, PqBuildCtx* context) {
  if (tree != nullptr) *tree = 0;
  Gsv* gsv = GsvOfSession(session);
  if (gsv == nullptr || tree == nullptr) return ZYN_E_FAILED;
  // 1.
  if (text != nullptr && text[0] != '\0' && Blank(text)) return 0;
  // Text takes precedence: items are mapped only when text is null or empty. With neither, the
  // call succeeds with tree 0.
  const bool has_text = text != nullptr && text[0] != '\0';
  if (!has_text && (item_count == 0 || items == nullptr)) return 0;
  // 2. The callbacks, with the expansion node over the knowledge bases.
  ZynQueryCallbacks own{};
  void* expansion = nullptr;
  const GsvKbExpand* kb = gsv->hooks.kb_expand;
  // Only an outermost call without callbacks sets up its own. Nested calls pass the existing set,
  // which is what lets loop detection and the depth count span the whole chain of references.
  if (callbacks == nullptr) {
    if (kb != nullptr && kb->node_new != nullptr &&
        kb->node_new(gsv, session, &expansion, kb_count, reinterpret_cast<void* const*>(kbs)) < 0)
      return ZYN_E_FAILED;
    if (zynQueryCallbacksSet(gsv, &own, expansion, kb_count, kbs, history, session) < 0) {
      if (expansion != nullptr && kb->node_free != nullptr) kb->node_free(gsv, expansion);
      return ZYN_E_FAILED;
    }
    callbacks = &own;
  }
  // 3.
  PqBuildCtx* made = nullptr;
  // made remembers that the context was created here; a context passed in belongs to the caller
  // and is not freed.
  if (context == nullptr) {
    made = context = PqBuildCtxNew(gsv, nullptr);
  }
  int status = context != nullptr ? 0 : ZYN_E_FAILED;
  TopicId result = 0;
  if (status == 0 && !has_text) {
    // 4. The items mapped into one tree.
    status = zynQueryMapTree(session, item_count, items, kb_count, kbs, history, callbacks, context,
                             &result);
  } else if (status == 0) {
    // 5.
    TopicId parsed = 0;
    int weight = PQ_NO_WEIGHT;
    int modifier = 0;
    status = zynQueryExpand(session, parser, text, callbacks, context, &parsed, &weight, &modifier);
    // A root weight of 50 gives And([50] parsed), and a negated root is linked negated under the
    // And. With neither present the parsed tree is returned without an extra node.
    if (status == 0 && parsed != 0 && (weight != PQ_NO_WEIGHT || modifier != 0)) {
      TopicId node = 0;
      if (context->create(gsv, context->set, &node, TPOP_AND) != 0 ||
          context->link(gsv, context->set, node, parsed, modifier, weight) != 0) {
        // The node may exist though the link failed. parsed is then not under it, so the two are
        // removed separately.
        if (node != 0) context->remove(gsv, context->set, node);
        context->remove(gsv, context->set, parsed);
        MSG_message(gsv, MCLASS_ERROR, QP_E_PREFIX_WRAP, text);
        status = ZYN_E_FAILED;
      } else {
        result = node;
      }
    } else if (status == 0) {
      result = parsed;
    }
  }
  // 6.
  if (callbacks == &own) zynQueryCallbacksRelease(gsv, &own);
  // expansion is set only if this call created the node, which also means kb is not null. The
  // callbacks that refer to it are released first.
  if (expansion != nullptr && kb->node_free != nullptr) kb->node_free(gsv, expansion);
  if (made != nullptr) PqBuildCtxFree(gsv, made);
  // More specific codes end here: the ZYN_E_VALUE of zynQueryMapTree reaches callers of this
  // function as ZYN_E_FAILED.
  if (status < 0) return ZYN_E_FAILED;
  *tree = result;
  return 0;
}

}  // extern "C"

int zynQueryAnalyzeRun(Gsv* gsv, ZynSession* session, const char* text, intptr_t parser,
                       ZynQueryAnalysis** out) {
  *out = nullptr;
  // Splits the text into tokens under the parser's settings and records the column and width of
  // each; no tree is built. The block keeps its own copy of the text, and the caller frees it with
  // zynQueryAnalysisFree.
  ZynQParser* p = zynQParserOfSession(session, parser);
  if (p == nullptr || text == nullptr) return ZYN_E_FAILED;
  auto* block =
      static_cast<ZynQueryAnalysis*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynQueryAnalysis)));
  if (block == nullptr) return ZYN_E_FAILED;
  block->session = session;
  block->parser = parser;
  block->text = HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
  if (block->text == nullptr) {
    zynQueryAnalysisFree(gsv, block);
    return ZYN_E_FAILED;
  }
  uint32_t* columns = nullptr;
  uint8_t* widths = nullptr;
  int32_t count = 0;
  const int lexed = PqCanonTokens(gsv, reinterpret_cast<const QParserSettings*>(p->settings), text,
                                  &columns, &widths, &count);
  // A negative result is a plain failure, a positive one is reported as ZYN_E_RETRIEVAL, and 0
  // means the tokens can be used.
  int status = lexed < 0 ? ZYN_E_FAILED : lexed > 0 ? ZYN_E_RETRIEVAL : 0;
  // The block counts its tokens in 16 bits, so 65535 is the most it can describe. More is refused
  // rather than cut off.
  if (status == 0 && count > 0xFFFF) status = ZYN_E_FAILED;
  if (status == 0 && count > 0) {
    const auto n = static_cast<uint32_t>(count);
    block->tokens = static_cast<ZynQueryToken**>(
        HEAP_alloc(gsv, nullptr, n * sizeof(ZynQueryToken*), HEAP_NO_COLOR));
    if (block->tokens == nullptr) status = ZYN_E_FAILED;
    for (uint32_t i = 0; status == 0 && i < n; ++i) {
      auto* t = static_cast<ZynQueryToken*>(
          HEAP_alloc(gsv, nullptr, sizeof(ZynQueryToken), HEAP_NO_COLOR));
      if (t == nullptr) {
        status = ZYN_E_FAILED;
        break;
      }
      *t = ZynQueryToken{columns[i], widths[i]};
      block->tokens[i] = t;
      // Raised only after the slot is filled. The array is not zeroed, so on a later failure
      // zynQueryAnalysisFree must stop at the last token stored.
      block->count = static_cast<uint16_t>(i + 1);
    }
  }
  // The lexer's arrays are released for a positive result too, and only now, since the loop above
  // copies from them.
  if (lexed >= 0) PqCanonTokensFree(gsv, columns, widths);
  if (status != 0) {
    zynQueryAnalysisFree(gsv, block);
    return status;
  }
  *out = block;
  return 0;
}

void zynQueryAnalysisFree(Gsv* gsv, ZynQueryAnalysis* analysis) {
  // Also used on blocks that were abandoned halfway, which is why the token array and the text are
  // each tested before they are freed.
  if (analysis == nullptr) return;
  if (analysis->tokens != nullptr) {
    for (uint16_t i = 0; i < analysis->count; ++i) HEAP_free(gsv, nullptr, analysis->tokens[i]);
    HEAP_free(gsv, nullptr, analysis->tokens);
  }
  if (analysis->text != nullptr) HEAP_free(gsv, nullptr, const_cast<char*>(analysis->text));
  zynObjInfoFree(gsv, nullptr, analysis);
}
