// The planner: at the start of every work pass it reads the log and the pending work files,
// puts back the entries of abandoned transactions and chooses at most one new transaction, by a
// fixed order of priorities: purge, backup, about updates, then either the submissions
// (deletions, additions, updates) or maintenance (housekeeping, optimize steps, requested assist
// rebuilds, log clean-up), maintenance first at least every twelfth planning. The complete next
// log, the new transaction included, is written into "temp.trn"; the work pass makes it current.
//
// Conflicts: a transaction is never planned beside an open one it could disturb (a deletion
// beside a merge, an update beside a squeeze, ...); the work is held back and the more-work flag
// tells the service to come back soon.
#include <strings.h>
#include <algorithm>

#include <cstring>
#include <vector>

#include <zyn/collection.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/optimize.h>
#include <zyn/wordlists.h>

#include "collection/admin.h"
#include "collection/trn.h"
#include "runtime/gsv.h"
#include "runtime/seams.h"

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;  // an interval of -1: never due

struct Plan {
  ZynCore* core;
  ZynCollection* c;
  Gsv* gsv;
  TrnList* list;
  TrnTrans* r;  // the transaction being planned
  uint32_t level;
  int* more;
  bool finished = false;
  bool failed = false;
};

bool Open(const Plan& p, int command) {
  return p.list->open_by[command] > 0;
}

bool Pending(const Plan& p, int command) {
  return p.list->pending_by[command] > 0;
}

uint32_t MaxNewDocs(const Plan& p) {
  return p.c->policy != nullptr ? p.c->policy->max_new_docs : 0;
}

// Whether an open ADD or UPDATE transaction holds key (without regard to case).
bool KeyHeld(const Plan& p, const char* key) {
  for (TrnTrans* t = p.list->trans; t != nullptr; t = t->next) {
    if (t->command != TRN_CMD_ADD && t->command != TRN_CMD_UPDATE) continue;
    for (int32_t i = 0; i < t->count; ++i)
      if (zyn_coll::SameName(t->keys[i], key)) return true;
  }
  return false;
}

void Take(Plan& p, TrnSubmit* s) {
  s->taken = 1;
  if (p.list->pending_by[s->command] > 0) --p.list->pending_by[s->command];
}

// Collects the pending submissions of one command into R (its command set first).
void Collect(Plan& p, int command) {
  if (!Pending(p, command)) return;
  TrnTrans* r = p.r;
  r->command = command;
  const uint32_t max = MaxNewDocs(p);
  const bool bulk =
      command == TRN_CMD_BULKADD || command == TRN_CMD_BULKUPDATE || command == TRN_CMD_BULKDELETE;
  bool held = false;
  for (TrnSubmit* s = p.list->head; s != nullptr; s = s->next) {
    if (s->taken || s->command != command) continue;
    if (command == TRN_CMD_UPDATE && KeyHeld(p, s->key)) {
      held = true;
      continue;
    }
    if (bulk && r->count > 0) {
      // Further bulk entries only while they fit the document limit beside the first ones.
      const int64_t total = r->bulk_total;
      if (s->bulk_count == 0 || total == 0 || total + s->bulk_count > static_cast<int64_t>(max))
        break;
    }
    if (trnRecEntryAdd(p.gsv, r, s->key, s->retry, s->bulk_start, s->bulk_count, s->bulk_delete) !=
        0) {
      p.failed = true;
      return;
    }
    Take(p, s);
    if (command == TRN_CMD_ABOUT || command == TRN_CMD_PURGE || command == TRN_CMD_BACKUP) break;
    if ((command == TRN_CMD_ADD || command == TRN_CMD_UPDATE || command == TRN_CMD_DEL ||
         command == TRN_CMD_DELBYID) &&
        max > 0 && static_cast<uint32_t>(r->count) >= max)
      break;
  }
  if (held) *p.more = 1;
}

