// The compound stream's interface to start-up (not exported).
#ifndef ZYN_RUNTIME_COMPOUND_TSTR_CMP_LIB_H
#define ZYN_RUNTIME_COMPOUND_TSTR_CMP_LIB_H

#include <zyn/base.h>

struct TstrCmpItem;

// TstrDftParse for a definition the installation itself provides (one found along its
// configuration folders): read as configuration, so its "system" members run. A definition that
// came with a collection is read with TstrDftParse, as data. 0 with *list, or -2 with *list null.
int TstrDftParseTrusted(Gsv* gsv, struct TstrCmpItem** list, const char* file);

// Start-up: installs the hooks through which the record database parses the "_compound" blocks
// of its descriptors, frees them and reads compound fields as streams; 0.
int TstrCmpPkgInit(Gsv* gsv);

#endif
