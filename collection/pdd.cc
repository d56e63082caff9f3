// Partition-descriptor revisions: the revision names of the pdd folder, loading the latest
// revision into the handle's part list (reusing open partitions), the live-document counts, the
// rewrite of the list and the touching of kept revisions.
//
// A revision becomes current only by the rename of a complete, flushed file (the work pass
// commits pdd/temp.pdd so); a reader never sees a half-written revision. A load whose revision
// file is unchanged and whose next revision does not exist opens nothing. The in-place writes of
// zynPddWrite (live counts, the "_SECURITY_MI" mark of an emptied part) go through record-database
// commits with flag 4: each database changes all or nothing.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zyn/bitvec.h>
#include <zyn/dir.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kdb.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/retrieval.h>
#include <zyn/revname.h>
#include "collection/collection_lib.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

constexpr char kPattern[] = "????????.pdd";

bool Exists(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0;
}

// The revision number of a name ("<dir>/NNNNNNNN.pdd"), or -1.
long RevisionOf(Gsv* gsv, const char* path) {
  if (UtlRevNone(gsv, path) == 1) return -1;
  const char* slash = strrchr(path, '/');
  const char* leaf = slash != nullptr ? slash + 1 : path;
  if (strlen(leaf) < 9) return -1;
  long n = 0;
  for (int i = 0; i < 8; ++i) {
    if (leaf[i] < '0' || leaf[i] > '9') return -1;
    n = n * 10 + (leaf[i] - '0');
  }
  return n;
}

void Notify(ZynCollection* c) {
  if (c->status_callback == nullptr || (c->status_mask & 2048) == 0) return;
  ZynCollStatusRecord r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = c->session;
  r.collection = c;
  r.event = 2048;
  c->status_callback(c->status_arg, &r);
}

// The live count of an entry from its part's security values (flag 1 clear).
int LiveCount(ZynCollection* c, ZynPddPart* e) {
  if (e->flags & ZYN_PART_LIVE_KNOWN) return 0;
  Gsv* gsv = GsvOf(c);
  e->live = e->docs;
  KdbHandle* ddd = e->part != nullptr ? e->part->view.documents : nullptr;
  if (ddd != nullptr) {
    int32_t mx = 1, mi = 0;
    if (KDBN_id_quiet(gsv, ddd, "_SECURITY_MX") >= 0 &&
        KDBN_read_integer(gsv, ddd, "_SECURITY_MX", 0, &mx) == 0 && mx == 0) {
      // every document is live
    } else if (KDBN_id_quiet(gsv, ddd, "_SECURITY_MI") >= 0 &&
               KDBN_read_integer(gsv, ddd, "_SECURITY_MI", 0, &mi) == 0 && mi < 0) {
      e->live = 0;
    } else if (KDBN_id_quiet(gsv, ddd, "_SECURITY") >= 0 && e->docs > 0) {
      // A deleted document has the denied bit (bit 31) of its security value set; the other
      // bits restrict who sees a live document. The partition layer's map of deleted documents
      // applies that test.
      uint8_t* deleted = nullptr;
      if (DddDeletedMap(gsv, ddd, e->docs, &deleted) != 0) return -2;  // reported
      if (deleted != nullptr) {
        e->live = static_cast<uint16_t>(e->docs - BIT_count(gsv, deleted, e->docs));
        HEAP_free_huge(gsv, nullptr, deleted);
      }
    }
  }
  e->flags |= ZYN_PART_LIVE_KNOWN | ZYN_PART_LIVE_CHANGED;
  return 0;
}

}  // namespace

// ---- Revision names. ----

int zynPddRevLastName(Gsv* gsv, const char* directory, char* out) {
  return zyn_coll::RevLast(gsv, directory, out, kPattern, "pdd");
}

int zynPddRevNextName(Gsv* gsv, const char* directory, char* out) {
  return UtlRevNextName(gsv, directory, out, kPattern, "pdd");
}

int zynPddRevNoneName(Gsv* gsv, const char* path) {
  return UtlRevNone(gsv, path);
}

