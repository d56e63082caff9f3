// Wildcard sets: the attributes a pattern compiles to, the set's operations, and the property
// that matters: for any word the set yields exactly the patterns STR_wildcard_match accepts,
// each once.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

// Tests a wildcard set by inserting pattern records and collecting, through a callback, the
// records it yields for a word. Each record points at text it does not own, so the fixture keeps
// texts and records alive in two vectors for the whole test. The wildcard set is built from the
// base's profile set, so it is created after the base setup and freed before the base teardown.
// Fixed cases cover compiled fields, set operations and long words; the last test compares random
// cases with STR_wildcard_match.
class WildTest : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    // A fatal failure in the base setup only returns from that function, so it has to be tested
    // here before set is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(WildSetNew(set, &wild), 0);
  }
  void TearDown() override {
    WildSetFree(wild);
    ProfileTest::TearDown();
  }
  // Texts and records are allocated one by one because their addresses must hold: growth of the
  // vectors moves the unique_ptrs, not what they point to. The compiled fields stay zero until
  // WildSetInsert.
  PrfWild* Pattern(const std::string& text, bool caseless) {
    texts.push_back(std::make_unique<std::string>(text));
    records.push_back(std::make_unique<PrfWild>());
    PrfWild* p = records.back().get();
    *p = PrfWild{};
    p->pattern = texts.back()->c_str();
    p->flags = caseless ? PRF_WILD_CASELESS : 0;
    return p;
  }
  std::vector<PrfWild*> Matches(const std::string& word) {
    std::vector<PrfWild*> out;
    EXPECT_EQ(WildSetMatchAll(wild, nullptr, word.c_str(), &out, Collect), 0);
    return out;
  }
  // Appends without looking for duplicates, so a pattern yielded twice appears twice in the
  // result.
  static int Collect(PrfEvalCtx*, PrfWild* p, void* argument) {
    static_cast<std::vector<PrfWild*>*>(argument)->push_back(p);
    return 0;
  }
  WildSet* wild = nullptr;
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<PrfWild>> records;
};

TEST_F(WildTest, CompiledAttributes) {
  const struct {
    const char* pattern;
    bool caseless;
    uint16_t flags;
    // The lengths are those of matching words: "a{b,cd}e" spans "abe", 3, to "acde", 4, and a star
    // outside braces gives a maximum of 255. Inside braces a star counts as one character, so
    // "{a*,b}c" gives 2 to 3. A negative anchor position counts from the end: B in "*ab?" is at
    // -2.
    int min, max, anchor_position;
    // In a caseless pattern the anchor is held in upper case, so "ab*" gives 'B'; it is 0 where no
    // fixed character exists, as in "?". First is the pattern's opening character, even when that
    // is a wildcard.
    char anchor, first;
  } cases[] = {
      {"ab*", true, 1 | 4 | 32, 2, 255, 1, 'B', 'A'},
      {"*ab?", true, 1 | 2 | 32 | 64, 3, 255, -2, 'B', '*'},
      {"*abc", false, 2 | 32, 3, 255, -1, 'c', '*'},
      {"a{b,cd}e", false, 32 | 256, 3, 4, -1, 'e', 'a'},
      {"a*b*c", false, 8 | 512 | 32, 3, 255, -1, 'c', 'a'},
      {"[a-c]x", false, 16 | 32, 2, 2, 1, 'x', '['},
      {"?", false, 64, 1, 1, 0, 0, '?'},
      {"*", false, 4, 0, 255, 0, 0, '*'},
      {"**x", false, 2 | 8 | 32, 1, 255, -1, 'x', '*'},
      {"a\\*b", false, 32 | 128, 3, 3, 1, '*', 'a'},
      {"[*]", false, 16, 1, 1, 0, 0, '['},
      {"{a*,b}c", false, 32 | 256, 2, 3, -1, 'c', '{'},
      {"a]b", false, 32, 3, 3, 1, ']', 'a'},
      {"x,y}", false, 32, 4, 4, 1, ',', 'x'},
      {"[ab", false, 16, 0, 0, 0, 0, '['},
  };
  for (const auto& c : cases) {
    PrfWild* p = Pattern(c.pattern, c.caseless);
    ASSERT_EQ(WildSetInsert(wild, p), 0) << c.pattern;
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(p->flags, c.flags);
    // Count is the length of the pattern text, not of the word: "a\*b" has a count of 4 but
    // matches words of 3 characters.
    EXPECT_EQ(p->count, strlen(c.pattern));
    EXPECT_EQ(p->min_length, c.min);
    EXPECT_EQ(p->max_length, c.max);
    EXPECT_EQ(p->anchor_position, c.anchor_position);
    EXPECT_EQ(p->anchor, static_cast<uint8_t>(c.anchor));
    EXPECT_EQ(p->first, static_cast<uint8_t>(c.first));
  }
}

