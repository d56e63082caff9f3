// The work pass: at most one transaction of one collection, in three phases.
//
//   StartWork  under the write lock: plan (trnLogPlan), make "temp.trn" the log (the new
//              transaction's START in it), take the transaction's lock.
//   DoWork     without the write lock, holding only the transaction lock: build the new files
//              under names of their own, so submitters and searches go on.
//   CommitWork under the write lock again: apply the result to the handle, write the log without
//              the transaction into "temp.trn" (flushed), and make the new descriptor revision and
//              the new log current together (trnLogSwapWithPdd), or the log alone.
//
// A transaction whose work failed keeps its START in the log until the planner puts its entries
// back, or is given up (removed and reported) once its retries are spent. Every failure path
// releases what its phase took and leaves "temp.trn" to the write lock's release, which never
// deletes it while "data.trn" is missing.
#include <cstdlib>
#include <cstring>

#include <zyn/collection.h>
#include <zyn/collfiles.h>
#include <zyn/doclists.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/optimize.h>
#include <zyn/task.h>

#include "collection/admin.h"
#include "collection/prep.h"
#include "collection/trn.h"
#include "runtime/gsv.h"
#include "runtime/seams.h"

namespace {

// A work-list entry that a later entry of the same key makes redundant.
constexpr uint16_t kDuplicate = 0x4000;

bool Bulk(int command) {
  return command == TRN_CMD_BULKADD || command == TRN_CMD_BULKUPDATE ||
         command == TRN_CMD_BULKDELETE;
}

bool Adds(int command) {
  return command == TRN_CMD_ADD || command == TRN_CMD_BULKADD || command == TRN_CMD_UPDATE ||
         command == TRN_CMD_BULKUPDATE;
}

bool Deletes(int command) {
  return command == TRN_CMD_DEL || command == TRN_CMD_DELBYID || command == TRN_CMD_BULKDELETE;
}

bool Compacts(int command) {
  return command == TRN_CMD_MRG || command == TRN_CMD_SQUEEZE || command == TRN_CMD_DEFRAG;
}

// Yields to other tasks; false when the task was cancelled or the service asked to stop.
bool Yield(ZynCollection* c) {
  if (TaskWaitCond(zyn_coll::GsvOf(c), TASK_WAIT_NONE, 0, 0, nullptr) == -2) return false;
  return (SvcFlags(c) & kServiceStop) == 0;
}

// A report to the status callback: event, kind, phase, progress and keys.
int Send(ZynCollection* c, int event, int kind, int phase, uint32_t progress, uint16_t count,
         const char* const* keys) {
  if (c->status_callback == nullptr) return 0;
  ZynCollStatusRecord r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = c->session;
  r.collection = c;
  r.event = static_cast<uint16_t>(event);
  r.activity = static_cast<uint32_t>(kind);
  r.one = static_cast<uint32_t>(phase);
  r.progress = progress;
  r.message_count = count;
  r.messages = keys;
  return c->status_callback(c->status_arg, &r);
}

// What a pass installs and restores: the work-in-progress count, the session's current
// collection and the file-creation mask (the collection's permissions; 0 keeps the session's).
struct PassScope {
  ZynCollection* c;
  ZynCollection* current;
  int mask;
  bool masked;
  explicit PassScope(ZynCollection* coll)
      : c(coll), current(coll->core->error.collection), mask(0), masked(false) {
    ++c->core->work_count;
    c->core->error.collection = c;
    if (c->policy != nullptr && c->policy->permissions != 0) {
      mask = kos_umask(static_cast<int>(c->policy->permissions));
      masked = true;
    }
  }
  ~PassScope() {
    if (masked) kos_umask(mask);
    trnPartMarksClear(c);
    c->core->error.collection = current;
    --c->core->work_count;
  }
};

int NewDocList(ZynCollection* c, TrnTrans* t, uint16_t match) {
  DocPrepWork* w = nullptr;
  if (DocPrepWorkNew(zyn_coll::GsvOf(c), nullptr, reinterpret_cast<uintptr_t>(t), zynWorkProgress,
                     &w) != 0)
    return -2;
  w->mask = match;
  w->value = match;
  t->work = w;
  return 0;
}

int FillKeys(TrnTrans* t) {
  if (t->count == 0) return 0;
  return DocPrepWorkFill(t->work, static_cast<int16_t>(DOC_PREP_NAME),
                         static_cast<uint32_t>(t->count),
                         reinterpret_cast<const uintptr_t*>(t->keys));
}

void SetSpan(DocPrepWork* w, uint16_t first, uint16_t last) {
  if (w == nullptr) return;
  w->first_percent = first;
  w->last_percent = last;
}

// Looks the prepared keys up in the current parts, so that their old versions can be deleted at
// commit.
int LookUpOld(ZynCollection* c, TrnTrans* t) {
  if (t->work == nullptr) return 0;
  SetSpan(t->work, 80, 90);
  const uint16_t mask = t->work->mask;
  const uint16_t value = t->work->value;
  t->work->mask = 2;
  t->work->value = 2;
  uint32_t found = 0;
  const int rc = zynDocSecurityCheck(zyn_coll::GsvOf(c), c, t->work, &found);
  t->work->mask = mask;
  t->work->value = value;
  SetSpan(t->work, 90, 99);
  return rc;
}

int DoCommand(ZynCore* core, ZynCollection* c, TrnTrans* t) {
  Gsv* gsv = zyn_coll::GsvOf(c);
  switch (t->command) {
    case TRN_CMD_ADD:
    case TRN_CMD_UPDATE: {
      if (NewDocList(c, t, 0) != 0 || FillKeys(t) != 0) return -2;
      SetSpan(t->work, 1, t->command == TRN_CMD_UPDATE ? 80 : 99);
      if (zynPrepDocs(core, c, t) != 0) return -2;
      t->merge_figure = zynPrepCount(t);
      return t->command == TRN_CMD_UPDATE ? LookUpOld(c, t) : 0;
    }
    case TRN_CMD_BULKADD:
    case TRN_CMD_BULKUPDATE:
      if (NewDocList(c, t, 0) != 0) return -2;
      SetSpan(t->work, 1, t->command == TRN_CMD_BULKUPDATE ? 80 : 99);
      if (zynPrepBulk(core, c, t) != 0) return -2;
      t->merge_figure = zynPrepCount(t);
      return t->command == TRN_CMD_BULKUPDATE ? LookUpOld(c, t) : 0;
    case TRN_CMD_DEL:
      if (NewDocList(c, t, 1) != 0 || FillKeys(t) != 0) return -2;
      return zynDelWork(core, c, t->work, 1, 0);
    case TRN_CMD_DELBYID: {
      if (NewDocList(c, t, 1) != 0) return -2;
      for (int32_t i = 0; i < t->count; ++i) {
        char* end = nullptr;
        const unsigned long n = strtoul(t->keys[i], &end, 10);
        // A key that is no document number of the slot's range deletes nothing.
        if (end == t->keys[i] || *end != '\0' || n > 0xFFFFFFul) continue;
        const uint32_t key = ZynSlotBase(c->slot) | static_cast<uint32_t>(n);
        if (DocPrepWorkAdd(t->work, 1, key, key, nullptr) != 0) return -2;
      }
      return zynDelWork(core, c, t->work, 1, 1);
    }
    case TRN_CMD_BULKDELETE:
      if (NewDocList(c, t, 1) != 0) return -2;
      return zynDelBulk(core, c, t);
    case TRN_CMD_ABOUT:
      return t->count > 0 ? zynAbtInstall(c, t->keys[0]) : 0;
    case TRN_CMD_PURGE:
      return t->count > 0 ? zynPrgArgsRead(core, c, t->keys[0]) : 0;
    case TRN_CMD_BACKUP:
      return t->count > 0 ? zynBkupArgsRead(core, c, t->keys[0], t->number) : 0;
    case TRN_CMD_WORDS:
      return zynAssistWordsBuild(core, c);
    case TRN_CMD_NGRAMS:
      return zynAssistNgramsBuild(core, c);
    case TRN_CMD_CLEAN:
      return zynReapParts(c) < 0 ? -2 : 0;
    case TRN_CMD_LOGCLEAN:
      return zynLogTrim(core, c);
    case TRN_CMD_MRG:
      return zynMrgWork(core, c, t->keys, t->count, t->part, t->merge_figure);
    case TRN_CMD_SQUEEZE:
    case TRN_CMD_DEFRAG:
      return zynOptWork(core, c, t, t->command == TRN_CMD_SQUEEZE);
    default:
      (void)gsv;
      return 0;
  }
}

// The commit of a finished compaction: the new parts replace the old ones in the part list and
// pdd/temp.pdd lists the result.
int CommitCompaction(ZynCore* core, ZynCollection* c, TrnList* list, TrnTrans* t) {
  if (t->count == 0) return 0;
  if (t->command == TRN_CMD_MRG) return zynMrgCommit(core, c, t);
  return zynOptCommit(c, list, t, t->command == TRN_CMD_SQUEEZE);
}

// After a committed compaction: the old parts get their merge markers (the reaper removes them
// once the markers are old); after an incremental squeeze or merge of a collection taken down for
// maintenance, the reaper runs at once with the clock at its largest value.
void AfterCompaction(ZynCollection* c, TrnTrans* t) {
  Gsv* gsv = zyn_coll::GsvOf(c);
  for (int32_t i = 0; i < t->count; ++i) DmrgMarkCreate(gsv, t->keys[i]);
  if ((t->command == TRN_CMD_SQUEEZE || t->command == TRN_CMD_MRG) && c->policy != nullptr &&
      c->policy->incremental_squeeze && c->in_recovery) {
    const uint32_t saved = c->transaction_time;
    c->transaction_time = 0xFFFFFFFFu;
    zynReapParts(c);
    c->transaction_time = saved;
  }
}

// Whether the pass's collection is single-threaded (no semaphore, service threads or tasks).
bool SingleThreaded(Gsv* gsv) {
  return gsv->session_flags == 0;
}

}  // namespace

