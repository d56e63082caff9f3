// Word sets: read from word lists and arrays, looked up ignoring case.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

// Builds sets that map words to numbers, from a list file or from an array, and looks words up
// through one helper that folds the lookup status and the value into a single number. The sets
// come back through an out parameter, and the test that made one hands it to WordFindDestroy. The
// last test covers the -2 results for null arguments and a missing file.
class WordFindTest : public zyn_test::SessionTest {
 protected:
  // The value of word, or -99 when it is not in the set.
  int32_t Value(WordFind* set, const char* word) {
    // A stored -99 could not be told from a missing word, so the tests keep that value out of
    // their sets.
    int32_t value = -1;
    return WordFindLookup(set, word, &value) == 0 ? value : -99;
  }
  zyn_test::ScratchDir dir;
};

TEST_F(WordFindTest, FromAWordList) {
  // "and" and "white" have no number and get 0; "of   12 more" gets 12 and the rest of its line is
  // dropped.
  std::string path = dir.Write("stop", "the 5\n# a comment\n\nand\nof   12 more\nthe 7\nwhite\t\n");
  WordFind* set = nullptr;
  ASSERT_EQ(WordFindCreateFromFile(gsv, path.c_str(), &set), 0);
  ASSERT_NE(set, nullptr);
  struct Case {
    const char* word;
    int32_t value;
  } cases[] = {
      {"AND", 0},       {"and", 0}, {"Of", 12},       {"white", 0},   {"#", -99},
      {"comment", -99}, {"", -99},  {"missing", -99}, {"of 12", -99}, {"th", -99},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(set, c.word), c.value) << c.word;
  // A word listed twice is in the set with one of its values.
  int32_t the = Value(set, "THE");
  EXPECT_TRUE(the == 5 || the == 7) << the;
  EXPECT_EQ(WordFindDestroy(set), 0);
}

TEST_F(WordFindTest, FromAnArray) {
  const WordFindPair pairs[] = {{"Apple", 1}, {"pear", -2}, {"ÉTÉ", 3}, {nullptr, 0}};
  WordFind* set = nullptr;
  ASSERT_EQ(WordFindCreateFromArray(gsv, pairs, &set), 0);
  EXPECT_EQ(Value(set, "APPLE"), 1);
  EXPECT_EQ(Value(set, "Pear"), -2);
  EXPECT_EQ(Value(set, "plum"), -99);
  EXPECT_EQ(WordFindDestroy(set), 0);
  const WordFindPair none[] = {{nullptr, 0}};
  ASSERT_EQ(WordFindCreateFromArray(gsv, none, &set), 0);
  EXPECT_EQ(Value(set, "a"), -99);
  EXPECT_EQ(WordFindDestroy(set), 0);
}

TEST_F(WordFindTest, Failures) {
  // A non-null start value proves that the failed creation itself clears the pointer.
  WordFind* set = reinterpret_cast<WordFind*>(1);
  EXPECT_EQ(WordFindCreateFromFile(gsv, (dir / "missing").c_str(), &set), -2);
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(WordFindCreateFromFile(gsv, nullptr, &set), -2);
  EXPECT_EQ(WordFindCreateFromFile(nullptr, "x", &set), -2);
  EXPECT_EQ(WordFindCreateFromArray(gsv, nullptr, &set), -2);
  EXPECT_EQ(WordFindLookup(nullptr, "a", nullptr), -2);
  EXPECT_EQ(WordFindDestroy(nullptr), -2);
}

}  // namespace
