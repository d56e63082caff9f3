/* Portable floating-point numbers: values that are stored the same way on every machine and are
 * computed with in software, without the platform's floating-point unit.
 *
 * Stored form (KFLOAT): 8 bytes in the IEEE 754 binary64 layout, big-endian. Byte 0 bit 7 is the
 * sign (1 negative), the next 11 bits the exponent biased by 1023, the last 52 bits the fraction.
 * An exponent of 2047 marks the invalid value: the result of a failed conversion, an overflow,
 * an underflow or a division by zero. Every operation takes and gives pointers to the 8 stored
 * bytes; an output may be one of the inputs.
 *
 * Results are cut, never rounded: a value keeps the top 52 fraction bits of the 64-bit working
 * mantissa, so a decimal text that has no exact binary value reads slightly below the value the
 * C library would round to.
 *
 * Record-database fields of the decimal-float type hold this form; the formatter's %f and the
 * scanner's %f convert through KFLOAT_export and KFLOAT_import. No state and no locks: any
 * thread may call them. Nothing is reported through messages. */
#ifndef ZYN_KFLOAT_H
#define ZYN_KFLOAT_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define KFLOAT_SIZE 8 /* bytes of the stored form */

/* The stored form, for callers that keep values in structures. */
typedef struct KFLOAT {
  uint8_t bytes[KFLOAT_SIZE];
} KFLOAT;

/* Reads decimal text: white space, an optional sign, digits with at most one decimal point ("."
 * or ","), an optional exponent ("e" or "E", a sign, digits), white space and an optional "%"
 * (the value is a percentage). What follows is not read. 0, or -2 with the 8 bytes cleared (no
 * digit, a second point, or a value out of range). */
ZYN_API int KFLOAT_import(Gsv* gsv, const char* text, void* out);
/* Writes the value as "<integer><point><fraction>" with the fraction's trailing zeros removed
 * ("1500.0", "0.125"), and with "e<exponent>" for magnitudes of 2^31 or more and below 2^-31
 * ("3.0e09"); the point is the current locale's decimal character. 0, or -2 after "ERR" for the
 * invalid value (or a null value).
 * Requires: size is at least 1. */
ZYN_API int KFLOAT_export(Gsv* gsv, const void* value, char* buffer, int size);

/* -1, 0 or 1 as a is below, equal to or above b. */
ZYN_API int KFLOAT_cmp(Gsv* gsv, const void* a, const void* b);
/* out = a op b; an invalid operand, an overflow, an underflow or a division by zero gives the
 * invalid value. Each returns 0. */
ZYN_API int KFLOAT_add(Gsv* gsv, const void* a, const void* b, void* out);
ZYN_API int KFLOAT_subtract(Gsv* gsv, const void* a, const void* b, void* out);
ZYN_API int KFLOAT_multiply(Gsv* gsv, const void* a, const void* b, void* out);
ZYN_API int KFLOAT_divide(Gsv* gsv, const void* a, const void* b, void* out);
/* out = -a for a non-zero valid value; zero and the invalid value are copied as they are. */
ZYN_API int KFLOAT_negate(Gsv* gsv, const void* a, void* out);
/* The value of n. 0. */
ZYN_API int KFLOAT_from_long(Gsv* gsv, int32_t n, void* out);
/* The value truncated toward zero (0 for magnitudes below 1). 0, or -2 with 0 stored for the
 * invalid value and for values outside the range of int32_t. */
ZYN_API int KFLOAT_to_long(Gsv* gsv, const void* a, int32_t* out);

ZYN_END_DECLS

#endif
