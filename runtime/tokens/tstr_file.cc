// The file stream "File": a file or container handle read forward as Buffer tokens (kind 1),
// as Line tokens (kind 2) or handed on as one file-reference token (kind 3).
//
// Every configuration text and many documents enter the system here, so the line reader scans
// the read buffer with memchr-class searches rather than byte by byte, and each token is one
// heap block: the token record with its text behind it. A line that lies inside one read buffer
// is copied once, from the buffer into its token; only a line that continues into the next
// buffer is gathered in the stream's line buffer first.
//
// Lines end at LF, CR or CR LF, also when the CR ends one read buffer and the LF begins the
// next (the CR is then pending until the next buffer is looked at). A line that reaches
// TSTR_FILE_MAX_LINE bytes ends there, and the byte that did not fit begins the next line, so no
// byte is lost. A CR that is the last byte of the data ends a line too.
//
// Failures: a buffer or token that cannot be allocated is reported (TSTR_E_NOMEM) and a read
// error has been reported by the device layer; either ends the stream, and the consumer gets
// -2 after the last complete token, so a cut document is never taken for a whole one.
#include <cstring>

#ifdef ZYN_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <zyn/fname.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include "runtime/tokens/tstr_internal.h"

const char kTstrFileName[] = "File";

namespace {

constexpr uint32_t kReadSize = 16384;  // bytes per read; the buffer holds a NUL after them
constexpr int32_t kLineRoom = TSTR_FILE_MAX_LINE + 1;
constexpr uint32_t kMinLineRoom = 256;  // text room of a new Line block, so that most are reused

TstrFile* File(Tstr* s) {
  return reinterpret_cast<TstrFile*>(s);
}

int16_t Fail(TstrFile* f, bool report) {
  if (report) MSG_message(f->head.session, MCLASS_ERROR, TSTR_E_NOMEM);
  f->end = 1;
  f->failed = 1;
  return TSTR_FAIL;
}

// The stream's end: -2 once something failed, else -1.
int16_t Ended(TstrFile* f) {
  f->end = 1;
  return f->failed ? TSTR_FAIL : TSTR_END;
}

// Reads the next bytes of the range into text (room for kReadSize bytes and a NUL): the count,
// or 0 at the end of the data (end mark set), or -2 after a read error.
int32_t Read(TstrFile* f, char* text) {
  if (f->end || f->bytes_read >= f->limit) {
    f->end = 1;
    return 0;
  }
  uint32_t want = f->limit - f->bytes_read;
  if (want > kReadSize) want = kReadSize;
  int32_t at;
  if (f->handle == TSTR_FILE_STDIN) {
    at = -1;  // a pipe cannot be positioned: read on where the last read ended
  } else if (f->offset <= static_cast<uint32_t>(INT32_MAX)) {
    at = static_cast<int32_t>(f->offset);
  } else {
    f->end = 1;  // container files end at 2 GB
    return 0;
  }
  int32_t r = KCT_read(f->head.session, f->handle, at, static_cast<int32_t>(want), text);
  if (r < 1) {
    f->end = 1;
    if (r < 0) f->failed = 1;
    return r < 0 ? -2 : 0;
  }
  f->bytes_read += static_cast<uint32_t>(r);
  f->offset += static_cast<uint32_t>(r);
  text[r] = '\0';
  return r;
}

// Starts the next read buffer: the bytes of the old one count as handed out.
void NextBuffer(TstrFile* f) {
  f->before += f->n;
  f->pos = f->n = 0;
}

void FillToken(TstrFile* f, ZynToken* t, uint16_t type, char* text, int32_t length) {
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->owner = &f->head;
  t->type = type;
  t->text = text;
  t->length = length;
}

// A token block: the token, the block's room for text (out of the consumer's reach, which ends
// with the token record), then the text.
struct TokenBlock {
  ZynToken token;
  uint64_t room;
};

char* TextOf(ZynToken* t) {
  return reinterpret_cast<char*>(reinterpret_cast<TokenBlock*>(t) + 1);
}

// A kept block stays poisoned while it waits, so a token used after it was given back is still
// caught by the address checker.
void Poison(ZynToken* block, uint32_t room, bool on) {
#ifdef ZYN_ASAN
  if (on)
    ASAN_POISON_MEMORY_REGION(block, sizeof(TokenBlock) + room);
  else
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(TokenBlock) + room);
#else
  (void)block;
  (void)room;
  (void)on;
#endif
}

bool Huge(const TstrFile* f) {
  return (f->mode & 15) == TSTR_FILE_BUFFERS;
}

void Release(TstrFile* f, ZynToken* block) {
  if (Huge(f))
    HEAP_free_huge(f->head.session, nullptr, block);
  else
    HEAP_free(f->head.session, nullptr, block);
}

