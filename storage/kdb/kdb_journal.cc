// Rollback files: what makes a commit all or nothing.
//
// A handle that may write watches the plain files its database lives in (the packed file and
// every separate area file). Before a byte that the last commit left on the disk changes there
// (a write, a cache write-back, an extension, a truncation; the container layer asks first), the
// committed bytes of its 1024-byte page are appended to the rollback file "<database>.jnl" and
// the rollback file is flushed; bytes beyond a file's committed size need nothing but that size.
// A commit point (every file written through and flushed) empties the rollback file again.
//
// So after a crash at any moment, the disk holds the last committed state plus changes that the
// rollback file can undo: the next open (or any open of the database) writes the saved pages back,
// cuts every file to its committed size and empties the rollback file. A retain released without
// commit undoes its changes the same way, however much of them reached the disk meanwhile.
//
// The writer holds a lock on its rollback file for its whole life, so an open elsewhere never
// rolls back the changes of a writer that is still at work. One writer a database at a time (the
// writer's lock on the database file, kdb_lock.cc, refuses a second one); rollback files named
// "<database>.jn1" ... "<database>.jn9", which writers of earlier versions took, are still
// rolled back.
//
// A power cut may keep any subset of the sectors written since the last flush. A saved page
// reaches the disk (flushed) before anything it covers changes, so a record that does not check
// was never flushed, and nothing after it can have reached the data files either: from the
// first bad record on, nothing is rolled back. The header's certain length marks what is known
// to be flushed (it is written, with the next batch of records, once the batch before was
// flushed): a bad record before it is damage, and the file is refused.
//
// Every file a rollback file names, the rollback file included, is a regular file of the
// database's folder, opened without following a link (a folder that came with data must not
// make recovery write elsewhere); anything else refuses the recovery before anything is written.
//
// Rollback file layout (little-endian):
//   header   offset  size  content
//            0       8     "KDBJRNL" and a zero byte
//            8       4     version (2)
//            12      4     number of files n (1 to 256)
//            16      4     size of the header in bytes
//            20      4     checksum of the bytes from 32 to the end of the header
//            24      4     certain length: every record that ends there or before was flushed
//                          (at first the size of the header)
//            28      4     checksum of the bytes 24 to 27
//            32      ...   n entries: committed size (4), name length L (2), the file name (L
//                          bytes, the file-name part only: every file lies in the database's
//                          folder)
//   records  offset  size  content (one saved page each, appended after the header)
//            0       4     file number (0 to n - 1)
//            4       4     offset in the file (a multiple of 1024)
//            8       4     length (1 to 1024, and offset + length within the committed size)
//            12      4     checksum of the bytes 0 to 11 and the saved bytes
//            16      L     the saved bytes
// Version 1 (read only) has no certain length: its entries start at offset 24, and the checksum
// at 20 covers the bytes from 24. An empty file (or one whose header does not check) holds
// nothing to roll back: the header is flushed together with the first saved pages, before
// anything it covers changes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include "runtime/os/kos_lib.h"
#include "storage/kct/kct_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr char kMagic[8] = {'K', 'D', 'B', 'J', 'R', 'N', 'L', '\0'};
constexpr uint32_t kVersion = 2;
constexpr int kCertainAt = 24;
constexpr int kHeaderFixed = 32;
constexpr int kHeaderFixedV1 = 24;
constexpr int kRecordHead = 16;
constexpr int32_t kPage = 1024;
constexpr int kMaxFiles = 256;
constexpr int kNames = 10;  // "<database>.jnl", then ".jn1" to ".jn9"

