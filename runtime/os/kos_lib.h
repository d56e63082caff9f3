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

// A shared lock on [offset, offset + length) of the lock's file (kos_flock_trywrlock's rules; the
// file need only be open for reading): it excludes write locks of other open file descriptions,
// not other shared ones. 0, or -1 (EBUSY when a write lock holds the range).
int kos_flock_tryrdlock(KosLock* lock, uint32_t offset, uint32_t length);

// A second name for an existing file (never replacing an existing new_path: EEXIST then); the
// new name's directory is flushed afterwards. 0/-1.
int kos_link(const char* old_path, const char* new_path);
// Flushes the directory that holds path, so that entries made, renamed or removed in it survive
// a crash. 0/-1.
int kos_sync_dir_of(const char* path);
// Renames in one step as kos_rename does, without flushing the directory: for a run of renames
// in one directory that its caller makes durable with one kos_sync_dir_of. 0/-1.
int kos_rename_unflushed(const char* old_path, const char* new_path);

#endif
