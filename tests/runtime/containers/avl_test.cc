// AVL range tree: merging, deleting, searching and reading, against a per-key model with the
// tree's self-check on.

#include <zyn/avl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Node data: a pointer to one value per key of the node. Requests carry a pointer to values too
// (or, for reads, to an output vector).
using Values = std::vector<uint32_t>;

// The tree knows only key ranges and leaves the values to five callbacks, which here keep one
// vector per node. A request has the same shape as a node: the tree is given the address of range,
// and the callbacks reach values through AVL_RANGE_DATA, so values must stay directly behind
// range. The tests write, delete, search and read through this pair and compare the ranges and
// values with what they expect.
struct Request {
  AvlRange range;
  Values* values;
};

// Gives a reference, so that Write can store a new vector in the node and Free can clear it. The
// const is cast away because some callbacks get their ranges as const.
Values*& DataOf(const AvlRange* r) {
  return *static_cast<Values**>(AVL_RANGE_DATA(const_cast<AvlRange*>(r)));
}

// Shared by all the tests because the callbacks are plain functions; TearDown sets it back to 0.
int g_fail_writes = 0;  // > 0: the write callback fails

// Offsets count from the start of the node, not from key 0. Removing keys 12 to 14 from the end of
// a node that starts at 10 would come as an offset of 2 or more; a part that does not lie inside
// the vector is refused.
int Cut(Gsv*, AvlRange* node, uint32_t offset, uint32_t length) {
  Values* v = DataOf(node);
  if (v == nullptr || offset + length > v->size()) return -1;
  v->erase(v->begin() + offset, v->begin() + offset + length);
  return 0;
}

int Write(Gsv*, const AvlRange* source, AvlRange* destination, uint32_t, uint32_t source_offset,
          uint32_t destination_offset, uint32_t length) {
  // Fails before anything is allocated or copied, so a failed write leaves the vectors as they
  // were.
  if (g_fail_writes > 0) return -1;
  Values*& d = DataOf(destination);
  // A null pointer marks a node without values; its vector is made here at the length of the node.
  if (d == nullptr) d = new Values(destination->length, 0);
  const Values* s = DataOf(source);
  // A node that takes in more keys gets a longer vector before the values are copied.
  if (destination_offset + length > d->size()) d->resize(destination_offset + length);
  for (uint32_t i = 0; i < length; ++i) (*d)[destination_offset + i] = (*s)[source_offset + i];
  return 0;
}

// Called with a null node for keys the tree does not hold; those places get all ones, which the
// tests write as ~0u.
int Read(Gsv*, AvlRange* request, const AvlRange* node, uint32_t request_offset,
         uint32_t node_offset, uint32_t length) {
  Values* out = DataOf(request);
  for (uint32_t i = 0; i < length; ++i)
    (*out)[request_offset + i] = node == nullptr ? 0xFFFFFFFFu : (*DataOf(node))[node_offset + i];
  return 0;
}

// Notes the length of each piece reported, so the request ends up with one entry per call.
int Count(Gsv*, AvlRange* request, const AvlRange*, uint32_t, uint32_t, uint32_t length) {
  DataOf(request)->push_back(length);
  return 0;
}

// Releases only the vector that Write made, not the node itself.
int Free(Gsv*, AvlRange* node) {
  delete DataOf(node);
  DataOf(node) = nullptr;
  return 0;
}

class AvlTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.debug_flags |= UTL_DEBUG_AVL_CHECK; }
  void TearDown() override {
    // Destroyed before the recorder is examined and while the session still exists, so anything
    // the self-check reports here is seen too.
    AvlDestroy(gsv, tree);
    for (int code = AVL_E_CHECK_PARENT; code <= AVL_E_CHECK_HEIGHT; ++code)
      EXPECT_FALSE(recorder.Has(code)) << "self-check reported " << code;
    g_fail_writes = 0;
    SessionTest::TearDown();
  }
  // Overwrites the pointer without freeing a tree already there, so tests that call it repeatedly
  // destroy the old one first.
  void Make(int32_t limit) {
    ASSERT_EQ(AvlCreate(gsv, &tree, 7, limit, sizeof(Values*), Cut, Write, Read, Count, Free), 0);
  }
  // Writes start..start+length-1 with values base, base+1, ...
  int Put(uint32_t start, uint32_t length, uint32_t base) {
    // The vector goes away when Put returns; that works because the Write callback copies the
    // values into the vector of the node.
    Values v(length);
    for (uint32_t i = 0; i < length; ++i) v[i] = base + i;
    Request r{{start, length}, &v};
    return AvlWrite(gsv, tree, &r.range, 0);
  }
  int Del(uint32_t start, uint32_t length) {
    AvlRange r{start, length};
    return AvlDelete(gsv, tree, &r);
  }
  // Lists the first and last key of each range, so a start of 10 with length 10 becomes {10, 19}.
  // The walk moves the tree's current position and leaves it past the end.
  std::vector<std::pair<uint32_t, uint32_t>> Ranges() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (AvlRange* r = AvlFirst(gsv, tree); r != nullptr; r = AvlNext(gsv, tree))
      out.emplace_back(r->start, r->start + r->length - 1);
    return out;
  }
  using RangeList = std::vector<std::pair<uint32_t, uint32_t>>;
  AvlTree* tree = nullptr;
};