char* zynPddPartPathFormat(ZynCollection* c, uint32_t number, char* buffer) {
  char local[IO_NAME_SIZE];
  char* out = buffer != nullptr ? buffer : local;
  if (!Fmt(out, IO_NAME_SIZE, "%s/%8.8lu", c->paths[kPathParts],
           static_cast<unsigned long>(number)))
    return nullptr;
  return buffer != nullptr ? buffer : zyn_coll::Copy(GsvOf(c), local);
}

uint32_t zynPddPartNumber(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* leaf = slash != nullptr ? slash + 1 : path;
  uint32_t n = 0;
  for (; *leaf >= '0' && *leaf <= '9'; ++leaf) n = n * 10 + static_cast<uint32_t>(*leaf - '0');
  return n;
}

uint32_t zynPddPartNumberNext(ZynCollection* c) {
  for (uint32_t tries = 0; tries <= UTL_REV_MAX; ++tries) {
    c->highest_part = c->highest_part >= UTL_REV_MAX ? 0 : c->highest_part + 1;
    char p[IO_NAME_SIZE];
    if (!Fmt(p, sizeof p, "%s/%8.8lu.ddd", c->paths[kPathParts],
             static_cast<unsigned long>(c->highest_part)) ||
        !Exists(p))
      break;
  }
  return c->highest_part;
}

// ---- Entries. ----

ZynPddPart* zynPddPartNew(Gsv* gsv, uint32_t number, uint32_t first_key, uint16_t docs,
                          uint16_t live) {
  auto* e = static_cast<ZynPddPart*>(HEAP_alloc(gsv, nullptr, sizeof(ZynPddPart), HEAP_NO_COLOR));
  if (e == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return nullptr;
  }
  e->number = number;
  e->first_key = first_key;
  e->docs = docs;
  e->live = live;
  return e;
}

void zynPddPartClose(ZynCollection* c, ZynPddPart* e) {
  if (e->part == nullptr) return;
  Gsv* gsv = GsvOf(c);
  if (e->part->view.documents != nullptr) KDB_forget(gsv, e->part->view.documents);
  PartClose(gsv, e->part, 0);
  e->part = nullptr;
}

void zynPddPartsFree(ZynCollection* c, ZynPddPart* list) {
  Gsv* gsv = GsvOf(c);
  while (list != nullptr) {
    ZynPddPart* next = list->next;
    zynPddPartClose(c, list);
    HEAP_free(gsv, nullptr, list);
    list = next;
  }
}

void zynPddPartRefresh(ZynCollection* c, ZynPddPart* e) {
  if (e->part == nullptr) return;
  Gsv* gsv = GsvOf(c);
  char p[IO_NAME_SIZE];
  uint32_t date = 0;
  if (zynPddPartPathFormat(c, e->number, p) != nullptr && Fmt(p, sizeof p, "%s.ddd", p) &&
      IO_filekdate(gsv, p, &date) == 0 && date != e->db_date && e->part->view.documents != nullptr)
    KDB_forget(gsv, e->part->view.documents);
}

namespace {

// Opens the entry's part (or reuses the session's open partition of its path). first_key 0: the
// part takes keys at the handle's next document key, which advances by its documents; otherwise
// it takes the keys from first_key on (a merged part in the place of the parts it replaces) and
// the next document key stays.
int PartOpenAt(ZynCollection* c, ZynPddPart* e, uint32_t first_key) {
  Gsv* gsv = GsvOf(c);
  char path[IO_NAME_SIZE];
  if (zynPddPartPathFormat(c, e->number, path) == nullptr) return -2;
  PartDbs* p = PartFind(gsv, path, 0);
  if (p == nullptr) {
    PartOpenReq q{};
    q.path = path;
    q.level = 2;
    q.doc_count = e->docs;
    q.sequence = -1;
    q.first_key = first_key != 0 ? first_key : c->next_key;
    q.open_flags = 8;
    q.owner = &c->index;
    if (PartOpen(gsv, &p, &q) != 0) return -2;
    if (first_key == 0) {
      c->next_key += p->doc_count;
      // A new partition: live searches waiting for one run again.
      RetEngWakeWaiting(gsv);
    }
  }
  if (p->view.documents == nullptr) return -2;
  e->part = p;
  e->first_key = p->first_key;
  if (e->docs == 0) e->docs = p->doc_count;
  char ddd[IO_NAME_SIZE];
  if (Fmt(ddd, sizeof ddd, "%s.ddd", path)) IO_filekdate(gsv, ddd, &e->db_date);
  return 0;
}

}  // namespace

