// Recovery: a collection checked file by file under its write lock and, when its service level
// has the bit 0x200, repaired: an unreadable word-list or about revision and an unreadable
// descriptor revision go to the morgue so that the previous one becomes current, an unreadable
// log is salvaged (the transactions and submissions before its first bad line are kept, the
// whole file goes to the morgue), and damaged parts are moved to the morgue and dropped from a
// new descriptor revision.
//
// Salvage, not loss: a file is moved only when it is damaged. A failure that says nothing about
// the file (no memory, no descriptors, an I/O error) fails recovery and moves nothing, so that a
// passing condition never costs a revision or a part. Every move is a rename (a flushed copy
// when the morgue lies on another file system), and a copy is complete and flushed before its
// source goes.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <zyn/dir.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/revname.h>
#include <zyn/strutil.h>
#include <zyn/task.h>
#include <zyn/tpc.h>
#include <zyn/tpcfile.h>
#include <zyn/trn.h>
#include "collection/admin.h"
#include "collection/collection_lib.h"
#include "runtime/os/kos_lib.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

bool Exists(const char* path) {
  KosStat st{};
  return path != nullptr && kos_stat(path, &st) == 0;
}

bool IsDir(const char* path) {
  KosStat st{};
  return path != nullptr && kos_stat(path, &st) == 0 && S_ISDIR(st.mode);
}

// A failure that says nothing about the file: the move that damage would call for is not made.
bool Passing(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
    case EAGAIN:
    case EINTR:
    case ENOSPC:
    case EDQUOT:
    case EBUSY:
      return true;
    default:
      return false;
  }
}

// "<morgue>/<file name of path>" into out.
bool MorguePath(ZynCollection* c, const char* path, char* out) {
  const char* slash = strrchr(path, '/');
  return Fmt(out, IO_NAME_SIZE, "%s/%s", c->paths[kPathMorgue],
             slash != nullptr ? slash + 1 : path);
}

int ToMorgue(ZynCollection* c, const char* path) {
  char target[IO_NAME_SIZE];
  if (!MorguePath(c, path, target)) return -2;
  return zynRvyMove(GsvOf(c), path, target);
}

int FlushFile(const char* path) {
  const int fd = kos_open(path, 0);
  if (fd < 0) return -2;
  const int rc = kos_fsync(fd);
  kos_close(fd);
  return rc == 0 ? 0 : -2;
}

// Lets other tasks run; -2 when the task was cancelled.
int Yield(Gsv* gsv) {
  return TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) == -2 ? -2 : 0;
}

// The outcome of one check: fine, damaged (with repair: moved or dropped), or failed without a
// verdict on the file.
enum class Check { kFine, kDamaged, kFailed };

// Part check with the cause of an open failure kept: passing is set when the failure was a
// resource or I/O condition.
int PartCheck(ZynCollection* c, uint32_t number, int update, bool* passing) {
  Gsv* gsv = GsvOf(c);
  *passing = false;
  char path[IO_NAME_SIZE];
  if (zynPddPartPathFormat(c, number, path) == nullptr) return -2;
  PartDbs record;
  memset(static_cast<void*>(&record), 0, sizeof record);
  record.owner = &c->index;
  record.number = static_cast<int32_t>(number);
  if (PartPathSet(gsv, &record, path) != 0) {
    *passing = true;
    return -2;
  }
  errno = 0;
  const int open = PartDbsOpen(gsv, &record, 8);
  int result = 0;
  if (open < 0) {
    *passing = Passing(errno);
    switch (open) {
      case PART_E_DDD:
      case PART_E_DDD_STAMP:
      case PART_E_COUNT:
        result = -3;
        break;
      case PART_E_DID:
      case PART_E_DID_STAMP:
      case PART_E_STAMPS:
        result = -4;
        break;
      case PART_E_SID:
        result = -5;
        break;
      default:
        result = -2;
    }
  } else if (record.view.documents != nullptr) {
    const int rc = KDB_index_update(gsv, record.view.documents, update ? 1 : -1);
    result = rc < 0 ? -2 : (!update && rc > 0 ? -3 : 0);
  }
  PartDbsClose(gsv, &record);
  HEAP_free(gsv, nullptr, record.root);
  return result;
}

