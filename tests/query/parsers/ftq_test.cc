// The free-text parser and its term-tree builder: weights by the number of terms, the all-terms
// paragraph entry, NOT, stop words, case, phrase groups and the example weights of query by
// example, through the test's build context.
#include <gtest/gtest.h>

#include <string>

#include "support/query_session.h"

namespace zyn_test {
namespace {

class FtqTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    ASSERT_EQ(zynGblEngineStart(gsv, nullptr), 0);
  }
  void TearDown() override {
    zynGblEngineStop(gsv);
    QueryTest::TearDown();
  }
  QParserSettings Settings() {
    QParserSettings s{};
    s.stop_list = static_cast<uintptr_t>(-2);
    s.autocase = 1;
    return s;
  }
  // The tree of a free-text parse, "<fail>" on failure.
  std::string Free(const std::string& text, const QParserSettings& s, int* status = nullptr) {
    PqParser* state = State();
    if (state == nullptr || PqParseSetup(gsv, state, &s, &hooks, text.c_str()) != 0)
      return "<setup>";
    state->build = ctx;
    TopicId t = 0;
    int r = FtqParse(gsv, nullptr, state, text.c_str(), &t);
    if (status != nullptr) *status = r;
    if (r != 0) return t == 0 ? "<fail>" : "<fail with a topic>";
    return Topic(t, TPOP_STEM);
  }
  // The tree of lists given directly.
  std::string Tree(FvFtrList* positive, FvFtrList* negative, FtqTreeRequest r) {
    PqParser* state = State();
    QParserSettings s = Settings();
    if (state == nullptr || PqParseSetup(gsv, state, &s, &hooks, "x") != 0) return "<setup>";
    state->build = ctx;
    r.positive = positive;
    r.negative = negative;
    r.state = state;
    TopicId t = 0;
    if (FtqTreeBuild(gsv, &r, &t) != 0) return "<fail>";
    return Topic(t, TPOP_STEM);
  }
  FvFtrList* List(std::vector<std::tuple<std::string, uint32_t, uint32_t>> entries) {
    FvFtrList* l = nullptr;
    EXPECT_EQ(FvFtrListNew(gsv, nullptr, &l), 0);
    for (auto& [text, kind, weight] : entries) {
      FvFtrEntry e{};
      e.text = const_cast<char*>(text.c_str());
      e.kind = kind;
      e.weight = weight;
      EXPECT_EQ(FvFtrListAppend(gsv, l, &e, nullptr), 0);
    }
    lists_.push_back(l);
    return l;
  }
  ~FtqTest() override {}
  std::vector<FvFtrList*> lists_;
  void FreeLists() {
    for (FvFtrList* l : lists_) FvFtrListFree(gsv, l);
    lists_.clear();
  }
};

TEST_F(FtqTest, WordsNotAndStopWords) {
  const QParserSettings s = Settings();
  EXPECT_EQ(Free("alpha beta", s),
            "Accrue(alpha+Many[70], beta+Many[70], Paragraph+Many(alpha+Many, beta+Many)[70])");
  EXPECT_EQ(Free("alpha NOT beta", s), "Product(alpha+Many, Complement(beta+Many))");
  EXPECT_EQ(Free("NOT beta", s), "Complement(beta+Many)");
  EXPECT_EQ(Free("alpha NOT beta NOT gamma", s),
            "Product(alpha+Many, Complement(Accrue(beta+Many[75], gamma+Many[75])))");
  EXPECT_EQ(Free("the alpha of", s), "alpha+Many");
  EXPECT_EQ(Free("\"alpha\" (beta)?", s),
            "Accrue(alpha+Many[70], beta+Many[70], Paragraph+Many(alpha+Many, beta+Many)[70])");
  EXPECT_EQ(Free("", s), "Word #nil#");
  // Only stop words: a warning (class 6), and then they are searched as words.
  EXPECT_EQ(Free("the", s), "the+Many");
}