int zynPddPartOpen(ZynCollection* c, ZynPddPart* e) {
  return PartOpenAt(c, e, 0);
}

// ---- The descriptor. ----

int zynPddOpen(ZynCollection* c) {
  zynPddClose(c);
  return KDB_open(GsvOf(c), &c->pdd, c->paths[kPathPddCurrent], 0) == 0 ? 0 : -2;
}

void zynPddClose(ZynCollection* c) {
  if (c->pdd != nullptr) KDB_destroy(GsvOf(c), c->pdd);
  c->pdd = nullptr;
}

int zynPddRead(ZynCollection* c, ZynPddPart** out) {
  Gsv* gsv = GsvOf(c);
  *out = nullptr;
  KdbHandle* db = c->pdd;
  for (const char* f : {"_PDD_PARTNAME", "_PDD_NUMDOCS", "_PDD_DOCIDX"})
    if (KDBN_id_quiet(gsv, db, f) < 0) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_PDD, c->name);
      return -2;
    }
  const int32_t count = KDBN_num_entries(gsv, db, "_PDD_PARTNAME");
  const char* live_field = KDBN_id_quiet(gsv, db, "_PDD_LIVEDOCS") >= 0 ? "_PDD_LIVEDOCS"
                           : KDBN_id_quiet(gsv, db, "_SPARE6") >= 0     ? "_SPARE6"
                                                                        : nullptr;
  bool live_usable = live_field != nullptr;
  if (live_field != nullptr &&
      (strcmp(live_field, "_SPARE6") == 0 ||
       KDBF_physical_width(gsv, db, KDBN_id_quiet(gsv, db, live_field)) == 2)) {
    int32_t mark = 0;
    live_usable = KDBN_id_quiet(gsv, db, "_SPARE4") >= 0 &&
                  KDBN_read_integer(gsv, db, "_SPARE4", 0, &mark) == 0 && mark == 230;
  }
  c->revision = 0;
  if (KDBN_id_quiet(gsv, db, "_PDD_REVISION") >= 0) {
    for (int32_t r = 0; r < count; ++r) {
      int32_t v = 0;
      if (KDBN_read_integer(gsv, db, "_PDD_REVISION", r, &v) == 0 && v != 0) {
        c->revision = static_cast<uint32_t>(v);
        break;
      }
    }
  }
  ZynPddPart* head = nullptr;
  ZynPddPart** tail = &head;
  for (int32_t r = 0; r < count; ++r) {
    char name[257] = "";
    int32_t docs = 0, live = 0;
    uint8_t idx[4] = {};
    const int32_t size = KDBN_entry_size(gsv, db, "_PDD_PARTNAME", r);
    bool ok = size >= 0 && size < static_cast<int32_t>(sizeof name) &&
              KDBN_read_entry(gsv, db, "_PDD_PARTNAME", r, name, size) >= 0 &&
              KDBN_read_integer(gsv, db, "_PDD_NUMDOCS", r, &docs) == 0 &&
              KDBN_read_entry(gsv, db, "_PDD_DOCIDX", r, idx, 4) >= 0;
    if (ok && live_usable) ok = KDBN_read_integer(gsv, db, live_field, r, &live) == 0;
    const uint32_t docidx = static_cast<uint32_t>(idx[0]) | static_cast<uint32_t>(idx[1]) << 8 |
                            static_cast<uint32_t>(idx[2]) << 16 |
                            static_cast<uint32_t>(idx[3]) << 24;
    ZynPddPart* e = ok ? zynPddPartNew(gsv, zynPddPartNumber(name), ZynSlotBase(c->slot) + docidx,
                                       static_cast<uint16_t>(docs),
                                       static_cast<uint16_t>(live_usable ? live : docs))
                       : nullptr;
    if (e == nullptr) {
      zynPddPartsFree(c, head);
      if (!ok) MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_PDD, c->name);
      return -2;
    }
    if (live_usable) e->flags |= ZYN_PART_LIVE_KNOWN;
    *tail = e;
    tail = &e->next;
  }
  *out = head;
  return 0;
}

