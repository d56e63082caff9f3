/* Text-file readers: reading a text file line by line.
 *
 * A reader is a line stream of the token package's file source (<zyn/tstr.h>): the file
 * is opened on the OS-file device (one descriptor borrowed from the descriptor pool's budget) and
 * handed out one line at a time, without its line end (LF, CR or CR LF). A line longer than 8190
 * bytes continues as the next line. A null name reads standard input.
 *
 * Threads: a reader belongs to one caller at a time. */
#ifndef ZYN_TXTFILE_H
#define ZYN_TXTFILE_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct TxtFile TxtFile;

/* TxtFileNewAux with option 0. */
ZYN_API int TxtFileNew(Gsv* gsv, TxtFile** reader, const char* name);
/* Opens name; option 16 deletes the file when the reader is freed (other bits are ignored). 0,
 * or -2 with *reader null and nothing left open (message TSTR_E_OPEN with the name). */
ZYN_API int TxtFileNewAux(Gsv* gsv, TxtFile** reader, const char* name, int option);
/* The next line and its length (length may be null): 0; at the end or on an error -1 with a
 * null text and length 0. The text stays valid until the next read or TxtFileFree. */
ZYN_API int TxtFileRead(TxtFile* reader, const char** text, int32_t* length);
/* The file offset of the next byte a read will use; -1 for no reader. */
ZYN_API int32_t TxtFileTell(TxtFile* reader, int32_t* position);
/* Frees the reader; null is accepted. */
ZYN_API int TxtFileFree(TxtFile* reader);

ZYN_END_DECLS

#endif
