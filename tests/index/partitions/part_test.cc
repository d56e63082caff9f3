// Open partitions: databases opened lazily by level, the stamp check between a word index and
// its documents (an index cut short is refused), the maps by sequence, session key, external
// key and path, ranges closed by first key, 24-bit key limits, the package from a descriptor,
// a pattern or paths, and the partition services' start and stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/part_session.h"

namespace {

using zyn_test::FakeTopics;
using zyn_test::KdbTest;
using zyn_test::PartDoc;
using zyn_test::PartTest;

std::vector<PartDoc> Docs(int n, const std::string& prefix = "k") {
  std::vector<PartDoc> docs;
  for (int i = 0; i < n; ++i) docs.push_back({prefix + std::to_string(i), 0, 0, {"alpha", "beta"}});
  return docs;
}

TEST_F(PartTest, KnownCountAndTableOpenNothing) {
  const std::string path = Make("p1", Docs(3));
  uint32_t* table = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, 16, HEAP_NO_COLOR));
  table[0] = 100;
  table[1] = 3;
  table[2] = table[3] = 0;
  PartOpenReq q{};
  q.path = path.c_str();
  q.doc_count = 3;
  q.docidx = table;
  q.sequence = -1;
  PartDbs* r = nullptr;
  ASSERT_EQ(PartOpen(gsv, &r, &q), 0);
  EXPECT_EQ(r->view.documents, nullptr);
  EXPECT_EQ(r->view.words, nullptr);
  EXPECT_STREQ(r->root, "p1");
  EXPECT_EQ(std::string(r->path), path);
  // Levels 3 and 4 have what they need; level 1 opens both databases.
  EXPECT_EQ(PartDbsOpen(gsv, r, PART_LEVEL_COUNT), 1);
  EXPECT_EQ(PartDbsOpen(gsv, r, PART_LEVEL_TABLE), 1);
  EXPECT_EQ(r->view.documents, nullptr);
  EXPECT_EQ(PartDbsOpen(gsv, r, PART_LEVEL_ALL), 0);
  EXPECT_NE(r->view.documents, nullptr);
  EXPECT_NE(r->view.words, nullptr);
  EXPECT_EQ(r->words.database, r->view.words);
  EXPECT_EQ(r->words.documents, r->view.documents);
  EXPECT_EQ(r->state, PART_STATE_OPEN);
  // The external keys map into the session keys.
  EXPECT_EQ(PartPriFind(gsv, 101), r->first_key + 1);
  EXPECT_EQ(PartPriFind(gsv, 103), 0u);
  EXPECT_EQ(PartClose(gsv, r, 0), 0);
}

// The word index belongs to its documents when its kind-1 stamp is theirs; one without its
// date stamp was cut short by its build.
TEST_F(PartTest, StampsDecide) {
  struct Case {
    uint32_t stamp, did_stamp;
    int32_t expected;
  } cases[] = {{7, 9, 0}, {7, 0, PART_E_DID_STAMP}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Make("s" + std::to_string(n++), Docs(2), c.stamp, c.did_stamp);
    PartDbs* r = OpenPart(path, PART_LEVEL_DDD);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(PartDbsOpen(gsv, r, PART_LEVEL_ALL), c.expected);
    EXPECT_EQ(r->state, c.expected == 0 ? PART_STATE_OPEN : PART_STATE_FAILED);
    if (c.expected != 0) {
      EXPECT_TRUE(recorder.Has(c.expected));
    }
  }
  // Stamps that differ.
  const std::string path = Make("d", Docs(2));
  KdbHandle* ddd = KdbTest::Open(path + ".ddd");
  ASSERT_NE(ddd, nullptr);
  ASSERT_EQ(DddStampWrite(gsv, ddd, 8), 0);
  ASSERT_EQ(Close(ddd), 0);
  recorder.Clear();
  PartOpenReq q{};
  q.path = path.c_str();
  q.level = PART_LEVEL_ALL;
  q.sequence = -1;
  PartDbs* r = nullptr;
  EXPECT_EQ(PartOpen(gsv, &r, &q), -2);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(recorder.Has(PART_E_STAMPS));
  EXPECT_EQ(PartFind(gsv, path.c_str(), 0), nullptr);
}

TEST_F(PartTest, MissingDatabasesFail) {
  PartDbs* r = OpenPart((dir / "absent").c_str(), PART_LEVEL_DDD);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(recorder.Has(PART_E_DDD));
  const std::string path = Make("nodid", Docs(1));
  std::filesystem::remove(path + ".did");
  r = OpenPart(path, PART_LEVEL_DDD);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(PartDbsOpen(gsv, r, PART_LEVEL_ALL), PART_E_DID);
  EXPECT_EQ(r->state, PART_STATE_FAILED);
}