// ---- StartWork. ----

int zynWorkStart(ZynCore* core, ZynCollection* c, TrnTrans** out, int* more_work) {
  *out = nullptr;
  *more_work = 0;
  if (zynCollWriteLock(core, c) != 0) return zynPddLoad(c);
  const int loaded = zynPddLoad(c);
  if (loaded != 0 && (c->service_level & (TRN_SERVE_GOON | TRN_SERVE_PURGE)) == 0) {
    zynCollWriteUnlock(core, c);
    return loaded;
  }
  TrnList* list = trnListNew(zyn_coll::GsvOf(c));
  if (list == nullptr) {
    zynCollWriteUnlock(core, c);
    return 4;
  }
  TrnTrans* t = nullptr;
  bool locked = false;
  int rc = trnLogPlan(core, c, &t, list, c->service_level, more_work);
  if (rc == 0 && (t != nullptr || list->changed)) rc = trnLogSwapConsume(c, list);
  if (rc == 0 && t != nullptr) {
    rc = trnLockSet(core, c, t->number);
    locked = rc == 0;
  }
  if (rc == 0 && t != nullptr) zynWorkTransWrite(zyn_coll::GsvOf(c), t, 1);
  if (zynCollWriteUnlock(core, c) != 0) rc = -2;
  if (rc != 0) {
    trnListFree(list);
    if (t != nullptr) {
      if (locked) trnLockRelease(core, c, t->number);
      trnRecFree(zyn_coll::GsvOf(c), t);
    }
    return 5;
  }
  trnListFree(list);
  if (t != nullptr) {
    const int kind = trnCommandKind(t->command);
    if (kind >= 0 && (c->status_mask & 1024) != 0) Send(c, 1024, kind, 0, 0, 0, nullptr);
    *out = t;
    return 0;
  }
  return loaded;
}