// A block with room for room bytes of text behind the token: a kept one when one is large
// enough, else a new one.
ZynToken* TakeBlock(TstrFile* f, uint32_t room) {
  for (int32_t i = f->spare_count - 1; i >= 0; --i) {
    if (f->spares[i].room < room) continue;
    TstrSpare spare = f->spares[i];
    f->spares[i] = f->spares[--f->spare_count];
    Poison(spare.block, spare.room, false);
    return spare.block;
  }
  if (!Huge(f) && room < kMinLineRoom) room = kMinLineRoom;
  uint32_t size = static_cast<uint32_t>(sizeof(TokenBlock)) + room;
  uint32_t colour = HEAP_NO_COLOR | HEAP_NO_ZERO;
  auto* block =
      static_cast<TokenBlock*>(Huge(f) ? HEAP_alloc_huge(f->head.session, nullptr, size, colour)
                                       : HEAP_alloc(f->head.session, nullptr, size, colour));
  if (block == nullptr) return nullptr;
  block->room = room;
  return &block->token;
}

// Keeps a block given back for the next token, or frees it when enough are kept.
void GiveBlock(TstrFile* f, ZynToken* block) {
  auto room = static_cast<uint32_t>(reinterpret_cast<TokenBlock*>(block)->room);
  if (f->spare_count == kTstrSpares) {
    Release(f, block);
    return;
  }
  f->spares[f->spare_count++] = {block, room};
  Poison(block, room, true);
}

int16_t GetBuffer(Tstr* s, ZynToken** token) {
  TstrFile* f = File(s);
  if (f->end) return Ended(f);
  NextBuffer(f);
  ZynToken* t = TakeBlock(f, kReadSize + 1);
  if (t == nullptr) return Fail(f, true);
  char* text = TextOf(t);
  int32_t r = Read(f, text);
  if (r < 1) {
    GiveBlock(f, t);
    return Ended(f);
  }
  f->n = f->pos = static_cast<uint32_t>(r);  // the whole buffer is handed out
  FillToken(f, t, TOKEN_BUFFER, text, r);
  t->payload1 = static_cast<uintptr_t>(r);
  t->payload2 = reinterpret_cast<uintptr_t>(text);
  *token = t;
  return TSTR_OK;
}

// Makes a Line token of the bytes; a line gathered in the line buffer is emptied.
int16_t MakeLine(TstrFile* f, const char* bytes, int32_t length, ZynToken** token) {
  ZynToken* t = TakeBlock(f, static_cast<uint32_t>(length) + 1);
  f->line_length = 0;
  if (t == nullptr) return Fail(f, true);
  char* text = TextOf(t);
  if (length > 0) memcpy(text, bytes, static_cast<size_t>(length));
  text[length] = '\0';
  FillToken(f, t, TOKEN_LINE, text, length);
  *token = t;
  return TSTR_OK;
}

// Adds bytes to the line that continues beyond the read buffer.
bool Gather(TstrFile* f, const char* bytes, uint32_t length) {
  if (length == 0) return true;
  if (f->line == nullptr) {
    f->line = static_cast<char*>(
        HEAP_alloc(f->head.session, nullptr, kLineRoom, HEAP_NO_COLOR | HEAP_NO_ZERO));
    if (f->line == nullptr) return false;
    f->line_capacity = kLineRoom;
  }
  memcpy(f->line + f->line_length, bytes, length);
  f->line_length += static_cast<int32_t>(length);
  return true;
}

// The line so far plus length more bytes at bytes, as a token.
int16_t EndLine(TstrFile* f, const char* bytes, uint32_t length, ZynToken** token) {
  if (f->line_length == 0) return MakeLine(f, bytes, static_cast<int32_t>(length), token);
  if (!Gather(f, bytes, length)) return Fail(f, true);
  return MakeLine(f, f->line, f->line_length, token);
}

// The first LF or CR among n bytes, or null.
const char* FindLineEnd(const char* p, uint32_t n) {
  const char* lf = static_cast<const char*>(memchr(p, '\n', n));
  uint32_t before_lf = lf != nullptr ? static_cast<uint32_t>(lf - p) : n;
  const char* cr = static_cast<const char*>(memchr(p, '\r', before_lf));
  return cr != nullptr ? cr : lf;
}

