// Optimize and purge requests.
//
// The optimize runs the collection's pending work now, under a copy of its policy tuned by the
// request's option bits, and can afterwards make the collection read-only on disk. The old
// policy file is copied to original.plc before the new one is renamed over style.plc, so
// style.plc never goes missing; the work, trans and temp directories go only when the work
// succeeded and nothing is left pending (otherwise the collection stays writable).
//
// The purge marks the collection DOWN before it removes anything and waits so that running work
// and searches finish; it then empties the data directories under the write lock and starts a
// new, empty log. A purge stopped midway leaves the DOWN mark, and the next purge completes it.
// A purge refused the write lock has removed nothing: the mark is cleared again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zyn/dir.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/optimize.h>
#include <zyn/service.h>
#include <zyn/task.h>
#include <zyn/trn.h>
#include "collection/admin.h"
#include "collection/collection_lib.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

// An interval that never comes due: a read-only collection gets it for all its intervals, and a
// purge refuses a policy whose work_interval holds it.
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint16_t kOptimizeLevel = 572;
// Far more than WriteArgs produces: a 32-bit number has at most ten digits, plus the line end.
constexpr size_t kArgsLimit = 275;
constexpr int kArgsWords = 32;

// False also for a path that cannot be examined, so a missing path is neither a directory here nor
// a file to IsFilePath. The purge relies on this to create directories that are gone.
bool IsDirectory(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0 && (st.mode & 0x4000u) != 0;
}

bool IsFilePath(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0 && (st.mode & 0x4000u) == 0;
}

// Counts the files of a directory (directories not counted).
int CountFiles(Gsv* gsv, const char* directory) {
  IoDir* listing = nullptr;
  // A directory that is missing counts as empty.
  if (IO_diropen(gsv, &listing, directory, nullptr, 0) != 0) return 0;
  int count = 0;
  char name[IO_NAME_SIZE];
  while (IO_dirread(gsv, listing, name) == 0) ++count;
  IO_dirclose(gsv, listing);
  return count;
}

// True when the current log holds no pending submission and no open transaction, and no work
// file waits to be read.
bool NothingPending(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  // Even one file left in the work directory counts as pending work.
  if (c->paths[kPathWork] != nullptr && CountFiles(gsv, c->paths[kPathWork]) > 0) return false;
  // The temporary log counts as pending by its mere existence; its content is not read.
  if (IsFilePath(c->paths[kPathTempLog])) return false;
  // Without a data log there is nothing that could be open or submitted.
  if (!IsFilePath(c->paths[kPathDataLog])) return true;
  uint32_t file = 0;
  if (trnLogOpen(c, 0, &file) != 0) return false;
  TrnList* list = trnListNew(gsv);
  // Starts out false so that a log that cannot be parsed, or no memory for the list, counts as
  // pending. The caller then leaves the collection writable instead of removing directories it may
  // still need.
  bool empty = false;
  if (list != nullptr && trnLogParse(c, file, list, 0) == 0)
    empty = list->head == nullptr && list->trans == nullptr;
  trnListFree(list);
  trnLogClose(gsv, file);
  return empty;
}

// Removes a directory tree below path (path itself stays). 0 or -2.
int EmptyTree(Gsv* gsv, const char* path) {
  char pattern[IO_NAME_SIZE];
  // The pattern names the entries below path, which is why path itself survives. A path too long
  // for the buffer fails before anything is removed.
  if (!Fmt(pattern, sizeof pattern, "%s/*", path)) return -2;
  const char* names[1] = {pattern};
  return IO_rm(gsv, 1, names, 1, 1);
}

int RemoveTree(Gsv* gsv, const char* path) {
  if (!IsDirectory(path)) return 0;
  const char* names[1] = {path};
  return IO_rm(gsv, 1, names, 1, 1);
}

int RemoveFile(const char* path) {
  if (path == nullptr || !IsFilePath(path)) return 0;
  // When the unlink fails, the path is looked at again: a file that has gone in the meantime is as
  // good as removed. A null or missing path is success too, so callers need no test of their own.
  return kos_unlink(path) == 0 || !IsFilePath(path) ? 0 : -2;
}

