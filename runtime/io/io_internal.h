// Library-internal parts of the file layer: the package state reached through gsv->io, and the
// session's file-creation mask.
#ifndef ZYN_RUNTIME_IO_IO_INTERNAL_H
#define ZYN_RUNTIME_IO_IO_INTERNAL_H

#include <zyn/io.h>
#include <zyn/search.h>

struct IoLock;

// The file package state, reached through gsv->io.
struct IoPkg {
  IoPath* data_path; /* search-path lists (<zyn/search.h>) */
  IoPath* prog_path;
  IoPath* install_path;
  int legacy_added; /* the legacy directory joined the paths (once per session) */
  IoLock* locks;    /* held lock files, newest first (<zyn/dir.h>) */
  uint32_t kos_context;
};

// Releases and forgets every lock the session still holds (tear-down).
void IoLocksRelease(Gsv* gsv);

#endif
