// Text-file readers: a buffered line reader over an OS file of the container layer.
//
// Lines end at LF, CR or CR LF (also when the CR and the LF fall into two buffers); the line end
// is not part of the text. A line that reaches 8190 bytes ends there and the next byte begins
// the next line.
#include <zyn/txtfile.h>

#include <cstring>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include "runtime/gsv.h"

namespace {

constexpr int32_t kBufferSize = 16384;
constexpr int32_t kMaxLine = 8190;
constexpr int kDeleteWhenFreed = 16;

}  // namespace

struct TxtFile {
  Gsv* gsv;
  uint32_t handle;
  char* name;          // kept only when the file is to be deleted
  char* buffer;        // kBufferSize bytes
  int32_t buffer_len;  // bytes in the buffer
  int32_t buffer_pos;  // next byte to use
  int32_t before;      // file offset of the buffer's first byte
  int32_t offset;      // file offset of the next read
  bool end;            // no more bytes
  bool skip_lf;        // the last line ended with CR: a following LF belongs to it
  char* line;          // the line handed out last
  int32_t line_cap;
};

namespace {

bool Refill(TxtFile* r) {
  if (r->end) return false;
  r->before = r->offset;
  r->buffer_pos = 0;
  r->buffer_len = 0;
  int32_t n = KCT_read(r->gsv, r->handle, r->offset, kBufferSize, r->buffer);
  if (n < 1) {
    r->end = true;
    return false;
  }
  r->buffer_len = n;
  r->offset += n;
  return true;
}

bool Grow(TxtFile* r, int32_t need) {
  if (need <= r->line_cap) return true;
  int32_t cap = r->line_cap < 1024 ? 1024 : r->line_cap * 2;
  while (cap < need) cap *= 2;
  char* grown = static_cast<char*>(
      r->line == nullptr ? HEAP_alloc_huge(r->gsv, nullptr, cap, HEAP_NO_ZERO)
                         : HEAP_realloc_huge(r->gsv, nullptr, r->line, cap, HEAP_NO_ZERO));
  if (grown == nullptr) {
    MSG_message(r->gsv, MCLASS_ERROR, TXT_E_NOMEM);
    return false;
  }
  r->line = grown;
  r->line_cap = cap;
  return true;
}

}  // namespace

extern "C" {

ZYN_API int TxtFileNew(Gsv* gsv, TxtFile** reader, const char* name) {
  return TxtFileNewAux(gsv, reader, name, 0);
}

ZYN_API int TxtFileNewAux(Gsv* gsv, TxtFile** reader, const char* name, int option) {
  if (reader == nullptr) return -2;
  *reader = nullptr;
  if (name == nullptr) return MSG_message(gsv, MCLASS_ERROR, TXT_E_OPEN, ""), -2;
  auto* r = static_cast<TxtFile*>(HEAP_alloc(gsv, nullptr, sizeof(TxtFile), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  memset(r, 0, sizeof *r);
  r->gsv = gsv;
  r->buffer = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, kBufferSize, HEAP_NO_ZERO));
  bool borrowed = false;
  bool ok = r->buffer != nullptr;
  if (ok && option & kDeleteWhenFreed) {
    r->name = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
    ok = r->name != nullptr;
  }
  // One descriptor of the pool's budget is ours while the file is open.
  if (ok) ok = borrowed = KDEV_borrow_fptr(gsv, 1) >= 0;
  if (ok) ok = KCT_attach(gsv, 3, 0, &r->handle, name, KCT_MODE_QUIET, 0, nullptr) >= 0;
  if (!ok) {
    if (borrowed) KDEV_borrow_fptr(gsv, -1);
    HEAP_free_huge(gsv, nullptr, r->buffer);
    HEAP_free(gsv, nullptr, r->name);
    HEAP_free(gsv, nullptr, r);
    MSG_message(gsv, MCLASS_ERROR, TXT_E_OPEN, name);
    return -2;
  }
  *reader = r;
  return 0;
}

ZYN_API int TxtFileRead(TxtFile* r, const char** text, int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (r == nullptr) return -1;
  int32_t len = 0;
  bool any = false;  // a line end or a byte was seen: there is a line
  for (;;) {
    if (r->buffer_pos >= r->buffer_len && !Refill(r)) break;
    char c = r->buffer[r->buffer_pos];
    if (r->skip_lf) {
      r->skip_lf = false;
      if (c == '\n') {
        ++r->buffer_pos;
        continue;
      }
    }
    if (c == '\n' || c == '\r') {
      ++r->buffer_pos;
      r->skip_lf = c == '\r';
      any = true;
      break;
    }
    if (len == kMaxLine) {
      any = true;
      break;
    }
    if (!Grow(r, len + 2)) {
      r->end = true;
      break;
    }
    r->line[len++] = c;
    ++r->buffer_pos;
    any = true;
  }
  if (!any && len == 0) return -1;
  if (!Grow(r, len + 1)) return -1;
  r->line[len] = '\0';
  if (text != nullptr) *text = r->line;
  if (length != nullptr) *length = len;
  return 0;
}

ZYN_API int32_t TxtFileTell(TxtFile* r, int32_t* position) {
  int32_t at = r == nullptr ? -1 : r->before + r->buffer_pos;
  if (position != nullptr) *position = at;
  return at;
}

ZYN_API int TxtFileFree(TxtFile* r) {
  if (r == nullptr) return 0;
  Gsv* gsv = r->gsv;
  int rc = 0;
  if (r->handle != 0 && KCT_close(gsv, r->handle, 0) < 0) rc = -2;
  KDEV_borrow_fptr(gsv, -1);
  if (r->name != nullptr) {
    IO_delete(gsv, r->name, 0);
    HEAP_free(gsv, nullptr, r->name);
  }
  HEAP_free_huge(gsv, nullptr, r->buffer);
  HEAP_free_huge(gsv, nullptr, r->line);
  HEAP_free(gsv, nullptr, r);
  return rc;
}

}  // extern "C"
