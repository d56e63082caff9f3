// The document-list views over fixture partitions: PartitionKey (entries, stored fields, the
// record-number text, deletion by the security value), FlatList and PrimaryKey (their mappings
// down to session keys), and ResultKey (rank, score printed at every type, information codes,
// fields of the base list, deletion).
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/seams.h"
#include "support/part_session.h"

namespace {

using zyn_test::PartDoc;
using zyn_test::PartTest;

class ViewsTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    // The engine start: retrieval registers the views' methods.
    ASSERT_EQ(zynGblEngineStart(gsv, nullptr), 0) << Messages();
  }
  std::vector<PartDoc> Docs() {
    std::vector<PartDoc> d(3);
    for (int i = 0; i < 3; ++i) {
      d[i].key = "k" + std::to_string(i);
      d[i].docid = 0;
      d[i].title = "title " + std::to_string(i);
    }
    d[1].security = 0x80000005u;  // deleted already
    return d;
  }
  DlstObj* Slot(int type) { return DlstKernelSlot(gsv, type); }
  std::string Print(DlstObj* list, uint32_t entry, const char* field, uint32_t size = 64) {
    std::vector<char> b(size + 1, 'x');
    DlstEntRdPrn(gsv, list, entry, field, b.data(), size, 0);
    return std::string(b.data());
  }
};

TEST_F(ViewsTest, PartitionFlatAndPrimaryKeys) {
  const std::string p1 = Make("p1", Docs());
  const std::string p2 = Make("p2", Docs());
  PartDbs* a = OpenPart(p1, PART_LEVEL_ALL, 100);
  uint32_t* table = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, 24, HEAP_NO_COLOR));
  table[0] = 500;  // ids 500, 501 for documents 0 and 1, then 900 for document 2
  table[1] = 2;
  table[2] = 900;
  table[3] = 1;
  table[4] = table[5] = 0;
  PartOpenReq q{};
  q.path = p2.c_str();
  q.level = PART_LEVEL_ALL;
  q.sequence = -1;
  q.first_key = 200;
  q.docidx = table;
  q.doc_count = 3;
  PartDbs* b = nullptr;
  ASSERT_EQ(PartOpen(gsv, &b, &q), 0) << Messages();
  ASSERT_NE(a, nullptr);
  DlstObj* pk = Slot(DLST_TYPE_PARTITION_KEY);
  const uint32_t e = uint32_t{b->map_key} << 16 | 2;
  uint32_t entry = 0;
  ASSERT_EQ(DlstFind(gsv, pk, 202, &entry), 0);
  EXPECT_EQ(entry, e);
  EXPECT_EQ(pk->methods->get_base(gsv, pk, e), 202u);
  EXPECT_EQ(pk->methods->get_base(gsv, pk, e + 1), 0u);  // past the document count
  EXPECT_EQ(Print(pk, e, "TITLE"), "title 2");
  // The missing record-number field prints partition and document; another missing one is empty.
  EXPECT_EQ(Print(pk, e, "RECNO"), "<" + std::to_string(b->map_key) + ":2>");
  EXPECT_EQ(Print(pk, e, "NOSUCH"), "");
  EXPECT_EQ(Print(pk, e + 7, "TITLE"), "");  // an invalid entry
  uint32_t id = 0;
  ASSERT_EQ(DlstEntRdInt(gsv, pk, e, "_DOCID", &id), 0);
  EXPECT_EQ(id, 900u);  // from the runs of ids
  ASSERT_EQ(DlstEntRdInt(gsv, pk, e - 1, "_DOCID", &id), 0);
  EXPECT_EQ(id, 501u);
  DlstValue v{};
  ASSERT_EQ(DlstEntRdVal(gsv, pk, e, "TITLE", &v), 0);
  EXPECT_STREQ(v.data, "title 2");
  ASSERT_EQ(DlstEntWrInt(gsv, pk, e, "COUNT", 41), 0);
  uint32_t count = 0;
  ASSERT_EQ(DlstEntRdInt(gsv, pk, e, "COUNT", &count), 0);
  EXPECT_EQ(count, 41u);

  // FlatList: 0 to 5 over both partitions; the index equal to the total maps to nothing.
  DlstObj* flat = Slot(DLST_TYPE_FLAT_LIST);
  EXPECT_EQ(DlstChildCount(gsv, flat, DLST_ENTRY_LIST), 6);
  EXPECT_EQ(DlstGetSesKey(gsv, flat, 4 | DLST_CHILD), 201u);  // mapped twice
  EXPECT_EQ(DlstGetSesKey(gsv, flat, 6 | DLST_CHILD), 0u);
  EXPECT_EQ(DlstEntSize(gsv, flat, 5 | DLST_CHILD, "TITLE"), 8);  // with its NUL
  uint32_t node = 0;
  EXPECT_EQ(DlstGetRoot(gsv, flat, &node), 0);
  EXPECT_EQ(node, DLST_ENTRY_LIST);
  EXPECT_EQ(DlstNthChild(gsv, flat, DLST_ENTRY_LIST, 3, &node), 0);
  EXPECT_EQ(node, 3u | DLST_CHILD);
  EXPECT_EQ(DlstIsRoot(gsv, flat, node), 0);

  // PrimaryKey: ids to session keys and back.
  DlstObj* pri = Slot(DLST_TYPE_PRIMARY_KEY);
  EXPECT_EQ(pri->methods->get_base(gsv, pri, 900), 202u);
  EXPECT_EQ(DlstGetSesKey(gsv, pri, 501), 201u);
  EXPECT_EQ(DlstGetSesKey(gsv, pri, 777), 0u);
  EXPECT_EQ(DlstGetSesKey(gsv, Slot(DLST_TYPE_SRV_SES_KEY), 202), 202u);
}

