// The compound stream's interface to start-up (not exported).
#ifndef ZYN_RUNTIME_COMPOUND_TSTR_CMP_LIB_H
#define ZYN_RUNTIME_COMPOUND_TSTR_CMP_LIB_H

#include <zyn/base.h>

// Start-up: installs the hooks through which the record database parses the "_compound" blocks
// of its descriptors, frees them and reads compound fields as streams; 0.
int TstrCmpPkgInit(Gsv* gsv);

#endif
