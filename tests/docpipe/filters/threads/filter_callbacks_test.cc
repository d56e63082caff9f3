// Filter drivers that call back from a thread of their own, in a session with the public API's
// semaphore: the callback takes the semaphore for its work when its thread does not hold it, and
// a driver that keeps the semaphore ("UnlockGate" "No") does not deadlock calling back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/gsv.h"
#include "support/filter_install.h"

namespace {

using zyn_test::FilterDriverTest;
using zyn_test::TestToken;
using zyn_test::Tok;

// A source that notes the semaphore's count while it hands out a token: 0 when the thread that
// pulls holds the semaphore (or someone holds it for it).
struct CountingSource {
  Tstr head;
  Sema* sema;
  std::vector<int>* counts;
  int left;
  char text[2];
};

int16_t CountingGet(Tstr* s, ZynToken** token) {
  auto* c = reinterpret_cast<CountingSource*>(s);
  *token = nullptr;
  if (c->left == 0) return -1;
  --c->left;
  c->counts->push_back(SemaCount(s->session, c->sema));
  ZynToken* t = TstrUseOneToken(s);
  t->type = TOKEN_WORD;
  t->text = c->text;
  t->length = 1;
  *token = t;
  return 0;
}

class CallbackTest : public FilterDriverTest {
 protected:
  void Configure(UtlInitBlock& init) override {
    FilterDriverTest::Configure(init);
    init.session_flags = 1;
  }
  void SetUp() override {
    FilterDriverTest::SetUp();
    ASSERT_EQ(SemaInit(gsv, &sema, SEMA_BINARY, 1), 0);
    gsv->api_sema = &sema;  // set by the public API, which this test stands in for
    gsv->session_flags |= 4;
    ASSERT_EQ(SemaTake(gsv, &sema), 0);  // as an API call holds it
  }
  void TearDown() override {
    if (gsv != nullptr) {
      SemaGive(gsv, &sema);
      gsv->session_flags &= static_cast<uint16_t>(~4);
      gsv->api_sema = nullptr;
      SemaDestroy(gsv, &sema);
    }
    FilterDriverTest::TearDown();
  }
  std::string Read(const std::string& name, std::vector<int>* counts) {
    Tstr* f = nullptr;
    EXPECT_EQ(TstrFltNew(gsv, &f, Spec(name).c_str(), nullptr), 0);
    if (f == nullptr) return "";
    Tstr* src = nullptr;
    EXPECT_EQ(TstrDefaultNew(gsv, &src, 0, sizeof(CountingSource), "Counting"), 0);
    auto* c = reinterpret_cast<CountingSource*>(src);
    c->sema = &sema;
    c->counts = counts;
    c->left = 3;
    c->text[0] = 'w';
    src->get = CountingGet;
    TstrLink(f, src);
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    EXPECT_EQ(TstrCallInit(f, &args), 0);
    std::string out;
    ZynToken* t = nullptr;
    while (TstrCallGet(f, &t) == 0) {
      out += std::string(t->text, t->length);
      TokenFree(t);
    }
    TstrCallDest(f);
    return out;
  }
  Sema sema;
};

TEST_F(CallbackTest, ACallbackFromTheDriversThreadTakesTheSemaphore) {
  std::vector<int> counts;
  EXPECT_EQ(Read("tfltthread", &counts), "WWW");
  EXPECT_EQ(counts.size(), 3u);
  for (int c : counts) EXPECT_EQ(c, 0) << "the driver's thread held the semaphore for its work";
  EXPECT_EQ(SemaCount(gsv, &sema), 0) << "the caller has it back";
}

TEST_F(CallbackTest, ADriverThatKeepsTheSemaphoreNeverDeadlocks) {
  std::vector<int> counts;
  EXPECT_EQ(Read("tfltkeep", &counts), "WWW");
  EXPECT_EQ(counts.size(), 3u);
  for (int c : counts) EXPECT_EQ(c, 0) << "its caller held the semaphore for it";
  EXPECT_EQ(SemaCount(gsv, &sema), 0);
}

}  // namespace
