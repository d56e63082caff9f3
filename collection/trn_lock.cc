// The lock file of a running transaction, "trans/NNNNNNNN.lck" (the transaction number in eight
// digits): the pass that runs the transaction holds it from StartWork to the end of CommitWork,
// so the planner of another process tells a live transaction (lock held) from an abandoned one
// (lock free and its expected end passed). The requests go through the collection's lock
// callback; with locking disabled every request succeeds and the test says "not held".
#include <zyn/collection.h>

#include "collection/trn.h"

namespace {

bool LockPath(ZynCollection* c, uint32_t number, char* out) {
  return zyn_coll::Fmt(out, IO_NAME_SIZE, "%s/%8.8u.lck", c->paths[kPathTrans], number);
}

uint16_t Retries(ZynCollection* c) {
  return c->policy != nullptr ? c->policy->lock_retry_count : 0;
}

}  // namespace

int trnLockSet(ZynCore*, ZynCollection* c, uint32_t number) {
  char path[IO_NAME_SIZE];
  if (!LockPath(c, number, path)) return -2;
  if (zynLockRequest(c, path, Retries(c), ZYN_LOCK_ENSURE) != 0) return -2;
  return zynLockRequest(c, path, Retries(c), ZYN_LOCK_TAKE) != 0 ? -2 : 0;
}

int trnLockRelease(ZynCore*, ZynCollection* c, uint32_t number) {
  char path[IO_NAME_SIZE];
  if (!LockPath(c, number, path)) return -2;
  const int released = zynLockRequest(c, path, Retries(c), ZYN_LOCK_RELEASE);
  const int removed = zynLockRequest(c, path, Retries(c), ZYN_LOCK_REMOVE);
  return released != 0 || removed != 0 ? -2 : 0;
}

int trnLockTest(ZynCore*, ZynCollection* c, uint32_t number) {
  char path[IO_NAME_SIZE];
  if (!LockPath(c, number, path)) return -2;
  if (zynLockRequest(c, path, Retries(c), ZYN_LOCK_HELD) == 0) return 0;
  zynLockRequest(c, path, Retries(c), ZYN_LOCK_REMOVE);  // a stale file of a dead process
  return -2;
}
