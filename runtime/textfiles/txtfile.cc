// Text-file readers: a thin wrapper over a line stream of the token package's file source
// (<zyn/tstr.h>), which does the reading, the line ends and the long-line rule.
#include <zyn/txtfile.h>

#include <zyn/heap.h>
#include <zyn/tstr.h>

struct TxtFile {
  Gsv* gsv;
  Tstr* stream;    // kind 2: Line tokens
  ZynToken* line;  // the line handed out last, freed by the next read
};

extern "C" {

ZYN_API int TxtFileNew(Gsv* gsv, TxtFile** reader, const char* name) {
  return TxtFileNewAux(gsv, reader, name, 0);
}

ZYN_API int TxtFileNewAux(Gsv* gsv, TxtFile** reader, const char* name, int option) {
  if (reader == nullptr) return -2;
  *reader = nullptr;
  auto* r = static_cast<TxtFile*>(HEAP_alloc(gsv, nullptr, sizeof(TxtFile), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  r->gsv = gsv;
  r->line = nullptr;
  if (TstrFileNew(gsv, &r->stream, name, TSTR_FILE_LINES | (option & TSTR_FILE_DELETE), 0,
                  TSTR_FILE_WHOLE) != TSTR_OK) {
    HEAP_free(gsv, nullptr, r);
    return -2;
  }
  *reader = r;
  return 0;
}

ZYN_API int TxtFileRead(TxtFile* r, const char** text, int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (r == nullptr) return -1;
  TokenFree(r->line);
  r->line = nullptr;
  ZynToken* t = nullptr;
  while (TstrCallGet(r->stream, &t) == TSTR_OK) {
    if (t->type == TOKEN_LINE) {
      r->line = t;
      if (text != nullptr) *text = t->text;
      if (length != nullptr) *length = t->length;
      return 0;
    }
    TokenFree(t);
  }
  return -1;
}

ZYN_API int32_t TxtFileTell(TxtFile* r, int32_t* position) {
  int32_t at = r == nullptr ? -1 : TstrFileTell(r->stream, 0);
  if (position != nullptr) *position = at;
  return at;
}

ZYN_API int TxtFileFree(TxtFile* r) {
  if (r == nullptr) return 0;
  TokenFree(r->line);
  int rc = TstrCallDest(r->stream) == TSTR_OK ? 0 : -2;
  HEAP_free(r->gsv, nullptr, r);
  return rc;
}

}  // extern "C"