// The latest revision of pattern in directory, into out; false when none or unreadable.
bool Latest(Gsv* gsv, const char* directory, const char* pattern, char* out,
            int (*last)(Gsv*, const char*, char*)) {
  if (!Fmt(out, IO_NAME_SIZE, "%s/%s", directory, pattern)) return false;
  if (last(gsv, directory, out) != 0) return false;
  return UtlRevNone(gsv, out) != 1;
}

// The word-list and about steps: while the latest revision cannot be opened, it goes (with
// repair) and the one before it is looked at.
Check Revisions(ZynCollection* c, bool repair, const char* pattern,
                int (*last)(Gsv*, const char*, char*), bool about, bool* changed) {
  Gsv* gsv = GsvOf(c);
  if (c->assists == nullptr || c->assists->directory == nullptr) return Check::kFine;
  for (;;) {
    char latest[IO_NAME_SIZE];
    if (!Latest(gsv, c->assists->directory, pattern, latest, last)) {
      // No revision left: the handle names the pattern again.
      if (about) Fmt(c->assists->about_path, IO_NAME_SIZE, "%s/%s", c->assists->directory, pattern);
      return Check::kFine;
    }
    errno = 0;
    bool ok;
    if (about) {
      STR_0ncpy(gsv, c->assists->about_path, latest, IO_NAME_SIZE);
      ok = zynAbtOpen(c) == 0;
    } else {
      KdbHandle* db = nullptr;
      ok = KDB_open(gsv, &db, latest, 0) == 0;
      if (db != nullptr) KDB_destroy(gsv, db);
    }
    if (ok) return Check::kFine;
    if (Passing(errno)) return Check::kFailed;
    if (!repair) return Check::kDamaged;
    if (ToMorgue(c, latest) != 0) return Check::kFailed;
    *changed = true;
  }
}

// The lines of a log that failed to parse which a salvage of it loses: from the START line of
// the transaction open where the parse stopped (else from the stop line) to the end of the file,
// a last line without its line feed included; empty lines and a stop line the parse reported
// already are left out. 0, or -2 when the log cannot be read again.
int DroppedLines(ZynCollection* c, const TrnList* list, std::vector<std::string>* out) {
  const int32_t first = list->open_line > 0 ? list->open_line : list->stop_line;
  if (first <= 0) return 0;
  char* text = nullptr;
  size_t length = 0;
  // The log was read once already; a log larger than this would have failed its parse.
  if (zyn_coll::ReadFileBounded(GsvOf(c), c->paths[kPathDataLog], size_t{1} << 30, &text,
                                &length) != 0)
    return -2;
  int32_t number = 0;
  for (size_t at = 0; at < length;) {
    const char* end = static_cast<const char*>(memchr(text + at, '\n', length - at));
    const size_t stop = end != nullptr ? static_cast<size_t>(end - text) : length;
    ++number;
    std::string line;
    for (size_t i = at; i < stop; ++i)
      if (text[i] != '\r') line += text[i];
    at = stop + 1;
    if (number < first || line.find_first_not_of(" \t") == std::string::npos) continue;
    if (number == list->stop_line && list->stop_reported != 0) continue;
    out->push_back(std::move(line));
  }
  HEAP_free_huge(GsvOf(c), nullptr, text);
  return 0;
}

