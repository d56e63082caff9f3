/* The memory budget: how many kilobytes the block cache and the index builders may still use,
 * from the memory the platform reports and an optional limit.
 *
 * The figures live in the memory package's fields of the session-global state (gsv->mem): the
 * limit (0 none), the budget, the used memory as whole kilobytes plus a remainder of 0 to 1023
 * bytes (the running total of bytes taken through the memory package), and the time of the last
 * check (-1: no periodic checks). They are written under the memory mutex and may be read
 * without it from any thread. */
#ifndef ZYN_MEMSTATS_H
#define ZYN_MEMSTATS_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define MEMSTATS_MIN_KB 8192 /* smallest limit and smallest base of the budget */

/* Sets the budget up (start-up): a limit above 0 and below 8192 is raised to 8192; the budget is
 * three quarters of the available memory (at least 8192 KB, at most the limit). Result 0, or -2
 * without a state. */
ZYN_API int MemStatsInit(Gsv* gsv, int32_t limit_kb);
ZYN_API int MemStatsTerm(Gsv* gsv);
/* Adds bytes (signed) to the used-memory total. */
ZYN_API int MemStatsAdd(Gsv* gsv, int32_t bytes);
/* Looks at the available memory again when periodic checks are on, the date package exists and
 * more than 2 seconds passed since the last look. Result 0. */
ZYN_API int MemStatsCheckMemsize(Gsv* gsv);
/* Budget minus used kilobytes (negative once the use passed the budget); 0 without a state or
 * with a budget of 0. */
ZYN_API int32_t MemStatsAvailKbytes(Gsv* gsv);
ZYN_API int32_t MemStatsUsedKbytes(Gsv* gsv);

ZYN_END_DECLS

#endif
