// Ending handles and synchronising their files: commit, refresh, truncate, destroy and delete.
//
// The files of a handle are visited in one order: the heap files (by heap ordinal), the table
// files (in table order), and last the packed file. A failure on one file never stops the visit
// of the others. A class handle has no files.
//
// A commit point is a moment at which every file of a handle was written through: then the
// rollback file is emptied (kdb_journal.cc). Until that has happened a commit has not succeeded,
// and after a crash the database opens as it was at the commit point before.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kct.h>
#include <zyn/kdir.h>
#include <zyn/msg.h>
#include "storage/kdb/kdb_internal.h"

namespace {

bool IsClass(const KdbHandle* h) {
  return (h->flags & KDB_CLASS_HANDLE) != 0;
}

}  // namespace

bool KdbSyncAll(Gsv* gsv, KdbHandle* h, int flags) {
  const bool reshape = (flags & (KCT_SYNC_REFRESH | KCT_SYNC_TRUNCATE)) != 0;
  bool ok = true;
  if (reshape && h->pack != 0) {
    int rc = (flags & KCT_SYNC_TRUNCATE) ? KDIR_truncate_all(gsv, h->pack)
                                         : KCT_sync(gsv, h->pack, flags);
    if (rc < 0) ok = false;
  }
  if (!KdbEachFile(h, [&](uint32_t file) { return KCT_sync(gsv, file, flags) >= 0; })) ok = false;
  if (!reshape && h->pack != 0 && KCT_sync(gsv, h->pack, flags) < 0) ok = false;
  if (reshape)
    for (int t = 0; h->tables != nullptr && t < h->descriptor->table_count; ++t) {
      h->tables[t].count = 0;
      if (KdbRecount(gsv, h, t, true) < 0) ok = false;
    }
  return ok;
}

namespace {

void ReportClose(Gsv* gsv, const KdbHandle* h) {
  char name[33];
  size_t n = strnlen(h->display, 32);
  memcpy(name, h->display, n);
  name[n] = '\0';
  MSG_message(gsv, MCLASS_ERROR, KDB_E_CLOSE, name);
}

}  // namespace

int KdbHandleEnd(Gsv* gsv, KdbHandle* h, int close_flags) {
  if (h == nullptr) return 0;
  KdbInstanceRemove(gsv, h);
  bool ok = true;
  if (h->journal != nullptr) {
    // Written through while the rollback file still covers every change, and only then
    // committed. A handle that does not commit leaves its rollback file for the next open and
    // drops what it did not write, so nothing uncovered reaches the disk.
    bool committed = false;
    if (close_flags & KCT_SYNC_WRITE) {
      committed = KdbSyncAll(gsv, h, KCT_SYNC_WRITE) && KdbJournalCommitted(gsv, h) == 0;
      if (!committed) ok = false;
    }
    KdbJournalEnd(gsv, h, true);
    if (!committed) close_flags = (close_flags & ~KCT_SYNC_WRITE) | KCT_SYNC_DISCARD;
  }
  if (!KdbEachFile(h, [&](uint32_t file) { return KCT_close(gsv, file, close_flags) >= 0; }))
    ok = false;
  if (h->pack != 0 && KCT_close(gsv, h->pack, close_flags) < 0) ok = false;
  // The next writer may start once every file is written and closed.
  KdbLockFree(h->writer);
  h->writer = nullptr;
  KdbDescriptor* d = h->descriptor;
  KdbHandle* sire = nullptr;
  if (d != nullptr) {
    if (d->owner == h) {
      // A class handle ended while databases still borrow its descriptor leaves it to them.
      if (d->refs > 0)
        d->owner = nullptr;
      else
        KdbDescriptorFree(gsv, d);
    } else if (--d->refs == 0) {
      if (d->owner == nullptr)
        KdbDescriptorFree(gsv, d);
      else if (d->owner == h->sire && h->sire->open_count <= 0)
        sire = h->sire;  // kept alive only for its borrowers
    }
  }
  if (!ok) ReportClose(gsv, h);
  HEAP_free(gsv, nullptr, h->tables);
  HEAP_free(gsv, nullptr, h->heaps);
  HEAP_free(gsv, nullptr, h->path);
  HEAP_free(gsv, nullptr, h);
  if (sire != nullptr && KdbHandleEnd(gsv, sire, KCT_SYNC_WRITE) < 0) ok = false;
  return ok ? 0 : -2;
}

