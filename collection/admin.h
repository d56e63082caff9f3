// The collection administration's declarations (write lock, assist rebuilds, status reports,
// recovery) for the rest of the library: they are exported, so they stand in <zyn/admin.h>.
#ifndef ZYN_COLLECTION_ADMIN_H
#define ZYN_COLLECTION_ADMIN_H

#include <zyn/admin.h>

#include "runtime/gsv.h"

// The administration's start and stop (the collection family's): installs and removes the
// merge_progress hook, which sends a merge's progress to its collection's status callback.
void zynAdminStart(Gsv* gsv);
void zynAdminStop(Gsv* gsv);

#endif
