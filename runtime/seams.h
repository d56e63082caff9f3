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

// ---- Record database (storage/kdb). ----

int KDBE_initialize(Gsv* gsv);

// Filter stages (<zyn/tstrflt.h>, which exports it): until the document pipeline installs its
// factory no filter exists, and every specification is reported as unknown (TSTR_E_NO_FILTER).
struct Tstr;
ZYN_EXTERN_C int TstrFltNew(Gsv* gsv, struct Tstr** stream, const char* specification,
                            int* reads_files);

#endif
