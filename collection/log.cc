// The collection log, sysinfo.log: appending an entry and trimming the log.
//
// Every change of the log runs under the lock file sysinfo.lck, taken through the collection's
// lock callback. A trim sets the whole log aside by a rename under the lock and gives the lock
// up while it copies the tail, so writers go on into a fresh log meanwhile; under the lock
// again the fresh entries are appended to the copied tail, which is flushed and renamed over
// sysinfo.log (never deleted first: a crash leaves either the old or the new log). When the trim
// fails after the set-aside, the set-aside entries and the fresh ones are merged back into
// sysinfo.log, because the set-aside file holds the only copy of the old entries.
#include <cstring>

#include <zyn/collfiles.h>
#include <zyn/format.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>

#include "api/frame/frame_lib.h"
#include "collection/collection_lib.h"
#include "runtime/os/kos_lib.h"

namespace {

constexpr int kEntrySize = 304;  // one entry: date line and message line
constexpr int kBlock = 256;      // the copy's block
constexpr int64_t kKilo = 1024;

uint16_t Retries(ZynCollection* c) {
  return c->policy != nullptr ? c->policy->lock_retry_count : 0;
}

// The log's lock, taken (after its file is made sure of) and released; released only when held.
class LogLock {
 public:
  explicit LogLock(ZynCollection* c) : c_(c) {}
  ~LogLock() { Release(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
  bool Announce() {
    return zynLockRequest(c_, c_->paths[kPathLogLock], Retries(c_), ZYN_LOCK_ENSURE) == 0;
  }
  bool Take() {
    if (held_) return true;
    held_ = zynLockRequest(c_, c_->paths[kPathLogLock], Retries(c_), ZYN_LOCK_TAKE) == 0;
    return held_;
  }
  bool Release() {
    if (!held_) return true;
    held_ = false;
    return zynLockRequest(c_, c_->paths[kPathLogLock], Retries(c_), ZYN_LOCK_RELEASE) == 0;
  }

 private:
  ZynCollection* c_;
  bool held_ = false;
};

// A descriptor closed at the end of its scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = kos_close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, const char* data, int length) {
  return length == 0 || kos_write(fd, data, length) == length;
}

// Appends the rest of from (from its current position) to to. False on a read or write error.
bool CopyRest(int from, int to) {
  char buffer[4 * kBlock];
  for (;;) {
    const int n = kos_read(from, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer, n)) return false;
  }
}

bool Exists(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0;
}

// A fresh temporary name beside path into out; false when none fits.
bool TempBeside(Gsv* gsv, const char* path, char* out) {
  const char* t = IO_gentmp_nextto(gsv, path);
  return t != nullptr && zyn_coll::Fmt(out, IO_NAME_SIZE, "%s", t);
}

// Formats the entry; the text is cut to fit the entry (a log line, not a name), keeping the
// line end.
int FormatEntry(Gsv* gsv, ZynCollection* c, int number, const char* source, const char* text,
                char* out) {
  char date[64] = "";
  const KDATE when = c->transaction_time != 0 ? c->transaction_time : KDATE_now(gsv);
  if (KDATE_export(gsv, "$Dy $Mon $dd $hh24:$mi:$ss $yyyy\n", when, date, sizeof date) < 0)
    date[0] = '\0';
  STR_sprintf(gsv, out, kEntrySize, "%s%s(%d): %s\n", date, source, number, text);
  const size_t n = strnlen(out, kEntrySize);
  if (n == kEntrySize - 1 && out[n - 1] != '\n') out[n - 1] = '\n';
  return static_cast<int>(strnlen(out, kEntrySize));
}

bool AppendEntry(Gsv* gsv, ZynCollection* c, int number, const char* source, const char* text) {
  LogLock lock(c);
  if (!lock.Announce()) return false;
  const char* log = c->paths[kPathLog];
  if (!Exists(log)) {
    // The folder must let us read, write and search it before a log is made there.
    if (c->name == nullptr || kos_access(c->name, 4 | 2 | 1) != 0) return false;
    KosStat st{};
    if (kos_stat(c->name, &st) != 0) return false;
    Fd fd(kos_open(log, KOS_O_RDWR | KOS_O_CREAT | KOS_O_EXCL));
    // Another writer may have made it meanwhile; that log stands.
    if (!fd.ok() && !Exists(log)) return false;
    if (fd.ok() && (!WriteAll(fd.get(), "\n\n", 2) || !fd.Close())) return false;
  }
  if (!lock.Take()) return false;
  Fd fd(kos_open(log, KOS_O_RDWR));
  if (!fd.ok() || kos_lseek(fd.get(), 0, 2) < 0) return false;
  char entry[kEntrySize];
  const int n = FormatEntry(gsv, c, number, source, text, entry);
  if (!WriteAll(fd.get(), entry, n)) return false;
  if (!fd.Close()) return false;
  return lock.Release();
}

}  // namespace