// Of the entries whose keys are equal without regard to case, keeps the last submitted (the
// entries ordered by key without regard to case, ties by position; of two equal neighbours the
// earlier goes), keeping the relative order of the rest.
void Dedup(Plan& p) {
  TrnTrans* r = p.r;
  std::vector<int32_t> order(static_cast<size_t>(r->count));
  for (int32_t i = 0; i < r->count; ++i) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [r](int32_t a, int32_t b) { return strcasecmp(r->keys[a], r->keys[b]) < 0; });
  std::vector<bool> drop(static_cast<size_t>(r->count), false);
  for (size_t i = 0; i + 1 < order.size(); ++i)
    if (zyn_coll::SameName(r->keys[order[i]], r->keys[order[i + 1]])) drop[order[i]] = true;
  int32_t n = 0;
  for (int32_t i = 0; i < r->count; ++i) {
    if (drop[static_cast<size_t>(i)]) {
      HEAP_free(p.gsv, nullptr, r->keys[i]);
      continue;
    }
    r->keys[n] = r->keys[i];
    r->retries[n] = r->retries[i];
    ++n;
  }
  r->count = n;
}

void Finish(Plan& p, int command) {
  TrnTrans* r = p.r;
  r->command = command;
  r->number = ++p.list->highest;
  r->start = p.list->now;
  r->expected_end = p.list->now + (p.c->policy != nullptr ? p.c->policy->est_work_length : 0);
  switch (command) {
    case TRN_CMD_ADD:
    case TRN_CMD_BULKADD:
    case TRN_CMD_UPDATE:
    case TRN_CMD_BULKUPDATE:
    case TRN_CMD_MRG:
      r->part = static_cast<int32_t>(zynPddPartNumberNext(p.c));
      break;
    case TRN_CMD_SQUEEZE:
    case TRN_CMD_DEFRAG:
      // One new part per entry, numbered consecutively; the record keeps the last.
      for (int32_t i = 0; i < r->count; ++i)
        r->part = static_cast<int32_t>(zynPddPartNumberNext(p.c));
      break;
    default:
      r->part = -1;
  }
  p.finished = true;
}

// Empties R for another try (its entries freed).
void Reset(Plan& p) {
  TrnTrans* fresh = trnRecTransNew(p.gsv);
  if (fresh == nullptr) {
    p.failed = true;
    return;
  }
  trnRecFree(p.gsv, p.r);
  p.r = fresh;
}

// The date text of the collection's pass time.
void PassDate(const Plan& p, char* out, int size) {
  if (KDATE_export(p.gsv, "$Dy $Mon $dd $hh24:$mi:$ss $yyyy", p.c->transaction_time, out, size) !=
      0)
    out[0] = '\0';
}

bool Queue(Plan& p, int command, const char* key, int32_t start, int32_t count, uint8_t flag,
           uint16_t retry) {
  TrnSubmit* s = trnRecSubmitNew(p.gsv);
  if (s == nullptr) return false;
  s->command = command;
  s->key = HEAP_strcpy(p.gsv, nullptr, key, HEAP_NO_COLOR);
  if (s->key == nullptr) {
    MSG_message(p.gsv, MCLASS_ERROR, TRN_E_NO_MEMORY);
    trnRecSubmitFree(p.gsv, s);
    return false;
  }
  s->bulk_start = start;
  s->bulk_count = count;
  s->bulk_delete = flag;
  s->retry = retry;
  trnListAddSubmit(p.list, &s, 0);
  return true;
}

bool PartListed(ZynCollection* c, int32_t number) {
  if (number < 0) return false;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
    if (e->number == static_cast<uint32_t>(number)) return true;
  return false;
}