int16_t GetLine(Tstr* s, ZynToken** token) {
  TstrFile* f = File(s);
  for (;;) {
    if (f->pos >= f->n) {
      int32_t r = 0;
      if (!f->end) {
        if (f->buffer == nullptr) {
          f->buffer = static_cast<char*>(
              HEAP_alloc_huge(s->session, nullptr, kReadSize + 1, HEAP_NO_COLOR | HEAP_NO_ZERO));
          if (f->buffer == nullptr) {
            Fail(f, true);
            if (f->line_length > 0) return MakeLine(f, f->line, f->line_length, token);
            return TSTR_FAIL;
          }
          f->capacity = kReadSize + 1;
        }
        NextBuffer(f);
        r = Read(f, f->buffer);
      }
      if (r < 1) {
        if (f->pending_cr) {
          f->pending_cr = 0;
          return MakeLine(f, f->line, f->line_length, token);
        }
        if (f->line_length > 0) return MakeLine(f, f->line, f->line_length, token);
        return Ended(f);
      }
      f->n = static_cast<uint32_t>(r);
    }
    const char* at = f->buffer + f->pos;
    if (f->pending_cr) {
      // The CR that ended the last buffer ends the line; an LF right after it belongs to it.
      f->pending_cr = 0;
      if (*at == '\n') ++f->pos;
      return MakeLine(f, f->line, f->line_length, token);
    }
    uint32_t avail = f->n - f->pos;
    uint32_t room = static_cast<uint32_t>(TSTR_FILE_MAX_LINE - f->line_length);
    // One byte past the room is looked at: a line end there still ends this line.
    uint32_t window = avail < room + 1 ? avail : room + 1;
    const char* end = FindLineEnd(at, window);
    if (end != nullptr) {
      auto k = static_cast<uint32_t>(end - at);
      f->pos += k + 1;
      if (*end == '\r') {
        if (f->pos < f->n) {
          if (f->buffer[f->pos] == '\n') ++f->pos;
        } else {
          f->pending_cr = '\r';
          if (!Gather(f, at, k)) return Fail(f, true);
          continue;
        }
      }
      return EndLine(f, at, k, token);
    }
    uint32_t take = window < room ? window : room;
    f->pos += take;
    if (f->line_length + static_cast<int32_t>(take) == TSTR_FILE_MAX_LINE && f->pos < f->n)
      return EndLine(f, at, take, token);  // full: the next byte begins the next line
    if (!Gather(f, at, take)) {
      Fail(f, true);
      if (f->line_length > 0) return MakeLine(f, f->line, f->line_length, token);
      return TSTR_FAIL;
    }
  }
}

int16_t GetReference(Tstr* s, ZynToken** token) {
  TstrFile* f = File(s);
  if (f->end || f->name == nullptr) return TSTR_END;
  f->end = 1;
  char fixed[IO_NAME_SIZE];
  char exported[IO_NAME_SIZE];
  // A name is refused, never cut, when its platform form does not fit a path buffer.
  if (strlen(f->name) >= sizeof fixed) {
    MSG_message(s->session, MCLASS_ERROR, TSTR_E_OPEN, f->name);
    return TSTR_FAIL;
  }
  strcpy(fixed, f->name);
  if (IO_fname_fixup(s->session, fixed) == nullptr ||
      IO_fname_export(s->session, fixed, exported) == nullptr) {
    MSG_message(s->session, MCLASS_ERROR, TSTR_E_OPEN, f->name);
    return TSTR_FAIL;
  }
  if (exported[0] == '\0') return TSTR_END;
  auto* t =
      static_cast<ZynToken*>(HEAP_alloc(s->session, nullptr, sizeof(ZynToken), HEAP_NO_COLOR));
  char* path = t != nullptr ? HEAP_strcpy(s->session, nullptr, exported, HEAP_NO_COLOR) : nullptr;
  if (path == nullptr) {
    HEAP_free(s->session, nullptr, t);
    return Fail(f, true);
  }
  FillToken(f, t, TOKEN_FILE_REF, nullptr, 0);
  t->payload1 = reinterpret_cast<uintptr_t>(path);
  t->payload2 = f->offset;
  t->payload3 = f->limit;
  t->payload4 = 1;
  *token = t;
  return TSTR_OK;
}

int16_t FileGet(Tstr* s, ZynToken** token) {
  *token = nullptr;
  switch (File(s)->mode & 15) {
    case TSTR_FILE_BUFFERS:
      return GetBuffer(s, token);
    case TSTR_FILE_LINES:
      return GetLine(s, token);
    default:
      return GetReference(s, token);
  }
}

void FileFree(Tstr* s, ZynToken* t) {
  if (t == nullptr || t->owner != s) return;
  switch (t->type) {
    case TOKEN_LINE:
    case TOKEN_BUFFER:
      GiveBlock(File(s), t);
      break;
    case TOKEN_FILE_REF:
      HEAP_free(s->session, nullptr, reinterpret_cast<void*>(t->payload1));
      HEAP_free(s->session, nullptr, t);
      break;
    default:
      break;
  }
}

