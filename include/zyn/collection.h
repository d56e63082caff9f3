/* Collections and their work: the collection directory and handle, policy, revisions, the
 * transaction log and work passes; the lock request, write lock, status, meta and argument files. */
#ifndef ZYN_COLLECTION_H
#define ZYN_COLLECTION_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
