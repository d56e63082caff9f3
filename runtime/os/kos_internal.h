// The operating-system layer's own parts: the system-call table in force and the filling of
// status records.
#ifndef ZYN_RUNTIME_OS_KOS_INTERNAL_H
#define ZYN_RUNTIME_OS_KOS_INTERNAL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <zyn/kos.h>

#include "runtime/os/kos_lib.h"

// The table every primitive calls through.
const KosSyscalls& KosSys();

// Fills a status record from the platform's.
void KosFillStat(const struct stat& from, KosStat* to);

#endif