TEST_F(ViewsTest, PartitionKeyDeletion) {
  const std::string p1 = Make("p1", Docs());
  const std::string p2 = Make("p2", Docs());
  PartDbs* a = OpenPart(p1, PART_LEVEL_ALL, 100);
  PartDbs* b = OpenPart(p2, PART_LEVEL_ALL, 200);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // p2 is being merged: its deletions are refused.
  File("p2.mrg", "m");
  const auto before = std::filesystem::last_write_time(p1 + ".ddd");
  DocPrepWork* w = nullptr;
  ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &w), 0);
  w->mask = DOC_PREP_VALUE;
  w->value = DOC_PREP_VALUE;
  for (uint32_t key : {100u, 101u, 200u}) ASSERT_EQ(DocPrepWorkAdd(w, 0, 0, key, nullptr), 0);
  EXPECT_EQ(DlstDelete(gsv, Slot(DLST_TYPE_PARTITION_KEY), w), -2);
  EXPECT_EQ(w->entries[0].flags & (DOC_PREP_DONE | DOC_PREP_FAILED), DOC_PREP_DONE);
  EXPECT_EQ(w->entries[1].flags & (DOC_PREP_DONE | DOC_PREP_FAILED), DOC_PREP_DONE);
  EXPECT_NE(w->entries[2].flags & DOC_PREP_FAILED, 0);
  DocPrepWorkFree(w);
  EXPECT_EQ(a->deleted, 1u);  // the document already deleted is not counted again
  DlstObj* pk = Slot(DLST_TYPE_PARTITION_KEY);
  const uint32_t first = uint32_t{a->map_key} << 16;
  uint32_t security = 0;
  ASSERT_EQ(DlstEntRdInt(gsv, pk, first, "_SECURITY", &security), 0);
  EXPECT_EQ(security, 0x80000000u);
  ASSERT_EQ(DlstEntRdInt(gsv, pk, first + 1, "_SECURITY", &security), 0);
  EXPECT_EQ(security, 0x80000005u);  // written nothing
  // The change was committed and the document file touched.
  EXPECT_GE(std::filesystem::last_write_time(p1 + ".ddd"), before);
}

