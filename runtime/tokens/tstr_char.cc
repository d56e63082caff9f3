// The character reader: the bytes of a stream's Line and Buffer tokens one at a time, with the
// end of each Line read as a line feed. A token of another type stops the walk: it waits in the
// reader's pending field until the caller takes it.
//
// A text is walked by its length, so a NUL inside a line is read as the byte 0 and the rest of
// the line is not lost.
#include <cstring>

#include "runtime/tokens/tstr_internal.h"

extern "C" {

ZYN_API void TstrCharGetInit(TstrCharReader* reader, Tstr** stream) {
  if (reader == nullptr) return;
  memset(reader, 0, sizeof *reader);
  reader->stream = stream;
}

ZYN_API int TstrCharGetNext(Gsv*, TstrCharReader* r) {
  if (r == nullptr) return TSTR_FAIL;
  for (;;) {
    if (r->current != nullptr) {
      if (r->position < r->length) return static_cast<unsigned char>(r->text[r->position++]);
      uint16_t type = r->current->type;
      TokenFree(r->current);
      r->current = nullptr;
      r->text = nullptr;
      r->position = r->length = 0;
      if (type == TOKEN_LINE) return '\n';
      if (type != TOKEN_BUFFER) return 0;
      continue;
    }
    if (r->pending != nullptr) return TSTR_CHAR_TOKEN;
    if (r->stream == nullptr) return TSTR_FAIL;
    ZynToken* t = nullptr;
    int16_t status = TstrCallGet(*r->stream, &t);
    if (status < 0) return status;
    if (t == nullptr) return TSTR_FAIL;  // a stream must hand out a token with status 0
    if (t->type == TOKEN_LINE) {
      r->text = t->text;
      r->length = t->text != nullptr && t->length > 0 ? t->length : 0;
    } else if (t->type == TOKEN_BUFFER) {
      r->text = reinterpret_cast<const char*>(t->payload2);
      r->length = r->text != nullptr ? static_cast<int32_t>(t->payload1) : 0;
      if (r->length <= 0) {
        TokenFree(t);
        continue;
      }
    } else {
      r->pending = t;
      return TSTR_CHAR_TOKEN;
    }
    r->current = t;
    r->position = 0;
  }
}

ZYN_API void TstrCharGetDest(TstrCharReader* reader) {
  if (reader == nullptr) return;
  TokenFree(reader->current);
  TokenFree(reader->pending);
  memset(reader, 0, sizeof *reader);
}

}  // extern "C"
