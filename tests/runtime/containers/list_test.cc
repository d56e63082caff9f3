// LIST: positions, membership, iteration, conversion to and from arrays, and the checks.

#include <zyn/list.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <vector>

#include <zyn/heap.h>
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Exercises a list of pointer-sized values through its public calls: edits by position,
// membership, an iteration its callback can stop, and conversion to and from arrays. Each fixture
// test builds its list in one shared member, and TearDown destroys it while the session is still
// open. Bad positions come back as error results in the fixture tests, whereas the death test
// clears a debug flag and expects the same kind of mistake to end a child process.
class ListTest : public SessionTest {
 protected:
  void TearDown() override {
    if (list != nullptr) LIST_destroy(gsv, list);
    SessionTest::TearDown();
  }
  // Reads by position, so a comparison with the result checks order and count as well as the
  // values.
  std::vector<uintptr_t> All() {
    std::vector<uintptr_t> out;
    for (int32_t i = 0; i < LIST_size(gsv, list); ++i) out.push_back(LIST_get(gsv, list, i));
    return out;
  }
  LIST* list = nullptr;
};

TEST_F(ListTest, InsertRemoveReplaceByPosition) {
  list = LIST_create(gsv, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(LIST_heap(gsv, list), nullptr);
  ASSERT_EQ(LIST_append(gsv, list, 2), 0);
  ASSERT_EQ(LIST_insert(gsv, list, 0, 1), 0);
  // A position equal to the count appends: {1, 2} becomes {1, 2, 4}. The next insert uses position
  // 2 again and lands before the 4.
  ASSERT_EQ(LIST_insert(gsv, list, 2, 4), 0);
  ASSERT_EQ(LIST_insert(gsv, list, 2, 3), 0);
  EXPECT_EQ(All(), (std::vector<uintptr_t>{1, 2, 3, 4}));
  ASSERT_EQ(LIST_replace(gsv, list, 3, 40), 0);
  ASSERT_EQ(LIST_remove(gsv, list, 0), 0);
  EXPECT_EQ(All(), (std::vector<uintptr_t>{2, 3, 40}));
  ASSERT_EQ(LIST_append(gsv, list, 5), 0);  // the last link survived the removals
  EXPECT_EQ(All(), (std::vector<uintptr_t>{2, 3, 40, 5}));
  EXPECT_EQ(LIST_member(gsv, list, 40), 2);
  EXPECT_EQ(LIST_member(gsv, list, 41), -2);
  // Emptying from the front and then appending checks that the list is usable again after its last
  // item has gone.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(LIST_remove(gsv, list, 0), 0);
  EXPECT_EQ(LIST_size(gsv, list), 0);
  ASSERT_EQ(LIST_append(gsv, list, 9), 0);
  EXPECT_EQ(All(), (std::vector<uintptr_t>{9}));
}

int StopAtThird(Gsv*, uintptr_t value, uintptr_t argument, int32_t position) {
  auto* seen = reinterpret_cast<std::vector<uintptr_t>*>(argument);
  seen->push_back(value);
  // Returning 0 ends the iteration, so position 2, the third value, is the last one seen.
  return position == 2 ? 0 : 1;
}

TEST_F(ListTest, IterateStopsAtTheFirstZero) {
  const uintptr_t values[] = {10, 20, 30, 40};
  list = LIST_arr2(gsv, values, 4, nullptr);
  ASSERT_NE(list, nullptr);
  std::vector<uintptr_t> seen;
  // The result is the position at which the callback stopped; 40 is not visited.
  EXPECT_EQ(LIST_iterate(gsv, list, StopAtThird, reinterpret_cast<uintptr_t>(&seen)), 2);
  EXPECT_EQ(seen, (std::vector<uintptr_t>{10, 20, 30}));
  LIST* empty = LIST_create(gsv, nullptr);
  // With no item to stop at there is no position to return, hence -2.
  EXPECT_EQ(LIST_iterate(gsv, empty, StopAtThird, reinterpret_cast<uintptr_t>(&seen)), -2);
  LIST_destroy(gsv, empty);
}

TEST_F(ListTest, ValuesArePointerSized) {
  HEAP* heap = HEAP_create(gsv, 0, 0, "list test");
  ASSERT_NE(heap, nullptr);
  list = LIST_create(gsv, heap);
  ASSERT_NE(list, nullptr);
  void* a = HEAP_alloc(gsv, heap, 16, HEAP_NO_COLOR);
  void* b = HEAP_alloc(gsv, heap, 16, HEAP_NO_COLOR);
  ASSERT_EQ(LIST_append(gsv, list, reinterpret_cast<uintptr_t>(a)), 0);
  ASSERT_EQ(LIST_append(gsv, list, reinterpret_cast<uintptr_t>(b)), 0);
  EXPECT_EQ(LIST_get(gsv, list, 1), reinterpret_cast<uintptr_t>(b));
  uintptr_t* arr = LIST_2arr(gsv, list);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr[0], reinterpret_cast<uintptr_t>(a));
  EXPECT_EQ(arr[2], 0u);
  // The array came from the list's heap and goes back to that heap. For a list created without
  // one, the next test passes nullptr here.
  HEAP_free_huge(gsv, heap, arr);
  EXPECT_EQ(LIST_empty(gsv, list), 0);  // frees a and b as blocks of the heap
  EXPECT_EQ(LIST_size(gsv, list), 0);
  // The list goes before the heap it was created on, and the member is cleared so that TearDown
  // does not destroy it a second time.
  LIST_destroy(gsv, list);
  list = nullptr;
  HEAP_destroy(gsv, heap);
}