TEST_F(ViewsTest, ResultKeyRankScoreAndFields) {
  const std::string p1 = Make("p1", Docs());
  PartDbs* a = OpenPart(p1, PART_LEVEL_ALL, 100);
  ASSERT_NE(a, nullptr);
  DlstObj* pk = Slot(DLST_TYPE_PARTITION_KEY);
  const uint32_t base = uint32_t{a->map_key} << 16;
  struct Row {
    uint8_t stored, reported;
    uint16_t score;  // stored
    uint32_t size;
    std::string text;
  };
  const Row rows[] = {
      {1, 1, 1, 8, "1"},
      {8, 8, 85, 8, "0.85"},
      {8, 8, 100, 5, "1.00"},
      {8, 8, 85, 4, ""},
      {16, 16, 8500, 8, "0.8500"},
      {16, 16, 10000, 7, "1.0000"},
      {16, 16, 10000, 6, ""},
      {16, 8, 9950, 8, "1.00"},
      {32, 32, 10000, 12, "    1.0000"},
      {32, 32, 25, 12, "    0.0025"},
      {32, 32, 25, 11, ""},
  };
  for (const Row& r : rows) {
    Rsl* list = nullptr;
    // The owner is the partition list: its entries are the list's keys here.
    ASSERT_EQ(
        RslNew(gsv, RslKindSorted(), &list, pk, "$S", "", nullptr, 0, 0, r.stored, r.reported), 0);
    std::vector<uint8_t> scores(16, 0);
    if (r.stored == 1) scores[0] = 1;
    if (r.stored == 8) scores[0] = static_cast<uint8_t>(r.score);
    if (r.stored == 16) memcpy(scores.data(), &r.score, 2);
    if (r.stored == 32) {
      const int32_t s = r.score;
      memcpy(scores.data(), &s, 4);
    }
    const uint16_t docs[] = {0};
    ASSERT_EQ(RslAddPartition(gsv, list, docs, base, 1, 1, scores.data()), 0);
    DlstObj* rk = nullptr;
    ASSERT_EQ(DlstRslNew(gsv, &rk, list, nullptr), 0);
    EXPECT_EQ(Print(rk, DLST_CHILD, "SCORE", r.size), r.text) << int{r.stored} << " " << r.score;
    uint32_t score = 0;
    ASSERT_EQ(DlstEntRdInt(gsv, rk, DLST_CHILD, "score", &score), 0);
    EXPECT_EQ(score, r.reported == r.stored ? r.score : (r.score + 50u) / 100);
    EXPECT_EQ(DlstEntType(gsv, rk, DLST_CHILD, "", 0), DLST_VT_FIELD);
    ASSERT_EQ(DlstObjFree(gsv, rk), 0);  // frees the result list
  }

  // A list without a query: the maximum score, printed as an empty text; the rank; other fields
  // from the base list; the information codes.
  Rsl* list = nullptr;
  ASSERT_EQ(RslNew(gsv, RslKindSorted(), &list, pk, "", "", nullptr, 0, 0, 8, 8), 0);
  const uint16_t docs[] = {2, 0};
  ASSERT_EQ(RslAddPartition(gsv, list, docs, base, 2, 2, nullptr), 0);
  DlstObj* rk = nullptr;
  ASSERT_EQ(DlstRslNew(gsv, &rk, list, nullptr), 0);
  uint32_t value = 0;
  ASSERT_EQ(DlstEntRdInt(gsv, rk, DLST_CHILD, "SCORE", &value), 0);
  EXPECT_EQ(value, 100u);
  EXPECT_EQ(Print(rk, DLST_CHILD, "SCORE"), "");
  ASSERT_EQ(DlstEntRdInt(gsv, rk, DLST_CHILD, "Rank", &value), 0);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(Print(rk, 1 | DLST_CHILD, "RANK"), "2");
  EXPECT_EQ(Print(rk, 1 | DLST_CHILD, "TITLE"), "title 0");
  EXPECT_EQ(DlstEntWrInt(gsv, rk, DLST_CHILD, "RANK", 3), -2);
  EXPECT_TRUE(recorder.Has(RSL_E_RESULT_KEY));
  EXPECT_EQ(DlstGetValue(gsv, rk, DLST_INFO_COUNT), 2u);
  EXPECT_EQ(DlstGetValue(gsv, rk, DLST_INFO_HITS), 2u);
  // The percentage computes documents x 100 in 64 bits.
  list->searched = 50000000;
  list->searched_max = 100000000;
  EXPECT_EQ(DlstGetValue(gsv, rk, DLST_INFO_PERCENT), 50u);
  list->searched = 0;
  EXPECT_EQ(DlstGetValue(gsv, rk, DLST_INFO_PERCENT), 1u);
  EXPECT_EQ(DlstGetValue(gsv, rk, DLST_INFO_CHANGED), 0u);
  EXPECT_EQ(DlstSetValue(gsv, rk, DLST_INFO_CHANGED, static_cast<uintptr_t>(-1)), 0);
  EXPECT_EQ(list->first_changed, -1);
  EXPECT_EQ(DlstGetValue(gsv, rk, 30), static_cast<uintptr_t>(-2));
  uint32_t node = 0;
  ASSERT_EQ(DlstFind(gsv, rk, base + 0, &node), 0);
  EXPECT_EQ(node, 1u | DLST_CHILD);
  // Delete: the inner list's removal, then the change callback.
  static int calls;
  calls = 0;
  RslChangeFn change = [](Gsv*, uintptr_t, DlstObj*, int what) {
    calls += what;
    return 0;
  };
  ASSERT_EQ(DlstSetValue(gsv, rk, DLST_INFO_CHANGE, reinterpret_cast<uintptr_t>(change)), 0);
  DocPrepWork* w = nullptr;
  ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &w), 0);
  w->mask = DOC_PREP_VALUE;
  w->value = DOC_PREP_VALUE;
  ASSERT_EQ(DocPrepWorkAdd(w, 0, 0, base + 2, nullptr), 0);
  EXPECT_EQ(DlstDelete(gsv, rk, w), 0);
  DocPrepWorkFree(w);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(DlstChildCount(gsv, rk, DLST_ENTRY_ROOT), 1);
  ASSERT_EQ(DlstObjFree(gsv, rk), 0);
}

