/* Filters of the document pipeline and the interface of filter drivers.
 *
 * A filter is a token-stream stage made from a specification: a line whose first word names the
 * filter and whose further words are its arguments (split as UTL_makeargv splits, at most
 * TSTR_FLT_MAX_WORDS words; a word may be quoted with ' or ", a backslash protects the next
 * character). TstrFltNew (<zyn/tstrflt.h>) makes one. Its name is looked up first among the
 * filters built into the library ("nop", "zone", "auto", "markup", "charmap", "universal",
 * "strings", in this order, ignoring case); any other name is a filter driver: a driver of kind
 * "TstrIOFilter" (<zyn/drvr.h>) whose information list names the entries below. Since
 * specifications come with data (style files), a driver library is a bare name found only in the
 * installation's platform folder.
 *
 * Filters are pooled per session: destroying a filter (TstrCallDest) gives it back, with its
 * source destroyed, and the next request for the same specification (its name in any case, its
 * arguments byte for byte) or for the same specification as first given (an "auto" rewritten)
 * gets it again, to be started anew by its Init. The pool is emptied at tear-down.
 *
 * "auto" stands for the outside document filter "flt_inso -charmap" (its arguments follow).
 * No such filter ships with the library: "auto" fails like an unknown name unless an
 * installation provides that driver.
 *
 * Codes: TSTR_E_NO_FILTER (class 2, the specification) when no filter of the name exists; a
 * filter kind's own failures are its own messages. Statuses are those of <zyn/tstr.h>.
 *
 * Threads: filters and the pool are used under the public API's semaphore like every stream.
 * Only the callbacks a driver makes take the semaphore themselves, unless the calling thread
 * holds it: a thread inside a driver entry of a driver that keeps the semaphore ("UnlockGate"
 * "No"), and any thread while such an entry runs, use the semaphore that entry's caller holds. */
#ifndef ZYN_FILTERS_H
#define ZYN_FILTERS_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

struct KduCharSet;
struct DrvrInstance;

#define TSTR_FLT_MAX_WORDS 64 /* words of a specification; later words are ignored */
#define TSTR_FLT_DIR_SIZE 257 /* the driver record's folder texts */

/* The filter's flags (TstrFltNew's reads_files is bit 0). */
#define TSTR_FLT_READS_FILES 1 /* the filter reads the document's file itself (by name) */
#define TSTR_FLT_DRIVER 4      /* a driver filter */

/* Results of a filter kind's configuration function. */
#define TSTR_FLT_CONFIGURED 0
#define TSTR_FLT_UNKNOWN 1   /* no such filter */
#define TSTR_FLT_REWRITTEN 2 /* the specification was rewritten: resolve it again */
#define TSTR_FLT_AS_DRIVER 4 /* load the name as a filter driver */

/* Capabilities (TstrFltCapabilities, the second word of the record). */
#define TSTR_FLT_CAP_FILES 1   /* the filter reads files */
#define TSTR_FLT_CAP_BUFFERS 2 /* the filter reads Buffer tokens */
#define TSTR_FLT_CAP_DEFAULT 6 /* what a filter without a capability entry answers */

typedef struct TstrFltCapRecord {
  uint32_t size; /* sizeof(TstrFltCapRecord) */
  uint32_t capabilities;
} TstrFltCapRecord;

/* The callbacks a driver calls with the filter it was handed (TstrFltDriverRecord.filter). The
 * first three take the public API's semaphore around their work when they must (see above). */
typedef struct TstrFltCallbacks {
  uint16_t size;    /* sizeof(TstrFltCallbacks) */
  uint16_t version; /* 2 */
  /* The next token of the filter's source (TstrCallGet): 0, -1 at its end or for a null
   * filter, or its failure. */
  int (*get_token)(Tstr* filter, ZynToken** token);
  /* Gives a token back to its owner (TokenFree). */
  void (*free_token)(ZynToken* token);
  /* Appends the token to the filter's output queue; 0, or -2 when it has none or it is full. */
  int (*put_back)(Tstr* filter, ZynToken* token);
  /* The filter's own embedded token, cleared, for the driver to fill and hand out. */
  ZynToken* (*use_one_token)(Tstr* filter);
} TstrFltCallbacks;