TEST_F(AvlTest, TouchingRangesMergeByLimit) {
  struct Case {
    int32_t limit;
    AvlTest::RangeList want;
  };
  // The limit applies to the length after merging: two touching ranges of 10 keys make 20, which a
  // limit of 15 forbids and a limit of 20 allows.
  const Case cases[] = {
      {AVL_MERGE_NEVER, {{10, 19}, {20, 29}}},
      {AVL_MERGE_ALWAYS, {{10, 29}}},
      {15, {{10, 19}, {20, 29}}},
      {20, {{10, 29}}},
  };
  for (const Case& c : cases) {
    AvlDestroy(gsv, tree);
    Make(c.limit);
    ASSERT_EQ(Put(10, 10, 100), 0);
    ASSERT_EQ(Put(20, 10, 200), 0);
    EXPECT_EQ(Ranges(), c.want) << "limit " << c.limit;
    // Writing on the left side touches too.
    ASSERT_EQ(Put(5, 5, 50), 0);
    // Holds for every limit, as 5..9 comes first whether it is merged or stays on its own.
    EXPECT_EQ(Ranges().front().first, 5u);
  }
}

TEST_F(AvlTest, OverlappingWriteSwallowsNodesAndKeepsTheirTail) {
  Make(AVL_MERGE_NEVER);
  ASSERT_EQ(Put(10, 10, 100), 0);
  ASSERT_EQ(Put(20, 10, 200), 0);
  // AVL_MERGE_NEVER keeps touching ranges apart, but overlapping ones still become one node.
  ASSERT_EQ(Put(5, 20, 1000), 0);  // 5..24
  EXPECT_EQ(Ranges(), (RangeList{{5, 29}}));
  Values out(25);
  Request r{{5, 25}, &out};
  ASSERT_EQ(AvlRead(gsv, tree, &r.range, 0), 0);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(out[i], 1000 + i);
  // Key 25 is at out[20] and was the sixth key of the second write: 200 + (20 - 15) = 205.
  for (uint32_t i = 20; i < 25; ++i) EXPECT_EQ(out[i], 200 + (i - 15));  // keys 25..29
}

TEST_F(AvlTest, WriteInsideANodeOnlyChangesItsData) {
  Make(AVL_MERGE_NEVER);
  ASSERT_EQ(Put(10, 10, 100), 0);
  ASSERT_EQ(Put(12, 3, 7), 0);
  EXPECT_EQ(Ranges(), (RangeList{{10, 19}}));
  Values out(10);
  Request r{{10, 10}, &out};
  ASSERT_EQ(AvlRead(gsv, tree, &r.range, 0), 0);
  EXPECT_EQ(out, (Values{100, 101, 7, 8, 9, 105, 106, 107, 108, 109}));
}

TEST_F(AvlTest, DeleteCutsSplitsAndRemoves) {
  struct Case {
    uint32_t start, length;
    AvlTest::RangeList want;
  };
  // From the node 10..19 the cases take the middle, everything, the head, the tail and nothing.
  // Deleting keys that are not there still returns 0.
  const Case cases[] = {
      {12, 3, {{10, 11}, {15, 19}}}, {10, 10, {}},       {0, 12, {{12, 19}}},
      {15, 10, {{10, 14}}},          {0, 5, {{10, 19}}},
  };
  for (const Case& c : cases) {
    AvlDestroy(gsv, tree);
    Make(AVL_MERGE_NEVER);
    ASSERT_EQ(Put(10, 10, 100), 0);
    ASSERT_EQ(Del(c.start, c.length), 0);
    EXPECT_EQ(Ranges(), c.want) << c.start << "+" << c.length;
  }
  // The split keeps the data of both pieces.
  AvlDestroy(gsv, tree);
  Make(AVL_MERGE_NEVER);
  ASSERT_EQ(Put(10, 10, 100), 0);
  ASSERT_EQ(Del(12, 3), 0);
  Values out(10);
  Request r{{10, 10}, &out};
  // Unlike AvlRead, this call crosses the gap at 12..14 and has Read fill it with ~0u.
  ASSERT_EQ(AvlReadRange(gsv, tree, &r.range), 0);
  EXPECT_EQ(out, (Values{100, 101, ~0u, ~0u, ~0u, 105, 106, 107, 108, 109}));
}

