/* Paths: path strings, temporary names, the installation directory and the operations on files
 * and directories by name that need no open file.
 *
 * Names are internal names (<zyn/fname.h>) unless said otherwise; every name handed to the
 * platform is converted with IO_fname_export first, so a name whose platform form does not fit
 * in IO_NAME_SIZE bytes is refused, never cut. Failures are reported once, here, through the
 * message package; -2 without a message means the yield callback asked to stop.
 *
 * Operations that return a pointer into the package state (IO_getroot, the temporary names,
 * IO_get_tmpdir) return a buffer that the next call of the same kind overwrites; the state is
 * not locked, so threads of one session must not rely on those buffers staying unchanged. */
#ifndef ZYN_PATHS_H
#define ZYN_PATHS_H

#include <zyn/base.h>
#include <zyn/fname.h>

ZYN_BEGIN_DECLS

/* The installation directory, or null until the installation search found it. */
ZYN_API const char* IO_get_install_dir(Gsv* gsv);

/* ---- Path strings (no allocation). ---- */

/* Offset of the last `/` in path; -1 when there is none, when it is only the first byte, or for
 * a null or empty path. */
ZYN_API int IO_leadpath(Gsv* gsv, const char* path);
/* The file-name part (the whole path when IO_leadpath is -1); null for null. */
ZYN_API char* IO_getfname(Gsv* gsv, const char* path);
/* The first `.` of the file-name part, or its terminating NUL; null for null. */
ZYN_API char* IO_get_extension(Gsv* gsv, const char* path);
/* Writes extension (a `.` before it unless it has one) where IO_get_extension points; without
 * force an existing extension stays. The existing extension when left alone, else the extension
 * written; null (path unchanged) when the result would not fit in IO_NAME_SIZE bytes.
 * Requires: path is a buffer of IO_NAME_SIZE bytes. */
ZYN_API char* IO_add_extension(Gsv* gsv, char* path, const char* extension, int force);
/* The file-name part up to its first `.` (at most 63 bytes; empty below 2 bytes) in a 64-byte
 * buffer of the package; null without the package state. */
ZYN_API char* IO_getroot(Gsv* gsv, const char* path);
/* out = the directory part of root followed by name, normalised; returns out. Without a
 * directory part of root, name itself (out untouched). Null with out empty when the result does
 * not fit. Requires: out holds IO_NAME_SIZE bytes. */
ZYN_API char* IO_rootcat(Gsv* gsv, const char* root, const char* name, char* out);

/* ---- Files and directories by name. ---- */

/* 1 for a directory, 0 for an empty name, a missing entry or anything else; -2 when the yield
 * callback asked to stop. */
ZYN_API int IO_isdir(Gsv* gsv, const char* name);
/* 1 when the platform has a status for the name (file or directory). */
ZYN_API int IO_fileexists(Gsv* gsv, const char* name);
/* mode 8 execute (existence), 4 read, 2 write: 0 allowed, -1 not; -2 with none of them. */
ZYN_API int IO_permissions(Gsv* gsv, const char* name, int mode);
/* Owner read and write on (the name goes to the platform as given); 0/-1. */
ZYN_API int IO_unprotect(Gsv* gsv, const char* name);
/* One directory, under the session's creation mask; 0 or IO_E_MKDIR. */
ZYN_API int IO_mkdir(Gsv* gsv, const char* name);
/* An empty directory; 0 or IO_E_RMDIR (a message only when report is set). */
ZYN_API int IO_rmdir(Gsv* gsv, const char* name, int report);
/* The name goes to the platform as given; 0 or IO_E_CHDIR. */
ZYN_API int IO_chdir(Gsv* gsv, const char* name);
/* The current directory into buffer (IO_NAME_SIZE bytes), *result = buffer; 0 or IO_E_GETCWD. */
ZYN_API int IO_getcwd(Gsv* gsv, char** result, char* buffer);
/* Kilobytes available on the file system that holds path (or its nearest existing parent);
 * figures beyond 32 bits are clamped. 0, or -2 after the platform error. */
ZYN_API int IO_kbytes_free(Gsv* gsv, const char* path, int32_t* kbytes);

/* ---- Temporary names: t, a hexadecimal seed and three letters of a counter. ---- */

/* The directory must exist; -2 after IO_E_TMPDIR otherwise. */
ZYN_API int IO_set_tmpdir(Gsv* gsv, const char* directory);
/* The temporary-directory prefix (ending in `/`), or null when none is set. */
ZYN_API char* IO_get_tmpdir(Gsv* gsv);
/* A name that no directory entry has, in the temporary directory (else the current one); null
 * when none could be found. */
ZYN_API char* IO_gentmp(Gsv* gsv);
/* The same in directory (null or empty: IO_gentmp); null when the name would not fit. */
ZYN_API char* IO_gentmp_in(Gsv* gsv, const char* directory);
/* The same in the directory part of path. */
ZYN_API char* IO_gentmp_nextto(Gsv* gsv, const char* path);

ZYN_END_DECLS

#endif
