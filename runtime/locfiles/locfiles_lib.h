// The locale-file package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_LOCFILES_LOCFILES_LIB_H
#define ZYN_RUNTIME_LOCFILES_LOCFILES_LIB_H

#include <zyn/base.h>

// Start-up: installs the hooks through which the character-set package reads descriptions and
// the locale package finds and reads locale files; 0.
int LocFilesPkgInit(Gsv* gsv);

#endif