// ---- DoWork. ----

int zynWorkDo(ZynCore* core, ZynCollection* c, TrnTrans* t) {
  if (DoCommand(core, c, t) == 0) {
    if (t->command != TRN_CMD_CLEAN) c->clean_run = 0;
    return 0;
  }
  return (SvcFlags(c) & kServiceStop) != 0 ? 6 : 5;
}

// ---- CommitWork. ----

int zynWorkCommit(ZynCore* core, ZynCollection* c, TrnTrans* t) {
  Gsv* gsv = zyn_coll::GsvOf(c);
  const uint16_t retry_limit = c->policy != nullptr ? c->policy->general_retry_count : 0;
  const bool give_up = t->failed && t->retry >= static_cast<int16_t>(retry_limit);
  if (t->failed && !give_up) {
    trnLockRelease(core, c, t->number);
    zynWorkTransWrite(gsv, t, 0);
    zynWorkReport(gsv, c, t, 0);
    return 0;
  }
  if (zynCollWriteLock(core, c) != 0) {
    bool had = false;
    if (c->policy != nullptr && c->policy->lock_retry_count < 1000) {
      const uint16_t saved = c->policy->lock_retry_count;
      c->policy->lock_retry_count = 2500;
      had = zynCollWriteLock(core, c) == 0;
      c->policy->lock_retry_count = saved;
    }
    if (!had) {
      trnLockRelease(core, c, t->number);
      return 5;
    }
  }
  const int loaded = zynPddLoad(c);
  if (loaded != 0) {
    zynCollWriteUnlock(core, c);
    trnLockRelease(core, c, t->number);
    return loaded;
  }
  char old_pdd[IO_NAME_SIZE] = "";
  if (c->paths[kPathPddCurrent] != nullptr)
    zyn_coll::Fmt(old_pdd, sizeof old_pdd, "%s", c->paths[kPathPddCurrent]);

  TrnList* list = trnListNew(gsv);
  if (list == nullptr) {
    zynCollWriteUnlock(core, c);
    trnLockRelease(core, c, t->number);
    return 4;
  }
  int result = 5;  // until the log is rewritten
  bool recover = false;
  bool new_revision = false;
  bool deleted = false;
  uint32_t data = 0;
  uint32_t temp = 0;
  int found = 0;
  if (trnLogOpen(c, 0, &data) != 0) goto fail;
  if (trnLogFindTrans(c, t, list, &found, data) != 0) goto fail;
  if (!found) {
    // Someone else settled the transaction (a recovery, a roll-forward): nothing to commit.
    trnLogClose(gsv, data);
    data = 0;
    goto release;
  }
  if (!give_up) {
    if (Adds(t->command) && t->merge_figure > 0) {
      if (zynPrepCommit(c, t) != 0) goto fail;
    } else if (Compacts(t->command)) {
      if (CommitCompaction(core, c, list, t) != 0) goto fail;
    }
    deleted = Deletes(t->command);
  }
  temp = IO_open(gsv, c->paths[kPathTempLog], 2);
  if (temp == 0) goto fail;
  if (!give_up) {
    if (Bulk(t->command) && t->count > 0) {
      // The rest of a single bulk file that stopped at the document limit goes to the head of
      // the queue; its finished files flagged for deletion go after the commit (below).
      if (t->count == 1 && t->bulk_starts[0] >= 1 && t->bulk_counts[0] >= 0) {
        TrnSubmit* s = trnRecSubmitNew(gsv);
        if (s == nullptr) goto fail;
        s->command = t->command;
        s->key = HEAP_strcpy(gsv, nullptr, t->keys[0], HEAP_NO_COLOR);
        s->bulk_start = t->bulk_starts[0];
        s->bulk_count = t->bulk_counts[0];
        s->bulk_delete = t->bulk_flags[0];
        if (s->key == nullptr) {
          trnRecSubmitFree(gsv, s);
          goto fail;
        }
        trnListAddSubmit(list, &s, 0);
      }
    }
  } else {
    trnReportTransDropped(gsv, t);
  }
  if (trnLogDropTrans(gsv, list, t, temp) != 0) goto fail;
  if (IO_flush(gsv, temp) != 0 || IO_close(gsv, temp) != 0) {
    temp = 0;
    MSG_message(gsv, MCLASS_ERROR, TRN_E_CLOSE, c->paths[kPathTempLog]);
    goto fail;
  }
  temp = 0;
  trnLogClose(gsv, data);
  data = 0;

  result = 3;  // from here the log on disk may have changed
  if (!give_up && !deleted && (Compacts(t->command) || (Adds(t->command) && t->merge_figure > 0))) {
    if (zynPddWrite(c, c->paths[kPathPddTemp]) != 0) goto fail;
    if (trnLogSwapWithPdd(c) != 0) {
      recover = true;
      goto fail;
    }
    new_revision = true;
    // The revision listing the new part is current: the old versions of updated documents go.
    if (t->command == TRN_CMD_UPDATE || t->command == TRN_CMD_BULKUPDATE) zynPrepOldWork(core, c);
  } else {
    if (trnLogSwap(c) != 0) goto fail;
    if (t->command == TRN_CMD_BULKDELETE && t->merge_figure > 0) new_revision = true;
  }
  // The commit is durable: finished bulk files flagged for deletion can go now.
  if (!give_up && Bulk(t->command) && t->count > 0 && t->bulk_starts[0] == -1) {
    for (int32_t i = 0; i < t->count; ++i)
      if (t->bulk_flags[i]) IO_delete(gsv, t->keys[i], 0);
  }

release:
  trnLockRelease(core, c, t->number);
  if ((new_revision || deleted) && old_pdd[0] != '\0' && zynPddPartNumber(old_pdd) != 0) {
    KCT_touch(gsv, 0, old_pdd);
    if (deleted) zynPddWrite(c, c->paths[kPathPddCurrent]);
  }
  zynCollWriteUnlock(core, c);
  if (!give_up && found) {
    if (t->command == TRN_CMD_BACKUP && t->count > 0) IO_delete(gsv, t->keys[0], 0);
    if (Compacts(t->command) && new_revision) AfterCompaction(c, t);
  }
  t->new_revision = new_revision ? 1 : 0;
  zynWorkTransWrite(gsv, t, 0);
  zynWorkReport(gsv, c, t, new_revision);
  trnListFree(list);
  return 0;

fail:
  if (temp != 0) IO_close(gsv, temp);
  if (data != 0) trnLogClose(gsv, data);
  // The part list in memory may hold what was not committed: the next load reads the descriptor
  // on disk again instead of trusting it.
  if (Compacts(t->command) || Adds(t->command)) c->pdd_date = 0;
  trnLockRelease(core, c, t->number);
  // "temp.trn" is left to the write lock's release: it rolls a half-made commit back while
  // "data.trn" is there and forward when it is not.
  zynCollWriteUnlock(core, c);
  trnListFree(list);
  if (recover) zynRvyRun(core, c);
  return result;
}

