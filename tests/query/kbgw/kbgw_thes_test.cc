// The thesaurus knowledge-base gateway through the gateway dispatch: a thesaurus database as a
// read-only table "KB".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kb_session.h"
#include "support/thesaurus_db.h"

namespace zyn_test {
namespace {

class ThesGatewayTest : public KbGatewayTest {
 protected:
  void SetUp() override {
    KbGatewayTest::SetUp();
    path = MakeThesaurus(gsv, dir, "thes.syd",
                         {{"auto", "car [vehicle], motor car"},
                          {"big-cat", "tiger"},
                          {"big dog", "hound"},
                          {"cat", "feline"},
                          {"dog", "canine"},
                          {"zebra", "stripes"}},
                         1);
  }
  int Open() { return KbGatewayTest::Open(KGW_THES_GATEWAY, path); }
  std::vector<std::string> Browse(KbgwBrowseRequest r, int* status, KbgwBrowseResult* copy) {
    r.size = sizeof r;
    r.version = KGW_VERSION;
    void* out = nullptr;
    *status = KgwTableBrowse(gsv, table, &r, &out);
    std::vector<std::string> names;
    if (*status < 0 || out == nullptr) return names;
    auto* result = static_cast<KbgwBrowseResult*>(out);
    for (uint32_t i = 0; i < result->count; ++i) names.push_back(result->names[i]);
    *copy = *result;
    KgwTableBrowseFree(gsv, table, out);
    return names;
  }

  std::string path;
};

TEST_F(ThesGatewayTest, ReadsAsQueryTextAndTestsExistence) {
  ASSERT_EQ(Open(), 13);  // read-only
  ASSERT_EQ(table->field_count, 1);
  EXPECT_STREQ(table->fields[0].name, "EXPANSION");
  EXPECT_EQ(table->fields[0].size, 4096);
  EXPECT_EQ(Read("auto"), "<Any>(<Stem>`auto`, <Stem>`car`, <Phrase>(<Stem>`motor`, <Stem>`car`))");
  // The second read of a word takes its cached entry.
  EXPECT_EQ(Read("auto"), Read("auto"));
  EXPECT_EQ(Read("nope"), "<fail>");
  char cat[] = "cat";
  EXPECT_EQ(Exist(cat), 1);
  char none[] = "none";
  EXPECT_EQ(Exist(none), 0);
  // A hyphenated key is looked up with blanks too, which the caller's key keeps.
  char dog[] = "big-dog";
  EXPECT_EQ(Exist(dog), 1);
  EXPECT_STREQ(dog, "big dog");
  char bigcat[] = "big-cat";
  EXPECT_EQ(Exist(bigcat), 1);
  EXPECT_STREQ(bigcat, "big-cat");
}

TEST_F(ThesGatewayTest, RefusalsAndFinds) {
  // Not a thesaurus (no stamp): refused.
  const std::string plain = MakeThesaurus(gsv, dir, "plain.syd", {{"a", "b"}}, 0);
  EXPECT_LT(KbGatewayTest::Open(KGW_THES_GATEWAY, plain), 0);
  EXPECT_EQ(kgw, nullptr);
  ASSERT_EQ(Open(), 13);  // read-only
  KgwTable* other = nullptr;
  EXPECT_LT(KgwTableNew(gsv, kgw, &other, "OTHER", 0), 0);
  KgwTableFree(gsv, other);
  other = nullptr;
  EXPECT_LT(KgwTableNew(gsv, kgw, &other, "KB", 1), 0);  // no creation
  KgwTableFree(gsv, other);
  for (uint32_t mode : {KBGW_FIND_SUBSTRING, KBGW_FIND_GROUP}) {
    KbgwFindRequest find = {sizeof find, KGW_VERSION, mode, "cat", 10};
    void* out = nullptr;
    ASSERT_EQ(KgwTableFind(gsv, table, &find, &out), 0);
    auto* r = static_cast<KbgwFindResult*>(out);
    EXPECT_EQ(r->size, sizeof(KbgwFindResult));
    EXPECT_EQ(r->matches, 0u);
    EXPECT_EQ(r->count, 0u);
    KgwTableFindFree(gsv, table, out);
  }
  KbgwFindRequest bad = {sizeof bad, KGW_VERSION, 3, "x", 1};
  void* out = nullptr;
  EXPECT_LT(KgwTableFind(gsv, table, &bad, &out), 0);
  bad.mode = 1;
  bad.text = nullptr;
  EXPECT_LT(KgwTableFind(gsv, table, &bad, &out), 0);
  // Nothing can be written.
  const char* keys[] = {"a"};
  KgwDeleteRequest del = {sizeof del, KGW_VERSION, 1, keys};
  EXPECT_EQ(KgwTableDelete(gsv, table, &del), -2);
}

TEST_F(ThesGatewayTest, Browsing) {
  ASSERT_EQ(Open(), 13);  // read-only
  int status = 0;
  KbgwBrowseResult r{};
  KbgwBrowseRequest request{};
  request.start = "dog";
  request.before = 1;
  request.window = 3;
  EXPECT_EQ(Browse(request, &status, &r), (std::vector<std::string>{"cat", "dog", "zebra"}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.kind, static_cast<uint32_t>(KBGW_BROWSE_POSITION));
  EXPECT_EQ(r.total, 6u);
  EXPECT_EQ(r.anchor, 1);
  EXPECT_EQ(r.window_start, 3 * 1000 / 6);
  EXPECT_EQ(r.window_size, 3 * 1000 / 6);
  // A start text that is not there anchors at the next word, without an offset.
  request.start = "bz";
  request.before = 0;
  EXPECT_EQ(Browse(request, &status, &r), (std::vector<std::string>{"cat", "dog", "zebra"}));
  EXPECT_EQ(r.anchor, -1);
  // By position, and a window larger than the list.
  request.start = nullptr;
  request.position = 500;
  request.window = 100;
  EXPECT_EQ(Browse(request, &status, &r).size(), 6u);
  // A start text holding a pattern asks the thesaurus's word index, which this one lacks.
  request.start = "ca*";
  EXPECT_TRUE(Browse(request, &status, &r).empty());
  EXPECT_LT(status, 0);
}

}  // namespace
}  // namespace zyn_test