uint32_t Get32(const unsigned char* b) {
  return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
void Put32(unsigned char* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* b, uint32_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

// 32-bit FNV-1a: enough to tell a torn or damaged record from a whole one.
uint32_t Checksum(const unsigned char* b, size_t n, uint32_t h = 2166136261u) {
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

std::string JournalName(const char* path, int k) {
  std::string name(path);
  name += k == 0 ? ".jnl" : ".jn" + std::to_string(k);
  return name;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Writes all of n bytes at offset of fd; false on any failure.
bool WriteAt(int fd, int64_t offset, const void* data, int32_t n) {
  if (kos_lseek(fd, offset, 0) != offset) return false;
  return n == 0 || kos_write(fd, data, n) == n;
}

// The whole content of fd.
bool ReadAll(int fd, std::vector<unsigned char>* out) {
  const int64_t size = kos_filesize(fd);
  if (size < 0 || size > INT32_MAX || kos_lseek(fd, 0, 0) != 0) return false;
  try {
    out->resize(static_cast<size_t>(size));
  } catch (...) {
    return false;
  }
  return size == 0 || kos_read(fd, out->data(), static_cast<int>(size)) == size;
}

// ---- Reading a rollback file. ----

struct Saved {
  uint32_t file;
  int32_t offset;
  int32_t length;
  const unsigned char* bytes;
};

struct Parsed {
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  std::vector<Saved> pages;
};

// A plain name of the database's folder: the database's own file or one of its area files
// ("<root>.<area>"), never a path.
bool NameAllowed(const std::string& name, const std::string& db_name) {
  if (name == db_name) return true;
  const size_t dot = db_name.find('.');
  const std::string root = db_name.substr(0, dot);
  if (name.size() <= root.size() + 1 || name.compare(0, root.size(), root) != 0 ||
      name[root.size()] != '.')
    return false;
  const std::string ext = name.substr(root.size() + 1);
  if (ext.size() > 3) return false;
  for (char c : ext)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '_')) return false;
  return true;
}

// The 8 bytes at kCertainAt: the certain length and its checksum.
void PutCertain(unsigned char* b, uint32_t length) {
  Put32(b, length);
  Put32(b + 4, Checksum(b, 4));
}

// 1 with the content parsed, 0 when there is nothing to roll back (empty, or a header that does
// not check: it was never flushed, so nothing it covers changed), -2 for damage past a valid
// header (a bad record before the certain length), reported with why.
int Parse(const std::vector<unsigned char>& b, const std::string& db_name, Parsed* out,
          const char** why) {
  *why = "";
  if (b.size() < kHeaderFixedV1 || memcmp(b.data(), kMagic, 8) != 0) return 0;
  const uint32_t version = Get32(&b[8]), n = Get32(&b[12]), header = Get32(&b[16]);
  const size_t fixed = version == 1 ? kHeaderFixedV1 : kHeaderFixed;
  if ((version != 1 && version != kVersion) || n < 1 || n > kMaxFiles || header < fixed ||
      header > b.size())
    return 0;
  if (Checksum(&b[fixed], header - fixed) != Get32(&b[20])) return 0;
  size_t certain = header;
  if (version == kVersion && Checksum(&b[kCertainAt], 4) == Get32(&b[kCertainAt + 4])) {
    certain = Get32(&b[kCertainAt]);
    if (certain < header || certain > b.size()) {
      *why = "the file is shorter than what was flushed";
      return -2;
    }
  }
  size_t at = fixed;
  for (uint32_t i = 0; i < n; ++i) {
    if (at + 6 > header) {
      *why = "a file entry runs past the header";
      return -2;
    }
    const int64_t size = Get32(&b[at]);
    const size_t len = b[at + 4] | (size_t{b[at + 5]} << 8);
    at += 6;
    if (len == 0 || at + len > header || size > INT32_MAX) {
      *why = "a file entry is malformed";
      return -2;
    }
    std::string name(reinterpret_cast<const char*>(&b[at]), len);
    at += len;
    if (name.find('\0') != std::string::npos || !NameAllowed(name, db_name)) {
      *why = "a file entry names a file that is not the database's";
      return -2;
    }
    out->names.push_back(name);
    out->sizes.push_back(size);
  }
  at = header;
  while (at < b.size()) {
    bool good = b.size() - at >= kRecordHead;
    const uint32_t file = good ? Get32(&b[at]) : 0;
    const int64_t offset = good ? Get32(&b[at + 4]) : 0;
    const int64_t length = good ? Get32(&b[at + 8]) : 0;
    good = good && file < n && offset % kPage == 0 && length > 0 && length <= kPage &&
           at + kRecordHead + length <= b.size() && offset + length <= out->sizes[file];
    if (good) {
      uint32_t sum = Checksum(&b[at], 12);
      sum = Checksum(&b[at + kRecordHead], static_cast<size_t>(length), sum);
      good = sum == Get32(&b[at + 12]);
    }
    if (!good) {
      // Past the certain length a bad record was never flushed, and neither was anything the
      // pages after it cover changed: the rolling back ends here.
      if (at >= certain) break;
      *why = "a saved page is damaged";
      return -2;
    }
    out->pages.push_back(
        {file, static_cast<int32_t>(offset), static_cast<int32_t>(length), &b[at + kRecordHead]});
    at += kRecordHead + static_cast<size_t>(length);
  }
  return 1;
}

// Whether the last open failed because the name is no regular file of its folder (a link, a
// directory, a device, another file system's file).
bool NotAFile() {
  return errno == ELOOP || errno == EINVAL || errno == EXDEV || errno == EISDIR;
}

// Puts the saved pages back and cuts every file to its committed size, each file flushed. Every
// file is opened before the first byte is written. false with the file that failed, and
// *not_file when it is no regular file of the folder.
bool Apply(const Parsed& p, const std::string& folder, std::string* failed, bool* not_file) {
  bool ok = true;
  *not_file = false;
  std::vector<int> fds(p.names.size(), -1);
  for (size_t i = 0; i < p.names.size() && ok; ++i) {
    fds[i] = kos_open((folder + p.names[i]).c_str(), KOS_O_RDWR | KOS_O_CONFINED);
    if (fds[i] < 0) {
      *not_file = NotAFile();
      *failed = p.names[i];
      ok = false;
    }
  }
  for (const Saved& s : p.pages)
    if (ok && !WriteAt(fds[s.file], s.offset, s.bytes, s.length)) {
      *failed = p.names[s.file];
      ok = false;
    }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    if (ok && (kos_ftruncate(fds[i], p.sizes[i]) != 0 || kos_fsync(fds[i]) != 0)) {
      *failed = p.names[i];
      ok = false;
    }
    kos_close(fds[i]);
  }
  return ok;
}

// Empties a rollback file and flushes it: nothing left to roll back.
bool Empty(int fd) {
  return kos_ftruncate(fd, 0) == 0 && kos_fsync(fd) == 0;
}

int RecoveryFailed(Gsv* gsv, const std::string& journal, const char* why) {
  return KdbFail(gsv,
                 "%s: the changes an interrupted writer left cannot be rolled back (%s); the "
                 "database stays as it is until they are",
                 journal.c_str(), why);
}

int NotRegular(Gsv* gsv, const std::string& journal, const std::string& file) {
  MSG_message(gsv, MCLASS_ERROR, KDB_E_JOURNAL_FILE, journal.c_str(), file.c_str());
  return -2;
}

// Rolls back what the rollback file fd (named journal) holds; 0 or -2 after a message.
int RollBack(Gsv* gsv, int fd, const std::string& journal, const std::string& db_name) {
  std::vector<unsigned char> bytes;
  Parsed p;
  const char* why = "";
  if (!ReadAll(fd, &bytes)) return RecoveryFailed(gsv, journal, "the rollback file cannot be read");
  const int parsed = Parse(bytes, db_name, &p, &why);
  if (parsed < 0) return RecoveryFailed(gsv, journal, why);
  std::string failed;
  bool not_file = false;
  if (parsed == 1 && !Apply(p, FolderOf(journal), &failed, &not_file))
    return not_file ? NotRegular(gsv, journal, FolderOf(journal) + failed)
                    : RecoveryFailed(gsv, journal, ("writing " + failed + " failed").c_str());
  return 0;
}

}  // namespace

