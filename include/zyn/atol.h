/* The number reader shared by configuration values, field specifications and API arguments. */
#ifndef ZYN_ATOL_H
#define ZYN_ATOL_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* The number text begins with, after blanks, tabs and line feeds: hexadecimal after x, X, 0x or
 * 0X; else an optional '-' and decimal digits. No '+', no octal; values wrap modulo 2^32. */
ZYN_API int32_t STR_atol(const char* text);

ZYN_END_DECLS

#endif