void zynLogLine(Gsv* gsv, int number, const char* source, const char* text) {
  ZynCore* core = zynCoreOf(gsv);
  ZynCollection* c = core != nullptr ? core->error.collection : nullptr;
  if (c == nullptr || c->log_off || c->log_busy || c->paths[kPathLog] == nullptr ||
      c->paths[kPathLogLock] == nullptr || c->open_state == kOpenMap)
    return;
  // A message raised while the entry is written (by the lock callback, say) comes back here
  // through the message sink: it is not logged.
  c->log_busy = 1;
  if (!AppendEntry(gsv, c, number, source != nullptr ? source : "", text != nullptr ? text : ""))
    c->log_off = 1;
  c->log_busy = 0;
}

namespace {

// Step 3: the tail of the set-aside log from its position start, beginning at a line end.
bool CopyTail(int from, int to, int64_t start) {
  if (kos_lseek(from, start, 0) < 0) return false;
  char buffer[kBlock];
  const int n = kos_read(from, buffer, kBlock);
  if (n < 0) return false;
  const void* eol = memchr(buffer, '\n', static_cast<size_t>(n));
  if (eol != nullptr) {
    const int skip = static_cast<int>(static_cast<const char*>(eol) - buffer);
    if (!WriteAll(to, buffer + skip, n - skip)) return false;
  }
  return CopyRest(from, to);
}

// Appends the whole of path, when it exists, to the descriptor to.
bool AppendFile(const char* path, int to) {
  if (!Exists(path)) return true;
  Fd from(kos_open(path, 0u));
  return from.ok() && CopyRest(from.get(), to);
}

// Makes temp current as log: flushed, renamed over it, the folder flushed.
bool Install(int fd, const char* temp, const char* log) {
  return kos_fsync(fd) == 0 && kos_rename(temp, log) == 0 && kos_sync_dir_of(log) == 0;
}

}  // namespace

int zynLogTrim(ZynCore* core, ZynCollection* c) {
  Gsv* gsv = core->gsv;
  const char* log = c->paths[kPathLog];
  if (log == nullptr || c->paths[kPathLogLock] == nullptr || !Exists(log)) return 0;
  const int64_t max = static_cast<int64_t>(c->policy->max_log_size) * kKilo;
  const int64_t keep = static_cast<int64_t>(c->policy->min_log_size) * kKilo;
  LogLock lock(c);
  // A report goes to this log too (through the message sink), so the lock is given up first.
  auto fail = [&]() {
    lock.Release();
    MSG_message(gsv, MCLASS_ERROR, LOG_E_TRIM, log);
    return -2;
  };
  if (!lock.Announce() || !lock.Take()) return fail();
  int64_t size = 0;
  {
    Fd fd(kos_open(log, 0u));
    if (!fd.ok()) return Exists(log) ? fail() : 0;
    size = kos_filesize(fd.get());
  }
  if (size < 0) return fail();
  if (size < max) return 0;
  // Step 2: set the log aside; writers go on into a fresh log while the tail is copied.
  char aside[IO_NAME_SIZE];
  if (!TempBeside(gsv, log, aside) || kos_rename(log, aside) != 0) return fail();
  lock.Release();
  char temp[IO_NAME_SIZE] = "";
  bool ok = false;
  {
    Fd from(kos_open(aside, 0u));
    Fd to;
    if (from.ok() && TempBeside(gsv, log, temp))
      to.Reset(kos_open(temp, KOS_O_RDWR | KOS_O_CREAT | KOS_O_EXCL));
    ok = to.ok() && CopyTail(from.get(), to.get(), size > keep ? size - keep : 0);
    // Step 4: under the lock again, the fresh entries follow the kept tail.
    ok = ok && lock.Take() && AppendFile(log, to.get()) && Install(to.get(), temp, log);
    if (ok) temp[0] = '\0';
  }
  if (ok) {
    lock.Release();
    kos_unlink(aside);
    return 0;
  }
  // The set-aside file holds the only copy of the old entries: the fresh ones are appended to
  // it and it becomes the log again. Should even that fail it stays beside the log.
  if (temp[0] != '\0') kos_unlink(temp);
  bool back = lock.Take();
  if (back) {
    Fd fd(kos_open(aside, KOS_O_RDWR));
    back = fd.ok() && kos_lseek(fd.get(), 0, 2) >= 0 && AppendFile(log, fd.get()) &&
           Install(fd.get(), aside, log);
  }
  lock.Release();
  MSG_message(gsv, MCLASS_ERROR, LOG_E_TRIM, log);
  if (!back) MSG_message(gsv, MCLASS_ERROR, LOG_E_ASIDE, aside);
  return -2;
}