TEST_F(FtqTest, CaseAndLength) {
  const QParserSettings s = Settings();
  EXPECT_EQ(Free("iPhone", s), "Word iPhone+Case+Many");
  EXPECT_EQ(Free("iphone", s), "iphone+Many");
  EXPECT_EQ(Free("IPHONE", s), "IPHONE+Many");
  QParserSettings off = s;
  off.autocase = 0;
  EXPECT_EQ(Free("iPhone", off), "iPhone+Many");
  // 128 characters are free text; 129 are an example.
  std::string words;
  while (words.size() < 128) words += "abcdefg ";
  words.resize(128);
  EXPECT_NE(Free(words, s), "<fail>");
  int status = -1;
  std::string example = Free(words + "x", s, &status);
  EXPECT_EQ(status, 0);
  // Its features with their weight classes: 16 / 1 is class 7, 1 is class 1.
  EXPECT_EQ(example, "Sum(ABCDEFG+Many[88], X+Many[13])");
  // A failing example parse is passed on, with no topic.
  std::string bad = "{weight=1} " + words;
  EXPECT_EQ(Free(bad, s, &status), "<fail>");
  EXPECT_LT(status, 0);
  EXPECT_TRUE(recorder.Has(QBE_E_NAME));
  recorder.Clear();
}

TEST_F(FtqTest, MissingStopListFails) {
  QParserSettings s = Settings();
  std::string missing = dir / "absent.stp";
  s.stop_list = reinterpret_cast<uintptr_t>(missing.c_str());
  recorder.Clear();
  EXPECT_EQ(Free("alpha beta", s), "<fail>");
  EXPECT_TRUE(recorder.Has(FTQ_E_NO_STOPLIST));
}

TEST_F(FtqTest, PhraseGroups) {
  FtqTreeRequest r{};
  r.equal_weights = 0;
  r.phrase_grouping = 1;
  // Three non-stop words: Phrase 40, Near 10, pairs 20, Accrue 30.
  EXPECT_EQ(Tree(List({{"red big car", FV_KIND_PHRASE, 1}}), nullptr, r),
            "Sum(Phrase+Many(red+Many, big+Many, car+Many)[40], Near/6(red+Many, big+Many, "
            "car+Many)[10], "
            "Accrue(Near/4(red+Many, big+Many)[70], Near/4(big+Many, car+Many)[70], "
            "Near/4(red+Many, car+Many)[70])[20], "
            "Accrue(red+Many[70], big+Many[70], car+Many[70])[30])");
  // Two: Phrase 40, Near 10, Accrue 50; one (with a stop word): Phrase 50, the word 50.
  EXPECT_EQ(Tree(List({{"red car", FV_KIND_PHRASE, 1}}), nullptr, r),
            "Sum(Phrase+Many(red+Many, car+Many)[40], Near/4(red+Many, car+Many)[10], "
            "Accrue(red+Many[75], car+Many[75])[50])");
  EXPECT_EQ(Tree(List({{"the car", FV_KIND_PHRASE, 1}}), nullptr, r),
            "Sum(Phrase+Many(the+Many, car+Many)[50], car+Many[50])");
  // Five words or more: the non-stop words on their own ("a" and "very" are stop words).
  EXPECT_EQ(Tree(List({{"a very long red car", FV_KIND_PHRASE, 1}}), nullptr, r),
            "Sum(long+Many[33], red+Many[33], car+Many[33])");
  FreeLists();
}

TEST_F(FtqTest, ExampleWeights) {
  FtqTreeRequest r{};
  r.phrase_grouping = 1;
  // Percentages of the total: 3 and 1 give 75 and 25.
  EXPECT_EQ(Tree(List({{"rocket", 0, 3}, {"fuel", 0, 1}}), nullptr, r),
            "Sum(rocket+Many[75], fuel+Many[25])");
  // With weight classes: 8 / 1 = 8 is class 5, 1 is class 1: 83 and 17.
  r.weight_classes = 1;
  EXPECT_EQ(Tree(List({{"rocket", 0, 8}, {"fuel", 0, 1}}), nullptr, r),
            "Sum(rocket+Many[83], fuel+Many[17])");
  FreeLists();
}

// ---- Query by example. ----

