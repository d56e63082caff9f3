// Work passes under failing system calls: a pass over one acknowledged submission meets a failing
// rename, unlink, link or flush at each of its steps in turn; then, with the faults gone, passes
// run until the collection is quiet. Whatever failed, the submission is carried out exactly once
// (one committed transaction over all the passes) and nothing is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "collection/trn_fixture.h"
#include "support/faulty_syscalls.h"

namespace zyn_test {
namespace {

int g_commits = 0;

// Successful ADD commits: each sends its end report; a failed commit sends none.
int CountCommits(void*, const ZynCollStatusRecord* r) {
  if (r->event == 1024 && r->one == 2 && r->activity == 0) ++g_commits;
  return 0;
}

class WorkFaultsTest : public TrnTest {
 protected:
  void SetUp() override {
    TrnTest::SetUp();
    c->status_callback = CountCommits;
    c->status_mask = 0x0803;
    // An abandoned transaction is due for its put-back at once.
    c->policy->est_work_length = 0;
    g_commits = 0;
  }
  void TearDown() override {
    c->status_callback = nullptr;
    TrnTest::TearDown();
  }
  // Passes until three in a row find nothing (waiting once for expected ends to pass).
  void Settle() {
    int quiet = 0;
    bool waited = false;
    for (int i = 0; i < 40 && quiet < 3; ++i) {
      const int16_t r = zynMultWorkPass(c);
      quiet = r == 0 ? quiet + 1 : 0;
      if (quiet == 3 && !waited && Lines(Read(Trans("data.trn")), "START").size() > 0) {
        sleep(2);
        waited = true;
        quiet = 0;
      }
    }
  }
};

TEST_F(WorkFaultsTest, EverySubmissionIsCarriedOutExactlyOnce) {
  struct Fault {
    const char* kind;
    int FaultState::*at;
  };
  const Fault kinds[] = {
      {"rename", &FaultState::fail_rename_at},
      {"unlink", &FaultState::fail_unlink_at},
      {"link", &FaultState::fail_link_at},
  };
  for (const Fault& f : kinds) {
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(std::string(f.kind) + " " + std::to_string(n));
      Log(Last());
      std::filesystem::remove(Trans("temp.trn"));
      const char* key = "doc";
      ASSERT_EQ(zynWorkQueue(c->core, c, TRN_CMD_ADD, &key, 1, 0, 0, 0), 0) << Messages();
      g_commits = 0;
      {
        FaultySyscalls faults;
        faults.state().*f.at = n;
        zynMultWorkPass(c);
      }
      Settle();
      EXPECT_EQ(g_commits, 1);
      const std::string log = Read(Trans("data.trn"));
      EXPECT_EQ(Lines(log, "START").size(), 0u) << log;
      EXPECT_EQ(Lines(log, "SUBMIT").size(), 0u) << log;
      EXPECT_FALSE(Exists(Trans("temp.trn")));
      for (const auto& e : std::filesystem::directory_iterator(c->paths[kPathWork]))
        ADD_FAILURE() << "left: " << e.path();
    }
  }
}

TEST_F(WorkFaultsTest, FailingWritesAndFlushesNeverLoseOrRepeatTheSubmission) {
  struct Case {
    int writes_left;  // writes that go through before every later one fails (-1: all go)
    int fail_fsyncs;  // the first flushes that fail
  };
  std::vector<Case> cases;
  for (int k = 0; k <= 12; ++k) cases.push_back({k, 0});
  for (int k = 1; k <= 3; ++k) cases.push_back({-1, k});
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.writes_left) + " " + std::to_string(k.fail_fsyncs));
    Log(Last());
    std::filesystem::remove(Trans("temp.trn"));
    const char* key = "doc";
    ASSERT_EQ(zynWorkQueue(c->core, c, TRN_CMD_ADD, &key, 1, 0, 0, 0), 0) << Messages();
    g_commits = 0;
    {
      FaultySyscalls faults;
      faults.state().writes_left = k.writes_left;
      faults.state().fail_fsyncs = k.fail_fsyncs;
      zynMultWorkPass(c);
    }
    Settle();
    EXPECT_EQ(g_commits, 1);
    const std::string log = Read(Trans("data.trn"));
    EXPECT_EQ(Lines(log, "START").size(), 0u) << log;
    EXPECT_EQ(Lines(log, "SUBMIT").size(), 0u) << log;
    EXPECT_FALSE(Exists(Trans("temp.trn")));
  }
}

}  // namespace
}  // namespace zyn_test
