// Renaming a database, rewriting a packed one in the compact layout, and the check that two
// databases' areas cannot collide.
//
// Neither a rename nor an optimisation ever leaves a moment at which neither the old nor the new
// database can be read. The database file itself (the packed file or the descriptor) is the
// commit point of both: every other file of the new database is in place under its final name
// first (a second name for a renamed area file; an optimised copy renamed over an area file
// whose bytes it repeats), then the database file is renamed in one atomic step (the folder
// flushed), and only then do files of the old database that no one names any more go.
#include <cstring>
#include <string>
#include <vector>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdir.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include "runtime/locale/loc_lib.h"
#include "runtime/os/kos_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int32_t kCopyChunk = 31744;
constexpr int kKindEntry = KCT_KIND_CACHED | KCT_KIND_KDIR;  // 80
constexpr int kCopyFlags = 0x40;
constexpr uint32_t kOptimizeOpen = KDB_CACHE_AGE;
const char* const kReserved[] = {"ddd", "did", "wld"};
const char* const kFixedEntries[] = {"$$$", "$$f", "$$v"};

// An area of a handle: its name, and the container handle it is open on.
struct Area {
  std::string name;
  uint32_t file;
};

// The table areas (in table order) and then the heap areas (by field order), each once.
std::vector<Area> AreasOf(const KdbHandle* h) {
  std::vector<Area> out;
  auto add = [&](const KdbArea& a, uint32_t file) {
    for (const Area& x : out)
      if (x.name == a.name) return;
    out.push_back({a.name, file});
  };
  const KdbDescriptor* d = h->descriptor;
  for (KdbTable* t = d->tables; t != nullptr; t = t->next)
    add(t->area, h->tables != nullptr ? h->tables[t->number].file : 0);
  for (KdbTable* t = d->tables; t != nullptr; t = t->next)
    for (KdbField* f = t->fields; f != nullptr; f = f->next)
      if (KdbKind(f) == KDB_VAR) add(f->area, h->heaps != nullptr ? h->heaps[f->heap] : 0);
  return out;
}

// How often the handle itself opened a file (two variable-width fields may share a heap).
int OpensOf(const KdbHandle* h, uint32_t file) {
  int n = 0;
  const KdbDescriptor* d = h->descriptor;
  for (int t = 0; h->tables != nullptr && t < d->table_count; ++t) n += h->tables[t].file == file;
  for (int i = 0; h->heaps != nullptr && i < d->var_count; ++i) n += h->heaps[i] == file;
  return n;
}

// The separate file of an area of the database at path.
bool AreaFile(const std::string& path, const std::string& area, std::string* out) {
  if (path.size() >= IO_NAME_SIZE) return false;
  char b[IO_NAME_SIZE];
  memcpy(b, path.c_str(), path.size() + 1);
  if (IO_add_extension(nullptr, b, area.c_str(), 1) == nullptr) return false;
  *out = b;
  return true;
}

// Copies a whole container file into a new plain OS file, 31744 bytes at a time; the copy is
// written through before it is closed.
int CopyFile(Gsv* gsv, uint32_t from, const std::string& to) {
  KdbBlock block(gsv);
  if (!block.Reserve(kCopyChunk)) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, kCopyChunk);
    return -2;
  }
  uint32_t out = 0;
  if (KCT_open(gsv, KCT_DEV_UIO, &out, to.c_str(), KCT_ACCESS_TRUNCATE | KCT_MODE_CONFINED,
               kCopyFlags, nullptr) < 0)
    return -2;
  int rc = 0;
  for (int32_t at = 0;; at += kCopyChunk) {
    const int32_t n = KCT_read(gsv, from, at, kCopyChunk, block.data());
    if (n < 0 || (n > 0 && KCT_write(gsv, out, at, n, block.data()) != n)) {
      rc = KdbFail(gsv, "%s: copying into it failed", to.c_str());
      break;
    }
    if (n < kCopyChunk) break;
  }
  if (KCT_close(gsv, out, KCT_SYNC_WRITE) < 0) rc = -2;
  return rc;
}