// "$" fields reach the field service through the session-key list's hook, from the partition
// list, a result list over the session-key list and range reads; without the hook they are not
// available.
std::vector<std::string> g_calls;

TEST_F(ViewsTest, DocumentFieldsThroughTheSessionKeyList) {
  const std::string p1 = Make("p1", Docs());
  PartDbs* a = OpenPart(p1, PART_LEVEL_ALL, 100);
  ASSERT_NE(a, nullptr);
  static const GsvFieldAccess hook = {
      [](Gsv*, const char* field, uint32_t key, uint16_t op, DlstAccessDesc* d) {
        g_calls.push_back(std::string(field) + " " + std::to_string(key) + " " +
                          std::to_string(op));
        d->value = key * 2;
        return 0;
      },
      [](Gsv*, const char* field, uint32_t first, uint32_t count, void*, uint32_t) {
        g_calls.push_back(std::string(field) + " range " + std::to_string(first) + " " +
                          std::to_string(count));
        return 0;
      },
      nullptr};
  g_calls.clear();
  gsv->hooks.field_access = &hook;
  DlstObj* pk = Slot(DLST_TYPE_PARTITION_KEY);
  const uint32_t base = uint32_t{a->map_key} << 16;
  uint32_t v = 0;
  ASSERT_EQ(DlstEntRdInt(gsv, pk, base + 1, "$F", &v), 0);
  EXPECT_EQ(v, 202u);
  char buffer[4];
  ASSERT_EQ(DlstRngRdInt(gsv, pk, base + 1, 2, "$F", buffer, sizeof buffer), 0);
  // A result list whose owner is the session-key list.
  Rsl* list = nullptr;
  ASSERT_EQ(RslNew(gsv, RslKindSorted(), &list, Slot(DLST_TYPE_SRV_SES_KEY), "", "", nullptr, 0, 0,
                   16, 16),
            0);
  const uint16_t docs[] = {2};
  ASSERT_EQ(RslAddPartition(gsv, list, docs, 100, 1, 1, nullptr), 0);
  DlstObj* rk = nullptr;
  ASSERT_EQ(DlstRslNew(gsv, &rk, list, nullptr), 0);
  ASSERT_EQ(DlstEntRdInt(gsv, rk, DLST_CHILD, "#0003", &v), 0);
  EXPECT_EQ(v, 204u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"$F 101 2", "$F range 101 2", "#0003 102 2"}));
  gsv->hooks.field_access = nullptr;
  EXPECT_EQ(DlstEntRdInt(gsv, pk, base + 1, "$F", &v), -2);
  EXPECT_EQ(DlstEntRdInt(gsv, rk, DLST_CHILD, "$F", &v), -2);
  ASSERT_EQ(DlstObjFree(gsv, rk), 0);
}

}  // namespace
