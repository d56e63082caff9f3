/* The API frame: the object header every API object begins with, the registry of live objects and
 * blocks, the check order of every call, the gate (the API semaphore and guest-task binding), the
 * stored error, object arrays, deferred frees, the core and session records and the lock
 * callbacks. Every API family builds on it. */
#ifndef ZYN_FRAME_H
#define ZYN_FRAME_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
