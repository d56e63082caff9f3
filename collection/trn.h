// The collection package's view of the transaction log, the planner and the work pass: the
// records and functions of <zyn/trn.h> (exported, so tests and tools call them as the library's
// own callers do), plus the handle fields they keep (collection_lib.h).
#ifndef ZYN_COLLECTION_TRN_H
#define ZYN_COLLECTION_TRN_H

#include <zyn/trn.h>

#include "collection/collection_lib.h"

#endif
