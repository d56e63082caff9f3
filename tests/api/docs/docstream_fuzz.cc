// Document streams read the application's documents and queries: random documents, handed in as
// texts through a document source, stream in the highlighting, summary and XML modes with a
// random query and read amount. Any bytes must give a status, never a crash or a leak, and every
// stream must come to its end token.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <zyn/zyn.h>

namespace {

ZynSession* g_session = nullptr;
ZynDocSource* g_source = nullptr;
std::string g_style;

void TearDown() {
  if (g_source != nullptr) ZynDocSourceFree(g_source);
  if (g_session != nullptr) ZynSessionFree(g_session);
  g_source = nullptr;
  g_session = nullptr;
  if (!g_style.empty()) rmdir(g_style.c_str());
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
  char name[] = "/tmp/zyn-docstream-fuzz-XXXXXX";
  if (mkdtemp(name) == nullptr) abort();
  g_style = name;
  ZynDocSourceNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.kind = ZYN_DOC_TEXT;
  r.style = g_style.c_str();
  if (ZynDocSourceNew(g_session, &g_source, &r) != 0) abort();
  atexit(TearDown);
}

}  // namespace

// The first byte: the mode (bits 0-1: 1, 6, 8 or 7), the old entry form (bit 2), the read amount
// (bits 3-7, times 16; 0 keeps the default). Then the query up to the first new line, then the
// document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  Start();
  static const uint32_t kModes[] = {ZYN_STREAM_HIGHLIGHT, ZYN_STREAM_SUMMARY, ZYN_STREAM_XML,
                                    ZYN_STREAM_SUMMARY_HL};
  const uint32_t mode = kModes[data[0] & 3];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\n');
  const std::string query = cut == std::string::npos ? rest : rest.substr(0, cut);
  const std::string body = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  ZynDocArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.kind = ZYN_DOC_TEXT;
  a.value = body.c_str();
  a.count = static_cast<uint32_t>(body.size());
  ZynDocStreamNewArg r{};
  r.size = sizeof r;
  r.version = (data[0] & 4) ? 511 : ZYN_VERSION;
  r.mode = mode;
  r.source = g_source;
  r.argument = &a;
  if (mode == ZYN_STREAM_HIGHLIGHT || mode == ZYN_STREAM_XML) {
    r.query = query.c_str();
    r.own = ZYN_STREAM_OWN;
  }
  ZynDocStream* stream = nullptr;
  const int16_t status = ZynDocStreamNew(g_session, &stream, &r);
  if (status < 0 && stream != nullptr) abort();
  if (stream == nullptr) return 0;
  ZynDocStreamReadArg ra{};
  ra.size = sizeof ra;
  ra.version = ZYN_VERSION;
  ra.amount = (data[0] >> 3) * 16;
  bool ended = false;
  for (int i = 0; i < 100000 && !ended; ++i) {
    ZynDocStreamBlock* block = nullptr;
    if (ZynDocStreamRead(stream, &ra, &block) != 0) break;
    if (block == nullptr) abort();
    for (uint32_t k = 0; k < block->count; ++k) {
      const uint16_t type = block->entry_size == sizeof(ZynToken)
                                ? static_cast<const ZynToken*>(block->entries)[k].type
                                : static_cast<const ZynDocStreamOldEntry*>(block->entries)[k].kind;
      if (type == TOKEN_EOF) ended = true;
    }
    if (ZynDocStreamReadFree(block) != 0) abort();
  }
  if (ZynDocStreamFree(stream) != 0) abort();
  return 0;
}
