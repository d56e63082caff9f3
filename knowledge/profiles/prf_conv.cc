// The convenience interface: a handle that bundles a session, a profile set and its document
// sources, fed token arrays and asked for the matching queries and their highlights. Records
// of its own come from the platform's allocator; statuses of the Zyn calls are mapped to small
// numbers.
#include <stdlib.h>
#include <string.h>

#include <zyn/api.h>
#include <zyn/charmap.h>
#include <zyn/docread.h>
#include <zyn/docsource.h>
#include <zyn/msg.h>

#include "api/api_lib.h"
#include "knowledge/profiles/prf_internal.h"

namespace {

// Drives a profile set through a handle whose state orders the calls: 0 is ready, 1 has a token
// document under way, 2 has a collection document evaluated, and 3 has handed out its matches. A
// load moves from 0 to 1 or 2, PrfExecEval moves on to 3, and highlights are available from there.
// A load in state 3 resets the handle first. Matches find their way back to wrappers by a number
// stored as the query's value, which indexes the handle's wrapper table.
constexpr uint32_t kExportRoom = 32000;

// Moves -419 to -410 onto -19 to -10, and 410 to 412 onto 10 to 12, so -414 becomes -14. Another
// status passes through, narrowed to 16 bits.
int16_t Map(int status) {
  if (status >= -419 && status <= -410) return static_cast<int16_t>(status + 400);
  if (status >= 410 && status <= 412) return static_cast<int16_t>(status - 400);
  return static_cast<int16_t>(status);
}

int32_t Parser(int32_t parser) {
  return parser == -101 ? PRF_PARSER_NATIVE : parser;
}

// Names and texts are the handle's own copies made by Copy, which is why const is cast away to
// free them. The null array left behind lets FieldsAdd start over with realloc.
void FieldsFree(PrfHandle* h) {
  for (uint16_t i = 0; i < h->field_count; ++i) {
    free(const_cast<char*>(h->fields[i].name));
    free(const_cast<char*>(h->fields[i].text));
  }
  free(h->fields);
  h->fields = nullptr;
  h->field_count = 0;
}

// Null comes back both for a null text and for a failed allocation, so the caller must compare
// with the source to tell them apart.
char* Copy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = strlen(text) + 1;
  auto* c = static_cast<char*>(malloc(n));
  if (c != nullptr) memcpy(c, text, n);
  return c;
}

// Appends the field tokens to the pending fields; -10 when the allocator fails.
int FieldsAdd(PrfHandle* h, ZynToken* const* tokens, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const ZynToken* t = tokens[i];
    if (t->type != TOKEN_FIELD) continue;
    // The count is 16 bits wide; a 65536th field would wrap it to 0.
    if (h->field_count == 0xFFFF) return ZYN_E_RECORD;
    auto* grown =
        static_cast<ZynDocField*>(realloc(h->fields, (h->field_count + 1u) * sizeof(ZynDocField)));
    // The old array is still valid and still owned by the handle when realloc fails, so it is
    // replaced only after this test.
    if (grown == nullptr) return ZYN_E_RECORD;
    h->fields = grown;
    ZynDocField& f = h->fields[h->field_count];
    f.name = Copy(reinterpret_cast<const char*>(t->payload1));
    f.text = Copy(reinterpret_cast<const char*>(t->payload4));
    f.value = static_cast<int32_t>(t->payload2);
    // Counted before the copies are checked, so that FieldsFree also releases a half-filled entry.
    ++h->field_count;
    if ((t->payload1 != 0 && f.name == nullptr) || (t->payload4 != 0 && f.text == nullptr))
      return ZYN_E_RECORD;
  }
  return 0;
}

// The query text (internal character set) in the session's character set, or null.
char* ToSession(PrfHandle* h, const char* text) {
  // The result must go back through CSetStrFree. A null text also gives null, which PrfQryNew
  // distinguishes from a failed conversion.
  Gsv* gsv = ZynSessionGetGsv(h->session);
  if (gsv == nullptr || text == nullptr) return nullptr;
  return CSetStrExport(gsv, h->session->charmap, text);
}

}  // namespace

