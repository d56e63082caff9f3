// MARR1 paged arrays (resizing, moves, insert and remove, copies, the yield callback) and the
// MEMDX sorted index kept in them.

#include <zyn/marr1.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "runtime/gsv.h"
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Tests a growable array of fixed-size elements kept in pages, and a sorted index of record
// numbers stored in such an array. The array tests cover bounds, zero filling, overlapping moves
// checked against a vector, copies, and a callback that interrupts a move. The index test supplies
// a comparison that looks up each record's key outside the array, so order depends on both. Both
// fixture arrays are freed in TearDown before the session closes, and either may still be null.
class Marr1Test : public SessionTest {
 protected:
  void TearDown() override {
    MARR1_free(gsv, array);
    MARR1_free(gsv, other);
    SessionTest::TearDown();
  }
  // Reads elements as 32-bit values; the tests use it on arrays with 4-byte elements.
  std::vector<uint32_t> Longs(const MARR1* a) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < MARR1_size(gsv, a); ++i) out.push_back(MARR1_get_long(gsv, a, i));
    return out;
  }
  MARR1* array = nullptr;
  MARR1* other = nullptr;
};

TEST_F(Marr1Test, AllocSizesAndBounds) {
  // Starts as a non-null junk value to show that a refused allocation sets the output to null.
  MARR1* bad = reinterpret_cast<MARR1*>(8);
  EXPECT_EQ(MARR1_alloc(gsv, &bad, 4, 0), -2);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(MARR1_alloc(gsv, &bad, 4, MARR1_MAX_ELEMENT + 1), -2);
  ASSERT_EQ(MARR1_alloc(gsv, &array, 1000, 4), 0);
  EXPECT_EQ(MARR1_size(gsv, array), 1000u);
  EXPECT_EQ(MARR1_get_long(gsv, array, 999), 0u);
  ASSERT_EQ(MARR1_set_long(gsv, array, 999, 77), 0);
  EXPECT_EQ(MARR1_get_long(gsv, array, 999), 77u);
  EXPECT_EQ(MARR1_set_long(gsv, array, 1000, 1), -2);  // indexes are checked
  uint32_t v = 5;
  EXPECT_EQ(MARR1_get(gsv, array, 1000, &v), -2);
  EXPECT_EQ(MARR1_get(gsv, array, 999, &v), 4);  // the element size
  EXPECT_EQ(v, 77u);
  // Shrinking and growing again reads zeros where elements were dropped.
  ASSERT_EQ(MARR1_realloc(gsv, array, 990), 0);
  ASSERT_EQ(MARR1_realloc(gsv, array, 1000), 0);
  EXPECT_EQ(MARR1_get_long(gsv, array, 999), 0u);
  ASSERT_EQ(MARR1_alloc(gsv, &other, 3, 1024), 0);  // the largest element: one per page
  char big[1024] = {'x'};
  EXPECT_EQ(MARR1_set(gsv, other, 2, big), 0);
  EXPECT_EQ(MARR1_insert(gsv, other, 0, big), -2);  // moves take elements up to 128 bytes
}

TEST_F(Marr1Test, InsertAndRemove) {
  ASSERT_EQ(MARR1_alloc(gsv, &array, 0, 4), 0);
  for (uint32_t v : {1u, 2u, 3u}) {
    ASSERT_EQ(MARR1_insert(gsv, array, MARR1_size(gsv, array), &v), 0);  // at the count: append
  }
  const uint32_t zero = 0;
  ASSERT_EQ(MARR1_insert(gsv, array, 0, &zero), 0);  // moves all three up
  EXPECT_EQ(Longs(array), (std::vector<uint32_t>{0, 1, 2, 3}));
  // The count is 4, so index 4 would append, but 5 would leave a gap and is refused.
  EXPECT_EQ(MARR1_insert(gsv, array, 5, &zero), -2);
  ASSERT_EQ(MARR1_remove(gsv, array, 1), 0);
  EXPECT_EQ(Longs(array), (std::vector<uint32_t>{0, 2, 3}));
  // Three elements remain. Index 3 is the count, which an insert accepts and a remove does not.
  EXPECT_EQ(MARR1_remove(gsv, array, 3), -2);
}

