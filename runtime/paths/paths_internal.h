// The paths package's state; reached through gsv->paths by this folder only.
#ifndef ZYN_RUNTIME_PATHS_PATHS_INTERNAL_H
#define ZYN_RUNTIME_PATHS_PATHS_INTERNAL_H

#include <zyn/fname.h>

#include "runtime/gsv.h"

struct PathsPkg {
  HEAP* heap;               // "IO": file-name objects
  char tmp[IO_NAME_SIZE];   // temporary-directory prefix, then the generated name
  int tmp_len;              // bytes of the prefix, its `/` included; 0 when none
  char near[IO_NAME_SIZE];  // names generated beside a file or in a given directory
  uint32_t tmp_seed;
  uint32_t tmp_counter;
  char root[64];      // IO_getroot
  char* install_dir;  // session-heap copy, null until found
};

#endif
