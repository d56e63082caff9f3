// Result lists: the choice of kind, creation, adding partitions, the default tree methods, the
// array kind and the sorted kind's edge cases; the document lists' accessors of an inner result
// list.
#include <vector>

#include "tests/retrieval/rsl/rsl_test_util.h"

namespace {

using zyn_test::RslSessionTest;
using zyn_test::ScoreSpec;

class RslTest : public RslSessionTest {
 protected:
  // A sorted list with 16-bit scores (stored and reported) and the query field "$Q".
  Rsl* Sorted(int32_t limit = 0, uint16_t flags = 0, const char* query = "$Q", uint8_t stored = 16,
              uint8_t reported = 16) {
    Rsl* list = nullptr;
    EXPECT_EQ(RslNew(gsv, RslKindSorted(), &list, owner, query, "", nullptr, flags, limit, stored,
                     reported),
              0);
    return list;
  }
  std::vector<uint32_t> Listing(Rsl* list) {
    std::vector<uint32_t> out;
    for (uint32_t p = 0; p < list->listed; ++p) {
      uint32_t key = 0;
      EXPECT_EQ(list->kind->read_entry(gsv, list, static_cast<int32_t>(p), &key), 0);
      out.push_back(key);
    }
    return out;
  }
  // Adds documents first..first+n-1 of the partition at base, all of one 16-bit score, in
  // falling document order.
  int Add(Rsl* list, uint32_t base, uint16_t n, uint16_t score) {
    std::vector<uint16_t> docs(n), scores(65536, 0);
    for (uint16_t i = 0; i < n; ++i) {
      docs[i] = static_cast<uint16_t>(n - 1 - i);
      scores[docs[i]] = score;
      store.values[{base + docs[i], "$Q"}] = score;
    }
    return RslAddPartition(gsv, list, docs.data(), base, n, n, scores.data());
  }
};

// A sort by score alone lists through the sorted kind; named keys, a second key, ties ordered
// further and 32-bit scores kept in a query field list through the tree kind.
TEST_F(RslTest, ChoiceOfKind) {
  struct Row {
    ScoreSpec spec;
    const char* second;  // a second key's name, or null
    uint8_t stored;
    const char* query;
    uint16_t ties;
    uint32_t kind;
    uint32_t flags;
  };
  std::vector<Row> rows = {
      {ScoreSpec(true), nullptr, 16, "$Q", 0, RSL_KIND_SORTED, 0},
      {ScoreSpec(false), nullptr, 16, "$Q", 0, RSL_KIND_SORTED, RSL_RISING},
      {ScoreSpec(true), nullptr, 16, "$Q", 1, RSL_KIND_SORTED, RSL_TIES_RISING},
      {ScoreSpec(false), nullptr, 8, "", 1, RSL_KIND_SORTED, RSL_RISING | RSL_TIES_RISING},
      {ScoreSpec(true), nullptr, 32, "", 0, RSL_KIND_SORTED, 0},     // 32-bit without a query field
      {ScoreSpec(true), nullptr, 32, "$Q", 0, RSL_KIND_TREE, 0},     // with one
      {ScoreSpec(true, 2), nullptr, 16, "$Q", 0, RSL_KIND_TREE, 0},  // ties ordered further
      {ScoreSpec(true), "TITLE", 16, "$Q", 1, RSL_KIND_TREE, 0},     // a second key
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    Row& r = rows[i];
    SortSpecEntry spec[3] = {r.spec.entries[0], {}, {}};
    spec[1].name = r.second;
    Rsl* list = nullptr;
    ASSERT_EQ(RslChoose(gsv, &list, owner, r.query, "", spec, r.ties, 0, r.stored, r.stored), 0)
        << i;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind->kind, r.kind) << i;
    EXPECT_EQ(list->flags, r.flags) << i;
    if (r.kind == RSL_KIND_TREE) {
      // The score key is dropped without a query field.
      EXPECT_EQ(reinterpret_cast<Lrsl*>(list)->key_count, r.second != nullptr ? 2u : 1u) << i;
    }
    RslFree(gsv, list);
  }
  // A named first key; the score key of a search without a query is dropped.
  SortSpecEntry named[3] = {{"TITLE", 0, nullptr, nullptr, 0}, {"", 1, nullptr, nullptr, 0}, {}};
  Rsl* list = nullptr;
  ASSERT_EQ(RslChoose(gsv, &list, owner, "", "", named, 0, 0, 16, 16), 0);
  EXPECT_EQ(list->kind->kind, uint32_t{RSL_KIND_TREE});
  EXPECT_EQ(reinterpret_cast<Lrsl*>(list)->key_count, 1u);
  RslFree(gsv, list);
}

