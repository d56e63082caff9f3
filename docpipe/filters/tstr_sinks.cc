// The nil stream, the to-file stream and the sinks that drain a stream into a named or a
// temporary file. A temporary file is created exclusively (a name that exists already, a planted
// file or a link, is never opened) and deleted again on every failure.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/tstrfmt.h>

namespace {

// Fresh names are tried this often when another process takes one between naming and creating.
constexpr int kTempTries = 8;

int16_t NilGet(Tstr* s, ZynToken** token) {
  ZynToken* t = TstrUseOneToken(s);
  t->type = TOKEN_EOF;
  *token = t;
  return TSTR_OK;
}

struct ToFile {
  Tstr head;
  char* name;       // the temporary file, session heap
  uint32_t handed;  // its Buffer token went out
};

int16_t ToFileInit(Tstr*, TstrInitArgs*) {
  return TSTR_FAIL;  // it drained its source at creation: nothing to start again
}

int16_t ToFileGet(Tstr* s, ZynToken** token) {
  auto* f = reinterpret_cast<ToFile*>(s);
  *token = nullptr;
  if (f->handed) return TSTR_END;
  f->handed = 1;
  ZynToken* t = TstrUseOneToken(s);
  t->type = TOKEN_BUFFER;
  t->text = f->name;
  t->length = static_cast<int32_t>(strlen(f->name));
  t->payload1 = static_cast<uintptr_t>(t->length);
  t->payload2 = reinterpret_cast<uintptr_t>(f->name);
  *token = t;
  return TSTR_OK;
}

int16_t ToFileDest(Tstr* s) {
  auto* f = reinterpret_cast<ToFile*>(s);
  if (f->name != nullptr) {
    IO_delete(s->session, f->name, 0);
    HEAP_free(s->session, nullptr, f->name);
    f->name = nullptr;
  }
  return TstrDefaultDest(s);
}

// Opens a new temporary file exclusively; its name into out (IO_NAME_SIZE bytes). The handle,
// or 0 after the report.
uint32_t CreateTemp(Gsv* gsv, char* out) {
  for (int i = 0; i < kTempTries; ++i) {
    const char* name = IO_gentmp(gsv);
    if (name == nullptr || strlen(name) >= IO_NAME_SIZE) break;
    strcpy(out, name);
    const bool last = i + 1 == kTempTries;
    uint32_t handle = IO_open(gsv, out, 2 | IO_MODE_EXCL | (last ? 0 : IO_MODE_QUIET));
    if (handle != 0) return handle;
  }
  out[0] = '\0';
  MSG_message(gsv, MCLASS_ERROR, TSTR_E_FMT_TEMP);
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrNilNew(Gsv* gsv, Tstr** stream) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(Tstr), "Nil") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  s->get = NilGet;
  *stream = s;
  return TSTR_OK;
}

ZYN_API int16_t TstrToFileNew(Gsv* gsv, Tstr** stream, Tstr* source) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(ToFile), "ToFile") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  auto* f = reinterpret_cast<ToFile*>(s);
  s->init = ToFileInit;
  s->get = ToFileGet;
  s->dest = ToFileDest;
  // TstrIntoTemp gives the name in a session-heap block of its own, which the stream keeps.
  if (TstrIntoTemp(gsv, &f->name, source, nullptr) != 0) {
    TstrCallDest(s);
    return TSTR_FAIL;
  }
  *stream = s;
  return TSTR_OK;
}

ZYN_API int TstrIntoFname(Gsv* gsv, const char* name, Tstr* source, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (name == nullptr) return -2;
  uint32_t handle = IO_open(gsv, name, 2);
  if (handle == 0) return -2;
  int r = TstrIntoKct(gsv, handle, source, count);
  if (IO_close(gsv, handle) < 0) r = -2;
  return r < 0 ? -2 : 0;
}

ZYN_API int TstrIntoTemp(Gsv* gsv, char** name, Tstr* source, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (name == nullptr) return -2;
  char path[IO_NAME_SIZE];
  uint32_t handle = CreateTemp(gsv, path);
  if (handle == 0) return -2;
  int r = TstrIntoKct(gsv, handle, source, count);
  if (IO_close(gsv, handle) < 0) r = -2;
  if (r < 0) {
    IO_delete(gsv, path, 0);  // a file that could not be written whole is not left behind
    return -2;
  }
  if (*name == nullptr) {
    *name = HEAP_strcpy(gsv, nullptr, path, HEAP_NO_COLOR);
    if (*name == nullptr) {
      IO_delete(gsv, path, 0);
      MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
      return -2;
    }
  } else {
    memcpy(*name, path, strlen(path) + 1);
  }
  return 0;
}

}  // extern "C"
