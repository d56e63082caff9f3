// Collection administration: the write lock that brackets every change of a collection's log and
// descriptor, the progress reports to the status callback, and the assist rebuild requests.
//
// The write lock settles what an earlier holder left before it gives the lock (and the unlock
// does the same before it releases it), so that no committed transaction is undone:
//   - "temp.trn" without "data.trn": a commit stopped between its renames; it is finished
//     (rolled forward), never deleted, also when general_retry_count skips the waits;
//   - "temp.trn" beside "data.trn": a pass that did not commit its log. When the transaction that
//     "temp.trn" ends built a part that the current descriptor already lists, the descriptor was
//     committed and the log must follow it: "temp.trn" is rolled forward. Otherwise the pass is
//     rolled back: "temp.trn" and temp.pdd go.
// The work files a pass consumed stay in place until the log that consumed them is current (the
// log's reader settles its list of consumed files against "data.trn"), so a rollback here gives
// every submission back and a roll-forward consumes them once.
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <zyn/charmap.h>
#include <zyn/charset.h>
#include <zyn/dir.h>
#include <zyn/fname.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kdb.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/ngram.h>
#include <zyn/paths.h>
#include <zyn/task.h>
#include <zyn/trn.h>
#include <zyn/wordlists.h>
#include "collection/admin.h"
#include "collection/collection_lib.h"
#include "runtime/charset/cset_lib.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

constexpr int kWaitMs = 250;
constexpr size_t kReadChunk = 4096;
constexpr size_t kLineMax = 32000;

// A failure that says nothing about a file's content (resources, I/O).
bool Passing(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == EAGAIN ||
         error == EINTR || error == ENOSPC || error == EBUSY;
}

bool Exists(const char* path) {
  KosStat st{};
  return path != nullptr && kos_stat(path, &st) == 0;
}

// Waits kWaitMs: on the scheduler when a task runs (a cancel interrupts it: -2), else a sleep.
int WaitOnce(Gsv* gsv) {
  if (TaskSelf(gsv) != nullptr) return TaskWaitCond(gsv, TASK_WAIT_SLEEP, 0, kWaitMs, nullptr);
  kos_usleep(kWaitMs * 1000u);
  return 0;
}

// The transaction numbers and part numbers of the START lines of a log file (a line too long or
// a read failure: false). Only START lines are read: this is the leftover check, not the parser.
bool StartLines(const char* path, std::set<std::pair<uint32_t, int32_t>>* out) {
  const int fd = kos_open(path, 0);
  if (fd < 0) return false;
  std::string line;
  char buffer[kReadChunk];
  bool ok = true;
  auto take = [&](const std::string& l) {
    // Fields: START retry number command part start end [figure].
    char copy[128];
    if (l.compare(0, 6, "START ") != 0 || l.size() >= sizeof copy) return;
    memcpy(copy, l.data(), l.size());
    copy[l.size()] = '\0';
    char* fields[5] = {};
    int n = 0;
    for (char* p = strtok(copy, " "); p != nullptr && n < 5; p = strtok(nullptr, " "))
      fields[n++] = p;
    if (n < 5) return;
    char* end = nullptr;
    const unsigned long number = strtoul(fields[2], &end, 10);
    if (end == fields[2] || *end != '\0') return;
    const long part = strcmp(fields[4], "-") == 0 ? 0 : strtol(fields[4], &end, 10);
    out->insert({static_cast<uint32_t>(number), static_cast<int32_t>(part)});
  };
  for (;;) {
    const int n = kos_read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        take(line);
        line.clear();
      } else if (buffer[i] != '\r') {
        if (line.size() >= kLineMax) {
          ok = false;
          break;
        }
        line += buffer[i];
      }
    }
    if (!ok) break;
  }
  kos_close(fd);
  return ok;
}

