// Pattern lookups: wildcards (prefix ranges, the Shift-Or and wildcard filters, the n-gram
// accelerator over more than 10000 words), typos and fuzzy terms, the accelerator against
// filtering on random patterns, and what a multi-byte character set allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fw_session.h"
#include "support/home_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;

// Pseudo-words of syllables (lower case, distinct), with the words the cases below need.
std::vector<std::string> Vocabulary(size_t n, uint32_t seed) {
  static const char* const kSyllables[] = {"na", "ti", "on", "ra",  "ce", "re",  "ive", "ab",
                                           "st", "at", "io", "ne",  "ma", "lo",  "tu",  "de",
                                           "pa", "si", "ko", "ver", "mi", "sha", "bu",  "ly"};
  std::mt19937 rng(seed);
  std::set<std::string> out;
  while (out.size() < n) {
    std::string w;
    const int k = 2 + static_cast<int>(rng() % 4);
    for (int i = 0; i < k; ++i) w += kSyllables[rng() % (sizeof kSyllables / sizeof *kSyllables)];
    out.insert(w);
  }
  for (const char* w :
       {"nation", "Nation", "NATION", "national", "natural", "receive", "tion", "cab", "slab",
        "abcdefghijklmnopnation", "abcdefghijklmnopnatxion", "Station", "STATION", "station",
        "sTation", "stAtion", "staTion", "statIon", "statiOn"})
    out.insert(w);
  return {out.begin(), out.end()};
}

bool HasRepeatedTrigram(const std::string& w) {
  std::set<std::string> seen;
  std::string u = w;
  for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (size_t o = 0; o + 3 <= u.size(); ++o)
    if (!seen.insert(u.substr(o, 3)).second) return true;
  return false;
}

class WildTest : public FwTest {
 protected:
  // The words as an index (one instance each) with an n-gram file; the handle with the n-gram
  // information and one without.
  void Make(const std::vector<std::string>& words, uint32_t max_terms = 0) {
    FwWriter w(gsv);
    for (const std::string& t : words) w.Add(FW_KIND_WORD, t, 0, 1);
    w.SetDocuments(1);
    plain = Build(FwIndexShape{}, w);
    ASSERT_NE(plain, nullptr);
    for (const auto& t : w.terms()) sorted.push_back(t.text);
    const std::string cls = File("n_class.ngm", zyn_test::NgmDescriptor());
    ngrams = Create(dir / "n.ngm", cls);
    ASSERT_NE(ngrams, nullptr);
    NgmBuildReq req{plain, 1, 1, ngrams};
    ASSERT_EQ(NgmDrvRun(gsv, &req), 0);
    owner = *FwIndexObjDefault(gsv);
    owner.max_terms_expansion = max_terms;
    FwHandleOpenArgs args{};
    args.database = plain->database;
    args.ngram = ngrams;
    args.owner = &owner;
    ASSERT_EQ(FwHandleOpen(gsv, &fast, &args, plain->database), 0);
    handles_.push_back(fast);
  }
  // The words a lookup gives, or "<code>".
  std::vector<std::string> Lookup(FwHandle* h, const char* text, uint32_t op,
                                  uint32_t qualifier = 0) {
    FwLookupCursor c{text, qualifier, op, FW_KIND_WORD};
    FwLookupResult* r = nullptr;
    const int rc = FwLookup(gsv, &r, nullptr, h, &c);
    if (rc != 0) return {"<" + std::to_string(rc) + ">"};
    std::vector<std::string> out;
    for (int32_t i = 0; r != nullptr && i < r->count; ++i) out.push_back(sorted[r->entries[i]]);
    FwLookupFree(gsv, r);
    return out;
  }
  // What the wildcard matcher finds among all words.
  std::vector<std::string> Matching(const std::string& pattern, bool ignore_case = true) {
    std::vector<std::string> out;
    for (const std::string& w : sorted)
      if (STR_wildcard_match(gsv, pattern.c_str(), w.c_str(), -1, ignore_case ? 1 : 0))
        out.push_back(w);
    return out;
  }
  // The accelerator's candidates, or {"<status>"}.
  std::vector<std::string> Accelerated(const std::string& pattern, uint32_t op = TPOP_WILDCARD,
                                       bool exact = false) {
    ShiftOrPattern* compiled = nullptr;
    if (op == TPOP_WILDCARD &&
        ShiftOrPatternCompile(gsv, nullptr, &compiled, pattern.c_str(), 0, exact ? 1 : 0) != 0)
      return {"<compile>"};
    FwLookupCursor c{pattern.c_str(), 0, op, FW_KIND_WORD};
    NgmAcclResult* r = nullptr;
    const int rc = NgramAccl(gsv, &r, nullptr, fast, &c, compiled);
    ShiftOrPatternDestroy(compiled);
    if (rc != 0) return {"<" + std::to_string(rc) + ">"};
    std::vector<std::string> out;
    for (int32_t i = 0; r != nullptr && i < r->count; ++i) out.push_back(sorted[r->entries[i]]);
    FwLookupFree(gsv, r);
    return out;
  }