// The log step: a log that does not parse is salvaged with repair (see the head of the file).
Check Log(ZynCollection* c, bool repair, bool* changed) {
  Gsv* gsv = GsvOf(c);
  // A collection without a log (work never enabled) has nothing to check here; opening would
  // create one.
  if (!Exists(c->paths[kPathDataLog])) return Check::kFine;
  TrnList* list = trnListNew(gsv);
  if (list == nullptr) return Check::kFailed;
  uint32_t file = 0;
  errno = 0;
  if (trnLogOpen(c, 0, &file) != 0) {
    trnListFree(list);
    return Check::kFailed;
  }
  const int parsed = trnLogParse(c, file, list, 0);
  const bool passing = parsed != 0 && Passing(errno);
  trnLogClose(gsv, file);
  if (parsed == 0 || passing || !repair) {
    trnListFree(list);
    return parsed == 0 ? Check::kFine : passing ? Check::kFailed : Check::kDamaged;
  }
  // The lines the salvage loses, reported once it is in place.
  std::vector<std::string> dropped;
  if (DroppedLines(c, list, &dropped) != 0) {
    trnListFree(list);
    return Check::kFailed;
  }
  *changed = true;
  MSG_message(gsv, MCLASS_ERROR, RVY_E_LOG_MOVED, c->name);
  // The salvaged log first, flushed; then the damaged one copied whole into the morgue; then the
  // salvage replaces it in one rename. A crash in between leaves the old log and a "temp.trn"
  // that the next locker rolls back, and recovery runs again.
  const char* data = c->paths[kPathDataLog];
  const char* temp = c->paths[kPathTempLog];
  char target[IO_NAME_SIZE];
  int rc = MorguePath(c, data, target) ? 0 : -2;
  uint32_t out = 0;
  if (rc == 0) {
    IO_delete(gsv, temp, 0);
    out = IO_open(gsv, temp, 2 | IO_MODE_EXCL);
    if (out == 0) rc = -2;
  }
  if (rc == 0 && trnWriteLog(gsv, list, out) != 0) rc = -2;
  if (out != 0) {
    if (rc == 0 && IO_flush(gsv, out) != 0) rc = -2;
    if (IO_close(gsv, out) < 0) rc = -2;
  }
  trnListFree(list);
  if (rc == 0) {
    MSG_message(gsv, MCLASS_ERROR, RVY_E_MOVED, data, target);
    rc = zyn_coll::CopyFileDurable(gsv, target, data, c->paths[kPathMorgue]);
  }
  if (rc == 0 && kos_rename(temp, data) != 0) rc = -2;
  if (rc != 0) {
    IO_delete(gsv, temp, 0);
    return Check::kFailed;
  }
  for (const std::string& line : dropped)
    MSG_message(gsv, MCLASS_ERROR, TRN_E_LOG_LINE, line.c_str());
  return Check::kFine;
}

// The part numbers that open transactions of the log name: parts a pass was building when it
// stopped, which no descriptor lists yet. -2 when the log cannot be read.
int PartsInProgress(ZynCollection* c, std::vector<uint32_t>* out) {
  Gsv* gsv = GsvOf(c);
  if (!Exists(c->paths[kPathDataLog])) return 0;
  TrnList* list = trnListNew(gsv);
  if (list == nullptr) return -2;
  uint32_t file = 0;
  int rc = trnLogOpen(c, 0, &file);
  if (rc == 0) {
    rc = trnLogParse(c, file, list, 0);
    trnLogClose(gsv, file);
  }
  if (rc == 0)
    for (const TrnTrans* t = list->trans; t != nullptr; t = t->next)
      if (t->part >= 0) out->push_back(static_cast<uint32_t>(t->part));
  trnListFree(list);
  return rc == 0 ? 0 : -2;
}

// Whether the parts folder holds a part's database that no open transaction of the log is
// building: 1, 0 (none, or no folder), -2 when it cannot be listed.
int PartFilesFound(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  if (!IsDir(c->paths[kPathParts])) return 0;
  std::vector<uint32_t> building;
  bool read = false;
  for (const char* pattern : {"????????.ddd", "????????.did"}) {
    IoDir* d = nullptr;
    if (IO_diropen(gsv, &d, c->paths[kPathParts], pattern, 0) != 0) return -2;
    char p[IO_NAME_SIZE];
    int found = 0;
    while (found == 0 && IO_dirread(gsv, d, p) == 0) {
      if (!read) {
        if (PartsInProgress(c, &building) != 0) found = -2;
        read = true;
      }
      const uint32_t number = zynPddPartNumber(p);
      if (found == 0 && std::find(building.begin(), building.end(), number) == building.end())
        found = 1;
    }
    IO_dirclose(gsv, d);
    if (found != 0) return found;
  }
  return 0;
}

