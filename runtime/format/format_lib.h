// The formatting engine's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_FORMAT_FORMAT_LIB_H
#define ZYN_RUNTIME_FORMAT_FORMAT_LIB_H

#include <stdarg.h>

#include <zyn/format.h>

// The arguments format takes, in the order it takes them from the argument list: one digit per
// argument, '1' an int, '2' a long, '3' a text, '4' a float's address, '5' a stamp's address,
// into out (size bytes, ending in a zero byte). Returns the number of arguments, or -2 (and an
// empty out) for a format that is invalid or takes more than size - 1 of them. Nothing is
// formatted or reported, so a format read from a data file can be checked against what the
// caller of its code passes before it is ever used.
int StrFormatArguments(const char* format, char* out, int size);

// Formats into a 256-byte line and, when the result filled it, again into larger buffers (up to
// 1 MiB) so that a long value never loses its tail, then hands the text to write with slot.
// Returns what write returns, a negative formatter result, or -2.
int StrVFormatWrite(Gsv* gsv, int slot, const char* format, va_list args,
                    int (*write)(Gsv* gsv, const char* text, int slot));

#endif
