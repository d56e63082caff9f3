// The formatter stream: repacks text tokens into bounded Buffer tokens, keeps document offsets,
// and cuts the text at the hits the highlight stages name.
//
// Offsets. Every byte of a text token that reaches the formatter has a document offset, counted
// from 0 at Init. The text buffer holds the bytes from buf_offset on; handles are
// TSTR_FMT_HANDLE(offset, length) in pointer-wide words, so offsets past 16 MB stay whole.
//
// Highlights. With a highlight callback (an HlFnc token came), text is buffered until a closing
// HlHnd token; the handles that came before it are sorted and the buffer is flushed, the text in
// Buffer tokens and each hit as a Highlight token at its place. Handles that lie before the
// buffer (sent already) are dropped, handles past the part flushed stay for the next flush.
//
// Failures. A source failure, out of memory and a token that cannot be copied are failures of
// the stream (-2, reported where they happen), never its end; after a failure the stream ends
// until the next Init.
#include <string.h>

#include <algorithm>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include <zyn/thread.h>
#include <zyn/tstrfmt.h>

namespace {

constexpr uint32_t kArrayStep = 64;

struct Fmt {
  Tstr head;
  ReBuf text;  // buffered bytes, filled of them; the first at document offset buf_offset
  uint32_t filled;
  uint64_t buf_offset;
  ReBuf white;           // the white space a Position token stands for
  uint64_t offset;       // document offset of the next incoming byte
  HEAP* heap;            // where the tokens it makes live
  CSetCharMap* binding;  // output character set, or null
  ThreadArg* holder;     // conversion state made from binding at Init
  int32_t max;
  const int32_t* live;
  uint32_t line;
  uint32_t column;
  uint16_t flags;  // TSTR_FMT_*
  bool ended;
  bool line_seen;  // a Line was the last token: the embedded NewLine follows
  ZynToken newline;
  TstrHlHandleFn hl_fn;
  uintptr_t hl_arg;
  bool hl_given;
  uint32_t hl_calls;
  uint64_t page_end;
  uintptr_t* hl;  // handles of hits not flushed yet
  uint32_t hl_count;
  uint32_t hl_capacity;
  bool hl_unordered;
};

Fmt* Of(Tstr* s) {
  return reinterpret_cast<Fmt*>(s);
}

int16_t NoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
  return TSTR_FAIL;
}

// Queues a converted copy of token; -2 (reported) when it cannot be made or queued.
int16_t Emit(Fmt* f, ZynToken* token) {
  Gsv* gsv = f->head.session;
  ZynToken* copy = nullptr;
  if (TokenCopyTrans(gsv, &copy, token, f->heap, f->holder) != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, TSTR_E_FMT_COPY, static_cast<int>(token->type));
    return TSTR_FAIL;
  }
  if (TstrCallPut(&f->head, copy) != TSTR_OK) {
    TokenFree(copy);
    return NoMemory(gsv);
  }
  return TSTR_OK;
}

// Sends length bytes of the buffer from position pos as a token of type (Buffer or Highlight).
int16_t EmitBytes(Fmt* f, uint16_t type, uint32_t pos, uint32_t length) {
  ZynToken t{};
  t.type = type;
  t.text = f->text.data + pos;
  t.length = static_cast<int32_t>(length);
  if (type == TOKEN_BUFFER) {
    t.payload1 = length;
    t.payload2 = reinterpret_cast<uintptr_t>(t.text);
  } else {
    t.payload1 = reinterpret_cast<uintptr_t>(t.text);
    t.payload2 = length;
  }
  t.payload3 = static_cast<uintptr_t>(f->buf_offset + pos);
  return Emit(f, &t);
}

// Sends the text [pos, stop) in Buffer tokens of at most max bytes (nothing in count-only mode).
// With keep_tail, a rest shorter than max stays; *pos ends after what was sent.
int16_t EmitText(Fmt* f, uint32_t* pos, uint32_t stop, bool keep_tail) {
  const uint32_t max = static_cast<uint32_t>(f->max);
  while (*pos < stop) {
    uint32_t n = std::min(max, stop - *pos);
    if (keep_tail && n < max) break;
    if (!(f->flags & TSTR_FMT_COUNT_ONLY)) {
      int16_t r = EmitBytes(f, TOKEN_BUFFER, *pos, n);
      if (r != TSTR_OK) return r;
    }
    *pos += n;
  }
  return TSTR_OK;
}