// Makes the collection read-only on disk. 0 or -2.
int MakeReadOnly(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  char plc[IO_NAME_SIZE];
  char original[IO_NAME_SIZE];
  if (!Fmt(plc, sizeof plc, "%s/%s/%s.%s", c->name, "style", "style", "plc") ||
      !Fmt(original, sizeof original, "%s/%s/original.%s", c->name, "style", "plc"))
    return -2;
  // Without a style.plc there is nothing to save, and the policy writer is given no source file.
  const bool have = IsFilePath(plc);
  // The copy must succeed before style.plc is replaced; otherwise the old policy would be lost.
  if (have && zyn_coll::CopyFileDurable(gsv, original, plc, nullptr) != 0) return -2;
  if (zynUpgdPolicy(gsv, have ? plc : nullptr, plc) != 0) return -2;
  // From here on a failure is only remembered, so the remaining directories and lock files are
  // still tried.
  int rc = 0;
  for (int which : {kPathWork, kPathMorgue, kPathTrans, kPathTemp})
    if (c->paths[which] != nullptr && RemoveTree(gsv, c->paths[which]) != 0) rc = -2;
  if (RemoveFile(c->paths[kPathLock]) != 0) rc = -2;
  if (RemoveFile(c->paths[kPathLogLock]) != 0) rc = -2;
  return rc;
}

// The temporary policy of the option bits.
void Tune(ZynCollection* c, ZynMode* m, uint16_t options) {
  // m starts as a copy of the collection's own policy, so a field not set here keeps its
  // configured value. The order of the tests matters where two bits set the same field.
  Gsv* gsv = GsvOf(c);
  m->work_interval = 1;
  if (options & 1) {
    m->defragment_parts = 69;
    m->merge_parts = 1;
    m->merge_fully = 1;
    m->goal_docs = 65520;
    m->max_docs = 65520;
    m->min_parts = 2;
  }
  if (options & 2) {
    m->compress_deleted = 1;
    m->defragment_parts = 69;
  }
  // Comes after bits 1 and 2 and so overrides them: options 5 (1 and 4) ends with defragment_parts
  // 1 instead of 69, while the merge settings of bit 1 stay.
  if (options & 4) m->defragment_parts = 1;
  // Set either way, as is ngram_index below: the request decides, and the configured value does
  // not carry over into the optimize.
  m->spanning_words = (options & 8) ? 1 : 0;
  if (options & 16) {
    m->housekeeping_age = 1;
    m->housekeeping_interval = 30;
  }
  m->ngram_index = 0;
  if (options & 64) {
    if (c->fw_schema != nullptr && c->fw_schema->level >= 2)
      m->ngram_index = 1;
    else
      MSG_message(gsv, MCLASS_WARNING, ADM_E_NGRAM_LEVEL);
  }
  // Bits 16 and 32 alone leave the maintenance interval as configured: options 48 does not touch
  // it, options 18 sets it to 0.
  if (options & (1 | 2 | 4 | 8 | 64)) m->maintenance_interval = 0;
}

// A version mismatch keeps its own code; other failed checks of the object are reported as a bad
// handle.
int CheckCollection(ZynCollection* c) {
  if (c == nullptr) return ZYN_E_MISSING;
  if (const int check = zynCheckObject(c, ZYN_TYPE_COLLECTION); check != 0)
    return check == ZYN_E_VERSION ? ZYN_E_VERSION : ZYN_E_HANDLE;
  return 0;
}

bool ReadOnly(ZynCollection* c) {
  return (c->policy != nullptr && c->policy->read_only) || c->forced_read_only;
}

// Waits ms on the scheduler when a task runs (an interruption: -2), else sleeps.
int WaitStep(Gsv* gsv, uint32_t ms) {
  if (ms == 0) return 0;
  // A task must not block in kos_usleep, so its wait goes through the scheduler, whose result is
  // handed on for the caller to stop at.
  if (TaskSelf(gsv) != nullptr) return TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, ms, nullptr);
  // Sleeps in pieces of at most a second, 2500 ms as 1000, 1000 and 500. The product in
  // microseconds is 32 bits wide and would wrap for a single sleep above 4294967 ms.
  for (uint32_t left = ms; left > 0;) {
    const uint32_t now = left > 1000 ? 1000 : left;
    kos_usleep(now * 1000u);
    left -= now;
  }
  return 0;
}