TEST_F(Marr1Test, MovesAcrossPagesMatchAVector) {
  struct Rec {
    uint32_t a, b, c;
  };
  // At 85 records a page, five pages hold 425, so 500 records reach into a sixth.
  ASSERT_EQ(MARR1_alloc(gsv, &array, 500, sizeof(Rec)), 0);  // 85 per page
  std::vector<Rec> model(500);
  for (uint32_t i = 0; i < 500; ++i) {
    model[i] = {i, i * 2, i * 3};
    ASSERT_EQ(MARR1_set(gsv, array, i, &model[i]), 0);
  }
  // The fixed seed repeats the same sequence of moves on each run, so a failing step can be
  // reproduced.
  std::mt19937 rng(9);
  for (int step = 0; step < 200; ++step) {
    const int32_t n = static_cast<int32_t>(rng() % 120);
    // Keeps the source range inside the array: from + n is at most the size. The target may start
    // up to 49 elements past the end, which makes the array grow.
    const int32_t from = static_cast<int32_t>(rng() % (model.size() - n + 1));
    const int32_t to = static_cast<int32_t>(rng() % (model.size() + 50));
    ASSERT_EQ(MARR1_move(gsv, array, from, to, n), 0);
    // A move of nothing, or onto itself, must leave the size alone even when the target lies past
    // the end, so the model skips it.
    if (n > 0 && from != to) {
      // Growth fills the gap with zeros: with 500 records, moving 20 to position 540 gives a size
      // of 560 and zero records at 500 to 539.
      if (static_cast<size_t>(to + n) > model.size()) model.resize(to + n, Rec{0, 0, 0});
      // The temporary copy gives the right result when source and target overlap. Source records
      // outside the target keep their contents, so a move here is really a copy.
      std::vector<Rec> moved(model.begin() + from, model.begin() + from + n);
      std::copy(moved.begin(), moved.end(), model.begin() + to);
    }
    ASSERT_EQ(MARR1_size(gsv, array), model.size());
  }
  for (uint32_t i = 0; i < model.size(); ++i) {
    Rec r{};
    MARR1_get(gsv, array, i, &r);
    ASSERT_EQ(r.a, model[i].a) << i;
    ASSERT_EQ(r.c, model[i].c) << i;
  }
  EXPECT_EQ(MARR1_move(gsv, array, 0, 10, 0), 0);
  // The source starts at the count, so even one element would be read from past the end.
  EXPECT_EQ(MARR1_move(gsv, array, static_cast<int32_t>(model.size()), 0, 1), -2);
  ASSERT_EQ(MARR1_alloc(gsv, &other, 1, 4), 0);
  // The copy takes over the element size as well: the target was created with 4-byte elements, and
  // MARR1_get below returns the size of Rec.
  ASSERT_EQ(MARR1_copy(gsv, other, array), 0);
  ASSERT_EQ(MARR1_size(gsv, other), model.size());
  Rec r{};
  EXPECT_EQ(MARR1_get(gsv, other, 7, &r), static_cast<int>(sizeof(Rec)));
  EXPECT_EQ(r.b, model[7].b);
}

int g_yields = 0;
int StopOnThird(uintptr_t, int kind) {
  EXPECT_EQ(kind, MARR1_YIELD_KIND);
  // A nonzero return asks for the stop, so the first two calls let the move go on.
  return ++g_yields == 3 ? 1 : 0;
}

TEST_F(Marr1Test, YieldCallbackCanStopAMove) {
  ASSERT_EQ(MARR1_alloc(gsv, &array, 10, 4), 0);
  gsv->yield = StopOnThird;  // no exported call sets the callback
  EXPECT_EQ(MARR1_move(gsv, array, 0, 5, 5), -2);
  EXPECT_EQ(g_yields, 3);
  // Cleared so that later calls in this session, such as the frees in TearDown, do not reach the
  // counting callback.
  gsv->yield = nullptr;
}

// Records are indexes into a vector of keys; the comparison orders by key.
int ByKey(Gsv*, MARR1*, uintptr_t context, uintptr_t key, int32_t record) {
  // The context carries the vector's address, so a later change to a key is visible to the next
  // comparison without touching the index.
  const auto& keys = *reinterpret_cast<const std::vector<int>*>(context);
  const int k = static_cast<int>(key);
  return k < keys[record] ? -1 : k > keys[record] ? 1 : 0;
}