// The part numbers the latest descriptor revision lists (false when it cannot be read).
bool ListedParts(ZynCollection* c, std::set<uint32_t>* out) {
  Gsv* gsv = GsvOf(c);
  char latest[IO_NAME_SIZE];
  if (!Fmt(latest, sizeof latest, "%s/%s", c->paths[kPathPddDir], "????????.pdd") ||
      zynPddRevLastName(gsv, c->paths[kPathPddDir], latest) != 0)
    return false;
  if (!Exists(latest)) return true;
  KdbHandle* saved = c->pdd;
  c->pdd = nullptr;
  const uint32_t revision = c->revision;
  bool ok = KDB_open(gsv, &c->pdd, latest, 0) == 0;
  ZynPddPart* list = nullptr;
  if (ok) ok = zynPddRead(c, &list) == 0;
  for (ZynPddPart* e = list; e != nullptr; e = e->next) out->insert(e->number);
  zynPddPartsFree(c, list);
  zynPddClose(c);
  c->pdd = saved;
  c->revision = revision;
  return ok;
}

int Unlink(const char* path) {
  if (!Exists(path)) return 0;
  return kos_unlink(path) == 0 || !Exists(path) ? 0 : -2;
}

void ReportPending(ZynCollection* c) {
  MSG_message(GsvOf(c), MCLASS_ERROR, ADM_E_PENDING, c->paths[kPathPddDir], c->paths[kPathDataLog]);
}

// Brings the log files to a committed state (see the head of the file). 0, or -2 (nothing of a
// committed transaction was deleted).
int Settle(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  const char* data = c->paths[kPathDataLog];
  const char* temp = c->paths[kPathTempLog];
  const bool have_temp = Exists(temp);
  const bool have_data = Exists(data);
  if (have_temp && !have_data) {
    return trnLogCommit(gsv, c) != 0 || Exists(temp) ? -2 : 0;
  }
  if (have_temp) {
    // A file that cannot be read decides as little as it can: a passing failure fails the lock
    // (nothing is changed); a damaged new log is rolled back, a damaged current log gives way to
    // the complete new one, and an unreadable descriptor counts as listing nothing (recovery
    // will go back to the revision before it).
    std::set<std::pair<uint32_t, int32_t>> before, after;
    std::set<uint32_t> listed;
    errno = 0;
    const bool temp_ok = StartLines(temp, &after);
    if (!temp_ok && Passing(errno)) return -2;
    errno = 0;
    const bool data_ok = temp_ok && StartLines(data, &before);
    if (temp_ok && !data_ok && Passing(errno)) return -2;
    errno = 0;
    if (data_ok && !ListedParts(c, &listed)) {
      if (Passing(errno)) return -2;
      listed.clear();
    }
    if (temp_ok && !data_ok) {
      if (kos_rename(temp, data) != 0) return -2;
      return Unlink(c->paths[kPathPddTemp]);
    }
    std::set<uint32_t> still;
    for (const auto& t : after) still.insert(t.first);
    bool forward = false;
    for (const auto& t : before)
      if (still.count(t.first) == 0 && t.second > 0 &&
          listed.count(static_cast<uint32_t>(t.second)) != 0)
        forward = true;
    if (forward) {
      if (kos_rename(temp, data) != 0) return -2;
      return Unlink(c->paths[kPathPddTemp]);
    }
    return Unlink(temp) != 0 || Unlink(c->paths[kPathPddTemp]) != 0 ? -2 : 0;
  }
  return Unlink(c->paths[kPathPddTemp]);
}

// A class for an assist database: the style's own ("style/style.<extension>") when the style
// has one, else the built-in class of that name.
void AssistClass(ZynCollection* c, const char* extension, char* out) {
  char own[IO_NAME_SIZE];
  KosStat st{};
  if (Fmt(own, sizeof own, "%s/style/style.%s", c->name, extension) && kos_stat(own, &st) == 0)
    Fmt(out, IO_NAME_SIZE, "%s", own);
  else
    Fmt(out, IO_NAME_SIZE, "%s", extension);
}

