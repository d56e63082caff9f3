// Word lexicons: whole words, matched literally, ignoring case or not, from lists and saved
// lexicons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

// Fills lexicons word by word, from a list file or from a saved compiled lexicon, and checks which
// probes count as members. A lexicon takes words until it is compiled; after that, adding is
// refused while lookups go on working. Saving and loading pass through a scratch directory, and
// the test destroys each lexicon it made.
class WordLexTest : public zyn_test::SessionTest {
 protected:
  WordLex* Make(int case_sensitive, const std::vector<const char*>& words) {
    WordLex* lexicon = nullptr;
    // EXPECT is used because a gtest ASSERT returns without a value and so does not compile in a
    // function that returns a pointer.
    EXPECT_EQ(WordLexCreate(gsv, &lexicon, case_sensitive), 0);
    for (const char* w : words) EXPECT_EQ(WordLexAddWord(gsv, lexicon, w), 0) << w;
    return lexicon;
  }
  zyn_test::ScratchDir dir;
};

TEST_F(WordLexTest, WholeWordsIgnoringCase) {
  WordLex* lexicon = Make(0, {"apple", "pear"});
  struct Case {
    const char* probe;
    int in;
  } cases[] = {{"apple", 1}, {"Apple", 1}, {"PEAR", 1},     {"apples", 0},  {"app", 0},
               {"", 0},      {"a", 0},     {"apple\nx", 0}, {"apple\n", 0}, {"pearapple", 0}};
  for (const Case& c : cases) EXPECT_EQ(WordLexWordInLex(gsv, lexicon, c.probe), c.in) << c.probe;
  WordLexDestroy(gsv, lexicon);

  // The case rule is fixed when the lexicon is created: with 1, "Apple" is found and "apple" is
  // not.
  lexicon = Make(1, {"Apple"});
  EXPECT_EQ(WordLexWordInLex(gsv, lexicon, "Apple"), 1);
  EXPECT_EQ(WordLexWordInLex(gsv, lexicon, "apple"), 0);
  WordLexDestroy(gsv, lexicon);
}

TEST_F(WordLexTest, WordsMatchThemselvesLiterally) {
  // Nearly all of these hold characters with a meaning in expressions, so each must be taken as
  // plain text. The adjacent literals at the end join into one long word.
  const std::vector<const char*> words = {"c++",
                                          "a.b",
                                          "f(x)",
                                          "[tag]",
                                          "quo\"te",
                                          "\"",
                                          "a*b",
                                          "x|y",
                                          "^up",
                                          "end$",
                                          "{M}",
                                          "back\\slash",
                                          "?",
                                          ""
                                          "long"
                                          "-word-with-many-parts-and-more-than-"
                                          "one-hundred-and-thirty-four-bytes-which-once-"
                                          "were-cut-short-of-their-ending-but-are-not-now"};
  WordLex* lexicon = Make(1, words);
  for (const char* w : words) EXPECT_EQ(WordLexWordInLex(gsv, lexicon, w), 1) << w;
  // What the words would match if they were read as expressions is not in the lexicon.
  for (const char* probe : {"c", "cc", "axb", "f", "fx", "t", "a", "aab", "x", "y", "up", "end",
                            "M", "backslash", "quote", "quo\\\"te"})
    EXPECT_EQ(WordLexWordInLex(gsv, lexicon, probe), 0) << probe;
  WordLexDestroy(gsv, lexicon);
}

TEST_F(WordLexTest, AddingAfterCompilingIsRefused) {
  WordLex* lexicon = Make(0, {"one"});
  ASSERT_EQ(WordLexCompile(gsv, lexicon), 0);
  // Compiling a second time is accepted and changes nothing for the lookups below.
  EXPECT_EQ(WordLexCompile(gsv, lexicon), 0);
  // Earlier messages are dropped, so the one found below must come from the refused add.
  recorder.Clear();
  EXPECT_EQ(WordLexAddWord(gsv, lexicon, "two"), -2);
  EXPECT_TRUE(recorder.Has(LEX_E_COMPILED));
  EXPECT_EQ(WordLexLoadFromFile(gsv, lexicon, (dir / "any").c_str()), -2);
  EXPECT_EQ(WordLexWordInLex(gsv, lexicon, "ONE"), 1);
  EXPECT_EQ(WordLexWordInLex(gsv, lexicon, "two"), 0);
  WordLexDestroy(gsv, lexicon);
  // Destroying null counts as success, while a lookup in null is an error.
  EXPECT_EQ(WordLexDestroy(gsv, nullptr), 0);
  EXPECT_EQ(WordLexWordInLex(gsv, nullptr, "x"), -2);
}

TEST_F(WordLexTest, FromAWordListAndSavedLexicons) {
  // The comment and the blank line add no words, and the carriage return before a line end is not
  // part of "beta", so the probe "beta\r" must fail later.
  std::string list = dir.Write("words", "alpha\n# not a word\n\nbeta\r\ngam.ma\n");
  WordLex* lexicon = Make(0, {});
  ASSERT_EQ(WordLexLoadFromFile(gsv, lexicon, list.c_str()), 0);
  const std::string saved = dir / "saved";
  ASSERT_EQ(WordLexSaveCompiled(gsv, lexicon, saved.c_str()), 0);

  // The word "other" is there to be replaced: after the load it must no longer be found, so
  // loading does not merge with what the lexicon held.
  WordLex* loaded = Make(0, {"other"});
  ASSERT_EQ(WordLexLoadCompiled(gsv, loaded, saved.c_str()), 0);
  for (WordLex* l : {lexicon, loaded}) {
    for (const char* in : {"alpha", "BETA", "Gam.Ma"}) EXPECT_EQ(WordLexWordInLex(gsv, l, in), 1);
    for (const char* out : {"# not a word", "gamxma", "other", "beta\r"})
      EXPECT_EQ(WordLexWordInLex(gsv, l, out), 0) << out;
  }
  // A load that fails keeps what the lexicon held.
  EXPECT_NE(WordLexLoadCompiled(gsv, loaded, (dir / "missing").c_str()), 0);
  EXPECT_EQ(WordLexWordInLex(gsv, loaded, "alpha"), 1);
  WordLex* empty = Make(0, {});
  EXPECT_EQ(WordLexLoadFromFile(gsv, empty, (dir / "missing").c_str()), -2);
  WordLexDestroy(gsv, empty);
  WordLexDestroy(gsv, loaded);
  WordLexDestroy(gsv, lexicon);
}

}  // namespace