// ---- The writer's side. ----

struct KdbJournal {
  struct File {
    uint32_t plain;  // the plain file's container handle
    std::string name;
    int64_t committed = 0;
  };
  std::string path;
  std::string db_name;
  KosLock lock{};
  bool flushed_name = false;  // the folder was flushed after the file was made
  bool active = false;        // a header is written: changes since the last commit point
  bool broken = false;        // a write to the file failed: every further change is refused
  int64_t end = 0;
  int64_t certain = 0;  // what the last flush made sure of
  int64_t marked = 0;   // the certain length the file says
  std::vector<File> files;
  std::unordered_set<uint64_t> saved;

  int IndexOf(uint32_t plain) const {
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].plain == plain) return static_cast<int>(i);
    return -1;
  }

  // Writes the header with every file's size on the disk now (nothing changed there since the
  // commit point, or it would have come here first).
  bool Begin(Gsv* gsv) {
    std::vector<unsigned char> h(kHeaderFixed);
    for (File& f : files) {
      const int32_t size = KCT_getsize(gsv, f.plain);
      if (size < 0) return false;
      f.committed = size;
      const size_t at = h.size();
      h.resize(at + 6 + f.name.size());
      Put32(&h[at], static_cast<uint32_t>(size));
      Put16(&h[at + 4], static_cast<uint32_t>(f.name.size()));
      memcpy(&h[at + 6], f.name.data(), f.name.size());
    }
    memcpy(h.data(), kMagic, 8);
    Put32(&h[8], kVersion);
    Put32(&h[12], static_cast<uint32_t>(files.size()));
    Put32(&h[16], static_cast<uint32_t>(h.size()));
    Put32(&h[20], Checksum(&h[kHeaderFixed], h.size() - kHeaderFixed));
    PutCertain(&h[kCertainAt], static_cast<uint32_t>(h.size()));
    if (kos_ftruncate(lock.fd, 0) != 0 ||
        !WriteAt(lock.fd, 0, h.data(), static_cast<int32_t>(h.size())))
      return false;
    end = certain = marked = static_cast<int64_t>(h.size());
    saved.clear();
    active = true;
    return true;
  }

  // Saves the committed bytes of every page a change of the ranges touches; then the file goes
  // to the disk before the change may.
  int Watch(Gsv* gsv, uint32_t plain, const KctRange* ranges, int count) {
    if (broken) return -2;
    const int i = IndexOf(plain);
    if (i < 0) return 0;
    bool wrote = false;
    if (!active) {
      if (!Begin(gsv)) return Break(gsv);
      wrote = true;
    }
    const int64_t committed = files[i].committed;
    unsigned char record[kRecordHead + kPage];
    for (int k = 0; k < count; ++k) {
      const int64_t from = std::max<int64_t>(ranges[k].offset, 0) / kPage * kPage;
      const int64_t to = std::min<int64_t>(int64_t{ranges[k].offset} + ranges[k].length, committed);
      for (int64_t page = from; page < to; page += kPage) {
        const uint64_t key = (uint64_t(i) << 32) | uint64_t(page);
        if (saved.count(key)) continue;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(kPage, committed - page));
        if (KCT_read(gsv, plain, static_cast<int32_t>(page), n, record + kRecordHead) != n)
          return Break(gsv);
        Put32(record, static_cast<uint32_t>(i));
        Put32(record + 4, static_cast<uint32_t>(page));
        Put32(record + 8, static_cast<uint32_t>(n));
        uint32_t sum = Checksum(record, 12);
        Put32(record + 12, Checksum(record + kRecordHead, static_cast<size_t>(n), sum));
        if (!wrote && marked != certain) {
          // What the last flush made sure of goes with this batch: a cut that loses a sector
          // of it then tells damage from what was never flushed.
          unsigned char mark[8];
          PutCertain(mark, static_cast<uint32_t>(certain));
          if (!WriteAt(lock.fd, kCertainAt, mark, sizeof mark)) return Break(gsv);
          marked = certain;
        }
        if (!WriteAt(lock.fd, end, record, kRecordHead + n)) return Break(gsv);
        end += kRecordHead + n;
        try {
          saved.insert(key);
        } catch (...) {
          return Break(gsv);
        }
        wrote = true;
      }
    }
    if (wrote) {
      if (kos_fsync(lock.fd) != 0) return Break(gsv);
      certain = end;
      if (!flushed_name) {
        if (kos_sync_dir_of(path.c_str()) != 0) return Break(gsv);
        flushed_name = true;
      }
    }
    return 0;
  }

  int Break(Gsv* gsv) {
    broken = true;
    return KdbFail(gsv, "%s: the rollback file cannot be written; no change may reach the disk",
                   path.c_str());
  }

  // A commit point: nothing to roll back any more.
  int Committed(Gsv* gsv) {
    if (!active) return 0;
    if (!Empty(lock.fd))
      return KdbFail(gsv, "%s: the rollback file cannot be emptied after the commit", path.c_str());
    active = false;
    broken = false;
    end = certain = marked = 0;
    saved.clear();
    return 0;
  }
};

