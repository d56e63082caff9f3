// Crashes in the middle of a partition merge whose target is named like one of its sources. A
// child merges "idx/1" and "idx/2" into "idx/2" and dies just before its n-th write, rename or
// link, or at a random moment. The parent then finds "idx/1" unchanged and under "idx/2" the old
// partition or the merged one, whole; a word index and documents of different merges are refused
// by their stamps, and then the old partition is whole under "_pmerge_". With and without
// separate area files.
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
#include "support/part_session.h"

namespace {

using zyn_test::DidClassText;
using zyn_test::PartDoc;
using zyn_test::PartTest;
using zyn_test::SyscallSwap;

namespace fs = std::filesystem;

// What the child counts or dies at.
enum Call { kWrite, kRename, kLink, kCalls };

struct Counts {
  int calls[kCalls] = {0, 0, 0};
};

class MergeCrashTest : public PartTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    fs::create_directories(dir / "idx");
    did_class_ = File("idx/tmpl.did", DidClassText());
    // The target's areas: the documents' own names, so that separate area files (named by the
    // database's path and the area) do not collide with the word index's.
    std::string ddd = zyn_test::DddDescriptor();
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"data-table: g\n", "data-table: e\n"},
          {" hg\n", " he\n"}})
      for (size_t at; (at = ddd.find(from)) != std::string::npos;) ddd.replace(at, from.size(), to);
    File("idx/tmpl.ddd", ddd);
    Part("1", 5, 1);
    Part("2", 4, 6);
    PartPkgClose(gsv);
    for (const auto& e : fs::directory_iterator(dir / "idx"))
      fs::copy_file(e.path(), keep_ / e.path().filename().string());
  }
  void Restore() {
    for (const auto& e : fs::directory_iterator(dir / "idx")) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(keep_.path()))
      fs::copy_file(e.path(), dir / ("idx/" + e.path().filename().string()));
  }
  void Part(const std::string& name, int n, uint32_t first) {
    std::vector<PartDoc> docs;
    for (int i = 0; i < n; ++i)
      docs.push_back({name + "-" + std::to_string(i),
                      0,
                      first + static_cast<uint32_t>(i),
                      {"ALL", "W" + name}});
    Make("idx/" + name, docs, 7, 9, {first, static_cast<uint32_t>(n)}, true, did_class_);
  }

  static Counts* counts_;
  static int die_kind_;
  static int die_at_;
  // Counts the calls of the kinds in the child, dying before the die_at_-th of die_kind_.
  static void Watch(int kind, int at) {
    static Counts counts;
    static const KosSyscalls* platform;
    counts_ = &counts;
    die_kind_ = kind;
    die_at_ = at;
    auto* swap = new SyscallSwap();  // the child never returns to free it
    platform = &swap->platform();
    swap->table().write = [](int fd, const void* b, size_t c) -> ssize_t {
      Step(kWrite);
      return platform->write(fd, b, c);
    };
    swap->table().rename = [](const char* a, const char* b) {
      Step(kRename);
      return platform->rename(a, b);
    };
    swap->table().link = [](const char* a, const char* b) {
      Step(kLink);
      return platform->link(a, b);
    };
    swap->Install();
  }
  static void Step(int kind) {
    if (++counts_->calls[kind] == die_at_ && kind == die_kind_) raise(SIGKILL);
  }

  // Runs the merge in a child: watched (kind, at), or killed after delay; the counts of a child
  // that finished. *finished when it did.
  Counts Run(int kind, int at, std::chrono::microseconds delay, bool* finished) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipefd[0]);
      Watch(kind, at);
      std::string target = dir / "idx/2";
      target.resize(512, '\0');
      const std::string a = dir / "idx/1", b = dir / "idx/2", tmpl = dir / "idx/tmpl";
      const char* names[2] = {a.c_str(), b.c_str()};
      PmrgReq q{};
      q.target = target.data();
      q.template_base = tmpl.c_str();
      q.sources = names;
      q.source_count = 2;
      q.large_files = GetParam();
      if (PmrgDrvRun(gsv, &q) != 0) _exit(4);
      if (write(pipefd[1], counts_, sizeof(Counts)) != sizeof(Counts)) _exit(5);
      _exit(0);
    }
    close(pipefd[1]);
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
      kill(child, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    Counts c;
    if (read(pipefd[0], &c, sizeof c) != sizeof c) c = Counts{};
    close(pipefd[0]);
    *finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(*finished || WIFSIGNALED(status)) << "child status " << status;
    return c;
  }

  // The documents of a word in an open partition.
  size_t WordDocs(PartDbs* p, const char* word) {
    FwHandle* h = Open(p->view.words);
    FwLookupCursor c{word, 0, TPOP_WORD, FW_KIND_WORD};
    FwLookupResult* r = nullptr;
    size_t n = 0;
    if (h != nullptr && FwLookup(gsv, &r, nullptr, h, &c) == 0 && r != nullptr)
      n = WalkEntry(h, r->entries[0]).size();
    if (r != nullptr) FwLookupFree(gsv, r);
    if (h != nullptr) CloseHandle(h);
    return n;
  }

  // Whole old or whole new; 0 old, 1 new, 2 refused (the old one under "_pmerge_").
  int Expect() {
    recorder.Clear();
    PartDbs* p1 = OpenPart(dir / "idx/1");
    EXPECT_NE(p1, nullptr) << Messages();
    if (p1 != nullptr) {
      EXPECT_EQ(p1->doc_count, 5);
    }
    PartDbs* p2 = OpenPart(dir / "idx/2");
    int outcome = 2;
    if (p2 == nullptr) {
      EXPECT_TRUE(recorder.Has(PART_E_STAMPS) || recorder.Has(PART_E_DID_STAMP)) << Messages();
      PartDbs* old = OpenPart(dir / "idx/_pmerge_");
      EXPECT_NE(old, nullptr) << Messages();
      if (old != nullptr) {
        EXPECT_EQ(old->doc_count, 4);
        EXPECT_EQ(WordDocs(old, "W2"), 4u);
      }
    } else if (p2->doc_count == 4) {
      outcome = 0;
      EXPECT_EQ(WordDocs(p2, "W2"), 4u);
      EXPECT_EQ(WordDocs(p2, "ALL"), 4u);
    } else {
      outcome = 1;
      EXPECT_EQ(p2->doc_count, 9);
      EXPECT_EQ(WordDocs(p2, "W2"), 4u);
      EXPECT_EQ(WordDocs(p2, "ALL"), 9u);
    }
    PartPkgClose(gsv);
    return outcome;
  }

  std::string did_class_;
  zyn_test::ScratchDir keep_;
};

