// The reaper: removes what no current revision of a collection uses once it is old enough: old
// descriptor and assist revisions, orphan parts, and forgotten temporary files.
//
// It runs under the collection's write lock, over a descriptor loaded afresh and a log parsed
// afresh, so that a part another process committed, or is building, since this handle last
// loaded is never taken for an orphan, whatever the clock says. Every date sum is computed in 64
// bits (a clock set to its largest value makes everything old, never nothing).
//
// "collectn.nrp" keeps the reaper away while a walk of the collection's files runs. A marker
// holding 8 hexadecimal digits is the library's own and is held under a lock while its walk
// lives: when the lock is free, its writer died and the marker is removed as stale. Any other
// marker (an administrator's) stays, and the reaper does nothing.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/collection.h>
#include <zyn/dir.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/optimize.h>
#include <zyn/trn.h>

#include "collection/admin.h"
#include "collection/collection_lib.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

constexpr size_t kMaxOrphans = 1000;
constexpr uint64_t kDay = 86400;

struct Clock {
  uint32_t now;
  uint32_t age;  // housekeeping_age; 0xFFFFFFFF: never old by age
  // Old by the housekeeping age.
  bool Old(uint32_t d) const {
    return d != 0 && age != 0xFFFFFFFFu && static_cast<uint64_t>(d) + age < now;
  }
  bool DayOld(uint32_t d) const { return d != 0 && static_cast<uint64_t>(d) + kDay < now; }
};

uint32_t DateOf(Gsv* gsv, const char* path) {
  uint32_t d = 0;
  if (IO_filekdate(gsv, path, &d) != 0) return 0;
  return d;
}

const char* Leaf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A temporary file's name: 8 to 12 characters, "t" and seven digits or letters "a" to "f".
bool TempName(const char* leaf) {
  const size_t n = strlen(leaf);
  if (n < 8 || n > 12 || leaf[0] != 't') return false;
  for (int i = 1; i < 8; ++i)
    if (!isdigit(static_cast<unsigned char>(leaf[i])) && (leaf[i] < 'a' || leaf[i] > 'f'))
      return false;
  return true;
}

bool IsDirectory(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0 && (st.mode & 0170000) == 0040000;
}

// Lists directory (full paths of its entries that match pattern); false when it cannot be
// listed.
bool List(Gsv* gsv, const char* directory, const char* pattern, std::vector<std::string>* out) {
  IoDir* d = nullptr;
  if (IO_diropen(gsv, &d, directory, pattern, 0) != 0) return false;
  char p[IO_NAME_SIZE];
  while (IO_dirread(gsv, d, p) == 0) out->push_back(p);
  IO_dirclose(gsv, d);
  return true;
}

void Remove(const std::string& path) {
  if (!IsDirectory(path.c_str())) kos_unlink(path.c_str());
}

// The day-old temporary files of a directory.
void ReapTemps(Gsv* gsv, const char* directory, const Clock& clock) {
  if (directory == nullptr) return;
  std::vector<std::string> files;
  if (!List(gsv, directory, nullptr, &files)) return;
  for (const std::string& f : files)
    if (TempName(Leaf(f.c_str())) && clock.DayOld(DateOf(gsv, f.c_str()))) Remove(f);
}

// The revision number of "NNNNNNNN.<ext>", or -1.
long RevisionNumber(const char* leaf) {
  if (strlen(leaf) < 10 || leaf[8] != '.') return -1;
  long n = 0;
  for (int i = 0; i < 8; ++i) {
    if (!isdigit(static_cast<unsigned char>(leaf[i]))) return -1;
    n = n * 10 + (leaf[i] - '0');
  }
  return n;
}

// The marker check: 0 go on (no marker, or a stale one removed), 1 stay away.
int Marker(Gsv* gsv, ZynCollection* c) {
  const char* status = c->paths[kPathStatus];
  if (status == nullptr) return 0;
  std::string nrp = status;
  const size_t dot = nrp.rfind('.');
  const size_t slash = nrp.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  nrp = nrp.substr(0, dot) + ".nrp";
  KosStat st{};
  if (kos_stat(nrp.c_str(), &st) != 0) return 0;
  char* text = nullptr;
  size_t length = 0;
  const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  const int read = zyn_coll::ReadFileBounded(gsv, nrp.c_str(), 64, &text, &length);
  MsgClassPushMask(gsv, mask);
  if (read != 0) return read == 1 ? 0 : 1;
  size_t n = length;
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  bool ours = n == 8;
  for (size_t i = 0; ours && i < n; ++i) ours = isxdigit(static_cast<unsigned char>(text[i])) != 0;
  zyn_coll::Free(gsv, text);
  if (!ours) return 1;
  KosLock lock{};
  if (kos_flock_init(&lock, KOS_O_RDWR, nrp.c_str()) != 0) return 1;
  int result = 1;
  if (kos_flock_trywrlock(&lock, 0, 0, 1) == 0) {
    // Its writer is gone: removed while its lock is held here, so a new marker is never hit.
    kos_unlink(nrp.c_str());
    kos_flock_unlock(&lock, 0, 0, 1);
    result = 0;
  }
  kos_flock_free(&lock);
  return result;
}

// The part numbers in use: listed, named in the log, or being built by an open transaction.
struct InUse {
  std::vector<uint32_t> numbers;
  bool Has(uint32_t n) const {
    for (uint32_t x : numbers)
      if (x == n) return true;
    return false;
  }
};