// A fresh database of the class under a free temporary name of the assists folder.
int AssistTemp(ZynCollection* c, const char* extension, char* path, KdbHandle** db) {
  Gsv* gsv = GsvOf(c);
  *db = nullptr;
  if (c->assists == nullptr || c->assists->directory == nullptr) return -2;
  if (zynUtlTempCreate(c, path, c->assists->directory, extension) != 0) return -2;
  IO_delete(gsv, path, 0);
  char cls[IO_NAME_SIZE];
  AssistClass(c, extension, cls);
  if (KDB_open_create(gsv, db, path, 0, 0, cls) != 0) {
    *db = nullptr;
    IO_delete(gsv, path, 0);
    return -2;
  }
  return 0;
}

// Makes the closed, complete database at path the next revision of its kind: flushed, then
// renamed into place (the rename flushes the folder). out: the new revision's name.
int AssistInstall(ZynCollection* c, const char* path, bool optimise,
                  int (*next_name)(Gsv*, const char*, char*), const char* pattern, char* out) {
  Gsv* gsv = GsvOf(c);
  if (optimise && KdbOptimize(gsv, path, nullptr) != 0) return -2;
  const int fd = kos_open(path, 0);
  if (fd < 0) return -2;
  const int flushed = kos_fsync(fd);
  kos_close(fd);
  if (flushed != 0) return -2;
  if (!Fmt(out, IO_NAME_SIZE, "%s/%s", c->assists->directory, pattern) ||
      next_name(gsv, c->assists->directory, out) != 0)
    return -2;
  if (kos_rename(path, out) != 0) return -2;
  KCT_touch(gsv, 2, out);
  return 0;
}

void MergeProgress(Gsv*, void* collection, int percent) {
  if (collection != nullptr)
    zynAdminStatusReport(static_cast<ZynCollection*>(collection), 3, 1, 0, percent, nullptr);
}

int SendStatus(ZynCollection* c, uint16_t event, uint32_t activity, uint32_t progress,
               uint16_t count, const char* const* messages) {
  ZynCollStatusRecord r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = c->session;
  r.collection = c;
  r.event = event;
  r.activity = activity;
  r.one = 1;
  r.progress = progress;
  r.message_count = count;
  r.messages = messages;
  return c->status_callback(c->status_arg, &r);
}

}  // namespace

void zynAdminStart(Gsv* gsv) {
  gsv->hooks.merge_progress = MergeProgress;
}

void zynAdminStop(Gsv* gsv) {
  if (gsv->hooks.merge_progress == MergeProgress) gsv->hooks.merge_progress = nullptr;
}