int zynPddMerge(ZynCollection* c, ZynPddPart* fresh, int refresh) {
  ZynPddPart* o = c->parts;
  ZynPddPart* n = fresh;
  bool ok = true;
  // Documents of open parts that close here, or a merged part that holds other documents under
  // the keys of the parts it replaced: running searches of the collection start it again once
  // the new list stands.
  bool replaced = false;
  while (o != nullptr && n != nullptr && ok) {
    if (o->first_key < n->first_key) {
      o = o->next;
    } else if (o->number == n->number) {
      n->part = o->part;
      n->db_date = o->db_date;
      o->part = nullptr;
      if (refresh) zynPddPartRefresh(c, n);
      o = o->next;
      n = n->next;
    } else if (o->first_key == n->first_key) {
      // n replaces a run of the old parts and takes their keys: the next document key moves
      // only by the documents the run and n differ in.
      const uint32_t first = o->first_key;
      uint32_t sum = 0;
      while (o != nullptr && sum < n->docs) {
        sum += o->docs;
        zynPddPartClose(c, o);
        o = o->next;
      }
      if (PartOpenAt(c, n, first) != 0) {
        ok = false;
        break;
      }
      const uint16_t r = static_cast<uint16_t>(n->docs - sum);
      // Other documents under the run's keys, or the merged part under keys of its own: the
      // documents of the run now stand under other keys.
      if (r != 0 || n->first_key != first) replaced = true;
      if (r != 0) c->next_key += r;
      n = n->next;
    } else {
      ok = false;
    }
  }
  for (ZynPddPart* e = fresh; ok && e != nullptr; e = e->next)
    if (e->part == nullptr && zynPddPartOpen(c, e) != 0) ok = false;
  for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) replaced |= e->part != nullptr;
  if (!ok) {
    zynPddPartsFree(c, fresh);
    zynPddPartsFree(c, c->parts);
    c->parts = nullptr;
  } else {
    zynPddPartsFree(c, c->parts);
    c->parts = fresh;
  }
  if (replaced && GsvOf(c)->hooks.searches != nullptr)
    GsvOf(c)->hooks.searches(GsvOf(c), 3, c, nullptr, 0);
  return ok ? 0 : -2;
}

// Drops every part: the searches give up the collection's key range first (with closing, the
// collection leaves their arrays too), so that no search reads a part that is about to close;
// then the part list goes, with the descriptor database unless a load is reading it, and every
// other open partition of the collection's range (one that left the list earlier).
static void PartsDrop(ZynCollection* c, int closing, bool descriptor) {
  zynObjCollectionDrop(c, closing);
  zynPddPartsFree(c, c->parts);
  c->parts = nullptr;
  c->live_docs = 0;
  if (descriptor) zynPddClose(c);
  if (c->slot != 0) PartCloseRange(GsvOf(c), ZynSlotBase(c->slot), 0xFFFFFFu);
}

int zynRvyPartsDrop(ZynCollection* c, int closing) {
  if (c != nullptr) PartsDrop(c, closing, true);
  return 0;
}

void zynPddPartsClose(ZynCollection* c) {
  zynPddClose(c);
  zynPddPartsFree(c, c->parts);
  c->parts = nullptr;
}

