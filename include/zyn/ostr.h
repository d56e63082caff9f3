/* Output streams: the system's one way of writing text.
 *
 * A stream is a small record with three operations (destroy, write, flush) and one of four
 * kinds: a file (a "KDEV" container file), the console, a caller's memory buffer, and a null
 * stream that discards everything. On top of the write operation the package gives character,
 * line, string and formatted output, optional flushing after every line and an optional prefix
 * ("program (date): ") before every line.
 *
 * Nothing is lost silently: texts and formatted results longer than a line buffer are written
 * whole.
 *
 * Threads: a stream belongs to one caller at a time; the package has no state of its own. */
#ifndef ZYN_OSTR_H
#define ZYN_OSTR_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Kinds. */
#define OSTR_KIND_FILE 0
#define OSTR_KIND_CONSOLE 1
#define OSTR_KIND_NULL 2
#define OSTR_KIND_MEMORY 4

/* Flags. */
#define OSTR_FLUSH_LINES 2 /* flush after every line */
#define OSTR_PREFIX 4      /* put a prefix before every line */
#define OSTR_PREFIX_DUE 8  /* a prefix is due before the next write */

#define OSTR_LINE_SIZE 256 /* console line buffer */

typedef struct OstrStream OstrStream;

struct OstrStream {
  int32_t kind;
  uint16_t flags;
  int (*destroy)(Gsv* gsv, OstrStream* stream);
  int (*write)(Gsv* gsv, OstrStream* stream, const char* bytes, int count);
  int (*flush)(Gsv* gsv, OstrStream* stream); /* null: none */
  /* file */
  uint32_t handle;
  int32_t position;
  /* console */
  char line[OSTR_LINE_SIZE];
  int pending;
  /* memory buffer */
  char** buffer_location;
  int* length_location;
  int capacity; /* below 1: growable */
};

/* Creation: 0 with the stream in *stream, or -2 with null. */

/* A stream on the named file (null name: a console stream). Mode 1 appends (opened read-write,
 * created when missing, writing at its end), else the file is created or emptied; mode 2 flushes
 * after every line; mode 4 prefixes every line. OSTR_E_OPEN with the name when it cannot be opened.
 */
ZYN_API int OSTR_FILE_create(Gsv* gsv, OstrStream** stream, const char* name, int mode);
ZYN_API int OSTR_CON_create(Gsv* gsv, OstrStream** stream);
/* Writes into *buffer_location, *length_location counting the bytes stored. The capacity is the
 * length variable's value at creation; below 1 the buffer is growable (session heap) and
 * belongs to the stream until it is destroyed.
 * Requires: both locations stay valid while the stream lives. */
ZYN_API int OSTR_BUF_create(Gsv* gsv, OstrStream** stream, char** buffer_location,
                            int* length_location);
ZYN_API int OSTR_NUL_create(Gsv* gsv, OstrStream** stream);

/* Use: 0, or -2 when a write failed (no message). */
ZYN_API int OSTR_putchars(Gsv* gsv, OstrStream* stream, const char* bytes, int count);
ZYN_API int OSTR_putline(Gsv* gsv, OstrStream* stream, const char* text);
ZYN_API int OSTR_puts(Gsv* gsv, OstrStream* stream, const char* text);
ZYN_API int OSTR_printf(Gsv* gsv, OstrStream* stream, const char* format, ...);
ZYN_API int OSTR_flush(Gsv* gsv, OstrStream* stream);
/* Flushes and destroys; the stream is gone either way. Null is accepted. */
ZYN_API int OSTR_destroy(Gsv* gsv, OstrStream* stream);
/* The write position of a file stream; 0 for other kinds. */
ZYN_API int32_t OSTR_FILE_tell(Gsv* gsv, OstrStream* stream);

ZYN_END_DECLS

#endif
