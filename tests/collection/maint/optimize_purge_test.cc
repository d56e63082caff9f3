// Optimize and purge requests through the public interface: an optimize that merges a
// collection's parts (every document found once, deleted ones gone), a read-only optimize, a
// purge now and queued (every document gone, the collection still usable, new keys from the
// slot's first id), the records' checks, and a request while another process holds the write
// lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zyn/admin.h>
#include <zyn/optimize.h>
#include "collection/trn_fixture.h"
#include "support/api_submit.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class MaintTest : public TrnTest {
 protected:
  void SetUp() override {
    TrnTest::SetUp();
    fs::create_directories(dir / "docs");
  }
  void Submit(uint32_t operation, const Strings& keys) {
    ASSERT_EQ(SubmitKeys(c, operation, keys, false), 0) << Messages();
    ASSERT_EQ(zynMultWorkPass(c), 1) << Messages();
  }
  Strings Fill(int parts, int size, const std::string& tag = "d") {
    Strings all;
    for (int p = 0; p < parts; ++p) {
      Strings keys;
      for (int i = 0; i < size; ++i)
        keys.push_back(
            dir.Write("docs/" + tag + std::to_string(p) + "_" + std::to_string(i) + ".txt",
                      "common word" + std::to_string(p) + " text" + std::to_string(i)));
      Submit(ZYN_SUBMIT_ADD, keys);
      all.insert(all.end(), keys.begin(), keys.end());
    }
    return all;
  }
  int PartCount() {
    EXPECT_EQ(zynPddLoad(c), 0) << Messages();
    int n = 0;
    for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) ++n;
    return n;
  }
  bool Found(const std::string& key) {
    uint32_t id = 0;
    return ZynMapKey(gsv, c, key.c_str(), &id) == 0;
  }
  ZynAdminOptimizeArg Optimize(uint16_t options) {
    ZynAdminOptimizeArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.collection = c;
    r.options = options;
    return r;
  }
  ZynAdminPurgeArg Purge(uint32_t wait_ms, uint32_t queue = 0) {
    ZynAdminPurgeArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.collection = c;
    r.wait_ms = wait_ms;
    r.queue = queue;
    return r;
  }
  std::string Coll(const std::string& leaf) const { return dir / ("coll/" + leaf); }
};

// Merging every part: each key is found once, the deleted one not at all.
TEST_F(MaintTest, OptimizeMergesThePartsAndKeepsEveryDocumentOnce) {
  const Strings keys = Fill(4, 3);
  Submit(ZYN_SUBMIT_DELETE, {keys[4]});
  ASSERT_EQ(PartCount(), 4);
  ZynAdminOptimizeArg r = Optimize(ZYN_OPTIMIZE_MERGE | ZYN_OPTIMIZE_SQUEEZE | ZYN_OPTIMIZE_REAP);
  const uint16_t level = c->service_level;
  ASSERT_EQ(ZynAdminOptimize(session, &r), 0) << Messages();
  EXPECT_EQ(PartCount(), 1);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(Found(keys[i]), i != 4) << keys[i];
  // The collection's own policy and service level are back.
  EXPECT_EQ(c->policy->merge_parts, 0);
  EXPECT_EQ(c->service_level, level);
  EXPECT_EQ(c->immediate, 0);
  // Still writable: a new document is added and found.
  const Strings more = Fill(1, 1, "late");
  EXPECT_TRUE(Found(more[0]));
}

// Options 0 run as defragmentation and write that into the caller's record.
TEST_F(MaintTest, OptionsZeroRunAsDefragmentation) {
  const Strings keys = Fill(2, 2);
  ZynAdminOptimizeArg r = Optimize(0);
  ASSERT_EQ(ZynAdminOptimize(session, &r), 0) << Messages();
  EXPECT_EQ(r.options, ZYN_OPTIMIZE_DEFRAG);
  for (const std::string& k : keys) EXPECT_TRUE(Found(k)) << k;
}

// Read-only: the old policy saved as original.plc, style.plc present and read-only, the work,
// trans and temp folders gone, service level 1, and later requests refused.
TEST_F(MaintTest, ReadOnlyOptimizeSavesThePolicyAndRemovesTheWorkFolders) {
  const Strings keys = Fill(2, 2);
  const std::string policy = "$control: 1\npolicy:\n";
  dir.Write("coll/style/style.plc", policy);
  ZynAdminOptimizeArg r = Optimize(ZYN_OPTIMIZE_MERGE | ZYN_OPTIMIZE_READ_ONLY);
  ASSERT_EQ(ZynAdminOptimize(session, &r), 0) << Messages();
  EXPECT_EQ(ScratchDir::Read(Coll("style/original.plc")), policy);
  EXPECT_NE(ScratchDir::Read(Coll("style/style.plc")).find("read_only"), std::string::npos);
  for (const char* gone : {"work", "trans", "temp", "morgue", "collectn.lck"})
    EXPECT_FALSE(fs::exists(Coll(gone))) << gone;
  EXPECT_EQ(c->service_level, 1);
  EXPECT_EQ(c->policy->read_only, 1);
  for (const std::string& k : keys) EXPECT_TRUE(Found(k)) << k;
  ZynAdminOptimizeArg again = Optimize(ZYN_OPTIMIZE_DEFRAG);
  EXPECT_EQ(ZynAdminOptimize(session, &again), ZYN_E_READ_ONLY);
  ZynAdminPurgeArg p = Purge(1);
  EXPECT_EQ(ZynAdminPurge(session, &p), ZYN_E_READ_ONLY);
  EXPECT_TRUE(Found(keys[0]));
}

