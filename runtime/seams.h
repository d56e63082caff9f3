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
#include "runtime/io/dir.h" /* IO_dirscan: built */
#include "runtime/io/io.h"
#include "runtime/io/search.h" /* IO_init_find, IO_findfile, WRAP_filearg: built */
#include "runtime/locale/locale.h"
#include "runtime/tasks/console.h"
#include "runtime/tasks/memstats.h"
#include "runtime/tasks/thread.h"

ZYN_BEGIN_DECLS

// Dates (runtime/dates/kdate.h): the current local time as "Sun Dec 27 17:02:00 2026" in a buffer
// the next call overwrites.
char* KDATE_asctime(Gsv* gsv);

// Locales and character maps.
int LocSetDateFormats(Gsv* gsv, const char* format, const char* export_format);

// ---- Stand-ins of the text packages' neighbours.

// Character-set descriptions: no description can be read before the configuration-text reader.
struct KduCharSet;
int CSetParse(Gsv* gsv, const char* path, struct KduCharSet* set);

// Dates: a text read under the current date-input rule, and a date written by a pattern (null:
// the default); without the date package both give -2.
int KDATE_import(Gsv* gsv, const char* text, uint32_t* date);
int KDATE_export(Gsv* gsv, const char* format, uint32_t date, char* buffer, int size);
// Extended dates the same way.
int XDATE_import(Gsv* gsv, const char* text, uint32_t* xdate);
int XDATE_export(Gsv* gsv, const char* format, uint32_t xdate, char* buffer, int size);

// Compound token streams: until the compound stream exists no compound configuration can be
// read, so a descriptor with a "_compound" field does not load.
struct CdbNode;
struct TstrCmpMember;
int TstrCmpParseKw(Gsv* gsv, struct CdbNode* node, struct TstrCmpMember** list, const char* name);
int TstrCmpParseFree(Gsv* gsv, struct TstrCmpMember** list);

// Filter-operator tests of dates and decimal floats: until they are built, dates compare as
// exact seconds (or minutes) and floats by KFLOAT_cmp, without whole-day bounds.
int TpOp_datetest(Gsv* gsv, int code, uint32_t value, uint32_t bound);
int TpOp_xdatetest(Gsv* gsv, int code, uint32_t value, uint32_t bound);
int TpOp_floattest(Gsv* gsv, int code, const void* value, const void* bound);

ZYN_END_DECLS

#endif