// Removes files quietly (those a failed step made, or that no database names any more).
void RemoveAll(Gsv* gsv, const std::vector<std::string>& files) {
  KdbQuiet quiet(gsv);
  for (const std::string& f : files) IO_delete(gsv, f.c_str(), 0);
}

// The folder of path followed by name.
bool Sibling(const char* path, const char* name, std::string* out) {
  char folder[IO_NAME_SIZE];
  KdbFolderOf(path, folder, sizeof folder);
  *out = std::string(folder) + name;
  return out->size() < IO_NAME_SIZE;
}

int Optimize(Gsv* gsv, KdbHandle* h, const std::string& output, std::vector<std::string>* separate,
             std::vector<std::string>* packed_areas) {
  uint32_t out = 0;
  if (KCT_open(gsv, KCT_DEV_UIO, &out, output.c_str(), KCT_ACCESS_TRUNCATE | KCT_MODE_CONFINED,
               kCopyFlags, nullptr) < 0)
    return -2;
  int rc = KDIR_optimize_layout(gsv, out, 0);
  // Appends a file as an entry; one the compact layout cannot hold becomes a separate file.
  auto place = [&](const std::string& name, uint32_t file, bool in_pack) {
    if (rc < 0) return;
    if (in_pack) {
      int appended = KDIR_optimize_append(gsv, out, file, name.c_str());
      if (appended == 0 || appended == 1) {
        packed_areas->push_back(name);
        return;
      }
      if (appended != KDIR_E_FULL) {
        rc = -2;
        return;
      }
    }
    std::string copy;
    if (!AreaFile(output, name, &copy)) {
      rc = KdbFail(gsv, "%s: the file name of area %s is too long", output.c_str(), name.c_str());
      return;
    }
    separate->push_back(copy);
    if (CopyFile(gsv, file, copy) < 0) rc = -2;
  };
  for (const char* name : kFixedEntries) {
    uint32_t e = 0;
    const KctOption options[] = {{KCT_OPT_KDIR, h->pack}, {0, 0}};
    {
      KdbQuiet quiet(gsv);
      if (KCT_open(gsv, kKindEntry, &e, name, KCT_ACCESS_READ | KCT_MODE_QUIET, 0xC0, options) < 0)
        continue;  // a database without it
    }
    place(name, e, true);
    KCT_close(gsv, e, 0);
  }
  for (const Area& a : AreasOf(h))
    if (a.file != 0) place(a.name, a.file, (a.file & KCT_HANDLE_KDIR) != 0);
  if (KCT_close(gsv, out, KCT_SYNC_WRITE) < 0) rc = -2;
  return rc;
}

}  // namespace