  FwHandle* plain = nullptr;
  FwHandle* fast = nullptr;
  KdbHandle* ngrams = nullptr;
  FwIndexObj owner{};
  std::vector<std::string> sorted;
};

TEST_F(WildTest, WildcardsTyposAndFuzzyTermsOverAFewWords) {
  Make(Vocabulary(400, 5));
  // A pure prefix without the case flag: the prefix range, no word tested.
  EXPECT_EQ(Lookup(plain, "nat*", TPOP_WILDCARD), Matching("nat*"));
  EXPECT_EQ(Lookup(plain, "NAT*", TPOP_WILDCARD), Matching("nat*"));
  // With the case flag: filtered.
  EXPECT_EQ(Lookup(plain, "Nat*", TPOP_WILDCARD | TPOP_MOD_CASE),
            (std::vector<std::string>{"Nation"}));
  EXPECT_EQ(Lookup(plain, "nat*", TPOP_WILDCARD | TPOP_MOD_CASE), Matching("nat*", false));
  // Two literal characters: filtered, the accelerator cannot serve it.
  EXPECT_EQ(Lookup(plain, "*ab", TPOP_WILDCARD), Matching("*ab"));
  EXPECT_EQ(Accelerated("*ab"), (std::vector<std::string>{"<1>"}));
  for (const char* p : {"*tion", "*tion*", "st?tion", "[ns]ation", "*a*b*", "ca{b,t}"})
    EXPECT_EQ(Lookup(plain, p, TPOP_WILDCARD), Matching(p)) << p;
  // A pattern of 32 characters cannot be compiled: the wildcard matcher filters it.
  EXPECT_EQ(Lookup(plain, "*abcdefghijklmnopnationxxxxxxxxxx", TPOP_WILDCARD),
            std::vector<std::string>{});
  // Typos: two errors by default.
  const auto typo = Lookup(plain, "recieve", TPOP_TYPO);
  EXPECT_NE(std::find(typo.begin(), typo.end(), "receive"), typo.end());
  EXPECT_EQ(Lookup(plain, "recieve", TPOP_TYPO, 1), std::vector<std::string>{});
  recorder.Clear();
  EXPECT_EQ(Lookup(plain, "abcdefghijklmnopqrstuvwxyzabcdef", TPOP_TYPO),
            (std::vector<std::string>{"<-2>"}));
  EXPECT_TRUE(recorder.Has(FW_E_PATTERN));
  EXPECT_TRUE(recorder.Has(FW_E_LOOKUP));
  // Fuzzy terms need the accelerator; one of two characters is refused.
  recorder.Clear();
  EXPECT_EQ(Lookup(plain, "nation", TPOP_FUZZY), (std::vector<std::string>{"<-2>"}));
  EXPECT_TRUE(recorder.Has(NGM_E_NO_INFO));
  EXPECT_EQ(Lookup(fast, "na", TPOP_FUZZY), (std::vector<std::string>{"<-2>"}));
  const auto fuzzy = Lookup(fast, "nation", TPOP_FUZZY);
  ASSERT_FALSE(fuzzy.empty());
  EXPECT_EQ(strcasecmp(fuzzy[0].c_str(), "nation"), 0);  // best first
  EXPECT_LE(fuzzy.size(), 200u);
  EXPECT_LE(Lookup(fast, "nation", TPOP_FUZZY, 5).size(), 5u);
}

