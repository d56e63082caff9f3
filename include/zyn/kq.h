/* Queues: intrusive first-in, first-out lists of caller records whose first word is the link.
 *
 * KQ has no lock (its user serialises); ProtKQ holds its mutex around every operation, so any
 * thread may use it. A record may be on one queue at a time. Results are 0, or -2 for a null
 * queue or item. */
#ifndef ZYN_KQ_H
#define ZYN_KQ_H

#include <zyn/base.h>
#include <zyn/sync.h>

ZYN_BEGIN_DECLS

struct KAllocator;

typedef struct KQ {
  void* head;
  void* tail;
  uint32_t count;
  struct KAllocator* allocator; /* where KQCreate took it from, or null */
} KQ;

typedef struct ProtKQ {
  KQ queue;
  Mutex mutex;
} ProtKQ;

/* Empties the queue; it belongs to no allocator. */
ZYN_API int KQInit(Gsv* gsv, KQ* queue);
/* A queue from the allocator; -2 with *out null when it cannot be had. */
ZYN_API int KQCreate(Gsv* gsv, struct KAllocator* allocator, KQ** out);
/* Returns the record to its allocator; the items are not touched. */
ZYN_API int KQDestroy(Gsv* gsv, KQ* queue);
/* Appends the item at the tail, or with at_front non-zero makes it the head. */
ZYN_API int KQPut(Gsv* gsv, KQ* queue, void* item, int at_front);
/* Removes and returns the head, or null when the queue is empty. */
ZYN_API void* KQGet(Gsv* gsv, KQ* queue);

ZYN_API int ProtKQInit(Gsv* gsv, ProtKQ* queue);
ZYN_API int ProtKQCreate(Gsv* gsv, struct KAllocator* allocator, ProtKQ** out);
/* Requires: no other thread uses the queue any more. */
ZYN_API int ProtKQDestroy(Gsv* gsv, ProtKQ* queue);
ZYN_API int ProtKQPut(Gsv* gsv, ProtKQ* queue, void* item, int at_front);
/* Null at once, without locking, when the queue looks empty. */
ZYN_API void* ProtKQGet(Gsv* gsv, ProtKQ* queue);

ZYN_END_DECLS

#endif