extern "C" {

// On failure the parts made so far are released in reverse order and the output stays null.
ZYN_API int16_t PrfCreate(ZynSession* session, PrfHandle** out, int32_t parser,
                          const char* style_dir) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  // Zeroed memory is the starting state: state 0, no pending fields, no sources and an empty
  // wrapper table.
  auto* h = static_cast<PrfHandle*>(calloc(1, sizeof(PrfHandle)));
  if (h == nullptr) return ZYN_E_RECORD;
  h->session = session;
  // With a style directory, token documents read by its style through a token document source;
  // without one, by the set's built-in token style (no source).
  if (style_dir != nullptr) {
    ZynDocSourceNewArg t{};
    t.size = sizeof t;
    t.version = ZYN_VERSION;
    t.kind = ZYN_DOC_TOKENS;
    t.style = style_dir;
    const int16_t rc = ZynDocSourceNew(session, &h->token_source, &t);
    if (rc < 0) {
      free(h);
      return Map(rc);
    }
  }
  ZynPrfNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = session;
  r.source = h->token_source;
  r.parser = Parser(parser);
  const int16_t rc = ZynPrfNew(&h->set, &r);
  if (rc < 0) {
    if (h->token_source != nullptr) ZynDocSourceFree(h->token_source);
    free(h);
    return Map(rc);
  }
  *out = h;
  return 0;
}

ZYN_API int16_t PrfQryNew(PrfHandle* h, PrfWrapQuery** out, int32_t parser, const char* text,
                          uint8_t threshold) {
  if (h == nullptr) return ZYN_E_HANDLE;
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  auto* w = static_cast<PrfWrapQuery*>(calloc(1, sizeof(PrfWrapQuery)));
  if (w == nullptr) return ZYN_E_RECORD;
  char* converted = ToSession(h, text);
  // A null text is passed on as null; only a text that could not be converted stops here.
  if (text != nullptr && converted == nullptr) {
    free(w);
    return -2;
  }
  ZynPrfQryNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.text = converted;
  r.parser = Parser(parser);
  r.scale = 8;
  r.threshold = threshold;
  // The query's application value is the wrapper's number in the handle's table (a 32-bit value
  // cannot hold the wrapper's address).
  uint32_t id = 0;
  while (id < h->wrapper_count && h->wrappers[id] != nullptr) ++id;
  // No free slot was found, so the table grows by 64. With 64 slots in use, id is 64, the first of
  // the new ones.
  if (id == h->wrapper_count) {
    auto* grown = static_cast<PrfWrapQuery**>(
        realloc(h->wrappers, (h->wrapper_count + 64u) * sizeof(PrfWrapQuery*)));
    if (grown == nullptr) {
      free(w);
      CSetStrFree(ZynSessionGetGsv(h->session), converted);
      return ZYN_E_RECORD;
    }
    // A null entry marks a free slot, and realloc does not clear the memory it adds.
    memset(grown + h->wrapper_count, 0, 64 * sizeof(PrfWrapQuery*));
    h->wrappers = grown;
    h->wrapper_count += 64;
  }
  // Numbered from 1 so that 0 can mean no wrapper; slot 64 has the number 65.
  w->id = id + 1;
  r.value = w->id;
  PrfQry* q = nullptr;
  const int16_t rc = ZynPrfQryNew(h->set, &q, &r);
  // Released whatever the result, before the status is looked at.
  CSetStrFree(ZynSessionGetGsv(h->session), converted);
  if (rc != 0) {
    // A call that did not return 0 may still have produced a query, which must not stay in the set
    // without a wrapper.
    if (q != nullptr) ZynPrfQryFree(h->set, q);
    free(w);
    return Map(rc);
  }
  w->query = q;
  // Filled in on success only, so a failed call leaves the slot free for the next query.
  h->wrappers[id] = w;
  *out = w;
  return 0;
}

ZYN_API int16_t PrfQryExport(PrfHandle* h, char** out, int32_t parser, const char* text) {
  if (h == nullptr) return ZYN_E_HANDLE;
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  uint32_t room = kExportRoom;
  auto* buffer = static_cast<char*>(malloc(room));
  // Settles for half the room when the full buffer cannot be had; r.length tells the export which
  // size it got.
  if (buffer == nullptr) {
    room = kExportRoom / 2;
    buffer = static_cast<char*>(malloc(room));
  }
  if (buffer == nullptr) return ZYN_E_RECORD;
  char* converted = ToSession(h, text);
  ZynPrfQryExportArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.parser = Parser(parser);
  r.text = converted;
  r.buffer = buffer;
  r.length = room;
  const int16_t rc = ZynPrfQryExport(h->set, &r);
  CSetStrFree(ZynSessionGetGsv(h->session), converted);
  if (rc < 0) {
    free(buffer);
    return Map(rc);
  }
  // The length is the room on the way in and the text's length on the way out, with one byte added
  // for the terminator. If shrinking fails, the larger buffer is still valid and is returned
  // instead.
  char* shrunk = static_cast<char*>(realloc(buffer, r.length + 1));
  *out = shrunk != nullptr ? shrunk : buffer;
  return Map(rc);
}

// The counterpart of the malloc in PrfQryExport; a null text is allowed.
ZYN_API int16_t PrfQryExportFree(PrfHandle* h, char* text) {
  if (h == nullptr) return ZYN_E_HANDLE;
  free(text);
  return 0;
}