// Without a case column the index holds one folded form of each word (upper case here), and
// the lookup folds the pattern the same way before it matches.
TEST_F(WildTest, PatternsOverAnIndexWithoutACaseColumn) {
  FwWriter w(gsv);
  for (const char* t : {"CAB", "NATION", "NATIONAL", "NATURAL", "RECEIVE", "STATION"})
    w.Add(FW_KIND_WORD, t, 0, 1);
  w.SetDocuments(1);
  FwIndexShape shape;
  shape.casedex = false;
  FwHandle* h = Build(shape, w, "folded");
  ASSERT_NE(h, nullptr);
  for (const auto& t : w.terms()) sorted.push_back(t.text);
  EXPECT_EQ(Lookup(h, "nat*", TPOP_WILDCARD),
            (std::vector<std::string>{"NATION", "NATIONAL", "NATURAL"}));
  EXPECT_EQ(Lookup(h, "*tion*", TPOP_WILDCARD),
            (std::vector<std::string>{"NATION", "NATIONAL", "STATION"}));
  EXPECT_EQ(Lookup(h, "*tion", TPOP_WILDCARD), (std::vector<std::string>{"NATION", "STATION"}));
  const auto typo = Lookup(h, "recieve", TPOP_TYPO);
  EXPECT_NE(std::find(typo.begin(), typo.end(), "RECEIVE"), typo.end());
}

TEST_F(WildTest, TooManyMatchesAreWithheld) {
  Make(Vocabulary(400, 6), 20);
  EXPECT_EQ(Lookup(fast, "*a*", TPOP_WILDCARD), (std::vector<std::string>{"<-28341>"}));
  EXPECT_EQ(Lookup(fast, "a*", TPOP_WILDCARD), (std::vector<std::string>{"<-28341>"}));
  EXPECT_EQ(Accelerated("*ion*"), (std::vector<std::string>{"<-28341>"}));
  EXPECT_FALSE(recorder.Has(FW_E_LOOKUP));
}

// The accelerator proposes exactly what filtering finds: only words that match, and every one,
// words holding a trigram twice too.
TEST_F(WildTest, AcceleratorAgainstFiltering) {
  Make(Vocabulary(2000, 7));
  std::mt19937 rng(29);
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string& w = sorted[rng() % sorted.size()];
    if (w.size() < 3) continue;
    const size_t length = 3 + rng() % std::min<size_t>(w.size() - 2, 5);
    const size_t at = rng() % (w.size() - length + 1);
    std::string text = w.substr(at, length);
    if (rng() % 2)
      for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string pattern = rng() % 2 ? "*" + text : "*" + text + "*";
    SCOPED_TRACE(pattern);
    const auto accelerated = Accelerated(pattern);
    ASSERT_FALSE(!accelerated.empty() && accelerated[0][0] == '<');
    const auto filtered = Matching(pattern);
    for (const std::string& a : accelerated)
      EXPECT_NE(std::find(filtered.begin(), filtered.end(), a), filtered.end()) << a;
    // Every occurrence of a word counts, so words with a trigram twice are found too.
    for (const std::string& f : filtered)
      EXPECT_NE(std::find(accelerated.begin(), accelerated.end(), f), accelerated.end())
          << f << (HasRepeatedTrigram(f) ? " (a trigram twice)" : "");
    ++checked;
  }
  EXPECT_GT(checked, 250);
  // A trigram no word holds: no candidates, and no filtering needed.
  EXPECT_EQ(Accelerated("*qqq*"), std::vector<std::string>{});
  // Case-sensitive patterns read every candidate.
  EXPECT_EQ(Accelerated("*Tion", TPOP_WILDCARD, true), (std::vector<std::string>{"staTion"}));
}

