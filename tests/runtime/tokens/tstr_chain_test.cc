// Token streams chained into pipelines: Init and Dest reach the whole chain in order, tokens
// flow through the stages, the end is seen one way only, pushed-back tokens come first, and the
// init record's tuples find, shadow and pop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session.h"
#include "support/token_stages.h"

namespace {

using zyn_test::Drain;
using zyn_test::RecordingStage;
using zyn_test::SessionTest;
using zyn_test::StageLog;
using zyn_test::WordStage;

class TstrChainTest : public SessionTest {
 protected:
  TstrInitArgs Args() {
    TstrInitArgs args{};
    args.size = sizeof args;
    args.version = TSTR_INIT_VERSION;
    args.session = gsv;
    return args;
  }
};

TEST_F(TstrChainTest, InitAndDestReachTheChainFromTheTop) {
  StageLog log;
  char text[] = "alpha beta\ngamma";
  Tstr* buf = nullptr;
  ASSERT_EQ(TstrBufNew(gsv, &buf, text, -1, 0), 0);
  Tstr* low = RecordingStage(gsv, &log, "low");
  Tstr* words = WordStage(gsv);
  Tstr* high = RecordingStage(gsv, &log, "high");
  ASSERT_NE(low, nullptr);
  ASSERT_NE(words, nullptr);
  ASSERT_NE(high, nullptr);
  TstrLink(low, buf);
  TstrLink(words, low);
  TstrLink(high, words);
  TstrLink(nullptr, high);  // ignored

  TstrInitArgs args = Args();
  EXPECT_EQ(TstrCallInit(high, &args), 0);
  int status = 0;
  std::vector<std::string> out = Drain(high, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(out, (std::vector<std::string>{"303 alpha", "303 beta", "303 gamma"}));
  EXPECT_EQ(TstrCallDest(high), 0);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"init high", "init low", "258 alpha beta\ngamma", "303 alpha",
                                      "303 beta", "303 gamma", "dest high", "dest low"}));
}

// A stage that hands out what its table says, one entry per get.
struct Scripted {
  Tstr head;
  const std::vector<ZynToken*>* tokens;
  size_t next;
  int16_t last_status;
};

int16_t ScriptedGet(Tstr* s, ZynToken** t) {
  auto* sc = reinterpret_cast<Scripted*>(s);
  *t = nullptr;
  if (sc->next == sc->tokens->size()) return sc->last_status;
  *t = (*sc->tokens)[sc->next++];
  return 0;
}

TEST_F(TstrChainTest, TheEndIsSeenOneWayOnly) {
  ZynToken word{};
  word.type = TOKEN_WORD;
  ZynToken eof{};
  eof.type = TOKEN_EOF;
  ZynToken queued_eof{};
  queued_eof.type = TOKEN_EOF;
  struct Case {
    std::vector<ZynToken*> tokens;
    int16_t last_status;
    bool eof_from_queue;
    std::vector<int> statuses;
  } cases[] = {
      {{&word}, -1, false, {0, -1}},       // get returns -1
      {{&word, &eof}, 0, false, {0, -1}},  // get hands out an Eof token
      {{&word}, -2, false, {0, -2}},       // failure passes through
      {{}, 0, true, {-1}},                 // an Eof waiting in the queue
  };
  for (const Case& c : cases) {
    Tstr* s = nullptr;
    ASSERT_EQ(TstrDefaultNew(gsv, &s, 1, sizeof(Scripted), "Script"), 0);
    auto* sc = reinterpret_cast<Scripted*>(s);
    sc->tokens = &c.tokens;
    sc->last_status = c.last_status;
    s->get = ScriptedGet;
    if (c.eof_from_queue) {
      ASSERT_EQ(TstrCallPut(s, &queued_eof), 0);
    }
    std::vector<int> statuses;
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      ZynToken* t = reinterpret_cast<ZynToken*>(1);
      int16_t r = TstrCallGet(s, &t);
      statuses.push_back(r);
      if (r != 0) {
        EXPECT_EQ(t, nullptr);
      }
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(TquePeek(s->queue, nullptr), 0);
    EXPECT_EQ(TstrCallDest(s), 0);
  }
}

TEST_F(TstrChainTest, PushedBackTokensComeFirstInTheirOrder) {
  ZynToken a{}, b{}, c{};
  a.type = b.type = c.type = TOKEN_WORD;
  std::vector<ZynToken*> script = {&c};
  Tstr* s = nullptr;
  ASSERT_EQ(TstrDefaultNew(gsv, &s, 1, sizeof(Scripted), "Script"), 0);
  auto* sc = reinterpret_cast<Scripted*>(s);
  sc->tokens = &script;
  sc->last_status = -1;
  s->get = ScriptedGet;
  EXPECT_EQ(TstrCallPut(s, &a), 0);
  EXPECT_EQ(TstrCallPut(s, &b), 0);
  ZynToken* t = nullptr;
  for (ZynToken* want : {&a, &b, &c}) {
    ASSERT_EQ(TstrCallGet(s, &t), 0);
    EXPECT_EQ(t, want);
  }
  EXPECT_EQ(TstrCallGet(s, &t), -1);
  EXPECT_EQ(TstrCallDest(s), 0);

  // Streams without a queue, and null streams or tokens, refuse a push-back.
  Tstr* plain = nullptr;
  ASSERT_EQ(TstrDefaultNew(gsv, &plain, 0, sizeof(Tstr), nullptr), 0);
  EXPECT_STREQ(plain->name, "Unknown");
  EXPECT_EQ(TstrCallPut(plain, &a), -2);
  EXPECT_EQ(TstrCallPut(nullptr, &a), -2);
  EXPECT_EQ(TstrCallDest(plain), 0);
}