// Puts back every open transaction whose expected end has passed and whose lock nobody holds.
void RecoverAbandoned(Plan& p) {
  const uint16_t limit = p.c->policy != nullptr ? p.c->policy->general_retry_count : 0;
  char date[64];
  PassDate(p, date, sizeof date);
  TrnTrans* t = p.list->trans;
  while (t != nullptr && !p.failed) {
    TrnTrans* next = t->next;
    if (t->expected_end >= p.list->now || trnLockTest(p.core, p.c, t->number) == 0) {
      t = next;
      continue;
    }
    trnListUnlinkTrans(p.list, t->number);
    const int cmd = t->command;
    switch (cmd) {
      case TRN_CMD_MRG:
      case TRN_CMD_SQUEEZE:
      case TRN_CMD_LOGCLEAN:
        break;  // planned again when due
      case TRN_CMD_ADD:
      case TRN_CMD_BULKADD:
      case TRN_CMD_UPDATE:
      case TRN_CMD_BULKUPDATE:
        // A transaction whose new part the descriptor already lists was committed: its entries
        // are done and must not be carried out twice.
        if (PartListed(p.c, t->part)) break;
        [[fallthrough]];
      case TRN_CMD_DEL:
      case TRN_CMD_DELBYID:
      case TRN_CMD_BULKDELETE:
      case TRN_CMD_PURGE:
      case TRN_CMD_BACKUP: {
        const bool bulk =
            cmd == TRN_CMD_BULKADD || cmd == TRN_CMD_BULKUPDATE || cmd == TRN_CMD_BULKDELETE;
        // From the last entry to the first, so that the queue's head keeps their order.
        for (int32_t i = t->count - 1; i >= 0 && !p.failed; --i) {
          if (t->retries[i] >= limit) {
            trnReportEntryDropped(p.gsv, t, t->keys[i]);
            continue;
          }
          if (!Queue(p, cmd, t->keys[i], bulk ? t->bulk_starts[i] : 0, bulk ? t->bulk_counts[i] : 0,
                     bulk ? t->bulk_flags[i] : 0, static_cast<uint16_t>(t->retries[i] + 1)))
            p.failed = true;
        }
        break;
      }
      case TRN_CMD_WORDS:
      case TRN_CMD_NGRAMS:
      case TRN_CMD_CLEAN:
        if (!Queue(p, cmd, date, 0, 0, 0, static_cast<uint16_t>(t->retry + 1))) p.failed = true;
        break;
      case TRN_CMD_ABOUT:
        // An about update whose source file is still there is tried again as itself.
        if (t->count > 0 && IO_isfile(p.gsv, t->keys[0]) == 1) {
          if (t->retries[0] >= limit)
            trnReportEntryDropped(p.gsv, t, t->keys[0]);
          else if (!Queue(p, cmd, t->keys[0], 0, 0, 0, static_cast<uint16_t>(t->retries[0] + 1)))
            p.failed = true;
          break;
        }
        [[fallthrough]];
      default:
        if (!Queue(p, TRN_CMD_CLEAN, date, 0, 0, 0, static_cast<uint16_t>(t->retry + 1)))
          p.failed = true;
    }
    trnRecFree(p.gsv, t);
    t = next;
  }
}

// The assist word list is out of date.
bool WordsStale(const Plan& p) {
  ZynCollection* c = p.c;
  if (c->index.span != nullptr)
    return static_cast<uint32_t>(c->index.span->revision) !=
           zynPddPartNumber(c->paths[kPathPddCurrent]);
  if (c->paths[kPathPddCurrent] == nullptr || c->paths[kPathPddCurrent][0] == '\0' ||
      c->assists == nullptr || c->assists->directory == nullptr)
    return false;
  char wld[IO_NAME_SIZE] = "";
  if (zynAstWldRevLastName(p.gsv, c->assists->directory, wld) != 0 || wld[0] == '\0') return true;
  uint32_t date = 0;
  if (IO_filekdate(p.gsv, wld, &date) != 0 || date == 0) return true;
  return c->pdd_date > date;
}

// The n-gram file is out of date: only a collection with a span word list has one; it is out of
// date when no n-gram revision exists or it is older than the word list.
bool NgramsStale(const Plan& p) {
  ZynCollection* c = p.c;
  if (c->index.span == nullptr || c->index.span->path == nullptr || c->assists == nullptr ||
      c->assists->directory == nullptr)
    return false;
  char ngm[IO_NAME_SIZE] = "";
  if (zynAstNgmRevLastName(p.gsv, c->assists->directory, ngm) != 0 || ngm[0] == '\0') return true;
  uint32_t ngm_date = 0;
  uint32_t wld_date = 0;
  if (IO_filekdate(p.gsv, ngm, &ngm_date) != 0 || ngm_date == 0) return true;
  if (IO_filekdate(p.gsv, c->index.span->path, &wld_date) != 0) return false;
  return wld_date > ngm_date;
}

// Sets R's entries to the names of the planner's result (freeing the array).
bool EntriesFrom(Plan& p, char** names, int count) {
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) ok = trnRecEntryAdd(p.gsv, p.r, names[i], 0, 0, 0, 0) == 0;
  zynUtlNamesFree(p.gsv, names, count);
  if (!ok) p.failed = true;
  return ok;
}

