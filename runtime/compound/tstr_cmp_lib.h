// The compound stream's interface to start-up (not exported).
#ifndef ZYN_RUNTIME_COMPOUND_TSTR_CMP_LIB_H
#define ZYN_RUNTIME_COMPOUND_TSTR_CMP_LIB_H

#include <zyn/base.h>

// Installs the hooks through which the record database, a layer below, reads the "_compound"
// blocks of its descriptors (TstrCmpParseKw), frees them (TstrCmpParseFree) and makes the
// streams of compound fields (TstrCmpNew over a list it keeps).
void TstrCmpHooksInit(Gsv* gsv);

#endif