extern "C" {

ZYN_API int KDB_destroy(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr) return 0;
  if (--h->open_count > 0) return 0;
  // A class handle whose descriptor is still borrowed stays until its last borrower ends.
  if (h->descriptor != nullptr && h->descriptor->owner == h && h->descriptor->refs > 0) {
    h->open_count = 0;
    return 0;
  }
  return KdbHandleEnd(gsv, h, KCT_SYNC_WRITE);
}

ZYN_API int KDB_commit(Gsv* gsv, KdbHandle* h, int flags) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  // A commit point would end what releasing the retain without commit must undo.
  if (h->flags & KDB_RETAINING) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_COMMIT_RETAINING, h->display);
    return -2;
  }
  if (!KdbSyncAll(gsv, h, flags | KCT_SYNC_WRITE)) return -2;
  return KdbJournalCommitted(gsv, h) == 0 ? 0 : -2;
}

ZYN_API int KDB_refresh(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  bool ok = KdbSyncAll(gsv, h, KCT_SYNC_WRITE | KCT_SYNC_CLOSING);
  // While retaining, the changes reach the disk but stay covered by the rollback file, so the
  // release can still undo them: no commit point.
  if (ok && !(h->flags & KDB_RETAINING) && KdbJournalCommitted(gsv, h) < 0) ok = false;
  if (!KdbSyncAll(gsv, h, KCT_SYNC_REFRESH)) ok = false;
  return ok ? 0 : -2;
}

ZYN_API int KDB_truncate(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  if (KdbToWriting(gsv, h) < 0) return -2;
  return KdbSyncAll(gsv, h, KCT_SYNC_TRUNCATE | KCT_SYNC_DISCARD) ? 0 : -2;
}

ZYN_API int KDBF_truncate_table(Gsv* gsv, KdbHandle* h, int field) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr) return -2;
  if (IsClass(h)) return 0;
  if (KdbToWriting(gsv, h) < 0) return -2;
  const int flags = KCT_SYNC_TRUNCATE | KCT_SYNC_DISCARD;
  KdbTableState& s = h->tables[f->table->number];
  bool ok = KCT_sync(gsv, s.file, flags) >= 0;
  if (KdbKind(f) == KDB_VAR && KCT_sync(gsv, h->heaps[f->heap], flags) < 0) ok = false;
  s.count = 0;
  if (KdbRecount(gsv, h, f->table->number, true) < 0) ok = false;
  return ok ? 0 : -2;
}

ZYN_API int KDB_delete(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr || IsClass(h)) return -2;
  KdbJournalEnd(gsv, h, false);  // nothing is left to roll back
  const int remove = KCT_SYNC_DELETE | KCT_SYNC_DISCARD;
  bool ok = KdbEachFile(h, [&](uint32_t file) {
    return KCT_close(gsv, file, (file & KCT_HANDLE_KDIR) ? KCT_SYNC_DISCARD : remove) >= 0;
  });
  if (h->pack != 0 && KCT_close(gsv, h->pack, remove) < 0) ok = false;
  for (int t = 0; h->tables != nullptr && t < h->descriptor->table_count; ++t)
    h->tables[t].file = 0;
  for (int i = 0; h->heaps != nullptr && i < h->descriptor->var_count; ++i) h->heaps[i] = 0;
  h->pack = 0;
  if (KdbHandleEnd(gsv, h, 0) < 0) ok = false;
  return ok ? 0 : -2;
}

}  // extern "C"