extern "C" {

ZYN_API int KDB_rename(Gsv* gsv, KdbHandle* h, const char* name) {
  if (h == nullptr || name == nullptr || name[0] == '\0') return -2;
  if (h->flags & KDB_CLASS_HANDLE) return KDB_destroy(gsv, h);
  const std::string old_path = h->path;
  std::string new_path;
  if (!Sibling(h->path, name, &new_path)) {
    KdbFail(gsv, "%s: the new name %s is too long", h->display, name);
    KDB_destroy(gsv, h);
    return -2;
  }
  // Every file must be this handle's alone: a file another handle holds is never renamed under
  // it, and never skipped either.
  struct Move {
    std::string from, to;
  };
  std::vector<Move> moves;
  bool ok = true;
  for (const Area& a : AreasOf(h)) {
    if (a.file == 0 || (a.file & KCT_HANDLE_KDIR)) continue;
    Move m;
    if (!AreaFile(old_path, a.name, &m.from) || !AreaFile(new_path, a.name, &m.to)) {
      ok = false;
      KdbFail(gsv, "%s: the file name of area %s is too long", h->display, a.name.c_str());
      break;
    }
    if (KCT_opencnt(gsv, a.file) != OpensOf(h, a.file)) {
      ok = false;
      KdbFail(gsv, "%s: %s is open elsewhere and cannot be renamed", h->display, m.from.c_str());
      break;
    }
    moves.push_back(m);
  }
  if (ok && h->open_count > 1) {
    ok = false;
    KdbFail(gsv, "%s: the database is open more than once and cannot be renamed", h->display);
  }
  if (ok && h->pack != 0 && KCT_opencnt(gsv, h->pack) != 1) {
    ok = false;
    KdbFail(gsv, "%s: the database file is open elsewhere and cannot be renamed", h->display);
  }
  // No writer, in this process or another, may be at work on the database or on one the new
  // name would replace, and none may start until the files have their new names: the handle's
  // own writer's lock is kept beyond its end, other handles are kept out by shared locks.
  std::vector<KosLock*> locks;
  struct Unlock {
    std::vector<KosLock*>& locks;
    ~Unlock() {
      for (KosLock* l : locks) KdbLockFree(l);
    }
  } unlock{locks};
  if (ok && h->writer != nullptr) {
    locks.push_back(h->writer);
    h->writer = nullptr;
  }
  for (const std::string* p : {&old_path, static_cast<const std::string*>(&new_path)}) {
    if (!ok || (p == &old_path && !locks.empty()) || (p == &new_path && *p == old_path)) continue;
    KosLock* shared = nullptr;
    const int held = KdbNoWriter(gsv, p->c_str(), &shared);
    if (held != 0) {
      ok = false;
      if (held > 0) MSG_message(gsv, MCLASS_ERROR, KDB_E_RENAME_WRITER, p->c_str());
    }
    if (shared != nullptr) locks.push_back(shared);
  }
  // The files are written through and closed first; the handle ends either way.
  const bool closed = ok && KdbSyncAll(gsv, h, KCT_SYNC_WRITE | KCT_SYNC_CLOSING) &&
                      KdbJournalCommitted(gsv, h) == 0;
  if (KDB_destroy(gsv, h) < 0 || !closed) return -2;
  // Second names for the area files, the database file renamed last, then the old names go.
  std::vector<std::string> made;
  for (const Move& m : moves) {
    std::string temp = m.to + ".new";
    kos_unlink(temp.c_str());
    if (kos_link(m.from.c_str(), temp.c_str()) != 0 ||
        kos_rename(temp.c_str(), m.to.c_str()) != 0) {
      kos_unlink(temp.c_str());
      RemoveAll(gsv, made);
      MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, m.from.c_str(), m.to.c_str());
      return -2;
    }
    made.push_back(m.to);
  }
  if (IO_rename(gsv, old_path.c_str(), new_path.c_str()) != 0) {
    RemoveAll(gsv, made);
    return -2;
  }
  ok = true;
  for (const Move& m : moves)
    if (kos_unlink(m.from.c_str()) != 0) {
      ok = false;
      KdbFail(gsv, "%s: the old file %s stays behind", new_path.c_str(), m.from.c_str());
    }
  return ok ? 0 : -2;
}

