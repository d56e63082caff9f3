// The stream head: the default operations, the calling wrappers every consumer uses, and the
// init record's tuples.
//
// The consumer sees the end of a stream one way only: status -1 and no token. A stream may end
// either by returning -1 from its get or by handing out an Eof token; TstrCallGet turns the
// second into the first.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/tokens/tstr_internal.h"

namespace {

// Consumers drive a stream through the TstrCall wrappers, which dispatch to function pointers in
// the stream head. TstrDefaultNew fills these with the defaults, and a stream kind replaces the
// ones it needs before use. Getting a token takes a waiting one from the queue or runs get, whose
// default calls service until the queue holds something. Init and dest work on the stream first
// and then pass along the source link, so one call on the last stream reaches the chain behind it.
// Init parameters travel as a linked list of tuples in storage the caller provides.
constexpr char kUnknown[] = "Unknown";
constexpr char kEmpty[] = "";

}  // namespace

extern "C" {

ZYN_API int16_t TstrDefaultNew(Gsv* gsv, Tstr** stream, uint8_t with_queue, uint32_t size,
                               const char* name) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  // The size is that of the whole derived record, which begins with a Tstr; a smaller one would
  // let the assignments below write past the block.
  if (size < sizeof(Tstr)) {
    MSG_message(gsv, MCLASS_ERROR, MSG_S_FORMAT,
                "TstrDefaultNew: a record of %u bytes has no room for "
                "the stream head",
                size);
    return TSTR_FAIL;
  }
  auto* s = static_cast<Tstr*>(HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR));
  if (s == nullptr) return TSTR_FAIL;
  // Derived fields start at zero too; TstrBufNew relies on this for its block and chunked fields.
  memset(static_cast<void*>(s), 0, size);
  if (with_queue && TqueNew(gsv, &s->queue, s) != TSTR_OK) {
    HEAP_free_huge(gsv, nullptr, s);
    return TSTR_FAIL;
  }
  s->session = gsv;
  // The pointer is kept, not copied, so the name must outlive the stream.
  s->name = name != nullptr ? name : kUnknown;
  s->init = TstrDefaultInit;
  s->dest = TstrDefaultDest;
  s->free = TstrDefaultFree;
  s->get = TstrDefaultGet;
  s->service = TstrDefaultService;
  s->one_free = 1;
  *stream = s;
  return TSTR_OK;
}

ZYN_API int16_t TstrLink(Tstr* stream, Tstr* source) {
  if (stream != nullptr) stream->source = source;
  return TSTR_OK;
}

ZYN_API int16_t TstrCallInit(Tstr* stream, TstrInitArgs* args) {
  if (stream == nullptr || stream->init == nullptr) return TSTR_FAIL;
  return stream->init(stream, args);
}

ZYN_API int16_t TstrCallDest(Tstr* stream) {
  if (stream == nullptr || stream->dest == nullptr) return TSTR_FAIL;
  return stream->dest(stream);
}

ZYN_API int16_t TstrCallGet(Tstr* stream, ZynToken** token) {
  if (token == nullptr) return TSTR_FAIL;
  *token = nullptr;
  if (stream == nullptr) return TSTR_FAIL;
  // Every token of every pipeline passes here: a waiting token is taken without a call.
  Tque* q = stream->queue;
  int16_t r = TSTR_OK;
  ZynToken* t = nullptr;
  // Same steps as TqueGet, done inline, so a change to the queue's layout must be made here as
  // well. Waiting tokens go out before get is asked, even when a stream has its own get.
  if (q != nullptr && q->read < q->count &&
      (t = q->directory[q->read / kTquePage][q->read % kTquePage]) != nullptr) {
    if (++q->read == q->count) q->read = q->count = 0;
  } else {
    if (stream->get == nullptr) return TSTR_FAIL;
    r = stream->get(stream, &t);
  }
  // The Eof token goes back to its owner here, whatever status came with it, so the caller has
  // nothing to free.
  if (t != nullptr && t->type == TOKEN_EOF) {
    TokenFree(t);
    return TSTR_END;
  }
  *token = t;
  return r;
}

ZYN_API int16_t TstrCallPut(Tstr* stream, ZynToken* token) {
  if (stream == nullptr || stream->queue == nullptr) return TSTR_FAIL;
  return TquePut1(stream->queue, token);
}

ZYN_API void TokenFree(ZynToken* token) {
  if (token == nullptr || token->owner == nullptr || token->owner->free == nullptr) return;
  token->owner->free(token->owner, token);
}

