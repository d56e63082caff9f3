// Test helpers of the document pipeline: a session with the pipeline started and a scratch
// folder, a source stage that hands out a list of tokens (and can fail on a chosen pull), token
// makers, and an init record.
#ifndef ZYN_TESTS_SUPPORT_DOCPIPE_SESSION_H
#define ZYN_TESTS_SUPPORT_DOCPIPE_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/scratch_dir.h"
#include "support/session.h"
#include "support/token_stages.h"

namespace zyn_test {

// A token with its text kept by the test: the source hands out a copy pointing into it.
struct TestToken {
  uint16_t type = TOKEN_BUFFER;
  std::string text;
  uint8_t flags = 0;
  uintptr_t payload1 = 0, payload2 = 0, payload3 = 0, payload4 = 0;
  bool has_text = true;
};

inline TestToken Tok(uint16_t type, std::string text, uint8_t flags = 0) {
  TestToken t;
  t.type = type;
  t.text = std::move(text);
  t.flags = flags;
  return t;
}

inline TestToken Bare(uint16_t type, uintptr_t p1 = 0, uintptr_t p2 = 0) {
  TestToken t;
  t.type = type;
  t.has_text = false;
  t.payload1 = p1;
  t.payload2 = p2;
  return t;
}

namespace docpipe_stages {

struct ListSource {
  Tstr head;
  std::vector<TestToken>* tokens;
  size_t next;
  int fail_at;  // the pull that fails with -2 (-1: none)
  int inits;
};

inline int16_t ListInit(Tstr* s, TstrInitArgs*) {
  auto* l = reinterpret_cast<ListSource*>(s);
  l->next = 0;
  ++l->inits;
  return 0;
}

inline int16_t ListGet(Tstr* s, ZynToken** token) {
  auto* l = reinterpret_cast<ListSource*>(s);
  *token = nullptr;
  if (l->fail_at >= 0 && static_cast<size_t>(l->fail_at) == l->next) return -2;
  if (l->next >= l->tokens->size()) return -1;
  TestToken& t = (*l->tokens)[l->next++];
  ZynToken* z = TstrUseOneToken(s);
  z->type = t.type;
  z->flags = t.flags;
  if (t.has_text) {
    z->text = t.text.data();
    z->length = static_cast<int32_t>(t.text.size());
  }
  z->payload1 = t.payload1;
  z->payload2 = t.payload2;
  z->payload3 = t.payload3;
  z->payload4 = t.payload4;
  if (t.type == TOKEN_BUFFER && t.has_text) {
    z->payload1 = t.text.size();
    z->payload2 = reinterpret_cast<uintptr_t>(t.text.data());
  }
  if (t.type == TOKEN_WORD && t.has_text && z->payload1 == 0)
    z->payload1 = reinterpret_cast<uintptr_t>(t.text.data());
  *token = z;
  return 0;
}

inline int16_t ListDest(Tstr* s) {
  auto* l = reinterpret_cast<ListSource*>(s);
  delete l->tokens;
  return TstrDefaultDest(s);
}

}  // namespace docpipe_stages

// A source that hands out the tokens in order (each through its one embedded token) at every
// document; the pull numbered fail_at (from 0) fails with -2.
inline Tstr* ListSource(Gsv* gsv, std::vector<TestToken> tokens, int fail_at = -1) {
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(docpipe_stages::ListSource), "List") != 0) return nullptr;
  auto* l = reinterpret_cast<docpipe_stages::ListSource*>(s);
  l->tokens = new std::vector<TestToken>(std::move(tokens));
  l->fail_at = fail_at;
  s->init = docpipe_stages::ListInit;
  s->get = docpipe_stages::ListGet;
  s->dest = docpipe_stages::ListDest;
  return s;
}

inline TstrInitArgs InitRecord(Gsv* gsv) {
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  return args;
}

// One token as the tests compare it: "<type> <text>", the text by its length.
inline std::string Show(const ZynToken* t) {
  std::string text = t->text != nullptr ? std::string(t->text, static_cast<size_t>(t->length)) : "";
  return std::to_string(t->type) + " " + text;
}

// A session with the engine started as the core set-up starts it (zynGblEngineStart: the
// session topic context, the document-list kernel, the document pipeline), and a scratch folder.
class DocPipeTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(zynGblEngineStart(gsv, nullptr), 0);
  }
  void TearDown() override {
    if (gsv != nullptr) zynGblEngineStop(gsv);
    SessionTest::TearDown();
  }
  std::string File(const std::string& name, const std::string& bytes) {
    return dir.Write(name, bytes);
  }
  ScratchDir dir;
};

}  // namespace zyn_test

#endif
