/* String utilities shared by the whole system: bounded copying and length, a tokenizer,
 * reusable scratch buffers, dotted name prefixes, removal of duplicates from a packed block,
 * substring and word-wise tests, and upper-casing.
 *
 * Strings are NUL-terminated in the internal character set; sizes are in bytes and include the
 * NUL. Where characters matter, the functions step with the current character set's iterator and
 * classify with the current locale. No state of their own; any thread may call them. */
#ifndef ZYN_STRUTIL_H
#define ZYN_STRUTIL_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Reusable buffer. The owner keeps length; these operations only clear it. */
typedef struct ReBuf {
  Gsv* gsv;
  HEAP* heap;
  char* data;
  uint32_t capacity;
  uint32_t length;
} ReBuf;

/* Requires: size >= 1 when dst is given. */
ZYN_API int STR_0ncpy(Gsv* gsv, char* dst, const char* src, int size);
ZYN_API int STR_0len(Gsv* gsv, const char* text);
/* Changes the text in place; *cursor moves past the token. */
ZYN_API char* STR_strtok(Gsv* gsv, char** cursor, const char* delimiters);

ZYN_API int ReBufInit(Gsv* gsv, ReBuf* buf, HEAP* heap, uint32_t size);
ZYN_API int ReBufSet(ReBuf* buf, uint32_t size);
ZYN_API int ReBufFree(ReBuf* buf);

/* Requires: name has room for the prefix name (at most the text's length + 1). */
ZYN_API int STR_pfxget(Gsv* gsv, const char* text, char* name);
/* operation 0 test, 1 add, -1 remove. */
ZYN_API int STR_prefix(Gsv* gsv, const char* text, const char* prefix, int operation, char* out,
                       int size);
/* Requires: block shorter than 32768 bytes (longer blocks are refused with -2). */
ZYN_API int STR_remove_dups(Gsv* gsv, char* block, int count);

ZYN_API int STR_substr(Gsv* gsv, const char* needle, const char* haystack, int needle_length,
                       int haystack_length);
ZYN_API int STR_isubstr(Gsv* gsv, const char* needle, const char* haystack, int needle_length,
                        int haystack_length);
ZYN_API int STR_subtoken(Gsv* gsv, const char* pattern, const char* text, int pattern_length,
                         int text_length, int case_sensitive);

ZYN_API char* STR_toupper_buf(Gsv* gsv, char* buffer, int size);
ZYN_API char* HeapUpperCopy(Gsv* gsv, const char* text);
/* Requires: gsv is not null. */
ZYN_API uint32_t STR_nextchari(Gsv* gsv, uint32_t character);

ZYN_END_DECLS

#endif