// Over more than 10000 words the accelerator serves "*tion" and "*tion*": the words a filter
// finds, open positions verified, case groups of eight returned whole.
TEST_F(WildTest, AcceleratedLookupsOverManyWords) {
  Make(Vocabulary(10500, 8));
  ASSERT_GT(sorted.size(), 10000u);
  for (const char* p : {"*tion", "*tion*", "*nation*", "*ION"}) {
    SCOPED_TRACE(p);
    const auto got = Lookup(fast, p, TPOP_WILDCARD);
    EXPECT_EQ(got, Matching(p));
    EXPECT_EQ(got, Lookup(plain, p, TPOP_WILDCARD));
  }
  const auto nation = Lookup(fast, "*nation*", TPOP_WILDCARD);
  EXPECT_NE(std::find(nation.begin(), nation.end(), "abcdefghijklmnopnation"), nation.end());
  EXPECT_EQ(std::find(nation.begin(), nation.end(), "abcdefghijklmnopnatxion"), nation.end());
  const auto tion = Lookup(fast, "*tion", TPOP_WILDCARD);
  int stations = 0;
  for (const std::string& t : tion) stations += strcasecmp(t.c_str(), "station") == 0;
  EXPECT_EQ(stations, 8);
  // An absent trigram: nothing, status 0.
  EXPECT_EQ(Lookup(fast, "*xqz*", TPOP_WILDCARD), std::vector<std::string>{});
  // Fuzzy terms keep at most 200 words by default.
  EXPECT_LE(Lookup(fast, "nationalist", TPOP_FUZZY).size(), 200u);
}

// A multi-byte current character set: wildcards are matched by the wildcard matcher, typos and
// the accelerator refuse.
class WildCharsetTest : public zyn_test::HomeSessionTest {};

TEST_F(WildCharsetTest, MultiByteSetsAllowOnlyTheWildcardMatcher) {
  ShipData();
  File("utf/loc00.lng", "$control: 1\nlocale:\n{\n  locale-def:\n  {\n    charset: utf8\n  }\n}\n");
  ASSERT_EQ(Start(), 0);
  KduLocale* utf = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &utf, "utf"), 0);
  zyn_test::ScratchDir scratch;
  FwIndexShape shape;
  const std::string cls = scratch.Write("w_class.ddd", zyn_test::FwDescriptor(shape));
  KdbHandle* db = nullptr;
  ASSERT_EQ(KDB_open_create(gsv, &db, (scratch / "w.did").c_str(), 0, 0, cls.c_str()), 0);
  ASSERT_EQ(zyn_test::FwConfigure(gsv, db, shape), 0);
  FwHandle* h = nullptr;
  FwHandleOpenArgs args{};
  args.database = db;
  ASSERT_EQ(FwHandleOpen(gsv, &h, &args, db), 0);
  {
    FwWriter w(gsv);
    for (const char* t : {"nation", "station", "cab"}) w.Add(FW_KIND_WORD, t, 0, 1);
    w.SetDocuments(1);
    ASSERT_EQ(w.Write(h), 0);
  }
  const std::string ngm_cls = scratch.Write("n_class.ngm", zyn_test::NgmDescriptor());
  KdbHandle* ngm = nullptr;
  ASSERT_EQ(KDB_open_create(gsv, &ngm, (scratch / "n.ngm").c_str(), 0, 0, ngm_cls.c_str()), 0);
  NgmBuildReq req{h, 1, 1, ngm};
  ASSERT_EQ(NgmDrvRun(gsv, &req), 0);
  FwHandle* hn = nullptr;
  args.ngram = ngm;
  ASSERT_EQ(FwHandleOpen(gsv, &hn, &args, db), 0);
  ASSERT_EQ(LocSetSessionLocale(gsv, "utf"), 0);
  FwLookupCursor wild{"*tion", 0, TPOP_WILDCARD, FW_KIND_WORD};
  FwLookupResult* r = nullptr;
  ASSERT_EQ(FwLookup(gsv, &r, nullptr, hn, &wild), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 2);
  FwLookupFree(gsv, r);
  recorder.Clear();
  FwLookupCursor typo{"nattion", 0, TPOP_TYPO, FW_KIND_WORD};
  EXPECT_EQ(FwLookup(gsv, &r, nullptr, hn, &typo), -2);
  EXPECT_TRUE(recorder.Has(FW_E_PATTERN));
  FwLookupCursor fuzzy{"nation", 0, TPOP_FUZZY, FW_KIND_WORD};
  EXPECT_EQ(FwLookup(gsv, &r, nullptr, hn, &fuzzy), -2);
  EXPECT_TRUE(recorder.Has(NGM_E_CHARSET));
  FwHandleClose(gsv, hn);
  FwHandleClose(gsv, h);
  KDB_destroy(gsv, ngm);
  KDB_destroy(gsv, db);
}

}  // namespace
