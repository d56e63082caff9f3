// Retaining and releasing changes, refreshing some fields' files, and the container layer's
// flags, releases and forgetting for every file of a handle.
//
// A retain begins at a commit point. Releasing it with commit makes another commit point;
// releasing it without commit drops the cached changes, rolls back on the disk whatever of them
// reached it meanwhile (the rollback file kept every byte they covered, however much was
// written), and reads sizes and record counts again: the database is what it was when the retain
// began.
#include <cstring>

#include <zyn/kct.h>
#include <zyn/msg.h>
#include <zyn/wildcard.h>
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int kMaxRefresh = 16;  // tables and heaps a pattern refresh collects at most

bool IsClass(const KdbHandle* h) {
  return (h->flags & KDB_CLASS_HANDLE) != 0;
}

// KCT_setflags on every file, the packed file included.
bool SetFlags(Gsv* gsv, KdbHandle* h, int access, int bits, int on) {
  bool ok = KdbEachFile(h, [&](uint32_t f) { return KCT_setflags(gsv, f, access, bits, on) >= 0; });
  if (h->pack != 0 && KCT_setflags(gsv, h->pack, access, bits, on) < 0) ok = false;
  return ok;
}

bool ReleaseAll(Gsv* gsv, KdbHandle* h) {
  bool ok = KdbEachFile(h, [&](uint32_t f) { return KCT_release(gsv, f) >= 0; });
  if (h->pack != 0 && KCT_release(gsv, h->pack) < 0) ok = false;
  return ok;
}

// Drops the changes made since the last commit point, in the cache and on the disk.
bool Discard(Gsv* gsv, KdbHandle* h) {
  bool ok = KdbSyncAll(gsv, h, KCT_SYNC_DISCARD);
  if (KdbJournalRollback(gsv, h) < 0) ok = false;
  if (!KdbSyncAll(gsv, h, KCT_SYNC_REFRESH | KCT_SYNC_DISCARD)) ok = false;
  return ok;
}

void Add(uint32_t file, uint32_t* list, int* n, bool* full) {
  if (file == 0) return;
  for (int i = 0; i < *n; ++i)
    if (list[i] == file) return;
  if (*n == kMaxRefresh) {
    *full = true;
    return;
  }
  list[(*n)++] = file;
}

}  // namespace

extern "C" {

ZYN_API int KDB_begin_retain(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  if (h->flags & KDB_RETAINING) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_RETAINING, h->display);
    return -2;
  }
  bool ok = KdbSyncAll(gsv, h, KCT_SYNC_WRITE | KCT_SYNC_CLOSING) &&
            KdbJournalCommitted(gsv, h) == 0 && SetFlags(gsv, h, KCT_UNCHANGED, KCT_FLAG_HOLD, 1);
  if (!ok) {
    SetFlags(gsv, h, KCT_UNCHANGED, KCT_FLAG_HOLD, 0);
    MSG_message(gsv, MCLASS_ERROR, KDB_E_RETAIN, h->display);
    return -2;
  }
  h->flags |= KDB_RETAINING;
  return 0;
}

ZYN_API int KDB_release_retain(Gsv* gsv, KdbHandle* h, int commit) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  if (!(h->flags & KDB_RETAINING)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_NOT_RETAINING, h->display);
    return -2;
  }
  bool ok;
  if (commit)
    ok = KdbSyncAll(gsv, h, KCT_SYNC_WRITE | KCT_SYNC_COMMIT) && KdbJournalCommitted(gsv, h) == 0;
  else
    ok = Discard(gsv, h);
  if (!SetFlags(gsv, h, KCT_UNCHANGED, KCT_FLAG_HOLD, 0)) ok = false;
  if ((h->flags & KDB_LAZY_WRITE) && h->writable) {
    if (!SetFlags(gsv, h, KCT_ACCESS_READ, KCT_UNCHANGED, 1)) ok = false;
    h->writable = false;
  }
  h->flags &= ~KDB_RETAINING;
  if (ok) return 0;
  MSG_message(gsv, MCLASS_ERROR, commit ? KDB_E_RELEASE_COMMIT : KDB_E_RELEASE_DISCARD, h->display);
  return -2;
}

ZYN_API int KDB_kct_setflags(Gsv* gsv, KdbHandle* h, int access, int bits, int on) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  return SetFlags(gsv, h, access, bits, on) ? 0 : -2;
}

ZYN_API int KDB_release(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  return ReleaseAll(gsv, h) ? 0 : -2;
}

ZYN_API int KDB_forget(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr) return -2;
  if (IsClass(h)) return 0;
  bool ok = KdbSyncAll(gsv, h, KCT_SYNC_CLOSING);
  if (!ReleaseAll(gsv, h)) ok = false;
  return ok ? 0 : -2;
}

ZYN_API int KDBN_refresh_pattern(Gsv* gsv, KdbHandle* h, const char* pattern) {
  if (h == nullptr || h->descriptor == nullptr) return -2;
  if (IsClass(h)) return 0;
  uint32_t tables[kMaxRefresh], heaps[kMaxRefresh];
  int table_numbers[kMaxRefresh];
  int nt = 0, nh = 0;
  bool full = false;
  const KdbDescriptor* d = h->descriptor;
  for (int i = 0; i < d->field_count && !full; ++i) {
    const KdbField* f = d->fields[i].field;
    if (f->name == nullptr || STR_wildcard_match(gsv, pattern, f->name, -1, 1) != 1) continue;
    const int before = nt;
    Add(h->tables[f->table->number].file, tables, &nt, &full);
    if (nt > before) table_numbers[nt - 1] = f->table->number;
    if (KdbKind(f) == KDB_VAR && h->heaps != nullptr) Add(h->heaps[f->heap], heaps, &nh, &full);
  }
  if (full) return KDB_refresh(gsv, h);
  const int flags = KCT_SYNC_REFRESH | KCT_SYNC_WRITE | KCT_SYNC_CLOSING;
  bool entry = false;
  for (int i = 0; i < nt; ++i) entry = entry || (tables[i] & KCT_HANDLE_KDIR) != 0;
  for (int i = 0; i < nh; ++i) entry = entry || (heaps[i] & KCT_HANDLE_KDIR) != 0;
  bool ok = true;
  if (entry && h->pack != 0 && KCT_sync(gsv, h->pack, flags) < 0) ok = false;
  for (int i = 0; i < nh; ++i)
    if (KCT_sync(gsv, heaps[i], flags) < 0) ok = false;
  for (int i = 0; i < nt; ++i) {
    if (KCT_sync(gsv, tables[i], flags) < 0) ok = false;
    h->tables[table_numbers[i]].count = 0;
    if (KdbRecount(gsv, h, table_numbers[i], true) < 0) ok = false;
  }
  return ok ? 0 : -2;
}

ZYN_API int KDBF_refresh(Gsv* gsv, KdbHandle* h, int field) {
  const char* name = KDBF_name(gsv, h, field);
  if (name == nullptr) return -2;
  KdbField* f = KdbFieldQuiet(h, field);
  return KDBN_refresh_pattern(gsv, h, f->name != nullptr ? f->name : name);
}

}  // extern "C"
