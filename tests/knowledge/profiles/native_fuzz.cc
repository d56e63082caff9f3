// Native profile query text through ZynPrfQryNew: any text compiles into the set's shared
// network or is refused, without a crash or a leak; removing the query it made leaves the
// network as empty as it was before.
#include <stdlib.h>

#include <string>

#include "knowledge/profiles/prf_internal.h"
#include "support/fuzz_session.h"

namespace {

ZynSession* g_session = nullptr;
PrfSet* g_set = nullptr;

void TearDown() {
  if (g_set != nullptr) ZynPrfFree(g_set);
  if (g_session != nullptr) ZynSessionFree(g_session);
  g_set = nullptr;
  g_session = nullptr;
}

PrfSet* Set() {
  if (g_set != nullptr) return g_set;
  ZynSessionNewArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  s.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  // No message handler: the callback layer calls it through a generic function type, which
  // the fuzz build's sanitizer refuses; the quiet flag keeps messages off the console.
  if (ZynSessionNew(&g_session, &s) != 0) abort();
  atexit(TearDown);
  ZynPrfNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = g_session;
  r.parser = PRF_PARSER_NATIVE;
  if (ZynPrfNew(&g_set, &r) != 0) abort();
  return g_set;
}

uint32_t NetworkEntries(PrfSet* set) {
  uint32_t n = 0;
  for (int p = kPoolLink; p < kPoolCount; ++p) n += PrfPoolCount(set->pools[p]);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  PrfSet* set = Set();
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZynPrfQryNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.text = text.c_str();  // cut at the first NUL, as a caller's string would be
  r.parser = PRF_PARSER_NATIVE;
  PrfQry* q = nullptr;
  const int status = ZynPrfQryNew(set, &q, &r);
  if (status >= 0) {
    if (q == nullptr) abort();
    if (ZynPrfQryFree(set, q) != 0) abort();
  } else if (q != nullptr) {
    abort();
  }
  if (NetworkEntries(set) != 0 || set->queries != 0 || set->negation != nullptr) abort();
  return 0;
}
