// Token queues: order across pages, the page limit and the end-of-document page, a reader that
// keeps tokens waiting through a long document, and moving between queues.
#include <gtest/gtest.h>

#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

class TqueTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(TqueNew(gsv, &q, nullptr), 0);
  }
  void TearDown() override {
    TqueFree(q);
    SessionTest::TearDown();
  }
  Tque* q = nullptr;
};

TEST_F(TqueTest, TokensComeOutInOrderAcrossPages) {
  std::vector<ZynToken> tokens(100);
  for (int round = 0; round < 2; ++round) {  // the second round starts again at cell 0
    for (ZynToken& t : tokens) ASSERT_EQ(TquePut1(q, &t), 0);
    EXPECT_EQ(TquePeek(q, nullptr), 100);
    for (ZynToken& t : tokens) {
      ZynToken* first = nullptr;
      EXPECT_EQ(TquePeek(q, &first), &tokens.back() - &t + 1);
      EXPECT_EQ(first, &t);
      ZynToken* got = nullptr;
      ASSERT_EQ(TqueGet(q, &got), 0);
      EXPECT_EQ(got, &t);
    }
  }
  ZynToken* untouched = &tokens[7];
  EXPECT_EQ(TqueGet(q, &untouched), -1);
  EXPECT_EQ(untouched, &tokens[7]);
  EXPECT_EQ(TquePeek(q, &untouched), 0);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(TquePut1(q, nullptr), -2);
  EXPECT_EQ(TquePut1(nullptr, &tokens[0]), -2);
}

TEST_F(TqueTest, AReaderThatKeepsATokenWaitingNeverRunsOut) {
  // Put two, take one, for far more tokens than the directory's page limit holds at once: the
  // queue never empties, and still every put succeeds and the order holds.
  constexpr int kTokens = 32766 * 32 + 5000;
  std::vector<ZynToken> tokens(2);
  ZynToken* got = nullptr;
  ASSERT_EQ(TquePut1(q, &tokens[0]), 0);
  for (int i = 1; i < kTokens; ++i) {
    ASSERT_EQ(TquePut1(q, &tokens[i % 2]), 0) << i;
    ASSERT_EQ(TqueGet(q, &got), 0);
    ASSERT_EQ(got, &tokens[(i - 1) % 2]) << i;
    ASSERT_EQ(TquePeek(q, nullptr), 1);
  }
  TqueFlush(q);  // the tokens go before the queue does
}

TEST_F(TqueTest, ABacklogReadSlowlyKeepsItsOrder) {
  // Three in, one out: the waiting tokens grow while pages are read and reused.
  std::vector<ZynToken> tokens(5000);
  size_t put = 0, taken = 0;
  while (put < tokens.size()) {
    for (int k = 0; k < 3 && put < tokens.size(); ++k) ASSERT_EQ(TquePut1(q, &tokens[put++]), 0);
    ZynToken* got = nullptr;
    ASSERT_EQ(TqueGet(q, &got), 0);
    ASSERT_EQ(got, &tokens[taken++]);
  }
  ZynToken* got = nullptr;
  while (TqueGet(q, &got) == 0) ASSERT_EQ(got, &tokens[taken++]);
  EXPECT_EQ(taken, tokens.size());
}

TEST_F(TqueTest, ThePageAfterTheLimitOpensOnlyForTheEndOfADocument) {
  ZynToken word{}, eof{}, skip{};
  word.type = TOKEN_WORD;
  eof.type = TOKEN_EOF;
  skip.type = TOKEN_SKIPDOC;
  for (int i = 0; i < 32766 * 32; ++i) ASSERT_EQ(TquePut1(q, &word), 0) << i;
  EXPECT_EQ(TquePut1(q, &word), -2);
  EXPECT_EQ(TquePut1(q, &eof), 0);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(TquePut1(q, &word), 0);  // the page takes any type now
  EXPECT_EQ(TquePut1(q, &skip), -2);                              // and nothing beyond it
  EXPECT_EQ(TquePeek(q, nullptr), 32767 * 32);
  TqueFlush(q);
  EXPECT_EQ(TquePeek(q, nullptr), 0);
  EXPECT_EQ(TquePut1(q, &word), 0);
  TqueFlush(q);
}

// Tokens owned by a stream count their returns.
struct Counting {
  Tstr head;
  int freed;
};

void CountFree(Tstr* s, ZynToken*) {
  ++reinterpret_cast<Counting*>(s)->freed;
}

TEST_F(TqueTest, FlushFreeAndMoveGiveTokensBackOrHandThemOver) {
  Tstr* owner = nullptr;
  ASSERT_EQ(TstrDefaultNew(gsv, &owner, 0, sizeof(Counting), "Counting"), 0);
  owner->free = CountFree;
  std::vector<ZynToken> tokens(40);
  for (ZynToken& t : tokens) t.owner = owner;
  ASSERT_EQ(TquePutMany(q, tokens.data(), 40, sizeof(ZynToken)), 0);
  EXPECT_EQ(TquePutMany(q, tokens.data(), 0, sizeof(ZynToken)), 0);  // nothing to do
  ZynToken* got = nullptr;
  ASSERT_EQ(TqueGet(q, &got), 0);  // taken: no longer the queue's to free

  Tque* other = nullptr;
  ASSERT_EQ(TqueNew(gsv, &other, nullptr), 0);
  ASSERT_EQ(TquePut1(other, &tokens[0]), 0);
  EXPECT_EQ(TqueMove(other, q), 39);
  EXPECT_EQ(TquePeek(q, nullptr), 0);
  EXPECT_EQ(TquePeek(other, &got), 40);
  EXPECT_EQ(got, &tokens[0]);
  EXPECT_EQ(TqueMove(other, other), 0);
  TqueFlush(other);
  EXPECT_EQ(reinterpret_cast<Counting*>(owner)->freed, 40);
  ASSERT_EQ(TquePut1(other, &tokens[1]), 0);
  TqueFree(other);  // frees what waits
  EXPECT_EQ(reinterpret_cast<Counting*>(owner)->freed, 41);
  TqueFree(nullptr);
  TqueFlush(nullptr);
  EXPECT_EQ(TstrCallDest(owner), 0);
}

}  // namespace
