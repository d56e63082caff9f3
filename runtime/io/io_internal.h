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
  int legacy_added;        /* the legacy directory joined the paths (once per session) */
  IoLock* locks;           /* held lock files, newest first (<zyn/dir.h>) */
  char tmp[IO_NAME_SIZE];  /* temporary-directory prefix, then the generated name */
  int tmp_len;             /* bytes of the prefix, its `/` included; 0 when none */
  char near[IO_NAME_SIZE]; /* names generated beside a file or in a given directory */
  uint32_t tmp_seed;
  uint32_t tmp_counter;
  char root[64];     /* IO_getroot */
  char* install_dir; /* session-heap copy, null until found */
  HEAP* heap;        /* "IO": file-name objects */
  uint32_t kos_context;
};

// The session's file-creation mask (word 2 of the running task's environment), or -1 when the
// session has no task environment yet.
int IoSessionMask(Gsv* gsv);

// Releases and forgets every lock the session still holds (tear-down).
void IoLocksRelease(Gsv* gsv);

#endif
