/* The file layer: what the whole system uses to handle files by name.
 *
 * It splits and builds path strings, tests whether files and directories exist, opens, reads and
 * writes files as container handles (<zyn/kct.h>), deletes, renames, creates and removes
 * directories, reads file dates, makes unique temporary names, reports free disk space, sleeps,
 * and routes the library's own printed output through three output slots (1 standard output,
 * 2 error output, 3 diagnostics; an empty slot goes to the console).
 *
 * Names are internal names (<zyn/fname.h>) unless said otherwise; every name handed to the
 * platform is converted with IO_fname_export first, so a name whose platform form does not fit
 * in IO_NAME_SIZE bytes is refused, never cut. Only the operating-system layer touches the
 * platform. Failures are reported once, here, through the message package, with the codes
 * below; -2 without a message means the yield callback asked to stop or the layer beneath
 * reported already.
 *
 * Operations that return a pointer into the package state (IO_getroot, the temporary names,
 * IO_get_tmpdir, IO_get_progname) return a buffer that the next call of the same kind
 * overwrites; the package state is not locked, so threads of one session must not rely on those
 * buffers staying unchanged. */
#ifndef ZYN_IO_H
#define ZYN_IO_H

#include <zyn/base.h>
#include <zyn/fname.h>

ZYN_BEGIN_DECLS

typedef struct OstrStream OstrStream;

/* IO_open mode bits besides the access bits 0-1 (0, 3 read; 1 read-write creating; 2 read-write
 * creating or truncating). */
#define IO_MODE_EXCL 64
#define IO_MODE_CACHED 128 /* through the descriptor pool and the block cache */
#define IO_MODE_QUIET 0x8000

/* ---- Package set-up. ---- */

/* Makes the package state and its heap "IO" once; later calls return 0 at once. 0 or -2. */
ZYN_API int IO_initialize(Gsv* gsv);
/* Tear-down step: destroys the package heap (with every file-name object) and the state. */
ZYN_API int IO_terminate(Gsv* gsv);
/* Imports argv0 and sets the program name to its file-name part. */
ZYN_API int IO_init_progname(Gsv* gsv, const char* argv0);
/* Copies at most 31 bytes of name. */
ZYN_API int IO_set_progname(Gsv* gsv, const char* name);
ZYN_API const char* IO_get_progname(Gsv* gsv);
/* Keeps the operating-system layer context word; 0, or -2 without the package state. */
ZYN_API int IO_set_kos_context(Gsv* gsv, uint32_t context);
ZYN_API uint32_t IO_get_kos_context(Gsv* gsv);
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

/* ---- Tests. ---- */

/* 1 for a directory, 0 for an empty name, a missing entry or anything else; -2 when the yield
 * callback asked to stop. */
ZYN_API int IO_isdir(Gsv* gsv, const char* name);
/* 1 when the file can be opened for reading on "UIO" (quietly); with the is-file cache on the
 * open handle is kept for the next container open of that name for reading. */
ZYN_API int IO_isfile(Gsv* gsv, const char* name);
/* Switches the is-file cache; returns the previous setting (off closes a kept handle). */
ZYN_API int IO_isfile_cache(Gsv* gsv, int on);
/* 1 when the platform has a status for the name (file or directory). */
ZYN_API int IO_fileexists(Gsv* gsv, const char* name);
/* mode 8 execute (existence), 4 read, 2 write: 0 allowed, -1 not; -2 with none of them. */
ZYN_API int IO_permissions(Gsv* gsv, const char* name, int mode);

/* ---- Files as container handles. ---- */

/* A container handle, or 0 on failure (reported by the device unless IO_MODE_QUIET). */
ZYN_API uint32_t IO_open(Gsv* gsv, const char* name, int mode);
ZYN_API int IO_close(Gsv* gsv, uint32_t handle);
/* At the handle's current position; the container layer's result. */
ZYN_API int32_t IO_read(Gsv* gsv, uint32_t handle, void* buffer, int32_t length);
ZYN_API int32_t IO_write(Gsv* gsv, uint32_t handle, const void* buffer, int32_t length);
ZYN_API int32_t IO_lseek(Gsv* gsv, uint32_t handle, int32_t offset, int whence);
/* Writes through to the device; a device without sync counts as success. */
ZYN_API int IO_flush(Gsv* gsv, uint32_t handle);
ZYN_API int32_t IO_filelength(Gsv* gsv, uint32_t handle);

/* ---- Whole files and directories. ---- */

/* 0; a missing file 0 (report_missing 0) or IO_E_MISSING; any other failure IO_E_DELETE. */
ZYN_API int IO_delete(Gsv* gsv, const char* name, int report_missing);
/* old must be an existing file; new is replaced atomically (never deleted first). 0 or
 * IO_E_RENAME. */
ZYN_API int IO_rename(Gsv* gsv, const char* old_name, const char* new_name);
/* Owner read and write on (the name goes to the platform as given); 0/-1. */
ZYN_API int IO_unprotect(Gsv* gsv, const char* name);
/* The modification time as a date in *date; 0, or -2 with *date = 0 when there is no status. */
ZYN_API int IO_filekdate(Gsv* gsv, const char* name, uint32_t* date);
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

/* ---- Process services. ---- */

ZYN_API int IO_getpid(Gsv* gsv);
/* Sleeps (microseconds + 999) / 1000 ms on the thread package, else microseconds / 1000 ms after
 * asking the yield callback (kind 0; non-zero gives 0 at once). The microseconds, or 0. */
ZYN_API int IO_sleep(Gsv* gsv, int microseconds);
/* One line of standard input without its newline into buffer (IO_NAME_SIZE bytes); a longer
 * line continues at the next call. buffer, or null at the end of input. */
ZYN_API char* IO_gets(Gsv* gsv, char* buffer);

/* ---- Printed output. ---- */

/* Text to slot 1, 2 or 3 (another slot is an internal error; the text goes to the console). */
ZYN_API int IO_fputs(Gsv* gsv, const char* text, int slot);
/* Text and a newline to slot 1; 0 or -2. */
ZYN_API int IO_puts(Gsv* gsv, const char* text);
/* Formatted (<zyn/format.h>) to slot 1 or the given slot. A result too long for the
 * 256-byte line is formatted again in a larger buffer, so nothing is cut. */
ZYN_API int IO_printf(Gsv* gsv, const char* format, ...);
ZYN_API int IO_fprintf(Gsv* gsv, int slot, const char* format, ...);
/* Puts stream into slot 1, 2 or 3; other slots are ignored. */
ZYN_API int IO_stdio_redirect(Gsv* gsv, int slot, OstrStream* stream);
/* Tear-down step: destroys the slots' streams (each once) and empties the slots. */
ZYN_API int IO_stdio_destroy(Gsv* gsv);

ZYN_END_DECLS

#endif
