// Query text of the explicit language: any text must lex, parse and build with clear errors,
// never a wild read, a stack overflow or a leak.
//
// The input: one byte of settings switches, then the query text.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

TopicSetDriver* g_base = nullptr;
TopicSetDriver* g_edited = nullptr;

// The sets go before the session does (registered after it, so run before its end): the
// sanitizer's leak check at exit sees nothing left.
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
  if (size < 1) return 0;
  static PqxLexer* lexer = nullptr;
  if (lexer == nullptr && PqxLexNew(gsv, &lexer) != 0) abort();
  TopicSetDriver* set = Set(gsv);
  QParserSettings settings{};
  settings.op_defleaf = (data[0] & 1) ? TPOP_STEM : TPOP_WORD;
  settings.op_defphrs = TPOP_PHRASE;
  settings.op_defcomb = TPOP_OR;
  settings.autophrase = (data[0] >> 1) & 1;
  settings.presmods = (data[0] >> 2) & 1;
  settings.force_case = (data[0] >> 3) & 1;
  settings.localetok = (data[0] >> 4) & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  PqParser* state = nullptr;
  if (PqxCreate(gsv, &state) == 0) {
    PqxParse(gsv, state, &settings, nullptr, lexer, text.c_str());
    PqxDestroy(gsv, state);
  }
  PqBuildCtx* ctx = PqBuildCtxNew(gsv, set);
  if (ctx == nullptr) abort();
  PqxRequest request = {text.c_str(), &settings, nullptr, ctx, lexer, 0, 0, 0};
  if (PqParseExplicit(gsv, &request) >= 0) TPCbplus_delete(gsv, request.result);
  PqBuildCtxFree(gsv, ctx);
  return 0;
}
