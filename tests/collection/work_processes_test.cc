// Work passes across processes and power cuts, over documents indexed for real. Two processes
// submit documents into one collection while a third runs the passes and a reader process reloads
// the descriptor in a loop: every revision lists whole parts, the collection never shrinks, and
// every acknowledged document is indexed exactly once. A power cut at each flush of a whole pass
// (with nothing unflushed kept, or a random part of it): the collection recovers, and the passes
// after it index each acknowledged document exactly once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/kdb.h>
#include <zyn/revname.h>
#include <zyn/trn.h>
#include <zyn/zyn.h>
#include "collection/collection_fixture.h"
#include "collection/collection_lib.h"
#include "support/api_submit.h"
#include "support/power_cut.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// Policy of a test writer: nothing happens on its own but the passes (no housekeeping, no
// merges, no maintenance), one document a transaction.
void Quiet(ZynCollection* c) {
  ZynMode* m = c->policy;
  m->housekeeping_interval = 0xFFFFFFFFu;
  m->maintenance_interval = 0xFFFFFFFFu;
  m->merge_parts = 0;
  m->merge_fully = 0;
  m->work_interval = 0;
  m->disk_free_interval = 0xFFFFFFFFu;
  m->max_new_docs = 1;
  m->est_work_length = 0;  // an abandoned transaction is due again at once
}

// Passes until three in a row find nothing to do (bounded); the number of failed passes.
int Settle(ZynCollection* c, int limit = 200) {
  int quiet = 0, failed = 0;
  for (int i = 0; i < limit && quiet < 3; ++i) {
    const int16_t r = zynMultWorkPass(c);
    if (r < 0) ++failed;
    quiet = r == 0 ? quiet + 1 : 0;
  }
  return failed;
}

// A child's messages go to its standard error, naming the process.
int PrintMessage(void*, const ZynMessageRecord* record) {
  if (record->text != nullptr && record->type <= ZYN_MSG_WARNING)
    fprintf(stderr, "[%d] %s\n", static_cast<int>(getpid()), record->text);
  return 0;
}

// A session of its own in a child process, and the collection opened in it.
struct ChildCollection {
  ZynSession* session = nullptr;
  ZynCollection* c = nullptr;
  explicit ChildCollection(const std::string& path, uint16_t level) {
    ZynSessionNewArg sr = TestSessionRecord();
    sr.msg_handler = PrintMessage;
    if (ZynSessionNew(&session, &sr) != 0) return;
    ZynCollectionOpenArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.path = path.c_str();
    r.service_level = level;
    if (ZynCollectionOpen(session, &c, &r) != 0) c = nullptr;
  }
  ~ChildCollection() {
    if (c != nullptr) ZynCollectionClose(c);
    if (session != nullptr) ZynSessionFree(session);
  }
};

class WorkProcessesTest : public CollectionTest {
 protected:
  // The documents of a writer: one small text each, outside the collection.
  std::vector<std::string> Documents(const std::string& tag, int count) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i)
      keys.push_back(dir.Write(
          tag + "-" + std::to_string(i) + ".txt",
          "document " + tag + " number " + std::to_string(i) + " of the harbour and its boats"));
    return keys;
  }
  // Opens the collection (serving additions, and repairs with repair), loaded.
  ZynCollection* OpenServing(bool repair = false) {
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.service_level = static_cast<uint16_t>(TRN_SERVE_ADD | (repair ? TRN_SERVE_GOON : 0));
    ZynCollection* c = nullptr;
    EXPECT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
    if (c != nullptr) Quiet(c);
    return c;
  }
  // Every key indexed exactly once: each is mapped, and the listed parts hold as many documents
  // as there are keys.
  void ExpectIndexedOnce(ZynCollection* c, const std::vector<std::string>& keys) {
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();
    for (const std::string& k : keys) {
      uint32_t id = 0;
      EXPECT_EQ(ZynMapKey(gsv, c, k.c_str(), &id), 0) << k << "\n" << Messages();
    }
    size_t documents = 0;
    for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) documents += e->docs;
    EXPECT_EQ(documents, keys.size()) << Messages();
  }
};

// The reader: a session of its own that reads the latest descriptor revision and every part it
// lists, read-only, as a searcher would. 0 every revision whole (each listed part opens and
// holds at least the documents listed) and never fewer documents than before; 1 a listed part
// missing or short; 2 the count went down; 3 no session.
int ReadDescriptors(const std::string& root, const std::string& stop) {
  ZynSession* session = nullptr;
  ZynSessionNewArg sr = TestSessionRecord();
  sr.msg_handler = PrintMessage;
  if (ZynSessionNew(&session, &sr) != 0) return 3;
  Gsv* gsv = ZynSessionGetGsv(session);
  int result = 0;
  int64_t seen = 0;
  const std::string pdd = root + "/pdd";
  while (result == 0 && !fs::exists(stop)) {
    char latest[IO_NAME_SIZE];
    snprintf(latest, sizeof latest, "%s/????????.pdd", pdd.c_str());
    if (zynPddRevLastName(gsv, pdd.c_str(), latest) != 0 || UtlRevNone(gsv, latest) == 1 ||
        !fs::exists(latest))
      continue;  // no revision yet
    KdbHandle* h = nullptr;
    if (KDB_open(gsv, &h, latest, 0) != 0) {
      // The reaper may have taken an old revision between the listing and the open: none here.
      result = 1;
      break;
    }
    int64_t documents = 0;
    const int32_t parts = KDBN_num_entries(gsv, h, "_PDD_PARTNAME");
    for (int32_t i = 0; result == 0 && i < parts; ++i) {
      char name[IO_NAME_SIZE] = "";
      int32_t listed = 0;
      const int32_t size = KDBN_entry_size(gsv, h, "_PDD_PARTNAME", i);
      if (size < 0 || size >= static_cast<int32_t>(sizeof name) ||
          KDBN_read_entry(gsv, h, "_PDD_PARTNAME", i, name, size) < 0 ||
          KDBN_read_integer(gsv, h, "_PDD_NUMDOCS", i, &listed) != 0) {
        result = 1;
        break;
      }
      // A part is named by its number, or by a path that ends in it.
      const std::string ddd = root + "/parts/" + fs::path(name).filename().string() + ".ddd";
      KdbHandle* part = nullptr;
      if (KDB_open(gsv, &part, ddd.c_str(), 0) != 0) {
        fprintf(stderr, "[reader] %s does not open\n", ddd.c_str());
        result = 1;
        break;
      }
      if (KDBN_num_entries(gsv, part, "ZynKgwKey") < listed) {
        fprintf(stderr, "[reader] %s holds fewer than %d documents\n", ddd.c_str(), listed);
        result = 1;
      }
      KDB_destroy(gsv, part);
      documents += listed;
    }
    KDB_destroy(gsv, h);
    if (result == 0 && documents < seen) result = 2;
    seen = documents;
  }
  ZynSessionFree(session);
  return result;
}

