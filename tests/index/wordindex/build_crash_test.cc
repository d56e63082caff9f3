// Crashes and power cuts in the middle of the index build. A child process builds a second
// partition's word index (FwiDrvRun, in chunks merged by FwWordListBuild in one variant) and adds
// it to the partition descriptor with its word list merged into "words.wld" (PrtiDrvRun); it dies
// just before its n-th write to the disk, at a random moment, or in a power cut that loses what
// was not flushed. The parent then finds the first partition and the old "words.wld" unchanged
// or the new one whole, the second partition's index whole or refused by the partition open
// (missing or cut short, never a mixture), and the descriptor and its list file old or new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fwi_session.h"
#include "support/power_cut.h"

namespace {

using zyn_test::FwiTest;
using zyn_test::KdbTest;
using zyn_test::PowerCut;
using zyn_test::Sent;
using zyn_test::SyscallSwap;
using zyn_test::W;

namespace fs = std::filesystem;

class BuildCrashTest : public FwiTest {
 protected:
  void SetUp() override {
    FwiTest::SetUp();
    File("fashion.wld", zyn_test::DidClassText());
  }
  void TearDown() override {
    DocPrepWorkFree(work2_);
    work2_ = nullptr;
    FwiTest::TearDown();
  }

  // Scripts n documents of words; every document of the second partition has "second".
  void Script(uint32_t n, uint32_t words, bool second) {
    script.docs.clear();
    for (uint32_t d = 0; d < n; ++d)
      for (uint32_t i = 0; i < words; ++i) {
        script.docs[d].push_back(W("w" + std::to_string((i * 13 + d) % 400)));
        if (second && i == 0) script.docs[d].push_back(W("second"));
        if (i % 15 == 14) script.docs[d].push_back(Sent());
      }
  }

  int Describe(const char* path, int words_mode) {
    const std::string descriptor = dir / "index";
    const char* add[] = {path, nullptr};
    PrtiReq q{};
    q.descriptor = descriptor.c_str();
    q.create = 1;
    q.key_floor = -1;
    q.add_paths = add;
    q.words_mode = words_mode;
    if (PrtiDrvInit(gsv, &q) != 0) return -99;
    const int rc = PrtiDrvRun(gsv, &q);
    PrtiDrvTerm(gsv, &q);
    return rc;
  }

  // The first partition, described with its word list; then the folder is kept as it is.
  void Prepare(uint32_t docs2, uint32_t words2) {
    Script(6, 40, false);
    ASSERT_EQ(Build(Source("p1", 6), dir / "p1"), 0) << Messages();
    FwiDrvClose(gsv, &request);
    ASSERT_EQ(Describe("p1", PRTI_REBUILD), 0) << Messages();
    KdbHandle* db = KdbTest::Open(dir / "p1.did", 0);
    FwHandle* h = FwTest::Open(db);
    p1_list_ = ListBytes(h, 5);
    CloseHandle(h);
    Close(db);
    Source("p2", docs2);
    Script(docs2, words2, true);
    work2_ = work;
    work = nullptr;
    Snapshot();
  }