class QbeTest : public FtqTest {
 protected:
  std::string Example(const std::string& text, int* status = nullptr) {
    PqParser* state = State();
    QParserSettings s = Settings();
    if (state == nullptr || PqParseSetup(gsv, state, &s, &hooks, "x") != 0) return "<setup>";
    state->build = ctx;
    TopicId t = 0;
    int r = QbeParse(gsv, nullptr, state, text.c_str(), &t);
    if (status != nullptr) *status = r;
    if (r != 0) return t == 0 ? "<fail>" : "<fail with a topic>";
    return Topic(t, TPOP_STEM);
  }
  std::vector<std::string> Texts(int code) {
    std::vector<std::string> out;
    for (const Message& m : recorder.messages)
      if (m.code == code) out.push_back(m.text);
    return out;
  }
};

TEST_F(QbeTest, BadTexts) {
  struct Case {
    const char* text;
    int code;
  };
  const Case cases[] = {
      {"{negex='rockets and fuel'}", QBE_E_NO_POSITIVE},
      {"{weight=3} rockets", QBE_E_NAME},
      {"{posex=ftp:here}", QBE_E_PREFIX},
      {"{posex='open quote}", QBE_E_TEXT},
      {"{posex=text:}", QBE_E_TEXT},
      {"{posex=rockets", QBE_E_TEXT},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    int status = 0;
    EXPECT_EQ(Example(c.text, &status), "<fail>") << c.text;
    EXPECT_EQ(status, -2) << c.text;
    EXPECT_TRUE(recorder.Has(c.code)) << c.text;
  }
  recorder.Clear();
}

TEST_F(QbeTest, OneTextKeepsItsWeights) {
  // Rockets 3 times, fuel twice, launch once: weight classes 3, 2, 1 of 6 -> 50, 33, 17.
  EXPECT_EQ(Example("rockets rockets rockets fuel fuel launch"),
            "Sum(ROCKETS+Many[50], FUEL+Many[33], LAUNCH+Many[17])");
  // "terms" keeps the strongest; 3 / 2 and 2 / 2 are both class 1.
  EXPECT_EQ(Example("{terms=2} rockets rockets rockets fuel fuel launch"),
            "Sum(ROCKETS+Many[50], FUEL+Many[50])");
}

TEST_F(QbeTest, ExamplesAreAveragedAndCancel) {
  // Two positive texts: the mean of their normalised vectors (66.66/33.33 and 50/50), strongest
  // first, as percentages.
  EXPECT_EQ(Example("{posex='rockets rockets fuel', posex='rockets launch'}"),
            "Sum(ROCKETS+Many[58], LAUNCH+Many[25], FUEL+Many[17])");
  // A negative example subtracts.
  EXPECT_EQ(Example("{posex='rockets fuel', negex='fuel'}"), "ROCKETS+Many");
  // Examples that cancel out find nothing.
  EXPECT_EQ(Example("{posex='rockets fuel', negex='rockets fuel'}"), "Word #nil#");
}

TEST_F(QbeTest, DocumentsAndFilesGiveNoFeatures) {
  recorder.Clear();
  // Document ids both ways, a key, and a file none of the open collections holds (none is
  // open): no features, the file refused by name, never opened.
  std::string file = dir.Write("notes.txt", "rockets rockets fuel");
  EXPECT_EQ(Example("{#42, zyndocid:#42, zynkgwkey:abc, file:" + file + ":100:50}"), "Word #nil#");
  EXPECT_EQ(Texts(QBE_W_NO_FEATURES),
            (std::vector<std::string>{
                "The example #42 gives no features: it is left out",
                "The example zyndocid:#42 gives no features: it is left out",
                "The example zynkgwkey:abc gives no features: it is left out",
                "The example file:" + file + ":100:50 gives no features: it is left out"}));
  ASSERT_EQ(Texts(QBE_W_FILE).size(), 1u);
  EXPECT_NE(Texts(QBE_W_FILE)[0].find(file), std::string::npos);
  recorder.Clear();
}

}  // namespace
}  // namespace zyn_test