// Two processes submit documents into one collection while this one runs its work passes and a
// third process reloads the descriptor in a loop: every acknowledged document is indexed
// exactly once, and the reader never finds a part that is listed but not whole.
TEST_F(WorkProcessesTest, TwoSubmittersAPassRunnerAndAReloadingReader) {
  const std::string root = dir / "coll";
  ZynCollection* c = OpenServing();
  ASSERT_NE(c, nullptr);
  constexpr int kDocs = 6;
  const std::vector<std::vector<std::string>> docs = {Documents("a", kDocs), Documents("b", kDocs)};
  const std::string stop = dir / "stop";
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) _exit(ReadDescriptors(root, stop));
  pid_t submitters[2];
  for (int w = 0; w < 2; ++w) {
    submitters[w] = fork();
    ASSERT_GE(submitters[w], 0);
    if (submitters[w] == 0) {
      int failures = 0;
      {
        ChildCollection x(root, TRN_SERVE_ADD);
        if (x.c == nullptr) _exit(100);
        for (const std::string& k : docs[w]) {
          if (SubmitKeys(x.c, ZYN_SUBMIT_ADD, {k}, false) != 0) ++failures;
          usleep(20000);
        }
      }
      _exit(failures > 99 ? 99 : failures);
    }
  }
  // Passes while the submitters work, then until quiet.
  int running = 2;
  while (running > 0) {
    zynMultWorkPass(c);
    for (pid_t& w : submitters) {
      int status = 0;
      if (w > 0 && waitpid(w, &status, WNOHANG) == w) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "submitter " << status;
        w = 0;
        --running;
      }
    }
  }
  EXPECT_EQ(Settle(c), 0) << Messages();
  dir.Write("stop", "");
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> all = docs[0];
  all.insert(all.end(), docs[1].begin(), docs[1].end());
  ExpectIndexedOnce(c, all);
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

// A child that dies (a power cut) at its n-th flush, counted from the start of the pass.
int g_die_at = 0;
const KosSyscalls* g_platform = nullptr;
void DieAtFlush(const PowerCut& cut, int n) {
  cut.Install();
  g_die_at = n;
  static SyscallSwap* swap = nullptr;
  swap = new SyscallSwap();
  g_platform = &swap->platform();
  swap->table().fsync = [](int fd) -> int {
    if (g_die_at != 0 && --g_die_at == 0) raise(SIGKILL);
    return g_platform->fsync(fd);
  };
  swap->Install();
}

TEST_F(WorkProcessesTest, PowerCutAnywhereInAPassIndexesEachDocumentOnce) {
  const std::string root = dir / "coll";
  const std::vector<std::string> keys = Documents("p", 1);
  for (const unsigned seed : {0u, 7u}) {
    PowerCut cut(dir / "shadow", seed);
    // Every flush without unflushed data kept; every ninth one with a random part of it.
    for (int n = 1;; n += seed == 0 ? 1 : 9) {
      SCOPED_TRACE("flush " + std::to_string(n) + " seed " + std::to_string(seed));
      fs::remove_all(root);
      fs::remove_all(dir / "shadow");
      ZynCollection* c = OpenServing();
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(SubmitKeys(c, ZYN_SUBMIT_ADD, keys, false), 0) << Messages();
      ASSERT_EQ(ZynCollectionClose(c), 0);
      cut.StartTree(root);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ZynCollection* w = OpenServing();
        if (w == nullptr) _exit(3);
        DieAtFlush(cut, n);
        Settle(w, 40);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const bool finished = WIFEXITED(status);
      cut.RestoreTree(root);
      // Open, lock and recover; then the passes finish what the cut left.
      recorder.messages.clear();
      c = OpenServing(true);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(zynRvyCollection(c->core, c), 0) << Messages();
      Settle(c);
      // A transaction the cut abandoned goes back to the queue once its expected end passed.
      if (ScratchDir::Read(root + "/trans/data.trn").find("START") != std::string::npos) {
        sleep(2);
        Settle(c);
      }
      ExpectIndexedOnce(c, keys);
      EXPECT_EQ(ZynCollectionClose(c), 0);
      if (finished || n > 300 || HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace zyn_test
