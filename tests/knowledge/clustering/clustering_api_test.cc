// The clustering API's shell: record sizes and versions, the handle and record checks, the
// event bits, and the documents a clustering gathers. Documents of an open collection carry no
// stored features yet, so every document given here counts as one without features.
#include <zyn/clustering.h>

#include <gtest/gtest.h>

#include <stddef.h>

#include "support/api_session.h"

namespace {

ZynClusteringNewArg NewRecord() {
  ZynClusteringNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  return r;
}

class ClusteringApiTest : public zyn_test::ApiSessionTest {};

TEST(ClusteringRecords, LayoutWithPointerWideHandles) {
  EXPECT_EQ(offsetof(ZynClusteringNewArg, value), 4u);
  EXPECT_EQ(offsetof(ZynClusteringNewArg, search), 8u);
  EXPECT_EQ(offsetof(ZynClusteringNewArg, keys) % sizeof(void*), 0u);
  EXPECT_EQ(offsetof(ZynClusteringInfo, heap), sizeof(void*));
  EXPECT_EQ(offsetof(ZynClusterRecord, id), 4u);
  EXPECT_EQ(offsetof(ZynClusterRecord, flags), 6u);
  EXPECT_EQ(offsetof(ZynClusterRecord, documents), 8u);
  EXPECT_EQ(offsetof(ZynClusteringProgress, session), sizeof(void*));
}

TEST(ClusteringEvents, CodeBitsBecomeEventBits) {
  struct Case {
    int code;
    uint16_t bits;
  };
  const Case cases[] = {{2, 1}, {4, 4}, {9, 10}, {12, 12}, {1, 2}, {3, 3}, {8, 8}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(zynClusterEventBits(c.code), c.bits) << c.code;
}

TEST_F(ClusteringApiTest, RecordAndHandleChecks) {
  ZynClustering* c = reinterpret_cast<ZynClustering*>(1);
  ZynClusteringNewArg r = NewRecord();
  r.key_count = 1;
  EXPECT_EQ(ZynClusteringNew(session, nullptr, &r), ZYN_E_VALUE);
  EXPECT_EQ(ZynClusteringNew(nullptr, &c, &r), ZYN_E_HANDLE);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(ZynClusteringNew(session, &c, nullptr), ZYN_E_RECORD);
  r.size = sizeof r - 4;
  EXPECT_EQ(ZynClusteringNew(session, &c, &r), ZYN_E_RECORD);
  r.size = sizeof r;
  r.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynClusteringNew(session, &c, &r), ZYN_E_VERSION);
  // A session handle that is no clustering object, and a block that is no info block.
  EXPECT_EQ(ZynClusteringFree(reinterpret_cast<ZynClustering*>(session)), ZYN_E_HANDLE);
  EXPECT_EQ(ZynClusteringFree(nullptr), ZYN_E_HANDLE);
  ZynClusteringInfoArg info{};
  info.size = sizeof info;
  info.version = ZYN_VERSION;
  ZynClusteringInfo* block = reinterpret_cast<ZynClusteringInfo*>(1);
  EXPECT_EQ(ZynClusteringGetInfo(nullptr, &info, &block), ZYN_E_HANDLE);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(ZynClusteringGetInfoFree(nullptr), ZYN_E_RECORD);
}

TEST_F(ClusteringApiTest, NeitherSearchNorKeys) {
  ZynClustering* c = nullptr;
  ZynClusteringNewArg r = NewRecord();
  EXPECT_EQ(ZynClusteringNew(session, &c, &r), ZYN_E_MISSING);
  EXPECT_EQ(c, nullptr);
}

TEST_F(ClusteringApiTest, SearchWithoutADocumentList) {
  // Any search pointer stands for one whose results are not listed (searches are not built).
  ZynClustering* c = nullptr;
  ZynClusteringNewArg r = NewRecord();
  r.search = reinterpret_cast<ZynSearch*>(&r);
  EXPECT_EQ(ZynClusteringNew(session, &c, &r), ZYN_E_HANDLE);
  EXPECT_EQ(c, nullptr);
}

TEST_F(ClusteringApiTest, DocumentsWithoutFeaturesFailTheRunAndFreeTheObject) {
  const uint32_t keys[] = {30, 10, 20};
  ZynClustering* c = nullptr;
  ZynClusteringNewArg r = NewRecord();
  r.keys = keys;
  r.key_count = 3;
  struct Seen {
    int calls = 0;
    uint16_t events = 0;
    int16_t status = 0;
    uint32_t documents = 99;
  } seen;
  r.callback = [](uintptr_t argument, ZynClusteringProgress* p) {
    auto* s = reinterpret_cast<Seen*>(argument);
    ++s->calls;
    s->events = p->events;
    s->status = p->status;
    s->documents = p->documents;
    EXPECT_EQ(p->size, sizeof(ZynClusteringProgress));
    return 0;
  };
  r.callback_arg = reinterpret_cast<uintptr_t>(&seen);
  r.event_mask = 0xFFFF;
  EXPECT_LT(ZynClusteringNew(session, &c, &r), 0);
  EXPECT_EQ(c, nullptr);
  // Only the failure is reported (event 2, bit 1).
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.events, 1);
  EXPECT_LT(seen.status, 0);
  EXPECT_EQ(recorder.Count("None of the documents to cluster has features"), 1);
}

