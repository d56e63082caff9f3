// A crash in the middle of work: a forked child does the work and is killed with SIGKILL at the
// moment it signals.
#ifndef ZYN_TESTS_SUPPORT_KILL_CHILD_H
#define ZYN_TESTS_SUPPORT_KILL_CHILD_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zyn_test {

// Runs work(ready) in a forked child. work writes one byte to the descriptor ready when it has
// reached the point to be interrupted and goes on working; the child is then killed. A child that
// ends (work returns or calls _exit) before it signals fails the test, its exit status shown.
// Call it inside ASSERT_NO_FATAL_FAILURE.
template <typename Work>
void KillWhenReady(Work work) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    work(ready[1]);
    _exit(0);
  }
  close(ready[1]);
  char x = 0;
  ssize_t got_ready = read(ready[0], &x, 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got_ready, 1) << "child status " << WEXITSTATUS(status);
  ASSERT_TRUE(WIFSIGNALED(status));
}

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_KILL_CHILD_H