ZYN_API int16_t TstrDefaultInit(Tstr* stream, TstrInitArgs* args) {
  if (stream == nullptr) return TSTR_FAIL;
  TqueFlush(stream->queue);
  return stream->source != nullptr ? TstrCallInit(stream->source, args) : TSTR_OK;
}

ZYN_API int16_t TstrDefaultDest(Tstr* stream) {
  if (stream == nullptr) return TSTR_FAIL;
  // The source is read before the record is freed. It is destroyed last because flushing the queue
  // hands tokens back to their owners, which may be this stream or its source.
  Tstr* source = stream->source;
  TqueFree(stream->queue);
  stream->queue = nullptr;
  HEAP_free_huge(stream->session, nullptr, stream);
  return source != nullptr ? TstrCallDest(source) : TSTR_OK;
}

ZYN_API void TstrDefaultFree(Tstr* stream, ZynToken*) {
  if (stream != nullptr) stream->one_free = 1;
}

ZYN_API int16_t TstrDefaultGet(Tstr* stream, ZynToken** token) {
  if (token == nullptr) return TSTR_FAIL;
  *token = nullptr;
  if (stream == nullptr || stream->queue == nullptr) return TSTR_FAIL;
  // A service may return TSTR_OK without queuing anything and is then called again, so it must in
  // the end queue a token or return another status. Any other status is returned at once, even if
  // tokens were queued in that call.
  while (TquePeek(stream->queue, nullptr) == 0) {
    int16_t r = stream->service != nullptr ? stream->service(stream) : TstrDefaultService(stream);
    if (r != TSTR_OK) return r;
  }
  return TqueGet(stream->queue, token);
}

// A stream that keeps the default get and forgot its own service is a programming error: say so
// once per call, naming the stream.
ZYN_API int16_t TstrDefaultService(Tstr* stream) {
  if (stream != nullptr)
    MSG_message(stream->session, MCLASS_ERROR, MSG_S_FORMAT, "Tstr-%s(Service) - is not defined",
                stream->name);
  return TSTR_FAIL;
}

ZYN_API ZynToken* TstrUseOneToken(Tstr* stream) {
  if (stream == nullptr) return nullptr;
  memset(static_cast<void*>(&stream->one), 0, sizeof stream->one);
  // With this owner set, TokenFree comes back to this stream's free. The storage is the same on
  // each call, so a new token overwrites the previous one.
  stream->one.owner = stream;
  stream->one_free = 0;
  return &stream->one;
}

ZYN_API int16_t TstrFlushChain(Tstr* stream) {
  for (Tstr* s = stream; s != nullptr; s = s->source) TqueFlush(s->queue);
  return TSTR_OK;
}

ZYN_API int16_t TstrTupleAdd(TstrInitArgs* args, TstrTuple* tuple, const char* stream,
                             const char* key, uintptr_t value) {
  if (args == nullptr || tuple == nullptr) return TSTR_FAIL;
  memset(tuple, 0, sizeof *tuple);
  tuple->stream = stream != nullptr ? stream : kEmpty;
  tuple->key = key != nullptr ? key : kEmpty;
  tuple->value = value;
  // Adding at the front makes a later tuple hide an earlier one with the same names, since
  // TstrTupleFind returns the first match. The tuple and its strings are linked, not copied, and
  // must live as long as the list uses them.
  tuple->next = args->tuples;
  args->tuples = tuple;
  return TSTR_OK;
}

ZYN_API TstrTuple* TstrTupleFind(TstrInitArgs* args, const char* stream, const char* key) {
  if (args == nullptr) return nullptr;
  KduLocale* locale = LocSessionLocale(args->session);
  if (stream == nullptr) stream = kEmpty;
  if (key == nullptr) key = kEmpty;
  for (TstrTuple* t = args->tuples; t != nullptr; t = t->next) {
    if (locStricmp(locale, t->stream, stream) == 0 && locStricmp(locale, t->key, key) == 0)
      return t;
  }
  return nullptr;
}

ZYN_API void TstrTuplePop(TstrInitArgs* args, TstrTuple* tuple) {
  if (args == nullptr || tuple == nullptr) return;
  for (TstrTuple* t = args->tuples; t != nullptr; t = t->next) {
    // Cuts the list back to what it was before this tuple was added: with C, B, A from the front,
    // popping B leaves A. A tuple that is not in the list changes nothing.
    if (t == tuple) {
      args->tuples = tuple->next;
      return;
    }
  }
}

}  // extern "C"
