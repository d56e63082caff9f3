// The operating-system layer's interface to the rest of the library (not exported): primitives
// that only the packages of this library need.
#ifndef ZYN_RUNTIME_OS_KOS_LIB_H
#define ZYN_RUNTIME_OS_KOS_LIB_H

#include <zyn/kos.h>

// Status of the entry itself (a link is not followed); 0/-1. Temporary names are checked with it.
int kos_lstat(const char* path, KosStat* status);

// The calling thread's creation mask (kos_umask).
int KosCreationMask();

// The process id.
int kos_getpid();

// The process-wide slot that holds the running thread's record of the thread package: made once
// (0, or -2 when the platform refuses), then read and written by the calling thread.
int kos_thread_slot_init();
void* kos_thread_slot_get();
int kos_thread_slot_set(void* value);

// A second name for an existing file (never replacing an existing new_path: EEXIST then); the
// new name's directory is flushed afterwards. 0/-1.
int kos_link(const char* old_path, const char* new_path);
// Flushes the directory that holds path, so that entries made, renamed or removed in it survive
// a crash. 0/-1.
int kos_sync_dir_of(const char* path);

#endif
