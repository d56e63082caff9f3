// Query text of the simple language comes from users: any text must lex, parse, build, print
// and scan with clear errors, never a wild read, a stack overflow or a leak.
//
// The input: two bytes of settings switches (see Settings), then the query text.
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

const uint32_t kLeafOps[] = {TPOP_WORD, TPOP_STEM | TPOP_MOD_MANY, TPOP_TOPIC, TPOP_EQ, 0,
                             TPOP_WILDCARD, TPOP_SOUNDEX, TPOP_THESAURUS};

QParserSettings Settings(uint8_t a, uint8_t b) {
  QParserSettings s{};
  s.op_defleaf = kLeafOps[a & 7];
  s.op_defphrs = (a & 8) ? 0 : TPOP_PHRASE;
  s.op_defcomb = (a & 16) ? TPOP_ACCRUE : TPOP_OR;
  s.autoop = (a >> 5) & 1;
  s.autoboolop = (a >> 6) & 1;
  s.autophrase = (a >> 7) & 1;
  s.autowild = b & 1;
  s.autohyphen = (b >> 1) & 1;
  s.localetok = (b >> 2) & 1;
  s.automatch = (b >> 3) & 1;
  s.autocreate = (b >> 4) & 1;
  s.autocase = (b >> 5) & 1;
  s.force_case = (b >> 6) & 1;
  s.weight_by_count = (b >> 7) & 1;
  s.presmods = (a >> 3) & 1;
  s.force_many = (a >> 4) & 1;
  return s;
}

int Expand(Gsv*, const PqHookCall* call, TopicId*) {
  return call->text != nullptr && call->text[0] == 'x' ? 0 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  if (size < 2) return 0;
  TopicSetDriver* set = Set(gsv);
  const QParserSettings settings = Settings(data[0], data[1]);
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const char* t = text.c_str();

  PqParser* state = nullptr;
  if (PqCreate(gsv, &state) == 0) {
    PqParse(gsv, state, &settings, nullptr, t);
    PqDestroy(gsv, state);
  }
  QParserHooks hooks{};
  hooks.expand = Expand;
  PqBuildCtx* ctx = PqBuildCtxNew(gsv, set);
  if (ctx == nullptr) abort();
  PqParseRequest request = {t, &settings, &hooks, ctx, 0, 0, 0};
  if (PqParseToTopic(gsv, &request) >= 0 && request.result != 0) {
    char* printed = TPCbplus_print(gsv, request.result, nullptr, 0, data[0] & 1);
    if (printed != nullptr) {
      PqParseRequest again = {printed, &settings, nullptr, ctx, 0, 0, 0};
      if (PqParseToTopic(gsv, &again) >= 0) TPCbplus_delete(gsv, again.result);
      HEAP_free_huge(gsv, nullptr, printed);
    }
    TPCbplus_delete(gsv, request.result);
  }
  PqBuildCtxFree(gsv, ctx);

  uint32_t* columns = nullptr;
  uint8_t* widths = nullptr;
  int32_t count = 0;
  if (PqCanonTokens(gsv, &settings, t, &columns, &widths, &count) == 0)
    PqCanonTokensFree(gsv, columns, widths);
  char** strings = nullptr;
  if (PqCanonText(gsv, &settings, t, &strings, &count) == 0)
    PqCanonTextFree(gsv, strings, count);
  TpcZoneSpec* zone = nullptr;
  if (PqZoneQueryParse(gsv, t, &settings, &zone) == 0) {
    char* zt = nullptr;
    int32_t n = 0;
    if (PqZoneSpecText(gsv, zone, &zt, &n) == 0) PqZoneSpecTextFree(gsv, zt);
    TpcZoneSpecDestroy(gsv, zone);
  }
  return 0;
}