bool PlanMerge(Plan& p, int full, bool* full_found) {
  char** names = nullptr;
  int count = 0;
  uint32_t figure = 0;
  int found = 0;
  if (zynOptMergePlan(p.c, &names, &count, &figure, full, &found) != 0 || found == 0 ||
      names == nullptr) {
    if (names != nullptr) zynUtlNamesFree(p.gsv, names, count);
    return false;
  }
  p.r->command = TRN_CMD_MRG;
  if (!EntriesFrom(p, names, count)) return false;
  p.r->merge_figure = figure;
  if (full_found != nullptr) *full_found = found == 2;
  return true;
}

bool PlanParts(Plan& p, int squeeze) {
  char** names = nullptr;
  int count = 0;
  if (zynOptPartsPlan(p.c, &names, &count, squeeze) != 0 || names == nullptr || count == 0) {
    if (names != nullptr) zynUtlNamesFree(p.gsv, names, count);
    return false;
  }
  p.r->command = squeeze ? TRN_CMD_SQUEEZE : TRN_CMD_DEFRAG;
  return EntriesFrom(p, names, count);
}

void SubmissionStep(Plan& p) {
  const TrnList* l = p.list;
  if ((p.level & TRN_SERVE_DELETE) != 0 &&
      (l->pending_by[TRN_CMD_DELBYID] > 0 || l->pending_by[TRN_CMD_DEL] > 0 ||
       l->pending_by[TRN_CMD_BULKDELETE] > 0)) {
    if (!Open(p, TRN_CMD_MRG) && !Open(p, TRN_CMD_DEFRAG) && !Open(p, TRN_CMD_SQUEEZE) &&
        !Open(p, TRN_CMD_DEL) && !Open(p, TRN_CMD_DELBYID) && !Open(p, TRN_CMD_BULKDELETE)) {
      for (int cmd : {TRN_CMD_DELBYID, TRN_CMD_DEL, TRN_CMD_BULKDELETE}) {
        Collect(p, cmd);
        if (p.failed) return;
        if (p.r->count > 0) return Finish(p, cmd);
      }
    } else {
      *p.more = 1;
    }
  }
  if ((p.level & TRN_SERVE_ADD) == 0) return;
  for (int cmd : {TRN_CMD_ADD, TRN_CMD_BULKADD}) {
    Collect(p, cmd);
    if (p.failed) return;
    if (p.r->count > 0) return Finish(p, cmd);
  }
  if (Pending(p, TRN_CMD_UPDATE) || Pending(p, TRN_CMD_BULKUPDATE)) {
    if (Open(p, TRN_CMD_MRG) || Open(p, TRN_CMD_DEFRAG) || Open(p, TRN_CMD_SQUEEZE)) {
      *p.more = 1;
      return;
    }
    Collect(p, TRN_CMD_UPDATE);
    if (p.failed) return;
    if (p.r->count > 0) {
      Dedup(p);
      return Finish(p, TRN_CMD_UPDATE);
    }
    Collect(p, TRN_CMD_BULKUPDATE);
    if (p.failed) return;
    if (p.r->count > 0) return Finish(p, TRN_CMD_BULKUPDATE);
  }
}