// The descriptor step: the latest revision that reads becomes the part list (c->parts).
Check Descriptor(ZynCollection* c, bool repair, bool* changed) {
  Gsv* gsv = GsvOf(c);
  zynRvyPartsDrop(c, 0);
  for (;;) {
    char latest[IO_NAME_SIZE];
    if (!Latest(gsv, c->paths[kPathPddDir], "????????.pdd", latest, zynPddRevLastName)) {
      // No revision at all. A collection that never had a part has none: its part list is empty,
      // and a passing failure of its first pass must not cost it its service. Nor must a cut
      // in its first pass: the parts that pass was building are named by its transaction in the
      // log (the reaper removes them; the retried pass builds new ones). Any other part files on
      // disk mean that the list of them is lost: damage.
      const int parts = PartFilesFound(c);
      if (parts < 0) return Check::kFailed;
      return parts == 0 ? Check::kFine : Check::kDamaged;
    }
    char* copy = zyn_coll::Copy(gsv, latest);
    if (copy == nullptr) return Check::kFailed;
    zyn_coll::Free(gsv, c->paths[kPathPddCurrent]);
    c->paths[kPathPddCurrent] = copy;
    errno = 0;
    ZynPddPart* list = nullptr;
    const bool ok = zynPddOpen(c) == 0 && zynPddRead(c, &list) == 0;
    const bool passing = !ok && Passing(errno);
    zynPddClose(c);
    if (ok) {
      c->parts = list;
      return Check::kFine;
    }
    if (passing) return Check::kFailed;
    if (!repair) return Check::kDamaged;
    if (ToMorgue(c, latest) != 0) return Check::kFailed;
    *changed = true;
  }
}

// The part step: healthy parts stay; with repair a part whose topic index is damaged loses that
// file, any other damaged part goes to the morgue and leaves the list.
Check Parts(ZynCollection* c, bool repair, bool* parts_changed) {
  Gsv* gsv = GsvOf(c);
  for (ZynPddPart** at = &c->parts; *at != nullptr;) {
    ZynPddPart* e = *at;
    bool passing = false;
    const int r = PartCheck(c, e->number, repair ? 1 : 0, &passing);
    if (r == 0) {
      at = &e->next;
      continue;
    }
    if (passing) return Check::kFailed;
    if (!repair) return Check::kDamaged;
    char name[16];
    Fmt(name, sizeof name, "%8.8ld", static_cast<long>(e->number));
    if (r == -5) {
      char topic[IO_NAME_SIZE];
      if (TopicIdxPathMake(gsv, nullptr, TPC_FILE_SYSTEM, c->paths[kPathTopicIdx], name, topic,
                           0) != nullptr &&
          topic[0] != '\0' && Exists(topic) && kos_unlink(topic) != 0)
        return Check::kFailed;
      at = &e->next;
    } else {
      for (const char* ext : {"ddd", "did"}) {
        char path[IO_NAME_SIZE];
        if (!Fmt(path, sizeof path, "%s/%s.%s", c->paths[kPathParts], name, ext) ||
            ToMorgue(c, path) != 0)
          return Check::kFailed;
      }
      *at = e->next;
      e->next = nullptr;
      zynPddPartsFree(c, e);
    }
    *parts_changed = true;
  }
  return Check::kFine;
}

}  // namespace

