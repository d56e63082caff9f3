// The records of the transaction log (queue order, open counts, growing entry arrays, freeing),
// the command table, the marked part numbers and the transaction lock files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <zyn/trn.h>
#include "collection/collection_fixture.h"
#include "collection/collection_lib.h"
#include "runtime/gsv.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// The table is checked both ways: code to keyword and kind, then keyword back to code. Several
// commands share a kind, so a kind never leads back to one command: ABOUT and CLEAN both have 4. A
// kind of -1 means the command has none.
TEST(TrnCommands, KeywordsKindsAndLookup) {
  struct Case {
    int code;
    const char* keyword;
    int kind;
  };
  const Case cases[] = {
      {0, "UNKNOWN", -1},   {1, "ADD", 0},        {2, "BULKADD", 0},   {3, "UPDATE", 1},
      {4, "BULKUPDATE", 1}, {5, "DEL", 2},        {6, "DELBYID", 2},   {7, "BULKDELETE", 2},
      {8, "ABOUT", 4},      {9, "PURGE", -1},     {10, "BACKUP", 5},   {11, "WORDS", 8},
      {12, "NGRAMS", 9},    {13, "UNKNOWN", -1},  {19, "UNKNOWN", -1}, {20, "OPT", 3},
      {21, "CLEAN", 4},     {22, "LOGCLEAN", -1}, {23, "MRG", 3},      {24, "SQUEEZE", 3},
      {25, "DEFRAG", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_NE(trnCommandKeyword(c.code), nullptr);
    EXPECT_STREQ(trnCommandKeyword(c.code), c.keyword);
    EXPECT_EQ(trnCommandKind(c.code), c.kind);
    // The first code of a keyword: "UNKNOWN" reads as 0.
    EXPECT_EQ(trnCommandLookup(c.keyword), c.code >= 13 && c.code <= 19 ? 0 : c.code);
  }
  // Codes just outside the table give null rather than "UNKNOWN", so callers must tell an
  // out-of-range code from an unnamed one.
  EXPECT_EQ(trnCommandKeyword(-1), nullptr);
  EXPECT_EQ(trnCommandKeyword(26), nullptr);
  // Lookup is case-sensitive, and a keyword it does not find gives -1, distinct from the 0 that
  // "UNKNOWN" gives.
  EXPECT_EQ(trnCommandLookup("add"), -1);
  EXPECT_EQ(trnCommandLookup(""), -1);
  EXPECT_EQ(trnCommandLookup(nullptr), -1);
}

class TrnRecordsTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
  }
  // gtest runs TearDown even after a fatal failure in SetUp, so c can still be null here.
  void TearDown() override {
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    CollectionTest::TearDown();
  }
  // The key is copied to the heap because the record is later handed to the list or to
  // trnRecSubmitFree, which could not release a literal.
  TrnSubmit* Submit(int command, const char* key) {
    TrnSubmit* s = trnRecSubmitNew(gsv);
    s->command = command;
    s->key = HEAP_strcpy(gsv, nullptr, key, HEAP_NO_COLOR);
    return s;
  }
  ZynCollection* c = nullptr;
};

TEST_F(TrnRecordsTest, QueueOrderCountsAndUnlink) {
  TrnList* list = trnListNew(gsv);
  ASSERT_NE(list, nullptr);
  TrnSubmit* s = Submit(TRN_CMD_ADD, "a");
  // trnListAddSubmit takes the address of the pointer and may replace it, so the original address
  // is kept for comparison.
  TrnSubmit* given = s;
  ASSERT_EQ(trnListAddSubmit(list, &s, 1), 0);
  // At the tail the caller gets a fresh zeroed record back.
  ASSERT_NE(s, given);
  EXPECT_EQ(s->key, nullptr);
  EXPECT_EQ(s->command, 0);
  // The list now owns the record it was given; the fresh one belongs to the caller and has to be
  // freed here.
  trnRecSubmitFree(gsv, s);
  s = Submit(TRN_CMD_ADD, "b");
  ASSERT_EQ(trnListAddSubmit(list, &s, 1), 0);
  trnRecSubmitFree(gsv, s);
  TrnSubmit* head = Submit(TRN_CMD_DEL, "front");
  TrnSubmit* keep = head;
  // A last argument of 0 links at the head. The pointer still names the linked record afterwards,
  // so it must not be freed here: the list has it.
  ASSERT_EQ(trnListAddSubmit(list, &head, 0), 0);
  EXPECT_EQ(head, keep);  // at the head the record is linked as it is

  std::string order;
  for (TrnSubmit* p = list->head; p != nullptr; p = p->next) order += std::string(p->key) + ",";
  EXPECT_EQ(order, "front,a,b,");
  EXPECT_STREQ(list->tail->key, "b");
  EXPECT_EQ(list->pending, 3);
  EXPECT_EQ(list->pending_by[TRN_CMD_ADD], 2);
  EXPECT_EQ(list->pending_by[TRN_CMD_DEL], 1);
  EXPECT_NE(list->changed, 0u);

  // Cleared so that the check further down shows the transaction calls setting it, not the
  // submissions above.
  list->changed = 0;
  for (uint32_t n : {4u, 7u}) {
    TrnTrans* t = trnRecTransNew(gsv);
    t->command = TRN_CMD_MRG;
    t->number = n;
    ASSERT_EQ(trnListAddTrans(list, t), 0);
  }
  EXPECT_EQ(list->trans->number, 7u);  // the most recently linked first
  EXPECT_EQ(list->open_by[TRN_CMD_MRG], 2);
  // An unknown number gives null and leaves the counts alone: open_by drops from 2 to 1 only
  // through the unlink that follows.
  EXPECT_EQ(trnListUnlinkTrans(list, 99), nullptr);
  TrnTrans* t = trnListUnlinkTrans(list, 4);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->number, 4u);
  EXPECT_EQ(list->open_by[TRN_CMD_MRG], 1);
  EXPECT_NE(list->changed, 0u);
  // An unlinked transaction belongs to the caller. Number 7 is still linked and goes with the
  // list.
  trnRecFree(gsv, t);
  trnListFree(list);  // the leak checker sees whatever it leaves
}