void MaintenanceStep(Plan& p) {
  ZynCollection* c = p.c;
  const ZynMode* m = c->policy;
  TrnList* l = p.list;
  c->plan_counter = 0;
  if (m == nullptr) return;
  // Housekeeping.
  if ((p.level & TRN_SERVE_HOUSE) != 0) {
    if (Open(p, TRN_CMD_BACKUP)) {
      *p.more = 1;
    } else if (!Open(p, TRN_CMD_CLEAN)) {
      bool take = false;
      if (Pending(p, TRN_CMD_CLEAN)) {
        Collect(p, TRN_CMD_CLEAN);
        if (p.failed) return;
        take = p.r->count > 0;
      }
      if (!take && !(c->immediate && c->clean_run > 3) && m->housekeeping_interval != kNever &&
          l->last_clean + m->housekeeping_interval < l->now) {
        l->last_clean = l->now;
        take = true;
      }
      if (take) {
        // The transaction carries no entries: its requests are absorbed.
        Reset(p);
        if (p.failed) return;
        Finish(p, TRN_CMD_CLEAN);
        ++c->clean_run;
        return;
      }
      c->clean_run = 0;
    } else if (Pending(p, TRN_CMD_CLEAN)) {
      // The open CLEAN absorbs the new requests.
      Collect(p, TRN_CMD_CLEAN);
      Reset(p);
      if (p.failed) return;
      l->changed = 1;
    }
  }
  // Optimize steps.
  if ((p.level & TRN_SERVE_OPTIMIZE) != 0) {
    if (Open(p, TRN_CMD_UPDATE) || Open(p, TRN_CMD_BULKUPDATE) || Pending(p, TRN_CMD_DEL) ||
        Pending(p, TRN_CMD_DELBYID) || Open(p, TRN_CMD_DEL) || Open(p, TRN_CMD_DELBYID) ||
        Open(p, TRN_CMD_DEFRAG) || Open(p, TRN_CMD_SQUEEZE)) {
      *p.more = 1;
    } else {
      const bool due = m->maintenance_interval != kNever &&
                       l->now > l->last_maintenance + m->maintenance_interval;
      const bool mrg_open = Open(p, TRN_CMD_MRG);
      if (!due) {
        if (m->merge_parts && PlanMerge(p, 0, nullptr)) return Finish(p, TRN_CMD_MRG);
        if (p.failed) return;
      } else {
        if (m->compress_deleted && !mrg_open && PlanParts(p, 1)) {
          if (!Open(p, TRN_CMD_ABOUT)) {
            l->last_maintenance = l->now;
            return Finish(p, TRN_CMD_SQUEEZE);
          }
          Reset(p);
        }
        if (p.failed) return;
        bool full = false;
        if ((m->merge_parts || m->merge_fully) && PlanMerge(p, m->merge_fully ? 1 : 0, &full)) {
          if (full) l->last_maintenance = l->now;
          return Finish(p, TRN_CMD_MRG);
        }
        if (p.failed) return;
        if (m->defragment_parts == 1 && !mrg_open && PlanParts(p, 0)) {
          l->last_maintenance = l->now;
          return Finish(p, TRN_CMD_DEFRAG);
        }
        if (p.failed) return;
        if (m->spanning_words && !mrg_open && !Open(p, TRN_CMD_WORDS) && WordsStale(p)) {
          l->last_maintenance = l->now;
          return Finish(p, TRN_CMD_WORDS);
        }
        if (m->ngram_index && !mrg_open && !Open(p, TRN_CMD_NGRAMS) && NgramsStale(p)) {
          l->last_maintenance = l->now;
          return Finish(p, TRN_CMD_NGRAMS);
        }
      }
    }
  }
  // Requested rebuilds.
  if ((p.level & TRN_SERVE_ASSIST) != 0) {
    for (int cmd : {TRN_CMD_WORDS, TRN_CMD_NGRAMS}) {
      if (!Pending(p, cmd)) continue;
      if (Open(p, cmd) || Open(p, TRN_CMD_DEFRAG) || Open(p, TRN_CMD_SQUEEZE)) {
        *p.more = 1;
        continue;
      }
      TrnSubmit* s = l->head;
      while (s != nullptr && (s->taken || s->command != cmd)) s = s->next;
      if (s == nullptr) continue;
      Take(p, s);
      l->changed = 1;
      p.r->retry = static_cast<int16_t>(s->retry);
      const bool stale = cmd == TRN_CMD_WORDS ? WordsStale(p) : NgramsStale(p);
      if (!stale) continue;  // the request is dropped
      if (cmd == TRN_CMD_WORDS) {
        char** names = nullptr;
        int count = 0;
        if (zynUtlPartNamesNew(c, &names, &count) != 0) {
          p.failed = true;
          return;
        }
        for (int i = 0; i < count; ++i) {
          if (trnPartMark(c, zynPddPartNumber(names[i])) != 0) {
            p.failed = true;
            break;
          }
        }
        if (p.failed || !EntriesFrom(p, names, count)) {
          if (!p.failed) p.failed = true;
          return;
        }
      }
      return Finish(p, cmd);
    }
  }
  // Log clean-up.
  if ((p.level & TRN_SERVE_HOUSE) != 0 && !Open(p, TRN_CMD_LOGCLEAN) &&
      m->housekeeping_interval != kNever && l->last_logcheck + m->housekeeping_interval < l->now) {
    l->last_logcheck = l->now;
    Reset(p);
    if (p.failed) return;
    Finish(p, TRN_CMD_LOGCLEAN);
  }
}

int CloseNewLog(Plan& p, uint32_t file) {
  if (IO_flush(p.gsv, file) != 0 || IO_close(p.gsv, file) != 0) {
    MSG_message(p.gsv, MCLASS_ERROR, TRN_E_CLOSE, p.c->paths[kPathTempLog]);
    return -2;
  }
  return 0;
}

}  // namespace