// Writes the argument file of a queued purge (created exclusively in the temporary directory).
int WriteArgs(ZynCollection* c, uint32_t wait_ms, char* path) {
  Gsv* gsv = GsvOf(c);
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(wait_ms));
  // The attempt number is mixed into the name, so a retry after a failed exclusive create tries a
  // different one.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The mask keeps 28 bits, exactly the seven hex digits that the format below prints.
    const unsigned long mix = (static_cast<unsigned long>(KDATE_milli(gsv) ^ KDATE_now(gsv)) ^
                               (static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c)) >> 4) ^
                               (static_cast<unsigned long>(attempt) * 0x9E3779Bul)) &
                              0xFFFFFFFul;
    if (!Fmt(path, IO_NAME_SIZE, "%s/t%7.7lx.prg", c->paths[kPathTemp], mix)) break;
    const int fd = kos_open(path, KOS_O_WRONLY | KOS_O_CREAT | KOS_O_EXCL);
    if (fd < 0) continue;
    // Flushed before the caller queues the work entry that names this file.
    const bool ok = kos_write(fd, text, length) == length && kos_fsync(fd) == 0;
    kos_close(fd);
    if (ok) return 0;
    kos_unlink(path);
    break;
  }
  MSG_message(gsv, MCLASS_ERROR, PRG_E_ARGS, path);
  return -2;
}

}  // namespace