// One entry fits the slot inside the record, 1025 is one past a step of 1024, and 2500 needs at
// least 3072 slots, the next multiple of 1024.
TEST_F(TrnRecordsTest, EntriesGrowPastTheInlineSlotAndTheFirstStep) {
  struct Case {
    int command;
    int entries;
  };
  for (const Case& k :
       {Case{TRN_CMD_BULKADD, 1}, Case{TRN_CMD_BULKADD, 2500}, Case{TRN_CMD_ADD, 1025}}) {
    SCOPED_TRACE(k.entries);
    TrnTrans* t = trnRecTransNew(gsv);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->part, -1);
    t->command = k.command;
    int64_t total = 0;
    for (int i = 0; i < k.entries; ++i) {
      const std::string key = "k" + std::to_string(i);
      // Each argument gets a different pattern, so arrays that are mixed up or not carried over
      // when they grow show up as wrong values.
      ASSERT_EQ(trnRecEntryAdd(gsv, t, key.c_str(), static_cast<uint16_t>(i % 7), i, i + 1,
                               static_cast<uint8_t>(i & 1)),
                0);
      total += i + 1;
    }
    ASSERT_EQ(t->count, k.entries);
    // First, middle and last: for 2500 entries these are 0, 1250 and 2499, so an entry from before
    // the growth and two from beyond the first 1024 are read back.
    for (int i : {0, k.entries / 2, k.entries - 1}) {
      EXPECT_EQ(std::string(t->keys[i]), "k" + std::to_string(i));
      EXPECT_EQ(t->retries[i], i % 7);
      if (k.command == TRN_CMD_BULKADD) {
        EXPECT_EQ(t->bulk_starts[i], i);
        EXPECT_EQ(t->bulk_counts[i], i + 1);
        EXPECT_EQ(t->bulk_flags[i], i & 1);
      }
    }
    if (k.command == TRN_CMD_BULKADD) {
      EXPECT_EQ(t->bulk_total, total);
      if (k.entries == 1) {
        // A single entry uses the field inside the record, so freeing the record must not release
        // this pointer as a separate block.
        EXPECT_EQ(t->bulk_starts, &t->first_bulk_start);
      }
      EXPECT_EQ(t->bulk_capacity % 1024 == 0 || t->bulk_capacity == 1, true);
    }
    trnRecFree(gsv, t);
  }
}

// Marking 9 raises the highest number from 3 to 9, marking 2 does not lower it, and the second 9
// is not counted again, which leaves two marks.
TEST_F(TrnRecordsTest, MarkedPartsRaiseTheHighestPartNumber) {
  c->highest_part = 3;
  ASSERT_EQ(trnPartMark(c, 9), 0);
  ASSERT_EQ(trnPartMark(c, 2), 0);
  ASSERT_EQ(trnPartMark(c, 9), 0);
  EXPECT_EQ(c->part_mark_count, 2);
  EXPECT_EQ(c->highest_part, 9u);
  EXPECT_EQ(trnPartMarked(c, 2), 1);
  // Part 3 was only the highest number, never marked; the two are kept apart.
  EXPECT_EQ(trnPartMarked(c, 3), 0);
  // The next part number never collides with a part the log names.
  EXPECT_GT(zynPddPartNumberNext(c), 9u);
  for (uint32_t n = 100; n < 300; ++n) ASSERT_EQ(trnPartMark(c, n), 0);
  EXPECT_EQ(trnPartMarked(c, 299), 1);
  trnPartMarksClear(c);
  EXPECT_EQ(trnPartMarked(c, 9), 0);
}

TEST_F(TrnRecordsTest, TransactionLockFiles) {
  const std::string lock = std::string(c->paths[kPathTrans]) + "/00000042.lck";
  EXPECT_EQ(trnLockTest(c->core, c, 42), -2);  // nobody holds it
  ASSERT_EQ(trnLockSet(c->core, c, 42), 0) << Messages();
  EXPECT_TRUE(fs::exists(lock));
  // A result of 0 means the lock is held, and it does so even when the asker is the holder.
  EXPECT_EQ(trnLockTest(c->core, c, 42), 0);
  ASSERT_EQ(trnLockRelease(c->core, c, 42), 0) << Messages();
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(trnLockTest(c->core, c, 42), -2);
  // A stale file that nobody holds is deleted by the test.
  dir.Write("coll/trans/00000043.lck", "");
  EXPECT_EQ(trnLockTest(c->core, c, 43), -2);
  EXPECT_FALSE(fs::exists(std::string(c->paths[kPathTrans]) + "/00000043.lck"));
  // With locking disabled every request succeeds and nothing is ever held.
  c->policy->disable_locking = 1;
  EXPECT_EQ(trnLockSet(c->core, c, 44), 0);
  EXPECT_EQ(trnLockTest(c->core, c, 44), -2);
  EXPECT_EQ(trnLockRelease(c->core, c, 44), 0);
  // Put back before TearDown closes the collection.
  c->policy->disable_locking = 0;
}

}  // namespace
}  // namespace zyn_test