int Reap(ZynCollection* c, InUse& used) {
  Gsv* gsv = GsvOf(c);
  const ZynMode* m = c->policy;
  Clock clock{c->transaction_time, m != nullptr ? m->housekeeping_age : 0xFFFFFFFFu};
  if (clock.now == 0) clock.now = KDATE_now(gsv);
  // Descriptor revisions below the current one.
  const long current = RevisionNumber(Leaf(c->paths[kPathPddCurrent]));
  std::vector<std::string> files;
  if (!List(gsv, c->paths[kPathPddDir], "????????.pdd", &files)) return -2;
  for (const std::string& f : files) {
    const long n = RevisionNumber(Leaf(f.c_str()));
    if (n >= 0 && current >= 0 && n < current && clock.Old(DateOf(gsv, f.c_str()))) Remove(f);
  }
  ReapTemps(gsv, c->paths[kPathPddDir], clock);
  // Assist revisions other than the latest of each kind.
  if (c->assists != nullptr && c->assists->directory != nullptr) {
    const char* dir = c->assists->directory;
    using LastFn = int (*)(Gsv*, const char*, char*);
    const struct {
      const char* pattern;
      LastFn last;
    } kinds[] = {{"????????.wld", zynAstWldRevLastName},
                 {"????????.ngm", zynAstNgmRevLastName},
                 {"????????.abt", zynAbtRevLastName}};
    for (const auto& k : kinds) {
      char latest[IO_NAME_SIZE] = "";
      if (!Fmt(latest, sizeof latest, "%s/%s", dir, k.pattern) || k.last(gsv, dir, latest) != 0)
        continue;
      files.clear();
      if (!List(gsv, dir, k.pattern, &files)) continue;
      for (const std::string& f : files)
        if (!zyn_coll::SameName(Leaf(f.c_str()), Leaf(latest)) &&
            RevisionNumber(Leaf(f.c_str())) >= 0 && clock.Old(DateOf(gsv, f.c_str())))
          Remove(f);
    }
    ReapTemps(gsv, dir, clock);
  }
  // Orphan parts.
  const char* parts = c->paths[kPathParts];
  files.clear();
  std::vector<uint32_t> orphans;
  if (List(gsv, parts, nullptr, &files)) {
    for (const std::string& f : files) {
      const char* leaf = Leaf(f.c_str());
      if (strlen(leaf) != 12) continue;
      const long n = RevisionNumber(leaf);
      if (n < 0 || static_cast<uint32_t>(n) >= c->highest_part) continue;
      const uint32_t number = static_cast<uint32_t>(n);
      if (used.Has(number)) continue;
      bool seen = false;
      for (uint32_t o : orphans) seen = seen || o == number;
      if (seen) continue;
      orphans.push_back(number);
      if (orphans.size() >= kMaxOrphans) break;
    }
  }
  for (uint32_t n : orphans) {
    char base[IO_NAME_SIZE], mark[IO_NAME_SIZE], ddd[IO_NAME_SIZE], pattern[IO_NAME_SIZE];
    if (zynPddPartPathFormat(c, n, base) == nullptr || !Fmt(mark, sizeof mark, "%s.mrg", base) ||
        !Fmt(ddd, sizeof ddd, "%s.ddd", base) || !Fmt(pattern, sizeof pattern, "%s.*", base))
      continue;
    bool go;
    if (IO_fileexists(gsv, mark) == 1)
      go = clock.Old(DateOf(gsv, mark));
    else
      go = IO_fileexists(gsv, ddd) == 1 && clock.DayOld(DateOf(gsv, ddd));
    if (go) IO_rmpattern(gsv, parts, pattern);
  }
  ReapTemps(gsv, parts, clock);
  // The collection's temp folder: every day-old file.
  files.clear();
  if (c->paths[kPathTemp] != nullptr && List(gsv, c->paths[kPathTemp], nullptr, &files))
    for (const std::string& f : files)
      if (clock.DayOld(DateOf(gsv, f.c_str()))) Remove(f);
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int zynReapParts(ZynCollection* c) {
  if (c == nullptr || c->core == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  ZynCore* core = c->core;
  zynAdminStatusReport(c, 4, 1, 0, 1, nullptr);
  if (zynCollWriteLock(core, c) != 0) return -2;
  struct Unlock {
    ZynCore* core;
    ZynCollection* c;
    ~Unlock() { zynCollWriteUnlock(core, c); }
  } unlock{core, c};
  if (Marker(gsv, c) != 0) return 0;
  // The descriptor and the log as they are now, not as this handle last saw them.
  if (zynPddLoad(c) != 0) return -2;
  InUse used;
  for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) used.numbers.push_back(e->number);
  uint32_t file = 0;
  TrnList* list = trnListNew(gsv);
  if (list == nullptr) return -2;
  int rc = trnLogOpen(c, 0, &file);
  if (rc == 0) {
    rc = trnLogParse(c, file, list, 0);
    trnLogClose(gsv, file);
  }
  if (rc == 0) {
    for (const TrnTrans* t = list->trans; t != nullptr; t = t->next) {
      if (t->part < 0) continue;
      // A squeeze or defragmentation builds count parts numbered up to its part.
      const int32_t span =
          (t->command == TRN_CMD_SQUEEZE || t->command == TRN_CMD_DEFRAG) && t->count > 0 ? t->count
                                                                                          : 1;
      for (int32_t i = 0; i < span && t->part - i >= 0; ++i) {
        used.numbers.push_back(static_cast<uint32_t>(t->part - i));
      }
    }
    for (int32_t i = 0; i < c->part_mark_count; ++i) used.numbers.push_back(c->part_marks[i]);
  }
  trnListFree(list);
  if (rc != 0) return -2;
  if (Reap(c, used) != 0) return -2;
  zynAdminStatusReport(c, 4, 1, 0, 99, nullptr);
  return 0;
}

}  // extern "C"
