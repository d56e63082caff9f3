// The parts of a collection's descriptor: live counts taken from the parts' security values, a
// merged part replacing a run of parts (the next document key and the searches' restart), and the
// document fields of a closed collection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "runtime/gsv.h"

namespace zyn_test {
namespace {

// A descriptor whose live counts live in "_SPARE6" (valid only with 230 in "_SPARE4").
constexpr char kPddClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: pd1\n{\nvarwidth: _PDD_PARTNAME pd2\n/indexed = yes\n}\n"
    "data-table: pdf\n{\nfixwidth: _PDD_NUMDOCS 2 unsigned-integer\n"
    "varwidth: _PDD_DOCIDX pdv\nfixwidth: _SPARE6 2 unsigned-integer\n"
    "fixwidth: _SPARE4 4 unsigned-integer\nconstant: _DBVERSION TEXT zyn24\n}\n"
    "}\n$$\n";

constexpr uint32_t kDeleted = 0x80000000u;

struct PddEntry {
  uint32_t number;
  uint16_t docs;
  uint32_t docidx;  // the part's first document index within the collection
};

// The calls of the searches hook.
struct SearchCall {
  int kind;
  void* collection;
  int flag;
};
std::vector<SearchCall>* g_calls = nullptr;
int RecordSearches(Gsv*, int kind, void* collection, void*, int flag) {
  if (g_calls != nullptr) g_calls->push_back({kind, collection, flag});
  return 0;
}

class PartsTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
    root = dir / "coll";
    dir.Write("pddclass.pdd", kPddClass);
    g_calls = &calls;
    gsv->hooks.searches = RecordSearches;
  }
  void TearDown() override {
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    gsv->hooks.searches = nullptr;
    g_calls = nullptr;
    CollectionTest::TearDown();
  }
  KdbHandle* Create(const std::string& path, const std::string& klass) {
    KdbHandle* h = nullptr;
    EXPECT_EQ(KDB_open_create(gsv, &h, path.c_str(), 0, 0, klass.c_str()), 0) << Messages();
    return h;
  }
  // The part parts/<number> (of the collection's style) with one document per security value;
  // mx and mi are its "_SECURITY_MX" and "_SECURITY_MI" (written by the indexer).
  void Part(uint32_t number, const std::vector<uint32_t>& security, int32_t mx = 1,
            int32_t mi = 0) {
    char name[16];
    snprintf(name, sizeof name, "%08u", number);
    KdbHandle* h = Create(root + "/parts/" + name + ".ddd", root + "/style/style.ddd");
    ASSERT_NE(h, nullptr);
    for (size_t i = 0; i < security.size(); ++i) {
      const auto r = static_cast<int32_t>(i);
      const std::string key = std::to_string(number) + "-" + std::to_string(i);
      ASSERT_EQ(KDBN_write_string(gsv, h, "ZynKgwKey", r, key.c_str()), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, h, "_SECURITY", r, static_cast<int32_t>(security[i])), 0);
    }
    ASSERT_EQ(KDBN_write_integer(gsv, h, "_DDDSTAMP", 0, 7), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "_SECURITY_MX", 0, mx), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "_SECURITY_MI", 0, mi), 0);
    ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
    ASSERT_EQ(KDB_destroy(gsv, h), 0);
  }
  // The descriptor revision pdd/<revision>.pdd listing the entries (no valid live counts).
  void Pdd(const std::string& revision, const std::vector<PddEntry>& entries) {
    KdbHandle* h = Create(root + "/pdd/" + revision + ".pdd", dir / "pddclass.pdd");
    ASSERT_NE(h, nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto r = static_cast<int32_t>(i);
      char name[32];
      snprintf(name, sizeof name, "../parts/%08u", entries[i].number);
      ASSERT_EQ(KDBN_write_string(gsv, h, "_PDD_PARTNAME", r, name), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, h, "_PDD_NUMDOCS", r, entries[i].docs), 0);
      uint8_t idx[4];
      for (int b = 0; b < 4; ++b) idx[b] = static_cast<uint8_t>(entries[i].docidx >> (8 * b));
      ASSERT_EQ(KDBN_write_entry(gsv, h, "_PDD_DOCIDX", r, idx, 4), 0);
    }
    ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
    ASSERT_EQ(KDB_destroy(gsv, h), 0);
  }
  // The next document key of the collection (its last id plus one).
  uint32_t NextKey() {
    ZynCollectionGetInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    ZynCollectionInfo* info = nullptr;
    EXPECT_EQ(ZynCollectionGetInfo(c, &a, &info), 0) << Messages();
    if (info == nullptr) return 0;
    const uint32_t next = info->last_id + 1;
    ZynCollectionGetInfoFree(info);
    return next;
  }
  ZynCollection* c = nullptr;
  std::string root;
  std::vector<SearchCall> calls;
};

