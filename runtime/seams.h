// Stand-ins for packages that are not built yet.
//
// A caller of a package that does not exist yet calls the stand-in under the missing package's
// own name and signature, so the caller needs no change when the package lands: the package's
// real definition replaces the one in seams.cc, its header takes the declaration over, and the
// callers include that header instead of this one. The stand-ins are grouped under the package
// that will replace them; each does the least its callers need. A stand-in is called only from
// the layers at or above the package it stands for (ARCHITECTURE.md); the lower ones reach that
// package through a hook. None of these is exported.
#ifndef ZYN_RUNTIME_SEAMS_H
#define ZYN_RUNTIME_SEAMS_H

#include <zyn/base.h>

// ---- Dates (runtime/dates). ----

int KDATE_initialize(Gsv* gsv);
// Seconds since 1904-01-01 (here the system clock shifted by the epochs).
uint32_t KDATE_now(Gsv* gsv);
// A millisecond tick counter: the OS layer's monotonic clock (kos_milli), which the scheduler
// and the formatter read as well; the date package keeps it so.
uint32_t KDATE_milli(Gsv* gsv);
// The date of a time in seconds since 1970 (the platform's local time with the session's
// offset; here the plain shift of epochs, as KDATE_now).
uint32_t KDATE_from_system(Gsv* gsv, int64_t seconds1970);
// The current local time as "Sun Dec 27 17:02:00 2026" in a buffer the next call overwrites.
char* KDATE_asctime(Gsv* gsv);
// A text read under the current date-input rule, and a date written by a pattern (null: the
// default); without the date package both give -2.
int KDATE_import(Gsv* gsv, const char* text, uint32_t* date);
int KDATE_export(Gsv* gsv, const char* format, uint32_t date, char* buffer, int size);

// ---- Locales in full (runtime/locale, runtime/locfiles). ----

// The session's date formats; nothing to set before the date package.
int LocSetDateFormats(Gsv* gsv, const char* format, const char* export_format);

// ---- Configuration text and preferences (runtime/cdb). ----

int CDB_initialize(Gsv* gsv);
int PREF_create(Gsv* gsv);
int PREF_destroy(Gsv* gsv);
// Reads the preference options of the command line; none are defined yet.
int UTL_PREF_init(Gsv* gsv, int* count, char** vector);

// ---- Record database (storage/kdb). ----

int KDBE_initialize(Gsv* gsv);

#endif
