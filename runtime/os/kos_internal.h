// Library-internal parts of the operating-system layer: the system-call table in force and the
// primitives that only the layers of this library need (none of them is exported).
#ifndef ZYN_RUNTIME_OS_KOS_INTERNAL_H
#define ZYN_RUNTIME_OS_KOS_INTERNAL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <zyn/kos.h>

// The table every primitive calls through.
const KosSyscalls& KosSys();

// Fills a status record from the platform's.
void KosFillStat(const struct stat& from, KosStat* to);

// Status of the entry itself (a link is not followed); 0/-1. Temporary names are checked with it.
int kos_lstat(const char* path, KosStat* status);

// The calling thread's creation mask (kos_umask).
int KosCreationMask();

// The process id.
int kos_getpid();

#endif
