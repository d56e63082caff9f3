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
#include "runtime/tasks/console.h"
#include "runtime/tasks/memstats.h"

ZYN_BEGIN_DECLS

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

// Character maps: conversion states of the chunked conversions. No character map exists yet, so
// no state is ever made; a null state is 0.
struct CSetCharMap;
int CSetImportStateFree(struct CSetCharMap* map, void* state);
int CSetExportStateFree(struct CSetCharMap* map, void* state);

// Drivers.
int DRVR_destroy(Gsv* gsv);

// Operating-system layer: the system record (all six figures -1 first); 0, or -1 for a null
// record. Memory figures come from /proc/meminfo and are clamped to 32 bits.
typedef struct KosSysInfo {
  int32_t processors;
  int32_t page_size;
  int32_t total_phys_kb;
  int32_t avail_phys_kb;
  int32_t total_virt_kb;
  int32_t avail_virt_kb;
} KosSysInfo;
int kos_sysinfo(KosSysInfo* info);

ZYN_END_DECLS

#endif