// Live counts come from the parts' security values when the descriptor has none: a deleted
// document has bit 31 set (whatever its other bits), a live one may have other bits; a part whose
// "_SECURITY_MX" is 0 has every document live, one whose "_SECURITY_MI" has the top bit set none.
// zynPddWrite stores the counts in "_SPARE6", marks them valid, and marks an emptied part's
// "_SECURITY_MI".
TEST_F(PartsTest, LiveCountsFromSecurity) {
  Part(1, {0, kDeleted, 5, kDeleted | 3, 0, 0});
  Part(2, {kDeleted, kDeleted, kDeleted | 0xFFFF});
  Part(3, {0, 0}, 0);
  Part(4, {0, 0}, 1, INT32_MIN);
  Pdd("00000000", {{1, 6, 1}, {2, 3, 7}, {3, 2, 10}, {4, 2, 12}});
  ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  const std::string pdd = root + "/pdd/00000000.pdd";
  ASSERT_EQ(zynPddWrite(c, pdd.c_str()), 0) << Messages();
  zynPddPartsClose(c);
  KdbHandle* h = nullptr;
  ASSERT_EQ(KDB_open(gsv, &h, pdd.c_str(), 0), 0);
  int32_t v = 0;
  const int32_t expected[] = {4, 0, 2, 0};
  for (int32_t r = 0; r < 4; ++r) {
    ASSERT_EQ(KDBN_read_integer(gsv, h, "_SPARE6", r, &v), 0);
    EXPECT_EQ(v, expected[r]) << "part " << r + 1;
  }
  ASSERT_EQ(KDBN_read_integer(gsv, h, "_SPARE4", 0, &v), 0);
  EXPECT_EQ(v, 230);
  KDB_destroy(gsv, h);
  ASSERT_EQ(KDB_open(gsv, &h, (root + "/parts/00000002.ddd").c_str(), 0), 0);
  ASSERT_EQ(KDBN_read_integer(gsv, h, "_SECURITY_MI", 0, &v), 0);
  EXPECT_LT(v, 0);
  KDB_destroy(gsv, h);
}

// A merged part 7 replaces parts 3 and 4. Holding exactly their documents it keeps the next
// document key and restarts no search; holding 2 fewer, the key advances by 65534 (the
// difference as an unsigned 16-bit number) and the collection's searches are marked to restart.
TEST_F(PartsTest, MergedPartReplacesARun) {
  struct Case {
    uint16_t merged_docs;
    uint32_t advance;
    bool restart;
  };
  for (const Case& k : {Case{5, 0, false}, Case{3, 65534, true}}) {
    SCOPED_TRACE(k.merged_docs);
    zynRvyPartsDrop(c, 0);
    for (const char* f : {"00000000", "00000001"})
      std::remove((root + "/pdd/" + f + ".pdd").c_str());
    for (const char* f : {"00000003", "00000004", "00000007"})
      std::remove((root + "/parts/" + f + ".ddd").c_str());
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();  // no revision: no parts
    const uint32_t start = NextKey();
    Part(3, {0, 0});
    Part(4, {0, 0, 0});
    Pdd("00000000", {{3, 2, start & 0xFFFFFF}, {4, 3, (start & 0xFFFFFF) + 2}});
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();
    const uint32_t before = NextKey();
    EXPECT_EQ(before, start + 5);
    calls.clear();
    Part(7, std::vector<uint32_t>(k.merged_docs, 0));
    Pdd("00000001", {{7, k.merged_docs, start & 0xFFFFFF}});
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();
    EXPECT_EQ(NextKey(), before + k.advance);
    bool restarted = false;
    for (const SearchCall& s : calls) restarted |= s.kind == 3 && s.collection == c;
    EXPECT_EQ(restarted, k.restart);
  }
}

// The work pass's replacement of a run (zynPddPartsReplace) puts the merged part in the run's
// place with the run's keys: the next document key stays.
TEST_F(PartsTest, ReplacingARunKeepsTheKeys) {
  const uint32_t start = NextKey();
  Part(3, {0, 0});
  Part(4, {0, 0, 0});
  Part(5, {0});
  Pdd("00000000",
      {{3, 2, start & 0xFFFFFF}, {4, 3, (start & 0xFFFFFF) + 2}, {5, 1, (start & 0xFFFFFF) + 5}});
  ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  const uint32_t before = NextKey();
  EXPECT_EQ(before, start + 6);
  Part(7, {0, 0, 0, 0, 0});
  const uint32_t replaced[] = {3, 4};
  ASSERT_EQ(zynPddPartsReplace(c, 7, replaced, 2), 0) << Messages();
  EXPECT_EQ(NextKey(), before);
  // The run's place holds the merged part, then part 5 as before.
  char** list = nullptr;
  int count = 0;
  ASSERT_EQ(zynUtlPartNamesNew(c, &list, &count), 0);
  std::vector<std::string> names(list, list + count);
  zynUtlNamesFree(gsv, list, -1);
  EXPECT_EQ(names, (std::vector<std::string>{root + "/parts/00000007", root + "/parts/00000005"}));
}