/* The state record handed by address to every driver entry, as (record, argument). */
typedef struct TstrFltDriverRecord {
  uint16_t kind;                     /* 4 */
  uint16_t version;                  /* 2 */
  char* binary_dir;                  /* <install>/linux64/bin/ (platform form), or null */
  struct DrvrInstance* instance;     /* the driver instance of this filter */
  uintptr_t user;                    /* 0 at creation; the driver's own */
  const TstrFltCallbacks* callbacks; /* the callback table */
  Tstr* filter;                      /* the filter: passed back to every callback */
  const char* specification;         /* the filter's specification */
  Gsv* session;
  char* filters_dir;          /* the filters folder (TstrFltFiltersDir), or null */
  char* platform_dir;         /* <install>/linux64/ (platform form), or null */
  struct KduCharSet* charset; /* the session's character set */
} TstrFltDriverRecord;

/* Entry names of a filter driver's information list, in their operation order. Each is called
 * as int entry(uintptr_t record, uintptr_t argument) (a TstrFltDriverRecord*):
 *   "TstrNew"          required; argument 0; called once when the filter is built; negative
 *                      fails it; 1: the filter reads the document's file itself
 *   "TstrInit"         the stream's Init; argument the init record; a non-zero result is the
 *                      Init's (the source is not started then)
 *   "TstrTokGet"       the stream's Get; argument a ZynToken** to fill
 *   "TstrService"      used without "TstrTokGet": fills the filter's queue (put_back)
 *   "TstrTokenFree"    takes back a token the driver made; argument the token
 *   "TstrFree"         called when the filter is destroyed for good
 *   "TstrCapabilities" argument a TstrFltCapRecord* to fill
 * A driver without "TstrNew", or with neither "TstrTokGet" nor "TstrService", is refused. */
#define TSTR_FLT_DRIVER_KIND "TstrIOFilter"

/* The Init of every filter: flushes the filter's queue and starts its source with the same
 * record (0 without a source). */
ZYN_API int16_t TstrFltDefaultInit(Tstr* filter, TstrInitArgs* args);
/* The Dest of every filter: gives a filter that was built whole back to the pool (its queue
 * flushed, its source destroyed and unlinked); any other is destroyed for good. A filter kind
 * with state of its own frees it in its own Dest only when the filter is destroyed for good,
 * then calls this. */
ZYN_API int16_t TstrFltDefaultDest(Tstr* filter);
/* The names of the built-in filters in table order, separated by ", ", as long as more than 5
 * bytes of room remain before a name: 0 when all fitted, 1 when not (the text always ends). */
ZYN_API int TstrFltInternalList(Gsv* gsv, char* buffer, int size);
/* Makes the filter a driver filter of its specification: 0, 1 when there is no such driver,
 * -69 when the driver lacks the needed entries, -2 when "TstrNew" or memory fails. */
ZYN_API int TstrFltDrvrConfig(Tstr* filter);
/* The filters folder: along the program path, the first existing "<dir>/../filters" or
 * "<dir>/../linux64/filters", ending in "/", into path (IO_NAME_SIZE bytes). 0, or -2 when
 * there is none. */
ZYN_API int TstrFltFiltersDir(Gsv* gsv, char* path);
/* The capabilities of a driver filter whose driver answers "TstrCapabilities"; otherwise
 * capabilities becomes TSTR_FLT_CAP_DEFAULT and the result is 0. */
ZYN_API int TstrFltCapabilities(Tstr* filter, TstrFltCapRecord* record);
/* Configuration functions of "nop" (passes every token of its source on) and "auto" (rewrites
 * the specification; TSTR_FLT_REWRITTEN). A configuration function receives the new filter with
 * its words, installs its kind's operations and state and returns a TSTR_FLT_* result or a
 * negative failure. */
ZYN_API int TstrFltNopConfig(Tstr* filter);
ZYN_API int TstrFltAutoConfig(Tstr* filter);
/* Configuration function of "zone" (mail and news headers, HTML and SGML markup into zones,
 * fields and attributes): reads the options "-html", "-email", "-news", "-traffic", "-config
 * <file>", "-dump", "-precharmap <set>", "-autocharmap", "-nocharmap" (each one missing is read
 * from the environment variable "ZYN20" and its name in capitals). 0, or -2 after
 * FLT_E_ZONE_CONFIG for an unknown option or word, a specification file that cannot be read,
 * or "-dump" (which writes the effective specification to the standard output first). */
ZYN_API int TstrFltZoneConfig(Tstr* filter);

ZYN_END_DECLS

#endif
