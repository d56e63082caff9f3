// Query text and query items come from users: ZynQueryParse must turn any of them into a tree or
// a clear failure with every core parser, with references into a history whose entries refer to
// each other (loops and chains included), never a crash, a stack overflow or a leak. The items
// also go through the query map (text and tree kinds) and the text through the query analysis.
//
// The input: one byte choosing the parser, one choosing text or items, then the text (for items:
// lines, each line's first byte its weight).
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/fuzz_session.h"

namespace {

ZynSession* g_session = nullptr;
ZynQHistory* g_history = nullptr;
TopicSetDriver* g_base = nullptr;
TopicSetDriver* g_edited = nullptr;
Gsv* g_gsv = nullptr;

void TearDown() {
  if (g_edited != nullptr) TdrvEditFree(g_gsv, g_edited);
  if (g_base != nullptr) TdrvTdbClose(g_gsv, g_base);
  if (g_session != nullptr) ZynSessionFree(g_session);
  g_edited = g_base = nullptr;
  g_session = nullptr;
}

void Start() {
  if (g_session != nullptr) return;
  ZynSessionNewArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  s.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  if (ZynSessionNew(&g_session, &s) != 0) abort();
  atexit(TearDown);
  g_gsv = ZynSessionGetGsv(g_session);
  if (TdrvTdbOpen(g_gsv, &g_base, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0) != 0 ||
      TdrvEditNew(g_gsv, &g_edited, g_base,
                  TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL64 | TPC_ACCESS_CREATE) != 0)
    abort();
  ZynQHistoryNewArg h{};
  h.size = sizeof h;
  h.version = ZYN_VERSION;
  h.capacity = 8;
  h.base = 65530;  // the numbers wrap inside the window
  if (ZynQHistoryNew(g_session, &g_history, &h) != 0 || g_history == nullptr) abort();
  for (const char* t : {"alpha beta", "!-1 gamma", "!?alp", "!-1", "!4", "!5", "<Many>delta"})
    zynQHistoryAdd(g_gsv, g_history, t, 0, 0, nullptr, nullptr);
}

const intptr_t kParsers[] = {0, -1, -2, -3, -4, -5, -6, -99};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zyn_fuzz::Session();
  Start();
  if (size < 2) return 0;
  const intptr_t parser = kParsers[data[0] & 7];
  const bool as_items = (data[1] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  PqBuildCtx* ctx = PqBuildCtxNew(g_gsv, g_edited);
  if (ctx == nullptr) abort();
  TopicId tree = 0;
  std::vector<std::string> lines;
  std::vector<ZynQueryItem> items;
  std::vector<const ZynQueryItem*> pointers;
  if (as_items) {
    size_t at = 0;
    while (at <= text.size() && lines.size() < 16) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    for (const std::string& l : lines) {
      const uint8_t w = l.empty() ? 0 : static_cast<uint8_t>(l[0]);
      const uint16_t weight = w >= 250 ? (w & 1 ? ZYN_QITEM_REQUIRED : ZYN_QITEM_EXCLUDED) : w;
      items.push_back(ZynQueryItem{l.empty() ? "" : l.c_str() + 1, kParsers[w & 7], weight});
    }
    for (const ZynQueryItem& i : items) pointers.push_back(&i);
  }
  const int status = ZynQueryParse(g_session, parser, as_items ? nullptr : text.c_str(),
                                   static_cast<uint16_t>(pointers.size()), pointers.data(), &tree,
                                   0, nullptr, g_history, nullptr, ctx);
  if (status < 0 && tree != 0) abort();
  if (tree != 0) TPCbplus_delete(g_gsv, tree);
  PqBuildCtxFree(g_gsv, ctx);
  if (as_items && !pointers.empty()) {
    ZynQueryMapArg m{};
    m.size = sizeof m;
    m.version = ZYN_VERSION;
    m.kind = (data[1] & 2) ? ZYN_QMAP_TREE : ZYN_QMAP_TEXT;
    m.count = static_cast<uint16_t>(pointers.size());
    m.items = pointers.data();
    ZynQueryMapResult* result = nullptr;
    if (ZynQueryMap(g_session, &m, &result) == 0 && ZynQueryMapFree(result) != 0) abort();
  } else if (!as_items) {
    ZynQueryAnalyzeArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.text = text.c_str();
    a.parser = parser;
    ZynQueryAnalysis* analysis = nullptr;
    if (ZynQueryAnalyze(g_session, &a, &analysis) == 0 && ZynQueryAnalyzeFree(analysis) != 0)
      abort();
  }
  return 0;
}
