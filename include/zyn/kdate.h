/* Dates: the one date type of the system and its conversions.
 *
 * A KDATE is an unsigned count of seconds since 1904-01-01 00:00:00 GMT; 0 stands for no date.
 * Calendar fields (KdateTm) are the date plus the session's GMT offset (minutes east), so they
 * show the session's local standard time; building a date from fields subtracts the fields' own
 * offset when they carry one, else the session's, and accepts the years 1904 to 2037. An XDATE
 * counts minutes since 0001-01-01 00:00 GMT (Gregorian calendar) for extended-date fields and
 * accepts the years 1000 to 2999.
 *
 * Dates are written through "$" patterns ("$Dy $Mon $dd $hh24:$mi:$ss $yyyy") and read from
 * the many forms people write them in, under the session's date-input rule (DEF, MDY, DMY, YMD,
 * YDM, and USA and EUR for MDY and DMY). Month and weekday names and the other date words are
 * texts of the message database, fetched on first use; a word the database does not hold is the
 * English one.
 *
 * The date state lives in the session-global state from KDATE_initialize (start-up) to the end of
 * the session. No locks: a session's callers are serialised by the API semaphore. Conversions
 * report nothing; they return -2 (with 0 stored) for dates they cannot build. */
#ifndef ZYN_KDATE_H
#define ZYN_KDATE_H

#include <zyn/base.h>
#include <zyn/template.h>

ZYN_BEGIN_DECLS

struct KduLocale;
struct LEX;

typedef uint32_t KDATE;
typedef uint32_t XDATE;

#define KDATE_UNIX_EPOCH 2082844800u /* the KDATE of 1970-01-01 00:00:00 GMT */

/* Calendar fields. Produced fields are in range and their offset words 0; when building with a
 * day of the month of 0, a non-zero day of the year is taken as 1-based, and with both 0 the day
 * is the first of the month. */
typedef struct KdateTm {
  int32_t second;     /* 0-59 */
  int32_t minute;     /* 0-59 */
  int32_t hour;       /* 0-23 */
  int32_t mday;       /* 1-31; 0 not set */
  int32_t month;      /* 0-11 */
  int32_t year;       /* full, such as 1998 */
  int32_t wday;       /* 0 Sunday to 6 Saturday */
  int32_t yday;       /* produced 0-based; taken 1-based (see above) */
  int32_t gmtoff;     /* minutes east of GMT, used when gmtoff_set is non-zero */
  int32_t gmtoff_set; /* non-zero: gmtoff is the fields' own offset */
} KdateTm;

/* Intervals of KDATE_interval_seconds besides the weekdays 0 (Sunday) to 6. */
#define KDATE_HOURLY 7
#define KDATE_DAILY 8
#define KDATE_MONTHLY 9

/* ---- State and clock ---- */

/* Creates or clears the date state; the session's offset becomes the platform's standard time
 * zone (daylight saving not included). 0, or -2 without memory. */
ZYN_API int KDATE_initialize(Gsv* gsv);
/* Sets the session's GMT offset in minutes east. 0, or -2 without a date state. */
ZYN_API int KDATE_set_gmtoff(Gsv* gsv, int32_t minutes);
/* The platform's time in seconds since 1970-01-01 GMT. */
ZYN_API uint32_t KDATE_raw(Gsv* gsv);
/* The date of a time in seconds since 1970 (GMT, whatever daylight saving the platform applies
 * locally); 0 when the platform cannot convert it or it lies outside 1904-2037. */
ZYN_API KDATE KDATE_from_system(Gsv* gsv, int64_t seconds1970);
/* The current date (GMT). */
ZYN_API KDATE KDATE_now(Gsv* gsv);
/* A millisecond tick counter for measuring elapsed time (wraps at 32 bits). */
ZYN_API uint32_t KDATE_milli(Gsv* gsv);
/* 0 while the raw time is before *mark + interval seconds; otherwise *mark becomes the raw time
 * and the result is 1 when the mark was set before, 0 when it was 0. */
ZYN_API int KDATE_elapsed(Gsv* gsv, uint32_t* mark, uint32_t interval);

/* ---- Fields ---- */

/* The fields of date in the session's offset. 0, or -2 for a null fields record. */
ZYN_API int KDATE_kdate_to_tm(Gsv* gsv, KDATE date, KdateTm* fields);
/* The date of fields. 0, or -2 with 0 stored for a field out of range (a year outside 1904-2037,
 * a month outside 0-11, a day beyond its month or a day of the year beyond its year, an hour,
 * minute or second beyond 23, 59, 59) or a moment outside the KDATE range. */
