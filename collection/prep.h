// The collection package's view of preparation, the add commit and delete work: the functions
// of <zyn/prep.h> (exported, so tests call them as the work pass does).
#ifndef ZYN_COLLECTION_PREP_H
#define ZYN_COLLECTION_PREP_H

#include <zyn/prep.h>

#include "collection/collection_lib.h"

#endif