// Sends the buffered text with its hits: all of it (final), or at a closing handle (partial) up
// to the buffer's end, or to the last page end with TSTR_FMT_PAGE_END. A partial flush keeps a
// tail of less than max bytes after the last hit for the next flush.
int16_t Flush(Fmt* f, bool partial) {
  if (f->hl_unordered) std::sort(f->hl, f->hl + f->hl_count);
  f->hl_unordered = false;
  uint32_t end = f->filled;
  if (partial && (f->flags & TSTR_FMT_PAGE_END)) {
    uint64_t page = f->page_end > f->buf_offset ? f->page_end - f->buf_offset : 0;
    end = static_cast<uint32_t>(std::min<uint64_t>(page, f->filled));
  }
  uint32_t pos = 0;
  uint32_t i = 0;
  int16_t r = TSTR_OK;
  while (r == TSTR_OK) {
    // The next hit that starts inside [pos, end); hits before pos were sent or overlap a sent
    // one and are dropped.
    while (i < f->hl_count && TSTR_FMT_HANDLE_OFFSET(f->hl[i]) < f->buf_offset + pos) ++i;
    bool hit = i < f->hl_count && TSTR_FMT_HANDLE_OFFSET(f->hl[i]) < f->buf_offset + end;
    if (!hit) {
      r = EmitText(f, &pos, end, partial);
      break;
    }
    uint32_t start = static_cast<uint32_t>(TSTR_FMT_HANDLE_OFFSET(f->hl[i]) - f->buf_offset);
    r = EmitText(f, &pos, start, false);
    if (r != TSTR_OK) break;
    uint32_t length = std::min(TSTR_FMT_HANDLE_LENGTH(f->hl[i]), f->filled - start);
    r = EmitBytes(f, TOKEN_HIGHLIGHT, start, length);
    pos = start + length;
    uintptr_t same = f->hl[i];
    while (i < f->hl_count && f->hl[i] == same) ++i;
  }
  if (r != TSTR_OK) return r;
  // The sent bytes leave the buffer; handles of text not sent yet stay.
  if (pos > 0) {
    memmove(f->text.data, f->text.data + pos, f->filled - pos);
    f->filled -= pos;
    f->buf_offset += pos;
  }
  uint32_t kept = 0;
  for (uint32_t k = 0; k < f->hl_count; ++k)
    if (TSTR_FMT_HANDLE_OFFSET(f->hl[k]) >= f->buf_offset) f->hl[kept++] = f->hl[k];
  f->hl_count = kept;
  return TSTR_OK;
}

// Sends the whole buffer as one Buffer token (no highlight callback: it is below max bytes).
int16_t SendBuffered(Fmt* f) {
  if (f->filled == 0) return TSTR_OK;
  int16_t r = EmitBytes(f, TOKEN_BUFFER, 0, f->filled);
  if (r != TSTR_OK) return r;
  f->buf_offset += f->filled;
  f->filled = 0;
  return TSTR_OK;
}

// Appends text at the buffer's end; the buffer's bytes are consecutive in the document, so an
// empty buffer starts at the current offset.
int16_t Append(Fmt* f, const char* text, uint32_t n) {
  if (f->filled == 0) f->buf_offset = f->offset;
  uint64_t need = uint64_t{f->filled} + n + 1;
  if (need > INT32_MAX) return NoMemory(f->head.session);
  if (need > f->text.capacity) {
    uint64_t grown = std::max<uint64_t>(need, uint64_t{f->text.capacity} * 2);
    if (grown > INT32_MAX) grown = need;
    if (ReBufSet(&f->text, static_cast<uint32_t>(grown)) != 0) return NoMemory(f->head.session);
  }
  memcpy(f->text.data + f->filled, text, n);
  f->filled += n;
  return TSTR_OK;
}

int16_t AddHandle(Fmt* f, uintptr_t handle) {
  if (f->hl_count == f->hl_capacity) {
    uint32_t capacity = f->hl_capacity + kArrayStep;
    uint64_t bytes = uint64_t{capacity} * sizeof(uintptr_t);
    if (bytes > INT32_MAX) return NoMemory(f->head.session);
    void* grown = f->hl == nullptr ? HEAP_alloc_huge(f->head.session, nullptr,
                                                     static_cast<uint32_t>(bytes), HEAP_NO_COLOR)
                                   : HEAP_realloc_huge(f->head.session, nullptr, f->hl,
                                                       static_cast<uint32_t>(bytes), HEAP_NO_COLOR);
    if (grown == nullptr) return NoMemory(f->head.session);
    f->hl = static_cast<uintptr_t*>(grown);
    f->hl_capacity = capacity;
  }
  if (f->hl_count > 0 && handle < f->hl[f->hl_count - 1]) f->hl_unordered = true;
  f->hl[f->hl_count++] = handle;
  return TSTR_OK;
}