int zynPddLoad(ZynCollection* c) {
  if (c->open_state == kOpenMap) return 0;
  Gsv* gsv = GsvOf(c);
  ++c->core->work_count;
  const uint32_t old_status = c->status;
  c->load_time = KDATE_now(gsv);
  char* current = c->paths[kPathPddCurrent];
  const long rev = RevisionOf(gsv, current);
  int result = 0;
  auto fail = [&](int code) {
    zynRvyPartsDrop(c, 0);
    --c->core->work_count;
    return code;
  };
  // Quick check: an unchanged revision and no next one: nothing to read.
  if (rev >= 0 && old_status == kStatusOk) {
    uint32_t date = 0;
    if (IO_filekdate(gsv, current, &date) == 0 && date != 0 && date == c->pdd_date) {
      char next[IO_NAME_SIZE];
      if (Fmt(next, sizeof next, "%s/%8.8ld.%s", c->paths[kPathPddDir],
              rev >= UTL_REV_MAX ? 0L : rev + 1, "pdd") &&
          !Exists(next)) {
        --c->core->work_count;
        return 0;
      }
    }
  }
  if (!c->in_recovery) {
    const uint32_t s = kidxStatusRead(c);
    if (s != kStatusOk && s != old_status) return fail(static_cast<int>(s));
  }
  char latest[IO_NAME_SIZE];
  if (!Fmt(latest, sizeof latest, "%s/%s", c->paths[kPathPddDir], kPattern) ||
      zynPddRevLastName(gsv, c->paths[kPathPddDir], latest) != 0)
    return fail(3);
  char* copy = zyn_coll::Copy(gsv, latest);
  if (copy == nullptr) return fail(3);
  zyn_coll::Free(gsv, c->paths[kPathPddCurrent]);
  c->paths[kPathPddCurrent] = copy;
  if (UtlRevNone(gsv, copy) == 1) {
    if (rev >= 0) zynRvyPartsDrop(c, 0);
    c->pdd_date = 0;
    --c->core->work_count;
    return 0;
  }
  uint32_t date = 0;
  if (IO_filekdate(gsv, copy, &date) != 0 || date == 0) return fail(3);
  c->pdd_date = date;
  const uint32_t old_revision = c->revision;
  ZynPddPart* fresh = nullptr;
  if (zynPddOpen(c) != 0 || zynPddRead(c, &fresh) != 0) return fail(3);
  if (c->revision != 0 && c->revision != old_revision) PartsDrop(c, 0, false);
  if (zynPddMerge(c, fresh, 1) != 0) return fail(3);
  c->live_docs = 0;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) {
    if (LiveCount(c, e) != 0) return fail(3);
    c->live_docs += e->live;
  }
  zynPddClose(c);
  uint32_t highest = 0;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
    if (e->number > highest) highest = e->number;
  c->highest_part = highest;
  c->status = kStatusOk;
  Notify(c);
  --c->core->work_count;
  return result;
}

void zynPddReload(ZynCore* core) {
  ++core->work_count;
  for (ZynCollection* c = core->collections; c != nullptr; c = c->next_core) zynPddLoad(c);
  --core->work_count;
}

int zynPddPartsAppend(ZynCollection* c, const char* const* names, const uint16_t* live, int count) {
  if (names == nullptr || count <= 0) return 0;
  ZynPddPart** tail = &c->parts;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (int i = 0; i < count; ++i) {
    const uint32_t number = zynPddPartNumber(names[i]);
    ZynPddPart* e = zynPddPartNew(GsvOf(c), number, 0, 0, live != nullptr ? live[i] : 0);
    if (e == nullptr) return -2;
    *tail = e;
    tail = &e->next;
    if (number > c->highest_part) c->highest_part = number;
  }
  return 0;
}