  // The folder's files, kept in a folder of their own (outside the one the power cut restores)
  // and put back after each run.
  void Snapshot() {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.is_regular_file()) fs::copy_file(e.path(), keep_ / e.path().filename().string());
  }
  void Restore() {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.is_regular_file()) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(keep_.path()))
      fs::copy_file(e.path(), dir / e.path().filename().string());
  }

  // The child's work: the second partition's index, then the descriptor.
  [[noreturn]] void Work(int report, FwIndexObj* owner) {
    work = work2_;
    if (Build(dir / "p2.ddd", dir / "p2", owner) != 0) _exit(4);
    int step = 1;
    if (write(report, &step, sizeof step) != sizeof step) _exit(5);
    if (Describe("p2", PRTI_UPDATE) != 0) _exit(6);
    step = 2;
    if (write(report, &step, sizeof step) != sizeof step) _exit(5);
    _exit(0);
  }

  template <typename Setup, typename Die>
  int Run(Setup setup, Die die, bool* finished, FwIndexObj* owner = nullptr) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipefd[0]);
      setup();
      Work(pipefd[1], owner);
    }
    close(pipefd[1]);
    die(child);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    int last = 0, i = 0;
    while (read(pipefd[0], &i, sizeof i) == sizeof i) last = i;
    close(pipefd[0]);
    *finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(*finished || WIFSIGNALED(status)) << "child status " << status;
    return last;
  }

  static void DieAtWrite(int n) {
    static int left;
    static const KosSyscalls* platform;
    static SyscallSwap* swap;
    left = n;
    swap = new SyscallSwap();  // the child never returns to free it
    platform = &swap->platform();
    swap->table().write = [](int fd, const void* b, size_t c) -> ssize_t {
      if (--left == 0) raise(SIGKILL);
      return platform->write(fd, b, c);
    };
    swap->Install();
  }

  // What the parent must find after a child that reported step k died.
  void Expect(int k, uint32_t docs2) {
    recorder.Clear();
    // The first partition is whole.
    PartDbs* p1 = OpenPart(dir / "p1", PART_LEVEL_ALL);
    ASSERT_NE(p1, nullptr) << Messages();
    FwHandle* h = FwTest::Open(p1->view.words);
    ASSERT_EQ(ListBytes(h, 5), p1_list_);
    CloseHandle(h);
    // The word list: the old one or the new one, whole.
    KdbHandle* wld = KdbTest::Open(dir / "words.wld", 0);
    ASSERT_NE(wld, nullptr) << Messages();
    FwHandle* w = FwTest::Open(wld);
    ASSERT_NE(w, nullptr);
    const uint16_t count = FwDocCountRead(gsv, w, nullptr);
    uint32_t stamp = 0;
    ASSERT_EQ(FwStampRead(gsv, w, nullptr, &stamp, FW_STAMP_DID), 0);
    EXPECT_NE(stamp, 0u);
    EXPECT_TRUE(count == 6 || count == 6 + docs2) << count;
    if (k == 2) {
      EXPECT_EQ(count, 6 + docs2);
    }
    CloseHandle(w);
    Close(wld);
    // The second partition: whole, or refused.
    recorder.Clear();
    PartDbs* p2 = OpenPart(dir / "p2", PART_LEVEL_ALL);
    if (p2 == nullptr) {
      EXPECT_LT(k, 1);
      EXPECT_TRUE(recorder.Has(PART_E_DID) || recorder.Has(PART_E_DID_STAMP) ||
                  recorder.Has(PART_E_STAMPS))
          << Messages();
    } else {
      FwHandle* h2 = FwTest::Open(p2->view.words);
      ASSERT_NE(h2, nullptr);
      EXPECT_EQ(FwDocCountRead(gsv, h2, nullptr), docs2);
      FwLookupCursor c{"SECOND", 0, TPOP_WORD | TPOP_MOD_CASE, FW_KIND_WORD};
      FwLookupResult* r = nullptr;
      ASSERT_EQ(FwLookup(gsv, &r, nullptr, h2, &c), 0);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(WalkEntry(h2, r->entries[0]).size(), docs2);
      FwLookupFree(gsv, r);
      CloseHandle(h2);
    }
    // The descriptor and its list: old or new.
    KdbHandle* pdd = KdbTest::Open(dir / "index.pdd", 0);
    ASSERT_NE(pdd, nullptr) << Messages();
    const int32_t records = KDBN_num_entries(gsv, pdd, "_PDD_PARTPATH");
    EXPECT_TRUE(records == 1 || records == 2) << records;
    if (k == 2) {
      EXPECT_EQ(records, 2);
    }
    Close(pdd);
    const std::string pil = zyn_test::ScratchDir::Read(dir / "index.pil");
    EXPECT_TRUE(pil == "p1\n" || pil == "p1\np2\n") << pil;
    PartPkgClose(gsv);
  }

  zyn_test::ScratchDir keep_;
  std::string p1_list_;
  DocPrepWork* work2_ = nullptr;
};

