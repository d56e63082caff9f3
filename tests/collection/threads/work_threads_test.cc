// Two writers of one collection: two sessions of one process (each its own session-global state)
// on two threads submit documents and run work passes over the same collection. Their StartWork
// and CommitWork never overlap (the write lock, seen through a lock callback that counts the
// holders of the collection's lock file), and every submission is carried out exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <zyn/trn.h>
#include <zyn/zyn.h>
#include "collection/collection_lib.h"
#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

struct Shared {
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> adds_done{0};
  std::atomic<int> takes{0};
};
Shared* g_shared = nullptr;

bool IsCollectionLock(const char* file) {
  const size_t n = strlen(file);
  return n >= 12 && strcmp(file + n - 12, "collectn.lck") == 0;
}

// The default lock, counting who holds the collection's write lock.
int CountingLock(void* gsv, ZynLockRequestRecord* r) {
  const bool write_lock = IsCollectionLock(r->file);
  if (write_lock && r->operation == ZYN_LOCK_RELEASE) g_shared->holders.fetch_sub(1);
  const int rc = ZynLockDefault(gsv, r);
  if (write_lock && r->operation == ZYN_LOCK_TAKE && rc == 0) {
    g_shared->takes.fetch_add(1);
    if (g_shared->holders.fetch_add(1) != 0) g_shared->overlaps.fetch_add(1);
  }
  return rc;
}

int CountEnds(void*, const ZynCollStatusRecord* r) {
  if (r->event == 1024 && r->one == 2 && r->activity == 0) g_shared->adds_done.fetch_add(1);
  return 0;
}

// One writer: its own session, the collection opened, keys submitted and passes run until the
// log is empty. Failures are counted, not asserted (gtest's assertions belong to the main thread).
void Writer(const std::string& path, int id, int keys, std::atomic<int>* failures) {
  ApiRecorder recorder;
  ZynSessionNewArg sr = TestSessionRecord(&recorder);
  ZynSession* session = nullptr;
  if (ZynSessionNew(&session, &sr) != 0) {
    failures->fetch_add(1);
    return;
  }
  Gsv* gsv = ZynSessionGetGsv(session);
  ZynCollectionOpenArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.path = path.c_str();
  r.lock_callback = CountingLock;
  r.lock_arg = gsv;
  r.status_callback = CountEnds;
  ZynCollection* c = nullptr;
  if (ZynCollectionOpen(session, &c, &r) != 0 || c == nullptr) {
    failures->fetch_add(1);
    ZynSessionFree(session);
    return;
  }
  ZynMode* m = c->policy;
  m->housekeeping_interval = 0xFFFFFFFFu;
  m->maintenance_interval = 0xFFFFFFFFu;
  m->work_interval = 0;
  m->disk_free_interval = 0xFFFFFFFFu;
  m->max_new_docs = 1;
  c->service_level = 0x7FE;
  c->status_mask = 0x0803;
  int quiet = 0;
  for (int i = 0; i < keys || quiet < 3; ++i) {
    if (i < keys) {
      const std::string key = "w" + std::to_string(id) + "-" + std::to_string(i);
      const char* k = key.c_str();
      if (zynWorkQueue(c->core, c, TRN_CMD_ADD, &k, 1, 0, 0, 0) != 0) failures->fetch_add(1);
    }
    const int16_t pass = zynMultWorkPass(c);
    if (pass < 0) failures->fetch_add(1);
    quiet = pass == 0 ? quiet + 1 : 0;
    if (i > keys + 400) break;  // never loops for ever
  }
  if (ZynCollectionClose(c) != 0) failures->fetch_add(1);
  ZynSessionFree(session);
}

class WorkThreadsTest : public ApiSessionTest {};

TEST_F(WorkThreadsTest, TwoWritersNeverOverlapAndDoEverySubmissionOnce) {
  ScratchDir dir;
  const std::string path = dir / "coll";
  {
    ZynCollectionOpenArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.path = path.c_str();
    r.create = ZYN_YES;
    ZynCollection* c = nullptr;
    ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0);
    ASSERT_EQ(ZynCollectionClose(c), 0);
  }
  Shared shared;
  g_shared = &shared;
  constexpr int kKeys = 12;
  std::atomic<int> failures{0};
  std::thread a(Writer, path, 1, kKeys, &failures);
  std::thread b(Writer, path, 2, kKeys, &failures);
  a.join();
  b.join();
  g_shared = nullptr;
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(shared.overlaps.load(), 0);
  EXPECT_EQ(shared.holders.load(), 0);
  EXPECT_GE(shared.takes.load(), 4 * kKeys);  // a StartWork and a CommitWork per addition
  // Every addition ended (a transaction whose work failed ends once more when it is retried).
  EXPECT_GE(shared.adds_done.load(), 2 * kKeys);
  const std::string log = ScratchDir::Read(path + "/trans/data.trn");
  EXPECT_EQ(log.find("SUBMIT"), std::string::npos) << log;
  EXPECT_EQ(log.find("START"), std::string::npos) << log;
  for (const auto& e : std::filesystem::directory_iterator(path + "/work"))
    ADD_FAILURE() << "left in the work folder: " << e.path();
}

}  // namespace
}  // namespace zyn_test
