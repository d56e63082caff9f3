// Output streams: the four kinds' operations and the character, line, string and formatted
// writers on top of them.
#include <zyn/kdate.h>
#include <zyn/ostr.h>

#include <cstdarg>
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"

namespace {

// Turns characters, lines and formatted text into bytes for one of four sinks: file, console,
// memory or nothing. Each create function fills a heap record with write, flush and destroy
// pointers, and the public functions reach the sink through them. OSTR_printf and OSTR_puts split
// off a final newline and pass the rest down to OSTR_putchars, which calls the write pointer.
// Flags in the record, shared by these layers, decide whether a line end flushes and whether a
// prefix is due. OSTR_destroy flushes first and then frees the record, so the pointer must not be
// used afterwards.
constexpr int kPrefixSize = 128;
constexpr int kFirstFormat = 256;
constexpr int kMaxFormat = 1 << 20;  // a formatted result is never cut below this

OstrStream* NewStream(Gsv* gsv, int32_t kind, uint16_t flags) {
  auto* s = static_cast<OstrStream*>(HEAP_alloc(gsv, nullptr, sizeof(OstrStream), HEAP_NO_COLOR));
  if (s == nullptr) return nullptr;
  // Zero has meaning in several members: a null flush means there is nothing to flush, handle 0
  // means there is nothing to close, and pending and position start at 0.
  memset(s, 0, sizeof *s);
  s->kind = kind;
  s->flags = flags;
  return s;
}

int FreeStream(Gsv* gsv, OstrStream* s) {
  HEAP_free(gsv, nullptr, s);
  return 0;
}

// ---- File ----

int FileWrite(Gsv* gsv, OstrStream* s, const char* bytes, int count) {
  if (count <= 0) return 0;
  int32_t n = KCT_write(gsv, s->handle, s->position, count, bytes);
  // A short write still moves the position by what went out: with 60 of 100 bytes written it
  // advances by 60 and the result is -2.
  if (n > 0) s->position += n;
  return n == count ? 0 : -2;
}

int FileFlush(Gsv* gsv, OstrStream* s) {
  return KCT_sync(gsv, s->handle, KCT_SYNC_WRITE) < 0 ? -2 : 0;
}

// Also cleans up after a failed OSTR_FILE_create, which is why handle 0 is tolerated. The record
// is freed even when the close fails.
int FileDestroy(Gsv* gsv, OstrStream* s) {
  int rc = 0;
  if (s->handle != 0 && KCT_close(gsv, s->handle, KCT_SYNC_WRITE) < 0) rc = -2;
  FreeStream(gsv, s);
  return rc;
}

// ---- Console ----

// Writes bytes to output slot 1 as texts of at most 255 bytes each.
int ConsoleOut(Gsv* gsv, const char* bytes, int count) {
  char text[OSTR_LINE_SIZE];
  while (count > 0) {
    // One place is kept for the NUL, so 600 bytes go out as 255, 255 and 90.
    int n = count < OSTR_LINE_SIZE - 1 ? count : OSTR_LINE_SIZE - 1;
    memcpy(text, bytes, static_cast<size_t>(n));
    text[n] = '\0';
    if (IO_fputs(gsv, text, 1) < 0) return -2;
    bytes += n;
    count -= n;
  }
  return 0;
}

int ConsoleFlush(Gsv* gsv, OstrStream* s) {
  if (s->pending == 0) return 0;
  // The bytes stay pending when the write fails, so nothing is lost.
  if (ConsoleOut(gsv, s->line, s->pending) < 0) return -2;
  s->pending = 0;
  return 0;
}

int ConsoleWrite(Gsv* gsv, OstrStream* s, const char* bytes, int count) {
  if (count <= 0) return 0;
  // Bytes that do not fit behind the pending ones push those out first, which keeps the output in
  // order, also for a count larger than the line, which bypasses the buffer below. If that flush
  // fails, the new bytes are not taken.
  if (s->pending + count > OSTR_LINE_SIZE && ConsoleFlush(gsv, s) < 0) return -2;
  if (count <= OSTR_LINE_SIZE) {
    memcpy(s->line + s->pending, bytes, static_cast<size_t>(count));
    s->pending += count;
    return 0;
  }
  return ConsoleOut(gsv, bytes, count);
}

// ---- Memory ----

int MemoryWrite(Gsv* gsv, OstrStream* s, const char* bytes, int count) {
  if (count <= 0) return 0;
  // The length lives in the caller's variable and is read afresh on each write, so a change made
  // there moves the place of the next write.
  int length = *s->length_location;
  if (s->capacity < 1) {
    // Growable: one byte more than the data keeps the text terminated for the caller.
    int64_t want = static_cast<int64_t>(length) + count + 1;
    if (want > INT32_MAX) return -2;
    char* old = *s->buffer_location;
    char* grown = static_cast<char*>(
        old == nullptr
            ? HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(want), HEAP_NO_COLOR)
            : HEAP_realloc_huge(gsv, nullptr, old, static_cast<uint32_t>(want), HEAP_NO_COLOR));
    if (grown == nullptr) return -2;
    memcpy(grown + length, bytes, static_cast<size_t>(count));
    grown[length + count] = '\0';
    *s->buffer_location = grown;
    *s->length_location = length + count;
    return 0;
  }
  // A fixed buffer takes what fits and gets no NUL. With capacity 10, length 8 and count 5, two
  // bytes are copied, the length becomes 10 and the result is -2.
  int room = s->capacity - length;
  if (room < 0) room = 0;
  int n = count < room ? count : room;
  if (n > 0) memcpy(*s->buffer_location + length, bytes, static_cast<size_t>(n));
  *s->length_location = length + n;
  return n == count ? 0 : -2;
}

