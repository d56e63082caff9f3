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

// Successful commits of the CLEAN request: each sends its end report (kind 4); a failed commit
// sends none, and the request's work (the reaper) does not fail, so no failed transaction sends
// one either.
int CountCommits(void*, const ZynCollStatusRecord* r) {
  if (r->event == 1024 && r->one == 2 && r->activity == 4) ++g_commits;
  return 0;
}

class WorkFaultsTest : public TrnTest {
 public:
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
  // Queues one submission, runs one pass with the faults set, then settles without faults and
  // checks the submission was committed exactly once and nothing is left.
  template <typename Set>
  void OneSubmissionUnder(Set set) {
    Log(Last());
    std::filesystem::remove(Trans("temp.trn"));
    const char* key = "Mon Jan 01 00:00:00 2001";
    ASSERT_EQ(zynWorkQueue(c->core, c, TRN_CMD_CLEAN, &key, 1, 0, 0, 0), 0) << Messages();
    g_commits = 0;
    {
      FaultySyscalls faults;
      set(faults.state());
      zynMultWorkPass(c);
    }
    Settle();
    EXPECT_EQ(g_commits, 1) << Messages();
    const std::string log = Read(Trans("data.trn"));
    EXPECT_EQ(Lines(log, "START").size(), 0u) << log;
    EXPECT_EQ(Lines(log, "SUBMIT").size(), 0u) << log;
    EXPECT_FALSE(Exists(Trans("temp.trn")));
    for (const auto& e : std::filesystem::directory_iterator(c->paths[kPathWork]))
      ADD_FAILURE() << "left: " << e.path();
  }
  // A collection marked REPAIR is recovered (else the administrator clears the mark).
  bool recover = false;
  // Passes until three in a row find nothing (waiting once for expected ends to pass).
  void Settle() {
    // A commit that failed after its log was rewritten marks the collection REPAIR; the
    // administrator clears it (the log and descriptor on disk are whole: the write lock settles
    // what the failed commit left).
    if (c->status != kStatusOk) {
      EXPECT_EQ(c->status, kStatusRepair);
      if (recover) {
        EXPECT_EQ(zynRvyRun(c->core, c), 0) << Messages();
        EXPECT_EQ(c->status, kStatusOk);
      } else {
        EXPECT_EQ(kidxStatusClear(c), 0) << Messages();
      }
    }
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

// A pass over one acknowledged submission whose n-th call of a kind fails; then passes until
// quiet: exactly one commit.
void RunNameFaults(WorkFaultsTest* test, const char* kind, int FaultState::*at) {
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
    test->OneSubmissionUnder([&](FaultState& s) { s.*at = n; });
  }
}

TEST_F(WorkFaultsTest, FailingRenamesAndLinksNeverLoseOrRepeatTheSubmission) {
  RunNameFaults(this, "rename", &FaultState::fail_rename_at);
  RunNameFaults(this, "link", &FaultState::fail_link_at);
}

// A consumed work file whose deletion fails after the new log went in must not be read again by
// a later pass: its submission would be carried out twice. The same when every unlink or rename
// from some call on fails for the rest of the pass.
TEST_F(WorkFaultsTest, FailingUnlinksNeverRepeatTheSubmission) {
  RunNameFaults(this, "unlink", &FaultState::fail_unlink_at);
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("from unlink " + std::to_string(n));
    OneSubmissionUnder([&](FaultState& s) {
      s.fail_unlink_at = n;
      s.fail_unlink_on = true;
    });
    SCOPED_TRACE("from rename " + std::to_string(n));
    OneSubmissionUnder([&](FaultState& s) {
      s.fail_rename_at = n;
      s.fail_rename_on = true;
    });
  }
}

// Names of consumed work files are free again once the files are gone: a new file under the
// name and the second of a consumed one is read and carried out, whatever failed while the first
// was consumed.
TEST_F(WorkFaultsTest, ANewFileUnderAConsumedNameIsCarriedOut) {
  struct Case {
    const char* kind;
    int FaultState::*at;
  };
  const Case cases[] = {{"none", nullptr},
                        {"unlink", &FaultState::fail_unlink_at},
                        {"rename", &FaultState::fail_rename_at}};
  for (const Case& k : cases) {
    for (int n = 1; n <= (k.at != nullptr ? 6 : 1); ++n) {
      SCOPED_TRACE(std::string(k.kind) + " " + std::to_string(n));
      Log(Last());
      const char* key = "Mon Jan 01 00:00:00 2001";
      ASSERT_EQ(zynWorkQueue(c->core, c, TRN_CMD_CLEAN, &key, 1, 0, 0, 0), 0) << Messages();
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(c->paths[kPathWork]))
        files.push_back(e.path());
      ASSERT_EQ(files.size(), 1u);
      const std::string text = Read(files[0].string());
      const auto when = std::filesystem::last_write_time(files[0]);
      g_commits = 0;
      {
        FaultySyscalls faults;
        if (k.at != nullptr) faults.state().*k.at = n;
        zynMultWorkPass(c);
      }
      Settle();
      ASSERT_FALSE(std::filesystem::exists(files[0]));
      dir.Write(std::filesystem::relative(files[0], dir.path()).string(), text);  // same name
      std::filesystem::last_write_time(files[0], when);
      Settle();
      EXPECT_EQ(g_commits, 2) << Messages();
      EXPECT_FALSE(std::filesystem::exists(files[0]));
    }
  }
}

// A commit that fails after its log was rewritten marks the collection REPAIR: recovery then
// completes, and the passes after it carry the submission out once; in a collection that never
// had a part (no descriptor revision yet) as in one with a descriptor.
TEST_F(WorkFaultsTest, RecoveryAfterAFailedCommitNeverLosesOrRepeatsTheSubmission) {
  recover = true;
  for (const bool descriptor : {false, true}) {
    SCOPED_TRACE(descriptor ? "with a descriptor" : "without a descriptor");
    if (descriptor) {
      ASSERT_EQ(zynPddRewrite(c, -1, 1), 0) << Messages();
      ASSERT_EQ(zynRvyPddCommit(c), 0) << Messages();
    }
    RunNameFaults(this, "rename", &FaultState::fail_rename_at);
    RunNameFaults(this, "unlink", &FaultState::fail_unlink_at);
    RunNameFaults(this, "link", &FaultState::fail_link_at);
    for (int k = 0; k <= 12; ++k) {
      SCOPED_TRACE("writes " + std::to_string(k));
      OneSubmissionUnder([&](FaultState& s) { s.writes_left = k; });
    }
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE("flushes " + std::to_string(k));
      OneSubmissionUnder([&](FaultState& s) { s.fail_fsyncs = k; });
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
    OneSubmissionUnder([&](FaultState& s) {
      s.writes_left = k.writes_left;
      s.fail_fsyncs = k.fail_fsyncs;
    });
  }
}

}  // namespace
}  // namespace zyn_test
