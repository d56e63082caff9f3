// The collection package's side of the service: meta files of bulk submissions, document
// submission and the index service's scheduling. The workers are declared in <zyn/collection.h>
// (they are exported); this header holds what only the package's own files and the API shells
// share.
#ifndef ZYN_COLLECTION_SERVICE_H
#define ZYN_COLLECTION_SERVICE_H

#include <stdint.h>

#include <zyn/collection.h>

// The submission record's switches (offsets 16, 20 and 32 of the record).
inline constexpr uint32_t kSubmitImmediate = 10;  // immediate work
inline constexpr uint32_t kSubmitYes = 11;        // delete bulk files, verify entries
inline constexpr uint32_t kSubmitMaxEntries = 8000;
// The smallest record that carries the verification switch (it is read only beyond 32 bytes).
inline constexpr uint16_t kSubmitVerifySize = 33;

#endif
