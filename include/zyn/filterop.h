/* Filter-operator tests: a document's field value against a bound under a filter operator of the
 * topic-operator vocabulary (<zyn/tpop.h>), one test per value type, the document
 * security test, and the splitting of a written filter into field name, operator and value.
 *
 * Every test takes the operator code: its low byte selects the operator, the Not modifier
 * negates the outcome of an operator the test supports, and the Case modifier makes string
 * comparisons case-sensitive. Outcomes are 1 (passes) or 0. An operator a test does not support
 * gives 0 whatever the Not modifier, and so does a value the test cannot compare (see each test).
 *
 * No state of their own: the tests read the session's locale, character set and GMT offset;
 * callers are serialised by the API semaphore. */
#ifndef ZYN_FILTEROP_H
#define ZYN_FILTEROP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Strings, in the current character set; a length below 0 means the string's own length, a null
 * string counts as empty. Operators: "=", ">", "<", ">=", "<=" (the first min(lengths) bytes
 * decide, then the longer string is the greater), "Starts", "Ends", "Substring", "Contains"
 * (the bound's words as whole words of the value; a substring in a multi-byte character set; an
 * empty value never contains), "Matches" (the bound as a wildcard pattern) and "_TypoEqual"
 * (bound: a ShiftOrPattern compiled by ShiftOrPatternCompile, passed in place of the text; the
 * bound's length is not used). Without Case, letters compare ignoring case. */
ZYN_API int TpOp_strtest(Gsv* gsv, int code, const char* value, const char* bound, int value_length,
                         int bound_length);
/* Signed and unsigned integers: "=" and "Contains" test equality; ">", "<", ">=", "<=" order. */
ZYN_API int TpOp_inttest(Gsv* gsv, int code, int32_t value, int32_t bound);
/* As TpOp_inttest, and "_Sec": the security test of the document's word (value) against the
 * user's (bound). */
ZYN_API int TpOp_uinttest(Gsv* gsv, int code, uint32_t value, uint32_t bound);
/* The security test: a document word of 0 passes and one with bit 31 set fails; a document word
 * without group bits (0xFFFF00) is a level, which the user word's low byte must reach; otherwise
 * the two words must share a group bit. */
ZYN_API int TpOp_security_okay(Gsv* gsv, uint32_t user, uint32_t document);

/* Dates in seconds (KDATE) and in minutes (XDATE), compared as unsigned values: a bound at local
 * midnight (the session's GMT offset) stands for its whole day, so "=" and "Contains" pass for a
 * value within that day, ">" after it, "<" before it, ">=" from its start and "<=" up to its
 * end; any other bound is compared exactly. */
ZYN_API int TpOp_datetest(Gsv* gsv, int code, uint32_t value, uint32_t bound);
ZYN_API int TpOp_xdatetest(Gsv* gsv, int code, uint32_t value, uint32_t bound);
/* Portable floats (KFLOAT, 8 stored bytes each), ordered by value; both zeros are equal. A null
 * pointer or the invalid value on either side cannot be compared: 0, whatever the Not modifier. */
ZYN_API int TpOp_floattest(Gsv* gsv, int code, const void* value, const void* bound);

/* Splits a written filter "name operator value" in place: the field name is copied into name
 * (name_size bytes, NUL included); the operator word (at most 62 bytes) must name a filter
 * operator, whose code goes to *code; the value is the rest, with trailing white space cut and
 * one pair of enclosing quotes (', " or `) removed from a value of three or more characters, and
 * *value points at it inside text. 0, or -2 (no message) for an empty or too long name, an
 * operator word that is missing, too long or no filter operator, or an empty value.
 * Requires: text is writable; name has room for name_size bytes. */
ZYN_API int TpOp_filter_dissect(Gsv* gsv, char* text, char* name, int name_size, int* code,
                                char** value);

ZYN_END_DECLS

#endif
