// Merges and squeezes interrupted: a forked child runs the pass and is killed just before one of
// its renames, unlinks or links (each in turn), or the pass itself meets failing renames from one
// of its renames on; then the collection is settled with passes. Whatever the moment, every
// acknowledged document is found exactly once, the deleted one stays deleted, and the work is
// finished by the later passes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <zyn/index.h>
#include "collection/trn_fixture.h"
#include "support/api_submit.h"
#include "support/faulty_syscalls.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class OptimizeFaultsTest : public TrnTest {
 protected:
  void SetUp() override {
    TrnTest::SetUp();
    fs::create_directories(dir / "docs");
    c->policy->est_work_length = 0;
  }
  void Submit(uint32_t operation, const Strings& keys) {
    ASSERT_EQ(SubmitKeys(c, operation, keys, false), 0) << Messages();
    ASSERT_EQ(zynMultWorkPass(c), 1) << Messages();
  }
  int Parts() const {
    int n = 0;
    for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) ++n;
    return n;
  }
  // How often each key is live over the listed parts.
  std::map<std::string, int> LiveKeys() {
    EXPECT_EQ(zynPddLoad(c), 0) << Messages();
    std::map<std::string, int> keys;
    for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) {
      char base[IO_NAME_SIZE];
      zynPddPartPathFormat(c, e->number, base);
      KdbHandle* ddd = nullptr;
      if (KDB_open(gsv, &ddd, (std::string(base) + ".ddd").c_str(), 0) != 0) {
        ADD_FAILURE() << "listed part " << e->number << " does not open";
        continue;
      }
      const int32_t n = KDBN_num_entries(gsv, ddd, "ZynKgwKey");
      uint8_t* deleted = nullptr;
      DddDeletedMap(gsv, ddd, static_cast<uint32_t>(n), &deleted);
      for (int32_t d = 0; d < n; ++d) {
        if (deleted != nullptr && ((deleted[d >> 3] >> (d & 7)) & 1)) continue;
        char key[512] = "";
        KDBN_read_printed(gsv, ddd, "ZynKgwKey", d, key, sizeof key, 0);
        ++keys[key];
      }
      if (deleted != nullptr) HEAP_free_huge(gsv, nullptr, deleted);
      KDB_destroy(gsv, ddd);
    }
    return keys;
  }
  // Passes until three in a row find nothing, waiting for abandoned transactions' expected ends.
  void Settle() {
    if (c->status != kStatusOk) {
      EXPECT_EQ(kidxStatusClear(c), 0) << Messages();
    }
    int quiet = 0;
    bool waited = false;
    for (int i = 0; i < 40 && quiet < 3; ++i) {
      quiet = zynMultWorkPass(c) == 0 ? quiet + 1 : 0;
      if (quiet == 3 && !waited && !Lines(Read(Trans("data.trn")), "START").empty()) {
        sleep(2);
        waited = true;
        quiet = 0;
      }
    }
  }
  // Runs one pass in a child killed before its stop-th rename, unlink or link: true when it was
  // killed, false when the pass ended first.
  bool PassKilledAt(int stop) {
    // The child holds its own parts: this handle lets its go and forgets the revision it read.
    zynPddPartsClose(c);
    c->pdd_date = 0;
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      FaultySyscalls faults;
      int calls = 0;
      faults.state().before = [&](const char*, int, const char*, const char*) {
        if (++calls == stop) {
          char x = 1;
          if (write(ready[1], &x, 1) != 1) _exit(3);
          pause();
        }
      };
      zynMultWorkPass(c);
      _exit(0);
    }
    close(ready[1]);
    char x = 0;
    const bool signalled = read(ready[0], &x, 1) == 1;
    close(ready[0]);
    if (signalled) kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    zynPddPartsClose(c);
    c->pdd_date = 0;
    return signalled;
  }
};

TEST_F(OptimizeFaultsTest, MergeAndSqueezeKilledOrFailingAtEachRenameUnlinkAndLink) {
  struct Step {
    const char* name;
    bool squeeze;
    bool kill;  // else the call fails in this process and the pass goes on as it can
  };
  for (const Step& step : {Step{"merge killed", false, true}, Step{"squeeze killed", true, true},
                           Step{"merge failing", false, false}}) {
    for (int stop = 1; stop < 200; ++stop) {
      SCOPED_TRACE(std::string(step.name) + " at call " + std::to_string(stop));
      // A fresh collection of three parts, one document deleted.
      EXPECT_EQ(ZynCollectionClose(c), 0);
      c = nullptr;
      std::string name = std::string(step.name) + std::to_string(stop);
      std::replace(name.begin(), name.end(), ' ', '_');
      c = Make(name);
      ASSERT_NE(c, nullptr);
      ZynMode* m = c->policy;
      m->housekeeping_interval = 0xFFFFFFFFu;
      m->maintenance_interval = 0xFFFFFFFFu;
      m->merge_parts = 0;
      m->work_interval = 0;
      m->disk_free_interval = 0xFFFFFFFFu;
      m->est_work_length = 0;
      m->general_retry_count = 3;
      c->service_level = 0x7FE;
      Strings keys;
      for (int p = 0; p < 3; ++p) {
        Strings part;
        for (int i = 0; i < 2; ++i)
          part.push_back(dir.Write("docs/" + name + "_" + std::to_string(p) + std::to_string(i),
                                   "word" + std::to_string(p) + " text"));
        ASSERT_NO_FATAL_FAILURE(Submit(ZYN_SUBMIT_ADD, part));
        keys.insert(keys.end(), part.begin(), part.end());
      }
      ASSERT_NO_FATAL_FAILURE(Submit(ZYN_SUBMIT_DELETE, {keys[2]}));
      m->max_docs = m->goal_docs = 1000;
      m->goal_parts = m->min_parts = 2;
      m->max_parts = 16;
      m->merge_min_docs = 0;
      if (step.squeeze) {
        m->compress_deleted = 1;
        m->maintenance_interval = 0;
        dir.Write(name + "/trans/data.trn",
                  "LAST LOGCHECK \"0\"\nLAST CLEAN \"0\"\nLAST OPTIMIZE \"0\"\nLAST MAINTENANCE "
                  "\"1\"\n");
      } else {
        m->merge_parts = 1;
      }
      bool hit = false;
      if (step.kill) {
        hit = PassKilledAt(stop);
      } else {
        // The stop-th rename and every later one fail.
        FaultySyscalls faults;
        faults.state().fail_rename_at = stop;
        faults.state().fail_rename_on = true;
        zynMultWorkPass(c);
        hit = faults.state().renames >= stop;
      }
      Settle();
      std::map<std::string, int> live = LiveKeys();
      for (const std::string& k : keys) EXPECT_EQ(live[k], k == keys[2] ? 0 : 1) << k;
      if (step.squeeze) {
        m->compress_deleted = 0;
      } else {
        EXPECT_EQ(Parts(), 1) << "the merge is finished";
      }
      if (!hit) {
        EXPECT_GT(stop, 1) << "the pass was interrupted at least once";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace zyn_test