// The white space that moves from the current line and column to a Position token's target:
// payload1 the target row (low half, from 0) and column (high half, from 0), payload2 extra
// newlines (low half) and extra spaces (high half). Lines count from 1, so row r is line r + 1.
int16_t PositionText(Fmt* f, const ZynToken* t, ZynToken* white) {
  int64_t row = static_cast<int64_t>(t->payload1 & 0xffff) + 1;
  int64_t col = static_cast<int64_t>((t->payload1 >> 16) & 0xffff);
  int64_t newlines =
      std::max<int64_t>(row - f->line, 0) + static_cast<int64_t>(t->payload2 & 0xffff);
  int64_t spaces = newlines > 0 ? col : col - f->column;
  spaces = std::max<int64_t>(spaces, 0) + static_cast<int64_t>((t->payload2 >> 16) & 0xffff);
  uint32_t n = static_cast<uint32_t>(newlines + spaces);
  if (ReBufSet(&f->white, n + 1) != 0) return NoMemory(f->head.session);
  memset(f->white.data, '\n', static_cast<size_t>(newlines));
  memset(f->white.data + newlines, ' ', static_cast<size_t>(spaces));
  f->white.data[n] = '\0';
  *white = ZynToken{};
  white->type = TOKEN_WHITE;
  white->text = f->white.data;
  white->length = static_cast<int32_t>(n);
  return TSTR_OK;
}

void Advance(Fmt* f, const char* text, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    if (text[k] == '\n') {
      ++f->line;
      f->column = 0;
    } else {
      ++f->column;
    }
  }
}

// Handles one text token: its text and length, a hit or not.
int16_t Text(Fmt* f, ZynToken* t, bool hit) {
  const char* text = t->text;
  uint32_t n = t->length > 0 ? static_cast<uint32_t>(t->length) : 0;
  const bool count_only = (f->flags & TSTR_FMT_COUNT_ONLY) != 0;
  int16_t r = TSTR_OK;
  if (!f->hl_given &&
      (hit || (f->filled > 0 && uint64_t{f->filled} + n >= static_cast<uint64_t>(f->max))))
    r = SendBuffered(f);
  if (r != TSTR_OK) return r;
  if (!count_only) Advance(f, text, n);
  if (hit && f->hl_given) {
    // Text is buffered while handles come: the hit waits in the buffer with a handle of its
    // own, so that it goes out in its place.
    r = AddHandle(f, TSTR_FMT_HANDLE(f->offset, std::min<uint32_t>(n, 255)));
    if (r == TSTR_OK) r = Append(f, text, n);
  } else if (hit) {
    ZynToken h{};
    if (t->type == TOKEN_HIGHLIGHT) {
      h = *t;
    } else {
      h.type = TOKEN_HIGHLIGHT;
      h.flags = t->flags;
      h.text = t->text;
      h.length = static_cast<int32_t>(n);
      h.payload1 = reinterpret_cast<uintptr_t>(t->text);
      h.payload2 = n;
    }
    h.owner = nullptr;
    h.payload3 = static_cast<uintptr_t>(f->offset);
    r = Emit(f, &h);
  } else if (count_only && !f->hl_given) {
    // Counted only.
  } else if (n >= static_cast<uint32_t>(f->max) && !f->hl_given) {
    ZynToken c = *t;
    c.owner = nullptr;
    if (c.type == TOKEN_BUFFER) c.payload3 = static_cast<uintptr_t>(f->offset);
    r = Emit(f, &c);
  } else {
    r = Append(f, text, n);
  }
  f->offset += n;
  return r;
}

int16_t Fail(Fmt* f, ZynToken* token, int16_t status) {
  if (token != nullptr && token != &f->newline) TokenFree(token);
  f->ended = true;
  return status;
}