// ---- Reports. ----

int zynWorkReport(Gsv* gsv, ZynCollection* c, TrnTrans* t, int new_revision) {
  const int kind = trnCommandKind(t->command);
  if (c->status_callback == nullptr || kind < 0) return 0;
  DocPrepWork* w = t->work;
  if (w != nullptr && w->count > 0 && (c->status_mask & (0x010 | 0x040 | 0x100 | 0x200)) != 0 &&
      kind <= 2) {
    const uint16_t done_bit = kind == 2 ? DOC_PREP_DONE : 2;
    const int event = kind == 0 ? 16 : kind == 1 ? 64 : 256;
    auto** keys = static_cast<const char**>(
        HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(sizeof(char*) * w->count), HEAP_NO_COLOR));
    if (keys != nullptr) {
      uint16_t n = 0;
      if (!t->failed && (c->status_mask & static_cast<uint32_t>(event)) != 0) {
        for (uint32_t i = 0; i < w->count && n < 0xFFFF; ++i) {
          const DocPrepEntry& e = w->entries[i];
          if ((e.flags & done_bit) != 0 && (e.flags & kDuplicate) == 0)
            keys[n++] = reinterpret_cast<const char*>(e.key);
        }
        if (n > 0) Send(c, event, kind, 2, 1000, n, keys);
      }
      if ((c->status_mask & 0x200) != 0) {
        n = 0;
        for (uint32_t i = 0; i < w->count && n < 0xFFFF; ++i) {
          const DocPrepEntry& e = w->entries[i];
          if ((e.flags & kDuplicate) != 0) continue;
          if (t->failed || (e.flags & done_bit) == 0)
            keys[n++] = reinterpret_cast<const char*>(e.key);
        }
        if (n > 0) Send(c, 512, kind, 2, 1000, n, keys);
      }
      HEAP_free(gsv, nullptr, keys);
    }
  }
  Send(c, 1024, kind, 2, 1000, 0, nullptr);
  if (new_revision && (c->status_mask & 0x800) != 0) Send(c, 2048, kind, 2, 1000, 0, nullptr);
  return 0;
}