// A growable buffer is freed with the stream and the caller's pointer set to null, so the text
// must be used or copied before this. A fixed buffer stays with the caller.
int MemoryDestroy(Gsv* gsv, OstrStream* s) {
  if (s->capacity < 1 && *s->buffer_location != nullptr) {
    HEAP_free_huge(gsv, nullptr, *s->buffer_location);
    *s->buffer_location = nullptr;
  }
  return FreeStream(gsv, s);
}

// ---- Null ----

int NullWrite(Gsv*, OstrStream*, const char*, int) {
  return 0;
}

uint16_t FlagsOfMode(int mode) {
  uint16_t flags = 0;
  // Bit 1 of mode is not handled here; OSTR_FILE_create uses it for appending. Mode 6 sets all
  // three flags, so the very first write already gets a prefix.
  if (mode & 2) flags |= OSTR_FLUSH_LINES;
  if (mode & 4) flags |= OSTR_PREFIX | OSTR_PREFIX_DUE;
  return flags;
}

// Writes text and its line end; a text of any length is written whole.
int WriteLine(Gsv* gsv, OstrStream* s, const char* text, int length) {
  int rc = OSTR_putchars(gsv, s, text, length);
  // Runs even when the text failed, so the line is still ended, flushed and the next prefix armed.
  if (OSTR_putline(gsv, s, nullptr) < 0) rc = -2;
  return rc;
}

}  // namespace

