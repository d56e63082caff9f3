// The container layer's interface to the rest of the library (not exported).
#ifndef ZYN_STORAGE_KCT_KCT_LIB_H
#define ZYN_STORAGE_KCT_KCT_LIB_H

#include <zyn/kct.h>

// The file layer's kept handle. IO_isfile opens a file on "UIO" to test it; with the kept-handle
// switch on it hands the open handle to this layer, and the next KCT_open of the same name for
// reading (same kind, no options) gets it back without a second open.

// Switches keeping on or off (off closes a kept handle); returns the previous setting.
int KctKeepSwitch(Gsv* gsv, int on);
// Offers an open handle of kind for name. 1: the layer keeps it (and closed any handle kept
// before); 0: the switch is off or the name is too long, the caller still owns the handle.
int KctKeepHandle(Gsv* gsv, int kind, uint32_t handle, const char* name);

#endif
