// Profiles over the documents of a collection indexed through the public calls: a document named
// by id evaluates as the same words handed in as tokens do, and lists exactly the queries whose
// searches list it; the refusals of the collection path.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/search_fixture.h"
#include "knowledge/profiles/prf_internal.h"

namespace {

class ConvColl : public zyn_test::SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PrfCreate(session, &h, -101, nullptr), 0);
  }
  void TearDown() override {
    if (h != nullptr) {
      EXPECT_EQ(PrfDestroy(h), 0);
    }
    SearchTest::TearDown();
  }
  static std::string DocText(int d) {
    std::string text = d % 2 == 0 ? "alpha" : "beta";
    for (int k = 0; k < d; ++k) text += d % 2 == 0 ? " alpha" : " beta";
    if (d < 3) text += " gamma";
    return text + " filler words of document " + std::to_string(d);
  }
  std::set<PrfWrapQuery*> Listed() {
    PrfWrapQuery* list = nullptr;
    EXPECT_EQ(PrfExecEval(h, &list, nullptr), 0) << Messages();
    std::set<PrfWrapQuery*> got;
    for (PrfWrapQuery* w = list; w != nullptr; w = w->next) got.insert(w);
    return got;
  }
  std::set<PrfWrapQuery*> FromColl(uint32_t id) {
    EXPECT_EQ(PrfExecLoadFromColl(h, id), 0) << Messages();
    EXPECT_EQ(h->state, 2);
    return Listed();
  }
  std::set<PrfWrapQuery*> FromTokens(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<ZynToken> t(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      t[i].type = TOKEN_WORD;
      t[i].payload1 = reinterpret_cast<uintptr_t>(words[i].c_str());
      t[i].length = static_cast<int32_t>(words[i].size()) + 1;
    }
    EXPECT_EQ(PrfExecLoad(h, t.data(), static_cast<uint32_t>(t.size())), 0);
    return Listed();
  }
  PrfHandle* h = nullptr;
};

TEST_F(ConvColl, CollectionDocumentsEvaluateAsTokensAndAsSearches) {
  struct Query {
    const char* profile;  // the native profile language
    const char* search;   // the same query for a search
  };
  const Query queries[] = {
      {"\"alpha\"", "alpha"},
      {"\"beta\"", "beta"},
      {"\"gamma\"", "gamma"},
      {"(And \"alpha\", \"gamma\")", "alpha AND gamma"},
      {"(Or \"beta\", \"gamma\")", "beta OR gamma"},
      {"(Phrase \"gamma\", \"filler\")", "\"gamma filler\""},
      {"\"missing\"", "missing"},
  };
  std::vector<PrfWrapQuery*> wrappers;
  std::vector<zyn_test::Ids> searched;
  for (const Query& q : queries) {
    PrfWrapQuery* w = nullptr;
    ASSERT_EQ(PrfQryNew(h, &w, -101, q.profile, 0), 0) << q.profile << Messages();
    wrappers.push_back(w);
    ZynSearch* s = New(zyn_test::NewRecord(q.search));
    ASSERT_NE(s, nullptr) << q.search;
    searched.push_back(Sorted(Ranked(s)));
  }
  for (int d = 0; d < 6; ++d) {
    SCOPED_TRACE(d);
    const std::set<PrfWrapQuery*> coll = FromColl(ids[d]);
    const std::set<PrfWrapQuery*> tokens = FromTokens(DocText(d));
    EXPECT_EQ(coll, tokens);
    std::set<PrfWrapQuery*> by_search;
    for (size_t q = 0; q < wrappers.size(); ++q)
      if (std::binary_search(searched[q].begin(), searched[q].end(), ids[d]))
        by_search.insert(wrappers[q]);
    EXPECT_EQ(coll, by_search);
    EXPECT_FALSE(coll.empty());
  }
  // Highlights of a collection document: one per occurrence of the word.
  EXPECT_EQ(FromColl(ids[4]).count(wrappers[0]), 1u);
  PrfHlRecord* hl = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(PrfExecHL(h, wrappers[0], &hl, &count), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(PrfExecReset(h), 0);
}

TEST_F(ConvColl, RefusalsOfTheCollectionPath) {
  PrfWrapQuery* w = nullptr;
  ASSERT_EQ(PrfQryNew(h, &w, -101, "\"alpha\"", 0), 0);
  EXPECT_EQ(PrfExecLoadFromColl(nullptr, ids[0]), ZYN_E_HANDLE);
  // An id of no document.
  EXPECT_EQ(PrfExecLoadFromColl(h, 0x00FFFFF0u), ZYN_E_NO_DOCUMENT);
  EXPECT_EQ(h->state, 0);
  // While a token document is loaded.
  ZynToken t{};
  t.type = TOKEN_WORD;
  t.payload1 = reinterpret_cast<uintptr_t>("alpha");
  t.length = 6;
  ASSERT_EQ(PrfExecLoad(h, &t, 1), 0);
  EXPECT_EQ(PrfExecLoadFromColl(h, ids[0]), -2);
  EXPECT_EQ(PrfExecReset(h), 0);
  // Loading tokens after a collection document was evaluated, before its results: out of order.
  ASSERT_EQ(PrfExecLoadFromColl(h, ids[0]), 0);
  EXPECT_EQ(PrfExecLoad(h, &t, 1), -2);
  // A collection document cannot take more tokens.
  ZynToken* p = &t;
  ZynPrfDocTokensArg a{sizeof a, ZYN_VERSION, 1, &p};
  EXPECT_EQ(ZynPrfDocLoadTokens(h->result, &a), ZYN_E_VALUE);
  EXPECT_EQ(Listed().size(), 1u);
  // The results taken, a new collection document starts.
  ASSERT_EQ(PrfExecLoadFromColl(h, ids[1]), 0);
  EXPECT_TRUE(Listed().empty());
}

}  // namespace

namespace {

// With a style directory the handle reads token documents by that style (through a token
// source); a style directory that is not one fails the creation with nothing left behind.
TEST_F(ConvColl, StyleDirectoryOfTokenDocuments) {
  PrfHandle* styled = nullptr;
  const std::string style = dir / "coll/style";
  ASSERT_EQ(PrfCreate(session, &styled, -101, style.c_str()), 0) << Messages();
  ASSERT_NE(styled->token_source, nullptr);
  PrfWrapQuery* w = nullptr;
  ASSERT_EQ(PrfQryNew(styled, &w, -101, "(And \"alpha\", \"gamma\")", 0), 0);
  const char* words[] = {"alpha", "beta", "gamma"};
  std::vector<ZynToken> t(3);
  for (size_t i = 0; i < 3; ++i) {
    t[i].type = TOKEN_WORD;
    t[i].payload1 = reinterpret_cast<uintptr_t>(words[i]);
    t[i].length = static_cast<int32_t>(strlen(words[i])) + 1;
  }
  EXPECT_EQ(PrfExecLoad(styled, t.data(), 3), 0) << Messages();
  PrfWrapQuery* list = nullptr;
  EXPECT_EQ(PrfExecEval(styled, &list, nullptr), 0);
  EXPECT_EQ(list, w);
  EXPECT_EQ(PrfDestroy(styled), 0);
  PrfHandle* none = reinterpret_cast<PrfHandle*>(0x1);
  EXPECT_EQ(PrfCreate(session, &none, -101, "/no/such/style"), -2);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