Counts* MergeCrashTest::counts_ = nullptr;
int MergeCrashTest::die_kind_ = -1;
int MergeCrashTest::die_at_ = 0;

TEST_P(MergeCrashTest, KillsBeforeEachWriteRenameAndLink) {
  bool finished = false;
  const Counts total = Run(kWrite, 0, std::chrono::microseconds(0), &finished);
  ASSERT_TRUE(finished);
  EXPECT_EQ(Expect(), 1);
  EXPECT_GT(total.calls[kRename], 0);
  EXPECT_GT(total.calls[kLink], 0);
  Restore();
  // Every rename and link; writes spread over the run, and the last ones one by one.
  std::vector<std::pair<int, int>> points;
  for (int kind : {kRename, kLink})
    for (int i = 1; i <= total.calls[kind]; ++i) points.push_back({kind, i});
  const int writes = total.calls[kWrite];
  for (int i = 1; i <= 40; ++i) points.push_back({kWrite, i * writes / 41 + 1});
  for (int i = std::max(1, writes - 12); i <= writes; ++i) points.push_back({kWrite, i});
  int seen[3] = {0, 0, 0};
  for (const auto& [kind, at] : points) {
    SCOPED_TRACE("call kind " + std::to_string(kind) + " number " + std::to_string(at));
    Run(kind, at, std::chrono::microseconds(0), &finished);
    EXPECT_FALSE(finished);
    ++seen[Expect()];
    Restore();
  }
  // Both sides of the replacement were reached.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

TEST_P(MergeCrashTest, RandomKills) {
  bool finished = false;
  const auto start = std::chrono::steady_clock::now();
  Run(kWrite, 0, std::chrono::microseconds(0), &finished);
  const auto total = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  ASSERT_TRUE(finished);
  Restore();
  std::mt19937 rng(29);
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const auto delay = std::chrono::microseconds(1 + rng() % static_cast<uint64_t>(total));
    Run(kWrite, 0, delay, &finished);
    Expect();
    Restore();
  }
}

INSTANTIATE_TEST_SUITE_P(AreaFiles, MergeCrashTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Separate" : "Packed";
                         });

}  // namespace