TEST_F(AvlTest, SearchDirections) {
  Make(AVL_MERGE_NEVER);
  ASSERT_EQ(Put(10, 10, 0), 0);
  ASSERT_EQ(Put(30, 10, 0), 0);
  struct Case {
    uint32_t key;
    int direction;
    int64_t want;  // start of the result, -1 for null
  };
  // The nodes are 10..19 and 30..39. A key inside a node finds that node also with AVL_ABOVE, as
  // 39 does. The _OR directions turn to the other side when theirs has nothing: 45 gives 30 and 5
  // gives 10.
  const Case cases[] = {
      {25, AVL_EXACT, -1},    {25, AVL_ABOVE, 30},    {25, AVL_ABOVE_OR, 30}, {25, AVL_BELOW, 10},
      {25, AVL_BELOW_OR, 10}, {45, AVL_ABOVE_OR, 30}, {45, AVL_ABOVE, -1},    {5, AVL_BELOW, -1},
      {5, AVL_BELOW_OR, 10},  {15, AVL_EXACT, 10},    {39, AVL_ABOVE, 30},
  };
  for (const Case& c : cases) {
    AvlRange* r = AvlSearch(gsv, tree, c.key, c.direction);
    EXPECT_EQ(r == nullptr ? -1 : int64_t{r->start}, c.want) << c.key << " dir " << c.direction;
    // A search also sets the current node, to null when nothing was found.
    EXPECT_EQ(AvlCur(gsv, tree), r);
  }
}

TEST_F(AvlTest, ReadWholeAndPartial) {
  Make(AVL_MERGE_NEVER);
  ASSERT_EQ(Put(10, 10, 100), 0);
  Values out(10, 0);
  Request r{{5, 10}, &out};
  EXPECT_EQ(AvlRead(gsv, tree, &r.range, 0), -2);  // 5..14 is not held by one node
  // With the last argument 1 the request is cut down to what the node holds: 5..14 becomes 10..14.
  // The output is filled from the new start, so key 10 is at out[0].
  ASSERT_EQ(AvlRead(gsv, tree, &r.range, 1), 0);
  EXPECT_EQ(r.range.start, 10u);
  EXPECT_EQ(r.range.length, 5u);
  EXPECT_EQ(out[0], 100u);
  EXPECT_EQ(out[4], 104u);
  Request beyond{{15, 10}, &out};
  ASSERT_EQ(AvlRead(gsv, tree, &beyond.range, 1), 0);
  EXPECT_EQ(beyond.range.start, 15u);
  EXPECT_EQ(beyond.range.length, 5u);
  Request none{{20, 5}, &out};
  EXPECT_EQ(AvlRead(gsv, tree, &none.range, 1), -2);
}

TEST_F(AvlTest, BadRangesAndFailingCallbacks) {
  Make(AVL_MERGE_NEVER);
  EXPECT_EQ(Put(10, 0, 0), -2);              // empty
  // 0xFFFFFFF0 + 0x20 would come out as 0x10 in 32 bits.
  EXPECT_EQ(Put(0xFFFFFFF0u, 0x20, 0), -2);  // wraps
  EXPECT_EQ(Del(5, 0), -2);
  ASSERT_EQ(Put(10, 10, 100), 0);
  g_fail_writes = 1;
  EXPECT_EQ(Put(15, 10, 0), -2);  // a merge whose write fails leaves the tree as it was
  EXPECT_EQ(Put(40, 1, 0), -2);   // so does a new leaf
  // Cutting 12..13 out of the middle needs a second node for 14..19, whose values go through the
  // write callback.
  EXPECT_EQ(Del(12, 2), -2);      // the split's write fails
  g_fail_writes = 0;
  EXPECT_EQ(Ranges(), (RangeList{{10, 19}}));
  Values counts;
  Request c{{0, 100}, &counts};
  ASSERT_EQ(AvlCount(gsv, tree, &c.range), 0);
  // Of the 100 keys asked for, only the 10 that are held are reported; gaps do not reach the
  // callback.
  EXPECT_EQ(counts, (Values{10}));
  EXPECT_EQ(AvlInit(gsv, nullptr), -2);
  EXPECT_EQ(AvlNext(gsv, tree), nullptr);  // the walk in Ranges() ran off the end
}