TEST_F(Marr1Test, MemdxKeepsRecordsInKeyOrder) {
  std::vector<int> keys = {50, 10, 30, 30, 70};  // record i has key keys[i]
  const uintptr_t ctx = reinterpret_cast<uintptr_t>(&keys);
  ASSERT_EQ(MARR1_alloc(gsv, &array, 0, 4), 0);
  // 7 is a marker that no lookup on an empty index could produce, which shows whether the outputs
  // were written.
  int32_t pos = 7, rec = 7;
  EXPECT_EQ(MEMDX_find(gsv, array, ByKey, ctx, 10, &pos, &rec), 1);  // empty: outputs alone
  EXPECT_EQ(pos, 7);
  // The last argument picks the operation: 0 removes a record, 1 adds one, 2 moves it to its new
  // place. Removing and moving both need the record to be present.
  EXPECT_EQ(MEMDX_reindex(gsv, array, ByKey, ctx, 0, 50, 0), -2);
  EXPECT_EQ(MEMDX_reindex(gsv, array, ByKey, ctx, 0, 50, 2), -2);
  // Keys 50, 10, 30, 30 build the index as {0}, {1, 0}, {1, 2, 0}, {1, 2, 3, 0}.
  for (int32_t r = 0; r < 4; ++r)
    ASSERT_EQ(MEMDX_reindex(gsv, array, ByKey, ctx, r, keys[r], 1), 0);
  EXPECT_EQ(Longs(array), (std::vector<uint32_t>{1, 2, 3, 0}));  // equal key after the equal one
  struct Case {
    int key, result, pos, rec;
  };
  // A miss returns 1 with the last entry whose key is smaller: 40 gives position 2, record 3, and
  // 5 gives -1 for both as nothing precedes it. Two records share key 30, so -9 marks that row as
  // accepting either.
  const Case cases[] = {{30, 0, -9, -9}, {10, 0, 0, 1}, {50, 0, 3, 0},
                        {5, 1, -1, -1},  {40, 1, 2, 3}, {60, 1, 3, 0}};
  for (const Case& c : cases) {
    pos = rec = -9;
    EXPECT_EQ(MEMDX_find(gsv, array, ByKey, ctx, c.key, &pos, &rec), c.result) << c.key;
    if (c.pos != -9) {
      EXPECT_EQ(pos, c.pos) << c.key;
      EXPECT_EQ(rec, c.rec) << c.key;
    } else {
      EXPECT_EQ(keys[rec], 30);
    }
  }
  int32_t out = -9;
  // This lookup goes by record number and not by key: record 3 sits at position 2 of {1, 2, 3, 0}.
  // Record 4 was not added, hence the 1 below.
  EXPECT_EQ(MEMDX_search(gsv, array, 3, &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(MEMDX_search(gsv, array, 4, &out), 1);
  // The fifth argument selects the mapping: 0 is key to position, 1 record to position, 2 key to
  // record, 3 position to record. Other values, such as 4, are refused.
  EXPECT_EQ(MEMDX_mapindex(gsv, array, ByKey, ctx, 0, 50, &out), 0);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(MEMDX_mapindex(gsv, array, ByKey, ctx, 1, 2, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(MEMDX_mapindex(gsv, array, ByKey, ctx, 2, 10, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(MEMDX_mapindex(gsv, array, ByKey, ctx, 3, 3, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(MEMDX_mapindex(gsv, array, ByKey, ctx, 4, 3, &out), -2);
  // Record 1 moves to the end once its key changes.
  keys[1] = 99;
  ASSERT_EQ(MEMDX_reindex(gsv, array, ByKey, ctx, 1, 99, 2), 0);
  EXPECT_EQ(Longs(array), (std::vector<uint32_t>{2, 3, 0, 1}));
  // The key passed is 0 although record 3 has key 30; removal finds the entry by its record
  // number.
  ASSERT_EQ(MEMDX_reindex(gsv, array, ByKey, ctx, 3, 0, 0), 0);
  EXPECT_EQ(Longs(array), (std::vector<uint32_t>{2, 0, 1}));
  // Record 4 is not in the index, so there is nothing to remove. The next call fails because 7 is
  // no known operation.
  EXPECT_EQ(MEMDX_reindex(gsv, array, ByKey, ctx, 4, 0, 0), -2);
  EXPECT_EQ(MEMDX_reindex(gsv, array, ByKey, ctx, 1, 0, 7), -2);
}

}  // namespace
