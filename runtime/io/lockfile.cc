// Lock files: an exclusive byte-range lock on the whole file, on an open file description of the
// session's own, so sessions of one process exclude each other as processes do.
#include <errno.h>
#include <string.h>

#include <zyn/dir.h>
#include <zyn/heap.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include <zyn/task.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"

namespace {

constexpr int kYieldFiles = 3;
constexpr int kWaitMicroseconds = 100000;

// Another description holds the range (the layer reports EBUSY; the others are the platform's
// own words for the same).
bool Busy(int error) {
  return error == EBUSY || error == EDEADLK || error == EAGAIN || error == EACCES;
}

// The lock name: the platform form of name (there is no second code page to convert to here).
bool LockName(Gsv* gsv, const char* name, char* out) {
  return name != nullptr && name[0] != '\0' && IO_fname_export(gsv, name, out) != nullptr;
}

IoLock** Held(Gsv* gsv, const char* lock_name) {
  if (gsv == nullptr || gsv->io == nullptr) return nullptr;
  for (IoLock** at = &gsv->io->locks; *at != nullptr; at = &(*at)->next)
    if (strcmp((*at)->name, lock_name) == 0) return at;
  return nullptr;
}

bool Threads(Gsv* gsv) {
  return gsv != nullptr && gsv->session_flags != 0;
}

// One wait of 100 ms: with threads the scheduler's timed wait of the calling task (which fails
// when the task is being ended), else a plain sleep. True when the wait itself worked.
bool Wait(Gsv* gsv) {
  if (Threads(gsv)) return TaskWaitCond(gsv, 1, 0, kWaitMicroseconds / 1000, nullptr) >= 0;
  IO_sleep(gsv, kWaitMicroseconds);
  return true;
}

}  // namespace

void IoLocksRelease(Gsv* gsv) {
  if (gsv == nullptr || gsv->io == nullptr) return;
  while (IoLock* l = gsv->io->locks) {
    gsv->io->locks = l->next;
    kos_flock_free(&l->lock);
    if (l->borrowed) KDEV_borrow_fptr(gsv, -1);
    HEAP_free(gsv, nullptr, l);
  }
}

extern "C" {

ZYN_API int IO_lock_set(Gsv* gsv, const char* name, intptr_t, int tries, int quiet) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  if (gsv == nullptr || gsv->io == nullptr) return -2;
  const int attempts = tries > 0 ? 2 * tries : 1;
  char lock_name[IO_NAME_SIZE] = "";
  KosLock lock{};
  lock.fd = -1;
  bool borrowed = false;
  bool report = !quiet;

  if (!LockName(gsv, name, lock_name)) goto fail;
  // The session holds it already: another task of the session waits for it to be given back;
  // without threads nobody else could give it back.
  if (Held(gsv, lock_name) != nullptr) {
    if (!Threads(gsv)) goto fail;
    int n = 0;
    while (Held(gsv, lock_name) != nullptr) {
      if (n++ >= attempts || !Wait(gsv)) goto fail;
    }
  }
  if (KDEV_borrow_fptr(gsv, 1) < 0) goto fail;
  borrowed = true;
  if (kos_flock_init(&lock, KOS_O_WRONLY, lock_name) != 0) goto fail;
  for (int n = 1;; ++n) {
    if (kos_flock_trywrlock(&lock, 0, 0, 0) == 0) break;
    if (!Busy(errno)) goto fail;
    if (n >= attempts || !Wait(gsv)) {
      report = false;  // still busy when the tries ran out: no message
      goto fail;
    }
  }
  {
    auto* held = static_cast<IoLock*>(HEAP_alloc(gsv, nullptr, sizeof(IoLock), HEAP_NO_COLOR));
    if (held == nullptr) goto fail;
    memset(held, 0, sizeof *held);
    held->lock = lock;
    held->word = -1;
    held->length = 0;
    held->borrowed = 1;
    memcpy(held->name, lock_name, strlen(lock_name) + 1);
    held->next = gsv->io->locks;
    gsv->io->locks = held;
    return 0;
  }

fail:
  if (report) MSG_message(gsv, MCLASS_ERROR, IO_E_LOCK, 1, lock_name[0] ? lock_name : name);
  kos_flock_free(&lock);
  if (borrowed) KDEV_borrow_fptr(gsv, -1);
  return -2;
}

ZYN_API int IO_lock_reset(Gsv* gsv, const char* name, intptr_t, int tries, int quiet) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char lock_name[IO_NAME_SIZE] = "";
  IoLock** at = LockName(gsv, name, lock_name) ? Held(gsv, lock_name) : nullptr;
  if (at == nullptr) {
    if (!quiet) MSG_message(gsv, MCLASS_ERROR, IO_E_UNLOCK, tries, lock_name[0] ? lock_name : name);
    return -2;
  }
  IoLock* held = *at;
  bool released = kos_flock_unlock(&held->lock, 0, 0, held->length) == 0;
  for (int n = 0; !released && n < tries; ++n) {
    if (!Wait(gsv)) break;
    released = kos_flock_unlock(&held->lock, 0, 0, held->length) == 0;
  }
  // Whatever the outcome the record goes: closing its descriptor ends the lock in any case.
  *at = held->next;
  kos_flock_free(&held->lock);
  if (held->borrowed) KDEV_borrow_fptr(gsv, -1);
  HEAP_free(gsv, nullptr, held);
  if (released) return 0;
  if (!quiet) MSG_message(gsv, MCLASS_ERROR, IO_E_UNLOCK, tries, lock_name);
  return -2;
}

ZYN_API int IO_lock_test(Gsv* gsv, const char* name) {
  if (UTL_yield(gsv, kYieldFiles) != 0) return -2;
  char lock_name[IO_NAME_SIZE];
  if (!LockName(gsv, name, lock_name)) return -2;
  if (Held(gsv, lock_name) != nullptr) return 0;
  if (IO_fileexists(gsv, name) != 1) return -2;
  bool borrowed = KDEV_borrow_fptr(gsv, 1) >= 0;
  // The test lock is taken on a description of its own, so releasing it releases nothing that
  // anyone else holds.
  KosLock lock{};
  lock.fd = -1;
  int result = 0;  // locked, also when the file cannot be opened for writing
  if (kos_flock_init(&lock, KOS_O_WRONLY, lock_name) == 0 &&
      kos_flock_trywrlock(&lock, 0, 0, 0) == 0) {
    kos_flock_unlock(&lock, 0, 0, 0);
    result = -2;
  }
  kos_flock_free(&lock);
  if (borrowed) KDEV_borrow_fptr(gsv, -1);
  return result;
}

}  // extern "C"