TEST_F(AvlTest, CopyAndDump) {
  Make(AVL_MERGE_NEVER);
  ASSERT_EQ(Put(10, 10, 100), 0);
  ASSERT_EQ(Put(30, 5, 300), 0);
  AvlTree* copy = nullptr;
  ASSERT_EQ(
      AvlCreate(gsv, &copy, 9, AVL_MERGE_NEVER, sizeof(Values*), Cut, Write, Read, Count, Free), 0);
  ASSERT_EQ(AvlCopy(gsv, copy, tree), 0);
  // The copy takes over the ranges but keeps the type it was created with.
  EXPECT_EQ(AvlGetType(gsv, copy), 9u);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (AvlRange* r = AvlFirst(gsv, copy); r != nullptr; r = AvlNext(gsv, copy))
    got.emplace_back(r->start, r->length);
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 10}, {30, 5}}));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AvlDump(gsv, copy), 0);
  const std::string dump = ::testing::internal::GetCapturedStdout();
  // Node addresses differ from run to run, so they are matched by pattern. The second range hangs
  // to the right of the first, which gives the root a balance of 1.
  EXPECT_THAT(dump, ::testing::MatchesRegex(
                        " :: Key: 10, Range: 10, Node: 0x[0-9a-f]+, LL: 0x0, RL: 0x[0-9a-f]+, "
                        "PL: 0x0, Bal: 1, Flag: 0x0\n"
                        "    R:: Key: 30, Range: 5, Node: 0x[0-9a-f]+, LL: 0x0, RL: 0x0, "
                        "PL: 0x[0-9a-f]+, Bal: 0, Flag: 0x1\n"));
  // TearDown destroys only the tree of the fixture.
  AvlDestroy(gsv, copy);
  AvlTree* empty = nullptr;
  // Callbacks may be null here because this tree never gets a node.
  ASSERT_EQ(AvlCreate(gsv, &empty, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_GE(AvlDump(gsv, empty), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "<Empty Tree>\n");
  EXPECT_EQ(AvlFirst(gsv, empty), nullptr);
  AvlDestroy(gsv, empty);
}

// Random writes and deletes against a per-key model; after each step the tree's ranges must be
// disjoint and ordered, hold exactly the model's keys with the model's values, and obey the
// merge limit for touching neighbours.
TEST_F(AvlTest, RandomizedAgainstModel) {
  for (int32_t limit : {AVL_MERGE_NEVER, AVL_MERGE_ALWAYS, 12}) {
    AvlDestroy(gsv, tree);
    tree = nullptr;
    Make(limit);
    std::map<uint32_t, uint32_t> model;
    std::mt19937 rng(1234 + limit);
    for (int step = 0; step < 1500; ++step) {
      // Starts go up to 299 and lengths to 12, so the highest key is 310. The small key space
      // makes overlaps, touching ranges and repeated deletes frequent.
      const uint32_t start = rng() % 300;
      const uint32_t length = 1 + rng() % 12;
      if (rng() % 3 != 0) {
        const uint32_t base = rng() % 100000;
        ASSERT_EQ(Put(start, length, base), 0);
        for (uint32_t i = 0; i < length; ++i) model[start + i] = base + i;
      } else {
        ASSERT_EQ(Del(start, length), 0);
        for (uint32_t i = 0; i < length; ++i) model.erase(start + i);
      }
      std::map<uint32_t, uint32_t> seen;
      int64_t prev_end = -1;
      for (AvlRange* r = AvlFirst(gsv, tree); r != nullptr; r = AvlNext(gsv, tree)) {
        // prev_end is one past the last key of the previous range, so this asks for a start at or
        // after it; equality means that the two ranges touch.
        ASSERT_GT(int64_t{r->start}, prev_end - 1) << "ranges overlap at step " << step;
        if (int64_t{r->start} == prev_end) {
          // With "always merge" no two ranges touch (deletes can leave touching neighbours
          // below a finite limit, so only this case is an invariant).
          ASSERT_NE(limit, AVL_MERGE_ALWAYS);
        }
        const Values* v = DataOf(r);
        ASSERT_NE(v, nullptr);
        // The vector must have grown and shrunk together with the node.
        ASSERT_EQ(v->size(), r->length);
        for (uint32_t i = 0; i < r->length; ++i) seen[r->start + i] = (*v)[i];
        prev_end = int64_t{r->start} + r->length;
      }
      // Comparing whole maps finds missing keys and wrong values as well as keys the tree should
      // no longer hold.
      ASSERT_EQ(seen, model) << "step " << step << " limit " << limit;
    }
    // Covers every key that can occur plus 311..319, which are always a gap.
    Values out(320);
    Request r{{0, 320}, &out};
    ASSERT_EQ(AvlReadRange(gsv, tree, &r.range), 0);
    for (uint32_t k = 0; k < 320; ++k) {
      auto it = model.find(k);
      EXPECT_EQ(out[k], it == model.end() ? 0xFFFFFFFFu : it->second) << k;
    }
  }
}

}  // namespace