int zynWorkProgress(DocPrepWork* w, uintptr_t percent, uint32_t index) {
  auto* t = reinterpret_cast<TrnTrans*>(w->context);
  if (t == nullptr || t->collection == nullptr) return 0;
  ZynCollection* c = t->collection;
  const uint32_t first = w->first_percent;
  const uint32_t last = w->last_percent;
  uint32_t value;
  if (percent != 0)
    value = first + (last - first) * static_cast<uint32_t>(percent) / 100;
  else if (w->count > 0)
    value = first + (last - first) * (index < w->count ? index : w->count) / w->count;
  else
    value = first;
  value *= 10;  // tenths of a percent
  if (value <= w->reserved) return 0;
  w->reserved = static_cast<uint16_t>(value);
  const int kind = trnCommandKind(t->command);
  if (kind < 0 || (c->status_mask & 1024) == 0) return 0;
  const char* key = nullptr;
  if (w->count > 0) {
    const uint32_t i = index < w->count ? index : w->count - 1;
    if ((w->entries[i].flags & DOC_PREP_NAME) != 0)
      key = reinterpret_cast<const char*>(w->entries[i].key);
  }
  return Send(c, 1024, kind, 1, value, key != nullptr ? 1 : 0, key != nullptr ? &key : nullptr) ==
                 -2
             ? -2
             : 0;
}