// Read-only is refused while work is left pending (here a work file another process is still
// writing: it has no end line yet): the collection stays writable.
TEST_F(MaintTest, ReadOnlyIsRefusedWhileWorkIsPending) {
  Fill(1, 2);
  const std::string policy = "$control: 1\npolicy:\n";
  dir.Write("coll/style/style.plc", policy);
  const std::string late = dir.Write("docs/pending.txt", "pending text");
  dir.Write("coll/work/00000abc.wrk", "SUBMIT 0  ADD \"" + late + "\"\n");
  ZynAdminOptimizeArg r = Optimize(ZYN_OPTIMIZE_READ_ONLY);
  EXPECT_EQ(ZynAdminOptimize(session, &r), -2);
  EXPECT_TRUE(Has("pending work")) << Messages();
  EXPECT_EQ(ScratchDir::Read(Coll("style/style.plc")), policy);
  EXPECT_FALSE(fs::exists(Coll("style/original.plc")));
  EXPECT_TRUE(fs::exists(Coll("trans")));
  EXPECT_EQ(c->policy->read_only, 0);
  EXPECT_NE(c->service_level, 1);
  fs::remove(Coll("work/00000abc.wrk"));
  const Strings more = Fill(1, 1, "late");
  EXPECT_TRUE(Found(more[0]));
}

// A purge now: every document gone, the folders in place, the collection usable, and new keys
// start again at the slot's first id.
TEST_F(MaintTest, PurgeRemovesEveryDocumentAndTheCollectionStaysUsable) {
  const Strings keys = Fill(3, 2);
  // The status callback sees DOWN first, then twenty progress steps of 5 %, then normal.
  std::vector<std::pair<int, int>> seen;  // (event, status or activity*10000+progress)
  c->status_mask = 2 | 1024;
  c->status_arg = &seen;
  c->status_callback = [](void* arg, const ZynCollStatusRecord* r) {
    auto* v = static_cast<std::vector<std::pair<int, int>>*>(arg);
    v->push_back({r->event, r->event == 2 ? static_cast<int>(r->status)
                                          : static_cast<int>(r->activity * 10000 + r->progress)});
    return 0;
  };
  ZynAdminPurgeArg p = Purge(20);
  ASSERT_EQ(ZynAdminPurge(session, &p), 0) << Messages();
  c->status_callback = nullptr;
  std::vector<std::pair<int, int>> expected = {{2, 2}};
  for (int i = 1; i <= 20; ++i) expected.push_back({1024, 7 * 10000 + 50 * i});
  expected.push_back({2, 1});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(PartCount(), 0);
  for (const std::string& k : keys) EXPECT_FALSE(Found(k)) << k;
  for (const char* kept : {"pdd", "work", "parts", "temp", "trans/data.trn", "style"})
    EXPECT_TRUE(fs::exists(Coll(kept))) << kept;
  EXPECT_EQ(c->status, 0u) << "DOWN is cleared";
  EXPECT_EQ(c->next_key, ZynSlotBase(c->slot) | 1);
  const Strings more = Fill(1, 2, "after");
  for (const std::string& k : more) EXPECT_TRUE(Found(k)) << k;
  uint32_t id = 0;
  ASSERT_EQ(ZynMapKey(gsv, c, more[0].c_str(), &id), 0);
  EXPECT_EQ(id & 0xFFFFFFu, 1u);
  EXPECT_FALSE(Found(keys[0]));
}

// A queued purge writes its argument file and a PURGE entry; the next pass purges.
TEST_F(MaintTest, QueuedPurgeRunsInTheNextPass) {
  const Strings keys = Fill(2, 2);
  ZynAdminPurgeArg p = Purge(20, 11);
  ASSERT_EQ(ZynAdminPurge(session, &p), 0) << Messages();
  EXPECT_TRUE(Found(keys[0])) << "nothing is removed before the pass";
  int prg = 0;
  for (const auto& e : fs::directory_iterator(Coll("temp"))) prg += e.path().extension() == ".prg";
  EXPECT_EQ(prg, 1);
  for (int i = 0; i < 4 && zynMultWorkPass(c) == 1; ++i) {
  }
  EXPECT_EQ(PartCount(), 0) << Messages();
  for (const std::string& k : keys) EXPECT_FALSE(Found(k)) << k;
  const Strings more = Fill(1, 1, "after");
  EXPECT_TRUE(Found(more[0]));
}

