// The driver package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_DRIVERS_DRVR_LIB_H
#define ZYN_RUNTIME_DRIVERS_DRVR_LIB_H

#include <zyn/drvr.h>

// The table start-up puts into every state block; drivers reach it through the block.
const DrvrFunctionTable* DrvrFunctions(void);

#endif