ZYN_API int KdbOptimize(Gsv* gsv, const char* path, const char* output) {
  if (path == nullptr || path[0] == '\0') return -2;
  // In place, a writer's later commits would go to the file the copy replaces: none may be at
  // work, and none may start until the copy has taken the database's name. A copy into another
  // file only reads the database, as any reader may while a writer has it open.
  char found[IO_NAME_SIZE];
  KosLock* shared = nullptr;
  if ((output == nullptr || output[0] == '\0') && IO_findfile(gsv, nullptr, path, found, 1) == 0) {
    const int held = KdbNoWriter(gsv, found, &shared);
    if (held > 0) MSG_message(gsv, MCLASS_ERROR, KDB_E_OPTIMIZE_WRITER, found);
    if (held != 0) return -2;
    path = found;
  }
  struct Unlock {
    KosLock* lock;
    ~Unlock() { KdbLockFree(lock); }
  } unlock{shared};
  KdbHandle* h = nullptr;
  if (KDB_open(gsv, &h, path, kOptimizeOpen) < 0) return -2;
  if (!(h->descriptor->flags & KDB_DESC_PACKED) || h->pack == 0) return KDB_destroy(gsv, h);
  const bool in_place = output == nullptr || output[0] == '\0';
  std::string target;
  if (in_place) {
    KDirInfo* info = nullptr;
    if (KDirGetInfo(gsv, h->pack, &info) < 0) {
      KDB_destroy(gsv, h);
      return -2;
    }
    const int version = info->version;
    KDirGetInfoFree(gsv, info);
    if (version == 3) return KDB_destroy(gsv, h);
    const char* temp = IO_gentmp_nextto(gsv, h->path);
    if (temp == nullptr) {
      KDB_destroy(gsv, h);
      return KdbFail(gsv, "%s: no temporary name beside the database", path);
    }
    target = temp;
  } else {
    target = output;
  }
  const std::string db_path = h->path;
  std::vector<std::string> separate, packed_areas;
  std::vector<Area> old_areas = AreasOf(h);
  for (Area& a : old_areas)
    if (a.file & KCT_HANDLE_KDIR) a.file = 0;  // keep the separate ones only
  int rc = Optimize(gsv, h, target, &separate, &packed_areas);
  if (KDB_destroy(gsv, h) < 0) rc = -2;
  if (rc < 0) {
    separate.push_back(target);
    RemoveAll(gsv, separate);
    return -2;
  }
  if (!in_place) return 0;
  // The copies take the database's names: the area files first (each repeats the bytes of the
  // file it replaces), the packed file last.
  for (const std::string& copy : separate) {
    std::string area = IO_get_extension(gsv, copy.c_str());
    std::string to;
    if (area.size() < 2 || !AreaFile(db_path, area.substr(1), &to) ||
        IO_rename(gsv, copy.c_str(), to.c_str()) != 0) {
      separate.push_back(target);
      RemoveAll(gsv, separate);
      return -2;
    }
  }
  if (IO_rename(gsv, target.c_str(), db_path.c_str()) != 0) {
    RemoveAll(gsv, {target});
    return -2;
  }
  // Separate files of the old layout whose areas the new packed file holds are named by no one.
  std::vector<std::string> stale;
  for (const Area& a : old_areas) {
    if (a.file == 0) continue;
    for (const std::string& p : packed_areas) {
      std::string file;
      if (p == a.name && AreaFile(db_path, a.name, &file)) stale.push_back(file);
    }
  }
  RemoveAll(gsv, stale);
  return 0;
}

ZYN_API int KdbSegmentsUnique(Gsv* gsv, KdbHandle* a, KdbHandle* b) {
  if (a == nullptr || b == nullptr || a->descriptor == nullptr || b->descriptor == nullptr)
    return -2;
  KduLocale* loc = LocSessionLocale(gsv);
  const std::vector<Area> in_a = AreasOf(a), in_b = AreasOf(b);
  for (const auto* areas : {&in_a, &in_b}) {
    const KdbHandle* h = areas == &in_a ? a : b;
    for (const Area& x : *areas)
      for (const char* reserved : kReserved)
        if (locStricmp(loc, x.name.c_str(), reserved) == 0) {
          MSG_message(gsv, MCLASS_ERROR, KDB_E_AREA_RESERVED, x.name.c_str(), h->display);
          return -2;
        }
  }
  for (const Area& x : in_b) {
    if (x.name[0] == '$') continue;
    for (const Area& y : in_a)
      if (locStricmp(loc, x.name.c_str(), y.name.c_str()) == 0) return 1;
  }
  return 0;
}

}  // extern "C"