// Starts the range again for a new document. The end mark stays: a file stream reads forward
// only. What belonged to the discarded buffer (the bytes before it, a pending CR, a gathered
// line) goes with it, so positions and lines start afresh.
int16_t FileInit(Tstr* s, TstrInitArgs* args) {
  TstrFile* f = File(s);
  if (f->handle != 0 && f->handle != TSTR_FILE_STDIN &&
      f->start <= static_cast<uint32_t>(INT32_MAX))
    KCT_seek(s->session, f->handle, static_cast<int32_t>(f->start), KCT_SEEK_SET);
  f->bytes_read = 0;
  f->offset = f->start;
  f->before = 0;
  f->pos = f->n = 0;
  f->pending_cr = 0;
  f->line_length = 0;
  return TstrDefaultInit(s, args);
}

int16_t FileDest(Tstr* s) {
  TstrFile* f = File(s);
  Gsv* gsv = s->session;
  int16_t rc = TSTR_OK;
  if (f->mode & TSTR_FILE_BORROW) KDEV_borrow_fptr(gsv, -1);
  if ((f->mode & TSTR_FILE_CLOSE) && f->handle != 0 && KCT_close(gsv, f->handle, 0) < 0)
    rc = TSTR_FAIL;
  HEAP_free_huge(gsv, nullptr, f->buffer);
  HEAP_free(gsv, nullptr, f->line);
  for (int32_t i = 0; i < f->spare_count; ++i) {
    Poison(f->spares[i].block, f->spares[i].room, false);
    Release(f, f->spares[i].block);
  }
  if (f->name != nullptr) {
    if (f->mode & TSTR_FILE_DELETE) IO_delete(gsv, f->name, 0);
    HEAP_free(gsv, nullptr, f->name);
  }
  int16_t r = TstrDefaultDest(s);
  return rc != TSTR_OK ? rc : r;
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrKctNew(Gsv* gsv, Tstr** stream, uint32_t handle, int mode, uint32_t start,
                           uint32_t byte_limit, const char* name) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  int kind = mode & 15;
  if (kind < TSTR_FILE_BUFFERS || kind > TSTR_FILE_REF) {
    MSG_message(gsv, MCLASS_ERROR, MSG_S_FORMAT, "TstrKctNew: file streams of kind %d do not exist",
                kind);
    return TSTR_FAIL;
  }
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(TstrFile), kTstrFileName) != TSTR_OK) return TSTR_FAIL;
  TstrFile* f = File(s);
  if (name != nullptr) {
    f->name = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
    if (f->name == nullptr) {
      TstrDefaultDest(s);
      return TSTR_FAIL;
    }
  }
  s->init = FileInit;
  s->dest = FileDest;
  s->free = FileFree;
  s->get = FileGet;
  f->handle = handle;
  f->mode = static_cast<uint16_t>(mode);
  f->limit = byte_limit;
  f->start = start;
  f->offset = start;
  *stream = s;
  return TSTR_OK;
}

ZYN_API int16_t TstrFileNew(Gsv* gsv, Tstr** stream, const char* name, int mode, uint32_t start,
                            uint32_t byte_limit) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  uint32_t handle = 0;
  if (byte_limit != 0 && name == nullptr) {
    handle = TSTR_FILE_STDIN;
  } else if (byte_limit != 0) {
    // One descriptor of the pool's budget is the stream's while the file is open.
    bool borrowed = KDEV_borrow_fptr(gsv, 1) >= 0;
    if (borrowed) mode |= TSTR_FILE_BORROW;
    constexpr int kOsFile = 3;  // attach use: a plain file on the OS-file device, not cached
    if (!borrowed || KCT_attach(gsv, kOsFile, 0, &handle, name, KCT_ACCESS_READ | KCT_MODE_QUIET, 0,
                                nullptr) < 0) {
      if (borrowed) KDEV_borrow_fptr(gsv, -1);
      return MSG_message(gsv, MCLASS_ERROR, TSTR_E_OPEN, name);
    }
    mode |= TSTR_FILE_CLOSE;
  }
  if (TstrKctNew(gsv, stream, handle, mode, start, byte_limit, name) != TSTR_OK) {
    if (mode & TSTR_FILE_CLOSE) KCT_close(gsv, handle, 0);
    if (mode & TSTR_FILE_BORROW) KDEV_borrow_fptr(gsv, -1);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

ZYN_API int32_t TstrFileTell(Tstr* stream, int32_t unread) {
  if (stream == nullptr || stream->name != kTstrFileName) return -1;
  TstrFile* f = File(stream);
  return static_cast<int32_t>(f->start + f->before + f->pos) - unread - (f->pending_cr ? 1 : 0);
}

}  // extern "C"