TEST_F(PartTest, LoopOrderTotalsAndPrint) {
  std::vector<PartDbs*> parts;
  for (int i = 0; i < 3; ++i) {
    PartDbs* r = OpenPart(Make("l" + std::to_string(i), Docs(i + 1)), PART_LEVEL_TABLE);
    ASSERT_NE(r, nullptr);
    parts.push_back(r);
  }
  ASSERT_EQ(PartClose(gsv, parts[1], 0), 0);
  PartDbs* again = OpenPart(Make("l9", Docs(4)), PART_LEVEL_TABLE);
  ASSERT_NE(again, nullptr);
  uint32_t cursor = 0;
  std::vector<std::string> order;
  while (PartDbs* r = PartLstLoop(gsv, &cursor)) {
    order.push_back(r->root);
    EXPECT_EQ(cursor, static_cast<uint32_t>(r->sequence));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"l0", "l2", "l9"}));
  uint32_t next = 0, last = 0, documents = 0;
  uint16_t count = 0;
  ASSERT_EQ(PartMapTotals(gsv, &next, &last, &documents, &count), 0);
  EXPECT_EQ(next, 5u);
  EXPECT_EQ(last, 4u);
  EXPECT_EQ(documents, 1u + 3u + 4u);
  EXPECT_EQ(count, 3);
  // Keys are handed out in order: 1, 2-3, 4-6 (closed), 7-10.
  EXPECT_EQ(parts[0]->first_key, 1u);
  EXPECT_EQ(parts[2]->first_key, 4u);
  EXPECT_EQ(again->first_key, 7u);
  char text[64];
  EXPECT_STREQ(PartPrint(gsv, text, sizeof text, again->map_key, again), "(2 l9-4 <7>)");
  EXPECT_EQ(PartMapNext(gsv, 0, 4), nullptr);
  EXPECT_EQ(PartMapNext(gsv, 0, 3), again);
  EXPECT_EQ(PartMapNext(gsv, 4, 4), parts[2]);  // none above: the largest below low
  EXPECT_EQ(PartGet(gsv, again->map_key, 0), again);
  EXPECT_EQ(PartGet(gsv, 999, 0), nullptr);
}

TEST_F(PartTest, SessionKeysAndRanges) {
  PartDbs* a = OpenPart(Make("a", Docs(3)), PART_LEVEL_TABLE, 100);
  PartDbs* b = OpenPart(Make("b", Docs(2)), PART_LEVEL_TABLE, 200);
  PartDbs* c = OpenPart(Make("c", Docs(2)), PART_LEVEL_TABLE, 300);
  ASSERT_TRUE(a && b && c);
  PartDbs* found = nullptr;
  uint16_t offset = 0;
  ASSERT_EQ(PartSesFind(gsv, 102, &found, &offset), 0);
  EXPECT_EQ(found, a);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(PartSesFind(gsv, 103, &found, &offset), -2);
  EXPECT_EQ(found, nullptr);
  // [first, first + count], both ends: 100 and 200 go, 300 stays.
  EXPECT_EQ(PartCloseRange(gsv, 100, 100), 0);
  EXPECT_EQ(PartSesFind(gsv, 100, &found, &offset), -2);
  EXPECT_EQ(PartSesFind(gsv, 201, &found, &offset), -2);
  EXPECT_EQ(PartSesFind(gsv, 301, &found, &offset), 0);
  EXPECT_EQ(found, c);
}

// Keys have the collection's slot in their top byte: a partition whose keys would pass it, or a
// document-index table past 24 bits, is refused.
TEST_F(PartTest, KeysStayInTheirSlot) {
  EXPECT_EQ(OpenPart(Make("edge", Docs(3)), PART_LEVEL_TABLE, 0x01FFFFFE), nullptr);
  EXPECT_TRUE(recorder.Has(PART_E_KEYS));
  EXPECT_NE(OpenPart(Make("fits", Docs(2)), PART_LEVEL_TABLE, 0x01FFFFFE), nullptr);
  recorder.Clear();
  const std::string path = Make("wide", Docs(2), 7, 9, {0xFFFFFF, 2});
  EXPECT_EQ(OpenPart(path, PART_LEVEL_TABLE), nullptr);
  EXPECT_TRUE(recorder.Has(PART_E_DOCIDX));
  // A collection's prefix: (slot + 255) << 24.
  FwIndexObj owner{};
  owner.slot = 3;
  PartDbs* r =
      OpenPart(Make("slotted", Docs(2), 7, 9, {50, 2}), PART_LEVEL_TABLE, 0x02000001, &owner);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->docidx, nullptr);
  EXPECT_EQ(r->docidx[0], 0x02000032u);
  EXPECT_EQ(PartPriFind(gsv, 0x02000033), 0x02000002u);
}

// Paths compare byte for byte.
TEST_F(PartTest, FindByPath) {
  const std::string path = Make("Case", Docs(1));
  PartDbs* r = OpenPart(path, PART_LEVEL_TABLE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(PartFind(gsv, path.c_str(), 1), r);
  std::string other = path;
  other[other.size() - 4] = 'c';
  EXPECT_EQ(PartFind(gsv, other.c_str(), 0), nullptr);
  EXPECT_FALSE(recorder.Has(OLDKHASH_E_NOT_FOUND));
  EXPECT_EQ(PartFind(gsv, other.c_str(), 1), nullptr);
  const zyn_test::Message* m = recorder.Find(OLDKHASH_E_NOT_FOUND);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("Partition"), std::string::npos);
}