extern "C" {

ZYN_API int zynAdminOptimize(Gsv* gsv, ZynSession*, ZynAdminOptimizeArg* record, uint16_t* used) {
  ZynCollection* c = record->collection;
  if (const int check = CheckCollection(c)) return check;
  // A request without options means bit 4, and used reports the value actually applied.
  uint16_t options = record->options == 0 ? 4 : record->options;
  if (used != nullptr) *used = options;
  // 1.
  if (c->open_state != kOpen11 && c->open_state != kOpenCurrent) {
    MSG_message(gsv, MCLASS_ERROR, OPT_E_STATE, c->name);
    return -2;
  }
  if (ReadOnly(c)) {
    MSG_message(gsv, MCLASS_ERROR, KGW_E_READ_ONLY, c->name);
    return ZYN_E_READ_ONLY;
  }
  // Saved because the optimize may raise the level; it is put back at the end unless the
  // collection became read-only.
  const uint16_t saved_level = c->service_level;
  // c->policy points to the tuned copy while the work runs. After the early returns above, each
  // path must reach the end of the function, where this pointer is restored before the copy is
  // freed.
  ZynMode* own = c->policy;
  // 2.
  if (options & ~(16 | 32)) c->service_level = kOptimizeLevel;
  // 3.
  int result = 0;
  int work = 0;
  ZynMode* copy = nullptr;
  if (zynPddLoad(c) == 3) result = -2;
  // A collection without parts skips the work, but bit 32 can still make it read-only.
  if (result == 0 && c->parts != nullptr) {
    copy = static_cast<ZynMode*>(HEAP_alloc(gsv, nullptr, sizeof(ZynMode), HEAP_NO_COLOR));
    if (copy == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      result = -2;
    } else {
      *copy = *own;
      Tune(c, copy, options);
      c->immediate = 1;
      c->policy = copy;
      bool down = false;
      // Squeezing deleted documents under this policy setting needs the status mark first; when it
      // cannot be written, no work is done.
      if (own->incremental_squeeze != 0 && (options & 2)) {
        if (kidxStatusWrite(c, 1) != 0)
          result = -2;
        else
          down = true;
      }
      if (result == 0) {
        work = zynMultWorkNow(c);
        // Housekeeping follows only when the work itself ended with 0.
        if (work == 0 && (options & 16)) {
          // The reap runs with the highest possible transaction time; the real one is put back
          // whatever the outcome.
          const uint32_t saved_time = c->transaction_time;
          c->transaction_time = kNever;
          if (zynReapParts(c) < 0) work = -2;
          c->transaction_time = saved_time;
        }
      }
      // Cleared even after failed work, so the mark does not outlive the optimize. The zero date
      // makes the next load read the parts again.
      if (down) {
        if (kidxStatusClear(c) != 0) result = -2;
        c->pdd_date = 0;
      }
    }
  }
  // 4.
  if (result == 0 && (options & 32)) {
    // Checked after the work, since the work may have emptied the log. Any leftover here would be
    // lost with the work directory.
    if (work != 0 || !NothingPending(c)) {
      MSG_message(gsv, MCLASS_ERROR, OPT_E_PENDING, c->name);
      result = -2;
    } else if (MakeReadOnly(c) != 0) {
      result = work != 0 ? work : -2;
    }
  }
  // 6.
  c->policy = own;
  // Brings the policy in memory in line with the one now on disk, so the running process stops
  // scheduling work as well. The saved service level is deliberately not restored in this case.
  if (result == 0 && (options & 32)) {
    own->read_only = 1;
    own->maintenance_interval = kNever;
    own->disk_free_interval = kNever;
    own->housekeeping_interval = kNever;
    own->work_interval = kNever;
    c->forced_read_only = 1;
    c->service_level = 1;
  } else {
    c->service_level = saved_level;
  }
  if (copy != nullptr) HEAP_free(gsv, nullptr, copy);
  c->immediate = 0;
  return result;
}

// Runs the purge in the caller's thread of control; setting the purge date is left to the caller.
// The result is 0, ZYN_E_VALUE before anything was touched, ZYN_E_PURGE when something could not
// be emptied, or -2.
ZYN_API int zynPurgeRun(ZynCollection* c, const ZynAdminPurgeArg* record) {
  Gsv* gsv = GsvOf(c);
  ZynCore* core = c->core;
  // 1.
  if (c->policy == nullptr || c->policy->work_interval == kNever) return ZYN_E_VALUE;
  // 2.
  if (kidxStatusWrite(c, 1) != 0) return -2;
  // 3.
  uint64_t wait = record->wait_ms;
  // The default is twenty steps of work_interval * 1000 ms: an interval of 30 gives 600000 ms, or
  // 20 steps of 30000. At 100000 the product reaches 2000000000, which is also the cap for larger
  // intervals.
  if (wait == 0)
    wait = c->policy->work_interval <= 100000 ? uint64_t{c->policy->work_interval} * 20000u
                                              : 2000000000u;
  MSG_message(gsv, MCLASS_DEBUG, PRG_M_WAIT, static_cast<unsigned>(wait / 1000), c->name);
  // 4.
  const uint32_t step = static_cast<uint32_t>(wait / 20);
  for (int i = 1; i <= 20; ++i) {
    if (gsv->hooks.service_wake != nullptr) gsv->hooks.service_wake(gsv, 0, static_cast<int>(step));
    if (WaitStep(gsv, step) != 0) return kidxStatusClear(c);
    // Progress runs from 5 to 100 over the twenty steps of the wait, not over the removal that
    // follows.
    zynAdminStatusReport(c, 7, 1, 0, 5 * i, nullptr);
  }
  // 5. Nothing is removed yet: a refused lock leaves the collection as it was.
  if (zynCollWriteLock(core, c) != 0) {
    kidxStatusClear(c);
    // The parts were let go for the DOWN mark: the next load reads them again.
    c->pdd_date = 0;
    return -2;
  }
  // The parts are closed and freed before their files go, and the pointer is cleared so that
  // nothing reaches the freed list.
  zynPddPartsClose(c);
  zynPddClose(c);
  zynPddPartsFree(c, c->parts);
  c->parts = nullptr;
  int rc = 0;
  // Records the failure and lets the emptying go on, so one stubborn directory does not keep the
  // others full. A nonzero rc later skips the new log and leaves the DOWN mark standing.
  auto failed = [&](const char* what) {
    MSG_message(gsv, MCLASS_ERROR, PRG_E_EMPTY, c->name, what);
    rc = ZYN_E_PURGE;
  };
  // These two are counted again after the emptying: a file left in either one fails the purge even
  // if the removal reported success.
  for (int which : {kPathWork, kPathPddDir}) {
    const char* dir = c->paths[which];
    if (dir == nullptr) continue;
    if ((IsDirectory(dir) && EmptyTree(gsv, dir) != 0) ||
        (!IsDirectory(dir) && kos_mkdir(dir) != 0) || CountFiles(gsv, dir) != 0)
      failed(dir);
  }
  static const char* const kEmptied[] = {"kde", "tde", "parts", "temp", "morgue", "topicidx"};
  for (const char* leaf : kEmptied) {
    char dir[IO_NAME_SIZE];
    if (!Fmt(dir, sizeof dir, "%s/%s", c->name, leaf)) continue;
    if (IsDirectory(dir)) {
      if (EmptyTree(gsv, dir) != 0) failed(dir);
    } else if (kos_mkdir(dir) != 0) {
      failed(dir);
    }
  }
  // The pattern takes only names of eight characters with these two extensions, so other files in
  // the directory stay.
  if (c->assists != nullptr && c->assists->directory != nullptr) {
    char pattern[IO_NAME_SIZE];
    if (Fmt(pattern, sizeof pattern, "%s/????????.%s", c->assists->directory, "wld"))
      IO_rmpattern(gsv, c->assists->directory, pattern);
    if (Fmt(pattern, sizeof pattern, "%s/????????.%s", c->assists->directory, "ngm"))
      IO_rmpattern(gsv, c->assists->directory, pattern);
  }
  // A surviving data log would bring old submissions back, so this failure counts; the results for
  // the message log, its lock file and the marker below are ignored.
  if (RemoveFile(c->paths[kPathDataLog]) != 0 || RemoveFile(c->paths[kPathTempLog]) != 0)
    failed(c->paths[kPathDataLog]);
  RemoveFile(c->paths[kPathLog]);
  RemoveFile(c->paths[kPathLogLock]);
  char marker[IO_NAME_SIZE];
  if (Fmt(marker, sizeof marker, "%s/collectn.nrp", c->name)) RemoveFile(marker);
  // 6.
  char pattern[IO_NAME_SIZE];
  if (Fmt(pattern, sizeof pattern, "%s/%s", c->paths[kPathPddDir], "????????.pdd")) {
    // Copied before the old path is freed: without memory the collection keeps its previous path
    // rather than a dangling one. The path goes back to a wildcard because no current file exists
    // any more.
    char* copy = zyn_coll::Copy(gsv, pattern);
    if (copy != nullptr) {
      zyn_coll::Free(gsv, c->paths[kPathPddCurrent]);
      c->paths[kPathPddCurrent] = copy;
    }
  }
  if (c->assists != nullptr && c->assists->directory != nullptr) {
    Fmt(c->assists->wld_path, sizeof c->assists->wld_path, "%s/????????.wld",
        c->assists->directory);
    Fmt(c->assists->ngm_path, sizeof c->assists->ngm_path, "%s/????????.ngm",
        c->assists->directory);
    if (IsFilePath(c->assists->about_path)) KCT_touch(gsv, 0, c->assists->about_path);
  }
  // The state in memory must match the emptied disk: counters restart at zero, and the zero date
  // forces a fresh load.
  c->pdd_date = 0;
  c->revision = 0;
  c->highest_part = 0;
  c->live_docs = 0;
  trnPartMarksClear(c);
  // 7.
  if (rc == 0) {
    if (trnLogCreate(c) != 0) {
      rc = -2;
    } else {
      // Key numbering starts over at the base of the collection's slot, with the lowest bit set.
      c->next_key = ZynSlotBase(c->slot) | 1;
      // Cleared last, once the new log exists; a stop before this point leaves the collection DOWN
      // for the next purge.
      if (kidxStatusClear(c) != 0) rc = -2;
    }
  }
  // 8.
  if (zynCollWriteUnlock(core, c) != 0 && rc == 0) rc = -2;
  // A failed unlock turns only a so far successful purge into -2; an earlier error code is kept.
  return rc;
}

ZYN_API int zynAdminPurge(Gsv* gsv, ZynSession*, const ZynAdminPurgeArg* record) {
  ZynCollection* c = record->collection;
  if (const int check = CheckCollection(c)) return check;
  // 1.
  if (c->open_state == 2 || c->open_state == 4) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_OLD_FORMAT, c->name);
    return ZYN_E_ADMIN;
  }
  if (ReadOnly(c)) {
    MSG_message(gsv, MCLASS_ERROR, KGW_E_READ_ONLY, c->name);
    return ZYN_E_READ_ONLY;
  }
  int rc;
  // Only the value 11 queues the purge; any other value runs it right here, including its wait.
  if (record->queue == 11) {
    // 2.
    char path[IO_NAME_SIZE] = "";
    // The same test as in zynPurgeRun, made early so that a purge bound to be refused is not
    // queued.
    if (c->policy != nullptr && c->policy->work_interval == kNever) return ZYN_E_VALUE;
    if (WriteArgs(c, record->wait_ms, path) != 0) return -2;
    // The work entry carries the path of the argument file as its key, not the wait itself.
    const char* keys[1] = {path};
    if (trnLogWorkWrite(c, TRN_CMD_PURGE, keys, 1, 0, 0, 0) != 0) {
      // No work entry refers to the file now, so it would be left behind.
      kos_unlink(path);
      return -2;
    }
    if (c->service_level != 1) {
      if (gsv->hooks.service_wake != nullptr) gsv->hooks.service_wake(gsv, 0, 0);
      if (c->service_task != nullptr) TaskSchedule(gsv, c->service_task, 0);
    }
    rc = 0;
  } else {
    rc = zynPurgeRun(c, record);
  }
  // 3.
  if (rc != 0) return rc == ZYN_E_VALUE || rc == ZYN_E_PURGE ? rc : -2;
  // For a queued purge this is the time of queuing; zynPrgArgsRead sets the date again once the
  // purge has run.
  return zynAboutPurgeDateSet(c, KDATE_now(gsv)) == 0 ? 0 : -2;
}