TEST_F(ListTest, ToArrayHasAFixedItemLimit) {
  list = LIST_create(gsv, nullptr);
  // Storing i + 1 keeps every value nonzero, so the closing 0 of the array can be told from an
  // item.
  for (uint32_t i = 0; i < LIST_2ARR_MAX_ITEMS; ++i) ASSERT_EQ(LIST_append(gsv, list, i + 1), 0);
  uintptr_t* arr = LIST_2arr(gsv, list);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr[LIST_2ARR_MAX_ITEMS - 1], LIST_2ARR_MAX_ITEMS);
  EXPECT_EQ(arr[LIST_2ARR_MAX_ITEMS], 0u);
  HEAP_free_huge(gsv, nullptr, arr);
  // One item over the limit makes the conversion fail with nullptr instead of returning a
  // shortened array.
  ASSERT_EQ(LIST_append(gsv, list, 0), 0);
  EXPECT_EQ(LIST_2arr(gsv, list), nullptr);
}

TEST_F(ListTest, BadPositionsAreReportedProgrammingErrors) {
  list = LIST_create(gsv, nullptr);
  ASSERT_EQ(LIST_append(gsv, list, 1), 0);
  struct Case {
    const char* what;
    int result;
  };
  // The calls run here, in row order, while the array is initialized. With one item stored,
  // position 1 is valid for an insert but not for remove, replace or get.
  const Case cases[] = {
      {"insert past the count", LIST_insert(gsv, list, 2, 5)},
      {"insert below 0", LIST_insert(gsv, list, -1, 5)},
      {"remove at the count", LIST_remove(gsv, list, 1)},
      {"replace at the count", LIST_replace(gsv, list, 1, 5)},
      {"get at the count", static_cast<int>(LIST_get(gsv, list, 1))},
  };
  // LIST_get returns a value and not a status, so its failure reads as 0; the first letter of the
  // text picks out that row.
  for (const Case& c : cases) EXPECT_EQ(c.result, c.what[0] == 'g' ? 0 : -2) << c.what;
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
  EXPECT_EQ(All(), (std::vector<uintptr_t>{1}));
}

TEST(ListDeathTest, BadPositionEndsTheProcessWithoutTheDebugFlag) {
  zyn_test::Recorder recorder;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  init.debug_flags &= ~UTL_DEBUG_NO_EXIT;
  // The session is created inside the statement because that runs in a child process. The
  // predicate wants a normal exit with a nonzero status, so death by a signal would fail the test.
  EXPECT_EXIT(
      {
        Gsv* gsv = nullptr;
        UTL_init(&gsv, nullptr, nullptr, 0, &init);
        LIST* list = LIST_create(gsv, nullptr);
        LIST_remove(gsv, list, 0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
}

}  // namespace
