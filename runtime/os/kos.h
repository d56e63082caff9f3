/* The operating-system layer: the only code of the system that calls the platform.
 *
 * Primitives keep POSIX conventions: a failing call returns -1 (or null) and leaves the error
 * number in errno. None reports a message. */
#ifndef ZYN_RUNTIME_OS_KOS_H
#define ZYN_RUNTIME_OS_KOS_H

#include "api/zyn_base.h"

ZYN_BEGIN_DECLS

ZYN_API void* kos_malloc(size_t size);
ZYN_API void* kos_valloc(size_t size);
ZYN_API void* kos_calloc(size_t count, size_t size);
ZYN_API void* kos_realloc(void* block, size_t size);
ZYN_API void kos_free(void* block);

/* Writes count bytes at the current position; bytes written or -1. Loops over short writes and
 * interruptions. */
ZYN_API int kos_write(int fd, const void* buffer, int count);
/* Runs a command through the platform's command processor; its exit status. */
ZYN_API int kos_system(const char* command);
/* Ends the process at once with the status. */
ZYN_API void kos_exit(int status) __attribute__((noreturn));

ZYN_END_DECLS

#endif
