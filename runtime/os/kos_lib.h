// The operating-system layer's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_OS_KOS_LIB_H
#define ZYN_RUNTIME_OS_KOS_LIB_H

#include <zyn/kos.h>

// A second name for an existing file (never replacing an existing new_path: EEXIST then); the
// new name's directory is flushed afterwards. 0/-1.
int kos_link(const char* old_path, const char* new_path);
// Flushes the directory that holds path, so that entries made, renamed or removed in it survive
// a crash. 0/-1.
int kos_sync_dir_of(const char* path);

#endif
