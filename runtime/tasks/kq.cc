// Intrusive queues, plain and with a mutex.
#include <zyn/kq.h>

#include <cstring>

#include <zyn/allocator.h>
#include <zyn/sync.h>

namespace {

// The link lives in the first word of the item itself, so an item must start with room for a
// pointer, loses whatever it kept there, and can sit in only one queue at a time.
void*& Link(void* item) {
  return *static_cast<void**>(item);
}

// The head is also peeked at without the lock by ProtKQGet: it is written atomically.
void SetHead(KQ* q, void* item) {
  __atomic_store_n(&q->head, item, __ATOMIC_RELEASE);
}

// With A, B queued, putting C at the front gives C, A, B and leaves the tail at B; at the back it
// gives A, B, C. On an empty queue at_front makes no difference, as the item becomes both head and
// tail.
void Put(KQ* q, void* item, int at_front) {
  if (q->head == nullptr) {
    Link(item) = nullptr;
    SetHead(q, item);
    q->tail = item;
  } else if (at_front) {
    Link(item) = q->head;
    SetHead(q, item);
  } else {
    Link(item) = nullptr;
    Link(q->tail) = item;
    q->tail = item;
  }
  ++q->count;
}

void* Get(KQ* q) {
  void* item = q->head;
  if (item == nullptr) return nullptr;
  SetHead(q, Link(item));
  if (q->head == nullptr) q->tail = nullptr;
  --q->count;
  // The item leaves without a pointer to its former neighbour.
  Link(item) = nullptr;
  return item;
}

// An initialised queue came from no allocator; KQCreate records its own afterwards.
void Empty(KQ* q) {
  SetHead(q, nullptr);
  q->tail = nullptr;
  q->count = 0;
  q->allocator = nullptr;
}

}  // namespace

extern "C" {

ZYN_API int KQInit(Gsv*, KQ* queue) {
  if (queue == nullptr) return -2;
  Empty(queue);
  return 0;
}

ZYN_API int KQCreate(Gsv*, KAllocator* allocator, KQ** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (allocator == nullptr) return -2;
  auto* q = static_cast<KQ*>(allocator->allocate(allocator, sizeof(KQ)));
  if (q == nullptr) return -2;
  memset(static_cast<void*>(q), 0, sizeof *q);
  // Zeroed memory is already an empty queue, so only the allocator is left to record.
  q->allocator = allocator;
  *out = q;
  return 0;
}

ZYN_API int KQDestroy(Gsv*, KQ* queue) {
  if (queue == nullptr) return 0;
  KAllocator* allocator = queue->allocator;
  // Items still queued are not freed. A queue set up by KQInit has no allocator, so its memory
  // stays with the caller.
  if (allocator != nullptr) allocator->free(allocator, queue);
  return 0;
}

ZYN_API int KQPut(Gsv*, KQ* queue, void* item, int at_front) {
  if (queue == nullptr || item == nullptr) return -2;
  Put(queue, item, at_front);
  return 0;
}

ZYN_API void* KQGet(Gsv*, KQ* queue) {
  return queue == nullptr ? nullptr : Get(queue);
}

ZYN_API int ProtKQInit(Gsv* gsv, ProtKQ* queue) {
  if (queue == nullptr) return -2;
  Empty(&queue->queue);
  return MutexInit(gsv, &queue->mutex, 0) < 0 ? -2 : 0;
}

ZYN_API int ProtKQCreate(Gsv* gsv, KAllocator* allocator, ProtKQ** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (allocator == nullptr) return -2;
  auto* q = static_cast<ProtKQ*>(allocator->allocate(allocator, sizeof(ProtKQ)));
  if (q == nullptr) return -2;
  // MutexInit reads the mutex's state word and destroys a mutex that looks initialised, so
  // leftover bytes must be cleared first.
  memset(static_cast<void*>(q), 0, sizeof *q);
  if (ProtKQInit(gsv, q) < 0) {
    allocator->free(allocator, q);
    return -2;
  }
  // Set only after ProtKQInit, which resets the allocator to null.
  q->queue.allocator = allocator;
  *out = q;
  return 0;
}

ZYN_API int ProtKQDestroy(Gsv* gsv, ProtKQ* queue) {
  if (queue == nullptr) return 0;
  // The embedded mutex was made without MUTEX_NEW, so this clears it in place and its memory goes
  // with the queue's.
  MutexDestroy(gsv, &queue->mutex);
  KAllocator* allocator = queue->queue.allocator;
  if (allocator != nullptr) allocator->free(allocator, queue);
  return 0;
}

ZYN_API int ProtKQPut(Gsv* gsv, ProtKQ* queue, void* item, int at_front) {
  if (queue == nullptr || item == nullptr) return -2;
  MutexLock(gsv, &queue->mutex);
  Put(&queue->queue, item, at_front);
  MutexUnlock(gsv, &queue->mutex);
  return 0;
}

ZYN_API void* ProtKQGet(Gsv* gsv, ProtKQ* queue) {
  if (queue == nullptr) return nullptr;
  // An empty queue is answered without locking; a put racing with this may be missed until the
  // next call. Get checks the head again under the lock, since another thread may have taken the
  // last item meanwhile.
  if (__atomic_load_n(&queue->queue.head, __ATOMIC_ACQUIRE) == nullptr) return nullptr;
  MutexLock(gsv, &queue->mutex);
  void* item = Get(&queue->queue);
  MutexUnlock(gsv, &queue->mutex);
  return item;
}

}  // extern "C"