int zynPddPartsReplace(ZynCollection* c, uint32_t merged, const uint32_t* replaced, int count) {
  Gsv* gsv = GsvOf(c);
  ZynPddPart* head = nullptr;
  ZynPddPart** tail = &head;
  for (ZynPddPart* e = c->parts; e != nullptr;) {
    if (count > 0 && e->number == replaced[0]) {
      uint32_t docs = 0, live = 0;
      const uint32_t first = e->first_key;
      int i = 0;
      while (e != nullptr && i < count && e->number == replaced[i]) {
        docs += e->docs;
        live += e->live;
        e = e->next;
        ++i;
      }
      ZynPddPart* m = zynPddPartNew(gsv, merged, first, static_cast<uint16_t>(docs),
                                    static_cast<uint16_t>(live));
      if (m == nullptr) {
        zynPddPartsFree(c, head);
        zynPddClose(c);
        return -2;
      }
      m->flags = ZYN_PART_LIVE_KNOWN | ZYN_PART_LIVE_CHANGED;
      *tail = m;
      tail = &m->next;
      count = 0;
      continue;
    }
    ZynPddPart* copy = zynPddPartNew(gsv, e->number, e->first_key, e->docs, e->live);
    if (copy == nullptr) {
      zynPddPartsFree(c, head);
      zynPddClose(c);
      return -2;
    }
    copy->flags = e->flags;
    *tail = copy;
    tail = &copy->next;
    e = e->next;
  }
  if (merged > c->highest_part) c->highest_part = merged;
  if (zynPddMerge(c, head, 0) != 0) {
    zynPddClose(c);
    return -2;
  }
  return 0;
}

int zynPddWrite(ZynCollection* c, const char* path) {
  if (c->policy->read_only || c->forced_read_only) return 0;
  Gsv* gsv = GsvOf(c);
  KdbHandle* db = nullptr;
  if (KDB_open(gsv, &db, path, KDB_MODE_WRITE) != 0) return -2;
  int rc = 0;
  const char* live_field = KDBN_id_quiet(gsv, db, "_PDD_LIVEDOCS") >= 0 ? "_PDD_LIVEDOCS"
                           : KDBN_id_quiet(gsv, db, "_SPARE6") >= 0     ? "_SPARE6"
                                                                        : nullptr;
  if (KDBN_id_quiet(gsv, db, "_PDD_NUMDOCS") < 0 || KDBN_id_quiet(gsv, db, "_PDD_PARTNAME") < 0)
    rc = -2;
  if (rc == 0 && live_field != nullptr) {
    int32_t r = 0;
    for (ZynPddPart* e = c->parts; e != nullptr && rc == 0; e = e->next, ++r) {
      bool changed = (e->flags & ZYN_PART_LIVE_CHANGED) != 0;
      if (e->part != nullptr && e->part->deleted != 0) {
        e->live =
            static_cast<uint16_t>(e->live > e->part->deleted ? e->live - e->part->deleted : 0);
        e->part->deleted = 0;
        changed = true;
      }
      if (changed && KDBN_write_integer(gsv, db, live_field, r, e->live) != 0) rc = -2;
      if (rc == 0 && e->live == 0 && e->part != nullptr && e->part->view.documents != nullptr) {
        KdbHandle* ddd = e->part->view.documents;
        int32_t mi = 0;
        if (KDBN_id_quiet(gsv, ddd, "_SECURITY_MI") >= 0 &&
            KDBN_read_integer(gsv, ddd, "_SECURITY_MI", 0, &mi) == 0 && mi >= 0) {
          if (KDBN_write_integer(gsv, ddd, "_SECURITY_MI", 0,
                                 static_cast<int32_t>(static_cast<uint32_t>(mi) | 0x80000000u)) !=
                  0 ||
              KDB_commit(gsv, ddd, 4) != 0)
            rc = -2;
        }
      }
      if (rc == 0) e->flags &= static_cast<uint8_t>(~ZYN_PART_LIVE_CHANGED);
    }
    if (rc == 0 &&
        (strcmp(live_field, "_SPARE6") == 0 ||
         KDBF_physical_width(gsv, db, KDBN_id_quiet(gsv, db, live_field)) == 2) &&
        KDBN_id_quiet(gsv, db, "_SPARE4") >= 0)
      rc = KDBN_write_integer(gsv, db, "_SPARE4", 0, 230) == 0 ? 0 : -2;
  }
  // All or nothing: the commit writes every change through; a failure leaves the last commit.
  if (rc == 0 && KDB_commit(gsv, db, 4) != 0) rc = -2;
  KDB_destroy(gsv, db);
  return rc;
}

