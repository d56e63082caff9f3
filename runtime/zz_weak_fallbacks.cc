// TEMPORARY: crude weak fallbacks so the library links while packages are written in parallel.
// Deleted before commit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gsv.h"
#include "runtime/memory/heap.h"
#include "runtime/memory/mem.h"
#include "runtime/messages/msg.h"
#include "runtime/strings/format.h"

// Forwards formatting and memory calls to the C library, while most of the remaining entry points
// just return fixed values. The variadic functions pack their arguments for the va_list versions,
// and messages end at the handler that MsgHandlerSet stored in the Gsv. Weak linkage lets a normal
// definition of the same symbol win at link time.
#define W extern "C" __attribute__((weak, visibility("default")))

W int STR_vsprintf_aux(Gsv*, char* b, int n, const char* f, va_list a, StrFormatProvider,
                       uintptr_t) {
  // With no room nothing is written, not even a NUL. Otherwise the result is vsnprintf's, the
  // length of the whole text: ten characters with n = 4 store three and return 10.
  if (n < 1) return 0;
  if (!f) return -2;
  return vsnprintf(b, n, f, a);
}
W int STR_vsprintf(Gsv* g, char* b, int n, const char* f, va_list a) {
  return STR_vsprintf_aux(g, b, n, f, a, nullptr, 0);
}
W int STR_sprintf(Gsv* g, char* b, int n, const char* f, ...) {
  va_list a;
  va_start(a, f);
  int r = STR_vsprintf(g, b, n, f, a);
  va_end(a);
  return r;
}
W int MSG_messagev(Gsv* g, int c, int code, va_list a) {
  // The code is returned whether or not a message is delivered, so a caller can pass the result on
  // as its own status.
  if (!g || !g->msg.handler || code == 0) return code;
  char t[256] = "";
  // Codes -3 and -5 carry a format followed by its arguments. Code -4 carries plain text, printed
  // through %s so that a percent sign in it is not read as a format. Other codes leave the
  // argument list untouched. Text is cut at 255 characters.
  if (code == -3 || code == -5) {
    const char* f = va_arg(a, const char*);
    vsnprintf(t, sizeof t, f, a);
  } else if (code == -4) {
    snprintf(t, sizeof t, "%s", va_arg(a, const char*));
  } else {
    snprintf(t, sizeof t, "message %d", code);
  }
  g->msg.handler(g, g->msg.handler_arg, c, code, "", t);
  return code;
}
W int MSG_message(Gsv* g, int c, int code, ...) {
  va_list a;
  va_start(a, code);
  int r = MSG_messagev(g, c, code, a);
  va_end(a);
  return r;
}
// The buffer must have room for 256 bytes, however short the text is.
W char* MSG_text_buf(Gsv*, int code, char* b) {
  snprintf(b, 256, "message %d", code);
  return b;
}
W int MsgPkgInit(Gsv* g, const MsgReplacement*) {
  g->msg.class_mask = 31;
  return 0;
}
W int MsgPkgDestroy(Gsv*) { return 0; }
W int MsgHandlerSet(Gsv* g, MsgHandlerFn f, uintptr_t a) {
  g->msg.handler = f;
  g->msg.handler_arg = a;
  return 0;
}
W int MSG_display_stack(Gsv*) { return 0; }
W void MsgHandlerStdio(Gsv*, uintptr_t, int, int, const char*, const char* t) {
  printf("%s\n", t);
}
W int MEM_initialize(Gsv*, MemAllocFn, MemAllocFn, MemFreeFn, MemReallocFn) { return 0; }
W void* MEM_alloc(Gsv*, uint32_t n, uint32_t) { return calloc(1, n); }
W void MEM_free(Gsv*, void* p, uint32_t) { free(p); }
W void* MEM_realloc(Gsv*, void* p, uint32_t n, uint32_t, uint32_t) { return realloc(p, n); }
// Frees the session record itself, so it must have come from the malloc family and cannot be used
// afterwards.
W void MEM_destroy(Gsv* g) { free(g); }
W int HEAP_pkg_create(Gsv*) { return 0; }
W int HEAP_pkg_destroy(Gsv*) { return 0; }
W int HEAP0_create(Gsv*) { return 0; }
W int HEAP0_destroy(Gsv*) { return 0; }
W int HEAP0_check(Gsv*, int) { return 0; }
// The block is zeroed whatever the flags say, so HEAP_NO_ZERO changes nothing here.
W void* HEAP_alloc(Gsv*, HEAP*, uint32_t n, uint32_t) { return calloc(1, n); }
W int HEAP_free(Gsv*, HEAP*, void* p) {
  free(p);
  return 0;
}
W char* HEAP_strcpy(Gsv*, HEAP*, const char* t, uint32_t) { return strdup(t); }
W int MsgClassPushMask(Gsv* g, int m) {
  int old = g ? g->msg.class_mask : 31;
  // Bit 2 is forced on: a mask of 0 is stored as 2. The former mask is returned so that the caller
  // can put it back.
  if (g) g->msg.class_mask = static_cast<uint16_t>(m | 2);
  return old;
}
W int MsgKdbRead(Gsv*, int, char*, char*, char* t) {
  if (t) t[0] = 0;
  return -2;
}
W int HEAP_destroy(Gsv*, HEAP*) { return 0; }
W void* HEAP_realloc(Gsv*, HEAP*, void* p, uint32_t n, uint32_t) { return realloc(p, n); }
W void* HEAP_alloc_huge(Gsv*, HEAP*, uint32_t n, uint32_t) { return calloc(1, n); }
W int HEAP_free_huge(Gsv*, HEAP*, void* p) {
  free(p);
  return 0;
}
W void* HEAP_realloc_huge(Gsv*, HEAP*, void* p, uint32_t n, uint32_t) { return realloc(p, n); }
W HEAP* HEAP_create(Gsv*, unsigned, unsigned, const char*) {
  return reinterpret_cast<HEAP*>(calloc(1, 16));
}
W int HEAP_check(Gsv*, HEAP*, int) { return 0; }
W char* HEAP_strcpy_big(Gsv*, HEAP*, const char* t, uint32_t) { return strdup(t); }
W int HEAP_protect(Gsv*, HEAP*, int) { return 0; }
