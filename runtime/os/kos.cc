// Memory, commands and process exit of the operating-system layer.
#include <stdlib.h>
#include <sys/wait.h>

#include <zyn/kos.h>

extern "C" {

ZYN_API void* kos_malloc(size_t size) {
  return malloc(size);
}
// No page alignment is promised; the same as kos_malloc.
ZYN_API void* kos_valloc(size_t size) {
  return malloc(size);
}
ZYN_API void* kos_calloc(size_t count, size_t size) {
  return calloc(count, size);
}
ZYN_API void* kos_realloc(void* block, size_t size) {
  return realloc(block, size);
}
ZYN_API void kos_free(void* block) {
  free(block);
}

ZYN_API int kos_system(const char* command) {
  int status = ::system(command);
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return status;
}

ZYN_API void kos_exit(int status) {
  ::exit(status);
}

}  // extern "C"
