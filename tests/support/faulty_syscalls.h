// Fault injection through the OS layer's table for the storage and file tests: while a
// FaultySyscalls scope lives, read, write, open, close, fsync, rename, unlink and link are
// counted and fail, shorten or refuse as its state asks; the table in force before comes back at
// the end of the scope. One scope at a time (the state is the process's, as the table is).
#ifndef ZYN_TESTS_SUPPORT_FAULTY_SYSCALLS_H
#define ZYN_TESTS_SUPPORT_FAULTY_SYSCALLS_H

#include <errno.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>

#include <zyn/kos.h>
#include "support/scratch_dir.h"

namespace zyn_test {

// What the table counts and what it fails (see FaultySyscalls).
struct FaultState {
  // Calls made since the scope began; live and most count the descriptors open through it (a
  // descriptor the session had open before, such as its message database's, is not counted
  // when it closes).
  int reads = 0, writes = 0, opens = 0, closes = 0, fsyncs = 0;
  int renames = 0, unlinks = 0, links = 0;
  int live = 0, most = 0;
  std::set<int> opened;
  // Writes: the next fail_writes writes of at least fail_write_min bytes fail; after
  // writes_left writes that went through (-1: no such limit) every write fails; both with
  // write_errno. A write moves at most write_limit bytes (0: all), or half of them (halve).
  int fail_writes = 0;
  size_t fail_write_min = 0;
  int writes_left = -1;
  int write_errno = EIO;
  size_t write_limit = 0;
  bool halve = false;
  // Reads: the read numbered fail_reads_after (from 0) and every later one fail with EIO.
  int fail_reads_after = -1;
  // The next fail_fsyncs flushes fail with EIO.
  int fail_fsyncs = 0;
  // The next refuse_opens opens fail with open_errno.
  int refuse_opens = 0;
  int open_errno = EMFILE;
  // Renames, unlinks and links: the call numbered fail_*_at (from 1, counted since the scope
  // began; 0: none) fails with name_errno and changes nothing; with fail_*_on, that call and
  // every later one fail.
  int fail_rename_at = 0, fail_unlink_at = 0, fail_link_at = 0;
  bool fail_rename_on = false, fail_unlink_on = false, fail_link_on = false;
  int name_errno = EIO;
  // Called before every rename, unlink and link that is not failed ("rename", "unlink" or
  // "link", the call's number, its paths; to is null for unlink): a crash test kills its child
  // here, between two steps of a commit.
  std::function<void(const char* call, int number, const char* from, const char* to)> before;
};

class FaultySyscalls {
 public:
  using State = FaultState;

  // Installs the counting table at once; a test changes state() whenever it likes.
  FaultySyscalls() {
    real_ = &swap_.platform();
    state_ = State{};
    KosSyscalls& t = swap_.table();
    t.read = Read;
    t.write = Write;
    t.open = Open;
    t.close = Close;
    t.fsync = Fsync;
    t.rename = Rename;
    t.unlink = Unlink;
    t.link = Link;
    swap_.Install();
  }
  FaultySyscalls(const FaultySyscalls&) = delete;
  FaultySyscalls& operator=(const FaultySyscalls&) = delete;

  static State& state() { return state_; }
  // The table the scope stands on, for a test that swaps one more entry itself.
  SyscallSwap& swap() { return swap_; }
  static const KosSyscalls& platform() { return *real_; }

 private:
  static ssize_t Read(int fd, void* b, size_t n) {
    State& s = state_;
    if (s.fail_reads_after >= 0 && s.reads >= s.fail_reads_after) {
      ++s.reads;
      errno = EIO;
      return -1;
    }
    ++s.reads;
    return real_->read(fd, b, n);
  }
  static ssize_t Write(int fd, const void* b, size_t n) {
    State& s = state_;
    ++s.writes;
    if (s.fail_writes > 0 && n >= s.fail_write_min) {
      --s.fail_writes;
      errno = s.write_errno;
      return -1;
    }
    if (s.writes_left == 0) {
      errno = s.write_errno;
      return -1;
    }
    if (s.writes_left > 0) --s.writes_left;
    if (s.halve && n > 1) n /= 2;
    if (s.write_limit > 0) n = std::min(n, s.write_limit);
    return real_->write(fd, b, n);
  }
  static int Open(const char* p, int flags, mode_t mode) {
    State& s = state_;
    ++s.opens;
    if (s.refuse_opens > 0) {
      --s.refuse_opens;
      errno = s.open_errno;
      return -1;
    }
    int fd = real_->open(p, flags, mode);
    if (fd >= 0) {
      s.opened.insert(fd);
      s.most = std::max(s.most, ++s.live);
    }
    return fd;
  }
  static int Close(int fd) {
    ++state_.closes;
    if (state_.opened.erase(fd) > 0) --state_.live;
    return real_->close(fd);
  }
  static int Fsync(int fd) {
    State& s = state_;
    ++s.fsyncs;
    if (s.fail_fsyncs > 0) {
      --s.fail_fsyncs;
      errno = EIO;
      return -1;
    }
    return real_->fsync(fd);
  }

  // True when the call numbered n (already counted) is to fail.
  static bool NameFails(int n, int at, bool on) {
    if (at <= 0 || n < at) return false;
    if (n == at || on) {
      errno = state_.name_errno;
      return true;
    }
    return false;
  }
  static int Rename(const char* from, const char* to) {
    State& s = state_;
    const int n = ++s.renames;
    if (NameFails(n, s.fail_rename_at, s.fail_rename_on)) return -1;
    if (s.before) s.before("rename", n, from, to);
    return real_->rename(from, to);
  }
  static int Unlink(const char* path) {
    State& s = state_;
    const int n = ++s.unlinks;
    if (NameFails(n, s.fail_unlink_at, s.fail_unlink_on)) return -1;
    if (s.before) s.before("unlink", n, path, nullptr);
    return real_->unlink(path);
  }
  static int Link(const char* from, const char* to) {
    State& s = state_;
    const int n = ++s.links;
    if (NameFails(n, s.fail_link_at, s.fail_link_on)) return -1;
    if (s.before) s.before("link", n, from, to);
    return real_->link(from, to);
  }

  SyscallSwap swap_;
  static inline const KosSyscalls* real_ = nullptr;
  static inline State state_;
};

}  // namespace zyn_test

#endif