int16_t Service(Tstr* s) {
  Fmt* f = Of(s);
  Gsv* gsv = s->session;
  if (f->live != nullptr) f->max = std::max<int32_t>(*f->live - 1, 1);
  if (f->ended) return TSTR_END;
  const uint32_t before = static_cast<uint32_t>(TquePeek(s->queue, nullptr));
  for (;;) {
    ZynToken* t = nullptr;
    if (f->line_seen) {
      f->line_seen = false;
      t = &f->newline;
    } else {
      int16_t r = TstrCallGet(s->source, &t);
      if (r == TSTR_END || (r == TSTR_OK && t->type == TOKEN_EOF)) {
        if (t != nullptr) TokenFree(t);
        f->ended = true;
        int16_t fr = f->filled > 0 ? Flush(f, false) : TSTR_OK;
        if (fr != TSTR_OK) return fr;
        return static_cast<uint32_t>(TquePeek(s->queue, nullptr)) > before ? TSTR_OK : TSTR_END;
      }
      if (r != TSTR_OK) return Fail(f, nullptr, r);
    }
    bool hit = (t->flags & TOKEN_FLAG_HIT) != 0;
    bool text = true;
    int16_t r = TSTR_OK;
    ZynToken white;
    ZynToken* in = t;
    switch (t->type) {
      case TOKEN_NOP:
        if (t->flags & TOKEN_FLAG_HANDLE) {
          r = f->hl_given ? Flush(f, false) : SendBuffered(f);
          if (r != TSTR_OK) return Fail(f, t, r);
          if (TstrCallPut(s, t) != TSTR_OK) return Fail(f, t, NoMemory(gsv));
          return TSTR_OK;
        }
        break;
      case TOKEN_LINE:
        f->line_seen = true;
        break;
      case TOKEN_MARKUP:
        if (f->flags & TSTR_FMT_DROP_MARKUP) text = false;
        break;
      case TOKEN_HLFNC:
        f->hl_fn = reinterpret_cast<TstrHlHandleFn>(t->payload1);
        f->hl_arg = t->payload2;
        f->hl_given = f->hl_fn != nullptr;
        text = false;
        break;
      case TOKEN_HLHND:
        text = false;
        if ((t->payload2 & 0xff) == 0) {
          r = AddHandle(f, t->payload1);
        } else {
          r = Flush(f, true);
          f->page_end = f->offset;
        }
        break;
      case TOKEN_HIGHLIGHT:
        hit = true;
        break;
      case TOKEN_POSITION:
        r = PositionText(f, t, &white);
        in = &white;
        break;
      case TOKEN_FIELD:
        text = false;
        if ((f->flags & TSTR_FMT_PASS_FIELDS) && !(f->flags & TSTR_FMT_COUNT_ONLY)) {
          r = Emit(f, t);
          if (t != &f->newline) TokenFree(t);
          if (r != TSTR_OK) return Fail(f, nullptr, r);
          return TSTR_OK;
        }
        break;
      default:
        break;
    }
    if (r == TSTR_OK && text && (in->flags & TOKEN_FLAG_HANDLE) && f->hl_given) {
      uint32_t length = in->length > 0 ? static_cast<uint32_t>(in->length) : 0;
      f->hl_fn(f->hl_arg, TSTR_FMT_HANDLE(f->offset, std::min<uint32_t>(length, 255)));
      ++f->hl_calls;
    }
    if (r == TSTR_OK && text) {
      if (in->text != nullptr)
        r = Text(f, in, hit);
      else if (in->length > 0)
        f->offset += static_cast<uint32_t>(in->length);
    }
    if (r != TSTR_OK) return Fail(f, t, r);
    if (t != &f->newline) TokenFree(t);
    if (static_cast<uint32_t>(TquePeek(s->queue, nullptr)) > before) return TSTR_OK;
  }
}

int16_t Init(Tstr* s, TstrInitArgs* args) {
  Fmt* f = Of(s);
  Gsv* gsv = s->session;
  f->filled = 0;
  f->buf_offset = 0;
  f->offset = 0;
  f->line = 1;
  f->column = 0;
  f->ended = false;
  f->line_seen = false;
  f->hl_fn = nullptr;
  f->hl_arg = 0;
  f->hl_given = false;
  f->hl_calls = 0;
  f->page_end = 0;
  f->hl_count = 0;
  f->hl_unordered = false;
  if (f->binding != nullptr) {
    if (f->holder != nullptr) ThreadArgFree(f->holder);
    f->holder = nullptr;
    if (ThreadArgNew(gsv, f->heap, 1, f->binding, &f->holder) != 0) {
      f->ended = true;
      return NoMemory(gsv);
    }
  }
  return TstrDefaultInit(s, args);
}

int16_t Dest(Tstr* s) {
  Fmt* f = Of(s);
  ReBufFree(&f->text);
  ReBufFree(&f->white);
  if (f->hl != nullptr) HEAP_free_huge(s->session, nullptr, f->hl);
  f->hl = nullptr;
  if (f->holder != nullptr) ThreadArgFree(f->holder);
  f->holder = nullptr;
  return TstrDefaultDest(s);
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrFmtNew(Gsv* gsv, Tstr** stream, HEAP* heap, CSetCharMap* binding, int32_t max,
                           const int32_t* live_limit, uint16_t flags) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(Fmt), "Formatter") != TSTR_OK) return NoMemory(gsv);
  Fmt* f = Of(s);
  f->heap = heap;
  f->binding = binding;
  f->max = max > 0 ? max : TSTR_FMT_MAX_CHUNK;
  f->live = live_limit;
  f->flags = flags;
  f->line = 1;
  f->newline.type = TOKEN_NEWLINE;
  f->newline.text = const_cast<char*>("\n");
  f->newline.length = 1;
  s->init = Init;
  s->dest = Dest;
  s->service = Service;
  uint32_t first = static_cast<uint32_t>(f->max) + 1;
  if (ReBufInit(gsv, &f->text, nullptr, first) != 0 ||
      ReBufInit(gsv, &f->white, nullptr, 64) != 0) {
    ReBufFree(&f->text);
    TstrDefaultDest(s);
    return NoMemory(gsv);
  }
  *stream = s;
  return TSTR_OK;
}

}  // extern "C"
