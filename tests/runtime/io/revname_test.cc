// Revision-numbered file names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/session.h"

namespace {

class RevNameTest : public zyn_test::SessionTest {
 protected:
  // The template is a local array because mkdtemp replaces the X characters in place.
  void SetUp() override {
    SessionTest::SetUp();
    char pattern[] = "/tmp/zyn_revXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    SessionTest::TearDown();
  }
  void Touch(const std::string& name) {
    FILE* f = fopen((dir + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  std::string Next(const char* pattern = "*.pdd", const char* ext = "pdd") {
    // The 15 extra bytes hold "/", eight digits, ".", up to four extension characters and the
    // terminator. Filling with '#' means the result only compares equal if the callee writes its
    // own terminator.
    std::vector<char> out(dir.size() + 15, '#');
    EXPECT_EQ(UtlRevNextName(gsv, dir.c_str(), out.data(), pattern, ext), 0);
    return out.data();
  }
  std::string Last(const char* pattern = "*.pdd", const char* ext = "pdd") {
    // Filled with zeros because the output is left untouched when there is no revision; the helper
    // then returns an empty string.
    std::vector<char> out(dir.size() + 15, '\0');
    EXPECT_EQ(UtlRevLastName(gsv, dir.c_str(), out.data(), pattern, ext), 0);
    return out.data();
  }
  std::string dir;
};

// A revision is a run of digits at the start of the name: "7.pdd" and a bare "12345" have one,
// while "x1234" does not. Null and empty names count as having none.
TEST_F(RevNameTest, NoneTellsNamesWithoutARevision) {
  struct Case {
    const char* name;
    int none;
  } cases[] = {{"00000012.pdd", 0}, {"style.ufl", 1}, {"a.pd", 1},  {"", 1},
               {"7.pdd", 0},        {"x1234", 1},     {"12345", 0}, {nullptr, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(UtlRevNone(gsv, c.name), c.none) << (c.name ? c.name : "null");
}

TEST_F(RevNameTest, EmptyDirectory) {
  EXPECT_EQ(Next(), dir + "/00000000.pdd");
  // No revision: the output stays as it was.
  std::vector<char> out(dir.size() + 15, '\0');
  // A marker that would be overwritten if the call stored anything.
  out[0] = 'k';
  EXPECT_EQ(UtlRevLastName(gsv, dir.c_str(), out.data(), "*.pdd", "pdd"), 0);
  EXPECT_STREQ(out.data(), "k");
}

TEST_F(RevNameTest, NewestAndNext) {
  // The higher number is created first, so the result follows the number and not the order of
  // creation.
  Touch("00000007.pdd");
  Touch("00000003.pdd");
  Touch("readme.pdd");    // no number: ignored
  Touch("00000009.txt");  // another pattern
  EXPECT_EQ(Last(), dir + "/00000007.pdd");
  EXPECT_EQ(Next(), dir + "/00000008.pdd");
}

TEST_F(RevNameTest, NumbersWrapAfterTheLastRevision) {
  Touch("99999998.pdd");
  Touch("99999999.pdd");
  EXPECT_EQ(Last(), dir + "/99999999.pdd");
  EXPECT_EQ(Next(), dir + "/00000000.pdd");
  // With 99999998 and 99999999 still present, 00000001 now counts as the newest, so after a wrap
  // the newest revision is not simply the highest number.
  Touch("00000001.pdd");
  EXPECT_EQ(Last(), dir + "/00000001.pdd");
  EXPECT_EQ(Next(), dir + "/00000002.pdd");
}

TEST_F(RevNameTest, UpperCaseExtensionsAndLongExtensions) {
  Touch("00000004.PDD");
  // Names match ignoring case; a longer extension is cut to the room of four characters.
  EXPECT_EQ(Next("*.pdd", "pdd"), dir + "/00000005.pdd");
  // The pattern alone selects the files that are scanned, and ext only shapes the result. Next
  // creates no file, so the number is 5 again.
  EXPECT_EQ(Next("*.pdd", "abcdefg"), dir + "/00000005.abcd");
}

TEST_F(RevNameTest, DirectoriesThatCannotBeScanned) {
  // A directory name too long for a listing cannot be scanned.
  std::string deep = dir + "/" + std::string(300, 'd');
  std::vector<char> out(deep.size() + 15, '\0');
  EXPECT_EQ(UtlRevNextName(gsv, deep.c_str(), out.data(), "*.pdd", "pdd"), -2);
  EXPECT_EQ(UtlRevLastName(gsv, deep.c_str(), out.data(), "*.pdd", "pdd"), -2);
  // A null directory gives the same -2 as one that cannot be scanned.
  EXPECT_EQ(UtlRevNextName(gsv, nullptr, out.data(), "*.pdd", "pdd"), -2);
  // A missing directory lists as empty.
  std::string missing = dir + "/missing";
  std::vector<char> out2(missing.size() + 15, '\0');
  EXPECT_EQ(UtlRevNextName(gsv, missing.c_str(), out2.data(), "*.pdd", "pdd"), 0);
  EXPECT_EQ(std::string(out2.data()), missing + "/00000000.pdd");
}

}  // namespace
