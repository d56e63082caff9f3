// The filters' interface to the rest of the document pipeline (not exported).
#ifndef ZYN_DOCPIPE_FILTERS_FILTERS_LIB_H
#define ZYN_DOCPIPE_FILTERS_FILTERS_LIB_H

#include <zyn/tstr.h>

// The factory behind TstrFltNew (the filter_new hook): resolution, pool and drivers.
int TstrFltFactory(Gsv* gsv, Tstr** stream, const char* specification, int* reads_files);

// Empties the session's pool at tear-down: every pooled filter is destroyed for good, and the
// filters it holds with it, none going back into the pool.
void TstrFltPoolEmpty(Gsv* gsv);

#endif
