// The library's lock callbacks: lock files with byte-range locks, against this session, another
// process that holds the lock, and another process that removes and takes the same lock file
// over and over.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

class Locks : public ApiSessionTest {
 protected:
  int Lock(uint32_t operation, uint16_t retries = 0) {
    ZynLockRequestRecord r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.operation = operation;
    r.file = file.c_str();
    r.name = file.c_str();
    r.retries = retries;
    return ZynLockDefault(gsv, &r);
  }
  bool Exists() const {
    struct stat st;
    return stat(file.c_str(), &st) == 0;
  }

  ScratchDir dir;
  std::string file = dir / "collectn.lck";
};

TEST_F(Locks, EnsureMakesTheFileOnceAndNeverTruncatesIt) {
  EXPECT_EQ(Lock(ZYN_LOCK_EXISTS), -2);
  ASSERT_EQ(Lock(ZYN_LOCK_ENSURE), 0);
  EXPECT_EQ(ScratchDir::Read(file), "\n\n");
  EXPECT_EQ(Lock(ZYN_LOCK_EXISTS), 0);
  dir.Write("collectn.lck", "kept");
  ASSERT_EQ(Lock(ZYN_LOCK_ENSURE), 0);
  EXPECT_EQ(ScratchDir::Read(file), "kept");
}

TEST_F(Locks, TakeReleaseAndHeld) {
  EXPECT_EQ(Lock(ZYN_LOCK_TAKE), -2);  // no file
  EXPECT_EQ(Lock(ZYN_LOCK_HELD), -2);
  ASSERT_EQ(Lock(ZYN_LOCK_ENSURE), 0);
  EXPECT_EQ(Lock(ZYN_LOCK_HELD), -2);
  ASSERT_EQ(Lock(ZYN_LOCK_TAKE), 0);
  EXPECT_EQ(Lock(ZYN_LOCK_HELD), 0);     // held by this process counts
  EXPECT_EQ(Lock(ZYN_LOCK_REMOVE), -2);  // locked: it stays
  EXPECT_TRUE(Exists());
  EXPECT_EQ(Lock(ZYN_LOCK_RELEASE), 0);
  EXPECT_EQ(Lock(ZYN_LOCK_RELEASE), -2);
  EXPECT_EQ(Lock(ZYN_LOCK_HELD), -2);
  EXPECT_EQ(Lock(ZYN_LOCK_REMOVE), 0);
  EXPECT_FALSE(Exists());
  EXPECT_EQ(Lock(ZYN_LOCK_REMOVE), 0);  // nothing to remove
}

TEST_F(Locks, NoopAndRefusedRequests) {
  ZynLockRequestRecord r{};
  EXPECT_EQ(ZynLockNoop(gsv, &r), 0);
  EXPECT_EQ(ZynLockNoop(nullptr, nullptr), 0);
  EXPECT_EQ(ZynLockDefault(gsv, nullptr), -2);
  EXPECT_EQ(Lock(7), -2);
  EXPECT_EQ(Lock(0), -2);
  r.operation = ZYN_LOCK_ENSURE;
  r.file = file.c_str();
  int not_a_state = 0;
  EXPECT_EQ(ZynLockDefault(&not_a_state, &r), -2);
  EXPECT_FALSE(Exists());
}

TEST_F(Locks, AnotherProcessHolds) {
  ASSERT_EQ(Lock(ZYN_LOCK_ENSURE), 0);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(file.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(1);
    char x = 1;
    if (write(ready[1], &x, 1) != 1 || read(go[0], &x, 1) != 1) _exit(2);
    _exit(0);
  }
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  EXPECT_EQ(Lock(ZYN_LOCK_HELD), 0);
  EXPECT_EQ(Lock(ZYN_LOCK_TAKE), -2);
  EXPECT_EQ(Lock(ZYN_LOCK_REMOVE), -2);
  EXPECT_TRUE(Exists());
  ASSERT_EQ(write(go[1], &x, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Lock(ZYN_LOCK_HELD), -2);
  EXPECT_EQ(Lock(ZYN_LOCK_TAKE), 0);
  EXPECT_EQ(Lock(ZYN_LOCK_RELEASE), 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// Two processes make, take, release and remove one lock file in a loop: whoever holds the lock
// holds it alone, also when the other removed the file between its open and its lock.
TEST_F(Locks, RemoveAndTakeRaceLooped) {
  const std::string marker = dir / "inside";
  constexpr int kRounds = 60;
  // One process's loop: the number of times it held the lock, or -1 after a second holder.
  auto loop = [&]() -> int {
    int held = 0;
    for (int i = 0; i < kRounds; ++i) {
      if (Lock(ZYN_LOCK_ENSURE) != 0) continue;
      if (Lock(ZYN_LOCK_TAKE, 1) == 0) {
        int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) return -1;  // the other one is inside too
        close(fd);
        usleep(3000);  // long enough for the other one to come in, were it able to
        unlink(marker.c_str());
        ++held;
        Lock(ZYN_LOCK_RELEASE);
      }
      Lock(ZYN_LOCK_REMOVE);
    }
    return held;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int held = loop();
    _exit(held > 0 ? 0 : held < 0 ? 1 : 2);
  }
  const int held = loop();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_GT(held, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: two holders at once; 2: the child never held it";
}

}  // namespace
}  // namespace zyn_test
