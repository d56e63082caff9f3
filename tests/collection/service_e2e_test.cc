// Submissions worked end to end over the file-system gateway, in each service arrangement: the
// keys a collection maps after immediate work, and ZynService's answers until it has nothing to
// do.
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/trn.h>
#include "collection/collection_fixture.h"
#include "support/api_submit.h"

namespace {

class ServiceEndToEnd : public zyn_test::CollectionTest,
                        public ::testing::WithParamInterface<uint16_t> {
 protected:
  void Configure(ZynSessionNewArg& record) override { record.thread_flags = GetParam(); }
  // Opened serving additions (level 2), or what level names.
  ZynCollection* OpenServiced(uint16_t level = TRN_SERVE_ADD) {
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.service_level = level;
    ZynCollection* c = nullptr;
    EXPECT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
    return c;
  }
  int16_t Submit(ZynCollection* c, uint32_t operation, const std::vector<std::string>& keys,
                 bool immediate) {
    return zyn_test::SubmitKeys(c, operation, keys, immediate);
  }
  // A bulk submission of one meta file listing keys, worked at once.
  int16_t SubmitBulk(ZynCollection* c, uint32_t operation, const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& k : keys) text += "ZynKgwKey: " + k + "\n<<EOD>>\n";
    const std::string meta = dir.Write("list" + std::to_string(++bulk_files_) + ".meta", text);
    std::vector<const char*> p = {meta.c_str()};
    ZynCollectionSubmitArg s{};
    s.size = sizeof s;
    s.version = ZYN_VERSION;
    s.operation = operation;
    s.count = 1;
    s.entries = p.data();
    s.bulk_start = 0;
    s.bulk_count = 100;
    s.immediate = ZYN_SUBMIT_IMMEDIATE;
    return ZynCollectionSubmit(c, &s);
  }
  uint32_t IdOf(ZynCollection* c, const std::string& key) {
    uint32_t id = 0;
    return ZynMapKey(gsv, c, key.c_str(), &id) == 0 ? id : 0;
  }
  int bulk_files_ = 0;
  bool Mapped(ZynCollection* c, const std::string& key) {
    uint32_t id = 0;
    return ZynMapKey(gsv, c, key.c_str(), &id) == 0;
  }
  uint32_t LastId(ZynCollection* c) {
    ZynCollectionGetInfoArg g{};
    g.size = sizeof g;
    g.version = ZYN_VERSION;
    ZynCollectionInfo* info = nullptr;
    EXPECT_EQ(ZynCollectionGetInfo(c, &g, &info), 0);
    const uint32_t last = info != nullptr ? info->last_id : 0;
    if (info != nullptr) ZynCollectionGetInfoFree(info);
    return last;
  }
};

TEST_P(ServiceEndToEnd, ImmediateAddThenDelete) {
  ZynCollection* c = OpenServiced();
  ASSERT_NE(c, nullptr);
  const std::string a = dir.Write("a.txt", "alpha document text");
  const std::string b = dir.Write("b.txt", "beta document text");
  const uint32_t before = LastId(c);
  ASSERT_EQ(Submit(c, ZYN_SUBMIT_ADD, {a, b}, true), 0) << Messages();
  EXPECT_TRUE(Mapped(c, a)) << Messages();
  EXPECT_TRUE(Mapped(c, b));
  EXPECT_EQ(LastId(c), before + 2);
  // An update keeps one live version of its key.
  ASSERT_EQ(Submit(c, ZYN_SUBMIT_UPDATE, {b}, true), 0) << Messages();
  EXPECT_TRUE(Mapped(c, b));
  EXPECT_EQ(LastId(c), before + 3);
}

TEST_P(ServiceEndToEnd, ImmediateBulkAdd) {
  ZynCollection* c = OpenServiced();
  ASSERT_NE(c, nullptr);
  const std::string a = dir.Write("a.txt", "alpha document text");
  const std::string b = dir.Write("b.txt", "beta document text");
  const std::string meta =
      dir.Write("list.meta", "ZynKgwKey: " + a + "\n<<EOD>>\nZynKgwKey: " + b + "\n<<EOD>>\n");
  std::vector<const char*> p = {meta.c_str()};
  ZynCollectionSubmitArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.operation = ZYN_SUBMIT_BULK_ADD;
  s.count = 1;
  s.entries = p.data();
  s.bulk_start = 0;
  s.bulk_count = 100;
  s.immediate = ZYN_SUBMIT_IMMEDIATE;
  ASSERT_EQ(ZynCollectionSubmit(c, &s), 0) << Messages();
  EXPECT_TRUE(Mapped(c, a)) << Messages();
  EXPECT_TRUE(Mapped(c, b));
}

