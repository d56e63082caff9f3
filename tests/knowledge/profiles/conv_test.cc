// The convenience interface: fields before words, evaluation without an Eof token, highlights,
// the status mapping, and calls out of order.
#include <string>
#include <vector>

#include "knowledge/profiles/prf_internal.h"
#include "support/api_session.h"

namespace zyn_test {
namespace {

// Drives the convenience calls through one handle per test. PrfQryNew adds queries, PrfExecLoad
// takes tokens and moves the handle's state from 0 to 1 with the first words, and PrfExecEval ends
// the document and hands back the matching wrappers as a list linked by next. PrfExecHL then reads
// highlights of that evaluated document, and PrfExecReset or the next load starts over. Calls made
// in another order answer -2.
class ConvTest : public ApiSessionTest {
 protected:
  // A fatal assertion in the base only returns from the base's own function, so it is tested here
  // before session is used.
  void SetUp() override {
    ApiSessionTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PrfCreate(session, &h, -101, nullptr), 0);
  }
  // The handle goes before the session it was created on; it is null when the creation failed.
  void TearDown() override {
    if (h != nullptr) {
      EXPECT_EQ(PrfDestroy(h), 0);
    }
    ApiSessionTest::TearDown();
  }
  // The tokens only point at the given strings, so those must outlive loading; the tests pass
  // literals. The length counts one blank after the word: "alpha" gives 6.
  std::vector<ZynToken> Words(const std::vector<const char*>& words) {
    std::vector<ZynToken> t(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      t[i].type = TOKEN_WORD;
      t[i].payload1 = reinterpret_cast<uintptr_t>(words[i]);
      t[i].length = static_cast<int32_t>(strlen(words[i])) + 1;
    }
    return t;
  }
  PrfHandle* h = nullptr;
};

TEST_F(ConvTest, FieldsBeforeWordsAndEvaluationWithoutEof) {
  PrfWrapQuery* title = nullptr;
  PrfWrapQuery* word = nullptr;
  PrfWrapQuery* other = nullptr;
  ASSERT_EQ(PrfQryNew(h, &title, -101, "(And [TITLE = \"news\"], \"alpha\")", 0), 0);
  ASSERT_EQ(PrfQryNew(h, &word, -101, "\"beta\"", 0), 0);
  ASSERT_EQ(PrfQryNew(h, &other, -101, "\"gamma\"", 0), 0);
  ZynToken field{};
  field.type = TOKEN_FIELD;
  field.payload1 = reinterpret_cast<uintptr_t>("Title");
  field.payload4 = reinterpret_cast<uintptr_t>("News");
  // The length of the value "News", without a terminator.
  field.payload3 = 4;
  EXPECT_EQ(PrfExecLoad(h, &field, 1), 0);
  EXPECT_EQ(h->state, 0);  // fields alone start nothing
  EXPECT_EQ(h->result, nullptr);
  std::vector<ZynToken> t = Words({"alpha", "beta"});
  EXPECT_EQ(PrfExecLoad(h, t.data(), static_cast<uint32_t>(t.size())), 0);
  EXPECT_EQ(h->state, 1);
  PrfWrapQuery* list = nullptr;
  // Starts at 7 so that the 0 below proves the call wrote it.
  uint32_t value = 7;
  EXPECT_EQ(PrfExecEval(h, &list, &value), 0);  // ends the document itself
  EXPECT_EQ(value, 0u);
  std::vector<PrfWrapQuery*> got;
  for (PrfWrapQuery* w = list; w != nullptr; w = w->next) got.push_back(w);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->score, 100);
  // Either order of the two is accepted.
  EXPECT_TRUE((got[0] == title && got[1] == word) || (got[0] == word && got[1] == title));
  PrfHlRecord* hl = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(PrfExecHL(h, word, &hl, &count), 0);
  EXPECT_EQ(count, 1u);
  ASSERT_NE(hl, nullptr);
  // "alpha" and its blank take offsets 0 to 5, so "beta" begins at 6.
  EXPECT_EQ(hl->offset, 6u);
  // Loading again after the results were taken starts a new document.
  std::vector<ZynToken> g = Words({"gamma"});
  EXPECT_EQ(PrfExecLoad(h, g.data(), 1), 0);
  EXPECT_EQ(PrfExecEval(h, &list, nullptr), 0);
  ASSERT_NE(list, nullptr);
  // Only the query for "gamma" is listed, so no match of the first document carries over.
  EXPECT_EQ(list, other);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(PrfExecReset(h), 0);
  EXPECT_EQ(PrfQryFree(h, other), 0);
}