TEST_F(RslTest, CreationLimitsAndNames) {
  Rsl* list = Sorted(0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->limit, 500u);
  EXPECT_STREQ(list->primary, "$Q");
  RslFree(gsv, list);
  // A name of 31 characters is kept whole; one of 32 is refused, never cut.
  const std::string ok = "$" + std::string(30, 'a');
  const std::string too_long = "$" + std::string(31, 'a');
  list = Sorted(10, 0, ok.c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list->primary), ok);
  RslFree(gsv, list);
  Rsl* none = reinterpret_cast<Rsl*>(1);
  EXPECT_EQ(RslNew(gsv, RslKindSorted(), &none, owner, too_long.c_str(), "", nullptr, 0, 0, 16, 16),
            -2);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(recorder.Has(RSL_E_NAME_LONG));
}

TEST_F(RslTest, PartitionsAreListedAtFirstAndAfterUpdates) {
  Rsl* list = Sorted(0);
  // No hits: only the counters move.
  EXPECT_EQ(RslAddPartition(gsv, list, nullptr, 0x10000, 0, 7, nullptr), 0);
  EXPECT_EQ(list->partitions, 1u);
  EXPECT_EQ(list->candidates, 7u);
  EXPECT_EQ(list->compress_candidates, 7u);
  EXPECT_EQ(list->listed, 0u);
  RslFree(gsv, list);

  list = Sorted(0);
  ASSERT_EQ(Add(list, 0x10000, 3, 5000), 0);
  EXPECT_EQ(list->listed, 3u);  // the first partition is listed at once
  ASSERT_EQ(Add(list, 0x20000, 2, 6000), 0);
  EXPECT_EQ(list->listed, 3u);  // the next one waits for an update
  ASSERT_EQ(RslUpdate(gsv, list), 0);
  EXPECT_EQ(list->listed, 5u);
  EXPECT_EQ(list->first_changed, 0);
  EXPECT_EQ(Listing(list), (std::vector<uint32_t>{0x20001, 0x20000, 0x10002, 0x10001, 0x10000}));
  RslFree(gsv, list);
}