// A DEL hides its key at once, whether its work is done at once or only queued (a handle that
// does not serve deletions); the other key stays, and a key added again after its delete is
// found.
TEST_P(ServiceEndToEnd, ImmediateDeleteHidesTheKey) {
  for (const bool immediate : {true, false}) {
    SCOPED_TRACE(immediate ? "work at once" : "work queued");
    const uint16_t level = immediate ? TRN_SERVE_ADD | TRN_SERVE_DELETE : TRN_SERVE_ADD;
    ZynCollection* c = OpenServiced(level);
    ASSERT_NE(c, nullptr);
    const std::string a = dir.Write("a.txt", "alpha document text");
    const std::string b = dir.Write("b.txt", "beta document text");
    ASSERT_EQ(Submit(c, ZYN_SUBMIT_ADD, {a, b}, true), 0) << Messages();
    ASSERT_TRUE(Mapped(c, a));
    ASSERT_EQ(Submit(c, ZYN_SUBMIT_DELETE, {a}, immediate), 0) << Messages();
    EXPECT_FALSE(Mapped(c, a));
    EXPECT_TRUE(Mapped(c, b));
    if (immediate) {
      // Deleted for good: a handle opened again does not find it either.
      EXPECT_EQ(ZynCollectionClose(c), 0);
      c = OpenServiced(level);
      ASSERT_NE(c, nullptr);
      EXPECT_FALSE(Mapped(c, a));
      EXPECT_TRUE(Mapped(c, b));
    }
    ASSERT_EQ(Submit(c, ZYN_SUBMIT_ADD, {a}, true), 0) << Messages();
    EXPECT_TRUE(Mapped(c, a)) << Messages();
    EXPECT_EQ(ZynCollectionClose(c), 0);
    std::filesystem::remove_all(dir / "coll");
  }
}

// Bulk updates and bulk deletes worked at once: after each, the key map finds exactly the live
// keys (an updated key once, under a new id), in this handle and in one opened again.
TEST_P(ServiceEndToEnd, ImmediateBulkUpdateAndDelete) {
  const uint16_t level = TRN_SERVE_ADD | TRN_SERVE_DELETE;
  ZynCollection* c = OpenServiced(level);
  ASSERT_NE(c, nullptr);
  const std::string a = dir.Write("a.txt", "alpha document text");
  const std::string b = dir.Write("b.txt", "beta document text");
  const std::string d = dir.Write("d.txt", "delta document text");
  ASSERT_EQ(Submit(c, ZYN_SUBMIT_ADD, {a, b, d}, true), 0) << Messages();
  const uint32_t before = LastId(c);
  const uint32_t old_b = IdOf(c, b);
  ASSERT_NE(old_b, 0u);
  dir.Write("b.txt", "beta document text, changed");
  ASSERT_EQ(SubmitBulk(c, ZYN_SUBMIT_BULK_UPDATE, {b}), 0) << Messages();
  EXPECT_EQ(LastId(c), before + 1);
  const uint32_t new_b = IdOf(c, b);
  EXPECT_NE(new_b, 0u) << Messages();
  EXPECT_NE(new_b, old_b);
  ASSERT_EQ(SubmitBulk(c, ZYN_SUBMIT_BULK_DELETE, {a, d}), 0) << Messages();
  struct Expect {
    const std::string& key;
    bool live;
  };
  const Expect expected[] = {{a, false}, {b, true}, {d, false}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "this handle" : "opened again");
    for (const Expect& e : expected) EXPECT_EQ(Mapped(c, e.key), e.live) << e.key;
    EXPECT_EQ(IdOf(c, b), new_b);
    EXPECT_EQ(ZynCollectionClose(c), 0);
    if (round == 0) {
      c = OpenServiced(level);
      ASSERT_NE(c, nullptr);
    }
  }
}

TEST_P(ServiceEndToEnd, QueuedWorkIsDoneByTheService) {
  if (GetParam() & ZYN_SERVICE_THREADS) GTEST_SKIP() << "the service runs on its own";
  ZynCollection* c = OpenServiced();
  ASSERT_NE(c, nullptr);
  const std::string a = dir.Write("a.txt", "alpha document text");
  ASSERT_EQ(Submit(c, ZYN_SUBMIT_ADD, {a}, false), 0) << Messages();
  int calls = 0;
  int16_t answer = 0;
  while ((answer = ZynService(session)) == 0 && ++calls < 200) {
  }
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(Mapped(c, a)) << Messages();
}

INSTANTIATE_TEST_SUITE_P(Arrangements, ServiceEndToEnd,
                         ::testing::Values(uint16_t{0}, uint16_t{ZYN_TASKS},
                                           uint16_t{ZYN_TASKS | ZYN_SERVICE_THREADS}));

}  // namespace