TEST_F(ConvTest, CallsOutOfOrderAndMissingArguments) {
  PrfWrapQuery* list = nullptr;
  PrfHlRecord* hl = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(PrfExecEval(h, &list, nullptr), -2);
  EXPECT_EQ(PrfExecHL(h, nullptr, &hl, &count), -2);
  EXPECT_EQ(PrfExecEval(nullptr, &list, nullptr), ZYN_E_HANDLE);
  // The handle is idle here too, yet the answer is not -2: a missing output is noticed before the
  // order of calls.
  EXPECT_EQ(PrfExecEval(h, nullptr, nullptr), ZYN_E_VALUE);
  EXPECT_EQ(PrfExecHL(h, nullptr, nullptr, &count), ZYN_E_VALUE);
  EXPECT_EQ(PrfExecLoad(h, nullptr, 1), ZYN_E_HANDLE);
  EXPECT_EQ(PrfQryNew(h, nullptr, -101, "\"a\"", 0), ZYN_E_VALUE);
  EXPECT_EQ(PrfQryNew(nullptr, &list, -101, "\"a\"", 0), ZYN_E_HANDLE);
  std::vector<ZynToken> t = Words({"a"});
  EXPECT_EQ(PrfExecLoad(h, t.data(), 1), 0);
  EXPECT_EQ(PrfExecLoadFromColl(h, 1), -2);  // a token document is being loaded
  EXPECT_EQ(PrfExecReset(h), 0);
  // Without an open collection no id names a document.
  EXPECT_EQ(PrfExecLoadFromColl(h, 1), ZYN_E_NO_DOCUMENT);
  EXPECT_EQ(h->state, 0);
  recorder.messages.clear();
  EXPECT_EQ(PrfQryFree(h, nullptr), ZYN_E_HANDLE);
  PrfDump();
}

TEST_F(ConvTest, StatusMappingAndRefusedQueries) {
  PrfWrapQuery* q = nullptr;
  // A native text that does not parse: -2 stays -2 and no query is left.
  EXPECT_EQ(PrfQryNew(h, &q, -101, "(And \"a\",", 0), -2);
  EXPECT_EQ(q, nullptr);
  // The refused query is not counted in the set either.
  EXPECT_EQ(h->set->queries, 0u);
  // A zone that ends without starting: 410 reaches the caller as 10.
  ASSERT_EQ(PrfQryNew(h, &q, -101, "TITLE:\"a\"", 0), 0);
  ZynToken end{};
  end.type = TOKEN_ZONE;
  end.payload1 = reinterpret_cast<uintptr_t>("title");
  end.payload2 = 1;
  ZynToken w = Words({"a"})[0];
  ZynToken both[2] = {w, end};
  EXPECT_EQ(PrfExecLoad(h, both, 2), 10);
  char* text = nullptr;
  EXPECT_EQ(PrfQryExport(h, &text, -101, "(Or \"a\", \"b\")"), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "(Or \"a\", \"b\")");
  // The exported text belongs to the caller until it is handed back here.
  EXPECT_EQ(PrfQryExportFree(h, text), 0);
  recorder.messages.clear();
}

}  // namespace
}  // namespace zyn_test