extern "C" {

ZYN_API int zynCollWriteLock(ZynCore*, ZynCollection* c) {
  if (c == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  const char* lock = c->paths[kPathLock];
  if (zynLockRequest(c, lock, 0, ZYN_LOCK_ENSURE) != 0) {
    MSG_message(gsv, MCLASS_ERROR, ADM_E_LOCK_FILE, lock);
    return -2;
  }
  if (zynLockRequest(c, lock, c->policy->lock_retry_count, ZYN_LOCK_TAKE) != 0) return -2;
  auto release = [&] {
    zynLockRequest(c, lock, c->policy->lock_retry_count, ZYN_LOCK_RELEASE);
    return -2;
  };
  // A writer that deletes "data.trn" before renaming its new log into place leaves it missing
  // for a moment: give it the policy's waits to finish.
  for (int i = 0; i < c->policy->general_retry_count && !Exists(c->paths[kPathDataLog]); ++i) {
    if (WaitOnce(gsv) != 0) {
      ReportPending(c);
      return release();
    }
  }
  // What is left over is settled before anyone reads the log; with no waits too: a log left
  // without "data.trn" is rolled forward, never read as empty.
  if (Settle(c) != 0) {
    ReportPending(c);
    return release();
  }
  return 0;
}

ZYN_API int zynCollWriteUnlock(ZynCore*, ZynCollection* c) {
  if (c == nullptr) return -2;
  int rc = 0;
  if (Settle(c) != 0) {
    ReportPending(c);
    rc = -2;
  }
  if (zynLockRequest(c, c->paths[kPathLock], c->policy->lock_retry_count, ZYN_LOCK_RELEASE) != 0)
    rc = -2;
  return rc;
}

ZYN_API int zynAdminStatusReport(ZynCollection* c, int activity, int, int, int percent,
                                 const char* message) {
  if (c == nullptr || c->status_callback == nullptr || (c->status_mask & 1024) == 0) return 0;
  Gsv* gsv = GsvOf(c);
  char* exported = nullptr;
  const char* texts[1] = {message};
  if (message != nullptr && c->session != nullptr) {
    exported = CSetStrExport(gsv, c->session->charmap, message);
    if (exported != nullptr) texts[0] = exported;
  }
  if (percent < 0) percent = 0;
  const int rc =
      SendStatus(c, 1024, static_cast<uint32_t>(activity), static_cast<uint32_t>(percent) * 10,
                 message != nullptr ? 1 : 0, message != nullptr ? texts : nullptr);
  if (exported != nullptr) CSetStrFree(gsv, exported);
  return rc == -2 ? -2 : 0;
}

ZYN_API int zynAdminStatusNames(ZynCollection* c, int count, const char* const* names) {
  if (c == nullptr || c->status_callback == nullptr || (c->status_mask & 512) == 0) return 0;
  if (count < 0 || count > 0xFFFF || (count > 0 && names == nullptr)) return -2;
  Gsv* gsv = GsvOf(c);
  char** exported = nullptr;
  if (count > 0) {
    exported = static_cast<char**>(
        HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(count * sizeof(char*)), HEAP_NO_COLOR));
  }
  bool converted = exported != nullptr || count == 0;
  for (int i = 0; converted && i < count; ++i) {
    exported[i] =
        c->session != nullptr ? CSetStrExport(gsv, c->session->charmap, names[i]) : nullptr;
    if (exported[i] == nullptr) {
      for (int k = 0; k < i; ++k) CSetStrFree(gsv, exported[k]);
      converted = false;
    }
  }
  const char* const* sent = converted && count > 0 ? exported : names;
  const int rc = SendStatus(c, 512, 0, 0, static_cast<uint16_t>(count), sent);
  if (converted)
    for (int i = 0; i < count; ++i) CSetStrFree(gsv, exported[i]);
  if (exported != nullptr) HEAP_free(gsv, nullptr, exported);
  return rc;
}

ZYN_API int zynAssistWordsBuild(ZynCore*, ZynCollection* c) {
  if (c == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  char** names = nullptr;
  int count = 0;
  if (zynUtlPartNamesNew(c, &names, &count) != 0) return -2;
  if (count == 0) {
    zynUtlNamesFree(gsv, names, count);
    return 0;
  }
  char temp[IO_NAME_SIZE];
  KdbHandle* db = nullptr;
  int rc = AssistTemp(c, "wld", temp, &db);
  if (rc == 0) {
    FwWldBuildReq q{};
    q.database = db;
    q.part_number = -1;
    q.sources = names;
    q.source_count = static_cast<uint16_t>(count > FW_SPAN_MAX ? FW_SPAN_MAX : count);
    q.same_schema = 1;
    q.extension = "did";
    q.temp_dir = c->paths[kPathTemp];
    q.stamp_ddd = c->revision;
    q.stamp_did = KDATE_now(gsv);
    rc = FwWordListBuild(gsv, &q) == 0 ? 0 : -2;
    if (rc == 0 && KDB_commit(gsv, db, 4) != 0) rc = -2;
    if (rc != 0) {
      KDB_delete(gsv, db);
    } else {
      KDB_destroy(gsv, db);
    }
    db = nullptr;
  }
  zynUtlNamesFree(gsv, names, count);
  char next[IO_NAME_SIZE];
  if (rc == 0 && AssistInstall(c, temp, c->open_state != kOpen10, zynAstWldRevNextName,
                               "????????.wld", next) != 0)
    rc = -2;
  if (rc != 0) {
    IO_delete(gsv, temp, 0);
    return -2;
  }
  Fmt(c->assists->wld_path, sizeof c->assists->wld_path, "%s", next);
  return 0;
}

ZYN_API int zynAssistNgramsBuild(ZynCore*, ZynCollection* c) {
  if (c == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  if (c->assists == nullptr || c->assists->directory == nullptr) return -2;
  SpanWL* span = FwSpanOpen(gsv, &c->index, c->name);
  if (span == nullptr) return -2;
  int rc = 0;
  if (span->handle == nullptr || span->handle->schema == nullptr ||
      span->handle->schema->level < 2) {
    MSG_message(gsv, MCLASS_NOTICE, ADM_E_NGRAM_LEVEL);
    rc = -2;
  }
  // Trigrams are cut from bytes: a character set of several bytes a character cannot have them.
  if (rc == 0) {
    const KduCharSet* cs = CSetCurrent(gsv);
    if (cs != nullptr && cs->kind != 1 && cs->kind != CSET_KIND_SINGLEBYTE) {
      MSG_message(gsv, MCLASS_NOTICE, NGM_E_CHARSET);
      rc = -2;
    }
  }
  char temp[IO_NAME_SIZE] = "";
  KdbHandle* db = nullptr;
  if (rc == 0) rc = AssistTemp(c, "ngm", temp, &db);
  if (rc == 0) {
    NgmBuildReq q{};
    q.source = span->handle;
    q.stamp = span->stamp;
    q.revision = span->revision;
    q.database = db;
    rc = NgmDrvInit(gsv, &q) == 0 && NgmDrvRun(gsv, &q) == 0 ? 0 : -2;
    NgmDrvTerm(gsv, &q);
    if (rc == 0 && KDB_commit(gsv, db, 4) != 0) rc = -2;
    if (rc != 0)
      KDB_delete(gsv, db);
    else
      KDB_destroy(gsv, db);
  }
  FwSpanRelease(gsv, span);
  char next[IO_NAME_SIZE];
  if (rc == 0 && AssistInstall(c, temp, true, zynAstNgmRevNextName, "????????.ngm", next) != 0)
    rc = -2;
  if (rc != 0) {
    if (temp[0] != '\0') IO_delete(gsv, temp, 0);
    return -2;
  }
  Fmt(c->assists->ngm_path, sizeof c->assists->ngm_path, "%s", next);
  return 0;
}

ZYN_API int zynAdminAssist(Gsv* gsv, ZynSession*, const ZynAdminAssistArg* record) {
  ZynCollection* c = record->collection;
  if (c == nullptr) return ZYN_E_MISSING;
  if (const int check = zynCheckObject(c, ZYN_TYPE_COLLECTION); check != 0)
    return check == ZYN_E_VERSION ? ZYN_E_VERSION : ZYN_E_RECORD;
  if (c->open_state == 2 || c->open_state == 4) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_OLD_FORMAT, c->name);
    return ZYN_E_ADMIN;
  }
  if (c->policy->read_only || c->forced_read_only) {
    MSG_message(gsv, MCLASS_ERROR, KGW_E_READ_ONLY, c->name);
    return ZYN_E_READ_ONLY;
  }
  if (kidxStatusRead(c) != kStatusOk) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STATUS, c->name);
    return ZYN_E_START_OPEN;
  }
  const bool queue = record->queue == 11;
  auto wake = [&] {
    if (c->service_level == 1) return;
    if (gsv->hooks.service_wake != nullptr) gsv->hooks.service_wake(gsv, 0, 0);
    if (c->service_task != nullptr) TaskSchedule(gsv, c->service_task, 0);
  };
  if (record->words != 10) {
    if (queue) {
      if (trnLogDateWrite(c, TRN_CMD_WORDS) != 0) return -2;
      wake();
    } else {
      if (zynPddLoad(c) == 3) return -2;
      if (zynAssistWordsBuild(c->core, c) != 0) return -2;
    }
  }
  if (record->ngrams == 11) {
    if (queue) {
      if (trnLogDateWrite(c, TRN_CMD_NGRAMS) != 0) return -2;
      wake();
    } else if (zynAssistNgramsBuild(c->core, c) != 0) {
      MSG_message(gsv, MCLASS_WARNING, ADM_W_NGRAMS);
      return -2;
    }
  }
  return 0;
}

}  // extern "C"
