// Stand-ins for packages that are not built yet.
//
// A caller of a package that does not exist yet calls the stand-in under the missing package's
// own name and signature, so the caller needs no change when the package lands: the package's
// real definition replaces the one in seams.cc, its header takes the declaration over, and the
// callers include that header instead of this one. The stand-ins are grouped under the package
// that will replace them; each does the least its callers need. A stand-in is called only from
// the layers at or above the package it stands for (ARCHITECTURE.md); the lower ones reach that
// package through a hook. None of these is exported.
//
// Today the callers are the public API's core set-up and sessions (api/), and the document
// pipeline's builder and lexer stages (docpipe/): what they do with a stand-in's result is what
// they will do with the real package's.
#ifndef ZYN_RUNTIME_SEAMS_H
#define ZYN_RUNTIME_SEAMS_H

#include <zyn/base.h>

struct ZynCore;
struct ZynSession;
struct ZynCollection;
struct ZynQHistory;
struct ZynDocSource;

// ---- collection (maintenance: backup) ----

// The work of BACKUP (started only from a submission). Stand-in: -2 (without a message: the
// stand-in has no session-global state to report through).
int zynBkupArgsRead(ZynCore* core, ZynCollection* collection, const char* file,
                    uint32_t transaction);

#endif
