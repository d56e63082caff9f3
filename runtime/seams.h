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
#include "runtime/io/io.h"
#include "runtime/io/search.h" /* IO_init_find, IO_findfile, WRAP_filearg: built */

ZYN_BEGIN_DECLS

// Console (no state): writes length bytes to standard error when error > 0, else standard
// output; -2 when fewer bytes were written, else 0.
int ConsoleInit(void);
int ConsoleDisplay(Gsv* gsv, const char* text, int length, int error);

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
int KduLocalePkgInit(Gsv* gsv);
int KduLocalePkgDestroy(Gsv* gsv);
int KduLocaleDestroy(Gsv* gsv, struct KduLocale* locale);
int LocRegisterBuiltins(Gsv* gsv);
int LocSetLocaleName(Gsv* gsv, const char* name);
int LocSetSessionLocale(Gsv* gsv);
int LocSetSessionCharMap(Gsv* gsv, const char* name);
int LocSetDateFormats(Gsv* gsv, const char* format, const char* export_format);

// Record database (container files and the device pool: storage/kct/kct.h).
int KDBE_initialize(Gsv* gsv);

// Threads, semaphores and tasks: without the thread package there are no threads, so a start-up
// that asks for them fails with built-in message 18.
int ThreadPkgInitOS(Gsv* gsv);
int SemaPkgInit(Gsv* gsv);
void SemaPkgTerm(void);
int TaskPkgInit(Gsv* gsv);
int TaskPkgTerm(Gsv* gsv);
// Sleeps the calling thread; -2 while the thread package is not started (always, until it
// exists).
int ThreadSleep(Gsv* gsv, int milliseconds);

// Memory budget: used memory counted in kilobytes and a remainder.
int MemStatsInit(Gsv* gsv, int32_t limit_kb);
int MemStatsTerm(Gsv* gsv);
int MemStatsAdd(Gsv* gsv, int32_t bytes);
int MemStatsCheckMemsize(Gsv* gsv);
// Budget minus used kilobytes (negative once the use passed the budget); 0 with a budget of 0.
// Weak: the memory budget's own definition replaces it.
int32_t MemStatsAvailKbytes(Gsv* gsv);

// ---- Stand-ins of the text packages' neighbours. They are weak definitions, so the real
// package's definition replaces them at link time when it lands; delete them then.

// Application callbacks: calls function with the argument list that kind (its byte size) names;
// the function's result as 16 bits. No semaphore exists yet, so flags change nothing.
int16_t MakeCallBackX(Gsv* gsv, int kind, void* function, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                      uintptr_t a4, uintptr_t a5, int flags);

// Semaphores (for the driver package's error callback): while the semaphore package is not
// started every operation succeeds at once and does nothing.
int SemaTryTake(Gsv* gsv, struct Sema* sema);
int SemaGive(Gsv* gsv, struct Sema* sema);

// Task waits (for the driver package's yield callback): without the task package a wait only
// returns 0.
int TaskWaitCond(Gsv* gsv, int kind, uintptr_t argument, int milliseconds, void* lock);

// Character-set descriptions: no description can be read before the configuration-text reader.
struct KduCharSet;
int CSetParse(Gsv* gsv, const char* path, struct KduCharSet* set);


// Portable floats: the decimal text as an 8-byte big-endian binary64 value; 0, or -2 with the
// 8 bytes cleared.
int KFLOAT_import(Gsv* gsv, const char* text, void* out);

// Locale operations, for every locale as for none: the code page "850" fallback (class, upper
// case and sort tables, the comparison by table).
int locCtype(struct KduLocale* locale, uint32_t character);
uint32_t locToUpper(struct KduLocale* locale, uint32_t character);
int locUppercpy(struct KduLocale* locale, char* out, const char* text, int size);
int locStricmp(struct KduLocale* locale, const char* a, const char* b);
uint32_t locSortOrderValue(struct KduLocale* locale, uint32_t character);
int locOrdinalChar(struct KduLocale* locale, uint32_t value, uint32_t* character);

ZYN_END_DECLS

#endif