TEST_F(PartTest, PackageFromPathsPatternAndDescriptor) {
  const std::string a = Make("pkg/pa", Docs(2)), b = Make("pkg/pb", Docs(3));
  std::string paths = a + '\0' + b + '\0' + '\0';
  PartPkgReq q{};
  q.paths = paths.c_str();
  q.first_key = 1000;
  ASSERT_EQ(PartPkgOpen(gsv, &q), 0);
  uint32_t documents = 0;
  uint16_t count = 0;
  PartMapTotals(gsv, nullptr, nullptr, &documents, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(documents, 5u);
  EXPECT_NE(PartFind(gsv, a.c_str(), 0), nullptr);
  EXPECT_EQ(PartFind(gsv, a.c_str(), 0)->first_key, 1000u);
  // The pattern; the package opened again starts afresh.
  q = PartPkgReq{};
  const std::string pattern = (dir / "pkg/p?.ddd");
  q.pattern = pattern.c_str();
  ASSERT_EQ(PartPkgOpen(gsv, &q), 0) << Messages();
  PartMapTotals(gsv, nullptr, nullptr, &documents, &count);
  EXPECT_EQ(count, 2);
  // "-" opens nothing; a descriptor opens its entries without opening their databases.
  q = PartPkgReq{};
  q.descriptor = "-";
  ASSERT_EQ(PartPkgOpen(gsv, &q), 0);
  PartMapTotals(gsv, nullptr, nullptr, nullptr, &count);
  EXPECT_EQ(count, 0);
  const std::string descriptor = dir / "pkg/index";
  const char* add[] = {"pa", "pb", nullptr};
  PrtiReq p{};
  p.descriptor = descriptor.c_str();
  p.create = 1;
  p.key_floor = -1;
  p.add_paths = add;
  ASSERT_EQ(PrtiDrvInit(gsv, &p), 0);
  ASSERT_EQ(PrtiDrvRun(gsv, &p), 0) << Messages();
  q = PartPkgReq{};
  q.descriptor = descriptor.c_str();
  ASSERT_EQ(PartPkgOpen(gsv, &q), 0);
  PartMapTotals(gsv, nullptr, nullptr, &documents, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(documents, 5u);
  PartDbs* r = PartFind(gsv, (dir / "pkg/pb").c_str(), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view.documents, nullptr);
  EXPECT_EQ(PartDbsOpen(gsv, r, PART_LEVEL_ALL), 0);
  // A failing entry closes the whole package.
  std::filesystem::remove(b + ".ddd");
  q = PartPkgReq{};
  std::string bad = b + '\0' + '\0';
  q.paths = bad.c_str();
  EXPECT_EQ(PartPkgOpen(gsv, &q), -2);
  PartMapTotals(gsv, nullptr, nullptr, nullptr, &count);
  EXPECT_EQ(count, 0);
}

// The first start registers the close steps in the Part's order and starts the package; the
// last stop runs them last first.
TEST_F(PartTest, ServicesStartAndStop) {
  PartSvcStop(gsv, PART_CLIENT_API);  // the fixture's start
  ASSERT_EQ(TopSesInit(gsv, nullptr), 0);
  FakeTopics topics;
  topics.Install(gsv);
  ASSERT_EQ(PREF_set_string(gsv, "part_index", "-"), 0);
  ASSERT_EQ(PartSvcStart(gsv, PART_CLIENT_API), 0);
  ASSERT_EQ(PartSvcStart(gsv, 2), 0);
  EXPECT_NE(DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY), nullptr);
  EXPECT_EQ(topics.calls, std::vector<std::string>{});
  EXPECT_EQ(PartSvcStop(gsv, 2), 0);
  EXPECT_EQ(topics.calls, std::vector<std::string>{});
  EXPECT_EQ(PartSvcStop(gsv, PART_CLIENT_API), 0);
  EXPECT_EQ(topics.calls, (std::vector<std::string>{"retrieval_close", "fields_close"}));
  // With a descriptor named: the assist descriptor opens first and closes after the package.
  ASSERT_EQ(TopSesInit(gsv, nullptr), 0);
  topics.calls.clear();
  const std::string descriptor = dir / "none";
  ASSERT_EQ(PREF_set_string(gsv, "part_index", descriptor.c_str()), 0);
  EXPECT_EQ(PartSvcStart(gsv, PART_CLIENT_API), -2);  // the descriptor is missing
  EXPECT_EQ(topics.calls, (std::vector<std::string>{"assist_open " + descriptor, "assist_close",
                                                    "retrieval_close", "fields_close"}));
  EXPECT_EQ(PartSvcStop(gsv, PART_CLIENT_API), 0);
}

}  // namespace
