/* Revision-numbered file names: files named "<directory>/<eight-digit revision>.<extension>", of
 * which the collection layer finds the newest and makes the next.
 *
 * Revisions run from 0 to 99999999 and wrap: after 99999999 comes 00000000. The newest revision
 * of a directory is decided pairwise: a number replaces the best one found so far when it is
 * larger by less than UTL_REV_WRAP_GAP, or smaller by more than that gap. So 00000001 is newer
 * than 99999999.
 *
 * The operations only read the directory; callers serialise them with the writers of that
 * directory (the collection lock). Output buffers must hold the directory's length plus 15
 * bytes. */
#ifndef ZYN_REVNAME_H
#define ZYN_REVNAME_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define UTL_REV_MAX 99999999L      /* the last revision before the numbers wrap */
#define UTL_REV_WRAP_GAP 55555555L /* distance beyond which a smaller number counts as newer */

/* 1 when the name carries no revision number (shorter than 5 characters, or its fifth character
 * from the end is not a digit); else 0. */
ZYN_API int UtlRevNone(Gsv* gsv, const char* name);
/* Finds the newest revision among the files of directory matching pattern (letter case
 * ignored; when nothing matches, the pattern's extension is tried upper-cased, and then the
 * output's extension is upper-cased too, at most 31 characters). 0 with out =
 * "<directory>/<revision>.<extension>" (an extension of more than four characters is cut); 0
 * with out unchanged when there is no revision; -2 when the directory cannot be scanned. */
ZYN_API int UtlRevLastName(Gsv* gsv, const char* directory, char* out, const char* pattern,
                           const char* extension);
/* Writes the name of the revision after the newest one (revision 0 when there is none, or when
 * the newest is UTL_REV_MAX), with the extension as given; 0, or -2 when the directory cannot be
 * scanned. */
ZYN_API int UtlRevNextName(Gsv* gsv, const char* directory, char* out, const char* pattern,
                           const char* extension);

ZYN_END_DECLS

#endif