// Counterpart of WriteArgs: reads the wait from the file, runs the purge and sets its date. Every
// failure comes back as -2, including codes that zynAdminPurge would pass on.
ZYN_API int zynPrgArgsRead(ZynCore*, ZynCollection* c, const char* file) {
  if (c == nullptr || file == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  char* text = nullptr;
  size_t length = 0;
  const int read = zyn_coll::ReadFileBounded(gsv, file, kArgsLimit, &text, &length);
  bool ok = read == 0;
  unsigned long wait = 0;
  if (ok) {
    int words = 0;
    const char* first = nullptr;
    // Counts all words but remembers only the first: "5000\n" gives one word and a wait of 5000. A
    // NUL byte inside the text makes the file malformed.
    for (size_t i = 0; i < length;) {
      while (i < length &&
             (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
      if (i >= length) break;
      if (text[i] == '\0') {
        ok = false;
        break;
      }
      if (first == nullptr) first = text + i;
      ++words;
      while (i < length && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
             text[i] != '\r' && text[i] != '\0')
        ++i;
    }
    // An empty or blank file is refused; further words up to the limit are accepted and ignored.
    if (words < 1 || words > kArgsWords) ok = false;
    if (ok) {
      char* end = nullptr;
      wait = strtoul(first, &end, 10);
      // The number must fill the whole word, so "50x" is refused. The range test matters where
      // unsigned long has 64 bits: 4294967296 would otherwise be cut to 0 and select the default
      // wait.
      if (end == first ||
          (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ||
          wait > 0xFFFFFFFFul)
        ok = false;
    }
  }
  // Freed on success and failure alike; first points into this block and must not be used
  // afterwards.
  if (text != nullptr) HEAP_free_huge(gsv, nullptr, text);
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, PRG_E_ARGS, file);
    return -2;
  }
  ZynAdminPurgeArg record{};
  record.size = sizeof record;
  record.version = ZYN_VERSION;
  record.collection = c;
  record.wait_ms = static_cast<uint32_t>(wait);
  if (zynPurgeRun(c, &record) != 0) return -2;
  return zynAboutPurgeDateSet(c, KDATE_now(GsvOf(c))) == 0 ? 0 : -2;
}

}  // extern "C"
