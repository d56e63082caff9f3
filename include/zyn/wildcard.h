/* Wildcard patterns and Shift-Or matching.
 *
 * Wildcard patterns (STR_wildcard_*) match a whole text against a shell-like pattern: `*` any
 * sequence, `?` and `!` any one character, `[set]` with `^` negation and `a-z` ranges, `{alt,alt}`
 * literal alternatives, a backslash for a literal character. Patterns come from queries, so the
 * matcher is bounded: it never takes more than (pattern length x text length) steps, whatever
 * the number of stars.
 *
 * Shift-Or patterns (ShiftOrPattern*) compile a pattern of at most 31 positions into bit masks
 * and match words with a bounded number of errors.
 *
 * Characters are bytes of the current (single-byte) character set; ignoring case compares
 * upper-case forms.
 *
 * Threads: wildcard matching keeps its state in the call; a compiled Shift-Or record holds its
 * working states, so one record is used by one caller at a time. */
#ifndef ZYN_WILDCARD_H
#define ZYN_WILDCARD_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* 1: the pattern holds none of "{[?!*" (a plain name); 0: it is wild; -2: malformed or null. */
ZYN_API int STR_wildcard_test(Gsv* gsv, const char* pattern, int dash_is_error, int comma_is_error);
/* Appends the literal prefix of pattern (up to its first wild character, escapes removed) to
 * out. 1 when the pattern is that prefix and one final `*`, else 0; -2 for a null pattern.
 * Requires: out holds a string and has room for the pattern's length more bytes. */
ZYN_API int STR_wildcard_prefix(Gsv* gsv, const char* pattern, char* out);
/* 1 when the whole text (at most text_length bytes, or up to its NUL) matches the whole pattern.
 * A null pattern matches everything, a null text nothing. */
ZYN_API int STR_wildcard_match(Gsv* gsv, const char* pattern, const char* text, int text_length,
                               int ignore_case);

#define SHIFTOR_MAX_POSITIONS 31
#define SHIFTOR_MAX_TEXT 255

typedef struct ShiftOrPattern {
  Gsv* gsv;
  HEAP* heap;
  uint16_t m;            /* positions */
  int16_t min_length;    /* m - errors */
  int16_t max_length;    /* m + errors, or 256 with a `*` */
  uint16_t errors;       /* allowed errors */
  uint16_t short_length; /* errors when they exceed m, else 0 */
  uint8_t case_sensitive;
  uint8_t stars; /* 1 a leading `*`, 2 a trailing `*`, 4 a `*` inside */
  uint32_t masks[256];
  uint32_t final_mask;
  uint32_t repeat_mask;
  uint32_t any_mask;
  uint32_t class_mask;
  uint32_t state[SHIFTOR_MAX_TEXT + 1];
} ShiftOrPattern;

/* 0 with *out set; -2 (out untouched, no message) for a multi-byte character set, an empty
 * pattern, one of `*` only, one of 32 bytes or more, a malformed one, or no memory. */
ZYN_API int ShiftOrPatternCompile(Gsv* gsv, HEAP* heap, ShiftOrPattern** out, const char* pattern,
                                  int allowed_errors, int case_sensitive);
/* Low 32 bits: 0 no match, else the errors used plus one; high 32 bits: the length. */
ZYN_API uint64_t ShiftOrPatternMatch(ShiftOrPattern* record, const char* text, int length);
/* 0 no record; 4 a class or any-character position; else 2 `*` first and last, 1 first only,
 * 3 last only, 4 otherwise. */
ZYN_API int ShiftOrPatternType(const ShiftOrPattern* record);
ZYN_API int ShiftOrPatternIsCase(const ShiftOrPattern* record);
ZYN_API int ShiftOrPatternDestroy(ShiftOrPattern* record);

ZYN_END_DECLS

#endif
