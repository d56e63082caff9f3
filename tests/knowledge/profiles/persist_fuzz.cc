// Saved profile sets through ZynPrfPersistLoad: any byte stream loads or is refused with -421,
// without a crash or a leak; a stream that loads is evaluated once and stored again.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "knowledge/profiles/prf_internal.h"
#include "support/fuzz_session.h"

namespace {

ZynSession* g_session = nullptr;

void TearDown() {
  if (g_session != nullptr) ZynSessionFree(g_session);
  g_session = nullptr;
}

// One session for the whole run: a session started inside an input would count the start-up's
// coverage, which depends on what earlier sessions of the process left, and make runs of one
// seed differ. (Loaded sets no longer reserve what a forged count asks, so the process stays
// small over long runs.)
ZynSession* Session() {
  if (g_session != nullptr) return g_session;
  ZynSessionNewArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  s.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  if (ZynSessionNew(&g_session, &s) != 0) abort();
  atexit(TearDown);
  return g_session;
}

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int32_t Read(void* h, void* out, int32_t n) {
  auto* b = static_cast<Bytes*>(h);
  const size_t take = std::min(static_cast<size_t>(n), b->size - b->at);
  if (take == 0) return -1;
  memcpy(out, b->data + b->at, take);
  b->at += take;
  return static_cast<int32_t>(take);
}

int32_t Sink(void*, void*, int32_t n) {
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynPrfNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = Session();
  r.parser = PRF_PARSER_NATIVE;
  PrfSet* set = nullptr;
  if (ZynPrfNew(&set, &r) != 0) abort();
  Bytes b{data, size, 0};
  PrfStream s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.name = "fuzz";
  s.handle = &b;
  s.read = Read;
  s.write = Sink;
  ZynPrfPersistArg a{sizeof a, ZYN_VERSION, &s, nullptr, 0, nullptr};
  const int rc = ZynPrfPersistLoad(set, &a);
  if (rc != 0 && rc != PRF_E_LOAD && rc != PRF_E_MEMORY) abort();
  if (rc == 0) {
    static const char* words[] = {"alpha", "beta", "A", "B", "X"};
    ZynToken tokens[6] = {};
    ZynToken* p[6];
    for (int i = 0; i < 5; ++i) {
      tokens[i].type = TOKEN_WORD;
      tokens[i].payload1 = reinterpret_cast<uintptr_t>(words[i]);
    }
    tokens[5].type = TOKEN_EOF;
    for (int i = 0; i < 6; ++i) p[i] = &tokens[i];
    ZynDocArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.kind = ZYN_DOC_TOKENS;
    d.value = p;
    d.count = 6;
    ZynPrfDocEvalArg e{sizeof e, ZYN_VERSION, &d, nullptr, 0, 0};
    PrfResult* result = nullptr;
    if (ZynPrfDocEvaluate(set, &result, &e) == 0 && result != nullptr) {
      PrfHighlight* h = nullptr;
      if (ZynPrfDocHighlight(result, nullptr, &h) == 0) ZynPrfDocHighlightFree(h);
      ZynPrfDocResultFree(result);
    }
    ZynPrfPersistStore(set, &a);
  }
  ZynPrfFree(set);
  return 0;
}
