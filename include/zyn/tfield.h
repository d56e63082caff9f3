/* Text fields: document fields an application makes for its session, a value per document id
 * kept in memory, readable and sortable like stored fields. A plain field starts empty or as a
 * copy of another field; a bound field computes its values by evaluating a query's tree. The
 * public handle of a text field is its name (a "$" name, or the "#" name made for an unnamed
 * field).
 *
 * The field's type is the width of its values in bits: 1 (a bit per document), 8, 16 or 32; 2 is
 * taken as 8, and a bound field of type 0 takes the result kind of its query's top operator.
 * The value width (its low byte; the default width when it is 0) is kept with the field for the
 * evaluators.
 *
 * The session's security field ("$SECURITY", or the name the session gave it) filters what the
 * session sees: no text-field call creates it, writes it or frees it (-14).
 *
 * Every call checks the session (-11, -30), its record's size window and version (-10), the
 * core (-11, -30, -21) and takes the API semaphore (-91). Failures: -12 a name not made by this
 * session, -14 a bad value (a type that is no width, a query text together with query items, the
 * security field), -22 out of memory, -2 a failure of the field's creation, copy, lookup, write
 * or release (reported). */
#ifndef ZYN_TFIELD_H
#define ZYN_TFIELD_H

#include <stddef.h>

#include <zyn/base.h>
#include <zyn/frame.h>
#include <zyn/qparse.h>

ZYN_BEGIN_DECLS

/* ZynTFieldNew's record. */
typedef struct ZynTFieldNewArg {
  uint16_t size;
  uint16_t version;
  const char* name;       /* a "$" name, or null for an unnamed field */
  uint32_t type;          /* the width in bits (low 7 bits; 2 is taken as 8) */
  const char* source;     /* a field whose values are copied into the new one, or null */
  uint32_t width_default; /* used when width is 0 */
  uint32_t width;         /* the value width (its low byte is used) */
} ZynTFieldNewArg;

#define ZYN_TFIELD_NEW_MIN offsetof(ZynTFieldNewArg, width_default)
#define ZYN_TFIELD_NEW_MAX sizeof(ZynTFieldNewArg)

/* ZynTFieldBoundNew's record: the query as text or as items (not both; neither: the empty
 * text), parsed with parser (0: the session's default). */
typedef struct ZynTFieldBoundNewArg {
  uint16_t size;
  uint16_t version;
  const char* name;    /* a "$" name, or null for an unnamed field */
  uint32_t type;       /* as ZynTFieldNewArg's; 0: the result kind of the query's top operator */
  intptr_t parser;     /* a built-in parser number or a parser handle; 0: the session's default */
  const char* query;   /* the query text (in the session's character set), or null */
  uint16_t item_count; /* entries of items */
  const ZynQueryItem* const* items; /* the query as items, or null */
  uint32_t width_default;           /* used when width is 0 */
  uint16_t parser_word16;           /* handed to the query parser (reserved: 0) */
  uint32_t parser_word32;           /* handed to the query parser (reserved: 0) */
  uint32_t width;                   /* the value width (its low byte is used) */
} ZynTFieldBoundNewArg;

#define ZYN_TFIELD_BOUND_NEW_MIN offsetof(ZynTFieldBoundNewArg, width)
#define ZYN_TFIELD_BOUND_NEW_MAX sizeof(ZynTFieldBoundNewArg)

/* ZynTFieldIterate's record: the run of consecutive document ids that share one value, from the
 * cursor on (0: the first); the cursor moves past the run. At the end the run and the value are
 * 0. Records of version 575 and earlier receive the value in value_old, later ones in value. */
#define ZYN_TFIELD_VALUE_VERSION 576

typedef struct ZynTFieldIterateArg {
  uint16_t size;
  uint16_t version;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t first;     /* out: the run's first document id */
  uint32_t count;     /* out: its number of documents */
  uint32_t value_old; /* out: the run's value (version 575 and earlier) */
  uint32_t cursor;    /* in and out */
  uint32_t value;     /* out: the run's value (version 576 and later) */
} ZynTFieldIterateArg;

#define ZYN_TFIELD_ITERATE_MIN offsetof(ZynTFieldIterateArg, cursor)
#define ZYN_TFIELD_ITERATE_MAX sizeof(ZynTFieldIterateArg)

/* ZynTFieldWriteRange's record: value is written for count document ids from first. */
typedef struct ZynTFieldWriteRangeArg {
  uint16_t size;
  uint16_t version;
  uint32_t first;
  uint32_t count;     /* the range's end as the session-key list's range write takes it */
  uint32_t value_old; /* the value (version 575 and earlier) */
  uint32_t value;     /* the value (version 576 and later) */
} ZynTFieldWriteRangeArg;

#define ZYN_TFIELD_WRITE_RANGE_MIN offsetof(ZynTFieldWriteRangeArg, value_old)
#define ZYN_TFIELD_WRITE_RANGE_MAX sizeof(ZynTFieldWriteRangeArg)

/* Makes a field; *name (when name is not null) is cleared, and on success points at the field's
 * name, which stays valid until ZynTFieldFree. */
ZYN_API int16_t ZynTFieldNew(ZynSession* session, const char** name, const ZynTFieldNewArg* record);
/* Makes a field bound to the query. */
ZYN_API int16_t ZynTFieldBoundNew(ZynSession* session, const char** name,
                                  const ZynTFieldBoundNewArg* record);
/* The next run of the field's values. */
ZYN_API int16_t ZynTFieldIterate(ZynSession* session, const char* name,
                                 ZynTFieldIterateArg* record);
/* Writes the value for the range. */
ZYN_API int16_t ZynTFieldWriteRange(ZynSession* session, const char* name,
                                    const ZynTFieldWriteRangeArg* record);
/* Removes the field the session made (its name compared without case). */
ZYN_API int16_t ZynTFieldFree(ZynSession* session, const char* name);

ZYN_END_DECLS

#endif