TEST_F(TstrChainTest, TheDefaultServiceSaysWhichStreamLacksOne) {
  Tstr* s = nullptr;
  ASSERT_EQ(TstrDefaultNew(gsv, &s, 1, sizeof(Tstr), "Lazy"), 0);
  ZynToken* t = nullptr;
  EXPECT_EQ(TstrCallGet(s, &t), -2);
  EXPECT_EQ(t, nullptr);
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages.back().text, "Tstr-Lazy(Service) - is not defined");
  EXPECT_EQ(TstrCallDest(s), 0);
  EXPECT_EQ(TstrDefaultNew(gsv, &s, 0, sizeof(Tstr) - 1, "Small"), -2);  // no room for the head
  EXPECT_EQ(s, nullptr);
}

TEST_F(TstrChainTest, UseOneTokenAndFlushChain) {
  Tstr* s = nullptr;
  ASSERT_EQ(TstrDefaultNew(gsv, &s, 1, sizeof(Tstr), "One"), 0);
  Tstr* top = nullptr;
  ASSERT_EQ(TstrDefaultNew(gsv, &top, 1, sizeof(Tstr), "Top"), 0);
  TstrLink(top, s);
  EXPECT_EQ(s->one_free, 1);
  s->one.type = TOKEN_ZONE;
  ZynToken* one = TstrUseOneToken(s);
  EXPECT_EQ(one, &s->one);
  EXPECT_EQ(one->owner, s);
  EXPECT_EQ(one->type, 0);
  EXPECT_EQ(s->one_free, 0);
  // Flushing the chain gives the queued tokens back to their owners, down to the source.
  ASSERT_EQ(TstrCallPut(top, one), 0);
  ASSERT_EQ(TstrCallPut(s, one), 0);
  EXPECT_EQ(TstrFlushChain(top), 0);
  EXPECT_EQ(s->one_free, 1);
  EXPECT_EQ(TquePeek(top->queue, nullptr), 0);
  EXPECT_EQ(TquePeek(s->queue, nullptr), 0);
  EXPECT_EQ(TstrCallDest(top), 0);
}

TEST_F(TstrChainTest, TuplesFindIgnoringCaseShadowAndPop) {
  TstrInitArgs args = Args();
  TstrTuple array, count, other, newest, nulls;
  EXPECT_EQ(TstrTupleAdd(&args, &array, "Array", "Array", 1), 0);
  EXPECT_EQ(TstrTupleAdd(&args, &count, "Array", "Count", 2), 0);
  EXPECT_EQ(TstrTupleAdd(&args, &other, "Other", "Count", 3), 0);
  EXPECT_EQ(TstrTupleAdd(&args, &newest, "ARRAY", "count", 4), 0);
  EXPECT_EQ(TstrTupleAdd(&args, &nulls, nullptr, nullptr, 5), 0);
  EXPECT_EQ(TstrTupleFind(&args, "array", "COUNT"), &newest);  // the newest shadows
  EXPECT_EQ(TstrTupleFind(&args, "Array", "Array"), &array);
  EXPECT_EQ(TstrTupleFind(&args, "", ""), &nulls);
  EXPECT_EQ(TstrTupleFind(&args, nullptr, nullptr), &nulls);
  EXPECT_EQ(TstrTupleFind(&args, "Array", "Missing"), nullptr);

  TstrTuple stranger{};
  TstrTuplePop(&args, &stranger);  // not in the list: nothing changes
  EXPECT_EQ(args.tuples, &nulls);
  TstrTuplePop(&args, &newest);  // it and the newer one leave
  EXPECT_EQ(args.tuples, &other);
  EXPECT_EQ(TstrTupleFind(&args, "array", "COUNT"), &count);
  EXPECT_EQ(TstrTupleFind(&args, "", ""), nullptr);
}

TEST_F(TstrChainTest, ArrayStreamsReloadFromTuplesAtEveryInit) {
  ZynToken tokens[3] = {};
  for (int i = 0; i < 3; ++i) tokens[i].type = static_cast<uint16_t>(TOKEN_WORD + i);
  Tstr* s = nullptr;
  ASSERT_EQ(TstrArrNew(gsv, &s), 0);
  EXPECT_STREQ(s->name, "Array");
  TstrInitArgs args = Args();
  TstrTuple a, c;
  TstrTupleAdd(&args, &a, "Array", "Array", reinterpret_cast<uintptr_t>(tokens));
  TstrTupleAdd(&args, &c, "Array", "Count", 0x50003);  // the count is the low 16 bits
  for (int document = 0; document < 2; ++document) {
    ASSERT_EQ(TstrCallInit(s, &args), 0);
    ZynToken* first = nullptr;
    ASSERT_EQ(TstrCallGet(s, &first), 0);  // one taken, the rest flushed by the next Init
    EXPECT_EQ(first, &tokens[0]);
  }
  std::vector<ZynToken*> got;
  ZynToken* t = nullptr;
  while (TstrCallGet(s, &t) == 0) got.push_back(t);
  EXPECT_EQ(got, (std::vector<ZynToken*>{&tokens[1], &tokens[2]}));

  // Without the tuples the stream is empty; a reload with a stride takes every other token.
  TstrInitArgs bare = Args();
  ASSERT_EQ(TstrCallInit(s, &bare), 0);
  EXPECT_EQ(TstrCallGet(s, &t), -1);
  ASSERT_EQ(TstrArrReload(s, tokens, 2, 2 * sizeof(ZynToken)), 0);
  got.clear();
  while (TstrCallGet(s, &t) == 0) got.push_back(t);
  EXPECT_EQ(got, (std::vector<ZynToken*>{&tokens[0], &tokens[2]}));
  EXPECT_EQ(TstrCallDest(s), 0);
}

}  // namespace
