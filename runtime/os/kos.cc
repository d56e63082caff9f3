// Memory, console output, commands and process exit of the operating-system layer.
#include "runtime/os/kos.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

ZYN_API int kos_write(int fd, const void* buffer, int count) {
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  const char* p = static_cast<const char*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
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