TEST_F(BuildCrashTest, AKillAtAnyWrite) {
  const uint32_t kDocs = 8;
  Prepare(kDocs, 60);
  bool finished = false;
  int k = Run([] {}, [](pid_t) {}, &finished);
  ASSERT_TRUE(finished);
  ASSERT_EQ(k, 2);
  ASSERT_NO_FATAL_FAILURE(Expect(k, kDocs));
  Restore();
  // The writes of a whole run: the first n at which a child that dies at its n-th write finishes
  // (doubling, then halving the interval).
  int low = 0, high = 1;
  for (;; high *= 2) {
    ASSERT_LT(high, 1 << 20);
    Run([high] { DieAtWrite(high); }, [](pid_t) {}, &finished);
    Restore();
    if (finished) break;
    low = high;
  }
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    Run([mid] { DieAtWrite(mid); }, [](pid_t) {}, &finished);
    Restore();
    (finished ? high : low) = mid;
  }
  const int writes = low;  // a child dying at the last write does not finish
  // Every write of the first 120 (the index build and the start of the descriptor's), then 40
  // points spread over the rest and the very last write.
  std::vector<int> points;
  for (int i = 1; i <= std::min(writes, 120); ++i) points.push_back(i);
  for (int i = 1; i <= 40 && writes > 120; ++i) points.push_back(120 + i * (writes - 120) / 40);
  int refused = 0, whole = 0;
  for (int at : points) {
    SCOPED_TRACE("write " + std::to_string(at));
    k = Run([at] { DieAtWrite(at); }, [](pid_t) {}, &finished);
    EXPECT_FALSE(finished);
    ASSERT_NO_FATAL_FAILURE(Expect(finished ? 2 : k, kDocs));
    (k == 0 ? refused : whole) += 1;
    Restore();
  }
  // Both sides of the index's commit were reached.
  EXPECT_GT(refused, 0);
  EXPECT_GT(whole, 0);
}

// With a small memory budget the second index is built in chunks merged at the end; the child is
// killed at random moments of a run.
TEST_F(BuildCrashTest, RandomKillsDuringAChunkedBuild) {
  const uint32_t kDocs = 40;
  Prepare(kDocs, 7000);
  FwIndexObj owner{};
  owner.build_memory = 1;
  bool finished = false;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run([] {}, [](pid_t) {}, &finished, &owner), 2);
  ASSERT_TRUE(finished);
  const auto total = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  ASSERT_NO_FATAL_FAILURE(Expect(2, kDocs));
  Restore();
  std::mt19937 rng(41);
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const auto delay = std::chrono::microseconds(rng() % static_cast<uint64_t>(total));
    const int k = Run([] {},
                      [&](pid_t child) {
                        std::this_thread::sleep_for(delay);
                        kill(child, SIGKILL);
                      },
                      &finished, &owner);
    ASSERT_NO_FATAL_FAILURE(Expect(finished ? 2 : k, kDocs));
    Restore();
  }
}

// A power cut loses every write that was not flushed: what a builder reported done is still
// there, and nothing half-made opens.
TEST_F(BuildCrashTest, APowerCut) {
  const uint32_t kDocs = 8;
  Prepare(kDocs, 60);
  zyn_test::ScratchDir shadow;
  PowerCut cut(shadow / "durable");
  std::mt19937 rng(43);
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cut.Start(dir.path());
    bool finished = false;
    const int at = 1 + static_cast<int>(rng() % 1500);
    const int k = Run(
        [&] {
          cut.Install();
          DieAtWrite(at);
        },
        [](pid_t) {}, &finished);
    cut.Restore(dir.path());
    ASSERT_NO_FATAL_FAILURE(Expect(finished ? 2 : k, kDocs));
    Restore();
  }
}

}  // namespace
