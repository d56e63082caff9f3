/* Option parsing, argument splitting and portability routines shared by many layers: the
 * table-driven option parser, command-text splitting, the checksum, the unaligned little-endian
 * readers and writers on which the file formats rest, and the operating-system error number. */
#ifndef ZYN_ARGS_H
#define ZYN_ARGS_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Option value types. */
#define UTL_ARG_SWITCH (-1)
#define UTL_ARG_INT (-2)
#define UTL_ARG_LONG (-3)
#define UTL_ARG_STR (-4)
#define UTL_ARG_FNAME (-5)
#define UTL_ARG_OPT (-6)

/* One entry of an option table: a letter (0 for none), a name and a value type. */
typedef struct UtlArgDesc {
  int letter;
  const char* name;
  int type;
} UtlArgDesc;

/* A parsed value: present flag and value (a number for int and long, the argument text for str,
 * a session-heap copy of the internal file name for fname). */
typedef struct UtlArgValue {
  int present;
  intptr_t value;
} UtlArgValue;

/* Splits text in place into at most limit words; vector needs limit + 1 entries (null with limit
 * 0 only counts, up to 32767 words). Returns the count. */
ZYN_API int UTL_makeargv(Gsv* gsv, char* text, char** vector, int* count, int limit);
/* Parses and removes the options of the table from the vector; 0, or -2 on a malformed list. */
ZYN_API int UTL_argparse(Gsv* gsv, int* count, char*** vector, int option_count,
                         const UtlArgDesc* table, UtlArgValue* results);
ZYN_API int UTL_argfree(Gsv* gsv, int option_count, const UtlArgDesc* table, UtlArgValue* results);
ZYN_API const char* UTL_valstr(Gsv* gsv, int type);
ZYN_API int UTL_isswitch(Gsv* gsv, const char* text);
ZYN_API uint32_t UTL_checksum(Gsv* gsv, const void* bytes, int length);

ZYN_END_DECLS

#endif