TEST_F(WildTest, ThePartsCases) {
  PrfWild* prefix = Pattern("AB*", true);
  PrfWild* middle = Pattern("*AB?", true);
  PrfWild* one = Pattern("?", false);
  PrfWild* three = Pattern("???", false);
  PrfWild* star = Pattern("*", false);
  for (PrfWild* p : {prefix, middle, one, three, star}) ASSERT_EQ(WildSetInsert(wild, p), 0);
  EXPECT_EQ(prefix->first, 'A');
  // Demands exactly one occurrence, so a pattern yielded twice fails just as a missing one does.
  auto has = [&](const std::string& word, PrfWild* p) {
    auto m = Matches(word);
    return std::count(m.begin(), m.end(), p) == 1;
  };
  EXPECT_TRUE(has("ab", prefix));
  EXPECT_TRUE(has("aBcdef", prefix));
  EXPECT_TRUE(has("ABX", prefix));
  EXPECT_FALSE(has("a", prefix));
  EXPECT_FALSE(has("xab", prefix));
  EXPECT_TRUE(has("xabz", middle));
  EXPECT_TRUE(has("XaBz", middle));
  // The star may match nothing, so a three-letter word of those letters matches too.
  EXPECT_TRUE(has("abz", middle));
  EXPECT_FALSE(has("bz", middle));
  // After "ab" the pattern takes exactly one more character, and here two follow.
  EXPECT_FALSE(has("xabzq", middle));
  EXPECT_TRUE(has("q", one));
  EXPECT_FALSE(has("qq", one));
  EXPECT_TRUE(has("qqq", three));
  EXPECT_TRUE(has("", star));
  EXPECT_TRUE(has("anything", star));
  EXPECT_EQ(Matches("zz").size(), 1u);  // only "*"
  PrfWild* alternatives = Pattern("a{b,cd}e", false);
  ASSERT_EQ(WildSetInsert(wild, alternatives), 0);
  EXPECT_EQ(alternatives->min_length, 3);
  EXPECT_EQ(alternatives->max_length, 4);
  EXPECT_TRUE(has("abe", alternatives));
  EXPECT_TRUE(has("acde", alternatives));
  // Three letters fit the length range of 3 to 4, so this word has to be rejected by its letters:
  // "c" alone is not an alternative.
  EXPECT_FALSE(has("ace", alternatives));
}

