// Stand-ins for packages that are not built yet.
//
// Start-up, the message package and the formatter call into packages of later layers (the file
// layer's output slots, the console, the memory budget, dates, locales, container files, tasks).
// Until a package exists, this file declares the smallest honest behaviour of each call it needs,
// under the call's own name and signature, so callers need no change when the package lands:
// the package's real definition replaces the one in seams.cc. None of these is exported.
#ifndef ZYN_RUNTIME_SEAMS_H
#define ZYN_RUNTIME_SEAMS_H

#include "api/zyn_base.h"

ZYN_BEGIN_DECLS

// Console (no state): writes length bytes to standard error when error > 0, else standard
// output; -2 when fewer bytes were written, else 0.
int ConsoleInit(void);
int ConsoleDisplay(Gsv* gsv, const char* text, int length, int error);

// File layer: output slots 1 (standard output), 2 and 3 (diagnostics) go to the console.
int IO_initialize(Gsv* gsv);
int IO_terminate(Gsv* gsv);
int IO_stdio_destroy(Gsv* gsv);
int IO_fputs(Gsv* gsv, const char* text, int slot);
int IO_printf(Gsv* gsv, const char* format, ...);
int IO_fprintf(Gsv* gsv, int slot, const char* format, ...);
int IO_init_progname(Gsv* gsv, const char* argv0);
const char* IO_get_progname(Gsv* gsv);
int IO_isfile_cache(Gsv* gsv, int on);
// Keeps the operating-system context word of the init block for the OS layer.
int IO_set_kos_context(Gsv* gsv, uint32_t context);
// Finds the installation; 0 when found, else -2 after built-in message 25.
int IO_init_find(Gsv* gsv, const char* second_directory, const char* argv0,
                 const char* first_directory);
// Internal file name to its platform form (out: 256 bytes); out, or null.
char* IO_fname_export(Gsv* gsv, const char* name, char* out);

// Search paths: an argument imported to the internal file-name form as a session-heap copy.
char* WRAP_filearg(Gsv* gsv, const char* argument);

// Configuration text and preferences.
int CDB_initialize(Gsv* gsv);
int PREF_create(Gsv* gsv);
int PREF_destroy(Gsv* gsv);
int UTL_PREF_init(Gsv* gsv, int* count, char** vector);

// Dates: seconds since 1904-01-01 and a millisecond tick counter.
int KDATE_initialize(Gsv* gsv);
uint32_t KDATE_now(Gsv* gsv);
uint32_t KDATE_milli(Gsv* gsv);
// Portable floats: the text of an 8-byte big-endian binary64 value; 0, or -2 after "ERR".
int KFLOAT_export(Gsv* gsv, const void* value, char* buffer, int size);

// Locales and character maps.
int KduLocalePkgInit(Gsv* gsv);
int KduLocalePkgDestroy(Gsv* gsv);
int KduLocaleDestroy(Gsv* gsv, struct KduLocale* locale);
int CSetCharMapPkgInit(Gsv* gsv);
int CSetCharMapPkgDestroy(Gsv* gsv);
int LocRegisterBuiltins(Gsv* gsv);
int LocSetLocaleName(Gsv* gsv, const char* name);
int LocSetSessionLocale(Gsv* gsv);
int LocSetSessionCharMap(Gsv* gsv, const char* name);
int LocSetDateFormats(Gsv* gsv, const char* format, const char* export_format);

// Container files, record database and the device pool.
int KCT_initialize(Gsv* gsv, uint32_t file_limit, int32_t cache_kbytes);
int KCT_destroy(Gsv* gsv);
int KCT_set_state(Gsv* gsv, int mask, int value);
int KDBE_initialize(Gsv* gsv);
int KDEV_borrow_fptr(Gsv* gsv, int count);

// Threads, semaphores and tasks: without the thread package there are no threads, so a start-up
// that asks for them fails with built-in message 18.
int ThreadPkgInitOS(Gsv* gsv);
int SemaPkgInit(Gsv* gsv);
void SemaPkgTerm(void);
int TaskPkgInit(Gsv* gsv);
int TaskPkgTerm(Gsv* gsv);

// Drivers.
int DRVR_destroy(Gsv* gsv);

// Memory budget: used memory counted in kilobytes and a remainder.
int MemStatsInit(Gsv* gsv, int32_t limit_kb);
int MemStatsTerm(Gsv* gsv);
int MemStatsAdd(Gsv* gsv, int32_t bytes);
int MemStatsCheckMemsize(Gsv* gsv);

// Allocator objects (runtime/memory/allocator.h, being built with the pools): KHeapAllocatorNew
// here is a weak stand-in over the session heap, so the real allocator replaces it at link time.

// File layer and directory listings. IO_getroot: the root of the file-name part (text before the
// first '.'; empty when under 2 bytes; at most 63 bytes) in a 64-byte buffer that the next call
// overwrites. IO_delete: 0, or -32191 (missing, when asked to report) / -32192 with a message.
// IO_dirscan: function(gsv, argument, path, listing) for each entry of directory whose name
// matches pattern ignoring case (directories too with flags bit 0); a missing directory lists as
// empty; -1 from the function ends the scan as -1, another negative result gives -2; otherwise
// the function's last result (0 when nothing matched).
typedef int (*IoDirScanFn)(Gsv* gsv, uintptr_t argument, const char* path, void* listing);
char* IO_getroot(Gsv* gsv, const char* path);
int IO_delete(Gsv* gsv, const char* name, int report_missing);
int IO_dirscan(Gsv* gsv, const char* directory, const char* pattern, int flags,
               IoDirScanFn function, uintptr_t argument);

// Preferences: the raw text of a preference's first argument, or null (none exist yet).
const char* PREF_get_value_string(Gsv* gsv, const char* name);

// Locale operations without a locale package: the single-byte behaviour of a null locale for
// ASCII (class bits: 1 upper, 2 lower, 4 digit, 8 white space, 32 letter).
int locToUpper(struct KduLocale* locale, int character);
int locCtype(struct KduLocale* locale, int character);
int locStricmp(struct KduLocale* locale, const char* a, const char* b);

ZYN_END_DECLS

#endif