extern "C" {

ZYN_API int OSTR_CON_create(Gsv* gsv, OstrStream** stream) {
  if (stream == nullptr) return -2;
  *stream = NewStream(gsv, OSTR_KIND_CONSOLE, OSTR_FLUSH_LINES);
  if (*stream == nullptr) return -2;
  (*stream)->destroy = FreeStream;
  (*stream)->write = ConsoleWrite;
  (*stream)->flush = ConsoleFlush;
  return 0;
}

ZYN_API int OSTR_FILE_create(Gsv* gsv, OstrStream** stream, const char* name, int mode) {
  if (stream == nullptr) return -2;
  // Without a name the stream is a console, and the flags from mode are added to its line
  // flushing.
  if (name == nullptr) {
    if (OSTR_CON_create(gsv, stream) < 0) return -2;
    (*stream)->flags |= FlagsOfMode(mode);
    return 0;
  }
  *stream = nullptr;
  OstrStream* s = NewStream(gsv, OSTR_KIND_FILE, FlagsOfMode(mode));
  if (s == nullptr) return -2;
  s->destroy = FileDestroy;
  s->write = FileWrite;
  s->flush = FileFlush;
  const int access = (mode & 1) ? 1 : 2;
  bool ok = KCT_attach(gsv, 4, 0, &s->handle, name, access, 0, nullptr) >= 0;
  // Appending starts at the current size, so a 500-byte file is continued at position 500. If the
  // size cannot be read the creation fails, since position 0 would overwrite existing data.
  if (ok && (mode & 1)) {
    int32_t size = KCT_getsize(gsv, s->handle);
    ok = size >= 0;
    if (ok) s->position = size;
  }
  if (!ok) {
    FileDestroy(gsv, s);
    MSG_message(gsv, MCLASS_ERROR, OSTR_E_OPEN, name);
    return -2;
  }
  *stream = s;
  return 0;
}

ZYN_API int OSTR_BUF_create(Gsv* gsv, OstrStream** stream, char** buffer_location,
                            int* length_location) {
  if (stream == nullptr) return -2;
  *stream = nullptr;
  if (buffer_location == nullptr || length_location == nullptr) return -2;
  OstrStream* s = NewStream(gsv, OSTR_KIND_MEMORY, OSTR_FLUSH_LINES);
  if (s == nullptr) return -2;
  s->destroy = MemoryDestroy;
  s->write = MemoryWrite;
  // The two addresses are kept and used by later writes and by destroy, so the caller's variables
  // must outlive the stream.
  s->buffer_location = buffer_location;
  s->length_location = length_location;
  s->capacity = *length_location;
  // A length below 1 on entry selects a growable buffer. A non-null pointer passed with it is
  // later reallocated and freed by the huge-heap calls, so it must come from them.
  if (s->capacity < 1) {
    *length_location = 0;
  } else if (*buffer_location == nullptr) {
    FreeStream(gsv, s);
    return -2;
  }
  *stream = s;
  return 0;
}

ZYN_API int OSTR_NUL_create(Gsv* gsv, OstrStream** stream) {
  if (stream == nullptr) return -2;
  *stream = NewStream(gsv, OSTR_KIND_NULL, 0);
  if (*stream == nullptr) return -2;
  (*stream)->destroy = FreeStream;
  (*stream)->write = NullWrite;
  return 0;
}

ZYN_API int OSTR_putchars(Gsv* gsv, OstrStream* stream, const char* bytes, int count) {
  if (stream == nullptr) return -2;
  int rc = 0;
  if (stream->flags & OSTR_PREFIX_DUE) {
    // Cleared before writing, so the prefix is tried once per line even if it fails. A call with
    // no bytes still emits a prefix that is due.
    stream->flags &= static_cast<uint16_t>(~OSTR_PREFIX_DUE);
    char prefix[kPrefixSize];
    const char* when = KDATE_asctime(gsv);
    int n = STR_sprintf(gsv, prefix, sizeof prefix, "%s (%s): ", IO_get_progname(gsv),
                        when ? when : "");
    if (n > 0 && stream->write(gsv, stream, prefix, n) < 0) rc = -2;
  }
  if (bytes != nullptr && count > 0 && stream->write(gsv, stream, bytes, count) < 0) rc = -2;
  return rc;
}

ZYN_API int OSTR_putline(Gsv* gsv, OstrStream* stream, const char* text) {
  if (stream == nullptr) return -2;
  int rc = 0;
  if (text != nullptr && OSTR_putchars(gsv, stream, text, static_cast<int>(strlen(text))) < 0)
    rc = -2;
  if (OSTR_putchars(gsv, stream, "\n", 1) < 0) rc = -2;
  if ((stream->flags & OSTR_FLUSH_LINES) && OSTR_flush(gsv, stream) < 0) rc = -2;
  // Armed only after the newline has gone out; any earlier and the newline itself would get the
  // prefix.
  if (stream->flags & OSTR_PREFIX) stream->flags |= OSTR_PREFIX_DUE;
  return rc;
}

ZYN_API int OSTR_puts(Gsv* gsv, OstrStream* stream, const char* text) {
  if (stream == nullptr) return -2;
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  if (n > INT32_MAX) return -2;
  // The final newline goes through OSTR_putline to trigger flush and prefix. Newlines inside the
  // text do not: "a\nb\n" gets one prefix and one flush.
  if (n > 0 && text[n - 1] == '\n') return WriteLine(gsv, stream, text, static_cast<int>(n - 1));
  return OSTR_putchars(gsv, stream, text, static_cast<int>(n));
}

ZYN_API int OSTR_printf(Gsv* gsv, OstrStream* stream, const char* format, ...) {
  if (stream == nullptr || format == nullptr) return -2;
  char first[kFirstFormat];
  char* text = first;
  int size = kFirstFormat;
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting uses up args, so a copy is kept for the retries, and each retry copies it
  // again.
  va_copy(again, args);
  int n = STR_vsprintf(gsv, text, size, format, args);
  va_end(args);
  // The formatter stops at the buffer's end; a result that fills the buffer may have been cut,
  // so it is made again in a larger one rather than losing its tail.
  while (n == size - 1 && size < kMaxFormat) {
    if (text != first) HEAP_free_huge(gsv, nullptr, text);
    // Sizes run 256, 1024, 4096 and so on up to exactly kMaxFormat, at most six retries. Each one
    // formats from the start, so the old buffer can be freed beforehand.
    size *= 4;
    text = static_cast<char*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size), HEAP_NO_COLOR));
    if (text == nullptr) {
      va_end(again);
      return -2;
    }
    va_list round;
    va_copy(round, again);
    n = STR_vsprintf(gsv, text, size, format, round);
    va_end(round);
  }
  va_end(again);
  int rc;
  if (n < 0)
    rc = -2;
  else if (n > 0 && text[n - 1] == '\n')
    rc = WriteLine(gsv, stream, text, n - 1);
  else
    rc = OSTR_putchars(gsv, stream, text, n);
  if (n == size - 1 && size >= kMaxFormat) rc = -2;  // cut even at the largest size: say so
  if (text != first) HEAP_free_huge(gsv, nullptr, text);
  return rc;
}

ZYN_API int OSTR_flush(Gsv* gsv, OstrStream* stream) {
  if (stream == nullptr) return -2;
  if (stream->flush == nullptr) return 0;
  return stream->flush(gsv, stream) < 0 ? -2 : 0;
}

ZYN_API int OSTR_destroy(Gsv* gsv, OstrStream* stream) {
  if (stream == nullptr) return 0;
  // Needed before destroy because pending console bytes live in the record. A failed flush does
  // not stop the destruction; it only makes the result -2.
  int rc = OSTR_flush(gsv, stream);
  if (stream->destroy(gsv, stream) < 0) rc = -2;
  return rc;
}

// For an appending stream this counts from the start of the file, including what was there before.
ZYN_API int32_t OSTR_FILE_tell(Gsv*, OstrStream* stream) {
  return stream != nullptr && stream->kind == OSTR_KIND_FILE ? stream->position : 0;
}

}  // extern "C"