int zynPddRewrite(ZynCollection* c, int32_t target, int step) {
  Gsv* gsv = GsvOf(c);
  int n = 0;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) ++n;
  auto** names = static_cast<char**>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>((n + 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (names == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -26624;
  }
  int i = 0;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next, ++i) {
    char name[32];
    names[i] = Fmt(name, sizeof name, "..%s/%8.8lu", c->paths[kPathPartsName],
                   static_cast<unsigned long>(e->number))
                   ? zyn_coll::Copy(gsv, name)
                   : nullptr;
    if (names[i] == nullptr) {
      zynUtlNamesFree(gsv, names, i);
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      return -26624;
    }
  }
  names[n] = nullptr;
  c->revision += static_cast<uint32_t>(step);
  c->index.revision = c->revision;
  c->index.descriptor_template = c->paths[kPathStyleBase];
  // The writer names the descriptor by its base: pdd/temp (it adds "pdd").
  char base[IO_NAME_SIZE];
  Fmt(base, sizeof base, "%s", c->paths[kPathPddTemp]);
  if (char* dot = strrchr(base, '.')) *dot = '\0';
  // The writer opens every part's document database as a writer: the open parts give their
  // databases up first (they reopen when next read), or the writer would find them held.
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
    if (e->part != nullptr) PartDbsClose(gsv, e->part);
  PrtiReq q{};
  q.descriptor = base;
  q.create = 1;
  q.key_floor = target;
  q.add_paths = names;
  q.no_list = 1;
  q.owner = &c->index;
  int rc = PrtiDrvInit(gsv, &q);
  if (rc == 0) rc = PrtiDrvRun(gsv, &q);
  PrtiDrvTerm(gsv, &q);
  zynUtlNamesFree(gsv, names, n);
  if (rc != 0) return -2;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
    e->flags |= ZYN_PART_LIVE_KNOWN | ZYN_PART_LIVE_CHANGED;
  return 0;
}

int zynPddRewriteOpen(ZynCollection* c, int32_t target, int step) {
  if (zynPddRewrite(c, target, step) != 0) {
    zynPddClose(c);
    return -2;
  }
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
    if (e->part == nullptr && zynPddPartOpen(c, e) != 0) {
      zynPddClose(c);
      return -2;
    }
  return 0;
}

int zynPddScan(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  const long cur = RevisionOf(gsv, c->paths[kPathPddCurrent]);
  if (cur < 0) return 0;
  const long k = c->policy->keep_revisions;
  const long m = cur - k;
  IoDir* d = nullptr;
  if (IO_diropen(gsv, &d, c->paths[kPathPddDir], kPattern, 0) != 0) return 0;
  char p[IO_NAME_SIZE];
  while (IO_dirread(gsv, d, p) == 0) {
    const long n = RevisionOf(gsv, p);
    if (n < 0) continue;
    const bool touch = m >= 1 ? (n > m || n == cur) : (n <= cur || n > m + UTL_REV_MAX);
    if (touch) KCT_touch(gsv, 2, p);
  }
  IO_dirclose(gsv, d);
  return 0;
}

void zynPddDump(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "Pdd Dump for Collection: %s", c->name);
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "pddname: %s", c->paths[kPathPddCurrent]);
  int i = 0;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next, ++i)
    MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "%d) [%d] 0x%lx 0x%lX %8.8ld %d", i,
                e->part != nullptr ? e->part->map_key : 0,
                static_cast<unsigned long>(e->part != nullptr ? e->part->number : 0),
                static_cast<unsigned long>(e->first_key), static_cast<long>(e->number), e->docs);
  if (c->parts == nullptr) MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "No Parts");
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "End of PDD Dump for Collection %s", c->name);
}
