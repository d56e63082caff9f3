/* Formatted input and escaped text: the system's scanner of small fixed forms (STR_sscanf), the
 * backslash-escape decoder and encoder of whole texts (STR_strParse, STR_strUnparse), and the
 * decoder of one escape sequence that readers share (STR_backslash).
 *
 * Escapes: \b 8, \f 12, \n 10, \r 13, \t 9, \v 11, octal digits, x and hexadecimal digits; any
 * other escaped character stands for itself. Only STR_backslash knows \e (27) and the escaped
 * line end. No state of their own. */
#ifndef ZYN_SCAN_H
#define ZYN_SCAN_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Conversions %[*][width][l|h]letter with letters d, x, X (int32_t*, int16_t* with h), f (an
 * 8-byte portable float), s (char*, characters and a NUL: give a width no larger than the buffer
 * less one; formats read from data files are checked when loaded) and n (int32_t*, always stored
 * and counted). Returns the number of values stored, -1 when the input stopped matching before
 * the first conversion, -2 for a null input or format or an invalid format. */
ZYN_API int STR_sscanf(Gsv* gsv, const char* input, const char* format, ...);

/* Decodes the escapes of text into out (size bytes, NUL included); the bytes written, or -2 for
 * a null text (out empty). */
ZYN_API int STR_strParse(Gsv* gsv, char* out, int size, const char* text);
/* Writes text into out with escapes; returns the position in text of the first character not
 * written (its end when all fitted); a null text gives null. */
ZYN_API const char* STR_strUnparse(Gsv* gsv, char* out, int size, const char* text);

/* reader(gsv, context): the next character, or -1 at the end. */
typedef int (*StrReaderFn)(Gsv* gsv, uintptr_t context);
/* Decodes the escape after a backslash the caller has read: the character value, -1 at the end,
 * 256 for an escaped line end, STR_E_ESCAPE for a malformed escape. *pending receives the character
 * that ended an octal escape (-1 when the input ended there; 0 otherwise); the caller treats it
 * as its next character. */
ZYN_API int STR_backslash(Gsv* gsv, StrReaderFn reader, uintptr_t context, int* pending);

ZYN_END_DECLS

#endif
