// Work lists: growth (256 entries first, then doubling), copies of names freed with the list,
// the index of the entries with a value sorted as unsigned numbers, the marking of duplicate
// names (all but the latest), fills that leave nothing behind, and lists on a caller's heap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

class WorkListTest : public SessionTest {
 protected:
  void TearDown() override {
    DocPrepWorkFree(list_);
    list_ = nullptr;
    SessionTest::TearDown();
  }
  DocPrepWork* New(HEAP* heap = nullptr) {
    EXPECT_EQ(DocPrepWorkNew(gsv, heap, 42, nullptr, &list_), 0);
    return list_;
  }
  static uintptr_t Name(const char* text) { return reinterpret_cast<uintptr_t>(text); }
  DocPrepWork* list_ = nullptr;
};

TEST_F(WorkListTest, NewListDefaults) {
  DocPrepWork* w = New();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->session, gsv);
  EXPECT_EQ(w->context, 42u);
  EXPECT_EQ(w->first_percent, 1);
  EXPECT_EQ(w->last_percent, 99);
  EXPECT_EQ(w->flags, DOC_PREP_OWN_HEAP);
  EXPECT_EQ(w->count, 0u);
  DocPrepWorkFree(nullptr);
  EXPECT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, nullptr), -2);
}

TEST_F(WorkListTest, GrowsTo256ThenDoubles) {
  DocPrepWork* w = New();
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(DocPrepWorkAdd(w, 0, i + 1, i + 1, nullptr), 0);
  EXPECT_EQ(w->capacity, 256u);
  DocPrepEntry* e = nullptr;
  ASSERT_EQ(DocPrepWorkAdd(w, 0, 257, 257, &e), 0);
  EXPECT_EQ(w->capacity, 512u);
  EXPECT_EQ(w->count, 257u);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, &w->entries[256]);
  EXPECT_EQ(e->key, 257u);
  EXPECT_EQ(e->flags, DOC_PREP_VALUE);
}

// A value of 0 leaves the entry without one and the list no more "every entry has a value";
// each add makes the index invalid.
TEST_F(WorkListTest, ValuesAndIndex) {
  DocPrepWork* w = New();
  w->flags |= DOC_PREP_ALL_VALUES;
  ASSERT_EQ(DocPrepWorkAdd(w, 0x10, 1, 3, nullptr), 0);
  EXPECT_TRUE(w->flags & DOC_PREP_ALL_VALUES);
  ASSERT_EQ(DocPrepWorkAdd(w, 0, 2, 0, nullptr), 0);
  EXPECT_FALSE(w->flags & DOC_PREP_ALL_VALUES);
  EXPECT_EQ(w->entries[0].flags, 0x10 | DOC_PREP_VALUE);
  EXPECT_EQ(w->entries[1].flags, 0);
  ASSERT_EQ(DocPrepWorkAdd(w, 0, 3, 1, nullptr), 0);
  ASSERT_EQ(DocPrepWorkAdd(w, 0, 4, 0xFFFFFFF0u, nullptr), 0);
  ASSERT_EQ(DocPrepWorkAdd(w, 0, 5, 2, nullptr), 0);
  ASSERT_EQ(DocPrepWorkIndex(w), 0);
  EXPECT_TRUE(w->flags & DOC_PREP_INDEXED);
  ASSERT_EQ(w->index_count, 4u);
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < w->index_count; ++i) values.push_back(w->index[i]->value);
  EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 3, 0xFFFFFFF0u}));
  ASSERT_EQ(DocPrepWorkAdd(w, 0, 6, 7, nullptr), 0);
  EXPECT_FALSE(w->flags & DOC_PREP_INDEXED);
  EXPECT_EQ(w->index, nullptr);
  EXPECT_EQ(w->index_count, 0u);
}

// Names are copies of their own (freed with the list: the sanitizers see any that is not).
TEST_F(WorkListTest, NamesAreCopied) {
  DocPrepWork* w = New();
  std::string a = "alpha", b = "beta";
  const uintptr_t names[2] = {Name(a.c_str()), Name(b.c_str())};
  ASSERT_EQ(DocPrepWorkFill(w, static_cast<int16_t>(0x8000), 2, names), 0);
  a[0] = b[0] = 'X';
  EXPECT_STREQ(reinterpret_cast<const char*>(w->entries[0].key), "alpha");
  EXPECT_STREQ(reinterpret_cast<const char*>(w->entries[1].key), "beta");
  EXPECT_TRUE(w->entries[0].flags & DOC_PREP_NAME);
  ASSERT_EQ(DocPrepWorkAdd(w, DOC_PREP_NAME, Name("gamma"), 0, nullptr), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(w->entries[2].key), "gamma");
  // A fill replaces everything (the old copies go).
  const uintptr_t keys[3] = {7, 8, 9};
  ASSERT_EQ(DocPrepWorkFill(w, 0x20, 3, keys), 0);
  EXPECT_EQ(w->count, 3u);
  EXPECT_EQ(w->capacity, 3u);
  EXPECT_EQ(w->entries[2].key, 9u);
  EXPECT_EQ(w->entries[2].flags, 0x20);
}

TEST_F(WorkListTest, DedupMarksAllButTheLatest) {
  DocPrepWork* w = New();
  for (const char* n : {"a", "b", "a", "c", "b", "b"})
    ASSERT_EQ(DocPrepWorkAdd(w, DOC_PREP_NAME, Name(n), 0, nullptr), 0);
  ASSERT_EQ(DocPrepWorkDedup(w), 0);
  std::vector<uint16_t> flags;
  for (uint32_t i = 0; i < w->count; ++i)
    flags.push_back(static_cast<uint16_t>(w->entries[i].flags & ~DOC_PREP_NAME));
  EXPECT_EQ(flags, (std::vector<uint16_t>{DOC_PREP_DUPLICATE, DOC_PREP_DUPLICATE, 0, 0,
                                          DOC_PREP_DUPLICATE, 0}));
}

// On the caller's heap the list frees its own blocks and leaves the heap.
TEST_F(WorkListTest, CallersHeap) {
  HEAP* heap = HEAP_create(gsv, 0, 0, "caller");
  ASSERT_NE(heap, nullptr);
  DocPrepWork* w = nullptr;
  ASSERT_EQ(DocPrepWorkNew(gsv, heap, 0, nullptr, &w), 0);
  EXPECT_EQ(w->flags & DOC_PREP_OWN_HEAP, 0);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(DocPrepWorkAdd(w, DOC_PREP_NAME, Name("n"), 1, nullptr), 0);
  ASSERT_EQ(DocPrepWorkIndex(w), 0);
  const uint32_t before = HEAP_size(gsv, heap);
  EXPECT_GT(before, 0u);
  DocPrepWorkFree(w);
  EXPECT_EQ(HEAP_check(gsv, heap, 1), 0);
  HEAP_destroy(gsv, heap);
}

}  // namespace