// Frees the highlight before the result it was made from, then drops pending fields. Queries and
// document sources stay for the next document. The state returns to 0 even when freeing the result
// reports an error.
ZYN_API int16_t PrfExecReset(PrfHandle* h) {
  if (h == nullptr) return ZYN_E_HANDLE;
  if (h->highlight != nullptr) ZynPrfDocHighlightFree(h->highlight);
  h->highlight = nullptr;
  int16_t rc = 0;
  if (h->result != nullptr) rc = ZynPrfDocResultFree(h->result);
  h->result = nullptr;
  FieldsFree(h);
  h->state = 0;
  return Map(rc);
}

ZYN_API int16_t PrfExecLoad(PrfHandle* h, ZynToken* tokens, uint32_t count) {
  if (h == nullptr || tokens == nullptr || count == 0) return ZYN_E_HANDLE;
  if (h->state == 1 && h->result == nullptr) return -2;
  // A finished document is cleared without being asked, so its results and highlights end with the
  // next load.
  if (h->state == 3) PrfExecReset(h);
  // Refuses tokens while a collection document in state 2 awaits PrfExecEval.
  if (h->state != 0 && h->state != 1) return -2;
  auto** p = static_cast<ZynToken**>(malloc(count * sizeof(ZynToken*)));
  if (p == nullptr) return ZYN_E_RECORD;
  bool only_fields = true;
  for (uint32_t i = 0; i < count; ++i) {
    p[i] = &tokens[i];
    // Type 295 and TOKEN_NOP do not count as content, so a batch of fields mixed with them is
    // still a batch of fields.
    if (tokens[i].type != TOKEN_FIELD && tokens[i].type != TOKEN_NOP && tokens[i].type != 295)
      only_fields = false;
  }
  int16_t rc = 0;
  // Fields that arrive ahead of the text are kept and the state stays 0. Two fields in one call
  // and words in the next reach the evaluation together through d.fields.
  if (h->state == 0 && only_fields) {
    rc = static_cast<int16_t>(FieldsAdd(h, p, count));
    free(p);
    return rc;
  }
  // Later batches extend the document already begun; the first batch with content creates it
  // below.
  if (h->result != nullptr) {
    ZynPrfDocTokensArg a{sizeof a, ZYN_VERSION, count, p};
    rc = ZynPrfDocLoadTokens(h->result, &a);
  } else {
    ZynDocArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.kind = ZYN_DOC_TOKENS;
    d.fields = h->fields;
    d.field_count = h->field_count;
    d.value = p;
    d.count = count;
    ZynPrfDocEvalArg e{sizeof e, ZYN_VERSION, &d, h->token_source, 0, 0};
    rc = ZynPrfDocEvaluate(h->set, &h->result, &e);
  }
  free(p);
  // After a failed first batch the fields stay pending and the state stays 0, so the load can be
  // tried again.
  if (rc == 0) {
    h->state = 1;
    FieldsFree(h);
  }
  return Map(rc);
}

ZYN_API int16_t PrfExecLoadFromColl(PrfHandle* h, uint32_t id) {
  if (h == nullptr) return ZYN_E_HANDLE;
  if (h->state == 3) PrfExecReset(h);
  // A token document under way is refused, but pending fields are welcome and go along with the
  // collection document.
  if (h->state != 0) return -2;
  // The document's collection, and a collection source for it when it is not the last one's.
  ZynDocMapArg m{};
  m.size = sizeof m;
  m.version = ZYN_VERSION;
  m.id = id;
  ZynDocMapInfo* info = nullptr;
  int16_t rc = ZynDocMap(h->session, &m, &info);
  if (rc < 0) return Map(rc);
  // The last source is kept, so successive documents from one collection open it once.
  if (info->collection != h->collection || h->coll_source == nullptr) {
    if (h->coll_source != nullptr) ZynDocSourceFree(h->coll_source);
    h->coll_source = nullptr;
    // Cleared together with the source, so that a failed open does not leave a collection recorded
    // without one.
    h->collection = nullptr;
    ZynDocSourceNewArg c{};
    c.size = sizeof c;
    c.version = ZYN_VERSION;
    c.kind = ZYN_DOC_COLLECTION;
    c.collection = info->collection;
    rc = ZynDocSourceNew(h->session, &h->coll_source, &c);
    if (rc >= 0) h->collection = info->collection;
  }
  if (rc >= 0) {
    ZynDocArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.kind = ZYN_DOC_COLLECTION;
    d.fields = h->fields;
    d.field_count = h->field_count;
    // For a collection document this field carries the document's id, not a token count.
    d.count = id;
    ZynPrfDocEvalArg e{sizeof e, ZYN_VERSION, &d, h->coll_source, 0, 0};
    rc = ZynPrfDocEvaluate(h->set, &h->result, &e);
    if (rc == 0) {
      h->state = 2;
      FieldsFree(h);
    }
  }
  // Reached by success and failure alike after the map call, since info->collection is read up to
  // here.
  ZynDocMapFree(info);
  return Map(rc);
}