TEST_F(WildTest, InsertFindRemoveReplace) {
  PrfWild* a = Pattern("AB*", true);
  ASSERT_EQ(WildSetInsert(wild, a), 0);
  EXPECT_EQ(WildSetInsert(wild, Pattern("AB*", true)), -2);  // the same pattern twice
  PrfWild* sensitive = Pattern("AB*", false);
  ASSERT_EQ(WildSetInsert(wild, sensitive), 0);  // another caselessness: another pattern
  EXPECT_EQ(WildSetFind(wild, "AB*", 1), a);
  EXPECT_EQ(WildSetFind(wild, "AB*", 0), sensitive);
  // Lookup compares the pattern text itself; it does not match "AC*" as a word.
  EXPECT_EQ(WildSetFind(wild, "AC*", 1), nullptr);
  EXPECT_EQ(Matches("abc").size(), 1u);  // the case-sensitive one does not match "abc"
  EXPECT_EQ(Matches("ABC").size(), 2u);
  // A moved record takes the old one's place.
  records.push_back(std::make_unique<PrfWild>(*a));
  PrfWild* moved = records.back().get();
  EXPECT_EQ(WildSetReplace(wild, moved, a), 0);
  EXPECT_EQ(WildSetFind(wild, "AB*", 1), moved);
  // The old record left the set with the first replacement, so a second one finds nothing to
  // replace.
  EXPECT_EQ(WildSetReplace(wild, moved, a), -2);
  EXPECT_EQ(WildSetRemove(wild, moved), 0);
  EXPECT_EQ(WildSetRemove(wild, moved), -2);
  EXPECT_EQ(Matches("ABC").size(), 1u);
  // A pattern longer than 254 characters is refused.
  EXPECT_EQ(WildSetInsert(wild, Pattern(std::string(255, 'a'), true)), -2);
  EXPECT_TRUE(HasMessage("wildcard pattern"));
  recorder.messages.clear();
  EXPECT_EQ(WildSetInsert(wild, Pattern(std::string(254, 'a'), true)), 0);
}

TEST_F(WildTest, LongWordsMatchWithoutCodeArrays) {
  for (const char* p : {"*Z", "A*", "*", "A*Z", "*M*", "A?*Z"})
    ASSERT_EQ(WildSetInsert(wild, Pattern(p, true)), 0);
  // This pattern takes words of exactly 201 characters, so it must be missing from the result.
  ASSERT_EQ(WildSetInsert(wild, Pattern(std::string(200, 'A') + "?", true)), 0);
  // The word has 402 characters, beyond the 255 stored as maximum for patterns with a star, so
  // that number must not act as a limit for them.
  const std::string word = "a" + std::string(400, 'm') + "z";
  std::vector<std::string> got;
  for (PrfWild* p : Matches(word)) got.push_back(p->pattern);
  // Sorted because the order in which the set yields patterns is not part of the check.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"*", "*M*", "*Z", "A*", "A*Z", "A?*Z"}));
}

// The property: over random patterns and words (letters of both cases, and every character the
// pattern language gives a meaning), the set yields exactly what the matcher accepts.
TEST_F(WildTest, MatchAllYieldsExactlyWhatTheMatcherAccepts) {
  const std::string pattern_chars = "aAbBc*?!?[]^-{},\\";
  const std::string word_chars = "aAbBcC*?-,]";
  // The fixed seed makes each run draw the same patterns and words.
  std::mt19937 rng(4646);
  auto text = [&](const std::string& alphabet, int max) {
    std::string s;
    // Lengths run from 0 to max inclusive, so empty patterns and empty words are drawn too.
    const int n = static_cast<int>(rng() % (max + 1));
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  std::map<std::pair<std::string, bool>, PrfWild*> patterns;
  while (patterns.size() < 1500) {
    const std::string t = text(pattern_chars, 7);
    const bool caseless = rng() % 2 == 0;
    // The set refuses the same text with the same caselessness twice, so repeats are skipped
    // before the insert.
    if (patterns.count({t, caseless})) continue;
    PrfWild* p = Pattern(t, caseless);
    ASSERT_EQ(WildSetInsert(wild, p), 0) << t;
    patterns[{t, caseless}] = p;
  }
  for (int i = 0; i < 4000; ++i) {
    const std::string word = text(word_chars, 9);
    std::map<PrfWild*, int> got;
    for (PrfWild* p : Matches(word)) ++got[p];
    // Goes through all 1500 patterns, not just those yielded, so a missed match is caught as well
    // as a false one.
    for (auto& [key, p] : patterns) {
      // The matcher's result is compared directly with a count, so it has to be 0 or 1; a pattern
      // yielded twice gives 2 and fails.
      const int expected = STR_wildcard_match(gsv, key.first.c_str(), word.c_str(), -1, key.second);
      const int count = got.count(p) ? got[p] : 0;
      ASSERT_EQ(count, expected) << "pattern \"" << key.first << "\" caseless " << key.second
                                 << " word \"" << word << "\"";
    }
  }
}

}  // namespace
}  // namespace zyn_test
