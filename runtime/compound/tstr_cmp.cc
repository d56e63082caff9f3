// The compound stream "Compound": its making, Init, Service, Free and Dest.
//
// Service walks the members in order, each through three phases: at its start the paragraph,
// zone, position and layout tokens (from a ring of eight records the stream owns), then the
// member's own tokens, and at its end the close of its zone unless the next member continues it.
// A member with nothing for this document skips the first two phases but not the third, so a
// zone that it would have continued is still closed before a member outside that zone.
//
// The queue may hold tokens of member streams; it is flushed before any member stream is
// replaced or destroyed, so no queued token outlives the stream that made it.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/thread.h>
#include <zyn/tstrflt.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/compound/tstr_cmp_internal.h"

namespace {

constexpr char kCompound[] = "Compound";

TstrCmp* Cmp(Tstr* s) {
  return reinterpret_cast<TstrCmp*>(s);
}

// A cleared ring record of the type, owned by the stream.
ZynToken* RingToken(TstrCmp* c, uint16_t type) {
  ZynToken* t = &c->ring[c->ring_counter % kTstrCmpRing];
  ++c->ring_counter;
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->owner = &c->head;
  t->type = type;
  return t;
}

int16_t Put(TstrCmp* c, ZynToken* t) {
  return TstrCallPut(&c->head, t) == TSTR_OK ? TSTR_OK : TSTR_FAIL;
}

int16_t PutZone(TstrCmp* c, const char* name, uintptr_t end) {
  ZynToken* t = RingToken(c, TOKEN_ZONE);
  t->payload1 = reinterpret_cast<uintptr_t>(name);
  t->payload2 = end;
  return Put(c, t);
}

// The tokens that stand before a member's own: paragraph, zone, position, layout.
int16_t StartMember(TstrCmp* c, TstrCmpItem* m) {
  if (m->position_given && (m->row != 0 || m->row_step != 0) &&
      Put(c, RingToken(c, TOKEN_PARA)) != TSTR_OK)
    return TSTR_FAIL;
  const char* zone = nullptr;
  if (m->zone != nullptr && m->zone != TSTR_CMP_SAME_ZONE)
    zone = m->zone;
  else if (m->zone == TSTR_CMP_SAME_ZONE && c->open_zone == nullptr)
    zone = c->named_zone;  // the members before it that named the zone gave no tokens
  if (zone != nullptr) {
    c->open_zone = zone;
    if (PutZone(c, zone, 0) != TSTR_OK) return TSTR_FAIL;
  }
  if (m->position_given) {
    ZynToken* t = RingToken(c, TOKEN_POSITION);
    t->payload1 = m->row | static_cast<uintptr_t>(m->col) << 16;
    t->payload2 = m->row_step | static_cast<uintptr_t>(m->col_step) << 16;
    if (Put(c, t) != TSTR_OK) return TSTR_FAIL;
  }
  if (m->layout_given) {
    ZynToken* t = RingToken(c, TOKEN_FORMAT);
    t->payload1 = m->layout[0];
    t->payload2 = m->layout[1];
    t->payload3 = m->layout[2];
    if (Put(c, t) != TSTR_OK) return TSTR_FAIL;
  }
  return TSTR_OK;
}

// Hands the member's token on, converted through its map or cleaned of control characters
// unless conversion is off or a filter without a map made the token.
int16_t Deliver(TstrCmp* c, TstrCmpItem* m, ZynToken* t) {
  Gsv* gsv = c->head.session;
  if (c->no_convert == 0 && (m->charmap != nullptr || m->filter == nullptr)) {
    ZynToken* out = nullptr;
    if (TokenTranslate(gsv, &out, t, nullptr, m->holder) != TSTR_OK) {
      TokenFree(t);
      return TSTR_FAIL;
    }
    t = out;
  }
  if (Put(c, t) != TSTR_OK) {
    TokenFree(t);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

int16_t CmpService(Tstr* s) {
  TstrCmp* c = Cmp(s);
  for (;;) {
    TstrCmpItem* m = c->current;
    if (m == nullptr) return TSTR_END;
    if (c->phase == kTstrCmpStart) {
      if (m->read_text_later && TstrCmpReadText(c, m) != TSTR_OK) return TSTR_FAIL;
      if (m->zone != TSTR_CMP_SAME_ZONE) c->named_zone = m->zone;
      if (m->empty_now) {
        c->phase = kTstrCmpEnd;
      } else {
        TstrLink(s, m->filter != nullptr ? m->filter : m->stream);
        if (StartMember(c, m) != TSTR_OK) return TSTR_FAIL;
        c->phase = kTstrCmpReading;
      }
    }
    if (c->phase == kTstrCmpReading) {
      ZynToken* t = nullptr;
      int16_t r = s->source != nullptr ? TstrCallGet(s->source, &t) : TSTR_END;
      if (r == TSTR_OK && t != nullptr) return Deliver(c, m, t);
      if (r != TSTR_END) return TSTR_FAIL;
      c->phase = kTstrCmpEnd;
    }
    // End of the member: its zone closes unless the next member continues it.
    if (c->open_zone != nullptr && (m->next == nullptr || m->next->zone != TSTR_CMP_SAME_ZONE)) {
      const char* zone = c->open_zone;
      c->open_zone = nullptr;
      if (PutZone(c, zone, 1) != TSTR_OK) return TSTR_FAIL;
    }
    TstrLink(s, nullptr);
    TstrCmpReset(c, m);
    c->current = m->next;
    c->phase = kTstrCmpStart;
    if (TquePeek(s->queue, nullptr) > 0) return TSTR_OK;
  }
}

int16_t CmpInit(Tstr* s, TstrInitArgs* args) {
  TstrCmp* c = Cmp(s);
  TstrInitArgs none{};
  if (args == nullptr) args = &none;
  TqueFlush(s->queue);
  TstrLink(s, nullptr);
  c->phase = kTstrCmpStart;
  c->current = c->list;
  c->open_zone = c->named_zone = nullptr;
  c->no_convert = args->no_convert;
  c->access.source = args != &none ? args->field_source : c->made_source;
  c->access.entry = args != &none ? args->document_entry : c->made_entry;
  for (TstrCmpItem* m = c->list; m != nullptr; m = m->next) {
    TstrCmpReset(c, m);
    if (m->stream != nullptr && TstrCallInit(m->stream, args) != TSTR_OK) return TSTR_FAIL;
    if (TstrCmpOpen(c, m, args) != TSTR_OK) return TSTR_FAIL;
  }
  c->ring_counter = 0;
  return TSTR_OK;
}

void CmpFree(Tstr*, ZynToken* t) {
  if (t != nullptr) t->owner = nullptr;
}

// Destroys what the stream made in the members; the list itself stays.
void Unmake(TstrCmp* c) {
  Gsv* gsv = c->head.session;
  for (TstrCmpItem* m = c->list; m != nullptr; m = m->next) {
    TstrCmpReset(c, m);
    // The filter is taken off the member stream first, so each goes once, linked or not.
    if (m->filter != nullptr) {
      if (m->filter->source == m->stream) TstrLink(m->filter, nullptr);
      TstrCallDest(m->filter);
    }
    if (m->stream != nullptr) TstrCallDest(m->stream);
    m->filter = m->stream = nullptr;
    m->filter_reads_files = 0;
    m->own_array = 0;
    if (m->holder != nullptr) ThreadArgFree(m->holder);
    m->holder = nullptr;
    m->token.owner = nullptr;
  }
  TstrLink(&c->head, nullptr);
  HEAP_free_huge(gsv, nullptr, c->work);
  c->work = nullptr;
  c->work_size = 0;
}

int16_t CmpDest(Tstr* s) {
  TstrCmp* c = Cmp(s);
  TqueFlush(s->queue);
  Unmake(c);
  if (c->owns_list) TstrCmpParseFree(s->session, &c->list);
  return TstrDefaultDest(s);
}

}  // namespace

char* TstrCmpWork(TstrCmp* c, uint32_t size) {
  if (c->work != nullptr && c->work_size >= size) return c->work;
  Gsv* gsv = c->head.session;
  auto* grown = static_cast<char*>(
      c->work == nullptr ? HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR)
                         : HEAP_realloc_huge(gsv, nullptr, c->work, size, HEAP_NO_COLOR));
  if (grown == nullptr) return nullptr;
  c->work = grown;
  c->work_size = size;
  return grown;
}

int16_t TstrCmpNewArray(TstrCmp* c, TstrCmpItem* m) {
  Tstr* array = nullptr;
  if (TstrArrNew(c->head.session, &array) != TSTR_OK) return TSTR_FAIL;
  if (m->stream != nullptr) {
    if (m->filter != nullptr && m->filter->source == m->stream) TstrLink(m->filter, nullptr);
    TstrCallDest(m->stream);
  }
  m->stream = array;
  m->own_array = 1;
  return TSTR_OK;
}

extern "C" {

ZYN_API int16_t TstrCmpNew(Gsv* gsv, Tstr** stream, TstrCmpItem* list, uint16_t owns_list,
                           const TstrFieldAccess* access) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  // The members hold the per-document state of the one stream over them.
  for (TstrCmpItem* m = list; m != nullptr; m = m->next) {
    if (m->stream != nullptr || m->filter != nullptr) {
      MSG_message(gsv, MCLASS_ERROR, MSG_S_FORMAT,
                  "TstrCmpNew: the member list is in use by another stream");
      return TSTR_FAIL;
    }
  }
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(TstrCmp), kCompound) != TSTR_OK) return TSTR_FAIL;
  s->init = CmpInit;
  s->dest = CmpDest;
  s->free = CmpFree;
  s->service = CmpService;
  TstrCmp* c = Cmp(s);
  c->list = list;
  c->owns_list = owns_list;
  if (access != nullptr) c->access = *access;
  c->made_source = c->access.source;
  c->made_entry = c->access.entry;

  bool after_hidden = false;
  bool ok = true;
  for (TstrCmpItem* m = list; m != nullptr && ok; m = m->next) {
    if (m->hidden) {
      m->position_given = 1;
      m->row_step = 2;
      after_hidden = true;
    } else if (after_hidden) {
      MSG_message(gsv, MCLASS_ERROR, TSTR_E_CMP_HIDDEN, m->text != nullptr ? m->text : "");
      ok = false;
      break;
    }
    if (m->filter_spec != nullptr) {
      int reads_files = 0;
      ok = TstrFltNew(gsv, &m->filter, m->filter_spec, &reads_files) == 0 && m->filter != nullptr;
      m->filter_reads_files = reads_files != 0;
      if (!ok) break;
    }
    m->holder = nullptr;
    // A field's text read for a stream made over this list before is read again when needed.
    if (m->kind == TSTR_CMP_FIELD) HEAP_free_huge(gsv, nullptr, m->token.text);
    memset(static_cast<void*>(&m->token), 0, sizeof m->token);
    switch (m->kind) {
      case TSTR_CMP_FIELD:
        m->token.type = TOKEN_BUFFER;
        break;
      case TSTR_CMP_CONSTANT: {
        const uint32_t n = locStrlen(CSetCurrent(gsv), m->text);
        m->token.type = TOKEN_BUFFER;
        m->token.text = m->text;
        m->token.length = static_cast<int32_t>(n);
        m->token.payload1 = n;
        m->token.payload2 = reinterpret_cast<uintptr_t>(m->text);
        m->always_empty = m->empty_now = n == 0;
        break;
      }
      case TSTR_CMP_ZONE_BEGIN:
      case TSTR_CMP_ZONE_END:
        m->token.type = TOKEN_ZONE;
        m->token.payload1 = reinterpret_cast<uintptr_t>(m->text);
        m->token.payload2 = m->kind == TSTR_CMP_ZONE_END;
        break;
      default:
        break;
    }
    m->token.owner = s;
    if (m->kind != TSTR_CMP_SYSTEM) ok = TstrCmpNewArray(c, m) == TSTR_OK;
  }
  if (!ok) {
    // Nothing made stays behind, and the list goes back to the caller.
    Unmake(c);
    c->owns_list = 0;
    c->list = nullptr;
    TstrDefaultDest(s);
    return TSTR_FAIL;
  }
  *stream = s;
  return TSTR_OK;
}

}  // extern "C"
