// Giving a database's files new names in one step: a rename over an existing database, and a
// second name by hard links (KDB_link).
//
// A database is its database file and its separate area files (named by the database file's
// root and the area's name). When new files take the names of an existing database's files, a
// crash between two renames would leave the old database file naming new area files. So the
// names change through a rename record "<database>.rnm" beside the new name:
//   1. its draft "<database>.rnm.new" is made (never over an existing one) and locked: a second
//      renamer of the same name is refused;
//   2. every new file gets a second name "<name>.new" (a hard link);
//   3. the record, which lists them, is written into the draft, flushed, and the draft renamed
//      into place: from here on the change is decided;
//   4. each "<name>.new" is renamed over its name, the database file last (each link and rename
//      flushes the folder);
//   5. the old names of moved files, and files of the old database the new one does not name,
//      are removed; last the record.
// Before a database is opened (or replaced again), a record left by a crash is carried out to
// its end: its "<name>.new" files that are still there are renamed into place and its removals
// made. A crash before the record is in place leaves the old database whole (the ".new" names
// are never read; a draft nobody holds is dropped with the second names it lists). The renamer
// holds a lock on the draft, then the record, for as long as it works, so an open elsewhere
// never carries out a record whose renamer is still at work: it is refused instead.
//
// Rename record layout (little-endian):
//   offset  size  content
//   0       8     "KDBRNAM" and a zero byte
//   8       4     version (1)
//   12      4     flags: 1 the sources keep their names (a second name), else they are removed
//   16      4     number of entries n
//   20      4     size of the entries in bytes
//   24      4     checksum (32-bit FNV-1a) of the entries
//   28      ...   n entries: kind (1 byte: 0 a name to take from a source, 1 a name to remove),
//                 source length (2), source, name length (2), name; file-name parts only (every
//                 file lies in the database's folder)
#include <errno.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include "runtime/os/kos_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr char kMagic[8] = {'K', 'D', 'B', 'R', 'N', 'A', 'M', '\0'};
constexpr uint32_t kVersion = 1;
constexpr int kHeader = 28;
constexpr uint32_t kKeepSources = 1;
constexpr uint32_t kLockByte = 0x7FFFFFFE;
constexpr size_t kMaxRecord = 1 << 20;

uint32_t Checksum(const unsigned char* b, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
bool Exists(const std::string& path) {
  KosStat st{};
  return kos_lstat(path.c_str(), &st) == 0;
}
// Whether two names are one file (a source and the name it was given).
bool SameFile(const std::string& a, const std::string& b) {
  KosStat x{}, y{};
  return kos_lstat(a.c_str(), &x) == 0 && kos_lstat(b.c_str(), &y) == 0 && x.dev == y.dev &&
         x.ino == y.ino;
}

struct Entry {
  uint8_t kind;  // 0 take a name from a source, 1 remove a name
  std::string from, to;
};

struct Record {
  uint32_t flags = 0;
  std::vector<Entry> entries;
};

std::string Encode(const Record& r) {
  std::string body;
  for (const Entry& e : r.entries) {
    body += static_cast<char>(e.kind);
    for (const std::string* s : {&e.from, &e.to}) {
      const std::string base = BaseOf(*s);
      body += static_cast<char>(base.size());
      body += static_cast<char>(base.size() >> 8);
      body += base;
    }
  }
  std::string out(kMagic, sizeof kMagic);
  Put32(out, kVersion);
  Put32(out, r.flags);
  Put32(out, static_cast<uint32_t>(r.entries.size()));
  Put32(out, static_cast<uint32_t>(body.size()));
  Put32(out, Checksum(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  return out + body;
}

// A name of the record is a file of the folder: never a path, never "." or "..".
bool Plain(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool Decode(const std::string& bytes, const std::string& folder, Record* r) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kHeader || memcmp(b, kMagic, sizeof kMagic) != 0 || Get32(b + 8) != kVersion)
    return false;
  r->flags = Get32(b + 12);
  const uint32_t n = Get32(b + 16), size = Get32(b + 20);
  if (size != bytes.size() - kHeader || Checksum(b + kHeader, size) != Get32(b + 24)) return false;
  size_t at = kHeader;
  for (uint32_t i = 0; i < n; ++i) {
    Entry e;
    if (at + 1 > bytes.size()) return false;
    e.kind = b[at++];
    if (e.kind > 1) return false;
    for (std::string* s : {&e.from, &e.to}) {
      if (at + 2 > bytes.size()) return false;
      const size_t length = b[at] | size_t{b[at + 1]} << 8;
      at += 2;
      if (at + length > bytes.size()) return false;
      const std::string name = bytes.substr(at, length);
      at += length;
      if (!name.empty() && !Plain(name)) return false;
      *s = name.empty() ? std::string() : folder + name;
    }
    if (e.to.empty() || (e.kind == 0 && e.from.empty())) return false;
    r->entries.push_back(e);
  }
  return at == bytes.size();
}

// Reads a whole file of the folder (no link followed); false when it cannot be read.
bool ReadAll(const std::string& path, std::string* out) {
  const int fd = kos_open(path.c_str(), KOS_O_CONFINED);
  if (fd < 0) return false;
  const int64_t size = kos_filesize(fd);
  bool ok = size >= 0 && static_cast<size_t>(size) <= kMaxRecord;
  if (ok) {
    out->assign(static_cast<size_t>(size), '\0');
    ok = size == 0 || kos_read(fd, out->data(), static_cast<int>(size)) == size;
  }
  kos_close(fd);
  return ok;
}

// Carries a decided record out (every step may have been made already).
bool Finish(Gsv* gsv, const Record& r, const std::string& record) {
  bool ok = true;
  for (const Entry& e : r.entries) {
    if (e.kind != 0) continue;
    const std::string temp = e.to + ".new";
    if (Exists(temp) && kos_rename(temp.c_str(), e.to.c_str()) != 0) {
      MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, temp.c_str(), e.to.c_str());
      ok = false;
    }
  }
  if (!ok) return false;
  for (const Entry& e : r.entries) {
    if (e.kind == 1) {
      if (Exists(e.to)) kos_unlink(e.to.c_str());
    } else if (!(r.flags & kKeepSources) && e.from != e.to && SameFile(e.from, e.to)) {
      // Only while the source still is the file its new name has: a file made under the old
      // name since is never removed.
      kos_unlink(e.from.c_str());
    }
  }
  kos_unlink(record.c_str());
  kos_sync_dir_of(record.c_str());
  return true;
}

// Takes the renamer's lock on a record file (made anew, with create): true with *out; false
// when the file is missing or another holds the lock.
bool LockRecord(const std::string& path, KosLock** out, bool create = false) {
  *out = nullptr;
  auto* lock = new (std::nothrow) KosLock();
  if (lock == nullptr) return false;
  const uint32_t flags = KOS_O_RDWR | KOS_O_CONFINED | (create ? KOS_O_CREAT | KOS_O_EXCL : 0u);
  if (kos_flock_init(lock, flags, path.c_str()) != 0) {
    delete lock;
    return false;
  }
  if (kos_flock_trywrlock(lock, 0, kLockByte, 1) != 0) {
    kos_flock_free(lock);
    delete lock;
    return false;
  }
  *out = lock;
  return true;
}

}  // namespace

