// Portable floating-point numbers (not exported yet): the conversions between the 8-byte
// big-endian binary64 form and decimal text that the formatter and formatted input use.
#ifndef ZYN_RUNTIME_FLOATS_KFLOAT_LIB_H
#define ZYN_RUNTIME_FLOATS_KFLOAT_LIB_H

#include <zyn/base.h>

// The text of an 8-byte big-endian binary64 value into buffer (size bytes); 0, or -2 after
// writing "ERR" (as much of it as fits) for a null value, a NaN or an infinity.
int KFLOAT_export(Gsv* gsv, const void* value, char* buffer, int size);
// The decimal text (a comma counts as the point) as an 8-byte big-endian binary64 value; 0, or
// -2 with the 8 bytes cleared.
int KFLOAT_import(Gsv* gsv, const char* text, void* out);

#endif
