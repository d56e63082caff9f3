// The collection log: entries appended for the current collection (their form, a new log's two
// line ends, logging turned off for good by a failure), messages of a work pass logged through
// the message sink, and trimming: the sizes that trim and those that do not, entries written
// while the tail is copied, and failures after the old log was set aside, which put every
// entry back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zyn/collfiles.h>
#include "api/frame/frame_lib.h"
#include "collection/trn_fixture.h"
#include "support/faulty_syscalls.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// 2000-01-01 00:00:00 as a date: 35064 days after 1904-01-01.
constexpr uint32_t kY2k = 35064u * 86400u;

class LogTest : public TrnTest {
 protected:
  void SetUp() override {
    TrnTest::SetUp();
    log = c->paths[kPathLog];
  }
  void TearDown() override {
    if (c != nullptr) c->core->error.collection = nullptr;
    TrnTest::TearDown();
  }
  void Current(ZynCollection* x) { c->core->error.collection = x; }
  // A log of whole lines of 100 bytes, size bytes long (a multiple of 100).
  std::string Fill(size_t size) {
    std::string text;
    char line[101];
    for (size_t i = 0; text.size() < size; ++i) {
      snprintf(line, sizeof line, "%099zu\n", i);
      text += line;
    }
    text.resize(size);
    dir.Write("coll/sysinfo.log", text);
    return text;
  }
  // What a trim keeps of text: from the first line end at or after size - keep.
  static std::string Tail(const std::string& text, size_t keep) {
    const size_t from = text.size() > keep ? text.size() - keep : 0;
    const size_t eol = text.find('\n', from);
    return eol == std::string::npos ? "" : text.substr(eol);
  }
  // Other files beside the log (set-aside or temporary files left behind).
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(c->name)) {
      const std::string leaf = e.path().filename().string();
      if (e.is_regular_file() && leaf.rfind("sysinfo", 0) != 0 && leaf.rfind("collectn", 0) != 0)
        out.push_back(leaf);
    }
    return out;
  }

  std::string log;
};

// An entry is the date line and "source(number): text"; a new log starts with two line ends;
// without a current collection nothing is written.
TEST_F(LogTest, EntriesOfTheCurrentCollection) {
  zynLogLine(gsv, -26300, "msg", "not logged");
  EXPECT_FALSE(fs::exists(log));
  Current(c);
  c->transaction_time = kY2k;
  zynLogLine(gsv, -26300, "msg", "first");
  zynLogLine(gsv, 7, "src", "second");
  EXPECT_EQ(ScratchDir::Read(log),
            "\n\nSat Jan 01 00:00:00 2000\nmsg(-26300): first\n"
            "Sat Jan 01 00:00:00 2000\nsrc(7): second\n");
  // Without a transaction time the entry takes the current time.
  c->transaction_time = 0;
  zynLogLine(gsv, 1, "s", "third");
  const std::string text = ScratchDir::Read(log);
  EXPECT_EQ(text.find("2000\ns(1)"), std::string::npos);
  EXPECT_NE(text.find("\ns(1): third\n"), std::string::npos);
}

// When the collection folder cannot take the log, the first entry fails and turns logging off:
// no later entry is tried, even once the folder is back.
TEST_F(LogTest, AFailedAppendTurnsLoggingOff) {
  Current(c);
  const std::string away = std::string(c->name) + ".away";
  fs::rename(c->name, away);
  zynLogLine(gsv, 1, "s", "lost");
  fs::rename(away, c->name);
  EXPECT_TRUE(c->log_off);
  zynLogLine(gsv, 2, "s", "not tried");
  EXPECT_FALSE(fs::exists(log));
}

// The messages of a work pass reach the log through the message sink.
TEST_F(LogTest, WorkPassMessagesAreLogged) {
  Log(Last());
  WorkFile("t0000001", "ADD", {(dir / "no-such-document.txt")});
  zynMultWorkPass(c);
  zynMultWorkPass(c);
  ASSERT_TRUE(fs::exists(log)) << Messages();
  const std::string text = ScratchDir::Read(log);
  EXPECT_EQ(text.rfind("\n\n", 0), 0u);
  EXPECT_NE(text.find("msg("), std::string::npos) << text;
}

// With the default policy (keep 500 KB once at 1000 KB) a log below the limit stays as it is;
// one at or above it keeps its last 500 KB from a line end.
TEST_F(LogTest, TrimKeepsTheTailFromALineEnd) {
  struct Case {
    size_t size;
    bool trimmed;
  };
  for (const Case k : {Case{999 * 1024 - 24, false}, Case{999 * 1024 + 76, false},
                       Case{1000 * 1024 + 76, true}, Case{1500 * 1024 + 76, true}}) {
    SCOPED_TRACE(k.size);
    const std::string text = Fill(k.size);
    ASSERT_EQ(zynLogTrim(c->core, c), 0) << Messages();
    const std::string now = ScratchDir::Read(log);
    if (!k.trimmed) {
      EXPECT_TRUE(now == text);
      continue;
    }
    EXPECT_TRUE(now == Tail(text, 500 * 1024));
    EXPECT_LE(now.size(), 500u * 1024u);
    EXPECT_EQ(now[0], '\n');
    EXPECT_TRUE(Strays().empty());
  }
  // A collection without a log has nothing to trim.
  fs::remove(log);
  EXPECT_EQ(zynLogTrim(c->core, c), 0);
  EXPECT_FALSE(fs::exists(log));
}

