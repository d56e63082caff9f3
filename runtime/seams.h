// Stand-ins for packages that are not built yet.
//
// Start-up, the message package and the formatter call into packages of later layers (the file
// layer's output slots, the console, the memory budget, dates, locales, container files, tasks).
// Until a package exists, this file declares the smallest honest behaviour of each call it needs,
// under the call's own name and signature, so callers need no change when the package lands:
// the package's real definition replaces the one in seams.cc. None of these is exported.
#ifndef ZYN_RUNTIME_SEAMS_H
#define ZYN_RUNTIME_SEAMS_H

#include <zyn/base.h>
#include <zyn/console.h>
#include <zyn/dir.h> /* IO_dirscan: built */
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/memstats.h>
#include <zyn/search.h> /* IO_init_find, IO_findfile, WRAP_filearg: built */
#include <zyn/thread.h>

ZYN_BEGIN_DECLS

// Configuration text and preferences.
int CDB_initialize(Gsv* gsv);
int PREF_create(Gsv* gsv);
int PREF_destroy(Gsv* gsv);
int UTL_PREF_init(Gsv* gsv, int* count, char** vector);

// Dates: seconds since 1904-01-01 and a millisecond tick counter.
int KDATE_initialize(Gsv* gsv);
uint32_t KDATE_now(Gsv* gsv);
uint32_t KDATE_milli(Gsv* gsv);
// The date of a time in seconds since 1970 (the platform's local time with the session's
// offset; here the plain shift of epochs, as KDATE_now).
uint32_t KDATE_from_system(Gsv* gsv, int64_t seconds1970);
// The current local time as "Sun Dec 27 17:02:00 2026" in a buffer the next call overwrites.
char* KDATE_asctime(Gsv* gsv);
// Portable floats: the text of an 8-byte big-endian binary64 value; 0, or -2 after "ERR".
int KFLOAT_export(Gsv* gsv, const void* value, char* buffer, int size);

// Locales and character maps.
int LocSetDateFormats(Gsv* gsv, const char* format, const char* export_format);

// Record database (container files and the device pool: <zyn/kct.h>).
int KDBE_initialize(Gsv* gsv);

// Preferences: the raw text of a preference's first argument, or null (none exist yet).
const char* PREF_get_value_string(Gsv* gsv, const char* name);

// ---- Stand-ins of the text packages' neighbours.

// Character-set descriptions: no description can be read before the configuration-text reader.
struct KduCharSet;
int CSetParse(Gsv* gsv, const char* path, struct KduCharSet* set);

// Portable floats: the decimal text as an 8-byte big-endian binary64 value; 0, or -2 with the
// 8 bytes cleared.
int KFLOAT_import(Gsv* gsv, const char* text, void* out);

// Dates: a text read under the current date-input rule, and a date written by a pattern (null:
// the default); without the date package both give -2.
int KDATE_import(Gsv* gsv, const char* text, uint32_t* date);
int KDATE_export(Gsv* gsv, const char* format, uint32_t date, char* buffer, int size);

ZYN_END_DECLS

#endif
