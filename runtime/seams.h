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

struct Tstr;
struct LexStd;

// ---- Queries (query): the free-text query lexer. ----

// The lexer object of free-text queries for the rule stage; the stand-in gives the standard
// lexer object over the built-in lexer. 0, or -2 when no memory.
int LexFtqNew(Gsv* gsv, struct LexStd** out);

// ---- Summaries (docpipe): the summarizer stage. ----

// The "Summarizer" stage with its settings record (or null); the stand-in has none to make:
// -2 with *stream null after DOCPIPE_E_NO_STAGE naming it.
int16_t TstrSumNew(Gsv* gsv, struct Tstr** stream, const void* settings);

#endif