extern "C" {

ZYN_API int zynRvyMove(Gsv* gsv, const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return -2;
  if (!Exists(source)) return 0;
  MSG_message(gsv, MCLASS_ERROR, RVY_E_MOVED, source, target);
  // The rename replaces the target in one step and flushes its folder; the source's folder is
  // flushed too, so that a power cut cannot bring the moved file back in its old place.
  if (kos_rename(source, target) == 0) return kos_sync_dir_of(source) == 0 ? 0 : -2;
  if (errno != EXDEV) return -2;
  const char* slash = strrchr(target, '/');
  char dir[IO_NAME_SIZE] = ".";
  if (slash != nullptr && !Fmt(dir, sizeof dir, "%.*s", static_cast<int>(slash - target), target))
    return -2;
  if (zyn_coll::CopyFileDurable(gsv, target, source, dir) != 0) return -2;
  return kos_unlink(source) == 0 ? 0 : -2;
}

ZYN_API int zynRvyPartCheck(ZynCollection* c, uint32_t number, int update) {
  if (c == nullptr) return -2;
  bool passing = false;
  return PartCheck(c, number, update, &passing);
}

ZYN_API int zynRvyPddCommit(ZynCollection* c) {
  if (c == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  zynPddClose(c);
  const char* temp = c->paths[kPathPddTemp];
  if (!Exists(temp) || FlushFile(temp) != 0) return -2;
  char next[IO_NAME_SIZE];
  if (!Fmt(next, sizeof next, "%s/%s", c->paths[kPathPddDir], "????????.pdd") ||
      zynPddRevNextName(gsv, c->paths[kPathPddDir], next) != 0)
    return -2;
  char* copy = zyn_coll::Copy(gsv, next);
  if (copy == nullptr) return -2;
  if (kos_rename(temp, next) != 0) {
    zyn_coll::Free(gsv, copy);
    return -2;
  }
  zyn_coll::Free(gsv, c->paths[kPathPddCurrent]);
  c->paths[kPathPddCurrent] = copy;
  zynPddScan(c);
  return 0;
}

ZYN_API int zynRvyRun(ZynCore* core, ZynCollection* c) {
  if (c == nullptr) return -2;
  MSG_message(GsvOf(c), MCLASS_ERROR, RVY_E_START);
  return zynRvyCollection(core, c);
}

ZYN_API int zynRvyCollection(ZynCore* core, ZynCollection* c) {
  if (c == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  if (zynCollWriteLock(core, c) != 0) return -2;
  const bool repair = (c->service_level & TRN_SERVE_GOON) != 0;
  const uint8_t was = c->in_recovery;
  if (repair) {
    MSG_message(gsv, MCLASS_WARNING, RVY_W_REPAIR, c->name);
    c->in_recovery = 1;
  }
  bool changed = false, parts_changed = false, cancelled = false;
  int code = 0;
  auto step = [&](Check result, int step_code) {
    if (result == Check::kFine) return true;
    code = step_code;
    return false;
  };
  bool ok = true;
  // Folders.
  {
    char style[IO_NAME_SIZE];
    Fmt(style, sizeof style, "%s/style", c->name);
    const char* dirs[] = {c->name, style, c->paths[kPathPddDir], c->paths[kPathParts]};
    for (const char* d : dirs)
      if (!IsDir(d)) {
        MSG_message(gsv, MCLASS_ERROR, RVY_E_DIR_MISSING, d);
        ok = false;
      }
    if (!ok) code = RVY_E_DIRS;
  }
  if (ok && zynUtlDiskCheck(c) != 0) ok = false;
  if (ok && zynIdxDirsCheck(c, 1, nullptr, repair ? 1 : 0) != 0) {
    ok = false;
    code = RVY_E_DIRS;
  }
  if (ok && zynUtlPermsCheck(c) != 0) {
    ok = false;
    code = RVY_E_PERMS;
  }
  if (ok && Yield(gsv) != 0) ok = false, cancelled = true;
  if (ok) ok = step(Log(c, repair, &changed), RVY_E_LOG);
  if (ok && Yield(gsv) != 0) ok = false, cancelled = true;
  if (ok)
    ok = step(Revisions(c, repair, "????????.wld", zynAstWldRevLastName, false, &changed),
              RVY_E_WORD_LIST);
  if (ok)
    ok = step(Revisions(c, repair, "????????.abt", zynAbtRevLastName, true, &changed), RVY_E_ABOUT);
  if (ok) ok = step(Descriptor(c, repair, &changed), RVY_E_DESCRIPTOR);
  if (ok) ok = step(Parts(c, repair, &parts_changed), RVY_E_PART);
  if (ok && repair && parts_changed) {
    changed = true;
    if (zynPddRewrite(c, -1, 1) != 0 || zynRvyPddCommit(c) != 0) ok = false;
  }
  if (ok && Yield(gsv) != 0) ok = false, cancelled = true;
  if (ok) {
    c->in_recovery = was;
    if (repair && kidxStatusClear(c) != 0) ok = false;
  }
  if (ok) {
    zynCollWriteUnlock(core, c);
    if (repair && changed) MSG_message(gsv, MCLASS_WARNING, RVY_W_CHANGED, c->name);
    zynPddPartsClose(c);
    // The next load reads what is current, whatever the date of the revision it had.
    c->pdd_date = 0;
    zynPddScan(c);
    return 0;
  }
  if (repair) {
    kidxStatusWrite(c, 1);
    c->in_recovery = was;
    if (!cancelled) code = RVY_E_FAILED;
  }
  if (code != 0 && !cancelled) MSG_message(gsv, MCLASS_ERROR, code, c->name);
  zynCollWriteUnlock(core, c);
  zynPddPartsClose(c);
  c->pdd_date = 0;
  zynPddScan(c);
  return -2;
}

}  // extern "C"