// The work pass's reader of the argument file: bad contents are refused with a message and
// purge nothing; a good one purges.
TEST_F(MaintTest, ArgumentFileReader) {
  const Strings keys = Fill(1, 2);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"", false},
      {"   \n", false},
      {"abc\n", false},
      {"12x\n", false},
      {std::string(300, '1'), false},
      {std::string("5\n") + std::string(40, ' ') +
           "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 "
           "19 20 21 22 23 24 25 26 27 28 29 30 31 32\n",
       false},
      {std::string("1\0 2\n", 5), false},
  };
  for (const Case& k : cases) {
    const std::string path = dir.Write("args.prg", k.text);
    EXPECT_EQ(zynPrgArgsRead(c->core, c, path.c_str()), -2) << k.text;
    EXPECT_TRUE(Found(keys[0])) << k.text;
  }
  EXPECT_EQ(zynPrgArgsRead(c->core, c, (dir / "missing.prg").c_str()), -2);
  const std::string good = dir.Write("args.prg", "10\n");
  ASSERT_EQ(zynPrgArgsRead(c->core, c, good.c_str()), 0) << Messages();
  EXPECT_FALSE(Found(keys[0]));
}

// Records and states that are refused.
TEST_F(MaintTest, RefusedRequests) {
  Fill(1, 1);
  ZynAdminOptimizeArg o = Optimize(4);
  o.size = 16;
  EXPECT_EQ(ZynAdminOptimize(session, &o), ZYN_E_RECORD);
  o = Optimize(4);
  o.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynAdminOptimize(session, &o), ZYN_E_VERSION);
  o = Optimize(4);
  o.collection = nullptr;
  EXPECT_EQ(ZynAdminOptimize(session, &o), ZYN_E_HANDLE);
  o.collection = reinterpret_cast<ZynCollection*>(session);
  EXPECT_EQ(ZynAdminOptimize(session, &o), ZYN_E_HANDLE);
  EXPECT_EQ(ZynAdminOptimize(session, nullptr), ZYN_E_RECORD);
  o = Optimize(4);
  EXPECT_EQ(ZynAdminOptimize(nullptr, &o), ZYN_E_HANDLE);
  ZynAdminPurgeArg p = Purge(1);
  p.size = 16;
  EXPECT_EQ(ZynAdminPurge(session, &p), ZYN_E_RECORD);
  p = Purge(1);
  p.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynAdminPurge(session, &p), ZYN_E_VERSION);
  p = Purge(1);
  p.collection = nullptr;
  EXPECT_EQ(ZynAdminPurge(session, &p), ZYN_E_HANDLE);
  // A collection in another open state is not optimised.
  const int32_t state = c->open_state;
  c->open_state = 5;
  o = Optimize(4);
  EXPECT_EQ(ZynAdminOptimize(session, &o), -2);
  EXPECT_TRUE(Has("cannot be optimized")) << Messages();
  c->open_state = state;
  // A collection that never works is not purged, and nothing changes.
  const uint32_t interval = c->policy->work_interval;
  c->policy->work_interval = 0xFFFFFFFFu;
  p = Purge(1);
  EXPECT_EQ(ZynAdminPurge(session, &p), ZYN_E_VALUE);
  p = Purge(1, 11);
  EXPECT_EQ(ZynAdminPurge(session, &p), ZYN_E_VALUE);
  c->policy->work_interval = interval;
  EXPECT_EQ(PartCount(), 1);
  EXPECT_EQ(c->status, 0u);
}

// Another process holds the write lock: the purge is refused, removes nothing and leaves no
// DOWN mark.
TEST_F(MaintTest, PurgeWhileAnotherProcessHoldsTheWriteLock) {
  const Strings keys = Fill(1, 2);
  c->policy->lock_retry_count = 1;
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = zynCollWriteLock(c->core, c) == 0;
    char b = ok ? 1 : 0;
    (void)!write(ready[1], &b, 1);
    (void)!read(done[0], &b, 1);
    _exit(0);
  }
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 1);
  ZynAdminPurgeArg p = Purge(1);
  EXPECT_EQ(ZynAdminPurge(session, &p), -2) << Messages();
  EXPECT_TRUE(fs::exists(Coll("trans/data.trn")));
  (void)!write(done[1], &b, 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(kidxStatusRead(c), 0u);
  EXPECT_EQ(zynPddLoad(c), 0) << Messages();
  for (const std::string& k : keys) EXPECT_TRUE(Found(k)) << k;
  ASSERT_EQ(ZynAdminPurge(session, &p), 0) << Messages();
  EXPECT_FALSE(Found(keys[0]));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
}  // namespace zyn_test