ZYN_API int KDATE_tm_to_kdate(Gsv* gsv, const KdateTm* fields, KDATE* date);
/* 1 when the date falls exactly on local midnight (a date without a time of day), else 0. */
ZYN_API int KDATE_is_imprecise(Gsv* gsv, KDATE date);
/* Seconds from date to the next moment at which the local clock shows hhmm (hours * 100 +
 * minutes): unit KDATE_HOURLY (only the minutes count), KDATE_DAILY, 0-6 weekly on that weekday,
 * KDATE_MONTHLY on the last day of the month. 0 for any other unit. */
ZYN_API int32_t KDATE_interval_seconds(Gsv* gsv, KDATE date, int unit, int hhmm);
/* Writes "<n> days <n> hours <n> minutes <n> seconds", each part only when its count is not 0
 * (an interval of 0 gives an empty text); returns the buffer. */
ZYN_API char* KDATE_interval_pretty(Gsv* gsv, int32_t seconds, char* buffer, int size);

/* ---- Writing ---- */

/* Writes date by the pattern, whose "$" elements (upper-cased, the longest name at the start of
 * the element counts) are: AM AP (before or after noon), ANNO (the year in Roman numerals), DAY
 * DY (weekday name, abbreviation), MONTH MON (month name, abbreviation), DD D0 (day of the
 * month, two digits or without a leading zero), DDD (day of the year), W (weekday 0-6), MM M0
 * (month), Q (quarter), YY YYYY (year), HH HH12 (hour 01-12), HH24, MI, SS, and GMT (the elements
 * after it show GMT time). A word is written as the message text gives it for an element in lower
 * case, with a capital for one such as "Mon", all in capitals for one such as "MON". A null
 * pattern takes the current locale's date output format. Date 0 gives an empty text and 0.
 * Otherwise the template expander's result: 0, 1 when an element stayed unresolved, -2 when the
 * output filled up. KDATE_export_pairs resolves names from the caller's table first. */
ZYN_API int KDATE_export(Gsv* gsv, const char* pattern, KDATE date, char* buffer, int size);
ZYN_API int KDATE_export_pairs(Gsv* gsv, const char* pattern, KDATE date, char* buffer, int size,
                               SyscallVar* table);
ZYN_API int XDATE_export(Gsv* gsv, const char* pattern, XDATE xdate, char* buffer, int size);
/* The current time written as "$Dy $Mon $dd $hh24:$mi:$ss $yyyy" into the date state's 32-byte
 * buffer (overwritten by the next call), or null without a date state. */
ZYN_API char* KDATE_asctime(Gsv* gsv);

/* ---- Reading ---- */

/* Reads a date: a relative word ("yesterday", "today", "now", "tomorrow" as the message database
 * gives them, each optionally followed by "+n" or "-n" days), a single number (yy, yyyy, yyddd,
 * six digits by the current rule, yyyyddd, eight digits, yyyymmddhh[mm[ss]]), or words, numbers,
 * times ("hh:mm[:ss]"), "AM"/"PM", zone names and "+hhmm"/"-hhmm" offsets matched against the
 * patterns of the current rule. Under rule DEF a single number that is no valid date is read
 * again as MDY, and when that works the session's rule stays MDY. 0, or -2 with 0 stored. */
ZYN_API int KDATE_import(Gsv* gsv, const char* text, KDATE* date);
ZYN_API int XDATE_import(Gsv* gsv, const char* text, XDATE* xdate);
/* Reads exactly "month/day/year" (a year below 36 gains 2000, one from 36 to 99 gains 1900). 0,
 * or -2 with 0 stored. */
ZYN_API int KDATE_import_quick(Gsv* gsv, const char* text, KDATE* date);
/* Takes the locale's date input format as the name of the session's date-input rule (no format:
 * DEF). 0, or error -32755 with the name and -2 for a name that is no rule. */
ZYN_API int KDATE_rules_init(struct KduLocale* locale);
/* Clears a state word that nothing reads. 0. */
ZYN_API int KDATE_clear_default(Gsv* gsv);

/* ---- The built-in date lexers ---- */

/* The session's own copies of the lexer that recognises the elements of export patterns and of
 * the lexer that scans texts being imported: made on the first call and kept in the date state;
 * later calls return the same copy. Null when they cannot be made (nothing is kept). */
ZYN_API struct LEX* KDATE_export_lexer(Gsv* gsv);
ZYN_API struct LEX* KDATE_import_lexer(Gsv* gsv);

ZYN_END_DECLS

#endif