TEST_F(ClusteringApiTest, AFreeFromTheProgressCallbackWaitsForTheCallToEnd) {
  const uint32_t keys[] = {5, 6};
  ZynClustering* c = nullptr;
  ZynClusteringNewArg r = NewRecord();
  r.keys = keys;
  r.key_count = 2;
  int16_t freed = 99;
  r.callback = [](uintptr_t argument, ZynClusteringProgress* p) {
    *reinterpret_cast<int16_t*>(argument) = ZynClusteringFree(p->clustering);
    return 0;
  };
  r.callback_arg = reinterpret_cast<uintptr_t>(&freed);
  r.event_mask = 1;  // the failure
  EXPECT_LT(ZynClusteringNew(session, &c, &r), 0);
  EXPECT_EQ(freed, 0);  // deferred: the call still uses the object
  EXPECT_EQ(c, nullptr);
}

TEST_F(ClusteringApiTest, KeysAreSortedWithTheirPositions) {
  const uint32_t keys[] = {30, 10, 20, 10};
  uint32_t* sorted = nullptr;
  uint32_t* ids = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(zynClusterDocsFromKeys(gsv, keys, 4, &sorted, &ids, &n), 0);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::vector<uint32_t>(sorted, sorted + 4), (std::vector<uint32_t>{10, 10, 20, 30}));
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 4), (std::vector<uint32_t>{1, 3, 2, 0}));
  HEAP_free_huge(gsv, nullptr, sorted);
  HEAP_free_huge(gsv, nullptr, ids);
}

}  // namespace

namespace {

// A session with threads, the API semaphore and tasks: a clustering asked to run in the
// background becomes the task "ClusterAnalysis" under the session's root task.
class ClusteringTaskApiTest : public zyn_test::ApiSessionTest {
 protected:
  void Configure(ZynSessionNewArg& r) override {
    r.thread_flags = ZYN_THREADS | ZYN_API_SEMA | ZYN_TASKS;
  }
};

TEST_F(ClusteringTaskApiTest, BackgroundRunGetInfoAndACancellingFree) {
  const uint32_t keys[] = {30, 10, 20};
  ZynClusteringNewArg r = NewRecord();
  r.value = 77;
  r.keys = keys;
  r.key_count = 3;
  r.background = ZYN_YES;
  ZynClustering* c = nullptr;
  ASSERT_EQ(ZynClusteringNew(session, &c, &r), 0);
  ASSERT_NE(c, nullptr);

  ZynClusteringInfoArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  ZynClusteringInfo* block = nullptr;
  a.size = sizeof a - 4;
  EXPECT_EQ(ZynClusteringGetInfo(c, &a, &block), ZYN_E_RECORD);
  a.size = sizeof a;
  a.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynClusteringGetInfo(c, &a, &block), ZYN_E_VERSION);
  a.version = ZYN_VERSION;
  // Counters only, while the task has not run: nothing clustered yet.
  ASSERT_EQ(ZynClusteringGetInfo(c, &a, &block), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, sizeof(ZynClusteringInfo));
  EXPECT_EQ(block->version, ZYN_VERSION);
  EXPECT_EQ(block->clustering, c);
  EXPECT_EQ(block->session, session);
  EXPECT_EQ(block->value, 77u);
  EXPECT_EQ(block->clusters, 0u);
  EXPECT_EQ(block->record_count, 0u);
  EXPECT_EQ(block->records, nullptr);
  EXPECT_EQ(ZynClusteringGetInfoFree(block), 0);
  // The clusters of the state reached, and one unknown cluster: no records.
  a.clusters = ZYN_YES;
  a.cluster_id = 5;
  a.most_features = 10;
  a.most_documents = 10;
  ASSERT_EQ(ZynClusteringGetInfo(c, &a, &block), 0);
  EXPECT_EQ(block->record_count, 0u);
  EXPECT_EQ(ZynClusteringGetInfoFree(block), 0);
  // A callback receives the block and the status, and owns the block.
  struct Got {
    ZynClusteringInfo* block = nullptr;
    int status = 99;
  } got;
  a.callback = [](uintptr_t argument, ZynClusteringInfo* b, int status) {
    auto* g = reinterpret_cast<Got*>(argument);
    g->block = b;
    g->status = status;
    return 0;
  };
  a.callback_arg = reinterpret_cast<uintptr_t>(&got);
  EXPECT_EQ(ZynClusteringGetInfo(c, &a, nullptr), 0);
  ASSERT_NE(got.block, nullptr);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(ZynClusteringGetInfoFree(got.block), 0);
  // Neither out-pointer nor callback: the block goes at once.
  a.callback = nullptr;
  EXPECT_EQ(ZynClusteringGetInfo(c, &a, nullptr), 0);
  // The free cancels the task and waits for it to end.
  EXPECT_EQ(ZynClusteringFree(c), 0);
  EXPECT_EQ(ZynClusteringFree(c), ZYN_E_HANDLE);
  // The task ran while the free waited for it: its load found no features and said so.
  EXPECT_EQ(recorder.Count("None of the documents to cluster has features"), 1);
}

}  // namespace