TEST_F(RslTest, DefaultTreeMethods) {
  Rsl* list = Sorted(0);
  ASSERT_EQ(Add(list, 0x10000, 2, 100), 0);
  const RslKind* k = list->kind;
  uint32_t out = 0;
  EXPECT_EQ(k->root(gsv, list), DLST_ENTRY_ROOT);
  EXPECT_EQ(k->ordinal(gsv, list, DLST_ENTRY_ROOT), 0);
  EXPECT_EQ(k->ordinal(gsv, list, DLST_CHILD), 1);
  EXPECT_EQ(k->is_root(gsv, list, DLST_ENTRY_ROOT), 1);
  EXPECT_EQ(k->is_root(gsv, list, DLST_CHILD), 0);
  EXPECT_EQ(k->child_count(gsv, list, DLST_ENTRY_ROOT), 2);
  EXPECT_EQ(k->child_count(gsv, list, DLST_CHILD), 0);
  EXPECT_EQ(k->nth_child(gsv, list, DLST_ENTRY_ROOT, 1, &out), 0);
  EXPECT_EQ(out, 1u | DLST_CHILD);
  EXPECT_EQ(k->nth_child(gsv, list, DLST_ENTRY_ROOT, 2, &out), -2);  // n equal to the count
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(k->parent(gsv, list, DLST_ENTRY_ROOT, &out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(k->parent(gsv, list, DLST_CHILD, &out), 0);
  EXPECT_EQ(out, DLST_ENTRY_ROOT);
  EXPECT_EQ(k->node_read(gsv, list, 1 | DLST_CHILD, &out), 0);
  EXPECT_EQ(out, 0x10000u);
  EXPECT_EQ(k->node_find(gsv, list, 0x10000, &out), 0);
  EXPECT_EQ(out, 1u | DLST_CHILD);
  EXPECT_EQ(k->node_find(gsv, list, 0x10005, &out), -2);
  EXPECT_EQ(out, 0u);
  RslFree(gsv, list);
}

TEST_F(RslTest, ArrayKind) {
  Rsl* list = nullptr;
  ASSERT_EQ(RslNew(gsv, RslKindArray(), &list, owner, "$Q", "#0001", nullptr, 0, 0, 16, 16), 0);
  EXPECT_EQ(RslAddPartition(gsv, list, std::vector<uint16_t>{1}.data(), 0, 1, 1, nullptr), -2);
  const uint32_t keys[] = {0x01000005, 0x02000001, 0x01FFFFFF, 0x03000000, 0x02000001};
  ASSERT_EQ(ArslLoad(gsv, list, keys, 5, 9), 0);
  EXPECT_EQ(list->listed, 5u);
  EXPECT_EQ(list->candidates, 9u);
  uint32_t key = 1, position = 9;
  EXPECT_EQ(list->kind->read_entry(gsv, list, 5, &key), -2);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(list->kind->read_entry(gsv, list, -1, &key), -2);
  EXPECT_EQ(list->kind->find_entry(gsv, list, 0x02000001, &position), 0);
  EXPECT_EQ(position, 1u);  // the first position holding it
  // The documents of collection slot 1: keys 1 << 24 up to (1 << 24) + 0xFFFFFF.
  ASSERT_EQ(list->kind->delete_range(gsv, list, 1u << 24, 0x1000000), 0);
  uint32_t* got = nullptr;
  int32_t n = 0;
  ASSERT_EQ(list->kind->get_keys(gsv, list, &got, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<uint32_t>(got, got + n),
            (std::vector<uint32_t>{0x02000001, 0x03000000, 0x02000001}));
  HEAP_free_huge(gsv, nullptr, got);
  // DeleteDocs: entries with a value; the first equal key goes, the fields are cleared.
  store.values[{0x02000001, "$Q"}] = 7;
  store.values[{0x02000001, "#0001"}] = 1;
  DocPrepWork* work = nullptr;
  ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work), 0);
  ASSERT_EQ(DocPrepWorkAdd(work, 0, 0, 0x02000001, nullptr), 0);
  ASSERT_EQ(list->kind->delete_docs(gsv, list, work), 0);
  DocPrepWorkFree(work);
  EXPECT_EQ(list->listed, 2u);
  EXPECT_EQ(list->hits, 2u);
  EXPECT_EQ((store.values[{0x02000001, "$Q"}]), 0u);
  EXPECT_EQ((store.values[{0x02000001, "#0001"}]), 0u);
  ASSERT_EQ(list->kind->mark_all(gsv, list, "$M"), 0);
  EXPECT_EQ((store.values[{0x03000000, "$M"}]), 1u);
  store.fail_writes = true;
  EXPECT_EQ(list->kind->mark_all(gsv, list, "$M"), -2);
  RslFree(gsv, list);
}

TEST_F(RslTest, SortedLimitAndPartitionOrder) {
  // 600 hits of the maximum score, falling order, limit 500: the first 500 are listed.
  Rsl* list = Sorted(0);
  ASSERT_EQ(Add(list, 0x20000, 600, 10000), 0);
  EXPECT_EQ(list->listed, 500u);
  uint32_t key = 0;
  ASSERT_EQ(list->kind->read_entry(gsv, list, 499, &key), 0);
  EXPECT_EQ(key, 0x20000u + 100);
  // An out-of-order partition (lower key base) of that score: no room, nothing added.
  ASSERT_EQ(Add(list, 0x10000, 5, 10000), 0);
  ASSERT_EQ(RslUpdate(gsv, list), 0);
  EXPECT_EQ(list->listed, 500u);
  EXPECT_EQ(list->kind->find_entry(gsv, list, 0x10000, &key), -2);
  // An in-order one pushes the older entries of that score out. Until the update a position
  // read before it (and cached) still gives its listed entry.
  ASSERT_EQ(list->kind->read_entry(gsv, list, 0, &key), 0);
  ASSERT_EQ(Add(list, 0x30000, 5, 10000), 0);
  ASSERT_EQ(list->kind->read_entry(gsv, list, 0, &key), 0);
  EXPECT_EQ(key, 0x20000u + 599);  // not listed before the update
  ASSERT_EQ(RslUpdate(gsv, list), 0);
  EXPECT_EQ(Listing(list)[0], 0x30004u);
  EXPECT_EQ(Listing(list)[5], 0x20000u + 599);
  EXPECT_EQ(list->listed, 500u);
  RslFree(gsv, list);

  // Two in-order partitions of equal scores: the later one's documents come first.
  list = Sorted(0);
  ASSERT_EQ(Add(list, 0x10000, 2, 300), 0);
  ASSERT_EQ(Add(list, 0x20000, 2, 300), 0);
  ASSERT_EQ(RslUpdate(gsv, list), 0);
  EXPECT_EQ(Listing(list), (std::vector<uint32_t>{0x20001, 0x20000, 0x10001, 0x10000}));
  RslFree(gsv, list);
}

TEST_F(RslTest, ByteScoresReportedFrom16Bits) {
  Rsl* list = Sorted(0, 0, "$Q", 16, 8);
  std::vector<uint16_t> scores(4, 0);
  scores[0] = 9950;
  scores[1] = 9949;
  std::vector<uint16_t> docs = {0, 1};
  store.values[{0x10000, "$Q"}] = 100;  // the field holds reported values
  store.values[{0x10001, "$Q"}] = 99;
  ASSERT_EQ(RslAddPartition(gsv, list, docs.data(), 0x10000, 2, 2, scores.data()), 0);
  uint32_t score = 0, position = 9;
  ASSERT_EQ(SrslEntryScore(gsv, list, DLST_CHILD, &score), 0);
  EXPECT_EQ(score, 100u);
  ASSERT_EQ(SrslEntryScore(gsv, list, 1 | DLST_CHILD, &score), 0);
  EXPECT_EQ(score, 99u);
  uint32_t bucket = 0, index = 0;
  ASSERT_EQ(SrslFindKey(gsv, reinterpret_cast<Srsl*>(list), 0x10000, &bucket, &index, &position),
            0);
  EXPECT_EQ(bucket, 9950u);
  EXPECT_EQ(position, 0u);
  ASSERT_EQ(list->kind->find_entry(gsv, list, 0x10001, &position), 0);
  EXPECT_EQ(position, 1u);
  RslFree(gsv, list);
}

TEST_F(RslTest, SortedRemovals) {
  Rsl* list = Sorted(0);
  ASSERT_EQ(Add(list, 0x10000, 4, 800), 0);  // listed: 3 2 1 0
  ASSERT_EQ(Add(list, 0x20000, 2, 900), 0);  // waiting
  DocPrepWork* work = nullptr;
  ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work), 0);
  work->mask = DOC_PREP_VALUE;
  work->value = DOC_PREP_VALUE;
  ASSERT_EQ(DocPrepWorkAdd(work, 0, 0, 0x10002, nullptr), 0);
  ASSERT_EQ(list->kind->delete_docs(gsv, list, work), 0);
  DocPrepWorkFree(work);
  // The later documents move up by one; the waiting ones stay waiting.
  EXPECT_EQ(Listing(list), (std::vector<uint32_t>{0x10003, 0x10001, 0x10000}));
  EXPECT_EQ((store.values[{0x10002, "$Q"}]), 0u);
  // Removing waiting documents leaves the listed count as it is.
  ASSERT_EQ(list->kind->delete_range(gsv, list, 0x20000, 0x10000), 0);
  EXPECT_EQ(list->listed, 3u);
  ASSERT_EQ(RslUpdate(gsv, list), 0);
  EXPECT_EQ(Listing(list), (std::vector<uint32_t>{0x10003, 0x10001, 0x10000}));
  // GetKeys with count 0 returns every listed key; with 2 the first two.
  uint32_t* keys = nullptr;
  int32_t n = 0;
  ASSERT_EQ(list->kind->get_keys(gsv, list, &keys, &n), 0);
  EXPECT_EQ(n, 3);
  HEAP_free_huge(gsv, nullptr, keys);
  n = 2;
  ASSERT_EQ(list->kind->get_keys(gsv, list, &keys, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(keys[1], 0x10001u);
  HEAP_free_huge(gsv, nullptr, keys);
  RslFree(gsv, list);
}

TEST_F(RslTest, SortedWithoutQueryOrScores) {
  // No query: every hit has the maximum score.
  Rsl* list = Sorted(0, 0, "");
  std::vector<uint16_t> docs = {5, 3};
  ASSERT_EQ(RslAddPartition(gsv, list, docs.data(), 0x10000, 2, 2, nullptr), 0);
  uint32_t score = 0, position = 0;
  ASSERT_EQ(SrslEntryScore(gsv, list, 1 | DLST_CHILD, &score), 0);
  EXPECT_EQ(score, 10000u);
  EXPECT_EQ(list->kind->find_entry(gsv, list, 0x10003, &position), 0);
  EXPECT_EQ(position, 1u);
  RslFree(gsv, list);
  // A query field and no score array: the values are read in one range read, bits as a set.
  for (uint8_t width : {1, 8, 16, 32}) {
    store.values.clear();
    store.range_width = width;
    list = Sorted(0, 0, "$Q", width, width);
    const uint32_t hi = width == 1 ? 1 : (width == 8 ? 60 : 6000);
    store.values[{0x10000 + 11, "$Q"}] = hi;
    store.values[{0x10000 + 13, "$Q"}] = width == 1 ? 1 : hi / 2;
    std::vector<uint16_t> hits = {11, 13};
    ASSERT_EQ(RslAddPartition(gsv, list, hits.data(), 0x10000, 2, 2, nullptr), 0) << int{width};
    EXPECT_EQ(Listing(list), (std::vector<uint32_t>{0x1000B, 0x1000D})) << int{width};
    RslFree(gsv, list);
  }
}

TEST_F(RslTest, AccessorsOfAnInnerList) {
  Rsl* list = Sorted(0, 0, "");
  ASSERT_EQ(Add(list, 0x10000, 3, 10000), 0);
  DlstObj* dl = nullptr;
  ASSERT_EQ(DlstRslNew(gsv, &dl, list, nullptr), 0);
  EXPECT_EQ(DlstGetValue(gsv, dl, DLST_INFO_TYPE), uintptr_t{DLST_TYPE_RESULT_KEY});
  EXPECT_EQ(DlstGetValue(gsv, dl, DLST_INFO_RSL), reinterpret_cast<uintptr_t>(list));
  EXPECT_EQ(DlstGetValue(gsv, dl, DLST_INFO_BASE), reinterpret_cast<uintptr_t>(owner));
  EXPECT_EQ(DlstGetValue(gsv, dl, DLST_INFO_PRIMARY), 0u);  // no query field: null
  EXPECT_EQ(DlstGetValue(gsv, dl, DLST_INFO_UPDATE), 0u);
  EXPECT_EQ(DlstSetValue(gsv, dl, DLST_INFO_UPDATE, 1), 0);
  EXPECT_EQ(list->flags & RSL_UPDATE_EACH, uint32_t{RSL_UPDATE_EACH});
  EXPECT_EQ(DlstGetValue(gsv, dl, DLST_INFO_UPDATE), 1u);
  // Codes 14 to 18 fail without an inner list.
  EXPECT_EQ(DlstGetValue(gsv, owner, DLST_INFO_PRIMARY), static_cast<uintptr_t>(-2));
  EXPECT_EQ(DlstSetValue(gsv, owner, DLST_INFO_UPDATE, 1), -2);

  uint32_t node = 0;
  EXPECT_EQ(DlstGetRoot(gsv, dl, &node), 0);
  EXPECT_EQ(node, DLST_ENTRY_ROOT);
  EXPECT_EQ(DlstChildCount(gsv, dl, node), 3);
  EXPECT_EQ(DlstNthChild(gsv, dl, node, 2, &node), 0);
  EXPECT_EQ(node, 2u | DLST_CHILD);
  EXPECT_EQ(DlstIsRoot(gsv, dl, node), 0);
  uint32_t parent = 0;
  EXPECT_EQ(DlstGetParent(gsv, dl, node, &parent), 0);
  EXPECT_EQ(parent, DLST_ENTRY_ROOT);
  DlstObj* under = nullptr;
  uint32_t key = 0;
  ASSERT_EQ(DlstEntResolve(gsv, dl, node, &under, &key), 0);
  EXPECT_EQ(under, owner);
  EXPECT_EQ(key, 0x10000u);
  EXPECT_EQ(DlstRslFind(gsv, dl, 0x10001, &node), 0);
  EXPECT_EQ(node, 1u);

  // A new partition becomes visible through DlstRslUpdate; a range removal calls back.
  ASSERT_EQ(Add(list, 0x20000, 1, 10000), 0);
  EXPECT_EQ(DlstChildCount(gsv, dl, DLST_ENTRY_ROOT), 3);
  ASSERT_EQ(DlstRslUpdate(gsv, dl), 0);
  EXPECT_EQ(DlstChildCount(gsv, dl, DLST_ENTRY_ROOT), 4);
  static int calls;
  calls = 0;
  RslChangeFn change = [](Gsv*, uintptr_t argument, DlstObj*, int what) {
    calls += static_cast<int>(argument) * (what == 2);
    return 0;
  };
  ASSERT_EQ(DlstSetValue(gsv, dl, DLST_INFO_CHANGE, reinterpret_cast<uintptr_t>(change)), 0);
  ASSERT_EQ(DlstSetValue(gsv, dl, DLST_INFO_CHANGE_ARG, 5), 0);
  ASSERT_EQ(DlstRslDeleteRange(gsv, dl, 0x20000, 0x10000), 0);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(DlstChildCount(gsv, dl, DLST_ENTRY_ROOT), 3);
  // Without an inner list the navigation serves flat lists only.
  EXPECT_EQ(DlstGetRoot(gsv, owner, &node), -2);
  EXPECT_EQ(DlstRslUpdate(gsv, owner), -2);
  EXPECT_EQ(DlstGetSesKey(gsv, owner, 0x10001), 0x10001u);
  // The session-key list is this one's base: its session key is the key of the node.
  EXPECT_EQ(DlstEntResolve(gsv, owner, 7, &under, &key), 0);
  EXPECT_EQ(under, owner);
  EXPECT_EQ(key, 7u);
  // The ResultKey type's own methods are registered with the retrieval package's views; until
  // then the list is freed by hand.
  dl->word3 = 0;
  DlstObjFree(gsv, dl);
  RslFree(gsv, list);
}

TEST_F(RslTest, ValueComparison) {
  auto text = [](const char* t) {
    DlstValue v{};
    v.type = t[0] == '\0' ? (DLST_VT_TEXT | DLST_VT_EMPTY) : DLST_VT_TEXT;
    strncpy(v.data, t, sizeof v.data);
    return v;
  };
  auto integer = [](uint8_t type, int32_t x) {
    DlstValue v{};
    v.type = type;
    memcpy(v.data, &x, 4);
    return v;
  };
  DlstValue full{};  // a text that fills all 80 bytes without a terminator
  full.type = DLST_VT_TEXT;
  memset(full.data, 'z', sizeof full.data);
  struct Row {
    DlstValue a, b;
    int want;
  };
  const Row rows[] = {
      {text(""), text("a"), -1},
      {text(""), text(""), 0},
      {text("b"), text("a"), 1},
      {integer(DLST_VT_SIGNED, -1), integer(DLST_VT_UNSIGNED, 5), -1},
      {integer(DLST_VT_UNSIGNED, 5), integer(DLST_VT_SIGNED, -1), 1},
      {integer(DLST_VT_SIGNED, 7), integer(DLST_VT_UNSIGNED, 5), 1},
      {integer(DLST_VT_UNSIGNED, -1), integer(DLST_VT_UNSIGNED, 5), 1},
      {text("zzz"), integer(DLST_VT_SIGNED, 0), -1},
      {integer(DLST_VT_DATE, 1), integer(DLST_VT_SIGNED, 9), 1},
      {integer(0x60, 1), integer(DLST_VT_SIGNED, 9), -2},
      {full, text("a"), 1},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    EXPECT_EQ(DlstValueCompare(gsv, &rows[i].a, &rows[i].b), rows[i].want) << i;
  EXPECT_STREQ(TfieldKindName(gsv, 3), "???");
  const char* rank = TfieldKindName(gsv, TFIELD_RANK);
  EXPECT_EQ(rank, TfieldKindName(gsv, TFIELD_RANK));  // read once
}

}  // namespace
