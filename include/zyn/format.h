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
 * every argument's type from the format before they fetch, then fetch in number order. A number
 * used with two incompatible types (say as s and as d, or as d and as ld), a gap in the numbers,
 * and a positional p or P make the format invalid before any argument is fetched.
 *
 * Pointer conversions: a null s or S prints "<nil>", and so does a null f or t pointer; a null v
 * is the empty name. m, v and f need a session: with a null gsv they give an empty field.
 *
 * An invalid format empties the output, returns -2 and is reported as internal error -3 at
 * class 2 ("STR_sprintf: Invalid format (<format>)"). Once the room is used up the engine stops,
 * so a fault in the part of a format that no longer fits goes unnoticed.
 *
 * Any number of threads may format at once: the engine keeps its state in the call. */
#ifndef ZYN_FORMAT_H
#define ZYN_FORMAT_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Provider of positional number 0: called as (gsv, context, conversion letter, out value) at
 * each use; it returns 0 when it delivered a value, anything else to refuse, which makes the
 * format invalid. The value is read as the letter's type: an integer for d i u o x X c m r R (its
 * low 32 bits unless l was given), a pointer for s S v f t. */
typedef int (*StrFormatProvider)(Gsv* gsv, uintptr_t context, int letter, uintptr_t* value);

/* Formats into buffer. Returns the length written (without the NUL). Size below 1: 0, nothing
 * written. Otherwise a null buffer gives -2; size 1 gives the empty text and 0; an invalid or
 * null format gives -2 (a null format is not reported). gsv may be null (single-byte default
 * character set). Requires: buffer holds size bytes. */
ZYN_API int STR_sprintf(Gsv* gsv, char* buffer, int size, const char* format, ...);
ZYN_API int STR_vsprintf(Gsv* gsv, char* buffer, int size, const char* format, va_list arguments);
ZYN_API int STR_vsprintf_aux(Gsv* gsv, char* buffer, int size, const char* format,
                             va_list arguments, StrFormatProvider provider, uintptr_t context);

ZYN_END_DECLS

#endif
