// A gateway library in the installation's platform folder, named by a style file: it is loaded
// by its bare name and answers reads, finds and browses through the dispatch; a name with a path
// is refused.
#include <string>

#include "support/kgw_session.h"

namespace {

struct Found {
  uint16_t count;
  const char* names[4];
};

class LibraryTest : public zyn_test::KgwTest {
 protected:
  std::string Style(const std::string& dda) {
    return File("style/style.kgw", "$control: 1\ngateway:\n{\ndda: " + dda + "\n}\n$$\n");
  }
};

TEST_F(LibraryTest, AGatewayLibraryAnswersThroughTheDispatch) {
  int status = -1;
  KgwSession* s = Session(Style("zyntestgw").c_str(), nullptr, nullptr, 0, &status);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(status, 0);
  KgwTable* t = Table(s, "NAMES");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->batch_size, 1);
  ASSERT_EQ(t->field_count, 1);
  EXPECT_STREQ(t->fields[0].name, "Name");
  EXPECT_EQ(Read(t, {"k1", "k2"}, {"Name"}), (std::vector<std::string>{"read:k1", "read:k2"}));
  void* result = nullptr;
  ASSERT_EQ(KgwTableFind(gsv, t, "alp", &result), 0);
  auto* found = static_cast<Found*>(result);
  ASSERT_EQ(found->count, 2);
  EXPECT_STREQ(found->names[1], "alpine");
  EXPECT_EQ(KgwTableFindFree(gsv, t, result), 0);
  ASSERT_EQ(KgwTableBrowse(gsv, t, "beta", &result), 0);
  EXPECT_EQ(*static_cast<int*>(result), 2);
  EXPECT_EQ(KgwTableBrowseFree(gsv, t, result), 0);
  // It has no stream operations.
  KgwStreamArgs args = {};
  args.size = sizeof args;
  args.version = KGW_VERSION;
  KgwStream* stream = nullptr;
  EXPECT_EQ(KgwStreamNew(gsv, t, &stream, &args), -2);
}

TEST_F(LibraryTest, ANameWithAPathOrAMissingLibraryGetsTheStub) {
  for (const char* dda : {"../zyntestgw", "/tmp/zyntestgw", "nosuchlibrary"}) {
    SCOPED_TRACE(dda);
    recorder.Clear();
    int status = 0;
    KgwSession* s = Session(Style(dda).c_str(), nullptr, nullptr, 0, &status);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(status, KGW_STUB_STANDS_IN);
    EXPECT_TRUE(recorder.Has(KGW_E_CONNECT));
    KgwTable* t = Table(s);
    ASSERT_NE(t, nullptr);
    int r = 0;
    Read(t, {"k"}, {"DOC"}, &r);
    EXPECT_EQ(r, -2);
  }
}

}  // namespace
