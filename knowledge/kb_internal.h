// The knowledge package's own helpers, shared by its files.
#ifndef ZYN_KNOWLEDGE_KB_INTERNAL_H
#define ZYN_KNOWLEDGE_KB_INTERNAL_H

#include "knowledge/kb_lib.h"

// Whether path names a map file ("@file", or the extension "kbm" in any case).
bool KbIsMapName(const char* path);

#endif