// A closed collection's keys leave the session's document fields, named and numbered; the keys of
// another slot stay.
TEST_F(PartsTest, ClosedCollectionLeavesTheDocumentFields) {
  ZynCollectionGetInfoArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  ZynCollectionInfo* info = nullptr;
  ASSERT_EQ(ZynCollectionGetInfo(c, &a, &info), 0) << Messages();
  const uint32_t first = info->first_id;
  ZynCollectionGetInfoFree(info);
  const uint32_t other = first + (1u << 24);  // a key of the next slot
  char named[DFLD_NAME_MAX + 1] = "$KEEP";
  char numbered[DFLD_NUMBER_NAME] = "";
  DfldSpec spec{};
  spec.kind = DFLD_KIND_VALUE;
  spec.width = 32;
  ASSERT_EQ(DfldNew(gsv, named, &spec), 0) << Messages();
  ASSERT_EQ(DfldNew(gsv, numbered, &spec), 0) << Messages();
  for (const char* name : {static_cast<const char*>(named), static_cast<const char*>(numbered)}) {
    Dfld* f = DfldFind(gsv, name, 0);
    ASSERT_NE(f, nullptr) << name;
    DlstAccessDesc d{};
    for (uint32_t key : {first, first + 1, first + 0xFFFFFEu, other, other + 1}) {
      d.value = key >= other ? 11 : 10;
      ASSERT_EQ(DfldAccess(gsv, f, key, DLST_OP_WR_INT, &d), 0) << name;
    }
  }
  ASSERT_EQ(ZynCollectionClose(c), 0) << Messages();
  c = nullptr;
  for (const char* name : {static_cast<const char*>(named), static_cast<const char*>(numbered)}) {
    SCOPED_TRACE(name);
    std::vector<uint32_t> starts, runs;
    uint32_t position = 0, start = 0, run = 0, value = 0;
    while (DfldExpLoop(gsv, name, &position, &start, &run, &value) == 0) {
      starts.push_back(start);
      runs.push_back(run);
    }
    EXPECT_EQ(starts, (std::vector<uint32_t>{other}));
    EXPECT_EQ(runs, (std::vector<uint32_t>{2}));
    EXPECT_EQ(DfldRelease(gsv, name), 0);
  }
}

// Dropping the parts withdraws the collection from the searches (their document lists give up
// its key range; with closing it also leaves their arrays) and from the document fields, closes
// the part list and its files, and leaves the collection able to load its parts again.
TEST_F(PartsTest, DroppingThePartsWithdrawsTheCollection) {
  ZynCollectionGetInfoArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  ZynCollectionInfo* info = nullptr;
  ASSERT_EQ(ZynCollectionGetInfo(c, &a, &info), 0) << Messages();
  const uint32_t first = info->first_id;
  ZynCollectionGetInfoFree(info);
  Part(3, {0, 0});
  Pdd("00000000", {{3, 2, first & 0xFFFFFF}});
  char field[DFLD_NUMBER_NAME] = "";
  DfldSpec spec{};
  spec.kind = DFLD_KIND_VALUE;
  spec.width = 32;
  ASSERT_EQ(DfldNew(gsv, field, &spec), 0) << Messages();
  for (const int closing : {0, 1}) {
    SCOPED_TRACE(closing);
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();
    char** list = nullptr;
    int count = 0;
    ASSERT_EQ(zynUtlPartNamesNew(c, &list, &count), 0);
    zynUtlNamesFree(gsv, list, -1);
    ASSERT_EQ(count, 1);
    Dfld* f = DfldFind(gsv, field, 0);
    ASSERT_NE(f, nullptr);
    DlstAccessDesc d{};
    d.value = 7;
    ASSERT_EQ(DfldAccess(gsv, f, first, DLST_OP_WR_INT, &d), 0);
    calls.clear();
    EXPECT_EQ(zynRvyPartsDrop(c, closing), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 1);
    EXPECT_EQ(calls[0].collection, c);
    EXPECT_EQ(calls[0].flag, closing);
    ASSERT_EQ(zynUtlPartNamesNew(c, &list, &count), 0);
    zynUtlNamesFree(gsv, list, -1);
    EXPECT_EQ(count, 0);
    uint32_t position = 0, start = 0, run = 0, value = 0;
    EXPECT_NE(DfldExpLoop(gsv, field, &position, &start, &run, &value), 0) << start;
    // The part's files are closed: they can be replaced, and a load of a changed descriptor
    // opens them again.
    std::remove((root + "/parts/00000003.ddd").c_str());
    Part(3, {0, 0});
    const std::string pdd = root + "/pdd/00000000.pdd";
    std::filesystem::last_write_time(
        pdd, std::filesystem::last_write_time(pdd) + std::chrono::seconds(2 + 2 * closing));
  }
  ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  EXPECT_EQ(DfldRelease(gsv, field), 0);
}

}  // namespace
}  // namespace zyn_test
