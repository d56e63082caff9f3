/* The file layer: files through the container layer, and the library's printed output.
 *
 * It tests whether files can be opened, opens, reads and writes files as container handles
 * (<zyn/kct.h>), deletes and renames files (dropping a handle the existence test keeps), reads
 * file dates, sleeps, and routes the library's own printed output through three output slots
 * (1 standard output, 2 error output, 3 diagnostics; an empty slot goes to the console). Path
 * strings, temporary names and the operations on files by name that need no open file are in
 * <zyn/paths.h>.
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
#include <zyn/paths.h>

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

/* ---- Tests. ---- */

/* 1 when the file can be opened for reading on "UIO" (quietly); with the is-file cache on the
 * open handle is kept for the next container open of that name for reading. */
ZYN_API int IO_isfile(Gsv* gsv, const char* name);
/* Switches the is-file cache; returns the previous setting (off closes a kept handle). */
ZYN_API int IO_isfile_cache(Gsv* gsv, int on);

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

/* ---- Whole files. ---- */

/* 0; a missing file 0 (report_missing 0) or IO_E_MISSING; any other failure IO_E_DELETE. */
ZYN_API int IO_delete(Gsv* gsv, const char* name, int report_missing);
/* old must be an existing file; new is replaced atomically (never deleted first). 0 or
 * IO_E_RENAME. */
ZYN_API int IO_rename(Gsv* gsv, const char* old_name, const char* new_name);
/* The modification time as a date in *date; 0, or -2 with *date = 0 when there is no status. */
ZYN_API int IO_filekdate(Gsv* gsv, const char* name, uint32_t* date);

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