int trnWorkPlan(ZynCore* core, ZynCollection* c, TrnTrans** out, uint32_t file, TrnList* list,
                uint32_t level, int* more_work) {
  *out = nullptr;
  *more_work = 0;
  Gsv* gsv = zyn_coll::GsvOf(c);
  if (trnLogParse(c, file, list, 1) != 0) return -2;
  list->now = KDATE_now(gsv);
  c->transaction_time = list->now;
  Plan p{core, c, gsv, list, trnRecTransNew(gsv), level, more_work};
  if (p.r == nullptr) return -2;

  if ((level & TRN_SERVE_PURGE) != 0 && Pending(p, TRN_CMD_PURGE)) {
    if (!Open(p, TRN_CMD_PURGE)) {
      Collect(p, TRN_CMD_PURGE);
      if (p.r->count > 0) Finish(p, TRN_CMD_PURGE);
    } else {
      *more_work = 1;
    }
  }
  if (!p.finished && !p.failed && c->status != kStatusDown && c->status != kStatusRepair) {
    RecoverAbandoned(p);
    if (!p.failed && (level & TRN_SERVE_BACKUP) != 0 && Pending(p, TRN_CMD_BACKUP)) {
      if (!Open(p, TRN_CMD_BACKUP) && !Open(p, TRN_CMD_CLEAN)) {
        Collect(p, TRN_CMD_BACKUP);
        if (p.r->count > 0) Finish(p, TRN_CMD_BACKUP);
      } else {
        *more_work = 1;
      }
    }
    if (!p.finished && !p.failed && (level & (TRN_SERVE_ADD | TRN_SERVE_DELETE)) != 0 &&
        Pending(p, TRN_CMD_ABOUT)) {
      if (!Open(p, TRN_CMD_ABOUT) && !Open(p, TRN_CMD_SQUEEZE)) {
        Collect(p, TRN_CMD_ABOUT);
        if (p.r->count > 0) Finish(p, TRN_CMD_ABOUT);
      } else {
        *more_work = 1;
      }
    }
    if (!p.finished && !p.failed) {
      bool maintenance_first = false;
      if ((level & (TRN_SERVE_OPTIMIZE | TRN_SERVE_HOUSE)) != 0)
        maintenance_first = c->plan_counter++ >= 11;
      if (maintenance_first) {
        MaintenanceStep(p);
        if (!p.finished && !p.failed) SubmissionStep(p);
      } else {
        SubmissionStep(p);
        if (!p.finished && !p.failed) MaintenanceStep(p);
      }
    }
  }
  if (p.failed) {
    trnRecFree(gsv, p.r);
    return -2;
  }
  TrnTrans* r = p.r;
  if (!p.finished) {
    trnRecFree(gsv, r);
    r = nullptr;
    if (!list->changed) return 0;
  }
  // The complete next log: every open transaction, the new one first, then the queue.
  uint32_t temp = IO_open(gsv, c->paths[kPathTempLog], 2);
  if (temp == 0) {
    trnRecFree(gsv, r);
    return -2;
  }
  const uint32_t changed = list->changed;
  if (r != nullptr) trnListAddTrans(list, r);
  int rc = trnWriteLog(gsv, list, temp);
  if (r != nullptr) trnListUnlinkTrans(list, r->number);
  list->changed = changed;
  if (CloseNewLog(p, temp) != 0) rc = -2;
  if (rc != 0) {
    trnRecFree(gsv, r);
    return -2;
  }
  *out = r;
  return 0;
}

int trnLogPlan(ZynCore* core, ZynCollection* c, TrnTrans** out, TrnList* list, uint32_t level,
               int* more_work) {
  *out = nullptr;
  *more_work = 0;
  uint32_t file = 0;
  if (trnLogOpen(c, 0, &file) != 0) return -2;
  const int rc = trnWorkPlan(core, c, out, file, list, level, more_work);
  trnLogClose(zyn_coll::GsvOf(c), file);
  if (rc == 0 && *out != nullptr) (*out)->collection = c;
  return rc;
}

int trnLogDropTrans(Gsv* gsv, TrnList* list, const TrnTrans* trans, uint32_t file) {
  TrnTrans* t = trnListUnlinkTrans(list, trans->number);
  if (t != nullptr) trnRecFree(gsv, t);
  return trnWriteLog(gsv, list, file);
}
