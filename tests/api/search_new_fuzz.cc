// ZynSearchNew reads the application's texts: the query, the filter query, the sort
// specification and document keys. Any bytes must give a status, never a crash or a leak, and a
// failed creation hands out no search.
#include <stdlib.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>

namespace {

ZynSession* g_session = nullptr;

void TearDown() {
  if (g_session != nullptr) ZynSessionFree(g_session);
  g_session = nullptr;
}

void Start() {
  if (g_session != nullptr) return;
  ZynSessionNewArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  s.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  s.security_number = 0xFFFFFFFFu;
  if (ZynSessionNew(&g_session, &s) != 0) abort();
  atexit(TearDown);
}

// The input's lines after the first byte.
std::vector<std::string> Lines(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at <= text.size() && lines.size() < 20) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 40000) return 0;
  Start();
  const uint8_t mode = data[0];
  const std::vector<std::string> lines = Lines(data + 1, size - 1);
  auto line = [&](size_t i) -> const char* {
    return i < lines.size() ? lines[i].c_str() : nullptr;
  };
  ZynSearchNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  std::vector<const char*> keys;
  if (mode & 1) {
    // Keys from the third line on; a key list or a query restricted to them.
    for (size_t i = 2; i < lines.size(); ++i) keys.push_back(lines[i].c_str());
    r.key_count = static_cast<uint16_t>(keys.size());
    r.keys = keys.data();
    r.key_kind = ZYN_SEARCH_KEYS_TEXT;
    r.key_list = (mode & 2) ? ZYN_YES : 0;
  } else if (mode & 2) {
    r.filter_query = line(2);
  }
  r.query = (mode & 1) && (mode & 2) ? nullptr : line(0);
  r.sort = (mode & 4) ? line(1) : nullptr;
  r.score_kind = (mode & 8) ? -1 : (mode >> 4);
  r.max_docs = (mode & 0x80) ? -1 : 0;
  ZynSearch* search = reinterpret_cast<ZynSearch*>(&r);
  const int16_t status = ZynSearchNew(g_session, &search, &r);
  if (status < 0 && search != nullptr) abort();
  if (search != nullptr) {
    ZynSearchInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.keys = ZYN_YES;
    ZynSearchInfo* block = nullptr;
    if (ZynSearchGetInfo(search, &a, &block) == 0 && block != nullptr) ZynSearchGetInfoFree(block);
    uint32_t id = 0;
    ZynSearchNthToDocId(search, 0, &id, nullptr);
    if (ZynSearchFree(search) != 0) abort();
  }
  return 0;
}
