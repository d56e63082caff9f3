// Documents by search rank: batch reads over a search's result list and the document of a call
// resolved from a rank.
#include <algorithm>
#include <string>
#include <vector>

#include "api/search_fixture.h"

namespace {

// Checks reading documents by their place in a search's result list, through the batch read and
// through zynDocResolve. Each test makes a search with the fixture's New and, where it needs the
// expected order, takes the ids from Ranked and compares what the calls return against them. The
// batch tests build their records with Over, which keeps the field list in the fixture, so only
// the record from the latest Over call may be used.
class DocSearch : public zyn_test::SearchTest {
 protected:
  ZynDocReadBatchArg Over(ZynSearch* s, uint32_t first, uint32_t count,
                          const std::vector<const char*>& fields) {
    // The record holds only a pointer to the field array. Callers pass a temporary list that is
    // gone once the call returns, so the copy in fields_ keeps b.fields valid until the next Over.
    fields_ = fields;
    ZynDocReadBatchArg b{};
    b.size = sizeof b;
    b.version = ZYN_VERSION;
    b.search = s;
    b.first = first;
    b.count = count;
    b.field_count = static_cast<uint32_t>(fields_.size());
    b.fields = fields_.data();
    return b;
  }
  std::vector<const char*> fields_;
};

TEST_F(DocSearch, BatchOverTheResultList) {
  ZynSearch* s = New(zyn_test::NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  const zyn_test::Ids ranked = Ranked(s);
  ASSERT_EQ(ranked.size(), 3u);
  // Ranks past the list end the batch without an error.
  struct Case {
    uint32_t first;
    uint32_t count;
    uint32_t read;
  } cases[] = {{0, 3, 3}, {0, 100, 3}, {1, 1, 1}, {2, 5, 1}, {3, 4, 0}, {1000, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    ZynDocReadBatchArg b = Over(s, c.first, c.count, {"_ZynDocId", "ZynKgwKey", "_ZynDosType"});
    ZynDocReadBatchInfo* info = nullptr;
    ASSERT_EQ(ZynDocReadBatch(session, &b, &info), 0) << Messages();
    ASSERT_EQ(info->doc_count, c.read);
    for (uint32_t d = 0; d < c.read; ++d) {
      const uint32_t id = ranked[c.first + d];
      // Values lie flat, document by document, with three fields each: for d = 1 the id is
      // values[3], the key values[4] and the type values[5].
      EXPECT_EQ(info->values[d * 3], std::to_string(id));
      // ids and keys run in parallel, so the position of the id gives the index of its key.
      const auto at = std::find(ids.begin(), ids.end(), id) - ids.begin();
      EXPECT_EQ(info->values[d * 3 + 1], keys[at]);
      EXPECT_STREQ(info->values[d * 3 + 2], "txt");
    }
    EXPECT_EQ(ZynDocReadBatchFree(info), 0);
  }
}

TEST_F(DocSearch, BatchRefusalsWithASearch) {
  ZynSearch* s = New(zyn_test::NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  ZynDocReadBatchArg b = Over(s, 0, 2, {"ZynKgwKey"});
  ZynDocReadBatchInfo* info = nullptr;
  // Ids and a search exclude each other.
  uint32_t id = ids[0];
  b.id_count = 1;
  b.ids = &id;
  EXPECT_EQ(ZynDocReadBatch(session, &b, &info), ZYN_E_VALUE);
  // 65536 values at most, counted in 64 bits.
  b = Over(s, 0, 65537, std::vector<const char*>(1, "ZynKgwKey"));
  // The requested count decides, not the three documents the search lists: 65537 ranks times one
  // field is one value too many.
  EXPECT_EQ(ZynDocReadBatch(session, &b, &info), ZYN_E_TOO_LONG);
  // 0x80000000 ranks times two fields is 2^32, which would wrap to 0 in 32 bits and pass the
  // limit.
  b = Over(s, 0, 0x80000000u, std::vector<const char*>(2, "ZynKgwKey"));
  EXPECT_EQ(ZynDocReadBatch(session, &b, &info), ZYN_E_TOO_LONG);
  // Fields beyond the most values of a batch, even for no documents.
  b = Over(s, 0, 0, std::vector<const char*>(65537, "ZynKgwKey"));
  EXPECT_EQ(ZynDocReadBatch(session, &b, &info), ZYN_E_TOO_LONG);
  // A freed search is no handle.
  b = Over(s, 0, 1, {"ZynKgwKey"});
  Free(s);
  EXPECT_EQ(ZynDocReadBatch(session, &b, &info), ZYN_E_HANDLE);
  EXPECT_EQ(info, nullptr);
}

TEST_F(DocSearch, DeletedDocumentsLeaveAnOpenSearch) {
  ZynSearch* s = New(zyn_test::NewRecord("alpha"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Listed(s), 3u);
  ZynDocDeleteArg d{};
  d.size = sizeof d;
  d.version = ZYN_VERSION;
  d.count = 1;
  d.ids = &ids[2];
  ASSERT_EQ(ZynDocDelete(session, &d), 0) << Messages();
  // Ranks are read again from the same search, not from a new one, so the deletion must show in a
  // list that was already complete with three.
  const zyn_test::Ids after = Ranked(s);
  EXPECT_EQ(std::count(after.begin(), after.end(), ids[2]), 0);
  EXPECT_EQ(after.size(), 2u);
}

TEST_F(DocSearch, ResolveFromAnIdOrARank) {
  ZynSearch* s = New(zyn_test::NewRecord("beta"));
  ASSERT_NE(s, nullptr);
  const zyn_test::Ids ranked = Ranked(s);
  ASSERT_EQ(ranked.size(), 3u);
  struct Case {
    const char* name;
    uint32_t id;
    ZynSearch* search;
    uint32_t position;
    int text_required;
    int status;
    uint32_t resolved;
  } cases[] = {
      {"rank 1", 0, s, 1, 0, 0, ranked[1]},
      {"an id wins over the rank", ids[0], s, 2, 0, 0, ids[0]},
      {"an id without a search", ids[3], nullptr, 0, 0, 0, ids[3]},
      {"neither id nor search", 0, nullptr, 0, 0, ZYN_E_MISSING, 0},
      {"no text without a search", ids[3], nullptr, 0, 1, ZYN_E_MISSING, ids[3]},
      {"an id of no collection", 0x7F000001u, nullptr, 0, 0, ZYN_E_NO_DOCUMENT, 0x7F000001u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id goes in and comes out: rank 1 starts from 0 and ends as ranked[1], while a refused
    // call leaves the value it was given.
    uint32_t id = c.id;
    const char* highlight = nullptr;
    ZynCollection* collection = nullptr;
    EXPECT_EQ(
        zynDocResolve(gsv, &id, &highlight, &collection, c.search, c.position, c.text_required),
        c.status);
    EXPECT_EQ(id, c.resolved);
    if (c.status == 0) {
      EXPECT_EQ(collection, coll);
      // The highlight follows the search even when the id decided the document, as in the second
      // case.
      EXPECT_EQ(highlight != nullptr, c.search != nullptr);
    }
  }
}

}  // namespace
