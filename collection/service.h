// The collection package's view of meta files, document submission and the index service's
// scheduling: the records and functions of <zyn/service.h> (exported, so tests call them as the
// library's own callers do), plus the constants only the package's files share.
#ifndef ZYN_COLLECTION_SERVICE_H
#define ZYN_COLLECTION_SERVICE_H

#include <stdint.h>

#include <zyn/service.h>

#include "collection/collection_lib.h"

// The submission record's switch values.
inline constexpr uint32_t kSubmitImmediate = ZYN_SUBMIT_IMMEDIATE;
inline constexpr uint32_t kSubmitYes = 11;  // ZYN_YES: delete bulk files, verify entries
inline constexpr uint32_t kSubmitMaxEntries = ZYN_SUBMIT_MAX;

// The session flags of the threads arrangement (the thread flags of the session's start).
inline constexpr uint16_t kSessionApiSema = 4;
inline constexpr uint16_t kSessionTasks = 16;

#endif