namespace {

int Watcher(Gsv* gsv, uintptr_t argument, uint32_t plain, const KctRange* ranges, int count) {
  return reinterpret_cast<KdbJournal*>(argument)->Watch(gsv, plain, ranges, count);
}

// Takes the first rollback file name that no live writer holds, made empty and locked.
bool TakeName(KdbJournal* j, const char* db) {
  for (int k = 0; k < kNames; ++k) {
    std::string name = JournalName(db, k);
    KosLock lock{};
    if (kos_flock_init(&lock, KOS_O_RDWR | KOS_O_CREAT | KOS_O_CONFINED, name.c_str()) != 0)
      return false;
    if (kos_flock_trywrlock(&lock, 0, 0, 1) == 0) {
      // A file left by an interrupted writer was rolled back when the database opened.
      if (!Empty(lock.fd)) {
        kos_flock_free(&lock);
        return false;
      }
      j->path = name;
      j->lock = lock;
      return true;
    }
    kos_flock_free(&lock);
  }
  return false;
}

void AddFile(Gsv* gsv, KdbHandle* h, KdbJournal* j, uint32_t handle, const char* path) {
  const uint32_t plain = KctPlainFile(gsv, handle);
  if (plain == 0 || j->IndexOf(plain) >= 0) return;
  // A file another writer's rollback file already covers stays that writer's.
  if (KctWatch(gsv, plain, Watcher, reinterpret_cast<uintptr_t>(j)) != 0) return;
  j->files.push_back({plain, IO_getfname(gsv, path), 0});
  (void)h;
}

void Unwatch(Gsv* gsv, KdbJournal* j) {
  KdbQuiet quiet(gsv);
  for (const KdbJournal::File& f : j->files) KctWatch(gsv, f.plain, nullptr, 0);
  j->files.clear();
}

}  // namespace

