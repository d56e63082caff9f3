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