// ---- One pass. ----

int16_t zynMultWorkPass(ZynCollection* c) {
  Gsv* gsv = zyn_coll::GsvOf(c);
  ZynCore* core = c->core;
  const uint32_t now = KDATE_now(gsv);
  if (SingleThreaded(gsv)) {
    const uint32_t interval = c->policy != nullptr ? c->policy->work_interval : 0xFFFFFFFFu;
    if (interval == 0xFFFFFFFFu || static_cast<uint64_t>(c->last_work) + interval > now) return 0;
  }
  if (c->service_level == 1 || (SvcFlags(c) & kServiceStop) != 0) return 0;
  PassScope scope(c);
  const ZynMode* m = c->policy;
  if (m != nullptr && m->disk_free_interval != 0xFFFFFFFFu &&
      static_cast<uint64_t>(c->disk_check_time) + m->disk_free_interval < now) {
    c->disk_check_time = now;
    c->disk_short = zynUtlDiskCheck(c) != 0 ? 1 : 0;
  }
  if (c->disk_short) return 0;
  if (!Yield(c)) return -2;

  TrnTrans* t = nullptr;
  int more = 0;
  int16_t result;
  const int started = zynWorkStart(core, c, &t, &more);
  if (started == 0 && t == nullptr) {
    c->last_work = now;
    return more ? 2 : 0;
  }
  if (started != 0) {
    if (started == 2) {
      zynRvyCollection(core, c);
    } else if (started == 3) {
      kidxStatusWrite(c, 2);
    } else if (started != 1 && started != 5) {
      return -2;
    }
    return more ? 2 : 0;
  }
  // Frees the transaction and its document work list on every way out.
  struct Owned {
    Gsv* gsv;
    TrnTrans* t;
    ~Owned() {
      if (t->work != nullptr) DocPrepWorkFree(t->work);
      trnRecFree(gsv, t);
    }
  } owned{gsv, t};

  // A pass cancelled between its phases releases the transaction's lock, so that a later
  // planning of this process can put the transaction back once its expected end has passed.
  if (!Yield(c)) {
    trnLockRelease(core, c, t->number);
    return -2;
  }
  {
    const int done = zynWorkDo(core, c, t);
    if (done == 5 || done == 6)
      t->failed = 1;
    else if (done != 0)
      return -2;
    if (!Yield(c)) {
      trnLockRelease(core, c, t->number);
      return -2;
    }
    const int committed = zynWorkCommit(core, c, t);
    switch (committed) {
      case 0:
        result = Yield(c) ? 1 : -2;
        break;
      case 1:
      case 5:
        result = 1;
        break;
      case 2:
        zynRvyRun(core, c);
        result = 1;
        break;
      case 3:
        kidxStatusWrite(c, 2);
        result = Yield(c) ? 1 : -2;
        break;
      default:
        result = -2;
    }
  }
  return result;
}