// The log's locks; entries written while the tail is copied (after the first release) land in a
// fresh log, which the trim appends after the kept tail.
struct LockSpy {
  Gsv* gsv = nullptr;
  std::string fresh_log;  // written as a fresh log at the first release of sysinfo.lck
  int releases = 0;
  int fail_take = 0;  // the take numbered so (from 1) fails
  int takes = 0;
  static int Callback(void* arg, ZynLockRequestRecord* r) {
    auto* s = static_cast<LockSpy*>(arg);
    const std::string file = r->file;
    if (file.size() > 11 && file.compare(file.size() - 11, 11, "sysinfo.lck") == 0) {
      if (r->operation == ZYN_LOCK_TAKE && ++s->takes == s->fail_take) return -2;
      if (r->operation == ZYN_LOCK_RELEASE && ++s->releases == 1 && !s->fresh_log.empty()) {
        const std::string log = file.substr(0, file.size() - 3) + "log";
        std::ofstream(log, std::ios::binary) << s->fresh_log;
      }
    }
    return ZynLockDefault(s->gsv, r);
  }
};

TEST_F(LogTest, EntriesWrittenDuringTheTrimFollowTheTail) {
  LockSpy spy;
  spy.gsv = gsv;
  spy.fresh_log = "\n\nThu Jan 01 00:00:00 2004\nmsg(1): fresh\n";
  c->lock_callback = LockSpy::Callback;
  c->lock_arg = &spy;
  const std::string text = Fill(1000 * 1024 + 76);
  ASSERT_EQ(zynLogTrim(c->core, c), 0) << Messages();
  c->lock_callback = nullptr;
  EXPECT_TRUE(ScratchDir::Read(log) == Tail(text, 500 * 1024) + spy.fresh_log);
  EXPECT_TRUE(Strays().empty());
}

// A failure after the set-aside never loses the old entries: they and the fresh ones become
// the log again, in that order; the new log replaces sysinfo.log by a rename, never a delete.
TEST_F(LogTest, AFailedTrimPutsEveryEntryBack) {
  struct Case {
    const char* name;
    int fail_rename_at;
    int fail_take;
  };
  const std::vector<Case> cases = {
      {"the new log cannot be renamed", 2, 0},
      {"the lock cannot be taken again", 0, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LockSpy spy;
    spy.gsv = gsv;
    spy.fresh_log = "\n\nThu Jan 01 00:00:00 2004\nmsg(1): fresh\n";
    spy.fail_take = k.fail_take;
    c->lock_callback = LockSpy::Callback;
    c->lock_arg = &spy;
    const std::string text = Fill(1000 * 1024 + 76);
    int log_unlinks = 0;
    {
      FaultySyscalls faults;
      faults.state().fail_rename_at = k.fail_rename_at;
      faults.state().before = [&](const char* call, int, const char* from, const char*) {
        log_unlinks += std::string(call) == "unlink" && log == from;
      };
      EXPECT_EQ(zynLogTrim(c->core, c), -2);
    }
    c->lock_callback = nullptr;
    EXPECT_EQ(log_unlinks, 0);
    EXPECT_TRUE(ScratchDir::Read(log) == text + spy.fresh_log);
    EXPECT_EQ(Strays(), std::vector<std::string>{});
    for (const std::string& x : Strays()) fs::remove(std::string(c->name) + "/" + x);
    EXPECT_TRUE(Has("could not be trimmed")) << Messages();
  }
}

// When even the way back fails, the old entries stay in the set-aside file beside the log.
TEST_F(LogTest, TheSetAsideFileStaysWhenNothingElseHoldsItsEntries) {
  const std::string text = Fill(1000 * 1024 + 76);
  {
    FaultySyscalls faults;
    faults.state().fail_rename_at = 2;
    faults.state().fail_rename_on = true;
    EXPECT_EQ(zynLogTrim(c->core, c), -2);
  }
  const std::vector<std::string> strays = Strays();
  ASSERT_EQ(strays.size(), 1u);
  EXPECT_TRUE(ScratchDir::Read(std::string(c->name) + "/" + strays[0]) == text);
  EXPECT_TRUE(Has("stay in")) << Messages();
}

}  // namespace
}  // namespace zyn_test
