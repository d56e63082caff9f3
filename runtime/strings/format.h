/* The formatting engine: all text of the system is formatted here, never through the platform's
 * formatting functions.
 *
 * The engine writes into a caller's buffer of size bytes (the NUL included) and never beyond it:
 * the output is always NUL-terminated and at most size - 1 bytes long.
 *
 * Argument model (LP64): each conversion reads exactly one argument whose C type its letter fixes:
 *   d i             int                      u o x X r R   unsigned int
 *   c               int (its low byte)       p P           unsigned int (eight hex digits)
 *   s S v           const char*              m             int (a message code)
 *   f               const void* (an 8-byte portable float)
 *   t               uint32_t* (a millisecond stamp)
 * The modifier l makes d i u o x X read long / unsigned long instead, so that pointer-width values
 * (addresses in traces) are printed whole. Positional conversions (%$1d ... %$9s, %$$s) learn
 * every argument's type from the format before they fetch, then fetch in number order.
 *
 * Any number of threads may format at once: the engine keeps its state in the call. */
#ifndef ZYN_RUNTIME_STRINGS_FORMAT_H
#define ZYN_RUNTIME_STRINGS_FORMAT_H

#include "api/zyn_base.h"

ZYN_BEGIN_DECLS

/* Provider of positional number 0: called as (gsv, context, conversion letter, out value); it
 * returns 0 when it delivered a value (a number for d u x X, a const char* for s), anything else
 * to refuse, which makes the format invalid. */
typedef int (*StrFormatProvider)(Gsv* gsv, uintptr_t context, int letter, uintptr_t* value);

/* Formats into buffer. Returns the length written (without the NUL); -2 for an invalid or null
 * format; 0 when size is below 1. gsv may be null (single-byte default character set; then m, v
 * and f have no session to draw on). */
ZYN_API int STR_sprintf(Gsv* gsv, char* buffer, int size, const char* format, ...);
ZYN_API int STR_vsprintf(Gsv* gsv, char* buffer, int size, const char* format, va_list arguments);
ZYN_API int STR_vsprintf_aux(Gsv* gsv, char* buffer, int size, const char* format,
                             va_list arguments, StrFormatProvider provider, uintptr_t context);

ZYN_END_DECLS

#endif
