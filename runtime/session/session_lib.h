// The session core's interface to the rest of the library (not exported): the registry of live
// state blocks and the output that lower packages send to the file layer's slots.
#ifndef ZYN_RUNTIME_SESSION_SESSION_LIB_H
#define ZYN_RUNTIME_SESSION_SESSION_LIB_H

#include <stdarg.h>

#include <zyn/base.h>

#include "runtime/gsv.h"

// True when gsv is a block that start-up handed out and tear-down has not freed yet.
bool GsvIsRegistered(const Gsv* gsv);
// True when gsv is a live block of this process (registered, and marker and seed match).
bool GsvIsLive(const Gsv* gsv);
// The process-wide seed (0 until the first start-up makes it).
uint32_t GsvProcessSeed();
// Makes the process seed from candidate unless it is made already; returns the seed.
uint32_t GsvMakeProcessSeed(uint32_t candidate);
// Start-up registers a block once it is the state; tear-down unregisters it before freeing it.
void GsvRegister(const Gsv* gsv);
void GsvUnregister(const Gsv* gsv);

// Text to output slot 1, 2 or 3 through the file layer's output hook; without the file layer
// (before it starts, or for a null state) to the console, slots 2 and 3 as errors.
int UtlOutput(Gsv* gsv, const char* text, int slot);
// Formatted (STR_vsprintf) to the slot as UtlOutput; a result too long for a 256-byte line is
// formatted again in a larger buffer, so nothing is cut.
int UtlOutputf(Gsv* gsv, int slot, const char* format, ...);
int UtlVOutputf(Gsv* gsv, int slot, const char* format, va_list args);

#endif