ZYN_API int16_t PrfExecEval(PrfHandle* h, PrfWrapQuery** list, uint32_t* value) {
  if (h == nullptr) return ZYN_E_HANDLE;
  if (list == nullptr) return ZYN_E_VALUE;
  *list = nullptr;
  if (value != nullptr) *value = 0;
  if (h->result == nullptr || (h->state != 1 && h->state != 2)) return -2;
  // A token document without entries is closed with an end token first, so the caller may leave it
  // out. If that fails the state stays 1.
  if (h->state == 1 && h->result->count == 0) {
    ZynToken eof{};
    eof.type = TOKEN_EOF;
    ZynToken* p = &eof;
    ZynPrfDocTokensArg a{sizeof a, ZYN_VERSION, 1, &p};
    const int16_t rc = ZynPrfDocLoadTokens(h->result, &a);
    if (rc < 0) return Map(rc);
  }
  PrfWrapQuery* first = nullptr;
  PrfWrapQuery* last = nullptr;
  for (uint32_t i = 0; i < h->result->count; ++i) {
    const PrfResultEntry& e = h->result->entries[i];
    // Turns the query's value back into its wrapper: value 65 is slot 64. A value of 0, one past
    // the table or a freed slot gives null and ends the call with no list.
    PrfWrapQuery* w =
        e.value != 0 && e.value <= h->wrapper_count ? h->wrappers[e.value - 1] : nullptr;
    if (w == nullptr) return -2;
    w->score = static_cast<uint8_t>(e.score);
    // The list runs through the wrappers themselves, so the next evaluation overwrites it.
    w->next = nullptr;
    if (last != nullptr)
      last->next = w;
    else
      first = w;
    last = w;
  }
  *list = first;
  // Opens the way to PrfExecHL; a second PrfExecEval on the same document returns -2.
  h->state = 3;
  return 0;
}

ZYN_API int16_t PrfExecHL(PrfHandle* h, PrfWrapQuery* query, PrfHlRecord** out, uint32_t* count) {
  if (h == nullptr) return ZYN_E_HANDLE;
  if (out != nullptr) *out = nullptr;
  if (count != nullptr) *count = 0;
  if (out == nullptr || count == nullptr) return ZYN_E_VALUE;
  // Records from an earlier call become invalid here, even if this call then fails.
  if (h->highlight != nullptr) ZynPrfDocHighlightFree(h->highlight);
  h->highlight = nullptr;
  if (h->result == nullptr || h->state != 3) return -2;
  const int16_t rc =
      ZynPrfDocHighlight(h->result, query != nullptr ? query->query : nullptr, &h->highlight);
  if (rc < 0) return Map(rc);
  *out = h->highlight->first;
  *count = h->highlight->count;
  return 0;
}

ZYN_API int16_t PrfQryFree(PrfHandle* h, PrfWrapQuery* query) {
  if (h == nullptr || query == nullptr) return ZYN_E_HANDLE;
  int16_t rc = 0;
  if (h->set != nullptr && query->query != nullptr) rc = ZynPrfQryFree(h->set, query->query);
  if (rc < 0) return Map(rc);  // the query stays (a live result, or no query of the set)
  // Emptying the slot makes the number available to a later PrfQryNew. The comparison keeps a
  // wrapper from clearing a slot that holds another one.
  if (query->id != 0 && query->id <= h->wrapper_count && h->wrappers[query->id - 1] == query)
    h->wrappers[query->id - 1] = nullptr;
  free(query);
  return Map(rc);
}

// The result and highlight go before the set, and the set before the document sources it was
// given. Wrappers still in the table are freed with the handle, so pointers to them end here too.
ZYN_API int16_t PrfDestroy(PrfHandle* h) {
  if (h == nullptr) return ZYN_E_HANDLE;
  PrfExecReset(h);
  const int16_t rc = ZynPrfFree(h->set);
  if (h->token_source != nullptr) ZynDocSourceFree(h->token_source);
  if (h->coll_source != nullptr) ZynDocSourceFree(h->coll_source);
  for (uint32_t i = 0; i < h->wrapper_count; ++i) free(h->wrappers[i]);
  free(h->wrappers);
  free(h);
  return Map(rc);
}

ZYN_API void PrfDump(void) {}

}  // extern "C"
