// Example texts come from end users (long free-text queries, <Like> operands): any text must
// give a tree or a clear failure, never a wild read, a leak or a file opened by path. The input
// is the example text; texts of up to 128 characters also go through the free-text parser.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

TopicSetDriver* g_base = nullptr;
TopicSetDriver* g_edited = nullptr;

// The sets go before the session does (registered after it, so run before its end).
void CloseSets() {
  Gsv* gsv = zyn_fuzz::Session();
  if (g_edited != nullptr) TdrvEditFree(gsv, g_edited);
  if (g_base != nullptr) TdrvTdbClose(gsv, g_base);
  TpcSessionSetsClose(gsv);
  g_edited = g_base = nullptr;
}

TopicSetDriver* Set(Gsv* gsv) {
  if (g_edited != nullptr) return g_edited;
  if (TdrvTdbOpen(gsv, &g_base, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0) != 0 ||
      TdrvEditNew(gsv, &g_edited, g_base,
                  TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL64 | TPC_ACCESS_CREATE) != 0)
    abort();
  atexit(CloseSets);
  return g_edited;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  TopicSetDriver* set = Set(gsv);
  const std::string text(reinterpret_cast<const char*>(data), size);
  QParserSettings settings{};
  settings.stop_list = static_cast<uintptr_t>(-2);
  settings.autocase = 1;
  PqBuildCtx* ctx = PqBuildCtxNew(gsv, set);
  if (ctx == nullptr) abort();
  for (int parser = 0; parser < 2; ++parser) {
    PqParser* state = nullptr;
    if (PqCreate(gsv, &state) != 0) abort();
    if (PqParseSetup(gsv, state, &settings, nullptr, "x") == 0) {
      state->build = ctx;
      TopicId topic = 0;
      int r = parser == 0 ? QbeParse(gsv, nullptr, state, text.c_str(), &topic)
                          : FtqParse(gsv, nullptr, state, text.c_str(), &topic);
      if ((r == 0) != (topic != 0)) abort();
      if (topic != 0) TPCbplus_delete(gsv, topic);
    }
    PqDestroy(gsv, state);
  }
  PqBuildCtxFree(gsv, ctx);
  return 0;
}