int KdbJournalStart(Gsv* gsv, KdbHandle* h) {
  if (h->journal != nullptr || (h->flags & KDB_CLASS_HANDLE) || h->descriptor == nullptr) return 0;
  if (KdbAccess(h) == 0 && !(h->flags & KDB_LAZY_WRITE)) return 0;
  auto* j = new (std::nothrow) KdbJournal();
  if (j == nullptr) return KdbNoMemory(gsv);
  if (!TakeName(j, h->path)) {
    delete j;
    return KdbFail(gsv, "%s: no rollback file can be made beside the database", h->path);
  }
  j->db_name = IO_getfname(gsv, h->path);
  try {
    const KdbDescriptor* d = h->descriptor;
    if (h->pack != 0) AddFile(gsv, h, j, h->pack, h->path);
    char area[IO_NAME_SIZE];
    for (KdbTable* t = d->tables; t != nullptr; t = t->next) {
      const uint32_t file = h->tables[t->number].file;
      if (file != 0 && !(file & KCT_HANDLE_KDIR) && KdbAreaPath(h, t->area.name, area))
        AddFile(gsv, h, j, file, area);
      for (KdbField* f = t->fields; f != nullptr; f = f->next) {
        if (KdbKind(f) != KDB_VAR || h->heaps == nullptr) continue;
        const uint32_t heap = h->heaps[f->heap];
        if (heap != 0 && !(heap & KCT_HANDLE_KDIR) && KdbAreaPath(h, f->area.name, area))
          AddFile(gsv, h, j, heap, area);
      }
    }
  } catch (...) {
    Unwatch(gsv, j);
    kos_flock_free(&j->lock);
    kos_unlink(j->path.c_str());
    delete j;
    return KdbNoMemory(gsv);
  }
  h->journal = j;
  return 0;
}

int KdbJournalCommitted(Gsv* gsv, KdbHandle* h) {
  return h->journal != nullptr ? h->journal->Committed(gsv) : 0;
}

int KdbJournalRollback(Gsv* gsv, KdbHandle* h) {
  KdbJournal* j = h->journal;
  if (j == nullptr || !j->active) return 0;
  if (RollBack(gsv, j->lock.fd, j->path, j->db_name) < 0) return -2;
  return j->Committed(gsv);
}

void KdbJournalEnd(Gsv* gsv, KdbHandle* h, bool keep) {
  KdbJournal* j = h->journal;
  if (j == nullptr) return;
  h->journal = nullptr;
  Unwatch(gsv, j);
  // A file that still has something to roll back stays for the next open; an empty one goes.
  if (!keep || !j->active) {
    if (!j->active || Empty(j->lock.fd)) kos_unlink(j->path.c_str());
  }
  kos_flock_free(&j->lock);
  delete j;
}

int KdbJournalRecover(Gsv* gsv, const char* db, bool discard) {
  const std::string db_name = IO_getfname(gsv, db);
  for (int k = 0; k < kNames; ++k) {
    const std::string name = JournalName(db, k);
    KosStat st{};
    if (kos_lstat(name.c_str(), &st) != 0) continue;
    // A link (even one that leads nowhere), a folder or a device is never opened, let alone
    // written or removed.
    if (!S_ISREG(st.mode)) return NotRegular(gsv, db, name);
    KosLock lock{};
    if (kos_flock_init(&lock, KOS_O_RDWR | KOS_O_CONFINED, name.c_str()) != 0) {
      if (NotAFile()) return NotRegular(gsv, db, name);
      // A file this session may not write: only an empty one can be left as it is.
      if (st.size == 0) continue;
      return RecoveryFailed(gsv, name, "the rollback file cannot be opened for writing");
    }
    if (kos_flock_trywrlock(&lock, 0, 0, 1) != 0) {
      kos_flock_free(&lock);  // a live writer's: its changes are its own
      continue;
    }
    const int rc = discard ? 0 : RollBack(gsv, lock.fd, name, db_name);
    if (rc == 0 && Empty(lock.fd)) kos_unlink(name.c_str());
    kos_flock_free(&lock);
    if (rc < 0) return rc;
  }
  return 0;
}