int KdbReplaceRecover(Gsv* gsv, const char* path) {
  const std::string db(path);
  const std::string record = db + ".rnm", draft = record + ".new";
  const std::string folder = FolderOf(db);
  // A draft without its record: the change was never decided; its second names go. A draft
  // its renamer still holds is left alone (the old database is whole under the name until the
  // renamer decides).
  KosLock* draft_lock = nullptr;
  if (Exists(draft) && !Exists(record) && LockRecord(draft, &draft_lock)) {
    std::string bytes;
    Record r;
    if (ReadAll(draft, &bytes) && Decode(bytes, folder, &r))
      for (const Entry& e : r.entries)
        if (e.kind == 0) kos_unlink((e.to + ".new").c_str());
    kos_unlink(draft.c_str());
    kos_sync_dir_of(draft.c_str());
    KdbLockFree(draft_lock);
  }
  if (!Exists(record)) return 0;
  KosLock* lock = nullptr;
  if (!LockRecord(record, &lock)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_RENAMING, db.c_str());
    return -2;
  }
  std::string bytes;
  Record r;
  int rc = 0;
  if (!ReadAll(record, &bytes) || !Decode(bytes, folder, &r)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_RENAME_RECORD, db.c_str(), record.c_str());
    rc = -2;
  } else if (!Finish(gsv, r, record)) {
    rc = -2;
  }
  KdbLockFree(lock);
  return rc;
}

int KdbReplaceNames(Gsv* gsv, const std::string& database, const std::vector<KdbNaming>& files,
                    const std::vector<std::string>& stale, bool keep_sources) {
  const std::string record = database + ".rnm", draft = record + ".new";
  Record r;
  r.flags = keep_sources ? kKeepSources : 0;
  for (const KdbNaming& f : files) r.entries.push_back({0, f.from, f.to});
  for (const std::string& s : stale) r.entries.push_back({1, std::string(), s});
  const std::string folder = FolderOf(database);
  for (const Entry& e : r.entries)
    if (FolderOf(e.to) != folder || (e.kind == 0 && FolderOf(e.from) != folder))
      return KdbFail(gsv, "%s: %s lies outside the database's folder", database.c_str(),
                     (e.kind == 0 && FolderOf(e.from) != folder ? e.from : e.to).c_str());
  // The draft of the record comes first, made and locked: it keeps a second renamer of the same
  // name out (an open that finds a draft it can lock drops it, and the rename of the draft into
  // place then fails).
  KosLock* lock = nullptr;
  if (!LockRecord(draft, &lock, true)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_RENAMING, database.c_str());
    return -2;
  }
  std::vector<std::string> made;
  auto undo = [&]() {
    for (const std::string& m : made) kos_unlink(m.c_str());
    kos_unlink(draft.c_str());
    kos_sync_dir_of(database.c_str());
    KdbLockFree(lock);
    return -2;
  };
  // 2. The second names.
  for (const Entry& e : r.entries) {
    if (e.kind != 0) continue;
    const std::string temp = e.to + ".new";
    kos_unlink(temp.c_str());
    if (kos_link(e.from.c_str(), temp.c_str()) != 0) {
      MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, e.from.c_str(), temp.c_str());
      return undo();
    }
    made.push_back(temp);
  }
  // 3. The record: written and flushed as the draft, renamed into place.
  const std::string bytes = Encode(r);
  if (kos_write(lock->fd, bytes.data(), static_cast<int>(bytes.size())) !=
          static_cast<int>(bytes.size()) ||
      kos_fsync(lock->fd) != 0) {
    KdbFail(gsv, "%s: the rename record %s cannot be written", database.c_str(), draft.c_str());
    return undo();
  }
  if (kos_rename(draft.c_str(), record.c_str()) != 0) {
    MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, draft.c_str(), record.c_str());
    return undo();
  }
  // 4 and 5. Decided: carried out now, or by the next open after a crash.
  const bool done = Finish(gsv, r, record);
  KdbLockFree(lock);
  return done ? 0 : -2;
}
