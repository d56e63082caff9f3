// Stand-ins for packages that are not built yet.
//
// A caller of a package that does not exist yet calls the stand-in under the missing package's
// own name and signature, so the caller needs no change when the package lands: the package's
// real definition replaces the one in seams.cc, its header takes the declaration over, and the
// callers include that header instead of this one. The stand-ins are grouped under the package
// that will replace them; each does the least its callers need. A stand-in is called only from
// the layers at or above the package it stands for (ARCHITECTURE.md); the lower ones reach that
// package through a hook. None of these is exported.
#ifndef ZYN_RUNTIME_SEAMS_H
#define ZYN_RUNTIME_SEAMS_H

#include <zyn/base.h>

// ---- query/topics (outline files) ----

struct TopicSetDriver;
// Receives one line of an outline (without its line end); 0 or a failure.
typedef int (*OtlLineSinkFn)(Gsv* gsv, uintptr_t argument, const char* line);
// Writes a topic set (null: the default set), or the tree of root (0: the whole set), as an
// outline: to sink with argument, or without a sink to the file named by argument (a text).
// options bit 0: the stamp and id lines; bit 1: named topics with parents once at top level.
// The stand-in writes nothing: it reports TPC_E_NO_OUTLINE and fails.
int OtlWrite(Gsv* gsv, struct TopicSetDriver* set, uint32_t root, OtlLineSinkFn sink,
             uintptr_t argument, int options);

#endif
